#include "image/bmp.h"

#include "common/shared.h"
#include "image/tim.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

constexpr std::uint32_t file_header_size = 14;
constexpr std::uint32_t info_header_size = 40;
constexpr std::uint32_t headers_size = file_header_size + info_header_size;  // 54

inline void store_le16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void store_le32(std::uint8_t* p, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

// ---- The file, gathered in blocks --------------------------------------------
//
// Every byte of a BMP file, headers included, is put into `block` and the
// block goes to the sink whenever 64 KiB of it are full, so a file is
// written 64 KiB at a time and each byte is stored once on its way (a file
// sink's stream has no buffer of its own). A piece of a row may end past
// the 64 KiB by less than a pixel, and a row's padding by less than four
// bytes: that overhang begins the next block.

constexpr std::size_t block_size = std::size_t{1} << 16;
constexpr std::size_t block_overhang = 4;

// One writer's block, reused by every file (the writers are not reentrant).
std::uint8_t block_bytes[block_size + block_overhang];

struct gathered {
    byte_sink& sink;
    std::uint8_t* block;
    std::size_t used;
};

// Hands the block on if it is full and moves its overhang to its start.
void pass_on_full_block(gathered& out) {
    if (out.used < block_size) return;
    sink_put(out.sink, out.block, block_size);
    out.used -= block_size;
    std::memcpy(out.block, out.block + block_size, out.used);
}

void put_bytes(gathered& out, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const std::size_t piece = std::min(count, block_size - out.used);
        std::memcpy(out.block + out.used, bytes, piece);
        out.used += piece;
        bytes += piece;
        count -= piece;
        pass_on_full_block(out);
    }
}

// Hands on what is left of the block, at the end of a file.
void pass_on_rest(gathered& out) {
    if (out.used > 0) sink_put(out.sink, out.block, out.used);
    out.used = 0;
}

// ---- Colour words to blue, green, red ----------------------------------------

// Blue, green, red of one colour word, as the three low bytes of a number
// (blue lowest): each 5-bit field shifted left by three, bit 15 dropped.
constexpr std::uint32_t bgr_of(std::uint32_t word) {
    return (word >> 7 & 0xF8) | (word << 6 & 0xF800) | (word << 19 & 0xF80000);
}

// Every bit of a colour word lands in one place of its blue, green, red
// number, so the number is the OR of what its low byte and its high byte
// give: two lookups in 256-entry tables.
constexpr std::array<std::uint32_t, 256> bgr_table(std::uint32_t shift) {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t b = 0; b < 256; ++b) table[b] = bgr_of(b << shift);
    return table;
}
constexpr std::array<std::uint32_t, 256> bgr_of_low_byte = bgr_table(0);
constexpr std::array<std::uint32_t, 256> bgr_of_high_byte = bgr_table(8);

// The portable build: each pixel but the last stores four bytes (the fourth
// is the next pixel's and is written again by it), so a pixel is two
// lookups and one store. (Left to the compiler, the arithmetic form of
// bgr_of is vectorised, but with SSE2 the three-byte pixels are then stored
// a byte at a time, which measured slower.)
void expand_words_portable(std::uint8_t* __restrict to, const std::uint8_t* __restrict words,
                           std::size_t count) {
    if (count == 0) return;
    for (std::size_t k = 0; k + 1 < count; ++k)
        store_le32(to + 3 * k, bgr_of_low_byte[words[2 * k]] | bgr_of_high_byte[words[2 * k + 1]]);
    const std::size_t last = count - 1;
    const std::uint32_t bgr = bgr_of_low_byte[words[2 * last]] | bgr_of_high_byte[words[2 * last + 1]];
    to[3 * last] = static_cast<std::uint8_t>(bgr);
    to[3 * last + 1] = static_cast<std::uint8_t>(bgr >> 8);
    to[3 * last + 2] = static_cast<std::uint8_t>(bgr >> 16);
}

using word_expander = void (*)(std::uint8_t* __restrict, const std::uint8_t* __restrict, std::size_t);

