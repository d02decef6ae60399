/*
 * Carries keys from the terminal to the emulated machine and the machine's screen back to the
 * terminal. poll_input() decodes the bytes, holds back the view's own keys and types the rest;
 * present() draws the chart, the Braille screen or the text into a frame that is kept, and the
 * painter turns the differences into output. A drawer whose cells another has overwritten must
 * forget the frame before it draws again, or it would leave stale cells standing.
 */
#include "host/terminal/terminal_view.h"

#include <algorithm>
#include <string>

#include "host/screen/status_line.h"

namespace host {

namespace {

constexpr std::string_view k_host_keys = " | Ctrl-\\: Ctrl-Break";
constexpr std::string_view k_chart_key = " | F9: station's chart";
// The keys as DOS delivers them.
const std::string k_f9{'\0', '\x43'};
const std::string k_page_up{'\0', '\x49'};
const std::string k_page_down{'\0', '\x51'};
// Plenty to read, and a tenth of the cost of making the text every frame.
constexpr std::chrono::milliseconds k_status_interval{100};

}  // namespace

TerminalView::TerminalView(TerminalSession& session)
    : session_(session), painter_(colour_depth_from_environment()), size_(session.size()) {}

void TerminalView::queue(const std::vector<TerminalKey>& keys, pc::Machine& machine) {
    for (const TerminalKey& key : keys) {
        if (host_key(key)) continue;
        if (key.kind == TerminalKey::Kind::ctrl_break) {
            machine.bios.ctrl_break();
        } else {
            machine.keyboard.type(key.characters);
        }
    }
}

bool TerminalView::host_key(const TerminalKey& key) {
    // With no recorder there is no chart to show, so F9 and the page keys go to the program like
    // any others.
    if (recorder_ == nullptr || key.kind != TerminalKey::Kind::characters) return false;
    if (key.characters == k_f9) {
        showing_chart_ = !showing_chart_;
        chart_.forget_frame();
        braille_.forget_frame();
        return true;
    }
    // While the chart is hidden, Page Up and Page Down fall through to the program.
    if (showing_chart_ && (key.characters == k_page_up || key.characters == k_page_down)) {
        const std::int64_t page = chart_.page_rows(recorder_->rows(), screen_area(frame_));
        chart_.scroll(key.characters == k_page_up ? -page : page);
        return true;
    }
    return false;
}

void TerminalView::poll_input(pc::Machine& machine) {
    if (session_.take_redraw()) {
        size_ = session_.size();
        // The next paint() then clears the screen and writes each cell, even if the size is the
        // same.
        painter_.forget();
    }
    const std::string bytes = session_.read_keys();
    const TimePoint now = SteadyClock::now();
    // An Esc read at 0 ms with nothing after it is typed by the first poll from 50 ms on; bytes
    // that come sooner go to feed(), which can complete the sequence.
    if (!bytes.empty()) {
        queue(decoder_.feed(bytes), machine);
        last_key_bytes_ = now;
    } else if (decoder_.pending() && now - last_key_bytes_ >= k_lone_escape_timeout) {
        queue(decoder_.flush(), machine);
    }
}

// The frame is kept: the Braille screen and the status line write into it
// only what changed.
void TerminalView::present(const pc::Machine& machine, const PacerStatus& status) {
    if (frame_.columns != size_.columns || frame_.rows != size_.rows) {
        frame_ = TerminalFrame(size_.columns, size_.rows);
        braille_.forget_frame();
        chart_.forget_frame();
        // The new frame's last row is blank, so the status line must be drawn again even if its
        // text is the same.
        drawn_status_.reset();
    }
    const CellArea area = screen_area(frame_);
    if (showing_chart_) {
        chart_.draw(recorder_->rows(), area, frame_);
        braille_.forget_frame();
    } else if (machine.ega.mode() == pc::VideoMode::ega_640x350) {
        braille_.draw(machine.ega, area, frame_);
    } else {
        // The text screen leaves the margins around its 80 x 25.
        fill_area(frame_, area, TerminalCell{U' ', 0x00, 0x00});
        draw_text_screen(machine.ega, machine.text, {machine.bios.cursor_column(), machine.bios.cursor_row()},
                         area, frame_);
        braille_.forget_frame();
    }
    if (!showing_chart_) chart_.forget_frame();
    // next_status_ starts at the clock's epoch, so the first frame makes the text; after that it
    // is at most 100 ms old when a frame is drawn.
    if (const TimePoint now = SteadyClock::now(); now >= next_status_) {
        status_text_ = status_line(machine, status) + std::string(recorder_ ? k_chart_key : "") +
                       std::string(k_host_keys);
        next_status_ = now + k_status_interval;
    }
    // An unset drawn_status_ differs from any text.
    if (drawn_status_ != status_text_) {
        draw_status_line(status_text_, frame_);
        drawn_status_ = status_text_;
    }
    const std::string out = painter_.paint(frame_);
    if (!out.empty()) session_.write(out);
}

void TerminalView::wait_for_input(TimePoint deadline) {
    // A lone Esc is typed when the time for the rest of its sequence is up.
    if (decoder_.pending()) deadline = std::min(deadline, last_key_bytes_ + k_lone_escape_timeout);
    session_.wait(deadline);
}

}  // namespace host
