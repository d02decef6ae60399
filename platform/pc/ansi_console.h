// The console device with the ANSI driver loaded: characters written to it
// land in text memory at the BIOS cursor with the attribute the driver
// holds; escape sequences are parsed and acted on:
//   ESC [ = <n> h   set screen mode n (through the BIOS): 3 text, 16 EGA
//   ESC [ <p;...> m set graphic rendition (attribute)
// Other sequences are consumed without effect. Without the driver the
// bytes of a sequence are shown as they come, and a character keeps the
// attribute of the cell it lands in, as the BIOS teletype output does.
//
// In graphics mode nothing is drawn, but the cursor moves as in text mode.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

class Machine;

class AnsiConsole {
public:
    AnsiConsole(Machine& machine, bool driver_installed)
        : machine_(machine), driver_installed_(driver_installed) {}

    bool driver_installed() const { return driver_installed_; }
    void write(std::uint8_t character);
    std::uint8_t attribute() const { return attribute_; }

private:
    void put_text(std::uint8_t character);  // control characters act, others show
    void put_visible(std::uint8_t character);
    void line_feed(std::uint8_t row, std::uint8_t column);
    void scroll_up();
    void execute_sequence(char final_byte);
    void select_graphic_rendition();
    void set_screen_mode();

    Machine& machine_;
    bool driver_installed_;
    std::uint8_t attribute_ = 0x07;
    enum class Parse { text, escape, parameters } parse_ = Parse::text;
    std::string parameters_;
};

}  // namespace pc
