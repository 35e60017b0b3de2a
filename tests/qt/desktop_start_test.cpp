// The desktop program started for real where there is no graphical desktop (a text console, ssh, a display
// that is gone), where the platform is chosen (offscreen, a fallback list), and on a real X server: the exit
// status, the exact standard error, and never an abort.
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "absent_displays.h"

namespace {

QString NoDesktop(const QString& reason) {
    return "fetchwell: needs a graphical desktop, and " + reason +
           ".\nfetchwell-cli does the same job in a terminal: see 'fetchwell-cli --help'.\n";
}

const QString BOGUS_OPTION =
    "fetchwell: unknown argument: --bogus\nTry 'fetchwell --help' for more information.\n";

struct Run {
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QString output;
    QString errors;
};

}  // namespace

class DesktopStartTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        QVERIFY(home_.isValid());
        QVERIFY(runtime_.isValid());  // made 0700, so Qt has no word to say about it
        noX_ = UnusedLocalDisplay();
        QVERIFY(!noX_.isEmpty());
        QVERIFY(!refused_.Name().isEmpty());
    }

    // $NOX is a local X display no server holds, $REFUSED a TCP display whose port refuses.
    void start_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("errors");
        QTest::addColumn<bool>("errorsEndThere");  // Qt's own warnings may come before them

        const QStringList none;
        QTest::newRow("no display at all: a text console or ssh")
            << none << none << 1 << "" << NoDesktop("neither DISPLAY nor WAYLAND_DISPLAY is set") << false;
        QTest::newRow("--simulate asks for the window too")
            << QStringList{"--simulate"} << none << 1 << ""
            << NoDesktop("neither DISPLAY nor WAYLAND_DISPLAY is set") << false;
        QTest::newRow("DISPLAY names a display no server holds")
            << none << QStringList{"DISPLAY=$NOX"} << 1 << ""
            << NoDesktop("the display \"$NOX\" (DISPLAY) cannot be opened") << false;
        QTest::newRow("DISPLAY of an ssh forwarding that is closed")
            << none << QStringList{"DISPLAY=$REFUSED"} << 1 << ""
            << NoDesktop("the display \"$REFUSED\" (DISPLAY) cannot be opened") << false;
        QTest::newRow("WAYLAND_DISPLAY names no compositor")
            << none << QStringList{"WAYLAND_DISPLAY=wayland-9"} << 1 << ""
            << NoDesktop(
                   "the Wayland display \"wayland-9\" (WAYLAND_DISPLAY) cannot be reached, and DISPLAY is "
                   "not "
                   "set")
            << false;
        QTest::newRow("xcb chosen by the person, no display")
            << none << QStringList{"QT_QPA_PLATFORM=xcb"} << 1 << "" << NoDesktop("DISPLAY is not set")
            << false;
        QTest::newRow("offscreen chosen by QT_QPA_PLATFORM: Qt starts")
            << QStringList{"--bogus"} << QStringList{"QT_QPA_PLATFORM=offscreen"} << 2 << "" << BOGUS_OPTION
            << false;
        QTest::newRow("offscreen chosen by -platform: Qt starts")
            << QStringList{"-platform", "offscreen", "--bogus"} << none << 2 << "" << BOGUS_OPTION << false;
        QTest::newRow("xcb, else offscreen: Qt falls back and starts")
            << QStringList{"--bogus"} << QStringList{"QT_QPA_PLATFORM=xcb;offscreen"} << 2 << ""
            << BOGUS_OPTION << true;
        QTest::newRow("--help needs no display") << QStringList{"--help"} << none << 0 << "Usage: fetchwell "
                                                 << "" << false;
        QTest::newRow("--version needs no display")
            << QStringList{"-V"} << none << 0 << "fetchwell " FETCHWELL_VERSION "\n"
            << "" << false;
    }
    void start() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, environment);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QFETCH(QString, errors);
        QFETCH(bool, errorsEndThere);

        const Run run = Start(FETCHWELL_PROGRAM, arguments, environment);

        QCOMPARE(run.exitStatus, QProcess::NormalExit);  // no abort, no core
        QVERIFY2(run.exitCode == exitCode, qPrintable(QString::number(run.exitCode) + ": " + run.errors));
        if (output.startsWith("Usage: ")) {
            QVERIFY2(run.output.startsWith(output), qPrintable(run.output));
        } else {
            QCOMPARE(run.output, output);
        }
        const QString expected = Filled(errors);
        if (errorsEndThere) {
            QVERIFY2(run.errors.endsWith(expected), qPrintable(run.errors));
        } else {
            QCOMPARE(run.errors, expected);
        }
    }

    // On a real X server the check lets Qt start. Xvfb picks a free display itself and tells its number once
    // it serves, so that tests and other programs running beside this one cannot take the same number.
    void aRealXServerIsUsed() {
#ifdef FETCHWELL_SANITIZED
        QSKIP(
            "Qt's X libraries trip the sanitizers' interceptors on a real display; the ci build runs this "
            "case");
#endif
        const QString xvfb = QStandardPaths::findExecutable("Xvfb");
        if (xvfb.isEmpty()) {
            QSKIP("Xvfb is not installed (scripts/install-deps installs it)");
        }
        QProcess server;
        server.start(xvfb, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
        QVERIFY(server.waitForStarted(5000));
        QByteArray number;
        while (!number.endsWith('\n') && server.waitForReadyRead(10000)) {
            number += server.readAllStandardOutput();
        }
        QVERIFY2(number.endsWith('\n'), qPrintable(server.readAllStandardError()));

        const Run run =
            Start(FETCHWELL_PROGRAM, {"--bogus"}, {"DISPLAY=:" + QString::fromLatin1(number.trimmed())});
        server.terminate();
        server.waitForFinished(5000);

        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QVERIFY2(run.exitCode == 2, qPrintable(run.errors));
        QCOMPARE(run.errors, BOGUS_OPTION);
    }

  private:
    // Runs `program` with none of the variables that point at a display or choose Qt's platform, then those
    // of `environment`; the wait is bounded.
    Run Start(const QString& program, const QStringList& arguments, const QStringList& environment) {
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM",
                                 "XDG_SESSION_TYPE", "XAUTHORITY"}) {
            variables.remove(name);
        }
        variables.insert("HOME", home_.path());
        variables.insert("XDG_CONFIG_HOME", home_.filePath(".config"));
        variables.insert("XDG_RUNTIME_DIR", runtime_.path());
