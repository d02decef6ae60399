// The keyboard as DOS sees it: characters typed ahead, in order, and a
// pending Ctrl-Break. The emulated keyboard raises no interrupt; DOS takes
// characters from this queue when the program asks for them.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>

namespace pc {

class Keyboard {
public:
    void type(std::string_view characters) {
        for (char c : characters) queue_.push_back(static_cast<std::uint8_t>(c));
        typed_ += characters.size();
    }
    void press_ctrl_break() { break_pending_ = true; }

    bool empty() const { return queue_.empty(); }
    std::uint8_t peek() const { return queue_.front(); }
    std::uint8_t take() {
        const std::uint8_t c = queue_.front();
        queue_.pop_front();
        return c;
    }
    void flush() { queue_.clear(); }
    const std::deque<std::uint8_t>& queued() const { return queue_; }
    // Characters typed since power-on, taken or not.
    std::uint64_t typed() const { return typed_; }

    bool take_ctrl_break() {
        const bool pending = break_pending_;
        break_pending_ = false;
        return pending;
    }
    bool ctrl_break_pending() const { return break_pending_; }

private:
    std::deque<std::uint8_t> queue_;
    std::uint64_t typed_ = 0;
    bool break_pending_ = false;
};

}  // namespace pc
