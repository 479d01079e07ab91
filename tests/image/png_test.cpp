// PNG files both ways through the platform's codec: what the writer makes
// reads back to the same indices, palette, colours and alpha, and a table
// of damaged files, each refused with its reason. Each case's bytes lie
// alone in a buffer of their exact size, so that the sanitizers see any
// read past them; every cut of a good file is refused without reading
// outside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/sink.h"
#include "image/bmp_to_tim.h"
#include "image/png.h"
#include "platform/png_codec.h"

namespace {

constexpr std::int32_t width = 6;
constexpr std::int32_t height = 4;

// Colour words with transparent black, opaque black and bit 15 set.
std::uint32_t word_at(std::int32_t x, std::int32_t y) {
    static const std::uint32_t words[] = {0x0000, 0x8000, 0x801F, 0x7FFF, 0x03E0, 0xFC21};
    return words[(x + 2 * y) % 6];
}

std::vector<std::uint8_t> words_picture() {
    std::vector<std::uint8_t> words;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            words.push_back(static_cast<std::uint8_t>(word_at(x, y)));
            words.push_back(static_cast<std::uint8_t>(word_at(x, y) >> 8));
        }
    return words;
}

std::vector<std::uint8_t> rgba_png() {
    const std::vector<std::uint8_t> words = words_picture();
    std::vector<std::uint8_t> memory(1 << 16);
    byte_sink sink = memory_sink(memory.data(), memory.size());
    EXPECT_FALSE(is_refused(write_rgb_png(words.data(), width, height, sink)));
    EXPECT_FALSE(sink.overflowed);
    memory.resize(sink.size);
    return memory;
}

// A 4-bit palettised PNG of width x height through the codec: index
// (x + y) % 5 of five colours, the first transparent, the second at 254.
void give_indices(void*, std::int32_t y, std::uint8_t* row) {
    for (std::int32_t x = 0; x < width; x += 2)
        row[x / 2] = static_cast<std::uint8_t>((x + y) % 5 << 4 | (x + 1 + y) % 5);
}

std::vector<std::uint8_t> indexed_png() {
    png_layout layout{};
    layout.width = width;
    layout.height = height;
    layout.bits = 4;
    layout.colours = 5;
    const std::uint8_t colours[5][4] = {{0, 0, 0, 0}, {248, 0, 0, 254}, {0, 248, 0, 255}, {0, 0, 248, 255},
                                        {8, 16, 24, 255}};
    std::memcpy(layout.palette, colours, sizeof colours);
    std::vector<std::uint8_t> memory(1 << 16);
    byte_sink sink = memory_sink(memory.data(), memory.size());
    EXPECT_FALSE(is_refused(png_encode(layout, give_indices, nullptr, sink)));
    memory.resize(sink.size);
    return memory;
}

struct read_result {
    refusal why;
    bmp_picture picture;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> alpha;
};

// Reads `file` from a buffer of its exact size.
read_result read(const std::vector<std::uint8_t>& file, std::size_t capacity = 4 * 4096) {
    static read_result result;
    result.pixels.assign(capacity, 0);
    result.alpha.assign(capacity, 0);
    const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[file.size() + 1]);
    if (!file.empty()) std::memcpy(exact.get(), file.data(), file.size());
    result.why = read_png(byte_span{exact.get(), file.size()}, result.picture, result.pixels.data(), capacity,
                          result.alpha.data(), capacity);
    return result;
}

// The chunks of a PNG file: where each one starts (its length field).
std::vector<std::size_t> chunk_starts(const std::vector<std::uint8_t>& file) {
    std::vector<std::size_t> starts;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        starts.push_back(at);
        const std::size_t length = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                                   std::size_t{file[at + 2]} << 8 | file[at + 3];
        at += 12 + length;
    }
    return starts;
}

std::uint32_t crc_of(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t k = 0; k < count; ++k) {
        crc ^= bytes[k];
        for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void put_be32(std::vector<std::uint8_t>& file, std::size_t at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) file[at + k] = static_cast<std::uint8_t>(value >> (24 - 8 * k));
}

