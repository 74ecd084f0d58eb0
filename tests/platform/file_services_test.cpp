/*
 * Checks file name matching, path splitting, directory searches, handle-based reading and writing,
 * free space and file identity against real files, because much of what is expected here depends
 * on how the system treats links, pipes, holes and descriptors. The fixture gives its tests a
 * scratch directory, fills it through small helpers and removes it afterwards. Searches run as a
 * first call that fills a record and further calls that advance it until a nonzero code. Handles
 * are plain descriptors, with 0 kept to mean that opening failed.
 */
#include "platform/file_services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace delvaro {
namespace {

class FileServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/delvaro-fs-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = std::string(pattern) + "/";
    }
    void TearDown() override {
        // The overload taking an error code keeps a failed removal from throwing out of the
        // teardown.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Replaces the file if it already exists. The return type has to be void because the ASSERT
    // macros leave the function with a plain return.
    void Write(const std::string& name, const std::string& content, mode_t mode = 0644) {
        const std::string path = dir_ + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(::write(fd, content.data(), content.size()),
                  static_cast<ssize_t>(content.size()));
        ::close(fd);
        // The mode given to open is cut down by the umask and ignored for an existing file; chmod
        // sets exactly the bits asked for.
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }
    void MakeDir(const std::string& name) { ASSERT_EQ(::mkdir((dir_ + name).c_str(), 0755), 0); }
    mode_t Mode(const std::string& name) {
        struct stat info {};
        EXPECT_EQ(::stat((dir_ + name).c_str(), &info), 0);
        return info.st_mode & 07777;
    }
    // The loop stops at any nonzero code, so an empty result means either no match or a failed
    // search. Tests that must tell these apart call FindFirstFile themselves.
    std::vector<std::string> FindAll(const std::string& mask, bool recursive = false) {
        std::vector<std::string> names;
        FindRecord record;
        for (int rc = FindFirstFile(mask, record, recursive); rc == 0; rc = FindNextFile(record)) {
            names.push_back(record.name);
        }
        return names;
    }

    // Ends with a slash, so names and masks are appended to it directly.
    std::string dir_;
};

// The less obvious rows: "*.*" also takes names without a point, and "FOO.*" takes a bare "FOO"
// but not "FOOD". An empty mask matches only the empty name.
TEST(MaskTest, Table) {
    struct Case {
        const char* name;
        const char* mask;
        bool matches;
    };
    const Case cases[] = {
        {"README", "*", true},
        {"a.b.c", "*", true},
        {"", "*", true},
        {"README", "*.*", true},
        {"a.b.c", "*.*", true},
        {"song.mod", "*.MOD", true},
        {"SONG.MOD", "*.mod", true},
        {"song.mod.bak", "*.mod", false},
        {"song.xm", "*.mod", false},
        {"x", "?", true},
        {"xy", "?", false},
        {"", "?", false},
        {"ab", "a?", true},
        {"FOO", "FOO.*", true},
        {"foo.txt", "FOO.*", true},
        {"foo.", "FOO.*", true},
        {"FOOD", "FOO.*", false},
        {"mod.01", "M?D.*", true},
        {"abc", "a*c", true},
        {"ac", "a*c", true},
        {"abd", "a*c", false},
        {"name", "", false},
        {"", "", true},
        {"Zz", "zZ", true},
        // Only ASCII letters fold; the byte after 'Z' is not 'z'.
        {"[", "{", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchesMask(c.name, c.mask), c.matches) << c.name << " vs " << c.mask;
    }
}

// A matcher that retries every placement of the 40 stars over 5000 equal letters would practically
// never finish. The first mask must fail for want of a 'b', which is the costliest outcome; the
// second shows that the long mask can still match.
TEST(MaskTest, PathologicalMaskFinishes) {
    const std::string name(5000, 'a');
    std::string mask;
    for (int i = 0; i < 40; ++i) mask += "*a";
    EXPECT_FALSE(MatchesMask(name, mask + "*b"));
    EXPECT_TRUE(MatchesMask(name + "b", mask + "*b"));
}

