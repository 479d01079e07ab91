#include "image/bmp_read.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

constexpr std::size_t file_header_size = 14;

// The information headers read. The OS/2 1.x header (BITMAPCOREHEADER)
// has 16-bit fields and palette entries of 3 bytes; every other one has
// the fields of BITMAPINFOHEADER, as far as it goes (a field it is too
// short for reads as zero), and palette entries of 4 bytes. The Windows
// headers past 40 bytes hold the bit fields at masks_field; the OS/2 2.x
// ones give compressions 3 and 4 meanings of their own.
enum class header_family { os2_core, os2, windows };

struct header_kind {
    std::uint32_t size;
    const char* name;
    header_family family;
};

constexpr header_kind header_kinds[] = {
    {12, "OS/2 BITMAPCOREHEADER", header_family::os2_core},
    {16, "short OS/2 2.x", header_family::os2},
    {40, "BITMAPINFOHEADER", header_family::windows},
    {52, "V2", header_family::windows},
    {56, "V3", header_family::windows},
    {64, "OS/2 2.x", header_family::os2},
    {108, "V4", header_family::windows},
    {124, "V5", header_family::windows},
};
constexpr std::uint32_t info_header_size = 40;  // BITMAPINFOHEADER: its bit fields follow it

// Information header fields, from the start of the header.
constexpr std::size_t width_field = 4;
constexpr std::size_t height_field = 8;
constexpr std::size_t planes_field = 12;
constexpr std::size_t bits_field = 14;
constexpr std::size_t compression_field = 16;
constexpr std::size_t image_size_field = 20;
constexpr std::size_t colours_used_field = 32;
constexpr std::size_t masks_field = 40;  // Windows headers past 40 bytes: red, green, blue masks
constexpr std::size_t alpha_mask_field = 52;  // V3, V4 and V5 headers: the alpha mask
constexpr std::uint32_t alpha_header_size = 56;  // the shortest header with an alpha mask (V3)
// BITMAPCOREHEADER's 16-bit fields.
constexpr std::size_t core_width_field = 4;
constexpr std::size_t core_height_field = 6;
constexpr std::size_t core_planes_field = 8;
constexpr std::size_t core_bits_field = 10;

constexpr std::uint32_t bi_rgb = 0;
constexpr std::uint32_t bi_rle8 = 1;
constexpr std::uint32_t bi_rle4 = 2;
constexpr std::uint32_t bi_bitfields = 3;
constexpr std::uint32_t bi_alphabitfields = 6;

// Red, green and blue of a direct-colour pixel without bit fields.
constexpr std::uint32_t rgb16_masks[3] = {0x7C00, 0x03E0, 0x001F};  // 5-5-5, bit 15 unused
constexpr std::uint32_t rgb_masks[3] = {0xFF0000, 0x00FF00, 0x0000FF};
constexpr const char* channel_names[3] = {"red", "green", "blue"};

// A bit field: the position and width of one colour channel in a pixel.
struct channel {
    std::uint32_t shift;
    std::uint32_t width;  // 1 to 8 bits
};

bool read_mask(refusal& why, std::uint32_t mask, const char* name, std::uint32_t bits, channel& c) {
    if (mask == 0) {
        set_refusal(why, "the %s bit field is empty", name);
        return false;
    }
    c.shift = 0;
    while ((mask >> c.shift & 1) == 0) ++c.shift;
    std::uint32_t field = mask >> c.shift;
    c.width = 0;
    while (c.width < 32 && (field >> c.width & 1) != 0) ++c.width;
    if (c.width < 32 && field >> c.width != 0) {
        set_refusal(why, "the %s bit field 0x%08X is not one run of bits", name, mask);
        return false;
    }
    if (c.width > 8) {
        set_refusal(why, "the %s bit field 0x%08X is wider than 8 bits", name, mask);
        return false;
    }
    if (c.shift + c.width > bits) {
        set_refusal(why, "the %s bit field 0x%08X lies outside a %u-bit pixel", name, mask, bits);
        return false;
    }
    return true;
}

