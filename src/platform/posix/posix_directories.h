// The directories seam on POSIX: mkdir -p with each new level synced, chdir, an flock on the report folder
// itself, exclusive temporary files, fsync and rename, with the start directory held open.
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
    bool RenameFile(const char* from, const char* to) override;

  protected:
    // The temporary name to try on the given attempt (0, 1, ...): random letters and digits, so that no other
    // process can guess it.
    virtual void TemporaryNameCandidate(unsigned attempt, char* name, unsigned size);

  private:
    int startDirectory_;
    int lockedFolder_ = -1;  // the report folder, open for its lock and its syncs
};

// A write past the process's file size limit then fails (EFBIG) and is told like a full disk, instead of the
// signal killing the program in the middle of a report.
void ReportWritesPastTheFileSizeLimit();
