// The three modes of the option word (extended search, custom header search, partial copy), the
// words and numbers that make them, and a scan without seams: whatever stands across the end of a chunk is
// found as if the chunk went on.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "detect/detectors.h"
#include "scan/custom_search.h"
#include "scan/dispatcher.h"
#include "scan/mode_words.h"
#include "scan/scan_state.h"
#include "support/chunk_scan.h"
#include "support/detector_testing.h"
#include "support/fixture_writer.h"
#include "support/recording_table.h"
#include "support/run_program.h"
#include "support/scan_harness.h"

namespace delvaro {
namespace {

using test::Bytes;
using test::CustomMode;
using test::Filler;
using test::ScanForFinds;
using test::ScanOptions;

// The words are read once, into the mode; a number is decimal or hexadecimal after $ (either
// case), below 2^63, and nothing else.
TEST(ModeWords, MakeTheModeOrSayWhatIsWrong) {
    constexpr const char* NoNumber = " is no number (decimal, or hexadecimal after $, below 2^63)";
    struct Case {
        const char* word1;
        const char* word2;
        ScanMode::Kind kind;
        int64_t number;       // the custom offset or the copy's begin
        int64_t end;          // the copy's end; -1 for END
        std::string error;
    } cases[] = {
        {"", "", ScanMode::Signatures, 0, 0, ""},
        {"Y", "5", ScanMode::Signatures, 0, 0, ""},  // no mode word: the plain search
        {"X", "", ScanMode::Extended, 0, 0, ""},
        {"xmas", "anything", ScanMode::Extended, 0, 0, ""},
        {"!AB", "", ScanMode::Custom, 0, 0, ""},
        {"!AB", "1000", ScanMode::Custom, 1000, 0, ""},
        {"!AB", "9999999999", ScanMode::Custom, 9999999999, 0, ""},
        {"!AB", "$1a", ScanMode::Custom, 26, 0, ""},
        {"!AB", "$1A", ScanMode::Custom, 26, 0, ""},
        {"!AB", "$100000000", ScanMode::Custom, 4294967296, 0, ""},
        {"!AB", "$7FFFFFFFFFFFFFFF", ScanMode::Custom, INT64_MAX, 0, ""},
        {"!AB", "$8000000000000000", ScanMode::Custom, 0, 0,
         std::string("the custom search's offset $8000000000000000") + NoNumber},
        {"!AB", "9223372036854775808", ScanMode::Custom, 0, 0,
         std::string("the custom search's offset 9223372036854775808") + NoNumber},
        {"!AB", "$", ScanMode::Custom, 0, 0, std::string("the custom search's offset $") + NoNumber},
        {"!AB", "/", ScanMode::Custom, 0, 0, std::string("the custom search's offset /") + NoNumber},
        {"!AB", "1A", ScanMode::Custom, 0, 0, std::string("the custom search's offset 1A") + NoNumber},
        {"!AB", "-5", ScanMode::Custom, 0, 0, std::string("the custom search's offset -5") + NoNumber},
        {"!AB", " 5", ScanMode::Custom, 0, 0, std::string("the custom search's offset  5") + NoNumber},
        {"!", "0", ScanMode::Custom, 0, 0,
         "the custom search needs a text of 1 to 255 characters after the !"},
        {"#0", "END", ScanMode::PartialCopy, 0, -1, ""},
        {"#$1f", "end", ScanMode::PartialCopy, 31, -1, ""},
        {"#$100", "$200", ScanMode::PartialCopy, 256, 512, ""},
        {"#100", "100", ScanMode::PartialCopy, 100, 100, ""},
        {"#/", "END", ScanMode::PartialCopy, 0, 0,
         std::string("the partial copy's begin /") + NoNumber},
        {"#", "END", ScanMode::PartialCopy, 0, 0, std::string("the partial copy's begin ") + NoNumber},
        {"#$100", "200", ScanMode::PartialCopy, 0, 0,  // 200 decimal lies before 256
         "the partial copy's end 200 lies before its begin"},
        {"#100", "EXIT", ScanMode::PartialCopy, 0, 0,
         "the partial copy's end EXIT is no number: give a number (decimal, or hexadecimal after "
         "$, below 2^63) or END"},
        {"#100", "ENDS", ScanMode::PartialCopy, 0, 0,
         "the partial copy's end ENDS is no number: give a number (decimal, or hexadecimal after "
         "$, below 2^63) or END"},
        {"#100", "", ScanMode::PartialCopy, 0, 0,
         "the partial copy's end is missing: give a number (decimal, or hexadecimal after $, "
         "below 2^63) or END"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.word1) + " " + c.word2);
        const ParsedMode parsed = ParseModeWords(c.word1, c.word2);
        EXPECT_EQ(parsed.error, c.error);
        if (!c.error.empty()) continue;
        EXPECT_EQ(parsed.mode.kind, c.kind);
        if (c.kind == ScanMode::Custom) {
            EXPECT_EQ(parsed.mode.customText, std::string(c.word1).substr(1));
            EXPECT_EQ(parsed.mode.customOffset, c.number);
        }
        if (c.kind == ScanMode::PartialCopy) {
            EXPECT_EQ(parsed.mode.copyBegin, c.number);
            EXPECT_EQ(parsed.mode.copyToEnd, c.end < 0);
            if (c.end >= 0) {
                EXPECT_EQ(parsed.mode.copyEnd, c.end);
            }
        }
    }
}

TEST(PartialCopy, TheRangeOfTheTwoWords) {
    constexpr int64_t size = 1000;
    struct Case {
        const char* begin;
        const char* end;
        int64_t start, length;  // length -1: nothing copied
    } cases[] = {
        {"#0", "END", 0, 1000},
        {"#$100", "$200", 256, 256},
        {"#100", "end", 100, 900},
        {"#$1f", "$2f", 31, 16},
        {"#100", "100", 100, 0},    // an empty copy
        {"#1000", "END", 0, -1},    // begin at the end of the file
        {"#5000", "6000", 0, -1},   // begin past it
        {"#999", "END", 999, 1},
        {"#900", "2000", 900, 1100},  // past the end: the saver writes the bytes that exist
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.begin) + " " + c.end);
        const ParsedMode parsed = ParseModeWords(c.begin, c.end);
        ASSERT_EQ(parsed.error, "");
        const auto range = PartialCopyRange(parsed.mode, size);
        if (c.length < 0) {
            EXPECT_FALSE(range.has_value());
            continue;
        }
        ASSERT_TRUE(range.has_value());
        EXPECT_EQ(range->start, c.start);
        EXPECT_EQ(range->length, c.length);
        EXPECT_EQ(range->Label(), "Partial copy");
        EXPECT_EQ(range->Extension(), "$$$");
    }
}

