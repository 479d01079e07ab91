#include "driver/rebuild.h"

#include <algorithm>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "archive/archive.h"
#include "common/shared.h"
#include "common/sink.h"
#include "driver/convert.h"
#include "driver/output.h"
#include "driver/search.h"
#include "image/bmp.h"
#include "image/bmp_read.h"
#include "image/bmp_to_tim.h"
#include "image/png.h"
#include "platform/png_codec.h"
#include "pack/pack.h"
#include "platform/platform.h"
#include "unpack/unpack.h"

namespace {

// Largest picture that timconv writes, in BMP pixels as read_bmp gives
// them: a 4-bit picture of indexed_byte_limit bytes, one index a pixel.
constexpr std::size_t pixels_capacity = 2 * static_cast<std::size_t>(indexed_byte_limit);
// A PNG that is not palettised is decoded at four bytes a pixel first.
constexpr std::size_t png_pixels_capacity = 4 * pixels_capacity;

// An output name: the stem, two digits and ".BMP".
constexpr std::size_t name_capacity = path_capacity + 16;

// Buffers of the run, allocated once.
std::uint8_t* new_file = nullptr;      // the rebuilt game file
std::uint8_t* block_store = nullptr;   // the new blocks, one after another
std::uint8_t* tim_buffer = nullptr;    // the TIM image being changed
std::uint8_t* bmp_file = nullptr;      // one BMP file as it was read
std::uint8_t* bmp_pixels = nullptr;    // its pixels, as read_bmp gives them (png_pixels_capacity bytes)
std::uint8_t* given_alpha = nullptr;   // its alpha (a PNG's, a BMP's with an alpha mask), one byte a pixel
std::uint8_t* check_pixels = nullptr;  // a BMP of the check, read back
std::uint8_t* old_bmp = nullptr;       // what timconv writes for a picture of the old file
std::uint8_t* new_bmp = nullptr;       // and of the new one

// One picture of the game file and what is to take its place.
struct picture_slot {
    archive_picture picture;  // entry -1 and number -1 for a whole file
    std::uint32_t start;      // its block in the game file
    std::uint32_t end;
    std::int32_t given_by;    // the BMP file put into it (in given_paths), or -1
    std::int32_t rows_by;     // the first file of one of its colour rows (timconv --palettes) that changed it, or -1
    std::size_t new_start;    // its new block in block_store
    std::size_t new_size;
    std::uint64_t view;       // what the BMP given shows (view_digest)
    bool kept;                // the BMP showed it unchanged: its block stays as it was
    bool counted;             // a BMP file went into it (its own or a colour row's)
    // A composite group's layers (timconv --layers), 0 its base, 1 its
    // sprite sheet: whether a BMP file was given for one (in given_paths),
    // what it shows, and its new block in block_store where it changed it.
    std::int32_t layer_by[2];
    std::uint64_t layer_view[2];
    bool layer_changed[2];
    std::size_t layer_start[2];
    std::size_t layer_size[2];
    // What timconv writes for it from the old file: whether it writes a
    // BMP, the BMP's size and a digest of its bytes, what it shows, and
    // the colours of its palette (an indexed picture's row).
    bool old_written;
    std::size_t old_size;
    std::uint64_t old_hash;
    std::uint64_t old_view;
    std::uint32_t row[256];
    // What its PNG shows (the colour words, plan_word_digest) and its row's
    // words; the kind of the file given, and whether it has alpha (a PNG,
    // or a BMP with an alpha mask), whose view is then its colour words.
    std::uint64_t old_words;
    std::uint32_t row_words[256];
    image_format given_format;
    bool given_words;
    // The same of the files given for its layers.
    image_format layer_format[2];
    bool layer_words[2];
};

// What one rebuild carries.
struct rebuild_state {
    run_report& report;
    const char* game_path;
    char game_display[path_capacity];
    char game_stem[path_capacity];
    char bmp_display[path_capacity];
    std::size_t game_size;
    block_kind game_kind;  // tim, packed, or other: an archive
    archive_table table;
    picture_slot slots[max_archive_entries];
    std::int32_t slot_count;
    std::size_t store_used;
    put_back_options options;
    std::int32_t passed;     // BMP files passed over (unchanged composite pictures)
};

// The BMP files of the rebuild, as they were found, one after another; a
// slot's given_by counts from 0 in them.
std::vector<char> path_pool;
std::vector<std::size_t> given_paths;

// The colour rows given (a file NAME_Pk each): which slot and row, and the
// colours the file gives its entries, checked in the new file.
struct given_row {
    std::int32_t slot;
    std::int64_t row;
    std::int32_t path;             // in given_paths
    image_format format;           // the file's kind
    bool words;                    // the file has alpha: `colours` are colour words
    std::uint32_t colours[256];    // blue, green, red at 5 bits a channel, or colour words
    bool set[256];                 // whether the file gives entry i a colour
};
std::vector<given_row> given_rows;

const char* given_path(std::int32_t k) { return path_pool.data() + given_paths[static_cast<std::size_t>(k)]; }

void* allocate(std::size_t size) {
    void* memory = std::malloc(size);
    if (memory == nullptr) {
        std::printf("%s", out_of_memory_message);
        std::exit(1);
    }
    return memory;
}

// Allocates the buffers on the first call and does nothing on later ones.
void allocate_rebuild_buffers() {
    if (new_file != nullptr) return;
    if (!allocate_buffers()) {
        std::printf("%s", out_of_memory_message);
        std::exit(1);
    }
    new_file = static_cast<std::uint8_t*>(allocate(file_buffer_size));
    block_store = static_cast<std::uint8_t*>(allocate(file_buffer_size));
    tim_buffer = static_cast<std::uint8_t*>(allocate(file_buffer_size));
    bmp_file = static_cast<std::uint8_t*>(allocate(bmp_file_capacity));
    bmp_pixels = static_cast<std::uint8_t*>(allocate(png_pixels_capacity));
    given_alpha = static_cast<std::uint8_t*>(allocate(pixels_capacity));
    check_pixels = static_cast<std::uint8_t*>(allocate(pixels_capacity));
    old_bmp = static_cast<std::uint8_t*>(allocate(bmp_file_capacity));
    new_bmp = static_cast<std::uint8_t*>(allocate(bmp_file_capacity));
}

// Reads the file at `path` (printed as `display`, which the report's lines
// name) whole into `buffer`. Its size, or -1 when it was refused or could
// not be opened (the lines printed; a file that cannot be opened ends the
// run unless -k).
std::int64_t read_input(run_report& lines, const char* path, const char* display, std::uint8_t* buffer,
                        std::size_t capacity) {
    if (folder_exists(path)) {
        report_text(lines, "is a folder");
        return -1;
    }
    const file_read read = read_whole_file(path, buffer, capacity);
    if (read.open_error != 0) {
        std::printf("file open error![%s]\n", display);
        fail_file(lines, std::strerror(read.open_error));
        return -1;
    }
    if (read.size < 0) report(lines, read.why);
    return read.size;
}

// timconv's output name of picture `number` (-1: the whole file's).
void picture_name(const rebuild_state& state, char* name, std::size_t capacity, std::int32_t number) {
    output_name(name, capacity, state.game_stem, number, image_format::bmp);
}

// ---- The pictures of the game file -------------------------------------------

picture_slot new_slot(const archive_picture& picture, std::uint32_t start, std::uint32_t end) {
    picture_slot slot{};
    slot.picture = picture;
    slot.start = start;
    slot.end = end;
    slot.given_by = -1;
    slot.rows_by = -1;
    slot.layer_by[0] = slot.layer_by[1] = -1;
    return slot;
}

// Finds the pictures of the game file in file_buffer. False when it is
// refused as a whole (its lines printed).
bool list_game_pictures(rebuild_state& state) {
    const byte_span file{file_buffer, state.game_size};
    state.game_kind = classify_file(file);
    if (state.game_kind != block_kind::other) {
        const picture_kind kind = state.game_kind == block_kind::tim ? picture_kind::tim : picture_kind::packed;
        state.slots[0] = new_slot({-1, -1, kind}, 0, static_cast<std::uint32_t>(state.game_size));
        state.slot_count = 1;
        return true;
    }
    state.table = read_archive_table(file);
    if (is_refused(state.table.why)) {
        // The arguments the wrong way round: a BMP file's 'B' and 'M' read
        // as a table length of 19,778.
        if (get_u8(file, 0) == 'B' && get_u8(file, 1) == 'M')
            report_text(state.report, "this is a BMP file, not a game file: the game file comes first");
        else
            report(state.report, state.table.why);
        return false;
    }
    for (std::int32_t i = 0; i < state.table.entries; ++i) {
        if (state.table.faults[i] == entry_fault::none) continue;
        state.report.entry = i;
        report(state.report, entry_refusal(state.table, i));
    }
    state.report.entry = -1;
    const refusal cannot = rebuild_refusal(state.table);
    if (is_refused(cannot)) {
        report(state.report, cannot);
        return false;
    }
    const picture_list list = list_pictures(state.table);
    state.slot_count = list.count;
    for (std::int32_t p = 0; p < list.count; ++p) {
        const std::int32_t entry = list.pictures[p].entry;
        state.slots[p] = new_slot(list.pictures[p], state.table.starts[entry], state.table.ends[entry]);
    }
    return true;
}

// The colour row that a name ending in _Pk.BMP stands for (k from 1, no
// leading zero), or 0.
std::int64_t row_in_name(const char* name) {
    const std::size_t length = std::strlen(name);
    if (length < 8) return 0;
    std::size_t digits = length - 4;
    std::size_t first = digits;
    while (first > 0 && name[first - 1] >= '0' && name[first - 1] <= '9') --first;
    if (first == digits || first < 2 || (name[first - 1] != 'P' && name[first - 1] != 'p') || name[first - 2] != '_' ||
        digits - first > 9)
        return 0;
    std::int64_t row = 0;
    for (std::size_t k = first; k < digits; ++k) row = 10 * row + (name[k] - '0');
    return row;
}

// The part of a picture that a BMP file's name stands for.
struct picture_part {
    std::int64_t row;    // colour row k of an indexed picture (NAME_Pk.BMP); 0: none
    std::int32_t layer;  // a composite group's base (0, NAME_BASE.BMP) or sprite sheet (1, NAME_SPRITES.BMP); -1: none
};

// The slot whose output name, with the suffix of `part`, is `name`.
std::int32_t slot_with_suffix(const rebuild_state& state, const char* name, const char* suffix) {
    char expected[name_capacity];
    for (std::int32_t p = 0; p < state.slot_count; ++p) {
        // A picture's file may be a BMP or a PNG.
        for (const image_format format : {image_format::bmp, image_format::png}) {
            output_name(expected, sizeof expected, state.game_stem, state.slots[p].picture.number, format, suffix);
            if (same_file_name(expected, name, true)) return p;
        }
    }
    return -1;
}

// The slot whose output name is `name`, or -1, and the part of its
// picture that the name stands for (NAME_Pk.BMP is row k of picture NAME,
// NAME_BASE.BMP and NAME_SPRITES.BMP the layers of group NAME).
std::int32_t slot_named(const rebuild_state& state, const char* name, picture_part& part) {
    part = picture_part{0, -1};
    std::int32_t p = slot_with_suffix(state, name, "");
    if (p >= 0) return p;
    const std::int64_t in_name = row_in_name(name);
    if (in_name > 0) {
        char suffix[32];
        colour_row_suffix(suffix, sizeof suffix, in_name);
        p = slot_with_suffix(state, name, suffix);
        if (p >= 0) part.row = in_name;
        return p;
    }
    for (std::int32_t layer = 0; layer < 2; ++layer) {
        p = slot_with_suffix(state, name, layer == 0 ? base_layer_suffix : sprites_layer_suffix);
        if (p < 0) continue;
        part.layer = layer;
        return p;
    }
    return -1;
}

// ---- Pictures compared as BMP files -------------------------------------------

constexpr std::uint64_t fnv_start = 0xCBF29CE484222325u;
constexpr std::uint64_t fnv_prime = 0x100000001B3u;

std::uint64_t hash_bytes(const std::uint8_t* data, std::size_t size) {
    std::uint64_t hash = fnv_start;  // FNV-1a
    for (std::size_t k = 0; k < size; ++k) hash = (hash ^ data[k]) * fnv_prime;
    return hash;
}

// A digest of what a BMP shows: its size and each pixel's colour at 5 bits
// a channel, whatever kind of BMP it is.
std::uint64_t view_digest(const bmp_picture& bmp, const std::uint8_t* pixels) {
    std::uint64_t hash = fnv_start;
    const auto add = [&hash](std::uint32_t value) {
        for (int k = 0; k < 4; ++k) hash = (hash ^ (value >> (8 * k) & 0xFF)) * fnv_prime;
    };
    add(static_cast<std::uint32_t>(bmp.width));
    add(static_cast<std::uint32_t>(bmp.height));
    const std::size_t count = static_cast<std::size_t>(bmp.width) * static_cast<std::size_t>(bmp.height);
    for (std::size_t k = 0; k < count; ++k) add(shown_colour(bmp, pixels, k));
    return hash;
}

// What a file given with alpha (a PNG, or a BMP with an alpha mask) shows:
// its size and each pixel's colour word, as plan_word_digest gives them
// for a picture.
std::uint64_t word_view_digest(const bmp_picture& given, const std::uint8_t* pixels) {
    std::uint64_t digest = word_digest_start(given.width, given.height);
    const std::size_t count = static_cast<std::size_t>(given.width) * static_cast<std::size_t>(given.height);
    for (std::size_t k = 0; k < count; ++k) digest = word_digest_add(digest, pixel_word(given, pixels, k));
    return digest;
}

// What a file given shows: its colour words when it has alpha, else its
// colours at 5 bits a channel.
std::uint64_t given_view(const bmp_picture& given, const std::uint8_t* pixels) {
    return given.has_alpha ? word_view_digest(given, pixels) : view_digest(given, pixels);
}

const char* kind_of(image_format format) { return format == image_format::png ? "PNG" : "BMP"; }
const char* kind_of(const bmp_picture& given) { return given.png ? "PNG" : "BMP"; }

// "red R, green G, blue B" of a blue-green-red number.
const char* colour_text(char* text, std::size_t capacity, std::uint32_t bgr) {
    std::snprintf(text, capacity, "red %u, green %u, blue %u", bgr >> 16 & 0xFF, bgr >> 8 & 0xFF, bgr & 0xFF);
    return text;
}

// A colour word as timconv shows it: "red R, green G, blue B", and with
// `alpha` the alpha of timconv's PNG and the word itself.
const char* word_text(char* text, std::size_t capacity, std::uint32_t word, bool alpha) {
    const std::uint32_t bgr = colour_word_bgr(word);
    if (!alpha) return colour_text(text, capacity, bgr);
    std::snprintf(text, capacity, "red %u, green %u, blue %u, alpha %u (colour word 0x%04X)", bgr >> 16 & 0xFF,
                  bgr >> 8 & 0xFF, bgr & 0xFF, word_alpha(word), word);
    return text;
}

// Pixel k of a file given: its colour at 5 bits a channel, and where the
// file has alpha its alpha and the colour word they stand for.
const char* given_text(char* text, std::size_t capacity, const bmp_picture& given, const std::uint8_t* pixels,
                       std::size_t k) {
    const std::uint32_t bgr = shown_colour(given, pixels, k);
    if (!given.has_alpha) return colour_text(text, capacity, bgr);
    std::snprintf(text, capacity, "red %u, green %u, blue %u, alpha %u (colour word 0x%04X)", bgr >> 16 & 0xFF,
                  bgr >> 8 & 0xFF, bgr & 0xFF, pixel_alpha(given, pixels, k), pixel_word(given, pixels, k));
    return text;
}

// The one description of a picture that would not come back as the file
// given (a BMP or a PNG, with or without alpha) says: how what timconv
// makes of `plan` (its colour words through `palettes`) differs from
// `given`, into `difference`: its size, or the first pixel (left to right,
// top row first) whose colour differs at 5 bits a channel, or, where the
// file has alpha, whose colour word differs, with what the file gives
// there and what would come back.
void describe_given(const picture_plan& plan, const palette_state& palettes, const bmp_picture& given,
                    const std::uint8_t* given_pixels, refusal& difference) {
    char a[96];
    char b[96];
    if (plan.width != given.width || plan.height != given.height) {
        set_refusal(difference, "it would be %lld x %lld pixels; the %s is %d x %d",
                    static_cast<long long>(plan.width), static_cast<long long>(plan.height), kind_of(given),
                    static_cast<int>(given.width), static_cast<int>(given.height));
        return;
    }
    const auto width = static_cast<std::size_t>(plan.width);
    const std::size_t count = width * static_cast<std::size_t>(plan.height);
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t word = plan_pixel_word(plan, palettes, k);
        const bool same = given.has_alpha ? word == pixel_word(given, given_pixels, k)
                                          : colour_word_bgr(word) == shown_colour(given, given_pixels, k);
        if (same) continue;
        set_refusal(difference, "pixel (%d, %d) would be %s; the %s's is %s", static_cast<int>(k % width),
                    static_cast<int>(k / width), word_text(a, sizeof a, word, given.has_alpha), kind_of(given),
                    given_text(b, sizeof b, given, given_pixels, k));
        return;
    }
    set_refusal(difference, "it would differ from it");
}

