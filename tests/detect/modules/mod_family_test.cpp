// MOD, ScreamTracker 2 and 669 modules found by the real scan inside other bytes: their lengths,
// labels and titles, and the matches that must come to nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "detect/detectors.h"
#include "scan/dispatcher.h"
#include "scan/signature_table.h"
#include "support/corpus.h"
#include "support/detector_testing.h"
#include "support/fixture_writer.h"
#include "support/scan_harness.h"

namespace delvaro {
namespace {

using test::Body;
using test::Bytes;
using test::DetectAt;
using test::Embed;
using test::Filler;
using test::Asked;
using test::ScanForFinds;
using test::ScanOptions;

// The bytes padded with zeros to the width of their field.
std::string Field(std::string_view text, size_t width) {
    std::string field(text);
    field.resize(width, '\0');
    return field;
}

// Header, then body bytes up to the whole module's length.
std::string Complete(const Bytes& header, size_t length) {
    return header.str() + Body(length - header.size());
}

struct ModFields {
    std::string tag = "M.K.";
    std::vector<uint16_t> sampleWords;  // samples 1 on; the rest are empty
    std::vector<uint8_t> orders;        // the order table from position 0; the rest hold 0
    uint8_t songLength = 1;
    std::string title = std::string("Mod\0title", 9);
};

std::string Mod(const ModFields& fields, size_t length) {
    Bytes b;
    b.text(Field(fields.title, 20));
    for (size_t i = 0; i < 31; ++i) {
        const uint16_t words = i < fields.sampleWords.size() ? fields.sampleWords[i] : 0;
        b.text(Field("sample", 22)).be16(words).u8(0).u8(64).be16(0).be16(1);
    }
    b.u8(fields.songLength).u8(127);
    b.text(Field(std::string(fields.orders.begin(), fields.orders.end()), 128));
    b.text(fields.tag);
    // Body bytes whose notes name samples below 32, as a module's notes do.
    std::string module = Complete(b, length);
    for (size_t note = 1084; note < module.size(); note += 4) module[note] &= 0x1F;
    return module;
}

// The first and the last of 31 samples at the given length, the others empty.
std::vector<uint16_t> FirstAndLast(uint16_t words) {
    std::vector<uint16_t> samples(31, 0);
    samples.front() = samples.back() = words;
    return samples;
}

struct StmFields {
    std::string tracker = "!Scream!";
    uint8_t patterns = 0;
    std::vector<uint16_t> sampleBytes;  // samples 1 on; the rest are empty
    std::string title = std::string("Stm\0title", 9);
};

std::string Stm(const StmFields& fields, size_t length) {
    Bytes b;
    b.text(Field(fields.title, 20)).text(fields.tracker).u8(0x1A).u8(2).u8(2).u8(21);
    b.u8(0x60).u8(fields.patterns).u8(64).fill(13);
    for (size_t i = 0; i < 31; ++i) {
        const uint16_t bytes = i < fields.sampleBytes.size() ? fields.sampleBytes[i] : 0;
        b.text(Field("sample.smp", 16)).le16(bytes).le16(0).le16(0xFFFF).u8(64).u8(0);
        b.le16(8363).fill(6);
    }
    std::string orders;
    for (uint8_t p = 0; p < fields.patterns; ++p) orders += static_cast<char>(p);
    b.text(Field(orders, 128));
    return Complete(b, length);
}

struct Fields669 {
    std::string magic = "if";
    uint8_t patterns = 0;
    std::vector<uint32_t> sampleBytes;
    // Three lines of 36; the detail line shows the first only.
    std::string message =
        Field(std::string("First\0line", 10), 36) + Field("Second line", 36) + Field("Third", 36);
};

std::string S669(const Fields669& fields, size_t length) {
    Bytes b;
    b.text(fields.magic).text(fields.message);
    b.u8(static_cast<uint8_t>(fields.sampleBytes.size())).u8(fields.patterns).u8(0);
    b.fill(128, 0xFF).fill(128, 4).fill(128, 63);  // orders, tempos, breaks
    for (const uint32_t bytes : fields.sampleBytes) {
        b.text(Field("sample.sam", 13)).le32(bytes).le32(0).le32(0xFFFFF);
    }
    return Complete(b, length);
}

// The extended search, which the option X turns on, looks for 669 modules.
ScanOptions With669() {
    ScanOptions options;
    options.mode.kind = ScanMode::Extended;
    return options;
}

// One find, at the module's place, with its title, and saved exactly.
void ExpectOneFind(const std::vector<Asked>& finds, const std::string& label, int64_t position,
                   const std::string& detail, const std::string& module,
                   const std::string& savedName) {
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds[0].label, label);
    EXPECT_EQ(finds[0].position, position);
    EXPECT_EQ(finds[0].detail, detail);
    EXPECT_EQ(finds[0].savedName, savedName);
    EXPECT_EQ(finds[0].savedBytes.size(), module.size());
    EXPECT_TRUE(finds[0].savedBytes == module) << "saved bytes differ from the module";
}

TEST(ModFamilyMod, LengthAndLabelFollowTheTagTheOrdersAndTheSamples) {
    const std::vector<uint8_t> sixPatterns = {0, 1, 2, 3, 4, 5};
    const std::vector<uint16_t> tenThousandWords = {4000, 6000};
    std::vector<uint8_t> higherBeyondSong = {0, 1, 2};
    higherBeyondSong.resize(101, 0);
    higherBeyondSong[100] = 9;
    struct Case {
        ModFields fields;
        size_t length;
        const char* label;
    } cases[] = {
        {{"M.K.", tenThousandWords, sixPatterns, 6}, 27228, "4 Channel MOD File"},
        {{"M!K!", tenThousandWords, sixPatterns, 6}, 27228, "4 Channel MOD File"},
        {{"FLT4", tenThousandWords, sixPatterns, 6}, 27228, "4 Channel MOD File"},
        {{"8CHN", tenThousandWords, sixPatterns, 6}, 33372, "8 Channel MOD File"},
        {{"OCTA", tenThousandWords, sixPatterns, 6}, 33372, "8 Channel MOD File"},
        // FLT8 keeps an 8-channel pattern as two 4-channel ones: 0 to 5 are three pairs, and
        // an odd highest entry (5) ends its pair as an even one (4) would.
        {{"FLT8", tenThousandWords, sixPatterns, 6}, 27228, "8 Channel MOD File"},
        {{"FLT8", tenThousandWords, {0, 2, 4}, 3}, 27228, "8 Channel MOD File"},
        {{"FLT8", tenThousandWords, {0, 2, 6}, 3}, 29276, "8 Channel MOD File"},
        {{"1CHN", tenThousandWords, sixPatterns, 6}, 22620, "1 Channel MOD File"},
        {{"9CHN", tenThousandWords, sixPatterns, 6}, 34908, "9 Channel MOD File"},
        {{"10CH", tenThousandWords, sixPatterns, 6}, 36444, "10 Channel MOD File"},
        {{"16CH", tenThousandWords, sixPatterns, 6}, 45660, "16 Channel MOD File"},
        {{"32CH", tenThousandWords, sixPatterns, 6}, 70236, "32 Channel MOD File"},
        // Entries past the song's length count too.
        {{"M.K.", {100}, higherBeyondSong, 3}, 11524, "4 Channel MOD File"},
        {{"M.K.", {}, std::vector<uint8_t>(128, 255), 128}, 263228, "4 Channel MOD File"},
        {{"M.K.", {0xFFFF}, {0}, 1}, 133178, "4 Channel MOD File"},
        // Two samples at the limit overflow 16 bits; the last of the 31 counts.
        {{"M.K.", FirstAndLast(0xFFFF), {0}, 1}, 264248, "4 Channel MOD File"},
    };
    size_t before = 1001;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.tag + " " + std::to_string(c.length));
        const std::string module = Mod(c.fields, c.length);
        const auto finds = ScanForFinds(Embed(before, module, 777));
        ExpectOneFind(finds, c.label, static_cast<int64_t>(before),
                      "Title: " + Field(c.fields.title, 20), module, "1.MOD");
        before += 2;
    }
}

