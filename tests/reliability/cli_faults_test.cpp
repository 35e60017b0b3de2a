// Real faults with the real programs: fetchwell-cli downloading from fetchwell-sim over a pseudo-terminal
// while the instrument is unplugged mid-chunk, the disk fills up or fails to sync the folder, another run
// uses the folder, links and pipes stand in the folder, or the run is killed. Waits are bounded; none waits
// out a time limit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "download/directories.h"
#include "file_size_limit.h"
#include "sim/byte_trace.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds RUN_LIMIT{20000};  // far above any case's own time, even under valgrind

const std::string kAlpha = std::string(598, 'a') + "\r\n\f";  // one chunk of 1000
const std::string kBeta = std::string(2998, 'b') + "\r\n\f";  // three chunks
const std::string kEarlierBeta = "yesterday's BETA\r\n\f";
// The instrument's bytes up to the middle of BETA's second chunk: the information block, ALPHA's start byte,
// name, zero and chunk with its zero, BETA's start byte, name and zero, its first chunk, 500 bytes.
constexpr int kMidSecondChunkOfBeta = 264 + 7 + 601 + 6 + 1001 + 500;

class CliFaultTest : public ::testing::Test {
  protected:
    CliFaultTest() : reports(temp.Path() / "instrument"), out(temp.Path() / "out") {
        fs::create_directories(reports);
        fs::create_directories(out);
        TempFolder::Write(reports / "ALPHA", kAlpha);
        TempFolder::Write(reports / "BETA", kBeta);
    }

    // The simulator serves the instrument's reports on a new pseudo-terminal, whose path it prints first.
    void StartSim(ChildProcess& sim, std::vector<std::string> options) {
        options.insert(options.begin(), {FETCHWELL_SIM, "--trace", "--reports-from", reports.string()});
        ASSERT_TRUE(sim.Start(options));
        ASSERT_TRUE(sim.WaitForLine([](const std::string& line) { return line.rfind("/dev/", 0) == 0; },
                                    std::chrono::milliseconds(3000), &port))
            << sim.Errors();
    }
    void StartCli(ChildProcess& cli, std::vector<std::string> options,
                  std::vector<std::string> environment = {}) {
        options.insert(options.begin(), {FETCHWELL_CLI, "--port", port, "--folder", out.string()});
        environment.push_back("HOME=" + temp.Path().string());
        ASSERT_TRUE(cli.Start(UnderTestWrapper(std::move(options)), environment));
    }
    // Runs one whole download from a simulator of its own.
    int Download(std::vector<std::string> simOptions, std::string* errors = nullptr) {
        ChildProcess sim;
        ChildProcess cli;
        StartSim(sim, std::move(simOptions));
        StartCli(cli, {"--no-erase"});
        int status = cli.Wait(RUN_LIMIT);
        if (errors != nullptr) {
            *errors = cli.Errors();
        }
        sim.Signal(SIGINT);
        sim.Wait(RUN_LIMIT);
        return status;
    }
    // The temporary files in the report folder.
    std::vector<std::string> TemporaryFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(out)) {
            std::string name = entry.path().filename().string();
            if (name.rfind("fetchwell.", 0) == 0) {
                names.push_back(name);
            }
        }
        return names;
    }

    TempFolder temp;
    fs::path reports;  // the instrument's reports, one file each
    fs::path out;      // the report folder
    std::string port;
};

