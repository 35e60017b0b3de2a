// fetchwell-sim: the simulated ZT914 on a new pseudo-terminal, for fetchwell-cli --port and the tests, or on
// a unix socket for a virtual machine's emulated USB-serial adapter.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "platform/posix/monotonic_clock.h"
#include "sim/pty_server.h"

namespace {

// Set only by the signal handler; volatile sig_atomic_t so that Serve's loop reads each new value.
volatile std::sig_atomic_t stopRequested = 0;

void NoteStop(int /*signal*/) {
    stopRequested = 1;
}

// Printed for --help, and after the problem line of every command-line error.
const char USAGE[] =
    "Usage: fetchwell-sim [options]\n"
    "Serves the simulated ZT914 on a new pseudo-terminal and prints the terminal's path on the first line "
    "of\n"
    "standard output; then fetchwell-cli --port PATH downloads from it. Ctrl-C stops it.\n"
    "\n"
    "  --socket PATH         serve on a unix socket at PATH instead, one host a connection, for QEMU's\n"
    "                        -chardev socket,path=PATH -device usb-serial (prints PATH once it listens)\n"
    "\n"
    "Reports (the three sample reports without these; --reports or --reports-from, not both):\n"
    "  --reports N           N generated reports (0: none, an instrument with nothing to download) ...\n"
    "  --report-bytes N      ... of N bytes each (default 2000)\n"
    "  --reports-from DIR    every file of DIR, by name: the file name is the report's name, its bytes\n"
    "                        its text. The instrument ends a report's text with a form feed (\\f): a file\n"
    "                        that does not end in one is sent with one added, and a line on standard\n"
    "                        error says so; a file with a form feed before its end is refused, as the\n"
    "                        host would end the report there. An empty folder holds no reports.\n"
    "Delivery:\n"
    "  --chunk N             report text bytes per chunk (default 512)\n"
    "  --pace N              bytes per second (default 0: as fast as the terminal takes them)\n"
    "  --latency MS          with --pace, send due bytes together once the first has waited MS ms, like a\n"
    "                        USB-serial bridge's latency timer (16 on an FTDI bridge; default 0)\n"
    "Faults (byte numbers count the instrument's bytes of one host's session from 0):\n"
    "  --silent-from N       send nothing from byte N on\n"
    "  --junk TEXT           send TEXT before each report's start byte\n"
    "  --info-size N         send an information block of N bytes instead of 264\n"
    "  --announce N          announce N reports in the information block\n"
    "  --erase-reply TEXT    answer the erase command with TEXT (default \"*\\r\"; \"\" for no answer)\n"
    "  --pause-before N      pause before byte N ...\n"
    "  --pause-ms MS         ... for MS milliseconds\n"
    "  --unplug-at N         hang the terminal up and exit once N bytes are sent\n"
    "Other:\n"
    "  --trace               write the host's bytes, each report it acknowledged, an erase acknowledged\n"
    "                        and the host's closes to standard output, a line each\n"
    "  --help, --version     this text; the version\n"
    "TEXT takes the escapes \\r \\n \\t \\\\ and \\xHH.\n";

// A backslash at the very end is kept as it is; an unknown escape gives the character after it, so
// "\\q" gives "q" and "\\\\" gives one backslash.
std::string Unescape(const char* text) {
    std::string bytes;
    for (const char* at = text; *at != '\0'; ++at) {
        if (*at != '\\' || at[1] == '\0') {
            bytes += *at;
            continue;
        }
        ++at;
        switch (*at) {
            case 'r':
                bytes += '\r';
                break;
            case 'n':
                bytes += '\n';
                break;
            case 't':
                bytes += '\t';
                break;
            case 'x': {
                // Up to two characters after x are read in base 16: "\\x0c" appends the byte 0x0C;
                // at the end of the text the NUL stops the pair early.
                char hex[3] = {at[1], at[1] != '\0' ? at[2] : '\0', '\0'};
                bytes += static_cast<char>(std::strtoul(hex, nullptr, 16));
                // Skips the characters taken; the loop's ++at then moves past the last of them.
                at += std::strlen(hex);
                break;
            }
            default:
                bytes += *at;
        }
    }
    return bytes;
}

// The whole of a file's bytes; false with errno set when it cannot be opened or read.
bool ReadFile(const std::filesystem::path& file, std::string* bytes) {
    // Binary mode, so the report's bytes, carriage returns included, reach the instrument
    // unchanged.
    std::FILE* stream = std::fopen(file.c_str(), "rb");
    if (stream == nullptr) {
        return false;
    }
    char buffer[8192];
    std::size_t length = 0;
    while ((length = std::fread(buffer, 1, sizeof buffer, stream)) > 0) {
        bytes->append(buffer, length);
    }
    const bool failed = std::ferror(stream) != 0;
    // Kept across fclose, which may set errno itself, so that the caller's strerror tells of the
    // read.
    const int readError = errno;
    std::fclose(stream);
    errno = readError;
    return !failed;
}

// Reads every regular file of `folder` as a report, by name. The instrument ends a report's text with a form
// feed and has none before it (the host ends the report at the chunk that holds one): a file without one at
// its end gets one, named in `added`; a file with one earlier is refused, as is a file that cannot be read,
// since serving it would not be the report a person put there.
bool ReadReports(const char* folder, std::vector<SimReport>* reports, std::vector<std::string>* added,
                 std::string* problem) {
    // The error_code overloads report a missing or unreadable folder instead of throwing; entries
    // that are not regular files, such as subfolders, are left out.
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->is_regular_file()) {
            files.push_back(entry->path());
        }
    }
    if (error) {
        *problem = std::string("cannot read the report folder ") + folder + ": " + error.message();
        return false;
    }
    // Sorted by path, so reports go out in file-name order whatever order the directory lists them
    // in.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::string text;
        if (!ReadFile(file, &text)) {
            *problem = "cannot read " + file.string() + ": " + std::strerror(errno);
            return false;
        }
        const std::size_t formFeed = text.find('\f');
        // A form feed as the last byte is accepted as it is: in a 10-byte file one at byte 9 is
        // kept, one at byte 4 refuses the file.
        if (formFeed != std::string::npos && formFeed + 1 < text.size()) {
            *problem = "cannot serve " + file.string() +
                       ": it has a form feed, the end of a report, at byte " + std::to_string(formFeed) +
                       " of " + std::to_string(text.size()) +
                       "; the instrument has one only as a report's last byte";
            return false;
        }
        if (formFeed == std::string::npos) {
            text += '\f';
            added->push_back(file.filename().string());
        }
        reports->push_back({file.filename().string(), std::move(text)});
    }
    return true;
}

