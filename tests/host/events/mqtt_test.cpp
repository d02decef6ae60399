// The events through an MQTT broker (Debian's mosquitto on loopback): the
// same JSON as --events, the run's state retained, a broker that cannot
// be reached stopping the run at once, and one that goes away during a
// run waited for, the events kept for it and the fault told.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <regex>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fax_recordings.h"
#include "support/mqtt_broker.h"
#include "support/runner.h"

namespace {

using namespace std::chrono_literals;
using test_support::MqttBroker;
using test_support::MqttSubscriber;
using test_support::TempDir;

std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool eventually(const std::function<bool()>& condition, std::chrono::seconds within = 20s) {
    for (auto give_up = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < give_up;) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

std::string retained(const MqttBroker& broker, const std::string& topic) {
    return test_support::run_program("/usr/bin/mosquitto_sub", {"-h", "127.0.0.1", "-p", std::to_string(broker.port()),
                                                                "-t", topic, "-C", "1", "-W", "5"})
        .out;
}

TEST(MqttEvents, SubscribersReceiveTheSameEventsAsTheFileAndTheStateStays) {
    const TempDir dir;
    const auto settings = test_support::short_transmission();
    test_support::write_wav(dir / "two.wav", test_support::transmission_samples(2, 60, settings), settings.rate_hz);
    MqttBroker broker;
    MqttSubscriber subscriber(broker, "station/fax/#", "station/fax/probe");
    const auto result = test_support::run_velmoranth(
        {"--decode", (dir / "two.wav").string(), "--out", (dir / "chart.tif").string(), "--events",
         (dir / "events.jsonl").string(), "--mqtt", broker.url("station/fax")});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const std::vector<std::string> written = lines_of(dir / "events.jsonl");
    ASSERT_EQ(written.size(), 10u);
    EXPECT_TRUE(eventually([&] { return subscriber.payloads("station/fax/events").size() == written.size(); }));
    EXPECT_EQ(subscriber.payloads("station/fax/events"), written);
    const auto states = subscriber.payloads("station/fax/status");
    std::vector<std::string> seen;
    for (const std::string& state : states) seen.push_back(nlohmann::json::parse(state)["state"]);
    EXPECT_EQ(seen, (std::vector<std::string>{"armed", "receiving", "saving", "armed", "receiving", "saving",
                                              "armed", "exited"}));
    // Kept by the broker for whoever asks later.
    const auto last = nlohmann::json::parse(retained(broker, "station/fax/status"));
    EXPECT_EQ(last["state"], "exited");
    EXPECT_EQ(last["source"], (dir / "two.wav").string());
}

TEST(MqttEvents, ABrokerThatCannotBeReachedStopsTheRunInOneLine) {
    const std::uint16_t port = test_support::free_tcp_port();
    const auto result = test_support::run_velmoranth(
        {"--decode", "none.wav", "--out", "none.tif", "--mqtt", "mqtt://127.0.0.1:" + std::to_string(port) + "/fax"});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err, "velmoranth: --mqtt: cannot connect to the MQTT broker at 127.0.0.1:" +
                              std::to_string(port) + ": Connection refused\n");
}

TEST(MqttEvents, AnAddressThatIsNoBrokersIsOneLineWithoutThePassword) {
    const std::string form = "--mqtt: expected mqtt://[USER[:PASSWORD]@]HOST[:PORT]/TOPIC, not ";
    for (const auto& [url, message] : std::vector<std::pair<std::string, std::string>>{
             {"http://host/fax", form + "'http://host/fax'"},
             {"mqtt://host", form + "'mqtt://host'"},
             {"mqtt://host:0/fax", "--mqtt: the port is a number from 1 to 65535, not '0'"},
             {"mqtt://host/fax/#", "--mqtt: a topic to publish on has no + or # and does not end in /, not 'fax/#'"},
             {"mqtts://fax:s3cret@host/fax", form + "'mqtts://fax:***@host/fax'"},
             {"mqtt://fax:s3cret@host", form + "'mqtt://fax:***@host'"},
             {"mqtt://fax:s3cret@host:x/fax", "--mqtt: the port is a number from 1 to 65535, in 'mqtt://fax:***@host:x/fax'"},
             // Typed with a / or a # in it, unencoded, the password is still hidden.
             {"mqtt://fax:s3/cret@host/fax", "--mqtt: the port is a number from 1 to 65535, in 'mqtt://fax:***@host/fax'"},
             {"mqtt://fax:s3/cr#et@host/fax",
              "--mqtt: a topic to publish on has no + or # and does not end in /, in 'mqtt://fax:***@host/fax'"},
             {"mqtt://fax:s3cret@:1883/fax", form + "'mqtt://fax:***@:1883/fax'"},
             {"mqtt://fax:s3cret%4@host/fax", "--mqtt: the password is badly encoded (%XX for each byte)"},
             {"mqtt://:s3cret@host/fax", "--mqtt: the user name before @ is missing or badly encoded"}}) {
        const auto result = test_support::run_velmoranth({"--decode", "none.wav", "--out", "none.tif", "--mqtt", url});
        EXPECT_EQ(result.exit_status, 2) << url;
        EXPECT_EQ(result.err, "velmoranth: " + message + "\n");
    }
}

TEST(MqttEvents, ALoginInTheAddressOrTheEnvironmentIsUsedAndThePasswordNeverShown) {
    const TempDir dir;
    const auto settings = test_support::short_transmission();
    test_support::write_wav(dir / "one.wav", test_support::transmission_samples(1, 60, settings), settings.rate_hz);
    const std::string password = "s3cret:@/x";
    MqttBroker broker(test_support::MqttLogin{"fax", password});
    MqttSubscriber subscriber(broker, "fax/#", "fax/probe");
    const std::string at = "@127.0.0.1:" + std::to_string(broker.port());
    const auto decode = [&](const std::string& url, const std::vector<std::string>& environment) {
        return test_support::run_velmoranth({"--decode", (dir / "one.wav").string(), "--out",
                                             (dir / "chart.tif").string(), "--overwrite", "--mqtt", url},
                                            environment);
    };
    // Percent-encoded in the address, or from the environment.
    for (const auto& [url, environment] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"mqtt://fax:s3cret%3A%40%2Fx" + at + "/fax/url", {}},
             {"mqtt://fax" + at + "/fax/environment", {"VELMORANTH_MQTT_PASSWORD=" + password}}}) {
        const auto result = decode(url, environment);
        EXPECT_EQ(result.exit_status, 0) << url << result.err;
        const std::string topic = url.substr(url.rfind("/fax/") + 1) + "/events";
        EXPECT_TRUE(eventually([&] {
            const auto told = subscriber.payloads(topic);
            return !told.empty() && nlohmann::json::parse(told.back())["event"] == "exit";
        })) << topic;
    }
    // A wrong one is refused before anything runs, and not shown.
    const auto refused = decode("mqtt://fax:wrong-s3cret" + at + "/fax/wrong", {});
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_EQ(refused.err, "velmoranth: --mqtt: cannot connect to the MQTT broker at " + at.substr(1) +
                               ": Connection Refused: not authorised.\n");
    EXPECT_EQ(refused.out, "");
    EXPECT_TRUE(subscriber.payloads("fax/wrong/events").empty());
}

