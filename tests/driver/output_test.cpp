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
#include <string>
#include <vector>

#include "common/shared.h"
#include "driver/output.h"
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
