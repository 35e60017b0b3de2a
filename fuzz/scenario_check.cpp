// The scenario player: records every link, window and disk event of one real download run, replays the bytes
// the host received to learn independently what it must have saved, and compares that with the folder.
#include "scenario_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "download/download_run.h"
#include "download/protocol.h"
#include "fakes/fake_windowing.h"
#include "file_size_limit.h"
#include "link/link.h"
#include "platform/posix/posix_directories.h"
#include "shared_state.h"
#include "sim/sim_driver.h"

namespace fs = std::filesystem;

namespace {

// One entry in the shared log. The fields are filled by aggregate order (kind, bytes, value,
// answer, ok), so a maker that needs only `ok` must spell out the fields before it. `tick` is set
// after the push because it comes last.
struct Event {
    enum Kind { OPEN, OPEN_REFUSED, CLOSE, SEND, RECEIVE, BOX, STATUS, CHECK, SYNC, SYNC_FOLDER, RENAME };
    Kind kind;
    std::string bytes;   // SEND, RECEIVE: the bytes; BOX: the body; STATUS: the text; RENAME: the new name
    unsigned value = 0;  // RECEIVE: the length asked for; BOX: the style
    int answer = 0;      // BOX: the button that closed it
    bool ok = true;      // SYNC, SYNC_FOLDER, RENAME: whether it succeeded
    std::uint32_t tick = 0;  // SEND, RECEIVE, CHECK: the virtual clock when it happened
};
using EventLog = std::vector<Event>;

// The driver seam between the run and the simulated instrument, writing down what crosses it.
class RecordingDriver : public Driver {
  public:
    // Holds references only. The inner driver, the log and the clock must outlive it; in Player
    // they are members declared above this one.
    RecordingDriver(SimDriver& inner, EventLog& events, const VirtualClock& clock)
        : inner_(inner), log_(events), clock_(clock) {}

    // A refused open is logged as OPEN_REFUSED and leaves `open_` false. Every later transfer call
    // then counts in callsWhileClosed.
    DriverStatus Open(int deviceNumber, DeviceHandle* handle) override {
        DriverStatus status = inner_.Open(deviceNumber, handle);
        log_.push_back({status == DRIVER_OK ? Event::OPEN : Event::OPEN_REFUSED, {}});
        open_ = status == DRIVER_OK;
        return status;
    }
    // Logs and marks the link closed before delegating, so the close counts even when the inner
    // close reports an error.
    DriverStatus Close(DeviceHandle handle) override {
        log_.push_back({Event::CLOSE, {}});
        open_ = false;
        return inner_.Close(handle);
    }
    // Logs before delegating, so a write the simulated instrument then fails still appears as a
    // SEND. The tick is the virtual time at the call.
    DriverStatus Write(DeviceHandle handle, const void* source, std::uint32_t length,
                       std::uint32_t* written) override {
        NoteUse();
        log_.push_back({Event::SEND, std::string(static_cast<const char*>(source), length)});
        log_.back().tick = clock_.Now();
        return inner_.Write(handle, source, length, written);
    }
    // Only successful reads that returned bytes are logged, so empty or failed reads leave no
    // trace for Replay. The asked-for length goes into `value`; a value above one marks the
    // information block read.
    DriverStatus Read(DeviceHandle handle, void* destination, std::uint32_t length,
                      std::uint32_t* returned) override {
        NoteUse();
        DriverStatus status = inner_.Read(handle, destination, length, returned);
        if (status == DRIVER_OK && *returned > 0) {
            log_.push_back(
                {Event::RECEIVE, std::string(static_cast<const char*>(destination), *returned), length});
            log_.back().tick = clock_.Now();
        }
        return status;
    }
    // Counted for the closed-link check, but not logged, since Replay needs only the bytes that
    // crossed.
    DriverStatus GetQueueStatus(DeviceHandle handle, std::uint32_t* queued) override {
        NoteUse();
        return inner_.GetQueueStatus(handle, queued);
    }
    // The same as the queue query: watched for use while closed, not logged.
    bool WaitForBytes(DeviceHandle handle, std::uint32_t wanted, std::uint32_t milliseconds) override {
        NoteUse();
        return inner_.WaitForBytes(handle, wanted, milliseconds);
    }

    // Counts any Write, Read, GetQueueStatus or WaitForBytes made while the link is not open.
    // CheckLink requires it to stay zero.
    int callsWhileClosed = 0;

  private:
    // `open_` is true only between a successful Open and the next Close.
    void NoteUse() {
        if (!open_) {
            ++callsWhileClosed;
        }
    }

    SimDriver& inner_;
    EventLog& log_;
    const VirtualClock& clock_;
    bool open_ = false;
};

// The fake windowing, writing the boxes, the status line and the cancel checks into the shared log.
class RecordingWindowing : public FakeWindowing {
  public:
    // Shares the Player's log and clock, so window events interleave in true order with the link
    // and disk events.
    RecordingWindowing(EventLog& events, const VirtualClock& clock) : log_(events), clock_(clock) {}

    // The base still stores the text, which CheckEnding reads back. Only the status control of a
    // real dialog is logged, because CheckProgress parses these entries.
    void SetControlText(WindowHandle dialog, int controlId, const char* text) override {
        FakeWindowing::SetControlText(dialog, controlId, text);
        if (dialog != nullptr && controlId == IDC_STATUS) {
            log_.push_back({Event::STATUS, text});
        }
    }
    // The answer comes from the base's scripted answers, which Arrange fills in question order.
    // The flags go into `value` so that checks can mask out the box type.
    int ShowMessageBox(WindowHandle owner, const char* body, const char* caption, unsigned flags) override {
        int answer = FakeWindowing::ShowMessageBox(owner, body, caption, flags);
        log_.push_back({Event::BOX, body, flags, answer});
        return answer;
    }
    // Every pumped message counts as one cancel check. It is logged before the base handles it, so
    // the CHECK entry comes ahead of anything the base does in that pump.
    void HandleOneMessage(WindowHandle dialog) override {
        log_.push_back({Event::CHECK, {}});
        log_.back().tick = clock_.Now();
        FakeWindowing::HandleOneMessage(dialog);
    }

  private:
    EventLog& log_;
    const VirtualClock& clock_;
};

// The real directories, with one refused sync (of a file or of the folder) or rename on demand, writing them
// into the shared log.
class RecordingDirectories : public PosixDirectories {
  public:
    // Both fail counts are one-based and compared after pre-increment, so zero never matches.
    // SyncFile and SyncFolder share one counter: with failSyncAt 2, the first sync of either kind
    // succeeds and the second is refused.
    RecordingDirectories(EventLog& events, unsigned failSyncAt, unsigned failRenameAt)
        : log_(events), failSyncAt_(failSyncAt), failRenameAt_(failRenameAt) {}

