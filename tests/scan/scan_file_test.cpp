#include "scan/scan_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "console/headless_display.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "platform/test_hooks.h"
#include "support/chunk_scan.h"
#include "support/corpus.h"
#include "support/demo_file.h"
#include "support/fixture_writer.h"

namespace delvaro {
namespace {

// Records how far each chunk has read, and the file's mode while it is scanned.
struct ChunkRecorder : ScanObserver {
    void Progress(const std::string& path, uint64_t bytesRead, uint64_t size) override {
        chunks.push_back(bytesRead);
        sizes.push_back(size);
        struct stat st {};
        stat(path.c_str(), &st);
        modeDuringScan = st.st_mode & 07777;
    }
    std::vector<uint64_t> chunks;  // bytesRead after each chunk
    std::vector<uint64_t> sizes;
    mode_t modeDuringScan = 0;
};

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

class ScanFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetTextMemory();
        SetDisplay(&display);
    }
    // TearDown runs before the fixture's members are destroyed, so the global display pointer is
    // withdrawn while display still exists.
    void TearDown() override { SetDisplay(nullptr); }
    // The file as the file loop hands it over: the first of three.
    static FileToScan Target(const std::string& path) {
        // The size is the one in the directory record, taken before the scan; the 2 is the number
        // shown as still to be scanned.
        FindRecord record;
        EXPECT_EQ(FindFirstFile(path, record), 0);
        return FileToScan{path, record.size, 2};
    }
    FileScanResult Scan(const std::string& path) { return scanner.ScanFile(Target(path)); }

    HeadlessDisplay display;
    test::TempDir dir;
    ChunkRecorder recorder;
    ScanSettings settings;
    test::KeepingSink sink;
    EscapeStop escape;
    FileScanner scanner{settings, sink, &recorder, &escape};
};

// Every chunk but the last is whole; a whole last one is followed by one more step, which finds
// the end.
TEST_F(ScanFileTest, ReadsWholeChunksUntilAShortOne) {
    using Chunks = std::vector<uint64_t>;
    struct Case {
        size_t size;
        Chunks expected;
    } cases[] = {
        {0, {}},
        {10, {10}},
        {32766, {32766}},
        {32767, {32767}},
        {32768, {32768, 32768}},
        {65536, {32768, 65536, 65536}},
        {65537, {32768, 65536, 65537}},
    };
    for (const Case& c : cases) {
        recorder.chunks.clear();
        recorder.sizes.clear();
        const FileScanResult result =
            Scan(dir.write("f" + std::to_string(c.size), std::string(c.size, 'x')));
        EXPECT_TRUE(result.complete);
        EXPECT_EQ(recorder.chunks, c.expected) << c.size;
        EXPECT_EQ(recorder.sizes, Chunks(c.expected.size(), c.size)) << c.size;
        EXPECT_EQ(result.bytesRead, c.size);
    }
}

// A text is found wherever it lies against the seams of the chunks and of the read blocks, once.
TEST_F(ScanFileTest, ATextAcrossTheSeamsOfChunksAndBlocksIsFoundOnce) {
    settings.mode.kind = ScanMode::Custom;
    settings.mode.customText = "SEAM";
    // Blocks as short as they may be, so that a file of a few of them crosses every kind of seam.
    FileScanner small{settings, sink, nullptr, nullptr, 0};
    const int64_t block = int64_t{ChunkSize} + LookaheadSize;
    const std::string filler(static_cast<size_t>(4 * block), '.');
    std::vector<int64_t> places = {0, static_cast<int64_t>(filler.size()) - 4};
    for (const int64_t seam : {int64_t{ChunkSize}, block, 2 * block, 3 * int64_t{ChunkSize}}) {
        for (const int64_t at : {seam - 4, seam - 3, seam - 1, seam}) places.push_back(at);
    }
    for (const int64_t at : places) {
        std::string bytes = filler;
        bytes.replace(static_cast<size_t>(at), 4, "SEAM");
        sink.finds.clear();
        EXPECT_TRUE(small.ScanFile(Target(dir.write("seams.dat", bytes))).complete);
        ASSERT_EQ(sink.finds.size(), 1u) << at;
        EXPECT_EQ(sink.finds[0].find.start, at);
    }
}

// The scan itself draws nothing and reads no key: its caller's observer and token do.
TEST_F(ScanFileTest, WithoutAnObserverOrATokenTheScanLeavesTheScreenAndTheKeysAlone) {
    const TextGrid before = TextMemory();
    display.QueueKey(KeyEsc);
    FileScanner bare{settings, sink};
    const FileScanResult result =
        bare.ScanFile(Target(dir.write("plain.dat", std::string(100000, 'x'))));
    EXPECT_TRUE(result.complete);
    EXPECT_TRUE(TextMemory() == before);
    EXPECT_EQ(display.PendingKeys(), 1u);
}

