// The directories seam on Windows: MakeSureDirectoryPathExists, SetCurrentDirectoryA, a lock file held open
// in the report folder itself, CREATE_NEW temporary files, FlushFileBuffers on files and on the folder, and
// MoveFileExA renames that never replace.
#pragma once

#include <windows.h>

#include "download/directories.h"

class WindowsDirectories : public Directories {
  public:
    // Remembers the current directory as the start directory.
    WindowsDirectories();
    ~WindowsDirectories() override;
    WindowsDirectories(const WindowsDirectories&) = delete;
    WindowsDirectories& operator=(const WindowsDirectories&) = delete;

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
    // The new name is on the device when this returns true: the folder is flushed after the move.
    bool RenameFile(const char* from, const char* to) override;
    void DescribeLastFailure(char* text, unsigned size) override;

  protected:
    // The system's calls behind every rename and every sync; tests count them and make them fail. Each
    // leaves the reason for a failure in GetLastError, as the system does.
    virtual BOOL MoveEntry(const char* from, const char* to);  // MoveFileExA, never replacing
    virtual BOOL FlushHandle(HANDLE handle);                   // FlushFileBuffers, a file's or the folder's

  private:
    FolderLock TakeLockFile();
    // The lock file is there: taken over when it was left by a Windows run that is gone. `gone` tells that it
    // went before it could be opened.
    FolderLock TakeLeftLockFile(bool* gone);
    // Writes whose the lock file (open alone and locked) is and keeps it; closes it on a failure.
    FolderLock HoldLockFile(HANDLE file);
    bool FlushCurrentFolder();

    char startDirectory_[MAX_PATH + 1];
    HANDLE folder_ = INVALID_HANDLE_VALUE;    // the locked folder, open so that it can be flushed
    HANDLE lockFile_ = INVALID_HANDLE_VALUE;  // LOCK_FILE_NAME in it, held open for the run
};
