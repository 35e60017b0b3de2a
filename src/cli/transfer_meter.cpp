// The download's measurements for the status line, and the driver wrapper that takes them.
#include "cli/transfer_meter.h"

// MeteredDriver::Open calls this only after a successful open; clearing reportSeen_ makes the next
// ReportStarted the base the report figures count from.
void TransferMeter::LinkOpened() {
    open_ = true;
    openedAt_ = clock_.TickCount();
    bytes_ = 0;
    reportSeen_ = false;
}

void TransferMeter::ReportStarted(unsigned number, unsigned count) {
    const std::uint32_t now = clock_.TickCount();
    // Only the first report after the link opened sets the base; later calls move just the current
    // report.
    if (!reportSeen_) {
        reportSeen_ = true;
        firstReport_ = number;
        firstReportAt_ = now;
    }
    reportNumber_ = number;
    reportCount_ = count;
    reportAt_ = now;
}

TransferFigures TransferMeter::Figures() {
    const std::uint32_t now = clock_.TickCount();
    TransferFigures figures;
    figures.bytes = bytes_;
    // Unsigned 32-bit differences, as the link's time limits take them: right across the tick count's wrap.
    figures.sinceOpenMs = open_ ? static_cast<std::uint32_t>(now - openedAt_) : 0;
    if (reportSeen_) {
        // With the base at report 3 and report 5 of 10 now begun, done is 2 and the count is 8,
        // reports 3 to 10.
        figures.reportsDone = reportNumber_ - firstReport_;
        figures.reportCount = reportCount_ - (firstReport_ - 1);
        // The time the finished reports took, from the base report's start to the current one's.
        figures.reportsDoneMs = static_cast<std::uint32_t>(reportAt_ - firstReportAt_);
        figures.currentReportMs = static_cast<std::uint32_t>(now - reportAt_);
    }
    return figures;
}

DriverStatus MeteredDriver::Open(int deviceNumber, DeviceHandle* handle) {
    DriverStatus status = inner_.Open(deviceNumber, handle);
    if (status == DRIVER_OK) {
        meter_.LinkOpened();
    }
    return status;
}

DriverStatus MeteredDriver::Read(DeviceHandle handle, void* destination, std::uint32_t length,
                                 std::uint32_t* returned) {
    DriverStatus status = inner_.Read(handle, destination, length, returned);
    // Only a successful read's count is added; after a failure *returned is not read.
    if (status == DRIVER_OK) {
        meter_.Received(*returned);
    }
    return status;
}

bool MeteredDriver::WaitForBytes(DeviceHandle handle, std::uint32_t wanted, std::uint32_t milliseconds) {
    // The callback runs before every wait, even one whose bytes are already there.
    if (whileWaiting) {
        whileWaiting();
    }
    return inner_.WaitForBytes(handle, wanted, milliseconds);
}
