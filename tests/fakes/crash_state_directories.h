// A decorator of the directories seam that knows what a power cut would leave of the report folder at any
// moment: only what was synced. File data counts from a SyncFile, folder entries from a SyncFolder. POSIX
// only: it looks at the real folder beneath the directories it decorates.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>

#include "download/directories.h"

// What survives a power cut. Real file systems land anywhere between these; a run must be safe under each.
enum class PowerCut {
    UNSYNCED_LOST,           // entries and data as last synced
    ENTRIES_KEPT_DATA_LOST,  // the folder's entries as they are now, file data as last synced
    ENTRIES_LOST_DATA_KEPT,  // entries as last synced, with every file's latest data
    NOTHING_LOST,            // everything as it is now: a process crash
};
const char* PowerCutName(PowerCut model);
inline constexpr PowerCut ALL_POWER_CUTS[] = {PowerCut::UNSYNCED_LOST, PowerCut::ENTRIES_KEPT_DATA_LOST,
                                              PowerCut::ENTRIES_LOST_DATA_KEPT, PowerCut::NOTHING_LOST};

class CrashStateDirectories : public Directories {
  public:
    // A file's contents, whatever names it goes by: one per inode, a new one when an inode number comes back
    // for a new file.
    using FileId = unsigned;
    using CrashState = std::map<std::string, std::string>;  // name -> bytes

    // `folder` is the report folder the run will use, as a path that does not depend on the current
    // directory. Files in it now count as never synced (as `cp` leaves them) unless marked durable.
    CrashStateDirectories(Directories& inner, std::filesystem::path folder);

    // A file already in the folder whose entry and data are on the device.
    void MarkDurable(const std::string& name);
    // The contents under a name in the folder now; nullopt when there is no regular file of that name.
    std::optional<FileId> FileUnder(const std::string& name);
    // True once a SyncFile has put the file's data on the device.
    bool DataSynced(FileId file) const { return durableData_.count(file) != 0; }
    // What would be in the folder after a power cut now, under the given model.
    CrashState StateAfter(PowerCut model);

    // Called before every call that is forwarded, with its number (from 1) and a description of it, so a test
    // can look at the crash states between any two calls.
    std::function<void(unsigned call, const std::string& description)> beforeCall;
    unsigned Calls() const { return calls_; }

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
    // Not a crash point, and passed on at once: looking at the folder first would change the reason.
    void DescribeLastFailure(char* text, unsigned size) override;

  private:
    // Every operation goes through here: the folder is looked at, the hook called, the call passed on. The
    // look before each call is what tells a new file from an old one whose inode number came back.
    template <typename Result, typename... Parameters, typename... Arguments>
    Result Forward(const char* call, Result (Directories::*operation)(Parameters...),
                   Arguments... arguments) {
        Look();
        std::string description = std::string(call) + "(";
        [[maybe_unused]] const char* separator = "";
        ((description += separator + Describe(arguments), separator = ", "), ...);
        ++calls_;
        if (beforeCall) {
            beforeCall(calls_, description + ")");
        }
        return (inner_.*operation)(arguments...);
    }

    std::string Describe(const char* text) const { return '"' + std::string(text) + '"'; }
    std::string Describe(char*) const { return "_"; }  // a buffer the call fills
    std::string Describe(unsigned long*) const { return "_"; }
    std::string Describe(std::FILE* stream);
    template <typename Value>
    std::string Describe(Value value) const {
        if constexpr (std::is_arithmetic_v<Value>) {
            return std::to_string(value);
        } else {
            return "?";
        }
    }

    // Reads the folder's regular files: which contents each name holds now, and those contents.
    void Look();
    std::optional<FileId> FileOfStream(std::FILE* stream);

    Directories& inner_;
    std::filesystem::path folder_;
    unsigned calls_ = 0;
    FileId nextFile_ = 1;
    std::map<ino_t, FileId> liveFiles_;          // inodes seen in the folder at the last look
    std::map<std::string, FileId> liveEntries_;  // the folder's entries at the last look
    std::map<FileId, std::string> lastSeen_;     // each file's bytes when last looked at
    std::map<std::string, FileId> durableEntries_;
    std::map<FileId, std::string> durableData_;
};
