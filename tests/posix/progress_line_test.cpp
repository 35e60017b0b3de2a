// The terminal's receiving line: the wording of its figures and their fitting into the terminal's width (pure
// functions, from tables), the measurements behind them, and how often the line is drawn, with the run in
// process on the virtual clock at the instrument's pace.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/progress_line.h"
#include "cli/terminal_windowing.h"
#include "cli/transfer_meter.h"
#include "download/download_run.h"
#include "platform/posix/posix_directories.h"
#include "shared_state.h"
#include "sim/sim_driver.h"
#include "ui/strings.h"

namespace {

// Below 1024 the count shows as whole bytes, then as KiB and then MiB, with one decimal under 100
// and none from 100 on. The figure is always cut down, never rounded: 1126 bytes is 1.0996 KiB and
// shows 1.0, 102399 is 99.999 KiB and shows 99.9, and 1048575 is 1023.999 KiB and stays "1023 KiB"
// rather than becoming 1.0 MiB.
TEST(ProgressFigures, BytesTruncatedNeverMoreThanReceived) {
    const std::pair<std::uint64_t, const char*> rows[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1126, "1.0 KiB"},  // 1.0996: not rounded up
        {24678, "24.0 KiB"},
        {102399, "99.9 KiB"},
        {102400, "100 KiB"},
        {1048575, "1023 KiB"},
        {1048576, "1.0 MiB"},
        {104857599, "99.9 MiB"},
        {104857600, "100 MiB"},
    };
    for (const auto& [bytes, text] : rows) {
        char shown[48];
        FormatBytes(bytes, shown, sizeof shown);
        EXPECT_STREQ(shown, text) << bytes;
    }
}

TEST(ProgressFigures, RateFromASecondOn) {
    struct Row {
        std::uint64_t bytes;
        std::uint64_t milliseconds;
        const char* text;
    };
    // The rate is bytes over milliseconds, in KiB/s, cut down like the byte counts: two decimals
    // under 10, one under 100, none from 100 on. So 960 bytes in a second is 0.9375 and shows
    // 0.93, 10239 is 9.999 and shows 9.99, and 2^40 bytes in an hour is about 298261.6 KiB/s and
    // shows 298261.
    const Row rows[] = {
        {5000, 0, ""},
        {5000, RATE_BASIS_MS - 1, ""},  // no basis yet: nothing rather than a wild figure
        {0, 1000, "0.00 KiB/s"},
        {960, 1000, "0.93 KiB/s"},  // 9600 baud, 10 bits a byte, to the last byte
        {96000, 100000, "0.93 KiB/s"},
        {1024, 1000, "1.00 KiB/s"},
        {10239, 1000, "9.99 KiB/s"},
        {10240, 1000, "10.0 KiB/s"},
        {102400, 1000, "100 KiB/s"},
        {std::uint64_t{1} << 40, 3600000, "298261 KiB/s"},  // no overflow on a long, fast run
    };
    for (const Row& row : rows) {
        // The buffer starts non-empty, so the rows that expect "" prove that FormatRate writes an
        // empty string rather than leaving the buffer as it was.
        char shown[48] = "stale";
        FormatRate(row.bytes, row.milliseconds, shown, sizeof shown);
        EXPECT_STREQ(shown, row.text) << row.bytes << " in " << row.milliseconds << " ms";
    }
}

// Only the four report fields are set; the bytes and time since opening stay at whatever
// TransferFigures gives by default.
TransferFigures Reports(unsigned done, unsigned count, std::uint64_t doneMs, std::uint64_t currentMs) {
    TransferFigures figures;
    figures.reportsDone = done;
    figures.reportCount = count;
    figures.reportsDoneMs = doneMs;
    figures.currentReportMs = currentMs;
    return figures;
}

