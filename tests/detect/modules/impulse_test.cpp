// Impulse Tracker modules: the furthest block the pointer tables reach, compressed samples walked
// block by block, and the extension blocks of later editors taken only with the codes they use.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "detect/detectors.h"
#include "support/detector_testing.h"
#include "support/scan_harness.h"
#include "tracker_fixtures.h"

namespace delvaro {
namespace {

using namespace test;

struct ItSampleLayout {
    uint8_t flags = 0x01;  // data present
    uint8_t convert = 0x01;
    uint32_t length = 0;
    std::vector<uint16_t> blocks;  // of a compressed sample; data of its own size otherwise
    uint32_t dataBytes = 0;        // of an uncompressed sample
    uint32_t pointer = 0;          // 0: where the data follows
};

const std::string ItTitle = Field(std::string("It\0title", 8), 26);

// One order, one instrument, the samples' headers, one pattern of 20 packed bytes, the samples'
// data, then the given bytes. The special word's bit 0 places a message of 50 bytes last.
std::string It(const std::vector<ItSampleLayout>& samples, uint16_t createdWith = 0x0214,
               const std::string& after = "", bool message = false) {
    const uint32_t count = static_cast<uint32_t>(samples.size());
    const uint32_t instrument = 193 + 4 + 4 * count + 4;
    const uint32_t pattern = instrument + 554 + 80 * count;
    const uint32_t data = pattern + 28;
    Bytes b;
    b.text("IMPM").text(ItTitle).le16(0x1004).le16(1).le16(1);
    b.le16(static_cast<uint16_t>(count)).le16(1).le16(createdWith).le16(0x0214).le16(0x0D);
    b.le16(message ? 1 : 0).fill(6).le16(message ? 50 : 0).le32(0).fill(4).at(192).u8(0xFF);
    b.le32(instrument);
    for (uint32_t k = 0; k < count; ++k) b.le32(instrument + 554 + 80 * k);
    b.le32(pattern).text("IMPI").at(pattern - 80 * count);
    std::string sampleData;
    for (const ItSampleLayout& s : samples) {
        b.text("IMPS").text(Field("SAMPLE.WAV", 12)).u8(0).u8(64).u8(s.flags).u8(64);
        b.text(Field("sample", 26)).u8(s.convert).u8(32).le32(s.length).fill(8).le32(8363);
        const uint32_t next = data + static_cast<uint32_t>(sampleData.size());
        b.fill(8).le32(s.pointer != 0 ? s.pointer : next);
        b.fill(4);
        for (const uint16_t size : s.blocks) sampleData += Bytes().le16(size).str() + Body(size);
        sampleData += Body(s.dataBytes);
    }
    b.le16(20).le16(64).fill(4).text(Body(20)).text(sampleData);
    if (message) {
        b.putLe32(56, static_cast<uint32_t>(b.size()));
        b.text(Field("message", 50));
    }
    return b.text(after).str();
}

const ItSampleLayout Compressed{0x09, 0x01, 0x8001, {30, 10}};  // two blocks of 8-bit samples
const ItSampleLayout Stereo16{0x07, 0x01, 10, {}, 40};          // 16-bit stereo, not packed
const std::string Text = "Some text after the module";

TEST(ImpulseTracker, TheFurthestBlockEndsTheModule) {
    // With two samples: the tables end at 209, the instrument at 763, the sample headers at 923
    // and the pattern at 951, where the data begins; with one sample the data begins at 867.
    const int64_t data = 951, data1 = 867;
    ItSampleLayout zeroBlock = Compressed;
    zeroBlock.blocks = {30, 0, 10};
    ItSampleLayout wide = Compressed;  // 0x4001 16-bit samples take two blocks too
    wide.flags = 0x0B;
    wide.length = 0x4001;
    ItSampleLayout stereoPacked = Compressed;  // one block per channel
    stereoPacked.flags = 0x0D;
    stereoPacked.length = 100;
    ItSampleLayout adpcm{0x01, 0xFF, 101, {}, 16 + 51};
    ItSampleLayout adpcmEven{0x01, 0xFF, 100, {}, 16 + 50};
    ItSampleLayout stale{0x00, 0x01, 1000000, {}, 0, 0x7FFFFFF0};  // no data present
    const std::string xtpm = Bytes().text("XTPM").text("..EV").le16(2).fill(2).text("..OF")
                                 .le16(4).fill(4).str();
    const std::string stpm = Bytes().text("STPM").text("..TD").le16(2).fill(2).text("AUTH")
                                 .le16(5).text("Ann B").str();
    struct Case {
        const char* what;
        std::string module;
        int64_t length;  // 0: to the end of the file
        Confidence confidence;
        const char* reason;
    } cases[] = {
        {"packed 8-bit and 16-bit stereo samples", It({Compressed, Stereo16}), data + 32 + 12 + 40,
         Confidence::High, ""},
        {"stereo ignored before 2.14", It({Compressed, Stereo16}, 0x0200), data + 44 + 20,
         Confidence::High, ""},
        {"an empty block is passed over", It({zeroBlock, Stereo16}), data + 46 + 40,
         Confidence::High, ""},
        {"16-bit packed", It({wide, Stereo16}), data + 44 + 40, Confidence::High, ""},
        {"packed stereo", It({stereoPacked, Stereo16}), data + 44 + 40, Confidence::High, ""},
        {"ADPCM", It({adpcm, Stereo16}), data + 67 + 40, Confidence::High, ""},
        // Stored last, so that its size ends the module: 16 bytes of table, then two samples a
        // byte, the odd one taking a byte of its own.
        {"ADPCM of an odd length, stored last", It({adpcm}), data1 + 16 + 51, Confidence::High, ""},
        {"ADPCM of an even length, stored last", It({adpcmEven}), data1 + 16 + 50,
         Confidence::High, ""},
        {"a sample without data", It({Compressed, stale}, 0x0214, Text), data + 44,
         Confidence::High, ""},
        {"the message last", It({Compressed, Stereo16}, 0x0214, Text, true), data + 84 + 50,
         Confidence::High, ""},
        {"text right after the data", It({Compressed, Stereo16}, 0x0214, Text), data + 84,
         Confidence::High, ""},
        {"both extension blocks, then text", It({Compressed, Stereo16}, 0x0214, xtpm + stpm + Text),
         data + 84 + 4 + 8 + 10 + 4 + 8 + 11, Confidence::High, ""},
        {"song fields only", It({Compressed, Stereo16}, 0x0214, stpm + Text), data + 84 + 23,
         Confidence::High, ""},
        {"an unknown code ends the instrument fields", It({Compressed}, 0x0214, "XTPMText" + Text),
         data1 + 44 + 4, Confidence::High, ""},
        {"serialised data of the editor's own variant", It({Compressed}, 0x0889, stpm + "228\x04"),
         0, Confidence::Medium, "runs to the end of the file (appended data)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = Embed(1001, c.module, 3001);
        const auto find = DetectAt(DetectIt, file, 1001);
        ASSERT_TRUE(find);
        const int64_t rest = static_cast<int64_t>(file.size()) - 1001;
        EXPECT_EQ(ShownOf(*find), (Shown{1001, c.length != 0 ? c.length : rest, "Impulse Tracker",
                                        "IT", "Title: " + ItTitle, c.confidence, c.reason}));
    }
}

TEST(ImpulseTracker, ModulesThatLeaveTheFileAreNoFind) {
    const std::string module = It({Compressed, Stereo16});
    ItSampleLayout runaway = Compressed;  // a block size past the file
    runaway.blocks = {30, 60000};
    struct Case {
        const char* what;
        std::string file;
    } cases[] = {
        {"the last sample cut", Filler(1001) + module.substr(0, module.size() - 1)},
        {"a block past the file", Filler(1001) + It({runaway}).substr(0, 2000)},
        {"the header cut", Filler(1001) + module.substr(0, 191)},
        {"a pattern pointer past the file", Filler(1001) + PatchLe32(module, 205, 1 << 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(DetectAt(DetectIt, c.file, 1001));
    }
}

// Through the real scan: the text after the extension blocks stays outside the saved module.
TEST(ImpulseTracker, TheScanSavesTheModuleWithoutTheTextAfterIt) {
    const std::string stpm = Bytes().text("STPM").text("..TD").le16(2).fill(2).str();
    const std::string module = It({Compressed, Stereo16}, 0x0214, stpm);
    const auto finds = ScanForFinds(Filler(4097) + module + Text + Filler(9));
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds[0].label, "Impulse Tracker");
    EXPECT_EQ(finds[0].position, 4097);
    EXPECT_EQ(finds[0].savedName, "1.IT");
    EXPECT_TRUE(finds[0].savedBytes == module);
}

// Seeded damage to the pointers, counts and block sizes: no read outside the file (the sanitizer
// build checks), no range outside it.
TEST(ImpulseTracker, DamagedModulesStayInsideTheFile) {
    ItSampleLayout adpcm{0x01, 0xFF, 101, {}, 16 + 51};
    const std::string xtpm = Bytes().text("XTPM").text("..OF").le16(4).fill(4).str();
    const std::string stpm("STPMAUTH\x01\x00x", 11);
    const std::string original =
        Embed(13, It({Compressed, Stereo16, adpcm}, 0x0214, xtpm + stpm, true), 21);
    std::mt19937 random(1414);
    for (int round = 0; round < 3000; ++round) {
        std::string file = original;
        for (int k = 0, flips = 1 + static_cast<int>(random() % 4); k < flips; ++k) {
            const size_t at = 13 + random() % (file.size() - 13);
            const bool largest = random() % 2 == 0;
            for (size_t b = at; b < std::min(file.size(), at + (largest ? 4 : 1)); ++b) {
                file[b] = largest ? '\xFF' : static_cast<char>(random());
            }
        }
        if (random() % 4 == 0) file.resize(13 + random() % (file.size() - 12));
        const auto found = DetectAt(DetectIt, file, 13);
        if (found) {
            EXPECT_LE(found->start + found->length, static_cast<int64_t>(file.size()));
        }
    }
}

}  // namespace
}  // namespace delvaro