// Reads a file given, a PNG by its signature whatever its name, else a
// BMP, into bmp_pixels and its alpha into given_alpha.
refusal decode_given(byte_span file, bmp_picture& given) {
    return is_png_file(file) ? read_png(file, given, bmp_pixels, png_pixels_capacity, given_alpha, pixels_capacity)
                             : read_bmp(file, given, bmp_pixels, pixels_capacity, given_alpha, pixels_capacity);
}

// Reads the file given at `path` again (into bmp_file, then as
// decode_given), to say how the new file differs from it; false, with
// `difference` saying so, when it can no longer be read.
bool read_given_again(const char* path, bmp_picture& given, refusal& difference) {
    const file_read read = read_whole_file(path, bmp_file, bmp_file_capacity);
    if (read.size < 0 || is_refused(decode_given(byte_span{bmp_file, static_cast<std::size_t>(read.size)}, given))) {
        set_refusal(difference, "the file given could not be read again");
        return false;
    }
    return true;
}

// How the new BMP differs from the old one (both read back), into
// `difference`.
void describe_change(const bmp_picture& was, const std::uint8_t* was_pixels, const bmp_picture& now,
                     const std::uint8_t* now_pixels, refusal& difference) {
    if (was.bits != now.bits || was.width != now.width || was.height != now.height) {
        set_refusal(difference, "it would be %d x %d pixels, %d-bit, instead of %d x %d, %d-bit",
                    static_cast<int>(now.width), static_cast<int>(now.height), static_cast<int>(now.bits),
                    static_cast<int>(was.width), static_cast<int>(was.height), static_cast<int>(was.bits));
        return;
    }
    for (std::int32_t i = 0; was.indexed && i < was.colours; ++i) {
        if (was.palette[i] != now.palette[i]) {
            set_refusal(difference, "its colour %d would change", static_cast<int>(i));
            return;
        }
    }
    const std::size_t per_pixel = was.indexed ? 1 : 3;
    const std::size_t bytes = per_pixel * static_cast<std::size_t>(was.width) * static_cast<std::size_t>(was.height);
    for (std::size_t k = 0; k < bytes; ++k) {
        if (was_pixels[k] == now_pixels[k]) continue;
        const std::size_t pixel = k / per_pixel;
        set_refusal(difference, "its pixel (%d, %d) would change",
                    static_cast<int>(pixel % static_cast<std::size_t>(was.width)),
                    static_cast<int>(pixel / static_cast<std::size_t>(was.width)));
        return;
    }
    set_refusal(difference, "its BMP file would change");
}

