// Damaged, truncated and unexpected files, each run through the built
// program together with a good file: the expected console lines and exit
// status, the good file still converted, and no partial BMP left behind.
// The same table runs under Valgrind's memcheck in CI (TIMCONV_TEST_WRAPPER).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tools/fixtures.h"
#include "tools/packer.h"
#include "tools/process.h"
#include "unpack/stream_writer.h"

namespace fs = std::filesystem;

namespace {

using names = std::vector<std::string>;

bytes tim4() { return make_tim_indexed(8, 16, 1, {0x001F}, 1, 2, {0x10, 0x01, 0x11, 0x00}); }
bytes tim8() { return make_tim8(4, 2, {0, 0x7FFF}, {1, 0, 1, 0, 0, 1, 0, 1}); }

bytes with_u16(bytes content, std::size_t at, std::uint16_t value) {
    content[at] = static_cast<std::uint8_t>(value);
    content[at + 1] = static_cast<std::uint8_t>(value >> 8);
    return content;
}

bytes table_then(std::vector<std::uint32_t> starts, std::size_t table_size, const bytes& rest) {
    bytes out;
    for (std::uint32_t start : starts) append_u32le(out, start);
    out.resize(table_size, 0);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// Hand-built packed blocks that no encoder makes.
bytes over_subscribed_block() {
    bit_writer w;
    put_bits(w, 1, 16);        // segment size 1
    put_bits(w, 3, 5);         // code-length code: 3 lengths ...
    put_small_length(w, 1);    // ... 1, 1, 1: three codes of one bit
    put_small_length(w, 1);
    put_small_length(w, 1);
    put_bits(w, 0, 2);         // zero run of 0 after the third length
    put_bits(w, 0, 16);        // more stream
    return packed_block(w);
}

bytes length_17_block() {
    bit_writer w;
    put_bits(w, 1, 16);        // segment size 1
    put_bits(w, 1, 5);         // code-length code: 1 length ...
    put_small_length(w, 17);   // ... of 17 bits
    put_bits(w, 0, 16);
    return packed_block(w);
}

bytes zero_run_past_510_block() {
    bit_writer w;
    put_bits(w, 1, 16);        // segment size 1
    put_bits(w, 3, 5);         // code-length code: 3 lengths 1, 0, 1
    put_small_length(w, 1);    // code-length symbol 0: code 0
    put_small_length(w, 0);
    put_small_length(w, 1);    // code-length symbol 2: code 1
    put_bits(w, 0, 2);         // zero run of 0
    put_bits(w, 510, 9);       // 510 symbol lengths ...
    put_bits(w, 1, 1);         // ... code-length symbol 2: a run of
    put_bits(w, 511, 9);       //     511 + 20 = 531 zeros
    put_bits(w, 0, 16);
    return packed_block(w);
}

// The unused code-length code of a single-value header is given the value
// 18, so that the stream's third and fourth bytes are not both zero (the
// block would be taken for an archive).
constexpr std::uint32_t unused_code_length_value = 18;

bytes single_value_510_block() {
    bit_writer w;
    put_single_header(w, 1, 510, 0, unused_code_length_value);  // the single symbol 510 is no symbol
    put_bits(w, 0, 16);
    return packed_block(w);
}

bytes endless_segment_block() {
    bit_writer w;
    put_single_header(w, 0, 65, 0, unused_code_length_value);  // size 0: its symbols never run out, take no bits
    put_bits(w, 0, 16);  // so the stream never ends by itself
    return packed_block(w);
}

// A packed TIM image whose stream length claims more bytes than the file
// holds: the entry's block size agrees with the length, the next entry's
// start lies past the end. The decoder reads zeros past the file, which
// make a segment of size 0 whose symbols take no bits.
bytes length_past_the_end() {
    bytes block = pack_block(tim8());
    block[0] = 0xE5;  // stream length 997: a block of 1,004 bytes
    block[1] = 0x03;
    block[2] = 0;
    return table_then({8, 8 + 1004}, 8, block);
}

bytes composite_past_every_edge() {
    bytes base = make_tim8(8, 6, {0x1111, 0x2222}, bytes(48, 1));
    bytes layer = make_tim8(4, 4, {}, bytes(16, 3));
    layout_fields layout{65535, 65535, 6, 4, 255, 65535, 65535, 65535, 65535, 0};
    return make_archive({pack_block(base), pack_block(layer), make_clut_block({0, 0, 0, 0x7FFF}),
                         make_clut_block({}), make_layout_record(layout)});
}

struct damaged_case {
    const char* what;
    const char* name;
    bytes content;
    int status;
    std::string lines;  // after the file's own line; "{size}" stands for the file's size
    names written;      // this file's outputs
};

void PrintTo(const damaged_case& c, std::ostream* os) { *os << c.what; }

std::vector<damaged_case> damaged_cases() {
    bytes cut_tim = tim8();
    cut_tim.resize(cut_tim.size() - 5);
    bytes packed = pack_block(tim8());
    return {
        {"truncated TIM image: missing pixels read as zero", "CUT.TIM", cut_tim, 1,
         "skipped: CUT.TIM: pixel data is cut short: 8 bytes needed, 3 there; the rest was written as zero\n",
         {"CUT.BMP"}},
        {"truncated packed block: walked as an archive", "CUT.PCK", bytes(packed.begin(), packed.begin() + 9), 1,
         "skipped: CUT.PCK: not a TIM image, packed block or archive: table length 34 is not a multiple of 4\n", {}},
        {"stream length past the end of the file", "LONG.DAT", length_past_the_end(), 1,
         "skipped: LONG.DAT: entry 1: start 1012 is past the end of the file ({size} bytes)\n"
         "skipped: LONG.DAT: entry 0: packed block: decoded data is longer than 307200 bytes\n", {}},
        {"over-subscribed code", "OVER.PCK", over_subscribed_block(), 1,
         "skipped: OVER.PCK: packed block: code lengths over-subscribe the 19-symbol code\n", {}},
        {"code length 17", "L17.PCK", length_17_block(), 1,
         "skipped: L17.PCK: packed block: code length 17 is over 16\n", {}},
        {"zero run past 510 lengths", "RUN.PCK", zero_run_past_510_block(), 1,
         "skipped: RUN.PCK: packed block: 531 symbol lengths are more than 510\n", {}},
        {"single value 510", "S510.PCK", single_value_510_block(), 1,
         "skipped: S510.PCK: packed block: single value 510 is not below 510\n", {}},
        {"segment of size 0 whose symbols take no bits", "ZERO.PCK", endless_segment_block(), 1,
         "skipped: ZERO.PCK: packed block: decoded data is longer than 307200 bytes\n", {}},
        {"table length 1028", "T1028.DAT", with_u16(bytes(2000, 0), 0, 1028), 1,
         "skipped: T1028.DAT: not a TIM image, packed block or archive: table length 1028 is over 1024\n", {}},
        {"table length 1026", "T1026.DAT", with_u16(bytes(2000, 0), 0, 1026), 1,
         "skipped: T1026.DAT: not a TIM image, packed block or archive: table length 1026 is over 1024\n", {}},
        {"table length not a multiple of 4", "T10.DAT", with_u16(bytes(100, 0), 0, 10), 1,
         "skipped: T10.DAT: not a TIM image, packed block or archive: table length 10 is not a multiple of 4\n", {}},
        {"table longer than the file", "T16.DAT", table_then({16}, 12, {}), 1,
         "skipped: T16.DAT: not a TIM image, packed block or archive: table length 16 is longer than the file (12 bytes)\n", {}},
        {"entry start past the end of the file", "S.DAT", table_then({8, 5000}, 8, tim4()), 1,
         "skipped: S.DAT: entry 1: start 5000 is past the end of the file ({size} bytes)\n", {"S00.BMP"}},
        {"starts out of order", "O.DAT", table_then({12, 40, 20}, 12, tim4()), 1,
         "skipped: O.DAT: entry 1: block size -20 is negative\n", {"O00.BMP"}},
        {"file of 0 bytes: an empty table", "EMPTY", {}, 0, "", {}},
        {"file of 7 bytes: a TIM header cut short, read as zeros: an empty picture", "SEVEN",
         bytes{0x10, 0, 0, 0, 9, 0, 0}, 1, "skipped: SEVEN: picture of 0 x 0 pixels is empty\n", {}},
        {"file of 458,753 bytes", "BIG.DAT", bytes(458753, 0), 1,
         "skipped: BIG.DAT: file is 458753 bytes, over 458752\n", {}},
        {"16-bit picture too large", "W.TIM", make_tim16(321, 320, {}), 1,
         "skipped: W.TIM: 16-bit picture of 102720 pixels is over 102400\n", {}},
        {"indexed picture too large", "I.DAT", make_archive({tim4(), make_tim_indexed(9, 1, 1, {}, 301, 511, {}), tim4()}),
         1, "skipped: I.DAT: entry 1: indexed picture of 307622 bytes is over 307200\n", {"I00.BMP", "I02.BMP"}},
        {"composite whose rectangles reach past every edge", "EDGE.DAT", composite_past_every_edge(), 0, "",
         {"EDGE00.BMP"}},
        {"composite base too large for the canvas", "HUGE.DAT",
         make_archive({pack_block(make_tim_indexed(9, 1, 1, {}, 161, 320, {})), pack_block(tim8()), make_clut_block({}),
                       make_clut_block({}), make_layout_record({1, 1, 0, 0, 0, 1, 1, 0, 0, 0}), tim4()}),
         1, "skipped: HUGE.DAT: entry 0: composite picture of 322 x 320 pixels needs 309120 bytes, over 307200\n",
         {"HUGE01.BMP"}},
    };
}

class Damaged : public testing::TestWithParam<damaged_case> {
protected:
    void SetUp() override {
        root = make_scratch_directory();
        program = install_program(root);
    }
    void TearDown() override { remove_tree(root); }
    std::string root, program;
};

TEST_P(Damaged, IsReportedAndTheRunGoesOn) {
    const damaged_case& c = GetParam();
    write_file(root + "/" + c.name, c.content);
    write_file(root + "/GOOD.TIM", tim4());
    run_options options;
    options.working_directory = root;
    run_result result = run_program(program, {c.name, "GOOD.TIM"}, options);

    std::string lines = c.lines;
    if (std::size_t at = lines.find("{size}"); at != std::string::npos)
        lines.replace(at, 6, std::to_string(c.content.size()));
    EXPECT_EQ(result.status, c.status) << result.errors;
    EXPECT_EQ(result.output, std::string(c.name) + "\n" + lines + "GOOD.TIM\n");
    names expected = c.written, written;
    expected.push_back("GOOD.BMP");
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.path().extension() == ".BMP") written.push_back(entry.path().filename().string());
    std::sort(written.begin(), written.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written, expected);
}

INSTANTIATE_TEST_SUITE_P(Inputs, Damaged, testing::ValuesIn(damaged_cases()));

TEST(DamagedFixtures, TruncatedPackedBlockTableLength) {
    // The truncated packed block's first two bytes are its stream length's
    // low bytes; the case above relies on them being 34 (no multiple of 4).
    bytes packed = pack_block(tim8());
    EXPECT_EQ(packed[0] | packed[1] << 8, 34);
}

}  // namespace
