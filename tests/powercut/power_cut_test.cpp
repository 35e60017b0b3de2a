// Power cuts under the real fetchwell-cli on a real ext4. QEMU boots Debian's kernel with, for each round, an
// ext4 disk of its own and an emulated FTDI adapter whose other end is a fetchwell-sim of its own; in each
// round `fetchwell-cli --erase` downloads three reports onto the disk, and the file system is shut down
// without writing its journal at a point the seed chooses, from the download command to after the erase. A
// second boot mounts every disk again (the journal replays what it had committed), and the host checks what
// stands in each report folder against what the instrument was told.
//
// Why this is a power cut: EXT4_IOC_SHUTDOWN with NOLOGFLUSH (tests/powercut/power_cut.cpp) stops the file
// system at once, so nothing more reaches the disk: not the journal's open transaction, not a page the kernel
// still holds. That is what a power cut takes away from a program, and a sync is the only thing a program can
// do about it. What had been sent to the disk stays (QEMU wrote it into the image file, and the host does not
// crash); a disk that loses its own write cache too is the kernel's to handle (its sync ends in a flush), not
// the program's. The cut file system is then never unmounted, because an unmount writes the superblock once
// more: the guest powers off with it still mounted. The second boot's mount replays the journal as the first
// mount after a real power cut would, and e2fsck -fn on the host reads the disk as that mount left it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "download/directories.h"
#include "qemu_guest.h"
#include "sim/byte_trace.h"
#include "temp_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

constexpr std::size_t DEFAULT_ROUNDS = 12;
constexpr std::size_t MOST_ROUNDS = 15;  // one adapter per round on the USB 2 ports of one xHCI controller
constexpr std::size_t CHUNK = 256;
constexpr char PACE_9600_BAUD[] = "960";
constexpr char DISK_SIZE[] = "32M";
// Bounds on the guest, far above what it takes on a busy 2-core machine: a boot takes about 12 s, a round 6.
constexpr auto BOOT_LIMIT = 120s;
constexpr auto ROUND_LIMIT = 60s;
constexpr auto CUT_LIMIT = 15s;
// The cut comes this long after its moment, at most: a 256-byte chunk takes 270 ms at 9600 baud. Every cut
// comes well within 30 s of the person's copy, after which the kernel would write its pages back on its own
// (dirty_expire_centisecs) and a missing sync could no longer be seen.
constexpr unsigned LATEST_IN_RUN_MS = 500;
constexpr unsigned LATEST_AFTER_RUN_MS = 2000;

struct Report {
    std::string name;  // as the instrument sends it
    std::string text;
    std::string FileName(std::size_t number) const {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "-R%03zu.TXT", number);
        return name + suffix;
    }
};

// A safety-test report as the instrument keeps it, of at least `bytes` bytes: CR LF lines, a form feed last.
std::string SafetyReport(const std::string& device, std::size_t bytes) {
    std::string text = "ZT914 ELECTRICAL SAFETY ANALYZER  SN 0419-2231\r\nDEVICE " + device + "\r\n\r\n";
    for (int test = 1; text.size() < bytes; ++test) {
        char line[96];
        std::snprintf(line, sizeof line,
                      "%03d  Earth bond  0.%02d Ohm  Insulation %3d MOhm  Leakage 0.%02d mA  PASS\r\n", test,
                      test % 10 + 3, 200 + test * 7 % 300, test % 9 + 1);
        text += line;
    }
    return text + "RESULT: PASS\r\n\f";
}

// Report 1 finds an earlier file of other bytes under its name; report 2 finds the person's own copy of
// itself, made just before the run and not synced; report 3 finds its name free.
const std::vector<Report>& Reports() {
    static const std::vector<Report> reports = {{"PAT 0193 KETTLE", SafetyReport("KETTLE 2200W", 1400)},
                                                {"PAT 0194 DRILL", SafetyReport("DRILL 710W", 2200)},
                                                {"PAT 0195 HEATER", SafetyReport("HEATER 2000W", 700)}};
    return reports;
}
const std::string EARLIER = "An earlier download of PAT 0193 KETTLE, other bytes.\r\nRESULT: FAIL\r\n\f";

