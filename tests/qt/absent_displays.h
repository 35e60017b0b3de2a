// Displays that cannot be opened, made sure of rather than guessed: a local X display number that no server
// holds, and a TCP display whose port is held closed by the test for as long as it needs it.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QString>

// ":N" for the first N from 7000 on that no X server serves here: neither its socket file nor its abstract
// socket (an X server on Linux listens on both, and libxcb tries the abstract one first) is in use.
inline QString UnusedLocalDisplay() {
    QFile sockets("/proc/net/unix");
    const QByteArray inUse = sockets.open(QIODevice::ReadOnly) ? sockets.readAll() : QByteArray();
    for (int number = 7000; number < 8000; ++number) {
        const QByteArray name = "/tmp/.X11-unix/X" + QByteArray::number(number);
        if (!QFile::exists(QString::fromLatin1(name)) && !inUse.contains(name + "\n")) {
            return ":" + QString::number(number);
        }
    }
    return {};
}

// "127.0.0.1:N" whose TCP port 6000 + N is bound by this object and never listened on: a connection is
// refused at once, and nothing else can take the port while the object lives.
class RefusedTcpDisplay {
  public:
    RefusedTcpDisplay() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ >= 0 && bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            ntohs(address.sin_port) > 6000) {
            name_ = "127.0.0.1:" + QString::number(ntohs(address.sin_port) - 6000);
        }
    }
    ~RefusedTcpDisplay() {
        if (socket_ >= 0) {
            close(socket_);
        }
    }
    RefusedTcpDisplay(const RefusedTcpDisplay&) = delete;
    RefusedTcpDisplay& operator=(const RefusedTcpDisplay&) = delete;

    // Empty when no port could be held.
    const QString& Name() const { return name_; }

  private:
    int socket_;
    QString name_;
};
