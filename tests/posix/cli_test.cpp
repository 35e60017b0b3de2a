// fetchwell-cli's pieces: the command line, the exit statuses, the terminal windowing, and the way every end
// of a download run becomes an exit status (the run in process, on the virtual clock).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "cli/exit_status.h"
#include "cli/file_listing.h"
#include "cli/interrupt.h"
#include "cli/options.h"
#include "cli/ports.h"
#include "cli/terminal_windowing.h"
#include "download/download_run.h"
#include "platform/posix/posix_directories.h"
#include "shared_state.h"
#include "sim/sim_driver.h"
#include "ui/alerts.h"
#include "ui/strings.h"

namespace {

// Prepends the program name as argv[0], because ParseCliOptions takes argc and argv as main
// receives them. The words are taken by value, so the insert never touches the caller's vector. It
// returns the parser's own result, and the parser fills error when that result is false.
bool Parse(std::vector<const char*> words, CliOptions* options, std::string* error) {
    words.insert(words.begin(), "fetchwell-cli");
    return ParseCliOptions(static_cast<int>(words.size()), words.data(), options, error);
}

// One CliOptions is parsed three times in a row. The third parse, with no words, must bring port,
// hasFolder and erase back to their defaults, so a parse sets every field afresh instead of
// keeping what an earlier parse left.
TEST(CliOptions, DownloadWithEveryOption) {
    CliOptions options;
    std::string error;
    ASSERT_TRUE(
        Parse({"--port", "/dev/ttyUSB1", "--folder", "out dir", "--erase", "--quiet"}, &options, &error))
        << error;
    EXPECT_EQ(options.action, CliAction::Download);
    EXPECT_EQ(options.port, "/dev/ttyUSB1");
    EXPECT_FALSE(options.simulate);
    EXPECT_TRUE(options.hasFolder);
    EXPECT_EQ(options.folder, "out dir");
    EXPECT_EQ(options.erase, EraseAnswer::Yes);
    EXPECT_TRUE(options.quiet);

    // "--folder=x" checks that the folder can be joined to its option by '=' as well as given as
    // the next word.
    ASSERT_TRUE(Parse({"--simulate", "--no-erase", "--folder=x"}, &options, &error)) << error;
    EXPECT_TRUE(options.simulate);
    EXPECT_EQ(options.erase, EraseAnswer::No);
    EXPECT_EQ(options.folder, "x");

    // An empty command line is a download with no folder given on the command line, with the erase
    // question left to be asked.
    ASSERT_TRUE(Parse({}, &options, &error));
    EXPECT_EQ(options.port, "");
    EXPECT_FALSE(options.hasFolder) << "the saved folder";
    EXPECT_EQ(options.erase, EraseAnswer::Ask);
}

TEST(CliOptions, OtherActions) {
    CliOptions options;
    std::string error;
    ASSERT_TRUE(Parse({"--list-ports"}, &options, &error));
    EXPECT_EQ(options.action, CliAction::ListPorts);
    ASSERT_TRUE(Parse({"--version"}, &options, &error));
    EXPECT_EQ(options.action, CliAction::Version);
    // The unknown "--bogus" does not make Parse return false once "--help" is present, so an
    // unknown word is not rejected before help is looked for.
    ASSERT_TRUE(Parse({"--bogus", "--help"}, &options, &error)) << "--help wins over everything";
    EXPECT_EQ(options.action, CliAction::Help);
}

// Short forms, the end of the options, and which of help, version and a download a command line asks for.
TEST(CliOptions, ShortFormsAndTheEndOfTheOptions) {
    // One command line and what it must give; quiet and folder are only checked for rows whose
    // action is Download.
    struct Row {
        std::vector<const char*> words;
        CliAction action;
        bool quiet;
        std::string folder;
    };
    // Help outranks Version and a download whatever the order, as "--version -h" shows, and short
    // flags combine, as "-qh" shows. The word after --folder is always the folder, even "-h",
    // "--version" or "--", so it is never read as an option. A trailing "--" ends the options
    // without changing the action.
    const Row rows[] = {
        {{"-h"}, CliAction::Help, false, ""},
        {{"-V"}, CliAction::Version, false, ""},
        {{"-q", "--simulate"}, CliAction::Download, true, ""},
        {{"--simulate", "-q", "--"}, CliAction::Download, true, ""},
        {{"-qh"}, CliAction::Help, false, ""},
        {{"-Vq"}, CliAction::Version, false, ""},
        {{"--unknown", "-h"}, CliAction::Help, false, ""},
        {{"--version", "--bogus"}, CliAction::Version, false, ""},
        {{"--help", "--version"}, CliAction::Help, false, ""},
        {{"--version", "-h"}, CliAction::Help, false, ""},
        {{"--folder", "-h"}, CliAction::Download, false, "-h"},
        {{"--folder", "--version", "-q"}, CliAction::Download, true, "--version"},
        {{"--folder", "--"}, CliAction::Download, false, "--"},
        {{"--folder=-V"}, CliAction::Download, false, "-V"},
    };
    // The row's words are joined with spaces for SCOPED_TRACE, so a failing row names itself in
    // the test output.
    for (const Row& row : rows) {
        std::string shown;
        for (const char* word : row.words) {
            shown += std::string(word) + " ";
        }
        SCOPED_TRACE(shown);
        CliOptions options;
        std::string error;
        ASSERT_TRUE(Parse(row.words, &options, &error)) << error;
        EXPECT_EQ(options.action, row.action);
        // Only downloads use quiet and folder, so for help and version rows these fields are not
        // checked.
        if (row.action == CliAction::Download) {
            EXPECT_EQ(options.quiet, row.quiet);
            EXPECT_EQ(options.folder, row.folder);
        }
    }
}

// A nonzero error text id chooses the status whatever the status text says. With no error, the
// status text decides: DONE gives 0 and CANCELLED gives 130. A run that ended on a progress line
// has status text id 0, so ExitStatusFor(0, 0) falls to EXIT_UNFORESEEN.
TEST(ExitStatus, EachEndHasItsOwnStatus) {
    EXPECT_EQ(ExitStatusFor(0, IDS_STATUS_DONE), 0);
    EXPECT_EQ(ExitStatusFor(IDS_ERR_FOLDER, IDS_STATUS_CANCELLED), 3);
    EXPECT_EQ(ExitStatusFor(IDS_ERR_NOT_CONNECTED, IDS_STATUS_CANCELLED), 4);
    EXPECT_EQ(ExitStatusFor(IDS_ERR_NOT_USB_MODE, IDS_STATUS_CANCELLED), 5);
    EXPECT_EQ(ExitStatusFor(IDS_ERR_NO_REPORTS, IDS_STATUS_CANCELLED), 6);
    EXPECT_EQ(ExitStatusFor(IDS_ERR_TIMEOUT, IDS_STATUS_CANCELLED), 7);
    EXPECT_EQ(ExitStatusFor(IDS_ERR_FILE, IDS_STATUS_CANCELLED), 8);
    EXPECT_EQ(ExitStatusFor(0, IDS_STATUS_CANCELLED), 130);
    EXPECT_EQ(ExitStatusFor(0, 0), EXIT_UNFORESEEN) << "a run that stopped on its progress line";

    // Walks the whole status table. Every status must be distinct, and the nonzero shown text ids
    // must be distinct and number exactly eight; rows whose shownTextId is 0 are left out of that
    // count.
    std::size_t count = 0;
    const ExitStatusRow* rows = ExitStatusRows(&count);
    std::set<int> statuses;
    std::set<int> texts;
    for (std::size_t i = 0; i < count; ++i) {
        statuses.insert(rows[i].status);
        if (rows[i].shownTextId != 0) {
            texts.insert(rows[i].shownTextId);
        }
    }
    EXPECT_EQ(statuses.size(), count) << "no two ends share a status";
    EXPECT_EQ(texts.size(), 8u);
}

// Each status is looked up in the help as two spaces, the number and a space. For example, status
// 7 must appear as "  7 ", which keeps it from matching inside 130.
TEST(ExitStatus, HelpListsEveryStatus) {
    std::string help = CliHelpText();
    std::size_t count = 0;
    const ExitStatusRow* rows = ExitStatusRows(&count);
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_NE(help.find("  " + std::to_string(rows[i].status) + " "), std::string::npos)
            << rows[i].status;
    }
}

