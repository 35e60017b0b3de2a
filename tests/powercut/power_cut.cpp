// The power cut in the power-cut tests' guest: runs a command (fetchwell-cli) and, when the host says so on
// the control line, shuts the ext4 file system under it down without writing its journal, as xfstests'
// shutdown tests do. From that moment nothing more reaches the disk: neither the journal's open transaction
// nor any page the kernel still holds, which is what a power cut takes away.
//
// Usage: power_cut LINE ROUND MOUNTPOINT -- COMMAND [ARGUMENT...]
// On LINE it says "ready ROUND" before the command starts, "cut ROUND 0" once the file system is down (an
// errno in place of the 0 when the kernel refused), "ran ROUND STATUS" when the command has ended (128 + N
// after signal N), and "nocut ROUND" when no word came in time. Exit status 0 only when the cut was made.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The kernel's ext4 interface (fs/ext4/ext4.h), which no installed header carries: the shutdown request and
// its flag that aborts the journal without writing it first.
constexpr unsigned long EXT4_IOC_SHUTDOWN = _IOR('X', 125, std::uint32_t);
constexpr std::uint32_t EXT4_GOING_FLAGS_NOLOGFLUSH = 0x2;

// Longer than any round of the tests; only a host that has gone away meets it.
constexpr int WORD_LIMIT_MS = 120000;

void Say(int line, const std::string& text) {
    std::string said = text + "\n";
    if (write(line, said.data(), said.size()) != static_cast<ssize_t>(said.size())) {
        std::fprintf(stderr, "power_cut: cannot write to the control line: %s\n", std::strerror(errno));
    }
}

int Usage() {
    std::fputs("Usage: power_cut LINE ROUND MOUNTPOINT -- COMMAND [ARGUMENT...]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6 || std::strcmp(argv[4], "--") != 0) {
        return Usage();
    }
    const std::string round = argv[2];
    int folder = open(argv[3], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int line = open(argv[1], O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (folder < 0 || line < 0 || tcgetattr(line, &raw) != 0) {
        std::fprintf(stderr, "power_cut: cannot open %s or %s: %s\n", argv[3], argv[1], std::strerror(errno));
        return 1;
    }
    // The host's word is one byte, taken as it comes: no line editing, no echo back to the host.
    cfmakeraw(&raw);
    tcsetattr(line, TCSANOW, &raw);
    tcflush(line, TCIOFLUSH);
    Say(line, "ready " + round);

    pid_t command = -1;
    if (posix_spawnp(&command, argv[5], nullptr, nullptr, argv + 5, environ) != 0) {
        std::fprintf(stderr, "power_cut: cannot start %s\n", argv[5]);
        Say(line, "ran " + round + " 127");
        command = -1;
    }
    // Without pidfd_open (before Linux 5.3) the command's end is looked for every 50 ms instead.
    int ended = command > 0 ? static_cast<int>(syscall(SYS_pidfd_open, command, 0)) : -1;
    bool running = command > 0;
    bool cut = false;
    int cutError = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WORD_LIMIT_MS);
    // The command and the host's word, whichever comes first; each is told at once.
    while ((running || !cut) && std::chrono::steady_clock::now() < deadline) {
        pollfd events[2] = {{cut ? -1 : line, POLLIN, 0}, {running ? ended : -1, POLLIN, 0}};
        int ready = poll(events, 2, running && ended < 0 ? 50 : 1000);
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "power_cut: poll failed: %s\n", std::strerror(errno));
            break;
        }
        if (ready > 0 && (events[0].revents & POLLIN) != 0) {
            char word = 0;
            if (read(line, &word, 1) == 1) {
                std::uint32_t flags = EXT4_GOING_FLAGS_NOLOGFLUSH;
                cutError = ioctl(folder, EXT4_IOC_SHUTDOWN, &flags) == 0 ? 0 : errno;
                cut = true;
                Say(line, "cut " + round + " " + std::to_string(cutError));
            }
        }
        int status = 0;
        if (running && waitpid(command, &status, WNOHANG) == command) {
            running = false;
            int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            Say(line, "ran " + round + " " + std::to_string(code));
        }
    }
    if (!cut) {
        Say(line, "nocut " + round);
    }
    if (running) {
        kill(command, SIGKILL);
        waitpid(command, nullptr, 0);
        Say(line, "ran " + round + " killed");
    }
    return cut && cutError == 0 ? 0 : 1;
}
