// fetchwell.exe end to end under Wine: the real program with the stand-in FTD2XX.DLL beside it (or none),
// driven from outside through its dialog and message boxes, with the files it writes and the registry value
// it keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/windows/resource_ids_windows.h"
#include "program_driver.h"
#include "sim/instrument.h"
#include "ui/strings.h"
#include "windows_test_support.h"

namespace {

// The key under the current user whose "filepath" value the program reads for its report folder;
// StoreFolder, ForgetStoredFolder and StoredFolder all work on this one value.
const char REGISTRY_KEY[] = "Software\\Quillfen\\Fetchwell";
const char TITLE_ERROR[] = "DOWNLOAD ERROR";
const char TITLE_ERASE[] = "ERASE TEST RECORDS";
const char ERASE_COMMAND[] = "write 45 52 45 43 0D\n";

class EndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The scratch path ends in a backslash, since "app\\" is appended to it directly; reports_
        // has none, so paths under it add "\\" themselves.
        scratch_ = NewScratchFolder("end-to-end");
        app_ = scratch_ + "app\\";
        reports_ = scratch_ + "reports";
        ASSERT_TRUE(CreateDirectoryA(app_.c_str(), nullptr));
        ASSERT_TRUE(
            CopyFileA((ProgramFolder() + "fetchwell.exe").c_str(), (app_ + "fetchwell.exe").c_str(), FALSE));
        // Only the value is stored, and the reports folder itself is not created here; tests that
        // need it in advance create it.
        StoreFolder(reports_);
    }
    void TearDown() override {
        // The program's driver is dropped before the folder the program was started from is
        // removed.
        program_.reset();
        SetEnvironmentVariableA("FETCHWELL_STANDIN", nullptr);
        RemoveFolder(scratch_);
    }

    // The instrument on the USB port: the stand-in driver beside the program, playing these settings.
    void Instrument(const std::string& settings) {
        // The library is copied beside the program before the settings file is written and named
        // in the environment.
        PlaceDriverLibrary(app_);
        InstrumentSettings(settings);
    }
    void PlaceDriverLibrary(const std::string& folder) {
        ASSERT_TRUE(
            CopyFileA((ProgramFolder() + "FTD2XX.DLL").c_str(), (folder + "FTD2XX.DLL").c_str(), FALSE));
    }
    void InstrumentSettings(const std::string& settings) {
        std::string path = scratch_ + "standin.txt";
        // A log line is appended to the caller's settings, so "reports sample" becomes "reports
        // sample\nlog <scratch>standin.log\n", and InstrumentLog reads that file.
        ASSERT_TRUE(WriteWholeFile(path, settings + "\nlog " + scratch_ + "standin.log\n"));
        SetEnvironmentVariableA("FETCHWELL_STANDIN", path.c_str());
    }
    std::string InstrumentLog() {
        std::string log;
        ReadWholeFile(scratch_ + "standin.log", &log);
        return log;
    }

    void StoreFolder(const std::string& folder) {
        // The size counts the terminating NUL, so a 9-character folder is stored as 10 bytes.
        ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, REGISTRY_KEY, "filepath", REG_SZ, folder.c_str(),
                                  static_cast<DWORD>(folder.size() + 1)),
                  ERROR_SUCCESS);
    }
    // The whole key goes, so the next start behaves as a first start.
    void ForgetStoredFolder() { RegDeleteTreeA(HKEY_CURRENT_USER, REGISTRY_KEY); }
    // The stored folder, or "<none>".
    std::string StoredFolder() {
        char value[2048];
        DWORD size = sizeof value;
        if (RegGetValueA(HKEY_CURRENT_USER, REGISTRY_KEY, "filepath", RRF_RT_REG_SZ, nullptr, value, &size) !=
            ERROR_SUCCESS) {
            return "<none>";
        }
        return value;
    }

    ProgramDriver& StartProgram() {
        program_ = std::make_unique<ProgramDriver>();
        // EXPECT rather than ASSERT, because the method returns a reference: a failed start is
        // recorded and the test goes on.
        EXPECT_TRUE(program_->Start(app_ + "fetchwell.exe", app_));
        EXPECT_TRUE(program_->WaitForDialog()) << "the dialog did not come up";
        return *program_;
    }
    ProgramDriver& Program() { return *program_; }

    // Waits until a control of the dialog reads `text`; on a time-out the test sees what it read last.
    void ExpectText(int controlId, const std::string& text) {
        std::string last;
        // The assignment inside the condition keeps the last reading, so a time-out message shows
        // what the control actually held.
        bool seen = WaitUntil([&] { return (last = program_->Text(controlId)) == text; });
        EXPECT_TRUE(seen) << "control " << controlId << " reads \"" << last << "\", not \"" << text << "\"";
    }
    void ExpectIdle(const char* status) {
        ExpectText(IDC_EXIT, "Exit");
        ExpectText(IDC_STATUS, status);
        // At rest all five controls are enabled and Exit reads "Exit"; ExpectDownloading checks
        // the opposite state.
        for (int control : {IDC_FOLDER, IDC_DOWNLOAD, IDC_BROWSE, IDC_HELP, IDC_EXIT}) {
            EXPECT_TRUE(Program().Enabled(control)) << "control " << control;
        }
    }
    void ExpectDownloading() {
        // Reads once without waiting, so callers use it only where the program is held in a
        // download: while the erase question is up, or once the status shows a report being
        // received.
        EXPECT_EQ(Program().Text(IDC_EXIT), "Cancel");
        for (int control : {IDC_FOLDER, IDC_DOWNLOAD, IDC_BROWSE, IDC_HELP}) {
            EXPECT_FALSE(Program().Enabled(control)) << "control " << control;
        }
        EXPECT_TRUE(Program().Enabled(IDC_EXIT));
    }
    // Answers the box with this caption, after checking its text.
    void AnswerBox(const char* caption, const char* text, int answer) {
        MessageBoxView box;
        // An ASSERT failure here ends only this helper; the calling test goes on to its next
        // check.
        ASSERT_TRUE(Program().WaitForBox(caption, &box)) << "no box \"" << caption << "\"";
        EXPECT_EQ(box.text, text);
        Program().Answer(box, answer);
        EXPECT_TRUE(Program().WaitUntilClosed(box));
    }
    void ExitWithCodeZero() {
        Program().Command(IDC_EXIT);
        // Starts at 1, so a code that WaitForExit does not fill in cannot pass as 0.
        DWORD code = 1;
        EXPECT_TRUE(Program().WaitForExit(&code));
        EXPECT_EQ(code, 0u);
    }

    // The report files as the folder holds them: name and bytes.
    std::vector<std::pair<std::string, std::string>> ReportFiles() {
        std::vector<std::pair<std::string, std::string>> files;
        WIN32_FIND_DATAA entry;
        // The folder may not exist, for example after a run that stopped before creating it; the
        // list is then empty.
        HANDLE search = FindFirstFileA((reports_ + "\\*").c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE) {
            return files;
        }
        do {
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                std::string content;
                ReadWholeFile(reports_ + "\\" + entry.cFileName, &content);
                files.emplace_back(entry.cFileName, content);
            }
        } while (FindNextFileA(search, &entry));
        FindClose(search);
        // Sorted by name, so index i is the i-th name in alphabetical order, whatever order the
        // directory listing gave.
        std::sort(files.begin(), files.end());
        return files;
    }
    std::string ReportFile(const std::string& name) {
        std::string content = "<missing>";
        ReadWholeFile(reports_ + "\\" + name, &content);
        return content;
    }

    std::string scratch_;
    std::string app_;
    std::string reports_;
    std::unique_ptr<ProgramDriver> program_;
};

