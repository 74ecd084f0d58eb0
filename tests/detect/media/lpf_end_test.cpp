// LPF animations sized by their page table; where the table cannot give the end, the find runs
// to the end of the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detect/detectors.h"
#include "support/detector_testing.h"
#include "support/fixture_writer.h"

namespace delvaro {
namespace {

using test::Body;
using test::Bytes;
using test::DetectAt;
using test::Shown;
using test::ShownOf;
using test::Embed;

struct Page {
    uint16_t records;
    uint16_t bytes;
};

// The header, the page table at 1280, then each page in its 64 KiB slot from 2816 on, the last
// one cut after its data.
std::string Lpf(const std::vector<Page>& pages, const char* anim = "ANIM") {
    Bytes b;
    b.text("LPF ").le16(256).le16(static_cast<uint16_t>(pages.size())).le32(10).le16(256);
    b.le16(1280).text(anim).le16(320).le16(200).at(1280);
    for (const Page& p : pages) b.le16(0).le16(p.records).le16(p.bytes);
    for (size_t i = 0; i < pages.size(); ++i) {
        b.at(2816 + 65536 * i);
        if (pages[i].records == 0) continue;
        b.le16(0).le16(pages[i].records).le16(pages[i].bytes).le16(0);
        b.text(Body(2u * pages[i].records + pages[i].bytes));
    }
    return b.str();
}

TEST(LpfEnd, TheFurthestPageEndsTheAnimation) {
    struct Case {
        const char* what;
        std::string anim;
        int64_t length;  // 0: to the end of the file
        Confidence confidence;
        const char* reason;
    } cases[] = {
        {"one page of 2 records", Lpf({{2, 1443}}), 2816 + 8 + 4 + 1443, Confidence::High, ""},
        // Page 1 holds the first frames and lies last.
        {"two pages", Lpf({{4, 500}, {29, 64352}}), 2816 + 65536 + 8 + 58 + 64352,
         Confidence::High, ""},
        {"a slot not in use before the last page", Lpf({{4, 500}, {0, 0}, {1, 10}}),
         2816 + 2 * 65536 + 8 + 2 + 10, Confidence::High, ""},
        {"no ANIM at 16", Lpf({{2, 1443}}, "ANIX"), 0,
         Confidence::Low, "page table not sane: the rest of the file"},
        {"a page larger than its slot", Lpf({{2, 65530}}), 0,
         Confidence::Low, "page table not sane: the rest of the file"},
        // 8 + 2 + 65526: the page fills its slot to the last byte.
        {"a page as large as its slot", Lpf({{1, 65526}}), 2816 + 65536, Confidence::High, ""},
        {"a page one byte larger than its slot", Lpf({{1, 65527}}), 0,
         Confidence::Low, "page table not sane: the rest of the file"},
        {"no page in use", Lpf({}), 0,
         Confidence::Low, "page table not sane: the rest of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = Embed(1001, c.anim, 70001);
        const auto find = DetectAt(DetectLpf, file, 1001);
        ASSERT_TRUE(find);
        const int64_t rest = static_cast<int64_t>(file.size()) - 1001;
        EXPECT_EQ(ShownOf(*find), (Shown{1001, c.length != 0 ? c.length : rest, "LPF Animation",
                                         "ANM", "", c.confidence, c.reason}));
    }
    // More records on a page than the header allows.
    std::string many = Lpf({{2, 1443}});
    many[12] = 1;
    many[13] = 0;
    EXPECT_EQ(ShownOf(DetectAt(DetectLpf, Embed(1001, many, 5), 1001)),
              (Shown{1001, static_cast<int64_t>(many.size()) + 5, "LPF Animation", "ANM", "",
                     Confidence::Low, "page table not sane: the rest of the file"}));
}

}  // namespace
}  // namespace delvaro
