#include "scan/dispatcher.h"

#include <algorithm>

#include "scan/scan_state.h"
#include "scan/signature_table.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace delvaro {

namespace {

constexpr SignatureIndex signatureIndex = BuildSignatureIndex(SignatureTable);
constexpr SignatureIndex extendedIndex = BuildSignatureIndex(ExtendedSignatureTable);

WalkKind WidestWalk() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi")) {
        return WalkKind::Avx512;
    }
    if (__builtin_cpu_supports("avx2")) return WalkKind::Avx2;
#endif
    return WalkKind::Plain;
}

const WalkKind widestWalk = WidestWalk();

// The chunk under test: its bytes and the bytes held behind it, and where it lies in the file.
struct Chunk {
    const uint8_t* bytes;
    uint32_t length;     // positions to test
    uint32_t available;  // bytes that may be looked at: the chunk's and those held of the next
    int64_t start;
    uint32_t end;        // the positions that have a second byte
};

Chunk CurrentChunk(const ScanState& scan) {
    const uint32_t length = scan.chunkLength;
    const uint32_t available = length + scan.lookaheadLength;
    return Chunk{scan.chunk, length, available, scan.ChunkStart(),
                 std::min(length, available > 0 ? available - 1 : 0)};
}

// The rows that begin with the pair at p, tested in table order; the first that matches calls its
// detector, whose find is offered before the walk goes on.
inline void TestRows(std::span<const Signature> table, const SignatureIndex& index, const Chunk& c,
                     uint32_t p, const ScanState& scan) {
    const uint8_t* b = c.bytes;
    const uint32_t pair = uint32_t{b[p]} << 8 | b[p + 1];
    if ((index.pairBits[pair >> 6] >> (pair & 63) & 1) == 0) return;
    for (const uint8_t r : index.rows[pair]) {
        if (r == SignatureIndex::None) break;
        const Signature& s = table[r];
        // A byte at or past the end of the file matches nothing.
        if (p + s.tested > c.available) continue;
        if (s.tested > 2 && (b[p + 2] < s.low[2] || b[p + 2] > s.high[2])) continue;
        if (s.tested > 3 && (b[p + 3] < s.low[3] || b[p + 3] > s.high[3])) continue;
        Match m{c.start + p, {b[p], b[p + 1], 0, 0}, scan.view, scan.notices, scan.memos};
        if (p + 2 < c.available) m.bytes[2] = b[p + 2];
        if (p + 3 < c.available) m.bytes[3] = b[p + 3];
        if (s.detector != nullptr && s.formats.Meets(scan.settings.formats)) {
            const std::optional<Find> find = s.detector(m);
            // A detector cut short by Esc or a signal found nothing: the scan ends instead.
            if (find && !scan.view.Stopped()) scan.sink.Offer(*find, find->start, scan.file);
        }
        return;
    }
}

void PlainWalk(std::span<const Signature> table, const SignatureIndex& index, const Chunk& c,
               uint32_t from, const ScanState& scan) {
    for (uint32_t p = from; p < c.end; ++p) TestRows(table, index, c, p, scan);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256i NibbleTable(const uint8_t* nibbles) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(nibbles)));
}

// The groups that each of 32 bytes may begin (or continue), by its two nibbles.
__attribute__((target("avx2"))) inline __m256i Groups(__m256i v, __m256i low, __m256i high) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i lo = _mm256_and_si256(v, nibble);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
    return _mm256_and_si256(_mm256_shuffle_epi8(low, lo), _mm256_shuffle_epi8(high, hi));
}

