// The library as a program that includes only its public header sees it: the demo file's modules
// (placed by make_demo, which writes a manifest of them), the options, saves and failures.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "delvaro/delvaro.h"

namespace {

namespace fs = std::filesystem;
namespace dl = delvaro::lib;

// One line of the manifest that make_demo writes: a module's offset, its length and its extension,
// separated by white space. The tests compare the finds of a scan with these by index, so both
// have to be in the same order.
struct Embedded {
    int64_t offset = 0;
    int64_t length = 0;
    std::string extension;
};

// The view borrows the string's storage and copies nothing, so the string must outlive it. A
// temporary string will do when the call that takes the view stands in the same expression, since
// it lives until that expression ends.
std::span<const std::byte> Span(const std::string& bytes) {
    return std::as_bytes(std::span(bytes.data(), bytes.size()));
}

// A MOD module of one pattern whose one sample holds no data: a find rated medium.
std::string ModWithoutSampleData() {
    // The header takes 1084 bytes; the pattern takes 1024, which is 64 rows of 4 channels with 4
    // bytes each. Starting from zeros leaves the order list pointing at pattern 0 and gives the
    // samples a length of zero.
    std::string mod(1084 + 1024, '\0');
    mod.replace(0, 5, "quiet");
    // The sample headers follow the title of 20 bytes. In the first of them the volume comes after
    // 22 bytes of name, 2 of length and 1 of finetune: 20 + 25 = 45.
    mod[45] = 64;  // the first sample's volume: an instrument without data
    // The song length follows the 31 sample headers of 30 bytes: 20 + 31 * 30 = 950.
    mod[950] = 1;  // a song of one order
    mod.replace(1080, 4, "M.K.");
    // Filler on both sides puts the module at offset 300 and lets it end before the data does, so
    // a find depends neither on offset 0 nor on the end of the input.
    return std::string(300, '\x80') + mod + std::string(50, '\x80');
}

// A newline at the end of the text adds no empty line, so the number of lines equals the number of
// JSON objects in a listing. A last line without a newline still counts.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A file that cannot be opened yields an empty string and no error. Tests that build on a fixture
// therefore assert that its bytes are not empty before using them.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Gives each test a folder of its own with a freshly made demo file, and reads the manifest of
// what was placed in it. A test may thus add files beside the demo file without disturbing another
// test.
class Library : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep test programs that run at the same time out of
        // each other's folders.
        dir = fs::temp_directory_path() /
              ("delvaro_lib_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids come round again, so a run that ended before its TearDown may have left a
        // folder of this name, and its old saves would upset the tests that count files.
        fs::remove_all(dir);
        fs::create_directories(dir);
        demo = (dir / "GAME.DAT").string();
        const std::string manifest = (dir / "manifest").string();
        // The quotes keep a path with spaces together as one argument when the shell splits the
        // command.
        const std::string command =
            std::string("'") + DELVARO_MAKE_DEMO + "' '" + demo + "' '" + manifest + "'";
        // A fatal failure in SetUp makes the framework skip the test's body, so no test runs
        // against a missing demo file. TearDown still clears the folder.
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::istringstream lines(ReadAll(manifest));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            Embedded m;
            fields >> m.offset >> m.length >> m.extension;
            modules.push_back(m);
        }
        // With no modules, the loops that compare finds with the manifest would pass without
        // having checked anything.
        ASSERT_FALSE(modules.empty());
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
    std::string demo;
    std::vector<Embedded> modules;
};

// The counts are asserted first because the loop indexes both lists. The same index must mean the
// same module, so this checks the order of the finds as well as their fields.
TEST_F(Library, FindsEveryModuleOfTheDemoFileWithItsFields) {
    const std::vector<dl::Find> finds = dl::ScanFile(demo);
    ASSERT_EQ(finds.size(), modules.size());
    for (size_t i = 0; i < finds.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(finds[i].file, demo);
        EXPECT_EQ(finds[i].offset, modules[i].offset);
        EXPECT_EQ(finds[i].length, modules[i].length);
        EXPECT_EQ(finds[i].extension, modules[i].extension);
        EXPECT_FALSE(finds[i].type.empty());
        EXPECT_FALSE(finds[i].label.empty());
        EXPECT_EQ(finds[i].confidence, dl::Confidence::High);
        EXPECT_TRUE(finds[i].reason.empty());
    }
}

TEST_F(Library, BytesGiveTheFindsOfTheFileUnderTheirName) {
    const std::string bytes = ReadAll(demo);
    const std::vector<dl::Find> fromFile = dl::ScanFile(demo);
    // Bytes have no path, so the last argument supplies the name that the finds carry in their
    // file field. The other fields compared below must not depend on where the bytes came from.
    const std::vector<dl::Find> fromBytes =
        dl::ScanBytes(Span(bytes), {}, "memory.dat");
    ASSERT_EQ(fromBytes.size(), fromFile.size());
    for (size_t i = 0; i < fromFile.size(); ++i) {
        EXPECT_EQ(fromBytes[i].file, "memory.dat");
        EXPECT_EQ(fromBytes[i].offset, fromFile[i].offset);
        EXPECT_EQ(fromBytes[i].length, fromFile[i].length);
        EXPECT_EQ(fromBytes[i].label, fromFile[i].label);
        EXPECT_EQ(fromBytes[i].detail, fromFile[i].detail);
    }
    // Empty input is no error: it gives an empty list.
    EXPECT_TRUE(dl::ScanBytes({}).empty());
}

