// The CRC-32 of zlib and PNG (reflected polynomial 0xEDB88320): the picture writer computes it,
// the PNG detector checks it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace delvaro {

inline constexpr std::array<uint32_t, 256> Crc32Table = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}();

// Runs the register over the bytes. A CRC starts from 0xFFFFFFFF and is inverted at the end.
constexpr uint32_t Crc32Update(uint32_t crc, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) crc = Crc32Table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

}  // namespace delvaro
