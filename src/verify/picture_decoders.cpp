// Pictures: libpng, giflib and libjpeg decode the whole image from memory, row by row into one
// row's buffer, and read on to the file's end mark. libpng and libjpeg report a fatal error by
// jumping back to the decoding function, so that function holds no object with a destructor: its
// state lives in a context the caller owns.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "verify/decoders.h"

#ifdef DELVARO_HAVE_PNG
#include <png.h>
#endif
#ifdef DELVARO_HAVE_GIF
#include <gif_lib.h>
#endif
#ifdef DELVARO_HAVE_JPEG
#include <jpeglib.h>
// After jpeglib.h, whose version decides which messages it has.
#include <jerror.h>
#endif

namespace delvaro {

#ifdef DELVARO_HAVE_PNG
namespace {

struct PngContext {
    FindBytes bytes;
    size_t at = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<png_byte> row;
    char error[96] = {};
};

void PngError(png_structp png, png_const_charp message) {
    auto* c = static_cast<PngContext*>(png_get_error_ptr(png));
    std::snprintf(c->error, sizeof c->error, "%s", message);
    png_longjmp(png, 1);
}

// Warnings (an unknown colour profile, say) leave a picture whole.
void PngWarning(png_structp, png_const_charp) {}

void PngData(png_structp png, png_bytep to, size_t count) {
    auto* c = static_cast<PngContext*>(png_get_io_ptr(png));
    if (count > c->bytes.size() - c->at) png_error(png, "the file ends inside a chunk");
    std::memcpy(to, c->bytes.data() + c->at, count);
    c->at += count;
}

bool ReadPng(PngContext& c) {
    if (setjmp(png_jmpbuf(c.png))) return false;
    png_set_read_fn(c.png, &c, PngData);
    png_set_crc_action(c.png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_read_info(c.png, c.info);
    const int passes = png_set_interlace_handling(c.png);
    png_read_update_info(c.png, c.info);
    c.row.resize(png_get_rowbytes(c.png, c.info));
    const png_uint_32 height = png_get_image_height(c.png, c.info);
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(c.png, c.row.data(), nullptr);
    }
    png_read_end(c.png, nullptr);  // the chunks behind the image, to IEND
    return true;
}

}  // namespace

Decoded DecodePng(FindBytes bytes) {
    PngContext c;
    c.bytes = bytes;
    c.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &c, PngError, PngWarning);
    if (c.png == nullptr) throw std::bad_alloc();
    c.info = png_create_info_struct(c.png);
    if (c.info == nullptr) {
        png_destroy_read_struct(&c.png, nullptr, nullptr);
        throw std::bad_alloc();
    }
    const bool read = ReadPng(c);
    png_destroy_read_struct(&c.png, &c.info, nullptr);
    return read ? Decoded::Accept() : Decoded::Reject(Brief(c.error));
}
#endif

#ifdef DELVARO_HAVE_GIF
namespace {

struct GifMemory {
    FindBytes bytes;
    size_t at = 0;
};

int GifData(GifFileType* gif, GifByteType* to, int count) {
    auto* m = static_cast<GifMemory*>(gif->UserData);
    const size_t n = std::min(static_cast<size_t>(std::max(count, 0)), m->bytes.size() - m->at);
    std::memcpy(to, m->bytes.data() + m->at, n);
    m->at += n;
    return static_cast<int>(n);
}

// Every record to the trailer, each image's pixels decoded line by line; the fault, or empty.
std::string ReadGif(GifFileType* gif) {
    std::vector<GifPixelType> line;
    int images = 0;
    for (GifRecordType type = UNDEFINED_RECORD_TYPE; type != TERMINATE_RECORD_TYPE;) {
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return GifErrorString(gif->Error);
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) == GIF_ERROR) return GifErrorString(gif->Error);
            const int width = gif->Image.Width, height = gif->Image.Height;
            if (width <= 0 || height <= 0) return "an image of no pixels";
            line.resize(static_cast<size_t>(width));
            for (int y = 0; y < height; ++y) {
                if (DGifGetLine(gif, line.data(), width) == GIF_ERROR)
                    return GifErrorString(gif->Error);
            }
            ++images;
        } else if (type == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType* block;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
                return GifErrorString(gif->Error);
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                    return GifErrorString(gif->Error);
            }
        }
    }
    return images > 0 ? "" : "no image";
}

}  // namespace

Decoded DecodeGif(FindBytes bytes) {
    GifMemory memory{bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&memory, GifData, &error);
    if (gif == nullptr) return Decoded::Reject(Brief(GifErrorString(error)));
    const std::string fault = ReadGif(gif);
    DGifCloseFile(gif, &error);
    return fault.empty() ? Decoded::Accept() : Decoded::Reject(Brief(fault));
}
#endif

#ifdef DELVARO_HAVE_JPEG
namespace {

struct JpegContext {
    jpeg_decompress_struct decoder{};
    jpeg_error_mgr errors{};
    std::jmp_buf failed;
    char message[JMSG_LENGTH_MAX] = {};
    bool damaged = false;
};

JpegContext& ContextOf(j_common_ptr decoder) {
    return *static_cast<JpegContext*>(decoder->client_data);
}

void JpegExit(j_common_ptr decoder) {
    JpegContext& c = ContextOf(decoder);
    (*decoder->err->format_message)(decoder, c.message);
    std::longjmp(c.failed, 1);
}

// The library warns of damaged data and decodes on with filler; those warnings are a "no". Bytes
// before a marker are not: real cameras' files have them.
void JpegWarn(j_common_ptr decoder, int level) {
    if (level >= 0) return;
    switch (decoder->err->msg_code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_BOGUS_PROGRESSION: {
            JpegContext& c = ContextOf(decoder);
            if (!c.damaged) (*decoder->err->format_message)(decoder, c.message);
            c.damaged = true;
            break;
        }
        default: break;
    }
}

bool ReadJpeg(JpegContext& c, FindBytes bytes) {
    if (setjmp(c.failed)) return false;
    jpeg_create_decompress(&c.decoder);
    jpeg_mem_src(&c.decoder, bytes.data(), bytes.size());
    jpeg_read_header(&c.decoder, TRUE);
    jpeg_start_decompress(&c.decoder);
    JSAMPARRAY row = (*c.decoder.mem->alloc_sarray)(
        reinterpret_cast<j_common_ptr>(&c.decoder), JPOOL_IMAGE,
        c.decoder.output_width * static_cast<JDIMENSION>(c.decoder.output_components), 1);
    while (c.decoder.output_scanline < c.decoder.output_height) {
        jpeg_read_scanlines(&c.decoder, row, 1);
    }
    jpeg_finish_decompress(&c.decoder);  // on to the end-of-image marker
    return !c.damaged;
}

}  // namespace

Decoded DecodeJpeg(FindBytes bytes) {
    JpegContext c;
    c.decoder.err = jpeg_std_error(&c.errors);
    c.errors.error_exit = JpegExit;
    c.errors.emit_message = JpegWarn;
    c.decoder.client_data = &c;  // kept by the create call, which clears the rest
    const bool read = ReadJpeg(c, bytes);
    jpeg_destroy_decompress(&c.decoder);
    return read ? Decoded::Accept() : Decoded::Reject(Brief(c.message));
}
#endif

}  // namespace delvaro
