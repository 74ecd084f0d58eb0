// The output limit once it is reached: the room left goes to high finds that fit, and what it
// refused is counted for the summary.
#include "extract/output_budget.h"

#include <gtest/gtest.h>

#include <vector>

namespace delvaro {
namespace {

constexpr auto Low = Confidence::Low;
constexpr auto Medium = Confidence::Medium;
constexpr auto High = Confidence::High;

struct Offer {
    int64_t bytes;
    Confidence rated;
    bool admitted;
};

struct Case {
    const char* name;
    std::vector<Offer> offers;
    OutputBudget::Refusals refused;
};

TEST(OutputBudgetTest, OnceAFindIsRefusedOnlyHighFindsThatFitAreAdmitted) {
    const Case cases[] = {
        {"everything fits", {{60, Low, true}, {40, High, true}}, {0, 0, 0, 0}},
        {"a lower-rated find that fits after a refusal is kept out for the high ones",
         {{60, Low, true}, {50, High, false}, {30, Medium, false}, {40, High, true}},
         {2, 80, 1, 1}},
        {"a low find that does not fit refuses no later high find",
         {{70, High, true}, {40, Low, false}, {30, High, true}, {1, High, false}},
         {2, 41, 1, 0}},
        {"a high find too large for the limit was crowded out by nothing",
         {{10, Medium, true}, {200, High, false}, {90, High, true}},
         {1, 200, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputBudget budget(100);
        for (size_t i = 0; i < c.offers.size(); ++i) {
            const Offer& o = c.offers[i];
            const bool admitted = budget.Admit(o.bytes, o.rated, nullptr);
            EXPECT_EQ(admitted, o.admitted) << "offer " << i;
            if (admitted) budget.Wrote(o.bytes, o.rated);
        }
        EXPECT_EQ(budget.Refused().finds, c.refused.finds);
        EXPECT_EQ(budget.Refused().bytes, c.refused.bytes);
        EXPECT_EQ(budget.Refused().high, c.refused.high);
        EXPECT_EQ(budget.Refused().crowdedOut, c.refused.crowdedOut);
    }
}

// The default limit grows with each file scanned: what a new file adds is room for any find again.
TEST(OutputBudgetTest, TheRoomKeptForHighFindsGoesWithTheLimitThatKeptIt) {
    OutputBudget budget;
    budget.Saw(ScannedFile{"A.DAT", 0, 25});  // a limit of 100
    EXPECT_TRUE(budget.Admit(90, Medium, nullptr));
    budget.Wrote(90, Medium);
    EXPECT_FALSE(budget.Admit(20, Medium, nullptr));
    EXPECT_FALSE(budget.Admit(5, Medium, nullptr));  // kept for high finds
    EXPECT_TRUE(budget.KeptForHigh());
    budget.Saw(ScannedFile{"B.DAT", 0, 25});  // a limit of 200
    EXPECT_TRUE(budget.Admit(5, Medium, nullptr));
    EXPECT_FALSE(budget.KeptForHigh());
}

}  // namespace
}  // namespace delvaro
