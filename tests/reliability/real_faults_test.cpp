// Real faults on real file systems, each played through the scenario player, which also checks every general
// promise of the run: a disk that fills up, a file system out of inodes, the report folder deleted while the
// download runs, and an instrument that announces far more reports than it sends; and folders the user may
// enter but not read.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "download/report_files.h"
#include "download_scenario.h"
#include "platform/posix/posix_directories.h"
#include "scenario_check.h"
#include "shared_state.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string kAlpha = std::string(998, 'a') + "\r\n\f";  // two chunks of 512
const std::string kBeta = std::string(99998, 'b') + "\r\n\f";
const std::string kGamma = "gamma\r\n\f";

// Three reports over files of an earlier run; the user would answer Yes twice to the erase.
DownloadScenario ThreeReports() {
    DownloadScenario s;
    s.reports = {{"ALPHA", kAlpha}, {"BETA", kBeta}, {"GAMMA", kGamma}};
    s.chunkSize = 512;
    s.earlierFiles = true;
    s.eraseFirstYes = s.eraseSecondYes = true;
    return s;
}

ScenarioOutcome Play(const DownloadScenario& scenario, const fs::path& where) {
    ScenarioOutcome outcome = PlayScenario(scenario, where);
    EXPECT_TRUE(outcome.broken.empty()) << ::testing::PrintToString(outcome.broken) << "\n" << outcome.events;
    return outcome;
}

// A small tmpfs in a mount namespace of this process's own, so it vanishes with the process whatever happens.
// Mounting needs privileges that a machine may not give: then Mounted() is false and the test skips.
class SmallTmpfs {
  public:
    SmallTmpfs(const fs::path& at, const std::string& options) : at_(at) {
        // Source and type mean nothing to a change of propagation; they are named so no checker reads a null.
        static const bool ownNamespace =
            unshare(CLONE_NEWNS) == 0 && mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) == 0;
        fs::create_directories(at_);
        mounted_ =
            ownNamespace && mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (!mounted_) {
            why_ = std::strerror(errno);
        }
    }
    ~SmallTmpfs() {
        if (mounted_) {
            umount2(at_.c_str(), MNT_DETACH);
        }
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }

  private:
    fs::path at_;
    bool mounted_ = false;
    std::string why_;
};

class RealFaultTest : public ::testing::Test {
  protected:
    TempFolder temp;
};

// However the disk fails in the second report: the failure is told, the instrument is stopped in place of the
// next request, the erase is never offered, the first report is saved with its earlier file kept aside, and
// the other earlier files stay as they were.
void ExpectSecondReportFailedOnTheDisk(const ScenarioOutcome& outcome) {
    EXPECT_EQ(outcome.ending, "Cannot copy report to file");
    EXPECT_TRUE(outcome.abortSent);
    EXPECT_EQ(outcome.eraseQuestions, 0u);
    EXPECT_FALSE(outcome.eraseSent);
    EXPECT_EQ(outcome.reportsSaved, 1u);
    std::map<std::string, std::string> files = outcome.files;
    EXPECT_EQ(files["ALPHA-R001.TXT"], kAlpha);
    EXPECT_EQ(files["BETA-R002.TXT"], EarlierReportText(2));
    EXPECT_EQ(files["GAMMA-R003.TXT"], EarlierReportText(3));
    const std::string fragment = files["BETA-R002.INCOMPLETE.TXT"];
    EXPECT_EQ(fragment, kBeta.substr(0, fragment.size()))
        << "what reached the disk of it, beside the earlier";
    ASSERT_EQ(files.size(), 5u) << "no other file";
    auto aside = files.upper_bound("ALPHA-R001.");
    EXPECT_EQ(aside->first.substr(0, 12), "ALPHA-R001.2");
    EXPECT_EQ(aside->second, EarlierReportText(1));
}

TEST_F(RealFaultTest, TheFileSizeLimitReachedInTheSecondReport) {
    DownloadScenario s = ThreeReports();
    s.fileSizeLimit = 8192;
    ExpectSecondReportFailedOnTheDisk(Play(s, temp.Path()));
}

