// Composite groups: a base picture with two rectangles of a sprite sheet
// drawn over it, flattened into colour words for write_rgb_bmp.
#pragma once

#include <cstdint>

#include "common/refusal.h"
#include "common/shared.h"
#include "image/tim.h"

struct composite_result {
    std::int32_t width;  // the picture's size in pixels
    std::int32_t height;
    refusal why;         // set when the group is refused
};

// Flattens a composite group. `base` is the decoded base image at the start
// of image_buffer, `layer` the decoded layer image at the start of
// layer_buffer, `layout` the group's 28-byte layout record; the layer is
// drawn through the first palette of `palettes`. Afterwards image_buffer
// begins with width x height colour words (the canvas, also left at the
// start of work_buffer), unless the group is refused.
composite_result compose_layers(byte_span base, byte_span layer, byte_span layout, const palette_state& palettes);

// A composite group's base or sprite sheet (decoded, at `tim`) as an 8-bit
// picture of its own, as compose_layers reads it: the image block of an
// 8-bit image whatever its flags say (its width in 16-bit units of two
// pixels, its rows and pixel indices). Its colours are not in the layout:
// the base's are the first 256 words of its own CLUT, the sprite sheet's
// the group's first palette block.
tim_layout group_layer_layout(byte_span tim);

// The base's expansion through its CLUT is built twice: portable, and with
// AVX-512BW (32 pixels a step), used where the processor has it. Chooses
// build `wanted` (one of these constants), or the portable one where the
// processor lacks that, and returns the build now in use. Both give the
// same bytes; the tests run each.
constexpr int composite_portable = 0;
constexpr int composite_avx512 = 1;
int composite_use_build(int wanted);

// Draws one rectangle of the layer's pixel rows (`layer_rows` rows of
// `stride` bytes at the start of `layer_pixels`) onto the canvas in
// work_buffer (`canvas_width` x `canvas_height` colour words), through
// palette `palette` (0 or 1) of `palettes`. Index 0 is transparent. The
// rectangle is clipped to the layer and the canvas.
void blit_layer(const palette_state& palettes, std::int64_t canvas_width, std::int64_t canvas_height,
                const std::uint8_t* layer_pixels, std::int32_t palette, std::int32_t source_row,
                std::int32_t stride, std::int32_t layer_rows, std::int32_t width,
                std::int32_t height, std::int32_t x, std::int32_t y);
