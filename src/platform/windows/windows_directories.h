// The directories seam on Windows: MakeSureDirectoryPathExists, SetCurrentDirectoryA, a named mutex from the
// report folder's full path, CREATE_NEW temporary files, _commit and MoveFileExA.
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
    bool RenameFile(const char* from, const char* to) override;
    void DescribeLastFailure(char* text, unsigned size) override;

  private:
    char startDirectory_[MAX_PATH + 1];
    HANDLE folderMutex_ = nullptr;
};
