// The desktop program's command line.
#include "platform/qt/options.h"

#include <cstring>

namespace {

// Builds a result whose action is Error and which carries the message; the port and simulate
// fields stay at their defaults.
Options Failed(const QString& error) {
    Options options;
    options.action = Options::Action::Error;
    options.error = error;
    return options;
}

}  // namespace

// Reads the arguments once, starting at index 1 so the program's name is skipped. Help and version
// return as soon as they are met, so later words are never checked. Any other bad word fails at
// once, and the pairing of options is checked only after the loop.
Options ParseOptions(const QStringList& arguments) {
    Options options;
    bool portGiven = false;
    bool optionsEnded = false;
    for (qsizetype at = 1; at < arguments.size(); ++at) {
        const QString& argument = arguments[at];
        // After "--" every further word is refused, because the program takes no positional
        // arguments: "fetchwell -- x" fails on "x".
        if (optionsEnded) {
            return Failed("unexpected argument: " + argument + " (fetchwell takes options only)");
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // Returns Help even when earlier options were given, and nothing after it is read, so
        // "--help --bogus" gives Help, not Error.
        if (argument == "--help" || argument == "-h") {
            options.action = Options::Action::Help;
            return options;
        }
        if (argument == "--version" || argument == "-V") {
            options.action = Options::Action::Version;
            return options;
        }
        if (argument == "--simulate") {
            options.simulate = true;
        } else if (argument == "--port" || argument.startsWith("--port=")) {
            if (portGiven) {
                return Failed("--port is given more than once");
            }
            if (argument == "--port") {
                if (at + 1 >= arguments.size()) {
                    return Failed("--port needs the path of a serial port, such as /dev/ttyUSB0");
                }
                // The next word becomes the path whatever it looks like, so "--port --simulate"
                // sets the port to "--simulate".
                options.port = arguments[++at];
            } else {
                // Seven is the length of "--port=", so "--port=/dev/ttyS0" gives "/dev/ttyS0".
                options.port = argument.mid(7);
            }
            // An empty path fails in both forms, as with "--port=" or an empty word after
            // "--port".
            if (options.port.isEmpty()) {
                return Failed("--port needs the path of a serial port, such as /dev/ttyUSB0");
            }
            portGiven = true;
        } else {
            return Failed("unknown argument: " + argument);
        }
    }
    // This check runs after the loop, so it fails the same way whichever of the two options comes
    // first.
    if (portGiven && options.simulate) {
        return Failed("--port and --simulate cannot be used together");
    }
    return options;
}

// Scans the raw argv by the same rules: it stops at "--" and skips the word after "--port". Help
// returns at once wherever it appears. Version is only remembered, so a later help still wins.
// Unknown words are passed over here, unlike in ParseOptions.
Options::Action HelpOrVersionAsked(int argc, char** argv) {
    Options::Action asked = Options::Action::Run;
    for (int at = 1; at < argc; ++at) {
        const char* word = argv[at];
        if (std::strcmp(word, "--") == 0) {
            break;
        }
        if (std::strcmp(word, "--port") == 0) {
            ++at;  // its path is no option, whatever it looks like
        } else if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0) {
            return Options::Action::Help;
        } else if (std::strcmp(word, "--version") == 0 || std::strcmp(word, "-V") == 0) {
            asked = Options::Action::Version;
        }
    }
    return asked;
}

QString UsageText() {
    return "Usage: fetchwell [--port PATH | --simulate]\n"
           "       fetchwell -h | -V\n"
           "Copies the test reports stored in a ZT914 electrical-safety analyzer into text files, one per "
           "report.\n"
           "\n"
           "  --port PATH    use the instrument on this serial port (default: the first FTDI USB-serial "
           "port)\n"
           "  --simulate     use the built-in simulated instrument, for a first look without one\n"
           "  -h, --help     show this help and exit\n"
           "  -V, --version  show the version and exit\n"
           "  --             the end of the options\n"
           "\n"
           "fetchwell-cli downloads from a terminal or a script.\n";
}

// FETCHWELL_VERSION must expand to a string literal, because it is joined to its neighbours by
// literal concatenation at compile time.
QString VersionText() {
    return "fetchwell " FETCHWELL_VERSION "\n";
}
