// fetchwell-cli against fetchwell-sim over a pseudo-terminal: the programs as a user runs them, in real time.
// Every wait is bounded, and only the time-out case waits out a time limit (the one that cannot be
// shortened).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "sim/byte_trace.h"
#include "sim/instrument.h"
#include "temp_folder.h"
#include "ui/strings.h"

namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

constexpr milliseconds RUN_LIMIT{5000};  // far above any case's own time; only a hung program meets it

class CliAgainstSim : public ::testing::Test {
  protected:
    void SetUp() override {
        base = fs::path(testing::TempDir()) / ("fw-cli-sim-" + std::to_string(getpid()) + "-" +
                                               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base);
        home = base / "home";
        reports = base / "reports";
        fs::create_directories(home);
    }
    void TearDown() override {
        if (simStarted) {
            sim.Signal(SIGINT);
            sim.Wait(RUN_LIMIT);
        }
        fs::remove_all(base);
    }

    void StartSim(std::vector<std::string> options) {
        options.insert(options.begin(), {FETCHWELL_SIM, "--trace"});
        ASSERT_TRUE(sim.Start(options));
        simStarted = true;
        ASSERT_TRUE(sim.WaitForLine([](const std::string& line) { return line.rfind("/dev/", 0) == 0; },
                                    milliseconds(3000), &port))
            << sim.Errors();
    }
    void StartCli(ChildProcess& program, std::vector<std::string> options) {
        options.insert(options.begin(), FETCHWELL_CLI);
        ASSERT_TRUE(
            program.Start(UnderTestWrapper(std::move(options)),
                          {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string()}));
    }
    int RunCli(std::vector<std::string> options) {
        StartCli(cli, std::move(options));
        return cli.Wait(RUN_LIMIT);
    }
    // Reads the simulator's trace until the host's bytes so far satisfy `wanted`.
    bool HostSent(const std::function<bool(const std::string&)>& wanted,
                  milliseconds within = milliseconds(3000)) {
        if (wanted(hostBytes)) {
            return true;
        }
        return sim.WaitForLine(
            [&](const std::string& line) {
                hostBytes += HostBytesInTrace(line);
                hostCloses += line == "closed" ? 1 : 0;
                return wanted(hostBytes);
            },
            within);
    }
    // Reads the simulator's trace until a host has closed the port.
    bool HostClosed(milliseconds within) {
        return HostSent([this](const std::string&) { return hostCloses > 0; }, within);
    }
    // One report R1 of `text`, in chunks of 100; the first chunk's first byte (number 268) comes 300 ms late:
    // time to signal fetchwell-cli while that chunk is awaited. Returns once the host has asked for it.
    void StartWithTheFirstChunkLate(const std::string& text, std::vector<std::string> cliOptions) {
        TempFolder::Write(reports / "R1", text);
        StartSim({"--reports-from", reports.string(), "--chunk", "100", "--pause-before", "268", "--pause-ms",
                  "300"});
        cliOptions.insert(cliOptions.begin(), {"--port", port, "--folder", (base / "out").string()});
        StartCli(cli, cliOptions);
        ASSERT_TRUE(HostSent([this](const std::string&) { return AfterDownloadCommand() == "C"; }));
    }
    // What the host sent after the download command.
    std::string AfterDownloadCommand() const {
        std::size_t at = hostBytes.find("RPDL\r");
        return at == std::string::npos ? "" : hostBytes.substr(at + 5);
    }

    fs::path base;
    fs::path home;
    fs::path reports;
    ChildProcess sim;
    bool simStarted = false;
    std::string port;
    ChildProcess cli;
    std::string hostBytes;
    int hostCloses = 0;
};

std::string LastLine(const std::string& text) {
    std::size_t start = text.rfind('\n', text.size() >= 2 ? text.size() - 2 : 0);
    return start == std::string::npos ? text : text.substr(start + 1);
}

std::string EveryByteButTheFormFeed() {
    std::string bytes;
    for (int value = 0x01; value <= 0xFF; ++value) {
        if (value != 0x0C) {
            bytes += static_cast<char>(value);
        }
    }
    return bytes;
}

TEST_F(CliAgainstSim, FullDownloadIsByteExact) {
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"A KETTLE", "TEST REPORT\r\nEarth bond  0.08 Ohm PASS\r\n\r\nRESULT: PASS\r\n\f"},
        {"B ALL BYTES", EveryByteButTheFormFeed() + "\r\n\f"},
        {"C LONG", std::string(250, 'x') + "\x03\x03 inside\r\n" + std::string(300, '\x03') + "lone LF\n\f"},
    };
    for (const auto& [name, text] : texts) {
        TempFolder::Write(reports / name, text);
    }
    StartSim({"--reports-from", reports.string(), "--chunk", "100"});

    EXPECT_EQ(RunCli({"--port", port, "--folder", (base / "out").string()}), 0) << cli.Errors();
    EXPECT_EQ(cli.Errors(),
              "Status: Receiving report #1 of 3...\nStatus: Receiving report #2 of 3...\n"
              "Status: Receiving report #3 of 3...\nStatus: DONE\n");
    EXPECT_EQ(cli.Output(), "folder\t" + fs::canonical(base / "out").string() +
                                "\n"
                                "saved\t" +
                                std::to_string(texts[0].second.size()) +
                                "\tA KETTLE-R001.TXT\n"
                                "saved\t" +
                                std::to_string(texts[1].second.size()) +
                                "\tB ALL BYTES-R002.TXT\n"
                                "saved\t" +
                                std::to_string(texts[2].second.size()) +
                                "\tC LONG-R003.TXT\n"
                                "records\tkept\n");
    EXPECT_EQ(TempFolder::Read(base / "out" / "A KETTLE-R001.TXT"), texts[0].second);
    EXPECT_EQ(TempFolder::Read(base / "out" / "B ALL BYTES-R002.TXT"), texts[1].second);
    EXPECT_EQ(TempFolder::Read(base / "out" / "C LONG-R003.TXT"), texts[2].second);
    ASSERT_TRUE(HostSent([](const std::string& bytes) { return bytes.find("RPDL\r") != std::string::npos; }));
    EXPECT_EQ(hostBytes.find("EREC"), std::string::npos) << "no terminal on stdin: the erase is declined";
}

// An instrument that holds no reports, made either way the simulator is told its reports.
class CliNoReportsTest : public CliAgainstSim, public ::testing::WithParamInterface<bool> {};

