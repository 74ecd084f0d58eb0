// How sure the sound, picture, animation, container and Diet detectors are of their finds: files
// written by real tools and other projects' test files stay high (or at least medium where they
// break a rule), and near-misses built by hand come out medium or low, with their reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "detect/detectors.h"
#include "platform/crc32.h"
#include "support/corpus.h"
#include "support/detector_testing.h"
#include "support/fixture_writer.h"

namespace delvaro {
namespace {

using test::Body;
using test::Bytes;
using test::DetectAt;
using test::Embed;

// Places file bytes among surrounding bytes, calls one detector directly at the place of its
// signature, and compares the confidence and reason it gives with a table. Two tests feed files
// read from disk through one shared helper. The near-miss test builds its files with the small
// builders in between, which produce a well-formed header unless an argument spoils one field, so
// a lowered rating can be traced to that field. A further test rates the same Diet candidates with
// and without a shared memo and requires equal answers.
const std::filesystem::path Fixtures = std::filesystem::path(__FILE__).parent_path() / "fixtures";

struct RealFile {
    std::filesystem::path path;
    Detector detector;
    // Distance from the start of the file to the bytes the detector is called on. It is not 0
    // where the format puts something ahead of its signature: a FLI has its 4-byte file size
    // first, and a JPEG's "JFIF" stands behind two markers and a length, at 6.
    int64_t signatureAt;
    Confidence confidence;
    const char* reason;
};

// The ASSERTs end this helper at the first file that fails, so later entries of the table go
// unchecked in that run; the trace names the file that stopped it.
void ExpectRealFilesRated(const std::vector<RealFile>& files) {
    for (const RealFile& f : files) {
        SCOPED_TRACE(f.path.filename().string());
        const std::string bytes = test::ReadWholeFile(f.path.string());
        ASSERT_FALSE(bytes.empty());
        // With 333 bytes in front, a detector that mixed up offsets in the file with offsets in
        // the find would fail here. A FLI signature, for instance, is looked for at 333 + 4 = 337,
        // while the find begins at 333.
        const auto find = DetectAt(f.detector, Embed(333, bytes, 77), 333 + f.signatureAt);
        ASSERT_TRUE(find);
        test::ExpectRated(*find, f.confidence, f.reason);
    }
}

// A detector that becomes stricter must still accept these files without a reason. The signature
// place is 0 except for the two JPEG files.
TEST(MediaConfidence, RealFilesAreTrusted) {
    ExpectRealFilesRated({
        {Fixtures / "tone.wav", DetectRiff, 0, Confidence::High, ""},
        {Fixtures / "stereo16.wav", DetectRiff, 0, Confidence::High, ""},
        {Fixtures / "float.wav", DetectRiff, 0, Confidence::High, ""},
        {Fixtures / "tone.aiff", DetectIff, 0, Confidence::High, ""},
        {Fixtures / "tone.8svx", DetectIff, 0, Confidence::High, ""},
        {Fixtures / "tone.au", DetectAu, 0, Confidence::High, ""},
        {Fixtures / "tone.voc", DetectVoc, 0, Confidence::High, ""},
        // Its block's size is 8 bytes short of its data, as SoX counts 16-bit blocks: the walk
        // steps over them to the terminator.
        {Fixtures / "stereo16.voc", DetectVoc, 0, Confidence::High, ""},
        {Fixtures / "tone.ogg", DetectOgg, 0, Confidence::High, ""},
        {Fixtures / "two_streams.ogg", DetectOgg, 0, Confidence::High, ""},
        {Fixtures / "bottom_up.bmp", DetectBmp, 0, Confidence::High, ""},
        {Fixtures / "top_down.bmp", DetectBmp, 0, Confidence::High, ""},
        {Fixtures / "still87.gif", DetectGif, 0, Confidence::High, ""},
        {Fixtures / "animated.gif", DetectGif, 0, Confidence::High, ""},
        {Fixtures / "baseline.jpg", DetectJpeg, 6, Confidence::High, ""},
        {Fixtures / "progressive.jpg", DetectJpeg, 6, Confidence::High, ""},
        {Fixtures / "picture.pcx", DetectPcx, 0, Confidence::High, ""},
        {Fixtures / "picture.ilbm", DetectIff, 0, Confidence::High, ""},
        {Fixtures / "picture.png", DetectPng, 0, Confidence::High, ""},
        {Fixtures / "netpbm.png", DetectPng, 0, Confidence::High, ""},
        {Fixtures / "clip.avi", DetectRiff, 0, Confidence::High, ""},
    });
}

// Both FLI entries give 4 because the magic number follows the 32-bit file size. The PCX entry
// pins a low rating for a file that is still found: the detector must return a find here, not
// reject it.
TEST(MediaConfidence, CorpusFilesAreTrusted) {
    const std::filesystem::path pillow = test::CorpusPath("python-pillow/Pillow/Tests/images");
    DELVARO_NEED_CORPUS(pillow);
    ExpectRealFilesRated({
        {pillow / "a.fli", DetectFli, 4, Confidence::High, ""},
        {pillow / "2422.flc", DetectFli, 4, Confidence::High, ""},
        {pillow / "bmp/g/pal8topdown.bmp", DetectBmp, 0, Confidence::High, ""},
        {pillow / "bmp/g/rgb32bf.bmp", DetectBmp, 0, Confidence::High, ""},
        {pillow / "bmp/q/rgba32h56.bmp", DetectBmp, 0, Confidence::High, ""},
        // 88 pixels wide in 12 bytes a line: a fuzzer's file, which readers refuse.
        {pillow / "01r_00.pcx", DetectPcx, 0, Confidence::Low,
         "fewer bytes a line than the width needs"},
    });
}

// Diet's CRC-16 over the packed data, bit by bit.
uint16_t DietCrc(std::string_view data) {
    // Starts at 0 and has no final inversion, so the CRC of empty data is 0. Starting from all
    // ones would give other values, and the Diet files built here would no longer count as right.
    uint16_t crc = 0;
    for (const char c : data) {
        crc ^= static_cast<uint8_t>(c);
        // The low bit goes out first, so the polynomial is used in its bit-reversed form, 0xA001.
        // A crc of 1 becomes 0 ^ 0xA001 = 0xA001, while a crc of 2 just becomes 1.
        for (int k = 0; k < 8; ++k) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// A Diet data file of the later versions (a 6-byte stub), the earlier ones (2 bytes), or with six
// bytes of no stub.
enum class DietStub { Later, Earlier, None };
// The place of "dlz" depends on the stub: 4 + 2 = 6 bytes in for Later, 2 for Earlier, and 6 again
// for None. The cases that use this must pass the matching signature place.
std::string Diet(DietStub stub, bool rightCrc) {
    const std::string packed = Body(300);
    Bytes b;
    if (stub == DietStub::Later) b.u8(0xB4).u8(0x4C).u8(0xCD).u8(0x21);
    if (stub != DietStub::None) {
        b.u8(0x9D).u8(0x89);
    } else {
        // Six bytes, as long as the later stub, keep "dlz" at offset 6, so the missing stub is the
        // sole difference from the file that rates high.
        b.fill(6, 0xB4);
    }
    // The packed size is split into a high byte, here 0, and a low word of 300. A wrong CRC
    // differs from the right one in its lowest bit alone, so a comparison of anything less than
    // the whole value could miss it. With the later stub the header takes 17 bytes and the file
    // 317.
    b.text("dlz").u8(0).le16(300).le16(DietCrc(packed) ^ (rightCrc ? 0 : 1)).u8(0).le16(900);
    return b.text(packed).str();
}

// A RIFF (little-endian) or IFF (big-endian) form of these chunks, each padded to even, and as
// many bytes more as the slack says.
std::string Form(bool riff, std::string_view formType, std::initializer_list<std::string> chunks,
                 size_t sizeSlack = 0) {
    // The form's size counts the form type and the chunks but not the 8 bytes of identifier and
    // size, so the body starts with the type.
    std::string body(formType);
    // A chunk's 8-byte header is even, so the parity of the whole string is that of its data. The
    // pad byte counts in the form's size but not in the chunk's own: 9 bytes of data make a
    // 17-byte chunk that takes 18 here.
    for (const std::string& c : chunks) body += c + (c.size() % 2 ? std::string(1, '\0') : "");
    Bytes b;
    // Slack is added to the size and also written as bytes, so the form still ends inside the file
    // and only the walk over its chunks falls short. "ABCD" with a 9-byte data chunk has size 4 +
    // 18 = 22, or 62 with a slack of 40.
    const auto size = static_cast<uint32_t>(body.size() + sizeSlack);
    if (riff) {
        b.text("RIFF").le32(size);
    } else {
        b.text("FORM").be32(size);
    }
    // The slack is bytes no chunk can begin with.
    return b.text(body).str() + std::string(sizeSlack, '\xFF');
}

// The size written is that of the data alone, without header or pad. Padding is left to Form, so a
// chunk with odd data must go through it before another chunk follows.
std::string Chunk(bool riff, std::string_view id, const std::string& data) {
    Bytes b;
    b.text(id);
    if (riff) {
        b.le32(static_cast<uint32_t>(data.size()));
    } else {
        b.be32(static_cast<uint32_t>(data.size()));
    }
    return b.text(data).str();
}

std::string WaveFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t align,
                       uint16_t bits) {
    // The byte rate is worked out from the block size, so an align of 0 makes both fields 0, which
    // the cases with byte rate and block size 0 rely on. Otherwise the two agree: 8000 Hz in
    // blocks of 2 gives 16000.
    return Bytes().le16(tag).le16(channels).le32(rate).le32(rate * align).le16(align).le16(bits).str();
}

// Twenty bytes, big-endian, with the plane count at offset 8. Width, height and planes are the
// fields the cases vary; the rest stay fixed so that they cannot be the cause of a lower rating.
std::string BitmapHeader(uint16_t width, uint16_t height, uint8_t planes) {
    return Bytes().be16(width).be16(height).be32(0).u8(planes).u8(0).u8(1).u8(0).be16(0).u8(10).u8(11)
        .be16(320).be16(200).str();
}

// Also twenty bytes, with the rate at offset 12 as a 16-bit number. The last field is the volume
// in 16.16 fixed point, so 0x10000 is full volume.
std::string VoiceHeader(uint16_t rate) {
    return Bytes().be32(100).be32(0).be32(0).be16(rate).u8(1).u8(0).be32(0x10000).str();
}

// The common chunk of a mono 8-bit sound at 8000 Hz, or with the exponent given.
std::string Common(uint16_t exponent = 16383 + 12) {
    // The rate is an 80-bit extended float: a 16-bit exponent biased by 16383, then a 64-bit
    // mantissa whose top byte is 0xFA. The default gives 250 / 128 * 2^12 = 8000; an exponent of
    // 16000 gives a value near 2^-382, far below 1 Hz. The chunk has 18 bytes, and its 50 frames
    // match the SSND chunks of 58 bytes, 8 of them offset and block size.
    return Bytes().be16(1).be32(50).be16(8).be16(exponent).u8(0xFA).fill(7).str();
}

// The six fields take 24 bytes whatever data offset they state, and the data is placed no earlier
// than that. An offset of 12 therefore makes a 64-byte file whose stated length is only 12 + 40 =
// 52, which is the length its case expects.
std::string Au(uint32_t dataOffset, uint32_t encoding, uint32_t dataLength = 40) {
    return Bytes().text(".snd").be32(dataOffset).be32(dataLength).be32(encoding).be32(8000).be32(1)
               .at(std::max<uint32_t>(dataOffset, 24)).str() + Body(40);
}

std::string Fli(uint16_t frameType, uint16_t width = 320) {
    Bytes b;
    // The first field is the size of the whole file: a 128-byte header and one 16-byte frame, 144
    // in all. The magic number comes right behind it, hence the signature place of 4.
    b.le32(128 + 16).le16(0xAF11).le16(1).le16(width).le16(200).le16(8).le16(3).at(128);
    // The frame's size counts its own header: 4 + 2 + 2 bytes of fields and 8 of filling make 16.
    // Changing the type leaves the sizes right, so the frame is still reached at offset 128.
    return b.le32(16).le16(frameType).le16(0).fill(8).str();
}

// Both arguments change only what the fields say; the headers stay 14 + 40 = 54 bytes and the
// pixels start there. Thus an offset of 53 points one byte into the info header, and 500 points
// past the 102 bytes of the file.
std::string Bmp(uint32_t infoSize, uint32_t dataOffset) {
    Bytes b;
    // The picture is 4 x 4 at 24 bits, so a row takes 12 bytes, already a multiple of 4, and the
    // pixels 4 * 12 = 48.
    b.text("BM").le32(54 + 48).le32(0).le32(dataOffset).le32(infoSize).le32(4).le32(4).le16(1).le16(24);
    return b.at(54).str() + Body(48);
}

std::string Colorix(uint8_t paletteType) {
    // A 10-byte header, a palette of 256 * 3 = 768 bytes, then 4 * 2 = 8 pixels of one byte. The
    // data is there for any palette type, so a changed type byte is the sole thing wrong.
    return Bytes().text("RIX3").le16(4).le16(2).u8(paletteType).u8(0).str() + Body(768 + 8);
}

// A 4 x 2 picture of one 8-bit plane: header, a run of 4 per row, then the palette or not.
std::string Pcx(uint8_t planes, bool palette) {
    Bytes b;
    // The corners are inclusive, so 0 to 3 and 0 to 1 mean 4 x 2. The plane count stands at offset
    // 65 with the bytes per line behind it, and the packed rows start at 128.
    b.u8(0x0A).u8(5).u8(1).u8(8).le16(0).le16(0).le16(3).le16(1).at(65).u8(planes).le16(4).at(128);
    // A byte with its two top bits set is a run whose length is in the low six: 0xC4 repeats the
    // next byte 4 times, filling one line of one plane. Two planes need four such runs.
    for (int row = 0; row < 2 * planes; ++row) b.u8(0xC4).u8(0x11);
    // The marker byte 0x0C announces the 768 bytes of palette behind it. A detector can tell by it
    // whether a palette follows the rows.
    if (palette) b.u8(0x0C).text(Body(768));
    return b.str();
}

std::string Png(uint8_t bitDepth) {
    auto chunk = [](std::string_view type, const std::string& data) {
        Bytes b;
        b.be32(static_cast<uint32_t>(data.size())).text(type).text(data);
        // A PNG chunk's CRC covers its type and data but not the length in front, so the two are
        // joined here before the sum is taken.
        const std::string typed = std::string(type) + data;
        const uint32_t crc =
            Crc32Update(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(typed.data()), typed.size());
        // The update function is given the all-ones start and its result is inverted here, the two
        // steps of the standard CRC-32 that stand outside it. Leaving either out would make the
        // chunks' CRCs wrong.
        return b.be32(crc ^ 0xFFFFFFFFu).str();
    };
    // Colour type 0 is greyscale, which allows 1, 2, 4, 8 or 16 bits. A depth of 3 breaks that
    // rule while the chunk's CRC, taken over the changed data, stays right.
    const std::string ihdr = Bytes().be32(4).be32(2).u8(bitDepth).u8(0).u8(0).u8(0).u8(0).str();
    return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", Body(20)) +
           chunk("IEND", "");
}

// Diet files at random places, some overlapping others' packed data, their CRCs right or wrong:
// the scan's memo of CRCs before each stretch rates every candidate as it is rated alone.
TEST(MediaConfidence, DietCrcsWithTheMemoAsAlone) {
    // The fixed seed makes the same files on each run, so a failure can be repeated from the round
    // and offset in its trace.
    std::mt19937 random(1994);
    size_t rated = 0;
    for (int round = 0; round < 20; ++round) {
        std::string file(200000, '\0');
        for (char& c : file) c = static_cast<char>(random());
        for (int k = 0; k < 40; ++k) {
            // From 10 to 20009 bytes. Forty of them come to about 400000 bytes on average in a
            // file of 200000, so overlaps are sure to be common.
            const auto size = static_cast<uint32_t>(10 + random() % 20000);
            std::string packed(size, '\0');
            for (char& c : packed) c = static_cast<char>(random());
            Bytes b;
            if (random() % 2 == 0) b.u8(0xB4).u8(0x4C).u8(0xCD).u8(0x21);
            b.u8(0x9D).u8(0x89).text("dlz").u8(static_cast<uint8_t>(size >> 16));
            // One time in two the lowest bit of the CRC is flipped, so right and wrong values go
            // through the memo side by side.
            b.le16(static_cast<uint16_t>(size)).le16(DietCrc(packed) ^ (random() % 2)).u8(0).le16(0);
            const std::string diet = b.str() + packed;
            const size_t at = random() % (file.size() - diet.size());
            // As many bytes are taken out as put in, so the file keeps its size. A later Diet file
            // may overwrite part of an earlier one, which can make a CRC wrong that was right when
            // written.
            file.replace(at, diet.size(), diet);
        }
        const FileView view = FileView::Over(file);
        // One memo serves the candidates of one file, in rising order of offset. It must not
        // outlive the round, as what it holds depends on that file's bytes.
        WalkMemos memos;
        // Going on from at + 1 also reaches a "dlz" inside another file's packed data, including
        // one that chance put there.
        for (size_t at = file.find("dlz"); at != std::string::npos; at = file.find("dlz", at + 1)) {
            SCOPED_TRACE(testing::Message() << "round " << round << " at " << at);
            Match shared{static_cast<int64_t>(at), {'d', 'l', 'z', 0}, view, nullptr, &memos};
            // The null memo makes this the reference: the rating is worked out from the file
            // alone, with nothing carried over from earlier candidates.
            Match alone{static_cast<int64_t>(at), {'d', 'l', 'z', 0}, view, nullptr, nullptr};
            const auto withMemo = DetectDiet(shared), without = DetectDiet(alone);
            ASSERT_EQ(withMemo.has_value(), without.has_value());
            if (!without) continue;
            EXPECT_EQ(withMemo->confidence, without->confidence);
            // Adds 1 for a high rating and 0 otherwise. The count guards against a test in which
            // both ways agree merely because no candidate had a right CRC.
            rated += without->confidence == Confidence::High;
        }
    }
    EXPECT_GT(rated, 50u);  // right CRCs among them, not only wrong ones
}

// Each row states the offset of its signature within its own file, and the test adds the bytes in
// front. A new row should break one rule at a time: ExpectRated gets a single reason, and with two
// faults it would depend on the order of the detector's checks.
TEST(MediaConfidence, NearMissesAreDoubtedWithTheirReason) {
    const bool R = true, I = false;  // RIFF or IFF
    const std::string pcm8 = Chunk(R, "fmt ", WaveFormat(1, 1, 8000, 1, 8));
    // Nine bytes, an odd number, so the form needs a pad byte. The plain wave has size 4 + 24 + 18
    // = 46 and must be found 54 bytes long, pad included.
    const std::string data = Chunk(R, "data", Body(9));
    const std::string bmhd = Chunk(I, "BMHD", BitmapHeader(320, 200, 4));
    const std::string body = Chunk(I, "BODY", Body(30));
    // Atom sizes count their own 8-byte header: "mdat" takes 16 bytes, and "moov" takes 24 because
    // it encloses the 16 of "mvhd". The signature is the first atom's type, at 4 behind its size.
    const std::string quickTimeMovie =
        Bytes().be32(16).text("mdat").fill(8).be32(24).text("moov").be32(16).text("mvhd").fill(8).str();
    std::string noMovieHeader = quickTimeMovie;
    // Offset 28 is 16 bytes of "mdat", 8 of the "moov" header and 4 of the inner atom's size. The
    // new type is as long as the old, so the sizes still hold and just the movie header is gone.
    noMovieHeader.replace(28, 4, "trak");
    struct Case {
        const char* what;
        Detector detector;
        std::string file;  // at offset 0 of the bytes searched
        int64_t signatureAt;
        Confidence rated;
        std::string_view reason;  // a part of it; empty for high
        int64_t length = -1;      // -1: the file's own size
    } cases[] = {
        {"Diet: stub and CRC", DetectDiet, Diet(DietStub::Later, true), 6, Confidence::High, ""},
        {"Diet 1.02: its short stub and CRC", DetectDiet, Diet(DietStub::Earlier, true), 2,
         Confidence::High, ""},
        {"Diet: CRC wrong", DetectDiet, Diet(DietStub::Later, false), 6, Confidence::Medium, "CRC"},
        {"Diet: no stub", DetectDiet, Diet(DietStub::None, true), 6, Confidence::Low, "stub"},
        {"wave", DetectRiff, Form(R, "WAVE", {pcm8, data}), 0, Confidence::High, ""},
        {"wave: no channels", DetectRiff,
         Form(R, "WAVE", {Chunk(R, "fmt ", WaveFormat(1, 0, 8000, 1, 8)), data}), 0,
         Confidence::Low, "channels"},
        {"wave: 16-bit stereo in blocks of 2", DetectRiff,
         Form(R, "WAVE", {Chunk(R, "fmt ", WaveFormat(1, 2, 8000, 2, 16)), data}), 0,
         Confidence::Medium, "disagree"},
        // A writer that leaves the byte rate and the block size 0: readers work them out.
        {"wave: PCM, byte rate and block size 0", DetectRiff,
         Form(R, "WAVE", {Chunk(R, "fmt ", WaveFormat(1, 2, 8000, 0, 16)), data}), 0,
         Confidence::High, ""},
        {"wave: float, byte rate and block size 0", DetectRiff,
         Form(R, "WAVE", {Chunk(R, "fmt ", WaveFormat(3, 1, 8000, 0, 32)), data}), 0,
         Confidence::High, ""},
        {"wave: PCM, block size 0 and no sample size", DetectRiff,
         Form(R, "WAVE", {Chunk(R, "fmt ", WaveFormat(1, 1, 8000, 0, 0)), data}), 0,
         Confidence::Low, "block size"},
        // ADPCM's block cannot be worked out.
        {"wave: ADPCM, block size 0", DetectRiff,
         Form(R, "WAVE", {Chunk(R, "fmt ", WaveFormat(2, 1, 8000, 0, 4)), data}), 0,
         Confidence::Low, "block size"},
        {"wave: no data chunk", DetectRiff, Form(R, "WAVE", {pcm8}), 0, Confidence::Medium, "data"},
        {"wave: the form longer than its chunks", DetectRiff, Form(R, "WAVE", {pcm8, data}, 40), 0,
         Confidence::Medium, "fill"},
        // "RIFF or WAVE identifiers": a size of letters, the chunks behind it words.
        {"wave: the form over 4 MiB longer than its chunks", DetectRiff,
         Form(R, "WAVE", {pcm8, data}, 4u << 20), 0, Confidence::Low, "over 4 MiB"},
        {"wave of over 4 MiB", DetectRiff,
         Form(R, "WAVE", {pcm8, Chunk(R, "data", std::string(4u << 20, '\x80'))}), 0,
         Confidence::High, ""},
        {"video: no header list first", DetectRiff, Form(R, "AVI ", {data}), 0, Confidence::Medium,
         "header list"},
        {"RIFF of a kind not known", DetectRiff, Form(R, "ABCD", {data}), 0, Confidence::High, ""},
        {"RIFF: chunks do not fill it", DetectRiff, Form(R, "ABCD", {data}, 40), 0, Confidence::Low,
         "fill"},
        {"bitmap", DetectIff, Form(I, "ILBM", {bmhd, body}), 0, Confidence::High, ""},
        {"bitmap: width 0", DetectIff, Form(I, "ILBM", {Chunk(I, "BMHD", BitmapHeader(0, 200, 4))}),
         0, Confidence::Low, "width"},
        {"bitmap: 9 planes", DetectIff, Form(I, "ILBM", {Chunk(I, "BMHD", BitmapHeader(8, 8, 9))}),
         0, Confidence::Low, "plane"},
        {"bitmap: body first", DetectIff, Form(I, "ILBM", {body, bmhd}), 0, Confidence::Medium,
         "bitmap header"},
        {"voice", DetectIff, Form(I, "8SVX", {Chunk(I, "VHDR", VoiceHeader(8000)), body}), 0,
         Confidence::High, ""},
        {"voice: rate 0", DetectIff, Form(I, "8SVX", {Chunk(I, "VHDR", VoiceHeader(0)), body}), 0,
         Confidence::Low, "rate"},
        {"voice: no body", DetectIff, Form(I, "8SVX", {Chunk(I, "VHDR", VoiceHeader(8000))}), 0,
         Confidence::Medium, "BODY"},
        {"audio interchange", DetectIff,
         Form(I, "AIFF", {Chunk(I, "COMM", Common()), Chunk(I, "SSND", Body(58))}), 0,
         Confidence::High, ""},
        {"audio interchange: rate below 1 Hz", DetectIff,
         Form(I, "AIFF", {Chunk(I, "COMM", Common(16000)), Chunk(I, "SSND", Body(58))}), 0,
         Confidence::Low, "rate"},
        // The compressed kind: COMM goes on with a compression type and its name.
        {"AIFF-C", DetectIff,
         Form(I, "AIFC", {Chunk(I, "FVER", Bytes().be32(0xA2805140).str()),
                          Chunk(I, "COMM", Common() + "ulaw" + std::string(2, '\0')),
                          Chunk(I, "SSND", Body(58))}),
         0, Confidence::High, ""},
        {"AIFF-C: rate below 1 Hz", DetectIff,
         Form(I, "AIFC", {Chunk(I, "COMM", Common(16000) + "NONE" + std::string(2, '\0')),
                          Chunk(I, "SSND", Body(58))}),
         0, Confidence::Low, "rate"},
        {"AIFF-C: a COMM of plain AIFF", DetectIff,
         Form(I, "AIFC", {Chunk(I, "COMM", Common()), Chunk(I, "SSND", Body(58))}), 0,
         Confidence::Medium, "no compression type"},
        {"AIFF-C: compression type not characters", DetectIff,
         Form(I, "AIFC", {Chunk(I, "COMM", Common() + std::string(6, '\0')),
                          Chunk(I, "SSND", Body(58))}),
         0, Confidence::Medium, "compression type"},
        {"animation: no picture first", DetectIff, Form(I, "ANIM", {body}), 0, Confidence::Medium,
         "picture"},
        {"IFF: chunks do not fill it", DetectIff, Form(I, "ABCD", {body}, 40), 0, Confidence::Low,
         "fill"},
        {"AU", DetectAu, Au(24, 2), 0, Confidence::High, ""},
        {"AU: encoding 0", DetectAu, Au(24, 0), 0, Confidence::Low, "encoding"},
        {"AU: encoding 1", DetectAu, Au(24, 1), 0, Confidence::High, ""},
        {"AU: encoding 27, the last there is", DetectAu, Au(24, 27), 0, Confidence::High, ""},
        {"AU: encoding 28", DetectAu, Au(24, 28), 0, Confidence::Low, "encoding"},
        {"AU: data length not known", DetectAu, Au(24, 2, 0xFFFFFFFF), 0, Confidence::Low,
         "not known", 24 + 40 + 9},
        {"AU: header of 12 bytes", DetectAu, Au(12, 2), 0, Confidence::Low, "header", 12 + 40},
        {"FLI", DetectFli, Fli(0xF1FA), 4, Confidence::High, ""},
        {"FLI: no frame chunk", DetectFli, Fli(0x1234), 4, Confidence::Low, "frame chunk"},
        {"FLI: 4096 wide", DetectFli, Fli(0xF1FA, 4096), 4, Confidence::High, ""},
        {"FLI: 4097 wide", DetectFli, Fli(0xF1FA, 4097), 4, Confidence::Low, "size"},
        {"QuickTime", DetectQuickTime, quickTimeMovie, 4, Confidence::High, ""},
        {"QuickTime: no movie header", DetectQuickTime, noMovieHeader, 4, Confidence::Medium,
         "movie header"},
        {"LPF: the rest of the file", DetectLpf, "LPF " + Body(300), 0, Confidence::Low, "rest",
         4 + 300 + 9},
        {"bitmap picture", DetectBmp, Bmp(40, 54), 0, Confidence::High, ""},
        {"bitmap picture: info header of 41", DetectBmp, Bmp(41, 54), 0, Confidence::Low, "info"},
        {"bitmap picture: pixels inside the info header", DetectBmp, Bmp(40, 53), 0,
         Confidence::Medium, "pixel data inside the headers"},
        {"bitmap picture: pixels past the end", DetectBmp, Bmp(40, 500), 0, Confidence::Medium,
         "pixel data outside the file"},
        {"ColoRIX", DetectColorix, Colorix(0xAF), 0, Confidence::High, ""},
        {"ColoRIX: another palette type", DetectColorix, Colorix(0), 0, Confidence::Low, "palette"},
        {"PCX", DetectPcx, Pcx(1, true), 0, Confidence::High, ""},
        {"PCX: 2 planes", DetectPcx, Pcx(2, false), 0, Confidence::Low, "plane"},
        {"PCX: no palette", DetectPcx, Pcx(1, false), 0, Confidence::Medium, "palette"},
        {"GIF: screen 0 wide", DetectGif,
         Bytes().text("GIF89a").le16(0).le16(5).u8(0).u8(0).u8(0).u8(0x3B).str(), 0,
         Confidence::Medium, "width"},
        {"JPEG: no frame header", DetectJpeg,
         Bytes().u8(0xFF).u8(0xD8).u8(0xFF).u8(0xE0).be16(16).text("JFIF").fill(10).u8(0xFF).u8(0xD9)
             .str(),
         6, Confidence::Low, "frame"},
        {"PNG", DetectPng, Png(8), 0, Confidence::High, ""},
        {"PNG: bit depth 3", DetectPng, Png(3), 0, Confidence::Medium, "image header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The 9 bytes behind the file show whether a find stops where it should. They are part of
        // the expected length where the find runs to the end: the AU of unknown length gives 24 +
        // 40 + 9 = 73, the LPF 4 + 300 + 9 = 313.
        const auto find = DetectAt(c.detector, Embed(21, c.file, 9), 21 + c.signatureAt);
        ASSERT_TRUE(find);
        EXPECT_EQ(find->start, 21);
        // A row without a length of its own expects the file's full size, pad byte and slack
        // included, so even a find rated low must have the right extent.
        EXPECT_EQ(find->length, c.length >= 0 ? c.length : static_cast<int64_t>(c.file.size()));
        test::ExpectRated(*find, c.rated, c.reason);
    }
}

}  // namespace
}  // namespace delvaro
