// ScreamTracker 3, FastTracker 2, MultiTracker and PolyTracker modules: lengths worked out from
// their instrument and sample tables, and the headers that come to nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detect/detectors.h"
#include "detect/file_view.h"
#include "platform/file_services.h"
#include "support/detector_testing.h"
#include "support/fixture_writer.h"
#include "support/scan_harness.h"
#include "tracker_fixtures.h"

namespace delvaro {
namespace {

using namespace test;

TEST(InstrumentTableS3m, LengthEndsWithTheSampleStoredLast) {
    std::vector<S3mInstrument> ninetyNine;
    for (uint16_t i = 0; i < 99; ++i) ninetyNine.push_back({static_cast<uint16_t>(600 + i), 10});
    struct Case {
        const char* what;
        std::vector<S3mInstrument> instruments;
        int64_t length;
    } cases[] = {
        {"pointers 100, 300, 200", {{100, 1000}, {300, 500}, {200, 4000}}, 5300},
        {"two share the highest pointer: the first counts", {{300, 500}, {300, 9000}}, 5300},
        {"99 instruments are walked", ninetyNine, 16 * 698 + 10},
        {"instrument header at paragraph 5000", {{100, 10}, {6000, 100, 5000}}, 96100},
        {"an AdLib instrument has no sample", {{0, 77, 0, 2}, {100, 30}}, 1630},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string module = S3m(c.instruments, static_cast<size_t>(c.length));
        ExpectFind(DetectAt(DetectS3m, Embed(1001, module, 50), 1001 + 44), 1001, c.length,
                   "ScreamTracker 3.0", "S3M", "Title: " + Field(S3mTitle, 28), Confidence::High,
                   "");
    }
}

// A module of AdLib instruments only stores no sample data; the end of its last pattern is its
// end.
TEST(InstrumentTableS3m, AnAdlibModuleEndsWithItsLastPattern) {
    const std::vector<S3mInstrument> adlib = {{0, 0, 0, 2}, {0, 0, 0, 2}};
    const std::string module = S3m(adlib, 1400 + 300, {{60, 200}, {0, 0}, {87, 308}});
    ExpectFind(DetectAt(DetectS3m, Embed(7, module, 500), 7 + 44), 7, 1700, "ScreamTracker 3.0",
               "S3M", "Title: " + Field(S3mTitle, 28), Confidence::High, "");
    // No sample data and no pattern stored: nothing tells where the module ends.
    EXPECT_FALSE(DetectAt(DetectS3m, Embed(7, S3m(adlib, 2000, {{0, 0}}), 500), 7 + 44));
}

// The pointers' values are taken from memory where the scan holds all they point at, and read
// from the file in their order where it does not: the two give the same module.
TEST(InstrumentTableS3m, PointersHeldOrReadGiveTheSameLength) {
    std::vector<S3mInstrument> descending;
    for (uint16_t i = 0; i < 40; ++i) descending.push_back({static_cast<uint16_t>(900 - 7 * i), 10});
    const std::vector<S3mInstrument> adlib = {{0, 0, 0, 2}};
    const std::string modules[] = {
        S3m(descending, 16 * 900 + 10),
        S3m(adlib, 2000, {{90, 200}, {60, 308}, {90, 200}, {75, 10}}),
    };
    TempDir dir;
    for (const std::string& module : modules) {
        const std::string bytes = Embed(33, module, 100);
        const std::optional<Shown> held = ShownOf(DetectAt(DetectS3m, bytes, 33 + 44));
        ASSERT_TRUE(held);
        const std::string path = dir.write("s3m.dat", bytes);
        const FileHandle handle = OpenRead(path);
        ASSERT_NE(handle, 0);
        FileView file(handle, static_cast<int64_t>(bytes.size()));
        // Only the header is held; everything the pointers lead to is read from the file.
        file.HoldInMemory(0, reinterpret_cast<const uint8_t*>(bytes.data()), 33 + 96);
        EXPECT_EQ(ShownOf(DetectWith(DetectS3m, file, bytes, 33 + 44, nullptr)), held);
        CloseFile(handle);
    }
}

TEST(InstrumentTableS3m, Rejections) {
    const std::string good = S3m({{100, 1000}, {300, 500}}, 5300);
    std::vector<S3mInstrument> hundred(100, S3mInstrument{600, 10, 0, 1});
    struct Case {
        const char* what;
        std::string file;
        int64_t position;
    } cases[] = {
        {"no instruments", S3m({}, 5000), 44},
        {"100 instruments", S3m(hundred, 20000), 44},
        {"all sample pointers 0", S3m({{0, 100}, {0, 200}}, 5000), 44},
        {"SCRM at 43: the start would be -1", good.substr(1), 43},
        {"one byte past the end of the file", good.substr(0, 5299), 44},
        {"header cut inside the instrument pointers", good.substr(0, 101), 44},
        {"instrument header past the end of the file", S3m({{100, 10, 4000}}, 1610), 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(DetectAt(DetectS3m, c.file, c.position));
    }
}

// The sample stored last ends after its length in samples of each channel, 16-bit samples
// taking two bytes; its paragraph has a high byte before its low word.
TEST(InstrumentTableS3m, TheLastSampleIsSizedByItsFormat) {
    struct Case {
        const char* what;
        std::vector<S3mInstrument> instruments;
        int64_t length;
    } cases[] = {
        {"looped 8-bit mono: one byte a sample", {{100, 500, 0, 1, 1}}, 1600 + 500},
        {"16-bit", {{100, 500, 0, 1, 4}}, 1600 + 1000},
        {"stereo", {{100, 500, 0, 1, 2}}, 1600 + 1000},
        {"16-bit stereo", {{100, 500, 0, 1, 6}}, 1600 + 2000},
        {"only the last one's format counts", {{100, 500, 0, 1, 6}, {300, 10}}, 4810},
        {"a paragraph past the first MiB", {{0x10005, 10}, {0xFFFF, 10, 0, 1, 4}},
         16 * 0x10005 + 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string module = S3m(c.instruments, static_cast<size_t>(c.length));
        const auto find = DetectAt(DetectS3m, Embed(1001, module, 50), 1001 + 44);
        ExpectFind(find, 1001, c.length, "ScreamTracker 3.0", "S3M",
                   "Title: " + Field(S3mTitle, 28), Confidence::High, "");
    }
}

// Read from the file rather than held, a paragraph's high byte counts alike.
TEST(InstrumentTableS3m, AHighParagraphReadFromTheFileCounts) {
    const int64_t length = 16 * 0x10005 + 10;
    const std::string bytes =
        Embed(33, S3m({{0xFFFF, 10}, {0x10005, 10}}, static_cast<size_t>(length)), 100);
    TempDir dir;
    const FileHandle handle = OpenRead(dir.write("s3m.dat", bytes));
    ASSERT_NE(handle, 0);
    FileView file(handle, static_cast<int64_t>(bytes.size()));
    file.HoldInMemory(0, reinterpret_cast<const uint8_t*>(bytes.data()), 33 + 96);
    const auto find = DetectWith(DetectS3m, file, bytes, 33 + 44, nullptr);
    CloseFile(handle);
    ASSERT_TRUE(find);
    EXPECT_EQ(find->length, length);
}

// One tracker fills the rest of the last sample's paragraph with 0x80; those bytes are the
// module's, and no others are.
TEST(InstrumentTableS3m, ThePaddingOfTheLastSampleCounts) {
    const std::string module = S3m({{100, 500}}, 2100);  // 4 bytes into its last paragraph
    const std::string aligned = S3m({{100, 512}}, 2112);
    const std::string silence(12, '\x80');
    struct Case {
        const char* what;
        std::string file;
        int64_t length;
    } cases[] = {
        {"12 bytes of 0x80 to the paragraph", module + silence + Filler(40), 2112},
        {"the module ends the file", module, 2100},
        {"the file ends inside the padding", module + silence.substr(0, 5), 2100},
        {"one padding byte not 0x80", module + silence.substr(0, 11) + '\x7F' + Filler(40), 2100},
        {"no padding behind a paragraph's end", aligned + silence + silence, 2112},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto find = DetectAt(DetectS3m, c.file, 44);
        ASSERT_TRUE(find);
        EXPECT_EQ(find->start, 0);
        EXPECT_EQ(find->length, c.length);
    }
}

// The instrument stored last carries the mark and a volume in range; the others are not read
// for the rating.
TEST(InstrumentTableS3m, RatedByTheInstrumentStoredLast) {
    const auto markedAt = [](std::string module, size_t instrument, std::string_view mark) {
        Place(module, 16 * (40 + 5 * instrument) + 76, mark);
        return module;
    };
    const std::vector<S3mInstrument> three = {{100, 1000}, {300, 500}, {200, 4000}};
    std::vector<S3mInstrument> loudLast = three, loudFirst = three;
    loudLast[1].volume = 65;
    loudFirst[0].volume = 65;
    struct Case {
        const char* what;
        std::string module;
        Confidence expected;
    } cases[] = {
        {"sampled, every field in range", S3m(three, 5300), Confidence::High},
        {"the last one's volume 65", S3m(loudLast, 5300), Confidence::Medium},
        {"the last one unmarked", markedAt(S3m(three, 5300), 1, "SCRI"), Confidence::Medium},
        {"another one's volume 65", S3m(loudFirst, 5300), Confidence::High},
        {"another one unmarked", markedAt(S3m(three, 5300), 2, "    "), Confidence::High},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto find = DetectAt(DetectS3m, Embed(9, c.module, 30), 9 + 44);
        ASSERT_TRUE(find);
        EXPECT_EQ(find->length, 5300);
        ExpectRated(*find, c.expected, c.expected == Confidence::High ? "" : "last instrument");
    }
}

TEST(InstrumentTableXm, LengthWalksPatternsAndInstruments) {
    struct Case {
        const char* what;
        int32_t headerSize;
        std::vector<XmPattern> patterns;
        std::vector<XmInstrument> instruments;
        int64_t length;
        Confidence confidence;
        const char* reason;
    } cases[] = {
        {"one pattern, one instrument with one sample", 276, {{9, 64}}, {{263, 40, {1000}}}, 1712,
         Confidence::High, ""},
        {"no patterns, no instruments", 276, {}, {}, 336, Confidence::High, ""},
        // The field at 29 is part of the next instrument here; it must not be read.
        // The last instrument's field at 29 would lie past the end of the file.
        {"an instrument without samples adds its header size", 276, {{9, 10}},
         {{263, 40, {5, 6}}, {29, 0, {}}}, 336 + 19 + 263 + 80 + 11 + 29, Confidence::High, ""},
        {"sample headers of another size", 20, {{9, 0}, {12, 3}},
         {{40, 44, {100, 0, 7}}}, 80 + 9 + 15 + 40 + 132 + 107, Confidence::High, ""},
        {"128 instruments are walked", 276, {}, std::vector<XmInstrument>(128, {29, 0, {}}),
         336 + 128 * 29, Confidence::High, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string module =
            Xm(c.headerSize, c.patterns, c.instruments, static_cast<uint16_t>(c.patterns.size()),
               static_cast<uint16_t>(c.instruments.size()));
        ASSERT_EQ(module.size(), static_cast<size_t>(c.length));
        ExpectFind(DetectAt(DetectXm, Embed(333, module, 0), 333), 333, c.length,
                   "FastTracker 2.0 File", "XM", "Title: " + Field(XmName, 20), c.confidence,
                   c.reason);
    }
}

TEST(InstrumentTableXm, Rejections) {
    const std::vector<XmPattern> onePattern = {{9, 64}};
    const std::vector<XmInstrument> oneInstrument = {{263, 40, {1000}}};
    const std::string good = Xm(276, onePattern, oneInstrument, 1, 1);
    struct Case {
        const char* what;
        std::string module;
    } cases[] = {
        {"a small m", Xm(276, onePattern, oneInstrument, 1, 1, "Extended module: ")},
        {"no blank after the colon", Xm(276, onePattern, oneInstrument, 1, 1, "Extended Module:_")},
        {"129 instruments", Xm(276, {}, std::vector<XmInstrument>(129, {29, 0, {}}), 0, 129)},
        {"257 patterns", Xm(276, std::vector<XmPattern>(257, {9, 0}), {}, 257, 0)},
        {"one byte short", good.substr(0, good.size() - 1)},
        {"a sample length beyond the file", PatchLe32(good, 336 + 73 + 263, 0x7FFFFFFF)},
        {"a sample length of -1000", PatchLe32(good, 336 + 73 + 263, static_cast<uint32_t>(-1000))},
        {"an instrument count the file ends inside", Xm(276, onePattern, oneInstrument, 1, 3)},
        {"a header size that leads before the file", PatchLe32(good, 60, static_cast<uint32_t>(-400))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(DetectAt(DetectXm, Embed(33, c.module, 0), 33));
    }
}

// A Windows tracker writes its song message and settings behind the last sample, as chunks of a
// code and a 32-bit size, and then its extension blocks: the find takes in every one of a known
// code that lies whole in the file.
TEST(InstrumentTableXm, TheTrackersTrailerChunksBelongToTheModule) {
    const std::string module = Xm(276, {{9, 64}}, {{263, 40, {1000}}}, 1, 1);
    const auto chunk = [](std::string_view code, const std::string& data) {
        return Bytes().text(code).le32(static_cast<uint32_t>(data.size())).text(data).str();
    };
    const std::string message = chunk("text", Body(258));
    const std::string all = message + chunk("MIDI", Body(4896)) + chunk("PNAM", Body(64)) +
                            chunk("CNAM", Body(40)) + chunk("FX00", Body(100)) +
                            chunk("F201", Body(9)) + chunk("CHFX", Body(32));
    struct Case {
        const char* what;
        std::string trailer;
        size_t kept;  // bytes of the trailer in the find
        Confidence confidence;
        const char* reason;
    } cases[] = {
        {"a song message", message, message.size(), Confidence::High, ""},
        {"every chunk it writes", all, all.size(), Confidence::High, ""},
        {"an unknown code ends them", message + chunk("JUNK", Body(8)), message.size(),
         Confidence::High, ""},
        {"a code in another case", chunk("TEXT", Body(8)), 0, Confidence::High, ""},
        {"a plugin number of letters", chunk("FXA0", Body(8)), 0, Confidence::High, ""},
        {"a size one byte past the file", PatchLe32(message, 4, 259), 0, Confidence::High, ""},
        {"a size past the file after a whole chunk",
         message + PatchLe32(chunk("PNAM", Body(64)), 4, 0xFFFFFFF0), message.size(),
         Confidence::High, ""},
        {"too short for a chunk header", message + "MID", message.size(), Confidence::High, ""},
        // The extension blocks of its later versions: a field of 2 bytes for the one instrument,
        // then a song field of 4.
        {"the extension blocks behind the chunks",
         all + "XTPM" + Bytes().text("..EV").le16(2).text("ab").str() + "STPM" +
             Bytes().text("..TD").le16(4).text("abcd").str(),
         all.size() + 4 + 8 + 4 + 10, Confidence::High, ""},
        {"an extension block the file cuts short", all + "XTPM" + Bytes().text("..EV").le16(9).str(),
         all.size(), Confidence::High, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto find = DetectAt(DetectXm, Embed(333, module + c.trailer, 0), 333);
        ExpectFind(find, 333, static_cast<int64_t>(module.size() + c.kept),
                   "FastTracker 2.0 File", "XM", "Title: " + Field(XmName, 20), c.confidence,
                   c.reason);
    }
    // Through the scan, with filler behind it: saved whole, the trailer included.
    const auto finds = ScanForFinds(Embed(1001, module + all, 777));
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds[0].position, 1001);
    EXPECT_TRUE(finds[0].savedBytes == module + all);
}

TEST(InstrumentTableMtm, LengthAddsTheTablesTracksPatternsCommentAndSamples) {
    struct Case {
        uint16_t tracks;
        uint8_t lastPattern;
        uint16_t comment;
        std::vector<int32_t> samples;
        int64_t length;
        Confidence confidence;
        const char* reason;
    } cases[] = {
        {10, 1, 0, {1000, 2000}, 5316, Confidence::High, ""},
        {400, 0, 0, {}, 194 + 76800 + 64, Confidence::High, ""},
        {1, 255, 120, {7}, 194 + 37 + 192 + 16384 + 120 + 7, Confidence::Low,
         "channels, pan positions, counts or sample lengths out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string module =
            Mtm(c.tracks, c.lastPattern, c.comment, c.samples, static_cast<size_t>(c.length));
        ExpectFind(DetectAt(DetectMtm, Embed(5, module, 3), 5), 5, c.length,
                   "MultiTracker Module", "MTM", "Title: " + Field(MtmTitle, 20), c.confidence,
                   c.reason);
    }
}

TEST(InstrumentTableMtm, Rejections) {
    const std::string good = Mtm(10, 1, 0, {1000, 2000}, 5316);
    EXPECT_TRUE(DetectAt(DetectMtm, Filler(9) + good, 9));
    // Exactly 100 bytes from the signature to the end of the file, whatever the header says.
    EXPECT_FALSE(DetectAt(DetectMtm, Filler(9) + Mtm(0, 0, 0, {}, 100), 9));
    // Also where the header's length would fit: a negative sample length brings it down to the
    // bytes there are (194 + 37 + 64 - 195 = 100); with 101 bytes the bound is passed.
    EXPECT_FALSE(DetectAt(DetectMtm, Filler(9) + Mtm(0, 0, 0, {-195}, 100), 9));
    ExpectFind(DetectAt(DetectMtm, Filler(9) + Mtm(0, 0, 0, {-194}, 101), 9), 9, 101,
               "MultiTracker Module", "MTM", "Title: " + Field(MtmTitle, 20), Confidence::Low,
               "channels, pan positions, counts or sample lengths out of range");
    EXPECT_FALSE(DetectAt(DetectMtm, Filler(9) + good.substr(0, 5315), 9));
    EXPECT_FALSE(DetectAt(DetectMtm, Filler(9) + Mtm(0, 0, 0, {-5000}, 5000), 9));
}

TEST(InstrumentTablePtm, LengthIsTheLastSampleRecordsEnd) {
    struct Case {
        std::vector<PtmSampleRecord> samples;
        int64_t length;
        Confidence confidence;
        const char* reason;
    } cases[] = {
        {{{1, 999999}, {-7, 3}, {50000, 20000}}, 70000, Confidence::High, ""},
        {{{900, 100}}, 1000, Confidence::High, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string module = Ptm(c.samples, static_cast<size_t>(c.length));
        ExpectFind(DetectAt(DetectPtm, Embed(3, module, 1), 3 + 44), 3, c.length,
                   "PolyTracker File", "PTM", "Title: " + Field(PtmTitle, 28), c.confidence,
                   c.reason);
    }
    // No samples, though where a record before the first would stand, its offset and length
    // give an end inside the file.
    EXPECT_FALSE(DetectAt(DetectPtm, Ptm({}, 2000), 44));
    EXPECT_FALSE(DetectAt(DetectPtm, PatchLe32(PatchLe32(Ptm({}, 2000), 546, 0), 550, 1000), 44));
    EXPECT_FALSE(DetectAt(DetectPtm, Ptm({{900, 100}}, 1000).substr(1), 43));
    EXPECT_FALSE(DetectAt(DetectPtm, Ptm({{900, 100}}, 999), 44));
    EXPECT_FALSE(DetectAt(DetectPtm, Ptm({{900, 100}}, 1000).substr(0, 630), 44));
    EXPECT_FALSE(DetectAt(DetectPtm, Ptm({{-900, 100}}, 1000), 44));
}

TEST(InstrumentTable, FoundInTheMiddleOfOtherDataAndSavedWhole) {
    const std::string s3m = S3m({{100, 1000}, {300, 500}, {200, 4000}}, 5300);
    const std::string xm = Xm(276, {{9, 64}}, {{263, 40, {1000}}}, 1, 1);
    const std::string mtm = Mtm(10, 1, 0, {1000, 2000}, 5316);
    const std::string ptm = Ptm({{900, 100}}, 1000);
    const std::string file = Filler(1001) + s3m + Filler(33) + xm + Filler(7) + mtm + Filler(5) +
                             ptm + Filler(32768);
    const auto finds = ScanForFinds(file);
    ASSERT_EQ(finds.size(), 4u);
    const struct {
        const char* label;
        const char* name;
        const std::string& bytes;
    } expected[] = {{"ScreamTracker 3.0", "1.S3M", s3m},
                    {"FastTracker 2.0 File", "2.XM", xm},
                    {"MultiTracker Module", "3.MTM", mtm},
                    {"PolyTracker File", "4.PTM", ptm}};
    for (size_t i = 0; i < finds.size(); ++i) {
        SCOPED_TRACE(expected[i].label);
        EXPECT_EQ(finds[i].label, expected[i].label);
        EXPECT_EQ(finds[i].position, static_cast<int64_t>(file.find(expected[i].bytes)));
        EXPECT_EQ(finds[i].savedName, expected[i].name);
        EXPECT_TRUE(finds[i].savedBytes == expected[i].bytes);
    }
}

}  // namespace
}  // namespace delvaro
