// Runs that scan several files at once (-j) against runs that scan one after the other: the
// listing, the messages, the summary, the exit code and the saved files must not differ.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <cstdlib>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/test_hooks.h"
#include "scan/batch_run.h"
#include "scan/command_line.h"
#include "support/corpus.h"
#include "support/demo_file.h"
#include "support/fixture_writer.h"
#include "support/run_program.h"

namespace delvaro {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ReadWholeFile;
using test::TempDir;

// A MOD of one pattern and one 64-word sample.
std::string SmallMod(const std::string& title) {
    Bytes mod;
    mod.text(title).at(20);
    mod.at(42).be16(64).at(1080).text("M.K.");
    mod.fill(1024, 0x11).fill(128, 0x22);
    return mod.str();
}

// Every file below the folder, by its path relative to it, with its bytes.
std::map<std::string, std::string> Tree(const fs::path& folder) {
    std::map<std::string, std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), folder).string()] = ReadWholeFile(entry.path().string());
        }
    }
    return files;
}

// The summary's time is the one thing two runs may differ in.
std::string WithoutTime(const std::string& err) {
    return std::regex_replace(err, std::regex(R"(, [0-9.]+ s\n)"), ", TIME\n");
}

// A run of the program under a limit of its address space (none: 0), with the most memory it
// held at once. A child counts what its parent held when it was forked: the listing is kept as a
// hash, so that a long one does not swell the next run's figure.
struct MeasuredRun {
    int exitCode = -1;
    size_t out = 0;  // the hash of the listing
    std::string err;
    long peakKiB = 0;
};
MeasuredRun RunMeasured(const std::vector<std::string>& arguments, const std::string& directory,
                        rlim_t addressSpace = 0) {
    TempDir capture;
    const std::string out = capture.file("out"), err = capture.file("err");
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit limit{addressSpace, addressSpace};
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (outFd < 0 || errFd < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0 ||
            ::chdir(directory.c_str()) != 0 ||
            (addressSpace != 0 && ::setrlimit(RLIMIT_AS, &limit) != 0)) {
            std::_Exit(126);
        }
        std::string program = DELVARO_BINARY;
        std::vector<std::string> words = arguments;
        std::vector<char*> argv = {program.data()};
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        std::_Exit(127);
    }
    MeasuredRun measured;
    int status = 0;
    rusage usage {};
    if (child > 0 && ::wait4(child, &status, 0, &usage) == child) {
        measured.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        measured.peakKiB = usage.ru_maxrss;
    }
    measured.out = std::hash<std::string>{}(ReadWholeFile(out));
    measured.err = ReadWholeFile(err);
    return measured;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
constexpr bool Sanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool Sanitized = false;
#endif

struct Outcome {
    test::ProgramRun run;
    std::map<std::string, std::string> saved;
};

