/*
 * Starts civetweb, answers its requests for built-in pages, JSON, event streams and gallery files,
 * and stops it. civetweb calls begin_request on a worker thread, which finds the WebServer through
 * user_data and hands the connection to serve; that picks the answer by method and path. Short
 * answers go through answer, while stream holds its thread until the client goes or the server
 * stops, and send_file copies from an open descriptor. The threads share active_, which limits the
 * clients, and stopping_, which ends the streams.
 */
#include "host/web/web_server.h"

#include <civetweb.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

#include "host/web/pages.h"

namespace host {

namespace {

// On every answer: no guessing of types, no other site's scripts or frames.
constexpr std::string_view k_safe_headers =
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "X-Frame-Options: DENY\r\n"
    "Content-Security-Policy: default-src 'self'; img-src 'self' data:; style-src 'self'; "
    "script-src 'self'; connect-src 'self'; frame-ancestors 'none'\r\n";

// Silence allowed on an event stream; it is looked at only when a wait brought no events.
constexpr auto k_heartbeat = std::chrono::seconds{15};

void write_all(mg_connection* connection, std::string_view text) {
    mg_write(connection, text.data(), text.size());
}

// Headers and body are joined into one string and go out in one write. Each header in
// extra_headers must end in CRLF itself, because the blank line that ends the headers follows it
// directly.
void answer(mg_connection* connection, int status, const char* reason, std::string_view content_type,
            std::string_view body, bool head, std::string_view extra_headers = {}) {
    // Content-Length counts the body even for a HEAD, which is told the size a GET would get.
    std::string response = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " +
                           std::string(content_type) + "\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n" + std::string(k_safe_headers) + std::string(extra_headers) +
                           "\r\n";
    if (!head) response += body;
    write_all(connection, response);
}

void answer_text(mg_connection* connection, int status, const char* reason, std::string_view text, bool head,
                 std::string_view extra_headers = {}) {
    answer(connection, status, reason, "text/plain; charset=utf-8", std::string(text) + "\n", head, extra_headers);
}

// The server's threads yield to the receiver's: the same process, a
// lower priority (Linux gives each thread its own).
void* lower_priority(const mg_context*, int) {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    return nullptr;
}

// civetweb's own messages (a client gone, a timeout) are not the listener's business.
int quiet(const mg_connection*, const char*) { return 1; }

// Holds one place in the count for as long as it lives, so every way out of serve gives the place
// back. A copy would take one off the count twice.
class Counted {
public:
    explicit Counted(std::atomic<int>& count) : count_(count), position_(++count) {}
    ~Counted() { --count_; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    int position() const { return position_; }

private:
    std::atomic<int>& count_;
    int position_;
};

}  // namespace

// Everything serve reads is set before mg_start, since the worker threads may call it before the
// constructor returns.
WebServer::WebServer(const WebSettings& settings, WebContent content)
    : settings_(settings), content_(std::move(content)) {
    mg_init_library(0);
    // An IPv6 address has colons of its own, so it goes in brackets: ::1 with port 8080 becomes
    // [::1]:8080.
    const std::string listening = (settings.address.find(':') != std::string::npos
                                       ? "[" + settings.address + "]"
                                       : settings.address) +
                                  ":" + std::to_string(settings.port);
    // The threads beyond max_clients are there to refuse: with 64 clients, each possibly a stream
    // that keeps its thread, 4 of the 68 are left to answer 503.
    const std::string threads = std::to_string(settings.max_clients + k_spare_threads);
    std::array<const char*, 15> options{"listening_ports", listening.c_str(), "num_threads", threads.c_str(),
                                              "request_timeout_ms", "10000", "enable_keep_alive", "no",
                                              "max_request_size", "16384", "connection_queue", threads.c_str(),
                                              "enable_directory_listing", "no", nullptr};
    mg_callbacks callbacks{};
    callbacks.begin_request = &WebServer::begin_request;
    callbacks.log_message = &quiet;
    callbacks.init_thread = &lower_priority;
    context_ = mg_start(&callbacks, this, options.data());
    if (context_ == nullptr) {
        throw WebError("--web: cannot listen on " + listening + " (in use, or not an address of this host)");
    }
    mg_server_port ports[4]{};
    // With port 0 the system picks the port, so the bound one is read back for port() and url().
    if (mg_get_server_ports(context_, 4, ports) > 0) port_ = ports[0].port;
}

WebServer::~WebServer() {
    // Set before mg_stop, which waits for the worker threads: a stream would otherwise stay in its
    // loop while its client stays connected, and the stop would not finish.
    stopping_ = true;
    mg_stop(context_);
}

std::string WebServer::url() const {
    const std::string host = settings_.address.find(':') != std::string::npos ? "[" + settings_.address + "]"
                                                                             : settings_.address;
    return "http://" + host + ":" + std::to_string(port_) + "/";
}

int WebServer::begin_request(mg_connection* connection) {
    auto* server = static_cast<WebServer*>(mg_get_request_info(connection)->user_data);
    server->serve(connection);
    return 1;  // answered: civetweb does nothing more with it
}

void WebServer::serve(mg_connection* connection) {
    const mg_request_info* request = mg_get_request_info(connection);
    // Lives until serve returns, so a stream counts as a client for its whole length.
    const Counted counted(active_);
    const bool head = std::strcmp(request->request_method, "HEAD") == 0;
    // The connection has counted itself already, so with a limit of 64 the 64th is served and the
    // 65th refused.
    if (counted.position() > settings_.max_clients) {
        answer_text(connection, 503, "Service Unavailable",
                    "503: the station's page has " + std::to_string(settings_.max_clients) +
                        " clients already; try again in a moment",
                    head, "Retry-After: 10\r\n");
        return;
    }
    if (!head && std::strcmp(request->request_method, "GET") != 0) {
        answer_text(connection, 405, "Method Not Allowed", "405: the station's page is read-only", false,
                    "Allow: GET, HEAD\r\n");
        return;
    }
    const std::string path = request->local_uri_raw != nullptr ? request->local_uri_raw : "";
    // Paths are compared whole, and the gallery's files are asked last, so a chart's name cannot
    // take the place of a page or an API path.
    if (path == "/") {
        answer(connection, 200, "OK", "text/html; charset=utf-8", content_.live_page(), head,
               "Cache-Control: no-cache\r\n");
    } else if (const auto page = page_at(path)) {
        answer(connection, 200, "OK", page->content_type, page->body, head, "Cache-Control: no-cache\r\n");
    } else if (path == "/gallery") {
        answer(connection, 200, "OK", "text/html; charset=utf-8", *content_.gallery.page(), head,
               "Cache-Control: no-cache\r\n");
    } else if (path == "/api/status") {
        answer(connection, 200, "OK", "application/json", content_.status_json(), head, "Cache-Control: no-store\r\n");
    } else if (path == "/api/charts") {
        answer(connection, 200, "OK", "application/json", *content_.gallery.charts_json(), head,
               "Cache-Control: no-store\r\n");
    } else if (path == "/api/next") {
        answer(connection, 200, "OK", "application/json", content_.next_json(), head, "Cache-Control: no-store\r\n");
    } else if (path == "/api/live" || path == "/api/events") {
        if (head) {
            answer(connection, 200, "OK", "text/event-stream", "", true);
        } else {
            stream(connection, path == "/api/live" ? LiveStream::live : LiveStream::events);
        }
    } else if (const auto file = content_.gallery.file(path)) {
        send_file(connection, *file, head);
    } else {
        answer_text(connection, 404, "Not Found", "404: nothing here", head);
    }
}

// Runs on the connection's worker thread until the client goes, the hub drops it or the server
// stops. No length is sent, so the closing of the connection ends the answer.
void WebServer::stream(mg_connection* connection, LiveStream which) {
    const std::string headers = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                                "Connection: close\r\n" +
                                std::string(k_safe_headers) + "\r\n: velmoranth\n\n";
    if (mg_write(connection, headers.data(), headers.size()) <= 0) return;
    const std::shared_ptr<LiveClient> client = content_.hub.subscribe(which);
    auto quiet_since = std::chrono::steady_clock::now();
    while (!stopping_) {
        // The wait is bounded to half a second so that stopping_ and the heartbeat are looked at
        // even when no events come.
        const auto events = client->next(std::chrono::milliseconds{500});
        if (!events) break;  // dropped: it fell too far behind
        bool written = true;
        for (const auto& text : *events) {
            if (mg_write(connection, text->data(), text->size()) <= 0) {
                written = false;
                break;
            }
        }
        if (!written) break;
        const auto now = std::chrono::steady_clock::now();
        if (!events->empty()) {
            quiet_since = now;
        } else if (now - quiet_since > k_heartbeat) {
            // A comment now and then finds a client that has gone.
            if (mg_write(connection, ":\n\n", 3) <= 0) break;
            quiet_since = now;
        }
    }
    // Every way out of the loop comes here, so the subscription is ended once.
    content_.hub.unsubscribe(client);
}

// Opens the file before any header is written, so that a chart deleted since the gallery listed it
// can still be answered 404.
void WebServer::send_file(mg_connection* connection, const ServedFile& file, bool head) {
    const auto& dir = *content_.gallery.dir();
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // By its name in the folder, the name from the allow-list, never
    // through a link that may have been put there since.
    const int fd = folder < 0 ? -1 : ::openat(folder, file.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) ::close(folder);
    struct stat status {};
    // Type and size are asked of the open descriptor, not of the name, so they are those of the
    // very file that is sent.
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (fd >= 0) ::close(fd);
        answer_text(connection, 404, "Not Found", "404: that chart is no longer there", head);
        return;
    }
    const std::string headers = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(file.content_type) +
                                "\r\nContent-Length: " + std::to_string(status.st_size) +
                                "\r\nCache-Control: max-age=3600\r\nConnection: close\r\n" +
                                std::string(k_safe_headers) + "\r\n";
    if (mg_write(connection, headers.data(), headers.size()) > 0 && !head) {
        std::vector<char> block(64 * 1024);
        for (;;) {
            // A chart of 150,000 bytes goes out as 65,536, 65,536 and 18,928; then a read of 0
            // ends the loop, as a read error or a failed write does.
            const ssize_t got = ::read(fd, block.data(), block.size());
            if (got <= 0 || mg_write(connection, block.data(), static_cast<std::size_t>(got)) <= 0) break;
        }
    }
    ::close(fd);
}

}  // namespace host
