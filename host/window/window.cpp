#include "host/window/window.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <cstring>
#include <ctime>
#include <string_view>

#include "host/realtime/monotonic.h"
#include "host/realtime/paced_run.h"
#include "host/screen/png_files.h"
#include "host/screen/status_line.h"
#include "host/run/termination.h"
#include "host/window/window_keys.h"
#include "host/window/x11_window.h"

namespace host {

namespace {

constexpr int k_line_height = pc::k_glyph_height;
constexpr int k_strip_padding = 2;
constexpr int k_strip_height = Window::k_strip_lines * k_line_height + 2 * k_strip_padding;
// The screen at 4:3 at its own width, the strip below it.
constexpr int k_initial_width = pc::k_screen_width;
constexpr int k_initial_height = pc::k_screen_width * 3 / 4 + k_strip_height;

// The EGA's text cursor blinks, on and off every 16 frames of its 60 Hz.
constexpr std::chrono::milliseconds k_cursor_blink{267};

// The picture as a save writes it: 794 rows of 80 bytes from the top left
// of the screen, out of plane 1 (a set pixel is set in every plane).
constexpr int k_picture_width = 640;
constexpr int k_picture_rows = 794;
constexpr std::size_t k_picture_bytes = 80 * k_picture_rows;
constexpr std::size_t k_picture_plane = 1;

// The tuning view at the strip's right end: a bar for each 50 Hz.
constexpr int k_bar_width = 4;
constexpr int k_tuning_width = TuningSpectrum::k_bins * k_bar_width;
// The strip, its status and the tuning view, ten times a second: plenty
// to read and to tune by, and a tenth of the cost of doing it each frame.
constexpr std::chrono::milliseconds k_strip_interval{100};

constexpr const char* k_host_keys = "F9 chart  F10 screenshot  F11 full screen  F12 picture";

const char* environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// A window a person sees, on X11 where DISPLAY names a server, else on
// Wayland where WAYLAND_DISPLAY names a compositor; never on a driver that
// draws nowhere (SDL's off-screen and dummy drivers), whatever
// SDL_VIDEODRIVER says. Throws UsageError with SDL's reason.
void open_video() {
    std::vector<std::pair<const char*, std::string>> drivers;
    if (const char* display = environment("DISPLAY")) {
        drivers.emplace_back("x11", std::string("DISPLAY '") + display + "'");
    }
    // A compositor's name without a path is looked for in XDG_RUNTIME_DIR.
    if (const char* wayland = environment("WAYLAND_DISPLAY");
        wayland != nullptr && (*wayland == '/' || environment("XDG_RUNTIME_DIR") != nullptr)) {
        drivers.emplace_back("wayland", std::string("WAYLAND_DISPLAY '") + wayland + "'");
    }
    if (drivers.empty()) {
        throw UsageError("cannot open a window: no display is reachable (neither DISPLAY nor "
                         "WAYLAND_DISPLAY is set)");
    }
    std::string reasons;
    for (const auto& [driver, where] : drivers) {
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver, SDL_HINT_OVERRIDE);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return;
        reasons += (reasons.empty() ? "" : "; ") + where + ": " + SDL_GetError();
    }
    throw UsageError("cannot open a window: " + reasons);
}

std::string timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// Only what the strip's font shows: printable ASCII.
std::string printable(std::string text) {
    for (char& c : text) {
        if (c < 0x20 || c > 0x7E) c = '?';
    }
    return text;
}

}  // namespace

Window::Window(std::filesystem::path output_dir)
    : output_dir_(std::move(output_dir)), opened_(SteadyClock::now()) {
    // SIGINT and SIGTERM are the host's (host/termination.h), not SDL's.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The window's own pixels, sent a changed rectangle at a time: through
    // a renderer every frame would redraw the whole window.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    open_video();
    window_ = SDL_CreateWindow("velmoranth", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               k_initial_width, k_initial_height, SDL_WINDOW_RESIZABLE);
    if (window_ == nullptr) {
        const std::string reason = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        throw UsageError("cannot open a window: " + reason);
    }
    watch_x11(x11_window_of(window_));
    SDL_SetWindowMinimumSize(window_, pc::k_screen_width / 2, pc::k_screen_height / 2 + k_strip_height);
    SDL_StartTextInput();
    events_ = std::make_unique<WindowEvents>(window_);
    upload_ = std::make_unique<WindowUpload>(window_);
    relayout();
}