TEST(BatchJobs, ManyAtOnceGiveWhatOneAfterTheOtherGives) {
    TempDir dir;
    const fs::path tree = fs::path(dir.path()) / "tree";
    fs::create_directories(tree / "sub" / "deeper");
    ASSERT_EQ(test::RunMakeDemo((tree / "GAME.DAT").string(), dir.file("manifest")), 0);
    fs::copy_file(tree / "GAME.DAT", tree / "sub" / "COPY.DAT");
    // Many small files with a find each, an empty one, one without finds, and one with many.
    for (int i = 0; i < 40; ++i) {
        dir.write("tree/sub/deeper/S" + std::to_string(i) + ".BIN",
                  std::string(static_cast<size_t>(i * 37), '\0') + SmallMod("song " + std::to_string(i)));
    }
    dir.write("tree/EMPTY.BIN", "");
    dir.write("tree/NOTHING.BIN", std::string(100000, 'x'));
    std::string many;
    for (int i = 0; i < 300; ++i) many += SmallMod("many " + std::to_string(i));
    dir.write("tree/sub/MANY.BIN", many);
    const fs::path corpus = test::CorpusPath();
    if (fs::exists(corpus)) fs::copy(corpus, tree / "corpus", fs::copy_options::recursive);

    // Each run in a folder of its own, naming the tree by its full path, so that the listings
    // and the saved names can be compared as they are.
    const std::vector<std::string> paths = {tree.string(), dir.file("missing.dat"),
                                            (tree / "GAME.DAT").string(), dir.path() + "/tree/sub/*.BIN"};
    const std::vector<std::vector<std::string>> modes = {
        {"-y", "--json", "-r", "-o", "out"},
        {"-l", "-r"},
        {"-y", "--names", "offset", "-o", "out"},
        {"-y", "--json", "-r", "--offset", "1000", "--length", "70000", "-o", "out"},
    };
    for (size_t m = 0; m < modes.size(); ++m) {
        const std::vector<std::string>& mode = modes[m];
        std::vector<Outcome> outcomes;
        for (const char* jobs : {"1", "4", "3"}) {
            const std::string runDir = dir.file("run" + std::to_string(m) + "-" + jobs);
            fs::create_directories(runDir);
            std::vector<std::string> arguments = mode;
            arguments.insert(arguments.end(), {"-j", jobs});
            arguments.insert(arguments.end(), paths.begin(), paths.end());
            outcomes.push_back({test::RunProgram(arguments, runDir), Tree(fs::path(runDir) / "out")});
        }
        const Outcome& one = outcomes.front();
        ASSERT_EQ(one.run.exitCode, 2) << one.run.err;  // the missing path
        ASSERT_GT(std::count(one.run.out.begin(), one.run.out.end(), '\n'), 40);
        EXPECT_NE(one.run.err.find("missing.dat: no such file"), std::string::npos);
        for (size_t i = 1; i < outcomes.size(); ++i) {
            SCOPED_TRACE("mode " + std::to_string(m) + ", run " + std::to_string(i));
            EXPECT_EQ(outcomes[i].run.exitCode, one.run.exitCode);
            EXPECT_EQ(outcomes[i].run.out, one.run.out);
            EXPECT_EQ(WithoutTime(outcomes[i].run.err), WithoutTime(one.run.err));
            EXPECT_EQ(outcomes[i].saved, one.saved);
        }
        if (mode.front() == "-y") {
            EXPECT_GT(one.saved.size(), 40u);
        }
    }
}

// Files dense in finds: more are found ahead than the run holds for their turns at once, so that
// workers wait for the turns to hand them on; the listing is that of -j 1 all the same.
TEST(BatchJobs, FindsHeldPastTheirBoundWaitForTheirTurns) {
    TempDir dir;
    std::string dense;
    for (int i = 0; i < 150000; ++i) dense += "AB";
    for (const char* name : {"A.BIN", "B.BIN", "C.BIN"}) dir.write(name, dense);
    dir.write("D.BIN", "x");
    std::vector<std::string> outs;
    for (const char* jobs : {"1", "3"}) {
        const test::ProgramRun run = test::RunProgram(
            {"-l", "--all", "--custom", "AB", "-j", jobs, "A.BIN", "B.BIN", "C.BIN", "D.BIN"},
            dir.path());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        outs.push_back(run.out);
    }
    EXPECT_EQ(std::count(outs[0].begin(), outs[0].end(), '\n'), 3 * 150000);
    EXPECT_TRUE(outs[1] == outs[0]);
}

// A run of many threads under a small limit of open files scans every file all the same: the
// threads and the files held for their turns stay within it.
TEST(BatchJobs, ALimitOfOpenFilesBoundsTheThreadsAndTheFilesHeld) {
    TempDir dir;
    fs::create_directories(dir.file("tree"));
    // Large enough to be scanned ahead: a file of a few KiB is left to its turn.
    for (int i = 0; i < 300; ++i) {
        dir.write("tree/F" + std::to_string(i) + ".BIN",
                  SmallMod("song " + std::to_string(i)) + std::string(70000, '\0'));
    }
    const test::ProgramRun one = test::RunProgram({"-l", "-j", "1", "tree"}, dir.path());
    ASSERT_EQ(one.exitCode, 0) << one.err;
    rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    for (const rlim_t limit : {rlim_t{100}, rlim_t{200}}) {
        rlimit lowered = before;
        lowered.rlim_cur = std::min(limit, before.rlim_max);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        const test::ProgramRun many = test::RunProgram({"-l", "-j", "64", "tree"}, dir.path());
        ::setrlimit(RLIMIT_NOFILE, &before);
        EXPECT_EQ(many.exitCode, 0) << limit << ": " << many.err;
        EXPECT_EQ(many.out, one.out) << limit;
        EXPECT_EQ(WithoutTime(many.err), WithoutTime(one.err)) << limit;
    }
}

