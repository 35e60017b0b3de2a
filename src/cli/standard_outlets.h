// fetchwell-cli's standard output and error, and its questions on the terminal, through outlets: a reader
// that stops reading (a pager left open, `2>&1 | less`) never holds the download up, nor the signals that
// stop it.
#pragma once

#include <csignal>
#include <cstdio>

#include "cli/outlet.h"

class StandardOutlets : public HeldOutput {
  public:
    // Opens outlets on standard output and error (one for both when they are the same pipe or terminal, so
    // their lines stay in order) and makes the C library's stdout and stderr write through them: every line
    // the program writes, from wherever, takes the same way. One at a time: the rings are the program's own.
    StandardOutlets();
    // Gives stdout and stderr back; what the readers have not taken by then is lost.
    ~StandardOutlets() override;
    StandardOutlets(const StandardOutlets&) = delete;
    StandardOutlets& operator=(const StandardOutlets&) = delete;

    // The controlling terminal for the erase questions: prompts through an outlet (standard error's when it
    // is the same terminal), answers read from Answers(). False when there is none.
    bool OpenTerminal();

    std::FILE* Listing() const { return Or(listing_, stdout); }    // the file listing
    std::FILE* Messages() const { return Or(messages_, stderr); }  // error texts and notices
    std::FILE* Progress() const { return Or(progress_, stderr); }  // status lines
    std::FILE* Prompts() const { return Or(prompts_, Messages()); }
    int Answers() const { return answers_; }

    // Every line of the listing has reached its reader.
    bool ListingTaken() const { return listing_.File() == nullptr || listing_.Taken(); }
    // Waits until the readers have taken everything held. A signal ends the wait at once, and so does one
    // that came before and was not used up, which `interrupt` (set by every cancelling signal) shows.
    void WaitUntilTaken(const volatile std::sig_atomic_t& interrupt);

    void SendHeld() override;
    int HeldDescriptors(pollfd* waits, int capacity) override;

  private:
    static std::FILE* Or(const OutletStream& stream, std::FILE* otherwise) {
        return stream.File() != nullptr ? stream.File() : otherwise;
    }
    // An open outlet that reaches `fd`, else `spare` opened on it.
    Outlet* OutletFor(int fd, Outlet* spare);

    Outlet output_;
    Outlet errors_;
    Outlet terminal_;
    OutletStream listing_;
    OutletStream messages_;
    OutletStream progress_;
    OutletStream prompts_;
    std::FILE* givenStdout_;
    std::FILE* givenStderr_;
    int answers_ = -1;
};