TEST_F(RealFaultTest, ADiskThatFillsUpInTheSecondReport) {
    SmallTmpfs disk(temp.Path() / "disk", "size=64k");
    if (!disk.Mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here: " << disk.Why();
    }
    ExpectSecondReportFailedOnTheDisk(Play(ThreeReports(), temp.Path() / "disk"));
}

TEST_F(RealFaultTest, AFileSystemWithoutInodesForTheSecondReport) {
    // The root, the run's folder, reports/, today/ and the first report's file take every inode there is.
    SmallTmpfs disk(temp.Path() / "disk", "size=1m,nr_inodes=5");
    if (!disk.Mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here: " << disk.Why();
    }
    DownloadScenario s = ThreeReports();
    s.earlierFiles = false;
    ScenarioOutcome outcome = Play(s, temp.Path() / "disk");
    EXPECT_EQ(outcome.ending, "Cannot copy report to file");
    EXPECT_TRUE(outcome.abortSent);
    EXPECT_EQ(outcome.eraseQuestions, 0u);
    EXPECT_EQ(outcome.files, (std::map<std::string, std::string>{{"ALPHA-R001.TXT", kAlpha}}));
}

TEST_F(RealFaultTest, TheReportFolderDeletedWhileTheDownloadRuns) {
    struct Moment {
        const char* name;
        unsigned check;  // the cancel check at which the folder goes
        unsigned reportsSaved;
    };
    const Moment moments[] = {
        {"before the first report's file is created", 1, 0},
        {"between two chunks of the first report", 3, 0},
        {"between the first and the second report", 4, 1},
        {"in the middle of the big second report", 50, 1},
    };
    for (const Moment& m : moments) {
        DownloadScenario s = ThreeReports();
        s.removeFolderAtCheck = m.check;
        ScenarioOutcome outcome = Play(s, temp.Path());
        EXPECT_EQ(outcome.ending, "Cannot copy report to file") << m.name;
        EXPECT_TRUE(outcome.abortSent) << m.name;
        EXPECT_EQ(outcome.eraseQuestions, 0u) << m.name << ": nothing is erased that is not on disk";
        EXPECT_EQ(outcome.reportsSaved, m.reportsSaved) << m.name;
        EXPECT_TRUE(outcome.files.empty()) << m.name;
    }
}

TEST_F(RealFaultTest, AnInstrumentThatAnnouncesTheMostReportsAndStopsAfterAFew) {
    DownloadScenario s = ThreeReports();
    s.faults.announcedCount = 65535;
    ScenarioOutcome outcome = Play(s, temp.Path());
    EXPECT_EQ(outcome.ending, "Data transfer timeout");
    EXPECT_FALSE(outcome.abortSent) << "nothing is sent after a time-out";
    EXPECT_EQ(outcome.reportsSaved, 3u);
    EXPECT_EQ(outcome.eraseQuestions, 0u);
}

// The report counter runs to the last number an instrument can announce and stops there. Every report is
// synced, so the 65535 files go to a tmpfs, where a sync costs nothing.
TEST_F(RealFaultTest, TheMostReportsAnInstrumentCanHold) {
    SmallTmpfs disk(temp.Path() / "disk", "size=512m");
    if (!disk.Mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here: " << disk.Why();
    }
    DownloadScenario s;
    s.reports.assign(65535, SimReport{"", "r\f"});
    ScenarioOutcome outcome = Play(s, temp.Path() / "disk");
    EXPECT_EQ(outcome.ending, "done");
    EXPECT_EQ(outcome.reportsSaved, 65535u);
    EXPECT_EQ(outcome.files.size(), 65535u);
    EXPECT_EQ(outcome.files.count("-R65535.TXT"), 1u);
}

