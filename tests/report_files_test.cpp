// Report file names from the instrument's names, byte-exact chunks, and the report folder made ready.
#include "download/report_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "download/protocol.h"
#include "platform/posix/posix_directories.h"
#include "shared_state.h"
#include "temp_folder.h"

namespace {

using Files = std::map<std::string, std::string>;

std::string FileName(const std::string& received, unsigned reportNumber) {
    char name[REPORT_NAME_BUFFER_SIZE] = {};
    std::memcpy(name, received.data(), received.size());
    SanitizeReportName(name);
    MakeReportFileName(name, reportNumber);
    return name;
}

struct NameCase {
    std::string received;
    unsigned number;
    std::string expected;
};

TEST(ReportFileName, FromTheReceivedNameAndTheNumber) {
    const NameCase cases[] = {
        {"ABC 12", 3, "ABC 12-R003.TXT"},
        {"A.B/C", 7, "A_B_C-R007.TXT"},
        {"DEV;X=1", 12, "DEV;X=1-R012.TXT"},
        {"", 1, "-R001.TXT"},
        {"X", 999, "X-R999.TXT"},
        {"X", 1000, "X-R1000.TXT"},
        {"X", 1024, "X-R1024.TXT"},
        {"X", 65535, "X-R65535.TXT"},
        {"\"*./:<>?\\|", 1, "__________-R001.TXT"},
        {"..", 1, "__-R001.TXT"},
        {"C:\\WINDOWS\\x", 1, "C__WINDOWS_x-R001.TXT"},
        {"!#$%&'()+,-=@[]^`{}~ ;", 1, "!#$%&'()+,-=@[]^`{}~ ;-R001.TXT"},
        {"\x01\x1f\x7f\x80\xff", 2, "___\x80\xff-R002.TXT"},
        {"A\x1b[31mB\tC\r\n", 4, "A_[31mB_C__-R004.TXT"},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(FileName(c.received, c.number), c.expected) << "name \"" << c.received << "\"";
    }
}

TEST(ReportFileName, ALongestNameWithTheLongestNumberFitsItsBuffer) {
    std::string name = FileName(std::string(32, 'N'), 65535);
    EXPECT_EQ(name.size(), 43u);
    EXPECT_LT(name.size(), REPORT_NAME_BUFFER_SIZE);
}

// What the report files told, one line per event.
class RecordedEvents : public ReportFileEvents {
  public:
    RecordedEvents() { InstallReportFileEvents(this); }
    ~RecordedEvents() override { InstallReportFileEvents(nullptr); }
    RecordedEvents(const RecordedEvents&) = delete;
    RecordedEvents& operator=(const RecordedEvents&) = delete;

    void ReportSaved(const char* fileName, unsigned long bytes) override {
        lines.push_back("saved " + std::string(fileName) + " " + std::to_string(bytes));
    }
    void ReportLeftIncomplete(const char* fileName, const char* keptAs, unsigned long bytes) override {
        lines.push_back("incomplete " + std::string(fileName) + " as " + (keptAs ? keptAs : "nothing") + " " +
                        std::to_string(bytes));
    }
    void EarlierFileKeptAside(const char* fileName, const char* keptAs) override {
        lines.push_back("aside " + std::string(fileName) + " as " + keptAs);
    }
    std::vector<std::string> lines;
};

// The name an earlier file is kept aside under when it was last written at `when`, local time.
std::string AsideName(const std::string& base, std::time_t when, const std::string& further = "") {
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H%M%S", &local);
    return base + "." + stamp + further + ".TXT";
}

void SetModificationTime(const std::filesystem::path& path, std::time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

constexpr std::time_t kMonday = 1796929512;  // 2026-12-11, afternoon

class ReportFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InstallDirectories(&directories);
        std::snprintf(reportFolder, sizeof reportFolder, "%s", temp.Path().c_str());
        ASSERT_EQ(PrepareReportFolder(), 1);
    }
    void TearDown() override {
        ReleaseReportFolder();
        InstallDirectories(&directories);
    }

