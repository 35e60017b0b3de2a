// The crash-state fake of the directories seam: every call forwarded, and the synced part of the folder kept
// beside the real one.
#include "fakes/crash_state_directories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <utility>

namespace {

// Through the descriptor, so the stream's own position and buffer are left alone.
std::string ReadThrough(int descriptor) {
    // Reads the whole file from offset 0 with pread until it returns 0 at the end or -1 on
    // failure, so a read error yields only the bytes got so far.
    std::string bytes;
    char block[4096];
    off_t at = 0;
    for (ssize_t got; (got = pread(descriptor, block, sizeof block, at)) > 0; at += got) {
        bytes.append(block, static_cast<std::size_t>(got));
    }
    return bytes;
}

}  // namespace

// The letters (a) to (d) follow the enum's order; "?" is returned only for a value that is none of
// the four.
const char* PowerCutName(PowerCut model) {
    switch (model) {
        case PowerCut::UNSYNCED_LOST:
            return "(a) unsynced entries and data lost";
        case PowerCut::ENTRIES_KEPT_DATA_LOST:
            return "(b) entries as they are, unsynced data lost";
        case PowerCut::ENTRIES_LOST_DATA_KEPT:
            return "(c) unsynced entries lost, data kept";
        case PowerCut::NOTHING_LOST:
            return "(d) nothing lost (a process crash)";
    }
    return "?";
}

// Only a reference to `inner` is kept, so the decorated directories must outlive this object.
CrashStateDirectories::CrashStateDirectories(Directories& inner, std::filesystem::path folder)
    : inner_(inner), folder_(std::move(folder)) {}

