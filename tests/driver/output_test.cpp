// How a BMP file takes its place: it stands at its name only once it is
// whole, whether it is written as an unnamed file that is named at the end
// (by its descriptor, or through /proc where the kernel allows no other
// way) or under a temporary name that replaces the name's file at the end.
// Every case runs every way (where the folder has no unnamed files, as on
// Windows, all take the temporary name).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/shared.h"
#include "driver/output.h"
#include "driver/search.h"
#include "platform/platform.h"
#include "tools/buffers.h"
#include "tools/fixtures.h"
#include "tools/process.h"

namespace fs = std::filesystem;

namespace {

enum placing_way { temporary_names, unnamed_by_descriptor, unnamed_through_proc };

class OutputPlacing : public testing::TestWithParam<placing_way> {
protected:
    void SetUp() override {
        folder = make_scratch_directory();
        set_output_directory(folder);
        output_try_unnamed_files(GetParam() != temporary_names);
        name_files_through_proc(GetParam() == unnamed_through_proc);
        reset_refusals();
        test_run().report.keep_going = true;
    }
    void TearDown() override {
        output_try_unnamed_files(true);
        name_files_through_proc(false);
        test_run().report.keep_going = false;
        reset_refusals();
        remove_tree(folder);
    }

    // The names in the folder, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
    // Begins A.BMP and writes `content` to it, not finishing it.
    bool begin_a(const bytes& written) {
        if (!begin_output(test_run().outputs, test_run().report, placed, "A", -1, "file create error![%s]\n")) return false;
        return std::fwrite(written.data(), 1, written.size(), placed.file) == written.size();
    }

    placed_file placed{};
    std::string folder;
    const bytes content = bytes(100000, 0x5A);
};

TEST_P(OutputPlacing, ANewNameAppearsOnlyWhenTheFileIsWhole) {
    ASSERT_TRUE(begin_a(content));
    EXPECT_FALSE(fs::exists(folder + "/A.BMP"));
    // While it is written, an unnamed file is in no folder; else it is
    // under its temporary name.
    if (GetParam() != temporary_names && has_unnamed_files(folder)) {
        EXPECT_TRUE(names().empty());
    } else {
        ASSERT_EQ(names().size(), 1u);
        EXPECT_EQ(names()[0].rfind("A.BMP.", 0), 0u);
        EXPECT_EQ(fs::path(names()[0]).extension(), ".tmp");
    }
    ASSERT_TRUE(finish_output(test_run().outputs, test_run().report, placed, "file create error![%s]\n", 0, 0, 4));
    EXPECT_EQ(read_file(folder + "/A.BMP"), content);
    EXPECT_EQ(names(), std::vector<std::string>{"A.BMP"});
    EXPECT_FALSE(test_run().report.refused_any);
}

TEST_P(OutputPlacing, TheOldFileStaysUntilTheNewOneIsWholeThenIsReplaced) {
    const bytes old = {'o', 'l', 'd'};
    write_file(folder + "/A.BMP", old);
    ASSERT_TRUE(begin_a(content));
    EXPECT_EQ(read_file(folder + "/A.BMP"), old);
    ASSERT_TRUE(finish_output(test_run().outputs, test_run().report, placed, "file create error![%s]\n", 0, 0, 4));
    EXPECT_EQ(read_file(folder + "/A.BMP"), content);
    EXPECT_EQ(names(), std::vector<std::string>{"A.BMP"});
}

TEST_P(OutputPlacing, OneRunWritesManyNewAndOldNames) {
    // New and taken names in turn: the way a run chooses for one file does
    // not hold it to that way for the next.
    const char* const bases[] = {"P0", "P1", "P2", "P3", "P4", "P5"};
    for (int k = 0; k < 6; ++k)
        if (k % 3 == 1) write_file(folder + "/" + bases[k] + ".BMP", bytes{'o', 'l', 'd'});
    for (int k = 0; k < 6; ++k) {
        ASSERT_TRUE(begin_output(test_run().outputs, test_run().report, placed, bases[k], -1, "file create error![%s]\n"));
        const bytes mine(1000 + k, static_cast<std::uint8_t>(k));
        ASSERT_EQ(std::fwrite(mine.data(), 1, mine.size(), placed.file), mine.size());
        ASSERT_TRUE(finish_output(test_run().outputs, test_run().report, placed, "file create error![%s]\n", 0, 0, 8)) << k;
    }
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(read_file(folder + "/" + bases[k] + ".BMP"),
                  bytes(1000 + k, static_cast<std::uint8_t>(k)));
    EXPECT_EQ(names().size(), 6u);
}

TEST_P(OutputPlacing, AFolderAtTheNameFailsAndLeavesNothingOfTheFile) {
    fs::create_directory(folder + "/A.BMP");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool began = begin_a(content);
    const bool finished = began && finish_output(test_run().outputs, test_run().report, placed, "file create error![%s]\n", 0, 0, 4);
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string reason = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(began);
    EXPECT_FALSE(finished);
    EXPECT_TRUE(test_run().report.refused_any);
    EXPECT_EQ(printed, "file create error![" + folder + "/A.BMP]\n");
    EXPECT_NE(reason.find("timconv: "), std::string::npos) << reason;
    EXPECT_TRUE(fs::is_directory(folder + "/A.BMP"));
    EXPECT_TRUE(fs::is_empty(folder + "/A.BMP"));
    EXPECT_EQ(names(), std::vector<std::string>{"A.BMP"});
}

std::string way_name(const testing::TestParamInfo<placing_way>& way) {
    const char* const names[] = {"TemporaryNames", "UnnamedByDescriptor", "UnnamedThroughProc"};
    return names[way.param];
}

INSTANTIATE_TEST_SUITE_P(Ways, OutputPlacing,
                         testing::Values(temporary_names, unnamed_by_descriptor, unnamed_through_proc), way_name);

}  // namespace