Window::~Window() {
    upload_.reset();  // while the window and its display are there
    // SDL's teardown waits for the display to confirm that the window is
    // gone, which a lost connection or a destroyed window never does; the
    // process is about to end and takes both with it.
    if (x11_loss() != X11Loss::none) return;
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// ---- input ----

std::string Window::lost() const {
    switch (x11_loss()) {
    case X11Loss::connection:
        return "the connection to the display was lost";
    case X11Loss::window:
        return "the window was destroyed by another program";
    case X11Loss::none:
        break;
    }
    return "";
}

void Window::poll_input(pc::Machine& machine) {
    // A lost display ends the run as a close does, through the program's
    // way out; SDL is not asked again.
    if (x11_loss() != X11Loss::none) {
        close_requested_ = true;
        return;
    }
    const TimePoint now = SteadyClock::now();
    if (!events_->pump_due(now)) return;
    events_->pumped(now);
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        switch (event.type) {
        case SDL_QUIT:
            close_requested_ = true;
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) relayout();
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED) redraw_all_ = true;
            break;
        case SDL_KEYDOWN:
            handle_key(&event.key, machine);
            break;
        case SDL_TEXTINPUT:
            machine.keyboard.type(text_input_characters(event.text.text));
            break;
        case SDL_MOUSEWHEEL:
            if (showing_chart_) chart_view_.scroll(-std::int64_t{event.wheel.y} * 60);
            break;
        default:
            break;
        }
    }
}

void Window::handle_key(const void* key_event, pc::Machine& machine) {
    const auto& key = *static_cast<const SDL_KeyboardEvent*>(key_event);
    switch (key.keysym.sym) {
    case SDLK_F9:
        if (key.repeat == 0) toggle_chart();
        return;
    case SDLK_PAGEUP:
    case SDLK_PAGEDOWN:
        // The chart's, while it is shown.
        if (showing_chart_) {
            chart_view_.scroll(key.keysym.sym == SDLK_PAGEUP ? -page_rows() : page_rows());
            return;
        }
        break;
    case SDLK_F10:
        if (key.repeat == 0) take_screenshot(machine);
        return;
    case SDLK_F11:
        if (key.repeat == 0) toggle_full_screen();
        return;
    case SDLK_F12:
        if (key.repeat == 0) export_picture(machine);
        return;
    default:
        break;
    }
    const KeyAction action = key_down_action(key.keysym.sym, key.keysym.mod);
    if (action.kind == KeyAction::Kind::characters) machine.keyboard.type(action.characters);
    if (action.kind == KeyAction::Kind::ctrl_break) machine.bios.ctrl_break();
}

// What was drawn goes out before the wait.
void Window::wait_for_input(TimePoint deadline) {
    if (x11_loss() != X11Loss::none) {
        sleep_until(deadline);
        return;
    }
    const bool written = upload_->flush();
    events_->wait(deadline, written);
}

// ---- host keys ----

// In the strip's last line, at the next frame.
void Window::say(std::string message) {
    message_ = std::move(message);
    next_strip_ = {};
}

// Each a new file, never over one nor through a link; a failure (a full
// disk, a folder not writable) is said in the strip and leaves no file.
void Window::take_screenshot(const pc::Machine& machine) {
    try {
        const std::filesystem::path path = save_new_png(
            output_dir_, "screen-" + timestamp(), rgb_png(pc::render_screen(machine.ega, machine.text)));
        say("F10: wrote " + path.string());
    } catch (const PngError& error) {
        say(std::string("F10: ") + error.what());
    }
}

void Window::export_picture(const pc::Machine& machine) {
    const auto& plane = machine.ega.memory.plane(k_picture_plane);
    std::vector<std::uint8_t> bits(k_picture_bytes);
    std::size_t at = machine.ega.crtc.start_address();
    for (std::uint8_t& byte : bits) byte = plane[at++ % pc::k_plane_bytes];
    try {
        const std::filesystem::path path = save_new_png(
            output_dir_, "picture-" + timestamp(), bilevel_png(k_picture_width, k_picture_rows, bits));
        say("F12: wrote " + path.string());
    } catch (const PngError& error) {
        say(std::string("F12: ") + error.what());
    }
}

