// Report files: folder preparation and its lock, file names, byte-exact writing into a temporary file of the
// report's own, and the step onto its name that keeps any earlier file of that name.
#include "download/report_files.h"

#include <cstring>

#include "download/protocol.h"
#include "shared_state.h"

namespace {

constexpr unsigned TEMPORARY_MIDDLE_LENGTH = 6;
constexpr unsigned STAMP_SIZE = 24;
constexpr unsigned KEPT_NAME_SIZE = REPORT_NAME_BUFFER_SIZE + STAMP_SIZE + 16;
// An earlier file's time, or the mark of a cut report, takes a further number where its name is taken; the
// numbers go far beyond what a folder holds, so a name is always found.
constexpr unsigned KEPT_NAME_ATTEMPTS = 100000;
constexpr unsigned COMPARE_BLOCK = 4096;
constexpr unsigned FAILURE_TEXT_SIZE = 1536;  // room for the longest folder text and a reason
constexpr unsigned REASON_SIZE = 128;
// Where an earlier file's time cannot be read or written as a date: still a name no report can take.
constexpr char UNDATED_STAMP[] = "undated";
constexpr char INCOMPLETE_MARK[] = "INCOMPLETE";

Directories* installedDirectories = nullptr;
ReportFileEvents* installedEvents = nullptr;
ReportFile openReport;
bool folderHeld = false;
FolderLock lastFolderLock = FolderLock::HELD;
unsigned char newBytes[COMPARE_BLOCK];
unsigned char earlierBytes[COMPARE_BLOCK];
char failureText[FAILURE_TEXT_SIZE];

// A folder text that names its place on its own: from a root or a network share, or a drive with its root.
// Anything else, a drive-relative "C:reports" or a root-relative "\reports" among them, is resolved against
// the directory the program started in, so it means the same folder in every run.
bool IsFullyQualifiedFolder(const char* folder) {
    if (folder[0] == '/' || (folder[0] == '\\' && folder[1] == '\\')) {
        return true;
    }
    bool driveLetter = (folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z');
    return driveLetter && folder[1] == ':' && (folder[2] == '\\' || folder[2] == '/');
}

// The ten bytes that could leave the folder or that Windows refuses, and the control bytes, which Windows
// refuses too and which would reach a terminal listing the folder.
bool IsReplacedInNames(unsigned char byte) {
    if (byte < 0x20 || byte == 0x7F) {
        return true;
    }
    switch (byte) {
        case '"':
        case '*':
        case '.':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
            return true;
        default:
            return false;
    }
}

char failureReason[REASON_SIZE];

// The system's reason for the call that just failed, kept before a later call can change it.
void TakeFailureReason() {
    InstalledDirectories().DescribeLastFailure(failureReason, sizeof failureReason);
}

// Notes which file failed and how, with the reason taken last. The first failure of a report is its cause;
// what follows from it (a fragment that cannot be kept either) does not hide it.
void NoteTakenFailure(const char* fileName, const char* what) {
    if (failureText[0] == '\0') {
        std::snprintf(failureText, sizeof failureText, "%s: %s: %s", fileName, what, failureReason);
    }
}

void NoteNameTaken(const char* fileName) {
    std::snprintf(failureReason, sizeof failureReason, "a folder, a pipe or a device has that name");
    NoteTakenFailure(fileName, "the report cannot take its name");
}

// Notes which file failed and how, right after the call that failed.
void NoteFailure(const char* fileName, const char* what) {
    TakeFailureReason();
    NoteTakenFailure(fileName, what);
}

// Gives `from` the first free name of the shape NAME-Rnnn.<mark>.TXT, then NAME-Rnnn.<mark>-2.TXT and so on.
// A report's file name holds one full stop, so no report can ever take such a name. False when a rename
// failed for another reason than a name that is taken.
bool RenameToMarkedName(const char* from, const char* name, const char* mark, char* kept, unsigned size) {
    Directories& directories = InstalledDirectories();
    const char* extension = std::strrchr(name, '.');
    extension = extension == nullptr ? name + std::strlen(name) : extension;
    int baseLength = static_cast<int>(extension - name);
    for (unsigned attempt = 1; attempt <= KEPT_NAME_ATTEMPTS; ++attempt) {
        if (attempt == 1) {
            std::snprintf(kept, size, "%.*s.%s%s", baseLength, name, mark, extension);
        } else {
            std::snprintf(kept, size, "%.*s.%s-%u%s", baseLength, name, mark, attempt, extension);
        }
        if (directories.KindOfEntry(kept) != EntryKind::NONE) {
            continue;
        }
        if (directories.RenameFile(from, kept)) {
            return true;
        }
        TakeFailureReason();
        // Taken in the meantime by another process: the next number. Anything else is a failure, a rename
        // that went through but could not be made durable among them: `from` has gone then.
        if (directories.KindOfEntry(kept) == EntryKind::NONE ||
            directories.KindOfEntry(from) == EntryKind::NONE) {
            return false;
        }
    }
    return false;
}

// What arrived of a report that was not saved whole, `onDisk` bytes in its closed temporary file, is kept
// under the report's INCOMPLETE name; nothing is kept of a report none of whose text reached the file.
void KeepCutReport(ReportFile* file, unsigned long onDisk) {
    Directories& directories = InstalledDirectories();
    char kept[KEPT_NAME_SIZE];
    bool isKept =
        onDisk > 0 && RenameToMarkedName(file->tempName, file->name, INCOMPLETE_MARK, kept, sizeof kept);
    if (isKept) {
        directories.SyncFolder();
    } else {
        if (onDisk > 0) {
            NoteTakenFailure(file->name, "what arrived could not be kept");
        }
        directories.RemoveFile(file->tempName);
    }
    if (installedEvents != nullptr) {
        installedEvents->ReportLeftIncomplete(file->name, isKept ? kept : nullptr, onDisk);
    }
}

// The bytes of a stream that reached its file; the count handed to the stream where the size cannot be read.
unsigned long BytesOnDisk(ReportFile* file) {
    unsigned long bytes = 0;
    return InstalledDirectories().SizeOfFile(file->stream, &bytes) ? bytes : file->bytes;
}

// True when `earlier` holds exactly the bytes of the report's stream.
bool HoldsTheSameBytes(std::FILE* stream, std::FILE* earlier) {
    bool same = std::fseek(stream, 0, SEEK_SET) == 0;
    while (same) {
        std::size_t got = std::fread(newBytes, 1, sizeof newBytes, stream);
        std::size_t gotEarlier = std::fread(earlierBytes, 1, sizeof earlierBytes, earlier);
        same = got == gotEarlier && std::memcmp(newBytes, earlierBytes, got) == 0 && !std::ferror(stream) &&
               !std::ferror(earlier);
        if (got == 0) {
            break;
        }
    }
    return same;
}

// What the report's name holds already.
enum class Earlier { OTHER_BYTES, SAME_BYTES_SYNCED, SAME_BYTES_NOT_SYNCED };

// A regular file under the report's name that holds the report's bytes is the report, but only once this run
// has synced it: a copy just made, or left by a run whose sync failed, may still be only in memory.
Earlier CompareWithEarlierFile(ReportFile* file) {
    Directories& directories = InstalledDirectories();
    if (directories.KindOfEntry(file->name) != EntryKind::REGULAR_FILE) {
        return Earlier::OTHER_BYTES;
    }
    std::FILE* earlier = directories.OpenExistingFile(file->name);
    if (earlier == nullptr) {
        return Earlier::OTHER_BYTES;
    }
    Earlier found = Earlier::OTHER_BYTES;
    if (HoldsTheSameBytes(file->stream, earlier)) {
        found = directories.SyncFile(earlier) ? Earlier::SAME_BYTES_SYNCED : Earlier::SAME_BYTES_NOT_SYNCED;
        if (found == Earlier::SAME_BYTES_NOT_SYNCED) {
            NoteFailure(file->name, "it holds the report's bytes but cannot be synced");
        }
    }
    std::fclose(earlier);
    return found;
}

// Renames the earlier entry of `name` to its name plus its modification time, before the extension.
bool KeepEarlierFileAside(const char* name) {
    Directories& directories = InstalledDirectories();
    char stamp[STAMP_SIZE];
    if (!directories.ModificationStamp(name, stamp, sizeof stamp)) {
        std::snprintf(stamp, sizeof stamp, "%s", UNDATED_STAMP);
    }
    char aside[KEPT_NAME_SIZE];
    if (!RenameToMarkedName(name, name, stamp, aside, sizeof aside)) {
        NoteTakenFailure(name, "the earlier file of this name could not be kept aside");
        return false;
    }
    if (installedEvents != nullptr) {
        installedEvents->EarlierFileKeptAside(name, aside);
    }
    return true;
}

// Gives the closed, synced temporary file the report's name, keeping whatever stood there aside first.
bool TakeReportName(ReportFile* file) {
    Directories& directories = InstalledDirectories();
    EntryKind kind = directories.KindOfEntry(file->name);
    if (kind == EntryKind::REGULAR_FILE || kind == EntryKind::LINK) {
        if (!KeepEarlierFileAside(file->name)) {
            return false;
        }
    } else if (kind != EntryKind::NONE) {
        NoteNameTaken(file->name);
        return false;
    }
    if (!directories.RenameFile(file->tempName, file->name)) {
        NoteFailure(file->name, "the report could not take its name");
        return false;
    }
    return true;
}

void TellSaved(const ReportFile* file) {
    if (installedEvents != nullptr) {
        installedEvents->ReportSaved(file->name, file->bytes);
    }
}

}  // namespace

bool IsTemporaryFileName(const char* name) {
    const std::size_t prefix = std::strlen(TEMPORARY_PREFIX);
    const std::size_t suffix = std::strlen(TEMPORARY_SUFFIX);
    if (std::strlen(name) != prefix + TEMPORARY_MIDDLE_LENGTH + suffix ||
        std::strncmp(name, TEMPORARY_PREFIX, prefix) != 0 ||
        std::strcmp(name + prefix + TEMPORARY_MIDDLE_LENGTH, TEMPORARY_SUFFIX) != 0) {
        return false;
    }
    for (std::size_t i = prefix; i < prefix + TEMPORARY_MIDDLE_LENGTH; ++i) {
        bool letterOrDigit = (name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'z');
        if (!letterOrDigit) {
            return false;
        }
    }
    return true;
}

void InstallDirectories(Directories* directories) {
    installedDirectories = directories;
}
Directories& InstalledDirectories() {
    return *installedDirectories;
}

void InstallReportFileEvents(ReportFileEvents* events) {
    installedEvents = events;
}

int PrepareReportFolder() {
    Directories& directories = InstalledDirectories();
    ReleaseReportFolder();
    lastFolderLock = FolderLock::FAILED;
    failureText[0] = '\0';
    if (reportFolder[0] == '\0') {
        std::snprintf(failureText, sizeof failureText, "no report folder is set");
        return 0;
    }
    // Every folder text is taken from the start directory, so that a drive-relative or root-relative one
    // means the same place in every run; one that stands on its own still works where that directory is gone.
    if (!directories.ReturnToStartDirectory() && !IsFullyQualifiedFolder(reportFolder)) {
        NoteFailure(reportFolder,
                    "the folder the program started in, which it is relative to, cannot be entered");
        return 0;
    }
    std::strcpy(scratchText, reportFolder);
    std::strcat(scratchText, "\\");
    if (!directories.MakeAllDirectories(scratchText)) {
        NoteFailure(reportFolder, "the folder cannot be made");
        return 0;
    }
    if (!directories.ChangeDirectory(reportFolder)) {
        NoteFailure(reportFolder, "the folder cannot be entered");
        return 0;
    }
    lastFolderLock = directories.LockCurrentFolder();
    if (lastFolderLock != FolderLock::HELD) {
        if (lastFolderLock == FolderLock::FAILED) {
            NoteFailure(reportFolder, "the folder cannot be opened to be locked and synced");
        }
        return 0;
    }
    folderHeld = true;
    directories.RemoveTemporaryFiles();
    // A folder where no file can be made is found now, before the instrument is asked for anything, not at
    // the first report.
    char probe[TEMPORARY_NAME_SIZE];
    std::FILE* made = directories.CreateTemporaryFile(probe, sizeof probe);
    if (made == nullptr) {
        NoteFailure(reportFolder, "no file can be made in the folder");
        ReleaseReportFolder();
        lastFolderLock = FolderLock::FAILED;
        return 0;
    }
    std::fclose(made);
    directories.RemoveFile(probe);
    return 1;
}

bool ReportFolderInUse() {
    return lastFolderLock == FolderLock::IN_USE || lastFolderLock == FolderLock::LOCK_FILE_PRESENT;
}

bool ReportFolderLockFilePresent() {
    return lastFolderLock == FolderLock::LOCK_FILE_PRESENT;
}

void ReleaseReportFolder() {
    if (folderHeld && installedDirectories != nullptr) {
        installedDirectories->UnlockFolder();
    }
    folderHeld = false;
}

void SanitizeReportName(char* name) {
    for (char* at = name; *at != '\0'; ++at) {
        if (IsReplacedInNames(static_cast<unsigned char>(*at))) {
            *at = '_';
        }
    }
}

void MakeReportFileName(char* name, unsigned reportNumber) {
    char suffix[SUFFIX_SIZE];
    std::snprintf(suffix, sizeof suffix, "-R%03u.TXT", reportNumber);
    std::strcat(name, suffix);
}

ReportFile* OpenReportFile(const char* fileName) {
    Directories& directories = InstalledDirectories();
    ReportFile& file = openReport;
    std::snprintf(file.name, sizeof file.name, "%s", fileName);
    file.bytes = 0;
    failureText[0] = '\0';
    // A name taken by a folder or a pipe could never be the report's: found now, before any of it is asked
    // for.
    EntryKind kind = directories.KindOfEntry(file.name);
    if (kind == EntryKind::OTHER || kind == EntryKind::UNKNOWN) {
        NoteNameTaken(file.name);
        return nullptr;
    }
    file.stream = directories.CreateTemporaryFile(file.tempName, sizeof file.tempName);
    if (file.stream == nullptr) {
        NoteFailure(file.name, "no new file can be created for it");
        return nullptr;
    }
    return &file;
}

int WriteReportChunk(ReportFile* file, const unsigned char* chunk) {
    std::size_t length = 0;
    while (length < CHUNK_MAX && chunk[length] != 0) {
        ++length;
    }
    if (length == 0) {
        return 1;
    }
    std::size_t written = std::fwrite(chunk, 1, length, file->stream);
    file->bytes += static_cast<unsigned long>(written);
    if (written != length) {
        NoteFailure(file->name, "writing failed");
        return 0;
    }
    return 1;
}

int CloseReportFile(ReportFile* file) {
    Directories& directories = InstalledDirectories();
    bool synced = std::fflush(file->stream) == 0 && directories.SyncFile(file->stream);
    if (!synced) {
        NoteFailure(file->name, "writing it to the disk failed");
    }
    const unsigned long onDisk = BytesOnDisk(file);
    Earlier earlier = synced ? CompareWithEarlierFile(file) : Earlier::OTHER_BYTES;
    if (std::fclose(file->stream) != 0 && synced) {
        NoteFailure(file->name, "closing it failed");
        synced = false;
    }
    file->stream = nullptr;
    if (earlier != Earlier::OTHER_BYTES) {
        // Downloading the same report again changes nothing: the earlier file is the report, now synced.
        directories.RemoveFile(file->tempName);
        if (earlier == Earlier::SAME_BYTES_NOT_SYNCED) {
            return 0;
        }
        if (!directories.SyncFolder()) {
            NoteFailure(file->name, "syncing the report folder failed");
            return 0;
        }
        TellSaved(file);
        return 1;
    }
    if (!synced || !TakeReportName(file)) {
        // Not safely saved: what arrived is kept as a cut-short report is.
        KeepCutReport(file, onDisk);
        return 0;
    }
    if (!directories.SyncFolder()) {
        // The report is whole and synced under its name, but whether the name outlives a power cut is not
        // known: not saved, so not acknowledged.
        NoteFailure(file->name, "syncing the report folder failed");
        if (installedEvents != nullptr) {
            installedEvents->ReportLeftIncomplete(file->name, file->name, onDisk);
        }
        return 0;
    }
    TellSaved(file);
    return 1;
}

void CloseCutReportFile(ReportFile* file) {
    // Synced where it can be: a fragment is not the report, but it is all that arrived of it.
    if (std::fflush(file->stream) == 0) {
        InstalledDirectories().SyncFile(file->stream);
    }
    const unsigned long onDisk = BytesOnDisk(file);
    std::fclose(file->stream);
    file->stream = nullptr;
    KeepCutReport(file, onDisk);
}

const char* ReportFileFailure() {
    return failureText;
}
