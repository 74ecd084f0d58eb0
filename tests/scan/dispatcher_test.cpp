#include "scan/dispatcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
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

}  // namespace
}  // namespace delvaro
