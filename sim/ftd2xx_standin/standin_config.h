// What the stand-in FTD2XX.DLL plays: the simulated instrument's reports and faults, read from a small text
// file that the test names in the environment variable FETCHWELL_STANDIN. One setting a line, `#` starts a
// comment:
//   reports sample | reports generated COUNT BYTES | reports none
//   chunk-size BYTES            pace BYTES_PER_SECOND
//   latency MILLISECONDS        (with a pace, due bytes wait for the bridge's latency timer, or until a full
//                                packet of 62 is there, as on an FTDI bridge: 16 unless set; 0 hands each
//                                byte over as soon as it is due)
//   event-notification off      (FT_SetEventNotification fails, as in a library without it: the host polls)
//   unplug-after-ms N           (every call fails from N ms after the open on, as with the cable pulled)
//   silent-from-byte N          pause-before-byte N MILLISECONDS       fail-at-byte N
//   erase-reply HEX...          (the bytes that answer the erase command; none for silence)
//   no-device                   (FT_Open fails, as with the instrument unplugged)
//   log PATH                    (each open, write and close is appended there; after each close, a line
//                                "acknowledged N" with the reports the host acknowledged)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/instrument.h"

struct StandinConfig {
    std::vector<SimReport> reports = SampleReports();
    std::size_t chunkSize = 512;
    std::uint32_t pace = 0;
    std::uint32_t latencyMs = 16;
    bool eventNotification = true;
    std::uint32_t unplugAfterMs = UINT32_MAX;  // never
    FaultPlan faults;
    bool noDevice = false;
    std::string logPath;
};

// Reads the settings from `text`; false, with the line in `error`, at a line it does not understand.
bool ParseStandinConfig(const std::string& text, StandinConfig* config, std::string* error);