// What timconv writes for one picture, in memory: the BMP's bytes, or why
// there is none.
struct converted_picture {
    bool written;
    std::size_t size;
    std::uint64_t words;  // plan_word_digest, when written
    refusal why;  // when not written
};

converted_picture convert_in_memory(byte_span file, const archive_table& table, const archive_picture& picture,
                                    palette_state& palettes, std::uint8_t* memory) {
    converted_picture converted{};
    std::int32_t decoded = 0;
    const picture_plan plan = plan_picture(file, table, picture, palettes, decoded, nullptr, false);
    if (is_refused(plan.why) || plan.kind == plan_kind::nothing) {
        converted.why = plan.why;
        if (!is_refused(plan.why)) set_refusal(converted.why, "the packed block holds no TIM image");
        return converted;
    }
    converted.words = plan_word_digest(plan, palettes);
    byte_sink sink = memory_sink(memory, bmp_file_capacity);
    write_plan(plan, palettes, sink);
    converted.written = !sink.overflowed;
    converted.size = sink.size;
    if (sink.overflowed) set_refusal(converted.why, "its BMP file would be over %zu bytes", bmp_file_capacity);
    return converted;
}

// Converts the old file's pictures as timconv does, from the palettes of a
// run's start, and keeps of each what the BMP files given are measured
// against. The BMP of picture `upto` stays in old_bmp (upto -1: none).
void survey_old_file(rebuild_state& state, std::int32_t upto) {
    static palette_state palettes;
    std::memset(&palettes, 0, sizeof palettes);
    const byte_span file{file_buffer, state.game_size};
    const std::int32_t last = upto < 0 ? state.slot_count - 1 : upto;
    for (std::int32_t p = 0; p <= last; ++p) {
        picture_slot& slot = state.slots[p];
        static converted_picture was;
        was = convert_in_memory(file, state.table, slot.picture, palettes, old_bmp);
        if (upto >= 0) continue;
        slot.old_written = was.written;
        if (!was.written) continue;
        slot.old_size = was.size;
        slot.old_hash = hash_bytes(old_bmp, was.size);
        bmp_picture shown;
        slot.old_written = !is_refused(read_bmp(byte_span{old_bmp, was.size}, shown, check_pixels, pixels_capacity));
        slot.old_view = view_digest(shown, check_pixels);
        slot.old_words = was.words;
        for (std::int32_t i = 0; shown.indexed && i < shown.colours; ++i) slot.row[i] = shown.palette[i];
        for (std::int32_t i = 0; i < 256; ++i) slot.row_words[i] = palettes.words[2 * i] | palettes.words[2 * i + 1] << 8;
    }
}

// ---- Putting one BMP into its picture ---------------------------------------

// The TIM image of `slot`, copied into tim_buffer; its size, or -1 when it
// is refused (the BMP's line printed, or the entry's).
std::int64_t original_tim(rebuild_state& state, const picture_slot& slot) {
    const byte_span file{file_buffer, state.game_size};
    if (slot.picture.kind == picture_kind::tim) {
        // As timconv reads it: from its start to the end of the file, so a
        // picture whose pixels run on past its block into the entries
        // after it is read whole (put_bmp keeps those bytes as they are).
        std::size_t size = state.game_size - slot.start;
        copy_from_span(tim_buffer, file, slot.start, size);
        return static_cast<std::int64_t>(size);
    }
    // A packed block: decoded as timconv decodes it; its refusal names the
    // game file and the entry, then the BMP's line says what it means.
    const unpack_result result = unpack_block(span_from(file, slot.start), image_buffer, image_buffer_size);
    if (result.produced < 0) {
        const char* bmp_path = state.report.path;
        state.report.path = state.game_display;
        state.report.entry = slot.picture.entry;
        report(state.report, result.why);
        state.report.path = bmp_path;
        state.report.entry = -1;
        report_text(state.report, "its packed block cannot be decoded (%s)", result.why.text);
        return -1;
    }
    std::memcpy(tim_buffer, image_buffer, static_cast<std::size_t>(result.produced));
    if (!is_picture_flags(get_u8(byte_span{tim_buffer, static_cast<std::size_t>(result.produced)}, tim_flags_offset))) {
        report_text(state.report, "its packed block holds no TIM image (%d bytes)", static_cast<int>(result.produced));
        return -1;
    }
    return result.produced;
}

