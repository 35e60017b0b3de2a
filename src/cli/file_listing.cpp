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

namespace {

// The length of the UTF-8 character at `text` when it is a printable one (not U+0080 to U+009F, the C1
// controls that a terminal acts on), else 0: a stray or overlong byte, a surrogate, or beyond U+10FFFF.
int PrintableUtf8Length(const unsigned char* text) {
    unsigned char lead = text[0];
    int length = lead >= 0xC2 && lead <= 0xDF   ? 2
                 : lead >= 0xE0 && lead <= 0xEF ? 3
                 : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                : 0;
    if (length == 0) {
        return 0;
    }
    // The second byte's range shuts out overlong forms, surrogates and code points past U+10FFFF.
    unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (text[1] < low || text[1] > high || (lead == 0xC2 && text[1] <= 0x9F)) {
        return 0;
    }
    for (int at = 2; at < length; ++at) {
        if (text[at] < 0x80 || text[at] > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

void WriteListedName(std::FILE* stream, const char* text) {
    const auto* at = reinterpret_cast<const unsigned char*>(text);
    while (*at != 0) {
        int length = *at >= 0x80                                   ? PrintableUtf8Length(at)
                     : (*at >= 0x20 && *at != 0x7F && *at != '\\') ? 1
                                                                   : 0;
        if (length == 0) {
            std::fprintf(stream, "\\x%02X", *at);
            ++at;
        } else {
            std::fwrite(at, 1, static_cast<std::size_t>(length), stream);
            at += length;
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

void FileListing::ReportLeftIncomplete(const char* /*fileName*/, const char* keptAs, unsigned long bytes) {
    // Only files are listed: of a report none of whose text reached the disk there is none, and what could
    // not be kept is told with the run's error.
    if (keptAs == nullptr) {
        return;
    }
    BeginLine("incomplete");
    std::fprintf(listing_, "%lu\t", bytes);
    WriteListedName(listing_, keptAs);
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