// The rows show the time left as the average report time so far (reportsDoneMs / reportsDone)
// times the reports not yet done, less what the current report has used. For example, (1, 4,
// 10000, 0) leaves 3 × 10 s, which is 30 s. (11, 340, 8250, 0) leaves 329 × 750 ms, which is
// 246.75 s, about 4 min. (2, 87, 120000, 0) leaves 85 min, which is 1 h 25 min. Under a minute the
// figure goes to tens of seconds: 14 s shows as 10 s and 55 s as 1 min. From there it goes to
// whole minutes: 89 s shows 1 min and 90 s shows 2 min.
TEST(ProgressFigures, TimeLeftFromTheAverageReportSoFar) {
    struct Row {
        TransferFigures figures;
        const char* text;
        const char* why;
    };
    const Row rows[] = {
        {Reports(0, 340, 0, 5000), "", "no report finished: no basis"},
        {Reports(1, 2, 1000, 0), "a few seconds left", "the last report, just begun"},
        {Reports(1, 2, 1000, 400), "a few seconds left", "the last report, partly had its share"},
        {Reports(1, 2, 1000, 1000), "", "the last report has had its average: nothing honest to say"},
        {Reports(2, 4, 2000, 5000), "a few seconds left", "a long one now: the one after it is left"},
        {Reports(1, 4, 10000, 0), "about 30 s left", ""},
        {Reports(1, 2, 14000, 0), "about 10 s left", "rounded to ten seconds"},
        {Reports(1, 2, 54000, 0), "about 50 s left", ""},
        {Reports(1, 2, 55000, 0), "about 1 min left", ""},
        {Reports(1, 2, 89000, 0), "about 1 min left", ""},
        {Reports(1, 2, 90000, 0), "about 2 min left", "rounded to the minute"},
        {Reports(11, 340, 11 * 750, 0), "about 4 min left", "329 reports of 750 ms"},
        {Reports(11, 340, 11 * 750, 300), "about 4 min left", ""},
        {Reports(1, 61, 60000, 0), "about 1 h left", ""},
        {Reports(2, 87, 120000, 0), "about 1 h 25 min left", ""},
        {Reports(340, 340, 1000, 0), "", "a count no larger than what is done"},
        {Reports(5, 0, 1000, 0), "", ""},
    };
    for (const Row& row : rows) {
        char shown[48] = "stale";
        FormatTimeLeft(row.figures, shown, sizeof shown);
        EXPECT_STREQ(shown, row.text) << row.figures.reportsDone << " of " << row.figures.reportCount
                                      << " in " << row.figures.reportsDoneMs << " ms, "
                                      << row.figures.currentReportMs << " ms into the next: " << row.why;
    }
}

// The whole line is 78 columns, so it fits in 79 but not in 78, because the last column is kept
// free. The rate at 0.90 is 24678 bytes over 26.5 s, which is 931 B/s.
TEST(ProgressFigures, TheLineFitsTheTerminalLeavingItsLastColumn) {
    TransferFigures figures = Reports(11, 340, 11 * 750, 0);
    figures.bytes = 24678;
    figures.sinceOpenMs = 26500;
    TransferFigures early;
    early.bytes = 264;
    early.sinceOpenMs = 300;
    const char* receiving = "Status: Receiving report #12 of 340...";  // 38 columns
    const std::string all = std::string(receiving) + "  24.0 KiB  0.90 KiB/s  about 4 min left";
    ASSERT_EQ(all.size(), 78u);
    struct Row {
        const char* status;
        const TransferFigures* figures;
        int columns;
        std::string line;
    };
    // Pieces are dropped in a fixed order: the rate, then the bytes, then the time left. Without
    // the rate the line is 38 + 10 + 18 = 66 columns, time left alone makes 56, and bytes alone
    // make 48; each needs one column more than its length.
    const Row rows[] = {
        {receiving, &figures, 200, all},
        {receiving, &figures, 79, all},
        {receiving, &figures, 78, std::string(receiving) + "  24.0 KiB  about 4 min left"},  // the rate goes
        {receiving, &figures, 67, std::string(receiving) + "  24.0 KiB  about 4 min left"},
        {receiving, &figures, 66, std::string(receiving) + "  about 4 min left"},  // then the bytes
        {receiving, &figures, 57, std::string(receiving) + "  about 4 min left"},
        {receiving, &figures, 56, std::string(receiving) + "  24.0 KiB"},  // the bytes alone where they fit
        {receiving, &figures, 49, std::string(receiving) + "  24.0 KiB"},
        {receiving, &figures, 48, receiving},
        {receiving, &figures, 30, "Status: Receiving report #12 "},  // a status too long alone is cut
        {receiving, &figures, 1, ""},
        {"Status: Receiving report #1 of 340...", &early, 80, "Status: Receiving report #1 of 340...  264 B"},
        {"Status: DONE", nullptr, 80, "Status: DONE"},
        {"Status: DONE", nullptr, 5, "Stat"},
        {receiving, &figures, 0, all},  // not known: 80
        {"Gr\xc3\xbc\xc3\x9f"
         "e",
         nullptr, 5, "Gr\xc3\xbc"},  // not inside a character
        {"Gr\xc3\xbc\xc3\x9f"
         "e",
         nullptr, 4, "Gr"},
    };
    for (const Row& row : rows) {
        char line[512];
        ComposeStatusLine(row.status, row.figures, row.columns, line, sizeof line);
        EXPECT_EQ(line, row.line) << row.columns << " columns";
    }
    // An 8-byte buffer holds 7 characters and the terminating null, whatever the terminal's width.
    char small[8];
    ComposeStatusLine(receiving, &figures, 200, small, sizeof small);
    EXPECT_STREQ(small, "Status:") << "never past the buffer";
}

