// The driver seam on Windows: FTDI's FTD2XX.DLL, loaded when the link is first opened. Waits for bytes sleep
// on the driver's receive event where the library offers one.
#pragma once

#include <windows.h>

#include "link/driver.h"
#include "platform/windows/ftd2xx_api.h"

class Ftd2xxDriver : public Driver {
  public:
    // The longest single sleep: the driver need not signal a device that is pulled out, so a wait looks at
    // the device at least this often.
    static constexpr DWORD WAIT_SLICE_MS = 100;

    explicit Ftd2xxDriver(const char* libraryName = FTD2XX_LIBRARY_NAME, DWORD waitSliceMs = WAIT_SLICE_MS)
        : libraryName_(libraryName), waitSliceMs_(waitSliceMs) {}
    ~Ftd2xxDriver() override;
    Ftd2xxDriver(const Ftd2xxDriver&) = delete;
    Ftd2xxDriver& operator=(const Ftd2xxDriver&) = delete;

    // Fails, as a missing instrument does, when the library or one of its calls cannot be found.
    DriverStatus Open(int deviceNumber, DeviceHandle* handle) override;
    DriverStatus Close(DeviceHandle handle) override;
    DriverStatus Write(DeviceHandle handle, const void* source, std::uint32_t length,
                       std::uint32_t* written) override;
    DriverStatus Read(DeviceHandle handle, void* destination, std::uint32_t length,
                      std::uint32_t* returned) override;
    DriverStatus GetQueueStatus(DeviceHandle handle, std::uint32_t* queued) override;
    // Sleeps on the receive event; false, and the link polls, when the library cannot signal one.
    bool WaitForBytes(DeviceHandle handle, std::uint32_t wanted, std::uint32_t milliseconds) override;

  private:
    bool Load();
    void ForgetEvent();

    const char* libraryName_;
    DWORD waitSliceMs_;
    HMODULE library_ = nullptr;
    FtOpenCall open_ = nullptr;
    FtCloseCall close_ = nullptr;
    FtWriteCall write_ = nullptr;
    FtReadCall read_ = nullptr;
    FtGetQueueStatusCall getQueueStatus_ = nullptr;
    FtSetEventNotificationCall setEventNotification_ = nullptr;  // absent in some libraries
    HANDLE received_ = nullptr;  // auto-reset, signalled by the driver when bytes are queued; null: polling
};
