#include "platform/program_services.h"

#include <atomic>
#include <csignal>
#include <initializer_list>

namespace delvaro {

namespace {
// Global because the signal handler must reach it; atomic, as the scanning threads read it while
// the handler writes it in another (a lock-free atomic is safe in a handler).
std::atomic<int> pendingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void RequestEnd(int signal) {
    int none = 0;
    pendingSignal.compare_exchange_strong(none, signal, std::memory_order_relaxed);
}
}  // namespace

bool IsSystemVersionSupported() { return true; }

void InstallSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = RequestEnd;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking wait comes back with EINTR and sees the flag at once.
    action.sa_flags = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    // A file-size limit makes a save's write fail, which the saver reports and cleans up after,
    // instead of killing the program with a temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
}

int PendingSignal() { return pendingSignal.load(std::memory_order_relaxed); }

void EndOnBrokenPipe() {
    struct sigaction action {};
    action.sa_handler = RequestEnd;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace delvaro