TEST(CustomSearch, FindsTheTextWhereverItBegins) {
    // A text that begins no signature, at the places that matter for the chunks.
    const std::string text = "QZXW";
    struct Case {
        const char* what;
        int64_t at;
        int64_t offset;
        int64_t start;      // the saved range's start
        int64_t reported;   // the position the question names
        bool found;
    } cases[] = {
        {"in the middle", 5000, 0, 5000, 4999, true},
        {"eight bytes after its start", 5000, 8, 4992, 4999, true},
        {"at the file's first byte", 0, 0, 0, 0, true},
        {"at the first byte of the second chunk", 32768, 0, 32768, 32767, true},
        {"across the seam", 32766, 0, 32766, 32765, true},
        {"starting before the file", 10, 11, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = Filler(static_cast<size_t>(c.at)) + text + Filler(40000);
        ScanOptions options;
        options.mode = CustomMode(text, c.offset);
        const auto finds = ScanForFinds(file, options);
        if (!c.found) {
            EXPECT_TRUE(finds.empty());
            continue;
        }
        ASSERT_EQ(finds.size(), 1u);
        EXPECT_EQ(finds[0].label, "Custom (QZXW) File");
        EXPECT_EQ(finds[0].position, c.reported);
        EXPECT_EQ(finds[0].start, c.start);
        EXPECT_EQ(finds[0].savedName, "1.TMP");
        EXPECT_TRUE(finds[0].savedBytes == file.substr(static_cast<size_t>(c.start)));
    }
}

TEST(CustomSearch, AOneByteTextIsAFindAtEveryOffsetOfItsByteOnce) {
    // Across a seam too: a file of two chunks and a bit, every byte the text.
    const std::string file(2 * 32768 + 3, 'Q');
    test::TempDir dir;
    const auto run = test::RunProgram({"--list", "--json", dir.write("F.DAT", file), "!Q", "0"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<int64_t> offsets;
    size_t line = 0;
    for (size_t end; (end = run.out.find('\n', line)) != std::string::npos; line = end + 1) {
        offsets.push_back(nlohmann::json::parse(run.out.substr(line, end - line)).at("offset"));
    }
    ASSERT_EQ(offsets.size(), file.size());
    for (size_t i = 0; i < offsets.size(); ++i) ASSERT_EQ(offsets[i], static_cast<int64_t>(i));
}

TEST(CustomFind, StartsOutsideTheFileAreNoFind) {
    EXPECT_FALSE(CustomFind(CustomMode("AB", 11), 10, 100).has_value());  // before the first byte
    EXPECT_TRUE(CustomFind(CustomMode("AB", 10), 10, 100).has_value());   // at it
    EXPECT_FALSE(CustomFind(CustomMode("AB", -1), 99, 100).has_value());  // at the end
    // Neither start wraps into the file.
    EXPECT_FALSE(CustomFind(CustomMode("AB", INT64_MIN), 5, 100).has_value());
    EXPECT_FALSE(CustomFind(CustomMode("AB", INT64_MAX), 5, 100).has_value());
}

// Every row of both tables, with its bytes split over the end of the chunk at every place, is
// found once, at its own position, and never again in the next chunk.
TEST(Seams, EveryRowIsFoundAcrossTheEndOfAChunk) {
    const auto check = [](std::span<const Signature> table, const char* name) {
        // The rows call a recorder instead of their detectors.
        std::vector<Signature> rows(table.begin(), table.end());
        for (Signature& row : rows) row.detector = test::Recording().rows[0].detector;
        const auto index = std::make_unique<SignatureIndex>(BuildSignatureIndex(rows));
        for (size_t r = 0; r < table.size(); ++r) {
            const Signature& s = table[r];
            for (uint32_t before = 1; before < s.tested; ++before) {
                SCOPED_TRACE(std::string(name) + " row " + std::to_string(r + 1) + ", " +
                             std::to_string(before) + " bytes in the first chunk");
                // The row's bytes at the end of a 100-byte chunk, the rest held of the next.
                uint8_t buffer[150];
                std::memset(buffer, 0x80, sizeof buffer);
                for (uint32_t k = 0; k < s.tested; ++k) buffer[100 - before + k] = s.low[k];
                test::ChunkScan scan(
                    std::string_view(reinterpret_cast<const char*>(buffer), sizeof buffer));
                test::callLog.clear();
                test::logCalls = true;
                WalkSignatures(rows, *index, scan.At(buffer, 100, 50, 1000));
                test::logCalls = false;
                ASSERT_EQ(test::callLog.size(), 1u);
                EXPECT_EQ(test::callLog[0].position, 1000 + 100 - before);
                // The next chunk begins with the rest of the bytes: none of its positions matches.
                test::callLog.clear();
                test::logCalls = true;
                WalkSignatures(rows, *index, scan.At(buffer + 100, 50, 0, 1100));
                test::logCalls = false;
                EXPECT_TRUE(test::callLog.empty());
            }
        }
    };
    check(SignatureTable, "dispatcher");
    check(ExtendedSignatureTable, "extended");
}

// A module header of the 669 kind: two sample records of 1000 and 2000 bytes, three patterns.
std::string Module669(const std::string& magic) {
    Bytes b;
    b.text(magic).fill(108, ' ').u8(2).u8(3).u8(0).fill(128, 0xFF).fill(128, 4).fill(128, 63);
    for (const uint32_t bytes : {1000u, 2000u}) b.text("sample.sam").fill(3).le32(bytes).le32(0).le32(0xFFFFF);
    const size_t length = 497 + 2 * 25 + 3 * 1536 + 3000;
    return b.str() + test::Body(length - b.size());
}

// A MOD module of one pattern and one sample of 100 words, with the given tag.
std::string SmallMod() {
    Bytes b;
    b.text("tiny").at(42).be16(100).at(1080).text("M.K.");
    return b.str() + test::Body(1024 + 200);
}

TEST(ExtendedSearch, OnlyWithTheOptionAndBeforeTheSignatureWalk) {
    const std::string module = Module669("if");
    const std::string mod = SmallMod();
    // The MOD first in the file, the 669 behind it in the same chunk.
    const std::string file = Filler(301) + mod + Filler(7) + module + Filler(99);
    const int64_t modAt = 301;
    const int64_t moduleAt = static_cast<int64_t>(301 + mod.size() + 7);
    for (const ScanMode& mode : {ScanMode{}, CustomMode("QZXW", 0)}) {
        ScanOptions options;
        options.mode = mode;
        const auto finds = ScanForFinds(file, options);
        for (const auto& f : finds) EXPECT_NE(f.label, "669 File");
    }
    {
        ScanOptions options;
        options.mode.kind = ScanMode::Extended;
        const auto finds = ScanForFinds(file, options);
        ASSERT_EQ(finds.size(), 2u);
        EXPECT_EQ(finds[0].label, "669 File");  // the extended search walks the chunk first
        EXPECT_EQ(finds[0].position, moduleAt);
        EXPECT_TRUE(finds[0].savedBytes == module);
        EXPECT_EQ(finds[1].label, "4 Channel MOD File");
        EXPECT_EQ(finds[1].position, modAt);
    }
}

TEST(ExtendedSearch, FindsAt0AndAcrossASeam) {
    const std::string module = Module669("JN");
    struct Case {
        size_t at;
    } cases[] = {{0}, {32767}, {32768}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        ScanOptions options;
        options.mode.kind = ScanMode::Extended;
        const auto finds = ScanForFinds(Filler(c.at) + module + Filler(10), options);
        ASSERT_EQ(finds.size(), 1u);
        EXPECT_EQ(finds[0].position, static_cast<int64_t>(c.at));
        EXPECT_TRUE(finds[0].savedBytes == module);
    }
}

TEST(Seams, AModuleWhoseTagStraddlesTwoChunksIsFound) {
    const std::string mod = SmallMod();
    for (const size_t tagAt : {32765u, 32766u, 32767u, 65535u}) {
        SCOPED_TRACE(tagAt);
        const auto finds = ScanForFinds(Filler(tagAt - 1080) + mod + Filler(3));
        ASSERT_EQ(finds.size(), 1u);
        EXPECT_EQ(finds[0].position, static_cast<int64_t>(tagAt - 1080));
        EXPECT_TRUE(finds[0].savedBytes == mod);
    }
}

TEST(PartialCopy, BatchRunsListAndSaveTheRangeOfTheFirstFile) {
    test::TempDir dir;
    std::string bytes(1000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    dir.write("A.DAT", bytes);
    dir.write("B.DAT", "other");
    auto run = test::RunProgram({"--yes", "--json", "*.DAT", "#$100", "$200"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json find = nlohmann::json::parse(run.out);
    EXPECT_EQ(find.at("format"), "Partial copy");
    EXPECT_EQ(find.at("ext"), "$$$");
    EXPECT_EQ(find.at("offset"), 256);
    EXPECT_EQ(find.at("length"), 256);
    EXPECT_EQ(test::ReadWholeFile(dir.file("1.$$$")), bytes.substr(256, 256));

    run = test::RunProgram({"--list", "--json", "A.DAT", "#100", "100"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out).at("length"), 0);
    // An end that is neither a number nor END is a usage error, not a copy of nothing.
    run = test::RunProgram({"--list", "A.DAT", "#100", "EXIT"}, dir.path());
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_EQ(run.out, "");
    run = test::RunProgram({"--list", "NONE.DAT", "#0", "END"}, dir.path());
    EXPECT_EQ(run.exitCode, 2);
}

TEST(PartialCopy, ABeginBeyondFourGibibytes) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "left to the builds without sanitizers";
#endif
    test::TempDir dir;
    const int64_t at = (int64_t{1} << 32) + 5;
    {
        std::ofstream big(dir.file("BIG.DAT"), std::ios::binary);
        big.seekp(at);
        big.write("tail", 4);
    }
    const auto run = test::RunProgram({"--yes", "BIG.DAT", "#$100000005", "END"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(test::ReadWholeFile(dir.file("1.$$$")), "tail");
}

}  // namespace
}  // namespace delvaro
