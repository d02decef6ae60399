/*
 * Keeps, for each line of the screen, a copy of the bytes it was drawn from, and reports the lines
 * whose copy no longer matches the machine. since_shown takes the registers first, because the key
 * updates find a line's memory through the stored start address. It then refreshes the keys and
 * notes the store count for the next call. cursor_on reads those same keys, so it describes the
 * moment of the last since_shown, not the present.
 */
#include "host/screen/screen_changes.h"

#include <algorithm>
#include <cstring>


namespace host {

namespace {

// The EGA's text cursor: scan lines 11 and 12 of the 14-line cell.
constexpr int k_cursor_first_line = 11;
constexpr int k_cursor_last_line = 12;

// Copies `bytes` into `shown` where they differ; true when they did.
bool take_if_changed(const std::uint8_t* bytes, std::size_t count, std::uint8_t* shown) {
    // A count of 0, passed when a line does not wrap, compares as equal and reports no change.
    if (std::memcmp(bytes, shown, count) == 0) return false;
    std::memcpy(shown, bytes, count);
    return true;
}

// Only what is gathered here can trigger a full redraw through the comparison in since_shown; a
// register left out would change the picture without any line being reported.
ScreenChanges::Registers registers_of(const pc::Ega& ega) {
    const auto& attribute = ega.attribute.registers();
    return {ega.mode() == pc::VideoMode::ega_640x350, ega.attribute.display_enabled(),
            attribute.palette, attribute.colour_plane_enable, attribute.mode_control,
            ega.crtc.start_address()};
}

}  // namespace

// The keys start as zeros, which match no real screen; everything_ starts true, so the first call
// reports each line regardless.
ScreenChanges::ScreenChanges() : keys_(pc::k_screen_height) {}

const std::vector<int>& ScreenChanges::since_shown(const pc::Machine& machine, bool cursor_shown) {
    const Registers registers = registers_of(machine.ega);
    const bool everything = everything_ || registers != registers_;
    registers_ = registers;
    changed_.clear();
    for (int line = 0; line < pc::k_screen_height; ++line) {
        // The key is updated even when everything is to be reported, or the next call would
        // compare with old bytes. Text needs no such flag, since its cells are compared on each
        // call.
        const bool changed = registers.graphics ? update_graphics_key(machine, line, everything)
                                                : update_text_key(machine, line, cursor_shown);
        if (changed || everything) changed_.push_back(line);
    }
    // Has to follow the loop: update_graphics_key asks for stores since the previous call's count,
    // and a newer count would hide them.
    shown_stores_ = machine.ega.memory.stores();
    everything_ = false;
    return changed_;
}

// The planes say where they were stored to, so only the lines stored to
// since the last call are compared with their keys, not 112 KB of planes;
// stores often leave a line as it was.
bool ScreenChanges::update_graphics_key(const pc::Machine& machine, int line, bool anew) {
    const std::size_t start =
        (registers_.start_address + static_cast<std::size_t>(line) * 80) % pc::k_plane_bytes;
    // After a register change the line may lie in other memory that nobody has stored to lately,
    // so the store count is not asked then.
    if (!anew && !machine.ega.memory.stored_since(start, 80, shown_stores_)) return false;
    LineKey& key = keys_[static_cast<std::size_t>(line)];
    // The CRT controller's address counter wraps within the planes.
    const std::size_t before_wrap = std::min<std::size_t>(80, pc::k_plane_bytes - start);
    bool changed = false;
    for (std::size_t plane = 0; plane < pc::k_plane_count; ++plane) {
        const std::uint8_t* bytes = machine.ega.memory.plane(plane).data();
        // A line starting 20 bytes before the plane's end takes 20 bytes there and 60 from the
        // plane's beginning. The |= keeps both copies running even once a change is found.
        changed |= take_if_changed(bytes + start, before_wrap, &key[plane * 80]);
        changed |= take_if_changed(bytes, 80 - before_wrap, &key[plane * 80 + before_wrap]);
    }
    return changed;
}

bool ScreenChanges::update_text_key(const pc::Machine& machine, int line, bool cursor_shown) {
    LineKey& key = keys_[static_cast<std::size_t>(line)];
    const int row = line / pc::k_glyph_height;
    const std::size_t start = (2 * std::size_t{registers_.start_address} +
                               2 * static_cast<std::size_t>(row) * pc::k_text_columns) %
                              pc::k_text_bytes;
    const std::size_t row_bytes = 2 * pc::k_text_columns;
    const std::size_t before_wrap = std::min(row_bytes, pc::k_text_bytes - start);
    const std::uint8_t* text = machine.text.bytes().data();
    bool changed = take_if_changed(text + start, before_wrap, &key[0]);
    changed |= take_if_changed(text, row_bytes - before_wrap, &key[before_wrap]);
    const int cell_line = line % pc::k_glyph_height;
    const bool cursor_here = cursor_shown && machine.bios.cursor_row(0) == row &&
                             cell_line >= k_cursor_first_line && cell_line <= k_cursor_last_line &&
                             machine.bios.cursor_column(0) < pc::k_text_columns;
    // A line without the cursor stores column 0, so a hidden cursor can move without any line
    // being reported.
    const std::array<std::uint8_t, 2> cursor = {
        static_cast<std::uint8_t>(cursor_here ? 1 : 0),
        static_cast<std::uint8_t>(cursor_here ? machine.bios.cursor_column(0) : 0)};
    changed |= take_if_changed(cursor.data(), cursor.size(), &key[k_cursor_key]);
    return changed;
}

std::optional<ScreenChanges::TextCursor> ScreenChanges::cursor_on(int line) const {
    const LineKey& key = keys_[static_cast<std::size_t>(line)];
    // In graphics mode this byte of the key belongs to a plane's data, so the mode is tested
    // before it is read as a cursor flag.
    if (registers_.graphics || key[k_cursor_key] == 0) return std::nullopt;
    const std::size_t column = key[k_cursor_key + 1];
    // A cell is its character and then its attribute: column 5 has its attribute at byte 11.
    return TextCursor{column, key[2 * column + 1]};
}

}  // namespace host