    // The rest of the test runs over other directories, in a run of their own.
    template <typename Replacement>
    Replacement& UseDirectories() {
        ReleaseReportFolder();
        auto* replacement = new Replacement();
        replacement_.reset(replacement);
        InstallDirectories(replacement);
        EXPECT_EQ(PrepareReportFolder(), 1);
        return *replacement;
    }

    static std::string Write(const char* name, std::initializer_list<std::string> chunks, int closed = 1) {
        ReportFile* file = OpenReportFile(name);
        EXPECT_NE(file, nullptr);
        if (file == nullptr) {
            return {};
        }
        for (const std::string& chunk : chunks) {
            unsigned char buffer[CHUNK_MAX] = {};
            std::memcpy(buffer, chunk.data(), std::min<std::size_t>(chunk.size(), CHUNK_MAX));
            EXPECT_EQ(WriteReportChunk(file, buffer), 1);
        }
        EXPECT_EQ(CloseReportFile(file), closed);
        return TempFolder::Read(name);
    }
    Files FilesHere() const { return TempFolder::Files(temp.Path()); }

    TempFolder temp;
    PosixDirectories directories;
    RecordedEvents events;
    std::unique_ptr<Directories> replacement_;
};

TEST_F(ReportFileTest, ChunksAreWrittenByteForByte) {
    EXPECT_EQ(Write("A-R001.TXT", {"line\r\nlone lf\n", "", "\f after the form feed"}),
              "line\r\nlone lf\n\f after the form feed");
    EXPECT_EQ(Write("B-R002.TXT", {std::string(CHUNK_MAX, 'z')}), std::string(CHUNK_MAX, 'z'))
        << "a chunk without a zero is written whole";
    EXPECT_EQ(Write("C-R003.TXT", {std::string("ab\0cd", 5)}), "ab") << "nothing after a chunk's zero";
    EXPECT_EQ(FilesHere().size(), 3u) << "no temporary file is left behind";
    EXPECT_EQ(events.lines, (std::vector<std::string>{"saved A-R001.TXT 35", "saved B-R002.TXT 2048",
                                                      "saved C-R003.TXT 2"}));
}

// The instrument numbers its reports from 1 again after an erase: Tuesday's report meets Monday's file.
TEST_F(ReportFileTest, AnEarlierFileWithOtherBytesIsKeptAsideUnderItsTime) {
    TempFolder::Write("K-R001.TXT", "monday\f");
    SetModificationTime("K-R001.TXT", kMonday);
    TempFolder::Write(AsideName("K-R001", kMonday), "taken already");
    EXPECT_EQ(Write("K-R001.TXT", {"tuesday\f"}), "tuesday\f");
    EXPECT_EQ(FilesHere(), (Files{{"K-R001.TXT", "tuesday\f"},
                                  {AsideName("K-R001", kMonday), "taken already"},
                                  {AsideName("K-R001", kMonday, "-2"), "monday\f"}}));
    EXPECT_EQ(events.lines,
              (std::vector<std::string>{"aside K-R001.TXT as " + AsideName("K-R001", kMonday, "-2"),
                                        "saved K-R001.TXT 8"}));
}

TEST_F(ReportFileTest, TheSameBytesAgainLeaveOneFile) {
    TempFolder::Write("K-R001.TXT", "monday\f");
    EXPECT_EQ(Write("K-R001.TXT", {"monday\f"}), "monday\f");
    EXPECT_EQ(FilesHere(), (Files{{"K-R001.TXT", "monday\f"}}));
    EXPECT_EQ(events.lines, (std::vector<std::string>{"saved K-R001.TXT 7"}));
}

// Directories that count the syncs of files and can refuse the sync of one of them, by its order.
class CountedSyncDirectories : public PosixDirectories {
  public:
    bool SyncFile(std::FILE* file) override {
        ++fileSyncs;
        return fileSyncs != failingSync && PosixDirectories::SyncFile(file);
    }
    int fileSyncs = 0;
    int failingSync = 0;
};

