#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/composite.h"
#include "tools/buffers.h"
#include "tools/fixtures.h"

namespace {

// What the latest compose() gave, and the palettes it drew with.
palette_state group_palettes;
std::int32_t image_width = 0;
std::int32_t image_height = 0;
bool refused_any = false;
refusal last_refusal;

using words = std::vector<std::uint16_t>;

constexpr std::size_t whole = SIZE_MAX;  // no cut: the span covers the whole block

// Bytes the buffers are filled with before each test, so that a read past a
// span or a write past the canvas shows.
constexpr std::uint8_t image_fill = 0x5A;
constexpr std::uint8_t layer_fill = 0x6B;
constexpr std::uint8_t work_fill = 0xA5;

// A fixed-seed linear congruential step: pictures without a pattern that a
// wrong offset could hide in.
std::uint32_t next_random(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

words random_words(std::uint32_t& state, std::size_t count) {
    words out(count);
    for (std::uint16_t& w : out) w = static_cast<std::uint16_t>(next_random(state));
    return out;
}

// Pixel indices 1 to 255, with index 0 one time in `zero_one_in`.
bytes random_indices(std::uint32_t& state, std::size_t count, std::uint32_t zero_one_in) {
    bytes out(count);
    for (std::uint8_t& p : out)
        p = next_random(state) % zero_one_in == 0 ? 0 : static_cast<std::uint8_t>(1 + next_random(state) % 255);
    return out;
}

// The inputs of one composite group: the base and layer images as decoded,
// the layout record and the 1,024 bytes of the palettes.
struct group {
    bytes base;
    bytes layer;
    bytes layout;
    bytes palettes;
};

group make_group(std::uint16_t base_width, std::uint16_t base_height, std::uint16_t layer_stride,
                 std::uint16_t layer_rows, const layout_fields& fields, std::uint32_t seed) {
    std::uint32_t state = seed;
    group g;
    g.base = make_tim8(base_width, base_height, random_words(state, 256),
                       random_indices(state, std::size_t{base_width} * base_height, 8));
    g.layer = make_tim8(layer_stride, layer_rows, random_words(state, 256),
                        random_indices(state, std::size_t{layer_stride} * layer_rows, 3));
    g.layout = make_layout_record(fields);
    for (std::uint16_t w : random_words(state, 512)) append_u16le(g.palettes, w);
    return g;
}

bytes cut(const bytes& block, std::size_t size) {
    return size < block.size() ? bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(size))
                               : block;
}

// --- An independent model of the flattened picture -------------------------

std::uint32_t byte_at(const bytes& block, std::size_t at) { return at < block.size() ? block[at] : 0; }
std::uint32_t word_at(const bytes& block, std::size_t at) {
    return byte_at(block, at) | byte_at(block, at + 1) << 8;
}
std::size_t image_block(const bytes& tim) {
    return 8 + (byte_at(tim, 8) | byte_at(tim, 9) << 8 | byte_at(tim, 10) << 16);
}

struct picture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    words pixels;
};

// Works canvas position by canvas position: the base's colour, replaced by
// each rectangle in drawing order that covers the position with a non-zero
// layer index. A position is covered when it lies in the rectangle and its
// source column and row lie inside the layer. Bytes past a block's end are 0.
picture model(const bytes& base, const bytes& layer, const bytes& layout, const bytes& palettes) {
    struct rectangle {
        std::int64_t width, height, x, y, source_row;
    };
    const rectangle rectangles[2] = {
        {word_at(layout, 0), word_at(layout, 2), word_at(layout, 4), word_at(layout, 6), 0},
        {word_at(layout, 10), word_at(layout, 12), word_at(layout, 14), word_at(layout, 16),
         std::int64_t{byte_at(layout, 8)} * word_at(layout, 2)},
    };
    std::size_t base_pixels = image_block(base) + 12;
    std::size_t layer_pixels = image_block(layer) + 12;
    std::int64_t stride = 2 * word_at(layer, image_block(layer) + 8);
    std::int64_t rows = word_at(layer, image_block(layer) + 10);

    picture out;
    out.width = static_cast<std::int32_t>(2 * word_at(base, image_block(base) + 8));
    out.height = static_cast<std::int32_t>(word_at(base, image_block(base) + 10));
    for (std::int64_t y = 0; y < out.height; ++y) {
        for (std::int64_t x = 0; x < out.width; ++x) {
            std::uint32_t index = byte_at(base, base_pixels + static_cast<std::size_t>(y * out.width + x));
            std::uint32_t colour = word_at(base, 20 + 2 * index);
            for (const rectangle& rect : rectangles) {
                if (x < rect.x || x >= rect.x + rect.width || y < rect.y || y >= rect.y + rect.height)
                    continue;
                std::int64_t column = x - rect.x;
                std::int64_t row = rect.source_row + (y - rect.y);
                if (column >= stride || row >= rows) continue;
                std::uint32_t p = byte_at(layer, layer_pixels + static_cast<std::size_t>(row * stride + column));
                if (p != 0) colour = word_at(palettes, 2 * p);
            }
            out.pixels.push_back(static_cast<std::uint16_t>(colour));
        }
    }
    return out;
}

