// RIFF and IFF containers: labels, extensions and detail lines by form type, lengths from the
// top-level size, and the sizes that must come to nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "detect/detectors.h"
#include "support/detector_testing.h"
#include "support/fixture_writer.h"
#include "support/scan_harness.h"

namespace delvaro {
namespace {

using test::Body;
using test::Bytes;
using test::DetectAt;
using test::Shown;
using test::ShownOf;
using test::Embed;

// The size is written as given and the bytes are the true length, so the two may contradict each
// other. The header takes 12 bytes; a smaller count would wrap around in the subtraction.
std::string Riff(std::string_view formType, uint32_t size, size_t bytes) {
    Bytes b;
    b.text("RIFF").le32(size).text(formType);
    return b.str() + Body(bytes - b.size());
}

// Like Riff, but big-endian and with the start of a BMHD chunk whatever the form type. Width and
// height lie at offsets 20 and 22, so a count below 24 cuts into them or leaves them out.
std::string Iff(std::string_view formType, uint32_t size, size_t bytes, uint16_t width = 320,
                uint16_t height = 200) {
    Bytes b;
    b.text("FORM").be32(size).text(formType).text("BMHD").be32(20).be16(width).be16(height);
    // The header may already be longer than wanted: the check keeps the subtraction from wrapping,
    // and the resize below then cuts the header short.
    std::string out = b.str() + Body(bytes > b.size() ? bytes - b.size() : 0);
    out.resize(bytes);
    return out;
}

TEST(RiffContainer, FormTypeGivesLabelAndExtension) {
    struct Case {
        const char* formType;
        const char* label;
        const char* extension;
        Confidence confidence;
        const char* reason;
    } cases[] = {
        // The contents are no chunks, which the known forms are rated down for less.
        {"WAVE", "Windows Wave file", "WAV", Confidence::Medium, "chunks do not fill the form"},
        {"sfbk", "Emu SoundFont file (AWE32)", "SBK", Confidence::Medium,
         "chunks do not fill the form"},
        {"AVI ", "Windows AVI file", "AVI", Confidence::Medium, "chunks do not fill the form"},
        {"DSMF", "Digital Sound Module", "DSM", Confidence::Medium, "chunks do not fill the form"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formType);
        const std::string file = Embed(101, Riff(c.formType, 36, 44), 33);
        const auto find = DetectAt(DetectRiff, file, 101);
        ASSERT_TRUE(find);
        EXPECT_EQ(ShownOf(*find),
                  (Shown{101, 44, c.label, c.extension, "", c.confidence, c.reason}));
    }
}

TEST(RiffContainer, LengthMustBePositiveAndEndInsideTheFile) {
    struct Case {
        const char* what;
        uint32_t size;
        size_t after;  // file bytes behind the 44 of the container
        bool found;
        Confidence confidence = Confidence::High;
        const char* reason = nullptr;
    } cases[] = {
        {"ending at the end of the file", 36, 0, true, Confidence::Medium,
         "chunks do not fill the form"},
        {"ending a byte past the end", 37, 0, false},
        {"empty contents", 0, 99, true, Confidence::Medium, "chunks do not fill the form"},
        {"2^31 - 8", 0x7FFFFFF8, 99, false},
        {"2^32 - 8", 0xFFFFFFF8, 99, false},
        // Negative sizes, also those that would leave a length of 1 to 7 bytes.
        {"-7", 0xFFFFFFF9, 99, false},
        {"-1", 0xFFFFFFFF, 99, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = Embed(7, Riff("WAVE", c.size, 44), c.after);
        const auto find = DetectAt(DetectRiff, file, 7);
        EXPECT_EQ(find.has_value(), c.found);
        if (find) {
            EXPECT_EQ(find->length, int64_t{c.size} + 8);
            ASSERT_NE(c.reason, nullptr) << "the case states no rating";
            test::ExpectRated(*find, c.confidence, c.reason);
        }
    }
    // The file ends inside the header.
    EXPECT_FALSE(DetectAt(DetectRiff, Embed(7, "RIFF\x04\0\0\0WAV", 0), 7));
}

// A wave of 8-bit mono PCM at 8000 Hz: "fmt ", then "data" of the size given, holding as many
// bytes as given, and the chunks given after it; the form's size as given (-1: what it holds).
std::string Wave(int64_t formSize, uint32_t dataSize, size_t dataBytes,
                 const std::string& after = "") {
    Bytes b;
    b.text("fmt ").le32(16).le16(1).le16(1).le32(8000).le32(8000).le16(1).le16(8);
    b.text("data").le32(dataSize).text(Body(dataBytes)).text(after);
    const uint32_t size = formSize >= 0 ? static_cast<uint32_t>(formSize)
                                        : static_cast<uint32_t>(4 + b.size());
    return Bytes().text("RIFF").le32(size).text("WAVE").str() + b.str();
}

// The length the chunks give where the form's size falls short of its data chunk: readers take
// the data chunk whole. Nothing that follows the form otherwise joins it.
TEST(RiffContainer, WaveLengthFollowsItsDataChunkPastTheFormSize) {
    const std::string list = Bytes().text("LIST").le32(4).text("INFO").str();
    std::string mono0 = Wave(0, 100, 100);
    mono0[22] = 0;  // the format chunk's channels
    // A wave of form size 0 with empty chunks between its format and data chunks.
    auto junkBefore = [](int junk) {
        const std::string wave = Wave(0, 100, 100);
        std::string chunks;
        for (int i = 0; i < junk; ++i) chunks += Bytes().text("JUNK").le32(0).str();
        return wave.substr(0, 36) + chunks + wave.substr(36);
    };
    struct Case {
        const char* what;
        std::string wave;
        std::string after;  // the bytes of the file behind the wave
        int64_t length;
        Confidence confidence;
        const char* reason;
    } cases[] = {
        {"sizes right", Wave(-1, 100, 100), test::Filler(50), 144, Confidence::High, ""},
        {"zero padding after the form", Wave(-1, 100, 100), std::string(2004, '\0'), 144,
         Confidence::High, ""},
        // A writer that never updated the form's size (the data chunk's it did).
        {"a form size that covers the header alone", Wave(36, 100, 100), test::Filler(50), 144,
         Confidence::High, ""},
        {"the same, the data odd and the file ending without its pad byte", Wave(36, 99, 99), "",
         143, Confidence::High, ""},
        {"a form size 4 short of the data", Wave(132, 100, 100), test::Filler(50), 144,
         Confidence::High, ""},
        {"the form's size counting the list behind the data short", Wave(146, 100, 100, list),
         test::Filler(50), 154, Confidence::Medium, "chunks do not fill the form"},
        {"a data chunk past the end of the file", Wave(36, 1000, 100), "", 44, Confidence::Medium,
         "chunks do not fill the form"},
        // A writer that left the form's size 0, or stopped short of the data chunk's header: the
        // chunks behind the form lead to it, and the sound is rated by its own fields.
        {"a form size of 0", Wave(0, 100, 100), test::Filler(50), 144, Confidence::High, ""},
        {"a form size of 4: the form type alone", Wave(4, 100, 100), test::Filler(50), 144,
         Confidence::High, ""},
        {"a form size of 19, ending inside the format chunk", Wave(19, 100, 100),
         test::Filler(50), 144, Confidence::High, ""},
        {"a form size covering the format chunk alone", Wave(28, 100, 100), test::Filler(50), 144,
         Confidence::High, ""},
        {"a form size of 0, no channels", mono0, test::Filler(50), 144, Confidence::Low,
         "channels, sample rate or block size out of range"},
        {"a form size of 0, the data the 16th chunk behind it", junkBefore(14), test::Filler(50),
         144 + 14 * 8, Confidence::High, ""},
        {"a form size of 0, the data the 17th chunk behind it", junkBefore(15), test::Filler(50), 8,
         Confidence::Medium, "chunks do not fill the form"},
        // Readers take the data to the end of the file where neither size holds it.
        {"a form size of 0, the data past the end of the file", Wave(0, 1000, 100), "", 144,
         Confidence::Low, "data size not known: the rest of the file"},
        {"a form size of 0, no data chunk", Wave(0, 100, 100).substr(0, 36), test::Filler(50), 8,
         Confidence::Medium, "chunks do not fill the form"},
        {"a form size of 0, the format chunk past the end of the file",
         Wave(0, 100, 100).substr(0, 30), "", 8, Confidence::Medium,
         "chunks do not fill the form"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto find = DetectAt(DetectRiff, Embed(7, c.wave, 0) + c.after, 7);
        ASSERT_TRUE(find);
        EXPECT_EQ(ShownOf(*find), (Shown{7, c.length, "Windows Wave file", "WAV", "", c.confidence,
                                         c.reason}));
    }
    // Other forms end where their size says, chunks behind them or not.
    for (const char* formType : {"AVI ", "ABCD"}) {
        SCOPED_TRACE(formType);
        std::string form = Wave(0, 100, 100);
        form.replace(8, 4, formType);
        const auto find = DetectAt(DetectRiff, Embed(7, form, 50), 7);
        ASSERT_TRUE(find);
        EXPECT_EQ(find->length, 8);
    }
}

const std::filesystem::path Fixtures = std::filesystem::path(__FILE__).parent_path() / "fixtures";

// Written to a pipe, a wave cannot go back to fill in its sizes: ffmpeg leaves both all ones, SoX
// both near 2^31, a writer that streams from the start 0. Readers take its data to the end of
// the file, which is all that bounds the find.
TEST(RiffContainer, WaveWrittenToAPipeRunsToTheEndOfTheFile) {
    const std::string ffmpeg = test::ReadWholeFile((Fixtures / "piped_ffmpeg.wav").string());
    const std::string sox = test::ReadWholeFile((Fixtures / "piped_sox.wav").string());
    ASSERT_FALSE(ffmpeg.empty() || sox.empty());
    struct Case {
        const char* what;
        std::string wave;
        bool found;
    } cases[] = {
        {"ffmpeg: both sizes all ones", ffmpeg, true},
        {"SoX: both sizes past the end of the file", sox, true},
        {"both sizes 0", Wave(0, 0, 100), true},
        {"the form's size all ones, the data's 0", Wave(0xFFFFFFFF, 0, 100), true},
        {"the form's size all ones, no data chunk", Wave(0xFFFFFFFF, 0, 100).substr(0, 36), false},
        {"the form's size past the end, no data chunk", Wave(200, 100, 100).substr(0, 36),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = Embed(33, c.wave, 0) + test::Filler(40);
        const auto find = DetectAt(DetectRiff, file, 33);
        ASSERT_EQ(find.has_value(), c.found);
        if (!find) continue;
        EXPECT_EQ(ShownOf(*find), (Shown{33, static_cast<int64_t>(file.size()) - 33,
                                         "Windows Wave file", "WAV", "", Confidence::Low,
                                         "data size not known: the rest of the file"}));
        EXPECT_TRUE(find->restOfData);
    }
    // A data chunk's size of 0 where the form's size covers it is an empty sound.
    const auto empty = DetectAt(DetectRiff, Embed(33, Wave(-1, 0, 0), 40), 33);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->length, 44);
    EXPECT_FALSE(empty->restOfData);
    // The other kinds of form end where their size says: all ones is no size.
    std::string avi = Wave(0xFFFFFFFF, 0, 100);
    avi.replace(8, 4, "AVI ");
    EXPECT_FALSE(DetectAt(DetectRiff, Embed(33, avi, 40), 33));
}

// A form whose size counts the pad byte of its odd last chunk, in a file that ends without it: the
// chunks are whole, and readers take it. The byte missing for any other reason leaves no form.
constexpr const char* Unpadded = "the last chunk's pad byte is missing at the end of the file";

TEST(ChunkForm, TheLastPadByteMissingAtTheEndOfTheFile) {
    // Audio interchange with a sound chunk of the samples given, the form's size counting its pad.
    auto aiff = [](uint32_t samples) {
        const uint32_t padded = samples + (samples & 1);
        return Bytes()
            .text("FORM").be32(4 + 26 + 16 + padded).text("AIFF")
            .text("COMM").be32(18).be16(1).be32(samples).be16(8)
            .be16(16383 + 13).be32(0xFA000000).be32(0)
            .text("SSND").be32(8 + samples).be32(0).be32(0).text(Body(samples))
            .str();
    };
    std::string mono0 = Wave(4 + 24 + 8 + 99 + 1, 99, 99);
    mono0[22] = 0;  // the format chunk's channels
    struct Case {
        const char* what;
        Detector detect;
        std::string form;  // the file ends with it
        bool found;
        Confidence confidence = Confidence::Medium;
        const char* reason = Unpadded;
    } cases[] = {
        {"a wave", DetectRiff, Wave(4 + 24 + 8 + 99 + 1, 99, 99), true},
        {"an audio interchange file", DetectIff, aiff(9), true},
        {"a wave of no channels, rated by its chunks", DetectRiff, mono0, true, Confidence::Low,
         "channels, sample rate or block size out of range"},
        {"an even last chunk one byte short", DetectIff, aiff(10).substr(0, 63), false},
        {"an odd last chunk two bytes short", DetectIff, aiff(9).substr(0, 62), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = Embed(19, c.form, 0);
        const auto find = DetectAt(c.detect, file, 19);
        ASSERT_EQ(find.has_value(), c.found);
        if (!find) continue;
        EXPECT_EQ(find->length, static_cast<int64_t>(c.form.size()));
        test::ExpectRated(*find, c.confidence, c.reason);
    }
    // With a byte behind it the form is whole, its size right.
    const auto padded = DetectAt(DetectIff, Embed(19, aiff(9), 1), 19);
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->length, static_cast<int64_t>(aiff(9).size()) + 1);
    test::ExpectRated(*padded, Confidence::High, "");
}

// A digital sound module: its song header first, the chunks its counts call for.
TEST(RiffContainer, DigitalSoundModuleRatedByItsChunks) {
    auto module = [](uint16_t orders, uint16_t samples, uint16_t patterns, uint16_t tracks,
                     bool inst, bool patt, const char* firstId = "SONG") {
        Bytes song;
        song.text(firstId).le32(192).text(std::string(28, 'n')).le16(0x200).le16(0).le16(0)
            .le16(0).le16(orders).le16(samples).le16(patterns).le16(tracks)
            .text(std::string(4 + 16 + 128, '\x01'));
        if (inst) song.text("INST").le32(64).text(Body(64));
        if (patt) song.text("PATT").le32(6).le16(6).le32(0);
        return Bytes().text("RIFF").le32(static_cast<uint32_t>(4 + song.size())).text("DSMF").str() +
               song.str();
    };
    struct Case {
        const char* what;
        std::string form;
        Confidence confidence;
        const char* reason;
    } cases[] = {
        {"a song of one sample and one pattern", module(1, 1, 1, 4, true, true), Confidence::High,
         ""},
        {"no song header first", module(1, 1, 1, 4, true, true, "SONX"), Confidence::Medium,
         "no song header first"},
        {"17 tracks", module(1, 1, 1, 17, true, true), Confidence::Low,
         "orders, samples, patterns or tracks out of range"},
        {"no tracks", module(1, 1, 1, 0, true, true), Confidence::Low,
         "orders, samples, patterns or tracks out of range"},
        {"129 orders", module(129, 1, 1, 4, true, true), Confidence::Low,
         "orders, samples, patterns or tracks out of range"},
        {"samples counted, no INST", module(1, 1, 1, 4, false, true), Confidence::Medium,
         "no INST or PATT chunk for the song's counts"},
        {"patterns counted, no PATT", module(1, 1, 1, 4, true, false), Confidence::Medium,
         "no INST or PATT chunk for the song's counts"},
        {"none counted, none there", module(1, 0, 0, 4, false, false), Confidence::High, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto find = DetectAt(DetectRiff, Embed(5, c.form, 20), 5);
        ASSERT_TRUE(find);
        EXPECT_EQ(find->length, static_cast<int64_t>(c.form.size()));
        test::ExpectRated(*find, c.confidence, c.reason);
    }
}

TEST(IffContainer, FormTypeGivesLabelExtensionAndDetail) {
    struct Case {
        const char* formType;
        const char* label;
        const char* extension;
        const char* detail;
        Confidence confidence;
        const char* reason;
    } cases[] = {
        // A bitmap header of body bytes behind its size; then no chunks.
        {"ILBM", "LBM Picture", "LBM", "Resolution: 320 x 200", Confidence::Low,
         "plane count out of range"},
        {"PBM ", "LBM Picture", "LBM", "Resolution: 320 x 200", Confidence::Low,
         "plane count out of range"},
        {"ANBM", "De Luxe Paint Animation", "ANM", "", Confidence::Medium,
         "chunks do not fill the form"},
        {"ANIM", "De Luxe Paint Animation", "ANM", "", Confidence::Medium,
         "chunks do not fill the form"},
        {"XMID", "XMI MIDI file", "XMI", "", Confidence::Medium, "chunks do not fill the form"},
        {"8SVX", "8-bit SVX sound file", "8SX", "", Confidence::Medium,
         "chunks do not fill the form"},
        {"AIFF", "AIFF sound file", "AIF", "", Confidence::Medium, "chunks do not fill the form"},
        {"AIFC", "AIFF sound file", "AIF", "", Confidence::Medium, "chunks do not fill the form"},
        {"CAT ", "Unknown IFF file (CAT )", "IFF", "", Confidence::Low,
         "chunks do not fill the form"},
        {"ilbm", "Unknown IFF file (ilbm)", "IFF", "", Confidence::Low,
         "chunks do not fill the form"},
        {"aiff", "Unknown IFF file (aiff)", "IFF", "", Confidence::Low,
         "chunks do not fill the form"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formType);
        const std::string file = Embed(333, Iff(c.formType, 40000, 40008), 1);
        const auto find = DetectAt(DetectIff, file, 333);
        ASSERT_TRUE(find);
        EXPECT_EQ(ShownOf(*find),
                  (Shown{333, 40008, c.label, c.extension, c.detail, c.confidence, c.reason}));
    }
}

TEST(IffContainer, LengthMustBePositiveAndEndInsideTheFile) {
    struct Case {
        const char* what;
        uint32_t size;
        size_t after;
        bool found;
        Confidence confidence = Confidence::High;
        const char* reason = nullptr;
    } cases[] = {
        {"ending at the end of the file", 92, 0, true, Confidence::Medium,
         "chunks do not fill the form"},
        {"ending a byte past the end", 93, 0, false},
        {"odd size, no pad byte", 91, 0, true, Confidence::Medium, "chunks do not fill the form"},
        {"2^31 - 8", 0x7FFFFFF8, 99, false},
        {"2^32 - 8", 0xFFFFFFF8, 99, false},
        {"-7", 0xFFFFFFF9, 99, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = Embed(9, Iff("8SVX", c.size, 100), c.after);
        const auto find = DetectAt(DetectIff, file, 9);
        EXPECT_EQ(find.has_value(), c.found);
        if (find) {
            EXPECT_EQ(find->length, int64_t{c.size} + 8);
            ASSERT_NE(c.reason, nullptr) << "the case states no rating";
            test::ExpectRated(*find, c.confidence, c.reason);
        }
    }
}

// A form of a kind not known is found only where it looks like a form: a form type of letters and
// digits, blanks only at the end, and a first chunk that is a chunk. "FORM" and "RIFF" with a size
// behind them stand in text and code by the thousand.
TEST(UnknownForm, OnlyAFormThatLooksLikeOneIsFound) {
    struct Case {
        const char* what;
        bool riff;
        std::string formType;
        std::string chunks;  // behind the form type, all inside the form
        bool found;
        Confidence confidence = Confidence::High;
        const char* reason = "";
    } cases[] = {
        {"letters", true, "WEBP", Bytes().text("VP8 ").le32(4).text("abcd").str(), true},
        {"small letters", true, "wave", Bytes().text("data").le32(3).text("abc").str(), true},
        {"digits and a blank at the end", false, "FOR4", Bytes().text("BODY").be32(0).str(), true},
        {"two blanks at the end", false, "AB  ", Bytes().text("BODY").be32(2).text("xy").str(),
         true},
        {"no chunk at all", false, "ROCK", "", true, Confidence::Low, "chunks do not fill"},
        {"a second chunk past the end", false, "ROCK",
         Bytes().text("INTR").be32(2).text("xy").text("SPRK").be32(99).str(), true,
         Confidence::Low, "chunks do not fill"},
        {"a blank inside", false, "A BC", Bytes().text("BODY").be32(0).str(), false},
        {"a blank first", true, " ABC", Bytes().text("data").le32(0).str(), false},
        {"a sign", false, "N>  ", Bytes().text("BODY").be32(0).str(), false},
        {"control bytes", true, "\x1b[2J", Bytes().text("data").le32(0).str(), false},
        {"a first chunk whose identifier is no text", false, "ROCK",
         Bytes().text("\x01" "BCD").be32(0).str(), false},
        {"a first chunk past the end", true, "WEBP", Bytes().text("VP8 ").le32(5).text("abcd").str(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto size = static_cast<uint32_t>(4 + c.chunks.size());
        Bytes form;
        if (c.riff) {
            form.text("RIFF").le32(size);
        } else {
            form.text("FORM").be32(size);
        }
        form.text(c.formType).text(c.chunks);
        const std::string file = Embed(21, form.str(), 300);
        const auto find = DetectAt(c.riff ? DetectRiff : DetectIff, file, 21);
        ASSERT_EQ(find.has_value(), c.found);
        if (!find) continue;
        const std::string label =
            std::string(c.riff ? "Unknown RIFF file (" : "Unknown IFF file (") + c.formType + ")";
        EXPECT_EQ(ShownOf(*find).label, label);
        EXPECT_EQ(find->length, static_cast<int64_t>(form.size()));
        test::ExpectRated(*find, c.confidence, c.reason);
    }
}

// "FORM" and a form type stand in the code of the programs that read them: where the walk cannot
// follow the chunks, a size past 4 MiB is the size field's word alone.
TEST(IffContainer, AFormWhoseChunksDoNotFillItIsLowPastFourMiB) {
    const char* const Unwalked = "chunks do not fill a form of over 4 MiB";
    for (const char* formType : {"8SVX", "AIFF", "ILBM", "ANIM"}) {
        for (const uint32_t length : {4u << 20, (4u << 20) + 1}) {
            SCOPED_TRACE(std::string(formType) + " of " + std::to_string(length) + " bytes");
            const auto find = DetectAt(DetectIff, Iff(formType, length - 8, length, 8, 8), 0);
            ASSERT_TRUE(find);
            const bool past = length > (4u << 20);
            EXPECT_EQ(find->reason == Unwalked, past) << find->reason;
            EXPECT_TRUE(!past || find->confidence == Confidence::Low);
        }
    }
}

// The same for the RIFF kinds: "RIFF" and a form type stand in the programs that read them.
TEST(RiffContainer, AFormWhoseChunksDoNotFillItIsLowPastFourMiB) {
    for (const char* formType : {"AVI ", "sfbk", "WAVE", "DSMF"}) {
        for (const uint32_t length : {4u << 20, (4u << 20) + 2}) {
            SCOPED_TRACE(std::string(formType) + " of " + std::to_string(length) + " bytes");
            const auto find = DetectAt(DetectRiff, Riff(formType, length - 8, length), 0);
            ASSERT_TRUE(find);
            const bool past = length > (4u << 20);
            EXPECT_EQ(find->confidence, past ? Confidence::Low : Confidence::Medium);
            EXPECT_EQ(find->reason, past ? "chunks do not fill a form of over 4 MiB"
                                         : "chunks do not fill the form");
        }
    }
}

// Width and height are read for every container but needed only for a bitmap: a file that ends
// before them rejects a bitmap only.
TEST(IffContainer, ShortFileRejectsOnlyABitmap) {
    // The size of 8 fits the 16 bytes exactly, so the length can't be what rejects it. Nothing may
    // follow in the file, or those bytes would be read as width and height.
    EXPECT_FALSE(DetectAt(DetectIff, Embed(5, Iff("ILBM", 8, 16), 0), 5));
    const auto sound = DetectAt(DetectIff, Embed(5, Iff("AIFF", 8, 16), 0), 5);
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->length, 16);
}

// Through the real scan: found at its place and saved unchanged.
TEST(IffContainer, FoundAndSavedByTheScan) {
    const std::string form = Iff("ILBM", 1000, 1008, 640, 480);
    const auto finds = test::ScanForFinds(Embed(1001, form, 77));
    // Stops here on any other count, as the lines below index the first find. It also means that
    // nothing in the filler around the picture is taken for a find.
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds[0].label, "LBM Picture");
    EXPECT_EQ(finds[0].position, 1001);
    EXPECT_EQ(finds[0].detail, "Resolution: 640 x 480");
    EXPECT_EQ(finds[0].savedName, "1.LBM");
    // All 1008 bytes, with none of the 1001 before or the 77 behind. Compared as a bool, so a
    // failure doesn't print the raw bytes.
    EXPECT_TRUE(finds[0].savedBytes == form);
}

}  // namespace
}  // namespace delvaro
