// The check, before Qt starts, for a window system the desktop program can show its window on: against real
// sockets, a local X display that no server holds and a TCP display whose port is held closed.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "absent_displays.h"
#include "platform/qt/window_system.h"

namespace {

// A unix socket at `path`, listening (a compositor that is there) or bound and closed (one that is gone and
// left its socket file behind). False when it cannot be made.
bool MakeSocket(const QString& path, bool listening, int* kept) {
    // Zero-initialising the address leaves sun_path terminated after the memcpy, which copies
    // fewer bytes than the field holds.
    sockaddr_un address{};
    const QByteArray bytes = path.toLocal8Bit();
    // A path whose bytes leave no room for the terminating zero is refused instead of being cut
    // short.
    if (bytes.size() >= static_cast<qsizetype>(sizeof address.sun_path)) {
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // SOCK_CLOEXEC keeps the descriptor from leaking into processes started later.
    const int socketFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Binding creates the socket file in the folder; only the listening variant will accept
    // connections.
    if (socketFd < 0 || bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listening && listen(socketFd, 4) != 0)) {
        return false;
    }
    // Only the listening socket's descriptor is kept. The stale one is closed at once, which
    // leaves its file in place with nothing behind it, so connecting to it is refused.
    if (listening) {
        *kept = socketFd;
    } else {
        close(socketFd);
    }
    return true;
}

}  // namespace

class WindowSystemTest : public QObject {
    Q_OBJECT

  private slots:
    // Builds the fixtures that the rows name: wayland-0 listening with its descriptor in
    // compositor_, and wayland-gone stale, which leaves compositor_ untouched. noX_ and refused_
    // must both give a non-empty name, or the rows using them would mean nothing.
    void initTestCase() {
        QVERIFY(runtime_.isValid());
        QVERIFY(MakeSocket(runtime_.filePath("wayland-0"), true, &compositor_));
        QVERIFY(MakeSocket(runtime_.filePath("wayland-gone"), false, &compositor_));
        noX_ = UnusedLocalDisplay();
        QVERIFY(!noX_.isEmpty());
        QVERIFY(!refused_.Name().isEmpty());
    }
    // compositor_ stays -1 when the listening socket was never made, so nothing is closed in that
    // case.
    void cleanupTestCase() {
        if (compositor_ >= 0) {
            close(compositor_);
        }
    }

    // A null QString is an unset variable. $RUNTIME is a folder with a listening wayland-0 and a stale
    // wayland-gone; $NOX is a local display no server holds; $REFUSED a TCP display whose port refuses.
    void reason_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("qpaPlatform");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("waylandDisplay");
        QTest::addColumn<QString>("sessionType");
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<QString>("reason");

