// The program's standard streams through outlets, and the wait for their readers at the end.
#include "cli/standard_outlets.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "cli/interrupt.h"

namespace {

// Standard output's ring takes the listing of thousands of reports for a reader that catches up later;
// memory is touched only as far as it fills. The others hold a few error texts and a question.
char outputRing[256 * 1024];
char errorsRing[16 * 1024];
char terminalRing[4 * 1024];

// Longer than any line the program writes (a folder path of 4095 bytes written as \xHH is 16 KiB), so each
// line reaches its outlet whole.
constexpr std::size_t STREAM_BUFFER = 32 * 1024;
char listingBuffer[STREAM_BUFFER];
char messagesBuffer[STREAM_BUFFER];
char progressBuffer[STREAM_BUFFER];
char promptsBuffer[STREAM_BUFFER];

}  // namespace

StandardOutlets::StandardOutlets()
    : output_(outputRing, sizeof outputRing),
      errors_(errorsRing, sizeof errorsRing),
      terminal_(terminalRing, sizeof terminalRing),
      givenStdout_(stdout),
      givenStderr_(stderr) {
    // A reader that goes away must not end the program: the write fails instead, and its outlet is gone.
    std::signal(SIGPIPE, SIG_IGN);
    Outlet* output = OutletFor(STDOUT_FILENO, &output_);
    Outlet* errors = OutletFor(STDERR_FILENO, &errors_);
    std::fflush(stdout);
    std::fflush(stderr);
    if (listing_.Open(output, StreamKind::Listing, listingBuffer, STREAM_BUFFER)) {
        stdout = listing_.File();  // the GNU C library's standard streams are variables that may be set
    }
    if (messages_.Open(errors, StreamKind::Messages, messagesBuffer, STREAM_BUFFER)) {
        stderr = messages_.File();
    }
    progress_.Open(errors, StreamKind::Progress, progressBuffer, STREAM_BUFFER);
}

StandardOutlets::~StandardOutlets() {
    stdout = givenStdout_;
    stderr = givenStderr_;
    prompts_.Close();
    progress_.Close();
    messages_.Close();
    listing_.Close();
    if (answers_ >= 0) {
        close(answers_);
    }
}

Outlet* StandardOutlets::OutletFor(int fd, Outlet* spare) {
    for (Outlet* open : {&output_, &errors_, &terminal_}) {
        if (open != spare && open->Reaches(fd)) {
            return open;
        }
    }
    spare->Open(fd);
    return spare;
}

bool StandardOutlets::OpenTerminal() {
    // The answers are read after poll has said they are there, so this descriptor may block; the prompts
    // go through an outlet's own one that does not.
    answers_ = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (answers_ < 0) {
        return false;
    }
    prompts_.Open(OutletFor(answers_, &terminal_), StreamKind::Messages, promptsBuffer, STREAM_BUFFER);
    return true;
}

void StandardOutlets::SendHeld() {
    for (Outlet* outlet : {&output_, &errors_, &terminal_}) {
        outlet->Send();
    }
}

int StandardOutlets::HeldDescriptors(pollfd* waits, int capacity) {
    int count = 0;
    for (Outlet* outlet : {&output_, &errors_, &terminal_}) {
        pollfd wait = outlet->Waiting();
        if (wait.fd >= 0 && count < capacity) {
            waits[count++] = wait;
        }
    }
    return count;
}

void StandardOutlets::WaitUntilTaken(const volatile std::sig_atomic_t& interrupt) {
    for (OutletStream* stream : {&listing_, &messages_, &progress_, &prompts_}) {
        if (stream->File() != nullptr) {
            std::fflush(stream->File());
        }
    }
    // The signals are let in only inside ppoll, so one cannot slip in between the look at `interrupt` and
    // the wait, and sleep through it.
    sigset_t cancelling = CancellingSignals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &cancelling, &before);
    for (;;) {
        SendHeld();
        pollfd waits[3];
        int count = HeldDescriptors(waits, static_cast<int>(std::size(waits)));
        if (count == 0 || interrupt != 0) {
            break;
        }
        if (ppoll(waits, static_cast<nfds_t>(count), nullptr, &before) < 0 && errno != EINTR) {
            break;
        }
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}
