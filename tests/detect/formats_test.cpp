/*
 * Checks the format table from two sides. The first tests read the real FormatTable through its
 * lookups: labels with their varying part, row completeness, and the words that name a format. The
 * last test copies the table, plants one fault at a time and asks both table checks for their
 * verdict, so a check that stops noticing its fault fails here.
 */
#include "detect/formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <type_traits>

#include "detect/detector_support.h"

namespace delvaro {
namespace {

// The part goes where the label has its gap: "4" leads the MOD label, "RMID" lands inside the
// parentheses. With an empty part, the S3m label comes out as it stands.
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

// A word must match in full and without a dot: ".MOD" and "s3" name nothing. The match is
// one-sided for the FLI pair: "fli" names Flc through its extension, but "flc" does not name Fli.
// One word may name two formats, as "anm" does.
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
    EXPECT_TRUE(IsKnownType("Flc"));
    EXPECT_FALSE(IsKnownType("zzz"));
}

// A signature without a detector does not compile.
static_assert(!std::is_constructible_v<FormatSignature, std::string_view, std::nullptr_t>);

// The build checks the table with these; each copy of it here carries one fault they must see.
TEST(FormatTable, TheBuildsChecksRefuseATableWithAFault) {
    using Rows = std::array<FormatRow, FormatCount>;
    Rows table;
    std::copy(std::begin(FormatTable), std::end(FormatTable), table.begin());
    // Indexing by id works only while each row stands at its id's place, so a case must look up
    // its row before it disturbs the order.
    const auto row = [](Rows& rows, FormatId id) -> FormatRow& {
        return rows[static_cast<size_t>(id)];
    };
    const struct {
        const char* fault;
        std::function<void(Rows&)> make;
        // Each fault trips just one of the two checks. Swapped rows keep their signatures, so only
        // the id check refuses them; emptied signatures leave the ids in order.
        bool idsPass;
        bool signaturesPass;
    } cases[] = {
        {"none", [](Rows&) {}, true, true},
        {"two rows swapped", [](Rows& r) { std::swap(r[3], r[4]); }, false, true},
        {"an id twice", [&](Rows& r) { row(r, FormatId::Stm).id = FormatId::Mod; }, false, true},
        {"a plain format without signatures",
         [&](Rows& r) { row(r, FormatId::Mod).signatures = {}; }, true, false},
        {"an extended format without signatures",
         [&](Rows& r) { row(r, FormatId::Flc).signatures = {}; }, true, false},
        {"a signature left empty",
         [&](Rows& r) { row(r, FormatId::Gif).signatures = {FormatSignature{}}; }, true, false},
        {"the custom search with a signature",
         [&](Rows& r) { row(r, FormatId::Custom).signatures = {Sig("TMP", DetectMod)}; }, true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // A fresh copy for each case keeps one fault from carrying over into the next.
        Rows rows = table;
        c.make(rows);
        EXPECT_EQ(EveryIdHasItsRow(rows), c.idsPass);
        EXPECT_EQ(RowsHaveTheirSignatures(rows), c.signaturesPass);
    }
    // The last id's row left out: every row left stands at its place.
    EXPECT_FALSE(EveryIdHasItsRow(std::span<const FormatRow>(table).first(FormatCount - 1)));
}

}  // namespace
}  // namespace delvaro
