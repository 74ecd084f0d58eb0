// The streams that a compressed find holds: each member of a zip archive, the one stream of a
// gzip member or a zlib stream; where their packed bytes lie and how they are packed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "detect/detector_support.h"
#include "unpack/unpack_stream.h"

namespace delvaro {

struct PackedStream {
    std::string member;      // the zip member's name or the gzip header's; empty for none
    int64_t dataStart = 0;   // where the packed bytes begin (a gzip or zlib header included)
    int64_t dataLength = -1; // -1: the stream finds its own end
    PackMethod method = PackMethod::Unsupported;
    int64_t unpackedSize = -1;  // as the header gives it; -1 where it does not
    bool encrypted = false;
    bool directory = false;     // a zip entry that names a folder: nothing to unpack
};

// The streams of a find of the compressed family, in the order they lie.
std::vector<PackedStream> StreamsOf(const FileView& view, const Find& find);

}  // namespace delvaro