// The meter on the virtual clock: bytes since the link opened, reports and their times.
TEST(TransferMeter, FiguresAsMeasured) {
    // The start is 296 ms short of 2^32, so the advances below carry the tick count past the wrap.
    // The figures checked afterwards still come out as plain differences.
    VirtualClock clock(4294967000u);  // the tick count wraps during the run
    TransferMeter meter(clock);
    meter.Received(50);  // before the link opens: not this link's
    clock.Advance(100);
    meter.LinkOpened();
    meter.Received(264);
    clock.Advance(400);
    meter.ReportStarted(1, 3);
    EXPECT_EQ(meter.Figures().reportsDone, 0u);
    clock.Advance(1000);
    meter.Received(700);
    // The second ReportStarted closes report 1 after its 1000 ms, which gives reportsDone 1 and
    // reportsDoneMs 1000. The 300 ms after it is the current report's time. The bytes are 264 +
    // 700, because the 50 received before LinkOpened are left out.
    meter.ReportStarted(2, 3);
    clock.Advance(300);
    TransferFigures figures = meter.Figures();
    EXPECT_EQ(figures.bytes, 964u);
    EXPECT_EQ(figures.sinceOpenMs, 1700u);
    EXPECT_EQ(figures.reportsDone, 1u);
    EXPECT_EQ(figures.reportCount, 3u);
    EXPECT_EQ(figures.reportsDoneMs, 1000u);
    EXPECT_EQ(figures.currentReportMs, 300u);
}

// The wrapper counts what each read hands the link, and gives its turn before each wait.
TEST(MeteredDriver, CountsTheBytesHandedToTheLinkAndLooksInBeforeEachWait) {
    // At a pace of 1000, the 100 bytes waited for had come after 100 virtual ms. That is the time
    // since opening that the meter shows, and the two reads share exactly those 100 bytes.
    SimInstrument instrument;
    instrument.SetReports({{"R1", "text\f"}});
    instrument.SetPace(1000);
    VirtualClock clock;
    SimDriver sim(instrument, clock);
    TransferMeter meter(clock);
    MeteredDriver driver(sim, meter);
    int turns = 0;
    driver.whileWaiting = [&] { ++turns; };
    DeviceHandle handle = nullptr;
    ASSERT_EQ(driver.Open(0, &handle), DRIVER_OK);
    std::uint32_t count = 0;
    ASSERT_EQ(driver.Write(handle, "GESI\r", 5, &count), DRIVER_OK);
    // whileWaiting runs once for this single wait, before the wait rather than per byte.
    EXPECT_TRUE(driver.WaitForBytes(handle, 100, 1000));
    EXPECT_EQ(turns, 1);
    unsigned char bytes[264];
    ASSERT_EQ(driver.Read(handle, bytes, 60, &count), DRIVER_OK);
    ASSERT_EQ(count, 60u);
    ASSERT_EQ(driver.Read(handle, bytes, 264, &count), DRIVER_OK);
    EXPECT_EQ(count, 40u) << "only what had come by then";
    EXPECT_EQ(meter.Figures().bytes, 100u);
    EXPECT_EQ(meter.Figures().sinceOpenMs, 100u);
    ASSERT_EQ(driver.Close(handle), DRIVER_OK);
    EXPECT_NE(driver.Read(handle, bytes, 1, &count), DRIVER_OK);
    EXPECT_EQ(meter.Figures().bytes, 100u) << "a failed read counts nothing";
}

// A stream that notes each write with the virtual time it came at: the windowing flushes each drawing whole.
class TimedWrites {
  public:
    // Only a write function is given, so the stream can only be written. The full 4096-byte buffer
    // means each fflush reaches Write as one call, which is recorded as one drawing.
    explicit TimedWrites(VirtualClock& clock) : clock_(clock) {
        cookie_io_functions_t functions{nullptr, &TimedWrites::Write, nullptr, nullptr};
        file_ = fopencookie(this, "w", functions);
        std::setvbuf(file_, buffer_, _IOFBF, sizeof buffer_);
    }
    ~TimedWrites() { std::fclose(file_); }
    std::FILE* File() const { return file_; }

