#include "scan/dispatcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "scan/scan_state.h"

namespace delvaro {
namespace {

struct Call {
    int row;  // 1-based, as the table is numbered
    uint32_t matchIndex;
    uint32_t patternSize;
    bool operator==(const Call&) const = default;
};
std::vector<Call> calls;

template <size_t R>
void Record() {
    calls.push_back({static_cast<int>(R) + 1, scanState.matchIndex, scanState.patternSize});
}

// The program's table with every row calling a recorder of its own.
struct RecordingTable {
    std::array<Signature, SignatureCount> rows;
    SignatureIndex index;
};

template <size_t... R>
std::unique_ptr<RecordingTable> MakeRecordingTable(std::index_sequence<R...>) {
    auto table = std::make_unique<RecordingTable>();
    table->rows = {SignatureTable[R]...};
    ((table->rows[R].detector = &Record<R>), ...);
    table->index = BuildSignatureIndex(table->rows);
    return table;
}

const RecordingTable& Recording() {
    static const auto table = MakeRecordingTable(std::make_index_sequence<SignatureCount>());
    return *table;
}

// Puts the bytes at the position of a chunk of the given length (filled with bytes that begin no
// signature), walks it and returns the calls.
std::vector<Call> Walk(uint32_t length, uint32_t position, const std::string& bytes) {
    std::memset(ScanBuffer, 0x80, sizeof ScanBuffer);
    std::memcpy(ScanBuffer + position, bytes.data(), bytes.size());
    scanState.chunkLength = length;
    scanState.patternSize = 7;  // a row without a pattern size leaves this alone
    calls.clear();
    WalkSignatures(Recording().rows, Recording().index);
    return calls;
}

TEST(Dispatcher, SignatureCases) {
    using Calls = std::vector<Call>;
    const std::string pcxTag("\x0A\x05\x63\x08", 4);
    struct Case {
        uint32_t length, position;
        std::string bytes;
        Calls expected;
    } cases[] = {
        {0, 0, "M.K.", {}},                               // an empty chunk calls nothing
        {32768, 1080, "M.K.", {{26, 1080, 1024}}},
        {32768, 1080, "M!K!", {{25, 1080, 1024}}},
        {32768, 9, "8CHN", {{4, 9, 2048}}},
        {32768, 9, "1CHN", {{4, 9, 256}}},
        {32768, 9, "0CHN", {}},
        {32768, 9, "12CH", {{3, 9, 3072}}},
        {32768, 9, "10CH", {{3, 9, 2560}}},
        {32768, 9, "32CH", {{3, 9, 8192}}},
        {32768, 9, "33CH", {}},
        {32768, 9, "09CH", {}},                           // a leading zero is no channel count
        {32768, 9, "FLT4", {{15, 9, 1024}}},
        {32768, 9, "FLT8", {{16, 9, 2048}}},
        {32768, 9, "OCTA", {{32, 9, 2048}}},
        {32768, 9, "Exte", {{12, 9, 7}}},
        {32768, 9, "Extr", {{13, 9, 7}}},
        {32768, 9, "RIFF", {{37, 9, 7}}},
        {32768, 9, "RIX3", {{38, 9, 7}}},
        {32768, 9, "riff", {}},
        {32768, 9, "form", {}},
        {32768, 9, "m.k.", {}},
        {32768, 9, "MTMx", {{28, 9, 7}}},
        {32768, 9, "MThd", {{29, 9, 7}}},
        {32768, 9, "MTxd", {}},
        {32768, 9, "MThx", {}},
        {32768, 9, std::string("MXM\0", 4), {{31, 9, 7}}},
        {32768, 9, "MXM!", {}},
        {32768, 9, pcxTag, {{1, 9, 7}}},                  // its third byte is not looked at
        {32768, 9, std::string("\x0A\x05\x63\x09", 4), {}},
        {32768, 9, "FORM.K.", {{17, 9, 7}, {26, 12, 1024}}},  // overlapping finds, each its own
        {32768, 9, "M.K.M.K.", {{26, 9, 1024}, {26, 13, 1024}}},
        {32768, 9, "mdat", {{45, 9, 7}}},
        {32768, 9, "2STM", {{5, 9, 7}}},
        {32768, 9, "eam!", {{44, 9, 7}}},
        {32768, 9, "ePro", {{43, 9, 7}}},
        // The end of the chunk: a row needs every byte it tests inside it.
        {100, 98, "BM", {{7, 98, 7}}},
        {100, 99, "B", {}},
        {100, 97, "AMF", {{6, 97, 7}}},
        {100, 97, "MThd", {}},                            // "d" lies past the chunk
        {100, 97, "MTM", {{28, 97, 7}}},
        {100, 96, "M.K.", {{26, 96, 1024}}},
        {32768, 32765, "M.K", {}},
        {2, 0, "BM", {{7, 0, 7}}},
        {1, 0, "BM", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Walk(c.length, c.position, c.bytes), c.expected)
            << "bytes \"" << c.bytes << "\" at " << c.position << " of " << c.length;
    }
}

TEST(Dispatcher, EveryRowOfTheProgramTableCallsItsOwnRecorder) {
    // Each row's own bytes, at a position where nothing else stands, call that row alone.
    for (size_t r = 0; r < SignatureCount; ++r) {
        const Signature& s = SignatureTable[r];
        std::string bytes;
        for (size_t k = 0; k < s.tested; ++k) bytes += static_cast<char>(s.high[k] == 0xFF ? 'z' : s.low[k]);
        if (s.rule == PatternRule::TwoDigits) bytes = "10CH";
        const std::vector<Call> found = Walk(32768, 100, bytes);
        ASSERT_EQ(found.size(), 1u) << "row " << r + 1;
        EXPECT_EQ(found[0].row, static_cast<int>(r) + 1);
    }
}

TEST(Dispatcher, TheMusicRowsCallTheirDetectors) {
    EXPECT_EQ(SignatureTable[25].detector, &DetectMod);  // "M.K."
    EXPECT_EQ(SignatureTable[2].detector, &DetectMod);   // "nnCH"
    EXPECT_EQ(SignatureTable[4].detector, &DetectStm);   // "2STM"
    EXPECT_EQ(SignatureTable[43].detector, &DetectStm);  // "eam!"
}

// The table as its format list gives it, matched the slow way: every row in order at every
// position. The walk must make exactly the same calls over any bytes.
struct ReferenceRow {
    const char* bytes;  // '\x01' marks a byte that is not tested
    int length;
    uint32_t patternSize;  // 0: none; 1: the two-digit rule; 2: the one-digit rule
};
constexpr ReferenceRow ReferenceTable[] = {
    {"\x0A\x05\x01\x08", 4, 0}, {".snd", 4, 0}, {"nnCH", 4, 1}, {"nCHN", 4, 2}, {"2STM", 4, 0},
    {"AMF\x01", 4, 0}, {"BM", 2, 0}, {"CTMF", 4, 0}, {"Crea", 4, 0}, {"DDMF", 4, 0},
    {"DMDL", 4, 0}, {"Exte", 4, 0}, {"Extr", 4, 0}, {"FAR\xFE", 4, 0}, {"FLT4", 4, 1024},
    {"FLT8", 4, 2048}, {"FORM", 4, 0}, {"Funk", 4, 0}, {"GDM\xFE", 4, 0}, {"GIF8", 4, 0},
    {"HMIM", 4, 0}, {"JCH\x01", 4, 0}, {"JFIF", 4, 0}, {"LPF ", 4, 0}, {"M!K!", 4, 1024},
    {"M.K.", 4, 1024}, {"MAS_", 4, 0}, {"MTM\x01", 4, 0}, {"MThd", 4, 0}, {"MUS\x1A", 4, 0},
    {"MXM\x00", 4, 0}, {"OCTA", 4, 2048}, {"PACG", 4, 0}, {"PSM ", 4, 0}, {"PTMF", 4, 0},
    {"RAD\x01", 4, 0}, {"RIFF", 4, 0}, {"RIX3", 4, 0}, {"SAdT", 4, 0}, {"SCRM", 4, 0},
    {"UN0\x01", 4, 0}, {"dlz\x01", 4, 0}, {"ePro", 4, 0}, {"eam!", 4, 0}, {"mdat", 4, 0},
};
static_assert(std::size(ReferenceTable) == SignatureCount);

std::vector<Call> ReferenceWalk(const uint8_t* chunk, uint32_t length) {
    std::vector<Call> found;
    uint32_t patternSize = 7;
    for (uint32_t p = 0; p < length; ++p) {
        for (size_t r = 0; r < std::size(ReferenceTable); ++r) {
            const ReferenceRow& row = ReferenceTable[r];
            if (p + static_cast<uint32_t>(row.length) > length) continue;
            const auto b = [&](int k) { return chunk[p + static_cast<uint32_t>(k)]; };
            auto digit = [&](int k) { return b(k) >= '0' && b(k) <= '9' ? b(k) - '0' : -1; };
            bool match = true;
            uint32_t size = patternSize;
            if (row.patternSize == 1) {
                const int number = 10 * digit(0) + digit(1);
                match = digit(0) > 0 && digit(1) >= 0 && number >= 10 && number <= 32 &&
                        b(2) == 'C' && b(3) == 'H';
                size = static_cast<uint32_t>(number) * 256;
            } else if (row.patternSize == 2) {
                match = digit(0) >= 1 && b(1) == 'C' && b(2) == 'H' && b(3) == 'N';
                size = static_cast<uint32_t>(digit(0)) * 256;
            } else {
                for (int k = 0; k < row.length && match; ++k) {
                    match = row.bytes[k] == '\x01' || b(k) == static_cast<uint8_t>(row.bytes[k]);
                }
                if (row.patternSize != 0) size = row.patternSize;
            }
            if (!match) continue;
            patternSize = size;
            found.push_back({static_cast<int>(r) + 1, p, patternSize});
            break;
        }
    }
    return found;
}

TEST(Dispatcher, MakesTheSameCallsAsTheRowsTestedOneByOne) {
    // Bytes drawn from the signatures' own letters, so that near misses and overlaps abound.
    const std::string alphabet = std::string("\x0A\x05\x08\xFE\x1A\x00\x01 .!_", 11) +
                                 "0123456789snCHNSTMAFBRTeaDLxrOG8IJPKhdUXEQWlzimt";
    std::mt19937 random(2026);
    for (int round = 0; round < 1000; ++round) {
        const uint32_t length = round % 4 == 0 ? static_cast<uint32_t>(random() % 16)
                                               : static_cast<uint32_t>(random() % 4096);
        std::vector<uint8_t> chunk(length + 4, 0x80);
        for (uint32_t p = 0; p < length; ++p) {
            chunk[p] = random() % 8 == 0 ? static_cast<uint8_t>(random())
                                         : static_cast<uint8_t>(alphabet[random() % alphabet.size()]);
        }
        // Bytes past the chunk's end that would complete a signature must not count.
        std::memcpy(chunk.data() + length, "M.K.", 4);
        const std::vector<Call> expected = ReferenceWalk(chunk.data(), length);
        std::memset(ScanBuffer, 0, sizeof ScanBuffer);
        std::memcpy(ScanBuffer, chunk.data(), chunk.size());
        scanState.chunkLength = length;
        scanState.patternSize = 7;
        calls.clear();
        WalkSignatures(Recording().rows, Recording().index);
        ASSERT_EQ(calls, expected) << "round " << round << ", length " << length;
    }
}

}  // namespace
}  // namespace delvaro
