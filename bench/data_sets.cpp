#include "data_sets.h"

#include <algorithm>
#include <cmath>

namespace {

// A small deterministic generator (xorshift with a multiply on output).
struct random_source {
    std::uint64_t state;
};

std::uint32_t next(random_source& r) {
    r.state ^= r.state << 13;
    r.state ^= r.state >> 7;
    r.state ^= r.state << 17;
    return static_cast<std::uint32_t>((r.state * 0x2545F4914F6CDD1DULL) >> 32);
}

std::uint32_t below(random_source& r, std::uint32_t bound) { return bound == 0 ? 0 : next(r) % bound; }

random_source seeded(std::uint32_t seed) { return random_source{0x9E3779B97F4A7C15ULL ^ (std::uint64_t{seed} << 17) ^ seed}; }

std::uint16_t colour_word(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
    return static_cast<std::uint16_t>(std::min(red, 31u) | std::min(green, 31u) << 5 | std::min(blue, 31u) << 10);
}

// An indexed picture of `colours` colours (16 or 256), one index a byte.
// The layout follows what a game's backgrounds and sprite sheets look like:
// a sky of horizontal bands, a horizon, filled shapes (some with a
// horizontal ramp), a tiled floor, a dithered patch and sparse noise.
bytes indexed_picture(std::uint32_t width, std::uint32_t height, std::uint32_t colours, std::uint32_t seed) {
    random_source r = seeded(seed);
    bytes pixels(std::size_t{width} * height, 0);
    auto at = [&](std::uint32_t x, std::uint32_t y) -> std::uint8_t& { return pixels[std::size_t{y} * width + x]; };
    const std::uint32_t ramp = colours / 4;  // indices per ramp

    // Sky: bands of one index each, darker to lighter.
    const std::uint32_t sky = height / 3;
    for (std::uint32_t y = 0; y < sky; ++y)
        for (std::uint32_t x = 0; x < width; ++x) at(x, y) = static_cast<std::uint8_t>(y * ramp / sky);

    // Ground below a wavy horizon, shaded by depth in bands.
    const double phase = below(r, 1000) / 100.0;
    for (std::uint32_t x = 0; x < width; ++x) {
        const auto top = static_cast<std::uint32_t>(sky + 12.0 * std::sin(x / 23.0 + phase) + 6.0 * std::sin(x / 7.0));
        for (std::uint32_t y = std::min(top, height); y < height; ++y)
            at(x, y) = static_cast<std::uint8_t>(ramp + (y - std::min(top, y)) * ramp / (height - sky + 13) % ramp);
    }

    // Filled rectangles and discs, flat or with a horizontal ramp.
    const std::uint32_t shapes = 6 + below(r, 6);
    for (std::uint32_t s = 0; s < shapes; ++s) {
        const std::uint32_t w = 8 + below(r, width / 3), h = 8 + below(r, height / 3);
        const std::uint32_t x0 = below(r, width - std::min(w, width - 1)), y0 = below(r, height - std::min(h, height - 1));
        const std::uint32_t base = 2 * ramp + below(r, std::max(2 * ramp - 6, 1u));
        const bool disc = below(r, 2) == 0, ramped = below(r, 3) == 0;
        for (std::uint32_t y = y0; y < std::min(y0 + h, height); ++y)
            for (std::uint32_t x = x0; x < std::min(x0 + w, width); ++x) {
                if (disc) {
                    const double dx = (x - x0 + 0.5) / w - 0.5, dy = (y - y0 + 0.5) / h - 0.5;
                    if (dx * dx + dy * dy > 0.25) continue;
                }
                at(x, y) = static_cast<std::uint8_t>(ramped ? base + (x - x0) * 7 / w : base);
            }
    }

    // A floor of 16 x 16 tiles drawn from four, in the bottom fifth.
    bytes tiles(4 * 256);
    for (auto& p : tiles) p = static_cast<std::uint8_t>(3 * ramp + below(r, std::max(ramp / 2, 2u)));
    for (std::uint32_t t = 0; t < 4; ++t)  // each tile has a frame
        for (std::uint32_t k = 0; k < 16; ++k) {
            tiles[t * 256 + k] = tiles[t * 256 + k * 16] = static_cast<std::uint8_t>(colours - 1);
        }
    const std::uint32_t floor_top = height - height / 5;
    std::uint32_t tile_choice = 0;
    for (std::uint32_t ty = floor_top; ty + 16 <= height; ty += 16)
        for (std::uint32_t tx = 0; tx + 16 <= width; tx += 16) {
            tile_choice = below(r, 5) == 0 ? below(r, 4) : tile_choice;
            for (std::uint32_t y = 0; y < 16; ++y)
                for (std::uint32_t x = 0; x < 16; ++x) at(tx + x, ty + y) = tiles[tile_choice * 256 + y * 16 + x];
        }

    // A dithered patch: two indices in a checkerboard.
    const std::uint32_t dx0 = below(r, width / 2), dy0 = below(r, height / 2);
    for (std::uint32_t y = dy0; y < std::min(dy0 + height / 6, height); ++y)
        for (std::uint32_t x = dx0; x < std::min(dx0 + width / 4, width); ++x)
            at(x, y) = static_cast<std::uint8_t>((x + y) % 2 == 0 ? ramp + 3 : 2 * ramp + 5);

    // Sparse noise: stars, specks.
    for (std::size_t k = 0; k < pixels.size() / 100; ++k)
        pixels[below(r, static_cast<std::uint32_t>(pixels.size()))] = static_cast<std::uint8_t>(below(r, colours));
    return pixels;
}

}  // namespace

