// How the built program puts its BMP files in place: only once complete
// (an unnamed file named at the end where the folder has them, else a
// temporary name renamed over the old file), so that a full disk, a killed
// run or two runs at once never leave a partial or mixed file, and a link
// at an output name is replaced rather than followed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/fixtures.h"
#include "tools/packer.h"
#include "tools/process.h"

namespace fs = std::filesystem;

namespace {

bytes tim4() { return make_tim_indexed(8, 16, 1, {0x001F}, 1, 2, {0x10, 0x01, 0x11, 0x00}); }

// A 16-bit picture of 160 x 120 pixels (a BMP of 57,654 bytes), its colours
// from `seed`.
bytes big16(std::uint16_t seed) {
    std::vector<std::uint16_t> words(160 * 120);
    for (std::size_t k = 0; k < words.size(); ++k) words[k] = static_cast<std::uint16_t>(k * 31 + seed);
    return make_tim16(160, 120, words);
}

class Output : public testing::Test {
protected:
    void SetUp() override {
        root = make_scratch_directory();
        bin = root + "/bin";
        work = root + "/work";
        out = root + "/out";
        for (const std::string& d : {bin, work, out}) fs::create_directories(d);
        program = install_program(bin);
    }
    void TearDown() override {
        if (!mounted.empty()) umount(mounted.c_str());
        remove_tree(root);
    }

    run_result run(const std::vector<std::string>& arguments, long file_size_limit = -1) {
        run_options options;
        options.working_directory = work;
        options.file_size_limit = file_size_limit;
        return run_program(program, arguments, options);
    }
    // Temporary files left in `folder`.
    std::vector<std::string> leftovers(const std::string& folder) {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".tmp") found.push_back(entry.path().filename().string());
        return found;
    }
    // The BMP file that `tim` alone gives.
    bytes converted(const bytes& tim) {
        std::string scratch = root + "/alone";
        fs::create_directories(scratch);
        write_file(scratch + "/ONE.TIM", tim);
        run_options options;
        options.working_directory = scratch;
        EXPECT_EQ(run_program(program, {"-o", scratch, "ONE.TIM"}, options).status, 0);
        bytes file = read_file(scratch + "/ONE.BMP");
        remove_tree(scratch);
        return file;
    }

    std::string root, bin, work, out, program, mounted;
};

TEST_F(Output, AFailedWriteKeepsTheOldFileAndLeavesNoPartOfTheNew) {
    write_file(work + "/A.TIM", tim4());
    write_file(work + "/B.TIM", big16(1));
    const bytes old_b = {'o', 'l', 'd'};
    for (bool old_file : {true, false}) {
        fs::remove(out + "/A.BMP");
        if (old_file) write_file(out + "/B.BMP", old_b);
        run_result result = run({"-o", out, "A.TIM", "B.TIM"}, 4096);  // room for the 4-bit BMP only
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, "A.TIM\nB.TIM\nfile write error![" + out + "/B.BMP]\n");
        EXPECT_EQ(result.errors, "timconv: File too large\n");
        if (old_file) {
            EXPECT_EQ(read_file(out + "/B.BMP"), old_b);
        } else {
            EXPECT_FALSE(fs::exists(out + "/B.BMP"));
        }
        EXPECT_TRUE(leftovers(out).empty());
        fs::remove(out + "/B.BMP");
    }
}

