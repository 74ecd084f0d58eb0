// Walks that learn from each other. A walk over a chain of the scanned file (blocks, chunks,
// tracks, events, texts) whose every step depends only on the position it is at runs alike from
// any position, whoever started it; so what one walk found out there (where the chain ends, or
// that it fails) is recorded in the format's memo, and a later walk that reaches the position
// takes it from there instead of walking on. Without a memo (a detector called alone) the walks
// simply walk.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "detect/detector_support.h"

namespace delvaro {

// A walk's records in its format's memo. Each kind of walk (below 16) keeps its records apart
// from the others' by its number in the key's tag; walks that can be at a position in several
// states (a running status, say) add a state number. Positions from 1 TiB on are not recorded.
class ChainMemo {
public:
    ChainMemo(const Match& m, FormatId format, int kind)
        : memo_(MemoOf(m, format)), file_(m.file), kind_(int64_t{kind} << StateBits),
          blockShift_(std::max(8, static_cast<int>(std::bit_width(static_cast<uint64_t>(
                                      std::max<int64_t>(m.file.Size(), 0)))) - 18)) {}

    bool Active() const { return memo_ != nullptr; }
    // True while the format's walks hold no records in this file: nothing to look up then.
    bool Empty() const { return memo_ == nullptr || memo_->Size() == 0; }
    int64_t FileSize() const { return file_.Size(); }
    // True while no record of the position was refused for want of room or given up, so that a
    // missing record there means the walks never learned it.
    bool Whole(int64_t position) const { return memo_ != nullptr && memo_->Whole(position); }

    std::optional<int64_t> Recall(int64_t position, int state = 0) const {
        if (!Keyed(position, state)) return {};
        return memo_->Recall(WalkMemo::KeyOf(position, kind_ | state));
    }
    // Nothing is recorded once the scan was asked to stop: the reads that failed then say nothing
    // about the file.
    void Record(int64_t position, int64_t outcome, int state = 0) const {
        if (!Keyed(position, state) || file_.Stopped()) return;
        memo_->Record(WalkMemo::KeyOf(position, kind_ | state), outcome);
    }

    // Whether walks record at, and look up, this position: about one position in eight, spread
    // by a hash so that chains of any stride meet some, few enough that looking up costs less
    // than the steps it saves.
    static bool Sampled(int64_t position) {
        return (static_cast<uint64_t>(position) * 0x9E3779B97F4A7C15u) >> 61 == 0;
    }
    // For walks of short forward steps (events, list entries) from `from`: the first position a
    // walk reaches in each block, coming from an earlier block. Walks over the same steps agree on
    // it, and the memo holds at most one record per block and state. Blocks are 256 bytes near
    // the walk's start, where the walks of the candidates after it meet it; further on they are
    // longer in files of more than 64 MiB, so that one walk through the whole file keeps at most
    // 2^18 records there and the walks of a few states or strides through it all fit the memo.
    bool Crossing(int64_t from, int64_t before, int64_t at) const {
        if (before < 0) return false;
        const int shift = at - from < NearBlocks << 8 ? 8 : blockShift_;
        return (at >> shift) > (before >> shift);
    }

    static constexpr int PositionBits = WalkMemo::PositionBits;
    static constexpr int StateBits = 19;

private:
    bool Keyed(int64_t position, int state) const {
        return memo_ != nullptr && position >= 0 && position < (int64_t{1} << PositionBits) &&
               state >= 0 && state < (1 << StateBits);
    }

    static constexpr int64_t NearBlocks = 64;

    WalkMemo* memo_;
    const FileView& file_;
    int64_t kind_;  // the kind, above the state's bits
    int blockShift_;
};

// The positions a walk passed where it may record, each with what the walk had done by then,
// recorded once the walk's outcome is known.
struct Trail {
    struct Mark {
        int64_t position;
        int64_t done;  // steps taken, rows consumed, ...: whatever the outcome is measured from
        int state;
    };
    std::vector<Mark> marks;

