// Every way a download run can end, against the simulated instrument on the virtual clock and a real folder:
// the link events and boxes in order, the status line, and the files left on disk byte for byte.
#include "download/download_run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "download/protocol.h"
#include "fakes/fake_windowing.h"
#include "file_size_limit.h"
#include "link/link.h"
#include "platform/posix/posix_directories.h"
#include "shared_state.h"
#include "sim/sim_driver.h"
#include "temp_folder.h"

namespace {

const std::string kAlpha = "alpha 1\r\nalpha 2\r\n\f";  // 19 bytes: chunks of 16 and 3
const std::string kBeta = "beta\r\nend\r\n\f";          // 12 bytes: one chunk
constexpr std::uint64_t kInfoEnd = INFO_BLOCK_SIZE;     // bytes the instrument has sent after the info block
constexpr std::uint64_t kAlphaHead = kInfoEnd + 1 + 5 + 1;  // ...and after ALPHA's start byte, name and zero

class DownloadRunTest : public ::testing::Test {
  public:
    // The fixture sets the report folder to temp/reports but does not create it. The files found
    // there after a run show the run prepares the folder itself.
    DownloadRunTest() {
        folder = temp.Path() / "reports";
        std::snprintf(reportFolder, sizeof reportFolder, "%s", folder.c_str());
        instrument.SetReports({{"ALPHA", kAlpha}, {"BETA", kBeta}});
        instrument.SetChunkSize(16);
        // Link events, and through windowing.log also boxes and status texts, go to one vector, so
        // their relative order is checked.
        driver.onEvent = [this](const std::string& event) { log.push_back(event); };
        windowing.log = &log;
        InstallDriver(&driver);
        InstallClock(&clock);
        InstallWindowing(&windowing);
        InstallDirectories(&directories);
    }

    // Raises the global cancel flag at the given pump of the windowing fake. Check 1 is the first
    // pump of the run.
    void CancelAtCheck(int check) {
        windowing.onPump = [this, check](WindowHandle) {
            if (windowing.pumps == check) {
                cancelRequested = 1;
            }
        };
    }

    // The log in short: commands and control bytes by name, boxes and status texts by their text.
    std::string Events() const {
        // Sends listed here are shown by their name. Any other event passes through the branches
        // below or stays as logged.
        static const std::map<std::string, std::string> names = {
            {"send 47 45 53 49 0D", "GESI"},
            {"send 52 50 44 4C 0D", "RPDL"},
            {"send 45 52 45 43 0D", "EREC"},
            {"send 43", "C"},
            {"send 58", "X"},
        };
        std::string events;
        for (const std::string& event : log) {
            std::string shown = event;
            if (auto name = names.find(event); name != names.end()) {
                shown = name->second;
            } else if (event.rfind("text 106 Status: Receiving report #", 0) == 0) {
                // The prefix "text 106 Status: Receiving report #" is 35 characters, so the number
                // runs from there to the next space. For example, "...#2 of 2..." becomes "#2".
                shown = "#" + event.substr(35, event.find(' ', 35) - 35);
            } else if (event.rfind("text 106 ", 0) == 0) {
                // Other texts of that control drop the 9-character "text 106 " prefix.
                shown = event.substr(9);
            } else if (event.rfind("box ", 0) == 0) {
                // A box is shown only up to its first line break, in brackets. A box without a
                // line break is shown whole.
                shown = "[" +
                        event.substr(4, event.find('\n') == std::string::npos ? std::string::npos
                                                                              : event.find('\n') - 4) +
                        "]";
            } else if (event == "pump") {
                // Pumps are left out, so the expected strings do not depend on how often the run
                // checks for cancel.
                continue;
            }
            events += (events.empty() ? "" : " ") + shown;
        }
        return events;
    }

