// The headless runner's keyboard script: one command a line.
//
//   wait N      let N timer interrupts happen (N >= 0)
//   keys TEXT   queue TEXT's characters, as if typed; TEXT is everything
//               after "keys " and may hold \r \n \t \e \\ \s \0 \xHH
//   break       Ctrl-Break
//   dump DIR    write the machine's state into DIR now
//
// Blank lines and lines starting with '#' are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct ScriptLine {
    enum class Command { wait, keys, ctrl_break, dump };
    Command command = Command::wait;
    std::uint64_t count = 0;  // wait: interrupts to let happen
    std::string text;         // keys: the characters to queue; dump: the directory
    friend bool operator==(const ScriptLine&, const ScriptLine&) = default;
};

// A malformed line: its number (from 1) and what is wrong with it.
class ScriptError : public std::runtime_error {
public:
    ScriptError(std::size_t line_number, const std::string& problem);
    std::size_t line_number() const { return line_number_; }
    const std::string& problem() const { return problem_; }

private:
    std::size_t line_number_ = 0;
    std::string problem_;
};

// A script file separates lines by newlines only; --keys also by ';', so
// that a whole script fits in one argument (a ';' to type is then \x3b).
enum class LineBreaks { newlines, newlines_and_semicolons };

// A checked script. It is kept as its text and read a line at a time as it
// is carried out, so that it takes no more memory than its text, however
// many lines that holds; copies share the one text.
class Script {
public:
    Script() = default;
    // Throws ScriptError for the first malformed line.
    Script(std::string text, LineBreaks breaks);

    // The command at byte `position` of the text or after it, blank and
    // comment lines passed over; `position` then points past it. Nothing
    // once the text is used up. Start from 0.
    std::optional<ScriptLine> next(std::size_t& position) const;
    // Every command, in order.
    std::vector<ScriptLine> lines() const;

private:
    std::shared_ptr<const std::string> text_;
    LineBreaks breaks_ = LineBreaks::newlines;
};

// Throws ScriptError for the first malformed line.
Script parse_script(std::string_view text, LineBreaks breaks);

}  // namespace host
