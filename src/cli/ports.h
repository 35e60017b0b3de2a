// What fetchwell-cli says about serial ports: the --list-ports table (the open-failure advice is in
// platform/posix/port_advice.h, shared with the desktop program).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/posix/port_advice.h"
#include "platform/posix/serial_ports.h"

// One line per port: path, vendor:product (or "-"), description, and "device 0" beside the port a download
// without --port would use.
void PrintPortList(std::FILE* output, const std::vector<SerialPortInfo>& ports);