// The extension starts at the first point after the last slash, so "song.tar.gz" gives ".tar.gz"
// and the point in "b.c/" does not count. The directory keeps its slash, and the three parts
// joined give the path back.
TEST(FileServicesSplit, Table) {
    struct Case {
        const char* path;
        const char* directory;
        const char* name;
        const char* extension;
    };
    const Case cases[] = {
        {"song.mod", "", "song", ".mod"},
        {"/a/b.c/song.tar.gz", "/a/b.c/", "song", ".tar.gz"},
        {"dir/README", "dir/", "README", ""},
        {"dir/", "dir/", "", ""},
        {".hidden", "", "", ".hidden"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        const SplitResult r = SplitPath(c.path);
        EXPECT_EQ(r.directory, c.directory) << c.path;
        EXPECT_EQ(r.name, c.name) << c.path;
        EXPECT_EQ(r.extension, c.extension) << c.path;
    }
    // 300 characters exceed the usual 255-byte limit for a file name; the split must not shorten
    // them.
    const std::string longName(300, 'n');
    const SplitResult r = SplitPath("d/" + longName + ".ext");
    EXPECT_EQ(r.name, longName);
    EXPECT_EQ(r.extension, ".ext");
}

TEST_F(FileServicesTest, FindListsOnlyRegularFilesSorted) {
    const std::string longName = std::string(200, 'L') + ".mod";
    Write("b.mod", "b");
    Write("A.MOD", "aa");
    Write("c.xm", "c");
    Write(".hidden.mod", "h");
    Write(longName, "long");
    Write("\xC3\xA9.mod", "high byte");
    // These names all fit the mask, so only the file type can keep them out. The link to b.mod
    // stays in, since it leads to a regular file.
    MakeDir("dir.mod");
    ASSERT_EQ(::mkfifo((dir_ + "fifo.mod").c_str(), 0644), 0);
    ASSERT_EQ(::symlink((dir_ + "missing").c_str(), (dir_ + "dangling.mod").c_str()), 0);
    ASSERT_EQ(::symlink((dir_ + "b.mod").c_str(), (dir_ + "link.mod").c_str()), 0);

    // The order is by unsigned byte value: 'A', 'L', 'b', 'l', then 0xC3. With signed characters
    // the last name would come first.
    EXPECT_EQ(FindAll(dir_ + "*.mod"),
              (std::vector<std::string>{"A.MOD", longName, "b.mod", "link.mod",
                                        "\xC3\xA9.mod"}));
    // The five names above and c.xm; the hidden file is not counted.
    EXPECT_EQ(FindAll(dir_ + "*").size(), 6u);

    FindRecord record;
    // Each size stays beside its name through the sort.
    ASSERT_EQ(FindFirstFile(dir_ + "*.mod", record), 0);
    // In name order: "aa" is 2, "long" 4, "b" 1, the link 1 as the size of its target, and "high
    // byte" 9.
    EXPECT_EQ(record.listedSizes, (std::vector<int64_t>{2, 4, 1, 1, 9}));

    ASSERT_EQ(FindFirstFile(dir_ + "c.*", record), 0);
    EXPECT_EQ(record.directory, dir_);
    EXPECT_EQ(record.name, "c.xm");
    EXPECT_EQ(record.size, 1);
    // Asking again after the end must keep giving the same answer.
    EXPECT_EQ(FindNextFile(record), FindNoMoreFiles);
    EXPECT_EQ(FindNextFile(record), FindNoMoreFiles);

    EXPECT_EQ(FindFirstFile(dir_ + "*.s3m", record), FindNoMoreFiles);
    // A hidden file is passed over by a mask, unless the mask begins with a point too.
    EXPECT_EQ(FindAll(dir_ + ".*.mod"), std::vector<std::string>{".hidden.mod"});
    EXPECT_EQ(FindFirstFile(dir_ + "nowhere/*", record), FindPathNotFound);
    // The record has served earlier searches; after a failed one it must not hand out their
    // leftovers.
    EXPECT_EQ(FindNextFile(record), FindNoMoreFiles);
}

// A name without wildcards is the file of that name alone; only where none has exactly that name
// does the name match without regard to case, as a mask does.
TEST_F(FileServicesTest, FindOfANameIsThatFileAlone) {
    Write("Song.mod", "abc");
    Write("SONG.MOD", "b");
    Write(".hidden", "c");
    MakeDir("folder.mod");
    EXPECT_EQ(FindAll(dir_ + "Song.mod"), std::vector<std::string>{"Song.mod"});
    // No file is spelled exactly this way, so both spellings match, and 'O' sorts before 'o'.
    EXPECT_EQ(FindAll(dir_ + "song.mod"), (std::vector<std::string>{"SONG.MOD", "Song.mod"}));
    // Hidden from masks, not from its own name.
    EXPECT_EQ(FindAll(dir_ + ".hidden"), std::vector<std::string>{".hidden"});
    EXPECT_EQ(FindAll(dir_ + "folder.mod"), std::vector<std::string>{});
    EXPECT_EQ(FindAll(dir_ + "missing.mod"), std::vector<std::string>{});
    FindRecord record;
    ASSERT_EQ(FindFirstFile(dir_ + "Song.mod", record), 0);
    EXPECT_EQ(record.name, "Song.mod");
    EXPECT_EQ(record.size, 3);
    EXPECT_EQ(record.listedSizes, std::vector<int64_t>{3});
    EXPECT_EQ(FindNextFile(record), FindNoMoreFiles);
}

TEST_F(FileServicesTest, FindWithoutDirectoryUsesCurrentOne) {
    Write("here.mod", "x");
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    FindRecord record;
    const int rc = FindFirstFile("*.mod", record);
    // The working directory belongs to the whole process, so it is restored before the search
    // result is asserted. Otherwise a failure would leave later tests in a directory that is about
    // to be removed.
    ASSERT_EQ(::chdir(previous), 0);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(record.directory, "");
    EXPECT_EQ(record.name, "here.mod");
}

TEST_F(FileServicesTest, FindRecursiveGivesSortedRelativePaths) {
    Write("top.mod", "t");
    MakeDir("sub");
    MakeDir("sub/deep");
    MakeDir(".git");
    MakeDir("a-b");
    Write("sub/x.mod", "x");
    Write("sub/deep/y.MOD", "y");
    Write("sub/skip.xm", "s");
    Write(".git/z.mod", "z");
    Write("a-b/w.mod", "w");
    // A linked directory would list the tree twice, or forever with a loop.
    ASSERT_EQ(::symlink(dir_.c_str(), (dir_ + "loop").c_str()), 0);

    // Names are compared as whole relative paths, so "sub/deep/y.MOD" precedes "sub/x.mod". The
    // file in .git is absent because hidden directories are not entered.
    EXPECT_EQ(FindAll(dir_ + "*.mod", true),
              (std::vector<std::string>{"a-b/w.mod", "sub/deep/y.MOD", "sub/x.mod", "top.mod"}));
    EXPECT_EQ(FindAll(dir_ + "*.mod", false), (std::vector<std::string>{"top.mod"}));

    FindRecord record;
    ASSERT_EQ(FindFirstFile(dir_ + "sub/*.mod", record, true), 0);
    // The directory part is the one named in the mask; whatever lies deeper goes into the name.
    EXPECT_EQ(record.directory, dir_ + "sub/");
    EXPECT_EQ(record.name, "deep/y.MOD");
}

TEST_F(FileServicesTest, FindSkipsFileRemovedAfterListing) {
    Write("a.mod", "a");
    Write("b.mod", "b");
    Write("c.mod", "c");
    FindRecord record;
    ASSERT_EQ(FindFirstFile(dir_ + "*.mod", record), 0);
    // The names were gathered by the first call, so b.mod is still listed when it disappears. The
    // next call must step over it and not report an error or an end.
    ASSERT_EQ(::unlink((dir_ + "b.mod").c_str()), 0);
    ASSERT_EQ(FindNextFile(record), 0);
    EXPECT_EQ(record.name, "c.mod");
}

TEST_F(FileServicesTest, ReadWriteSeekAndCreate) {
    std::string path;
    const FileHandle out = CreateTemporary(dir_, path);
    ASSERT_GT(out, 0);
    EXPECT_EQ(WriteBytes(out, "0123456789", 10), 10);
    EXPECT_EQ(CloseFile(out), 0);
    ASSERT_EQ(::symlink((dir_ + "missing").c_str(), (dir_ + "dangling").c_str()), 0);
    // A dangling link counts as existing: the name is taken although its target is not there.
    EXPECT_TRUE(FileExists(dir_ + "dangling"));
    EXPECT_FALSE(FileExists(dir_ + "missing"));

    const FileHandle in = OpenRead(path);
    ASSERT_GT(in, 0);
    EXPECT_EQ(SeekTo(in, 6, SeekFromStart), 6);
    char buffer[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    // Only 4 of the 10 bytes remain after offset 6. The count says so, and the rest of the buffer
    // must stay untouched.
    EXPECT_EQ(ReadBytes(in, buffer, 8), 4);
    EXPECT_EQ(std::string(buffer, 8), "6789xxxx");
    EXPECT_EQ(ReadBytes(in, buffer, 8), 0);
    // Seeking past the end is allowed and reading there gives 0 bytes. The position stays at 20,
    // so going back 15 lands on 5.
    EXPECT_EQ(SeekTo(in, 20, SeekFromStart), 20);
    EXPECT_EQ(ReadBytes(in, buffer, 8), 0);
    EXPECT_EQ(SeekTo(in, -15, SeekFromCurrent), 5);
    // A refused seek must leave the position at 5, which the next read proves by returning '5'.
    EXPECT_EQ(SeekTo(in, -1, SeekFromStart), -1);
    EXPECT_EQ(ReadBytes(in, buffer, 1), 1);
    EXPECT_EQ(buffer[0], '5');
    EXPECT_EQ(CloseFile(in), 0);

    EXPECT_TRUE(FileExists(path));
    EXPECT_EQ(DeleteFile(path), 0);
    EXPECT_FALSE(FileExists(path));
    EXPECT_LT(DeleteFile(path), 0);
    EXPECT_EQ(OpenRead(path), 0);
}

TEST_F(FileServicesTest, DirectoryIsNeitherOpenedNorExisting) {
    MakeDir("folder");
    EXPECT_EQ(OpenRead(dir_ + "folder"), 0);
    EXPECT_FALSE(FileExists(dir_ + "folder"));
}

TEST_F(FileServicesTest, FifoWithoutWriterDoesNotHang) {
    ASSERT_EQ(::mkfifo((dir_ + "pipe").c_str(), 0644), 0);
    // A plain blocking open of a pipe for reading waits for a writer, so reaching the next line is
    // already part of the test.
    const FileHandle in = OpenRead(dir_ + "pipe");
    ASSERT_GT(in, 0);
    char c = 0;
    EXPECT_EQ(ReadBytes(in, &c, 1), 0);
    CloseFile(in);
}

TEST_F(FileServicesTest, HandleIsNeverZeroWithStdinClosed) {
    Write("f", "x");
    // The test runner itself may have been started without stdin.
    const int savedStdin = ::dup(0);
    // With descriptor 0 free, the next open would normally receive it, and a valid handle would
    // look like a failure.
    if (savedStdin >= 0) ::close(0);
    const FileHandle in = OpenRead(dir_ + "f");
    std::string created;
    const FileHandle out = CreateTemporary(dir_, created);
    if (savedStdin >= 0) {
        ASSERT_EQ(::dup2(savedStdin, 0), 0);
        ::close(savedStdin);
    }
    // Above 2, and not merely above 0, so that a file never takes the place of a standard stream.
    EXPECT_GT(in, 2);
    EXPECT_GT(out, 2);
    char c = 0;
    EXPECT_EQ(ReadBytes(in, &c, 1), 1);
    EXPECT_EQ(c, 'x');
    CloseFile(in);
    CloseFile(out);
}

TEST_F(FileServicesTest, SparseFileBeyondFourGiB) {
    const std::string path = dir_ + "big.bin";
    constexpr int64_t kSize = int64_t{5} << 30;
    // 4.5 GiB, or 4831838208, lies above 2^32 = 4294967296, so an offset cut to 32 bits would land
    // elsewhere. The file is mostly a hole and takes little disk space.
    constexpr int64_t kOffset = (int64_t{9} << 30) / 2;
    const FileHandle out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GT(out, 0);
    ASSERT_EQ(::ftruncate(out, kSize), 0);
    ASSERT_EQ(SeekTo(out, kOffset, SeekFromStart), kOffset);
    ASSERT_EQ(WriteBytes(out, "DEEP", 4), 4);
    CloseFile(out);

    const FileHandle in = OpenRead(path);
    ASSERT_GT(in, 0);
    ASSERT_EQ(SeekTo(in, kOffset - 2, SeekFromStart), kOffset - 2);
    char buffer[6] = {};
    ASSERT_EQ(ReadBytes(in, buffer, 6), 6);
    // The two bytes before the text come from the hole and read as zeros. The explicit length is
    // needed because the literal starts with null characters.
    EXPECT_EQ(std::string(buffer, 6), std::string("\0\0DEEP", 6));
    EXPECT_EQ(SeekTo(in, kSize - 1, SeekFromStart), kSize - 1);
    EXPECT_EQ(ReadBytes(in, buffer, 6), 1);
    CloseFile(in);

    FindRecord record;
    ASSERT_EQ(FindFirstFile(dir_ + "big.*", record), 0);
    EXPECT_EQ(record.size, kSize);
}

TEST(FileServicesDevice, ShortWriteOnFullDevice) {
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "no /dev/full";
    const std::string data(4096, 'x');
    // /dev/full refuses writes for lack of space; the comparison accepts a short count as well as
    // a negative result.
    EXPECT_LT(WriteBytes(fd, data.data(), static_cast<int64_t>(data.size())),
              static_cast<int64_t>(data.size()));
    ::close(fd);
}

TEST(FileServicesDevice, FreeSpace) {
    EXPECT_GE(FreeSpace("/tmp"), 0);
    EXPECT_EQ(FreeSpace("/nonexistent-delvaro-dir/x"), -1);
}

// A device that cannot say its size still tells where its end is: the same answer a regular
// file gives; what cannot be opened gives -1 and the reason.
TEST_F(FileServicesTest, BlockDeviceSizeFallsBackToTheEnd) {
    Write("IMAGE", std::string(12345, 'i'));
    EXPECT_EQ(BlockDeviceSize(dir_ + "IMAGE"), 12345);
    // Cleared first, so that an ENOENT left by an earlier call cannot satisfy the check below.
    errno = 0;
    EXPECT_EQ(BlockDeviceSize(dir_ + "MISSING"), -1);
    EXPECT_EQ(errno, ENOENT);
}

// A file's identity vouches for its bytes only once its last change lies a clock step back, and
// a write in place changes it even with the modification time put back.
TEST_F(FileServicesTest, AnIdentityTellsAWriteInPlaceAndWhetherItCanBeTrusted) {
    Write("F.BIN", "before");
    const std::string path = dir_ + "F.BIN";
    const FileHandle handle = OpenRead(path);
    ASSERT_NE(handle, 0);
    FileIdentity fresh, settled, rewritten;
    ASSERT_TRUE(IdentityOf(handle, fresh));
    EXPECT_FALSE(fresh.settled);
    EXPECT_EQ(fresh.size, 6);
    ::usleep(50000);
    ASSERT_TRUE(IdentityOf(handle, settled));
    EXPECT_TRUE(settled.settled);
    // The settled flag differs between the two, yet the state is the same: the comparison leaves
    // the flag out.
    EXPECT_TRUE(settled.SameState(fresh));

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    const int fd = ::open(path.c_str(), O_WRONLY);
    // Six bytes again, so the size cannot give the write away.
    ASSERT_EQ(::write(fd, "after!", 6), 6);
    ::close(fd);
    const timespec times[2] = {info.st_atim, info.st_mtim};
    // Puts the modification time back. The system moves the change time forward itself and
    // utimensat cannot set it, so that is what still differs.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_TRUE(IdentityOf(handle, rewritten));
    EXPECT_FALSE(rewritten.SameState(settled));
    CloseFile(handle);
    EXPECT_FALSE(IdentityOf(0, rewritten));
}

}  // namespace
}  // namespace delvaro
