// AMF, Farandole, GDM, MXM, UltraTracker, UniMOD and Extreme Tracker modules: where no structure
// can be walked behind the header, each find runs to the end of the scanned file; the version
// bytes and longer signatures that must match.
#include <gtest/gtest.h>

#include <string>

#include "detect/detectors.h"
#include "support/detector_testing.h"
#include "support/scan_harness.h"
#include "tracker_fixtures.h"

namespace delvaro {
namespace {

using namespace test;

const std::string FarTitle = Field(std::string("Far title\0\0end", 14), 40);

TEST(RestOfFile, EachFindRunsToTheEndOfTheFile) {
    const char* const NoCounts =
        "runs to the end of the file; channels, positions or tracks out of range";
    struct Case {
        const char* what;
        Detector detector;
        std::string header;
        const char* label;
        const char* extension;
        std::string detail;  // empty: no detail line
        Confidence confidence;
        const char* reason;  // the same with the body behind the header and with nothing
    } cases[] = {
        {"AMF version 20", DetectAmf, "AMF\x14" + Field("Amf title", 30), "AMF File", "AMF",
         "Title: " + Field("Amf title", 30),
         Confidence::Low, "walk fell back to the rest of the file"},
        {"AMF version 0", DetectAmf, std::string("AMF\0", 4) + Field("", 30), "AMF File", "AMF",
         "Title: " + Field("", 30), Confidence::Low, "walk fell back to the rest of the file"},
        // Zero bytes inside and after the text are all shown.
        {"Farandole", DetectFar, "FAR\xFE" + FarTitle, "Farandole File", "FAR",
         "Title: " + FarTitle, Confidence::Low, "walk fell back to the rest of the file"},
        {"GDM", DetectGdm, "GDM\xFE" + Field("Gdm title", 32), "GDM File", "GDM",
         "Title: " + Field("Gdm title", 32), Confidence::Low, "no GMFS mark or end bytes"},
        {"MXM", DetectMxm, std::string("MXM\0", 4), "MXM File", "MXM", "", Confidence::Low,
         "walk fell back to the rest of the file"},
        {"UltraTracker V001", DetectUlt, "MAS_UTrack_V001" + Field("Ult title", 32),
         "UltraTracker File", "ULT", "Title: " + Field("Ult title", 32), Confidence::Medium,
         "walk fell back to the rest of the file"},
        // Versions 2 to 4 share the header of version 1.
        {"UltraTracker V002", DetectUlt, "MAS_UTrack_V002" + Field("Ult title", 32),
         "UltraTracker File", "ULT", "Title: " + Field("Ult title", 32), Confidence::Medium,
         "walk fell back to the rest of the file"},
        {"UltraTracker V004", DetectUlt, "MAS_UTrack_V004" + Field("Ult title", 32),
         "UltraTracker File", "ULT", "Title: " + Field("Ult title", 32), Confidence::Medium,
         "walk fell back to the rest of the file"},
        {"UniMOD 5", DetectUni, "UN05", "UniMOD File", "UNI", "", Confidence::Low, NoCounts},
        {"UniMOD 0", DetectUni, "UN00", "UniMOD File", "UNI", "", Confidence::Low, NoCounts},
        {"Extreme Tracker", DetectAms, "Extreme0", "Extreme Tracker Module", "AMS", "",
         Confidence::Medium, "runs to the end of the file: the format stores no length"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Found at 1000 of a file of 5000 bytes: 4000, since the bytes after the header give
        // no end.
        const std::string file = Filler(1000) + c.header + Body(4000 - c.header.size());
        ExpectFind(DetectAt(c.detector, file, 1000), 1000, 4000, c.label, c.extension, c.detail,
                   c.confidence, c.reason);
        // With nothing behind the header.
        ExpectFind(DetectAt(c.detector, Filler(7) + c.header, 7), 7,
                   static_cast<int64_t>(c.header.size()), c.label, c.extension, c.detail,
                   c.confidence, c.reason);
    }
}

TEST(RestOfFile, Rejections) {
    struct Case {
        const char* what;
        Detector detector;
        std::string header;
    } cases[] = {
        {"AMF version 21", DetectAmf, "AMF\x15" + Field("Amf title", 30)},
        {"AMF version 255", DetectAmf, "AMF\xFF" + Field("Amf title", 30)},
        {"AMF title cut by the end of the file", DetectAmf, "AMF\x0A" + Field("Amf", 29)},
        {"Farandole title cut", DetectFar, "FAR\xFE" + Field("Far", 39)},
        {"GDM title cut", DetectGdm, "GDM\xFE" + Field("Gdm", 31)},
        {"UltraTracker V000", DetectUlt, "MAS_UTrack_V000" + Field("Ult title", 32)},
        {"UltraTracker V005", DetectUlt, "MAS_UTrack_V005" + Field("Ult title", 32)},
        {"UltraTracker small letter", DetectUlt, "MAS_Utrack_V001" + Field("Ult title", 32)},
        {"UltraTracker title cut", DetectUlt, "MAS_UTrack_V001" + Field("Ult", 31)},
        {"UniMOD letter", DetectUni, "UN0A"},
        {"UniMOD colon after the digits", DetectUni, "UN0:"},
        {"UniMOD at the end of the file", DetectUni, "UN0"},
        {"Extreme1", DetectAms, "Extreme1"},
        {"Extreme cut", DetectAms, "Extreme"},
        {"a capital inside Extreme0", DetectAms, "ExtrEme0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(DetectAt(c.detector, Filler(7) + c.header, 7));
    }
}

TEST(RestOfFile, FoundInTheMiddleOfOtherDataAndSavedToTheEnd) {
    // An UltraTracker module after another find in the same file: its text is read at its match.
    const std::string fnk = Sized(Bytes().text("Funk").le32(0).le32(99), 99);
    const std::string ult = "MAS_UTrack_V001" + Field("Ult title", 32) + Body(5000);
    const std::string file = Filler(40001) + fnk + Filler(3) + ult;
    const auto finds = ScanForFinds(file);
    ASSERT_EQ(finds.size(), 2u);
    EXPECT_EQ(finds[0].label, "FunkTracker File");
    EXPECT_EQ(finds[1].label, "UltraTracker File");
    EXPECT_EQ(finds[1].position, 40001 + 99 + 3);
    EXPECT_EQ(finds[1].detail, "Title: " + Field("Ult title", 32));
    EXPECT_EQ(finds[1].savedName, "2.ULT");
    EXPECT_TRUE(finds[1].savedBytes == ult);
    // An MXM signature in the last 4 bytes of the file, with no detail line.
    const auto last = ScanForFinds(Filler(501) + std::string("MXM\0", 4));
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].label, "MXM File");
    EXPECT_EQ(last[0].detail, "");
    EXPECT_TRUE(last[0].savedBytes == std::string("MXM\0", 4));
}

}  // namespace
}  // namespace delvaro
