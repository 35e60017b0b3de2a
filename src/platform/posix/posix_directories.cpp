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
    if (errno != EEXIST) {
        return false;
    }
    if (IsDirectory(directory.c_str())) {
        return true;
    }
    errno = ENOTDIR;  // the reason a person needs: something else has the folder's name
    return false;
}

// Some network and FUSE file systems have no locks (NFS without its lock service, some SMB and FUSE mounts).
bool LocksAreNotSupported(int error) {
    return error == EOPNOTSUPP || error == ENOLCK || error == ENOSYS || error == EINVAL;
}

// A file system without a no-replace rename (NFS, CIFS, FUSE, FAT) says so with one of these.
bool RenameFlagsAreNotSupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// ... and one without hard links (FAT, some SMB and FUSE mounts) with one of these.
bool LinksAreNotSupported(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK;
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
    if (LockDescriptor(folder) == 0) {
        lockedFolder_ = folder;
        return FolderLock::HELD;
    }
    if (!LocksAreNotSupported(errno)) {
        bool inUse = errno == EWOULDBLOCK;
        close(folder);
        return inUse ? FolderLock::IN_USE : FolderLock::FAILED;
    }
    lockedFolder_ = folder;
    FolderLock lock = TakeLockFile();
    if (lock != FolderLock::HELD) {
        UnlockFolder();
    }
    return lock;
}

FolderLock PosixDirectories::TakeLockFile() {
    // An exclusive create is atomic on every file system, network ones included, so of two runs, on one
    // computer or two, one makes the file and the other finds it.
    int lockFile =
        openat(lockedFolder_, LOCK_FILE_NAME, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (lockFile < 0) {
        return errno == EEXIST ? FolderLock::LOCK_FILE_PRESENT : FolderLock::FAILED;
    }
    // For a person who finds it: which run made it.
    char host[64] = {};
    gethostname(host, sizeof host - 1);
    char text[128];
    int length = std::snprintf(text, sizeof text, "fetchwell download, process %ld on %s\n",
                               static_cast<long>(getpid()), host);
    bool made = length > 0 && write(lockFile, text, static_cast<std::size_t>(length)) == length &&
                fsync(lockFile) == 0 && fsync(lockedFolder_) == 0;
    close(lockFile);
    if (!made) {
        unlinkat(lockedFolder_, LOCK_FILE_NAME, 0);
        return FolderLock::FAILED;
    }
    holdsLockFile_ = true;
    return FolderLock::HELD;
}

void PosixDirectories::UnlockFolder() {
    if (lockedFolder_ >= 0) {
        if (holdsLockFile_) {
            unlinkat(lockedFolder_, LOCK_FILE_NAME, 0);
            fsync(lockedFolder_);
            holdsLockFile_ = false;
        }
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

bool PosixDirectories::SizeOfFile(std::FILE* file, unsigned long* bytes) {
    struct stat status {};
    if (fstat(fileno(file), &status) != 0) {
        return false;
    }
    *bytes = static_cast<unsigned long>(status.st_size);
    return true;
}

bool PosixDirectories::RenameFile(const char* from, const char* to) {
    if (RenameNoReplace(from, to) == 0) {
        return true;
    }
    if (!RenameFlagsAreNotSupported(errno)) {
        return false;
    }
    // Without the flag, a second name and the old one removed: a link is never made over a name that exists.
    // Should the old name stay (the removal failed), the entry has two names and nothing is lost; a temporary
    // one goes with the next run's leftovers.
    if (MakeLink(from, to) == 0) {
        unlink(from);
        return true;
    }
    if (!LinksAreNotSupported(errno)) {
        return false;
    }
    // Neither: a look and a rename, which another process could come between. The lock file keeps every other
    // run out for as long as this one looks and renames, whatever the folder's lock was.
    if (!holdsLockFile_ && (lockedFolder_ < 0 || TakeLockFile() != FolderLock::HELD)) {
        errno = EBUSY;
        return false;
    }
    struct stat status {};
    if (lstat(to, &status) == 0) {
        errno = EEXIST;
        return false;
    }
    return errno == ENOENT && rename(from, to) == 0;
}

void PosixDirectories::DescribeLastFailure(char* text, unsigned size) {
    std::snprintf(text, size, "%s", std::strerror(errno));
}

int PosixDirectories::LockDescriptor(int descriptor) {
    return flock(descriptor, LOCK_EX | LOCK_NB);
}

int PosixDirectories::RenameNoReplace(const char* from, const char* to) {
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int PosixDirectories::MakeLink(const char* from, const char* to) {
    // Without AT_SYMLINK_FOLLOW: a link itself gets the second name, never what it points to.
    return linkat(AT_FDCWD, from, AT_FDCWD, to, 0);
}

void ReportWritesPastTheFileSizeLimit() {
    signal(SIGXFSZ, SIG_IGN);
}
