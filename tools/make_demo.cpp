// Writes the demo data file: a made-up game archive (a directory, a readme, level maps, tile
// graphics, a score table) with three tracker modules stored inside it the way games store their
// music: a 4-channel "M.K." MOD, an 8-channel "8CHN" MOD and a ScreamTracker 2 module. Everything
// in it is made here; integer arithmetic and a fixed seed make the bytes the same on every run
// and every machine.
//
//   make_demo GAME.DAT [MANIFEST]
//
// The manifest, when asked for, lists each module as "offset length extension title", one a line,
// so that tests know what was embedded without asking the scanner.
#include <array>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "scan/signature_table.h"

namespace {

using namespace std::string_view_literals;
using Buffer = std::vector<uint8_t>;

void PutBe16(Buffer& b, size_t at, uint32_t value) {
    b[at] = static_cast<uint8_t>(value >> 8);
    b[at + 1] = static_cast<uint8_t>(value);
}
void PutLe16(Buffer& b, size_t at, uint32_t value) {
    b[at] = static_cast<uint8_t>(value);
    b[at + 1] = static_cast<uint8_t>(value >> 8);
}
void PutLe32(Buffer& b, size_t at, uint32_t value) {
    PutLe16(b, at, value & 0xFFFF);
    PutLe16(b, at + 2, value >> 16);
}
void PutText(Buffer& b, size_t at, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) b[at + i] = static_cast<uint8_t>(text[i]);
}
void Append(Buffer& b, const Buffer& more) { b.insert(b.end(), more.begin(), more.end()); }

// xorshift32: small, and the same sequence everywhere.
class Random {
public:
    explicit Random(uint32_t seed) : state_(seed) {}
    uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    uint8_t Byte() { return static_cast<uint8_t>(Next() >> 24); }
    uint32_t Below(uint32_t bound) { return Next() % bound; }

private:
    uint32_t state_;
};

// ---------------------------------------------------------------------------------------------
// Signatures. The scanner calls a recogniser wherever a row of its table matches; the filler must
// start none of them, so that the demo shows the modules and nothing else. The two-byte ones of
// the extended search (669 modules, FLI and FLC animations) are kept out as well.

bool RowMatchesAt(const Buffer& b, size_t p, const delvaro::Signature& row) {
    if (p + row.tested > b.size()) return false;
    for (size_t k = 0; k < row.tested; ++k) {
        if (b[p + k] < row.low[k] || b[p + k] > row.high[k]) return false;
    }
    return true;
}

bool SignatureAt(const Buffer& b, size_t p) {
    for (const delvaro::Signature& row : delvaro::SignatureTable) {
        if (RowMatchesAt(b, p, row)) return true;
    }
    for (const delvaro::Signature& row : delvaro::ExtendedSignatureTable) {
        if (RowMatchesAt(b, p, row)) return true;
    }
    return false;
}

// Breaks every signature that starts inside [begin, end) by flipping the top bit of its first
// byte: a letter or digit becomes a byte of 0x80 or above, 0xFF (an MPEG frame's sync, a JPEG
// marker) becomes 0x7F, and no signature starts with either. The check after the scrub catches
// the rare new one that a flipped byte completes.
void ScrubSignatures(Buffer& b, size_t begin, size_t end) {
    for (size_t p = begin; p < end; ++p) {
        if (SignatureAt(b, p)) b[p] ^= 0x80;
    }
}

// ---------------------------------------------------------------------------------------------
// Samples: signed 8-bit, made at the rate a MOD plays C-2 (about 8287 Hz), so that a 32-byte
// cycle sounds near middle C there.

struct Sample {
    std::string name;
    Buffer data;
    uint8_t volume;  // 0 to 64
    bool looped;     // the whole sample repeats
};

uint8_t Signed(int value) { return static_cast<uint8_t>(static_cast<int8_t>(value)); }

