#include "image/bmp_to_tim.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <initializer_list>

#include "image/png.h"
#include "image/tim.h"

namespace {

std::uint32_t bgr_at(const std::uint8_t* pixels, std::size_t k) {
    return pixels[3 * k] | pixels[3 * k + 1] << 8 | std::uint32_t{pixels[3 * k + 2]} << 16;
}

// The colour word for the BMP colour `bgr` (blue lowest) in place of the
// word at `at`.
void put_colour(std::uint8_t* at, std::uint32_t bgr) {
    std::uint32_t word = put_back_colour(at[0] | at[1] << 8, five_bit_colour(bgr));
    at[0] = static_cast<std::uint8_t>(word & 0xFF);
    at[1] = static_cast<std::uint8_t>(word >> 8 & 0xFF);
}

}  // namespace

std::uint32_t shown_colour(const bmp_picture& bmp, const std::uint8_t* pixels, std::size_t k) {
    return at_five_bits(bmp.indexed ? bmp.palette[pixels[k]] : bgr_at(pixels, k));
}

std::uint32_t pixel_alpha(const bmp_picture& picture, const std::uint8_t* pixels, std::size_t k) {
    return picture.indexed ? picture.palette_alpha[pixels[k]] : picture.alpha[k];
}

std::uint32_t pixel_word(const bmp_picture& picture, const std::uint8_t* pixels, std::size_t k) {
    return alpha_word(five_bit_colour(shown_colour(picture, pixels, k)), pixel_alpha(picture, pixels, k));
}

