#include "data_sets.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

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

// ---- Flat art: a canvas of indices or colour words, shapes, an 8 x 12 font.

struct canvas {
    std::uint32_t width, height;
    std::vector<std::uint16_t> cells;  // indices or colour words, top row first

    canvas(std::uint32_t w, std::uint32_t h, std::uint16_t fill) : width(w), height(h), cells(std::size_t{w} * h, fill) {}
    void set(std::int32_t x, std::int32_t y, std::uint16_t value) {
        if (x >= 0 && y >= 0 && static_cast<std::uint32_t>(x) < width && static_cast<std::uint32_t>(y) < height)
            cells[std::size_t(y) * width + std::uint32_t(x)] = value;
    }
    std::uint16_t get(std::uint32_t x, std::uint32_t y) const { return cells[std::size_t{y} * width + x]; }
    void fill(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::uint16_t value) {
        for (std::int32_t y = y0; y < y1; ++y)
            for (std::int32_t x = x0; x < x1; ++x) set(x, y, value);
    }
};

// A window as menus draw it: a flat body, a light outer edge on the top
// and left, a dark one on the bottom and right.
void draw_panel(canvas& c, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::uint16_t body,
                std::uint16_t light, std::uint16_t dark) {
    c.fill(x0, y0, x1, y1, body);
    c.fill(x0, y0, x1, y0 + 2, light);
    c.fill(x0, y0, x0 + 2, y1, light);
    c.fill(x0, y1 - 2, x1, y1, dark);
    c.fill(x1 - 2, y0, x1, y1, dark);
}

// Glyphs of 6 x 9 pixels in a cell of 8 x 12, built from strokes the way a
// segment display builds them: each printable character gets its own
// deterministic choice of bars (top, middle, bottom), half columns (left
// and right, upper and lower), a centre stem and two diagonals.
std::uint64_t glyph_strokes(char ch) {
    if (ch == ' ') return 0;
    random_source r = seeded(0x6C79u + static_cast<std::uint8_t>(ch));
    std::uint64_t strokes = 0;
    while (strokes == 0)
        for (int k = 0; k < 10; ++k)
            if (below(r, 100) < (k < 7 ? 45u : 15u)) strokes |= std::uint64_t{1} << k;
    return strokes;
}

bool glyph_pixel(std::uint64_t strokes, std::int32_t x, std::int32_t y) {
    auto on = [&](int k) { return (strokes >> k & 1) != 0; };
    if (on(0) && y == 0) return true;                     // top bar
    if (on(1) && y == 4) return true;                     // middle bar
    if (on(2) && y == 8) return true;                     // bottom bar
    if (on(3) && x == 0 && y <= 4) return true;           // left, upper
    if (on(4) && x == 0 && y >= 4) return true;           // left, lower
    if (on(5) && x == 5 && y <= 4) return true;           // right, upper
    if (on(6) && x == 5 && y >= 4) return true;           // right, lower
    if (on(7) && (x == 2 || x == 3) && y > 0 && y < 8) return true;  // stem
    if (on(8) && y <= 4 && x == 5 - y) return true;       // diagonal up
    if (on(9) && y >= 4 && x == y - 3) return true;       // diagonal down
    return false;
}

// Text at (x, y), one 8 x 12 cell a character, ink with a shadow one pixel
// down and right.
void draw_text(canvas& c, std::int32_t x, std::int32_t y, const std::string& text, std::uint16_t ink,
               std::uint16_t shadow) {
    for (std::size_t k = 0; k < text.size(); ++k) {
        const std::uint64_t strokes = glyph_strokes(text[k]);
        const std::int32_t cx = x + 8 * static_cast<std::int32_t>(k) + 1, cy = y + 2;
        for (int pass = 0; pass < 2; ++pass)
            for (std::int32_t gy = 0; gy < 9; ++gy)
                for (std::int32_t gx = 0; gx < 6; ++gx)
                    if (glyph_pixel(strokes, gx, gy)) {
                        if (pass == 0)
                            c.set(cx + gx + 1, cy + gy + 1, shadow);
                        else
                            c.set(cx + gx, cy + gy, ink);
                    }
    }
}