// Two cycles of a wave with the given share of high half (duty in 32ths).
Sample PulseWave(std::string name, int duty, int amplitude, uint8_t volume) {
    Sample s{std::move(name), {}, volume, true};
    for (int i = 0; i < 64; ++i) s.data.push_back(Signed(i % 32 < duty ? amplitude : -amplitude));
    return s;
}

Sample SawWave(uint8_t volume) {
    Sample s{"saw lead", {}, volume, true};
    for (int i = 0; i < 64; ++i) s.data.push_back(Signed(-64 + 4 * (i % 32)));
    return s;
}

// A triangle that falls in pitch and fades: a bass drum.
Sample Kick() {
    Sample s{"kick drum", {}, 64, false};
    const int length = 1200;
    uint32_t phase = 0;
    for (int i = 0; i < length; ++i) {
        const uint32_t step = i < 1100 ? 1400u - static_cast<uint32_t>(i) : 300u;
        phase += step;
        const int p = static_cast<int>((phase >> 8) & 0xFF);
        const int triangle = p < 128 ? 2 * p - 128 : 2 * (255 - p) - 128;
        s.data.push_back(Signed(triangle * (length - i) / length));
    }
    return s;
}

// Fading noise: a hi-hat.
Sample HiHat(Random& random) {
    Sample s{"hihat", {}, 40, false};
    const int length = 800;
    for (int i = 0; i < length; ++i) {
        const int noise = static_cast<int>(random.Byte()) - 128;
        // No -1: before a small negative value it reads as the sync of an MPEG audio frame.
        const int value = noise * (length - i) / length / 2;
        s.data.push_back(Signed(value == -1 ? 0 : value));
    }
    return s;
}

// ---------------------------------------------------------------------------------------------
// The music, as cells that the MOD and STM writers encode each their own way.

struct Cell {
    int note = -1;      // 0 = C-1 ... 35 = B-3
    int sample = 0;     // 1-based; 0 keeps the channel's
    int volume = -1;    // 0 to 64, or -1 for the sample's own
    int arpeggio = 0;   // the two offsets in semitones as 0xXY, 0 for none
};

struct Pattern {
    int channels;
    std::vector<Cell> cells = std::vector<Cell>(64 * static_cast<size_t>(channels));
    Cell& at(int row, int channel) { return cells[static_cast<size_t>(row * channels + channel)]; }
    const Cell& at(int row, int channel) const {
        return cells[static_cast<size_t>(row * channels + channel)];
    }
};

// A note by name, "A-1" or "C#2".
int Note(std::string_view name) {
    constexpr std::string_view letters = "C D EF G A B";
    const int semitone = static_cast<int>(letters.find(name[0])) + (name[1] == '#' ? 1 : 0);
    return (name[2] - '1') * 12 + semitone;
}

struct Chord {
    int root;  // in the first octave
    bool minor;
    int third() const { return root + (minor ? 3 : 4); }
    int fifth() const { return root + 7; }
};

enum SampleNumber { SquareBass = 1, SawLead = 2, PulsePad = 3, KickDrum = 4, Hat = 5 };

// The lead's line over one chord, as (row in the 16-row bar, note) pairs.
using Motif = std::vector<std::pair<int, int>>;
Motif RisingMotif(const Chord& c) {
    return {{0, c.fifth() + 12}, {3, c.third() + 12}, {6, c.root + 24}, {8, c.fifth() + 12},
            {10, c.third() + 12}, {12, c.root + 12}, {14, c.third() + 12}};
}
Motif FallingMotif(const Chord& c) {
    return {{0, c.root + 24}, {2, c.fifth() + 12}, {4, c.third() + 12}, {8, c.fifth() + 12},
            {11, c.third() + 12}, {14, c.root + 12}};
}

