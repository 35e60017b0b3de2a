// Outlets and the C library streams over them.
#include "cli/outlet.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

// The main side of a pseudo-terminal: opening its path anew would make a new terminal, not reach this one.
bool IsTerminalMainSide(int fd) {
    unsigned number = 0;
    return ioctl(fd, TIOCGPTN, &number) == 0;
}

// The longest a guarded write may wait.
constexpr suseconds_t GUARDED_WRITE_LIMIT_US = 20000;

void EndTheWait(int /*signal*/) {}

// A write on a descriptor that blocks, after poll has said it takes bytes. For a pipe that is a promise of
// PIPE_BUF bytes; for a terminal only of one, so the write may still wait for the terminal to drain (a frozen
// terminal window would make that forever). A timer ends the wait: the write then returns what it wrote, or
// fails with EINTR, as SIGALRM's handler here does not restart it.
ssize_t GuardedWrite(int fd, const iovec* parts, int count) {
    struct sigaction action {};
    action.sa_handler = EndTheWait;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    sigaction(SIGALRM, &action, &previous);
    itimerval limit{{0, 0}, {0, GUARDED_WRITE_LIMIT_US}};
    setitimer(ITIMER_REAL, &limit, nullptr);
    ssize_t written = writev(fd, parts, count);
    int error = errno;
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    errno = written < 0 && error == EINTR ? EAGAIN : error;
    return written;
}

}  // namespace

Outlet::~Outlet() {
    if (ownFd_) {
        close(fd_);
    }
}

void Outlet::Open(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        way_ = OutletWay::Gone;
        return;
    }
    terminal_ = isatty(fd) == 1;
    device_ = terminal_ ? status.st_rdev : status.st_dev;
    inode_ = terminal_ ? 0 : status.st_ino;
    fd_ = fd;
    if (S_ISSOCK(status.st_mode)) {
        way_ = OutletWay::Socket;
        return;
    }
    if (!S_ISFIFO(status.st_mode) && !terminal_) {
        way_ = OutletWay::Plain;
        return;
    }
    if (!IsTerminalMainSide(fd)) {
        // The same pipe or terminal through a file description of this program alone: O_NONBLOCK on the
        // one it was given would reach the shell and every other program that shares it.
        char path[40];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        int own = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (own >= 0) {
            fd_ = own;
            ownFd_ = true;
            way_ = OutletWay::Reopened;
            return;
        }
        if (errno == ENXIO && S_ISFIFO(status.st_mode)) {
            way_ = OutletWay::Gone;  // a FIFO nobody reads any more
            return;
        }
    }
    way_ = OutletWay::Guarded;
}

bool Outlet::Reaches(int fd) const {
    if (way_ == OutletWay::Plain || way_ == OutletWay::Gone) {
        return false;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return false;
    }
    if (isatty(fd) == 1) {
        return terminal_ && status.st_rdev == device_;
    }
    return !terminal_ && status.st_dev == device_ && status.st_ino == inode_;
}

bool Outlet::Put(const char* bytes, std::size_t length, std::size_t limit) {
    Send();
    if (way_ == OutletWay::Gone || held_ + length > std::min(limit, capacity_)) {
        return false;
    }
    std::size_t end = (start_ + held_) % std::max<std::size_t>(capacity_, 1);
    std::size_t first = std::min(length, capacity_ - end);
    std::memcpy(ring_ + end, bytes, first);
    std::memcpy(ring_, bytes + first, length - first);
    held_ += length;
    accepted_ += length;
    Send();
    return true;
}

void Outlet::Send() {
    while (held_ > 0 && way_ != OutletWay::Gone) {
        ssize_t count = WriteHeld();
        if (count > 0) {
            start_ = (start_ + static_cast<std::size_t>(count)) % capacity_;
            held_ -= static_cast<std::size_t>(count);
            sent_ += static_cast<std::uint64_t>(count);
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            Lose();
        }
    }
    if (held_ == 0) {
        // A reader that keeps up then only ever touches the ring's first pages.
        start_ = 0;
    }
}

std::size_t Outlet::NextWriteLength() const {
    std::size_t length = std::min<std::size_t>(held_, PIPE_BUF);
    if (length < held_) {
        for (std::size_t end = length; end > 0; --end) {
            if (ring_[(start_ + end - 1) % capacity_] == '\n') {
                return end;
            }
        }
    }
    return length;
}

ssize_t Outlet::WriteHeld() {
    std::size_t length = NextWriteLength();
    std::size_t first = std::min(length, capacity_ - start_);
    iovec parts[2] = {{ring_ + start_, first}, {ring_, length - first}};
    int count = parts[1].iov_len > 0 ? 2 : 1;
    switch (way_) {
        case OutletWay::Socket: {
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = static_cast<std::size_t>(count);
            return sendmsg(fd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        case OutletWay::Guarded: {
            pollfd ready{fd_, POLLOUT, 0};
            int polled = poll(&ready, 1, 0);
            if (polled == 0) {
                errno = EAGAIN;
                return -1;
            }
            if (polled < 0) {
                return -1;
            }
            return GuardedWrite(fd_, parts, count);  // an error (a reader gone, a hang-up) shows here
        }
        default:
            return writev(fd_, parts, count);
    }
}

void Outlet::Lose() {
    way_ = OutletWay::Gone;
    held_ = 0;
    start_ = 0;
}

pollfd Outlet::Waiting() const {
    if (held_ == 0 || way_ == OutletWay::Gone) {
        return {-1, 0, 0};
    }
    return {fd_, POLLOUT, 0};
}

bool OutletStream::Open(Outlet* outlet, StreamKind kind, char* buffer, std::size_t size) {
    Close();
    outlet_ = outlet;
    kind_ = kind;
    refused_ = false;
    end_ = outlet->Accepted();
    cookie_io_functions_t functions{nullptr, &OutletStream::Write, nullptr, nullptr};
    file_ = fopencookie(this, "w", functions);
    if (file_ == nullptr) {
        return false;
    }
    std::setvbuf(file_, buffer, _IOLBF, size);
    return true;
}

void OutletStream::Close() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

bool OutletStream::Taken() const {
    return !refused_ && outlet_ != nullptr && outlet_->Sent() >= end_;
}

ssize_t OutletStream::Write(void* cookie, const char* bytes, std::size_t length) {
    auto* stream = static_cast<OutletStream*>(cookie);
    Outlet& outlet = *stream->outlet_;
    const auto whole = static_cast<ssize_t>(length);
    switch (stream->kind_) {
        case StreamKind::Progress:
            outlet.Send();
            if (outlet.Held() == 0) {
                outlet.Put(bytes, length, outlet.Capacity());
            }
            return whole;  // a status line dropped is no failure
        case StreamKind::Listing:
            if (stream->refused_ || !outlet.Put(bytes, length, outlet.Capacity() - outlet.Capacity() / 8)) {
                stream->refused_ = true;
                return -1;
            }
            break;
        case StreamKind::Messages:
            if (!outlet.Put(bytes, length, outlet.Capacity())) {
                stream->refused_ = true;
                return -1;
            }
            break;
    }
    stream->end_ = outlet.Accepted();
    return whole;
}
