// The Windows half of bench/run-windows-cpu-share: runs one download of fetchwell.exe with the stand-in
// instrument (its settings named by FETCHWELL_STANDIN) and says on standard output when each phase begins,
// so that the script can read the program's CPU time from Linux at those moments. While the download runs it
// sends the program nothing: a message would wake it, and its cost is what is measured. Usage (inside
// wine-session): fetchwell_cpu_share.exe EXPECTED_REPORTS
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/windows/resource_ids_windows.h"
#include "program_driver.h"
#include "windows_test_support.h"

namespace {

void Say(const char* phase) {
    std::printf("%s\n", phase);
    std::fflush(stdout);
}

int CountFiles(const std::string& folder) {
    int count = 0;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((folder + "\\*.TXT").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            ++count;
        } while (FindNextFileA(search, &entry));
        FindClose(search);
    }
    return count;
}

int Fail(const char* what) {
    std::fprintf(stderr, "fetchwell_cpu_share: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return Fail("usage: fetchwell_cpu_share.exe EXPECTED_REPORTS");
    }
    const int expectedReports = std::atoi(argv[1]);
    std::string scratch = NewScratchFolder("cpu-share");
    std::string app = scratch + "app\\";
    std::string reports = scratch + "reports";
    CreateDirectoryA(app.c_str(), nullptr);
    for (const char* file : {"fetchwell.exe", "FTD2XX.DLL"}) {
        if (!CopyFileA((ProgramFolder() + file).c_str(), (app + file).c_str(), FALSE)) {
            return Fail("cannot copy the program and the stand-in driver");
        }
    }
    RegSetKeyValueA(HKEY_CURRENT_USER, "Software\\Quillfen\\Fetchwell", "filepath", REG_SZ, reports.c_str(),
                    static_cast<DWORD>(reports.size() + 1));

    int result = 0;
    {
        ProgramDriver program;
        if (!program.Start(app + "fetchwell.exe", app) || !program.WaitForDialog()) {
            return Fail("the program did not come up");
        }
        // A box after the main dialog ends the download. Any title: only the window system's own records are
        // read, nothing is asked of the program. The idle phase looks just as the download phase does, so
        // that the cost of looking (to the Wine server mostly) shows on its own; every 100 ms keeps it small
        // and the end known to a hundredth of the download.
        auto boxShownWithin = [&](DWORD milliseconds) {
            for (DWORD start = GetTickCount(); GetTickCount() - start < milliseconds; Sleep(100)) {
                for (HWND dialog : VisibleDialogs(program.ProcessId(), "")) {
                    if (dialog != program.Dialog()) {
                        return true;
                    }
                }
            }
            return false;
        };
        Say("idle");
        boxShownWithin(3000);
        Say("downloading");
        program.Click(IDC_DOWNLOAD);
        bool ended = boxShownWithin(600000);
        Say("done");

        MessageBoxView box;
        if (!ended || !program.WaitForBox("ERASE TEST RECORDS", &box)) {
            result = Fail("the download did not end with the erase question");
        } else {
            program.Answer(box, IDNO);
            program.WaitUntilClosed(box);
            program.Command(IDC_EXIT);
            DWORD code = 1;
            program.WaitForExit(&code);
        }
    }
    int saved = CountFiles(reports);
    std::printf("reports %d\n", saved);
    if (result == 0 && saved != expectedReports) {
        result = Fail("not every report was saved");
    }
    RemoveFolder(scratch);
    return result;
}
