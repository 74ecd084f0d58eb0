// The module walks with the scan's memo: candidates whose chains (patterns, instruments, sample
// blocks, tracks, events) meet, branch or break off come to the finds each gives alone, in the
// scan's order or the other way round; the walks the formats' limits and the empty sample blocks
// of an IT cut short give the lengths they must.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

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
using test::ExpectTheMemoChangesNothing;
using test::Units;
using test::DetectWith;

// How many of the candidates were finds, so that a case can say it has both kinds.
int FindsOf(const std::vector<std::optional<Shown>>& finds) {
    return static_cast<int>(std::count_if(finds.begin(), finds.end(),
                                          [](const auto& found) { return found.has_value(); }));
}

void PutLe16(std::string& b, size_t at, uint16_t v) {
    b[at] = static_cast<char>(v);
    b[at + 1] = static_cast<char>(v >> 8);
}
void PutLe32(std::string& b, size_t at, uint32_t v) {
    PutLe16(b, at, static_cast<uint16_t>(v));
    PutLe16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// XM headers every 80 bytes entering cells of 128 bytes that read as patterns and instruments,
// with counts and cell sizes at random: the pattern and instrument walks of the candidates meet,
// some hold their counts (their ends found from the memo's places) and some run off the end.
std::string XmCells(std::mt19937& random) {
    constexpr size_t Headers = 60, Cells = 90, Cell = 128, Period = 80;
    const size_t cellsAt = Headers * Period;
    std::string b(cellsAt + Cells * Cell + 5, '\0');
    for (size_t k = 0; k < Headers; ++k) {
        const size_t at = k * Period;
        b.replace(at, 17, "Extended Module: ");
        const size_t entry = cellsAt + (random() % Cells) * Cell;
        PutLe32(b, at + 60, static_cast<uint32_t>(entry - at - 60));
        PutLe16(b, at + 70, static_cast<uint16_t>(random() % 60));  // patterns
        PutLe16(b, at + 72, static_cast<uint16_t>(random() % 30));  // instruments
    }
    for (size_t c = 0; c < Cells; ++c) {
        const size_t at = cellsAt + c * Cell;
        // A pattern and an instrument of 128 bytes, now and then one of 256 (two cells), which
        // makes branches; some instruments of 20 samples, whose steps are remembered.
        const uint32_t cells = random() % 8 == 0 ? 2 : 1;
        PutLe32(b, at, 40);
        PutLe16(b, at + 7, static_cast<uint16_t>(Cell * cells - 40));
        const uint16_t samples = random() % 3 == 0 ? 20 : 2;
        PutLe16(b, at + 27, samples);
        PutLe32(b, at + 29, 4);
        PutLe32(b, at + 40, static_cast<uint32_t>(Cell * cells - 40 - 4u * samples));
    }
    return b;
}

// IT modules every 256 bytes whose packed samples point into a run of blocks: empty ones, and
// ones of a few bytes, at random, so that the block walks of the samples meet.
std::string ItBlocks(std::mt19937& random) {
    constexpr size_t Modules = 24, Period = 256;
    std::string b = Units(Modules, Period, [&](size_t) {
        Bytes h;
        h.text("IMPM").fill(28).le16(0).le16(0).le16(2).le16(0).le16(0x0214).fill(4).le16(0);
        // Both samples share a header at 100.
        h.at(100).text("IMPS").at(118).u8(0x09).at(148);
        h.le32(static_cast<uint32_t>(0x8000 * (1 + random() % 40)));
        h.at(172).le32(static_cast<uint32_t>(Modules * Period + random() % 512));
        h.at(192).le32(100).le32(100);
        return h.str();
    });
    // The blocks: behind the modules, sizes of 0 (empty, passed over), a few bytes, or a
    // multiple of 256, whose low byte is 0.
    Bytes blocks;
    while (blocks.size() < 6000) {
        const uint32_t kind = random() % 8;
        const uint16_t size = kind < 3   ? 0
                              : kind < 7 ? static_cast<uint16_t>(1 + random() % 9)
                                         : static_cast<uint16_t>(256 * (1 + random() % 2));
        blocks.le16(size).fill(size, 0x55);
    }
    return b + blocks.str();
}

// AMF version 1 and 8 modules every 64 bytes: one track map entry naming up to 120 tracks, and
// tracks whose event counts (from a few values) chain them through the units.
std::string AmfTracks(std::mt19937& random, char version) {
    return Units(150, 64, [&](size_t) {
        std::string u(64, '\x11');
        u.replace(0, 4, std::string("AMF") + version);
        u[36] = 0;
        u[37] = 0;
        PutLe16(u, 38, 1);
        PutLe16(u, 40, static_cast<uint16_t>(random() % 120));
        PutLe16(u, 42, static_cast<uint16_t>(random() % 3 == 0 ? 0 : 20 + random() % 2));
        return u;
    });
}

// 32 AMF version 8 headers 64 bytes apart whose orders (and for some a sample header, so that
// the entries stand at odd places too) put their track maps of 1,000 to 3,000 entries behind
// the headers, where they overlap: they share blocks of the map and begin and end inside
// others. The entries are zeros but for a few small ones; the tracks behind each map are zeros
// too, 3 bytes each, so that each find's length shows its map's highest entry.
std::string AmfTrackMaps(std::mt19937& random) {
    std::string bytes = Units(32, 64, [&](size_t) {
        std::string u(64, '\0');
        u.replace(0, 4, "AMF\x08");
        u[36] = static_cast<char>(random() % 2);                 // samples
        u[37] = static_cast<char>(250 + random() % 6);           // orders
        PutLe16(u, 38, static_cast<uint16_t>(1000 + random() % 2000));
        return u;
    });
    bytes += std::string(16384, '\0');
    // Read at the other parity a byte of 1 to 3 is 256 to 768.
    for (int k = 0; k < 6; ++k) bytes[2048 + random() % 8000] = static_cast<char>(1 + random() % 3);
    return bytes;
}

// GDM modules every 96 bytes whose patterns, from a few lengths, chain through the units.
std::string GdmPatterns(std::mt19937& random) {
    return Units(120, 96, [&](size_t) {
        std::string u(96, '\0');
        u.replace(0, 4, "GDM\xFE");
        PutLe32(u, 123 - 96, 96 + 62);
        u[127 - 96] = static_cast<char>(random() % 100);
        PutLe32(u, 128 - 96, 160);
        u[136 - 96] = 0;
        const uint16_t lengths[] = {96, 192, 0, 1, 200};
        PutLe16(u, 62, lengths[random() % 5]);
        return u;
    });
}

// UltraTracker modules every 64 bytes, a few channels and patterns each, whose events (with a
// repeat now and then) run through the units; the walks of the last ones run off the end.
std::string UltEvents(std::mt19937& random) {
    return Units(120, 64, [&](size_t) {
        std::string u(64, '\x11');
        u.replace(0, 15, "MAS_UTrack_V001");
        u[47] = 0;
        u[48] = 0;
        u[305 - 256] = static_cast<char>(random() % 2);
        u[306 - 256] = static_cast<char>(random() % 3);
        if (random() % 4 == 0) u[52 + random() % 8] = '\xFC';
        return u;
    });
}

TEST(ModuleWalks, CandidatesWhoseWalksMeetGiveTheFindsOfEachAlone) {
    struct Case {
        const char* what;
        Detector detector;
        std::string tag;
        std::string (*make)(std::mt19937&);
    } cases[] = {
        {"XM patterns and instruments", DetectXm, "Extended Module: ", XmCells},
        {"IT sample blocks", DetectIt, "IMPM", ItBlocks},
        {"AMF version 1 tracks", DetectAmf, "AMF\x01",
         [](std::mt19937& r) { return AmfTracks(r, '\x01'); }},
        {"AMF version 8 tracks", DetectAmf, "AMF\x08",
         [](std::mt19937& r) { return AmfTracks(r, '\x08'); }},
        {"AMF track maps", DetectAmf, "AMF\x08", AmfTrackMaps},
        {"GDM patterns", DetectGdm, "GDM\xFE", GdmPatterns},
        {"UltraTracker events", DetectUlt, "MAS_", UltEvents},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(seed);
            std::mt19937 random(seed);
            const std::string bytes = c.make(random);
            ExpectTheMemoChangesNothing(c.detector, bytes, c.tag);
        }
    }
}

