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

}  // namespace delvaro::test
