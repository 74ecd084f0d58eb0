// PNG pictures, walked chunk by chunk to IEND, and Ogg streams, walked page by page to the end
// of every logical stream they began. Both carry a CRC-32 in every chunk or page, and a range is
// taken only where each one is right.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "detect/detectors.h"
#include "detect/media/chain_checkpoints.h"
#include "platform/crc32.h"

namespace delvaro {

namespace {

// Runs PNG's CRC register over count bytes of the file; false where they are not all in it.
bool PngCrcOver(const FileView& file, int64_t position, int64_t count, uint32_t& crc) {
    while (count > 0) {
        const int64_t step = std::min(count, FileView::WindowSize);
        const uint8_t* bytes = file.Peek(position, step);
        if (bytes == nullptr) return false;
        crc = Crc32Update(crc, bytes, static_cast<size_t>(step));
        position += step;
        count -= step;
    }
    return true;
}

constexpr std::string_view PngSignature("\x89PNG\r\n\x1A\n", 8);

struct PngChunkHeader {
    be32 length;  // of the data; the type and the CRC come on top
    char type[4];
};
static_assert(sizeof(PngChunkHeader) == 8);

// Checked: every chunk's CRC up to IEND (else no find); in IHDR a width and height of 1 to 2^31 -
// 1, a bit depth that the colour type allows, compression and filter method 0 and interlace 0 or
// 1 (else medium).
struct PngImageHeader {
    be32 width;
    be32 height;
    uint8_t bitDepth;
    uint8_t colourType;
    uint8_t compression;
    uint8_t filter;
    uint8_t interlace;
};
static_assert(sizeof(PngImageHeader) == 13);

bool PngImageHeaderSane(const PngImageHeader& h) {
    const uint32_t depth = h.bitDepth;
    bool depthAllowed = false;
    switch (h.colourType) {
        case 0: depthAllowed = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16; break;
        case 3: depthAllowed = depth == 1 || depth == 2 || depth == 4 || depth == 8; break;
        case 2: case 4: case 6: depthAllowed = depth == 8 || depth == 16; break;
        default: break;
    }
    return h.width >= 1 && h.width <= 0x7FFFFFFF && h.height >= 1 && h.height <= 0x7FFFFFFF &&
           depthAllowed && h.compression == 0 && h.filter == 0 && h.interlace <= 1;
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

struct OggPageHeader {
    char magic[4];  // "OggS"
    uint8_t version;
    uint8_t type;  // 0x01 continued packet, 0x02 first page of a stream, 0x04 its last
    uint8_t granule[8];
    le32 serial;
    le32 sequence;
    le32 crc;
    uint8_t segments;
};
static_assert(sizeof(OggPageHeader) == 27 && offsetof(OggPageHeader, crc) == 22);

// The header of the page at the position, where one stands there: its magic and version right.
bool OggPageHeaderAt(const FileView& file, int64_t position, OggPageHeader& h) {
    return file.Read(position, h) && std::string_view(h.magic, sizeof h.magic) == "OggS" &&
           h.version == 0;
}

// The size of the page whose header was read at the position, its CRC checked; 0 where it is not
// whole in the file or its CRC is wrong.
int64_t OggPageSize(const FileView& file, int64_t position, const OggPageHeader& h) {
    const uint8_t* lacing = file.Peek(position + int64_t{sizeof h}, h.segments);
    if (h.segments != 0 && lacing == nullptr) return 0;
    int64_t size = int64_t{sizeof h} + h.segments;
    for (int i = 0; i < h.segments; ++i) size += lacing[i];
    // At most 27 + 255 + 255 * 255 bytes, inside one window.
    const uint8_t* page = file.Peek(position, size);
    if (page == nullptr) return 0;
    constexpr size_t Field = offsetof(OggPageHeader, crc);
    constexpr uint8_t zeros[sizeof h.crc] = {};  // the CRC field counts as zeros
    uint32_t crc = OggCrcUpdate(0, page, Field);
    crc = OggCrcUpdate(crc, zeros, sizeof zeros);
    crc = OggCrcUpdate(crc, page + Field + sizeof zeros,
                       static_cast<size_t>(size) - Field - sizeof zeros);
    return crc == h.crc ? size : 0;
}

constexpr uint8_t OggFirstPage = 0x02, OggLastPage = 0x04;  // of a page's type

// The walks from the first pages along one chain of pages, in one pass. A walk holds the streams
// begun at or after its first page and not yet ended, so the walks alive at a page hold nested
// sets; a page ends a run of the earliest walks (a stream begun again that they hold, the most
// streams held) or of the latest (a page of a stream they do not hold). A walk whose streams have
// all ended has its find: the next link of a chained file is a find of its own.
//
// Some writers never set the end-of-stream flag. A walk that breaks off without it (where no page
// follows, or a first page) still has a find, doubted, up to its clean run: the pages from its
// start, each of a stream it holds and in that stream's sequence, with no first page behind a
// data page (that begins the next link), and one data page at least. Its outcome is stored as
// Unflagged(end).
class OggChainWalk {
public:
    static constexpr size_t MostStreams = 256;

    OggChainWalk(const FileView& file, WalkMemo* memo) : file_(file), memo_(memo) {}

    // Outcomes: an end from 0 on, -1 for none, and below that an end without the flag.
    static int64_t Unflagged(int64_t end) { return -2 - end; }
    static bool IsUnflagged(int64_t outcome) { return outcome < -1; }
    static int64_t EndOf(int64_t outcome) { return IsUnflagged(outcome) ? -2 - outcome : outcome; }

    // The outcome of the walk from the first page at start: the end of its find (behind the
    // page where all its streams have ended) or -1. With a memo, every walk that begins on the
    // way is followed to its end and its outcome recorded at its first page.
    int64_t From(int64_t start) {
        int64_t position = start;
        for (int64_t page = 0; !groups_.empty() || page == 0; ++page) {
            at_ = position;
            OggPageHeader h;
            if (!OggPageHeaderAt(file_, position, h)) break;
            const bool first = (h.type & OggFirstPage) != 0;
            // A walk begins on a first page only; no other walk is alive to need its CRC.
            if (page == 0 && !first) break;
            const int64_t size = OggPageSize(file_, position, h);
            if (size == 0) break;
            const uint32_t serial = h.serial;
            if (first) {
                if (lastData_ >= 0) Spoil(lastData_);
                if (const OpenStream* held = Held(serial)) EndFront(held->firstPage);
                while (!groups_.empty() && open_.size() >= MostStreams) {
                    EndFront(groups_.front().first);
                }
                if (page == 0 || (memo_ != nullptr && !memo_->Recall(position))) {
                    Begin(page, position);
                }
                if (!groups_.empty()) open_.push_back({page, serial, h.sequence});
            } else if (const OpenStream* held = Held(serial)) {
                const int64_t firstPage = held->firstPage;
                const bool inSequence = h.sequence == held->sequence + 1;
                EndBack(firstPage);  // the walks begun after it: nested in its own, no find
                if (!inSequence) Spoil(firstPage + 1);
                if (OpenStream* now = Held(serial)) now->sequence = h.sequence;
                lastData_ = page;
            } else {
                // A middle page of a stream begun before the walk: the walk may be a stream
                // multiplexed with it, so none of the walks alive has a find without the flag.
                EndBack(-1);
            }
            bool ended = false;
            if ((h.type & OggLastPage) != 0) {
                const auto held = std::find_if(
                    open_.begin(), open_.end(),
                    [serial](const OpenStream& o) { return o.serial == serial; });
                ended = held != open_.end();
                if (ended) open_.erase(held);
            }
            position += size;
            if (ended) position = AfterTrailingLastPages(position, serial, h.sequence);
            // The walks that hold no stream now, the latest ones: their finds end here.
            const int64_t lastOpen = open_.empty() ? -1 : open_.back().firstPage;
            EndBack(lastOpen, position);
        }
        EndBack(-1, -1, true);
        return own_.value_or(-1);
    }

private:
    struct OpenStream {
        int64_t firstPage;  // counted along the chain from the walk's start
        uint32_t serial;
        uint32_t sequence;  // of its last page
    };
    struct Group {
        int64_t first;   // holds the streams begun on this page or after
        size_t members;  // its first walk in starts_; the rest up to the next group's
        int64_t cleanEnd = -1;  // where its clean run ended; -1: it goes on
        bool cleanData = false;  // a data page in that run, so that it is more than headers
    };

    // Where the pages from the position on end that go on with the stream whose last page came
    // before (its serial, the sequence numbers after, no first page) and carry the end-of-stream
    // flag too: some writers set it on each of a stream's last pages, and readers take them all
    // as the stream's. Each page takes at least 27 bytes, so the file's end bounds the walk.
    int64_t AfterTrailingLastPages(int64_t position, uint32_t serial, uint32_t sequence) const {
        for (;;) {
            OggPageHeader h;
            if (!OggPageHeaderAt(file_, position, h) || (h.type & OggFirstPage) != 0 ||
                (h.type & OggLastPage) == 0 || h.serial != serial || h.sequence != sequence + 1) {
                return position;
            }
            const int64_t size = OggPageSize(file_, position, h);
            if (size == 0) return position;
            position += size;
            sequence = h.sequence;
        }
    }

    OpenStream* Held(uint32_t serial) {
        for (OpenStream& o : open_) {
            if (o.serial == serial) return &o;
        }
        return nullptr;
    }

    // Ends the clean runs of the groups begun before the page given, here. They are always the
    // earliest groups, so spoiled_ counts them and each is spoiled once.
    void Spoil(int64_t before) {
        for (; spoiled_ < groups_.size() && groups_[spoiled_].first < before; ++spoiled_) {
            groups_[spoiled_].cleanEnd = at_;
            groups_[spoiled_].cleanData = lastData_ > groups_[spoiled_].first;
        }
    }

    void Begin(int64_t page, int64_t position) {
        if (groups_.empty() || groups_.back().first != page) {
            groups_.push_back({page, starts_.size()});
        }
        starts_.push_back(position);
    }

    // Ends the group's walks: their finds end at the end given (-1: none, or with unflagged, at
    // the end of their clean run where it holds a data page).
    void Resolve(const Group& g, size_t membersEnd, int64_t end, bool unflagged) {
        const bool spoiled = g.cleanEnd >= 0;
        const int64_t cleanEnd = spoiled ? g.cleanEnd : at_;
        const bool cleanData = spoiled ? g.cleanData : lastData_ > g.first;
        for (size_t i = g.members; i < membersEnd; ++i) {
            int64_t outcome = end > starts_[i] ? end : -1;
            if (outcome < 0 && unflagged && cleanData && cleanEnd > starts_[i]) {
                outcome = Unflagged(cleanEnd);
            }
            if (i == 0 && !own_) own_ = outcome;  // index 0 is the own walk's until it ends
            if (memo_ != nullptr && !file_.Stopped()) memo_->Record(starts_[i], outcome);
        }
    }

    // Ends the earliest groups, up to those that begin on the page given, without a find: they
    // hold a stream that has not ended.
    void EndFront(int64_t upTo) {
        while (!groups_.empty() && groups_.front().first <= upTo) {
            Resolve(groups_.front(), groups_.size() > 1 ? groups_[1].members : starts_.size(), -1,
                    true);
            groups_.pop_front();
            if (spoiled_ > 0) --spoiled_;
        }
        // Streams that began before every walk alive are held by none.
        const int64_t first = groups_.empty() ? INT64_MAX : groups_.front().first;
        open_.erase(open_.begin(),
                    std::find_if(open_.begin(), open_.end(),
                                 [first](const OpenStream& o) { return o.firstPage >= first; }));
    }

    // Ends the latest groups, down to those that begin after the page given, with the end given
    // (-1: none; with unflagged, the end of their clean run).
    void EndBack(int64_t after, int64_t end = -1, bool unflagged = false) {
        while (!groups_.empty() && groups_.back().first > after) {
            Resolve(groups_.back(), starts_.size(), end, unflagged);
            starts_.resize(groups_.back().members);
            groups_.pop_back();
        }
        spoiled_ = std::min(spoiled_, groups_.size());
        if (groups_.empty()) open_.clear();
    }

    const FileView& file_;
    WalkMemo* memo_;
    std::deque<Group> groups_;
    std::vector<OpenStream> open_;  // in the order they began
    std::vector<int64_t> starts_;   // where the walks began, group by group
    std::optional<int64_t> own_;
    int64_t at_ = 0;         // where the page being walked begins
    int64_t lastData_ = -1;  // the last page, counted as firstPage is, that was no first page
    size_t spoiled_ = 0;     // the earliest groups, whose clean runs have ended
};

// The size of the page whose header was read at the position, from its lacing alone (its CRC
// unchecked); 0 where it is not whole in the file.
int64_t OggPageSpan(const FileView& file, int64_t position, const OggPageHeader& h) {
    const uint8_t* lacing = file.Peek(position + int64_t{sizeof h}, h.segments);
    if (h.segments != 0 && lacing == nullptr) return 0;
    int64_t size = int64_t{sizeof h} + h.segments;
    for (int i = 0; i < h.segments; ++i) size += lacing[i];
    return EndsInside(file, position, size) ? size : 0;
}

// True where the walk from the position can have no find whatever the pages' CRCs say, so that
// none of them is worked out: a first page without the end-of-stream flag, and behind it no page,
// or a page that ends its stream's walk at once (its stream begun again, or a middle page of
// another stream). Captures that stand close together, each page running over the next ones,
// are all of this kind; a page's CRC costs a pass over up to 64 KiB.
bool NothingBehindFirstPage(const FileView& file, int64_t position) {
    OggPageHeader h;
    if (!OggPageHeaderAt(file, position, h)) return true;
    if ((h.type & OggFirstPage) == 0) return true;
    if ((h.type & OggLastPage) != 0) return false;
    const int64_t size = OggPageSpan(file, position, h);
    if (size == 0) return true;
    OggPageHeader next;
    if (!OggPageHeaderAt(file, position + size, next)) return true;
    const bool first = (next.type & OggFirstPage) != 0;
    const bool same = next.serial == h.serial;
    return first == same;
}

}  // namespace

// The chunks from the signature on, each checked by its CRC, up to and including IEND. IHDR
// comes first (after Apple's CgBI chunk where there is one) and gives the picture's size.
std::optional<Find> DetectPng(const Match& m) {
    const int64_t start = m.position;
    char signature[8];
    if (!m.file.Read(start, signature)) return {};
    if (std::string_view(signature, sizeof signature) != PngSignature) return {};
    int64_t offset = sizeof signature;
    int64_t width = -1, height = -1, imageHeader = -1;
    // The chunks' headers up to IEND first and their CRCs only then, so that a chain that breaks
    // off costs no CRC. From IHDR on, whether the chunks from a boundary are right up to IEND, and
    // where that ends, does not depend on the walk: checkpoints hold it (-1: they are not).
    ChainCheckpoints checkpoints(m, FormatId::Png);
    int64_t end = -1;
    // Each chunk takes at least 12 bytes, so the file's end bounds the walk.
    for (int chunk = 0;; ++chunk) {
        if (width >= 0) {
            const int64_t at = start + offset;
            if (const std::optional<int64_t> known = checkpoints.At(at, 0, at)) {
                end = *known;
                break;
            }
        }
        PngChunkHeader c;
        if (!m.file.Read(start + offset, c)) break;
        const std::string_view type(c.type, sizeof c.type);
        const int64_t length = c.length;
        if (length > 0x7FFFFFFF || !std::all_of(c.type, c.type + 4, IsLetter)) break;
        if (!EndsInside(m.file, start + offset, 12 + length)) break;
        if (type == "IHDR") {
            be32 size[2];
            if (length != 13 || width >= 0 || !m.file.Read(start + offset + 8, size)) break;
            width = size[0];
            height = size[1];
            imageHeader = start + offset + 8;
        } else if (width < 0 && !(chunk == 0 && type == "CgBI")) {
            break;
        }
        offset += 12 + length;
        if (type == "IEND") {
            end = start + offset;
            break;
        }
    }
    // The CRCs of the chunks walked; a wrong one ends the picture, and is known to end it for
    // every checkpoint before it.
    for (int64_t at = start + int64_t{sizeof signature}; end >= 0 && at < start + offset;) {
        PngChunkHeader c;
        uint32_t crc = 0xFFFFFFFFu;
        be32 stored;
        const int64_t length = m.file.Read(at, c) ? int64_t{c.length} : -1;
        if (length < 0 || !PngCrcOver(m.file, at + 4, 4 + length, crc) ||
            !m.file.Read(at + 8 + length, stored) || (crc ^ 0xFFFFFFFFu) != stored) {
            checkpoints.RecordEach([at](int64_t checkpoint) {
                return checkpoint <= at ? std::optional<int64_t>(-1) : std::nullopt;
            });
            return {};
        }
        at += 12 + length;
    }
    checkpoints.Record(end);
    if (end < 0) return {};
    Find find{start, end - start, FormatId::Png, Resolution(width, height)};
    PngImageHeader ihdr;
    if (imageHeader < 0 || !m.file.Read(imageHeader, ihdr) || !PngImageHeaderSane(ihdr)) {
        find.Doubt(Confidence::Medium, "image header values out of range");
    }
    return find;
}

// From a stream's first page on, until every stream that began has ended: multiplexed streams,
// whose first pages come together, are one find, and the next link of a chained file (or the next
// file stored behind) is a find of its own. A page whose CRC is wrong, or that belongs to no
// stream that began, ends the walk; where a stream's pages simply stop without the end-of-stream
// flag, the find runs to its last page in sequence, doubted. Each page takes at least 27 bytes,
// so the file's end bounds the walk.
std::optional<Find> DetectOgg(const Match& m) {
    WalkMemo* memo = MemoOf(m, FormatId::Ogg);
    const std::optional<int64_t> known = memo != nullptr ? memo->Recall(m.position) : std::nullopt;
    if (!known && NothingBehindFirstPage(m.file, m.position)) return {};
    const int64_t outcome = known ? *known : OggChainWalk(m.file, memo).From(m.position);
    const int64_t end = OggChainWalk::EndOf(outcome);
    if (end <= m.position) return {};
    Find find{m.position, end - m.position, FormatId::Ogg};
    if (OggChainWalk::IsUnflagged(outcome)) find.Doubt(Confidence::Medium, "no end-of-stream page");
    return find;
}

}  // namespace delvaro
