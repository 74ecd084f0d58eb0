/*
 * Installs the signal handlers before the command line runs, then returns its result.
 */
#include "platform/program_services.h"
#include "scan/batch_run.h"

int main(int argc, char** argv) {
    delvaro::InstallSignalHandlers();
    return delvaro::RunCommandLine(argc, argv);
}
