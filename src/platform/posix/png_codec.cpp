// PNG files over libpng. libpng reports errors by a long jump back to the
// setjmp of the call that started the work: the functions that set it
// hold nothing that needs a destructor, and what they change after the
// setjmp lives in a context reached through a pointer.
#include "platform/png_codec.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace {

// What one call to libpng carries: the bytes read so far and the first
// error's words.
struct png_context {
    byte_span file;
    std::size_t at;
    byte_sink* sink;
    char error[200];
};

void on_error(png_structp png, png_const_charp message) {
    auto* context = static_cast<png_context*>(png_get_error_ptr(png));
    if (context->error[0] == 0) std::snprintf(context->error, sizeof context->error, "%s", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep to, png_size_t count) {
    auto* context = static_cast<png_context*>(png_get_io_ptr(png));
    if (count > context->file.size - context->at) png_error(png, "the file is cut short");
    std::memcpy(to, context->file.data + context->at, count);
    context->at += count;
}

void write_bytes(png_structp png, png_bytep bytes, png_size_t count) {
    auto* context = static_cast<png_context*>(png_get_io_ptr(png));
    sink_put(*context->sink, bytes, count);
}

void flush_nothing(png_structp) {}

// One row on its way out.
std::uint8_t out_row[png_row_capacity];

// Reads the file into `picture` and `pixels` once `png` and `info` exist;
// false with the reason in `why` when it is refused.
bool read_png(png_structp png, png_infop info, png_picture& picture, std::uint8_t* pixels, std::size_t capacity,
              refusal& why) {
    png_read_info(png, info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int type = 0;
    int interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &type, &interlace, nullptr, nullptr);
    picture.width = static_cast<std::int32_t>(width);
    picture.height = static_cast<std::int32_t>(height);
    picture.bit_depth = depth;
    picture.colour_type = type;
    picture.indexed = type == PNG_COLOR_TYPE_PALETTE;
    const std::uint64_t per_pixel = picture.indexed ? 1 : 4;
    if (std::uint64_t{width} * height * per_pixel > capacity) {
        set_refusal(why, "PNG of %u x %u pixels is larger than any picture timconv writes", width, height);
        return false;
    }
    if (picture.indexed) {
        png_colorp colours = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &colours, &count) == 0 || count <= 0) {
            set_refusal(why, "the palettised PNG has no palette");
            return false;
        }
        picture.colours = count > 256 ? 256 : count;
        png_bytep alphas = nullptr;
        int alpha_count = 0;
        if (png_get_tRNS(png, info, &alphas, &alpha_count, nullptr) == 0) alpha_count = 0;
        for (int i = 0; i < picture.colours; ++i) {
            picture.palette[i][0] = colours[i].red;
            picture.palette[i][1] = colours[i].green;
            picture.palette[i][2] = colours[i].blue;
            picture.palette[i][3] = i < alpha_count ? alphas[i] : 255;
        }
        png_set_packing(png);  // 1, 2 and 4 bits: one index a byte
    } else {
        png_set_expand(png);    // grey below 8 bits to 8, a tRNS colour to alpha
        png_set_strip_16(png);  // the high byte of a 16-bit channel
        if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
        if ((type & PNG_COLOR_MASK_ALPHA) == 0) png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    }
    // Each pass of an interlaced file is merged into the rows read before.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t row = static_cast<std::size_t>(width) * per_pixel;
    if (png_get_rowbytes(png, info) != row) {
        set_refusal(why, "the PNG's rows cannot be read as %u bytes a pixel", static_cast<unsigned>(per_pixel));
        return false;
    }
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, pixels + row * y, nullptr);
    png_read_end(png, nullptr);
    if (picture.indexed) {
        const std::size_t count = static_cast<std::size_t>(width) * height;
        for (std::size_t k = 0; k < count; ++k) {
            if (pixels[k] < picture.colours) continue;
            set_refusal(why, "pixel (%u, %u) has colour index %u, past the palette's %d colours",
                        static_cast<unsigned>(k % width), static_cast<unsigned>(k / width), pixels[k],
                        static_cast<int>(picture.colours));
            return false;
        }
    }
    return true;
}

// Writes the file once `png` and `info` exist.
void write_png(png_structp png, png_infop info, const png_layout& layout, png_row_source source, void* context) {
    const bool indexed = layout.bits != 32;
    png_set_IHDR(png, info, static_cast<png_uint_32>(layout.width), static_cast<png_uint_32>(layout.height),
                 indexed ? layout.bits : 8, indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (indexed) {
        png_color colours[256];
        png_byte alphas[256];
        int with_alpha = 0;  // entries up to the last one that is not opaque
        for (int i = 0; i < layout.colours; ++i) {
            colours[i] = png_color{layout.palette[i][0], layout.palette[i][1], layout.palette[i][2]};
            alphas[i] = layout.palette[i][3];
            if (alphas[i] != 255) with_alpha = i + 1;
        }
        png_set_PLTE(png, info, colours, layout.colours);
        if (with_alpha > 0) png_set_tRNS(png, info, alphas, with_alpha, nullptr);
    }
    png_write_info(png, info);
    for (std::int32_t y = 0; y < layout.height; ++y) {
        source(context, y, out_row);
        png_write_row(png, out_row);
    }
    png_write_end(png, info);
}

bool read_with_jump(png_structp png, png_infop info, png_picture& picture, std::uint8_t* pixels,
                    std::size_t capacity, refusal& why) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    return read_png(png, info, picture, pixels, capacity, why);
}

bool write_with_jump(png_structp png, png_infop info, const png_layout& layout, png_row_source source,
                     void* context) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    write_png(png, info, layout, source, context);
    return true;
}

}  // namespace

refusal png_decode(byte_span file, png_picture& picture, std::uint8_t* pixels, std::size_t capacity) {
    refusal why;
    clear_refusal(why);
    picture = png_picture{};
    if (!is_png_file(file)) {
        set_refusal(why, "not a PNG file");
        return why;
    }
    png_context context{file, 0, nullptr, ""};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, on_error, on_warning);
    png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        set_refusal(why, "the PNG file cannot be read: out of memory");
        return why;
    }
    png_set_read_fn(png, &context, read_bytes);
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);  // the size is tested against `capacity`
    const bool read = read_with_jump(png, info, picture, pixels, capacity, why);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!read && !is_refused(why))
        set_refusal(why, "damaged PNG file: %s", context.error[0] != 0 ? context.error : "it cannot be read");
    return why;
}

refusal png_encode(const png_layout& layout, png_row_source source, void* context, byte_sink& sink) {
    refusal why;
    clear_refusal(why);
    png_context io{byte_span{nullptr, 0}, 0, &sink, ""};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, on_error, on_warning);
    png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        set_refusal(why, "the PNG file cannot be made: out of memory");
        return why;
    }
    png_set_write_fn(png, &io, write_bytes, flush_nothing);
    const bool written = write_with_jump(png, info, layout, source, context);
    png_destroy_write_struct(&png, &info);
    if (!written) set_refusal(why, "the PNG file cannot be made: %s", io.error);
    return why;
}
