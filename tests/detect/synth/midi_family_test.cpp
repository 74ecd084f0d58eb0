// Standard MIDI, HMP, MUS and Creative Music Files on byte strings: their lengths and the matches
// that come to nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "detect/detectors.h"
#include "synth_songs.h"

namespace delvaro {
namespace {

using test::Body;
using test::Bytes;
using test::DetectAt;
using test::Shown;
using test::ShownOf;
using test::Embed;
using test::Filler;

// Sizes run 0, 1, 2, 3, 4 and over again, so empty and odd chunks are among them, with no pad
// bytes. A count of 300 needs both bytes of the header's track field, and the length of 14 + 2400
// + 600 = 3014 comes out only if each chunk is walked.
std::vector<uint32_t> ThreeHundredTracks() {
    std::vector<uint32_t> sizes;
    for (uint32_t i = 0; i < 300; ++i) sizes.push_back(i % 5);  // 600 bytes of data in all
    return sizes;
}

// A track of 100 bytes, then the header of one of the given size; the header counts the tracks.
std::string MidiWithSecondSize(uint8_t tracks, uint32_t secondSize) {
    // The first chunk ends at 122, so the second one's data starts at 130 and its size is counted
    // from there: -7 leads to 123, -8 to 122, the chunk itself, -50 to 80, inside the first track,
    // and -130 to 0, the start of the song.
    std::string song = test::Midi({100});
    // Low byte of the big-endian track count at 10; the high byte stays 0.
    song[11] = static_cast<char>(tracks);
    return song + Bytes().text("MTrk").be32(secondSize).str() + Body(60);
}

// 65,535 tracks, the first chunk of size -8: each step leads back to the chunk itself.
std::string StillTracks() {
    std::string song = test::Midi({});
    song[10] = song[11] = static_cast<char>(0xFF);
    // The chunk stands at 14 and its data at 22, so -8 leads to 14 again. The bytes behind keep
    // the walk inside the file, so the file's end cannot be what stops it.
    return song + Bytes().text("MTrk").be32(uint32_t(-8)).str() + Body(60);
}

// Many cases come in pairs around a limit, such as a song that ends exactly at the end of the file
// and one that ends a byte past it. For the latter, after is 0, since filler behind would supply
// the lacking byte.
TEST(MidiFamily, LengthsAndRejections) {
    struct Case {
        const char* what;
        Detector detector;
        std::string song;
        size_t after;                   // filler bytes behind the song
        std::optional<int64_t> length;  // nothing: no find
        Confidence confidence = Confidence::High;
        // Left null where no find is expected. A case with a length must state a reason, if only
        // an empty one.
        const char* reason = nullptr;
    } cases[] = {
        {"MIDI without tracks", DetectMidi, test::Midi({}), 99, 14, Confidence::Low,
         "header length, format or track count wrong"},
        {"MIDI with one track of 100", DetectMidi, test::Midi({100}), 99, 122,
         Confidence::High, ""},
        {"MIDI with 300 tracks, all walked", DetectMidi, test::Midi(ThreeHundredTracks()), 99,
         14 + 300 * 8 + 600, Confidence::High, ""},
        {"MIDI ending at the end of the file", DetectMidi, test::Midi({100, 7}), 0, 137,
         Confidence::High, ""},
        {"MIDI whose last chunk ends 1 past the file", DetectMidi,
         test::Midi({100, 7}).substr(0, 136), 0, std::nullopt},
        {"MIDI whose sizes lead the walk out of the file", DetectMidi,
         MidiWithSecondSize(3, 0x7FFFFFFF), 99, std::nullopt},
        {"MIDI cut inside its header", DetectMidi, test::Midi({}).substr(0, 13), 0, std::nullopt},
        {"MIDI cut inside a size field", DetectMidi, test::Midi({100}).substr(0, 20), 0,
         std::nullopt},
        // Sizes are signed, but a step that does not go forward fails the walk: back to where
        // it was (-8), or further back.
        {"MIDI with a size of -50", DetectMidi, MidiWithSecondSize(2, uint32_t(-50)), 99,
         std::nullopt},
        {"MIDI whose chunk of size -8 is its own next", DetectMidi,
         MidiWithSecondSize(2, uint32_t(-8)), 99, std::nullopt},
        {"MIDI of 65,535 tracks standing still", DetectMidi, StillTracks(), 99, std::nullopt},
        {"MIDI with a size of -7, a step of one byte", DetectMidi,
         MidiWithSecondSize(2, uint32_t(-7)), 99, 14 + 108 + 1, Confidence::High, ""},
        {"MIDI whose size leads before the file's start", DetectMidi,
         MidiWithSecondSize(3, uint32_t(-5000)), 99, std::nullopt},
        {"MIDI whose sizes add up to nothing", DetectMidi, MidiWithSecondSize(2, uint32_t(-130)),
         99, std::nullopt},

        {"HMP of 200 bytes", DetectHmp, test::Hmp("HMIMIDIP", 200, 200), 99, 200,
         Confidence::High, ""},
        {"HMP whose eighth byte is not P", DetectHmp, test::Hmp("HMIMIDIp", 200, 200), 99,
         std::nullopt},
        {"HMP of length 0", DetectHmp, test::Hmp("HMIMIDIP", 0, 200), 99, std::nullopt},
        {"HMP of length -1", DetectHmp, test::Hmp("HMIMIDIP", -1, 200), 99, std::nullopt},
        {"HMP of the lowest length", DetectHmp,
         test::Hmp("HMIMIDIP", std::numeric_limits<int32_t>::min(), 200), 99, std::nullopt},
        {"HMP ending 1 past the file", DetectHmp, test::Hmp("HMIMIDIP", 201, 200), 0,
         std::nullopt},
        {"HMP cut inside its length field", DetectHmp,
         test::Hmp("HMIMIDIP", 200, 200).substr(0, 35), 0, std::nullopt},

        {"MUS of 100 + 20", DetectMus, test::Mus(100, 20, 120), 99, 120, Confidence::High, ""},
        {"MUS of 0 + 0", DetectMus, test::Mus(0, 0, 8), 99, std::nullopt},
        {"MUS beyond 64 KiB keeps the full sum", DetectMus, test::Mus(65535, 100, 65635), 99,
         65635, Confidence::High, ""},
        {"MUS ending 1 past the file", DetectMus, test::Mus(100, 20, 119), 0, std::nullopt},
        {"MUS cut inside its score offset", DetectMus, test::Mus(100, 20, 8).substr(0, 7), 0,
         std::nullopt},
    };
    // Bytes in front let a walk step back before the song without leaving the file. Only the size
    // of -5000 goes further: 1001 + 130 - 5000 is below 0.
    const int64_t before = 1001;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = Embed(before, c.song, c.after);
        const std::optional<Find> find = DetectAt(c.detector, file, before);
        EXPECT_EQ(find.has_value(), c.length.has_value());
        // A mismatch was reported just above and does not stop the test, so both must be there
        // before either is read.
        if (find && c.length) {
            EXPECT_EQ(find->start, before);
            EXPECT_EQ(find->length, *c.length);
            // Stops before a null reason reaches the rating check.
            ASSERT_NE(c.reason, nullptr) << "the case states no rating";
            test::ExpectRated(*find, c.confidence, c.reason);
        }
    }
}

TEST(MidiFamily, LabelsAndExtensions) {
    // The songs stand back to back, so each position is the sum of what comes before: 3, then 3 +
    // 27 = 30, 30 + 40 = 70 and 70 + 18 = 88. A change to one song's size moves those behind it.
    const std::string file = Filler(3) + test::Midi({5}) + test::Hmp("HMIMIDIP", 40, 40) +
                             test::Mus(10, 8, 18) + test::Cmf(10);
    EXPECT_EQ(ShownOf(DetectAt(DetectMidi, file, 3)),
              (Shown{3, 27, "MIDI File", "MID", "", Confidence::High, ""}));
    EXPECT_EQ(ShownOf(DetectAt(DetectHmp, file, 30)),
              (Shown{30, 40, "HMP MIDI file", "HMP", "", Confidence::High, ""}));
    // Low is right here: 10 and 8 add up to the 18 bytes, which leaves no room for a score behind
    // a MUS header.
    EXPECT_EQ(ShownOf(DetectAt(DetectMus, file, 70)),
              (Shown{70, 18, "MUS MIDI file", "MUS", "", Confidence::Low,
                     "no score behind the header or too many channels"}));
    EXPECT_EQ(ShownOf(DetectAt(DetectCmf, file, 88)),
              (Shown{88, 10, "CMF File", "CMF", "",
              Confidence::Low, "walk fell back to the rest of the file"}));
}

TEST(MidiFamily, ACreativeMusicFileRunsToTheEndOfTheFile) {
    for (const size_t songBytes : {size_t{4}, size_t{100}, size_t{4000}}) {
        SCOPED_TRACE(songBytes);
        // Song and filler always make 4000 bytes, so the expected length stays the same however
        // much of it is the song, from 4 bytes to all of it.
        const std::string file = Embed(1000, test::Cmf(songBytes), 4000 - songBytes);
        EXPECT_EQ(ShownOf(DetectAt(DetectCmf, file, 1000)),
                  (Shown{1000, 4000, "CMF File", "CMF", "",
                  Confidence::Low, "walk fell back to the rest of the file"}));
    }
}


// An XMI file: a directory form counting its songs, then the catalogue of the songs, each a
// form of its own.
std::string XmiSong(size_t events) {
    // A timbre chunk of 12 bytes: one entry, after its count in little-endian order, unlike the
    // chunk sizes.
    const std::string timbres = test::Bytes().text("TIMB").be32(4).le16(1).u8(0).u8(0).str();
    const std::string body = test::Bytes().text("EVNT").be32(static_cast<uint32_t>(events)).str() +
                             test::Body(events);
    // The form's size counts its type but not its own first 8 bytes. For 100 event bytes it is 4 +
    // 12 + 108 = 124, the song 132 bytes; 31 events give an odd song of 63, written without a pad
    // byte.
    return test::Bytes().text("FORM").be32(static_cast<uint32_t>(4 + timbres.size() + body.size()))
               .text("XMID").str() + timbres + body;
}

std::string Xmi(const std::vector<std::string>& songs, std::string_view catalogueType = "XMID") {
    std::string catalogue;
    for (const std::string& song : songs) catalogue += song;
    // The directory is fixed at 22 bytes: 8 of form header, then 14 for the type, the INFO header
    // and the song count at 20. The catalogue's size counts its type too.
    return test::Bytes().text("FORM").be32(14).text("XDIR").text("INFO").be32(2)
               .le16(static_cast<uint16_t>(songs.size())).text("CAT ")
               .be32(static_cast<uint32_t>(4 + catalogue.size())).text(catalogueType).str() +
           catalogue;
}

TEST(MidiFamilyXmi, TheDirectoryAndItsCatalogueAreOneFind) {
    // 22 + 12 + 132 + 63 = 229 bytes. The odd song comes last, so no form has to be found behind
    // it.
    const std::string two = Xmi({XmiSong(100), XmiSong(31)});
    // A directory of odd size, written with its pad byte and without.
    std::string odd = two;
    odd.replace(4, 4, test::Bytes().be32(15).str());
    // Copied after the size became 15 but before any byte goes in, so the two variants differ in
    // the pad byte alone: 231 bytes against 230.
    std::string oddUnpadded = odd;
    odd.insert(22, std::string("\x01\0", 2));  // the fifteenth byte, then the pad byte
    oddUnpadded.insert(22, 1, '\x01');
    std::string noCount = Xmi({XmiSong(10)});
    // Clears both bytes of the count; the catalogue still holds its song, so only the directory is
    // in doubt.
    noCount[20] = noCount[21] = '\0';
    struct Case {
        const char* what;
        std::string file;
        int64_t length;
        std::string label;
        Confidence confidence;
        const char* reason;
    } cases[] = {
        {"two songs", two, static_cast<int64_t>(two.size()), "XMI MIDI file", Confidence::High,
         ""},
        {"an odd directory and its pad byte", odd, static_cast<int64_t>(odd.size()),
         "XMI MIDI file", Confidence::High, ""},
        {"an odd directory without its pad byte", oddUnpadded,
         static_cast<int64_t>(oddUnpadded.size()), "XMI MIDI file", Confidence::High, ""},
        {"a song count of 0", noCount, static_cast<int64_t>(noCount.size()), "XMI MIDI file",
         Confidence::Medium, "no song count in the directory"},
        {"a catalogue of no song", Xmi({"JUNKJUNKJUNK"}), 46, "XMI MIDI file",
         Confidence::Medium, "the catalogue does not open with a song"},
        // Without its catalogue the directory is a container of its own, as any other form.
        {"a catalogue of another type", Xmi({XmiSong(10)}, "XMIX"), 22,
         "Unknown IFF file (XDIR)", Confidence::High, ""},
        {"a catalogue the file cuts short", two.substr(0, two.size() - 1), 22,
         "Unknown IFF file (XDIR)", Confidence::High, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No filler behind: in the case cut short it would take the place of the lost last byte,
        // and the catalogue would seem complete.
        const auto find = DetectAt(DetectForm, Embed(5, c.file, 0), 5);
        ASSERT_TRUE(find);
        EXPECT_EQ(find->start, 5);
        EXPECT_EQ(find->length, c.length);
        EXPECT_EQ(find->Label(), c.label);
        test::ExpectRated(*find, c.confidence, c.reason);
    }
    // A song alone is an XMI find as before, through the IFF detector.
    const std::string song = XmiSong(40);
    // With 9 bytes behind, the length shows that the form's own size sets the end: 8 + 4 + 12 + 8
    // + 40 = 72.
    const auto alone = DetectAt(DetectForm, Embed(5, song, 9), 5);
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->length, static_cast<int64_t>(song.size()));
    EXPECT_EQ(alone->Label(), "XMI MIDI file");
    test::ExpectRated(*alone, Confidence::High, "");
}

}  // namespace
}  // namespace delvaro