// Whether a block of the slot's is in block_store (its own or the old one).
bool has_block(const picture_slot& slot) { return slot.given_by >= 0 || slot.rows_by >= 0; }

// The TIM image of `slot` as the BMP files put into it so far left it,
// copied into tim_buffer: from its new block where it has one (a TIM
// image's block followed by the entries after it, as original_tim reads
// it), else as the game file has it. Its size, or -1 when refused.
std::int64_t current_tim(rebuild_state& state, const picture_slot& slot) {
    if (!has_block(slot) || slot.kept) return original_tim(state, slot);
    const byte_span block{block_store + slot.new_start, slot.new_size};
    if (slot.picture.kind == picture_kind::tim) {
        const std::size_t after = state.game_size - slot.end;
        std::memcpy(tim_buffer, block.data, block.size);
        std::memcpy(tim_buffer + block.size, file_buffer + slot.end, after);
        return static_cast<std::int64_t>(block.size + after);
    }
    const unpack_result result = unpack_block(block, image_buffer, image_buffer_size);
    if (result.produced < 0) {
        report_text(state.report, "its new packed block cannot be decoded (%s)", result.why.text);
        return -1;
    }
    std::memcpy(tim_buffer, image_buffer, static_cast<std::size_t>(result.produced));
    return result.produced;
}

// Gives back the room of the slot's block in block_store where it is the
// latest one stored, before the slot takes a new one.
void release_block(rebuild_state& state, const picture_slot& slot) {
    if (has_block(slot) && slot.new_start + slot.new_size == state.store_used) state.store_used = slot.new_start;
}

// Keeps the slot's old block as it is in the new file.
bool store_unchanged_block(rebuild_state& state, picture_slot& slot, const char* name) {
    const std::size_t size = slot.end - slot.start;
    if (size > file_buffer_size - state.store_used) {
        report_text(state.report, "%s does not fit: the new file would be over %d bytes", name,
                    static_cast<int>(file_buffer_size));
        return false;
    }
    std::memcpy(block_store + state.store_used, file_buffer + slot.start, size);
    slot.new_start = state.store_used;
    slot.new_size = size;
    state.store_used += size;
    return true;
}

// Packs the TIM image in tim_buffer (`size` bytes) into block_store at
// store_used (which it leaves as it is); the packed block's size, or -1 when
// refused.
std::int64_t pack_tim(rebuild_state& state, std::size_t size, const char* name) {
    std::uint8_t* at = block_store + state.store_used;
    const std::int64_t packed =
        encode_block(byte_span{tim_buffer, size}, at, file_buffer_size - state.store_used, pack_options{});
    if (packed < 0) {
        report_text(state.report, "%s does not fit once packed: the new file would be over %d bytes", name,
                    static_cast<int>(file_buffer_size));
        return -1;
    }
    const auto block_size = static_cast<std::size_t>(packed);
    if (classify_block(byte_span{at, block_size}, static_cast<std::int32_t>(block_size)) != block_kind::packed) {
        report_text(state.report, "%s packs to a block of %zu bytes that would not be read as a packed block", name,
                    block_size);
        return -1;
    }
    return packed;
}

// Stores the new block of `slot`: the TIM image in tim_buffer (`size`
// bytes), packed again for a packed picture. False when refused.
bool store_block(rebuild_state& state, picture_slot& slot, std::size_t size, const char* name) {
    const std::size_t room = file_buffer_size - state.store_used;
    std::uint8_t* at = block_store + state.store_used;
    std::size_t block_size = size;
    if (slot.picture.kind == picture_kind::tim) {
        if (size > room) {
            report_text(state.report, "%s does not fit: the new file would be over %d bytes", name,
                        static_cast<int>(file_buffer_size));
            return false;
        }
        std::memcpy(at, tim_buffer, size);
    } else {
        const std::int64_t packed = pack_tim(state, size, name);
        if (packed < 0) return false;
        block_size = static_cast<std::size_t>(packed);
    }
    slot.new_start = state.store_used;
    slot.new_size = block_size;
    state.store_used += block_size;
    return true;
}

// Says that no picture of the game file has the name `name`.
void refuse_unknown_name(rebuild_state& state, const char* name) {
    char display[path_capacity];
    char first[name_capacity];
    char last[name_capacity];
    picture_name(state, first, sizeof first, state.slots[0].picture.number);
    picture_name(state, last, sizeof last,
                 state.slots[state.slot_count > 0 ? state.slot_count - 1 : 0].picture.number);
    if (state.slot_count == 0)
        report_text(state.report, "%s holds no picture", state.game_display);
    else if (state.slot_count == 1)
        report_text(state.report, "no picture of %s is named %s: its picture is %s", state.game_display,
                    printable(display, sizeof display, name), first);
    else
        report_text(state.report, "no picture of %s is named %s: its pictures are %s to %s", state.game_display,
                    printable(display, sizeof display, name), first, last);
}

// Stores the changed TIM image in tim_buffer as the slot's new block: `whole`
// bytes, of which the first `tim_size` were read from the game file's (or
// the slot's new) block and the entries after it. False when refused.
bool store_changed_tim(rebuild_state& state, picture_slot& slot, std::int64_t tim_size, std::int64_t whole,
                       const char* picture) {
    std::size_t block_size = static_cast<std::size_t>(whole);
    if (slot.picture.kind == picture_kind::tim) {
        // Only the entry's own block is written back; where the picture
        // reads on into the entries after it, those bytes must stay, and
        // past the end of the file only the last block can grow.
        const bool last = slot.end == state.game_size;
        block_size = last ? static_cast<std::size_t>(whole) : slot.end - slot.start;
        const std::size_t kept_end = last ? block_size : static_cast<std::size_t>(tim_size);
        if (std::memcmp(tim_buffer + block_size, file_buffer + slot.end, kept_end - block_size) != 0) {
            report_text(state.report,
                        "the pixels of %s run on past its block into the entries after it, and the BMP changes them",
                        picture);
            return false;
        }
        for (std::size_t k = static_cast<std::size_t>(tim_size); !last && k < static_cast<std::size_t>(whole); ++k) {
            if (tim_buffer[k] == 0) continue;
            report_text(state.report,
                        "the pixels of %s run on past the end of the game file behind the entries after it, and the "
                        "BMP changes them",
                        picture);
            return false;
        }
    }
    release_block(state, slot);
    return store_block(state, slot, block_size, picture);
}

// The new TIM image of `slot` from the BMP just read (bmp_pixels): changed
// in tim_buffer, then stored. False when refused.
bool put_changed_picture(rebuild_state& state, picture_slot& slot, const bmp_picture& bmp, const char* picture) {
    std::int64_t tim_size = current_tim(state, slot);
    if (tim_size < 0) return false;
    // A picture whose pixels end past its bytes (timconv writes the missing
    // ones as zero) is changed whole: the missing bytes join it as zeros.
    const tim_layout layout = describe_tim(byte_span{tim_buffer, static_cast<std::size_t>(tim_size)});
    const std::int64_t whole =
        std::max<std::int64_t>(tim_size, static_cast<std::int64_t>(layout.header.pixels) + layout.pixel_bytes);
    if (whole > file_buffer_size) {
        report_text(state.report, "%s does not fit: the new file would be over %d bytes", picture,
                    static_cast<int>(file_buffer_size));
        return false;
    }
    std::memset(tim_buffer + tim_size, 0, static_cast<std::size_t>(whole - tim_size));
    const tim_change change =
        change_tim(tim_buffer, static_cast<std::size_t>(whole), bmp, bmp_pixels, slot.row, state.options, picture,
                   slot.row_words);
    if (is_refused(change.why)) {
        report(state.report, change.why);
        return false;
    }
    if (is_refused(change.warning)) {
        std::fflush(stdout);
        std::fprintf(stderr, "timpack: %s\n", change.warning.text);
    }
    return store_changed_tim(state, slot, tim_size, whole, picture);
}