// Ranges that follow one another give, in their order, the finds of the whole scan: a module
// whose walk crosses a range's end is the find of the range it was found in, and only of it.
TEST_F(Library, RangesOfAFileGiveTheFindsOfItsWholeScan) {
    dl::ScanOptions options;
    // The lowest threshold brings weakly rated finds into the comparison too, so a range cannot
    // lose one unnoticed.
    options.minConfidence = dl::Confidence::Low;
    const std::vector<dl::Find> whole = dl::ScanFile(demo, options);
    const auto size = static_cast<int64_t>(fs::file_size(demo));
    for (const int64_t range : {int64_t{32768}, int64_t{3 * 32768}}) {
        SCOPED_TRACE(range);
        std::vector<dl::Find> merged;
        for (int64_t begin = 0; begin < size; begin += range) {
            // An end of -1 stands for the end of the file, and the last range uses it. With a size
            // of 100000 and ranges of 32768 the begins are 0, 32768, 65536 and 98304; the last
            // would end at 131072, past the size, and so gets -1.
            const int64_t end = begin + range >= size ? -1 : begin + range;
            for (const dl::Find& find : dl::ScanFile(demo, begin, end, options)) {
                merged.push_back(find);
            }
        }
        // A module that two ranges both report, or that neither reports, shows up here as a wrong
        // count before the fields are compared by index.
        ASSERT_EQ(merged.size(), whole.size());
        for (size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(merged[i].offset, whole[i].offset);
            EXPECT_EQ(merged[i].length, whole[i].length);
            EXPECT_EQ(merged[i].label, whole[i].label);
        }
    }
    // Some module crosses a range's end, and is found whole all the same.
    EXPECT_TRUE(std::any_of(whole.begin(), whole.end(), [](const dl::Find& f) {
        // Compares the block of a module's first byte with that of its last. Offset 32000 and
        // length 2000 give 32000 / 32768 = 0 and 33999 / 32768 = 1, a crossing. The - 1 keeps a
        // module that ends exactly on a boundary from counting as one.
        return f.offset / 32768 != (f.offset + f.length - 1) / 32768;
    }));
    // A range that begins at the file's end is empty and gives no finds, while a negative begin is
    // refused with an error.
    EXPECT_TRUE(dl::ScanFile(demo, size, -1, options).empty());
    EXPECT_THROW(dl::ScanFile(demo, -1, 10, options), dl::Error);
}

TEST_F(Library, TypesChooseTheFinds) {
    struct Case {
        std::vector<std::string> types;
        bool exclude;
        std::vector<std::string> extensions;  // of the finds expected, in file order
    };
    std::vector<std::string> all, mods, others;
    // Splits the manifest's extensions into MOD and the rest, keeping file order, so the expected
    // lists can be compared directly with what the handler collects.
    for (const Embedded& m : modules) {
        all.push_back(m.extension);
        (m.extension == "MOD" ? mods : others).push_back(m.extension);
    }
    // Both groups must have members; otherwise choosing and excluding MOD could not be told apart
    // from finding nothing or everything.
    ASSERT_FALSE(mods.empty());
    ASSERT_FALSE(others.empty());
    // An empty list of types chooses all of them. A leading dot and the case of the letters do not
    // matter, so ".MOD" equals "mod". A known type that the demo file lacks, such as xm, adds no
    // finds and raises no error.
    const Case cases[] = {
        {{}, false, all},
        {{"mod"}, false, mods},
        {{".MOD", "xm"}, false, mods},
        {{"mod"}, true, others},
        {{"xm"}, false, {}},
    };
    for (const Case& c : cases) {
        dl::ScanOptions options;
        options.types = c.types;
        options.excludeTypes = c.exclude;
        std::vector<std::string> got;
        // This form hands each find to a handler instead of returning a list. The comparison below
        // also requires that they arrive in file order.
        dl::ScanFile(demo, options, [&](const dl::Find& f) { got.push_back(f.extension); });
        EXPECT_EQ(got, c.extensions) << c.types.size() << (c.exclude ? " excluded" : "");
    }
}

TEST_F(Library, SavesTheFindsBytesAndNeverOverwrites) {
    const std::string bytes = ReadAll(demo);
    const std::vector<dl::Find> finds = dl::ScanFile(demo);
    ASSERT_FALSE(finds.empty());
    const dl::Find& find = finds.front();
    const std::string expected = bytes.substr(static_cast<size_t>(find.offset),
                                              static_cast<size_t>(find.length));
    // Neither of these two folders exists yet, so the first save has to create both.
    const std::string out = (dir / "out" / "deeper").string();

    // The same find goes into the same folder three times, twice copied from the scanned file and
    // once written from bytes. Each save has to pick a free name and return the path it used.
    const std::string first = dl::SaveFind(find, out);
    const std::string second = dl::SaveFind(find, out);
    const std::string third =
        dl::SaveFind(find, std::as_bytes(std::span(bytes.data(), bytes.size())), out);
    // A saved file's name begins with the scanned file's own name, without its folder, and a dash.
    EXPECT_EQ(fs::path(first).filename().string().rfind("GAME.DAT-", 0), 0u) << first;
    EXPECT_NE(first, second);
    EXPECT_NE(second, third);
    for (const std::string& saved : {first, second, third}) {
        EXPECT_EQ(ReadAll(saved), expected) << saved;
    }
    // Only the three saves: no temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 3);

    // Begins just past the last byte and asks for one more, so the bytes given cannot supply it.
    // The save must throw and not write a shorter file.
    dl::Find beyond = find;
    beyond.offset = static_cast<int64_t>(bytes.size());
    beyond.length = 1;
    EXPECT_THROW(dl::SaveFind(beyond, std::as_bytes(std::span(bytes.data(), bytes.size())), out),
                 dl::Error);
}