// A copy just made with cp, or left by a run whose sync failed, may be only in memory: the bytes under the
// report's name count as saved only once this run has synced that file too, and a sync that fails there is
// the file error, as for a new file.
TEST_F(ReportFileTest, TheSameBytesCountOnlyOnceThisRunHasSyncedThem) {
    CountedSyncDirectories& counted = UseDirectories<CountedSyncDirectories>();
    TempFolder::Write("K-R001.TXT", "monday\f");
    EXPECT_EQ(Write("K-R001.TXT", {"monday\f"}), "monday\f");
    EXPECT_EQ(counted.fileSyncs, 2) << "the new copy, then the earlier file";

    counted.fileSyncs = 0;
    counted.failingSync = 2;
    EXPECT_EQ(Write("K-R001.TXT", {"monday\f"}, 0), "monday\f");
    EXPECT_EQ(FilesHere(), (Files{{"K-R001.TXT", "monday\f"}}));
    EXPECT_EQ(events.lines, (std::vector<std::string>{"saved K-R001.TXT 7"})) << "the second is not saved";
    EXPECT_EQ(std::string(ReportFileFailure()).rfind("K-R001.TXT: ", 0), 0u) << ReportFileFailure();
}

// A link at a report's name is moved aside itself; the file it points to is neither written nor moved.
TEST_F(ReportFileTest, ALinkAtTheReportsNameIsKeptAsideAndWhatItPointsToIsUntouched) {
    TempFolder outside;
    TempFolder::Write(outside.Path() / "precious", "not a report");
    std::filesystem::create_symlink(outside.Path() / "precious", "K-R001.TXT");
    SetModificationTime("K-R001.TXT", kMonday);
    EXPECT_EQ(Write("K-R001.TXT", {"report\f"}), "report\f");
    EXPECT_FALSE(std::filesystem::is_symlink("K-R001.TXT"));
    EXPECT_TRUE(std::filesystem::is_symlink(AsideName("K-R001", kMonday)));
    EXPECT_EQ(TempFolder::Files(outside.Path()), (Files{{"precious", "not a report"}}));
}

// Found before the report's text is asked for, so the run stops in place of the first chunk request.
TEST_F(ReportFileTest, ANameTakenByAFolderOrAPipeCannotBeOpened) {
    std::filesystem::create_directory("D-R001.TXT");
    ASSERT_EQ(mkfifo("P-R001.TXT", 0600), 0);
    EXPECT_EQ(OpenReportFile("D-R001.TXT"), nullptr);
    EXPECT_EQ(OpenReportFile("P-R001.TXT"), nullptr);
    EXPECT_EQ(FilesHere().size(), 2u) << "no temporary file either";
}

// What arrived of a cut report is kept under a name that says so and that no complete report can take; of a
// report none of whose text arrived nothing is kept. An earlier file of the report's name is never touched.
TEST_F(ReportFileTest, ACutShortReportIsKeptUnderANameThatSaysSo) {
    struct Case {
        const char* what;
        Files before;
        std::string arrived;
        Files after;
        const char* told;
    };
    const Case cases[] = {
        {"nothing arrived", {}, "", {}, "incomplete R-R001.TXT as nothing 0"},
        {"part of it",
         {},
         "part",
         {{"R-R001.INCOMPLETE.TXT", "part"}},
         "incomplete R-R001.TXT as R-R001.INCOMPLETE.TXT 4"},
        {"an earlier file of its name",
         {{"R-R001.TXT", "earlier"}},
         "part",
         {{"R-R001.TXT", "earlier"}, {"R-R001.INCOMPLETE.TXT", "part"}},
         "incomplete R-R001.TXT as R-R001.INCOMPLETE.TXT 4"},
        {"an earlier fragment",
         {{"R-R001.INCOMPLETE.TXT", "old part"}, {"R-R001.INCOMPLETE-2.TXT", "older part"}},
         "part",
         {{"R-R001.INCOMPLETE.TXT", "old part"},
          {"R-R001.INCOMPLETE-2.TXT", "older part"},
          {"R-R001.INCOMPLETE-3.TXT", "part"}},
         "incomplete R-R001.TXT as R-R001.INCOMPLETE-3.TXT 4"},
    };
    for (const Case& c : cases) {
        for (const auto& [name, bytes] : FilesHere()) {
            std::filesystem::remove(name);
        }
        for (const auto& [name, bytes] : c.before) {
            TempFolder::Write(name, bytes);
        }
        events.lines.clear();
        ReportFile* file = OpenReportFile("R-R001.TXT");
        ASSERT_NE(file, nullptr) << c.what;
        unsigned char chunk[CHUNK_MAX] = {};
        std::memcpy(chunk, c.arrived.data(), c.arrived.size());
        WriteReportChunk(file, chunk);
        CloseCutReportFile(file);
        EXPECT_EQ(FilesHere(), c.after) << c.what;
        EXPECT_EQ(events.lines, (std::vector<std::string>{c.told})) << c.what;
    }
}