TEST_F(EndToEndTest, StartsIdleAndCentredWhereHelpAndEscChangeNothing) {
    Instrument("reports sample");
    StartProgram();
    ExpectIdle("Status: IDLE");
    EXPECT_EQ(Program().Text(IDC_FOLDER), reports_);
    EXPECT_EQ(Program().Text(IDC_FOLDER_LABEL), "Save report files to:");
    EXPECT_EQ(Program().Text(IDC_DOWNLOAD), "Download Reports");

    RECT window;
    ASSERT_TRUE(GetWindowRect(Program().Dialog(), &window));
    // Centred: for a 1024-pixel screen and a 400-pixel window, left must be (1024 - 400) / 2 =
    // 312.
    EXPECT_EQ(window.left, (GetSystemMetrics(SM_CXSCREEN) - (window.right - window.left)) / 2);
    EXPECT_EQ(window.top, (GetSystemMetrics(SM_CYSCREEN) - (window.bottom - window.top)) / 2);

    Program().Click(IDC_HELP);
    MessageBoxView help;
    ASSERT_TRUE(Program().WaitForBox("Fetchwell HELP", &help));
    EXPECT_EQ(help.text, StringTableText(IDS_HELP_TEXT));
    EXPECT_EQ(help.buttons, std::vector<int>{IDOK});
    Program().Answer(help, IDOK);
    EXPECT_TRUE(Program().WaitUntilClosed(help));
    EXPECT_EQ(Program().Text(IDC_STATUS), "Status: IDLE");

    // Esc, then a key in the folder field: once the key shows, Esc has been handled, and the window is still
    // up.
    Program().Command(IDCANCEL);
    Program().CaretToEnd();
    Program().Type("!");
    ExpectText(IDC_FOLDER, reports_ + "!");
    EXPECT_TRUE(IsWindowVisible(Program().Dialog()));
    ExitWithCodeZero();
}