// Saves in two threads at once into one folder, the same finds in both: each is whole under a name
// of its own, and no temporary file is left behind.
TEST_F(Library, TwoThreadsSaveAtOnce) {
    const std::string bytes = ReadAll(demo);
    // Both threads read this view and the finds while neither changes them, so no lock is needed
    // around them.
    const auto span = std::as_bytes(std::span(bytes.data(), bytes.size()));
    const std::vector<dl::Find> finds = dl::ScanFile(demo);
    ASSERT_FALSE(finds.empty());
    const std::string out = (dir / "out").string();
    constexpr int Rounds = 10;
    struct Saved {
        std::string path;
        // Points into the finds above, which stay unchanged until the end of the test, so the
        // pointer remains valid for the comparison after the threads have ended.
        const dl::Find* find = nullptr;
    };
    // Each thread writes to its own element of these two arrays. The folder is thus the one thing
    // both threads change, and a clash can come only from the saves.
    std::vector<Saved> saved[2];
    std::string failure[2];
    // An exception that leaves a thread's function ends the whole program through std::terminate.
    // It is caught here and kept as text, which the main thread checks after the join.
    auto saveAll = [&](int thread) {
        try {
            for (int round = 0; round < Rounds; ++round) {
                for (const dl::Find& find : finds) {
                    // Both forms: the copy from the scanned file and the write of bytes given.
                    saved[thread].push_back({round % 2 == 0 ? dl::SaveFind(find, out)
                                                            : dl::SaveFind(find, span, out),
                                             &find});
                }
            }
        } catch (const std::exception& e) {
            failure[thread] = e.what();
        }
    };
    std::thread first(saveAll, 0), second(saveAll, 1);
    // Both threads must have ended before their lists and failure texts are read.
    first.join();
    second.join();
    EXPECT_EQ(failure[0], "");
    EXPECT_EQ(failure[1], "");

    std::set<std::string> names;
    for (const std::vector<Saved>& each : saved) {
        for (const Saved& s : each) {
            names.insert(s.path);
            // EXPECT_TRUE on the comparison keeps the binary contents out of a failure's message;
            // the path printed is enough to find the file.
            EXPECT_TRUE(ReadAll(s.path) == bytes.substr(static_cast<size_t>(s.find->offset),
                                                       static_cast<size_t>(s.find->length)))
                << s.path;
        }
    }
    // Two threads times 10 rounds times the number of finds: 4 finds, for example, would make 80
    // files.
    const size_t expected = 2 * Rounds * finds.size();
    // The set drops repeated paths, so the full size proves that no two saves were given the same
    // name.
    EXPECT_EQ(names.size(), expected);
    // Exactly as many entries as saves: a temporary file left behind would make it more, a save
    // replaced by another would make it fewer.
    EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(out), fs::directory_iterator())),
              expected);
}