void Window::toggle_chart() {
    if (recorder_ == nullptr) {
        say("F9: no station's chart: the signal is not demodulated");
        return;
    }
    showing_chart_ = !showing_chart_;
    chart_image_.clear();
    redraw_all_ = true;
    say(showing_chart_ ? "F9: the station's chart; F9 again for the receiver's screen"
                       : "F9: the receiver's screen");
}

std::int64_t Window::page_rows() const {
    const RowSpool* rows = recorder_ ? recorder_->rows() : nullptr;
    const auto shown = ChartView::rows_shown(rows ? rows->width() : 1809, layout_.width, layout_.height);
    return static_cast<std::int64_t>(shown * 9 / 10);
}

// Into the screen's rectangle, where it changed: each grey as it is.
void Window::draw_chart(std::vector<SDL_Rect>& changed) {
    if (!chart_view_.render(recorder_->rows(), layout_.width, layout_.height, chart_image_)) return;
    auto* const base = static_cast<std::uint8_t*>(surface_->pixels);
    std::array<std::uint32_t, 256> grey{};
    for (std::size_t level = 0; level < grey.size(); ++level) {
        const auto value = static_cast<std::uint8_t>(level);
        grey[level] = SDL_MapRGB(surface_->format, value, value, value);
    }
    for (int y = 0; y < layout_.height; ++y) {
        auto* const row = reinterpret_cast<std::uint32_t*>(
            base + static_cast<std::ptrdiff_t>(layout_.y + y) * surface_->pitch + static_cast<std::ptrdiff_t>(layout_.x) * 4);
        const std::uint8_t* from = &chart_image_[static_cast<std::size_t>(y) * static_cast<std::size_t>(layout_.width)];
        for (int x = 0; x < layout_.width; ++x) row[x] = grey[from[x]];
    }
    changed.push_back({layout_.x, layout_.y, layout_.width, layout_.height});
}

void Window::toggle_full_screen() {
    const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    relayout();
}

// ---- drawing ----

void Window::relayout() {
    surface_ = SDL_GetWindowSurface(window_);
    upload_->use_surface(surface_);
    if (surface_ == nullptr) return;
    const int width = surface_->w;
    const int area = std::max(surface_->h - k_strip_height, 1);
    Layout layout;
    // The largest 4:3 rectangle that fits, centred.
    layout.width = std::min(width, area * 4 / 3);
    layout.height = layout.width * 3 / 4;
    layout.x = (width - layout.width) / 2;
    layout.y = (area - layout.height) / 2;
    layout.strip_y = area;
    for (int x = 0; x < layout.width; ++x) {
        layout.source_column.push_back(x * pc::k_screen_width / layout.width);
    }
    layout_ = std::move(layout);
    redraw_all_ = true;
}

void Window::draw_line(const pc::Machine& machine, int line, bool cursor_shown) {
    std::array<std::uint8_t, pc::k_screen_width> values;
    pc::line_values(machine.ega, machine.text, pc::console_font(), line, values);
    if (const auto cursor = changes_.cursor_on(line); cursor && cursor_shown) {
        // In the cell's foreground colour.
        std::fill_n(values.begin() + static_cast<std::ptrdiff_t>(cursor->column * pc::k_glyph_width),
                    pc::k_glyph_width, static_cast<std::uint8_t>(cursor->attribute & 0x0F));
    }
    const std::array<pc::Rgb, 16> colours = pc::shown_colours(machine.ega);
    std::array<std::uint32_t, 16> mapped{};
    for (std::size_t value = 0; value < mapped.size(); ++value) {
        mapped[value] = SDL_MapRGB(surface_->format, colours[value][0], colours[value][1], colours[value][2]);
    }
    const int first = layout_.y + line * layout_.height / pc::k_screen_height;
    const int end = layout_.y + (line + 1) * layout_.height / pc::k_screen_height;
    if (end <= first) return;
    auto* const base = static_cast<std::uint8_t*>(surface_->pixels);
    const auto row_at = [&](int y) {
        return base + static_cast<std::ptrdiff_t>(y) * surface_->pitch + static_cast<std::ptrdiff_t>(layout_.x) * 4;
    };
    auto* const pixels = reinterpret_cast<std::uint32_t*>(row_at(first));
    for (std::size_t x = 0; x < layout_.source_column.size(); ++x) {
        pixels[x] = mapped[values[static_cast<std::size_t>(layout_.source_column[x])]];
    }
    for (int y = first + 1; y < end; ++y) std::memcpy(row_at(y), pixels, layout_.source_column.size() * 4);
}