// The layouts above come to finds and to no finds (or, for the formats that fall back on the
// rest of the file, to exact ends and to rest-of-file finds): the comparison covers both.
TEST(ModuleWalks, TheLayoutsGiveBothOutcomes) {
    std::mt19937 random(3);
    const std::string xm = XmCells(random);
    const int xmFinds = FindsOf(ExpectTheMemoChangesNothing(DetectXm, xm, "Extended Module: "));
    EXPECT_GT(xmFinds, 0);
    EXPECT_LT(xmFinds, 60);
    const std::string it = ItBlocks(random);
    const int itFinds = FindsOf(ExpectTheMemoChangesNothing(DetectIt, it, "IMPM"));
    EXPECT_GT(itFinds, 0);
    EXPECT_LT(itFinds, 24);
    const std::string gdm = GdmPatterns(random);
    const FileView view = FileView::Over(gdm);
    int exact = 0, rest = 0;
    for (size_t p = 0; p < gdm.size(); p += 96) {
        const auto found = DetectWith(DetectGdm, view, gdm, static_cast<int64_t>(p), nullptr);
        ASSERT_TRUE(found);
        (found->start + found->length == static_cast<int64_t>(gdm.size()) ? rest : exact) += 1;
    }
    EXPECT_GT(exact, 0);
    EXPECT_GT(rest, 0);
}

