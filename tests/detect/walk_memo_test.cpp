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
    EXPECT_TRUE(memo.Whole(int64_t{1} << 39));
    memo.Record(int64_t{1} << 39, 9);  // refused: its position counts as lost
    EXPECT_FALSE(memo.Recall(int64_t{1} << 39).has_value());
    EXPECT_EQ(memo.Size(), WalkMemo::MaxEntries);
    EXPECT_FALSE(memo.Whole(int64_t{1} << 39));
    EXPECT_TRUE(memo.Whole(4096));

    // Once the scan has passed them, the full memo forgets the positions well behind it; the
    // half of the rest furthest ahead goes too, and counts as lost.
    const int64_t passed = 500000 * int64_t{4096};
    memo.Advance(passed + 65536);
    EXPECT_FALSE(memo.Recall(4096).has_value());
    EXPECT_EQ(memo.Recall(passed), 1);
    EXPECT_EQ(memo.Size(), WalkMemo::MaxEntries / 2);
    const int64_t kept = passed + int64_t{WalkMemo::MaxEntries / 2} * 4096;
    EXPECT_EQ(memo.Recall(kept - 4096), 1);
    EXPECT_FALSE(memo.Recall(kept).has_value());
    EXPECT_TRUE(memo.Whole(kept - 4096));
    EXPECT_FALSE(memo.Whole(kept));
    memo.Record(int64_t{1} << 39, 9);
    EXPECT_EQ(memo.Recall(int64_t{1} << 39), 9);

    // Tagged keys are forgotten by their position, and once the scan is past every lost
    // position the memo is whole again.
    for (int64_t p = 0; memo.Size() < WalkMemo::MaxEntries; ++p) {
        memo.Record(WalkMemo::KeyOf(kept + p, 5 << 19 | 3), p);
    }
    const int64_t far = (int64_t{1} << 39) + 65536 + 1;
    memo.Advance(far);
    EXPECT_EQ(memo.Size(), 0u);
    EXPECT_TRUE(memo.Whole(far));
    EXPECT_TRUE(memo.Whole(kept));
}

// A memo bounded below the default holds at most its bound, forgets what the scan has passed once
// it holds that many, and keeps the larger outcome where asked to.
TEST(WalkMemo, ABoundedMemoForgetsAtItsOwnBound) {
    WalkMemo memo;
    memo.Bound(4096);
    for (int64_t p = 0; p < 5000; ++p) memo.Record(p * 64, p);
    EXPECT_EQ(memo.Size(), 4096u);
    EXPECT_FALSE(memo.Whole(4096 * 64));
    memo.Advance(3000 * 64 + 65536);
    EXPECT_FALSE(memo.Recall(2999 * 64).has_value());
    EXPECT_EQ(memo.Recall(3000 * 64), 3000);
    EXPECT_EQ(memo.Size(), 4096u - 3000u);

    memo.RecordLarger(3000 * 64, 2);
    EXPECT_EQ(memo.Recall(3000 * 64), 3000);
    memo.RecordLarger(3000 * 64, 7000);
    EXPECT_EQ(memo.Recall(3000 * 64), 7000);
    memo.RecordLarger(1, 5);  // a new key, as Record
    EXPECT_EQ(memo.Recall(1), 5);
}

TEST(WalkMemo, TaggedKeysGiveTheirPositionBack) {
    for (const int64_t position : {int64_t{0}, int64_t{1}, int64_t{4096}, (int64_t{1} << 40) - 1}) {
        for (const int64_t tag : {int64_t{0}, int64_t{1}, int64_t{15} << 19 | ((1 << 19) - 1)}) {
            const int64_t key = WalkMemo::KeyOf(position, tag);
            EXPECT_GE(key, 0);
            EXPECT_EQ(WalkMemo::PositionOf(key), position) << tag;
            EXPECT_EQ(key >> WalkMemo::PositionBits, tag);
        }
    }
    EXPECT_NE(WalkMemo::KeyOf(7, 1), WalkMemo::KeyOf(7, 2));
}

}  // namespace
}  // namespace delvaro