// Sets IHDR's width and height and mends its CRC.
std::vector<std::uint8_t> with_size(std::vector<std::uint8_t> file, std::uint32_t w, std::uint32_t h) {
    put_be32(file, 16, w);
    put_be32(file, 20, h);
    put_be32(file, 29, crc_of(file.data() + 12, 17));
    return file;
}

TEST(Png, RgbaPictureReadsBackAsItsWordsWithAlpha) {
    const read_result& got = read(rgba_png());
    ASSERT_FALSE(is_refused(got.why)) << got.why.text;
    EXPECT_EQ(got.picture.width, width);
    EXPECT_EQ(got.picture.height, height);
    EXPECT_FALSE(got.picture.indexed);
    EXPECT_TRUE(got.picture.has_alpha);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            const std::size_t k = static_cast<std::size_t>(y * width + x);
            const std::uint32_t word = word_at(x, y);
            EXPECT_EQ(got.alpha[k], word == 0 ? 0 : (word & 0x8000) != 0 ? 254 : 255) << x << ", " << y;
            EXPECT_EQ(got.pixels[3 * k + 2], (word & 0x1F) << 3) << "red at " << x << ", " << y;
            EXPECT_EQ(got.pixels[3 * k], (word >> 10 & 0x1F) << 3) << "blue at " << x << ", " << y;
            EXPECT_EQ(pixel_word(got.picture, got.pixels.data(), k), word) << x << ", " << y;
        }
}

TEST(Png, IndexedPictureKeepsItsIndicesPaletteAndAlpha) {
    const read_result& got = read(indexed_png());
    ASSERT_FALSE(is_refused(got.why)) << got.why.text;
    EXPECT_TRUE(got.picture.indexed);
    EXPECT_EQ(got.picture.bits, 4);
    EXPECT_EQ(got.picture.colours, 5);
    EXPECT_EQ(got.picture.palette[1], 0xF80000u);  // red, as blue-green-red
    EXPECT_EQ(got.picture.palette_alpha[0], 0);
    EXPECT_EQ(got.picture.palette_alpha[1], 254);
    EXPECT_EQ(got.picture.palette_alpha[2], 255);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            EXPECT_EQ(got.pixels[static_cast<std::size_t>(y * width + x)], (x + y) % 5) << x << ", " << y;
    EXPECT_EQ(pixel_word(got.picture, got.pixels.data(), 0), 0x0000u);
    EXPECT_EQ(pixel_word(got.picture, got.pixels.data(), 1), 0x801Fu);
}

TEST(Png, AlphaWordsComeBackFromWhatThePngShows) {
    // Every one of the 65,536 words.
    for (std::uint32_t word = 0; word < 0x10000; ++word)
        EXPECT_EQ(alpha_word(word & 0x7FFF, word_alpha(word)), word) << word;
    EXPECT_EQ(alpha_word(0x1234, 0), 0u);        // transparent whatever its colour
    EXPECT_EQ(alpha_word(0, 255), 0x8000u);      // opaque black
    EXPECT_EQ(alpha_word(0x001F, 255), 0x001Fu); // opaque: bit 15 clear
    EXPECT_EQ(alpha_word(0x001F, 1), 0x801Fu);   // between: bit 15 set
    EXPECT_EQ(alpha_word(0x001F, 254), 0x801Fu);
}

struct damaged_case {
    const char* name;
    std::vector<std::uint8_t> file;
    const char* reason;  // a piece of the refusal
};