TEST_P(CliNoReportsTest, TheDownloadEndsInNoReportsToDownload) {
    fs::create_directories(reports);
    StartSim(GetParam() ? std::vector<std::string>{"--reports-from", reports.string()}
                        : std::vector<std::string>{"--reports", "0"});
    EXPECT_EQ(RunCli({"--port", port, "--folder", (base / "out").string()}), 6) << cli.Errors();
    EXPECT_EQ(cli.Errors(), "fetchwell-cli: No reports to download\nStatus: CANCELLED\n");
    EXPECT_EQ(cli.Output(), "records\tkept\n");
    sim.Signal(SIGINT);
    EXPECT_EQ(sim.Wait(RUN_LIMIT), 0);
    simStarted = false;
    EXPECT_EQ(sim.Errors(), "fetchwell-sim: no reports on " + port + "; Ctrl-C stops.\n");
}

INSTANTIATE_TEST_SUITE_P(Ways, CliNoReportsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& fromFolder) {
                             return std::string(fromFolder.param ? "AnEmptyFolder" : "ZeroGenerated");
                         });

// The instrument ends every report with a form feed; a file made by hand often lacks it, and the simulator
// sends it with one, saying so. Without it the host would take the next report's start as this one's text.
TEST_F(CliAgainstSim, AReportFileWithoutItsFormFeedIsSentWithOne) {
    TempFolder::Write(reports / "A TYPED", "TYPED BY HAND\r\n");
    TempFolder::Write(reports / "B COMPLETE", "AS THE INSTRUMENT KEEPS IT\r\n\f");
    TempFolder::Write(reports / "C EMPTY", "");
    StartSim({"--reports-from", reports.string(), "--chunk", "8"});

    EXPECT_EQ(RunCli({"--port", port, "--folder", (base / "out").string()}), 0) << cli.Errors();
    EXPECT_EQ(cli.Output(), "folder\t" + fs::canonical(base / "out").string() +
                                "\nsaved\t16\tA TYPED-R001.TXT\nsaved\t29\tB COMPLETE-R002.TXT\n"
                                "saved\t1\tC EMPTY-R003.TXT\nrecords\tkept\n");
    EXPECT_EQ(TempFolder::Read(base / "out" / "A TYPED-R001.TXT"), "TYPED BY HAND\r\n\f");
    EXPECT_EQ(TempFolder::Read(base / "out" / "B COMPLETE-R002.TXT"), "AS THE INSTRUMENT KEEPS IT\r\n\f");
    EXPECT_EQ(TempFolder::Read(base / "out" / "C EMPTY-R003.TXT"), "\f");
    sim.Signal(SIGINT);
    EXPECT_EQ(sim.Wait(RUN_LIMIT), 0);
    simStarted = false;
    EXPECT_EQ(
        sim.Errors(),
        "fetchwell-sim: A TYPED does not end in a form feed; it is sent with one added, as the instrument "
        "ends every report with one.\n"
        "fetchwell-sim: C EMPTY does not end in a form feed; it is sent with one added, as the instrument "
        "ends every report with one.\n"
        "fetchwell-sim: 3 reports on " +
            port + "; Ctrl-C stops.\n");
}

// What the simulator cannot serve as asked, it refuses at once, before it offers a terminal.
// Starts fetchwell-sim with `options` and expects it to refuse them at once with `firstLine`, offering no
// terminal.
void ExpectRefused(ChildProcess& program, const std::vector<std::string>& options,
                   const std::string& firstLine) {
    EXPECT_EQ(program.Wait(RUN_LIMIT), 2);
    EXPECT_EQ(program.Output(), "") << "no terminal offered";
    EXPECT_EQ(program.Errors().substr(0, program.Errors().find('\n')), firstLine) << options.front();
}

TEST_F(CliAgainstSim, TheSimulatorRefusesReportsItCannotServe) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string firstLine;
    };
    const fs::path pages = base / "pages";
    TempFolder::Write(pages / "R1", "PAGE 1\r\n\fPAGE 2\r\n\f");
    const std::vector<Case> cases = {
        {"a form feed before the end",
         {"--reports-from", pages.string()},
         "fetchwell-sim: cannot serve " + (pages / "R1").string() +
             ": it has a form feed, the end of a report, at byte 8 of 18; the instrument has one only as a "
             "report's last byte"},
        {"no such folder",
         {"--reports-from", (base / "none").string()},
         "fetchwell-sim: cannot read the report folder " + (base / "none").string() +
             ": No such file or directory"},
        {"two ways at once",
         {"--reports", "2", "--reports-from", pages.string()},
         "fetchwell-sim: --reports and --reports-from both choose the reports: give one of them"},
        {"a size for no generated reports",
         {"--report-bytes", "100"},
         "fetchwell-sim: --report-bytes sizes the generated reports: give --reports N with it"},
    };
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.name);
        ChildProcess program;
        std::vector<std::string> command = refused.options;
        command.insert(command.begin(), FETCHWELL_SIM);
        ASSERT_TRUE(program.Start(command));
        ExpectRefused(program, command, refused.firstLine);
    }
}

// Run as an ordinary user, since the super-user reads any file.
TEST_F(CliAgainstSim, TheSimulatorRefusesAReportFileItCannotRead) {
    const fs::path locked = base / "locked";
    TempFolder::Write(locked / "R1", "LOCKED\r\n\f");
    fs::permissions(locked / "R1", fs::perms::none);
    const std::vector<std::string> command = {FETCHWELL_SIM, "--reports-from", locked.string()};
    ChildProcess program;
    {
        AsOrdinaryUser user;
        // The build may lie where only its owner may go (a root's home in a fresh machine).
        if (faccessat(AT_FDCWD, FETCHWELL_SIM, X_OK, AT_EACCESS) != 0 ||
            faccessat(AT_FDCWD, locked.c_str(), X_OK, AT_EACCESS) != 0) {
            GTEST_SKIP() << "the simulator or the folder cannot be reached as an ordinary user here";
        }
        ASSERT_TRUE(program.Start(command));
    }
    ExpectRefused(program, command,
                  "fetchwell-sim: cannot read " + (locked / "R1").string() + ": Permission denied");
}

TEST_F(CliAgainstSim, TimeOutInTheMiddleOfAChunk) {
    TempFolder::Write(reports / "R1", std::string(299, 'r') + "\f");
    // 264 information bytes, the start byte, "R1" and its zero, then 50 bytes of the first chunk.
    StartSim({"--reports-from", reports.string(), "--chunk", "100", "--silent-from", "318"});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunCli({"--port", port, "--folder", (base / "out").string()}), 7);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, milliseconds(500)) << "the chunk's byte limit";
    EXPECT_EQ(
        cli.Errors(),
        "Status: Receiving report #1 of 1...\nfetchwell-cli: Data transfer timeout\nStatus: CANCELLED\n");
    EXPECT_EQ(cli.Output(), "records\tkept\n") << "no file: none of the report's text arrived";
    EXPECT_TRUE(fs::is_empty(base / "out")) << "nothing is kept of a report none of whose text arrived";
}

