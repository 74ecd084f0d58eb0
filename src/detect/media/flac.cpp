// FLAC streams: "fLaC", the metadata blocks, then the frames. A frame's header says where it
// begins but nothing says where it ends, so each frame's subframes are decoded as far as their
// bit lengths go (the samples themselves are not computed), and the frame's CRC-16 must be right
// there.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>

#include "detect/byte_walk.h"
#include "detect/detectors.h"
#include "detect/media/chain_checkpoints.h"
#include "detect/media/crc16_register.h"

namespace delvaro {

namespace {

constexpr std::array<uint8_t, 256> Crc8Table() {
    std::array<uint8_t, 256> table{};
    for (int n = 0; n < 256; ++n) {
        int c = n;
        for (int k = 0; k < 8; ++k) c = (c & 0x80) != 0 ? (c << 1) ^ 0x07 : c << 1;
        table[static_cast<size_t>(n)] = static_cast<uint8_t>(c);
    }
    return table;
}
constexpr std::array<uint8_t, 256> Crc8 = Crc8Table();
using FlacCrc16 = Crc16Register<0x8005, false>;

// Reads bits, most significant first, from the bytes of the file; once the file has ended every
// read gives 0 and Whole() is false.
class BitReader {
public:
    // No byte at or past limit is read.
    BitReader(const FileView& file, int64_t position, int64_t limit)
        : walk_(file, position), limit_(limit) {}

    bool Whole() const { return whole_; }
    // The position of the next whole byte.
    int64_t BytePosition() const { return walk_.Position(); }

    uint64_t Bits(int count) {
        uint64_t value = 0;
        while (count > 0) {
            if (left_ == 0 && !Load()) return 0;
            const int take = std::min(count, left_);
            left_ -= take;
            value = value << take | (byte_ >> left_ & ((1u << take) - 1));
            count -= take;
        }
        return value;
    }

    // Zeros up to a one, the one taken: the count of zeros; at most limit (then the value is
    // broken and the reader no longer whole).
    int64_t Unary(int64_t limit) {
        int64_t zeros = 0;
        for (;;) {
            if (left_ == 0 && !Load()) return 0;
            const uint32_t rest = byte_ & ((1u << left_) - 1);
            if (rest == 0) {
                zeros += left_;
                left_ = 0;
            } else {
                const int width = static_cast<int>(std::bit_width(rest));
                zeros += left_ - width;
                left_ = width - 1;
                return zeros;
            }
            if (zeros > limit) {
                whole_ = false;
                return 0;
            }
        }
    }

    // Passes over count bits.
    void Skip(int64_t count) {
        const int64_t inByte = std::min<int64_t>(count, left_);
        left_ -= static_cast<int>(inByte);
        count -= inByte;
        if (count >= 8 && (count / 8 > limit_ - walk_.Position() || !walk_.Skip(count / 8))) {
            whole_ = false;
        }
        if (count % 8 != 0) Bits(static_cast<int>(count % 8));
    }

    // Drops the bits left of the current byte.
    void Align() { left_ = 0; }

private:
    bool Load() {
        uint8_t b;
        if (!whole_ || walk_.Position() >= limit_ || !walk_.Next(b)) {
            whole_ = false;
            return false;
        }
        byte_ = b;
        left_ = 8;
        return true;
    }