// One file split into ranges scanned side by side, forced small so that many finds cross a
// boundary (modules whose walks cross several, a signature just before one, a window that starts
// between two), gives what its whole scan gives: the listing, the messages, the summary and the
// saved files, in every mode.
TEST(BatchJobs, RangesOfOneFileGiveWhatItsWholeScanGives) {
    TempDir dir;
    ASSERT_EQ(test::RunMakeDemo(dir.file("demo.dat"), dir.file("manifest")), 0);
    std::string big = ReadWholeFile(dir.file("demo.dat"));
    const fs::path corpus = test::CorpusPath();
    if (fs::exists(corpus)) {
        for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
            if (entry.is_regular_file()) big += ReadWholeFile(entry.path().string());
        }
    }
    constexpr int64_t Range = 65536;
    // An MP4 whose movie atom lies ranges after its start: on its own that atom is a movie of its
    // own, so a range must have learned, as the whole scan had, that the MP4 took it in.
    Bytes mp4;
    mp4.be32(24).text("ftypisom").be32(512).text("isomiso2mp41");
    mp4.be32(200008).text("mdat").fill(200000);
    mp4.be32(116).text("moov").be32(108).text("mvhd").fill(12).be32(1000).be32(5000);
    mp4.be32(0x10000).be16(0x100).fill(70).be32(2);
    big += mp4.str();
    // A module whose signature ends at, straddles and begins at a range's end.
    for (const int64_t before : {4, 2, 0}) {
        const int64_t boundary = (static_cast<int64_t>(big.size()) / Range + 1) * Range;
        big.resize(static_cast<size_t>(boundary - 1080 - before), '\0');
        big += SmallMod("boundary " + std::to_string(before));
    }
    const std::string path = dir.write("BIG.DAT", big);
    ASSERT_GT(big.size(), 20 * Range);

    const std::vector<std::vector<std::string>> modes = {
        {"-y", "--json"},
        {"-y", "--names", "offset", "--nested"},
        {"-l", "--all"},
        {"-l", "--json", "--offset", "70001", "--length", "900000"},
        {"-y", "--max-output", "300000"},
        {"-l", "--custom", "M.K."},
        {"-l", "-t", "mod,wav"},
    };
    ForceRangeSize(Range);
    for (size_t m = 0; m < modes.size(); ++m) {
        std::vector<std::string> runs;
        for (const char* jobs : {"1", "4"}) {
            // The same folder for both runs, as the listing names it.
            const std::string out = dir.file("out" + std::to_string(m));
            fs::remove_all(out);
            std::vector<std::string> words = modes[m];
            words.insert(words.end(), {"-o", out, "-j", jobs, path});
            const CommandLine command = ParseCommandLine(words);
            ASSERT_NE(command.action, CommandLine::Action::UsageError) << command.error;
            std::ostringstream listing, messages;
            const int code = RunBatch(command, listing, messages, false);
            std::string saved;
            for (const auto& [name, bytes] : Tree(out)) saved += name + ":" + bytes + "\n";
            runs.push_back(std::to_string(code) + "\n" + listing.str() +
                           WithoutTime(messages.str()) + saved);
        }
        SCOPED_TRACE(modes[m].at(1));
        EXPECT_GT(std::count(runs[0].begin(), runs[0].end(), '\n'), 5);
        EXPECT_TRUE(runs[1] == runs[0]) << runs[0].substr(0, 3000) << "\n---\n"
                                        << runs[1].substr(0, 3000);
    }
    ForceRangeSize(0);
}

