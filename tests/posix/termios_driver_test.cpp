// The termios driver alone, over a pseudo-terminal whose other end the test holds: raw mode, the queued
// count, the wait, the hang-up, and the ports that will not open. Real time, short bounded waits.
#include "platform/posix/termios_driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "link/link.h"
#include "platform/posix/monotonic_clock.h"
#include "platform/posix/port_advice.h"
#include "platform/posix/serial_ports.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Whole milliseconds on the steady clock since `since`, truncated toward zero, so a 120.9 ms wait
// reads as 120.
long ElapsedMs(Clock::time_point since) {
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(Clock::now() - since).count());
}

// The test holds the master end and plays the instrument: bytes written to `master` arrive on the
// driver's side, and what the driver writes is read from `master`.
class DriverOnPty : public ::testing::Test {
  protected:
    // Each test gets a fresh pseudo-terminal pair. grantpt and unlockpt must both succeed before
    // the slave named by ptsname can be opened. The driver is given that slave path but opens
    // nothing until Open().
    void SetUp() override {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        path = ptsname(master);
        driver = std::make_unique<TermiosDriver>(path);
    }
    // Tests that close the driver themselves set `opened` to false, and the hang-up test sets
    // `master` to -1, so nothing is closed twice here.
    void TearDown() override {
        if (opened) {
            driver->Close(handle);
        }
        if (master >= 0) {
            close(master);
        }
    }
    // Device 0 is the only number a driver built on a named path accepts (see
    // NamedPortIsDeviceZeroOnly). `opened` is set only after a successful open, so TearDown closes
    // only a real handle.
    void Open() {
        ASSERT_EQ(driver->Open(0, &handle), DRIVER_OK);
        opened = true;
    }
    // A short write fails the test, so callers can count on every byte having been handed to the
    // terminal.
    void FromInstrument(const std::string& bytes) const {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Trims the buffer to what Read reported, so a read that returns fewer bytes shows as a
    // shorter string rather than trailing zeros.
    std::string ReadAll(std::uint32_t count) {
        std::string bytes(count, '\0');
        std::uint32_t returned = 0;
        EXPECT_EQ(driver->Read(handle, bytes.data(), count, &returned), DRIVER_OK);
        bytes.resize(returned);
        return bytes;
    }
    std::uint32_t Queued() {
        std::uint32_t queued = 0;
        EXPECT_EQ(driver->GetQueueStatus(handle, &queued), DRIVER_OK);
        return queued;
    }
    // The descriptor the driver opened, found by the device it is open on.
    int DriverDescriptor() const {
        // The slave's st_rdev identifies the terminal, so a descriptor matching it is the
        // driver's. This holds only while no other descriptor of this process is open on the
        // slave. Returns -1 when descriptors 3 to 1023 hold none.
        struct stat terminal {};
        stat(path.c_str(), &terminal);
        for (int fd = 3; fd < 1024; ++fd) {
            struct stat status {};
            if (fd != master && fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) &&
                status.st_rdev == terminal.st_rdev) {
                return fd;
            }
        }
        return -1;
    }

    // -1 once closed, whether by TearDown or by a test that hangs up the line.
    int master = -1;
    std::string path;
    std::unique_ptr<TermiosDriver> driver;
    // Stays nullptr until Open or the driver sets it.
    DeviceHandle handle = nullptr;
    bool opened = false;
};

