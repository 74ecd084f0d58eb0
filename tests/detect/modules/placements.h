// Real files placed in the ways a scan meets them, for the corpus tests of modules and songs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/scan_harness.h"

namespace delvaro::test {

// A real file found at its own start with its own length, however it is placed: alone, at an
// odd offset among seeded random bytes, and twice back to back. Finds of other formats (inside
// its data, or by chance in the random bytes) may come besides.
inline void ExpectFoundWhereverPlaced(const std::string& real, const std::string& label) {
    std::mt19937 random(20261225);
    std::string noise(8191, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    const int64_t size = static_cast<int64_t>(real.size());
    const struct {
        const char* what;
        std::string file;
        std::vector<int64_t> starts;
    } placements[] = {
        {"alone", real, {0}},
        {"among random bytes", noise.substr(0, 4097) + real + noise.substr(4097), {4097}},
        {"back to back", real + real, {0, size}},
    };
    for (const auto& p : placements) {
        SCOPED_TRACE(p.what);
        const std::vector<Asked> finds = ScanForFinds(p.file);
        for (const int64_t start : p.starts) {
            SCOPED_TRACE(start);
            const auto own = std::find_if(finds.begin(), finds.end(), [&](const Asked& f) {
                return f.position == start && f.label == label;
            });
            ASSERT_NE(own, finds.end());
            EXPECT_EQ(own->savedBytes.size(), real.size());
            EXPECT_TRUE(own->savedBytes == real) << "saved bytes differ from the file";
        }
    }
}

}  // namespace delvaro::test
