// The program services: the start-up check and the signals that end a run.
#pragma once

namespace delvaro {

// The operating-system version check of the original DOS services has nothing to check here.
bool IsSystemVersionSupported();

// SIGINT, SIGTERM and SIGHUP only raise a flag; the key reads, the Esc poll and the copy loops
// look at it and end the program through the ordinary way out.
void InstallSignalHandlers();
// The number of the signal that asked the program to end, 0 when none did.
int PendingSignal();
// A closed pipe on the output raises the same flag, so that a run into "| head" still ends through
// the ordinary way out (and removes a save's temporary file) instead of dying at once.
void EndOnBrokenPipe();

}  // namespace delvaro
