// The walk that RIFF and IFF forms share: the header, the kind by form type, the top-level chunks.
#include <algorithm>
#include <bit>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "detect/media/chain_checkpoints.h"
#include "detect/media/chunk_walk.h"

namespace delvaro {

namespace {

struct FormHeader {
    char id[4];       // "RIFF" or "FORM"
    uint8_t size[4];  // everything behind this field
    char formType[4];
};
static_assert(sizeof(FormHeader) == 12 && offsetof(FormHeader, formType) == 8);

uint32_t SizeOf(const uint8_t (&size)[4], ByteOrder order) {
    const bool big = order == ByteOrder::Big;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t{size[big ? 3 - i : i]} << (8 * i);
    return value;
}

// Four characters from the space to the tilde, not beginning with a space: an identifier as both
// container families define it.
bool IsChunkId(const char (&id)[4]) {
    for (const char c : id) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return id[0] != ' ';
}

// Letters and digits, blanks only at the end ("8SVX", "AVI ", "sfbk"): the shape of the form types
// in use. "<INFORMATION>" holds "FORM", a size "ATIO" and a type "N>" and on, which is not.
bool IsFormTypeShape(const char (&type)[4]) {
    bool blanks = false;
    for (const char c : type) {
        const bool alphanumeric =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (c == ' ') {
            blanks = true;
        } else if (!alphanumeric || blanks) {
            return false;
        }
    }
    return type[0] != ' ';
}

// How the form's size field bounds it.
enum class FormSize : uint8_t {
    Given,       // it ends inside the file
    PadMissing,  // it ends one byte past the end of the file, as where the last pad byte is left out
    Open,        // all ones, or past the end of the file: a writer to a pipe, which cannot go back
};

// The identifiers that some kind of the family wants, each a bit of a segment's record.
struct FamilyWanted {
    std::array<std::string_view, 8> ids{};
    size_t count = 0;
    bool complete = true;  // every identifier has a bit

    explicit FamilyWanted(std::span<const FormKind> kinds) {
        for (const FormKind& k : kinds) {
            for (const std::string_view id : k.wanted) {
                const std::span<const std::string_view> known = std::span(ids).first(count);
                if (id.empty() || std::ranges::find(known, id) != known.end()) continue;
                if (count == ids.size()) {
                    complete = false;
                } else {
                    ids[count++] = id;
                }
            }
        }
    }
    // The bit of the identifier; 0 where no kind wants it.
    uint32_t BitOf(std::string_view id) const {
        for (size_t i = 0; i < count; ++i) {
            if (ids[i] == id) return uint32_t{1} << i;
        }
        return 0;
    }
};

// What a walk learned of the chain from a checkpoint on: every chunk up to the boundary at end
// is a chunk (an identifier, read whole) and ended inside that walk's form; how many they are,
// which wanted identifiers stand among them, and whether the last has an odd size (its end is
// then one before end). Chains do not depend on where they were entered, so a later walk whose
// form holds the segment, and whose count stays within its bound, goes on at end at once. The
// first chunk of each wanted identifier behind the checkpoint is a segment too (up to its
// header, wanted 0), for the walks that lack it.
struct ChunkSegment {
    int64_t end = 0;
    int chunks = 0;
    uint32_t wanted = 0;
    bool odd = false;

    static constexpr int EndBits = WalkMemo::PositionBits, ChunkBits = 13, WantedBits = 8;
    int64_t Packed() const {
        return ((end << ChunkBits | chunks) << WantedBits | wanted) << 1 | (odd ? 1 : 0);
    }
    static ChunkSegment Unpacked(int64_t v) {
        ChunkSegment s;
        s.odd = (v & 1) != 0;
        v >>= 1;
        s.wanted = static_cast<uint32_t>(v & ((1 << WantedBits) - 1));
        v >>= WantedBits;
        s.chunks = static_cast<int>(v & ((1 << ChunkBits) - 1));
        s.end = v >> ChunkBits;
        return s;
    }
};

constexpr int MostChunks = 4096;
constexpr size_t ChunkMemoEntries = size_t{1} << 16;
static_assert(MostChunks < 1 << ChunkSegment::ChunkBits);

// The checkpoints of one walk through a family's chunks: at a checkpoint, the segment that the
// walk may go on to; behind it, the records of what it walked. Slot 0 of a checkpoint holds the
// segment to where the walks got furthest, slot 1 + i the segment to the first chunk of the
// family's identifier i.
class ChunkCheckpoints {
public:
    ChunkCheckpoints(const Match& m, const ChunkForm& form, const FamilyWanted& family)
        : family_(family),
          points_(Match{m.position, m.bytes, m.file, m.notices,
                        family.complete ? m.memos : nullptr},
                  form.unknown) {
        points_.Bound(ChunkMemoEntries);
        lastWanted_.fill(-1);
    }

