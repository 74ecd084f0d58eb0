// MP3 (and the other layers of MPEG audio), found at an ID3v2 tag, at the Xing, Info or VBRI
// header of a first frame, or, for layer III, at a frame that begins a long chain of frames: a
// frame's sync alone matches noise every few kilobytes, a chain of frames each where the one
// before ends does not. Sized frame by frame through the headers to the last whole frame, with an
// APE tag and an ID3v1 tag behind it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "detect/detectors.h"
#include "detect/media/chain_checkpoints.h"

namespace delvaro {

namespace {

// The slots of a position in the memo: a checkpoint of the frame walk (the end of its chain, and
// the whole frames from there to it), the mark of a first frame that a find behind an ID3v2 tag
// took in, and, at the end of a chain, the start of the find that took the chain in.
enum Mp3Slot {
    Mp3Checkpoint = 0,
    Mp3FirstFrame = 1,
    Mp3FramesLeft = 2,
    Mp3Listed = 3,
    Mp3Slots = 4
};

struct FrameHeader {
    int version = 0;  // 1, 2, or 25 for MPEG 2.5
    int layer = 0;    // 1 to 3
    int sampleRateIndex = 0;
    bool mono = false;
    int64_t length = 0;  // the whole frame, header included

    // The fields that stay the same from frame to frame of one stream.
    bool SameStream(const FrameHeader& other) const {
        return version == other.version && layer == other.layer &&
               sampleRateIndex == other.sampleRateIndex;
    }
};

// Kilobits a second by version (1, else 2 and 2.5), layer and bitrate index 1 to 14.
constexpr std::array<std::array<std::array<int, 14>, 3>, 2> Bitrates = {{
    {{{32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}}},
    {{{32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
      {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
      {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}},
}};
constexpr std::array<int, 3> SampleRates = {44100, 48000, 32000};  // MPEG 1; halved, quartered

// The length of a frame without its padding, by the version and layer bits of the second byte
// and the bitrate and sample rate indexes of the third: a table, since every match of the frame
// signature computes one or two.
struct FrameLengthTable {
    std::array<uint16_t, 4 * 4 * 16 * 4> lengths{};
    constexpr FrameLengthTable() {
        for (int versionBits = 0; versionBits < 4; ++versionBits) {
            for (int layerBits = 1; layerBits < 4; ++layerBits) {
                for (int bitrateIndex = 1; bitrateIndex < 15; ++bitrateIndex) {
                    for (int rateIndex = 0; rateIndex < 3; ++rateIndex) {
                        if (versionBits == 1) continue;
                        const int version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
                        const int layer = 4 - layerBits;
                        const int64_t bitrate =
                            int64_t{1000} * Bitrates[version == 1 ? 0 : 1]
                                                    [static_cast<size_t>(layer - 1)]
                                                    [static_cast<size_t>(bitrateIndex - 1)];
                        const int64_t rate = SampleRates[static_cast<size_t>(rateIndex)] /
                                             (version == 1 ? 1 : version == 2 ? 2 : 4);
                        const int64_t length = layer == 1                    ? 12 * bitrate / rate * 4
                                               : layer == 3 && version != 1 ? 72 * bitrate / rate
                                                                            : 144 * bitrate / rate;
                        lengths[Index(versionBits, layerBits, bitrateIndex, rateIndex)] =
                            static_cast<uint16_t>(length);
                    }
                }
            }
        }
    }
    static constexpr size_t Index(int versionBits, int layerBits, int bitrateIndex, int rateIndex) {
        return static_cast<size_t>(((versionBits * 4 + layerBits) * 16 + bitrateIndex) * 4 +
                                   rateIndex);
    }
};
constexpr FrameLengthTable FrameLengths;

// The frame header in these 4 bytes, or none where they are not one: no sync, a reserved
// version, layer, bitrate, sample rate or emphasis, or the free bitrate (no length to walk by).
std::optional<FrameHeader> ParseFrameHeader(const uint8_t (&b)[4]) {
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return {};
    const int versionBits = b[1] >> 3 & 3, layerBits = b[1] >> 1 & 3;
    const int bitrateIndex = b[2] >> 4, rateIndex = b[2] >> 2 & 3;
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 ||
        rateIndex == 3 || (b[3] & 3) == 2) {
        return {};
    }
    FrameHeader h;
    h.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
    h.layer = 4 - layerBits;
    h.sampleRateIndex = rateIndex;
    h.mono = (b[3] >> 6) == 3;
    // The padding adds a slot: 4 bytes in layer I, 1 in the others.
    const int64_t padding = (b[2] >> 1 & 1) * (h.layer == 1 ? 4 : 1);
    h.length = FrameLengths.lengths[FrameLengthTable::Index(versionBits, layerBits, bitrateIndex,
                                                            rateIndex)] +
               padding;
    return h;
}

std::optional<FrameHeader> FrameHeaderAt(const FileView& file, int64_t position) {
    uint8_t b[4];
    if (!file.Read(position, b)) return {};
    return ParseFrameHeader(b);
}

// Where a layer III frame's Xing or Info header stands: behind the frame header and the side
// information, whose size the version and the channels give.
int64_t XingOffset(const FrameHeader& h) {
    if (h.version == 1) return h.mono ? 4 + 17 : 4 + 32;
    return h.mono ? 4 + 9 : 4 + 17;
}
constexpr int64_t VbriOffset = 4 + 32;

// The frame count of the Xing, Info or VBRI header in the frame at the position; -1 where the
// frame holds none, 0 where it holds one without a count.
int64_t VbrHeaderFrames(const FileView& file, int64_t frame, const FrameHeader& h) {
    if (h.layer != 3) return -1;
    char tag[4];
    be32 field;
    const int64_t xing = frame + XingOffset(h);
    if (file.Read(xing, tag) && (std::string_view(tag, 4) == "Xing" ||
                                 std::string_view(tag, 4) == "Info")) {
        if (!file.Read(xing + 4, field)) return 0;
        be32 frames;
        return (field & 1) != 0 && file.Read(xing + 8, frames) ? int64_t{frames} : 0;
    }
    if (file.Read(frame + VbriOffset, tag) && std::string_view(tag, 4) == "VBRI") {
        return file.Read(frame + VbriOffset + 14, field) ? int64_t{field} : 0;
    }
    return -1;
}

struct FrameWalk {
    int64_t end = 0;      // behind the last whole frame
    int64_t frames = 0;   // whole frames from the first to the end, as far as they are known
    bool exact = true;    // false where a checkpoint gave the end but not the frames behind it
};

// The frames of one stream from the first, each of the first's version, layer and sample rate,
// up to the first that is not one, is cut off by the end of the file, or holds a Xing, Info or
// VBRI header (the first frame of the next file). Every frame takes at least 24 bytes, so the end
// of the file bounds the walk.
FrameWalk WalkFrames(const Match& m, int64_t first, const FrameHeader& firstHeader) {
    const FileView& file = m.file;
    ChainCheckpoints checkpoints(m, FormatId::Mp3, Mp3Slots);
    FrameWalk walk{first, 0, true};
    int64_t position = first;
    for (FrameHeader h = firstHeader;;) {
        if (h.length > file.Size() - position) break;
        // The chain from an accepted frame on does not depend on how the walk came to it.
        if (const std::optional<int64_t> known =
                checkpoints.At(position, Mp3Checkpoint, walk.frames)) {
            walk.end = *known;
            const std::optional<int64_t> left = checkpoints.Also(Mp3FramesLeft);
            walk.exact = left.has_value();
            walk.frames += left.value_or(0);
            break;
        }
        position += h.length;
        walk.end = position;
        ++walk.frames;
        const std::optional<FrameHeader> next = FrameHeaderAt(file, position);
        if (!next || !next->SameStream(firstHeader) || VbrHeaderFrames(file, position, *next) >= 0) {
            break;
        }
        h = *next;
    }
    // The frames first, so that a checkpoint whose end is known has its frames too, unless the
    // memo filled up in between.
    if (walk.exact) {
        const int64_t frames = walk.frames;
        checkpoints.RecordEach(
            [frames](int64_t mark) { return std::optional<int64_t>(frames - mark); },
            Mp3FramesLeft);
    }
    checkpoints.Record(walk.end);
    return walk;
}

// The end of the tags behind the frames: an APE tag that begins with its header, then an ID3v1
// tag, each where it stands there whole.
int64_t TagsEnd(const FileView& file, int64_t end) {
    char id[8];
    if (file.Read(end, id) && std::string_view(id, 8) == "APETAGEX") {
        le32 size, flags;
        // The size counts the items and the footer; the header comes on top.
        if (file.Read(end + 12, size) && file.Read(end + 20, flags) && (flags >> 29 & 1) != 0 &&
            EndsInside(file, end, int64_t{32} + size)) {
            end += 32 + int64_t{size};
        }
    }
    char tag[3];
    constexpr int64_t Id3v1Bytes = 128;
    if (file.Read(end, tag) && std::string_view(tag, 3) == "TAG" &&
        EndsInside(file, end, Id3v1Bytes)) {
        end += Id3v1Bytes;
    }
    return end;
}

// The start of the find that took in the chain of frames ending at end, if one did.
std::optional<int64_t> ListedAt(const Match& m, int64_t end) {
    const WalkMemo* memo = MemoOf(m, FormatId::Mp3);
    if (memo == nullptr) return {};
    return memo->Recall(end * Mp3Slots + Mp3Listed);
}

void List(const Match& m, const Find& find, int64_t end) {
    if (WalkMemo* memo = MemoOf(m, FormatId::Mp3); memo != nullptr && !m.file.Stopped()) {
        memo->Record(end * Mp3Slots + Mp3Listed, find.start);
    }
}

// The find from start over the frames from first on; none for fewer than two frames.
std::optional<Find> Mp3Find(const Match& m, int64_t start, int64_t first, const FrameHeader& h,
                            int64_t counted) {
    const FrameWalk walk = WalkFrames(m, first, h);
    if (walk.frames < 2 && walk.exact) return {};
    const int64_t end = TagsEnd(m.file, walk.end);
    const int64_t length = end - start;
    if (!EndsInside(m.file, start, length)) return {};
    Find find{start, length, FormatId::Mp3};
    // A Xing or VBRI count of the frames behind its own.
    if (counted > 0 && walk.exact && walk.frames != counted && walk.frames != counted + 1) {
        find.Doubt(Confidence::Medium, "fewer or more frames than the header counts");
    }
    List(m, find, walk.end);
    return find;
}

// A chain of frames found by their headers alone. Machine code and tables make chains of up to
// 4 layer III frames now and then (random bytes of 2): fewer are no find, and a chain is worth
// as much as it is longer than those.
constexpr int64_t FewestChainFrames = 5;
constexpr int64_t MediumChainFrames = 8;
constexpr int64_t HighChainFrames = 16;

struct Id3v2Header {
    char id[3];  // "ID3"
    uint8_t version;
    uint8_t revision;
    uint8_t flags;
    uint8_t size[4];  // 7 bits a byte
};
static_assert(sizeof(Id3v2Header) == 10);

// Some writers pad behind the tag's size with zeros; at most this many are passed over.
constexpr int64_t MostPaddingBehindTag = 4096;

}  // namespace

// An ID3v2 tag, then the first frame.
std::optional<Find> DetectMp3Tag(const Match& m) {
    Id3v2Header h;
    if (!m.file.Read(m.position, h)) return {};
    if (h.version < 2 || h.version > 4 || h.revision == 0xFF) return {};
    int64_t size = 0;
    for (const uint8_t b : h.size) {
        if (b >= 0x80) return {};
        size = size << 7 | b;
    }
    const bool footer = h.version == 4 && (h.flags & 0x10) != 0;
    int64_t first = m.position + int64_t{sizeof h} + size + (footer ? 10 : 0);
    const int64_t look = std::min(MostPaddingBehindTag, m.file.Size() - first);
    if (const uint8_t* padding = look > 0 ? m.file.Peek(first, look) : nullptr) {
        first += std::find_if(padding, padding + look, [](uint8_t b) { return b != 0; }) - padding;
    }
    const std::optional<FrameHeader> frame = FrameHeaderAt(m.file, first);
    if (!frame) return {};
    std::optional<Find> find = Mp3Find(m, m.position, first, *frame,
                                       VbrHeaderFrames(m.file, first, *frame));
    // The first frame, where it has a Xing header, is no find of its own.
    if (find && m.memos != nullptr && !m.file.Stopped()) {
        MemoOf(m, FormatId::Mp3)->Record(first * Mp3Slots + Mp3FirstFrame, 0);
    }
    return find;
}

// Called on "Xing", "Info" or "VBRI" in the first frame: the frame begins where its header and
// side information put that text.
std::optional<Find> DetectMp3Frame(const Match& m) {
    const bool vbri = m.bytes[0] == 'V';
    for (const int64_t offset : {int64_t{4 + 9}, int64_t{4 + 17}, int64_t{4 + 32}}) {
        if (vbri && offset != VbriOffset) continue;
        const int64_t first = m.position - offset;
        if (first < 0) continue;
        const std::optional<FrameHeader> frame = FrameHeaderAt(m.file, first);
        if (!frame || frame->layer != 3 || (!vbri && XingOffset(*frame) != offset)) continue;
        const WalkMemo* memo = MemoOf(m, FormatId::Mp3);
        if (memo != nullptr && memo->Recall(first * Mp3Slots + Mp3FirstFrame)) return {};
        return Mp3Find(m, first, first, *frame, VbrHeaderFrames(m.file, first, *frame));
    }
    return {};
}

// Called on a layer III frame header whose bytes the signature checked: the first frame of a
// stream without a tag or a Xing header in front, where the chain of frames from it is long.
std::optional<Find> DetectMp3Frames(const Match& m) {
    const uint8_t header[4] = {m.bytes[0], m.bytes[1], m.bytes[2], m.bytes[3]};
    const std::optional<FrameHeader> frame = ParseFrameHeader(header);
    if (!frame || frame->layer != 3 || m.file.Size() - m.position < 4) return {};
    // Most matches are noise: the sync and version where this frame ends settle them before
    // any walk (the protection bit may differ from frame to frame).
    const int64_t next = m.position + frame->length;
    const uint8_t* sync = next <= m.file.Size() - 4 ? m.file.Peek(next, 4) : nullptr;
    if (sync == nullptr || sync[0] != 0xFF || (sync[1] | 1) != (header[1] | 1)) return {};
    const uint8_t following[4] = {sync[0], sync[1], sync[2], sync[3]};
    const std::optional<FrameHeader> second = ParseFrameHeader(following);
    if (!second || !second->SameStream(*frame)) return {};
    // A first frame with a Xing, Info or VBRI header is that header's row's to find.
    if (VbrHeaderFrames(m.file, m.position, *frame) >= 0) return {};
    const FrameWalk walk = WalkFrames(m, m.position, *frame);
    // Every frame of a stream begins a chain to the same end: one that a find took in already
    // (from its tag, its Xing header or its first frame) is that find's.
    if (const std::optional<int64_t> listed = ListedAt(m, walk.end);
        listed && *listed < m.position) {
        return {};
    }
    if (walk.frames < FewestChainFrames) return {};
    const int64_t end = TagsEnd(m.file, walk.end);
    const int64_t length = end - m.position;
    if (!EndsInside(m.file, m.position, length)) return {};
    Find find{m.position, length, FormatId::Mp3};
    if (walk.frames < MediumChainFrames) {
        find.Doubt(Confidence::Low, "a chain of fewer than 8 frames without a tag");
    } else if (walk.frames < HighChainFrames) {
        find.Doubt(Confidence::Medium, "a chain of fewer than 16 frames without a tag");
    }
    List(m, find, walk.end);
    return find;
}

}  // namespace delvaro
