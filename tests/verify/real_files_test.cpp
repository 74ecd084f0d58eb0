// Every real file the project has of a format with a decoder, the tools' fixtures and the files of
// other projects' test sets, is verified whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/fixture_writer.h"
#include "verify/verify_testing.h"

namespace delvaro {
namespace {

namespace fs = std::filesystem;

// The format a real file is of, by its name's extension: the format table's type or extension,
// or the longer names the tools write.
std::optional<FormatId> FormatOfName(const fs::path& file) {
    std::string extension = file.extension().string();
    if (extension.empty()) return {};
    extension.erase(0, 1);
    const struct {
        const char* name;
        FormatId format;
    } longNames[] = {{"aiff", FormatId::Aiff}, {"8svx", FormatId::Svx8}, {"ilbm", FormatId::Lbm}};
    for (const auto& n : longNames) {
        if (SameLetters(extension, n.name)) return n.format;
    }
    for (const FormatRow& row : FormatTable) {
        if (row.family != FormatFamily::Mode && row.family != FormatFamily::Container &&
            NamesFormat(extension, row)) {
            return row.id;
        }
    }
    return {};
}

// Verifies each file below the folder whose format has a decoder; the number verified.
size_t VerifyEach(const fs::path& folder) {
    size_t verified = 0;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        const auto format = FormatOfName(file);
        if (!format || !VerifyCovers(*format)) continue;
        SCOPED_TRACE(file.string());
        test::ExpectVerified(*format, test::Verify(*format, test::ReadWholeFile(file.string())));
        ++verified;
    }
    return verified;
}

TEST(VerifyEveryRealFile, TheToolsFixtures) {
    const fs::path detect = fs::path(__FILE__).parent_path().parent_path() / "detect";
    size_t verified = 0;
    for (const auto& family : fs::directory_iterator(detect)) {
        if (fs::is_directory(family.path() / "fixtures"))
            verified += VerifyEach(family.path() / "fixtures");
    }
    // The fixtures hold a MIDI file and, for each library, files it reads.
    if (VerifyAvailable()) {
        EXPECT_GT(verified, 0u);
    }
    if (VerifyCovers(FormatId::Png) && VerifyCovers(FormatId::Wave)) {
        EXPECT_GE(verified, 15u);
    }
}

TEST(VerifyEveryRealFile, TheOtherProjectsTestFiles) {
    DELVARO_NEED_CORPUS(test::CorpusPath());
    const size_t verified = VerifyEach(test::CorpusPath());
    if (VerifyCovers(FormatId::Mod)) {
        EXPECT_GE(verified, 30u);
    }
}

// Ogg files whose last page lacks the end-of-stream flag, as Debian's klettres-data has them: their
// readers play them to their last page, and so does verification.
TEST(VerifyEveryRealFile, OggStreamsWithoutTheirEndFlag) {
    const fs::path unflagged = "/usr/share/klettres/ar/alpha/a-01.ogg";
    DELVARO_NEED_CORPUS(unflagged);
    if (!VerifyCovers(FormatId::Ogg)) GTEST_SKIP() << "this build has no Ogg decoder";
    test::ExpectVerified(FormatId::Ogg,
                         test::Verify(FormatId::Ogg, test::ReadWholeFile(unflagged.string())));
}

}  // namespace
}  // namespace delvaro