std::vector<std::uint16_t> ramp_palette(std::uint32_t count, std::uint32_t seed) {
    random_source r = seeded(seed);
    std::vector<std::uint16_t> words(count);
    const std::uint32_t ramp = std::max(count / 4, 1u);
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t hue = k / ramp, step = k % ramp;
        const std::uint32_t light = step * 31 / std::max(ramp - 1, 1u);
        const std::uint32_t tint = below(r, 4);
        switch (hue) {
        case 0: words[k] = colour_word(light / 3 + tint, light / 2 + tint, light); break;  // sky blues
        case 1: words[k] = colour_word(light / 2, light, light / 4 + tint); break;        // greens
        case 2: words[k] = colour_word(light, light * 2 / 3, light / 3 + tint); break;    // browns
        default: words[k] = colour_word(light, light, light); break;                      // greys
        }
    }
    return words;
}

bytes art8_pixels(std::uint16_t width, std::uint16_t height, std::uint32_t seed) {
    return indexed_picture(width, height, 256, seed);
}

bytes art4_pixels(std::uint16_t width, std::uint16_t height, std::uint32_t seed) {
    bytes indices = indexed_picture(width, height, 16, seed);
    bytes packed(indices.size() / 2);
    for (std::size_t k = 0; k < packed.size(); ++k)
        packed[k] = static_cast<std::uint8_t>((indices[2 * k] & 15) | (indices[2 * k + 1] & 15) << 4);
    return packed;
}

std::vector<std::uint16_t> photo16_words(std::uint16_t width, std::uint16_t height, std::uint32_t seed) {
    random_source r = seeded(seed);
    const double a = below(r, 100) / 10.0, b = below(r, 100) / 10.0;
    std::vector<std::uint16_t> words(std::size_t{width} * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // Light falls off from a bright spot; colour drifts slowly;
            // sensor noise moves each channel by a step now and then.
            const double fx = x / double(width), fy = y / double(height);
            const double light = 0.55 + 0.35 * std::cos(3.0 * (fx - 0.3) + a) * std::cos(2.5 * (fy - 0.4) + b);
            const double texture = 0.08 * std::sin(x / 3.1 + std::sin(y / 5.3) * 2.0);
            auto channel = [&](double tint) {
                double v = 31.0 * std::clamp(light * tint + texture, 0.0, 1.0);
                std::uint32_t n = below(r, 8);
                if (n == 0) v -= 1.0;
                if (n == 1) v += 1.0;
                return static_cast<std::uint32_t>(std::clamp(v, 0.0, 31.0));
            };
            words[std::size_t{y} * width + x] = colour_word(channel(1.0), channel(0.8 + 0.2 * fy), channel(0.6 + 0.3 * fx));
        }
    return words;
}