    ByteWalk walk_;
    int64_t limit_;
    uint32_t byte_ = 0;
    int left_ = 0;
    bool whole_ = true;
};

struct FrameHeader {
    int64_t length = 0;   // of the header, CRC-8 included
    int64_t blockSize = 0;
    int channels = 0;
    int channelAssignment = 0;
    int bitsPerSample = 0;  // 0: the stream info's
    int rateCode = 0;
    bool variable = false;  // numbered by sample, not by frame
    int64_t number = 0;
};

// The frame header at the position, where one stands there whole with its CRC-8 right.
std::optional<FrameHeader> FrameHeaderAt(const FileView& file, int64_t position) {
    if (position < 0 || file.Size() - position < 6) return {};
    const int64_t available = std::min<int64_t>(16, file.Size() - position);
    const uint8_t* b = file.Peek(position, available);
    if (b == nullptr) return {};
    if (b[0] != 0xFF || (b[1] & 0xFE) != 0xF8) return {};
    FrameHeader h;
    h.variable = (b[1] & 1) != 0;
    const int sizeCode = b[2] >> 4;
    h.rateCode = b[2] & 15;
    h.channelAssignment = b[3] >> 4;
    const int depthCode = b[3] >> 1 & 7;
    if (sizeCode == 0 || h.rateCode == 15 || h.channelAssignment > 10 || depthCode == 3 ||
        (b[3] & 1) != 0) {
        return {};
    }
    h.channels = h.channelAssignment < 8 ? h.channelAssignment + 1 : 2;
    static constexpr int Depths[] = {0, 8, 12, 0, 16, 20, 24, 32};
    h.bitsPerSample = Depths[depthCode];
    // The frame or sample number, coded as UTF-8 codes its characters (up to 7 bytes).
    int64_t at = 4;
    const int lead = b[at];
    int extra = 0;
    if (lead < 0x80) {
        h.number = lead;
    } else if (lead >= 0xC0 && lead < 0xFE) {
        extra = std::countl_one(static_cast<uint8_t>(lead)) - 1;
        h.number = lead & (0x3F >> extra);
    } else if (lead == 0xFE) {
        extra = 6;
    } else {
        return {};
    }
    if ((!h.variable && extra > 5) || at + 1 + extra + 3 > available) return {};
    for (int k = 1; k <= extra; ++k) {
        if ((b[at + k] & 0xC0) != 0x80) return {};
        h.number = h.number << 6 | (b[at + k] & 0x3F);
    }
    at += 1 + extra;
    if (sizeCode == 1) {
        h.blockSize = 192;
    } else if (sizeCode <= 5) {
        h.blockSize = int64_t{576} << (sizeCode - 2);
    } else if (sizeCode == 6) {
        h.blockSize = b[at++] + 1;
    } else if (sizeCode == 7) {
        h.blockSize = (b[at] << 8 | b[at + 1]) + 1;
        at += 2;
    } else {
        h.blockSize = int64_t{256} << (sizeCode - 8);
    }
    if (h.rateCode == 12) at += 1;
    if (h.rateCode == 13 || h.rateCode == 14) at += 2;
    if (at >= available) return {};
    uint8_t crc = 0;
    for (int64_t i = 0; i < at; ++i) crc = Crc8[crc ^ b[i]];
    if (crc != b[at]) return {};
    h.length = at + 1;
    return h;
}

// Decodes the residual of a subframe as far as its bit lengths; false where it is broken.
bool SkipResidual(BitReader& bits, int64_t blockSize, int order) {
    const uint64_t method = bits.Bits(2);
    if (method > 1) return false;
    const int parameterBits = method == 0 ? 4 : 5;
    const uint64_t escape = method == 0 ? 15 : 31;
    const int partitionOrder = static_cast<int>(bits.Bits(4));
    const int64_t partitionSamples = blockSize >> partitionOrder;
    if ((partitionSamples << partitionOrder) != blockSize || partitionSamples < order) return false;
    for (int64_t p = 0; p < (int64_t{1} << partitionOrder) && bits.Whole(); ++p) {
        const int64_t samples = partitionSamples - (p == 0 ? order : 0);
        const uint64_t parameter = bits.Bits(parameterBits);
        if (parameter == escape) {
            bits.Skip(static_cast<int64_t>(bits.Bits(5)) * samples);
            continue;
        }
        // A quotient longer than a sample of 32 bits and the parameter can hold is no residual.
        for (int64_t s = 0; s < samples && bits.Whole(); ++s) {
            bits.Unary(int64_t{1} << 32 >> std::min<uint64_t>(parameter, 31));
            bits.Skip(static_cast<int64_t>(parameter));
        }
    }
    return bits.Whole();
}

// Decodes one subframe of the given bits a sample as far as its bit lengths; a verbatim one is
// passed over unread, and said so.
bool SkipSubframe(BitReader& bits, int64_t blockSize, int sampleBits, bool& verbatim) {
    if (bits.Bits(1) != 0) return false;
    const int type = static_cast<int>(bits.Bits(6));
    if (bits.Bits(1) != 0) sampleBits -= static_cast<int>(bits.Unary(32)) + 1;  // wasted bits
    if (sampleBits <= 0) return false;
    if (type == 0) {
        bits.Skip(sampleBits);
    } else if (type == 1) {
        bits.Skip(int64_t{sampleBits} * blockSize);
        verbatim = true;
    } else if (type >= 8 && type <= 12) {
        const int order = type - 8;
        bits.Skip(int64_t{sampleBits} * order);
        if (!SkipResidual(bits, blockSize, order)) return false;
    } else if (type >= 32) {
        const int order = type - 31;
        bits.Skip(int64_t{sampleBits} * order);
        const int precision = static_cast<int>(bits.Bits(4)) + 1;
        if (precision == 16) return false;
        bits.Skip(5 + int64_t{precision} * order);
        if (!SkipResidual(bits, blockSize, order)) return false;
    } else {
        return false;
    }
    return bits.Whole();
}

// The memo key of the CRC-16 of the file's bytes before a stretch's start, beside the keys of
// the frame walk's checkpoints; then the metadata walk's.
constexpr int FlacCrcSlot = 64;
constexpr int FlacMetadataSlot = 65;
constexpr int FlacSlots = 66;

// Whether the CRC-16 of the bytes from position to end, the frame's own CRC included, is 0. A
// frame of verbatim samples, which its decoding skipped over unread, takes it from the CRCs
// before both ends where it is much longer than a stretch: the register is linear, so the bytes
// before the frame only add their CRC fed the frame's length in zeros. So frames that cover the
// same bytes (noise of many headers in one frame's samples) run over them once.
bool FrameCrcRight(const Match& m, int64_t position, int64_t end, bool verbatim) {
    const bool longFrame = end - position > 4 * FlacCrc16::StretchOf(m.file);
    WalkMemo* memo = verbatim && longFrame ? MemoOf(m, FormatId::Flac) : nullptr;
    const std::optional<uint16_t> crc = FlacCrc16::OfRange(
        m.file, memo, position, end - position,
        [](int64_t at) { return at * FlacSlots + FlacCrcSlot; });
    return crc && *crc == 0;
}

// The end of the frame whose header was read at the position: behind its subframes, the padding
// to a byte and its CRC-16, where that CRC is right; 0 where the frame is broken. A frame is read
// no further than its samples stored verbatim would take, or than the stream's largest frame.
int64_t FrameEnd(const Match& m, int64_t position, const FrameHeader& h, int streamBits,
                 int64_t largestFrame) {
    const FileView& file = m.file;
    const int sampleBits = h.bitsPerSample != 0 ? h.bitsPerSample : streamBits;
    int64_t most = h.length + 2 + h.channels * ((h.blockSize * (sampleBits + 1) + 7) / 8 + 8);
    if (largestFrame > 0) most = std::min(most, largestFrame);
    BitReader bits(file, position + h.length, position + most - 2);
    bool verbatim = false;
    for (int channel = 0; channel < h.channels; ++channel) {
        // The side channel of a stereo pair carries a bit more.
        const bool side = (h.channelAssignment == 8 && channel == 1) ||
                          (h.channelAssignment == 9 && channel == 0) ||
                          (h.channelAssignment == 10 && channel == 1);
        if (!SkipSubframe(bits, h.blockSize, sampleBits + (side ? 1 : 0), verbatim)) return 0;
    }
    bits.Align();
    const int64_t end = bits.BytePosition() + 2;
    if (!bits.Whole() || end > file.Size()) return 0;
    return FrameCrcRight(m, position, end, verbatim) ? end : 0;
}

// Whether the frame goes on from the one before: of the same numbering, channels and rate, its
// number the next.
bool FollowsOn(const FrameHeader& before, const FrameHeader& next) {
    if (next.variable != before.variable || next.channels != before.channels ||
        next.rateCode != before.rateCode || next.bitsPerSample != before.bitsPerSample) {
        return false;
    }
    return next.number == before.number + (before.variable ? before.blockSize : 1);
}

struct StreamInfo {
    uint8_t header[4];  // last-block flag and type 0, then the size 34
    be16 minBlockSize;
    be16 maxBlockSize;
    uint8_t frameSizes[6];
    uint8_t rateChannelsBits[8];  // 20 bits rate, 3 channels - 1, 5 bits - 1, 36 total samples
    uint8_t md5[16];
};
static_assert(sizeof(StreamInfo) == 38);

// A checkpoint of the frame walk, one key for each depth of the stream info (which frames of
// "the stream's depth" use), with two facts: the end of the frames from there, and the number
// and block size of the last of them.
enum FlacFact { FlacEnd = 0, FlacLast = 1, FlacFacts = 2 };
static_assert(32 * FlacFacts <= FlacCrcSlot);

}  // namespace

std::optional<Find> DetectFlac(const Match& m) {
    const FileView& file = m.file;
    StreamInfo info;
    if (!file.Read(m.position + 4, info)) return {};
    if ((info.header[0] & 0x7F) != 0 || info.header[1] != 0 || info.header[2] != 0 ||
        info.header[3] != 34) {
        return {};
    }
    const uint8_t* r = info.rateChannelsBits;
    const int64_t rate = int64_t{r[0]} << 12 | r[1] << 4 | r[2] >> 4;
    const int channels = (r[2] >> 1 & 7) + 1;
    const int streamBits = ((r[2] & 1) << 4 | r[3] >> 4) + 1;
    int64_t totalSamples = int64_t{r[3] & 15} << 32;
    for (int k = 4; k < 8; ++k) totalSamples |= int64_t{r[k]} << (8 * (7 - k));
    if (rate == 0 || streamBits < 4 || info.maxBlockSize < 16 ||
        info.minBlockSize > info.maxBlockSize) {
        return {};
    }
    // The metadata blocks, to the one marked last; each takes at least 4 bytes. The stream info
    // is the first block and the only one: a second, as where stream headers stand close
    // together and a size leads from one into another, fails the stream. The other steps depend
    // only on where they are, so the walks of candidates whose blocks meet take each other's
    // ends (-1: none).
    int64_t position = m.position + 4;
    ChainCheckpoints blocks(m, FormatId::Flac, FlacSlots);
    for (bool last = false, first = true; !last; first = false) {
        if (const std::optional<int64_t> known = blocks.At(position, FlacMetadataSlot)) {
            position = *known;
            break;
        }
        uint8_t header[4];
        const int type = file.Read(position, header) ? header[0] & 0x7F : 127;
        if (type == 127 || (type == 0 && !first)) {
            position = -1;
            break;
        }
        last = (header[0] & 0x80) != 0;
        position += 4 + (int64_t{header[1]} << 16 | header[2] << 8 | header[3]);
    }
    blocks.Record(position);
    if (position < 0) return {};
    std::optional<FrameHeader> h = FrameHeaderAt(file, position);
    if (!h || h->channels != channels || h->number != 0 || h->blockSize > info.maxBlockSize) {
        return {};
    }
    const uint8_t* f = info.frameSizes;
    const int64_t largestFrame = int64_t{f[3]} << 16 | f[4] << 8 | f[5];
    ChainCheckpoints checkpoints(m, FormatId::Flac, FlacSlots);
    const int depthSlot = (streamBits - 1) * FlacFacts;
    // Every frame takes at least its header and CRC-16, so the end of the file bounds the walk.
    int64_t end = -1;
    FrameHeader last = *h;
    for (;;) {
        if (const std::optional<int64_t> known = checkpoints.At(position, depthSlot)) {
            const std::optional<int64_t> lastFrame = checkpoints.Also(FlacLast);
            if (lastFrame) {
                end = *known;
                last.number = *lastFrame >> 17;
                last.blockSize = *lastFrame & 0x1FFFF;
                break;
            }
        }
        const int64_t frameEnd = FrameEnd(m, position, *h, streamBits, largestFrame);
        if (frameEnd == 0) break;
        last = *h;
        end = position = frameEnd;
        h = FrameHeaderAt(file, position);
        if (!h || !FollowsOn(last, *h)) break;
    }
    const int64_t lastFrame = last.number << 17 | last.blockSize;
    checkpoints.Record(lastFrame, FlacLast);
    checkpoints.Record(end, FlacEnd);
    if (end < 0) return {};
    const int64_t length = end - m.position;
    if (!EndsInside(file, m.position, length)) return {};
    Find find{m.position, length, FormatId::Flac};
    const int64_t samples =
        last.variable ? last.number + last.blockSize
                      : last.number * info.maxBlockSize + last.blockSize;
    if (totalSamples != 0 && samples != totalSamples) {
        find.Doubt(Confidence::Medium, "fewer or more samples than the stream info counts");
    }
    return find;
}

}  // namespace delvaro