testing::AssertionResult same_picture(const picture& want, const words& got) {
    if (want.pixels.size() != got.size())
        return testing::AssertionFailure() << got.size() << " words, want " << want.pixels.size();
    for (std::size_t k = 0; k < got.size(); ++k) {
        if (got[k] != want.pixels[k])
            return testing::AssertionFailure()
                   << "word at x " << k % static_cast<std::size_t>(want.width) << ", y "
                   << k / static_cast<std::size_t>(want.width) << " is 0x" << std::hex << got[k]
                   << ", want 0x" << want.pixels[k];
    }
    return testing::AssertionSuccess();
}

// --- Fixture: the process-wide buffers at the program's sizes ----------------

// Each buffer lies between two guard zones that must keep their fill: a
// write before or past a buffer shows even without a sanitizer.
constexpr std::size_t guard_bytes = 256 * 1024;
constexpr std::uint8_t guard_fill = 0xC3;

std::uint8_t* allocate_guarded(std::int32_t size) {
    auto* block = static_cast<std::uint8_t*>(std::malloc(guard_bytes + static_cast<std::size_t>(size) + guard_bytes));
    if (block == nullptr) return nullptr;
    std::memset(block, guard_fill, guard_bytes + static_cast<std::size_t>(size) + guard_bytes);
    return block + guard_bytes;
}

bool guards_intact(const std::uint8_t* buffer, std::int32_t size) {
    if (buffer == nullptr) return true;
    const std::uint8_t* after = buffer + size;
    for (std::size_t k = 0; k < guard_bytes; ++k)
        if (buffer[-1 - static_cast<std::ptrdiff_t>(k)] != guard_fill || after[k] != guard_fill) return false;
    return true;
}

void free_guarded(std::uint8_t* buffer) {
    if (buffer != nullptr) std::free(buffer - guard_bytes);
}

class ComposeLayers : public testing::Test {
protected:
    void SetUp() override {
        saved_image = image_buffer;
        saved_layer = layer_buffer;
        saved_work = work_buffer;
        image_buffer = allocate_guarded(image_buffer_size);
        layer_buffer = allocate_guarded(layer_buffer_size);
        work_buffer = allocate_guarded(work_buffer_size);
        ASSERT_NE(image_buffer, nullptr);
        ASSERT_NE(layer_buffer, nullptr);
        ASSERT_NE(work_buffer, nullptr);
        reset_state();
    }
    // Fills the buffers and sets the globals as each case starts.
    static void reset_state() {
        std::memset(image_buffer, image_fill, image_buffer_size);
        std::memset(layer_buffer, layer_fill, layer_buffer_size);
        std::memset(work_buffer, work_fill, work_buffer_size);
        std::memset(group_palettes.words, 0, sizeof group_palettes.words);
        refused_any = false;
        clear_refusal(last_refusal);
        image_width = -7;
        image_height = -9;
    }
    void TearDown() override {
        EXPECT_TRUE(guards_intact(image_buffer, image_buffer_size));
        EXPECT_TRUE(guards_intact(layer_buffer, layer_buffer_size));
        EXPECT_TRUE(guards_intact(work_buffer, work_buffer_size));
        free_guarded(image_buffer);
        free_guarded(layer_buffer);
        free_guarded(work_buffer);
        image_buffer = saved_image;
        layer_buffer = saved_layer;
        work_buffer = saved_work;
        reset_refusals();
    }

    // Lays the group out as the archive walk leaves it (base at the start of
    // image_buffer, layer at the start of layer_buffer, palettes in
    // group_palettes) and composes it. The cuts end the decoded bytes early;
    // the bytes after a cut stay in the buffer, so reading them would show.
    bool compose(const group& g, std::size_t base_size = whole, std::size_t layer_size = whole,
                 std::size_t layout_size = whole) {
        std::memcpy(image_buffer, g.base.data(), g.base.size());
        std::memcpy(layer_buffer, g.layer.data(), g.layer.size());
        std::memcpy(group_palettes.words, g.palettes.data(), sizeof group_palettes.words);
        const composite_result result =
            compose_layers(byte_span{image_buffer, std::min(base_size, g.base.size())},
                           byte_span{layer_buffer, std::min(layer_size, g.layer.size())},
                           byte_span{g.layout.data(), std::min(layout_size, g.layout.size())}, group_palettes);
        refused_any = is_refused(result.why);
        if (refused_any) {
            last_refusal = result.why;
            return false;
        }
        image_width = result.width;
        image_height = result.height;
        return true;
    }