    bool SyncFile(std::FILE* file) override {
        // On the refused count, the `&&` short-circuits and no real sync happens at all. The
        // refusal is still logged with `ok` false.
        bool ok = ++syncs_ != failSyncAt_ && PosixDirectories::SyncFile(file);
        log_.push_back({Event::SYNC, {}, 0, 0, ok});
        return ok;
    }
    bool SyncFolder() override {
        bool ok = ++syncs_ != failSyncAt_ && PosixDirectories::SyncFolder();
        log_.push_back({Event::SYNC_FOLDER, {}, 0, 0, ok});
        return ok;
    }
    // Logs the target name, which Replay compares whole with the report's expected file name.
    bool RenameFile(const char* from, const char* to) override {
        bool ok = ++renames_ != failRenameAt_ && PosixDirectories::RenameFile(from, to);
        log_.push_back({Event::RENAME, to, 0, 0, ok});
        return ok;
    }

  private:
    EventLog& log_;
    unsigned failSyncAt_;
    unsigned failRenameAt_;
    unsigned syncs_ = 0;
    unsigned renames_ = 0;
};

// The exact byte strings the run may send. Replay::Sent compares each SEND with them whole, and
// anything else is reported as unknown.
const std::string kGetInfo(CMD_GET_INFO, COMMAND_LENGTH);
const std::string kDownload(CMD_DOWNLOAD, COMMAND_LENGTH);
const std::string kErase(CMD_ERASE, COMMAND_LENGTH);
// The same single byte serves as the chunk request and as the acknowledgement; Replay tells the
// two apart by phase.
const std::string kNextChunk(1, static_cast<char>(NEXT_CHUNK));
const std::string kAbort(1, static_cast<char>(ABORT_BYTE));
const char kReplacedInNames[] = "\"*./:<>?\\|";

// Bytes below 0x20 are tested first, which also covers the zero byte that strchr would match as
// the terminator. Bytes of 0x80 and above are kept.
bool IsReplacedInNames(char byte) {
    auto value = static_cast<unsigned char>(byte);
    return value < 0x20 || value == 0x7F || std::strchr(kReplacedInNames, byte) != nullptr;
}

// The file name a report must get: its name with the ten unsafe bytes and the control bytes replaced, then
// its number.
std::string ExpectedFileName(const std::string& name, unsigned number) {
    // Works on a copy, so the caller's name is untouched.
    std::string fileName = name;
    for (char& byte : fileName) {
        if (IsReplacedInNames(byte)) {
            byte = '_';
        }
    }
    char suffix[16];
    // The number is zero-padded to at least three digits. For example, name "A.B" with number 7
    // gives "A_B-R007.TXT", and number 1234 gives "-R1234.TXT". An empty name leaves just the
    // suffix.
    std::snprintf(suffix, sizeof suffix, "-R%03u.TXT", number);
    return fileName + suffix;
}

// The shape every report file has: up to 32 safe name bytes, "-R", three to five digits, ".TXT".
bool IsReportFileName(const std::string& fileName) {
    const std::string extension = ".TXT";
    // Takes the last "-R", so a name that itself contains "-R" still splits at the suffix. A name
    // part longer than REPORT_NAME_MAX is rejected.
    std::size_t dash = fileName.rfind("-R");
    if (dash == std::string::npos || dash > REPORT_NAME_MAX || fileName.size() < extension.size() ||
        fileName.compare(fileName.size() - extension.size(), extension.size(), extension) != 0) {
        return false;
    }
    // The text between "-R" and ".TXT"; for "X-R001.TXT" that is "001". "00000", "000" and "65536"
    // are all refused.
    std::string digits = fileName.substr(dash + 2, fileName.size() - extension.size() - dash - 2);
    if (digits.size() < 3 || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos || std::stoul(digits) == 0 ||
        std::stoul(digits) > 65535) {
        return false;
    }
    // Only the name part is checked; it must hold no byte that ExpectedFileName would have
    // replaced.
    for (std::size_t i = 0; i < dash; ++i) {
        if (IsReplacedInNames(fileName[i])) {
            return false;
        }
    }
    return true;
}

// An earlier file kept aside: its report file name with its time (or "undated"), and perhaps a further
// number, before the extension ("X-R001.2026-12-11T170512.TXT", "X-R001.2026-12-11T170512-2.TXT"). The report
// file name it was kept from goes into `from`.
bool IsAsideName(const std::string& fileName, std::string* from) {
    // In the shape, a '0' wants any digit and every other byte must match as it stands.
    const std::string shape = "0000-00-00T000000";
    // A report file name holds no dot before ".TXT", because dots are replaced. So the first dot
    // ends the report name, and a name with a single dot is no aside name.
    std::size_t firstDot = fileName.find('.');
    std::size_t lastDot = fileName.rfind('.');
    if (firstDot == lastDot || fileName.compare(lastDot, std::string::npos, ".TXT") != 0) {
        return false;
    }
    std::string stamp = fileName.substr(firstDot + 1, lastDot - firstDot - 1);
    // For example, "undated-2" becomes "0000-00-00T000000-2", so the undated form passes the same
    // digit and suffix checks as a real time.
    if (stamp.rfind("undated", 0) == 0) {
        stamp = shape + stamp.substr(7);  // a time that could not be had
    }
    if (stamp.size() < shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        bool digitWanted = shape[i] == '0';
        if (digitWanted ? !std::isdigit(static_cast<unsigned char>(stamp[i])) : stamp[i] != shape[i]) {
            return false;
        }
    }
    // The further number must be '-' followed by at least one digit: "-2" passes, while "-" and
    // "-x" fail.
    std::string further = stamp.substr(shape.size());
    if (!further.empty() && (further.size() < 2 || further[0] != '-' ||
                             further.find_first_not_of("0123456789", 1) != std::string::npos)) {
        return false;
    }
    *from = fileName.substr(0, firstDot) + ".TXT";
    return IsReportFileName(*from);
}

// What was kept of a report not saved whole: its report file name with INCOMPLETE, and perhaps a further
// number, before the extension ("X-R001.INCOMPLETE.TXT", "X-R001.INCOMPLETE-2.TXT"). The report file name
// goes into `from`.
bool IsIncompleteName(const std::string& fileName, std::string* from) {
    const std::string mark = ".INCOMPLETE";
    // Finds the first ".INCOMPLETE". For "X-R001.INCOMPLETE-2.TXT", `at` is 6, `further` is "-2"
    // and `from` is "X-R001.TXT".
    std::size_t at = fileName.find(mark);
    if (at == std::string::npos || fileName.size() < 4 ||
        fileName.compare(fileName.size() - 4, 4, ".TXT") != 0) {
        return false;
    }
    std::string further = fileName.substr(at + mark.size(), fileName.size() - 4 - at - mark.size());
    if (!further.empty() && (further.size() < 2 || further[0] != '-' ||
                             further.find_first_not_of("0123456789", 1) != std::string::npos)) {
        return false;
    }
    *from = fileName.substr(0, at) + ".TXT";
    return IsReportFileName(*from);
}

// The name the host reads for a report while the stream stays in step: up to its first zero, at most 32
// bytes.
std::string NameAsRead(const std::string& sent) {
    // For example, "AB\0CD" reads as "AB", and a 40-byte name without a zero reads as its first
    // REPORT_NAME_MAX bytes. Arrange uses this to name earlier files so that they collide with
    // what the run saves.
    std::string name = sent.substr(0, sent.find('\0'));
    return name.substr(0, REPORT_NAME_MAX);
}

// Maps a box body back to its string id by trying every id from IDS_STATUS_IDLE to IDS_CANCEL. It
// returns 0 when none matches, and the lowest id if two share a text.
int TextIdOfBody(const std::string& body) {
    for (int id = IDS_STATUS_IDLE; id <= IDS_CANCEL; ++id) {
        const char* text = StringTableText(id);
        if (text != nullptr && body == text) {
            return id;
        }
    }
    return 0;
}

// The count includes "." and ".." and the descriptor opendir itself holds. Only the before/after
// difference is used, so these cancel out. Without /proc it returns 0 both times, and the leak
// check passes by default.
int OpenDescriptors() {
    int count = 0;
    if (DIR* directory = opendir("/proc/self/fd")) {
        while (readdir(directory) != nullptr) {
            ++count;
        }
        closedir(directory);
    }
    return count;
}

// A backslash is escaped too, so the output reads one way only. For example, "a\\\n" shows as
// "a\x5C\x0A". Longer input keeps its first `limit` bytes plus "...(N bytes)".
std::string Printable(const std::string& bytes, std::size_t limit = 48) {
    std::string shown;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        unsigned char byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            shown += static_cast<char>(byte);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            shown += hex;
        }
    }
    return bytes.size() > limit ? shown + "...(" + std::to_string(bytes.size()) + " bytes)" : shown;
}

