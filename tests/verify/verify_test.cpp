// Verification by the decoders: real files of each family are verified (music with its
// duration), fakes that carry the right magic are not, and formats without a decoder get none.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/demo_file.h"
#include "support/detector_testing.h"
#include "support/fixture_writer.h"
#include "verify/verify_testing.h"

namespace delvaro {
namespace {

using test::ExpectRefused;
using test::ExpectVerified;
using test::Garbage;
using test::Verify;

// Checks the decoders against what this build was compiled with. The DELVARO_HAVE macros become
// constants that say which formats must be covered, and the shared helpers expect a verdict for a
// covered format and none for another, so the same tests hold in every build. Real fixtures and
// the demo modules must be verified; garbage behind a magic, finds cut short and Ogg finds that
// run on must be refused. Fixtures are found from this source file's own path, whatever the
// working directory.
const std::filesystem::path Detect =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "detect";

std::string Fixture(const std::string& relative) {
    const std::string bytes = test::ReadWholeFile((Detect / relative).string());
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and the test goes on with an empty string.
    EXPECT_FALSE(bytes.empty()) << "missing fixture " << relative;
    return bytes;
}

#ifdef DELVARO_HAVE_OPENMPT
// Constants rather than conditional code in the tests: the tables keep all their rows in every
// build, and a row's expectation turns with the flag.
constexpr bool Openmpt = true;
#else
constexpr bool Openmpt = false;
#endif
#ifdef DELVARO_HAVE_XMP
constexpr bool Xmp = true;
#else
constexpr bool Xmp = false;
#endif
#ifdef DELVARO_HAVE_SNDFILE
constexpr bool Sndfile = true;
#else
constexpr bool Sndfile = false;
#endif
#ifdef DELVARO_HAVE_VORBIS
constexpr bool Vorbis = true;
#else
constexpr bool Vorbis = false;
#endif
#ifdef DELVARO_HAVE_PNG
constexpr bool Png = true;
#else
constexpr bool Png = false;
#endif
#ifdef DELVARO_HAVE_GIF
constexpr bool Gif = true;
#else
constexpr bool Gif = false;
#endif
#ifdef DELVARO_HAVE_JPEG
constexpr bool Jpeg = true;
#else
constexpr bool Jpeg = false;
#endif
#ifdef DELVARO_HAVE_MIDI_WALK
constexpr bool MidiWalk = true;
#else
constexpr bool MidiWalk = false;
#endif

TEST(VerifyCoverage, EachDecoderThatWasBuiltCoversItsFormats) {
    // In a row such as {FormatId::Png, Png} the second name is the constant above, not the format.
    // Rows with false have no decoder in any build.
    const struct {
        FormatId format;
        bool built;
    } cases[] = {
        {FormatId::Mod, Openmpt},   {FormatId::It, Openmpt},      {FormatId::Ams, Openmpt},
        {FormatId::F669, Openmpt},  {FormatId::Fnk, Xmp},         {FormatId::Wave, Sndfile},
        {FormatId::Voc, Sndfile},   {FormatId::Svx8, Sndfile},    {FormatId::Ogg, Vorbis},
        {FormatId::Png, Png},       {FormatId::Gif, Gif},         {FormatId::Jpeg, Jpeg},
        {FormatId::Midi, MidiWalk}, {FormatId::Bmp, false},       {FormatId::Pcx, false},
        {FormatId::Xmi, false},     {FormatId::SoundFont, false}, {FormatId::Uni, false},
        {FormatId::Avi, false},     {FormatId::Custom, false},    {FormatId::PartialCopy, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Format(c.format).type);
        // Equality works both ways: a decoder that was built but is not used fails, and so does a
        // format claimed without its decoder.
        EXPECT_EQ(VerifyCovers(c.format), c.built);
    }
    // Any one decoder is enough. One added later needs its flag here too, or a build with that
    // decoder alone would fail.
    EXPECT_EQ(VerifyAvailable(),
              Openmpt || Xmp || Sndfile || Vorbis || Png || Gif || Jpeg || MidiWalk);
}

TEST(VerifyCoverage, AFormatWithoutADecoderGetsNoneAndAnyOtherRefusesNoBytes) {
    // Walking the whole table takes in new rows without a change here.
    for (const FormatRow& row : FormatTable) {
        SCOPED_TRACE(row.type);
        const Verification v = Verify(row.id, "");
        if (VerifyCovers(row.id)) {
            // The verdict has three states: no value means no decoder, false a refusal, true a
            // verified find. It must hold a value before it is read.
            ASSERT_TRUE(v.verified.has_value());
            EXPECT_FALSE(*v.verified);
            EXPECT_FALSE(v.reason.empty());
        } else {
            EXPECT_FALSE(v.verified.has_value());
            EXPECT_FALSE(v.duration.has_value());
            EXPECT_TRUE(v.reason.empty());
        }
    }
}

TEST(VerifyRealFiles, OneOfEachFamilyIsVerifiedWithItsDuration) {
    const struct {
        FormatId format;
        const char* file;
        double seconds;  // 0 for pictures, which have none
    } cases[] = {
        {FormatId::Wave, "media/fixtures/tone.wav", 0.25},
        {FormatId::Aiff, "media/fixtures/tone.aiff", 0.25},
        {FormatId::Au, "media/fixtures/tone.au", 0.25},
        {FormatId::Voc, "media/fixtures/tone.voc", 0.25},
        {FormatId::Svx8, "media/fixtures/tone.8svx", 0.25},
        {FormatId::Ogg, "media/fixtures/tone.ogg", 0.25},
        {FormatId::Mp3, "media/fixtures/xing.mp3", 1.0},
        {FormatId::Flac, "media/fixtures/tone.flac", 0.5},
        {FormatId::Midi, "synth/fixtures/scale.mid",
         4.0},  // 768 ticks of 96 a beat at 120 a minute
        {FormatId::Png, "media/fixtures/picture.png", 0},
        {FormatId::Gif, "media/fixtures/animated.gif", 0},
        {FormatId::Jpeg, "media/fixtures/progressive.jpg", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Verification v = Verify(c.format, Fixture(c.file));
        ExpectVerified(c.format, v);
        // Zero turns off the comparison only; that a picture has no duration at all is checked in
        // ExpectVerified.
        if (c.seconds > 0 && v.duration) {
            // A hundredth of a second leaves room for decoders that round to whole blocks or
            // frames.
            EXPECT_NEAR(*v.duration, c.seconds, 0.01);
        }
    }
}

// The demo file's modules, as make_demo writes them, each cut out where its manifest says.
TEST(VerifyRealFiles, TheDemoModulesAreVerifiedWithTheirDuration) {
    test::TempDir dir;
    ASSERT_EQ(test::RunMakeDemo(dir.file("GAME.DAT"), dir.file("manifest")), 0);
    const std::string demo = test::ReadWholeFile(dir.file("GAME.DAT"));
    // Counted because a manifest that read as empty would skip the loop and let the test pass with
    // nothing verified.
    size_t modules = 0;
    for (const test::Embedded& m : test::ReadManifest(dir.file("manifest"))) {
        SCOPED_TRACE(m.title);
        const FormatRow* row = nullptr;
        for (const FormatRow& r : FormatTable) {
            // The family is compared as well as the extension, so a row of another family with the
            // same extension is not taken. The loop runs to the end, so of two matching Module
            // rows the later would win.
            if (r.family == FormatFamily::Module && r.extension == m.extension) row = &r;
        }
        // Ends the test before the null pointer could be followed.
        ASSERT_NE(row, nullptr) << m.extension;
        const std::string find =
            demo.substr(static_cast<size_t>(m.offset), static_cast<size_t>(m.length));
        ExpectVerified(row->id, Verify(row->id, find));
        ++modules;
    }
    EXPECT_GT(modules, 1u);
}

// Overwrites garbage in place, so the length stays as asked: offset 1080 with a four-letter tag
// changes bytes 1080 to 1083. The magic must fit within the length; otherwise the string would
// grow, or replace would throw for an offset past the end.
std::string WithMagicAt(size_t offset, const std::string& magic, size_t length) {
    std::string bytes = Garbage(length);
    bytes.replace(offset, magic.size(), magic);
    return bytes;
}

TEST(VerifyFakes, TheRightMagicWithGarbageAfterIsRefused) {
    // The length 12 is needed because the literal holds zero bytes, at the first of which the
    // string would otherwise end. The size field F8 0F 00 00 is little-endian 4088, the 4096 bytes
    // less the 8 before the form type, so the outer size is right.
    const std::string riffWave = std::string("RIFF\xF8\x0F\0\0WAVE", 12);
    // The same 4088, big-endian here. The literal is split because a hex escape takes every hex
    // digit that follows, and the A of AIFF is one.
    const std::string formAiff = std::string(
        "FORM\0\0\x0F\xF8"
        "AIFF",
        12);
    // Split for the same reason: the 8 of 8SVX would be read into the escape.
    const std::string form8svx = std::string(
        "FORM\0\0\x0F\xF8"
        "8SVX",
        12);
    const std::string png = "\x89PNG\r\n\x1A\n";
    // The magic stands where each format has it, such as 1080 for a MOD and 44 for an S3M. The
    // MIDI row has a whole valid header, format 1 with 2 tracks at 96 ticks, so the walk gets past
    // it and must refuse the garbage where a track should start.
    const struct {
        FormatId format;
        std::string bytes;
    } cases[] = {
        {FormatId::Mod, WithMagicAt(1080, "M.K.", 4096)},
        {FormatId::S3m, WithMagicAt(44, "SCRM", 4096)},
        {FormatId::Xm, WithMagicAt(0, "Extended Module: ", 4096)},
        {FormatId::It, WithMagicAt(0, "IMPM", 4096)},
        {FormatId::Mtm, WithMagicAt(0, "MTM\x10", 4096)},
        {FormatId::Fnk, WithMagicAt(0, "Funk", 4096)},
        {FormatId::Wave, WithMagicAt(0, riffWave, 4096)},
        {FormatId::Aiff, WithMagicAt(0, formAiff, 4096)},
        {FormatId::Svx8, WithMagicAt(0, form8svx, 4096)},
        {FormatId::Au, WithMagicAt(0, ".snd", 4096)},
        {FormatId::Voc, WithMagicAt(0, "Creative Voice File\x1A", 4096)},
        {FormatId::Ogg, WithMagicAt(0, "OggS", 4096)},
        {FormatId::Png, WithMagicAt(0, png, 4096)},
        {FormatId::Gif, WithMagicAt(0, "GIF89a", 4096)},
        {FormatId::Jpeg, WithMagicAt(0, "\xFF\xD8\xFF\xE0", 4096)},
        {FormatId::Midi, WithMagicAt(0, std::string("MThd\0\0\0\6\0\1\0\2\0\x60", 14), 4096)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Format(c.format).type);
        // Only the common start of the reason is compared, as what follows differs between
        // decoders.
        ExpectRefused(c.format, Verify(c.format, c.bytes), "the decoder rejected it");
    }
}

// A real file with its last byte lost: the decoder sees the find alone, so the loss shows, even
// where the bytes after it in the file would make it whole.
TEST(VerifyFakes, AFindOneByteShortIsRefusedThoughTheFileGoesOn) {
    const struct {
        FormatId format;
        const char* file;
    } cases[] = {
        {FormatId::Ogg, "media/fixtures/tone.ogg"},
        {FormatId::Png, "media/fixtures/picture.png"},
        {FormatId::Gif, "media/fixtures/still89.gif"},
        {FormatId::Jpeg, "media/fixtures/baseline.jpg"},
        {FormatId::Midi, "synth/fixtures/scale.mid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string real = Fixture(c.file);
        const std::string file = test::Embed(100, real, 100);
        // The real file starts 100 bytes in. The pointer looks into the string, which must stay
        // alive and unchanged through both calls.
        const auto* find = reinterpret_cast<const uint8_t*>(file.data()) + 100;
        // The whole find is verified first, which proves the offset right; the refusal after it
        // can then come only from the missing byte.
        ExpectVerified(c.format, VerifyFind(c.format, {find, real.size()}));
        // The lost byte still lies in memory just behind the find, so a decoder that read past the
        // given size would accept it and fail this check.
        ExpectRefused(c.format, VerifyFind(c.format, {find, real.size() - 1}),
                      "the decoder rejected it");
    }
}

// An Ogg find ends with the last page of its last stream: a find that runs on into the next
// file's first page, or into bytes of no page, is not one.
TEST(VerifyFakes, AnOggFindThatRunsOnPastItsLastPageIsRefused) {
    const std::string tone = Fixture("media/fixtures/tone.ogg");
    const std::string next = Fixture("media/fixtures/short.ogg");
    // The first row's 40 bytes begin a page but do not finish it; the second row's begin none. The
    // two reasons must therefore differ.
    const struct {
        std::string bytes;
        const char* reason;
    } cases[] = {
        {tone + next.substr(0, 40), "the decoder rejected it: the last page is cut short"},
        {tone + Garbage(40), "the decoder rejected it: bytes that are no Ogg page"},
    };
    for (const auto& c : cases) {
        ExpectRefused(FormatId::Ogg, Verify(FormatId::Ogg, c.bytes), c.reason);
    }
    // The two files back to back are a chain of two streams, and their durations add up.
    const Verification chain = Verify(FormatId::Ogg, tone + next);
    ExpectVerified(FormatId::Ogg, chain);
    if (chain.duration) {
        // The tone alone lasts 0.25 seconds, so a decoder that stopped after the first stream
        // would be 0.10 short.
        EXPECT_NEAR(*chain.duration, 0.35, 0.01);
    }
}

}  // namespace
}  // namespace delvaro
