// Loopback ports that nothing had bound a moment ago: each test takes its
// own, as several suites run at once on one machine.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace test_support {

inline std::uint16_t free_loopback_port(int type) {
    const int probe = ::socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(probe);
        throw std::runtime_error("no free loopback port");
    }
    ::close(probe);
    return ntohs(address.sin_port);
}

inline std::uint16_t free_tcp_port() { return free_loopback_port(SOCK_STREAM); }
inline std::uint16_t free_udp_port() { return free_loopback_port(SOCK_DGRAM); }

}  // namespace test_support