// A channel's value as the top bits of an 8-bit one: the scale timconv
// writes colours on (5-bit value c as 8c), so that a 16-bit BMP's colours
// come back exactly.
std::uint32_t channel_value(std::uint32_t pixel, channel c) {
    const std::uint32_t value = pixel >> c.shift & ((1u << c.width) - 1);
    return value << (8 - c.width);
}

// An alpha field's value on the scale of 0 to 255, its largest value
// opaque whatever its width.
std::uint32_t alpha_value(std::uint32_t pixel, channel c) {
    const std::uint32_t largest = (1u << c.width) - 1;
    return (pixel >> c.shift & largest) * 255 / largest;
}

const char* compression_name(std::uint32_t compression, header_family family) {
    switch (compression) {
    case bi_rgb: return "uncompressed";
    case bi_rle8: return "RLE8";
    case bi_rle4: return "RLE4";
    case bi_bitfields: return family == header_family::windows ? "bit fields" : "Huffman 1D";
    case 4: return family == header_family::windows ? "JPEG" : "RLE24";
    case 5: return "PNG";
    case 6: return "alpha bit fields";
    default: return "an unknown compression";
    }
}

bool check_index(refusal& why, const bmp_picture& picture, std::uint32_t index, std::int32_t x, std::int32_t y) {
    if (index < static_cast<std::uint32_t>(picture.colours)) return true;
    set_refusal(why, "pixel (%d, %d) has colour index %u, past the palette's %d colours", static_cast<int>(x),
           static_cast<int>(y), index, static_cast<int>(picture.colours));
    return false;
}

// Uncompressed rows, `stride` bytes each, bottom row first unless
// `top_down`. Indices of 1, 4 or 8 bits are packed from a byte's high
// bits down; a direct-colour pixel (16, 24 or 32 bits, little-endian) is
// split by `masks` (red, green, blue), and by `alpha_mask` into `alpha`
// when that is not null.
bool read_rows(refusal& why, byte_span data, const bmp_picture& picture, std::uint8_t* pixels, std::size_t stride,
               bool top_down, const channel* masks, std::uint8_t* alpha, channel alpha_mask) {
    const std::size_t width = static_cast<std::size_t>(picture.width);
    const std::uint32_t bits = static_cast<std::uint32_t>(picture.bits);
    for (std::int32_t r = 0; r < picture.height; ++r) {
        std::int32_t y = top_down ? r : picture.height - 1 - r;
        std::size_t row = stride * static_cast<std::size_t>(r);
        std::uint8_t* out = pixels + static_cast<std::size_t>(y) * width * (picture.indexed ? 1 : 3);
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t bit = x * bits;
            if (picture.indexed) {
                std::uint32_t index = get_u8(data, row + bit / 8) >> (8 - bits - bit % 8) & ((1u << bits) - 1);
                if (!check_index(why, picture, index, static_cast<std::int32_t>(x), y)) return false;
                out[x] = static_cast<std::uint8_t>(index);
                continue;
            }
            const std::size_t at = row + bit / 8;
            std::uint32_t pixel = bits == 16   ? get_u16le(data, at)
                                  : bits == 24 ? get_u24le(data, at)
                                               : get_u32le(data, at);
            for (std::size_t k = 0; k < 3; ++k)  // blue, green, red
                out[3 * x + k] = static_cast<std::uint8_t>(channel_value(pixel, masks[2 - k]));
            if (alpha != nullptr)
                alpha[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(alpha_value(pixel, alpha_mask));
        }
    }
    return true;
}

