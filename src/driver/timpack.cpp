#include "driver/timpack.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/shared.h"
#include "driver/convert.h"
#include "driver/options.h"
#include "driver/run.h"
#include "image/bmp.h"
#include "image/bmp_read.h"
#include "image/output.h"
#include "image/tim.h"
#include "pack/pack.h"
#include "platform/platform.h"
#include "unpack/unpack.h"

namespace {

constexpr const char* usage_text =
    "Usage: timpack [OPTION]... -o DIR GAMEFILE BMPFILE...\n"
    "   or: timpack [OPTION]... --replace GAMEFILE BMPFILE...\n"
    "Puts edited pictures back into a game file (a TIM image, a packed block or\n"
    "an archive): each BMPFILE replaces the picture that timconv wrote under its\n"
    "name (ROOM03.BMP is picture 03 of ROOM.PAK, TITLE.BMP the picture of\n"
    "TITLE.TIM; letters without regard to case). The new file is read back and\n"
    "written only when every picture in it converts as it must.\n"
    "\n"
    "Options, before GAMEFILE (-- ends them):\n"
    "  -o, --output DIR   write the new game file into DIR, which must exist,\n"
    "                     under GAMEFILE's name\n"
    "      --replace      replace GAMEFILE itself (no -o)\n"
    "  -v, --verbose      print a line for the file written\n"
    "  -k, --keep-going   go on after a BMP file that cannot be opened\n"
    "  -h, --help         print this help and end\n"
    "      --version      print the version and end\n"
    "\n"
    "An indexed picture takes a 4-bit or 8-bit palettised BMP of its size (its\n"
    "indices as they are, the BMP's colours into the first row of its colour\n"
    "table), a 16-bit picture a 24-bit or 32-bit one; colours go back to 5 bits\n"
    "a channel.\n"
    "\n"
    "Exit status: 0 when every BMP file was put back, 1 when anything was\n"
    "refused or failed (with a mismatch nothing is written), 2 for a wrong\n"
    "option.\n";

// Largest picture that timconv writes, in BMP pixels: a 4-bit picture of
// image_buffer_size bytes, one index a pixel.
constexpr std::size_t view_capacity = 2 * static_cast<std::size_t>(image_buffer_size);
// A 16-bit picture is written by timconv up to this many pixels.
constexpr std::int64_t rgb_pixel_limit = image_buffer_size / 3;
constexpr std::size_t tim_capacity = file_buffer_size;

// Buffers of the run, allocated once.
std::uint8_t* new_file = nullptr;      // the rebuilt game file
std::uint8_t* block_store = nullptr;   // the new blocks, one after another
std::uint8_t* tim_buffer = nullptr;    // the TIM image being changed
std::uint8_t* bmp_file = nullptr;      // one BMP file as it was read
std::uint8_t* bmp_pixels = nullptr;    // its pixels, as read_bmp gives them
std::uint8_t* old_view_pixels = nullptr;
std::uint8_t* new_view_pixels = nullptr;

// Options.
const char* output_folder = nullptr;
bool replace_game_file = false;

// The game file: its path as given and as printed, its name and the stem
// of timconv's output names.
const char* game_path = "";
char game_display[path_capacity];
char game_base[path_capacity];
std::size_t game_size = 0;
int game_kind = BLOCK_OTHER;  // BLOCK_TIM, BLOCK_PACKED, or an archive
archive_table table;

char bmp_display[path_capacity];

// An output name: the stem, two digits and ".BMP".
constexpr std::size_t name_capacity = path_capacity + 16;

// One picture of the game file and what is to take its place.
struct picture_slot {
    archive_picture picture;  // entry -1 and number -1 for a whole file
    std::uint32_t start;      // its block in the game file
    std::uint32_t end;
    std::int32_t given_by;    // argument of the BMP put into it, or -1
    std::size_t new_start;    // its new block in block_store
    std::size_t new_size;
};
picture_slot slots[max_archive_entries];
std::int32_t slot_count = 0;
std::size_t store_used = 0;
// The BMP files of the run; a slot's given_by counts from 0 in them.
const char* const* arguments = nullptr;

// ---- Options ----------------------------------------------------------------

// Reads the options in front of GAMEFILE; returns the position of GAMEFILE.
int read_options(int argc, char** argv) {
    command_line line{"timpack", usage_text, true, nullptr, false};
    int k = ::read_options(argc, argv, line);
    output_folder = line.output_folder;
    replace_game_file = line.replace;
    if (output_folder != nullptr && replace_game_file) usage_error(line, "%s", "--replace and -o cannot go together");
    if (output_folder == nullptr && !replace_game_file)
        usage_error(line, "%s", "say where the new file goes: -o DIR, or --replace");
    if (argc - k < 2) usage_error(line, "%s", "a game file and at least one BMP file are needed");
    if (output_folder != nullptr) check_output_folder(line, output_folder);
    return k;
}

void* allocate(std::size_t size) {
    void* memory = std::malloc(size);
    if (memory == nullptr) {
        std::printf("%s", out_of_memory_message);
        std::exit(1);
    }
    return memory;
}

// Allocates the buffers on the first call and does nothing on later ones;
// the buffers shared with timconv's code are kept where they were set
// already (by a program that calls timpack_rebuild beside its own use).
void allocate_buffers() {
    if (new_file != nullptr) return;
    if (file_buffer == nullptr) file_buffer = static_cast<std::uint8_t*>(allocate(file_buffer_size));
    if (image_buffer == nullptr) image_buffer = static_cast<std::uint8_t*>(allocate(image_buffer_size));
    if (layer_buffer == nullptr) layer_buffer = static_cast<std::uint8_t*>(allocate(layer_buffer_size));
    if (work_buffer == nullptr) work_buffer = static_cast<std::uint8_t*>(allocate(work_buffer_size));
    new_file = static_cast<std::uint8_t*>(allocate(file_buffer_size));
    block_store = static_cast<std::uint8_t*>(allocate(file_buffer_size));
    tim_buffer = static_cast<std::uint8_t*>(allocate(tim_capacity));
    bmp_file = static_cast<std::uint8_t*>(allocate(bmp_file_capacity));
    bmp_pixels = static_cast<std::uint8_t*>(allocate(view_capacity));
    old_view_pixels = static_cast<std::uint8_t*>(allocate(view_capacity));
    new_view_pixels = static_cast<std::uint8_t*>(allocate(view_capacity));
}

// ---- Files ------------------------------------------------------------------

// The last component of `path`.
const char* file_name_of(const char* path) { return path + last_separator(path) + 1; }

// Reads the file at `path` whole into `buffer`. Returns its size, or -1:
// -2 when it cannot be opened (the line is printed, the run goes on only
// with -k), -1 when it was refused (too large, unreadable).
std::int64_t read_whole_file(const char* path, const char* display, std::uint8_t* buffer,
                             std::size_t capacity) {
    if (folder_exists(path)) {
        refuse("is a folder");
        return -1;
    }
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        int reason = errno;
        std::printf("file open error![%s]\n", display);
        std::fflush(stdout);
        std::fprintf(stderr, "timpack: %s\n", std::strerror(reason));
        if (!keep_going) std::exit(1);
        refused_any = true;
        return -2;
    }
    std::fseek(file, 0, SEEK_END);
    long size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    std::int64_t result = -1;
    if (size < 0) {
        refuse("the file's size cannot be told");
    } else if (static_cast<unsigned long>(size) > capacity) {
        refuse("file is %ld bytes, over %zu", size, capacity);
    } else {
        std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(size), file);
        if (got != static_cast<std::size_t>(size))
            refuse("read %zu of %ld bytes", got, size);
        else
            result = size;
    }
    std::fclose(file);
    return result;
}

