#include "image/composite.h"

#include "image/tim.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// A composite group draws two rectangles of a sprite sheet (the layer) over
// a base picture. Both are 8-bit TIM images (image/tim.h); of each only the
// image block is used (its width in 16-bit units, a row being twice as many
// bytes, its rows and its pixel indices), and of the base also the first
// 256 colour words of its CLUT. The base is expanded through its own CLUT into a canvas of colour words in
// work_buffer; every base index, 0 included, is a colour. The layer is drawn
// through the first palette of palette_state (its own CLUT is never read),
// index 0 transparent. The 28-byte layout record:
//
//   0-1 first width    2-3 first height    4-5 first x    6-7 first y
//   8   second frame: the second rectangle's source starts at layer row
//       second frame x first height (byte 9 is not its high byte)
//   10-11 second width  12-13 second height  14-15 second x  16-17 second y
//   9 and 18-27 unused
//
// Both rectangles start at column 0 of the layer; the second is drawn after
// the first. Colour words are copied whole, bit 15 included.

namespace {

constexpr std::size_t clut_bytes = 512;  // the 256 colour words a pixel byte can name

// Bytes of one palette in palette_state.
constexpr std::int32_t palette_bytes = 512;

// A composite picture is held to the size of any 16-bit picture
// (rgb_pixel_limit); the refusal names it in bytes of 24-bit pixels.
constexpr std::int64_t rgb_bytes_per_pixel = 3;

std::int32_t field16(byte_span span, std::size_t offset) {
    return static_cast<std::int32_t>(get_u16le(span, offset));
}

// ---- The base through its CLUT ----------------------------------------------
//
// `count` index bytes at `index`, each to its colour word of `colours`
// (256), stored as two bytes in the order they have in the CLUT.

using index_expander = void (*)(std::uint8_t* canvas, const std::uint8_t* index, std::size_t count,
                                const std::uint16_t* colours);

// The portable build: each colour word moved as one 16-bit unit by a
// straight loop.
void expand_indices_portable(std::uint8_t* canvas, const std::uint8_t* index, std::size_t count,
                             const std::uint16_t* colours) {
    for (std::size_t k = 0; k < count; ++k) std::memcpy(canvas + 2 * k, &colours[index[k]], 2);
}

#if defined(__x86_64__) || defined(__i386__)
// The build for processors with AVX-512BW, 32 pixels a step: the 256 colour
// words are held in eight registers, and vpermi2w looks a word up in 64 of
// them by an index's low six bits. Four lookups cover the four quarters of
// the CLUT; index bits 6 and 7 then choose among them. Fewer than 32
// pixels left go to the portable build.
[[gnu::target("avx512bw")]] void expand_indices_avx512(std::uint8_t* canvas, const std::uint8_t* index,
                                                       std::size_t count, const std::uint16_t* colours) {
    __m512i table[8];
    for (int t = 0; t < 8; ++t) table[t] = _mm512_loadu_si512(colours + 32 * t);
    const __m512i bit6 = _mm512_set1_epi16(64);
    const __m512i bit7 = _mm512_set1_epi16(128);
    std::size_t k = 0;
    for (; k + 32 <= count; k += 32) {
        const __m512i i = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(index + k)));
        const __m512i q0 = _mm512_permutex2var_epi16(table[0], i, table[1]);  // colours 0-63
        const __m512i q1 = _mm512_permutex2var_epi16(table[2], i, table[3]);  // 64-127
        const __m512i q2 = _mm512_permutex2var_epi16(table[4], i, table[5]);  // 128-191
        const __m512i q3 = _mm512_permutex2var_epi16(table[6], i, table[7]);  // 192-255
        const __mmask32 high6 = _mm512_test_epi16_mask(i, bit6);
        const __mmask32 high7 = _mm512_test_epi16_mask(i, bit7);
        const __m512i low_half = _mm512_mask_blend_epi16(high6, q0, q1);
        const __m512i high_half = _mm512_mask_blend_epi16(high6, q2, q3);
        _mm512_storeu_si512(canvas + 2 * k, _mm512_mask_blend_epi16(high7, low_half, high_half));
    }
    expand_indices_portable(canvas + 2 * k, index + k, count - k, colours);
}

int build_available() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512bw") != 0 ? composite_avx512 : composite_portable;
}
#else
constexpr index_expander expand_indices_avx512 = expand_indices_portable;
int build_available() { return composite_portable; }
#endif

// The best build the processor has, chosen once (composite_use_build can
// choose the portable one).
const int best_build = build_available();
const index_expander builds[] = {expand_indices_portable, expand_indices_avx512};
index_expander expand_indices = builds[best_build];

}  // namespace

tim_layout group_layer_layout(byte_span tim) {
    tim_layout layout{};
    layout.header = read_indexed_header(tim);
    layout.picture = true;
    layout.bits = 8;
    layout.colours = 256;
    layout.width = std::int64_t{pixels_per_unit(tim_flags_8_bit)} * layout.header.width;
    layout.height = layout.header.height;
    layout.pixel_bytes = std::int64_t{2} * layout.header.width * layout.header.height;
    const std::size_t there = span_from(tim, layout.header.pixels).size;
    layout.present = std::min(there, static_cast<std::size_t>(layout.pixel_bytes));
    layout.clut_bytes = 0;
    return layout;
}

int composite_use_build(int wanted) {
    const int build = wanted <= composite_portable ? composite_portable : best_build;
    expand_indices = builds[build];
    return build;
}