TEST_F(CliFaultTest, UnpluggedInTheMiddleOfAChunk) {
    struct Row {
        const char* name;
        bool earlierBeta;      // BETA's file from an earlier run is in the folder
        std::string beta;      // BETA's file afterwards, when there is one
        std::string betaLine;  // the listing's line on BETA
    };
    const Row rows[] = {
        {"without an earlier file", false, "", "incomplete\t1000\tBETA-R002.INCOMPLETE.TXT\n"},
        {"an earlier file stays as it was", true, kEarlierBeta,
         "incomplete\t1000\tBETA-R002.INCOMPLETE.TXT\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(out);
        fs::create_directories(out);
        if (row.earlierBeta) {
            TempFolder::Write(out / "BETA-R002.TXT", kEarlierBeta);
        }
        ChildProcess sim;  // one for each row: an unplugged simulator is gone for good
        ChildProcess cli;
        StartSim(sim, {"--chunk", "1000", "--unplug-at", std::to_string(kMidSecondChunkOfBeta)});
        StartCli(cli, {"--erase"});

        EXPECT_EQ(cli.Wait(RUN_LIMIT), 7) << cli.Errors();
        EXPECT_EQ(cli.Errors(),
                  "Status: Receiving report #1 of 2...\nStatus: Receiving report #2 of 2...\n"
                  "fetchwell-cli: Data transfer timeout\nStatus: CANCELLED\n");
        EXPECT_EQ(cli.Output(), "folder\t" + fs::canonical(out).string() + "\nsaved\t" +
                                    std::to_string(kAlpha.size()) + "\tALPHA-R001.TXT\n" + row.betaLine +
                                    "records\tkept\n")
            << "the saved file and the one left incomplete";
        std::map<std::string, std::string> expected = {{"ALPHA-R001.TXT", kAlpha},
                                                       {"BETA-R002.INCOMPLETE.TXT", std::string(1000, 'b')}};
        if (!row.beta.empty()) {
            expected["BETA-R002.TXT"] = row.beta;
        }
        EXPECT_EQ(TempFolder::Files(out), expected)
            << "the cut report never under the name of a complete one";
        EXPECT_EQ(sim.Wait(RUN_LIMIT), 0);
        EXPECT_EQ(HostBytesInTrace(sim.Output()).find("EREC"), std::string::npos);
    }
}

bool IsHostLine(const std::string& line) {
    return line.rfind("host", 0) == 0;
}

// Two instruments, or a cron job beside the desktop program, downloading into one folder at once: the second
// run is refused before it says a word to its instrument, and the first completes.
TEST_F(CliFaultTest, ASecondDownloadIntoAFolderInUseIsRefused) {
    ChildProcess firstSim;
    ChildProcess first;
    StartSim(firstSim, {"--chunk", "1000", "--pace", "3000"});  // about 1.5 s in all
    StartCli(first, {"--no-erase"});
    // The folder is held before the first byte goes to the instrument.
    ASSERT_TRUE(firstSim.WaitForLine(IsHostLine, RUN_LIMIT)) << first.Errors();

    ChildProcess secondSim;
    ChildProcess second;
    StartSim(secondSim, {"--chunk", "1000"});
    StartCli(second, {"--no-erase"});
    EXPECT_EQ(second.Wait(RUN_LIMIT), 3) << second.Errors();
    EXPECT_NE(second.Errors().find("Report Folder not accessible\n"), std::string::npos) << second.Errors();
    EXPECT_NE(second.Errors().find("fetchwell-cli: another download is using the folder "), std::string::npos)
        << second.Errors();
    secondSim.Signal(SIGINT);
    secondSim.Wait(RUN_LIMIT);
    EXPECT_EQ(HostBytesInTrace(secondSim.Output()), "") << "the second instrument is never contacted";

    EXPECT_EQ(first.Wait(RUN_LIMIT), 0) << first.Errors();
    EXPECT_EQ(TempFolder::Files(out),
              (std::map<std::string, std::string>{{"ALPHA-R001.TXT", kAlpha}, {"BETA-R002.TXT", kBeta}}));
    EXPECT_EQ(Download({"--chunk", "1000"}), 0) << "the folder is free again";
}

// The shim that makes the report folder a share without locks or rename flags, for the program under test.
std::vector<std::string> OnAShareWithoutLocks(bool links) {
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    return {std::string("LD_PRELOAD=") + FETCHWELL_SHARE_WITHOUT_LOCKS,
            std::string("FETCHWELL_SHARE_NO_LINKS=") + (links ? "0" : "1"),
            "ASAN_OPTIONS=" + std::string(asanOptions != nullptr ? asanOptions : "") +
                ":verify_asan_link_order=0"};
}

// Two PCs on one share without locks or rename flags (each rename or link a round trip of 400 ms),
// downloading reports of one name and other bytes at the same moment, each with --erase: every run that
// erased its instrument has its report in the folder, and a run that is refused never contacted its
// instrument. With links and without, several rounds, each over what the rounds before left.
TEST_F(CliFaultTest, TwoRunsAtOnceOnAShareWithoutLocksNeverLoseAReport) {
    const fs::path otherReports = temp.Path() / "other instrument";
    fs::create_directories(otherReports);
    TempFolder::Write(otherReports / "ALPHA", "the other instrument's ALPHA\r\n\f");
    const std::string texts[2] = {kAlpha, "the other instrument's ALPHA\r\n\f"};
    for (bool links : {true, false}) {
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE(std::string(links ? "with" : "without") + " links, round " + std::to_string(round));
            ChildProcess sims[2];
            ChildProcess runs[2];
            std::string ports[2];
            for (int run = 0; run < 2; ++run) {
                StartSim(sims[run], {"--reports-from", (run == 0 ? reports : otherReports).string()});
                ports[run] = port;
            }
            for (int run = 0; run < 2; ++run) {
                port = ports[run];
                StartCli(runs[run], {"--erase"}, OnAShareWithoutLocks(links));
            }
            int statuses[2];
            for (int run = 0; run < 2; ++run) {
                statuses[run] = runs[run].Wait(RUN_LIMIT);
                sims[run].Signal(SIGINT);
                sims[run].Wait(RUN_LIMIT);
            }
            const std::map<std::string, std::string> files = TempFolder::Files(out);
            for (int run = 0; run < 2; ++run) {
                const std::string host = HostBytesInTrace(sims[run].Output());
                if (statuses[run] == 3) {
                    EXPECT_EQ(host, "") << "a refused run never contacts its instrument";
                    EXPECT_NE(runs[run].Errors().find(LOCK_FILE_NAME), std::string::npos)
                        << runs[run].Errors();
                    continue;
                }
                EXPECT_EQ(statuses[run], 0) << runs[run].Errors();
                EXPECT_NE(host.find("EREC"), std::string::npos) << "erased";
                bool kept = false;
                for (const auto& [name, bytes] : files) {
                    kept = kept || bytes == texts[run];
                }
                EXPECT_TRUE(kept) << "the report of an erased instrument is in the folder";
            }
            // Which run comes first, and whether they overlap at all on a busy machine, is the scheduler's:
            // what holds either way is that nothing is lost.
            EXPECT_TRUE(TemporaryFiles().empty());
            EXPECT_FALSE(fs::exists(out / LOCK_FILE_NAME)) << "the lock file goes with its run";
        }
    }
}

