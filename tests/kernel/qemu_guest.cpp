// The QEMU guest of the kernel-driver and power-cut tests: the machine's kernel and QEMU, the initramfs, one
// boot and its end.
#include "qemu_guest.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "temp_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Counts overlapping matches, because each search restarts one byte past the last match: "aa"
// occurs 3 times in "aaaa". Monitor uses it to count "(qemu)" prompts.
std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace

std::string FindProgram(const std::string& program, const std::vector<std::string>& alsoIn) {
    // An unset PATH falls back to "/usr/bin:/bin". The PATH folders are searched before `alsoIn`,
    // and the first executable match wins.
    std::istringstream path(getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin");
    std::vector<std::string> folders;
    for (std::string folder; std::getline(path, folder, ':');) {
        folders.push_back(folder);
    }
    folders.insert(folders.end(), alsoIn.begin(), alsoIn.end());
    for (const std::string& folder : folders) {
        // Empty entries, such as those from "::" or a trailing colon, are skipped rather than
        // taken as the current folder.
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) {
            return folder + "/" + program;
        }
    }
    return "";
}

// The newest kernel image in /boot that can be read and has its modules installed (not the running kernel's:
// in a container or a build root that is the machine's, whose modules are not there).
GuestMachine PrepareGuestMachine() {
    GuestMachine machine;
    std::vector<std::string> versions;
    std::error_code error;
    // The error_code overload means a missing or unreadable /boot yields no entries instead of
    // throwing. For example, "vmlinuz-6.1.0-18-amd64" gives "6.1.0-18-amd64", kept only if that
    // version's modules.dep exists.
    for (const auto& entry : fs::directory_iterator("/boot", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("vmlinuz-", 0) == 0 && fs::exists("/lib/modules/" + name.substr(8) + "/modules.dep")) {
            versions.push_back(name.substr(8));
        }
    }
    if (versions.empty()) {
        machine.skipReason =
            "no kernel in /boot with its modules in /lib/modules (scripts/install-deps kernel)";
        return machine;
    }
    // The newest is the last version in plain string order.
    std::sort(versions.begin(), versions.end());
    machine.kernelVersion = versions.back();
    machine.kernel = "/boot/vmlinuz-" + machine.kernelVersion;
    // Readability is checked only for the chosen kernel, so an unreadable one makes the tests skip
    // rather than fall back to an older kernel.
    if (access(machine.kernel.c_str(), R_OK) != 0) {
        machine.skipReason =
            machine.kernel.string() + " cannot be read by this user (Debian makes it root's alone)";
        return machine;
    }
    machine.qemu = FindProgram("qemu-system-x86_64");
    if (machine.qemu.empty()) {
        machine.skipReason = "no qemu-system-x86_64 (scripts/install-deps kernel)";
        return machine;
    }
    // The initramfs is named by kernel version, so guests on the same kernel share one file.
    machine.initramfs = fs::path(INITRAMFS_CACHE) / ("initramfs-" + machine.kernelVersion + ".gz");
    ChildProcess make;
    if (!make.Start({MAKE_INITRAMFS, machine.initramfs.string(), machine.kernelVersion}) ||
        make.Wait(60s) != 0) {
        // A failed build sets buildError, not skipReason, so the tests fail instead of skipping;
        // the other fields stay filled in.
        machine.buildError = "make-initramfs failed: " + make.Errors();
    }
    return machine;
}

// machine_ is held by reference, so the GuestMachine passed in must outlive this guest.
QemuGuest::QemuGuest(const GuestMachine& machine, const fs::path& work)
    : machine_(machine), results_(work / "results"), monitor_((work / "monitor.sock").string()) {
    fs::create_directories(results_);
}

std::string QemuGuest::Result(const std::string& name) const {
    return TempFolder::Read(results_ / name);
}

