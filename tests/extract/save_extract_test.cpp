#include "extract/save_extract.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "console/headless_display.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "platform/test_hooks.h"
#include "support/fixture_writer.h"

namespace delvaro {
namespace {

// Records the save row each time the screen is shown while the copy runs, and the message row at
// each key read.
struct SaveRecorder : HeadlessDisplay {
    std::vector<std::string> saveRows;
    std::vector<std::string> messages;
    void Present(bool force) override {
        if (!force) saveRows.push_back(RowText(SaveProgressRow));
        HeadlessDisplay::Present(force);
    }
    int ReadKey() override {
        messages.push_back(RowText(MessageRow));
        return HeadlessDisplay::ReadKey();
    }
};

// Bytes whose every position differs from its neighbours, so any misplaced range shows.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

class SaveExtractTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetTextMemory();
        display.saveRows.clear();
        display.messages.clear();
        SetDisplay(&display);
        session = SaveSession{};
        source = Pattern(200000);
        const std::string path = dir.write("GAME.DAT", source);
        from = ScannedFile{path, OpenRead(path), static_cast<int64_t>(source.size())};
        out = std::make_unique<test::TempDir>();
        cwd = std::make_unique<test::ChangeDir>(out->path());
    }
    void TearDown() override {
        cwd.reset();
        CloseFile(from.handle);
        SetDisplay(nullptr);
    }
    std::string Saved(const std::string& name) const { return test::ReadWholeFile(out->file(name)); }
    bool Exists(const std::string& name) const { return std::filesystem::exists(out->file(name)); }
    std::vector<std::string> OutputFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(out->path())) {
            names.push_back(entry.path().filename());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The two parts of the save a run keeps: the session, and the file under scan.
    void Save(const std::string& extension, int64_t start, int64_t length) {
        SaveExtract(from, session, extension, start, length);
    }

    SaveRecorder display;
    test::TempDir dir;
    SaveSession session;
    ScannedFile from;
    std::string source;
    std::unique_ptr<test::TempDir> out;
    std::unique_ptr<test::ChangeDir> cwd;
};

const std::string Enter(1, KeyEnter);
const std::string Esc(1, KeyEsc);

TEST_F(SaveExtractTest, NamingPasses) {
    struct Case {
        std::string keys;
        bool saveAll;
        std::vector<std::string> existing;  // files present before the save, each holding "old"
        std::string savedAs;
        uint32_t savedCount;
        std::vector<std::string> files;
    } cases[] = {
        {Enter, false, {}, "1.MOD", 1, {"1.MOD"}},
        // Esc in the name field gives the save up, typed or not; the number is used up.
        {Esc, false, {}, "", 1, {}},
        {"half" + Esc, false, {}, "", 1, {}},
        {"a b.mod" + Enter, false, {}, "a b.mod", 1, {"a b.mod"}},
        {"song.mod" + Enter, false, {}, "song.mod", 1, {"song.mod"}},
        // Only Enter, Y and y replace; every other key, Esc included, keeps the file and offers
        // the next number.
        {Enter + "y", false, {"1.MOD"}, "1.MOD", 1, {"1.MOD"}},
        {Enter + "Y", false, {"1.MOD"}, "1.MOD", 1, {"1.MOD"}},
        {Enter + Enter, false, {"1.MOD"}, "1.MOD", 1, {"1.MOD"}},
        {Enter + "n" + Enter, false, {"1.MOD"}, "2.MOD", 2, {"1.MOD", "2.MOD"}},
        {Enter + Esc + Enter, false, {"1.MOD"}, "2.MOD", 2, {"1.MOD", "2.MOD"}},
        {Enter + "x" + Enter, false, {"1.MOD"}, "2.MOD", 2, {"1.MOD", "2.MOD"}},
        {Enter + "N" + "x" + Enter, false, {"1.MOD"}, "x", 2, {"1.MOD", "x"}},
        {"mine.mod" + Enter + "y", false, {"mine.mod"}, "mine.mod", 1, {"mine.mod"}},
        // Save-all passes existing names over without a question.
        {"", true, {"1.MOD"}, "2.MOD", 2, {"1.MOD", "2.MOD"}},
        {"", true, {"1.MOD", "2.MOD"}, "3.MOD", 3, {"1.MOD", "2.MOD", "3.MOD"}},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        for (const std::string& name : c.existing) out->write(name, "old");
        session.saveAll = c.saveAll;
        display.QueueKeys(c.keys);
        Save("MOD", 1000, 5000);
        if (!c.savedAs.empty()) {
            EXPECT_EQ(Saved(c.savedAs), source.substr(1000, 5000)) << c.keys;
        }
        EXPECT_EQ(session.savedCount, c.savedCount) << c.keys;
        EXPECT_EQ(OutputFiles(), c.files) << c.keys;
        for (const std::string& name : c.existing) {
            if (name != c.savedAs) {
                EXPECT_EQ(Saved(name), "old") << c.keys << " " << name;
            }
        }
        EXPECT_EQ(display.PendingKeys(), 0u) << c.keys;
    }
}