std::size_t Chunks(const Report& report) {
    return (report.text.size() + CHUNK - 1) / CHUNK;
}

// The moments of one run at which a cut is made, in order. All but the run's end are seen in the simulator's
// trace; the run's end is told by the guest.
enum class Step { DownloadCommand, ChunkRequest, Acknowledgement, EraseCommand, EraseAcknowledged, RunEnded };
struct Moment {
    Step step;
    std::size_t report = 0;  // from 1
    std::size_t chunk = 0;   // from 1
};

std::vector<Moment> Timeline() {
    std::vector<Moment> moments = {{Step::DownloadCommand}};
    for (std::size_t report = 1; report <= Reports().size(); ++report) {
        for (std::size_t chunk = 1; chunk <= Chunks(Reports()[report - 1]); ++chunk) {
            moments.push_back({Step::ChunkRequest, report, chunk});
        }
        moments.push_back({Step::Acknowledgement, report});
    }
    moments.push_back({Step::EraseCommand});
    moments.push_back({Step::EraseAcknowledged});
    moments.push_back({Step::RunEnded});
    return moments;
}

std::string Describe(const Moment& moment) {
    switch (moment.step) {
        case Step::DownloadCommand:
            return "the download command";
        case Step::ChunkRequest:
            return "report " + std::to_string(moment.report) + "'s chunk " + std::to_string(moment.chunk) +
                   " asked for";
        case Step::Acknowledgement:
            return "report " + std::to_string(moment.report) + " acknowledged";
        case Step::EraseCommand:
            return "the erase command";
        case Step::EraseAcknowledged:
            return "the erase acknowledged";
        case Step::RunEnded:
            return "the run's end";
    }
    return "";
}

struct CutPoint {
    std::size_t moment;  // index into Timeline()
    milliseconds delay;  // after the moment
};

// One point per round, spread over the whole run: round i cuts at a moment of the i-th of `rounds` equal
// stretches of the timeline, chosen by the seed, and a seeded delay after it. (mt19937_64 is the same
// sequence everywhere, so a seed repeats its points on any machine.)
std::vector<CutPoint> PlanCuts(std::uint64_t seed, std::size_t rounds) {
    const std::vector<Moment> timeline = Timeline();
    std::mt19937_64 random(seed);
    std::vector<CutPoint> points;
    for (std::size_t round = 0; round < rounds; ++round) {
        std::size_t first = round * timeline.size() / rounds;
        std::size_t end = std::max(first + 1, (round + 1) * timeline.size() / rounds);
        std::size_t moment = first + static_cast<std::size_t>(random() % (end - first));
        unsigned latest = timeline[moment].step == Step::RunEnded ? LATEST_AFTER_RUN_MS : LATEST_IN_RUN_MS;
        points.push_back({moment, milliseconds(random() % latest)});
    }
    return points;
}

// One round's simulator trace as it comes: how many moments of the timeline have passed, and what the
// instrument was told it may forget.
struct RoundTrace {
    std::string hostBytes;
    std::size_t parsed = 0;
    std::size_t moments = 0;
    std::set<std::size_t> acknowledged;
    bool eraseSent = false;
    bool eraseAcknowledged = false;

    void Take(const std::string& line) {
        const std::string acknowledgement = "acknowledged report ";
        if (line.rfind(acknowledgement, 0) == 0) {
            acknowledged.insert(std::strtoul(line.c_str() + acknowledgement.size(), nullptr, 10));
            return;
        }
        if (line == "erase acknowledged") {
            eraseAcknowledged = true;
            ++moments;
            return;
        }
        hostBytes += HostBytesInTrace(line + "\n");
        // The host's bytes are commands of five bytes and single control bytes; a command may be split over
        // two lines.
        while (parsed < hostBytes.size()) {
            const std::string rest = hostBytes.substr(parsed, 5);
            bool incomplete = false;
            std::string command;
            for (const char* known : {"GESI\r", "RPDL\r", "EREC\r"}) {
                if (rest == known) {
                    command = known;
                } else if (rest.size() < 5 && std::string(known).compare(0, rest.size(), rest) == 0) {
                    incomplete = true;
                }
            }
            if (command.empty() && incomplete) {
                return;
            }
            if (!command.empty()) {
                parsed += 5;
                moments += command == "GESI\r" ? 0u : 1u;
                eraseSent = eraseSent || command == "EREC\r";
            } else {
                moments += hostBytes[parsed] == 'C' ? 1u : 0u;
                ++parsed;
            }
        }
    }
};

