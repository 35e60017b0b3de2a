// Power cuts during a download: what the crash-state fake says survives, and a run cut at every call it makes
// to the directories seam, checked against what the instrument had been told by then.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "download/download_run.h"
#include "download/report_files.h"
#include "fakes/crash_state_directories.h"
#include "fakes/fake_windowing.h"
#include "link/link.h"
#include "platform/posix/posix_directories.h"
#include "shared_state.h"
#include "sim/sim_driver.h"
#include "temp_folder.h"

namespace {

using CrashState = CrashStateDirectories::CrashState;

// --- The fake itself: what each power cut keeps of a few seam sequences. ---

// A new temporary file through the seam, holding `bytes`, synced when asked; its name.
std::string NewFile(Directories& directories, const std::string& bytes, bool synced) {
    // The name buffer starts zeroed, and CreateTemporaryFile writes the new file's name into it.
    // That name, not a fixed one, is what the caller later renames into place.
    char name[TEMPORARY_NAME_SIZE] = {};
    std::FILE* stream = directories.CreateTemporaryFile(name, sizeof name);
    EXPECT_NE(stream, nullptr);
    // EXPECT_NE has already recorded a failed create. Returning an empty name lets the row's
    // lambda finish instead of writing through a null stream.
    if (stream == nullptr) {
        return {};
    }
    // fflush hands the bytes to the system before the optional SyncFile, so a sync has them to
    // make durable. The rows below rely on the synced content being exactly these bytes.
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
    if (synced) {
        EXPECT_TRUE(directories.SyncFile(stream));
    }
    std::fclose(stream);
    return name;
}

// One row of the model table holds the files standing before the calls, the seam calls themselves,
// and the folder each power cut must leave. Both kinds of before-files are written the same way.
// Only durableBefore ones are passed to MarkDurable, and that is the whole difference between
// them.
struct ModelCase {
    const char* name;
    CrashState durableBefore;   // entries and data on the device before the first call
    CrashState unsyncedBefore;  // as `cp` leaves a file: neither its entry nor its data on the device
    // The calls run against the fake after it has changed into and locked the temporary folder, so
    // plain names like A.TXT resolve inside it.
    std::function<void(Directories&)> calls;
    // Needs an entry for each model in ALL_POWER_CUTS, because the test reads it with at(), which
    // throws on a model a row leaves out.
    std::map<PowerCut, CrashState> expected;
};

// Read across the rows, the four cuts differ in two ways. UNSYNCED_LOST keeps only entries a
// folder sync made durable and only data a file sync made durable. ENTRIES_KEPT_DATA_LOST keeps
// every entry change but only synced data. ENTRIES_LOST_DATA_KEPT keeps only synced entries but
// all written data. NOTHING_LOST keeps both. The first row shows it: a synced file renamed without
// a folder sync is there only where entries are kept.
const ModelCase kModelCases[] = {
    {"ASyncedFileRenamedInAFolderNotSynced",
     {},
     {},
     [](Directories& d) { d.RenameFile(NewFile(d, "new", true).c_str(), "A.TXT"); },
     {{PowerCut::UNSYNCED_LOST, {}},
      {PowerCut::ENTRIES_KEPT_DATA_LOST, {{"A.TXT", "new"}}},
      {PowerCut::ENTRIES_LOST_DATA_KEPT, {}},
      {PowerCut::NOTHING_LOST, {{"A.TXT", "new"}}}}},
    {"AFolderSyncedOverAFileNeverSynced",
     {},
     {},
     [](Directories& d) {
         // The folder sync makes the entry durable while the data was never synced, so the
         // data-losing cuts leave A.TXT present but empty.
         d.RenameFile(NewFile(d, "new", false).c_str(), "A.TXT");
         d.SyncFolder();
     },
     {{PowerCut::UNSYNCED_LOST, {{"A.TXT", ""}}},
      {PowerCut::ENTRIES_KEPT_DATA_LOST, {{"A.TXT", ""}}},
      {PowerCut::ENTRIES_LOST_DATA_KEPT, {{"A.TXT", "new"}}},
      {PowerCut::NOTHING_LOST, {{"A.TXT", "new"}}}}},
    {"AnEarlierFileRenamedAsideAndReplacedBeforeTheFolderSync",
     {{"A.TXT", "old"}},
     {},
     [](Directories& d) {
         std::string file = NewFile(d, "new", true);
         // Where entries are kept both renames stand, so B.TXT still holds "old", durable from the
         // start, and A.TXT holds the synced "new". Where entries are lost, neither rename
         // happened.
         d.RenameFile("A.TXT", "B.TXT");
         d.RenameFile(file.c_str(), "A.TXT");
     },
     {{PowerCut::UNSYNCED_LOST, {{"A.TXT", "old"}}},
      {PowerCut::ENTRIES_KEPT_DATA_LOST, {{"A.TXT", "new"}, {"B.TXT", "old"}}},
      {PowerCut::ENTRIES_LOST_DATA_KEPT, {{"A.TXT", "old"}}},
      {PowerCut::NOTHING_LOST, {{"A.TXT", "new"}, {"B.TXT", "old"}}}}},
    {"ARemovedFileStillThereUntilTheFolderSync",
     {{"A.TXT", "old"}},
     {},
     [](Directories& d) { d.RemoveFile("A.TXT"); },
     {{PowerCut::UNSYNCED_LOST, {{"A.TXT", "old"}}},
      {PowerCut::ENTRIES_KEPT_DATA_LOST, {}},
      {PowerCut::ENTRIES_LOST_DATA_KEPT, {{"A.TXT", "old"}}},
      {PowerCut::NOTHING_LOST, {}}}},
    {"ACopiedFileWhoseEntryASyncMadeDurable",
     {},
     {{"C.TXT", "copy"}},
     [](Directories& d) { d.SyncFolder(); },
     {{PowerCut::UNSYNCED_LOST, {{"C.TXT", ""}}},
      {PowerCut::ENTRIES_KEPT_DATA_LOST, {{"C.TXT", ""}}},
      {PowerCut::ENTRIES_LOST_DATA_KEPT, {{"C.TXT", "copy"}}},
      {PowerCut::NOTHING_LOST, {{"C.TXT", "copy"}}}}},
    {"ACopiedFileSyncedThroughAStreamOpenedForReading",
     {},
     {{"C.TXT", "copy"}},
     [](Directories& d) {
         // ASSERT_NE inside a lambda returns only from the lambda. A missing C.TXT ends this row's
         // calls while the expectations below still run.
         std::FILE* stream = d.OpenExistingFile("C.TXT");
         ASSERT_NE(stream, nullptr);
         // A stream opened only for reading still makes the copy's data durable, as the
         // data-losing rows show. Its entry stays undurable because no folder sync follows.
         EXPECT_TRUE(d.SyncFile(stream));
         std::fclose(stream);
     },
     {{PowerCut::UNSYNCED_LOST, {}},
      {PowerCut::ENTRIES_KEPT_DATA_LOST, {{"C.TXT", "copy"}}},
      {PowerCut::ENTRIES_LOST_DATA_KEPT, {}},
      {PowerCut::NOTHING_LOST, {{"C.TXT", "copy"}}}}},
    {"BytesWrittenAfterTheFileSync",
     {},
     {},
     [](Directories& d) {
         char name[TEMPORARY_NAME_SIZE] = {};
         std::FILE* stream = d.CreateTemporaryFile(name, sizeof name);
         ASSERT_NE(stream, nullptr);
         // Only the two bytes flushed before SyncFile are covered by that sync; the two written
         // after it are not. So the data-losing cuts show "ab" and the others "abcd" under the
         // folder-synced name.
         std::fputs("ab", stream);
         std::fflush(stream);
         d.SyncFile(stream);
         std::fputs("cd", stream);
         std::fflush(stream);
         std::fclose(stream);
         d.RenameFile(name, "A.TXT");
         d.SyncFolder();
     },
     {{PowerCut::UNSYNCED_LOST, {{"A.TXT", "ab"}}},
      {PowerCut::ENTRIES_KEPT_DATA_LOST, {{"A.TXT", "ab"}}},
      {PowerCut::ENTRIES_LOST_DATA_KEPT, {{"A.TXT", "abcd"}}},
      {PowerCut::NOTHING_LOST, {{"A.TXT", "abcd"}}}}},
    // The file system hands a freed inode number to the next new file; its contents are not the old file's.
    {"AFreedInodeTakenByANewFile",
     {},
     {},
     [](Directories& d) {
         d.RenameFile(NewFile(d, "first", true).c_str(), "X.TXT");
         d.SyncFolder();
         d.RemoveFile("X.TXT");
         d.SyncFolder();
         // Y.TXT's bytes are never synced, so the data-losing cuts must show it empty. They must
         // not show the "first" that X.TXT had made durable, even if the new file takes X.TXT's
         // freed inode.
         d.RenameFile(NewFile(d, "second", false).c_str(), "Y.TXT");
         d.SyncFolder();
     },
     {{PowerCut::UNSYNCED_LOST, {{"Y.TXT", ""}}},
      {PowerCut::ENTRIES_KEPT_DATA_LOST, {{"Y.TXT", ""}}},
      {PowerCut::ENTRIES_LOST_DATA_KEPT, {{"Y.TXT", "second"}}},
      {PowerCut::NOTHING_LOST, {{"Y.TXT", "second"}}}}},
};

TEST(CrashStateDirectories, KeepsOnlyWhatWasSyncedUnderEachPowerCut) {
    for (const ModelCase& c : kModelCases) {
        SCOPED_TRACE(c.name);
        // Each row gets a fresh folder and a fresh fake over real POSIX directories, so durability
        // marks from one row cannot carry into the next.
        TempFolder temp;
        PosixDirectories posix;
        CrashStateDirectories crash(posix, temp.Path());
        // Files written straight to disk bypass the seam, so the fake learns they are on the
        // device only through MarkDurable.
        for (const auto& [name, bytes] : c.durableBefore) {
            TempFolder::Write(temp.Path() / name, bytes);
            crash.MarkDurable(name);
        }
        // These files are left unmarked. Like a file a copy just left, neither their entry nor
        // their data counts as durable until the row's calls sync them.
        for (const auto& [name, bytes] : c.unsyncedBefore) {
            TempFolder::Write(temp.Path() / name, bytes);
        }
        // ASSERT stops the test at the first row that cannot enter or lock its folder. Every later
        // check would otherwise look at the wrong place.
        ASSERT_TRUE(crash.ChangeDirectory(temp.Path().c_str()));
        ASSERT_EQ(crash.LockCurrentFolder(), FolderLock::HELD);
        c.calls(crash);
        // All four models are queried after the same calls, and PowerCutName labels any mismatch
        // with the model that produced it.
        for (PowerCut model : ALL_POWER_CUTS) {
            EXPECT_EQ(crash.StateAfter(model), c.expected.at(model)) << PowerCutName(model);
        }
        // The lock and the directory change are undone before this row's TempFolder is destroyed
        // at the end of the iteration.
        crash.UnlockFolder();
        crash.ReturnToStartDirectory();
    }
}

// Directories that only note which operation was called.
class NotingDirectories : public Directories {
  public:
    // Each override records its name and answers with a failure value (false, nullptr, NONE or
    // IN_USE). Calls forwarded by the fake therefore reach no disk.
    bool MakeAllDirectories(const char*) override { return Note("MakeAllDirectories"); }
    bool ChangeDirectory(const char*) override { return Note("ChangeDirectory"); }
    bool ReturnToStartDirectory() override { return Note("ReturnToStartDirectory"); }
    FolderLock LockCurrentFolder() override {
        Note("LockCurrentFolder");
        return FolderLock::IN_USE;
    }
    void UnlockFolder() override { Note("UnlockFolder"); }
    bool SyncFolder() override { return Note("SyncFolder"); }
    void RemoveTemporaryFiles() override { Note("RemoveTemporaryFiles"); }
    std::FILE* CreateTemporaryFile(char*, unsigned) override {
        Note("CreateTemporaryFile");
        return nullptr;
    }
    EntryKind KindOfEntry(const char*) override {
        Note("KindOfEntry");
        return EntryKind::NONE;
    }
    std::FILE* OpenExistingFile(const char*) override {
        Note("OpenExistingFile");
        return nullptr;
    }
    bool ModificationStamp(const char*, char*, unsigned) override { return Note("ModificationStamp"); }
    bool RemoveFile(const char*) override { return Note("RemoveFile"); }
    bool SyncFile(std::FILE*) override { return Note("SyncFile"); }
    bool SizeOfFile(std::FILE*, unsigned long*) override { return Note("SizeOfFile"); }
    bool RenameFile(const char*, const char*) override { return Note("RenameFile"); }
    // Writes a fixed text, so a caller reading the buffer finds it filled.
    void DescribeLastFailure(char* text, unsigned size) override {
        Note("DescribeLastFailure");
        std::snprintf(text, size, "reason");
    }