// A folder that holds a name is never replaced and never costs the find: its number is passed
// over, and a typed name of a folder is asked again.
TEST_F(SaveExtractTest, AFolderUnderTheNameTakesTheNextNumber) {
    struct Case {
        std::string keys;
        bool saveAll;
        std::string savedAs;
    } cases[] = {
        {"", true, "2.MOD"},
        {Enter, false, "2.MOD"},                          // 1.MOD is not even offered
        {"1.MOD" + Enter + "x" + Enter, false, "3.MOD"},  // asked again, with the next number
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        std::filesystem::create_directory(out->file("1.MOD"));
        session.saveAll = c.saveAll;
        display.QueueKeys(c.keys);
        Save("MOD", 1000, 5000);
        EXPECT_EQ(Saved(c.savedAs), source.substr(1000, 5000)) << c.keys;
        EXPECT_TRUE(std::filesystem::is_directory(out->file("1.MOD")));
        EXPECT_EQ(OutputFiles(), (std::vector<std::string>{"1.MOD", c.savedAs})) << c.keys;
        EXPECT_EQ(display.PendingKeys(), 0u) << c.keys;
    }
}

// Saved means saved: the full screen's save waits until the file and its folder are on the disk.
TEST_F(SaveExtractTest, ASaveWaitsForTheDisk) {
    const SyncCounts before = SyncsMade();
    session.saveAll = true;
    Save("MOD", 0, 100);
    const SyncCounts after = SyncsMade();
    EXPECT_EQ(Saved("1.MOD"), source.substr(0, 100));
    EXPECT_EQ(after.files - before.files, 1);
    EXPECT_EQ(after.folders - before.folders, 1);
}

TEST_F(SaveExtractTest, PromptsOfferTheAutomaticNameAndAskBeforeReplacing) {
    out->write("1.MOD", "old");
    display.QueueKeys(Enter + "n" + Enter);
    Save("MOD", 0, 10);
    ASSERT_EQ(display.messages.size(), 3u);  // one for each key
    EXPECT_EQ(display.messages[0].substr(1, 22), "Enter filename: 1.MOD\xF9");
    EXPECT_EQ(display.messages[1].substr(1, 47), "File already exists. Overwrite it [1.MOD] (Y/n)");
    EXPECT_EQ(display.messages[2].substr(1, 21), "Enter filename: 2.MOD");
}

TEST_F(SaveExtractTest, TwoFindsInARowAreNumberedOneAndTwo) {
    display.QueueKeys(Enter + Enter);
    Save("MOD", 0, 10);
    Save("STM", 10, 10);
    EXPECT_EQ(OutputFiles(), (std::vector<std::string>{"1.MOD", "2.STM"}));
}

