// QuickTime and MPEG-4 movies found at their first atom: the atoms the walk takes in, where it
// stops, the finds it turns down, and the atoms inside a movie that begin no other.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "detect/detectors.h"
#include "support/detector_testing.h"
#include "support/fixture_writer.h"
#include "support/scan_harness.h"

namespace delvaro {
namespace {

using test::Body;
using test::Bytes;
using test::DetectAt;
using test::Embed;

std::string Atom(const char* type, size_t contentBytes, uint8_t fill = 0x5A) {
    return Bytes().be32(static_cast<uint32_t>(8 + contentBytes)).text(type).fill(contentBytes, fill).str();
}
std::string FileType(const char* brand) {
    return Bytes().be32(24).text("ftyp").text(brand).be32(0x200).text("isommp41").str();
}
std::string MovieAtom(size_t bytes = 120) {
    return Bytes().be32(static_cast<uint32_t>(bytes)).text("moov").be32(108).text("mvhd").str() +
           Body(bytes - 16);
}

TEST(MovieAtoms, WalkedToTheLastTopLevelAtom) {
    const std::string large =
        Bytes().be32(1).text("mdat").be32(0).be32(40).str() + std::string(24, '\x33');
    struct Case {
        const char* what;
        std::string movie;   // at 17, random-looking filler behind it
        int64_t length;      // 0: no find
        const char* label;
        Confidence confidence = Confidence::High;
        const char* reason = nullptr;
    } cases[] = {
        {"file type, data, movie", FileType("isom") + Atom("mdat", 300) + MovieAtom(), 24 + 308 + 120,
         "MPEG-4 file (isom)", Confidence::High, ""},
        {"QuickTime's brand", FileType("qt  ") + Atom("wide", 0) + Atom("mdat", 30) + MovieAtom(),
         24 + 8 + 38 + 120, "QuickTime Movie file", Confidence::High, ""},
        {"brand with a blank", FileType("M4A ") + MovieAtom() + Atom("free", 4) + Atom("mdat", 9),
         24 + 120 + 12 + 17, "MPEG-4 file (M4A)", Confidence::High, ""},
        {"64-bit size", FileType("mp42") + MovieAtom() + large, 24 + 120 + 40, "MPEG-4 file (mp42)",
         Confidence::High, ""},
        {"no file type", Atom("free", 8) + MovieAtom() + Atom("mdat", 20), 16 + 120 + 28,
         "QuickTime Movie file", Confidence::High, ""},
        {"no media data", Atom("skip", 0) + MovieAtom(), 8 + 120, "QuickTime Movie file",
         Confidence::Medium, "no media data in the file"},
        {"fragments", FileType("iso6") + MovieAtom() + Atom("mdat", 10) + Atom("moof", 16) +
                          Atom("mdat", 10) + Atom("mfra", 8),
         24 + 120 + 18 + 24 + 18 + 16, "MPEG-4 file (iso6)", Confidence::High, ""},
        {"no movie atom", FileType("isom") + Atom("mdat", 300), 0, ""},
        {"a movie atom without its header, no file type",
         Atom("wide", 0) + Atom("moov", 40) + Atom("mdat", 8), 0, ""},
        {"a wide atom of 16 bytes", Atom("wide", 8) + MovieAtom(), 0, ""},
        {"file type of a broken brand", FileType("is\x01m") + MovieAtom(), 0, ""},
        {"file type of 18 bytes", Bytes().be32(18).text("ftypisom").be32(0).fill(2).str() +
                                      MovieAtom(),
         0, ""},
        {"size 4", Bytes().be32(4).text("free").str() + MovieAtom(), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = Embed(17, c.movie, 41);
        const auto find = DetectAt(DetectMovie, file, 21);
        ASSERT_EQ(find.has_value(), c.length != 0);
        if (!find) continue;
        ASSERT_NE(c.reason, nullptr) << "the case states no rating";
        EXPECT_EQ(find->start, 17);
        EXPECT_EQ(find->length, c.length);
        EXPECT_EQ(find->Label(), c.label);
        test::ExpectRated(*find, c.confidence, c.reason);
    }
}

TEST(MovieAtoms, WhereTheWalkEnds) {
    const std::string movie = FileType("isom") + Atom("mdat", 30) + MovieAtom();
    struct Case {
        const char* what;
        std::string behind;
        int64_t length;
        Confidence confidence;
        const char* reason;
    } cases[] = {
        {"unknown type", Atom("trak", 8), 182, Confidence::High, ""},
        {"the next movie's file type", movie, 182, Confidence::High, ""},
        {"a second movie atom", MovieAtom(), 182, Confidence::High, ""},
        // Media data behind a movie whole already begins the next (one without a file type).
        {"the next movie's media data", Atom("mdat", 4), 182, Confidence::High, ""},
        {"the next movie's placeholder", Atom("wide", 0), 182, Confidence::High, ""},
        {"free space", Atom("free", 10), 182 + 18, Confidence::High, ""},
        {"an atom past the end", Bytes().be32(1000).text("free").str(), 182, Confidence::Medium,
         "an atom behind the movie runs past the end of the file"},
        {"media data of open size",
         Bytes().be32(0).text("mdat").str() + Body(50), 182, Confidence::High, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto find = DetectAt(DetectMovie, "x" + movie + c.behind, 5);
        ASSERT_TRUE(find);
        EXPECT_EQ(find->length, c.length);
        test::ExpectRated(*find, c.confidence, c.reason);
    }
    // Open-sized media data is allowed where it is the movie's own, and runs to the end.
    const std::string open = FileType("isom") + MovieAtom() + Bytes().be32(0).text("mdat").str();
    const auto find = DetectAt(DetectMovie, open + Body(99), 4);
    ASSERT_TRUE(find);
    EXPECT_EQ(find->length, static_cast<int64_t>(open.size() + 99));
    test::ExpectRated(*find, Confidence::Low, "media data of open size, to the end of the file");
}

// The atoms of a found movie are no movies of their own, and neither is the mdat row's layout
// inside one; a movie that begins with its media data is still the mdat row's.
TEST(MovieAtoms, AtomsInsideAMovieBeginNoOther) {
    const std::string mp4 = FileType("isom") + Atom("free", 0) + Atom("mdat", 40) + MovieAtom();
    const std::string mov = Atom("mdat", 40) + MovieAtom();
    const std::string wideFirst = Atom("wide", 0) + Atom("mdat", 40) + Atom("free", 4) + MovieAtom();
    const auto finds = test::ScanForFinds(Embed(9, mp4, 3) + mov + Embed(5, wideFirst, 7));
    ASSERT_EQ(finds.size(), 3u);
    EXPECT_EQ(finds[0].label, "MPEG-4 file (isom)");
    EXPECT_TRUE(finds[0].savedBytes == mp4);
    EXPECT_EQ(finds[0].savedName, "1.MP4");
    EXPECT_EQ(finds[1].label, "QuickTime Movie file");
    EXPECT_TRUE(finds[1].savedBytes == mov);
    EXPECT_EQ(finds[2].label, "QuickTime Movie file");
    EXPECT_TRUE(finds[2].savedBytes == wideFirst);
    EXPECT_EQ(finds[2].savedName, "3.MOV");
}

// A file type, free-space atoms over some 1,500 stretches of the walk's checkpoints, then the
// movie: the first atom's walk is the one find; every later atom's walk meets its chain, near
// its own start, at one of the few far checkpoints the first kept, or at the last; and the memo
// holds far fewer checkpoints than the chain has stretches.
TEST(MovieAtoms, ALaterAtomMeetsTheChainOfAWalkThatKeptFewCheckpointsFarAhead) {
    std::string file = FileType("isom");
    for (int i = 0; i < 6000; ++i) file += Atom("free", 56);
    const size_t movieAt = file.size();
    file += MovieAtom() + Atom("mdat", 40);
    const FileView view = FileView::Over(file);
    WalkMemos memos;
    const auto first = test::DetectWith(DetectMovie, view, file, 4, &memos);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->length, static_cast<int64_t>(file.size()));
    EXPECT_LT(memos.Of(FormatId::QuickTime).Size(), file.size() / 256 / 4);
    for (size_t at = 24 + 4; at < movieAt; at += 64) {
        ASSERT_FALSE(test::DetectWith(DetectMovie, view, file, static_cast<int64_t>(at), &memos))
            << at;
    }
}

// The mdat row walks the atoms where the movie atom does not follow at once.
TEST(MovieAtoms, MediaDataFirstWithAtomsBetween) {
    const std::string movie = Atom("mdat", 40) + Atom("free", 4) + MovieAtom();
    const auto find = DetectAt(DetectQuickTime, Embed(3, movie, 9), 7);
    ASSERT_TRUE(find);
    EXPECT_EQ(find->start, 3);
    EXPECT_EQ(find->length, static_cast<int64_t>(movie.size()));
    EXPECT_EQ(find->Label(), "QuickTime Movie file");
    test::ExpectRated(*find, Confidence::High, "");
}

}  // namespace
}  // namespace delvaro