// Lines of the text data set's words, at most `columns` characters each.
std::vector<std::string> text_lines(std::size_t count, std::size_t columns, std::uint32_t seed) {
    const bytes source = text_bytes(count * columns * 2 + 64, seed);
    std::vector<std::string> lines;
    std::string line, word;
    for (std::uint8_t b : source) {
        if (lines.size() == count) break;
        if (b != ' ' && b != '\n') {
            word.push_back(static_cast<char>(b));
            continue;
        }
        if (word.empty()) continue;
        if (line.size() + 1 + word.size() > columns) {
            lines.push_back(line);
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
        word.clear();
    }
    while (lines.size() < count) lines.push_back(line);
    return lines;
}

// A 32 x 32 icon at (x0, y0): one of six shapes filled with `base` (and
// `base` + 2 in the upper left, `base` - 2 in the lower right), with an
// outline in `outline`. Pixels outside the shape are left alone.
void draw_icon(canvas& c, std::int32_t x0, std::int32_t y0, std::uint32_t shape, std::uint16_t base,
               std::uint16_t outline) {
    auto inside = [&](std::int32_t x, std::int32_t y) {
        if (x < 2 || y < 2 || x > 29 || y > 29) return false;
        const std::int32_t dx = 2 * x - 31, dy = 2 * y - 31;  // from the centre, doubled
        switch (shape) {
        case 0: return dx * dx + dy * dy <= 26 * 26;                                      // orb
        case 1: return x >= 5 && x <= 26 && y >= 5 && y <= 26;                            // box
        case 2: return std::abs(dx) + std::abs(dy) <= 27;                                 // gem
        case 3: return y >= 4 && y <= 27 && std::abs(dx) <= (y - 3);                      // cone
        case 4: return (std::abs(dx) <= 5 && y >= 3) || (y >= 20 && y <= 23 && std::abs(dx) <= 19);  // sword
        default: return (y >= 12 && dx * dx + (2 * y - 44) * (2 * y - 44) <= 18 * 18) || (y >= 4 && y < 14 && std::abs(dx) <= 6);  // potion
        }
    };
    for (std::int32_t y = 0; y < 32; ++y)
        for (std::int32_t x = 0; x < 32; ++x) {
            if (!inside(x, y)) continue;
            const bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
            std::uint16_t v = base;
            if (edge) v = outline;
            else if (x + y < 26) v = static_cast<std::uint16_t>(base + 2);
            else if (x + y > 40) v = static_cast<std::uint16_t>(base - 2);
            c.set(x0 + x, y0 + y, v);
        }
}

bytes pack_4bit(const canvas& c) {
    bytes packed(c.cells.size() / 2);
    for (std::size_t k = 0; k < packed.size(); ++k)
        packed[k] = static_cast<std::uint8_t>((c.cells[2 * k] & 15) | (c.cells[2 * k + 1] & 15) << 4);
    return packed;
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

bytes icons8_tim(std::uint16_t width, std::uint16_t height, std::uint32_t seed) {
    random_source r = seeded(seed);
    canvas c(width, height, 0);
    const std::uint32_t columns = width / 32, rows = height / 32;
    const std::uint32_t used = columns * rows - columns - columns / 2;  // the last rows stay empty
    struct icon {
        std::uint32_t shape;
        std::uint16_t base;
    };
    std::vector<icon> drawn;
    for (std::uint32_t k = 0; k < used; ++k) {
        icon i{below(r, 6), static_cast<std::uint16_t>(4 + below(r, 60) * 4)};
        const std::uint32_t pick = below(r, 10);
        if (!drawn.empty() && pick < 2) {
            i = drawn[below(r, static_cast<std::uint32_t>(drawn.size()))];  // the same icon again
        } else if (!drawn.empty() && pick < 4) {
            i.shape = drawn[below(r, static_cast<std::uint32_t>(drawn.size()))].shape;  // another colour
        }
        drawn.push_back(i);
        draw_icon(c, static_cast<std::int32_t>(k % columns * 32), static_cast<std::int32_t>(k / columns * 32), i.shape,
                  i.base, 1);
    }
    bytes pixels(c.cells.begin(), c.cells.end());
    return make_tim8(width, height, ramp_palette(256, seed), pixels);
}

bytes screen4_tim(std::uint16_t width, std::uint16_t height, std::uint32_t seed) {
    // Colours: 0 black, 1 window blue, 2 shadow, 3 light edge, 4 dark edge,
    // 5 highlight bar, 15 white ink.
    canvas c(width, height, 0);
    const std::int32_t w = width, h = height;
    draw_panel(c, 8, 8, w - 8, 48, 1, 3, 4);  // title
    draw_text(c, w / 2 - 10 * 8, 20, "ITEMS AND EQUIPMENT", 15, 2);
    draw_panel(c, 8, 56, w / 3, h - 128, 1, 3, 4);  // menu
    const std::vector<std::string> entries = text_lines(24, w / 3 / 8 - 4, seed);
    for (std::size_t k = 0; k < entries.size() && 64 + 14 * static_cast<std::int32_t>(k) + 14 < h - 136; ++k) {
        const std::int32_t y = 64 + 14 * static_cast<std::int32_t>(k);
        if (k == 3) c.fill(16, y, w / 3 - 8, y + 13, 5);  // the chosen entry
        draw_text(c, 24, y, entries[k].substr(0, entries[k].find(' ')), 15, 2);
    }
    draw_panel(c, w / 3 + 8, 56, w - 8, h - 128, 1, 3, 4);  // description
    const std::vector<std::string> lines = text_lines(40, static_cast<std::size_t>((w - w / 3 - 32) / 8), seed + 1);
    for (std::size_t k = 0; k < lines.size() && 64 + 13 * static_cast<std::int32_t>(k) + 13 < h - 136; ++k)
        draw_text(c, w / 3 + 20, 64 + 13 * static_cast<std::int32_t>(k), lines[k], 15, 2);
    draw_panel(c, 8, h - 120, w - 8, h - 8, 1, 3, 4);  // dialogue
    const std::vector<std::string> talk = text_lines(7, static_cast<std::size_t>((w - 48) / 8), seed + 2);
    for (std::size_t k = 0; k < talk.size() && h - 112 + 14 * static_cast<std::int32_t>(k) + 14 < h - 12; ++k)
        draw_text(c, 24, h - 112 + 14 * static_cast<std::int32_t>(k), talk[k], 15, 2);
    const std::vector<std::uint16_t> palette{colour_word(0, 0, 0),    colour_word(2, 4, 14),  colour_word(1, 1, 5),
                                             colour_word(24, 24, 28), colour_word(6, 6, 10),  colour_word(6, 10, 24),
                                             colour_word(31, 0, 0),   colour_word(0, 31, 0),  colour_word(31, 31, 0),
                                             colour_word(0, 31, 31),  colour_word(31, 0, 31), colour_word(16, 16, 16),
                                             colour_word(20, 12, 4),  colour_word(8, 20, 8),  colour_word(28, 20, 12),
                                             colour_word(31, 31, 31)};
    return make_tim_indexed(8, 16, 1, palette, static_cast<std::uint16_t>(width / 4), height, pack_4bit(c));
}

bytes menu16_tim(std::uint16_t width, std::uint16_t height, std::uint32_t seed) {
    random_source r = seeded(seed);
    canvas c(width, height, 0);
    const std::int32_t w = width, h = height;
    // Backdrop: bands of 8 rows, one colour each, dark blue to purple.
    for (std::int32_t y = 0; y < h; ++y) {
        const auto band = static_cast<std::uint32_t>(y / 8);
        c.fill(0, y, w, y + 1, colour_word(2 + band / 4, 1, 6 + band / 3));
    }
    const std::uint16_t body = colour_word(4, 6, 16), light = colour_word(20, 22, 30), dark = colour_word(1, 1, 4);
    const std::uint16_t white = colour_word(31, 31, 31), shadow = colour_word(0, 0, 2);
    draw_panel(c, 12, 12, w - 12, 44, body, light, dark);
    draw_text(c, 24, 22, "SAVE GAME  SELECT A SLOT", white, shadow);
    const std::vector<std::string> names = text_lines(4, static_cast<std::size_t>((w - 100) / 8), seed);
    const std::vector<std::uint16_t> palette = ramp_palette(256, seed);
    for (std::int32_t slot = 0; slot < 4; ++slot) {
        const std::int32_t y0 = 52 + slot * ((h - 60) / 4);
        draw_panel(c, 12, y0, w - 12, y0 + (h - 60) / 4 - 6, slot == 1 ? colour_word(8, 10, 22) : body, light, dark);
        // A 32 x 32 icon through the palette, on the panel.
        canvas icon(32, 32, 0);
        draw_icon(icon, 0, 0, below(r, 6), static_cast<std::uint16_t>(4 + below(r, 60) * 4), 1);
        for (std::uint32_t y = 0; y < 32; ++y)
            for (std::uint32_t x = 0; x < 32; ++x)
                if (icon.get(x, y) != 0) c.set(22 + static_cast<std::int32_t>(x), y0 + 8 + static_cast<std::int32_t>(y), palette[icon.get(x, y)]);
        draw_text(c, 64, y0 + 10, names[static_cast<std::size_t>(slot)], white, shadow);
        draw_text(c, 64, y0 + 26, "LEVEL " + std::to_string(10 + 7 * slot) + "   TIME " + std::to_string(3 + slot) + ":" + std::to_string(10 + 13 * slot), white, shadow);
    }
    return make_tim16(width, height, c.cells);
}

// ---- Smooth art with few exact repeats: values that drift by small steps.

bytes gradient16_tim(std::uint16_t width, std::uint16_t height, std::uint32_t seed) {
    // Four corner colours blended across the picture, and on every channel
    // of three pixels in eight a step of noise up or down: neighbours
    // differ by one step or none, so matches are short and literals many.
    random_source r = seeded(seed);
    std::uint32_t corner[4][3];
    for (auto& c : corner)
        for (auto& v : c) v = below(r, 32);
    std::vector<std::uint16_t> words(std::size_t{width} * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t rgb[3];
            for (std::uint32_t k = 0; k < 3; ++k) {
                // Bilinear blend in 1/256 steps, then the noise.
                const std::uint32_t fx = x * 256 / width, fy = y * 256 / height;
                const std::uint32_t top = corner[0][k] * (256 - fx) + corner[1][k] * fx;
                const std::uint32_t bottom = corner[2][k] * (256 - fx) + corner[3][k] * fx;
                auto v = static_cast<std::int32_t>((top * (256 - fy) + bottom * fy) >> 16);
                const std::uint32_t n = below(r, 8);
                if (n < 2) v -= 1;
                if (n == 2) v += 1;
                rgb[k] = static_cast<std::uint32_t>(std::clamp(v, 0, 31));
            }
            words[std::size_t{y} * width + x] = colour_word(rgb[0], rgb[1], rgb[2]);
        }
    return make_tim16(width, height, words);
}

// A smooth field (a few slow waves) in 0 to 1 at pixel (x, y).
double smooth_field(std::uint32_t x, std::uint32_t y, double a, double b) {
    const double v = 0.5 + 0.22 * std::sin(x / 37.0 + a) + 0.18 * std::cos(y / 29.0 + b) +
                     0.08 * std::sin((x + y) / 11.0 + a * b);
    return std::clamp(v, 0.0, 1.0);
}

bytes dither8_tim(std::uint16_t width, std::uint16_t height, std::uint32_t seed) {
    // The smooth field in 64 levels, error-diffused (Floyd and Steinberg)
    // onto indices of a 256-colour ramp palette: the pattern of the
    // dither changes from pixel to pixel, as in dithered backgrounds.
    random_source r = seeded(seed);
    const double a = below(r, 100) / 10.0, b = below(r, 100) / 10.0;
    const std::size_t row = std::size_t{width} + 2;
    std::vector<double> error(row * 2, 0.0);
    bytes pixels(std::size_t{width} * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        double* here = error.data() + (y % 2) * row + 1;
        double* below_row = error.data() + ((y + 1) % 2) * row + 1;
        for (std::int32_t x = -1; x <= static_cast<std::int32_t>(width); ++x) below_row[x] = 0.0;
        for (std::uint32_t x = 0; x < width; ++x) {
            const double want = 40.0 * smooth_field(x, y, a, b) + 12.0 * (y * 2 >= height) + here[x];
            const double level = std::clamp(std::floor(want + 0.5), 0.0, 63.0);
            const double e = want - level;
            here[x + 1] += e * 7 / 16;
            below_row[static_cast<std::int32_t>(x) - 1] += e * 3 / 16;
            below_row[x] += e * 5 / 16;
            below_row[x + 1] += e / 16;
            pixels[std::size_t{y} * width + x] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(level) + (x * 4 / width) * 64);
        }
    }
    return make_tim8(width, height, ramp_palette(256, seed), pixels);
}

bytes steps8_tim(std::uint16_t width, std::uint16_t height, std::uint32_t seed) {
    // Indices into a palette of small steps (each colour one step from
    // the last), each pixel its upper neighbour's and left neighbour's mean
    // moved by -2 to +2: a surface that drifts, with few exact repeats.
    random_source r = seeded(seed);
    bytes pixels(std::size_t{width} * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t up = y > 0 ? pixels[std::size_t{y - 1} * width + x] : 128 + x % 64;
            const std::uint32_t left = x > 0 ? pixels[std::size_t{y} * width + x - 1] : up;
            const auto v = static_cast<std::int32_t>((up + left + 1) / 2) + static_cast<std::int32_t>(below(r, 5)) - 2;
            pixels[std::size_t{y} * width + x] = static_cast<std::uint8_t>(std::clamp(v, 16, 239));
        }
    std::vector<std::uint16_t> palette(256);
    for (std::uint32_t k = 0; k < 256; ++k) palette[k] = colour_word(k / 8, k / 10 + 2, 31 - k / 9);
    return make_tim8(width, height, palette, pixels);
}

std::vector<data_set> benchmark_data_sets() {
    return {
        {"art8-512x384", art8_tim(512, 384, 1), data_kind::picture},        // 197 KiB
        {"art8-256x256", art8_tim(256, 256, 2), data_kind::picture},        // 65 KiB
        {"art4-640x480", art4_tim(640, 480, 3), data_kind::picture},        // 150 KiB
        {"photo16-320x240", photo16_tim(320, 240, 4), data_kind::picture},  // 150 KiB
        {"gradient16-320x240", gradient16_tim(320, 240, 10), data_kind::picture},  // 150 KiB
        {"dither8-384x256", dither8_tim(384, 256, 11), data_kind::picture},        // 97 KiB
        {"steps8-384x256", steps8_tim(384, 256, 12), data_kind::picture},          // 97 KiB
        {"icons8-256x256", icons8_tim(256, 256, 7), data_kind::flat},       // 65 KiB
        {"screen4-640x480", screen4_tim(640, 480, 8), data_kind::flat},     // 150 KiB
        {"menu16-320x240", menu16_tim(320, 240, 9), data_kind::flat},       // 150 KiB
        {"text-200KiB", text_bytes(200 * 1024, 5), data_kind::text},
        {"random-128KiB", random_bytes(128 * 1024, 6), data_kind::random},
    };
}