void Window::put_text(std::string_view text, int x, int y, int right, std::uint32_t foreground,
                      std::uint32_t background) {
    const pc::ConsoleFont& font = pc::console_font();
    auto* const base = static_cast<std::uint8_t*>(surface_->pixels);
    for (std::size_t i = 0; i < text.size() && x < right; ++i, x += 8) {
        const auto& glyph = font.glyphs[static_cast<std::uint8_t>(text[i])];
        const int dots = std::min(8, right - x);
        for (int line = 0; line < k_line_height; ++line) {
            auto* const row = reinterpret_cast<std::uint32_t*>(
                base + static_cast<std::ptrdiff_t>(y + line) * surface_->pitch);
            for (int dot = 0; dot < dots; ++dot) {
                const bool lit = ((glyph[static_cast<std::size_t>(line)] << dot) & 0x80) != 0;
                row[x + dot] = lit ? foreground : background;
            }
        }
    }
}

bool Window::strip_due() const {
    return redraw_all_ || SteadyClock::now() >= next_strip_;
}

// The tuning view's left edge; beyond the window's with no room for it.
int Window::tuning_left() const { return surface_->w - k_tuning_width - 4; }

// Each line of the strip is drawn from its first character that differs
// from what the line showed, and only that span goes to the display: the
// status changes a character or two a second, the rest of the strip not at
// all. The text stops short of the tuning view.
void Window::draw_strip(const std::string& status, std::vector<SDL_Rect>& changed) {
    const int right = tuning_ && tuning_left() >= 0 ? tuning_left() : surface_->w;
    const auto status_parts = split_status_line(printable(status), static_cast<std::size_t>(std::max(0, right - 4) / 8));
    const std::array<std::string, k_strip_lines> lines = {status_parts[0], status_parts[1], k_host_keys,
                                                          printable(message_)};
    const std::uint32_t background = SDL_MapRGB(surface_->format, 0x00, 0x00, 0xAA);
    const std::uint32_t foreground = SDL_MapRGB(surface_->format, 0xFF, 0xFF, 0xFF);
    if (redraw_all_) {
        const SDL_Rect strip{0, layout_.strip_y, surface_->w, k_strip_height};
        SDL_FillRect(surface_, &strip, background);
        strip_lines_ = {};
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& now = lines[i];
        const std::string& was = strip_lines_[i];
        const auto first = static_cast<std::size_t>(
            std::mismatch(now.begin(), now.end(), was.begin(), was.end()).first - now.begin());
        const int x = 4 + 8 * static_cast<int>(first);
        const int end = std::min(right, 4 + 8 * static_cast<int>(std::max(now.size(), was.size())));
        strip_lines_[i] = now;
        if (x >= end) continue;
        const SDL_Rect span{x, layout_.strip_y + k_strip_padding + static_cast<int>(i) * k_line_height,
                            end - x, k_line_height};
        SDL_FillRect(surface_, &span, background);
        put_text(std::string_view(now).substr(first), x, span.y, right, foreground, background);
        changed.push_back(span);
    }
}

