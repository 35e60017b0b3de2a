// Running programs from tests.
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace {

// Does a single read of at most 4096 bytes and appends whatever arrived. It returns read's own
// count, so 0 means the pipe is at its end and a negative value means an error; Pump closes the
// pipe in both cases.
int ReadInto(int fd, std::string* text) {
    char buffer[4096];
    ssize_t count = read(fd, buffer, sizeof buffer);
    if (count > 0) {
        text->append(buffer, static_cast<std::size_t>(count));
    }
    return static_cast<int>(count);
}

}  // namespace

// A child that is still running is killed and reaped, so none outlives the test or stays a zombie;
// then the read ends are closed.
ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {outputPipe_, errorPipe_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

bool ChildProcess::Start(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment, const std::string& terminal) {
    int out[2];
    int err[2];
    // Close-on-exec keeps the read ends out of the child. The descriptors that dup2 makes at 1 and
    // 2 lose that flag, so the write ends reach the program only as its output and errors.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (terminal.empty()) {
        // With no terminal, standard input is /dev/null, so a program that reads it sees its end
        // at once.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    } else {
        // The new session's leader opening a terminal makes it the session's controlling terminal.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        posix_spawn_file_actions_addopen(&actions, 0, terminal.c_str(), O_RDWR, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    // The given entries come first, and an inherited variable is added only if no entry starts
    // with its "NAME=". For example, {"HOME=/t"} with inherited HOME=/r and PATH=/b gives
    // {"HOME=/t", "PATH=/b"}.
    std::vector<std::string> variables = environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        std::string name(*variable, std::strcspn(*variable, "="));
        bool overridden = false;
        for (const std::string& added : environment) {
            overridden = overridden || added.compare(0, name.size() + 1, name + "=") == 0;
        }
        if (!overridden) {
            variables.emplace_back(*variable);
        }
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        // These pointers point into `arguments` and `variables`, which outlive the posix_spawn
        // call below.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);

    // posix_spawn does no PATH search, so the first argument must be a path to the program.
    int spawned = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent drops its write ends so that a read returns 0 once the child side closes its own;
    // otherwise Pump would never see the end. The read ends are kept even on failure, and the
    // destructor closes them.
    close(out[1]);
    close(err[1]);
    outputPipe_ = out[0];
    errorPipe_ = err[0];
    if (spawned != 0) {
        pid_ = -1;
        return false;
    }
    return true;
}

bool ChildProcess::Pump(std::chrono::steady_clock::time_point deadline) {
    // poll ignores a negative descriptor, so a pipe that is already closed stays in the array and
    // is never read.
    pollfd pipes[2] = {{outputPipe_, POLLIN, 0}, {errorPipe_, POLLIN, 0}};
    if (outputPipe_ < 0 && errorPipe_ < 0) {
        return false;
    }
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The time left is rounded down to milliseconds; once the deadline has passed, poll returns
    // without waiting. A time-out returns true so that the caller checks the clock again.
    int ready = poll(pipes, 2, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready <= 0) {
        return true;
    }
    int* fds[2] = {&outputPipe_, &errorPipe_};
    std::string* texts[2] = {&output_, &errors_};
    for (int i = 0; i < 2; ++i) {
        if (pipes[i].revents != 0 && ReadInto(*fds[i], texts[i]) <= 0) {
            close(*fds[i]);
            *fds[i] = -1;
        }
    }
    return true;
}

bool ChildProcess::WaitForLine(const std::function<bool(const std::string&)>& wanted,
                               std::chrono::milliseconds within, std::string* line) {
    auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        std::size_t end;
        // lineStart_ persists across calls, so each whole line is offered once, even when `wanted`
        // rejects it. A last line without its newline waits until more output comes.
        while ((end = output_.find('\n', lineStart_)) != std::string::npos) {
            std::string candidate = output_.substr(lineStart_, end - lineStart_);
            lineStart_ = end + 1;
            if (wanted(candidate)) {
                if (line != nullptr) {
                    *line = candidate;
                }
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline || !Pump(deadline)) {
            return false;
        }
    }
}

void ChildProcess::Signal(int signal) const {
    if (pid_ > 0) {
        kill(pid_, signal);
    }
}

int ChildProcess::Wait(std::chrono::milliseconds within) {
    if (pid_ < 0) {
        return status_;
    }
    auto deadline = std::chrono::steady_clock::now() + within;
    // Reading while waiting lets a child that is blocked on a full pipe go on and end.
    while (std::chrono::steady_clock::now() < deadline && Pump(deadline)) {
    }
    // Both pipes at their end: the program is ending, if it has not ended already.
    int status = 0;
    pid_t ended = 0;
    // Checks every 5 ms until the deadline. A waitpid error also ends the loop and leads to the
    // kill below.
    while ((ended = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        poll(nullptr, 0, 5);
    }
    if (ended != pid_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        status_ = -1;
        return status_;
    }
    pid_ = -1;
    // exit(7) gives 7; death by signal 2 gives 130.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
}

std::vector<std::string> UnderTestWrapper(std::vector<std::string> command) {
    const char* wrapper = std::getenv("FETCHWELL_TEST_WRAPPER");
    // The variable is split only on whitespace, with no quoting: "a b" with {"prog", "-x"} gives
    // {"a", "b", "prog", "-x"}. When it is unset, the command is returned unchanged.
    std::istringstream words(wrapper != nullptr ? wrapper : "");
    std::vector<std::string> wrapped;
    for (std::string word; words >> word;) {
        wrapped.push_back(word);
    }
    wrapped.insert(wrapped.end(), command.begin(), command.end());
    return wrapped;
}