void Bass(Pattern& p, int channel, int bar, const Chord& c) {
    for (int r = 0; r < 16; r += 2) {
        p.at(bar * 16 + r, channel) = {c.root + (r % 4 == 2 ? 12 : 0), SquareBass, 40, 0};
    }
}
void Lead(Pattern& p, int channel, int bar, const Motif& motif, int volume = -1, int delay = 0) {
    for (const auto& [row, note] : motif) {
        const int at = bar * 16 + row + delay;
        if (at < 64) p.at(at, channel) = {note, SawLead, volume, 0};
    }
}
void Drums(Pattern& p, int channel, int bar) {
    for (int r = 0; r < 16; r += 2) {
        if (r % 8 == 0) p.at(bar * 16 + r, channel) = {Note("C-2"), KickDrum, -1, 0};
        else p.at(bar * 16 + r, channel) = {Note("C-3"), Hat, r % 8 == 4 ? 48 : 20, 0};
    }
}
// A broken chord: the pad note with an arpeggio on every row, as trackers need it.
void ArpeggioPad(Pattern& p, int channel, int bar, const Chord& c) {
    for (int r = 0; r < 16; ++r) {
        Cell& cell = p.at(bar * 16 + r, channel);
        cell.arpeggio = c.minor ? 0x37 : 0x47;
        if (r % 8 == 0) {
            cell.note = c.root + 12;
            cell.sample = PulsePad;
        }
    }
}

const std::array<Chord, 4> Verse = {{{Note("A-1"), true}, {Note("F-1"), false},
                                     {Note("C-1"), false}, {Note("G-1"), false}}};
const std::array<Chord, 4> Bridge = {{{Note("D-1"), true}, {Note("F-1"), false},
                                      {Note("G-1"), false}, {Note("E-1"), false}}};

// Four channels: bass, lead, broken chords, drums. Two patterns.
std::vector<Pattern> FourChannelSong() {
    std::vector<Pattern> song;
    for (const auto* chords : {&Verse, &Bridge}) {
        Pattern p{4};
        for (int bar = 0; bar < 4; ++bar) {
            const Chord& c = (*chords)[static_cast<size_t>(bar)];
            Bass(p, 0, bar, c);
            Lead(p, 1, bar, chords == &Verse ? RisingMotif(c) : FallingMotif(c));
            ArpeggioPad(p, 2, bar, c);
            Drums(p, 3, bar);
        }
        song.push_back(p);
    }
    return song;
}

// Eight channels: bass, lead, three held chord notes, kick and hat, and the lead's echo.
Pattern EightChannelPattern() {
    Pattern p{8};
    for (int bar = 0; bar < 4; ++bar) {
        const Chord& c = bar < 2 ? Verse[static_cast<size_t>(bar)] : Bridge[static_cast<size_t>(bar)];
        Bass(p, 0, bar, c);
        Lead(p, 1, bar, RisingMotif(c));
        p.at(bar * 16, 2) = {c.root + 12, PulsePad, -1, 0};
        p.at(bar * 16, 3) = {c.third() + 12, PulsePad, -1, 0};
        p.at(bar * 16, 4) = {c.fifth() + 12, PulsePad, -1, 0};
        for (int r = 0; r < 16; r += 2) {
            if (r % 8 == 0) p.at(bar * 16 + r, 5) = {Note("C-2"), KickDrum, -1, 0};
            else p.at(bar * 16 + r, 6) = {Note("C-3"), Hat, r % 8 == 4 ? 48 : 20, 0};
        }
        Lead(p, 7, bar, RisingMotif(c), 16, 3);
    }
    return p;
}

std::vector<Sample> Instruments() {
    Random noise(0x5EED0A7u);
    return {PulseWave("square bass", 16, 40, 36), SawWave(40), PulseWave("pulse pad", 8, 40, 22),
            Kick(), HiHat(noise)};
}

// ---------------------------------------------------------------------------------------------
// Module writers.

