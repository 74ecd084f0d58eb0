#include "platform/program_services.h"

#include <csignal>
#include <initializer_list>

namespace delvaro {

namespace {
// Global because the signal handler must reach it.
volatile std::sig_atomic_t pendingSignal = 0;

extern "C" void RequestEnd(int signal) {
    if (pendingSignal == 0) pendingSignal = signal;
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

int PendingSignal() { return pendingSignal; }

void EndOnBrokenPipe() {
    struct sigaction action {};
    action.sa_handler = RequestEnd;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace delvaro
