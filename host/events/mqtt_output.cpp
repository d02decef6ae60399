#include "host/events/mqtt_output.h"

#include <mosquitto.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/cli/in_quotes.h"
#include "host/cli/options.h"

namespace host {

namespace {

constexpr std::chrono::seconds k_connect_timeout{10};
constexpr int k_keepalive_seconds = 30;
// Waits between tries to connect again: from a second, doubling, to a minute.
constexpr unsigned k_first_wait_seconds = 1;
constexpr unsigned k_longest_wait_seconds = 60;
constexpr int k_qos = 1;  // each event arrives, at least once
// How long leaving may take to send what is still queued.
constexpr std::chrono::seconds k_leave_timeout{5};

// libmosquitto is set up once for the process.
void use_library() {
    static const int ready = [] {
        mosquitto_lib_init();
        return 0;
    }();
    (void)ready;
}

std::string state_after(const std::string& type) {
    if (type == "armed") return "armed";
    if (type == "start" || type == "phasing" || type == "progress") return "receiving";
    if (type == "stop") return "saving";
    if (type == "exit") return "exited";
    return {};
}

std::string status_payload(const std::string& state, const Event& event) {
    nlohmann::ordered_json status;
    status["state"] = state;
    status["time"] = utc_text(event.time);
    status["source"] = event.source;
    status["event"] = event.type;
    return status.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

MqttTarget parse_mqtt_url(std::string_view url) {
    const std::string form = "--mqtt: expected mqtt://HOST[:PORT]/TOPIC, not " + in_quotes(url);
    constexpr std::string_view scheme = "mqtt://";
    if (!url.starts_with(scheme)) throw UsageError(form);
    std::string_view rest = url.substr(scheme.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || slash + 1 == rest.size()) throw UsageError(form);
    std::string_view authority = rest.substr(0, slash);
    MqttTarget target;
    target.topic = rest.substr(slash + 1);
    if (target.topic.find_first_of("+#") != std::string::npos || target.topic.back() == '/') {
        throw UsageError("--mqtt: a topic to publish on has no + or # and does not end in /, not " +
                         in_quotes(target.topic));
    }
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        unsigned value = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (port.empty() || error != std::errc{} || end != port.data() + port.size() || value == 0 ||
            value > 65'535) {
            throw UsageError("--mqtt: the port is a number from 1 to 65535, not " + in_quotes(port));
        }
        target.port = static_cast<std::uint16_t>(value);
        authority = authority.substr(0, colon);
    }
    if (authority.starts_with('[') && authority.ends_with(']')) authority = authority.substr(1, authority.size() - 2);
    if (authority.empty()) throw UsageError(form);
    target.host = authority;
    return target;
}

std::unique_ptr<MqttOutput> MqttOutput::open(const MqttTarget& target) {
    use_library();
    std::unique_ptr<MqttOutput> output(new MqttOutput(target));
    mosquitto* client = output->client_;
    const std::string cannot = "--mqtt: cannot connect to the MQTT broker at " + output->where_ + ": ";
    if (client == nullptr) throw UsageError(cannot + "out of memory");
    const std::string offline = R"({"state":"offline"})";
    mosquitto_will_set(client, (target.topic + "/status").c_str(), static_cast<int>(offline.size()),
                       offline.data(), k_qos, true);
    mosquitto_reconnect_delay_set(client, k_first_wait_seconds, k_longest_wait_seconds, true);
    mosquitto_connect_callback_set(client, &MqttOutput::on_connect);
    mosquitto_disconnect_callback_set(client, &MqttOutput::on_disconnect);
    if (const int error = mosquitto_connect(client, target.host.c_str(), target.port, k_keepalive_seconds);
        error != MOSQ_ERR_SUCCESS) {
        throw UsageError(cannot + (error == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno))
                                                           : mosquitto_strerror(error)));
    }
    mosquitto_loop_start(client);
    std::unique_lock lock(output->mutex_);
    const bool answered = output->changed_.wait_for(lock, k_connect_timeout, [&] {
        return output->connected_ || output->refused_ >= 0;
    });
    if (!answered) throw UsageError(cannot + "it did not answer within 10 s");
    if (!output->connected_) throw UsageError(cannot + mosquitto_connack_string(output->refused_));
    return output;
}

MqttOutput::MqttOutput(MqttTarget target)
    : target_(std::move(target)),
      where_(target_.host + ":" + std::to_string(target_.port)),
      client_(mosquitto_new(nullptr, true, this)) {}

MqttOutput::~MqttOutput() {
    if (client_ == nullptr) return;
    // What is queued goes out before the clean leave, which keeps the
    // broker from sending the will.
    const auto give_up = std::chrono::steady_clock::now() + k_leave_timeout;
    while (mosquitto_want_write(client_) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
}

void MqttOutput::publish(const Event& event) {
    const std::string line = json_line(event);
    // Kept by the library while the broker is away, and sent once it is back.
    mosquitto_publish(client_, nullptr, (target_.topic + "/events").c_str(), static_cast<int>(line.size()),
                      line.data(), k_qos, false);
    std::string state = state_after(event.type);
    if (state.empty()) state = state_.empty() ? "running" : state_;
    set_state(state, event);
}

void MqttOutput::set_state(const std::string& state, const Event& event) {
    if (state == state_) return;
    state_ = state;
    std::string status = status_payload(state, event);
    publish_status(status);
    const std::lock_guard lock(mutex_);
    status_ = std::move(status);
}

void MqttOutput::publish_status(const std::string& status) {
    mosquitto_publish(client_, nullptr, (target_.topic + "/status").c_str(), static_cast<int>(status.size()),
                      status.data(), k_qos, true);
}

std::string MqttOutput::fault() const {
    const std::lock_guard lock(mutex_);
    return fault_;
}

void MqttOutput::on_connect(mosquitto*, void* self, int code) {
    auto& output = *static_cast<MqttOutput*>(self);
    const std::lock_guard lock(output.mutex_);
    if (code == 0) {
        // A broker started afresh has lost the retained state.
        if (!output.status_.empty()) output.publish_status(output.status_);
        output.connected_ = true;
        output.fault_.clear();
    } else if (!output.connected_) {
        output.refused_ = code;
    }
    output.changed_.notify_all();
}

void MqttOutput::on_disconnect(mosquitto*, void* self, int code) {
    auto& output = *static_cast<MqttOutput*>(self);
    if (code == 0) return;  // we left
    const std::lock_guard lock(output.mutex_);
    output.fault_ = "the MQTT broker at " + output.where_ +
                    " went away; the events are kept and sent once it is back";
}

}  // namespace host
