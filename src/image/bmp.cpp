#include "image/bmp.h"

#include "image/output.h"
#include "image/tim.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace {

// A 16-bit picture is expanded to three bytes per pixel in place in
// image_buffer, so it may hold at most this many pixels.
constexpr std::int64_t rgb_pixel_limit = image_buffer_size / 3;  // 102,400

constexpr std::uint32_t file_header_size = 14;
constexpr std::uint32_t info_header_size = 40;
constexpr std::uint32_t headers_size = file_header_size + info_header_size;  // 54


// Up to three zero bytes that end a row at a multiple of 4.
void put_padding(std::uint32_t count) {
    static constexpr std::uint8_t zeros[4] = {};
    if (count > 0) std::fwrite(zeros, 1, count, output_file);
}

// The rows of image_buffer, `row` bytes each, last row first, each padded.
// They are gathered, padding included, into blocks of 64 KiB, so that the
// stream gets few large writes, which it hands on without copying.
void put_rows_bottom_up(std::uint32_t row, std::uint32_t padding) {
    static std::uint8_t block[1 << 16];
    const std::uint8_t* pixels = image_buffer;
    const std::size_t stride = std::size_t{row} + padding;
    std::size_t used = 0;
    for (std::int32_t r = image_height - 1; r >= 0; --r) {
        const std::uint8_t* source = pixels + std::size_t{row} * static_cast<std::size_t>(r);
        if (stride > sizeof block) {  // a row longer than a block goes on its own
            std::fwrite(source, 1, row, output_file);
            put_padding(padding);
            continue;
        }
        if (used + stride > sizeof block) {
            std::fwrite(block, 1, used, output_file);
            used = 0;
        }
        std::memcpy(block + used, source, row);
        std::memset(block + used + row, 0, padding);
        used += stride;
    }
    if (used > 0) std::fwrite(block, 1, used, output_file);
}

// Blue, green, red of one colour word, as the three low bytes of a number
// (blue lowest): each 5-bit field shifted left by three, bit 15 dropped.
constexpr std::uint32_t bgr_of(std::uint32_t word) {
    return (word >> 7 & 0xF8) | (word << 6 & 0xF800) | (word << 19 & 0xF80000);
}

inline void store_le32(std::uint8_t* p, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

// Every bit of a colour word lands in one place of its blue, green, red
// number, so the number is the OR of what its low byte and its high byte
// give: two lookups in 256-entry tables.
constexpr std::array<std::uint32_t, 256> bgr_table(std::uint32_t shift) {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t b = 0; b < 256; ++b) table[b] = bgr_of(b << shift);
    return table;
}
constexpr std::array<std::uint32_t, 256> bgr_of_low_byte = bgr_table(0);
constexpr std::array<std::uint32_t, 256> bgr_of_high_byte = bgr_table(8);

// `count` colour words at `words` (two bytes each, low byte first) as three
// bytes a pixel at `to`: blue, green, red. Each pixel but the last stores
// four bytes (the fourth is the next pixel's and is written again by it),
// so a pixel is two lookups and one store. (Left to the compiler, the
// arithmetic form of bgr_of is vectorised, but with SSE2 the three-byte
// pixels are then stored a byte at a time, which measured slower.)
void expand_words(std::uint8_t* __restrict to, const std::uint8_t* __restrict words, std::size_t count) {
    if (count == 0) return;
    for (std::size_t k = 0; k + 1 < count; ++k)
        store_le32(to + 3 * k, bgr_of_low_byte[words[2 * k]] | bgr_of_high_byte[words[2 * k + 1]]);
    const std::size_t last = count - 1;
    const std::uint32_t bgr = bgr_of_low_byte[words[2 * last]] | bgr_of_high_byte[words[2 * last + 1]];
    to[3 * last] = static_cast<std::uint8_t>(bgr);
    to[3 * last + 1] = static_cast<std::uint8_t>(bgr >> 8);
    to[3 * last + 2] = static_cast<std::uint8_t>(bgr >> 16);
}

