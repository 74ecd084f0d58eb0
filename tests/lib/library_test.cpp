// The library as a program that includes only its public header sees it: the demo file's modules
// (placed by make_demo, which writes a manifest of them), the options, saves and failures.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "delvaro/delvaro.h"

namespace {

namespace fs = std::filesystem;
namespace dl = delvaro::lib;

struct Embedded {
    int64_t offset = 0;
    int64_t length = 0;
    std::string extension;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class Library : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("delvaro_lib_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        demo = (dir / "GAME.DAT").string();
        const std::string manifest = (dir / "manifest").string();
        const std::string command =
            std::string("'") + DELVARO_MAKE_DEMO + "' '" + demo + "' '" + manifest + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::istringstream lines(ReadAll(manifest));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            Embedded m;
            fields >> m.offset >> m.length >> m.extension;
            modules.push_back(m);
        }
        ASSERT_FALSE(modules.empty());
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
    std::string demo;
    std::vector<Embedded> modules;
};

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
    const std::vector<dl::Find> fromBytes =
        dl::ScanBytes(std::as_bytes(std::span(bytes.data(), bytes.size())), {}, "memory.dat");
    ASSERT_EQ(fromBytes.size(), fromFile.size());
    for (size_t i = 0; i < fromFile.size(); ++i) {
        EXPECT_EQ(fromBytes[i].file, "memory.dat");
        EXPECT_EQ(fromBytes[i].offset, fromFile[i].offset);
        EXPECT_EQ(fromBytes[i].length, fromFile[i].length);
        EXPECT_EQ(fromBytes[i].label, fromFile[i].label);
        EXPECT_EQ(fromBytes[i].detail, fromFile[i].detail);
    }
    EXPECT_TRUE(dl::ScanBytes({}).empty());
}

TEST_F(Library, TypesChooseTheFinds) {
    struct Case {
        std::vector<std::string> types;
        bool exclude;
        std::vector<std::string> extensions;  // of the finds expected, in file order
    };
    std::vector<std::string> all, mods, others;
    for (const Embedded& m : modules) {
        all.push_back(m.extension);
        (m.extension == "MOD" ? mods : others).push_back(m.extension);
    }
    ASSERT_FALSE(mods.empty());
    ASSERT_FALSE(others.empty());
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
    const std::string out = (dir / "out" / "deeper").string();

    const std::string first = dl::SaveFind(find, out);
    const std::string second = dl::SaveFind(find, out);
    const std::string third =
        dl::SaveFind(find, std::as_bytes(std::span(bytes.data(), bytes.size())), out);
    EXPECT_EQ(fs::path(first).filename().string().rfind("GAME.DAT-", 0), 0u) << first;
    EXPECT_NE(first, second);
    EXPECT_NE(second, third);
    for (const std::string& saved : {first, second, third}) {
        EXPECT_EQ(ReadAll(saved), expected) << saved;
    }
    // Only the three saves: no temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 3);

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
    const auto span = std::as_bytes(std::span(bytes.data(), bytes.size()));
    const std::vector<dl::Find> finds = dl::ScanFile(demo);
    ASSERT_FALSE(finds.empty());
    const std::string out = (dir / "out").string();
    constexpr int Rounds = 10;
    struct Saved {
        std::string path;
        const dl::Find* find = nullptr;
    };
    std::vector<Saved> saved[2];
    std::string failure[2];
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
    first.join();
    second.join();
    EXPECT_EQ(failure[0], "");
    EXPECT_EQ(failure[1], "");

    std::set<std::string> names;
    for (const std::vector<Saved>& each : saved) {
        for (const Saved& s : each) {
            names.insert(s.path);
            EXPECT_TRUE(ReadAll(s.path) == bytes.substr(static_cast<size_t>(s.find->offset),
                                                       static_cast<size_t>(s.find->length)))
                << s.path;
        }
    }
    const size_t expected = 2 * Rounds * finds.size();
    EXPECT_EQ(names.size(), expected);
    EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(out), fs::directory_iterator())),
              expected);
}

TEST_F(Library, FailuresAreThrownWithTheProgramsMessages) {
    const std::string fifo = (dir / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    dl::ScanOptions unknown;
    unknown.types = {"mod", "nosuch"};
    dl::ScanOptions bothSearches;
    bothSearches.extended = true;
    bothSearches.customText = "TEXT";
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
    };
    for (const Case& c : cases) {
        try {
            dl::ScanFile(c.path, c.options);
            ADD_FAILURE() << c.path << " gave no error";
        } catch (const dl::Error& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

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
    options.customOffset = 10;
    const auto finds = dl::ScanBytes(std::as_bytes(std::span(bytes.data(), bytes.size())), options);
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds[0].offset, 90);
    EXPECT_EQ(finds[0].length, static_cast<int64_t>(bytes.size()) - 90);
    EXPECT_EQ(finds[0].type, "TMP");
}

TEST(LibraryTable, ListsEveryFormatOnceByTypeAndLabel) {
    const std::vector<dl::Format> formats = dl::Formats();
    ASSERT_FALSE(formats.empty());
    bool mod = false;
    for (const dl::Format& f : formats) {
        EXPECT_FALSE(f.type.empty());
        EXPECT_FALSE(f.extension.empty());
        EXPECT_FALSE(f.family.empty());
        if (f.type == "MOD") mod = f.label == "<n> Channel MOD File" && f.family == "module";
    }
    EXPECT_TRUE(mod);
    EXPECT_STREQ(dl::ConfidenceName(dl::Confidence::Medium), "medium");
    EXPECT_EQ(std::string(dl::Version()).rfind("Delvaro ", 0), 0u);
}

}  // namespace
