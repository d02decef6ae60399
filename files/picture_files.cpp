#include "files/picture_files.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "control/receive_mode.h"
#include "display/display_controls.h"
#include "files/picture_buffer.h"
#include "platform/platform.h"
#include "receiver/program_state.h"
#include "receiver/sample_clock.h"

namespace velmoranth {

namespace {

using namespace platform::ports;

constexpr std::uint16_t k_graphics_segment = 0xA000;

constexpr std::uint16_t k_standard_input = 0;
constexpr std::uint16_t k_standard_output = 1;
// A 12-character name and its CR LF.
constexpr std::uint16_t k_name_read_bytes = 14;
constexpr std::uint16_t k_sniff_bytes = 6;
constexpr std::uint16_t k_raw_load_offset = k_header_bytes;
constexpr std::uint16_t k_file_request_bytes = k_picture_file_bytes;
constexpr std::uint8_t k_read_access = 0x00;  // read only, compatibility sharing
constexpr std::uint8_t k_seek_from_start = 0x00;

constexpr char k_prompt[] = "Enter filename.ext   $";

void flush_keyboard() { platform::dos::flush_keyboard(); }

bool name_given() { return picture.file_name[0] != '\0'; }

// What a DOS error code means to the operator.
std::array<char, 32> describe_error(std::uint16_t code) {
    const char* words = nullptr;
    switch (code) {
    case 2: words = "file not found"; break;
    case 3: words = "path not found"; break;
    case 4: words = "too many open files"; break;
    case 5: words = "access denied"; break;
    case 0x1D: words = "write fault"; break;
    case 0x1E: words = "read fault"; break;
    case 0x27: words = "disk full"; break;
    default: break;
    }
    std::array<char, 32> text{};
    if (words) {
        std::snprintf(text.data(), text.size(), "%s", words);
    } else {
        std::snprintf(text.data(), text.size(), "DOS error %u", unsigned{code});
    }
    return text;
}

// The typed name as it can be shown: bytes that are not printable ASCII
// become '?', so that an ESC in a name can never reach the ANSI driver as
// the start of an escape sequence.
std::array<char, k_file_name_bytes> printable_name() {
    std::array<char, k_file_name_bytes> shown{};
    for (std::size_t i = 0; i + 1 < shown.size() && picture.file_name[i] != '\0'; ++i) {
        const char c = picture.file_name[i];
        shown[i] = (c >= 0x20 && c <= 0x7E) ? c : '?';
    }
    return shown;
}

// Shows `line` in text mode and waits for one key. The line goes out through
// the console write (AH=40h on standard output), not the print-string
// service, so that a "$" in a file name is shown rather than ending the text.
// AH=08h keeps Ctrl-C working as it does everywhere else; the flush after it
// drops any further keys pressed to get past the message.
void show_failure(const char* line) {
    char text[160];
    const int length = std::snprintf(
        text, sizeof text, "\r\n%s\r\nPress any key to return to the receiving screen.", line);
    const auto count = static_cast<std::uint16_t>(
        length < 0 ? 0 : std::min<int>(length, static_cast<int>(sizeof text) - 1));
    platform::dos::write_file(k_standard_output, text, count);
    platform::dos::read_key();
    flush_keyboard();
}

// A create or open that failed, or one that was never tried because no
// name was typed: the operator is told which file and why, in plain words.
void report_open_failure(const char* verb, platform::dos::Result result) {
    char line[128];
    if (!name_given()) {
        std::snprintf(line, sizeof line, "Cannot %s the picture file: no file name was given.",
                      verb);
    } else {
        std::snprintf(line, sizeof line, "Cannot %s \"%s\": %s.", verb, printable_name().data(),
                      describe_error(result.ax).data());
    }
    show_failure(line);
}

// DOS keeps a created file out of place until a close after which it is
// whole, so a failed write or close leaves the old file of the name as it
// was; the operator is told so.
void report_write_failure(platform::dos::Result written, platform::dos::Result closed) {
    char line[160];
    if (!written.carry && written.ax != k_file_request_bytes) {
        // A write that stopped short ran out of disk space.
        std::snprintf(line, sizeof line,
                      "Cannot write \"%s\": disk full after %u of 64,000 bytes; "
                      "the file is left as it was.",
                      printable_name().data(), unsigned{written.ax});
    } else {
        const std::uint16_t code = written.carry ? written.ax : closed.ax;
        std::snprintf(line, sizeof line, "Cannot write \"%s\": %s; the file is left as it was.",
                      printable_name().data(), describe_error(code).data());
    }
    show_failure(line);
}

void report_read_failure(platform::dos::Result result) {
    char line[128];
    std::snprintf(line, sizeof line, "Cannot read \"%s\": %s.", printable_name().data(),
                  describe_error(result.ax).data());
    show_failure(line);
}

// An empty name is not handed to DOS at all: whatever DOS made of it, the
// operator would learn less from its error than from being told that no
// name was given.
constexpr platform::dos::Result k_no_name{true, 0};

platform::dos::Result create_named_file() {
    return name_given() ? platform::dos::create_file(picture.file_name.data(), 0) : k_no_name;
}

platform::dos::Result open_named_file() {
    return name_given() ? platform::dos::open_file(picture.file_name.data(), k_read_access)
                        : k_no_name;
}

// file_handle takes AX as DOS answered the create or open, an error code
// included; only a handle that DOS gave is used afterwards. With no name
// DOS was not asked, so there is no AX to keep.
bool take_handle(platform::dos::Result result) {
    if (name_given()) picture.file_handle = result.ax;
    return !result.carry;
}

std::uint16_t read_start_address() {
    platform::out8(k_crtc_index, k_crtc_start_high);
    const std::uint8_t high = platform::in8(k_crtc_data);
    platform::out8(k_crtc_index, k_crtc_start_low);
    const std::uint8_t low = platform::in8(k_crtc_data);
    return static_cast<std::uint16_t>(high << 8 | low);
}

// A save that failed: the receiving screen, which the mode set has just
// emptied, gets the captured picture back exactly where it stood when w
// was pressed, so that the operator sees the chart as before, a second w
// saves the same picture, and a reception started again goes on at
// write_offset in line with it. The redraw writes the image from where
// the capture began, and the window is put back there. plot_tick is
// installed by now but idle, and an idle tick touches no adapter register.
void put_captured_picture_back(std::uint16_t shown_from) {
    picture.redraw_offset = shown_from;
    redraw_picture();
    state.display_start = shown_from;
    write_start_address();
}

}  // namespace

void prompt_file_name() {
    flush_keyboard();
    platform::dos::print_string(k_prompt);
    const platform::dos::Result read = platform::dos::read_file(
        k_standard_input, picture.file_name.data(), k_name_read_bytes);
    // The zero goes where the CR of a short line stands, or after the 12th
    // character of a longer one. A failed read, or one of fewer than 2 bytes
    // (end of redirected input), gives no name: an empty one, which the
    // create or open then reports, and never a zero outside file_name.
    if (read.carry || read.ax < 2 || read.ax > k_name_read_bytes) {
        picture.file_name[0] = '\0';
    } else {
        picture.file_name[read.ax - 2U] = '\0';
    }
    // The rest of a line longer than 14 bytes is still in DOS's line buffer;
    // this flush drops it, so it never becomes the next prompt's name.
    flush_keyboard();
}

void capture_picture() {
    platform::out8(k_gc_index, k_gc_mode);
    platform::out8(k_gc_data, 0x00);  // read mode 0, write mode 0
    platform::out8(k_gc_index, k_gc_read_map);
    platform::out8(k_gc_data, 0x01);  // set pixels are set in every plane; plane 1 will do

    // The adapter's start address, not display_start: the image begins with
    // what is at the top left of the screen.
    std::uint16_t source = read_start_address();

    std::uint8_t* const image = picture.image();
    for (std::size_t i = 0; i < k_image_bytes; ++i) {
        image[i] = platform::peek8(k_graphics_segment, source);
        ++source;  // wraps from 0xFFFF to 0 within the plane
    }
}

void sniff_header() {
    // Into image bytes 0-5; only array bytes 480 and 481 are compared,
    // whatever the read returned.
    platform::dos::read_file(picture.file_handle, picture.image(), k_sniff_bytes);
    const bool marked_ii = picture.image()[0] == 'I' && picture.image()[1] == 'I';
    picture.load_offset = marked_ii ? 0 : k_raw_load_offset;
}

void redraw_picture() {
    // redraw_offset is where the redraw begins: 0 for a load, which fills
    // offsets 0 to 0xF9FF; the running offset and image byte are the loop's
    // own, while redraw_mask carries over from one write to the next.
    const std::uint8_t* image = picture.image();
    std::uint16_t at = picture.redraw_offset;
    for (std::size_t i = 0; i < k_image_bytes; ++i, ++at, ++image) {  // at wraps in the plane
        // One write per pixel, from the leftmost: each read loads the
        // latches with what the previous write left.
        do {
            platform::out8(k_gc_index, k_gc_bit_mask);
            platform::out8(k_gc_data, picture.redraw_mask);
            platform::peek8(k_graphics_segment, at);
            platform::poke8(k_graphics_segment, at, *image);
            picture.redraw_mask = static_cast<std::uint8_t>(picture.redraw_mask >> 1);
        } while (picture.redraw_mask != 0);
        picture.redraw_mask = 0x80;
    }
}

void save_picture() {
    state.receiving = 0;
    reset_timer();
    capture_picture();
    const std::uint16_t shown_from = read_start_address();
    leave_receive_mode();
    prompt_file_name();

    flush_keyboard();
    const platform::dos::Result created = create_named_file();
    const bool opened = take_handle(created);
    flush_keyboard();

    bool saved = false;
    if (opened) {
        flush_keyboard();
        const platform::dos::Result written = platform::dos::write_file(
            picture.file_handle, picture.array.data(), k_file_request_bytes);
        flush_keyboard();

        flush_keyboard();
        const platform::dos::Result closed = platform::dos::close_file(picture.file_handle);
        flush_keyboard();

        // Reported once the file is closed: only the close tells whether the
        // file took the old one's place, and the handle must not stay open
        // while the message waits for the operator.
        saved = !written.carry && written.ax == k_file_request_bytes && !closed.carry;
        if (!saved) report_write_failure(written, closed);
    } else {
        report_open_failure("create", created);
    }

    enter_receive_mode();
    if (!saved) put_captured_picture_back(shown_from);
}

void load_picture() {
    state.receiving = 0;
    leave_receive_mode();
    picture.redraw_offset = 0;
    prompt_file_name();

    flush_keyboard();
    const platform::dos::Result open_result = open_named_file();
    const bool opened = take_handle(open_result);
    flush_keyboard();

    bool still_open = opened;
    if (opened) {
        // A failed check read leaves the buffer's bytes to the comparison,
        // as a short one does; the full read that follows covers the same
        // bytes and reports the file as unreadable.
        sniff_header();
        platform::dos::seek_file(picture.file_handle, k_seek_from_start, 0);
        const platform::dos::Result read = platform::dos::read_file(
            picture.file_handle, picture.array.data() + picture.load_offset, k_file_request_bytes);
        if (read.carry) {
            // Closed before the message, which waits for the operator; the
            // screen then shows what the buffer holds, as after a short file.
            platform::dos::close_file(picture.file_handle);
            still_open = false;
            report_read_failure(read);
        }
    } else {
        // Nothing was read: after the message the receiving screen comes
        // back with the buffer's picture as it was, as after an empty file.
        report_open_failure("open", open_result);
    }

    clear_picture();
    redraw_picture();

    flush_keyboard();
    if (still_open) platform::dos::close_file(picture.file_handle);
    flush_keyboard();

    program_timer();
    flush_keyboard();
    install_plot_handler();
    program_colours();
}

}  // namespace velmoranth
