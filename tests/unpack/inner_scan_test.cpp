// The scan inside compressed data, through the real program: the finds inside at their exact
// inner lengths with their chains, their saves, the depth, broken streams and the caps.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixture_writer.h"
#include "support/run_program.h"

namespace delvaro {
namespace {

// Two steps up from this source file give the tests folder. The program runs in a temporary
// directory, so the path the compiler puts in __FILE__ has to be absolute for the fixtures to be
// found there.
const std::filesystem::path TestsDir = std::filesystem::path(__FILE__).parent_path().parent_path();
const std::filesystem::path Fixtures = TestsDir / "unpack" / "fixtures";
const std::filesystem::path Media = TestsDir / "detect" / "media" / "fixtures";

// Keeps the finds in the order the program printed them, which the test of the saved names relies
// on. A line that is not JSON makes parse throw, and that fails the test.
std::vector<nlohmann::json> JsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::stringstream stream(out);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

// The chain as "zip:member/gzip:/..." and the find's place, so that a case reads in one line.
std::string ChainOf(const nlohmann::json& find) {
    // Each link gives its format, "@", the offset where its stream begins, ":" and the member
    // name, which stays empty where the link has none:
    // "zip@0:deflated.zip.gz/gzip@0:/zip@0:float.wav". A find that lies in no stream has the empty
    // chain, so the tests ask for such finds with "".
    std::string chain;
    if (!find.contains("within")) return chain;
    for (const auto& link : find["within"]) {
        if (!chain.empty()) chain += "/";
        chain += link["format"].get<std::string>() + "@" + std::to_string(link["offset"].get<int64_t>()) +
                 ":" + link.value("member", "");
    }
    return chain;
}

// Returns the first find with both the extension and the chain, or nullptr. The pointer leads into
// the vector passed in, so that vector must stay alive and unchanged while the result is used. The
// file is not compared: where one run scans several files, the extension and chain must be enough
// to tell their finds apart.
const nlohmann::json* FindOf(const std::vector<nlohmann::json>& finds, const std::string& ext,
                             const std::string& chain) {
    for (const auto& find : finds) {
        if (find["ext"] == ext && ChainOf(find) == chain) return &find;
    }
    return nullptr;
}

TEST(InnerScan, EveryMediaFileInsideIsFoundAtItsInnerLengthWithItsChain) {
    struct Case {
        const char* fixture;
        const char* ext;
        const char* chain;
        // Counted from the start of the innermost unpacked data, unlike the offsets in the chain:
        // the wave in zlib_in_noise.bin is at 0 although its stream begins at 1001 in the file.
        int64_t offset;
        const char* original;  // the media fixture the find must be as long as
    } cases[] = {
        {"stored.zip", "WAV", "zip@0:float.wav", 0, "float.wav"},
        {"stored.zip", "OGG", "zip@0:short.ogg", 0, "short.ogg"},
        {"deflated.zip", "JPG", "zip@0:baseline.jpg", 0, "baseline.jpg"},
        {"deflated.zip", "FLA", "zip@0:stereo.flac", 0, "stereo.flac"},
        {"streamed.zip", "WAV", "zip@0:-", 0, "float.wav"},
        {"tone.wav.gz", "WAV", "gzip@0:", 0, "tone.wav"},
        {"zlib_in_noise.bin", "WAV", "zlib@1001:", 0, "tone.wav"},
        // Depth 3: a zip in a gzip in a zip.
        {"nested.zip", "WAV", "zip@0:deflated.zip.gz/gzip@0:/zip@0:float.wav", 0, "float.wav"},
        {"nested.zip", "FLA", "zip@0:deflated.zip.gz/gzip@0:/zip@0:stereo.flac", 0, "stereo.flac"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + c.chain);
        const test::ProgramRun run =
            test::RunProgram({"--list", "--json", (Fixtures / c.fixture).string()}, dir.path());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<nlohmann::json> finds = JsonLines(run.out);
        const nlohmann::json* find = FindOf(finds, c.ext, c.chain);
        ASSERT_NE(find, nullptr) << run.out;
        EXPECT_EQ((*find)["offset"], c.offset);
        EXPECT_EQ((*find)["length"],
                  static_cast<int64_t>(std::filesystem::file_size(Media / c.original)));
        // The rows include stored, deflated and nested data, and an intact stream must not lower
        // the rating of what lies in it at any of these depths.
        EXPECT_EQ((*find)["confidence"], "high");
    }
}

// One run scans all three files, and the tests pick the finds by type with an empty chain. The
// gzip and the zip fill their files from the first byte to the last, so the file size is the
// expected length. The zlib stream has other bytes ahead of it, so its place and length are
// written out.
TEST(InnerScan, TheCompressedFindsThemselvesHaveTheirExactLengths) {
    test::TempDir dir;
    const test::ProgramRun run = test::RunProgram(
        {"--list", "--json", (Fixtures / "zlib_in_noise.bin").string(),
         (Fixtures / "tone.wav.gz").string(), (Fixtures / "deflated.zip").string()},
        dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<nlohmann::json> finds = JsonLines(run.out);
    const nlohmann::json* zlib = FindOf(finds, "ZLB", "");
    ASSERT_NE(zlib, nullptr) << run.out;
    EXPECT_EQ((*zlib)["offset"], 1001);
    EXPECT_EQ((*zlib)["length"], 1335);
    const nlohmann::json* gzip = FindOf(finds, "GZ", "");
    ASSERT_NE(gzip, nullptr);
    EXPECT_EQ((*gzip)["length"], std::filesystem::file_size(Fixtures / "tone.wav.gz"));
    const nlohmann::json* zip = FindOf(finds, "ZIP", "");
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ((*zip)["length"], std::filesystem::file_size(Fixtures / "deflated.zip"));
    EXPECT_EQ((*zip)["confidence"], "high");
}

TEST(InnerScan, SavesHoldExactlyTheMembersBytes) {
    test::TempDir dir;
    const test::ProgramRun run = test::RunProgram(
        {"--yes", "--json", "-o", "out", (Fixtures / "nested.zip").string(),
         (Fixtures / "zlib_in_noise.bin").string()},
        dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Counts the finds that reach the comparison. Without the check after the loop, a run that
    // reported nothing inside a stream would skip every step and pass.
    int compared = 0;
    for (const nlohmann::json& find : JsonLines(run.out)) {
        if (!find.contains("within")) continue;
        // Comes before the choice of an original, so that inner finds with nothing to compare
        // against, such as a GZ or ZIP, must still have been saved.
        ASSERT_TRUE(find.contains("saved")) << find.dump();
        const std::string saved = test::ReadWholeFile(dir.file(find["saved"].get<std::string>()));
        const std::string ext = find["ext"];
        // The two scanned files hold different waves, so the name of the scanned file decides: the
        // one ending in .bin has tone.wav inside, nested.zip has float.wav. Types without an
        // original here give nullptr and are skipped.
        const char* original = ext == "WAV"   ? (find["file"].get<std::string>().ends_with(".bin")
                                                     ? "tone.wav"
                                                     : "float.wav")
                               : ext == "JPG" ? "baseline.jpg"
                               : ext == "FLA" ? "stereo.flac"
                                              : nullptr;
        if (original == nullptr) continue;
        // Compared inside EXPECT_TRUE so that a failure prints the find and not two binary files.
        EXPECT_TRUE(saved == test::ReadWholeFile((Media / original).string())) << find.dump();
        ++compared;
    }
    EXPECT_EQ(compared, 4);
}

TEST(InnerScan, DepthZeroScansTheBytesAsTheyLie) {
    test::TempDir dir;
    const test::ProgramRun run = test::RunProgram(
        {"--list", "--json", "--all", "--depth", "0", (Fixtures / "nested.zip").string(),
         (Fixtures / "deflated.zip").string()},
        dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<nlohmann::json> finds = JsonLines(run.out);
    // No find may carry a chain, even with --all, since at depth 0 nothing is unpacked that could
    // hold one.
    for (const nlohmann::json& find : finds) EXPECT_FALSE(find.contains("within")) << find.dump();
    // The compressed finds are there; only what lies open inside them besides.
    EXPECT_NE(FindOf(finds, "ZIP", ""), nullptr);
    EXPECT_EQ(run.err.find("inside compressed data"), std::string::npos) << run.err;
    // Not opened, a zip hosts nothing: its stored members are listed as they lie, by default too,
    // as before the scan knew compressed data.
    const test::ProgramRun stored = test::RunProgram(
        {"--list", "--json", "--depth", "0", (Fixtures / "stored.zip").string()}, dir.path());
    const std::vector<nlohmann::json> open = JsonLines(stored.out);
    for (const char* type : {"ZIP", "WAV", "JPG", "OGG"}) {
        EXPECT_NE(FindOf(open, type, ""), nullptr) << type << "\n" << stored.out;
    }
    // This run has no --all, so finds held back by default would be counted on standard error. The
    // absence of that note shows that the members were not treated as parts of the zip.
    EXPECT_EQ(stored.err.find("left out"), std::string::npos) << stored.err;
    // Depth 1: the members of the outer zip, not what the gzip among them holds.
    const test::ProgramRun one = test::RunProgram(
        {"--list", "--json", "--depth", "1", (Fixtures / "nested.zip").string()}, dir.path());
    const std::vector<nlohmann::json> shallow = JsonLines(one.out);
    // The depth limits what is opened, not what is listed: the gzip is a find inside the zip at
    // depth 1, while its own content would be depth 2.
    EXPECT_NE(FindOf(shallow, "GZ", "zip@0:deflated.zip.gz"), nullptr) << one.out;
    // A find without a chain counts as an empty array, so its size is 0 and it passes; one link is
    // the most that depth 1 allows.
    for (const nlohmann::json& find : shallow) EXPECT_LE(find.value("within", nlohmann::json::array()).size(), 1u);
}

TEST(InnerScan, AStreamCutShortIsScannedAsFarAsItUnpacks) {
    test::TempDir dir;
    // The member of the WAV whole, the JPG's cut: the WAV is found, nothing reaches the cut.
    const test::ProgramRun zip = test::RunProgram(
        {"--list", "--json", "--all", (Fixtures / "truncated.zip").string()}, dir.path());
    ASSERT_EQ(zip.exitCode, 0) << zip.err;
    const std::vector<nlohmann::json> zipFinds = JsonLines(zip.out);
    EXPECT_NE(FindOf(zipFinds, "WAV", "zip@0:float.wav"), nullptr) << zip.out;
    EXPECT_EQ(FindOf(zipFinds, "JPG", "zip@0:baseline.jpg"), nullptr) << zip.out;
    // A gzip of a wave cut inside its data: the wave would reach the stream's end, so no find.
    const std::string whole = test::ReadWholeFile((Fixtures / "tone.wav.gz").string());
    // Of the 300 bytes taken off, 8 are the gzip trailer with its checksum and size, so 292 bytes
    // of the deflate data are missing too.
    const std::string cut = dir.write("cut.gz", whole.substr(0, whole.size() - 300));
    const test::ProgramRun gz = test::RunProgram({"--list", "--json", "--all", cut}, dir.path());
    ASSERT_EQ(gz.exitCode, 0) << gz.err;
    // The gzip itself may still be listed, so only finds with a chain count as failures.
    for (const nlohmann::json& find : JsonLines(gz.out)) {
        EXPECT_FALSE(find.contains("within")) << find.dump();
    }
    // A zip whose gzip is cut inside its last member: the members before it are found, rated as
    // lying in a stream that did not unpack whole; the member the cut runs through is not.
    ASSERT_EQ(std::system(("gzip -9 -n -c " + (Fixtures / "deflated.zip").string() +
                           " | head -c 5500 > " + dir.file("zip.gz"))
                              .c_str()),
              0);
    const test::ProgramRun inZip =
        test::RunProgram({"--list", "--json", "--all", "zip.gz"}, dir.path());
    ASSERT_EQ(inZip.exitCode, 0) << inZip.err;
    const std::vector<nlohmann::json> inZipFinds = JsonLines(inZip.out);
    // The cut lies inside the last member, so the zip's central directory, which stands at the end
    // of an archive, is lost with it. The members before the cut can only be found through their
    // local headers.
    const nlohmann::json* wave = FindOf(inZipFinds, "WAV", "gzip@0:/zip@0:float.wav");
    ASSERT_NE(wave, nullptr) << inZip.out;
    EXPECT_EQ((*wave)["length"], std::filesystem::file_size(Media / "float.wav"));
    // The wave is complete, as its length shows. The rating comes from the gzip around it, since
    // the same member is rated high in nested.zip, where the streams are whole.
    EXPECT_EQ((*wave)["confidence"], "medium");
    EXPECT_EQ((*wave)["reason"], "inside a stream that did not unpack whole");
    EXPECT_EQ(FindOf(inZipFinds, "FLA", "gzip@0:/zip@0:stereo.flac"), nullptr) << inZip.out;
}

// Bytes that do not pack, the same on every run.
std::string RandomBytes(size_t count, uint32_t seed) {
    // The standard fixes the output of mt19937 for a given seed. The low byte is taken directly
    // because the results of a distribution may differ between libraries.
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// The rows come in pairs with the same content, one whole and one cut, so only the cut can change
// the result. In the module rows the 3000 random bytes behind the tag hardly shrink, so taking 200
// bytes off the end leaves the tag well inside what still unpacks.
TEST(InnerScan, AFindThatReachesTheEndOfACutStreamIsNoFind) {
    test::TempDir dir;
    const std::string wave = test::ReadWholeFile((Media / "tone.wav").string());
    struct Case {
        const char* name;
        std::string unpacked;
        int64_t cut;  // bytes taken off the gzip's end
        const char* ext;
        bool found;
    } cases[] = {
        // A module that stores no length runs to the end of what unpacked: it would be cut.
        {"module whole", RandomBytes(6000, 1) + "Extreme0" + RandomBytes(3000, 2), 0, "AMS", true},
        {"module cut", RandomBytes(6000, 1) + "Extreme0" + RandomBytes(3000, 2), 200, "AMS", false},
        // Only the trailer is missing: the wave ends where the stream does, and may be cut with it.
        {"wave whole", RandomBytes(6000, 3) + wave, 0, "WAV", true},
        {"wave, trailer cut", RandomBytes(6000, 3) + wave, 8, "WAV", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("plain.bin", c.unpacked);
        // The shell writes whole.gz to its full path, while the program is later given in.gz by
        // its bare name, which works because it runs in the same directory. Each row writes these
        // files again.
        ASSERT_EQ(std::system(("gzip -9 -n -c " + dir.file("plain.bin") + " > " + dir.file("whole.gz"))
                                  .c_str()),
                  0);
        const std::string packed = test::ReadWholeFile(dir.file("whole.gz"));
        dir.write("in.gz", packed.substr(0, packed.size() - static_cast<size_t>(c.cut)));
        const test::ProgramRun run =
            test::RunProgram({"--list", "--json", "--all", "in.gz"}, dir.path());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<nlohmann::json> finds = JsonLines(run.out);
        // The gzip is a find either way, so that the scan inside ran.
        ASSERT_NE(FindOf(finds, "GZ", ""), nullptr) << run.out;
        // Checks both directions: a find that is missing where one is expected fails, and so does
        // one that shows up after the cut.
        EXPECT_EQ(FindOf(finds, c.ext, "gzip@0:") != nullptr, c.found) << run.out;
    }
}

// The CRC-32 that zip headers store, worked out bit by bit with the reflected polynomial. An empty
// string gives 0.
uint32_t Crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        // Without the cast, a char of 0x80 or more could be negative and would set the upper 24
        // bits as well.
        crc ^= static_cast<uint8_t>(c);
        // Subtracting the low bit from 0 gives a mask of all ones or all zeros, so the polynomial
        // is applied only when the bit shifted out was 1.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// A zip of stored members under the names given, with its central directory.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& members) {
    test::Bytes local, central;
    for (const auto& [name, data] : members) {
        // The fields that local and central headers have in common, in the same order: flags,
        // method, time, date, checksum, both sizes, name length and extra length. Method 0 means
        // stored, so the packed and the unpacked size are equal.
        const auto header = [&](test::Bytes& b) {
            b.le16(0).le16(0).le16(0).le16(0).le32(Crc32(data));
            b.le32(static_cast<uint32_t>(data.size())).le32(static_cast<uint32_t>(data.size()));
            b.le16(static_cast<uint16_t>(name.size())).le16(0);
        };
        // Taken before the local header is written, because the central entry must point at the
        // header's first byte. A local header is 30 bytes plus the name, so after a first member
        // named "../../x.wav" the second begins at 41 plus the first one's data size.
        const auto offset = static_cast<uint32_t>(local.size());
        local.le32(0x04034B50).le16(10);
        header(local);
        local.text(name).text(data);
        central.le32(0x02014B50).le16(10).le16(10);
        header(central);
        // Comment length, disk number, internal and external attributes are all zero; then come
        // the offset of the local header and the name.
        central.le16(0).le16(0).le16(0).le32(0).le32(offset).text(name);
    }
    const auto count = static_cast<uint16_t>(members.size());
    test::Bytes end;
    end.le32(0x06054B50).le16(0).le16(0).le16(count).le16(count);
    // The central directory follows the local part directly, so the size of the local part is also
    // the offset where the directory starts.
    end.le32(static_cast<uint32_t>(central.size())).le32(static_cast<uint32_t>(local.size())).le16(0);
    return local.str() + central.str() + end.str();
}

TEST(InnerScan, NamesAfterMembersStayInTheOutputFolder) {
    test::TempDir dir;
    const std::string wave = test::ReadWholeFile((Media / "tone.wav").string());
    // Another wave: the same bytes under a name taken are not saved again.
    const std::string other = test::ReadWholeFile((Media / "float.wav").string());
    // Each name needs a different treatment: directories ahead of it, a name already taken, no
    // extension, control characters, too many characters, a device name, a leading dash, and
    // nothing left at all. The literal with \x07 is split because the b and e of "bell" are hex
    // digits and would be read as part of the escape.
    const std::string zip = StoredZip({{"../../x.wav", wave},
                                       {"x.wav", other},
                                       {"/etc/passwd", wave},
                                       {"snd/\x1B[2J\x07" "bell.wav", wave},
                                       {std::string(100, 'n') + ".wav", wave},
                                       {"NUL.wav", wave},
                                       {"-rf", wave},
                                       {"..", wave}});
    dir.write("hostile.zip", zip);
    const test::ProgramRun run = test::RunProgram(
        {"--yes", "--json", "--names", "member", "-o", "out", "hostile.zip"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> saved;
    for (const nlohmann::json& find : JsonLines(run.out)) {
        ASSERT_TRUE(find.contains("saved")) << find.dump();
        saved.push_back(find["saved"]);
        if (find["ext"] == "WAV") {
            // The chain holds the member's name as it stands in the zip, so "x.wav" is told from
            // "../../x.wav" although both ask for the same saved name. Only the former holds the
            // other wave. The ZIP find has no chain, which is why this is read for WAV finds only.
            const bool second = find["within"][0]["member"] == "x.wav";
            EXPECT_TRUE(test::ReadWholeFile(dir.file(saved.back())) == (second ? other : wave))
                << saved.back();
        }
    }
    // The zip itself lies in no stream, and the member of no name that survives is numbered.
    const std::vector<std::string> expected = {
        "out/1.ZIP",      "out/x.wav",      "out/x-2.wav",
        "out/passwd.WAV", "out/[2Jbell.wav", "out/" + std::string(60, 'n') + ".wav",
        "out/_NUL.wav",   "out/rf.WAV",     "out/2.WAV"};
    // The order counts, since it ties each saved name to its member: the second x.wav becomes
    // x-2.wav, the 100 letters are cut to 60, and a name without an extension gets the one of the
    // find's type. The number 2 follows the 1 the zip took.
    EXPECT_EQ(saved, expected);
    std::vector<std::string> inFolder;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("out"))) {
        inFolder.push_back("out/" + entry.path().filename().string());
    }
    // A directory iterator gives its entries in no set order, so both lists are sorted before they
    // are compared. Equal lists mean that no file was written to the folder without being
    // reported.
    std::sort(inFolder.begin(), inFolder.end());
    std::vector<std::string> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(inFolder, sorted);
    // Nothing was made beside the folder either.
    std::vector<std::string> besides;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        besides.push_back(entry.path().filename().string());
    }
    std::sort(besides.begin(), besides.end());
    EXPECT_EQ(besides, (std::vector<std::string>{"hostile.zip", "out"}));
}

TEST(InnerScan, EachCodecsStreamIsFoundAtItsExactLengthAmongRandomBytes) {
    struct Case {
        const char* fixture;
        const char* ext;         // of the compressed find
        const char* confidence;  // of the compressed find
        std::vector<std::pair<std::string, std::string>> inside;  // chain after the offset, original
    } cases[] = {
        {"tone.wav.bz2", "BZ2", "high", {{"bzip2@1001:", "tone.wav"}}},
        {"tone.wav.xz", "XZ", "high", {{"xz@1001:", "tone.wav"}}},
        {"unchecked.xz", "XZ", "medium", {{"xz@1001:", "tone.wav"}}},
        {"tone.wav.zst", "ZST", "high", {{"zstd@1001:", "tone.wav"}}},
        {"unchecked.zst", "ZST", "medium", {{"zstd@1001:", "tone.wav"}}},
        {"tone.wav.lz4", "LZ4", "high", {{"lz4@1001:", "tone.wav"}}},
        {"bzip2.zip", "ZIP", "high",
         {{"zip@1001:tone.wav", "tone.wav"}, {"zip@1001:float.wav", "float.wav"}}},
        {"streamed_bzip2.zip", "ZIP", "high", {{"zip@1001:-", "tone.wav"}}},
        {"lzma.zip", "ZIP", "high",
         {{"zip@1001:tone.wav", "tone.wav"}, {"zip@1001:float.wav", "float.wav"}}},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string stream = test::ReadWholeFile((Fixtures / c.fixture).string());
        // The 1001 bytes ahead explain the offset in every chain of the table. With 777 more
        // behind, the end of the file says nothing about the end of the stream, so the length has
        // to come from the stream itself.
        dir.write("in.bin", RandomBytes(1001, 5) + stream + RandomBytes(777, 6));
        const test::ProgramRun run =
            test::RunProgram({"--yes", "--json", "-o", "out", "in.bin"}, dir.path());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<nlohmann::json> finds = JsonLines(run.out);
        const nlohmann::json* packed = FindOf(finds, c.ext, "");
        ASSERT_NE(packed, nullptr) << run.out;
        EXPECT_EQ((*packed)["offset"], 1001);
        EXPECT_EQ((*packed)["length"], stream.size());
        EXPECT_EQ((*packed)["confidence"], c.confidence);
        for (const auto& [chain, original] : c.inside) {
            const nlohmann::json* find = FindOf(finds, "WAV", chain);
            ASSERT_NE(find, nullptr) << chain << "\n" << run.out;
            // Holds for each row, also where the stream is rated medium, as with unchecked.xz:
            // that rating is not passed on to the wave inside. A stream that breaks off does lower
            // it, as the test of the cut gzip shows.
            EXPECT_EQ((*find)["confidence"], "high");
            // Saved as the bytes the codec unpacks again.
            EXPECT_TRUE(test::ReadWholeFile(dir.file((*find)["saved"].get<std::string>())) ==
                        test::ReadWholeFile((Media / original).string()))
                << chain;
        }
        // Clears the saves, so that the next row starts without the files and automatic names of
        // this one.
        std::filesystem::remove_all(dir.file("out"));
    }
}

TEST(InnerScan, AStreamThatAsksTooMuchMemoryIsFoundButNotOpened) {
    test::TempDir dir;
    // xz -9 asks a 64 MiB dictionary whatever the input's size.
    const test::ProgramRun run = test::RunProgram(
        {"--list", "--json", "--all", (Fixtures / "big_dictionary.xz").string()}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<nlohmann::json> finds = JsonLines(run.out);
    // Even with --all the stream is the only find, so nothing from inside it was listed. The
    // reason goes to standard error and the exit code stays 0.
    ASSERT_EQ(finds.size(), 1u) << run.out;
    EXPECT_EQ(finds[0]["ext"], "XZ");
    EXPECT_EQ(finds[0]["confidence"], "low");
    EXPECT_NE(run.err.find("the xz at 0x0: not scanned inside: it asks more memory than the unpacking may take"),
              std::string::npos)
        << run.err;
}

TEST(InnerScan, CapsStopABombAndSaySo) {
    test::TempDir dir;
    // 64 MiB of zeros pack about a thousandfold.
    ASSERT_EQ(std::system(("head -c 67108864 /dev/zero | gzip -9 > " + dir.file("zeros.gz")).c_str()), 0);
    // The same file runs into a different cap in each row. With the default options its ratio of
    // about a thousand is stopped first. Deflate cannot pack much beyond a thousandfold, so
    // --max-ratio 2000 is never reached, and the limit of 1M, far below the 64 MiB of output,
    // stops the second run.
    struct Case {
        std::vector<std::string> options;
        const char* said;
    } cases[] = {
        {{}, "ratio cap (--max-ratio)"},
        {{"--max-ratio", "2000", "--max-unpacked", "1M"}, "size cap of a stream (--max-unpacked)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        std::vector<std::string> arguments = {"--list", "--all", "zeros.gz"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const test::ProgramRun run = test::RunProgram(arguments, dir.path());
        // Reaching a cap is not an error of the run: it ends normally and only a note on standard
        // error names the cap.
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find("the gzip at 0x0: stopped by the " + std::string(c.said)),
                  std::string::npos)
            << run.err;
        // The gzip is still listed, its inflating stopped too.
        EXPECT_NE(run.out.find("gzip stream"), std::string::npos) << run.out;
    }
    // Saved whole, not cut where the cap stopped the output.
    const test::ProgramRun saved = test::RunProgram(
        {"--yes", "-o", "out", "--max-unpacked", "1M", "zeros.gz"}, dir.path());
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    EXPECT_TRUE(test::ReadWholeFile(dir.file("out/1.GZ")) == test::ReadWholeFile(dir.file("zeros.gz")));
}

}  // namespace
}  // namespace delvaro