// A live run with its events on the broker: a UDP port nobody sends to,
// its silence keeping the time, until it is ended as a service is.
class LiveRun {
public:
    LiveRun(const MqttBroker& broker, const std::string& topic) {
        std::filesystem::create_directory(dir_ / "charts");
        run_ = std::async(std::launch::async, [this, url = broker.url(topic)] {
            return test_support::run_program(
                "/bin/sh", {"-c", "\"$@\" & echo $! > '" + (dir_ / "pid").string() + "'; wait $!", "sh",
                            VELMORANTH_BINARY, "--display", "headless", "--signal",
                            "udp:" + std::to_string(test_support::free_tcp_port()), "--autosave",
                            (dir_ / "charts").string(), "--events", events().string(), "--mqtt", url});
        });
    }

    std::filesystem::path events() const { return dir_ / "events.jsonl"; }
    bool told(const std::string& type) const {
        for (const std::string& line : lines_of(events())) {
            if (nlohmann::json::parse(line)["event"] == type) return true;
        }
        return false;
    }
    test_support::RunResult end() {
        kill(std::stoi(test_support::read_text_file(dir_ / "pid")), SIGTERM);
        return run_.get();
    }

private:
    TempDir dir_;
    std::future<test_support::RunResult> run_;
};

std::string gone_message(const MqttBroker& broker) {
    return "the MQTT broker at 127.0.0.1:" + std::to_string(broker.port()) +
           " went away; the events are kept and sent once it is back";
}

TEST(MqttEvents, ABrokerThatGoesAwayIsWaitedForAndTheEventsKeptForIt) {
    MqttBroker broker;
    LiveRun run(broker, "fax");
    ASSERT_TRUE(eventually([&] { return run.told("armed"); }));
    broker.stop();
    // Published while the broker is away.
    ASSERT_TRUE(eventually([&] { return run.told("error"); }));
    broker.start();
    MqttSubscriber subscriber(broker, "fax/#", "fax/probe");
    // Told to the broker once it is back, with what came meanwhile.
    ASSERT_TRUE(eventually([&] { return !subscriber.payloads("fax/events").empty(); }, 90s));
    const auto result = run.end();
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err.find("could not be delivered"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("velmoranth: " + gone_message(broker) + "\n"), std::string::npos) << result.err;
    const auto told = subscriber.payloads("fax/events");
    ASSERT_GE(told.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(told.front())["message"], gone_message(broker));
    // All but the armed, which came before the subscriber.
    EXPECT_TRUE(eventually([&] { return subscriber.payloads("fax/events").size() == lines_of(run.events()).size() - 1; }));
    EXPECT_EQ(nlohmann::json::parse(subscriber.payloads("fax/events").back())["event"], "exit");
    // Set again on the broker started afresh, and last the run's end.
    EXPECT_EQ(nlohmann::json::parse(subscriber.payloads("fax/status").back())["state"], "exited");
}

TEST(MqttEvents, ABrokerStillAwayAtTheEndIsToldWhatItMissed) {
    MqttBroker broker;
    LiveRun run(broker, "fax");
    ASSERT_TRUE(eventually([&] { return run.told("armed"); }));
    broker.stop();
    ASSERT_TRUE(eventually([&] { return run.told("error"); }));
    const auto result = run.end();
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // At least the error, the exit and the state "exited": whatever else the
    // run tells meanwhile (a busy host's pace) adds to them.
    EXPECT_NE(result.err.find("velmoranth: " + gone_message(broker) + "\n"), std::string::npos) << result.err;
    const std::regex untold("velmoranth: ([0-9]+) messages for the MQTT broker at 127\\.0\\.0\\.1:" +
                            std::to_string(broker.port()) + " could not be delivered: it was away when the run ended\n");
    std::smatch told;
    ASSERT_TRUE(std::regex_search(result.err, told, untold)) << result.err;
    EXPECT_GE(std::stoi(told[1].str()), 3) << result.err;
}

}  // namespace