#if defined(__x86_64__) || defined(__i386__)
// The build for processors with SSSE3, eight pixels a step: 16 bytes of
// colour words in, 24 bytes of pixels out, loaded and stored unaligned and
// nothing past either. In each 16-bit lane the word gives blue << 3 in the
// low byte and green << 3 in the high one (bg), and red << 3 in the low
// byte of another (r); interleaved, four pixels make four 32-bit lanes of
// blue, green, red, 0, which pshufb packs into 12 bytes. Fewer than eight
// pixels left go to the portable build.
[[gnu::target("ssse3")]] void expand_words_ssse3(std::uint8_t* __restrict to,
                                                 const std::uint8_t* __restrict words, std::size_t count) {
    const __m128i pack_three = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m128i low_five = _mm_set1_epi16(0x00F8);
    const __m128i high_five = _mm_set1_epi16(static_cast<short>(0xF800));
    std::size_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 2 * k));
        const __m128i bg = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(w, 7), low_five),
                                        _mm_and_si128(_mm_slli_epi16(w, 6), high_five));
        const __m128i r = _mm_and_si128(_mm_slli_epi16(w, 3), low_five);
        const __m128i first = _mm_shuffle_epi8(_mm_unpacklo_epi16(bg, r), pack_three);   // pixels 0-3
        const __m128i second = _mm_shuffle_epi8(_mm_unpackhi_epi16(bg, r), pack_three);  // pixels 4-7
        // Bytes 0-15: pixels 0-3 and the first four bytes of pixels 4-7;
        // bytes 16-23: their other eight.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 3 * k),
                         _mm_or_si128(first, _mm_slli_si128(second, 12)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 3 * k + 16), _mm_srli_si128(second, 4));
    }
    expand_words_portable(to + 3 * k, words + 2 * k, count - k);
}

// The build for processors with AVX2: sixteen pixels a step, the same
// work as the SSSE3 build in both 128-bit lanes at once (the low lane gives
// pixels 0-3 and 4-7 of the step, the high one 8-11 and 12-15). Each group
// of four pixels is stored as 16 bytes, 12 of them its own: the 4 after
// them are written again by the next group, and the step's last 4 by the
// pixels after the step, which is why a step runs only with at least two
// pixels after it (nothing is written past the pixels). What is left goes
// to the SSSE3 build.
[[gnu::target("avx2")]] void expand_words_avx2(std::uint8_t* __restrict to,
                                               const std::uint8_t* __restrict words, std::size_t count) {
    const __m256i pack_three = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                                0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i low_five = _mm256_set1_epi16(0x00F8);
    const __m256i high_five = _mm256_set1_epi16(static_cast<short>(0xF800));
    std::size_t k = 0;
    for (; k + 16 + 2 <= count; k += 16) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 2 * k));
        const __m256i bg = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(w, 7), low_five),
                                           _mm256_and_si256(_mm256_slli_epi16(w, 6), high_five));
        const __m256i r = _mm256_and_si256(_mm256_slli_epi16(w, 3), low_five);
        const __m256i first = _mm256_shuffle_epi8(_mm256_unpacklo_epi16(bg, r), pack_three);   // 0-3, 8-11
        const __m256i second = _mm256_shuffle_epi8(_mm256_unpackhi_epi16(bg, r), pack_three);  // 4-7, 12-15
        std::uint8_t* const step = to + 3 * k;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(step), _mm256_castsi256_si128(first));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(step + 12), _mm256_castsi256_si128(second));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(step + 24), _mm256_extracti128_si256(first, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(step + 36), _mm256_extracti128_si256(second, 1));
    }
    expand_words_ssse3(to + 3 * k, words + 2 * k, count - k);
}

// The build for processors with AVX-512BW and VBMI, 32 pixels a step: the
// blue-green and red words of the step are worked out as in the SSSE3
// build, and vpermt2b picks the step's 96 bytes out of those 128, 64 and 32
// of them. Fewer than 32 pixels left go to the AVX2 build.
struct byte_picks {
    alignas(64) std::uint8_t index[128];
};
constexpr byte_picks three_byte_picks = [] {
    byte_picks picks{};
    for (std::uint32_t at = 0; at < 96; ++at) {
        const std::uint32_t pixel = at / 3, colour = at % 3;
        // Blue and green are bytes 2p and 2p + 1 of the blue-green words,
        // red byte 2p of the red ones, which come 64 bytes later.
        picks.index[at] = static_cast<std::uint8_t>(colour == 2 ? 64 + 2 * pixel : 2 * pixel + colour);
    }
    return picks;
}();

