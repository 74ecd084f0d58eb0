/*
 * Runs make_demo through the shell and reads back its manifest, one module to a line; RunMakeDemo
 * has to succeed before ReadManifest has a file to read.
 */
#include "support/demo_file.h"

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>

#include "support/fixture_writer.h"
#include "support/tmux_terminal.h"

namespace delvaro::test {

int RunMakeDemo(const std::string& dataPath, const std::string& manifestPath) {
    const std::string command =
        ShellQuote(DELVARO_MAKE_DEMO) + " " + ShellQuote(dataPath) + " " + ShellQuote(manifestPath);
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<Embedded> ReadManifest(const std::string& path) {
    std::vector<Embedded> modules;
    std::istringstream lines(ReadWholeFile(path));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        Embedded m;
        fields >> m.offset >> m.length >> m.extension;
        // The title is the rest of the line, so it may contain blanks; std::ws drops those before
        // it.
        std::getline(fields >> std::ws, m.title);
        modules.push_back(m);
    }
    return modules;
}

}  // namespace delvaro::test