// Run-length coded rows (RLE8, or RLE4 with two indices a byte), bottom row
// first. Pixels the runs leave out (a delta, a line ended early, the
// bitmap ended early) are index 0.
bool read_runs(refusal& why, byte_span data, const bmp_picture& picture, std::uint8_t* pixels) {
    const std::int32_t width = picture.width;
    const bool four = picture.bits == 4;
    std::memset(pixels, 0, static_cast<std::size_t>(width) * static_cast<std::size_t>(picture.height));
    std::int32_t x = 0;
    std::int32_t line = 0;  // from the bottom
    std::size_t at = 0;
    // A run may go on past the end of its row (ImageMagick codes a row's
    // padding as a run of index 0): what falls outside the picture is
    // dropped, as Windows does.
    auto put = [&](std::uint32_t index) {
        std::int32_t y = picture.height - 1 - line;
        if (line >= picture.height || x >= width) return true;
        if (!check_index(why, picture, index, x, y)) return false;
        pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
            static_cast<std::uint8_t>(index);
        ++x;
        return true;
    };
    while (at + 2 <= data.size) {
        std::uint32_t count = get_u8(data, at);
        std::uint32_t value = get_u8(data, at + 1);
        at += 2;
        if (count > 0) {  // a run of `count` pixels
            for (std::uint32_t k = 0; k < count; ++k)
                if (!put(four ? (k % 2 == 0 ? value >> 4 : value & 0xF) : value)) return false;
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++line;
        } else if (value == 1) {  // end of bitmap
            return true;
        } else if (value == 2) {  // delta: right and up
            if (at + 2 > data.size) break;
            x += static_cast<std::int32_t>(get_u8(data, at));
            line += static_cast<std::int32_t>(get_u8(data, at + 1));
            at += 2;
            if (x > width || line > picture.height) {
                set_refusal(why, "%s delta moves outside the picture", four ? "RLE4" : "RLE8");
                return false;
            }
        } else {  // `value` pixels as they are, padded to a 16-bit boundary
            std::size_t bytes = four ? (value + 1) / 2 : value;
            if (at + bytes > data.size) {
                set_refusal(why, "%s data is cut short", four ? "RLE4" : "RLE8");
                return false;
            }
            for (std::uint32_t k = 0; k < value; ++k) {
                std::uint32_t byte = get_u8(data, at + (four ? k / 2 : k));
                if (!put(four ? (k % 2 == 0 ? byte >> 4 : byte & 0xF) : byte)) return false;
            }
            at += bytes + bytes % 2;
        }
    }
    return true;  // no end of bitmap: the rest stays index 0
}

