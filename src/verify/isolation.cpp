#include "verify/isolation.h"
#include "platform/test_hooks.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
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
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace delvaro {
namespace {

// The sanitizers reserve terabytes of shadow memory, so that a limit on the address space would
// fail every allocation of the worker: those builds limit its time only.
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

// A worker is replaced after this many finds or bytes, so that a library that leaks or keeps
// state from one file to the next is held to a bounded share of them.
constexpr int64_t JobsPerWorker = 500;
constexpr int64_t BytesPerWorker = int64_t{1} << 30;
// The find buffer a worker keeps between jobs; a larger one is given back.
constexpr size_t KeptBuffer = size_t{16} << 20;

#ifdef DELVARO_TEST_HOOKS
std::atomic<DecoderFault> injectedFault{DecoderFault::None};
std::atomic<int> injectedStartError{0};
std::atomic<int64_t> workersStarted{0};
#endif

// A job as it crosses the socket; the file to read its bytes from comes beside it.
struct Job {
    int64_t offset = 0;
    int64_t length = 0;
    int64_t memoryBytes = 0;
    int32_t cpuSeconds = 0;
    uint8_t format = 0;
    uint8_t fault = 0;  // what a test has the worker do in place of decoding
};

// The worker's answer; small enough for one write to deliver it whole.
struct Answer {
    uint8_t verdict = 0;  // one of the three below
    uint8_t hasDuration = 0;
    char reason[118] = {};
    double duration = 0;
};
static_assert(sizeof(Answer) <= PIPE_BUF);
constexpr uint8_t AnswerNo = 0, AnswerYes = 1, AnswerNone = 2;

Answer Pack(const Verification& v) {
    Answer a;
    a.verdict = !v.verified ? AnswerNone : *v.verified ? AnswerYes : AnswerNo;
    a.hasDuration = v.duration.has_value() ? 1 : 0;
    a.duration = v.duration.value_or(0);
    const size_t n = std::min(v.reason.size(), sizeof a.reason - 1);
    std::memcpy(a.reason, v.reason.data(), n);
    return a;
}

Verification Unpack(const Answer& a) {
    Verification v;
    if (a.verdict != AnswerNone) v.verified = a.verdict == AnswerYes;
    if (a.hasDuration != 0) v.duration = a.duration;
    v.reason.assign(a.reason, strnlen(a.reason, sizeof a.reason));
    return v;
}

Verification Failed(std::string_view reason) { return {false, {}, std::string(reason)}; }

// A decoder that never ran has given no verdict: that is no "no".
Verification NotStarted(int error) {
    return {std::nullopt, {}, std::string(NotStartedReason) + ": " + std::strerror(error)};
}

Verification Unread() { return {std::nullopt, {}, std::string(UnreadReason)}; }

// ---- The worker's side.

// Where the worker keeps its end of the socket; every other descriptor it closes.
constexpr int WorkerSocket = 3;

int64_t AddressSpaceInUse() {
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0;
    long pages = 0;
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
    return int64_t{pages} * sysconf(_SC_PAGESIZE);
}

// The program that forked the worker. A decoder stuck in its job would outlive a program killed
// outright, whose socket it no longer reads: a timer asks every quarter second whether the
// program is still its parent. (A death signal asked of the kernel would come with the end of
// the thread that forked the worker, not of the program, and the pool's workers outlive the
// threads that started them.)
pid_t programPid = 0;

extern "C" void EndWithoutTheProgram(int) {
    if (getppid() != programPid) _exit(0);
}

void WatchTheProgram() {
    struct sigaction watch {};
    watch.sa_handler = EndWithoutTheProgram;
    watch.sa_flags = SA_RESTART;
    sigemptyset(&watch.sa_mask);
    sigaction(SIGALRM, &watch, nullptr);
    const itimerval every{{0, 250000}, {0, 250000}};
    setitimer(ITIMER_REAL, &every, nullptr);
    // It may have gone before the timer was set.
    EndWithoutTheProgram(0);
}

void PrepareWorker(int socket) {
    // The keys and the window belong to the program; the worker hears only what ends it.
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    for (const int s : {SIGINT, SIGHUP, SIGWINCH}) std::signal(s, SIG_IGN);
    for (const int s : {SIGTERM, SIGPIPE, SIGXCPU}) std::signal(s, SIG_DFL);

    // Only the socket stays open: the other workers' sockets among the program's descriptors
    // would keep them from seeing the program's end.
    const int kept = fcntl(socket, F_DUPFD, WorkerSocket);
    // Libraries print warnings to the standard streams, which the full screen owns.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        for (const int fd : {0, 1, 2}) dup2(null, fd);
    }
    if (kept < 0 || (kept != WorkerSocket && dup2(kept, WorkerSocket) < 0)) _exit(1);
    if (close_range(WorkerSocket + 1, ~0u, 0) != 0) {
        const long most = std::min(sysconf(_SC_OPEN_MAX), long{1} << 16);
        for (int fd = WorkerSocket + 1; fd < most; ++fd) close(fd);
    }

    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    WatchTheProgram();
}

// The worker's limits for one job: its CPU time (a timer of the process's CPU clock, which
// sends SIGXCPU as the CPU limit would) and its address space beyond what it holds now.
class JobLimits {
public:
    JobLimits(const Job& job, timer_t timer, bool hasTimer) : timer_(timer), hasTimer_(hasTimer) {
        if (hasTimer_) {
            itimerspec cpu{};
            cpu.it_value.tv_sec = std::max(job.cpuSeconds, 1);
            timer_settime(timer_, 0, &cpu, nullptr);
        }
        if (LimitAddressSpace && getrlimit(RLIMIT_AS, &before_) == 0) {
            rlimit space = before_;
            space.rlim_cur = std::min(
                before_.rlim_cur, static_cast<rlim_t>(AddressSpaceInUse() + job.memoryBytes));
            limited_ = setrlimit(RLIMIT_AS, &space) == 0;
        }
    }
    ~JobLimits() {
        if (limited_) setrlimit(RLIMIT_AS, &before_);
        if (hasTimer_) {
            const itimerspec off{};
            timer_settime(timer_, 0, &off, nullptr);
        }
    }
    JobLimits(const JobLimits&) = delete;
    JobLimits& operator=(const JobLimits&) = delete;

private:
    timer_t timer_;
    bool hasTimer_;
    rlimit before_{};
    bool limited_ = false;
};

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

// Reads the next job and the file sent with it (-1 where none came); false where the program
// has closed its end.
bool ReceiveJob(Job& job, int& fd) {
    fd = -1;
    auto* to = reinterpret_cast<char*>(&job);
    size_t got = 0;
    while (got < sizeof job) {
        iovec io{to + got, sizeof job - got};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(WorkerSocket, &message, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
            }
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

bool ReadWhole(int fd, uint8_t* to, int64_t count, int64_t at) {
    while (count > 0) {
        const ssize_t n = pread(fd, to, static_cast<size_t>(count), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        to += n;
        at += n;
        count -= n;
    }
    return true;
}

Verification Serve(DecodeFunction decode, const Job& job, int fd, std::vector<uint8_t>& bytes,
                   timer_t timer, bool hasTimer) {
    try {
        bytes.resize(static_cast<size_t>(job.length));
    } catch (const std::bad_alloc&) {
        return Failed(OutOfMemoryReason);
    }
    if (fd < 0 || !ReadWhole(fd, bytes.data(), job.length, job.offset)) return Unread();
    const JobLimits limits(job, timer, hasTimer);
    try {
#ifdef DELVARO_TEST_HOOKS
        const auto fault = static_cast<DecoderFault>(job.fault);
        if (fault != DecoderFault::None) return VerificationOf(Misbehave(fault));
#endif
        return VerificationOf(decode(static_cast<FormatId>(job.format), bytes));
    } catch (const std::bad_alloc&) {
        return Failed(OutOfMemoryReason);
    } catch (...) {
        return Failed(CrashedReason);
    }
}

[[noreturn]] void ServeJobs(int socket, DecodeFunction decode) {
    PrepareWorker(socket);
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGXCPU;
    timer_t timer{};
    // Without the timer, the program's clock still ends a decoding that runs away.
    const bool hasTimer = timer_create(CLOCK_PROCESS_CPUTIME_ID, &event, &timer) == 0;
    std::vector<uint8_t> bytes;
    for (;;) {
        Job job;
        int fd = -1;
        // Not exit: the program's handlers and buffers are not the worker's to run or flush.
        if (!ReceiveJob(job, fd)) _exit(0);
        const Answer a = Pack(Serve(decode, job, fd, bytes, timer, hasTimer));
        if (fd >= 0) close(fd);
        if (bytes.capacity() > KeptBuffer) std::vector<uint8_t>().swap(bytes);
        ssize_t written;
        do {
            written = write(WorkerSocket, &a, sizeof a);
        } while (written < 0 && errno == EINTR);
        if (written != static_cast<ssize_t>(sizeof a)) _exit(0);
    }
}

// ---- The program's side.

struct Worker {
    pid_t pid = -1;
    int socket = -1;  // the program's end
    DecodeFunction decode = nullptr;
    int64_t jobs = 0;
    int64_t bytes = 0;
};

// Ends a worker that has no job, or one whose job is given up.
void Stop(const Worker& worker) {
    close(worker.socket);
    kill(worker.pid, SIGKILL);
    int status = 0;
    while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// The idle workers, shared by every thread: a thread takes one for its job and gives it back, so
// that threads decode at once in workers of their own.
class WorkerPool {
public:
    WorkerPool() : owner_(getpid()) {}
    ~WorkerPool() {
        // A worker that ended through exit (a library may call it) runs this too: the program's
        // workers are not its to end.
        if (getpid() != owner_) return;
        for (const Worker& w : idle_) Stop(w);
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // An idle worker of the function, else a new one (fresh); false with the errno where none
    // could be started.
    bool Take(DecodeFunction decode, Worker& worker, bool& fresh, int& error) {
        fresh = false;
        {
            const std::lock_guard lock(mutex_);
            // A process forked from the program (a host's own fork) inherits the list, but the
            // workers are the program's: it starts its own.
            if (getpid() != owner_) {
                for (const Worker& w : idle_) close(w.socket);
                idle_.clear();
                owner_ = getpid();
            }
#ifdef DELVARO_TEST_HOOKS
            if (const int injected = injectedStartError.load(); injected != 0) {
                for (const Worker& w : idle_) Stop(w);
                idle_.clear();
                error = injected;
                return false;
            }
#endif
            ReapEnded();
            const auto it = std::find_if(idle_.begin(), idle_.end(),
                                         [&](const Worker& w) { return w.decode == decode; });
            if (it != idle_.end()) {
                worker = *it;
                idle_.erase(it);
                return true;
            }
        }
        fresh = true;
        return Start(decode, worker, error);
    }

    void Give(const Worker& worker) {
        const std::lock_guard lock(mutex_);
        ReapEnded();
        idle_.push_back(worker);
    }

private:
    // Idle workers ended meanwhile (killed from outside) are reaped, not left as zombies for
    // the next job to find.
    void ReapEnded() {
        std::erase_if(idle_, [](const Worker& w) {
            int status = 0;
            if (waitpid(w.pid, &status, WNOHANG) != w.pid) return false;
            close(w.socket);
            return true;
        });
    }

    static bool Start(DecodeFunction decode, Worker& worker, int& error) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            error = errno;
            return false;
        }
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid < 0) {
            error = errno;
            close(fds[0]);
            close(fds[1]);
            return false;
        }
        if (pid == 0) {
            close(fds[0]);
            programPid = parent;
            ServeJobs(fds[1], decode);
        }
        close(fds[1]);
#ifdef DELVARO_TEST_HOOKS
        ++workersStarted;
#endif
        worker = Worker{pid, fds[0], decode, 0, 0};
        return true;
    }

    pid_t owner_;
    std::mutex mutex_;
    std::vector<Worker> idle_;
};

WorkerPool pool;

// Sends the job with the file to read; false where the worker is gone.
bool SendJob(int socket, const Job& job, int fd) {
    Job copy = job;
    iovec io{&copy, sizeof copy};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    for (;;) {
        // Not SIGPIPE where the worker is gone: that signal tells the program its reader left.
        const ssize_t n = sendmsg(socket, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<ssize_t>(sizeof copy);
    }
}

// A stop is asked this often while the worker decodes: a signal is answered at once, and the
// polls cost nothing beside the decoding.
constexpr std::chrono::milliseconds StopAskedEvery{50};

// Reads the worker's answer until it comes whole, the socket closes, the deadline passes or the
// stop asks for the end (none: a signal).
bool ReadAnswer(int fd, std::chrono::steady_clock::time_point deadline, StopCheck* stop,
                Answer& answer, bool& timedOut, bool& stopped) {
    auto* to = reinterpret_cast<char*>(&answer);
    size_t got = 0;
    while (got < sizeof answer) {
        if (stop != nullptr ? stop->StopRequested() : PendingSignal() != 0) {
            stopped = true;
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::min(left, StopAskedEvery).count()));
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

// Waits for the worker's end until the deadline, then kills it; its wait status.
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

Verification RunIsolated(DecodeFunction decode, FormatId format, int fd, int64_t offset,
                         int64_t length, const VerifyBudget& budget) {
    if (fd < 0 || offset < 0 || length < 0) return Unread();
    Job job;
    job.offset = offset;
    job.length = length;
    job.memoryBytes = budget.memoryBytes;
    job.cpuSeconds = budget.cpuSeconds;
    job.format = static_cast<uint8_t>(format);
#ifdef DELVARO_TEST_HOOKS
    job.fault = static_cast<uint8_t>(injectedFault.load());
#endif
    Worker worker;
    // A worker that ended while idle never saw the job: the next one gets it.
    for (;;) {
        int error = 0;
        bool fresh = false;
        if (!pool.Take(decode, worker, fresh, error)) return NotStarted(error);
        if (SendJob(worker.socket, job, fd)) break;
        error = errno;
        Stop(worker);
        if (fresh) return NotStarted(error);
    }

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(std::max(budget.wallSeconds, 1));
    Answer answer;
    bool timedOut = false, stopped = false;
    if (ReadAnswer(worker.socket, deadline, budget.stop, answer, timedOut, stopped)) {
        const Verification v = Unpack(answer);
        ++worker.jobs;
        worker.bytes += length;
        // A worker whose allocation failed or whose decoder threw may hold a library in a
        // broken state.
        const bool spent = v.reason == OutOfMemoryReason || v.reason == CrashedReason ||
                           worker.jobs >= JobsPerWorker || worker.bytes >= BytesPerWorker;
        if (spent) {
            Stop(worker);
        } else {
            pool.Give(worker);
        }
        return v;
    }
    if (stopped) {
        // Its answer would come after the stop: the worker goes with its job.
        Stop(worker);
        return {std::nullopt, {}, std::string(InterruptedReason)};
    }
    close(worker.socket);
    const int status =
        Reap(worker.pid, timedOut ? std::chrono::steady_clock::now() : deadline, timedOut);
    // The CPU timer sends SIGXCPU; the program's clock kills with SIGKILL, which the pool sends
    // itself. Only the decoder's own faults are a crash, and a library's exit its own end; any
    // other signal came from outside.
    if (timedOut || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)) {
        return Failed(TimedOutReason);
    }
    if (WIFSIGNALED(status)) {
        switch (WTERMSIG(status)) {
            case SIGSEGV:
            case SIGBUS:
            case SIGILL:
            case SIGFPE:
            case SIGABRT: return Failed(CrashedReason);
            default: return {std::nullopt, {}, std::string(EndedFromOutsideReason)};
        }
    }
    return Failed(CrashedReason);
}

Verification RunIsolated(DecodeFunction decode, FormatId format, FindBytes bytes,
                         const VerifyBudget& budget) {
    // The worker reads a file: the bytes become one, in memory.
    const int fd = memfd_create("delvaro-find", MFD_CLOEXEC);
    if (fd < 0) return NotStarted(errno);
    const uint8_t* from = bytes.data();
    for (size_t left = bytes.size(); left > 0;) {
        const ssize_t n = write(fd, from, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            close(fd);
            return NotStarted(error);
        }
        from += n;
        left -= static_cast<size_t>(n);
    }
    const Verification v =
        RunIsolated(decode, format, fd, 0, static_cast<int64_t>(bytes.size()), budget);
    close(fd);
    return v;
}

#ifdef DELVARO_TEST_HOOKS
void InjectDecoderFault(DecoderFault fault) { injectedFault.store(fault); }
void InjectDecoderStartFailure(int error) { injectedStartError.store(error); }
int64_t DecoderWorkersStarted() { return workersStarted.load(); }
#endif

}  // namespace delvaro
