// The directories seam on Windows: the report folder held by a lock file in it, renames and syncs flushed
// to the device, and names that are never replaced.
#include "platform/windows/windows_directories.h"

#include <dbghelp.h>
#include <direct.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned TEMPORARY_ATTEMPTS = 100;
constexpr DWORD PATH_SIZE = 32768;

char fullPath[PATH_SIZE];

// A C stream over a handle of our own, so the bytes go through the same runtime as every report's.
std::FILE* StreamOverHandle(HANDLE handle, int flags, const char* mode) {
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = _fdopen(descriptor, mode);
    if (stream == nullptr) {
        _close(descriptor);
    }
    return stream;
}

// What a run writes into the lock file it holds. A lock file that begins so, or is empty (a run stopped
// between creating it and writing), and that nobody holds, was left by a Windows run that is gone (its
// computer lost power before the file could go): the next run takes it over. Any other text is another
// system's lock file (fetchwell on Linux writes its own), which is told as present and never touched.
constexpr char LOCK_TEXT_START[] = "fetchwell download on Windows,";
constexpr unsigned LOCK_TEXT_SIZE = 256;

// The whole of the lock file, locked by the handle that holds it: no other handle can take the lock, which a
// file server keeps for every client, also one whose sharing modes it does not enforce.
bool LockWholeFile(HANDLE file) {
    OVERLAPPED from{};
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                      &from) != FALSE;
}

void UnlockWholeFile(HANDLE file) {
    // Let go at once, not whenever the system gets to it after the handle is closed.
    OVERLAPPED from{};
    UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &from);
}

// Closes a handle without losing the reason for the failure that made the caller give it up.
void CloseKeepingError(HANDLE handle) {
    DWORD error = GetLastError();
    CloseHandle(handle);
    SetLastError(error);
}

bool IsSharingConflict(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

}  // namespace

WindowsDirectories::WindowsDirectories() {
    // A start directory too long to remember is left empty, and going back to it then fails.
    DWORD length = GetCurrentDirectoryA(sizeof startDirectory_, startDirectory_);
    if (length == 0 || length >= sizeof startDirectory_) {
        startDirectory_[0] = '\0';
    }
}

WindowsDirectories::~WindowsDirectories() {
    UnlockFolder();
}

bool WindowsDirectories::MakeAllDirectories(const char* folderWithBackslash) {
    // Resolved here, against the current directory, so that a drive-relative folder ("C:reports") needs
    // nothing of the helper but a full path.
    DWORD length = GetFullPathNameA(folderWithBackslash, PATH_SIZE, fullPath, nullptr);
    return length != 0 && length < PATH_SIZE && MakeSureDirectoryPathExists(fullPath) != FALSE;
}

bool WindowsDirectories::ChangeDirectory(const char* folder) {
    // Not _chdir: the runtime's version also moves the remembered directory of the folder's drive, and a
    // drive-relative folder would then mean another place in the next run.
    return folder[0] != '\0' && SetCurrentDirectoryA(folder) != FALSE;
}

bool WindowsDirectories::ReturnToStartDirectory() {
    return ChangeDirectory(startDirectory_);
}