        // A default-constructed QString is null, and the text lambda turns it into nullptr for an
        // unset variable; "" is non-null but empty.
        const QString unset;
        const QString neither = "neither DISPLAY nor WAYLAND_DISPLAY is set";
        QTest::newRow("nothing set: a text console or ssh")
            << QStringList{} << unset << unset << unset << unset << unset << neither;
        QTest::newRow("set but empty is unset, as in Qt") << QStringList{} << ""
                                                          << ""
                                                          << ""
                                                          << ""
                                                          << "" << neither;
        // A "tty" session type does not make the default compositor get tried even though
        // wayland-0 is listening; only the "wayland" session type does, as the row further down
        // shows.
        QTest::newRow("a text console's session type") << QStringList{} << unset << unset << unset << "tty"
                                                       << "$RUNTIME" << neither;
        QTest::newRow("offscreen chosen")
            << QStringList{} << "offscreen" << unset << unset << unset << unset << "";
        QTest::newRow("-platform offscreen")
            << QStringList{"-platform", "offscreen"} << unset << unset << unset << unset << unset << "";
        // The two-dash spelling is accepted too, and a platform other than xcb or wayland gives no
        // reason.
        QTest::newRow("--platform vnc")
            << QStringList{"--platform", "vnc"} << unset << unset << unset << unset << unset << "";
        // "-platform" as the last argument, with no name after it, is ignored, so the environment
        // decides.
        QTest::newRow("-platform with no name after it is no choice")
            << QStringList{"-platform"} << unset << unset << unset << unset << unset << neither;
        QTest::newRow("the command line wins over QT_QPA_PLATFORM")
            << QStringList{"-platform", "xcb"} << "offscreen" << unset << unset << unset << unset
            << "DISPLAY is not set";
        QTest::newRow("xcb chosen and no DISPLAY")
            << QStringList{} << "xcb" << unset << unset << unset << unset << "DISPLAY is not set";
        // QT_QPA_PLATFORM lists fallbacks separated by ";": xcb fails without DISPLAY, but
        // offscreen follows it, so there is no reason.
        QTest::newRow("xcb, else offscreen")
            << QStringList{} << "xcb;offscreen" << unset << unset << unset << unset << "";
        // The part before ":" selects wayland. With WAYLAND_DISPLAY unset the name "wayland-0" is
        // used, and without XDG_RUNTIME_DIR it cannot be located.
        QTest::newRow("wayland with arguments chosen, no runtime folder")
            << QStringList{} << "wayland:nodecorations" << unset << unset << unset << unset
            << "the Wayland display \"wayland-0\" cannot be found: XDG_RUNTIME_DIR is not set";
        QTest::newRow("DISPLAY names a display no server holds")
            << QStringList{} << unset << "$NOX" << unset << unset << unset
            << "the display \"$NOX\" (DISPLAY) cannot be opened";
        QTest::newRow("DISPLAY on a port that refuses")
            << QStringList{} << unset << "$REFUSED" << unset << unset << unset
            << "the display \"$REFUSED\" (DISPLAY) cannot be opened";
        QTest::newRow("DISPLAY that is no display name")
            << QStringList{} << unset << "nonsense" << unset << unset << unset
            << "the display \"nonsense\" (DISPLAY) cannot be opened";
        // The --display argument overrides DISPLAY, and the message names its source as
        // "(-display)".
        QTest::newRow("-display wins over DISPLAY")
            << QStringList{"--display", "$NOX"} << unset << "$REFUSED" << unset << unset << unset
            << "the display \"$NOX\" (-display) cannot be opened";
        QTest::newRow("a compositor by name")
            << QStringList{} << unset << unset << "wayland-0" << unset << "$RUNTIME"
            << "";
        // An absolute WAYLAND_DISPLAY is used as it stands, so the runtime folder can stay unset.
        QTest::newRow("a compositor by path, no runtime folder needed")
            << QStringList{} << unset << unset << "$RUNTIME/wayland-0" << unset << unset << "";
        QTest::newRow("a Wayland session's default compositor")
            << QStringList{} << unset << unset << unset << "wayland"
            << "$RUNTIME"
            << "";
        // Wayland is tried first, so a reachable compositor makes the dead X display irrelevant.
        QTest::newRow("a compositor found before a dead X display") << QStringList{} << unset << "$NOX"
                                                                    << "wayland-0" << unset << "$RUNTIME"
                                                                    << "";
        // The stale socket file exists but refuses connections, which reads as "cannot be reached"
        // rather than "cannot be found".
        QTest::newRow("a compositor that is gone, and no X")
            << QStringList{} << unset << unset << "wayland-gone" << unset << "$RUNTIME"
            << "the Wayland display \"wayland-gone\" (WAYLAND_DISPLAY) cannot be reached, and DISPLAY is not "
               "set";
        // When both fail, the two reasons are joined with ", and", Wayland first.
        QTest::newRow("neither display can be reached")
            << QStringList{} << unset << "$REFUSED"
            << "wayland-9" << unset << "$RUNTIME"
            << "the Wayland display \"wayland-9\" (WAYLAND_DISPLAY) cannot be reached, and the display "
               "\"$REFUSED\" (DISPLAY) cannot be opened";
    }
    void reason() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, qpaPlatform);
        QFETCH(QString, display);
        QFETCH(QString, waylandDisplay);
        QFETCH(QString, sessionType);
        QFETCH(QString, runtime);
        QFETCH(QString, reason);

        // Texts kept alive for the environment's pointers; null stays null.
        std::deque<std::string> kept;
        // A deque keeps earlier strings in place on push_back, so the c_str pointers already
        // handed out stay valid; in a vector a reallocation could move them.
        auto text = [&](const QString& value) -> const char* {
            if (value.isNull()) {
                return nullptr;
            }
            kept.push_back(Filled(value).toStdString());
            return kept.back().c_str();
        };
        WindowSystemEnvironment environment;
        environment.qpaPlatform = text(qpaPlatform);
        environment.display = text(display);
        environment.waylandDisplay = text(waylandDisplay);
        environment.sessionType = text(sessionType);
        environment.runtimeDirectory = text(runtime);
        // argv is shaped like main's: program name, the row's words, then a null terminator.
        // const_cast is needed because the call takes char*.
        std::vector<char*> argv = {const_cast<char*>(text("fetchwell"))};
        for (const QString& argument : arguments) {
            argv.push_back(const_cast<char*>(text(argument)));
        }
        argv.push_back(nullptr);

        // argc leaves out the terminator; for example, {"-platform", "offscreen"} gives four
        // entries and an argc of 3.
        QCOMPARE(QString::fromStdString(
                     NoWindowSystemReason(static_cast<int>(argv.size() - 1), argv.data(), environment)),
                 Filled(reason));
    }

    // With only WAYLAND_SOCKET set to a descriptor number, a connection counts as handed over, and
    // no reason is given even with no display variables set.
    void aConnectionHandedOverIsQtsToUse() {
        WindowSystemEnvironment environment;
        environment.waylandSocket = "3";
        char program[] = "fetchwell";
        char* argv[] = {program, nullptr};
        QCOMPARE(QString::fromStdString(NoWindowSystemReason(1, argv, environment)), QString());
    }

  private:
    // Fills the placeholders in both the environment values and the expected reasons, so messages
    // carry the real folder path and display names. Each replace changes the copy in place.
    QString Filled(QString text) const {
        return text.replace("$RUNTIME", runtime_.path())
            .replace("$NOX", noX_)
            .replace("$REFUSED", refused_.Name());
    }

    // Holds both socket files, and is removed along with them when the test object is destroyed.
    QTemporaryDir runtime_;
    int compositor_ = -1;
    QString noX_;
    // Kept as a member so that every row and Filled see the same display name.
    RefusedTcpDisplay refused_;
};

// No application object is created, matching a check that runs before Qt starts.
QTEST_APPLESS_MAIN(WindowSystemTest)
#include "window_system_test.moc"
