// Modules whose whole length follows from a few counts and sample sizes in a fixed header.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "detect/detectors.h"
#include "detect/walk_memo.h"

namespace delvaro {

namespace {

// Checks: the song length 1 to 128 and its order entries below 128 (patterns are numbered in 7
// bits); each sample's volume at most 64 and finetune at most 15; some sample data, or notes of
// voiced instruments at the note table's periods where the instruments are synthesised; the
// notes of the first pattern. An order entry out of range, eight samples or eight notes out of range, or
// samples without data or volume make a find low; a few samples or notes out of range (editors
// that left junk in unused records), a song length out of range or no sample data medium, but both
// of the last two (an empty header) low.
struct ModSample {
    char name[22];
    be16 words;  // length in 16-bit words
    uint8_t finetune;
    uint8_t volume;
    be16 repeatStart;
    be16 repeatWords;
};
static_assert(sizeof(ModSample) == 30);

struct ModHeader {
    char title[20];
    ModSample samples[31];
    uint8_t songLength;
    uint8_t restart;
    uint8_t orders[128];
    char tag[4];
};
static_assert(sizeof(ModHeader) == 1084 && offsetof(ModHeader, orders) == 952 &&
              offsetof(ModHeader, tag) == 1080);

// The channels a MOD tag announces; 0 for a tag that names no channel count.
int ModChannels(const std::array<uint8_t, 4>& tag) {
    const auto is = [&](const char* text) { return std::equal(tag.begin(), tag.end(), text); };
    if (is("M.K.") || is("M!K!") || is("FLT4")) return 4;
    if (is("FLT8") || is("OCTA")) return 8;
    const auto digit = [](uint8_t c) { return c >= '0' && c <= '9' ? c - '0' : -1; };
    if (tag[0] >= '1' && tag[0] <= '9' && tag[1] == 'C' && tag[2] == 'H' && tag[3] == 'N') {
        return digit(tag[0]);
    }
    // "10CH" to "32CH"; a leading zero or a number above 32 is no channel count.
    if (tag[0] >= '1' && digit(tag[0]) >= 0 && digit(tag[1]) >= 0 && tag[2] == 'C' && tag[3] == 'H') {
        const int channels = 10 * digit(tag[0]) + digit(tag[1]);
        return channels <= 32 ? channels : 0;
    }
    return 0;
}

// The periods of the trackers' note table (finetune 0), from the octave below the usual three to
// the one above them, which the editors of 8-channel modules write.
constexpr std::array<uint16_t, 60> NotePeriods = {
    1712, 1616, 1525, 1440, 1357, 1281, 1209, 1141, 1077, 1017, 961, 907,
    856,  808,  762,  720,  678,  640,  604,  570,  538,  508,  480, 453,
    428,  404,  381,  360,  340,  320,  302,  285,  269,  254,  240, 226,
    214,  202,  190,  180,  170,  160,  151,  143,  135,  127,  120, 113,
    107,  101,  95,   90,   85,   80,   76,   71,   67,   64,   60,  57};

bool OnNoteTable(int period) {
    return std::find(NotePeriods.begin(), NotePeriods.end(), period) != NotePeriods.end();
}

// The notes of the first pattern that play a sample whose record has a volume, at a period of
// the note table; -1 where any note has a period off the table. Synthesised instruments have no
// sample data, so these notes are what their module shows of itself: zeros hold no notes, and
// text or machine code hardly a table period.
int PlayedNotes(const uint8_t* notes, int64_t bytes, const ModHeader& h) {
    int played = 0;
    for (int64_t i = 0; i + 3 < bytes; i += 4) {
        const int sample = (notes[i] & 0xF0) | notes[i + 2] >> 4;
        const int period = (notes[i] & 0x0F) << 8 | notes[i + 1];
        if (period == 0) continue;
        if (!OnNoteTable(period) || sample > 31) return -1;
        played += sample != 0 && h.samples[sample - 1].volume != 0;
    }
    return played;
}

// The tag one tracker appends behind the sample data: 36 bytes, each stored XOR 0xDF, that begin
// "TakeTrackered with version " and end in the version, padded with "!".
constexpr int64_t TakeTrackerTagSize = 36;

constexpr std::string_view TakeTrackerText = "TakeTrackered with version ";

// Whether a tag may begin in the block of 4 KiB that holds position. Every MOD header has its
// end looked at, and in a file dense with headers those ends fall all over it: each block is
// searched for the tag's first two bytes once a scan, its answer kept in the memo, and only a
// block that holds them is read again.
bool TagMayBeginNear(const Match& m, int64_t position) {
    constexpr int64_t Block = FileView::PageSize;
    const int64_t blockStart = position - position % Block;
    WalkMemo* memo = MemoOf(m, FormatId::Mod);
    if (memo == nullptr || blockStart >= int64_t{1} << WalkMemo::PositionBits) return true;
    const int64_t key = WalkMemo::KeyOf(blockStart, 0);
    if (const std::optional<int64_t> known = memo->Recall(key)) return *known != 0;
    const int64_t span = std::min(Block, m.file.Size() - blockStart);
    const uint8_t* bytes = m.file.Peek(blockStart, span);
    if (bytes == nullptr) return true;
    const uint8_t first = static_cast<uint8_t>(TakeTrackerText[0] ^ 0xDF);
    const uint8_t second = static_cast<uint8_t>(TakeTrackerText[1] ^ 0xDF);
    bool found = bytes[span - 1] == first;  // its second byte in the next block
    for (int64_t i = 0; i + 1 < span; ++i) found |= bytes[i] == first && bytes[i + 1] == second;
    memo->Record(key, found ? 1 : 0);
    return found;
}

bool HasTakeTrackerTag(const Match& m, int64_t at) {
    const FileView& file = m.file;
    constexpr std::string_view Text = TakeTrackerText;
    if (!EndsInside(file, at, TakeTrackerTagSize) || !TagMayBeginNear(m, at)) return false;
    const uint8_t* tag = file.Peek(at, static_cast<int64_t>(Text.size()));
    if (tag == nullptr) return false;
    for (size_t k = 0; k < Text.size(); ++k) {
        if ((tag[k] ^ 0xDF) != static_cast<uint8_t>(Text[k])) return false;
    }
    return true;
}

// Checks: at most 64 patterns and sample volumes at most 64, else a find is low; the end-of-text
// byte 0x1A at 28, the file type 2 (a module) and the major version 2, else it is medium (the
// tracker name before them is long enough to stand for the format).
struct StmSample {
    char fileName[12];
    uint8_t zero;
    uint8_t disk;
    le16 paragraph;  // where in the file the sample data begins, in units of 16 bytes
    le16 length;
    le16 loopStart;
    le16 loopEnd;
    uint8_t volume;
    uint8_t reserved;
    le16 c3Speed;
    uint8_t reserved2[6];
};
static_assert(sizeof(StmSample) == 32 && offsetof(StmSample, length) == 16);

struct StmHeader {
    char title[20];
    char tracker[8];
    uint8_t eof;
    uint8_t type;
    uint8_t versionMajor;
    uint8_t versionMinor;
    uint8_t tempo;
    uint8_t patterns;
    uint8_t volume;
    uint8_t reserved[13];
    StmSample samples[31];
};
static_assert(sizeof(StmHeader) == 1040 && offsetof(StmHeader, patterns) == 33 &&
              offsetof(StmHeader, samples) == 48);

// Checks: at most 64 samples and 128 patterns, the loop order below 128, a first order in use;
// each order before the end mark 0xFF a pattern below the count (or 0xFE), with a tempo of 1 to 15
// and a break row below 64. The tables are rigid: a find with one or two entries out of range
// among more in range is medium, with more low, as is one whose counts are out of range or whose
// song is empty. Entries behind the end mark may hold anything.
struct Header669 {
    char magic[2];
    char message[108];  // three lines of 36
    uint8_t samples;
    uint8_t patterns;
    uint8_t loopOrder;
    uint8_t orders[128];
    uint8_t tempos[128];
    uint8_t breaks[128];
};
static_assert(sizeof(Header669) == 497 && offsetof(Header669, samples) == 110);

struct Sample669 {
    char fileName[13];
    le32 length;
    le32 loopStart;
    le32 loopEnd;
};
static_assert(sizeof(Sample669) == 25);

}  // namespace

// 31-sample MOD: the channel tag at 1080, then the patterns and the sample data.
std::optional<Find> DetectMod(const Match& m) {
    const int channels = ModChannels(m.bytes);
    if (channels == 0) return {};
    const int64_t start = m.position - 1080;
    ModHeader h;
    if (!m.file.Read(start, h)) return {};
    int64_t words = 0;
    for (const ModSample& s : h.samples) words += s.words;
    // Every entry counts, also those beyond the song's length. (A plain loop: it vectorises, and
    // this detector runs at every "M.K." of a file.)
    uint8_t highest = 0;
    for (const uint8_t order : h.orders) highest = std::max(highest, order);
    // An FLT8 module keeps each 8-channel pattern as two 4-channel ones of 1024 bytes, the order
    // table naming the first of each pair: the pairs up to the highest entry are stored.
    const bool flt8 = std::equal(m.bytes.begin(), m.bytes.end(), "FLT8");
    const int64_t patternBytes = flt8 ? (int64_t{highest} / 2 + 1) * 2048
                                      : (int64_t{highest} + 1) * 256 * int64_t{channels};
    int64_t length = int64_t{sizeof h} + patternBytes + 2 * words;
    if (!EndsInside(m.file, start, length)) return {};
    if (HasTakeTrackerTag(m, start + length)) length += TakeTrackerTagSize;
    Find find{start, length, FormatId::Mod, Title(h.title), std::to_string(channels)};
    int outOfRange = 0, voiced = 0;
    for (const ModSample& s : h.samples) {
        outOfRange += s.volume > 64 || s.finetune > 15;
        voiced += s.volume != 0;
    }
    // The first byte of every note holds the high bits of its sample number and period: at most
    // 0x1F with 31 samples and periods below 0x1000. A tag that stands in text ("MOCTAR",
    // "M.K., M!K!") has letters and signs there. Every module stores its first pattern.
    const int64_t firstPattern = flt8 ? 2048 : 256 * int64_t{channels};
    const uint8_t* const notes = m.file.Peek(start + int64_t{sizeof h}, firstPattern);
    if (notes == nullptr) return {};
    // Counted up to the number that makes a find low: noise dense with tags gets there soon.
    constexpr int LowStrayNotes = 8;
    int strayNotes = 0;
    for (int64_t i = 0; i < firstPattern && strayNotes < LowStrayNotes; i += 4) {
        strayNotes += notes[i] > 0x1F;
    }
    const bool songInRange = h.songLength >= 1 && h.songLength <= 128;
    // The high bits of the song's entries together (a loop without a branch: it vectorises).
    uint8_t orderBits = 0;
    for (int i = 0; i < std::min<int>(h.songLength, 128); ++i) orderBits |= h.orders[i];
    const bool ordersInRange = orderBits < 128;
    if (!ordersInRange) find.Doubt(Confidence::Low, "order entries above 127");
    if (outOfRange > 0) {
        find.Doubt(outOfRange >= 8 ? Confidence::Low : Confidence::Medium,
                   "sample volumes above 64 or finetunes above 15");
    }
    if (!songInRange && words == 0) find.Doubt(Confidence::Low, "no song and no sample data");
    if (strayNotes > 0) {
        find.Doubt(strayNotes >= LowStrayNotes ? Confidence::Low : Confidence::Medium,
                   "notes of the first pattern with samples above 31");
    }
    // Synthesised instruments have no data, but their records have volumes; zeros have neither.
    if (words == 0 && voiced == 0) find.Doubt(Confidence::Low, "no sample holds data or a volume");
    if (!songInRange) find.Doubt(Confidence::Medium, "song length out of range");
    // Notes enough on the table, each of a voiced instrument, vouch for a module without data.
    constexpr int FewestPlayedNotes = 8;
    if (words == 0 && PlayedNotes(notes, firstPattern, h) < FewestPlayedNotes) {
        find.Doubt(Confidence::Medium, "no sample holds data");
    }
    return find;
}

// ScreamTracker 2: the tracker name at 20 ends in the matched bytes; patterns of 1024 bytes from
// 1168, then the samples.
std::optional<Find> DetectStm(const Match& m) {
    const int64_t start = m.position - 24;
    StmHeader h;
    if (!m.file.Read(start, h)) return {};
    const std::string_view tracker(h.tracker, sizeof h.tracker);
    if (tracker != "!Scream!" && tracker != "BMOD2STM" && tracker != "SWavePro") return {};
    int64_t length = 1168 + 1024 * int64_t{h.patterns};
    // The sample data is stored in whole paragraphs of 16 bytes, the odd end left out.
    int64_t furthestSampleEnd = 0;
    for (const StmSample& s : h.samples) {
        length += s.length & ~0xF;
        // An empty record's paragraph means nothing.
        if (s.length != 0) {
            furthestSampleEnd = std::max(furthestSampleEnd, 16 * int64_t{s.paragraph} + s.length);
        }
    }
    // Rounding down leaves out up to 15 real bytes of each sample; where the samples' own
    // positions show that they reach that far, the module is cut where its last sample ends.
    if (furthestSampleEnd > length && furthestSampleEnd - length < 16 * 31 &&
        EndsInside(m.file, start, furthestSampleEnd)) {
        length = furthestSampleEnd;
    }
    if (!EndsInside(m.file, start, length)) return {};
    Find find{start, length, FormatId::Stm, Title(h.title)};
    bool loudSample = false;
    for (const StmSample& s : h.samples) loudSample = loudSample || s.volume > 64;
    if (h.patterns > 64 || loudSample) {
        find.Doubt(Confidence::Low, "more than 64 patterns or sample volumes above 64");
    }
    if (h.eof != 0x1A || h.type != 2 || h.versionMajor != 2) {
        find.Doubt(Confidence::Medium, "end-of-text byte, file type or version unusual");
    }
    return find;
}

// 669: "if" or "JN" at 0, sample records of 25 bytes after the header, then patterns of 1536
// bytes and the samples.
std::optional<Find> Detect669(const Match& m) {
    const int64_t start = m.position;
    Header669 h;
    if (!m.file.Read(start, h)) return {};
    int64_t sampleBytes = 0;
    if (h.samples > 0) {
        // The records at once; only the low half of each length counts: a 70000-byte sample adds
        // 4464.
        const uint8_t* records = m.file.Peek(start + int64_t{sizeof h}, 25 * int64_t{h.samples});
        if (records == nullptr) return {};
        for (int i = 0; i < h.samples; ++i) {
            Sample669 s;
            std::memcpy(&s, records + 25 * i, sizeof s);
            sampleBytes += s.length & 0xFFFF;
        }
    }
    const int64_t length =
        int64_t{sizeof h} + 25 * int64_t{h.samples} + 1536 * int64_t{h.patterns} + sampleBytes;
    if (!EndsInside(m.file, start, length)) return {};
    Find find{start, length, FormatId::F669, Title(std::string_view(h.message, 36))};
    if (h.samples > 64 || h.patterns > 128 || h.loopOrder >= 128) {
        find.Doubt(Confidence::Low, "sample, pattern or loop count out of range");
    }
    if (h.orders[0] == 0xFF) find.Doubt(Confidence::Low, "no order in the song");
    int badEntries = 0, goodEntries = 0;
    for (int i = 0; i < 128 && h.orders[i] != 0xFF; ++i) {
        if (h.orders[i] == 0xFE) continue;
        const bool bad = h.orders[i] >= h.patterns || h.tempos[i] == 0 || h.tempos[i] > 15 ||
                         h.breaks[i] >= 64;
        badEntries += bad;
        goodEntries += !bad;
    }
    if (badEntries > 0) {
        find.Doubt(badEntries > 2 || badEntries >= goodEntries ? Confidence::Low
                                                               : Confidence::Medium,
                   "order entries with a pattern, tempo or break out of range");
    }
    return find;
}

}  // namespace delvaro
