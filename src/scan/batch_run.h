// The whole command line: the interactive run of the scan screen, or a run without a screen that
// lists or saves every find for scripts and pipelines.
#pragma once

#include <iosfwd>
#include <string>

#include "extract/find_writers.h"
#include "scan/command_line.h"
#include "scan/file_loop.h"

namespace delvaro {

// Scans every file of every path (a file, a mask or a directory) with the answers given by the
// command line. Finds go to out, one a line; messages and the summary to err, the progress line
// too when showProgress is set; out is flushed after each line only with flushEachLine. Returns
// the exit code: 0 when every file was scanned, 1 when a file or a directory could not be read, a
// find not saved or out not written, 2 when a path matches no file.
int RunBatch(const CommandLine& command, std::ostream& out, std::ostream& err, bool showProgress,
             bool flushEachLine = false);

// The program's entry after the signal set-up.
int RunCommandLine(int argc, char** argv);

}  // namespace delvaro