    struct Drawing {
        std::uint32_t at;
        std::string text;
    };
    std::vector<Drawing> drawings;
    std::string All() const {
        std::string all;
        for (const Drawing& drawing : drawings) {
            all += drawing.text;
        }
        return all;
    }

  private:
    static ssize_t Write(void* cookie, const char* bytes, std::size_t length) {
        auto* self = static_cast<TimedWrites*>(cookie);
        // The time stamped is when stdio flushes, not when the text was put. Returning the full
        // length tells stdio that everything was taken.
        self->drawings.push_back({self->clock_.Now(), std::string(bytes, length)});
        return static_cast<ssize_t>(length);
    }
    VirtualClock& clock_;
    std::FILE* file_;
    char buffer_[4096];
};

// The line of a drawing "\r<line>\033[K" (with a "\n" after it when it ended the line).
std::string LineOf(const std::string& drawing) {
    // Text that does not begin with "\r", such as a plain status line off a terminal, gives "".
    // The erase "\r\033[K" also gives "", because the escape is found at position 1 and the length
    // taken is 0.
    if (drawing.size() < 4 || drawing[0] != '\r') {
        return "";
    }
    return drawing.substr(1, drawing.find("\033[K") - 1);
}

// The windowing's drawing with a meter, the run's calls made by hand on the virtual clock.
class MeteredLineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        settings.outputIsTerminal = true;
        Make();
    }
    // Settings are passed when the windowing is built, so a test that changes them calls Make
    // again. The meter's link opens here, so time since opening counts from the windowing's
    // creation.
    void Make() {
        windowing = std::make_unique<TerminalWindowing>(writes.File(), -1, settings, &interrupt);
        windowing->meter = &meter;
        // The width is read at each drawing through this lambda, so a test can change columns
        // between calls.
        windowing->terminalColumns = [this] { return columns; };
        meter.LinkOpened();
    }
    void Show(const char* text) { windowing->SetControlText(windowing.get(), IDC_STATUS, text); }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const auto& drawing : writes.drawings) {
            lines.push_back(LineOf(drawing.text));
        }
        return lines;
    }

    VirtualClock clock;
    TransferMeter meter{clock};
    TimedWrites writes{clock};
    TerminalSettings settings;
    volatile std::sig_atomic_t interrupt = 0;
    int columns = 100;
    std::unique_ptr<TerminalWindowing> windowing;
};

// Show draws at once at time 0 with 0 B, before the 264 bytes arrive. The refreshes and the pump
// before STATUS_REDRAW_MS draw nothing. At STATUS_REDRAW_MS one refresh draws 364 B and the second
// call at the same time adds nothing. At twice that, the pump draws again even though no new bytes
// came.
TEST_F(MeteredLineTest, RefreshedAtMostFourTimesASecond) {
    Show("Status: Receiving report #1 of 3...");
    meter.Received(264);
    windowing->RefreshStatusLine();
    clock.Advance(STATUS_REDRAW_MS - 1);
    windowing->RefreshStatusLine();
    windowing->HandleOneMessage(windowing.get());
    clock.Advance(1);
    meter.Received(100);
    windowing->RefreshStatusLine();
    windowing->RefreshStatusLine();
    clock.Advance(STATUS_REDRAW_MS);
    windowing->HandleOneMessage(windowing.get());  // the pump refreshes too
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Status: Receiving report #1 of 3...  0 B",
                                                 "Status: Receiving report #1 of 3...  364 B",
                                                 "Status: Receiving report #1 of 3...  364 B"}));
    EXPECT_EQ(writes.drawings[1].at, STATUS_REDRAW_MS);
    EXPECT_EQ(writes.drawings[2].at, 2 * STATUS_REDRAW_MS);
}