namespace {

// A colour at 5 bits a channel as the 15 bits of a colour word (red low).
std::uint32_t colour_key(std::uint32_t bgr) { return five_bit_colour(bgr); }

constexpr std::uint32_t colour_keys = 1u << 15;
constexpr std::int16_t no_entry = -1;

// For each colour, the entry of the row that a pixel of that colour takes
// when its own index no longer holds it: the lowest entry of that colour
// that is not transparent (0x0000). A pixel is never made transparent by
// a colour alone: where black is only transparent in the row, a pixel
// that turned black has no entry.
std::int16_t entry_of_colour[colour_keys];

// With alpha (a PNG): for each colour word, the lowest entry of the row
// that holds it, the transparent 0x0000 included.
constexpr std::uint32_t word_keys = 1u << 16;
std::int16_t entry_of_word[word_keys];

// The colours (or colour words) the row lacks that one mapping has seen
// already, one bit each: room for every colour word.
std::uint8_t lacking_seen[word_keys / 8];

// Whether `key` is seen here for the first time; it is marked seen.
bool first_sighting(std::uint32_t key) {
    const auto bit = static_cast<std::uint8_t>(1u << (key % 8));
    if ((lacking_seen[key / 8] & bit) != 0) return false;
    lacking_seen[key / 8] = static_cast<std::uint8_t>(lacking_seen[key / 8] | bit);
    return true;
}

// The colours a mapping finds the row lacking: how many, and the first few
// named with the place of their first pixel, for the refusal.
struct lacking_colours {
    static constexpr std::uint32_t named_at_most = 4;
    std::uint32_t count = 0;
    char named[512] = "";
    std::size_t used = 0;
};

// Whether the next lacking colour is named (its description worth making).
bool names_next(const lacking_colours& lacking) {
    return lacking.count < lacking_colours::named_at_most && lacking.used < sizeof lacking.named;
}

// Counts one more lacking colour, first seen at pixel `k` of rows `width`
// wide; `description` is its name when names_next said so.
void add_lacking(lacking_colours& lacking, const char* description, std::size_t k, std::size_t width) {
    if (names_next(lacking)) {
        int length = std::snprintf(lacking.named + lacking.used, sizeof lacking.named - lacking.used,
                                   "%s%s at (%d, %d)", lacking.count > 0 ? "; " : "", description,
                                   static_cast<int>(k % width), static_cast<int>(k / width));
        if (length > 0) lacking.used += static_cast<std::size_t>(length);
    }
    ++lacking.count;
}

void find_entries(const std::uint8_t* clut, std::size_t entries) {
    std::fill(std::begin(entry_of_colour), std::end(entry_of_colour), no_entry);
    // From the top down, so that the lowest entry of a colour wins.
    for (std::size_t i = entries; i-- > 0;) {
        const std::uint32_t word = clut[2 * i] | clut[2 * i + 1] << 8;
        if (word != 0) entry_of_colour[word & 0x7FFF] = static_cast<std::int16_t>(i);
    }
}

// The index of pixel k of an indexed image's pixel bytes.
std::uint32_t index_at(const std::uint8_t* pixel_bytes, std::size_t k, bool four) {
    return four ? (pixel_bytes[k / 2] >> (4 * (k % 2)) & 0xF) : pixel_bytes[k];
}

void put_index(std::uint8_t* pixel_bytes, std::size_t k, bool four, std::uint32_t index) {
    if (!four) {
        pixel_bytes[k] = static_cast<std::uint8_t>(index);
        return;
    }
    const std::uint32_t shift = 4 * (k % 2);
    pixel_bytes[k / 2] = static_cast<std::uint8_t>((pixel_bytes[k / 2] & ~(0xFu << shift)) | index << shift);
}

// "red R, green G, blue B" of a blue, green, red number.
int colour_text(char* text, std::size_t capacity, std::uint32_t bgr) {
    return std::snprintf(text, capacity, "red %u, green %u, blue %u", bgr >> 16 & 0xFF, bgr >> 8 & 0xFF, bgr & 0xFF);
}

// The colour word that entry i of the row shows: `row_words` when given,
// else the colour table's (`entries` of them), else its colour, opaque.
std::uint32_t row_word(const std::uint32_t* row_words, const std::uint8_t* clut, std::size_t entries,
                       const std::uint32_t* row, std::size_t i) {
    if (row_words != nullptr) return row_words[i];
    if (i < entries) return clut[2 * i] | clut[2 * i + 1] << 8;
    return alpha_word(colour_key(at_five_bits(row[i])), 255);
}

// The kind of file a picture was read from, as the refusals name it.
const char* file_kind(const bmp_picture& bmp) { return bmp.png ? "PNG" : "BMP"; }

// Maps each pixel's colour and alpha (a PNG's, or a BMP's with an alpha
// mask) to an entry of the row whose colour word is the one they stand for
// (pixel_word): its own old index where that still does, else the lowest
// such entry; a word the row lacks is refused.
void map_words(std::uint8_t* pixel_bytes, const tim_layout& layout, const std::uint8_t* clut, std::size_t entries,
               const bmp_picture& bmp, const std::uint8_t* pixels, const std::uint32_t* row,
               const std::uint32_t* row_words, const char* name, bool fixed_palette, refusal& why) {
    const bool four = layout.bits == 4;
    const auto width = static_cast<std::size_t>(layout.width);
    const std::size_t count = width * static_cast<std::size_t>(layout.height);
    std::fill(std::begin(entry_of_word), std::end(entry_of_word), no_entry);
    for (std::size_t i = entries; i-- > 0;)
        entry_of_word[clut[2 * i] | clut[2 * i + 1] << 8] = static_cast<std::int16_t>(i);
    std::fill(std::begin(lacking_seen), std::end(lacking_seen), std::uint8_t{0});
    lacking_colours lacking;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t word = pixel_word(bmp, pixels, k);
        const std::uint32_t old_index = index_at(pixel_bytes, k, four);
        if (row_word(row_words, clut, entries, row, old_index) == word) continue;
        const std::int16_t entry = entry_of_word[word];
        if (entry != no_entry) {
            put_index(pixel_bytes, k, four, static_cast<std::uint32_t>(entry));
            continue;
        }
        if (!first_sighting(word)) continue;
        char description[96] = "";
        if (names_next(lacking)) {
            char colour_name[64];
            colour_text(colour_name, sizeof colour_name, shown_colour(bmp, pixels, k));
            std::snprintf(description, sizeof description, "%s, alpha %u", colour_name, pixel_alpha(bmp, pixels, k));
        }
        add_lacking(lacking, description, k, width);
    }
    if (lacking.count == 0) return;
    const char* kind = file_kind(bmp);
    char hint[128];
    if (fixed_palette)
        std::snprintf(hint, sizeof hint, "; a layer keeps the colours the group draws it with");
    else
        std::snprintf(hint, sizeof hint, "; to put the %s's own palette into the row, use --take-palette", kind);
    const std::uint32_t n = lacking.count;
    set_refusal(why, "%u colour%s of the %s (with %s transparency) %s not in the first colour row of %s (%s%s)%s", n,
                n == 1 ? "" : "s", kind, n == 1 ? "its" : "their", n == 1 ? "is" : "are", name, lacking.named,
                n > lacking_colours::named_at_most ? "; ..." : "", hint);
}