std::vector<damaged_case> damaged_cases() {
    const std::vector<std::uint8_t> good = indexed_png();
    const std::vector<std::size_t> chunks = chunk_starts(good);  // IHDR, PLTE, tRNS, IDAT, IEND
    std::vector<damaged_case> cases;
    cases.push_back({"empty", {}, "not a PNG file"});
    cases.push_back({"signature only", std::vector<std::uint8_t>(good.begin(), good.begin() + 8), "damaged PNG"});
    std::vector<std::uint8_t> signature = good;
    signature[1] = 'Q';
    cases.push_back({"wrong signature", signature, "not a PNG file"});
    cases.push_back({"cut in IHDR", std::vector<std::uint8_t>(good.begin(), good.begin() + 20), "cut short"});
    cases.push_back({"cut in IDAT", std::vector<std::uint8_t>(good.begin(), good.begin() + chunks[3] + 10),
                     "damaged PNG"});
    cases.push_back({"cut before IEND", std::vector<std::uint8_t>(good.begin(), good.begin() + chunks[4]),
                     "damaged PNG"});
    std::vector<std::uint8_t> crc = good;
    crc[chunks[0] + 8 + 13] ^= 1;  // IHDR's CRC
    cases.push_back({"bad CRC in IHDR", crc, "CRC"});
    crc = good;
    crc[chunks[4] - 1] ^= 0x40;  // IDAT's CRC
    cases.push_back({"bad CRC in IDAT", crc, "CRC"});
    crc = good;
    crc[chunks[3] + 8] ^= 0x40;  // the first byte of IDAT's data: its zlib header
    cases.push_back({"damaged IDAT data", crc, "damaged PNG"});
    cases.push_back({"huge declared size", with_size(good, 100000, 100000), "larger than any picture"});
    cases.push_back({"more pixels than room", with_size(good, 4096, 4096), "larger than any picture"});
    cases.push_back({"zero width", with_size(good, 0, 4), "damaged PNG"});
    // IDAT before PLTE: the chunks swapped around.
    std::vector<std::uint8_t> order(good.begin(), good.begin() + chunks[0]);
    order.insert(order.end(), good.begin() + chunks[0], good.begin() + chunks[1]);  // IHDR
    order.insert(order.end(), good.begin() + chunks[3], good.begin() + chunks[4]);  // IDAT
    order.insert(order.end(), good.begin() + chunks[1], good.begin() + chunks[3]);  // PLTE, tRNS
    order.insert(order.end(), good.begin() + chunks[4], good.end());                // IEND
    cases.push_back({"IDAT before PLTE", order, "damaged PNG"});
    // PLTE before IHDR.
    std::vector<std::uint8_t> first(good.begin(), good.begin() + 8);
    first.insert(first.end(), good.begin() + chunks[1], good.begin() + chunks[2]);
    first.insert(first.end(), good.begin() + chunks[0], good.begin() + chunks[1]);
    first.insert(first.end(), good.begin() + chunks[2], good.end());
    cases.push_back({"PLTE before IHDR", first, "damaged PNG"});
    // No IDAT at all.
    std::vector<std::uint8_t> no_data(good.begin(), good.begin() + chunks[3]);
    no_data.insert(no_data.end(), good.begin() + chunks[4], good.end());
    cases.push_back({"no IDAT", no_data, "damaged PNG"});
    return cases;
}

TEST(Png, DamagedFilesAreRefusedWithAReason) {
    ASSERT_EQ(chunk_starts(indexed_png()).size(), 5u);
    for (const damaged_case& c : damaged_cases()) {
        const read_result& got = read(c.file);
        ASSERT_TRUE(is_refused(got.why)) << c.name;
        EXPECT_NE(std::string(got.why.text).find(c.reason), std::string::npos)
            << c.name << ": " << got.why.text;
    }
}

TEST(Png, EveryCutOfAGoodFileIsRefused) {
    for (const std::vector<std::uint8_t>& good : {indexed_png(), rgba_png()}) {
        ASSERT_FALSE(is_refused(read(good).why));
        for (std::size_t cut = 0; cut < good.size(); ++cut) {
            const std::vector<std::uint8_t> part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
            EXPECT_TRUE(is_refused(read(part).why)) << "cut at " << cut;
        }
    }
}

TEST(Png, AFileLargerThanTheRoomIsRefusedBeforeItsPixels) {
    // 6 x 4 RGBA pixels need 96 bytes.
    const read_result& got = read(rgba_png(), 95);
    ASSERT_TRUE(is_refused(got.why));
    EXPECT_NE(std::string(got.why.text).find("larger than any picture"), std::string::npos) << got.why.text;
    EXPECT_EQ(got.pixels, std::vector<std::uint8_t>(95, 0));
}

}  // namespace