RoundTrace ParseTrace(const std::string& output) {
    RoundTrace trace;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        trace.Take(line);
    }
    return trace;
}

bool IsPrefix(const std::string& bytes, const std::string& of) {
    return bytes.size() <= of.size() && of.compare(0, bytes.size(), bytes) == 0;
}

// NAME-R001.<anything>.TXT: where an earlier file of report 1's name is kept aside (<its time>) or a cut
// report is kept (INCOMPLETE); `middle` gets the part between the full stops.
bool IsBesideName(const std::string& file, const Report& report, std::size_t number, std::string* middle) {
    const std::string own = report.FileName(number);
    const std::string base = own.substr(0, own.size() - 4) + ".";
    if (file.size() <= base.size() + 4 || file.rfind(base, 0) != 0 ||
        file.compare(file.size() - 4, 4, ".TXT") != 0) {
        return false;
    }
    *middle = file.substr(base.size(), file.size() - base.size() - 4);
    return true;
}

std::string Size(const std::map<std::string, std::string>& files, const std::string& name) {
    auto found = files.find(name);
    return found == files.end() ? "is not there" : "holds " + std::to_string(found->second.size()) + " bytes";
}

// Every promise a report folder must keep after a cut, against what the instrument was told; one line for
// each promise broken.
std::vector<std::string> BrokenPromises(const RoundTrace& trace, const std::string& listing,
                                        const std::map<std::string, std::string>& files) {
    std::vector<std::string> broken;
    std::set<std::string> told;  // names already found wanting, so that each is told once
    const std::vector<Report>& reports = Reports();
    // What the instrument may forget is on the disk whole, under its own name.
    for (std::size_t number = 1; number <= reports.size(); ++number) {
        const Report& report = reports[number - 1];
        const std::string name = report.FileName(number);
        bool acknowledged = trace.acknowledged.count(number) != 0;
        if (!acknowledged && !trace.eraseSent) {
            continue;
        }
        auto found = files.find(name);
        if (found == files.end() || found->second != report.text) {
            broken.push_back(name + " " + Size(files, name) + ", not the report's " +
                             std::to_string(report.text.size()) + ", although the instrument " +
                             (acknowledged ? "had its acknowledgement" : "") +
                             (acknowledged && trace.eraseSent ? " and " : "") +
                             (trace.eraseSent ? "was told to erase" : ""));
            told.insert(name);
        }
    }
    // So is every file the listing called saved.
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("saved\t", 0) != 0) {
            continue;
        }
        const std::string name = line.substr(line.find('\t', 6) + 1);
        for (std::size_t number = 1; number <= reports.size(); ++number) {
            if (name == reports[number - 1].FileName(number) && told.count(name) == 0 &&
                (files.count(name) == 0 || files.at(name) != reports[number - 1].text)) {
                broken.push_back(name + " " + Size(files, name) + ", although the program listed it saved");
                told.insert(name);
            }
        }
    }
    // The earlier file's bytes are somewhere: under their name, or kept aside beside it.
    bool earlierKept = false;
    for (const auto& [name, bytes] : files) {
        std::string middle;
        earlierKept = earlierKept || (bytes == EARLIER && (name == reports[0].FileName(1) ||
                                                           IsBesideName(name, reports[0], 1, &middle)));
    }
    if (!earlierKept) {
        broken.push_back("the earlier file of " + reports[0].FileName(1) + " is lost");
    }
    // Nothing else stands there than reports, the earlier file and the person's copy (whole or, before this
    // run synced it, partly), cut reports under a name that says so, and the program's own files: its
    // temporary files and its download record (SHA256SUMS, fetchwell.log), once it keeps one.
    for (const auto& [name, bytes] : files) {
        if (IsTemporaryFileName(name.c_str()) || told.count(name) != 0 || name == "SHA256SUMS" ||
            name == "fetchwell.log") {
            continue;
        }
        bool allowed = false;
        bool known = false;
        for (std::size_t number = 1; number <= reports.size(); ++number) {
            const Report& report = reports[number - 1];
            const bool personsCopy = number == 2 && IsPrefix(bytes, report.text);
            std::string middle;
            if (name == report.FileName(number)) {
                known = true;
                allowed = bytes == report.text || (number == 1 && bytes == EARLIER) || personsCopy;
            } else if (IsBesideName(name, report, number, &middle)) {
                known = true;
                allowed = middle == "INCOMPLETE" ? IsPrefix(bytes, report.text)
                                                 : (number == 1 && bytes == EARLIER) || personsCopy;
            }
        }
        if (!allowed) {
            broken.push_back(name + " (" + std::to_string(bytes.size()) + " bytes) " +
                             (known ? "holds bytes that are neither its report whole nor an earlier file"
                                    : "should not be there"));
        }
    }
    return broken;
}