    // Public so the test can compare the forwarded order with what the hook saw.
    std::vector<std::string> calls;

  private:
    // Returns false so each bool override can answer with it directly.
    bool Note(const char* call) {
        calls.push_back(call);
        return false;
    }
};

// A call that skipped the hook would be a crash point never looked at.
TEST(CrashStateDirectories, EveryCallIsShownToTheHookAndThenForwarded) {
    TempFolder temp;
    NotingDirectories inner;
    CrashStateDirectories crash(inner, temp.Path());
    std::vector<std::string> seen;
    // The "after" count is how many calls the inner object had received when the hook ran. For
    // call k it must be k minus one, which shows the hook runs before the call is forwarded.
    crash.beforeCall = [&](unsigned call, const std::string& description) {
        seen.push_back(std::to_string(call) + " " + description + " after " +
                       std::to_string(inner.calls.size()));
    };
    // Sized to TEMPORARY_NAME_SIZE; the expected description of CreateTemporaryFile prints that
    // size as 32.
    char buffer[TEMPORARY_NAME_SIZE] = {};
    crash.MakeAllDirectories("f\\");
    crash.ChangeDirectory("f");
    crash.ReturnToStartDirectory();
    crash.LockCurrentFolder();
    crash.UnlockFolder();
    crash.SyncFolder();
    crash.RemoveTemporaryFiles();
    crash.CreateTemporaryFile(buffer, sizeof buffer);
    crash.KindOfEntry("k");
    crash.OpenExistingFile("o");
    crash.ModificationStamp("m", buffer, 24);
    crash.RemoveFile("r");
    // stdin stands in for any stream here: the hook prints streams as <stream>, and the noting
    // inner object never touches them.
    crash.SyncFile(stdin);
    unsigned long size = 0;
    crash.SizeOfFile(stdin, &size);
    crash.RenameFile("from", "to");
    crash.DescribeLastFailure(buffer, sizeof buffer);
    EXPECT_EQ(inner.calls, (std::vector<std::string>{
                               "MakeAllDirectories", "ChangeDirectory", "ReturnToStartDirectory",
                               "LockCurrentFolder", "UnlockFolder", "SyncFolder", "RemoveTemporaryFiles",
                               "CreateTemporaryFile", "KindOfEntry", "OpenExistingFile", "ModificationStamp",
                               "RemoveFile", "SyncFile", "SizeOfFile", "RenameFile", "DescribeLastFailure"}));
    // seen holds fifteen entries to inner's sixteen. DescribeLastFailure is forwarded but given no
    // number, so it is never a crash point.
    EXPECT_EQ(seen,
              (std::vector<std::string>{
                  "1 MakeAllDirectories(\"f\\\") after 0", "2 ChangeDirectory(\"f\") after 1",
                  "3 ReturnToStartDirectory() after 2", "4 LockCurrentFolder() after 3",
                  "5 UnlockFolder() after 4", "6 SyncFolder() after 5", "7 RemoveTemporaryFiles() after 6",
                  "8 CreateTemporaryFile(_, 32) after 7", "9 KindOfEntry(\"k\") after 8",
                  "10 OpenExistingFile(\"o\") after 9", "11 ModificationStamp(\"m\", _, 24) after 10",
                  "12 RemoveFile(\"r\") after 11", "13 SyncFile(<stream>) after 12",
                  "14 SizeOfFile(<stream>, _) after 13", "15 RenameFile(\"from\", \"to\") after 14"}))
        << "the system's reason is passed on without a look at the folder, which would change it";
}

// --- A download cut by a power cut at every seam call. ---

struct Report {
    std::string name;  // as the instrument sends it
    // Built from the instrument's name, -R, the report's position from 001, and .TXT.
    std::string file;  // its own file name
    std::string text;
};

// About ninety bytes: six chunks at the instrument's 16 bytes a chunk.
std::string ReportText(const std::string& name) {
    // For ALPHA each line is 5 + 12 + 1 + 5 + 1 + 6 = 30 bytes, so the text is 91 bytes with the
    // form feed: five chunks of 16 and one of 11. BETA's shorter name gives 88 bytes, still six
    // chunks.
    std::string text;
    for (int line = 1; line <= 3; ++line) {
        text += name + " earth bond " + std::to_string(line) + ": 0.0" + std::to_string(line) + " ohm\r\n";
    }
    return text + "\f";
}

// Positions fix the numbers in the file names, with the first report as R001; Arrangement counts
// reports from 1 to match.
const std::vector<Report> kReports = {
    {"ALPHA", "ALPHA-R001.TXT", ReportText("ALPHA")},
    {"BETA", "BETA-R002.TXT", ReportText("BETA")},
    {"GAMMA", "GAMMA-R003.TXT", ReportText("GAMMA")},
    {"DELTA", "DELTA-R004.TXT", ReportText("DELTA")},
};
// An older report of the same name, with other bytes.
std::string EarlierBytes(const Report& report) {
    // Never equal to any ReportText, so a file holding these bytes is told apart from every
    // report.
    return report.name + " earth bond, taken last week: 0.09 ohm\r\n\f";
}

// What stood in the folder before the run, by report number from 1.
struct Arrangement {
    const char* name;
    // Counts from 1. Earlier() and Copy() subtract one, so 0 is no valid value for these two
    // fields.
    std::size_t earlier;    // this report's name holds its earlier bytes, on the device
    std::size_t copy;       // this report's name holds its very bytes, copied a moment ago and never synced
    // Compared with the windowing fake's pump count, so the cancel lands on that check of the run.
    int cancelAtCheck = 0;  // the user cancels at this cancel check (0: never), cutting a report short

