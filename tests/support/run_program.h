// Runs the real program as a child process without a terminal, for the tests of its batch runs.
#pragma once

#include <string>
#include <vector>

namespace delvaro::test {

struct ProgramRun {
    int exitCode = -1;  // 128 + the signal when a signal ended it
    std::string out;
    std::string err;
};

// Runs the program with the arguments in the directory, standard input from /dev/null. With
// unprivileged set and the tests running as root, the child gives up root first, so that
// permission bits are obeyed.
ProgramRun RunProgram(const std::vector<std::string>& arguments, const std::string& directory,
                      bool unprivileged = false);

// The program started as RunProgram starts it, without waiting for its end, so that a test can
// act on it meanwhile (send it a signal, change its files). Standard output goes to outPath, or
// into a pipe whose reader is already gone when outPath is "|".
struct StartedProgram {
    int pid = -1;
    std::string outPath, errPath;
};
StartedProgram StartProgram(const std::vector<std::string>& arguments, const std::string& directory,
                            const std::string& outPath, const std::string& errPath,
                            bool unprivileged = false);
// Waits for its end: the exit code, 128 + the signal when a signal ended it.
int WaitProgram(const StartedProgram& program);

}  // namespace delvaro::test
