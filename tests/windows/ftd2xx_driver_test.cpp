// The driver seam on Windows: FTD2XX.DLL found and called at run time, here the stand-in beside the test
// program with the simulated instrument on the real clock; and whole download runs over it with the real
// clock, folders and files, the window system faked.
#include "platform/windows/ftd2xx_driver.h"
// Before any header that brings the resource ids: <windows.h> has a cursor id of the same name as one of
// them.
#include "platform/windows/resource_ids_windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/download_run.h"
#include "download/protocol.h"
#include "download/report_files.h"
#include "fakes/fake_windowing.h"
#include "link/link.h"
#include "platform/windows/windows_clock.h"
#include "platform/windows/windows_directories.h"
#include "shared_state.h"
#include "sim/instrument.h"
#include "watched_directories.h"
#include "windows_test_support.h"

namespace {

class Ftd2xxDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch_ = NewScratchFolder("ftd2xx");
        InstallClock(&clock_);
    }
    void TearDown() override {
        SetEnvironmentVariableA("FETCHWELL_STANDIN", nullptr);
        RemoveFolder(scratch_);
    }

    // The stand-in's settings for the next FT_Open; every open is logged in the scratch folder.
    void Instrument(const std::string& settings) {
        std::string path = scratch_ + "standin.txt";
        ASSERT_TRUE(WriteWholeFile(path, settings + "\nlog " + scratch_ + "standin.log\n"));
        SetEnvironmentVariableA("FETCHWELL_STANDIN", path.c_str());
    }
    std::string StandinLog() {
        std::string log;
        ReadWholeFile(scratch_ + "standin.log", &log);
        return log;
    }

    std::string scratch_;
    WindowsClock clock_;
};

TEST_F(Ftd2xxDriverTest, ReachesTheInstrumentThroughTheLibrary) {
    Instrument("reports sample");
    Ftd2xxDriver driver;
    InstallDriver(&driver);
    ASSERT_EQ(LinkOpen(), 0);
    EXPECT_EQ(LinkSendText(CMD_GET_INFO, COMMAND_LENGTH), 5);
    unsigned char block[INFO_BLOCK_SIZE] = {};
    EXPECT_EQ(LinkReadBlock(block, INFO_BLOCK_SIZE, INFO_BLOCK_TIMEOUT_MS),
              static_cast<int>(INFO_BLOCK_SIZE));
    EXPECT_EQ(block[REPORT_COUNT_OFFSET], SampleReports().size());
    EXPECT_EQ(block[REPORT_COUNT_OFFSET + 1], 0);
    EXPECT_EQ(LinkReadByte(50), LINK_TIMEOUT);
    EXPECT_EQ(LinkClose(), 0);
    EXPECT_EQ(StandinLog(), "open\nwrite 47 45 53 49 0D\nclose\nacknowledged 0\n");
}

