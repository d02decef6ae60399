/*
 * Carries facts from the run to the web clients in two stages with separate locks. offer puts a
 * fact on a bounded queue; the dispatcher thread takes the whole queue, updates the stored state
 * fact by fact and gives the event text to the clients of the matching stream. Each client has a
 * queue of its own, which its reader empties through next. subscribe queues the stored state and
 * adds the client under one hold of the state lock, so no event falls between the replay and the
 * live feed. A client's lock may be taken while the state lock is held, not the other way round.
 */
#include "host/web/live_hub.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace host {

namespace {

// Frames one server-sent event. An empty name leaves out the event line, and a browser then
// delivers it to onmessage. The data must be a single line, since only its start gets the "data: "
// prefix.
std::shared_ptr<const std::string> sse(std::string_view name, const std::string& data) {
    auto text = std::make_shared<std::string>();
    // The 16 is the fixed text: 7 for "event: ", 1 for its newline, 6 for "data: " and 2 for the
    // closing newlines.
    text->reserve(data.size() + name.size() + 16);
    if (!name.empty()) {
        *text += "event: ";
        *text += name;
        *text += '\n';
    }
    *text += "data: ";
    *text += data;
    *text += "\n\n";
    return text;
}

}  // namespace

std::string base64(const std::uint8_t* data, std::size_t length) {
    static constexpr char k_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Four digits for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    text.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < length because length - 2 would wrap round for inputs shorter than two
    // bytes.
    for (; i + 2 < length; i += 3) {
        const std::uint32_t triple = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) text += k_digits[(triple >> shift) & 0x3F];
    }
    // One or two bytes are left, padded with zero bits and then '='. The single byte 0x4D gives
    // digits 19 and 16, so "TQ==".
    if (i < length) {
        std::uint32_t triple = std::uint32_t{data[i]} << 16;
        if (i + 1 < length) triple |= std::uint32_t{data[i + 1]} << 8;
        text += k_digits[(triple >> 18) & 0x3F];
        text += k_digits[(triple >> 12) & 0x3F];
        text += i + 1 < length ? k_digits[(triple >> 6) & 0x3F] : '=';
        text += '=';
    }
    return text;
}

// Rounds up, so 1024 gives 1, 1025 gives 2 and 1809 gives 2. The minimum of 1 keeps a width of 0
// from causing a division by zero later.
std::uint32_t shown_shrink(std::uint32_t width) { return std::max<std::uint32_t>(1, (width + 1023) / 1024); }

// --- a client ------------------------------------------------------------

std::optional<std::vector<std::shared_ptr<const std::string>>> LiveClient::next(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // The condition is tested again on each wake-up, so a spurious one does not end the wait
    // early.
    ready_.wait_for(lock, wait, [this] { return closed_ || !waiting_.empty(); });
    if (closed_) return std::nullopt;
    std::vector<std::shared_ptr<const std::string>> taken(waiting_.begin(), waiting_.end());
    waiting_.clear();
    // bytes_ counts only text not yet taken, so the limit in give measures how far the client
    // lags, not how much it has received.
    bytes_ = 0;
    return taken;
}

bool LiveClient::give(std::shared_ptr<const std::string> text, std::size_t most_bytes) {
    {
        const std::lock_guard lock(mutex_);
        if (closed_) return false;
        bytes_ += text->size();
        // The text that passes the limit is not queued and the backlog goes with it: the client
        // sees its stream end instead of a stream with a gap.
        if (bytes_ > most_bytes) {
            closed_ = true;
            waiting_.clear();
        } else {
            waiting_.push_back(std::move(text));
        }
    }
    ready_.notify_all();
    return !closed_;
}

void LiveClient::close() {
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        waiting_.clear();
    }
    ready_.notify_all();
}

// --- the hub ---------------------------------------------------------------

LiveHub::LiveHub(std::function<void()> on_charts_changed)
    : on_charts_changed_(std::move(on_charts_changed)), dispatcher_([this] { dispatch(); }) {}

// The thread is joined before the members it uses are destroyed. The clients are closed after
// that, which wakes readers still waiting in next.
LiveHub::~LiveHub() {
    {
        const std::lock_guard lock(queue_mutex_);
        stopping_ = true;
    }
    queue_ready_.notify_all();
    dispatcher_.join();
    const std::lock_guard lock(state_mutex_);
    for (const auto& client : clients_) client->close();
}

bool LiveHub::offer(LiveFact fact) {
    {
        const std::lock_guard lock(queue_mutex_);
        // When full, the new fact is the one lost; those already queued keep their order.
        if (queue_.size() >= k_queue_facts) {
            ++facts_dropped_;
            return false;
        }
        queue_.push_back(std::move(fact));
    }
    queue_ready_.notify_one();
    return true;
}