// On such a share, a run that starts while another holds the folder is refused by the other's lock file
// before it contacts its instrument, and the first completes.
TEST_F(CliFaultTest, OnAShareWithoutLocksASecondRunIsRefusedByTheLockFile) {
    ChildProcess firstSim;
    ChildProcess first;
    StartSim(firstSim, {"--chunk", "1000", "--pace", "3000"});  // about 1.5 s in all
    StartCli(first, {"--no-erase"}, OnAShareWithoutLocks(true));
    ASSERT_TRUE(firstSim.WaitForLine(IsHostLine, RUN_LIMIT)) << first.Errors();
    ASSERT_TRUE(fs::exists(out / LOCK_FILE_NAME)) << "the folder is held before the first byte is sent";

    ChildProcess secondSim;
    ChildProcess second;
    StartSim(secondSim, {"--chunk", "1000"});
    StartCli(second, {"--no-erase"}, OnAShareWithoutLocks(true));
    EXPECT_EQ(second.Wait(RUN_LIMIT), 3) << second.Errors();
    EXPECT_NE(second.Errors().find(LOCK_FILE_NAME), std::string::npos) << second.Errors();
    secondSim.Signal(SIGINT);
    secondSim.Wait(RUN_LIMIT);
    EXPECT_EQ(HostBytesInTrace(secondSim.Output()), "") << "the second instrument is never contacted";

    EXPECT_EQ(first.Wait(RUN_LIMIT), 0) << first.Errors();
    firstSim.Signal(SIGINT);
    firstSim.Wait(RUN_LIMIT);
    EXPECT_EQ(TempFolder::Files(out),
              (std::map<std::string, std::string>{{"ALPHA-R001.TXT", kAlpha}, {"BETA-R002.TXT", kBeta}}))
        << "and the lock file goes with its run";
}