    // The picture compose_layers left: image_width x image_height colour
    // words from the start of `buffer`, low byte first.
    static words canvas_of(const std::uint8_t* buffer) {
        words out;
        for (std::int64_t k = 0; k < std::int64_t{image_width} * image_height; ++k)
            out.push_back(static_cast<std::uint16_t>(buffer[2 * k] | buffer[2 * k + 1] << 8));
        return out;
    }
    static std::uint16_t word(std::int32_t x, std::int32_t y) {
        std::size_t k = static_cast<std::size_t>(y * image_width + x);
        return static_cast<std::uint16_t>(image_buffer[2 * k] | image_buffer[2 * k + 1] << 8);
    }
    // Whether work_buffer past the canvas still holds its fill.
    static bool work_untouched_from(std::size_t from) {
        for (std::size_t k = from; k < static_cast<std::size_t>(work_buffer_size); ++k)
            if (work_buffer[k] != work_fill) return false;
        return true;
    }

    std::uint8_t* saved_image = nullptr;
    std::uint8_t* saved_layer = nullptr;
    std::uint8_t* saved_work = nullptr;
};

// Colour words for hand-built palettes: `words` placed from index 0.
bytes palettes_of(const words& first, const words& second = {}) {
    bytes out;
    for (std::size_t i = 0; i < 256; ++i) append_u16le(out, i < first.size() ? first[i] : 0);
    for (std::size_t i = 0; i < 256; ++i) append_u16le(out, i < second.size() ? second[i] : 0);
    return out;
}

// --- The whole picture --------------------------------------------------------

TEST_F(ComposeLayers, WholePictureMatchesModel) {
    // Rectangles that overlap, inside canvas and layer; the second from band 2.
    group g = make_group(40, 30, 36, 50, {20, 12, 5, 4, 2, 24, 10, 12, 9, 0}, 1);
    picture want = model(g.base, g.layer, g.layout, g.palettes);
    picture base_only = model(g.base, g.layer, make_layout_record({}), g.palettes);
    ASSERT_NE(want.pixels, base_only.pixels);  // the rectangles do draw something

    ASSERT_TRUE(compose(g));
    EXPECT_FALSE(refused_any);
    EXPECT_EQ(image_width, 40);
    EXPECT_EQ(image_height, 30);
    EXPECT_TRUE(same_picture(want, canvas_of(image_buffer)));
    EXPECT_TRUE(same_picture(want, canvas_of(work_buffer)));
    EXPECT_TRUE(work_untouched_from(40 * 30 * 2));
    // The layer's pixel rows now start layer_buffer; the palettes are as they were.
    std::size_t layer_pixels = image_block(g.layer) + 12;
    EXPECT_EQ(bytes(layer_buffer, layer_buffer + 36 * 50),
              bytes(g.layer.begin() + static_cast<std::ptrdiff_t>(layer_pixels), g.layer.end()));
    EXPECT_EQ(bytes(group_palettes.words, group_palettes.words + sizeof group_palettes.words), g.palettes);
}

// The base's expansion in every build: sizes around its steps of 32
// pixels, every index value, and a base whose decoded pixels end inside a
// step.
TEST_F(ComposeLayers, EveryBuildOfTheBaseExpansionMatchesTheModel) {
    struct size_case {
        std::uint16_t width, height;
        std::size_t base_size;  // the decoded bytes of the base
    };
    const size_case cases[] = {{2, 1, whole},   {30, 1, whole},  {32, 1, whole},    {34, 1, whole},
                               {64, 1, whole},  {66, 1, whole},  {40, 30, whole},   {320, 240, whole},
                               {256, 2, whole}, {40, 30, 544 + 45}, {40, 30, 544 + 1199}};
    const layout_fields fields = {20, 12, 5, 4, 2, 24, 10, 12, 9, 0};
    for (const int build : {composite_avx512, composite_portable}) {
        composite_use_build(build);
        for (const size_case& c : cases) {
            SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", base of " +
                         (c.base_size == whole ? std::string("all its") : std::to_string(c.base_size)) +
                         " bytes, " + (build == composite_avx512 ? "AVX-512 build" : "portable build"));
            reset_state();
            group g = make_group(c.width, c.height, 36, 50, fields, 17 + c.width);
            if (c.width == 256) {
                // Every index, in order, then backwards.
                bytes indices(512);
                for (std::size_t k = 0; k < 256; ++k) indices[k] = indices[511 - k] = static_cast<std::uint8_t>(k);
                std::uint32_t state = 5;
                g.base = make_tim8(256, 2, random_words(state, 256), indices);
            }
            picture want = model(cut(g.base, c.base_size), g.layer, g.layout, g.palettes);
            ASSERT_TRUE(compose(g, c.base_size));
            EXPECT_TRUE(same_picture(want, canvas_of(image_buffer)));
            EXPECT_TRUE(work_untouched_from(std::size_t{c.width} * c.height * 2));
        }
    }
    composite_use_build(composite_avx512);
}

