// The top-level chunks of a RIFF or IFF form, for the confidence checks of their finds: whether
// they fill the form as its size says, and where the chunks that a kind's checks read stand.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "detect/detector_support.h"

namespace delvaro {

// Four characters from the space to the tilde, not beginning with a space: an identifier as both
// container families define it.
inline bool IsChunkId(const char (&id)[4]) {
    for (const char c : id) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return id[0] != ' ';
}

struct ChunkWalk {
    // False where the form holds no chunk, a chunk's identifier is not four characters or a
    // chunk reaches past the form; a walk that stopped at its bound without either counts as
    // filling it, and so do fewer than 8 bytes left behind the last chunk (some writers pad).
    bool fills = true;
    // Where the first chunk of each wanted identifier begins (its header), -1 where none does.
    std::array<int64_t, 2> at{-1, -1};
    std::array<uint32_t, 2> size{};
};

// The chunks from start + 12 up to start + length, each padded to an even size; the last may
// leave out its pad byte. At most 4096 chunks are read, one 8-byte header each.
inline ChunkWalk WalkChunks(const FileView& file, int64_t start, int64_t length, bool bigEndian,
                            std::array<std::string_view, 2> wanted = {}) {
    struct ChunkHeader {
        char id[4];
        uint8_t size[4];
    };
    ChunkWalk walk;
    int64_t at = 12;
    if (length - at < 8) walk.fills = false;
    for (int chunk = 0; chunk < 4096 && length - at >= 8; ++chunk) {
        ChunkHeader c;
        if (!file.Read(start + at, c) || !IsChunkId(c.id)) {
            walk.fills = false;
            return walk;
        }
        uint32_t size = 0;
        for (int i = 0; i < 4; ++i) size |= uint32_t{c.size[bigEndian ? 3 - i : i]} << (8 * i);
        for (size_t w = 0; w < wanted.size(); ++w) {
            if (walk.at[w] < 0 && wanted[w] == std::string_view(c.id, 4)) {
                walk.at[w] = at;
                walk.size[w] = size;
            }
        }
        const int64_t end = at + 8 + size;
        if (end > length) {
            walk.fills = false;
            return walk;
        }
        at = end + (size & 1);
    }
    return walk;
}

}  // namespace delvaro
