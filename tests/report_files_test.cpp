// Report file names from the instrument's names, byte-exact chunks, and the report folder made ready.
#include "download/report_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <ctime>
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
    void TearDown() override { ReleaseReportFolder(); }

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

TEST_F(ReportFileTest, AFileThatExistsIsNeverReplacedByACutShortReport) {
    TempFolder::Write("R-R001.TXT", "earlier");
    ReportFile* file = OpenReportFile("R-R001.TXT");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(TempFolder::Read("R-R001.TXT"), "earlier") << "untouched while the report arrives";
    CloseCutReportFile(file);
    EXPECT_EQ(FilesHere(), (Files{{"R-R001.TXT", "earlier"}}));
    EXPECT_EQ(events.lines, (std::vector<std::string>{"incomplete R-R001.TXT as nothing 0"}));
}

TEST_F(ReportFileTest, ACutShortReportWithoutAnEarlierFileStaysUnderItsName) {
    ReportFile* file = OpenReportFile("R-R001.TXT");
    ASSERT_NE(file, nullptr);
    unsigned char chunk[CHUNK_MAX] = {'p', 'a', 'r', 't'};
    WriteReportChunk(file, chunk);
    CloseCutReportFile(file);
    EXPECT_EQ(FilesHere(), (Files{{"R-R001.TXT", "part"}}));
    EXPECT_EQ(events.lines, (std::vector<std::string>{"incomplete R-R001.TXT as R-R001.TXT 4"}));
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
    EXPECT_EQ(TempFolder::Read("R-R001.TXT"), "r\f");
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

TEST_F(PrepareFolderTest, FailsWhereAFolderCannotBe) {
    PosixDirectories directories;
    InstallDirectories(&directories);
    TempFolder::Write(temp.Path() / "file", "x");
    const std::string unusable[] = {(temp.Path() / "file").string(), (temp.Path() / "file/sub").string(), ""};
    for (const std::string& folder : unusable) {
        Prepare(folder);
        EXPECT_EQ(PrepareReportFolder(), 0) << "\"" << folder << "\"";
    }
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