// The tag alone gives the channels: its rows in the signature table only say which bytes may stand
// there, so the detector turns down what names no channel count.
TEST(ModFamilyMod, TheTagGivesTheChannelsOnAByteString) {
    struct Case {
        const char* tag;
        int channels;  // 0: no find
    } cases[] = {
        {"M.K.", 4}, {"M!K!", 4}, {"FLT4", 4}, {"FLT8", 8}, {"OCTA", 8}, {"1CHN", 1},
        {"8CHN", 8}, {"9CHN", 9}, {"10CH", 10}, {"12CH", 12}, {"32CH", 32}, {"33CH", 0},
        {"39CH", 0}, {"0CHN", 0}, {"09CH", 0}, {"M.K!", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        // One pattern and a sample of 10 words, then as many bytes as 32 channels would need.
        const std::string module = Mod({c.tag, {10}, {0}, 1}, 1084 + 32 * 256 + 20);
        const auto find = test::DetectAt(DetectMod, Filler(3) + module, 3 + 1080);
        if (c.channels == 0) {
            EXPECT_FALSE(find.has_value());
            continue;
        }
        ASSERT_TRUE(find.has_value());
        EXPECT_EQ(find->start, 3);
        EXPECT_EQ(find->length, 1084 + 256 * c.channels + 20);
        EXPECT_EQ(find->Label(), std::to_string(c.channels) + " Channel MOD File");
        EXPECT_EQ(find->Extension(), "MOD");
        EXPECT_EQ(find->detail, "Title: " + Field(ModFields{}.title, 20));
        test::ExpectRated(*find, Confidence::High, "");
    }
}

TEST(ModFamilyMod, ReportedOnlyWhenItsWholeRangeLiesInTheFile) {
    const std::string module = Mod({"M.K.", {4000, 6000}, {0, 1, 2, 3, 4, 5}, 6}, 27228);
    struct Case {
        const char* what;
        size_t before, after;
        size_t cutFront, cutEnd;  // bytes of the module left out
        bool found;
    } cases[] = {
        {"inside filler", 1001, 777, 0, 0, true},
        {"the whole file", 0, 0, 0, 0, true},
        {"ending at the end of the file", 1001, 0, 0, 0, true},
        {"ending one byte past the end of the file", 1001, 0, 0, 1, false},
        {"tag in the next chunk after its header", 32001, 99, 0, 0, true},
        {"tag at 1079: the start would be -1", 0, 500, 1, 0, false},
        {"tag at 1000", 0, 500, 80, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string cut = module.substr(c.cutFront, module.size() - c.cutFront - c.cutEnd);
        const auto finds = ScanForFinds(Embed(c.before, cut, c.after));
        if (c.found) {
            ExpectOneFind(finds, "4 Channel MOD File", static_cast<int64_t>(c.before),
                          "Title: " + Field(ModFields{}.title, 20), module, "1.MOD");
        } else {
            EXPECT_TRUE(finds.empty());
        }
    }
}

// One tracker appends a 36-byte tag, stored XOR 0xDF, behind the samples: it belongs to the
// module where it stands whole right there.
TEST(ModFamilyMod, TheTrackersTagBehindTheSamplesBelongsToTheModule) {
    const std::string module = Mod({"FLT8", {100}, {0, 2}, 2}, 1084 + 2 * 2048 + 200);
    std::string tag = "TakeTrackered with version 0.9e!!!!!";
    for (char& c : tag) c = static_cast<char>(c ^ 0xDF);
    struct Case {
        const char* what;
        std::string after;  // the bytes behind the module
        size_t length;
        Confidence confidence;
        const char* reason;
    } cases[] = {
        {"the tag", tag + Filler(50), module.size() + 36, Confidence::High, ""},
        {"the tag ending the file", tag, module.size() + 36, Confidence::High, ""},
        {"the tag cut short by the file's end", tag.substr(0, 35), module.size(),
         Confidence::High, ""},
        {"the tag's text unmasked", "TakeTrackered with version 0.9e!!!!!" + Filler(50),
         module.size(), Confidence::High, ""},
        {"the tag one byte further on", "\x01" + tag, module.size(), Confidence::High, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = Filler(7) + module + c.after;
        const auto find = DetectAt(DetectMod, file, 7 + 1080);
        ASSERT_TRUE(find.has_value());
        EXPECT_EQ(find->start, 7);
        EXPECT_EQ(find->length, static_cast<int64_t>(c.length));
        test::ExpectRated(*find, c.confidence, c.reason);
    }
}

// A scan searches each block of 4 KiB for the tag once, for every module whose end lies in it: a
// tag that begins at the block's last byte still belongs to its module when an earlier module's
// end had the block searched already.
TEST(ModFamilyMod, TheTagBelongsToItsModuleInABlockSearchedBefore) {
    const std::string module = Mod({"M.K.", {100}, {0}, 1}, 1084 + 1024 + 200);
    std::string tag = "TakeTrackered with version 0.9e!!!!!";
    for (char& c : tag) c = static_cast<char>(c ^ 0xDF);
    // The first module ends at 4200, inside the second block; the second at 8191, its last byte.
    const size_t firstStart = 4200 - module.size(), secondStart = 8191 - module.size();
    const std::string file = Filler(firstStart) + module + Filler(secondStart - 4200) + module +
                             tag + Filler(100);
    const auto finds = ScanForFinds(file);
    ASSERT_EQ(finds.size(), 2u);
    EXPECT_EQ(finds[0].start, static_cast<int64_t>(firstStart));
    EXPECT_EQ(finds[0].length, static_cast<int64_t>(module.size()));
    EXPECT_EQ(finds[1].start, static_cast<int64_t>(secondStart));
    EXPECT_EQ(finds[1].length, static_cast<int64_t>(module.size() + 36));
}

TEST(ModFamilyStm, SampleLengthsCountInWholeParagraphsOf16Bytes) {
    struct Case {
        StmFields fields;
        size_t length;
    } cases[] = {
        {{"!Scream!", 2, {1000, 17}}, 4224},
        {{"BMOD2STM", 2, {1000, 17}}, 4224},
        {{"SWavePro", 2, {1000, 17}}, 4224},
        {{"!Scream!", 0, {15, 16, 31, 32}}, 1232},
        {{"!Scream!", 1, FirstAndLast(0xFFFF)}, 133232},
        {{"!Scream!", 255, {}}, 262288},
    };
    size_t before = 333;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.tracker + " " + std::to_string(c.length));
        const std::string module = Stm(c.fields, c.length);
        ExpectOneFind(ScanForFinds(Embed(before, module, 4001)), "ScreamTracker 2.x",
                      static_cast<int64_t>(before), "Title: " + Field(c.fields.title, 20), module,
                      "1.STM");
        before += 2;
    }
}

// The samples' paragraphs give back the bytes that rounding down would cut off the last sample,
// but only that much: a paragraph that points far away changes nothing.
TEST(ModFamilyStm, TheLastSampleEndsWhereItsParagraphSays) {
    auto withParagraphs = [](std::string module, uint16_t first, uint16_t second) {
        // Record 3 is empty: its paragraph must not count.
        for (const auto& [record, paragraph] :
             {std::pair{0, first}, std::pair{1, second}, std::pair{2, uint16_t{266}}}) {
            module[static_cast<size_t>(48 + 32 * record + 14)] = static_cast<char>(paragraph & 0xFF);
            module[static_cast<size_t>(48 + 32 * record + 15)] = static_cast<char>(paragraph >> 8);
        }
        return module;
    };
    // Two patterns: the samples begin at 3216 (paragraph 201); 1000 bytes, padded to 4224
    // (paragraph 264), then 17 bytes: 4241 in all, where the rounded lengths give 4224.
    const std::string stored = Stm({"!Scream!", 2, {1000, 17}}, 4241);
    const std::string real = withParagraphs(stored, 201, 264);
    ExpectOneFind(ScanForFinds(Embed(77, real, 500)), "ScreamTracker 2.x", 77,
                  "Title: " + Field(StmFields{}.title, 20), real, "1.STM");

    const std::string farAway = withParagraphs(stored.substr(0, 4224), 201, 0x2000);
    ExpectOneFind(ScanForFinds(Embed(77, farAway, 200000)), "ScreamTracker 2.x", 77,
                  "Title: " + Field(StmFields{}.title, 20), farAway, "1.STM");
    // A module whose last sample would reach past the end of the file keeps the rounded length.
    ExpectOneFind(ScanForFinds(Embed(77, real.substr(0, 4230), 0)), "ScreamTracker 2.x", 77,
                  "Title: " + Field(StmFields{}.title, 20), real.substr(0, 4224), "1.STM");
}

// The paragraphs may reach at most 495 bytes beyond the rounded lengths: 15 bytes for each of the
// 31 samples and the 30 paragraphs of padding before the last one.
TEST(ModFamilyStm, TheParagraphsAreTrustedUpTo495BytesPastTheRoundedEnd) {
    struct Case {
        const char* what;
        uint16_t bytes;      // of the one sample
        uint16_t paragraph;  // where its data begins
        int64_t length;
        Confidence confidence;
        const char* reason;
    } cases[] = {
        // 1168 rounded; the sample ends at 16 * 103 + 15 = 1663, 495 bytes further.
        {"495 bytes past", 15, 103, 1663, Confidence::High, ""},
        // 1168 + 16 rounded; the sample ends at 16 * 104 + 16 = 1680, 496 bytes further.
        {"496 bytes past", 16, 104, 1184, Confidence::High, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string module = Stm({"!Scream!", 0, {c.bytes}}, 16u * c.paragraph + c.bytes);
        module[48 + 14] = static_cast<char>(c.paragraph & 0xFF);
        module[48 + 15] = static_cast<char>(c.paragraph >> 8);
        const auto find = DetectAt(DetectStm, Embed(77, module, 500), 77 + 24);
        ASSERT_TRUE(find);
        EXPECT_EQ(find->start, 77);
        EXPECT_EQ(find->length, c.length);
        test::ExpectRated(*find, c.confidence, c.reason);
    }
}

TEST(ModFamilyStm, TheWholeTrackerNameMustMatch) {
    // Each ends in the bytes that make the scan call the detector.
    for (const char* tracker : {"!scream!", "?Scream!", "!SCream!", "bMOD2STM", "SWAVEPro"}) {
        SCOPED_TRACE(tracker);
        const std::string module = Stm({tracker, 2, {1000, 17}}, 4224);
        EXPECT_TRUE(ScanForFinds(Embed(333, module, 4001)).empty());
    }
}

TEST(ModFamilyStm, FoundWhereItsHeaderBeginsInTheChunkBeforeItsName) {
    const std::string module = Stm({"!Scream!", 2, {1000, 17}}, 4224);
    // The name's "eam!" lies at 32785, in the second chunk.
    ExpectOneFind(ScanForFinds(Embed(32761, module, 5)), "ScreamTracker 2.x", 32761,
                  "Title: " + Field(StmFields{}.title, 20), module, "1.STM");
}

TEST(ModFamily669, LengthCountsTheLowHalfOfEachSampleLength) {
    struct Case {
        Fields669 fields;
        size_t length;
    } cases[] = {
        {{"if", 3, {1000, 2000}}, 8155},
        {{"JN", 3, {1000, 2000}}, 8155},
        {{"if", 0, {}}, 497},
        // 70000 counts as 4464; the filler behind would hold the whole sample.
        {{"if", 1, {70000}}, 6522},
        {{"if", 2, {0x1FFFF, 0x10000}}, 69154},
    };
    size_t before = 1001;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.magic + " " + std::to_string(c.length));
        const std::string module = S669(c.fields, c.length);
        ExpectOneFind(ScanForFinds(Embed(before, module, 70001), With669()), "669 File",
                      static_cast<int64_t>(before), "Title: " + c.fields.message.substr(0, 36),
                      module, "1.669");
        before += 2;
    }
}

