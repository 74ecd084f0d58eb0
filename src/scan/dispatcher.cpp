#include "scan/dispatcher.h"

#include "scan/scan_state.h"
#include "scan/signature_table.h"

namespace delvaro {

namespace {
constexpr SignatureIndex signatureIndex = BuildSignatureIndex(SignatureTable);
}  // namespace

void DispatchSignatures() { WalkSignatures(SignatureTable, signatureIndex); }

void WalkSignatures(std::span<const Signature> table, const SignatureIndex& index) {
    // The walk keeps its own position and count: no detector can move it.
    const uint32_t length = scanState.chunkLength;
    for (uint32_t p = 0; p + 1 < length; ++p) {
        const uint32_t pair = uint32_t{ScanBuffer[p]} << 8 | ScanBuffer[p + 1];
        if ((index.pairBits[pair >> 6] >> (pair & 63) & 1) == 0) continue;
        for (const uint8_t r : index.rows[pair]) {
            if (r == SignatureIndex::None) break;
            const Signature& s = table[r];
            // A byte at or past the chunk's end is not part of it.
            if (p + s.tested > length) continue;
            if (s.tested > 2 && (ScanBuffer[p + 2] < s.low[2] || ScanBuffer[p + 2] > s.high[2])) {
                continue;
            }
            if (s.tested > 3 && (ScanBuffer[p + 3] < s.low[3] || ScanBuffer[p + 3] > s.high[3])) {
                continue;
            }
            scanState.matchIndex = p;
            switch (s.rule) {
                case PatternRule::None:
                    break;
                case PatternRule::Fixed:
                    scanState.patternSize = s.patternSize;
                    break;
                case PatternRule::TwoDigits:
                    scanState.patternSize =
                        (10u * (ScanBuffer[p] - '0') + (ScanBuffer[p + 1] - '0')) * 256;
                    break;
                case PatternRule::OneDigit:
                    scanState.patternSize = (ScanBuffer[p] - '0') * 256u;
                    break;
            }
            if (s.detector != nullptr) s.detector();
            break;
        }
    }
}

}  // namespace delvaro