// Report #2 comes STATUS_REDRAW_MS after #1 and is drawn at once. Report #3 comes only 10 ms
// later, so it waits for the refresh, which lands at 2 × STATUS_REDRAW_MS.
TEST_F(MeteredLineTest, ANewReportAtOnceUnlessReportsComeFasterThanThat) {
    Show("Status: Receiving report #1 of 4...");
    clock.Advance(STATUS_REDRAW_MS);
    Show("Status: Receiving report #2 of 4...");  // at once: the last new report was drawn long enough ago
    clock.Advance(10);
    Show("Status: Receiving report #3 of 4...");  // too soon: shown by the next refresh
    clock.Advance(STATUS_REDRAW_MS - 10);
    windowing->RefreshStatusLine();
    ASSERT_EQ(Lines().size(), 3u);
    EXPECT_EQ(Lines()[1].substr(0, 35), "Status: Receiving report #2 of 4...");
    EXPECT_EQ(Lines()[2].substr(0, 35), "Status: Receiving report #3 of 4...");
    EXPECT_EQ(writes.drawings[2].at, 2 * STATUS_REDRAW_MS);
}

// Only a receiving line is refreshed, and only while it is on the terminal.
TEST_F(MeteredLineTest, NoRefreshOfAnEndedAsideOrFinishedLine) {
    Show("Status: Receiving report #1 of 1...");
    windowing->SetStatusLineAside();
    clock.Advance(STATUS_REDRAW_MS);
    windowing->RefreshStatusLine();
    // Restore draws again still showing 0 B, because nothing was received. The DONE line carries
    // no figures although a meter is set, and nothing is drawn after it.
    windowing->RestoreStatusLine();  // drawn again at once, with the figures
    clock.Advance(STATUS_REDRAW_MS);
    Show(StringTableText(IDS_STATUS_DONE));
    clock.Advance(STATUS_REDRAW_MS);
    windowing->RefreshStatusLine();
    windowing->Finish();
    clock.Advance(STATUS_REDRAW_MS);
    windowing->RefreshStatusLine();
    EXPECT_EQ(writes.All(),
              "\rStatus: Receiving report #1 of 1...  0 B\033[K\r\033[K"
              "\rStatus: Receiving report #1 of 1...  0 B\033[K\rStatus: DONE\033[K\n");
}

// 5000 bytes over 2 s shows as 4.8 KiB (4.88 cut down) at 2.44 KiB/s. There is no time left
// because no report has finished.
TEST_F(MeteredLineTest, EveryDrawingFitsTheWidthAsItIsThen) {
    meter.Received(5000);
    clock.Advance(2000);
    Show("Status: Receiving report #1 of 2...");
    // At 30 columns the line is cut to 29 characters, ending in the middle of the status.
    columns = 30;  // the window made narrower
    clock.Advance(STATUS_REDRAW_MS);
    windowing->RefreshStatusLine();
    columns = 0;  // a terminal that does not say
    windowing->SetStatusLineAside();
    // Restored at a width of 0, taken as 80, the full line fits again. The rate falls to 2.17
    // KiB/s because the same 5000 bytes are now spread over the longer time since opening.
    windowing->RestoreStatusLine();
    Show("Status: CANCELLED");
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{
                  "Status: Receiving report #1 of 2...  4.8 KiB  2.44 KiB/s", "Status: Receiving report #1 o",
                  "",  // set aside
                  "Status: Receiving report #1 of 2...  4.8 KiB  2.17 KiB/s", "Status: CANCELLED"}));
}

// Not on a terminal, or quiet: the lines as they always were, whatever is measured.
TEST_F(MeteredLineTest, PlainLinesAndQuietAreUntouched) {
    for (bool quiet : {false, true}) {
        writes.drawings.clear();
        settings.outputIsTerminal = false;
        settings.quiet = quiet;
        // Drawings were cleared first, so only the new windowing's output is checked. Off a
        // terminal each status is its own plain line, with no "\r", escape or figures; quiet
        // writes nothing at all.
        Make();
        meter.Received(3000);
        clock.Advance(5000);
        Show("Status: Receiving report #1 of 2...");
        clock.Advance(5000);
        windowing->RefreshStatusLine();
        windowing->HandleOneMessage(windowing.get());
        Show("Status: Receiving report #2 of 2...");
        Show(StringTableText(IDS_STATUS_DONE));
        windowing->Finish();
        EXPECT_EQ(writes.All(),
                  quiet ? ""
                        : "Status: Receiving report #1 of 2...\nStatus: Receiving report #2 of 2...\n"
                          "Status: DONE\n");
    }
}

