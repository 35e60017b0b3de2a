// The directories seam: what the report files need of the file system beyond the C library's streams.
#pragma once

#include <cstdio>

// What a name in the report folder is, looked at without following a link.
enum class EntryKind { NONE, REGULAR_FILE, LINK, OTHER, UNKNOWN };

// The lock on a report folder: held, held by another run, or not to be had (the folder cannot be opened).
enum class FolderLock { HELD, IN_USE, FAILED };

// Report files are written under names of this shape: no report's file name, nor a name an earlier file is
// kept aside under, can take one, since those end in ".TXT". Only the run holding the folder's lock writes
// them, so any such file it finds was left by a run that was killed.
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
    // waiting, and leaves nothing in the folder. Replaces a lock held before.
    virtual FolderLock LockCurrentFolder() = 0;
    // Lets the locked folder go; nothing when none is held.
    virtual void UnlockFolder() = 0;
    // Pushes the locked folder's entries (renames, new files) to the storage device. False when that failed
    // or cannot be done: then nothing in it may be counted as on the device.
    virtual bool SyncFolder() = 0;
    // Removes files of the temporary shape from the current directory.
    virtual void RemoveTemporaryFiles() = 0;
    // Creates a new regular file of the temporary shape in the current directory, exclusively: never an entry
    // that exists, never through a link. The stream is open for writing and reading back, in binary mode; its
    // name goes into `name`. nullptr when no file can be created.
    virtual std::FILE* CreateTemporaryFile(char* name, unsigned size) = 0;
    virtual EntryKind KindOfEntry(const char* name) = 0;
    // Opens a regular file for reading, never through a link and never waiting on a pipe.
    virtual std::FILE* OpenExistingFile(const char* name) = 0;
    // The entry's modification time, local, as "2026-12-11T170512"; false when it cannot be read.
    virtual bool ModificationStamp(const char* name, char* stamp, unsigned size) = 0;
    virtual bool RemoveFile(const char* name) = 0;
    // Pushes a flushed stream's data to the storage device.
    virtual bool SyncFile(std::FILE* file) = 0;
    // Gives an entry (a link itself, never what it points to) another name in the same directory, never
    // replacing: the rename fails when the name is taken.
    virtual bool RenameFile(const char* from, const char* to) = 0;
};

// The entry point installs the platform's directories before the first download.
void InstallDirectories(Directories* directories);
Directories& InstalledDirectories();
