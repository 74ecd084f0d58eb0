/*
 * Starts the program under test with fork and execv, its standard streams redirected to files or
 * to a pipe without a reader. RunProgram joins the steps: start, wait, then read the captured
 * files back. Failures in the child before the program runs show up as exit codes 126 and 127.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "support/fixture_writer.h"

namespace delvaro::test {

StartedProgram StartProgram(const std::vector<std::string>& arguments, const std::string& directory,
                            const std::string& outPath, const std::string& errPath,
                            bool unprivileged) {
    int closedPipe[2] = {-1, -1};
    if (outPath == "|" && ::pipe(closedPipe) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        // Without a controlling terminal: the program would otherwise open /dev/tty for its screen.
        ::setsid();
        // The files are opened before chdir and before root is given up, so relative paths resolve
        // against the caller's directory.
        const int in = ::open("/dev/null", O_RDONLY);
        // Both processes must close the read end, or the pipe would still have a reader.
        if (closedPipe[0] >= 0) ::close(closedPipe[0]);
        const int out = closedPipe[1] >= 0
                            ? closedPipe[1]
                            : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0 || ::chdir(directory.c_str()) != 0) {
            std::_Exit(126);
        }
        // nobody:nogroup
        if (unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            // The group changes first, since setuid takes away the right to do so. _Exit skips the
            // exit handlers inherited from the tests.
            std::_Exit(126);
        }
        // These pointers refer into program and words, which must stay alive until execv.
        std::vector<char*> argv;
        std::string program = DELVARO_BINARY;
        argv.push_back(program.data());
        std::vector<std::string> words = arguments;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        std::_Exit(127);
    }
    if (closedPipe[0] >= 0) {
        ::close(closedPipe[0]);
        ::close(closedPipe[1]);
    }
    return {child, outPath, errPath};
}

int WaitProgram(const StartedProgram& program) {
    int status = 0;
    if (program.pid <= 0 || ::waitpid(program.pid, &status, 0) != program.pid) return -1;
    // Signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ProgramRun RunProgram(const std::vector<std::string>& arguments, const std::string& directory,
                      bool unprivileged) {
    // Must outlive both reads below, as its destructor deletes the captured files.
    TempDir capture;
    const StartedProgram started = StartProgram(arguments, directory, capture.file("out"),
                                                capture.file("err"), unprivileged);
    ProgramRun run;
    run.exitCode = WaitProgram(started);
    run.out = ReadWholeFile(started.outPath);
    run.err = ReadWholeFile(started.errPath);
    return run;
}

}  // namespace delvaro::test
