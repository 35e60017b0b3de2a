// Whether the desktop program has a window system to show its window on, found out before Qt starts: when the
// window-system plugin Qt picks cannot connect, Qt aborts the process with advice to reinstall, which
// misleads a person who only started the program where there is no desktop (over ssh, on a text console).
#pragma once

#include <string>

// The environment that decides which window system Qt tries and where it finds it; null is unset.
struct WindowSystemEnvironment {
    const char* qpaPlatform = nullptr;  // QT_QPA_PLATFORM: the platform plugins chosen, "a;b" tried in turn
    const char* display = nullptr;      // DISPLAY: the X display
    const char* waylandDisplay = nullptr;    // WAYLAND_DISPLAY: the compositor's socket, by name or path
    const char* waylandSocket = nullptr;     // WAYLAND_SOCKET: a connection handed over by the compositor
    const char* sessionType = nullptr;       // XDG_SESSION_TYPE: "wayland" makes Qt try Wayland first
    const char* runtimeDirectory = nullptr;  // XDG_RUNTIME_DIR: where a Wayland socket named by name lives
};

WindowSystemEnvironment WindowSystemEnvironmentOfThisProcess();

// Why no window system Qt would try can be reached, as the end of the sentence "fetchwell needs a graphical
// desktop, and ...", or empty when Qt may start. It is empty as soon as Qt may choose a platform that needs
// no display (offscreen, vnc, ...: a choice by QT_QPA_PLATFORM or -platform), or as soon as one X or Wayland
// display it would try can be connected to. `argv` is the command line Qt will see.
std::string NoWindowSystemReason(int argc, char** argv, const WindowSystemEnvironment& environment);