    void Pass(int64_t position, int64_t done, int state = 0) {
        marks.push_back({position, done, state});
    }
};

// Counted chains: a walk of a given number of steps, each step from a position alone (a MIDI
// track chunk, an XM pattern, an IT sample block). What a position learns is how many steps after
// it the chain fails and where: a walk that reaches it with more steps to go fails there, one
// with exactly that many ends where the chain fails. One with fewer ends on the way; every eighth
// position before a failure is also recorded by how far it lies before it, so that this end is
// found from the nearest of them in a few steps, unless two positions claimed the same place.
// A walk that ends well goes on for as many steps again, to learn where its chain fails, so that
// the walks of later candidates on the same chain take their ends at once; and a walk's outcome
// is kept under its start and count, for walks that begin alike (samples that share their data).
// On a chain longer than that, which fails nowhere near, the walks leave skips: from positions
// picked at four levels (one in 8, 64, 512 and 4096), how many steps on and where the next one
// of the same level lies, so that a later walk goes far in a few jumps, as along a skip list.
// A chain takes five kinds from its first: the positions, the positions by their place before a
// failure, the places claimed twice, the walks by their start and count, and the skips.
class CountedChain {
public:
    // A chain whose steps cost many reads records its outcome at every position walked, however
    // short the walk (so that a walk that begins on it stops at once); others at sampled
    // positions, which keeps the memo small, and at the starts of walks long enough to pay.
    enum class Records { Sampled, EveryPosition };

    CountedChain(const Match& m, FormatId format, int kind, Records records = Records::Sampled)
        : chain_(m, format, kind), places_(m, format, kind + 1), twice_(m, format, kind + 2),
          walks_(m, format, kind + 3), skips_(m, format, kind + 4),
          everyPosition_(records == Records::EveryPosition) {}

    // Walks count steps from position; step(at) gives the next position, or nothing where the
    // step cannot be read. The position reached, or nothing when the chain fails first.
    template <class Step>
    std::optional<int64_t> Walk(int64_t position, int64_t count, Step&& step) const {
        if (count <= 0) return position;
        const int state =
            count < (int64_t{1} << ChainMemo::StateBits) ? static_cast<int>(count) : -1;
        if (const std::optional<int64_t> known = walks_.Recall(position, state)) {
            if (*known == Failed) return {};
            return *known;
        }
        int64_t taken = 0;
        const std::optional<int64_t> end = Steps(position, count, step, taken);
        // Only walks that cost something are kept, so that the memo stays small.
        if (everyPosition_ || taken >= static_cast<int64_t>(MinLearned)) {
            walks_.Record(position, end ? *end : Failed, state);
        }
        return end;
    }

private:
    static constexpr int64_t Failed = std::numeric_limits<int64_t>::min();