// Each line of a text after "fetchwell-cli: ".
std::string ProgramNamedLines(const std::string& text) {
    // The loop runs while start <= size, so text after the last newline gets its own line even
    // when it is empty. For example, "a\nb" gives "fetchwell-cli: a\nfetchwell-cli: b\n", "a\n"
    // gives a second, empty "fetchwell-cli: " line, and "" gives one such line.
    std::string named;
    for (std::size_t start = 0; start <= text.size();) {
        // find returns npos when no newline is left; the min clamps it to the text's end.
        std::size_t end = std::min(text.find('\n', start), text.size());
        named += "fetchwell-cli: " + text.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return named;
}

// The options --help lists, short and long: the words at the start of its option lines.
std::set<std::string> OptionsInHelp(const std::string& help) {
    // Only lines that begin with two spaces and a dash are read. Words are taken from column 2
    // until a word is followed by a second space. A trailing comma is dropped and words not
    // starting with '-' are skipped. For example, "  -h, --help  Show" yields "-h", then "--help"
    // ends at index 12, at becomes 13, and line[13] is a space, so the scan stops.
    std::set<std::string> options;
    std::size_t start = 0;
    while (start < help.size()) {
        std::size_t end = std::min(help.find('\n', start), help.size());
        std::string line = help.substr(start, end - start);
        start = end + 1;
        if (line.rfind("  -", 0) != 0) {
            continue;
        }
        std::size_t at = 2;
        while (at < line.size() && line[at] != ' ') {
            std::size_t wordEnd = std::min(line.find(' ', at), line.size());
            std::string word = line.substr(at, wordEnd - at);
            if (word.back() == ',') {
                word.pop_back();
            }
            if (word[0] == '-') {
                options.insert(word);
            }
            at = wordEnd + 1;  // the next word, unless two spaces end the option's words
        }
    }
    return options;
}

// What bash offers after `words`, the last being the word being completed, from fetchwell-cli's completion.
std::set<std::string> Completions(std::vector<std::string> words) {
    // bash -c puts the script's first following argument into $0, here the completion file, so
    // "source \"$0\"" loads it. "fetchwell-cli" then becomes COMP_WORDS[0], followed by the test's
    // words. COMP_CWORD is $# - 1, the index of the last word, which is the one being completed.
    // COMPREPLY is printed one entry per line.
    std::vector<std::string> command = {"/bin/bash", "-c",
                                        "source \"$0\"; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); "
                                        "_fetchwell_cli; printf '%s\\n' \"${COMPREPLY[@]}\"",
                                        FETCHWELL_COMPLETIONS "/fetchwell-cli", "fetchwell-cli"};
    command.insert(command.end(), words.begin(), words.end());
    ChildProcess bash;
    EXPECT_TRUE(bash.Start(command));
    // Waits at most five seconds; a nonzero exit shows bash's error output.
    EXPECT_EQ(bash.Wait(std::chrono::milliseconds(5000)), 0) << bash.Errors();
    std::set<std::string> offered;
    std::size_t start = 0;
    const std::string& output = bash.Output();
    // printf prints a bare newline when COMPREPLY is empty. The end > start check skips empty
    // lines, so that case gives an empty set.
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end > start) {
            offered.insert(output.substr(start, end - start));
        }
        start = end + 1;
    }
    return offered;
}

// At an empty word and at "-", completion must offer exactly the options the help lists. The first
// check makes sure the help was read at all: a short option, a long one and "--" must all be
// found.
TEST(BashCompletion, OffersEveryOptionOfTheHelp) {
    std::set<std::string> options = OptionsInHelp(CliHelpText());
    EXPECT_TRUE(options.count("--folder") == 1 && options.count("-q") == 1 && options.count("--") == 1);
    EXPECT_EQ(Completions({""}), options);
    EXPECT_EQ(Completions({"-"}), options);
}

// The temporary tree holds "a dir", "b dir" and a file "a file". Completing the prefix "a" can
// then tell directories from files and leave out "b dir".
TEST(BashCompletion, OffersWhatFitsTheWordsBefore) {
    std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "fw-completion";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "a dir");
    std::filesystem::create_directories(folder / "b dir");
    std::fclose(std::fopen((folder / "a file").c_str(), "w"));
    const std::string a = (folder / "a").string();
    const std::string aDir = (folder / "a dir").string();
    const std::string aFile = (folder / "a file").string();
    struct Row {
        std::vector<std::string> words;
        std::set<std::string> offered;
    };
    // An option already given is not offered again, and after --erase, --no-erase is not offered
    // either. After --quiet, "-" offers everything except -q and --quiet. After "--", no option is
    // offered. --folder completes directories only, while --port also offers files. The lone "="
    // rows match bash, which splits "--folder=" at '=' into a word of its own.
    const Row rows[] = {
        {{"--e"}, {"--erase"}},
        {{"--simulate", "--p"}, {}},
        {{"--port", "=", "/dev/ttyUSB0", "--s"}, {}},
        {{"--erase", "--no"}, {}},
        {{"--quiet", "-"},
         {"--port", "--simulate", "--folder", "--erase", "--no-erase", "--list-ports", "-h", "--help", "-V",
          "--version", "--"}},
        {{"--", "--"}, {}},
        {{"--folder", a}, {aDir}},
        {{"--folder", "=", a}, {aDir}},
        {{"--port", a}, {aDir, aFile}},
    };
    for (const Row& row : rows) {
        // Names the row by its first and last word, enough to tell the rows apart.
        SCOPED_TRACE(row.words.front() + " ... " + row.words.back());
        EXPECT_EQ(Completions(row.words), row.offered);
    }
    std::filesystem::remove_all(folder);
}

