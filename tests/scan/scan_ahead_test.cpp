#include "scan/scan_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/chunk_scan.h"
#include "support/fixture_writer.h"

namespace delvaro {
namespace {

namespace fs = std::filesystem;

// True once a handle of this process has the file open.
bool OpenHere(const std::string& path) {
    const fs::path wanted = fs::canonical(path);
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code ignored;
        if (fs::read_symlink(fd.path(), ignored) == wanted) return true;
    }
    return false;
}

// Waits until a worker of the scan ahead holds the file open; false when none takes it.
bool WorkerOpened(const std::string& path) {
    for (int i = 0; i < 10000; ++i) {
        if (OpenHere(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::vector<int64_t> Starts(const test::KeepingSink& sink) {
    std::vector<int64_t> starts;
    for (const test::OfferedFind& offered : sink.finds) starts.push_back(offered.find.start);
    return starts;
}

// A turn whose finds a worker found tells the sink that another file's finds begin, before them:
// a find of one file must not stand under a host of the file before.
TEST(ScanAhead, ATurnTellsTheSinkOfItsFileBeforeItsFinds) {
    struct TellingSink final : FindSink {
        void Offer(const Find& find, int64_t, const ScannedFile&) override {
            told.push_back(std::to_string(find.start));
        }
        void Copy(const Find&, const ScannedFile&) override {}
        void BeginFile(const ScannedFile& file) override {
            told.push_back(fs::path(file.path).filename().string());
        }
        std::vector<std::string> told;
    } sink;
    test::TempDir dir;
    ScanSettings settings;
    settings.mode.kind = ScanMode::Custom;
    settings.mode.customText = "FIND";
    std::string bytes(4000, '.');
    bytes.replace(100, 4, "FIND");
    const std::string a = dir.write("A.BIN", bytes), b = dir.write("B.BIN", bytes);

    ScanAhead ahead(settings, 2, nullptr);
    ahead.Expect({a, b});
    ASSERT_TRUE(WorkerOpened(a) && WorkerOpened(b)) << "no worker took the files";
    FileScanner scanner(settings, sink);
    for (const std::string& path : {a, b}) {
        EXPECT_TRUE(ahead.ScanFile(FileToScan{path, 4000, 0}, sink, scanner).complete);
    }
    EXPECT_EQ(sink.told, (std::vector<std::string>{"A.BIN", "100", "B.BIN", "100"}));
}

// A file replaced by a longer one after a worker opened it: the worker scans what it opened, and
// the turn, which finds another size, scans the file again as it is then.
TEST(ScanAhead, AFileChangedBetweenItsScanAndItsTurnIsScannedAgain) {
    test::TempDir dir;
    ScanSettings settings;
    settings.mode.kind = ScanMode::Custom;
    settings.mode.customText = "FIND";
    std::string before(4000, '.');
    before.replace(100, 4, "FIND");
    const std::string path = dir.write("B.BIN", before);

    ScanAhead ahead(settings, 2, nullptr);
    ahead.Expect({path});
    ASSERT_TRUE(WorkerOpened(path)) << "no worker took the file";
    std::string after = before + std::string(2000, '.');
    after.replace(5000, 4, "FIND");
    const std::string replacement = dir.write("B.NEW", after);
    ASSERT_EQ(std::rename(replacement.c_str(), path.c_str()), 0);

    test::KeepingSink sink;
    FileScanner scanner(settings, sink);
    const FileScanResult result = ahead.ScanFile(
        FileToScan{path, static_cast<int64_t>(after.size()), 0}, sink, scanner);
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.bytesRead, after.size());
    EXPECT_EQ(Starts(sink), (std::vector<int64_t>{100, 5000}));
}

// A file of the same size changed after a worker opened it, by another file renamed over it or by
// a write in place (its modification time put back or not, at once or a clock step later): the
// turn sees it is not the file that was scanned, and scans it again.
TEST(ScanAhead, AFileChangedToOneOfTheSameSizeIsScannedAgain) {
    const struct {
        const char* name;
        bool inPlace;
        bool timePutBack;  // the modification time of before, set again after the write
        bool waitAStep;    // past the file system's clock step, so that the write shows in it
    } cases[] = {
        {"renamed over", false, false, true},
        {"written in place", true, false, true},
        {"written in place, its modification time put back", true, true, true},
        {"written in place at once", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        ScanSettings settings;
        settings.mode.kind = ScanMode::Custom;
        settings.mode.customText = "FIND";
        std::string before(4000, '.');
        before.replace(100, 4, "FIND");
        const std::string path = dir.write("S.BIN", before);
        struct stat written {};
        ASSERT_EQ(::stat(path.c_str(), &written), 0);

        ScanAhead ahead(settings, 2, nullptr);
        ahead.Expect({path});
        ASSERT_TRUE(WorkerOpened(path)) << "no worker took the file";
        if (c.waitAStep) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::string after(before.size(), '.');
        after.replace(3000, 4, "FIND");
        if (c.inPlace) {
            FILE* file = std::fopen(path.c_str(), "r+b");
            ASSERT_NE(file, nullptr);
            ASSERT_EQ(std::fwrite(after.data(), 1, after.size(), file), after.size());
            ASSERT_EQ(std::fclose(file), 0);
        } else {
            const std::string replacement = dir.write("S.NEW", after);
            ASSERT_EQ(std::rename(replacement.c_str(), path.c_str()), 0);
        }
        if (c.timePutBack) {
            const timespec times[2] = {written.st_atim, written.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }

        test::KeepingSink sink;
        FileScanner scanner(settings, sink);
        EXPECT_TRUE(ahead.ScanFile(FileToScan{path, static_cast<int64_t>(after.size()), 0}, sink,
                                   scanner)
                        .complete);
        EXPECT_EQ(Starts(sink), (std::vector<int64_t>{3000}));
    }
}

// Files that stay as they were are handed on from the workers' scans, their finds in order.
TEST(ScanAhead, TheTurnsHandOnTheFindsOfTheScansAhead) {
    test::TempDir dir;
    ScanSettings settings;
    settings.mode.kind = ScanMode::Custom;
    settings.mode.customText = "FIND";
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i) {
        std::string bytes(3000 + static_cast<size_t>(i) * 1000, '.');
        bytes.replace(static_cast<size_t>(10 * i), 4, "FIND");
        bytes.replace(bytes.size() - 4, 4, "FIND");
        paths.push_back(dir.write("F" + std::to_string(i) + ".BIN", bytes));
    }
    ScanAhead ahead(settings, 3, nullptr);
    ahead.Expect(paths);
    // Every file taken by a worker (it keeps its handle for the turn), so that no turn scans one
    // itself.
    for (int i = 0; i < 10000; ++i) {
        bool all = true;
        for (const std::string& path : paths) all = all && OpenHere(path);
        if (all) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (const std::string& path : paths) ASSERT_TRUE(OpenHere(path)) << path;
    test::KeepingSink sink;
    FileScanner scanner(settings, sink);
    std::vector<int64_t> expected;
    for (int i = 0; i < 6; ++i) {
        const auto size = static_cast<int64_t>(3000 + i * 1000);
        EXPECT_TRUE(ahead.ScanFile(FileToScan{paths[static_cast<size_t>(i)], size, 0}, sink, scanner)
                        .complete);
        expected.insert(expected.end(), {10 * i, size - 4});
    }
    EXPECT_EQ(Starts(sink), expected);
}

// A stop asked while a find is saved ends the turn there: the finds found ahead after it are not
// handed on, and the scan counts as interrupted.
TEST(ScanAhead, AStopDuringATurnHandsOnNothingAfterIt) {
    struct Token final : StopCheck {
        bool StopRequested() override { return asked; }
        bool asked = false;
    } token;
    struct StoppingSink final : FindSink {
        void Offer(const Find& find, int64_t, const ScannedFile&) override {
            starts.push_back(find.start);
            token->asked = true;
        }
        void Copy(const Find&, const ScannedFile&) override {}
        Token* token = nullptr;
        std::vector<int64_t> starts;
    } sink;
    sink.token = &token;
    test::TempDir dir;
    ScanSettings settings;
    settings.mode.kind = ScanMode::Custom;
    settings.mode.customText = "FIND";
    std::string bytes(4000, '.');
    for (size_t at = 100; at < 3000; at += 100) bytes.replace(at, 4, "FIND");
    const std::string path = dir.write("A.BIN", bytes);
    // Past the file system's clock step: a file changed just before its scan ahead is scanned
    // again at its turn, and this turn must hand on the worker's finds.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    ScanAhead ahead(settings, 2, nullptr);
    ahead.Expect({path});
    ASSERT_TRUE(WorkerOpened(path)) << "no worker took the file";
    FileScanner scanner(settings, sink, nullptr, &token);
    const FileScanResult result = ahead.ScanFile(FileToScan{path, 4000, 0}, sink, scanner);
    EXPECT_TRUE(result.interrupted);
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(sink.starts, (std::vector<int64_t>{100}));
}

}  // namespace
}  // namespace delvaro