// The file's cap on unpacked bytes counts the streams of all its ranges: a range the earlier
// ones left too little is scanned again with what is left, as one scan of the file would be.
TEST(BatchJobs, RangesShareTheFilesCapOnUnpackedBytes) {
    TempDir dir;
    const std::string gzip = ReadWholeFile(
        (fs::path(__FILE__).parent_path().parent_path() / "unpack/fixtures/tone.wav.gz").string());
    ASSERT_FALSE(gzip.empty());
    constexpr int64_t Range = 65536;
    std::string big(20 * Range, '\0');
    std::mt19937 noise(7);
    for (char& byte : big) byte = static_cast<char>(noise() & 0xFF);
    // A stream in every other range, and two in one, so that the cap runs out inside a range.
    for (const int64_t at : {int64_t{1000}, 3 * Range + 500, 3 * Range + 9000, 5 * Range + 77,
                             9 * Range + 4000, 13 * Range + 1, 17 * Range + 30000}) {
        big.replace(static_cast<size_t>(at), gzip.size(), gzip);
    }
    const std::string path = dir.write("STREAMS.BIN", big);
    ForceRangeSize(Range);
    // Below two streams' worth (each unpacks to a 2044-byte wave), and above all of them.
    for (const char* cap : {"3000", "5000", "100000"}) {
        std::vector<std::string> runs;
        for (const char* jobs : {"1", "8"}) {
            const std::string out = dir.file("out");
            fs::remove_all(out);
            const CommandLine command = ParseCommandLine(
                {"-y", "--json", "--all", "--max-unpacked", cap, "-o", out, "-j", jobs, path});
            ASSERT_NE(command.action, CommandLine::Action::UsageError) << command.error;
            std::ostringstream listing, messages;
            const int code = RunBatch(command, listing, messages, false);
            std::string saved;
            for (const auto& [name, bytes] : Tree(out)) {
                saved += name + ":" + std::to_string(std::hash<std::string>{}(bytes)) + "\n";
            }
            runs.push_back(std::to_string(code) + "\n" + listing.str() +
                           WithoutTime(messages.str()) + saved);
        }
        SCOPED_TRACE(cap);
        EXPECT_NE(runs[0].find("\"within\""), std::string::npos);
        EXPECT_TRUE(runs[1] == runs[0]) << runs[0].substr(0, 4000) << "\n---\n"
                                        << runs[1].substr(0, 4000);
    }
    ForceRangeSize(0);
}

// Under a limit of the address space that -j 1 runs within, the threads that cannot have their
// buffers leave their files to the others: the run gives what -j 1 gives, or at worst ends with
// its reason and 1, never with an abort.
TEST(BatchJobs, ALimitOfTheAddressSpaceLeavesTheFilesToFewerThreads) {
    if (Sanitized) GTEST_SKIP() << "the sanitizers' shadow memory needs more than any such limit";
    TempDir dir;
    fs::create_directories(dir.file("tree"));
    std::mt19937 random(7);
    for (int i = 0; i < 20; ++i) {
        std::string bytes(300000, '\0');
        for (char& byte : bytes) byte = static_cast<char>(random());
        dir.write("tree/R" + std::to_string(i) + ".BIN", bytes);
    }
    constexpr rlim_t MiB = rlim_t{1} << 20;
    rlim_t least = 16 * MiB;
    MeasuredRun one;
    for (; least <= 512 * MiB; least += 8 * MiB) {
        one = RunMeasured({"-l", "-j", "1", "tree"}, dir.path(), least);
        if (one.exitCode == 0) break;
    }
    ASSERT_EQ(one.exitCode, 0) << one.err;
    for (rlim_t limit = least; limit <= least + 48 * MiB; limit += 8 * MiB) {
        SCOPED_TRACE(std::to_string(limit / MiB) + " MiB");
        const MeasuredRun many = RunMeasured({"-l", "-j", "8", "tree"}, dir.path(), limit);
        if (many.exitCode == 1) {
            EXPECT_TRUE(many.err.ends_with("delvar: out of memory\n")) << many.err;
            continue;
        }
        EXPECT_EQ(many.exitCode, 0) << many.err;
        EXPECT_EQ(many.out, one.out);
        EXPECT_EQ(WithoutTime(many.err), WithoutTime(one.err));
    }
}