    // At the boundary (a position in the file) that a walk with count chunks behind it and
    // lacking these identifiers has come to, inside a form that ends at formEnd: the segment it
    // goes on to, if any.
    std::optional<ChunkSegment> At(int64_t position, int count, int64_t formEnd,
                                   uint32_t lacking) {
        if (!points_.Due(position)) return {};
        const std::optional<int64_t> known =
            points_.At(position, 0, position << ChunkSegment::ChunkBits | count, true);
        if (!known) return {};
        const ChunkSegment furthest = ChunkSegment::Unpacked(*known);
        // Where each identifier in the segment first stands, as far as the memo keeps it.
        std::array<std::optional<ChunkSegment>, 8> first;
        for (size_t i = 0; i < family_.count; ++i) {
            if ((furthest.wanted >> i & 1) == 0) continue;
            if (const std::optional<int64_t> f = points_.Also(static_cast<int>(1 + i))) {
                first[i] = ChunkSegment::Unpacked(*f);
            } else if ((lacking >> i & 1) != 0) {
                return {};
            }
        }
        ChunkSegment to = furthest;
        for (size_t i = 0; i < family_.count; ++i) {
            if ((lacking >> i & 1) != 0 && first[i] && first[i]->end < to.end) to = *first[i];
        }
        if (to.chunks == 0 || count + to.chunks > MostChunks ||
            to.end - (to.odd ? 1 : 0) > formEnd) {
            return {};
        }
        for (size_t i = 0; i < family_.count; ++i) {
            if ((furthest.wanted >> i & 1) == 0) continue;
            if (!first[i]) {
                // Somewhere behind the checkpoint, for the walks behind.
                lastWanted_[i] = std::max(lastWanted_[i], position);
            } else if (first[i]->end < to.end) {
                Met(i, first[i]->end, count + first[i]->chunks, first[i]->odd);
            }
        }
        good_ = {to.end, count + to.chunks, 0, to.odd};
        return to;
    }

    // A chunk read whole inside the form: its header, where the walk is behind it, how many it
    // has read then, its size odd; bit: its identifier's, 0 for none of the family's.
    void Read(int64_t header, int64_t behind, int count, bool odd, uint32_t bit) {
        if (bit != 0) Met(static_cast<size_t>(std::countr_zero(bit)), header, count - 1, good_.odd);
        good_ = {behind, count, 0, odd};
    }

    // The walk has ended: each checkpoint kept gets the segment from there to the last chunk
    // read whole, and to the first chunk of each identifier met behind it.
    void Record() const {
        if (good_.end >= int64_t{1} << ChunkSegment::EndBits) return;
        auto positionOf = [](int64_t mark) { return mark >> ChunkSegment::ChunkBits; };
        auto countOf = [](int64_t mark) {
            return static_cast<int>(mark & ((1 << ChunkSegment::ChunkBits) - 1));
        };
        points_.RecordLargerEach([&](int64_t mark) -> std::optional<int64_t> {
            const int64_t position = positionOf(mark);
            if (good_.end <= position) return {};
            ChunkSegment s{good_.end, good_.chunks - countOf(mark), 0, good_.odd};
            for (size_t i = 0; i < family_.count; ++i) {
                if (lastWanted_[i] >= position) s.wanted |= uint32_t{1} << i;
            }
            return s.Packed();
        });
        for (size_t i = 0; i < family_.count; ++i) {
            const std::vector<ChunkSegment>& met = met_[i];
            if (met.empty()) continue;
            points_.RecordEach(
                [&](int64_t mark) -> std::optional<int64_t> {
                    const int64_t position = positionOf(mark);
                    const auto f = std::ranges::lower_bound(met, position, {}, &ChunkSegment::end);
                    if (f == met.end()) return {};
                    return ChunkSegment{f->end, f->chunks - countOf(mark), 0, f->odd}.Packed();
                },
                static_cast<int>(1 + i));
        }
    }

private:
    // The chunk of identifier i at header, with count chunks before it, the one before it odd.
    // Kept where some checkpoint kept since the last such chunk needs it.
    void Met(size_t i, int64_t header, int count, bool oddBefore) {
        lastWanted_[i] = std::max(lastWanted_[i], header);
        const size_t kept = points_.Points().size();
        if (kept == keptAtMet_[i]) return;
        keptAtMet_[i] = kept;
        met_[i].push_back({header, count, 0, oddBefore});
    }