// The guest's end of its control line: QEMU's second serial port (the guest's ttyS1), connected to a socket
// the test listens on. The guest says "ready N", "cut N 0", "ran N STATUS" (tests/powercut/power_cut.cpp);
// the test's one byte is the word to cut.
class ControlLine {
  public:
    ~ControlLine() {
        for (int fd : {listener_, connection_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    bool Listen(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return listener_ >= 0 &&
               bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
               listen(listener_, 1) == 0;
    }
    bool Accept(milliseconds within) {
        pollfd waiting{listener_, POLLIN, 0};
        if (poll(&waiting, 1, static_cast<int>(within.count())) <= 0) {
            return false;
        }
        connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return connection_ >= 0;
    }
    bool Send(char word) { return write(connection_, &word, 1) == 1; }
    // Takes the first line not yet taken that is one of `kinds` ("ready", "cut", ...) for round `round`,
    // waiting for it until `within`; lines that do not match stay for later.
    bool Take(const std::vector<std::string>& kinds, std::size_t round, milliseconds within,
              std::string* taken) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        for (;;) {
            for (auto line = lines_.begin(); line != lines_.end(); ++line) {
                std::istringstream words(*line);
                std::string kind;
                std::size_t number = 0;
                words >> kind >> number;
                if (number == round && std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) {
                    *taken = *line;
                    lines_.erase(line);
                    return true;
                }
            }
            auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd waiting{connection_, POLLIN, 0};
            if (left.count() <= 0 || poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char buffer[512];
            ssize_t count = read(connection_, buffer, sizeof buffer);
            if (count <= 0) {
                return false;
            }
            for (ssize_t at = 0; at < count; ++at) {
                if (buffer[at] == '\n') {
                    lines_.push_back(partial_);
                    partial_.clear();
                } else if (buffer[at] != '\r') {
                    partial_ += buffer[at];
                }
                said_ += buffer[at];
            }
        }
    }
    const std::string& Said() const { return said_; }

  private:
    int listener_ = -1;
    int connection_ = -1;
    std::string partial_;
    std::deque<std::string> lines_;
    std::string said_;
};

// What the host saw of one round.
struct Round {
    std::size_t number;
    CutPoint point;
    std::string cut;     // the guest's "cut N E" line, or why there was none
    std::string ran;     // the guest's "ran N STATUS" line
    std::string landed;  // where the cut came, as far as the host could tell
};

std::string Quoted(const std::string& text) {
    return "'" + text + "'";  // the names hold no quote
}

class PowerCutTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        machine_ = PrepareGuestMachine();
        mkfs_ = FindProgram("mkfs.ext4", {"/usr/sbin", "/sbin"});
        e2fsck_ = FindProgram("e2fsck", {"/usr/sbin", "/sbin"});
    }

    void SetUp() override {
        if (!machine_.skipReason.empty()) {
            GTEST_SKIP() << "power-cut tests skipped: " << machine_.skipReason;
        }
        if (mkfs_.empty() || e2fsck_.empty()) {
            GTEST_SKIP() << "power-cut tests skipped: no mkfs.ext4 or e2fsck (scripts/install-deps kernel)";
        }
        ASSERT_TRUE(machine_.buildError.empty()) << machine_.buildError;
        seed_ = std::random_device()();
        if (const char* chosen = std::getenv("FETCHWELL_POWERCUT_SEED")) {
            seed_ = std::strtoull(chosen, nullptr, 10);
        }
        rounds_ = DEFAULT_ROUNDS;
        if (const char* chosen = std::getenv("FETCHWELL_POWERCUT_ROUNDS")) {
            rounds_ = std::min<std::size_t>(MOST_ROUNDS,
                                            std::max<std::size_t>(1, std::strtoul(chosen, nullptr, 10)));
        }
        std::cout << "power-cut seed " << seed_ << ", " << rounds_ << " rounds (" << Repeat()
                  << " repeats these points)" << std::endl;
    }

    std::string Repeat() const {
        return "FETCHWELL_POWERCUT_SEED=" + std::to_string(seed_) +
               (rounds_ == DEFAULT_ROUNDS ? "" : " FETCHWELL_POWERCUT_ROUNDS=" + std::to_string(rounds_));
    }

    fs::path Disk(std::size_t round) const {
        return temp_.Path() / ("disk" + std::to_string(round) + ".img");
    }

    // A fresh ext4 on a sparse image file, made on the host, as mkfs makes it for a small disk but with every
    // inode table and the journal written now, so that no background initialisation writes during a round.
    void MakeDisks() {
        for (std::size_t round = 1; round <= rounds_; ++round) {
            ChildProcess mkfs;
            ASSERT_TRUE(
                mkfs.Start({mkfs_, "-F", "-q", "-b", "4096", "-E", "lazy_itable_init=0,lazy_journal_init=0",
                            Disk(round).string(), DISK_SIZE}));
            ASSERT_EQ(mkfs.Wait(30s), 0) << mkfs.Output() << mkfs.Errors();
        }
    }

    std::vector<std::string> DiskDevices() const {
        std::vector<std::string> devices;
        for (std::size_t round = 1; round <= rounds_; ++round) {
            const std::string id = "pc" + std::to_string(round);
            devices.insert(
                devices.end(),
                {"-drive", "file=" + Disk(round).string() + ",format=raw,if=none,cache=writeback,id=" + id,
                 "-device", "virtio-blk-pci,drive=" + id + ",serial=" + id});
        }
        return devices;
    }

    // The disk and the adapter of round N are found by the serial number QEMU gave them: "pcN".
    std::string DeviceFinders() const {
        return R"SH(disk() { for b in /sys/block/vd*; do [ "$(cat "$b/serial" 2>/dev/null)" = "$1" ] && echo "/dev/${b##*/}"; done; }
port() { for t in /sys/class/tty/ttyUSB*; do [ "$(cat "$t/device/../../serial" 2>/dev/null)" = "$1" ] && echo "/dev/${t##*/}"; done; }
ROUNDS=)SH" + std::to_string(rounds_) +
               "\n";
    }

    // The first boot: each round mounts its disk, lays the earlier file (synced) and the person's copy of
    // report 2 (not synced) in the report folder, and runs fetchwell-cli --erase under the power cut.
    std::string CutScenario() const {
        return "CLI=" + Quoted(FETCHWELL_CLI) + "\nCUT=" + Quoted(POWER_CUT) +
               "\nEARLIER=" + Quoted(Reports()[0].FileName(1)) +
               "\nCOPY=" + Quoted(Reports()[1].FileName(2)) + "\nREPORT2=" + Quoted(Reports()[1].name) +
               "\n" + DeviceFinders() + R"SH(
n=0; while [ "$(ls /sys/class/tty | grep -c '^ttyUSB')" -lt $ROUNDS ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done
for k in $(seq 1 $ROUNDS); do
    m=/mnt/pc$k
    mkdir -p $m
    if ! mount -t ext4 "$(disk pc$k)" $m || ! mkdir $m/reports; then echo "failed $k" >/dev/ttyS1; continue; fi
    cp "$R/earlier" "$m/reports/$EARLIER"
    sync
    cp "$R/reports/$REPORT2" "$m/reports/$COPY"
    cp "$R/reports/$REPORT2" "$m/unsynced"
    "$CUT" /dev/ttyS1 $k $m -- "$CLI" --erase --folder "$m/reports" --port "$(port pc$k)" >"$R/run$k.out" 2>"$R/run$k.err"
done
)SH";
    }

    // The second boot: each disk mounted (the journal replays), its report folder copied out, unmounted.
    std::string CheckScenario() const {
        return DeviceFinders() + R"SH(
for k in $(seq 1 $ROUNDS); do
    m=/mnt/pc$k
    mkdir -p $m "$R/after$k"
    d=$(disk pc$k)
    mount -t ext4 "$d" $m; echo "mount $?" >"$R/check$k"
    dmesg | grep -q "EXT4-fs (${d#/dev/}): recovery complete" && echo "journal replayed" >>"$R/check$k"
    cp -R "$m/reports/." "$R/after$k/" 2>>"$R/check$k.err"
    cp "$m/unsynced" "$R/unsynced$k" 2>>"$R/check$k.err"
    umount $m; echo "umount $?" >>"$R/check$k"
done
dmesg >"$R/dmesg"
)SH";
    }