TEST_F(CliAgainstSim, CtrlCWhileAChunkIsAwaitedSendsTheAbortByteNext) {
    const std::string text = std::string(299, 'r') + "\f";
    StartWithTheFirstChunkLate(text, {});
    cli.Signal(SIGINT);

    EXPECT_EQ(cli.Wait(RUN_LIMIT), 130);
    EXPECT_EQ(cli.Errors(), "Status: Receiving report #1 of 1...\nStatus: CANCELLED\n") << "no error box";
    ASSERT_TRUE(HostSent([this](const std::string&) { return AfterDownloadCommand().size() >= 2; }));
    EXPECT_EQ(AfterDownloadCommand(), "CX")
        << "the awaited chunk is read, then the abort byte goes in place of "
           "the next request";
    EXPECT_EQ(TempFolder::Read(base / "out" / "R1-R001.INCOMPLETE.TXT"), text.substr(0, 100));
    EXPECT_EQ(cli.Output(), "folder\t" + fs::canonical(base / "out").string() +
                                "\nincomplete\t100\tR1-R001.INCOMPLETE.TXT\nrecords\tkept\n");
}

// The report folder's entries, each with its bytes: no temporary file may be among them.
std::map<std::string, std::string> FolderFiles(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        files[entry.path().filename().string()] = TempFolder::Read(entry.path());
    }
    return files;
}

// SIGTERM (timeout, systemd, shutdown) and SIGHUP (logout, a closed terminal) cancel as Ctrl-C does
// (CtrlCWhileAChunkIsAwaitedSendsTheAbortByteNext), --erase or not.
class CliSignalTest : public CliAgainstSim, public ::testing::WithParamInterface<int> {};

TEST_P(CliSignalTest, ASignalWhileAChunkIsAwaitedCancelsAsCtrlCDoes) {
    const std::string text = std::string(299, 'r') + "\f";
    StartWithTheFirstChunkLate(text, {"--erase"});
    // Twice at once, as `timeout` sends it (to the program, then to its process group): one cancel.
    cli.Signal(GetParam());
    cli.Signal(GetParam());

    EXPECT_EQ(cli.Wait(RUN_LIMIT), 130);
    EXPECT_EQ(cli.Errors(), "Status: Receiving report #1 of 1...\nStatus: CANCELLED\n");
    ASSERT_TRUE(HostSent([this](const std::string&) { return AfterDownloadCommand().size() >= 2; }));
    EXPECT_EQ(AfterDownloadCommand(), "CX");
    EXPECT_EQ(FolderFiles(base / "out"),
              (std::map<std::string, std::string>{{"R1-R001.INCOMPLETE.TXT", text.substr(0, 100)}}));
}

INSTANTIATE_TEST_SUITE_P(Signals, CliSignalTest, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& signal) {
                             return std::string(sigabbrev_np(signal.param));
                         });

// A chunk that dribbles in has no cancel check until it is whole; a second signal ends the wait at once.
TEST_F(CliAgainstSim, ASecondSignalDuringAWaitWithNoCheckEndsTheRunAtOnce) {
    TempFolder::Write(reports / "R1", std::string(1999, 'r') + "\f");
    // At 1000 bytes a second the information block is in time and the one chunk of 2000 bytes takes 2 s.
    StartSim({"--reports-from", reports.string(), "--chunk", "2000", "--pace", "1000"});
    StartCli(cli, {"--port", port, "--folder", (base / "out").string(), "--erase"});
    ASSERT_TRUE(HostSent([this](const std::string&) { return AfterDownloadCommand() == "C"; }));
    cli.Signal(SIGINT);
    std::this_thread::sleep_for(milliseconds(100));
    cli.Signal(SIGTERM);

    EXPECT_TRUE(HostSent([this](const std::string&) { return AfterDownloadCommand().size() >= 2; },
                         milliseconds(1000)))
        << "the abort byte at once, not after the chunk's 2 s";
    EXPECT_EQ(cli.Wait(RUN_LIMIT), 130);
    EXPECT_EQ(cli.Errors(),
              "Status: Receiving report #1 of 1...\nfetchwell-cli: download stopped at once by "
              "SIGTERM\nStatus: CANCELLED\n");
    EXPECT_EQ(AfterDownloadCommand(), "CX") << "the abort byte, once, and nothing after it";
    EXPECT_EQ(FolderFiles(base / "out"), (std::map<std::string, std::string>{}))
        << "none of the report arrived, so nothing is kept; and no temporary file";
}

// A cancel that comes during a report's last chunk has no check left to hear it: it answers the erase
// question No, also with --erase.
TEST_F(CliAgainstSim, CtrlCDuringTheLastChunkKeepsTheRecordsEvenWithErase) {
    const std::string text = std::string(99, 'r') + "\f";
    StartWithTheFirstChunkLate(text, {"--erase"});
    cli.Signal(SIGINT);

    EXPECT_EQ(cli.Wait(RUN_LIMIT), 130);
    EXPECT_EQ(cli.Errors(),
              "Status: Receiving report #1 of 1...\nStatus: DONE\n"
              "fetchwell-cli: records not erased: the download was cancelled\n");
    ASSERT_TRUE(HostSent([this](const std::string&) { return AfterDownloadCommand().size() >= 2; }));
    EXPECT_EQ(AfterDownloadCommand(), "CC") << "the request and the acknowledgement; no erase command";
    EXPECT_EQ(FolderFiles(base / "out"), (std::map<std::string, std::string>{{"R1-R001.TXT", text}}));
}

// The run makes the report folder current before it opens the port: a relative port still means the path
// from where the program was started.
TEST_F(CliAgainstSim, ARelativePortIsTakenFromTheStartDirectory) {
    StartSim({});
    const std::string relative = fs::relative(port, fs::current_path()).string();
    ASSERT_NE(relative.front(), '/');
    EXPECT_EQ(RunCli({"--port", relative, "--folder", (base / "out").string()}), 0) << cli.Errors();
    EXPECT_TRUE(fs::exists(base / "out" / "KETTLE 2200W-R001.TXT"));
}