// A terminal windowing writing into memory, its input from a pipe the test fills.
class TerminalWindowingTest : public ::testing::Test {
  protected:
    // open_memstream collects the windowing's output in a growing buffer. The pipe's reading end,
    // input[0], is the windowing's input, and Type writes into input[1].
    void SetUp() override {
        output = open_memstream(&outputText, &outputSize);
        ASSERT_NE(output, nullptr);
        ASSERT_EQ(pipe(input), 0);
    }
    // input[1] is -1 once EndOfInput has closed it, so it is not closed twice.
    void TearDown() override {
        std::fclose(output);
        std::free(outputText);
        close(input[0]);
        if (input[1] >= 0) {
            close(input[1]);
        }
    }
    // Each call replaces the previous windowing. All windowings made in one test share the one
    // pipe and the fixture's interrupt flag, so bytes typed earlier but not read stay for the next
    // one.
    TerminalWindowing& Make(const TerminalSettings& settings) {
        windowing = std::make_unique<TerminalWindowing>(output, input[0], settings, &interrupt);
        return *windowing;
    }
    // A whole short text fits in the pipe's buffer, so the write returns at once with every byte.
    void Type(const std::string& text) {
        ASSERT_EQ(write(input[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Closing the writing end makes the windowing see end of file once it has read the bytes
    // already in the pipe.
    void EndOfInput() {
        close(input[1]);
        input[1] = -1;
    }
    // The fflush is needed because open_memstream only updates outputText and outputSize on a
    // flush or close.
    std::string Written() {
        std::fflush(output);
        return std::string(outputText, outputSize);
    }
    // Installs the windowing as the one ConfirmErase asks through, and returns that answer: 1 for
    // erase, 0 for keep.
    int Erase(TerminalWindowing& terminal) {
        InstallWindowing(&terminal);
        return ConfirmErase();
    }

    std::FILE* output = nullptr;
    char* outputText = nullptr;
    std::size_t outputSize = 0;
    int input[2] = {-1, -1};
    // Set by tests as a signal handler would set it; the windowing reads it through the pointer
    // given to it in Make.
    volatile std::sig_atomic_t interrupt = 0;
    std::unique_ptr<TerminalWindowing> windowing;
};

// When the output is not a terminal, each status text is a whole line of its own. The IDC_EXIT
// text is never printed. The last status text is mapped back to its table id, IDS_STATUS_DONE.
TEST_F(TerminalWindowingTest, StatusLinesOneEachWhenNotOnATerminal) {
    TerminalWindowing& terminal = Make({});
    terminal.SetControlText(&terminal, IDC_STATUS, "Status: Receiving report #1 of 2...");
    terminal.SetControlText(&terminal, IDC_EXIT, "Cancel");
    terminal.SetControlText(&terminal, IDC_STATUS, "Status: DONE");
    terminal.Finish();
    EXPECT_EQ(Written(), "Status: Receiving report #1 of 2...\nStatus: DONE\n");
    EXPECT_EQ(terminal.StatusTextId(), IDS_STATUS_DONE);
}

// On a terminal, each status line is drawn as "\r", the text, and "\033[K", which clears the rest
// of the line. It is ended with "\n" before the error line is printed. ShowError leaves CANCELLED
// as the final status, and the progress text, which is not a table text, has id 0.
TEST_F(TerminalWindowingTest, StatusLineRewrittenInPlaceOnATerminal) {
    TerminalSettings settings;
    settings.outputIsTerminal = true;
    TerminalWindowing& terminal = Make(settings);
    InstallWindowing(&terminal);
    terminal.SetControlText(&terminal, IDC_STATUS, "Status: Receiving report #1 of 2...");
    EXPECT_EQ(terminal.StatusTextId(), 0) << "the progress line is no table text";
    ShowError(IDS_ERR_TIMEOUT);
    terminal.Finish();
    EXPECT_EQ(Written(),
              "\rStatus: Receiving report #1 of 2...\033[K\nfetchwell-cli: Data transfer timeout\n"
              "\rStatus: CANCELLED\033[K\n");
    EXPECT_EQ(terminal.ErrorTextId(), IDS_ERR_TIMEOUT);
    EXPECT_EQ(terminal.StatusTextId(), IDS_STATUS_CANCELLED);
}

// Status lines go where a lagging reader may drop them; error texts where they are kept.
TEST_F(TerminalWindowingTest, StatusLinesOnTheProgressStreamErrorTextsOnTheirOwn) {
    char* progressText = nullptr;
    std::size_t progressSize = 0;
    std::FILE* progress = open_memstream(&progressText, &progressSize);
    ASSERT_NE(progress, nullptr);
    TerminalSettings settings;
    settings.outputIsTerminal = true;
    TerminalWindowing& terminal = Make(settings);
    terminal.ShowProgressOn(progress);
    InstallWindowing(&terminal);
    terminal.SetControlText(&terminal, IDC_STATUS, "Status: Receiving report #1 of 2...");
    ShowError(IDS_ERR_TIMEOUT);
    terminal.Finish();
    std::fclose(progress);
    EXPECT_EQ(std::string(progressText, progressSize),
              "\rStatus: Receiving report #1 of 2...\033[K\n\rStatus: CANCELLED\033[K\n");
    std::free(progressText);
    EXPECT_EQ(Written(), "fetchwell-cli: Data transfer timeout\n");
}

// Output held for a reader that lags (a stopped terminal) goes on at each pump and while a question waits for
// its answer, so the question itself reaches the terminal.
TEST_F(TerminalWindowingTest, HeldOutputGoesOnAtEachPumpAndWhileAQuestionWaits) {
    // The stub asks to wait for POLLOUT on one descriptor only while waiting is true. SendHeld
    // counts each call and clears waiting, so each wait ends in exactly one send.
    struct Held : HeldOutput {
        void SendHeld() override {
            ++sends;
            waiting = false;
        }
        int HeldDescriptors(pollfd* waits, int capacity) override {
            if (!waiting || capacity < 1) {
                return 0;
            }
            waits[0] = {fd, POLLOUT, 0};
            return 1;
        }
        int fd = -1;
        bool waiting = true;
        int sends = 0;
    } held;
    // The pipe already holds no bytes, so its writing end is ready for POLLOUT as soon as it is
    // polled.
    held.fd = input[1];  // a pipe's writing end: it takes bytes at once
    TerminalSettings settings;
    settings.inputIsTerminal = true;
    TerminalWindowing& terminal = Make(settings);
    terminal.heldOutput = &held;
    // One pump polls the held descriptor, finds it writable and sends once.
    terminal.HandleOneMessage(&terminal);
    EXPECT_EQ(held.sends, 1);
    // Held output is put back in wait before the question, so at least one more send can only have
    // come while the question waited for "n".
    held.waiting = true;
    Type("n\n");
    EXPECT_EQ(Erase(terminal), 0);
    EXPECT_GE(held.sends, 2) << "sent on while the question waited";
}

// With quiet set, the status line is never drawn, and the windowing writes only the error text
// after the program's name. afterError receives the error's id. The CANCELLED status is still
// recorded so that the exit status is right.
TEST_F(TerminalWindowingTest, QuietShowsErrorsOnly) {
    TerminalSettings settings;
    settings.quiet = true;
    TerminalWindowing& terminal = Make(settings);
    InstallWindowing(&terminal);
    int notedError = 0;
    terminal.afterError = [&](int textId) { notedError = textId; };
    terminal.SetControlText(&terminal, IDC_STATUS, "Status: Receiving report #1 of 2...");
    ShowError(IDS_ERR_FOLDER);
    terminal.Finish();
    EXPECT_EQ(Written(), ProgramNamedLines(StringTableText(IDS_ERR_FOLDER)))
        << "the text as it stands, after the program's name";
    EXPECT_EQ(notedError, IDS_ERR_FOLDER);
    EXPECT_EQ(terminal.StatusTextId(), IDS_STATUS_CANCELLED) << "still noted for the exit status";
}

// The file error's text has several lines, and each one gets the program's name. ErrorTextId still
// finds IDS_ERR_FILE from the text's words, not from the prefixed lines.
TEST_F(TerminalWindowingTest, EachLineOfAnErrorNamesTheProgram) {
    TerminalWindowing& terminal = Make({});
    InstallWindowing(&terminal);
    ShowError(IDS_ERR_FILE);
    std::string text = StringTableText(IDS_ERR_FILE);
    ASSERT_NE(text.find('\n'), std::string::npos) << "a text of several lines";
    std::string expected = ProgramNamedLines(text);
    EXPECT_EQ(Written(), expected + "Status: CANCELLED\n");
    EXPECT_EQ(terminal.ErrorTextId(), IDS_ERR_FILE) << "known by its words, not the printed lines";
}

// Expected output: the line is drawn once, cleared with "\r\033[K" once however often it is set
// aside, redrawn once after the foreign line however often it is restored, and ended by Finish
// with "\n". With no status line yet, both calls write nothing.
TEST_F(TerminalWindowingTest, OtherLinesGoAroundTheStatusLine) {
    TerminalSettings settings;
    settings.outputIsTerminal = true;
    TerminalWindowing& terminal = Make(settings);
    terminal.RestoreStatusLine();
    terminal.SetStatusLineAside();
    EXPECT_EQ(Written(), "") << "no status line yet: nothing to clear or draw";
    terminal.SetControlText(&terminal, IDC_STATUS, "Status: Receiving report #1 of 2...");
    terminal.SetStatusLineAside();
    terminal.SetStatusLineAside();
    std::fputs("a line of someone else\n", output);
    terminal.RestoreStatusLine();
    terminal.RestoreStatusLine();
    terminal.Finish();
    EXPECT_EQ(Written(),
              "\rStatus: Receiving report #1 of 2...\033[K\r\033[Ka line of someone else\n"
              "\rStatus: Receiving report #1 of 2...\033[K\n");
}

// An answer from the command line is used without any prompt, even when the input is a terminal.
TEST_F(TerminalWindowingTest, EraseAnswersFromTheCommandLine) {
    TerminalSettings settings;
    settings.inputIsTerminal = true;
    settings.erase = EraseAnswer::Yes;
    EXPECT_EQ(Erase(Make(settings)), 1);
    settings.erase = EraseAnswer::No;
    EXPECT_EQ(Erase(Make(settings)), 0);
    EXPECT_EQ(Written(), "") << "nothing asked";
}

// When the input is not a terminal, the answer is no: nothing is asked and the typed "y" lines are
// not read.
TEST_F(TerminalWindowingTest, WithoutATerminalTheAnswerIsNo) {
    Type("y\ny\n");
    EXPECT_EQ(Erase(Make({})), 0);
    EXPECT_EQ(Written(), "");
}

// Two questions, each followed by " [y/N] ". The second answer, "  Yes", is taken as yes despite
// its leading spaces and capital letters.
TEST_F(TerminalWindowingTest, BothQuestionsAskedOnATerminal) {
    TerminalSettings settings;
    settings.inputIsTerminal = true;
    Type("y\n  Yes\n");
    EXPECT_EQ(Erase(Make(settings)), 1);
    EXPECT_EQ(Written(), std::string(StringTableText(IDS_ERASE_ASK)) + " [y/N] " +
                             StringTableText(IDS_ERASE_CONFIRM) + " [y/N] ");
}

// AskOn sends the prompts to their own stream and reads the answers from their own descriptor. The
// "n" waiting in the original input would refuse, so an answer of 1 proves the answers came from
// the other pipe.
TEST_F(TerminalWindowingTest, QuestionsOnTheControllingTerminalNotOnTheStatusStream) {
    TerminalSettings settings;
    settings.inputIsTerminal = true;
    settings.outputIsTerminal = true;
    char* promptText = nullptr;
    std::size_t promptSize = 0;
    std::FILE* prompts = open_memstream(&promptText, &promptSize);
    ASSERT_NE(prompts, nullptr);
    int answers[2];
    ASSERT_EQ(pipe(answers), 0);
    ASSERT_EQ(write(answers[1], "y\ny\n", 4), 4);
    Type("n\n");  // the standard input the windowing was made with is not asked

    TerminalWindowing& terminal = Make(settings);
    terminal.AskOn(prompts, answers[0]);
    InstallWindowing(&terminal);
    terminal.SetControlText(&terminal, IDC_STATUS, StringTableText(IDS_STATUS_DONE));
    EXPECT_EQ(ConfirmErase(), 1);
    EXPECT_TRUE(terminal.EraseConfirmed());
    std::fclose(prompts);
    EXPECT_EQ(std::string(promptText, promptSize), std::string(StringTableText(IDS_ERASE_ASK)) + " [y/N] " +
                                                       StringTableText(IDS_ERASE_CONFIRM) + " [y/N] ");
    std::free(promptText);
    // The status line is ended with a newline before asking, so the question does not share a line
    // with it.
    EXPECT_EQ(Written(), "\rStatus: DONE\033[K\n") << "the status line ended before the question";
    close(answers[0]);
    close(answers[1]);
}

// EraseConfirmed is false until the question has been answered. It is true only after two yes
// answers or --erase; a no to either question, or --no-erase, leaves it false.
TEST_F(TerminalWindowingTest, EraseConfirmedOnlyByTwoYes) {
    struct Row {
        const char* typed;
        EraseAnswer erase;
        bool confirmed;
    };
    const Row rows[] = {
        {"y\ny\n", EraseAnswer::Ask, true}, {"y\nn\n", EraseAnswer::Ask, false},
        {"n\n", EraseAnswer::Ask, false},   {"", EraseAnswer::Yes, true},
        {"", EraseAnswer::No, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed);
        TerminalSettings settings;
        settings.inputIsTerminal = true;
        settings.erase = row.erase;
        Type(row.typed);
        TerminalWindowing& terminal = Make(settings);
        EXPECT_FALSE(terminal.EraseConfirmed()) << "nothing asked yet";
        EXPECT_EQ(Erase(terminal), row.confirmed ? 1 : 0);
        EXPECT_EQ(terminal.EraseConfirmed(), row.confirmed);
    }
}

// Enter alone answers no, and the second question is never asked. The next call shows that "no" to
// the second question also refuses.
TEST_F(TerminalWindowingTest, EnterAnswersNo) {
    TerminalSettings settings;
    settings.inputIsTerminal = true;
    Type("\n");
    EXPECT_EQ(Erase(Make(settings)), 0);
    EXPECT_EQ(Written(), std::string(StringTableText(IDS_ERASE_ASK)) + " [y/N] ") << "no second question";
    Type("y\nno\n");
    EXPECT_EQ(Erase(Make(settings)), 0);
}

// A "y" with no newline before end of file is not taken as an answer, so the reply is no.
TEST_F(TerminalWindowingTest, EndOfInputAnswersNo) {
    TerminalSettings settings;
    settings.inputIsTerminal = true;
    Type("y");
    EndOfInput();
    EXPECT_EQ(Erase(Make(settings)), 0);
}

// A cancel pending before the question answers it no, even when --erase was given.
// CancelAnsweredErase records that, and the flag is cleared. The loop sets interrupt again because
// the first pass used it up.
TEST_F(TerminalWindowingTest, APendingCancelAnswersTheEraseQuestionNoEvenWithErase) {
    TerminalSettings settings;
    settings.inputIsTerminal = true;
    settings.quiet = true;
    for (EraseAnswer answer : {EraseAnswer::Yes, EraseAnswer::Ask}) {
        settings.erase = answer;
        Type("y\ny\n");
        interrupt = 1;
        TerminalWindowing& terminal = Make(settings);
        EXPECT_EQ(Erase(terminal), 0);
        EXPECT_TRUE(terminal.CancelAnsweredErase());
        EXPECT_EQ(interrupt, 0) << "the cancel is used up";
    }
}

// With a stop signal recorded, the stop message is written instead of the timeout text. The ids
// the windowing keeps then give EXIT_CANCELLED, not the timeout's status.
TEST_F(TerminalWindowingTest, AfterAStopTheStopIsToldInPlaceOfTheError) {
    volatile std::sig_atomic_t stopped = SIGTERM;
    TerminalWindowing& terminal = Make({});
    terminal.stopSignal = &stopped;
    InstallWindowing(&terminal);
    ShowError(IDS_ERR_TIMEOUT);
    terminal.Finish();
    EXPECT_EQ(Written(), "fetchwell-cli: download stopped at once by SIGTERM\nStatus: CANCELLED\n");
    EXPECT_EQ(ExitStatusFor(terminal.ErrorTextId(), terminal.StatusTextId()), EXIT_CANCELLED);
}

// In this process for a moment: the three signals note themselves, the same one twice at once counts once,
// and another one after it is the second signal.
TEST(InterruptHandler, TheSameSignalTwiceAtOnceIsOneAndAnotherIsTheSecond) {
    // The handler is installed for the whole process. Two SIGTERMs raised one after the other
    // count as a single request and set no stop signal. A different signal after them becomes the
    // stop signal, and a later one does not replace it.
    InstallInterruptHandler();
    raise(SIGTERM);
    raise(SIGTERM);
    EXPECT_EQ(interruptRequested, 1);
    EXPECT_EQ(stopSignal, 0) << "as `timeout` sends it: one cancel";
    raise(SIGHUP);
    EXPECT_EQ(stopSignal, SIGHUP);
    raise(SIGINT);
    EXPECT_EQ(stopSignal, SIGHUP) << "the second signal is the one told";
    // Default handlers and zeroed flags are restored so that other tests in this process see no
    // handler and no pending request.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(signal, SIG_DFL);
    }
    interruptRequested = 0;
    stopSignal = 0;
}

// Once stopped, the driver sends the abort byte once, on the link's next call, and fails every call after it.
TEST(StoppableDriver, AfterAStopTheAbortByteGoesOnceAndEveryCallFails) {
    // The stop flag is a plain variable, set here by hand where a signal handler would set it.
    SimInstrument instrument;
    instrument.SetReports({{"R1", "text\f"}});
    VirtualClock clock;
    SimDriver sim(instrument, clock);
    volatile std::sig_atomic_t stop = 0;
    StoppableDriver driver(sim, stop);
    DeviceHandle handle = nullptr;
    ASSERT_EQ(driver.Open(0, &handle), DRIVER_OK);
    std::uint32_t count = 0;
    ASSERT_EQ(driver.Write(handle, "GESI\r", 5, &count), DRIVER_OK);
    // After the stop, the first call, GetQueueStatus, fails and sends the abort byte. Read and
    // Write fail as well, and the instrument never sees the "C". Close still succeeds so the link
    // can be released, and Open refuses a new link.
    stop = SIGINT;
    unsigned char byte = 0;
    EXPECT_NE(driver.GetQueueStatus(handle, &count), DRIVER_OK);
    EXPECT_NE(driver.Read(handle, &byte, 1, &count), DRIVER_OK);
    EXPECT_NE(driver.Write(handle, "C", 1, &count), DRIVER_OK);
    EXPECT_EQ(driver.Close(handle), DRIVER_OK);
    EXPECT_EQ(std::string(instrument.HostBytes().begin(), instrument.HostBytes().end()), "GESI\rX");
    EXPECT_NE(driver.Open(0, &handle), DRIVER_OK) << "no new link after a stop";
}

// A pump with no interrupt leaves cancelRequested alone. With interrupt set, one pump moves it to
// cancelRequested and clears interrupt. The global is reset to 0 at the end so later tests start
// clear.
TEST_F(TerminalWindowingTest, PumpPassesCtrlCToTheRun) {
    TerminalWindowing& terminal = Make({});
    cancelRequested = 0;
    terminal.HandleOneMessage(&terminal);
    EXPECT_EQ(cancelRequested, 0);
    interrupt = 1;
    terminal.HandleOneMessage(&terminal);
    EXPECT_EQ(cancelRequested, 1);
    EXPECT_EQ(interrupt, 0);
    cancelRequested = 0;
}

// Returns exactly what WriteListedName writes for one name, collected through a memory stream.
std::string Listed(const char* name) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&text, &size);
    WriteListedName(stream, name);
    std::fclose(stream);
    std::string listed(text, size);
    std::free(text);
    return listed;
}

// Tab, newlines, other control bytes, DEL and backslash become \x and two uppercase hex digits, so
// a name stays one field of one line. Escaping the backslash keeps such a sequence from being
// mistaken for a real one. Valid UTF-8 text, including a no-break space, is kept as it is. A C1
// control is escaped although it is valid UTF-8. Bytes that are not valid UTF-8, such as overlong,
// surrogate, out-of-range or cut-short sequences, are escaped byte by byte.
TEST(FileListingNames, OneFieldOfOneLineWhateverTheNameHolds) {
    const std::pair<const char*, const char*> rows[] = {
        {"KETTLE 2200W-R001.TXT", "KETTLE 2200W-R001.TXT"},
        {"TAB\tIN-R001.TXT", "TAB\\x09IN-R001.TXT"},
        {"LINE\nBREAK\r-R002.TXT", "LINE\\x0ABREAK\\x0D-R002.TXT"},
        {"\x1b[31mRED\x7f-R003.TXT", "\\x1B[31mRED\\x7F-R003.TXT"},
        {"/srv/back\\slash", "/srv/back\\x5Cslash"},
        {"KÜHLSCHRANK 冷蔵庫 🔌-R004.TXT", "KÜHLSCHRANK 冷蔵庫 🔌-R004.TXT"},
        {"K\xdcHL LATIN-1 \xff", "K\\xDCHL LATIN-1 \\xFF"},
        {"C1 CSI \xc2\x9b"
         "2J",
         "C1 CSI \\xC2\\x9B2J"},
        {"NBSP \xc2\xa0", "NBSP \xc2\xa0"},
        {"OVERLONG \xc0\xaf \xe0\x80\xaf", "OVERLONG \\xC0\\xAF \\xE0\\x80\\xAF"},
        {"SURROGATE \xed\xa0\x80", "SURROGATE \\xED\\xA0\\x80"},
        {"PAST U+10FFFF \xf4\x90\x80\x80", "PAST U+10FFFF \\xF4\\x90\\x80\\x80"},
        {"CUT SHORT \xe2\x82", "CUT SHORT \\xE2\\x82"},
        {"", ""},
    };
    for (const auto& [name, listed] : rows) {
        EXPECT_EQ(Listed(name), listed);
    }
}

// Only a confirmed erase in a run that ended with EXIT_DONE counts as erased. A confirmed erase
// with any other status is unconfirmed, and an unconfirmed one leaves the records kept whatever
// the status.
TEST(RecordsOutcome, ErasedOnlyWhenConfirmedAndDone) {
    EXPECT_EQ(RecordsOutcomeOf(false, EXIT_DONE), RecordsOutcome::Kept);
    EXPECT_EQ(RecordsOutcomeOf(false, 7), RecordsOutcome::Kept);
    EXPECT_EQ(RecordsOutcomeOf(true, EXIT_DONE), RecordsOutcome::Erased);
    EXPECT_EQ(RecordsOutcomeOf(true, 7), RecordsOutcome::Unconfirmed) << "the erase sent, no acknowledgement";
}

// The listing and the notices written into memory.
class FileListingTest : public ::testing::Test {
  protected:
    // Both streams collect into memory buffers, which Listing and Notices read after a flush.
    void SetUp() override {
        listing = open_memstream(&listingText, &listingSize);
        notices = open_memstream(&noticeText, &noticeSize);
    }
    void TearDown() override {
        std::fclose(listing);
        std::fclose(notices);
        std::free(listingText);
        std::free(noticeText);
    }
    std::string Listing() {
        std::fflush(listing);
        return std::string(listingText, listingSize);
    }
    std::string Notices() {
        std::fflush(notices);
        return std::string(noticeText, noticeSize);
    }