// Used in failure messages and, line by line, in the event dump that Play writes when anything
// broke.
std::string Describe(const Event& e) {
    switch (e.kind) {
        case Event::OPEN:
            return "open";
        case Event::OPEN_REFUSED:
            return "open refused";
        case Event::CLOSE:
            return "close";
        case Event::SEND:
            return "send " + Printable(e.bytes);
        case Event::RECEIVE:
            // "(block)" marks reads that asked for more than one byte, the only ones Replay treats
            // as the information block.
            return "receive " + Printable(e.bytes) + (e.value > 1 ? " (block)" : "");
        case Event::BOX:
            return "box " + Printable(e.bytes) + " answered " + std::to_string(e.answer);
        case Event::STATUS:
            return "status " + e.bytes;
        case Event::CHECK:
            return "cancel check";
        case Event::SYNC:
            return e.ok ? "sync" : "sync refused";
        case Event::SYNC_FOLDER:
            return e.ok ? "sync folder" : "sync folder refused";
        case Event::RENAME:
            return std::string(e.ok ? "rename onto " : "rename refused onto ") + Printable(e.bytes);
    }
    // Reached only for a kind value outside the enumeration.
    return "?";
}

// What the host must have made of the bytes it received, worked out from the log alone.
struct ReceivedReport {
    // One-based, in the order the start bytes arrived.
    unsigned number = 0;
    std::string name;
    std::string text;           // the text of every complete chunk, in order
    int checksAfterName = 0;    // cancel checks between its name and its first request
    bool fileOpened = false;    // its file was certainly created
    bool synced = false;        // after its last chunk
    bool renamed = false;       // onto its own name (or found there already), after the sync
    bool folderSynced = false;  // after that
    bool acknowledged = false;  // the host said it has the report
    // True only if the file was synced, renamed and its folder synced at the moment the
    // acknowledgement was sent.
    bool savedBeforeAck = false;
    std::string FileName() const { return ExpectedFileName(name, number); }
};

// Steps through the log as the host's protocol state machine. It rebuilds what each report must be
// from the received bytes alone and notes every step out of order. `count` may be unknown, and
// then ALL_IN is never reached.
class Replay {
  public:
    Replay(std::optional<unsigned> count, const std::map<std::string, std::string>& earlier)
        : count_(count), earlier_(earlier) {}

    // The run hears Cancel only at its checks: one right after each name, one right before each chunk
    // request, and while it drops bytes before a start byte, one once DROP_CANCEL_CHECK_MS have passed since
    // the wait began or since the last check.
    void Feed(const Event& e, std::vector<std::string>& broken) {
        // Each due flag set by the previous event is met only if this event is a cancel check.
        // Both are cleared on every event, so each lapse is reported once.
        if (checkDue_ && e.kind != Event::CHECK) {
            broken.push_back("no cancel check right after a report's name");
        }
        if (dropCheckDue_ && e.kind != Event::CHECK) {
            broken.push_back("bytes were dropped for " + std::to_string(DROP_CANCEL_CHECK_MS) +
                             " ms without a cancel check");
        }
        checkDue_ = false;
        dropCheckDue_ = false;
        FeedEvent(e, broken);
        // Read by Sent, which wants a check as the event just before each chunk request.
        previousWasCheck_ = e.kind == Event::CHECK;
    }
    // Only a check after a name can still be owed at the end. A drop check still due when the log
    // ends is not reported.
    void Finish(std::vector<std::string>& broken) const {
        if (checkDue_) {
            broken.push_back("no cancel check right after the last report's name");
        }
    }

    // True only once a known count of reports has been acknowledged.
    bool AllIn() const { return phase_ == ALL_IN; }
    bool AwaitingStart() const { return phase_ == AWAIT_START; }

    std::vector<ReceivedReport> reports;
    bool eraseSent = false;
    int aborts = 0;
    bool overLong = false;  // a report's last chunk filled CHUNK_MAX without its zero

