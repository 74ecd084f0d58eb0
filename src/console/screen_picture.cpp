/*
 * Draws a grid of text cells as one colour number per pixel, packs those numbers into a PNG held
 * in memory, and writes it to disk in one call. Renderer and encoder meet in TextColours: the
 * pixels are indexes into it and it is stored as the palette, so its order must match the colour
 * numbers. Image data gains filter bytes, is packed into nibbles, framed as zlib and wrapped in a
 * checksummed chunk.
 */
#include "console/screen_picture.h"

#include <algorithm>
#include <cstdio>

#include "platform/crc32.h"

namespace delvaro {

const std::array<Rgb, 16> TextColours = {{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
}};

std::vector<uint8_t> RenderScreen(const TextGrid& grid) {
    std::vector<uint8_t> pixels(static_cast<size_t>(PictureWidth) * PictureHeight);
    const FontTable& font = ScreenFont();
    for (size_t y = 0; y < static_cast<size_t>(PictureHeight); ++y) {
        const size_t cellRow = y / GlyphHeight;
        const size_t glyphRow = y % GlyphHeight;
        for (size_t column = 0; column < static_cast<size_t>(ScreenColumns); ++column) {
            const Cell cell = grid[cellRow * ScreenColumns + column];
            const auto foreground = static_cast<uint8_t>(cell.attribute & 0x0F);
            // Attribute 0x9E gives foreground 14 and background 1: the mask drops bit 7, so a
            // background is never above 7.
            const auto background = static_cast<uint8_t>((cell.attribute >> 4) & 0x07);
            const uint8_t bits = font[size_t{cell.character} * GlyphHeight + glyphRow];
            uint8_t* out = pixels.data() + y * PictureWidth + column * GlyphWidth;
            for (int x = 0; x < GlyphWidth; ++x) out[x] = (bits & (0x80 >> x)) != 0 ? foreground : background;
        }
    }
    return pixels;
}

namespace {

uint32_t Crc32(const std::string& bytes, size_t from) {
    return Crc32Update(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(bytes.data()) + from,
                       bytes.size() - from) ^
           0xFFFFFFFFu;
}

// Both sums stay below 65521, so b fits the upper 16 bits. The single byte 97 gives a = 98 and b =
// 98, hence 0x00620062; empty input gives 1.
uint32_t Adler32(const std::string& bytes) {
    uint32_t a = 1, b = 0;
    for (const char c : bytes) {
        a = (a + static_cast<uint8_t>(c)) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

void PutBe32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void PutChunk(std::string& png, const char* type, const std::string& data) {
    PutBe32(png, static_cast<uint32_t>(data.size()));
    // Taken after the length is written, so that the checksum starts at the type wherever the
    // chunk lies in png.
    const size_t typeAt = png.size();
    png.append(type, 4);
    png += data;
    // The CRC covers the type and the data, not the length.
    PutBe32(png, Crc32(png, typeAt));
}

// A zlib stream of stored deflate blocks: no compression, so nothing to get wrong but framing.
std::string StoredZlib(const std::string& data) {
    std::string out = {'\x78', '\x01'};
    constexpr size_t kMaxBlock = 65535;
    size_t at = 0;
    // Runs at least once, so empty data still gets the one final block that a deflate stream must
    // have.
    do {
        // A stored block's length field has 16 bits. A 640 x 400 picture has 400 lines of 321
        // bytes, 128400 in all, and so takes blocks of 65535 and 62865 bytes.
        const size_t length = std::min(kMaxBlock, data.size() - at);
        const bool last = at + length == data.size();
        out.push_back(last ? '\x01' : '\x00');
        const auto len = static_cast<uint16_t>(length);
        const auto nlen = static_cast<uint16_t>(~len);
        for (const uint16_t v : {len, nlen}) {
            out.push_back(static_cast<char>(v & 0xFF));
            out.push_back(static_cast<char>(v >> 8));
        }
        out.append(data, at, length);
        at += length;
    } while (at < data.size());
    PutBe32(out, Adler32(data));
    return out;
}

}  // namespace

std::string EncodePng(const std::vector<uint8_t>& pixels, int width, int height) {
    std::string png = "\x89PNG\r\n\x1A\n";

    std::string header;
    PutBe32(header, static_cast<uint32_t>(width));
    PutBe32(header, static_cast<uint32_t>(height));
    // 4 bits a pixel into a 16-colour palette; no interlace.
    header += std::string{'\x04', '\x03', '\x00', '\x00', '\x00'};
    PutChunk(png, "IHDR", header);

    std::string palette;
    for (const Rgb& colour : TextColours) {
        palette.push_back(static_cast<char>(colour.red));
        palette.push_back(static_cast<char>(colour.green));
        palette.push_back(static_cast<char>(colour.blue));
    }
    PutChunk(png, "PLTE", palette);

    // Each scan line: filter type 0, then two pixels a byte, the left one in the high nibble.
    const auto w = static_cast<size_t>(width);
    std::string lines;
    for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
        lines.push_back('\0');
        for (size_t x = 0; x < w; x += 2) {
            const uint8_t left = pixels[y * w + x] & 0x0F;
            // An odd width leaves the last low nibble 0. With left 14 and right 1 the byte is
            // 0xE1.
            const uint8_t right = x + 1 < w ? pixels[y * w + x + 1] & 0x0F : 0;
            lines.push_back(static_cast<char>((left << 4) | right));
        }
    }
    PutChunk(png, "IDAT", StoredZlib(lines));
    PutChunk(png, "IEND", {});
    return png;
}

bool WriteScreenPicture(const std::string& path, const TextGrid& grid) {
    const std::string png = EncodePng(RenderScreen(grid), PictureWidth, PictureHeight);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    // fclose comes first, so the file is closed even after a short write, and a failure to flush
    // buffered bytes also gives false.
    return std::fclose(file) == 0 && written;
}

}  // namespace delvaro