TEST_F(ScanFileTest, TheScanNeverChangesTheFilesMode) {
    for (const mode_t mode : {0444u, 0464u, 0400u, 0640u}) {
        // The mode is part of the name, so no turn has to write over a read-only file of an
        // earlier one.
        const std::string path = dir.write("f" + std::to_string(mode), std::string(100, 'x'));
        chmod(path.c_str(), mode);
        struct stat before {};
        stat(path.c_str(), &before);
        EXPECT_TRUE(Scan(path).complete);
        struct stat after {};
        stat(path.c_str(), &after);
        EXPECT_EQ(recorder.modeDuringScan, mode) << std::oct << mode;
        EXPECT_EQ(after.st_mode & 07777, mode) << std::oct << mode;
        // Setting a mode and putting it back would still move the change time, so equal times rule
        // that out too.
        EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
        EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    }
}

// Esc ends the scan after the chunk it was pressed in; the caller ends the program.
TEST_F(ScanFileTest, EscDuringTheScanOfAReadOnlyFileKeepsItsPermissions) {
    // Read to the end, 100000 bytes would take four chunks, so a single one shows that the key
    // stopped the scan.
    const std::string path = dir.write("ro", std::string(100000, 'x'));
    chmod(path.c_str(), 0444);
    display.QueueKey(KeyEsc);
    const FileScanResult result = Scan(path);
    EXPECT_TRUE(result.interrupted);
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(recorder.chunks.size(), 1u);
    EXPECT_EQ(ModeOf(path), 0444u);
}

TEST_F(ScanFileTest, AFileThatCannotBeOpenedIsSkipped) {
    // Target expects the file to exist, so the record comes from a real file and only the path is
    // changed afterwards.
    FileToScan target = Target(dir.write("gone", "x"));
    target.path = dir.file("missing");
    EXPECT_FALSE(scanner.ScanFile(target).complete);
    EXPECT_TRUE(recorder.chunks.empty());
}

}  // namespace
}  // namespace delvaro

namespace delvaro {
namespace {

// A disk that fails partway through the file: the scan ends there, says it is incomplete, and the
// scanned file is left as it was.
TEST_F(ScanFileTest, AReadErrorEndsTheScanAsIncomplete) {
    const std::string bytes(3 * 1024 * 1024 + 5, 'r');
    const std::string path = dir.write("bad.dat", bytes);
    for (const int64_t failAfter : {int64_t{0}, int64_t{100000}, int64_t{(1 << 20) + 7}}) {
        SCOPED_TRACE(failAfter);
        recorder.chunks.clear();
        InjectReadFailure(failAfter);
        const bool complete = Scan(path).complete;
        InjectReadFailure(-1);
        EXPECT_FALSE(complete);
        ASSERT_FALSE(recorder.chunks.empty());
        EXPECT_LT(recorder.chunks.back(), bytes.size());  // no chunk past the failure
        EXPECT_LE(recorder.chunks.back(), static_cast<uint64_t>(failAfter));
    }
    EXPECT_TRUE(Scan(path).complete);  // the same file reads whole once the disk is well again
    EXPECT_TRUE(test::ReadWholeFile(path) == bytes);
}

// Workers read shorter blocks than the run's own scan: what a detector finds must not depend on
// how much of the file the scan holds around it. Real files one after the other, scanned in
// blocks of 4 MiB, of 128 KiB and of an odd 40,000 bytes, in the plain and the extended search.
TEST_F(ScanFileTest, TheFindsDoNotDependOnTheBlocksRead) {
    DELVARO_NEED_CORPUS(test::CorpusPath());
    ASSERT_EQ(test::RunMakeDemo(dir.file("demo.dat"), dir.file("manifest")), 0);
    std::string joined = test::ReadWholeFile(dir.file("demo.dat"));
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(test::CorpusPath())) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) joined += test::ReadWholeFile(file.string());
    // Each picture again at offsets that put the end of a block in other places of its walk.
    for (const auto& file : files) {
        if (file.extension() != ".jpg") continue;
        const std::string picture = test::ReadWholeFile(file.string());
        for (int shift = 0; shift < 24; ++shift) {
            const size_t at = joined.size() / 40000 * 40000 + 40000;
            joined.resize(at + static_cast<size_t>(shift) * 1499, '\0');
            joined += picture;
        }
    }
    const std::string path = dir.write("joined.dat", joined);
    for (const ScanMode::Kind mode : {ScanMode::Signatures, ScanMode::Extended}) {
        ScanSettings chosen;
        chosen.mode.kind = mode;
        std::vector<std::vector<test::OfferedFind>> found;
        for (const int64_t block : {ReadBlockSize, int64_t{128} << 10, int64_t{40000}}) {
            test::KeepingSink kept;
            FileScanner blocks(chosen, kept, nullptr, nullptr, block);
            ASSERT_TRUE(blocks.ScanFile(Target(path)).complete);
            found.push_back(std::move(kept.finds));
        }
        ASSERT_GT(found[0].size(), 100u);
        for (size_t i = 1; i < found.size(); ++i) {
            ASSERT_EQ(found[i].size(), found[0].size()) << i;
            for (size_t f = 0; f < found[0].size(); ++f) {
                ASSERT_TRUE(found[i][f].find == found[0][f].find &&
                            found[i][f].position == found[0][f].position)
                    << "blocks " << i << ", find " << f << " at " << found[0][f].find.start << " ("
                    << found[0][f].find.Label() << ")";
            }
        }
    }
}

}  // namespace
}  // namespace delvaro