void Window::present(const pc::Machine& machine, const PacerStatus& status) {
    if (surface_ == nullptr || surface_->format->BytesPerPixel != 4) return;
    if (x11_loss() != X11Loss::none) return;
    const bool cursor_shown = machine.ega.mode() != pc::VideoMode::ega_640x350 &&
                              (SteadyClock::now() - opened_) / k_cursor_blink % 2 == 0;
    if (redraw_all_) changes_.forget();

    if (SDL_MUSTLOCK(surface_)) SDL_LockSurface(surface_);
    if (redraw_all_) SDL_FillRect(surface_, nullptr, SDL_MapRGB(surface_->format, 0, 0, 0));
    std::vector<SDL_Rect>& changed = changed_rects_;
    changed.clear();
    if (showing_chart_) {
        if (redraw_all_) chart_image_.clear();
        draw_chart(changed);
    }
    static const std::vector<int> k_no_lines;
    for (const int line : showing_chart_ ? k_no_lines : changes_.since_shown(machine, cursor_shown)) {
        draw_line(machine, line, cursor_shown);
        const int first = layout_.y + line * layout_.height / pc::k_screen_height;
        const int end = layout_.y + (line + 1) * layout_.height / pc::k_screen_height;
        // Neighbouring lines go to the display as one rectangle.
        if (!changed.empty() && changed.back().y + changed.back().h == first) {
            changed.back().h = end - changed.back().y;
        } else if (end > first) {
            changed.push_back({layout_.x, first, layout_.width, end - first});
        }
    }
    const bool screen_changed = !changed.empty();
    if (strip_due()) {
        draw_strip(status_line(machine, status), changed);
        if (tuning_) {
            // The spectrum follows the audio whether or not the program reads it.
            audio_->advance_to(machine.now());
            if (redraw_all_ || tuning_->heard_since_levels()) {
                const SDL_Rect area = draw_tuning();
                if (area.w > 0) changed.push_back(area);
            }
        }
        next_strip_ = SteadyClock::now() + k_strip_interval;
    }
    if (SDL_MUSTLOCK(surface_)) SDL_UnlockSurface(surface_);

    if (redraw_all_) {
        upload_->send_all();
    } else {
        upload_->send(changed.data(), static_cast<int>(changed.size()));
    }
    redraw_all_ = false;
    if (screen_changed && status.first_tick_since_frame) {
        const auto delay = SteadyClock::now() - *status.first_tick_since_frame;
        ++frame_delays_.frames;
        frame_delays_.total += delay;
        frame_delays_.worst = std::max<std::chrono::nanoseconds>(frame_delays_.worst, delay);
    }
}

void Window::listen_to(signals::DemodulatedSource& source) {
    tuning_ = std::make_unique<TuningSpectrum>(source.input_rate_hz());
    source.add_audio_listener(tuning_.get());
    audio_ = &source;
}

// Returns where it drew: nowhere in a window too narrow for it.
SDL_Rect Window::draw_tuning() {
    const int left = tuning_left();
    const int top = layout_.strip_y + k_strip_padding;
    const int height = k_strip_height - 2 * k_strip_padding;
    if (left < 0) return {};
    const SDL_Rect area{left, top, k_tuning_width, height};
    SDL_FillRect(surface_, &area, SDL_MapRGB(surface_->format, 0x00, 0x00, 0x00));
    // Marks at black, the threshold and white.
    for (const int hz : {1500, 1900, 2300}) {
        const SDL_Rect mark{left + TuningSpectrum::bin_of(hz) * k_bar_width, top, k_bar_width, height};
        SDL_FillRect(surface_, &mark, SDL_MapRGB(surface_->format, 0x55, 0x55, 0x00));
    }
    const auto& levels = tuning_->levels();
    for (int bin = 0; bin < TuningSpectrum::k_bins; ++bin) {
        const int bar = static_cast<int>(levels[static_cast<std::size_t>(bin)] * static_cast<float>(height));
        const SDL_Rect rect{left + bin * k_bar_width, top + height - bar, k_bar_width - 1, bar};
        SDL_FillRect(surface_, &rect, SDL_MapRGB(surface_->format, 0x55, 0xFF, 0x55));
    }
    return area;
}

// ---- the run ----

int run_window(const Options& options, EventBus& events) {
    PacedRun run(options, events);
    int status = 0;
    {
        Window window(options.machine.dos.current_directory);
        if (signals::DemodulatedSource* audio = run.demodulated_source()) window.listen_to(*audio);
        if (const ChartRecorder* recorder = run.chart_recorder()) window.show_chart_of(*recorder);
        install_termination_signals();
        status = run.run(window);
        if (const std::string lost = window.lost(); !lost.empty()) {
            std::cerr << "velmoranth: " << lost << "; the run ended through the program's way out\n";
        }
    }
    print_run_end(run, options);
    return status;
}

}  // namespace host
