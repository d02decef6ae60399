// The window: the emulated PC's EGA monitor and keyboard on the desktop,
// in real time, with a status strip below the screen.
//
// The monitor's 640x350 pixels are shown at 4:3, as on the real monitor,
// scaled to the window. Only the lines whose memory changed since the last
// frame are converted and sent to the display, so an idle screen costs
// nothing. Host keys, which the program never reads:
//   F9   the station's chart in the screen's place, and back: it follows
//        its newest line; the mouse wheel and Page Up/Down scroll it
//   F10  the monitor as a PNG, as the headless dump's screen.png
//   F11  full screen, and back
//   F12  the picture as a 1-bit PNG, the 794 rows that a save writes
// Both files go into the emulated current directory (--dir).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/cli/options.h"
#include "host/events/event.h"
#include "host/realtime/pacer.h"
#include "host/recorder/chart_recorder.h"
#include "host/screen/chart_view.h"
#include "host/screen/screen_changes.h"
#include "host/screen/tuning_spectrum.h"
#include "host/window/window_events.h"
#include "host/window/window_upload.h"
#include "signals/sources/demodulated_source.h"
#include "platform/pc/monitor.h"

struct SDL_Window;
struct SDL_Surface;
struct SDL_Rect;

namespace host {

// How long the frames waited for the ticks they show: from the first tick
// after a frame to the next frame that sent changed lines to the display.
struct FrameDelays {
    std::uint64_t frames = 0;
    std::chrono::nanoseconds total{0};
    std::chrono::nanoseconds worst{0};
};

class Window final : public FrontEnd {
public:
    // The strip's lines: the status (on two where one is too narrow for
    // it), the host keys, what a host key did.
    static constexpr int k_strip_lines = 4;

    // Opens the window; throws UsageError when no display can be reached.
    // Screenshots and exports are written into `output_dir`.
    explicit Window(std::filesystem::path output_dir);
    ~Window() override;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void poll_input(pc::Machine& machine) override;
    void present(const pc::Machine& machine, const PacerStatus& status) override;
    void wait_for_input(TimePoint deadline) override;
    bool close_requested() const override { return close_requested_; }
    // Why the window went without being closed: the display's connection
    // lost, or the window destroyed by another program; empty otherwise.
    std::string lost() const;

    const FrameDelays& frame_delays() const { return frame_delays_; }
    // Shows the audio's spectrum in the strip, for tuning.
    void listen_to(signals::DemodulatedSource& source);
    // F9 shows the station's chart that `recorder` makes.
    void show_chart_of(const ChartRecorder& recorder) { recorder_ = &recorder; }

private:
    struct Layout {
        int x = 0, y = 0, width = 0, height = 0;  // the screen, at 4:3
        int strip_y = 0;
        std::vector<int> source_column;  // for each column of the window's screen
    };

    void handle_key(const void* key_event, pc::Machine& machine);
    void say(std::string message);
    void take_screenshot(const pc::Machine& machine);
    void export_picture(const pc::Machine& machine);
    void toggle_full_screen();
    void toggle_chart();
    // Page Up/Down: a screen's rows of the chart, less a tenth.
    std::int64_t page_rows() const;
    void draw_chart(std::vector<SDL_Rect>& changed);
    void relayout();
    void draw_line(const pc::Machine& machine, int line, bool cursor_shown);
    bool strip_due() const;
    void draw_strip(const std::string& status, std::vector<SDL_Rect>& changed);
    int tuning_left() const;
    SDL_Rect draw_tuning();
    // Clipped at column `right`.
    void put_text(std::string_view text, int x, int y, int right, std::uint32_t foreground,
                  std::uint32_t background);

    SDL_Window* window_ = nullptr;
    SDL_Surface* surface_ = nullptr;
    std::unique_ptr<WindowEvents> events_;
    std::unique_ptr<WindowUpload> upload_;
    std::filesystem::path output_dir_;
    Layout layout_;
    bool close_requested_ = false;
    bool redraw_all_ = true;
    ScreenChanges changes_;
    std::array<std::string, k_strip_lines> strip_lines_;  // as the strip shows them
    std::string message_;
    TimePoint opened_;
    FrameDelays frame_delays_;
    std::unique_ptr<TuningSpectrum> tuning_;
    signals::DemodulatedSource* audio_ = nullptr;
    TimePoint next_strip_{};
    std::vector<SDL_Rect> changed_rects_;  // a frame's, kept for the next to fill
    const ChartRecorder* recorder_ = nullptr;
    bool showing_chart_ = false;
    ChartView chart_view_;
    std::vector<std::uint8_t> chart_image_;
};

// Runs the program in the window until it exits or the window is closed,
// then prints the program's text screen (its closing notice) to standard
// output; returns the program's exit code.
int run_window(const Options& options, EventBus& events);

}  // namespace host