// 31-sample MOD: title, 31 sample records, song length, restart, 128 orders, the channel tag at
// 1080, the patterns of 64 rows, then the sample data.
Buffer MakeMod(std::string_view title, std::string_view tag, const std::vector<Pattern>& patterns,
               const std::vector<int>& orders, const std::vector<Sample>& samples) {
    // ProTracker periods, finetune 0, C-1 to B-3.
    constexpr std::array<uint16_t, 36> periods = {
        856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
        428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
        214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};
    const int channels = patterns.front().channels;
    Buffer mod(1084, 0);
    PutText(mod, 0, title);
    for (size_t i = 0; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        const size_t record = 20 + 30 * i;
        const auto words = static_cast<uint32_t>(s.data.size() / 2);
        PutText(mod, record, s.name);
        PutBe16(mod, record + 22, words);
        mod[record + 25] = s.volume;
        PutBe16(mod, record + 26, 0);
        PutBe16(mod, record + 28, s.looped ? words : 1);
    }
    mod[950] = static_cast<uint8_t>(orders.size());
    mod[951] = 127;
    for (size_t i = 0; i < orders.size(); ++i) mod[952 + i] = static_cast<uint8_t>(orders[i]);
    PutText(mod, 1080, tag);
    for (const Pattern& p : patterns) {
        for (int row = 0; row < 64; ++row) {
            for (int ch = 0; ch < channels; ++ch) {
                const Cell& c = p.at(row, ch);
                const int period = c.note >= 0 ? periods[static_cast<size_t>(c.note)] : 0;
                int effect = 0, param = 0;
                if (c.arpeggio != 0) {
                    param = c.arpeggio;
                } else if (c.volume >= 0) {
                    effect = 0xC;
                    param = c.volume;
                }
                mod.push_back(static_cast<uint8_t>((c.sample & 0xF0) | (period >> 8)));
                mod.push_back(static_cast<uint8_t>(period & 0xFF));
                mod.push_back(static_cast<uint8_t>((c.sample & 0x0F) << 4 | effect));
                mod.push_back(static_cast<uint8_t>(param));
            }
        }
    }
    for (const Sample& s : samples) {
        Buffer data = s.data;
        // A sample that does not loop starts with a silent word, which players repeat after it.
        if (!s.looped) data[0] = data[1] = 0;
        Append(mod, data);
    }
    return mod;
}

// ScreamTracker 2: 48-byte header, 31 sample records of 32 bytes, 128 orders, patterns of 64 rows
// of 4 channels, then the sample data, each sample at a 16-byte paragraph.
Buffer MakeStm(std::string_view title, const std::vector<Pattern>& patterns,
               const std::vector<int>& orders, const std::vector<Sample>& samples) {
    Buffer stm(1168, 0);
    PutText(stm, 0, title);
    PutText(stm, 20, "!Scream!");
    stm[28] = 0x1A;
    stm[29] = 2;     // a module, not a song alone
    stm[30] = 2;     // version 2.21
    stm[31] = 21;
    stm[32] = 0x60;  // speed 6 in the high nibble
    stm[33] = static_cast<uint8_t>(patterns.size());
    stm[34] = 64;    // global volume
    size_t dataAt = 1168 + 1024 * patterns.size();
    for (size_t i = 0; i < 31; ++i) {
        const size_t record = 48 + 32 * i;
        PutLe16(stm, record + 20, 0xFFFF);  // no loop
        if (i >= samples.size()) continue;
        const Sample& s = samples[i];
        PutText(stm, record, s.name.substr(0, 8) + ".SMP");
        PutLe16(stm, record + 14, static_cast<uint32_t>(dataAt / 16));
        PutLe16(stm, record + 16, static_cast<uint32_t>(s.data.size()));
        PutLe16(stm, record + 18, 0);
        PutLe16(stm, record + 20, s.looped ? static_cast<uint32_t>(s.data.size()) : 0xFFFF);
        stm[record + 22] = s.volume;
        PutLe16(stm, record + 24, 8363);
        dataAt += s.data.size();
    }
    for (size_t i = 0; i < 128; ++i) stm[1040 + i] = i < orders.size() ? static_cast<uint8_t>(orders[i]) : 99;
    for (const Pattern& p : patterns) {
        for (int row = 0; row < 64; ++row) {
            for (int ch = 0; ch < 4; ++ch) {
                const Cell& c = p.at(row, ch);
                // Octave in the high nibble; 0xFF for no note, 65 for no volume.
                const int note = c.note >= 0 ? (c.note / 12 + 1) << 4 | c.note % 12 : 0xFF;
                const int volume = c.volume >= 0 ? c.volume : 65;
                const int command = c.arpeggio != 0 ? 10 : 0;  // J: arpeggio
                stm.push_back(static_cast<uint8_t>(note));
                stm.push_back(static_cast<uint8_t>(c.sample << 3 | (volume & 0x07)));
                stm.push_back(static_cast<uint8_t>((volume & 0x78) << 1 | command));
                stm.push_back(static_cast<uint8_t>(c.arpeggio));
            }
        }
    }
    for (const Sample& s : samples) Append(stm, s.data);  // every length is a multiple of 16
    return stm;
}

