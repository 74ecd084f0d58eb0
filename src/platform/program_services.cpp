#include "platform/program_services.h"

#include <csignal>
#include <vector>

namespace delvaro {

namespace {
std::vector<std::string> parameters;
volatile std::sig_atomic_t pendingSignal = 0;

extern "C" void RequestEnd(int signal) {
    if (pendingSignal == 0) pendingSignal = signal;
}
}  // namespace

void SetParameters(int argc, char** argv) {
    parameters.clear();
    for (int i = 1; i < argc; ++i) parameters.emplace_back(argv[i]);
}

int ParameterCount() { return static_cast<int>(parameters.size()); }

std::string ParameterText(int n) {
    if (n < 1 || n > ParameterCount()) return {};
    return parameters[static_cast<size_t>(n - 1)];
}

bool IsSystemVersionSupported() { return true; }

void InstallSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = RequestEnd;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking wait comes back with EINTR and sees the flag at once.
    action.sa_flags = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

int PendingSignal() { return pendingSignal; }

}  // namespace delvaro
