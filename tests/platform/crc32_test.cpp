// The CRCs taken 16 bytes a step give what the byte-at-a-time register gives, on every length and
// alignment, and the stored CRCs of real files.
#include "platform/crc32.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/fixture_writer.h"

namespace delvaro {
namespace {

const std::filesystem::path Fixtures =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "detect/media/fixtures";

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

uint32_t Be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

TEST(Crc32, CheckValuesOfTheCatalogue) {
    const std::string digits = "123456789";
    EXPECT_EQ(Crc32Update(0xFFFFFFFFu, Bytes(digits), digits.size()) ^ 0xFFFFFFFFu, 0xCBF43926u);
    // The catalogue's CRC with this polynomial, from 0, is inverted at the end; Ogg's is not.
    EXPECT_EQ(OggCrcUpdate(0, Bytes(digits), digits.size()), 0x765E7680u ^ 0xFFFFFFFFu);
    constexpr uint8_t none = 0;
    EXPECT_EQ(OggCrcUpdate(0x12345678u, &none, 0), 0x12345678u);
    EXPECT_EQ(Crc32Update(0x12345678u, &none, 0), 0x12345678u);
}

TEST(Crc32, WideStepsGiveTheByteAtATimeRegisterOnEveryLengthAndAlignment) {
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(4096 + 64);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 70; ++n) lengths.push_back(n);
    for (const size_t n : {127u, 128u, 129u, 255u, 1000u, 4095u, 4096u}) lengths.push_back(n);
    for (size_t offset = 0; offset < 16; ++offset) {
        for (const size_t n : lengths) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << ", length " << n);
            const uint8_t* p = bytes.data() + offset;
            const uint32_t start = static_cast<uint32_t>(random());
            ASSERT_EQ(OggCrcUpdate(start, p, n), OggCrcUpdateBytewise(start, p, n));
            ASSERT_EQ(Crc32Update(start, p, n), Crc32UpdateBytewise(start, p, n));
            // A register carried from one piece to the next gives the CRC of the whole.
            const size_t cut = n / 3;
            ASSERT_EQ(OggCrcUpdate(OggCrcUpdate(start, p, cut), p + cut, n - cut),
                      OggCrcUpdateBytewise(start, p, n));
            ASSERT_EQ(Crc32Update(Crc32Update(start, p, cut), p + cut, n - cut),
                      Crc32UpdateBytewise(start, p, n));
        }
    }
}

// Every page of real Ogg files carries the CRC of the page with its CRC field as zeros.
TEST(Crc32, ThePagesOfRealOggFiles) {
    for (const char* name : {"tone.ogg", "two_streams.ogg", "short.ogg"}) {
        SCOPED_TRACE(name);
        const std::string file = test::ReadWholeFile((Fixtures / name).string());
        ASSERT_FALSE(file.empty());
        int pages = 0;
        for (size_t at = 0; at + 27 <= file.size();) {
            std::string page = file.substr(at, 27);
            ASSERT_EQ(page.substr(0, 4), "OggS");
            const auto segments = static_cast<uint8_t>(file[at + 26]);
            size_t size = 27 + segments;
            ASSERT_LE(at + size, file.size());
            for (size_t i = 0; i < segments; ++i) size += static_cast<uint8_t>(file[at + 27 + i]);
            ASSERT_LE(at + size, file.size());
            page = file.substr(at, size);
            const uint32_t stored = Le32(Bytes(page) + 22);
            page.replace(22, 4, 4, '\0');
            EXPECT_EQ(OggCrcUpdate(0, Bytes(page), page.size()), stored) << "page at " << at;
            at += size;
            ++pages;
        }
        EXPECT_GT(pages, 1);
    }
}

// Every chunk of a real PNG file carries the CRC of its type and data.
TEST(Crc32, TheChunksOfARealPng) {
    const std::string file = test::ReadWholeFile((Fixtures / "picture.png").string());
    ASSERT_GT(file.size(), 8u);
    int chunks = 0;
    for (size_t at = 8; at + 12 <= file.size(); ++chunks) {
        const uint32_t length = Be32(Bytes(file) + at);
        ASSERT_LE(at + 12 + length, file.size());
        const uint32_t crc = Crc32Update(0xFFFFFFFFu, Bytes(file) + at + 4, 4 + length);
        EXPECT_EQ(crc ^ 0xFFFFFFFFu, Be32(Bytes(file) + at + 8 + length)) << "chunk at " << at;
        at += 12 + length;
    }
    EXPECT_GE(chunks, 3);
}

}  // namespace
}  // namespace delvaro