// The instrument's reports downloaded again over the files of the first download: each is acknowledged only
// once the folder is synced, and the folder holds one file per report, as before.
TEST_F(RealFaultTest, TheSameReportsDownloadedAgainChangeNothing) {
    DownloadScenario s;
    s.reports = {{"ALPHA", EarlierReportText(1)}, {"BETA", EarlierReportText(2)}};
    s.earlierFiles = true;
    ScenarioOutcome outcome = Play(s, temp.Path());
    EXPECT_EQ(outcome.ending, "done");
    EXPECT_EQ(outcome.reportsSaved, 2u);
    EXPECT_EQ(outcome.files, (std::map<std::string, std::string>{{"ALPHA-R001.TXT", EarlierReportText(1)},
                                                                 {"BETA-R002.TXT", EarlierReportText(2)}}));
}

// Folders the user may enter but not read. The start directory is only ever entered again, so an
// A report folder on a medium that became read-only (a USB stick's lock switch, a file system the kernel
// turned read-only after an error), which even the super-user cannot write: refused when it is made ready,
// with the folder and the system's reason, not at the first report after the instrument was asked for its
// reports.
TEST_F(RealFaultTest, AFolderOnAReadOnlyMediumIsRefusedWhenItIsMadeReady) {
    const fs::path medium = temp.Path() / "medium";
    SmallTmpfs disk(medium, "size=1m");
    if (!disk.Mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here: " << disk.Why();
    }
    fs::create_directories(medium / "reports");
    ASSERT_EQ(mount("tmpfs", medium.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    PosixDirectories directories;
    InstallDirectories(&directories);
    std::snprintf(reportFolder, sizeof reportFolder, "%s", (medium / "reports").c_str());
    EXPECT_EQ(PrepareReportFolder(), 0);
    EXPECT_FALSE(ReportFolderInUse());
    EXPECT_EQ(std::string(ReportFileFailure()),
              (medium / "reports").string() + ": no file can be made in the folder: Read-only file system");
    ReleaseReportFolder();
}

// execute-only one works; a report folder that cannot be read can be neither locked against another run nor
// synced, and a new level in a directory that cannot be read cannot be synced into it: both are refused
// before the instrument is contacted.
TEST_F(RealFaultTest, FoldersTheUserCannotRead) {
    const fs::path start = temp.Path() / "start";
    const fs::path unreadable = temp.Path() / "unreadable";
    fs::create_directories(start / "reports");
    fs::create_directories(unreadable);
    for (const fs::path& path : {temp.Path(), start, start / "reports", unreadable}) {
        ASSERT_EQ(chown(path.c_str(), AsOrdinaryUser::kNobody, AsOrdinaryUser::kNobody), 0);
    }
    fs::permissions(start, fs::perms::owner_write | fs::perms::owner_exec);
    fs::permissions(unreadable, fs::perms::owner_write | fs::perms::owner_exec);
    struct Case {
        const char* folder;
        int prepared;
        const char* why;
    };
    const std::string unreadableText = unreadable.string();
    const Case cases[] = {
        {"reports", 1, "an existing folder below an execute-only start directory"},
        {"reports", 1, "the same folder again, not one below it"},
        {unreadableText.c_str(), 0, "a report folder that cannot be read"},
        {"new", 0, "a new level in a directory that cannot be read"},
    };
    std::vector<int> prepared;
    bool inUse = false;
    {
        AsOrdinaryUser user;
        if (!user.Ordinary()) {
            GTEST_SKIP() << "no ordinary user to run as";
        }
        ASSERT_EQ(chdir(start.c_str()), 0);
        PosixDirectories directories;
        InstallDirectories(&directories);
        for (const Case& c : cases) {
            std::snprintf(reportFolder, sizeof reportFolder, "%s", c.folder);
            prepared.push_back(PrepareReportFolder());
            inUse = inUse || ReportFolderInUse();
        }
        ReleaseReportFolder();
        InstallDirectories(nullptr);
    }
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        EXPECT_EQ(prepared[i], cases[i].prepared) << cases[i].why;
    }
    EXPECT_FALSE(inUse) << "no such folder is told as one in use";
}

}  // namespace