// Besides raw 8N1 at 9600 with CLOCAL, TIOCGEXCL reading 1 shows the driver put the terminal in
// exclusive mode, which the busy-port tests below rely on.
TEST_F(DriverOnPty, LineIsRaw8N1At9600WithoutFlowControl) {
    Open();
    int fd = DriverDescriptor();
    ASSERT_GE(fd, 0);
    termios line{};
    ASSERT_EQ(tcgetattr(fd, &line), 0);
    EXPECT_EQ(line.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(line.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
    EXPECT_NE(line.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(cfgetispeed(&line), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B9600));
    int exclusive = 0;
    ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
}

// The master stays open, so the settings `last` leaves remain on the slave after `last` closes,
// and the driver finds them at Open.
TEST_F(DriverOnPty, LineIsSetWhateverTheLastUserLeft) {
    // A last user that left everything the download must not have: parity checked and marked, breaks as
    // bytes, CR and LF translated, XON/XOFF, the eighth bit stripped, cooked input, 7E2 at 1200 baud.
    int last = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(last, 0);
    termios left{};
    ASSERT_EQ(tcgetattr(last, &left), 0);
    left.c_iflag |= INPCK | PARMRK | BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | IXANY;
    left.c_iflag &= ~static_cast<tcflag_t>(IGNBRK);
    left.c_cflag = (left.c_cflag & ~static_cast<tcflag_t>(CSIZE | CLOCAL)) | CS7 | PARENB | CSTOPB;
    left.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    left.c_oflag |= OPOST;
    cfsetispeed(&left, B1200);
    cfsetospeed(&left, B1200);
    ASSERT_EQ(tcsetattr(last, TCSANOW, &left), 0);
    close(last);

    // Whatever the previous user left, the driver must end with only IGNBRK among these input
    // flags, CS8 with CLOCAL and CREAD, no local or output processing, and 9600 both ways.
    Open();
    int fd = DriverDescriptor();
    ASSERT_GE(fd, 0);
    termios line{};
    ASSERT_EQ(tcgetattr(fd, &line), 0);
    EXPECT_EQ(line.c_iflag & (INPCK | PARMRK | BRKINT | IGNPAR | ICRNL | INLCR | IGNCR | ISTRIP | IXON |
                              IXOFF | IXANY | IGNBRK),
              static_cast<tcflag_t>(IGNBRK));
    EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CLOCAL | CREAD),
              static_cast<tcflag_t>(CS8 | CLOCAL | CREAD));
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(cfgetispeed(&line), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B9600));
    // LineSettings built from the state the last user left yields what was read back, so LineTaken
    // accepts its own settings applied over any start.
    EXPECT_TRUE(TermiosDriver::LineTaken(TermiosDriver::LineSettings(left), line));
}

// Starts from cfmakeraw and builds the wanted settings. Each row then changes a single field, and
// LineTaken must reject every one. "another speed" changes only the input speed; VTIME 5 makes a
// read wait up to half a second.
TEST(TermiosDriverLine, ALineThatReadsBackDifferentIsNotTaken) {
    termios start{};
    cfmakeraw(&start);
    const termios wanted = TermiosDriver::LineSettings(start);
    ASSERT_TRUE(TermiosDriver::LineTaken(wanted, wanted));
    struct Row {
        const char* name;
        void (*change)(termios*);
    };
    const Row rows[] = {
        {"parity kept", [](termios* line) { line->c_cflag |= PARENB; }},
        {"seven data bits",
         [](termios* line) { line->c_cflag = (line->c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7; }},
        {"two stop bits", [](termios* line) { line->c_cflag |= CSTOPB; }},
        {"modem lines heeded", [](termios* line) { line->c_cflag &= ~static_cast<tcflag_t>(CLOCAL); }},
        {"hardware flow control", [](termios* line) { line->c_cflag |= CRTSCTS; }},
        {"breaks read as bytes", [](termios* line) { line->c_iflag &= ~static_cast<tcflag_t>(IGNBRK); }},
        {"parity checked", [](termios* line) { line->c_iflag |= INPCK; }},
        {"parity errors marked", [](termios* line) { line->c_iflag |= PARMRK; }},
        {"CR read as LF", [](termios* line) { line->c_iflag |= ICRNL; }},
        {"XON/XOFF", [](termios* line) { line->c_iflag |= IXON; }},
        {"eighth bit stripped", [](termios* line) { line->c_iflag |= ISTRIP; }},
        {"output processed", [](termios* line) { line->c_oflag |= OPOST; }},
        {"cooked input", [](termios* line) { line->c_lflag |= ICANON; }},
        {"echo", [](termios* line) { line->c_lflag |= ECHO; }},
        {"another speed", [](termios* line) { cfsetispeed(line, B19200); }},
        {"reads that wait", [](termios* line) { line->c_cc[VTIME] = 5; }},
    };
    // SCOPED_TRACE puts the row's name in any failure, since every row shares one EXPECT.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        termios got = wanted;
        row.change(&got);
        EXPECT_FALSE(TermiosDriver::LineTaken(wanted, got));
    }
}

