// --verify in a batch run where no decoder process can be started: the finds have no verdict
// (null, never false) with the system's reason, the run says how many and why on a line of its
// own, and exits 1; a run with its processes lists true and exits 0.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/program_services.h"
#include "platform/test_hooks.h"
#include "scan/batch_run.h"
#include "scan/command_line.h"
#include "support/fixture_writer.h"
#include "support/tmux_terminal.h"
#include "verify/verify.h"

namespace delvaro {
namespace {

const std::filesystem::path Fixtures =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "detect/media/fixtures";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool HasLine(const std::string& text, const std::string& wanted) {
    for (const std::string& line : Lines(text)) {
        if (line == wanted) return true;
    }
    return false;
}

class VerifyBatch : public testing::Test {
protected:
    void SetUp() override {
        if (!VerifyCovers(FormatId::Png) || !VerifyCovers(FormatId::Ogg)) {
            GTEST_SKIP() << "needs the PNG and Ogg decoders";
        }
        for (const char* name : {"picture.png", "tone.ogg"}) {
            dir.write(name, test::ReadWholeFile((Fixtures / name).string()));
        }
    }
    void TearDown() override { InjectDecoderStartFailure(0); }

    test::TempDir dir;
};

TEST_F(VerifyBatch, FindsWithoutADecoderProcessAreNullCountedAndFailTheRun) {
    const struct {
        int startError;  // 0: the processes start
        int exitCode;
    } cases[] = {{EAGAIN, 1}, {EMFILE, 1}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.startError);
        InjectDecoderStartFailure(c.startError);
        const test::ChangeDir inside(dir.path());
        std::ostringstream out, err;
        const int code = RunBatch(
            ParseCommandLine({"--list", "--json", "--verify", "picture.png", "tone.ogg"}), out, err,
            false);
        EXPECT_EQ(code, c.exitCode) << err.str();
        const std::vector<std::string> finds = Lines(out.str());
        ASSERT_EQ(finds.size(), 2u) << out.str();
        const std::string why = c.startError == 0
                                    ? ""
                                    : std::string("could not start the decoder process: ") +
                                          std::strerror(c.startError);
        for (const std::string& line : finds) {
            const nlohmann::json find = nlohmann::json::parse(line);
            if (c.startError == 0) {
                EXPECT_EQ(find["verified"], true) << line;
                continue;
            }
            EXPECT_TRUE(find["verified"].is_null()) << line;
            EXPECT_EQ(find["verify_reason"], "not verified: " + why) << line;
            // No verdict is no "no": the rating stays the detector's.
            EXPECT_EQ(find["confidence"], "high") << line;
        }
        const std::vector<std::string> told = Lines(err.str());
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.back().rfind("delvar: 2 files scanned", 0), 0u) << err.str();
        EXPECT_EQ(HasLine(err.str(), "delvar: 2 finds could not be verified: " + why),
                  c.startError != 0)
            << err.str();
    }
}

// The program itself under a small limit of open files: at each limit a find is verified or has
// no verdict with its reason, never a "no", and a run with a find without one exits 1.
TEST_F(VerifyBatch, TheProgramUnderALimitOfOpenFiles) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' runtime fails for want of descriptors of its own first";
#endif
    int unverified = 0, verified = 0;
    for (int limit = 4; limit <= 12; ++limit) {
        SCOPED_TRACE(limit);
        // The redirections first: the shell needs descriptors of its own for them.
        const std::string script = "cd " + test::ShellQuote(dir.path()) + " && (ulimit -n " +
                                   std::to_string(limit) + " && exec " +
                                   test::ShellQuote(DELVARO_BINARY) +
                                   " --list --json --verify picture.png) >out.txt 2>err.txt";
        const int status = std::system(("sh -c " + test::ShellQuote(script)).c_str());
        ASSERT_TRUE(WIFEXITED(status));
        const std::string out = test::ReadWholeFile(dir.file("out.txt"));
        const std::string err = test::ReadWholeFile(dir.file("err.txt"));
        if (out.empty()) continue;  // too few to scan at all
        const nlohmann::json find = nlohmann::json::parse(out);
        ASSERT_TRUE(find.contains("verified")) << out;
        if (find["verified"].is_null()) {
            ++unverified;
            EXPECT_EQ(find["verify_reason"],
                      "not verified: could not start the decoder process: Too many open files");
            EXPECT_EQ(WEXITSTATUS(status), 1) << err;
            EXPECT_TRUE(HasLine(err, "delvar: 1 find could not be verified: could not start "
                                     "the decoder process: Too many open files"))
                << err;
        } else {
            ++verified;
            EXPECT_EQ(find["verified"], true) << out;
            EXPECT_EQ(WEXITSTATUS(status), 0) << err;
        }
    }
    EXPECT_GT(unverified, 0);
    EXPECT_GT(verified, 0);
}

