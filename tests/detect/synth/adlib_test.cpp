// D00, RAD and SAdT songs on byte strings: the lengths their structure gives, and the matches
// that come to nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "detect/detectors.h"
#include "synth_songs.h"

namespace delvaro {
namespace {

using test::D00Fields;
using test::DetectAt;
using test::Shown;
using test::ShownOf;
using test::Embed;
using test::Filler;
using test::RadFields;

// A D00 song whose list behind pointer 300 holds the words.
std::string D00List(std::vector<uint16_t> words) {
    // With 300 the highest of the five pointers, the expected lengths are 300 plus two bytes for
    // each word up to and including the end mark: {1, 0xFFFF} gives 304.
    return test::D00({{300, 120, 0, 0, 200}, std::move(words)});
}

// The end mark is 0xFFFF, so a run of any other value is a list that does not end. The rows use 1
// to push the mark to a chosen place.
std::vector<uint16_t> Words(size_t count, uint16_t value) {
    return std::vector<uint16_t>(count, value);
}

// The words come by value, so the caller's list stays as it was. Then(Words(2000, 1), 0xFFFF) puts
// the mark at word 2001, the last place where the search still finds it; with 2001 words before it
// the find drops to Low.
std::vector<uint16_t> Then(std::vector<uint16_t> words, uint16_t last) {
    words.push_back(last);
    return words;
}

// XOR with 0x20 changes the byte whatever it held, so the song is sure to differ from a good one
// in exactly that place. The index must lie inside the song, as operator[] does not check it.
std::string D00WithId(size_t byte) {
    std::string song = test::D00({});
    song[byte] = static_cast<char>(song[byte] ^ 0x20);
    return song;
}

// A RAD song with one pattern of one line whose one entry has this instrument-and-effect byte.
RadFields OneEntry(uint8_t instrumentEffect) {
    // The low four bits of the instrument-and-effect byte decide whether a parameter byte follows.
    // For 0x10 and 0xF0 they are zero, the entry ends after two bytes behind its channel byte, and
    // the closing 0x07 stays outside the song; for 0x01 and 0x08 the 0x07 is the parameter and
    // counts.
    RadFields f;
    f.patterns = {std::string("\x80\x80\x30", 3) + static_cast<char>(instrumentEffect) + "\x07"};
    return f;
}

// What a RAD song built from these fields measures: its header, its patterns, less the bytes
// its last pattern holds behind its end.
int64_t RadLength(const RadFields& f, size_t unread = 0) {
    // The sum holds as long as the patterns lie back to back behind the header. For the default
    // song it is 111 + 8 = 119 bytes; an entry with effect bits 0x10 passes unread = 1 to take off
    // its trailing 0x07.
    int64_t length = static_cast<int64_t>(test::RadHeaderSize(f));
    for (const std::string& p : f.patterns) length += static_cast<int64_t>(p.size());
    return length - static_cast<int64_t>(unread);
}

// Each row pairs a song with the length its structure must give. Filler behind most songs shows
// that the length comes from the structure and not from the end of the file; rows with no filler
// test the end of the file itself.
TEST(AdlibSongs, LengthsAndRejections) {
    RadFields described;
    // The explicit 18 keeps the closing zero, which a plain literal would lose. The description
    // starts at byte 18 of the song, so its zero is byte 35, and the later row that keeps just 35
    // bytes cuts off that zero and nothing before it.
    described.description = std::string("A song\x01with lines\0", 18);
    RadFields version11;
    version11.version = 0x11;
    RadFields twoLines;
    twoLines.patterns = {std::string("\x00\x00\x30\x10\x81\x31\x11\x01"
                                     "\x80\x85\x32\x00",
                                     12)};
    RadFields twoPatterns;  // the song ends with the one of higher offset, here the second
    twoPatterns.patterns = {std::string("\x80\x80\x30\x00", 4), std::string("\x80\x80\x31\x00", 4)};
    RadFields noInstruments;
    noInstruments.instruments = 0;
    noInstruments.orders = 0;
    // The default song is kept whole so that the rows can cut it at chosen places or swap its
    // first 16 bytes.
    const std::string rad = test::Rad({});

    // A row that expects a find must also state its reason, with "" for none: the null default is
    // caught in the loop. Rows without a length leave the rating at its defaults, as it is not
    // looked at.
    struct Case {
        const char* what;
        Detector detector;
        std::string song;
        size_t after;                   // filler bytes behind the song
        std::optional<int64_t> length;  // nothing: no find
        Confidence confidence = Confidence::High;
        const char* reason = nullptr;
    } cases[] = {
        {"D00 whose end mark is the third word behind pointer 5000", DetectD00, test::D00({}), 99,
         5006, Confidence::High, ""},
        {"D00 without an end mark in 4002 bytes", DetectD00, D00List(Then(Words(2001, 1), 0xFFFF)),
         99, 300 + 4002, Confidence::Low, "no end mark in 2001 words"},
        {"D00 whose end mark is the 2001st word", DetectD00, D00List(Then(Words(2000, 1), 0xFFFF)),
         99, 300 + 4002, Confidence::High, ""},
        {"D00 whose end mark is the first word", DetectD00, D00List({0xFFFF}), 99, 302,
         Confidence::High, ""},
        // 00 FF FF 00: the bytes FF FF across two words are no end mark.
        {"D00 read in whole words", DetectD00, D00List({0xFF00, 0x00FF, 0xFFFF}), 99, 306,
         Confidence::High, ""},
        {"D00 ending at the end of the file", DetectD00, D00List({1, 0xFFFF}), 0, 304,
         Confidence::High, ""},
        {"D00 whose end mark is cut by the end of the file", DetectD00,
         D00List({1, 0xFFFF}).substr(0, 303), 0, std::nullopt},
        {"D00 whose list runs out of the file", DetectD00, D00List(Words(10, 1)), 0, std::nullopt},
        {"D00 cut inside its pointers", DetectD00, test::D00({}).substr(0, 116), 0, std::nullopt},
        {"D00 whose identifier's 1st byte differs", DetectD00, D00WithId(0), 99, std::nullopt},
        {"D00 whose identifier's 4th byte differs", DetectD00, D00WithId(3), 99, std::nullopt},
        {"D00 whose identifier's 5th byte differs", DetectD00, D00WithId(4), 99, std::nullopt},
        {"D00 whose identifier's 6th byte differs", DetectD00, D00WithId(5), 99, std::nullopt},

        // Instruments at 18, 2 × 12 bytes; orders; offsets; then entries of 3 and 4 bytes.
        {"RAD without a description", DetectRad, rad, 99, 18 + 24 + 1 + 4 + 64 + 1 + 3 + 4,
         Confidence::High, ""},
        {"RAD with a description", DetectRad, test::Rad(described), 99, RadLength(described),
         Confidence::High, ""},
        {"RAD without instruments or orders", DetectRad, test::Rad(noInstruments), 99,
         RadLength(noInstruments), Confidence::High, ""},
        {"RAD of version 0x11", DetectRad, test::Rad(version11), 99, std::nullopt},
        {"RAD whose signature differs", DetectRad, "RAD by REALITY!!" + rad.substr(16), 99,
         std::nullopt},
        {"RAD entry with effect bits 0x10", DetectRad, test::Rad(OneEntry(0x10)), 99,
         RadLength(OneEntry(0x10), 1), Confidence::High, ""},
        {"RAD entry with effect bits 0xF0", DetectRad, test::Rad(OneEntry(0xF0)), 99,
         RadLength(OneEntry(0xF0), 1), Confidence::High, ""},
        {"RAD entry with effect bits 0x01", DetectRad, test::Rad(OneEntry(0x01)), 99,
         RadLength(OneEntry(0x01)), Confidence::High, ""},
        {"RAD entry with effect bits 0x08", DetectRad, test::Rad(OneEntry(0x08)), 99,
         RadLength(OneEntry(0x08)), Confidence::High, ""},
        {"RAD pattern of two lines", DetectRad, test::Rad(twoLines), 99, RadLength(twoLines),
         Confidence::High, ""},
        {"RAD ending with its pattern of highest offset", DetectRad, test::Rad(twoPatterns), 99,
         RadLength(twoPatterns), Confidence::High, ""},
        {"RAD ending at the end of the file", DetectRad, rad, 0, RadLength({}),
         Confidence::High, ""},
        {"RAD whose last pattern is cut by the end of the file", DetectRad,
         rad.substr(0, rad.size() - 1), 0, std::nullopt},
        {"RAD whose description runs to the end of the file", DetectRad,
         test::Rad(described).substr(0, 35), 0, std::nullopt},
        {"RAD whose instruments run to the end of the file", DetectRad, rad.substr(0, 40), 0,
         std::nullopt},
        {"RAD cut inside its pattern offsets", DetectRad, rad.substr(0, 100), 0, std::nullopt},

        {"SAT of version 5 with 10 patterns", DetectSadt, test::Sat(5, 10, 29903), 99, 29903,
         Confidence::High, ""},
        {"SAT of version 1 without patterns", DetectSadt, test::Sat(1, 0, 1103), 99, 1103,
         Confidence::Medium, "no patterns"},
        {"SAdT of version 0, as library strings hold it", DetectSadt, test::Sat(0, 2, 6863), 99,
         6863, Confidence::Low, "version 0"},
        {"SAT of version 6 ending 1 past the file", DetectSadt, test::Sat(6, 1, 3982), 0,
         std::nullopt},
        {"SA2 of version 9, 2 patterns, highest track 5", DetectSadt,
         test::Sa2(9, 2, {{1, 2, 3, 4, 5}, {0, 0, 0, 0, 0, 0, 0, 0, 4}, {200}}, 3150), 99, 3150,
         Confidence::High, ""},
        {"SA2 of version 7 without patterns", DetectSadt, test::Sa2(7, 0, {{200}}, 2190), 99,
         2190, Confidence::Medium, "no patterns"},
        {"SA2 with 64 patterns, the highest track in the last row's last channel", DetectSadt,
         test::Sa2(8, 64, [] {
             // Every cell names track 1 except the very last, which names 10. The length is 2190
             // plus 192 bytes for each track up to the highest, so 4110 is reached only if the
             // last cell of the 64th row is read; missing it would give 2382.
             std::vector<std::vector<uint8_t>> rows(64, std::vector<uint8_t>(9, 1));
             rows[63][8] = 10;
             return rows;
         }(), 4110),
         99, 4110, Confidence::High, ""},
        {"SA2 with 65 patterns", DetectSadt, test::Sa2(9, 65, {{1}}, 2382), 99, std::nullopt},
        {"SAdT of version 10", DetectSadt, test::Sat(10, 10, 29903), 99, std::nullopt},
        {"SAdT of version 255", DetectSadt, test::Sat(255, 10, 29903), 99, std::nullopt},
        {"SAT cut inside its pattern count", DetectSadt, test::Sat(5, 10, 29903).substr(0, 1098),
         0, std::nullopt},
    };
    // The songs stand away from the start of the file, so a detector that took an offset inside
    // the song for a position in the file would give wrong lengths.
    const int64_t before = 1001;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = Embed(before, c.song, c.after);
        const std::optional<Find> find = DetectAt(c.detector, file, before);
        // A failed EXPECT lets the loop go on to the next row, so the next condition must check
        // both sides again before it reads either value.
        EXPECT_EQ(find.has_value(), c.length.has_value());
        if (find && c.length) {
            EXPECT_EQ(find->start, before);
            EXPECT_EQ(find->length, *c.length);
            // ASSERT leaves the whole test, not just this row, before the null reason is passed
            // on.
            ASSERT_NE(c.reason, nullptr) << "the case states no rating";
            test::ExpectRated(*find, c.confidence, c.reason);
        }
    }
}

// A D00 song of the later layout: the outer header (version byte 0x81), then at 107 the older
// header, whose pointers count from there, body bytes up to the highest, then the word list.
std::string LaterD00(const std::vector<uint16_t>& pointers, uint8_t innerVersion = 1,
                     uint8_t innerSpeed = 0x46) {
    // The outer header holds the speed 0x46 at byte 8 and the song count 1 at byte 9. The inner
    // header repeats both by default; passing another innerSpeed makes the two disagree, which
    // costs the find its High rating.
    test::Bytes b;
    b.text(std::string_view("JCH\x26\x02\x66", 6)).u8(0).u8(0x81).u8(0x46).u8(1).u8(0);
    b.text("Later song").at(43).text("Composer").at(107);
    // Three bytes, five pointers and the closing word make an older header of 15 bytes, 107 to
    // 121. A pointer below 15, such as 5, therefore points into the header itself.
    b.u8(innerVersion).u8(innerSpeed).u8(1);
    for (const uint16_t p : pointers) b.le16(p);
    b.le16(0xFFFF);
    // The pointers must not be empty, since the highest is read without a check. With 300 as the
    // highest the list starts at 407, and its three words end the song at 413.
    const size_t list = 107 + *std::max_element(pointers.begin(), pointers.end());
    // The sizes are unsigned, so the difference may be taken only when the list lies behind what
    // is written. Here it asks for 407 - 122 = 285 body bytes; for a lower list the substr below
    // cuts the song back to its start instead.
    if (list > b.size()) b.text(test::Body(list - b.size()));
    return b.str().substr(0, list) + test::Bytes().le16(1).le16(2).le16(0xFFFF).str();
}

TEST(AdlibSongs, TheLaterD00LayoutCountsItsPointersFromTheOlderHeader) {
    // The highest pointer is the fourth, not the last, so taking the last one would give a list at
    // 207 instead of 407.
    const std::vector<uint16_t> pointers = {20, 40, 60, 300, 100};
    struct Case {
        const char* what;
        std::string song;
        int64_t length;  // 0: no find
        Confidence confidence = Confidence::High;
        const char* reason = nullptr;
    } cases[] = {
        {"the list behind the highest pointer", LaterD00(pointers), 107 + 300 + 6,
         Confidence::High, ""},
        {"a speed the outer header does not repeat", LaterD00(pointers, 1, 0x32), 107 + 300 + 6,
         Confidence::Medium, "the two headers' speed or song count differ"},
        {"a pointer into the older header", LaterD00({5, 40, 60, 300, 100}), 107 + 300 + 6,
         Confidence::Low, "a data pointer into the header"},
        {"an older header of version 2", LaterD00(pointers, 2), 0},
        {"cut inside the older header", LaterD00(pointers).substr(0, 115), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto find = DetectAt(DetectD00, Embed(9, c.song, 50), 9);
        // The rejected rows leave here, before the checks that need a find and a reason.
        if (c.length == 0) {
            EXPECT_FALSE(find);
            continue;
        }
        ASSERT_TRUE(find);
        ASSERT_NE(c.reason, nullptr) << "the case states no rating";
        EXPECT_EQ(find->start, 9);
        EXPECT_EQ(find->length, c.length);
        test::ExpectRated(*find, c.confidence, c.reason);
    }
}

TEST(AdlibSongs, Rad2WalksToTheRiffListsEnd) {
    test::Rad2Fields tempo;
    tempo.flags = 0x24;
    // Copying tempo keeps the flags at 0x24, so the two songs differ in the tempo alone. 301 is
    // the first value above the range: it lowers the rating but does not reject the song.
    test::Rad2Fields fastTempo = tempo;
    fastTempo.bpm = 301;
    // The default fields hold patterns and a riff, so each list has to be emptied by hand to leave
    // just the closing numbers.
    test::Rad2Fields empty;
    empty.instruments = {};
    empty.orders = {};
    empty.patterns = {};
    empty.riffs = {};
    // Each call starts from fresh default fields, which give a song that is found, so a rejection
    // can come only from the one change. In the rows, order 0x82 is a jump to entry 2 of a list
    // whose entries are 0 and 1; riff 0x10 is pattern 1, channel 0, and 0xA1 is pattern 10,
    // channel 1.
    const auto with = [](auto change) {
        test::Rad2Fields f;
        change(f);
        return test::Rad2(f);
    };
    struct Case {
        const char* what;
        std::string song;
        bool found;
        Confidence confidence = Confidence::High;
        const char* reason = nullptr;
    } cases[] = {
        {"patterns and a riff", test::Rad2({}), true, Confidence::High, ""},
        {"a tempo", test::Rad2(tempo), true, Confidence::High, ""},
        {"a tempo above 300", test::Rad2(fastTempo), true, Confidence::Medium,
         "a tempo outside 46 to 300"},
        {"nothing but the closing numbers", test::Rad2(empty), true, Confidence::High, ""},
        {"flag bit 7", with([](auto& f) { f.flags = 0x84; }), false},
        {"instruments out of order", with([](auto& f) { f.instruments = {{2, false}, {1, false}}; }),
         false},
        {"instrument 128", with([](auto& f) { f.instruments = {{128, false}}; }), false},
        {"129 orders", with([](auto& f) { f.orders.assign(129, 0); }), false},
        {"an order naming pattern 100", with([](auto& f) { f.orders = {100}; }), false},
        {"a jump past the order list", with([](auto& f) { f.orders = {0, 0x82}; }), false},
        {"pattern 100", with([](auto& f) { f.patterns = {{100, 10}}; }), false},
        {"a riff of channel 0", with([](auto& f) { f.riffs = {{0x10, 10}}; }), false},
        {"a riff of pattern 10", with([](auto& f) { f.riffs = {{0xA1, 10}}; }), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Other bytes behind it: the song ends with its riff list's closing number.
        const auto find = DetectAt(DetectRad, Embed(3, c.song, 99), 3);
        if (!c.found) {
            EXPECT_FALSE(find);
            continue;
        }
        ASSERT_TRUE(find);
        ASSERT_NE(c.reason, nullptr) << "the case states no rating";
        // The expected length is the whole built song, so the walk must neither stop early nor
        // take in filler.
        EXPECT_EQ(ShownOf(*find),
                  (Shown{3, static_cast<int64_t>(c.song.size()), "Reality Adlib Tracker 2 File",
                         "RAD", "", c.confidence, c.reason}));
    }
    // Cut before the riff list's closing number, or inside a pattern: no find.
    const std::string song = test::Rad2({});
    for (const size_t cut : {size_t{1}, size_t{10}}) {
        // Nothing stands behind the cut song; filler there could be read as the bytes that were
        // cut away.
        EXPECT_FALSE(DetectAt(DetectRad, Filler(3) + song.substr(0, song.size() - cut), 3));
    }
}

TEST(AdlibSongs, LabelsExtensionsAndTheD00Title) {
    // The four songs lie back to back, so each detector must stop where the next song begins. The
    // positions below add up the lengths: 5011 for the RAD song, 5130 for the SAT and 9113 for the
    // SA2.
    const std::string file = Embed(5, test::D00({}), 0) + test::Rad({}) + test::Sat(5, 1, 3983) +
                             test::Sa2(9, 1, {{3}}, 2766);
    const int64_t rad = 5 + 5006;
    const int64_t sat = rad + 119;
    const int64_t sa2 = sat + 3983;
    // The title is the 32 bytes as stored, blanks and all.
    EXPECT_EQ(ShownOf(DetectAt(DetectD00, file, 5)),
              (Shown{5, 5006, "Vibrants D00 File", "D00", "Title: " + D00Fields{}.name,
                     Confidence::High, ""}));
    EXPECT_EQ(ShownOf(DetectAt(DetectRad, file, rad)),
              (Shown{rad, 119, "Reality Adlib Tracker File", "RAD", "", Confidence::High, ""}));
    EXPECT_EQ(ShownOf(DetectAt(DetectSadt, file, sat)),
              (Shown{sat, 3983, "SAdT File", "SAT", "", Confidence::High, ""}));
    // The same detector serves both layouts and picks the extension by version: 5 gives SAT above,
    // 9 gives SA2 here. The highest track is 3, so the length is 2190 + 3 × 192 = 2766.
    EXPECT_EQ(ShownOf(DetectAt(DetectSadt, file, sa2)),
              (Shown{sa2, 2766, "SAdT File", "SA2", "", Confidence::High, ""}));

    std::string zeroName = test::D00({});
    // Five bytes replace five, so everything behind the name keeps its place. The explicit count
    // keeps the two zeros inside the name; a title that stopped at the first zero would read "Ab"
    // and fail the comparison with all 32 bytes.
    zeroName.replace(11, 5, std::string("Ab\0\0c", 5));
    EXPECT_EQ(DetectAt(DetectD00, zeroName, 0)->detail,
              "Title: " + zeroName.substr(11, 32));
}

}  // namespace
}  // namespace delvaro
