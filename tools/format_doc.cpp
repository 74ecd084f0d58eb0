// Writes docs/FORMATS.md from the format table, so that the page cannot tell another story than
// the program: `format_doc` prints the page, `format_doc PATH` writes it to PATH.
#include <cctype>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "detect/formats.h"

namespace {

using delvaro::FormatFamily;
using delvaro::FormatRow;
using delvaro::FormatTable;

constexpr std::string_view Intro = R"(# Formats

This page is made by the `format_doc` tool from the program's table of formats
(`src/detect/formats.h`), the table that the type filter, `--list-types` and the usage screen are
made from too. Do not edit it by hand: change the table, then make the page anew with

    cmake --build build --target formats_md

or `build/tools/format_doc docs/FORMATS.md` (`build` standing for the build directory). A test
fails while the page and the table differ.

Every kind of file Delvaro finds, family by family: the type that `-t` and `--list-types` name it
by, the extension its saved copy gets, its label as the find report shows it, the search that
finds it, and how the length of the saved range is worked out. `-t` takes types and extensions
alike, in either case: the FLC animations are saved with the extension FLI, so `-t flc` picks them
alone and `-t fli` both kinds of AutoDesk animation; `-t anm` picks both kinds of ANM animation.

Searches: **plain** is the ordinary scan, which always runs; **extended** runs only with the word
`X` or `-x` (its signatures are two bytes long and match by chance too often for every scan);
**custom** is the custom header search (`!TEXT OFFSET`, `--custom`) and **copy** the partial copy
(`#BEGIN END`, `--copy`).

Verified by: the decoder that `--verify` hands a find's bytes to, and what its verdict is worth.
A **strict** decoder refuses bytes that are no file of the format (page and chunk checksums, codes
that must decode, events that must end their track): tried on random bytes behind a valid header,
it says no. A **lenient** one is a player that reads any bytes behind a valid header (pattern
cells, samples, PCM, MPEG frame payloads), so its yes proves nothing. Either decoder's no makes a
find low, with the decoder's words as its reason; a yes leaves the detector's rating as it is.

Lengths, counted from the find's first byte:

- **header**: exact, from size or count fields in the format's header.
- **walk**: exact, by walking the format's structure (chunks, blocks, pages, events, tables) up to
  its last part.
- **rest of file**: the find runs from its start to the end of the scanned file, whatever follows
  it there.

A find whose range would run past the end of the scanned file is dropped, unless its rule says
otherwise. Where a rule falls back to the rest of the file, a walk or a header that would end past
the end of the scanned file counts as failed.
)";

constexpr std::string_view Outro = R"(
## What an exact end leaves out

- A CMF song's end-of-track event ends its data; a few songs keep one more 0xFF byte, which is
  saved with them. Other bytes after the event are not.
- An LPF animation's data ends with its furthest page. The program that writes them may leave
  its last 64 KiB page slot short or fill it with zeros, and an animation edited in place can keep
  stale bytes after the data; those are not saved.
)";

// In the order the page gives them; every family of the table must be here.
constexpr FormatFamily Families[] = {
    FormatFamily::Module, FormatFamily::Song,      FormatFamily::PackedData,
    FormatFamily::Compressed, FormatFamily::Sound,  FormatFamily::Picture,   FormatFamily::Animation,
    FormatFamily::Container, FormatFamily::Mode,
};

std::string_view Heading(FormatFamily family) {
    switch (family) {
        case FormatFamily::Module: return "Tracker modules";
        case FormatFamily::Song: return "Songs";
        case FormatFamily::PackedData: return "Packed data";
        case FormatFamily::Compressed: return "Compressed data (the unpacked bytes scanned in turn)";
        case FormatFamily::Sound: return "Sounds";
        case FormatFamily::Picture: return "Pictures";
        case FormatFamily::Animation: return "Animations";
        case FormatFamily::Container: return "Containers of an unknown kind";
        case FormatFamily::Mode: return "Finds of the custom search and the partial copy";
    }
    return "Other";
}

