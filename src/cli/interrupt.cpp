// The signal handler and the driver that a second signal stops.
#include "cli/interrupt.h"

#include <ctime>

#include "download/protocol.h"

volatile std::sig_atomic_t interruptRequested = 0;
volatile std::sig_atomic_t stopSignal = 0;

namespace {

constexpr int CANCELLING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// One event can bring the same signal twice at once: `timeout` signals the program and then its process
// group, a hang-up reaches the program from the kernel and from the shell. Those count as one.
constexpr long long SAME_SIGNAL_MS = 100;

volatile std::sig_atomic_t signalsNoted = 0;
volatile std::sig_atomic_t lastSignal = 0;
long long lastSignalAt = 0;  // only the handler touches it

long long NowMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The three signals are blocked while it runs, so it is never entered twice at once.
void NoteSignal(int signal) {
    const long long now = NowMilliseconds();
    const bool repeated = signal == lastSignal && now - lastSignalAt < SAME_SIGNAL_MS;
    if (signalsNoted != 0 && stopSignal == 0 && !repeated) {
        stopSignal = signal;
    }
    signalsNoted = 1;
    lastSignal = signal;
    lastSignalAt = now;
    interruptRequested = 1;
}

}  // namespace

void InstallInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    action.sa_mask = CancellingSignals();
    action.sa_flags = SA_RESTART;
    for (int signal : CANCELLING_SIGNALS) {
        sigaction(signal, &action, nullptr);
    }
}

sigset_t CancellingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : CANCELLING_SIGNALS) {
        sigaddset(&set, signal);
    }
    return set;
}

const char* SignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

bool StoppableDriver::Stopped(DeviceHandle handle) {
    if (stop_ == 0) {
        return false;
    }
    if (open_ && !abortSent_) {
        abortSent_ = true;
        const unsigned char abort = ABORT_BYTE;
        std::uint32_t written = 0;
        inner_.Write(handle, &abort, 1, &written);
    }
    return true;
}

DriverStatus StoppableDriver::Open(int deviceNumber, DeviceHandle* handle) {
    if (stop_ != 0) {
        return DRIVER_IO_ERROR;
    }
    DriverStatus status = inner_.Open(deviceNumber, handle);
    open_ = status == DRIVER_OK;
    return status;
}

DriverStatus StoppableDriver::Close(DeviceHandle handle) {
    open_ = false;
    return inner_.Close(handle);
}

DriverStatus StoppableDriver::Write(DeviceHandle handle, const void* source, std::uint32_t length,
                                    std::uint32_t* written) {
    if (Stopped(handle)) {
        *written = 0;
        return DRIVER_IO_ERROR;
    }
    return inner_.Write(handle, source, length, written);
}

DriverStatus StoppableDriver::Read(DeviceHandle handle, void* destination, std::uint32_t length,
                                   std::uint32_t* returned) {
    if (Stopped(handle)) {
        *returned = 0;
        return DRIVER_IO_ERROR;
    }
    return inner_.Read(handle, destination, length, returned);
}

DriverStatus StoppableDriver::GetQueueStatus(DeviceHandle handle, std::uint32_t* queued) {
    if (Stopped(handle)) {
        *queued = 0;
        return DRIVER_IO_ERROR;
    }
    return inner_.GetQueueStatus(handle, queued);
}

bool StoppableDriver::WaitForBytes(DeviceHandle handle, std::uint32_t wanted, std::uint32_t milliseconds) {
    if (Stopped(handle)) {
        return true;  // at once: the link's next look fails
    }
    return inner_.WaitForBytes(handle, wanted, milliseconds);
}