// Files dense in low finds: the workers drop what the listing drops, and hold no more of what it
// keeps than their bound, so that -j takes little more memory than -j 1 for the same listing.
TEST(BatchJobs, FindsScannedAheadTakeLittleMemory) {
    if (Sanitized) GTEST_SKIP() << "the sanitizers keep freed memory for a while";
    TempDir dir;
    // A song of version 0 every 16 bytes, each a low find: a million in all.
    {
        std::string dense;
        for (int i = 0; i < (1 << 18); ++i) dense += std::string("SAdT\0", 5) + std::string(11, '\0');
        for (const char* name : {"A.BIN", "B.BIN", "C.BIN", "D.BIN"}) dir.write(name, dense);
    }
    for (const std::vector<std::string>& listing :
         {std::vector<std::string>{"-l"}, std::vector<std::string>{"-l", "--all"}}) {
        SCOPED_TRACE(listing.back());
        std::vector<MeasuredRun> runs;
        for (const char* jobs : {"1", "4"}) {
            std::vector<std::string> arguments = listing;
            arguments.insert(arguments.end(), {"-j", jobs, "A.BIN", "B.BIN", "C.BIN", "D.BIN"});
            runs.push_back(RunMeasured(arguments, dir.path()));
            ASSERT_EQ(runs.back().exitCode, 0) << runs.back().err;
        }
        EXPECT_EQ(runs[1].out, runs[0].out);
        EXPECT_EQ(WithoutTime(runs[1].err), WithoutTime(runs[0].err));
        EXPECT_LT(runs[1].peakKiB, runs[0].peakKiB + 48 * 1024)
            << "-j 1 held " << runs[0].peakKiB << " KiB at most";
    }
}

// The number of the process's open files that are among the paths.
int OpenAmong(int pid, const std::vector<std::string>& paths) {
    int count = 0;
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const fs::path target = fs::read_symlink(fd.path(), error);
        if (!error && std::find(paths.begin(), paths.end(), target.string()) != paths.end()) ++count;
    }
    return count;
}

// A signal while several files are scanned at once ends every scan and the run as -j 1 ends.
TEST(BatchJobs, ASignalEndsEveryScanAndTheRun) {
    TempDir dir;
    std::vector<std::string> big;
    for (int i = 0; i < 4; ++i) {
        big.push_back(dir.file("BIG" + std::to_string(i) + ".DAT"));
        fs::resize_file(dir.write("BIG" + std::to_string(i) + ".DAT", ""), std::uintmax_t{1} << 32);
    }
    const test::StartedProgram started = test::StartProgram(
        {"--list", "-j", "4", "BIG*.DAT"}, dir.path(), dir.file("out.txt"), dir.file("err.txt"));
    // Two files under scan at the same time (a scan holds its file open once): the workers are
    // at work.
    bool scanning = false;
    for (int i = 0; i < 2000 && !scanning; ++i) {
        scanning = OpenAmong(started.pid, big) >= 2;
        if (!scanning) ::usleep(5000);
    }
    ASSERT_TRUE(scanning);
    ::kill(started.pid, SIGINT);
    EXPECT_EQ(test::WaitProgram(started), 128 + SIGINT);
    const std::string err = ReadWholeFile(dir.file("err.txt"));
    EXPECT_NE(err.find("delvar: interrupted: 0 files scanned, "), std::string::npos) << err;
}

TEST(BatchJobs, TheCommandLineTakesANumberOfFilesAtOnce) {
    struct Case {
        std::vector<std::string> words;
        int jobs;           // 0: the default
        std::string error;  // empty: no usage error
    } cases[] = {
        {{"-l", "a"}, 0, ""},
        {{"-l", "-j", "4", "a"}, 4, ""},
        {{"-lj2", "a"}, 2, ""},
        {{"-y", "--jobs=1", "a"}, 1, ""},
        {{"-l", "-j", "0", "a"}, 0, "-j takes the number of files to scan at once, 1 to 1024"},
        {{"-l", "-j", "1025", "a"}, 0, "-j takes the number of files to scan at once, 1 to 1024"},
        {{"-l", "--jobs", "many", "a"}, 0,
         "--jobs takes the number of files to scan at once, 1 to 1024"},
        {{"-j", "2", "a"}, 2, "-j needs --list or --yes"},
    };
    for (const Case& c : cases) {
        const CommandLine command = ParseCommandLine(c.words);
        SCOPED_TRACE(c.words.at(1));
        if (c.error.empty()) {
            EXPECT_NE(command.action, CommandLine::Action::UsageError) << command.error;
            EXPECT_EQ(command.jobs, c.jobs);
        } else {
            EXPECT_EQ(command.action, CommandLine::Action::UsageError);
            EXPECT_EQ(command.error, c.error);
        }
    }
}

}  // namespace
}  // namespace delvaro