// Writes `size` bytes to `target` through a temporary file beside it that
// replaces it only once it is complete. False on a failure (its lines
// printed).
bool put_in_place(const char* target, const std::uint8_t* data, std::size_t size) {
    char display[path_capacity];
    char temporary[path_capacity + 32];
    std::snprintf(temporary, sizeof temporary, "%s.%lu.tmp", target, process_id());
    remove_on_interrupt(temporary);
    std::FILE* file = create_new_file(temporary);
    if (file == nullptr) {
        remove_on_interrupt(nullptr);
        std::printf("file create error![%s]\n", printable(display, sizeof display, target));
        std::fflush(stdout);
        std::fprintf(stderr, "timpack: %s\n", system_error_text());
        return false;
    }
    bool failed = std::fwrite(data, 1, size, file) != size;
    failed = std::ferror(file) != 0 || failed;
    failed = std::fclose(file) != 0 || failed;
    int write_error = errno;
    if (failed) {
        std::remove(temporary);
        remove_on_interrupt(nullptr);
        std::printf("file write error![%s]\n", printable(display, sizeof display, target));
        std::fflush(stdout);
        std::fprintf(stderr, "timpack: %s\n",
                     write_error != 0 ? std::strerror(write_error) : "the file could not be written");
        return false;
    }
    if (!replace_file(temporary, target)) {
        const char* reason = system_error_text();
        std::remove(temporary);
        remove_on_interrupt(nullptr);
        std::printf("file create error![%s]\n", printable(display, sizeof display, target));
        std::fflush(stdout);
        std::fprintf(stderr, "timpack: %s\n", reason);
        return false;
    }
    remove_on_interrupt(nullptr);
    return true;
}

// ---- The pictures of the game file -------------------------------------------

// timconv's output name of picture `number` (-1: the whole file's).
void picture_name(char* name, std::size_t capacity, std::int32_t number) {
    if (number < 0)
        std::snprintf(name, capacity, "%s.BMP", game_base);
    else
        std::snprintf(name, capacity, "%s%02X.BMP", game_base, static_cast<unsigned>(number));
}

// Finds the pictures of the game file in file_buffer. False when it is
// refused as a whole (its line printed).
bool list_game_pictures() {
    byte_span file{file_buffer, game_size};
    game_kind = classify_block(file, static_cast<std::int32_t>(game_size));
    if (game_kind == BLOCK_TIM || game_kind == BLOCK_PACKED) {
        slots[0] = picture_slot{{-1, -1, game_kind == BLOCK_TIM ? PICTURE_TIM : PICTURE_PACKED},
                                0, static_cast<std::uint32_t>(game_size), -1, 0, 0};
        slot_count = 1;
        return true;
    }
    game_kind = BLOCK_OTHER;
    bool refused_before = refused_any;
    refused_any = false;
    if (!read_archive_table(file, table)) return false;
    if (refused_any) {
        current_entry = -1;
        refuse("the archive has damaged entries: it cannot be rebuilt");
        return false;
    }
    refused_any = refused_before;
    std::uint32_t table_length = 4 * static_cast<std::uint32_t>(table.entries);
    if (table.entries > 0 && table.starts[0] < table_length) {
        refuse("entry 0 starts at %u, inside the offset table of %u bytes: the archive cannot be rebuilt",
               table.starts[0], table_length);
        return false;
    }
    archive_picture pictures[max_archive_entries];
    slot_count = list_pictures(table, pictures);
    for (std::int32_t p = 0; p < slot_count; ++p) {
        std::int32_t entry = pictures[p].entry;
        slots[p] = picture_slot{pictures[p], table.starts[entry], table.ends[entry], -1, 0, 0};
    }
    return true;
}