// The instrument's bytes include CR, LF, ^C, DEL, 0xFF and XON, each of which a cooked,
// signalling, parity-marking or XON/XOFF line would translate, act on or drop. The host's LF would
// gain a CR under output processing.
TEST_F(DriverOnPty, BytesPassUnchangedBothWaysAndNothingIsEchoed) {
    Open();
    const std::string fromInstrument("A\rB\r\nC\n\x03\x7f\xff\x11\x13", 11);
    FromInstrument(fromInstrument);
    driver->WaitForBytes(handle, static_cast<std::uint32_t>(fromInstrument.size()), 1000);
    EXPECT_EQ(ReadAll(static_cast<std::uint32_t>(fromInstrument.size())), fromInstrument)
        << "a CR arrives as CR";

    const std::string fromHost("GESI\r\n\x03", 7);
    std::uint32_t written = 0;
    ASSERT_EQ(driver->Write(handle, fromHost.data(), static_cast<std::uint32_t>(fromHost.size()), &written),
              DRIVER_OK);
    EXPECT_EQ(written, fromHost.size());
    char received[64] = {};
    // One second for the host's bytes to reach the master, then 50 ms of silence to show no echo
    // follows them.
    pollfd ready{master, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 1000), 1);
    ssize_t count = read(master, received, sizeof received);
    EXPECT_EQ(std::string(received, static_cast<std::size_t>(count)), fromHost)
        << "what the host sends arrives as sent, with nothing echoed before it";
    EXPECT_EQ(poll(&ready, 1, 50), 0) << "nothing echoed afterwards either";
}

// 10 bytes arrive and 3 are read, leaving 7. Five more arrive, making 12, so the second wait is
// for a total of 12, not 5.
TEST_F(DriverOnPty, QueuedCountIsWhatHasArrivedAndNotYetBeenRead) {
    Open();
    EXPECT_EQ(Queued(), 0u);
    FromInstrument("0123456789");
    driver->WaitForBytes(handle, 10, 1000);
    EXPECT_EQ(Queued(), 10u);
    EXPECT_EQ(ReadAll(3), "012");
    EXPECT_EQ(Queued(), 7u);
    FromInstrument("abcde");
    driver->WaitForBytes(handle, 12, 1000);
    EXPECT_EQ(Queued(), 12u);
    EXPECT_EQ(ReadAll(12), "3456789abcde");
    EXPECT_EQ(Queued(), 0u);
}

TEST_F(DriverOnPty, QueuedCountComesFromTheKernelWhenNothingIsBuffered) {
    Open();
    FromInstrument("xyz");
    // No wait: the bytes have reached the terminal once the kernel counts them.
    auto start = Clock::now();
    std::uint32_t queued = 0;
    // Polls the count for up to a second, waiting at most 10 ms each pass, since delivery through
    // the pseudo-terminal is not instant after the write returns.
    while ((queued = Queued()) < 3 && ElapsedMs(start) < 1000) {
        driver->WaitForBytes(handle, 3, 10);
    }
    EXPECT_EQ(queued, 3u);
}

// The byte comes after 60 ms. At least 50 ms shows the wait did not return early; under 1500 ms
// shows the byte ended it rather than the 3000 ms limit.
TEST_F(DriverOnPty, WaitWakesWhenDataArrives) {
    Open();
    std::thread instrument([this] {
        std::this_thread::sleep_for(milliseconds(60));
        FromInstrument("*");
    });
    auto start = Clock::now();
    driver->WaitForBytes(handle, 1, 3000);
    long waited = ElapsedMs(start);
    instrument.join();
    EXPECT_GE(waited, 50);
    EXPECT_LT(waited, 1500) << "woken by the byte, not by the time limit";
    EXPECT_EQ(Queued(), 1u);
}

// 100 bytes come at once and 164 more after 60 ms, 264 in all. A wait that returned on the first
// batch would end well under 50 ms.
TEST_F(DriverOnPty, WaitForSeveralBytesLastsUntilAllHaveCome) {
    Open();
    std::thread instrument([this] {
        FromInstrument(std::string(100, 'a'));
        std::this_thread::sleep_for(milliseconds(60));
        FromInstrument(std::string(164, 'b'));
    });
    auto start = Clock::now();
    driver->WaitForBytes(handle, 264, 3000);
    long waited = ElapsedMs(start);
    instrument.join();
    EXPECT_GE(waited, 50);
    EXPECT_LT(waited, 1500);
    EXPECT_EQ(Queued(), 264u);
}

// With nothing sent, the wait must last its full 120 ms and return with nothing queued.
TEST_F(DriverOnPty, WaitEndsWhenTheTimeIsUp) {
    Open();
    auto start = Clock::now();
    driver->WaitForBytes(handle, 1, 120);
    long waited = ElapsedMs(start);
    EXPECT_GE(waited, 120);
    EXPECT_LT(waited, 1000);
    EXPECT_EQ(Queued(), 0u);
}