// The test above runs both builds by switching between them; a switch that
// always kept one build would make it run one build twice.
TEST(ComposeLayersBuilds, TheSwitchChoosesEachBuild) {
    EXPECT_EQ(composite_use_build(composite_portable), composite_portable);
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(composite_use_build(composite_avx512),
              __builtin_cpu_supports("avx512bw") != 0 ? composite_avx512 : composite_portable);
#endif
    composite_use_build(composite_avx512);
}

TEST_F(ComposeLayers, FullSizeBaseFillsImageBuffer) {
    // An image block width field of 160 and 240 rows: a 320 x 240 canvas.
    group g = make_group(320, 240, 64, 64, {64, 32, 250, 200, 1, 64, 32, 10, 10, 0}, 11);
    picture want = model(g.base, g.layer, g.layout, g.palettes);
    ASSERT_TRUE(compose(g));
    EXPECT_EQ(image_width, 320);
    EXPECT_EQ(image_height, 240);
    EXPECT_TRUE(same_picture(want, canvas_of(image_buffer)));
}

// --- Single behaviours, on small pictures with hand-computed results ----------

TEST_F(ComposeLayers, LayerIndexZeroIsTransparentBaseIndexZeroIsNot) {
    group g;
    words base_clut(256, 0x0555);
    base_clut[0] = 0x1234;
    base_clut[9] = 0x0999;
    bytes base_pixels(8 * 4, 0);
    base_pixels[8 * 3 + 7] = 9;
    g.base = make_tim8(8, 4, base_clut, base_pixels);
    bytes layer_pixels(8 * 4, 0);
    layer_pixels[0] = 0;
    layer_pixels[1] = 7;
    layer_pixels[2] = 0;
    layer_pixels[3] = 5;
    g.layer = make_tim8(8, 4, words(256, 0x2222), layer_pixels);
    g.layout = make_layout_record({4, 1, 2, 1, 0, 0, 0, 0, 0, 0});
    words palette(256, 0x3333);
    palette[0] = 0x7FFF;  // never shown: index 0 is transparent
    palette[7] = 0x0000;  // shown: a non-zero index replaces the word even with colour 0
    palette[5] = 0x0421;
    g.palettes = palettes_of(palette);

    ASSERT_TRUE(compose(g));
    for (std::int32_t y = 0; y < 4; ++y) {
        for (std::int32_t x = 0; x < 8; ++x) {
            std::uint16_t want = x == 7 && y == 3 ? 0x0999 : 0x1234;
            if (y == 1 && x == 3) want = 0x0000;
            if (y == 1 && x == 5) want = 0x0421;
            EXPECT_EQ(word(x, y), want) << "x " << x << ", y " << y;
        }
    }
}

TEST_F(ComposeLayers, SecondRectangleIsDrawnOverTheFirst) {
    group g;
    g.base = make_tim8(8, 8, words(256, 0x0001), bytes(64, 1));
    bytes layer_pixels(8 * 4, 2);            // rows 0-1 (band 0): index 2
    for (std::size_t k = 16; k < 32; ++k)    // rows 2-3 (band 1): index 3,
        layer_pixels[k] = k % 8 == 0 ? 0 : 3;  // but 0 in column 0
    g.layer = make_tim8(8, 4, {}, layer_pixels);
    // First 4 x 2 at (1, 1) from band 0; second 4 x 2 at (2, 2) from band 1.
    g.layout = make_layout_record({4, 2, 1, 1, 1, 4, 2, 2, 2, 0});
    g.palettes = palettes_of({0x7000, 0x7001, 0x0202, 0x0303});

    ASSERT_TRUE(compose(g));
    const std::uint16_t b = 0x0001, one = 0x0202, two = 0x0303;
    const std::uint16_t want[8][8] = {
        {b, b, b, b, b, b, b, b},
        {b, one, one, one, one, b, b, b},
        {b, one, one, two, two, two, b, b},  // column 0 of the second is transparent
        {b, b, b, two, two, two, b, b},
        {b, b, b, b, b, b, b, b},
        {b, b, b, b, b, b, b, b},
        {b, b, b, b, b, b, b, b},
        {b, b, b, b, b, b, b, b},
    };
    for (std::int32_t y = 0; y < 8; ++y)
        for (std::int32_t x = 0; x < 8; ++x) EXPECT_EQ(word(x, y), want[y][x]) << "x " << x << ", y " << y;
}

