#include "support/RefusedPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>

namespace TestSupport {

quint16 refusedPort()
{
    // Bound without SO_REUSEADDR and never closed: the kernel keeps the port to this socket until the
    // process ends.
    static const quint16 port = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot bind a socket on 127.0.0.1");
        return quint16(ntohs(address.sin_port));
    }();
    return port;
}

QUrl refusedUrl()
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(refusedPort()));
}

} // namespace TestSupport