    std::FILE* listing = nullptr;
    std::FILE* notices = nullptr;
    char* listingText = nullptr;
    std::size_t listingSize = 0;
    char* noticeText = nullptr;
    std::size_t noticeSize = 0;
    // No folder is given to FileListing, so the folder line it writes is expected to be the
    // process's current directory.
    const std::string folder = std::filesystem::current_path().string();
};

// The folder line comes before the first file line. Lines are tab-separated: "saved", size, name.
// The earlier file's line comes before the save of the same name, and its notice goes to the
// notices stream. An incomplete report lists its kept file, escaped. The records line comes last.
// Complete stays true when every write succeeded.
TEST_F(FileListingTest, EveryKindOfLineTheFolderFirst) {
    FileListing files(listing, notices, nullptr);
    files.ReportSaved("KETTLE 2200W-R001.TXT", 406);
    files.EarlierFileKeptAside("DRILL-R002.TXT", "DRILL-R002.2026-12-11T170512.TXT");
    files.ReportSaved("DRILL-R002.TXT", 304);
    files.ReportLeftIncomplete("LEAD\tX-R003.TXT", "LEAD\tX-R003.INCOMPLETE.TXT", 100);
    files.Finish(RecordsOutcome::Kept);
    EXPECT_EQ(Listing(), "folder\t" + folder +
                             "\n"
                             "saved\t406\tKETTLE 2200W-R001.TXT\n"
                             "earlier\tDRILL-R002.TXT\tDRILL-R002.2026-12-11T170512.TXT\n"
                             "saved\t304\tDRILL-R002.TXT\n"
                             "incomplete\t100\tLEAD\\x09X-R003.INCOMPLETE.TXT\n"
                             "records\tkept\n");
    EXPECT_EQ(Notices(),
              "fetchwell-cli: an earlier DRILL-R002.TXT held other bytes; it is kept as "
              "DRILL-R002.2026-12-11T170512.TXT\n");
    EXPECT_TRUE(files.Complete());
}

// Only files are listed: a report of which no file was kept has no line (the run's error tells why).
TEST_F(FileListingTest, ACutReportOfWhichNoFileWasKept) {
    // A null kept name writes nothing: no file line, no folder line and no notice, only the
    // records line at the end.
    FileListing files(listing, notices, nullptr);
    files.ReportLeftIncomplete("KETTLE-R001.TXT", nullptr, 2048);
    files.Finish(RecordsOutcome::Kept);
    EXPECT_EQ(Listing(), "records\tkept\n");
    EXPECT_EQ(Notices(), "");
}

TEST_F(FileListingTest, NoFilesNoFolder) {
    const std::pair<RecordsOutcome, const char*> rows[] = {
        {RecordsOutcome::Kept, "records\tkept\n"},
        {RecordsOutcome::Erased, "records\terased\n"},
        {RecordsOutcome::Unconfirmed, "records\tunconfirmed\n"}};
    // Rewinding lets each pass write from the start of the stream. Only the prefix is compared,
    // because bytes from an earlier pass may remain past it.
    for (const auto& [outcome, line] : rows) {
        std::rewind(listing);
        FileListing files(listing, notices, nullptr);
        files.Finish(outcome);
        EXPECT_EQ(Listing().substr(0, std::strlen(line)), line);
    }
}

// Listing, notices and status line share one stream. Input -1 means this windowing never reads
// answers. Before each listing or notice line, the status line is cleared with "\r\033[K", and it
// is redrawn after it. The records line, written after terminal.Finish, follows the ended status
// line.
TEST_F(FileListingTest, KeepsTheStatusLineWholeOnTheSameTerminal) {
    // Listing, notices and status line all on one terminal.
    TerminalSettings settings;
    settings.outputIsTerminal = true;
    volatile std::sig_atomic_t interrupt = 0;
    TerminalWindowing terminal(listing, -1, settings, &interrupt);
    FileListing files(listing, listing, &terminal);
    terminal.SetControlText(&terminal, IDC_STATUS, "Status: Receiving report #2 of 2...");
    files.ReportSaved("A-R001.TXT", 1);
    files.EarlierFileKeptAside("B-R002.TXT", "B-R002.2026-12-11T170512.TXT");
    terminal.SetControlText(&terminal, IDC_STATUS, "Status: DONE");
    terminal.Finish();
    files.Finish(RecordsOutcome::Erased);
    const std::string line = "\rStatus: Receiving report #2 of 2...\033[K";
    EXPECT_EQ(Listing(),
              line + "\r\033[Kfolder\t" + folder + "\nsaved\t1\tA-R001.TXT\n" + line +
                  "\r\033[Kfetchwell-cli: an earlier B-R002.TXT held other bytes; it is kept as "
                  "B-R002.2026-12-11T170512.TXT\nearlier\tB-R002.TXT\tB-R002.2026-12-11T170512.TXT\n" +
                  line + "\rStatus: DONE\033[K\nrecords\terased\n");
}

// On Linux every write to /dev/full fails for want of space, so the failed save must leave
// Complete false. The test is skipped where the device cannot be opened.
TEST_F(FileListingTest, AFailedWriteIsNoted) {
    std::FILE* full = std::fopen("/dev/full", "w");
    if (full == nullptr) {
        GTEST_SKIP() << "no /dev/full here";
    }
    FileListing files(full, notices, nullptr);
    files.ReportSaved("A-R001.TXT", 1);
    EXPECT_FALSE(files.Complete());
    std::fclose(full);
}

// The advice is built from a port and an errno. With no failure there is no advice. With no port
// found, the advice points to --list-ports. A missing port is named, and a busy one comes with a
// fuser command naming that port.
TEST(PortAdvice, SaysWhichPortWhyAndWhatToDo) {
    EXPECT_EQ(OpenFailureAdvice({}), "");
    std::string none = OpenFailureAdvice({"", ENODEV});
    EXPECT_NE(none.find("No FTDI USB-serial port"), std::string::npos);
    EXPECT_NE(none.find("--list-ports"), std::string::npos);
    std::string missing = OpenFailureAdvice({"/dev/ttyUSB7", ENOENT});
    EXPECT_NE(missing.find("/dev/ttyUSB7"), std::string::npos);
    EXPECT_NE(missing.find("no such port"), std::string::npos);
    std::string busy = OpenFailureAdvice({"/dev/ttyUSB0", EBUSY});
    EXPECT_NE(busy.find("in use by another program"), std::string::npos);
    EXPECT_NE(busy.find("fuser -v /dev/ttyUSB0"), std::string::npos);
    std::string denied = OpenFailureAdvice({"/nonexistent/ttyUSB0", EACCES});
    EXPECT_NE(denied.find("permission denied"), std::string::npos);
}

// A file given to the dialout group, with its owner unchanged through uid -1, stands in for the
// port. The EACCES advice must then name the command that adds the user to that group. The test is
// skipped when the group is missing or the chown is not allowed.
TEST(PortAdvice, PermissionDeniedNamesThePortsGroup) {
    const group* dialout = getgrnam("dialout");
    std::string file = testing::TempDir() + "/fw-port-advice";
    int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    if (dialout == nullptr || chown(file.c_str(), static_cast<uid_t>(-1), dialout->gr_gid) != 0) {
        unlink(file.c_str());
        GTEST_SKIP() << "cannot give a file to the dialout group here";
    }
    std::string advice = OpenFailureAdvice({file, EACCES});
    unlink(file.c_str());
    EXPECT_NE(advice.find("sudo usermod -aG dialout $USER"), std::string::npos) << advice;
}

// Columns are path, vendor and product ids in four hex digits or "-" when unknown, and the
// description, aligned with padding. Only the port with ids gets "(device 0)".
TEST(PortList, MarksDeviceZero) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* output = open_memstream(&text, &size);
    PrintPortList(output,
                  {{"/dev/ttyS0", -1, -1, "ttyS0"}, {"/dev/ttyUSB0", 0x0403, 0x6001, "FT232R USB UART"}});
    std::fclose(output);
    std::string listed(text, size);
    std::free(text);
    EXPECT_EQ(listed,
              "/dev/ttyS0    -          ttyS0\n"
              "/dev/ttyUSB0  0403:6001  FT232R USB UART  (device 0)\n");
}

