// fetchwell-cli on the real FTDI kernel driver. QEMU (TCG) boots the installed Debian kernel with its
// ftdi_sio module and an emulated FT232 adapter (USB id 0403:6001) whose other end is fetchwell-sim on a unix
// socket; the guest sees the host's root read-only and runs the host's own fetchwell-cli on /dev/ttyUSB0.
// Each case is one boot; every wait is bounded.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "sim/byte_trace.h"
#include "temp_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto BOOT_LIMIT = 100s;  // a boot, a few seconds of download at 9600 baud and the power-off
constexpr char PACE_9600_BAUD[] = "960";

struct Kernel {
    std::string version;
    fs::path image;
};

// The newest kernel image in /boot that can be read and has its modules installed (not the running kernel's:
// in a container or a build root that is the machine's, whose modules are not there).
bool FindKernel(Kernel* kernel, std::string* why) {
    std::vector<std::string> versions;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/boot", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("vmlinuz-", 0) == 0 && fs::exists("/lib/modules/" + name.substr(8) + "/modules.dep")) {
            versions.push_back(name.substr(8));
        }
    }
    if (versions.empty()) {
        *why = "no kernel in /boot with its modules in /lib/modules (scripts/install-deps kernel)";
        return false;
    }
    std::sort(versions.begin(), versions.end());
    kernel->version = versions.back();
    kernel->image = "/boot/vmlinuz-" + kernel->version;
    if (access(kernel->image.c_str(), R_OK) != 0) {
        *why = kernel->image.string() + " cannot be read by this user (Debian makes it root's alone)";
        return false;
    }
    return true;
}

// The program's full path from PATH; empty when it is not there.
std::string OnPath(const std::string& program) {
    std::istringstream path(getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(path, folder, ':')) {
        if (access((folder + "/" + program).c_str(), X_OK) == 0) {
            return folder + "/" + program;
        }
    }
    return "";
}

// A report's text: every byte value but the two that mean something inside a chunk (0x00 ends it, 0x0C ends
// the report), `copies` times, and the form feed that ends it.
std::string EveryByteValue(int copies, bool reversed) {
    std::string values;
    for (int value = 1; value < 256; ++value) {
        if (value != 0x0C) {
            values += static_cast<char>(value);
        }
    }
    if (reversed) {
        std::reverse(values.begin(), values.end());
    }
    std::string text;
    for (int copy = 0; copy < copies; ++copy) {
        text += values;
    }
    return text + "\f";  // the report's end
}

