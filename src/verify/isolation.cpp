#include "verify/isolation.h"
#include "platform/test_hooks.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace delvaro {
namespace {

// The sanitizers reserve terabytes of shadow memory, so that a limit on the address space would
// fail every allocation of the child: those builds limit its time only.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool LimitAddressSpace = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool LimitAddressSpace = false;
#else
constexpr bool LimitAddressSpace = true;
#endif
#else
constexpr bool LimitAddressSpace = true;
#endif

#ifdef DELVARO_TEST_HOOKS
std::atomic<DecoderFault> injectedFault{DecoderFault::None};
#endif

// The child's answer as it crosses the pipe; small enough for one write to deliver it whole.
struct Answer {
    uint8_t verified = 0;
    uint8_t hasDuration = 0;
    char reason[118] = {};
    double duration = 0;
};
static_assert(sizeof(Answer) <= PIPE_BUF);

Answer Pack(const Verification& v) {
    Answer a;
    a.verified = v.verified.value_or(false) ? 1 : 0;
    a.hasDuration = v.duration.has_value() ? 1 : 0;
    a.duration = v.duration.value_or(0);
    const size_t n = std::min(v.reason.size(), sizeof a.reason - 1);
    std::memcpy(a.reason, v.reason.data(), n);
    return a;
}

Verification Unpack(const Answer& a) {
    Verification v;
    v.verified = a.verified != 0;
    if (a.hasDuration != 0) v.duration = a.duration;
    v.reason.assign(a.reason, strnlen(a.reason, sizeof a.reason));
    return v;
}

Verification Failed(std::string_view reason) { return {false, {}, std::string(reason)}; }

// A decoder that never ran has given no verdict: that is no "no".
Verification NotStarted() { return {std::nullopt, {}, "could not start the decoder"}; }

int64_t AddressSpaceInUse() {
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0;
    long pages = 0;
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
    return int64_t{pages} * sysconf(_SC_PAGESIZE);
}

void PrepareChild(const VerifyBudget& budget) {
    // The keys and the window belong to the program; the child hears only what ends it.
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    for (const int s : {SIGINT, SIGHUP, SIGWINCH}) std::signal(s, SIG_IGN);
    for (const int s : {SIGTERM, SIGPIPE, SIGXCPU}) std::signal(s, SIG_DFL);

    // Libraries print warnings to the standard streams, which the full screen owns.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        for (const int fd : {0, 1, 2}) dup2(null, fd);
        close(null);
    }

    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const auto cpu = static_cast<rlim_t>(std::max(budget.cpuSeconds, 1));
    const rlimit cpuLimit{cpu, cpu + 1};  // SIGXCPU first, SIGKILL a second later
    setrlimit(RLIMIT_CPU, &cpuLimit);
    if (LimitAddressSpace) {
        const auto bytes = static_cast<rlim_t>(AddressSpaceInUse() + budget.memoryBytes);
        const rlimit space{bytes, bytes};
        setrlimit(RLIMIT_AS, &space);
    }
}

#ifdef DELVARO_TEST_HOOKS
Decoded Misbehave(DecoderFault fault) {
    switch (fault) {
        case DecoderFault::None: break;
        case DecoderFault::Crash: std::raise(SIGSEGV); break;
        case DecoderFault::Spin:
            for (volatile uint64_t turns = 0;;) turns = turns + 1;
        case DecoderFault::Sleep:
            for (;;) pause();
        case DecoderFault::Hoard: {
            // A gigabyte at most, so that a build without the limit does not take the machine.
            std::vector<std::unique_ptr<char[]>> held;
            for (int i = 0; i < 16; ++i) held.push_back(std::make_unique<char[]>(size_t{64} << 20));
            break;
        }
    }
    return Decoded::Accept();
}
#endif

[[noreturn]] void RunChild(int answerFd, const std::function<Decoded()>& decode,
                           const VerifyBudget& budget) {
    PrepareChild(budget);
    Verification v;
    try {
#ifdef DELVARO_TEST_HOOKS
        const DecoderFault fault = injectedFault.load();
        v = VerificationOf(fault == DecoderFault::None ? decode() : Misbehave(fault));
#else
        v = VerificationOf(decode());
#endif
    } catch (const std::bad_alloc&) {
        v = Failed(OutOfMemoryReason);
    } catch (...) {
        v = Failed(CrashedReason);
    }
    const Answer a = Pack(v);
    ssize_t written;
    do {
        written = write(answerFd, &a, sizeof a);
    } while (written < 0 && errno == EINTR);
    // Not exit: the parent's handlers and buffers are not the child's to run or flush.
    _exit(0);
}

// Reads the child's answer until it comes whole, the pipe closes or the deadline passes.
bool ReadAnswer(int fd, std::chrono::steady_clock::time_point deadline, Answer& answer,
                bool& timedOut) {
    auto* to = reinterpret_cast<char*>(&answer);
    size_t got = 0;
    while (got < sizeof answer) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return false;
        if (ready == 0) continue;  // the deadline is checked above
        const ssize_t n = read(fd, to + got, sizeof answer - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Waits for the child's end until the deadline, then kills it; its wait status.
int Reap(pid_t pid, std::chrono::steady_clock::time_point deadline, bool& timedOut) {
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0 && errno != EINTR) return 0;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    timedOut = true;
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

Verification VerificationOf(const Decoded& decoded) {
    if (decoded.accepted) return {true, decoded.duration, {}};
    std::string reason(RejectedReason);
    if (!decoded.why.empty()) reason += ": " + decoded.why;
    return {false, {}, reason};
}

Verification RunIsolated(const std::function<Decoded()>& decode, const VerifyBudget& budget) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return NotStarted();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return NotStarted();
    }
    if (pid == 0) {
        close(fds[0]);
        RunChild(fds[1], decode, budget);
    }
    close(fds[1]);

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(std::max(budget.wallSeconds, 1));
    Answer answer;
    bool timedOut = false;
    const bool answered = ReadAnswer(fds[0], deadline, answer, timedOut);
    close(fds[0]);
    const int status = Reap(pid, timedOut ? std::chrono::steady_clock::now() : deadline, timedOut);

    if (answered && WIFEXITED(status) && WEXITSTATUS(status) == 0) return Unpack(answer);
    // The CPU limit sends SIGXCPU, and SIGKILL to a child that goes on past it.
    if (timedOut ||
        (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL))) {
        return Failed(TimedOutReason);
    }
    return Failed(CrashedReason);
}

#ifdef DELVARO_TEST_HOOKS
void InjectDecoderFault(DecoderFault fault) { injectedFault.store(fault); }
#endif

}  // namespace delvaro