// Records the BMP file at `path` as given; its number in given_paths.
std::int32_t remember_given(const char* path) {
    given_paths.push_back(path_pool.size());
    path_pool.insert(path_pool.end(), path, path + std::strlen(path) + 1);
    return static_cast<std::int32_t>(given_paths.size() - 1);
}

// The kind of file a picture was read from.
image_format format_of(const bmp_picture& given) { return given.png ? image_format::png : image_format::bmp; }

// The BMP or PNG file of colour row `row` (1 or more) of slot `s`, read
// into bmp_pixels: its colours go into that row of the colour table (by
// the colour word rule, put_back_colour; a file with alpha by its colour
// words, pixel_word), and its pixels must be the picture's as the game
// file has them. False when refused.
bool put_colour_row(rebuild_state& state, std::int32_t s, std::int64_t row, const bmp_picture& bmp,
                    const char* path) {
    picture_slot& slot = state.slots[s];
    const image_format format = format_of(bmp);
    const char* kind = kind_of(format);
    const bool words = bmp.has_alpha;
    char picture[name_capacity];
    char file[name_capacity];
    char suffix[32];
    char a[96];
    char b[96];
    output_name(picture, sizeof picture, state.game_stem, slot.picture.number, format);
    colour_row_suffix(suffix, sizeof suffix, row);
    output_name(file, sizeof file, state.game_stem, slot.picture.number, format, suffix);
    if (slot.picture.kind == picture_kind::group) {
        report_text(state.report, "%s is a composite group's picture: it has no colour rows", picture);
        return false;
    }
    std::int64_t size = original_tim(state, slot);
    if (size < 0) return false;
    const tim_layout layout = describe_tim(byte_span{tim_buffer, static_cast<std::size_t>(size)});
    const std::int64_t rows =
        layout.bits == 24 ? 0 : colour_rows(layout, byte_span{tim_buffer, static_cast<std::size_t>(size)});
    if (row >= rows) {
        report_text(state.report, "%s has %lld colour row%s: no picture is named %s", picture,
                    static_cast<long long>(rows), rows == 1 ? "" : "s", file);
        return false;
    }
    if (is_refused(size_refusal(layout)) || bmp.width != layout.width || bmp.height != layout.height) {
        report_text(state.report, "%s of %d x %d pixels for %s of %lld x %lld", kind, static_cast<int>(bmp.width),
                    static_cast<int>(bmp.height), file, static_cast<long long>(layout.width),
                    static_cast<long long>(layout.height));
        return false;
    }
    // The colour each entry takes: a palettised file of the row's size gives
    // its palette, its indices being the picture's; any other file the colour
    // of the pixels of each index, which must agree. With alpha, colours
    // and alpha together: the colour word they stand for.
    static given_row given;
    given = given_row{};
    given.slot = s;
    given.row = row;
    given.format = format;
    given.words = words;
    const bool four = layout.bits == 4;
    const bool by_index = bmp.indexed && bmp.colours == layout.colours;
    const byte_span pixel_bytes = span_from(byte_span{tim_buffer, static_cast<std::size_t>(size)}, layout.header.pixels);
    const auto width = static_cast<std::size_t>(layout.width);
    const std::size_t count = width * static_cast<std::size_t>(layout.height);
    std::size_t first_of[256] = {};
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t index = four ? get_u8(pixel_bytes, k / 2) >> (4 * (k % 2)) & 0xF : get_u8(pixel_bytes, k);
        const int x = static_cast<int>(k % width);
        const int y = static_cast<int>(k / width);
        if (by_index) {
            if (bmp_pixels[k] == index) continue;
            report_text(state.report,
                        "pixel (%d, %d) has colour index %u, the picture's %u: a colour row's %s changes only its "
                        "colours, pixels are edited in %s",
                        x, y, static_cast<unsigned>(bmp_pixels[k]), static_cast<unsigned>(index), kind, picture);
            return false;
        }
        const std::uint32_t colour = words ? pixel_word(bmp, bmp_pixels, k) : shown_colour(bmp, bmp_pixels, k);
        if (!given.set[index]) {
            given.set[index] = true;
            given.colours[index] = colour;
            first_of[index] = k;
        } else if (given.colours[index] != colour) {
            report_text(state.report,
                        "pixel (%d, %d) is %s, and pixel (%d, %d) of the same colour index %u is %s: a colour row's "
                        "%s changes only its colours, pixels are edited in %s",
                        x, y, given_text(a, sizeof a, bmp, bmp_pixels, k), static_cast<int>(first_of[index] % width),
                        static_cast<int>(first_of[index] / width), static_cast<unsigned>(index),
                        given_text(b, sizeof b, bmp, bmp_pixels, first_of[index]), kind, picture);
            return false;
        }
    }
    for (std::int32_t i = 0; by_index && i < layout.colours; ++i) {
        given.set[i] = true;
        given.colours[i] = words ? alpha_word(five_bit_colour(bmp.palette[i]), bmp.palette_alpha[i])
                                 : at_five_bits(bmp.palette[i]);
    }
    // Into the row of the picture as the BMP files so far left it.
    size = current_tim(state, slot);
    if (size < 0) return false;
    const std::size_t at = colour_row_offset(layout, row);
    bool changed = false;
    for (std::size_t i = 0; i < static_cast<std::size_t>(layout.colours); ++i) {
        if (!given.set[i]) continue;
        std::uint8_t* word = tim_buffer + at + 2 * i;
        if (at + 2 * i + 2 > static_cast<std::size_t>(size)) {
            if (given.colours[i] == 0) continue;  // as timconv shows a colour past the end
            report_text(state.report, "colour %zu of %s lies past the end of the picture's data", i, file);
            return false;
        }
        const std::uint32_t old_word = word[0] | word[1] << 8;
        const std::uint32_t new_word =
            words ? given.colours[i] : put_back_colour(old_word, five_bit_colour(given.colours[i]));
        if (new_word == old_word) continue;
        word[0] = static_cast<std::uint8_t>(new_word & 0xFF);
        word[1] = static_cast<std::uint8_t>(new_word >> 8);
        changed = true;
    }
    if (changed && !store_changed_tim(state, slot, size, size, file)) return false;
    given.path = remember_given(path);
    given_rows.push_back(given);
    if (!changed) return true;
    slot.kept = false;
    if (slot.rows_by < 0) slot.rows_by = given.path;
    return true;
}

