// PNG pictures and Ogg streams written by real tools, inside other bytes: each comes out with its
// exact length; a wrong CRC or a cut file is no find, and a stream that never ends is doubted.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "detect/detectors.h"
#include "support/detector_testing.h"
#include "support/fixture_writer.h"
#include "support/scan_harness.h"

namespace delvaro {
namespace {

using test::DetectAt;
using test::Shown;
using test::ShownOf;
using test::Embed;

const std::filesystem::path Fixtures = std::filesystem::path(__FILE__).parent_path() / "fixtures";

std::string Fixture(const char* name) {
    const std::string bytes = test::ReadWholeFile((Fixtures / name).string());
    EXPECT_FALSE(bytes.empty()) << "missing fixture " << name;
    return bytes;
}

// The pages of an Ogg file, each whole.
std::vector<std::string> Pages(const std::string& ogg) {
    std::vector<std::string> pages;
    for (size_t at = 0; at + 27 <= ogg.size();) {
        const size_t segments = static_cast<uint8_t>(ogg[at + 26]);
        size_t size = 27 + segments;
        for (size_t i = 0; i < segments; ++i) size += static_cast<uint8_t>(ogg[at + 27 + i]);
        pages.push_back(ogg.substr(at, size));
        at += size;
    }
    return pages;
}

// The page with another byte at the offset (4: the version, 5: the type) and its CRC made right
// again (polynomial 0x04C11DB7, not reflected, over the page with its CRC field as zeros).
std::string Rewritten(std::string page, size_t offset, uint8_t value) {
    page[offset] = static_cast<char>(value);
    page.replace(22, 4, 4, '\0');
    uint32_t crc = 0;
    for (const char c : page) {
        crc ^= uint32_t{static_cast<uint8_t>(c)} << 24;
        for (int k = 0; k < 8; ++k) {
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
    }
    for (size_t i = 0; i < 4; ++i) page[22 + i] = static_cast<char>(crc >> (8 * i));
    return page;
}

TEST(PngPicture, ToolFilesEndWithTheirIendChunk) {
    struct Case {
        const char* name;
        const char* resolution;
        Confidence confidence;
        const char* reason;
    } cases[] = {
        {"picture.png", "Resolution: 40 x 30", Confidence::High, ""},
        {"netpbm.png", "Resolution: 17 x 9", Confidence::High, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string png = Fixture(c.name);
        const auto find = DetectAt(DetectPng, Embed(1001, png, 3001), 1001);
        ASSERT_TRUE(find);
        EXPECT_EQ(ShownOf(*find), (Shown{1001, static_cast<int64_t>(png.size()), "PNG Picture",
                                         "PNG", c.resolution, c.confidence, c.reason}));
    }
}

TEST(PngPicture, DamagedChunksAreNoFind) {
    const std::string png = Fixture("netpbm.png");
    const size_t idat = png.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    std::string badData = png, badCrc = png, lowerType = png, noIhdr = png;
    badData[idat + 6] ^= 0x10;
    badCrc[png.size() - 1] ^= 0x01;  // IEND's own CRC
    lowerType[idat + 1] = '#';
    noIhdr.erase(8, 25);  // the IHDR chunk: IDAT comes first
    for (const std::string& file :
         {badData, badCrc, lowerType, noIhdr, png.substr(0, png.size() - 1), png.substr(0, 40)}) {
        EXPECT_FALSE(DetectAt(DetectPng, Embed(1001, file, 3001), 1001));
    }
}

TEST(OggStream, PagesUpToTheEndOfEveryStreamThatBegan) {
    const std::string tone = Fixture("tone.ogg");    // 3 pages of one stream
    const std::string other = Fixture("short.ogg");  // another stream, its own serial
    const std::vector<std::string> a = Pages(tone), b = Pages(other);
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    std::string corrupt = other;
    corrupt[b[0].size() + 40] ^= 0x01;  // inside the second page
    // Both streams' pages interleaved, their first pages first.
    const std::string multiplexed = a[0] + b[0] + a[1] + b[1] + a[2] + b[2];
    ASSERT_EQ(Rewritten(a[1], 4, 0), a[1]) << "the CRC is made as the tools make it";
    const std::string version1 = Rewritten(b[0], 4, 1) + b[1] + b[2];
    // The end-of-stream flag on the page before the last too, as some writers set it; and the
    // last page without it.
    const auto typed = [](const std::string& page, uint8_t set, uint8_t clear) {
        const auto type = static_cast<uint8_t>(page[5]);
        return Rewritten(page, 5, static_cast<uint8_t>((type | set) & ~clear));
    };
    const std::string endedEarly = typed(a[1], 0x04, 0);
    const std::string lastUnflagged = typed(a[2], 0, 0x04);
    struct Case {
        const char* what;
        std::string stream;
        size_t length;  // 0: no find
        Confidence confidence = Confidence::High;
        const char* reason = nullptr;
    } cases[] = {
        {"sox's stream", tone, tone.size(), Confidence::High, ""},
        {"a chained file: the first link alone", tone + other, tone.size(), Confidence::High, ""},
        {"multiplexed", multiplexed, multiplexed.size(), Confidence::High, ""},
        // Without the end-of-stream flag a stream runs to its last page in sequence, doubted.
        {"a stream that never ends", a[0] + a[1], a[0].size() + a[1].size(), Confidence::Medium,
         "no end-of-stream page"},
        {"one of two multiplexed streams never ends", a[0] + b[0] + a[1] + b[1] + a[2],
         a[0].size() + b[0].size() + a[1].size() + b[1].size() + a[2].size(),
         Confidence::Medium, "no end-of-stream page"},
        {"a page out of sequence ends the stream", a[0] + a[1] + Rewritten(lastUnflagged, 18, 7),
         a[0].size() + a[1].size(), Confidence::Medium, "no end-of-stream page"},
        {"the last page twice, unflagged", a[0] + a[1] + lastUnflagged + lastUnflagged,
         tone.size(), Confidence::Medium, "no end-of-stream page"},
        {"the next link's first page ends it", a[0] + a[1] + other, a[0].size() + a[1].size(),
         Confidence::Medium, "no end-of-stream page"},
        {"its first page alone is no file", a[0] + b[1], 0},
        {"a wrong CRC ends the walk", corrupt, 0},
        {"a wrong CRC in the next link", tone + corrupt, tone.size(), Confidence::High, ""},
        {"a first page is needed", a[1] + a[2], 0},
        // Only version 0 of the page format exists; a page of another is no page.
        {"a first page of version 1", version1, 0},
        {"a page of version 1 in the middle", a[0] + Rewritten(a[1], 4, 1) + a[2], 0},
        {"a page of version 1 in the next link", tone + version1, tone.size(), Confidence::High,
         ""},
        // A stream that begins while another is still open belongs to its find.
        {"a stream begun in the middle", a[0] + a[1] + b[0] + b[1] + b[2] + a[2],
         tone.size() + other.size(), Confidence::High, ""},
        {"the end of a stream that did not begin", b[0] + a[2], 0},
        // Readers take every flagged page that goes on with the stream's sequence.
        {"the last pages all carry the end-of-stream flag", a[0] + endedEarly + a[2], tone.size(),
         Confidence::High, ""},
        {"a page after the end without the flag", a[0] + endedEarly + lastUnflagged,
         a[0].size() + a[1].size(), Confidence::High, ""},
        {"the last page twice: out of sequence", tone + a[2], tone.size(), Confidence::High, ""},
        {"the flagged last page of another stream", a[0] + endedEarly + b[2],
         a[0].size() + a[1].size(), Confidence::High, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto find = DetectAt(DetectOgg, Embed(1001, c.stream, 3001), 1001);
        ASSERT_EQ(find.has_value(), c.length != 0);
        if (find) {
            ASSERT_NE(c.reason, nullptr) << "the case states no rating";
            EXPECT_EQ(ShownOf(*find), (Shown{1001, static_cast<int64_t>(c.length), "Ogg Stream",
                                             "OGG", "", c.confidence, c.reason}));
        }
    }
}

// Files stored back to back, a chained file (links of one stream after the other) and a file of
// two multiplexed streams among them: each is a find of its own, with its own length.
TEST(OggStream, FilesBackToBackStayApart) {
    const std::string tone = Fixture("tone.ogg"), other = Fixture("short.ogg");
    const std::string multiplexed = Fixture("two_streams.ogg");
    // tone.ogg with the end-of-stream flag on its last two pages, as some writers set it.
    const std::vector<std::string> a = Pages(tone);
    ASSERT_EQ(a.size(), 3u);
    const auto type = static_cast<uint8_t>(a[1][5]);
    const std::string flagged = a[0] + Rewritten(a[1], 5, type | 0x04) + a[2];
    const std::vector<std::string> files = {tone,    other, multiplexed, tone,
                                            flagged, tone,  multiplexed};
    std::string stored = test::Filler(333);
    std::vector<int64_t> starts;
    for (const std::string& f : files) {
        starts.push_back(static_cast<int64_t>(stored.size()));
        stored += f;
    }
    stored += test::Filler(5);
    const auto finds = test::ScanForFinds(stored);
    ASSERT_EQ(finds.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(finds[i].position, starts[i]);
        EXPECT_EQ(finds[i].label, "Ogg Stream");
        EXPECT_TRUE(finds[i].savedBytes == files[i]) << "saved bytes differ";
    }
}

// The new rows of the signature table call these detectors in the real scan.
TEST(PngAndOggRows, CalledByTheScan) {
    const std::string png = Fixture("picture.png");
    const std::string ogg = Fixture("tone.ogg");
    const auto finds = test::ScanForFinds(Embed(333, png, 77) + ogg + test::Filler(5));
    ASSERT_EQ(finds.size(), 2u);
    EXPECT_EQ(finds[0].savedName, "1.PNG");
    EXPECT_TRUE(finds[0].savedBytes == png);
    EXPECT_EQ(finds[1].savedName, "2.OGG");
    EXPECT_TRUE(finds[1].savedBytes == ogg);
}

}  // namespace
}  // namespace delvaro
