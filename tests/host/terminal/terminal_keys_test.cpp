/*
 * Checks how KeyDecoder turns the bytes a terminal sends into the keys a DOS program would read.
 * Bytes go in through feed, which returns the keys completed so far and holds back an unfinished
 * sequence; pending tells whether something is held, and flush gives it up when no more is coming.
 * The tables cover whole sequences, sequences cut between reads, and leftovers.
 */
#include "host/terminal/terminal_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host {
namespace {

TerminalKey dos(std::string characters) { return {TerminalKey::Kind::characters, std::move(characters)}; }
// DOS delivers an extended key as a zero byte followed by its scan code. The braces build a string
// of exactly two characters, zero included.
TerminalKey scan(char code) { return dos(std::string{'\0', code}); }
// Ctrl-Break carries no characters, which keeps it distinct from Ctrl-C, delivered as the
// character 0x03.
const TerminalKey k_break{TerminalKey::Kind::ctrl_break, {}};

TEST(KeyDecoderTest, EachSequenceIsTheKeyDosDelivers) {
    struct Case {
        std::string sent;
        std::vector<TerminalKey> keys;
    };
    // An empty key list means the input is swallowed whole, with nothing typed in its place.
    // Function keys count up from 0x3B for F1, so F4 is 0x3E and F10 is 0x44.
    const std::vector<Case> cases{
        {"g", {dos("g")}},
        {"G", {dos("G")}},
        {"\r", {dos("\r")}},
        {"\x7f", {dos("\x08")}},
        {"\x08", {dos("\x08")}},
        {"\x03", {dos("\x03")}},
        {"\t", {dos("\t")}},
        {"\x1b[A", {scan(0x48)}},
        {"\x1b[B", {scan(0x50)}},
        {"\x1b[C", {scan(0x4D)}},
        {"\x1b[D", {scan(0x4B)}},
        {"\x1bOA", {scan(0x48)}},  // application cursor mode
        {"\x1b[1;5D", {scan(0x4B)}},  // Ctrl-left: the PC has no such key for DOS
        {"\x1b[H", {scan(0x47)}},
        {"\x1b[F", {scan(0x4F)}},
        {"\x1b[1~", {scan(0x47)}},
        {"\x1b[4~", {scan(0x4F)}},
        {"\x1b[2~", {scan(0x52)}},
        {"\x1b[3~", {scan(0x53)}},
        {"\x1b[5~", {scan(0x49)}},
        {"\x1b[6~", {scan(0x51)}},
        {"\x1bOP", {scan(0x3B)}},
        {"\x1bOS", {scan(0x3E)}},
        {"\x1b[11~", {scan(0x3B)}},  // rxvt F1
        {"\x1b[[E", {scan(0x3F)}},  // Linux console F5
        {"\x1b[15~", {scan(0x3F)}},
        {"\x1b[17~", {scan(0x40)}},
        {"\x1b[21~", {scan(0x44)}},
        {"\x1b[Z", {scan(0x0F)}},
        {"\x1c", {k_break}},
        {"\x1b[23~", {}},  // F11 and F12 never reach a DOS program
        {"\x1b[24~", {}},
        {"\x1b[?1;2c", {}},  // not a key
        {"\xc3\xa9", {dos("\x82")}},  // é in code page 437
        {"\xe2\x82\xac", {}},  // the euro sign is not in it
        {"\x1bx", {dos("\x1b"), dos("x")}},  // Esc, then x
        {"g\x1b[Ae", {dos("g"), scan(0x48), dos("e")}},
    };
    for (const Case& c : cases) {
        KeyDecoder decoder;
        EXPECT_EQ(decoder.feed(c.sent), c.keys) << testing::PrintToString(c.sent);
        // Ignored sequences must be used up too, or their remains would run into the next key.
        EXPECT_FALSE(decoder.pending()) << testing::PrintToString(c.sent);
    }
}

TEST(KeyDecoderTest, ASequenceSplitAcrossReadsIsOneKey) {
    KeyDecoder decoder;
    // The "a" comes out at once; only the two bytes after it are held.
    EXPECT_TRUE(decoder.feed("a\x1b[").size() == 1);
    EXPECT_TRUE(decoder.pending());
    EXPECT_EQ(decoder.feed("1"), std::vector<TerminalKey>{});
    // The held bytes and these make ESC [ 1 5 ~, which is F5.
    EXPECT_EQ(decoder.feed("5~"), std::vector<TerminalKey>{scan(0x3F)});
    EXPECT_EQ(decoder.feed("\xc3"), std::vector<TerminalKey>{});
    EXPECT_EQ(decoder.feed("\xa9"), std::vector<TerminalKey>{dos("\x82")});
    EXPECT_FALSE(decoder.pending());
}

TEST(KeyDecoderTest, WhatIsLeftWhenNothingMoreComesIsTypedAsItStands) {
    struct Case {
        std::string sent;
        std::vector<TerminalKey> flushed;
    };
    // A lone Esc byte may be the key or the start of a sequence, so feed holds it and flush
    // decides for the key. Half a UTF-8 character stands for no key and is dropped.
    const std::vector<Case> cases{
        {"\x1b", {dos("\x1b")}},
        {"\x1b[", {dos("\x1b"), dos("[")}},
        {"\x1bO", {dos("\x1b"), dos("O")}},
        {"\xc3", {}},
    };
    for (const Case& c : cases) {
        KeyDecoder decoder;
        EXPECT_EQ(decoder.feed(c.sent), std::vector<TerminalKey>{}) << testing::PrintToString(c.sent);
        EXPECT_EQ(decoder.flush(), c.flushed) << testing::PrintToString(c.sent);
        EXPECT_FALSE(decoder.pending());
    }
}

}  // namespace
}  // namespace host
