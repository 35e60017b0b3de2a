// Report files: folder preparation and its lock, file names, byte-exact writing into a temporary file of the
// report's own, and the step onto its name that keeps any earlier file of that name.
#include "download/report_files.h"

#include <cstring>

#include "download/protocol.h"
#include "shared_state.h"

namespace {

constexpr unsigned TEMPORARY_MIDDLE_LENGTH = 6;
constexpr unsigned STAMP_SIZE = 24;
constexpr unsigned ASIDE_NAME_SIZE = REPORT_NAME_BUFFER_SIZE + STAMP_SIZE + 8;
constexpr unsigned ASIDE_ATTEMPTS = 99;
constexpr unsigned COMPARE_BLOCK = 4096;

Directories* installedDirectories = nullptr;
ReportFileEvents* installedEvents = nullptr;
ReportFile openReport;
bool folderHeld = false;
bool folderInUse = false;
unsigned char newBytes[COMPARE_BLOCK];
unsigned char earlierBytes[COMPARE_BLOCK];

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

// A cut-short report takes its own name only where no entry of that name exists.
void KeepCutReport(ReportFile* file) {
    Directories& directories = InstalledDirectories();
    bool kept = directories.RenameFile(file->tempName, file->name);
    if (kept) {
        directories.SyncFolder();
    } else {
        directories.RemoveFile(file->tempName);
    }
    if (installedEvents != nullptr) {
        installedEvents->ReportLeftIncomplete(file->name, kept ? file->name : nullptr, file->bytes);
    }
}

// True when the earlier file of the report's name holds exactly the bytes of the report's stream.
bool HoldsTheSameBytes(std::FILE* stream, const char* name) {
    std::FILE* earlier = InstalledDirectories().OpenExistingFile(name);
    if (earlier == nullptr) {
        return false;
    }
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
    std::fclose(earlier);
    return same;
}

// Renames the earlier entry of `name` to its name plus its modification time, before the extension; a further
// number follows the time where that is taken too. A report's file name holds one full stop, so no report
// can take the name it gets.
bool KeepEarlierFileAside(const char* name) {
    Directories& directories = InstalledDirectories();
    char stamp[STAMP_SIZE];
    if (!directories.ModificationStamp(name, stamp, sizeof stamp)) {
        return false;
    }
    const char* extension = std::strrchr(name, '.');
    extension = extension == nullptr ? name + std::strlen(name) : extension;
    int baseLength = static_cast<int>(extension - name);
    char aside[ASIDE_NAME_SIZE];
    for (unsigned attempt = 1; attempt <= ASIDE_ATTEMPTS; ++attempt) {
        if (attempt == 1) {
            std::snprintf(aside, sizeof aside, "%.*s.%s%s", baseLength, name, stamp, extension);
        } else {
            std::snprintf(aside, sizeof aside, "%.*s.%s-%u%s", baseLength, name, stamp, attempt, extension);
        }
        if (directories.KindOfEntry(aside) == EntryKind::NONE && directories.RenameFile(name, aside)) {
            if (installedEvents != nullptr) {
                installedEvents->EarlierFileKeptAside(name, aside);
            }
            return true;
        }
    }
    return false;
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
        return false;
    }
    return directories.RenameFile(file->tempName, file->name);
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
    folderInUse = false;
    // Every folder text is taken from the start directory, so that a drive-relative or root-relative one
    // means the same place in every run; one that stands on its own still works where that directory is gone.
    if (!directories.ReturnToStartDirectory() && !IsFullyQualifiedFolder(reportFolder)) {
        return 0;
    }
    std::strcpy(scratchText, reportFolder);
    std::strcat(scratchText, "\\");
    if (!directories.MakeAllDirectories(scratchText) || !directories.ChangeDirectory(reportFolder)) {
        return 0;
    }
    FolderLock lock = directories.LockCurrentFolder();
    if (lock != FolderLock::HELD) {
        folderInUse = lock == FolderLock::IN_USE;
        return 0;
    }
    folderHeld = true;
    directories.RemoveTemporaryFiles();
    return 1;
}

bool ReportFolderInUse() {
    return folderInUse;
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
    // A name taken by a folder or a pipe could never be the report's: found now, before any of it is asked
    // for.
    EntryKind kind = directories.KindOfEntry(file.name);
    if (kind == EntryKind::OTHER || kind == EntryKind::UNKNOWN) {
        return nullptr;
    }
    file.stream = directories.CreateTemporaryFile(file.tempName, sizeof file.tempName);
    return file.stream == nullptr ? nullptr : &file;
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
    return written == length ? 1 : 0;
}

int CloseReportFile(ReportFile* file) {
    Directories& directories = InstalledDirectories();
    bool synced = std::fflush(file->stream) == 0 && directories.SyncFile(file->stream);
    bool same = synced && directories.KindOfEntry(file->name) == EntryKind::REGULAR_FILE &&
                HoldsTheSameBytes(file->stream, file->name);
    synced = std::fclose(file->stream) == 0 && synced;
    file->stream = nullptr;
    if (same) {
        // Downloading the same report again changes nothing: the earlier file is the report.
        directories.RemoveFile(file->tempName);
        if (directories.SyncFolder()) {
            TellSaved(file);
            return 1;
        }
        return 0;
    }
    if (!synced || !TakeReportName(file)) {
        // Not safely saved: keep what arrived as a cut-short report would be kept.
        KeepCutReport(file);
        return 0;
    }
    if (!directories.SyncFolder()) {
        // The bytes are under the report's name, but whether the name outlives a power cut is not known.
        if (installedEvents != nullptr) {
            installedEvents->ReportLeftIncomplete(file->name, file->name, file->bytes);
        }
        return 0;
    }
    TellSaved(file);
    return 1;
}

void CloseCutReportFile(ReportFile* file) {
    std::fclose(file->stream);
    file->stream = nullptr;
    KeepCutReport(file);
}
