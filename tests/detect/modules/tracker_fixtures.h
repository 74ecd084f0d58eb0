// Headers of the instrument-table and chunked module formats, built from the few fields their
// detectors read; shared by the format tests and the mutation test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detect/detector_support.h"
#include "support/detector_testing.h"
#include "support/fixture_writer.h"

namespace delvaro::test {

// The bytes padded with zeros to the width of their field.
inline std::string Field(std::string_view text, size_t width) {
    std::string field(text);
    field.resize(width, '\0');
    return field;
}

// The module's bytes, cut or lengthened with body bytes to the given length.
inline std::string Sized(const Bytes& b, size_t length) {
    if (b.size() >= length) return b.str().substr(0, length);
    return b.str() + Body(length - b.size());
}

// A detector's answer compared with the find it should be, its rating included.
inline void ExpectFind(const std::optional<delvaro::Find>& found, int64_t start, int64_t length,
                       const std::string& label, const std::string& extension,
                       const std::string& detail, Confidence confidence,
                       const std::string& reason) {
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(ShownOf(*found),
              (Shown{start, length, label, extension, detail, confidence, reason}));
}

struct S3mInstrument {
    uint32_t sample = 0;      // paragraph of the sample data, 24 bits
    int32_t length = 0;       // samples of each channel (bytes where 8-bit and mono)
    uint16_t paragraph = 0;   // where the instrument header lies; 0 for the next free place
    uint8_t type = 1;         // 1 sampled, 2 AdLib
    uint8_t flags = 0;        // 2 stereo, 4 16-bit
    uint8_t volume = 64;
};

inline const std::string S3mTitle = std::string("S3m\0title", 9);

// Writes the bytes at the offset, lengthening the module with body bytes as needed.
inline void Place(std::string& module, size_t offset, std::string_view bytes) {
    if (module.size() < offset + bytes.size()) module += Body(offset + bytes.size() - module.size());
    module.replace(offset, bytes.size(), bytes);
}

// The bytes with a 32-bit field overwritten, for values no builder should write out in full.
inline std::string PatchLe32(std::string module, size_t offset, uint32_t value) {
    Place(module, offset, Bytes().le32(value).str());
    return module;
}

// Header with 4 orders, the instrument headers from paragraph 40 on (5 paragraphs each) unless
// placed, and the patterns as (paragraph, packed length) pairs; then body bytes up to the length.
inline std::string S3m(const std::vector<S3mInstrument>& instruments, size_t length,
                       const std::vector<std::pair<uint16_t, uint16_t>>& patterns = {}) {
    Bytes b;
    b.text(Field(S3mTitle, 28)).u8(0x1A).u8(16).fill(2);
    b.le16(4).le16(static_cast<uint16_t>(instruments.size()));
    b.le16(static_cast<uint16_t>(patterns.size())).le16(0).le16(0x1320).le16(2).text("SCRM");
    b.at(96).fill(4, 0);  // orders
    std::vector<size_t> at;
    for (size_t k = 0; k < instruments.size(); ++k) {
        const uint16_t paragraph = instruments[k].paragraph != 0
                                       ? instruments[k].paragraph
                                       : static_cast<uint16_t>(40 + 5 * k);
        at.push_back(16u * paragraph);
        b.le16(paragraph);
    }
    for (const auto& p : patterns) b.le16(p.first);
    std::string module = b.str();
    for (size_t k = 0; k < instruments.size(); ++k) {
        const S3mInstrument& i = instruments[k];
        Bytes h;
        h.u8(i.type).text(Field("sample.smp", 12)).u8(static_cast<uint8_t>(i.sample >> 16));
        h.le16(static_cast<uint16_t>(i.sample)).le32(static_cast<uint32_t>(i.length)).le32(0);
        h.le32(0).u8(i.volume).fill(2).u8(i.flags);
        h.le32(8363).fill(12).text(Field("sample", 28)).text("SCRS");
        Place(module, at[k], h.str());
    }
    for (const auto& [paragraph, bytes] : patterns) {
        if (paragraph != 0) Place(module, 16u * paragraph, Bytes().le16(bytes).str());
    }
    if (module.size() >= length) return module.substr(0, length);
    return module + Body(length - module.size());
}

struct XmPattern {
    int32_t headerLength = 9;
    uint16_t packedSize = 0;
};
struct XmInstrument {
    int32_t headerSize = 263;
    int32_t sampleHeaderSize = 40;
    std::vector<int32_t> samples;  // their lengths
};

inline const std::string XmName = std::string("Xm\0name", 7);

inline std::string Xm(int32_t headerSize, const std::vector<XmPattern>& patterns,
                      const std::vector<XmInstrument>& instruments, uint16_t patternCount,
                      uint16_t instrumentCount, std::string_view idText = "Extended Module: ") {
    Bytes b;
    b.text(idText).text(Field(XmName, 20)).u8(0x1A).text(Field("FastTracker v2.00", 20));
    b.le16(0x0104).le32(static_cast<uint32_t>(headerSize)).le16(1).le16(0).le16(8);
    b.le16(patternCount).le16(instrumentCount);
    b.at(60 + static_cast<size_t>(headerSize));
    for (const XmPattern& p : patterns) {
        const size_t at = b.size();
        b.le32(static_cast<uint32_t>(p.headerLength)).u8(0).le16(64).le16(p.packedSize);
        b.at(at + static_cast<size_t>(p.headerLength)).text(Body(p.packedSize));
    }
    for (const XmInstrument& i : instruments) {
        const size_t at = b.size();
        b.le32(static_cast<uint32_t>(i.headerSize)).text(Field("instrument", 22)).u8(0);
        b.le16(static_cast<uint16_t>(i.samples.size()));
        if (!i.samples.empty()) b.le32(static_cast<uint32_t>(i.sampleHeaderSize));
        b.at(at + static_cast<size_t>(i.headerSize));
        int64_t data = 0;
        for (const int32_t length : i.samples) {
            const size_t header = b.size();
            b.le32(static_cast<uint32_t>(length)).at(header + static_cast<size_t>(i.sampleHeaderSize));
            data += length;
        }
        b.text(Body(static_cast<size_t>(data)));
    }
    return b.str();
}

inline const std::string MtmTitle = std::string("Mtm\0title", 9);

inline std::string Mtm(uint16_t tracks, uint8_t lastPattern, uint16_t comment,
                       const std::vector<int32_t>& samples, size_t length) {
    Bytes b;
    b.text("MTM").u8(0x10).text(Field(MtmTitle, 20)).le16(tracks).u8(lastPattern).u8(0);
    b.le16(comment).u8(static_cast<uint8_t>(samples.size())).u8(0).u8(64).u8(4).fill(32, 7);
    for (const int32_t bytes : samples) {
        b.text(Field("sample", 22)).le32(static_cast<uint32_t>(bytes)).le32(0).le32(0);
        b.u8(0).u8(64).u8(0);
    }
    return Sized(b, length);
}

inline const std::string PtmTitle = std::string("Ptm\0title", 9);

struct PtmSampleRecord {
    int32_t offset = 0;
    int32_t length = 0;
};

inline std::string Ptm(const std::vector<PtmSampleRecord>& samples, size_t length) {
    Bytes b;
    b.text(Field(PtmTitle, 28)).u8(0x1A).u8(3).u8(2).u8(0).le16(1);
    b.le16(static_cast<uint16_t>(samples.size())).le16(1).le16(4).le16(0).le16(0).text("PTMF");
    b.at(608);
    for (const PtmSampleRecord& s : samples) {
        b.u8(1).text(Field("sample.smp", 12)).u8(64).le16(8363).le16(0);
        b.le32(static_cast<uint32_t>(s.offset)).le32(static_cast<uint32_t>(s.length)).fill(54);
    }
    return Sized(b, length);
}

struct Chunk {
    std::string id;
    int32_t length = 0;
};

inline const std::string DmfTitle = std::string("Dmf\0title", 9);

// The header, the chunks with body contents, and behind them the given closing bytes.
inline std::string Dmf(const std::vector<Chunk>& chunks, std::string_view closing = "ENDE") {
    Bytes b;
    b.text("DDMF").u8(8).text(Field("XTRACKER", 8)).text(Field(DmfTitle, 30));
    b.text(Field("composer", 20)).u8(1).u8(2).u8(95);
    for (const Chunk& c : chunks) {
        b.text(c.id).le32(static_cast<uint32_t>(c.length)).text(Body(static_cast<size_t>(c.length)));
    }
    return b.text(closing).str();
}

inline const std::string MdlTitle = "Mdl title";

// "DMDL", a version byte, then the blocks; the first block's contents begin with the title.
inline std::string Mdl(const std::vector<Chunk>& blocks) {
    Bytes b;
    b.text("DMDL").u8(0x11);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Chunk& c = blocks[i];
        b.text(c.id).le32(static_cast<uint32_t>(c.length));
        std::string contents = Body(static_cast<size_t>(c.length));
        if (i == 0) contents.replace(0, std::min<size_t>(32, contents.size()), Field(MdlTitle, 32));
        b.text(contents);
    }
    return b.str();
}

