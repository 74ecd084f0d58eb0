#include "scan/dispatcher.h"

#include <algorithm>

#include "extract/offer_find.h"
#include "scan/scan_state.h"
#include "scan/signature_table.h"

namespace delvaro {

namespace {
constexpr SignatureIndex signatureIndex = BuildSignatureIndex(SignatureTable);
constexpr SignatureIndex extendedIndex = BuildSignatureIndex(ExtendedSignatureTable);
}  // namespace

void DispatchSignatures(const FileView& file) { WalkSignatures(SignatureTable, signatureIndex, file); }

void ExtendedSearch(const FileView& file) {
    WalkSignatures(ExtendedSignatureTable, extendedIndex, file);
}

void WalkSignatures(std::span<const Signature> table, const SignatureIndex& index,
                    const FileView& file) {
    // The walk keeps its own position and count: no detector can move it. Every position of the
    // chunk is tested against the bytes that follow it, those held of the next chunk included.
    const uint32_t length = scanState.chunkLength;
    const uint32_t available = length + scanState.lookaheadLength;
    const int64_t chunkStart = static_cast<int64_t>(scanState.bytesRead) - length;
    const uint32_t end = std::min(length, available > 0 ? available - 1 : 0);
    for (uint32_t p = 0; p < end; ++p) {
        const uint32_t pair = uint32_t{ScanBuffer[p]} << 8 | ScanBuffer[p + 1];
        if ((index.pairBits[pair >> 6] >> (pair & 63) & 1) == 0) continue;
        for (const uint8_t r : index.rows[pair]) {
            if (r == SignatureIndex::None) break;
            const Signature& s = table[r];
            // A byte at or past the end of the file matches nothing.
            if (p + s.tested > available) continue;
            if (s.tested > 2 && (ScanBuffer[p + 2] < s.low[2] || ScanBuffer[p + 2] > s.high[2])) {
                continue;
            }
            if (s.tested > 3 && (ScanBuffer[p + 3] < s.low[3] || ScanBuffer[p + 3] > s.high[3])) {
                continue;
            }
            Match m{chunkStart + p, {ScanBuffer[p], ScanBuffer[p + 1], 0, 0}, file};
            if (p + 2 < available) m.bytes[2] = ScanBuffer[p + 2];
            if (p + 3 < available) m.bytes[3] = ScanBuffer[p + 3];
            if (s.detector != nullptr) {
                if (const std::optional<Find> find = s.detector(m)) OfferFind(*find);
            }
            break;
        }
    }
}

}  // namespace delvaro
