// QuickTime and MPEG-4 movies found at their first atom: a file-type atom, or the wide, free,
// skip, movie or movie-data atom that older movies begin with. Sized by walking the top-level
// atoms, of the types that stand at the top level only, so that bytes which merely hold one of
// the signatures are no movie.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "detect/detectors.h"
#include "detect/media/chain_checkpoints.h"
#include "detect/media/movie_atoms.h"

namespace delvaro {

namespace {

struct AtomHeader {
    be32 size;  // its 8 header bytes included; 1: a 64-bit size follows; 0: to the end of file
    char type[4];
};
static_assert(sizeof(AtomHeader) == 8);

struct FileTypeAtom {
    AtomHeader header;  // "ftyp"
    char majorBrand[4];
    be32 minorVersion;  // then the compatible brands, 4 bytes each
};
static_assert(sizeof(FileTypeAtom) == 16);

constexpr int64_t MostFileTypeBytes = 1024;

constexpr uint32_t TypeWord(std::string_view type) {
    return uint32_t{static_cast<uint8_t>(type[0])} << 24 |
           uint32_t{static_cast<uint8_t>(type[1])} << 16 |
           uint32_t{static_cast<uint8_t>(type[2])} << 8 | static_cast<uint8_t>(type[3]);
}

// Compared as words, by a switch: a walk through many atoms asks this of every one.
bool IsTopLevelAtom(std::string_view type) {
    switch (TypeWord(type)) {
        case TypeWord("ftyp"): case TypeWord("moov"): case TypeWord("mdat"):
        case TypeWord("free"): case TypeWord("skip"): case TypeWord("wide"):
        case TypeWord("pnot"): case TypeWord("uuid"): case TypeWord("moof"):
        case TypeWord("mfra"): case TypeWord("meta"): case TypeWord("sidx"):
        case TypeWord("ssix"): case TypeWord("styp"): case TypeWord("prft"):
        case TypeWord("emsg"): case TypeWord("pdin"): case TypeWord("udta"):
            return true;
        default:
            return false;
    }
}

// A checkpoint's outcome: the end of the walk from there, and what it met from there on.
enum MovieFact : int64_t {
    HasMovie = 1,         // a movie atom
    HasMovieHeader = 2,   // that movie atom begins with its header
    HasMediaData = 4,     // a movie-data atom
    RunsToTheEnd = 8,     // the last atom's size 0 took it to the end of the file
    CutShort = 16,        // an atom ran past the end of the file
};
constexpr int MovieFactBits = 5;

// Both memos of the movie walks need only the records just ahead of the scan, which is what
// they keep once they hold this many.
constexpr size_t MovieMemoEntries = size_t{1} << 16;

WalkMemo* BoundMemoOf(const Match& m, FormatId format) {
    WalkMemo* memo = MemoOf(m, format);
    if (memo != nullptr) memo->Bound(MovieMemoEntries);
    return memo;
}

// The atoms of a find marked as taken in: enough for every movie's own. Past them, and where
// the walk found nothing, a walk from an atom inside meets the first walk's checkpoints instead.
constexpr size_t MostMarkedAtoms = 64;

struct MovieWalk {
    int64_t end = 0;
    int64_t facts = 0;
    bool metEarlier = false;  // it reached a checkpoint of an earlier walk
    std::array<int64_t, MostMarkedAtoms> atoms;  // the type positions of the first atoms a row
    size_t atomCount = 0;                        // finds, held here: no allocation a candidate
};

// Whether the movie atom at the position begins with the movie's header (or its compressed
// form, or a profile before it), as the movie atoms of every writer do.
bool BeginsWithMovieHeader(const FileView& file, int64_t movie) {
    AtomHeader child;
    if (!file.Read(movie + 8, child)) return false;
    const std::string_view type(child.type, sizeof child.type);
    return type == "mvhd" || type == "cmov" || type == "prfl";
}

// The top-level atoms from start on, up to the first that is not one (an unknown type, a size
// that cannot be, a second file-type or movie atom: the next movie's), or that runs past the end
// of the file. Every atom takes at least 8 bytes, so the end of the file bounds the walk.
MovieWalk WalkAtoms(const Match& m, int64_t start, ChainCheckpoints& checkpoints) {
    const FileView& file = m.file;
    MovieWalk walk;
    walk.end = start;
    int64_t movieAt = -1, lastMediaData = -1;
    bool afterFragment = false;  // the last atom was a movie fragment's
    int64_t position = start;
    while (position < file.Size()) {
        const bool whole = movieAt >= 0 && lastMediaData >= 0;
        const int state = (movieAt >= 0 ? 1 : 0) | (lastMediaData >= 0 ? 2 : 0) |
                          (whole && afterFragment ? 4 : 0);
        if (checkpoints.Due(position)) {
            if (const std::optional<int64_t> known = checkpoints.At(position, state, position)) {
                walk.end = *known >> MovieFactBits;
                walk.facts |= *known & ((1 << MovieFactBits) - 1);
                walk.metEarlier = true;
                break;
            }
        }
        AtomHeader h;
        if (!file.Read(position, h)) break;
        const std::string_view type(h.type, sizeof h.type);
        if (!IsTopLevelAtom(type)) break;
        if ((type == "ftyp" && position != start) || (type == "moov" && movieAt >= 0)) break;
        // A movie that has its movie atom and media data ends before the placeholder or the
        // media data that begin the next, unless the data is a fragment's.
        if (whole && (type == "wide" || (type == "mdat" && !afterFragment))) break;
        int64_t size = h.size;
        int64_t headerBytes = 8;
        if (size == 1) {
            be32 high, low;
            if (!file.Read(position + 8, high) || !file.Read(position + 12, low)) break;
            if (high.value() > 0x7FFFFFFFu) break;
            size = int64_t{high.value()} << 32 | low.value();
            headerBytes = 16;
        } else if (size == 0) {
            // Only a writer that streams its media data leaves the last atom's size open.
            if (type != "mdat") break;
            size = file.Size() - position;
            walk.facts |= RunsToTheEnd;
        }
        if (size < headerBytes || (type == "wide" && size != 8)) break;
        if (size > file.Size() - position) {
            walk.facts |= CutShort;
            break;
        }
        if (IsMovieSignatureType(type) && walk.atomCount < MostMarkedAtoms) {
            walk.atoms[walk.atomCount++] = position + 4;
        }
        if (type == "moov") {
            movieAt = position;
            walk.facts |= HasMovie;
            if (BeginsWithMovieHeader(file, position)) walk.facts |= HasMovieHeader;
        } else if (type == "mdat") {
            lastMediaData = position;
            walk.facts |= HasMediaData;
        }
        afterFragment = type == "moof";
        position += size;
        walk.end = position;
    }
    // What each checkpoint met from there on: the movie atom and the media data behind it.
    checkpoints.RecordEach([&](int64_t at) {
        int64_t facts = walk.facts & (RunsToTheEnd | CutShort);
        if (movieAt >= at) facts |= walk.facts & (HasMovie | HasMovieHeader);
        if (lastMediaData >= at) facts |= HasMediaData;
        return std::optional<int64_t>(walk.end << MovieFactBits | facts);
    });
    return walk;
}

}  // namespace

bool IsMovieSignatureType(std::string_view type) {
    return type == "ftyp" || type == "wide" || type == "free" || type == "skip" ||
           type == "moov" || type == "mdat";
}

// The atoms taken in are kept apart from the walks' checkpoints, in a memo of their own: every
// candidate looks there, and a small table (or an empty one, where no movie was found) answers
// from the cache.
void IncludeMovieAtom(const Match& m, int64_t typePosition) {
    WalkMemo* memo = BoundMemoOf(m, FormatId::QuickTimeMovie);
    if (memo != nullptr && !m.file.Stopped()) memo->Record(typePosition, 0);
}

bool MovieAtomIncluded(const Match& m) {
    const WalkMemo* memo = BoundMemoOf(m, FormatId::QuickTimeMovie);
    return memo != nullptr && memo->Recall(m.position).has_value();
}

// Called on the type of the first atom, 4 bytes into the movie.
std::optional<Find> DetectMovie(const Match& m) {
    const int64_t start = m.position - 4;
    if (start < 0) return {};
    // An atom that an earlier find took in lies inside that movie.
    if (MovieAtomIncluded(m)) return {};
    AtomHeader first;
    if (!m.file.Read(start, first)) return {};
    const std::string_view type(first.type, sizeof first.type);
    std::string brand;
    if (type == "ftyp") {
        FileTypeAtom f;
        if (!m.file.Read(start, f)) return {};
        const int64_t size = f.header.size;
        if (size < int64_t{sizeof f} || size > MostFileTypeBytes || (size - 16) % 4 != 0) {
            return {};
        }
        for (const char c : f.majorBrand) {
            if (c < 0x20 || c > 0x7E) return {};
        }
        brand.assign(f.majorBrand, sizeof f.majorBrand);
    }
    ChainCheckpoints checkpoints(m, FormatId::QuickTime, MovieSlots);
    checkpoints.Bound(MovieMemoEntries);
    checkpoints.KeepFewFarAhead();
    const MovieWalk walk = WalkAtoms(m, start, checkpoints);
    // A walk that joined an earlier one's chain began inside that walk's range: its find would
    // be a part of the earlier's, or noise that led into it.
    if (walk.metEarlier || (walk.facts & HasMovie) == 0) return {};
    // Without a file type the movie's own header is all that tells a movie from noise.
    if (brand.empty() && (walk.facts & HasMovieHeader) == 0) return {};
    const int64_t length = walk.end - start;
    if (!EndsInside(m.file, start, length)) return {};
    for (size_t i = 0; i < walk.atomCount; ++i) IncludeMovieAtom(m, walk.atoms[i]);
    std::optional<Find> find;
    if (brand.empty() || brand == "qt  ") {
        find = Find{start, length, FormatId::QuickTimeMovie};
    } else {
        // The brand as stored, its trailing blanks dropped ("M4A ", "3gp4").
        brand.erase(brand.find_last_not_of(' ') + 1);
        find = Find{start, length, FormatId::Mp4, {}, brand};
    }
    if ((walk.facts & HasMovieHeader) == 0) {
        find->Doubt(Confidence::Medium, "the movie atom does not begin with its header");
    }
    if ((walk.facts & HasMediaData) == 0) {
        find->Doubt(Confidence::Medium, "no media data in the file");
    }
    if ((walk.facts & CutShort) != 0) {
        find->Doubt(Confidence::Medium, "an atom behind the movie runs past the end of the file");
    }
    if ((walk.facts & RunsToTheEnd) != 0) {
        find->Doubt(Confidence::Low, "media data of open size, to the end of the file");
        find->restOfData = true;
    }
    return find;
}

}  // namespace delvaro