// ---------------------------------------------------------------------------------------------
// The archive's other members.

Buffer ReadmeText() {
    constexpr std::string_view text =
        "CRYSTAL CAVERNS  -  read me first\r\n"
        "=================================\r\n"
        "\r\n"
        "Deep below the old mountain lie the Crystal Caverns, where the lanterns of the\r\n"
        "lost miners still glow. Collect all nine lanterns, keep away from the cave bats\r\n"
        "and reach the silent lake at the bottom of the world.\r\n"
        "\r\n"
        "KEYS\r\n"
        "  Arrows    walk and climb\r\n"
        "  Space     jump\r\n"
        "  Ctrl      light your lamp (it burns oil, so use it with care)\r\n"
        "  P         pause the game\r\n"
        "  Esc       back to the title screen\r\n"
        "\r\n"
        "SOUND\r\n"
        "  Music and sound effects play on a Sound Blaster or a compatible card. Run\r\n"
        "  SETUP.EXE to choose the port, the interrupt and the DMA channel.\r\n"
        "\r\n"
        "HINTS\r\n"
        "  The bats sleep while your lamp is dark. The lake has no bottom, so do not\r\n"
        "  jump in with an empty lamp. There are three secret rooms on level two.\r\n"
        "\r\n"
        "Thanks for playing, and good luck down there!\r\n";
    return Buffer(text.begin(), text.end());
}

// A tile map: width, height, then rows of tile numbers with long runs, as levels have.
Buffer LevelMap(Random& random, int width, int height) {
    constexpr std::array<uint8_t, 9> tiles = {0, 1, 2, 3, 8, 9, 16, 17, 32};
    Buffer map(4, 0);
    PutLe16(map, 0, static_cast<uint32_t>(width));
    PutLe16(map, 2, static_cast<uint32_t>(height));
    uint8_t tile = 0;
    for (int i = 0; i < width * height; ++i) {
        if (random.Below(4) == 0) tile = tiles[random.Below(tiles.size())];
        map.push_back(tile);
    }
    return map;
}

Buffer RandomBytes(Random& random, size_t count) {
    Buffer b;
    for (size_t i = 0; i < count; ++i) b.push_back(random.Byte());
    return b;
}

// Ten names of 8 bytes, each with a 32-bit score.
Buffer ScoreTable() {
    constexpr std::array<std::string_view, 10> names = {"ANNA", "MIKO", "TESS", "OLAF", "RUBY",
                                                       "KAI",  "ZOE",  "IVAN", "LENA", "OTTO"};
    Buffer table(names.size() * 12, 0);
    for (size_t i = 0; i < names.size(); ++i) {
        PutText(table, 12 * i, names[i]);
        PutLe32(table, 12 * i + 8, static_cast<uint32_t>(98500 - 7250 * i));
    }
    return table;
}