// The older PSM layout: the header, then the order list, pan table, patterns and sample headers,
// each behind its name, then the sample data.
struct OldPsmSampleData {
    uint32_t offset;  // 0: right after the data before it
    uint32_t length;
};

inline std::string OldPsm(const std::vector<OldPsmSampleData>& samples, uint32_t comment = 0) {
    constexpr uint32_t orders = 150, pan = 157, pattern = 165, table = 269;
    Bytes b;
    b.text("PSM\xFE").text(Field("Old psm", 59)).u8(0x1A).u8(0).u8(0x10).u8(0).u8(6).u8(125);
    b.u8(64).le16(3).le16(3).le16(1).le16(static_cast<uint16_t>(samples.size())).le16(4).le16(4);
    b.le32(orders).le32(pan).le32(pattern).le32(table).le32(comment).le32(100).fill(40);
    b.text("PORD").u8(0).u8(1).u8(0).text("PPAN").u8(15).u8(0).u8(15).u8(0);
    b.text("PPAT").text(Body(100)).text("PSAH");
    uint32_t data = table + 64 * static_cast<uint32_t>(samples.size());
    for (const OldPsmSampleData& sample : samples) {
        const uint32_t at = sample.offset != 0 ? sample.offset : data;
        b.text(Field("user.001", 13)).text(Field("sample", 24)).le32(at).le32(0).le16(1).u8(0);
        b.le32(sample.length).le32(0).le32(0).u8(0x07).u8(64).le16(8363);
        data = std::max(data, at + sample.length);
    }
    return Sized(b, data);
}

}  // namespace delvaro::test
