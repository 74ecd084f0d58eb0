// Text and code that hold the signatures of formats are no files: every signature the table finds
// in them gives nothing that the default listing shows (medium and above). The bytes stand at the
// start of a sparse file of 1.2 GiB, so that the sizes that text reads as (hundreds of MiB) end
// inside it, as they do on a disk image.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "detect/detectors.h"
#include "platform/file_services.h"
#include "scan/signature_table.h"
#include "support/detector_testing.h"
#include "support/fixture_writer.h"

namespace delvaro {
namespace {

using namespace std::string_literals;
using test::Bytes;

constexpr int64_t ImageSize = int64_t{1200} << 20;

// Each piece stands for a class of noise that read as a file once.
struct Noise {
    const char* what;
    std::string bytes;
};

std::string Zeros(size_t count) { return std::string(count, '\0'); }

std::vector<Noise> NoisePieces() {
    return {
        // "Funk" "tion" "en, " "Fehl": a size of text, and a format text at 12 that text meets.
        {"a translation",
         "Die Funktionen, Fehlermeldungen und Hinweise dieses Programms sind übersetzt.\n"
         "Funktionen, Fehler und Warnungen stehen im Handbuch.\nThe functions are listed.\n"},
        // A tracker's name among the strings of a player library: a size with a zero in it.
        {"library strings", std::string("Funktracker\0Funktracker DOS32\0M\xE5\xFB\xFF", 34)},
        // The mnemonics of a disassembler: "PACG", then "A\0PA" as a size of 1.1 GiB.
        {"mnemonics", std::string("PACGA\0PACIA\0PACIB\0PACDA\0PACDB\0PACIZA\0PACDZA\0", 44)},
        // "OCTA" inside a word, 1080 bytes behind the start of a block of zeros: the header is
        // zeros and the first words of the list, which give it a song length.
        {"a word list behind zero slack",
         Zeros(945) +
             "AARDVARK\nABACUS\nABBEY\nABBOT\nACORN\nADDER\nAGATE\nALBUM\nAMBER\nANVIL\nAPRON\n"
             "ARBOR\nARROW\nASPEN\nATLASES\nAVOCADO\nBADGER\nBAGEL\nBALLAD\nBAMBOOZLE\n"
             "MOCTAR\nOCTAGON\nOCTAVE\nOCTET\nODDITY\n" +
             std::string(3000, 'Q')},
        {"a word list right behind zeros",
         Zeros(1080) + "OCTAGON\nOCTAGONAL\nOCTAVE\n" + std::string(3000, 'W')},
        // A list of tags in a document, the header before it the end of a page of HTML.
        {"a document on formats",
         Zeros(400) + "</td></tr>\n</table>\n" + Zeros(660) +
             "Protracker\tM.K., M!K!, M&K!, N.T., CD81\nMOD, \n" + std::string(3000, 'x')},
        // "<INFORMATION>": "FORM", then "ATIO" as a size of 1 GiB.
        {"XML", "<?xml version=\"1.0\"?>\n<INFORMATION>\n  <NAME>Demo</NAME>\n</INFORMATION>\n"},
        // A loader's constants in code: "FORM", a size of 261 MB, "ILBM", then instructions.
        {"code", Bytes()
                     .text("FORM")
                     .be32(0x0F94C23D)
                     .text("ILBM")
                     .text("u\x04\x84\xD2u\x1B=ANIMu\x04\x84\xD2u\x88L\x89\xFEH\x89\xDF\xE8")
                     .str()},
        // The messages of a sound library: the signature of voice files between two of them, a
        // header of letters, blocks of letters behind it.
        {"a sound library's messages",
         "VOC sample rate is zero\0Creative Voice File\x1A\0VOC data had no sound!\0\0\0\0\0"
         "VOC decoder "s},
        // The same signature in a table of constants: a header of zeros.
        {"a sound library's constants",
         "\xF6v\xFA\xFF" "8w\xFA\xFF\xE8v\xFA\xFF\0\0\0\0Creative Voice File\x1A"s},
        // A player's test for "MUS\x1A" in its code: an instrument list of 10511.
        {"a MUS player's code",
         "D$H1\xC0\xC7" "D$(MUS\x1A\xC7" "D$,\0\0\0\0\x0F)D$0\x83\xFE\x11\x0F\x86"s},
        // "HMIMIDIP" as the operand of an instruction, code behind it.
        {"an HMP player's code",
         "H\xB8HMIMIDIPH9\x07\x0F\x85Q\x07\0\0\x81\x7F\x08" "0131H\x8D_\x08\x8Dn\xF8"
         "\x0F\x84\xCF\x02\0"s},
        // A MIDI header in a converter's data, a chunk "MT\0\0" of 205 MB behind it.
        {"a MIDI converter's data",
         "MThd\0\0\0\x06\0\0\0\x01\x01\x01MT\0\0\x0C" "C\0\0\0\0%s:%i:  %d is an invalid "
         "conversion type."s},
        // "RIFF" and "WAVE" in a message, " or " between them a size of 519 MiB.
        {"a message on waves",
         "RIFF or WAVE identifiers (not a Waveform file)\0\0\0Chunk count in WAVE file exceeds "
         "limit of %u"s},
        // A C++ library's strings: "SAdT" and a zero byte, read as a song of version 0.
        {"a C++ library's strings", std::string("SAdT\0basic_string::basic_string\0-broken-", 40)},
        // Four bytes that look like a PCX header, zeros and two bytes behind them: one row.
        {"a PCX header of one row",
         Bytes().u8(0x0A).u8(5).u8(1).u8(8).at(65).u8(1).le16(257).at(400).str()},
    };
}

TEST(Noise, TextAndCodeGiveNothingTheDefaultListingShows) {
    const test::TempDir dir;
    for (const Noise& piece : NoisePieces()) {
        SCOPED_TRACE(piece.what);
        const std::string path = dir.write("noise.img", piece.bytes);
        std::filesystem::resize_file(path, static_cast<uintmax_t>(ImageSize));  // a hole
        const FileHandle handle = OpenRead(path);
        ASSERT_GE(handle, 0);
        const FileView view(handle, ImageSize);
        int matched = 0;
        for (size_t p = 0; p + 4 <= piece.bytes.size(); ++p) {
            Match m{static_cast<int64_t>(p), {}, view};
            for (size_t k = 0; k < 4; ++k) m.bytes[k] = static_cast<uint8_t>(piece.bytes[p + k]);
            for (const Signature& s : SignatureTable) {
                bool matches = true;
                for (size_t k = 0; k < s.tested; ++k) {
                    matches = matches && m.bytes[k] >= s.low[k] && m.bytes[k] <= s.high[k];
                }
                if (!matches) continue;
                ++matched;
                const std::optional<Find> find = s.detector(m);
                if (find && find->confidence > Confidence::Low) {
                    ADD_FAILURE() << find->Label() << " at " << p << ", " << find->length
                                  << " bytes, " << ConfidenceName(find->confidence);
                }
            }
        }
        // The noise holds signatures, or the test would show nothing.
        EXPECT_GT(matched, 0);
        CloseFile(handle);
    }
}

}  // namespace
}  // namespace delvaro
