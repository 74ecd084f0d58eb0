// The song walks with the scan's memo: candidates whose track chunks, events, texts, instrument
// lists or pattern lines meet, loop back or break off come to the finds each gives alone, in the
// scan's order or the other way round; a MIDI file without tracks is found through the real scan.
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
#include "support/scan_harness.h"
#include "synth_songs.h"

namespace delvaro {
namespace {

using test::Bytes;
using test::Shown;
using test::ShownOf;
using test::ExpectTheMemoChangesNothing;
using test::Units;

// MIDI headers every 64 bytes with track counts from none to 65535, whose first chunks lead on
// to a later unit, to the next header's header chunk, to themselves or back.
std::string MidiChains(std::mt19937& random) {
    const uint16_t tracks[] = {0, 1, 3, 10, 100, 1000, 65535};
    const int32_t sizes[] = {42, 106, 362, 0, -8, -72, 5000};
    return Units(200, 64, [&](size_t) {
        Bytes b;
        b.text("MThd").be32(6).be16(1).be16(tracks[random() % 7]).be16(96);
        b.text("MTrk").be32(static_cast<uint32_t>(sizes[random() % 7]));
        return b.str();
    });
}

// A Creative Music File's unit of 64 bytes: its header in a text event's data (the music given
// units on), then by kind an end of track, a broken event, a note that sets the running status,
// or nothing; notes by running status (none for kind 3), and a text to the end of the unit, so
// that walks in any status go on at the next unit's start.
std::string CmfUnit(uint32_t kind, uint16_t musicUnits) {
    Bytes b;
    b.u8(0).u8(0xFF).u8(0x01).u8(0x26);  // a text of 38 bytes: the header
    b.text("CTMF").le16(0x0101).le16(40).le16(static_cast<uint16_t>(64 * musicUnits - 4));
    b.fill(4).le16(0).le16(0).le16(0).fill(16, 1).le16(0);
    switch (kind) {
        case 0:
            b.text(std::string("\x00\xFF\x2F\x00", 4));  // the end of the track
            break;
        case 1:
            b.text(std::string("\x00\xF2\x00\x00", 4));  // not part of a stored track
            break;
        case 2:
            b.text(std::string("\x00\x90\x3C\x40\x10\x3E\x40\x00\xF0\x01\x02\xF7", 12));
            break;
        default:
            break;
    }
    while (kind != 3 && b.size() + 3 <= 56) b.u8(0).u8(0x3C).u8(0x40);  // delta, key, velocity
    const auto rest = static_cast<uint8_t>(64 - b.size() - 4);
    b.u8(0).u8(0xFF).u8(0x01).u8(rest);
    return b.str();
}

// Creative Music Files every 64 bytes of units at random, whose music begins one or two units on.
std::string CmfEvents(std::mt19937& random) {
    return Units(300, 64, [&](size_t) {
        const uint16_t music = random() % 2 == 0 ? 1 : 2;
        return CmfUnit(static_cast<uint32_t>(random() % 5), music);
    });
}

// Two walks at the start of the fifth unit (the first a walk enters from the block of 256 bytes
// before): one that the second unit's note left in running status, which goes on through the notes
// there to the end of the track, and one that began at the fourth unit without a status, which
// fails on the first note.
std::string CmfStatuses(std::mt19937&) {
    const uint32_t kinds[] = {3, 2, 3, 3, 4, 0, 3};
    return Units(7, 64, [&](size_t k) { return CmfUnit(kinds[k], 1); });
}

// RAD songs every 64 bytes whose description (or, without one, instrument list) runs through the
// units after it to a zero byte or instrument number that only some units hold; the patterns
// behind them (up to 35 KiB on) end where a line and an entry marked last meet.
std::string RadLists(std::mt19937& random) {
    return Units(700, 64, [&](size_t) {
        std::string u(64, '\x07');
        u.replace(0, 16, "RAD by REALiTY!!");
        u[16] = 0x10;
        u[17] = random() % 2 == 0 ? '\x80' : '\x00';
        for (int k = 0; k < 3; ++k) u[20 + random() % 44] = '\0';
        for (int k = 0; k < 6; ++k) u[20 + random() % 44] = '\x87';
        return u;
    });
}

// RAD songs every 64 bytes (as the dense benchmark lays them out) whose pattern of highest offset,
// 508 units on, is a line of entries that runs through the units after it; in some units the
// line (the pattern's last, where a walk begins there) ends.
std::string RadPatterns(std::mt19937& random) {
    return Units(560, 64, [&](size_t) {
        std::string u(64, '\0');
        u.replace(0, 20, std::string("RAD by REALiTY!!\x10\x00\x00\x00", 20));
        u[24] = 0x14;
        u[25] = 0x7F;  // the highest offset, 32532: a unit's offset 20
        u[59] = 0x01;
        u[63] = 0x01;
        // Now and then a channel byte that ends the line, and in some a line byte that ends the
        // pattern.
        if (random() % 4 == 0) u[51] = '\x80';
        if (random() % 3 == 0) u[20] = '\x80';
        return u;
    });
}

TEST(SongWalks, CandidatesWhoseWalksMeetGiveTheFindsOfEachAlone) {
    struct Case {
        const char* what;
        Detector detector;
        std::string tag;
        std::string (*make)(std::mt19937&);
    } cases[] = {
        {"MIDI track chunks", DetectMidi, "MThd", MidiChains},
        {"Creative Music File events", DetectCmf, "CTMF", CmfEvents},
        {"Creative Music File running statuses", DetectCmf, "CTMF", CmfStatuses},
        {"RAD descriptions and instrument lists", DetectRad, "RAD by", RadLists},
        {"RAD pattern lines", DetectRad, "RAD by", RadPatterns},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both outcomes are among them: finds and none, or for the Creative Music File, which
        // falls back on the rest of the file, ends of their own and the rest.
        int finds = 0, none = 0;
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(seed);
            std::mt19937 random(seed);
            const std::string bytes = c.make(random);
            for (const auto& found : ExpectTheMemoChangesNothing(c.detector, bytes, c.tag)) {
                const bool rest = found && found->start + found->length ==
                                               static_cast<int64_t>(bytes.size());
                (found && !(c.detector == DetectCmf && rest) ? finds : none) += 1;
            }
        }
        EXPECT_GT(finds, 0);
        EXPECT_GT(none, 0);
    }
}

// Through the real scan, which keeps a memo: a MIDI file without tracks is found with its 14
// bytes, and so are the ones around it whose chains meet.
TEST(SongWalks, TheScanFindsMidiFilesWithoutTracks) {
    const std::string none = test::Midi({});
    const std::string two = test::Midi({20, 30});
    const auto finds = test::ScanForFinds(test::Filler(100) + none + two + none + test::Filler(50));
    ASSERT_EQ(finds.size(), 3u);
    EXPECT_EQ(finds[0].position, 100);
    EXPECT_EQ(finds[0].savedBytes, none);
    EXPECT_EQ(finds[1].savedBytes, two);
    EXPECT_EQ(finds[2].savedBytes, none);
}

}  // namespace
}  // namespace delvaro