    const Report& Earlier() const { return kReports[earlier - 1]; }
    const Report& Copy() const { return kReports[copy - 1]; }
};

// Lets gtest print a failing row by its name instead of its bytes.
void PrintTo(const Arrangement& arrangement, std::ostream* out) {
    *out << arrangement.name;
}

bool StartsWith(const std::string& text, const std::string& start) {
    // compare clamps to the text's length, so a text shorter than start gives false. An empty
    // start gives true, which Breaches uses to accept an empty copy.
    return text.compare(0, start.size(), start) == 0;
}

// NAME-Rnnn.<time>.TXT, with a further number where that name was taken.
bool IsAsideNameOf(const std::string& name, const std::string& reportFile) {
    // Drops the last four characters, ".TXT", so ALPHA-R001.TXT gives ALPHA-R001. The rest of the
    // name must then be a dot, digit groups of four, two and two joined by hyphens, a T, six
    // digits, an optional hyphen and number, and .TXT.
    std::string base = reportFile.substr(0, reportFile.size() - 4);
    static const std::regex stamp(R"(\.[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{6}(-[0-9]+)?\.TXT)");
    // regex_match needs the whole remainder to fit, so neither a report's own name nor its
    // .INCOMPLETE.TXT name counts as an aside name.
    return StartsWith(name, base) && std::regex_match(name.substr(base.size()), stamp);
}

// ALPHA-R001.TXT gives ALPHA-R001.INCOMPLETE.TXT, the name the download tests find for a report
// cut short.
std::string IncompleteNameOf(const std::string& reportFile) {
    return reportFile.substr(0, reportFile.size() - 4) + ".INCOMPLETE.TXT";
}

// What the host had told the instrument when the power went.
struct Moment {
    // Read from the instrument when the hook fires, that is, before the seam call about to run.
    std::size_t acknowledged;  // reports acknowledged so far
    bool eraseCommanded;
    // While this is false, the copied file may hold any start of its report, including nothing,
    // under its own name.
    bool copySynced;  // this run has put the copied file's data on the device
};

// A promise broken in one crash state: which, for which file, and the details.
struct Breach {
    // Names the kind of breach and its file. CheckCrashStates gathers crash points under this key,
    // so it must not carry per-crash-point details.
    std::string key;
    // The text shown for the first crash point of a kind.
    std::string detail;
};

// Each promise a run makes about its folder, checked in one state a power cut could leave.
std::vector<Breach> Breaches(const CrashState& state, const Moment& moment, const Arrangement& before) {
    std::vector<Breach> breaches;
    // Returns nullopt for a name absent from the state, so a missing file compares unequal to any
    // text.
    auto bytesOf = [&](const std::string& name) -> std::optional<std::string> {
        auto file = state.find(name);
        return file == state.end() ? std::nullopt : std::optional<std::string>(file->second);
    };
    for (std::size_t i = 0; i < kReports.size(); ++i) {
        const Report& report = kReports[i];
        std::optional<std::string> bytes = bytesOf(report.file);
        // Only an engaged optional equal to the report's text counts as a whole report; a missing
        // file or other bytes fall through.
        if (bytes == report.text) {
            continue;
        }
        std::string found = (bytes ? "holds " + std::to_string(bytes->size()) + " bytes" : "is not there") +
                            ", not its " + std::to_string(report.text.size());
        // Reports are acknowledged in order, so the first `acknowledged` of them by index must be
        // whole.
        if (i < moment.acknowledged) {
            breaches.push_back({"acknowledged report not whole under its name: " + report.file,
                                report.file + " was acknowledged to the instrument but " + found});
        }
        // Once the erase command has gone out, every report must be whole, acknowledged or not.
        if (moment.eraseCommanded) {
            breaches.push_back({"erased report not whole under its name: " + report.file,
                                report.file + " was erased from the instrument but " + found});
        }
    }
    const std::string& earlierName = before.Earlier().file;
    const std::string earlierBytes = EarlierBytes(before.Earlier());
    // The earlier bytes count as kept if any file holds them exactly, under the report's own name
    // or under one of its aside names.
    bool earlierKept = false;
    for (const auto& [name, bytes] : state) {
        earlierKept |= (name == earlierName || IsAsideNameOf(name, earlierName)) && bytes == earlierBytes;
    }
    if (!earlierKept) {
        breaches.push_back({"earlier file lost", "the earlier bytes of " + earlierName +
                                                     " are neither under its name nor kept aside"});
    }
    for (const auto& [name, bytes] : state) {
        // A temporary file name is allowed with any bytes. Every other name must be claimed by one
        // of the report rules below.
        bool known = IsTemporaryFileName(name.c_str());
        for (const Report& report : kReports) {
            if (name == report.file) {
                known = true;
                // Until this run syncs it, the copy may be anything its copying left: nothing, or a start.
                bool allowed =
                    bytes == report.text || (name == earlierName && bytes == earlierBytes) ||
                    (name == before.Copy().file && !moment.copySynced && StartsWith(report.text, bytes));
                // A report's name may hold its whole text. It may also hold the earlier bytes if
                // it is the earlier file's name. For the copy, until this run syncs its data, it
                // may hold any start of its text, including the empty one StartsWith accepts.
                if (!allowed) {
                    breaches.push_back({"partial or foreign bytes under a report's name: " + name,
                                        name + " holds " + std::to_string(bytes.size()) +
                                            " bytes that are neither its report whole nor an earlier file"});
                }
            } else if (name == IncompleteNameOf(report.file)) {
                known = true;
                // An incomplete file may hold any start of its report, empty included, but nothing
                // else.
                if (!StartsWith(report.text, bytes)) {
                    breaches.push_back({"incomplete file not a start of its report: " + name,
                                        name + " holds bytes that do not begin its report"});
                }
            } else if (IsAsideNameOf(name, report.file)) {
                // Aside files count as known names. Their bytes are checked only by the
                // earlier-file rule above.
                known = true;
            }
        }
        if (!known) {
            // Any name that no rule claims is a breach.
            breaches.push_back({"unexpected file: " + name, name + " is no name a run leaves"});
        }
    }
    return breaches;
}

// Each file of a crash state, by what it holds.
std::string Describe(const CrashState& state) {
    std::ostringstream out;
    for (const auto& [name, bytes] : state) {
        out << "\n    " << name << ": ";
        // Later matches replace earlier ones. Earlier bytes override a report match, and an empty
        // file overrides everything.
        std::string what;
        for (const Report& report : kReports) {
            if (bytes == report.text) {
                what = "report " + report.file + " whole";
            } else if (!bytes.empty() && StartsWith(report.text, bytes)) {
                what = "the start of report " + report.file;
            }
        }
        for (const Report& report : kReports) {
            if (bytes == EarlierBytes(report)) {
                what = "the earlier bytes of " + report.file;
            }
        }
        if (bytes.empty()) {
            what = "empty";
        }
        out << (what.empty() ? "other bytes" : what) << " (" << bytes.size() << " bytes)";
    }
    // An empty state writes nothing to out, so a placeholder is returned in its place.
    return state.empty() ? "    (empty)" : out.str();
}

// "3-7, 9, 12-40": crash point numbers in short.
std::string Ranges(const std::vector<unsigned>& calls) {
    // The input must be in rising order. For example, with {3, 4, 5, 7}: at i = 0, j runs to 2
    // because 4 and 5 each follow their predecessor, giving "3-5". At i = 3 nothing follows,
    // giving ", 7".
    std::string text;
    for (std::size_t i = 0; i < calls.size();) {
        std::size_t j = i;
        while (j + 1 < calls.size() && calls[j + 1] == calls[j] + 1) {
            ++j;
        }
        text += (text.empty() ? "" : ", ") + std::to_string(calls[i]) +
                (j > i ? "-" + std::to_string(calls[j]) : "");
        i = j + 1;
    }
    return text;
}

class PowerCutDownloadTest : public ::testing::TestWithParam<Arrangement> {
  public:
    // Points the global report folder at temp/reports and gives the instrument all four reports in
    // 16-byte chunks. Answers Yes to both boxes so a whole run goes on to the erase. Installs the
    // crash fake as the directories seam, so every directory call RunDownload makes passes its
    // hook.
    PowerCutDownloadTest() {
        folder = temp.Path() / "reports";
        std::filesystem::create_directories(folder);
        // "%s" copies the path cut to the buffer and terminated.
        std::snprintf(reportFolder, sizeof reportFolder, "%s", folder.c_str());
        std::vector<SimReport> held;
        for (const Report& report : kReports) {
            held.push_back({report.name, report.text});
        }
        instrument.SetReports(held);
        instrument.SetChunkSize(16);
        windowing.answers = {IDYES, IDYES};
        InstallDriver(&driver);
        InstallClock(&clock);
        InstallWindowing(&windowing);
        InstallDirectories(&crash);
    }