// Turns `pixels` colour words at the start of `buffer` into three bytes a
// pixel (blue, green, red), in place; `buffer` holds at least 3 x pixels
// bytes. Last pixels first, a chunk at a time: a chunk's words are copied
// out, then its pixels stored from 3 x its first pixel on, which reaches
// only words of its own pixels and of the chunks already done (pixel k's
// bytes end at 3k + 3, the words of the pixels before the chunk at 2 x its
// first pixel).
void expand_colour_words(std::uint8_t* buffer, std::size_t pixels) {
    constexpr std::size_t chunk = 2048;
    std::uint8_t words[2 * chunk];
    for (std::size_t end = pixels; end > 0;) {
        const std::size_t start = end > chunk ? end - chunk : 0;
        std::memcpy(words, buffer + 2 * start, 2 * (end - start));
        expand_words(buffer + 3 * start, words, end - start);
        end = start;
    }
}

// A picture without a pixel makes a BMP file that no reader takes: it is
// refused, and nothing is written.
bool is_empty_picture() {
    if (image_width != 0 && image_height != 0) return false;
    refuse("picture of %d x %d pixels is empty", static_cast<int>(image_width),
           static_cast<int>(image_height));
    return true;
}

// A picture whose pixels lie partly past the end of its file or decoded
// block is written with the missing bytes as zero, and said so.
void warn_if_cut_short(std::size_t needed, std::size_t present) {
    if (present >= needed) return;
    refuse("pixel data is cut short: %zu bytes needed, %zu there; the rest was written as zero",
           needed, present);
}

// The file header and information header, field by field.
void put_headers(std::uint32_t file_size, std::uint32_t pixel_offset, std::int32_t bits,
                 std::uint32_t colours_used) {
    std::fputc('B', output_file);
    std::fputc('M', output_file);
    put_u32le(file_size);
    put_u32le(0);  // two reserved 16-bit fields
    put_u32le(pixel_offset);
    put_u32le(info_header_size);
    put_u32le(static_cast<std::uint32_t>(image_width));
    put_u32le(static_cast<std::uint32_t>(image_height));  // positive: rows stored bottom-up
    put_u16le(1);                                          // planes
    put_u16le(static_cast<std::uint32_t>(bits));
    put_u32le(0);  // no compression
    put_u32le(0);  // image size
    put_u32le(0);  // horizontal resolution
    put_u32le(0);  // vertical resolution
    put_u32le(colours_used);
    put_u32le(0);  // important colours
}

}  // namespace

void put_u16le(std::uint32_t value) {
    std::fputc(static_cast<int>(value & 0xFF), output_file);
    std::fputc(static_cast<int>(value >> 8 & 0xFF), output_file);
}

void put_u32le(std::uint32_t value) {
    for (int k = 0; k < 4; ++k) std::fputc(static_cast<int>(value >> (8 * k) & 0xFF), output_file);
}

void write_tim_image(byte_span tim, const char* base_name, std::int32_t index) {
    const tim_header header = read_tim_header(tim);
    if (header.flags == tim_flags_16_bit) {
        std::int64_t pixels = std::int64_t{header.width} * header.height;
        if (pixels > rgb_pixel_limit) {
            refuse("16-bit picture of %lld pixels is over %lld", static_cast<long long>(pixels),
                   static_cast<long long>(rgb_pixel_limit));
            return;
        }
        image_width = static_cast<std::int32_t>(header.width);
        image_height = static_cast<std::int32_t>(header.height);
        std::size_t needed = static_cast<std::size_t>(pixels * 2);
        copy_from_span(image_buffer, tim, header.pixels, needed);
        if (write_rgb_bmp(base_name, index)) warn_if_cut_short(needed, span_from(tim, header.pixels).size);
        return;
    }
    if (header.flags != tim_flags_4_bit && header.flags != tim_flags_8_bit) return;

    // Indexed: rows of 2 x width bytes.
    std::int64_t pixel_bytes = std::int64_t{2} * header.width * header.height;
    if (pixel_bytes > image_buffer_size) {
        refuse("indexed picture of %lld bytes is over %d", static_cast<long long>(pixel_bytes),
               static_cast<int>(image_buffer_size));
        return;
    }
    // The palette is taken before the pixel move, which may overwrite the
    // header when the image lies in image_buffer itself.
    std::size_t clut_bytes = header.clut_bytes;
    if (clut_bytes > static_cast<std::size_t>(palette_store_size)) clut_bytes = palette_store_size;
    copy_from_span(palette_store, tim, clut_words_offset, clut_bytes);
    image_height = static_cast<std::int32_t>(header.height);
    image_width = static_cast<std::int32_t>(2 * header.width);
    std::size_t present = span_from(tim, header.pixels).size;
    std::size_t needed = static_cast<std::size_t>(pixel_bytes);
    copy_from_span(image_buffer, tim, header.pixels, needed);
    bool written;
    if (header.flags == tim_flags_8_bit) {
        written = write_indexed_bmp(base_name, index, 256);
    } else {
        image_width *= 2;  // two pixels a byte
        written = write_indexed_bmp(base_name, index, 16);
    }
    if (written) warn_if_cut_short(needed, present);
}