TEST_F(Ftd2xxDriverTest, OpenFailsWithoutAUsableLibraryOrDevice) {
    struct Case {
        const char* name;
        const char* library;
        const char* settings;
    };
    const Case cases[] = {
        {"no such library", "FETCHWELL-NO-SUCH-DRIVER.DLL", "reports sample"},
        {"a library without the driver's calls", "KERNEL32.DLL", "reports sample"},
        {"no instrument on the port", "FTD2XX.DLL", "no-device"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Instrument(test.settings);
        Ftd2xxDriver driver(test.library);
        InstallDriver(&driver);
        EXPECT_EQ(LinkOpen(), -1);
    }
}

TEST_F(Ftd2xxDriverTest, ADriverFailureEndsAWaitAtOnce) {
    Instrument("reports sample\nfail-at-byte 10");
    Ftd2xxDriver driver;
    InstallDriver(&driver);
    ASSERT_EQ(LinkOpen(), 0);
    LinkSendText(CMD_GET_INFO, COMMAND_LENGTH);
    unsigned char block[INFO_BLOCK_SIZE];
    ASSERT_EQ(LinkReadBlock(block, 10, INFO_BLOCK_TIMEOUT_MS), 10);
    DWORD start = GetTickCount();
    EXPECT_EQ(LinkReadByte(60000), LINK_FAILED);
    EXPECT_LT(GetTickCount() - start, 30000u);  // far below the limit: the failure ended the wait
    LinkClose();
}

// The library under the link, counting what the link asks of it.
class CountingDriver : public Driver {
  public:
    explicit CountingDriver(Driver& driver) : driver_(driver) {}
    DriverStatus Open(int deviceNumber, DeviceHandle* handle) override {
        return driver_.Open(deviceNumber, handle);
    }
    DriverStatus Close(DeviceHandle handle) override { return driver_.Close(handle); }
    DriverStatus Write(DeviceHandle handle, const void* source, std::uint32_t length,
                       std::uint32_t* written) override {
        return driver_.Write(handle, source, length, written);
    }
    DriverStatus Read(DeviceHandle handle, void* destination, std::uint32_t length,
                      std::uint32_t* returned) override {
        return driver_.Read(handle, destination, length, returned);
    }
    DriverStatus GetQueueStatus(DeviceHandle handle, std::uint32_t* queued) override {
        ++queueLooks;
        return driver_.GetQueueStatus(handle, queued);
    }
    bool WaitForBytes(DeviceHandle handle, std::uint32_t wanted, std::uint32_t milliseconds) override {
        ++waits;
        return driver_.WaitForBytes(handle, wanted, milliseconds);
    }

    unsigned queueLooks = 0;
    unsigned waits = 0;

  private:
    Driver& driver_;
};

// The stand-in's own clock, as the link reads it: every reading is kept.
class RecordingClock : public Clock {
  public:
    std::uint32_t TickCount() override {
        readings.push_back(GetTickCount());
        return readings.back();
    }
    void Sleep(std::uint32_t milliseconds) override { ::Sleep(milliseconds); }

    std::vector<std::uint32_t> readings;
};

// Waits that sleep on the library's receive event. The drivers here never wake on their own (no slice), so
// whatever ends a wait before its limit is the event.
class EventWaitTest : public Ftd2xxDriverTest {
  protected:
    void SetUp() override {
        Ftd2xxDriverTest::SetUp();
        InstallDriver(&counting_);
    }
    void OpenAndAsk(const std::string& settings) {
        Instrument(settings);
        ASSERT_EQ(LinkOpen(), 0);
        LinkSendText(CMD_GET_INFO, COMMAND_LENGTH);
    }

    Ftd2xxDriver library_{FTD2XX_LIBRARY_NAME, INFINITE};
    CountingDriver counting_{library_};
};

TEST_F(EventWaitTest, AByteThatArrivesWhileWaitingEndsTheWait) {
    DWORD start = GetTickCount();  // the pause counts from the request
    OpenAndAsk("reports sample\npause-before-byte 0 300");
    EXPECT_EQ(LinkReadByte(60000), 'Z');  // the information block's first byte
    DWORD elapsed = GetTickCount() - start;
    EXPECT_GE(elapsed, 300u);
    EXPECT_LT(elapsed, 30000u);
    EXPECT_EQ(counting_.waits, 1u);  // one sleep, ended by the byte
    EXPECT_LE(counting_.queueLooks, 3u);
    LinkClose();
}

TEST_F(EventWaitTest, PacedBytesWakeTheLinkOncePerBurst) {
    struct Case {
        const char* name;
        const char* settings;
        bool sleeps;
        const char* library = FTD2XX_LIBRARY_NAME;
    };
    // 264 bytes at 960 a second take 275 ms: 17 bursts of the 16 ms latency timer, or one wake a byte.
    const Case cases[] = {
        {"bursts", "pace 960", true},
        {"byte by byte", "pace 960\nlatency 0", true},
        {"a library that refuses the event", "pace 960\nevent-notification off", false},
        {"a library without the event's call", "pace 960", false, "FTD2XX-WITHOUT-EVENTS.DLL"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Ftd2xxDriver library(test.library, INFINITE);
        CountingDriver counting(library);
        InstallDriver(&counting);
        OpenAndAsk(std::string("reports sample\n") + test.settings);
        unsigned char block[INFO_BLOCK_SIZE] = {};
        EXPECT_EQ(LinkReadBlock(block, INFO_BLOCK_SIZE, 30000), static_cast<int>(INFO_BLOCK_SIZE));
        EXPECT_EQ(block[REPORT_COUNT_OFFSET], SampleReports().size());
        if (test.sleeps) {
            EXPECT_LE(counting.queueLooks, 2 * INFO_BLOCK_SIZE + 2) << "a look per wake at most";
        } else {
            EXPECT_GT(counting.queueLooks, 2 * INFO_BLOCK_SIZE + 2) << "the link polls";
        }
        LinkClose();
    }
}

TEST_F(EventWaitTest, BurstsComeEveryLatencyPeriodOrFullPacket) {
    // 11520 bytes a second fill a 62-byte packet in under 6 ms, before the timer runs out: 264 bytes come as
    // 4 packets and the rest; at 960 the timer hands over about 15 bytes at a time.
    struct Case {
        const char* settings;
        unsigned fewestWaits, mostWaits;
    };
    // Bounds leave room for a busy machine, where a late wake finds two bursts, or an early one none; a wake
    // a byte would be 264.
    const Case cases[] = {{"pace 11520", 2, 12}, {"pace 960", 6, 40}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.settings);
        counting_.waits = counting_.queueLooks = 0;
        OpenAndAsk(std::string("reports sample\n") + test.settings);
        unsigned char block[INFO_BLOCK_SIZE] = {};
        EXPECT_EQ(LinkReadBlock(block, INFO_BLOCK_SIZE, 30000), static_cast<int>(INFO_BLOCK_SIZE));
        EXPECT_GE(counting_.waits, test.fewestWaits);
        EXPECT_LE(counting_.waits, test.mostWaits);
        LinkClose();
    }
}

TEST_F(EventWaitTest, LimitsHoldToTheMillisecondOnTheLibrarysClock) {
    RecordingClock clock;
    InstallClock(&clock);
    OpenAndAsk("reports sample\nsilent-from-byte 0");
    for (unsigned limit : {0u, 1u, 16u, 150u}) {
        SCOPED_TRACE(limit);
        clock.readings.clear();
        EXPECT_EQ(LinkReadByte(limit), LINK_TIMEOUT);
        ASSERT_GE(clock.readings.size(), 2u);
        // Decided by the clock: every reading but the last within the limit, the last past it.
        const std::uint32_t start = clock.readings.front();
        for (std::size_t i = 0; i + 1 < clock.readings.size(); ++i) {
            EXPECT_LE(clock.readings[i] - start, limit);
        }
        EXPECT_GT(clock.readings.back() - start, limit);
        EXPECT_LT(clock.readings.back() - start, limit + 5000) << "slept far past the limit";

        clock.readings.clear();
        unsigned char block[INFO_BLOCK_SIZE];
        EXPECT_EQ(LinkReadBlock(block, 1, limit), LINK_TIMEOUT);
        EXPECT_GT(clock.readings.back() - clock.readings.front(), limit);
        EXPECT_LT(clock.readings.back() - clock.readings.front(), limit + 5000);
    }
    LinkClose();
}

TEST_F(EventWaitTest, ALimitThatPassesBeforeTheByteLeavesItForTheNextRead) {
    DWORD start = GetTickCount();
    OpenAndAsk("reports sample\npause-before-byte 0 400");
    EXPECT_EQ(LinkReadByte(100), LINK_TIMEOUT);
    EXPECT_EQ(LinkQueuedBytes(), 0);
    EXPECT_EQ(LinkReadByte(30000), 'Z');
    EXPECT_GE(GetTickCount() - start, 400u);
    LinkClose();
}

TEST_F(EventWaitTest, ADeviceThatFailsWhileWaitingEndsTheWait) {
    struct Case {
        const char* name;
        DWORD slice;
    };
    // The library signals the failure; and where a library does not, the wait's slice finds it.
    const Case cases[] = {{"signalled", INFINITE}, {"found by the slice", Ftd2xxDriver::WAIT_SLICE_MS}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Ftd2xxDriver library(FTD2XX_LIBRARY_NAME, test.slice);
        CountingDriver counting(library);
        InstallDriver(&counting);
        OpenAndAsk("reports sample\nsilent-from-byte 0\nunplug-after-ms 300");
        DWORD start = GetTickCount();
        EXPECT_EQ(LinkReadByte(60000), LINK_FAILED);
        EXPECT_LT(GetTickCount() - start, 30000u);  // far below the limit: the failure ended the wait
        unsigned char block[INFO_BLOCK_SIZE];
        EXPECT_EQ(LinkReadBlock(block, 10, 60000), LINK_FAILED);
        LinkClose();
        if (test.slice == INFINITE) {
            EXPECT_EQ(counting.waits, 1u);
        }
    }
}

// Whole runs on the real clock, through the library, into real files.
class DownloadOverTheLibraryTest : public Ftd2xxDriverTest {
  protected:
    void SetUp() override {
        Ftd2xxDriverTest::SetUp();
        InstallDriver(&driver_);
        InstallDirectories(&directories_);
        InstallWindowing(&windowing_);
        std::snprintf(reportFolder, sizeof reportFolder, "%sreports", scratch_.c_str());
    }
    void TearDown() override {
        SetCurrentDirectoryA(ProgramFolder().c_str());
        Ftd2xxDriverTest::TearDown();
    }

    std::string ReportPath(const std::string& fileName) {
        return std::string(reportFolder) + "\\" + fileName;
    }

    Ftd2xxDriver driver_;
    WindowsDirectories directories_;
    FakeWindowing windowing_;
};

TEST_F(DownloadOverTheLibraryTest, SavesEveryReportByteForByteAndErasesWhenConfirmed) {
    Instrument("reports sample\nchunk-size 100");
    windowing_.answers = {IDYES, IDYES};
    RunDownload();

    EXPECT_EQ(windowing_.texts[IDC_STATUS], "Status: DONE");
    ASSERT_EQ(windowing_.boxes.size(), 2u);  // the two erase questions and nothing else
    const char* names[] = {"KETTLE 2200W-R001.TXT", "DRILL 18V_CHG-R002.TXT", "EXT LEAD 10M-R003.TXT"};
    std::vector<SimReport> reports = SampleReports();
    for (std::size_t i = 0; i < reports.size(); ++i) {
        std::string content;
        ASSERT_TRUE(ReadWholeFile(ReportPath(names[i]), &content)) << names[i];
        EXPECT_EQ(content, reports[i].text) << names[i];
    }
    EXPECT_NE(StandinLog().find("write 45 52 45 43 0D\n"), std::string::npos);
    EXPECT_NE(StandinLog().find("close erased\nacknowledged 3\n"), std::string::npos) << StandinLog();
}

TEST_F(DownloadOverTheLibraryTest, EndsWithTheErrorBoxOfEachFailure) {
    struct Case {
        const char* name;
        const char* settings;
        const char* box;
    };
    const Case cases[] = {
        {"no instrument", "no-device", "ZT914 not connected to PC USB"},
        {"no information block", "silent-from-byte 100", "ZT914 not set to USB MODE"},
        {"no reports", "reports none", "No reports to download"},
        {"silent inside a report", "reports sample\nsilent-from-byte 400", "Data transfer timeout"},
        {"unplugged inside a report", "reports sample\nfail-at-byte 400", "Data transfer timeout"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        windowing_.boxes.clear();
        Instrument(test.settings);
        RunDownload();
        ASSERT_EQ(windowing_.boxes.size(), 1u);
        EXPECT_EQ(windowing_.boxes[0].body, test.box);
        EXPECT_EQ(windowing_.boxes[0].caption, "DOWNLOAD ERROR");
        EXPECT_EQ(windowing_.texts[IDC_STATUS], "Status: CANCELLED");
    }
}

// A report is acknowledged only once it is on the disk under its name: a flush that fails at any step of a
// report's save ends the run with the file error before that report is acknowledged, and nothing is erased.
TEST_F(DownloadOverTheLibraryTest, AFailedFlushEndsTheRunBeforeTheReportIsAcknowledged) {
    struct Case {
        const char* name;
        int failingFlush;  // counted from the run's start: the lock file's is the first
        const char* acknowledged;
    };
    const Case cases[] = {
        {"the first report's bytes", 2, "acknowledged 0"},
        {"the first report's move onto its name", 3, "acknowledged 0"},
        {"the folder after the first report", 4, "acknowledged 0"},
        {"the second report's move onto its name", 6, "acknowledged 1"},
    };
    int run = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        WatchedDirectories watched;
        watched.Watch(test.failingFlush);
        InstallDirectories(&watched);
        std::snprintf(reportFolder, sizeof reportFolder, "%sfailing%d", scratch_.c_str(), ++run);
        ASSERT_TRUE(WriteWholeFile(scratch_ + "standin.log", ""));
        Instrument("reports sample");
        windowing_.boxes.clear();
        windowing_.answers = {IDYES, IDYES};
        RunDownload();
        InstallDirectories(&directories_);

        ASSERT_EQ(windowing_.boxes.size(), 1u) << "no erase question";
        EXPECT_EQ(windowing_.boxes[0].body, StringTableText(IDS_ERR_FILE));
        std::string log = StandinLog();
        EXPECT_NE(log.find(std::string("close aborted\n") + test.acknowledged + "\n"), std::string::npos)
            << log;
        EXPECT_EQ(log.find("write 45 52 45 43 0D"), std::string::npos) << "the erase command went out";
    }
}

// An earlier report that a spreadsheet keeps open without sharing its deletion cannot be kept aside: the
// run ends with the file error before the report is acknowledged, the earlier file as it was.
TEST_F(DownloadOverTheLibraryTest, AnEarlierReportHeldOpenEndsTheRunBeforeItIsAcknowledged) {
    ASSERT_TRUE(CreateDirectoryA(reportFolder, nullptr));
    ASSERT_TRUE(WriteWholeFile(ReportPath("KETTLE 2200W-R001.TXT"), "last week's kettle\f"));
    HANDLE spreadsheet =
        CreateFileA(ReportPath("KETTLE 2200W-R001.TXT").c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(spreadsheet, INVALID_HANDLE_VALUE);
    Instrument("reports sample");
    windowing_.answers = {IDYES, IDYES};
    RunDownload();
    CloseHandle(spreadsheet);

    ASSERT_EQ(windowing_.boxes.size(), 1u) << "no erase question";
    EXPECT_EQ(windowing_.boxes[0].body, StringTableText(IDS_ERR_FILE));
    EXPECT_NE(StandinLog().find("close aborted\nacknowledged 0\n"), std::string::npos) << StandinLog();
    EXPECT_EQ(StandinLog().find("write 45 52 45 43 0D"), std::string::npos);
    std::string content;
    ASSERT_TRUE(ReadWholeFile(ReportPath("KETTLE 2200W-R001.TXT"), &content));
    EXPECT_EQ(content, "last week's kettle\f");
    EXPECT_NE(std::string(ReportFileFailure()).find("KETTLE 2200W-R001.TXT: the earlier file of this name"),
              std::string::npos)
        << ReportFileFailure();
}

}  // namespace