TEST_F(ComposeLayers, ColourWordsKeepBit15) {
    group g;
    words base_clut(256, 0);
    base_clut[0] = 0x8000;
    base_clut[1] = 0xFFFF;
    g.base = make_tim8(4, 1, base_clut, {0, 1, 0, 1});
    g.layer = make_tim8(2, 1, {}, {1, 2});
    g.layout = make_layout_record({2, 1, 2, 0, 0, 0, 0, 0, 0, 0});
    g.palettes = palettes_of({0, 0x8001, 0xFC00});

    ASSERT_TRUE(compose(g));
    const bytes want = {0x00, 0x80, 0xFF, 0xFF, 0x01, 0x80, 0x00, 0xFC};
    EXPECT_EQ(bytes(image_buffer, image_buffer + 8), want);
}

// A layer whose pixel in row r and column j is 1 + r + 64 × j (columns 0-2),
// drawn through a palette whose word i is 0x4000 + i: every drawn word tells
// which layer row and column it came from.
TEST_F(ComposeLayers, RectanglesTakeColumnZeroAndTheirBandRow) {
    struct band_case {
        const char* name;
        std::uint8_t second_frame;
        std::uint16_t first_height;
        std::uint16_t second_height;
        std::int32_t second_source_row;
    };
    const band_case cases[] = {
        {"frame 3 of height 16 starts at row 48", 3, 16, 2, 48},
        {"the band height is first_height, not second_height", 3, 16, 9, 48},
        {"frame 0 starts at row 0", 0, 16, 5, 0},
        {"frame 1 of height 5", 1, 5, 3, 5},
        {"first_height 0 gives band row 0", 2, 0, 3, 0},
    };
    bytes layer_pixels(6 * 64, 0);
    for (std::uint32_t r = 0; r < 64; ++r)
        for (std::uint32_t j = 0; j < 3; ++j) layer_pixels[r * 6 + j] = static_cast<std::uint8_t>(1 + r + 64 * j);
    words palette(256);
    for (std::uint32_t i = 0; i < 256; ++i) palette[i] = static_cast<std::uint16_t>(0x4000 + i);
    const std::uint16_t base_word = 0x7000;

    for (const band_case& c : cases) {
        SCOPED_TRACE(c.name);
        group g;
        g.base = make_tim8(8, 20, words(256, base_word), {});
        g.layer = make_tim8(6, 64, {}, layer_pixels);
        // First: 1 column at x 0; second: 3 columns at x 4; both from y 0.
        g.layout = make_layout_record({1, c.first_height, 0, 0, c.second_frame, 3, c.second_height, 4, 0, 0});
        g.palettes = palettes_of(palette);
        ASSERT_TRUE(compose(g));
        for (std::int32_t y = 0; y < 20; ++y) {
            std::uint16_t first = y < c.first_height ? static_cast<std::uint16_t>(0x4000 + 1 + y) : base_word;
            EXPECT_EQ(word(0, y), first) << "y " << y;
            for (std::int32_t j = 0; j < 3; ++j) {
                std::int32_t row = c.second_source_row + y;
                std::uint16_t second = y < c.second_height && row < 64
                                           ? static_cast<std::uint16_t>(0x4000 + 1 + row + 64 * j)
                                           : base_word;
                EXPECT_EQ(word(4 + j, y), second) << "y " << y << ", column " << j;
            }
            for (std::int32_t x : {1, 2, 3, 7}) EXPECT_EQ(word(x, y), base_word) << "x " << x << ", y " << y;
        }
    }
}

TEST_F(ComposeLayers, ZeroWidthOrHeightDrawsNothing) {
    struct size_case {
        const char* name;
        std::uint16_t first_width, first_height, second_width, second_height;
    };
    const size_case cases[] = {
        {"both widths 0", 0, 6, 0, 6},
        {"both heights 0", 6, 0, 6, 0},
        {"first height 0, second width 0", 6, 0, 0, 6},
        {"first width 0, second height 0", 0, 6, 6, 0},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.name);
        group g = make_group(16, 8, 16, 16,
                             {c.first_width, c.first_height, 1, 1, 1, c.second_width, c.second_height, 2, 2, 0}, 3);
        g.layer = make_tim8(16, 16, {}, bytes(256, 9));  // every layer pixel would draw
        // The expected picture is the base through its CLUT, pixel for pixel.
        picture want{16, 8, {}};
        std::size_t pixels = image_block(g.base) + 12;
        for (std::size_t k = 0; k < 16 * 8; ++k)
            want.pixels.push_back(static_cast<std::uint16_t>(word_at(g.base, 20 + 2 * g.base[pixels + k])));
        ASSERT_TRUE(compose(g));
        EXPECT_TRUE(same_picture(want, canvas_of(image_buffer)));
    }
}

