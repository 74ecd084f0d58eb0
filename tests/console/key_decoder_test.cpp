/*
 * Feeds raw terminal bytes to a KeyDecoder and compares the keys that come out, along with whether
 * bytes are still held back. The idle flag carries the main distinction: without it an unfinished
 * sequence waits for more input, and with it the same bytes are settled as they stand. Later tests
 * split sequences over several feeds and reuse one decoder after an idle Esc.
 */
#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "console/display.h"

namespace delvaro {
namespace {

// The loop ends when Next has no key to give, not when a key is 0, so the zeros of unsupported
// sequences are collected too.
std::vector<int> Drain(KeyDecoder& decoder, bool idle) {
    std::vector<int> keys;
    while (const auto key = decoder.Next(idle)) keys.push_back(*key);
    return keys;
}

TEST(KeyDecoderTest, DecodesTerminalBytes) {
    // A key of 0 means that input was consumed but stands for no supported key, and a whole
    // sequence gives just one: F5 is five bytes and a single 0. For three ESC bytes without idle,
    // the first two become 27 and the third is held, since it may begin a sequence.
    const struct {
        const char* name;
        std::string bytes;
        bool idle;
        std::vector<int> keys;
        bool stillPending;
    } cases[] = {
        {"CR", "\r", false, {13}, false},
        {"LF", "\n", false, {13}, false},
        {"CR LF is one Enter", "\r\n", false, {13}, false},
        {"two Enters", "\r\r", false, {13, 13}, false},
        {"DEL", "\x7F", false, {8}, false},
        {"BS", "\b", false, {8}, false},
        {"Ctrl-C", "\x03", false, {27}, false},
        {"other control codes", "\x01\t", false, {1, 9}, false},
        {"printable", "Az9 ~", false, {'A', 'z', '9', ' ', '~'}, false},
        {"lone ESC, more may come", "\x1B", false, {}, true},
        {"lone ESC, input idle", "\x1B", true, {27}, false},
        {"held Esc", "\x1B\x1B\x1B", true, {27, 27, 27}, false},
        {"held Esc, last may begin a key", "\x1B\x1B\x1B", false, {27, 27}, true},
        {"cursor up", "\x1B[A", false, {KeyUp}, false},
        {"Left, Right", "\x1B[D\x1B[C", false, {KeyLeft, KeyRight}, false},
        {"Home and End, three ways", "\x1B[H\x1B[F\x1BOH\x1BOF\x1B[1~\x1B[4~", false,
         {KeyHome, KeyEnd, KeyHome, KeyEnd, KeyHome, KeyEnd}, false},
        {"Delete", "\x1B[3~", false, {KeyDelete}, false},
        {"Ctrl-Left is Left", "\x1B[1;5D", false, {KeyLeft}, false},
        {"Ctrl-U", "\x15", false, {KeyClearLine}, false},
        {"F5", "\x1B[15~", false, {0}, false},
        {"arrow then a letter", "\x1B[Dx", false, {KeyLeft, 'x'}, false},
        {"CSI cut short", "\x1B[1", false, {}, true},
        {"CSI cut short, input idle", "\x1B[1", true, {0}, false},
        {"CSI broken by a control byte", "\x1B[1\r", false, {0, 13}, false},
        {"F1", "\x1BOP", false, {0}, false},
        {"Alt+x", "\x1Bx", false, {0}, false},
        {"Alt+e acute", "\x1B\xC3\xA9q", false, {0, 'q'}, false},
        {"e acute", "\xC3\xA9", false, {0xE9}, false},
        // The note's glyph is at 13 in the font: it must not come out as Enter.
        {"a note sign", "\xE2\x99\xAA", false, {0x266A}, false},
        {"CJK", "\xE4\xB8\xAD", false, {0x4E2D}, false},
        {"half a character", "\xC3", false, {}, true},
        {"half a character, input idle", "\xC3", true, {0}, false},
        {"invalid byte", "\xFF" "a", false, {0, 'a'}, false},
        {"lead without continuation", "\xC3" "A", false, {0, 'A'}, false},
    };
    for (const auto& c : cases) {
        KeyDecoder decoder;
        decoder.Feed(c.bytes);
        EXPECT_EQ(Drain(decoder, c.idle), c.keys) << c.name;
        // This must follow the drain, which takes out what can be decoded; only an unfinished
        // sequence may be left.
        EXPECT_EQ(decoder.HasPending(), c.stillPending) << c.name;
    }
}

TEST(KeyDecoderTest, SequencesSplitAcrossReadsGiveOneKey) {
    for (const std::string sequence : {"\x1B[15~", "\x1BOP", "\xE2\x96\x92"}) {
        KeyDecoder decoder;
        std::vector<int> keys;
        for (const char byte : sequence) {
            // Each byte is drained before the next arrives, as with slow reads. Idle stays false,
            // or the leading ESC would come out as a key of its own. Only the number of keys is
            // checked here, not their values.
            decoder.Feed(std::string_view(&byte, 1));
            for (const int key : Drain(decoder, false)) keys.push_back(key);
        }
        EXPECT_EQ(keys.size(), 1u) << sequence;
        EXPECT_FALSE(decoder.HasPending()) << sequence;
    }
}

TEST(KeyDecoderTest, EscWaitingForMoreBecomesEscOnceIdle) {
    KeyDecoder decoder;
    decoder.Feed("a\x1B");
    EXPECT_EQ(Drain(decoder, false), (std::vector<int>{'a'}));
    EXPECT_EQ(Drain(decoder, true), (std::vector<int>{27}));
    // The ESC was used up by the idle drain, so this b is a plain letter and does not join it as
    // Alt+b, which would give 0.
    decoder.Feed("b");
    EXPECT_EQ(Drain(decoder, false), (std::vector<int>{'b'}));
}

}  // namespace
}  // namespace delvaro
