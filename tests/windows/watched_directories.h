// The Windows directories with the system's calls behind renames and syncs watched, for tests: each move and
// flush is noted in order, and one flush, by its number from the last Watch(), fails as a failing device
// makes it fail.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/windows/windows_directories.h"

class WatchedDirectories : public WindowsDirectories {
  public:
    void Watch(int failingFlush = 0) {
        calls.clear();
        flushes_ = 0;
        failingFlush_ = failingFlush;
    }
    std::vector<std::string> calls;  // "move FROM > TO", "flush folder", "flush file"

  protected:
    BOOL MoveEntry(const char* from, const char* to) override {
        calls.push_back(std::string("move ") + from + " > " + to);
        return WindowsDirectories::MoveEntry(from, to);
    }
    BOOL FlushHandle(HANDLE handle) override {
        BY_HANDLE_FILE_INFORMATION information{};
        bool folder = GetFileInformationByHandle(handle, &information) &&
                      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        calls.push_back(folder ? "flush folder" : "flush file");
        if (++flushes_ == failingFlush_) {
            SetLastError(ERROR_IO_DEVICE);
            return FALSE;
        }
        return WindowsDirectories::FlushHandle(handle);
    }

  private:
    int flushes_ = 0;
    int failingFlush_ = 0;
};
