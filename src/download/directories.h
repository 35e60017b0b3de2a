// The directories seam: what the report files need of the file system beyond the C library's streams.
#pragma once

#include <cstdio>

// What a name in the report folder is, looked at without following a link.
enum class EntryKind { NONE, REGULAR_FILE, LINK, OTHER, UNKNOWN };

// The lock on a report folder: held; held by another run; the folder's lock file is there (another run made
// it, or a run that was stopped before it could remove it); or not to be had (the folder cannot be opened).
enum class FolderLock { HELD, IN_USE, LOCK_FILE_PRESENT, FAILED };

// Where the file system has no locks, a run holds its folder by creating this file in it, exclusively, and
// removes it at its end. It ends in neither ".TXT" nor the temporary suffix, so no report can take it.
inline constexpr char LOCK_FILE_NAME[] = "fetchwell.lock";

// Report files are written under names of this shape: no report's file name, nor a name an earlier file is
// kept aside under, can take one, since those end in ".TXT". Only the run holding the folder's lock writes
// them, so any such file it finds was left by a run that was stopped.
inline constexpr char TEMPORARY_PREFIX[] = "fetchwell.";
inline constexpr char TEMPORARY_SUFFIX[] = ".part";
inline constexpr unsigned TEMPORARY_NAME_SIZE = 32;
bool IsTemporaryFileName(const char* name);

class Directories {
  public:
    virtual ~Directories() = default;

    // Creates every missing directory of a folder. The text is the folder with one backslash appended, which
    // marks its last component as a directory. Each level it creates is synced into its parent. True when
    // every directory of the folder exists afterwards and every new level is on the device.
    virtual bool MakeAllDirectories(const char* folderWithBackslash) = 0;
    // Makes a folder the process's current directory.
    virtual bool ChangeDirectory(const char* folder) = 0;
    // Makes the directory the program started in current again, so relative folders always mean the same
    // place.
    virtual bool ReturnToStartDirectory() = 0;
    // Takes the exclusive lock on the current directory that keeps every other run out of it, without
    // waiting. Where the file system has no locks, the lock is LOCK_FILE_NAME, created exclusively and
    // removed by UnlockFolder. Replaces a lock held before.
    virtual FolderLock LockCurrentFolder() = 0;
    // Lets the locked folder go; nothing when none is held.
    virtual void UnlockFolder() = 0;
    // Pushes the locked folder's entries (renames, new files) to the storage device. False when that failed
    // or cannot be done: then nothing in it may be counted as on the device.
    virtual bool SyncFolder() = 0;
    // Removes files of the temporary shape from the locked folder: while it is held, no other live run can
    // be writing one.
    virtual void RemoveTemporaryFiles() = 0;
    // Creates a new regular file of the temporary shape in the current directory, exclusively: never an entry
    // that exists, never through a link. The stream is open for writing and reading back, in binary mode; its
    // name goes into `name`. nullptr when no file can be created.
    virtual std::FILE* CreateTemporaryFile(char* name, unsigned size) = 0;
    virtual EntryKind KindOfEntry(const char* name) = 0;
    // Opens a regular file for reading, never through a link and never waiting on a pipe, in a way that
    // SyncFile can push it to the device without changing a byte of it.
    virtual std::FILE* OpenExistingFile(const char* name) = 0;
    // The entry's modification time, local, as "2026-12-11T170512"; false when it cannot be read.
    virtual bool ModificationStamp(const char* name, char* stamp, unsigned size) = 0;
    virtual bool RemoveFile(const char* name) = 0;
    // Pushes a flushed stream's data to the storage device.
    virtual bool SyncFile(std::FILE* file) = 0;
    // The size of the file under a stream: what reached the file, whatever is still in the stream's buffer.
    virtual bool SizeOfFile(std::FILE* file, unsigned long* bytes) = 0;
    // Gives an entry (a link itself, never what it points to) another name in the same directory, never
    // replacing, on any file system: the rename fails when the name is taken, also when another process takes
    // it at the same moment.
    virtual bool RenameFile(const char* from, const char* to) = 0;
    // The system's words for why the last call that failed did (for a person reading the error).
    virtual void DescribeLastFailure(char* text, unsigned size) = 0;
};

// The entry point installs the platform's directories before the first download.
void InstallDirectories(Directories* directories);
Directories& InstalledDirectories();
