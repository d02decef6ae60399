// What happened during a run, as other programs follow it: a type
// ("armed", "start", "saved" ...), the moment (UTC), the signal's source,
// and the facts of that type under the same names wherever the event goes
// (a file of JSON lines, an MQTT broker, the station's page). docs/events.md
// lists every type and its fields.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace host {

struct Event {
    using Value = std::variant<bool, std::int64_t, double, std::string, std::vector<std::string>>;
    struct Field {
        std::string name;
        Value value;
    };

    explicit Event(std::string event_type) : type(std::move(event_type)) {}

    // Sets a fact, replacing one of the same name; returns the event, so
    // that facts can be chained.
    Event& set(std::string name, Value value);
    const Value* find(std::string_view name) const;

    std::string type;
    // Stamped by the bus as the event is published, unless set before.
    std::chrono::system_clock::time_point time{};
    std::string source;
    std::vector<Field> fields;  // in the order they were first set
};

// The event as one line of JSON, without the newline:
// {"event":TYPE,"time":"2026-12-21T10:00:00.123Z","source":SOURCE,FIELDS...}
std::string json_line(const Event& event);
// A moment as the events write it: UTC, to the millisecond.
std::string utc_text(std::chrono::system_clock::time_point time);

// Takes the events of a run: an output (a file, a broker) or a listener.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void publish(const Event& event) = 0;
    // An output that cannot deliver now or any more (a full disk, a broker
    // gone): what is wrong, in one line; empty while it works.
    virtual std::string fault() const { return {}; }
    // The run has ended: delivers what is still to go, within a few
    // seconds; what could not be, in one line, or empty.
    virtual std::string finish() { return {}; }
};

// Takes events and drops them, for a run with no outputs.
EventSink& no_events();

// Where a run publishes: stamps each event with the moment and the source
// and passes it to every output and listener, in the order they were added.
class EventBus final : public EventSink {
public:
    // The signal the events are about, as the command line named it.
    void set_source(std::string source) { source_ = std::move(source); }
    const std::string& source() const { return source_; }

    void add(std::unique_ptr<EventSink> output);
    // A listener that outlives the bus (the station's page, a test).
    void add(EventSink& listener);

    void publish(const Event& event) override;
    // `saved` events published so far.
    int charts_saved() const { return charts_saved_; }

    // Publishes an `error` for each output's fault not told yet; publish()
    // looks first, and a run looks now and then between events.
    void tell_faults();
    // The first output's fault now, for the status; empty while all work.
    std::string fault() const override;
    // Every fault the outputs had during the run, in order, each once: for
    // standard error at the end.
    const std::vector<std::string>& faults_seen() const { return faults_seen_; }
    // Each output's finish(): what could not be delivered, in order.
    std::vector<std::string> finish_outputs();

private:
    void deliver(Event event);

    std::string source_;
    std::vector<std::unique_ptr<EventSink>> owned_;
    std::vector<EventSink*> sinks_;
    std::vector<std::string> told_;  // each output's fault as last told
    std::vector<std::string> faults_seen_;
    int charts_saved_ = 0;
};

}  // namespace host