// The slot whose output name is `name`, or -1.
std::int32_t slot_named(const char* name) {
    char expected[name_capacity];
    for (std::int32_t p = 0; p < slot_count; ++p) {
        picture_name(expected, sizeof expected, slots[p].picture.number);
        if (same_file_name(expected, name, true)) return p;
    }
    return -1;
}

// ---- Pictures as timconv shows them -------------------------------------------

// What timconv's BMP of one picture holds.
struct picture_view {
    bool written;          // false: timconv writes no BMP for it
    std::int32_t bits;     // 4, 8 or 24
    std::int32_t width;
    std::int32_t height;
    std::int32_t colours;  // 16 or 256 for 4 or 8 bits
    std::uint32_t palette[256];
    std::size_t pixel_bytes;  // one index a pixel, or blue, green, red
    char why[256];  // when it is not written: the reason
};

void not_written(picture_view& view, const char* reason) {
    view.written = false;
    std::size_t k = 0;
    for (; reason[k] != 0 && k + 1 < sizeof view.why; ++k) view.why[k] = reason[k];
    view.why[k] = 0;
}

// The TIM image in `tim` as write_tim_image writes it, palette_store
// included (a colour table shorter than the palette leaves the rest of
// palette_store as the pictures before left it).
void view_tim(byte_span tim, picture_view& view, std::uint8_t* pixels) {
    const tim_header header = read_tim_header(tim);
    not_written(view, "a TIM image of other flags");
    if (header.flags == tim_flags_16_bit) {
        std::int64_t count = std::int64_t{header.width} * header.height;
        if (count > rgb_pixel_limit) return not_written(view, "a 16-bit picture too large");
        if (count == 0) return not_written(view, "an empty picture");
        view.written = true;
        view.bits = 24;
        view.width = static_cast<std::int32_t>(header.width);
        view.height = static_cast<std::int32_t>(header.height);
        view.colours = 0;
        view.pixel_bytes = static_cast<std::size_t>(3 * count);
        for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k) {
            std::uint32_t bgr = colour_word_bgr(get_u16le(tim, header.pixels + 2 * k));
            for (std::size_t c = 0; c < 3; ++c) pixels[3 * k + c] = static_cast<std::uint8_t>(bgr >> (8 * c));
        }
        return;
    }
    if (header.flags != tim_flags_4_bit && header.flags != tim_flags_8_bit) return;
    std::int64_t pixel_bytes = std::int64_t{2} * header.width * header.height;
    if (pixel_bytes > image_buffer_size) return not_written(view, "an indexed picture too large");
    std::size_t clut_bytes = header.clut_bytes;
    if (clut_bytes > static_cast<std::size_t>(palette_store_size)) clut_bytes = palette_store_size;
    copy_from_span(palette_store, tim, clut_words_offset, clut_bytes);
    if (pixel_bytes == 0) return not_written(view, "an empty picture");
    const bool four = header.flags == tim_flags_4_bit;
    view.written = true;
    view.bits = four ? 4 : 8;
    view.colours = four ? 16 : 256;
    view.width = static_cast<std::int32_t>((four ? 4 : 2) * header.width);
    view.height = static_cast<std::int32_t>(header.height);
    view.pixel_bytes = static_cast<std::size_t>(view.width) * static_cast<std::size_t>(view.height);
    for (std::int32_t i = 0; i < view.colours; ++i)
        view.palette[i] = colour_word_bgr(palette_store[2 * i] | palette_store[2 * i + 1] << 8);
    for (std::size_t k = 0; k < static_cast<std::size_t>(pixel_bytes); ++k) {
        std::uint32_t byte = get_u8(tim, header.pixels + k);
        if (four) {
            pixels[2 * k] = static_cast<std::uint8_t>(byte & 0xF);
            pixels[2 * k + 1] = static_cast<std::uint8_t>(byte >> 4);
        } else {
            pixels[k] = static_cast<std::uint8_t>(byte);
        }
    }
}

// Picture `picture` of the game file `file` (whose offset table is `starts`)
// as timconv shows it. Refusals on the way are only remembered.
void view_picture(byte_span file, const std::uint32_t* starts, const archive_picture& picture,
                  picture_view& view, std::uint8_t* pixels) {
    not_written(view, "");
    std::uint32_t start = picture.entry < 0 ? 0 : starts[picture.entry];
    if (picture.kind == PICTURE_TIM) {
        view_tim(span_from(file, start), view, pixels);
        return;
    }
    if (picture.kind == PICTURE_PACKED) {
        const unpack_result result = unpack_block(span_from(file, start), image_buffer, image_buffer_size);
        std::int32_t produced = result.produced;
        if (produced < 0) {
            refuse("%s", result.why.text);
            return not_written(view, result.why.text);
        }
        byte_span decoded{image_buffer, static_cast<std::size_t>(produced)};
        if (!is_picture_flags(get_u8(decoded, tim_flags_offset)))
            return not_written(view, "the packed block holds no TIM image");
        view_tim(decoded, view, pixels);
        return;
    }
    if (!compose_group(file, starts, picture.entry)) return not_written(view, refusal_text);
    std::size_t count = static_cast<std::size_t>(image_width) * static_cast<std::size_t>(image_height);
    if (count == 0) return not_written(view, "an empty picture");
    view.written = true;
    view.bits = 24;
    view.width = image_width;
    view.height = image_height;
    view.colours = 0;
    view.pixel_bytes = 3 * count;
    for (std::size_t k = 0; k < count; ++k) {
        std::uint32_t bgr = colour_word_bgr(image_buffer[2 * k] | image_buffer[2 * k + 1] << 8);
        for (std::size_t c = 0; c < 3; ++c) pixels[3 * k + c] = static_cast<std::uint8_t>(bgr >> (8 * c));
    }
}

