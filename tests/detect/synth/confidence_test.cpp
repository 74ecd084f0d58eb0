// How sure the song detectors are of their finds: real songs stay high, near-misses built by
// hand come out medium or low, with their reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

#include "detect/detectors.h"
#include "support/corpus.h"
#include "support/detector_testing.h"
#include "support/fixture_writer.h"
#include "synth_songs.h"

namespace delvaro {
namespace {

using test::Body;
using test::Bytes;
using test::DetectAt;
using test::Embed;

// Guards against checks grown too strict: each of these songs must come out High with an empty
// reason, so a detector change that starts to doubt one of them fails here.
TEST(SongConfidence, RealSongsAreTrusted) {
    const std::filesystem::path adplug = test::CorpusPath("adplug/adplug/test/testmus");
    DELVARO_NEED_CORPUS(adplug);
    struct Case {
        std::filesystem::path path;
        Detector detector;
    } cases[] = {
        {std::filesystem::path(__FILE__).parent_path() / "fixtures/scale.mid", DetectMidi},
        {adplug / "TEST16.MID", DetectMidi},
        {adplug / "GRABBAG.MID", DetectMidi},
        {adplug / "2.CMF", DetectCmf},
        {adplug / "SNDTRACK.CMF", DetectCmf},
        {adplug / "michaeld.cmf", DetectCmf},
        {adplug / "ALLOYRUN.RAD", DetectRad},
        {adplug / "TUBES.SAT", DetectSadt},
        {adplug / "SCALES.SA2", DetectSadt},
        {adplug / "VIB_VOL3.D00", DetectD00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        const std::string bytes = test::ReadWholeFile(c.path.string());
        // An empty string would leave the detector nothing but filler to look at. ASSERT returns
        // from the whole test, so the cases after a failing one do not run.
        ASSERT_FALSE(bytes.empty());
        // The song starts at 333 with 77 foreign bytes behind it. For the Creative Music Files
        // these matter: a walk that falls back on the rest of the file is rated Low, so High shows
        // that the song's own end was found.
        const auto find = DetectAt(c.detector, Embed(333, bytes, 77), 333);
        ASSERT_TRUE(find);
        test::ExpectRated(*find, Confidence::High, "");
    }
}

// Only the length field follows headerLength; the header's data is 6 bytes whatever it says. A
// length of 7 is therefore a false statement about an otherwise sound file, and two tracks give 14
// + 2 * 12 = 38 bytes.
std::string MidiHeader(uint32_t headerLength, uint16_t format, uint16_t tracks) {
    Bytes b;
    b.text("MThd").be32(headerLength).be16(format).be16(tracks).be16(96);
    for (uint16_t t = 0; t < tracks; ++t) b.text("MTrk").be32(4).text(Body(4));
    return b.str();
}

// One chunk of the given identifier and size, its bytes all there.
std::string MidiOfOneChunk(std::string_view id, uint32_t size) {
    // The result is 22 bytes longer than size: 14 of header and 8 of chunk header. With 4u << 20
    // it has 4,194,326 bytes, so those 22 alone carry it past 4 MiB.
    return Bytes().text("MThd").be32(6).be16(0).be16(1).be16(96).text(id).be32(size).str() +
           std::string(size, '\0');
}

// Writes 14 bytes of header, then a score of 10 bytes, as its length field says. The instrument
// numbers themselves are not written, only their count. In a MUS file they begin at 16 with two
// bytes each: 3 of them end at 22, just where a score at 22 starts, while 4 end at 24, inside it,
// and a score at 40 leaves a gap.
std::string MusSong(uint16_t primaryChannels, uint16_t instruments, uint16_t scoreOffset) {
    Bytes b;
    b.text("MUS\x1A").le16(10).le16(scoreOffset).le16(primaryChannels).le16(0).le16(instruments);
    // The maximum keeps the score from being placed over the header. For an offset of 8 the field
    // still says 8, but the score goes in at 14.
    b.at(std::max<size_t>(scoreOffset, b.size())).text(Body(9)).u8(0x60);
    return b.str();
}

// afterName starts at 8 and must fit in 24 bytes, as the length field stands at 32. That field
// says 300 and the body fills up to it: 36 + 264.
std::string HmpSong(std::string_view afterName) {
    Bytes b;
    b.text("HMIMIDIP").text(afterName).at(32).le32(300);
    return b.str() + Body(300 - b.size());
}

// Each near-miss must still be found; only its rating and reason may change. The sound song of a
// format stands beside its broken ones, so a fault in the builder shows up as well.
TEST(SongConfidence, NearMissesAreDoubtedWithTheirReason) {
    test::D00Fields intoHeader;
    intoHeader.pointers = {300, 50, 0, 0, 400};
    test::D00Fields unended;
    // 4200 bytes of 0x01, the same in either byte order, so no end mark can turn up among them.
    unended.words = std::vector<uint16_t>(2100, 0x0101);
    test::RadFields strangeOrders;
    strangeOrders.orders = 3;
    std::string rad = test::Rad(strangeOrders);
    // The header ends with the order list and then 64 bytes of offsets, two for each of 32
    // patterns. Stepping back over both gives the first order; the 3 must stay equal to
    // strangeOrders.orders.
    const size_t orderList = test::RadHeaderSize(strangeOrders) - 64 - 3;
    rad[orderList] = 40;  // neither a pattern below 32 nor a jump
    struct Case {
        const char* what;
        Detector detector;
        std::string file;
        Confidence rated;
        std::string_view reason;  // a part of it; empty for high
    } cases[] = {
        {"MIDI", DetectMidi, MidiHeader(6, 1, 2), Confidence::High, ""},
        {"MIDI: header of 7 bytes", DetectMidi, MidiHeader(7, 1, 2), Confidence::Low, "header"},
        {"MIDI: no tracks", DetectMidi, MidiHeader(6, 1, 0), Confidence::Low, "track"},
        {"MIDI: format 3", DetectMidi, MidiHeader(6, 3, 1), Confidence::Low, "format"},
        {"MIDI: format 0 of two tracks", DetectMidi, MidiHeader(6, 0, 2), Confidence::Medium,
         "track"},
        {"MIDI: first chunk not a track", DetectMidi,
         MidiOfOneChunk(std::string_view("MT\0\0", 4), 100), Confidence::Medium, "first chunk"},
        {"MIDI of over 4 MiB", DetectMidi, MidiOfOneChunk("MTrk", 4u << 20), Confidence::High, ""},
        // A header in a library's code, the bytes behind it read as a chunk of 205 MB.
        {"MIDI: over 4 MiB, first chunk not a track", DetectMidi,
         MidiOfOneChunk(std::string_view("MT\0\0", 4), 4u << 20), Confidence::Low, "over 4 MiB"},
        {"HMP", DetectHmp, HmpSong(""), Confidence::High, ""},
        {"HMP, later version", DetectHmp, HmpSong("013195"), Confidence::High, ""},
        {"HMP: other bytes behind the name", DetectHmp, HmpSong("Song"), Confidence::Medium,
         "zero"},
        // The name as a player's code compares it: an instruction's operand, then more code.
        {"HMP: code behind the name", DetectHmp,
         HmpSong(std::string_view("H9\x07\x0F\x85Q\x07\x00\x00\x81\x7F\x08" "0131H\x8D_", 19)),
         Confidence::Low, "neither text nor zeros"},
        {"HMP: shorter than its header", DetectHmp, test::Hmp("HMIMIDIP", 20, 300),
         Confidence::Low, "header"},
        {"MUS", DetectMus, MusSong(2, 3, 22), Confidence::High, ""},
        {"MUS: 20 channels", DetectMus, MusSong(20, 3, 22), Confidence::Low, "channels"},
        {"MUS: score not behind the instruments", DetectMus, MusSong(2, 3, 40),
         Confidence::Medium, "instrument"},
        {"MUS: instrument list into the score", DetectMus, MusSong(2, 4, 22), Confidence::Low,
         "runs into the score"},
        {"MUS: score inside the header", DetectMus, MusSong(2, 0, 8), Confidence::Low, "header"},
        {"CMF: the rest of the file", DetectCmf, test::Cmf(300), Confidence::Low, "rest"},
        {"D00", DetectD00, test::D00({}), Confidence::High, ""},
        {"D00: a pointer into the header", DetectD00, test::D00(intoHeader), Confidence::Low,
         "header"},
        {"D00: no end mark", DetectD00, test::D00(unended), Confidence::Low, "end mark"},
        {"RAD", DetectRad, test::Rad({}), Confidence::High, ""},
        {"RAD: an order of pattern 40", DetectRad, rad, Confidence::Medium, "order"},
        {"SAT", DetectSadt, test::Sat(3, 2, 2 * 2880 + 1103), Confidence::High, ""},
        {"SAT: no patterns", DetectSadt, test::Sat(3, 0, 1103), Confidence::Medium, "patterns"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto find = DetectAt(c.detector, Embed(21, c.file, 9), 21);
        // A detector that rejects a near-miss fails here: doubt is told by the rating, not by the
        // lack of a find.
        ASSERT_TRUE(find);
        test::ExpectRated(*find, c.rated, c.reason);
    }
}

}  // namespace
}  // namespace delvaro
