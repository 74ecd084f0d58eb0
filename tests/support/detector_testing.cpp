/*
 * Builds byte strings around a sample, hands one place in them straight to a detector, and turns
 * the find into a plain value that can be compared and printed. The detector sees a view over the
 * string and the four bytes at the position, with no file on disk. The memo check compares such
 * values from calls without a memo with those from calls that share one. The expectation helpers
 * use non-fatal checks, so a test goes on after they fail.
 */
#include "support/detector_testing.h"

#include <gtest/gtest.h>

#include <ostream>

namespace delvaro::test {

std::string Filler(size_t count) {
    std::string bytes(count, '\0');
    // The sequence begins 11, 48, 85 and repeats after 256 bytes. It starts anew on each call, so
    // both fillers of Embed begin with 11.
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    return bytes;
}

std::string Body(size_t count) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 29 + 5) & 0xFF);
    return bytes;
}

std::string Embed(size_t before, const std::string& bytes, size_t after) {
    return Filler(before) + bytes + Filler(after);
}

std::optional<delvaro::Find> DetectAt(Detector detector, const std::string& fileBytes,
                                      int64_t position) {
    const FileView file = FileView::Over(fileBytes);
    Match m{position, {}, file};
    // Places before or past the file keep the value the empty braces gave them, so a detector can
    // be called close to the file's end.
    for (size_t k = 0; k < 4; ++k) {
        const int64_t at = position + static_cast<int64_t>(k);
        if (at >= 0 && at < static_cast<int64_t>(fileBytes.size())) {
            m.bytes[k] = static_cast<uint8_t>(fileBytes[static_cast<size_t>(at)]);
        }
    }
    return detector(m);
}

Shown ShownOf(const delvaro::Find& find) {
    return Shown{find.start,  find.length,     find.Label(), std::string(find.Extension()),
                 find.detail, find.confidence, find.reason};
}

std::optional<Shown> ShownOf(const std::optional<delvaro::Find>& find) {
    if (!find) return std::nullopt;
    return ShownOf(*find);
}

std::ostream& operator<<(std::ostream& out, const Shown& shown) {
    return out << "{" << shown.start << ", " << shown.length << ", \"" << shown.label << "\", \""
               << shown.extension << "\", \"" << shown.detail << "\", "
               << ConfidenceName(shown.confidence) << ", \"" << shown.reason << "\"}";
}

void ExpectRated(const delvaro::Find& find, Confidence rated, std::string_view reason) {
    EXPECT_EQ(find.confidence, rated) << find.reason;
    // An empty text needs a case of its own, since a search for it succeeds in any string.
    if (reason.empty()) {
        EXPECT_EQ(find.reason, "");
    } else {
        EXPECT_NE(find.reason.find(reason), std::string::npos) << find.reason;
    }
}

void ExpectInsideFile(const std::optional<delvaro::Find>& find, const std::string& fileBytes) {
    if (!find) return;
    EXPECT_GE(find->start, 0);
    EXPECT_GT(find->length, 0);
    EXPECT_LE(find->start + find->length, static_cast<int64_t>(fileBytes.size()));
}

std::optional<delvaro::Find> DetectWith(Detector detector, const FileView& view,
                                        const std::string& bytes, int64_t position,
                                        WalkMemos* memos) {
    Match m{position, {}, view, nullptr, memos};
    // The bound comes from the view but the bytes from the string, so both must be the same data,
    // and the position must not be negative.
    for (size_t k = 0; k < 4 && position + static_cast<int64_t>(k) < view.Size(); ++k) {
        m.bytes[k] = static_cast<uint8_t>(bytes[static_cast<size_t>(position) + k]);
    }
    return detector(m);
}

std::vector<std::optional<Shown>> ExpectTheMemoChangesNothing(Detector detector,
                                                              const std::string& bytes,
                                                              const std::string& tag) {
    std::vector<int64_t> at;
    // Going on from p + 1 keeps overlapping tags: "aa" in "aaa" gives the places 0 and 1.
    for (size_t p = bytes.find(tag); p != std::string::npos; p = bytes.find(tag, p + 1)) {
        at.push_back(static_cast<int64_t>(p));
    }
    const FileView view = FileView::Over(bytes);
    std::vector<std::optional<Shown>> alone;
    for (const int64_t p : at) {
        alone.push_back(ShownOf(DetectWith(detector, view, bytes, p, nullptr)));
    }
    for (const bool backwards : {false, true}) {
        SCOPED_TRACE(backwards ? "backwards" : "forwards");
        // Each direction gets a new memo, or the backward calls would start from what the forward
        // ones had stored.
        WalkMemos memos;
        for (size_t k = 0; k < at.size(); ++k) {
            const size_t i = backwards ? at.size() - 1 - k : k;
            EXPECT_EQ(ShownOf(DetectWith(detector, view, bytes, at[i], &memos)), alone[i])
                << "at " << at[i];
        }
    }
    return alone;
}

}  // namespace delvaro::test