    // The walk itself; taken counts the steps it read.
    template <class Step>
    std::optional<int64_t> Steps(int64_t position, int64_t count, Step&& step,
                                 int64_t& taken) const {
        Path path;  // the positions walked, while the walk may still learn
        int64_t at = position;
        int64_t before = position;
        int64_t left = count;            // steps still to take
        std::optional<int64_t> reached;  // once they are taken, while the walk goes on to learn
        bool looking = chain_.Active() && chain_.FileSize() + 2 < (int64_t{1} << FailBits);
        // Of each level, the last position walked to (not jumped to) and the steps there; and the
        // highest level whose skips may still fit the steps left (as in a skip list: once one went
        // too far, no higher one will fit).
        int64_t lastAt[SkipLevels + 1], lastDone[SkipLevels + 1];
        std::fill(lastAt, lastAt + SkipLevels + 1, int64_t{-1});
        int fitting = SkipLevels;
        for (int64_t done = 0;; ++done, --left) {
            if (left == 0) {
                if (reached || !looking) return reached ? reached : at;
                reached = at;
                left = count;  // as many again, to learn
            }
            // Besides the sampled positions, the walk's start and every position a long step led
            // to: such a step costs a read far away, which a record saves.
            const bool lookedUp = done == 0 || at - before >= FarStep || before - at >= FarStep ||
                                  ChainMemo::Sampled(at);
            before = at;
            if (looking && lookedUp && !chain_.Empty()) {
                if (const std::optional<int64_t> known = chain_.Recall(at)) {
                    const auto [steps, failsAt] = Unpack(*known);
                    Learn(path, done + steps, failsAt);
                    if (reached) return reached;
                    if (steps != Unbounded && left > steps) return {};
                    if (left == steps) return failsAt;
                    looking = false;  // the chain holds for the steps left
                    if (steps != Unbounded) {
                        // The nearest placed position on the way, then the few steps after it.
                        const int64_t target = steps - left;
                        const int64_t placed =
                            (target + PlaceStride - 1) / PlaceStride * PlaceStride;
                        if (placed < steps) {
                            if (const std::optional<int64_t> from = Place(failsAt, placed)) {
                                at = *from;
                                left = placed - target;
                                if (left == 0) return at;
                                std::fill(lastAt, lastAt + SkipLevels + 1, int64_t{-1});
                            }
                        }
                    }
                }
            }
            // Skips: those that end here are recorded; then the walk jumps as far as a recorded
            // one takes it within its steps (no longer learning: it did not walk them).
            if (const int level = reached || !skips_.Active() ? 0 : SkipLevel(at); level > 0) {
                for (int l = 1; l <= level; ++l) {
                    if (lastAt[l] >= 0) RecordSkip(lastAt[l], l, at, done - lastDone[l]);
                    lastAt[l] = at;
                    lastDone[l] = done;
                }
                int jumped = 0;  // the level of the skip taken
                for (int l = std::min(level, fitting); l >= 1 && jumped == 0; --l) {
                    const std::optional<std::pair<int64_t, int64_t>> skip = Skip(at, l);
                    if (!skip) continue;
                    if (skip->second > left) {
                        fitting = l - 1;
                        continue;
                    }
                    at = skip->first;
                    left -= skip->second;
                    done += skip->second;
                    jumped = l;
                }
                if (jumped > 0) {
                    // The skip passed over positions of lower levels only: the skips of higher
                    // levels go on being measured across it, and so are built from lower ones.
                    std::fill(lastAt + 1, lastAt + jumped, int64_t{-1});
                    looking = false;
                    before = at;
                    --done;  // the loop's step counts none
                    ++left;
                    continue;
                }
            }
            if (looking) path.Push({at, lookedUp});
            ++taken;
            const std::optional<int64_t> next = step(at);
            if (!next) {
                if (looking) Learn(path, done, at);
                return reached;
            }
            at = *next;
        }
    }

    struct Passed {
        int64_t position;
        bool lookedUp;  // where a walk that passes it looks up its record
    };
    static constexpr size_t MinLearned = 16;
    // The first positions in place, so that the many short walks allocate nothing.
    class Path {
    public:
        void Push(const Passed& passed) {
            if (size_ < MinLearned) {
                head_[size_] = passed;
            } else {
                tail_.push_back(passed);
            }
            ++size_;
        }
        size_t size() const { return size_; }
        const Passed& operator[](size_t i) const {
            return i < MinLearned ? head_[i] : tail_[i - MinLearned];
        }

