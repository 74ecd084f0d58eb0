// The program on bad days: files that vanish or shrink under it, outputs that fail, signals and
// SIGKILL in the middle of a scan or a save. Each case shows that nothing is lost: the scanned
// file keeps its bytes and mode, no partial file stands under a final name, the exit code is true.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "extract/copy_range.h"
#include "platform/file_services.h"
#include "platform/text.h"
#include "scan/batch_run.h"
#include "scan/scan_state.h"
#include "support/fixture_writer.h"
#include "support/run_program.h"
#include "support/tmux_terminal.h"

namespace delvaro {
namespace {

using test::Bytes;
using test::ReadWholeFile;
using test::TempDir;

// A MOD module of 1084 + 1024 + 2 × words bytes.
std::string Mod(const std::string& title, uint16_t words = 100) {
    Bytes mod;
    mod.text(title).at(20).at(42).be16(words).at(1080).text("M.K.");
    mod.fill(1024, 0x11).fill(2u * words, 0x22);
    return mod.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every name in the folder, hidden ones too.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool IsTemporary(const std::string& name) { return name.rfind(".delvar-", 0) == 0; }

struct FileFacts {
    mode_t mode = 0;
    timespec ctime{};
    off_t size = 0;
};
FileFacts FactsOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return {info.st_mode & 07777, info.st_ctim, info.st_size};
}
void ExpectUnchanged(const std::string& path, const FileFacts& before) {
    const FileFacts after = FactsOf(path);
    EXPECT_EQ(after.mode, before.mode) << std::oct << after.mode;
    EXPECT_EQ(after.size, before.size);
    EXPECT_EQ(after.ctime.tv_sec, before.ctime.tv_sec);
    EXPECT_EQ(after.ctime.tv_nsec, before.ctime.tv_nsec);
}

// A sparse file of the size with a MOD at its start and a marker at its end.
std::string BigFile(const TempDir& dir, const std::string& name, off_t size) {
    const std::string path = dir.write(name, Mod("big"));
    EXPECT_EQ(::truncate(path.c_str(), size), 0);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(size - 4);
    file.write("TAIL", 4);
    return path;
}

// How many descriptors of the process have the file open.
int OpenCount(int pid, const std::string& path) {
    int count = 0;
    std::error_code error;
    const std::string canonical = std::filesystem::canonical(path, error);
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(fd.path(), ignored) == canonical) ++count;
    }
    return count;
}

