// Parsing of fetchwell-cli's command line, and its help text.
#include "cli/options.h"

#include <cstdio>
#include <cstring>

#include "cli/exit_status.h"
#include "shared_state.h"

namespace {

// "--name VALUE" or "--name=VALUE". True when argv[*index] is that option; *index then points at its last
// word.
bool TakeValue(const char* name, int argc, const char* const* argv, int* index, std::string* value,
               std::string* error) {
    const char* word = argv[*index];
    std::size_t length = std::strlen(name);
    // This is a prefix match, so the two checks below decide whether the rest of the word belongs
    // to this option.
    if (std::strncmp(word, name, length) != 0) {
        return false;
    }
    // With the joined form the value may be empty: "--port=" gives "", and the caller rejects it.
    if (word[length] == '=') {
        *value = word + length + 1;
        return true;
    }
    // A word like "--portal" is not this option. Returning false lets the caller report it as
    // unknown.
    if (word[length] != '\0') {
        return false;
    }
    // Returning true with the error set makes the caller's loop stop on it. *index is left on the
    // option's own word.
    if (*index + 1 >= argc) {
        *error = std::string(name) + " needs a value";
        return true;
    }
    *index += 1;
    *value = argv[*index];
    return true;
}

// The options that take a value in the next word when it is not joined with "=".
bool IsValuedOption(const char* word) {
    // Only the separate form is listed. In "--port=X" the value is already inside the word, so
    // nothing is skipped.
    return std::strcmp(word, "--port") == 0 || std::strcmp(word, "--folder") == 0;
}

// "-q", "-h", "-V", or several of them in one word ("-qV").
bool IsShortOptions(const char* word) {
    // "-" alone and any "--" word are not short options.
    if (word[0] != '-' || word[1] == '\0' || word[1] == '-') {
        return false;
    }
    for (const char* letter = word + 1; *letter != '\0'; ++letter) {
        // One letter outside "hVq" makes the whole word unknown. For example, "-qx" is reported as
        // an unknown argument, not taken as quiet.
        if (std::strchr("hVq", *letter) == nullptr) {
            return false;
        }
    }
    return true;
}

bool HasShortOption(const char* word, char letter) {
    // This finds a letter anywhere in a valid group, so "-qV" counts as asking for the version.
    return IsShortOptions(word) && std::strchr(word + 1, letter) != nullptr;
}

}  // namespace

// There are two passes. The first looks only for help and version, so neither fails because of a
// bad argument elsewhere. The second pass parses everything else.
bool ParseCliOptions(int argc, const char* const* argv, CliOptions* options, std::string* error) {
    *options = {};
    error->clear();
    // Help, then the version, are answered whatever else the command line holds.
    for (int index = 1; index < argc; ++index) {
        const char* word = argv[index];
        if (std::strcmp(word, "--") == 0) {
            break;
        }
        if (IsValuedOption(word)) {
            // Skipping the next word means "--folder -h" names a folder called "-h" rather than
            // asking for help. At the last word this steps past argc and ends the loop.
            ++index;  // its value is no option, whatever it looks like
        } else if (std::strcmp(word, "--help") == 0 || HasShortOption(word, 'h')) {
            options->action = CliAction::Help;
            // Help returns at once, so it wins over a version request anywhere on the line: "-V
            // --help" gives Help.
            return true;
        } else if (std::strcmp(word, "--version") == 0 || HasShortOption(word, 'V')) {
            options->action = CliAction::Version;
        }
    }
    if (options->action == CliAction::Version) {
        // The version is printed without the second pass, so even an invalid command line with -V
        // succeeds.
        return true;
    }
    bool erase = false;
    bool noErase = false;
    bool optionsEnded = false;
    // The loop stops at the first error, so only that one is reported.
    for (int index = 1; index < argc && error->empty(); ++index) {
        const std::string word = argv[index];
        // The program takes no operands, so every word after "--" is an error.
        if (optionsEnded) {
            *error = "unexpected argument '" + word + "': fetchwell-cli takes options only";
        } else if (word == "--") {
            optionsEnded = true;
        } else if (word == "--list-ports") {
            // The rest of the line is still checked, so "--list-ports --erase --no-erase" fails.
            options->action = CliAction::ListPorts;
        } else if (word == "--simulate") {
            options->simulate = true;
        } else if (word == "--erase") {
            erase = true;
        } else if (word == "--no-erase") {
            noErase = true;
        } else if (word == "--quiet") {
            options->quiet = true;
        } else if (TakeValue("--port", argc, argv, &index, &options->port, error)) {
            // If the value is missing, TakeValue has already set "needs a value". This catches
            // only an empty value given with "=".
            if (error->empty() && options->port.empty()) {
                *error = "--port needs a path";
            }
        } else if (TakeValue("--folder", argc, argv, &index, &options->folder, error)) {
            options->hasFolder = true;
            // The folder is copied into the zero-filled reportFolder, so it must be at most
            // REPORT_FOLDER_SIZE - 1 bytes to keep a terminating zero.
            if (options->folder.size() >= REPORT_FOLDER_SIZE) {
                *error =
                    "the folder is longer than " + std::to_string(REPORT_FOLDER_SIZE - 1) + " characters";
            }
        } else if (IsShortOptions(word.c_str())) {
            // Repeats such as "-qq" are accepted and mean the same.
            options->quiet = true;  // -h and -V were answered above: what is left is -q
        } else {
            *error = "unknown argument '" + word + "'";
        }
    }
    // The conflicts are checked only when every word parsed, so the first error stays the one
    // shown.
    if (error->empty() && options->simulate && !options->port.empty()) {
        *error = "--port and --simulate exclude each other";
    }
    if (error->empty() && erase && noErase) {
        *error = "--erase and --no-erase exclude each other";
    }
    // Neither option gives Ask, which leaves the questions to the terminal.
    options->erase = erase ? EraseAnswer::Yes : noErase ? EraseAnswer::No : EraseAnswer::Ask;
    return error->empty();
}