// The saved folder is read in fetchwell-cli's own process: a settings file it cannot use gives the default
// folder, is left as it is, and neither hangs nor kills the program.
TEST_F(CliAgainstSim, ASettingsFileThatCannotBeUsedGivesTheDefaultFolder) {
    const fs::path settings = home / ".config" / "Quillfen" / "Fetchwell.conf";
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"a named pipe", [&] { ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0); }},
        {"a file of 4 GiB",
         [&] {
             TempFolder::Write(settings, "[General]\nfilepath=/nonexistent/elsewhere\n");
             fs::resize_file(settings, std::uintmax_t{4} << 30);  // sparse: no disk space taken
         }},
        {"a folder of 1024 bytes",
         [&] { TempFolder::Write(settings, "[General]\nfilepath=/" + std::string(1023, 'y') + "\n"); }},
    };
    for (const auto& [name, lay] : cases) {
        fs::remove_all(home);
        fs::create_directories(settings.parent_path());
        lay();
        const auto before = fs::status(settings);
        const auto sizeBefore = fs::is_regular_file(before) ? fs::file_size(settings) : 0;
        ChildProcess run;
        StartCli(run, {"--simulate", "--quiet"});
        EXPECT_EQ(run.Wait(RUN_LIMIT), 0) << name << ": " << run.Errors();
        EXPECT_TRUE(fs::exists(home / "ZT914reports" / "KETTLE 2200W-R001.TXT")) << name;
        EXPECT_EQ(fs::status(settings).type(), before.type()) << name;
        if (fs::is_regular_file(before)) {
            EXPECT_EQ(fs::file_size(settings), sizeBefore) << name;
        }
    }
}

TEST_F(CliAgainstSim, EraseAcknowledged) {
    StartSim({});
    EXPECT_EQ(RunCli({"--port", port, "--folder", (base / "out").string(), "--erase"}), 0) << cli.Errors();
    EXPECT_EQ(cli.Errors().find("Status: DONE\n") + 13, cli.Errors().size()) << cli.Errors();
    ASSERT_TRUE(HostSent([](const std::string& bytes) { return bytes.find("EREC\r") != std::string::npos; }));
    EXPECT_EQ(fs::file_size(base / "out" / "KETTLE 2200W-R001.TXT"), SampleReports()[0].text.size());
    EXPECT_EQ(LastLine(cli.Output()), "records\terased\n");
    // The trace says in words what the instrument was told it may forget: each report once, in order, then
    // the erase.
    ASSERT_TRUE(sim.WaitForLine([](const std::string& line) { return line == "erase acknowledged"; },
                                milliseconds(3000)))
        << sim.Output();
    std::string told;
    for (std::size_t report = 1; report <= SampleReports().size(); ++report) {
        told += "acknowledged report " + std::to_string(report) + "\n";
    }
    told += "erase acknowledged\n";
    std::string said;
    std::istringstream trace(sim.Output());
    for (std::string line; std::getline(trace, line);) {
        if (line.rfind("acknowledged ", 0) == 0 || line.rfind("erase ", 0) == 0) {
            said += line + "\n";
        }
    }
    EXPECT_EQ(said, told);

    ChildProcess again;
    StartCli(again, {"--port", port, "--folder", (base / "out").string(), "--no-erase"});
    EXPECT_EQ(again.Wait(RUN_LIMIT), 6) << "the records are gone";
    EXPECT_EQ(again.Errors(), "fetchwell-cli: No reports to download\nStatus: CANCELLED\n");
    EXPECT_EQ(again.Output(), "records\tkept\n") << "no file, no folder line";
}

TEST_F(CliAgainstSim, RunsOneAfterAnotherEachFindAFreshInstrument) {
    StartSim({});
    for (int run = 1; run <= 4; ++run) {
        ChildProcess next;
        StartCli(next, {"--port", port, "--folder", (base / "out").string(), "--quiet"});
        EXPECT_EQ(next.Wait(RUN_LIMIT), 0) << "run " << run << ": " << next.Errors();
    }
}

TEST_F(CliAgainstSim, NextHostsFirstBytesBeforeTheLastHostsCloseIsSeen) {
    StartSim({});
    // Host A (the test) takes the information block and closes while the simulator is stopped; host B starts
    // and sends its request before the simulator runs again and learns of A's close.
    int hostA = open(port.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(hostA, 0);
    termios raw{};
    tcgetattr(hostA, &raw);
    cfmakeraw(&raw);
    tcsetattr(hostA, TCSANOW, &raw);
    ASSERT_EQ(write(hostA, "GESI\r", 5), 5);
    char block[264];
    std::size_t received = 0;
    pollfd ready{hostA, POLLIN, 0};
    while (received < sizeof block && poll(&ready, 1, 1000) == 1) {
        received += static_cast<std::size_t>(
            std::max<ssize_t>(0, read(hostA, block + received, sizeof block - received)));
    }
    ASSERT_EQ(received, sizeof block);
    sim.Signal(SIGSTOP);
    close(hostA);
    StartCli(cli, {"--port", port, "--folder", (base / "out").string()});
    std::this_thread::sleep_for(milliseconds(150));  // B's request goes out meanwhile; its limit is 500 ms
    sim.Signal(SIGCONT);
    EXPECT_EQ(cli.Wait(RUN_LIMIT), 0) << cli.Errors();
}

TEST_F(CliAgainstSim, SimulatorExitingMidReportIsAFailureAtOnce) {
    // Report 1 is "ASSET 00001": it hangs up 500 bytes into its first chunk.
    StartSim({"--reports", "1", "--report-bytes", "3000", "--chunk", "1000", "--unplug-at", "777"});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunCli({"--port", port, "--folder", (base / "out").string()}), 7);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, milliseconds(450)) << "a hang-up is a driver failure, not a wait for the time limit";
    EXPECT_EQ(
        cli.Errors(),
        "Status: Receiving report #1 of 1...\nfetchwell-cli: Data transfer timeout\nStatus: CANCELLED\n");
    EXPECT_EQ(sim.Wait(RUN_LIMIT), 0);
    EXPECT_NE(sim.Output().find("unplugged\n"), std::string::npos);
}

TEST_F(CliAgainstSim, PortThatDoesNotExist) {
    EXPECT_EQ(RunCli({"--port", "/nonexistent/ttyFW9", "--folder", (base / "out").string()}), 4);
    EXPECT_EQ(
        cli.Errors(),
        "fetchwell-cli: ZT914 not connected to PC USB\n"
        "fetchwell-cli: Cannot open /nonexistent/ttyFW9: there is no such port (fetchwell-cli --list-ports "
        "lists them).\n"
        "Status: CANCELLED\n");
}