// An IT module of 65,535 samples, all packed in two blocks, whose data pointers lie in a run of
// empty blocks: each sample's blocks are the two after the run (the first of 256 bytes, whose
// size word's low byte is 0), and the module ends behind them.
TEST(ModuleWalks, AnItWithManyEmptySampleBlocksGivesItsLength) {
    constexpr uint32_t Samples = 65535;
    constexpr uint32_t Header = 192 + 4 * Samples;
    constexpr uint32_t Data = Header + 80 * 4;
    constexpr uint32_t Run = 40000;  // bytes of empty blocks (size words of 0)
    Bytes b;
    b.text("IMPM").fill(28).le16(0).le16(0).le16(Samples).le16(0).le16(0x0214).fill(4).le16(0);
    b.at(192);
    for (uint32_t s = 0; s < Samples; ++s) b.le32(Header + 80 * (s % 4));
    for (uint32_t h = 0; h < 4; ++h) {
        b.text("IMPS").fill(14).u8(0x09).fill(29).le32(0x10000).fill(20);
        b.le32(Data + 2 * h * 1000).fill(4);  // each in the run, at its own place
    }
    b.fill(Run).le16(256).text(Body(256)).le16(0).le16(12).text(Body(12));
    const int64_t length = int64_t{Data} + Run + 2 + 256 + 2 + 2 + 12;
    const std::string file = test::Embed(1001, b.str(), 3001);
    const Shown expected{1001,   length, "Impulse Tracker", "IT", "Title: " + std::string(26, '\0'),
                         Confidence::High, ""};
    EXPECT_EQ(ShownOf(DetectAt(DetectIt, file, 1001)), expected);
    const FileView view = FileView::Over(file);
    WalkMemos memos;
    EXPECT_EQ(ShownOf(DetectWith(DetectIt, view, file, 1001, &memos)), expected);
}

