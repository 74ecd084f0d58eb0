// RIFF and IFF forms: a 12-byte header (its identifier, the size of everything behind the size
// field, the form type), then chunks of an identifier, a size and that many bytes. The two
// families differ in the byte order of their sizes and in their kinds; one walk serves both.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "detect/detector_support.h"

namespace delvaro {

enum class ByteOrder : uint8_t { Little, Big };

struct ChunkWalk {
    // False where the form holds no chunk, a chunk's identifier is not four characters or a
    // chunk reaches past the form; a walk that stopped at its bound without either counts as
    // filling it, and so do fewer than 8 bytes left behind the last chunk (some writers pad).
    bool fills = true;
    // Where the first chunk of each wanted identifier begins (its header), -1 where none does.
    std::array<int64_t, 2> at{-1, -1};
    std::array<uint32_t, 2> size{};
    // Where the chunk that reaches past the form begins (its header) and where it ends, or the
    // chunk taken whole that the walk found behind the form; -1 where none does.
    int64_t pastForm = -1, pastFormEnd = -1;
    // Where the last chunk inside the form ends, its pad byte not counted; -1: none.
    int64_t lastEnd = -1;
    // The chunk taken whole has no size of its own (all ones, or 0 in a form of open size, as
    // writers to a pipe leave them) or one past the end of the file: readers take it to the end
    // of the file, which pastFormEnd is then.
    bool openEnd = false;
};

// One kind of form, known by its form type.
struct FormKind {
    std::string_view formType;
    FormatId format;
    // The chunks whose place its checks need.
    std::array<std::string_view, 2> wanted{};
    // Its detail line; nothing where the form is too short to be of this kind. Null: no line.
    std::optional<std::string> (*detail)(const FileView& file, int64_t start) = nullptr;
    // Its own checks, after those that every form has; null: none.
    void (*rate)(const FileView& file, const ChunkWalk& walk, Find& find) = nullptr;
    // The wanted chunk (its index) that readers take whole where it reaches past the form, as
    // where a writer never updated the form's size or counted it short: the find then ends with
    // it, where the file holds it, and the chunks count as filling the form. Where the form ends
    // before its header, the walk goes on behind the form to find it; where the form's size is
    // open (all ones, 0, or past the end of the file) and so is the chunk's, it runs to the end
    // of the file. -1: none.
    int takenWhole = -1;
};

struct ChunkForm {
    ByteOrder order;
    std::span<const FormKind> kinds;
    FormatId unknown;  // any other form type, shown in its label
};

// The form whose header is at the match, sized by its size field. A form of a kind not known is a
// find only where its type has the shape of a form type and its first chunk is a chunk. Every
// form has its chunks filling it (else a known kind is medium, one not known low). A form whose
// size counts the pad byte of its odd last chunk, where the file ends without it, ends with the
// file.
std::optional<Find> DetectChunkForm(const Match& m, const ChunkForm& form);

}  // namespace delvaro
