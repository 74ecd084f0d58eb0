#include "detect/walk_memo.h"

#include <gtest/gtest.h>

namespace delvaro {
namespace {

TEST(WalkMemo, RecallsWhatWasRecordedAndStopsLearningAtItsBound) {
    WalkMemo memo;
    EXPECT_FALSE(memo.Recall(0).has_value());
    // Positions a fixed stride apart, as the chains of a dense file lie, across several growths.
    for (int64_t p = 0; p < 100000; ++p) memo.Record(p * 4096, p + 1);
    memo.Record(4096, 77);  // the first record of a position stays
    memo.Record(-5, 1);     // no position before the file
    for (int64_t p = 0; p < 100000; ++p) ASSERT_EQ(memo.Recall(p * 4096), p + 1) << p;
    EXPECT_FALSE(memo.Recall(4095).has_value());
    EXPECT_FALSE(memo.Recall(-5).has_value());
    EXPECT_EQ(memo.Size(), 100000u);

    for (int64_t p = 100000; memo.Size() < WalkMemo::MaxEntries; ++p) memo.Record(p * 4096, 1);
    memo.Record(-1 + (int64_t{1} << 50), 9);
    EXPECT_FALSE(memo.Recall(-1 + (int64_t{1} << 50)).has_value());
    EXPECT_EQ(memo.Size(), WalkMemo::MaxEntries);

    // Once the scan has passed them, the full memo forgets the positions behind it and learns
    // again; having lost something, it never counts as knowing every place.
    const int64_t passed = 500000 * int64_t{4096};
    memo.Advance(passed);
    EXPECT_FALSE(memo.Recall(4096).has_value());
    EXPECT_EQ(memo.Recall(passed), 1);
    memo.Record(-1 + (int64_t{1} << 50), 9);
    EXPECT_EQ(memo.Recall(-1 + (int64_t{1} << 50)), 9);
    EXPECT_EQ(memo.Size(), WalkMemo::MaxEntries);
}

}  // namespace
}  // namespace delvaro