// Maps each pixel's colour to an entry of the row (put_back_options).
void map_colours(std::uint8_t* pixel_bytes, const tim_layout& layout, const std::uint8_t* clut, std::size_t entries,
                 const bmp_picture& bmp, const std::uint8_t* pixels, const std::uint32_t* row, const char* name,
                 bool fixed_palette, refusal& why) {
    const bool four = layout.bits == 4;
    const auto width = static_cast<std::size_t>(layout.width);
    const std::size_t count = width * static_cast<std::size_t>(layout.height);
    find_entries(clut, entries);
    std::fill(std::begin(lacking_seen), std::end(lacking_seen), std::uint8_t{0});
    lacking_colours lacking;
    // Only pixels whose colour has changed move: every other one keeps its
    // index, also where another entry shows the same colour.
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t colour = shown_colour(bmp, pixels, k);
        const std::uint32_t old_index = index_at(pixel_bytes, k, four);
        if (at_five_bits(row[old_index]) == colour) continue;
        const std::uint32_t key = colour_key(colour);
        const std::int16_t entry = entry_of_colour[key];
        if (entry != no_entry) {
            put_index(pixel_bytes, k, four, static_cast<std::uint32_t>(entry));
            continue;
        }
        if (!first_sighting(key)) continue;
        char colour_name[64] = "";
        if (names_next(lacking)) colour_text(colour_name, sizeof colour_name, colour);
        add_lacking(lacking, colour_name, k, width);
    }
    if (lacking.count == 0) return;
    const std::uint32_t n = lacking.count;
    set_refusal(why, "%u colour%s of the BMP %s not in the first colour row of %s (%s%s)%s", n, n == 1 ? "" : "s",
                n == 1 ? "is" : "are", name, lacking.named, n > lacking_colours::named_at_most ? "; ..." : "",
                fixed_palette ? "; a layer keeps the colours the group draws it with"
                              : "; to put the BMP's own colour table into the row, use --take-palette");
}

// With --take-palette: which colour entries change their transparency bit
// or become or stop being transparent, and which other rows now show
// another picture, into `warning`.
void warn_of_changes(const std::uint8_t* old_tim, const std::uint8_t* tim, const tim_layout& layout, std::size_t size,
                     const char* name, refusal& warning) {
    char text[refusal_capacity] = "";
    std::size_t used = 0;
    const auto add = [&](const char* format, auto... values) {
        if (used >= sizeof text) return;
        int length = std::snprintf(text + used, sizeof text - used, format, values...);
        if (length > 0) used += static_cast<std::size_t>(length);
    };
    const std::size_t clut_words = layout.header.clut_bytes / 2;
    const std::size_t present = size > clut_words_offset ? (size - clut_words_offset) / 2 : 0;
    const std::size_t words = std::min(clut_words, present);
    std::uint32_t entries_named = 0;
    for (std::size_t i = 0; i < words; ++i) {
        const std::size_t at = clut_words_offset + 2 * i;
        const std::uint32_t was = old_tim[at] | old_tim[at + 1] << 8;
        const std::uint32_t now = tim[at] | tim[at + 1] << 8;
        const bool transparency = (was == 0) != (now == 0);
        const bool stp = (was & 0x8000) != (now & 0x8000);
        if (!transparency && !stp) continue;
        add("%s%zu (%s)", entries_named == 0 ? "colour entries that change their transparency: " : ", ", i,
            transparency ? (now == 0 ? "now transparent" : "no longer transparent")
                         : (now & 0x8000 ? "transparency bit now set" : "transparency bit now clear"));
        ++entries_named;
    }
    // Rows after the first: the pixels whose colour under that row changes.
    const std::size_t row_width = get_u16le(byte_span{tim, size}, tim_first_block + block_width_field);
    const std::size_t rows = row_width == 0 ? 0 : words / row_width;
    const bool four = layout.bits == 4;
    const std::size_t count = static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(layout.height);
    const std::uint8_t* old_pixels = old_tim + layout.header.pixels;
    const std::uint8_t* new_pixels = tim + layout.header.pixels;
    for (std::size_t r = 1; r < rows; ++r) {
        std::size_t changed = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t a = clut_words_offset + 2 * (r * row_width + index_at(old_pixels, k, four));
            const std::size_t b = clut_words_offset + 2 * (r * row_width + index_at(new_pixels, k, four));
            if (b + 1 >= size || a + 1 >= size) continue;
            if ((tim[a] | tim[a + 1] << 8) != (tim[b] | tim[b + 1] << 8)) ++changed;
        }
        if (changed > 0) add("%scolour row %zu now shows another picture at %zu pixels", used > 0 ? "; " : "", r, changed);
    }
    if (used > 0) set_refusal(warning, "%s: --take-palette: %s", name, text);
}

}  // namespace

