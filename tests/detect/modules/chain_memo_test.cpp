// Walks that learn from each other: whatever order candidates come in and however their chains
// meet, branch, loop or fail, a walk with the scan's memo comes to what it comes to alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "detect/modules/chain_memo.h"

namespace delvaro {
namespace {

constexpr int64_t Fails = -1;

// A chain over positions 0 to size - 1: next[x] is where the step from x leads (Fails: the step
// cannot be read), with counts of steps taken to check that no walk runs away.
struct Graph {
    std::vector<int64_t> next;
    mutable int64_t steps = 0;

    std::optional<int64_t> Step(int64_t at) const {
        ++steps;
        if (at < 0 || at >= static_cast<int64_t>(next.size())) return {};
        const int64_t to = next[static_cast<size_t>(at)];
        if (to == Fails) return {};
        return to;
    }
    std::optional<int64_t> Alone(int64_t at, int64_t count) const {
        for (int64_t k = 0; k < count; ++k) {
            const std::optional<int64_t> n = Step(at);
            if (!n) return {};
            at = *n;
        }
        return at;
    }
};

// Mostly forward steps of a few bytes, some back (loops), some far, some that fail, and here and
// there a position that several lead to (branches meeting).
Graph RandomGraph(std::mt19937& random, size_t size) {
    Graph g;
    g.next.resize(size);
    for (size_t x = 0; x < size; ++x) {
        const auto kind = random() % 100;
        int64_t to;
        if (kind < 3) {
            to = Fails;
        } else if (kind < 8) {
            to = static_cast<int64_t>(x) - 1 - static_cast<int64_t>(random() % 40);
        } else if (kind < 10) {
            to = static_cast<int64_t>(x) + 4096 + static_cast<int64_t>(random() % 8192);
        } else if (kind < 20) {
            to = static_cast<int64_t>(x / 16 * 16 + 16);  // meets its neighbours
        } else {
            to = static_cast<int64_t>(x) + 1 + static_cast<int64_t>(random() % 12);
        }
        g.next[x] = to >= static_cast<int64_t>(size) ? Fails : to;
    }
    return g;
}

TEST(ChainMemo, CountedWalksWithTheMemoEndAsAlone) {
    std::mt19937 random(2025);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const size_t size = 2000 + random() % 30000;
        const Graph g = RandomGraph(random, size);
        const std::string bytes(size, '\0');
        const FileView view = FileView::Over(bytes);
        WalkMemos memos;
        // In the last rounds the memo is nearly full from the start: the walks learn a little,
        // then no more, and must not trust what they could not record.
        if (round >= 10) {
            WalkMemo& memo = memos.Of(FormatId::Midi);
            for (size_t k = 0; memo.Size() + 3000 < WalkMemo::MaxEntries; ++k) {
                memo.Record(static_cast<int64_t>(k), 0);
            }
        }
        const Match m{0, {}, view, nullptr, &memos};
        const CountedChain chain(m, FormatId::Midi, 1);
        // Starts at random, some in runs of neighbours (chains that meet at once), counts from
        // 0 to more than any chain holds.
        for (int query = 0; query < 3000; ++query) {
            const size_t from =
                query % 3 == 0 ? random() % size : static_cast<size_t>(query) * 7 % size;
            const int64_t start = static_cast<int64_t>(from);
            const int64_t count = static_cast<int64_t>(
                query % 5 == 0 ? random() % 4000 : random() % 60);
            const std::optional<int64_t> alone = g.Alone(start, count);
            const std::optional<int64_t> walked =
                chain.Walk(start, count, [&](int64_t at) { return g.Step(at); });
            ASSERT_EQ(walked, alone) << "start " << start << ", count " << count;
        }
    }
}

// A chain walked by many candidates, each starting one step further on: after the first walk
// (which goes on past its count to where the chain fails), each takes its end from the memo in a
// few steps, whether the chain holds its count (the end found by its place before the failure)
// or not.
TEST(ChainMemo, CandidatesOnOneChainTakeTheirEndsFromTheMemo) {
    constexpr int64_t Length = 5000;
    Graph g;
    for (int64_t x = 0; x < Length; ++x) g.next.push_back(x + 1 < Length ? x + 1 : Fails);
    const std::string bytes(static_cast<size_t>(Length), '\0');
    const FileView view = FileView::Over(bytes);
    WalkMemos memos;
    const Match m{0, {}, view, nullptr, &memos};
    const CountedChain chain(m, FormatId::Midi, 1);
    for (const int64_t count : {int64_t{3000}, Length}) {
        SCOPED_TRACE(count);
        for (int64_t start = 0; start < Length; ++start) {
            const std::optional<int64_t> alone = g.Alone(start, count);
            g.steps = 0;
            ASSERT_EQ(chain.Walk(start, count, [&](int64_t at) { return g.Step(at); }), alone)
                << start;
            // The first walk learns the chain (twice its count at most); the others are short.
            if (start > 0) {
                ASSERT_LE(g.steps, 64) << start;
            }
        }
    }
}

// A chain far longer than the walks, which fails nowhere near them, and a ring the walks go round
// several times: later walks jump along the skips earlier ones left, in a few dozen steps, and
// come to where they would alone.
TEST(ChainMemo, LongChainsAndRingsAreCrossedBySkips) {
    constexpr int64_t Length = 200000;
    struct Case {
        const char* what;
        int64_t ring;  // 0: a chain to the end
        int64_t count;
    } cases[] = {
        {"a long chain", 0, 20000},
        {"a ring of 7000", 7000, 30000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Graph g;
        for (int64_t x = 0; x < Length; ++x) {
            g.next.push_back(c.ring != 0 ? (x + 1) % c.ring : (x + 1 < Length ? x + 1 : Fails));
        }
        const std::string bytes(static_cast<size_t>(Length), '\0');
        const FileView view = FileView::Over(bytes);
        WalkMemos memos;
        const Match m{0, {}, view, nullptr, &memos};
        const CountedChain chain(m, FormatId::Midi, 1);
        const auto step = [&](int64_t at) { return g.Step(at); };
        int64_t later = 0;
        for (int64_t k = 0; k < 400; ++k) {
            const int64_t start = (k * 37) % (c.ring != 0 ? c.ring : Length / 2);
            const std::optional<int64_t> alone = g.Alone(start, c.count);
            g.steps = 0;
            ASSERT_EQ(chain.Walk(start, c.count, step), alone) << start;
            if (k >= 100) later = std::max(later, g.steps);
        }
        EXPECT_LT(later, 200) << later;
    }
}

// Two branches of the same length that meet and run on to one failure put their positions at the
// same places before it. When the memo runs out of room while the second branch is recorded, the
// second claim of a place goes unrecorded: the walks must then no longer take ends from places,
// or a walk on the second branch would be sent to the first.
TEST(ChainMemo, AMemoThatRanOutOfRoomIsNotTrustedForPlaces) {
    Graph g;
    g.next.assign(400, Fails);
    for (int64_t i = 0; i < 10; ++i) {
        g.next[static_cast<size_t>(100 + i)] = i < 9 ? 101 + i : 300;  // the first branch
        g.next[static_cast<size_t>(200 + i)] = i < 9 ? 201 + i : 300;  // the second
    }
    for (int64_t k = 0; k < 20; ++k) g.next[static_cast<size_t>(300 + k)] = 301 + k;
    const std::string bytes(400, '\0');
    const FileView view = FileView::Over(bytes);
    WalkMemos memos;
    const Match m{0, {}, view, nullptr, &memos};
    const CountedChain chain(m, FormatId::Midi, 1, CountedChain::Records::EveryPosition);
    const auto step = [&](int64_t at) { return g.Step(at); };
    EXPECT_EQ(chain.Walk(100, 1000, step), std::nullopt);  // the first branch and the trunk
    WalkMemo& memo = memos.Of(FormatId::Midi);
    for (int64_t k = 1000; memo.Size() + 1 < WalkMemo::MaxEntries; ++k) memo.Record(k, 0);
    EXPECT_EQ(chain.Walk(200, 1000, step), std::nullopt);  // recorded only at its start
    EXPECT_EQ(chain.Walk(200, 6, step), 206);
    EXPECT_EQ(chain.Walk(100, 6, step), 106);
}

// Without a memo (a detector called alone) the walk simply walks.
TEST(ChainMemo, WithoutAMemoTheWalkWalks) {
    Graph g;
    for (int64_t x = 0; x < 100; ++x) g.next.push_back(x < 99 ? x + 1 : Fails);
    const std::string bytes(100, '\0');
    const FileView view = FileView::Over(bytes);
    const Match m{0, {}, view};
    const CountedChain chain(m, FormatId::Midi, 1);
    const auto step = [&](int64_t at) { return g.Step(at); };
    EXPECT_EQ(chain.Walk(10, 50, step), 60);
    EXPECT_EQ(chain.Walk(10, 89, step), 99);
    EXPECT_EQ(chain.Walk(10, 90, step), std::nullopt);
    EXPECT_EQ(chain.Walk(10, 0, step), 10);
}

// Text scans over runs of zero and non-zero bytes, from starts in any order: the memo's answers
// are the plain scan's.
TEST(ChainMemo, ByteScansWithTheMemoFindWhatAPlainScanFinds) {
    std::mt19937 random(77);
    for (int round = 0; round < 6; ++round) {
        std::string bytes;
        while (bytes.size() < 40000) {
            const size_t run = 1 + random() % (random() % 4 == 0 ? 5000 : 40);
            const char value = random() % 2 == 0 ? '\0' : static_cast<char>(1 + random() % 255);
            bytes += std::string(run, value);
        }
        const FileView view = FileView::Over(bytes);
        WalkMemos memos;
        const Match m{0, {}, view, nullptr, &memos};
        const ChainMemo zeros(m, FormatId::Rad, 1), others(m, FormatId::Rad, 2);
        for (int query = 0; query < 2000; ++query) {
            const int64_t from = static_cast<int64_t>(random() % (bytes.size() + 10));
            const auto plain = [&](bool equal) -> std::optional<int64_t> {
                for (int64_t at = from; at < static_cast<int64_t>(bytes.size()); ++at) {
                    if ((bytes[static_cast<size_t>(at)] == '\0') == equal) return at;
                }
                return {};
            };
            ASSERT_EQ(FindByte(view, zeros, from, 0, true), plain(true)) << from;
            ASSERT_EQ(FindByte(view, others, from, 0, false), plain(false)) << from;
        }
    }
}

// A walk cut short by a stop (Esc) records no failure: its failed reads say nothing of the
// file, and walks over the same bytes without a stop come to what they come to alone.
TEST(ChainMemo, AWalkThatIsStoppedRecordsNoFailure) {
    struct StopAtOnce final : StopCheck {
        bool StopRequested() override { return true; }
    } stop;
    std::string bytes(100000, '\x01');
    bytes[90000] = '\0';
    FileView stopped = FileView::Over(bytes);
    stopped.SetStopCheck(&stop);
    const FileView whole = FileView::Over(bytes);
    WalkMemos memos;
    const auto walk = [&](const FileView& view, int64_t from, int64_t count) {
        const Match m{0, {}, view, nullptr, &memos};
        // Reads of the stopped view stop being served after the first 256.
        return CountedChain(m, FormatId::Midi, 1).Walk(from, count, [&](int64_t at) {
            uint8_t b;
            return view.Read(at, b) ? std::optional<int64_t>(at + 1) : std::nullopt;
        });
    };
    const auto zero = [&](const FileView& view) {
        const ChainMemo texts(Match{0, {}, view, nullptr, &memos}, FormatId::Midi, 6);
        return FindByte(view, texts, 0, 0, true);
    };
    EXPECT_EQ(walk(stopped, 0, 50000), std::nullopt);
    EXPECT_EQ(zero(stopped), std::nullopt);
    EXPECT_EQ(walk(whole, 0, 50000), 50000);
    EXPECT_EQ(walk(whole, 10, 99989), 99999);
    EXPECT_EQ(zero(whole), 90000);
}

}  // namespace
}  // namespace delvaro
