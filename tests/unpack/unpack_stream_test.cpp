// Unpacking one stream within the caps, on streams made in memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unpack/unpack_stream.h"

#if defined(DELVARO_HAVE_ZLIB)
#include <zlib.h>
#endif

namespace delvaro {
namespace {

#if defined(DELVARO_HAVE_ZLIB)
// A raw deflate stream of mebibytes MiB of zeros, made of one fully flushed block of 1 MiB
// repeated: a full flush forgets what went before, so each repeat packs to the same bytes.
std::string DeflatedZeros(int mebibytes) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<unsigned char> zeros(1 << 20, 0), out(1 << 20);
    const auto pack = [&](int flush) {
        z.next_in = zeros.data();
        z.avail_in = flush == Z_FINISH ? 0u : static_cast<uInt>(zeros.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        return std::string(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
    };
    const std::string block = pack(Z_FULL_FLUSH);
    std::string stream;
    for (int i = 0; i < mebibytes; ++i) stream += block;
    stream += pack(Z_FINISH);
    deflateEnd(&z);
    return stream;
}

TEST(UnpackStream, PastACapTheEndIsSoughtWithinABudgetOfTheInput) {
    struct Case {
        int mebibytes;
        bool endFound;
    } cases[] = {
        {64, true},    // well within the budget past the cap
        {512, false},  // a bomb: the search gives up, the end unknown
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mebibytes);
        // Random bytes behind the stream: a length that reached them would be no stream's.
        const std::string stream = DeflatedZeros(c.mebibytes);
        const std::string bytes = stream + std::string(4096, '\x5A');
        const FileView view = FileView::Over(bytes);
        UnpackLimits limits;
        limits.maxUnpacked = int64_t{1} << 20;
        limits.findEndPastCap = true;
        int64_t handed = 0;
        const UnpackResult result = UnpackStream(
            view, 0, view.Size(), PackMethod::Deflate, limits,
            [&](const uint8_t*, int64_t count) { return (handed += count), true; });
        EXPECT_EQ(result.end, UnpackEnd::StreamCap);
        EXPECT_EQ(result.produced, limits.maxUnpacked);
        EXPECT_EQ(handed, limits.maxUnpacked);
        EXPECT_EQ(result.endPastCap, c.endFound);
        if (c.endFound) {
            EXPECT_EQ(result.consumed, static_cast<int64_t>(stream.size()));
        } else {
            EXPECT_LT(result.consumed, static_cast<int64_t>(stream.size()));
        }
        // Without the search, the cap stops all.
        limits.findEndPastCap = false;
        const UnpackResult stopped = UnpackStream(view, 0, view.Size(), PackMethod::Deflate, limits, {});
        EXPECT_EQ(stopped.end, UnpackEnd::StreamCap);
        EXPECT_FALSE(stopped.endPastCap);
    }
}

TEST(UnpackStream, EmptyBlocksWithoutEndAreGivenUpEarly) {
    // A zlib header, then a stored block of two bytes and empty stored blocks up to 1 MiB: a
    // stream of no writer's, which must not be read to the end of the data.
    std::string bytes("\x78\x01\x00\x02\x00\xFD\xFF\x78\x01", 9);
    while (bytes.size() < (size_t{1} << 20)) bytes.append("\x00\x00\x00\xFF\xFF", 5);
    const FileView view = FileView::Over(bytes);
    const UnpackResult result = UnpackStream(view, 0, view.Size(), PackMethod::Zlib, UnpackLimits(), {});
    EXPECT_EQ(result.end, UnpackEnd::Corrupt);
    EXPECT_LT(result.consumed, int64_t{256} << 10);
}
#endif

}  // namespace
}  // namespace delvaro