// Waits until the condition holds or the program has ended; false when it ended first.
template <class Condition>
bool WaitUntil(int pid, Condition condition) {
    for (int i = 0; i < 20000; ++i) {
        if (condition()) return true;
        if (::kill(pid, 0) != 0) return false;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

// The largest file in the folder, whatever its name.
off_t LargestFile(const std::string& folder) {
    off_t most = 0;
    for (const std::string& name : Entries(folder)) {
        most = std::max(most, FactsOf(folder + "/" + name).size);
    }
    return most;
}

// A string stream that runs an action once, at the first byte written to it: a test acts while
// the run is under way.
class ActingBuffer : public std::stringbuf {
public:
    explicit ActingBuffer(std::function<void()> action) : action_(std::move(action)) {}

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        Act();
        return std::stringbuf::xsputn(s, n);
    }
    int_type overflow(int_type c) override {
        Act();
        return std::stringbuf::overflow(c);
    }

private:
    void Act() {
        if (!action_) return;
        const std::function<void()> action = std::move(action_);
        action_ = nullptr;
        action();
    }
    std::function<void()> action_;
};

// Runs the batch line in the folder in this process; keeps what it wrote.
struct InProcess {
    int Run(const std::vector<std::string>& arguments, bool showProgress = false) {
        const CommandLine command = ParseCommandLine(arguments);
        const test::ChangeDir inside(dir.path());
        ActingBuffer outBuffer(onFirstOut), errBuffer(onFirstErr);
        std::ostream o(&outBuffer), e(&errBuffer);
        const int code = RunBatch(command, o, e, showProgress);
        out = outBuffer.str();
        err = errBuffer.str();
        return code;
    }
    TempDir dir;
    std::string out, err;
    std::function<void()> onFirstOut, onFirstErr;  // run at the first write to out or err
};

TEST(FaultTest, AFileThatVanishesIsToldAndNoOtherIsScannedTwice) {
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> saved;
    } cases[] = {
        {{"a.dat", "b.dat", "c.dat"}, {"1.MOD", "2.MOD"}},
        {{"a.dat", "b.dat"}, {"1.MOD"}},
    };
    for (const Case& c : cases) {
        InProcess run;
        for (const std::string& name : c.files) run.dir.write(name, Mod(name));
        // The find in a.dat is written before b.dat's turn.
        const std::string vanishing = run.dir.file("b.dat");
        run.onFirstOut = [&] { ::unlink(vanishing.c_str()); };
        const int code = run.Run({"--yes", "-o", "out", "*.dat"});
        EXPECT_EQ(code, 1) << run.err;
        EXPECT_NE(run.err.find("delvar: b.dat was gone before its scan\n"), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find((c.files.size() == 3 ? "2 files" : "1 file") +
                               std::string(" scanned (1 could not be read)")),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(Entries(run.dir.file("out")), c.saved);
        EXPECT_EQ(Lines(run.out).size(), c.saved.size()) << run.out;
    }
}

TEST(FaultTest, AFileThatShrinksDuringItsScanIsAFailedReadAndSavesNothingPartial) {
    InProcess run;
    // Three read blocks, cut to one and a half at the first chunk: the bytes after the cut are
    // never read, and a MOD that reaches across it cannot be saved whole.
    const int64_t cut = ReadBlockSize * 3 / 2;
    const std::string mod = Mod("across", 60000);
    const std::string bytes = std::string(static_cast<size_t>(cut) - 1000, '\x80') + mod;
    const std::string path = run.dir.write(
        "cut.dat", bytes + std::string(static_cast<size_t>(3 * ReadBlockSize) - bytes.size(), '\x80'));
    // The progress line is first shown after the first chunk.
    run.onFirstErr = [&] { EXPECT_EQ(::truncate(path.c_str(), cut), 0); };
    const int code = run.Run({"--yes", "-o", "out", "cut.dat"}, /*showProgress=*/true);
    EXPECT_EQ(code, 1) << run.err;
    EXPECT_NE(run.err.find("cannot read cut.dat"), std::string::npos) << run.err;
    EXPECT_EQ(Entries(run.dir.file("out")), std::vector<std::string>{});
}

TEST(FaultTest, AFailedSaveShowsInItsJsonLine) {
    InProcess run;
    run.dir.write("two.dat", Mod("first", 2000) + std::string(100, '\x80') + Mod("second", 10));
    // Writes past 4000 bytes fail, as on a disk that filled up after the free-space test.
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit limit = saved;
    limit.rlim_cur = 4000;
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const int code = run.Run({"--yes", "--json", "-o", "out", "two.dat"});
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(code, 1);
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    const nlohmann::json lost = nlohmann::json::parse(lines[0]);
    const nlohmann::json kept = nlohmann::json::parse(lines[1]);
    EXPECT_FALSE(lost.contains("saved"));
    EXPECT_NE(lost.value("error", "").find("1.MOD not saved"), std::string::npos) << lines[0];
    EXPECT_EQ(kept.value("saved", ""), "out/2.MOD");
    EXPECT_FALSE(kept.contains("error"));
    EXPECT_EQ(Entries(run.dir.file("out")), (std::vector<std::string>{"2.MOD"}));
}

TEST(FaultTest, ControlCharactersInNamesAreShownEscaped) {
    struct Case {
        std::string name, shown;
    } cases[] = {
        {"esc\x1b]0;x\a.dat", "esc\\e]0;x\\x07.dat"},
        {"new\nline\t\r.dat", "new\\nline\\t\\r.dat"},
        {"del\x7f\x01.dat", "del\\x7f\\x01.dat"},
        {"c1\xc2\x9b.dat", "c1\\xc2\\x9b.dat"},
        {"bad\xff.dat", "bad\\xff.dat"},
        {"caf\xc3\xa9.dat", "caf\xc3\xa9.dat"},
        // A literal backslash cannot pass for an escaped byte.
        {"back\\x01slash.dat", "back\\\\x01slash.dat"},
    };
    for (const Case& c : cases) EXPECT_EQ(PrintableText(c.name), c.shown);

    InProcess run;
    run.dir.write(cases[0].name, Mod("x"));
    ASSERT_EQ(run.Run({"--list", cases[0].name}, /*showProgress=*/true), 0) << run.err;
    EXPECT_NE(run.out.find(cases[0].shown), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("\x1b]"), std::string::npos);
    EXPECT_EQ(run.err.find("\x1b]"), std::string::npos);  // the progress line
    EXPECT_NE(run.err.find("esc\\e]0"), std::string::npos) << run.err;

    ASSERT_EQ(run.Run({"--list", "--json", cases[0].name}), 0);
    EXPECT_EQ(nlohmann::json::parse(run.out).at("file"), cases[0].name);

    EXPECT_EQ(run.Run({"--list", "gone\nname"}), 2);
    EXPECT_NE(run.err.find("delvar: gone\\nname: no such file\n"), std::string::npos) << run.err;

    // A detail line made of the file's own bytes: a module's title.
    run.dir.write("title.dat", Mod("\x1b[2J"));
    ASSERT_EQ(run.Run({"--list", "--all", "title.dat"}), 0) << run.err;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Title: \u2190[2J"), std::string::npos) << run.out;
}

// Counts the flushes that reach it.
struct SyncCounter : std::stringbuf {
    int syncs = 0;
    int sync() override {
        ++syncs;
        return std::stringbuf::sync();
    }
};

TEST(FaultTest, FindsAreWrittenABufferAtATimeUnlessATerminalWatches) {
    InProcess run;
    std::string dense;
    for (int i = 0; i < 50; ++i) dense += Mod("m", 1);
    run.dir.write("dense.dat", dense);
    const CommandLine command = ParseCommandLine({"--list", "dense.dat"});
    const test::ChangeDir inside(run.dir.path());
    for (const bool terminal : {false, true}) {
        SyncCounter counter;
        std::ostream out(&counter);
        std::ostringstream err;
        ASSERT_EQ(RunBatch(command, out, err, false, terminal), 0) << err.str();
        EXPECT_EQ(Lines(counter.str()).size(), 50u);
        EXPECT_EQ(counter.syncs, terminal ? 51 : 1);
    }
}

TEST(FaultTest, StandardOutputThatCannotBeWrittenIsAnError) {
    TempDir dir;
    dir.write("A.DAT", Mod("a"));
    const std::string program = test::ShellQuote(DELVARO_BINARY);
    for (const char* redirect : {">/dev/full", ">&-"}) {
        const std::string script = "cd " + test::ShellQuote(dir.path()) + " && " + program +
                                   " --list --json A.DAT " + redirect + " 2>err.txt";
        const int status = std::system(("sh -c " + test::ShellQuote(script)).c_str());
        ASSERT_TRUE(WIFEXITED(status));
        const std::string err = ReadWholeFile(dir.file("err.txt"));
        EXPECT_EQ(WEXITSTATUS(status), 1) << redirect << "\n" << err;
        EXPECT_NE(err.find("delvar: cannot write to standard output"), std::string::npos) << err;
    }
    // A reader that went away ends the run quietly, as with "| head".
    const test::StartedProgram started =
        test::StartProgram({"--list", "A.DAT"}, dir.path(), "|", dir.file("err.txt"));
    EXPECT_EQ(test::WaitProgram(started), 128 + SIGPIPE);
    EXPECT_EQ(ReadWholeFile(dir.file("err.txt")).find("cannot write"), std::string::npos);
}

TEST(FaultTest, FoldersWithoutAccessAreClearErrors) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    dir.write("A.DAT", Mod("a"));
    std::filesystem::create_directories(dir.file("tree/locked"));
    std::filesystem::create_directories(dir.file("tree/listable"));
    dir.write("tree/B.DAT", Mod("b"));
    dir.write("tree/locked/C.DAT", Mod("c"));
    dir.write("tree/listable/D.DAT", Mod("d"));
    std::filesystem::create_directory(dir.file("rootonly"));
    std::filesystem::create_directory(dir.file("readonly"));
    ::chmod(dir.file("tree").c_str(), 0777);
    ::chmod(dir.file("tree/locked").c_str(), 0);
    ::chmod(dir.file("tree/listable").c_str(), 0644);  // its names can be read, its files not
    ::chmod(dir.file("rootonly").c_str(), 0700);
    ::chmod(dir.file("readonly").c_str(), 0555);
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as another user";

    test::ProgramRun run = test::RunProgram({"--yes", "-o", "rootonly/out", "A.DAT"}, dir.path(),
                                            /*unprivileged=*/true);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("cannot create the output directory rootonly/out"), std::string::npos)
        << run.err;

    // A file without read permission: the reason, not a bare "cannot read".
    dir.write("SECRET.DAT", Mod("s"));
    ::chmod(dir.file("SECRET.DAT").c_str(), 0);
    run = test::RunProgram({"--list", "SECRET.DAT"}, dir.path(), true);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("delvar: cannot read SECRET.DAT: Permission denied\n"), std::string::npos)
        << run.err;

    run = test::RunProgram({"--yes", "-o", "readonly", "A.DAT"}, dir.path(), true);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("cannot create readonly/1.MOD"), std::string::npos) << run.err;
    EXPECT_TRUE(Entries(dir.file("readonly")).empty());

    run = test::RunProgram({"--list", "-r", "tree"}, dir.path(), true);
    test::ProgramRun inside =
        test::RunProgram({"--list", "tree/listable/*.DAT"}, dir.path(), true);
    ::chmod(dir.file("tree/locked").c_str(), 0755);
    ::chmod(dir.file("tree/listable").c_str(), 0755);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("delvar: cannot read the directory tree/locked: Permission denied\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(
        run.err.find("delvar: cannot read the directory tree/listable: Permission denied\n"),
        std::string::npos)
        << run.err;
    EXPECT_EQ(Lines(run.out).size(), 1u) << run.out;  // B.DAT all the same
    // A mask inside it is not "no such file": the folder is named, with the reason.
    EXPECT_EQ(inside.exitCode, 1) << inside.err;
    EXPECT_NE(
        inside.err.find("delvar: cannot read the directory tree/listable: Permission denied\n"),
        std::string::npos)
        << inside.err;
    EXPECT_EQ(inside.err.find("no such file"), std::string::npos) << inside.err;
}