// A lock file left by a run that was stopped before it could remove it: every run is refused with the file's
// path and how to clear it, and runs again once it is gone.
TEST_F(CliFaultTest, ALockFileLeftOnAShareIsNamedWithHowToClearIt) {
    TempFolder::Write(out / LOCK_FILE_NAME, "fetchwell download, process 4242 on elsewhere\n");
    ChildProcess sim;
    ChildProcess cli;
    StartSim(sim, {});
    StartCli(cli, {"--erase"}, OnAShareWithoutLocks(true));
    EXPECT_EQ(cli.Wait(RUN_LIMIT), 3);
    EXPECT_NE(
        cli.Errors().find("fetchwell-cli: the folder's lock file " + out.string() + "/" + LOCK_FILE_NAME +
                          " is there: another download is using the folder, or one was stopped before it "
                          "could remove the file; if none is running, delete it\n"),
        std::string::npos)
        << cli.Errors();
    fs::remove(out / LOCK_FILE_NAME);
    ChildProcess again;
    StartCli(again, {"--erase"}, OnAShareWithoutLocks(true));
    EXPECT_EQ(again.Wait(RUN_LIMIT), 0) << again.Errors();
    sim.Signal(SIGINT);
    sim.Wait(RUN_LIMIT);
    EXPECT_EQ(TempFolder::Files(out),
              (std::map<std::string, std::string>{{"ALPHA-R001.TXT", kAlpha}, {"BETA-R002.TXT", kBeta}}));
}

// A folder whose sync fails (EIO): the report is not counted as saved, the instrument is stopped and nothing
// is erased.
TEST_F(CliFaultTest, AFolderSyncThatFailsIsASaveFailure) {
    ChildProcess sim;
    ChildProcess cli;
    StartSim(sim, {"--chunk", "1000"});
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    // The shim comes before the sanitizer's runtime in the list of libraries, which it would otherwise
    // refuse.
    StartCli(cli, {"--erase"},
             {std::string("LD_PRELOAD=") + FETCHWELL_FAIL_FOLDER_SYNC,
              "ASAN_OPTIONS=" + std::string(asanOptions != nullptr ? asanOptions : "") +
                  ":verify_asan_link_order=0"});
    EXPECT_EQ(cli.Wait(RUN_LIMIT), 8) << cli.Errors();
    EXPECT_NE(cli.Errors().find("Cannot copy report to file\n"), std::string::npos) << cli.Errors();
    EXPECT_EQ(cli.Errors().find("DONE"), std::string::npos) << cli.Errors();
    sim.Signal(SIGINT);
    sim.Wait(RUN_LIMIT);
    std::string host = HostBytesInTrace(sim.Output());
    EXPECT_EQ(host.substr(host.size() - 1), "X") << "the abort byte in place of the acknowledgement";
    EXPECT_EQ(host.find("EREC"), std::string::npos) << "nothing is erased";
    EXPECT_TRUE(TemporaryFiles().empty());
}

// A link at a report's name and at the name a run once used for its temporary file, and a named pipe at the
// next report's name: nothing outside the folder changes, nothing hangs, the link is kept aside.
TEST_F(CliFaultTest, LinksAndPipesPlantedInTheFolder) {
    TempFolder elsewhere;
    TempFolder::Write(elsewhere.Path() / "precious", "not a report");
    fs::create_symlink(elsewhere.Path() / "precious", out / "ALPHA-R001.TXT");
    fs::create_symlink(elsewhere.Path() / "precious", out / "ALPHA-R001.TXT.part");
    fs::create_symlink(elsewhere.Path() / "new", out / "fetchwell.000000.part");
    ASSERT_EQ(mkfifo((out / "BETA-R002.TXT").c_str(), 0600), 0);

    std::string errors;
    EXPECT_EQ(Download({"--chunk", "1000"}, &errors), 8) << errors;
    EXPECT_NE(errors.find("Cannot copy report to file\n"), std::string::npos) << errors;
    EXPECT_EQ(TempFolder::Files(elsewhere.Path()),
              (std::map<std::string, std::string>{{"precious", "not a report"}}));
    EXPECT_EQ(TempFolder::Read(out / "ALPHA-R001.TXT"), kAlpha);
    EXPECT_FALSE(fs::is_symlink(out / "ALPHA-R001.TXT"));
    int keptLinks = 0;
    for (const auto& entry : fs::directory_iterator(out)) {
        std::string name = entry.path().filename().string();
        keptLinks += name.rfind("ALPHA-R001.2", 0) == 0 && fs::is_symlink(entry.symlink_status());
    }
    EXPECT_EQ(keptLinks, 1) << "the link at the report's name is kept aside";
    EXPECT_TRUE(fs::is_fifo(out / "BETA-R002.TXT"));
}

