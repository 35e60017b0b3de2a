// The figures the terminal's status line adds to "Status: Receiving report #n of m...": the bytes received,
// the rate and the time left, and the fitting of the line into the terminal's width. Pure functions of what
// was measured, so that every wording and every cut can be checked from a table.
#pragma once

#include <cstddef>
#include <cstdint>

// What has been measured of a download at one moment.
struct TransferFigures {
    std::uint64_t bytes = 0;            // every byte the driver has handed the link since the link opened
    std::uint64_t sinceOpenMs = 0;      // time since the link opened
    unsigned reportsDone = 0;           // reports finished before the one arriving
    unsigned reportCount = 0;           // reports the instrument announced
    std::uint64_t reportsDoneMs = 0;    // from the first report's start to the start of the one arriving
    std::uint64_t currentReportMs = 0;  // since the report arriving started
};

// A rate over less time than this says little: the information block alone comes in a quarter of a second.
inline constexpr std::uint64_t RATE_BASIS_MS = 1000;

// "906 B", "24.1 KiB", "312 KiB", "1.4 MiB": truncated, never more than was received.
void FormatBytes(std::uint64_t bytes, char* text, std::size_t capacity);
// The average since the link opened, "0.93 KiB/s"; empty before RATE_BASIS_MS.
void FormatRate(std::uint64_t bytes, std::uint64_t milliseconds, char* text, std::size_t capacity);
// The time the reports still to come will take at the average time per report finished so far, less what the
// one arriving has had of its share: "about 5 min left". The sizes of the reports to come are not known, so
// this is all there is to go on. Empty with no report finished yet, and once the last report has taken longer
// than the average (there is then nothing honest to say).
void FormatTimeLeft(const TransferFigures& figures, char* text, std::size_t capacity);

// The line to draw for `status`: with `figures` (for a receiving line) the bytes, the rate and the time left
// after it, two spaces before each. The line never takes the terminal's last column (some terminals wrap at
// once when a character lands there, and then an erase to the end of the line would erase it): each figure
// is shown whole if it fits beside the ones more wanted (the time left, then the bytes, then the rate), and a
// status too long even alone is cut. `columns` of 0 or less: not known, taken as 80.
void ComposeStatusLine(const char* status, const TransferFigures* figures, int columns, char* line,
                       std::size_t capacity);
