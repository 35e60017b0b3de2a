// fetchwell-cli: the download run from a terminal.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/exit_status.h"
#include "cli/file_listing.h"
#include "cli/interrupt.h"
#include "cli/options.h"
#include "cli/ports.h"
#include "cli/standard_outlets.h"
#include "cli/terminal_windowing.h"
#include "cli/transfer_meter.h"
#include "download/download_run.h"
#include "download/report_files.h"
#include "platform/posix/home_folder.h"
#include "platform/posix/monotonic_clock.h"
#include "platform/posix/posix_directories.h"
#include "platform/posix/termios_driver.h"
#include "platform/qt/qsettings_store.h"
#include "settings/report_folder.h"
#include "settings/setting_store.h"
#include "shared_state.h"
#include "sim/instrument.h"
#include "sim/realtime_sim_driver.h"
#include "ui/resource_ids.h"

namespace {

// Started with standard output or error closed, the program's first files would take their numbers: the
// status lines and the listing would go to the instrument's port or into a report. /dev/null takes them.
void KeepStandardStreamsOpen() {
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
        if (fcntl(stream, F_GETFD) < 0 && errno == EBADF) {
            int null = open("/dev/null", O_RDWR);
            if (null >= 0 && null != stream) {
                dup2(null, stream);
                close(null);
            }
        }
    }
}

// The run makes the report folder current before it opens the port, so a relative port is made absolute
// while the directory is still the one the program was started in.
std::string PortFromStartDirectory(const std::string& port) {
    if (port.empty() || port[0] == '/') {
        return port;
    }
    char* here = getcwd(nullptr, 0);
    if (here == nullptr) {
        return port;
    }
    std::string absolute = std::string(here) + "/" + port;
    std::free(here);
    return absolute;
}

int Download(const CliOptions& options) {
    // Before anything is written: from here on stdout and stderr are the outlets' streams, so that no write
    // of the listing, a status line or an error text waits for a reader, and with it the acknowledgements,
    // the cancel checks and the erase.
    StandardOutlets outlets;
    InstallInterruptHandler();
    ReportWritesPastTheFileSizeLimit();
    MonotonicClock clock;
    InstallClock(&clock);
    PosixDirectories directories;
    InstallDirectories(&directories);

    QSettingsStore store;
    if (options.hasFolder) {
        std::memset(reportFolder, 0, sizeof reportFolder);
        std::memcpy(reportFolder, options.folder.data(), options.folder.size());
    } else {
        InstallSettingStore(&store);
        UseHomeReportFolderAsDefault();
        LoadReportFolder();
    }

    TermiosDriver port(PortFromStartDirectory(options.port));
    SimInstrument instrument;
    RealtimeSimDriver simulated(instrument, clock);
    if (options.simulate) {
        instrument.SetReports(SampleReports());
    }
    StoppableDriver stoppable(options.simulate ? static_cast<Driver&>(simulated) : port, stopSignal);
    TransferMeter meter(clock);
    MeteredDriver metered(stoppable, meter);
    InstallDriver(&metered);

    TerminalSettings settings;
    settings.quiet = options.quiet;
    settings.erase = options.erase;
    settings.outputIsTerminal = isatty(STDERR_FILENO) == 1;
    settings.inputIsTerminal = isatty(STDIN_FILENO) == 1;
    TerminalWindowing windowing(stderr, STDIN_FILENO, settings, &interruptRequested);
    windowing.afterError = [&](int textId) {
        if (textId == IDS_ERR_FOLDER && ReportFolderLockFilePresent()) {
            std::fprintf(
                stderr,
                "fetchwell-cli: the folder's lock file %s/%s is there: another download is using the "
                "folder, or one was stopped before it could remove the file; if none is running, "
                "delete it\n",
                reportFolder, LOCK_FILE_NAME);
        } else if (textId == IDS_ERR_FOLDER && ReportFolderInUse()) {
            std::fprintf(stderr, "fetchwell-cli: another download is using the folder %s\n", reportFolder);
        }
        if ((textId == IDS_ERR_FILE || (textId == IDS_ERR_FOLDER && !ReportFolderInUse())) &&
            ReportFileFailure()[0] != '\0') {
            std::fputs("fetchwell-cli: ", stderr);
            WriteListedName(stderr, ReportFileFailure());
            std::fputc('\n', stderr);
        }
        if (textId == IDS_ERR_NOT_CONNECTED && !options.simulate) {
            std::string advice = OpenFailureAdvice(port.LastOpenFailure());
            if (!advice.empty()) {
                std::fprintf(stderr, "fetchwell-cli: %s\n", advice.c_str());
            }
        }
    };
    // The questions go where the person is, even when standard error goes to a file.
    if (settings.inputIsTerminal && outlets.OpenTerminal()) {
        windowing.AskOn(outlets.Prompts(), outlets.Answers());
    }
    windowing.stopSignal = &stopSignal;
    windowing.ShowProgressOn(outlets.Progress());
    windowing.heldOutput = &outlets;
    if (settings.outputIsTerminal && !settings.quiet) {
        windowing.meter = &meter;
        windowing.terminalColumns = [] { return TerminalColumns(STDERR_FILENO); };
        metered.whileWaiting = [&windowing] { windowing.RefreshStatusLine(); };
    }
    InstallWindowing(&windowing);
    FileListing listing(stdout, stderr, &windowing);
    InstallReportFileEvents(&listing);

    RunDownload();
    windowing.Finish();
    int status = ExitStatusFor(windowing.ErrorTextId(), windowing.StatusTextId());
    // Every report is saved, but the user asked to stop: the erase did not happen, whatever was asked.
    if (status == EXIT_DONE && windowing.CancelAnsweredErase()) {
        status = EXIT_CANCELLED;
    }
    listing.Finish(RecordsOutcomeOf(windowing.EraseConfirmed(), status));
    // The port and the folder are free by now; only the readers are waited for, and a signal ends that.
    outlets.WaitUntilTaken(interruptRequested);
    if (!listing.Complete() || !outlets.ListingTaken()) {
        std::fprintf(stderr, "fetchwell-cli: the list of files could not be written to standard output\n");
        outlets.WaitUntilTaken(interruptRequested);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    KeepStandardStreamsOpen();
    CliOptions options;
    std::string error;
    if (!ParseCliOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "fetchwell-cli: %s\nTry 'fetchwell-cli --help'.\n", error.c_str());
        return EXIT_USAGE;
    }
    switch (options.action) {
        case CliAction::Help:
            std::fputs(CliHelpText().c_str(), stdout);
            return EXIT_DONE;
        case CliAction::Version:
            std::printf("fetchwell-cli %s\n", FETCHWELL_VERSION);
            return EXIT_DONE;
        case CliAction::ListPorts:
            PrintPortList(stdout, ListSerialPorts());
            return EXIT_DONE;
        case CliAction::Download:
            break;
    }
    return Download(options);
}
