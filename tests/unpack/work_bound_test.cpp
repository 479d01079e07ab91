// Blocks made to cost far more than their size: the work the decoder does
// on them, counted in symbols decoded one at a time, stays in proportion
// to the block, and the outcome is what the plain decoder gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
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
    std::uint64_t table_entries;
};

work decode_counted(const bytes& block, std::int32_t destination_size = image_buffer_size) {
    use_test_buffers();
    reset_refusals();
    const std::uint64_t steps_before = unpack_careful_steps();
    const std::uint64_t entries_before = unpack_table_entries();
    const unpack_result result = unpack_block(byte_span{block.data(), block.size()}, image_buffer, destination_size);
    return work{result.produced, result.why.text, unpack_careful_steps() - steps_before,
                unpack_table_entries() - entries_before};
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

// ---- Segment headers: the tables they have built

// A header of 43 bits whose code-length code is one value, `length` + 2
// (so each of its symbols takes no bits), giving `count` literal/length
// lengths of `length`, and a distance code of one value: a header that
// declares many lengths in few bits.
void put_declared_lengths(bit_writer& w, std::uint16_t segment_size, std::uint32_t count, std::uint32_t length) {
    put_bits(w, segment_size, 16);
    put_bits(w, 0, 5);           // code-length code: count 0 ...
    put_bits(w, length + 2, 5);  // ... single value: the length
    put_bits(w, count, 9);       // `count` lengths, each a 0-bit symbol
    put_bits(w, 0, 4);           // distance code: count 0 ...
    put_bits(w, 0, 4);           // ... single value 0
}

// Segments that each re-declare their codes before a few symbols, or
// before more: the table work stays within the header bits that declare
// it, a bound per byte of block, and the outcome is the plain decoder's.
TEST(WorkBound, SegmentsOfFewSymbolsBuildNoWholeTable) {
    struct shape {
        const char* what;
        int segments;
        std::function<void(bit_writer&)> put_segment;
        bytes segment_output;  // what each segment decodes to
        std::uint64_t entries_per_byte;
        std::uint64_t steps_per_byte;
    };
    const segment_codes identity = identity_codes();
    const shape shapes[] = {
        // 52 bits a segment: the code-length code's 256 entries and the 510
        // lengths put in order.
        {"one symbol after 510 lengths", 4000,
         [](bit_writer& w) {
             put_declared_lengths(w, 1, 510, 9);
             put_bits(w, 'A', 9);  // 9-bit codes in symbol order
         },
         {'A'}, 128, 1},
        // 107 bits a segment: two lengths, then a free pattern of the
        // code-length code (symbol 0, a lone zero, for no bits) that gives
        // the 508 others.
        {"one symbol after 2 lengths and 508 free zeros", 4000,
         [](bit_writer& w) {
             put_bits(w, 1, 16);
             put_bits(w, 12, 5);  // 12 code-length lengths: only symbol 11 (length 9) has one, 1 bit: 0
             for (int k = 0; k < 3; ++k) put_small_length(w, 0);
             put_bits(w, 0, 2);
             for (int k = 3; k < 11; ++k) put_small_length(w, 0);
             put_small_length(w, 1);
             put_bits(w, 510, 9);
             put_bits(w, 0, 2);   // symbols 0 and 1: length 9
             put_bits(w, 8, 4);   // the free pattern (a 1 bit, not taken), then 8 distance lengths
             put_small_length(w, 1);
             for (int k = 1; k < 8; ++k) put_small_length(w, 0);
             put_bits(w, 1, 9);   // symbol 1
         },
         {1}, 24, 1},
        // 44 bits a segment: the code-length code's 256 entries, 2 lengths.
        {"one symbol after 2 lengths", 4000,
         [](bit_writer& w) {
             put_declared_lengths(w, 1, 2, 1);
             put_bits(w, 1, 1);
         },
         {1}, 56, 1},
        // Matches and distances too, in 115 bits a segment.
        {"a literal, a match and a literal after the identity codes", 1000,
         [&identity](bit_writer& w) {
             put_identity_header(w, 3);
             put_items(w, identity, {literal('x'), match(3, 0), literal('y')});
         },
         {'x', 'x', 'x', 'x', 'y'}, 64, 1},
        // 109 bits a segment: too many symbols to decode one at a time, so
        // its tables are built whole, 4,352 entries and the 256 of the
        // code-length code.
        {"65 one-bit symbols after 2 lengths", 1000,
         [](bit_writer& w) {
             put_declared_lengths(w, 65, 2, 1);
             for (int k = 0; k < 65; ++k) put_bits(w, k % 3 == 0 ? 1 : 0, 1);
         },
         [] {
             bytes out;
             for (int k = 0; k < 65; ++k) out.push_back(k % 3 == 0 ? 1 : 0);
             return out;
         }(),
         352, 1},
    };
    for (const shape& s : shapes) {
        SCOPED_TRACE(s.what);
        bit_writer w;
        for (int k = 0; k < s.segments; ++k) s.put_segment(w);
        put_final_segment(w, '.');  // so that the end rule stops after every segment's symbols
        const bytes block = packed_block(w);
        const work w_fast = decode_counted(block);
        const bytes fast(image_buffer, image_buffer + (w_fast.result > 0 ? w_fast.result : 0));
        reset_refusals();
        const unpack_result plain = unpack_block_reference(byte_span{block.data(), block.size()}, layer_buffer,
                                                           image_buffer_size);
        ASSERT_GT(w_fast.result, 0) << w_fast.refusal;
        bytes expected;
        for (int k = 0; k < s.segments; ++k) expected.insert(expected.end(), s.segment_output.begin(), s.segment_output.end());
        expected.push_back('.');
        EXPECT_EQ(fast, expected);
        EXPECT_EQ(w_fast.result, plain.produced);
        EXPECT_EQ(fast, bytes(layer_buffer, layer_buffer + (plain.produced > 0 ? plain.produced : 0)));
        EXPECT_LE(w_fast.table_entries, s.entries_per_byte * block.size());
        EXPECT_LE(w_fast.careful_steps, s.steps_per_byte * block.size());
    }
}

// Segments whose codes are all longer than the 12-bit table, declared in
// few bits (510 lengths of 13 bits in 43): in a segment of more than few
// symbols the fast decoder puts its codes in groups of 16 places, one
// group for each entry their first 12 bits name (a 13-bit code takes half
// of one, so 255 groups: 255 x 17 entries with the table's 255, beside
// the 4,096 and 256 entries of the two tables and the code-length code's
// 256); in a segment of few symbols it builds none. Either way the table
// work stays within a bound per byte of block, and the outcome is the
// plain decoder's.
TEST(WorkBound, SegmentsOfLongCodesBuildGroupsInProportion) {
    struct shape {
        const char* what;
        int symbols;  // each segment's, all literals of 13 bits
        std::uint64_t entries_per_byte;
    };
    // 43 + 65 x 13 bits, 111 bytes, 8,943 entries a segment; 43 + 60 x 13
    // bits, 103 bytes, the code-length code's 256 entries.
    const shape shapes[] = {{"65 symbols", 65, 96}, {"60 symbols", 60, 4}};
    for (const shape& s : shapes) {
        SCOPED_TRACE(s.what);
        bit_writer w;
        bytes expected;
        for (int segment = 0; segment < 500; ++segment) {
            put_declared_lengths(w, static_cast<std::uint16_t>(s.symbols), 510, 13);
            for (int k = 0; k < s.symbols; ++k) {
                const auto symbol = static_cast<std::uint8_t>((segment + 7 * k) % 256);
                put_bits(w, symbol, 13);  // 13-bit codes in symbol order
                expected.push_back(symbol);
            }
        }
        put_final_segment(w, '.');
        expected.push_back('.');
        const bytes block = packed_block(w);
        const work w_fast = decode_counted(block);
        ASSERT_GT(w_fast.result, 0) << w_fast.refusal;
        EXPECT_EQ(bytes(image_buffer, image_buffer + w_fast.result), expected);
        reset_refusals();
        const unpack_result plain = unpack_block_reference(byte_span{block.data(), block.size()}, layer_buffer,
                                                           image_buffer_size);
        EXPECT_EQ(plain.produced, w_fast.result);
        EXPECT_LE(w_fast.table_entries, s.entries_per_byte * block.size());
    }
}

}  // namespace