void LiveHub::wait_until_handled() {
    std::unique_lock lock(queue_mutex_);
    // An empty queue is not enough: the dispatcher empties it before handling the batch, and busy_
    // covers that time.
    queue_empty_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

// The hub's thread runs this. dispatcher_ is declared after the state used here, so that state
// exists before the thread starts.
void LiveHub::dispatch() {
    std::unique_lock lock(queue_mutex_);
    for (;;) {
        queue_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // Stopping comes before work: facts still queued are discarded.
        if (stopping_) return;
        std::deque<LiveFact> taken;
        taken.swap(queue_);
        busy_ = true;
        // Released while the batch is handled, so the run can go on offering facts and waits at
        // most for the swap.
        lock.unlock();
        for (const LiveFact& fact : taken) handle(fact);
        lock.lock();
        busy_ = false;
        if (queue_.empty()) queue_empty_.notify_all();
    }
}

void LiveHub::handle(const LiveFact& fact) {
    // The state and the clients change together: a client that joins
    // between the two would be shown the same event twice.
    std::unique_lock lock(state_mutex_);
    if (const auto* status = std::get_if<StatusFact>(&fact)) {
        status_event_ = sse("status", status->json);
        status_json_ = status->json;
        status_line_ = status->line;
        send(LiveStream::live, status_event_);
    } else if (const auto* spectrum = std::get_if<SpectrumFact>(&fact)) {
        nlohmann::json levels = nlohmann::json::array();
        // Three decimals keep the JSON short: 0.1 held as a float would otherwise print as
        // 0.10000000149011612.
        for (const float level : spectrum->levels) levels.push_back(std::round(static_cast<double>(level) * 1000.0) / 1000.0);
        spectrum_event_ = sse("spectrum", nlohmann::json{{"from_hz", 1000}, {"step_hz", 50}, {"levels", levels}}.dump());
        send(LiveStream::live, spectrum_event_);
    } else if (const auto* begun = std::get_if<ChartBegunFact>(&fact)) {
        // A chart 1809 wide gets a shrink of 2 and a shown width of (1809 + 1) / 2 = 905. The old
        // rows go at the same time, since they are only valid for the old width.
        shrink_ = shown_shrink(begun->width);
        shown_width_ = (begun->width + shrink_ - 1) / shrink_;
        rows_.clear();
        row_chunks_.clear();
        // facts_json is pasted in as it is, so it must be a valid JSON object on one line.
        chart_event_ = sse("chart", "{\"width\":" + std::to_string(shown_width_) + ",\"facts\":" + begun->facts_json + "}");
        send(LiveStream::live, chart_event_);
    } else if (const auto* rows = std::get_if<RowsFact>(&fact)) {
        add_rows(rows->first, rows->width, rows->pixels);
    } else if (const auto* kept = std::get_if<RowsKeptFact>(&fact)) {
        if (kept->rows < rows_.size()) rows_.resize(kept->rows);
        // A chunk that holds a cut row is dropped whole. Cut to 100 rows, one chunk of 64 stays,
        // and first_events sends rows 64 to 99 separately.
        row_chunks_.resize(std::min(row_chunks_.size(), rows_.size() / k_chunk_rows));
        send(LiveStream::live, sse("cut", "{\"rows\":" + std::to_string(kept->rows) + "}"));
    } else if (const auto* event = std::get_if<EventFact>(&fact)) {
        auto shown = sse("run", event->json);
        recent_events_.push_back(shown);
        if (recent_events_.size() > k_recent_events) recent_events_.pop_front();
        send(LiveStream::live, shown);
        // Sent without a name because the gallery page listens with onmessage, which does not
        // receive named events.
        send(LiveStream::events, sse("", event->json));
        if (event->charts_changed && on_charts_changed_) {
            // Unlocked first, so a slow callback does not hold up subscribers, and one that calls
            // back into the hub's state does not deadlock. Nothing below touches the state again.
            lock.unlock();
            on_charts_changed_();
        }
    }
}

// Called with state_mutex_ held.
void LiveHub::add_rows(std::uint64_t first, std::uint32_t width, const std::vector<std::uint8_t>& pixels) {
    // Rows that would not shrink to the current chart's width are ignored, as are rows that come
    // before any chart has begun.
    if (width == 0 || shown_width_ == 0 || (width + shrink_ - 1) / shrink_ != shown_width_) return;
    const std::size_t count = pixels.size() / width;
    const std::size_t begin = rows_.size();
    for (std::size_t row = 0; row < count; ++row) {
        // Only the next row in sequence is taken. With 100 rows held, a fact of four rows from 98
        // skips 98 and 99 and adds 100 and 101; after a gap, nothing more is added.
        if (first + row != rows_.size() || rows_.size() >= k_rows_kept) continue;
        std::vector<std::uint8_t> shown(shown_width_);
        for (std::uint32_t x = 0; x < shown_width_; ++x) {
            std::uint32_t sum = 0, taken = 0;
            // The last shown pixel may cover fewer: at width 1809 and shrink 2, pixel 904 covers
            // column 1808 alone. Hence the division by taken, not by shrink_.
            for (std::uint32_t from = x * shrink_; from < std::min(width, (x + 1) * shrink_); ++from, ++taken) {
                sum += pixels[row * width + from];
            }
            // Adding half the divisor rounds to nearest: 10 and 13 give (23 + 1) / 2 = 12.
            shown[x] = static_cast<std::uint8_t>((sum + taken / 2) / taken);
        }
        rows_.push_back(std::move(shown));
        if (rows_.size() % k_chunk_rows == 0) {
            row_chunks_.push_back(rows_event(rows_.size() - k_chunk_rows, k_chunk_rows));
        }
    }
    if (rows_.size() > begin) send(LiveStream::live, rows_event(begin, rows_.size() - begin));
}

// Called with state_mutex_ held.
std::shared_ptr<const std::string> LiveHub::rows_event(std::uint64_t first, std::size_t count) const {
    // The range must lie within rows_, as the indexing is unchecked.
    std::vector<std::uint8_t> pixels;
    pixels.reserve(count * shown_width_);
    for (std::size_t row = first; row < first + count; ++row) {
        pixels.insert(pixels.end(), rows_[row].begin(), rows_[row].end());
    }
    return sse("rows", "{\"first\":" + std::to_string(first) + ",\"width\":" + std::to_string(shown_width_) +
                           ",\"pixels\":\"" + base64(pixels.data(), pixels.size()) + "\"}");
}

// Called with state_mutex_ held.
void LiveHub::send(LiveStream stream, const std::shared_ptr<const std::string>& text) {
    for (auto client = clients_.begin(); client != clients_.end();) {
        // give returns false once a client is closed, and it is then counted and removed. erase
        // returns the next client, so the loop moves on by itself only in the other branch.
        if ((*client)->stream_ == stream && !(*client)->give(text, k_client_bytes)) {
            ++clients_dropped_;
            client = clients_.erase(client);
        } else {
            ++client;
        }
    }
}

// Called with state_mutex_ held.
std::vector<std::shared_ptr<const std::string>> LiveHub::first_events() const {
    // The chart has to come before its rows, because the page ignores rows whose width is not that
    // of the chart it has begun.
    std::vector<std::shared_ptr<const std::string>> events;
    if (status_event_) events.push_back(status_event_);
    if (spectrum_event_) events.push_back(spectrum_event_);
    events.insert(events.end(), recent_events_.begin(), recent_events_.end());
    if (chart_event_) {
        events.push_back(chart_event_);
        events.insert(events.end(), row_chunks_.begin(), row_chunks_.end());
        // Rows past the last full chunk are encoded for this client: 150 rows give two chunks and
        // an event for rows 128 to 149.
        const std::size_t chunked = row_chunks_.size() * k_chunk_rows;
        if (rows_.size() > chunked) events.push_back(rows_event(chunked, rows_.size() - chunked));
    }
    return events;
}

std::shared_ptr<LiveClient> LiveHub::subscribe(LiveStream stream) {
    auto client = std::make_shared<LiveClient>();
    client->stream_ = stream;
    const std::lock_guard lock(state_mutex_);
    if (stream == LiveStream::live) {
        for (auto& text : first_events()) client->give(std::move(text), k_client_bytes);
    }
    clients_.push_back(client);
    return client;
}

void LiveHub::unsubscribe(const std::shared_ptr<LiveClient>& client) {
    // Closed before the state lock is taken, so a waiting reader wakes at once. A client the hub
    // has already dropped is simply not found by the erase.
    client->close();
    const std::lock_guard lock(state_mutex_);
    std::erase(clients_, client);
}

std::string LiveHub::status_json() const {
    const std::lock_guard lock(state_mutex_);
    return status_json_;
}

std::string LiveHub::status_line() const {
    const std::lock_guard lock(state_mutex_);
    return status_line_;
}

LiveCounts LiveHub::counts() const {
    const std::lock_guard lock(state_mutex_);
    // facts_dropped_ is atomic because offer raises it under the queue's lock, while it is read
    // here under the state's.
    return {facts_dropped_.load(), clients_dropped_, clients_.size()};
}

}  // namespace host
