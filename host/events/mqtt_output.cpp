#include "host/events/mqtt_output.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>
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
// Messages kept for a broker that is away, at most: the oldest go first.
constexpr std::size_t k_most_waiting = 10'000;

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

// %XX as the byte XX; nothing when a % is not followed by two hex digits.
std::optional<std::string> percent_decoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        if (text.size() - i < 3) return std::nullopt;
        unsigned byte = 0;
        const auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, byte, 16);
        if (error != std::errc{} || end != text.data() + i + 3) return std::nullopt;
        decoded += static_cast<char>(byte);
        i += 2;
    }
    return decoded;
}

}  // namespace

std::string without_password(std::string_view url) {
    const std::size_t scheme = url.find("://");
    const std::size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
    // The last @ of all, not of the part before the topic: a password typed
    // with a / in it, unencoded, is hidden too.
    const std::size_t at = url.rfind('@');
    if (at == std::string_view::npos || at < from) return std::string(url);
    const std::size_t colon = url.find(':', from);
    if (colon > at) return std::string(url);
    return std::string(url.substr(0, colon + 1)) + "***" + std::string(url.substr(at));
}

MqttTarget parse_mqtt_url(std::string_view url, const char* password_from_environment) {
    // A part of an address with a login in it is shown in the whole address,
    // its password hidden: the part may hold some of a password typed with
    // a / or a # in it, unencoded.
    const bool login = url.find('@') != std::string_view::npos;
    const auto shown = [&](std::string_view part) {
        return login ? "in " + in_quotes(without_password(url)) : "not " + in_quotes(part);
    };
    const std::string form =
        "--mqtt: expected mqtt://[USER[:PASSWORD]@]HOST[:PORT]/TOPIC, not " + in_quotes(without_password(url));
    constexpr std::string_view scheme = "mqtt://";
    if (!url.starts_with(scheme)) throw UsageError(form);
    std::string_view rest = url.substr(scheme.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || slash + 1 == rest.size()) throw UsageError(form);
    std::string_view authority = rest.substr(0, slash);
    MqttTarget target;
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view user_info = authority.substr(0, at);
        const std::size_t colon = user_info.find(':');
        const auto user = percent_decoded(user_info.substr(0, colon));
        if (!user || user->empty()) throw UsageError("--mqtt: the user name before @ is missing or badly encoded");
        target.username = *user;
        if (colon != std::string_view::npos) {
            target.password = percent_decoded(user_info.substr(colon + 1));
            if (!target.password) throw UsageError("--mqtt: the password is badly encoded (%XX for each byte)");
        } else if (password_from_environment != nullptr) {
            target.password = password_from_environment;
        }
        authority = authority.substr(at + 1);
    }
    target.topic = rest.substr(slash + 1);
    if (target.topic.find_first_of("+#") != std::string::npos || target.topic.back() == '/') {
        throw UsageError("--mqtt: a topic to publish on has no + or # and does not end in /, " +
                         shown(target.topic));
    }
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        unsigned value = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (port.empty() || error != std::errc{} || end != port.data() + port.size() || value == 0 ||
            value > 65'535) {
            throw UsageError("--mqtt: the port is a number from 1 to 65535, " + shown(port));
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
    if (!target.username.empty() &&
        mosquitto_username_pw_set(client, target.username.c_str(),
                                  target.password ? target.password->c_str() : nullptr) != MOSQ_ERR_SUCCESS) {
        throw UsageError(cannot + "out of memory");
    }
    mosquitto_reconnect_delay_set(client, k_first_wait_seconds, k_longest_wait_seconds, true);
    mosquitto_connect_callback_set(client, &MqttOutput::on_connect);
    mosquitto_disconnect_callback_set(client, &MqttOutput::on_disconnect);
    mosquitto_publish_callback_set(client, &MqttOutput::on_publish);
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
    if (!output->connected_) {
        // The refusal has stopped the loop's tries (on_connect): let it end on
        // its own rather than cancel it inside a try.
        const int refused = output->refused_;
        lock.unlock();
        mosquitto_loop_stop(client, false);
        output->finished_ = true;
        throw UsageError(cannot + mosquitto_connack_string(refused));
    }
    return output;
}

MqttOutput::MqttOutput(MqttTarget target)
    : target_(std::move(target)),
      where_(target_.host + ":" + std::to_string(target_.port)),
      client_(mosquitto_new(nullptr, true, this)) {}

MqttOutput::~MqttOutput() {
    if (client_ == nullptr) return;
    finish();
    mosquitto_destroy(client_);
}

