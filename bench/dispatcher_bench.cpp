// The per-byte signature walk over one full chunk, for inputs of different kinds. Only the walk is
// measured: every row of the walked table calls a counter, never a real detector, so no input
// causes file access or screen output.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string_view>
#include <utility>

#include "scan/dispatcher.h"
#include "scan/scan_state.h"
#include "scan/signature_table.h"
#include "support/recording_table.h"

namespace delvaro {
namespace {

using test::Recording;
using test::rowCalls;

// The walks see a file of one chunk.
const FileView& ChunkFile() {
    static const FileView file =
        FileView::Over(std::string_view(reinterpret_cast<const char*>(ScanBuffer), ChunkSize));
    return file;
}

enum class Input { Zeros, Random, Text, NearMisses };

void FillZeros() { std::memset(ScanBuffer, 0, ChunkSize); }

void FillRandom() {
    std::mt19937 random(20240607);
    for (uint32_t k = 0; k < ChunkSize; k += 4) {
        const uint32_t word = static_cast<uint32_t>(random());
        std::memcpy(ScanBuffer + k, &word, 4);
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
    while (k < ChunkSize) {
        const std::string_view word = words[random() % std::size(words)];
        for (size_t c = 0; c < word.size() && k < ChunkSize; ++c, ++k) {
            char ch = word[c];
            if (sentenceStart && c == 0 && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
            ScanBuffer[k] = static_cast<uint8_t>(ch);
        }
        sentenceStart = false;
        if (k >= ChunkSize) break;
        const uint32_t roll = static_cast<uint32_t>(random() % 16);
        if (roll == 0) {
            ScanBuffer[k++] = '.';
            sentenceStart = true;
        } else if (roll == 1) {
            ScanBuffer[k++] = ',';
        }
        if (k < ChunkSize) ScanBuffer[k++] = roll == 2 ? '\n' : ' ';
    }
}

// Four-byte groups, one per row of the table, whose first two bytes begin that row but whose later
// bytes do not complete it: the last tested byte is wrong. Every group begins an indexed pair, so a
// quarter of all positions goes past the pair test. Rows of two bytes have no near miss and are
// left out.
void FillNearMisses() {
    constexpr uint8_t Miss = 0x80;  // begins no pair and completes no row
    uint32_t k = 0;
    while (k + 4 <= ChunkSize) {
        for (const Signature& s : SignatureTable) {
            if (s.tested < 3) continue;
            if (k + 4 > ChunkSize) break;
            ScanBuffer[k] = s.low[0];
            ScanBuffer[k + 1] = s.low[1];
            ScanBuffer[k + 2] = s.tested == 4 ? s.low[2] : Miss;
            ScanBuffer[k + 3] = Miss;
            k += 4;
        }
    }
    while (k < ChunkSize) ScanBuffer[k++] = Miss;
}

void Fill(Input input) {
    switch (input) {
        case Input::Zeros: FillZeros(); break;
        case Input::Random: FillRandom(); break;
        case Input::Text: FillText(); break;
        case Input::NearMisses: FillNearMisses(); break;
    }
}

// Fills the chunk and counts, with one walk of the counting table, which rows it matches.
uint64_t Prepare(Input input) {
    Fill(input);
    scanState.chunkOffset = 0;
    scanState.chunkLength = ChunkSize;
    scanState.bytesRead = ChunkSize;
    rowCalls.fill(0);
    WalkSignatures(Recording().rows, Recording().index, ChunkFile());
    uint64_t total = 0;
    for (const uint64_t n : rowCalls) total += n;
    return total;
}

void BM_WalkSignatures(benchmark::State& state, Input input) {
    const uint64_t matches = Prepare(input);
    if (input == Input::Zeros || input == Input::NearMisses) {
        if (matches != 0) state.SkipWithError("this input was built to match no row");
    }
    for (auto _ : state) {
        WalkSignatures(Recording().rows, Recording().index, ChunkFile());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * ChunkSize);
    state.counters["matches/chunk"] = static_cast<double>(matches);
}

// The program's own table, as the scan calls it; only for inputs on which no row with a detector
// matches, so that the numbers are those of the walk alone.
void BM_DispatchSignatures(benchmark::State& state, Input input) {
    Prepare(input);
    for (size_t r = 0; r < SignatureCount; ++r) {
        if (rowCalls[r] != 0 && SignatureTable[r].detector != nullptr) {
            state.SkipWithError("a row with a detector matches this input");
            return;
        }
    }
    for (auto _ : state) {
        DispatchSignatures(ChunkFile());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * ChunkSize);
}

BENCHMARK_CAPTURE(BM_WalkSignatures, zeros, Input::Zeros);
BENCHMARK_CAPTURE(BM_WalkSignatures, random, Input::Random);
BENCHMARK_CAPTURE(BM_WalkSignatures, text, Input::Text);
BENCHMARK_CAPTURE(BM_WalkSignatures, near_misses, Input::NearMisses);
BENCHMARK_CAPTURE(BM_DispatchSignatures, zeros, Input::Zeros);
BENCHMARK_CAPTURE(BM_DispatchSignatures, random, Input::Random);
BENCHMARK_CAPTURE(BM_DispatchSignatures, text, Input::Text);
BENCHMARK_CAPTURE(BM_DispatchSignatures, near_misses, Input::NearMisses);

}  // namespace
}  // namespace delvaro