tim_change change_tim(std::uint8_t* tim, std::size_t size, const bmp_picture& bmp, const std::uint8_t* pixels,
                      const std::uint32_t* row, const put_back_options& options, const char* name,
                      const std::uint32_t* row_words) {
    tim_change change;
    clear_refusal(change.why);
    clear_refusal(change.warning);
    refusal& why = change.why;
    const byte_span image{tim, size};
    const tim_layout layout = describe_tim(image);
    const tim_header& header = layout.header;
    const bool rgb = layout.bits == 24;
    const bool four = layout.bits == 4;
    if (is_refused(size_refusal(layout)) || layout.pixel_bytes == 0) {
        set_refusal(why, "timconv writes no BMP for %s (%lld x %u pixels)", name, static_cast<long long>(layout.width),
                    header.height);
        return change;
    }
    if (bmp.width != layout.width || bmp.height != layout.height) {
        set_refusal(why, "BMP of %d x %d pixels for %s of %lld x %u", static_cast<int>(bmp.width),
                    static_cast<int>(bmp.height), name, static_cast<long long>(layout.width), header.height);
        return change;
    }
    if (layout.present < static_cast<std::size_t>(layout.pixel_bytes)) {
        set_refusal(why, "the pixels of %s run past the end of its data: %lld bytes needed, %zu there", name,
                    static_cast<long long>(layout.pixel_bytes), layout.present);
        return change;
    }
    std::uint8_t* words = tim + header.pixels;
    const std::size_t count = static_cast<std::size_t>(layout.width) * header.height;
    if (rgb && bmp.has_alpha) {
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint32_t word = pixel_word(bmp, pixels, k);
            words[2 * k] = static_cast<std::uint8_t>(word & 0xFF);
            words[2 * k + 1] = static_cast<std::uint8_t>(word >> 8);
        }
        return change;
    }
    if (rgb) {
        for (std::size_t k = 0; k < count; ++k) put_colour(words + 2 * k, shown_colour(bmp, pixels, k));
        return change;
    }
    // The entries of the first row that the image's colour table holds.
    const std::size_t clut_words = header.clut_bytes / 2;
    const std::size_t present_words = size > clut_words_offset ? (size - clut_words_offset) / 2 : 0;
    const std::size_t colours = static_cast<std::size_t>(layout.colours);
    const std::size_t entries = std::min({clut_words, colours, present_words});
    bool as_they_are = options.take_palette;
    if (options.take_palette && !bmp.indexed) {
        set_refusal(why, "--take-palette takes a palettised BMP's colour table, and the BMP for %s is %d-bit", name,
                    static_cast<int>(bmp.bits));
        return change;
    }
    if (!as_they_are && bmp.indexed && static_cast<std::size_t>(bmp.colours) <= colours) {
        as_they_are = true;
        for (std::int32_t i = 0; i < bmp.colours && as_they_are; ++i)
            as_they_are = bmp.has_alpha ? alpha_word(colour_key(bmp.palette[i]), bmp.palette_alpha[i]) ==
                                              row_word(row_words, tim + clut_words_offset, entries, row,
                                                       static_cast<std::size_t>(i))
                                        : at_five_bits(bmp.palette[i]) == at_five_bits(row[i]);
    }
    if (!as_they_are && bmp.has_alpha) {
        map_words(words, layout, tim + clut_words_offset, entries, bmp, pixels, row, row_words, name,
                  options.fixed_palette, why);
        return change;
    }
    if (!as_they_are) {
        map_colours(words, layout, tim + clut_words_offset, entries, bmp, pixels, row, name, options.fixed_palette,
                    why);
        return change;
    }
    if (four) {
        for (std::size_t k = 0; k < count; ++k) {
            if (pixels[k] < 16) continue;
            set_refusal(why, "pixel (%d, %d) has colour index %u, past the 16 colours of the 4-bit picture %s",
                        static_cast<int>(k % static_cast<std::size_t>(layout.width)),
                        static_cast<int>(k / static_cast<std::size_t>(layout.width)), pixels[k], name);
            return change;
        }
    }
    static std::uint8_t old_tim[file_buffer_size];
    const bool warn = options.take_palette && size <= sizeof old_tim;
    if (warn) std::memcpy(old_tim, tim, size);
    if (four) {
        for (std::size_t k = 0; k < count / 2; ++k)
            words[k] = static_cast<std::uint8_t>(pixels[2 * k] | pixels[2 * k + 1] << 4);
    } else {
        std::memcpy(words, pixels, count);
    }
    // The first row of the colour table takes the BMP's first colours.
    std::size_t first_row = get_u16le(image, tim_first_block + block_width_field);
    for (std::size_t limit : {entries, static_cast<std::size_t>(bmp.colours)})
        if (limit < first_row) first_row = limit;
    for (std::size_t i = 0; i < first_row; ++i) {
        std::uint8_t* at = tim + clut_words_offset + 2 * i;
        if (!bmp.has_alpha) {
            put_colour(at, bmp.palette[i]);
            continue;
        }
        const std::uint32_t word = alpha_word(colour_key(bmp.palette[i]), bmp.palette_alpha[i]);
        at[0] = static_cast<std::uint8_t>(word & 0xFF);
        at[1] = static_cast<std::uint8_t>(word >> 8);
    }
    if (warn) warn_of_changes(old_tim, tim, layout, size, name, change.warning);
    return change;
}