// Each look rebuilds the inode and name maps from scratch. A file id is carried over only from the
// previous look, so an inode number that vanished and came back between two looks gets a new id.
// `lastSeen_` is never pruned, so a removed file keeps its last bytes.
void CrashStateDirectories::Look() {
    std::map<ino_t, FileId> files;
    std::map<std::string, FileId> entries;
    std::error_code error;
    // The error_code overload makes a missing or unreadable folder give no entries instead of
    // throwing; the live maps then become empty.
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        struct stat status {};
        // lstat does not follow symbolic links, so links, directories and anything not a regular
        // file are left out of every crash state.
        if (lstat(entry.path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
            continue;
        }
        FileId file;
        if (auto same = files.find(status.st_ino); same != files.end()) {
            file = same->second;  // another name of a file already met in this look
        } else if (auto known = liveFiles_.find(status.st_ino); known != liveFiles_.end()) {
            file = known->second;
        } else {
            file = nextFile_++;  // new, or an inode number that was free at the last look
        }
        // Hard links resolve to the same inode, so every name of one file maps to one id.
        files[status.st_ino] = file;
        entries[entry.path().filename().string()] = file;
        std::ifstream stream(entry.path(), std::ios::binary);
        lastSeen_[file] = {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    }
    // Inodes absent from this look are dropped here, which is what lets a reused inode number
    // count as a new file at the next look.
    liveFiles_ = std::move(files);
    liveEntries_ = std::move(entries);
}

// Matches against the last look without making a new one: a stream whose file was not a regular
// file in the folder at that look, or whose fstat fails, gives nullopt.
std::optional<CrashStateDirectories::FileId> CrashStateDirectories::FileOfStream(std::FILE* stream) {
    struct stat status {};
    if (fstat(fileno(stream), &status) != 0) {
        return std::nullopt;
    }
    auto known = liveFiles_.find(status.st_ino);
    return known == liveFiles_.end() ? std::nullopt : std::optional<FileId>(known->second);
}

void CrashStateDirectories::MarkDurable(const std::string& name) {
    Look();
    // `at` throws std::out_of_range when the name is not a regular file in the folder.
    FileId file = liveEntries_.at(name);
    durableEntries_[name] = file;
    // The data counted as synced is the copy just read by the look, not a fresh sync.
    durableData_[file] = lastSeen_[file];
}

std::optional<CrashStateDirectories::FileId> CrashStateDirectories::FileUnder(const std::string& name) {
    Look();
    auto entry = liveEntries_.find(name);
    return entry == liveEntries_.end() ? std::nullopt : std::optional<FileId>(entry->second);
}

CrashStateDirectories::CrashState CrashStateDirectories::StateAfter(PowerCut model) {
    Look();
    // The two flags pick the four models: (a) both false, (b) entries only, (c) data only, (d)
    // both.
    bool entriesNow = model == PowerCut::ENTRIES_KEPT_DATA_LOST || model == PowerCut::NOTHING_LOST;
    bool dataNow = model == PowerCut::ENTRIES_LOST_DATA_KEPT || model == PowerCut::NOTHING_LOST;
    CrashState state;
    // Example: a file created, written and renamed to "R", then SyncFolder, with no SyncFile:
    // under (a) "R" maps to an empty string because `durableData_` has no bytes for its id, while
    // under (c) it holds the latest bytes.
    for (const auto& [name, file] : entriesNow ? liveEntries_ : durableEntries_) {
        // A file never synced kept its entry but none of its data: it is empty. One whose last name is gone
        // is still known by what was seen or synced of it.
        const auto& data = dataNow ? lastSeen_ : durableData_;
        auto bytes = data.find(file);
        state[name] = bytes == data.end() ? std::string() : bytes->second;
    }
    return state;
}

// Forward has just looked, so the names are current. When the stream is unknown the nullopt never
// equals a name and "<stream>" is returned; with several names, the first in sorted order wins.
std::string CrashStateDirectories::Describe(std::FILE* stream) {
    std::optional<FileId> file = FileOfStream(stream);
    for (const auto& [name, named] : liveEntries_) {
        if (file == named) {
            return "<" + name + ">";
        }
    }
    return "<stream>";
}

bool CrashStateDirectories::MakeAllDirectories(const char* folderWithBackslash) {
    return Forward("MakeAllDirectories", &Directories::MakeAllDirectories, folderWithBackslash);
}

bool CrashStateDirectories::ChangeDirectory(const char* folder) {
    return Forward("ChangeDirectory", &Directories::ChangeDirectory, folder);
}

bool CrashStateDirectories::ReturnToStartDirectory() {
    return Forward("ReturnToStartDirectory", &Directories::ReturnToStartDirectory);
}

FolderLock CrashStateDirectories::LockCurrentFolder() {
    return Forward("LockCurrentFolder", &Directories::LockCurrentFolder);
}

void CrashStateDirectories::UnlockFolder() {
    Forward("UnlockFolder", &Directories::UnlockFolder);
}

bool CrashStateDirectories::SyncFolder() {
    if (!Forward("SyncFolder", &Directories::SyncFolder)) {
        return false;
    }
    // Only after the inner sync succeeds are the folder's current entries taken as durable; file
    // data is left as it was.
    Look();
    durableEntries_ = liveEntries_;
    return true;
}

void CrashStateDirectories::RemoveTemporaryFiles() {
    Forward("RemoveTemporaryFiles", &Directories::RemoveTemporaryFiles);
}

std::FILE* CrashStateDirectories::CreateTemporaryFile(char* name, unsigned size) {
    return Forward("CreateTemporaryFile", &Directories::CreateTemporaryFile, name, size);
}

EntryKind CrashStateDirectories::KindOfEntry(const char* name) {
    return Forward("KindOfEntry", &Directories::KindOfEntry, name);
}

std::FILE* CrashStateDirectories::OpenExistingFile(const char* name) {
    return Forward("OpenExistingFile", &Directories::OpenExistingFile, name);
}

bool CrashStateDirectories::ModificationStamp(const char* name, char* stamp, unsigned size) {
    return Forward("ModificationStamp", &Directories::ModificationStamp, name, stamp, size);
}

bool CrashStateDirectories::RemoveFile(const char* name) {
    return Forward("RemoveFile", &Directories::RemoveFile, name);
}

bool CrashStateDirectories::SyncFile(std::FILE* file) {
    // Nothing is recorded when the inner sync fails.
    if (!Forward("SyncFile", &Directories::SyncFile, file)) {
        return false;
    }
    // The id comes from the look Forward made before the call, so a stream whose file was not in
    // the folder then records no data.
    if (std::optional<FileId> synced = FileOfStream(file)) {
        // pread leaves the stream's position and buffer untouched, and only bytes already in the
        // file, not still in the stdio buffer, count as synced.
        durableData_[*synced] = ReadThrough(fileno(file));
    }
    return true;
}

bool CrashStateDirectories::SizeOfFile(std::FILE* file, unsigned long* bytes) {
    return Forward("SizeOfFile", &Directories::SizeOfFile, file, bytes);
}

// Bypasses Forward: no look, no call count and no hook.
void CrashStateDirectories::DescribeLastFailure(char* text, unsigned size) {
    inner_.DescribeLastFailure(text, size);
}

bool CrashStateDirectories::RenameFile(const char* from, const char* to) {
    return Forward("RenameFile", &Directories::RenameFile, from, to);
}
