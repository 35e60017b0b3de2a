// What a download did in the report folder, for people and scripts: on standard output a line for each file
// the run saved, left incomplete or kept aside, and a last line on the instrument's records; on standard
// error a notice for each earlier file kept aside.
#pragma once

#include <cstdio>

#include "download/report_files.h"

class TerminalWindowing;

// What became of the instrument's records.
enum class RecordsOutcome {
    Kept,         // no erase was sent: answered No, or the run ended before the question
    Erased,       // Yes to both questions, and the instrument acknowledged the erase
    Unconfirmed,  // Yes to both questions, but no acknowledgement came: they may or may not be erased
};

// From the answers to the erase questions and the exit status of the run.
RecordsOutcome RecordsOutcomeOf(bool eraseConfirmed, int exitStatus);

// Writes `text` with each byte below 0x20, 0x7F, the backslash, and each byte from 0x80 on that is not part
// of a printable UTF-8 character as \xHH, so that a name is one field of one line whatever it holds and puts
// no control sequence on a terminal; ASCII and UTF-8 letters pass as they are.
void WriteListedName(std::FILE* stream, const char* text);

// Each line is written and flushed as it happens, so a script sees every saved file even of a run that is
// killed, and the listing needs no memory for the thousands of reports an instrument can hold.
class FileListing : public ReportFileEvents {
  public:
    // `windowing`, when given, keeps its status line whole around the lines written here.
    FileListing(std::FILE* listing, std::FILE* notices, TerminalWindowing* windowing);

    void ReportSaved(const char* fileName, unsigned long bytes) override;
    void ReportLeftIncomplete(const char* fileName, const char* keptAs, unsigned long bytes) override;
    void EarlierFileKeptAside(const char* fileName, const char* keptAs) override;

    // The last line.
    void Finish(RecordsOutcome records);
    // False when a line could not be written (standard output closed, a full disk).
    bool Complete() const { return !failed_; }

  private:
    // The folder line comes first, before the first line about a file.
    void BeginLine(const char* tag, bool aboutAFile = true);
    void EndLine();

    std::FILE* listing_;
    std::FILE* notices_;
    TerminalWindowing* windowing_;
    bool folderListed_ = false;
    bool failed_ = false;
};
