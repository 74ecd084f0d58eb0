/*
 * Keeps the running account that decides whether a find may be written. Saw raises the default
 * limit, Allows and Admit weigh a size against the limit and the free space, and Wrote books what
 * was saved. Neither check books bytes as written, so a caller must follow a save with Wrote, or
 * later checks see too much room. Allows changes nothing; Admit also records refusals, which shape
 * its later answers.
 */
#include "extract/output_budget.h"

#include <algorithm>
#include <limits>

#include "platform/file_services.h"
#include "platform/number_text.h"

namespace delvaro {

namespace {

constexpr int64_t Max = std::numeric_limits<int64_t>::max();

// The free space a run leaves: 64 MiB, or a twentieth of a small file system.
int64_t MarginOf(const std::string& directory) {
    const int64_t size = FileSystemSize(directory);
    constexpr int64_t Margin = int64_t{64} << 20;
    // A negative size counts as unknown and takes the full margin. At 640 MiB the twentieth, 32
    // MiB, is the smaller.
    return size < 0 ? Margin : std::min(Margin, size / 20);
}

}  // namespace

void OutputBudget::Saw(const ScannedFile& file) {
    // Just the last path is kept, so a file counts once as long as its finds come in a row.
    if (file.path == lastPath_) return;
    lastPath_ = file.path;
    scanned_ = file.size > Max - scanned_ ? Max : scanned_ + std::max<int64_t>(file.size, 0);
}

int64_t OutputBudget::Limit() const {
    if (fixed_) return *fixed_;
    return scanned_ > Max / 4 ? Max : 4 * scanned_;
}

std::optional<OutputBudget::Space> OutputBudget::SpaceOf(const std::string& directory) {
    const std::string folder = directory.empty() ? std::string(".") : directory;
    const int64_t free = FreeSpace(folder);
    if (free < 0) return {};
    return Space{free, MarginOf(folder)};
}

bool OutputBudget::Allows(int64_t bytes, const std::string& directory) const {
    if (bytes > Limit() - written_) return false;
    const std::optional<Space> space = SpaceOf(directory);
    return !space || bytes <= space->free - space->margin;
}

void OutputBudget::Wrote(int64_t bytes, Confidence rated) {
    written_ += bytes;
    if (rated < Confidence::High) writtenBelowHigh_ += bytes;
}

bool OutputBudget::Admit(int64_t bytes, Confidence rated, const std::string* directory) {
    shortOfSpace_.reset();
    bool fits = bytes <= Limit() - written_;
    std::optional<Space> space;
    // Measured only when the limit lets the find pass, so a space value further down means that
    // the limit was not what refused it.
    if (fits && directory != nullptr) {
        space = SpaceOf(*directory);
        fits = !space || bytes <= space->free - space->margin;
    }
    // The room is kept for high finds only while the limit that refused one stands: the default
    // limit grows with each file scanned, and what it adds is room for any find again.
    const bool refusedAny = refused_.finds + refusedForSpace_.finds > 0;
    keptForHigh_ = fits && rated < Confidence::High && refusedAny && Limit() == limitAtRefusal_;
    if (fits && !keptForHigh_) return true;
    limitAtRefusal_ = Limit();
    // Refused for the free space, or kept out for high finds after such a refusal.
    const bool forSpace = keptForHigh_ ? keepingForSpace_ : space.has_value();
    if (!keptForHigh_) keepingForSpace_ = forSpace;
    if (forSpace) {
        SpaceRefusals& counts = refusedForSpace_;
        // A find kept out without a fresh measurement reports the space of the last such refusal.
        shortOfSpace_ = space.value_or(counts.last);
        counts.last = *shortOfSpace_;
        ++counts.finds;
        counts.bytes = bytes > Max - counts.bytes ? Max : counts.bytes + bytes;
        return false;
    }
    ++refused_.finds;
    refused_.bytes = bytes > Max - refused_.bytes ? Max : refused_.bytes + bytes;
    if (rated == Confidence::High) {
        ++refused_.high;
        // With a limit of 100, 90 written and 60 of those below high, a high find of 50 is
        // refused, yet would fit in 100 - 30 = 70.
        if (bytes <= Limit() - (written_ - writtenBelowHigh_)) ++refused_.crowdedOut;
    }
    return false;
}

std::optional<int64_t> ParseByteCount(const std::string& text) {
    const size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
    if (text.size() - digits > 1) return {};
    int shift = 0;
    if (digits < text.size()) {
        switch (text[digits]) {
            case 'K': case 'k': shift = 10; break;
            case 'M': case 'm': shift = 20; break;
            case 'G': case 'g': shift = 30; break;
            case 'T': case 't': shift = 40; break;
            default: return {};
        }
    }
    const std::optional<int64_t> value = DigitsValue(std::string_view(text).substr(0, digits), 10);
    // Compared before shifting, so that the shift cannot overflow: 8388607T passes, while 8388608T
    // would be 2^63 and does not.
    if (!value || *value > (Max >> shift)) return {};
    return *value << shift;
}

}  // namespace delvaro
