// The built program, run in a scratch directory: console lines, exit
// statuses, output names and bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tools/fixtures.h"
#include "tools/process.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh scratch root with two sibling directories: the program is installed in
// bin and started in work, so inputs and outputs stay apart. A test puts its inputs in work, runs
// the program on patterns, then compares the exit status, the exact console text and what has
// appeared in bin. Runs within one test share both directories, so files left by one run are still
// there for the next.
class Cli : public testing::Test {
protected:
    void SetUp() override {
        root = make_scratch_directory();
        bin = root + "/bin";
        work = root + "/work";
        fs::create_directories(bin);
        fs::create_directories(work);
        program = install_program(bin);
    }
    void TearDown() override { remove_tree(root); }

    void put(const std::string& name, const bytes& content) {
        // A name may carry a directory part, as "data/x.tim" does, so its parent directory is made
        // first.
        fs::create_directories(fs::path(work + "/" + name).parent_path());
        write_file(work + "/" + name, content);
    }
    run_result run(const std::vector<std::string>& arguments, long file_size_limit = -1) {
        run_options options;
        options.working_directory = work;
        options.file_size_limit = file_size_limit;
        return run_program(program, arguments, options);
    }
    // The names of the files next to the program, but the program.
    std::vector<std::string> outputs() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(bin))
            if (entry.path().filename() != "timconv") names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order. The sort compares bytes, so capitals come first
        // and expected lists must be written that way: "C.BMP" before "b.BMP".
        std::sort(names.begin(), names.end());
        return names;
    }
    bytes output(const std::string& name) { return read_file(bin + "/" + name); }

    std::string root, bin, work, program;
};

using names = std::vector<std::string>;

// The picture's width is given in 16-bit words: one word is four 4-bit pixels, so two rows take
// the four bytes listed.
bytes tim4() { return make_tim_indexed(8, 16, 1, {0x001F}, 1, 2, {0x10, 0x01, 0x11, 0x00}); }
bytes tim8() { return make_tim8(4, 2, {0, 0x7FFF}, {1, 0, 1, 0, 0, 1, 0, 1}); }
bytes tim16() { return make_tim16(2, 1, {0x001F, 0x7C00}); }

TEST_F(Cli, SingleTimFilesOfEachDepth) {
    put("A.TIM", tim4());
    put("b.tim", tim8());
    put("C.Tim", tim16());
    put("notes.txt", bytes{'h', 'i'});
    run_result result = run({"*.tim"});
    EXPECT_EQ(result.status, 0);
    // The pattern matches whatever the case, and files are taken in an order that ignores case
    // too: b.tim comes between A.TIM and C.Tim.
    EXPECT_EQ(result.output, "A.TIM\nb.tim\nC.Tim\n");
    EXPECT_EQ(outputs(), (names{"A.BMP", "C.BMP", "b.BMP"}));
    // Headers of 54 bytes and 16 palette entries of 4 bytes make 118. Each row of four pixels is 2
    // bytes, padded to 4.
    EXPECT_EQ(output("A.BMP").size(), 118u + 4 * 2);
    // The palette is written with all 256 entries, although the image names two colours: 54 + 256
    // * 4 = 1078.
    EXPECT_EQ(output("b.BMP").size(), 1078u + 4 * 2);
    // Two pixels of 3 bytes and 2 bytes of padding follow the 54 header bytes, 62 in all. Red is
    // the low five bits of a 16-bit pixel: 0x001F gives 31 * 8 = 0xF8, stored last because BMP
    // order is blue, green, red.
    const bytes expected_c = {
        'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0x00, 0x00, 0xF8, 0xF8, 0x00, 0x00, 0, 0,
    };
    EXPECT_EQ(output("C.BMP"), expected_c);
}

