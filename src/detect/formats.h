// Every kind of find the program can report, each stated once: the type a user names it by, the
// extension its saved copy gets, its label as the find report shows it, its family, the search
// that finds it, the decoder that verifies it, the signatures that call its detector and how its
// length is found. Detectors answer with a row of this table; the type filter, the listings, the
// usage screen, docs/FORMATS.md, the searches' signature tables (scan/signature_table.h) and the
// decoder that verification hands a find to (verify/verify.cpp) are all made from it.
//
// A format is registered here and nowhere else: its id in FormatId, its row in FormatTable at the
// place of its id, and its detector's declaration below, beside the others. The row names its
// decoder (Decoder::None where no decoder reads the format) and what the decoder's yes is worth,
// and lists every signature that finds it, each with the detector it calls; a signature that
// several formats share is one constant, listed by each. Adding a format means adding these three
// and writing its detector in its family's file under detect/. An id without its row, a row
// without its decoder or its verdict, a format of the plain or extended search without a
// signature, or two signatures that can match the same bytes does not compile.
#pragma once

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace delvaro {

enum class FormatId : uint8_t {
    Mod, Stm, S3m, F669, Mtm, Amf, Pac, Dsm, Fnk, Gdm, Far, Ult, Mdl, Ptm, Dmf, Uni, Psm, OldPsm, Ams, Mxm,
    Xm, It,
    Midi, Xmi, Hmp, Mus, Cmf, Sat, Sa2, Rad, Rad2, D00,
    Diet,
    Zip, Gzip, Zlib, Bzip2, Xz, Zstd, Lz4,
    Wave, Voc, Svx8, Aiff, SoundFont, Au, Ogg, Mp3, Flac,
    Bmp, Lbm, Colorix, Pcx, Gif, Jpeg, Png,
    Fli, Flc, Avi, DeluxePaintAnim, Lpf, QuickTime, QuickTimeMovie, Mp4,
    UnknownRiff, UnknownIff, Custom, PartialCopy,
    IdCount  // not a format: the number of ids above, which the table must have rows for
};

// The usage screen lists the families in this order; containers of an unknown kind and the finds
// of the two modes are not extracted formats of their own. Compressed data is a find of its own
// whose unpacked bytes are scanned in turn.
enum class FormatFamily : uint8_t {
    Module, Song, PackedData, Compressed, Sound, Picture, Animation, Container, Mode
};

// Extended stands in the rows of 669, FLI and FLC, Custom and Copy each in the single row of their
// mode, and Plain in all the other rows. FormatSearchName turns each value into its word, so a
// value added here needs a case there too.
enum class FormatSearch : uint8_t { Plain, Extended, Custom, Copy };

// What verification hands a find to: our own MIDI walk or a library of the field, each in the
// build only where its library was found; None for a format that no decoder here reads.
enum class Decoder : uint8_t { None, MidiWalk, Openmpt, Xmp, Sndfile, Ogg, Png, Gif, Jpeg };

// What the decoder's yes is worth. Strict: it refuses bytes that are no file of the format (page
// and chunk checksums, codes that must decode, events that must end their track), so a yes means
// a real file. Lenient: a player that reads any bytes behind a valid header (pattern cells,
// samples, PCM, MPEG frame payloads), so only its no tells something. None with Decoder::None.
enum class Verdict : uint8_t { None, Strict, Lenient };

struct Find;
struct Match;
// Called by a search with the match, a detector reads the header through the match's FileView
// and answers with the find, or with nothing when the bytes are no file of its format.
using Detector = std::optional<Find> (*)(const Match&);

// The detectors that the rows' signatures call, each defined in its family's file under detect/.
// Tracker modules.
std::optional<Find> DetectMod(const Match& m);
std::optional<Find> DetectStm(const Match& m);
std::optional<Find> Detect669(const Match& m);
std::optional<Find> DetectS3m(const Match& m);
std::optional<Find> DetectXm(const Match& m);
std::optional<Find> DetectMtm(const Match& m);
std::optional<Find> DetectPtm(const Match& m);
std::optional<Find> DetectDmf(const Match& m);
std::optional<Find> DetectMdl(const Match& m);
std::optional<Find> DetectPac(const Match& m);
std::optional<Find> DetectFnk(const Match& m);
std::optional<Find> DetectPsm(const Match& m);
std::optional<Find> DetectOldPsm(const Match& m);
std::optional<Find> DetectAmf(const Match& m);
std::optional<Find> DetectFar(const Match& m);
std::optional<Find> DetectGdm(const Match& m);
std::optional<Find> DetectMxm(const Match& m);
std::optional<Find> DetectUlt(const Match& m);
std::optional<Find> DetectUni(const Match& m);
std::optional<Find> DetectAms(const Match& m);
std::optional<Find> DetectIt(const Match& m);
// Event-based and FM-synthesis songs.
std::optional<Find> DetectMidi(const Match& m);
std::optional<Find> DetectHmp(const Match& m);
std::optional<Find> DetectMus(const Match& m);
std::optional<Find> DetectCmf(const Match& m);
// "FORM": an XMI file's directory and catalogue, else any IFF form.
std::optional<Find> DetectForm(const Match& m);
std::optional<Find> DetectD00(const Match& m);
std::optional<Find> DetectRad(const Match& m);
std::optional<Find> DetectSadt(const Match& m);
// Sounds, pictures, animations and packed data.
std::optional<Find> DetectRiff(const Match& m);
std::optional<Find> DetectBmp(const Match& m);
std::optional<Find> DetectGif(const Match& m);
std::optional<Find> DetectJpeg(const Match& m);
std::optional<Find> DetectJpegStart(const Match& m);
std::optional<Find> DetectPcx(const Match& m);
std::optional<Find> DetectColorix(const Match& m);
std::optional<Find> DetectVoc(const Match& m);
std::optional<Find> DetectAu(const Match& m);
std::optional<Find> DetectFli(const Match& m);
std::optional<Find> DetectQuickTime(const Match& m);
std::optional<Find> DetectMovie(const Match& m);
std::optional<Find> DetectLpf(const Match& m);
std::optional<Find> DetectDiet(const Match& m);
std::optional<Find> DetectPng(const Match& m);
std::optional<Find> DetectOgg(const Match& m);
std::optional<Find> DetectMp3Tag(const Match& m);
std::optional<Find> DetectMp3Frame(const Match& m);
std::optional<Find> DetectMp3Frames(const Match& m);
std::optional<Find> DetectFlac(const Match& m);
// Compressed data (unpack/).
std::optional<Find> DetectZip(const Match& m);
std::optional<Find> DetectGzip(const Match& m);
std::optional<Find> DetectZlib(const Match& m);
std::optional<Find> DetectBzip2(const Match& m);
std::optional<Find> DetectXz(const Match& m);
std::optional<Find> DetectZstd(const Match& m);
std::optional<Find> DetectLz4(const Match& m);

// A signature: the bytes at a match, each a range (one value, or "any"), and the detector that
// the match calls.
struct FormatSignature {
    constexpr FormatSignature() = default;
    // A constructor, not a function: a function called with a detector would have argument
    // lookup complete the detector's std::optional<Find>, and Find is not complete here.
    // A signature calls a detector: a null one does not compile.
    FormatSignature(std::string_view, std::nullptr_t) = delete;
    constexpr FormatSignature(std::string_view bytes, Detector detector_) : detector(detector_) {
        if (bytes.size() < 2 || bytes.size() > 4) throw "tests 2 to 4 bytes";  // stops the compile
        for (size_t k = 0; k < bytes.size(); ++k) {
            low[k] = high[k] = static_cast<uint8_t>(bytes[k]);
        }
        tested = static_cast<uint8_t>(bytes.size());
    }

    std::array<uint8_t, 4> low{};   // byte k matches when low[k] <= byte <= high[k]
    std::array<uint8_t, 4> high{};
    uint8_t tested = 0;             // bytes the signature looks at, 2 to 4
    Detector detector = nullptr;
};
using Sig = FormatSignature;  // short, for the rows

// The byte at k may be any value from low to high.
constexpr FormatSignature RangeAt(FormatSignature s, int k, uint8_t low, uint8_t high) {
    if (k < 0 || k >= s.tested || low > high) throw "no such range";  // stops the compile
    s.low[static_cast<size_t>(k)] = low;
    s.high[static_cast<size_t>(k)] = high;
    return s;
}

// The byte at k is not looked at.
constexpr FormatSignature AnyAt(FormatSignature s, int k) { return RangeAt(s, k, 0x00, 0xFF); }

// A row's signatures, in any order: the searches sort them.
class SignatureList {
public:
    static constexpr size_t Most = 8;
    constexpr SignatureList() = default;
    constexpr SignatureList(std::initializer_list<FormatSignature> list) {
        if (list.size() > Most) throw "more signatures than a row holds";  // stops the compile
        for (const FormatSignature& s : list) items_[count_++] = s;
    }
    constexpr const FormatSignature* begin() const { return items_.data(); }
    constexpr const FormatSignature* end() const { return items_.data() + count_; }
    constexpr size_t size() const { return count_; }

private:
    std::array<FormatSignature, Most> items_{};
    size_t count_ = 0;
};

struct FormatRow {
    FormatId id;
    std::string_view type;       // what -t and the lists name it by; unique but for shared kinds
    std::string_view extension;  // of the saved copy
    std::string_view label;      // <n>, <TYPE> and <TEXT> stand for the part the find fills in
    FormatFamily family;
    FormatSearch search;
    // No default, as for the verdict: a row that leaves either out would put its signatures
    // there, which does not compile.
    Decoder decoder;
    Verdict verdict;
    SignatureList signatures;    // of the row's search; none for the custom search and the copy
    // Prose for a reader, which opens with the way the length is found and then says how far it
    // reaches, as in "header: size field" for PAC. Where it names a fallback to the rest of the
    // file, the checks text tells how that lowers the grade of the find. Being plain text it
    // cannot follow the code, so a change in how a detector measures a file has to be carried over
    // here by hand.
    std::string_view length;     // how the length is found: header, walk or rest of file
    // The most work one detector call can do, in the format's own terms (the reads a walk makes
    // at most, what it shares with later walks); empty for a fixed-size header read.
    std::string_view bound = {};
    // What makes a find high, medium or low: the header fields checked and the reasons given.
    std::string_view checks = {};
};

// The signatures that several formats share, the detector telling the formats apart.
inline constexpr FormatSignature RiffSignature = Sig("RIFF", DetectRiff);
inline constexpr FormatSignature FormSignature = Sig("FORM", DetectForm);
inline constexpr FormatSignature RadSignature = Sig("RAD", DetectRad);
inline constexpr FormatSignature SadtSignature = Sig("SAdT", DetectSadt);
// The first atom of a movie, 4 bytes in: its file type, or the movie data of one without.
inline constexpr FormatSignature FileTypeSignature = Sig("ftyp", DetectMovie);
inline constexpr FormatSignature MovieDataSignature = Sig("mdat", DetectQuickTime);

inline constexpr FormatRow FormatTable[] = {
    // Tracker modules.
    {FormatId::Mod, "MOD", "MOD", "<n> Channel MOD File", FormatFamily::Module, FormatSearch::Plain,
     Decoder::Openmpt, Verdict::Lenient,
     {Sig("M.K.", DetectMod), Sig("M!K!", DetectMod), Sig("FLT4", DetectMod),
      Sig("FLT8", DetectMod), Sig("OCTA", DetectMod),
      // "10CH" to "39CH": the detector takes the numbers up to 32.
      RangeAt(RangeAt(Sig("10CH", DetectMod), 0, '1', '3'), 1, '0', '9'),
      RangeAt(Sig("1CHN", DetectMod), 0, '1', '9')},  // "1CHN" to "9CHN"
     "header: 1084 bytes, 256 a channel for each pattern up to the highest of all 128 order "
     "entries (FLT8: 2048 for each pair of 4-channel patterns up to the highest entry's pair), "
     "and the sample lengths; then a tracker's 36-byte tag where it follows whole",
     {},
     "song length 1 to 128 and its orders below 128, sample volumes at most 64 and finetunes at "
     "most 15, some sample data (or, for synthesised instruments, 8 notes of the first pattern "
     "that play samples with a volume and no note off the periods of the note table), the first "
     "pattern's notes of samples below 32 (what follows a "
     "tag that stands in a word is no note); low: an order above 127, 8 or more samples or notes "
     "out of range, neither a song length nor sample data, or samples without data or volume; "
     "medium: a few samples or notes out of range, a song length out of range or no sample data"},
    {FormatId::Stm, "STM", "STM", "ScreamTracker 2.x", FormatFamily::Module, FormatSearch::Plain,
     Decoder::Openmpt, Verdict::Lenient,
     {Sig("2STM", DetectStm),   // the end of "BMOD2STM" at offset 20
      Sig("eam!", DetectStm),   // the end of "!Scream!"
      Sig("ePro", DetectStm)},  // the end of "SWavePro"
     "header: 1168 bytes, 1024 a pattern, each sample length rounded down to 16; or the end of "
     "the sample stored furthest, where that lies inside the file and less than 496 bytes beyond",
     {},
     "at most 64 patterns and sample volumes at most 64, else low; the end-of-text byte 0x1A, "
     "file type 2 and version 2.x, else medium"},
    {FormatId::S3m, "S3M", "S3M", "ScreamTracker 3.0", FormatFamily::Module, FormatSearch::Plain,
     Decoder::Openmpt, Verdict::Lenient, {Sig("SCRM", DetectS3m)},
     "walk: the instrument headers, to the end of the sample of highest data pointer; with no "
     "sample data, to the end of the pattern stored furthest",
     "at most 99 instrument headers and 256 pattern lengths, read in the order they lie in the "
     "file, a place that several pointers share once",
     "end-of-text byte 0x1A, file type 16, at most 256 patterns, sample format 1 or 2, the last "
     "instrument marked \"SCRS\" with a volume of at most 64; medium with one of them off, low "
     "with two or more"},
    {FormatId::F669, "669", "669", "669 File", FormatFamily::Module, FormatSearch::Extended,
     Decoder::Openmpt, Verdict::Lenient,
     {Sig("if", Detect669), Sig("JN", Detect669)},  // "JN": the extended form
     "header: sample records, patterns and samples, the low 16 bits of each sample length",
     "at most 255 sample records, read at once",
     "at most 64 samples, 128 patterns, a loop order below 128 and a first order in use, else "
     "low; each order before the end mark 0xFF a pattern below the count with a tempo of 1 to "
     "15 and a break row below 64: medium with one or two entries off among more in range, low "
     "otherwise"},
    {FormatId::Mtm, "MTM", "MTM", "MultiTracker Module", FormatFamily::Module, FormatSearch::Plain,
     Decoder::Openmpt, Verdict::Lenient, {Sig("MTM", DetectMtm)},
     "header: tracks, patterns, comment and samples",
     "at most 255 sample records, read at once",
     "version 1.x, else medium; 1 to 32 channels, the 32 pan positions 0 to 15 (medium with up "
     "to four off), at most 128 patterns and orders, no sample length below 0, else low"},
    {FormatId::Amf, "AMF", "AMF", "AMF File", FormatFamily::Module, FormatSearch::Plain,
     Decoder::Openmpt, Verdict::Lenient, {Sig("AMF", DetectAmf)},
     "walk (versions 1 and 8 to 14): orders, sample headers, track map, tracks, sample data; rest "
     "of file for the other versions and where the walk fails",
     "the header's tables (at most 255 sample headers, the track map 256 entries a read); the "
     "tracks as a counted chain of as many steps as the highest map entry, one read a step, to "
     "the end of the file at most; walks that meet one walked before take its outcome from the "
     "scan's memo, or jump along the skips it left",
     "low where the walk fell back to the rest of the file (also for the versions not walked) or "
     "the song has no orders, samples or track map entries"},
    {FormatId::Pac, "PAC", "PAC", "SB Studio .PAC File", FormatFamily::Module, FormatSearch::Plain,
     Decoder::None, Verdict::None, {Sig("PACG", DetectPac)},
     "header: size field",
     {},
     "medium: only the size field to check; low where it claims over 4 MiB"},
    {FormatId::Dsm, "DSM", "DSM", "Digital Sound Module", FormatFamily::Module, FormatSearch::Plain,
     Decoder::Openmpt, Verdict::Lenient, {RiffSignature},
     "header: RIFF size",
     {},
     "chunks that fill the form (else medium; low for a form of over 4 MiB); the song header "
     "SONG first (else medium): at most 128 orders, 256 samples and 256 patterns, 1 to 16 "
     "tracks (else low); an INST chunk where it counts samples, a PATT where it counts patterns "
     "(else medium)"},
    {FormatId::Fnk, "FNK", "FNK", "FunkTracker File", FormatFamily::Module, FormatSearch::Plain,
     Decoder::Xmp, Verdict::Lenient, {Sig("Funk", DetectFnk)},
     "header: size field",
     {},
     "the format text \"F\" and three letters, digits or \"*\" at 12 (\"Fk08\", \"F204\"), and "
     "the order list behind it, patterns below 128 up to its end mark 0xFF, inside the file length "
     "(else low)"},
    {FormatId::Gdm, "GDM", "GDM", "GDM File", FormatFamily::Module, FormatSearch::Plain,
     Decoder::Openmpt, Verdict::Lenient, {Sig("GDM\xFE", DetectGdm)},
     "walk: the furthest block the header points to; rest of file where that fails",
     "three block ends and at most 256 sample headers; the patterns as a counted chain of at "
     "most 256 steps, one read each; walks that meet one walked before take its outcome from the "
     "scan's memo",
     "end bytes 0x0D 0x0A 0x1A and the mark \"GMFS\", else low; format version 1.0 and channel "
     "pans 0 to 16 or 255, else medium; a walk that fell back to the rest of the file is medium "
     "where all these hold, low otherwise"},
    {FormatId::Far, "FAR", "FAR", "Farandole File", FormatFamily::Module, FormatSearch::Plain,
     Decoder::Openmpt, Verdict::Lenient, {Sig("FAR\xFE", DetectFar)},
     "walk: header, patterns, sample map, samples; rest of file where the walk fails",
     "one pass: the 256 pattern sizes of the header, the sample map and at most 64 sample "
     "headers",
     "version 0x10, else medium; a walk that fell back to the rest of the file is medium where "
     "the end bytes 0x0D 0x0A 0x1A and the version hold, low otherwise"},
    {FormatId::Ult, "ULT", "ULT", "UltraTracker File", FormatFamily::Module, FormatSearch::Plain,
     Decoder::Openmpt, Verdict::Lenient, {Sig("MAS_", DetectUlt)},
     "walk (versions 1 to 4): sample headers, the event streams of every channel, sample data; "
     "rest of file where the walk fails",
     "at most 255 sample headers; then the events of every channel for at most 256 patterns of "
     "64 rows, each event read once, to the end of the file at most; the walks record where they "
     "cross into a new block (256 bytes near their start, longer far on in files over 64 MiB) "
     "and a walk that reaches a record stops there",
     "the 15-byte signature with its version digit; medium where the walk fell back to the rest "
     "of the file"},
    {FormatId::Mdl, "MDL", "MDL", "DigiTrakker MDL File", FormatFamily::Module, FormatSearch::Plain,
     Decoder::Openmpt, Verdict::Lenient, {Sig("DMDL", DetectMdl)},
     "walk: blocks from offset 5 to the end of the first \"SA\" (sample) block after the first "
     "block, or of the 17th block",
     "at most 17 block headers, one read each",
     "the first block \"IN\", block identifiers of two capitals or digits and no negative length, "
     "else low; a version above 1.1 or a walk stopped before the sample block, medium"},
    {FormatId::Ptm, "PTM", "PTM", "PolyTracker File", FormatFamily::Module, FormatSearch::Plain,
     Decoder::Openmpt, Verdict::Lenient, {Sig("PTMF", DetectPtm)},
     "header: the last sample record's data offset plus its data length",
     "one sample record: the last of at most 255",
     "end-of-text byte 0x1A, major version 2, 1 to 32 channels, at most 128 patterns and 256 "
     "orders; medium with one of them off, low with two or more"},
    {FormatId::Dmf, "DMF", "DMF", "Delusion Music File", FormatFamily::Module, FormatSearch::Plain,
     Decoder::Openmpt, Verdict::Lenient, {Sig("DDMF", DetectDmf)},
     "walk: chunks to the closing \"ENDE\", included; at most 17 chunks are read, and without "
     "\"ENDE\" among them the find ends 4 bytes before the end of the 17th",
     "at most 17 chunk headers, one read each",
     "chunk identifiers of four capitals or digits, no negative length and the walk ended on "
     "\"ENDE\", else low; a version outside 1 to 10, medium"},
    {FormatId::Uni, "UNI", "UNI", "UniMOD File", FormatFamily::Module, FormatSearch::Plain,
     Decoder::None, Verdict::None, {Sig("UN0", DetectUni)},
     "rest of file (no size or offset fields; no test files to confirm a full parse)",
     {},
     "runs to the end of the file, so medium at best: medium where a version up to 5 has 1 to 64 "
     "channels, 1 to 256 positions and a track for each channel of each pattern; low otherwise"},
    {FormatId::Psm, "PSM", "PSM", "PSM File", FormatFamily::Module, FormatSearch::Plain,
     Decoder::Openmpt, Verdict::Lenient, {Sig("PSM ", DetectPsm)},
     "header: size field",
     {},
     "the chunk \"FILE\" behind the size, else low"},
    {FormatId::OldPsm, "PSM", "PSM", "PSM File (older layout)", FormatFamily::Module,
     FormatSearch::Plain,
     Decoder::Openmpt, Verdict::Lenient, {Sig("PSM\xFE", DetectOldPsm)},
     "header: the furthest of the blocks its pointers give (order list, pan table, patterns, "
     "sample headers, comment) and of the sample data the sample headers place",
     "one read of at most 255 sample headers",
     "rejected unless the line end, versions, song type and channel counts are those of the "
     "layout and the pattern and sample blocks carry their names; medium where the order list "
     "or the pan table lacks its name (it is then left out of the length)"},
    {FormatId::Ams, "AMS", "AMS", "Extreme Tracker Module", FormatFamily::Module, FormatSearch::Plain,
     Decoder::Openmpt, Verdict::Lenient, {Sig("Extr", DetectAms)},
     "rest of file (no test files to confirm a full parse)",
     {},
     "medium: the 8-byte signature only, and the find runs to the end of the file"},
    {FormatId::Mxm, "MXM", "MXM", "MXM File", FormatFamily::Module, FormatSearch::Plain,
     Decoder::None, Verdict::None, {Sig(std::string_view("MXM\0", 4), DetectMxm)},
     "header: the sample memory (offset, 8-bit bytes, 16-bit words), which lies last; rest of "
     "file where the header or its pointers are not sane",
     "at most 128 instrument and 256 pattern pointers, read from the header",
     "1 to 32 channels and at most 256 orders, else low; low where the header or its pointers are "
     "not sane and the find runs to the end of the file"},
    {FormatId::Xm, "XM", "XM", "FastTracker 2.0 File", FormatFamily::Module, FormatSearch::Plain,
     Decoder::Openmpt, Verdict::Lenient, {Sig("Exte", DetectXm)},
     "walk: the patterns, then the instruments with their sample headers and data, back to "
     "back; then the chunks a later Windows tracker appends (song message, MIDI setup, pattern "
     "and channel names, plugins: a code and a 32-bit size each) up to the first of an unknown "
     "code or one the file cuts off, and its extension blocks behind them (as for IT)",
     "at most 256 patterns and 128 instruments of at most 256 sample headers (each at most 256 "
     "bytes), one or two reads a step, as counted chains; then the appended chunks, one read "
     "each, to the first unknown code; walks that meet one walked before take its outcome from "
     "the scan's memo",
     "1 to 128 channels, a song length of at most 256 and a header size of at least 20, else low; "
     "version 1.02 to 1.04 and the end-of-text byte 0x1A, else medium"},
    {FormatId::It, "IT", "IT", "Impulse Tracker", FormatFamily::Module, FormatSearch::Plain,
     Decoder::Openmpt, Verdict::Lenient, {Sig("IMPM", DetectIt)},
     "walk: the furthest block the pointer tables and the message reach, packed samples block by "
     "block, then the extension blocks of later editors with their known codes only, where they "
     "lie whole in the file; a module of the MPTM variant (serialised data behind the extension "
     "blocks) runs to the rest of the file, the only bound it has",
     "one read a pointer of the tables; each compressed sample's blocks as a counted chain and "
     "runs of empty blocks as byte scans, so that a block is walked once however many samples or "
     "candidates reach it; the extension fields one read each; walks that meet one walked before "
     "take its outcome from the scan's memo",
     "the 64 channel pans 0 to 64 or 100, that of a channel turned off (bit 7 set) unchecked, and "
     "channel volumes at most 64, else low; sample headers marked \"IMPS\" with volumes of at "
     "most 64: low when most are not, medium when some are not; global and mix volume and pan "
     "separation at most 128, else medium; an MPTM module running to the end of the file, "
     "medium"},
    // Songs.
    {FormatId::Midi, "MID", "MID", "MIDI File", FormatFamily::Song, FormatSearch::Plain,
     Decoder::MidiWalk, Verdict::Strict, {Sig("MThd", DetectMidi)},
     "walk: behind the 14-byte header, as many chunks as it counts tracks, of 8 + size bytes each",
     "as many track chunks as the header counts (at most 65,535), one read each, to the end of "
     "the file at most; walks that meet one walked before take its outcome from the scan's memo, "
     "or jump along the skips it left (a few dozen jumps for 65,535 tracks)",
     "header chunk of 6 bytes, format 0 to 2, at least one track (else low); one track in "
     "format 0, a time division, a first chunk \"MTrk\" (else medium; without it low for a "
     "song of over 4 MiB)"},
    {FormatId::Xmi, "XMI", "XMI", "XMI MIDI file", FormatFamily::Song, FormatSearch::Plain,
     Decoder::None, Verdict::None, {FormSignature},
     "header: IFF size; a directory form (XDIR) with the catalogue of songs (CAT of type XMID) "
     "behind it, the two together (its songs are found besides, each a form of its own)",
     {},
     "form type four characters (else low); chunks that fill the form (else medium); a "
     "directory with its catalogue: a song count in the directory and a song first in the "
     "catalogue (else medium)"},
    {FormatId::Hmp, "HMP", "HMP", "HMP MIDI file", FormatFamily::Song, FormatSearch::Plain,
     Decoder::None, Verdict::None, {Sig("HMIM", DetectHmp)},
     "header: file length field",
     {},
     "a length that holds the header (else low); the header's bytes behind the name zero, or "
     "\"013195\" and zeros (else medium where they are a text and zeros, low where they are "
     "neither)"},
    {FormatId::Mus, "MUS", "MUS", "MUS MIDI file", FormatFamily::Song, FormatSearch::Plain,
     Decoder::None, Verdict::None, {Sig("MUS\x1A", DetectMus)},
     "header: score offset and length",
     {},
     "a score behind the 16-byte header, at most 16 channels, an instrument list that ends "
     "before the score (else low); the score right behind the instrument list, its last byte a "
     "score-end event (else medium)"},
    {FormatId::Cmf, "CMF", "CMF", "CMF File", FormatFamily::Song, FormatSearch::Plain,
     Decoder::None, Verdict::None, {Sig("CTMF", DetectCmf)},
     "walk: the music block's events to the end-of-track event, one 0xFF after it included (some "
     "songs carry it), or the instruments or a tag text where they lie further; rest of file "
     "where the walk finds no end",
     "the tag texts by a byte search for their zero; the music block's events read once each, to "
     "the end of the file at most; the walks record where they cross into a new block (every "
     "1024 bytes for the texts, 256 bytes near an event walk's start and longer far on in files "
     "over 64 MiB) and a walk that reaches a record stops there",
     "the walk ends on the end-of-track event (else low: rest of file); instrument and music "
     "blocks behind the header (else low); ticks a quarter (else medium)"},
    {FormatId::Sat, "SAT", "SAT", "SAdT File", FormatFamily::Song, FormatSearch::Plain,
     Decoder::None, Verdict::None, {SadtSignature},
     "header: pattern count",
     {},
     "a version of 1 or more (else low); at least one pattern (else medium)"},
    {FormatId::Sa2, "SA2", "SA2", "SAdT File", FormatFamily::Song, FormatSearch::Plain,
     Decoder::None, Verdict::None, {SadtSignature},
     "header: the highest track of the order rows",
     "the 64 rows of the track order, read at once",
     "at least one pattern (else medium)"},
    {FormatId::Rad, "RAD", "RAD", "Reality Adlib Tracker File", FormatFamily::Song,
     FormatSearch::Plain,
     Decoder::None, Verdict::None, {RadSignature},
     "walk: the header to its pattern offsets, then the pattern of highest offset to its last "
     "line",
     "the description by a byte search for its zero, the instrument list and the pattern of "
     "highest offset an entry at a time, to the end of the file at most; the walks record where "
     "they cross into a new block (256 bytes near their start, longer far on in files over 64 "
     "MiB) and a walk that reaches a record stops there",
     "walks to their end marks (else no find); at most 128 orders, each a pattern below 32 or "
     "a jump, no pattern offset into the header (else medium)"},
    {FormatId::Rad2, "RAD", "RAD", "Reality Adlib Tracker 2 File", FormatFamily::Song,
     FormatSearch::Plain,
     Decoder::None, Verdict::None, {RadSignature},
     "walk (version 2.1): the header, description, instruments and order list, then the lists "
     "of patterns and riffs, each entry sized by its 16-bit length, to the riff list's closing "
     "0xFF",
     "at most 127 instruments; the lists walked once a scan, whatever candidates share them",
     "rejected unless the flags, the instruments' ascending numbers, the order list and every "
     "pattern and riff number are those of the format; medium where the flagged tempo lies "
     "outside 46 to 300"},
    {FormatId::D00, "D00", "D00", "Vibrants D00 File", FormatFamily::Song, FormatSearch::Plain,
     Decoder::None, Verdict::None, {Sig("JCH", DetectD00)},
     "walk: the word list behind the highest of the five data pointers, to its 0xFFFF end mark "
     "included (at most 2001 words); in the later layout (bit 7 of the version byte set) the "
     "pointers of the older header at 107, counted from there",
     "at most 2,001 words of the list (4,002 bytes), read at once",
     "the end mark within 2001 words, no data pointer into the header (else low); in the later "
     "layout an older header of version 0 or 1 (else no find) whose speed and song count the "
     "outer one repeats (else medium)"},
    // Packed data.
    {FormatId::Diet, "DLZ", "DLZ", "Diet compressed datafile", FormatFamily::PackedData,
     FormatSearch::Plain,
     Decoder::None, Verdict::None, {Sig("dlz", DetectDiet)},
     "header: packed size, behind the 17-byte header of Diet 1.44 and 1.45 (its stub 6 bytes "
     "before \"dlz\"), or the 13-byte header of 1.02 to 1.20 (stub 2 bytes before)",
     "one pass over the packed data for its CRC, only where the header's checks hold: the find's "
     "own bytes",
     "a stub of either version before \"dlz\" (else low, the find beginning 6 bytes before "
     "it); the CRC-16 of the packed data (else medium)"},
    // Compressed data: each find's unpacked bytes are scanned as a file is, to the depth asked.
    {FormatId::Zip, "ZIP", "ZIP", "ZIP archive", FormatFamily::Compressed, FormatSearch::Plain,
     Decoder::None, Verdict::None, {Sig("PK\x03\x04", DetectZip)},
     "walk: the local entries, each header, name, extra field and packed data (its size from "
     "the header, the Zip64 extra field or, for a member written as a stream, the end of its "
     "deflate data and the descriptor behind it), then the central directory and the end "
     "record with its comment, where they follow; else the local entries walked",
     "one read an entry, at most 65,535 entries and the central directory's as many, to the end "
     "of the file at most; a member written as a stream without sizes is inflated to its end "
     "(capped as the unpacking is); a local header that an earlier walk passed begins no find",
     "local headers of a known version, method and a name (else no find); the central "
     "directory and end record, their entry count that of the local entries (else medium: low "
     "for a single entry without them)"},
    {FormatId::Gzip, "GZ", "GZ", "gzip stream", FormatFamily::Compressed, FormatSearch::Plain,
     Decoder::None, Verdict::None,
     // Method 8 (deflate), then the flags with their reserved bits clear.
     {RangeAt(Sig(std::string_view("\x1F\x8B\x08\x00", 4), DetectGzip), 3, 0x00, 0x1F)},
     "walk: the header and its optional fields, the deflate data inflated to its end, the "
     "8-byte trailer; to the last byte read where the data is cut short",
     "the member's deflate data inflated once, capped as the unpacking is",
     "the trailer's CRC-32 and size (else no find where fewer than 4 KiB inflate, low where the "
     "data is corrupt after them, medium where the file ends inside them or a cap stopped the "
     "inflating); extra flags 0, 2 or 4 and a known system (else medium)"},
    {FormatId::Zlib, "ZLIB", "ZLB", "zlib stream", FormatFamily::Compressed, FormatSearch::Plain,
     Decoder::None, Verdict::None,
     // A 32 KiB window and no preset dictionary: the flag bytes whose check the header holds,
     // one for each compression level.
     {Sig("\x78\x01", DetectZlib), Sig("\x78\x5E", DetectZlib), Sig("\x78\x9C", DetectZlib),
      Sig("\x78\xDA", DetectZlib)},
     "walk: the deflate data inflated to its end and the Adler-32 behind it",
     "the deflate data inflated once, capped as the unpacking is; at a candidate that fails "
     "within its first few hundred bytes, those only",
     "the Adler-32 of the whole stream (else no find where fewer than 4 KiB inflate, low where "
     "the data is corrupt after them, medium where the file ends inside them or a cap stopped "
     "the inflating)"},
    {FormatId::Bzip2, "BZ2", "BZ2", "bzip2 stream", FormatFamily::Compressed, FormatSearch::Plain,
     Decoder::None, Verdict::None,
     // A block size of 1 to 9 hundred KiB; the first block's magic or the end's follows.
     {RangeAt(Sig("BZh1", DetectBzip2), 3, '1', '9')},
     "walk: the blocks unpacked to the stream's end marker and its combined CRC",
     "the stream unpacked once, capped as the unpacking is",
     "the magic of a block or of the end behind the header (else no find); each block's CRC "
     "and the combined one (else no find where fewer than 4 KiB unpack, low where the data is "
     "corrupt after them, medium where the file ends inside them or a cap stopped the "
     "unpacking)"},
    {FormatId::Xz, "XZ", "XZ", "xz stream", FormatFamily::Compressed, FormatSearch::Plain,
     Decoder::None, Verdict::None, {Sig("\xFD" "7zX", DetectXz)},
     "walk: the blocks unpacked, then the index and the footer (\"YZ\")",
     "the stream unpacked once, capped as the unpacking is; a stream whose dictionary needs more "
     "than 40 MiB is not unpacked",
     "the header's flags and CRC-32, each block's check, the index and the footer (else no find "
     "where fewer than 4 KiB unpack, low where the data is corrupt after them, medium where the "
     "file ends inside them or a cap stopped the unpacking); a check of type none (else "
     "medium)"},
    {FormatId::Zstd, "ZST", "ZST", "zstd frame", FormatFamily::Compressed, FormatSearch::Plain,
     Decoder::None, Verdict::None, {Sig("\x28\xB5\x2F\xFD", DetectZstd)},
     "walk: the frame's blocks unpacked to the last, and its checksum where it has one",
     "the frame unpacked once, capped as the unpacking is; a frame whose window is over 32 MiB "
     "is not unpacked",
     "the frame header's reserved bit clear (else no find); the blocks (else no find where "
     "fewer than 4 KiB unpack, low where the data is corrupt after them, medium where the "
     "file ends inside them or a cap stopped the unpacking); a checksum (else medium)"},
    {FormatId::Lz4, "LZ4", "LZ4", "lz4 frame", FormatFamily::Compressed, FormatSearch::Plain,
     Decoder::None, Verdict::None, {Sig("\x04\x22\x4D\x18", DetectLz4)},
     "walk: the frame's blocks unpacked to its end mark, and its checksum where it has one",
     "the frame unpacked once, capped as the unpacking is",
     "the frame descriptor's version and reserved bits (else no find) and its checksum (by "
     "the library); the blocks (else no find where fewer than 4 KiB unpack, low where the data "
     "is corrupt after them, medium where the file ends inside them or a cap stopped the "
     "unpacking); a content checksum (else medium)"},
    // Sounds.
    {FormatId::Wave, "WAV", "WAV", "Windows Wave file", FormatFamily::Sound, FormatSearch::Plain,
     Decoder::Sndfile, Verdict::Lenient, {RiffSignature},
     "header: RIFF size; where the \"data\" chunk reaches past it (a writer that never updated "
     "the size, or counted it short), to the data chunk's end, as readers take it, where the "
     "file holds it; where the size ends before the data chunk's header (0, or short of it), the "
     "chunk headers behind it are walked on while they lie in the file, at most 16 (writers put "
     "a few chunks before the data), to the data chunk; a form of size all ones, 0 or past the "
     "end of the file whose data chunk's size is all ones, 0 or past the end of the file (a "
     "writer to a pipe), to the end of the file; a form whose size counts the pad byte of its "
     "odd last chunk, where the file ends without it, to the end of the file; bytes behind the "
     "form, zero padding too, are no part of it",
     {},
     "form type four characters (else low); chunks that fill the form, or lead on to a data "
     "chunk taken whole (else medium; low for a form of over 4 MiB); in \"fmt \", also where it "
     "lies behind the form: 1 to 256 channels, a sample rate of 1 Hz to 10 MHz, a block size "
     "(else low; 0 is taken for PCM and float samples of 1 to 64 bits, whose block readers work "
     "out); for PCM, 1 to 64 bits a sample and a block, where given, as wide as a sample of each "
     "channel (else medium); a \"data\" chunk (else medium); low for data of no size (a "
     "writer to a pipe), which runs to the end of the file; medium for a last pad byte missing "
     "at the end of the file"},
    {FormatId::Voc, "VOC", "VOC", "Creative Voice File", FormatFamily::Sound, FormatSearch::Plain,
     Decoder::Sndfile, Verdict::Lenient, {Sig("Crea", DetectVoc)},
     "walk: blocks from offset 26 to the terminator, included; where the file ends first or a "
     "block after the first is of a type over 9, to the end of the last whole block; a "
     "new-format sound block (type 9) that ends 8 bytes behind its size, as SoX stores 16-bit "
     "blocks, is taken whole",
     "one header read a block, to the terminator or the end of the file; the first block "
     "boundary in each stretch of the file is a checkpoint in the scan's memo, and a walk that "
     "meets one stops there with its outcome",
     "header size 26 and its check word, a first block of type 1 to 9, a terminator at the end "
     "(else medium); with the header wrong, blocks all of type 1 to 9 and the terminator (else "
     "low); a sound block 8 bytes longer than its size, other than of 16 bits (medium)"},
    {FormatId::Svx8, "8SX", "8SX", "8-bit SVX sound file", FormatFamily::Sound, FormatSearch::Plain,
     Decoder::Sndfile, Verdict::Lenient, {FormSignature},
     "header: IFF size",
     {},
     "chunks that fill the form (else medium; low for a form of over 4 MiB); in VHDR: "
     "a sample rate, compression 0 or 1 (else low), 1 to 8 octaves, volume up to 1.0 (else "
     "medium); a BODY (else medium)"},
    {FormatId::Aiff, "AIF", "AIF", "AIFF sound file", FormatFamily::Sound, FormatSearch::Plain,
     Decoder::Sndfile, Verdict::Lenient, {FormSignature},
     "header: IFF size",
     {},
     "chunks that fill the form (else medium; low for a form of over 4 MiB); in COMM: "
     "1 to 64 channels, 1 to 32 bits, a sample rate of 1 Hz to 1 MHz (else low); an SSND where "
     "it counts frames (else medium); AIFF-C (form type AIFC, compressed or not) counts too, "
     "its COMM with a compression type of four printable characters (else medium)"},
    {FormatId::SoundFont, "SBK", "SBK", "Emu SoundFont file (AWE32)", FormatFamily::Sound,
     FormatSearch::Plain,
     Decoder::None, Verdict::None, {RiffSignature},
     "header: RIFF size",
     {},
     "form type four characters (else low); chunks that fill the form (else medium; low for a "
     "form of over 4 MiB); the list \"INFO\" first (else medium)"},
    {FormatId::Au, "AU", "AU", "AU sound file", FormatFamily::Sound, FormatSearch::Plain,
     Decoder::Sndfile, Verdict::Lenient, {Sig(".snd", DetectAu)},
     "header: data offset and length; rest of file where the data length is all ones (not known)",
     {},
     "a data length known, a header of at least 24 bytes, encoding 1 to 27, a sample rate of 1 "
     "Hz to 10 MHz, 1 to 256 channels (else low)"},
    {FormatId::Ogg, "OGG", "OGG", "Ogg Stream", FormatFamily::Sound, FormatSearch::Plain,
     Decoder::Ogg, Verdict::Strict, {Sig("OggS", DetectOgg)},
     "walk: pages, each CRC checked, to the end of every logical stream that began with the "
     "find (multiplexed streams begin together); a stream's last page followed by pages of its "
     "own that go on with its sequence and carry the end-of-stream flag too (some writers flag "
     "each of the last pages; readers take them all) ends with them; each link of a chained "
     "file, and each file stored behind, is a find of its own; no find where a stream does not "
     "end",
     "one header and CRC a page, to the end of the file at most, at most 256 streams held; the "
     "walks of the candidates met on the way are followed in the same pass and their outcomes "
     "recorded at their first pages, so that a later candidate on the chain takes its end at "
     "once",
     "every page's CRC (else no find)"},
    {FormatId::Mp3, "MP3", "MP3", "MPEG Audio file", FormatFamily::Sound, FormatSearch::Plain,
     Decoder::Sndfile, Verdict::Lenient,
     {RangeAt(Sig("ID3\x02", DetectMp3Tag), 3, 2, 4),  // ID3v2.2 to 2.4
      // In the first frame: of a constant bitrate ("Info") or of a variable one.
      Sig("Info", DetectMp3Frame), Sig("Xing", DetectMp3Frame), Sig("VBRI", DetectMp3Frame),
      // A layer III frame header of MPEG 2.5, 2 and 1, with or without a CRC, and a bitrate
      // index of 1 to 14.
      RangeAt(RangeAt(Sig("\xFF\xE2\x10", DetectMp3Frames), 1, 0xE2, 0xE3), 2, 0x10, 0xEB),
      RangeAt(RangeAt(Sig("\xFF\xF2\x10", DetectMp3Frames), 1, 0xF2, 0xF3), 2, 0x10, 0xEB),
      RangeAt(RangeAt(Sig("\xFF\xFA\x10", DetectMp3Frames), 1, 0xFA, 0xFB), 2, 0x10, 0xEB)},
     "walk: from an ID3v2 tag (its syncsafe size, then the first frame), from a first frame "
     "with a Xing, Info or VBRI header, or from a layer III frame whose chain is long, frame by "
     "frame by each header's version, layer, bitrate, sample rate and padding, to the last whole "
     "frame of the first's version, layer and sample rate, up to a frame with a Xing, Info or "
     "VBRI header (the next file's); then an APE tag that begins with its header and a 128-byte "
     "ID3v1 tag, where they follow",
     "one header read a frame, to the end of the file; walks that meet stop at a checkpoint of "
     "the first, which holds the chain's end and its frames from there; a frame of a chain that "
     "a find took in is no find of its own",
     "no find for fewer than two frames; the frame count of a Xing or VBRI header, where the "
     "walk counted every frame (else medium); a chain found by its frames alone: no find for "
     "fewer than 5 frames, low for fewer than 8, medium for fewer than 16"},
    {FormatId::Flac, "FLAC", "FLA", "FLAC audio file", FormatFamily::Sound, FormatSearch::Plain,
     Decoder::Sndfile, Verdict::Strict, {Sig("fLaC", DetectFlac)},
     "walk: the metadata blocks to the last, the stream info first, then frame by frame: each "
     "header's sync, fields and CRC-8, its subframes decoded to their end and the frame's "
     "CRC-16, up to the first frame that fails or does not go on from the one before",
     "every byte of the frames read once, to the end of the file, a frame at most as long as "
     "its samples stored verbatim; walks that meet stop at a checkpoint of the first; a "
     "verbatim frame's CRC-16 comes from the CRCs before its ends, recorded stretch by stretch "
     "from the start of the file",
     "no find without a stream info block of 34 bytes or without a whole first frame of its "
     "channels; the frames' samples as many as the stream info counts (else medium)"},
    // Pictures.
    {FormatId::Bmp, "BMP", "BMP", "BMP Picture", FormatFamily::Picture, FormatSearch::Plain,
     Decoder::None, Verdict::None, {Sig("BM", DetectBmp)},
     "header: file size",
     {},
     "info header of a known size (12 to 124), one plane, a known bit count, width above 0 and "
     "height not 0 (else low); pixel data behind the headers and inside the file (else medium)"},
    {FormatId::Lbm, "LBM", "LBM", "LBM Picture", FormatFamily::Picture, FormatSearch::Plain,
     Decoder::None, Verdict::None, {FormSignature},
     "header: IFF size",
     {},
     "chunks that fill the form (else medium; low for a form of over 4 MiB); BMHD "
     "first (else medium), width and height, 1 to 8, 24 or 32 planes, masking 0 to 3, "
     "compression 0 to 2 (else low)"},
    {FormatId::Colorix, "SCX", "SCX", "ColoRIX Image", FormatFamily::Picture, FormatSearch::Plain,
     Decoder::None, Verdict::None, {Sig("RIX3", DetectColorix)},
     "header: width × height and the palette",
     {},
     "width and height above 0, palette type 0xAF, storage type 0 (else low)"},
    {FormatId::Pcx, "PCX", "PCX", "PCX File", FormatFamily::Picture, FormatSearch::Plain,
     Decoder::None, Verdict::None,
     {AnyAt(Sig(std::string_view("\x0A\x05\x00\x08", 4), DetectPcx), 2)},
     "walk: the run-length rows, decoded; then the 0x0C mark and a 768-byte palette, where that "
     "mark follows them or up to two runs past the last row",
     "one pass over the runs, at most rows x planes x bytes a line decoded, to the end of the "
     "file at most; every 64 bytes a checkpoint holds what the runs from there decode to, and a "
     "walk that meets one stops there",
     "1, 3 or 4 planes, run-length encoding, more than one row and column, bytes a line enough "
     "for the width (else low: readers refuse it); a 256-colour palette behind an 8-bit picture "
     "(else medium)"},
    {FormatId::Gif, "GIF", "GIF", "GIF Picture", FormatFamily::Picture, FormatSearch::Plain,
     Decoder::Gif, Verdict::Strict, {Sig("GIF8", DetectGif)},
     "walk: blocks to the trailer, then the comment extensions that some writers put behind it "
     "(readers stop at the trailer and never see them) where a trailer follows them and they lie "
     "whole in the file; a writer puts a comment or two there, so at most 4 comments and 64 "
     "sub-blocks among them are walked, and longer runs are not taken",
     "one read a block and a sub-block size, to the trailer or the end of the file; the first "
     "boundary in each stretch is a checkpoint in the scan's memo, and a walk that meets one "
     "stops there",
     "the walk ends on the trailer (else no find); a screen width and height (else medium)"},
    {FormatId::Jpeg, "JPG", "JPG", "JPG Picture", FormatFamily::Picture, FormatSearch::Plain,
     Decoder::Jpeg, Verdict::Strict,
     {Sig("JFIF", DetectJpeg),
      // A start of image and the marker of its first segment: tables or a frame header, or an
      // application segment other than JFIF's (the "JFIF" signature finds those).
      RangeAt(Sig("\xFF\xD8\xFF\xC0", DetectJpegStart), 3, 0xC0, 0xDD),
      RangeAt(Sig("\xFF\xD8\xFF\xE1", DetectJpegStart), 3, 0xE1, 0xFE)},
     "walk: segments to the end of the image",
     "one read a segment and a byte search through entropy-coded data for the next marker, to "
     "the end of the image or of the file; the first boundary in each stretch is a checkpoint in "
     "the scan's memo, and a walk that meets one stops there",
     "a frame header with a width (else low) and a height (else medium); found at a start of "
     "image that JFIF's segment does not follow: no find without a frame header, medium where "
     "the first segment is an application segment of no known writer (Exif, XMP, ICC, "
     "Photoshop, Adobe)"},
    {FormatId::Png, "PNG", "PNG", "PNG Picture", FormatFamily::Picture, FormatSearch::Plain,
     Decoder::Png, Verdict::Strict, {Sig("\x89PNG", DetectPng)},
     "walk: chunks, each CRC checked, to IEND",
     "one read a chunk and its CRC over its bytes, to IEND or the end of the file; the first "
     "chunk boundary in each stretch is a checkpoint in the scan's memo, and a walk that meets "
     "one stops there",
     "every chunk's CRC (else no find); IHDR's size, bit depth for its colour type, methods "
     "and interlace (else medium)"},
    // Animations. An FLC is saved as FLI, as the tools of its time expect both.
    {FormatId::Fli, "FLI", "FLI", "AutoDesk Animation", FormatFamily::Animation,
     FormatSearch::Extended,
     Decoder::None, Verdict::None,
     {Sig("\x11\xAF", DetectFli)},  // 0xAF11, low byte first, 4 bytes into the file
     "header: file size",
     {},
     "at least the 128-byte header, frames of up to 4096 x 4096, depth 8, a frame "
     "chunk (0xF1FA or 0xF100) behind the header (else low)"},
    {FormatId::Flc, "FLC", "FLI", "AutoDesk Animation", FormatFamily::Animation,
     FormatSearch::Extended,
     Decoder::None, Verdict::None,
     {Sig("\x12\xAF", DetectFli)},  // 0xAF12
     "header: file size",
     {},
     "at least the 128-byte header, frames of up to 4096 x 4096, depth 1, 8, 15, 16 "
     "or 24, a frame chunk (0xF1FA or 0xF100) where the header points (else low)"},
    {FormatId::Avi, "AVI", "AVI", "Windows AVI file", FormatFamily::Animation, FormatSearch::Plain,
     Decoder::None, Verdict::None, {RiffSignature},
     "header: RIFF size",
     {},
     "form type four characters (else low); chunks that fill the form (else medium; low for a "
     "form of over 4 MiB); the list \"hdrl\" first (else medium)"},
    {FormatId::DeluxePaintAnim, "ANM", "ANM", "De Luxe Paint Animation", FormatFamily::Animation,
     FormatSearch::Plain,
     Decoder::None, Verdict::None, {FormSignature},
     "header: IFF size",
     {},
     "chunks that fill the form (else medium; low for a form of over 4 MiB); a FORM "
     "(the first picture) first (else medium)"},
    {FormatId::Lpf, "ANM", "ANM", "LPF Animation", FormatFamily::Animation, FormatSearch::Plain,
     Decoder::None, Verdict::None, {Sig("LPF ", DetectLpf)},
     "walk: the page table, to the end of the furthest page's data in its 64 KiB slot; rest of "
     "file where the header or the table is not sane or no page holds records",
     "the page table: at most 256 page records, read at once",
     "header and page table sane (else low: rest of file)"},
    {FormatId::QuickTime, "MOV", "MOV", "QuickTime Movie file", FormatFamily::Animation,
     FormatSearch::Plain,
     Decoder::None, Verdict::None, {MovieDataSignature},
     "header: the movie-data atom and the movie atom behind it",
     {},
     "both atoms at least 8 bytes (else low); \"mvhd\" first in the movie atom (else medium)"},
    {FormatId::QuickTimeMovie, "MOV", "MOV", "QuickTime Movie file", FormatFamily::Animation,
     FormatSearch::Plain,
     Decoder::None, Verdict::None,
     {FileTypeSignature, MovieDataSignature,
      // The other atoms that movies without a file type begin with, 4 bytes in.
      Sig("free", DetectMovie), Sig("moov", DetectMovie), Sig("skip", DetectMovie),
      Sig("wide", DetectMovie)},
     "walk: the top-level atoms from the first (file type, wide, free, skip, movie or movie "
     "data), of the types that stand at the top level only, up to a second file type or movie "
     "atom; a 64-bit size where the size is 1, the rest of the file for media data of size 0",
     "one read an atom, to the end of the file; an atom that an earlier find took in begins no "
     "movie, and a walk that meets an earlier walk's checkpoint stops there with no find (it "
     "began inside that walk's range)",
     "high with a movie atom that begins with its header and media data; medium without media "
     "data or where an atom runs past the end of the file; low for media data of open size; no "
     "find without a movie atom, or, without a file-type atom, without its header"},
    {FormatId::Mp4, "MP4", "MP4", "MPEG-4 file (<TYPE>)", FormatFamily::Animation,
     FormatSearch::Plain,
     Decoder::None, Verdict::None, {FileTypeSignature},
     "walk: as for the QuickTime movies found at their first atom, from a file-type atom of "
     "another brand than QuickTime's",
     "as for the QuickTime movies found at their first atom",
     "as for the QuickTime movies found at their first atom; medium also where the movie atom "
     "does not begin with its header; no find where the file type is not 16 to 1024 bytes of "
     "whole brands, its major brand printable"},
    // Containers of a kind not known, and the finds of the two modes.
    {FormatId::UnknownRiff, "RFF", "RFF", "Unknown RIFF file (<TYPE>)", FormatFamily::Container,
     FormatSearch::Plain,
     Decoder::None, Verdict::None, {RiffSignature},
     "header: RIFF size",
     {},
     "no find unless the form type is letters and digits, blanks only at the end, and the first "
     "chunk an identifier whose size ends inside the form; chunks that fill the form (else low)"},
    {FormatId::UnknownIff, "IFF", "IFF", "Unknown IFF file (<TYPE>)", FormatFamily::Container,
     FormatSearch::Plain,
     Decoder::None, Verdict::None, {FormSignature},
     "header: IFF size",
     {},
     "no find unless the form type is letters and digits, blanks only at the end, and the first "
     "chunk an identifier whose size ends inside the form; chunks that fill the form (else low)"},
    {FormatId::Custom, "TMP", "TMP", "Custom (<TEXT>) File", FormatFamily::Mode,
     FormatSearch::Custom,
     Decoder::None, Verdict::None, {},
     "rest of file, from the given offset before the text"},
    {FormatId::PartialCopy, "$$$", "$$$", "Partial copy", FormatFamily::Mode, FormatSearch::Copy,
     Decoder::None, Verdict::None, {},
     "the range given, BEGIN up to END excluded, cut at the end of the file"},
};

// Taken from the table itself, so it follows when a row is added: with the rows above it is 61,
// one more than the highest id. It is the bound for the loops below and for the limit on
// FormatSet.
inline constexpr size_t FormatCount = std::size(FormatTable);

// Every id has one row, at the place of its id.
constexpr bool EveryIdHasItsRow(std::span<const FormatRow> table) {
    if (table.size() != static_cast<size_t>(FormatId::IdCount)) return false;
    for (size_t i = 0; i < table.size(); ++i) {
        if (static_cast<size_t>(table[i].id) != i) return false;
    }
    return true;
}
static_assert(EveryIdHasItsRow(FormatTable), "each format id has one row, at the place of its id");

// A format of the plain or the extended search is found by its signatures alone; the other two
// searches have none.
constexpr bool RowsHaveTheirSignatures(std::span<const FormatRow> table) {
    for (const FormatRow& row : table) {
        const bool bySignature =
            row.search == FormatSearch::Plain || row.search == FormatSearch::Extended;
        if ((row.signatures.size() > 0) != bySignature) return false;
        // Made with its bytes (and so with its detector, which cannot be null).
        for (const FormatSignature& s : row.signatures) {
            if (s.tested == 0) return false;
        }
    }
    return true;
}
static_assert(RowsHaveTheirSignatures(FormatTable),
              "each format of the plain or extended search lists a signature with a detector");

// A row with a decoder says what its yes is worth; one without has no verdict to weigh.
constexpr bool RowsWeighTheirDecoders(std::span<const FormatRow> table) {
    for (const FormatRow& row : table) {
        if ((row.decoder == Decoder::None) != (row.verdict == Verdict::None)) return false;
    }
    return true;
}
static_assert(RowsWeighTheirDecoders(FormatTable),
              "each format with a decoder says whether its verdict is strict, and no other does");

// Constant time, as the id is the index. There is no bounds check, so the id must be one of the
// enumerators that has a row; a number turned into a FormatId by a cast has to be compared with
// FormatCount beforehand. The reference points into the table, which lasts for the whole run, so a
// caller may keep it.
constexpr const FormatRow& Format(FormatId id) { return FormatTable[static_cast<size_t>(id)]; }

// The label with its varying part filled in ("4" for <n>, "WAVE" for <TYPE>).
inline std::string FormatLabel(FormatId id, std::string_view part) {
    // A view of the literal in the table. Nothing is copied until the result is put together, and
    // the returned string owns its text.
    const std::string_view label = Format(id).label;
    // Finds only the first "<"; a second varying part in the same label would be printed as it
    // stands.
    const size_t open = label.find('<');
    // Most labels have no varying part. The part given is then ignored, whatever it holds, so a
    // caller can pass one without knowing the label: Ptm gives "PolyTracker File" in any case.
    if (open == std::string_view::npos) return std::string(label);
    // The search begins at open, so only a ">" behind the "<" can end the part. Each label with a
    // "<" must have one: if none were found, close + 1 would wrap round to 0 and the whole label
    // would be added again behind the part.
    const size_t close = label.find('>', open);
    // For "Unknown RIFF file (<TYPE>)" and the part "WAVE", open is 19 and close is 24: the 19
    // characters before the bracket, then "WAVE", then the ")" from index 25 give "Unknown RIFF
    // file (WAVE)". For Mod open is 0, so the text in front is empty and "4" gives "4 Channel MOD
    // File". The part goes in unchanged, with no check of its length or characters.
    return std::string(label.substr(0, open)) + std::string(part) +
           std::string(label.substr(close + 1));
}

// Gives the lower-case word for a search. The words are literals, so the returned view stays valid
// without a copy, and the function can be used in constant expressions.
inline constexpr std::string_view FormatSearchName(FormatSearch search) {
    // There is no default case, so a compiler that warns about enum switches can point here when
    // FormatSearch gains a value that has no word yet.
    switch (search) {
        case FormatSearch::Plain: return "plain";
        case FormatSearch::Extended: return "extended";
        case FormatSearch::Custom: return "custom";
        case FormatSearch::Copy: return "copy";
    }
    // Reached only with a value that is none of the enumerators, which takes a cast to produce. It
    // also gives the function a result on every path.
    return "";
}

// Letters are equal in either case, and other characters, such as the digits of "669" or the signs
// of "$$$", only to themselves. It goes byte by byte through toupper, which suits the ASCII names
// in the table but cannot fold a letter that takes several bytes.
inline bool SameLetters(std::string_view a, std::string_view b) {
    // This form of std::equal is given the end of both views, so views of different length are
    // unequal and neither is read past its end: "MO" does not match "MOD". The form without
    // b.end() would run beyond b whenever a is the longer one.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // toupper is defined only for EOF and the values of an unsigned char. Where char is
        // signed, a byte above 127 typed by a user would be negative, so the cast has to come
        // before the call.
        return std::toupper(static_cast<unsigned char>(x)) ==
               std::toupper(static_cast<unsigned char>(y));
    });
}

