// Bitmaps, GIF, JPEG, PCX and ColoRIX pictures: sizes, detail lines, and the headers and walks
// that must come to nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "detect/detectors.h"
#include "support/detector_testing.h"
#include "support/fixture_writer.h"

namespace delvaro {
namespace {

using test::Body;
using test::Bytes;
using test::DetectAt;
using test::Shown;
using test::ShownOf;
using test::Embed;

// The file length in the header and the number of bytes really present are separate arguments, so
// a case can make them disagree. Sizes are unsigned here, and a negative width or height is passed
// as its two's complement bit pattern. The header written takes 30 bytes, so `bytes` must be at
// least 30: the subtraction in the last line is unsigned and would wrap round to an enormous body.
std::string Bmp(uint32_t fileLength, uint32_t width, uint32_t height, size_t bytes) {
    Bytes b;
    b.text("BM").le32(fileLength).le32(0).le32(54).le32(40).le32(width).le32(height).le16(1);
    b.le16(8);
    return b.str() + Body(bytes - b.size());
}

// The length expected is the one the header declares, not one worked out from the pixels: 307254
// is 54 + 640 * 480, but the 1000 byte cases are found whatever their dimensions say. Width and
// height are read as signed and pass up to 4999. The value 0x80000000 has a case of its own
// because its magnitude does not fit a signed 32-bit number, so a limit check that merely negates
// it can let it through.
TEST(BmpPicture, SizeFieldsAndLimits) {
    struct Case {
        const char* what;
        uint32_t fileLength, width, height;
        // `bytes` is the size of the picture as built and `after` the number of bytes put behind
        // it. With `after` at 9, the first case shows that the find stops at the declared length
        // and not at the end of the file.
        size_t bytes, after;
        const char* detail;  // nullptr: no find
        // The defaults serve the cases that expect no find and so have no rating to state. A case
        // that expects one must give both values, or the check for a null reason below fails.
        Confidence confidence = Confidence::High;
        const char* reason = nullptr;
    } cases[] = {
        {"640 x 480", 307254, 640, 480, 307254, 9, "Resolution: 640 x 480", Confidence::High, ""},
        {"top-down", 1000, 640, static_cast<uint32_t>(-480), 1000, 0, "Resolution: 640 x -480",
         Confidence::High, ""},
        {"4999 wide", 1000, 4999, 1, 1000, 0, "Resolution: 4999 x 1", Confidence::High, ""},
        {"5000 wide", 1000, 5000, 1, 1000, 0, nullptr},
        {"-5000 high", 1000, 1, static_cast<uint32_t>(-5000), 1000, 0, nullptr},
        {"most negative width", 1000, 0x80000000, 1, 1000, 0, nullptr},
        {"length 0", 0, 1, 1, 1000, 0, nullptr},
        {"negative length", 0xFFFFFF00, 1, 1, 1000, 0, nullptr},
        {"a byte past the end", 1001, 1, 1, 1000, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = Embed(55, Bmp(c.fileLength, c.width, c.height, c.bytes), c.after);
        const auto find = DetectAt(DetectBmp, file, 55);
        // The ASSERT forms leave the whole test at the first failure, so later cases do not run.
        // This one also guards the dereference of `find` and the use of `c.detail` below, since
        // both are present or absent together.
        ASSERT_EQ(find.has_value(), c.detail != nullptr);
        if (find) {
            ASSERT_NE(c.reason, nullptr) << "the case states no rating";
            EXPECT_EQ(ShownOf(*find), (Shown{55, c.fileLength, "BMP Picture", "BMP", c.detail,
                                             c.confidence, c.reason}));
        }
    }
    // "BM" in the last 4 bytes of the file.
    for (size_t left = 2; left <= 4; ++left) {
        EXPECT_FALSE(DetectAt(DetectBmp, Embed(40, "BM\x06\0", 0).substr(0, 40 + left), 40));
    }
}

// A GIF built block by block: screen descriptor, optional global colour table, then the blocks.
struct GifWriter {
    Bytes b;
    // The screen descriptor ends at byte 13, with the colour table, if there is one, right behind
    // it. `RejectedVersionsAndBrokenBlocks` patches a byte by this layout, so a change here moves
    // its target.
    GifWriter(const char* signature, uint16_t width, uint16_t height, uint8_t flags) {
        b.text(signature).le16(width).le16(height).u8(flags).u8(0).u8(0);
        // Bit 7 says that a table follows, and the low three bits give its size as 3 * 2^(n+1)
        // bytes: 0x87 makes 3 << 8 = 768, 0x80 makes 3 << 1 = 6. The filling 0x44 starts no kind
        // of block, so a walk that forgets the table, or gets its size wrong, lands on an unknown
        // block.
        if (flags & 0x80) b.fill(3u << ((flags & 7) + 1), 0x44);
    }
    // Each image is 8 x 8, unlike the screen size given to the constructor, so a detail line taken
    // from an image instead of the screen would show. The flags work as in the screen descriptor,
    // with the local table standing between the descriptor and the code size.
    GifWriter& Image(uint8_t flags, std::initializer_list<uint8_t> subBlocks) {
        b.u8(0x2C).le16(0).le16(0).le16(8).le16(8).u8(flags);
        if (flags & 0x80) b.fill(3u << ((flags & 7) + 1), 0x55);
        b.u8(8);  // LZW code size
        return SubBlocks(subBlocks);
    }
    GifWriter& Extension(uint8_t label, std::initializer_list<uint8_t> subBlocks) {
        b.u8(0x21).u8(label);
        return SubBlocks(subBlocks);
    }
    // Each sub-block is a count byte and that many bytes, and a count of 0 ends the chain. An
    // empty list therefore writes just the terminator, while a 0 inside the list would end the
    // chain early. As the data is all 0x3B, a detector that searched for the trailer instead of
    // following the counts would stop too soon.
    GifWriter& SubBlocks(std::initializer_list<uint8_t> sizes) {
        for (uint8_t size : sizes) b.u8(size).fill(size, 0x3B);  // trailer bytes inside data
        b.u8(0);
        return *this;
    }
    // Call this last and once, since it appends to the buffer. It returns a string by value, which
    // lets the cases chain calls on a temporary writer that is gone at the end of the expression.
    std::string Trailer() { return b.u8(0x3B).str(); }
};

// The expected length is the size of what the writer produced, so the cases need no sums of their
// own. The animated case has two images and still reports the one screen size.
TEST(GifPicture, SizedByItsBlocksThroughTheTrailer) {
    struct Case {
        const char* what;
        std::string gif;
    } cases[] = {
        {"GIF87a, global table", GifWriter("GIF87a", 320, 200, 0x87).Image(0, {255, 3}).Trailer()},
        {"GIF89a, extensions", GifWriter("GIF89a", 320, 200, 0x80)
                                   .Extension(0xF9, {4})
                                   .Image(0x81, {10})
                                   .Extension(0xFE, {})
                                   .Trailer()},
        {"animated", GifWriter("GIF89a", 320, 200, 0)
                         .Extension(0xFF, {11, 3})
                         .Image(0, {7})
                         .Extension(0xF9, {4})
                         .Image(0x80, {7})
                         .Trailer()},
        {"no blocks at all", GifWriter("GIF87a", 320, 200, 0).Trailer()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The bytes behind the picture, however many, are not saved with it.
        const std::string file = Embed(1001, c.gif, 70000);
        const auto find = DetectAt(DetectGif, file, 1001);
        ASSERT_TRUE(find);
        EXPECT_EQ(ShownOf(*find), (Shown{1001, static_cast<int64_t>(c.gif.size()), "GIF Picture",
                                         "GIF", "Resolution: 320 x 200", Confidence::High, ""}));
        // Ending at the end of the file is fine.
        EXPECT_TRUE(DetectAt(DetectGif, Embed(1001, c.gif, 0), 1001));
    }
}

// A comment that a writer put behind the trailer is its file's: readers never see it, and it is
// taken whole where a trailer follows it; nothing else behind the trailer is, and a run of comments
// longer than a writer makes is not walked to its end.
TEST(GifPicture, CommentsBehindTheTrailerAreTakenWithATrailerBehindThem) {
    const std::string still = GifWriter("GIF89a", 320, 200, 0).Image(0, {9}).Trailer();
    // Twelve bytes in two sub-blocks: 2 for the introducer and label, 1 + 5 for the first, 1 + 2
    // for the second, 1 for the terminator. The case that cuts it after 9 bytes leaves the count
    // of the second sub-block with none of its data.
    const std::string comment =
        Bytes().u8(0x21).u8(0xFE).u8(5).text("Hello").u8(2).text("!!").u8(0).str();
    const std::string control = Bytes().u8(0x21).u8(0xF9).u8(4).fill(4).u8(0).str();
    const std::string trailer = "\x3B";
    std::string longComment = Bytes().u8(0x21).u8(0xFE).str();
    // 63 sub-blocks leave room for exactly one more within the limit under test. `tooLong` has to
    // be copied from this before the terminator is added below: it gets a one-byte sub-block and
    // then the terminator, which makes 65.
    for (int i = 0; i < 63; ++i) longComment += Bytes().u8(255).fill(255, 0x41).str();
    const std::string tooLong = longComment + Bytes().u8(1).text("x").u8(0).str();
    longComment += Bytes().u8(0).str();  // 63 full sub-blocks and the terminator: 64
    auto times = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    struct Case {
        const char* what;
        std::string behind;  // the bytes behind the trailer
        // Counted from behind the first trailer and including the one that closes the comments,
        // hence the + 1: two comments of 12 bytes and a trailer give 25. At 0 the find ends at the
        // picture's own trailer. The picture is found at High in all these cases, so bytes it does
        // not take never lower its rating.
        size_t taken;        // how many of them the find takes
        bool fileEnds;       // the file ends behind them
        Confidence confidence;
        const char* reason;
    } cases[] = {
        {"a comment, then a trailer", comment + trailer, comment.size() + 1, false,
         Confidence::High, ""},
        {"a comment, then no trailer", comment, 0, false, Confidence::High, ""},
        {"a comment ending the file", comment, 0, true, Confidence::High, ""},
        {"two comments, then a trailer", comment + comment + trailer, 2 * comment.size() + 1, false,
         Confidence::High, ""},
        {"a comment, a trailer, a comment", comment + trailer + comment, comment.size() + 1, false,
         Confidence::High, ""},
        {"a comment the file cuts", comment.substr(0, 9), 0, true, Confidence::High, ""},
        {"a graphic control extension", control, 0, false, Confidence::High, ""},
        {"a second trailer", trailer + comment, 0, false, Confidence::High, ""},
        {"four comments, then a trailer", times(comment, 4) + trailer, 4 * comment.size() + 1,
         false, Confidence::High, ""},
        {"five comments, then a trailer", times(comment, 5) + trailer, 0, false, Confidence::High,
         ""},
        {"64 sub-blocks, then a trailer", longComment + trailer, longComment.size() + 1, false,
         Confidence::High, ""},
        {"65 sub-blocks, then a trailer", tooLong + trailer, 0, false, Confidence::High, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Unless the case is about the end of the file, 300 bytes follow, so a walk that stops
        // does so because of what it reads and not because the data runs out.
        const std::string file = Embed(1001, still + c.behind, c.fileEnds ? 0 : 300);
        const auto find = DetectAt(DetectGif, file, 1001);
        ASSERT_TRUE(find);
        EXPECT_EQ(ShownOf(*find),
                  (Shown{1001, static_cast<int64_t>(still.size() + c.taken), "GIF Picture", "GIF",
                         "Resolution: 320 x 200", c.confidence, c.reason}));
    }
}

TEST(GifPicture, RejectedVersionsAndBrokenBlocks) {
    // 239 bytes: 13 for the screen descriptor, 6 for the global table, 17 for the image descriptor
    // with its table and code size, 202 for the sub-block and terminator, 1 for the trailer. The
    // cuts below rely on this: 12 is one byte short of a screen descriptor, 15 leaves two bytes of
    // the table, and 100 falls inside the sub-block, among bytes that look like trailers.
    const std::string good = GifWriter("GIF89a", 16, 16, 0x80).Image(0x80, {200}).Trailer();
    std::string unknownBlock = good;
    unknownBlock[13 + 6] = 0x2D;  // where the image descriptor stands
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"GIF88a", GifWriter("GIF88a", 16, 16, 0).Trailer()},
        {"GIF8 then lower case", GifWriter("GIF89A", 16, 16, 0).Trailer()},
        {"blocks run off the end", good.substr(0, 100)},
        {"no trailer", good.substr(0, good.size() - 1)},
        {"global table past the end", good.substr(0, 15)},
        {"unknown block", unknownBlock},
        {"header only", good.substr(0, 12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(DetectAt(DetectGif, Embed(3, c.bytes, 0), 3));
    }
}

// A JFIF picture built segment by segment.
struct JpegWriter {
    Bytes b;
    // The segment length 16 counts its own two bytes, the four of "JFIF" and ten more. "JFIF"
    // therefore stands 6 bytes after the start of the picture, and that is the position the tests
    // hand to the detector.
    JpegWriter() { b.u8(0xFF).u8(0xD8).u8(0xFF).u8(0xE0).be16(16).text("JFIF").fill(10); }
    JpegWriter& Segment(uint8_t marker, size_t contents) {
        // The length field counts itself, so `contents` may be at most 65533 before the cast cuts
        // it. The filling has no 0xFF, so nothing inside a segment can pass for a marker.
        b.u8(0xFF).u8(marker).be16(static_cast<uint16_t>(contents + 2)).fill(contents, 0x11);
        return *this;
    }
    JpegWriter& Frame(uint8_t marker, uint16_t width, uint16_t height) {
        // Height comes before width in a frame header. The length 11 is 2 for itself, 1 for the
        // precision, 4 for the size, 1 for the component count and 3 for the single component.
        b.u8(0xFF).u8(marker).be16(11).u8(8).be16(height).be16(width).u8(1).u8(1).u8(0x11).u8(0);
        return *this;
    }
    // A scan header and entropy-coded data holding stuffed bytes and restart markers.
    JpegWriter& Scan() {
        // The length 8 covers only the scan header. The coded data behind it has no length of its
        // own, so a walk has to look through it for the next marker.
        b.u8(0xFF).u8(0xDA).be16(8).u8(1).u8(1).u8(0).u8(0).u8(63).u8(0);
        b.text("\x12\x34\xFF\x00\x56\xFF\xD0\x78\xFF\xD7\x9A\xFF\x00");
        return *this;
    }
    JpegWriter& Raw(std::string_view bytes) {
        b.text(bytes);
        return *this;
    }
    std::string End() { return b.u8(0xFF).u8(0xD9).str(); }
};

// A length of 40000 has its top bit set and must be read as unsigned. Markers 0xC4, 0xC8 and 0xCC
// lie among the frame header markers without being any, so a picture with only those is still
// found, but at Low and as 0 x 0. Where there are two frame headers, 7 x 9 from the first wins
// over 640 x 480.
TEST(JpegPicture, SizedByItsSegmentsThroughTheEndOfImage) {
    struct Case {
        const char* what;
        std::string jpeg;
        const char* detail;
        Confidence confidence;
        const char* reason;
    } cases[] = {
        {"baseline",
         JpegWriter().Segment(0xDB, 65).Frame(0xC0, 640, 480).Segment(0xC4, 30).Scan().End(),
         "Resolution: 640 x 480", Confidence::High, ""},
        {"a segment of 40000", JpegWriter().Segment(0xE1, 39998).Frame(0xC1, 32, 16).Scan().End(),
         "Resolution: 32 x 16", Confidence::High, ""},
        {"progressive, several scans",
         JpegWriter().Frame(0xC2, 100, 50).Scan().Segment(0xC4, 20).Scan().Scan().End(),
         "Resolution: 100 x 50", Confidence::High, ""},
        {"the first frame header counts",
         JpegWriter().Frame(0xC3, 7, 9).Frame(0xC0, 640, 480).Scan().End(), "Resolution: 7 x 9",
         Confidence::High, ""},
        {"tables are no frame header",
         JpegWriter().Segment(0xC4, 9).Segment(0xC8, 9).Segment(0xCC, 9).Scan().End(),
         "Resolution: 0 x 0", Confidence::Low, "no frame header with a width"},
        {"fill bytes and markers without length",
         JpegWriter()
             .Raw("\xFF\xFF\xFF\xD3\xFF\x01")
             .Frame(0xC0, 1, 2)
             .Scan()
             .Raw("\xFF\xFF")
             .End(),
         "Resolution: 1 x 2", Confidence::High, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = Embed(1000, c.jpeg, 5000);
        // The detector is called at "JFIF", 6 bytes in, but the find has to begin at 1000, where
        // the start of image stands.
        const auto find = DetectAt(DetectJpeg, file, 1006);
        ASSERT_TRUE(find);
        EXPECT_EQ(ShownOf(*find), (Shown{1000, static_cast<int64_t>(c.jpeg.size()), "JPG Picture",
                                         "JPG", c.detail, c.confidence, c.reason}));
    }
}

TEST(JpegPicture, RejectedStartsAndBrokenWalks) {
    const std::string good = JpegWriter().Frame(0xC0, 8, 8).Scan().End();
    std::string noSoi = good;
    noSoi[1] = static_cast<char>(0xD9);
    struct Case {
        const char* what;
        std::string bytes;
        // With 0 here and the first byte cut off, the picture would have to start at -1, before
        // the file.
        size_t before;  // "JFIF" stands 6 bytes after the start, or 5 where cut
    } cases[] = {
        {"JFIF 5 bytes from the start", good.substr(1), 0},
        {"no start of image", noSoi, 10},
        {"no end of image", good.substr(0, good.size() - 2), 10},
        {"cut in the entropy data", good.substr(0, good.size() - 6), 10},
        {"segment length below 2", JpegWriter().Raw("\xFF\xE1\x00\x01").End(), 10},
        {"segment past the end", JpegWriter().Segment(0xE1, 60000).End().substr(0, 1000), 10},
        {"no marker where one is due", JpegWriter().Raw(std::string(1, '\0')).End(), 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = Embed(c.before, c.bytes, 0);
        // The position is searched for because it differs between cases: 5 where the first byte is
        // cut off, 16 elsewhere.
        EXPECT_FALSE(DetectAt(DetectJpeg, file, static_cast<int64_t>(file.find("JFIF"))));
    }
}

// A PCX header with its edges, planes and bytes per line, then the coded data.
std::string Pcx(uint16_t xMin, uint16_t yMin, uint16_t yMax, uint8_t planes, uint16_t bytesPerLine,
                const std::string& data) {
    // The last column is worked out from `bytesPerLine`, so the width shown always equals it. `at`
    // brings the buffer to a fixed offset: the plane count belongs at 65, and the coded data
    // begins at 128.
    Bytes b;
    // As wide as a line's bytes hold.
    b.u8(0x0A).u8(5).u8(1).u8(8).le16(xMin).le16(yMin);
    b.le16(static_cast<uint16_t>(xMin + bytesPerLine - 1)).le16(yMax);
    b.at(65).u8(planes).le16(bytesPerLine).at(128);
    return b.str() + data;
}

// Changes only the encoding byte at offset 2; the data stays as runs. The case that uses it
// expects the usual 901 bytes, so the detector decodes the rows all the same and just rates the
// find Low.
std::string Encoded(std::string pcx, uint8_t encoding) {
    pcx[2] = static_cast<char>(encoding);
    return pcx;
}

// A byte from 0xC0 up is a run: its low six bits are the count and the next byte is the value.
// Decoding ends at rows * planes * bytes per line. For 2 rows of 4 bytes, C4 07 C4 08 gives 4 + 4
// = 8, so the length is 128 + 4 + 769 = 901 with the palette. With three planes and 2 bytes per
// line, 2 + 1 + 1 + 2 + 6 = 12 fills two rows, and the missing palette does not lower the rating.
TEST(PcxPicture, SizedByDecodingItsRows) {
    // A mark byte 0x0C and 256 colours of three bytes, 769 in all. Cut short right behind the
    // pixels it costs the whole find; cut short behind a stray run, the picture is still found and
    // ends at its pixels, at 132.
    const std::string palette = std::string(1, '\x0C') + Body(768);
    struct Case {
        const char* what;
        std::string pcx;
        int64_t length;  // 0: no find
        const char* detail;
        Confidence confidence = Confidence::High;
        const char* reason = nullptr;
    } cases[] = {
        {"two runs and a palette", Pcx(0, 0, 1, 1, 4, "\xC4\x07\xC4\x08" + palette), 901,
         "Resolution: 4 x 2", Confidence::High, ""},
        {"no palette", Pcx(0, 0, 1, 1, 4, "\xC4\x07\x01\x02\x03\x04"), 134, "Resolution: 4 x 2",
         Confidence::Medium, "no palette behind the pixels"},
        {"three planes, single and run bytes",
         Pcx(0, 0, 1, 3, 2, "\xC2\x01\x05\x06\xC2\x09\xC6\x04"), 136, "Resolution: 2 x 2",
         Confidence::High, ""},
        {"empty runs", Pcx(0, 0, 1, 1, 2, "\xC0\x01\xC4\x01"), 132, "Resolution: 2 x 2",
         Confidence::Medium, "no palette behind the pixels"},
        // Four bytes of noise and zeros behind them read as a header of one row.
        {"one row", Pcx(0, 0, 0, 1, 257, "\xFF\x01\xFF\x01\xFF\x01\xFF\x01\xC5\x01"), 138,
         "Resolution: 257 x 1", Confidence::Low, "a picture of one row or column"},
        {"one column", Pcx(0, 0, 3, 1, 1, "\xC4\x07" + palette), 899, "Resolution: 1 x 4",
         Confidence::Low, "a picture of one row or column"},
        {"not run-length encoded",
         Encoded(Pcx(0, 0, 1, 1, 4, "\xC4\x07\xC4\x08" + palette), 0), 901, "Resolution: 4 x 2",
         Confidence::Low, "not run-length encoded"},
        {"Xmin 1", Pcx(1, 0, 1, 1, 4, "\xC4\x07\xC4\x08" + palette), 0, nullptr},
        {"Ymin 1", Pcx(0, 1, 1, 1, 4, "\xC4\x07\xC4\x08" + palette), 0, nullptr},
        // The run of 5 carries the first row past its 4 bytes into the second: the rows are one
        // stream of runs, as many encoders write them and decoders read them, and the picture
        // ends where its 8 bytes are decoded (this was once decoded on to the end of the file).
        {"run across the row's end", Pcx(0, 0, 1, 1, 4, "\xC5\x07\xC3\x08" + palette), 901,
         "Resolution: 4 x 2", Confidence::High, ""},
        {"runs across every row", Pcx(0, 0, 2, 2, 3, "\xC4\x01\xC5\x02\xC9\x03\x04"), 134,
         "Resolution: 3 x 3", Confidence::Low, "plane count out of range"},
        // A last run past the image's end is cut where the image ends, as decoders do.
        {"last run past the end", Pcx(0, 0, 1, 1, 4, "\xC9\x07" + palette), 899,
         "Resolution: 4 x 2", Confidence::High, ""},
        // Runs past the last row, then the palette that readers take from the end of the file.
        {"a stray run before the palette", Pcx(0, 0, 1, 1, 4, "\xC4\x07\xC4\x08\xC5\x01" + palette),
         903, "Resolution: 4 x 2", Confidence::High, ""},
        {"three stray runs", Pcx(0, 0, 1, 1, 4, "\xC4\x07\xC4\x08\xC1\x01\xC1\x01\xC1\x01" + palette),
         132, "Resolution: 4 x 2", Confidence::Medium, "no palette behind the pixels"},
        {"a stray pixel before the palette", Pcx(0, 0, 1, 1, 4, "\xC4\x07\xC4\x08\x05" + palette),
         132, "Resolution: 4 x 2", Confidence::Medium, "no palette behind the pixels"},
        {"a stray run and a mark without its palette",
         Pcx(0, 0, 1, 1, 4, "\xC4\x07\xC4\x08\xC5\x01" + palette.substr(0, 700)), 132,
         "Resolution: 4 x 2", Confidence::Medium, "no palette behind the pixels"},
        {"no planes", Pcx(0, 0, 1, 0, 4, "\xC0\x07\xC0\x08" + palette), 0, nullptr},
        {"no bytes per line", Pcx(0, 0, 1, 1, 0, "\xC0\x07\xC0\x08" + palette), 0, nullptr},
        {"rows cut off", Pcx(0, 0, 9, 1, 4, "\xC4\x07\xC4\x08"), 0, nullptr},
        {"cut off inside a run", Pcx(0, 0, 1, 1, 4, "\xC4\x07\xC4"), 0, nullptr},
        {"palette cut off", Pcx(0, 0, 1, 1, 4, "\xC4\x07\xC4\x08" + palette.substr(0, 700)), 0,
         nullptr},
        {"header cut off", Pcx(0, 0, 1, 1, 4, "").substr(0, 60), 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Nothing is put behind the picture, so the end of the built data is the end of the file.
        // The cut-off cases and the palette behind a stray run depend on that.
        const std::string file = Embed(77, c.pcx, 0);
        const auto find = DetectAt(DetectPcx, file, 77);
        ASSERT_EQ(find.has_value(), c.length != 0);
        if (find) {
            ASSERT_NE(c.reason, nullptr) << "the case states no rating";
            EXPECT_EQ(ShownOf(*find),
                      (Shown{77, c.length, "PCX File", "PCX", c.detail, c.confidence, c.reason}));
        }
    }
}

// The header takes 10 bytes, so `bytes` must be at least that. The two type bytes are the same in
// every case, which leaves the size as the only cause of a lower rating.
std::string Colorix(uint16_t width, uint16_t height, size_t bytes) {
    Bytes b;
    b.text("RIX3").le16(width).le16(height).u8(0xAF).u8(0);
    return b.str() + Body(bytes - b.size());
}

// The length is 10 for the header, 768 for the palette and width * height for the pixels: 320 *
// 200 + 778 = 64778, and a file one byte shorter gives no find. Both sides are read as signed
// 16-bit numbers, so 0xFFFE x 0xFFFD is -2 * -3 = 6 pixels and 784 bytes, found at Low. A product
// that makes the length negative, or carries it past the end of the file, gives no find.
TEST(ColorixImage, PixelsAfterThePalette) {
    const char* const NotPlain = "size, palette type or storage type not the plain VGA kind";
    struct Case {
        uint16_t width, height;
        size_t fileBytes;
        int64_t length;  // 0: no find
        const char* detail;
        Confidence confidence = Confidence::High;
        const char* reason = nullptr;
    } cases[] = {
        {320, 200, 64778, 64778, "Resolution: 320 x 200", Confidence::High, ""},
        {320, 200, 64777, 0, nullptr},
        {0, 0, 1000, 778, "Resolution: 0 x 0", Confidence::Low, NotPlain},
        {0xFFFE, 0xFFFD, 1000, 784, "Resolution: -2 x -3", Confidence::Low, NotPlain},
        {0x7FFF, 0x7FFF, 70000, 0, nullptr},
        {0x8000, 1, 70000, 0, nullptr},  // -32768 + 778
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const std::string file = Embed(3, Colorix(c.width, c.height, c.fileBytes), 0);
        const auto find = DetectAt(DetectColorix, file, 3);
        ASSERT_EQ(find.has_value(), c.length != 0);
        if (find) {
            ASSERT_NE(c.reason, nullptr) << "the case states no rating";
            EXPECT_EQ(ShownOf(*find), (Shown{3, c.length, "ColoRIX Image", "SCX", c.detail,
                                             c.confidence, c.reason}));
        }
    }
}

}  // namespace
}  // namespace delvaro