TEST_F(EndToEndTest, FirstStartStoresTheDefaultFolderAndEveryEditIsSaved) {
    ForgetStoredFolder();
    StartProgram();
    // With the key removed, the program must write its default folder back on its own.
    EXPECT_TRUE(WaitUntil([&] { return StoredFolder() == "C:\\ZT914reports"; })) << StoredFolder();
    EXPECT_EQ(Program().Text(IDC_FOLDER), "C:\\ZT914reports");

    Program().SelectAll();
    std::string typed;
    // One key at a time, each checked both in the field and in the registry, so every single edit
    // is seen to be stored and not just the final text.
    for (char key : std::string("D:\\Site 4")) {
        Program().Type(std::string(1, key));
        typed += key;
        ExpectText(IDC_FOLDER, typed);
        EXPECT_TRUE(WaitUntil([&] { return StoredFolder() == typed; }))
            << StoredFolder() << " after " << typed;
    }
    // Backspace drops the "4", leaving "D:\\Site " with its trailing space.
    Program().Type("\b");
    EXPECT_TRUE(WaitUntil([&] { return StoredFolder() == "D:\\Site "; })) << StoredFolder();

    // Emptied: the next start shows the empty field, not the default.
    Program().SelectAll();
    Program().Type("\b");
    EXPECT_TRUE(WaitUntil([&] { return StoredFolder().empty(); })) << StoredFolder();
    ExitWithCodeZero();
    StartProgram();
    EXPECT_EQ(Program().Text(IDC_FOLDER), "");
    EXPECT_EQ(StoredFolder(), "");
    ExitWithCodeZero();
}

