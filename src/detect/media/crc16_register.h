// A CRC-16 register run over the scanned file's bytes, in its plain form (shifting left, as FLAC
// frames use it) or its reflected one (shifting right, as Diet's packed data uses it). The
// register is linear, so the CRC of a range follows from the CRCs before its two ends: the bytes
// before it only add their CRC fed the range's length in zero bytes. Candidates whose ranges cover
// the same bytes (noise of many headers in one stretch of data) record the CRC before each
// stretch in their format's memo, so each stretch of the file is run over once.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "detect/file_view.h"
#include "detect/walk_memo.h"

namespace delvaro {

// Polynomial as the register's form takes it: 0x8005 plain, 0xA001 reflected.
template <uint16_t Polynomial, bool Reflected>
class Crc16Register {
public:
    // The register after one more byte.
    static constexpr uint16_t Step(uint16_t crc, uint8_t byte) {
        return Reflected ? static_cast<uint16_t>(crc >> 8 ^ Table[(crc ^ byte) & 0xFF])
                         : static_cast<uint16_t>(crc << 8 ^ Table[(crc >> 8 ^ byte) & 0xFF]);
    }

    // Runs the register over count bytes of the file; false where they are not all in it.
    static bool Over(const FileView& file, int64_t position, int64_t count, uint16_t& crc) {
        while (count > 0) {
            const int64_t step = std::min(count, FileView::WindowSize);
            const uint8_t* bytes = file.Peek(position, step);
            if (bytes == nullptr) return false;
            for (int64_t i = 0; i < step; ++i) crc = Step(crc, bytes[i]);
            position += step;
            count -= step;
        }
        return true;
    }

    // The length of the stretches whose starts the memo records: a fixed number of them at most
    // however large the file.
    static int64_t StretchOf(const FileView& file) { return std::max<int64_t>(256, file.Size() >> 19); }

    // The CRC of count bytes from the position: from the CRCs before both ends where there is a
    // memo, the CRC before a stretch's start at offset `at` kept under keyOf(at); else directly.
    template <class KeyOf>
    static std::optional<uint16_t> OfRange(const FileView& file, WalkMemo* memo, int64_t position,
                                           int64_t count, KeyOf keyOf) {
        if (memo == nullptr) {
            uint16_t crc = 0;
            if (!Over(file, position, count, crc)) return {};
            return crc;
        }
        const std::optional<uint16_t> before = Before(file, *memo, position, keyOf);
        const std::optional<uint16_t> through = Before(file, *memo, position + count, keyOf);
        if (!before || !through) return {};
        return static_cast<uint16_t>(*through ^ AfterZeros(*before, count));
    }

private:
    static constexpr std::array<uint16_t, 256> MakeTable() {
        std::array<uint16_t, 256> table{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = Reflected ? n : n << 8;
            for (int k = 0; k < 8; ++k) {
                c = Reflected ? ((c & 1) != 0 ? (c >> 1) ^ Polynomial : c >> 1)
                              : ((c & 0x8000) != 0 ? (c << 1) ^ Polynomial : c << 1);
            }
            table[n] = static_cast<uint16_t>(c);
        }
        return table;
    }
    static constexpr std::array<uint16_t, 256> Table = MakeTable();

    // The register fed zero bytes as a linear map, given by the images of its 16 bits.
    struct ZeroMap {
        std::array<uint16_t, 16> column{};
        constexpr uint16_t operator()(uint16_t crc) const {
            uint16_t out = 0;
            for (size_t i = 0; i < 16; ++i) {
                if ((crc >> i & 1) != 0) out = static_cast<uint16_t>(out ^ column[i]);
            }
            return out;
        }
    };
    // The maps of 2^k zero bytes, each the one before applied twice, made at compile time, so
    // that a range pays a map for each bit of its length. Lengths below 2^41: beyond any file's.
    static constexpr int PowerCount = 41;
    static constexpr std::array<ZeroMap, PowerCount> MakePowers() {
        std::array<ZeroMap, PowerCount> powers{};
        for (size_t i = 0; i < 16; ++i) powers[0].column[i] = Step(static_cast<uint16_t>(1u << i), 0);
        for (size_t k = 1; k < powers.size(); ++k) {
            for (size_t i = 0; i < 16; ++i) {
                powers[k].column[i] = powers[k - 1](powers[k - 1].column[i]);
            }
        }
        return powers;
    }
    static constexpr std::array<ZeroMap, PowerCount> Powers = MakePowers();

    // The register after n zero bytes more; the powers' maps commute, so their order is free.
    static uint16_t AfterZeros(uint16_t crc, int64_t n) {
        for (size_t k = 0; n > 0 && k < Powers.size(); ++k, n >>= 1) {
            if ((n & 1) != 0) crc = Powers[k](crc);
        }
        return crc;
    }

    // The CRC of the file's bytes before the position, from the CRCs before the stretches that
    // earlier ranges recorded (from the file's start on, without a gap, so the walk down ends at
    // the last one recorded).
    template <class KeyOf>
    static std::optional<uint16_t> Before(const FileView& file, WalkMemo& memo, int64_t position,
                                          KeyOf keyOf) {
        const int64_t stretch = StretchOf(file);
        int64_t from = position / stretch * stretch;
        uint16_t crc = 0;
        for (; from > 0; from -= stretch) {
            if (const std::optional<int64_t> known = memo.Recall(keyOf(from))) {
                crc = static_cast<uint16_t>(*known);
                break;
            }
        }
        for (; from + stretch <= position; from += stretch) {
            if (!Over(file, from, stretch, crc)) return {};
            if (!file.Stopped()) memo.Record(keyOf(from + stretch), crc);
        }
        if (!Over(file, from, position - from, crc)) return {};
        return crc;
    }
};

}  // namespace delvaro