    // One round of the first boot, from the guest's "ready" to the run's end.
    void PlayRound(QemuGuest& guest, ControlLine& control, ChildProcess& sim, Round* round) {
        const std::string k = std::to_string(round->number);
        const std::vector<Moment> timeline = Timeline();
        std::string line;
        ASSERT_TRUE(control.Take({"ready", "failed"}, round->number,
                                 round->number == 1 ? BOOT_LIMIT : ROUND_LIMIT, &line) &&
                    line == "ready " + k)
            << "round " << k << " did not start: " << line << "\n"
            << guest.Said();
        RoundTrace trace;
        const Moment& moment = timeline[round->point.moment];
        bool reached = true;
        if (moment.step == Step::RunEnded) {
            reached = control.Take({"ran"}, round->number, ROUND_LIMIT, &round->ran);
        } else {
            reached = sim.WaitForLine(
                [&](const std::string& traced) {
                    trace.Take(traced);
                    return trace.moments > round->point.moment;
                },
                ROUND_LIMIT);
        }
        ASSERT_TRUE(reached) << "round " << k << " never came to " << Describe(moment) << "\n"
                             << guest.Result("run" + k + ".err") << guest.Said();
        // Where in the chunk the cut comes: the point's place, not a wait for anything.
        std::this_thread::sleep_for(round->point.delay);
        ASSERT_TRUE(control.Send('c'));
        ASSERT_TRUE(control.Take({"cut", "nocut"}, round->number, CUT_LIMIT, &round->cut)) << control.Said();
        // Where the cut came as far as the host can tell: the trace's moments passed by the time it hears of
        // it.
        sim.WaitForLine(
            [&](const std::string& traced) {
                trace.Take(traced);
                return false;
            },
            50ms);
        round->landed = round->ran.empty()
                            ? (trace.moments == 0 ? "before the download command"
                                                  : "after " + Describe(timeline[trace.moments - 1]))
                            : "after the run's end";
        if (round->ran.empty()) {
            ASSERT_TRUE(control.Take({"ran"}, round->number, ROUND_LIMIT, &round->ran)) << control.Said();
        }
    }

