// What a decoder's yes is worth: random bytes behind a valid header are refused by the decoders
// the format table calls strict and read by those it calls lenient, players that read any bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "support/corpus.h"
#include "support/fixture_writer.h"
#include "verify/verify_testing.h"

namespace delvaro {
namespace {

using test::Bytes;
using test::Garbage;

const std::filesystem::path Fixtures =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "detect";

std::string Fixture(const std::string& relative) {
    const std::string bytes = test::ReadWholeFile((Fixtures / relative).string());
    EXPECT_FALSE(bytes.empty()) << "missing fixture " << relative;
    return bytes;
}

// The file with the bytes from one offset up to another replaced by noise.
std::string NoiseIn(std::string file, size_t from, size_t to, uint32_t seed) {
    if (to > file.size() || from > to) return {};
    file.replace(from, to - from, Garbage(to - from, seed));
    return file;
}

std::string NoiseAfter(const std::string& file, size_t from, uint32_t seed) {
    return NoiseIn(file, from, file.size(), seed);
}

// A 4-channel MOD of one pattern and one sample, both noise.
std::string NoisyMod(uint32_t seed) {
    Bytes mod;
    mod.text("noise").at(20);
    for (int s = 0; s < 31; ++s) {
        mod.fill(22).be16(s == 0 ? 1000 : 0).u8(0).u8(64).be16(0).be16(1);
    }
    mod.u8(1).u8(0x7F).fill(128).text("M.K.");
    return mod.str() + Garbage(1024 + 2000, seed);
}

// An XM of one packed pattern of noise and no instruments.
std::string NoisyXm(uint32_t seed) {
    Bytes xm;
    xm.text("Extended Module: ").text("noise").at(37).u8(0x1A).text("tracker").at(58).le16(0x104);
    xm.le32(276).le16(1).le16(0).le16(4).le16(1).le16(0).le16(1).le16(6).le16(125).fill(256);
    xm.le32(9).u8(0).le16(64).le16(1024);
    return xm.str() + Garbage(1024, seed);
}

// Every frame of the MP3 keeps its 4-byte header; the rest of each frame is noise.
std::string NoisyMp3(uint32_t seed) {
    std::string mp3 = Fixture("media/fixtures/xing.mp3");
    // The frames behind the first (its Xing header), as their headers size them, and the ID3v1
    // tag at the end.
    const size_t starts[] = {288,  648,  864,  936,  1008, 1080, 1152, 1224, 1368,
                             1440, 1512, 1584, 1656, 1728, 1872, 2232, 2376};
    for (size_t i = 0; i + 1 < std::size(starts); ++i) {
        mp3 = NoiseIn(mp3, starts[i] + 4, starts[i + 1], seed + static_cast<uint32_t>(i));
    }
    return mp3;
}

// The header, the image descriptor and the LZW code size of a real GIF, then sub-blocks of noise.
std::string NoisyGif(uint32_t seed) {
    std::string gif = Fixture("media/fixtures/still89.gif").substr(0, 0x38);
    const std::string noise = Garbage(4 * 255, seed);
    for (size_t block = 0; block < 4; ++block) gif += "\xFF" + noise.substr(block * 255, 255);
    return gif + std::string("\0;", 2);
}

// A real JPEG's tables and scan header, then noise as entropy-coded data (each 0xFF stuffed, as
// a writer would), then the end of image.
std::string NoisyJpeg(uint32_t seed) {
    std::string jpeg = Fixture("media/fixtures/baseline.jpg").substr(0, 287);
    for (const char c : Garbage(400, seed)) {
        jpeg += c;
        if (c == '\xFF') jpeg += '\0';
    }
    return jpeg + "\xFF\xD9";
}

std::string NoisyMidi(uint32_t seed) {
    Bytes midi;
    midi.text("MThd").be32(6).be16(0).be16(1).be16(96).text("MTrk").be32(1024);
    return midi.str() + Garbage(1024, seed);
}

struct NoiseCase {
    FormatId format;
    const char* behind;  // the header the noise follows
    std::function<std::string(uint32_t)> make;
};

const NoiseCase NoiseCases[] = {
    {FormatId::Mod, "31 samples and \"M.K.\"", NoisyMod},
    {FormatId::Xm, "the header and a pattern header", NoisyXm},
    {FormatId::Wave, "\"fmt \" and \"data\"",
     [](uint32_t s) { return NoiseAfter(Fixture("media/fixtures/tone.wav"), 44, s); }},
    {FormatId::Aiff, "COMM and SSND",
     [](uint32_t s) { return NoiseAfter(Fixture("media/fixtures/tone.aiff"), 88, s); }},
    {FormatId::Au, "the 44-byte header",
     [](uint32_t s) { return NoiseAfter(Fixture("media/fixtures/tone.au"), 44, s); }},
    {FormatId::Voc, "a sound block's header, its terminator kept",
     [](uint32_t s) { return NoiseIn(Fixture("media/fixtures/tone.voc"), 32, 2032, s); }},
    {FormatId::Svx8, "VHDR and BODY",
     [](uint32_t s) { return NoiseAfter(Fixture("media/fixtures/tone.8svx"), 100, s); }},
    {FormatId::Mp3, "each frame's header", NoisyMp3},
    {FormatId::Flac, "the metadata blocks",
     [](uint32_t s) { return NoiseAfter(Fixture("media/fixtures/tone.flac"), 108, s); }},
    {FormatId::Ogg, "the first page",
     [](uint32_t s) { return NoiseAfter(Fixture("media/fixtures/tone.ogg"), 58, s); }},
    {FormatId::Png, "the signature and IHDR",
     [](uint32_t s) { return NoiseAfter(Fixture("media/fixtures/picture.png"), 33, s); }},
    {FormatId::Gif, "the screen and image descriptors", NoisyGif},
    {FormatId::Jpeg, "the tables and the scan header", NoisyJpeg},
    {FormatId::Midi, "the header chunk and a track header", NoisyMidi},
};

// A strict decoder refuses the noise whatever it is; a lenient one reads it, which is why its yes
// counts for nothing.
void ExpectVerdictOnNoise(FormatId format, const std::function<std::string(uint32_t)>& make) {
    const Verdict verdict = Format(format).verdict;
    ASSERT_NE(verdict, Verdict::None);
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        const std::string bytes = make(seed);
        ASSERT_FALSE(bytes.empty());
        const Verification v = test::Verify(format, bytes);
        ASSERT_TRUE(v.verified.has_value());
        EXPECT_EQ(*v.verified, verdict == Verdict::Lenient) << v.reason;
    }
}

TEST(VerifyVerdict, StrictDecodersRefuseNoiseBehindAValidHeaderAndLenientOnesReadIt) {
    for (const NoiseCase& c : NoiseCases) {
        SCOPED_TRACE(std::string(Format(c.format).type) + ", noise behind " + c.behind);
        if (!VerifyCovers(c.format)) continue;
        ExpectVerdictOnNoise(c.format, c.make);
    }
}

// A strict verdict is a claim about the decoder: each format that makes it has its noise above.
TEST(VerifyVerdict, EveryStrictFormatIsTriedOnNoise) {
    for (const FormatRow& row : FormatTable) {
        if (row.verdict != Verdict::Strict) continue;
        SCOPED_TRACE(row.type);
        EXPECT_TRUE(std::any_of(std::begin(NoiseCases), std::end(NoiseCases),
                                [&](const NoiseCase& c) { return c.format == row.id; }));
    }
}

// libxmp, the decoder of FunkTracker modules, plays a real module's header with noise for its
// pattern and sample data.
TEST(VerifyVerdict, TheFunkTrackerPlayerReadsNoise) {
    const auto path = test::CorpusPath("libxmp/libxmp/test-dev/data/fnk_fk08.fnk");
    DELVARO_NEED_CORPUS(path);
    if (!VerifyCovers(FormatId::Fnk)) GTEST_SKIP() << "this build has no FunkTracker decoder";
    const std::string real = test::ReadWholeFile(path.string());
    // The header: 17 bytes, the order list and pattern breaks (256 each), 64 sample records of 32.
    ExpectVerdictOnNoise(FormatId::Fnk, [&](uint32_t s) { return NoiseAfter(real, 2577, s); });
}

}  // namespace
}  // namespace delvaro