  private:
    void FeedEvent(const Event& e, std::vector<std::string>& broken) {
        switch (e.kind) {
            case Event::RECEIVE:
                // Block bytes are not parsed here; CountFromBlock reads the count. The phase moves
                // to INFO_READ even after a second block read, so the replay goes on.
                if (e.value > 1) {
                    if (phase_ != BEFORE_INFO) {
                        broken.push_back("a second block read");
                    }
                    phase_ = INFO_READ;
                    return;
                }
                for (char byte : e.bytes) {
                    Received(static_cast<unsigned char>(byte), broken);
                }
                // The phase is still AWAIT_START after the byte was handled, so the byte was
                // dropped. Unsigned subtraction survives a wrapping tick count: a wait from
                // 0xFFFFFF00 and a byte at 0x100 give 0x200 elapsed.
                if (phase_ == AWAIT_START && e.bytes.size() == 1 &&
                    e.tick - waitSince_ >= DROP_CANCEL_CHECK_MS) {
                    dropCheckDue_ = true;
                }
                return;
            case Event::SEND:
                Sent(e, broken);
                return;
            case Event::CHECK:
                // In the start-byte wait, each check restarts the drop timer.
                if (phase_ == AWAIT_START) {
                    waitSince_ = e.tick;
                }
                // The first check after the name is the one owed there; the second precedes the
                // first request.
                if (phase_ == NAME_READ && ++reports.back().checksAfterName >= 2) {
                    reports.back().fileOpened = true;  // the check before the first request follows the open
                }
                return;
            case Event::SYNC:
                // Only a successful sync while awaiting the acknowledgement counts. An earlier
                // identical file is taken as renamed on its second sync, since its first set
                // `synced`.
                if (phase_ == AWAIT_ACK && e.ok) {
                    ReceivedReport& report = reports.back();
                    // The same bytes from an earlier download stay where they are and need no rename, but
                    // they count only once this run has synced them too: a second sync, of that file.
                    auto earlier = earlier_.find(report.FileName());
                    bool sameBytes = earlier != earlier_.end() && earlier->second == report.text;
                    report.renamed = report.renamed || (report.synced && sameBytes);
                    report.synced = true;
                }
                return;
            case Event::SYNC_FOLDER:
                // A folder sync counts only after the report's rename, so the order sync, rename,
                // folder sync is enforced.
                if (phase_ == AWAIT_ACK && e.ok && reports.back().renamed) {
                    reports.back().folderSynced = true;
                }
                return;
            case Event::RENAME:
                // A rename counts only after a sync and only onto the report's exact expected
                // name.
                if (phase_ == AWAIT_ACK && e.ok && reports.back().synced &&
                    e.bytes == reports.back().FileName()) {
                    reports.back().renamed = true;
                }
                return;
            default:
                return;
        }
    }

    // The host's steps in order: block read, download command, start byte, name, checks and
    // request, chunk, then another request or the acknowledgement. The acknowledgement leads back
    // to the start-byte wait or on to ALL_IN.
    enum Phase {
        BEFORE_INFO,
        INFO_READ,
        AWAIT_START,
        NAME,
        NAME_READ,
        CHUNK,
        AWAIT_REQUEST,
        AWAIT_ACK,
        OVER_LONG,
        ALL_IN
    };

    void Received(unsigned char byte, std::vector<std::string>& broken) {
        switch (phase_) {
            case AWAIT_START:
                // Any byte other than REPORT_START is junk the host drops while it waits.
                if (byte == REPORT_START) {
                    reports.push_back({});
                    reports.back().number = static_cast<unsigned>(reports.size());
                    phase_ = NAME;
                }
                return;
            case NAME:
                // The name ends at CHUNK_END, or without it once REPORT_NAME_MAX bytes have come.
                // A byte after a full-length name then falls into NAME_READ and is reported.
                if (byte == CHUNK_END) {
                    phase_ = NAME_READ;
                    checkDue_ = true;
                    return;
                }
                reports.back().name += static_cast<char>(byte);
                if (reports.back().name.size() == REPORT_NAME_MAX) {
                    phase_ = NAME_READ;
                    checkDue_ = true;
                }
                return;
            case CHUNK:
                // END_OF_REPORT anywhere in the chunk marks it as the last. Only the bytes before
                // the chunk's first zero join the text.
                chunk_ += static_cast<char>(byte);
                lastChunk_ = lastChunk_ || byte == END_OF_REPORT;
                if (byte == CHUNK_END || chunk_.size() == CHUNK_MAX) {
                    reports.back().text += chunk_.substr(0, chunk_.find('\0'));
                    chunk_.clear();
                    // The rest of a full last chunk would never be asked for: the report is cut short there.
                    overLong = byte != CHUNK_END && lastChunk_;
                    // With END_OF_REPORT present, a chunk that reached CHUNK_MAX without CHUNK_END
                    // goes to OVER_LONG, and no event leads out of that phase. Otherwise, a last
                    // chunk awaits the acknowledgement and any other awaits the next request.
                    phase_ = overLong ? OVER_LONG : lastChunk_ ? AWAIT_ACK : AWAIT_REQUEST;
                }
                return;
            case ALL_IN:
                return;  // the answer to the erase command
            default:
                // Covers BEFORE_INFO, INFO_READ, NAME_READ, AWAIT_REQUEST, AWAIT_ACK and
                // OVER_LONG, where the host asked for no single byte.
                broken.push_back("a byte was read while the host had asked for none");
                return;
        }
    }

    void Sent(const Event& e, std::vector<std::string>& broken) {
        const std::string& bytes = e.bytes;
        if (bytes == kGetInfo) {
            // The phase is not moved here; the block read itself moves it to INFO_READ.
            if (phase_ != BEFORE_INFO) {
                broken.push_back("the information request was sent twice");
            }
        } else if (bytes == kDownload) {
            if (phase_ != INFO_READ) {
                broken.push_back("the download command came without an information block");
            }
            // Set even when out of order, so the rest of the log still replays. The drop timer
            // starts at the command.
            phase_ = AWAIT_START;
            waitSince_ = e.tick;
        } else if (bytes == kNextChunk) {
            // For the first request after a name, exactly two checks must have come, the latest of
            // them just before the request. Later requests need only the check just before.
            if (phase_ == NAME_READ || phase_ == AWAIT_REQUEST) {
                if (!previousWasCheck_ || (phase_ == NAME_READ && reports.back().checksAfterName != 2)) {
                    broken.push_back("a chunk request without a cancel check of its own right before it");
                }
                // Set here as well, since a request proves the file was opened even when the check
                // count did not.
                reports.back().fileOpened = true;
                lastChunk_ = false;
                phase_ = CHUNK;
            } else if (phase_ == AWAIT_ACK) {
                ReceivedReport& report = reports.back();
                report.acknowledged = true;
                report.savedBeforeAck = report.synced && report.renamed && report.folderSynced;
                // With a count of 2, acknowledging report 2 reaches ALL_IN. With an unknown count
                // the replay keeps waiting, so any erase command is then reported.
                phase_ = count_ && reports.size() >= *count_ ? ALL_IN : AWAIT_START;
                waitSince_ = e.tick;
            } else {
                broken.push_back("a chunk request or acknowledgement out of turn");
            }
        } else if (bytes == kAbort) {
            // Counted in any phase; CheckEnding judges how many there may be and where they stand.
            ++aborts;
        } else if (bytes == kErase) {
            // Recorded even when out of turn, so that CheckErase and the outcome still see it.
            eraseSent = true;
            if (phase_ != ALL_IN) {
                broken.push_back("the erase command before every report was in");
            }
        } else {
            broken.push_back("unknown bytes sent: " + Printable(bytes));
        }
    }