    static inline GuestMachine machine_;
    static inline std::string mkfs_;
    static inline std::string e2fsck_;
    TempFolder temp_;
    std::uint64_t seed_ = 0;
    std::size_t rounds_ = DEFAULT_ROUNDS;
};

// The whole suite in two boots: every round's cut in the first, every disk's replay in the second.
TEST_F(PowerCutTest, EveryCutKeepsWhatTheInstrumentWasTold) {
    SCOPED_TRACE("seed " + std::to_string(seed_) + " (" + Repeat() + " repeats these points)");
    const auto started = std::chrono::steady_clock::now();
    auto seconds = [](std::chrono::steady_clock::duration length) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(length).count());
        return std::string(text);
    };
    QemuGuest cutGuest(machine_, temp_.Path() / "cut");
    const fs::path reportsFolder = cutGuest.Results() / "reports";
    for (const Report& report : Reports()) {
        TempFolder::Write(reportsFolder / report.name, report.text);
    }
    TempFolder::Write(cutGuest.Results() / "earlier", EARLIER);
    MakeDisks();
    ASSERT_FALSE(HasFatalFailure());

    // An adapter and an instrument for each round: an erase leaves an instrument empty.
    std::vector<std::unique_ptr<ChildProcess>> sims;
    std::vector<std::string> devices = {"-device", "qemu-xhci,id=xhci,p2=15,p3=15"};
    for (std::size_t round = 1; round <= rounds_; ++round) {
        const std::string socket = (temp_.Path() / ("sim" + std::to_string(round) + ".sock")).string();
        sims.push_back(std::make_unique<ChildProcess>());
        ASSERT_TRUE(
            sims.back()->Start({FETCHWELL_SIM, "--socket", socket, "--reports-from", reportsFolder.string(),
                                "--chunk", std::to_string(CHUNK), "--pace", PACE_9600_BAUD, "--trace"}));
        ASSERT_TRUE(sims.back()->WaitForLine([&](const std::string& line) { return line == socket; }, 10s))
            << sims.back()->Errors();
        const std::string id = "pc" + std::to_string(round);
        devices.insert(devices.end(), {"-chardev", "socket,id=" + id + ",path=" + socket, "-device",
                                       "usb-serial,chardev=" + id + ",serial=" + id});
    }
    const std::vector<std::string> disks = DiskDevices();
    devices.insert(devices.end(), disks.begin(), disks.end());
    ControlLine control;
    const std::string controlPath = (temp_.Path() / "control.sock").string();
    ASSERT_TRUE(control.Listen(controlPath));
    devices.insert(devices.end(), {"-chardev", "socket,id=control,path=" + controlPath, "-device",
                                   "isa-serial,chardev=control"});

    const std::vector<CutPoint> points = PlanCuts(seed_, rounds_);
    std::vector<Round> rounds;
    const auto bootStarted = std::chrono::steady_clock::now();
    ASSERT_TRUE(cutGuest.Boot(CutScenario(), devices));
    ASSERT_TRUE(control.Accept(30s)) << "QEMU did not connect the control line\n" << cutGuest.Said();
    std::string firstReady;
    for (std::size_t number = 1; number <= rounds_; ++number) {
        rounds.push_back({number, points[number - 1], "", "", ""});
        PlayRound(cutGuest, control, *sims[number - 1], &rounds.back());
        if (HasFatalFailure()) {
            break;
        }
        if (number == 1) {
            firstReady = seconds(std::chrono::steady_clock::now() - bootStarted);
        }
    }
    if (HasFatalFailure()) {
        return;  // told where it happened; the guest, waiting for its word, is stopped with the test
    }
    ASSERT_TRUE(cutGuest.Finished(ROUND_LIMIT));
    const std::string cutBoot = seconds(std::chrono::steady_clock::now() - bootStarted);
    std::vector<RoundTrace> traces;
    for (auto& sim : sims) {
        sim->Signal(SIGTERM);
        EXPECT_EQ(sim->Wait(10s), 0) << sim->Errors();
        traces.push_back(ParseTrace(sim->Output()));
    }

    const auto checkStarted = std::chrono::steady_clock::now();
    QemuGuest checkGuest(machine_, temp_.Path() / "check");
    ASSERT_TRUE(checkGuest.Boot(CheckScenario(), DiskDevices()));
    ASSERT_TRUE(checkGuest.Finished(BOOT_LIMIT));
    const std::string checkBoot = seconds(std::chrono::steady_clock::now() - checkStarted);

    std::ostringstream table;
    std::size_t unsyncedLost = 0;
    std::size_t copyToldOf = 0;
    std::size_t copyLost = 0;
    for (const Round& round : rounds) {
        const std::string k = std::to_string(round.number);
        const Moment moment = Timeline()[round.point.moment];
        SCOPED_TRACE("round " + k + ": the cut " + std::to_string(round.point.delay.count()) + " ms after " +
                     Describe(moment) + " (it came " + round.landed + "); fetchwell-cli " + round.ran);
        // A round whose cut was not made, or whose disk the second boot could not read, proves nothing more.
        if (round.cut != "cut " + k + " 0") {
            ADD_FAILURE() << "the kernel did not shut the file system down: " << round.cut;
            continue;
        }
        // The cut left the journal to be replayed, as a power cut does, and a real mount replayed it.
        if (checkGuest.Result("check" + k) != "mount 0\njournal replayed\numount 0\n") {
            ADD_FAILURE() << "the second boot's mount:\n"
                          << checkGuest.Result("check" + k) << checkGuest.Result("check" + k + ".err")
                          << checkGuest.Result("dmesg");
            continue;
        }
        ChildProcess fsck;
        ASSERT_TRUE(fsck.Start({e2fsck_, "-fn", Disk(round.number).string()}));
        EXPECT_EQ(fsck.Wait(60s), 0) << "e2fsck -fn finds the file system damaged:\n"
                                     << fsck.Output() << fsck.Errors();
        // A program that fails under a power cut says so with its status; 1 is a fault of its own.
        const std::string status = round.ran.substr(round.ran.rfind(' ') + 1);
        EXPECT_TRUE(status != "1" && status != "killed" && std::atoi(status.c_str()) < 128)
            << "fetchwell-cli ended with " << status << ":\n"
            << cutGuest.Result("run" + k + ".err");

        const RoundTrace& trace = traces[round.number - 1];
        const std::map<std::string, std::string> files =
            TempFolder::Files(checkGuest.Results() / ("after" + k));
        const std::vector<std::string> broken =
            BrokenPromises(trace, cutGuest.Result("run" + k + ".out"), files);
        for (const std::string& promise : broken) {
            ADD_FAILURE() << promise;
        }
        const std::string copy = Reports()[1].FileName(2);
        if (trace.acknowledged.count(2) != 0 || trace.eraseSent) {
            ++copyToldOf;
            copyLost += files.count(copy) == 0 || files.at(copy) != Reports()[1].text ? 1u : 0u;
        }
        unsyncedLost += checkGuest.Result("unsynced" + k) != Reports()[1].text ? 1u : 0u;
        table << "  round " << k << ": " << round.point.delay.count() << " ms after " << Describe(moment)
              << ", came " << round.landed << "; reports acknowledged " << trace.acknowledged.size()
              << (trace.eraseAcknowledged ? ", erased" : "") << "; fetchwell-cli " << status << "; "
              << (broken.empty() ? "every promise kept" : std::to_string(broken.size()) + " broken") << "\n";
    }
    // The cut must take away what nobody synced, or it proves nothing: a file copied just before the run and
    // never synced must lose its bytes in the cut.
    EXPECT_GT(unsyncedLost, 0u) << "no round lost the bytes of a file nobody synced: the cut did not cut";
    std::cout << table.str()
              << "the person's unsynced copy of report 2 lost after the instrument was told of it: "
              << copyLost << " of " << copyToldOf << " rounds; an unsynced file lost: " << unsyncedLost
              << " of " << rounds.size() << " rounds\n"
              << "first boot to round 1 ready " << firstReady << ", cut boot " << cutBoot << ", check boot "
              << checkBoot << ", in all " << seconds(std::chrono::steady_clock::now() - started) << std::endl;
}

}  // namespace
