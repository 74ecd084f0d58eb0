// The CRC-32s of the formats: zlib's and PNG's (reflected polynomial 0xEDB88320), which the
// picture writer computes and the PNG detector checks, and Ogg's (polynomial 0x04C11DB7 not
// reflected, from 0, no final inversion), which the Ogg detector checks on every page.
//
// Both take 16 bytes a step through 16 tables of 256 (16 KiB a CRC, built at compile time): a
// byte at a time, each step waits for the one before, and the checks of real game data's pages and chunks
// were most of the time of its scan.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace delvaro {

using CrcTables = std::array<std::array<uint32_t, 256>, 16>;

inline constexpr std::array<uint32_t, 256> Crc32Table = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}();

// Table k: the register after a byte and k zero bytes behind it.
inline constexpr CrcTables Crc32Tables = [] {
    CrcTables t{};
    t[0] = Crc32Table;
    for (size_t k = 1; k < t.size(); ++k) {
        for (size_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    }
    return t;
}();

inline constexpr CrcTables OggCrcTables = [] {
    CrcTables t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n << 24;
        for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) != 0 ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t[0][n] = c;
    }
    for (size_t k = 1; k < t.size(); ++k) {
        for (size_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] << 8) ^ t[0][t[k - 1][n] >> 24];
    }
    return t;
}();

// A byte at a time: the tails shorter than a step, and the reference the tests hold the wide
// steps to.
constexpr uint32_t Crc32UpdateBytewise(uint32_t crc, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) crc = Crc32Table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}
constexpr uint32_t OggCrcUpdateBytewise(uint32_t crc, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) crc = (crc << 8) ^ OggCrcTables[0][(crc >> 24) ^ bytes[i]];
    return crc;
}

// Runs PNG's register over the bytes. A CRC starts from 0xFFFFFFFF and is inverted at the end.
constexpr uint32_t Crc32Update(uint32_t crc, const uint8_t* p, size_t count) {
    const CrcTables& t = Crc32Tables;
    for (; count >= 16; count -= 16, p += 16) {
        const uint32_t w = crc ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                                  uint32_t{p[3]} << 24);
        crc = t[15][w & 0xFF] ^ t[14][(w >> 8) & 0xFF] ^ t[13][(w >> 16) & 0xFF] ^ t[12][w >> 24] ^
              t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^ t[6][p[9]] ^
              t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]];
    }
    return Crc32UpdateBytewise(crc, p, count);
}

// Runs Ogg's register over the bytes; a page's CRC starts from 0 and is taken as it ends.
constexpr uint32_t OggCrcUpdate(uint32_t crc, const uint8_t* p, size_t count) {
    const CrcTables& t = OggCrcTables;
    for (; count >= 16; count -= 16, p += 16) {
        const uint32_t w = crc ^ (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 |
                                  uint32_t{p[2]} << 8 | uint32_t{p[3]});
        crc = t[15][w >> 24] ^ t[14][(w >> 16) & 0xFF] ^ t[13][(w >> 8) & 0xFF] ^ t[12][w & 0xFF] ^
              t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^ t[6][p[9]] ^
              t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]];
    }
    return OggCrcUpdateBytewise(crc, p, count);
}

}  // namespace delvaro
