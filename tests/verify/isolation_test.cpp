// The decoding workers: a decoder that crashes, spins, hangs or hoards memory takes only its
// worker with it, the test process goes on and the next find gets a fresh worker; good finds
// share a worker, which is replaced after its share of jobs; threads that verify at once get
// their own verdicts; a worker reads its find's range of the file itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/stop_check.h"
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

// A format that a library decodes, in a worker; none in a build without libraries.
std::optional<FormatId> IsolatedFormat() {
    for (const FormatId f : {FormatId::Png, FormatId::Wave, FormatId::Ogg, FormatId::Mod,
                             FormatId::Gif, FormatId::Jpeg, FormatId::Fnk}) {
        if (VerifyCovers(f)) return f;
    }
    return {};
}

// The pids of this process's children (the decoding workers), from every thread's list.
std::vector<pid_t> Children() {
    std::vector<pid_t> pids;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream list(task.path() / "children");
        for (pid_t pid = 0; list >> pid;) pids.push_back(pid);
    }
    return pids;
}

// True once the child has ended (and waits to be reaped).
bool Ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t name = text.rfind(')');
    return name == std::string::npos || text.compare(name, 3, ") Z") == 0;
}

class VerifyIsolation : public testing::Test {
protected:
    void SetUp() override {
        const auto f = IsolatedFormat();
        if (!f) GTEST_SKIP() << "no decoder library in this build";
        format = *f;
    }
    void TearDown() override {
        InjectDecoderFault(DecoderFault::None);
        InjectDecoderStartFailure(0);
    }

    Verification VerifyWith(DecoderFault fault, const VerifyBudget& budget = {}) {
        InjectDecoderFault(fault);
        const Verification v = test::Verify(format, Picture, budget);
        InjectDecoderFault(DecoderFault::None);
        return v;
    }

    // The picture decoded as ever: a real file of its format, which another format's decoder
    // refuses in its own words.
    void ExpectDecodedAsEver(const Verification& v) const {
        ASSERT_TRUE(v.verified.has_value()) << v.reason;
        EXPECT_EQ(*v.verified, format == FormatId::Png) << v.reason;
        if (format != FormatId::Png) {
            EXPECT_EQ(v.reason.rfind("the decoder rejected it", 0), 0u);
        }
    }

    FormatId format = FormatId::Png;
};

TEST_F(VerifyIsolation, AFaultIsAReasonAndTheNextFindGetsAFreshWorker) {
    struct Case {
        DecoderFault fault;
        VerifyBudget budget;
        const char* reason;
    };
    std::vector<Case> cases = {
        {DecoderFault::Crash, {}, "decoder crashed"},
        {DecoderFault::Spin, {1, 30, int64_t{256} << 20}, "timed out"},  // the CPU timer ends it
        {DecoderFault::Sleep, {1, 1, int64_t{256} << 20}, "timed out"},  // the clock ends it
    };
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizers' shadow memory leaves no room for an address space limit.
    cases.push_back({DecoderFault::Hoard, {2, 10, int64_t{64} << 20}, "out of memory"});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        ExpectDecodedAsEver(test::Verify(format, Picture));  // a worker stands idle
        const int64_t started = DecoderWorkersStarted();
        const Verification v = VerifyWith(c.fault, c.budget);
        ASSERT_TRUE(v.verified.has_value());
        EXPECT_FALSE(*v.verified);
        EXPECT_EQ(v.reason, c.reason);
        EXPECT_FALSE(v.duration.has_value());
        // The faulty find went to the idle worker, which is not given another.
        EXPECT_EQ(DecoderWorkersStarted(), started);
        ExpectDecodedAsEver(test::Verify(format, Picture));
        ExpectDecodedAsEver(test::Verify(format, Picture));
        EXPECT_EQ(DecoderWorkersStarted(), started + 1);
    }
}

// A stop asked while a decoder is stuck ends the job with no verdict, and the worker with it.
TEST_F(VerifyIsolation, AStopEndsAStuckDecodingWithoutAVerdict) {
    struct Asked final : StopCheck {
        bool StopRequested() override { return true; }
    } stop;
    for (const DecoderFault fault : {DecoderFault::Sleep, DecoderFault::Spin}) {
        SCOPED_TRACE(static_cast<int>(fault));
        VerifyBudget budget{3, 3, int64_t{256} << 20};
        budget.stop = &stop;
        const size_t idle = Children().size();
        const Verification v = VerifyWith(fault, budget);
        EXPECT_FALSE(v.verified.has_value()) << v.reason;
        EXPECT_EQ(v.reason, "interrupted");
        EXPECT_LE(Children().size(), idle);  // reaped
        ExpectDecodedAsEver(test::Verify(format, Picture));
    }
}

// A worker killed from outside says nothing about the bytes: no verdict.
TEST_F(VerifyIsolation, AWorkerEndedFromOutsideGivesNoVerdict) {
    for (const int signal : {SIGKILL, SIGTERM, SIGUSR1}) {
        SCOPED_TRACE(signal);
        // No idle worker: the job's is the only child.
        InjectDecoderStartFailure(EAGAIN);
        test::Verify(format, Picture);
        InjectDecoderStartFailure(0);
        std::thread killer([signal] {
            for (int i = 0; i < 2000; ++i) {
                const std::vector<pid_t> children = Children();
                if (!children.empty()) {
                    usleep(20000);  // into its job
                    kill(children.front(), signal);
                    return;
                }
                usleep(5000);
            }
        });
        const Verification v = VerifyWith(DecoderFault::Sleep, {30, 30, int64_t{256} << 20});
        killer.join();
        EXPECT_FALSE(v.verified.has_value()) << v.reason;
        EXPECT_EQ(v.reason, "decoder process ended from outside");
    }
    ExpectDecodedAsEver(test::Verify(format, Picture));
}

