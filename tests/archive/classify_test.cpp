/*
 * Checks the kind that classify_block gives a block from its first bytes and a size handed in
 * apart from them. The rows of one table feed a parameterized test, which wraps a row's bytes in a
 * span and passes the row's size beside it. A separate test puts other bytes after the first
 * eight, inside the span and just behind it, and expects them to have no say.
 */
#include <gtest/gtest.h>

#include "archive/archive.h"
#include "tools/fixtures.h"

namespace {

struct classify_case {
    const char* what;
    bytes head;          // the block's first bytes (missing ones read as zero)
    // Free to differ from head.size(): a row can claim 1000 bytes with eight at hand, or a
    // negative size.
    std::int32_t size;   // the block size handed in
    block_kind expected;
};

// Little-endian: word_pair(0x10, 8) gives 10 00 00 00 08 00 00 00.
bytes word_pair(std::uint32_t first, std::uint32_t second) {
    bytes out;
    append_u32le(out, first);
    append_u32le(out, second);
    return out;
}

// A packed block's size has to be its length word L plus 4, rounded up to a multiple of 4: L = 13
// gives 17, so size 20 is packed and 17 is other. With L = 0xFFFFFFF9 the 32-bit sum L + 7 wraps
// to 0, which must not match a size of 0. At 28 bytes the TIM and palette rows win over layout,
// and layout wins over packed.
const classify_case cases[] = {
    {"TIM flags 8", word_pair(0x10, 8), 1000, block_kind::tim},
    {"TIM flags 2", word_pair(0x10, 2), 20, block_kind::tim},
    {"TIM flags 9 even at 28 bytes", word_pair(0x10, 9), 28, block_kind::tim},
    {"TIM flags 9 at size 0", word_pair(0x10, 9), 0, block_kind::tim},
    {"palette block", word_pair(0x11, 2), 532, block_kind::clut},
    {"palette block of 28 bytes", word_pair(0x11, 2), 28, block_kind::clut},
    {"TIM-like flags 0 is plain", word_pair(0x10, 0), 100, block_kind::plain},
    {"TIM-like flags 1 is plain", word_pair(0x10, 1), 100, block_kind::plain},
    {"TIM-like flags 3 is plain", word_pair(0x10, 3), 100, block_kind::plain},
    {"TIM-like flags 3 at 28 bytes is a layout", word_pair(0x10, 3), 28, block_kind::layout},
    {"TIM identifier with byte 1 set", bytes{0x10, 1, 0, 0, 8, 0, 0, 0}, 100, block_kind::plain},
    {"TIM identifier with byte 5 set", bytes{0x10, 0, 0, 0, 8, 1, 0, 0}, 100, block_kind::plain},
    {"TIM identifier with byte 3 set", bytes{0x10, 0, 0, 1, 8, 0, 0, 0}, 100, block_kind::other},
    {"palette identifier with flags 8", word_pair(0x11, 8), 100, block_kind::plain},
    {"any 28 bytes are a layout", bytes{1, 2, 3, 4, 5, 6, 7, 8}, 28, block_kind::layout},
    {"packed block of 28 bytes is a layout", bytes{21, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD}, 28, block_kind::layout},
    {"offset table start", word_pair(8, 40), 200, block_kind::plain},
    {"stream length 9 at 16 bytes", bytes{9, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD}, 16, block_kind::packed},
    {"stream length 9 at 20 bytes", bytes{9, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD}, 20, block_kind::other},
    {"stream length 9 with zero bytes 6 and 7", bytes{9, 0, 0, 0, 0xAA, 0xBB, 0, 0}, 16, block_kind::plain},
    {"stream length 12 fills exactly", bytes{12, 0, 0, 0, 1, 1, 1, 1}, 16, block_kind::packed},
    {"stream length 13 needs 3 fill bytes", bytes{13, 0, 0, 0, 1, 1, 1, 1}, 20, block_kind::packed},
    {"packed without its fill bytes", bytes{13, 0, 0, 0, 1, 1, 1, 1}, 17, block_kind::other},
    {"large stream length", bytes{0x00, 0x00, 0x01, 0x00, 1, 1, 1, 1}, 65540, block_kind::packed},
    {"stream length whose L + 7 wraps", bytes{0xF9, 0xFF, 0xFF, 0xFF, 1, 1, 1, 1}, 0, block_kind::other},
    {"stream length whose L + 7 wraps to 4", bytes{0xFD, 0xFF, 0xFF, 0xFF, 1, 1, 1, 1}, 4, block_kind::other},
    {"negative size", bytes{1, 2, 3, 4, 5, 6, 7, 8}, -8, block_kind::other},
    {"short block reads zeros past its end", bytes{0x10, 0, 0, 0, 9}, 5, block_kind::tim},
    {"empty block", bytes{}, 0, block_kind::plain},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// classify_case.
void PrintTo(const classify_case& c, std::ostream* os) { *os << c.what; }

class ClassifyBlock : public testing::TestWithParam<classify_case> {};

TEST_P(ClassifyBlock, GivesTheKind) {
    const classify_case& c = GetParam();
    byte_span block{c.head.data(), c.head.size()};
    EXPECT_EQ(classify_block(block, c.size), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, ClassifyBlock, testing::ValuesIn(cases));

TEST(ClassifyBlockReads, OnlyItsFirstEightBytes) {
    // A TIM header followed by garbage: the garbage does not change the kind,
    // and a byte at position 8 never makes a TIM into something else.
    bytes block = word_pair(0x10, 9);
    block.resize(64, 0xFF);
    EXPECT_EQ(classify_block(byte_span{block.data(), block.size()}, 64), block_kind::tim);
    bytes plain = word_pair(4, 4);
    // The span below ends at byte 8, so this byte lies just behind it while the size still says
    // 64.
    plain.push_back(0xFF);
    EXPECT_EQ(classify_block(byte_span{plain.data(), 8}, 64), block_kind::plain);
}

}  // namespace
