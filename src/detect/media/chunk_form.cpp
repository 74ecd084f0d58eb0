// The walk that RIFF and IFF forms share: the header, the kind by form type, the top-level chunks.
#include <string>
#include <string_view>
#include <utility>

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

// The chunks from start + 12 up to start + length, each padded to an even size; the last may
// leave out its pad byte. At most 4096 chunks are read, one 8-byte header each. Where the form
// ends before the header of the wanted chunk at takenWhole (a size never updated from 0, or
// counted short), the walk goes on through the chunks behind it while they lie in the file, and
// the chunk found there, whole in the file, stands as the one that reaches past the form; where
// none is, the walk is the form's alone. Writers put a few chunks before the data, so at most 16
// are read behind the form: every candidate of a file of forms sized 0 walks them.
ChunkWalk WalkChunks(const FileView& file, int64_t start, int64_t length, ByteOrder order,
                     const std::array<std::string_view, 2>& wanted, int takenWhole) {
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
    if (length - at < 8) walk.fills = false;
    for (; chunk < 4096 && length - at >= 8; ++chunk) {
        ChunkHeader c;
        if (!next(walk, c)) {
            walk.fills = false;
            return walk;
        }
        const uint32_t size = SizeOf(c.size, order);
        const int64_t header = at, end = at + 8 + size;
        at = end + (size & 1);
        if (end > length) {
            walk.fills = false;
            walk.pastForm = header;
            walk.pastFormEnd = end;
            ++chunk;
            break;
        }
    }
    // Past the form only in search of the chunk taken whole.
    const size_t whole = static_cast<size_t>(takenWhole);
    if (takenWhole < 0 || walk.at[whole] >= 0) return walk;
    ChunkWalk on = walk;
    for (int behind = 0; behind < 16 && chunk < 4096 && file.Size() - start - at >= 8;
         ++behind, ++chunk) {
        ChunkHeader c;
        if (!next(on, c)) return walk;
        const uint32_t size = SizeOf(c.size, order);
        const int64_t end = at + 8 + size;
        if (on.at[whole] == at) {
            if (end > file.Size() - start) return walk;
            on.pastForm = at;
            on.pastFormEnd = end;
            return on;
        }
        at = end + (size & 1);
    }
    return walk;
}

// Kind null: a form type not known, for which chunks that do not fill the form are all the more
// doubtful.
void RateForm(const FileView& file, const ChunkForm& form, const FormKind* kind, Find& find) {
    static constexpr std::array<std::string_view, 2> none{};
    ChunkWalk walk =
        WalkChunks(file, find.start, find.length, form.order, kind ? kind->wanted : none,
                   kind ? kind->takenWhole : -1);
    if (kind && kind->takenWhole >= 0 && walk.pastForm >= 0 &&
        walk.pastForm == walk.at[static_cast<size_t>(kind->takenWhole)] &&
        EndsInside(file, find.start, walk.pastFormEnd)) {
        find.length = walk.pastFormEnd;
        walk.fills = true;
    }
    if (!walk.fills) {
        find.Doubt(kind ? Confidence::Medium : Confidence::Low, "chunks do not fill the form");
    }
    if (kind && kind->rate) kind->rate(file, walk, find);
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
    // A negative size is no container, also where adding the 8 bytes would leave a length of 1 to
    // 7 bytes, shorter than the size field itself. No pad byte is added for an odd size.
    const int32_t size = static_cast<int32_t>(SizeOf(h.size, form.order));
    if (size < 0) return {};
    const int64_t length = int64_t{size} + 8;
    if (!EndsInside(m.file, m.position, length)) return {};

    const std::string_view formType(h.formType, sizeof h.formType);
    for (const FormKind& kind : form.kinds) {
        if (kind.formType != formType) continue;
        std::optional<std::string> detail;
        if (kind.detail) {
            detail = kind.detail(m.file, m.position);
            if (!detail) return {};
        }
        Find find{m.position, length, kind.format, detail ? std::move(*detail) : std::string()};
        if (kind.rated) RateForm(m.file, form, &kind, find);
        return find;
    }
    // Of a kind not known, only a form that looks like one is a find: the identifier and its
    // size alone stand in text and code by the thousand.
    if (!IsFormTypeShape(h.formType) || !FirstChunkFits(m.file, m.position, length, form.order)) {
        return {};
    }
    Find find{m.position, length, form.unknown, "", std::string(formType)};
    RateForm(m.file, form, nullptr, find);
    return find;
}

}  // namespace delvaro