    std::optional<unsigned> count_;
    // A reference to the Player's map, which lives as long as the Replay the Player owns.
    const std::map<std::string, std::string>& earlier_;
    Phase phase_ = BEFORE_INFO;
    bool checkDue_ = false;
    bool dropCheckDue_ = false;
    // Unsigned, so it is compared by subtraction across a wrap.
    std::uint32_t waitSince_ = 0;  // when the wait for a start byte began, or its last cancel check
    bool previousWasCheck_ = false;
    std::string chunk_;
    bool lastChunk_ = false;
};

// Every entry below `root`, by path relative to it; directories marked with a trailing slash.
std::map<std::string, std::string> Tree(const fs::path& root) {
    // Error-code overloads keep a missing root or a vanishing entry from throwing; iteration stops
    // at the first error. A file that cannot be opened is listed with no bytes.
    std::map<std::string, std::string> entries;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::end(it);
         it.increment(error)) {
        std::string relative = fs::relative(it->path(), root, error).string();
        // A symbolic link is listed without a slash and is not descended into.
        if (it->is_directory(error) && !it->is_symlink(error)) {
            entries[relative + "/"] = "";
        } else {
            std::FILE* file = std::fopen(it->path().c_str(), "rb");
            std::string bytes;
            if (file != nullptr) {
                char buffer[4096];
                for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
                    bytes.append(buffer, got);
                }
                std::fclose(file);
            }
            entries[relative] = bytes;
        }
    }
    return entries;
}

// Runs one scenario end to end: arrange the fakes, run the download, snapshot the folder, then
// judge the log and the files.
class Player {
  public:
    Player(const DownloadScenario& scenario, const fs::path& root) : s_(scenario), root_(root) {}

    ScenarioOutcome Play();

  private:
    void Arrange();
    void Check();
    void CheckLink();
    void CheckInformationBlock();
    void CheckEnding();
    void CheckProgress();
    void CheckFiles();
    void CheckErase();
    void Broken(const std::string& what) { outcome_.broken.push_back(what); }
    std::optional<unsigned> CountFromBlock() const;

    // A reference: the scenario must outlive the Player.
    const DownloadScenario& s_;
    fs::path root_;
    fs::path folder_;  // the report folder
    EventLog log_;
    std::map<std::string, std::string> earlier_;  // files of an earlier run, by name
    std::map<std::string, std::string> tree_;     // what lies below root_ afterwards
    bool removed_ = false;
    int descriptorsBefore_ = 0;
    int descriptorsAfter_ = 0;

    SimInstrument instrument_;
    // Members are built in declaration order. The clock reads `s_`; the simulated driver needs the
    // instrument and clock; the recorders need the log and clock. Moving these lines above what
    // they use would bind them to unbuilt members.
    VirtualClock clock_{s_.clockStart};
    SimDriver sim_{instrument_, clock_};
    RecordingDriver driver_{sim_, log_, clock_};
    RecordingWindowing windowing_{log_, clock_};
    // Made in the run's own folder, which relative report folders then resolve against.
    RecordingDirectories directories_{log_, s_.failSyncAt, s_.failRenameAt};
    // Made in Check, once the count from the block is known.
    std::unique_ptr<Replay> replay_;

    // Worked out by Check.
    int errorId_ = 0;
    // True only if the run reached the check at which Cancel was pressed.
    bool cancelActed_ = false;
    ScenarioOutcome outcome_;
};

// Configures every fake from the scenario before installing them. The run finds its driver, clock,
// windowing and directories only through these installs.
void Player::Arrange() {
    instrument_.SetReports(s_.reports);
    instrument_.SetChunkSize(s_.chunkSize);
    instrument_.SetFaults(s_.faults);
    instrument_.SetPace(s_.bytesPerSecond);
    // The per-reading clock step applies only to the polling driver; the waiting driver gets zero.
    clock_.stepPerReading = s_.pollingDriver ? s_.stepPerReading : 0;
    sim_.failOpen = s_.openFails;
    sim_.canWait = !s_.pollingDriver;
    sim_.failQueueStatus = s_.queueStatusFails;
    windowing_.active = !s_.noActiveWindow;
    // The scripted answers for the first and second erase questions, in that order.
    windowing_.answers = {s_.eraseFirstYes ? IDYES : IDNO, s_.eraseSecondYes ? IDYES : IDNO};
    windowing_.onPump = [this](WindowHandle) {
        // Both hooks compare the pump count with a check number. With cancelAtCheck 3, for
        // example, Cancel is pressed at the third check.
        if (static_cast<unsigned>(windowing_.pumps) == s_.removeFolderAtCheck) {
            std::error_code ignored;
            // The error code keeps a missing folder from throwing. `removed_` is set either way,
            // and it then makes CheckFiles require an empty folder.
            fs::remove_all(folder_, ignored);
            removed_ = true;
        }
        if (static_cast<unsigned>(windowing_.pumps) == s_.cancelAtCheck) {
            cancelRequested = 1;
        }
    };

    // The relative form resolves against the current directory, which PlayScenario has made
    // `root_`.
    folder_ = root_ / "reports" / "today";
    std::string folderText = s_.relativeFolder ? "reports/today" : folder_.string();
    // Copied into the shared folder setting, cut to the buffer's size.
    std::snprintf(reportFolder, sizeof reportFolder, "%s", folderText.c_str());
    if (s_.earlierFiles) {
        // Earlier files are named as the run will name its reports, so they collide. A file that
        // cannot be created is left out of `earlier_`.
        fs::create_directories(folder_);
        for (std::size_t i = 0; i < s_.reports.size(); ++i) {
            unsigned number = static_cast<unsigned>(i + 1);
            std::string name = ExpectedFileName(NameAsRead(s_.reports[i].name), number);
            std::string text = EarlierReportText(number);
            if (std::FILE* file = std::fopen((folder_ / name).c_str(), "wb")) {
                std::fwrite(text.data(), 1, text.size(), file);
                std::fclose(file);
                earlier_[name] = text;
            }
        }
    }
    // Installed only after all the configuration above, since the run reads these shared slots.
    InstallDriver(&driver_);
    InstallClock(&clock_);
    InstallWindowing(&windowing_);
    InstallDirectories(&directories_);
}

ScenarioOutcome Player::Play() {
    Arrange();
    // Counted after Arrange has closed its earlier files, so only the run's own descriptors can
    // differ.
    descriptorsBefore_ = OpenDescriptors();
    // The limit object exists only around the run, so its limit covers just RunDownload.
    if (s_.fileSizeLimit != 0) {
        FileSizeLimit limit(s_.fileSizeLimit);
        RunDownload();
    } else {
        RunDownload();
    }
    descriptorsAfter_ = OpenDescriptors();
    tree_ = Tree(root_);
    Check();
    // The full event dump is built only when something broke, to keep passing runs cheap.
    if (!outcome_.broken.empty()) {
        for (const Event& e : log_) {
            outcome_.events += Describe(e) + "\n";
        }
    }
    return outcome_;
}