// A BMP colour as timconv would show it once it is put back.
std::uint32_t at_five_bits(std::uint32_t bgr) {
    std::uint32_t out = 0;
    for (int c = 0; c < 3; ++c) out |= five_bit_channel(bgr >> (8 * c) & 0xFF) * 8 << (8 * c);
    return out;
}

// "red R, green G, blue B" of a blue-green-red number.
const char* colour_text(char* text, std::size_t capacity, std::uint32_t bgr) {
    std::snprintf(text, capacity, "red %u, green %u, blue %u", bgr >> 16 & 0xFF, bgr >> 8 & 0xFF, bgr & 0xFF);
    return text;
}

std::uint32_t bgr_at(const std::uint8_t* pixels, std::size_t k) {
    return pixels[3 * k] | pixels[3 * k + 1] << 8 | std::uint32_t{pixels[3 * k + 2]} << 16;
}

// How `view` differs from the BMP `bmp` at timconv's precision, written to
// `difference`; false when it does not.
bool differs_from_bmp(const picture_view& view, const std::uint8_t* pixels, const bmp_picture& bmp,
                      const std::uint8_t* bmp_rows, char* difference, std::size_t capacity) {
    char a[64];
    char b[64];
    if (!view.written) {
        std::snprintf(difference, capacity, "timconv would write no BMP for it (%s)", view.why);
        return true;
    }
    if (view.width != bmp.width || view.height != bmp.height || (view.bits == 24) == bmp.indexed) {
        std::snprintf(difference, capacity, "it would be %d x %d pixels, %d-bit; the BMP is %d x %d, %d-bit",
                      static_cast<int>(view.width), static_cast<int>(view.height), static_cast<int>(view.bits),
                      static_cast<int>(bmp.width), static_cast<int>(bmp.height), static_cast<int>(bmp.bits));
        return true;
    }
    std::size_t count = static_cast<std::size_t>(view.width) * static_cast<std::size_t>(view.height);
    for (std::size_t k = 0; k < count; ++k) {
        int x = static_cast<int>(k % static_cast<std::size_t>(view.width));
        int y = static_cast<int>(k / static_cast<std::size_t>(view.width));
        if (bmp.indexed && pixels[k] != bmp_rows[k]) {
            std::snprintf(difference, capacity, "pixel (%d, %d) would be colour %u, the BMP's is %u", x, y,
                          pixels[k], bmp_rows[k]);
            return true;
        }
        if (!bmp.indexed && bgr_at(pixels, k) != at_five_bits(bgr_at(bmp_rows, k))) {
            std::snprintf(difference, capacity, "pixel (%d, %d) would be %s; the BMP's is %s", x, y,
                          colour_text(a, sizeof a, bgr_at(pixels, k)),
                          colour_text(b, sizeof b, bgr_at(bmp_rows, k)));
            return true;
        }
    }
    std::int32_t colours = bmp.colours < view.colours ? bmp.colours : view.colours;
    for (std::int32_t i = 0; bmp.indexed && i < colours; ++i) {
        if (view.palette[i] != at_five_bits(bmp.palette[i])) {
            std::snprintf(difference, capacity, "colour %d would be %s; the BMP's is %s", static_cast<int>(i),
                          colour_text(a, sizeof a, view.palette[i]), colour_text(b, sizeof b, bmp.palette[i]));
            return true;
        }
    }
    return false;
}

// How two views differ, or false when they are the same.
bool views_differ(const picture_view& old_view, const std::uint8_t* old_pixels, const picture_view& new_view,
                  const std::uint8_t* new_pixels, char* difference, std::size_t capacity) {
    if (old_view.written != new_view.written) {
        if (old_view.written)
            std::snprintf(difference, capacity, "timconv would no longer write it (%s)", new_view.why);
        else
            std::snprintf(difference, capacity, "timconv would now write it");
        return true;
    }
    if (!old_view.written) return false;
    if (old_view.bits != new_view.bits || old_view.width != new_view.width || old_view.height != new_view.height) {
        std::snprintf(difference, capacity, "it would be %d x %d pixels, %d-bit, instead of %d x %d, %d-bit",
                      static_cast<int>(new_view.width), static_cast<int>(new_view.height),
                      static_cast<int>(new_view.bits), static_cast<int>(old_view.width),
                      static_cast<int>(old_view.height), static_cast<int>(old_view.bits));
        return true;
    }
    for (std::int32_t i = 0; i < old_view.colours; ++i) {
        if (old_view.palette[i] != new_view.palette[i]) {
            std::snprintf(difference, capacity, "its colour %d would change", static_cast<int>(i));
            return true;
        }
    }
    for (std::size_t k = 0; k < old_view.pixel_bytes; ++k) {
        if (old_pixels[k] != new_pixels[k]) {
            std::size_t per_pixel = old_view.bits == 24 ? 3 : 1;
            std::size_t pixel = k / per_pixel;
            std::snprintf(difference, capacity, "its pixel (%d, %d) would change",
                          static_cast<int>(pixel % static_cast<std::size_t>(old_view.width)),
                          static_cast<int>(pixel / static_cast<std::size_t>(old_view.width)));
            return true;
        }
    }
    return false;
}

