// Outlets and their streams in this process, over real pipes, sockets and pseudo-terminals: what a reader
// that lags, stops or goes away gets, and that the writer never waits for it.
#include "cli/outlet.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// Everything the reader end holds now, without waiting.
std::string Drain(int reader) {
    std::string text;
    char buffer[4096];
    pollfd ready{reader, POLLIN, 0};
    while (poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0) {
        ssize_t count = read(reader, buffer, sizeof buffer);
        if (count <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

// At most `most` bytes of what the reader end holds now: a reader that takes a little at a time.
std::string Sip(int reader, std::size_t most) {
    char buffer[4096];
    ssize_t count = read(reader, buffer, std::min(most, sizeof buffer));
    return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : std::string();
}

// A writer end and a reader end, as a destination the program could be given.
struct Ends {
    int writer = -1;
    int reader = -1;
};

void CloseEnds(const Ends& ends) {
    for (int fd : {ends.writer, ends.reader}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// A pipe as small as the kernel makes one, so that a few kilobytes fill it.
Ends SmallPipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return {};
    }
    fcntl(ends[0], F_SETPIPE_SZ, 4096);
    fcntl(ends[0], F_SETFL, O_NONBLOCK);  // the test's end only
    return {ends[1], ends[0]};
}

Ends SmallSocket() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return {};
    }
    int size = 4096;
    setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(ends[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    return {ends[1], ends[0]};
}

// The program writing to a pseudo-terminal's main side (as under `script` or an IDE): it cannot be opened
// anew.
Ends TerminalMainSide() {
    int main = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (main < 0 || grantpt(main) != 0 || unlockpt(main) != 0) {
        return {};
    }
    int other = open(ptsname(main), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    termios raw{};
    tcgetattr(other, &raw);
    cfmakeraw(&raw);
    tcsetattr(other, TCSANOW, &raw);
    return {main, other};
}

// A pipe whose reader has gone would end this process on the first write unless SIGPIPE is ignored, as the
// program does.
class IgnoringSigpipe : public ::testing::Test {
  protected:
    void SetUp() override { previous = std::signal(SIGPIPE, SIG_IGN); }
    void TearDown() override { std::signal(SIGPIPE, previous); }
    void (*previous)(int) = SIG_DFL;
};

using OutletTest = IgnoringSigpipe;

TEST_F(OutletTest, TheWayFitsTheDestinationAndTheGivenDescriptionStaysBlocking) {
    const std::filesystem::path file = testing::TempDir() + "fw-outlet-" + std::to_string(getpid());
    const std::filesystem::path fifo = file.string() + ".fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int fifoReader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct Row {
        const char* name;
        std::function<Ends()> make;
        OutletWay way;
    };
    const Row rows[] = {
        {"a pipe", SmallPipe, OutletWay::Reopened},
        {"a FIFO",
         [&] {
             return Ends{open(fifo.c_str(), O_WRONLY | O_CLOEXEC), -1};
         },
         OutletWay::Reopened},
        {"a socket", SmallSocket, OutletWay::Socket},
        {"a terminal",
         [] {
             Ends main = TerminalMainSide();
             Ends other{open(ptsname(main.writer), O_WRONLY | O_NOCTTY | O_CLOEXEC), main.writer};
             close(main.reader);
             return other;
         },
         OutletWay::Reopened},
        {"a terminal's main side", TerminalMainSide, OutletWay::Guarded},
        {"a file",
         [&] {
             return Ends{open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600), -1};
         },
         OutletWay::Plain},
        {"/dev/null",
         [] {
             return Ends{open("/dev/null", O_WRONLY | O_CLOEXEC), -1};
         },
         OutletWay::Plain},
        {"no descriptor", [] { return Ends{}; }, OutletWay::Gone},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Ends ends = row.make();
        int flags = fcntl(ends.writer, F_GETFL);
        char ring[64];
        Outlet outlet(ring, sizeof ring);
        outlet.Open(ends.writer);
        EXPECT_EQ(outlet.Way(), row.way);
        EXPECT_EQ(fcntl(ends.writer, F_GETFL), flags) << "the description the program was given is untouched";
        bool stalls = row.way != OutletWay::Plain && row.way != OutletWay::Gone;
        EXPECT_EQ(outlet.Reaches(ends.writer), stalls);
        CloseEnds(ends);
    }
    close(fifoReader);
    std::filesystem::remove(fifo);
    std::filesystem::remove(file);
}

TEST_F(OutletTest, ReachesTheSamePipeOrTerminalOnly) {
    Ends one = SmallPipe();
    Ends other = SmallPipe();
    int same = dup(one.writer);
    char ring[64];
    Outlet outlet(ring, sizeof ring);
    outlet.Open(one.writer);
    EXPECT_TRUE(outlet.Reaches(same)) << "2>&1";
    EXPECT_FALSE(outlet.Reaches(other.writer));
    close(same);
    CloseEnds(one);
    CloseEnds(other);
}

// A reader that lags, taking a little at a time: what it does not take at once waits in the ring (round its
// end again and again) and reaches it whole and in order, and the writer never waits; a reader that keeps up
// gets each piece at once.
TEST_F(OutletTest, HeldBytesGoInOrderAsTheReaderTakesThem) {
    const std::pair<const char*, std::function<Ends()>> destinations[] = {
        {"a pipe", SmallPipe}, {"a socket", SmallSocket}, {"a terminal's main side", TerminalMainSide}};
    for (const auto& [name, make] : destinations) {
        SCOPED_TRACE(name);
        Ends ends = make();
        ASSERT_GE(ends.reader, 0);
        char ring[10007];  // more than the pipe or socket takes at once, so sends are partial and lines wrap
        Outlet outlet(ring, sizeof ring);
        outlet.Open(ends.writer);

        ASSERT_TRUE(outlet.Put("first\n", 6, sizeof ring));
        EXPECT_EQ(outlet.Held(), 0u);
        EXPECT_EQ(Drain(ends.reader), "first\n") << "a reader that keeps up has each piece at once";

        std::string accepted;
        std::string received;
        int refused = 0;
        std::chrono::steady_clock::duration longestPut{};
        // A terminal's main side takes some 64 KiB before it makes the writer wait.
        for (int line = 0; line < 30000; ++line) {
            std::string text = "line " + std::to_string(line) + "\n";
            auto start = std::chrono::steady_clock::now();
            bool taken = outlet.Put(text.data(), text.size(), sizeof ring);
            longestPut = std::max(longestPut, std::chrono::steady_clock::now() - start);
            if (taken) {
                accepted += text;
            } else {
                ++refused;
            }
            if (line % 100 == 99) {
                received += Sip(ends.reader, 300);
                outlet.Send();
            }
        }
        EXPECT_GT(refused, 0) << "the reader lagged by more than the ring";
        EXPECT_LT(longestPut, std::chrono::milliseconds(200)) << "the writer never waits for the reader";
        for (int round = 0; round < 100 && outlet.Held() > 0; ++round) {
            received += Drain(ends.reader);
            outlet.Send();
        }
        received += Drain(ends.reader);
        EXPECT_EQ(outlet.Held(), 0u);
        EXPECT_EQ(received, accepted) << "nothing lost, nothing twice, in order";
        EXPECT_EQ(outlet.Sent(), outlet.Accepted());
        CloseEnds(ends);
    }
}

// A reader that takes what the pipe holds now and then, until the program ends with lines still held: what
// it gets is whole lines, never the beginning of one.
TEST_F(OutletTest, APipeIsOnlyEverGivenWholeLines) {
    Ends ends = SmallPipe();
    std::string accepted;
    std::string received;
    {
        char ring[16384];
        Outlet outlet(ring, sizeof ring);
        outlet.Open(ends.writer);
        for (int line = 0; outlet.Held() < 12000; ++line) {
            std::string text =
                "saved\t20\tASSET " + std::to_string(line) + "-R" + std::to_string(line) + ".TXT\n";
            ASSERT_TRUE(outlet.Put(text.data(), text.size(), sizeof ring));
            accepted += text;
        }
        for (int round = 0; round < 2; ++round) {
            received += Drain(ends.reader);
            outlet.Send();
        }
        EXPECT_GT(outlet.Held(), 0u) << "the program ends with lines held";
        close(ends.writer);
        ends.writer = -1;
    }  // the outlet closes its own descriptor: the program has ended
    received += Drain(ends.reader);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back(), '\n');
    EXPECT_EQ(accepted.substr(0, received.size()), received);
    CloseEnds(ends);
}

TEST_F(OutletTest, AReaderThatGoesAwayLosesWhatWasHeldAndNothingMoreIsTaken) {
    Ends ends = SmallPipe();
    char ring[8192];
    Outlet outlet(ring, sizeof ring);
    outlet.Open(ends.writer);
    const std::string line(100, 'x');
    while (outlet.Held() == 0) {
        ASSERT_TRUE(outlet.Put(line.data(), line.size(), sizeof ring));
    }
    EXPECT_GE(outlet.Waiting().fd, 0) << "bytes held: something to wait for";
    close(ends.reader);
    ends.reader = -1;
    outlet.Send();
    EXPECT_EQ(outlet.Way(), OutletWay::Gone);
    EXPECT_LT(outlet.Sent(), outlet.Accepted());
    EXPECT_EQ(outlet.Held(), 0u);
    EXPECT_EQ(outlet.Waiting().fd, -1) << "nothing left to wait for";
    EXPECT_FALSE(outlet.Put("more\n", 5, sizeof ring));
    CloseEnds(ends);
}

// The three kinds of stream over one outlet (as standard output and error going to the same stalled pipe),
// the reader taking nothing until the end.
class OutletStreamTest : public IgnoringSigpipe {
  protected:
    void SetUp() override {
        IgnoringSigpipe::SetUp();
        ends = SmallPipe();
        outlet.Open(ends.writer);
        ASSERT_TRUE(listing.Open(&outlet, StreamKind::Listing, listingBuffer, sizeof listingBuffer));
        ASSERT_TRUE(messages.Open(&outlet, StreamKind::Messages, messagesBuffer, sizeof messagesBuffer));
        ASSERT_TRUE(progress.Open(&outlet, StreamKind::Progress, progressBuffer, sizeof progressBuffer));
    }
    void TearDown() override {
        listing.Close();
        messages.Close();
        progress.Close();
        CloseEnds(ends);
        IgnoringSigpipe::TearDown();
    }
    // Everything the reader gets once it reads until nothing is held.
    std::string ReaderTakesAll() {
        std::string text;
        for (int round = 0; round < 1000 && (round == 0 || outlet.Held() > 0); ++round) {
            text += Drain(ends.reader);
            outlet.Send();
        }
        return text + Drain(ends.reader);
    }

    Ends ends;
    char ring[2048];
    Outlet outlet{ring, sizeof ring};
    char listingBuffer[512];
    char messagesBuffer[512];
    char progressBuffer[512];
    OutletStream listing;
    OutletStream messages;
    OutletStream progress;
};

TEST_F(OutletStreamTest, AListingThatDoesNotFitIsCutToWholeLinesAndMessagesKeepTheirRoom) {
    std::string written;
    int line = 0;
    for (; line < 1000; ++line) {
        std::string text = "saved\t20\tASSET " + std::to_string(line) + "\n";
        std::fputs(text.c_str(), listing.File());
        if (std::ferror(listing.File()) != 0) {
            break;
        }
        written += text;
    }
    ASSERT_LT(line, 1000) << "the stalled reader never made the listing too long";
    std::fputs("records\tkept\n", listing.File());
    EXPECT_NE(std::ferror(listing.File()), 0) << "a line after the cut is refused too, however short";
    EXPECT_FALSE(listing.Taken());

    std::fputs("Status: DONE\n", progress.File());
    std::fflush(progress.File());
    EXPECT_EQ(std::ferror(progress.File()), 0) << "a status line dropped is no failure";
    std::fputs("fetchwell-cli: Data transfer timeout\n", messages.File());
    EXPECT_EQ(std::ferror(messages.File()), 0) << "the room kept for messages";
    EXPECT_FALSE(messages.Taken()) << "held, not yet read";

    EXPECT_EQ(ReaderTakesAll(), written + "fetchwell-cli: Data transfer timeout\n")
        << "the listing's lines up to the cut, whole and in order, then the message; no status line";
    EXPECT_TRUE(messages.Taken());
    EXPECT_FALSE(listing.Taken());
}

TEST_F(OutletStreamTest, StatusLinesGoOnlyWhenNothingWaits) {
    std::fputs("Status: Receiving report #1 of 2...\n", progress.File());
    std::fputs("saved\t20\tA\n", listing.File());
    EXPECT_EQ(Drain(ends.reader), "Status: Receiving report #1 of 2...\nsaved\t20\tA\n")
        << "a reader that keeps up sees every status line";
    const std::string filler(100, 'f');
    while (outlet.Held() == 0) {
        std::fprintf(listing.File(), "%s\n", filler.c_str());
    }
    std::fputs("Status: Receiving report #2 of 2...\n", progress.File());
    std::fputs("saved\t20\tB\n", listing.File());
    std::string received = ReaderTakesAll();
    EXPECT_EQ(received.find("#2 of 2"), std::string::npos) << "dropped while lines waited";
    EXPECT_EQ(received.substr(received.size() - 11), "saved\t20\tB\n");
    EXPECT_TRUE(listing.Taken());
}

}  // namespace
