// The reads every detector relies on: field values in both byte orders, the all-or-nothing rule
// at both ends of the file, and the file view's memory, window and direct reads on a real file.
#include "detect/detector_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "detect/byte_walk.h"
#include "support/fixture_writer.h"

namespace delvaro {
namespace {

enum class Width { U8, LE16, BE16, LE32, BE32, S32 };

int64_t ReadField(HeaderReader& reader, Width width, int64_t offset) {
    switch (width) {
        case Width::U8: return reader.U8(offset);
        case Width::LE16: return reader.LE16(offset);
        case Width::BE16: return reader.BE16(offset);
        case Width::LE32: return reader.LE32(offset);
        case Width::BE32: return reader.BE32(offset);
        case Width::S32: return reader.S32(offset);
    }
    return -1;
}

TEST(HeaderReader, FieldValuesAndShortReads) {
    const std::string bytes("\x11\x22\x33\x44\xFF\xFF\xFF\x80\x7F", 9);
    const FileView file = FileView::Over(bytes);
    struct Case {
        int64_t start, offset;
        Width width;
        int64_t value;
        bool complete;
    } cases[] = {
        {0, 0, Width::U8, 0x11, true},
        {0, 0, Width::LE16, 0x2211, true},
        {0, 0, Width::BE16, 0x1122, true},
        {0, 0, Width::LE32, 0x44332211, true},
        {0, 0, Width::BE32, 0x11223344, true},
        {0, 1, Width::LE32, 0xFF443322, true},
        {0, 4, Width::S32, -0x7F000001, true},  // stored signed: FF FF FF 80
        {0, 4, Width::LE32, 0x80FFFFFF, true},
        {4, 1, Width::BE16, 0xFFFF, true},      // offsets count from the start
        {0, 8, Width::U8, 0x7F, true},          // the last byte
        {0, 7, Width::LE16, 0x7F80, true},
        {0, 9, Width::U8, 0, false},            // at the end
        {0, 8, Width::LE16, 0, false},          // across the end
        {0, 6, Width::BE32, 0, false},
        {5, 1, Width::LE32, 0, false},
        {0, -1, Width::U8, 0, false},           // before the first byte
        {2, -3, Width::LE16, 0, false},
        {-1, 0, Width::LE32, 0, false},
        {std::numeric_limits<int64_t>::max(), 1, Width::U8, 0, false},  // no wrap
        {std::numeric_limits<int64_t>::min(), -1, Width::U8, 0, false},
    };
    for (const Case& c : cases) {
        HeaderReader reader(file, c.start);
        EXPECT_EQ(ReadField(reader, c.width, c.offset), c.value)
            << "start " << c.start << " offset " << c.offset << " width " << static_cast<int>(c.width);
        EXPECT_EQ(reader.Complete(), c.complete) << "start " << c.start << " offset " << c.offset;
    }
}

TEST(HeaderReader, AShortReadStaysNotedAndGivesZeros) {
    const std::string bytes = "abcdefgh";
    const FileView file = FileView::Over(bytes);
    HeaderReader reader(file, 2);
    EXPECT_EQ(reader.Bytes(0, 3), "cde");
    EXPECT_TRUE(reader.Complete());
    EXPECT_EQ(reader.Bytes(4, 3), std::string(3, '\0'));  // "gh" exist, the third byte not
    EXPECT_FALSE(reader.Complete());
    EXPECT_EQ(reader.U8(0), 'c');  // later reads still work
    EXPECT_FALSE(reader.Complete());  // but the flag stays
    EXPECT_EQ(reader.Bytes(0, int64_t{1} << 40), "");  // a hostile count sizes nothing
}

struct Pair {
    le16 a;
    be32 b;
    char c[3];
};
static_assert(sizeof(Pair) == 9);

TEST(FileView, StructReadsAreAllOrNothing) {
    const std::string bytes("\x01\x02\x0A\x0B\x0C\x0Dxyz!", 10);
    const FileView file = FileView::Over(bytes);
    Pair p{};
    ASSERT_TRUE(file.Read(0, p));
    EXPECT_EQ(p.a, 0x0201);
    EXPECT_EQ(p.b, 0x0A0B0C0Du);
    EXPECT_EQ(std::string(p.c, 3), "xyz");
    EXPECT_TRUE(file.Read(1, p));
    EXPECT_FALSE(file.Read(2, p));   // cut by the end by one byte
    EXPECT_FALSE(file.Read(-1, p));
    HeaderReader reader(file, 1);
    EXPECT_TRUE(reader.Read(0, p));
    EXPECT_FALSE(reader.Read(1, p));
    EXPECT_FALSE(reader.Complete());
    EXPECT_TRUE(EndsInside(file, 0, 10));
    EXPECT_FALSE(EndsInside(file, 0, 11));
    EXPECT_FALSE(EndsInside(file, 3, 0));  // an empty range is no find
    EXPECT_FALSE(EndsInside(file, -1, 5));
    EXPECT_FALSE(EndsInside(file, 5, std::numeric_limits<int64_t>::max()));
}

// Fields stored signed keep their sign in either byte order, at both ends of their range.
TEST(FieldTypes, SignedFieldsKeepTheirSign) {
    const auto value = [](auto field, std::string_view stored) {
        std::memcpy(&field, stored.data(), sizeof field);
        return int64_t{field.value()};
    };
    struct Case {
        std::string_view stored;
        int64_t le16, le32, be32;  // the value of the first 2 or 4 bytes in each type
    } cases[] = {
        {std::string_view("\xFE\xFF\xFF\xFF", 4), -2, -2, -0x01000001},
        {std::string_view("\xFF\x7F\xFF\x7F", 4), 0x7FFF, 0x7FFF7FFF, -0x00800081},
        {std::string_view("\x00\x80\x00\x80", 4), -0x8000, -0x7FFF8000, 0x00800080},
        {std::string_view("\x80\x00\x00\x00", 4), 0x80, 0x80, -0x80000000LL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(value(sle16{}, c.stored), c.le16);
        EXPECT_EQ(value(sle32{}, c.stored), c.le32);
        EXPECT_EQ(value(sbe32{}, c.stored), c.be32);
    }
}

// A file whose every byte tells its offset apart from its neighbours'.
std::string Patterned(size_t count, unsigned seed) {
    std::string bytes(count, '\0');
    uint32_t x = seed;
    for (char& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<char>(x >> 24);
    }
    return bytes;
}

TEST(FileView, ReadsOnARealFileComeFromMemoryTheWindowOrTheFileAlike) {
    test::TempDir dir;
    const std::string bytes = Patterned(1200 * 1024 + 1000, 7);  // 301 pages, the last short
    const std::string path = dir.write("a.dat", bytes);
    const FileHandle handle = OpenRead(path);
    ASSERT_NE(handle, 0);
    FileView file(handle, static_cast<int64_t>(bytes.size()));
    // The chunk "in memory" is a copy that differs from the file, so that a test sees which of
    // the two served a read: bytes in it must come from it.
    std::string chunk = bytes.substr(100000, 32768);
    chunk[0] = static_cast<char>(~chunk[0]);
    file.HoldInMemory(100000, reinterpret_cast<const uint8_t*>(chunk.data()), 32768);

    const auto read = [&](int64_t position, int64_t count) {
        std::string out(static_cast<size_t>(count), '\0');
        return file.ReadBytes(position, out.data(), count) ? out : std::string("<short>");
    };
    EXPECT_EQ(read(100000, 4), chunk.substr(0, 4));  // from memory
    EXPECT_EQ(read(5, 1084), bytes.substr(5, 1084));  // through the window
    // Across the end of the window just loaded: the bytes past it come from the file too.
    const int64_t edge = 5 + FileView::WindowSize - 2;
    EXPECT_EQ(read(edge, 4), bytes.substr(static_cast<size_t>(edge), 4));
    EXPECT_EQ(read(99990, 20), bytes.substr(99990, 20));  // partly in memory: from the file
    EXPECT_EQ(read(1, 200000), bytes.substr(1, 200000));  // larger than the window
    EXPECT_EQ(read(static_cast<int64_t>(bytes.size()) - 3, 3), bytes.substr(bytes.size() - 3));
    EXPECT_EQ(read(static_cast<int64_t>(bytes.size()) - 3, 4), "<short>");
    EXPECT_EQ(read(static_cast<int64_t>(bytes.size()) - 70000, 70001), "<short>");
    EXPECT_EQ(file.Peek(0, FileView::WindowSize + 1), nullptr);
    // Held: only bytes that all lie in memory, of any count.
    const auto* memory = reinterpret_cast<const uint8_t*>(chunk.data());
    EXPECT_EQ(file.Held(100000, 32768), memory);
    EXPECT_EQ(file.Held(100010, 10), memory + 10);
    EXPECT_EQ(file.Held(99999, 2), nullptr);
    EXPECT_EQ(file.Held(100000, 32769), nullptr);
    EXPECT_EQ(file.Held(5, 4), nullptr);

    // Small reads far apart come a page at a time: more pages than the view holds, read in
    // strides that jump back and forth, across page ends and into the short last page.
    const int64_t size = static_cast<int64_t>(bytes.size());
    const auto expected = [&](int64_t at, int64_t count) {
        if (at >= 100000 && at + count <= 100000 + 32768) {
            return chunk.substr(static_cast<size_t>(at - 100000), static_cast<size_t>(count));
        }
        return bytes.substr(static_cast<size_t>(at), static_cast<size_t>(count));
    };
    for (int round = 0; round < 3; ++round) {
        for (int64_t k = 0; k < 3 * FileView::PageSlots; ++k) {
            const int64_t at = (k * 7919 * 37 + round * 4093) % (size - 8);
            ASSERT_EQ(read(at, 8), expected(at, 8)) << at;
            const int64_t back = size - 1 - (k * 4099) % size;  // one page after another, down
            ASSERT_EQ(read(back, 1), expected(back, 1)) << back;
        }
    }
    const int64_t lastPage = size / FileView::PageSize * FileView::PageSize;
    EXPECT_EQ(read(lastPage - 2, 4), bytes.substr(static_cast<size_t>(lastPage) - 2, 4));
    EXPECT_EQ(read(size - 2, 2), bytes.substr(bytes.size() - 2));
    EXPECT_EQ(read(size - 2, 3), "<short>");
    // A walk that reads on from page to page, byte by byte.
    std::string walked;
    for (int64_t at = 3 * FileView::PageSize - 5; at < 6 * FileView::PageSize + 5; ++at) {
        walked += read(at, 1);
    }
    EXPECT_EQ(walked, bytes.substr(3 * FileView::PageSize - 5, 3 * FileView::PageSize + 10));
    CloseFile(handle);

    // A new file, likely under the same descriptor number: nothing of the old one is served.
    const std::string other = Patterned(300 * 1024, 8);
    const FileHandle again = OpenRead(dir.write("b.dat", other));
    FileView second(again, static_cast<int64_t>(other.size()));
    std::string out(1084, '\0');
    ASSERT_TRUE(second.ReadBytes(5, out.data(), 1084));
    EXPECT_EQ(out, other.substr(5, 1084));
    CloseFile(again);
}

// A walk's bytes are the file's wherever the walk stands, whatever the detector read between two
// of its steps: reads far from it load the view's window and pages with other bytes.
TEST(FileView, AWalkKeepsItsBytesAcrossOtherReads) {
    test::TempDir dir;
    const std::string bytes = Patterned(4 * 1024 * 1024, 11);
    const std::string path = dir.write("walk.dat", bytes);
    const FileHandle handle = OpenRead(path);
    ASSERT_NE(handle, 0);
    FileView file(handle, static_cast<int64_t>(bytes.size()));
    ByteWalk walk(file, 1000);
    int64_t elsewhere = 2 * 1024 * 1024;
    for (int step = 0; step < 64; ++step) {
        uint8_t b = 0;
        ASSERT_TRUE(walk.Next(b));
        EXPECT_EQ(b, static_cast<uint8_t>(bytes[static_cast<size_t>(walk.Position() - 1)]))
            << "step " << step;
        // A search ahead (the window), then a field far on (a page), as detectors do.
        ASSERT_NE(file.Peek(elsewhere, 64), nullptr);
        uint32_t field;
        ASSERT_TRUE(file.Read(elsewhere + 300000, field));
        elsewhere = 1024 * 1024 + (elsewhere + 70000) % (2 * 1024 * 1024);
        if (step % 8 == 7) walk.MoveTo(walk.Position() + 3);
    }
    // A look at no bytes (a page of no segments) loads nothing.
    const uint64_t reloads = file.Reloads();
    EXPECT_NE(file.Peek(3 * 1024 * 1024 + 5, 0), nullptr);
    EXPECT_EQ(file.Reloads(), reloads);
    CloseFile(handle);
}


}  // namespace
}  // namespace delvaro