TEST_F(EndToEndTest, DownloadSavesEveryReportByteForByteAndObeysTheEraseAnswers) {
    Instrument("reports sample\nchunk-size 200");
    StartProgram();
    std::vector<SimReport> reports = SampleReports();
    const char* names[] = {"DRILL 18V_CHG-R002.TXT", "EXT LEAD 10M-R003.TXT", "KETTLE 2200W-R001.TXT"};
    // Maps sorted position to SampleReports index: files[0], the DRILL report, is sample 1; EXT
    // LEAD is sample 2; KETTLE is sample 0.
    const std::size_t order[] = {1, 2, 0};  // the names sorted

    struct Case {
        const char* name;
        std::vector<int> answers;  // to the first erase question, then to the second if it comes
        bool erased;
    };
    const Case cases[] = {
        {"No at once", {IDNO}, false},
        {"Yes, then No", {IDYES, IDNO}, false},
        {"Yes to both", {IDYES, IDYES}, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The log is emptied before each case, so the finds below see only this case's run.
        ASSERT_TRUE(WriteWholeFile(scratch_ + "standin.log", ""));
        Program().Click(IDC_DOWNLOAD);

        MessageBoxView ask;
        ASSERT_TRUE(Program().WaitForBox(TITLE_ERASE, &ask));
        EXPECT_EQ(ask.text, "Erase Test Records in ZT914 memory?");
        EXPECT_EQ(ask.defaultButton, IDNO);
        // The status already reads DONE while the question is up, yet the controls still show the
        // download state.
        EXPECT_EQ(Program().Text(IDC_STATUS), "Status: DONE");
        ExpectDownloading();
        Program().Answer(ask, test.answers[0]);
        ASSERT_TRUE(Program().WaitUntilClosed(ask));
        // Only the Yes answers carry a second entry, and only after Yes does the confirmation
        // follow.
        if (test.answers.size() > 1) {
            MessageBoxView confirm;
            ASSERT_TRUE(Program().WaitForBox(TITLE_ERASE, &confirm));
            EXPECT_EQ(confirm.text, "Erase Test Records in ZT914 memory:\n\nAre you sure?");
            EXPECT_EQ(confirm.defaultButton, IDNO);
            Program().Answer(confirm, test.answers[1]);
            ASSERT_TRUE(Program().WaitUntilClosed(confirm));
        }
        // Whatever the answers, the run ends idle with DONE as its status.
        ExpectIdle("Status: DONE");
        MessageBoxView stray;
        EXPECT_FALSE(Program().AnyBox(&stray)) << stray.caption << ": " << stray.text;

        auto files = ReportFiles();
        ASSERT_EQ(files.size(), reports.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(files[i].first, names[i]);
            EXPECT_TRUE(files[i].second == reports[order[i]].text) << files[i].first << " differs";
        }
        std::string log = InstrumentLog();
        // Comparing the find with the bool makes the line's presence and the case's erased flag
        // agree in both directions.
        EXPECT_EQ(log.find(ERASE_COMMAND) != std::string::npos, test.erased) << log;
        EXPECT_EQ(log.find("close erased") != std::string::npos, test.erased);
    }
    ExitWithCodeZero();
}

// An earlier report that a spreadsheet keeps open, for writing and without sharing its deletion, cannot be
// kept aside: the download ends with the file error, the instrument is told of no report and erases nothing,
// and the earlier file is as it was. Once the spreadsheet lets it go, the same download saves everything.
TEST_F(EndToEndTest, AnEarlierReportHeldOpenByAnotherProgramIsTheFileErrorAndNothingIsErased) {
    Instrument("reports sample");
    ASSERT_TRUE(CreateDirectoryA(reports_.c_str(), nullptr));
    const std::string earlier = reports_ + "\\KETTLE 2200W-R001.TXT";
    // The form feed makes this content differ from every sample report, so it can be picked out
    // later.
    ASSERT_TRUE(WriteWholeFile(earlier, "last week's kettle\f"));
    // Sharing read only, with neither write nor delete shared, so the program cannot move or
    // replace the file while this handle is open.
    HANDLE spreadsheet = CreateFileA(earlier.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(spreadsheet, INVALID_HANDLE_VALUE);
    StartProgram();
    Program().Click(IDC_DOWNLOAD);
    AnswerBox(TITLE_ERROR, StringTableText(IDS_ERR_FILE), IDOK);
    ExpectIdle("Status: CANCELLED");
    std::string log = InstrumentLog();
    EXPECT_NE(log.find("close aborted\nacknowledged 0\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(ERASE_COMMAND), std::string::npos) << log;
    // Released before the old content is read back and before the second download.
    CloseHandle(spreadsheet);
    EXPECT_EQ(ReportFile("KETTLE 2200W-R001.TXT"), "last week's kettle\f");

    // A fresh log, so the second run's close line is not confused with the first run's.
    ASSERT_TRUE(WriteWholeFile(scratch_ + "standin.log", ""));
    Program().Click(IDC_DOWNLOAD);
    AnswerBox(TITLE_ERASE, "Erase Test Records in ZT914 memory?", IDNO);
    ExpectIdle("Status: DONE");
    EXPECT_EQ(ReportFile("KETTLE 2200W-R001.TXT"), SampleReports()[0].text);
    // All three sample reports were acknowledged this time.
    EXPECT_NE(InstrumentLog().find("close\nacknowledged 3\n"), std::string::npos) << InstrumentLog();
    int keptAside = 0;
    for (const auto& [name, content] : ReportFiles()) {
        // Each bool adds 0 or 1; exactly one file still holding the old content shows the earlier
        // report was kept under another name, not overwritten or lost.
        keptAside += content == "last week's kettle\f";
    }
    EXPECT_EQ(keptAside, 1) << "the earlier file kept aside";
    ExitWithCodeZero();
}

TEST_F(EndToEndTest, AStalledTransferShowsTheTimeOutThenCancelled) {
    // The instrument falls silent inside the first report's text.
    Instrument("reports sample\nsilent-from-byte 600");
    StartProgram();
    Program().Click(IDC_DOWNLOAD);
    MessageBoxView box;
    ASSERT_TRUE(Program().WaitForBox(TITLE_ERROR, &box));
    EXPECT_EQ(box.text, "Data transfer timeout");
    EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
    // Checked while the error box is still up: no close has been logged yet.
    EXPECT_EQ(InstrumentLog().find("close"), std::string::npos) << "the link stays open while the box is up";
    Program().Answer(box, IDOK);
    ExpectIdle("Status: CANCELLED");
    EXPECT_TRUE(WaitUntil([&] { return InstrumentLog().find("close\n") != std::string::npos; }));
    ExitWithCodeZero();
}

// Neither PlaceDriverLibrary nor InstrumentSettings is called, so the app folder holds no library.
TEST_F(EndToEndTest, WithoutTheDriverLibraryTheInstrumentIsNotConnected) {
    // No FTD2XX.DLL anywhere the program looks.
    StartProgram();
    Program().Click(IDC_DOWNLOAD);
    AnswerBox(TITLE_ERROR, "ZT914 not connected to PC USB", IDOK);
    ExpectIdle("Status: CANCELLED");
    ExitWithCodeZero();
}

TEST_F(EndToEndTest, ADriverLibraryInTheReportFolderIsNeverLoaded) {
    // A download makes the report folder the current directory before it opens the link; a library of the
    // driver's name there is not the driver.
    ASSERT_TRUE(CreateDirectoryA(reports_.c_str(), nullptr));
    // The trailing backslash is needed because PlaceDriverLibrary appends the file name directly.
    PlaceDriverLibrary(reports_ + "\\");
    // Settings with a log are written, so any load of the library in the report folder would leave
    // a log; the empty log checked below shows none happened.
    InstrumentSettings("reports sample");
    StartProgram();
    // Run twice: the second run starts after the first has already made the report folder the
    // current directory.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        Program().Click(IDC_DOWNLOAD);
        AnswerBox(TITLE_ERROR, "ZT914 not connected to PC USB", IDOK);
        ExpectIdle("Status: CANCELLED");
    }
    EXPECT_EQ(InstrumentLog(), "");
    ExitWithCodeZero();
}

TEST_F(EndToEndTest, CancelStopsTheDownloadWithoutABox) {
    // Twenty generated reports of 3000 bytes each, paced slowly enough for the test to catch the
    // status at report #3 and cancel.
    Instrument("reports generated 20 3000\npace 30000");
    StartProgram();
    Program().Click(IDC_DOWNLOAD);
    ExpectText(IDC_STATUS, "Status: Receiving report #3 of 20...");
    ExpectDownloading();
    Program().Click(IDC_EXIT);
    ExpectIdle("Status: CANCELLED");
    MessageBoxView stray;
    EXPECT_FALSE(Program().AnyBox(&stray)) << stray.caption << ": " << stray.text;
    std::string log = InstrumentLog();
    // The last write before the aborted close, found as one run of lines in the log.
    EXPECT_NE(log.find("write 58\nclose aborted"), std::string::npos) << log;

    // The reports that came whole are whole; the run stopped long before the last.
    std::vector<SimReport> reports = GeneratedReports(20, 3000);
    // Generated names carry a zero-padded number, so reports[0] and reports[1] map to these two
    // files.
    EXPECT_EQ(ReportFile("ASSET 00001-R001.TXT"), reports[0].text);
    EXPECT_EQ(ReportFile("ASSET 00002-R002.TXT"), reports[1].text);
    EXPECT_LT(ReportFiles().size(), 20u);
    // Cancel ends only the download; the program stays up, unlike closing the window in the next
    // test.
    EXPECT_TRUE(Program().Running());
    ExitWithCodeZero();
}

TEST_F(EndToEndTest, ClosingTheWindowDuringADownloadLetsTheDownloadFinish) {
    Instrument("reports generated 12 3000\npace 30000");
    StartProgram();
    Program().Click(IDC_DOWNLOAD);
    ExpectText(IDC_STATUS, "Status: Receiving report #2 of 12...");
    // Closing the window mid-download does not stop the run: the erase question still comes, and
    // the program exits only after it is answered.
    Program().CloseBox();
    AnswerBox(TITLE_ERASE, "Erase Test Records in ZT914 memory?", IDNO);
    DWORD code = 1;
    ASSERT_TRUE(Program().WaitForExit(&code));
    EXPECT_EQ(code, 0u);

    std::vector<SimReport> reports = GeneratedReports(12, 3000);
    auto files = ReportFiles();
    // All twelve files exist; the zero-padded generated names sort in generation order, so
    // files[i] pairs with reports[i].
    ASSERT_EQ(files.size(), reports.size());
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_TRUE(files[i].second == reports[i].text) << files[i].first << " differs";
    }
    EXPECT_NE(InstrumentLog().find("close\n"), std::string::npos);
}

TEST_F(EndToEndTest, BrowseTakesTheChosenFolderAndCancelChangesNothing) {
    StartProgram();
    Program().Click(IDC_BROWSE);
    MessageBoxView picker;
    ASSERT_TRUE(Program().WaitForBox("Browse for Folder", &picker));
    // The picker's prompt is found among its texts, not in a single text field.
    EXPECT_NE(std::find(picker.texts.begin(), picker.texts.end(), "Select a folder for report files..."),
              picker.texts.end());
    Program().Answer(picker, IDCANCEL);
    ASSERT_TRUE(Program().WaitUntilClosed(picker));
    EXPECT_EQ(Program().Text(IDC_FOLDER), reports_);
    EXPECT_EQ(StoredFolder(), reports_);

    // The picker opens at the desktop, which is what OK then chooses.
    Program().Click(IDC_BROWSE);
    ASSERT_TRUE(Program().WaitForBox("Browse for Folder", &picker));
    Program().Answer(picker, IDOK);
    ASSERT_TRUE(Program().WaitUntilClosed(picker));
    std::string chosen = Program().Text(IDC_FOLDER);
    // Eight is the length of "\\Desktop", the end of whatever path the desktop has on this
    // machine.
    EXPECT_EQ(chosen.substr(chosen.size() - 8), "\\Desktop") << chosen;
    EXPECT_TRUE(WaitUntil([&] { return StoredFolder() == chosen; })) << StoredFolder();
    // Choosing a folder leaves the status at IDLE.
    EXPECT_EQ(Program().Text(IDC_STATUS), "Status: IDLE");
    ExitWithCodeZero();
}

}  // namespace
