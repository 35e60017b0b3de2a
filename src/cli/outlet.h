// Output that never waits for its reader: what a pipe, terminal or socket does not take at once waits in a
// fixed ring, in order, and goes as the reader takes it; C library streams write into it.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

// How an outlet's bytes reach their destination.
enum class OutletWay {
    Plain,     // a regular file, /dev/null and the like: a write there never waits for a reader
    Reopened,  // a pipe, FIFO or terminal, through a file description of its own that does not block, so
               // O_NONBLOCK never reaches the one the shell or another process shares
    Socket,    // the socket itself, each send told not to wait (MSG_DONTWAIT)
    // A pipe or terminal that cannot be opened anew (another user's, a terminal's main side): written when
    // poll says it takes bytes, a pipe's atomic amount at most, a timer bounding the write where poll
    // promises less (a terminal).
    Guarded,
    Gone,  // nothing more goes: the reader went away or a write failed; what was held is lost
};

class Outlet {
  public:
    // `ring` (of `capacity` bytes) holds what the reader has not taken yet; it stays the caller's.
    Outlet(char* ring, std::size_t capacity) : ring_(ring), capacity_(capacity) {}
    ~Outlet();
    Outlet(const Outlet&) = delete;
    Outlet& operator=(const Outlet&) = delete;

    // From now on writes to what `fd` refers to; `fd` itself must stay open as long as the outlet.
    void Open(int fd);
    OutletWay Way() const { return way_; }
    // True when `fd` refers to this outlet's pipe, terminal or socket (never for a plain file: its writes
    // do not wait, and each descriptor keeps its own offset).
    bool Reaches(int fd) const;

    // Holds `bytes` whole after what is already held, and sends what the reader takes. False, holding none
    // of them, when they would fill the ring past `limit` or nothing more can go.
    bool Put(const char* bytes, std::size_t length, std::size_t limit);
    // Sends held bytes as far as the reader takes them now.
    void Send();

    std::size_t Held() const { return held_; }
    std::size_t Capacity() const { return capacity_; }
    // Bytes Put has held so far, and how many of them have gone; once gone, never all of them.
    std::uint64_t Accepted() const { return accepted_; }
    std::uint64_t Sent() const { return sent_; }
    // What to wait for with poll while bytes are held: POLLOUT on the descriptor written; fd -1 otherwise.
    pollfd Waiting() const;

  private:
    // How much of what is held the next write offers: at most PIPE_BUF bytes, which a pipe takes whole or not
    // at all, ending after a line's end where one is among them, so that whatever a pipe holds when the
    // program ends is whole lines.
    std::size_t NextWriteLength() const;
    ssize_t WriteHeld();
    void Lose();

    char* ring_;
    std::size_t capacity_;
    std::size_t start_ = 0;  // the oldest held byte
    std::size_t held_ = 0;
    std::uint64_t accepted_ = 0;
    std::uint64_t sent_ = 0;
    OutletWay way_ = OutletWay::Gone;
    int fd_ = -1;
    bool ownFd_ = false;
    // What the destination is, for Reaches: the device of a terminal, else the file system's object.
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool terminal_ = false;
};

// What a C library stream over an outlet is for; it decides what is done with a line the reader cannot take.
enum class StreamKind {
    Listing,   // held while it fits in all but an eighth of the ring (kept for messages); once one does
               // not fit, that one and every later one are refused, so the reader gets a whole-line prefix
    Messages,  // error texts, notices, questions: held while there is room at all
    Progress,  // status lines: sent only when nothing else waits, else dropped, as the next one says more
};

// A C library stream (fopencookie) that writes into an outlet. It is line-buffered: each line or group of
// lines reaches the outlet whole, provided a line fits in the stream's buffer.
class OutletStream {
  public:
    OutletStream() = default;
    ~OutletStream() { Close(); }
    OutletStream(const OutletStream&) = delete;
    OutletStream& operator=(const OutletStream&) = delete;

    // `buffer` (of `size` bytes) is the stream's own buffer; it stays the caller's.
    bool Open(Outlet* outlet, StreamKind kind, char* buffer, std::size_t size);
    // Flushes into the outlet and closes the stream.
    void Close();
    std::FILE* File() const { return file_; }
    // Everything written so far has reached the reader: no line refused, and the outlet has sent them all.
    bool Taken() const;

  private:
    static ssize_t Write(void* cookie, const char* bytes, std::size_t length);

    Outlet* outlet_ = nullptr;
    StreamKind kind_ = StreamKind::Messages;
    std::FILE* file_ = nullptr;
    bool refused_ = false;
    std::uint64_t end_ = 0;  // the outlet's Accepted() after this stream's last line
};

// Output held for a slow reader, which a wait elsewhere can send on while it waits.
class HeldOutput {
  public:
    virtual ~HeldOutput() = default;
    // Sends what the readers take now.
    virtual void SendHeld() = 0;
    // Fills `waits` (room for `capacity`) with the descriptors that hold bytes, for poll; their number.
    virtual int HeldDescriptors(pollfd* waits, int capacity) = 0;
};
