#include "platform/cp437.h"

#include <gtest/gtest.h>

namespace delvaro {
namespace {

TEST(Cp437Test, GlyphsOfKnownCodes) {
    const struct {
        uint8_t code;
        char32_t unicode;
    } cases[] = {
        {0x00, U' '},     {0x01, U'\u263A'}, {0x0F, U'\u263C'}, {0x1F, U'\u25BC'},
        {0x41, U'A'},     {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x81, U'\u00FC'},
        {0x82, U'\u00E9'}, {0x9A, U'\u00DC'}, {0x9E, U'\u20A7'}, {0xB0, U'\u2591'},
        {0xB1, U'\u2592'}, {0xB3, U'\u2502'}, {0xB4, U'\u2524'}, {0xC3, U'\u251C'},
        {0xC4, U'\u2500'}, {0xC9, U'\u2554'}, {0xDA, U'\u250C'}, {0xDB, U'\u2588'},
        {0xE1, U'\u00DF'}, {0xF9, U'\u2219'}, {0xFA, U'\u00B7'}, {0xFE, U'\u25A0'},
        {0xFF, U'\u00A0'},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Cp437ToUnicode(c.code), c.unicode) << "code " << int(c.code);
    }
}

TEST(Cp437Test, BoxDrawingBlockAndShadeRangesStayInPlace) {
    // A row of the table shifted by one would move some code out of its Unicode block.
    for (int code = 0xB0; code <= 0xDF; ++code) {
        const char32_t u = Cp437ToUnicode(static_cast<uint8_t>(code));
        if (code <= 0xB2 || code >= 0xDB) {
            EXPECT_TRUE(u >= 0x2580 && u <= 0x259F) << code;
        } else {
            EXPECT_TRUE(u >= 0x2500 && u <= 0x257F) << code;
        }
    }
}

TEST(Cp437Test, EveryCodeButTheBlankZeroRoundTrips) {
    // Code 0 shares its blank with 32; every other glyph is unique.
    for (int code = 1; code < 256; ++code) {
        const auto c = static_cast<uint8_t>(code);
        EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(c)), c) << "code " << code;
    }
    EXPECT_EQ(UnicodeToCp437(U' '), 0x20);
}

TEST(Cp437Test, CodePointsWithoutAGlyphGiveZero) {
    for (const char32_t u : {U'\0', U'\x01', U'\x1B', U'\x7F', U'\u00A4', U'\u4E2D', U'\U0001F600'}) {
        EXPECT_EQ(UnicodeToCp437(u), 0) << std::hex << static_cast<uint32_t>(u);
    }
}

TEST(Cp437Test, Utf8ToCp437) {
    const struct {
        const char* utf8;
        const char* cp437;
    } cases[] = {
        {"SONG.MOD", "SONG.MOD"},
        {"caf\xC3\xA9.xm", "caf\x82.xm"},
        {"\xC3\x9C" "ber \xC3\xBC.s3m", "\x9A" "ber \x81.s3m"},
        {"\xE2\x96\x92\xE2\x94\x80", "\xB1\xC4"},
        {"\xE4\xB8\xAD.mid", "?.mid"},        // no CJK in CP437
        {"\xF0\x9F\x98\x80", "?"},            // four-byte sequence, no glyph
        {"a\xFF" "b", "a?b"},                 // never valid in UTF-8
        {"a\xC3", "a?"},                      // cut short at the end
        {"\xC3(x", "?(x"},                    // a lead without its continuation
        {"\xE2\x94x", "?x"},                  // a three-byte sequence cut short
        {"\xC0\xAF", "??"},                   // overlong "/"
        {"\xED\xA0\x80", "???"},              // a surrogate
        {"\x80", "?"},                        // a lone continuation byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToCp437(c.utf8), c.cp437) << c.utf8;
    }
}

TEST(Cp437Test, Cp437ToUtf8) {
    EXPECT_EQ(Cp437ToUtf8(std::string("\x00" "A\xB1\xDB\xFF", 5)), " A\u2592\u2588\u00A0");
    std::string all;
    for (int code = 1; code < 256; ++code) all += static_cast<char>(code);
    EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(all)), all);
}

}  // namespace
}  // namespace delvaro
