// Voice files, AU sounds, FLI animations, QuickTime movies, LPF animations and Diet files:
// lengths, labels, extensions, and the starts and sizes that must come to nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "detect/detectors.h"
#include "support/detector_testing.h"
#include "support/fixture_writer.h"
#include "support/scan_harness.h"

namespace delvaro {
namespace {

using test::Body;
using test::Bytes;
using test::DetectAt;
using test::Shown;
using test::ShownOf;
using test::Embed;

// Blocks of the given type and sizes, then the terminator where asked.
std::string Voc(const std::vector<uint32_t>& sizes, bool terminator = true, uint8_t eof = 0x1A) {
    Bytes b;
    // The header takes 26 bytes: 19 of text, the mark byte and three 16-bit words. The first word
    // gives that size, which is also where the first block begins. The last is a check on the one
    // before: ~0x10A + 0x1234, cut to 16 bits, is 0x1129, so the two constants must change
    // together.
    b.text("Creative Voice File").u8(eof).le16(26).le16(0x10A).le16(0x1129);
    for (uint32_t size : sizes) {
        // A block is a type byte, a 24-bit size with its low byte first, then the data. The size
        // leaves out these four bytes, so a block of 10 takes 14. Sizes from 2^24 up would lose
        // their top bits here.
        b.u8(1)
            .u8(static_cast<uint8_t>(size))
            .u8(static_cast<uint8_t>(size >> 8))
            .u8(static_cast<uint8_t>(size >> 16));
        b.text(Body(size));
    }
    if (terminator) b.u8(0);
    return b.str();
}

TEST(VoiceFile, WalkedToItsTerminator) {
    std::vector<uint32_t> twenty(20, 5);
    struct Case {
        const char* what;
        std::string file;  // the voice file at 11, then what follows
        int64_t length;    // 0: no find
        Confidence confidence = Confidence::High;
        const char* reason = nullptr;
    } cases[] = {
        {"one block of 1000", Embed(11, Voc({1000}), 50), 1031, Confidence::High, ""},
        {"blocks of 10, 20, 30", Embed(11, Voc({10, 20, 30}), 50), 99, Confidence::High, ""},
        // Every block counts, not the first 18 only.
        {"twenty blocks", Embed(11, Voc(twenty), 50), 26 + 20 * 9 + 1, Confidence::High, ""},
        // No terminator: the find ends after the last whole block.
        {"ends after whole blocks", Embed(11, Voc({10, 20}, false), 0), 26 + 14 + 24,
         Confidence::Medium, "no terminator"},
        {"ends inside a block", Embed(11, Voc({10, 20}, false), 0).substr(0, 11 + 26 + 14 + 10),
         40, Confidence::Medium, "no terminator"},
        {"ends inside a block header",
         Embed(11, Voc({10, 20}, false), 0).substr(0, 11 + 26 + 14 + 2), 40, Confidence::Medium,
         "no terminator"},
        {"a byte other than 0x1A", Embed(11, Voc({10}, true, 0x1B), 50), 0},
        {"header cut off", Embed(11, Voc({10}), 0).substr(0, 25), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto find = DetectAt(DetectVoc, c.file, 11);
        ASSERT_EQ(find.has_value(), c.length != 0);
        if (find) {
            ASSERT_NE(c.reason, nullptr) << "the case states no rating";
            EXPECT_EQ(ShownOf(*find), (Shown{11, c.length, "Creative Voice File", "VOC", "",
                                             c.confidence, c.reason}));
        }
    }
    // The first block is a data block even when its type byte is 0.
    std::string zeroFirst = Voc({10});
    zeroFirst[26] = 0;
    EXPECT_EQ(ShownOf(DetectAt(DetectVoc, zeroFirst, 0)),
              (Shown{0, 26 + 14 + 1, "Creative Voice File", "VOC", "", Confidence::Medium,
                     "first block of an unknown type"}));
}

// A wrong header leaves the signature alone, which the strings of the programs that read voice
// files hold: the blocks behind it must be of known types and end on the terminator.
TEST(VoiceFile, AWrongHeaderIsTrustedOnlyWithTheBlocksBehindIt) {
    const auto withCheck = [](std::string voc, uint16_t check) {
        voc[24] = static_cast<char>(check & 0xFF);
        voc[25] = static_cast<char>(check >> 8);
        return voc;
    };
    std::string textBlock = Voc({10, 20});
    textBlock[26 + 14] = 't';  // "ta had no sound!" read as a block
    std::string zeroFirst = Voc({10});
    zeroFirst[26] = 0;
    struct Case {
        const char* what;
        std::string voc;
        Confidence confidence;
        const char* reason;
        int64_t length = 0;  // 0: the whole voice file
    } cases[] = {
        // A type over 9 ends the walk, as it ends a reader's: the find ends in front of it.
        {"a right header and a block of type 't'", textBlock, Confidence::Medium, "no terminator",
         26 + 14},
        {"a wrong check word, blocks to the terminator", withCheck(Voc({10, 20}), 0),
         Confidence::Medium, "header size or check word wrong"},
        {"a wrong check word and a block of type 't'", withCheck(textBlock, 0), Confidence::Low,
         "header wrong and blocks unconfirmed", 26 + 14},
        {"a wrong check word, no terminator", withCheck(Voc({10, 20}, false), 0), Confidence::Low,
         "header wrong and blocks unconfirmed"},
        // A header of zeros and a first block of type 0, as in a table of constants.
        {"a header of zeros", std::string(zeroFirst).replace(20, 6, 6, '\0'),
         Confidence::Low, "header wrong and blocks unconfirmed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto find = DetectAt(DetectVoc, c.voc, 0);
        ASSERT_TRUE(find);
        EXPECT_EQ(find->length, c.length != 0 ? c.length : static_cast<int64_t>(c.voc.size()));
        test::ExpectRated(*find, c.confidence, c.reason);
    }
}

TEST(AuSound, HeaderPlusData) {
    struct Case {
        uint32_t header, data;
        size_t fileBytes;
        int64_t length;  // 0: no find
        Confidence confidence = Confidence::High;
        const char* reason = nullptr;
    } cases[] = {
        {24, 8000, 8024, 8024, Confidence::High, ""},
        {24, 8001, 8024, 0},
        {24, 0xFFFFFFE8, 8024, 0},          // -24: length 0
        {0xFFFFFFFF, 0x7FFFFFFF, 8024, 0},  // signed fields: no wrap to a small length
        {0x7FFFFFFF, 0x7FFFFFFF, 8024, 0},
        // A data length not known: the rest of the file, not the header less a byte.
        {24, 0xFFFFFFFF, 8024, 8024,
         Confidence::Low, "data length not known: the rest of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.header) + " + " + std::to_string(c.data));
        Bytes b;
        b.text(".snd").be32(c.header).be32(c.data).be32(1).be32(8000).be32(1);
        const std::string file = Embed(5, b.str() + Body(c.fileBytes - b.size()), 0);
        const auto find = DetectAt(DetectAu, file, 5);
        ASSERT_EQ(find.has_value(), c.length != 0);
        if (find) {
            ASSERT_NE(c.reason, nullptr) << "the case states no rating";
            EXPECT_EQ(ShownOf(*find),
                      (Shown{5, c.length, "AU sound file", "AU", "", c.confidence, c.reason}));
        }
    }
}

// A one-frame FLC whose length field says declared: its header, then the header of a frame chunk
// meant to fill the rest.
std::string Flc(uint32_t declared) {
    Bytes b;
    b.le32(declared).le16(0xAF12).le16(1).le16(128).le16(128).le16(8).le16(3).at(128);
    return b.le32(declared - 128).le16(0xF1FA).le16(1).fill(8).str();
}

TEST(FliAnimation, LengthFieldBeforeTheTypeWord) {
    struct Case {
        const char* what;
        std::string file;
        int64_t typeAt;
        int64_t length;  // 0: no find
        Confidence confidence = Confidence::High;
        const char* reason = nullptr;
    } cases[] = {
        // Body bytes behind the type word: no header fields in range.
        {"FLI", Embed(9, Bytes().le32(1000).le16(0xAF11).str() + Body(994), 3), 13, 1000,
         Confidence::Low, "frames, size or depth out of range"},
        {"FLC", Embed(9, Bytes().le32(1000).le16(0xAF12).str() + Body(994), 0), 13, 1000,
         Confidence::Low, "frames, size or depth out of range"},
        {"a byte too long", Embed(9, Bytes().le32(1001).le16(0xAF12).str() + Body(994), 0), 13, 0},
        // An even length a byte past the end: the last frame's pad byte left out.
        {"its last pad byte left out", Embed(9, Flc(160) + Body(15), 0), 13, 159,
         Confidence::Medium, "a byte short of its length: no last pad byte"},
        {"its last pad byte left out, the header out of range",
         Embed(9, Bytes().le32(1002).le16(0xAF12).str() + Body(995), 0), 13, 1001, Confidence::Low,
         "frames, size or depth out of range"},
        {"two bytes short", Embed(9, Flc(160) + Body(14), 0), 13, 0},
        {"its pad byte there", Embed(9, Flc(160) + Body(16), 0), 13, 160,
         Confidence::High, ""},
        {"negative length", Embed(9, Bytes().le32(0xFFFFFFF0).le16(0xAF12).str() + Body(994), 0),
         13, 0},
        {"type word 2 bytes from the start", Bytes().le16(6).le16(0xAF11).fill(10).str(), 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto find = DetectAt(DetectFli, c.file, c.typeAt);
        ASSERT_EQ(find.has_value(), c.length != 0);
        if (find) {
            ASSERT_NE(c.reason, nullptr) << "the case states no rating";
            EXPECT_EQ(ShownOf(*find), (Shown{c.typeAt - 4, c.length, "AutoDesk Animation", "FLI",
                                             "", c.confidence, c.reason}));
        }
    }
}

// Builds two atoms back to back. Each size counts its own 8 bytes of size and type, so both
// arguments must be at least 8; a smaller one would wrap in the subtraction.
std::string Movie(uint32_t dataAtom, uint32_t movieAtom, const char* type = "moov") {
    Bytes b;
    b.be32(dataAtom).text("mdat").fill(dataAtom - 8, 0x5A).be32(movieAtom).text(type);
    return b.str() + Body(movieAtom - 8);
}

TEST(QuickTimeMovie, DataAtomThenMovieAtom) {
    const std::string movie = Movie(100000, 2000);
    const auto find = DetectAt(DetectQuickTime, Embed(5000, movie, 10), 5004);
    ASSERT_TRUE(find);
    EXPECT_EQ(ShownOf(*find),
              (Shown{5000, 102000, "QuickTime Movie file", "MOV", "", Confidence::Medium,
                     "no movie header first in the movie atom"}));

    struct Case {
        const char* what;
        std::string file;
        int64_t at;
    } rejected[] = {
        {"another atom behind", Embed(5000, Movie(100000, 2000, "free"), 10), 5004},
        {"moov in lower case only", Embed(5000, Movie(100000, 2000, "MOOV"), 10), 5004},
        {"movie atom past the end", Embed(5000, movie, 0).substr(0, 5000 + 101000), 5004},
        {"mdat 2 bytes from the start", movie.substr(2), 2},
        {"negative data atom", Embed(5000, Bytes().be32(0xFFFFFFF8).text("mdat").str(), 10), 5004},
    };
    for (const Case& c : rejected) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(DetectAt(DetectQuickTime, c.file, c.at));
    }
}

TEST(LpfAnimation, RunsToTheEndOfTheFile) {
    const std::string file = Embed(1000, "LPF " + Body(3996), 0);
    ASSERT_EQ(file.size(), 5000u);
    const auto find = DetectAt(DetectLpf, file, 1000);
    ASSERT_TRUE(find);
    EXPECT_EQ(ShownOf(*find), (Shown{1000, 4000, "LPF Animation", "ANM", "", Confidence::Low,
                                     "page table not sane: the rest of the file"}));
}

TEST(DietFile, PackedSizeFromTheHeader) {
    auto diet = [](uint8_t high, uint16_t low) {
        return Bytes().fill(6, 0xB4).text("dlz").u8(high).le16(low).str();
    };
    struct Case {
        const char* what;
        std::string file;
        int64_t at;
        int64_t length;  // 0: no find
        Confidence confidence = Confidence::High;
        const char* reason = nullptr;
    } cases[] = {
        // Filler where the stub stands.
        {"H 1, L 0", Embed(21, diet(1, 0) + Body(65541), 0), 27, 65553, Confidence::Low,
         "no Diet stub before \"dlz\""},
        {"a byte short", Embed(21, diet(1, 0) + Body(65540), 0), 27, 0},
        {"H 0, L 100", Embed(21, diet(0, 100) + Body(105), 9), 27, 117, Confidence::Low,
         "no Diet stub before \"dlz\""},
        {"dlz 3 bytes from the start", diet(0, 0).substr(3) + Body(100), 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto find = DetectAt(DetectDiet, c.file, c.at);
        ASSERT_EQ(find.has_value(), c.length != 0);
        if (find) {
            ASSERT_NE(c.reason, nullptr) << "the case states no rating";
            EXPECT_EQ(ShownOf(*find), (Shown{c.at - 6, c.length, "Diet compressed datafile", "DLZ",
                                             "", c.confidence, c.reason}));
        }
    }
}

// The signature rows call these detectors in the real scan.
TEST(SoundAndAnimationRows, CalledByTheScan) {
    const std::string voc = Voc({100});
    // The four fill bytes groups complete the 24-byte header that the field announces; with 40
    // bytes of data the sound is 64 bytes long.
    const std::string au = Bytes().text(".snd").be32(24).be32(40).fill(12).str() + Body(40);
    // The LPF part has to come last, as its find runs to the end of the file and would take in
    // whatever stood behind it. The sound ends right where it begins, so a length wrong by a byte
    // shows in the saved bytes.
    const std::string file = Embed(101, voc, 33) + au + Embed(0, "LPF " + Body(100), 0);
    const auto finds = test::ScanForFinds(file);
    // The exact count also requires that the filler and the bodies set off no find of their own.
    // The saved names below are numbered in file order.
    ASSERT_EQ(finds.size(), 3u);
    EXPECT_EQ(finds[0].label, "Creative Voice File");
    EXPECT_EQ(finds[0].savedName, "1.VOC");
    EXPECT_TRUE(finds[0].savedBytes == voc);
    EXPECT_EQ(finds[1].label, "AU sound file");
    EXPECT_EQ(finds[1].savedName, "2.AU");
    EXPECT_TRUE(finds[1].savedBytes == au);
    EXPECT_EQ(finds[2].label, "LPF Animation");
    EXPECT_EQ(finds[2].savedName, "3.ANM");
    EXPECT_EQ(finds[2].savedBytes.size(), 104u);
}

}  // namespace
}  // namespace delvaro
