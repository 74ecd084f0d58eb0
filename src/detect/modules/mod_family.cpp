// Modules whose whole length follows from a few counts and sample sizes in a fixed header.
#include <algorithm>
#include <string>

#include "detect/detector_support.h"
#include "detect/detectors.h"
#include "scan/scan_state.h"

namespace delvaro {

// 31-sample MOD: title at 0, sample records of 30 bytes from 20 (each with its length in words,
// big-endian, at 22), the order table at 952, the channel tag at 1080, then the patterns and the
// sample data. The dispatcher has set patternSize from the tag.
void DetectMod() {
    const int64_t start = StartBeforeMatch(1080);
    if (start < 0) return;
    const uint32_t patternSize = scanState.patternSize;
    if (patternSize > 8192) return;
    HeaderReader header(start);
    const std::string title = header.Bytes(0, 20);
    int64_t words = 0;
    for (int i = 0; i < 31; ++i) words += header.BE16(42 + 30 * i);
    // Every entry counts, also those beyond the song's length.
    int highest = 0;
    for (int i = 0; i < 128; ++i) highest = std::max<int>(highest, header.U8(952 + i));
    if (!header.Complete()) return;
    const int64_t length = 1084 + int64_t{highest + 1} * patternSize + 2 * words;
    if (!EndsInside(start, length)) return;
    ShowTitle(title);
    OfferFind(std::to_string(patternSize / 256) + " Channel MOD File", "MOD", start, length);
}

// ScreamTracker 2: title at 0, tracker name at 20, pattern count at 33, 31 sample records of 32
// bytes from 48 (each with its paragraph at 14 and its byte length at 16), the order table at
// 1040, patterns from 1168.
void DetectStm() {
    const int64_t start = StartBeforeMatch(24);
    if (start < 0) return;
    HeaderReader header(start);
    const std::string tracker = header.Bytes(20, 8);
    if (tracker != "!Scream!" && tracker != "BMOD2STM" && tracker != "SWavePro") return;
    const std::string title = header.Bytes(0, 20);
    int64_t length = 1024 * int64_t{header.U8(33)};
    // The sample data is stored in whole paragraphs of 16 bytes, the odd end left out.
    int64_t furthestSampleEnd = 0;
    for (int i = 0; i < 31; ++i) {
        const uint16_t bytes = header.U16(64 + 32 * i);
        length += bytes & ~0xF;
        // Each record also says in which paragraph of the file its sample begins; an empty
        // record's paragraph means nothing.
        const int64_t paragraph = header.U16(62 + 32 * i);
        if (bytes != 0) furthestSampleEnd = std::max(furthestSampleEnd, 16 * paragraph + bytes);
    }
    if (!header.Complete()) return;
    length += 1168;
    // Rounding down leaves out up to 15 real bytes of each sample; where the samples' own
    // positions show that they reach that far, the module is cut where its last sample ends.
    if (furthestSampleEnd > length && furthestSampleEnd - length < 16 * 31 &&
        EndsInside(start, furthestSampleEnd)) {
        length = furthestSampleEnd;
    }
    if (!EndsInside(start, length)) return;
    ShowTitle(title);
    OfferFind("ScreamTracker 2.x", "STM", start, length);
}

// 669: "if" or "JN" at 0, the song message at 2, sample and pattern counts at 110 and 111, sample
// records of 25 bytes from 497 (each with its 32-bit length at 13), then patterns of 1536 bytes.
void Detect669() {
    const int64_t start = MatchStart();
    if (FileSize() - start <= 110) return;
    HeaderReader header(start);
    const std::string message = header.Bytes(2, 108);
    const int samples = header.U8(110);
    const int patterns = header.U8(111);
    int64_t sampleBytes = 0;
    // Only the low half of each length counts: a 70000-byte sample adds 4464.
    for (int i = 0; i < samples; ++i) sampleBytes += header.U16(510 + 25 * i);
    if (!header.Complete()) return;
    const int64_t length = 497 + 25 * int64_t{samples} + 1536 * int64_t{patterns} + sampleBytes;
    if (!EndsInside(start, length)) return;
    ShowTitle(message.substr(0, 36));
    OfferFind("669 File", "669", start, length);
}

}  // namespace delvaro