TEST_F(VerifyIsolation, FindsShareAWorkerThatIsReplacedAfterItsShareOfJobs) {
    ExpectDecodedAsEver(test::Verify(format, Picture));
    const int64_t started = DecoderWorkersStarted();
    for (int i = 0; i < 20; ++i) ExpectDecodedAsEver(test::Verify(format, Picture));
    EXPECT_EQ(DecoderWorkersStarted(), started);
    // Far more jobs than one worker serves: each answer still right, new workers on the way.
    for (int i = 0; i < 1200; ++i) {
        const Verification v = test::Verify(format, Picture);
        ASSERT_TRUE(v.verified.has_value()) << "job " << i << ": " << v.reason;
        ASSERT_EQ(*v.verified, format == FormatId::Png) << "job " << i << ": " << v.reason;
    }
    EXPECT_GE(DecoderWorkersStarted(), started + 2);
    EXPECT_LE(DecoderWorkersStarted(), started + 3);
}

TEST_F(VerifyIsolation, WorkersEndedWhileIdleCostNoFindItsVerdict) {
    // Threads at once leave several workers idle.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 30; ++i) test::Verify(format, Picture);
        });
    }
    for (std::thread& t : threads) t.join();
    const std::vector<pid_t> workers = Children();
    if (workers.empty()) GTEST_SKIP() << "no list of child processes in /proc";
    for (const pid_t pid : workers) kill(pid, SIGKILL);
    for (const pid_t pid : workers) {
        while (!Ended(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Not "decoder crashed": the ended workers never had the find.
    ExpectDecodedAsEver(test::Verify(format, Picture));
}

TEST_F(VerifyIsolation, ThreadsVerifyingAtOnceGetTheirOwnVerdicts) {
    if (format != FormatId::Png) GTEST_SKIP() << "needs the PNG decoder";
    // Each thread alternates a real picture and one broken in its middle: an answer that went to
    // the wrong thread shows as the wrong verdict.
    std::string broken = Picture;
    broken[broken.size() / 2] ^= 0x55;
    constexpr int Threads = 4, Jobs = 60;
    std::vector<int> wrong(Threads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < Jobs; ++i) {
                const bool real = (i + t) % 2 == 0;
                const Verification v = test::Verify(FormatId::Png, real ? Picture : broken);
                if (v.verified != std::optional<bool>(real)) ++wrong[static_cast<size_t>(t)];
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (size_t t = 0; t < wrong.size(); ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// A host that forks (os.fork in Python) has two processes with one list of idle workers: each
// must decode in workers of its own, or their answers cross.
TEST_F(VerifyIsolation, AForkedProcessStartsWorkersOfItsOwn) {
    if (format != FormatId::Png) GTEST_SKIP() << "needs the PNG decoder";
    std::string broken = Picture;
    broken[broken.size() / 2] ^= 0x55;
    const auto wrongOf = [&](int offset) {
        int wrong = 0;
        for (int i = 0; i < 100; ++i) {
            const bool real = (i + offset) % 2 == 0;
            const Verification v = test::Verify(FormatId::Png, real ? Picture : broken);
            if (v.verified != std::optional<bool>(real)) ++wrong;
        }
        return wrong;
    };
    ASSERT_EQ(wrongOf(0), 0);  // a worker stands idle
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(wrongOf(1) == 0 ? 0 : 1);
    EXPECT_EQ(wrongOf(0), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(VerifyIsolation, AWorkerReadsTheRangeOfTheFileItIsGiven) {
    const test::TempDir dir;
    const std::string path =
        dir.write("GAME.DAT", test::Garbage(1000) + Picture + test::Garbage(500));
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto size = static_cast<int64_t>(Picture.size());
    const auto fileSize = static_cast<int64_t>(1000 + Picture.size() + 500);

    ExpectDecodedAsEver(VerifyFileRange(format, fd, 1000, size));
    const Verification shifted = VerifyFileRange(format, fd, 999, size);
    ASSERT_TRUE(shifted.verified.has_value());
    EXPECT_FALSE(*shifted.verified);
    // Past the file's end the decoder saw nothing: no verdict.
    for (const int64_t offset : {fileSize - 10, fileSize + 10}) {
        const Verification v = VerifyFileRange(format, fd, offset, size);
        EXPECT_FALSE(v.verified.has_value()) << offset;
        EXPECT_EQ(v.reason, "its bytes could not be read") << offset;
    }
    close(fd);
}

TEST_F(VerifyIsolation, AWorkerThatCannotBeStartedGivesNoVerdictAndSaysWhy) {
    ExpectDecodedAsEver(test::Verify(format, Picture));  // an idle worker, which goes too
    for (const int error : {EAGAIN, EMFILE}) {
        InjectDecoderStartFailure(error);
        const Verification v = test::Verify(format, Picture);
        EXPECT_FALSE(v.verified.has_value());
        EXPECT_EQ(v.reason, std::string("not verified: could not start the decoder process: ") +
                                std::strerror(error));
    }
    InjectDecoderStartFailure(0);
    ExpectDecodedAsEver(test::Verify(format, Picture));
}

}  // namespace
}  // namespace delvaro