TEST_F(Output, AFullFileSystemKeepsTheOldFile) {
    // A small tmpfs where the machine lets the tests mount one.
    std::string small = root + "/small";
    fs::create_directories(small);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(errno)
                     << "); the file-size limit test stands for it";
    mounted = small;
    const bytes old_b = {'o', 'l', 'd'};
    write_file(small + "/B.BMP", old_b);
    write_file(small + "/filler", bytes(40 * 1024, 0));
    write_file(work + "/B.TIM", big16(2));
    run_result result = run({"-o", small, "B.TIM"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "B.TIM\nfile write error![" + small + "/B.BMP]\n");
    EXPECT_EQ(result.errors, "timconv: No space left on device\n");
    EXPECT_EQ(read_file(small + "/B.BMP"), old_b);
    EXPECT_TRUE(leftovers(small).empty());
}

TEST_F(Output, ALinkAtTheOutputNameIsReplacedNotFollowed) {
    write_file(root + "/target", bytes{'k', 'e', 'e', 'p'});
    fs::create_symlink(root + "/target", out + "/A.BMP");
    write_file(work + "/A.TIM", tim4());
    ASSERT_EQ(run({"-o", out, "A.TIM"}).status, 0);
    EXPECT_EQ(read_file(root + "/target"), (bytes{'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(fs::is_symlink(out + "/A.BMP"));
    EXPECT_EQ(read_file(out + "/A.BMP"), converted(tim4()));
}

TEST_F(Output, TwoRunsAtOnceLeaveOneWholePicture) {
    fs::create_directories(work + "/A");
    fs::create_directories(work + "/B");
    write_file(work + "/A/X.TIM", big16(3));
    write_file(work + "/B/X.TIM", big16(4));
    const bytes from_a = converted(big16(3)), from_b = converted(big16(4));
    ASSERT_NE(from_a, from_b);
    for (int attempt = 0; attempt < 40; ++attempt) {
        std::vector<pid_t> children;
        for (const char* input : {"A/X.TIM", "B/X.TIM"}) {
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                if (chdir(work.c_str()) != 0) _exit(125);
                freopen("/dev/null", "w", stdout);
                execl(program.c_str(), program.c_str(), "-o", out.c_str(), input, static_cast<char*>(nullptr));
                _exit(126);
            }
            children.push_back(child);
        }
        for (pid_t child : children) {
            int status = 0;
            waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "attempt " << attempt;
        }
        bytes result = read_file(out + "/X.BMP");
        ASSERT_TRUE(result == from_a || result == from_b) << "a mixed X.BMP after attempt " << attempt;
    }
    EXPECT_TRUE(leftovers(out).empty());
}

// Starts the program on many pictures and ends it with `signal_number` once
// it has printed `lines` lines; returns how it ended.
int interrupt_after(const std::string& program, const std::string& work, const std::string& out,
                    int lines, int signal_number) {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
        dup2(ends[1], STDOUT_FILENO);
        close(ends[0]);
        close(ends[1]);
        if (chdir(work.c_str()) != 0) _exit(125);
        execl(program.c_str(), program.c_str(), "-o", out.c_str(), "*.TIM", static_cast<char*>(nullptr));
        _exit(126);
    }
    close(ends[1]);
    int seen = 0;
    char c;
    while (seen < lines && read(ends[0], &c, 1) == 1)
        if (c == '\n') ++seen;
    kill(child, signal_number);
    while (read(ends[0], &c, 1) == 1) {
    }
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

TEST_F(Output, AnInterruptedRunLeavesEveryFileWholeAndNoTemporaryFile) {
    constexpr int pictures = 60;
    const bytes old_bmp = converted(tim4()), new_bmp = converted(big16(5));
    for (int k = 0; k < pictures; ++k) write_file(work + "/P" + std::to_string(100 + k) + ".TIM", big16(5));
    // Where the folder has unnamed files, a file that gets a new name is one
    // until it is whole, so that even SIGKILL leaves no file of it.
    const bool unnamed = has_unnamed_files(out);
    struct kill_case {
        int lines;
        int signal_number;
        bool old_files;                // the outputs are there before the run
        bool temporary_files_removed;  // SIGKILL cannot be caught
    };
    const kill_case cases[] = {{1, SIGTERM, true, true},  {7, SIGINT, true, true},     {30, SIGHUP, true, true},
                               {12, SIGKILL, true, false}, {9, SIGTERM, false, true}, {12, SIGKILL, false, unnamed}};
    for (const kill_case& c : cases) {
        for (int k = 0; k < pictures; ++k) {
            const std::string name = out + "/P" + std::to_string(100 + k) + ".BMP";
            if (c.old_files)
                write_file(name, old_bmp);
            else
                fs::remove(name);
        }
        int status = interrupt_after(program, work, out, c.lines, c.signal_number);
        EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << c.signal_number;
        int written = 0;
        for (int k = 0; k < pictures; ++k) {
            const std::string name = out + "/P" + std::to_string(100 + k) + ".BMP";
            if (!c.old_files && !fs::exists(name)) continue;
            bytes file = read_file(name);
            written += file == new_bmp;
            EXPECT_TRUE(file == old_bmp || file == new_bmp) << "P" << 100 + k << ".BMP is neither the old nor the new picture";
        }
        // The run printed `lines` paths before the signal: every picture
        // before the last of those is whole.
        EXPECT_GE(written, c.lines - 1) << c.signal_number;
        if (c.temporary_files_removed) {
            EXPECT_TRUE(leftovers(out).empty()) << c.signal_number;
        }
        for (const std::string& name : leftovers(out)) fs::remove(out + "/" + name);
    }
}

TEST_F(Output, APackedBlockThatHoldsNoPictureIsNoted) {
    bytes not_a_picture(300, 0x41);
    write_file(work + "/X.DAT", make_archive({pack_block(not_a_picture), tim4()}));
    run_result result = run({"-o", out, "X.DAT"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "X.DAT\n");
    EXPECT_EQ(result.errors, "timconv: X.DAT: entry 0: the packed block holds no TIM image (300 bytes)\n");
    EXPECT_TRUE(fs::exists(out + "/X01.BMP"));
    EXPECT_FALSE(fs::exists(out + "/X00.BMP"));

    write_file(work + "/Y.PCK", pack_block(not_a_picture));
    result = run({"-o", out, "Y.PCK"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "timconv: Y.PCK: the packed block holds no TIM image (300 bytes)\n");
}

}  // namespace