    // Every crash state of every power cut at this moment, its breaches gathered by kind.
    void CheckCrashStates(unsigned call, const std::string& seamCall) {
        // Taken when the hook fires, before the seam call runs. A power cut at that point finds
        // the instrument told exactly this much.
        Moment moment{instrument.ReportsAcknowledged(), instrument.EraseCommanded(), crash.DataSynced(copy)};
        for (PowerCut model : ALL_POWER_CUTS) {
            CrashState state = crash.StateAfter(model);
            for (const Breach& breach : Breaches(state, moment, GetParam())) {
                // Keyed by model and breach key, so one kind found at many crash points is
                // reported once with all their numbers.
                Found& found = breaches[std::string(PowerCutName(model)) + ": " + breach.key];
                // Only the first crash point of a kind keeps its full detail and folder listing.
                if (found.calls.empty()) {
                    std::ostringstream first;
                    first << "first at crash point " << call << ", before " << seamCall
                          << " (reports acknowledged " << moment.acknowledged << ", erase "
                          << (moment.eraseCommanded ? "sent" : "not sent") << "): " << breach.detail
                          << "\n  the folder after the power cut:" << Describe(state);
                    found.first = first.str();
                }
                found.calls.push_back(call);
            }
        }
        // Counted on every call, so the test can check that each seam call and the end of the run
        // were looked at.
        ++crashPoints;
    }