// Only the first block read counts. The count is little-endian at REPORT_COUNT_OFFSET: bytes 0x02
// and 0x01 give 258.
std::optional<unsigned> Player::CountFromBlock() const {
    for (const Event& e : log_) {
        if (e.kind == Event::RECEIVE && e.value > 1) {
            // A driver that hands over less than the whole block leaves the count unknown.
            if (e.bytes.size() < REPORT_COUNT_OFFSET + 2) {
                return std::nullopt;
            }
            return static_cast<unsigned char>(e.bytes[REPORT_COUNT_OFFSET]) |
                   static_cast<unsigned>(static_cast<unsigned char>(e.bytes[REPORT_COUNT_OFFSET + 1])) << 8;
        }
    }
    return std::nullopt;
}

void Player::Check() {
    std::optional<unsigned> count = CountFromBlock();
    // The replay runs first, because every later check reads its reports, phase and abort count.
    replay_ = std::make_unique<Replay>(count, earlier_);
    for (const Event& e : log_) {
        replay_->Feed(e, outcome_.broken);
    }
    replay_->Finish(outcome_.broken);
    for (const Event& e : log_) {
        // The low four bits hold the box type; MB_OK marks an error box, and MB_YESNO marks an
        // erase question.
        if (e.kind == Event::BOX && (e.value & 0xF) == MB_OK) {
            if (errorId_ != 0) {
                Broken("a second error box");
            }
            errorId_ = TextIdOfBody(e.bytes);
            // The box must be an error box with the error icon, and its body one of the texts
            // IDS_ERR_NOT_CONNECTED through IDS_ERR_FILE.
            if (e.value != (MB_OK | MB_ICONERROR) || errorId_ < IDS_ERR_NOT_CONNECTED ||
                errorId_ > IDS_ERR_FILE) {
                Broken("an error box that is not one of the download's: " + Printable(e.bytes));
            }
        }
    }
    // A cancel counts only if the run actually pumped that many checks.
    cancelActed_ = s_.cancelAtCheck != 0 && static_cast<unsigned>(windowing_.pumps) >= s_.cancelAtCheck;
    for (const ReceivedReport& report : replay_->reports) {
        outcome_.reportsSaved += report.acknowledged ? 1 : 0;
    }
    outcome_.eraseSent = replay_->eraseSent;
    // The box text wins over cancel, and only its first line is kept.
    outcome_.ending = errorId_ != 0 ? StringTableText(errorId_) : cancelActed_ ? "cancelled" : "done";
    outcome_.ending = outcome_.ending.substr(0, outcome_.ending.find('\n'));

    // These run after `errorId_` and `cancelActed_` are set, which several of them read.
    CheckLink();
    CheckInformationBlock();
    CheckEnding();
    CheckProgress();
    CheckFiles();
    CheckErase();
    if (descriptorsAfter_ != descriptorsBefore_) {
        Broken("the run left " + std::to_string(descriptorsAfter_ - descriptorsBefore_) +
               " descriptors open");
    }
}

// `openAt` is the successful open and `closeAt` the last close. Both start at the log's size, so
// with no open every send and receive falls outside the span.
void Player::CheckLink() {
    int opens = 0;
    int closes = 0;
    std::size_t openAt = log_.size();
    std::size_t closeAt = log_.size();
    for (std::size_t i = 0; i < log_.size(); ++i) {
        const Event& e = log_[i];
        if (e.kind == Event::OPEN || e.kind == Event::OPEN_REFUSED) {
            ++opens;
            openAt = e.kind == Event::OPEN ? i : openAt;
        } else if (e.kind == Event::CLOSE) {
            ++closes;
            closeAt = i;
        } else if ((e.kind == Event::SEND || e.kind == Event::RECEIVE) && (i < openAt || i > closeAt)) {
            Broken("the link was used while it was not open: " + Describe(e));
        } else if (e.kind == Event::BOX && (e.value & 0xF) == MB_OK && openAt < log_.size() &&
                   (i < openAt || i > closeAt)) {
            Broken("an error box while the link was closed");
        }
    }
    if (opens > 1) {
        Broken("the link was opened " + std::to_string(opens) + " times");
    }
    bool opened = openAt < log_.size();
    // An opened link must be closed exactly once; a refused one never.
    if (opened ? closes != 1 : closes != 0) {
        Broken("the link was closed " + std::to_string(closes) + " times after " +
               (opened ? "opening it" : "not opening it"));
    }
    if (driver_.callsWhileClosed != 0) {
        Broken("driver calls while the link was closed");
    }
    // The not-connected error must appear exactly when the scenario makes the open fail.
    if ((errorId_ == IDS_ERR_NOT_CONNECTED) != s_.openFails) {
        Broken("\"not connected\" does not match a link that " +
               std::string(s_.openFails ? "could not" : "could") + " be opened");
    }
    // Reported as broken in every scenario.
    if (errorId_ == IDS_ERR_FOLDER) {
        Broken("a folder that can be made was reported as not accessible");
    }
}

// The information block's two errors: none came whole, or it counted no reports.
void Player::CheckInformationBlock() {
    bool wholeBlock = false;
    for (const Event& e : log_) {
        // A block counts as whole only if the read returned exactly INFO_BLOCK_SIZE bytes.
        wholeBlock =
            wholeBlock || (e.kind == Event::RECEIVE && e.value > 1 && e.bytes.size() == INFO_BLOCK_SIZE);
    }
    std::optional<unsigned> count = CountFromBlock();
    if (errorId_ == IDS_ERR_NOT_USB_MODE && wholeBlock) {
        Broken("\"not set to USB MODE\" after a whole information block");
    }
    // The "no reports" error is judged only against a whole block whose count could be read.
    if (wholeBlock && count && (*count == 0) != (errorId_ == IDS_ERR_NO_REPORTS)) {
        Broken("\"no reports\" does not match a count of " + std::to_string(*count));
    }
}

