// A stand-in for FTDI's FTD2XX.DLL, for tests only: device 0 is the simulated instrument, on the real clock.
// Every FT_Open starts a fresh instrument from the settings file named by FETCHWELL_STANDIN (see
// standin_config.h); without it, the instrument holds the sample reports. Like a real bridge, it hands paced
// bytes to the host in bursts (its latency timer) and signals the host's event when bytes are queued.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/windows/ftd2xx_api.h"
#include "sim/byte_trace.h"
#include "sim/ftd2xx_standin/standin_config.h"
#include "sim/instrument.h"

namespace {

constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;
constexpr FT_STATUS FT_IO_ERROR = 4;
constexpr FT_STATUS FT_INVALID_PARAMETER = 6;
constexpr FT_STATUS FT_NOT_SUPPORTED = 17;

// The data bytes of one full USB packet from the bridge: it sends at once when that many wait.
constexpr std::size_t PACKET_BYTES = 62;

// One open device. The host's calls and the thread that signals the host's event share it under `lock`.
class Session {
  public:
    explicit Session(const StandinConfig& config)
        : logPath_(config.logPath),
          latencyMs_(config.pace == 0 ? 0 : config.latencyMs),
          unplugAfterMs_(config.unplugAfterMs),
          openedAt_(GetTickCount()) {
        InitializeCriticalSection(&lock);
        instrument_.SetReports(config.reports);
        instrument_.SetChunkSize(config.chunkSize);
        instrument_.SetPace(config.pace);
        instrument_.SetFaults(config.faults);
    }
    ~Session() {
        StopNotifying();
        DeleteCriticalSection(&lock);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    CRITICAL_SECTION lock;

    // The calls below are made with `lock` held.
    bool Failed(DWORD now) { return instrument_.Unplugged() || now - openedAt_ >= unplugAfterMs_; }
    std::size_t Queued(DWORD now) {
        Deliver(now);
        return handedOver_;
    }
    std::size_t Take(std::uint8_t* destination, std::size_t length, DWORD now) {
        Deliver(now);
        std::size_t count = instrument_.Take(destination, length < handedOver_ ? length : handedOver_, now);
        handedOver_ -= count;
        return count;
    }
    void Receive(const std::uint8_t* bytes, std::size_t length, DWORD now) {
        instrument_.Receive(bytes, length, now);
        Deliver(now);
        if (wake_ != nullptr) {
            SetEvent(wake_);  // the answer may be due at another time than the thread expects
        }
    }
    const SimInstrument& Instrument() const { return instrument_; }

    void Log(const std::string& line) const {
        if (logPath_.empty()) {
            return;
        }
        if (std::FILE* log = std::fopen(logPath_.c_str(), "ab")) {
            std::fprintf(log, "%s\n", line.c_str());
            std::fclose(log);
        }
    }

    // Signals `event` from now on whenever bytes are handed over or the device fails.
    bool Notify(HANDLE event) {
        StopNotifying();
        EnterCriticalSection(&lock);
        notify_ = event;
        stopping_ = false;
        wake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        LeaveCriticalSection(&lock);
        if (wake_ == nullptr) {
            return false;
        }
        thread_ = CreateThread(nullptr, 0, &Session::Notifier, this, 0, nullptr);
        return thread_ != nullptr;
    }

  private:
    // Moves the instrument's due bytes into the host's receive queue as a bridge does: at once without a
    // latency timer; with one, a full packet as soon as it is there, the rest once the first byte has waited
    // out the timer.
    void Deliver(DWORD now) {
        bool failed = Failed(now);
        std::size_t before = handedOver_;
        std::size_t due = failed ? handedOver_ : instrument_.Available(now);
        while (due > handedOver_) {
            if (latencyMs_ == 0) {
                handedOver_ = due;
                break;
            }
            if (!holding_) {
                holding_ = true;
                // The timer started when the first byte reached the bridge, which the notifier may have
                // slept through on purpose (it wakes once a burst).
                heldSince_ =
                    firstDueKnown_ && static_cast<std::int32_t>(now - firstDueAt_) >= 0 ? firstDueAt_ : now;
                firstDueKnown_ = false;
            }
            if (due - handedOver_ >= PACKET_BYTES) {
                handedOver_ += PACKET_BYTES;
                heldSince_ = now;  // the timer starts again for the bytes behind the packet
                continue;
            }
            if (now - heldSince_ >= latencyMs_) {
                handedOver_ = due;
            }
            break;
        }
        if (due == handedOver_) {
            holding_ = false;
        }
        if (notify_ != nullptr && (handedOver_ > before || (failed && !failureSignalled_))) {
            failureSignalled_ = failed;
            SetEvent(notify_);
        }
    }

    // Milliseconds until Deliver may have something new to do; INFINITE when only the host can change that.
    DWORD NextChange(DWORD now) {
        DWORD next = INFINITE;
        auto sooner = [&next](DWORD milliseconds) { next = milliseconds < next ? milliseconds : next; };
        if (Failed(now)) {
            return next;
        }
        if (unplugAfterMs_ != INFINITE) {
            sooner(unplugAfterMs_ - (now - openedAt_));
        }
        std::uint32_t until = 0;
        firstDueKnown_ = false;
        if (holding_) {
            DWORD held = now - heldSince_;
            sooner(held >= latencyMs_ ? 0 : latencyMs_ - held);
        } else if (instrument_.MillisecondsUntil(handedOver_ + 1, now, &until)) {
            // The burst goes when the timer that this byte starts runs out: one wake for it, not two.
            firstDueKnown_ = true;
            firstDueAt_ = now + until;
            sooner(until + latencyMs_);
        }
        if (latencyMs_ != 0 && instrument_.MillisecondsUntil(handedOver_ + PACKET_BYTES, now, &until)) {
            sooner(until);
        }
        return next;
    }

    static DWORD WINAPI Notifier(void* parameter) {
        Session* session = static_cast<Session*>(parameter);
        for (;;) {
            EnterCriticalSection(&session->lock);
            DWORD now = GetTickCount();
            session->Deliver(now);
            DWORD next = session->stopping_ ? 0 : session->NextChange(now);
            bool stopping = session->stopping_;
            LeaveCriticalSection(&session->lock);
            if (stopping) {
                return 0;
            }
            WaitForSingleObject(session->wake_, next);
        }
    }

    void StopNotifying() {
        if (thread_ != nullptr) {
            EnterCriticalSection(&lock);
            stopping_ = true;
            LeaveCriticalSection(&lock);
            SetEvent(wake_);
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
            thread_ = nullptr;
        }
        if (wake_ != nullptr) {
            CloseHandle(wake_);
            wake_ = nullptr;
        }
        notify_ = nullptr;
    }

    SimInstrument instrument_;
    std::string logPath_;
    DWORD latencyMs_;
    DWORD unplugAfterMs_;
    DWORD openedAt_;
    std::size_t handedOver_ = 0;  // bytes in the host's receive queue, the front of the instrument's due ones
    bool holding_ = false;        // due bytes held back by the latency timer since heldSince_
    DWORD heldSince_ = 0;
    bool firstDueKnown_ = false;  // when not holding: the next byte reaches the bridge at firstDueAt_
    DWORD firstDueAt_ = 0;
    bool failureSignalled_ = false;

    HANDLE notify_ = nullptr;  // the host's event
    HANDLE wake_ = nullptr;    // wakes the notifier when the host's bytes change what is due
    HANDLE thread_ = nullptr;
    bool stopping_ = false;
};

std::unique_ptr<Session> session;
bool eventNotification = true;

std::string ReadSettingsFile(bool* readable) {
    *readable = true;
    char path[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("FETCHWELL_STANDIN", path, sizeof path);
    if (length == 0) {
        return "";
    }
    std::FILE* file = length < sizeof path ? std::fopen(path, "rb") : nullptr;
    if (file == nullptr) {
        *readable = false;
        return "";
    }
    std::string text;
    char buffer[512];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        text.append(buffer, got);
    }
    std::fclose(file);
    return text;
}

// The open session for a handle, locked; null when the handle is not the open device.
class Locked {
  public:
    explicit Locked(FT_HANDLE handle)
        : session_(session != nullptr && handle == session.get() ? session.get() : nullptr) {
        if (session_ != nullptr) {
            EnterCriticalSection(&session_->lock);
        }
    }
    ~Locked() {
        if (session_ != nullptr) {
            LeaveCriticalSection(&session_->lock);
        }
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    Session* operator->() const { return session_; }
    explicit operator bool() const { return session_ != nullptr; }

  private:
    Session* session_;
};

}  // namespace

extern "C" {

FT_STATUS WINAPI FT_Open(int deviceNumber, FT_HANDLE* handle) {
    if (handle == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    bool readable = false;
    std::string text = ReadSettingsFile(&readable);
    StandinConfig config;
    std::string error;
    if (!readable || !ParseStandinConfig(text, &config, &error)) {
        // A broken test setup shows as an absent instrument; the reason goes to the console of the test.
        std::fprintf(stderr, "FTD2XX stand-in: %s\n",
                     readable ? ("cannot read: " + error).c_str() : "no settings");
        return FT_DEVICE_NOT_FOUND;
    }
    if (deviceNumber != 0 || config.noDevice || session != nullptr) {
        return FT_DEVICE_NOT_FOUND;
    }
    session = std::make_unique<Session>(config);
    eventNotification = config.eventNotification;
    *handle = session.get();
    session->Log("open");
    return FT_OK;
}

FT_STATUS WINAPI FT_Close(FT_HANDLE handle) {
    {
        Locked open(handle);
        if (!open) {
            return FT_DEVICE_NOT_OPENED;
        }
        open->Log(std::string("close") + (open->Instrument().Erased() ? " erased" : "") +
                  (open->Instrument().Aborted() ? " aborted" : ""));
        // How many reports the host said it had safely: a test of a failed save expects none of them.
        open->Log("acknowledged " + std::to_string(open->Instrument().ReportsAcknowledged()));
    }
    session.reset();
    return FT_OK;
}

FT_STATUS WINAPI FT_Write(FT_HANDLE handle, LPVOID source, DWORD length, LPDWORD written) {
    Locked open(handle);
    if (!open || written == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    DWORD now = GetTickCount();
    if (open->Failed(now)) {
        return FT_IO_ERROR;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(source);
    open->Log("write" + HexBytes(bytes, length));
    open->Receive(bytes, length, now);
    *written = length;
    return FT_OK;
}

FT_STATUS WINAPI FT_Read(FT_HANDLE handle, LPVOID destination, DWORD length, LPDWORD returned) {
    Locked open(handle);
    if (!open || returned == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    DWORD now = GetTickCount();
    if (open->Failed(now)) {
        return FT_IO_ERROR;
    }
    *returned = static_cast<DWORD>(open->Take(static_cast<std::uint8_t*>(destination), length, now));
    return FT_OK;
}

FT_STATUS WINAPI FT_GetQueueStatus(FT_HANDLE handle, LPDWORD queued) {
    Locked open(handle);
    if (!open || queued == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    DWORD now = GetTickCount();
    if (open->Failed(now)) {
        return FT_IO_ERROR;
    }
    *queued = static_cast<DWORD>(open->Queued(now));
    return FT_OK;
}

FT_STATUS WINAPI FT_SetEventNotification(FT_HANDLE handle, DWORD eventMask, PVOID event) {
    if (!eventNotification) {
        return FT_NOT_SUPPORTED;  // as a library too old to have the call
    }
    if (session == nullptr || handle != session.get()) {
        return FT_INVALID_PARAMETER;
    }
    if (eventMask != FT_EVENT_RXCHAR || event == nullptr) {
        return FT_NOT_SUPPORTED;  // the host asks for nothing else
    }
    return session->Notify(static_cast<HANDLE>(event)) ? FT_OK : FT_IO_ERROR;
}

}  // extern "C"