// The lock belongs to the folder, not to the text that names it: a drive letter, a share's name, a SUBST
// drive, a short 8.3 name or a junction all reach the same lock file, and the file server that holds the
// folder refuses it to every other computer too. The file is opened without sharing (CreateFile: "If this
// parameter is zero and CreateFile succeeds, the file or device cannot be shared and cannot be opened again
// until the handle to the file or device is closed"), and its whole range is locked with LockFileEx, which a
// server enforces for every client even where it does not enforce sharing modes. FILE_FLAG_DELETE_ON_CLOSE
// removes it when the last handle goes, however the process ends; only a power cut can leave it behind, and
// then nobody holds it and the next run takes it over.
FolderLock WindowsDirectories::LockCurrentFolder() {
    UnlockFolder();
    // The folder is opened first: every rename is flushed through this handle, and a folder that cannot be
    // flushed can hold no report that counts, so it is refused before the instrument is asked for anything.
    // A directory handle needs FILE_FLAG_BACKUP_SEMANTICS ("Obtaining a handle to a directory"); a flush of a
    // directory needs FILE_ADD_FILE or FILE_ADD_SUBDIRECTORY access ([MS-SMB2] 3.3.5.11, "Receiving an
    // SMB2 FLUSH Request"), the right a run needs to save reports there anyway.
    HANDLE folder = CreateFileA(".", FILE_ADD_FILE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        return FolderLock::FAILED;
    }
    FolderLock lock = TakeLockFile();
    if (lock != FolderLock::HELD) {
        CloseKeepingError(folder);
        return lock;
    }
    folder_ = folder;
    return FolderLock::HELD;
}

FolderLock WindowsDirectories::TakeLockFile() {
    // A run's lock file can go between the look and the open; the folder is then free, and is tried again.
    constexpr int ATTEMPTS = 3;
    FolderLock lock = FolderLock::IN_USE;
    bool gone = true;
    for (int attempt = 0; attempt < ATTEMPTS && gone; ++attempt) {
        gone = false;
        HANDLE file = CreateFileA(LOCK_FILE_NAME, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            if (!LockWholeFile(file)) {
                CloseKeepingError(file);
                return IsSharingConflict(GetLastError()) ? FolderLock::IN_USE : FolderLock::FAILED;
            }
            lock = HoldLockFile(file);
            continue;
        }
        DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
            lock = TakeLeftLockFile(&gone);
        } else if (IsSharingConflict(error) ||
                   (error == ERROR_ACCESS_DENIED && KindOfEntry(LOCK_FILE_NAME) != EntryKind::NONE)) {
            // A run's lock file on its way out (its deletion pending) refuses even the look at it.
            lock = FolderLock::IN_USE;
        } else {
            lock = FolderLock::FAILED;
        }
        SetLastError(error);
    }
    return lock;
}

FolderLock WindowsDirectories::TakeLeftLockFile(bool* gone) {
    // Opened without sharing and never through a link: while any run holds it, this fails.
    HANDLE file = CreateFileA(LOCK_FILE_NAME, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        *gone = error == ERROR_FILE_NOT_FOUND;
        return IsSharingConflict(error) || *gone ? FolderLock::IN_USE : FolderLock::LOCK_FILE_PRESENT;
    }
    // Where a server does not enforce the sharing modes, the range lock of the run that holds it still does.
    if (!LockWholeFile(file)) {
        CloseKeepingError(file);
        return IsSharingConflict(GetLastError()) ? FolderLock::IN_USE : FolderLock::FAILED;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    char text[LOCK_TEXT_SIZE] = {};
    DWORD got = 0;
    bool left =
        GetFileInformationByHandle(file, &information) &&
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
        ReadFile(file, text, sizeof text - 1, &got, nullptr) &&
        (got == 0 || std::strncmp(text, LOCK_TEXT_START, std::strlen(LOCK_TEXT_START)) == 0);
    if (!left) {
        UnlockWholeFile(file);
        CloseHandle(file);
        return FolderLock::LOCK_FILE_PRESENT;
    }
    // Taken over: it goes with this run, as if this run had made it, and says so.
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    LARGE_INTEGER start{};
    if (!SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) ||
        !SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
        UnlockWholeFile(file);
        CloseKeepingError(file);
        return FolderLock::FAILED;
    }
    return HoldLockFile(file);
}