// The limits the formats' players keep, on either side.
TEST(ModuleWalks, WalksStopAtTheFormatsLimits) {
    // S3M of AdLib instruments only: its patterns' pointers and lengths.
    const auto adlib = [](uint16_t patterns) {
        Bytes b;
        b.text(std::string(28, 's')).fill(4).le16(0).le16(1).le16(patterns).fill(6).text("SCRM");
        b.at(96).le16(40);  // the instrument, with no sample (paragraph 0)
        for (uint16_t p = 0; p < patterns; ++p) b.le16(50);
        b.at(40 * 16 + 16).le32(0).at(50 * 16).le16(100).fill(200);
        return b.str();
    };
    // XM with one instrument of the given samples, each header of the given size.
    const auto xm = [](uint16_t samples, int32_t sampleHeaderSize) {
        Bytes b;
        b.text("Extended Module: ").fill(43).le32(20).le16(1).le16(0).le16(4).le16(0).le16(1);
        b.at(80).le32(33).fill(23).le16(samples).le32(static_cast<uint32_t>(sampleHeaderSize));
        b.fill(70000);  // sample headers and data of length 0
        return b.str();
    };
    // PTM with the given samples, the last record's data reaching 100 bytes past it.
    const auto ptm = [](uint16_t samples) {
        Bytes b;
        b.text(std::string(28, 'p')).fill(6).le16(samples).fill(8).text("PTMF");
        const size_t last = 608 + 80 * (samples - size_t{1});
        b.at(last + 18).le32(static_cast<uint32_t>(last)).le32(180);
        return b.str();
    };
    struct Case {
        const char* what;
        Detector detector;
        std::string module;
        int64_t position;  // of the signature
        std::optional<int64_t> length;
        Confidence confidence = Confidence::High;
        const char* reason = nullptr;
    } cases[] = {
        // The headers hold little but the fields the walks need.
        {"S3M of 256 patterns", DetectS3m, adlib(256), 44, 50 * 16 + 100, Confidence::Low,
         "header fields out of range (end-of-text byte, type, patterns, sample format or the "
         "last instrument)"},
        {"S3M of 257 patterns", DetectS3m, adlib(257), 44, std::nullopt},
        {"XM instrument of 256 samples", DetectXm, xm(256, 40), 0, 80 + 33 + 256 * 40,
         Confidence::Medium, "unknown version"},
        {"XM instrument of 257 samples", DetectXm, xm(257, 40), 0, std::nullopt},
        {"XM sample headers of 256 bytes", DetectXm, xm(2, 256), 0, 80 + 33 + 2 * 256,
         Confidence::Medium, "unknown version"},
        {"XM sample headers of 257 bytes", DetectXm, xm(2, 257), 0, std::nullopt},
        {"XM sample headers of -40 bytes", DetectXm, xm(2, -40), 0, std::nullopt},
        {"XM sample headers of 0 bytes", DetectXm, xm(3, 0), 0, 80 + 33, Confidence::Medium,
         "unknown version"},
        {"PTM of 255 samples", DetectPtm, ptm(255), 44, 608 + 80 * 254 + 180, Confidence::Low,
         "header fields out of range (end-of-text byte, version, channels, patterns or orders)"},
        {"PTM of 256 samples", DetectPtm, ptm(256), 44, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = c.module + std::string(100000, '\0');
        const auto found = DetectAt(c.detector, file, c.position);
        ASSERT_EQ(found.has_value(), c.length.has_value());
        if (found) {
            EXPECT_EQ(found->length, *c.length);
            ASSERT_NE(c.reason, nullptr) << "the case states no rating";
            test::ExpectRated(*found, c.confidence, c.reason);
        }
    }
}

// A Farandole header without the bytes that end its song name is not walked: the find runs to
// the end of the file, as for a module whose walk cannot be made.
TEST(ModuleWalks, AFarandoleHeaderWithoutItsEndBytesRunsToTheEnd) {
    Bytes b;
    b.text("FAR\xFE").text(std::string(40, 'f')).text("\x0D\x0A\x1A").le16(98).fill(47).le16(0);
    b.fill(256).u8(0).u8(0).u8(0).fill(512).fill(8);  // no patterns, no samples
    const int64_t exact = static_cast<int64_t>(b.size());
    const std::string file = b.str() + std::string(500, '\0');
    const auto whole = DetectAt(DetectFar, file, 0);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->length, exact);
    test::ExpectRated(*whole, Confidence::Medium, "unknown version");
    std::string broken = file;
    broken[46] = '\x1B';
    const auto rest = DetectAt(DetectFar, broken, 0);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->length, static_cast<int64_t>(file.size()));
    test::ExpectRated(*rest, Confidence::Low, "walk fell back to the rest of the file");
}

}  // namespace
}  // namespace delvaro
