// --mqtt mqtt://[USER[:PASSWORD]@]HOST[:PORT]/TOPIC: each event published on TOPIC/events as
// the JSON that --events writes, and the run's state retained on
// TOPIC/status, for whoever subscribes later: "running", "armed",
// "receiving", "saving", "exited", or "offline", which the broker itself
// publishes (the will) when the run vanishes without a word.
//
// libmosquitto's thread keeps the connection and connects again when the
// broker goes away, waiting longer each time up to a minute; the messages
// meanwhile are kept here (the library takes none while the connection is
// down) and sent, in order, once it is back.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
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
    ~MqttOutput() override;
    MqttOutput(const MqttOutput&) = delete;
    MqttOutput& operator=(const MqttOutput&) = delete;

    void publish(const Event& event) override;
    std::string fault() const override;
    // Sends what is still to go (5 s at most) and leaves.
    std::string finish() override;

private:
    explicit MqttOutput(MqttTarget target);
    struct Message {
        std::string topic;
        std::string payload;
        bool retain = false;
    };

    void set_state(const std::string& state, const Event& event);
    void send(Message message);
    // To the library; false, the message kept, when the connection is down.
    bool hand_over(Message message);
    void keep(Message message);  // with mutex_ held
    static void on_publish(mosquitto* client, void* self, int message);
    static void on_connect(mosquitto* client, void* self, int code);
    static void on_disconnect(mosquitto* client, void* self, int code);

    MqttTarget target_;
    std::string where_;
    mosquitto* client_ = nullptr;
    std::string state_;

    bool finished_ = false;

    std::mutex sending_;        // keeps the messages in order, waiting ones first
    mutable std::mutex mutex_;  // guards what the library's thread sets
    std::condition_variable changed_;
    bool connected_ = false;  // once, at least
    bool online_ = false;     // now
    int refused_ = -1;  // the broker's answer to the first connection, if it refused
    std::string fault_;
    std::string status_;  // the last status published
    std::size_t unacknowledged_ = 0;  // handed to the library, not acknowledged yet
    std::deque<Message> waiting_;     // while the broker is away
    std::size_t given_up_ = 0;        // messages that will never go
    bool left_ = false;               // disconnected when asked to
};

}  // namespace host