// Takes the output file system's last bytes after the first block of a copy, as another writer
// might while a copy runs.
struct FillingObserver : CopyObserver {
    std::string filler;
    void BlockCopied(int64_t, int64_t) override {
        if (!filler.empty()) {
            std::ofstream(filler) << std::string(1 << 20, 'f');
            filler.clear();
        }
    }
};

TEST(FaultTest, TheOutputDiskFillingUpDuringACopyLeavesNothingBehind) {
    TempDir dir;
    const std::string source = dir.write("A.DAT", std::string(200000, 's'));
    const std::string small = dir.file("small");
    std::filesystem::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=512k") != 0) {
        GTEST_SKIP() << "a small file system cannot be mounted here (needs root)";
    }
    FillingObserver filling;
    filling.filler = small + "/filler";
    CopyChoices choices;
    choices.observer = &filling;
    const ScannedFile from{source, OpenRead(source), 200000};
    const CopyResult result = CopyRangeToNewFile(from, small + "/1.MOD", 0, 200000, choices);
    CloseFile(from.handle);
    const std::vector<std::string> entries = Entries(small);
    ::umount(small.c_str());
    EXPECT_EQ(result, CopyResult::WriteError);
    EXPECT_EQ(entries, (std::vector<std::string>{"filler"}));
}