FolderLock WindowsDirectories::HoldLockFile(HANDLE file) {
    // For a person who finds it: which run holds the folder. Flushed, so that a lock file a power cut leaves
    // says whose it was and the next run can take it over.
    char host[MAX_COMPUTERNAME_LENGTH + 1] = "?";
    DWORD hostSize = sizeof host;
    GetComputerNameA(host, &hostSize);
    char text[LOCK_TEXT_SIZE];
    int length = std::snprintf(text, sizeof text, "%s process %lu on %s; the file goes when the run ends\r\n",
                               LOCK_TEXT_START, GetCurrentProcessId(), host);
    DWORD written = 0;
    if (length <= 0 || !WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr) ||
        written != static_cast<DWORD>(length) || !FlushHandle(file)) {
        UnlockWholeFile(file);
        CloseKeepingError(file);
        return FolderLock::FAILED;
    }
    lockFile_ = file;
    return FolderLock::HELD;
}

void WindowsDirectories::UnlockFolder() {
    if (lockFile_ != INVALID_HANDLE_VALUE) {
        UnlockWholeFile(lockFile_);
        CloseHandle(lockFile_);  // the last handle: the file is deleted
        lockFile_ = INVALID_HANDLE_VALUE;
    }
    if (folder_ != INVALID_HANDLE_VALUE) {
        CloseHandle(folder_);
        folder_ = INVALID_HANDLE_VALUE;
    }
}

// MOVEFILE_WRITE_THROUGH is no help here: MoveFileEx's documentation gives it effect only on a move made as a
// copy and a delete, to another volume; a rename within a folder is only logged by the file system and
// written later. The folder itself is flushed. FlushFileBuffers on a directory handle sends the flush that
// [MS-FSA] 2.1.5.7 ("Server Requests Flushing Cached Data") describes for a DirectoryFile: the file system
// metadata of the directory is flushed, "the directory structure is persisted to stable storage", and the
// device's own cache is flushed ("File data and metadata in the file cache will be written, and the
// underlying storage is synchronized", NtFlushBuffersFileEx with no flags, which FlushFileBuffers is). A
// file server does the same for a client ([MS-SMB2] 3.3.5.11). A volume handle would flush everything but
// needs administrative privileges (FlushFileBuffers).
bool WindowsDirectories::SyncFolder() {
    if (folder_ == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return FlushHandle(folder_) != FALSE;
}

// The folder a rename happened in: the locked one, or the current directory opened for the flush alone.
bool WindowsDirectories::FlushCurrentFolder() {
    if (folder_ != INVALID_HANDLE_VALUE) {
        return FlushHandle(folder_) != FALSE;
    }
    HANDLE folder = CreateFileA(".", FILE_ADD_FILE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool flushed = FlushHandle(folder) != FALSE;
    CloseKeepingError(folder);
    return flushed;
}

void WindowsDirectories::RemoveTemporaryFiles() {
    // Only a run that holds the folder knows that no other run is writing one of them.
    if (lockFile_ == INVALID_HANDLE_VALUE) {
        return;
    }
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("fetchwell.*.part", &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const DWORD notAFile =
            FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
        if ((found.dwFileAttributes & notAFile) == 0 && IsTemporaryFileName(found.cFileName)) {
            DeleteFileA(found.cFileName);
        }
    } while (FindNextFileA(search, &found) != FALSE);
    FindClose(search);
}

std::FILE* WindowsDirectories::CreateTemporaryFile(char* name, unsigned size) {
    static const char letters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    static unsigned counter = 0;
    for (unsigned attempt = 0; attempt < TEMPORARY_ATTEMPTS; ++attempt) {
        LARGE_INTEGER now{};
        QueryPerformanceCounter(&now);
        std::uint64_t mixed = (static_cast<std::uint64_t>(now.QuadPart) ^
                               static_cast<std::uint64_t>(GetCurrentProcessId()) << 32 ^ ++counter) *
                              0x9E3779B97F4A7C15ULL;
        char middle[7] = {};
        for (unsigned i = 0; i + 1 < sizeof middle; ++i) {
            middle[i] = letters[mixed % (sizeof letters - 1)];
            mixed /= sizeof letters - 1;
        }
        std::snprintf(name, size, "%s%s%s", TEMPORARY_PREFIX, middle, TEMPORARY_SUFFIX);
        // CREATE_NEW: only a file that did not exist, never one behind a link of that name.
        HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
                continue;
            }
            return nullptr;
        }
        std::FILE* stream = StreamOverHandle(handle, 0, "w+b");
        if (stream == nullptr) {
            DeleteFileA(name);
        }
        return stream;
    }
    return nullptr;
}