TEST_F(Library, FailuresAreThrownWithTheProgramsMessages) {
    const std::string fifo = (dir / "pipe").string();
    // Opening a FIFO for reading normally waits until a writer comes. The scan has to recognise it
    // and refuse, or this test would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    dl::ScanOptions unknown;
    // A known type stands first, so the message must name the unknown entry and not simply the
    // first one.
    unknown.types = {"mod", "nosuch"};
    dl::ScanOptions bothSearches;
    bothSearches.extended = true;
    bothSearches.customText = "TEXT";
    dl::ScanOptions twoModes;
    // Here the mode comes from ScanOptions::mode and the text from customText, so two ways of
    // choosing the mode are in use at once. The options above clash inside the second way alone.
    twoModes.mode = dl::ParseScanMode("X");
    twoModes.customText = "TEXT";
    dl::ScanOptions emptyText;
    emptyText.mode.kind = dl::ScanMode::Kind::Custom;
    dl::ScanOptions copyBackwards;
    // The copy begins at 10 and ends at 5. The fields are filled directly because ParseScanMode
    // refuses such a pair itself, and here the scan's own check has to catch it.
    copyBackwards.mode = {dl::ScanMode::Kind::PartialCopy, "", 0, 10, 5, false};
    dl::ScanOptions windowedCopy;
    windowedCopy.mode = dl::ParseScanMode("#0", "END");
    windowedCopy.windowLength = 10;
    struct Case {
        std::string path;
        dl::ScanOptions options;
        std::string message;
    } cases[] = {
        {(dir / "missing.dat").string(), {}, (dir / "missing.dat").string() + ": no such file"},
        {fifo, {}, fifo + " is a FIFO (named pipe), not a file to scan"},
        {dir.string(), {}, "cannot read " + dir.string() + ": Is a directory"},
        {demo, unknown, "unknown type nosuch"},
        {demo, bothSearches, "a custom search and the extended search cannot be combined"},
        {demo, twoModes,
         "the mode is given by ScanOptions::mode or by extended and customText, not both"},
        {demo, emptyText, "a custom search needs a text of 1 to 255 characters"},
        {demo, copyBackwards, "a partial copy's end lies before its begin"},
        {demo, windowedCopy, "a window chooses what is scanned; a partial copy gives its own range"},
    };
    // ADD_FAILURE records a failure without leaving the loop, so the remaining cases still run.
    // The whole message is compared, not a part of it.
    for (const Case& c : cases) {
        try {
            dl::ScanFile(c.path, c.options);
            ADD_FAILURE() << c.path << " gave no error";
        } catch (const dl::Error& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

// The handler throws at the first find. The demo file holds several modules, so a delivery that
// went on after the exception would raise the count above 1. The exception must arrive with its
// own type, not wrapped in the library's.
TEST_F(Library, AHandlersExceptionEndsTheDeliveryAndComesThrough) {
    int calls = 0;
    EXPECT_THROW(dl::ScanFile(demo, {},
                              [&](const dl::Find&) {
                                  ++calls;
                                  throw std::runtime_error("enough");
                              }),
                 std::runtime_error);
    EXPECT_EQ(calls, 1);
}

TEST_F(Library, CustomSearchFindsTheTextFromItsOffset) {
    const std::string bytes = std::string(100, '.') + "NEEDLE" + std::string(50, '.');
    dl::ScanOptions options;
    options.customText = "NEEDLE";
    // Says how far into the wanted data the text stands. The text is at 100, so the find begins at
    // 100 - 10 = 90 and runs to the end of the 156 bytes, which makes 66.
    options.customOffset = 10;
    const auto finds = dl::ScanBytes(std::as_bytes(std::span(bytes.data(), bytes.size())), options);
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds[0].offset, 90);
    EXPECT_EQ(finds[0].length, static_cast<int64_t>(bytes.size()) - 90);
    EXPECT_EQ(finds[0].type, "TMP");
}

// A find rated at the least confidence is kept; one rated below it is left out.
TEST_F(Library, TheLeastConfidenceKeepsTheFindsRatedAtIt) {
    const std::string bytes = ModWithoutSampleData();
    // The default options let a medium find through. The count is asserted before the next line
    // takes the first element.
    ASSERT_EQ(dl::ScanBytes(Span(bytes), dl::ScanOptions{}).size(), 1u);
    EXPECT_EQ(dl::ScanBytes(Span(bytes))[0].confidence, dl::Confidence::Medium);
    struct Case {
        dl::Confidence least;
        // The MOD without sample data disappears only at High. The demo file's count stays the
        // same in all three rows, so the threshold may not touch finds that reach it.
        size_t medium;  // the medium finds kept
        size_t high;    // of the demo file's finds, all rated high
    } cases[] = {
        {dl::Confidence::Low, 1, modules.size()},
        {dl::Confidence::Medium, 1, modules.size()},
        {dl::Confidence::High, 0, modules.size()},
    };
    for (const Case& c : cases) {
        dl::ScanOptions options;
        options.minConfidence = c.least;
        EXPECT_EQ(dl::ScanBytes(Span(bytes), options).size(), c.medium) << dl::ConfidenceName(c.least);
        EXPECT_EQ(dl::ScanFile(demo, options).size(), c.high) << dl::ConfidenceName(c.least);
    }
}

// Letter case does not matter in these words. An unknown or empty confidence gives an empty
// optional, while a partial copy whose end lies before its begin throws.
TEST(LibraryWords, ConfidenceAndModeAsTheProgramReadsThem) {
    EXPECT_EQ(dl::ParseConfidence("High"), dl::Confidence::High);
    EXPECT_EQ(dl::ParseConfidence("MEDIUM"), dl::Confidence::Medium);
    EXPECT_EQ(dl::ParseConfidence("low"), dl::Confidence::Low);
    EXPECT_FALSE(dl::ParseConfidence("sure").has_value());
    EXPECT_FALSE(dl::ParseConfidence("").has_value());

    EXPECT_EQ(dl::ParseScanMode("").kind, dl::ScanMode::Kind::Signatures);
    EXPECT_EQ(dl::ParseScanMode("x").kind, dl::ScanMode::Kind::Extended);
    // An exclamation mark introduces the text of a custom search, and the second argument is the
    // text's offset. A dollar sign marks a hexadecimal number, so $10 is 16.
    const dl::ScanMode custom = dl::ParseScanMode("!RIFF", "$10");
    EXPECT_EQ(custom.kind, dl::ScanMode::Kind::Custom);
    EXPECT_EQ(custom.customText, "RIFF");
    EXPECT_EQ(custom.customOffset, 16);
    // A number sign introduces a partial copy: $100 is 256, and the word end, in either case, sets
    // copyToEnd in place of a number.
    const dl::ScanMode copy = dl::ParseScanMode("#$100", "end");
    EXPECT_EQ(copy.kind, dl::ScanMode::Kind::PartialCopy);
    EXPECT_EQ(copy.copyBegin, 256);
    EXPECT_TRUE(copy.copyToEnd);
    try {
        dl::ParseScanMode("#500", "100");
        ADD_FAILURE() << "an end before the begin gave no error";
    } catch (const dl::Error& error) {
        EXPECT_STREQ(error.what(), "the partial copy's end 100 lies before its begin");
    }
}

TEST(LibraryModes, APartialCopyIsItsRangeAndTheCustomSearchItsText) {
    // 100 + 6 + 50 = 156 bytes, from which the expected lengths follow. A copy's end is exclusive,
    // so 10 to 20 gives 10 bytes, and 150 to the end gives 6. The search takes 100 - 10 = 90 as
    // its begin and has 66 bytes left.
    const std::string bytes = std::string(100, '.') + "NEEDLE" + std::string(50, '.');
    struct Case {
        dl::ScanMode mode;
        int64_t offset, length;
        std::string type;
    } cases[] = {
        {dl::ParseScanMode("#10", "20"), 10, 10, "$$$"},
        {dl::ParseScanMode("#150", "END"), 150, 6, "$$$"},
        {dl::ParseScanMode("#150", "$1000"), 150, 6, "$$$"},  // cut at the end of the data
        {dl::ParseScanMode("!NEEDLE", "10"), 90, 66, "TMP"},
    };
    for (const Case& c : cases) {
        dl::ScanOptions options;
        options.mode = c.mode;
        const auto finds = dl::ScanBytes(Span(bytes), options, "data.bin");
        ASSERT_EQ(finds.size(), 1u) << c.offset;
        EXPECT_EQ(finds[0].offset, c.offset);
        EXPECT_EQ(finds[0].length, c.length);
        EXPECT_EQ(finds[0].type, c.type);
    }
    dl::ScanOptions outside;
    // The begin equals the size, so not one byte is left to copy. That gives an empty result and
    // no error.
    outside.mode = dl::ParseScanMode("#156", "END");
    EXPECT_TRUE(dl::ScanBytes(Span(bytes), outside).empty());
}

// A file that cannot be read has no range to copy: the copy says so, as the program does, and
// hands no find that only a later save would find wanting. Run as a user that the file's mode
// shuts out (root reads every file).
TEST(LibraryModes, APartialCopyOfAFileThatCannotBeReadIsAnError) {
    // mkdtemp writes the name it chose over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/delvaro-copy-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/SHUT.DAT";
    std::ofstream(path) << std::string(100, '.');
    // mkdtemp makes a folder that only its owner may enter. The child may run as another user, who
    // must be able to reach the file, so that the refusal comes from the file's own mode and not
    // from the folder's.
    ASSERT_EQ(::chmod(folder, 0755), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    // The user is changed in a child process because the change cannot be taken back, and the
    // other tests go on in the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user has been given up, the process no longer has the
        // right to change its group. A run that is not root skips both, since mode 0 shuts out the
        // file's owner as well. The child leaves through _exit, so it never runs on into the
        // parent's tests or its exit handlers.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        dl::ScanOptions options;
        options.mode = dl::ParseScanMode("#0", "END");
        try {
            dl::ScanFile(path, options);
        } catch (const dl::Error& error) {
            ::_exit(std::string(error.what()) == "cannot read " + path + ": Permission denied"
                        ? 0 : 2);
        }
        ::_exit(1);
    }
    int status = 0;
    // The child still needs the file, so the folder may go only after it has ended. It goes before
    // the last two checks, so a failure there leaves nothing behind.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::filesystem::remove_all(folder);
    // A child ended by a signal has no exit status to compare.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a find was handed; 2: another message; 3: no user";
}

// Only the finds that begin inside the window count, in a file and in bytes alike.
TEST_F(Library, TheWindowChoosesWhatIsScanned) {
    // The cases below use the second module and expect others around it, so a smaller demo file
    // would not test the window.
    ASSERT_GE(modules.size(), 3u);
    const std::string bytes = ReadAll(demo);
    struct Case {
        // A length of -1 leaves the window open to the end. Beginning one byte after the first
        // module's offset drops that module. A window of exactly the second module's bytes finds
        // it, and one byte less finds nothing.
        int64_t start, length;
        size_t first, count;  // the modules found
    } cases[] = {
        {0, -1, 0, modules.size()},
        {modules[0].offset + 1, -1, 1, modules.size() - 1},
        {modules[1].offset, modules[1].length, 1, 1},
        {modules[1].offset, modules[1].length - 1, 1, 0},  // the module ends outside it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.length));
        dl::ScanOptions options;
        options.windowStart = c.start;
        options.windowLength = c.length;
        for (const auto& finds : {dl::ScanFile(demo, options), dl::ScanBytes(Span(bytes), options)}) {
            ASSERT_EQ(finds.size(), c.count);
            for (size_t i = 0; i < finds.size(); ++i) {
                EXPECT_EQ(finds[i].offset, modules[c.first + i].offset);
            }
        }
    }
}

// The library's JSON line of a find is the program's, byte for byte.
TEST_F(Library, AFindsJsonLineIsTheListings) {
    // Runs the program itself on the same file, with its JSON lines sent to a file and its
    // messages on standard error dropped. The path is the one given to the library, because it
    // appears in each line.
    const std::string command = std::string("'") + DELVARO_BINARY + "' --list --json '" + demo +
                                "' > '" + (dir / "listing").string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<std::string> listed = Lines(ReadAll((dir / "listing").string()));
    const std::vector<dl::Find> finds = dl::ScanFile(demo);
    ASSERT_EQ(finds.size(), listed.size());
    for (size_t i = 0; i < finds.size(); ++i) EXPECT_EQ(dl::FindJson(finds[i]), listed[i]);

    // A name that is no UTF-8, with a quote: one replacement character, one escape.
    dl::Find odd = finds[0];
    // The byte FF never occurs in UTF-8. The escaped quote after it also ends the hexadecimal
    // escape, which would otherwise take in further hex digits.
    odd.file = "GAME\xFF\".DAT";
    odd.detail = "tab\there";
    odd.confidence = dl::Confidence::Medium;
    odd.reason = "why";
    EXPECT_EQ(dl::FindJson(odd),
              "{\"file\": \"GAME\xEF\xBF\xBD\\\".DAT\", \"offset\": " + std::to_string(odd.offset) +
                  ", \"length\": " + std::to_string(odd.length) + ", \"format\": \"" + odd.label +
                  "\", \"ext\": \"" + odd.extension +
                  "\", \"detail\": \"tab\\u0009here\", \"confidence\": \"medium\", \"reason\": "
                  "\"why\"}");
    // FindFields gives the same keys in the same order as the JSON line, with the values still
    // typed: offsets as int64_t, texts as strings. std::get throws if a value holds another type.
    const std::vector<dl::FindField> fields = dl::FindFields(odd);
    std::vector<std::string> keys;
    for (const dl::FindField& field : fields) keys.push_back(field.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"file", "offset", "length", "format", "ext", "detail",
                                              "confidence", "reason"}));
    // The invalid byte is already replaced in the field's value (EF BF BD is U+FFFD in UTF-8), but
    // the quote and the tab are still plain. Escaping them belongs to the JSON line alone.
    EXPECT_EQ(std::get<std::string>(fields[0].value), "GAME\xEF\xBF\xBD\".DAT");
    EXPECT_EQ(std::get<int64_t>(fields[1].value), odd.offset);
    EXPECT_EQ(std::get<std::string>(fields[5].value), "tab\there");
}

