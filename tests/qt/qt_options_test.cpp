// The desktop program's command line.
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include "platform/qt/options.h"

// Registers Options::Action as a metatype so that QTest::addColumn and QFETCH can carry it through
// the data table; without it the Action column does not compile.
Q_DECLARE_METATYPE(Options::Action)

class OptionsTest : public QObject {
    Q_OBJECT

  private slots:
    // Each row lists only the words after the program name, then the expected action, port,
    // simulate flag and the exact error text, which is empty when there is none.
    void parses_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Options::Action>("action");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("simulate");
        QTest::addColumn<QString>("error");

        using A = Options::Action;
        QTest::newRow("nothing: the first FTDI port") << QStringList{} << A::Run << "" << false << "";
        QTest::newRow("simulate") << QStringList{"--simulate"} << A::Run << "" << true << "";
        QTest::newRow("port") << QStringList{"--port", "/dev/ttyUSB1"} << A::Run << "/dev/ttyUSB1" << false
                              << "";
        QTest::newRow("port=") << QStringList{"--port=/dev/pts/4"} << A::Run << "/dev/pts/4" << false << "";
        QTest::newRow("help") << QStringList{"--help"} << A::Help << "" << false << "";
        QTest::newRow("short help") << QStringList{"-h"} << A::Help << "" << false << "";
        QTest::newRow("version") << QStringList{"--version"} << A::Version << "" << false << "";
        QTest::newRow("short version") << QStringList{"-V"} << A::Version << "" << false << "";
        QTest::newRow("end of the options") << QStringList{"--simulate", "--"} << A::Run << "" << true << "";
        // Words after "--" are no longer read as options, so "--help" here is a stray argument
        // rather than a request for help.
        QTest::newRow("a word after the end of the options")
            << QStringList{"--", "--help"} << A::Error << "" << false
            << "unexpected argument: --help (fetchwell takes options only)";
        // The word after --port is taken as the path even when it starts with a dash, so "-h"
        // becomes the port here.
        QTest::newRow("a path that looks like an option")
            << QStringList{"--port", "-h"} << A::Run << "-h" << false << "";
        // The help request is settled even though an unknown argument follows it, and the error
        // stays empty.
        QTest::newRow("help wins over a later error")
            << QStringList{"--help", "--bogus"} << A::Help << "" << false << "";
        QTest::newRow("unknown") << QStringList{"--bogus"} << A::Error << "" << false
                                 << "unknown argument: --bogus";
        QTest::newRow("stray word") << QStringList{"ttyUSB0"} << A::Error << "" << false
                                    << "unknown argument: ttyUSB0";
        QTest::newRow("port without a path")
            << QStringList{"--port"} << A::Error << "" << false
            << "--port needs the path of a serial port, such as /dev/ttyUSB0";
        QTest::newRow("port= without a path")
            << QStringList{"--port="} << A::Error << "" << false
            << "--port needs the path of a serial port, such as /dev/ttyUSB0";
        // The separate form and the "=" form both set the same port, so giving one of each counts
        // as giving it twice.
        QTest::newRow("port twice") << QStringList{"--port", "/dev/a", "--port=/dev/b"} << A::Error << ""
                                    << false << "--port is given more than once";
        QTest::newRow("port and simulate") << QStringList{"--simulate", "--port", "/dev/a"} << A::Error << ""
                                           << false << "--port and --simulate cannot be used together";
    }
    void parses() {
        QFETCH(QStringList, arguments);
        QFETCH(Options::Action, action);
        QFETCH(QString, port);
        QFETCH(bool, simulate);
        QFETCH(QString, error);

        // ParseOptions takes an argv-like list with the program name first, which is why
        // "fetchwell" is put in front of each row's words.
        Options options = ParseOptions(QStringList{"fetchwell"} + arguments);

        QCOMPARE(options.action, action);
        QCOMPARE(options.error, error);
        // Port and simulate are only checked for Run, so the empty port and false flag written in
        // the Help, Version and Error rows are never compared.
        if (action == Options::Action::Run) {
            QCOMPARE(options.port, port);
            QCOMPARE(options.simulate, simulate);
        }
    }

    // HelpOrVersionAsked reads the raw argc and argv while Qt's own arguments such as "-platform
    // offscreen" are still present; the strings are char arrays because argv needs non-const
    // char*.
    void helpAndVersionAreFoundBeforeQtStarts() {
        char program[] = "fetchwell";
        char platform[] = "-platform";
        char offscreen[] = "offscreen";
        char help[] = "--help";
        char version[] = "--version";
        char* both[] = {program, platform, offscreen, version, help};
        char* versionOnly[] = {program, platform, offscreen, version};
        char* neither[] = {program, platform, offscreen};
        // Help wins over Version whatever their order: --version comes first in "both", yet Help
        // is returned.
        QCOMPARE(HelpOrVersionAsked(5, both), Options::Action::Help);
        QCOMPARE(HelpOrVersionAsked(4, versionOnly), Options::Action::Version);
        QCOMPARE(HelpOrVersionAsked(3, neither), Options::Action::Run);

        char shortHelp[] = "-h";
        char shortVersion[] = "-V";
        char bogus[] = "--bogus";
        char end[] = "--";
        char port[] = "--port";
        char* shortForms[] = {program, bogus, shortVersion, shortHelp};
        char* shortVersionOnly[] = {program, shortVersion, bogus};
        char* afterTheEnd[] = {program, end, help};
        char* portNamedHelp[] = {program, port, help};
        // An unknown --bogus before the short forms does not stop the scan, and -h still beats -V
        // that comes before it.
        QCOMPARE(HelpOrVersionAsked(4, shortForms), Options::Action::Help);
        QCOMPARE(HelpOrVersionAsked(3, shortVersionOnly), Options::Action::Version);
        // As in the parser, "--help" after "--" or as the value of --port does not count as a
        // request.
        QCOMPARE(HelpOrVersionAsked(3, afterTheEnd), Options::Action::Run);
        QCOMPARE(HelpOrVersionAsked(3, portNamedHelp), Options::Action::Run);
    }

    // The bash completion offers exactly the options the help lists.
    void completionOffersEveryOptionOfTheHelp() {
        QSet<QString> listed;
        // Matches usage lines that start with two spaces and an option, capturing a second form
        // after ", "; for example, "  -h, --help" yields "-h" and "--help". MultilineOption lets ^
        // match at the start of every line.
        QRegularExpression optionLine("^  (-[^ ,]*)(?:, (-[^ ]*))?", QRegularExpression::MultilineOption);
        for (const QRegularExpressionMatch& match : optionLine.globalMatch(UsageText())) {
            listed << match.captured(1);
            if (match.hasCaptured(2)) {
                listed << match.captured(2);
            }
        }
        // Confirms that the pattern picks up a long option, a short form and the end marker, so
        // that the help text and the regex still agree before the sets are compared.
        QVERIFY(listed.contains("--port") && listed.contains("-V") && listed.contains("--"));

        QProcess bash;
        // The third argument becomes $0 inside the -c script, so the completion file is sourced
        // from there; completing an empty first word and printing COMPREPLY one entry per line
        // gives every word offered.
        bash.start("/bin/bash", {"-c",
                                 "source \"$0\"; COMP_WORDS=(fetchwell \"\"); COMP_CWORD=1; _fetchwell; "
                                 "printf '%s\\n' \"${COMPREPLY[@]}\"",
                                 FETCHWELL_COMPLETIONS "/fetchwell"});
        // A completion that hangs fails the test after 5 seconds instead of blocking it.
        QVERIFY(bash.waitForFinished(5000));
        QCOMPARE(bash.exitCode(), 0);
        QSet<QString> offered;
        for (const QString& word :
             QString::fromUtf8(bash.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
            offered << word;
        }
        // Comparing sets ignores order and duplicates, but any option present on one side and
        // missing from the other fails.
        QCOMPARE(offered, listed);
    }
};

// No application object is created, so the parsing is tested the way it runs before Qt starts.
QTEST_APPLESS_MAIN(OptionsTest)
#include "qt_options_test.moc"