// The whole run in process at the pace of the instrument's line, through the metered driver: the line moves
// while a chunk of 2000 bytes dribbles in for two seconds, with no pump meanwhile, and never faster than the
// limit.
TEST(MeteredRun, TheLineMovesWhileAChunkComesAndNoFasterThanTheLimit) {
    const std::string folder = testing::TempDir() + "fw-metered-run-" + std::to_string(getpid());
    std::filesystem::remove_all(folder);
    // RunDownload writes its reports under reportFolder, which is emptied before and after the
    // run.
    std::snprintf(reportFolder, sizeof reportFolder, "%s", folder.c_str());
    SimInstrument instrument;
    instrument.SetReports({{"R1", std::string(1999, 'a') + "\f"},
                           {"R2", std::string(999, 'b') + "\f"},
                           {"R3", std::string(999, 'c') + "\f"}});
    instrument.SetChunkSize(2000);
    instrument.SetPace(960);
    VirtualClock clock;
    SimDriver sim(instrument, clock);
    TransferMeter meter(clock);
    MeteredDriver driver(sim, meter);
    PosixDirectories directories;
    InstallDirectories(&directories);
    InstallClock(&clock);
    InstallDriver(&driver);
    TimedWrites writes(clock);
    TerminalSettings settings;
    settings.outputIsTerminal = true;
    settings.erase = EraseAnswer::No;
    volatile std::sig_atomic_t interrupt = 0;
    TerminalWindowing terminal(writes.File(), -1, settings, &interrupt);
    terminal.meter = &meter;
    terminal.terminalColumns = [] { return 100; };
    // The run has no pump while a chunk is coming, so the only refreshes in that time come from
    // the metered driver's turn before each wait.
    driver.whileWaiting = [&] { terminal.RefreshStatusLine(); };
    InstallWindowing(&terminal);
    RunDownload();
    terminal.Finish();
    directories.ReturnToStartDirectory();
    std::filesystem::remove_all(folder);

    EXPECT_EQ(terminal.StatusTextId(), IDS_STATUS_DONE);
    const std::string all = writes.All();
    const std::string done = "\rStatus: DONE\033[K\n";
    ASSERT_GE(all.size(), done.size());
    EXPECT_EQ(all.substr(all.size() - done.size()), done) << "the line ended at the end";
    std::uint32_t lastDrawn = 0;
    std::uint32_t lastReportDrawn = 0;
    double lastBytes = 0;
    int lastNumber = 0;
    int firstReportDrawings = 0;
    for (const auto& drawing : writes.drawings) {
        // rfind from position 0 tests whether the text starts with this prefix. Erasures and the
        // DONE line are skipped here.
        if (drawing.text.rfind("\rStatus: Receiving", 0) != 0) {
            continue;
        }
        SCOPED_TRACE(drawing.text);
        int number = 0;
        double figure = 0;
        char unit[8] = "";
        ASSERT_EQ(std::sscanf(LineOf(drawing.text).c_str(), "Status: Receiving report #%d of 3...  %lf %7s",
                              &number, &figure, unit),
                  3);
        // A KiB figure is cut down, so bytes are only approximate, but a rise in bytes still shows
        // as a rise here. At about 4 KB in all, MiB never appears.
        const double bytes = figure * (std::strcmp(unit, "KiB") == 0 ? 1024 : 1);
        // A new report must be the next number and, after the first one, must come at least
        // STATUS_REDRAW_MS after the previous new report's drawing.
        if (number != lastNumber) {
            EXPECT_EQ(number, lastNumber + 1);
            EXPECT_TRUE(lastNumber == 0 || drawing.at - lastReportDrawn >= STATUS_REDRAW_MS);
            lastReportDrawn = drawing.at;
        } else {
            // Within one report, each refresh comes after the limit and no more than 5 ms late.
            // That is the pace of the waits while bytes keep coming.
            EXPECT_GE(drawing.at - lastDrawn, STATUS_REDRAW_MS) << "a refresh too soon";
            EXPECT_LE(drawing.at - lastDrawn, STATUS_REDRAW_MS + 5) << "bytes kept coming: refreshed in time";
            EXPECT_GT(bytes, lastBytes) << "each refresh tells bytes that came since the last";
        }
        firstReportDrawings += number == 1 ? 1 : 0;
        lastNumber = number;
        lastDrawn = drawing.at;
        lastBytes = bytes;
    }
    EXPECT_EQ(lastNumber, 3);
    EXPECT_GE(firstReportDrawings, 8) << "2 s of one chunk, four drawings a second";
    // 960 bytes a second is 0.9375 KiB/s, so the rate shows as 0.93.
    EXPECT_NE(all.find("  0.9"), std::string::npos) << "the rate of a 9600-baud line: " << all;
    EXPECT_NE(all.find(" KiB/s  a few seconds left"), std::string::npos) << all;
}

}  // namespace