// A RIFF chunk of the body, padded to an even length.
std::string Chunk(const std::string& id, const std::string& body) {
    std::string chunk = id;
    // The size is written in four bytes, lowest first: 70000 is 0x11170 and becomes 70 11 01 00.
    for (int i = 0; i < 4; ++i) chunk += static_cast<char>(body.size() >> (8 * i) & 0xFF);
    chunk += body;
    // The padding byte is not counted in the size written above.
    if (body.size() % 2 != 0) chunk += '\0';
    return chunk;
}

// A picture stored in a sound's data is a part of the sound: handed on only with nested, then
// with the sound's offset, as the program's --nested lists it.
TEST_F(Library, NestedFindsComeOnlyWhenAskedForWithTheirHost) {
    const fs::path fixtures = fs::path(__FILE__).parent_path().parent_path() / "detect/media/fixtures";
    const std::string picture = ReadAll((fixtures / "baseline.jpg").string());
    ASSERT_FALSE(picture.empty());
    // PCM, one channel of 8 bits at 8000 Hz.
    const std::string format("\x01\x00\x01\x00\x40\x1F\x00\x00\x40\x1F\x00\x00\x01\x00\x08\x00",
                             16);
    const std::string sound =
        Chunk("RIFF", "WAVE" + Chunk("fmt ", format) + Chunk("data", picture));
    const std::string bytes = std::string(100, '\x80') + sound + std::string(50, '\x80');
    std::vector<dl::Find> finds = dl::ScanBytes(Span(bytes));
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds[0].type, "WAV");
    // An optional: empty means that the find has no host. A host at offset 0 would still count as
    // one.
    EXPECT_FALSE(finds[0].inside);

    dl::ScanOptions options;
    options.nested = true;
    finds = dl::ScanBytes(Span(bytes), options, "SOUND.DAT");
    ASSERT_EQ(finds.size(), 2u);
    EXPECT_FALSE(finds[0].inside);
    // The filler takes 100 bytes, the RIFF header with WAVE 12, the fmt chunk 8 + 16 and the data
    // chunk's header 8: the picture begins at 144. Its host is named by the sound's offset, 100.
    EXPECT_EQ(finds[1].offset, 144);
    EXPECT_EQ(finds[1].inside, 100);
    EXPECT_EQ(dl::FindFields(finds[1]).back().key, "inside");

    const std::string path = (dir / "SOUND.DAT").string();
    std::ofstream(path, std::ios::binary) << bytes;
    // The program runs inside the folder so that it lists the bare name SOUND.DAT, the name given
    // to ScanBytes above. With a path in front, the lines could not match.
    const std::string command = "cd '" + dir.string() + "' && '" + DELVARO_BINARY +
                                "' --list --json --nested SOUND.DAT > listing 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<std::string> listed = Lines(ReadAll((dir / "listing").string()));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(dl::FindJson(finds[0]), listed[0]);
    EXPECT_EQ(dl::FindJson(finds[1]), listed[1]);
    EXPECT_EQ(dl::ScanFile(path, options).size(), 2u);

    // A sound's form and nothing of its chunks is rated medium: the picture in it is its own.
    const std::string bare = "RIFF" + sound.substr(4, 8) + std::string(32, '\x80') + picture;
    finds = dl::ScanBytes(Span(std::string(100, '\x80') + bare + std::string(50, '\x80')));
    ASSERT_EQ(finds.size(), 2u);
    EXPECT_EQ(finds[0].confidence, dl::Confidence::Medium);
    EXPECT_EQ(finds[1].type, "JPG");
    // The picture lies wholly within the sound's range and is handed on even without nested, with
    // no host named: lying inside a medium find does not make it a part of that find.
    EXPECT_LE(finds[1].offset + finds[1].length, finds[0].offset + finds[0].length);
    EXPECT_FALSE(finds[1].inside);
}

