// A socket on 127.0.0.1 that listens and never accepts: connections complete and then hear
// nothing, as with a server that hangs. Closed with the object or by `close`.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace orvane::testing {

struct SilentPeer {
    int fd = -1;
    int port = 0;  //!< 0 when the socket could not be bound
    SilentPeer() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) return;
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) port = ntohs(address.sin_port);
    }
    ~SilentPeer() { close(); }
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;

    //! Closes the socket: waiting connections fail.
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
    //! True while a connection waits to be accepted: a client has connected and hears nothing.
    [[nodiscard]] bool has_waiting_connection() const {
        pollfd waiting{fd, POLLIN, 0};
        return fd >= 0 && ::poll(&waiting, 1, 0) == 1 && (waiting.revents & POLLIN) != 0;
    }
};

}  // namespace orvane::testing