TEST_F(CliAgainstSim, SimulateIntoTheSavedFolder) {
    fs::path saved = base / "saved reports";
    TempFolder::Write(home / ".config" / "Quillfen" / "Fetchwell.conf",
                      "[General]\nfilepath=" + saved.string() + "\n");
    EXPECT_EQ(RunCli({"--simulate", "-q"}), 0) << cli.Errors();
    EXPECT_EQ(cli.Errors(), "");
    std::vector<SimReport> samples = SampleReports();
    EXPECT_EQ(cli.Output(), "folder\t" + fs::canonical(saved).string() + "\n" + "saved\t" +
                                std::to_string(samples[0].text.size()) + "\tKETTLE 2200W-R001.TXT\nsaved\t" +
                                std::to_string(samples[1].text.size()) + "\tDRILL 18V_CHG-R002.TXT\nsaved\t" +
                                std::to_string(samples[2].text.size()) +
                                "\tEXT LEAD 10M-R003.TXT\nrecords\tkept\n")
        << "quiet silences the status lines, not the listing";
    EXPECT_EQ(TempFolder::Read(saved / "KETTLE 2200W-R001.TXT"), samples[0].text);
    EXPECT_EQ(TempFolder::Read(saved / "DRILL 18V_CHG-R002.TXT"), samples[1].text);
    EXPECT_EQ(TempFolder::Read(saved / "EXT LEAD 10M-R003.TXT"), samples[2].text);
}

TEST_F(CliAgainstSim, SimulateOnAFirstRunUsesTheHomeFolderAndSavesIt) {
    EXPECT_EQ(RunCli({"--simulate"}), 0) << cli.Errors();
    EXPECT_TRUE(fs::exists(home / "ZT914reports" / "KETTLE 2200W-R001.TXT"));
    EXPECT_NE(TempFolder::Read(home / ".config" / "Quillfen" / "Fetchwell.conf")
                  .find("filepath=" + (home / "ZT914reports").string()),
              std::string::npos);
}

TEST_F(CliAgainstSim, CommandLineMistakesAndHelp) {
    EXPECT_EQ(RunCli({"--simulate", "--port", "/dev/ttyS0"}), 2);
    EXPECT_NE(cli.Errors().find("--port and --simulate exclude each other"), std::string::npos);
    ChildProcess help;
    StartCli(help, {"--help"});
    EXPECT_EQ(help.Wait(RUN_LIMIT), 0);
    EXPECT_NE(help.Output().find("Exit status:"), std::string::npos);
    ChildProcess version;
    StartCli(version, {"--version"});
    EXPECT_EQ(version.Wait(RUN_LIMIT), 0);
    EXPECT_EQ(version.Output(), "fetchwell-cli " FETCHWELL_VERSION "\n");

    const std::vector<std::pair<std::vector<std::string>, const ChildProcess*>> same = {
        {{"-h"}, &help}, {{"--bogus", "-h"}, &help}, {{"-V"}, &version}, {{"-qV"}, &version}};
    for (const auto& [words, like] : same) {
        ChildProcess shortForm;
        StartCli(shortForm, words);
        EXPECT_EQ(shortForm.Wait(RUN_LIMIT), 0) << words[0];
        EXPECT_EQ(shortForm.Output(), like->Output()) << words[0];
    }
    ChildProcess afterTheOptions;
    StartCli(afterTheOptions, {"--simulate", "--", "--help"});
    EXPECT_EQ(afterTheOptions.Wait(RUN_LIMIT), 2);
    EXPECT_EQ(afterTheOptions.Output(), "");
    EXPECT_NE(afterTheOptions.Errors().find("fetchwell-cli: unexpected argument '--help'"), std::string::npos)
        << afterTheOptions.Errors();
}

// Reads a pseudo-terminal's main side until what it has given satisfies `wanted`, or the time is up.
bool ReadUntil(int terminal, const std::function<bool(const std::string&)>& wanted, std::string* seen) {
    auto deadline = std::chrono::steady_clock::now() + milliseconds(3000);
    while (!wanted(*seen)) {
        auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{terminal, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1) {
            return false;
        }
        char buffer[256];
        ssize_t count = read(terminal, buffer, sizeof buffer);
        if (count <= 0) {
            return false;
        }
        seen->append(buffer, static_cast<std::size_t>(count));
    }
    return true;
}

bool ReadUntil(int terminal, const std::string& wanted, std::string* seen) {
    return ReadUntil(
        terminal, [&](const std::string& text) { return text.find(wanted) != std::string::npos; }, seen);
}

TEST_F(CliAgainstSim, QuestionsOnTheControllingTerminalWhenStandardErrorIsRedirected) {
    StartSim({});
    int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const std::string terminalPath = ptsname(terminal);
    // The program's own session, this pseudo-terminal its controlling terminal and standard input; standard
    // output and error go to pipes, as into files.
    ASSERT_TRUE(
        cli.Start(UnderTestWrapper({FETCHWELL_CLI, "--port", port, "--folder", (base / "out").string()}),
                  {"HOME=" + home.string()}, terminalPath));
    std::string seen;
    EXPECT_TRUE(ReadUntil(terminal, std::string(StringTableText(IDS_ERASE_ASK)) + " [y/N] ", &seen)) << seen;
    ASSERT_EQ(write(terminal, "y\n", 2), 2);
    EXPECT_TRUE(ReadUntil(terminal, "Are you sure? [y/N] ", &seen)) << seen;
    ASSERT_EQ(write(terminal, "y\n", 2), 2);

    EXPECT_EQ(cli.Wait(RUN_LIMIT), 0) << cli.Errors();
    close(terminal);
    EXPECT_EQ(cli.Errors(),
              "Status: Receiving report #1 of 3...\nStatus: Receiving report #2 of 3...\n"
              "Status: Receiving report #3 of 3...\nStatus: DONE\n")
        << "no question in the redirected standard error";
    EXPECT_EQ(LastLine(cli.Output()), "records\terased\n");
    EXPECT_TRUE(HostSent([](const std::string& bytes) { return bytes.find("EREC\r") != std::string::npos; }))
        << "the answers typed on the terminal erased the records";
}

// The words of a shell command that arranges the standard streams, then runs fetchwell-cli with `options`.
std::vector<std::string> CliAfterShell(const std::string& arrange, std::vector<std::string> options) {
    options.insert(options.begin(), FETCHWELL_CLI);
    std::vector<std::string> command = {"/bin/bash", "-c", arrange + "; exec \"$@\"", "bash"};
    for (std::string& word : UnderTestWrapper(std::move(options))) {
        command.push_back(std::move(word));
    }
    return command;
}

