// The signatures of the ordinary and the extended scan, gathered from the format table at compile
// time in the order they are tested (ascending by their bytes), and the index that the per-byte
// walk uses, built from them at compile time too.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <span>

#include "detect/detectors.h"

namespace delvaro {

// A row of a search's table: a signature and the formats its detector can answer with there.
struct Signature : FormatSignature {
    FormatSet formats;
};

constexpr bool SameSignature(const FormatSignature& a, const FormatSignature& b) {
    return a.low == b.low && a.high == b.high && a.tested == b.tested && a.detector == b.detector;
}

// Ascending by the bytes; two signatures that can match the same bytes are refused below, so
// this order is the only one.
constexpr bool TestedBefore(const Signature& a, const Signature& b) { return a.low < b.low; }

// The signatures of the search's formats, each once with every format whose row lists it.
struct GatheredSignatures {
    std::array<Signature, FormatCount * SignatureList::Most> rows{};
    size_t count = 0;
};

constexpr GatheredSignatures GatherSignatures(std::span<const FormatRow> table,
                                              FormatSearch search) {
    GatheredSignatures gathered;
    for (const FormatRow& row : table) {
        if (row.search != search) continue;
        for (const FormatSignature& s : row.signatures) {
            size_t i = 0;
            while (i < gathered.count && !SameSignature(gathered.rows[i], s)) ++i;
            if (i == gathered.count) gathered.rows[gathered.count++] = Signature{s, {}};
            gathered.rows[i].formats.Add(row.id);
        }
    }
    const auto end = gathered.rows.begin() + static_cast<std::ptrdiff_t>(gathered.count);
    std::sort(gathered.rows.begin(), end, TestedBefore);
    return gathered;
}

template <FormatSearch Search>
constexpr auto SearchSignatures() {
    constexpr GatheredSignatures gathered = GatherSignatures(FormatTable, Search);
    std::array<Signature, gathered.count> table{};
    std::copy_n(gathered.rows.begin(), gathered.count, table.begin());
    return table;
}

inline constexpr auto SignatureTable = SearchSignatures<FormatSearch::Plain>();

inline constexpr size_t SignatureCount = std::size(SignatureTable);

// The extended search: signatures of two bytes, which match by chance so often that they are
// tested only on request.
inline constexpr auto ExtendedSignatureTable = SearchSignatures<FormatSearch::Extended>();

// Where two signatures can match the same bytes, their order alone would choose the detector:
// one detector must tell such formats apart instead.
constexpr bool Overlap(const Signature& a, const Signature& b) {
    for (size_t k = 0; k < std::min(a.tested, b.tested); ++k) {
        if (a.high[k] < b.low[k] || b.high[k] < a.low[k]) return false;
    }
    return true;
}

constexpr bool NoTwoMatchTheSameBytes(std::span<const Signature> table) {
    for (size_t r = 0; r < table.size(); ++r) {
        for (size_t q = r + 1; q < table.size(); ++q) {
            if (Overlap(table[r], table[q])) return false;
        }
    }
    return true;
}
static_assert(NoTwoMatchTheSameBytes(SignatureTable), "two signatures match the same bytes");
static_assert(NoTwoMatchTheSameBytes(ExtendedSignatureTable),
              "two signatures match the same bytes");

constexpr bool PairMatches(const Signature& s, uint8_t b0, uint8_t b1) {
    return b0 >= s.low[0] && b0 <= s.high[0] && b1 >= s.low[1] && b1 <= s.high[1];
}

// For every value of the first two bytes: whether any row begins so, and the rows that do, in
// table order (at most two share a beginning). In front of that, the nibble tables of a coarse
// test that many positions can take at once: a position can begin a row only where
//     first[b0 & 15] & first[16 + (b0 >> 4)] & second[b1 & 15] & second[16 + (b1 >> 4)]
//         & third[b2 & 15] & third[16 + (b2 >> 4)] & fourth[b3 & 15] & fourth[16 + (b3 >> 4)]
// is not zero. Each of the 8 bits stands for a group of beginnings; the test lets through every
// beginning of a row and some that begin none, which the pair table and the rows then turn away.
struct SignatureIndex {
    static constexpr uint8_t None = 0xFF;
    std::array<uint64_t, 65536 / 64> pairBits{};
    std::array<std::array<uint8_t, 2>, 65536> rows{};
    std::array<uint8_t, 32> first{};   // low nibbles of b0, then high nibbles
    std::array<uint8_t, 32> second{};  // the same for b1
    std::array<uint8_t, 32> third{};   // and for b2
    std::array<uint8_t, 32> fourth{};  // and for b3
    // The test of other groups by whole bytes, for a walk that can look a byte up in a table of
    // 256: a position can begin a row only where
    //     bytes[0][b0] & bytes[1][b1] & bytes[2][b2] & bytes[3][b3]
    // is not zero.
    std::array<std::array<uint8_t, 256>, 4> bytes{};
};

// How often a byte value turns up in ordinary files, roughly: every value now and then
// (compressed and random data), the bytes of text and the zero byte far more often. The groups of
// the prefilters are chosen to let through as few likely positions as they can.
constexpr int ByteWeight(int v) {
    if (v == ' ' || v == '\n' || v == 0) return 49;
    if (v >= 'a' && v <= 'z') return 28;
    if ((v >= 'A' && v <= 'Z') || (v >= '0' && v <= '9')) return 10;
    if ((v > ' ' && v < 0x7F) || v == 0xFF) return 4;
    return 1;
}

// The weights of the values of the bits of each byte of a 256-bit set, by that byte: a set's
// weight is 32 look-ups.
struct SetWeights {
    std::array<std::array<int32_t, 256>, 32> table{};
    constexpr SetWeights() {
        for (int part = 0; part < 32; ++part) {
            for (int bits = 1; bits < 256; ++bits) {
                const int low = std::countr_zero(static_cast<unsigned>(bits));
                table[static_cast<size_t>(part)][static_cast<size_t>(bits)] =
                    table[static_cast<size_t>(part)][static_cast<size_t>(bits & (bits - 1))] +
                    ByteWeight(part * 8 + low);
            }
        }
    }
};
inline constexpr SetWeights setWeights;

// The values that each of a row's first four bytes may take, 256 bits for each.
struct Cover {
    uint64_t words[16] = {};
    constexpr void Add(size_t k, int v) { words[k * 4 + static_cast<size_t>(v >> 6)] |= uint64_t{1} << (v & 63); }
    constexpr bool Has(size_t k, int v) const { return (words[k * 4 + static_cast<size_t>(v >> 6)] >> (v & 63) & 1) != 0; }
    constexpr void Join(const Cover& more) {
        for (size_t w = 0; w < 16; ++w) words[w] |= more.words[w];
    }
    // The low nibbles and the high nibbles of the values at k.
    constexpr std::array<uint16_t, 2> Nibbles(size_t k) const {
        uint64_t low = 0;
        unsigned high = 0;
        for (unsigned h = 0; h < 16; ++h) {
            const uint64_t lows = words[k * 4 + h / 4] >> (16 * (h % 4)) & 0xFFFF;
            low |= lows;
            if (lows != 0) high |= 1u << h;
        }
        return {static_cast<uint16_t>(low), static_cast<uint16_t>(high)};
    }
};

// How a prefilter looks a byte up: whole, or by its two nibbles, so that it lets through every
// byte whose low and high nibbles both occur in the values it must let through.
enum class GroupTest { Bytes, Nibbles };

// The weight of the byte quadruples that a group covering these values lets through.
constexpr int64_t CostOf(const Cover& cover, GroupTest test) {
    int64_t product = 1;
    for (size_t k = 0; k < 4; ++k) {
        uint64_t words[4] = {cover.words[k * 4], cover.words[k * 4 + 1], cover.words[k * 4 + 2],
                             cover.words[k * 4 + 3]};
        if (test == GroupTest::Nibbles) {
            const auto [low, high] = cover.Nibbles(k);
            for (unsigned h = 0; h < 16; ++h) {
                if (h % 4 == 0) words[h / 4] = 0;
                if ((high >> h & 1) != 0) words[h / 4] |= uint64_t{low} << (16 * (h % 4));
            }
        }
        int64_t weight = 0;
        for (size_t part = 0; part < 32; ++part) {
            weight += setWeights.table[part][words[part / 8] >> (8 * (part % 8)) & 0xFF];
        }
        product *= weight;
    }
    return product;
}

// Puts each row's beginning into one of 8 groups. A group's test lets through every quadruple
// whose k-th byte occurs at k in one of its rows, so the choice keeps the sum over the groups of
// the weight they let through small: each row, in table order, goes where it adds least.
template <size_t Rows>
constexpr std::array<uint8_t, Rows> ChooseGroups(const std::array<Cover, Rows>& rows, size_t count,
                                                 GroupTest test) {
    constexpr size_t Groups = 8;
    std::array<uint8_t, Rows> groupOf{};
    std::array<Cover, Groups> covers{};
    std::array<int64_t, Groups> costs{};
    for (size_t i = 0; i < count; ++i) {
        size_t best = 0;
        int64_t bestGrowth = 0;
        for (size_t g = 0; g < Groups; ++g) {
            Cover grown = covers[g];
            grown.Join(rows[i]);
            const int64_t growth = CostOf(grown, test) - costs[g];
            if (g == 0 || growth < bestGrowth) {
                best = g;
                bestGrowth = growth;
            }
        }
        groupOf[i] = static_cast<uint8_t>(best);
        covers[best].Join(rows[i]);
        costs[best] = CostOf(covers[best], test);
    }
    return groupOf;
}

// The prefilters' tables, each from its own choice of groups.
constexpr void BuildGroups(SignatureIndex& index, std::span<const Signature> table) {
    constexpr size_t MaxRows = 128;
    if (table.size() > MaxRows) throw "too many rows";  // stops the compile
    std::array<Cover, MaxRows> rows{};
    for (size_t r = 0; r < table.size(); ++r) {
        const Signature& s = table[r];
        for (size_t k = 0; k < 4; ++k) {
            // A byte the row does not test may be any.
            const bool tested = k < s.tested;
            for (int v = tested ? s.low[k] : 0; v <= (tested ? s.high[k] : 255); ++v) rows[r].Add(k, v);
        }
    }
    const auto nibbleGroups = ChooseGroups(rows, table.size(), GroupTest::Nibbles);
    const auto byteGroups = ChooseGroups(rows, table.size(), GroupTest::Bytes);
    std::array<Cover, 8> nibbleCovers{}, byteCovers{};
    for (size_t r = 0; r < table.size(); ++r) {
        nibbleCovers[nibbleGroups[r]].Join(rows[r]);
        byteCovers[byteGroups[r]].Join(rows[r]);
    }
    std::array<std::array<uint8_t, 32>*, 4> nibbleTables = {&index.first, &index.second,
                                                            &index.third, &index.fourth};
    for (size_t g = 0; g < 8; ++g) {
        const auto bit = static_cast<uint8_t>(1u << g);
        for (size_t k = 0; k < 4; ++k) {
            const auto [low, high] = nibbleCovers[g].Nibbles(k);
            for (size_t nibble = 0; nibble < 16; ++nibble) {
                if ((low >> nibble & 1) != 0) (*nibbleTables[k])[nibble] |= bit;
                if ((high >> nibble & 1) != 0) (*nibbleTables[k])[16 + nibble] |= bit;
            }
            for (int v = 0; v < 256; ++v) {
                if (byteCovers[g].Has(k, v)) index.bytes[k][static_cast<size_t>(v)] |= bit;
            }
        }
    }
}

constexpr SignatureIndex BuildSignatureIndex(std::span<const Signature> table) {
    SignatureIndex index;
    for (auto& slots : index.rows) slots = {SignatureIndex::None, SignatureIndex::None};
    for (size_t r = 0; r < table.size(); ++r) {
        const Signature& s = table[r];
        for (int b0 = s.low[0]; b0 <= s.high[0]; ++b0) {
            for (int b1 = s.low[1]; b1 <= s.high[1]; ++b1) {
                if (!PairMatches(s, static_cast<uint8_t>(b0), static_cast<uint8_t>(b1))) continue;
                const size_t pair = static_cast<size_t>(b0 << 8 | b1);
                index.pairBits[pair >> 6] |= uint64_t{1} << (pair & 63);
                auto& slots = index.rows[pair];
                if (slots[0] == SignatureIndex::None) {
                    slots[0] = static_cast<uint8_t>(r);
                } else if (slots[1] == SignatureIndex::None) {
                    slots[1] = static_cast<uint8_t>(r);
                } else {
                    throw "three rows share their first two bytes";  // stops the compile
                }
            }
        }
    }
    BuildGroups(index, table);
    return index;
}

}  // namespace delvaro