bytes art8_tim(std::uint16_t width, std::uint16_t height, std::uint32_t seed) {
    return make_tim8(width, height, ramp_palette(256, seed), art8_pixels(width, height, seed));
}

bytes art4_tim(std::uint16_t width, std::uint16_t height, std::uint32_t seed) {
    return make_tim_indexed(8, 16, 1, ramp_palette(16, seed), static_cast<std::uint16_t>(width / 4), height,
                            art4_pixels(width, height, seed));
}

bytes photo16_tim(std::uint16_t width, std::uint16_t height, std::uint32_t seed) {
    return make_tim16(width, height, photo16_words(width, height, seed));
}

bytes text_bytes(std::size_t size, std::uint32_t seed) {
    static const char* const words[] = {
        "the", "of", "and", "a", "to", "in", "is", "you", "that", "it", "he", "was", "for", "on", "are",
        "as", "with", "his", "they", "at", "be", "this", "have", "from", "or", "one", "had", "by", "word",
        "but", "not", "what", "all", "were", "we", "when", "your", "can", "said", "there", "use", "an",
        "each", "which", "she", "do", "how", "their", "if", "will", "up", "other", "about", "out", "many",
        "then", "them", "these", "so", "some", "her", "would", "make", "like", "him", "into", "time",
        "has", "look", "two", "more", "write", "go", "see", "number", "no", "way", "could", "people",
        "castle", "sword", "village", "dragon", "princess", "forest", "tower", "magic", "potion", "gold",
        "knight", "shadow", "crystal", "journey", "ancient", "temple", "battle", "spirit", "kingdom"};
    constexpr std::uint32_t word_count = sizeof words / sizeof words[0];
    random_source r = seeded(seed);
    bytes out;
    bool sentence_start = true;
    std::uint32_t line = 0;
    while (out.size() < size) {
        // Frequent words come first in the list: favour them.
        const std::uint32_t pick = std::min(below(r, word_count), below(r, word_count));
        std::string word = words[pick];
        if (sentence_start) word[0] = static_cast<char>(word[0] - 'a' + 'A');
        sentence_start = false;
        out.insert(out.end(), word.begin(), word.end());
        line += static_cast<std::uint32_t>(word.size()) + 1;
        const std::uint32_t mark = below(r, 12);
        if (mark == 0) {
            out.push_back('.');
            sentence_start = true;
        } else if (mark == 1) {
            out.push_back(',');
        }
        if (line > 70) {
            out.push_back('\n');
            line = 0;
        } else {
            out.push_back(' ');
        }
    }
    out.resize(size);
    return out;
}

bytes random_bytes(std::size_t size, std::uint32_t seed) {
    random_source r = seeded(seed);
    bytes out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(next(r) >> 24);
    return out;
}

std::vector<data_set> benchmark_data_sets() {
    return {
        {"art8-512x384", art8_tim(512, 384, 1)},     // 197 KiB
        {"art8-256x256", art8_tim(256, 256, 2)},     // 65 KiB
        {"art4-640x480", art4_tim(640, 480, 3)},     // 150 KiB
        {"photo16-320x240", photo16_tim(320, 240, 4)},  // 150 KiB
        {"text-200KiB", text_bytes(200 * 1024, 5)},
        {"random-128KiB", random_bytes(128 * 1024, 6)},
    };
}

bool is_game_like(const std::string& name) {
    return name.rfind("art", 0) == 0 || name.rfind("photo", 0) == 0;
}