TEST_F(CliAgainstSim, ClosedStandardStreamsSendNothingToTheInstrument) {
    if (std::getenv("FETCHWELL_TEST_WRAPPER") != nullptr) {
        GTEST_SKIP()
            << "a wrapper such as memcheck opens its own files first, on the closed streams' numbers";
    }
    StartSim({});
    ASSERT_TRUE(
        cli.Start(CliAfterShell("exec >&- 2>&-", {"--port", port, "--folder", (base / "out").string()}),
                  {"HOME=" + home.string()}));
    EXPECT_EQ(cli.Wait(RUN_LIMIT), 0);
    ASSERT_TRUE(HostSent([](const std::string& bytes) { return bytes.find("RPDL\r") != std::string::npos; }));
    ASSERT_TRUE(HostSent([this](const std::string&) { return AfterDownloadCommand().size() >= 6; }));
    EXPECT_EQ(hostBytes, "GESI\rRPDL\r" + std::string(AfterDownloadCommand().size(), 'C'))
        << "the port hears the protocol's bytes only, no status line or listing";
    std::vector<SimReport> samples = SampleReports();
    EXPECT_EQ(TempFolder::Read(base / "out" / "KETTLE 2200W-R001.TXT"), samples[0].text);
    EXPECT_EQ(TempFolder::Read(base / "out" / "EXT LEAD 10M-R003.TXT"), samples[2].text);
}

// A pseudo-terminal of a given width for fetchwell-cli's standard error and questions, which hands on the
// program's bytes as they were written (no newline made CR LF) and echoes nothing typed.
class PseudoTerminal {
  public:
    explicit PseudoTerminal(int columns) {
        main_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (main_ < 0 || grantpt(main_) != 0 || unlockpt(main_) != 0) {
            return;
        }
        path_ = ptsname(main_);
        termios settings{};
        tcgetattr(main_, &settings);  // on Linux the main side's settings are the terminal's
        settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(main_, TCSANOW, &settings);
        Resize(columns);
    }
    ~PseudoTerminal() {
        if (main_ >= 0) {
            close(main_);
        }
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool Ready() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }
    int Fd() const { return main_; }
    void Resize(int columns) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(columns);
        ioctl(main_, TIOCSWINSZ, &size);
    }
    // What the program has written and this side has not read yet, without waiting.
    std::string Pending() {
        std::string text;
        pollfd ready{main_, POLLIN, 0};
        char buffer[4096];
        ssize_t count = 0;
        while (poll(&ready, 1, 0) == 1 && (count = read(main_, buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(count));
        }
        return text;
    }

  private:
    int main_ = -1;
    std::string path_;
};

// The lines a terminal was given to draw ("\r<line>\033[K"), in order.
std::vector<std::string> DrawnLines(const std::string& terminal) {
    std::vector<std::string> lines;
    for (std::size_t at = terminal.find('\r'); at != std::string::npos; at = terminal.find('\r', at + 1)) {
        std::size_t end = terminal.find("\033[K", at);
        if (end == std::string::npos) {
            break;
        }
        lines.push_back(terminal.substr(at + 1, end - at - 1));
    }
    return lines;
}

// On a terminal the receiving line is drawn again in place while a report's one chunk comes in, with the
// figures that fit the terminal's width as it is at each drawing, and is ended before the erase question.
TEST_F(CliAgainstSim, OnATerminalTheReceivingLineMovesInPlaceAndFitsTheWidth) {
    // Two reports of a 1500-byte chunk each at 2000 bytes a second: three quarters of a second a report.
    StartSim({"--reports", "2", "--report-bytes", "1500", "--chunk", "1500", "--pace", "2000"});
    PseudoTerminal terminal(60);
    ASSERT_TRUE(terminal.Ready());
    ASSERT_TRUE(
        cli.Start(CliAfterShell("exec 2>/dev/tty", {"--port", port, "--folder", (base / "out").string()}),
                  {"HOME=" + home.string()}, terminal.Path()));
    // The first report drawn twice: at its start and by a refresh while its chunk comes. Then the window is
    // made narrower, half a second before the second report begins.
    std::string seen;
    auto firstReportDrawings = [](const std::string& text) {
        std::set<std::string> lines;
        for (const std::string& line : DrawnLines(text)) {
            if (line.rfind("Status: Receiving report #1 of 2...", 0) == 0) {
                lines.insert(line);
            }
        }
        return lines.size();
    };
    ASSERT_TRUE(ReadUntil(
        terminal.Fd(), [&](const std::string& text) { return firstReportDrawings(text) >= 2; }, &seen))
        << seen;
    terminal.Resize(30);
    const std::string question = std::string(StringTableText(IDS_ERASE_ASK)) + " [y/N] ";
    ASSERT_TRUE(ReadUntil(terminal.Fd(), question, &seen)) << seen;
    ASSERT_EQ(write(terminal.Fd(), "\n", 1), 1);  // Enter: No
    EXPECT_EQ(cli.Wait(RUN_LIMIT), 0) << cli.Errors();
    seen += terminal.Pending();

    EXPECT_EQ(cli.Errors(), "") << "everything on the terminal";
    EXPECT_EQ(cli.Output(),
              "folder\t" + fs::canonical(base / "out").string() +
                  "\nsaved\t1500\tASSET 00001-R001.TXT\nsaved\t1500\tASSET 00002-R002.TXT\nrecords\tkept\n");
    const std::string ended = "\rStatus: DONE\033[K\n" + question;
    EXPECT_NE(seen.find(ended), std::string::npos) << "the line ended before the question: " << seen;
    EXPECT_EQ(seen.substr(seen.size() - question.size()), question) << "nothing after it";
    std::vector<std::string> lines = DrawnLines(seen.substr(0, seen.find(ended) + ended.size()));
    std::vector<std::string> firstReport;
    std::string lastOfTheSecond;
    for (const std::string& line : lines) {
        EXPECT_LE(line.size(), 59u) << "never in the last column: " << line;
        if (line.rfind("Status: Receiving report #1 of 2...", 0) == 0 &&
            (firstReport.empty() || firstReport.back() != line)) {
            firstReport.push_back(line);
        }
        if (line.rfind("Status: Receiving report #2", 0) == 0) {
            lastOfTheSecond = line;
        }
    }
    ASSERT_GE(firstReport.size(), 2u) << seen;
    EXPECT_EQ(firstReport[0], "Status: Receiving report #1 of 2...  264 B") << "the information block so far";
    EXPECT_NE(firstReport[1].find(" B"), std::string::npos) << firstReport[1];
    EXPECT_EQ(lastOfTheSecond, "Status: Receiving report #2 o") << "cut to the narrower window, not wrapped";
}

