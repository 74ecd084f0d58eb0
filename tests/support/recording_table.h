// The program's signature table with every row calling a recorder of its own instead of its
// detector: the dispatcher tests see which rows a walk matches, the benchmarks count them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "scan/signature_table.h"

namespace delvaro::test {

struct RowCall {
    int row;           // 1-based, as the table is numbered
    int64_t position;  // the file offset of the match
    bool operator==(const RowCall&) const = default;
};

// Matches per row since the last reset, and the calls themselves while logCalls is set.
inline std::array<uint64_t, SignatureCount> rowCalls{};
inline std::vector<RowCall> callLog;
inline bool logCalls = false;

template <size_t R>
std::optional<Find> RecordRow(const Match& m) {
    ++rowCalls[R];
    if (logCalls) callLog.push_back({static_cast<int>(R) + 1, m.position});
    return std::nullopt;
}

struct RecordingTable {
    std::array<Signature, SignatureCount> rows;
    SignatureIndex index;
};

template <size_t... R>
std::unique_ptr<RecordingTable> MakeRecordingTable(std::index_sequence<R...>) {
    auto table = std::make_unique<RecordingTable>();
    table->rows = {SignatureTable[R]...};
    ((table->rows[R].detector = &RecordRow<R>), ...);
    table->index = BuildSignatureIndex(table->rows);
    return table;
}

inline const RecordingTable& Recording() {
    static const auto table = MakeRecordingTable(std::make_index_sequence<SignatureCount>());
    return *table;
}

}  // namespace delvaro::test
