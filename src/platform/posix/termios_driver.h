// The driver seam on Linux: the instrument's USB-serial bridge as a kernel tty, driven with POSIX termios.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string>

#include "link/driver.h"

// Why the last Open failed, so that the front end can say what the user can do about it.
struct PortOpenFailure {
    std::string path;  // the port tried; empty when no port was found for the device number
    // errno of the call that failed: ENODEV when no port was found, EWOULDBLOCK when another program holds
    // the port's lock, EBUSY when another program holds it exclusively; 0 after a good open.
    int error = 0;
    // The port opened but did not keep the line settings it was given (read back different).
    bool settingsNotTaken = false;
};

class TermiosDriver : public Driver {
  public:
    // Without a port path, device N is the Nth FTDI USB-serial port (serial_ports.h). With one, that port is
    // device 0, whatever it is: a USB-serial port, a built-in one, a pseudo-terminal.
    explicit TermiosDriver(std::string portPath = {});
    ~TermiosDriver() override;
    TermiosDriver(const TermiosDriver&) = delete;
    TermiosDriver& operator=(const TermiosDriver&) = delete;

    // Opens the port for this program alone: its lock (flock, which other serial programs respect) and the
    // tty's exclusive mark (TIOCEXCL), refused when another program holds either. Then sets the whole line,
    // nothing inherited from its last user: raw 8N1 at 9600 baud, no flow control, breaks ignored, no parity
    // checking, no translation of what comes in or goes out, modem lines ignored; read back and refused if
    // the driver did not take it. A program that opened the port earlier without either cannot be seen.
    DriverStatus Open(int deviceNumber, DeviceHandle* handle) override;
    // Gives back the lock, and the exclusive mark if this driver set it (never one another program set).
    DriverStatus Close(DeviceHandle handle) override;
    DriverStatus Write(DeviceHandle handle, const void* source, std::uint32_t length,
                       std::uint32_t* written) override;
    DriverStatus Read(DeviceHandle handle, void* destination, std::uint32_t length,
                      std::uint32_t* returned) override;
    DriverStatus GetQueueStatus(DeviceHandle handle, std::uint32_t* queued) override;
    // Blocks in poll until `wanted` bytes are here, the time is up or the port hangs up.
    bool WaitForBytes(DeviceHandle handle, std::uint32_t wanted, std::uint32_t milliseconds) override;

    const PortOpenFailure& LastOpenFailure() const { return openFailure_; }

    // The line as Open sets it, from what the port had; and whether a port's line reads back as that.
    static termios LineSettings(const termios& before);
    static bool LineTaken(const termios& wanted, const termios& got);

  private:
    bool Usable(DeviceHandle handle) const { return fd_ >= 0 && !hungUp_ && handle == this; }
    std::size_t Buffered() const { return end_ - begin_; }
    // One read of whatever the kernel holds, appended to the buffer. False when the port has hung up.
    bool TopUp();

    std::string portPath_;
    PortOpenFailure openFailure_;
    int fd_ = -1;
    // A hang-up (the bridge unplugged, the far end of a pseudo-terminal closed) fails every later call.
    bool hungUp_ = false;
    // Bytes read from the kernel and not yet taken: buffer_[begin_, end_). A tty read gives at most 4 KiB.
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    unsigned char buffer_[8192];
};
