// The termios driver: exclusive raw tty, reads served from one buffer, waits that sleep in poll.
#include "platform/posix/termios_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/posix/serial_ports.h"

namespace {

// The D2XX library's status values, for whoever reads them in a debugger; the link only tells 0 from the
// rest.
constexpr DriverStatus DEVICE_NOT_FOUND = 2;
constexpr DriverStatus DEVICE_NOT_OPENED = 3;

// A write the port has not taken within this time is a stuck port: the write fails, and the answer that does
// not come ends the run. At 9600 baud the kernel's output buffer drains in seconds; ours holds five bytes.
constexpr int WRITE_STALL_MS = 2000;

long long NowMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The tty's exclusive mark as it is now; false where the kernel cannot tell (before Linux 3.8).
bool HeldExclusive(int fd) {
#ifdef TIOCGEXCL
    int exclusive = 0;
    return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
#else
    (void)fd;
    return false;
#endif
}

// The input flags Open clears: breaks as bytes (a break reads as 0x00, which ends a chunk), parity checking
// and marking, and every translation or stripping of what the instrument sends.
constexpr tcflag_t INPUT_CLEARED = BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                   IXOFF | IXANY | IMAXBEL
#ifdef IUCLC
                                   | IUCLC
#endif
#ifdef IUTF8
                                   | IUTF8
#endif
    ;
constexpr tcflag_t LOCAL_CLEARED = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
#ifdef CMSPAR
constexpr tcflag_t PARITY_BITS = PARENB | PARODD | CMSPAR;
#else
constexpr tcflag_t PARITY_BITS = PARENB | PARODD;
#endif
constexpr tcflag_t CONTROL_CHECKED = CSIZE | CSTOPB | CREAD | CLOCAL | CRTSCTS | PARITY_BITS;

}  // namespace

termios TermiosDriver::LineSettings(const termios& before) {
    termios line = before;
    cfmakeraw(&line);  // no echo, no signals, no CR/LF translation in either direction, 8 data bits
    line.c_iflag &= ~INPUT_CLEARED;
    line.c_iflag |= IGNBRK;
    line.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    line.c_lflag &= ~LOCAL_CLEARED;
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | CRTSCTS | PARITY_BITS);
    line.c_cflag |= CS8 | CREAD | CLOCAL;  // CLOCAL: the bridge's modem lines mean nothing to us
    // VMIN 1 makes an empty non-blocking read EAGAIN, so a read of 0 bytes can only mean a hang-up.
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    cfsetispeed(&line, B9600);
    cfsetospeed(&line, B9600);
    return line;
}

bool TermiosDriver::LineTaken(const termios& wanted, const termios& got) {
    constexpr tcflag_t inputChecked = INPUT_CLEARED | IGNBRK;
    return (got.c_iflag & inputChecked) == (wanted.c_iflag & inputChecked) &&
           (got.c_oflag & OPOST) == (wanted.c_oflag & OPOST) &&
           (got.c_lflag & LOCAL_CLEARED) == (wanted.c_lflag & LOCAL_CLEARED) &&
           (got.c_cflag & CONTROL_CHECKED) == (wanted.c_cflag & CONTROL_CHECKED) &&
           cfgetispeed(&got) == cfgetispeed(&wanted) && cfgetospeed(&got) == cfgetospeed(&wanted) &&
           got.c_cc[VMIN] == wanted.c_cc[VMIN] && got.c_cc[VTIME] == wanted.c_cc[VTIME];
}

namespace {

// Sets the line and reads it back. False with errno when a call fails; false with errno 0 when the driver
// kept something else.
bool SetLine(int fd) {
    termios before{};
    if (tcgetattr(fd, &before) != 0) {
        return false;
    }
    const termios wanted = TermiosDriver::LineSettings(before);
    if (tcsetattr(fd, TCSANOW, &wanted) != 0) {
        return false;
    }
    // tcsetattr succeeds when any one of the changes took.
    termios got{};
    if (tcgetattr(fd, &got) != 0) {
        return false;
    }
    if (!TermiosDriver::LineTaken(wanted, got)) {
        errno = 0;
        return false;
    }
    return true;
}

}  // namespace

TermiosDriver::TermiosDriver(std::string portPath) : portPath_(std::move(portPath)) {}

TermiosDriver::~TermiosDriver() {
    if (fd_ >= 0) {
        Close(this);
    }
}

DriverStatus TermiosDriver::Open(int deviceNumber, DeviceHandle* handle) {
    openFailure_ = {};
    if (fd_ >= 0) {
        openFailure_.error = EBUSY;
        return DEVICE_NOT_OPENED;
    }
    std::string path = portPath_;
    if (path.empty() ? !FtdiPortPath(ListSerialPorts(), deviceNumber, &path) : deviceNumber != 0) {
        openFailure_.error = ENODEV;
        return DEVICE_NOT_FOUND;
    }
    // Non-blocking: the open does not wait for a carrier, and a read never waits; the waits are in poll.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        openFailure_ = {path, errno};
        return DEVICE_NOT_OPENED;
    }
    // The lock first: a second run of ours stops here, before it touches the line or the mark.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        openFailure_ = {path, errno == EINTR ? EWOULDBLOCK : errno};
        close(fd);
        return DEVICE_NOT_OPENED;
    }
    // Root opens a port that another program holds exclusively; it must not share it either.
    if (HeldExclusive(fd)) {
        openFailure_ = {path, EBUSY};
        close(fd);
        return DEVICE_NOT_OPENED;
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        openFailure_ = {path, errno};
        close(fd);
        return DEVICE_NOT_OPENED;
    }
    if (!SetLine(fd)) {
        openFailure_ = {path, errno};
        openFailure_.settingsNotTaken = errno == 0;
        ioctl(fd, TIOCNXCL);
        close(fd);
        return DEVICE_NOT_OPENED;
    }
    fd_ = fd;
    hungUp_ = false;
    begin_ = 0;
    end_ = 0;
    *handle = this;
    return DRIVER_OK;
}