std::string CliHelpText() {
    std::string text =
        "Usage: fetchwell-cli [--port PATH | --simulate] [--folder DIR] [--erase | --no-erase] [-q]\n"
        "       fetchwell-cli --list-ports | -h | -V\n"
        "\n"
        "Copies the test reports stored in a ZT914 electrical-safety analyzer into text files, one per "
        "report,\n"
        "and can then have the instrument erase its records.\n"
        "The status line goes to standard error: on a terminal one line kept up to date with the bytes\n"
        "received, the average rate and an estimate of the time left; otherwise one line each, as it stands.\n"
        "Ctrl-C, SIGTERM and SIGHUP cancel the download (exit status 130).\n"
        "\n"
        "  --port PATH    the serial port to use (any tty, pseudo-terminals included) instead of device 0,\n"
        "                 the first FTDI USB-serial port (USB vendor 0403) by name\n"
        "  --simulate     the built-in simulated instrument with its sample reports\n"
        "  --folder DIR   the report folder for this run only; without it, the saved report folder of the\n"
        "                 desktop program (~/.config/Quillfen/Fetchwell.conf), by default ~/ZT914reports\n"
        "  --erase        answer Yes to both questions before the instrument's records are erased\n"
        "  --no-erase     answer No; without either, the questions are asked on the terminal (/dev/tty)\n"
        "                 when standard input is a terminal, and answered No when it is not\n"
        "  -q, --quiet    no status lines on standard error; errors, notices, questions and the list of\n"
        "                 files on standard output still show\n"
        "  --list-ports   every serial port with its USB vendor:product id, and which one is device 0\n"
        "  -h, --help     this text\n"
        "  -V, --version  the version\n"
        "  --             the end of the options\n"
        "\n"
        "Standard output lists what the download did, one line each, fields separated by a tab:\n"
        "  folder      PATH          the report folder's absolute path, before the first file\n"
        "  saved       BYTES  NAME   a report complete and safely on disk under this file name\n"
        "  incomplete  BYTES  NAME   a report not saved whole; what reached the disk of it is in this\n"
        "                            file, named NAME-Rnnn.INCOMPLETE.TXT (never a complete report's name)\n"
        "  earlier     NAME   ASIDE  an earlier file of this name held other bytes; it is now ASIDE\n"
        "  records     kept | erased | unconfirmed\n"
        "                            last: what became of the instrument's records\n"
        "In a name or path a control byte, a backslash, and a byte that is not part of a printable UTF-8\n"
        "character are written as \\xHH.\n"
        "\n"
        "Exit status:\n";
    std::size_t count = 0;
    // The exit-status list is built from the same table ExitStatusFor uses, so the help never
    // disagrees with the statuses returned.
    const ExitStatusRow* rows = ExitStatusRows(&count);
    for (std::size_t i = 0; i < count; ++i) {
        char line[160];
        // "%-4d" pads each status to four columns, so the meanings of 0 and 130 start at the same
        // column.
        std::snprintf(line, sizeof line, "  %-4d %s\n", rows[i].status, rows[i].meaning);
        text += line;
    }
    return text;
}
