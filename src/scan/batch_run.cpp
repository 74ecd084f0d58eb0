#include "scan/batch_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_services.h"
#include "platform/program_services.h"
#include "platform/text.h"
#include "scan/batch_progress.h"
#include "scan/file_loop.h"
#include "scan/scan_ahead.h"
#include "scan/startup.h"
#include "scan/version.h"

namespace delvaro {

namespace {

bool PrepareOutputDirectory(const std::string& directory, std::ostream& err) {
    if (directory.empty()) return true;
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    // A folder one may not look into makes the test fail too: it must not throw.
    std::error_code lookError;
    if (std::filesystem::is_directory(directory, lookError)) return true;
    if (!error) error = lookError;
    err << "delvar: cannot create the output directory " << PrintableText(directory)
        << (error ? ": " + error.message() : std::string()) << "\n";
    return false;
}

// A closed standard stream would hand its number to the next file opened, an extract among
// them, and the listing would go into it: each gets /dev/null opened for reading, on which a
// write fails and is reported.
void KeepStandardStreamsTaken() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", O_RDONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

// A time as ISO 8601 in UTC: 2026-12-25T08:30:00Z.
std::string UtcTimeText(std::time_t when) {
    std::tm utc {};
    gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// The mean size of the files below which a run without -j scans them one after the other.
constexpr int64_t SmallestFileAhead = int64_t{256} << 10;

// The files of the masks as their scans list them, in that order, and their bytes.
struct Listing {
    std::vector<std::string> paths;
    std::vector<int64_t> sizes;
    int64_t bytes = 0;
};
// Lists the mask once: the loop over its files takes this listing over.
void ListFiles(const std::string& mask, const ScanSettings& settings, MaskListing& listed,
               Listing& listing) {
    FindRecord& record = listed.record;
    listed.result = FindFirstFile(mask, record, settings.recursive, settings.skipDirectory);
    for (size_t i = 0; i < record.matches.size(); ++i) {
        listing.paths.push_back(record.directory + record.matches[i]);
        listing.sizes.push_back(record.listedSizes[i]);
        listing.bytes += record.listedSizes[i];
    }
}

}  // namespace

namespace {

// The audit file: the run's header, then the same lines as --json, added to what it held. False,
// with the reason told, where it cannot be opened.
bool OpenLog(const CommandLine& command, std::ofstream& log, std::ostream& err) {
    if (command.logFile.empty()) return true;
    log.open(command.logFile, std::ios::app);
    if (!log) {
        err << "delvar: cannot open the log file " << PrintableText(command.logFile) << ": "
            << std::strerror(errno) << "\n";
        return false;
    }
    std::vector<std::string> commandLine = {"delvar"};
    commandLine.insert(commandLine.end(), command.arguments.begin(), command.arguments.end());
    log << RunHeaderJson(ProgramVersion, commandLine, UtcTimeText(std::time(nullptr))) << '\n';
    log.flush();
    return true;
}

// Other threads scan the files before their turns; each turn hands its finds on as a scan of one
// file after the other would, so that nothing of the output depends on the jobs. None where the
// run gains nothing from them. The masks' listings that chose the threads go to listings, one a
// mask, for the loops to take over (none where no listing was needed).
std::unique_ptr<ScanAhead> ScanAheadFor(const CommandLine& command,
                                        const std::vector<std::string>& masks,
                                        const ScanSettings& settings, ScanObserver& progress,
                                        BatchConsole& console, std::vector<MaskListing>& listings) {
    const int jobs = command.jobs == 0 ? DefaultJobs() : command.jobs;
    if (jobs <= 1 || ModeOf(settings) == ScanMode::PartialCopy) return nullptr;
    Listing listing;
    listings.resize(masks.size());
    for (size_t i = 0; i < masks.size(); ++i) ListFiles(masks[i], settings, listings[i], listing);
    const std::vector<std::string>& listed = listing.paths;
    // Unless -j asks for them, other threads scan only files large enough to gain: a file of a few
    // KiB costs less to scan than to hand to a thread and back, and the system calls of a process
    // with many threads cost more.
    const bool worthIt =
        command.jobs != 0 ||
        (listed.size() > 1 &&
         listing.bytes / static_cast<int64_t>(listed.size()) >= SmallestFileAhead);
    // A single file gains from other threads only where it is big enough to be split into
    // ranges.
    const bool split =
        listed.size() == 1 && ScanAhead::RangeSizeFor(settings, jobs, listing.sizes[0]) > 0;
    if (listed.empty() || (listed.size() == 1 && !split) || !(worthIt || split)) return nullptr;
    // Files of a few KiB are all scanned at their turns: no thread would have work.
    if (std::none_of(listing.sizes.begin(), listing.sizes.end(), ScanAhead::ScannedAhead)) {
        return nullptr;
    }
    // Short of memory for them, the run's own thread scans every file.
    try {
        auto ahead = std::make_unique<ScanAhead>(settings, jobs, &progress);
        // Finds the console would drop are not held for their turns: a file dense in low ones
        // would hold them by the million.
        ahead->DropBelow(command.filter.minConfidence,
                         [&console](int64_t count) { console.CountLeftOutByConfidence(count); });
        ahead->Expect(listed, listing.sizes);
        return ahead;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// What the scans of every path of the command line came to.
struct RunTotals {
    ScanTotals files;
    bool missing = false;      // a path matched no file
    bool interrupted = false;  // a signal ended the run
};

RunTotals ScanPaths(const CommandLine& command, const std::vector<std::string>& masks,
                    std::vector<MaskListing>& listings, ScanRequest& request,
                    BatchProgress& progress, std::ostream& err) {
    RunTotals totals;
    for (size_t i = 0; i < command.paths.size(); ++i) {
        const std::string& path = command.paths[i];
        request.fileMask = masks[i];
        request.listing = i < listings.size() ? &listings[i] : nullptr;
        ScanTotals these;
        const ScanEnd end = ScanMatchingFiles(request, these);
        totals.interrupted = end == ScanEnd::Interrupted || PendingSignal() != 0;
        progress.Clear();
        totals.files.scannedFiles += these.scannedFiles;
        totals.files.failedFiles += these.failedFiles;
        totals.files.unreadableDirectories += these.unreadableDirectories;
        totals.files.bytesRead += these.bytesRead;
        if (end == ScanEnd::NotFound || (end == ScanEnd::PartialCopy && !these.matched)) {
            std::error_code ignored;
            // A folder is there: what it lacks is a file to scan.
            err << "delvar: " << PrintableText(path)
                << (std::filesystem::is_directory(path, ignored) ? ": no file to scan in it\n"
                                                                 : ": no such file\n");
            totals.missing = true;
        }
        if (totals.interrupted) break;
    }
    return totals;
}

// The last line of the run: what it scanned, found, left out and saved, and how long it took.
void WriteSummary(std::ostream& err, const CommandLine& command, const RunTotals& run,
                  const BatchConsole& console, double seconds) {
    const ScanTotals& totals = run.files;
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", seconds);
    // An interrupted run still tells what it did before the signal, marked as such.
    err << "delvar: " << (run.interrupted ? "interrupted: " : "") << totals.scannedFiles
        << (totals.scannedFiles == 1 ? " file" : " files") << " scanned";
    if (totals.failedFiles > 0) err << " (" << totals.failedFiles << " could not be read)";
    if (totals.unreadableDirectories > 0) {
        err << " (" << totals.unreadableDirectories
            << (totals.unreadableDirectories == 1 ? " directory" : " directories")
            << " could not be read)";
    }
    err << ", " << totals.bytesRead << " bytes read, " << console.Finds()
        << (console.Finds() == 1 ? " find" : " finds");
    if (console.FindsInside() > 0) err << " (" << console.FindsInside() << " inside compressed data)";
    // Each reason with its count: "(4 of less than medium confidence left out)", or
    // "(7 left out: 4 of less than medium confidence, 3 inside other finds)".
    std::vector<std::pair<int64_t, std::string>> leftOut;
    const auto reason = [&](int64_t count, std::string why) {
        if (count > 0) leftOut.emplace_back(count, std::move(why));
    };
    reason(console.LeftOutByConfidence(),
           "of less than " + std::string(ConfidenceName(command.filter.minConfidence)) +
               " confidence");
    reason(console.LeftOutBySize(), "longer than --max-size");
    reason(console.LeftOutNested(), "inside other finds");
    if (leftOut.size() == 1) {
        err << " (" << leftOut[0].first << " " << leftOut[0].second << " left out)";
    } else if (!leftOut.empty()) {
        err << " (" << console.LeftOut() << " left out";
        for (size_t i = 0; i < leftOut.size(); ++i) {
            err << (i == 0 ? ": " : ", ") << leftOut[i].first << " " << leftOut[i].second;
        }
        err << ")";
    }
    err << ", " << console.Saved()
        << (console.Saved() == 1 ? " file" : " files") << " saved";
    if (console.Existing() > 0) err << " (" << console.Existing() << " already there)";
    if (console.FailedSaves() > 0) err << " (" << console.FailedSaves() << " not saved)";
    const int64_t bytes = console.Budget().Written();
    if (command.choices.save) {
        err << ", " << bytes << (bytes == 1 ? " byte" : " bytes") << " written";
    } else {
        err << ", --yes would write " << bytes << (bytes == 1 ? " byte" : " bytes");
    }
    err << ", " << time << "\n";
}

// The finds that the output limit kept from being saved (in a listing: would keep), and what
// would save them; where lower-rated finds took the room of high ones, that too.
void TellOutputLimit(std::ostream& err, const OutputBudget& budget, bool saving) {
    const OutputBudget::Refusals& refused = budget.Refused();
    const auto finds = [](int64_t n) { return std::to_string(n) + (n == 1 ? " find" : " finds"); };
    // No limit would have saved these.
    if (const OutputBudget::SpaceRefusals& space = budget.RefusedForSpace(); space.finds > 0) {
        err << "delvar: " << finds(space.finds) << " (" << space.bytes
            << " bytes) not saved: not enough free space on the output's file system ("
            << space.last.free << " bytes free at the last, of which " << space.last.margin
            << " are kept free)\n";
    }
    if (refused.finds == 0) return;
    err << "delvar: " << (saving ? "" : "with --yes, ") << finds(refused.finds) << " ("
        << refused.bytes << " bytes) " << (saving ? "not saved" : "would not be saved")
        << ": the output limit of " << budget.Limit() << " bytes (--max-output) "
        << (saving ? "was reached, after which only high finds that fit were saved"
                   : "would be reached, after which only high finds that fit would be")
        << "; --max-output " << budget.Written() + refused.bytes << " would save them all\n";
    if (refused.crowdedOut > 0) {
        err << "delvar: " << finds(refused.crowdedOut) << " of high confidence among them "
            << (saving ? "found" : "would find")
            << " the room taken by lower-rated finds saved before; --min-confidence high "
               "leaves those out\n";
    }
}

// What became of the saves: the files reported as saved reach the disk before the summary says
// so (saved means saved). The errno of a sync that failed, told; 0
// otherwise.
int FinishSaves(const BatchConsole& console, const std::string& directory, std::ostream& err) {
    const int syncError = console.Saved() > 0 ? -SyncFileSystemOf(directory) : 0;
    if (syncError != 0) {
        err << "delvar: the saved files could not be written to the disk: "
            << std::strerror(syncError) << "\n";
    }
    return syncError;
}

// The finds were the run's result: true where the listing did not reach its reader. outError
// takes why, unless an earlier write told it already.
bool ListingFailed(std::ostream& out, int& outError) {
    errno = 0;
    out.flush();
    if (!out && outError == 0) outError = errno;
    return out.fail();
}

// True where the audit file could not be written, told.
bool LogFailed(std::ofstream& log, const std::string& logFile, std::ostream& err) {
    if (!log.is_open()) return false;
    log.flush();
    if (log) return false;
    err << "delvar: the log file " << PrintableText(logFile) << " could not be written\n";
    return true;
}

}  // namespace

int RunBatch(const CommandLine& command, std::ostream& out, std::ostream& err, bool showProgress,
             bool flushEachLine) {
    const auto began = std::chrono::steady_clock::now();
    if (command.choices.save && !PrepareOutputDirectory(command.choices.outputDirectory, err)) {
        return 1;
    }
    std::ofstream log;
    if (!OpenLog(command, log, err)) return 1;

    BatchProgress progress(err, showProgress);
    int outError = 0;  // why the first failed write to out failed
    BatchConsole console(command.choices, command.filter, [&](const FindFacts& find) {
        progress.Clear();
        out << (command.json ? FindJson(find) : FindText(find, command.hexOffsets)) << '\n';
        if (flushEachLine) out.flush();
        if (!out && outError == 0) outError = errno;
        if (log.is_open()) log << FindJson(find) << '\n';
        if (!find.error.empty()) {
            err << "delvar: " << PrintableText(find.file) << ": " << PrintableText(find.error)
                << "\n";
        }
    });

    console.OnNote([&](const std::string& path, const std::string& text) {
        progress.Clear();
        err << "delvar: " << PrintableText(path) << ": " << PrintableText(text) << "\n";
    });

    ScanRequest request;
    request.settings.mode = command.mode;
    request.settings.recursive = command.recursive;
    request.settings.Filter(command.filter);
    request.settings.unpackDepth = command.unpackDepth;
    request.settings.maxUnpacked = command.maxUnpacked;
    request.settings.maxRatio = command.maxRatio;
    // A second run over the same tree must not find the first one's output.
    if (command.choices.save && command.recursive) {
        request.settings.skipDirectory = command.choices.outputDirectory.empty()
                                             ? std::string(".")
                                             : command.choices.outputDirectory;
    }
    request.sink = &console;
    // The progress line follows the chunks; only a signal stops the run.
    request.observer = &progress;
    request.onFailure = [&](const std::string& failed, ScanFailure why, int error) {
        progress.Clear();
        err << "delvar: " << FailureText(failed, why, error) << "\n";
    };

    // Each path's mask, worked out once for the listing and the scan.
    std::vector<std::string> masks;
    masks.reserve(command.paths.size());
    for (const std::string& path : command.paths) masks.push_back(MaskOfPath(path));
    // One scanner for every path: its buffers and reader thread are made once, before the other
    // threads take their share of the memory.
    FileScanner scanner(request.settings, *request.sink, request.observer);
    request.scanner = &scanner;
    std::vector<MaskListing> listings;
    std::unique_ptr<ScanAhead> ahead =
        ScanAheadFor(command, masks, request.settings, progress, console, listings);
    request.ahead = ahead.get();
    const RunTotals totals = ScanPaths(command, masks, listings, request, progress, err);
    ahead.reset();

    TellOutputLimit(err, console.Budget(), command.choices.save);
    if (console.NotVerified() > 0) {
        err << "delvar: " << console.NotVerified()
            << (console.NotVerified() == 1 ? " find" : " finds") << " could not be verified: "
            << console.NotVerifiedWhy() << "\n";
    }
    const int syncError = FinishSaves(console, command.choices.outputDirectory, err);
    const bool outFailed = ListingFailed(out, outError);
    const int signal = PendingSignal();
    // A reader that went away (a closed pipe) ends the run quietly, as it always has.
    if (signal == SIGPIPE) return 128 + SIGPIPE;
    if (outFailed) {
        err << "delvar: cannot write to standard output"
            << (outError != 0 ? std::string(": ") + std::strerror(outError) : std::string())
            << "\n";
    }

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    WriteSummary(err, command, totals, console, seconds);
    const bool logFailed = LogFailed(log, command.logFile, err);
    if (totals.interrupted) return 128 + (signal != 0 ? signal : SIGINT);
    if (totals.missing) return 2;
    return totals.files.failedFiles > 0 || totals.files.unreadableDirectories > 0 ||
                   console.FailedSaves() > 0 || console.NotVerified() > 0 || outFailed ||
                   syncError != 0 || logFailed
               ? 1
               : 0;
}

int RunCommandLine(int argc, char** argv) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandLine command = ParseCommandLine(arguments);
    switch (command.action) {
        case CommandLine::Action::Help:
            std::cout << HelpText();
            return 0;
        case CommandLine::Action::Version:
            std::cout << ProgramVersion << "\n";
            return 0;
        case CommandLine::Action::ListTypes:
            std::cout << FormatTypesText();
            return 0;
        case CommandLine::Action::UsageError:
            std::cerr << "delvar: " << command.error << "\nTry \"delvar --help\".\n";
            return 2;
        case CommandLine::Action::List:
        case CommandLine::Action::Save: {
            EndOnBrokenPipe();
            KeepStandardStreamsTaken();
            const bool outIsTerminal = ::isatty(STDOUT_FILENO) == 1;
            // Finds dense in the input make many short lines: written a buffer at a time unless
            // a person watches them come.
            if (!outIsTerminal) std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
            // Under a limit of the address space the run ends with its reason, not an abort.
            try {
                return RunBatch(command, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1,
                                outIsTerminal);
            } catch (const std::bad_alloc&) {
                std::cout.flush();
                std::cerr << "delvar: out of memory\n";
                return 1;
            }
        }
        case CommandLine::Action::Interactive:
            break;
    }
    InteractiveChoices choices;
    choices.recursive = command.recursive;
    choices.filter = command.filter;
    choices.verify = command.choices.verify;
    choices.mode = command.mode;
    choices.unpackDepth = command.unpackDepth;
    choices.maxUnpacked = command.maxUnpacked;
    choices.maxRatio = command.maxRatio;
    choices.failureText = FailureText;
    return RunProgram(command.paths, choices);
}


}  // namespace delvaro