bool read_into(refusal& why, byte_span file, bmp_picture& picture, std::uint8_t* pixels, std::size_t capacity,
               std::uint8_t* alpha, std::size_t alpha_capacity) {
    picture = bmp_picture{};
    if (file.size < file_header_size + 4 || get_u8(file, 0) != 'B' || get_u8(file, 1) != 'M') {
        set_refusal(why, "not a BMP file");
        return false;
    }
    const std::uint32_t pixel_offset = get_u32le(file, 10);
    const std::uint32_t header_size = get_u32le(file, file_header_size);
    const header_kind* kind = nullptr;
    for (const header_kind& k : header_kinds)
        if (k.size == header_size) kind = &k;
    if (kind == nullptr) {
        char sizes[256];
        std::size_t used = 0;
        for (const header_kind& k : header_kinds) {
            const char* separator = &k == header_kinds ? "" : &k == std::end(header_kinds) - 1 ? " and " : ", ";
            used += static_cast<std::size_t>(
                std::snprintf(sizes + used, sizeof sizes - used, "%s%u (%s)", separator, k.size, k.name));
        }
        set_refusal(why, "BMP header of %u bytes is not read: only %s are", header_size, sizes);
        return false;
    }
    if (file_header_size + header_size > file.size) {
        set_refusal(why, "BMP header of %u bytes runs past the end of the file (%zu bytes)", header_size, file.size);
        return false;
    }
    // The header alone: a field past its end reads as zero.
    const byte_span info{file.data + file_header_size, header_size};
    const bool core = kind->family == header_family::os2_core;
    const std::int32_t width = core ? static_cast<std::int32_t>(get_u16le(info, core_width_field))
                                    : static_cast<std::int32_t>(get_u32le(info, width_field));
    const std::int32_t raw_height = core ? static_cast<std::int32_t>(get_u16le(info, core_height_field))
                                         : static_cast<std::int32_t>(get_u32le(info, height_field));
    const std::uint32_t planes = get_u16le(info, core ? core_planes_field : planes_field);
    const std::uint32_t bits = get_u16le(info, core ? core_bits_field : bits_field);
    const std::uint32_t compression = core ? bi_rgb : get_u32le(info, compression_field);
    const std::uint32_t image_size = core ? 0 : get_u32le(info, image_size_field);
    const std::uint32_t colours_used = core ? 0 : get_u32le(info, colours_used_field);

    if (planes != 1) {
        set_refusal(why, "BMP with %u planes; only 1 is read", planes);
        return false;
    }
    if (width <= 0 || raw_height == 0 || raw_height == INT32_MIN) {
        set_refusal(why, "BMP of %d x %d pixels", static_cast<int>(width), static_cast<int>(raw_height));
        return false;
    }
    const bool top_down = raw_height < 0;
    const std::int32_t height = top_down ? -raw_height : raw_height;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        set_refusal(why,
                    "%u-bit BMP is not read: only 1-bit, 4-bit and 8-bit palettised, 16-bit, 24-bit and 32-bit ones are",
                    bits);
        return false;
    }
    if (core && (bits == 16 || bits == 32)) {
        set_refusal(why, "%u-bit BMP with an OS/2 BITMAPCOREHEADER is not read: only 1, 4, 8 and 24 bits are", bits);
        return false;
    }
    const bool rle = compression == bi_rle8 || compression == bi_rle4;
    const bool bit_fields =
        (compression == bi_bitfields || compression == bi_alphabitfields) && kind->family == header_family::windows;
    bool compression_fits = compression == bi_rgb || (compression == bi_rle8 && bits == 8) ||
                            (compression == bi_rle4 && bits == 4) || (bit_fields && (bits == 16 || bits == 32));
    if (!compression_fits) {
        set_refusal(why, "%u-bit BMP with %s (compression %u) is not read", bits,
                    compression_name(compression, kind->family), compression);
        return false;
    }
    if (rle && top_down) {
        set_refusal(why, "a run-length coded BMP cannot be top-down");
        return false;
    }

    picture.width = width;
    picture.height = height;
    picture.bits = static_cast<std::int32_t>(bits);
    picture.indexed = bits <= 8;
    const std::uint64_t pixel_count = std::uint64_t(width) * std::uint64_t(height);
    if (pixel_count * (picture.indexed ? 1 : 3) > capacity) {
        set_refusal(why, "BMP of %d x %d pixels is larger than any picture timconv writes", static_cast<int>(width),
               static_cast<int>(height));
        return false;
    }

    // Bit fields: after a BITMAPINFOHEADER (red, green, blue, and alpha
    // with ALPHABITFIELDS), or inside a longer Windows header; without
    // them, 5-5-5 or 8-8-8. The alpha mask of a V3, V4 or V5 header counts
    // with or without bit fields.
    std::uint32_t mask_values[3];
    for (std::size_t k = 0; k < 3; ++k) mask_values[k] = bits == 16 ? rgb16_masks[k] : rgb_masks[k];
    std::uint32_t alpha_mask_value = 0;
    if (kind->family == header_family::windows && header_size >= alpha_header_size)
        alpha_mask_value = get_u32le(info, alpha_mask_field);
    std::size_t after_header = file_header_size + header_size;
    if (bit_fields) {
        const std::size_t count = header_size == info_header_size && compression == bi_alphabitfields ? 4 : 3;
        std::size_t at = header_size == info_header_size ? after_header : file_header_size + masks_field;
        if (header_size == info_header_size) after_header += 4 * count;
        if (at + 4 * count > file.size) {
            set_refusal(why, "the bit fields run past the end of the file (%zu bytes)", file.size);
            return false;
        }
        for (std::size_t k = 0; k < 3; ++k) mask_values[k] = get_u32le(file, at + 4 * k);
        if (count == 4) alpha_mask_value = get_u32le(file, at + 12);
    }
    channel masks[3] = {};
    if (!picture.indexed)
        for (std::size_t k = 0; k < 3; ++k)
            if (!read_mask(why, mask_values[k], channel_names[k], bits, masks[k])) return false;
    // Alpha: a 32-bit picture's, where there is a mask for it and room.
    channel alpha_mask = {};
    std::uint8_t* alpha_out = nullptr;
    if (bits == 32 && alpha_mask_value != 0 && alpha != nullptr) {
        if (!read_mask(why, alpha_mask_value, "alpha", bits, alpha_mask)) return false;
        for (std::uint32_t colour_mask : mask_values) {
            if ((colour_mask & alpha_mask_value) == 0) continue;
            set_refusal(why, "the alpha bit field 0x%08X overlaps the colour bit field 0x%08X", alpha_mask_value,
                        colour_mask);
            return false;
        }
        if (pixel_count > alpha_capacity) {
            set_refusal(why, "BMP of %d x %d pixels is larger than any picture timconv writes",
                        static_cast<int>(width), static_cast<int>(height));
            return false;
        }
        alpha_out = alpha;
        picture.has_alpha = true;
        picture.alpha = alpha;
    }

    if (picture.indexed) {
        std::uint32_t most = 1u << bits;
        if (colours_used > most) {
            set_refusal(why, "%u-bit BMP says it has %u colours, over %u", bits, colours_used, most);
            return false;
        }
        picture.colours = static_cast<std::int32_t>(colours_used == 0 ? most : colours_used);
        const std::size_t entry_size = core ? 3 : 4;  // blue, green, red (, unused)
        std::size_t palette_end = after_header + entry_size * std::size_t(picture.colours);
        if (palette_end > file.size) {
            set_refusal(why, "the palette of %d colours runs past the end of the file (%zu bytes)",
                   static_cast<int>(picture.colours), file.size);
            return false;
        }
        for (std::int32_t i = 0; i < picture.colours; ++i)
            picture.palette[i] = get_u24le(file, after_header + entry_size * std::size_t(i));
    }

    if (pixel_offset >= file.size) {
        set_refusal(why, "pixel data offset %u is past the end of the file (%zu bytes)", pixel_offset, file.size);
        return false;
    }
    byte_span data = span_from(file, pixel_offset);
    if (rle) {
        if (image_size > data.size) {
            set_refusal(why, "%s data of %u bytes runs past the end of the file (%zu bytes)",
                        compression_name(compression, kind->family), image_size, file.size);
            return false;
        }
        if (image_size != 0) data.size = image_size;
        return read_runs(why, data, picture, pixels);
    }
    std::size_t stride = (std::size_t(width) * bits + 31) / 32 * 4;
    std::uint64_t needed = std::uint64_t(stride) * std::uint64_t(height);
    if (needed > data.size) {
        set_refusal(why, "pixel data is cut short: %llu bytes needed, %zu there", static_cast<unsigned long long>(needed),
               data.size);
        return false;
    }
    return read_rows(why, data, picture, pixels, stride, top_down, masks, alpha_out, alpha_mask);
}

}  // namespace

refusal read_bmp(byte_span file, bmp_picture& picture, std::uint8_t* pixels, std::size_t capacity,
                 std::uint8_t* alpha, std::size_t alpha_capacity) {
    refusal why;
    clear_refusal(why);
    // Every refusal below words its reason; a false without one would
    // still be a refusal, never a picture read.
    if (!read_into(why, file, picture, pixels, capacity, alpha, alpha_capacity) && !is_refused(why))
        set_refusal(why, "the BMP file cannot be read");
    return why;
}
