// The directories seam on POSIX: mkdir -p with each new level synced, chdir, an flock on the report folder
// itself (a lock file where the file system has no locks), exclusive temporary files, fsync, and renames that
// never replace, with the start directory held open.
#pragma once

#include "download/directories.h"

class PosixDirectories : public Directories {
  public:
    // Remembers the current directory as the start directory.
    PosixDirectories();
    ~PosixDirectories() override;
    PosixDirectories(const PosixDirectories&) = delete;
    PosixDirectories& operator=(const PosixDirectories&) = delete;

    bool MakeAllDirectories(const char* folderWithBackslash) override;
    bool ChangeDirectory(const char* folder) override;
    bool ReturnToStartDirectory() override;
    FolderLock LockCurrentFolder() override;
    void UnlockFolder() override;
    bool SyncFolder() override;
    void RemoveTemporaryFiles() override;
    std::FILE* CreateTemporaryFile(char* name, unsigned size) override;
    EntryKind KindOfEntry(const char* name) override;
    std::FILE* OpenExistingFile(const char* name) override;
    bool ModificationStamp(const char* name, char* stamp, unsigned size) override;
    bool RemoveFile(const char* name) override;
    bool SyncFile(std::FILE* file) override;
    bool SizeOfFile(std::FILE* file, unsigned long* bytes) override;
    bool RenameFile(const char* from, const char* to) override;
    void DescribeLastFailure(char* text, unsigned size) override;

  protected:
    // The system's calls that a file system may not offer, each -1 with errno as the system sets it; tests
    // take them away one by one.
    virtual int LockDescriptor(int descriptor);  // flock, without waiting
    virtual int RenameNoReplace(const char* from, const char* to);
    virtual int MakeLink(const char* from, const char* to);

    // The temporary name to try on the given attempt (0, 1, ...): random letters and digits, so that no other
    // process can guess it.
    virtual void TemporaryNameCandidate(unsigned attempt, char* name, unsigned size);

  private:
    // Creates LOCK_FILE_NAME in the locked folder, exclusively.
    FolderLock TakeLockFile();

    int startDirectory_;
    int lockedFolder_ = -1;  // the report folder, open for its lock and its syncs
    bool holdsLockFile_ = false;
};

// A write past the process's file size limit then fails (EFBIG) and is told like a full disk, instead of the
// signal killing the program in the middle of a report.
void ReportWritesPastTheFileSizeLimit();
