// One computer's part in the two-computer test (two-computers-test): a download run with the real Windows
// services behind the seams and the stand-in FTD2XX.DLL beside this program, every message box told on
// standard output and answered Yes; or a run that only holds a report folder; or a look at what a folder
// holds.
//   fetchwell_download_once download FOLDER            one whole run into FOLDER
//   fetchwell_download_once hold FOLDER HELD RELEASE   holds FOLDER as a run does, then makes the file HELD,
//   and
//                                                     lets the folder go once the file RELEASE is there (or
//                                                     after 60 s)
//   fetchwell_download_once holds FOLDER COUNT BYTES   exit 0 when each of the stand-in's generated reports
//                                                     (COUNT of BYTES) is byte for byte in a file of FOLDER
#include "platform/windows/ftd2xx_driver.h"
// Before any header that brings the resource ids: <windows.h> has a cursor id of the same name as one of
// them.
#include "platform/windows/resource_ids_windows.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "download/download_run.h"
#include "download/report_files.h"
#include "fakes/fake_windowing.h"
#include "link/clock.h"
#include "link/driver.h"
#include "platform/windows/windows_clock.h"
#include "platform/windows/windows_directories.h"
#include "shared_state.h"
#include "sim/instrument.h"
#include "windows_test_support.h"

namespace {

constexpr DWORD HOLD_AT_MOST_MS = 60000;

// A box's text on one line.
std::string OneLine(std::string text) {
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) {
        text.replace(at, 1, " / ");
    }
    return text;
}

int Download(const char* folder) {
    static Ftd2xxDriver driver;
    static WindowsClock clock;
    static WindowsDirectories directories;
    static FakeWindowing windowing;
    InstallDriver(&driver);
    InstallClock(&clock);
    InstallDirectories(&directories);
    InstallWindowing(&windowing);
    windowing.answers = {IDYES, IDYES};
    std::snprintf(reportFolder, sizeof reportFolder, "%s", folder);
    RunDownload();
    for (const RecordedBox& box : windowing.boxes) {
        std::printf("box %s: %s\n", box.caption.c_str(), OneLine(box.body).c_str());
    }
    std::printf("status %s\n", windowing.texts[IDC_STATUS].c_str());
    if (ReportFileFailure()[0] != '\0') {
        std::printf("failure %s\n", ReportFileFailure());
    }
    return 0;
}

int Hold(const char* folder, const char* held, const char* release) {
    static WindowsDirectories directories;
    InstallDirectories(&directories);
    std::snprintf(reportFolder, sizeof reportFolder, "%s", folder);
    if (!PrepareReportFolder()) {
        std::printf("refused\n");
        return 1;
    }
    if (!WriteWholeFile(held, "held\n")) {
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    DWORD start = GetTickCount();
    while (!FileExists(release) && GetTickCount() - start < HOLD_AT_MOST_MS) {
        Sleep(20);
    }
    ReleaseReportFolder();
    return 0;
}

int Holds(const std::string& folder, unsigned count, unsigned bytes) {
    std::vector<std::string> contents;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string content;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                ReadWholeFile(folder + "\\" + found.cFileName, &content)) {
                contents.push_back(content);
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    int missing = 0;
    for (const SimReport& report : GeneratedReports(count, bytes)) {
        bool there = false;
        for (const std::string& content : contents) {
            there = there || content == report.text;
        }
        if (!there) {
            std::printf("missing %s of %u bytes\n", report.name.c_str(), bytes);
            ++missing;
        }
    }
    return missing == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "download") == 0) {
        return Download(argv[2]);
    }
    if (argc == 5 && std::strcmp(argv[1], "hold") == 0) {
        return Hold(argv[2], argv[3], argv[4]);
    }
    if (argc == 5 && std::strcmp(argv[1], "holds") == 0) {
        return Holds(argv[2], static_cast<unsigned>(std::atoi(argv[3])),
                     static_cast<unsigned>(std::atoi(argv[4])));
    }
    std::fprintf(stderr, "usage: %s download FOLDER | hold FOLDER HELD RELEASE | holds FOLDER COUNT BYTES\n",
                 argv[0]);
    return 2;
}