// Each way a run ends, played in process on the virtual clock through the terminal windowing: the exit status
// that the run's showing gives.
struct RunEnd {
    const char* name;
    std::function<void(SimInstrument&, SimDriver&, TerminalSettings&)> arrange;
    int status;
    bool ctrlC = false;            // pressed before the run: noticed at its first cancel check
    const char* records = "kept";  // the listing's last word
};

// Lets googletest print a parameter by its name instead of its raw bytes.
void PrintTo(const RunEnd& end, std::ostream* stream) {
    *stream << end.name;
}

class RunEndTest : public ::testing::TestWithParam<RunEnd> {
  protected:
    // The folder name carries the process id, so runs in parallel processes use separate folders.
    // snprintf copies it into the global reportFolder, cutting it short if it does not fit. Two
    // reports are loaded, the second 600 bytes plus a form feed. The driver, clock and directories
    // are installed as the ones the run uses.
    void SetUp() override {
        folder = testing::TempDir() + "fw-run-end-" + std::to_string(getpid());
        std::filesystem::remove_all(folder);
        std::snprintf(reportFolder, sizeof reportFolder, "%s", folder.c_str());
        instrument.SetReports({{"R1", "first\r\n\f"}, {"R2", std::string(600, 'x') + "\f"}});
        InstallDriver(&driver);
        InstallClock(&clock);
        InstallDirectories(&directories);
    }
    void TearDown() override {
        // Goes back to the directory the process started in before the folder is removed.
        directories.ReturnToStartDirectory();
        std::filesystem::remove_all(folder);
    }