::testing::AssertionResult QemuGuest::Boot(const std::string& scenario,
                                           const std::vector<std::string>& devices) {
    // `set -u` makes the guest's sh stop at an unset variable. R is set before the case's scenario
    // so its lines can use $R.
    TempFolder::Write(results_ / "scenario.sh", "set -u\nR=/fetchwell-results\n" + scenario);
    // With -no-reboot, a guest reboot ends QEMU, and panic=-1 turns a kernel panic into an
    // immediate reboot, so a panicking guest ends too. wait=off lets QEMU start without a monitor
    // client.
    std::vector<std::string> command = {
        machine_.qemu,
        "-accel",
        "tcg",
        "-m",
        "256M",
        "-smp",
        "1",
        "-nodefaults",
        "-no-user-config",
        "-display",
        "none",
        "-no-reboot",
        "-kernel",
        machine_.kernel.string(),
        "-initrd",
        machine_.initramfs.string(),
        "-append",
        "console=ttyS0 quiet panic=-1",
        "-serial",
        "file:" + (results_ / "console.log").string(),
        "-virtfs",
        "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,"
        "multidevs=remap",
        "-virtfs",
        "local,path=" + results_.string() + ",mount_tag=results,security_model=none",
        "-monitor",
        "unix:" + monitor_ + ",server=on,wait=off"};
    // The case's devices go last, after the fixed options.
    command.insert(command.end(), devices.begin(), devices.end());
    // Boot only starts QEMU; Finished is what waits for the guest's end.
    if (!qemu_.Start(command)) {
        return ::testing::AssertionFailure() << "cannot start " << machine_.qemu;
    }
    return ::testing::AssertionSuccess();
}

// A missing log adds nothing, so this works at any point of a boot.
std::string QemuGuest::Said() const {
    return qemu_.Errors() + "\nconsole:\n" + Result("console.log") + "\nguest:\n" + Result("guest.log");
}

::testing::AssertionResult QemuGuest::Finished(std::chrono::milliseconds within) {
    int status = qemu_.Wait(within);
    // Both a zero exit and a scenario.status file in the share are needed, so a guest that powered
    // off without it still fails.
    if (status != 0 || !fs::exists(results_ / "scenario.status")) {
        return ::testing::AssertionFailure()
               << "QEMU ended with " << status
               << (status == -1 ? " (killed: the guest did not power off in time)" : "") << "\n"
               << Said();
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult QemuGuest::Monitor(const std::string& command) {
    int monitor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address and the size minus one keep sun_path terminated even for a path that is
    // too long.
    std::strncpy(address.sun_path, monitor_.c_str(), sizeof address.sun_path - 1);
    if (monitor < 0 || connect(monitor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (monitor >= 0) {
            close(monitor);
        }
        return ::testing::AssertionFailure() << "cannot reach QEMU's monitor at " << monitor_;
    }
    std::string said;
    // Reads for up to 10 seconds in 100 ms polls until the text so far holds `prompts` prompts in
    // all. It stops early on a read error or on hangup with nothing left to read. The counts add
    // up over the whole session: 1 is the banner's prompt, 2 the prompt after the command's reply.
    auto readUntilPrompt = [&](std::size_t prompts) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (CountOf(said, "(qemu)") < prompts && std::chrono::steady_clock::now() < deadline) {
            pollfd waiting{monitor, POLLIN, 0};
            char buffer[512];
            // A poll that times out leaves count at 0, so nothing is appended and the deadline is
            // checked again.
            ssize_t count = poll(&waiting, 1, 100) > 0 ? read(monitor, buffer, sizeof buffer) : 0;
            if (count < 0 || (count == 0 && (waiting.revents & POLLHUP) != 0)) {
                break;
            }
            said.append(buffer, static_cast<std::size_t>(count > 0 ? count : 0));
        }
        return CountOf(said, "(qemu)") >= prompts;
    };
    bool done = readUntilPrompt(1);
    const std::string line = command + "\n";
    // The command is sent only after the first prompt; a short write counts as not done.
    done = done && write(monitor, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    done = done && readUntilPrompt(2);
    close(monitor);
    if (!done) {
        return ::testing::AssertionFailure() << "QEMU's monitor did not take \"" << command << "\":\n"
                                             << said;
    }
    // The monitor's text rides along with success, so a caller can show what QEMU replied.
    return ::testing::AssertionSuccess() << said;
}
