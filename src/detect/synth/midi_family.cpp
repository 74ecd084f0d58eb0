// Event-based songs: standard MIDI files sized by walking their track chunks, HMP and MUS songs
// sized by their header fields, and Creative Music Files sized by walking their music block.
#include <algorithm>
#include <cstddef>
#include <string_view>

#include "detect/byte_walk.h"
#include "detect/detectors.h"
#include "detect/modules/chain_memo.h"

namespace delvaro {

namespace {

constexpr int MidiTrackWalk = 1;

// Checked: a header chunk of 6 bytes, a format of 0 to 2 and at least one track (else low); one
// track in a format-0 file, a time division not 0, and a first chunk "MTrk" (else medium). The
// header stands whole in the code of programs that write the format: without "MTrk" first the
// walk's sizes are any bytes behind it, and a find of over 4 MiB is low.
struct MidiHeader {
    char magic[4];  // "MThd"
    be32 headerLength;  // not read: the header is taken as 14 bytes
    be16 format;
    be16 tracks;
    be16 division;
};
static_assert(sizeof(MidiHeader) == 14 && offsetof(MidiHeader, tracks) == 10);

// Checked: a length that holds the header (else low); the rest of the first 32 bytes zeros, or
// the later version's "013195" and zeros (else medium, where they are a text and zeros; else
// low: the name stands in the code of players that test for it, the length behind it any bytes).
struct HmpHeader {
    char magic[8];  // "HMIMIDIP"
    uint8_t reserved[24];
    sle32 fileLength;
};
static_assert(sizeof(HmpHeader) == 36 && offsetof(HmpHeader, fileLength) == 32);

// Checked: a score of some bytes behind the 16-byte header, at most 16 channels, and an
// instrument list that ends before the score (else low); the score right behind the instrument
// list, and its last byte a score-end event (else medium).
struct MusHeader {
    char magic[4];  // "MUS", 0x1A
    le16 scoreLength;
    le16 scoreOffset;
};
static_assert(sizeof(MusHeader) == 8);
struct MusCounts {  // behind the first fields
    le16 primaryChannels;
    le16 secondaryChannels;
    le16 instruments;
    le16 reserved;
};
static_assert(sizeof(MusCounts) == 8);

// Checked: the walk ended on the end-of-track event (else low: the rest of the file); instrument
// and music blocks behind the header (else low); ticks a quarter not 0 (else medium).
struct CmfHeader {
    char magic[4];  // "CTMF"
    le16 version;   // 0x0100 or 0x0101
    le16 instrumentOffset;
    le16 musicOffset;
    le16 ticksPerQuarter;
    le16 ticksPerSecond;
    le16 tagOffsets[3];  // title, composer, remarks; 0 for none
    uint8_t channelsInUse[16];
    le16 instruments;  // one byte in version 1.0
};
static_assert(sizeof(CmfHeader) == 38 && offsetof(CmfHeader, instruments) == 36);

// The walks of a Creative Music File: its texts to their zero byte, and its music block's
// events to their end, each recorded apart in the format's memo.
constexpr int CmfTextWalk = 1;
constexpr int CmfEventWalk = 2;

// The end of the events from the walk's position on (running status as given): the position
// behind the end-of-track event (and the 0xFF some songs keep after it), or nothing where a broken
// event or the file's end comes first. Each event depends only on where it begins and the running
// status, so walks that meet there end alike; the end is recorded at the positions passed.
std::optional<int64_t> CmfEventsEnd(const ChainMemo& memo, ByteWalk& walk, uint8_t status) {
    const auto variable = [&walk](int64_t& out) {
        out = 0;
        for (int k = 0; k < 4; ++k) {
            uint8_t b;
            if (!walk.Next(b)) return false;
            out = out << 7 | (b & 0x7F);
            if ((b & 0x80) == 0) return true;
        }
        return false;  // longer than the four bytes a MIDI number may take
    };
    EndingWalk trail(memo);
    // Every event takes at least two bytes, so the file's end bounds the walk.
    for (;;) {
        if (const std::optional<int64_t> known = trail.Meet(walk.Position(), status)) {
            if (*known == EndingWalk::Fails) return {};
            return *known;
        }
        int64_t delta;
        uint8_t b;
        if (!variable(delta) || !walk.Next(b)) break;
        if (b < 0x80) {
            if (status == 0) break;
            walk.MoveTo(walk.Position() - 1);  // the first data byte
            b = status;
        }
        if (b == 0xFF) {
            uint8_t type;
            int64_t size;
            if (!walk.Next(type) || !variable(size) || !walk.Skip(size)) break;
            if (type == 0x2F) {
                // Some songs keep one 0xFF after their end-of-track event, and it belongs to them.
                uint8_t after;
                if (walk.Next(after) && after != 0xFF) walk.MoveTo(walk.Position() - 1);
                return trail.Finish(walk.Position());
            }
        } else if (b == 0xF0 || b == 0xF7) {
            // System exclusive data runs up to and including a byte with the high bit set.
            uint8_t d = 0;
            while ((d & 0x80) == 0 && walk.Next(d)) {}
            if ((d & 0x80) == 0) break;
        } else if (b >= 0xF0) {
            break;  // not part of a stored track
        } else {
            status = b;
            if (!walk.Skip(b >= 0xC0 && b < 0xE0 ? 1 : 2)) break;
        }
    }
    trail.Finish(EndingWalk::Fails);
    return {};
}

// The end of the music block's end-of-track event, or nothing where the walk cannot reach one.
std::optional<int64_t> CmfEnd(const Match& m, int64_t start) {
    const FileView& file = m.file;
    CmfHeader h;
    if (!file.Read(start, h)) return {};
    if (h.version != 0x0100 && h.version != 0x0101) return {};
    const int64_t instruments =
        h.version == 0x0100 ? h.instruments.bytes[0] : h.instruments.value();
    int64_t end = std::max<int64_t>(h.version == 0x0100 ? 37 : 40,
                                    h.instrumentOffset + 16 * instruments);
    // The tag texts end with a zero byte; offsets at or past the instruments are not used.
    const ChainMemo texts(m, FormatId::Cmf, CmfTextWalk);
    for (const le16 tag : h.tagOffsets) {
        if (tag == 0 || tag >= h.instrumentOffset) continue;
        const std::optional<int64_t> zero = FindByte(file, texts, start + tag, 0, true);
        if (!zero) return {};
        end = std::max(end, *zero + 1 - start);
    }
    ByteWalk walk(file, start + h.musicOffset);
    const std::optional<int64_t> eventsEnd =
        CmfEventsEnd(ChainMemo(m, FormatId::Cmf, CmfEventWalk), walk, 0);
    if (!eventsEnd) return {};
    return std::max(end, *eventsEnd - start);
}

}  // namespace

// Standard MIDI: the header's track count, then that many chunks of 8 + size bytes.
std::optional<Find> DetectMidi(const Match& m) {
    const int64_t start = m.position;
    MidiHeader h;
    if (!m.file.Read(start, h)) return {};
    // Every counted chunk is visited wherever its size leads, the identifiers unchecked; the size
    // is signed, as the format's writers store it. A size read the file ends inside ends the walk.
    // The chunks form a chain whose every step depends only on where it is, so the walks of
    // candidates whose chains meet take each other's outcomes. A size that does not take the
    // walk forward (-8 or below) fails it: no song stores one, and a walk that comes back to a
    // chunk would go round it for every track counted.
    const std::optional<int64_t> end = CountedChain(m, FormatId::Midi, MidiTrackWalk)
                                           .Walk(start + int64_t{sizeof h}, h.tracks,
                                                 [&](int64_t at) -> std::optional<int64_t> {
                                                     sbe32 size;
                                                     if (!m.file.Read(at + 4, size)) return {};
                                                     const int64_t next = at + 8 + int64_t{size};
                                                     if (next <= at) return {};
                                                     return next;
                                                 });
    if (!end) return {};
    const int64_t length = *end - start;
    if (!EndsInside(m.file, start, length)) return {};
    Find find{start, length, FormatId::Midi};
    char firstChunk[4] = {};
    if (h.headerLength != 6 || h.format > 2 || h.tracks == 0) {
        find.Doubt(Confidence::Low, "header length, format or track count wrong");
    } else {
        const bool tracked = m.file.Read(start + int64_t{sizeof h}, firstChunk) &&
                             std::string_view(firstChunk, sizeof firstChunk) == "MTrk";
        if (!tracked && length > UnconfirmedLengthLimit) {
            find.Doubt(Confidence::Low, "no track chunk first in a song of over 4 MiB");
        }
        if ((h.format == 0 && h.tracks != 1) || h.division == 0 || !tracked) {
            find.Doubt(Confidence::Medium, "track count, division or first chunk unusual");
        }
    }
    return find;
}

// HMP: "HMIMIDIP" in full (the scan matches only its first four letters), then the file's length.
std::optional<Find> DetectHmp(const Match& m) {
    const int64_t start = m.position;
    HmpHeader h;
    if (!m.file.Read(start, h)) return {};
    if (std::string_view(h.magic, sizeof h.magic) != "HMIMIDIP") return {};
    const int64_t length = h.fileLength;
    if (!EndsInside(m.file, start, length)) return {};
    Find find{start, length, FormatId::Hmp};
    const std::string_view reserved(reinterpret_cast<const char*>(h.reserved), sizeof h.reserved);
    const size_t zerosFrom = reserved.substr(0, 6) == "013195" ? 6 : 0;
    const size_t textEnd = std::min(reserved.find('\0'), reserved.size());
    const bool textAndZeros =
        std::all_of(reserved.begin(), reserved.begin() + static_cast<ptrdiff_t>(textEnd),
                    [](char c) { return c >= 0x20 && c <= 0x7E; }) &&
        reserved.find_first_not_of('\0', textEnd) == std::string_view::npos;
    if (length < int64_t{sizeof h}) {
        find.Doubt(Confidence::Low, "shorter than its header");
    } else if (!textAndZeros) {
        find.Doubt(Confidence::Low, "header bytes after the name neither text nor zeros");
    } else if (reserved.find_first_not_of('\0', zerosFrom) != std::string_view::npos) {
        find.Doubt(Confidence::Medium, "header bytes after the name not zero");
    }
    return find;
}

// MUS: the song ends with its score. The two 16-bit fields are added in full, so a score that
// reaches past 64 KiB keeps its end.
std::optional<Find> DetectMus(const Match& m) {
    const int64_t start = m.position;
    MusHeader h;
    if (!m.file.Read(start, h)) return {};
    const int64_t length = int64_t{h.scoreLength} + h.scoreOffset;
    if (!EndsInside(m.file, start, length)) return {};
    Find find{start, length, FormatId::Mus};
    MusCounts c;
    uint8_t last = 0;
    if (h.scoreLength == 0 || h.scoreOffset < 16 || !m.file.Read(start + 8, c) ||
        c.primaryChannels + c.secondaryChannels > 16) {
        find.Doubt(Confidence::Low, "no score behind the header or too many channels");
    } else if (16 + 2 * int64_t{c.instruments} > h.scoreOffset) {
        // Fields read from code: "MUS\x1A" stands in the players that test for it.
        find.Doubt(Confidence::Low, "instrument list runs into the score");
    } else if (h.scoreOffset != 16 + 2 * c.instruments || !m.file.Read(start + length - 1, last) ||
               (last >> 4 & 7) != 6) {
        find.Doubt(Confidence::Medium, "instrument list or score end unusual");
    }
    return find;
}

// Creative Music File: the music block is one MIDI track body, and the song ends with its
// end-of-track event. Where that walk finds no end (another version, a broken event, no end
// event before the file's end), the find runs to the end of the file.
std::optional<Find> DetectCmf(const Match& m) {
    const int64_t start = m.position;
    const int64_t rest = m.file.Size() - start;
    if (!EndsInside(m.file, start, rest)) return {};
    const std::optional<int64_t> end = CmfEnd(m, start);
    const bool walked = end && EndsInside(m.file, start, *end);
    Find find{start, walked ? *end : rest, FormatId::Cmf};
    find.restOfData = !walked;
    CmfHeader h;
    if (!walked) {
        find.Doubt(Confidence::Low, "walk fell back to the rest of the file");
    } else if (!m.file.Read(start, h) || h.instrumentOffset < 36 || h.musicOffset < 36) {
        find.Doubt(Confidence::Low, "blocks inside the header");
    } else if (h.ticksPerQuarter == 0) {
        find.Doubt(Confidence::Medium, "ticks a quarter 0");
    }
    return find;
}

}  // namespace delvaro