    std::string folder;
    SimInstrument instrument;
    VirtualClock clock;
    SimDriver driver{instrument, clock};
    PosixDirectories directories;
    volatile std::sig_atomic_t interrupt = 0;
};

// Output is quiet, and one temporary file takes both the windowing's text and the notices, so only
// the listing is examined. interrupt is set just before RunDownload, so a ctrlC row is a cancel
// pending at its first check. File events are uninstalled before Finish. The exit status comes
// from the windowing's ids, and the records outcome from the confirmed erase and that status. Only
// the listing's last line is checked.
TEST_P(RunEndTest, GivesItsExitStatusAndListsWhatBecameOfTheRecords) {
    TerminalSettings settings;
    settings.quiet = true;
    GetParam().arrange(instrument, driver, settings);
    std::FILE* output = std::tmpfile();
    char* listed = nullptr;
    std::size_t listedSize = 0;
    std::FILE* listing = open_memstream(&listed, &listedSize);
    TerminalWindowing terminal(output, -1, settings, &interrupt);
    FileListing files(listing, output, &terminal);
    InstallWindowing(&terminal);
    InstallReportFileEvents(&files);
    interrupt = GetParam().ctrlC ? 1 : 0;
    RunDownload();
    InstallReportFileEvents(nullptr);
    terminal.Finish();
    std::fclose(output);
    int status = ExitStatusFor(terminal.ErrorTextId(), terminal.StatusTextId());
    EXPECT_EQ(status, GetParam().status);
    files.Finish(RecordsOutcomeOf(terminal.EraseConfirmed(), status));
    std::fclose(listing);
    std::string text(listed, listedSize);
    std::free(listed);
    std::string last = std::string("records\t") + GetParam().records + "\n";
    ASSERT_GE(text.size(), last.size()) << text;
    EXPECT_EQ(text.substr(text.size() - last.size()), last) << text;
}

