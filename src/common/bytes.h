// The bounded byte reader through which every multi-byte field of the
// game's files (and of the BMP files given back) is read.
#pragma once

#include <cstddef>
#include <cstdint>

// A run of bytes that some outside data may be read from: everything at or
// past `size` reads as zero. All multi-byte fields of the game's files are
// read through these helpers, byte by byte, little-endian. Three places read
// outside bytes straight from `data`, under bounds of their own:
// - The word refill of the fast packed block decoder (refill_word in
//   src/unpack/unpack.cpp) loads 8 bytes in one go, only where 8 bytes are
//   left in the block: refill() tests that before each load, and the fast
//   loop, which does not test, is given a budget of symbols that keeps
//   every load's first byte at or below block size - 8 (fast_next and
//   budget_bytes there).
// - compose_layers (src/image/composite.cpp) reads the base picture's
//   pixel indices, one byte each, only below the size of their span_from
//   span, that is within the decoded bytes.
// - The BMP writer (write_tim_bmp in src/image/bmp.cpp) reads a TIM
//   image's pixel rows where they lie only when the span_from span of its
//   pixels holds every byte the picture needs (pixel_source); else they are
//   copied to its scratch buffer by copy_from_span first.
struct byte_span {
    const std::uint8_t* data;
    std::size_t size;
};

// The bytes of `span` from `offset` on (empty when offset is past the end).
inline byte_span span_from(byte_span span, std::size_t offset) {
    if (offset >= span.size) return byte_span{span.data + span.size, 0};
    return byte_span{span.data + offset, span.size - offset};
}

inline std::uint32_t get_u8(byte_span span, std::size_t offset) {
    return offset < span.size ? span.data[offset] : 0u;
}

inline std::uint32_t get_u16le(byte_span span, std::size_t offset) {
    return get_u8(span, offset) | get_u8(span, offset + 1) << 8;
}

inline std::uint32_t get_u24le(byte_span span, std::size_t offset) {
    return get_u16le(span, offset) | get_u8(span, offset + 2) << 16;
}

inline std::uint32_t get_u32le(byte_span span, std::size_t offset) {
    return get_u24le(span, offset) | get_u8(span, offset + 3) << 24;
}

// Copies `count` bytes of `span` from `offset` to `destination`, zeros where
// the span ends early. Source and destination may overlap (a TIM image that
// is moved down within image_buffer).
void copy_from_span(std::uint8_t* destination, byte_span span, std::size_t offset,
                    std::size_t count);
