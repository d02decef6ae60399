/*
 * Runs parse_script over two tables, one of texts with the script lines they must become and one
 * of texts that must be refused. Each row is a test of its own, named by the row, and says whether
 * semicolons split the text as newlines do. Accepted rows compare the whole list from lines(),
 * while a separate test draws lines through next() with a position the caller keeps. Refused rows
 * check the ScriptError for its line number and part of its wording. The tables are built from the
 * small line builders above them.
 */
#include "host/cli/script.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace host {
namespace {

using Command = ScriptLine::Command;

}  // namespace

// Stays outside the unnamed namespace: googletest finds PrintTo by argument-dependent lookup,
// which does not look into unnamed namespaces. PrintToString quotes and escapes the text, so a
// control character shows up in a failure message.
void PrintTo(const ScriptLine& line, std::ostream* out) {
    *out << "{command " << static_cast<int>(line.command) << ", count " << line.count << ", text "
         << testing::PrintToString(line.text) << "}";
}

namespace {

// These builders leave the field their command does not use at 0 or empty, which is how the
// expected lines must look too.
ScriptLine wait(std::uint64_t count) { return {Command::wait, count, {}}; }
ScriptLine keys(std::string text) { return {Command::keys, 0, std::move(text)}; }
ScriptLine ctrl_break() { return {Command::ctrl_break, 0, {}}; }
ScriptLine dump(std::string dir) { return {Command::dump, 0, std::move(dir)}; }

struct GoodCase {
    const char* name;
    std::string text;
    LineBreaks breaks;
    std::vector<ScriptLine> expected;
};
void PrintTo(const GoodCase& c, std::ostream* out) { *out << c.name; }

// The same text reads differently under the two: "keys a;b" is one line typing "a;b" with k_file,
// but with k_inline it is cut into "keys a" and a second piece "b".
constexpr auto k_file = LineBreaks::newlines;
constexpr auto k_inline = LineBreaks::newlines_and_semicolons;

// 18446744073709551615 is 2^64 - 1, the largest count 64 bits hold. In every_escape the length 10
// is given because the string has a NUL as its seventh character, where a plain literal would end.
// Splitting comes before escapes are decoded, so \x3b gives a semicolon that cuts nothing; \x
// takes two digits, which leaves the last b of a\x3bb as text.
const std::vector<GoodCase> k_good_cases = {
    {"every_command",
     "wait 3\nkeys g\nbreak\ndump out/a\n",
     k_file,
     {wait(3), keys("g"), ctrl_break(), dump("out/a")}},
    {"wait_zero_and_large",
     "wait 0\nwait 18446744073709551615",
     k_file,
     {wait(0), wait(18446744073709551615u)}},
    {"every_escape",
     R"(keys \r\n\t\e\\\s\0\x41\x7f\xFF)",
     k_file,
     {keys(std::string("\r\n\t\x1B\\ \0A\x7F\xFF", 10))}},
    {"ctrl_c", R"(keys \x03)", k_file, {keys("\x03")}},
    // TEXT is everything after "keys ", blanks included.
    {"keys_keeps_blanks", "keys  a b \nkeys ", k_file, {keys(" a b "), keys("")}},
    {"keys_keeps_hash_and_words", "keys # wait 5", k_file, {keys("# wait 5")}},
    {"blank_and_comment_lines", "\n   \n# a comment\n  # indented\nwait 1\n\n", k_file, {wait(1)}},
    {"leading_blanks_before_a_command", "  wait 2\n\tbreak", k_file, {wait(2), ctrl_break()}},
    {"trailing_blanks_after_a_command",
     "wait 2 \nbreak\t\ndump d ",
     k_file,
     {wait(2), ctrl_break(), dump("d")}},
    {"crlf_file", "wait 1\r\nkeys a\r\n", k_file, {wait(1), keys("a")}},
    {"semicolons_split_inline",
     "keys \\r;keys g; wait 5;dump out",
     k_inline,
     {keys("\r"), keys("g"), wait(5), dump("out")}},
    {"newlines_split_inline", "keys a\nwait 1", k_inline, {keys("a"), wait(1)}},
    {"semicolon_is_text_in_a_file", "keys a;b", k_file, {keys("a;b")}},
    {"escaped_semicolon_inline", R"(keys a\x3bb)", k_inline, {keys("a;b")}},
    {"empty_inline_pieces", ";;keys a;;", k_inline, {keys("a")}},
};

class ScriptParses : public testing::TestWithParam<GoodCase> {};

TEST_P(ScriptParses, ToTheExpectedLines) {
    EXPECT_EQ(parse_script(GetParam().text, GetParam().breaks).lines(), GetParam().expected);
}

// Read a line at a time, as the runner carries it out: the same lines, and
// nothing once the text is used up, however often asked.
TEST(ScriptReading, LineByLineGivesTheLinesThenNothing) {
    const Script script = parse_script("# c\nwait 1\n\nkeys a;b\nbreak\n", k_file);
    // The script is const, so how far the reading has come is held here and moved on by next().
    std::size_t position = 0;
    std::vector<ScriptLine> read;
    while (const auto line = script.next(position)) read.push_back(*line);
    EXPECT_EQ(read, (std::vector<ScriptLine>{wait(1), keys("a;b"), ctrl_break()}));
    EXPECT_FALSE(script.next(position));
    // The assignment resets position and passes it on in one go: an empty script gives nothing
    // even when read from its start.
    EXPECT_FALSE(Script().next(position = 0));
}

INSTANTIATE_TEST_SUITE_P(Table, ScriptParses, testing::ValuesIn(k_good_cases),
                         [](const auto& test) { return std::string(test.param.name); });

struct BadCase {
    const char* name;
    std::string text;
    LineBreaks breaks;
    std::size_t line_number;
    std::string problem_part;
};
void PrintTo(const BadCase& c, std::ostream* out) { *out << c.name; }

// The overflow row is 2^64, one more than the largest count the good table accepts. The semicolon
// row is the other side of splitting first: \x3;b is cut to \x3, one digit short.
const std::vector<BadCase> k_bad_cases = {
    {"unknown_command", "wait 1\nfoo 3", k_file, 2, "unknown command 'foo'"},
    {"command_case_matters", "WAIT 1", k_file, 1, "unknown command 'WAIT'"},
    {"wait_without_count", "wait", k_file, 1, "wait N"},
    {"wait_negative", "wait -1", k_file, 1, "'-1'"},
    {"wait_plus_sign", "wait +1", k_file, 1, "'+1'"},
    {"wait_fraction", "wait 1.5", k_file, 1, "'1.5'"},
    {"wait_hex", "wait 0x10", k_file, 1, "'0x10'"},
    {"wait_two_numbers", "wait 1 2", k_file, 1, "wait N"},
    {"wait_overflow", "wait 18446744073709551616", k_file, 1, "whole number"},
    {"keys_without_space", "keys", k_file, 1, "keys TEXT"},
    {"keys_tab_instead_of_space", "keys\ta", k_file, 1, "keys TEXT"},
    {"unknown_escape", R"(keys a\qb)", k_file, 1, R"(unknown escape '\q')"},
    {"upper_case_escape", R"(keys \R)", k_file, 1, R"(unknown escape '\R')"},
    {"lone_backslash", "keys a\\", k_file, 1, "lone"},
    {"short_hex", R"(keys \x4)", k_file, 1, R"(\x needs two hex digits)"},
    {"bad_hex_digit", R"(keys \x4g)", k_file, 1, R"(\x needs two hex digits)"},
    {"break_with_argument", "break now", k_file, 1, "break"},
    {"dump_without_dir", "dump  ", k_file, 1, "dump DIR"},
    {"semicolon_cuts_an_inline_escape", R"(keys \x3;b)", k_inline, 1, R"(\x needs two hex digits)"},
    {"inline_line_numbers_count_pieces", "keys a;wait 1;wait x", k_inline, 3, "'x'"},
    {"comments_and_blanks_are_counted", "# c\n\nwait x", k_file, 3, "'x'"},
};

class ScriptRejects : public testing::TestWithParam<BadCase> {};

// The error has to come out of parse_script itself, before a line is asked for, so a bad last line
// stops a script from starting at all.
TEST_P(ScriptRejects, NamingTheLineAndTheProblem) {
    const BadCase& c = GetParam();
    try {
        parse_script(c.text, c.breaks);
        FAIL() << "accepted: " << c.text;
    } catch (const ScriptError& error) {
        EXPECT_EQ(error.line_number(), c.line_number);
        EXPECT_NE(error.problem().find(c.problem_part), std::string::npos) << error.problem();
        // rfind with position 0 can match at the very start or nowhere, which makes this a test
        // for the prefix "line N: ".
        EXPECT_EQ(
            std::string(error.what()).rfind("line " + std::to_string(c.line_number) + ": ", 0), 0u)
            << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ScriptRejects, testing::ValuesIn(k_bad_cases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace host