INSTANTIATE_TEST_SUITE_P(
    EveryEnd, RunEndTest,
    ::testing::Values(
        RunEnd{"done", [](SimInstrument&, SimDriver&, TerminalSettings&) {}, 0},
        RunEnd{
            "erased",
            [](SimInstrument&, SimDriver&, TerminalSettings& settings) { settings.erase = EraseAnswer::Yes; },
            0, false, "erased"},
        RunEnd{"folder",
               [](SimInstrument&, SimDriver&, TerminalSettings&) {
                   // /dev/null is not a directory, so no folder can be made beneath it and the run
                   // ends with the folder error, status 3.
                   std::snprintf(reportFolder, sizeof reportFolder, "/dev/null/reports");
               },
               3},
        RunEnd{"not_connected",
               [](SimInstrument&, SimDriver& driver, TerminalSettings&) { driver.failOpen = true; }, 4},
        RunEnd{"usb_mode",
               [](SimInstrument& instrument, SimDriver&, TerminalSettings&) {
                   // A faulty info block size from the instrument makes the run end with status 5.
                   FaultPlan faults;
                   faults.infoBlockSize = 200;
                   instrument.SetFaults(faults);
               },
               5},
        RunEnd{"no_reports",
               [](SimInstrument& instrument, SimDriver&, TerminalSettings&) { instrument.SetReports({}); },
               6},
        RunEnd{"timeout",
               [](SimInstrument& instrument, SimDriver&, TerminalSettings&) {
                   // The instrument goes silent partway through its bytes, so the transfer times
                   // out with status 7.
                   FaultPlan faults;
                   faults.silentFromByte = 300;
                   instrument.SetFaults(faults);
               },
               7},
        RunEnd{"erase_refused",
               [](SimInstrument& instrument, SimDriver&, TerminalSettings& settings) {
                   // The instrument replies "?" to the erase that --erase makes the run send. The
                   // status is 7 and the records line reads unconfirmed, because the erase was
                   // sent but never acknowledged.
                   FaultPlan faults;
                   faults.eraseReply = "?";
                   instrument.SetFaults(faults);
                   settings.erase = EraseAnswer::Yes;
               },
               7, false, "unconfirmed"},
        RunEnd{"file",
               [](SimInstrument&, SimDriver&, TerminalSettings&) {
                   // Where the report's file would go, a directory stands in the way.
                   std::filesystem::create_directories(std::string(reportFolder) + "/R1-R001.TXT");
               },
               8},
        RunEnd{"cancelled", [](SimInstrument&, SimDriver&, TerminalSettings&) {}, 130, true}),
    [](const ::testing::TestParamInfo<RunEnd>& row) { return std::string(row.param.name); });

}  // namespace
