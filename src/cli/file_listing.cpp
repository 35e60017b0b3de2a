// The listing of the files a download saved, and the notices of earlier files kept aside.
#include "cli/file_listing.h"

#include <limits.h>
#include <unistd.h>

#include "cli/exit_status.h"
#include "cli/terminal_windowing.h"
#include "shared_state.h"

RecordsOutcome RecordsOutcomeOf(bool eraseConfirmed, int exitStatus) {
    if (!eraseConfirmed) {
        return RecordsOutcome::Kept;
    }
    return exitStatus == EXIT_DONE ? RecordsOutcome::Erased : RecordsOutcome::Unconfirmed;
}

void WriteListedName(std::FILE* stream, const char* text) {
    for (const char* at = text; *at != '\0'; ++at) {
        auto byte = static_cast<unsigned char>(*at);
        if (byte < 0x20 || byte == 0x7F || byte == '\\') {
            std::fprintf(stream, "\\x%02X", byte);
        } else {
            std::fputc(byte, stream);
        }
    }
}

FileListing::FileListing(std::FILE* listing, std::FILE* notices, TerminalWindowing* windowing)
    : listing_(listing), notices_(notices), windowing_(windowing) {}

void FileListing::BeginLine(const char* tag, bool aboutAFile) {
    if (windowing_ != nullptr) {
        windowing_->SetStatusLineAside();
    }
    if (aboutAFile && !folderListed_) {
        // The run works inside the report folder while it writes reports, so this is the folder's own
        // absolute path, links and ".." resolved.
        char folder[PATH_MAX];
        std::fputs("folder\t", listing_);
        WriteListedName(listing_, getcwd(folder, sizeof folder) != nullptr ? folder : reportFolder);
        std::fputc('\n', listing_);
        folderListed_ = true;
    }
    std::fprintf(listing_, "%s\t", tag);
}

void FileListing::EndLine() {
    std::fputc('\n', listing_);
    if (std::fflush(listing_) != 0 || std::ferror(listing_) != 0) {
        failed_ = true;
    }
    if (windowing_ != nullptr) {
        windowing_->RestoreStatusLine();
    }
}

void FileListing::ReportSaved(const char* fileName, unsigned long bytes) {
    BeginLine("saved");
    std::fprintf(listing_, "%lu\t", bytes);
    WriteListedName(listing_, fileName);
    EndLine();
}

void FileListing::ReportLeftIncomplete(const char* fileName, const char* keptAs, unsigned long bytes) {
    BeginLine(keptAs != nullptr ? "incomplete" : "unsaved");
    std::fprintf(listing_, "%lu\t", bytes);
    WriteListedName(listing_, keptAs != nullptr ? keptAs : fileName);
    EndLine();
}

void FileListing::EarlierFileKeptAside(const char* fileName, const char* keptAs) {
    // Told on standard error too, where a person reads: the listing may go to a script alone.
    if (windowing_ != nullptr) {
        windowing_->SetStatusLineAside();
    }
    std::fputs("fetchwell-cli: an earlier ", notices_);
    WriteListedName(notices_, fileName);
    std::fputs(" held other bytes; it is kept as ", notices_);
    WriteListedName(notices_, keptAs);
    std::fputc('\n', notices_);
    std::fflush(notices_);
    BeginLine("earlier");
    WriteListedName(listing_, fileName);
    std::fputc('\t', listing_);
    WriteListedName(listing_, keptAs);
    EndLine();
}

void FileListing::Finish(RecordsOutcome records) {
    static constexpr const char* WORDS[] = {"kept", "erased", "unconfirmed"};
    BeginLine("records", false);
    std::fputs(WORDS[static_cast<int>(records)], listing_);
    EndLine();
}