TEST_F(ComposeLayers, UnusedFieldsHaveNoEffect) {
    const group reference = make_group(24, 16, 20, 40, {10, 8, 2, 2, 2, 12, 8, 8, 6, 0}, 5);
    const picture want = model(reference.base, reference.layer, reference.layout, reference.palettes);

    struct variation {
        const char* name;
        void (*change)(group&);
    };
    const variation variations[] = {
        {"the layer's own CLUT",
         [](group& g) {
             for (std::size_t k = 20; k < 20 + 512; ++k) g.layer[k] = static_cast<std::uint8_t>(k * 37);
         }},
        {"the second palette",
         [](group& g) {
             for (std::size_t k = 512; k < 1024; ++k) g.palettes[k] = static_cast<std::uint8_t>(k * 53);
         }},
        {"byte 9 of the layout record", [](group& g) { g.layout[9] = 1; }},
        {"bytes 18-27 of the layout record",
         [](group& g) {
             for (std::size_t k = 18; k < 28; ++k) g.layout[k] = 0xFF;
         }},
    };
    for (const variation& v : variations) {
        SCOPED_TRACE(v.name);
        group g = reference;
        v.change(g);
        ASSERT_FALSE(g.layer == reference.layer && g.palettes == reference.palettes &&
                     g.layout == reference.layout);
        ASSERT_TRUE(compose(g));
        EXPECT_TRUE(same_picture(want, canvas_of(image_buffer)));
    }
}

// --- Input outside the data model -------------------------------------------

TEST_F(ComposeLayers, RectanglesAreClippedToCanvasAndLayer) {
    // Canvas 16 x 10, layer stride 12 with 20 rows.
    struct clip_case {
        const char* name;
        layout_fields fields;
    };
    const clip_case cases[] = {
        {"past the right edge", {8, 3, 12, 2, 0, 0, 0, 0, 0, 0}},
        {"past the bottom edge", {4, 6, 3, 7, 0, 0, 0, 0, 0, 0}},
        {"past the bottom right corner", {0, 5, 0, 0, 1, 10, 10, 10, 6, 0}},
        {"wider than the layer's stride", {15, 2, 0, 1, 0, 0, 0, 0, 0, 0}},
        {"past the layer's rows", {0, 5, 0, 0, 3, 4, 8, 1, 1, 0}},
        {"band wholly past the layer's rows", {0, 5, 0, 0, 5, 4, 8, 1, 1, 0}},
        {"largest band row", {0, 65535, 0, 0, 255, 4, 8, 1, 1, 0}},
        {"largest x", {4, 4, 65535, 0, 0, 4, 4, 2, 2, 0}},
        {"largest y", {4, 4, 0, 65535, 0, 4, 4, 2, 2, 0}},
        {"largest width and height", {65535, 65535, 0, 0, 0, 65535, 65535, 3, 2, 0}},
    };
    for (const clip_case& c : cases) {
        SCOPED_TRACE(c.name);
        group g = make_group(16, 10, 12, 20, c.fields, 9);
        picture want = model(g.base, g.layer, g.layout, g.palettes);
        ASSERT_TRUE(compose(g));
        EXPECT_FALSE(refused_any);
        EXPECT_TRUE(same_picture(want, canvas_of(image_buffer)));
        EXPECT_TRUE(work_untouched_from(16 * 10 * 2));
    }
}

TEST_F(ComposeLayers, RightEdgeDoesNotWrapIntoTheNextRow) {
    group g;
    g.base = make_tim8(4, 3, words(256, 0x0100), {});
    g.layer = make_tim8(8, 3, {}, bytes(24, 1));
    g.layout = make_layout_record({8, 2, 2, 0, 0, 0, 0, 0, 0, 0});
    g.palettes = palettes_of({0, 0x0042});
    ASSERT_TRUE(compose(g));
    const std::uint16_t want[3][4] = {
        {0x0100, 0x0100, 0x0042, 0x0042},
        {0x0100, 0x0100, 0x0042, 0x0042},
        {0x0100, 0x0100, 0x0100, 0x0100},
    };
    for (std::int32_t y = 0; y < 3; ++y)
        for (std::int32_t x = 0; x < 4; ++x) EXPECT_EQ(word(x, y), want[y][x]) << "x " << x << ", y " << y;
}