// A later download that gets the whole report: it takes its own name, and the fragment stays beside it.
TEST_F(ReportFileTest, ACompleteReportTakesItsNameBesideAFragment) {
    TempFolder::Write("R-R001.INCOMPLETE.TXT", "rep");
    EXPECT_EQ(Write("R-R001.TXT", {"report\f"}), "report\f");
    EXPECT_EQ(FilesHere(), (Files{{"R-R001.INCOMPLETE.TXT", "rep"}, {"R-R001.TXT", "report\f"}}));
    EXPECT_EQ(events.lines, (std::vector<std::string>{"saved R-R001.TXT 7"}));
}

// Directories whose temporary names are known in advance, so that something can be planted at each.
class PredictableDirectories : public PosixDirectories {
  protected:
    void TemporaryNameCandidate(unsigned attempt, char* name, unsigned size) override {
        std::snprintf(name, size, "fetchwell.00000%u.part", attempt);
    }
};

TEST_F(ReportFileTest, ATemporaryFileIsAlwaysANewFileNeverALinkOrAPipe) {
    PredictableDirectories predictable;
    InstallDirectories(&predictable);
    ASSERT_EQ(predictable.LockCurrentFolder(), FolderLock::IN_USE) << "the fixture's run holds the folder";
    TempFolder outside;
    TempFolder::Write(outside.Path() / "precious", "not a report");
    std::filesystem::create_symlink(outside.Path() / "precious", "fetchwell.000000.part");
    std::filesystem::create_symlink(outside.Path() / "nothing-yet", "fetchwell.000001.part");
    ASSERT_EQ(mkfifo("fetchwell.000002.part", 0600), 0);
    TempFolder::Write("fetchwell.000003.part", "another's");

    ReportFile* file = OpenReportFile("R-R001.TXT");
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file->tempName, "fetchwell.000004.part");
    unsigned char chunk[CHUNK_MAX] = {'r', '\f'};
    WriteReportChunk(file, chunk);
    CloseCutReportFile(file);
    InstallDirectories(&directories);
    EXPECT_EQ(TempFolder::Files(outside.Path()), (Files{{"precious", "not a report"}}));
    EXPECT_EQ(TempFolder::Read("fetchwell.000003.part"), "another's");
    EXPECT_EQ(TempFolder::Read("R-R001.INCOMPLETE.TXT"), "r\f");
}

TEST_F(ReportFileTest, TheNextRunRemovesTheTemporaryFilesOfAKilledOne) {
    TempFolder::Write("fetchwell.k1ll3d.part", "half a report");
    TempFolder::Write("fetchwell.other.part", "not of our shape");
    TempFolder::Write("notes.part", "the user's");
    std::filesystem::create_symlink("notes.part", "fetchwell.l1nk00.part");
    ReleaseReportFolder();
    ASSERT_EQ(PrepareReportFolder(), 1);
    Files files = FilesHere();
    EXPECT_EQ(files.count("fetchwell.k1ll3d.part"), 0u);
    EXPECT_EQ(files.count("fetchwell.other.part"), 1u);
    EXPECT_EQ(files.count("notes.part"), 1u);
    EXPECT_TRUE(std::filesystem::is_symlink("fetchwell.l1nk00.part")) << "only regular files are removed";
}