// Closing the master hangs up the slave. Queued bytes do not keep the wait going, and every later
// call but Close fails. The test takes both ends from TearDown.
TEST_F(DriverOnPty, HangUpIsADriverFailure) {
    Open();
    FromInstrument("partial");
    close(master);
    master = -1;
    auto start = Clock::now();
    driver->WaitForBytes(handle, 100, 3000);
    EXPECT_LT(ElapsedMs(start), 1000) << "a hang-up ends the wait at once";
    std::uint32_t value = 0;
    char byte = 0;
    EXPECT_NE(driver->GetQueueStatus(handle, &value), DRIVER_OK);
    EXPECT_NE(driver->Read(handle, &byte, 1, &value), DRIVER_OK);
    EXPECT_NE(driver->Write(handle, "C", 1, &value), DRIVER_OK);
    EXPECT_EQ(driver->Close(handle), DRIVER_OK);
    opened = false;
}

// The link layer uses the installed clock and driver, so they are installed before LinkOpen, and
// the fixture's own Open is not used. 263 bytes is one short of a 264-byte block, so the read
// times out after 150 ms and leaves all 263 queued. 37 more make 300; the block takes 264 and
// leaves 36.
TEST_F(DriverOnPty, LinkReadsOverTheDriverKeepTheirRules) {
    MonotonicClock clock;
    InstallClock(&clock);
    InstallDriver(driver.get());
    ASSERT_EQ(LinkOpen(), 0);
    FromInstrument(std::string(263, 'i'));
    std::uint8_t block[300];
    auto start = Clock::now();
    EXPECT_EQ(LinkReadBlock(block, 264, 150), LINK_TIMEOUT);
    EXPECT_GE(ElapsedMs(start), 150);
    EXPECT_EQ(LinkQueuedBytes(), 263) << "a block is never taken in part";
    FromInstrument(std::string(37, 'j'));
    EXPECT_EQ(LinkReadBlock(block, 264, 500), 264);
    EXPECT_EQ(LinkQueuedBytes(), 36);
    EXPECT_EQ(LinkReadByte(0), 'j') << "a queued byte is taken whatever the limit";
    LinkClose();
}

// TIOCEXCL belongs to the terminal, not a descriptor, so `ours`, opened before the driver, sees
// the mark set and then cleared by Close.
TEST_F(DriverOnPty, CloseLeavesTheTerminalOpenToOthers) {
    int ours = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);  // as fetchwell-sim keeps its terminal open
    ASSERT_GE(ours, 0);
    Open();
    int exclusive = 0;
    ASSERT_EQ(ioctl(ours, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    ASSERT_EQ(driver->Close(handle), DRIVER_OK);
    opened = false;
    ASSERT_EQ(ioctl(ours, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    close(ours);
}

// Root passes TIOCEXCL's check, so the refusal this test expects cannot be seen there.
TEST_F(DriverOnPty, SecondOpenOfAnOpenPortIsBusy) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "the super-user may open an exclusive terminal again";
    }
    Open();
    TermiosDriver other(path);
    DeviceHandle otherHandle = nullptr;
    EXPECT_NE(other.Open(0, &otherHandle), DRIVER_OK);
    // The refusal is recorded with its errno and path rather than only as a failed status.
    EXPECT_EQ(other.LastOpenFailure().error, EBUSY);
    EXPECT_EQ(other.LastOpenFailure().path, path);
}

// A second driver on the same path fails even as root, because the first one's lock still holds.
TEST_F(DriverOnPty, SecondDriverIsRefusedByTheLockEvenAsTheSuperUser) {
    Open();
    TermiosDriver other(path);
    DeviceHandle otherHandle = nullptr;
    EXPECT_NE(other.Open(0, &otherHandle), DRIVER_OK);
    // The super-user gets past the exclusive mark, and then finds the lock.
    EXPECT_EQ(other.LastOpenFailure().error, geteuid() == 0 ? EWOULDBLOCK : EBUSY);
    int fd = DriverDescriptor();
    int exclusive = 0;
    ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1) << "the refused driver left the first one's mark alone";
}

