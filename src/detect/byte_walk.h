// A forward walk over the bytes of the scanned file, for the walks of pictures, sounds, songs and
// modules: it reads through the view's window a block at a time, so a walk over a large file costs
// one copy-free look per block rather than a call per byte.
#pragma once

#include <algorithm>
#include <cstdint>

#include "detect/file_view.h"

namespace delvaro {

class ByteWalk {
public:
    ByteWalk(const FileView& file, int64_t position)
        : file_(file), position_(position), start_(position) {}
    // The bytes taken one by one, and one step a skip or a move: worked out at the end, so that
    // taking a byte costs nothing more.
    ~ByteWalk() { file_.CountSteps(position_ - start_ - jumped_ + jumps_); }
    ByteWalk(const ByteWalk&) = delete;
    ByteWalk& operator=(const ByteWalk&) = delete;

    int64_t Position() const { return position_; }
    void MoveTo(int64_t position) {
        jumped_ += position - position_;
        ++jumps_;
        position_ = position;
    }

    // The next byte; false once the walk has reached the end of the file (the position stays).
    bool Next(uint8_t& out) {
        if (!Fill()) return false;
        out = block_[position_ - blockStart_];
        ++position_;
        return true;
    }

    // The next count bytes as a big-endian number, count up to 4.
    bool NextBE(int count, uint32_t& out) {
        out = 0;
        for (int i = 0; i < count; ++i) {
            uint8_t b;
            if (!Next(b)) return false;
            out = out << 8 | b;
        }
        return true;
    }

    // Passes over count bytes; false when the file ends before all of them (the position then
    // stays where it was).
    bool Skip(int64_t count) {
        if (count < 0 || count > file_.Size() - position_) return false;
        position_ += count;
        jumped_ += count;
        ++jumps_;
        return true;
    }

private:
    // Makes the block hold the byte at the position; false at or past the end of the file.
    // The block is taken again where the view has since loaded other bytes into the memory it
    // lies in: reads of the file between steps (a search ahead, a field far on) may have done so.
    bool Fill() {
        if (block_ != nullptr && position_ >= blockStart_ &&
            position_ < blockStart_ + blockLength_ && reloads_ == file_.Reloads()) {
            return true;
        }
        if (position_ < 0 || position_ >= file_.Size()) return false;
        const int64_t count = std::min<int64_t>(FileView::WindowSize, file_.Size() - position_);
        block_ = file_.PeekToWalk(position_, count);
        if (block_ == nullptr) return false;  // the file could not be read
        reloads_ = file_.Reloads();
        blockStart_ = position_;
        blockLength_ = count;
        return true;
    }

    const FileView& file_;
    int64_t position_;
    int64_t start_;
    int64_t jumped_ = 0;  // by skips and moves
    int64_t jumps_ = 0;
    const uint8_t* block_ = nullptr;
    uint64_t reloads_ = 0;
    int64_t blockStart_ = 0;
    int64_t blockLength_ = 0;
};

}  // namespace delvaro
