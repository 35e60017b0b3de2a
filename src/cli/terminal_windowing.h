// The windowing seam for a terminal: the status line and the error texts on stderr, the erase questions as
// prompts (on the controlling terminal where there is one), and Ctrl-C passed to the download run as the
// Cancel button.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "cli/options.h"
#include "cli/outlet.h"
#include "ui/windowing.h"

class TransferMeter;

// The least time between two refreshes of the receiving line, and between two new reports' lines: four a
// second is as fast as anyone reads it.
inline constexpr std::uint32_t STATUS_REDRAW_MS = 250;

// The width of the terminal `fd` is, in columns; 0 when it is not known.
int TerminalColumns(int fd);

struct TerminalSettings {
    bool quiet = false;  // no status lines
    EraseAnswer erase = EraseAnswer::Ask;
    bool outputIsTerminal = false;  // the status line is rewritten in place rather than one line each
    bool inputIsTerminal = false;   // the erase questions can be asked
};

class TerminalWindowing : public Windowing {
  public:
    // `interrupt` is the flag the SIGINT handler sets; the pump moves it into cancelRequested.
    TerminalWindowing(std::FILE* output, int input, const TerminalSettings& settings,
                      volatile std::sig_atomic_t* interrupt);

    int LoadText(int textId, char* buffer, int capacity) override;
    void SetControlText(WindowHandle dialog, int controlId, const char* text) override;
    int GetControlText(WindowHandle dialog, int controlId, char* buffer, int capacity) override;
    void EnableControl(WindowHandle, int, bool) override {}
    void FocusControl(WindowHandle, int) override {}
    void EndDialog(WindowHandle, int) override {}
    WindowRect GetWindowRect(WindowHandle) override { return {0, 0, 0, 0}; }
    int GetScreenMetric(int) override { return 0; }
    void MoveWindowTo(WindowHandle, int, int) override {}
    // The terminal stands for the dialog, so the status line is set after an error as in the dialog.
    WindowHandle ActiveWindow() override { return this; }
    int ShowMessageBox(WindowHandle owner, const char* body, const char* caption, unsigned flags) override;
    void HandleOneMessage(WindowHandle dialog) override;

    // Asks the erase questions on `prompts` and reads the answers from `answers` (the controlling terminal)
    // rather than on the status line's stream and `input`, so a redirected standard error does not hide them.
    void AskOn(std::FILE* prompts, int answers);
    // Writes the status lines on `progress` rather than on the error texts' stream: a stream that may drop
    // them when its reader lags. It must reach the same place.
    void ShowProgressOn(std::FILE* progress) { progress_ = progress; }

    // Ends a status line that is still open on the terminal.
    void Finish();
    // Draws the receiving line again with the figures as they are now, unless it was drawn less than
    // STATUS_REDRAW_MS ago: called while the run waits for bytes and at each pump. It writes only to the
    // progress stream, which drops what its reader cannot take at once, so it never waits.
    void RefreshStatusLine();
    // Around a line written to the terminal by someone else: an open status line is cleared, and drawn again
    // below that line.
    void SetStatusLineAside();
    void RestoreStatusLine();
    // Yes was answered to both erase questions.
    bool EraseConfirmed() const { return yesAnswers_ >= 2; }
    // What the run showed: its first error box's text id, and its last status line's (0: the progress line).
    int ErrorTextId() const { return errorTextId_; }
    int StatusTextId() const { return statusTextId_; }

    // Called after an error box's text, with its id: room for a line on what the user can do.
    std::function<void(int textId)> afterError;
    // The number of the signal that stopped the run at once (0: none yet). Once set, an error the run shows
    // is that stop's consequence: the stop is told in its place.
    const volatile std::sig_atomic_t* stopSignal = nullptr;
    // Output held for a slow reader: sent on at each pump and while a question waits for its answer.
    HeldOutput* heldOutput = nullptr;
    // Measures the download for the receiving line on a terminal, which then tells the bytes, the rate and
    // the time left, and is drawn again at most every STATUS_REDRAW_MS. Without it each status line is drawn
    // as it comes, as it stands.
    TransferMeter* meter = nullptr;
    // The terminal's width, asked at each drawing so that a resized window is followed; 0 or less when not
    // known. Unset: not known.
    std::function<int()> terminalColumns;
    // True when a cancel answered an erase question No.
    bool CancelAnsweredErase() const { return cancelAnsweredErase_; }

  private:
    void EndStatusLine();
    void DrawStatusLine();
    int Answer(const char* question);
    int Ask(const char* question);

    std::FILE* output_;
    std::FILE* progress_;
    int input_;
    std::FILE* prompts_;
    TerminalSettings settings_;
    volatile std::sig_atomic_t* interrupt_;
    bool statusLineOpen_ = false;
    bool statusLineAside_ = false;
    char statusLine_[160] = "";        // the run's text, before figures and the cut to the terminal's width
    bool receiving_ = false;           // statusLine_ is a receiving line: the figures go with it
    std::uint32_t drawnAt_ = 0;        // the last drawing of the status line, for the refreshes
    std::uint32_t reportDrawnAt_ = 0;  // the last drawing of a new report's line
    int yesAnswers_ = 0;
    int errorTextId_ = 0;
    int statusTextId_ = 0;
    bool cancelAnsweredErase_ = false;
};