// The BMP or PNG file of layer `layer` (0 the base, 1 the sprite sheet) of
// the composite group of slot `s`, read into bmp_pixels: its pixels go into
// the layer's block by change_tim's mapping onto the colours the group
// draws the layer with (a file with alpha by their colour words), and the
// block is packed again; its CLUT, the palette blocks and the layout record
// stay. False when refused.
bool put_layer(rebuild_state& state, std::int32_t s, std::int32_t layer, const bmp_picture& bmp, const char* path) {
    picture_slot& slot = state.slots[s];
    const image_format format = format_of(bmp);
    char file[name_capacity];
    output_name(file, sizeof file, state.game_stem, slot.picture.number, format,
                layer == 0 ? base_layer_suffix : sprites_layer_suffix);
    if (slot.picture.kind != picture_kind::group) {
        report_text(state.report, "%s names the %s of a composite group, and picture %02X is none", file,
                    layer == 0 ? "base" : "sprite sheet", static_cast<unsigned>(slot.picture.number));
        return false;
    }
    if (state.options.take_palette) {
        report_text(state.report, "--take-palette does not apply to %s: a layer keeps the colours the group draws it "
                    "with", file);
        return false;
    }
    const byte_span game{file_buffer, state.game_size};
    static palette_state colours;
    std::int32_t decoded = 0;
    const picture_plan plan = plan_group_layer(game, state.table, slot.picture.entry, layer, colours, decoded);
    if (plan.kind != plan_kind::tim) {
        report_text(state.report, "timconv writes no %s for %s (%s)", kind_of(format), file, plan.why.text);
        return false;
    }
    // The layer as an 8-bit image of its own in bmp_file (read already):
    // the colours it is drawn with, then its pixels, the missing ones as
    // zero, as timconv shows them.
    const tim_layout& layout = plan.layout;
    const auto pixel_bytes = static_cast<std::size_t>(layout.pixel_bytes);
    constexpr std::size_t image_pixels = clut_words_offset + 2 * 256 + block_data;
    std::uint8_t* image = bmp_file;
    std::memset(image, 0, image_pixels);
    image[0] = tim_identifier;
    image[tim_flags_offset] = tim_flags_8_bit;
    const auto put16 = [](std::uint8_t* at, std::size_t value) {
        at[0] = static_cast<std::uint8_t>(value & 0xFF);
        at[1] = static_cast<std::uint8_t>(value >> 8 & 0xFF);
    };
    put16(image + tim_first_block + block_length_field, block_data + 2 * 256);
    put16(image + tim_first_block + block_width_field, 256);
    put16(image + tim_first_block + block_height_field, 1);
    std::memcpy(image + clut_words_offset, colours.words, 2 * 256);
    std::uint8_t* head = image + clut_words_offset + 2 * 256;
    put16(head + block_length_field, (block_data + pixel_bytes) & 0xFFFF);
    head[block_length_field + 2] = static_cast<std::uint8_t>((block_data + pixel_bytes) >> 16 & 0xFF);
    put16(head + block_width_field, layout.header.width);
    put16(head + block_height_field, layout.header.height);
    copy_from_span(image + image_pixels, plan.tim, layout.header.pixels, pixel_bytes);
    // The decoded layer, kept before anything else uses image_buffer.
    const std::size_t old_size = plan.tim.size;
    const std::size_t new_size = std::max(old_size, layout.header.pixels + pixel_bytes);
    if (new_size > static_cast<std::size_t>(file_buffer_size)) {
        report_text(state.report, "%s does not fit: the new file would be over %d bytes", file,
                    static_cast<int>(file_buffer_size));
        return false;
    }
    std::memset(tim_buffer, 0, new_size);
    std::memcpy(tim_buffer, plan.tim.data, old_size);
    std::uint32_t row[256];
    for (std::size_t i = 0; i < 256; ++i) row[i] = colour_word_bgr(colours.words[2 * i] | colours.words[2 * i + 1] << 8);
    const tim_change change =
        change_tim(image, image_pixels + pixel_bytes, bmp, bmp_pixels, row, put_back_options{false, true}, file);
    if (is_refused(change.why)) {
        report(state.report, change.why);
        return false;
    }
    const bool changed = std::memcmp(image + image_pixels, tim_buffer + layout.header.pixels, pixel_bytes) != 0;
    if (changed) {
        std::memcpy(tim_buffer + layout.header.pixels, image + image_pixels, pixel_bytes);
        const std::int64_t packed = pack_tim(state, new_size, file);
        if (packed < 0) return false;
        slot.layer_start[layer] = state.store_used;
        slot.layer_size[layer] = static_cast<std::size_t>(packed);
        state.store_used += static_cast<std::size_t>(packed);
    }
    slot.layer_changed[layer] = changed;
    slot.layer_view[layer] = given_view(bmp, bmp_pixels);
    slot.layer_format[layer] = format;
    slot.layer_words[layer] = bmp.has_alpha;
    slot.layer_by[layer] = remember_given(path);
    return true;
}

// The BMP file at `path`: its line, then it goes into its picture (true),
// is passed over (an unchanged composite picture; true, with `passed`
// set) or is refused.
bool put_bmp(rebuild_state& state, const char* path, bool& passed) {
    passed = false;
    state.report.path = printable(state.bmp_display, sizeof state.bmp_display, path);
    state.report.entry = -1;
    std::printf("%s\n", state.report.path);
    std::fflush(stdout);
    const char* name = file_name_of(path);
    char display[path_capacity];
    picture_part part{};
    std::int32_t s = slot_named(state, name, part);
    const std::int64_t row = part.row;
    if (s < 0) {
        refuse_unknown_name(state, name);
        return false;
    }
    picture_slot& slot = state.slots[s];
    char picture[name_capacity];
    picture_name(state, picture, sizeof picture, slot.picture.number);
    if (row == 0 && slot.given_by >= 0) {
        report_text(state.report, "%s was given already by %s", picture,
                    printable(display, sizeof display, given_path(slot.given_by)));
        return false;
    }
    if (part.layer >= 0 && slot.layer_by[part.layer] >= 0) {
        report_text(state.report, "%s was given already by %s", printable(display, sizeof display, name),
                    given_path(slot.layer_by[part.layer]));
        return false;
    }
    for (const given_row& given : given_rows) {
        if (row == 0 || given.slot != s || given.row != row) continue;
        report_text(state.report, "%s was given already by %s", printable(display, sizeof display, name),
                    given_path(given.path));
        return false;
    }
    std::int64_t bmp_size = read_input(state.report, path, state.report.path, bmp_file, bmp_file_capacity);
    if (bmp_size < 0) return false;
    bmp_picture bmp;
    // A PNG by its signature, whatever its name. A file with alpha (a PNG,
    // or a BMP with an alpha mask) is seen as its colour words, alpha
    // included; any other BMP as its colours.
    const refusal unread = decode_given(byte_span{bmp_file, static_cast<std::size_t>(bmp_size)}, bmp);
    const image_format format = format_of(bmp);
    if (bmp.png) output_name(picture, sizeof picture, state.game_stem, slot.picture.number, image_format::png);
    if (is_refused(unread)) {
        report(state.report, unread);
        return false;
    }
    if (row > 0 || part.layer >= 0) {
        if (!(row > 0 ? put_colour_row(state, s, row, bmp, path) : put_layer(state, s, part.layer, bmp, path)))
            return false;
        passed = slot.counted;  // a picture counts once, whatever files went into it
        slot.counted = true;
        return true;
    }
    const std::uint64_t view = given_view(bmp, bmp_pixels);
    const bool unchanged = slot.old_written && view == (bmp.has_alpha ? slot.old_words : slot.old_view);
    if (slot.picture.kind == picture_kind::group) {
        if (unchanged) {
            std::fflush(stdout);
            std::fprintf(stderr, "timpack: %s: %s is the composite group's picture as timconv wrote it: passed over\n",
                         state.report.path, picture);
            passed = true;
            ++state.passed;
            return true;
        }
        char base_name[name_capacity];
        char sprites_name[name_capacity];
        output_name(base_name, sizeof base_name, state.game_stem, slot.picture.number, format, base_layer_suffix);
        output_name(sprites_name, sizeof sprites_name, state.game_stem, slot.picture.number, format,
                    sprites_layer_suffix);
        report_text(state.report,
                    "%s is a composite group (entries %d to %d), flattened from several blocks: it cannot be put back; "
                    "its base and sprite sheet can (timconv %s--layers writes them as %s and %s)",
                    picture, static_cast<int>(slot.picture.entry),
                    static_cast<int>(slot.picture.entry + group_entries - 1),
                    format == image_format::png ? "-f png " : "", base_name, sprites_name);
        return false;
    }
    // A BMP that shows the picture as timconv wrote it keeps the block
    // byte for byte, whatever kind of BMP it is.
    // A colour row's file may have changed the block already: it stays.
    const bool rows_changed = slot.rows_by >= 0 && !slot.kept;
    const bool stored = unchanged ? rows_changed || store_unchanged_block(state, slot, picture)
                                  : put_changed_picture(state, slot, bmp, picture);
    if (!stored) return false;
    slot.kept = unchanged && !rows_changed;
    slot.given_by = remember_given(path);
    slot.view = view;
    passed = slot.counted;
    slot.counted = true;
    slot.given_format = format;
    slot.given_words = bmp.has_alpha;
    return true;
}

