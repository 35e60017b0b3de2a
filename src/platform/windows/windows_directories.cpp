// The directories seam on Windows.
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

// The name of the mutex that stands for the current directory's lock.
bool FolderMutexName(char* name, unsigned size) {
    DWORD length = GetCurrentDirectoryA(PATH_SIZE, fullPath);
    if (length == 0 || length >= PATH_SIZE) {
        return false;
    }
    // The file system ignores case, so the name does too; a path is longer than a mutex name may be, so it is
    // hashed (FNV-1a, 64 bits).
    std::uint64_t hash = 14695981039346656037ULL;
    for (DWORD i = 0; i < length; ++i) {
        char byte = fullPath[i];
        byte = byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte == '/' ? '\\' : byte;
        if (byte == '\\' && i + 1 == length) {
            break;  // a root's trailing backslash
        }
        hash = (hash ^ static_cast<unsigned char>(byte)) * 1099511628211ULL;
    }
    std::snprintf(name, size, "Fetchwell-report-folder-%016llx", static_cast<unsigned long long>(hash));
    return true;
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

FolderLock WindowsDirectories::LockCurrentFolder() {
    UnlockFolder();
    char name[64];
    if (!FolderMutexName(name, sizeof name)) {
        return FolderLock::FAILED;
    }
    // The mutex exists exactly as long as a run holds a handle to it; nothing is written into the folder.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    if (mutex == nullptr) {
        return FolderLock::FAILED;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return FolderLock::IN_USE;
    }
    folderMutex_ = mutex;
    return FolderLock::HELD;
}

void WindowsDirectories::UnlockFolder() {
    if (folderMutex_ != nullptr) {
        CloseHandle(folderMutex_);
        folderMutex_ = nullptr;
    }
}

bool WindowsDirectories::SyncFolder() {
    // Every rename is written through (MOVEFILE_WRITE_THROUGH) before it returns.
    return folderMutex_ != nullptr;
}

void WindowsDirectories::RemoveTemporaryFiles() {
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
    // Write access only so that FlushFileBuffers, which needs it, can push the file to the disk; nothing is
    // written through this handle.
    HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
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
    return _commit(_fileno(file)) == 0;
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
    return MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH) != FALSE;
}
