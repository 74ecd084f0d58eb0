// AMF, Farandole, GDM, MXM and UltraTracker modules sized by walking their structures, each
// inside other bytes; and the walks that cannot give an end, after which the find runs to the end
// of the file as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "detect/detectors.h"
#include "support/detector_testing.h"
#include "tracker_fixtures.h"

namespace delvaro {
namespace {

using namespace test;

// The index is written into the sample's header and has no say in where Amf puts the data, which
// follows in vector order. An index equal to the number of samples is walked; one above it makes
// the walk fall back.
struct AmfSample {
    uint32_t length;
    uint32_t index;
};

// The defaults give version 14 with one channel and one order, and the tests copy a layout and
// change single fields. The counts of samples and map entries are not fields: Amf takes them from
// the vector sizes.
struct AmfLayout {
    uint8_t version = 14;
    // Written from version 9 on. Older versions have no such byte, and Amf lays out their orders
    // for four channels whatever this says.
    uint8_t channels = 1;
    uint8_t orders = 1;
    std::vector<AmfSample> samples;
    std::vector<uint16_t> trackMap;
    // Map entries count tracks from 1, may repeat and may be 0. The layouts here store as many
    // tracks as the highest number in their map: {2, 1, 2, 0} goes with two entries.
    std::vector<uint16_t> trackEvents;  // per stored track
    bool oldSampleHeaders = false;      // version 10's 59-byte headers
};

// Writes the parts in file order, each sized by version. The fixed header is 40 bytes up to
// version 8; version 9 adds the channel count, versions 10 and 11 reach 57 with 16 bytes of remap
// or pans, version 12 has 73 with 32 pans, and versions 13 and 14 have 75 with two more bytes.
std::string Amf(const AmfLayout& a) {
    Bytes b;
    b.text("AMF").u8(a.version).text(Field("Amf title", 32));
    b.u8(static_cast<uint8_t>(a.samples.size())).u8(a.orders);
    b.le16(static_cast<uint16_t>(a.trackMap.size()));
    const int channels = a.version >= 9 ? a.channels : 4;
    if (a.version >= 9) b.u8(a.channels);
    if (a.version == 9 || a.version == 10) b.fill(16);  // remap
    if (a.version == 11) b.fill(16, 0x20);              // pans
    if (a.version >= 12) b.fill(32, 0x20);
    if (a.version >= 13) b.u8(6).u8(125);
    for (int o = 0; o < a.orders; ++o) {
        // Version 14 puts a row count in front of each order's track entries. One order of one
        // channel thus takes 4 bytes, against 2 in version 13 and 8 for the four channels of
        // version 8.
        if (a.version >= 14) b.le16(64);
        for (int c = 0; c < channels; ++c) b.le16(1);
    }
    for (const AmfSample& s : a.samples) {
        // These fields take 50 bytes, with the index at 46 and the length behind them at 50; the
        // fall-back test patches both by these offsets. The rest adds 9 bytes before version 10
        // and in the old headers, for 59, and 15 otherwise, for 65.
        b.u8(1).text(Field("sample", 32)).text(Field("SAMPLE.SMP", 13)).le32(s.index);
        if (a.version < 10) {
            // The length field has only 16 bits here, while the data is written at full length
            // below. A sample above 65535 bytes would make the two disagree.
            b.le16(static_cast<uint16_t>(s.length)).le16(8363).u8(64).le16(0).le16(0);
        } else if (a.oldSampleHeaders) {
            b.le32(s.length).le16(8363).u8(64).le16(0);
        } else {
            b.le32(s.length).le16(8363).u8(64).le32(0).le32(0);
        }
    }
    for (const uint16_t t : a.trackMap) b.le16(t);
    for (const uint16_t n : a.trackEvents) {
        // A track is a 16-bit event count, one more byte and 3 bytes per event: 43 events take 3 +
        // 129 = 132 bytes, an empty track 3.
        b.le16(n).u8(0).text(Body(3u * n));
        // Version 1 does not count the end marker among the events, so 5 events take 3 + 15 + 3
        // bytes. An empty track has no marker and stays at 3.
        if (a.version == 1 && n != 0) b.text("\xFF\xFF\xFF");
    }
    for (const AmfSample& s : a.samples) b.text(Body(s.length));
    return b.str();
}

// 869 is what Far writes before the patterns when there is no message: 98 bytes of fixed fields,
// 256 + 3 bytes of orders and counts, and 256 pattern sizes of 2 bytes. A message comes on top, so
// a layout with one has to raise headerLength too.
struct FarLayout {
    uint16_t headerLength = 869;
    std::string message;
    std::vector<uint16_t> patterns;  // sizes of patterns 0, 1, ...
    std::vector<std::pair<int, uint32_t>> samples;  // (bit of the sample map, length)
};

std::string Far(const FarLayout& f) {
    Bytes b;
    b.text("FAR\xFE").text(Field("Far title", 40)).text("\x0D\x0A\x1A");
    b.le16(f.headerLength).u8(0x10).at(96).le16(static_cast<uint16_t>(f.message.size()));
    b.text(f.message).fill(256).u8(1).u8(1).u8(0);
    for (size_t p = 0; p < 256; ++p) b.le16(p < f.patterns.size() ? f.patterns[p] : 0);
    // Pads up to the stated header length, but never goes back when that length is too small. With
    // a message of 108 bytes the fields end at 977, and a header length of 1000 adds 23 bytes that
    // the walk has to jump over.
    b.at(std::max<size_t>(f.headerLength, b.size()));
    for (const uint16_t size : f.patterns) b.text(Body(size));
    uint64_t map = 0;
    // The one has to be 64 bits wide before the shift, as bits go up to 63. Bits 3, 40 and 63 give
    // 0x8 in the low half, which is written first, and 0x80000100 in the high half.
    for (const auto& [bit, length] : f.samples) map |= uint64_t{1} << bit;
    b.le32(static_cast<uint32_t>(map)).le32(static_cast<uint32_t>(map >> 32));
    for (const auto& [bit, length] : f.samples) {
        // Each sample's data follows its own 48-byte header directly, so the next header can be
        // found only through this length. A bit set with a length of 0 still has its header.
        b.text(Field("sample", 32)).le32(length).fill(12).text(Body(length));
    }
    return b.str();
}

// GDM with its blocks in 2GDM's order: orders, sample headers, patterns, sample data (the data
// before the patterns where patternsLast); a message block behind them where given. A pattern's
// length field counts the field itself; one below 2 stores the field alone.
std::string Gdm(const std::vector<uint16_t>& patterns, const std::vector<uint32_t>& samples,
                uint32_t messageLength = 0, bool patternsLast = false) {
    // 157 is the size of the header written below, and the blocks are laid out from there before
    // any byte is written, because the header stores their offsets. Adding a header field means
    // changing this number.
    const uint32_t orders = 157, sampleHeaders = orders + 1;
    const uint32_t headersEnd = sampleHeaders + 62 * static_cast<uint32_t>(samples.size());
    uint32_t patternBytes = 0, sampleBytes = 0;
    // The walk steps over at least the length field, so lengths 0 and 1 take 2 bytes just like a
    // length of 2. The patterns {18, 2, 40} make 60 bytes, and {0, 18} make 20.
    for (const uint16_t l : patterns) patternBytes += std::max<uint32_t>(l, 2);
    for (const uint32_t l : samples) sampleBytes += l;
    const uint32_t patternAt = patternsLast ? headersEnd + sampleBytes : headersEnd;
    const uint32_t dataAt = patternsLast ? headersEnd : headersEnd + patternBytes;
    const uint32_t end = headersEnd + patternBytes + sampleBytes;
    std::string patternBlock, dataBlock;
    for (const uint16_t l : patterns) {
        patternBlock += Bytes().le16(l).str() + Body(std::max<uint32_t>(l, 2) - 2u);
    }
    for (const uint32_t l : samples) dataBlock += Body(l);
    Bytes b;
    b.text("GDM\xFE").text(Field("Gdm title", 32)).text(Field("musician", 32));
    b.text("\x0D\x0A\x1A").text("GMFS").u8(1).u8(0).at(118);
    // The header stores counts less one, for the orders too, where 0 stands for the single order
    // below. Both vectors need at least one entry: an empty one would wrap to 255 and announce 256
    // items.
    b.le32(orders).u8(0).le32(patternAt).u8(static_cast<uint8_t>(patterns.size() - 1));
    b.le32(sampleHeaders).le32(dataAt).u8(static_cast<uint8_t>(samples.size() - 1));
    b.le32(messageLength != 0 ? end : 0).le32(messageLength).le32(0).le16(0).le32(0).le16(0);
    b.u8(0);  // the order
    // 45 + 4 + 13 is the 62 bytes per sample that headersEnd reckons with.
    for (const uint32_t l : samples) b.text(Field("sample", 45)).le32(l).fill(13);
    if (patternsLast) {
        b.text(dataBlock).text(patternBlock);
    } else {
        b.text(patternBlock).text(dataBlock);
    }
    return b.text(Body(messageLength)).str();
}

// MXM with one instrument and one pattern before the sample memory.
std::string Mxm(uint32_t samples8, uint32_t samples16, uint32_t sampleStart = 2196) {
    // The stated sample start is only stored, at 28; the data goes to 2196 whatever it says. That
    // lets a test point it into the header. The two sample sizes follow at 32 and 36.
    Bytes b;
    b.text(std::string("MXM\0", 4)).le32(1).le32(0).le32(4).le32(1).le32(1);
    b.u8(6).u8(125).le16(0).le32(sampleStart).le32(samples8).le32(samples16);
    // The instrument's offset is at 336 and the pattern's at 848. The instrument fills 256 bytes
    // from 1872, the pattern 4 + 64 from 2128, which ends at 2196, the default sample start.
    b.at(336).le32(1872).at(848).le32(2128).at(1872);
    b.le32(0).fill(252).le32(64).fill(64);  // the instrument, the pattern of 64 empty rows
    // The second size counts 16-bit samples, two bytes each: Mxm(160, 8) has 160 + 16 bytes of
    // sample memory.
    return b.text(Body(2u * samples16 + samples8)).str();
}

// The event streams come ready made and are not checked against the counts. For a module that can
// be walked, each channel's events have to cover 64 rows for every pattern, one channel after the
// other.
struct UltLayout {
    char version = '4';
    uint8_t textLines = 0;
    uint8_t channels = 1;
    uint8_t patterns = 1;
    std::vector<std::pair<uint32_t, bool>> samples;  // size in units, 16-bit
    std::string events;  // all channels' event streams
};

std::string Ult(const UltLayout& u) {
    Bytes b;
    b.text("MAS_UTrack_V00").u8(static_cast<uint8_t>(u.version)).text(Field("Ult title", 32));
    b.u8(u.textLines).fill(32u * u.textLines, ' ').u8(static_cast<uint8_t>(u.samples.size()));
    uint32_t address = 32;
    size_t bytes = 0;
    // The addresses count units, not bytes, and each sample starts where the one before it ended.
    // A 16-bit sample of 40 units moves the address by 40 but adds 80 bytes to the data at the end
    // of the module.
    for (const auto& [size, wide] : u.samples) {
        b.text(Field("sample", 44)).le32(0).le32(0).le32(address).le32(address + size);
        b.u8(64).u8(wide ? 0x04 : 0x00);
        // This field makes version 4's sample header 66 bytes long, against 64 in the versions
        // before it.
        if (u.version == '4') b.le16(8363);
        b.le16(0);
        address += size;
        bytes += size * (wide ? 2u : 1u);
    }
    // Channels and patterns are stored less one, so both have to be at least 1.
    b.fill(256).u8(static_cast<uint8_t>(u.channels - 1)).u8(static_cast<uint8_t>(u.patterns - 1));
    if (u.version >= '3') b.fill(u.channels, 7);
    return b.text(u.events).text(Body(bytes)).str();
}

// Repeat events of the given counts, then plain events.
std::string UltEvents(int plain, const std::vector<uint8_t>& repeats) {
    std::string events;
    // The length is given because the event holds zero bytes, at which a plain literal would end.
    // A repeat event puts two bytes in front, so it takes 7 bytes for count rows where a plain one
    // takes 5 for a single row.
    const std::string event("\x31\x01\x00\x00\x00", 5);
    for (const uint8_t count : repeats) {
        events += "\xFC" + std::string(1, static_cast<char>(count)) + event;
    }
    for (int i = 0; i < plain; ++i) events += event;
    return events;
}

// Compares each walk with a length added up by hand from the parts of the format, not with the
// builder's result alone. AMF 14 is 75 + 4 + 65 + 4 + 132 + 3 + 256 = 539.
TEST(ExactEnds, WalkedModulesEndWithTheirLastStructure) {
    AmfLayout pan;  // one sample, one order, two map entries, one channel
    pan.samples = {{256, 1}};
    pan.trackMap = {1, 2};
    pan.trackEvents = {43, 0};
    AmfLayout v8 = pan;  // four channels, 16-bit lengths, a map that names a track twice
    v8.version = 8;
    v8.samples = {{300, 1}, {0, 0}, {77, 2}};
    v8.trackMap = {2, 1, 2, 0};
    v8.trackEvents = {5, 9};
    AmfLayout v1 = v8;  // each track's end marker comes on top of its events
    v1.version = 1;
    v1.trackEvents = {5, 0};
    AmfLayout v10new = pan, v10old = pan, v11 = pan, v13 = pan;
    v10new.version = v10old.version = 10;
    v10old.oldSampleHeaders = true;
    v11.version = 11;
    v13.version = 13;
    FarLayout far;
    far.patterns = {2050};
    far.samples = {{0, 419}};
    FarLayout farLongest = far;  // the longest sample that is walked
    farLongest.samples = {{0, 65536}};
    FarLayout farText = far;  // a message, and a header length past the fields it holds
    farText.message = std::string(108, 'm');
    farText.headerLength = 1000;
    farText.patterns = {130, 0, 66};
    farText.samples = {{3, 10}, {40, 0}, {63, 5}};
    UltLayout ult;  // two repeats of 26 rows and 12 events: 74 bytes
    ult.textLines = 3;
    ult.samples = {{9900, false}};
    ult.events = UltEvents(12, {26, 26});
    UltLayout ult1;  // two channels of two patterns; a repeat of 0 counts as one row
    ult1.version = '1';
    ult1.channels = 2;
    ult1.patterns = 2;
    ult1.samples = {{100, false}, {40, true}};
    // Both channels cover 128 rows for two patterns: 127 plain events and a repeat of 0 counted as
    // 1, then 100 + 28, where the first repeat runs across the pattern boundary. They take 642 and
    // 14 bytes.
    ult1.events = UltEvents(127, {0}) + UltEvents(0, {100, 28});
    UltLayout ult3 = ult1;  // pans from version 3 on
    ult3.version = '3';
    struct Case {
        const char* what;
        Detector detector;
        std::string module;
        int64_t length;
        Confidence confidence;
        const char* reason;
    } cases[] = {
        {"AMF 14 (41 + 32 + 2, orders, header, map, tracks, data)", DetectAmf, Amf(pan), 539,
         Confidence::High, ""},
        {"AMF 8", DetectAmf, Amf(v8), 40 + 8 + 3 * 59 + 8 + 3 + 15 + 3 + 27 + 377,
         Confidence::High, ""},
        {"AMF 1", DetectAmf, Amf(v1), 40 + 8 + 3 * 59 + 8 + 3 + 15 + 3 + 3 + 377,
         Confidence::High, ""},
        {"AMF 10, 65-byte sample headers", DetectAmf, Amf(v10new), 57 + 2 + 65 + 4 + 132 + 3 + 256,
         Confidence::High, ""},
        {"AMF 10, 59-byte sample headers", DetectAmf, Amf(v10old), 57 + 2 + 59 + 4 + 132 + 3 + 256,
         Confidence::High, ""},
        {"AMF 11", DetectAmf, Amf(v11), 57 + 2 + 65 + 4 + 132 + 3 + 256, Confidence::High, ""},
        {"AMF 13", DetectAmf, Amf(v13), 75 + 2 + 65 + 4 + 132 + 3 + 256, Confidence::High, ""},
        {"Farandole (869 + 2050 + 8 + 48 + 419)", DetectFar, Far(far), 3394, Confidence::High, ""},
        {"Farandole with a message", DetectFar, Far(farText), 1000 + 196 + 8 + 3 * 48 + 15,
         Confidence::High, ""},
        {"Farandole sample of 64 KiB", DetectFar, Far(farLongest), 869 + 2050 + 8 + 48 + 65536,
         Confidence::High, ""},
        {"GDM (157, 1 order, 62, pattern of 18, 4 bytes)", DetectGdm, Gdm({18}, {4}), 242,
         Confidence::High, ""},
        {"GDM with its message last", DetectGdm, Gdm({18, 2, 40}, {4, 0, 1000}, 77), 1485,
         Confidence::High, ""},
        // Patterns last, so that their walk ends the module: a length below 2 still moves the
        // walk past the length field.
        {"GDM patterns last, one of length 0", DetectGdm, Gdm({0, 18}, {4}, 0, true),
         157 + 1 + 62 + 4 + 2 + 18, Confidence::High, ""},
        {"GDM patterns last, one of length 1", DetectGdm, Gdm({1, 18}, {4}, 0, true),
         157 + 1 + 62 + 4 + 2 + 18, Confidence::High, ""},
        {"GDM patterns last, one of length 3", DetectGdm, Gdm({3, 18}, {4}, 0, true),
         157 + 1 + 62 + 4 + 3 + 18, Confidence::High, ""},
        {"MXM (sample memory last)", DetectMxm, Mxm(160, 8), 2196 + 160 + 16, Confidence::High, ""},
        {"UltraTracker 4 (470 + 74 + 9900)", DetectUlt, Ult(ult), 10444, Confidence::High, ""},
        {"UltraTracker 1", DetectUlt, Ult(ult1), 48 + 1 + 128 + 258 + 642 + 14 + 180,
         Confidence::High, ""},
        {"UltraTracker 3", DetectUlt, Ult(ult3), 48 + 1 + 128 + 258 + 2 + 642 + 14 + 180,
         Confidence::High, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Checks the builder before the detector, so that a fixture of the wrong size is not taken
        // for a wrong walk.
        ASSERT_EQ(static_cast<int64_t>(c.module.size()), c.length) << "the fixture's own size";
        // With 1001 bytes in front, offsets stored in the module work only when taken from its
        // start. The 3001 behind it make a find that merely runs to the end of the file too long.
        const auto find = DetectAt(c.detector, Embed(1001, c.module, 3001), 1001);
        ASSERT_TRUE(find);
        EXPECT_EQ(find->start, 1001);
        EXPECT_EQ(find->length, c.length);
        ExpectRated(*find, c.confidence, c.reason);
    }
}

TEST(ExactEnds, WithoutAWalkableStructureTheFindRunsToTheEndOfTheFile) {
    AmfLayout pan;
    pan.samples = {{256, 1}};
    pan.trackMap = {1, 2};
    pan.trackEvents = {43, 0};
    // The patches below use this layout: the sample header starts at 79, behind 75 bytes of header
    // and one order of 4, and the first track's event count is at 148, behind the 65-byte header
    // and a map of 4.
    const std::string amf = Amf(pan);
    AmfLayout v5 = pan;  // a version between 1 and 8
    v5.version = 5;
    AmfLayout noChannels = pan;
    noChannels.channels = 0;
    FarLayout far;
    far.patterns = {2050};
    far.samples = {{0, 419}};
    // The first pattern's size is at 98 + 259, and the sample's length at 32 in its header, behind
    // the 869-byte header, 2050 bytes of pattern and the 8-byte sample map.
    const std::string farModule = Far(far);
    FarLayout farTooLong = far;  // its data all there, but longer than a sample can be
    farTooLong.samples = {{0, 65537}};
    UltLayout ult;
    ult.samples = {{9900, false}};
    ult.events = UltEvents(64, {});
    const std::string ultModule = Ult(ult);
    struct Case {
        const char* what;
        Detector detector;
        std::string module;
        Confidence confidence;
        const char* reason;
    } cases[] = {
        {"AMF version 5 is not walked", DetectAmf, Amf(v5),
         Confidence::Low, "walk fell back to the rest of the file"},
        {"AMF with no channels", DetectAmf, Amf(noChannels),
         Confidence::Low, "walk fell back to the rest of the file"},
        {"AMF sample index past the samples", DetectAmf, PatchLe32(amf, 79 + 46, 2),
         Confidence::Low, "walk fell back to the rest of the file"},
        {"AMF track with more events than the file holds", DetectAmf,
         PatchLe32(amf, 148, 0xFFFF), Confidence::Low, "walk fell back to the rest of the file"},
        {"AMF sample data past the file", DetectAmf, PatchLe32(amf, 79 + 50, 100000),
         Confidence::Low, "walk fell back to the rest of the file"},
        {"Farandole sample longer than 64 KiB", DetectFar,
         PatchLe32(farModule, 869 + 2050 + 8 + 32, 65537),
         Confidence::Medium, "walk fell back to the rest of the file"},
        {"Farandole sample longer than 64 KiB, its data there", DetectFar, Far(farTooLong),
         Confidence::Medium, "walk fell back to the rest of the file"},
        {"Farandole patterns past the file", DetectFar, PatchLe32(farModule, 98 + 259, 60000),
         Confidence::Medium, "walk fell back to the rest of the file"},
        {"GDM sample data past the file", DetectGdm, PatchLe32(Gdm({18}, {4}), 132, 1 << 30),
         Confidence::Medium, "walk fell back to the rest of the file"},
        {"GDM patterns past the file", DetectGdm, PatchLe32(Gdm({18}, {4}), 123, 1 << 30),
         Confidence::Medium, "walk fell back to the rest of the file"},
        {"MXM sample memory inside the header", DetectMxm, Mxm(160, 8, 1000),
         Confidence::Low, "walk fell back to the rest of the file"},
        {"MXM sample memory past the file", DetectMxm, PatchLe32(Mxm(160, 8), 36, 0x7FFFFFF),
         Confidence::Low, "walk fell back to the rest of the file"},
        {"MXM instrument behind the sample memory", DetectMxm, PatchLe32(Mxm(160, 8), 336, 2300),
         Confidence::Low, "walk fell back to the rest of the file"},
        {"UltraTracker events cut by the file's end", DetectUlt, ultModule.substr(0, 470 + 200),
         Confidence::Medium, "walk fell back to the rest of the file"},
        {"UltraTracker sample past the file", DetectUlt,
         PatchLe32(ultModule, 48 + 1 + 56, 1 << 30),
         Confidence::Medium, "walk fell back to the rest of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Run with the module last in the file and again with 5000 bytes behind it, as the
        // fallback has to reach the end both times. The sizes in the table are chosen to fail in
        // both: the cut UltraTracker module still lacks its 9900 bytes of sample data when 5000
        // others follow.
        for (const size_t after : {size_t{0}, size_t{5000}}) {
            const std::string file = Embed(1001, c.module, after);
            const auto find = DetectAt(c.detector, file, 1001);
            ASSERT_TRUE(find);
            EXPECT_EQ(find->length, static_cast<int64_t>(file.size()) - 1001);
            ExpectRated(*find, c.confidence, c.reason);
        }
    }
}

// Seeded damage to the walked structures (counts and sizes at their largest, bytes changed, the
// file cut): a walk must neither read outside the file (the sanitizer build checks) nor answer
// with a range outside it.
TEST(ExactEnds, DamagedStructuresStayInsideTheFile) {
    AmfLayout amf;
    amf.samples = {{256, 1}, {30, 2}};
    amf.trackMap = {1, 2, 2};
    amf.trackEvents = {43, 3};
    AmfLayout amf10 = amf;
    amf10.version = 10;
    FarLayout far;
    far.patterns = {130, 0, 66};
    far.samples = {{3, 10}, {63, 5}};
    UltLayout ult;
    ult.channels = 2;
    ult.samples = {{100, false}, {40, true}};
    // One pattern asks for 64 rows per channel. The first has 63 + 1; the second's single repeat
    // of 100 overshoots them even before any damage.
    ult.events = UltEvents(63, {1}) + UltEvents(0, {100});
    const struct {
        Detector detector;
        std::string module;
    } subjects[] = {
        {DetectAmf, Amf(amf)}, {DetectAmf, Amf(amf10)}, {DetectFar, Far(far)},
        {DetectGdm, Gdm({18, 2, 40}, {4, 0, 100}, 7)}, {DetectMxm, Mxm(160, 8)},
        {DetectUlt, Ult(ult)},
    };
    // A fixed seed and plain remainders give the same damage on each run. The subjects share the
    // generator, so adding one or changing the number of rounds changes what those after it get.
    std::mt19937 random(1414);
    for (const auto& s : subjects) {
        const std::string original = Embed(13, s.module, 21);
        for (int round = 0; round < 2000; ++round) {
            // Starts from the undamaged bytes each round, so damage does not pile up from one
            // round to the next.
            std::string file = original;
            for (int k = 0, flips = 1 + static_cast<int>(random() % 4); k < flips; ++k) {
                // Picks from offset 13 on, which leaves the bytes in front of the module alone but
                // can hit its signature or the 21 bytes behind it.
                const size_t at = 13 + random() % (file.size() - 13);
                const bool largest = random() % 2 == 0;
                // Four bytes of 0xFF set a 16-bit or 32-bit field at this offset to its largest
                // value; the bound keeps the last of them inside the file.
                for (size_t b = at; b < std::min(file.size(), at + (largest ? 4 : 1)); ++b) {
                    file[b] = largest ? '\xFF' : static_cast<char>(random());
                }
            }
            // Cuts about one file in four, after the bytes were changed. The new size runs from
            // 13, where nothing of the module is left, up to the full size, which cuts nothing.
            if (random() % 4 == 0) file.resize(13 + random() % (file.size() - 12));
            const auto found = DetectAt(s.detector, file, 13);
            // No find is a valid answer too, since the damage may have hit the signature or cut it
            // off.
            if (found) {
                EXPECT_LE(found->start + found->length, static_cast<int64_t>(file.size()));
            }
        }
    }
}

}  // namespace
}  // namespace delvaro