    TempFolder temp;
    std::filesystem::path folder;
    SimInstrument instrument;
    VirtualClock clock{0xFFFFF000u};  // wraps during every run
    SimDriver driver{instrument, clock};
    FakeWindowing windowing;
    PosixDirectories directories;
    std::vector<std::string> log;
};

using Files = std::map<std::string, std::string>;

struct EndCase {
    const char* name;
    std::function<void(DownloadRunTest&)> arrange;
    // Compared with Events(), so it uses the same short names.
    std::string events;
    const char* status;  // the status line afterwards
    // A directory shows as "<dir>", as the FileCannotBeCreated row expects.
    Files files;
};

void PrintTo(const EndCase& row, std::ostream* out) {
    *out << row.name;
}

// Runs the DownloadRunTest fixture once for each EndCase row.
class RunEndTest : public DownloadRunTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(RunEndTest, EndsAsItsRowSays) {
    const EndCase& c = GetParam();
    // A null arrange keeps the fixture's defaults: two reports, and the erase declined.
    if (c.arrange) {
        c.arrange(*this);
    }
    RunDownload();
    EXPECT_EQ(Events(), c.events);
    EXPECT_EQ(windowing.texts[IDC_STATUS], c.status);
    EXPECT_EQ(TempFolder::Files(folder), c.files);
    // Every row, success or failure, must leave the link closed. At most one close means no path
    // closes it twice.
    EXPECT_FALSE(driver.open) << "the link is closed on every path";
    EXPECT_LE(driver.closes, 1);
}

const std::string kDone = "Status: DONE";
const std::string kCancelled = "Status: CANCELLED";

// One report sent as a single chunk of 4000 bytes, its form feed among the first CHUNK_MAX or after them.
const std::string kLongWithEarlyFormFeed = std::string(1000, 'a') + "\f" + std::string(2999, 'b');
const std::string kLongWithLateFormFeed = std::string(3999, 'c') + "\f";

// 4096-byte chunks let the 4000-byte text arrive as one chunk. Answering Yes twice lets a
// successful row reach the erase.
std::function<void(DownloadRunTest&)> OneChunkOf4000Bytes(const std::string& text) {
    return [text](DownloadRunTest& run) {
        run.instrument.SetReports({{"LONG", text}});
        run.instrument.SetChunkSize(4096);
        run.windowing.answers = {IDYES, IDYES};
    };
}

// A device that streams bytes at `bytesPerSecond` once the download command is sent and never sends the start
// byte; Cancel is pressed as the download command goes out.
void BabbleAfterTheDownloadCommandAndCancel(DownloadRunTest& run, std::uint32_t bytesPerSecond) {
    // At 2 bytes a second, the 100000 junk bytes last 50000 seconds, so the junk outlasts the
    // cancel at every pace the tests use.
    FaultPlan plan;
    plan.junkBeforeStart = std::string(100000, 'z');
    run.instrument.SetFaults(plan);
    // Replaces the fixture's handler but still logs every event, so Events() keeps working.
    run.driver.onEvent = [&run, bytesPerSecond](const std::string& event) {
        run.log.push_back(event);
        // The pace and the cancel are both set as the download command goes out, so the cancel
        // arrives while the run is dropping bytes.
        if (event == "send 52 50 44 4C 0D") {
            run.instrument.SetPace(bytesPerSecond);  // the babble is queued at the pace set now
            cancelRequested = 1;
        }
    };
}

FaultPlan Silent(std::uint64_t fromByte) {
    // Used with offsets counted from the start of what the instrument sends, such as kInfoEnd and
    // kAlphaHead.
    FaultPlan plan;
    plan.silentFromByte = fromByte;
    return plan;
}

// The user says Yes twice; the instrument answers the erase command with `reply`.
std::function<void(DownloadRunTest&)> EraseConfirmedAndAnsweredWith(std::string reply) {
    // Both boxes are answered Yes so the erase command goes out. The instrument's reply to it is
    // the fault under test.
    return [reply](DownloadRunTest& run) {
        FaultPlan plan;
        plan.eraseReply = reply;
        run.instrument.SetFaults(plan);
        run.windowing.answers = {IDYES, IDYES};
    };
}

INSTANTIATE_TEST_SUITE_P(
    Download, RunEndTest,
    ::testing::Values(
        EndCase{
            "AllReportsEraseDeclined",
            nullptr,
            "open GESI RPDL #1 C C C #2 C C Status: DONE [ERASE TEST RECORDS: Erase Test Records in ZT914 "
            "memory?] close",
            "Status: DONE",
            {{"ALPHA-R001.TXT", kAlpha}, {"BETA-R002.TXT", kBeta}}},
        EndCase{
            "EraseAcknowledged",
            [](DownloadRunTest& run) {
                // The first Yes answers the erase question and the second the box that follows it.
                // Only then is EREC sent.
                run.windowing.answers = {IDYES, IDYES};
            },
            "open GESI RPDL #1 C C C #2 C C Status: DONE [ERASE TEST RECORDS: Erase Test Records in ZT914 "
            "memory?] [ERASE TEST RECORDS: Erase Test Records in ZT914 memory:] EREC close",
            "Status: DONE",
            {{"ALPHA-R001.TXT", kAlpha}, {"BETA-R002.TXT", kBeta}}},
        EndCase{
            "EraseAnsweredWrongly",
            EraseConfirmedAndAnsweredWith("?"),
            "open GESI RPDL #1 C C C #2 C C Status: DONE [ERASE TEST RECORDS: Erase Test Records in ZT914 "
            "memory?] [ERASE TEST RECORDS: Erase Test Records in ZT914 memory:] EREC [DOWNLOAD ERROR: Data "
            "transfer timeout] Status: CANCELLED close",
            "Status: CANCELLED",
            {{"ALPHA-R001.TXT", kAlpha}, {"BETA-R002.TXT", kBeta}}},
        EndCase{
            "EraseNotAnswered",
            EraseConfirmedAndAnsweredWith(""),
            "open GESI RPDL #1 C C C #2 C C Status: DONE [ERASE TEST RECORDS: Erase Test Records in ZT914 "
            "memory?] [ERASE TEST RECORDS: Erase Test Records in ZT914 memory:] EREC [DOWNLOAD ERROR: Data "
            "transfer timeout] Status: CANCELLED close",
            "Status: CANCELLED",
            {{"ALPHA-R001.TXT", kAlpha}, {"BETA-R002.TXT", kBeta}}},
        EndCase{"FolderCannotBePrepared",
                [](DownloadRunTest& run) {
                    // A plain file stands where the report folder's path needs a directory, so the
                    // folder cannot be made. No "open" appears in the events, so the folder is
                    // prepared before the link is opened.
                    TempFolder::Write(run.temp.Path() / "blocker", "a file");
                    std::snprintf(reportFolder, sizeof reportFolder, "%s/sub",
                                  (run.temp.Path() / "blocker").c_str());
                },
                "[DOWNLOAD ERROR: Report Folder not accessible] Status: CANCELLED",
                "Status: CANCELLED",
                {}},
        EndCase{"NotConnected",
                [](DownloadRunTest& run) { run.driver.failOpen = true; },
                "[DOWNLOAD ERROR: ZT914 not connected to PC USB] Status: CANCELLED",
                "Status: CANCELLED",
                {}},
        EndCase{"NoInformationBlock",
                [](DownloadRunTest& run) { run.instrument.SetFaults(Silent(263)); },
                "open GESI [DOWNLOAD ERROR: ZT914 not set to USB MODE] Status: CANCELLED close",
                "Status: CANCELLED",
                {}},
        EndCase{"NoReports",
                [](DownloadRunTest& run) { run.instrument.SetReports({}); },
                "open GESI [DOWNLOAD ERROR: No reports to download] Status: CANCELLED close",
                "Status: CANCELLED",
                {}},
        EndCase{"NoStartByte",
                [](DownloadRunTest& run) { run.instrument.SetFaults(Silent(kInfoEnd)); },
                "open GESI RPDL #1 [DOWNLOAD ERROR: Data transfer timeout] Status: CANCELLED close",
                "Status: CANCELLED",
                {}},
        EndCase{"NameCutShort",
                [](DownloadRunTest& run) { run.instrument.SetFaults(Silent(kInfoEnd + 3)); },
                "open GESI RPDL #1 [DOWNLOAD ERROR: Data transfer timeout] Status: CANCELLED close",
                "Status: CANCELLED",
                {}},
        EndCase{"CancelAfterName",
                [](DownloadRunTest& run) { run.CancelAtCheck(1); },
                "open GESI RPDL #1 Status: CANCELLED X close",
                "Status: CANCELLED",
                {}},
        EndCase{"FileCannotBeCreated",
                [](DownloadRunTest& run) {
                    // A folder where the report's file would go is found before any chunk is asked for.
                    std::filesystem::create_directories(run.folder / "ALPHA-R001.TXT");
                },
                "open GESI RPDL #1 X [DOWNLOAD ERROR: Cannot copy report to file] Status: CANCELLED close",
                "Status: CANCELLED",
                {{"ALPHA-R001.TXT", "<dir>"}}},
        EndCase{"CancelBeforeFirstChunk",
                [](DownloadRunTest& run) { run.CancelAtCheck(2); },
                "open GESI RPDL #1 Status: CANCELLED X close",
                "Status: CANCELLED",
                {}},
        EndCase{"CancelBeforeSecondChunk",
                [](DownloadRunTest& run) { run.CancelAtCheck(3); },
                "open GESI RPDL #1 C Status: CANCELLED X close",
                "Status: CANCELLED",
                {{"ALPHA-R001.INCOMPLETE.TXT", kAlpha.substr(0, 16)}}},
        EndCase{"ChunkCutShort",
                [](DownloadRunTest& run) { run.instrument.SetFaults(Silent(kAlphaHead + 17 + 2)); },
                "open GESI RPDL #1 C C [DOWNLOAD ERROR: Data transfer timeout] Status: CANCELLED close",
                "Status: CANCELLED",
                {{"ALPHA-R001.INCOMPLETE.TXT", kAlpha.substr(0, 16)}}},
        EndCase{"SecondReportMissing",
                [](DownloadRunTest& run) { run.instrument.SetFaults(Silent(kAlphaHead + 17 + 4)); },
                "open GESI RPDL #1 C C C #2 [DOWNLOAD ERROR: Data transfer timeout] Status: CANCELLED close",
                "Status: CANCELLED",
                {{"ALPHA-R001.TXT", kAlpha}}},
        EndCase{"OverLongChunkHoldingTheFormFeed",
                OneChunkOf4000Bytes(kLongWithEarlyFormFeed),
                "open GESI RPDL #1 C X [DOWNLOAD ERROR: Data transfer timeout] Status: CANCELLED close",
                "Status: CANCELLED",
                {{"LONG-R001.INCOMPLETE.TXT", kLongWithEarlyFormFeed.substr(0, CHUNK_MAX)}}},
        EndCase{"OverLongChunkWithoutTheFormFeedGoesOnAsTheNextChunk",
                OneChunkOf4000Bytes(kLongWithLateFormFeed),
                "open GESI RPDL #1 C C C Status: DONE [ERASE TEST RECORDS: Erase Test Records in ZT914 "
                "memory?] [ERASE TEST RECORDS: Erase Test Records in ZT914 memory:] EREC close",
                "Status: DONE",
                {{"LONG-R001.TXT", kLongWithLateFormFeed}}},
        EndCase{"CancelWhileABabblingDeviceIsDropped",
                [](DownloadRunTest& run) { BabbleAfterTheDownloadCommandAndCancel(run, 1000); },
                "open GESI RPDL #1 Status: CANCELLED X close",
                "Status: CANCELLED",
                {}},
        EndCase{"UnpluggedMidChunk",
                [](DownloadRunTest& run) {
                    // The link fails five bytes past ALPHA's head, inside the first chunk. Nothing
                    // reaches a file, so not even an incomplete file is left.
                    FaultPlan plan;
                    plan.failAtByte = kAlphaHead + 5;
                    run.instrument.SetFaults(plan);
                },
                "open GESI RPDL #1 C [DOWNLOAD ERROR: Data transfer timeout] Status: CANCELLED close",
                "Status: CANCELLED",
                {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(DownloadRunTest, OneReport) {
    // With a single report, the status shows "of 1", and nothing comes between it and DONE.
    instrument.SetReports({{"ONLY", kBeta}});
    RunDownload();
    EXPECT_EQ(windowing.statusHistory,
              (std::vector<std::string>{"Status: Receiving report #1 of 1...", "Status: DONE"}));
    EXPECT_EQ(TempFolder::Files(folder), (Files{{"ONLY-R001.TXT", kBeta}}));
}

TEST_F(DownloadRunTest, ErrorBoxesAreShownWhileTheLinkIsOpenAndCarryTheStopIcon) {
    // Silence from the end of the information block gives exactly one error box.
    instrument.SetFaults(Silent(kInfoEnd));
    RunDownload();
    ASSERT_EQ(windowing.boxes.size(), 1u);
    // The box is owned by the dialog. log.back() being "close" shows the box was shown before the
    // link closed.
    EXPECT_EQ(windowing.boxes[0].owner, windowing.Dialog());
    EXPECT_EQ(windowing.boxes[0].flags, MB_OK | MB_ICONERROR);
    EXPECT_EQ(log.back(), "close");
}

TEST_F(DownloadRunTest, CancelDuringAChunkWaitIsHeardAtTheNextCheck) {
    driver.onEvent = [this](const std::string& event) {
        log.push_back(event);
        // The cancel is raised as the first chunk request goes out.
        if (event == "send 43") {
            cancelRequested = 1;  // the user presses Cancel while the chunk is on its way
        }
    };
    RunDownload();
    EXPECT_EQ(Events(), "open GESI RPDL #1 C Status: CANCELLED X close");
    // One ABORT_PAUSE_MS sleep and no box: the cancel ends the run with an abort, not an error.
    EXPECT_EQ(clock.sleeps, std::vector<std::uint32_t>{ABORT_PAUSE_MS});
    EXPECT_TRUE(windowing.boxes.empty());
    // The chunk already asked for still reaches the incomplete file.
    EXPECT_EQ(TempFolder::Files(folder), (Files{{"ALPHA-R001.INCOMPLETE.TXT", kAlpha.substr(0, 16)}}));
    EXPECT_TRUE(instrument.Aborted());
}

// Dropping bytes before a start byte makes a cancel check once DROP_CANCEL_CHECK_MS have passed, whether
// the bytes stream or dribble; no check is made while nothing arrives to be dropped.
TEST_F(DownloadRunTest, CancelIsHeardWithinTheBoundWhileBytesAreDropped) {
    // Three paces: at 1000 and 100 bytes a second the bytes stream, and at 2 they dribble.
    for (std::uint32_t bytesPerSecond : {1000u, 100u, 2u}) {
        log.clear();
        // A fresh instrument for each pace, so faults and pace from the previous loop do not carry
        // over.
        instrument = SimInstrument();
        instrument.SetReports({{"ALPHA", kAlpha}});
        BabbleAfterTheDownloadCommandAndCancel(*this, bytesPerSecond);
        std::uint32_t cancelledAt = 0;
        std::uint32_t abortedAt = 0;
        // Wraps the babbling handler to read the virtual clock at the download command and at the
        // abort byte.
        auto babble = driver.onEvent;
        driver.onEvent = [&](const std::string& event) {
            babble(event);
            if (event == "send 52 50 44 4C 0D") {
                cancelledAt = clock.Now();
            } else if (event == "send 58") {
                abortedAt = clock.Now();
            }
        };
        RunDownload();
        EXPECT_EQ(Events(), "open GESI RPDL #1 Status: CANCELLED X close") << bytesPerSecond;
        // One byte's interval in milliseconds: 1, 10 and 500 for the three paces. The check may
        // come up to one byte late, because it is made only when a byte arrives.
        const std::uint32_t oneByte = 1000 / bytesPerSecond;
        // Unsigned subtraction gives the right elapsed time even when the clock, started near the
        // 32-bit wrap, wraps between the two readings.
        EXPECT_GE(abortedAt - cancelledAt, DROP_CANCEL_CHECK_MS) << bytesPerSecond;
        EXPECT_LE(abortedAt - cancelledAt, DROP_CANCEL_CHECK_MS + oneByte) << bytesPerSecond;
    }
}

// A driver that reports success for less than it was asked to read.
class ShortReadingDriver : public SimDriver {
  public:
    using SimDriver::SimDriver;
    DriverStatus Read(DeviceHandle handle, void* destination, std::uint32_t length,
                      std::uint32_t* returned) override {
        // Caps each read at 100 bytes yet passes on the simulated driver's status, so a short read
        // is reported as success.
        return SimDriver::Read(handle, destination, length > 100 ? 100 : length, returned);
    }
};

TEST_F(DownloadRunTest, AnInformationBlockHandedOverInPartIsNotTakenForAWholeOne) {
    RunDownload();  // leaves a whole block, announcing two reports, in the buffer
    ShortReadingDriver shortReading(instrument, clock);
    shortReading.onEvent = driver.onEvent;
    InstallDriver(&shortReading);
    log.clear();
    // Every read of the second run returns at most 100 bytes. The information block must still be
    // refused, not pieced together from what the first run left.
    RunDownload();
    EXPECT_EQ(Events(), "open GESI [DOWNLOAD ERROR: ZT914 not set to USB MODE] Status: CANCELLED close");
}

TEST_F(DownloadRunTest, ACancelLeftFromAnEarlierRunIsForgotten) {
    // A cancel raised before the run starts must be cleared by the run, so the run ends DONE.
    cancelRequested = 1;
    RunDownload();
    EXPECT_EQ(windowing.texts[IDC_STATUS], kDone);
}

TEST_F(DownloadRunTest, NamesAndChunksAtTheirLimits) {
    // Names of 31 and 32 characters both appear whole in their file names.
    const std::string name31(31, 'n');
    const std::string name32 = std::string(32, 'm');
    const std::string chunk2048(2048, 'c');
    instrument.SetChunkSize(4096);
    instrument.SetReports(
        {{name31, "a\fb"},                 // text after the form feed belongs to the report
         {name32, "x\r\ny\n\f"},           // its zero is read as an empty first chunk
         {"BIG", chunk2048 + "rest\f"}});  // the rest of an over-long chunk is the next chunk
    RunDownload();
    EXPECT_EQ(windowing.texts[IDC_STATUS], kDone);
    EXPECT_EQ(TempFolder::Files(folder), (Files{{name31 + "-R001.TXT", "a\fb"},
                                                {name32 + "-R002.TXT", "x\r\ny\n\f"},
                                                {"BIG-R003.TXT", chunk2048 + "rest\f"}}));
}

TEST_F(DownloadRunTest, JunkBeforeTheStartByteAndALongInformationBlockAreDropped) {
    FaultPlan plan;
    // A 300-byte information block and a few junk bytes before ALPHA's start byte: both files must
    // still arrive whole.
    plan.infoBlockSize = 300;
    plan.junkBeforeStart = "\r\n*junk*";
    instrument.SetFaults(plan);
    RunDownload();
    EXPECT_EQ(TempFolder::Files(folder), (Files{{"ALPHA-R001.TXT", kAlpha}, {"BETA-R002.TXT", kBeta}}));
}

TEST_F(DownloadRunTest, AnnouncedCountBeyondWhatArrivesEndsWithTheTimeOutWithoutWrapping) {
    FaultPlan plan;
    // The largest 16-bit count. The status must print it as sent, and the third report, which
    // never comes, ends the run by the timeout.
    plan.announcedCount = 65535;
    instrument.SetFaults(plan);
    RunDownload();
    EXPECT_EQ(windowing.statusHistory,
              (std::vector<std::string>{"Status: Receiving report #1 of 65535...",
                                        "Status: Receiving report #2 of 65535...",
                                        "Status: Receiving report #3 of 65535...", kCancelled}));
    EXPECT_EQ(TempFolder::Files(folder), (Files{{"ALPHA-R001.TXT", kAlpha}, {"BETA-R002.TXT", kBeta}}));
}

TEST_F(DownloadRunTest, ReportNumbersPastNineHundredNinetyNineGetAllTheirDigits) {
    // A thousand one-line reports; number 1000 must get four digits rather than being cut to
    // three.
    instrument.SetReports(std::vector<SimReport>(1000, SimReport{"R", "r\f"}));
    RunDownload();
    Files files = TempFolder::Files(folder);
    EXPECT_EQ(files.size(), 1000u);
    EXPECT_EQ(files.count("R-R999.TXT"), 1u);
    EXPECT_EQ(files.count("R-R1000.TXT"), 1u);
}

// A complete report takes its name and keeps an earlier file of that name aside; a cut-short one leaves it.
TEST_F(DownloadRunTest, ACutShortReportLeavesAnEarlierFileAsItWas) {
    std::filesystem::create_directories(folder);
    TempFolder::Write(folder / "ALPHA-R001.TXT", "yesterday's ALPHA\f");
    TempFolder::Write(folder / "BETA-R002.TXT", "yesterday's BETA\f");
    // kAlphaHead + 17 + 4 is where SecondReportMissing goes silent, with ALPHA whole. The 1 + 4 +
    // 1 then mirrors kAlphaHead's start byte, name and zero for BETA, and 3 more falls inside
    // BETA's only chunk.
    instrument.SetFaults(Silent(kAlphaHead + 17 + 4 + 1 + 4 + 1 + 3));  // silent inside BETA's only chunk
    RunDownload();
    Files files = TempFolder::Files(folder);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files["ALPHA-R001.TXT"], kAlpha);
    // BETA never arrived whole, so its earlier file keeps its name and bytes.
    EXPECT_EQ(files["BETA-R002.TXT"], "yesterday's BETA\f");
    files.erase("ALPHA-R001.TXT");
    // With ALPHA-R001.TXT erased from the map, the one file left is the earlier ALPHA kept aside
    // under a time-stamped name.
    EXPECT_EQ(files.begin()->first.substr(0, 12), "ALPHA-R001.2") << "kept aside with its time";
    EXPECT_EQ(files.begin()->second, "yesterday's ALPHA\f");
}

TEST_F(DownloadRunTest, ACancelLeavesAnEarlierFileAsItWas) {
    std::filesystem::create_directories(folder);
    TempFolder::Write(folder / "ALPHA-R001.TXT", "yesterday's ALPHA\f");
    // Check 3 comes before ALPHA's second chunk, as in the CancelBeforeSecondChunk row.
    CancelAtCheck(3);
    RunDownload();
    EXPECT_EQ(TempFolder::Files(folder), (Files{{"ALPHA-R001.TXT", "yesterday's ALPHA\f"},
                                                {"ALPHA-R001.INCOMPLETE.TXT", kAlpha.substr(0, 16)}}));
}

TEST_F(DownloadRunTest, ARelativeFolderMeansTheSameFolderInEveryRun) {
    ASSERT_EQ(chdir(temp.Path().c_str()), 0);
    // Built after chdir, so this directories object starts in the temp folder.
    PosixDirectories startedHere;
    InstallDirectories(&startedHere);
    std::snprintf(reportFolder, sizeof reportFolder, "relative/reports");
    RunDownload();
    instrument.SetReports({{"GAMMA", "g\f"}});
    RunDownload();
    EXPECT_EQ(TempFolder::Files(temp.Path() / "relative/reports"),
              (Files{{"ALPHA-R001.TXT", kAlpha}, {"BETA-R002.TXT", kBeta}, {"GAMMA-R001.TXT", "g\f"}}));
    // If the second run resolved the relative path from the folder the first run had changed into,
    // it would have made relative/reports/relative.
    EXPECT_FALSE(std::filesystem::exists(temp.Path() / "relative/reports/relative"));
}

// A disk that fills up, played by the file size limit: the failure is told, the instrument is stopped in
// place of the next request, and the erase is never offered.
TEST_F(DownloadRunTest, AWriteThatFailsEndsTheRunBeforeTheNextRequest) {
    instrument.SetChunkSize(2047);
    // Three chunks of 2047 bytes plus the form feed, well past the 3000-byte limit.
    const std::string big(3 * 2047, 'd');
    instrument.SetReports({{"BIG", big + "\f"}});
    windowing.answers = {IDYES, IDYES};
    {
        // The limit holds only inside this block.
        FileSizeLimit limit(3000);
        RunDownload();
    }
    // The stream's buffer holds two chunks; the third makes it write and the write fails.
    EXPECT_EQ(
        Events(),
        "open GESI RPDL #1 C C C X [DOWNLOAD ERROR: Cannot copy report to file] Status: CANCELLED close");
    // A failed write must not lead to the erase.
    EXPECT_FALSE(instrument.Erased());
}

TEST_F(DownloadRunTest, AFlushThatFailsAtTheCloseEndsTheRunInPlaceOfTheAcknowledgement) {
    windowing.answers = {IDYES, IDYES};
    {
        // Ten bytes let the start of the first chunk reach the file, and the rest fails when the
        // file is flushed at its close.
        FileSizeLimit limit(10);
        RunDownload();
    }
    EXPECT_EQ(Events(),
              "open GESI RPDL #1 C C X [DOWNLOAD ERROR: Cannot copy report to file] Status: CANCELLED close");
    EXPECT_FALSE(instrument.Erased());
    EXPECT_EQ(TempFolder::Files(folder), (Files{{"ALPHA-R001.INCOMPLETE.TXT", kAlpha.substr(0, 10)}}))
        << "what reached the file, whatever the stream had taken";
}

// The storage device refusing to sync cannot be played on a real folder.
class UnsyncableDirectories : public PosixDirectories {
  public:
    // Every file sync fails, while everything else goes to the real folder.
    bool SyncFile(std::FILE*) override { return false; }
};

TEST_F(DownloadRunTest, NothingIsErasedThatIsNotSafelyOnDisk) {
    UnsyncableDirectories unsyncable;
    InstallDirectories(&unsyncable);
    windowing.answers = {IDYES, IDYES};
    RunDownload();
    // ALPHA's chunks arrive, but the failed sync puts X where its acknowledgement would go, and
    // the erase is never sent.
    EXPECT_EQ(Events(),
              "open GESI RPDL #1 C C X [DOWNLOAD ERROR: Cannot copy report to file] Status: CANCELLED close");
    EXPECT_FALSE(instrument.Erased());
}

}  // namespace
