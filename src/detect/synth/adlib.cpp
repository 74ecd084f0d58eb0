// FM-synthesis tracker songs. None stores its length: D00 songs end with an end-marked word list
// behind their highest data pointer, RAD songs with their pattern of highest offset, SAdT songs
// after a size that their pattern and track counts give.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "detect/byte_walk.h"
#include "detect/detectors.h"
#include "detect/modules/chain_memo.h"

namespace delvaro {

namespace {

// Checked: the word list's end mark within its 2001 words (else low), and no data pointer, but
// those left 0, into the header (else low).
struct D00Header {
    uint8_t id[6];  // "JCH", 0x26, 0x02, 0x66
    uint8_t misc[5];
    char name[32];
    char author[32];
    uint8_t reserved[32];
    le16 pointers[5];  // from the song's first byte
};
static_assert(sizeof(D00Header) == 117 && offsetof(D00Header, name) == 11 &&
              offsetof(D00Header, pointers) == 107);

constexpr uint8_t D00Id[6] = {'J', 'C', 'H', 0x26, 0x02, 0x66};

// In the later layout the version byte (7) has bit 7 set, and an older song's header follows at
// 107, its pointers counted from its own first byte.
constexpr int64_t D00InnerAt = 107;
struct D00InnerHeader {
    uint8_t version;
    uint8_t speed;
    uint8_t songs;
    le16 pointers[5];
};
static_assert(sizeof(D00InnerHeader) == 13);

// Checked: the walks end on their end marks (else no find); an order list of at most 128 entries,
// each a pattern number below 32 or a jump (bit 7 set), and no pattern offset, but those left 0,
// into the header or the pattern offsets themselves (else medium).
struct RadHeader {
    char magic[16];  // "RAD by REALiTY!!"
    uint8_t version;
};
static_assert(sizeof(RadHeader) == 17);

// SAdT songs: the fields each generation's size comes from. Checked: at least one pattern (else
// medium: nothing to play).
constexpr int64_t SaPatternCountSa2 = 1094;
constexpr int64_t SaPatternCountSat = 1097;
constexpr int64_t SaTrackOrder = 1612;
constexpr int SaTrackOrderRows = 64;
constexpr int SaChannels = 9;

// The walks of a RAD song's description, instrument list and pattern, each recorded apart in
// the format's memo: each goes on from a position alone, so walks that meet end alike.
constexpr int RadDescriptionWalk = 1;
constexpr int RadInstrumentWalk = 2;
constexpr int RadPatternWalk = 3;
// And of a version 2.1 song: its description, and its lists of patterns and riffs.
constexpr int Rad2DescriptionWalk = 1;
constexpr int Rad2PatternListWalk = 2;

// Where the instrument list from the walk's position ends: behind its closing number 0; nothing
// where the file ends first. Each entry is a number and 11 bytes of instrument data.
std::optional<int64_t> RadInstrumentsEnd(const ChainMemo& memo, ByteWalk& walk) {
    EndingWalk trail(memo);
    for (;;) {
        if (const std::optional<int64_t> known = trail.Meet(walk.Position())) {
            if (*known == EndingWalk::Fails) return {};
            return *known;
        }
        uint8_t instrument;
        if (!walk.Next(instrument) || (instrument != 0 && !walk.Skip(11))) break;
        if (instrument == 0) return trail.Finish(walk.Position());
    }
    trail.Finish(EndingWalk::Fails);
    return {};
}

// Where the pattern from the walk's position ends: lines until the one marked last, each holding
// channel entries until the one marked last; nothing where the file ends first. A walk is at a
// line's start or at an entry's, in the last line or not, and goes on alike from the same place.
std::optional<int64_t> RadPatternEnd(const ChainMemo& memo, ByteWalk& walk) {
    enum State { LineStart = 0, Entry = 1, EntryOfLastLine = 2 };
    EndingWalk trail(memo);
    State state = LineStart;
    for (;;) {
        if (const std::optional<int64_t> known = trail.Meet(walk.Position(), state)) {
            if (*known == EndingWalk::Fails) return {};
            return *known;
        }
        if (state == LineStart) {
            uint8_t line;
            if (!walk.Next(line)) break;
            state = (line & 0x80) != 0 ? EntryOfLastLine : Entry;
            continue;
        }
        uint8_t channel, note, instrumentEffect;
        if (!walk.Next(channel) || !walk.Next(note) || !walk.Next(instrumentEffect)) break;
        if ((instrumentEffect & 0x0F) != 0 && !walk.Skip(1)) break;  // the parameter
        if ((channel & 0x80) != 0) {
            if (state == EntryOfLastLine) return trail.Finish(walk.Position());
            state = LineStart;
        }
    }
    trail.Finish(EndingWalk::Fails);
    return {};
}

// Where the lists of patterns and then riffs from the walk's position end: entries of a number and
// a pattern (a 16-bit size and that many bytes), each list closed by the number 0xFF; nothing
// where a number is none the format has or the file ends first. A walk in the same list at the
// same place goes on alike.
std::optional<int64_t> Rad2PatternListsEnd(const ChainMemo& memo, const FileView& file,
                                           int64_t at) {
    enum State { Patterns = 0, Riffs = 1 };
    EndingWalk trail(memo);
    State state = Patterns;
    for (;;) {
        if (const std::optional<int64_t> known = trail.Meet(at, state)) {
            if (*known == EndingWalk::Fails) return {};
            return *known;
        }
        uint8_t number;
        if (!file.Read(at, number)) break;
        ++at;
        if (number == 0xFF) {
            if (state == Riffs) return trail.Finish(at);
            state = Riffs;
            continue;
        }
        // Patterns are numbered 0 to 99; a riff by its pattern (0 to 9) and channel (1 to 9).
        const bool known = state == Patterns ? number < 100
                                             : number >> 4 <= 9 && (number & 15) >= 1 &&
                                                   (number & 15) <= 9;
        le16 size;
        if (!known || !file.Read(at, size)) break;
        at += 2 + int64_t{size};
    }
    trail.Finish(EndingWalk::Fails);
    return {};
}

// A pattern of a version 2.1 song: its 16-bit size, then that many bytes.
bool SkipRad2Pattern(ByteWalk& walk) {
    uint8_t low, high;
    return walk.Next(low) && walk.Next(high) && walk.Skip(low | high << 8);
}

// Reality Adlib Tracker 2.1: the flags (and the tempo where flagged), a description up to its 0
// byte, the instruments (each with its name and, where flagged, a riff), the order list, then the
// patterns and the riffs. The song ends with the riff list's closing number.
std::optional<Find> DetectRad2(const Match& m, int64_t start) {
    ByteWalk walk(m.file, start + int64_t{sizeof(RadHeader)});
    uint8_t flags;
    if (!walk.Next(flags) || (flags & 0x80) != 0) return {};  // bit 7 is not used
    Find find{start, 0, FormatId::Rad2};
    if ((flags & 0x20) != 0) {
        uint8_t low, high;
        if (!walk.Next(low) || !walk.Next(high)) return {};
        const int bpm = low | high << 8;
        if (bpm < 46 || bpm > 300) find.Doubt(Confidence::Medium, "a tempo outside 46 to 300");
    }
    const std::optional<int64_t> zero = FindByte(
        m.file, ChainMemo(m, FormatId::Rad2, Rad2DescriptionWalk), walk.Position(), 0, true);
    if (!zero) return {};
    walk.MoveTo(*zero + 1);
    // The tracker saves its instruments in ascending order, 1 to 127: at most 127 entries.
    for (int last = 0;;) {
        uint8_t number, nameLength, algorithm;
        if (!walk.Next(number)) return {};
        if (number == 0) break;
        if (number > 127 || number <= last) return {};
        last = number;
        if (!walk.Next(nameLength) || !walk.Skip(nameLength) || !walk.Next(algorithm)) return {};
        // A MIDI instrument (algorithm 7) takes 7 bytes, an FM one 24, the algorithm byte among
        // them; bit 7 flags a riff behind it.
        if (!walk.Skip((algorithm & 7) == 7 ? 6 : 23)) return {};
        if ((algorithm & 0x80) != 0 && !SkipRad2Pattern(walk)) return {};
    }
    uint8_t orders;
    if (!walk.Next(orders) || orders > 128) return {};
    for (int i = 0; i < orders; ++i) {
        uint8_t order;
        if (!walk.Next(order)) return {};
        // A jump marker names a place in the list, any other entry a pattern.
        if ((order & 0x80) != 0 ? (order & 0x7F) >= orders : order >= 100) return {};
    }
    const std::optional<int64_t> end = Rad2PatternListsEnd(
        ChainMemo(m, FormatId::Rad2, Rad2PatternListWalk), m.file, walk.Position());
    if (!end || !EndsInside(m.file, start, *end - start)) return {};
    find.length = *end - start;
    return find;
}

}  // namespace

// Vibrants D00: the highest of the five data pointers leads to a word list ended by 0xFFFF; in
// the later layout, the highest of the older header's behind the first.
std::optional<Find> DetectD00(const Match& m) {
    const int64_t start = m.position;
    D00Header h;
    if (!m.file.Read(start, h)) return {};
    if (std::memcmp(h.id, D00Id, sizeof D00Id) != 0) return {};
    const auto pointsInto = [](const auto& pointers, size_t header) {
        return std::any_of(std::begin(pointers), std::end(pointers),
                           [&](const le16& p) { return p != 0 && p < header; });
    };
    int64_t highest = 0;
    bool intoHeader = false;
    bool headersDisagree = false;
    if ((h.misc[1] & 0x80) != 0) {  // the version byte
        D00InnerHeader inner;
        if (!m.file.Read(start + D00InnerAt, inner) || inner.version > 1) return {};
        for (const le16& pointer : inner.pointers) highest = std::max<int64_t>(highest, pointer);
        highest += D00InnerAt;
        intoHeader = pointsInto(inner.pointers, sizeof inner);
        // The outer header repeats the inner one's speed and song count.
        headersDisagree = inner.speed != h.misc[2] || inner.songs != h.misc[3];
    } else {
        for (const le16& pointer : h.pointers) highest = std::max<int64_t>(highest, pointer);
        intoHeader = pointsInto(h.pointers, sizeof h);
    }
    // The list is read in whole words; a song without its end mark within 2001 words ends there.
    // The words are read at once, as many as the file holds up to that.
    constexpr int64_t MaxListBytes = 4002;
    const int64_t list = start + highest;
    const int64_t available = std::min(MaxListBytes, (m.file.Size() - list) / 2 * 2);
    if (available <= 0) return {};
    const uint8_t* words = m.file.Peek(list, available);
    if (words == nullptr) return {};
    int64_t listBytes = 0;
    bool ended = false;
    while (!ended) {
        if (listBytes == available) {
            if (available < MaxListBytes) return {};  // the file ends inside the list
            break;
        }
        ended = words[listBytes] == 0xFF && words[listBytes + 1] == 0xFF;
        listBytes += 2;
    }
    const int64_t length = highest + listBytes;
    if (!EndsInside(m.file, start, length)) return {};
    Find find{start, length, FormatId::D00, Title(h.name)};
    if (!ended) {
        find.Doubt(Confidence::Low, "no end mark in 2001 words");
    } else if (intoHeader) {
        find.Doubt(Confidence::Low, "a data pointer into the header");
    } else if (headersDisagree) {
        find.Doubt(Confidence::Medium, "the two headers' speed or song count differ");
    }
    return find;
}

// Reality Adlib Tracker 1.0 (2.1 above): the header is walked to the pattern offsets, and the
// song ends with the pattern of highest offset. Every walk stops at the end of the file, and a song cut off
// before an end mark is no find, so a find never reaches past the file.
std::optional<Find> DetectRad(const Match& m) {
    const int64_t start = m.position;
    RadHeader h;
    if (!m.file.Read(start, h)) return {};
    if (std::string_view(h.magic, sizeof h.magic) != "RAD by REALiTY!!") return {};
    if (h.version == 0x21) return DetectRad2(m, start);
    if (h.version != 0x10) return {};
    ByteWalk walk(m.file, start + int64_t{sizeof h});
    uint8_t flags;
    if (!walk.Next(flags)) return {};
    if (flags & 0x80) {  // a description, up to and including its 0 byte
        const std::optional<int64_t> zero =
            FindByte(m.file, ChainMemo(m, FormatId::Rad, RadDescriptionWalk), walk.Position(), 0,
                     true);
        if (!zero) return {};
        walk.MoveTo(*zero + 1);
    }
    const std::optional<int64_t> instrumentsEnd =
        RadInstrumentsEnd(ChainMemo(m, FormatId::Rad, RadInstrumentWalk), walk);
    if (!instrumentsEnd) return {};
    walk.MoveTo(*instrumentsEnd);
    uint8_t orders;
    if (!walk.Next(orders)) return {};
    const int64_t orderList = walk.Position();
    if (!walk.Skip(orders)) return {};
    const int64_t offsetsEnd = walk.Position() + 64 - start;
    int64_t highest = 0;
    bool offsetIntoHeader = false;
    for (int i = 0; i < 32; ++i) {
        uint8_t low, high;
        if (!walk.Next(low) || !walk.Next(high)) return {};
        const int64_t offset = low | high << 8;
        offsetIntoHeader = offsetIntoHeader || (offset != 0 && offset < offsetsEnd);
        highest = std::max<int64_t>(highest, offset);
    }
    ByteWalk pattern(m.file, start + highest);
    const std::optional<int64_t> patternEnd =
        RadPatternEnd(ChainMemo(m, FormatId::Rad, RadPatternWalk), pattern);
    if (!patternEnd) return {};
    const int64_t length = *patternEnd - start;
    if (!EndsInside(m.file, start, length)) return {};
    Find find{start, length, FormatId::Rad};
    const uint8_t* order = m.file.Peek(orderList, orders);
    const bool ordersKnown =
        order != nullptr && std::all_of(order, order + orders, [](uint8_t o) { return o < 32 || o >= 0x80; });
    if (orders > 128 || (orders > 0 && !ordersKnown) || offsetIntoHeader) {
        find.Doubt(Confidence::Medium, "order list or pattern offsets unusual");
    }
    return find;
}

// SAdT: SAT songs (versions 0 to 6) are patterns of 2880 bytes behind a fixed header; SA2 songs
// (7 to 9) are tracks of 192 bytes, as many as the highest track the patterns' order rows name.
std::optional<Find> DetectSadt(const Match& m) {
    const int64_t start = m.position;
    HeaderReader r(m.file, start);
    const uint8_t version = r.U8(4);
    if (!r.Complete() || version > 9) return {};
    int64_t length;
    FormatId format;
    int64_t patterns;
    if (version <= 6) {
        patterns = r.LE16(SaPatternCountSat);
        if (!r.Complete()) return {};
        length = int64_t{patterns} * 2880 + 1103;
        format = FormatId::Sat;
    } else {
        patterns = r.LE16(SaPatternCountSa2);
        // The order table has room for 64 patterns; a song claiming more is no SA2 song.
        if (!r.Complete() || patterns > SaTrackOrderRows) return {};
        uint8_t order[SaTrackOrderRows][SaChannels];
        if (!r.Read(SaTrackOrder, order)) return {};
        int highest = 0;
        for (int row = 0; row < patterns; ++row) {
            highest = std::max(highest, int{*std::max_element(order[row], order[row] + SaChannels)});
        }
        length = int64_t{highest} * 192 + 2190;
        format = FormatId::Sa2;
    }
    if (!EndsInside(m.file, start, length)) return {};
    Find find{start, length, format};
    // The tracker's versions count from 1; "SAdT" and a zero byte stand in the strings of
    // programs that load the format.
    if (version == 0) find.Doubt(Confidence::Low, "version 0");
    if (patterns == 0) find.Doubt(Confidence::Medium, "no patterns");
    return find;
}

}  // namespace delvaro
