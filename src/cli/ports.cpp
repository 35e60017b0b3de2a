// The --list-ports table.
#include "cli/ports.h"

void PrintPortList(std::FILE* output, const std::vector<SerialPortInfo>& ports) {
    std::string device0;
    FtdiPortPath(ports, 0, &device0);
    // Paths shorter than four bytes still get a four-wide column; longer ones widen it to the
    // longest path, so every row's ids start in the same column.
    std::size_t width = 4;
    for (const SerialPortInfo& port : ports) {
        width = port.path.size() > width ? port.path.size() : width;
    }
    for (const SerialPortInfo& port : ports) {
        char ids[16] = "-";
        if (port.vendorId >= 0) {
            // Masking to 16 bits keeps each id at four hex digits, so "xxxx:xxxx" is nine
            // characters, which fills the %-9s column and fits `ids`.
            std::snprintf(ids, sizeof ids, "%04x:%04x", static_cast<unsigned>(port.vendorId) & 0xFFFFu,
                          static_cast<unsigned>(port.productId) & 0xFFFFu);
        }
        std::fprintf(output, "%-*s  %-9s  %s%s\n", static_cast<int>(width), port.path.c_str(), ids,
                     port.description.c_str(), port.path == device0 ? "  (device 0)" : "");
    }
    if (ports.empty()) {
        std::fprintf(output, "No serial ports found.\n");
    } else if (device0.empty()) {
        std::fprintf(output, "No FTDI USB-serial port (vendor 0403): no device 0.\n");
    }
}