[[gnu::target("avx512bw,avx512vbmi")]] void expand_words_avx512(std::uint8_t* __restrict to,
                                                              const std::uint8_t* __restrict words,
                                                              std::size_t count) {
    const __m512i first_picks = _mm512_load_si512(three_byte_picks.index);
    const __m512i second_picks = _mm512_load_si512(three_byte_picks.index + 64);
    const __m512i low_five = _mm512_set1_epi16(0x00F8);
    const __m512i high_five = _mm512_set1_epi16(static_cast<short>(0xF800));
    constexpr __mmask64 low_half = 0xFFFFFFFFu;
    std::size_t k = 0;
    for (; k + 32 <= count; k += 32) {
        const __m512i w = _mm512_loadu_si512(words + 2 * k);
        const __m512i bg = _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi16(w, 7), low_five),
                                           _mm512_and_si512(_mm512_slli_epi16(w, 6), high_five));
        const __m512i r = _mm512_and_si512(_mm512_slli_epi16(w, 3), low_five);
        _mm512_storeu_si512(to + 3 * k, _mm512_permutex2var_epi8(bg, first_picks, r));
        // Bytes 64 to 95, as the low half of a masked store.
        _mm512_mask_storeu_epi8(to + 3 * k + 64, low_half, _mm512_permutex2var_epi8(bg, second_picks, r));
    }
    expand_words_avx2(to + 3 * k, words + 2 * k, count - k);
}

int build_available() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3") == 0) return bmp_portable;
    if (__builtin_cpu_supports("avx2") == 0) return bmp_ssse3;
    if (__builtin_cpu_supports("avx512bw") == 0 || __builtin_cpu_supports("avx512vbmi") == 0) return bmp_avx2;
    return bmp_avx512;
}
#else
constexpr word_expander expand_words_ssse3 = expand_words_portable;
constexpr word_expander expand_words_avx2 = expand_words_portable;
constexpr word_expander expand_words_avx512 = expand_words_portable;
int build_available() { return bmp_portable; }
#endif

// The best build the processor has, chosen once (bmp_use_build can choose
// a lesser one).
const int best_build = build_available();
const word_expander builds[] = {expand_words_portable, expand_words_ssse3, expand_words_avx2, expand_words_avx512};
word_expander expand_words = builds[best_build];

// ---- Rows ----------------------------------------------------------------------

// Turns `count` units of a picture's row into the bytes of the BMP row.
using row_piece = void (*)(std::uint8_t* __restrict to, const std::uint8_t* __restrict from,
                           std::size_t count);

void copy_indices(std::uint8_t* __restrict to, const std::uint8_t* __restrict from, std::size_t count) {
    std::memcpy(to, from, count);
}

// The TIM image keeps the left pixel of a byte in its low four bits, a BMP
// in its high four.
void swap_nibbles(std::uint8_t* __restrict to, const std::uint8_t* __restrict from, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) to[k] = static_cast<std::uint8_t>(from[k] << 4 | from[k] >> 4);
}

void expand_colour_row(std::uint8_t* __restrict to, const std::uint8_t* __restrict from, std::size_t count) {
    expand_words(to, from, count);
}

// The `height` rows at `pixels`, `units` units of `in` bytes each, last
// row first, each turned by `piece` into `units` x `out` bytes and padded
// by `padding` zero bytes. A row goes into the block in one piece when it
// fits, else in pieces that each end at most one unit past the block's
// 64 KiB.
void put_rows_bottom_up(gathered& to, const std::uint8_t* pixels, std::int64_t height, std::uint32_t units,
                        std::uint32_t in, std::uint32_t out, std::uint32_t padding, row_piece piece) {
    const std::size_t source_row = std::size_t{units} * in;
    for (std::int64_t r = height - 1; r >= 0; --r) {
        const std::uint8_t* source = pixels + source_row * static_cast<std::size_t>(r);
        for (std::size_t left = units; left > 0;) {
            const std::size_t room = (block_size - to.used + out - 1) / out;  // units reaching the end
            const std::size_t count = std::min(left, room);
            piece(to.block + to.used, source, count);
            to.used += count * out;
            source += count * in;
            left -= count;
            pass_on_full_block(to);
        }
        std::memset(to.block + to.used, 0, padding);
        to.used += padding;
        pass_on_full_block(to);
    }
}

