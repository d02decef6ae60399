/*
 * Builds events, writes them as JSON lines and passes them from a run to its outputs.
 * EventBus::publish first reports new output faults as `error` events and then delivers the event
 * itself; both go through deliver, which stamps a copy and hands it to the sinks in turn. The bus
 * keeps sinks_ and told_ in step, one entry for each sink at the same index.
 */
#include "host/events/event.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <nlohmann/json.hpp>

namespace host {

Event& Event::set(std::string name, Value value) {
    const auto same = std::find_if(fields.begin(), fields.end(),
                                   [&](const Field& field) { return field.name == name; });
    if (same != fields.end()) {
        // A replaced fact keeps its first position, so setting "a", "b" and "a" again still writes
        // "a" before "b".
        same->value = std::move(value);
    } else {
        fields.push_back({std::move(name), std::move(value)});
    }
    return *this;
}

// The pointer leads into `fields`, so a later set() that adds a fact can leave it dangling. Null
// means no such fact.
const Event::Value* Event::find(std::string_view name) const {
    const auto found = std::find_if(fields.begin(), fields.end(),
                                    [&](const Field& field) { return field.name == name; });
    return found == fields.end() ? nullptr : &found->value;
}

std::string utc_text(std::chrono::system_clock::time_point time) {
    // Rounding down explicitly matters because to_time_t may round on its own. 1,234,567 ms after
    // the epoch gives 1,234 seconds and a fraction of 567: "1970-01-01T00:20:34.567Z".
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(time);
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::floor<std::chrono::seconds>(millis));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    const auto fraction = (millis.time_since_epoch() % std::chrono::seconds{1}).count();
    std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(fraction));
    return text;
}

std::string json_line(const Event& event) {
    nlohmann::ordered_json line;
    // Fields are assigned by key after these three, so a field named "event", "time" or "source"
    // would replace the value here.
    line["event"] = event.type;
    line["time"] = utc_text(event.time);
    line["source"] = event.source;
    for (const Event::Field& field : event.fields) {
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, double>) {
                    // JSON has no infinity; a figure that could not be had is null.
                    if (std::isfinite(value)) {
                        line[field.name] = value;
                    } else {
                        line[field.name] = nullptr;
                    }
                } else {
                    line[field.name] = value;
                }
            },
            field.value);
    }
    // Text from outside (a file name, a server's message) that is not
    // UTF-8 is written with replacement characters rather than refused.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

EventSink& no_events() {
    class NoEvents final : public EventSink {
    public:
        void publish(const Event&) override {}
    };
    // One shared object, made on the first call; callers must not delete it.
    static NoEvents none;
    return none;
}

void EventBus::add(std::unique_ptr<EventSink> output) {
    // Registered before the move, while `output` still points to the sink. Moving the pointer does
    // not move the sink, so the address stays good; `output` must not be null.
    add(*output);
    owned_.push_back(std::move(output));
}

void EventBus::add(EventSink& listener) {
    sinks_.push_back(&listener);
    told_.emplace_back();
}

void EventBus::publish(const Event& event) {
    tell_faults();
    deliver(event);
}

void EventBus::tell_faults() {
    for (std::size_t i = 0; i < sinks_.size(); ++i) {
        std::string fault = sinks_[i]->fault();
        // Only a change is told. A fault that lasts is published once; when it clears, told_
        // becomes empty, so its return is published again, while faults_seen_ still lists it once.
        if (fault == told_[i]) continue;
        told_[i] = fault;
        if (fault.empty()) continue;
        if (std::find(faults_seen_.begin(), faults_seen_.end(), fault) == faults_seen_.end()) {
            faults_seen_.push_back(fault);
        }
        // Uses deliver, since publish would call back into this function.
        deliver(Event("error").set("message", fault));
    }
}

std::string EventBus::fault() const {
    for (const EventSink* sink : sinks_) {
        if (std::string fault = sink->fault(); !fault.empty()) return fault;
    }
    return {};
}

std::vector<std::string> EventBus::finish_outputs() {
    std::vector<std::string> undelivered;
    // A sink that fails to finish does not keep the later ones from finishing.
    for (EventSink* sink : sinks_) {
        if (std::string fault = sink->finish(); !fault.empty()) undelivered.push_back(std::move(fault));
    }
    return undelivered;
}

void EventBus::deliver(Event event) {
    // The epoch stands for "not set". The event was taken by value, so stamping leaves the
    // caller's own unchanged.
    if (event.time == std::chrono::system_clock::time_point{}) {
        event.time = std::chrono::system_clock::now();
    }
    event.source = source_;
    // Counted once for each event, however many sinks there are, even none.
    if (event.type == "saved") ++charts_saved_;
    for (EventSink* sink : sinks_) sink->publish(event);
}

}  // namespace host