TEST_F(ComposeLayers, CanvasMustFitImageBufferAtThreeBytesAPixel) {
    struct size_case {
        std::uint16_t width_units;
        std::uint16_t rows;
        bool accepted;
    };
    const size_case cases[] = {
        {160, 240, true},   // 320 x 240
        {160, 320, true},   // 320 x 320 x 3 = 307,200 bytes exactly
        {160, 321, false},  // 308,160 bytes
        {65535, 1, false},  // 131,070 pixels wide
        {65535, 65535, false},
        {0, 65535, true},   // width 0: an empty canvas
        {160, 0, true},     // height 0
    };
    // The base holds only its header and two pixels; every pixel past them
    // reads as index 0, whose colour differs from that of the buffer's fill.
    words clut(256, 0x1111);
    clut[0] = 0x2A55;
    const bytes real_pixels = {0, 0};
    for (const size_case& c : cases) {
        std::int32_t width = 2 * c.width_units;
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(c.rows));
        reset_state();
        group g;
        g.base = make_tim8(2, 1, clut, real_pixels);
        std::size_t block = image_block(g.base);
        g.base[block + 8] = static_cast<std::uint8_t>(c.width_units);
        g.base[block + 9] = static_cast<std::uint8_t>(c.width_units >> 8);
        g.base[block + 10] = static_cast<std::uint8_t>(c.rows);
        g.base[block + 11] = static_cast<std::uint8_t>(c.rows >> 8);
        g.layer = make_tim8(4, 4, {}, bytes(16, 1));
        g.layout = make_layout_record({4, 4, 0, 0, 0, 4, 4, 8, 0, 0});
        g.palettes = palettes_of({0, 0x0033});

        bool result = compose(g);
        EXPECT_EQ(result, c.accepted);
        EXPECT_EQ(refused_any, !c.accepted);
        if (c.accepted) {
            ASSERT_EQ(image_width, width);
            ASSERT_EQ(image_height, c.rows);
            words got = canvas_of(image_buffer);
            for (std::size_t k = 0; k < got.size(); ++k) {
                std::size_t x = k % static_cast<std::size_t>(width), y = k / static_cast<std::size_t>(width);
                bool in_rectangle = (x < 4 || (x >= 8 && x < 12)) && y < 4;
                ASSERT_EQ(got[k], in_rectangle ? 0x0033 : 0x2A55) << "word " << k;
            }
        } else {
            // Refused with a reason that names the size; nothing the caller
            // relies on has changed.
            EXPECT_NE(std::strstr(last_refusal.text, std::to_string(width).c_str()), nullptr) << last_refusal.text;
            EXPECT_NE(std::strstr(last_refusal.text, std::to_string(c.rows).c_str()), nullptr) << last_refusal.text;
            EXPECT_EQ(image_width, -7);
            EXPECT_EQ(image_height, -9);
            EXPECT_EQ(bytes(image_buffer, image_buffer + g.base.size()), g.base);
            EXPECT_EQ(bytes(layer_buffer, layer_buffer + g.layer.size()), g.layer);
            EXPECT_TRUE(work_untouched_from(0));
        }
    }
}

TEST_F(ComposeLayers, BytesPastTheDecodedBlocksReadAsZero) {
    // Base 40 x 30 (its pixels from byte 544), layer stride 36 with 50 rows
    // (its pixels from byte 544); both rectangles cover layer rows 0-21.
    const layout_fields fields = {30, 12, 2, 3, 1, 36, 10, 4, 14, 0};
    constexpr std::size_t pixels_at = 544;
    struct cut_case {
        const char* name;
        std::size_t base_size, layer_size, layout_size;
        std::vector<std::pair<std::size_t, std::uint8_t>> layer_patches;
    };
    const cut_case cases[] = {
        {"base cut inside its pixels", pixels_at + 40 * 3 + 7, whole, whole, {}},
        {"base cut before its row count", pixels_at - 2, whole, whole, {}},
        {"base cut inside its CLUT", 300, whole, whole, {}},
        {"base empty", 0, whole, whole, {}},
        {"layer cut inside a row", whole, pixels_at + 36 * 7 + 5, whole, {}},
        {"layer cut before its row count", whole, pixels_at - 2, whole, {}},
        {"layer cut inside its CLUT length", whole, 9, whole, {}},
        {"layer rows and width larger than its bytes", whole, whole, whole,
         {{532 + 8, 0xFF}, {532 + 9, 0xFF}, {532 + 10, 0xFF}, {532 + 11, 0xFF}}},
        {"layer CLUT length past the layer", whole, whole, whole, {{8, 0xFF}, {9, 0xFF}, {10, 0xFF}}},
        {"layout record cut after its band byte", whole, whole, 9, {}},
        {"layout record empty", whole, whole, 0, {}},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.name);
        group g = make_group(40, 30, 36, 50, fields, 13);
        for (const auto& [at, value] : c.layer_patches) g.layer[at] = value;
        picture want = model(cut(g.base, c.base_size), cut(g.layer, c.layer_size), cut(g.layout, c.layout_size),
                             g.palettes);
        ASSERT_TRUE(compose(g, c.base_size, c.layer_size, c.layout_size));
        EXPECT_EQ(image_width, want.width);
        EXPECT_EQ(image_height, want.height);
        EXPECT_TRUE(same_picture(want, canvas_of(image_buffer)));
    }
}