    private:
        Passed head_[MinLearned];
        std::vector<Passed> tail_;
        size_t size_ = 0;
    };
    static constexpr int64_t FarStep = 4096;
    // Skips: positions of level 1 to 4 (one in 8, 64, 512, 4096, by the same hash as the
    // sampled ones), each recording the next position of its level: steps in the top 23 bits,
    // the position + 1 in the low 40.
    static constexpr int SkipLevels = 4;
    static int SkipLevel(int64_t position) {
        const uint64_t hash = static_cast<uint64_t>(position) * 0x9E3779B97F4A7C15u;
        int level = 0;
        while (level < SkipLevels && hash >> (61 - 3 * level) == 0) ++level;
        return level;
    }
    void RecordSkip(int64_t from, int level, int64_t to, int64_t steps) const {
        if (to < 0 || to + 1 >= (int64_t{1} << ChainMemo::PositionBits) ||
            steps >= (int64_t{1} << 23)) {
            return;
        }
        skips_.Record(from, steps << ChainMemo::PositionBits | (to + 1), level);
    }
    std::optional<std::pair<int64_t, int64_t>> Skip(int64_t from, int level) const {
        const std::optional<int64_t> known = skips_.Recall(from, level);
        if (!known) return {};
        return std::pair{(*known & ((int64_t{1} << ChainMemo::PositionBits) - 1)) - 1,
                         *known >> ChainMemo::PositionBits};
    }
    // Positions are placed every eighth step before a failure.
    static constexpr int64_t PlaceStride = 8;
    // A sampled position's record: the steps after it until the failure in the top 21 bits (all
    // ones: more than any count), the failing position + 1 in the low 42, a failure before the
    // file's first byte or past its end kept as one just outside it.
    static constexpr int FailBits = 42;
    static constexpr int64_t Unbounded = (int64_t{1} << 21) - 1;

    int64_t Pack(int64_t steps, int64_t failsAt) const {
        return std::min(steps, Unbounded) << FailBits | (Clamped(failsAt) + 1);
    }
    static std::pair<int64_t, int64_t> Unpack(int64_t packed) {
        return {packed >> FailBits, (packed & ((int64_t{1} << FailBits) - 1)) - 1};
    }
    int64_t Clamped(int64_t failsAt) const {
        return std::clamp<int64_t>(failsAt, -1, chain_.FileSize() + 1);
    }

    // The record of a place: the failing position + 1 and the steps before it, as a position and
    // a state.
    bool Placed(int64_t failsAt, int64_t steps) const {
        return steps < (int64_t{1} << ChainMemo::StateBits) &&
               Clamped(failsAt) + 1 < (int64_t{1} << ChainMemo::PositionBits);
    }
    std::optional<int64_t> Place(int64_t failsAt, int64_t steps) const {
        const int64_t key = Clamped(failsAt) + 1;
        if (!Placed(failsAt, steps) || !places_.Whole(key)) return {};
        const int state = static_cast<int>(steps);
        if (twice_.Recall(key, state)) return {};
        return places_.Recall(key, state);
    }

    // The walk's positions learn that the chain fails at failsAt, stepsAtFailure steps after the
    // walk's start.
    void Learn(const Path& path, int64_t stepsAtFailure, int64_t failsAt) const {
        // A short walk is walked again sooner than its records are made and looked up, unless its
        // steps cost many reads.
        if (path.size() < MinLearned && !everyPosition_) return;
        const int64_t key = Clamped(failsAt) + 1;
        // A walk that began on a chain walked before learns nothing new: the walk that placed its
        // first position that is placed recorded everything after it.
        const size_t first = static_cast<size_t>(stepsAtFailure % PlaceStride);
        if (first < path.size() && Placed(failsAt, stepsAtFailure - static_cast<int64_t>(first)) &&
            places_.Recall(key, static_cast<int>(stepsAtFailure - static_cast<int64_t>(first))) ==
                path[first].position) {
            return;
        }
        for (size_t done = 0; done < path.size(); ++done) {
            const int64_t steps = stepsAtFailure - static_cast<int64_t>(done);
            const int64_t position = path[done].position;
            if (everyPosition_ || path[done].lookedUp) {
                chain_.Record(position, Pack(steps, failsAt));
            }
            if (steps % PlaceStride != 0 || !Placed(failsAt, steps)) continue;
            const int state = static_cast<int>(steps);
            const std::optional<int64_t> claimed = places_.Recall(key, state);
            if (!claimed) {
                places_.Record(key, position, state);
            } else if (*claimed != position) {
                twice_.Record(key, 1, state);
            }
        }
    }

