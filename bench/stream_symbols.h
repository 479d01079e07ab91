// Counts of what a compressed stream asks its decoder to do: literals,
// matches and the bytes the matches copy. Two walkers written for the
// benchmark's table (symbols per output byte), slow and plain: one for the
// packed block / -lh5- bit stream, one for raw deflate. Neither keeps the
// decoded bytes, so each can only be checked by the output length it
// arrives at, which the benchmark compares with the original's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct symbol_counts {
    std::uint64_t literals = 0;
    std::uint64_t matches = 0;
    std::uint64_t match_bytes = 0;
    std::uint64_t stored_bytes = 0;  // deflate's stored blocks: copied, not decoded
    std::uint64_t segments = 0;      // segments (-lh5-) or blocks (deflate)
    bool complete = false;           // the walk ended where the format says it ends

    std::uint64_t symbols() const { return literals + matches; }
    std::uint64_t output() const { return literals + match_bytes + stored_bytes; }
};

// Walks a packed block's bit stream, or an -lh5- stream, which is the same
// (src/unpack/format.h), until `output_size` bytes have been produced. Its
// segment headers are read by the decoders' own reader (segment_header.h),
// its symbols one bit at a time. complete is false if a header is refused
// or the stream runs out first.
symbol_counts count_lh5_symbols(const std::vector<std::uint8_t>& stream, std::size_t output_size);

// Walks raw deflate (RFC 1951 blocks) up to the end of its final block.
symbol_counts count_deflate_symbols(const std::vector<std::uint8_t>& stream);
