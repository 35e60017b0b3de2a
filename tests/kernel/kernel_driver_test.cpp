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
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "qemu_guest.h"
#include "sim/byte_trace.h"
#include "temp_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto BOOT_LIMIT = 100s;  // a boot, a few seconds of download at 9600 baud and the power-off
constexpr char PACE_9600_BAUD[] = "960";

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
    static void SetUpTestSuite() { machine_ = PrepareGuestMachine(); }

    void SetUp() override {
        if (!machine_.skipReason.empty()) {
            GTEST_SKIP() << "kernel-driver tests skipped: " << machine_.skipReason;
        }
        ASSERT_TRUE(machine_.buildError.empty()) << machine_.buildError;
        guest_.emplace(machine_, temp_.Path());
        results_ = guest_->Results();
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
        ASSERT_TRUE(
            guest_->Boot("CLI='" + std::string(FETCHWELL_CLI) +
                             "'\n"
                             "n=0; while [ ! -e /dev/ttyUSB0 ] && [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); "
                             "done\n" +
                             scenario,
                         {"-device", "qemu-xhci", "-chardev", "socket,id=ftdi,path=" + socket_, "-device",
                          "usb-serial,id=ftdi0,chardev=ftdi"}));
    }

    // Waits for the guest to power off; false (with what it said) when it did not in time or did not finish.
    ::testing::AssertionResult GuestFinished() { return guest_->Finished(BOOT_LIMIT); }

    // A real unplug: the adapter taken off the guest's USB bus from QEMU's monitor.
    void Unplug() { EXPECT_TRUE(guest_->Monitor("device_del ftdi0")); }

    std::string Result(const std::string& name) { return guest_->Result(name); }

    static inline GuestMachine machine_;
    TempFolder temp_;
    std::optional<QemuGuest> guest_;
    fs::path results_;
    std::string socket_;
    std::vector<std::pair<std::string, std::string>> reports_;
    ChildProcess sim_;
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
    // The completed report is whole; the cut one did not replace the earlier file: its first chunk, all that
    // arrived whole, is kept under a name that says so; and nothing else is there.
    ExpectFiles(results_ / "out", {{"ALL BYTES A-R001.TXT", reports_[0].second},
                                   {"ALL BYTES B-R002.TXT", earlier},
                                   {"ALL BYTES B-R002.INCOMPLETE.TXT", reports_[1].second.substr(0, 512)}});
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
