// The terminal front end's windowing.
#include "cli/terminal_windowing.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/interrupt.h"
#include "cli/progress_line.h"
#include "cli/transfer_meter.h"
#include "shared_state.h"
#include "ui/strings.h"

namespace {

// Win32's fields of a message box's style: which buttons, which icon.
constexpr unsigned BUTTONS_MASK = 0x0Fu;
constexpr unsigned ICON_MASK = 0xF0u;

// The string-table id of a text the run showed, or 0 for a text made from a format (the progress line).
int TextIdOf(const char* text) {
    for (int id = IDS_STATUS_IDLE; id <= IDS_CANCEL; ++id) {
        const char* tableText = StringTableText(id);
        if (tableText != nullptr && std::strcmp(tableText, text) == 0) {
            return id;
        }
    }
    return 0;
}

// Reads the report's number and count back out of a receiving line, by the string table's own format: the
// run hands the windowing text alone.
bool ParseReceiving(const char* text, unsigned* number, unsigned* count) {
    const char* format = StringTableText(IDS_STATUS_RECEIVING);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return format != nullptr && std::sscanf(text, format, number, count) == 2;
#pragma GCC diagnostic pop
}

}  // namespace

int TerminalColumns(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

TerminalWindowing::TerminalWindowing(std::FILE* output, int input, const TerminalSettings& settings,
                                     volatile std::sig_atomic_t* interrupt)
    : output_(output),
      progress_(output),
      input_(input),
      prompts_(output),
      settings_(settings),
      interrupt_(interrupt) {}

void TerminalWindowing::AskOn(std::FILE* prompts, int answers) {
    prompts_ = prompts;
    input_ = answers;
}

int TerminalWindowing::LoadText(int textId, char* buffer, int capacity) {
    return LoadTableText(textId, buffer, capacity);
}

void TerminalWindowing::SetControlText(WindowHandle /*dialog*/, int controlId, const char* text) {
    if (controlId != IDC_STATUS) {
        return;  // the Exit/Cancel label: Ctrl-C is the terminal's Cancel button
    }
    statusTextId_ = TextIdOf(text);
    if (settings_.quiet) {
        return;
    }
    if (!settings_.outputIsTerminal) {
        std::fprintf(progress_, "%s\n", text);
        std::fflush(progress_);
        return;
    }
    std::snprintf(statusLine_, sizeof statusLine_, "%s", text);
    statusLineAside_ = false;
    unsigned number = 0;
    unsigned count = 0;
    receiving_ = statusTextId_ == 0 && ParseReceiving(text, &number, &count);
    if (receiving_ && meter != nullptr) {
        meter->ReportStarted(number, count);
        // Each new report is shown at once, unless reports come faster than anyone reads: then the next
        // refresh shows where the run has got to.
        const std::uint32_t now = meter->Now();
        if (statusLineOpen_ && now - reportDrawnAt_ < STATUS_REDRAW_MS) {
            return;
        }
        reportDrawnAt_ = now;
    }
    DrawStatusLine();
}

void TerminalWindowing::DrawStatusLine() {
    TransferFigures figures;
    const bool withFigures = receiving_ && meter != nullptr;
    if (withFigures) {
        figures = meter->Figures();
    }
    char line[512];
    ComposeStatusLine(statusLine_, withFigures ? &figures : nullptr, terminalColumns ? terminalColumns() : 0,
                      line, sizeof line);
    std::fprintf(progress_, "\r%s\033[K", line);
    std::fflush(progress_);
    statusLineOpen_ = true;
    if (meter != nullptr) {
        drawnAt_ = meter->Now();
    }
}

void TerminalWindowing::RefreshStatusLine() {
    if (meter == nullptr || !receiving_ || !statusLineOpen_ || meter->Now() - drawnAt_ < STATUS_REDRAW_MS) {
        return;
    }
    DrawStatusLine();
}

int TerminalWindowing::GetControlText(WindowHandle /*dialog*/, int /*controlId*/, char* buffer,
                                      int capacity) {
    if (capacity > 0) {
        buffer[0] = '\0';
    }
    return 0;
}

int TerminalWindowing::ShowMessageBox(WindowHandle /*owner*/, const char* body, const char* /*caption*/,
                                      unsigned flags) {
    if ((flags & BUTTONS_MASK) == MB_YESNO) {
        int answer = Answer(body);
        yesAnswers_ = answer == IDYES ? yesAnswers_ + 1 : 0;
        return answer;
    }
    EndStatusLine();
    if ((flags & ICON_MASK) == MB_ICONERROR && stopSignal != nullptr && *stopSignal != 0) {
        std::fprintf(output_, "fetchwell-cli: download stopped at once by %s\n", SignalName(*stopSignal));
        std::fflush(output_);
        return IDOK;
    }
    // Each line names the program, as a script's log or cron's mail needs; the box's words follow unchanged.
    for (const char* line = body; *line != '\0';) {
        const char* end = std::strchr(line, '\n');
        int length = end != nullptr ? static_cast<int>(end - line) : static_cast<int>(std::strlen(line));
        std::fprintf(output_, "fetchwell-cli: %.*s\n", length, line);
        line = end != nullptr ? end + 1 : line + length;
    }
    std::fflush(output_);
    if ((flags & ICON_MASK) == MB_ICONERROR) {
        int textId = TextIdOf(body);
        if (errorTextId_ == 0) {
            errorTextId_ = textId;
        }
        if (afterError) {
            afterError(textId);
        }
    }
    return IDOK;
}

int TerminalWindowing::Answer(const char* question) {
    // A cancel that came after the run's last check: the user wants nothing more done, whatever --erase says.
    if (interrupt_ != nullptr && *interrupt_ != 0) {
        *interrupt_ = 0;
        cancelAnsweredErase_ = true;
        EndStatusLine();
        std::fputs("fetchwell-cli: records not erased: the download was cancelled\n", output_);
        std::fflush(output_);
        return IDNO;
    }
    switch (settings_.erase) {
        case EraseAnswer::Yes:
            return IDYES;
        case EraseAnswer::No:
            return IDNO;
        case EraseAnswer::Ask:
            return settings_.inputIsTerminal ? Ask(question) : IDNO;
    }
    return IDNO;
}

int TerminalWindowing::Ask(const char* question) {
    EndStatusLine();
    std::fflush(output_);
    std::fprintf(prompts_, "%s [y/N] ", question);
    std::fflush(prompts_);
    char first = '\0';
    for (;;) {
        // poll, unlike a read, comes back on Ctrl-C whatever the handler's flags: Ctrl-C answers No. The
        // question itself may still wait for a stopped terminal to take it.
        pollfd waits[4] = {{input_, POLLIN, 0}};
        int waiting = 1 + (heldOutput != nullptr ? heldOutput->HeldDescriptors(waits + 1, 3) : 0);
        if (poll(waits, static_cast<nfds_t>(waiting), -1) < 0) {
            if (errno != EINTR) {
                return IDNO;
            }
            if (interrupt_ != nullptr) {
                *interrupt_ = 0;
            }
            cancelAnsweredErase_ = true;
            std::fputc('\n', prompts_);
            std::fflush(prompts_);
            return IDNO;
        }
        if (heldOutput != nullptr) {
            heldOutput->SendHeld();
        }
        if (waits[0].revents == 0) {
            continue;
        }
        char byte = '\0';
        ssize_t count = read(input_, &byte, 1);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {  // end of input answers No, on a fresh line
            std::fputc('\n', prompts_);
            std::fflush(prompts_);
            return IDNO;
        }
        if (byte == '\n') {
            break;
        }
        if (first == '\0' && byte != ' ' && byte != '\t') {
            first = byte;
        }
    }
    return first == 'y' || first == 'Y' ? IDYES : IDNO;
}

void TerminalWindowing::HandleOneMessage(WindowHandle /*dialog*/) {
    if (heldOutput != nullptr) {
        heldOutput->SendHeld();
    }
    if (interrupt_ != nullptr && *interrupt_ != 0) {
        *interrupt_ = 0;
        cancelRequested = 1;
    }
    RefreshStatusLine();
}

void TerminalWindowing::EndStatusLine() {
    if (statusLineOpen_) {
        std::fputc('\n', progress_);
        std::fflush(progress_);  // before whatever comes next on the other stream
        statusLineOpen_ = false;
    }
}

void TerminalWindowing::SetStatusLineAside() {
    if (statusLineOpen_) {
        std::fputs("\r\033[K", progress_);
        std::fflush(progress_);
        statusLineOpen_ = false;
        statusLineAside_ = true;
    }
}

void TerminalWindowing::RestoreStatusLine() {
    if (statusLineAside_) {
        statusLineAside_ = false;
        DrawStatusLine();
    }
}

void TerminalWindowing::Finish() {
    EndStatusLine();
    std::fflush(progress_);
    std::fflush(output_);
}