namespace {

// The names of one run: a name claimed again is refused, naming the input
// that claimed it first, however many names the run holds (they are kept in
// chunks, and the table finding them grows), however long the inputs'
// paths are (a long directory fills a chunk after a few inputs, so that
// inputs and their names begin new chunks often) and however many names
// one input writes (more than a chunk holds).
TEST(WrittenNames, ANameClaimedAgainNamesItsFirstInputInALongRun) {
    const std::string deep = std::string(3000, 'd') + "/";
    struct input {
        std::string path;
        std::string stem;
    };
    std::vector<input> inputs;
    for (int k = 0; k < 300; ++k) {
        const std::string folder = k % 3 == 0 ? "" : k % 3 == 1 ? "data/" : deep;
        std::string stem = "F";
        stem += std::to_string(k);
        std::string path = folder;
        path += stem;
        path += ".PAK";
        inputs.push_back({path, stem});
    }
    const std::string one_input = "disc/GAME.CUE";
    auto many_stem = [](int k) {
        std::string stem = "G";
        stem += std::to_string(k);
        return stem;
    };
    timconv_run& run = test_run();
    start_outputs(run.outputs, false);
    run.report.keep_going = true;

    testing::internal::CaptureStdout();
    for (const input& in : inputs) {
        run.report.path = in.path.c_str();
        for (int number = 0; number < 256; ++number)
            EXPECT_TRUE(claim_name(run.outputs, run.report, in.stem.c_str(), number)) << in.path << " " << number;
    }
    run.report.path = one_input.c_str();
    for (int k = 0; k < 8000; ++k) EXPECT_TRUE(claim_name(run.outputs, run.report, many_stem(k).c_str(), -1)) << k;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    run.report.path = "LATER.PAK";
    for (std::size_t k = 0; k < inputs.size(); k += 7) {
        for (int number : {0, 0x80, 0xFF}) {
            char name[64];
            std::snprintf(name, sizeof name, "%s%02X.BMP", inputs[k].stem.c_str(), number);
            std::string expected = "skipped: LATER.PAK: ";
            expected += name;
            expected += " was already written from ";
            expected += inputs[k].path;
            expected += " in this run\n";
            testing::internal::CaptureStdout();
            EXPECT_FALSE(claim_name(run.outputs, run.report, inputs[k].stem.c_str(), number));
            EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
        }
    }
    for (int k = 0; k < 8000; k += 997) {
        std::string expected = "skipped: LATER.PAK: ";
        expected += many_stem(k);
        expected += ".BMP was already written from ";
        expected += one_input;
        expected += " in this run\n";
        testing::internal::CaptureStdout();
        EXPECT_FALSE(claim_name(run.outputs, run.report, many_stem(k).c_str(), -1));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    }
    // A name not claimed before is free, and then taken, in the same run.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(claim_name(run.outputs, run.report, "NEW", 1));
    EXPECT_FALSE(claim_name(run.outputs, run.report, "NEW", 1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "skipped: LATER.PAK: NEW01.BMP was already written from LATER.PAK in this run\n");
    // Letters differ from a claimed name's by case only: the same file
    // where the system ignores case.
    testing::internal::CaptureStdout();
    EXPECT_EQ(claim_name(run.outputs, run.report, "f1", 2), !file_names_ignore_case);
    EXPECT_EQ(testing::internal::GetCapturedStdout().empty(), !file_names_ignore_case);

    start_outputs(run.outputs, true);
    run.report.keep_going = false;
}

}  // namespace

namespace {

// What the searches of the test below hand on: each match's path and the
// place of its name, as the program's own run takes them.
struct claimed_match {
    std::string path;
    std::string stem;
    std::uint32_t place;
};

void take_match(void* context, const found_file& file) {
    char stem[path_capacity];
    path_stem(stem, sizeof stem, file.name);
    static_cast<std::vector<claimed_match>*>(context)->push_back({file.path, stem, file.place});
}

// The outputs of a pattern's matches: an input that is one picture writes
// its name up to its first point and ".BMP" or ".PNG", which the table then
// finds through the name the search keeps (on POSIX; on Windows it is
// copied as every other). Every name claimed again, in any order, is
// refused naming its first input as it was printed, control characters
// shown as '?', also once later patterns have been searched and the table
// has grown; names that are no input's stem and extension (an archive's
// numbered pictures, colour rows) are kept as records beside them.
TEST(WrittenNames, TheOutputsOfAPatternsMatchesNameTheirInputs) {
    const std::string folder = make_scratch_directory();
    const std::string root = folder + path_separator;
    std::vector<std::string> names;
    for (int k = 0; k < 3000; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, k % 3 == 0 ? "pic%04d.tim" : k % 3 == 1 ? "PIC%04d.X.TIM" : "P%04d", k);
        names.push_back(name);
    }
#ifndef _WIN32
    names.push_back("CTRL\x01NAME.TIM");
#endif
    names.push_back(".HIDDEN");  // its stem is empty: it writes ".BMP"
    for (const std::string& name : names) std::ofstream(root + name) << "x";
    std::vector<claimed_match> matches;
    search_files("test", (root + "*").c_str(), take_match, &matches);
    ASSERT_EQ(matches.size(), names.size());

