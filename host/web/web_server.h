// --web [ADDRESS:]PORT: the station's web page, served by civetweb on
// threads of its own, beside the receiver. Read-only: GET and HEAD, the
// built-in pages, the JSON API and the charts of the gallery's
// allow-list, nothing else. At most `max_clients` connections are served
// at once; one more is answered 503 at once by a few spare threads. A
// request's line and headers are held to 16 KiB (civetweb answers a larger
// one 413 or 414 and closes), every read and write to 10 s. The server's
// threads run at a lower priority than the receiver's, so that a flood of
// requests slows the page, not the reception.
#pragma once

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>

#include "host/web/gallery_index.h"
#include "host/web/live_hub.h"

struct mg_context;
struct mg_connection;

namespace host {

class WebError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct WebSettings {
    std::string address = "127.0.0.1";
    int port = 0;  // 0: any free port
    int max_clients = 64;
};

// What the server shows, from the threads it serves on.
struct WebContent {
    LiveHub& hub;
    GalleryIndex& gallery;
    std::function<std::string()> status_json;  // /api/status
    std::function<std::string()> next_json;    // /api/next
    std::function<std::string()> live_page;    // /
};

class WebServer {
public:
    // Listening once constructed. Throws WebError.
    WebServer(const WebSettings& settings, WebContent content);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:8080/"
    std::string url() const;
    int active() const { return active_.load(); }

    static constexpr int k_spare_threads = 4;

private:
    static int begin_request(mg_connection* connection);
    void serve(mg_connection* connection);
    void stream(mg_connection* connection, LiveStream which);
    void send_file(mg_connection* connection, const ServedFile& file, bool head);

    WebSettings settings_;
    WebContent content_;
    std::atomic<int> active_{0};
    std::atomic<bool> stopping_{false};
    int port_ = 0;
    mg_context* context_ = nullptr;
};

}  // namespace host