// ---- Putting one BMP into its picture ---------------------------------------

// The TIM image of slot `s`, copied into tim_buffer; its size, or -1 when
// it is refused (the BMP's line printed, or the entry's).
std::int64_t original_tim(const picture_slot& slot) {
    byte_span file{file_buffer, game_size};
    if (slot.picture.kind == PICTURE_TIM) {
        // As timconv reads it: from its start to the end of the file, so a
        // picture whose pixels run on past its block into the entries
        // after it is read whole (put_bmp keeps those bytes as they are).
        std::size_t size = game_size - slot.start;
        copy_from_span(tim_buffer, file, slot.start, size);
        return static_cast<std::int64_t>(size);
    }
    // A packed block: decoded as timconv decodes it; its refusals name the
    // game file and the entry.
    const char* bmp_path = input_path;
    input_path = game_display;
    current_entry = slot.picture.entry;
    const unpack_result result = unpack_block(span_from(file, slot.start), image_buffer, image_buffer_size);
    std::int32_t produced = result.produced;
    if (produced < 0) refuse("%s", result.why.text);
    input_path = bmp_path;
    current_entry = -1;
    if (produced < 0) {
        refuse("its packed block cannot be decoded (%s)", result.why.text);
        return -1;
    }
    std::memcpy(tim_buffer, image_buffer, static_cast<std::size_t>(produced));
    if (!is_picture_flags(get_u8(byte_span{tim_buffer, static_cast<std::size_t>(produced)}, tim_flags_offset))) {
        refuse("its packed block holds no TIM image (%d bytes)", static_cast<int>(produced));
        return -1;
    }
    return produced;
}

void put_u16_at(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>(value >> 8 & 0xFF);
}

// The colour word for the BMP colour `bgr` (blue lowest) in place of the
// word at `at`.
void put_colour(std::uint8_t* at, std::uint32_t bgr) {
    std::uint32_t colour = five_bit_channel(bgr >> 16 & 0xFF) | five_bit_channel(bgr >> 8 & 0xFF) << 5 |
                           five_bit_channel(bgr & 0xFF) << 10;
    put_u16_at(at, put_back_colour(at[0] | at[1] << 8, colour));
}

// Changes the TIM image in tim_buffer (`size` bytes) to the BMP `bmp`
// (pixels in bmp_pixels). False when refused.
bool change_tim(std::size_t size, const bmp_picture& bmp, const char* name) {
    byte_span tim{tim_buffer, size};
    const tim_header header = read_tim_header(tim);
    const bool rgb = header.flags == tim_flags_16_bit;
    const bool four = header.flags == tim_flags_4_bit;
    std::int64_t needed = 2 * std::int64_t{header.width} * header.height;
    std::int64_t width = rgb ? header.width : (four ? 4 : 2) * std::int64_t{header.width};
    if ((rgb && needed / 2 > rgb_pixel_limit) || (!rgb && needed > image_buffer_size) || needed == 0) {
        refuse("timconv writes no BMP for %s (%lld x %u pixels)", name, static_cast<long long>(width),
               header.height);
        return false;
    }
    if (rgb == bmp.indexed) {
        refuse(rgb ? "%d-bit palettised BMP for the 16-bit picture %s: it must be 24-bit or 32-bit"
                   : "%d-bit BMP for the palettised picture %s: it must be 4-bit or 8-bit palettised",
               static_cast<int>(bmp.bits), name);
        return false;
    }
    if (bmp.width != width || bmp.height != static_cast<std::int64_t>(header.height)) {
        refuse("BMP of %d x %d pixels for %s of %lld x %u", static_cast<int>(bmp.width), static_cast<int>(bmp.height),
               name, static_cast<long long>(width), header.height);
        return false;
    }
    if (header.pixels + static_cast<std::size_t>(needed) > size) {
        refuse("the pixels of %s run past the end of the game file: %lld bytes needed, %zu there", name,
               static_cast<long long>(needed), span_from(tim, header.pixels).size);
        return false;
    }
    std::uint8_t* words = tim_buffer + header.pixels;
    const std::size_t count = static_cast<std::size_t>(width) * header.height;
    if (rgb) {
        for (std::size_t k = 0; k < count; ++k) put_colour(words + 2 * k, bgr_at(bmp_pixels, k));
        return true;
    }
    if (four) {
        for (std::size_t k = 0; k < count; ++k) {
            if (bmp_pixels[k] < 16) continue;
            refuse("pixel (%d, %d) has colour index %u, past the 16 colours of the 4-bit picture %s",
                   static_cast<int>(k % static_cast<std::size_t>(width)),
                   static_cast<int>(k / static_cast<std::size_t>(width)), bmp_pixels[k], name);
            return false;
        }
        for (std::size_t k = 0; k < count / 2; ++k)
            words[k] = static_cast<std::uint8_t>(bmp_pixels[2 * k] | bmp_pixels[2 * k + 1] << 4);
    } else {
        std::memcpy(words, bmp_pixels, count);
    }
    // The first row of the colour table takes the BMP's first colours.
    std::size_t row = get_u16le(tim, tim_first_block + block_width_field);
    std::size_t clut_words = header.clut_bytes / 2;
    std::size_t colours = four ? 16 : 256;
    std::size_t present = size > clut_words_offset ? (size - clut_words_offset) / 2 : 0;
    for (std::size_t limit : {clut_words, colours, static_cast<std::size_t>(bmp.colours), present})
        if (limit < row) row = limit;
    for (std::size_t i = 0; i < row; ++i) put_colour(tim_buffer + clut_words_offset + 2 * i, bmp.palette[i]);
    return true;
}