// The decoder workers the process has started and not yet reaped, by their pids (a batch run of
// -j 1 verifies in its one thread).
std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> children;
    for (pid_t child = 0; in >> child;) children.push_back(child);
    return children;
}

// A batch run in a process of its own, its decoders stuck in the fault, its listing and messages
// written to out.txt and err.txt of the folder when it ends.
pid_t StartStuckRun(const std::vector<std::string>& words, const std::string& folder,
                    DecoderFault fault) {
    const pid_t child = fork();
    if (child != 0) return child;
    InjectDecoderFault(fault);
    InstallSignalHandlers();
    std::ostringstream out, err;
    const int code = RunBatch(ParseCommandLine(words), out, err, false);
    std::ofstream(folder + "/out.txt") << out.str();
    std::ofstream(folder + "/err.txt") << err.str();
    _exit(code);
}

// Waits until the process has a decoder worker; its pid, or -1 after ten seconds.
pid_t WaitForWorker(pid_t pid) {
    for (int i = 0; i < 2000; ++i) {
        const std::vector<pid_t> children = ChildrenOf(pid);
        if (!children.empty()) return children.front();
        usleep(5000);
    }
    return -1;
}

// A signal while a decoder is stuck on a find ends the run there: the find is neither saved nor
// listed after it, and the run ends as any interrupted run does.
TEST_F(VerifyBatch, ASignalDuringADecodingSavesAndListsNothingAfterIt) {
    for (const DecoderFault fault : {DecoderFault::Sleep, DecoderFault::Spin}) {
        for (const char* action : {"-y", "-l"}) {
            SCOPED_TRACE(std::string(action) + (fault == DecoderFault::Sleep ? " sleep" : " spin"));
            const std::string out = dir.file("saved");
            std::filesystem::remove_all(out);
            const pid_t run = StartStuckRun({action, "--json", "--verify", "-j", "1", "-o", out,
                                             dir.file("picture.png")},
                                            dir.path(), fault);
            ASSERT_GT(run, 0);
            const pid_t worker = WaitForWorker(run);
            ASSERT_GT(worker, 0);
            kill(run, SIGINT);
            int status = 0;
            ASSERT_EQ(waitpid(run, &status, 0), run);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
            EXPECT_EQ(test::ReadWholeFile(dir.file("out.txt")), "");
            EXPECT_TRUE(!std::filesystem::exists(out) || std::filesystem::is_empty(out));
            const std::string err = test::ReadWholeFile(dir.file("err.txt"));
            EXPECT_EQ(err.rfind("delvar: interrupted: ", 0), 0u) << err;
            // The worker went with its job.
            EXPECT_NE(kill(worker, 0), 0);
        }
    }
}

// True once the process is gone or ended (a zombie waiting for whoever adopted it).
bool Gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t name = text.rfind(')');
    return name == std::string::npos || text.compare(name, 3, ") Z") == 0;
}

// A program killed outright takes its stuck decoder with it.
TEST_F(VerifyBatch, ADecoderGoesWithAProgramKilledOutright) {
    const pid_t run = StartStuckRun({"-l", "--verify", "-j", "1", dir.file("picture.png")},
                                    dir.path(), DecoderFault::Sleep);
    ASSERT_GT(run, 0);
    const pid_t worker = WaitForWorker(run);
    ASSERT_GT(worker, 0);
    kill(run, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = Gone(worker);
        if (!gone) usleep(5000);
    }
    EXPECT_TRUE(gone);
    if (!gone) kill(worker, SIGKILL);
}

}  // namespace
}  // namespace delvaro