// Quiet on a terminal: no status line of either kind.
TEST_F(CliAgainstSim, QuietPutsNothingOnTheTerminal) {
    PseudoTerminal terminal(80);
    ASSERT_TRUE(terminal.Ready());
    ASSERT_TRUE(cli.Start(CliAfterShell("exec 2>/dev/tty", {"--simulate", "-q", "--no-erase", "--folder",
                                                            (base / "out").string()}),
                          {"HOME=" + home.string()}, terminal.Path()));
    EXPECT_EQ(cli.Wait(RUN_LIMIT), 0) << cli.Errors();
    EXPECT_EQ(terminal.Pending(), "");
    EXPECT_EQ(LastLine(cli.Output()), "records\tkept\n");
}

TEST_F(CliAgainstSim, AReaderOfTheListingThatGoesAwayDoesNotEndTheDownload) {
    StartSim({});
    // Standard output is a pipe whose reader has ended before the program starts.
    ASSERT_TRUE(cli.Start(CliAfterShell("exec 4> >(true); wait $!; exec >&4 4>&-",
                                        {"--port", port, "--folder", (base / "out").string(), "--erase"}),
                          {"HOME=" + home.string()}));
    EXPECT_EQ(cli.Wait(RUN_LIMIT), 0) << cli.Errors();
    EXPECT_NE(cli.Errors().find("Status: DONE\n"), std::string::npos) << cli.Errors();
    EXPECT_NE(cli.Errors().find("fetchwell-cli: the list of files could not be written to standard output\n"),
              std::string::npos)
        << cli.Errors();
    std::vector<SimReport> samples = SampleReports();
    EXPECT_EQ(TempFolder::Read(base / "out" / "EXT LEAD 10M-R003.TXT"), samples[2].text);
}

// A reader that stopped reading: a FIFO the test holds open and does not read from, its pipe one page, so
// that a few kilobytes of the program's output fill it. The program is given it by its shell (`exec >FIFO`).
class StalledReader {
  public:
    explicit StalledReader(const fs::path& path) : path_(path) {
        if (mkfifo(path.c_str(), 0600) == 0) {
            fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            fcntl(fd_, F_SETPIPE_SZ, 4096);
        }
    }
    ~StalledReader() { Close(); }
    StalledReader(const StalledReader&) = delete;
    StalledReader& operator=(const StalledReader&) = delete;

    bool Ready() const { return fd_ >= 0; }
    std::string Path() const { return path_.string(); }
    // The reader catches up: reads until the program has closed its end, or the time is up.
    std::string ReadToTheEnd(milliseconds within) { return Read(within, false); }
    // Reads up to the end of the first line.
    std::string ReadALine(milliseconds within) { return Read(within, true); }
    void Close() {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

  private:
    std::string Read(milliseconds within, bool oneLine) {
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + within;
        while (!(oneLine && text.find('\n') != std::string::npos)) {
            auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1) {
                break;
            }
            char buffer[4096];
            ssize_t count = read(fd_, buffer, oneLine ? 1 : sizeof buffer);
            if (count <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(count));
        }
        return text;
    }

    fs::path path_;
    int fd_ = -1;
};

// No download into the folder holds it, so another one could start; the run frees it a moment after it closes
// the port, once the cut-short report is safe.
bool FolderFreedWithin(const fs::path& folder, milliseconds within) {
    auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0) {
            close(fd);
        }
        if (free || std::chrono::steady_clock::now() >= deadline) {
            return free;
        }
        poll(nullptr, 0, 5);
    }
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start + 1));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

bool IsListingLine(const std::string& line) {
    for (const char* tag : {"folder\t", "saved\t", "incomplete\t", "earlier\t", "records\t"}) {
        if (line.rfind(tag, 0) == 0) {
            return true;
        }
    }
    return false;
}

// The listing of a download of fetchwell-sim's `reports` generated reports of 20 bytes.
std::string GeneratedListing(const fs::path& folder, int reports) {
    std::string text = "folder\t" + fs::canonical(folder).string() + "\n";
    for (int number = 1; number <= reports; ++number) {
        char line[64];
        std::snprintf(line, sizeof line, "saved\t20\tASSET %05d-R%03d.TXT\n", number, number);
        text += line;
    }
    return text + "records\tkept\n";
}

// Status lines and error texts, each whole, the progress lines in order (some may be left out).
void ExpectWholeStatusLinesInOrder(const std::vector<std::string>& lines) {
    int last = 0;
    for (const std::string& line : lines) {
        ASSERT_EQ(line.back(), '\n') << "a line cut short: " << line;
        int number = 0;
        if (std::sscanf(line.c_str(), "Status: Receiving report #%d of", &number) == 1) {
            EXPECT_GT(number, last) << line;
            last = number;
        } else {
            EXPECT_TRUE(line == "Status: DONE\n" || line == "Status: CANCELLED\n" ||
                        line.rfind("fetchwell-cli: ", 0) == 0)
                << line;
        }
    }
}

// A reader of standard output or error that stops reading (a pager left open, `2>&1 | less`) holds nothing
// up: every report's acknowledgement, the cancel checks and the end of the run go on; only the readers are
// waited for at the end, the port and the folder already free. Real time: about a second a run.
class CliStalledReader : public CliAgainstSim {
  protected:
    static constexpr int REPORTS = 1000;  // 37 KiB of listing and 40 of status lines, for a 4 KiB pipe
    // Far above a run of these reports on a busy machine; only a hung program meets it.
    static constexpr milliseconds LIMIT{20000};

    void SetUp() override {
        CliAgainstSim::SetUp();
        out = base / "out";
    }

    // Starts fetchwell-cli with `arrange` (its words FIFO replaced by the stalled reader's path) done first.
    void StartStalled(ChildProcess& program, const StalledReader& stalled, std::string arrange,
                      std::vector<std::string> options) {
        ASSERT_TRUE(stalled.Ready());
        for (std::size_t at; (at = arrange.find("FIFO")) != std::string::npos;) {
            arrange.replace(at, 4, "'" + stalled.Path() + "'");
        }
        options.insert(options.begin(), {"--port", port, "--folder", out.string()});
        ASSERT_TRUE(program.Start(CliAfterShell(arrange, std::move(options)), {"HOME=" + home.string()}));
    }
    // The report folder's temporary files (fetchwell.XXXXXX.part): a run must leave none.
    std::vector<std::string> TemporaryFiles() const {
        std::vector<std::string> names;
        for (const auto& [name, bytes] : FolderFiles(out)) {
            if (name.size() >= 5 && name.substr(name.size() - 5) == ".part") {
                names.push_back(name);
            }
        }
        return names;
    }

    fs::path out;
};