    TempFolder temp;
    std::filesystem::path folder;
    SimInstrument instrument;
    // Starts 4096 ms below the 32-bit wrap, as in the download tests.
    VirtualClock clock{0xFFFFF000u};
    SimDriver driver{instrument, clock};
    FakeWindowing windowing;
    // Declared before crash, which is built from it; members are constructed in declaration order.
    PosixDirectories posix;
    // Rooted at the same folder that reportFolder names, where the run writes.
    CrashStateDirectories crash{posix, temp.Path() / "reports"};
    // Set in the test body before the run. DataSynced(copy) then tells whether this run has synced
    // the copied file's data.
    CrashStateDirectories::FileId copy = 0;

    struct Found {
        std::string first;
        std::vector<unsigned> calls;
    };
    std::map<std::string, Found> breaches;
    unsigned crashPoints = 0;
};

TEST_P(PowerCutDownloadTest, AtEverySeamCallWhatTheInstrumentWasToldIsOnTheDevice) {
    const Arrangement& before = GetParam();
    // The earlier file is on the device from the start: it is written and then marked durable.
    TempFolder::Write(folder / before.Earlier().file, EarlierBytes(before.Earlier()));
    crash.MarkDurable(before.Earlier().file);
    // The copy holds its report's very bytes but is not marked, as if just copied there and never
    // synced.
    TempFolder::Write(folder / before.Copy().file, before.Copy().text);
    // value() throws if the fake knows no file under that name, ending the test before the run.
    copy = crash.FileUnder(before.Copy().file).value();

    windowing.onPump = [this, &before](WindowHandle) {
        // When the pump count reaches the row's cancelAtCheck, this raises the global cancel flag
        // the run polls.
        if (windowing.pumps == before.cancelAtCheck) {
            cancelRequested = 1;
        }
    };

    crash.beforeCall = [this](unsigned call, const std::string& description) {
        // Every crash state is checked before each seam call the run makes.
        CheckCrashStates(call, description);
    };
    RunDownload();
    crash.beforeCall = nullptr;
    // One more check covers a power cut once the run is over. Its number follows the run's last
    // crash point.
    CheckCrashStates(crash.Calls() + 1, "nothing: the run is over");

    // A run that stopped elsewhere than planned would leave crash points unchecked.
    if (before.cancelAtCheck == 0) {
        // A whole run must have acknowledged all four reports and erased them. Otherwise later
        // crash points were never reached, and an empty breach map would prove nothing.
        ASSERT_EQ(instrument.ReportsAcknowledged(), kReports.size()) << windowing.texts[IDC_STATUS];
        ASSERT_TRUE(instrument.Erased());
    } else {
        // The row cancels at check 19: seven checks for each of the first two reports, one after
        // the third's name, then four chunk checks. So exactly two reports are acknowledged.
        ASSERT_EQ(instrument.ReportsAcknowledged(), 2u) << "cut inside the third report";
        ASSERT_TRUE(std::filesystem::exists(
            folder / (kReports[2].file.substr(0, kReports[2].file.size() - 4) + ".INCOMPLETE.TXT")))
            << "what arrived of it is kept";
    }
    // One check per seam call plus the one after the run; fewer would mean the hook missed a call.
    EXPECT_EQ(crashPoints, crash.Calls() + 1);
    // Each breach kind fails once, with its first detail and the crash points where it held,
    // shortened by Ranges.
    for (const auto& [kind, found] : breaches) {
        ADD_FAILURE() << kind << "\n  " << found.first << "\n  at crash points " << Ranges(found.calls)
                      << " (" << found.calls.size() << " of " << crashPoints << ")";
    }
}

// Where the copy is report 1's, no folder sync of this run has made its entry durable before its own.
INSTANTIATE_TEST_SUITE_P(Folders, PowerCutDownloadTest,
                         ::testing::Values(Arrangement{"CopyAfterTheEarlierFile", 1, 2},
                                           Arrangement{"CopyBeforeTheEarlierFile", 3, 1},
                                           // The check before the third report's fourth chunk request: one
                                           // after each name and one before each of a report's six chunks.
                                           Arrangement{"ThirdReportCutShort", 1, 2, 2 * 7 + 1 + 4}),
                         [](const ::testing::TestParamInfo<Arrangement>& row) {
                             // gtest takes the row's name as the test name, so it may hold only
                             // letters, digits and underscores.
                             return std::string(row.param.name);
                         });

}  // namespace
