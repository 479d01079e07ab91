#include "image/png.h"

#include <array>
#include <cstring>

#include "image/bmp.h"
#include "platform/png_codec.h"

namespace {

// Red, green, blue, alpha of one colour word.
void word_rgba(std::uint8_t* to, std::uint32_t word) {
    to[0] = static_cast<std::uint8_t>((word & 0x1F) << 3);
    to[1] = static_cast<std::uint8_t>((word >> 5 & 0x1F) << 3);
    to[2] = static_cast<std::uint8_t>((word >> 10 & 0x1F) << 3);
    to[3] = static_cast<std::uint8_t>(word_alpha(word));
}

// The rows a writer hands the codec.
struct row_context {
    const std::uint8_t* pixels;
    std::size_t row_bytes;  // in `pixels`
    std::int64_t width;
    std::int32_t bits;      // 4, 8, or 16: colour words
};

void give_row(void* context, std::int32_t y, std::uint8_t* row) {
    const row_context& rows = *static_cast<const row_context*>(context);
    const std::uint8_t* from = rows.pixels + rows.row_bytes * static_cast<std::size_t>(y);
    if (rows.bits == 8) {
        std::memcpy(row, from, rows.row_bytes);
    } else if (rows.bits == 4) {
        // The TIM image keeps the left pixel of a byte in its low four bits,
        // a PNG in its high four.
        for (std::size_t k = 0; k < rows.row_bytes; ++k)
            row[k] = static_cast<std::uint8_t>(from[k] << 4 | from[k] >> 4);
    } else {
        for (std::int64_t x = 0; x < rows.width; ++x)
            word_rgba(row + 4 * x, from[2 * x] | std::uint32_t{from[2 * x + 1]} << 8);
    }
}

// ---- The file's chunks, tested before a codec sees them ---------------------
//
// Both codecs are given only files whose chunks are whole, with their CRCs
// right, in an order that the format allows, and with a size that fits:
// so a damaged file is refused with the same reason on every system, and a
// huge declared size before anything is made for its pixels.

constexpr std::array<std::uint32_t, 256> crc_table = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}();

std::uint32_t crc_of(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t k = 0; k < count; ++k) crc = crc_table[(crc ^ bytes[k]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::uint32_t get_u32be(byte_span span, std::size_t at) {
    return get_u8(span, at) << 24 | get_u8(span, at + 1) << 16 | get_u8(span, at + 2) << 8 | get_u8(span, at + 3);
}

bool is_type(byte_span file, std::size_t at, const char* type) {
    for (std::size_t k = 0; k < 4; ++k)
        if (get_u8(file, at + k) != static_cast<std::uint8_t>(type[k])) return false;
    return true;
}

// Why the chunks of `file` are refused, or an empty refusal; a file whose
// pixels would take more than `capacity` bytes (one a pixel palettised,
// else four) is refused too.
refusal chunk_refusal(byte_span file, std::size_t capacity) {
    refusal why;
    clear_refusal(why);
    if (!is_png_file(file)) {
        set_refusal(why, "not a PNG file");
        return why;
    }
    bool idat = false;
    bool after_idat = false;  // a chunk that is no IDAT came after one
    for (std::size_t at = 8, number = 0;; ++number) {
        if (at == file.size) {
            set_refusal(why, "damaged PNG file: it is cut short (no IEND chunk)");
            return why;
        }
        if (file.size - at < 12) {
            set_refusal(why, "damaged PNG file: it is cut short in a chunk header at byte %zu", at);
            return why;
        }
        const std::uint32_t length = get_u32be(file, at);
        char type[5] = {};
        for (std::size_t k = 0; k < 4; ++k) {
            const std::uint32_t c = get_u8(file, at + 4 + k);
            type[k] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? static_cast<char>(c) : '?';
        }
        if (length > 0x7FFFFFFFu || length > file.size - at - 12) {
            set_refusal(why, "damaged PNG file: it is cut short in chunk %s (%u bytes declared, %zu there)", type,
                        length, file.size - at - 12);
            return why;
        }
        if (crc_of(file.data + at + 4, std::size_t{length} + 4) != get_u32be(file, at + 8 + length)) {
            set_refusal(why, "damaged PNG file: bad CRC in chunk %s at byte %zu", type, at);
            return why;
        }
        const bool ihdr = is_type(file, at + 4, "IHDR");
        if ((number == 0) != ihdr || (ihdr && length != 13)) {
            set_refusal(why, "damaged PNG file: chunk %s %s", type,
                        ihdr ? (number == 0 ? "of a wrong length" : "again") : "before IHDR");
            return why;
        }
        if (ihdr) {
            const std::uint64_t width = get_u32be(file, at + 8);
            const std::uint64_t height = get_u32be(file, at + 12);
            const std::uint64_t per_pixel = get_u8(file, at + 17) == 3 ? 1 : 4;
            if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) {
                set_refusal(why, "damaged PNG file: it declares %llu x %llu pixels", static_cast<unsigned long long>(width),
                            static_cast<unsigned long long>(height));
                return why;
            }
            if (width * height * per_pixel > capacity) {
                set_refusal(why, "PNG of %llu x %llu pixels is larger than any picture timconv writes",
                            static_cast<unsigned long long>(width), static_cast<unsigned long long>(height));
                return why;
            }
        }
        const bool is_idat = is_type(file, at + 4, "IDAT");
        if (is_idat && after_idat) {
            set_refusal(why, "damaged PNG file: IDAT chunks apart from one another");
            return why;
        }
        if ((is_type(file, at + 4, "PLTE") || is_type(file, at + 4, "tRNS")) && idat) {
            set_refusal(why, "damaged PNG file: chunk %s after IDAT", type);
            return why;
        }
        if (is_type(file, at + 4, "IEND")) {
            if (!idat) set_refusal(why, "damaged PNG file: no IDAT chunk");
            return why;
        }
        after_idat = after_idat || (idat && !is_idat);
        idat = idat || is_idat;
        at += 12 + std::size_t{length};
    }
}

png_layout new_layout(std::int64_t width, std::int64_t height, std::int32_t bits) {
    png_layout layout{};
    layout.width = static_cast<std::int32_t>(width);
    layout.height = static_cast<std::int32_t>(height);
    layout.bits = bits;
    return layout;
}

}  // namespace

