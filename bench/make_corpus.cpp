// Writes the batch benchmark's corpus: generated game files of every kind
// the converter reads, about 50 MB in all.
//
//   P###.TIM   plain TIM images (4-bit, 8-bit, 16-bit)
//   K###.TIM   one packed block holding a TIM image
//   A###.PAK   archives of plain and packed TIM images and palette blocks
//   C###.PAK   archives holding a composite group (packed base, packed
//              sprite sheet, two palette blocks, layout record) and more
//
// Every name differs before its first point, so no two inputs write the
// same BMP file.
//
// Usage: make_corpus FOLDER [SCALE]   (SCALE multiplies the file counts; 1)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "data_sets.h"
#include "tools/fixtures.h"
#include "tools/packer.h"

namespace {

struct picture_size {
    std::uint16_t width, height;
};

// The pictures a file may hold, by kind, in sizes a game uses.
bytes picture(std::uint32_t n, std::uint32_t seed) {
    static const picture_size art8_sizes[] = {{256, 256}, {320, 240}, {512, 256}, {384, 240}};
    static const picture_size art4_sizes[] = {{256, 256}, {512, 256}, {512, 512}, {640, 240}};
    static const picture_size photo_sizes[] = {{256, 192}, {320, 240}, {256, 256}};
    switch (n % 3) {
    case 0: {
        const picture_size s = art8_sizes[seed % 4];
        return art8_tim(s.width, s.height, seed);
    }
    case 1: {
        const picture_size s = art4_sizes[seed % 4];
        return art4_tim(s.width, s.height, seed);
    }
    default: {
        const picture_size s = photo_sizes[seed % 3];
        return photo16_tim(s.width, s.height, seed);
    }
    }
}

std::string numbered(const char* prefix, std::uint32_t n, const char* suffix) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%03u%s", prefix, n, suffix);
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: make_corpus FOLDER [SCALE]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const double scale = argc == 3 ? std::atof(argv[2]) : 1.0;
    auto count = [scale](std::uint32_t n) { return static_cast<std::uint32_t>(n * scale + 0.5); };
    std::size_t files = 0, total = 0;
    auto put = [&](const std::string& name, const bytes& content) {
        write_file(folder + "/" + name, content);
        ++files;
        total += content.size();
    };

    std::uint32_t seed = 1000;
    for (std::uint32_t n = 0; n < count(180); ++n) put(numbered("P", n, ".TIM"), picture(n, ++seed));
    for (std::uint32_t n = 0; n < count(160); ++n) put(numbered("K", n, ".TIM"), pack_block(picture(n, ++seed)));

    // Archives: two to four pictures, some packed, with a palette block
    // between them now and then; kept under the converter's file size.
    for (std::uint32_t n = 0; n < count(100); ++n) {
        std::vector<bytes> blocks;
        std::size_t size = 0;
        const std::uint32_t pictures = 2 + n % 3;
        for (std::uint32_t k = 0; k < pictures; ++k) {
            bytes tim = picture(n + k, ++seed);
            bytes block = (n + k) % 2 == 0 ? pack_block(tim) : tim;
            if (size + block.size() > 400000) continue;
            size += block.size();
            blocks.push_back(std::move(block));
            if (k == 0) blocks.push_back(make_clut_block(ramp_palette(256, seed)));
        }
        put(numbered("A", n, ".PAK"), make_archive(blocks));
    }

    // Composite groups: a 320 x 240 base and a 128 x 192 sprite sheet, then
    // a plain picture after the group.
    for (std::uint32_t n = 0; n < count(90); ++n) {
        ++seed;
        bytes base = art8_tim(320, 240, seed);
        bytes sheet = art8_tim(128, 192, seed + 7);
        layout_fields layout{64, 48, static_cast<std::uint16_t>(10 + n % 200), static_cast<std::uint16_t>(20 + n % 150),
                             static_cast<std::uint8_t>(1 + n % 3), 96, 48, 150, static_cast<std::uint16_t>(n % 180), 0};
        put(numbered("C", n, ".PAK"),
            make_archive({pack_block(base), pack_block(sheet), make_clut_block(ramp_palette(256, seed)),
                          make_clut_block(ramp_palette(256, seed + 1)), make_layout_record(layout),
                          picture(n, seed + 2)}));
    }
    std::printf("%zu files, %zu bytes\n", files, total);
    return 0;
}
