// Creative Music Files sized by walking their music block to its end-of-track event; where the
// walk finds no end, the find runs to the end of the file.
#include <gtest/gtest.h>

#include <string>

#include "detect/detectors.h"
#include "support/detector_testing.h"
#include "support/fixture_writer.h"

namespace delvaro {
namespace {

using test::Bytes;
using test::DetectAt;
using test::Shown;
using test::ShownOf;
using test::Embed;

// Version 1.1: header of 40 bytes, the title text, two instruments at 60, then the music.
std::string Cmf(const std::string& music, uint16_t version = 0x0101) {
    Bytes b;
    b.text("CTMF").le16(version).le16(60).le16(92).le16(120).le16(100);
    b.le16(40).le16(0).le16(0).fill(16, 1).le16(2).le16(120);
    b.text(std::string("Song\0", 5)).at(60).fill(32, 0x21);
    return b.text(music).str();
}

// Program change, note on, note off by running status, system exclusive, a tempo meta event
// after a two-byte delta, a controller.
const std::string Events = std::string(
    "\x00\xC0\x05" "\x00\x90\x3C\x7F" "\x60\x3C\x00" "\x00\xF0\x01\x02\xF7"
    "\x81\x00\xFF\x51\x03\x07\xA1\x20" "\x00\xB0\x07\x64", 27);
const std::string EndOfTrack("\x00\xFF\x2F\x00", 4);

TEST(CmfEnd, TheSongEndsWithItsEndOfTrackEvent) {
    struct Case {
        const char* what;
        std::string song;
        size_t after;      // filler bytes behind the song
        int64_t length;    // 0: to the end of the file
        Confidence confidence;
        const char* reason;
    } cases[] = {
        {"events, then the end", Cmf(Events + EndOfTrack), 3001, 92 + 27 + 4, Confidence::High, ""},
        {"one 0xFF after the end belongs to the song", Cmf(Events + EndOfTrack + "\xFF"), 3001,
         92 + 27 + 5, Confidence::High, ""},
        {"at the end of the file", Cmf(Events + EndOfTrack), 0, 92 + 27 + 4, Confidence::High, ""},
        {"version 1.0, one byte of instrument count", Cmf(EndOfTrack, 0x0100), 3001, 92 + 4,
         Confidence::High, ""},
        {"no end-of-track event", Cmf(Events), 3001, 0,
         Confidence::Low, "walk fell back to the rest of the file"},
        {"a data byte with no status before it", Cmf(std::string("\x00\x3C", 2) + EndOfTrack),
         3001, 0, Confidence::Low, "walk fell back to the rest of the file"},
        {"a system common message", Cmf(std::string("\x00\xF2\x00\x00", 4) + EndOfTrack), 3001, 0,
         Confidence::Low, "walk fell back to the rest of the file"},
        {"version 1.2", Cmf(Events + EndOfTrack, 0x0102), 3001, 0,
         Confidence::Low, "walk fell back to the rest of the file"},
        {"a delta of five bytes", Cmf("\x81\x81\x81\x81\x01\xC0\x05" + EndOfTrack), 3001,
         0, Confidence::Low, "walk fell back to the rest of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = Embed(1001, c.song, c.after);
        const auto find = DetectAt(DetectCmf, file, 1001);
        ASSERT_TRUE(find);
        const int64_t rest = static_cast<int64_t>(file.size()) - 1001;
        EXPECT_EQ(ShownOf(*find), (Shown{1001, c.length != 0 ? c.length : rest, "CMF File", "CMF",
                                         "", c.confidence, c.reason}));
    }
}

}  // namespace
}  // namespace delvaro
