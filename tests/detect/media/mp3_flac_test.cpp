// MP3 found at an ID3v2 tag or a Xing header and walked frame by frame, with the tags behind it;
// FLAC walked through its metadata and frames, each frame checked by its CRCs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "detect/detectors.h"
#include "support/detector_testing.h"
#include "support/fixture_writer.h"
#include "support/scan_harness.h"

namespace delvaro {
namespace {

using test::Bytes;
using test::DetectAt;
using test::Embed;

// MPEG 1 layer III, 128 kbit/s, 44100 Hz, joint stereo: 417 bytes, 418 with padding.
std::string Mp3Frame(bool padding = false, uint8_t rateBits = 0x00, uint8_t fill = 0x33) {
    // Bits 2 and 3 of the third byte choose the sample rate, so a rateBits of 0x04 says 48000 Hz
    // while the frame keeps the length of a 44100 Hz one. Bit 1 announces the padding byte and
    // must agree with the length built below, or the next header does not stand where this one
    // puts it.
    std::string frame = Bytes().u8(0xFF).u8(0xFB).u8(static_cast<uint8_t>(0x90 | rateBits |
                                                                             (padding ? 2 : 0)))
                            .u8(0x64)
                            .str();
    return frame + std::string(padding ? 414 : 413, static_cast<char>(fill));
}
// The second frame and every third one after it are padded, so a walk that takes one length for
// all loses its place. Of five frames, i = 1 and i = 4 are padded: 5 * 417 + 2 = 2087, the number
// in the expected lengths.
std::string Mp3Frames(int count) {
    std::string frames;
    for (int i = 0; i < count; ++i) frames += Mp3Frame(i % 3 == 1);
    return frames;
}
// A first frame with a Xing header at 36 that counts this many frames.
std::string XingFrame(uint32_t frames) {
    std::string frame = Mp3Frame();
    // Offset 36 is the 4 header bytes plus the 32 bytes of side information of an MPEG 1 stereo
    // frame. The flags value 1 says that a frame count follows. Twelve bytes replace twelve, so
    // the frame keeps its 417 bytes.
    frame.replace(36, 12, Bytes().text("Xing").be32(1).be32(frames).str());
    return frame;
}
// The size leaves out the 10-byte tag header, so Id3v2(300) is 310 bytes long.
std::string Id3v2(uint32_t size) {
    Bytes b;
    b.text("ID3").u8(3).u8(0).u8(0);
    // Seven bits go into each byte, highest first, with the top bit clear: 300 becomes 0, 0, 2,
    // 44, since 2 * 128 + 44 = 300.
    for (int shift = 21; shift >= 0; shift -= 7) b.u8(static_cast<uint8_t>(size >> shift & 0x7F));
    return b.str() + std::string(size, '\x01');
}
// Header, one item and footer make 32 + 20 + 32 = 84 bytes. The size field counts the item and the
// footer but not the header, hence 32 + 20. The flags tell the two 32-byte parts apart: bit 29 is
// set in the header alone.
std::string ApeTag() {
    auto part = [](uint32_t flags) {
        return Bytes().text("APETAGEX").le32(2000).le32(32 + 20).le32(1).le32(flags).fill(8).str();
    };
    return part(0xA0000000u) + Bytes().le32(4).le32(0).text("Year").u8(0).text("1999").fill(3).str() +
           part(0x80000000u);
}
const std::string Id3v1 = "TAG" + std::string(125, 'v');

TEST(Mp3Stream, FromATagOrAFirstFrame) {
    const std::string frames = Mp3Frames(5);
    std::string halfFrame = Mp3Frame().substr(0, 200);
    struct Case {
        const char* what;
        std::string mp3;  // at 7, random-looking filler behind it
        int64_t at;       // the signature, from the start
        Detector detector;
        int64_t length;   // 0: no find
        Confidence confidence = Confidence::High;
        const char* reason = nullptr;
    } cases[] = {
        {"tag and frames", Id3v2(300) + frames, 0, DetectMp3Tag, 310 + 2087, Confidence::High, ""},
        {"and an ID3v1 tag", Id3v2(300) + frames + Id3v1, 0, DetectMp3Tag, 310 + 2087 + 128,
         Confidence::High, ""},
        {"and an APE tag", Id3v2(20) + frames + ApeTag() + Id3v1, 0, DetectMp3Tag,
         30 + 2087 + 84 + 128, Confidence::High, ""},
        {"zeros behind the tag", Id3v2(20) + std::string(9, '\0') + frames, 0, DetectMp3Tag,
         39 + 2087, Confidence::High, ""},
        {"a half frame at the end", Id3v2(20) + frames + halfFrame, 0, DetectMp3Tag, 30 + 2087,
         Confidence::High, ""},
        {"another sample rate ends it", Id3v2(20) + frames + Mp3Frame(false, 0x04), 0, DetectMp3Tag,
         30 + 2087, Confidence::High, ""},
        {"one frame only", Id3v2(20) + Mp3Frame(), 0, DetectMp3Tag, 0},
        {"a size byte of 0x80", Id3v2(20).replace(9, 1, "\x80") + frames, 0, DetectMp3Tag, 0},
        {"no frame behind the tag", Id3v2(20) + "x" + frames, 0, DetectMp3Tag, 0},
        {"a Xing header", XingFrame(5) + frames, 36, DetectMp3Frame, 417 + 2087,
         Confidence::High, ""},
        {"a Xing header that counts more", XingFrame(9) + frames, 36, DetectMp3Frame, 417 + 2087,
         Confidence::Medium,
         "fewer or more frames than the header counts"},
        {"the next file's Xing header ends it", XingFrame(5) + frames + XingFrame(5) + frames, 36,
         DetectMp3Frame, 417 + 2087, Confidence::High, ""},
        {"Xing where the side information is not", Mp3Frame().replace(21, 4, "Xing") + frames, 21,
         DetectMp3Frame, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto find = DetectAt(c.detector, Embed(7, c.mp3, 13), 7 + c.at);
        ASSERT_EQ(find.has_value(), c.length != 0);
        if (!find) continue;
        ASSERT_NE(c.reason, nullptr) << "the case states no rating";
        EXPECT_EQ(find->start, 7);
        EXPECT_EQ(find->length, c.length);
        EXPECT_EQ(find->Label(), "MPEG Audio file");
        test::ExpectRated(*find, c.confidence, c.reason);
    }
}

// Frames without a tag or a Xing header: found from their first frame where the chain is long,
// rated by its length.
TEST(Mp3Stream, AChainOfFramesAloneIsRatedByItsLength) {
    struct Case {
        const char* what;
        std::string mp3;  // at 9, random-looking filler behind it
        int64_t length;   // 0: no find
        Confidence confidence = Confidence::High;
        const char* reason = "";
    } cases[] = {
        {"four frames", Mp3Frames(4), 0},
        {"five frames", Mp3Frames(5), 2087, Confidence::Low, "fewer than 8 frames"},
        {"eight frames", Mp3Frames(8), 3339, Confidence::Medium, "fewer than 16 frames"},
        {"sixteen frames", Mp3Frames(16), 6677},
        {"and an ID3v1 tag", Mp3Frames(16) + Id3v1, 6677 + 128},
        {"and an APE tag", Mp3Frames(16) + ApeTag() + Id3v1, 6677 + 84 + 128},
        {"another sample rate ends it", Mp3Frames(6) + Mp3Frame(false, 0x04) + Mp3Frames(10),
         2504, Confidence::Low, "fewer than 8 frames"},
        // The Xing row's find.
        {"a Xing header in the first frame", XingFrame(16) + Mp3Frames(16), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto find = DetectAt(DetectMp3Frames, Embed(9, c.mp3, 13), 9);
        ASSERT_EQ(find.has_value(), c.length != 0);
        if (!find) continue;
        EXPECT_EQ(find->start, 9);
        EXPECT_EQ(find->length, c.length);
        test::ExpectRated(*find, c.confidence, c.reason);
    }
}

// Every frame of a stream matches the frame signature: the stream is one find however it was
// found, and a stream behind it is one of its own.
TEST(Mp3Stream, FoundOnceByTheScan) {
    const std::string tagged = Id3v2(40) + XingFrame(6) + Mp3Frames(6) + Id3v1;
    const std::string plain = Mp3Frames(20);
    const std::string before = Embed(11, plain, 5);
    // MPEG 1 at 48000 Hz, 384 bytes a frame: not the stream before it.
    std::string other;
    for (int i = 0; i < 18; ++i) other += Mp3Frame(false, 0x04).substr(0, 384);
    const auto finds = test::ScanForFinds(before + tagged + other + Embed(3, "", 0));
    ASSERT_EQ(finds.size(), 3u);
    EXPECT_EQ(finds[0].position, 11);
    EXPECT_TRUE(finds[0].savedBytes == plain);
    EXPECT_EQ(finds[1].position, static_cast<int64_t>(before.size()));
    EXPECT_TRUE(finds[1].savedBytes == tagged);
    EXPECT_EQ(finds[2].position, static_cast<int64_t>(before.size() + tagged.size()));
    EXPECT_TRUE(finds[2].savedBytes == other);
    EXPECT_EQ(finds[1].savedName, "2.MP3");
}

// Polynomial 0x07, highest bit first, starting from 0. The cast drops the bit shifted out at the
// top.
uint8_t Crc8(const std::string& bytes) {
    uint8_t crc = 0;
    for (const char c : bytes) {
        crc ^= static_cast<uint8_t>(c);
        for (int k = 0; k < 8; ++k) crc = static_cast<uint8_t>(crc & 0x80 ? crc << 1 ^ 0x07 : crc << 1);
    }
    return crc;
}
// Polynomial 0x8005, highest bit first, starting from 0; each byte enters at the upper end of the
// register.
uint16_t Crc16(const std::string& bytes) {
    uint16_t crc = 0;
    for (const char c : bytes) {
        crc ^= static_cast<uint16_t>(static_cast<uint8_t>(c) << 8);
        for (int k = 0; k < 8; ++k) {
            crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x8005 : crc << 1);
        }
    }
    return crc;
}

// A mono frame of 16-bit samples, 44100 Hz, its block size in a byte or two behind the number:
// one constant subframe, or a verbatim one.
std::string FlacFrame(uint8_t number, uint16_t blockSize, bool verbatim = false) {
    Bytes header;
    // The upper half of the third byte says how the block size is stored: 7 for two bytes, 6 for
    // one. One byte holds the size less one, so it reaches up to 256. The frame number takes a
    // single byte as long as it is below 0x80.
    header.u8(0xFF).u8(0xF8).u8(blockSize > 256 ? 0x79 : 0x69).u8(0x08).u8(number);
    if (blockSize > 256) {
        header.be16(static_cast<uint16_t>(blockSize - 1));
    } else {
        header.u8(static_cast<uint8_t>(blockSize - 1));
    }
    std::string frame = header.str();
    // The CRC-8 covers the header before it; the CRC-16 added last covers the whole frame, this
    // byte included, so the order matters.
    frame += static_cast<char>(Crc8(frame));
    if (verbatim) {
        frame += Bytes().u8(0x02).str() + std::string(2 * blockSize, '\x21');
    } else {
        frame += Bytes().u8(0x00).be16(0x1234).str();
    }
    return frame + Bytes().be16(Crc16(frame)).str();
}
std::string Flac(uint64_t totalSamples, const std::string& frames, bool padding = false,
                 uint16_t maxBlockSize = 64) {
    Bytes b;
    // The top bit of the block type marks the last metadata block, so it is clear here when a
    // padding block follows. Without one the metadata takes 4 + 4 + 34 = 42 bytes, with one 14
    // more.
    b.text("fLaC").u8(padding ? 0x00 : 0x80).u8(0).u8(0).u8(34).be16(16).be16(maxBlockSize).fill(6);
    // 44100 Hz, 1 channel, 16 bits, the total samples in 36 bits.
    b.u8(0x0A).u8(0xC4).u8(0x40).u8(static_cast<uint8_t>(0xF0 | (totalSamples >> 32)));
    b.be32(static_cast<uint32_t>(totalSamples)).fill(16);
    if (padding) b.u8(0x81).u8(0).u8(0).u8(10).fill(10);
    return b.str() + frames;
}

TEST(FlacStream, MetadataThenFramesCheckedByTheirCrcs) {
    const std::string three = FlacFrame(0, 64) + FlacFrame(1, 64, true) + FlacFrame(2, 20);
    std::string brokenCrc = FlacFrame(2, 64);
    brokenCrc.back() = static_cast<char>(brokenCrc.back() ^ 1);
    struct Case {
        const char* what;
        std::string flac;  // at 5, random-looking filler behind it
        int64_t length;    // 0: no find
        Confidence confidence = Confidence::High;
        const char* reason = nullptr;
    } cases[] = {
        {"three frames", Flac(148, three), 42 + 12 + 138 + 12, Confidence::High, ""},
        {"a padding block first", Flac(148, three, true), 56 + 12 + 138 + 12, Confidence::High, ""},
        {"fewer samples than counted", Flac(200, three), 42 + 162, Confidence::Medium,
         "fewer or more samples than the stream info counts"},
        {"a frame with a wrong CRC-16", Flac(192, FlacFrame(0, 64) + FlacFrame(1, 64) + brokenCrc),
         42 + 24, Confidence::Medium,
         "fewer or more samples than the stream info counts"},
        {"a frame out of turn", Flac(192, FlacFrame(0, 64) + FlacFrame(1, 64) + FlacFrame(5, 64)),
         42 + 24, Confidence::Medium,
         "fewer or more samples than the stream info counts"},
        {"no first frame", Flac(64, "xx" + FlacFrame(0, 64)), 0},
        {"a first frame numbered 1", Flac(64, FlacFrame(1, 64)), 0},
        {"stream info of 33 bytes", Flac(64, FlacFrame(0, 64)).replace(7, 1, "\x21"), 0},
        {"a block larger than the stream info's", Flac(100, FlacFrame(0, 100)), 0},
        {"a second stream info", Flac(148, three, true).replace(42, 1, "\x80"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto find = DetectAt(DetectFlac, Embed(5, c.flac, 17), 5);
        ASSERT_EQ(find.has_value(), c.length != 0);
        if (!find) continue;
        ASSERT_NE(c.reason, nullptr) << "the case states no rating";
        EXPECT_EQ(find->length, c.length);
        EXPECT_EQ(find->Label(), "FLAC audio file");
        test::ExpectRated(*find, c.confidence, c.reason);
    }
}

// A frame far longer than the scan's stretches has its CRC-16 taken from the CRCs before its
// ends: right, it is found; with a byte of its samples changed, not.
// Streams whose metadata blocks lead into each other's: every other one's first block is a
// padding block that ends on the next stream's last block, so that it takes that stream's
// frames. The walks share their ends, and none of them changes a find.
TEST(FlacStream, MetadataWalksThatMeetGiveTheFindsOfEachAlone) {
    const std::string three = FlacFrame(0, 64) + FlacFrame(1, 64, true) + FlacFrame(2, 20);
    const std::string flac = Flac(148, three, true);
    std::string bytes;
    for (size_t k = 0; k < 8; ++k) {
        std::string stream = flac;
        const size_t filler = 40 * k;
        if (k % 2 == 0) {
            const size_t size = flac.size() + filler - 4;
            stream.replace(42, 4, Bytes().u8(0x01).u8(0).be16(static_cast<uint16_t>(size)).str());
        }
        bytes += stream + std::string(filler, '\x33');
    }
    const auto finds = test::ExpectTheMemoChangesNothing(DetectFlac, bytes, "fLaC");
    ASSERT_EQ(finds.size(), 8u);
    for (size_t k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(finds[k].has_value());
        EXPECT_EQ(finds[k]->length > int64_t(flac.size() + 40 * k), k % 2 == 0);
    }
}

// A frame far longer than the scan's stretches has its CRC-16 taken from the CRCs before its
// ends: right, it is found; with a byte of its samples changed, not.
TEST(FlacStream, LongFramesCheckedThroughTheScan) {
    const std::string flac = Flac(4100, FlacFrame(0, 4100, true), false, 4100);
    std::string damaged = flac;
    // The samples begin at 42 + 9 = 51, so byte 2000 lies among them and the header stays valid.
    // With its one frame refused, the damaged stream gives no find at all.
    damaged[2000] = static_cast<char>(damaged[2000] ^ 0x40);
    const auto finds = test::ScanForFinds(Embed(333, flac, 5) + damaged + Embed(7, "", 0));
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds[0].position, 333);
    EXPECT_TRUE(finds[0].savedBytes == flac);
    EXPECT_EQ(finds[0].savedName, "1.FLA");
}

}  // namespace
}  // namespace delvaro
