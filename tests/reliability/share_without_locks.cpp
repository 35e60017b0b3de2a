// Loaded with LD_PRELOAD into a program under test: the report folder behaves as a network share without a
// lock service and without an atomic no-replace rename (NFS, CIFS, FUSE), where every rename and link is a
// round trip to the server. FETCHWELL_SHARE_NO_LINKS=1 takes hard links away too (FAT, some SMB mounts);
// FETCHWELL_SHARE_ROUND_TRIP_MS sets the round trip (400 ms unless given).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

void RoundTrip() {
    const char* setting = std::getenv("FETCHWELL_SHARE_ROUND_TRIP_MS");
    long milliseconds = setting != nullptr ? std::atol(setting) : 400;
    timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

bool LinksAreTakenAway() {
    const char* setting = std::getenv("FETCHWELL_SHARE_NO_LINKS");
    return setting != nullptr && setting[0] == '1';
}

}  // namespace

// The share has no locks; the instrument's port, a local device, keeps its own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"  // the function, not <fcntl.h>'s struct of the same name
extern "C" int flock(int descriptor, int operation) {
    struct stat status {};
    if (fstat(descriptor, &status) == 0 && S_ISCHR(status.st_mode)) {
        return static_cast<int>(syscall(SYS_flock, descriptor, operation));
    }
    errno = ENOLCK;
    return -1;
}
#pragma GCC diagnostic pop

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
    if (flags != 0) {
        errno = EINVAL;
        return -1;
    }
    RoundTrip();
    return static_cast<int>(syscall(SYS_renameat2, fromFolder, from, toFolder, to, 0));
}

extern "C" int rename(const char* from, const char* to) {
    RoundTrip();
    return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    if (LinksAreTakenAway()) {
        errno = EPERM;
        return -1;
    }
    RoundTrip();
    return static_cast<int>(syscall(SYS_linkat, fromFolder, from, toFolder, to, flags));
}

extern "C" int link(const char* from, const char* to) {
    return linkat(AT_FDCWD, from, AT_FDCWD, to, 0);
}
