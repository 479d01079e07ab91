// Writes the seed corpora of the fuzz targets: small TIM images of each
// depth, packed blocks, archives and a composite group, made by the
// project's own fixture builders and test encoder.
//
// Usage: make_fuzz_seeds CORPUS_FOLDER   (writes CORPUS_FOLDER/{convert,unpack,tim,rebuild,pack,disc}/seed-*)
#include <cstdio>
#include <string>

#include "tools/disc_fixture.h"
#include "tools/fixtures.h"
#include "tools/packer.h"

namespace {

bytes pattern_bytes(std::size_t size, std::uint32_t seed) {
    bytes out;
    std::uint32_t state = seed;
    for (std::size_t k = 0; k < size; ++k) {
        state = state * 1103515245u + 12345u;
        out.push_back(static_cast<std::uint8_t>(k % 7 == 0 ? state >> 24 : k / 5));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds CORPUS_FOLDER\n");
        return 2;
    }
    std::string root = argv[1];
    std::vector<std::uint16_t> clut = {0, 0x7FFF, 0x001F, 0x03E0, 0x7C00, 0x8000};
    bytes tim4 = make_tim_indexed(8, 16, 1, clut, 2, 4, pattern_bytes(16, 1));
    bytes tim8 = make_tim8(6, 5, clut, pattern_bytes(30, 2));
    bytes tim16 = make_tim16(3, 4, {0x001F, 0x7C00, 0x83E0, 0x7FFF});
    bytes cut = tim8;
    cut.resize(cut.size() / 2);

    auto put = [&](const std::string& target, const std::string& name, const bytes& content) {
        write_file(root + "/" + target + "/seed-" + name, content);
    };
    put("tim", "4bit", tim4);
    put("tim", "8bit", tim8);
    put("tim", "16bit", tim16);
    put("tim", "cut", cut);

    pack_options small_segments;
    small_segments.segment_symbols = 7;
    put("unpack", "empty", pack_block({}));
    put("unpack", "one-byte", pack_block({0x41}));
    put("unpack", "pattern", pack_block(pattern_bytes(3000, 3)));
    put("unpack", "segments", pack_block(pattern_bytes(400, 4), small_segments));
    put("unpack", "runs", pack_block(bytes(5000, 0x20)));
    put("unpack", "tim8", pack_block(tim8));

    layout_fields layout{4, 2, 1, 1, 1, 3, 2, 2, 3, 0};
    bytes base = make_tim8(8, 6, clut, pattern_bytes(48, 5));
    bytes layer = make_tim8(4, 4, {}, pattern_bytes(16, 6));
    put("convert", "4bit", tim4);
    put("convert", "8bit", tim8);
    put("convert", "16bit", tim16);
    put("convert", "packed", pack_block(tim4));
    put("convert", "archive", make_archive({tim4, make_clut_block(clut), pack_block(tim16), bytes(28, 1), tim8}));
    put("convert", "composite", make_archive({pack_block(base), pack_block(layer), make_clut_block(clut),
                                              make_clut_block({}), make_layout_record(layout), tim16}));

    // timpack's rebuild: archives whose pictures it puts back (TIM images
    // and packed blocks between other blocks, a composite group beside
    // them), and a packed block of small segments.
    put("rebuild", "archive", make_archive({tim4, make_clut_block(clut), pack_block(tim16), bytes(28, 1), tim8}));
    put("rebuild", "packed-archive", make_archive({pack_block(tim8), pack_block(tim4, small_segments), tim16}));
    put("rebuild", "composite", make_archive({pack_block(base), pack_block(layer), make_clut_block(clut),
                                              make_clut_block({}), make_layout_record(layout), tim16,
                                              pack_block(tim4)}));
    put("rebuild", "packed-segments", pack_block(tim8, small_segments));

    // The disc reader: a form byte (0 cooked, 1 Mode 1, 2 Mode 2, 3 raw as
    // it is, 4 a cue sheet), then the image from sector 16 on.
    const sample_disc disc = make_sample_disc();
    auto from_sector_16 = [](std::uint8_t form, const bytes& image, std::size_t sector_size) {
        bytes seed{form};
        seed.insert(seed.end(), image.begin() + static_cast<std::ptrdiff_t>(16 * sector_size), image.end());
        return seed;
    };
    put("disc", "cooked", from_sector_16(0, disc.image, 2048));
    put("disc", "mode1", from_sector_16(1, disc.image, 2048));
    put("disc", "mode2", from_sector_16(2, disc.image, 2048));
    put("disc", "raw", from_sector_16(3, wrap_raw(disc.image, false, {disc.bg_extent}), 2352));
    const std::string cue = "FILE \"GAME.BIN\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                            "  TRACK 02 MODE2/2352\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n";
    bytes cue_seed{4};
    cue_seed.insert(cue_seed.end(), cue.begin(), cue.end());
    put("disc", "cue", cue_seed);

    // The encoder's round trip: three bytes of options (bit 0 of the first
    // the cost-driven parse, bit 1 matches, bits 2 to 4 the window; the
    // second the segment size; the third's top bit doubles the bytes
    // around a filler), then the bytes to encode.
    auto encoder_seed = [&](std::uint8_t how, std::uint8_t segments, std::uint8_t stretch, const bytes& data) {
        bytes seed = {how, segments, stretch};
        seed.insert(seed.end(), data.begin(), data.end());
        return seed;
    };
    bytes pattern = pattern_bytes(3000, 7);
    put("pack", "pattern", encoder_seed(0x03, 0, 0, pattern));
    put("pack", "pattern-lazy", encoder_seed(0x02, 0, 0, pattern));
    put("pack", "far-and-near", encoder_seed(0x03, 1, 0x80 | 80, pattern_bytes(1500, 8)));
    put("pack", "window-8k", encoder_seed(0x0B, 7, 0x80 | 40, pattern_bytes(3000, 9)));
    put("pack", "literals", encoder_seed(0x00, 5, 0, pattern_bytes(2000, 10)));
    put("pack", "runs", encoder_seed(0x03, 0, 0, bytes(600, 0)));
    put("pack", "tim4", encoder_seed(0x03, 2, 0, tim4));
    return 0;
}
