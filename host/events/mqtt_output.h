// --mqtt mqtt://HOST[:PORT]/TOPIC: each event published on TOPIC/events as
// the JSON that --events writes, and the run's state retained on
// TOPIC/status, for whoever subscribes later: "running", "armed",
// "receiving", "saving", "exited", or "offline", which the broker itself
// publishes (the will) when the run vanishes without a word.
//
// libmosquitto's thread keeps the connection and connects again when the
// broker goes away, waiting longer each time up to a minute; the events
// meanwhile are kept and sent once it is back.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/events/event.h"

struct mosquitto;

namespace host {

struct MqttTarget {
    std::string host;
    std::uint16_t port = 1883;
    std::string topic;
    std::string username;                 // empty: none
    std::optional<std::string> password;  // with a username only
};

// mqtt://[USER[:PASSWORD]@]HOST[:PORT]/TOPIC, the user and password
// percent-encoded as in any URL. A user without a password takes it from
// `password_from_environment` (VELMORANTH_MQTT_PASSWORD), which keeps it
// out of the command line that every local user can read. Throws
// UsageError, naming the part that is wrong, never the password.
MqttTarget parse_mqtt_url(std::string_view url, const char* password_from_environment);

// `url` as a message may show it: a password in it written as ***.
std::string without_password(std::string_view url);

class MqttOutput final : public EventSink {
public:
    // Connects, and returns once the broker has taken the connection.
    // Throws UsageError when it cannot be reached within 10 s or refuses.
    static std::unique_ptr<MqttOutput> open(const MqttTarget& target);
    // Sends what is still to go (a few seconds at most) and leaves.
    ~MqttOutput() override;
    MqttOutput(const MqttOutput&) = delete;
    MqttOutput& operator=(const MqttOutput&) = delete;

    void publish(const Event& event) override;
    std::string fault() const override;

private:
    explicit MqttOutput(MqttTarget target);
    void set_state(const std::string& state, const Event& event);
    void publish_status(const std::string& status);
    void send(const std::string& topic, const std::string& payload, bool retain);
    static void on_publish(mosquitto* client, void* self, int message);
    static void on_connect(mosquitto* client, void* self, int code);
    static void on_disconnect(mosquitto* client, void* self, int code);

    MqttTarget target_;
    std::string where_;
    mosquitto* client_ = nullptr;
    std::string state_;

    mutable std::mutex mutex_;  // guards what the library's thread sets
    std::condition_variable changed_;
    bool connected_ = false;
    int refused_ = -1;  // the broker's answer to the first connection, if it refused
    std::string fault_;
    std::string status_;  // the last status published
    int unacknowledged_ = 0;  // messages the broker has not acknowledged yet
    bool left_ = false;       // disconnected when asked to
};

}  // namespace host