// The file header and information header, field by field, into the block.
void put_headers(gathered& to, std::uint32_t file_size, std::uint32_t pixel_offset, std::int64_t width,
                 std::int64_t height, std::int32_t bits, std::uint32_t colours_used) {
    std::uint8_t headers[headers_size] = {'B', 'M'};  // every field not set here is zero
    store_le32(headers + 2, file_size);
    // 6-9: two reserved 16-bit fields
    store_le32(headers + 10, pixel_offset);
    store_le32(headers + 14, info_header_size);
    store_le32(headers + 18, static_cast<std::uint32_t>(width));
    store_le32(headers + 22, static_cast<std::uint32_t>(height));  // positive: rows stored bottom-up
    store_le16(headers + 26, 1);                                    // planes
    store_le16(headers + 28, static_cast<std::uint32_t>(bits));
    // 30-45: no compression, image size, horizontal and vertical resolution
    store_le32(headers + 46, colours_used);
    // 50-53: important colours
    to.used = 0;
    put_bytes(to, headers, sizeof headers);
}

// Where the writer takes a TIM image's pixel bytes from: where they lie
// when the image holds them all, else `scratch`, to which they are copied
// with the missing ones as zero.
const std::uint8_t* pixel_source(byte_span tim, const tim_layout& layout, std::uint8_t* scratch) {
    const std::size_t needed = static_cast<std::size_t>(layout.pixel_bytes);
    const byte_span rest = span_from(tim, layout.header.pixels);
    if (rest.size >= needed) return rest.data;
    copy_from_span(scratch, tim, layout.header.pixels, needed);
    return scratch;
}

}  // namespace

void take_palette(palette_state& palettes, byte_span tim, const tim_layout& layout) {
    copy_from_span(palettes.words, tim, clut_words_offset, layout.clut_bytes);
}

void write_indexed_bmp(const std::uint8_t* pixels, std::int64_t width, std::int64_t height, std::int32_t colours,
                       const palette_state& palettes, byte_sink& sink) {
    gathered to{sink, block_bytes, 0};
    const std::int32_t bits = colours == 16 ? 4 : 8;
    const std::uint32_t row = static_cast<std::uint32_t>(colours == 16 ? width / 2 : width);
    const std::uint32_t padding = (4 - row % 4) % 4;
    const std::uint32_t pixel_offset = headers_size + 4 * static_cast<std::uint32_t>(colours);
    const std::uint32_t file_size = pixel_offset + (row + padding) * static_cast<std::uint32_t>(height);
    put_headers(to, file_size, pixel_offset, width, height, bits, static_cast<std::uint32_t>(colours));
    // The palette: blue, green, red and a zero byte per colour.
    std::uint8_t quads[2 * palette_store_size];  // four bytes for each colour word
    for (std::int32_t i = 0; i < colours; ++i) {
        std::uint32_t bgr = bgr_of(palettes.words[2 * i] | palettes.words[2 * i + 1] << 8);
        store_le32(quads + 4 * i, bgr);  // the fourth byte is zero
    }
    put_bytes(to, quads, 4 * static_cast<std::size_t>(colours));
    put_rows_bottom_up(to, pixels, height, row, 1, 1, padding, colours == 16 ? swap_nibbles : copy_indices);
    pass_on_rest(to);
}

void write_rgb_bmp(const std::uint8_t* words, std::int64_t width, std::int64_t height, byte_sink& sink) {
    gathered to{sink, block_bytes, 0};
    const std::uint32_t row = 3 * static_cast<std::uint32_t>(width);
    const std::uint32_t padding = (4 - row % 4) % 4;
    const std::uint32_t file_size = headers_size + (row + padding) * static_cast<std::uint32_t>(height);
    put_headers(to, file_size, headers_size, width, height, 24, 0);
    put_rows_bottom_up(to, words, height, static_cast<std::uint32_t>(width), 2, 3, padding, expand_colour_row);
    pass_on_rest(to);
}

void write_tim_bmp(byte_span tim, const tim_layout& layout, const palette_state& palettes, std::uint8_t* scratch,
                   byte_sink& sink) {
    const std::uint8_t* pixels = pixel_source(tim, layout, scratch);
    if (layout.bits == 24)
        write_rgb_bmp(pixels, layout.width, layout.height, sink);
    else
        write_indexed_bmp(pixels, layout.width, layout.height, layout.colours, palettes, sink);
}

std::uint32_t colour_word_bgr(std::uint32_t word) { return bgr_of(word); }

void expand_colour_words(std::uint8_t* to, const std::uint8_t* words, std::size_t count) {
    expand_words(to, words, count);
}

int bmp_use_build(int wanted) {
    const int build = wanted < bmp_portable ? bmp_portable : wanted < best_build ? wanted : best_build;
    expand_words = builds[build];
    return build;
}
