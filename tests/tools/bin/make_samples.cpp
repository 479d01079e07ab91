// Writes the bundled sample files into a folder: a TIM image of each depth,
// a file that is one packed block, and an archive with TIM images, a
// palette block, a packed picture and a composite group.
//
// Usage: make_samples FOLDER
#include <cmath>
#include <cstdio>
#include <string>

#include "tools/fixtures.h"
#include "tools/packer.h"

namespace {

std::uint16_t colour(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
    return static_cast<std::uint16_t>((red & 31) | (green & 31) << 5 | (blue & 31) << 10);
}

// A sky-to-sea gradient with a sun: 16-bit direct colour.
bytes title_picture() {
    constexpr std::uint16_t width = 96, height = 64;
    std::vector<std::uint16_t> words;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double dx = x - 64.0, dy = y - 20.0;
            bool sun = dx * dx + dy * dy < 100.0;
            words.push_back(sun ? colour(31, 28, 8)
                                : y < 40 ? colour(8 + y / 4, 12 + y / 3, 31) : colour(2, 8 + (x + y) % 6, 20));
        }
    return make_tim16(width, height, words);
}

// A 256-colour palette of hues, and a picture of rings through it.
std::vector<std::uint16_t> rainbow() {
    std::vector<std::uint16_t> clut;
    for (int k = 0; k < 256; ++k) {
        double t = k / 256.0 * 6.283185307179586;
        clut.push_back(colour(static_cast<std::uint32_t>(15.5 + 15.5 * std::sin(t)),
                              static_cast<std::uint32_t>(15.5 + 15.5 * std::sin(t + 2.1)),
                              static_cast<std::uint32_t>(15.5 + 15.5 * std::sin(t + 4.2))));
    }
    return clut;
}

bytes rings_picture(std::uint16_t width, std::uint16_t height) {
    bytes pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double dx = x - width / 2.0, dy = y - height / 2.0;
            pixels.push_back(static_cast<std::uint8_t>(std::sqrt(dx * dx + dy * dy) * 6));
        }
    return make_tim8(width, height, rainbow(), pixels);
}

// A 4-bit checker of sixteen grey levels, two pixels a byte.
bytes checker_picture() {
    std::vector<std::uint16_t> greys;
    for (std::uint32_t k = 0; k < 16; ++k) greys.push_back(colour(2 * k, 2 * k, 2 * k));
    constexpr std::uint16_t units = 8, height = 32;  // 32 x 32 pixels
    bytes pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 32; x += 2) {
            auto level = [&](int px) { return static_cast<std::uint8_t>(((px / 4 + y / 4) % 2) * 8 + (px + y) % 8); };
            pixels.push_back(static_cast<std::uint8_t>(level(x) | level(x + 1) << 4));
        }
    return make_tim_indexed(8, 16, 1, greys, units, height, pixels);
}

// A composite group: a base room, a sheet of two sprite bands, palettes and
// a layout record that puts a sprite from each band on the base.
std::vector<bytes> composite_group() {
    constexpr std::uint16_t width = 64, height = 48;
    std::vector<std::uint16_t> base_clut = {colour(6, 4, 2), colour(12, 9, 5), colour(20, 20, 24)};
    bytes base_pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) base_pixels.push_back(static_cast<std::uint8_t>(y < 30 ? 2 : (x / 8 + y / 8) % 2));
    bytes base = make_tim8(width, height, base_clut, base_pixels);

    constexpr std::uint16_t sheet_width = 16, band = 16;
    bytes sheet_pixels;
    for (int y = 0; y < 2 * band; ++y)
        for (int x = 0; x < sheet_width; ++x) {
            double dx = x - 7.5, dy = y % band - 7.5;
            bool inside = dx * dx + dy * dy < 40.0;
            sheet_pixels.push_back(static_cast<std::uint8_t>(inside ? (y < band ? 1 : 2) : 0));
        }
    bytes layer = make_tim8(sheet_width, 2 * band, {}, sheet_pixels);

    std::vector<std::uint16_t> sprites = {0, colour(31, 8, 8), colour(8, 31, 8)};
    layout_fields layout{16, band, 8, 24, 1, 16, band, 36, 20, 0};
    return {pack_block(base), pack_block(layer), make_clut_block(sprites), make_clut_block({}),
            make_layout_record(layout)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_samples FOLDER\n");
        return 2;
    }
    std::string folder = argv[1];
    write_file(folder + "/TITLE.TIM", title_picture());
    write_file(folder + "/RINGS.TIM", rings_picture(64, 64));
    write_file(folder + "/CHECKER.TIM", checker_picture());
    write_file(folder + "/PACKED.TIM", pack_block(rings_picture(128, 96)));

    std::vector<bytes> entries = {checker_picture(), make_clut_block(rainbow()), pack_block(title_picture())};
    for (bytes& entry : composite_group()) entries.push_back(entry);
    entries.push_back(rings_picture(32, 32));
    write_file(folder + "/ROOM.PAK", make_archive(entries));
    return 0;
}
