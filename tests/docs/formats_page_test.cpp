// docs/FORMATS.md against the format table it is made from: the committed page must be what
// format_doc prints today.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "support/fixture_writer.h"
#include "support/tmux_terminal.h"

namespace delvaro {
namespace {

const std::filesystem::path DocsDir =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "docs";

struct ToolRun {
    int exitCode = -1;
    std::string out;
};

ToolRun RunFormatDoc(const std::string& arguments) {
    const std::string command =
        test::ShellQuote(DELVARO_FORMAT_DOC) + " " + arguments + " 2>/dev/null";
    ToolRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The first line where the two texts part, numbered from 1, for a message a reader can act on.
std::string FirstDifference(const std::string& committed, const std::string& made) {
    std::istringstream a(committed), b(made);
    std::string lineA, lineB;
    for (int number = 1;; ++number) {
        const bool moreA = static_cast<bool>(std::getline(a, lineA));
        const bool moreB = static_cast<bool>(std::getline(b, lineB));
        if (!moreA && !moreB) return "only in the line ends";
        if (!moreA || !moreB || lineA != lineB) {
            return "line " + std::to_string(number) + ":\n  committed: " +
                   (moreA ? lineA : "(end of file)") + "\n  made:      " +
                   (moreB ? lineB : "(end of file)");
        }
    }
}

TEST(FormatsPageTest, CommittedPageIsWhatTheToolMakesOfTheTable) {
    const ToolRun run = RunFormatDoc("");
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_NE(run.out.find("| MOD | MOD |"), std::string::npos) << run.out;
    const std::string committed = test::ReadWholeFile((DocsDir / "FORMATS.md").string());
    EXPECT_TRUE(committed == run.out)
        << "docs/FORMATS.md differs from what format_doc makes of the format table, first at "
        << FirstDifference(committed, run.out)
        << "\nDo not edit the page by hand; make it anew with "
           "`cmake --build <build directory> --target formats_md`.";
}

TEST(FormatsPageTest, ToolWritesThePageToAPathAndReportsAFailedWrite) {
    test::TempDir dir;
    const ToolRun printed = RunFormatDoc("");
    ASSERT_EQ(printed.exitCode, 0);
    EXPECT_EQ(RunFormatDoc(test::ShellQuote(dir.file("FORMATS.md"))).exitCode, 0);
    EXPECT_TRUE(test::ReadWholeFile(dir.file("FORMATS.md")) == printed.out);
    EXPECT_EQ(RunFormatDoc(test::ShellQuote(dir.file("no/such/folder/FORMATS.md"))).exitCode, 1);
    EXPECT_EQ(RunFormatDoc("a b").exitCode, 2);
}

}  // namespace
}  // namespace delvaro