void Player::CheckEnding() {
    // Sends after the error box, and where the abort byte stands.
    std::size_t boxAt = log_.size();
    // `boxAt` ends as the last error box. `lastSendBeforeBox` is the last send before the first
    // one, and any send after that box is reported.
    std::size_t lastSend = log_.size();
    std::size_t lastSendBeforeBox = log_.size();
    for (std::size_t i = 0; i < log_.size(); ++i) {
        const Event& e = log_[i];
        if (e.kind == Event::BOX && (e.value & 0xF) == MB_OK) {
            boxAt = i;
        } else if (e.kind == Event::SEND) {
            lastSend = i;
            if (boxAt == log_.size()) {
                lastSendBeforeBox = i;
            } else {
                Broken("sent after the error box: " + Describe(e));
            }
        }
    }
    const int aborts = replay_->aborts;
    outcome_.abortSent = aborts > 0;
    if (aborts > 1) {
        Broken("the abort byte was sent " + std::to_string(aborts) + " times");
    }
    // Exactly these three endings send the abort byte.
    bool abortExpected = cancelActed_ || errorId_ == IDS_ERR_FILE || replay_->overLong;
    if ((aborts > 0) != abortExpected) {
        Broken(aborts > 0 ? "the abort byte on a run that was neither cancelled nor failed on a file nor "
                            "given an over-long last chunk"
                          : "no abort byte although the run ended by cancel, a file failure or an over-long "
                            "last chunk");
    }
    if (replay_->overLong && errorId_ != IDS_ERR_TIMEOUT && errorId_ != IDS_ERR_FILE) {
        Broken("an over-long last chunk did not end the run as a failed transfer");
    }
    if (replay_->overLong && (lastSendBeforeBox == log_.size() || log_[lastSendBeforeBox].bytes != kAbort)) {
        Broken("the over-long last chunk's box without the abort byte just before it");
    }
    // At least one abort means at least one send, so `lastSend` is a valid index here.
    if (aborts > 0 && log_[lastSend].bytes != kAbort) {
        Broken("something was sent after the abort byte");
    }
    if (errorId_ == IDS_ERR_FILE &&
        (lastSendBeforeBox == log_.size() || log_[lastSendBeforeBox].bytes != kAbort)) {
        Broken("the file failure box without the abort byte just before it");
    }
    if (cancelActed_ && errorId_ != 0) {
        Broken("a box on a cancelled run");
    }
    // Only a cancelled run pauses, once, for ABORT_PAUSE_MS. A file failure sends the abort byte
    // without a pause.
    std::vector<std::uint32_t> pause;
    if (cancelActed_) {
        pause.push_back(ABORT_PAUSE_MS);
    }
    if (clock_.sleeps != pause) {
        Broken("the pause after the abort byte is wrong");
    }
    if (!s_.noActiveWindow) {
        // Errors and cancels both leave "Status: CANCELLED"; only a clean finish shows DONE.
        const char* expected = errorId_ == 0 && !cancelActed_ ? "Status: DONE" : "Status: CANCELLED";
        if (windowing_.texts[IDC_STATUS] != expected) {
            Broken("the status line reads \"" + windowing_.texts[IDC_STATUS] + "\", not \"" + expected +
                   "\"");
        }
    }
    if (errorId_ == 0 && !cancelActed_) {
        std::optional<unsigned> count = CountFromBlock();
        // A clean ending with an unreadable count is reported too.
        if (!count || outcome_.reportsSaved != *count) {
            Broken("a run told as done without every report saved");
        }
    }
}

// The progress lines must number the reports 1, 2, 3 in order. Each must name the block's count
// and never exceed it.
void Player::CheckProgress() {
    if (s_.noActiveWindow) {
        return;
    }
    std::optional<unsigned> count = CountFromBlock();
    unsigned expected = 1;
    for (const Event& e : log_) {
        unsigned number = 0;
        unsigned of = 0;
        if (e.kind != Event::STATUS ||
            std::sscanf(e.bytes.c_str(), "Status: Receiving report #%u of %u", &number, &of) != 2) {
            continue;
        }
        if (number != expected || (count && of != *count) || number > of) {
            Broken("progress line out of step: " + e.bytes);
        }
        ++expected;
    }
    unsigned lines = expected - 1;
    auto begun = static_cast<unsigned>(replay_->reports.size());
    // One extra line is allowed while the host still waits for a start byte. For example, two
    // lines with one report begun pass only in AWAIT_START.
    if (lines != begun && !(lines == begun + 1 && replay_->AwaitingStart())) {
        Broken("progress lines (" + std::to_string(lines) + ") do not match the reports begun (" +
               std::to_string(begun) + ")");
    }
}

