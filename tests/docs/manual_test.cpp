// The shipped manual against the program: every option of --help and every column of --list-types
// is documented, and the man page renders without a warning.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixture_writer.h"
#include "support/run_program.h"
#include "support/tmux_terminal.h"

namespace delvaro {
namespace {

const std::filesystem::path DocsDir =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "docs";

// The man page as it reads: roff's \- is a hyphen, font changes and joins vanish.
std::string ManPageText() {
    std::string text = test::ReadWholeFile((DocsDir / "delvar.1").string());
    text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
    text = std::regex_replace(text, std::regex(R"(\\c)"), "");
    return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

// The options that the help's option lines name: "-l, --list", "--names offset", ...
std::set<std::string> HelpOptions(const std::string& help) {
    std::set<std::string> options;
    std::stringstream lines(help);
    const std::regex option(R"((?:^|[ ,])(--?[a-z][a-z-]*))");
    for (std::string line; std::getline(lines, line);) {
        if (!std::regex_search(line, std::regex(R"(^ {2,6}-)"))) continue;
        for (auto it = std::sregex_iterator(line.begin(), line.end(), option);
             it != std::sregex_iterator(); ++it) {
            options.insert((*it)[1]);
        }
    }
    return options;
}

bool Mentions(const std::string& text, const std::string& option) {
    // Not as part of a longer option: "-l" inside "--list" does not count.
    return std::regex_search(text, std::regex("(^|[^-a-z])" + option + "($|[^a-z-])"));
}

TEST(ManualTest, EveryOptionOfTheHelpIsInTheManPageAndTheManual) {
    test::TempDir dir;
    const test::ProgramRun run = test::RunProgram({"--help"}, dir.path());
    ASSERT_EQ(run.exitCode, 0);
    const std::set<std::string> options = HelpOptions(run.out);
    for (const char* expected : {"-l", "--list", "-t", "--list-types", "--names", "--copy"}) {
        ASSERT_EQ(options.count(expected), 1u) << expected << " not read from the help";
    }
    const std::string manPage = ManPageText();
    const std::string manual = test::ReadWholeFile((DocsDir / "MANUAL.md").string());
    for (const std::string& option : options) {
        EXPECT_TRUE(Mentions(manPage, option)) << option << " is not in delvar.1";
        EXPECT_TRUE(Mentions(manual, option)) << option << " is not in MANUAL.md";
    }
    EXPECT_FALSE(Mentions(manPage, "--frobnicate"));
}

// The heads of the --list-types columns, each as a word of its own: "<TYPE>" in a label does not
// count.
TEST(ManualTest, EveryColumnOfTheTypeListIsInTheManPageAndTheManual) {
    test::TempDir dir;
    const test::ProgramRun run = test::RunProgram({"--list-types"}, dir.path());
    ASSERT_EQ(run.exitCode, 0);
    std::stringstream head(run.out.substr(0, run.out.find('\n')));
    std::vector<std::string> columns;
    for (std::string word; head >> word;) columns.push_back(word);
    ASSERT_EQ(columns, (std::vector<std::string>{"TYPE", "EXT", "LABEL", "SCAN"}));
    const std::string manPage = ManPageText();
    const std::string manual = test::ReadWholeFile((DocsDir / "MANUAL.md").string());
    for (const std::string& column : columns) {
        const std::regex word("(^|[^<A-Za-z])" + column + "($|[^>A-Za-z])");
        EXPECT_TRUE(std::regex_search(manPage, word)) << column << " is not in delvar.1";
        EXPECT_TRUE(std::regex_search(manual, word)) << column << " is not in MANUAL.md";
    }
}

TEST(ManualTest, ManPageRendersWithoutWarnings) {
    if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "no groff";
    const std::string command =
        "groff -ww -man -z " + test::ShellQuote((DocsDir / "delvar.1").string()) + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string warnings;
    char buffer[256];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) warnings.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(warnings, "");
}

}  // namespace
}  // namespace delvaro
