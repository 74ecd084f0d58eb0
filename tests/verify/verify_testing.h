// Helpers for the verification tests: bytes handed over as a find, garbage that follows a
// format's magic, and the answer a build gives where it has no decoder for the format.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>

#include "verify/verify.h"

namespace delvaro::test {

inline Verification Verify(FormatId format, const std::string& bytes,
                           const VerifyBudget& budget = {}) {
    return VerifyFind(format, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                      budget);
}

// Bytes that no writer of any format would put there, the same on every run.
inline std::string Garbage(size_t count, uint32_t seed = 1) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

inline bool IsMusic(FormatId format) {
    const FormatFamily family = Format(format).family;
    return family == FormatFamily::Module || family == FormatFamily::Song ||
           family == FormatFamily::Sound;
}

// The real file is verified, with a duration where the format is music; a build without the
// format's decoder answers none.
inline void ExpectVerified(FormatId format, const Verification& v) {
    if (!VerifyCovers(format)) {
        EXPECT_FALSE(v.verified.has_value());
        return;
    }
    ASSERT_TRUE(v.verified.has_value());
    EXPECT_TRUE(*v.verified) << v.reason;
    EXPECT_TRUE(v.reason.empty()) << v.reason;
    if (IsMusic(format)) {
        ASSERT_TRUE(v.duration.has_value());
        EXPECT_GT(*v.duration, 0.0);
    } else {
        EXPECT_FALSE(v.duration.has_value());
    }
}

// The bytes are not verified, for the given reason; none where the build has no decoder.
inline void ExpectRefused(FormatId format, const Verification& v, const std::string& reason) {
    if (!VerifyCovers(format)) {
        EXPECT_FALSE(v.verified.has_value());
        return;
    }
    ASSERT_TRUE(v.verified.has_value());
    EXPECT_FALSE(*v.verified);
    EXPECT_EQ(v.reason.substr(0, reason.size()), reason) << v.reason;
    EXPECT_FALSE(v.duration.has_value());
}

}  // namespace delvaro::test