    timconv_run& run = test_run();
    for (image_format format : {image_format::bmp, image_format::png}) {
        const char* extension = format == image_format::png ? ".PNG" : ".BMP";
        run.outputs.format = format;
        start_outputs(run.outputs, false);
        run.report.keep_going = true;
        char display[path_capacity];
        testing::internal::CaptureStdout();
        for (std::size_t k = 0; k < matches.size(); ++k) {
            const claimed_match& match = matches[k];
            run.report.path = printable(display, sizeof display, match.path.c_str());
            run.outputs.source_place = match.place;
            if (k == 0) expect_names(run.outputs, matches.size());
            EXPECT_TRUE(claim_name(run.outputs, run.report, match.stem.c_str(), -1)) << match.path;
            // Every tenth input also writes an archive's pictures and a
            // colour row, which are records of their own.
            if (k % 10 == 0) {
                EXPECT_TRUE(claim_name(run.outputs, run.report, match.stem.c_str(), 0x1F)) << match.path;
                EXPECT_TRUE(claim_name(run.outputs, run.report, match.stem.c_str(), -1, "_P1")) << match.path;
            }
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
#ifndef _WIN32
        // The 3,000 names of the inputs alone took no record: the records
        // of every tenth input's other outputs fit one chunk.
        for (const claimed_match& match : matches) EXPECT_NE(match.place, 0u) << match.path;
        EXPECT_EQ(run.outputs.names.chunks.size(), 1u);
#endif
        // Later patterns, of another folder and of this one, read over no
        // name the table refers to.
        std::vector<claimed_match> later;
        search_files("test", (folder + "*").c_str(), take_match, &later);
        search_files("test", (root + "P*").c_str(), take_match, &later);

        run.report.path = "LATER.PAK";
        run.outputs.source_place = 0;
        for (std::size_t k = 0; k < matches.size(); k += 7) {
            const claimed_match& match = matches[k];
            std::string shown = match.path;
            for (char& c : shown)
                if (static_cast<unsigned char>(c) < 0x20) c = '?';
            std::string expected = "skipped: LATER.PAK: " + match.stem + extension + " was already written from " +
                                   shown + " in this run\n";
            if (k % 10 == 0)
                expected += "skipped: LATER.PAK: " + match.stem + "_P1" + extension + " was already written from " +
                            shown + " in this run\n";
            testing::internal::CaptureStdout();
            EXPECT_FALSE(claim_name(run.outputs, run.report, match.stem.c_str(), -1));
            if (k % 10 == 0) {
                EXPECT_FALSE(claim_name(run.outputs, run.report, match.stem.c_str(), -1, "_P1"));
            }
            EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
        }
        // The control character's input, named by its printed path.
        for (const claimed_match& match : matches)
            if (match.stem.find('\x01') != std::string::npos) {
                testing::internal::CaptureStdout();
                EXPECT_FALSE(claim_name(run.outputs, run.report, match.stem.c_str(), -1));
                EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("skipped: LATER.PAK: CTRL?NAME") +
                                                                      extension + " was already written from " +
                                                                      root + "CTRL?NAME.TIM in this run\n");
            }
        // Names the run has not written are free, the other format's too.
        testing::internal::CaptureStdout();
        EXPECT_TRUE(claim_name(run.outputs, run.report, "pic9999", -1));
        EXPECT_TRUE(claim_name(run.outputs, run.report, "pic0000", 0x20));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    run.outputs.format = image_format::bmp;
    start_outputs(run.outputs, true);
    run.report.keep_going = false;
    remove_tree(folder);
}

}  // namespace

namespace {

// A name record keeps only what follows the part of the name that its
// input's name begins with: a table of inputs and names that share
// nothing, a few bytes, all of the input's name, more than a record can
// count (255 bytes), or the whole name, each claimed and then refused
// naming its input.
TEST(WrittenNames, NamesThatShareAnyPartWithTheirInputs) {
    const std::string long_stem(1000, 'L');
    struct claim {
        std::string input;  // the path as printed
        std::string stem;
        std::int32_t number;
        const char* suffix;
        std::string name;  // what it writes
    };
    const std::vector<claim> claims = {
        {"data/BG.PAK", "BG", 0x00, "", "BG00.BMP"},
        {"data/BG.PAK", "BG", 0xFF, "_P2", "BGFF_P2.BMP"},
        {"data/X.BMP", "X", -1, "", "X.BMP"},          // the whole input's name
        {"data/Q.TIM", "Z", -1, "", "Z.BMP"},          // nothing shared
        {"data/ABCDEF.TIM", "AB", -1, "", "AB.BMP"},   // shorter than the input's
        {"data/" + long_stem + ".PAK", long_stem, 0x12, "_BASE", long_stem + "12_BASE.BMP"},
        {"data/" + long_stem + ".PAK", long_stem, -1, "", long_stem + ".BMP"},
        {"disc/GAME.CUE", "DATA/GAME", 0x01, "", "DATA/GAME01.BMP"},
        {long_stem + "/" + long_stem + "7.TIM", long_stem + "7", -1, "_P1", long_stem + "7_P1.BMP"},
    };
    timconv_run& run = test_run();
    start_outputs(run.outputs, false);
    run.report.keep_going = true;
    testing::internal::CaptureStdout();
    for (const claim& c : claims) {
        run.report.path = c.input.c_str();
        EXPECT_TRUE(claim_name(run.outputs, run.report, c.stem.c_str(), c.number, c.suffix)) << c.name;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    run.report.path = "LATER.PAK";
    for (const claim& c : claims) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(claim_name(run.outputs, run.report, c.stem.c_str(), c.number, c.suffix));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "skipped: LATER.PAK: " + c.name + " was already written from " + c.input + " in this run\n");
    }
    // The names one byte apart from them are free.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(claim_name(run.outputs, run.report, "BG", 0x01));
    EXPECT_TRUE(claim_name(run.outputs, run.report, (long_stem + "M").c_str(), -1));
    EXPECT_TRUE(claim_name(run.outputs, run.report, "X", -1, "_P1"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    start_outputs(run.outputs, true);
    run.report.keep_going = false;
}

}  // namespace