// The lock is on the folder itself: a second run is refused, told apart from other folder failures, and the
// folder holds nothing of the lock.
TEST_F(ReportFileTest, OneRunAtATimeInAFolder) {
    PosixDirectories second;
    InstallDirectories(&second);
    EXPECT_EQ(PrepareReportFolder(), 0);
    EXPECT_TRUE(ReportFolderInUse());
    EXPECT_TRUE(FilesHere().empty());

    InstallDirectories(&directories);
    directories.UnlockFolder();
    InstallDirectories(&second);
    EXPECT_EQ(PrepareReportFolder(), 1);
    EXPECT_FALSE(ReportFolderInUse());
    ReleaseReportFolder();
    InstallDirectories(&directories);
}

// Directories whose modification stamp cannot be had (a time beyond what the clock functions convert).
class UndatedDirectories : public PosixDirectories {
  public:
    bool ModificationStamp(const char*, char*, unsigned) override { return false; }
};

// Keeping aside never blocks the folder: a time that cannot be had gives a name without one, and however many
// names are taken, a further number is free.
TEST_F(ReportFileTest, AKeptAsideNameIsAlwaysFound) {
    TempFolder::Write("K-R001.TXT", "monday\f");
    SetModificationTime("K-R001.TXT", kMonday);
    TempFolder::Write(AsideName("K-R001", kMonday), "taken");
    for (int further = 2; further <= 150; ++further) {
        TempFolder::Write(AsideName("K-R001", kMonday, "-" + std::to_string(further)), "taken");
    }
    EXPECT_EQ(Write("K-R001.TXT", {"tuesday\f"}), "tuesday\f");
    EXPECT_EQ(TempFolder::Read(AsideName("K-R001", kMonday, "-151")), "monday\f");

    UseDirectories<UndatedDirectories>();
    EXPECT_EQ(Write("K-R001.TXT", {"wednesday\f"}), "wednesday\f");
    EXPECT_EQ(TempFolder::Read("K-R001.undated.TXT"), "tuesday\f");
}

// Directories on which nothing can be renamed, as on a folder the user may no longer write.
class NoRenameDirectories : public PosixDirectories {
  public:
    bool RenameFile(const char*, const char*) override {
        errno = EACCES;
        return false;
    }
};

// When the earlier file cannot be kept aside, the report is not saved, the earlier file stays as it was, what
// arrived is not under the report's name, and the failure names the file with the system's reason.
TEST_F(ReportFileTest, AnEarlierFileThatCannotBeKeptAsideIsNamedWithTheReason) {
    UseDirectories<NoRenameDirectories>();
    TempFolder::Write("K-R001.TXT", "monday\f");
    EXPECT_EQ(Write("K-R001.TXT", {"tuesday\f"}, 0), "monday\f");
    EXPECT_EQ(FilesHere(), (Files{{"K-R001.TXT", "monday\f"}}));
    EXPECT_EQ(std::string(ReportFileFailure()),
              "K-R001.TXT: the earlier file of this name could not be kept aside: Permission denied");
}

// A file system without some of what the folder's safety rests on: no locks (NFS without its lock service),
// no rename flag (NFS, CIFS, FUSE), no hard links (FAT, some SMB and FUSE mounts). Each call the system would
// refuse fails as it does there.
class LimitedDirectories : public PosixDirectories {
  public:
    LimitedDirectories(bool locks, bool renameFlag, bool links)
        : locks_(locks), renameFlag_(renameFlag), links_(links) {}

  protected:
    int LockDescriptor(int descriptor) override {
        return locks_ ? PosixDirectories::LockDescriptor(descriptor) : Refuse(ENOLCK);
    }
    int RenameNoReplace(const char* from, const char* to) override {
        return renameFlag_ ? PosixDirectories::RenameNoReplace(from, to) : Refuse(EINVAL);
    }
    int MakeLink(const char* from, const char* to) override {
        return links_ ? PosixDirectories::MakeLink(from, to) : Refuse(EPERM);
    }

  private:
    static int Refuse(int error) {
        errno = error;
        return -1;
    }
    bool locks_;
    bool renameFlag_;
    bool links_;
};