// Stores the new block of slot `s` (the TIM image in tim_buffer, `size`
// bytes; packed again for a packed block). False when refused.
// Keeps the slot's old block as it is in the new file.
bool store_unchanged_block(picture_slot& slot, const char* name) {
    const std::size_t size = slot.end - slot.start;
    if (size > file_buffer_size - store_used) {
        refuse("%s does not fit: the new file would be over %d bytes", name, static_cast<int>(file_buffer_size));
        return false;
    }
    std::memcpy(block_store + store_used, file_buffer + slot.start, size);
    slot.new_start = store_used;
    slot.new_size = size;
    store_used += size;
    return true;
}

bool store_block(picture_slot& slot, std::size_t size, const char* name) {
    std::size_t room = file_buffer_size - store_used;
    std::uint8_t* at = block_store + store_used;
    std::size_t block_size = size;
    if (slot.picture.kind == PICTURE_TIM) {
        if (size > room) {
            refuse("%s does not fit: the new file would be over %d bytes", name, static_cast<int>(file_buffer_size));
            return false;
        }
        std::memcpy(at, tim_buffer, size);
    } else {
        std::int64_t packed = encode_block(byte_span{tim_buffer, size}, at, room, pack_options{});
        if (packed < 0) {
            refuse("%s does not fit once packed: the new file would be over %d bytes", name,
                   static_cast<int>(file_buffer_size));
            return false;
        }
        block_size = static_cast<std::size_t>(packed);
        if (classify_block(byte_span{at, block_size}, static_cast<std::int32_t>(block_size)) != BLOCK_PACKED) {
            refuse("%s packs to a block of %zu bytes that would not be read as a packed block", name, block_size);
            return false;
        }
    }
    slot.new_start = store_used;
    slot.new_size = block_size;
    store_used += block_size;
    return true;
}

// One BMP argument: its line, then it goes into its picture (true) or is
// refused.
bool put_bmp(std::int32_t argument) {
    const char* path = arguments[argument];
    input_path = printable(bmp_display, sizeof bmp_display, path);
    current_entry = -1;
    std::printf("%s\n", input_path);
    std::fflush(stdout);
    const char* name = file_name_of(path);
    char display[path_capacity];
    std::int32_t s = slot_named(name);
    if (s < 0) {
        char first[name_capacity];
        char last[name_capacity];
        picture_name(first, sizeof first, slots[0].picture.number);
        picture_name(last, sizeof last, slots[slot_count > 0 ? slot_count - 1 : 0].picture.number);
        if (slot_count == 0)
            refuse("%s holds no picture", game_display);
        else if (slot_count == 1)
            refuse("no picture of %s is named %s: its picture is %s", game_display,
                   printable(display, sizeof display, name), first);
        else
            refuse("no picture of %s is named %s: its pictures are %s to %s", game_display,
                   printable(display, sizeof display, name), first, last);
        return false;
    }
    picture_slot& slot = slots[s];
    char picture[name_capacity];
    picture_name(picture, sizeof picture, slot.picture.number);
    if (slot.picture.kind == PICTURE_GROUP) {
        refuse("%s is a composite group (entries %d to %d), flattened from several blocks: it cannot be put back",
               picture, static_cast<int>(slot.picture.entry), static_cast<int>(slot.picture.entry + 4));
        return false;
    }
    if (slot.given_by >= 0) {
        refuse("%s was given already by %s", picture,
               printable(display, sizeof display, arguments[slot.given_by]));
        return false;
    }
    std::int64_t bmp_size = read_whole_file(path, input_path, bmp_file, bmp_file_capacity);
    if (bmp_size < 0) return false;
    bmp_picture bmp;
    if (!read_bmp(byte_span{bmp_file, static_cast<std::size_t>(bmp_size)}, bmp, bmp_pixels, view_capacity)) return false;
    std::int64_t tim_size = original_tim(slot);
    if (tim_size < 0) return false;
    if (!change_tim(static_cast<std::size_t>(tim_size), bmp, picture)) return false;
    std::size_t block_size = static_cast<std::size_t>(tim_size);
    if (slot.picture.kind == PICTURE_TIM) {
        // Only the entry's own block is written back; where the picture
        // reads on into the entries after it, those bytes must stay.
        block_size = slot.end - slot.start;
        if (std::memcmp(tim_buffer + block_size, file_buffer + slot.end, static_cast<std::size_t>(tim_size) - block_size) != 0) {
            refuse("the pixels of %s run on past its block into the entries after it, and the BMP changes them",
                   picture);
            return false;
        }
    }
    if (slot.picture.kind == PICTURE_PACKED &&
        std::memcmp(tim_buffer, image_buffer, static_cast<std::size_t>(tim_size)) == 0) {
        // A packed picture that the BMP leaves as it was keeps its block
        // byte for byte: packed again, its bytes would differ, and a picture
        // that reads on into them would change.
        if (!store_unchanged_block(slot, picture)) return false;
    } else if (!store_block(slot, block_size, picture)) {
        return false;
    }
    slot.given_by = argument;
    return true;
}

