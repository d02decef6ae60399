// Arbitrary text through the runner's script parser, in both of its
// line-break modes: it returns a script or throws ScriptError naming a
// line that exists, and nothing else.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "host/cli/script.h"

namespace {

void parse(std::string_view text, host::LineBreaks breaks) {
    const std::string_view separators =
        breaks == host::LineBreaks::newlines ? std::string_view("\n") : std::string_view("\n;");
    const auto lines = static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(),
                      [&](char c) { return separators.find(c) != std::string_view::npos; }) + 1);
    try {
        const std::vector<host::ScriptLine> script = host::parse_script(text, breaks).lines();
        fuzz_support::check(script.size() <= lines, "no more commands than lines");
        for (const host::ScriptLine& line : script) {
            // Every key comes from at least one character of the text.
            fuzz_support::check(line.text.size() <= text.size(), "keys or a directory no longer than the text");
            if (line.command == host::ScriptLine::Command::dump) {
                fuzz_support::check(!line.text.empty(), "a dump names its directory");
            }
        }
    } catch (const host::ScriptError& error) {
        fuzz_support::check(error.line_number() >= 1 && error.line_number() <= lines,
                            "the malformed line's number is one of the text's lines");
        fuzz_support::check(!error.problem().empty() && fuzz_support::shows_as_text(error.what()),
                            "the problem is named in one line of text");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    parse(text, host::LineBreaks::newlines);
    parse(text, host::LineBreaks::newlines_and_semicolons);
    return 0;
}