TEST_F(CliStalledReader, TheRunGoesOnAndAReaderThatCatchesUpGetsEveryLineInOrder) {
    struct Row {
        const char* arrange;
        bool listingStalled;
        bool statusStalled;
    };
    const Row rows[] = {
        {"exec >FIFO", true, false},
        {"exec 2>FIFO", false, true},
        {"exec >FIFO 2>&1", true, true},  // as `2>&1 | less`: one pipe, one order
    };
    StartSim({"--reports", std::to_string(REPORTS), "--report-bytes", "20"});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arrange);
        fs::remove_all(out);
        hostBytes.clear();
        hostCloses = 0;
        StalledReader stalled(base / ("reader" + std::to_string(&row - rows)));
        ChildProcess run;
        StartStalled(run, stalled, row.arrange, {"--no-erase"});

        ASSERT_TRUE(HostClosed(LIMIT)) << "the run ended with its reader stalled: " << run.Errors();
        EXPECT_TRUE(FolderFreedWithin(out, LIMIT)) << "before the reader catches up";
        const std::string caughtUp = stalled.ReadToTheEnd(LIMIT);
        EXPECT_EQ(run.Wait(LIMIT), 0) << run.Errors();
        EXPECT_EQ(std::count(hostBytes.begin(), hostBytes.end(), 'C'), 2 * REPORTS)
            << "each report asked for and acknowledged";
        EXPECT_EQ(TempFolder::Read(out / "ASSET 01000-R1000.TXT").size(), 20u);

        std::string listing = row.listingStalled ? "" : run.Output();
        std::vector<std::string> statusLines;
        for (const std::string& line : LinesOf(caughtUp + run.Errors())) {
            if (IsListingLine(line)) {
                listing += line;
            } else {
                statusLines.push_back(line);
            }
        }
        EXPECT_EQ(listing, GeneratedListing(out, REPORTS)) << "every line, in order, each once";
        ExpectWholeStatusLinesInOrder(statusLines);
        if (!row.statusStalled) {
            EXPECT_EQ(statusLines.size(), static_cast<std::size_t>(REPORTS + 1)) << "none dropped";
        }
    }
}

// The first signal cancels at the next check, though nobody reads the listing; the second ends the wait for
// the reader at once.
TEST_F(CliStalledReader, TwoSignalsEndARunWhoseListingNobodyReads) {
    StartSim({"--reports", std::to_string(REPORTS), "--report-bytes", "20"});
    StalledReader stalled(base / "reader");
    StartStalled(cli, stalled, "exec >FIFO", {"--erase"});
    ASSERT_TRUE(HostSent(
        [](const std::string& bytes) { return std::count(bytes.begin(), bytes.end(), 'C') >= 400; }, LIMIT))
        << "200 reports in, the listing's pipe long full";
    cli.Signal(SIGINT);
    ASSERT_TRUE(HostSent(
        [this](const std::string&) {
            return !AfterDownloadCommand().empty() && AfterDownloadCommand().back() == 'X';
        },
        LIMIT))
        << "the abort byte at the next check";
    ASSERT_TRUE(HostClosed(LIMIT));
    EXPECT_TRUE(FolderFreedWithin(out, LIMIT));
    const auto second = std::chrono::steady_clock::now();
    cli.Signal(SIGTERM);

    EXPECT_EQ(cli.Wait(LIMIT), 130);
    EXPECT_LT(std::chrono::steady_clock::now() - second, milliseconds(1000)) << "at once";
    const std::string sent = AfterDownloadCommand();
    EXPECT_EQ(sent.find_first_not_of('C'), sent.size() - 1)
        << "requests and acknowledgements, then the abort";
    EXPECT_EQ(hostBytes.find("EREC"), std::string::npos) << "no erase after a cancel";
    const std::string& errors = cli.Errors();
    EXPECT_NE(errors.find("Status: CANCELLED\n"), std::string::npos) << errors;
    EXPECT_EQ(LastLine(errors), "fetchwell-cli: the list of files could not be written to standard output\n");
    EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});

    // What did reach the reader is a listing's beginning, whole lines of files that are there.
    std::vector<std::string> listed = LinesOf(stalled.ReadToTheEnd(LIMIT));
    ASSERT_GT(listed.size(), 1u);
    EXPECT_EQ(listed[0], "folder\t" + fs::canonical(out).string() + "\n");
    for (std::size_t at = 1; at < listed.size(); ++at) {
        char name[64] = "";
        ASSERT_EQ(std::sscanf(listed[at].c_str(), "saved\t20\t%63[^\n]\n", name), 1) << listed[at];
        EXPECT_EQ(TempFolder::Read(out / name).size(), 20u) << name;
    }
}

// An error text is not dropped for a stalled reader of standard error: the program waits for that reader
// once the port and the folder are free.
TEST_F(CliStalledReader, AnErrorTextWaitsForTheReaderOfStandardError) {
    // The instrument hangs up 600 reports in: 264 information bytes, then 34 bytes a report.
    StartSim({"--reports", std::to_string(REPORTS), "--report-bytes", "20", "--unplug-at",
              std::to_string(264 + 34 * 600 + 20)});
    StalledReader stalled(base / "reader");
    StartStalled(cli, stalled, "exec 2>FIFO", {"--no-erase"});
    ASSERT_TRUE(sim.WaitForLine([](const std::string& line) { return line == "unplugged"; }, LIMIT));
    const std::string caughtUp = stalled.ReadToTheEnd(LIMIT);
    EXPECT_EQ(cli.Wait(LIMIT), 7);
    std::vector<std::string> lines = LinesOf(caughtUp);
    ExpectWholeStatusLinesInOrder(lines);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "fetchwell-cli: Data transfer timeout\n"), 1)
        << caughtUp;
    EXPECT_EQ(LastLine(cli.Output()), "records\tkept\n");
    EXPECT_NE(cli.Output().find("saved\t20\tASSET 00600-R600.TXT\n"), std::string::npos)
        << "the listing, read all along";
}

// `| head -1`: the reader takes a line and goes; the download goes on, and standard error says the rest of
// the listing is lost.
TEST_F(CliStalledReader, AReaderThatTakesALineAndGoesAwayLosesTheRest) {
    StartSim({"--reports", "200", "--report-bytes", "20"});
    StalledReader head(base / "reader");
    StartStalled(cli, head, "exec >FIFO", {"--no-erase"});
    const std::string first = head.ReadALine(LIMIT);
    head.Close();
    EXPECT_EQ(first, "folder\t" + fs::canonical(out).string() + "\n");
    EXPECT_EQ(cli.Wait(LIMIT), 0) << cli.Errors();
    EXPECT_EQ(LastLine(cli.Errors()),
              "fetchwell-cli: the list of files could not be written to standard output\n");
    EXPECT_EQ(TempFolder::Read(out / "ASSET 00200-R200.TXT").size(), 20u);
}

}  // namespace