struct Capabilities {
    bool locks;
    bool renameFlag;
    bool links;
};

void PrintTo(const Capabilities& c, std::ostream* out) {
    *out << (c.locks ? "locks" : "no locks") << ", " << (c.renameFlag ? "rename flag" : "no rename flag")
         << ", " << (c.links ? "links" : "no links");
}

class LimitedFileSystemTest : public ::testing::TestWithParam<Capabilities> {
  protected:
    void SetUp() override { std::snprintf(reportFolder, sizeof reportFolder, "%s", temp.Path().c_str()); }
    void TearDown() override { ReleaseReportFolder(); }

    TempFolder temp;
    LimitedDirectories first{GetParam().locks, GetParam().renameFlag, GetParam().links};
    LimitedDirectories second{GetParam().locks, GetParam().renameFlag, GetParam().links};
};

// No rename ever replaces a name, whatever the file system lacks; a free name is taken.
TEST_P(LimitedFileSystemTest, ARenameNeverReplaces) {
    InstallDirectories(&first);
    ASSERT_EQ(PrepareReportFolder(), 1);
    TempFolder::Write("from", "new");
    TempFolder::Write("taken", "earlier");
    EXPECT_FALSE(first.RenameFile("from", "taken"));
    EXPECT_TRUE(first.RenameFile("from", "free"));
    Files files = TempFolder::Files(temp.Path());
    files.erase(LOCK_FILE_NAME);
    EXPECT_EQ(files, (Files{{"free", "new"}, {"taken", "earlier"}}));
}

// One run at a time, also without locks: a second run is refused before it touches the folder (it would
// remove the first run's temporary file), and nothing of the lock stays after the first run.
TEST_P(LimitedFileSystemTest, OneRunAtATime) {
    InstallDirectories(&first);
    ASSERT_EQ(PrepareReportFolder(), 1);
    ReportFile* file = OpenReportFile("R-R001.TXT");
    ASSERT_NE(file, nullptr);

    InstallDirectories(&second);
    EXPECT_EQ(PrepareReportFolder(), 0);
    EXPECT_TRUE(ReportFolderInUse());
    EXPECT_EQ(ReportFolderLockFilePresent(), !GetParam().locks);
    EXPECT_TRUE(std::filesystem::exists(temp.Path() / file->tempName)) << "the first run's file stays";

    InstallDirectories(&first);
    unsigned char chunk[CHUNK_MAX] = {'r', '\f'};
    WriteReportChunk(file, chunk);
    EXPECT_EQ(CloseReportFile(file), 1);
    first.UnlockFolder();
    EXPECT_EQ(TempFolder::Files(temp.Path()), (Files{{"R-R001.TXT", "r\f"}})) << "no lock file stays";

    InstallDirectories(&second);
    EXPECT_EQ(PrepareReportFolder(), 1);
}

// The same, where the file system has no locks: the run holds its folder with the lock file.
class FileSystemWithoutLocksTest : public LimitedFileSystemTest {};

// A lock file left by a run that was stopped keeps every run out until a person removes it; the error says
// so.
TEST_P(FileSystemWithoutLocksTest, ALeftLockFileIsToldApart) {
    TempFolder::Write(temp.Path() / LOCK_FILE_NAME, "fetchwell download, process 1 on elsewhere\n");
    InstallDirectories(&first);
    EXPECT_EQ(PrepareReportFolder(), 0);
    EXPECT_TRUE(ReportFolderLockFilePresent());
    EXPECT_EQ(TempFolder::Read(temp.Path() / LOCK_FILE_NAME), "fetchwell download, process 1 on elsewhere\n");
}

INSTANTIATE_TEST_SUITE_P(FileSystems, LimitedFileSystemTest,
                         ::testing::Values(Capabilities{true, true, true}, Capabilities{false, true, true},
                                           Capabilities{true, false, true}, Capabilities{false, false, true},
                                           Capabilities{true, false, false},
                                           Capabilities{false, false, false}),
                         [](const auto& row) {
                             return std::string(row.param.locks ? "Locks" : "NoLocks") +
                                    (row.param.renameFlag ? "RenameFlag" : "NoRenameFlag") +
                                    (row.param.links ? "Links" : "NoLinks");
                         });

