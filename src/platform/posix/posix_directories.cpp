// The directories seam on POSIX.
#include "platform/posix/posix_directories.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr unsigned TEMPORARY_ATTEMPTS = 100;

// The start directory is only ever entered again, so search permission is all it needs.
#ifdef O_PATH
constexpr int START_DIRECTORY_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int START_DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

bool IsDirectory(const char* path) {
    struct stat status {};
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// Puts a new directory's entry on the device: its parent is synced. A parent that cannot be opened for that
// counts as a failure, so a folder is never taken as durable when it may not be.
bool SyncParentOf(const std::string& directory) {
    std::size_t slash = directory.find_last_not_of('/');
    slash = slash == std::string::npos ? std::string::npos : directory.rfind('/', slash);
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : directory.substr(0, slash);
    int descriptor = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    bool synced = fsync(descriptor) == 0;
    close(descriptor);
    return synced;
}

// Makes one directory; true when it exists afterwards and, where this call made it, is on the device.
bool MakeDirectory(const std::string& directory) {
    if (mkdir(directory.c_str(), 0777) == 0) {
        return SyncParentOf(directory);
    }
    return IsDirectory(directory.c_str());
}

// Some network and FUSE file systems have no locks. Such a folder is used without one: two runs in it at once
// still cannot take each other's reports, since each writes to a temporary file of its own and never renames
// onto a name that is taken.
bool LocksAreNotSupported(int error) {
    return error == EOPNOTSUPP || error == ENOLCK || error == ENOSYS || error == EINVAL;
}

}  // namespace

PosixDirectories::PosixDirectories() : startDirectory_(open(".", START_DIRECTORY_FLAGS)) {}

PosixDirectories::~PosixDirectories() {
    UnlockFolder();
    if (startDirectory_ >= 0) {
        close(startDirectory_);
    }
}

bool PosixDirectories::MakeAllDirectories(const char* folderWithBackslash) {
    std::string folder = folderWithBackslash;
    // The caller marks the folder as a directory with one backslash; on POSIX a backslash is an ordinary
    // character of a name, so the mark is dropped.
    if (!folder.empty() && folder.back() == '\\') {
        folder.pop_back();
    }
    if (folder.empty()) {
        return false;
    }
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
        if (folder[slash - 1] != '/' && !MakeDirectory(folder.substr(0, slash))) {
            return false;
        }
    }
    return MakeDirectory(folder);
}

bool PosixDirectories::ChangeDirectory(const char* folder) {
    return folder[0] != '\0' && chdir(folder) == 0;
}

bool PosixDirectories::ReturnToStartDirectory() {
    return startDirectory_ >= 0 && fchdir(startDirectory_) == 0;
}

FolderLock PosixDirectories::LockCurrentFolder() {
    UnlockFolder();
    // The folder itself is locked, so nothing is added to it. A folder that cannot be opened for reading
    // cannot be locked nor synced, and is refused.
    int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return FolderLock::FAILED;
    }
    if (flock(folder, LOCK_EX | LOCK_NB) != 0 && !LocksAreNotSupported(errno)) {
        bool inUse = errno == EWOULDBLOCK;
        close(folder);
        return inUse ? FolderLock::IN_USE : FolderLock::FAILED;
    }
    lockedFolder_ = folder;
    return FolderLock::HELD;
}

void PosixDirectories::UnlockFolder() {
    if (lockedFolder_ >= 0) {
        close(lockedFolder_);  // closing the last descriptor lets the lock go
        lockedFolder_ = -1;
    }
}

bool PosixDirectories::SyncFolder() {
    return lockedFolder_ >= 0 && fsync(lockedFolder_) == 0;
}

void PosixDirectories::RemoveTemporaryFiles() {
    DIR* folder = opendir(".");
    if (folder == nullptr) {
        return;
    }
    while (const dirent* entry = readdir(folder)) {
        struct stat status {};
        if (IsTemporaryFileName(entry->d_name) &&
            fstatat(dirfd(folder), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode)) {
            unlinkat(dirfd(folder), entry->d_name, 0);
        }
    }
    closedir(folder);
}

void PosixDirectories::TemporaryNameCandidate(unsigned, char* name, unsigned size) {
    static const char letters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    unsigned char random[6] = {};
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        // Without the kernel's randomness the name only needs to differ from what exists: the exclusive
        // create below guarantees the rest.
        static unsigned counter = 0;
        unsigned long mixed = static_cast<unsigned long>(getpid()) * 2654435761UL ^
                              static_cast<unsigned long>(std::time(nullptr)) ^ ++counter * 40503UL;
        for (unsigned char& byte : random) {
            byte = static_cast<unsigned char>(mixed);
            mixed = mixed >> 5 | mixed << 27;
        }
    }
    char middle[sizeof random + 1] = {};
    for (unsigned i = 0; i < sizeof random; ++i) {
        middle[i] = letters[random[i] % (sizeof letters - 1)];
    }
    std::snprintf(name, size, "%s%s%s", TEMPORARY_PREFIX, middle, TEMPORARY_SUFFIX);
}

std::FILE* PosixDirectories::CreateTemporaryFile(char* name, unsigned size) {
    for (unsigned attempt = 0; attempt < TEMPORARY_ATTEMPTS; ++attempt) {
        TemporaryNameCandidate(attempt, name, size);
        // Only a new regular file: an entry of that name, a link or a pipe among them, makes the open fail.
        int descriptor = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return nullptr;
        }
        std::FILE* stream = fdopen(descriptor, "w+b");
        if (stream == nullptr) {
            close(descriptor);
            unlink(name);
        }
        return stream;
    }
    return nullptr;
}

EntryKind PosixDirectories::KindOfEntry(const char* name) {
    struct stat status {};
    if (lstat(name, &status) != 0) {
        return errno == ENOENT ? EntryKind::NONE : EntryKind::UNKNOWN;
    }
    if (S_ISREG(status.st_mode)) {
        return EntryKind::REGULAR_FILE;
    }
    return S_ISLNK(status.st_mode) ? EntryKind::LINK : EntryKind::OTHER;
}

std::FILE* PosixDirectories::OpenExistingFile(const char* name) {
    int descriptor = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return nullptr;
    }
    struct stat status {};
    std::FILE* stream = nullptr;
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        stream = fdopen(descriptor, "rb");
    }
    if (stream == nullptr) {
        close(descriptor);
    }
    return stream;
}

bool PosixDirectories::ModificationStamp(const char* name, char* stamp, unsigned size) {
    struct stat status {};
    std::tm local{};
    return lstat(name, &status) == 0 && localtime_r(&status.st_mtime, &local) != nullptr &&
           std::strftime(stamp, size, "%Y-%m-%dT%H%M%S", &local) != 0;
}

bool PosixDirectories::RemoveFile(const char* name) {
    return unlink(name) == 0;
}

bool PosixDirectories::SyncFile(std::FILE* file) {
    return fsync(fileno(file)) == 0;
}

bool PosixDirectories::RenameFile(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return false;
    }
    // File systems without an atomic no-replace rename (FAT on a USB stick, some network shares); the
    // folder's lock keeps other runs from taking the name in between.
    struct stat status {};
    if (lstat(to, &status) == 0 || errno != ENOENT) {
        return false;
    }
    return rename(from, to) == 0;
}

void ReportWritesPastTheFileSizeLimit() {
    signal(SIGXFSZ, SIG_IGN);
}