// A run killed in the middle of a report leaves its temporary file; the next run in the folder removes it.
TEST_F(CliFaultTest, TheNextRunRemovesWhatAKilledRunLeft) {
    ChildProcess sim;
    ChildProcess cli;
    StartSim(sim, {"--chunk", "1000", "--pause-before", "1500", "--pause-ms", "10000"});
    StartCli(cli, {"--no-erase"});
    // The information request, the download command, ALPHA's chunk request and acknowledgement, BETA's first
    // chunk request: BETA's file is open.
    for (int line = 0; line < 5; ++line) {
        ASSERT_TRUE(sim.WaitForLine(IsHostLine, RUN_LIMIT)) << cli.Errors();
    }
    cli.Signal(SIGKILL);
    cli.Wait(RUN_LIMIT);
    sim.Signal(SIGINT);
    sim.Wait(RUN_LIMIT);
    EXPECT_EQ(TemporaryFiles().size(), 1u);

    EXPECT_EQ(Download({"--chunk", "1000"}), 0);
    EXPECT_TRUE(TemporaryFiles().empty());
    EXPECT_EQ(TempFolder::Files(out),
              (std::map<std::string, std::string>{{"ALPHA-R001.TXT", kAlpha}, {"BETA-R002.TXT", kBeta}}));
}

// After an erase the instrument numbers its reports from 1 again: Tuesday's ALPHA meets Monday's file, which
// is kept aside; the same reports downloaded again add nothing.
TEST_F(CliFaultTest, ALaterDownloadKeepsEveryEarlierReport) {
    TempFolder::Write(out / "ALPHA-R001.TXT", "monday's ALPHA\r\n\f");
    TempFolder::Write(out / "BETA-R002.TXT", kBeta);
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(Download({"--chunk", "1000"}), 0);
        std::map<std::string, std::string> files = TempFolder::Files(out);
        ASSERT_EQ(files.size(), 3u) << "run " << run;
        EXPECT_EQ(files["ALPHA-R001.TXT"], kAlpha);
        EXPECT_EQ(files["BETA-R002.TXT"], kBeta);
        EXPECT_EQ(files.upper_bound("ALPHA-R001.")->second, "monday's ALPHA\r\n\f");
    }
}

TEST_F(CliFaultTest, TheDiskFillsUpInTheSecondReport) {
    TempFolder::Write(out / "BETA-R002.TXT", kEarlierBeta);
    ChildProcess sim;
    ChildProcess cli;
    StartSim(sim, {"--chunk", "1000"});
    {
        // The program inherits the limit, not an ignored signal: it must keep itself alive past the limit.
        FileSizeLimit limit(2048, false);
        StartCli(cli, {"--erase"});
    }
    EXPECT_EQ(cli.Wait(RUN_LIMIT), 8) << cli.Errors();
    EXPECT_EQ(
        cli.Errors(),
        "Status: Receiving report #1 of 2...\nStatus: Receiving report #2 of 2...\n"
        "fetchwell-cli: Cannot copy report to file\nfetchwell-cli: -Check access permissions\n"
        "fetchwell-cli: -Check disk write protection\n"
        "fetchwell-cli: BETA-R002.TXT: writing it to the disk failed: File too large\nStatus: CANCELLED\n")
        << "the last error line names the file and the reason";
    std::map<std::string, std::string> files = TempFolder::Files(out);
    const std::string incomplete = files["BETA-R002.INCOMPLETE.TXT"];
    EXPECT_EQ(incomplete, kBeta.substr(0, incomplete.size())) << "what reached the disk of it";
    EXPECT_NE(cli.Output().find("\nincomplete\t" + std::to_string(incomplete.size()) +
                                "\tBETA-R002.INCOMPLETE.TXT\n"),
              std::string::npos)
        << "the listing counts the bytes on the disk, not those the stream took: " << cli.Output();
    EXPECT_EQ(files, (std::map<std::string, std::string>{{"ALPHA-R001.TXT", kAlpha},
                                                         {"BETA-R002.INCOMPLETE.TXT", incomplete},
                                                         {"BETA-R002.TXT", kEarlierBeta}}));
    sim.Signal(SIGINT);
    sim.Wait(RUN_LIMIT);
    std::string host = HostBytesInTrace(sim.Output());
    EXPECT_EQ(host.substr(host.size() - 1), "X") << "the abort byte is the last the instrument hears";
    EXPECT_EQ(host.find("EREC"), std::string::npos) << "nothing is erased";
}

}  // namespace