TEST_F(SaveExtractTest, CopiesIn32768ByteBlocksWithProgress) {
    display.QueueKeys(Enter);
    Save("MOD", 3, 100000);
    EXPECT_EQ(Saved("1.MOD"), source.substr(3, 100000));
    ASSERT_EQ(display.saveRows.size(), 4u);
    const char* expected[] = {
        "Processing:     32768 bytes of    100000 bytes",
        "Processing:     65536 bytes of    100000 bytes",
        "Processing:     98304 bytes of    100000 bytes",
        "Processing:    100000 bytes of    100000 bytes",
    };
    const char* percent[] = {"  32%", "  65%", "  98%", " 100%"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(display.saveRows[i].substr(1, 46), expected[i]);
        EXPECT_EQ(display.saveRows[i].substr(74, 5), percent[i]);
    }
    // Afterwards the row is idle again and the detail line blank.
    EXPECT_EQ(RowText(SaveProgressRow).substr(0, 47),
              " Processing:           bytes of           bytes");
    EXPECT_EQ(*CellAt(50, SaveProgressRow), (Cell{CharEmptyBar, AttrClearedRow}));
    EXPECT_EQ(RowText(SaveProgressRow).substr(75, 3), "   ");
}

TEST_F(SaveExtractTest, LengthsAtTheEdges) {
    struct Case {
        int64_t start, length;
        std::string content;
        size_t blockRows;
    } cases[] = {
        {0, 0, "", 1},                                   // an empty file, the final line only
        {0, 32767, source.substr(0, 32767), 1},
        {0, 65536, source.substr(0, 65536), 3},          // the last block inside the loop
        {199990, 100, source.substr(199990), 1},         // only the bytes that exist
        {200000, 10, "", 1},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        display.QueueKeys(Enter);
        Save("MOD", c.start, c.length);
        EXPECT_EQ(Saved("1.MOD"), c.content) << c.start << "+" << c.length;
        EXPECT_EQ(display.saveRows.size(), c.blockRows) << c.start << "+" << c.length;
    }
    TearDown();
    SetUp();
    display.QueueKeys(Enter);
    Save("MOD", 0, 0);
    EXPECT_EQ(display.saveRows.back().substr(0, 47), " Processing:         0 bytes of         0 bytes");
}

TEST_F(SaveExtractTest, ANameThatCannotBeCreatedIsAskedAgainWithTheReason) {
    std::filesystem::create_directory(out->file("2.MOD"));
    const std::string clear(1, KeyClearLine);
    const std::string reason = "Cannot create nodir/x.mod: No such file or directory";
    struct Case {
        std::string keys;
        std::vector<std::string> files;  // afterwards
    } cases[] = {
        // The reason, a key, the same name offered again; Esc there gives the find up.
        {"nodir/x.mod" + Enter + Enter + Esc, {"2.MOD"}},
        // Mended, the find is saved after all.
        {"nodir/x.mod" + Enter + Enter + clear + "x.mod" + Enter, {"2.MOD", "x.mod"}},
        // A folder of the typed name is said to be one, and the name is asked again.
        {"2.MOD" + Enter + Enter + "nodir/x.mod" + Enter + Enter + Esc, {"2.MOD", "x.mod"}},
    };
    for (const Case& c : cases) {
        display.messages.clear();
        display.QueueKeys(c.keys);
        Save("MOD", 0, 100);
        const auto told = std::find_if(display.messages.begin(), display.messages.end(),
                                       [&](const std::string& row) {
                                           return row.substr(1, reason.size()) == reason;
                                       });
        ASSERT_NE(told, display.messages.end()) << c.keys;
        // The same name is offered again after the reason.
        ASSERT_NE(told + 1, display.messages.end()) << c.keys;
        EXPECT_EQ(told[1].substr(1, 27), "Enter filename: nodir/x.mod") << c.keys;
        if (c.keys.starts_with("2.MOD")) {
            EXPECT_TRUE(std::any_of(display.messages.begin(), display.messages.end(),
                                    [](const std::string& row) {
                                        return row.substr(1, 19) == "2.MOD is a folder; ";
                                    }));
        }
        EXPECT_EQ(OutputFiles(), c.files) << c.keys;
        EXPECT_EQ(display.PendingKeys(), 0u) << c.keys;
    }
}

