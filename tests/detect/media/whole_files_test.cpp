// Real pictures, sounds and movies through the real scan, each alone, at an odd offset in random
// bytes, and back to back with a copy of itself: every copy is found where it begins, with its
// exact length, and nothing else begins at its first byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/fixture_writer.h"
#include "support/scan_harness.h"

namespace delvaro {
namespace {

// The path comes from __FILE__, so the fixtures are looked up beside this source file as the
// compiler was given it. The test has to run where that path still leads to the source tree.
const std::filesystem::path Fixtures = std::filesystem::path(__FILE__).parent_path() / "fixtures";

struct WholeFile {
    std::filesystem::path path;
    const char* label;
    // True lets the test skip the file when it is missing. A missing fixture is not skipped and
    // fails the test.
    bool corpus;  // from the corpus beside the project, which may be absent
};

std::vector<WholeFile> WholeFiles() {
    const std::filesystem::path pillow = test::CorpusPath("python-pillow/Pillow/Tests/images");
    return {
        {pillow / "flower2.jpg", "JPG Picture", true},
        {pillow / "exif-200dpcm.jpg", "JPG Picture", true},
        {pillow / "bmp/g/pal8os2.bmp", "BMP Picture", true},
        {Fixtures / "stereo16.voc", "Creative Voice File", false},
        {Fixtures / "movie.mov", "QuickTime Movie file", false},
        {Fixtures / "movie.mp4", "MPEG-4 file (isom)", false},
        {Fixtures / "faststart.mp4", "MPEG-4 file (isom)", false},
        {Fixtures / "info.mp3", "MPEG Audio file", false},
        {Fixtures / "tagged.mp3", "MPEG Audio file", false},
        {Fixtures / "xing.mp3", "MPEG Audio file", false},
        {Fixtures / "tone.flac", "FLAC audio file", false},
        {Fixtures / "stereo.flac", "FLAC audio file", false},
    };
}

// The generator is taken by reference, so a later call goes on where the last one stopped and the
// bytes before and behind a file differ. The cast keeps the low 8 bits of a draw.
std::string RandomBytes(std::mt19937& random, size_t count) {
    std::string bytes(count, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Finds at other positions are ignored, since random bytes or data inside the file may give finds
// of their own. At the given position the count must come to 1, so both a missing and a doubled
// find fail.
void ExpectFoundAt(const std::vector<test::Asked>& finds, int64_t at, const std::string& bytes,
                   const char* label) {
    SCOPED_TRACE(at);
    int64_t there = 0;
    for (const test::Asked& find : finds) {
        if (find.position != at) continue;
        ++there;
        EXPECT_EQ(find.label, label);
        EXPECT_EQ(find.length, static_cast<int64_t>(bytes.size()));
        EXPECT_TRUE(find.savedBytes == bytes) << "saved bytes differ";
    }
    EXPECT_EQ(there, 1);
}

TEST(MediaWholeFiles, AloneEmbeddedAndBackToBack) {
    std::mt19937 random(2212);
    const std::filesystem::path pillow = test::CorpusPath("python-pillow/Pillow/Tests/images");
    const bool corpusThere = std::filesystem::exists(pillow);
    for (const WholeFile& f : WholeFiles()) {
        SCOPED_TRACE(f.path.filename().string());
        if (f.corpus && !corpusThere) continue;
        const std::string bytes = test::ReadWholeFile(f.path.string());
        ASSERT_FALSE(bytes.empty());
        ExpectFoundAt(test::ScanForFinds(bytes), 0, bytes, f.label);
        const std::string before = RandomBytes(random, 1001);
        const std::string embedded = before + bytes + RandomBytes(random, 333);
        ExpectFoundAt(test::ScanForFinds(embedded), 1001, bytes, f.label);
        const auto twice = test::ScanForFinds(before + bytes + bytes);
        ExpectFoundAt(twice, 1001, bytes, f.label);
        ExpectFoundAt(twice, 1001 + static_cast<int64_t>(bytes.size()), bytes, f.label);
    }
    // The tools' files have been checked; the corpus files were left out.
    DELVARO_NEED_CORPUS(pillow);
}

}  // namespace
}  // namespace delvaro