struct Member {
    std::string name;
    Buffer data;
    bool module = false;
    std::string extension, title;  // for the manifest
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: make_demo GAME.DAT [MANIFEST]\n";
        return 2;
    }

    Random random(0xD15C0DE5u);
    const std::vector<Sample> samples = Instruments();
    std::vector<Member> members;
    const auto add = [&members](std::string name, Buffer data) {
        members.push_back({std::move(name), std::move(data), false, "", ""});
    };
    const auto addModule = [&members](std::string name, Buffer data, std::string title) {
        std::string extension = name.substr(name.find('.') + 1);
        members.push_back({std::move(name), std::move(data), true, std::move(extension), std::move(title)});
    };
    add("README.TXT", ReadmeText());
    add("LEVEL1.MAP", LevelMap(random, 64, 90));
    addModule("THEME.MOD", MakeMod("Crystal Caverns", "M.K.", FourChannelSong(), {0, 1, 0, 1}, samples),
              "Crystal Caverns");
    add("TILES.GFX", RandomBytes(random, 19900));
    addModule("FINALE.MOD",
              MakeMod("Eight Channel Finale", "8CHN", {EightChannelPattern()}, {0}, samples),
              "Eight Channel Finale");
    add("LEVEL2.MAP", LevelMap(random, 64, 110));
    addModule("CAVE.STM", MakeStm("Deep Cave Echoes", FourChannelSong(), {0, 1, 1, 0}, samples),
              "Deep Cave Echoes");
    add("SCORES.TBL", ScoreTable());
    add("SOUNDS.BNK", RandomBytes(random, 4000));

    // The directory: "DVPK", version, count, then per member a 12-byte name, offset and size.
    const size_t directorySize = 8 + 20 * members.size();
    Buffer file(directorySize, 0);
    PutText(file, 0, "DVPK");
    PutLe16(file, 4, 1);
    PutLe16(file, 6, static_cast<uint32_t>(members.size()));

    struct Range {
        size_t begin, end;
    };
    std::vector<Range> filler = {{0, directorySize}};
    std::vector<size_t> tags;  // where the three module signatures stand
    std::string manifest;
    for (size_t i = 0; i < members.size(); ++i) {
        Member& m = members[i];
        // Modules go at odd offsets, as nothing in a real archive lines them up: the member
        // before takes one more byte where needed.
        if (m.module && file.size() % 2 == 0) {
            file.push_back(random.Byte());
            filler.back().end = file.size();
            PutLe32(file, 8 + 20 * (i - 1) + 16, static_cast<uint32_t>(members[i - 1].data.size() + 1));
        }
        const size_t offset = file.size();
        PutText(file, 8 + 20 * i, m.name);
        PutLe32(file, 8 + 20 * i + 12, static_cast<uint32_t>(offset));
        PutLe32(file, 8 + 20 * i + 16, static_cast<uint32_t>(m.data.size()));
        Append(file, m.data);
        if (m.module) {
            tags.push_back(offset + (m.extension == "STM" ? 24 : 1080));
            manifest += std::to_string(offset) + " " + std::to_string(m.data.size()) + " " +
                        m.extension + " " + m.title + "\n";
        } else {
            filler.push_back({offset, file.size()});
        }
    }

    // The random filler may start a signature by chance; the hand-made parts must not.
    for (const Range& r : filler) ScrubSignatures(file, r.begin, r.end);
    size_t next = 0;
    for (size_t p = 0; p < file.size(); ++p) {
        if (!SignatureAt(file, p)) continue;
        if (next < tags.size() && p == tags[next]) {
            ++next;
            continue;
        }
        std::cerr << "make_demo: a stray signature at offset " << p << "\n";
        return 1;
    }

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    out.close();
    if (!out) {
        std::cerr << "make_demo: cannot write " << argv[1] << "\n";
        return 1;
    }
    if (argc == 3) {
        std::ofstream list(argv[2], std::ios::trunc);
        list << manifest;
        list.close();
        if (!list) {
            std::cerr << "make_demo: cannot write " << argv[2] << "\n";
            return 1;
        }
    }
    return 0;
}
