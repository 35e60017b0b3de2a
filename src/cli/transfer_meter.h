// What the terminal's status line tells of a download in progress: the bytes the instrument has sent, the
// time since the link opened, and when each report began, measured beside the download run rather than in
// it. The portable run knows nothing of this; the driver wrapper counts and the windowing notes the reports.
#pragma once

#include <cstdint>
#include <functional>

#include "cli/progress_line.h"
#include "link/clock.h"
#include "link/driver.h"

class TransferMeter {
  public:
    // `clock` is the one the run's time limits use: the monotonic clock, or a test's virtual one.
    explicit TransferMeter(Clock& clock) : clock_(clock) {}

    // The rate counts from here; an earlier link's bytes are forgotten.
    void LinkOpened();
    void Received(std::uint32_t bytes) { bytes_ += bytes; }
    // Report `number` of `count` has begun: every report before it is finished.
    void ReportStarted(unsigned number, unsigned count);

    TransferFigures Figures();
    std::uint32_t Now() { return clock_.TickCount(); }

  private:
    Clock& clock_;
    bool open_ = false;
    std::uint32_t openedAt_ = 0;
    std::uint64_t bytes_ = 0;
    bool reportSeen_ = false;
    unsigned firstReport_ = 0;
    std::uint32_t firstReportAt_ = 0;
    unsigned reportNumber_ = 0;
    unsigned reportCount_ = 0;
    std::uint32_t reportAt_ = 0;
};

// Stands between the link and a driver: the bytes each read hands the link are counted, and each wait for
// bytes first gives `whileWaiting` its turn. A chunk that dribbles in at 9600 baud is spent in those waits,
// with no cancel check and so no pump until it is whole: this is where its progress can be shown.
class MeteredDriver : public Driver {
  public:
    MeteredDriver(Driver& inner, TransferMeter& meter) : inner_(inner), meter_(meter) {}

    DriverStatus Open(int deviceNumber, DeviceHandle* handle) override;
    DriverStatus Close(DeviceHandle handle) override { return inner_.Close(handle); }
    DriverStatus Write(DeviceHandle handle, const void* source, std::uint32_t length,
                       std::uint32_t* written) override {
        return inner_.Write(handle, source, length, written);
    }
    DriverStatus Read(DeviceHandle handle, void* destination, std::uint32_t length,
                      std::uint32_t* returned) override;
    DriverStatus GetQueueStatus(DeviceHandle handle, std::uint32_t* queued) override {
        return inner_.GetQueueStatus(handle, queued);
    }
    bool WaitForBytes(DeviceHandle handle, std::uint32_t wanted, std::uint32_t milliseconds) override;

    // Must not wait: it runs inside the link's time limits.
    std::function<void()> whileWaiting;

  private:
    Driver& inner_;
    TransferMeter& meter_;
};