INSTANTIATE_TEST_SUITE_P(FileSystems, FileSystemWithoutLocksTest,
                         ::testing::Values(Capabilities{false, true, true}, Capabilities{false, false, true},
                                           Capabilities{false, false, false}),
                         [](const auto& row) {
                             return std::string(row.param.renameFlag ? "RenameFlag" : "NoRenameFlag") +
                                    (row.param.links ? "Links" : "NoLinks");
                         });

class PrepareFolderTest : public ::testing::Test {
  protected:
    void Prepare(const std::string& folder) {
        std::snprintf(reportFolder, sizeof reportFolder, "%s", folder.c_str());
    }
    static std::filesystem::path Current() { return std::filesystem::current_path(); }

    TempFolder temp;
};

TEST_F(PrepareFolderTest, CreatesEveryLevelAndMakesItCurrent) {
    PosixDirectories directories;
    InstallDirectories(&directories);
    Prepare((temp.Path() / "a/b/c").string());
    EXPECT_EQ(PrepareReportFolder(), 1);
    EXPECT_EQ(Current(), temp.Path() / "a/b/c");
    EXPECT_EQ(PrepareReportFolder(), 1) << "an existing folder is fine";
    Prepare((temp.Path() / "a/b/c/").string());
    EXPECT_EQ(PrepareReportFolder(), 1) << "a trailing slash is fine";
}

// Each way a folder cannot be used fails, and says which folder and the system's reason.
TEST_F(PrepareFolderTest, FailsWhereAFolderCannotBeAndSaysWhy) {
    PosixDirectories directories;
    InstallDirectories(&directories);
    TempFolder::Write(temp.Path() / "file", "x");
    const std::string file = (temp.Path() / "file").string();
    const std::pair<std::string, std::string> unusable[] = {
        {file, file + ": the folder cannot be made: Not a directory"},
        {file + "/sub", file + "/sub: the folder cannot be made: Not a directory"},
        {"", "no report folder is set"},
    };
    for (const auto& [folder, told] : unusable) {
        Prepare(folder);
        EXPECT_EQ(PrepareReportFolder(), 0) << "\"" << folder << "\"";
        EXPECT_EQ(std::string(ReportFileFailure()), told);
        EXPECT_FALSE(ReportFolderInUse());
    }
}

// Directories on which no new file can be made, as on a read-only medium or a folder the user may not write.
class ReadOnlyDirectories : public PosixDirectories {
  public:
    std::FILE* CreateTemporaryFile(char*, unsigned) override {
        errno = EROFS;
        return nullptr;
    }
};

// Found when the folder is made ready, before the instrument is asked for anything, and the folder is let go.
TEST_F(PrepareFolderTest, AFolderWhereNoFileCanBeMadeIsFoundFirst) {
    ReadOnlyDirectories readOnly;
    InstallDirectories(&readOnly);
    Prepare(temp.Path().string());
    EXPECT_EQ(PrepareReportFolder(), 0);
    EXPECT_EQ(std::string(ReportFileFailure()),
              temp.Path().string() + ": no file can be made in the folder: Read-only file system");
    EXPECT_FALSE(ReportFolderInUse());
    PosixDirectories directories;
    InstallDirectories(&directories);
    EXPECT_EQ(PrepareReportFolder(), 1) << "the folder was let go";
    EXPECT_EQ(TempFolder::Files(temp.Path()), Files{}) << "the probe leaves nothing";
    ReleaseReportFolder();
}

TEST_F(PrepareFolderTest, ARelativeFolderIsResolvedAgainstTheStartDirectory) {
    ASSERT_EQ(chdir(temp.Path().c_str()), 0);
    PosixDirectories directories;
    InstallDirectories(&directories);
    Prepare("reports");
    ASSERT_EQ(PrepareReportFolder(), 1);
    ASSERT_EQ(PrepareReportFolder(), 1);
    EXPECT_EQ(Current(), temp.Path() / "reports");
}

}  // namespace