// Another program's hold on the port, by flock or by TIOCEXCL, must make Open fail with that
// hold's errno and leave the port as it was: line settings compared byte for byte, and the
// exclusive mark as that program set it.
TEST_F(DriverOnPty, APortAnotherProgramHoldsIsRefusedWithItsReasonAndLeftAsItWas) {
    struct Row {
        const char* name;
        bool lock;       // flock, as other serial programs hold a port
        bool exclusive;  // TIOCEXCL
        int error;
    };
    const Row rows[] = {
        {"locked", true, false, EWOULDBLOCK},
        {"held exclusively", false, true, EBUSY},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int theirs = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(theirs, 0);
        termios before{};
        ASSERT_EQ(tcgetattr(theirs, &before), 0);
        if (row.lock) {
            ASSERT_EQ(flock(theirs, LOCK_EX | LOCK_NB), 0);
        }
        if (row.exclusive) {
            ASSERT_EQ(ioctl(theirs, TIOCEXCL), 0);
        }
        // Because Open fails here, `opened` stays false and TearDown closes nothing.
        EXPECT_NE(driver->Open(0, &handle), DRIVER_OK);
        EXPECT_EQ(driver->LastOpenFailure().error, row.error);
        EXPECT_EQ(driver->LastOpenFailure().path, path);
        termios after{};
        ASSERT_EQ(tcgetattr(theirs, &after), 0);
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the line was not touched";
        int exclusive = 0;
        ASSERT_EQ(ioctl(theirs, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, row.exclusive ? 1 : 0) << "another program's mark stays";
        // Clears the mark so the next row and TearDown start from an open terminal. The flock goes
        // with close(theirs).
        ioctl(theirs, TIOCNXCL);
        close(theirs);
    }
}

// After Close, another descriptor can take the exclusive lock at once, and once that descriptor
// has closed the driver can open again. TearDown closes the second open.
TEST_F(DriverOnPty, TheLockIsGivenBackAtTheClose) {
    Open();
    ASSERT_EQ(driver->Close(handle), DRIVER_OK);
    opened = false;
    int next = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    EXPECT_EQ(flock(next, LOCK_EX | LOCK_NB), 0);
    close(next);
    Open();
}

// A path that does not exist is reported with ENOENT and the path as given.
TEST(TermiosDriverOpen, MissingPortFailsWithItsReason) {
    TermiosDriver driver("/nonexistent/ttyFW0");
    DeviceHandle handle = nullptr;
    EXPECT_NE(driver.Open(0, &handle), DRIVER_OK);
    EXPECT_EQ(driver.LastOpenFailure().path, "/nonexistent/ttyFW0");
    EXPECT_EQ(driver.LastOpenFailure().error, ENOENT);
}

// /dev/null opens but is no terminal, so it fails with ENOTTY.
TEST(TermiosDriverOpen, AFileThatIsNoTerminalFails) {
    TermiosDriver driver("/dev/null");
    DeviceHandle handle = nullptr;
    EXPECT_NE(driver.Open(0, &handle), DRIVER_OK);
    EXPECT_EQ(driver.LastOpenFailure().error, ENOTTY);
}

// Any device number but 0 on a named path fails with ENODEV, before the path is looked at.
TEST(TermiosDriverOpen, NamedPortIsDeviceZeroOnly) {
    TermiosDriver driver("/dev/null");
    DeviceHandle handle = nullptr;
    EXPECT_NE(driver.Open(1, &handle), DRIVER_OK);
    EXPECT_EQ(driver.LastOpenFailure().error, ENODEV);
}

// A default-constructed driver looks for FTDI port 0 among the listed serial ports. The test skips
// when such a port is present; otherwise Open must fail with ENODEV and an empty path.
TEST(TermiosDriverOpen, WithoutAnFtdiPortDeviceZeroIsNotFound) {
    std::string present;
    if (FtdiPortPath(ListSerialPorts(), 0, &present)) {
        GTEST_SKIP() << "an FTDI port is plugged in here: " << present;
    }
    TermiosDriver driver;
    DeviceHandle handle = nullptr;
    EXPECT_NE(driver.Open(0, &handle), DRIVER_OK);
    EXPECT_EQ(driver.LastOpenFailure().error, ENODEV);
    EXPECT_EQ(driver.LastOpenFailure().path, "");
}

}  // namespace

namespace {

// The advice text is built from the failure's path and errno. With settingsNotTaken set and errno
// 0, it names the line settings instead of a lock.
TEST(PortAdvice, ALockedPortAndALineNotTakenSayWhy) {
    EXPECT_EQ(OpenFailureAdvice({"/dev/ttyUSB0", EWOULDBLOCK}),
              "Cannot open /dev/ttyUSB0: another program has locked it (another download, or a terminal "
              "program). Close that program (fuser -v /dev/ttyUSB0 names it) and try again.");
    PortOpenFailure notTaken{"/dev/ttyS4", 0};
    notTaken.settingsNotTaken = true;
    EXPECT_EQ(
        OpenFailureAdvice(notTaken),
        "Cannot use /dev/ttyS4: it did not take the line settings (9600 baud, 8 data bits, no parity, 1 "
        "stop bit). It may not be the instrument's USB-serial port.");
}

}  // namespace