void Player::CheckFiles() {
    // Nothing may lie anywhere but directly in the report folder.
    const std::set<std::string> folders = {"reports/", "reports/today/"};
    std::map<std::string, std::string> files;
    for (const auto& [path, bytes] : tree_) {
        if (folders.count(path) != 0) {
            continue;
        }
        if (path.rfind("reports/today/", 0) != 0 || path.back() == '/' ||
            path.find('/', std::strlen("reports/today/")) != std::string::npos) {
            Broken("an entry outside the report folder: " + Printable(path));
            continue;
        }
        files[path.substr(std::strlen("reports/today/"))] = bytes;
    }
    outcome_.files = files;
    // With the folder deleted mid-run, the only rule is that it stays empty; the per-report rules
    // are skipped.
    if (removed_) {
        if (!files.empty()) {
            Broken("files in a report folder that was deleted");
        }
        return;
    }
    // Each file is a report's, an earlier one, or an earlier one kept aside; no temporary file outlives the
    // run.
    std::map<std::string, std::string> reportFiles;
    std::map<std::string, std::vector<std::string>> asideOf;  // report file name -> bytes kept aside from it
    std::map<std::string, std::vector<std::string>> incompleteOf;  // report file name -> what was kept of it
    for (const auto& [name, bytes] : files) {
        std::string from;
        // The order matters: a temporary, aside or incomplete name would otherwise never be tested
        // against its own rule.
        if (IsTemporaryFileName(name.c_str())) {
            Broken("a temporary file left behind: " + Printable(name));
        } else if (IsAsideName(name, &from)) {
            asideOf[from].push_back(bytes);
        } else if (IsIncompleteName(name, &from)) {
            incompleteOf[from].push_back(bytes);
        } else if (earlier_.count(name) != 0 || IsReportFileName(name)) {
            reportFiles[name] = bytes;
        } else {
            Broken("a file whose name is not a report file's: " + Printable(name));
        }
        // Report text is taken only up to a zero, so a zero on disk can come from no report.
        if (bytes.find('\0') != std::string::npos) {
            Broken("a zero byte in " + Printable(name));
        }
    }

    // No earlier file's bytes are lost: they stay under their name or are kept aside from it, and nothing
    // else is ever kept aside.
    for (const auto& [name, bytes] : earlier_) {
        auto aside = asideOf.find(name);
        bool keptAside = aside != asideOf.end() &&
                         std::find(aside->second.begin(), aside->second.end(), bytes) != aside->second.end();
        auto file = reportFiles.find(name);
        if (!keptAside && (file == reportFiles.end() || file->second != bytes)) {
            Broken("the earlier file " + Printable(name) + " is lost");
        }
    }
    for (const auto& [from, kept] : asideOf) {
        auto earlier = earlier_.find(from);
        // Exactly one copy may be kept aside from a name, and it must equal that name's earlier
        // file.
        if (earlier == earlier_.end() || kept.size() != 1 || kept[0] != earlier->second) {
            Broken("bytes kept aside from " + Printable(from) + " that were not its earlier file's");
        }
    }

    // What each report leaves: a complete one its text under its name; one not saved whole what reached the
    // disk of it under its INCOMPLETE name, and never a part of it under its own name. The instrument still
    // holds a report it was not told was saved, so where the disk failed its fragment may be shorter or
    // missing, and where only the folder's sync failed its whole text may stand under its own name.
    const bool cutFileMayFail = s_.fileSizeLimit != 0 || s_.failRenameAt != 0 || s_.failSyncAt != 0;
    // Set when the run showed the file error, or when the scenario may have cut a write. The rules
    // for a report not saved whole are then loosened.
    const bool diskFailed = errorId_ == IDS_ERR_FILE || cutFileMayFail;
    std::set<std::string> accounted;
    for (const ReceivedReport& report : replay_->reports) {
        const std::string name = report.FileName();
        auto file = reportFiles.find(name);
        auto earlier = earlier_.find(name);
        auto incomplete = incompleteOf.find(name);
        // True when the name still holds its earlier file unchanged.
        const bool earlierStays =
            file != reportFiles.end() && earlier != earlier_.end() && file->second == earlier->second;
        accounted.insert(name);
        if (report.acknowledged) {
            if (!report.savedBeforeAck) {
                Broken("report " + std::to_string(report.number) +
                       " was acknowledged before it was synced under its own name and its folder synced");
            }
            if (file == reportFiles.end() || file->second != report.text) {
                Broken(file == reportFiles.end()
                           ? "missing file " + Printable(name)
                           : "file " + Printable(name) + " holds " + Printable(file->second) +
                                 " instead of " + Printable(report.text));
            }
            // When the new text equals the earlier file, that file should stay in place rather
            // than be kept aside.
            if (earlier != earlier_.end() && earlier->second == report.text && asideOf.count(name) != 0) {
                Broken("a second copy of the same bytes kept of " + Printable(name));
            }
            if (incomplete != incompleteOf.end()) {
                Broken("a fragment kept of the saved report " + Printable(name));
            }
            continue;
        }
        // An unacknowledged report may stand under its name only as the untouched earlier file, or
        // whole after a disk failure.
        if (file != reportFiles.end() && !earlierStays && !(diskFailed && file->second == report.text)) {
            Broken("a report not saved whole stands under its own name " + Printable(name) + ": " +
                   Printable(file->second));
        }
        if (incomplete == incompleteOf.end()) {
            // A fragment is owed only if the file was opened, some text arrived, the disk did not
            // fail, and the name does not already hold the whole text.
            if (report.fileOpened && !report.text.empty() && !diskFailed &&
                (file == reportFiles.end() || earlierStays)) {
                Broken("nothing kept of the cut report " + Printable(name));
            }
            continue;
        }
        // front() is always valid here, since a map entry is made only by a push_back.
        const std::string& kept = incomplete->second.front();
        // The kept bytes must be a non-empty prefix of what arrived. With text "abcdef", "abc"
        // passes only when `diskFailed` is set; otherwise the kept bytes must be the whole text.
        if (incomplete->second.size() != 1 || kept.empty() ||
            report.text.compare(0, kept.size(), kept) != 0 || (!diskFailed && kept != report.text)) {
            Broken("what was kept of " + Printable(name) + " is not what arrived of it: " + Printable(kept));
        }
    }
    for (const auto& [name, bytes] : reportFiles) {
        // A file no report of this run accounts for must be an earlier file with its bytes
        // unchanged.
        if (accounted.count(name) == 0 && (earlier_.count(name) == 0 || earlier_.at(name) != bytes)) {
            Broken("an unexpected file: " + Printable(name) + " holding " + Printable(bytes));
        }
    }
    for (const auto& [name, kept] : incompleteOf) {
        if (accounted.count(name) == 0) {
            Broken("a fragment of no report of this run: " + Printable(name));
        }
    }
}

void Player::CheckErase() {
    std::vector<const Event*> questions;
    for (const Event& e : log_) {
        // Erase questions are the yes/no boxes.
        if (e.kind == Event::BOX && (e.value & 0xF) == MB_YESNO) {
            questions.push_back(&e);
        }
    }
    outcome_.eraseQuestions = static_cast<unsigned>(questions.size());
    if (questions.size() > 2) {
        Broken("more than two erase questions");
    }
    if (!questions.empty()) {
        std::optional<unsigned> count = CountFromBlock();
        // An offered erase requires the known count acknowledged, the replay at ALL_IN, the folder
        // intact, and every report saved before its acknowledgement.
        bool allSaved = count && outcome_.reportsSaved == *count && replay_->AllIn() && !removed_;
        for (const ReceivedReport& report : replay_->reports) {
            allSaved = allSaved && report.savedBeforeAck;
        }
        if (!allSaved) {
            Broken("the erase was offered before every report was safely on disk");
        }
    }
    // The second question may follow only a Yes.
    if (questions.size() == 2 && questions[0]->answer != IDYES) {
        Broken("the second erase question after a No");
    }
    // The erase command must be sent exactly when both answers were Yes.
    bool twiceYes = questions.size() == 2 && questions[0]->answer == IDYES && questions[1]->answer == IDYES;
    if (replay_->eraseSent != twiceYes) {
        Broken(replay_->eraseSent ? "the erase was sent without two Yes answers"
                                  : "two Yes answers and no erase command");
    }
}

}  // namespace

// For example, number 2 gives "earlier report 2\r\n\f". Arrange writes it under report 2's file
// name.
std::string EarlierReportText(unsigned number) {
    return "earlier report " + std::to_string(number) + "\r\n\f";
}

ScenarioOutcome PlayScenario(const DownloadScenario& scenario, const fs::path& workFolder) {
    ScenarioOutcome outcome;
    // mkdtemp fills in the six X's in place, so `pattern` then names the made folder.
    std::string pattern = (workFolder / "run-XXXXXX").string();
    // The start directory is kept as a descriptor so the process can return to it. It is opened
    // before Play counts descriptors, so it is in both counts.
    int startDirectory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Entering the run folder makes a relative report folder resolve inside it.
    if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) {
        outcome.broken.push_back("no folder for the run below " + workFolder.string());
    } else {
        // The Player's whole outcome replaces the empty one.
        outcome = Player(scenario, pattern).Play();
    }
    // Runs in both branches, so a failed setup still tries to return.
    if (fchdir(startDirectory) != 0) {
        outcome.broken.push_back("the start directory cannot be entered again");
    }
    close(startDirectory);
    std::error_code ignored;
    // Gives the owner full rights on the run folder itself before removing it. Errors are ignored
    // so that cleanup never throws.
    fs::permissions(pattern, fs::perms::owner_all, ignored);
    fs::remove_all(pattern, ignored);
    return outcome;
}