class SignalTest : public ::testing::TestWithParam<int> {};

// A signal during the scan of a big read-only file ends the run with 128 + the signal; the file
// keeps its mode and ctime. SIGKILL too.
TEST_P(SignalTest, DuringAScanTheScannedFileIsUnchanged) {
    TempDir dir;
    const std::string path = BigFile(dir, "BIG.DAT", off_t{1} << 32);
    ::chmod(path.c_str(), 0444);
    const FileFacts before = FactsOf(path);
    const test::StartedProgram started = test::StartProgram(
        {"--list", "BIG.DAT"}, dir.path(), dir.file("out.txt"), dir.file("err.txt"));
    // Open: its scan is under way.
    ASSERT_TRUE(WaitUntil(started.pid, [&] { return OpenCount(started.pid, path) >= 1; }));
    ::kill(started.pid, GetParam());
    EXPECT_EQ(test::WaitProgram(started), 128 + GetParam());
    ExpectUnchanged(path, before);
    // The run still tells what it did before the signal, marked as interrupted.
    if (GetParam() != SIGKILL) {
        EXPECT_NE(ReadWholeFile(dir.file("err.txt")).find("delvar: interrupted: 0 files scanned, "),
                  std::string::npos)
            << ReadWholeFile(dir.file("err.txt"));
    }
}

// A signal during a save of a big range leaves no partial file under the final name: the other
// signals remove the temporary file too; SIGKILL may leave it, plainly the program's own.
TEST_P(SignalTest, DuringASaveNoPartialFileHasAFinalName) {
    TempDir dir;
    const std::string path = BigFile(dir, "BIG.DAT", off_t{1} << 30);
    ::chmod(path.c_str(), 0444);
    const FileFacts before = FactsOf(path);
    const std::string out = dir.file("out");
    const test::StartedProgram started =
        test::StartProgram({"--yes", "-o", "out", "BIG.DAT", "#0", "END"}, dir.path(),
                           dir.file("out.txt"), dir.file("err.txt"));
    ASSERT_TRUE(WaitUntil(started.pid, [&] { return LargestFile(out) > (1 << 20); }))
        << ReadWholeFile(dir.file("err.txt")) << "\n" << ::testing::PrintToString(Entries(out));
    ::kill(started.pid, GetParam());
    EXPECT_EQ(test::WaitProgram(started), 128 + GetParam());
    for (const std::string& name : Entries(out)) {
        EXPECT_TRUE(GetParam() == SIGKILL && IsTemporary(name)) << name;
    }
    ExpectUnchanged(path, before);
}

std::string SignalName(const ::testing::TestParamInfo<int>& info) {
    switch (info.param) {
        case SIGINT: return "Int";
        case SIGTERM: return "Term";
        case SIGHUP: return "Hup";
        default: return "Kill";
    }
}
INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGKILL),
                         SignalName);

}  // namespace
}  // namespace delvaro