std::string MqttOutput::finish() {
    if (client_ == nullptr || finished_) return {};
    finished_ = true;
    std::unique_lock lock(mutex_);
    std::size_t undelivered = 0;
    bool online = false;
    if (connected_) {
        // Everything is acknowledged before the clean leave, which keeps the
        // broker from sending the will; a broker that is away may yet come
        // back meanwhile.
        const auto give_up = std::chrono::steady_clock::now() + k_leave_timeout;
        changed_.wait_until(lock, give_up, [this] { return unacknowledged_ == 0 && waiting_.empty(); });
        undelivered = unacknowledged_ + waiting_.size() + given_up_;
        online = online_;
        lock.unlock();
        const bool leaving = mosquitto_disconnect(client_) == MOSQ_ERR_SUCCESS;
        lock.lock();
        if (leaving) changed_.wait_until(lock, give_up, [this] { return left_; });
    }
    const bool left = left_;
    lock.unlock();
    mosquitto_loop_stop(client_, !left);
    if (undelivered == 0) return {};
    return std::to_string(undelivered) + (undelivered == 1 ? " message" : " messages") + " for the MQTT broker at " +
           where_ + " could not be delivered: " +
           (online ? "it did not acknowledge them within 5 s of the end" : "it was away when the run ended");
}

void MqttOutput::publish(const Event& event) {
    send({target_.topic + "/events", json_line(event), false});
    std::string state = state_after(event.type);
    if (state.empty()) state = state_.empty() ? "running" : state_;
    set_state(state, event);
}

void MqttOutput::set_state(const std::string& state, const Event& event) {
    if (state == state_) return;
    state_ = state;
    std::string status = status_payload(state, event);
    {
        const std::lock_guard lock(mutex_);
        status_ = status;
    }
    send({target_.topic + "/status", std::move(status), true});
}

void MqttOutput::send(Message message) {
    const std::lock_guard in_order(sending_);
    {
        const std::lock_guard lock(mutex_);
        // Behind those that wait, or the broker would have them out of order.
        if (!online_ || !waiting_.empty()) {
            keep(std::move(message));
            return;
        }
    }
    hand_over(std::move(message));
}

bool MqttOutput::hand_over(Message message) {
    {
        const std::lock_guard lock(mutex_);
        ++unacknowledged_;  // before: the acknowledgement may come at once
    }
    const int error = mosquitto_publish(client_, nullptr, message.topic.c_str(), static_cast<int>(message.payload.size()),
                                        message.payload.data(), k_qos, message.retain);
    if (error == MOSQ_ERR_SUCCESS) return true;
    const std::lock_guard lock(mutex_);
    --unacknowledged_;
    // The library takes nothing while the connection is down.
    if (error == MOSQ_ERR_NO_CONN) {
        keep(std::move(message));
        return false;
    }
    ++given_up_;
    changed_.notify_all();
    return true;
}

void MqttOutput::keep(Message message) {
    waiting_.push_back(std::move(message));
    if (waiting_.size() > k_most_waiting) {
        waiting_.pop_front();
        ++given_up_;
    }
}

void MqttOutput::on_publish(mosquitto*, void* self, int) {
    auto& output = *static_cast<MqttOutput*>(self);
    const std::lock_guard lock(output.mutex_);
    --output.unacknowledged_;
    output.changed_.notify_all();
}

std::string MqttOutput::fault() const {
    const std::lock_guard lock(mutex_);
    return fault_;
}

void MqttOutput::on_connect(mosquitto*, void* self, int code) {
    auto& output = *static_cast<MqttOutput*>(self);
    if (code != 0) {
        const std::lock_guard lock(output.mutex_);
        if (!output.connected_) {
            // A broker that refuses the first connection refuses every try:
            // the run ends, and the loop is told to try no more.
            output.refused_ = code;
            mosquitto_disconnect(output.client_);
        }
        output.changed_.notify_all();
        return;
    }
    const std::lock_guard in_order(output.sending_);
    std::deque<Message> waiting;
    std::string status;
    {
        const std::lock_guard lock(output.mutex_);
        output.connected_ = true;
        output.online_ = true;
        output.fault_.clear();
        waiting.swap(output.waiting_);
        status = output.status_;
        output.changed_.notify_all();
    }
    // A broker started afresh has lost the retained state: set again, unless
    // a newer one waits.
    const bool status_waits = std::any_of(waiting.begin(), waiting.end(), [](const Message& m) { return m.retain; });
    if (!status_waits && !status.empty()) waiting.push_back({output.target_.topic + "/status", status, true});
    while (!waiting.empty()) {
        if (!output.hand_over(std::move(waiting.front()))) {
            // Down again: the rest wait, in order, behind the one kept.
            waiting.pop_front();
            const std::lock_guard lock(output.mutex_);
            for (Message& message : waiting) output.keep(std::move(message));
            return;
        }
        waiting.pop_front();
    }
}

void MqttOutput::on_disconnect(mosquitto*, void* self, int code) {
    auto& output = *static_cast<MqttOutput*>(self);
    const std::lock_guard lock(output.mutex_);
    output.online_ = false;
    if (code == 0) {
        output.left_ = true;
        output.changed_.notify_all();
        return;
    }
    output.fault_ = "the MQTT broker at " + output.where_ +
                    " went away; the events are kept and sent once it is back";
}

}  // namespace host