EntryKind WindowsDirectories::KindOfEntry(const char* name) {
    DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? EntryKind::NONE
                                                                              : EntryKind::UNKNOWN;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return EntryKind::LINK;
    }
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0 ? EntryKind::OTHER
                                                                                  : EntryKind::REGULAR_FILE;
}

std::FILE* WindowsDirectories::OpenExistingFile(const char* name) {
    // Write access only so that FlushFileBuffers, which needs it ("The file handle must have the
    // GENERIC_WRITE access right"), can push the file to the disk; nothing is written through this handle.
    // Full sharing, so that a program that has the file open does not by that alone make it look like another
    // file; one that shares no writing still refuses the open, and the file is then kept aside, or found
    // held.
    HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        CloseHandle(handle);
        return nullptr;
    }
    return StreamOverHandle(handle, _O_RDONLY, "rb");
}

bool WindowsDirectories::ModificationStamp(const char* name, char* stamp, unsigned size) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    FILETIME local{};
    SYSTEMTIME time{};
    if (!GetFileAttributesExA(name, GetFileExInfoStandard, &data) ||
        !FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) || !FileTimeToSystemTime(&local, &time)) {
        return false;
    }
    std::snprintf(stamp, size, "%04u-%02u-%02uT%02u%02u%02u", time.wYear, time.wMonth, time.wDay, time.wHour,
                  time.wMinute, time.wSecond);
    return true;
}

bool WindowsDirectories::RemoveFile(const char* name) {
    return DeleteFileA(name) != FALSE;
}

bool WindowsDirectories::SyncFile(std::FILE* file) {
    // FlushFileBuffers itself rather than the runtime's _commit: the system's own error stays for
    // DescribeLastFailure, and the call goes through the same seam as the folder's flush. Every stream here
    // is over a handle opened with write access, which the flush needs.
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return FlushHandle(handle) != FALSE;
}

bool WindowsDirectories::SizeOfFile(std::FILE* file, unsigned long* bytes) {
    long long size = _filelengthi64(_fileno(file));
    if (size < 0) {
        return false;
    }
    *bytes = static_cast<unsigned long>(size);
    return true;
}

void WindowsDirectories::DescribeLastFailure(char* text, unsigned size) {
    DWORD error = GetLastError();
    DWORD length = error == 0 ? 0
                              : FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                               nullptr, error, 0, text, size, nullptr);
    // The system's words end in a full stop and a line end; a stream's failure has only the runtime's.
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == '.')) {
        text[--length] = '\0';
    }
    if (length == 0) {
        std::snprintf(text, size, "%s", std::strerror(errno));
    }
}

bool WindowsDirectories::RenameFile(const char* from, const char* to) {
    // Each rename is on the device before the next step: an earlier file is aside for good before a report
    // takes its name, and a report's name is there before it is acknowledged. A move that went through but
    // whose flush failed is a failure, with the flush's reason.
    return MoveEntry(from, to) && FlushCurrentFolder();
}

BOOL WindowsDirectories::MoveEntry(const char* from, const char* to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists, also when another process makes it
    // at the same moment: the file system decides, in one step. Without MOVEFILE_COPY_ALLOWED it is never a
    // copy. The entry itself moves: a link or junction is renamed, not what it points to.
    return MoveFileExA(from, to, 0);
}

BOOL WindowsDirectories::FlushHandle(HANDLE handle) {
    return FlushFileBuffers(handle);
}
