// A QEMU guest on Debian's own kernel for the tests that need a real kernel (the FTDI driver, a real ext4):
// finding the kernel and QEMU on this machine, the guest's initramfs, QEMU's command line, the results share,
// the monitor and the bounded wait for the guest's end. Shared by tests/kernel and tests/powercut.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"

// What booting a guest needs from this machine, found once per test program.
struct GuestMachine {
    std::string kernelVersion;
    std::filesystem::path kernel;
    std::filesystem::path initramfs;
    std::string qemu;        // qemu-system-x86_64's full path
    std::string skipReason;  // why no guest can boot here (the tests then skip); empty when one can
    std::string buildError;  // why the initramfs could not be made (the tests then fail)
};

// Finds the newest installed kernel that has its modules and QEMU, and makes the initramfs for that kernel
// (once per kernel: it is kept in the build directory and shared by every guest).
GuestMachine PrepareGuestMachine();

// The program's full path from PATH, then from `alsoIn` (the sbin folders an ordinary user's PATH lacks);
// empty when it is in none of them.
std::string FindProgram(const std::string& program, const std::vector<std::string>& alsoIn = {});

// One boot. The guest sees the host's root read-only (with a RAM layer above it) and the results share at
// /fetchwell-results, runs scenario.sh from the share with sh as root, and powers off. Its console goes to
// console.log and the scenario's output to guest.log, both in the share.
class QemuGuest {
  public:
    // `work`: a folder of the test's own; the results share is made in it.
    QemuGuest(const GuestMachine& machine, const std::filesystem::path& work);

    const std::filesystem::path& Results() const { return results_; }
    // A file of the results share; empty when it is not there.
    std::string Result(const std::string& name) const;

    // Writes the scenario (R is set to the results share before it) and starts QEMU with `devices` added to
    // its command line (the case's adapters, disks, lines).
    ::testing::AssertionResult Boot(const std::string& scenario,
                                    const std::vector<std::string>& devices = {});
    // Waits for the guest to power off after its scenario; a failure with what QEMU, the console and the
    // scenario said when it did not, or not in time (QEMU is then killed).
    ::testing::AssertionResult Finished(std::chrono::milliseconds within);
    // A command on QEMU's monitor: sent after its prompt, done when the next prompt comes.
    ::testing::AssertionResult Monitor(const std::string& command);
    // What the guest said so far, for a failure's message: QEMU's errors, the console and the scenario's log.
    std::string Said() const;

  private:
    const GuestMachine& machine_;
    std::filesystem::path results_;
    std::string monitor_;
    ChildProcess qemu_;
};