TEST_F(Cli, ArchiveNumbersItsPictures) {
    bytes layout(28, 0x33);
    bytes nested = make_archive({tim8()});
    // Only pictures take a number: the palette block, the 28-byte layout and the nested archive
    // are passed over without a message, so the last entry, at index 5, becomes PACK02.
    put("PACK.DAT", make_archive({tim4(), make_clut_block({}), tim8(), layout, nested, tim16()}));
    run_result result = run({"PACK.DAT"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "PACK.DAT\n");
    EXPECT_EQ(outputs(), (names{"PACK00.BMP", "PACK01.BMP", "PACK02.BMP"}));
    // Byte 28 of a BMP is the low byte of its bits per pixel; the 16-bit picture comes out as 24.
    EXPECT_EQ(output("PACK00.BMP")[28], 4);
    EXPECT_EQ(output("PACK01.BMP")[28], 8);
    EXPECT_EQ(output("PACK02.BMP")[28], 24);
}

TEST_F(Cli, ArchiveEntriesMatchSingleFiles) {
    put("ONE.TIM", tim8());
    put("ARC.DAT", make_archive({tim4(), tim8()}));
    ASSERT_EQ(run({"*.*"}).status, 0);
    EXPECT_EQ(output("ARC01.BMP"), output("ONE.BMP"));
}

TEST_F(Cli, PatternWithADirectoryPart) {
    put("data/Bg01.tim", tim8());
    put("data/bg02.TIM", tim4());
    put("data/other.tim", tim4());
    put("Bg03.tim", tim4());
    run_result result = run({"data/bg*.tim"});
    EXPECT_EQ(result.status, 0);
    // Console lines keep the directory part, output names drop it. Bg03.tim fits the name but lies
    // outside data.
    EXPECT_EQ(result.output, "data/Bg01.tim\ndata/bg02.TIM\n");
    EXPECT_EQ(outputs(), (names{"Bg01.BMP", "bg02.BMP"}));
}

TEST_F(Cli, NamesFromBaseNames) {
    put("A.B.TIM", tim4());
    put("NOPOINT", tim4());
    put(".hidden", tim4());
    ASSERT_EQ(run({"*"}).status, 0);
    // The base name ends at the first point, so A.B.TIM gives A, and .hidden gives an empty base.
    EXPECT_EQ(outputs(), (names{".BMP", "A.BMP", "NOPOINT.BMP"}));
}

// An argument that converts nothing is a failure a script can see.
TEST_F(Cli, NothingToConvert) {
    put("data/x.tim", tim4());
    // In order: no matching file, no such directory, a match that is only a directory, and an
    // empty argument.
    const std::vector<std::string> patterns = {"none*.tim", "missing/*.tim", "dat?", ""};
    for (const std::string& pattern : patterns) {
        run_result result = run({pattern});
        EXPECT_EQ(result.status, 1) << pattern;
        EXPECT_EQ(result.output, "") << pattern;
    }
    EXPECT_EQ(outputs(), names{});
}

TEST_F(Cli, EveryArgumentIsAPattern) {
    put("A.TIM", tim4());
    put("B.TIM", tim8());
    run_result result = run({"B.TIM", "nothing", "A.TIM"});
    EXPECT_EQ(result.status, 1);  // "nothing" converted nothing
    EXPECT_EQ(result.output, "B.TIM\nA.TIM\n");
    EXPECT_EQ(outputs(), (names{"A.BMP", "B.BMP"}));
}

TEST_F(Cli, FirstOfTwoPicturesWithOneNameIsKept) {
    put("A.TIM", tim4());
    put("A.X.TIM", tim8());
    run_result result = run({"A*"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "A.TIM\nA.X.TIM\nskipped: A.X.TIM: A.BMP was already written from A.TIM in this run\n");
    // 126 bytes is the 4-bit picture's size; the 8-bit one would have 1086.
    EXPECT_EQ(output("A.BMP").size(), 118u + 4 * 2);
}

TEST_F(Cli, FileThatCannotBeOpenedEndsTheRun) {
    put("A.TIM", tim4());
    // A dangling link is found by the pattern but cannot be opened. C.TIM, next in order, shows
    // that the run stops there.
    fs::create_symlink(work + "/gone", work + "/B.TIM");
    put("C.TIM", tim4());
    run_result result = run({"*.TIM"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "A.TIM\nB.TIM\nfile open error![B.TIM]\n");
    EXPECT_EQ(outputs(), names{"A.BMP"});
}

TEST_F(Cli, OutputThatCannotBeCreatedEndsTheRun) {
    struct create_case {
        const char* input;
        bytes tim;
        const char* message;
    };
    // Indexed and 16-bit pictures have different messages, hence a case for each; the text is
    // compared to the letter.
    const create_case cases[] = {
        {"A.TIM", tim8(), "file create errror.[%s/A.BMP]\n"},
        {"A.TIM", tim16(), "file create error![%s/A.BMP]\n"},
    };
    for (const create_case& c : cases) {
        put(c.input, c.tim);
        put("B.TIM", tim4());
        // A directory holding the output's name makes creation fail whatever the user's
        // permissions.
        fs::create_directory(bin + "/A.BMP");
        run_result result = run({"*.TIM"});
        char expected[8192];
        std::snprintf(expected, sizeof expected, c.message, bin.c_str());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, std::string("A.TIM\n") + expected);
        EXPECT_FALSE(fs::exists(bin + "/B.BMP"));
        fs::remove(bin + "/A.BMP");
    }
}

TEST_F(Cli, FullDiskRemovesThePartialFile) {
    put("A.TIM", tim4());
    put("B.TIM", tim8());
    // The limit lies between the two sizes, 126 and 1086 bytes.
    run_result result = run({"*.TIM"}, 200);  // room for the 4-bit BMP only
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "A.TIM\nB.TIM\nfile write error![" + bin + "/B.BMP]\n");
    EXPECT_EQ(outputs(), names{"A.BMP"});
}

TEST_F(Cli, NoArgumentWithoutATerminalIsACancel) {
    put("A.TIM", tim4());
    run_result result = run({});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "");
    // A.TIM would leave an output here if a missing pattern meant every file.
    EXPECT_EQ(outputs(), names{});
}