// ---- The arguments ------------------------------------------------------------

struct search_context {
    rebuild_state* state;
    bool folder;  // only files named for a picture; the others are noted
    std::int32_t accepted;
};

void put_found(void* context, const found_file& file) {
    const char* path = file.path;
    const char* name = file.name;
    search_context& search = *static_cast<search_context*>(context);
    rebuild_state& state = *search.state;
    picture_part part{};
    if (search.folder && slot_named(state, name, part) < 0) {
        char display[path_capacity];
        std::fflush(stdout);
        std::fprintf(stderr, "timpack: %s is not named for a picture of %s: passed over\n",
                     printable(display, sizeof display, path), state.game_display);
        return;
    }
    bool passed = false;
    if (put_bmp(state, path, passed) && !passed) ++search.accepted;
}

// The BMP files of one argument, put back; how many went in.
std::int32_t put_argument(rebuild_state& state, const char* argument) {
    const bool folder = !has_wildcards(argument) && folder_exists(argument);
    if (!folder && !has_wildcards(argument)) {
        bool passed = false;
        return put_bmp(state, argument, passed) && !passed ? 1 : 0;
    }
    search_context search{&state, folder, 0};
    const search_count found = search_files("timpack", argument, put_found, &search);
    if (found.files == 0 && found.special > 0) {
        state.report.refused_any = true;
    } else if (found.files == 0) {
        char display[path_capacity];
        state.report.path = state.game_display;
        state.report.entry = -1;
        state.report.refused_any = true;
        std::fflush(stdout);
        std::fprintf(stderr, "timpack: no file matches %s\n", printable(display, sizeof display, argument));
    }
    return search.accepted;
}

// ---- The new file -----------------------------------------------------------

// Builds the new file in new_file; its size, or -1 when it is too large
// (refused).
std::int64_t build_new_file(rebuild_state& state) {
    state.report.path = state.game_display;
    state.report.entry = -1;
    bool all_kept = true;
    for (std::int32_t p = 0; p < state.slot_count; ++p)
        all_kept = all_kept && (!has_block(state.slots[p]) || state.slots[p].kept) &&
                   !state.slots[p].layer_changed[0] && !state.slots[p].layer_changed[1];
    if (all_kept) {
        // Nothing changes: the file as it was.
        std::memcpy(new_file, file_buffer, state.game_size);
        return static_cast<std::int64_t>(state.game_size);
    }
    if (state.game_kind != block_kind::other) {
        const picture_slot& slot = state.slots[0];
        const byte_span block = has_block(slot) ? byte_span{block_store + slot.new_start, slot.new_size}
                                                   : byte_span{file_buffer, state.game_size};
        std::memcpy(new_file, block.data, block.size);
        return static_cast<std::int64_t>(block.size);
    }
    static byte_span blocks[max_archive_entries];
    for (std::int32_t i = 0; i < state.table.entries; ++i) blocks[i] = byte_span{nullptr, 0};
    for (std::int32_t p = 0; p < state.slot_count; ++p) {
        const picture_slot& slot = state.slots[p];
        if (has_block(slot)) blocks[slot.picture.entry] = byte_span{block_store + slot.new_start, slot.new_size};
        for (std::int32_t layer = 0; layer < 2; ++layer)
            if (slot.layer_changed[layer])
                blocks[slot.picture.entry + layer] =
                    byte_span{block_store + slot.layer_start[layer], slot.layer_size[layer]};
    }
    const built_file built = build_archive(byte_span{file_buffer, state.game_size}, state.table, blocks, new_file,
                                           static_cast<std::size_t>(file_buffer_size));
    if (built.size < 0) report(state.report, built.why);
    return built.size;
}

// Whether the layers given for the composite group of `slot` convert, in
// the new file `rebuilt` (whose offset table is `table`), to what their
// files show (its flattened picture changes with them, but must still be
// written). False, with the difference in `difference` and the layer that
// differs in `failed` (-1: the flattened picture), when they do not.
bool layers_hold(const picture_slot& slot, byte_span rebuilt, const archive_table& table,
                 const converted_picture& now, std::int32_t& failed, refusal& difference) {
    failed = -1;
    if (!now.written) {
        set_refusal(difference, "timconv would no longer write it (%s)", now.why.text);
        return false;
    }
    for (std::int32_t layer = 0; layer < 2; ++layer) {
        if (slot.layer_by[layer] < 0) continue;
        failed = layer;
        static palette_state colours;
        std::int32_t decoded = 0;
        const picture_plan plan = plan_group_layer(rebuilt, table, slot.picture.entry, layer, colours, decoded);
        if (plan.kind != plan_kind::tim) {
            set_refusal(difference, "timconv would no longer write it (%s)", plan.why.text);
            return false;
        }
        bool same = false;
        if (slot.layer_words[layer]) {
            same = plan_word_digest(plan, colours) == slot.layer_view[layer];
        } else {
            bmp_picture written;
            byte_sink sink = memory_sink(new_bmp, bmp_file_capacity);
            write_tim_bmp(plan.tim, plan.layout, colours, work_buffer, sink);
            if (sink.overflowed ||
                is_refused(read_bmp(byte_span{new_bmp, sink.size}, written, check_pixels, pixels_capacity))) {
                set_refusal(difference, "its BMP file would not be read back");
                return false;
            }
            same = view_digest(written, check_pixels) == slot.layer_view[layer];
        }
        if (same) continue;
        bmp_picture given;
        if (read_given_again(given_path(slot.layer_by[layer]), given, difference))
            describe_given(plan, colours, given, bmp_pixels, difference);
        return false;
    }
    failed = -1;
    return true;
}

// Whether picture `p` of the new file `rebuilt` (whose offset table is
// `table`) converts as it must: to what its file shows for a picture put
// back, else to what the old file's gave. False, with the difference in
// `difference`, when it does not. `palettes` are the run's palettes as
// converting picture `p` left them.
bool picture_holds(rebuild_state& state, std::int32_t p, byte_span rebuilt, const archive_table& table,
                   palette_state& palettes, const converted_picture& now, refusal& difference) {
    const picture_slot& slot = state.slots[p];
    if (slot.given_by >= 0) {
        if (!now.written) {
            set_refusal(difference, "timconv would write no %s for it (%s)", kind_of(slot.given_format),
                        now.why.text);
            return false;
        }
        // A file with alpha against the colour words, any other against
        // timconv's BMP read back.
        if (slot.given_words) {
            if (now.words == slot.view) return true;
        } else {
            bmp_picture written;
            if (is_refused(read_bmp(byte_span{new_bmp, now.size}, written, check_pixels, pixels_capacity))) {
                set_refusal(difference, "its BMP file would not be read back");
                return false;
            }
            if (view_digest(written, check_pixels) == slot.view) return true;
        }
        // The picture planned again (planning takes the same colours into
        // the palettes again) and the file given read again, to say how.
        bmp_picture given;
        if (!read_given_again(given_path(slot.given_by), given, difference)) return false;
        std::int32_t decoded = 0;
        const picture_plan plan = plan_picture(rebuilt, table, slot.picture, palettes, decoded, nullptr, false);
        describe_given(plan, palettes, given, bmp_pixels, difference);
        return false;
    }
    if (slot.old_written != now.written) {
        if (slot.old_written)
            set_refusal(difference, "timconv would no longer write it (%s)", now.why.text);
        else
            set_refusal(difference, "timconv would now write it");
        return false;
    }
    if (!now.written || (slot.old_size == now.size && slot.old_hash == hash_bytes(new_bmp, now.size))) return true;
    // Convert the old picture again, to say how.
    survey_old_file(state, p);
    bmp_picture before;
    bmp_picture after;
    if (is_refused(read_bmp(byte_span{old_bmp, slot.old_size}, before, bmp_pixels, pixels_capacity)) ||
        is_refused(read_bmp(byte_span{new_bmp, now.size}, after, check_pixels, pixels_capacity))) {
        set_refusal(difference, "its BMP file would change");
        return false;
    }
    describe_change(before, bmp_pixels, after, check_pixels, difference);
    return false;
}

