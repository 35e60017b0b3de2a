// Open-failure advice, the same words in fetchwell-cli and in the desktop program's error box.
#include "platform/posix/port_advice.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

// The group that may use the port, when it is one a user is usually put in (dialout, uucp, tty).
std::string PortGroup(const std::string& path) {
    // A path that cannot be stat'ed, or one whose group id is 0, yields no name, so the caller
    // falls back to asking for access instead of naming a group.
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || status.st_gid == 0) {
        return "";
    }
    // A group id with no entry in the group database also gives an empty name.
    const group* entry = getgrgid(status.st_gid);
    return entry != nullptr ? entry->gr_name : "";
}

}  // namespace

std::string OpenFailureAdvice(const PortOpenFailure& failure) {
    const std::string port = failure.path;
    // Refused line settings are checked before the error code, so this message wins whatever error
    // is set.
    if (failure.settingsNotTaken) {
        return "Cannot use " + port +
               ": it did not take the line settings (9600 baud, 8 data bits, no parity, 1 stop bit). It may "
               "not be the instrument's USB-serial port.";
    }
    switch (failure.error) {
        // Error 0 with the settings taken leaves nothing to say.
        case 0:
            return "";
        case ENODEV:
            // An empty path here means no port was found to open; with a named port, ENODEV falls
            // through to the system's wording at the end.
            if (port.empty()) {
                return "No FTDI USB-serial port (USB vendor 0403) was found: plug the ZT914 in, or name the "
                       "port "
                       "with --port (fetchwell-cli --list-ports lists them).";
            }
            break;
        case EACCES:
        case EPERM: {
            // With a group such as dialout, the advice names it in a usermod command; otherwise it
            // asks for access in general terms.
            std::string group = PortGroup(port);
            if (!group.empty()) {
                return "Cannot open " + port + ": permission denied. Add your user to the '" + group +
                       "' group (sudo usermod -aG " + group + " $USER), then log out and in again.";
            }
            return "Cannot open " + port + ": permission denied. Ask for read and write access to the port.";
        }
        case EBUSY:
            return "Cannot open " + port +
                   ": it is in use by another program. Close that program (fuser -v " + port +
                   " names it) and try again.";
        case EWOULDBLOCK:
            return "Cannot open " + port +
                   ": another program has locked it (another download, or a terminal program). Close that "
                   "program (fuser -v " +
                   port + " names it) and try again.";
        case ENOENT:
            return "Cannot open " + port + ": there is no such port (fetchwell-cli --list-ports lists them).";
        case ENOTTY:
            return "Cannot open " + port + ": it is not a serial port.";
        default:
            break;
    }
    // Reached by every unlisted error and by ENODEV on a named port: the path plus the system's
    // text for the error.
    return "Cannot open " + port + ": " + std::strerror(failure.error) + ".";
}
