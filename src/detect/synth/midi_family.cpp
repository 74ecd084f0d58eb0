// Event-based songs: standard MIDI files sized by walking their track chunks, HMP and MUS songs
// sized by their header fields, and Creative Music Files, which run to the end of the file.
#include <cstddef>
#include <string_view>

#include "detect/detectors.h"

namespace delvaro {

namespace {

struct MidiHeader {
    char magic[4];  // "MThd"
    be32 headerLength;  // not read: the header is taken as 14 bytes
    be16 format;
    be16 tracks;
    be16 division;
};
static_assert(sizeof(MidiHeader) == 14 && offsetof(MidiHeader, tracks) == 10);

struct HmpHeader {
    char magic[8];  // "HMIMIDIP"
    uint8_t reserved[24];
    sle32 fileLength;
};
static_assert(sizeof(HmpHeader) == 36 && offsetof(HmpHeader, fileLength) == 32);

struct MusHeader {
    char magic[4];  // "MUS", 0x1A
    le16 scoreLength;
    le16 scoreOffset;
};
static_assert(sizeof(MusHeader) == 8);

}  // namespace

// Standard MIDI: the header's track count, then that many chunks of 8 + size bytes.
std::optional<Find> DetectMidi(const Match& m) {
    const int64_t start = m.position;
    MidiHeader h;
    if (!m.file.Read(start, h)) return {};
    HeaderReader r(m.file, start);
    // Every counted chunk is visited wherever its size leads, the identifiers unchecked; the size
    // is signed, as the format's writers store it. A size read the file ends inside ends the walk.
    int64_t total = 0;
    int64_t offset = sizeof h;
    for (int track = 0; track < h.tracks; ++track) {
        const int64_t size = static_cast<int32_t>(r.BE32(offset + 4));
        if (!r.Complete()) return {};
        total += size;
        offset += 8 + size;
    }
    const int64_t length = total + int64_t{sizeof h} + 8 * int64_t{h.tracks};
    if (!EndsInside(m.file, start, length)) return {};
    return Find{start, length, "MIDI File", "MID", ""};
}

// HMP: "HMIMIDIP" in full (the scan matches only its first four letters), then the file's length.
std::optional<Find> DetectHmp(const Match& m) {
    const int64_t start = m.position;
    HmpHeader h;
    if (!m.file.Read(start, h)) return {};
    if (std::string_view(h.magic, sizeof h.magic) != "HMIMIDIP") return {};
    const int64_t length = h.fileLength;
    if (!EndsInside(m.file, start, length)) return {};
    return Find{start, length, "HMP MIDI file", "HMP", ""};
}

// MUS: the song ends with its score. The two 16-bit fields are added in full, so a score that
// reaches past 64 KiB keeps its end.
std::optional<Find> DetectMus(const Match& m) {
    const int64_t start = m.position;
    MusHeader h;
    if (!m.file.Read(start, h)) return {};
    const int64_t length = int64_t{h.scoreLength} + h.scoreOffset;
    if (!EndsInside(m.file, start, length)) return {};
    return Find{start, length, "MUS MIDI file", "MUS", ""};
}

// Creative Music File: nothing in the header gives the song's end, so it runs to the file's end.
std::optional<Find> DetectCmf(const Match& m) {
    const int64_t start = m.position;
    const int64_t length = m.file.Size() - start;
    if (!EndsInside(m.file, start, length)) return {};
    return Find{start, length, "CMF File", "CMF", ""};
}

}  // namespace delvaro
