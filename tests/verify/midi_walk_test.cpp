// The MIDI event walk: every event's length, running status and end-of-track, and the duration
// that the division and the tempo map give.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "support/fixture_writer.h"
#include "verify/verify_testing.h"

namespace delvaro {
namespace {

using test::Bytes;

// Builds small MIDI files from raw event bytes, layer by layer: events go into a track chunk, and
// chunks go behind a header. Each file is handed to the verifier as a find, and either its
// duration or the fault named in the reason is compared. Lengths are computed from the bodies, but
// the track count and division are taken as given, so a table row can make them disagree with the
// contents. Events takes ints because values such as 0x90 would not fit a signed char in a braced
// list.
std::string Events(std::initializer_list<int> bytes) {
    std::string events;
    for (const int b : bytes) events += static_cast<char>(b);
    return events;
}

// Delta time 0, then the meta event 0x2F with an empty body. Track does not add it, so a row can
// leave it out.
const std::string EndOfTrack = Events({0x00, 0xFF, 0x2F, 0x00});

// The delta is written as one byte and must stay below 0x80, or it would read as the start of a
// longer one. The tempo is three bytes, high byte first: 250000 becomes 03 D0 90.
std::string Tempo(int delta, uint32_t microsPerQuarter) {
    return Events({delta, 0xFF, 0x51, 0x03, static_cast<int>(microsPerQuarter >> 16),
                   static_cast<int>(microsPerQuarter >> 8 & 0xFF),
                   static_cast<int>(microsPerQuarter & 0xFF)});
}

std::string Chunk(const std::string& type, const std::string& body) {
    return Bytes().text(type).be32(static_cast<uint32_t>(body.size())).text(body).str();
}

std::string Track(const std::string& events) { return Chunk("MTrk", events); }

// The count in the header is not checked against the chunks; a row below declares two tracks and
// supplies one.
std::string Midi(uint16_t format, uint16_t tracks, uint16_t division, const std::string& chunks) {
    return Bytes().text("MThd").be32(6).be16(format).be16(tracks).be16(division).text(chunks).str();
}

// A beat of a note at 96 ticks a quarter, the note-off by running status.
const std::string Note = Events({0x00, 0x90, 0x3C, 0x64, 0x60, 0x3C, 0x00});

// One Note lasts 96 ticks, a quarter at division 96, so 0.5 seconds at the default 500000
// microseconds a quarter.
TEST(VerifyMidiWalk, SongsAreTimedByTheirTempoMap) {
    // The tempo change gives 1.0 + 0.25 seconds, and format 2 adds 0.5 + 1.0. In 0xE728 the high
    // byte is -25 and the low byte 40, so 1000 ticks a second; the delta 8F 50 is 15 * 128 + 80 =
    // 2000 ticks, or 2 seconds. The delta 81 80 00 is 1 * 128 * 128 = 16384 ticks.
    const struct {
        const char* what;
        std::string bytes;
        double seconds;
    } cases[] = {
        {"two beats at the default tempo", Midi(0, 1, 96, Track(Note + Note + EndOfTrack)), 1.0},
        {"a tempo change halfway",
         Midi(0, 1, 96, Track(Tempo(0, 1000000) + Note + Tempo(0, 250000) + Note + EndOfTrack)),
         1.25},
        {"the first track's tempo sets the others'",
         Midi(1, 2, 96,
              Track(Tempo(0, 250000) + EndOfTrack) + Track(Note + Note + Note + Note + EndOfTrack)),
         1.0},
        {"format 2 plays its patterns one after another",
         Midi(2, 2, 96, Track(Note + EndOfTrack) + Track(Tempo(0, 1000000) + Note + EndOfTrack)),
         1.5},
        {"SMPTE time: 25 frames of 40 ticks a second",
         Midi(0, 1, 0xE728, Track(Events({0x8F, 0x50, 0x90, 0x3C, 0x64}) + EndOfTrack)), 2.0},
        {"a delta time of three bytes",
         Midi(0, 1, 96, Track(Events({0x81, 0x80, 0x00, 0x90, 0x3C, 0x64}) + EndOfTrack)),
         16384.0 / 96 * 0.5},
        {"system exclusive messages, text and a chunk of another type, skipped",
         Midi(0, 1, 96,
              Chunk("XFIH", "anything") +
                  Track(Events({0x00, 0xF0, 0x03, 0x43, 0x12, 0xF7, 0x00, 0xFF, 0x01, 0x02, 'h',
                                'i'}) +
                        Note + Events({0x00, 0xF7, 0x01, 0xF8}) + Note + EndOfTrack)),
         1.0},
        {"running status across a meta event, as real files have it",
         Midi(0, 1, 96,
              Track(Events({0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x01, 0x00, 0x60, 0x3C, 0x00}) +
                    EndOfTrack)),
         0.5},
        {"bytes behind the last track", Midi(0, 1, 96, Track(Note + EndOfTrack)) + "pad", 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Verification v = test::Verify(FormatId::Midi, c.bytes);
        test::ExpectVerified(FormatId::Midi, v);
        // A build without the walk gives no duration, and a failed assertion in the helper returns
        // only from the helper, so the value needs its own guard.
        if (v.duration) {
            // The expected times follow from whole ticks and tempos, so only rounding is allowed
            // for.
            EXPECT_NEAR(*v.duration, c.seconds, 1e-9);
        }
    }
}

TEST(VerifyMidiWalk, BrokenSongsAreRefusedWithTheFault) {
    // A complete 14-byte header for one track, used where Midi cannot make the fault: a track
    // chunk that claims 100 bytes and has 4, a header cut at 12 bytes so that the division is
    // gone, and a first word that is not MThd.
    const std::string header = Bytes().text("MThd").be32(6).be16(0).be16(1).be16(96).str();
    const struct {
        std::string bytes;
        // A part of the message is enough, since the walk may put the track number before it.
        const char* fault;
    } cases[] = {
        {Midi(0, 1, 96, Track(Note)), "track 1: a track without an end-of-track event"},
        {Midi(0, 1, 96, Track(Events({0x00, 0x3C, 0x64}) + EndOfTrack)),
         "a data byte stands where a status must"},
        {Midi(0, 1, 96, Track(Events({0x00, 0x90, 0x3C, 0x90, 0x3C, 0x64}) + EndOfTrack)),
         "lacks its data bytes"},
        {Midi(0, 1, 96, Track(Events({0x00, 0x90, 0x3C}))), "the track ends inside an event"},
        {Midi(0, 1, 96,
              Track(Events({0x81, 0x81, 0x81, 0x81, 0x00, 0x90, 0x3C, 0x64}) + EndOfTrack)),
         "a broken delta time"},
        {Midi(0, 1, 96, Track(Events({0x00, 0xFF, 0x01, 0x40, 'x'}))),
         "a meta event runs past the track"},
        {Midi(0, 1, 96, Track(Events({0x00, 0xF0, 0x40, 0x43}))),
         "a system exclusive message runs past"},
        {Midi(0, 1, 96, Track(Events({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1}) + EndOfTrack)),
         "a tempo event not 3 bytes long"},
        {Midi(0, 1, 96, Track(Tempo(0, 0) + EndOfTrack)), "a tempo of zero"},
        {Midi(0, 1, 96, Track(Events({0x00, 0xF1, 0x00}) + EndOfTrack)),
         "a status byte that a file cannot hold"},
        {Midi(0, 1, 96, Track(Events({0x00, 0xFF, 0x2F, 0x01, 0x00}))),
         "an end-of-track event with a body"},
        {Midi(1, 2, 96, Track(Note + EndOfTrack)), "the file ends before track 2"},
        {header + Bytes().text("MTrk").be32(100).str() + EndOfTrack,
         "a chunk runs past the end of the file"},
        {Midi(3, 1, 96, Track(EndOfTrack)), "format 3"},
        {Midi(0, 0, 96, ""), "no tracks"},
        {Midi(0, 1, 0, Track(EndOfTrack)), "a division of zero ticks"},
        {Midi(0, 1, 0xE928, Track(EndOfTrack)), "a division of unknown SMPTE frames"},  // 23 frames
        {header.substr(0, 12), "the header is cut short"},
        {"RIFF" + header.substr(4), "no MThd header"},
    };
    // Every row but the broken headers and counts carries one fault in otherwise regular bytes, so
    // the message shows which check refused it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const Verification v = test::Verify(FormatId::Midi, c.bytes);
        test::ExpectRefused(FormatId::Midi, v, "the decoder rejected it: ");
        // Without the walk there is no reason to search; the helper has then already checked that
        // no verdict was given.
        if (VerifyCovers(FormatId::Midi)) {
            EXPECT_NE(v.reason.find(c.fault), std::string::npos) << v.reason;
        }
    }
}

}  // namespace
}  // namespace delvaro
