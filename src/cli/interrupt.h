// Signals as the Cancel button: Ctrl-C (SIGINT), SIGTERM and SIGHUP cancel the download at its next cancel
// check; a second one while the run waits ends the run at once through the driver it waits on.
#pragma once

#include <csignal>

#include "link/driver.h"

// Set by the first signal (and by any later one); the windowing's pump passes it to the run as Cancel.
extern volatile std::sig_atomic_t interruptRequested;
// The second signal's number once a second signal came; 0 until then.
extern volatile std::sig_atomic_t stopSignal;

// SIGINT, SIGTERM and SIGHUP only note themselves. Reads and writes interrupted by them go on (SA_RESTART);
// poll is never restarted by the kernel, so the waits in poll wake up and look at the notes.
void InstallInterruptHandler();

// The set of the three, for a wait that lets them in only while it sleeps.
sigset_t CancellingSignals();

// "SIGINT", "SIGTERM", "SIGHUP", or "a signal" for any other.
const char* SignalName(int signal);

// Stands between the link and the installed driver. Once a second signal has come, the first call the link
// makes sends the instrument the abort byte (when the link is open) and every call after fails, so the run
// takes its ordinary path for a link that failed: the open report file is kept as a cut-short report's is
// and the link is closed.
class StoppableDriver : public Driver {
  public:
    StoppableDriver(Driver& inner, const volatile std::sig_atomic_t& stop) : inner_(inner), stop_(stop) {}

    DriverStatus Open(int deviceNumber, DeviceHandle* handle) override;
    DriverStatus Close(DeviceHandle handle) override;
    DriverStatus Write(DeviceHandle handle, const void* source, std::uint32_t length,
                       std::uint32_t* written) override;
    DriverStatus Read(DeviceHandle handle, void* destination, std::uint32_t length,
                      std::uint32_t* returned) override;
    DriverStatus GetQueueStatus(DeviceHandle handle, std::uint32_t* queued) override;
    bool WaitForBytes(DeviceHandle handle, std::uint32_t wanted, std::uint32_t milliseconds) override;

  private:
    // True once stopped; the first time, tells the instrument to stop.
    bool Stopped(DeviceHandle handle);

    Driver& inner_;
    const volatile std::sig_atomic_t& stop_;
    bool open_ = false;
    bool abortSent_ = false;
};