// Whether a word of a type list names this format: its type or its extension, in either case.
inline bool NamesFormat(std::string_view word, const FormatRow& row) {
    // Both names of a format are accepted in full, never a part of one: "flac" and "FLA" name the
    // Flac row, "fl" does not. The answer concerns this one row. Since "psm" holds for Psm as well
    // as OldPsm, a caller that gathers the formats a word stands for has to ask about each row and
    // must not stop at the first that agrees.
    return SameLetters(word, row.type) || SameLetters(word, row.extension);
}

// Whether a word of a type list names some format.
inline bool IsKnownType(std::string_view word) {
    // Asks row after row and stops at the first that agrees, so an unknown word costs a comparison
    // with the whole table. The rows of the Container and Mode families take part too: "rff" and
    // "tmp" are known words. A caller that wants to leave those out has to look at the row's
    // family itself.
    return std::any_of(std::begin(FormatTable), std::end(FormatTable),
                       [&](const FormatRow& row) { return NamesFormat(word, row); });
}

// A set of formats, as a signature row names the ones its detector can answer with.
class FormatSet {
public:
    // Makes the empty set, as bits_ starts at zero. It has to be asked for because declaring the
    // constructor below would otherwise leave the class without a default one.
    constexpr FormatSet() = default;
    // Not explicit, so a braced list such as {FormatId::Fli, FormatId::Flc} can stand where a
    // FormatSet is expected. The order of the ids makes no difference, and an id listed twice just
    // sets the same bit again. Being constexpr, it lets a constant table hold ready-made sets.
    constexpr FormatSet(std::initializer_list<FormatId> ids) {
        for (const FormatId id : ids) Add(id);
    }
    // Adding an id that is already in the set changes nothing. There is no counterpart that takes
    // an id out, so a set can only grow; a smaller one is built anew from the ids it should hold.
    constexpr void Add(FormatId id) {
        // The quotient picks the word and the remainder the bit: Flc is 50, which gives word 0 and
        // bit 50, while an id of 70 would give word 1 and bit 6. The 1 has to be 64 bits wide
        // before it is shifted, because shifting a 32-bit int by 50 places is undefined.
        bits_[static_cast<size_t>(id) / 64] |= uint64_t{1} << (static_cast<size_t>(id) % 64);
    }
    // Takes the id apart in the same way as Add, so the two must be changed together. Like Add it
    // checks no range: an id has to be below 128.
    constexpr bool Has(FormatId id) const {
        // The shift binds more tightly than the &, so the wanted bit first moves down to place 0
        // and is then cut out. The mask is needed because higher bits come down with it: in a set
        // of Flc alone, asking for Fli shifts bit 50 by 49 places and leaves 2, and 2 & 1 is 0, so
        // the answer is false.
        return (bits_[static_cast<size_t>(id) / 64] >> (static_cast<size_t>(id) % 64) & 1) != 0;
    }
    // Names both words outright, so a longer bits_ needs this test extended; otherwise a set that
    // holds only ids from the added words would count as empty.
    constexpr bool Empty() const { return bits_[0] == 0 && bits_[1] == 0; }
    // True when the two sets share a format.
    constexpr bool Meets(const FormatSet& other) const {
        // Compares all 64 ids of a word in one step, as a bit survives the & only where both sets
        // have it. {Fli, Flc} and {Flc, Avi} meet in bit 50, while {Fli} and {Avi} leave 0 in both
        // words. An empty set meets nothing, not even itself, whereas All() meets any set that
        // holds at least one format of the table. Like Empty, this names each word and has to grow
        // along with bits_.
        return (bits_[0] & other.bits_[0]) != 0 || (bits_[1] & other.bits_[1]) != 0;
    }
    // The set of every format that has a row, the containers of unknown kind and the finds of the
    // two modes included. It is built from FormatCount, so a new row joins it with no change here.
    static constexpr FormatSet All() {
        FormatSet all;
        // Counting numbers instead of reading the rows is enough because RowsInIdOrder has shown
        // the ids to run from 0 without a gap. With 61 rows, bits 0 to 60 are set and the bits
        // above stay clear, so the set holds no number that lacks a row.
        for (size_t id = 0; id < FormatCount; ++id) all.Add(static_cast<FormatId>(id));
        return all;
    }

private:
    // Word 0 holds the ids 0 to 63 and word 1 the ids 64 to 127. With 61 formats the second word
    // stays zero and is there for growth. The braces set both words to zero; without them a set
    // made by the default constructor would start with indeterminate bits.
    std::array<uint64_t, 2> bits_{};
};
// An id of 128 would reach for bits_[2], beyond the array. To pass this limit, lengthen bits_,
// raise the number here and extend Empty and Meets in one change; Add and Has work out the word
// from the id and can stay as they are.
static_assert(FormatCount <= 128, "FormatSet holds 128 formats");

}  // namespace delvaro