#ifdef FETCHWELL_SANITIZED
        // Qt keeps what it allocated for a platform plugin it could not load (Qt 6.8's xcb without a
        // display); the leak is Qt's, and the exit status these cases check is the program's.
        variables.insert("ASAN_OPTIONS", variables.value("ASAN_OPTIONS") + ":detect_leaks=0");
#endif
        for (const QString& setting : environment) {
            const qsizetype equals = setting.indexOf('=');
            variables.insert(setting.left(equals), Filled(setting.mid(equals + 1)));
        }
        QProcess process;
        process.setProcessEnvironment(variables);
        QStringList filled;
        for (const QString& argument : arguments) {
            filled << Filled(argument);
        }
        process.start(program, filled);
        Run run;
        if (!process.waitForStarted(5000) || !process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished(5000);
            return run;
        }
        run.exitStatus = process.exitStatus();
        run.exitCode = process.exitCode();
        run.output = QString::fromLocal8Bit(process.readAllStandardOutput());
        run.errors = QString::fromLocal8Bit(process.readAllStandardError());
        return run;
    }
    QString Filled(QString text) const {
        return text.replace("$NOX", noX_).replace("$REFUSED", refused_.Name());
    }

    QTemporaryDir home_;
    QTemporaryDir runtime_;
    QString noX_;
    RefusedTcpDisplay refused_;
};

QTEST_APPLESS_MAIN(DesktopStartTest)
#include "desktop_start_test.moc"
