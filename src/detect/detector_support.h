// What every detector shares: the match it is called with, the find it answers with, the field
// types of packed header structs, offset reads for walks, and the texts of the detail line.
//
// One short-read rule holds for all of them: a read that the file ends inside (or that would
// begin before the file's first byte) fails as a whole, and a detector that uses the value of a
// failed read reports no find.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "detect/file_view.h"
#include "detect/formats.h"
#include "detect/walk_memo.h"

namespace delvaro {

// How sure a detector is that a find is a real file: high when every check of the format's own
// fields holds, medium when some field is unusual but real files have it, low when the find can
// hardly be told from noise (a walk that fell back to the rest of the file, a header that checks
// next to nothing).
enum class Confidence : uint8_t { Low, Medium, High };
std::string_view ConfidenceName(Confidence confidence);
// "high", "medium" or "low", in any case; none for another word.
std::optional<Confidence> ParseConfidence(std::string_view word);

// The longest find that a size field alone may vouch for. Four bytes of text or machine code read
// as a size say hundreds of MiB as often as not, where the files of these formats are far
// smaller: a longer find is low unless a walk or a check of its contents confirms it.
inline constexpr int64_t UnconfirmedLengthLimit = int64_t{4} << 20;

// One step of the way to a find inside compressed data: the compressed find it lies in (its offset
// in the data around it and its format), the member that was unpacked (empty for a stream of one
// member), and where that member's packed bytes lie and how they are packed, so that a save can
// unpack them again.
struct WithinLink {
    int64_t offset = 0;
    FormatId format = FormatId::Zip;
    std::string member;
    int64_t dataStart = 0;
    int64_t dataLength = -1;  // -1: up to where the stream ends
    uint8_t method = 0;       // unpack/unpack_stream.h: PackMethod
    int64_t unpackedSize = 0;
    bool operator==(const WithinLink&) const = default;
};

// One find: the byte range to save, its row of the format table, the detail line's text
// ("Title: ..." or "Resolution: W x H"; empty for formats that show none), the part of the
// label that varies (the channels of a MOD, the form type of an unknown container), and how sure
// the detector is of it, with a short reason when it is not sure.
struct Find {
    Find() = default;
    Find(int64_t start_, int64_t length_, FormatId format_, std::string detail_ = {},
         std::string labelPart_ = {})
        : start(start_), length(length_), format(format_), detail(std::move(detail_)),
          labelPart(std::move(labelPart_)) {}

    int64_t start = 0;
    int64_t length = 0;
    FormatId format = FormatId::PartialCopy;
    std::string detail;
    std::string labelPart;
    Confidence confidence = Confidence::High;
    std::string reason;  // why the confidence is not high
    // The length is only what remains of the data (the format stores none, or its walk fell
    // back): such a find hosts no other find, whose bytes may well be a file of their own.
    bool restOfData = false;
    // Inside compressed data: the chain from the scanned file, outermost first; start and length
    // are then those of the innermost unpacked stream.
    std::vector<WithinLink> within;
    bool operator==(const Find&) const = default;

    // The same find, rated lower with its reason (a rating never rises).
    Find& Doubt(Confidence rated, std::string why) {
        if (rated < confidence) {
            confidence = rated;
            reason = std::move(why);
        }
        return *this;
    }

    std::string Label() const { return FormatLabel(format, labelPart); }
    std::string_view Extension() const { return Format(format).extension; }
};

// Told when a detector begins work that may take long and when it ends, so that whoever runs the
// scan can say so; a detector draws nothing itself.
class WorkNotices {
public:
    virtual void Begin(std::string_view text) = 0;
    virtual void End() = 0;

protected:
    ~WorkNotices() = default;
};

// A position at which a search matched a signature: its file offset, the four bytes there (zero
// where the file has none), the file to read the header from, where to tell of slow work and
// what earlier walks of this file learned (neither in a test that calls a detector on its own).
struct Match {
    int64_t position = 0;
    std::array<uint8_t, 4> bytes{};
    const FileView& file;
    WorkNotices* notices = nullptr;
    WalkMemos* memos = nullptr;
};

// The memo of the format's walks in this scan; none when the match carries none.
inline WalkMemo* MemoOf(const Match& m, FormatId format) {
    if (m.memos == nullptr) return nullptr;
    WalkMemo& memo = m.memos->Of(format);
    memo.Advance(m.position);
    return &memo;
}

// Field types for packed header structs: the bytes as stored, read in the format's byte order.
template <size_t N, bool BigEndian, class Value>
struct EndianField {
    uint8_t bytes[N];
    constexpr Value value() const {
        uint64_t v = 0;
        for (size_t i = 0; i < N; ++i) v |= uint64_t{bytes[BigEndian ? i : N - 1 - i]} << (8 * (N - 1 - i));
        return static_cast<Value>(v);
    }
    constexpr operator Value() const { return value(); }
};
using le16 = EndianField<2, false, uint16_t>;
using le32 = EndianField<4, false, uint32_t>;
using be16 = EndianField<2, true, uint16_t>;
using be32 = EndianField<4, true, uint32_t>;
// Signed, as some formats store their sizes and dimensions.
using sle16 = EndianField<2, false, int16_t>;
using sle32 = EndianField<4, false, int32_t>;
using sbe32 = EndianField<4, true, int32_t>;
static_assert(sizeof(le16) == 2 && sizeof(le32) == 4 && sizeof(be16) == 2 && sizeof(be32) == 4 &&
              sizeof(sle16) == 2 && sizeof(sle32) == 4 && sizeof(sbe32) == 4 &&
              alignof(le32) == 1);

// Field reads at offsets from the start of the embedded file, for walks and scattered fields. A
// failed read gives 0 (Bytes: a string of zeros of the asked length) and sets a sticky flag.
class HeaderReader {
public:
    HeaderReader(const FileView& file, int64_t start) : file_(file), start_(start) {}

    int64_t Start() const { return start_; }
    // False once any read came back short.
    bool Complete() const { return complete_; }

    uint8_t U8(int64_t offset);
    uint16_t LE16(int64_t offset);
    uint16_t BE16(int64_t offset);
    uint32_t LE32(int64_t offset);
    uint32_t BE32(int64_t offset);
    int32_t S32(int64_t offset) { return static_cast<int32_t>(LE32(offset)); }  // little-endian
    std::string Bytes(int64_t offset, int64_t count);
    // A header struct at the offset, all or nothing.
    template <class T>
    bool Read(int64_t offset, T& out) {
        return Fetch(offset, static_cast<int64_t>(sizeof out), &out);
    }

private:
    bool Fetch(int64_t offset, int64_t count, void* out);

    const FileView& file_;
    int64_t start_;
    bool complete_ = true;
};

// "Title: " followed by the title's bytes as stored.
std::string Title(std::string_view bytes);
template <size_t N>
std::string Title(const char (&field)[N]) {
    return Title(std::string_view(field, N));
}
// "Resolution: W x H".
std::string Resolution(int64_t width, int64_t height);

// The notice of slow work, told for as long as a detector works, however the detector ends.
class WorkNotice {
public:
    WorkNotice(const Match& m, std::string_view text) : notices_(m.notices) {
        if (notices_ != nullptr) notices_->Begin(text);
    }
    ~WorkNotice() {
        if (notices_ != nullptr) notices_->End();
    }
    WorkNotice(const WorkNotice&) = delete;
    WorkNotice& operator=(const WorkNotice&) = delete;

private:
    WorkNotices* notices_;
};

}  // namespace delvaro
