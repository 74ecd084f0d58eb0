// The compressed streams found like formats: zip archives by their local entries, gzip members,
// zlib, bzip2 and xz streams, zstd and lz4 frames by unpacking them to their ends.
#include <algorithm>
#include <array>
#include <cstring>

#include "detect/detectors.h"
#include "unpack/packed_streams.h"
#include "unpack/temporary_file.h"
#include "unpack/unpack_stream.h"

namespace delvaro {

namespace {

// Fewer unpacked bytes than this from a stream that does not end whole are no evidence of one:
// two bytes and a little deflate data come by chance in any large file.
constexpr int64_t LeastEvidence = 4096;

#pragma pack(push, 1)
struct ZipLocalHeader {
    char signature[4];  // "PK\3\4"
    le16 version;       // needed to extract
    le16 flags;
    le16 method;
    le16 time;
    le16 date;
    le32 crc;
    le32 packedSize;
    le32 unpackedSize;
    le16 nameLength;
    le16 extraLength;
};
struct ZipEndRecord {
    char signature[4];  // "PK\5\6"
    le16 disk;
    le16 centralDisk;
    le16 diskEntries;
    le16 entries;
    le32 centralSize;
    le32 centralOffset;
    le16 commentLength;
};
#pragma pack(pop)
static_assert(sizeof(ZipLocalHeader) == 30 && sizeof(ZipEndRecord) == 22);

constexpr uint32_t LocalSignature = 0x04034B50;
constexpr uint32_t CentralSignature = 0x02014B50;
constexpr uint32_t DescriptorSignature = 0x08074B50;
constexpr uint32_t Zip64EndSignature = 0x06064B50;
constexpr uint32_t Zip64LocatorSignature = 0x07064B50;
constexpr uint32_t EndSignature = 0x06054B50;
constexpr uint16_t EncryptedFlag = 1;
constexpr uint16_t DescriptorFlag = 8;
constexpr int64_t MostEntries = 65535 * 16;

bool KnownZipMethod(uint16_t method) {
    static constexpr std::array<uint16_t, 20> known = {0,  1,  2,  3,  4,  5,  6,  8,  9,  10,
                                                       12, 14, 18, 19, 93, 94, 95, 96, 97, 98};
    return method == 99 || std::find(known.begin(), known.end(), method) != known.end();
}

PackMethod MethodOf(uint16_t zipMethod) {
    switch (zipMethod) {
        case 0: return PackMethod::Stored;
        case 8: return PackMethod::Deflate;
        case 12: return PackMethod::Bzip2;
        case 14: return PackMethod::Lzma;
        // 20 is the number zstd members had before 93 was given them.
        case 20:
        case 93: return PackMethod::Zstd;
        case 95: return PackMethod::Xz;
        default: return PackMethod::Unsupported;
    }
}

constexpr uint16_t LzmaEndMarkerFlag = 2;

// Whether a member's packed data says where it ends, so that a member written as a stream needs
// no sizes: lzma only where its writer put the end marker.
bool FindsItsOwnEnd(PackMethod method, uint16_t flags) {
    switch (method) {
        case PackMethod::Deflate:
        case PackMethod::Bzip2:
        case PackMethod::Xz:
        case PackMethod::Zstd: return true;
        case PackMethod::Lzma: return (flags & LzmaEndMarkerFlag) != 0;
        default: return false;
    }
}

struct ZipWalk {
    int64_t entries = 0;
    int64_t end = 0;          // past the last byte walked
    bool endRecord = false;   // the central directory and end record follow the entries
    int64_t centralEntries = 0;
    int64_t recordedEntries = 0;  // as the end record counts them
    int64_t unsupported = 0;  // members this build cannot unpack
};

// Walks the entries from start; the streams go to streams where given, each local header's
// position to the memo.
ZipWalk WalkZip(const FileView& view, int64_t start, std::vector<PackedStream>* streams,
                WalkMemo* memo) {
    ZipWalk walk;
    int64_t p = start;
    HeaderReader r(view, 0);
    for (; walk.entries < MostEntries && r.LE32(p) == LocalSignature; ++walk.entries) {
        ZipLocalHeader h;
        if (!view.Read(p, h)) break;
        const uint16_t flags = h.flags;
        const uint16_t method = h.method;
        if ((h.version & 0xFF) > 63 || !KnownZipMethod(method) || h.nameLength == 0) break;
        const int64_t nameAt = p + int64_t{sizeof h};
        const int64_t extraAt = nameAt + h.nameLength;
        const int64_t dataAt = extraAt + h.extraLength;
        if (!EndsInside(view, p, dataAt - p)) break;
        int64_t packed = h.packedSize;
        int64_t unpacked = h.unpackedSize;
        bool zip64 = false;
        // Zip64: the sizes stored as all ones stand in the extra field, in this order.
        for (int64_t e = extraAt; e + 4 <= dataAt;) {
            const uint16_t id = r.LE16(e);
            const int64_t size = r.LE16(e + 2);
            if (id == 0x0001) {
                zip64 = true;
                int64_t at = e + 4;
                if (h.unpackedSize == 0xFFFFFFFFu && at + 8 <= e + 4 + size) {
                    unpacked = static_cast<int64_t>(r.LE32(at) | uint64_t{r.LE32(at + 4)} << 32);
                    at += 8;
                }
                if (h.packedSize == 0xFFFFFFFFu && at + 8 <= e + 4 + size) {
                    packed = static_cast<int64_t>(r.LE32(at) | uint64_t{r.LE32(at + 4)} << 32);
                }
            }
            e += 4 + size;
        }
        if (!r.Complete() || packed < 0 || unpacked < 0) break;
        const PackMethod how = MethodOf(method);
        const bool streamed = (flags & DescriptorFlag) != 0 && packed == 0;
        if (streamed) {
            // Written as a stream: only the packed data itself says where it ends.
            if (!FindsItsOwnEnd(how, flags) || (flags & EncryptedFlag) != 0) break;
            const UnpackResult found = UnpackStream(view, dataAt, view.Size() - dataAt, how,
                                                    DetectorLimits(), {});
            if (found.end != UnpackEnd::Whole && !found.endPastCap) break;
            packed = found.consumed;
        }
        if (!EndsInside(view, dataAt, packed) && packed != 0) break;
        if (packed == 0 && dataAt > view.Size()) break;
        int64_t next = dataAt + packed;
        if ((flags & DescriptorFlag) != 0) {
            const int64_t sizes = zip64 ? 16 : 8;
            const bool signed_ = r.LE32(next) == DescriptorSignature;
            const uint32_t after = r.LE32(next);
            if (signed_) {
                next += 4 + 4 + sizes;
            } else if (after != LocalSignature && after != CentralSignature) {
                next += 4 + sizes;
            }
            if (streamed && unpacked == 0) unpacked = -1;
            if (next > view.Size()) break;
        }
        if (memo != nullptr && p != start) memo->Record(p, start);
        if (streams != nullptr) {
            PackedStream s;
            s.member = r.Bytes(nameAt, h.nameLength);
            s.dataStart = dataAt;
            s.dataLength = packed;
            s.method = how;
            s.unpackedSize = unpacked;
            s.encrypted = (flags & EncryptedFlag) != 0;
            s.directory = !s.member.empty() && s.member.back() == '/' && packed == 0;
            streams->push_back(std::move(s));
        }
        if (how == PackMethod::Unsupported || !CanUnpack(how)) ++walk.unsupported;
        p = next;
        walk.end = p;
    }
    if (walk.entries == 0) return walk;
    // The central directory, one record an entry, then the end records.
    int64_t q = walk.end;
    for (; walk.centralEntries < MostEntries && r.LE32(q) == CentralSignature;
         ++walk.centralEntries) {
        const int64_t length = 46 + int64_t{r.LE16(q + 28)} + r.LE16(q + 30) + r.LE16(q + 32);
        if (!r.Complete() || !EndsInside(view, q, length)) break;
        q += length;
    }
    if (r.LE32(q) == Zip64EndSignature) {
        const uint64_t size = r.LE32(q + 4) | uint64_t{r.LE32(q + 8)} << 32;
        if (size < 44 || size > (uint64_t{1} << 20)) return walk;
        q += 12 + static_cast<int64_t>(size);
    }
    if (r.LE32(q) == Zip64LocatorSignature) q += 20;
    ZipEndRecord end;
    if (r.Complete() && view.Read(q, end) && r.LE32(q) == EndSignature) {
        const int64_t length = int64_t{sizeof end} + end.commentLength;
        // A comment the file cuts off still ends the archive at the file's end.
        walk.end = std::min(q + length, view.Size());
        walk.endRecord = true;
        walk.recordedEntries = end.entries;
    }
    return walk;
}

// Unpacks the stream at start to its end, into the scan's spill where it has one: a stream that is
// a find is scanned inside next, from those bytes. A spill that cannot be written only costs
// that second unpacking.
UnpackResult UnpackToEnd(const FileView& view, int64_t start, PackMethod method) {
    const UnpackLimits& limits = DetectorLimits();
    UnpackSpill* spill = limits.spill;
    const int64_t available = view.Size() - start;
    if (spill == nullptr || spill->file == nullptr) {
        return UnpackStream(view, start, available, method, limits, {});
    }
    spill->valid = false;
    TemporaryFile& file = *spill->file;
    if (!file.Open() || !file.Clear()) file = TemporaryFile::Make();
    bool written = file.Open();
    const UnpackResult result =
        UnpackStream(view, start, available, method, limits,
                     [&](const uint8_t* bytes, int64_t count) {
                         written = written && file.Append(bytes, count);
                         return true;
                     });
    spill->valid = written && file.Size() == result.produced;
    spill->view = &view;
    spill->start = start;
    spill->method = method;
    spill->result = result;
    return result;
}

std::string SizeDetail(int64_t unpacked) { return "Unpacked: " + std::to_string(unpacked) + " bytes"; }

// The find of a stream that finds its own end, by how far it unpacked. A zlib stream's two bytes
// come by chance too often to stand as a find without being unpacked.
std::optional<Find> StreamFind(const Match& m, FormatId format, PackMethod method,
                               const UnpackResult& result, std::string detail) {
    switch (result.end) {
        case UnpackEnd::Whole: break;
        case UnpackEnd::Stopped: return {};
        case UnpackEnd::Unsupported:
        case UnpackEnd::MemoryCap: {
            if (format == FormatId::Zlib) return {};
            Find find(m.position, m.file.Size() - m.position, format, std::move(detail));
            find.restOfData = true;
            find.Doubt(Confidence::Low,
                       result.end == UnpackEnd::MemoryCap
                           ? "not unpacked: it " + UnpackEndText(result.end)
                           : "not unpacked: this build has no " + std::string(LibraryOf(method)));
            return find;
        }
        default:
            if (result.produced < LeastEvidence && !StoppedByCap(result.end)) return {};
            break;
    }
    if (StoppedByCap(result.end) && !result.endPastCap) {
        // How far the output went is no length of the stream: saved, it would be a cut file.
        Find find(m.position, m.file.Size() - m.position, format, std::move(detail));
        find.restOfData = true;
        find.Doubt(Confidence::Low, "end not found: the unpacking was " + UnpackEndText(result.end));
        return find;
    }
    Find find(m.position, result.consumed, format, std::move(detail));
    if (result.end == UnpackEnd::Truncated) {
        find.Doubt(Confidence::Medium, "the file ends inside the stream");
    } else if (StoppedByCap(result.end)) {
        find.Doubt(Confidence::Medium, "unpacking " + UnpackEndText(result.end));
    } else if (result.end != UnpackEnd::Whole) {
        find.Doubt(Confidence::Low, UnpackEndText(result.end) + " after " +
                                        std::to_string(result.produced) + " unpacked bytes");
    } else if (!result.checked) {
        find.Doubt(Confidence::Medium, "the stream stores no check value");
    }
    return find;
}

// A stream of a codec that finds its own end, unpacked once to find it.
std::optional<Find> UnpackedFind(const Match& m, FormatId format, PackMethod method) {
    const UnpackResult result = UnpackToEnd(m.file, m.position, method);
    return StreamFind(m, format, method, result,
                      result.end == UnpackEnd::Whole ? SizeDetail(result.produced) : "");
}


// The name a gzip header stores, where it has one: behind the extra field, up to its zero.
std::string GzipName(const FileView& view, int64_t start, uint8_t flags) {
    HeaderReader r(view, start);
    int64_t at = 10;
    if ((flags & 4) != 0) at += 2 + int64_t{r.LE16(10)};
    if ((flags & 8) == 0 || !r.Complete()) return {};
    std::string name;
    for (int64_t i = 0; i < 1024; ++i) {
        const uint8_t c = r.U8(at + i);
        if (!r.Complete() || c == 0) return name;
        name += static_cast<char>(c);
    }
    return {};
}

}  // namespace

std::optional<Find> DetectZip(const Match& m) {
    WalkMemo* memo = MemoOf(m, FormatId::Zip);
    // A member of an archive walked before begins none of its own.
    if (memo != nullptr && memo->Recall(m.position)) return {};
    const ZipWalk walk = WalkZip(m.file, m.position, nullptr, memo);
    if (walk.entries == 0) return {};
    std::string detail = "Members: " + std::to_string(walk.entries);
    if (walk.unsupported > 0) {
        detail += " (" + std::to_string(walk.unsupported) + " packed by methods not unpacked here)";
    }
    Find find(m.position, walk.end - m.position, FormatId::Zip, std::move(detail));
    if (!walk.endRecord) {
        find.Doubt(walk.entries > 1 ? Confidence::Medium : Confidence::Low,
                   "no central directory behind the local entries");
    } else if (walk.centralEntries != walk.entries ||
               (walk.recordedEntries != walk.entries && walk.recordedEntries != 0xFFFF)) {
        find.Doubt(Confidence::Medium, "the central directory counts " +
                                           std::to_string(walk.centralEntries) + " entries, " +
                                           std::to_string(walk.entries) + " stand before it");
    }
    return find;
}

std::optional<Find> DetectGzip(const Match& m) {
    HeaderReader r(m.file, m.position);
    const uint8_t flags = m.bytes[3];
    const uint8_t extraFlags = r.U8(8);
    const uint8_t system = r.U8(9);
    if (!r.Complete()) return {};
    const UnpackResult result = UnpackToEnd(m.file, m.position, PackMethod::Gzip);
    std::string name = GzipName(m.file, m.position, flags);
    std::string detail = result.end == UnpackEnd::Whole ? SizeDetail(result.produced) : "";
    if (!name.empty()) detail = "Name: " + name + (detail.empty() ? "" : ", " + detail);
    std::optional<Find> find =
        StreamFind(m, FormatId::Gzip, PackMethod::Gzip, result, std::move(detail));
    if (find && ((extraFlags != 0 && extraFlags != 2 && extraFlags != 4) ||
                 (system > 13 && system != 255))) {
        find->Doubt(Confidence::Medium, "extra flags or system of no known writer");
    }
    return find;
}

std::optional<Find> DetectZlib(const Match& m) {
    // The first block's type: 3 is no type, so a quarter of the candidates cost no more.
    if (((m.bytes[2] >> 1) & 3) == 3) return {};
    return UnpackedFind(m, FormatId::Zlib, PackMethod::Zlib);
}

std::optional<Find> DetectBzip2(const Match& m) {
    // The first block's magic (pi) or, for a stream of no data, the end's (the square root of pi).
    uint8_t magic[6];
    if (!m.file.Read(m.position + 4, magic)) return {};
    static constexpr uint8_t block[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
    static constexpr uint8_t end[6] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
    if (std::memcmp(magic, block, 6) != 0 && std::memcmp(magic, end, 6) != 0) return {};
    return UnpackedFind(m, FormatId::Bzip2, PackMethod::Bzip2);
}

std::optional<Find> DetectXz(const Match& m) {
    // "\xFD7zXZ\0", then the stream flags: a zero byte and a check type of 0 to 15.
    HeaderReader r(m.file, m.position);
    if (r.U8(4) != 'Z' || r.U8(5) != 0 || r.U8(6) != 0 || r.U8(7) > 0x0F || !r.Complete()) return {};
    return UnpackedFind(m, FormatId::Xz, PackMethod::Xz);
}

std::optional<Find> DetectZstd(const Match& m) {
    // The frame header descriptor's reserved bit.
    uint8_t descriptor;
    if (!m.file.Read(m.position + 4, descriptor) || (descriptor & 0x08) != 0) return {};
    return UnpackedFind(m, FormatId::Zstd, PackMethod::Zstd);
}

std::optional<Find> DetectLz4(const Match& m) {
    // The frame descriptor: version 01 and its reserved bit clear, a block size of 64 KiB to
    // 4 MiB and the block byte's reserved bits clear.
    uint8_t descriptor[2];
    if (!m.file.Read(m.position + 4, descriptor)) return {};
    const uint8_t flags = descriptor[0], block = descriptor[1];
    if ((flags >> 6) != 1 || (flags & 0x02) != 0 || (block & 0x8F) != 0 || (block >> 4) < 4) {
        return {};
    }
    return UnpackedFind(m, FormatId::Lz4, PackMethod::Lz4);
}

std::vector<PackedStream> StreamsOf(const FileView& view, const Find& find) {
    std::vector<PackedStream> streams;
    switch (find.format) {
        case FormatId::Zip: WalkZip(view, find.start, &streams, nullptr); break;
        case FormatId::Gzip: {
            PackedStream s;
            HeaderReader r(view, find.start);
            s.member = GzipName(view, find.start, r.U8(3));
            s.dataStart = find.start;
            s.dataLength = find.length;
            s.method = PackMethod::Gzip;
            streams.push_back(std::move(s));
            break;
        }
        case FormatId::Zlib:
        case FormatId::Bzip2:
        case FormatId::Xz:
        case FormatId::Zstd:
        case FormatId::Lz4: {
            PackedStream s;
            s.dataStart = find.start;
            s.dataLength = find.length;
            s.method = find.format == FormatId::Zlib    ? PackMethod::Zlib
                       : find.format == FormatId::Bzip2 ? PackMethod::Bzip2
                       : find.format == FormatId::Xz    ? PackMethod::Xz
                       : find.format == FormatId::Zstd  ? PackMethod::Zstd
                                                        : PackMethod::Lz4;
            streams.push_back(std::move(s));
            break;
        }
        default: break;
    }
    return streams;
}

}  // namespace delvaro