const fs::path Tests = fs::path(__FILE__).parent_path().parent_path();

// The chain as "zip:deflated.zip.gz/gzip:/zip:float.wav".
std::string ChainOf(const dl::Find& find) {
    std::string chain;
    for (const dl::WithinLink& link : find.within) {
        chain += (chain.empty() ? "" : "/") + link.format + ":" + link.member;
    }
    return chain;
}

TEST_F(Library, FindsInsideCompressedDataCarryTheirChainAndSaveUnpacked) {
    const std::string nested = (Tests / "unpack/fixtures/nested.zip").string();
    const std::string wave = ReadAll((Tests / "detect/media/fixtures/float.wav").string());
    const std::string bytes = ReadAll(nested);
    ASSERT_FALSE(wave.empty());
    // Returns a pointer into the list it is given, or null when no WAV is there. The list must
    // outlive the pointer, so the results of both scans are kept in named variables.
    const auto waveOf = [](const std::vector<dl::Find>& finds) -> const dl::Find* {
        for (const dl::Find& find : finds) {
            if (find.type == "WAV") return &find;
        }
        return nullptr;
    };
    const std::vector<dl::Find> finds = dl::ScanFile(nested);
    const dl::Find* inFile = waveOf(finds);
    ASSERT_NE(inFile, nullptr);
    // At offset 0 of its member, as the zip around it is in the file: no host of it.
    EXPECT_EQ(ChainOf(*inFile), "zip:deflated.zip.gz/gzip:/zip:float.wav");
    EXPECT_EQ(inFile->offset, 0);
    EXPECT_EQ(inFile->length, static_cast<int64_t>(wave.size()));
    EXPECT_FALSE(inFile->inside);
    // The last link tells how long the innermost member is once unpacked. The wave is that whole
    // member, so this equals the find's length.
    EXPECT_EQ(inFile->within.back().unpackedLength, static_cast<int64_t>(wave.size()));

    // The program's listing line, chain and all.
    const std::string command = "cd '" + dir.string() + "' && '" + DELVARO_BINARY +
                                "' --list --json '" + nested + "' > listing 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<std::string> listed = Lines(ReadAll((dir / "listing").string()));
    // The zip may give other finds as well, so the wave's line is looked for anywhere in the
    // listing.
    EXPECT_NE(std::find(listed.begin(), listed.end(), dl::FindJson(*inFile)), listed.end());

    // Saved from the file and from its bytes: the member's bytes, unpacked again.
    EXPECT_EQ(ReadAll(dl::SaveFind(*inFile, (dir / "from-file").string())), wave);
    const std::vector<dl::Find> fromBytes = dl::ScanBytes(Span(bytes), {}, "nested.zip");
    ASSERT_NE(waveOf(fromBytes), nullptr);
    EXPECT_EQ(ReadAll(dl::SaveFind(*waveOf(fromBytes), Span(bytes), (dir / "from-bytes").string())),
              wave);

    // A chain that does not unpack to what it says is refused, and nothing is left behind.
    dl::Find altered = *inFile;
    // One byte more than the member really has: unpacking must be checked against the length the
    // chain states. It is set back below, so that the next refusal can come from the method alone.
    altered.within.back().unpackedLength += 1;
    EXPECT_THROW(dl::SaveFind(altered, (dir / "altered").string()), dl::Error);
    altered.within.back().unpackedLength -= 1;
    altered.within.back().method = "no such method";
    EXPECT_THROW(dl::SaveFind(altered, Span(bytes), (dir / "altered").string()), dl::Error);
    EXPECT_TRUE(!fs::exists(dir / "altered") || fs::is_empty(dir / "altered"));
}

