// The program services: command-line parameters, the start-up check and the signals that end a run.
#pragma once

#include <string>

namespace delvaro {

void SetParameters(int argc, char** argv);
int ParameterCount();
// The n-th parameter (1-based), whole; empty when there is none.
std::string ParameterText(int n);

// The operating-system version check of the original DOS services has nothing to check here.
bool IsSystemVersionSupported();

// SIGINT, SIGTERM and SIGHUP only raise a flag; the key reads, the Esc poll and the copy loops
// look at it and end the program through the ordinary way out.
void InstallSignalHandlers();
// The number of the signal that asked the program to end, 0 when none did.
int PendingSignal();

}  // namespace delvaro
