// Blocks made to cost far more than their size: the work the decoder does
// on them, counted in symbols decoded one at a time, stays in proportion
// to the block, and the outcome is what the plain decoder gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/shared.h"
#include "tools/buffers.h"
#include "unpack/plain_decoder.h"
#include "unpack/stream_writer.h"
#include "unpack/unpack.h"

namespace {

constexpr std::uint32_t unused_code_length_value = 18;  // keeps stream bytes 3 and 4 non-zero

struct work {
    std::int32_t result;
    std::string refusal;
    std::uint64_t careful_steps;
};

work decode_counted(const bytes& block, std::int32_t destination_size = image_buffer_size) {
    use_test_buffers();
    reset_refusals();
    const std::uint64_t before = unpack_careful_steps();
    const unpack_result result = unpack_block(byte_span{block.data(), block.size()}, image_buffer, destination_size);
    return work{result.produced, result.why.text, unpack_careful_steps() - before};
}

std::string plain_refusal(const bytes& block) {
    reset_refusals();
    return unpack_block_reference(byte_span{block.data(), block.size()}, layer_buffer, image_buffer_size).why.text;
}

// A 16-byte block whose one segment has size 0 and a literal code of one
// value: its symbols take no bits and never run out.
bytes endless_free_literals() {
    bit_writer w;
    put_single_header(w, 0, 'A', 0, unused_code_length_value);
    put_bits(w, 0, 40);
    return packed_block(w);
}

// A block of an identity header (9-bit literal codes) and three literals
// whose stream length promises 16 MiB: past the block's end, zero bits
// decode literal 0 every 9 bits.
bytes zero_literals_past_the_end() {
    bit_writer w;
    put_identity_header(w, 0);  // size 0: no end of its own
    put_items(w, identity_codes(), {literal('x'), literal('y'), literal('z')});
    bytes block = packed_block(w);
    block[0] = block[1] = block[2] = 0xFF;
    return block;
}

// An archive of `entries` entries, each its own copy of `block`.
bytes archive_of_copies(const bytes& block, std::uint32_t entries) {
    bytes file;
    for (std::uint32_t k = 0; k < entries; ++k)
        append_u32le(file, 4 * entries + k * static_cast<std::uint32_t>(block.size()));
    for (std::uint32_t k = 0; k < entries; ++k) file.insert(file.end(), block.begin(), block.end());
    return file;
}

TEST(WorkBound, FreeLiteralsWithoutEndAreFilledNotStepped) {
    const bytes block = endless_free_literals();
    ASSERT_EQ(block.size(), 16u);
    const work w = decode_counted(block);
    EXPECT_EQ(w.result, -1);
    EXPECT_EQ(w.refusal, "packed block: decoded data is longer than 307200 bytes");
    EXPECT_EQ(w.refusal, plain_refusal(block));
    EXPECT_LT(w.careful_steps, 10u);  // not one per byte of the 307,200
}

TEST(WorkBound, AStreamThatRunsFarPastItsBlockIsRefusedSoon) {
    const bytes block = zero_literals_past_the_end();
    const work w = decode_counted(block);
    EXPECT_EQ(w.result, -1);
    const std::string reason = "packed block: the stream runs more than 64 bytes past the end of its " +
                               std::to_string(block.size()) + " bytes";
    EXPECT_EQ(w.refusal, reason);
    EXPECT_EQ(w.refusal, plain_refusal(block));
    // The block's bits and 64 bytes of zeros: at most one symbol per 9 bits.
    EXPECT_LE(w.careful_steps, (8 * (block.size() + 64)) / 9 + 2);
}

TEST(WorkBound, ABlockThatRunsALittlePastItsEndStillReadsZeros) {
    // 64 bytes past the end are taken as zeros: 3 literals, then literal 0
    // every 9 bits until a bit of the stream's last byte is taken.
    bytes block = zero_literals_past_the_end();
    const std::size_t stream = block.size() - 4 + 64;
    block[0] = static_cast<std::uint8_t>(stream);
    block[1] = static_cast<std::uint8_t>(stream >> 8);
    block[2] = 0;
    const work w = decode_counted(block);
    EXPECT_GT(w.result, 3) << w.refusal;
    EXPECT_EQ(w.refusal, "");
    EXPECT_EQ(plain_refusal(block), "");
}

TEST(WorkBound, AnArchiveOfCostlyBlocksCostsInProportionToItsSize) {
    // 256 entries, each its own copy of a block that would otherwise decode
    // 307,200 bytes one symbol at a time.
    struct shape {
        const char* what;
        bytes block;
        std::uint64_t steps_per_entry;
    };
    const shape shapes[] = {
        {"free literals without end", endless_free_literals(), 10},
        {"zero bits past the block", zero_literals_past_the_end(), (8 * (16 + 64)) / 9 + 2},
    };
    for (const shape& s : shapes) {
        const bytes file = archive_of_copies(s.block, 256);
        use_test_buffers();
        reset_refusals();
        const std::uint64_t before = unpack_careful_steps();
        for (std::uint32_t k = 0; k < 256; ++k) {
            byte_span entry{file.data() + 1024 + k * s.block.size(), file.size() - 1024 - k * s.block.size()};
            unpack_block(entry, image_buffer, image_buffer_size);
        }
        EXPECT_LE(unpack_careful_steps() - before, 256 * (s.steps_per_entry + 8 * s.block.size())) << s.what;
    }
}

}  // namespace
