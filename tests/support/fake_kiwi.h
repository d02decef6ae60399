// A KiwiSDR web receiver on loopback, for the tests of the KiwiSDR source:
// it speaks the receiver's protocol (a WebSocket at /<timestamp>/SND, MSG
// messages, SND frames of big-endian 16-bit samples) and streams the
// samples it is given as fast as the client takes them, or fails as a
// receiver can: busy, wanting a password, closing, stalling, talking
// nonsense, never answering.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace test_support {

class FakeKiwi {
public:
    enum class Behaviour {
        stream,        // the samples, then silence until the client goes
        close_after,   // closes the connection after `frames` frames; the next one streams on
        stall_after,   // stops sending after `frames` frames, keeping the connection
        too_busy,      // MSG too_busy=4
        bad_password,  // MSG badp=1
        garbage,       // a frame that is none of a KiwiSDR's
        not_websocket, // answers the upgrade with a web page
        silent,        // takes the connection and never answers
    };
    struct Settings {
        std::vector<float> samples;
        Behaviour behaviour = Behaviour::stream;
        std::size_t frames = 0;            // for close_after and stall_after
        std::uint32_t audio_rate = 12'000;
        std::string sample_rate = "12000.000";
        std::uint32_t skip_every = 0;      // a sequence number left out every so many frames
    };
    static constexpr std::size_t k_frame_samples = 512;

    explicit FakeKiwi(Settings settings) : settings_(std::move(settings)) {
        namespace net = boost::asio;
        acceptor_.open(net::ip::tcp::v4());
        acceptor_.bind({net::ip::make_address("127.0.0.1"), 0});
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeKiwi() {
        stopping_ = true;
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        {
            const std::lock_guard lock(mutex_);
            if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
        }
        thread_.join();
    }
    FakeKiwi(const FakeKiwi&) = delete;
    FakeKiwi& operator=(const FakeKiwi&) = delete;

    std::uint16_t port() const { return port_; }
    // What the clients sent, in order, and the paths they asked for.
    std::vector<std::string> received() const {
        const std::lock_guard lock(mutex_);
        return received_;
    }
    std::vector<std::string> targets() const {
        const std::lock_guard lock(mutex_);
        return targets_;
    }
    int connections() const { return connections_; }

private:
    using Socket = boost::asio::ip::tcp::socket;
    using WebSocket = boost::beast::websocket::stream<Socket>;

    void serve() {
        while (!stopping_) {
            boost::system::error_code error;
            Socket socket(io_);
            acceptor_.accept(socket, error);
            if (error) return;
            {
                const std::lock_guard lock(mutex_);
                client_ = socket.native_handle();
            }
            const int number = ++connections_;
            try {
                session(std::move(socket), number);
            } catch (const boost::system::system_error&) {
            }
            const std::lock_guard lock(mutex_);
            client_ = -1;
        }
    }

    void note(std::string text) {
        const std::lock_guard lock(mutex_);
        received_.push_back(std::move(text));
    }

    std::string read_text(WebSocket& ws) {
        boost::beast::flat_buffer buffer;
        ws.read(buffer);
        std::string text = boost::beast::buffers_to_string(buffer.data());
        note(text);
        return text;
    }

    void send_text(WebSocket& ws, const std::string& text) {
        ws.binary(true);
        ws.write(boost::asio::buffer(text));
    }

    void hold_until_stopped() {
        while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    void session(Socket socket, int number) {
        namespace http = boost::beast::http;
        if (settings_.behaviour == Behaviour::silent) return hold_until_stopped();
        if (settings_.behaviour == Behaviour::not_websocket) {
            boost::beast::flat_buffer buffer;
            http::request<http::string_body> request;
            http::read(socket, buffer, request);
            http::response<http::string_body> page{http::status::ok, 11};
            page.set(http::field::content_type, "text/html");
            page.body() = "<html>a web page</html>";
            page.prepare_payload();
            http::write(socket, page);
            return;
        }
        WebSocket ws(std::move(socket));
        boost::beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::read(ws.next_layer(), buffer, request);
        {
            const std::lock_guard lock(mutex_);
            targets_.push_back(std::string(request.target()));
        }
        ws.accept(request);
        read_text(ws);  // SET auth
        if (settings_.behaviour == Behaviour::too_busy) return send_text(ws, "MSG too_busy=4");
        if (settings_.behaviour == Behaviour::bad_password) return send_text(ws, "MSG badp=1");
        if (settings_.behaviour == Behaviour::garbage) return send_text(ws, "XYZ\x01\x02\x03");
        send_text(ws, "MSG version_maj=1 version_min=550");
        send_text(ws, "MSG badp=0");
        send_text(ws, "MSG audio_init=0 audio_rate=" + std::to_string(settings_.audio_rate));
        while (read_text(ws).rfind("SET AR OK", 0) != 0) {
        }
        send_text(ws, "MSG sample_rate=" + settings_.sample_rate);
        while (read_text(ws) != "SET keepalive") {
        }
        stream(ws, number);
    }

    void stream(WebSocket& ws, int number) {
        // The second connection after a close goes on where the first stopped.
        std::size_t frame = number > 1 ? next_frame_ : 0;
        std::uint32_t sequence = 0;
        std::string data(10 + 2 * k_frame_samples, '\0');
        data.replace(0, 3, "SND");
        while (!stopping_) {
            if (settings_.behaviour == Behaviour::close_after && number == 1 && frame == settings_.frames) {
                next_frame_ = frame;
                return ws.close(boost::beast::websocket::close_code::going_away);
            }
            if (settings_.behaviour == Behaviour::stall_after && frame == settings_.frames) {
                return hold_until_stopped();
            }
            for (std::size_t i = 0; i < k_frame_samples; ++i) {
                const std::size_t at = frame * k_frame_samples + i;
                const float sample = at < settings_.samples.size() ? settings_.samples[at] : 0.0f;
                const auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(sample * 32'767.0f));
                data[10 + 2 * i] = static_cast<char>(value >> 8);
                data[11 + 2 * i] = static_cast<char>(value & 0xFF);
            }
            if (settings_.skip_every != 0 && frame % settings_.skip_every == settings_.skip_every - 1) {
                ++sequence;  // the frame the receiver skipped
            } else {
                for (std::size_t b = 0; b < 4; ++b) data[4 + b] = static_cast<char>(sequence >> (8 * b) & 0xFF);
                ++sequence;
                ws.binary(true);
                ws.write(boost::asio::buffer(data));
            }
            ++frame;
            // What the client says meanwhile: keepalives, a retune.
            while (ws.next_layer().available() > 0) read_text(ws);
        }
    }

    Settings settings_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::size_t next_frame_ = 0;
    mutable std::mutex mutex_;
    int client_ = -1;
    std::vector<std::string> received_;
    std::vector<std::string> targets_;
    std::thread thread_;
};

}  // namespace test_support
