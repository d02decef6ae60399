// Between the run and the web page's clients. The run offers facts (its
// status, the tuning spectrum, the chart's rows, its events) from its own
// thread and never waits for the page: a bounded queue, and a fact
// offered when it is full is dropped and counted. A thread of the hub's
// own turns the facts into server-sent events, keeps what a new client
// is shown first (the status, the chart so far), and hands each client
// the events as shared, finished text; a client that falls too far
// behind is dropped, not waited for.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace host {

// The facts, as the run hands them over: copies, never references into it.
struct StatusFact {
    std::string json;  // an object
    std::string line;  // as the status line reads
};
struct SpectrumFact {
    std::vector<float> levels;  // 0 to 1, from 1,000 Hz up in 50 Hz steps
};
struct ChartBegunFact {
    std::uint32_t width = 0;
    std::string facts_json;  // an object: the line rate, IOC ...
};
struct RowsFact {
    std::uint64_t first = 0;   // the chart's row the first of these is
    std::uint32_t width = 0;
    std::vector<std::uint8_t> pixels;  // whole rows, 0 black to 255 white
};
struct RowsKeptFact {
    std::uint64_t rows = 0;  // the chart turned out to end there
};
struct EventFact {
    std::string json;  // the run's event as one JSON line
    bool charts_changed = false;  // a chart saved or removed: the gallery looks again
};
using LiveFact = std::variant<StatusFact, SpectrumFact, ChartBegunFact, RowsFact, RowsKeptFact, EventFact>;

// What a client follows: the live page's events, or the run's events alone.
enum class LiveStream { live, events };

class LiveClient {
public:
    // The client's next events, waiting up to `wait` for one; empty on a
    // quiet wait. None once the client is dropped or the hub has stopped.
    std::optional<std::vector<std::shared_ptr<const std::string>>> next(std::chrono::milliseconds wait);

private:
    friend class LiveHub;
    bool give(std::shared_ptr<const std::string> text, std::size_t most_bytes);
    void close();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::shared_ptr<const std::string>> waiting_;
    std::size_t bytes_ = 0;
    bool closed_ = false;
    LiveStream stream_ = LiveStream::live;
};

struct LiveCounts {
    std::uint64_t facts_dropped = 0;
    std::uint64_t clients_dropped = 0;
    std::size_t clients = 0;
};

class LiveHub {
public:
    // `on_charts_changed` runs on the hub's thread after a chart was saved
    // or removed.
    explicit LiveHub(std::function<void()> on_charts_changed = {});
    ~LiveHub();
    LiveHub(const LiveHub&) = delete;
    LiveHub& operator=(const LiveHub&) = delete;

    // From the run: never blocks for longer than a push. False when the
    // fact was dropped, the queue full.
    bool offer(LiveFact fact);

    // A new client, with what it is shown first queued for it.
    std::shared_ptr<LiveClient> subscribe(LiveStream stream);
    void unsubscribe(const std::shared_ptr<LiveClient>& client);

    // The last status offered, or "null"; its line, or empty.
    std::string status_json() const;
    std::string status_line() const;
    LiveCounts counts() const;
    // Until the hub has handled every fact offered so far.
    void wait_until_handled();

    static constexpr std::size_t k_queue_facts = 1024;
    // A client further behind than this is dropped: a chart's rows so far
    // and some seconds of what follows.
    static constexpr std::size_t k_client_bytes = 24 << 20;

private:
    void dispatch();
    void handle(const LiveFact& fact);
    void send(LiveStream stream, const std::shared_ptr<const std::string>& text);
    void add_rows(std::uint64_t first, std::uint32_t width, const std::vector<std::uint8_t>& pixels);
    std::shared_ptr<const std::string> rows_event(std::uint64_t first, std::size_t count) const;
    std::vector<std::shared_ptr<const std::string>> first_events() const;

    std::function<void()> on_charts_changed_;

    mutable std::mutex queue_mutex_;
    std::condition_variable queue_ready_;
    std::condition_variable queue_empty_;
    std::deque<LiveFact> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::atomic<std::uint64_t> facts_dropped_{0};

    // The dispatcher's state, which new clients are shown.
    mutable std::mutex state_mutex_;
    std::vector<std::shared_ptr<LiveClient>> clients_;
    std::uint64_t clients_dropped_ = 0;
    std::shared_ptr<const std::string> status_event_;
    std::string status_json_ = "null";
    std::string status_line_;
    std::shared_ptr<const std::string> spectrum_event_;
    std::shared_ptr<const std::string> chart_event_;
    std::uint32_t shown_width_ = 0;  // the chart's rows as the page shows them
    std::uint32_t shrink_ = 1;
    std::vector<std::vector<std::uint8_t>> rows_;  // shrunk, at most k_rows_kept
    // The rows so far as events of k_chunk_rows each, made once and shared
    // by every new client.
    std::vector<std::shared_ptr<const std::string>> row_chunks_;
    std::deque<std::shared_ptr<const std::string>> recent_events_;

    std::thread dispatcher_;

    static constexpr std::size_t k_rows_kept = 8000;
    static constexpr std::size_t k_chunk_rows = 64;
    static constexpr std::size_t k_recent_events = 20;
};

// A chart's row as the page shows it: a line at most 1,024 pixels wide,
// shrunk by a whole factor, each pixel the mean of those it stands for.
std::uint32_t shown_shrink(std::uint32_t width);

std::string base64(const std::uint8_t* data, std::size_t length);

}  // namespace host
