// Report files: the report folder made ready and kept for one run, a safe file name from the instrument's
// report name, and each report's text written byte for byte. A report is written to a new temporary file of
// its own and takes its own name only when it is complete and synced; an earlier file of that name with other
// bytes is kept aside first, so no report ever destroys an earlier one. A report cut short is kept under a
// name of its own that says so (NAME-R002.INCOMPLETE.TXT), never under the name of a complete report.
#pragma once

#include <cstdio>

#include "download/directories.h"

inline constexpr unsigned REPORT_NAME_BUFFER_SIZE = 48;
inline constexpr unsigned SUFFIX_SIZE = 16;

struct ReportFile {
    std::FILE* stream;
    unsigned long bytes;                 // report text handed to the stream so far
    char name[REPORT_NAME_BUFFER_SIZE];  // the report's own file name
    char tempName[TEMPORARY_NAME_SIZE];  // where its bytes go until it is complete
};

// 1 when every directory of reportFolder exists, it is the current directory and this run holds it alone
// (until ReleaseReportFolder); 0 otherwise. Temporary files a killed run left there are removed.
int PrepareReportFolder();
// True when the last PrepareReportFolder failed because another run holds the folder, or its lock file is
// there (ReportFolderLockFilePresent: then a stopped run may have left it).
bool ReportFolderInUse();
bool ReportFolderLockFilePresent();
// Lets another run use the folder again; nothing when none is held.
void ReleaseReportFolder();
// Releases the report folder when the run ends, however it ends.
struct ReportFolderRelease {
    ReportFolderRelease() = default;
    ReportFolderRelease(const ReportFolderRelease&) = delete;
    ReportFolderRelease& operator=(const ReportFolderRelease&) = delete;
    ~ReportFolderRelease() { ReleaseReportFolder(); }
};
// Replaces each byte that could leave the folder or upset the file system or a terminal (the control bytes)
// with an underscore; same length.
void SanitizeReportName(char* name);
// Appends "-R", the number in at least three digits, and ".TXT".
void MakeReportFileName(char* name, unsigned reportNumber);
// The open report file, or nullptr when it cannot be created or its name is taken by something other than a
// file or a link (a folder, a pipe). One report file is open at a time.
ReportFile* OpenReportFile(const char* fileName);
// Appends the chunk's text: its bytes before the first zero, all CHUNK_MAX of them when it holds none.
// 1 when every byte reached the stream; 0 when the write failed.
int WriteReportChunk(ReportFile* file, const unsigned char* chunk);
// The report is complete: flushes and syncs it, gives it its own name and syncs the folder. An earlier file
// of that name with other bytes (or a link there) is first renamed aside to NAME-Rnnn.<its time>.TXT; one
// with the same bytes stays, is synced by this run like a new file would be, and the new copy goes. 1 when
// the report is on the device under its own name; 0 when any step failed (ReportFileFailure says which).
int CloseReportFile(ReportFile* file);
// The report was cut short: what reached its file is kept as NAME-Rnnn.INCOMPLETE.TXT (or -2, -3... before
// ".TXT" where that is taken); nothing is kept when none of its text was written.
void CloseCutReportFile(ReportFile* file);
// Which file or folder and what failed with it, in the system's words, after the last failure of the report
// folder or files; empty when none failed in this run.
const char* ReportFileFailure();

// What became of each report's file, for a front end that lists the files (the command line). Optional: with
// none installed nothing is told. Names are file names in the report folder.
class ReportFileEvents {
  public:
    virtual ~ReportFileEvents() = default;
    // The report is complete and safely on disk under its own name.
    virtual void ReportSaved(const char* fileName, unsigned long bytes) = 0;
    // The report was not saved whole: `bytes` of it are in the file `keptAs` (its INCOMPLETE name; its own
    // name only when its bytes are there whole but the folder's sync failed), or in no file (nullptr) when
    // none of its text reached the disk or what did could not be kept.
    virtual void ReportLeftIncomplete(const char* fileName, const char* keptAs, unsigned long bytes) = 0;
    // An earlier file of the report's name held other bytes and was kept under `keptAs` before the report
    // took its name.
    virtual void EarlierFileKeptAside(const char* fileName, const char* keptAs) = 0;
};
void InstallReportFileEvents(ReportFileEvents* events);