TEST_F(Library, TheDepthAndTheCapsChooseWhatIsUnpacked) {
    const std::string nested = (Tests / "unpack/fixtures/nested.zip").string();
    // The longest chain among the finds, counted in links; 0 when nothing was found inside
    // compressed data.
    const auto deepest = [&](const dl::ScanOptions& options) {
        size_t most = 0;
        for (const dl::Find& find : dl::ScanFile(nested, options)) {
            most = std::max(most, find.within.size());
        }
        return most;
    };
    dl::ScanOptions options;
    EXPECT_EQ(deepest(options), 3u);
    for (const int depth : {0, 1, 2}) {
        options.depth = depth;
        // The depth is the number of links a chain may have. At 0 nothing is unpacked, and each
        // further step reaches one container deeper, up to the three that the default allows for
        // this file.
        EXPECT_EQ(deepest(options), static_cast<size_t>(depth == 2 ? 2 : depth)) << depth;
    }
    // The stored member takes 6,368 of the file's 7,000 bytes: the gzip in it stops long before
    // the zip inside it is whole.
    options.depth = 3;
    // After the stored member, 7,000 - 6,368 = 632 bytes of the allowance remain for what lies
    // deeper. The depth is back at 3, so the allowance is what stops the scan.
    options.maxUnpacked = 7000;
    EXPECT_EQ(deepest(options), 1u);
    // In each row one value is out of range while the other two are accepted: a depth of 17, a
    // depth of -1, an unpacked limit of 0 and a ratio of 0. So each check has to refuse on its own
    // account.
    for (const auto& [depth, maxUnpacked, maxRatio] :
         {std::tuple{17, int64_t{1}, int64_t{1}}, std::tuple{-1, int64_t{1}, int64_t{1}},
          std::tuple{3, int64_t{0}, int64_t{1}}, std::tuple{3, int64_t{1}, int64_t{0}}}) {
        dl::ScanOptions wrong;
        wrong.depth = depth;
        wrong.maxUnpacked = maxUnpacked;
        wrong.maxRatio = maxRatio;
        EXPECT_THROW(dl::ScanFile(nested, wrong), dl::Error) << depth << " " << maxUnpacked;
    }
}

// A range learns the finds before it as hosts: a picture in a sound's data that lies in a later
// range than the sound's start is left out, or handed on with its host, as the whole scan does.
TEST_F(Library, RangesJudgeFindsInsideAnEarlierRangesFindAsTheWholeScan) {
    const fs::path fixtures = fs::path(__FILE__).parent_path().parent_path() / "detect/media/fixtures";
    const std::string picture = ReadAll((fixtures / "baseline.jpg").string());
    ASSERT_FALSE(picture.empty());
    const std::string format("\x01\x00\x01\x00\x40\x1F\x00\x00\x40\x1F\x00\x00\x01\x00\x08\x00",
                             16);
    // The picture begins at 100 + 44 + 70000 = 70144, which lies in the third range of 32768
    // bytes, while the sound begins in the first. The range that meets the picture does not
    // contain its host's start.
    const std::string sound = Chunk(
        "RIFF", "WAVE" + Chunk("fmt ", format) + Chunk("data", std::string(70000, '\x80') + picture));
    const std::string path = (dir / "SOUND.DAT").string();
    std::ofstream(path, std::ios::binary) << std::string(100, '\x80') + sound + std::string(50, '\x80');
    constexpr int64_t Range = 32768;
    const auto size = static_cast<int64_t>(fs::file_size(path));
    for (const bool nested : {false, true}) {
        SCOPED_TRACE(nested);
        dl::ScanOptions options;
        options.nested = nested;
        const std::vector<dl::Find> whole = dl::ScanFile(path, options);
        ASSERT_EQ(whole.size(), nested ? 2u : 1u);
        std::vector<std::string> merged;
        for (int64_t begin = 0; begin < size; begin += Range) {
            // The last range's end lies past the file's end here, where the earlier range test
            // passes -1. Both must work.
            for (const dl::Find& find : dl::ScanFile(path, begin, begin + Range, options)) {
                // The JSON lines are compared because they hold the host's offset too, so a find
                // that lost its host in a range would differ.
                merged.push_back(dl::FindJson(find));
            }
        }
        ASSERT_EQ(merged.size(), whole.size());
        for (size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(merged[i], dl::FindJson(whole[i]));
    }
}

TEST(LibraryTable, ListsEveryFormatOnceByTypeAndLabel) {
    const std::vector<dl::Format> formats = dl::Formats();
    ASSERT_FALSE(formats.empty());
    bool mod = false;
    for (const dl::Format& f : formats) {
        EXPECT_FALSE(f.type.empty());
        EXPECT_FALSE(f.extension.empty());
        EXPECT_FALSE(f.family.empty());
        // Assigned and not combined with its earlier value, so the label and family must both be
        // right in the row for MOD. If no such row exists it stays false.
        if (f.type == "MOD") mod = f.label == "<n> Channel MOD File" && f.family == "module";
    }
    EXPECT_TRUE(mod);
    EXPECT_STREQ(dl::ConfidenceName(dl::Confidence::Medium), "medium");
    EXPECT_EQ(std::string(dl::Version()).rfind("Delvaro ", 0), 0u);
}

}  // namespace

// A save reads the scanned file again: one cut, grown, rewritten or put in the find's place since
// the scan is refused before anything is written; an untouched one saves. (A save of a file cut
// inside the find used to write the bytes left, under the final name.)
TEST_F(Library, ASaveOfAFileChangedSinceTheScanWritesNothing) {
    // The lambdas below use these bytes by reference, and each case writes its fresh copy from
    // them.
    const std::string bytes = ReadAll(demo);
    const auto resize = [](const std::string& path, int64_t size) {
        fs::resize_file(path, static_cast<uintmax_t>(size));
    };
    struct Case {
        const char* name;
        std::function<void(const std::string&, const dl::Find&)> change;
        // When false, the find's identity is removed before the save, so a cut file can be noticed
        // only by the bytes that are missing.
        bool keepIdentity;
        std::string message;  // empty: saved
    } cases[] = {
        {"untouched", [](const std::string&, const dl::Find&) {}, true, ""},
        {"cut inside the find",
         [&](const std::string& path, const dl::Find& f) { resize(path, f.offset + f.length / 2); },
         true, "too few"},
        {"cut inside the find, a find of no identity",
         [&](const std::string& path, const dl::Find& f) { resize(path, f.offset + f.length - 1); },
         false, "too few"},
        {"cut at the find's end",
         [&](const std::string& path, const dl::Find& f) { resize(path, f.offset + f.length); },
         true, "has changed since it was scanned"},
        {"grown",
         [&](const std::string& path, const dl::Find&) {
             // The stream is a temporary and closes at the end of this statement, so the longer
             // file is in place before the save begins.
             std::ofstream(path, std::ios::app) << "more";
         },
         true, "has changed since it was scanned"},
        {"rewritten in place",
         [&](const std::string& path, const dl::Find&) {
             const auto before = fs::last_write_time(path);
             // Opening for both reading and writing does not truncate, so the file keeps its
             // length and remains the same file. The later time set below is what tells it from
             // the scanned one.
             std::fstream(path, std::ios::in | std::ios::out | std::ios::binary)
                 << std::string(bytes.size(), 'x');
             // The kernel's file clock may not have moved since the scan: a writer's later time.
             fs::last_write_time(path, before + std::chrono::seconds(1));
         },
         true, "has changed since it was scanned"},
        {"another file put in its place",
         [&](const std::string& path, const dl::Find&) {
             // The new file holds the same bytes, so neither length nor contents give the exchange
             // away; the save must notice that it is a different file.
             std::ofstream(path + ".new", std::ios::binary) << bytes;
             fs::rename(path + ".new", path);
         },
         true, "has changed since it was scanned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / "COPY.DAT").string();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        std::vector<dl::Find> finds = dl::ScanFile(path);
        ASSERT_FALSE(finds.empty());
        dl::Find find = finds.front();
        ASSERT_TRUE(find.identity.has_value());
        // A scan of a file gives each find an identity; this case drops it after the scan to test
        // a find without one.
        if (!c.keepIdentity) find.identity.reset();
        c.change(path, find);
        const fs::path out = dir / "out";
        // Clears what an earlier case saved, so that the check for an empty folder at the end
        // speaks of this case alone.
        fs::remove_all(out);
        if (c.message.empty()) {
            const std::string saved = dl::SaveFind(find, out.string());
            EXPECT_EQ(ReadAll(saved), bytes.substr(static_cast<size_t>(find.offset),
                                                   static_cast<size_t>(find.length)));
            continue;
        }
        try {
            dl::SaveFind(find, out.string());
            ADD_FAILURE() << "saved";
        } catch (const dl::Error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out));
    }
}