// The words of `stty -a` output: "speed 9600 baud; ..." gives "speed", "9600", "baud", ...
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text + " ") {
        if (c == ' ' || c == '\n' || c == ';') {
            if (!word.empty()) {
                words.push_back(word);
            }
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The folder holds exactly these files with exactly these bytes. Told by name and size: the bytes are binary.
void ExpectFiles(const fs::path& folder, const std::map<std::string, std::string>& expected) {
    const std::map<std::string, std::string> files = TempFolder::Files(folder);
    std::ostringstream listing;
    for (const auto& [name, bytes] : files) {
        listing << "  " << name << ": " << bytes.size() << " bytes\n";
    }
    ASSERT_EQ(files.size(), expected.size()) << listing.str();
    for (const auto& [name, bytes] : expected) {
        auto found = files.find(name);
        ASSERT_NE(found, files.end()) << name << " missing; there are:\n" << listing.str();
        EXPECT_TRUE(found->second == bytes)
            << name << " differs: " << found->second.size() << " bytes, " << bytes.size() << " expected";
    }
}

class KernelDriverTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        skipReason_.clear();
        if (!FindKernel(&kernel_, &skipReason_)) {
            return;
        }
        qemuPath_ = OnPath("qemu-system-x86_64");
        if (qemuPath_.empty()) {
            skipReason_ = "no qemu-system-x86_64 (scripts/install-deps kernel)";
            return;
        }
        initramfs_ = fs::path(INITRAMFS_CACHE) / ("initramfs-" + kernel_.version + ".gz");
        ChildProcess make;
        if (!make.Start({MAKE_INITRAMFS, initramfs_.string(), kernel_.version}) || make.Wait(60s) != 0) {
            buildError_ = "make-initramfs failed: " + make.Errors();
        }
    }

    void SetUp() override {
        if (!skipReason_.empty()) {
            GTEST_SKIP() << "kernel-driver tests skipped: " << skipReason_;
        }
        ASSERT_TRUE(buildError_.empty()) << buildError_;
        results_ = temp_.Path() / "results";
        fs::create_directories(results_);
        fs::create_directories(temp_.Path() / "reports");
    }

    void AddReport(const std::string& name, const std::string& text) {
        TempFolder::Write(temp_.Path() / "reports" / name, text);
        reports_.push_back({name, text});
    }

    void StartSim(const std::vector<std::string>& options) {
        socket_ = (temp_.Path() / "ftdi.sock").string();
        std::vector<std::string> command = {
            FETCHWELL_SIM, "--socket",     socket_,  "--reports-from", (temp_.Path() / "reports").string(),
            "--pace",      PACE_9600_BAUD, "--trace"};
        command.insert(command.end(), options.begin(), options.end());
        ASSERT_TRUE(sim_.Start(command));
        ASSERT_TRUE(sim_.WaitForLine([&](const std::string& line) { return line == socket_; }, 10s))
            << sim_.Errors();
    }

    // The guest runs `scenario` (sh, as root) with R set to the results folder and CLI to fetchwell-cli,
    // after the adapter's port has appeared.
    void StartGuest(const std::string& scenario) {
        TempFolder::Write(
            results_ / "scenario.sh",
            "set -u\nR=/fetchwell-results\nCLI='" + std::string(FETCHWELL_CLI) +
                "'\n"
                "n=0; while [ ! -e /dev/ttyUSB0 ] && [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); "
                "done\n" +
                scenario);
        monitor_ = (temp_.Path() / "monitor.sock").string();
        ASSERT_TRUE(qemu_.Start({qemuPath_,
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
                                 kernel_.image.string(),
                                 "-initrd",
                                 initramfs_.string(),
                                 "-append",
                                 "console=ttyS0 quiet panic=-1",
                                 "-serial",
                                 "file:" + (results_ / "console.log").string(),
                                 "-virtfs",
                                 "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,"
                                 "multidevs=remap",
                                 "-virtfs",
                                 "local,path=" + results_.string() +
                                     ",mount_tag=results,"
                                     "security_model=none",
                                 "-device",
                                 "qemu-xhci",
                                 "-chardev",
                                 "socket,id=ftdi,path=" + socket_,
                                 "-device",
                                 "usb-serial,id=ftdi0,chardev=ftdi",
                                 "-monitor",
                                 "unix:" + monitor_ + ",server=on,wait=off"}));
    }

    // Waits for the guest to power off; false (with what it said) when it did not in time or did not finish.
    ::testing::AssertionResult GuestFinished() {
        int status = qemu_.Wait(BOOT_LIMIT);
        if (status != 0 || !fs::exists(results_ / "scenario.status")) {
            return ::testing::AssertionFailure() << "QEMU ended with " << status << "\n"
                                                 << qemu_.Errors() << "\nconsole:\n"
                                                 << TempFolder::Read(results_ / "console.log") << "\nguest:\n"
                                                 << TempFolder::Read(results_ / "guest.log");
        }
        return ::testing::AssertionSuccess();
    }

    // A real unplug: the adapter taken off the guest's USB bus from QEMU's monitor. The monitor takes a
    // command after its prompt, and has done it when the next prompt comes.
    void Unplug() {
        int monitor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(monitor, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, monitor_.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(connect(monitor, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        std::string said;
        auto readUntilPrompt = [&](std::size_t prompts) {
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (CountOf(said, "(qemu)") < prompts && std::chrono::steady_clock::now() < deadline) {
                pollfd waiting{monitor, POLLIN, 0};
                char buffer[512];
                ssize_t count = poll(&waiting, 1, 100) > 0 ? read(monitor, buffer, sizeof buffer) : 0;
                if (count < 0 || (count == 0 && (waiting.revents & POLLHUP) != 0)) {
                    break;
                }
                said.append(buffer, static_cast<std::size_t>(count > 0 ? count : 0));
            }
            return CountOf(said, "(qemu)") >= prompts;
        };
        EXPECT_TRUE(readUntilPrompt(1)) << said;
        const char command[] = "device_del ftdi0\n";
        EXPECT_EQ(write(monitor, command, sizeof command - 1), static_cast<ssize_t>(sizeof command - 1));
        EXPECT_TRUE(readUntilPrompt(2)) << said;
        close(monitor);
    }

    std::string Result(const std::string& name) { return TempFolder::Read(results_ / name); }

    static inline Kernel kernel_;
    static inline fs::path initramfs_;
    static inline std::string qemuPath_;
    static inline std::string skipReason_;
    static inline std::string buildError_;
    TempFolder temp_;
    fs::path results_;
    std::string socket_;
    std::string monitor_;
    std::vector<std::pair<std::string, std::string>> reports_;
    ChildProcess sim_;
    ChildProcess qemu_;
};

// One boot: device 0 found by its USB id; a download of every byte value, byte for byte at the 9600-baud
// pace; while it runs, the line as the driver took it, and a second fetchwell-cli on the port refused at once
// without touching the first run.
TEST_F(KernelDriverTest, DownloadsByteExactAndHoldsThePortAlone) {
    AddReport("ALL BYTES A", EveryByteValue(8, false));
    AddReport("ALL BYTES B", EveryByteValue(8, true));
    AddReport("ALL BYTES C", EveryByteValue(7, false));
    StartSim({});
    ASSERT_FALSE(HasFatalFailure());
    StartGuest(R"(
"$CLI" --list-ports >$R/list.txt 2>&1
"$CLI" --folder $R/first --no-erase 2>$R/first.err &
first=$!
n=0; while ! grep -q "Receiving report" $R/first.err 2>/dev/null && [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done
stty -a -F /dev/ttyUSB0 >$R/stty.txt 2>&1
timeout 30 "$CLI" --folder $R/second --no-erase 2>$R/second.err; echo $? >$R/second.status
chmod 666 /dev/ttyUSB0
setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'exec 3<>/dev/ttyUSB0' >$R/other-user.txt 2>&1
if kill -0 $first 2>/dev/null; then echo running; else echo ended; fi >$R/first.when-second-ended
wait $first; echo $? >$R/first.status
)");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(GuestFinished());

    // Found by itself: the adapter's USB id makes it device 0.
    std::string list = Result("list.txt");
    std::istringstream lines(list);
    std::vector<std::string> device0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(device 0)") != std::string::npos) {
            device0.push_back(line);
        }
    }
    ASSERT_EQ(device0.size(), 1u) << list;
    EXPECT_EQ(device0[0].rfind("/dev/ttyUSB0 ", 0), 0u) << list;
    EXPECT_NE(device0[0].find(" 0403:6001 "), std::string::npos) << list;

    EXPECT_EQ(Result("first.status"), "0\n") << Result("first.err");
    EXPECT_EQ(Result("first.err"),
              "Status: Receiving report #1 of 3...\nStatus: Receiving report #2 of 3...\n"
              "Status: Receiving report #3 of 3...\nStatus: DONE\n");
    std::map<std::string, std::string> expected;
    for (std::size_t at = 0; at < reports_.size(); ++at) {
        expected[reports_[at].first + "-R00" + std::to_string(at + 1) + ".TXT"] = reports_[at].second;
    }
    ExpectFiles(results_ / "first", expected);

    // The second run is refused at the open, says why, and sends the instrument nothing.
    EXPECT_EQ(Result("second.status"), "4\n");
    std::string second = Result("second.err");
    EXPECT_EQ(
        second.rfind(
            "fetchwell-cli: ZT914 not connected to PC USB\nfetchwell-cli: Cannot open /dev/ttyUSB0: another "
            "program has locked it",
            0),
        0u)
        << second;
    EXPECT_EQ(Result("first.when-second-ended"), "running\n");
    // The refused run's close left the first run's exclusive mark: another user still cannot open the port.
    EXPECT_NE(Result("other-user.txt").find("busy"), std::string::npos) << Result("other-user.txt");
    EXPECT_TRUE(TempFolder::Files(results_ / "second").empty());
    sim_.Signal(SIGTERM);
    sim_.Wait(10s);
    EXPECT_EQ(CountOf(HostBytesInTrace(sim_.Output()), "GESI"), 1u) << sim_.Output();

    // The line as ftdi_sio took it while the run held the port: every flag set, none inherited.
    std::vector<std::string> line = Words(Result("stty.txt"));
    for (const char* wanted :
         {"9600",    "cs8",     "-parenb", "-cstopb", "cread",   "clocal",  "-crtscts", "ignbrk",
          "-brkint", "-ignpar", "-parmrk", "-inpck",  "-istrip", "-inlcr",  "-igncr",   "-icrnl",
          "-ixon",   "-ixoff",  "-ixany",  "-opost",  "-isig",   "-icanon", "-iexten",  "-echo"}) {
        EXPECT_NE(std::find(line.begin(), line.end(), wanted), line.end()) << wanted << " not in:\n"
                                                                           << Result("stty.txt");
    }
}

// One boot: the adapter unplugged (device_del) in the middle of the second report's second chunk.
TEST_F(KernelDriverTest, UnpluggedMidReport) {
    AddReport("ALL BYTES A", EveryByteValue(8, false));  // 2032 bytes and the form feed: four chunks of 512
    AddReport("ALL BYTES B", EveryByteValue(8, true));
    AddReport("ALL BYTES C", EveryByteValue(2, false));
    const std::string earlier = "An earlier download's report 2, complete.\r\n\f";
    TempFolder::Write(results_ / "out" / "ALL BYTES B-R002.TXT", earlier);
    StartSim({"--chunk", "512"});
    ASSERT_FALSE(HasFatalFailure());
    StartGuest(R"(
"$CLI" --folder $R/out --no-erase 2>$R/run.err; echo $? >$R/run.status
ls /dev/ttyUSB0 >$R/after.txt 2>&1
)");
    ASSERT_FALSE(HasFatalFailure());
    // Report 1: four chunk requests and its acknowledgement; report 2: the first chunk's request, then the
    // second's, whose bytes then take half a second to come.
    std::size_t requests = 0;
    bool midChunk = sim_.WaitForLine(
        [&](const std::string& line) {
            std::string host = HostBytesInTrace(line + "\n");
            requests += CountOf(host, "C");
            return requests >= 7;
        },
        BOOT_LIMIT);
    ASSERT_TRUE(midChunk) << sim_.Output();
    Unplug();
    ASSERT_TRUE(GuestFinished());

    EXPECT_EQ(Result("run.status"), "7\n");
    EXPECT_EQ(Result("run.err"),
              "Status: Receiving report #1 of 3...\nStatus: Receiving report #2 of 3...\n"
              "fetchwell-cli: Data transfer timeout\nStatus: CANCELLED\n");
    // The completed report is whole; the cut one did not replace the earlier file, and nothing else is there.
    ExpectFiles(results_ / "out",
                {{"ALL BYTES A-R001.TXT", reports_[0].second}, {"ALL BYTES B-R002.TXT", earlier}});
    EXPECT_NE(Result("after.txt").find("No such file"), std::string::npos) << Result("after.txt");
}

// The simulator's socket, as QEMU's chardev uses it, without QEMU: one connection is one host, and the next
// connection finds a fresh instrument.
TEST(SimOnSocket, ServesOneHostAConnection) {
    TempFolder temp;
    const std::string path = (temp.Path() / "ftdi.sock").string();
    ChildProcess sim;
    ASSERT_TRUE(sim.Start({FETCHWELL_SIM, "--socket", path}));
    ASSERT_TRUE(sim.WaitForLine([&](const std::string& line) { return line == path; }, 10s)) << sim.Errors();
    for (int host = 1; host <= 2; ++host) {
        SCOPED_TRACE(host);
        int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(write(connection, "GESI\r", 5), 5);
        std::string block;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (block.size() < 264 && std::chrono::steady_clock::now() < deadline) {
            pollfd waiting{connection, POLLIN, 0};
            char buffer[512];
            if (poll(&waiting, 1, 100) > 0) {
                ssize_t count = read(connection, buffer, sizeof buffer);
                ASSERT_GT(count, 0);
                block.append(buffer, static_cast<std::size_t>(count));
            }
        }
        EXPECT_EQ(block.size(), 264u) << "the whole information block, once per host";
        close(connection);
    }
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(10s), 0) << sim.Errors();
}

TEST(SimOnSocket, AFileInTheSocketsPlaceIsLeftAlone) {
    TempFolder temp;
    const fs::path path = temp.Path() / "reports.txt";
    TempFolder::Write(path, "not a socket");
    ChildProcess sim;
    ASSERT_TRUE(sim.Start({FETCHWELL_SIM, "--socket", path.string()}));
    EXPECT_EQ(sim.Wait(10s), 1);
    EXPECT_NE(sim.Errors().find("cannot listen on"), std::string::npos) << sim.Errors();
    EXPECT_EQ(TempFolder::Read(path), "not a socket");
}

}  // namespace
