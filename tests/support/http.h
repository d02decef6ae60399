// A plain HTTP client for the web page's tests: a request sent as the
// bytes given, so that a test can send what no browser would, and the
// answer read until the server closes the connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace test_support {

struct HttpReply {
    int status = 0;  // 0: no answer
    std::string head;
    std::string body;
};

inline int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline HttpReply parse_reply(const std::string& text) {
    HttpReply reply;
    const auto end = text.find("\r\n\r\n");
    reply.head = text.substr(0, end);
    if (end != std::string::npos) reply.body = text.substr(end + 4);
    if (text.rfind("HTTP/1.", 0) == 0 && text.size() > 12) reply.status = std::stoi(text.substr(9, 3));
    return reply;
}

inline HttpReply http_raw(int port, const std::string& request) {
    const int fd = connect_loopback(port);
    if (fd < 0) return {};
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t wrote = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0) break;  // the server may close early on a request it refuses
        sent += static_cast<std::size_t>(wrote);
    }
    std::string text;
    char block[65536];
    for (ssize_t got; (got = ::recv(fd, block, sizeof block, 0)) > 0;) text.append(block, static_cast<std::size_t>(got));
    ::close(fd);
    return parse_reply(text);
}

inline HttpReply http_get(int port, const std::string& path) {
    return http_raw(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

// Until the server at `port` answers, at most `most`.
inline bool wait_for_http(int port, std::chrono::seconds most = std::chrono::seconds{20}) {
    const auto until = std::chrono::steady_clock::now() + most;
    while (std::chrono::steady_clock::now() < until) {
        if (http_get(port, "/api/status").status == 200) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds{50});
    }
    return false;
}

// A client of a server-sent event stream, reading on a thread of its own.
class EventStream {
public:
    EventStream(int port, const std::string& path) : fd_(connect_loopback(port)) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (fd_ >= 0) ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    }
    ~EventStream() { close(); }
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    bool connected() const { return fd_ >= 0; }
    // Reads until `text` has come or `most` has passed; true when it came.
    bool read_until(const std::string& text, std::chrono::milliseconds most) {
        const auto until = std::chrono::steady_clock::now() + most;
        while (received_.find(text) == std::string::npos) {
            if (fd_ < 0 || std::chrono::steady_clock::now() > until) return false;
            const timeval timeout{0, 200000};
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            char block[65536];
            const ssize_t got = ::recv(fd_, block, sizeof block, 0);
            if (got == 0) close();
            if (got > 0) received_.append(block, static_cast<std::size_t>(got));
        }
        return true;
    }
    const std::string& received() const { return received_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
    std::string received_;
};

}  // namespace test_support