TEST_F(Cli, PathsLongerThanTheSystemsAreRefused) {
    // A pattern of 4,096 bytes, and a found path (directory part and name)
    // of more than 4,095 although its pattern is shorter.
    std::string long_pattern(4096, 'x');
    run_result result = run({long_pattern});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "pattern too long![" + long_pattern + "]\n");

    std::string directory;
    // Sixteen parts of 251 bytes make 4,016: the pattern has 4,021 bytes and passes, the found
    // path has 4,220 and does not.
    for (int k = 0; k < 16; ++k) directory += std::string(250, static_cast<char>('a' + k)) + "/";
    fs::create_directories(work + "/" + directory);
    std::string name = std::string(200, 'n') + ".TIM";
    // The file's whole path is too long for one call: create it from inside.
    fs::path here = fs::current_path();
    fs::current_path(work + "/" + directory);
    write_file(name, tim4());
    // The current directory belongs to the whole test process, so it is restored before the
    // program is run.
    fs::current_path(here);
    result = run({directory + "*.TIM"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "path too long![" + directory + name + "]\n");
    EXPECT_EQ(outputs(), names{});
}

TEST_F(Cli, OutputGoesNextToTheProgramWhereverItIsStarted) {
    put("A.TIM", tim4());
    fs::create_directories(root + "/elsewhere");
    run_options options;
    options.working_directory = root + "/elsewhere";
    // The helper run() starts in work, so this test calls run_program itself.
    run_result result = run_program(program, {"../work/A.TIM"}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "../work/A.TIM\n");
    EXPECT_EQ(outputs(), names{"A.BMP"});
}

}  // namespace