bool write_indexed_bmp(const char* base_name, std::int32_t index, std::int32_t colours) {
    std::int64_t row_bytes = colours == 16 ? image_width / 2 : image_width;
    if (row_bytes < 0 || image_height < 0 || row_bytes * image_height > image_buffer_size) {
        refuse("indexed picture of %lld bytes is over %d",
               static_cast<long long>(row_bytes * image_height), static_cast<int>(image_buffer_size));
        return false;
    }
    if (is_empty_picture()) return false;
    std::int32_t bits = colours == 16 ? 4 : 8;
    if (!begin_output(base_name, index, "file create errror.[%s]\n")) return false;
    std::size_t pixel_bytes = static_cast<std::size_t>(row_bytes * image_height);
    if (colours == 16) {
        // The TIM image keeps the left pixel in the low four bits, a BMP in
        // the high four.
        std::uint8_t* pixels = image_buffer;
        for (std::size_t k = 0; k < pixel_bytes; ++k)
            pixels[k] = static_cast<std::uint8_t>(pixels[k] << 4 | pixels[k] >> 4);
    }

    std::uint32_t row = static_cast<std::uint32_t>(row_bytes);
    std::uint32_t padding = (4 - row % 4) % 4;
    std::uint32_t pixel_offset = headers_size + 4 * static_cast<std::uint32_t>(colours);
    std::uint32_t file_size = pixel_offset + (row + padding) * static_cast<std::uint32_t>(image_height);
    put_headers(file_size, pixel_offset, bits, static_cast<std::uint32_t>(colours));
    // The palette: blue, green, red and a zero byte per colour.
    std::uint8_t quads[2 * palette_store_size];  // four bytes for each colour word
    for (std::int32_t i = 0; i < colours; ++i) {
        std::uint32_t bgr = bgr_of(palette_store[2 * i] | palette_store[2 * i + 1] << 8);
        store_le32(quads + 4 * i, bgr);  // the fourth byte is zero
    }
    std::fwrite(quads, 4, static_cast<std::size_t>(colours), output_file);
    put_rows_bottom_up(row, padding);
    return finish_output(bits);
}

bool write_rgb_bmp(const char* base_name, std::int32_t index) {
    std::int64_t pixels = std::int64_t{image_width} * image_height;
    if (image_width < 0 || image_height < 0 || pixels > rgb_pixel_limit) {
        refuse("16-bit picture of %lld pixels is over %lld", static_cast<long long>(pixels),
               static_cast<long long>(rgb_pixel_limit));
        return false;
    }
    if (is_empty_picture()) return false;
    if (!begin_output(base_name, index, "file create error![%s]\n")) return false;
    expand_colour_words(image_buffer, static_cast<std::size_t>(pixels));

    std::uint32_t row = 3 * static_cast<std::uint32_t>(image_width);
    std::uint32_t padding = (4 - row % 4) % 4;
    std::uint32_t file_size = headers_size + (row + padding) * static_cast<std::uint32_t>(image_height);
    put_headers(file_size, headers_size, 24, 0);
    put_rows_bottom_up(row, padding);
    return finish_output(24);
}

std::uint32_t colour_word_bgr(std::uint32_t word) { return bgr_of(word); }