    const FamilyWanted& family_;
    ChainCheckpoints points_;
    ChunkSegment good_;  // to behind the last chunk read whole inside the form
    std::array<int64_t, 8> lastWanted_;  // where each identifier last stood in the chain
    std::array<std::vector<ChunkSegment>, 8> met_;  // the chunks of each, with their counts
    std::array<size_t, 8> keptAtMet_{};
};

// The chunks from start + 12 up to start + length, each padded to an even size; the last may
// leave out its pad byte. At most 4096 chunks are read, one 8-byte header each. Where the form
// ends before the header of the wanted chunk at takenWhole (a size never updated from 0, or
// counted short), the walk goes on through the chunks behind it while they lie in the file, and
// the chunk found there, whole in the file, stands as the one that reaches past the form; where
// none is, the walk is the form's alone. Writers put a few chunks before the data, so at most 16
// are read behind the form: every candidate of a file of forms sized 0 walks them. In a form of
// open size (0 counts as open here), the chunk found without a size of its own runs to the end of
// the file. Inside the form the walk shares what it learns with the walks of later candidates
// whose chains meet it (forms inside chunks of a form): see ChunkSegment.
ChunkWalk WalkChunks(const Match& m, const ChunkForm& form, int64_t start, int64_t length,
                     const std::array<std::string_view, 2>& wanted, int takenWhole,
                     bool openSize) {
    const FileView& file = m.file;
    const ByteOrder order = form.order;
    struct ChunkHeader {
        char id[4];
        uint8_t size[4];
    };
    ChunkWalk walk;
    int64_t at = 12;
    int chunk = 0;
    // Reads the chunk header at the walk's position into c, noting the wanted identifiers in w.
    auto next = [&](ChunkWalk& w, ChunkHeader& c) {
        if (!file.Read(start + at, c) || !IsChunkId(c.id)) return false;
        for (size_t i = 0; i < wanted.size(); ++i) {
            if (w.at[i] < 0 && wanted[i] == std::string_view(c.id, 4)) {
                w.at[i] = at;
                w.size[i] = SizeOf(c.size, order);
            }
        }
        return true;
    };

    const FamilyWanted family(form.kinds);
    uint32_t lacking = 0;  // the bits of this kind's wanted identifiers not met yet
    for (const std::string_view id : wanted) lacking |= family.BitOf(id);
    ChunkCheckpoints checkpoints(m, form, family);

    bool broke = false;  // a chunk inside the form is no chunk
    if (length - at < 8) walk.fills = false;
    while (chunk < MostChunks && length - at >= 8) {
        if (const std::optional<ChunkSegment> s =
                checkpoints.At(start + at, chunk, start + length, lacking)) {
            at = s->end - start;
            chunk += s->chunks;
            walk.lastEnd = at - (s->odd ? 1 : 0);
            continue;
        }
        ChunkHeader c;
        if (!next(walk, c)) {
            walk.fills = false;
            broke = true;
            break;
        }
        const uint32_t size = SizeOf(c.size, order);
        const int64_t header = at, end = at + 8 + size;
        at = end + (size & 1);
        ++chunk;
        if (end > length) {
            walk.fills = false;
            walk.pastForm = header;
            walk.pastFormEnd = end;
            break;
        }
        walk.lastEnd = end;
        const uint32_t bit = family.BitOf(std::string_view(c.id, 4));
        lacking &= ~bit;
        checkpoints.Read(start + header, start + at, chunk, (size & 1) != 0, bit);
    }
    checkpoints.Record();
    if (broke) return walk;
    // Past the form only in search of the chunk taken whole.
    const size_t whole = static_cast<size_t>(takenWhole);
    if (takenWhole < 0 || walk.at[whole] >= 0) return walk;
    ChunkWalk on = walk;
    const int64_t rest = file.Size() - start;
    for (int behind = 0; behind < 16 && chunk < MostChunks && rest - at >= 8; ++behind, ++chunk) {
        ChunkHeader c;
        if (!next(on, c)) return walk;
        const uint32_t size = SizeOf(c.size, order);
        const int64_t end = at + 8 + size;
        if (on.at[whole] == at) {
            const bool sizeless = size == 0xFFFFFFFFu || size == 0 || end > rest;
            if (openSize && sizeless) {
                on.openEnd = true;
                on.pastFormEnd = rest;
            } else if (end > rest) {
                return walk;
            } else {
                on.pastFormEnd = end;
            }
            on.pastForm = at;
            return on;
        }
        at = end + (size & 1);
    }
    return walk;
}

// Kind null: a form type not known, for which chunks that do not fill the form are all the more
// doubtful. False where the form is no find: one of a size open or past the file whose chunks do
// not lead to the chunk its kind takes whole, or whose last chunk does not end with the file.
bool RateForm(const Match& m, const ChunkForm& form, const FormKind* kind, FormSize bound,
              Find& find) {
    static constexpr std::array<std::string_view, 2> none{};
    const FileView& file = m.file;
    const int takenWhole = kind ? kind->takenWhole : -1;
    ChunkWalk walk = WalkChunks(m, form, find.start, find.length, kind ? kind->wanted : none,
                                takenWhole, bound == FormSize::Open || find.length == 8);
    const bool tookWhole = takenWhole >= 0 && walk.pastForm >= 0 &&
                           walk.pastForm == walk.at[static_cast<size_t>(takenWhole)] &&
                           EndsInside(file, find.start, walk.pastFormEnd);
    if (bound == FormSize::Open && !tookWhole) return false;
    if (bound == FormSize::PadMissing) {
        if (!walk.fills || walk.lastEnd != find.length - 1) return false;
        find.length -= 1;
        find.Doubt(Confidence::Medium, "the last chunk's pad byte is missing at the end of the file");
    }
    if (tookWhole) {
        find.length = walk.pastFormEnd;
        walk.fills = true;
    }
    if (walk.openEnd) {
        find.restOfData = true;
        find.Doubt(Confidence::Low, "data size not known: the rest of the file");
    }
    if (!walk.fills) {
        find.Doubt(kind ? Confidence::Medium : Confidence::Low, "chunks do not fill the form");
    }
    if (kind && kind->rate) kind->rate(file, walk, find);
    return true;
}

// Whether the form's first chunk, where it has one, is a chunk: an identifier, and a size that
// ends inside the form.
bool FirstChunkFits(const FileView& file, int64_t start, int64_t length, ByteOrder order) {
    struct {
        char id[4];
        uint8_t size[4];
    } c;
    if (length - 12 < int64_t{sizeof c}) return true;
    return file.Read(start + 12, c) && IsChunkId(c.id) &&
           20 + int64_t{SizeOf(c.size, order)} <= length;
}

}  // namespace

std::optional<Find> DetectChunkForm(const Match& m, const ChunkForm& form) {
    FormHeader h;
    if (!m.file.Read(m.position, h)) return {};
    const std::string_view formType(h.formType, sizeof h.formType);
    const FormKind* kind = nullptr;
    for (const FormKind& k : form.kinds) {
        if (k.formType == formType) kind = &k;
    }
    const bool takesWhole = kind != nullptr && kind->takenWhole >= 0;
    // A negative size is no container, also where adding the 8 bytes would leave a length of 1 to
    // 7 bytes, shorter than the size field itself; all ones is the size of a form written to a
    // pipe, for the kinds that take a chunk whole. No pad byte is added for an odd size.
    const uint32_t size = SizeOf(h.size, form.order);
    const int64_t rest = m.file.Size() - m.position;
    int64_t length = int64_t{size} + 8;
    FormSize bound = FormSize::Given;
    if (size == 0xFFFFFFFFu && takesWhole) {
        bound = FormSize::Open;
    } else if (size > 0x7FFFFFFFu) {
        return {};
    } else if (length == rest + 1) {
        bound = FormSize::PadMissing;
    } else if (length > rest && takesWhole) {
        bound = FormSize::Open;
    } else if (!EndsInside(m.file, m.position, length)) {
        return {};
    }
    // An open form's chunks are found as those behind a form that ends before them.
    if (bound == FormSize::Open) length = 8;

    std::optional<Find> find;
    if (kind) {
        std::optional<std::string> detail;
        if (kind->detail) {
            detail = kind->detail(m.file, m.position);
            if (!detail) return {};
        }
        find = Find{m.position, length, kind->format, detail ? std::move(*detail) : std::string()};
    } else {
        // Of a kind not known, only a form that looks like one is a find: the identifier and its
        // size alone stand in text and code by the thousand.
        if (!IsFormTypeShape(h.formType) ||
            !FirstChunkFits(m.file, m.position, length, form.order)) {
            return {};
        }
        find = Find{m.position, length, form.unknown, "", std::string(formType)};
    }
    if (!RateForm(m, form, kind, bound, *find)) {
        // Where the pad byte does not explain the missing byte, a form that takes a chunk whole
        // may still be one written to a pipe.
        if (bound != FormSize::PadMissing || !takesWhole) return {};
        find->length = 8;
        if (!RateForm(m, form, kind, FormSize::Open, *find)) return {};
    }
    return find;
}

}  // namespace delvaro