TEST_F(SaveExtractTest, AFailedWriteRemovesThePartialFile) {
    // Writes past 50000 bytes fail, as on a disk that filled up after the free-space test.
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit limit = saved;
    limit.rlim_cur = 50000;
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    display.QueueKeys(Enter + Enter);
    Save("MOD", 0, 100000);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_TRUE(OutputFiles().empty());
    ASSERT_EQ(display.messages.size(), 2u);  // the name, then the key wait
    // The file size limit is no full disk: the system's own reason is shown.
    EXPECT_EQ(display.messages[1].substr(1, 45), "Write error; Cannot save file: File too large");
    EXPECT_EQ(session.savedCount, 1u);
}

TEST_F(SaveExtractTest, AReadErrorRemovesThePartialFile) {
    // The scanned file's disk fails after 50000 bytes of the copy.
    display.QueueKeys(Enter + Enter);
    InjectReadFailure(50000);
    Save("MOD", 0, 100000);
    InjectReadFailure(-1);

    EXPECT_TRUE(OutputFiles().empty());  // neither 1.MOD nor a temporary file
    ASSERT_EQ(display.messages.size(), 2u);  // the name, then the key wait
    EXPECT_EQ(display.messages[1].substr(1, 28), "Read error; Cannot save file");
}

TEST_F(SaveExtractTest, TooLittleFreeSpaceOnTheOutputFileSystemSavesNothing) {
    test::TempDir small;
    if (mount("tmpfs", small.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "a small file system cannot be mounted here";
    }
    display.QueueKeys(small.path() + "/big.mod" + Enter + Enter);
    Save("MOD", 0, 150000);
    const bool created = std::filesystem::exists(small.path() + "/big.mod");
    umount(small.path().c_str());
    EXPECT_FALSE(created);
    ASSERT_FALSE(display.messages.empty());
    EXPECT_EQ(display.messages.back().substr(1, 27), "Disk full; Cannot save file");
    EXPECT_TRUE(OutputFiles().empty());
}

// A folder on a read-only file system is no full disk: the reason is the system's, and the name
// is asked again.
TEST_F(SaveExtractTest, AReadOnlyFileSystemIsToldAsSuch) {
    test::TempDir locked;
    if (mount("tmpfs", locked.path().c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
        GTEST_SKIP() << "a read-only file system cannot be mounted here";
    }
    display.QueueKeys(locked.path() + "/x.mod" + Enter + Enter + Esc);
    Save("MOD", 0, 100);
    umount(locked.path().c_str());
    const std::string reason = "Read-only file system; press a key";
    EXPECT_TRUE(std::any_of(display.messages.begin(), display.messages.end(),
                            [&](const std::string& row) {
                                return row.find(reason) != std::string::npos &&
                                       row.find("Disk full") == std::string::npos;
                            }))
        << display.messages.back();
    EXPECT_EQ(display.PendingKeys(), 0u);
    EXPECT_TRUE(OutputFiles().empty());
}

TEST_F(SaveExtractTest, TheScannedFileIsNeverReplaced) {
    std::filesystem::copy_file(dir.file("GAME.DAT"), out->file("1.MOD"));
    CloseFile(from.handle);
    from.handle = OpenRead(out->file("1.MOD"));
    session.saveAll = true;
    Save("MOD", 0, 10);
    EXPECT_EQ(Saved("1.MOD"), source);
    EXPECT_EQ(Saved("2.MOD"), source.substr(0, 10));
}

}  // namespace
}  // namespace delvaro
