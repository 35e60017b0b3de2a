// Finds, before Qt starts, whether a window system Qt would use can be reached: an X display through libxcb,
// as Qt's xcb plugin opens it, and a Wayland compositor by its socket. Connecting is the only sure test: a
// DISPLAY can be set and name a display that is gone (a closed ssh session, a stopped server).
#include "platform/qt/window_system.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool Set(const char* value) {
    return value != nullptr && value[0] != '\0';
}

// The value of one of Qt's own options (-platform NAME, -display NAME), one or two dashes, read as Qt reads
// them: a name must follow, and the last one counts. Qt reads them anywhere on the line, so this does too.
const char* QtOption(int argc, char** argv, const char* option) {
    const char* value = nullptr;
    for (int at = 1; at + 1 < argc; ++at) {
        const char* word = argv[at];
        if (word == nullptr || word[0] != '-') {
            continue;
        }
        if (word[1] == '-') {
            ++word;
        }
        if (std::strcmp(word, option) == 0) {
            value = argv[++at];
        }
    }
    return value;
}

// The window systems Qt will try.
struct Tried {
    bool x = false;
    bool wayland = false;
    bool needsNoDisplay = false;  // offscreen, vnc, eglfs, ... or a plugin this check does not know
};

Tried WhatQtTries(const char* chosen, const WindowSystemEnvironment& environment) {
    Tried tried;
    if (chosen == nullptr) {
        // Qt's own choice on a Linux desktop: xcb, and Wayland first where the session says it is Wayland.
        tried.x = true;
        tried.wayland =
            Set(environment.waylandDisplay) || Set(environment.waylandSocket) ||
            (environment.sessionType != nullptr && std::strcmp(environment.sessionType, "wayland") == 0);
        return tried;
    }
    // "name:argument:...;name..." as Qt reads QT_QPA_PLATFORM and -platform: each plugin in turn.
    const std::string list = chosen;
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t end = list.find(';', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        const std::string entry = list.substr(start, end - start);
        const std::string plugin = entry.substr(0, entry.find(':'));
        if (plugin == "xcb") {
            tried.x = true;
        } else if (plugin.rfind("wayland", 0) == 0) {
            tried.wayland = true;
        } else if (!plugin.empty()) {
            tried.needsNoDisplay = true;
        }
        start = end + 1;
    }
    return tried;
}

bool CanConnectToSocket(const std::string& path) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return false;
    }
    const int socketFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0) {
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const bool connected =
        connect(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(socketFd);
    return connected;
}

bool CanOpenXDisplay(const char* name) {
    xcb_connection_t* connection = xcb_connect(name, nullptr);
    const bool opened = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return opened;
}

}  // namespace

WindowSystemEnvironment WindowSystemEnvironmentOfThisProcess() {
    WindowSystemEnvironment environment;
    environment.qpaPlatform = std::getenv("QT_QPA_PLATFORM");
    environment.display = std::getenv("DISPLAY");
    environment.waylandDisplay = std::getenv("WAYLAND_DISPLAY");
    environment.waylandSocket = std::getenv("WAYLAND_SOCKET");
    environment.sessionType = std::getenv("XDG_SESSION_TYPE");
    environment.runtimeDirectory = std::getenv("XDG_RUNTIME_DIR");
    return environment;
}

std::string NoWindowSystemReason(int argc, char** argv, const WindowSystemEnvironment& environment) {
    // The command line wins over the environment, and an empty QT_QPA_PLATFORM is no choice, as in Qt.
    const char* chosen = QtOption(argc, argv, "-platform");
    if (chosen == nullptr && Set(environment.qpaPlatform)) {
        chosen = environment.qpaPlatform;
    }
    const Tried tried = WhatQtTries(chosen, environment);
    if (tried.needsNoDisplay) {
        return {};
    }

    const char* xDisplay = QtOption(argc, argv, "-display");
    const char* xSource = "-display";
    if (xDisplay == nullptr) {
        xDisplay = environment.display;
        xSource = "DISPLAY";
    }
    if (chosen == nullptr && !tried.wayland && !Set(xDisplay)) {
        return "neither DISPLAY nor WAYLAND_DISPLAY is set";
    }

    std::vector<std::string> reasons;
    // Wayland first: on a Wayland desktop an X connection could start Xwayland only to be closed again.
    if (tried.wayland) {
        if (Set(environment.waylandSocket)) {
            return {};  // a connection the compositor made for this program; it is Qt's to use, not ours
        }
        const bool named = environment.waylandDisplay != nullptr;
        const std::string name = named ? environment.waylandDisplay : "wayland-0";
        const std::string told = "the Wayland display \"" + name + "\"" + (named ? " (WAYLAND_DISPLAY)" : "");
        if (name.rfind('/', 0) == 0) {
            if (CanConnectToSocket(name)) {
                return {};
            }
            reasons.push_back(told + " cannot be reached");
        } else if (!Set(environment.runtimeDirectory)) {
            reasons.push_back(told + " cannot be found: XDG_RUNTIME_DIR is not set");
        } else if (CanConnectToSocket(std::string(environment.runtimeDirectory) + "/" + name)) {
            return {};
        } else {
            reasons.push_back(told + " cannot be reached");
        }
    }
    if (tried.x) {
        if (!Set(xDisplay)) {
            reasons.push_back("DISPLAY is not set");
        } else if (CanOpenXDisplay(xDisplay)) {
            return {};
        } else {
            reasons.push_back("the display \"" + std::string(xDisplay) + "\" (" + xSource +
                              ") cannot be opened");
        }
    }
    std::string reason;
    for (const std::string& part : reasons) {
        reason += (reason.empty() ? "" : ", and ") + part;
    }
    return reason;
}