    ChainMemo chain_, places_, twice_, walks_, skips_;
    bool everyPosition_;
};

// Walks that end at a mark of their own (an end-of-track event, a pattern's last line, a list's
// closing entry) or fail where the file ends first: what a position learns is where the walk
// from it ends, or that it fails. Their steps are short and forward: they record where they cross
// into a new block of 256 bytes.
class EndingWalk {
public:
    static constexpr int64_t Fails = -1;

    explicit EndingWalk(const ChainMemo& memo) : memo_(memo) {}

    // At a position (in a state) the walk goes on from: its outcome, where a record gives it.
    std::optional<int64_t> Meet(int64_t position, int state = 0) {
        const int64_t before = before_;
        before_ = position;
        if (from_ < 0) from_ = position;
        if (!memo_.Active() || !memo_.Crossing(from_, before, position)) return {};
        if (const std::optional<int64_t> known = memo_.Recall(position, state)) {
            return Finish(*known);
        }
        trail_.Pass(position, 0, state);
        return {};
    }

    // The walk's outcome (its end, or Fails), recorded at the positions it passed.
    int64_t Finish(int64_t outcome) {
        for (const Trail::Mark& mark : trail_.marks) {
            memo_.Record(mark.position, outcome, mark.state);
        }
        trail_.marks.clear();
        return outcome;
    }

private:
    const ChainMemo& memo_;
    Trail trail_;
    int64_t before_ = -1;  // the position met before
    int64_t from_ = -1;    // the first
};

// The first position at or after from whose byte is (equal) or is not (!equal) value; nothing
// when the file ends first. The answer is recorded at every 1024th position the scan passes, so
// that a later scan over the same bytes stops at the first of them it reaches.
inline std::optional<int64_t> FindByte(const FileView& file, const ChainMemo& memo, int64_t from,
                                       uint8_t value, bool equal) {
    constexpr int64_t Stride = 1024;
    const auto scan = [&](int64_t begin, int64_t end) -> std::optional<int64_t> {
        while (begin < end) {
            const int64_t count = std::min(end - begin, FileView::WindowSize);
            const uint8_t* bytes = file.Peek(begin, count);
            if (bytes == nullptr) return int64_t{-1};  // unreadable: treated as the end
            if (equal) {
                const void* hit = std::memchr(bytes, value, static_cast<size_t>(count));
                if (hit != nullptr) return begin + (static_cast<const uint8_t*>(hit) - bytes);
            } else {
                int64_t k = 0;
                const uint64_t all = 0x0101010101010101u * value;
                for (uint64_t word; k + 8 <= count; k += 8) {
                    std::memcpy(&word, bytes + k, 8);
                    if (word != all) break;
                }
                for (; k < count; ++k) {
                    if (bytes[k] != value) return begin + k;
                }
            }
            begin += count;
        }
        return std::nullopt;
    };
    if (from < 0) return {};
    const int64_t size = file.Size();
    int64_t boundary = std::min(size, (from + Stride - 1) / Stride * Stride);
    if (const std::optional<int64_t> hit = scan(from, boundary)) {
        if (*hit < 0) return {};
        return hit;
    }
    std::vector<int64_t> passed;
    std::optional<int64_t> found;
    for (; boundary < size; boundary += Stride) {
        if (const std::optional<int64_t> known = memo.Recall(boundary)) {
            if (*known >= 0) found = *known;
            break;
        }
        passed.push_back(boundary);
        const std::optional<int64_t> hit = scan(boundary, std::min(size, boundary + Stride));
        if (hit) {
            if (*hit >= 0) found = *hit;
            break;
        }
    }
    // Where the scan gave up on an unreadable block (a stop asked for), nothing is recorded.
    const bool unreadable = file.Stopped();
    if (!unreadable) {
        for (const int64_t at : passed) memo.Record(at, found ? *found : -1);
    }
    return found;
}

}  // namespace delvaro