DriverStatus TermiosDriver::Close(DeviceHandle handle) {
    if (fd_ < 0 || handle != this) {
        return DRIVER_IO_ERROR;
    }
    // The exclusive mark belongs to the tty, not to our descriptor: a tty that someone else keeps open (a
    // pseudo-terminal's server) would otherwise stay locked after us. An open port always carries our own mark:
    // Open refuses a port that another program marked.
    ioctl(fd_, TIOCNXCL);
    int closed = close(fd_);  // gives back the lock too
    fd_ = -1;
    return closed == 0 ? DRIVER_OK : DRIVER_IO_ERROR;
}

DriverStatus TermiosDriver::Write(DeviceHandle handle, const void* source, std::uint32_t length,
                                  std::uint32_t* written) {
    if (!Usable(handle)) {
        return DRIVER_IO_ERROR;
    }
    const auto* bytes = static_cast<const unsigned char*>(source);
    std::uint32_t done = 0;
    while (done < length) {
        ssize_t count = write(fd_, bytes + done, length - done);
        if (count > 0) {
            done += static_cast<std::uint32_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && errno == EAGAIN) {
            pollfd port{fd_, POLLOUT, 0};
            int ready = poll(&port, 1, WRITE_STALL_MS);
            if (ready > 0 && (port.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                hungUp_ = true;
                break;
            }
            if (ready == 0) {
                break;
            }
            continue;
        }
        hungUp_ = true;
        break;
    }
    *written = done;
    return done == length ? DRIVER_OK : DRIVER_IO_ERROR;
}

bool TermiosDriver::TopUp() {
    if (begin_ > 0) {
        std::memmove(buffer_, buffer_ + begin_, Buffered());
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == sizeof buffer_) {
        return true;
    }
    for (;;) {
        ssize_t count = read(fd_, buffer_ + end_, sizeof buffer_ - end_);
        if (count > 0) {
            end_ += static_cast<std::size_t>(count);
            return true;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && errno == EAGAIN) {
            return true;
        }
        // 0 bytes from a raw tty with VMIN 1 is a hang-up; EIO is a device that has gone.
        hungUp_ = true;
        return false;
    }
}

DriverStatus TermiosDriver::Read(DeviceHandle handle, void* destination, std::uint32_t length,
                                 std::uint32_t* returned) {
    if (!Usable(handle)) {
        return DRIVER_IO_ERROR;
    }
    if (Buffered() < length && !TopUp()) {
        return DRIVER_IO_ERROR;
    }
    std::size_t count = Buffered() < length ? Buffered() : length;
    std::memcpy(destination, buffer_ + begin_, count);
    begin_ += count;
    *returned = static_cast<std::uint32_t>(count);
    return DRIVER_OK;
}

DriverStatus TermiosDriver::GetQueueStatus(DeviceHandle handle, std::uint32_t* queued) {
    if (!Usable(handle)) {
        return DRIVER_IO_ERROR;
    }
    // While the buffer holds bytes it answers alone, so taking a byte costs no system call. The count is then
    // low by what the kernel holds besides, which costs nothing either: a reader that wants more waits, and
    // the wait first takes in what is already there. An empty buffer is topped up by one non-blocking read,
    // which counts and takes the kernel's bytes in the same call: a byte that has to be waited for then costs
    // that read, the poll and the read that takes it, with no separate count.
    if (Buffered() == 0 && !TopUp()) {
        return DRIVER_IO_ERROR;
    }
    *queued = static_cast<std::uint32_t>(Buffered());
    return DRIVER_OK;
}

bool TermiosDriver::WaitForBytes(DeviceHandle handle, std::uint32_t wanted, std::uint32_t milliseconds) {
    if (!Usable(handle)) {
        return true;  // the link's next call reports the failure
    }
    if (wanted > sizeof buffer_) {
        wanted = sizeof buffer_;
    }
    const long long deadline = NowMilliseconds() + milliseconds;
    while (Buffered() < wanted) {
        long long remaining = deadline - NowMilliseconds();
        if (remaining <= 0) {
            return true;
        }
        pollfd port{fd_, POLLIN, 0};
        int ready = poll(&port, 1, remaining > INT_MAX ? INT_MAX : static_cast<int>(remaining));
        if (ready == 0 || (ready < 0 && errno == EINTR)) {
            return true;  // time is up, or a signal: the link looks again and decides by its clock
        }
        if (ready < 0) {
            hungUp_ = true;
            return true;
        }
        if ((port.revents & POLLIN) != 0) {
            if (!TopUp()) {
                return true;
            }
        } else if ((port.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            hungUp_ = true;
            return true;
        }
    }
    return true;
}
