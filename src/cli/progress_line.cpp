// The status line's figures and its fitting into the terminal.
#include "cli/progress_line.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr std::uint64_t KIB = 1024;
constexpr std::uint64_t MIB = 1024 * KIB;
constexpr int UNKNOWN_COLUMNS = 80;
constexpr std::size_t FIELD_SIZE = 48;

using Count = unsigned long long;

// `value` in units of `unit`, one decimal below 100 units, none from there: truncated, not rounded.
void FormatInUnit(std::uint64_t value, std::uint64_t unit, const char* name, char* text,
                  std::size_t capacity) {
    std::uint64_t tenths = value * 10 / unit;
    if (tenths < 1000) {
        std::snprintf(text, capacity, "%llu.%llu %s", static_cast<Count>(tenths / 10),
                      static_cast<Count>(tenths % 10), name);
    } else {
        std::snprintf(text, capacity, "%llu %s", static_cast<Count>(value / unit), name);
    }
}

// Whole seconds, minutes and hours, as coarse as the estimate is: the next report may be twice the average.
void FormatDuration(std::uint64_t milliseconds, char* text, std::size_t capacity) {
    const std::uint64_t seconds = (milliseconds + 500) / 1000;
    if (seconds < 10) {
        std::snprintf(text, capacity, "a few seconds left");
    } else if (seconds < 55) {
        std::snprintf(text, capacity, "about %llu s left", static_cast<Count>((seconds + 5) / 10 * 10));
    } else {
        const std::uint64_t minutes = (seconds + 30) / 60;
        if (minutes < 60) {
            std::snprintf(text, capacity, "about %llu min left", static_cast<Count>(minutes));
        } else if (minutes % 60 == 0) {
            std::snprintf(text, capacity, "about %llu h left", static_cast<Count>(minutes / 60));
        } else {
            std::snprintf(text, capacity, "about %llu h %llu min left", static_cast<Count>(minutes / 60),
                          static_cast<Count>(minutes % 60));
        }
    }
}

// The length of `text` cut to at most `limit` bytes, not inside a UTF-8 character.
std::size_t CutLength(const char* text, std::size_t limit) {
    std::size_t length = std::strlen(text);
    if (length <= limit) {
        return length;
    }
    length = limit;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
        --length;
    }
    return length;
}

}  // namespace

void FormatBytes(std::uint64_t bytes, char* text, std::size_t capacity) {
    if (bytes < KIB) {
        std::snprintf(text, capacity, "%llu B", static_cast<Count>(bytes));
    } else if (bytes < MIB) {
        FormatInUnit(bytes, KIB, "KiB", text, capacity);
    } else {
        FormatInUnit(bytes, MIB, "MiB", text, capacity);
    }
}

void FormatRate(std::uint64_t bytes, std::uint64_t milliseconds, char* text, std::size_t capacity) {
    if (milliseconds < RATE_BASIS_MS) {
        if (capacity > 0) {
            text[0] = '\0';
        }
        return;
    }
    // Hundredths of a KiB a second: 0.01 KiB/s is 10 bytes a second, finer than any rate a line sees.
    const std::uint64_t hundredths = bytes * 1000 * 100 / (milliseconds * KIB);
    if (hundredths < 1000) {
        std::snprintf(text, capacity, "%llu.%02llu KiB/s", static_cast<Count>(hundredths / 100),
                      static_cast<Count>(hundredths % 100));
    } else if (hundredths < 10000) {
        std::snprintf(text, capacity, "%llu.%llu KiB/s", static_cast<Count>(hundredths / 100),
                      static_cast<Count>(hundredths / 10 % 10));
    } else {
        std::snprintf(text, capacity, "%llu KiB/s", static_cast<Count>(hundredths / 100));
    }
}

void FormatTimeLeft(const TransferFigures& figures, char* text, std::size_t capacity) {
    if (capacity > 0) {
        text[0] = '\0';
    }
    if (figures.reportsDone == 0 || figures.reportCount <= figures.reportsDone) {
        return;
    }
    const double average = static_cast<double>(figures.reportsDoneMs) / figures.reportsDone;
    const double current = static_cast<double>(figures.currentReportMs);
    const unsigned after = figures.reportCount - figures.reportsDone - 1;  // after the one arriving
    // The one arriving is taken to need what is left of an average report's time, and none once it has
    // had that: it may be a long one, which no figure known here foretells.
    const double left = after * average + (current < average ? average - current : 0.0);
    if (left < 1.0) {
        return;
    }
    FormatDuration(static_cast<std::uint64_t>(left), text, capacity);
}

void ComposeStatusLine(const char* status, const TransferFigures* figures, int columns, char* line,
                       std::size_t capacity) {
    if (capacity == 0) {
        return;
    }
    const std::size_t width = static_cast<std::size_t>(columns > 0 ? columns : UNKNOWN_COLUMNS) - 1;
    const std::size_t limit = width < capacity - 1 ? width : capacity - 1;
    char fields[3][FIELD_SIZE] = {"", "", ""};  // in the order shown: bytes, rate, time left
    if (figures != nullptr) {
        FormatBytes(figures->bytes, fields[0], FIELD_SIZE);
        FormatRate(figures->bytes, figures->sinceOpenMs, fields[1], FIELD_SIZE);
        FormatTimeLeft(*figures, fields[2], FIELD_SIZE);
    }
    const std::size_t statusLength = CutLength(status, limit);
    std::memcpy(line, status, statusLength);
    line[statusLength] = '\0';
    // Each figure is kept if it fits beside the ones more wanted: the time left is what a person waiting
    // wants most, the rate least. They are shown in their own order.
    constexpr int WANTED[] = {2, 0, 1};
    bool kept[3] = {false, false, false};
    std::size_t length = statusLength;
    for (int field : WANTED) {
        const std::size_t more = fields[field][0] != '\0' ? 2 + std::strlen(fields[field]) : 0;
        if (more > 0 && length + more <= limit) {
            kept[field] = true;
            length += more;
        }
    }
    for (int field = 0; field < 3; ++field) {
        if (kept[field]) {
            std::strcat(line, "  ");
            std::strcat(line, fields[field]);
        }
    }
}
