// Delusion and DigiTrakker modules walked chunk by chunk, and the PAC, FunkTracker and PSM files
// that carry their own size.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "detect/detectors.h"
#include "support/detector_testing.h"
#include "support/scan_harness.h"
#include "tracker_fixtures.h"

namespace delvaro {
namespace {

using namespace test;

// Lengths run from 40 to 56, so the 17 bodies add up to 17 * 40 + 136 = 816 bytes; that is the 816
// in the expected lengths below. Chunk headers come on top: 8 bytes each in a DMF, 6 in an MDL.
std::vector<Chunk> Seventeen(std::string_view id) {
    std::vector<Chunk> chunks;
    for (int i = 0; i < 17; ++i) chunks.push_back({std::string(id), 40 + i});
    return chunks;
}

// A DMF is 66 bytes of header, then chunks of an 8-byte header and a body, then the 4 bytes of
// ENDE. Two chunks of 10 and 100 bytes give 66 + 18 + 108 + 4 = 196. ENDE counts for 4 bytes even
// where a length field follows it: 66 + 18 + 4 = 88. A lower-case ende is a chunk like any other,
// so its 28 bytes count and the walk goes on, at the price of a Low rating.
TEST(ChunkedDmf, LengthAddsTheChunksUpToTheClosingOne) {
    struct Case {
        const char* what;
        std::vector<Chunk> chunks;
        std::string closing;  // the bytes behind the chunks
        int64_t length;
        Confidence confidence;
        // Says why the find is rated below High; empty where it is High.
        const char* reason;
    } cases[] = {
        {"two chunks and ENDE", {{"INFO", 10}, {"SEQU", 100}}, "ENDE", 196, Confidence::High, ""},
        {"ENDE first", {}, "ENDE", 70, Confidence::High, ""},
        {"ENDE with its unused length field", {{"INFO", 10}}, "ENDE\x05\x06\x07\x08", 88,
         Confidence::High, ""},
        {"a small ende goes on", {{"INFO", 10}, {"ende", 20}}, "ENDE", 62 + 24 + 30,
         Confidence::Low, "chunk identifiers or lengths not sane"},
        // The walk stops after 17 chunks; the last 4 bytes of the 17th are left out.
        {"no ENDE in 17 chunks", Seventeen("PATT"), "ENDE", 62 + 136 + 816, Confidence::Low,
         "walk did not end on ENDE"},
    };
    // The module begins at 301 and not at 0, so a walk that mixes up places in the module with
    // places in the file misses its chunks.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string module = Dmf(c.chunks, c.closing);
        const std::string file = Embed(301, module, 0);
        ExpectFind(DetectAt(DetectDmf, file, 301), 301, c.length, "Delusion Music File", "DMF",
                   "Title: " + Field(DmfTitle, 30), c.confidence, c.reason);
    }
}

// A walk that cannot reach a whole ENDE inside the file gives no find at all, not one of lower
// confidence. The patch at 70 overwrites the length of the first chunk, which begins at 66: its
// body starts at 301 + 74 = 375, and 375 - 400 = -25 lies before the file. The last case keeps 65
// of the 66 header bytes.
TEST(ChunkedDmf, Rejections) {
    struct Case {
        const char* what;
        std::string module;
    } cases[] = {
        {"the file ends inside the closing identifier", Dmf({{"INFO", 10}}, "END")},
        {"no ENDE before the end of the file", Dmf({{"INFO", 10}, {"SEQU", 5}}, "")},
        {"a chunk length that runs off the file", Dmf({{"INFO", 10}}, "SEQU\xFF\xFF\xFF\x0FXYZ")},
        {"a chunk length that leads before the file",
         PatchLe32(Dmf({{"INFO", 10}}, "ENDE"), 70, static_cast<uint32_t>(-400))},
        {"a header cut short", Dmf({}, "ENDE").substr(0, 65)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(DetectAt(DetectDmf, Embed(301, c.module, 0), 301));
    }
}

// An MDL is 5 bytes, then blocks of a 2-byte identifier, a 4-byte length and a body. The walk ends
// with the first SA from the second block on, so the XX block behind SA adds nothing: 5 + 106 +
// 1006 = 1117. With SA first, the walk runs to the next SA: 5 + 46 + 16 + 26 = 93.
TEST(ChunkedMdl, LengthCountsTheBlocksUpToTheSampleBlock) {
    // SA comes as the 18th block here, one too late to be reached: the expected length is 5 + 102
    // + 816 = 923, without the 1006 bytes of SA.
    std::vector<Chunk> noSa = Seventeen("PA");
    noSa.push_back({"SA", 1000});
    // The 17th block counts whole whether it is SA or not, so the length is 923 again. Both lists
    // begin with PA and not IN, which already keeps them from a High rating.
    std::vector<Chunk> saSeventeenth = Seventeen("PA");
    saSeventeenth[16].id = "SA";
    const char* const NotSane = "block identifiers or lengths not sane";
    struct Case {
        const char* what;
        std::vector<Chunk> blocks;
        int64_t length;
        Confidence confidence;
        const char* reason;
    } cases[] = {
        {"IN, then SA", {{"IN", 100}, {"SA", 1000}, {"XX", 5}}, 5 + 106 + 1006, Confidence::High,
         ""},
        // A first block other than IN.
        {"SA first does not stop the walk", {{"SA", 40}, {"IN", 10}, {"SA", 20}}, 5 + 46 + 16 + 26,
         Confidence::Low, NotSane},
        {"none of blocks 2 to 16 is SA: 17 blocks count", noSa, 5 + 17 * 6 + 816,
         Confidence::Low, NotSane},
        {"SA as the 17th block", saSeventeenth, 5 + 17 * 6 + 816, Confidence::Low, NotSane},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = Embed(77, Mdl(c.blocks), 0);
        ExpectFind(DetectAt(DetectMdl, file, 77), 77, c.length, "DigiTrakker MDL File", "MDL",
                   "Title: " + Field(MdlTitle, 32), c.confidence, c.reason);
    }
    // The first block is 100 bytes long; the title is read from it.
    EXPECT_FALSE(DetectAt(DetectMdl, Mdl({{"IN", 100}, {"SA", 1000}}).substr(0, 1116), 0));
    EXPECT_FALSE(DetectAt(DetectMdl, Mdl({{"IN", 100}, {"PA", 1000}}), 0));  // runs off the file
    // The second block begins at 5 + 106 = 111, so its length field is at 113. With -120 the block
    // would end at 117 - 120 = -3, before the file.
    EXPECT_FALSE(DetectAt(
        DetectMdl, PatchLe32(Mdl({{"IN", 100}, {"SA", 10}}), 113, static_cast<uint32_t>(-120)), 0));
    EXPECT_FALSE(DetectAt(DetectMdl, Mdl({{"IN", 10}}).substr(0, 40), 0));
}

// Each format counts its size from another place: a PAC is its field plus 8, a PSM its field plus
// 12, and the field of an FNK, at 8, is the whole length. Hence 100 gives 108 and 112, while 300
// stays 300. Sizes of -8 and -12 come to a length of exactly 0, which must be refused just as a
// negative one is. 0x7FFFFFFF plus 8 no longer fits in 32 signed bits.
TEST(ChunkedSizeField, LengthFromOneField) {
    struct Case {
        const char* what;
        Detector detector;
        std::string header;  // signature and size fields
        int64_t length;      // 0: no find
        const char* label;
        const char* extension;
        Confidence confidence = Confidence::High;
        const char* reason = nullptr;
    } cases[] = {
        {"PAC of size 100", DetectPac, Bytes().text("PACG").le32(100).str(), 108,
         "SB Studio .PAC File", "PAC", Confidence::Medium, "only a size field to check"},
        {"PAC of size -8", DetectPac, Bytes().text("PACG").le32(-8u).str(), 0, "", ""},
        {"PAC of size -9", DetectPac, Bytes().text("PACG").le32(-9u).str(), 0, "", ""},
        {"PAC of size 0x7FFFFFFF", DetectPac, Bytes().text("PACG").le32(0x7FFFFFFF).str(), 0, "",
         ""},
        {"PSM of size 100", DetectPsm, Bytes().text("PSM ").le32(100).text("FILE").str(), 112,
         "PSM File", "PSM", Confidence::High, ""},
        {"PSM of size -12", DetectPsm, Bytes().text("PSM ").le32(-12u).text("FILE").str(), 0, "",
         ""},
        {"FNK of length 300", DetectFnk, Bytes().text("Funk").le32(0).le32(300).str(), 300,
         "FunkTracker File", "FNK", Confidence::Low, "no format text at 12"},
        {"FNK of length 0", DetectFnk, Bytes().text("Funk").le32(0).le32(0).str(), 0, "", ""},
        {"FNK of length -300", DetectFnk, Bytes().text("Funk").le32(0).le32(-300u).str(), 0, "",
         ""},
        // 300 bytes from the signature to the end of the file.
        {"FNK one byte past the end of the file", DetectFnk,
         Bytes().text("Funk").le32(0).le32(301).str(), 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The header is filled up to 300 bytes, so an FNK of length 300 ends exactly with the file
        // and is still found.
        const std::string file = Filler(11) + c.header + Body(300 - c.header.size());
        const auto found = DetectAt(c.detector, file, 11);
        if (c.length == 0) {
            EXPECT_FALSE(found);
        } else {
            // A row that expects a find but leaves out its rating would carry a null reason; it
            // stops here with a message before the comparison.
            ASSERT_NE(c.reason, nullptr) << "the case states no rating";
            ExpectFind(found, 11, c.length, c.label, c.extension, "", c.confidence, c.reason);
        }
    }
    // The file ends inside the size field.
    EXPECT_FALSE(DetectAt(DetectPac, Filler(3) + std::string("PACG\x10\0\0", 7), 3));
    // Of the length field at 8 only two bytes are there.
    EXPECT_FALSE(DetectAt(DetectFnk, Filler(3) + std::string("Funk\x10\0\0\0\x14\0", 10), 3));
    // A file that ends right behind the size field: nothing past it needs to be there.
    ExpectFind(DetectAt(DetectPac, Filler(3) + Bytes().text("PACG").le32(0).str(), 3), 3, 8,
               "SB Studio .PAC File", "PAC", "", Confidence::Medium, "only a size field to check");
    // -4 + 12 = 8: the module ends right behind its size field, with no room for FILE. It is still
    // a find, but a Low one.
    ExpectFind(DetectAt(DetectPsm, Filler(3) + Bytes().text("PSM ").le32(-4u).str(), 3), 3, 8,
               "PSM File", "PSM", "", Confidence::Low, "no FILE chunk behind the size");
    // Noise read as a size field says hundreds of MiB: past 4 MiB the size alone vouches for
    // nothing.
    const std::string pac = Bytes().text("PACG").le32((4u << 20) - 7).str() + Body(4 << 20);
    // The field holds 4 MiB - 7, so with the 8 bytes in front the length is one byte over 4 MiB.
    ExpectFind(DetectAt(DetectPac, pac, 0), 0, (4 << 20) + 1, "SB Studio .PAC File", "PAC", "",
               Confidence::Low, "only a size field to check, and it claims over 4 MiB");
    // One less in the field makes exactly 4 MiB, which still counts as Medium: the limit itself is
    // allowed.
    ExpectFind(DetectAt(DetectPac, PatchLe32(pac, 4, (4u << 20) - 8), 0), 0, 4 << 20,
               "SB Studio .PAC File", "PAC", "", Confidence::Medium, "only a size field to check");
}

// A FunkTracker header of the format text and the order list, to the file length.
std::string Fnk(std::string_view format, std::vector<uint8_t> orders, uint32_t length = 600) {
    // 0xFF is the end mark, so a list shorter than 256 gets its mark from the padding, and an
    // empty one consists of marks alone.
    orders.resize(256, 0xFF);
    Bytes b;
    b.text("Funk").u8(0x8A).u8(0x24).u8(0x45).u8(0).le32(length).text(format).u8(0);
    b.text(std::string(orders.begin(), orders.end()));
    // The header takes 12 + 4 + 1 + 256 = 273 bytes. The comparison keeps the unsigned subtraction
    // from wrapping round when the length is smaller.
    std::string module = b.str() + Body(length > b.size() ? length - b.size() : 0);
    // Cuts the header itself when the length is below 273, as in the case of 272, which loses the
    // last byte of the order list.
    module.resize(length);
    return module;
}

// Doubts about the header only lower the rating; the length comes from the size field in every
// case. Orders are checked up to the first 0xFF, so the 200 behind the mark does no harm while the
// 128 before one does.
TEST(ChunkedFnk, RatedByItsFormatTextAndOrderList) {
    const char* const Orders = "order list without its end mark or with patterns above 127";
    std::string allOrders = Fnk("Fk08", {});
    // The order list begins at 17. An 'e' is 101, a valid pattern number, so the missing mark
    // alone brings the Low rating.
    allOrders.replace(17, 256, std::string(256, 'e'));  // text, which holds no end mark
    struct Case {
        const char* what;
        std::string module;
        Confidence confidence;
        const char* reason;
    } cases[] = {
        {"a song of three orders", Fnk("F204", {0, 1, 0}), Confidence::High, ""},
        {"patterns above 127 behind the end mark", Fnk("Fk**", {0, 0xFF, 200}),
         Confidence::High, ""},
        {"no format text", Fnk(std::string_view("\0\0\0\0", 4), {0}), Confidence::Low,
         "no format text at 12"},
        {"a pattern of 128", Fnk("Fk08", {0, 128, 1}), Confidence::Low, Orders},
        {"no end mark", allOrders, Confidence::Low, Orders},
        {"a file length that ends inside the order list", Fnk("Fk08", {0}, 272),
         Confidence::Low, "file length too short for the order list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectFind(DetectAt(DetectFnk, Filler(5) + c.module, 5), 5,
                   static_cast<int64_t>(c.module.size()), "FunkTracker File", "FNK", "",
                   c.confidence, c.reason);
    }
}

// The length is the furthest end of any part, not a sum. The patterns end at 265; a 4-byte name
// and two sample headers of 64 bytes bring that to 397. Samples stored the other way round end at
// 1397 + 1000 = 2397. An empty sample does not count, even with an offset of 5000. The comment
// adds its 2-byte length and 30 bytes of text. A wrong order list or pan table pointer costs
// confidence but leaves the length alone.
TEST(ChunkedOldPsm, LengthIsTheFurthestBlockOrSampleData) {
    const std::string twoSamples = OldPsm({{0, 1000}, {0, 500}});
    struct Case {
        const char* what;
        std::string module;
        int64_t length;
        Confidence confidence;
        const char* reason;
    } cases[] = {
        {"two samples behind the headers", twoSamples, 397 + 1500, Confidence::High, ""},
        {"the first sample stored last", OldPsm({{1397, 1000}, {397, 500}}), 2397,
         Confidence::High, ""},
        {"empty samples: the headers lie last", OldPsm({{0, 0}, {5000, 0}}), 397,
         Confidence::High, ""},
        {"no samples: the patterns lie last", OldPsm({}), 265, Confidence::High, ""},
        {"a comment behind the samples",
         PatchLe32(twoSamples, 98, 1897) + Bytes().le16(30).str() + Body(30), 1897 + 32,
         Confidence::High, ""},
        {"no order list's name", PatchLe32(twoSamples, 146, 0x44524F58), 1897,
         Confidence::Medium, "no order list where the header points"},
        {"no pan table's name, its pointer far off", PatchLe32(twoSamples, 86, 900000), 1897,
         Confidence::Medium, "no pan table where the header points"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto find = DetectAt(DetectOldPsm, Embed(11, c.module, 300), 11);
        ExpectFind(find, 11, c.length, "PSM File (older layout)", "PSM",
                   "Title: " + Field("Old psm", 59), c.confidence, c.reason);
    }
}

// Unlike a missing order list or pan table, each of these faults means no find.
TEST(ChunkedOldPsm, Rejections) {
    const std::string good = OldPsm({{0, 1000}, {0, 500}});
    // Works on a copy, so each case differs from a good module in one byte only and is refused for
    // that byte.
    const auto patched = [&](size_t offset, uint8_t value) {
        std::string module = good;
        module[offset] = static_cast<char>(value);
        return module;
    };
    // The sample count is little-endian at 76: a 1 in its high byte turns 2 into 258. The patch at
    // 78 clears four bytes, among them the one at 80 that the next case sets to 33.
    struct Case {
        const char* what;
        std::string file;
    } cases[] = {
        {"another line end", patched(63, 0x1B)},
        {"a format version of 0x11", patched(65, 0x11)},
        {"a pattern version of 1", patched(66, 1)},
        {"song type bits 0 and 1", patched(64, 2)},
        {"no channels", PatchLe32(good, 78, 0)},
        {"33 channels", patched(80, 33)},
        {"258 samples", patched(77, 1)},
        {"no pattern block's name", patched(161, 'X')},
        {"no sample block's name", patched(265, 'X')},
        {"a sample's data past the file", good.substr(0, good.size() - 1)},
        {"the header cut short", good.substr(0, 145)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(DetectAt(DetectOldPsm, Filler(7) + c.file, 7));
    }
}

// The DMF begins 7 bytes before 32768, so its header lies across that position. The PAC and the
// FNK touch, so the FNK has to be found at the very first byte behind the PAC. At 99 bytes the FNK
// cannot hold its 273-byte header, yet the scan must still report it.
TEST(Chunked, FoundInTheMiddleOfOtherDataAndSavedWhole) {
    const std::string dmf = Dmf({{"INFO", 10}, {"SEQU", 100}}, "ENDE");
    const std::string mdl = Mdl({{"IN", 100}, {"SA", 1000}});
    const std::string pac = Sized(Bytes().text("PACG").le32(200), 208);
    const std::string fnk = Sized(Bytes().text("Funk").le32(0).le32(99), 99);
    const std::string psm = Sized(Bytes().text("PSM ").le32(500).text("FILE"), 512);
    const std::string file = Filler(32761) + dmf + Filler(3) + mdl + Filler(5) + pac + fnk +
                             Filler(9) + psm + Filler(13);
    const auto finds = ScanForFinds(file);
    // The loop below indexes the five expected entries by the number of finds, so any other count
    // has to end the test here.
    ASSERT_EQ(finds.size(), 5u);
    const struct {
        const char* label;
        const char* name;
        const std::string& bytes;
    } expected[] = {{"Delusion Music File", "1.DMF", dmf},
                    {"DigiTrakker MDL File", "2.MDL", mdl},
                    {"SB Studio .PAC File", "3.PAC", pac},
                    {"FunkTracker File", "4.FNK", fnk},
                    {"PSM File", "5.PSM", psm}};
    for (size_t i = 0; i < finds.size(); ++i) {
        SCOPED_TRACE(expected[i].label);
        EXPECT_EQ(finds[i].label, expected[i].label);
        EXPECT_EQ(finds[i].position, static_cast<int64_t>(file.find(expected[i].bytes)));
        // The number in a saved name counts the finds in file order across all formats, not per
        // extension.
        EXPECT_EQ(finds[i].savedName, expected[i].name);
        // Compared inside EXPECT_TRUE so that a mismatch does not print the binary contents.
        EXPECT_TRUE(finds[i].savedBytes == expected[i].bytes);
    }
}

}  // namespace
}  // namespace delvaro