// Whether the colour row `given` of the new file `rebuilt` shows the
// colours its file gave (at 5 bits a channel; with alpha, the colour words);
// else the first that differs, into `difference`.
bool row_holds(rebuild_state& state, byte_span rebuilt, const archive_table& table, const given_row& given,
               palette_state& palettes, refusal& difference) {
    std::int32_t decoded = 0;
    const picture_plan plan =
        plan_picture(rebuilt, table, state.slots[given.slot].picture, palettes, decoded, nullptr, false);
    if (plan.kind != plan_kind::tim || plan.bits == 24 || colour_rows(plan.layout, plan.tim) <= given.row) {
        set_refusal(difference, "timconv would write no colour row %lld for it", static_cast<long long>(given.row));
        return false;
    }
    const std::size_t at = colour_row_offset(plan.layout, given.row);
    char a[96];
    char b[96];
    for (std::size_t i = 0; i < static_cast<std::size_t>(plan.layout.colours); ++i) {
        const std::uint32_t word = get_u16le(plan.tim, at + 2 * i);
        const std::uint32_t shown = given.words ? word : colour_word_bgr(word);
        if (!given.set[i] || shown == given.colours[i]) continue;
        set_refusal(difference, "its colour %zu would be %s; the %s's is %s", i,
                    word_text(a, sizeof a, word, given.words), kind_of(given.format),
                    given.words ? word_text(b, sizeof b, given.colours[i], true)
                                : colour_text(b, sizeof b, given.colours[i]));
        return false;
    }
    return true;
}

// Reads the new file back as timconv does and compares every picture: a
// replaced one with its BMP, every other one with the same picture of the
// old file. False, with a line for the first difference, when anything is
// not as it must be.
bool check_new_file(rebuild_state& state, std::size_t size) {
    const byte_span rebuilt{new_file, size};
    const block_kind kind = classify_file(rebuilt);
    if (kind != state.game_kind) {
        report_text(state.report, "the new file would be read as a %s, not as a %s: nothing was written",
                    kind_name(kind), kind_name(state.game_kind));
        return false;
    }
    static archive_table new_table;
    new_table.entries = 0;
    if (state.game_kind == block_kind::other) {
        new_table = read_archive_table(rebuilt);
        if (is_refused(new_table.why) || new_table.entries != state.table.entries) {
            report_text(state.report, "the new file's offset table would not be read back: nothing was written");
            return false;
        }
        for (std::int32_t i = 0; i < state.table.entries; ++i) {
            if (new_table.kinds[i] == state.table.kinds[i]) continue;
            state.report.entry = i;
            report_text(state.report, "it would be read as a %s, not as a %s: nothing was written",
                        kind_name(new_table.kinds[i]), kind_name(state.table.kinds[i]));
            state.report.entry = -1;
            return false;
        }
    }
    // The new file from the palettes of a run's start, as the old one was.
    static palette_state palettes;
    std::memset(&palettes, 0, sizeof palettes);
    char name[name_capacity];
    refusal difference;
    for (std::int32_t p = 0; p < state.slot_count; ++p) {
        const picture_slot& slot = state.slots[p];
        static converted_picture now;
        now = convert_in_memory(rebuilt, new_table, slot.picture, palettes, new_bmp);
        const bool layers = slot.layer_by[0] >= 0 || slot.layer_by[1] >= 0;
        std::int32_t layer = -1;
        if (layers ? layers_hold(slot, rebuilt, new_table, now, layer, difference)
                   : picture_holds(state, p, rebuilt, new_table, palettes, now, difference))
            continue;
        // The file that would not come back as given (a layer's, or the
        // picture's), or the picture that would change.
        const bool given = layer >= 0 || slot.given_by >= 0;
        const image_format format = layer >= 0             ? slot.layer_format[layer]
                                    : slot.given_by >= 0 ? slot.given_format
                                                         : image_format::bmp;
        output_name(name, sizeof name, state.game_stem, slot.picture.number, format,
                    layer < 0 ? "" : layer == 0 ? base_layer_suffix : sprites_layer_suffix);
        state.report.entry = layer >= 0 ? slot.picture.entry + layer : slot.picture.entry;
        if (given)
            report_text(state.report, "%s would not convert to the %s given: %s; nothing was written", name,
                        kind_of(format), difference.text);
        else
            report_text(state.report, "%s would change: %s; nothing was written", name, difference.text);
        state.report.entry = -1;
        return false;
    }
    for (const given_row& given : given_rows) {
        if (row_holds(state, rebuilt, new_table, given, palettes, difference)) continue;
        const picture_slot& slot = state.slots[given.slot];
        char suffix[32];
        colour_row_suffix(suffix, sizeof suffix, given.row);
        output_name(name, sizeof name, state.game_stem, slot.picture.number, given.format, suffix);
        state.report.entry = slot.picture.entry;
        report_text(state.report, "%s would not convert to the %s given: %s; nothing was written", name,
                    kind_of(given.format), difference.text);
        state.report.entry = -1;
        return false;
    }
    return true;
}

rebuild_state* make_state(run_report& report, const put_back_options& options) {
    // One state, reused by every call: it holds the offset table and the
    // slots, too large for the stack.
    static rebuild_state* state = nullptr;
    if (state == nullptr) state = static_cast<rebuild_state*>(allocate(sizeof(rebuild_state)));
    new (state) rebuild_state{report, "", {}, {}, {}, 0, block_kind::other, {}, {}, 0, 0, options, 0};
    return state;
}

}  // namespace

rebuilt_file timpack_rebuild(run_report& report, const put_back_options& options, const char* game_path,
                             const char* const* arguments, int count, const disc_source& inside) {
    allocate_rebuild_buffers();
    rebuild_state& state = *make_state(report, options);
    rebuilt_file result{-1, nullptr, -1, 0, 0};
    path_pool.clear();
    given_paths.clear();
    given_rows.clear();
    state.game_path = game_path;
    char shown[path_capacity];
    std::snprintf(state.game_display, sizeof state.game_display, "%s", printable(shown, sizeof shown, game_path));
    path_stem(state.game_stem, sizeof state.game_stem, game_path);
    report.path = state.game_display;
    report.entry = -1;

    // A game file that cannot be opened ends the rebuild whether or not
    // -k was given.
    const bool keep_going = report.keep_going;
    report.keep_going = true;
    std::int64_t size = -1;
    if (inside.entry != nullptr) {
        const file_read read = read_disc_file(inside.data, *inside.image, *inside.entry, file_buffer, file_buffer_size);
        if (read.size < 0) ::report(report, read.why);
        size = read.size;
    } else {
        size = read_input(report, game_path, state.game_display, file_buffer, file_buffer_size);
    }
    report.keep_going = keep_going;
    if (size < 0) return result;
    state.game_size = static_cast<std::size_t>(size);
    result.old_size = size;
    if (!list_game_pictures(state)) return result;
    result.pictures = state.slot_count;
    survey_old_file(state, -1);

    for (std::int32_t k = 0; k < count; ++k) result.accepted += put_argument(state, arguments[k]);
    report.path = state.game_display;
    report.entry = -1;
    if (result.accepted == 0 && (state.passed == 0 || report.refused_any)) {
        std::fflush(stdout);
        std::fprintf(stderr, "timpack: no picture was put back: nothing was written\n");
        return result;
    }
    const std::int64_t new_size = build_new_file(state);
    if (new_size < 0 || !check_new_file(state, static_cast<std::size_t>(new_size))) return result;
    result.size = new_size;
    result.bytes = new_file;
    return result;
}
