// The per-byte signature walk over one full chunk, for inputs of different kinds. Only the walk is
// measured: every row of the walked table calls a counter, never a real detector, so no input
// causes file access or screen output.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <cstring>
#include <memory>
#include <random>
#include <string_view>
#include <utility>

#include "scan/dispatcher.h"
#include "scan/scan_state.h"
#include "scan/signature_table.h"
#include "support/chunk_scan.h"
#include "support/recording_table.h"

namespace delvaro {
namespace {

using test::Recording;
using test::rowCalls;

enum class Input { Zeros, Random, Text, Library, NearMisses };

// The walks go round 16 different chunks, so that the branch predictor cannot learn one by heart.
constexpr uint32_t BenchChunks = 16;
constexpr uint32_t BenchBytes = BenchChunks * ChunkSize;
uint8_t BenchBuffer[BenchBytes + LookaheadSize];

void FillZeros() { std::memset(BenchBuffer, 0, BenchBytes); }

void FillRandom() {
    std::mt19937 random(20240607);
    for (uint32_t k = 0; k < BenchBytes; k += 4) {
        const uint32_t word = static_cast<uint32_t>(random());
        std::memcpy(BenchBuffer + k, &word, 4);
    }
}

// Lower-case prose with capitalised sentence starts, digits, blanks and line ends: the letter
// pairs of English ("ea", "dl", ...) begin some signatures.
void FillText() {
    static constexpr std::string_view words[] = {
        "the",     "of",    "and",    "a",      "to",     "in",     "is",     "you",    "that",
        "it",      "he",    "was",    "for",    "on",     "are",    "as",     "with",   "his",
        "they",    "at",    "be",     "this",   "have",   "from",   "or",     "one",    "had",
        "by",      "word",  "but",    "not",    "what",   "all",    "were",   "we",     "when",
        "your",    "can",   "said",   "there",  "use",    "an",     "each",   "which",  "she",
        "do",      "how",   "their",  "if",     "will",   "up",     "other",  "about",  "out",
        "many",    "then",  "them",   "these",  "so",     "some",   "her",    "would",  "make",
        "like",    "him",   "into",   "time",   "has",    "look",   "two",    "more",   "write",
        "go",      "see",   "number", "no",     "way",    "could",  "people", "my",     "than",
        "first",   "water", "been",   "call",   "who",    "oil",    "its",    "now",    "find",
        "long",    "down",  "day",    "did",    "get",    "come",   "made",   "may",    "part",
        "handle",  "middle", "great", "team",   "read",   "level",  "sound",  "music",  "1998",
        "track",   "sample", "beat",  "dream",  "needle", "steam",  "12",     "file",   "data",
    };
    std::mt19937 random(7);
    uint32_t k = 0;
    bool sentenceStart = true;
    while (k < BenchBytes) {
        const std::string_view word = words[random() % std::size(words)];
        for (size_t c = 0; c < word.size() && k < BenchBytes; ++c, ++k) {
            char ch = word[c];
            if (sentenceStart && c == 0 && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
            BenchBuffer[k] = static_cast<uint8_t>(ch);
        }
        sentenceStart = false;
        if (k >= BenchBytes) break;
        const uint32_t roll = static_cast<uint32_t>(random() % 16);
        if (roll == 0) {
            BenchBuffer[k++] = '.';
            sentenceStart = true;
        } else if (roll == 1) {
            BenchBuffer[k++] = ',';
        }
        if (k < BenchBytes) BenchBuffer[k++] = roll == 2 ? '\n' : ' ';
    }
}

// Four-byte groups, one per row of the table, whose first two bytes begin that row but whose later
// bytes do not complete it: the last tested byte is wrong. Every group begins an indexed pair, so a
// quarter of all positions goes past the pair test. Rows of two bytes have no near miss and are
// left out.
void FillNearMisses() {
    constexpr uint8_t Miss = 0x80;  // begins no pair and completes no row
    uint32_t k = 0;
    while (k + 4 <= BenchBytes) {
        for (const Signature& s : SignatureTable) {
            if (s.tested < 3) continue;
            if (k + 4 > BenchBytes) break;
            BenchBuffer[k] = s.low[0];
            BenchBuffer[k + 1] = s.low[1];
            // A row whose third byte may be Miss (an MPEG frame header's bitrate) is broken there
            // by the value below its range.
            const bool missFits = s.low[2] <= Miss && Miss <= s.high[2];
            BenchBuffer[k + 2] = s.tested == 4 ? s.low[2]
                                 : missFits    ? static_cast<uint8_t>(s.low[2] - 1)
                                               : Miss;
            BenchBuffer[k + 3] = Miss;
            k += 4;
        }
    }
    while (k < BenchBytes) BenchBuffer[k++] = Miss;
}

// The machine's own code and data: the benchmark program itself, as a stand-in for the shared
// libraries and executables that scans of installed software meet.
void FillLibrary() {
    std::ifstream self("/proc/self/exe", std::ios::binary);
    self.read(reinterpret_cast<char*>(BenchBuffer), BenchBytes);
    const auto got = static_cast<uint32_t>(std::max<std::streamsize>(self.gcount(), 0));
    for (uint32_t k = got; k < BenchBytes; ++k) BenchBuffer[k] = BenchBuffer[k % std::max(got, 1u)];
}

void Fill(Input input) {
    switch (input) {
        case Input::Zeros: FillZeros(); break;
        case Input::Random: FillRandom(); break;
        case Input::Text: FillText(); break;
        case Input::Library: FillLibrary(); break;
        case Input::NearMisses: FillNearMisses(); break;
    }
}

ScanSettings SettingsOf(WalkKind walk) {
    ScanSettings settings;
    settings.walk = walk;
    return settings;
}

// The walks see the filled bytes as one file, walked by the given walk.
test::ChunkScan& FileOfChunks(WalkKind walk) {
    const std::string_view bytes(reinterpret_cast<const char*>(BenchBuffer), BenchBytes);
    static test::ChunkScan scans[] = {
        test::ChunkScan(bytes, SettingsOf(WalkKind::Widest)),
        test::ChunkScan(bytes, SettingsOf(WalkKind::Avx512)),
        test::ChunkScan(bytes, SettingsOf(WalkKind::Avx2)),
        test::ChunkScan(bytes, SettingsOf(WalkKind::Plain))};
    return scans[static_cast<size_t>(walk)];
}

// Chunk n of the filled bytes as the current one, with the bytes of the next held behind it.
ScanState SelectChunk(uint32_t n, WalkKind walk) {
    return FileOfChunks(walk).At(BenchBuffer + n * ChunkSize, ChunkSize,
                                 n + 1 < BenchChunks ? LookaheadSize : 0, int64_t{n} * ChunkSize);
}

// Fills the chunks and counts, with one walk of each through the counting table, which rows they
// match; the matches per chunk on average.
uint64_t Prepare(Input input, WalkKind walk) {
    Fill(input);
    rowCalls.fill(0);
    for (uint32_t n = 0; n < BenchChunks; ++n) {
        WalkSignatures(Recording().rows, Recording().index, SelectChunk(n, walk));
    }
    uint64_t total = 0;
    for (const uint64_t n : rowCalls) total += n;
    return total / BenchChunks;
}

void WalkEach(benchmark::State& state, Input input, WalkKind walk) {
    if (!WalkAvailable(walk)) {
        state.SkipWithError("this processor lacks the walk");
        return;
    }
    const uint64_t matches = Prepare(input, walk);
    if (input == Input::Zeros || input == Input::NearMisses) {
        if (matches != 0) state.SkipWithError("this input was built to match no row");
    }
    uint32_t n = 0;
    for (auto _ : state) {
        WalkSignatures(Recording().rows, Recording().index, SelectChunk(n, walk));
        n = (n + 1) % BenchChunks;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * ChunkSize);
    state.counters["matches/chunk"] = static_cast<double>(matches);
}

// The walk as the scan runs it (the widest the processor has), the walk of 32 positions at a time
// that stands in without AVX-512, and the plain walk of one position at a time.
void BM_WalkSignatures(benchmark::State& state, Input input) {
    WalkEach(state, input, WalkKind::Widest);
}
void BM_Avx2Walk(benchmark::State& state, Input input) { WalkEach(state, input, WalkKind::Avx2); }
void BM_PlainWalk(benchmark::State& state, Input input) { WalkEach(state, input, WalkKind::Plain); }

// The program's own table, as the scan calls it, detectors and all: what the walk costs with the
// detector calls the input causes (counted per chunk), the finds let go.
void BM_DispatchSignatures(benchmark::State& state, Input input) {
    const uint64_t calls = Prepare(input, WalkKind::Widest);
    uint32_t n = 0;
    for (auto _ : state) {
        const ScanState scan = SelectChunk(n, WalkKind::Widest);
        n = (n + 1) % BenchChunks;
        DispatchSignatures(scan);
        FileOfChunks(WalkKind::Widest).sink.finds.clear();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * ChunkSize);
    state.counters["detector calls/chunk"] = static_cast<double>(calls);
}

BENCHMARK_CAPTURE(BM_WalkSignatures, zeros, Input::Zeros);
BENCHMARK_CAPTURE(BM_WalkSignatures, random, Input::Random);
BENCHMARK_CAPTURE(BM_WalkSignatures, text, Input::Text);
BENCHMARK_CAPTURE(BM_WalkSignatures, library, Input::Library);
BENCHMARK_CAPTURE(BM_WalkSignatures, near_misses, Input::NearMisses);
BENCHMARK_CAPTURE(BM_Avx2Walk, zeros, Input::Zeros);
BENCHMARK_CAPTURE(BM_Avx2Walk, random, Input::Random);
BENCHMARK_CAPTURE(BM_Avx2Walk, text, Input::Text);
BENCHMARK_CAPTURE(BM_Avx2Walk, library, Input::Library);
BENCHMARK_CAPTURE(BM_PlainWalk, random, Input::Random);
BENCHMARK_CAPTURE(BM_PlainWalk, text, Input::Text);
BENCHMARK_CAPTURE(BM_PlainWalk, library, Input::Library);
BENCHMARK_CAPTURE(BM_DispatchSignatures, zeros, Input::Zeros);
BENCHMARK_CAPTURE(BM_DispatchSignatures, random, Input::Random);
BENCHMARK_CAPTURE(BM_DispatchSignatures, text, Input::Text);
BENCHMARK_CAPTURE(BM_DispatchSignatures, library, Input::Library);
BENCHMARK_CAPTURE(BM_DispatchSignatures, near_misses, Input::NearMisses);

}  // namespace
}  // namespace delvaro
