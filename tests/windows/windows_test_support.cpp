// Helpers for the tests that run under Wine.
#include "windows_test_support.h"

#include <cstdio>

namespace {

// wine-run names a file in FETCHWELL_STARTED_MARK and tells a program that Wine failed to start from one that
// started and failed by whether the file was written. Written while the program initialises, before main.
[[maybe_unused]] const bool startMarked = [] {
    char path[MAX_PATH];
    // Zero means the variable is unset or empty; a length at or above the buffer size is the size
    // needed, so a path too long for the buffer is skipped too.
    DWORD length = GetEnvironmentVariableA("FETCHWELL_STARTED_MARK", path, sizeof path);
    if (length == 0 || length >= sizeof path) {
        return false;
    }
    // OPEN_EXISTING makes this write only into a file that wine-run already created, never a new
    // one.
    HANDLE mark = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (mark == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    // Eight is the length of "started\n", and a short write counts as not marked.
    bool marked = WriteFile(mark, "started\n", 8, &written, nullptr) && written == 8;
    CloseHandle(mark);
    return marked;
}();

}  // namespace

std::string ProgramFolder() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, length);
    // The trailing backslash is kept, so "C:\\t\\a.exe" gives "C:\\t\\"; with no backslash, npos +
    // 1 wraps to 0 and the result is empty.
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

std::string NewScratchFolder(const char* purpose) {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    // Shared by all calls, so the counter keeps rising; a name that already exists, such as one
    // left by an earlier process with the same id, fails creation and the next number is tried.
    static unsigned counter = 0;
    for (;;) {
        std::string folder = std::string(temp) + "fetchwell-" + purpose + "-" +
                             std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter) + "\\";
        if (CreateDirectoryA(folder.c_str(), nullptr)) {
            return folder;
        }
    }
}

void RemoveFolder(const std::string& folder) {
    // Callers may pass the folder with or without its trailing backslash.
    std::string base = folder.back() == '\\' ? folder : folder + "\\";
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((base + "*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = entry.cFileName;
            // These entries name the folder itself and its parent, and recursing into them would
            // never end.
            if (name == "." || name == "..") {
                continue;
            }
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveFolder(base + name);
            } else {
                // A read-only file can't be deleted, so its attributes are reset first.
                SetFileAttributesA((base + name).c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA((base + name).c_str());
            }
        } while (FindNextFileA(search, &entry));
        FindClose(search);
    }
    // The folder is removed only after its contents, since Windows refuses to remove a folder that
    // is not empty.
    RemoveDirectoryA(base.c_str());
}

bool ReadWholeFile(const std::string& path, std::string* content) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    // Cleared only once the file opens, so a failed open leaves the caller's string untouched.
    content->clear();
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        content->append(buffer, got);
    }
    std::fclose(file);
    return true;
}

bool WriteWholeFile(const std::string& path, const std::string& content) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    // fclose runs even after a short write, and a failed flush on close also counts as failure.
    return std::fclose(file) == 0 && written;
}

bool FileExists(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFolder(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