TEST(ModFamily, StmAnd669OnAByteString) {
    const std::string stm = Stm({"BMOD2STM", 2, {1000, 17}}, 4224);
    const std::string s669 = S669({"JN", 3, {1000, 2000}}, 8155);
    struct Case {
        const char* what;
        Detector detector;
        std::string file;
        int64_t position;
        int64_t start, length;  // length 0: no find
        const char* label;
        Confidence confidence = Confidence::High;
        const char* reason = nullptr;
    } cases[] = {
        {"STM", DetectStm, Filler(5) + stm, 5 + 24, 5, 4224, "ScreamTracker 2.x", Confidence::High,
         ""},
        {"STM called off its name", DetectStm, Filler(5) + stm, 5 + 20, 0, 0, ""},
        {"STM name at the file's start", DetectStm, stm.substr(20), 4, 0, 0, ""},
        // Its orders are all 0xFF.
        {"669", Detect669, Filler(5) + s669, 5, 5, 8155, "669 File", Confidence::Low,
         "no order in the song"},
        {"669 ending one byte short", Detect669, Filler(5) + s669.substr(0, 8154), 5, 0, 0, ""},
        {"669 header cut", Detect669, s669.substr(0, 496), 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto find = test::DetectAt(c.detector, c.file, c.position);
        if (c.length == 0) {
            EXPECT_FALSE(find.has_value());
            continue;
        }
        ASSERT_TRUE(find.has_value());
        EXPECT_EQ(find->start, c.start);
        EXPECT_EQ(find->length, c.length);
        EXPECT_EQ(find->Label(), c.label);
        ASSERT_NE(c.reason, nullptr) << "the case states no rating";
        test::ExpectRated(*find, c.confidence, c.reason);
    }
}

TEST(ModFamily, AHeaderCutOffByTheEndOfTheFileIsNoFind) {
    const std::string stm = Stm({"!Scream!", 2, {1000, 17}}, 4224);
    const std::string s669 = S669({"if", 3, {1000, 2000}}, 8155);
    const std::string mod = Mod({"M.K.", {4000, 6000}, {0, 1, 2, 3, 4, 5}, 6}, 27228);
    struct Case {
        const char* what;
        std::string kept;  // the module's first bytes, with which the file ends
    } cases[] = {
        {"STM up to its name", stm.substr(0, 28)},
        {"STM up to its pattern count", stm.substr(0, 34)},
        {"STM inside its sample records", stm.substr(0, 100)},
        {"STM but the last byte of its last sample length", stm.substr(0, 1025)},
        {"669 with 110 bytes from its start", s669.substr(0, 110)},
        {"669 with 111 bytes from its start", s669.substr(0, 111)},
        {"669 inside its sample records", s669.substr(0, 520)},
        {"MOD up to its tag", mod.substr(0, 1084)},
        {"MOD inside its tag", mod.substr(0, 1082)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(ScanForFinds(Filler(501) + c.kept, With669()).empty());
    }
}

TEST(ScanHarness, AnsweringNoRecordsTheFindAndSavesNothing) {
    const std::string module = Mod({"M.K.", {10}, {0}, 1}, 1084 + 1024 + 20);
    ScanOptions answerNo;
    answerNo.save = false;
    const auto finds = ScanForFinds(Embed(1001, module, 3), answerNo);
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds[0].label, "4 Channel MOD File");
    EXPECT_EQ(finds[0].position, 1001);
    EXPECT_EQ(finds[0].savedName, "");
    EXPECT_EQ(finds[0].savedBytes, "");
}

TEST(ScanHarness, FindsComeInFileOrderEachWithItsOwnDetailAndNumber) {
    const std::string mod = Mod({"M.K.", {10}, {0}, 1, "first"}, 1084 + 1024 + 20);
    const std::string stm = Stm({"!Scream!", 1, {}, "second"}, 1168 + 1024);
    const auto finds = ScanForFinds(Filler(7) + mod + Filler(9) + stm + Filler(11));
    ASSERT_EQ(finds.size(), 2u);
    EXPECT_EQ(finds[0].label, "4 Channel MOD File");
    EXPECT_EQ(finds[0].position, 7);
    EXPECT_EQ(finds[0].detail, "Title: " + Field("first", 20));
    EXPECT_EQ(finds[0].savedName, "1.MOD");
    EXPECT_TRUE(finds[0].savedBytes == mod);
    EXPECT_EQ(finds[1].label, "ScreamTracker 2.x");
    EXPECT_EQ(finds[1].position, static_cast<int64_t>(7 + mod.size() + 9));
    EXPECT_EQ(finds[1].detail, "Title: " + Field("second", 20));
    EXPECT_EQ(finds[1].savedName, "2.STM");
    EXPECT_TRUE(finds[1].savedBytes == stm);
}

// Real modules made by their trackers, each placed inside filler.
TEST(ModFamilyCorpus, RealModulesAreFoundAndSavedWhole) {
    const std::filesystem::path data = test::CorpusPath("libxmp/libxmp/test-dev/data");
    DELVARO_NEED_CORPUS(data);
    struct Case {
        const char* file;
        const char* label;
        const char* savedName;
        size_t length;       // as the header gives it; 0 for the file's own size
        size_t titleOffset;  // where the detail line's title begins, and its width
        size_t titleWidth;
    } cases[] = {
        {"m/sonic_boom.669", "669 File", "1.669", 0, 2, 36},
        {"m/jimmy.stm", "ScreamTracker 2.x", "1.STM", 0, 0, 20},
        {"st22_tempo.stm", "ScreamTracker 2.x", "1.STM", 0, 0, 20},
        {"pattern_jump_st2_break.stm", "ScreamTracker 2.x", "1.STM", 0, 0, 20},
        {"m/Gidion_Graveland.mod", "8 Channel MOD File", "1.MOD", 0, 0, 20},
        {"flt_am_envelope.mod", "4 Channel MOD File", "1.MOD", 0, 0, 20},
    };
    // jimmy.stm: rounded down, its sample lengths would end the find 120 bytes before the file
    // does; the samples' paragraphs give the real end.
    // Gidion_Graveland.mod: an FLT8 file whose highest order entry, 20, names the last of 11
    // pattern pairs; 36 bytes of a tracker's tag follow its sample.
    const size_t before = 1001;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string real = test::ReadWholeFile((data / c.file).string());
        ASSERT_FALSE(real.empty());
        const size_t length = c.length == 0 ? real.size() : c.length;
        const std::string file = Embed(before, real, 30001);
        ASSERT_LE(before + length, file.size());
        // The detail line is read back without its trailing blanks.
        std::string title = real.substr(c.titleOffset, c.titleWidth);
        title.erase(title.find_last_not_of(' ') + 1);
        ExpectOneFind(ScanForFinds(file, With669()), c.label, static_cast<int64_t>(before),
                      "Title: " + title, file.substr(before, length), c.savedName);
    }
}

}  // namespace
}  // namespace delvaro