// ---- The new file -----------------------------------------------------------

// The block of entry `entry` in the new file: the new block of the picture
// that starts there, or the old bytes.
byte_span entry_block(std::int32_t entry) {
    for (std::int32_t p = 0; p < slot_count; ++p)
        if (slots[p].picture.entry == entry && slots[p].given_by >= 0)
            return byte_span{block_store + slots[p].new_start, slots[p].new_size};
    return byte_span{file_buffer + table.starts[entry], table.ends[entry] - table.starts[entry]};
}

// Builds the new file in new_file; its size, or -1 when it is too large
// (refused).
std::int64_t build_new_file() {
    input_path = game_display;
    current_entry = -1;
    if (game_kind != BLOCK_OTHER) {
        byte_span block = slots[0].given_by >= 0 ? byte_span{block_store + slots[0].new_start, slots[0].new_size}
                                                : byte_span{file_buffer, game_size};
        std::memcpy(new_file, block.data, block.size);
        return static_cast<std::int64_t>(block.size);
    }
    // The table and what lies between it and the first block, then the
    // blocks in table order.
    std::size_t head = table.entries > 0 ? table.starts[0] : game_size;
    std::size_t total = head;
    for (std::int32_t i = 0; i < table.entries; ++i) total += entry_block(i).size;
    if (total > static_cast<std::size_t>(file_buffer_size)) {
        refuse("the new file would be %zu bytes, over the %d that timconv reads: nothing was written", total,
               static_cast<int>(file_buffer_size));
        return -1;
    }
    std::memcpy(new_file, file_buffer, head);
    std::size_t at = head;
    for (std::int32_t i = 0; i < table.entries; ++i) {
        byte_span block = entry_block(i);
        // The 24-bit start; the entry's fourth byte stays.
        for (std::size_t k = 0; k < 3; ++k) new_file[4 * i + k] = static_cast<std::uint8_t>(at >> (8 * k));
        std::memcpy(new_file + at, block.data, block.size);
        at += block.size;
    }
    return static_cast<std::int64_t>(at);
}

const char* kind_name(int kind) {
    switch (kind) {
    case BLOCK_PLAIN: return "plain block";
    case BLOCK_TIM: return "TIM image";
    case BLOCK_PACKED: return "packed block";
    case BLOCK_CLUT: return "palette block";
    case BLOCK_LAYOUT: return "layout record";
    default: return "block of another kind";
    }
}

// A BMP given for a picture, read again for the check.
bool reread_bmp(std::int32_t argument, bmp_picture& bmp) {
    const char* path = arguments[argument];
    const char* saved = input_path;
    input_path = printable(bmp_display, sizeof bmp_display, path);
    std::int64_t size = read_whole_file(path, input_path, bmp_file, bmp_file_capacity);
    bool read = size >= 0 && read_bmp(byte_span{bmp_file, static_cast<std::size_t>(size)}, bmp, bmp_pixels,
                                      view_capacity);
    input_path = saved;
    return read;
}

// Reads the new file back as timconv does and compares every picture: a
// replaced one with its BMP, every other one with the same picture of the
// old file. False, with a line for the first difference, when anything is
// not as it must be.
bool check_new_file(std::size_t size) {
    byte_span old_file{file_buffer, game_size};
    byte_span rebuilt{new_file, size};
    char difference[refusal_capacity];
    char name[name_capacity];
    int kind = classify_block(rebuilt, static_cast<std::int32_t>(size));
    if (kind != BLOCK_TIM && kind != BLOCK_PACKED) kind = BLOCK_OTHER;
    if (kind != game_kind) {
        refuse("the new file would be read as a %s, not as a %s: nothing was written", kind_name(kind),
               kind_name(game_kind));
        return false;
    }
    static archive_table new_table;
    const std::uint32_t* old_starts = table.starts;
    const std::uint32_t* new_starts = new_table.starts;
    if (game_kind == BLOCK_OTHER) {
        refusals_quiet = true;
        bool read = read_archive_table(rebuilt, new_table);
        refusals_quiet = false;
        if (!read || new_table.entries != table.entries) {
            refuse("the new file's offset table would not be read back: nothing was written");
            return false;
        }
        for (std::int32_t i = 0; i < table.entries; ++i) {
            if (new_table.kinds[i] == table.kinds[i]) continue;
            current_entry = i;
            refuse("it would be read as a %s, not as a %s: nothing was written", kind_name(new_table.kinds[i]),
                   kind_name(table.kinds[i]));
            current_entry = -1;
            return false;
        }
    }
    // Both files from the palette state of a run's start, each with its own.
    std::uint8_t old_palettes[palette_store_size] = {};
    std::uint8_t new_palettes[palette_store_size] = {};
    static picture_view old_view;
    static picture_view new_view;
    for (std::int32_t p = 0; p < slot_count; ++p) {
        const picture_slot& slot = slots[p];
        picture_name(name, sizeof name, slot.picture.number);
        refusals_quiet = true;
        std::memcpy(palette_store, old_palettes, sizeof old_palettes);
        view_picture(old_file, old_starts, slot.picture, old_view, old_view_pixels);
        std::memcpy(old_palettes, palette_store, sizeof old_palettes);
        std::memcpy(palette_store, new_palettes, sizeof new_palettes);
        refusal_text[0] = 0;
        view_picture(rebuilt, new_starts, slot.picture, new_view, new_view_pixels);
        std::memcpy(new_palettes, palette_store, sizeof new_palettes);
        refusals_quiet = false;
        bool differs;
        if (slot.given_by >= 0) {
            bmp_picture bmp;
            if (!reread_bmp(slot.given_by, bmp)) return false;
            differs = differs_from_bmp(new_view, new_view_pixels, bmp, bmp_pixels, difference, sizeof difference);
        } else {
            differs = views_differ(old_view, old_view_pixels, new_view, new_view_pixels, difference,
                                   sizeof difference);
        }
        if (differs) {
            current_entry = slot.picture.entry;
            refuse("%s %s: %s; nothing was written", name,
                   slot.given_by >= 0 ? "would not convert to the BMP given" : "would change", difference);
            current_entry = -1;
            return false;
        }
    }
    return true;
}

