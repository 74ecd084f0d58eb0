// Layouts of known formats that other writers use: JPEGs that begin with another segment than
// JFIF's, OS/2 bitmaps, and the voice files of a writer that miscounts its sound blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "detect/detectors.h"
#include "support/detector_testing.h"
#include "support/fixture_writer.h"
#include "support/scan_harness.h"

namespace delvaro {
namespace {

using test::Body;
using test::Bytes;
using test::DetectAt;
using test::Embed;
using test::Shown;
using test::ShownOf;

// A start of image, a first segment of this marker and text, a frame header of 40 x 30 where
// asked, a scan and the end of image.
std::string Jpeg(uint8_t first, std::string_view text, bool frame = true) {
    Bytes b;
    b.u8(0xFF).u8(0xD8).u8(0xFF).u8(first).be16(static_cast<uint16_t>(2 + text.size())).text(text);
    if (frame) b.u8(0xFF).u8(0xC0).be16(11).u8(8).be16(30).be16(40).u8(1).u8(1).u8(0x11).u8(0);
    b.u8(0xFF).u8(0xDA).be16(8).u8(1).u8(1).u8(0).u8(0).u8(63).u8(0);
    b.text("\x12\xFF\x00\x34\xFF\xD0\x56");
    return b.u8(0xFF).u8(0xD9).str();
}

TEST(JpegStart, FirstSegmentsOtherThanJfif) {
    const std::string tables(64, '\x07');
    const std::string exif = Jpeg(0xE1, "Exif");
    struct Case {
        const char* what;
        std::string jpeg;
        bool found;
        Confidence confidence = Confidence::High;
        const char* reason = nullptr;
    } cases[] = {
        {"Exif", Jpeg(0xE1, std::string("Exif\0\0MM", 8)), true, Confidence::High, ""},
        {"XMP", Jpeg(0xE1, "http://ns.adobe.com/xap/1.0/"), true, Confidence::High, ""},
        {"ICC profile", Jpeg(0xE2, "ICC_PROFILE"), true, Confidence::High, ""},
        {"Adobe", Jpeg(0xEE, "Adobe\x00\x64"), true, Confidence::High, ""},
        {"Photoshop", Jpeg(0xED, "Photoshop 3.0"), true, Confidence::High, ""},
        {"quantisation tables", Jpeg(0xDB, tables), true, Confidence::High, ""},
        {"Huffman tables", Jpeg(0xC4, tables), true, Confidence::High, ""},
        {"a comment", Jpeg(0xFE, "made by hand"), true, Confidence::High, ""},
        {"an unknown application", Jpeg(0xE5, "Whatever"), true, Confidence::Medium,
         "first segment of no known writer"},
        {"tables without a frame", Jpeg(0xDB, tables, false), false},
        {"a restart marker first", Jpeg(0xD0, ""), false},
        {"no end of image", exif.substr(0, exif.size() - 2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = Embed(101, c.jpeg, 7);
        const auto find = DetectAt(DetectJpegStart, file, 101);
        ASSERT_EQ(find.has_value(), c.found);
        if (!find) continue;
        ASSERT_NE(c.reason, nullptr) << "the case states no rating";
        EXPECT_EQ(ShownOf(*find), (Shown{101, static_cast<int64_t>(c.jpeg.size()), "JPG Picture",
                                         "JPG", "Resolution: 40 x 30", c.confidence, c.reason}));
    }
}

// A JFIF picture is found once, by its own row, not again at its start of image.
TEST(JpegStart, RowsFindEachPictureOnce) {
    const std::string jfif = Jpeg(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
    const std::string exif = Jpeg(0xE1, std::string("Exif\0\0", 6));
    const auto finds = test::ScanForFinds(Embed(33, jfif, 5) + exif + Embed(3, "", 0));
    ASSERT_EQ(finds.size(), 2u);
    EXPECT_EQ(finds[0].position, 33);
    EXPECT_TRUE(finds[0].savedBytes == jfif);
    EXPECT_EQ(finds[1].position, static_cast<int64_t>(33 + jfif.size() + 5));
    EXPECT_TRUE(finds[1].savedBytes == exif);
}

TEST(BmpPicture, OS2Headers) {
    // The pixel data right behind the headers.
    auto bmp = [](uint32_t headerSize, const std::string& sizes) {
        Bytes b;
        b.text("BM").le32(300).le32(0).le32(14 + headerSize).le32(headerSize).text(sizes);
        return b.str() + Body(300 - b.size());
    };
    struct Case {
        const char* what;
        std::string bmp;
        const char* detail;  // nullptr: no find
        Confidence confidence = Confidence::High;
        const char* reason = nullptr;
    } cases[] = {
        // 16 bits each, unsigned: 127 x 64, which as one 32-bit width would be 4194431.
        {"OS/2 1.x", bmp(12, Bytes().le16(127).le16(64).le16(1).le16(8).str()),
         "Resolution: 127 x 64", Confidence::High, ""},
        {"OS/2 1.x, 16-bit height", bmp(12, Bytes().le16(2).le16(0xFFF0).le16(1).str()), nullptr},
        {"OS/2 2.x", bmp(64, Bytes().le32(640).le32(480).le16(1).le16(24).str()),
         "Resolution: 640 x 480", Confidence::High, ""},
        {"Windows", bmp(40, Bytes().le32(127).le32(64).le16(1).le16(24).str()),
         "Resolution: 127 x 64", Confidence::High, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto find = DetectAt(DetectBmp, Embed(9, c.bmp, 3), 9);
        ASSERT_EQ(find.has_value(), c.detail != nullptr);
        if (find) {
            ASSERT_NE(c.reason, nullptr) << "the case states no rating";
            EXPECT_EQ(ShownOf(*find),
                      (Shown{9, 300, "BMP Picture", "BMP", c.detail, c.confidence, c.reason}));
        }
    }
}

// A new-format sound block (type 9) whose size counts its samples plus 4, not plus its 12-byte
// sound header, as one writer stores it for 16-bit samples.
std::string Voc9(uint32_t samples, uint32_t sizeBeyond, const std::string& behind,
                 uint8_t bits = 16) {
    Bytes b;
    b.text("Creative Voice File\x1A").le16(26).le16(0x114).le16(0x111F);
    const uint32_t size = samples + sizeBeyond;
    b.u8(9).u8(static_cast<uint8_t>(size)).u8(static_cast<uint8_t>(size >> 8)).u8(0);
    b.le32(8000).u8(bits).u8(1).le16(bits == 16 ? 4 : 0).le32(0);
    return b.str() + std::string(samples, '\xEE') + behind;
}

TEST(VoiceFile, SoundBlockEightBytesLongerThanItsSize) {
    struct Case {
        const char* what;
        std::string voc;  // at 0, random-looking filler behind it
        int64_t length;
        Confidence confidence;
        const char* reason;
    } cases[] = {
        // The known writer's 16-bit blocks: the file is as it writes them.
        {"terminator 8 bytes on", Voc9(400, 4, std::string(1, '\0')), 26 + 4 + 12 + 400 + 1,
         Confidence::High, ""},
        {"a block 8 bytes on", Voc9(400, 4, Bytes().u8(3).u8(3).u8(0).u8(0).fill(3, 9).u8(0).str()),
         26 + 4 + 12 + 400 + 7 + 1, Confidence::High, ""},
        // No writer known stores 8-bit blocks so.
        {"8 bits, terminator 8 bytes on", Voc9(400, 4, std::string(1, '\0'), 8),
         26 + 4 + 12 + 400 + 1, Confidence::Medium, "a sound block 8 bytes longer than its size"},
        {"sized right", Voc9(400, 12, std::string(1, '\0')), 26 + 4 + 12 + 400 + 1,
         Confidence::High, ""},
        // Whole blocks as stored where nothing stands 8 bytes on; no terminator.
        {"nothing 8 bytes on", Voc9(400, 4, ""), 26 + 4 + 12 + 400 - 8, Confidence::Medium,
         "no terminator"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto find = DetectAt(DetectVoc, Embed(0, c.voc, 50), 0);
        ASSERT_TRUE(find);
        EXPECT_EQ(find->length, c.length);
        test::ExpectRated(*find, c.confidence, c.reason);
    }
}

}  // namespace
}  // namespace delvaro
