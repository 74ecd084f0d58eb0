#include "scan/dispatcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "scan/scan_state.h"
#include "support/chunk_scan.h"
#include "support/corpus.h"
#include "support/demo_file.h"
#include "support/fixture_writer.h"
#include "support/recording_table.h"

namespace delvaro {
namespace {

using Call = test::RowCall;

// The bytes the walks run over, as large as a read block with the room before it.
uint8_t buffer[ChunkSize + LookaheadSize + ReadBlockSize];
// The walk that WithEachWalk has chosen.
WalkKind walk = WalkKind::Widest;

// Walks the buffer as a whole file of the given length and returns the calls.
std::vector<Call> WalkFile(uint32_t length) {
    ScanSettings settings;
    settings.walk = walk;
    test::ChunkScan scan(std::string_view(reinterpret_cast<const char*>(buffer), length), settings);
    test::callLog.clear();
    test::logCalls = true;
    WalkSignatures(test::Recording().rows, test::Recording().index, scan.At(buffer, length, 0, 0));
    test::logCalls = false;
    return test::callLog;
}

// Puts the bytes at the position of a chunk of the given length, the file's first (filled with
// bytes that begin no signature), walks it and returns the calls.
std::vector<Call> Walk(uint32_t length, uint32_t position, const std::string& bytes) {
    std::memset(buffer, 0x80, sizeof buffer);
    std::memcpy(buffer + position, bytes.data(), bytes.size());
    return WalkFile(length);
}

// Runs the body with each walk the processor has: 64 positions at a time, 32, and one.
template <class Body>
void WithEachWalk(Body body) {
#if defined(__x86_64__)
    EXPECT_EQ(WalkAvailable(WalkKind::Avx512),
              __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi"));
    EXPECT_EQ(WalkAvailable(WalkKind::Avx2), __builtin_cpu_supports("avx2") != 0);
#endif
    const std::pair<WalkKind, const char*> walks[] = {{WalkKind::Avx512, "64 positions a step"},
                                                      {WalkKind::Avx2, "32 positions a step"},
                                                      {WalkKind::Plain, "one position at a time"}};
    for (const auto& [kind, name] : walks) {
        if (!WalkAvailable(kind)) continue;
        walk = kind;
        SCOPED_TRACE(name);
        body();
    }
    walk = WalkKind::Widest;
}

TEST(Dispatcher, SignatureCases) {
    using Calls = std::vector<Call>;
    const std::string pcxTag("\x0A\x05\x63\x08", 4);
    struct Case {
        uint32_t length, position;
        std::string bytes;
        Calls expected;
    } cases[] = {
        {0, 0, "M.K.", {}},                               // an empty chunk calls nothing
        {32768, 1080, "M.K.", {{33, 1080}}},
        {32768, 1080, "M!K!", {{32, 1080}}},
        {32768, 9, "8CHN", {{7, 9}}},
        {32768, 9, "1CHN", {{7, 9}}},
        {32768, 9, "0CHN", {}},
        {32768, 9, "12CH", {{6, 9}}},
        {32768, 9, "10CH", {{6, 9}}},
        {32768, 9, "32CH", {{6, 9}}},
        // The row is a byte range; the MOD detector turns down numbers above 32.
        {32768, 9, "33CH", {{6, 9}}},
        {32768, 9, "39CH", {{6, 9}}},
        {32768, 9, "40CH", {}},
        {32768, 9, "09CH", {}},                           // a leading zero is no channel count
        {32768, 9, "FLT4", {{19, 9}}},
        {32768, 9, "FLT8", {{20, 9}}},
        {32768, 9, "OCTA", {{39, 9}}},
        {32768, 9, "Exte", {{16, 9}}},
        {32768, 9, "Extr", {{17, 9}}},
        {32768, 9, "RIFF", {{47, 9}}},
        {32768, 9, "RIX3", {{48, 9}}},
        {32768, 9, "riff", {}},
        {32768, 9, "form", {}},
        {32768, 9, "m.k.", {}},
        {32768, 9, "MTMx", {{35, 9}}},
        {32768, 9, "MThd", {{36, 9}}},
        {32768, 9, "MTxd", {}},
        {32768, 9, "MThx", {}},
        {32768, 9, std::string("MXM\0", 4), {{38, 9}}},
        {32768, 9, "MXM!", {}},
        {32768, 9, pcxTag, {{2, 9}}},                  // its third byte is not looked at
        {32768, 9, std::string("\x0A\x05\x63\x09", 4), {}},
        {32768, 9, "FORM.K.", {{21, 9}, {33, 12}}},  // overlapping finds, each its own
        {32768, 9, "M.K.M.K.", {{33, 9}, {33, 13}}},
        {32768, 9, "mdat", {{60, 9}}},
        {32768, 9, "ftyp", {{59, 9}}},
        {32768, 9, "ID3\x03", {{26, 9}}},
        {32768, 9, "ID3\x05", {}},                      // no ID3v2.5
        {32768, 9, "Xing", {{53, 9}}},
        {32768, 9, "fLaC", {{57, 9}}},
        {32768, 9, "wide", {{63, 9}}},
        {32768, 9, "\xFF\xD8\xFF\xE1", {{71, 9}}},
        {32768, 9, "\xFF\xD8\xFF\xDB", {{70, 9}}},
        {32768, 9, "\xFF\xD8\xFF\xE0", {}},           // JFIF's, found by its own row
        {32768, 9, "2STM", {{8, 9}}},
        {32768, 9, "eam!", {{56, 9}}},
        {32768, 9, "ePro", {{55, 9}}},
        {32768, 9, "IMPM", {{27, 9}}},
        {32768, 9, "IMPm", {}},
        {32768, 9, "OggS", {{40, 9}}},
        {32768, 9, "Oggs", {}},
        {32768, 9, "\x89PNG", {{68, 9}}},
        {32768, 9, "\x89PNg", {}},
        // Compressed data: gzip flags with their reserved bits clear, zlib flags whose check holds.
        {32768, 9, "PK\x03\x04", {{42, 9}}},
        {32768, 9, "\x1F\x8B\x08\x1F", {{3, 9}}},
        {32768, 9, "\x1F\x8B\x08\x20", {}},
        {32768, 9, "x\x9C", {{66, 9}}},
        {32768, 9, "x\x9D", {}},
        // The end of the chunk: a row needs every byte it tests inside it.
        {100, 98, "BM", {{10, 98}}},
        {100, 99, "B", {}},
        {100, 97, "AMF", {{9, 97}}},
        {100, 97, "MThd", {}},                            // "d" lies past the chunk
        {100, 97, "MTM", {{35, 97}}},
        {100, 96, "M.K.", {{33, 96}}},
        {100, 96, "\xFF\xD8\xFF\xFE", {{71, 96}}},         // the last row, at the chunk's end
        {32768, 32765, "M.K", {}},
        {2, 0, "BM", {{10, 0}}},
        {1, 0, "BM", {}},
    };
    WithEachWalk([&] {
        for (const Case& c : cases) {
            EXPECT_EQ(Walk(c.length, c.position, c.bytes), c.expected)
                << "bytes \"" << c.bytes << "\" at " << c.position << " of " << c.length;
        }
    });
}

TEST(Dispatcher, EveryRowOfTheProgramTableCallsItsOwnRecorder) {
    // Each row's own bytes, at a position where nothing else stands, call that row alone.
    for (size_t r = 0; r < SignatureCount; ++r) {
        const Signature& s = SignatureTable[r];
        std::string bytes;
        for (size_t k = 0; k < s.tested; ++k) bytes += static_cast<char>(s.low[k] == 0 && s.high[k] == 0xFF ? 'z' : s.low[k]);
        const std::vector<Call> found = Walk(32768, 100, bytes);
        ASSERT_EQ(found.size(), 1u) << "row " << r + 1;
        EXPECT_EQ(found[0].row, static_cast<int>(r) + 1);
    }
}

TEST(Dispatcher, TheMusicRowsCallTheirDetectors) {
    EXPECT_EQ(SignatureTable[32].detector, &DetectMod);  // "M.K."
    EXPECT_EQ(SignatureTable[5].detector, &DetectMod);   // "nnCH"
    EXPECT_EQ(SignatureTable[7].detector, &DetectStm);   // "2STM"
    EXPECT_EQ(SignatureTable[55].detector, &DetectStm);  // "eam!"
    EXPECT_EQ(SignatureTable[26].detector, &DetectIt);   // "IMPM"
}

std::vector<FormatId> Ids(const FormatSet& set) {
    std::vector<FormatId> ids;
    for (size_t id = 0; id < FormatCount; ++id) {
        if (set.Has(static_cast<FormatId>(id))) ids.push_back(static_cast<FormatId>(id));
    }
    return ids;
}

TEST(SignatureTables, ASearchGathersItsRowsSignaturesOnceEachInTheOrderOfTheirBytes) {
    const auto row = [](FormatId id, FormatSearch search, SignatureList signatures) {
        return FormatRow{id, "T", "T", "T", FormatFamily::Sound, search,
                         Decoder::None, Verdict::None, signatures, "header"};
    };
    const FormatRow rows[] = {
        row(FormatId::Wave, FormatSearch::Plain, {RiffSignature, Sig("MThd", DetectMidi)}),
        row(FormatId::Avi, FormatSearch::Plain, {RiffSignature}),
        row(FormatId::Fli, FormatSearch::Extended, {Sig("\x11\xAF", DetectFli)}),
        row(FormatId::Midi, FormatSearch::Plain, {Sig("MThd", DetectMidi), Sig("BM", DetectBmp)}),
        // The same bytes with another detector stay a signature of their own.
        row(FormatId::Mod, FormatSearch::Plain, {Sig("MThd", DetectMod)}),
    };
    const GatheredSignatures plain = GatherSignatures(rows, FormatSearch::Plain);
    ASSERT_EQ(plain.count, 4u);
    EXPECT_EQ(plain.rows[0].detector, &DetectBmp);
    EXPECT_EQ(Ids(plain.rows[0].formats), std::vector{FormatId::Midi});
    const std::vector<Detector> thd = {plain.rows[1].detector, plain.rows[2].detector};
    EXPECT_TRUE(thd == std::vector<Detector>({&DetectMod, &DetectMidi}) ||
                thd == std::vector<Detector>({&DetectMidi, &DetectMod}));
    const size_t midi = plain.rows[1].detector == &DetectMidi ? 1 : 2;
    EXPECT_EQ(Ids(plain.rows[midi].formats), (std::vector{FormatId::Midi, FormatId::Wave}));
    EXPECT_EQ(plain.rows[3].detector, &DetectRiff);
    EXPECT_EQ(Ids(plain.rows[3].formats), (std::vector{FormatId::Wave, FormatId::Avi}));
    // Which of the two "MThd" rows a walk would call is left to their order: refused.
    EXPECT_FALSE(NoTwoMatchTheSameBytes(std::span(plain.rows).first(plain.count)));

    const GatheredSignatures extended = GatherSignatures(rows, FormatSearch::Extended);
    ASSERT_EQ(extended.count, 1u);
    EXPECT_EQ(Ids(extended.rows[0].formats), std::vector{FormatId::Fli});
}

TEST(SignatureTables, TwoSignaturesOverlapWhereSomeBytesMatchBoth) {
    const auto sig = [](FormatSignature s) { return Signature{s, {}}; };
    const Signature jpegTables =
        sig(RangeAt(Sig("\xFF\xD8\xFF\xC0", DetectJpegStart), 3, 0xC0, 0xDD));
    const struct {
        const char* pair;
        Signature a, b;
        bool overlap;
    } cases[] = {
        {"ranges that share a value",
         sig(RangeAt(Sig("10CH", DetectMod), 0, '1', '3')), sig(Sig("30CH", DetectMod)), true},
        {"ranges side by side", jpegTables,
         sig(RangeAt(Sig("\xFF\xD8\xFF\xDE", DetectJpegStart), 3, 0xDE, 0xFE)), false},
        {"ranges meeting at their ends", jpegTables,
         sig(RangeAt(Sig("\xFF\xD8\xFF\xDD", DetectJpeg), 3, 0xDD, 0xE0)), true},
        {"a signature and a longer one it begins", sig(Sig("MTM", DetectMtm)),
         sig(Sig("MTMx", DetectMod)), true},
        {"one byte apart", sig(Sig("MTM", DetectMtm)), sig(Sig("MThd", DetectMidi)), false},
        {"a byte not looked at",
         sig(AnyAt(Sig(std::string_view("\x0A\x05\x00\x08", 4), DetectPcx), 2)),
         sig(Sig("\x0A\x05\x7F\x08", DetectMod)), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Overlap(c.a, c.b), c.overlap) << c.pair;
        EXPECT_EQ(Overlap(c.b, c.a), c.overlap) << c.pair;
        const Signature both[] = {c.a, c.b};
        EXPECT_EQ(NoTwoMatchTheSameBytes(both), !c.overlap) << c.pair;
    }
}

// The program's table matched the slow way: every row in order at every position of a chunk that
// begins at chunkStart of the file and has `available` bytes to look at (its own and those held
// behind it), each tested byte against the row's range. The walk must make exactly the same calls
// over any bytes.
std::vector<Call> ReferenceWalk(const uint8_t* chunk, uint32_t length, uint32_t available,
                                int64_t chunkStart) {
    std::vector<Call> found;
    for (uint32_t p = 0; p < length; ++p) {
        for (size_t r = 0; r < SignatureCount; ++r) {
            const Signature& row = SignatureTable[r];
            if (p + row.tested > available) continue;  // a byte past the end matches nothing
            bool match = true;
            for (uint32_t k = 0; k < row.tested && match; ++k) {
                const uint8_t b = chunk[p + k];
                match = b >= row.low[k] && b <= row.high[k];
            }
            if (!match) continue;
            found.push_back({static_cast<int>(r) + 1, chunkStart + p});
            break;
        }
    }
    return found;
}

// The program's walk over the same chunk, placed at an offset of the buffer as a read block
// places it, with the bytes held behind it.
std::vector<Call> ProgramWalk(const std::vector<uint8_t>& bytes, uint32_t offset, uint32_t length,
                              uint32_t available, int64_t chunkStart) {
    std::memcpy(buffer + offset, bytes.data(), bytes.size());
    ScanSettings settings;
    settings.walk = walk;
    test::ChunkScan scan(
        std::string_view(reinterpret_cast<const char*>(buffer), offset + bytes.size()), settings);
    test::callLog.clear();
    test::logCalls = true;
    WalkSignatures(test::Recording().rows, test::Recording().index,
                   scan.At(buffer + offset, length, available - length, chunkStart));
    test::logCalls = false;
    return test::callLog;
}

TEST(Dispatcher, MakesTheSameCallsAsTheRowsTestedOneByOne) {
    // Bytes drawn from the signatures' own letters, so that near misses and overlaps abound.
    const std::string alphabet = std::string("\x0A\x05\x08\xFE\x1A\x00\x01\x89 .!_", 12) +
                                 "0123456789snCHNSTMAFBRTeaDLxrOG8IJPKhdUXEQWlzimtg";
    WithEachWalk([&] {
        std::mt19937 random(2026);
        for (int round = 0; round < 1000; ++round) {
            const uint32_t length = round % 4 == 0 ? static_cast<uint32_t>(random() % 70)
                                                   : static_cast<uint32_t>(random() % 4096);
            const uint32_t held = static_cast<uint32_t>(random() % 5);  // of the next chunk
            const uint32_t offset = static_cast<uint32_t>(random() % 64);
            std::vector<uint8_t> chunk(length + held + 4, 0x80);
            for (uint32_t p = 0; p < length + held; ++p) {
                chunk[p] = random() % 8 == 0
                               ? static_cast<uint8_t>(random())
                               : static_cast<uint8_t>(alphabet[random() % alphabet.size()]);
            }
            // Bytes past the end of the file that would complete a signature must not count.
            std::memcpy(chunk.data() + length + held, "M.K.", 4);
            const int64_t chunkStart = 32768 * int64_t{round};
            ASSERT_EQ(ProgramWalk(chunk, offset, length, length + held, chunkStart),
                      ReferenceWalk(chunk.data(), length, length + held, chunkStart))
                << "round " << round << ", length " << length << ", held " << held;
        }
    });
}

TEST(Dispatcher, TextAndEveryRowNearBothEndsOfAChunk) {
    // Prose with capitals, digits and the letter pairs that begin rows ("Ex", "Fu", "MT"...).
    const char* words[] = {"The", "Extended", "Extra", "Funky", "Creative", "MThd", "music",
                           "RIFFs", "RAD", "dlzx", "ePro", "BMP", "12CH", "8CHN", "M.K.", "mdat",
                           "of", "a", "SCRM", "GDM", "JCH", "LPF", "PSM", "form", "riff", "ended",
                           "IMPM", "Ogg", "OggS", "PNG", "\x89PNG"};
    std::mt19937 random(7);
    std::vector<uint8_t> text;
    while (text.size() < 20000) {
        for (const char c : std::string(words[random() % std::size(words)])) text.push_back(static_cast<uint8_t>(c));
        text.push_back(random() % 9 == 0 ? '\n' : ' ');
    }
    WithEachWalk([&] {
        for (const uint32_t held : {0u, 3u}) {
            const uint32_t length = static_cast<uint32_t>(text.size()) - 4;
            ASSERT_EQ(ProgramWalk(text, 5, length, length + held, 0),
                      ReferenceWalk(text.data(), length, length + held, 0));
        }
        // Each row's bytes at every position near the start and the end of a chunk of 4096
        // bytes, with the next chunk's bytes behind it or the end of the file.
        for (size_t r = 0; r < SignatureCount; ++r) {
            const Signature& s = SignatureTable[r];
            for (const uint32_t held : {0u, 3u}) {
                for (uint32_t p = 0; p < 4096 + held; p = p == 40 ? 4096 - 40 : p + 1) {
                    std::vector<uint8_t> chunk(4096 + held + 4, 0x80);
                    for (uint32_t k = 0; k < s.tested && p + k < chunk.size(); ++k) {
                        chunk[p + k] = s.high[k];
                    }
                    ASSERT_EQ(ProgramWalk(chunk, 0, 4096, 4096 + held, 1 << 20),
                              ReferenceWalk(chunk.data(), 4096, 4096 + held, 1 << 20))
                        << "row " << r + 1 << " at " << p << ", held " << held;
                }
            }
        }
    });
}

// The type filter skips a row none of whose formats is wanted, so every row must name each format
// its detector gives. Each detector of both tables is called at every position of every real file
// and of the demo file, and every find it gives must be of a format its row names.
struct RowFormatCheck {
    static inline std::vector<std::string> strays;
    static inline std::span<const Signature> table;
    template <size_t R>
    static std::optional<Find> Call(const Match& m) {
        std::optional<Find> find = table[R].detector(m);
        if (find && !table[R].formats.Has(find->format)) {
            const Signature& row = table[R];
            strays.push_back("row " + std::to_string(R + 1) + " (\"" +
                             std::string(row.low.begin(), row.low.begin() + row.tested) +
                             "\") gives " + find->Label());
        }
        return find;
    }
    template <size_t... R>
    static std::vector<Signature> Rows(std::span<const Signature> of, std::index_sequence<R...>) {
        table = of;
        std::vector<Signature> rows(of.begin(), of.end());
        ((rows[R].detector = rows[R].detector != nullptr ? &Call<R> : nullptr), ...);
        return rows;
    }
};

TEST(Dispatcher, EveryRowNamesTheFormatsItsDetectorGives) {
    DELVARO_NEED_CORPUS(test::CorpusPath());
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(test::CorpusPath())) {
        if (entry.is_regular_file()) files.push_back(test::ReadWholeFile(entry.path()));
    }
    test::TempDir dir;
    ASSERT_EQ(test::RunMakeDemo(dir.file("GAME.DAT"), dir.file("manifest")), 0);
    files.push_back(test::ReadWholeFile(dir.file("GAME.DAT")));
    const auto check = [&](std::span<const Signature> table, auto rowCount) {
        const std::vector<Signature> rows = RowFormatCheck::Rows(table, rowCount);
        const auto index = std::make_unique<SignatureIndex>(BuildSignatureIndex(rows));
        int finds = 0;
        for (const std::string& bytes : files) {
            test::ChunkScan scan(bytes);
            const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
            WalkSignatures(rows, *index,
                           scan.At(data, static_cast<uint32_t>(bytes.size()), 0, 0));
            finds += static_cast<int>(scan.sink.finds.size());
        }
        EXPECT_GT(finds, 0);
    };
    RowFormatCheck::strays.clear();
    check(SignatureTable, std::make_index_sequence<SignatureCount>());
    check(ExtendedSignatureTable, std::make_index_sequence<std::size(ExtendedSignatureTable)>());
    EXPECT_EQ(RowFormatCheck::strays, std::vector<std::string>{});
}

// The type filter's work is skipped, not only its finds: a row none of whose formats is wanted
// calls nothing, and the walk goes on past it.
TEST(Dispatcher, ARowOfNoWantedFormatCallsNothing) {
    const std::string bytes = std::string(100, '\x80') + "RIFF" + std::string(100, '\x80') + "MThd" +
                              std::string(100, '\x80');
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    for (const bool midiWanted : {true, false}) {
        ScanSettings settings;
        settings.formats = midiWanted ? FormatSet{FormatId::Midi, FormatId::Wave}
                                      : FormatSet{FormatId::Wave};
        test::ChunkScan scan(bytes, settings);
        test::callLog.clear();
        test::logCalls = true;
        WalkSignatures(test::Recording().rows, test::Recording().index,
                       scan.At(data, static_cast<uint32_t>(bytes.size()), 0, 0));
        test::logCalls = false;
        ASSERT_EQ(test::callLog.size(), midiWanted ? 2u : 1u) << midiWanted;
        EXPECT_EQ(test::callLog[0].position, 100);
    }
}

// Esc or a signal inside a detector's walk: once the check says stop, every read fails, the
// detector gives up, and nothing it gave is offered.
TEST(Dispatcher, ADetectorCutShortOffersNothing) {
    test::TempDir dir;
    ASSERT_EQ(test::RunMakeDemo(dir.file("GAME.DAT"), dir.file("manifest")), 0);
    // The demo file over and over: enough reads for the check to be asked.
    std::string bytes;
    for (int copy = 0; copy < 64; ++copy) bytes += test::ReadWholeFile(dir.file("GAME.DAT"));
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    struct Answer final : StopCheck {
        explicit Answer(bool stop) : stop_(stop) {}
        bool StopRequested() override {
            ++asked;
            return stop_;
        }
        int asked = 0;

    private:
        bool stop_;
    };
    size_t finds[2] = {};
    for (const bool stop : {false, true}) {
        Answer answer(stop);
        test::ChunkScan scan(bytes);
        scan.view.SetStopCheck(&answer);
        DispatchSignatures(scan.At(data, static_cast<uint32_t>(bytes.size()), 0, 0));
        EXPECT_GT(answer.asked, 0) << stop;
        EXPECT_EQ(scan.view.Stopped(), stop);
        // Once told to stop, the view fails every read without asking again.
        if (stop) {
            EXPECT_EQ(answer.asked, 1);
        }
        finds[stop ? 1 : 0] = scan.sink.finds.size();
    }
    EXPECT_EQ(finds[0], 64 * test::ReadManifest(dir.file("manifest")).size());
    // The finds before the stop are offered; none after it.
    EXPECT_LT(finds[1], finds[0]);
}

}  // namespace
}  // namespace delvaro
