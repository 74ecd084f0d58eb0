// The output limit once it is reached: the room left goes to high finds that fit, and what it
// refused is counted for the summary.
#include "extract/output_budget.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "platform/test_hooks.h"
#include "scan/batch_run.h"
#include "scan/command_line.h"
#include "support/fixture_writer.h"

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

// The free space of the output's file system, less the margin a run leaves, refuses a find that
// the limit would pass: the find and the summary say so with the numbers, and name no limit
// (that the find "passed the output limit" was told before, of a limit not reached).
class FreeSpaceTest : public ::testing::Test {
protected:
    void TearDown() override { InjectFreeSpace(-1); }

    // Free space for bytes more beyond the margin of the folder's file system.
    int64_t RoomFor(int64_t bytes) const {
        const std::optional<OutputBudget::Space> space = OutputBudget::SpaceOf(dir.path());
        EXPECT_TRUE(space.has_value());
        const int64_t free = space.value_or(OutputBudget::Space{}).margin + bytes;
        InjectFreeSpace(free);
        return free;
    }

    test::TempDir dir;
};

TEST_F(FreeSpaceTest, AFindRefusedForTheFreeSpaceIsCountedApartFromTheLimit) {
    OutputBudget budget(1000);
    const int64_t free = RoomFor(100);
    EXPECT_FALSE(budget.Admit(200, High, &dir.path()));
    ASSERT_TRUE(budget.ShortOfSpace().has_value());
    EXPECT_EQ(budget.ShortOfSpace()->free, free);
    // A lower-rated find that fits is kept out for high ones, for the space still.
    EXPECT_FALSE(budget.Admit(50, Low, &dir.path()));
    EXPECT_TRUE(budget.KeptForHigh());
    EXPECT_TRUE(budget.ShortOfSpace().has_value());
    EXPECT_TRUE(budget.Admit(50, High, &dir.path()));
    EXPECT_FALSE(budget.ShortOfSpace().has_value());
    // Past the limit it is the limit that refuses, whatever the space.
    EXPECT_FALSE(budget.Admit(1001, High, &dir.path()));
    EXPECT_FALSE(budget.ShortOfSpace().has_value());
    EXPECT_EQ(budget.Refused().finds, 1);
    EXPECT_EQ(budget.RefusedForSpace().finds, 2);
    EXPECT_EQ(budget.RefusedForSpace().bytes, 250);
}

TEST_F(FreeSpaceTest, ARunTellsTheFreeSpaceThatStoppedItsSaves) {
    // MOD modules of 1084 + 1024 + 2 x words bytes: the first fits, the second does not.
    const auto module = [](uint16_t words) {
        test::Bytes mod;
        mod.text("song").at(42).be16(words).at(950).u8(1).at(1080).text("M.K.");
        return mod.fill(1024, 0x11).fill(2u * words, 0x22).str();
    };
    const std::string fits = module(100), large = module(300);
    dir.write("GAME.DAT", std::string(100, '\x80') + fits + std::string(100, '\x80') + large);
    const int64_t free = RoomFor(static_cast<int64_t>(fits.size()) + 10);

    const CommandLine command = ParseCommandLine({"--yes", "--json", "-o", "out", "GAME.DAT"});
    std::ostringstream out, err;
    int code = 0;
    {
        const test::ChangeDir inside(dir.path());
        code = RunBatch(command, out, err, false);
    }
    EXPECT_EQ(code, 1) << err.str();
    std::vector<nlohmann::json> finds;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) finds.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(finds.size(), 2u) << out.str();
    EXPECT_EQ(finds[0].value("saved", ""), "out/1.MOD");
    const std::string margin = std::to_string(free - static_cast<int64_t>(fits.size()) - 10);
    EXPECT_EQ(finds[1].value("error", ""),
              "not saved: not enough free space on the output's file system (" +
                  std::to_string(free) + " bytes free, of which " + margin + " are kept free)");
    EXPECT_NE(err.str().find("delvar: 1 find (" + std::to_string(large.size()) +
                             " bytes) not saved: not enough free space on the output's file "
                             "system (" + std::to_string(free) + " bytes free at the last, of "
                             "which " + margin + " are kept free)\n"),
              std::string::npos)
        << err.str();
    EXPECT_EQ(err.str().find("output limit"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace delvaro
