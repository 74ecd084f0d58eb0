/*
 * Checks which label the format table gives a format and which words name it. One test walks the
 * whole table for rules that hold for every row, so a new row is covered without a change here;
 * the others try chosen formats.
 */
#include "detect/formats.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "detect/detector_support.h"

namespace delvaro {
namespace {

TEST(FormatTable, LabelsFillInTheirVaryingPart) {
    const struct {
        FormatId format;
        std::string part;
        std::string label;
    } cases[] = {
        {FormatId::Mod, "4", "4 Channel MOD File"},
        {FormatId::Mod, "32", "32 Channel MOD File"},
        {FormatId::UnknownRiff, "RMID", "Unknown RIFF file (RMID)"},
        {FormatId::Custom, "QZXW", "Custom (QZXW) File"},
        {FormatId::S3m, "", "ScreamTracker 3.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatLabel(c.format, c.part), c.label);
    const Find flc{0, 10, FormatId::Flc};
    EXPECT_EQ(flc.Label(), "AutoDesk Animation");
    EXPECT_EQ(flc.Extension(), "FLI");  // an FLC is saved as FLI
}

TEST(FormatTable, EveryRowIsComplete) {
    std::set<std::string_view> labels;
    for (const FormatRow& row : FormatTable) {
        // Names the row in a failure message, which the checks below would not show.
        SCOPED_TRACE(row.type);
        EXPECT_FALSE(row.type.empty());
        EXPECT_TRUE(row.extension.size() >= 2 && row.extension.size() <= 3);
        EXPECT_FALSE(row.label.empty());
        EXPECT_FALSE(row.length.empty());
        // A type names its own extension or, for the shared kinds, the same one as its twin.
        EXPECT_TRUE(NamesFormat(row.type, row));
        EXPECT_TRUE(NamesFormat(row.extension, row));
    }
}

// One word can name several formats, as "anm" does, and a match need not go both ways: "fli" names
// an FLC by its extension, but "flc" does not name an FLI. A mere part of a name, such as "s3", is
// no match.
TEST(FormatTable, TypeWordsNameTypesAndExtensions) {
    const struct {
        std::string word;
        FormatId format;
        bool names;
    } cases[] = {
        {"mod", FormatId::Mod, true},     {".MOD", FormatId::Mod, false},
        {"flc", FormatId::Flc, true},     {"fli", FormatId::Flc, true},
        {"flc", FormatId::Fli, false},    {"anm", FormatId::Lpf, true},
        {"anm", FormatId::DeluxePaintAnim, true}, {"s3", FormatId::S3m, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NamesFormat(c.word, Format(c.format)), c.names) << c.word;
    }
    // Letter case makes no difference here.
    EXPECT_TRUE(IsKnownType("Flc"));
    EXPECT_FALSE(IsKnownType("zzz"));
}

}  // namespace
}  // namespace delvaro
