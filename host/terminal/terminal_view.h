// The terminal view: the emulated PC's monitor drawn in the terminal and
// its keyboard read from it, as the pacer's front end.
//
// Text mode is drawn cell for cell in the terminal's colours, the
// receiving screen in Braille cells at 4:3, a status line on the last
// row; writing only the cells that changed, and all of them again after a
// resize or a return from a stop. Host keys, which the program never
// reads: F9 shows the station's chart in the screen's place, and back;
// while it is shown, Page Up/Down scroll it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "host/realtime/pacer.h"
#include "host/recorder/chart_recorder.h"
#include "host/terminal/terminal_braille.h"
#include "host/terminal/terminal_chart.h"
#include "host/terminal/terminal_keys.h"
#include "host/terminal/terminal_painter.h"
#include "host/terminal/terminal_session.h"
#include "platform/pc/machine.h"

namespace host {

class TerminalView final : public FrontEnd {
public:
    explicit TerminalView(TerminalSession& session);

    void poll_input(pc::Machine& machine) override;
    void present(const pc::Machine& machine, const PacerStatus& status) override;
    void wait_for_input(TimePoint deadline) override;
    // The terminal has gone (its input ended): the run ends as on SIGHUP.
    bool close_requested() const override { return session_.input_closed(); }
    // F9 shows the station's chart that `recorder` makes.
    void show_chart_of(const ChartRecorder& recorder) { recorder_ = &recorder; }

private:
    void queue(const std::vector<TerminalKey>& keys, pc::Machine& machine);
    // True when `key` was the view's own.
    bool host_key(const TerminalKey& key);

    TerminalSession& session_;
    KeyDecoder decoder_;
    TerminalPainter painter_;
    BrailleScreen braille_;
    const ChartRecorder* recorder_ = nullptr;
    bool showing_chart_ = false;
    BrailleChart chart_;
    TerminalSession::Size size_;
    TerminalFrame frame_;  // kept from frame to frame, so that it is made once a size
    TimePoint last_key_bytes_{};
    std::string status_text_;  // made ten times a second
    std::optional<std::string> drawn_status_;  // what the frame's last row shows
    TimePoint next_status_{};
};

}  // namespace host