composite_result compose_layers(byte_span base, byte_span layer, byte_span layout, const palette_state& palettes) {
    composite_result result;
    clear_refusal(result.why);
    // Base geometry. Every header byte past the decoded bytes reads as zero.
    const tim_header base_header = read_indexed_header(base);
    std::int32_t width = static_cast<std::int32_t>(pixels_per_unit(tim_flags_8_bit) * base_header.width);
    std::int32_t height = static_cast<std::int32_t>(base_header.height);
    std::int64_t pixels = std::int64_t{width} * height;
    result.width = width;
    result.height = height;

    // The one size test for the canvas: the limit of a 16-bit picture, so
    // its colour words, two bytes a pixel, fit work_buffer and image_buffer
    // with room to spare.
    if (pixels > rgb_pixel_limit) {
        set_refusal(result.why, "composite picture of %d x %d pixels needs %lld bytes, over %d",
                    static_cast<int>(width), static_cast<int>(height),
                    static_cast<long long>(pixels * rgb_bytes_per_pixel), static_cast<int>(image_buffer_size));
        return result;
    }
    std::size_t count = static_cast<std::size_t>(pixels);

    // Base expansion through the base's own CLUT; CLUT words and pixel
    // indices past the decoded bytes read as zero.
    std::uint8_t clut[clut_bytes];
    copy_from_span(clut, base, clut_words_offset, clut_bytes);
    byte_span indices = span_from(base, base_header.pixels);
    // Each colour word is moved whole, its two bytes in the order they have
    // in the CLUT.
    std::uint16_t colours[clut_bytes / 2];
    std::memcpy(colours, clut, clut_bytes);
    std::uint8_t* canvas = work_buffer;
    std::size_t decoded = std::min(indices.size, count);
    expand_indices(canvas, indices.data, decoded, colours);
    for (std::size_t k = decoded; k < count; ++k) std::memcpy(canvas + 2 * k, &colours[0], 2);  // index 0

    // Layer geometry, and the move of its pixel rows to the start of
    // layer_buffer (the source lies above the destination and may overlap).
    // Rows past the decoded bytes are left out: their zero bytes would draw
    // nothing. The rest of a partly decoded last row is filled with zeros.
    // A row that would end past layer_buffer is left out too, even where
    // some of it was decoded (a layer that does not fit layer_buffer).
    const tim_header layer_header = read_indexed_header(layer);
    std::int32_t stride = static_cast<std::int32_t>(2 * layer_header.width);
    std::int32_t layer_rows = 0;
    if (stride > 0) {
        std::int32_t present = static_cast<std::int32_t>(
            std::min(span_from(layer, layer_header.pixels).size,
                     static_cast<std::size_t>(layer_buffer_size)));
        layer_rows = std::min({static_cast<std::int32_t>(layer_header.height),
                               layer_buffer_size / stride, (present + stride - 1) / stride});
    }
    copy_from_span(layer_buffer, layer, layer_header.pixels,
                   static_cast<std::size_t>(stride) * static_cast<std::size_t>(layer_rows));

    // Both rectangles through the first palette; the second one's source
    // starts at a band of first-height rows.
    std::int32_t first_height = field16(layout, 2);
    blit_layer(palettes, width, height, layer_buffer, 0, 0, stride, layer_rows, field16(layout, 0), first_height,
               field16(layout, 4), field16(layout, 6));
    std::int32_t band_row = static_cast<std::int32_t>(get_u8(layout, 8)) * first_height;
    blit_layer(palettes, width, height, layer_buffer, 0, band_row, stride, layer_rows, field16(layout, 10),
               field16(layout, 12), field16(layout, 14), field16(layout, 16));

    std::memcpy(image_buffer, work_buffer, 2 * count);
    return result;
}

void blit_layer(const palette_state& palettes, std::int64_t canvas_width, std::int64_t canvas_height,
                const std::uint8_t* layer_pixels, std::int32_t palette, std::int32_t source_row,
                std::int32_t stride, std::int32_t layer_rows, std::int32_t width,
                std::int32_t height, std::int32_t x, std::int32_t y) {
    // The canvas must lie inside work_buffer and the palette inside
    // palette_state; otherwise there is nothing to draw on or with.
    if (palette < 0 || palette > 1 || canvas_width < 0 || canvas_height < 0 ||
        canvas_width * canvas_height * 2 > work_buffer_size)
        return;

    // Clip once, in 64 bits so that no sum wraps. Column j of the rectangle
    // is drawn when 0 <= j < width, j < stride and 0 <= x + j < canvas width;
    // row r when 0 <= r < height, 0 <= source_row + r < layer_rows and
    // 0 <= y + r < canvas height. Empty ranges draw nothing.
    std::int64_t column_begin = std::max<std::int64_t>(0, -std::int64_t{x});
    std::int64_t column_end = std::min({std::int64_t{width}, std::int64_t{stride}, canvas_width - x});
    std::int64_t row_begin = std::max({std::int64_t{0}, -std::int64_t{y}, -std::int64_t{source_row}});
    std::int64_t row_end = std::min({std::int64_t{height}, std::int64_t{layer_rows} - source_row,
                                     canvas_height - y});

    const std::uint8_t* colours = palettes.words + palette * palette_bytes;
    for (std::int64_t r = row_begin; r < row_end; ++r) {
        const std::uint8_t* source =
            layer_pixels + static_cast<std::size_t>((source_row + r) * stride);
        std::uint8_t* canvas_row = work_buffer + static_cast<std::size_t>(2 * (y + r) * canvas_width);
        for (std::int64_t j = column_begin; j < column_end; ++j) {
            std::uint32_t p = source[j];
            if (p == 0) continue;  // transparent, whatever colour word 0 holds
            std::size_t word = static_cast<std::size_t>(x + j);
            canvas_row[2 * word] = colours[2 * p];
            canvas_row[2 * word + 1] = colours[2 * p + 1];
        }
    }
}