refusal write_rgb_png(const std::uint8_t* words, std::int64_t width, std::int64_t height, byte_sink& sink) {
    row_context rows{words, 2 * static_cast<std::size_t>(width), width, 16};
    return png_encode(new_layout(width, height, 32), give_row, &rows, sink);
}

refusal write_tim_png(byte_span tim, const tim_layout& layout, const palette_state& palettes, std::uint8_t* scratch,
                      byte_sink& sink) {
    // The pixel bytes where they lie when the image holds them all, else
    // copied to `scratch` with the missing ones as zero.
    const std::size_t needed = static_cast<std::size_t>(layout.pixel_bytes);
    const byte_span rest = span_from(tim, layout.header.pixels);
    const std::uint8_t* pixels = rest.data;
    if (rest.size < needed) {
        copy_from_span(scratch, tim, layout.header.pixels, needed);
        pixels = scratch;
    }
    if (layout.bits == 24) return write_rgb_png(pixels, layout.width, layout.height, sink);
    png_layout png = new_layout(layout.width, layout.height, layout.bits);
    png.colours = layout.colours;
    for (std::int32_t i = 0; i < layout.colours; ++i)
        word_rgba(png.palette[i], palettes.words[2 * i] | std::uint32_t{palettes.words[2 * i + 1]} << 8);
    const std::size_t row_bytes = static_cast<std::size_t>(layout.bits == 4 ? layout.width / 2 : layout.width);
    row_context rows{pixels, row_bytes, layout.width, layout.bits};
    return png_encode(png, give_row, &rows, sink);
}

refusal read_png(byte_span file, bmp_picture& picture, std::uint8_t* pixels, std::size_t capacity,
                 std::uint8_t* alpha, std::size_t alpha_capacity) {
    picture = bmp_picture{};
    static png_picture png;
    refusal why = chunk_refusal(file, capacity);
    if (is_refused(why)) return why;
    why = png_decode(file, png, pixels, capacity);
    if (is_refused(why)) return why;
    picture.width = png.width;
    picture.height = png.height;
    picture.indexed = png.indexed;
    picture.has_alpha = true;
    picture.png = true;
    const std::size_t count = static_cast<std::size_t>(png.width) * static_cast<std::size_t>(png.height);
    if (png.indexed) {
        picture.bits = png.bit_depth;
        picture.colours = png.colours;
        for (std::int32_t i = 0; i < png.colours; ++i) {
            const std::uint8_t* entry = png.palette[i];
            picture.palette[i] = entry[2] | std::uint32_t{entry[1]} << 8 | std::uint32_t{entry[0]} << 16;
            picture.palette_alpha[i] = entry[3];
        }
        return why;
    }
    if (count > alpha_capacity) {
        set_refusal(why, "PNG of %d x %d pixels is larger than any picture timconv writes", static_cast<int>(png.width),
                    static_cast<int>(png.height));
        return why;
    }
    picture.bits = 32;
    // Red, green, blue, alpha to blue, green, red in place, front to back
    // (pixel k's three bytes land at or before its four), and the alpha
    // apart.
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t red = pixels[4 * k];
        const std::uint8_t green = pixels[4 * k + 1];
        const std::uint8_t blue = pixels[4 * k + 2];
        alpha[k] = pixels[4 * k + 3];
        pixels[3 * k] = blue;
        pixels[3 * k + 1] = green;
        pixels[3 * k + 2] = red;
    }
    picture.alpha = alpha;
    return why;
}