// Starts on the game file at `path`: its line, its name as printed and the
// stem of its pictures' names.
void start_game_file(const char* path) {
    game_path = path;
    char shown[path_capacity];
    std::snprintf(game_display, sizeof game_display, "%s", printable(shown, sizeof shown, game_path));
    input_path = game_display;
    current_entry = -1;
    std::printf("%s\n", input_path);
    std::fflush(stdout);
    std::snprintf(game_base, sizeof game_base, "%s", file_name_of(game_path));
    if (char* point = std::strchr(game_base, '.')) *point = 0;
}

// Reads the game file, puts each of the `count` BMP files at `bmp_paths`
// into its picture, builds the new file in new_file and reads it back.
// Returns the new file's size, or -1 when the game file was refused, no
// BMP file was put back, or the new file was too large or failed its check
// (each with its line printed). `accepted` is how many BMP files were put
// back; a BMP file that cannot be opened ends the process unless
// keep_going is set, as in a run of timpack.
std::int64_t rebuild(const char* const* bmp_paths, int count, std::int32_t& accepted) {
    arguments = bmp_paths;
    slot_count = 0;
    store_used = 0;
    game_size = 0;
    game_kind = BLOCK_OTHER;
    table.entries = 0;
    accepted = 0;

    // A game file that cannot be opened ends the rebuild whether or not
    // -k was given.
    bool saved_keep_going = keep_going;
    keep_going = true;
    std::int64_t size = read_whole_file(game_path, input_path, file_buffer, file_buffer_size);
    keep_going = saved_keep_going;
    if (size < 0) return -1;
    game_size = static_cast<std::size_t>(size);
    if (!list_game_pictures()) return -1;

    for (std::int32_t k = 0; k < count; ++k)
        if (put_bmp(k)) ++accepted;
    input_path = game_display;
    current_entry = -1;
    if (accepted == 0) {
        std::fprintf(stderr, "timpack: no picture was put back: nothing was written\n");
        return -1;
    }
    std::int64_t new_size = build_new_file();
    if (new_size < 0 || !check_new_file(static_cast<std::size_t>(new_size))) return -1;
    return new_size;
}

}  // namespace

std::int64_t timpack_rebuild(const char* game_file, const char* const* bmp_paths, int count,
                             const std::uint8_t** new_file_out) {
    allocate_buffers();
    refused_any = false;
    start_game_file(game_file);
    std::int32_t accepted = 0;
    std::int64_t size = rebuild(bmp_paths, count, accepted);
    if (size < 0 || refused_any) return -1;
    *new_file_out = new_file;
    return size;
}

void timpack_main(int argc, char** argv) {
    int first = read_options(argc, argv);
    allocate_buffers();

    // The game file: its line, then where the new file goes, then its
    // pictures.
    start_game_file(argv[first]);

    char target[path_capacity];
    if (replace_game_file) {
        std::snprintf(target, sizeof target, "%s", game_path);
    } else {
        std::size_t length = std::strlen(output_folder);
        bool separated = length > 0 && last_separator(output_folder) == static_cast<std::int32_t>(length) - 1;
        int written = std::snprintf(target, sizeof target, "%s%s%s", output_folder, separated ? "" : "/",
                                    file_name_of(game_path));
        if (!separated) target[length] = path_separator;
        if (written < 0 || static_cast<std::size_t>(written) >= sizeof target) {
            char display[path_capacity];
            std::printf("output path too long![%s]\n", printable(display, sizeof display, output_folder));
            std::exit(1);
        }
        if (same_file(target, game_path)) {
            refuse("the output %s is this file itself: choose another folder, or --replace", target);
            std::exit(1);
        }
    }

    std::int32_t accepted = 0;
    std::int64_t new_size = rebuild(argv + first + 1, argc - first - 1, accepted);
    if (new_size < 0) std::exit(1);
    if (!put_in_place(target, new_file, static_cast<std::size_t>(new_size))) std::exit(1);
    if (verbose) {
        char display[path_capacity];
        std::printf("wrote %s (%lld bytes, %d of %d pictures from BMP files)\n",
                    printable(display, sizeof display, target), static_cast<long long>(new_size),
                    static_cast<int>(accepted), static_cast<int>(slot_count));
    }
    std::exit(refused_any ? 1 : 0);
}