std::string_view DecoderName(delvaro::Decoder decoder) {
    switch (decoder) {
        case delvaro::Decoder::None: return "";
        case delvaro::Decoder::MidiWalk: return "own event walk";
        case delvaro::Decoder::Openmpt: return "libopenmpt";
        case delvaro::Decoder::Xmp: return "libxmp";
        case delvaro::Decoder::Sndfile: return "libsndfile";
        case delvaro::Decoder::Ogg: return "libogg, libvorbis";
        case delvaro::Decoder::Png: return "libpng";
        case delvaro::Decoder::Gif: return "giflib";
        case delvaro::Decoder::Jpeg: return "libjpeg";
    }
    return "";
}

// The decoder and its verdict's worth, "-" for a format that no decoder reads.
std::string VerifiedBy(const FormatRow& row) {
    switch (row.verdict) {
        case delvaro::Verdict::None: return "-";
        case delvaro::Verdict::Strict: return std::string(DecoderName(row.decoder)) + ", strict";
        case delvaro::Verdict::Lenient: return std::string(DecoderName(row.decoder)) + ", lenient";
    }
    return "-";
}

// A table cell: the characters that Markdown would read as markup or as a cell's end escaped.
std::string Cell(std::string_view text) {
    std::string cell;
    for (const char c : text) {
        if (c == '\\' || c == '|' || c == '*' || c == '_' || c == '`' || c == '<' || c == '[') {
            cell += '\\';
        }
        cell += c;
    }
    return cell;
}

// A label's varying part, "<TYPE>", shown as the word in italics: "*type*".
std::string LabelCell(std::string_view label) {
    const size_t open = label.find('<');
    const size_t close = open == std::string_view::npos ? open : label.find('>', open);
    if (close == std::string_view::npos) return Cell(label);
    std::string part(label.substr(open + 1, close - open - 1));
    for (char& c : part) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return Cell(label.substr(0, open)) + "*" + Cell(part) + "*" + Cell(label.substr(close + 1));
}

// A list under a family's table of one column too long for a cell, for the rows that fill it.
std::string Notes(FormatFamily family, std::string_view title, std::string_view FormatRow::*field) {
    std::string notes;
    for (const FormatRow& row : FormatTable) {
        if (row.family != family || (row.*field).empty()) continue;
        notes += "- **" + Cell(row.type) + "** (" + LabelCell(row.label) + "): " + Cell(row.*field) + "\n";
    }
    return notes.empty() ? notes : "\n" + std::string(title) + ":\n\n" + notes;
}

// The page, or an empty string when some row belongs to no family of the page.
std::string Page() {
    std::string page(Intro);
    size_t rows = 0;
    for (const FormatFamily family : Families) {
        page += "\n## " + std::string(Heading(family)) + "\n\n";
        page += "| Type | Extension | Label | Search | Verified by | Length |\n";
        page += "|---|---|---|---|---|---|\n";
        for (const FormatRow& row : FormatTable) {
            if (row.family != family) continue;
            ++rows;
            page += "| " + Cell(row.type) + " | " + Cell(row.extension) + " | " +
                    LabelCell(row.label) + " | " + Cell(delvaro::FormatSearchName(row.search)) +
                    " | " + Cell(VerifiedBy(row)) + " | " + Cell(row.length) + " |\n";
        }
        page += Notes(family, "How much work one find can cost", &FormatRow::bound);
        page += Notes(family, "What its confidence rests on", &FormatRow::checks);
    }
    if (rows != delvaro::FormatCount) return {};
    return page + std::string(Outro);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::cerr << "usage: format_doc [PATH]  (without PATH the page goes to standard output)\n";
        return 2;
    }
    const std::string page = Page();
    if (page.empty()) {
        std::cerr << "format_doc: a family of the format table has no place on the page\n";
        return 1;
    }
    if (argc == 1) {
        std::cout << page << std::flush;
        if (!std::cout) {
            std::cerr << "format_doc: cannot write standard output\n";
            return 1;
        }
        return 0;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << page;
    out.close();
    if (!out) {
        std::cerr << "format_doc: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