// A NUL ends a name for the system: a folder "dir\0elsewhere" was taken as dir, where every name
// looked taken, and the save spun for ever; a path "a\0x" scanned a.
TEST_F(Library, PathsThatHoldANulAreRefused) {
    const std::string bytes = ReadAll(demo);
    const dl::Find find = dl::ScanFile(demo).front();
    dl::Find namedWithNul = find;
    // The NUL is added as a one-character string, because appending the literal "\0" would append
    // nothing. The name is changed inside the find, so a save must check that too, even when the
    // bytes are given and the file is not read.
    namedWithNul.file = demo + std::string(1, '\0') + "x";
    const std::string folder = dir.string() + std::string(1, '\0') + "elsewhere";
    // A NUL is tried in each place that takes a name: the path of a scan, the name given to bytes,
    // the output folder and the find's own file, the last two with both forms of save.
    const std::function<void()> calls[] = {
        [&] { dl::ScanFile(demo + std::string(1, '\0') + "x"); },
        [&] { dl::ScanBytes(Span(bytes), {}, std::string("GAME\0.DAT", 9)); },
        [&] { dl::SaveFind(find, folder); },
        [&] { dl::SaveFind(find, Span(bytes), folder); },
        [&] { dl::SaveFind(namedWithNul, (dir / "out").string()); },
        [&] { dl::SaveFind(namedWithNul, Span(bytes), (dir / "out").string()); },
    };
    for (size_t i = 0; i < std::size(calls); ++i) {
        SCOPED_TRACE(i);
        try {
            calls[i]();
            ADD_FAILURE() << "no error";
        } catch (const dl::Error& error) {
            EXPECT_NE(std::string(error.what()).find("holds a NUL byte"), std::string::npos)
                << error.what();
        }
    }
    // The saves with the bad file name were given this folder; they must refuse before creating
    // it.
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// The caller's stop ends a scan and a save as Interrupted, and a save so ended leaves no file; a
// stop that throws ends them with its own exception; one that says no changes nothing.
TEST_F(Library, TheCallersStopEndsScansAndSavesWithNothingLeft) {
    const std::string bytes = ReadAll(demo);
    dl::ScanOptions whole;
    // A partial copy from 0 to the end makes the whole file one find, so its saved bytes can be
    // compared with the file itself.
    whole.mode = dl::ParseScanMode("#0", "END");
    // More than a copy's block, so that a save asks the stop.
    const dl::Find find = dl::ScanFile(demo, whole).front();
    ASSERT_GT(find.length, 32768);
    const std::string out = (dir / "out").string();
    const auto none = [](const dl::Find&) {};
    int asked = 0;
    // Says stop the first time it is asked, and counts how often that happens.
    const dl::StopQuery yes = [&] { return ++asked > 0; };
    // The return type has to be written out: a body that only throws would be taken to return
    // nothing.
    const dl::StopQuery throws = []() -> bool { throw std::logic_error("the caller's"); };
    const dl::StopQuery no = [] { return false; };
    for (const dl::StopQuery* stop : {&yes, &throws}) {
        const auto expectStopped = [&](const std::function<void()>& call, const char* what) {
            SCOPED_TRACE(what);
            // The address tells which of the two stops is in use, and with it whether the
            // library's Interrupted or the caller's own exception is due.
            if (stop == &yes) {
                EXPECT_THROW(call(), dl::Interrupted);
            } else {
                EXPECT_THROW(call(), std::logic_error);
            }
        };
        expectStopped([&] { dl::ScanFile(demo, {}, none, *stop); }, "a file's scan");
        expectStopped([&] { dl::ScanBytes(Span(bytes), {}, none, "GAME.DAT", *stop); },
                      "a scan of bytes");
        expectStopped([&] { dl::SaveFind(find, out, *stop); }, "a save from the file");
        expectStopped([&] { dl::SaveFind(find, Span(bytes), out, *stop); }, "a save of bytes");
    }
    // Four calls were given this stop and each had to ask it at least once, so a smaller count
    // means that one of them never looked.
    EXPECT_GE(asked, 4);
    // is_empty throws when the folder does not exist, so the stopped saves are expected to leave
    // the folder itself, with no file in it.
    EXPECT_TRUE(fs::is_empty(out));

    std::vector<dl::Find> finds;
    dl::ScanFile(demo, {}, [&](const dl::Find& f) { finds.push_back(f); }, no);
    EXPECT_EQ(finds.size(), modules.size());
    EXPECT_EQ(ReadAll(dl::SaveFind(find, out, no)), bytes);
}