// Decimal only; an empty text, a leading minus (which strtoull would wrap to a huge value),
// trailing characters such as "12k" and out-of-range values all fail.
bool Number(const char* text, unsigned long long* value) {
    char* end = nullptr;
    errno = 0;
    *value = std::strtoull(text, &end, 10);
    return text[0] != '\0' && text[0] != '-' && *end == '\0' && errno == 0;
}

// Status 2 tells a bad command line from a server failure, which returns 1.
int Usage(const std::string& problem) {
    std::fprintf(stderr, "fetchwell-sim: %s\n%s", problem.c_str(), USAGE);
    return 2;
}

// 0 gives "no reports", 1 "1 report", 3 "3 reports".
std::string ReportCount(std::size_t count) {
    return count == 0 ? "no reports" : count == 1 ? "1 report" : std::to_string(count) + " reports";
}

}  // namespace

// Options are read into one SimSetup, the reports are chosen, the terminal or socket is opened and
// its path printed, and then one server serves until stopped or unplugged.
int main(int argc, char** argv) {
    SimSetup setup;
    // The default; --reports or --reports-from replace it after all options are read.
    setup.reports = SampleReports();
    bool generated = false;
    unsigned long long generatedCount = 0;
    bool generatedBytesGiven = false;
    unsigned long long generatedBytes = 2000;
    const char* reportsFolder = nullptr;
    bool trace = false;
    std::string socketPath;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (option == "--version") {
            std::printf("fetchwell-sim %s\n", FETCHWELL_VERSION);
            return 0;
        }
        if (option == "--trace") {
            trace = true;
            continue;
        }
        // Every other option takes a value, so an option given last without one, or an unknown
        // option given last, stops here.
        if (i + 1 >= argc) {
            return Usage("unknown option or missing value: " + option);
        }
        const char* value = argv[++i];
        unsigned long long number = 0;
        // Every value is parsed, but only options after the text-valued ones need a number, so
        // "--junk abc" passes.
        bool numeric = Number(value, &number);
        if (option == "--reports-from") {
            reportsFolder = value;
        } else if (option == "--socket") {
            socketPath = value;
        } else if (option == "--junk") {
            setup.faults.junkBeforeStart = Unescape(value);
        } else if (option == "--erase-reply") {
            setup.faults.eraseReply = Unescape(value);
        } else if (!numeric) {
            // Comes before the option-name checks, so an unknown option is only reported as
            // unknown when its value is a number.
            return Usage("not a number, or an unknown option: " + option + " " + value);
        } else if (option == "--reports") {
            generated = true;
            generatedCount = number;
        } else if (option == "--report-bytes") {
            generatedBytesGiven = true;
            generatedBytes = number;
        } else if (option == "--chunk") {
            // 0 is taken as 1 by SetChunkSize.
            setup.chunkSize = static_cast<std::size_t>(number);
        } else if (option == "--pace") {
            setup.bytesPerSecond = static_cast<std::uint32_t>(number);
        } else if (option == "--latency") {
            setup.latencyMs = static_cast<std::uint32_t>(number);
        } else if (option == "--silent-from") {
            setup.faults.silentFromByte = number;
        } else if (option == "--info-size") {
            setup.faults.infoBlockSize = static_cast<unsigned>(number);
        } else if (option == "--announce") {
            setup.faults.announcedCount = static_cast<long>(number);
        } else if (option == "--pause-before") {
            setup.faults.pauseBeforeByte = number;
        } else if (option == "--pause-ms") {
            setup.faults.pauseMs = static_cast<std::uint32_t>(number);
        } else if (option == "--unplug-at") {
            // Counts the bytes the host has taken, not the bytes queued for it.
            setup.faults.failAtByte = number;
        } else {
            return Usage("unknown option: " + option);
        }
    }
    // Checked once all options are read, so the order of options makes no difference.
    if (generated && reportsFolder != nullptr) {
        return Usage("--reports and --reports-from both choose the reports: give one of them");
    }
    if (generatedBytesGiven && !generated) {
        return Usage("--report-bytes sizes the generated reports: give --reports N with it");
    }
    if (generated) {
        setup.reports = GeneratedReports(static_cast<std::size_t>(generatedCount),
                                         static_cast<std::size_t>(generatedBytes));
    } else if (reportsFolder != nullptr) {
        // The folder's reports replace the sample reports entirely; an empty folder leaves none.
        setup.reports.clear();
        std::vector<std::string> added;
        std::string problem;
        if (!ReadReports(reportsFolder, &setup.reports, &added, &problem)) {
            std::fprintf(stderr, "fetchwell-sim: %s\n", problem.c_str());
            return 2;
        }
        // These notes come only once every file has been read and accepted.
        for (const std::string& name : added) {
            std::fprintf(stderr,
                         "fetchwell-sim: %s does not end in a form feed; it is sent with one added, as the "
                         "instrument ends every report with one.\n",
                         name.c_str());
        }
    }

    // With sa_flags zero a signal interrupts the server's poll with EINTR, after which its loop
    // sees the flag and returns.
    struct sigaction action {};
    action.sa_handler = NoteStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    MonotonicClock clock(MonotonicClock::Tick::Precise);
    PtyServer server(setup, clock);
    if (!socketPath.empty()) {
        // A connection that closes under a write is the host gone, told by EPIPE, not a reason to die.
        std::signal(SIGPIPE, SIG_IGN);
        if (!server.OpenSocket(socketPath)) {
            std::fprintf(stderr, "fetchwell-sim: cannot listen on %s: %s\n", socketPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
    } else if (!server.Open()) {
        std::fprintf(stderr, "fetchwell-sim: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    server.trace = trace ? stdout : nullptr;
    // The path is the first line of standard output, flushed at once so that a process reading the
    // pipe can open it without waiting for more.
    std::printf("%s\n", server.Path().c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "fetchwell-sim: %s on %s; Ctrl-C stops.\n",
                 ReportCount(setup.reports.size()).c_str(), server.Path().c_str());

    // Both a stop and an asked-for unplug end with status 0; only a failure falls through to
    // status 1.
    switch (server.Serve(&stopRequested)) {
        case PtyServer::End::Stopped:
            return 0;
        case PtyServer::End::Unplugged:
            std::fprintf(stderr, "fetchwell-sim: unplugged as asked.\n");
            return 0;
        case PtyServer::End::Failed:
            break;
    }
    // errno is still the one left by the call that failed inside Serve.
    std::fprintf(stderr, "fetchwell-sim: the terminal failed: %s\n", std::strerror(errno));
    return 1;
}