TEST_F(ComposeLayers, LayerRowsReachingPastLayerBufferAreDropped) {
    // A layer that fills layer_buffer to its last byte and claims rows of
    // 131,070 bytes: rows 0 and 1 lie inside the buffer; row 2 would end
    // past it, so it is not moved and draws nothing, although its first
    // bytes were decoded.
    group g;
    g.base = make_tim8(8, 4, words(256, 0x0100), {});
    g.layer = make_tim8(2, 1, {}, {});
    std::size_t block = image_block(g.layer);
    g.layer[block + 8] = 0xFF;  // width 65,535 units
    g.layer[block + 9] = 0xFF;
    g.layer[block + 10] = 3;    // 3 rows
    g.layer.resize(static_cast<std::size_t>(layer_buffer_size));
    std::fill(g.layer.begin() + static_cast<std::ptrdiff_t>(block + 12), g.layer.end(), 1);
    g.layout = make_layout_record({8, 4, 0, 0, 0, 0, 0, 0, 0, 0});
    g.palettes = palettes_of({0, 0x0042});
    ASSERT_TRUE(compose(g));
    for (std::int32_t y = 0; y < 4; ++y)
        for (std::int32_t x = 0; x < 8; ++x)
            EXPECT_EQ(word(x, y), y < 2 ? 0x0042 : 0x0100) << "x " << x << ", y " << y;
}

TEST_F(ComposeLayers, ShortBaseClutReadsZeroPastTheBase) {
    // A base with a 16-word CLUT: colour word i lies at base byte 20 + 2i
    // whatever the CLUT's length, and reads as 0 past the base's last byte.
    words clut(16);
    for (std::size_t i = 0; i < 16; ++i) clut[i] = static_cast<std::uint16_t>(0x0100 + i);
    group g;
    g.base = make_tim_indexed(9, 16, 1, clut, 2, 1, {3, 15, 255, 120});  // 68 bytes
    g.layer = make_tim8(2, 1, {}, {});
    g.layout = make_layout_record({});
    g.palettes = palettes_of({});
    ASSERT_TRUE(compose(g));
    ASSERT_EQ(image_width, 4);
    ASSERT_EQ(image_height, 1);
    EXPECT_EQ(word(0, 0), 0x0103);
    EXPECT_EQ(word(1, 0), 0x010F);
    EXPECT_EQ(word(2, 0), 0x0000);  // bytes 530-531: past the base
    EXPECT_EQ(word(3, 0), 0x0000);  // bytes 260-261: past the base
}

// --- blit_layer on its own --------------------------------------------------

TEST_F(ComposeLayers, BlitLayerClipsNegativePositionsAndIgnoresOtherPalettes) {
    image_width = 4;
    image_height = 4;
    std::memset(work_buffer, 0, 32);
    // 4 rows of stride 4, all index 1, after 4 more such rows that lie before
    // the layer and 4 after it: reading them would draw.
    const bytes layer_store(48, 1);
    const std::uint8_t* layer = layer_store.data() + 16;
    group_palettes.words[2] = 0x11;
    group_palettes.words[512 + 2] = 0x22;
    struct blit_case {
        const char* name;
        std::int32_t palette, source_row, width, height, x, y;
        std::int32_t column_begin, column_end, row_begin, row_end;  // the canvas words drawn
        std::uint8_t low_byte;
    };
    const blit_case cases[] = {
        {"negative x and y", 0, 0, 3, 3, -1, -2, 0, 2, 0, 1, 0x11},
        {"negative source row", 0, -3, 4, 5, 0, 0, 0, 4, 3, 4, 0x11},
        {"second palette", 1, 0, 2, 2, 0, 0, 0, 2, 0, 2, 0x22},
        {"palette past palette_store", 2, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0},
        {"negative palette", -1, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0},
        {"negative width", 0, 0, -2, 2, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const blit_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(work_buffer, 0, 32);
        blit_layer(group_palettes, image_width, image_height, layer, c.palette, c.source_row, 4, 4, c.width, c.height, c.x, c.y);
        for (std::int32_t y = 0; y < 4; ++y)
            for (std::int32_t x = 0; x < 4; ++x) {
                bool drawn = x >= c.column_begin && x < c.column_end && y >= c.row_begin && y < c.row_end;
                EXPECT_EQ(work_buffer[2 * (y * 4 + x)], drawn ? c.low_byte : 0) << "x " << x << ", y " << y;
            }
        EXPECT_TRUE(work_untouched_from(32));
    }
}

}  // namespace