// 32 positions at a time: the nibble tables rule out nearly every position whose first two bytes
// begin no row, and only those left go on to the pair table.
__attribute__((target("avx2"))) void VectorWalk(std::span<const Signature> table,
                                                const SignatureIndex& index, const Chunk& c,
                                                const ScanState& scan) {
    const __m256i firstLow = NibbleTable(index.first.data());
    const __m256i firstHigh = NibbleTable(index.first.data() + 16);
    const __m256i secondLow = NibbleTable(index.second.data());
    const __m256i secondHigh = NibbleTable(index.second.data() + 16);
    const __m256i thirdLow = NibbleTable(index.third.data());
    const __m256i thirdHigh = NibbleTable(index.third.data() + 16);
    const __m256i fourthLow = NibbleTable(index.fourth.data());
    const __m256i fourthHigh = NibbleTable(index.fourth.data() + 16);
    const __m256i zero = _mm256_setzero_si256();
    uint32_t p = 0;
    // Every position of a step has its second, third and fourth bytes: p + 35 <= available.
    for (; p + 32 <= c.end && p + 35 <= c.available; p += 32) {
        const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.bytes + p));
        const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.bytes + p + 1));
        const __m256i b2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.bytes + p + 2));
        const __m256i b3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.bytes + p + 3));
        const __m256i both = _mm256_and_si256(
            _mm256_and_si256(Groups(b0, firstLow, firstHigh), Groups(b1, secondLow, secondHigh)),
            _mm256_and_si256(Groups(b2, thirdLow, thirdHigh), Groups(b3, fourthLow, fourthHigh)));
        uint32_t candidates =
            ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(both, zero)));
        while (candidates != 0) {
            const uint32_t i = static_cast<uint32_t>(__builtin_ctz(candidates));
            candidates &= candidates - 1;
            TestRows(table, index, c, p + i, scan);
        }
    }
    PlainWalk(table, index, c, p, scan);
}

// The groups that each of 64 bytes may begin (or continue), each byte looked up whole in its
// 256-entry table held in four registers: two lookups of 128, the top bit choosing between them.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i ByteGroups(
    const uint8_t* at, const __m512i (&quarters)[4]) {
    const __m512i v = _mm512_loadu_si512(at);
    const __m512i below = _mm512_permutex2var_epi8(quarters[0], v, quarters[1]);
    const __m512i above = _mm512_permutex2var_epi8(quarters[2], v, quarters[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), below, above);
}

// 64 positions at a time by the byte groups, which let far fewer positions of text through than
// the nibble groups can.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void WideWalk(
    std::span<const Signature> table, const SignatureIndex& index, const Chunk& c,
    const ScanState& scan) {
    __m512i groups[4][4];
    for (size_t k = 0; k < 4; ++k) {
        for (size_t q = 0; q < 4; ++q) {
            groups[k][q] = _mm512_loadu_si512(index.bytes[k].data() + 64 * q);
        }
    }
    uint32_t p = 0;
    // Every position of a step has its second, third and fourth bytes: p + 67 <= available.
    for (; p + 64 <= c.end && p + 67 <= c.available; p += 64) {
        const __m512i both = _mm512_and_si512(
            _mm512_and_si512(ByteGroups(c.bytes + p, groups[0]),
                             ByteGroups(c.bytes + p + 1, groups[1])),
            _mm512_and_si512(ByteGroups(c.bytes + p + 2, groups[2]),
                             ByteGroups(c.bytes + p + 3, groups[3])));
        uint64_t candidates = _mm512_test_epi8_mask(both, both);
        while (candidates != 0) {
            const auto i = static_cast<uint32_t>(__builtin_ctzll(candidates));
            candidates &= candidates - 1;
            TestRows(table, index, c, p + i, scan);
        }
    }
    PlainWalk(table, index, c, p, scan);
}
#endif

}  // namespace

bool WalkAvailable(WalkKind walk) {
    switch (walk) {
        case WalkKind::Widest:
        case WalkKind::Plain: return true;
        case WalkKind::Avx2: return widestWalk == WalkKind::Avx2 || widestWalk == WalkKind::Avx512;
        case WalkKind::Avx512: return widestWalk == WalkKind::Avx512;
    }
    return false;
}

void DispatchSignatures(const ScanState& scan) {
    WalkSignatures(SignatureTable, signatureIndex, scan);
}

void ExtendedSearch(const ScanState& scan) {
    WalkSignatures(ExtendedSignatureTable, extendedIndex, scan);
}

void WalkSignatures(std::span<const Signature> table, const SignatureIndex& index,
                    const ScanState& scan) {
    // The walk keeps its own position and count: no detector can move it. Every position of the
    // chunk is tested against the bytes that follow it, those held of the next chunk included.
    const Chunk c = CurrentChunk(scan);
    const WalkKind walk = scan.settings.walk == WalkKind::Widest ? widestWalk : scan.settings.walk;
#if defined(__x86_64__)
    if (walk == WalkKind::Avx512 && WalkAvailable(walk)) {
        WideWalk(table, index, c, scan);
        return;
    }
    if (walk == WalkKind::Avx2 && WalkAvailable(walk)) {
        VectorWalk(table, index, c, scan);
        return;
    }
#endif
    PlainWalk(table, index, c, 0, scan);
}

}  // namespace delvaro
