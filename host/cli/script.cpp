/*
 * Reads script text one separated line at a time and turns each command line into a ScriptLine.
 * The Script constructor runs the whole text through next_command once and drops the results, so a
 * malformed line throws at construction. Later calls to Script::next parse the same unchanging
 * text again from a position that the caller holds. Line parsers throw Malformed without a number;
 * next_command, which counts lines, rethrows it as ScriptError.
 */
#include "host/cli/script.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "host/cli/in_quotes.h"

namespace host {

namespace {

// A carriage return is not among the blanks, so next_command strips the one of a CR LF line end
// itself.
constexpr std::string_view k_blanks = " \t";

// What is wrong with a line, thrown up to the loop that knows its number.
struct Malformed {
    std::string problem;
};

// Text of nothing but blanks gives an empty view, which next_command takes for a blank line.
std::string_view trim_front(std::string_view text) {
    const std::size_t first = text.find_first_not_of(k_blanks);
    return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

std::string_view trim_back(std::string_view text) {
    const std::size_t last = text.find_last_not_of(k_blanks);
    return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

std::optional<std::uint8_t> hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

// The character that a one-letter escape stands for.
std::optional<char> single_escape(char letter) {
    switch (letter) {
    case 'r': return '\r';
    case 'n': return '\n';
    case 't': return '\t';
    case 'e': return '\x1B';
    case '\\': return '\\';
    case 's': return ' ';
    case '0': return '\0';
    default: return std::nullopt;
    }
}

// The characters that TEXT stands for.
std::string unescape_keys(std::string_view text) {
    std::string keys;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\\') {
            keys.push_back(text[at]);
            continue;
        }
        // Steps from the backslash to the letter after it; the size test must come before text[at]
        // is read again.
        if (++at == text.size()) throw Malformed{"a lone \\ at the end of keys"};
        if (text[at] == 'x') {
            // Each digit's position is checked before it is read, so a text ending in "\x4" is
            // reported and not read past its end.
            const auto high = at + 1 < text.size() ? hex_digit(text[at + 1]) : std::nullopt;
            const auto low = at + 2 < text.size() ? hex_digit(text[at + 2]) : std::nullopt;
            if (!high || !low) throw Malformed{"\\x needs two hex digits"};
            // "\x3b" gives 3 and 11: 3 << 4 is 48, and with 11 that makes 59, the code of ';'.
            keys.push_back(static_cast<char>(*high << 4 | *low));
            // Moves to the second digit; the loop's own increment then passes it.
            at += 2;
        } else if (const auto escaped = single_escape(text[at])) {
            keys.push_back(*escaped);
        } else {
            throw Malformed{"unknown escape " + in_quotes("\\" + std::string(1, text[at]))};
        }
    }
    return keys;
}

// Takes decimal digits alone, no sign. A number too large for 64 bits, such as
// 18446744073709551616, fails through `error` and is not wrapped. The caller has already turned
// away an empty argument.
std::uint64_t parse_count(std::string_view digits) {
    std::uint64_t count = 0;
    const bool all_digits = digits.find_first_not_of("0123456789") == std::string_view::npos;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    if (!all_digits || error != std::errc{} || end != digits.data() + digits.size()) {
        throw Malformed{"wait needs a whole number of interrupts, not " + in_quotes(digits)};
    }
    return count;
}

// One line that is neither blank nor a comment, leading blanks removed.
ScriptLine parse_command(std::string_view line) {
    // For a line of one word this is npos, and substr then takes the whole line as the word.
    const std::size_t word_end = line.find_first_of(k_blanks);
    const std::string_view word = line.substr(0, word_end);
    // TEXT of keys runs from just after "keys " to the end, blanks and all.
    const std::string_view rest =
        word_end == std::string_view::npos ? std::string_view{} : line.substr(word_end + 1);
    // The trimmed form serves wait, break and dump; keys uses `rest`, so "keys  a " types a blank,
    // an a and a blank.
    const std::string_view argument = trim_back(trim_front(rest));

    if (word == "keys") {
        // The word must be followed by a space, not a tab. "keys " with nothing more passes and
        // queues no characters.
        if (word_end == std::string_view::npos || line[word_end] != ' ') {
            throw Malformed{"expected 'keys TEXT'"};
        }
        return {ScriptLine::Command::keys, 0, unescape_keys(rest)};
    }
    if (word == "wait") {
        if (argument.empty() || argument.find_first_of(k_blanks) != std::string_view::npos) {
            throw Malformed{"expected 'wait N'"};
        }
        return {ScriptLine::Command::wait, parse_count(argument), {}};
    }
    if (word == "break") {
        if (!argument.empty()) throw Malformed{"break takes nothing after it"};
        return {ScriptLine::Command::ctrl_break, 0, {}};
    }
    if (word == "dump") {
        // Blanks inside the directory name are kept; just those around it are trimmed.
        if (argument.empty()) throw Malformed{"expected 'dump DIR'"};
        return {ScriptLine::Command::dump, 0, std::string(argument)};
    }
    throw Malformed{"unknown command " + in_quotes(word)};
}

}  // namespace

ScriptError::ScriptError(std::size_t line_number, const std::string& problem)
    : std::runtime_error("line " + std::to_string(line_number) + ": " + problem),
      line_number_(line_number),
      problem_(problem) {}

namespace {

// The next command from `position` on; `line_number` counts every line
// passed, blank and comment lines too.
std::optional<ScriptLine> next_command(std::string_view text, LineBreaks breaks,
                                       std::size_t& position, std::size_t& line_number) {
    const std::string_view separators =
        breaks == LineBreaks::newlines ? std::string_view("\n") : std::string_view("\n;");
    // A position equal to the size still reads one last, empty line. The step past its end then
    // makes the position size + 1, so further calls return nothing.
    while (position <= text.size()) {
        // Without another separator find_first_of gives npos, the largest value, and min ends the
        // line at the end of the text.
        const std::size_t end = std::min(text.find_first_of(separators, position), text.size());
        std::string_view line = text.substr(position, end - position);
        position = end + 1;
        ++line_number;
        // A file written with CR LF line ends reads as one written with LF.
        if (breaks == LineBreaks::newlines && line.ends_with('\r')) line.remove_suffix(1);

        const std::string_view command = trim_front(line);
        // With ';' as a separator a comment ends there too: "# pause; wait 5" still gives the
        // wait.
        if (command.empty() || command.front() == '#') continue;
        try {
            return parse_command(command);
        } catch (const Malformed& malformed) {
            throw ScriptError(line_number, malformed.problem);
        }
    }
    return std::nullopt;
}

}  // namespace

Script::Script(std::string text, LineBreaks breaks)
    : text_(std::make_shared<const std::string>(std::move(text))), breaks_(breaks) {
    // text_ and breaks_ are set by now, as the member initializers run before this body.
    std::size_t position = 0;
    std::size_t line_number = 0;
    while (next_command(*text_, breaks_, position, line_number)) {
    }
}

std::optional<ScriptLine> Script::next(std::size_t& position) const {
    // A default-constructed Script has no text and acts as an empty one.
    if (!text_) return std::nullopt;
    // The count starts anew on each call and is not handed back; the constructor has already
    // reported malformed lines with their true numbers.
    std::size_t line_number = 0;
    return next_command(*text_, breaks_, position, line_number);
}

std::vector<ScriptLine> Script::lines() const {
    std::vector<ScriptLine> all;
    std::size_t position = 0;
    while (std::optional<ScriptLine> line = next(position)) all.push_back(std::move(*line));
    return all;
}

Script parse_script(std::string_view text, LineBreaks breaks) {
    return Script(std::string(text), breaks);
}

}  // namespace host
