// A decoder that crashes, spins, hangs or hoards memory takes only its child process: the test
// process goes on, and the find is not verified, for the reason the child's end shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/test_hooks.h"
#include "support/detector_testing.h"
#include "support/fixture_writer.h"
#include "verify/verify_testing.h"

namespace delvaro {
namespace {

const std::string Picture =
    test::ReadWholeFile((std::filesystem::path(__FILE__).parent_path().parent_path() /
                         "detect/media/fixtures/picture.png")
                            .string());

// A format that a library decodes, in a child; none in a build without libraries.
std::optional<FormatId> IsolatedFormat() {
    for (const FormatId f : {FormatId::Png, FormatId::Wave, FormatId::Ogg, FormatId::Mod,
                             FormatId::Gif, FormatId::Jpeg, FormatId::Fnk}) {
        if (VerifyCovers(f)) return f;
    }
    return {};
}

class VerifyIsolation : public testing::Test {
protected:
    void SetUp() override {
        const auto f = IsolatedFormat();
        if (!f) GTEST_SKIP() << "no decoder library in this build";
        format = *f;
    }
    void TearDown() override { InjectDecoderFault(DecoderFault::None); }

    Verification VerifyWith(DecoderFault fault, const VerifyBudget& budget = {}) {
        InjectDecoderFault(fault);
        const Verification v = test::Verify(format, Picture, budget);
        InjectDecoderFault(DecoderFault::None);
        return v;
    }

    FormatId format = FormatId::Png;
};

TEST_F(VerifyIsolation, AFaultOfTheChildIsAReasonAndTheProcessGoesOn) {
    const struct {
        DecoderFault fault;
        VerifyBudget budget;
        const char* reason;
    } cases[] = {
        {DecoderFault::Crash, {}, "decoder crashed"},
        {DecoderFault::Spin, {1, 30, int64_t{256} << 20}, "timed out"},  // the CPU limit ends it
        {DecoderFault::Sleep, {1, 1, int64_t{256} << 20}, "timed out"},  // the clock ends it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const Verification v = VerifyWith(c.fault, c.budget);
        ASSERT_TRUE(v.verified.has_value());
        EXPECT_FALSE(*v.verified);
        EXPECT_EQ(v.reason, c.reason);
        EXPECT_FALSE(v.duration.has_value());
    }
    // The next find is decoded as ever: the picture is a real file of its format, and another
    // format's decoder refuses it in its own words.
    const Verification after = test::Verify(format, Picture);
    ASSERT_TRUE(after.verified.has_value());
    EXPECT_EQ(*after.verified, format == FormatId::Png) << after.reason;
    if (format != FormatId::Png) {
        EXPECT_EQ(after.reason.rfind("the decoder rejected it", 0), 0u);
    }
}

TEST_F(VerifyIsolation, ADecoderOverItsMemoryRunsOut) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' shadow memory leaves no room for an address space limit";
#endif
    const Verification v = VerifyWith(DecoderFault::Hoard, {2, 10, int64_t{64} << 20});
    ASSERT_TRUE(v.verified.has_value());
    EXPECT_FALSE(*v.verified);
    EXPECT_EQ(v.reason, "out of memory");
}

}  // namespace
}  // namespace delvaro
