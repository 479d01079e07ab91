#include "driver/convert.h"

#include <cstdio>
#include <cstring>

#include "archive/archive.h"
#include "image/bmp.h"
#include "image/composite.h"
#include "image/tim.h"
#include "unpack/unpack.h"

namespace {

// A palette block's 256 colour words.
constexpr std::size_t palette_bytes = 512;

std::int32_t blocks_decoded = 0;

// Decodes a packed block into `destination`, counted; a refusal goes
// through refuse().
unpack_result decode(byte_span block, std::uint8_t* destination, std::int32_t destination_size) {
    ++blocks_decoded;
    unpack_result result = unpack_block(block, destination, destination_size);
    if (result.produced < 0) refuse("%s", result.why.text);
    return result;
}

// Writes the TIM image that a packed block decoded to `produced` bytes at
// the start of image_buffer holds.
void write_decoded_image(std::int32_t produced, const char* base_name, std::int32_t index) {
    // Game archives may hold packed blocks that are no pictures: a note,
    // not a refusal.
    byte_span decoded{image_buffer, static_cast<std::size_t>(produced)};
    if (!is_picture_flags(get_u8(decoded, tim_flags_offset))) {
        if (current_entry >= 0)
            std::fprintf(stderr, "timconv: %s: entry %d: the packed block holds no TIM image (%d bytes)\n",
                         input_path, static_cast<int>(current_entry), static_cast<int>(produced));
        else
            std::fprintf(stderr, "timconv: %s: the packed block holds no TIM image (%d bytes)\n", input_path,
                         static_cast<int>(produced));
        return;
    }
    write_tim_image(decoded, base_name, index);
}

// Decodes a packed block into image_buffer and writes the TIM image it holds.
void write_packed_image(byte_span block, const char* base_name, std::int32_t index) {
    std::int32_t produced = decode(block, image_buffer, image_buffer_size).produced;
    if (produced >= 0) write_decoded_image(produced, base_name, index);
}

// Several entries of an archive may point at the same packed block. Its
// decoding depends on nothing but the bytes from its start (a match that
// reaches before the output reads zeros), so the outcome of the latest one
// is kept for a later entry with the same start: the refusal's text, or the
// decoded bytes, copied to layer_buffer (which only a composite group uses;
// a group ends the memo).
struct decoded_memo {
    bool valid;
    std::uint32_t start;
    std::int32_t produced;  // negative: refused with `refusal`
    char refusal[refusal_capacity];
};
decoded_memo memo;

// A lone packed entry of an archive: decoded, or taken from the memo.
void write_packed_entry(byte_span file, std::uint32_t start, bool repeated_later, const char* base_name,
                        std::int32_t index) {
    if (memo.valid && memo.start == start) {
        if (memo.produced < 0) {
            refuse("%s", memo.refusal);
            return;
        }
        std::memcpy(image_buffer, layer_buffer, static_cast<std::size_t>(memo.produced));
        write_decoded_image(memo.produced, base_name, index);
        return;
    }
    const unpack_result result = decode(span_from(file, start), image_buffer, image_buffer_size);
    std::int32_t produced = result.produced;
    memo.valid = repeated_later;
    if (repeated_later) {
        memo.start = start;
        memo.produced = produced;
        if (produced < 0)
            std::snprintf(memo.refusal, sizeof memo.refusal, "%s", result.why.text);
        else
            std::memcpy(layer_buffer, image_buffer, static_cast<std::size_t>(produced));
    }
    if (produced >= 0) write_decoded_image(produced, base_name, index);
}

// Decodes the packed block of entry `entry` into `destination`; its
// refusals name that entry.
std::int32_t unpack_entry(byte_span file, const std::uint32_t* starts, std::int32_t entry,
                          std::uint8_t* destination, std::int32_t destination_size) {
    current_entry = entry;
    return decode(span_from(file, starts[entry]), destination, destination_size).produced;
}

// A composite group: packed base, packed layer, two palette blocks and a
// layout record at table positions i to i + 4, one picture.
void write_group(byte_span file, const std::uint32_t* starts, std::int32_t i, const char* base_name,
                 std::int32_t index) {
    memo.valid = false;  // layer_buffer is the group's now
    if (compose_group(file, starts, i)) write_rgb_bmp(base_name, index);
}

// Any file that is neither one TIM image nor one packed block: an archive,
// whose pictures are written in table order.
void walk_archive(byte_span file, const char* base_name) {
    const archive_table table = read_archive_table(file);
    if (is_refused(table.why)) {
        refuse("%s", table.why.text);
        return;
    }
    for (std::int32_t i = 0; i < table.entries; ++i) {
        if (table.faults[i] == entry_fault::none) continue;
        current_entry = i;
        refuse("%s", entry_refusal(table, i).text);
    }
    current_entry = -1;
    const picture_list list = list_pictures(table);
    const archive_picture* pictures = list.pictures;
    const std::int32_t count = list.count;
    // Whether a later lone packed picture points at the same block.
    bool repeated_later[max_archive_entries] = {};
    for (std::int32_t p = 0; p < count; ++p)
        for (std::int32_t q = p + 1; q < count && !repeated_later[p]; ++q)
            repeated_later[p] = pictures[p].kind == picture_kind::packed && pictures[q].kind == picture_kind::packed &&
                                table.starts[pictures[q].entry] == table.starts[pictures[p].entry];
    memo.valid = false;
    for (std::int32_t p = 0; p < count; ++p) {
        const archive_picture& picture = pictures[p];
        current_entry = picture.entry;
        byte_span block = span_from(file, table.starts[picture.entry]);
        switch (picture.kind) {
        case picture_kind::tim:
            write_tim_image(block, base_name, picture.number);
            break;
        case picture_kind::packed:
            write_packed_entry(file, table.starts[picture.entry], repeated_later[p], base_name, picture.number);
            break;
        default:
            write_group(file, table.starts, picture.entry, base_name, picture.number);
            break;
        }
    }
    current_entry = -1;
}

}  // namespace

bool compose_group(byte_span file, const std::uint32_t* starts, std::int32_t i) {
    std::int32_t base_size = unpack_entry(file, starts, i, image_buffer, image_buffer_size);
    if (base_size < 0) return false;
    std::int32_t layer_size = unpack_entry(file, starts, i + 1, layer_buffer, layer_buffer_size);
    if (layer_size < 0) return false;
    copy_from_span(palette_store, file, std::size_t{starts[i + 2]} + clut_words_offset, palette_bytes);
    copy_from_span(palette_store + palette_bytes, file, std::size_t{starts[i + 3]} + clut_words_offset,
                   palette_bytes);
    current_entry = i;  // the group's own refusals name its first entry
    // Both blocks are decoded before the canvas overwrites the window.
    return compose_layers(byte_span{image_buffer, static_cast<std::size_t>(base_size)},
                          byte_span{layer_buffer, static_cast<std::size_t>(layer_size)},
                          span_from(file, starts[i + 4]));
}

std::int32_t packed_blocks_decoded() { return blocks_decoded; }

void convert_bytes(const std::uint8_t* buffer, std::int32_t size, const char* base_name) {
    current_entry = -1;
    byte_span file{buffer, static_cast<std::size_t>(size)};
    switch (classify_file(file)) {
    case block_kind::tim:
        write_tim_image(file, base_name, -1);
        break;
    case block_kind::packed:
        write_packed_image(file, base_name, -1);
        break;
    default:
        walk_archive(file, base_name);
        break;
    }
}

void convert_file(std::uint8_t* buffer, const char* base_name) {
    current_entry = -1;
    std::fseek(input_file, 0, SEEK_END);
    long size = std::ftell(input_file);
    std::fseek(input_file, 0, SEEK_SET);
    if (size < 0) {
        refuse("the file's size cannot be told");
        return;
    }
    if (size > file_buffer_size) {
        refuse("file is %ld bytes, over %d", size, static_cast<int>(file_buffer_size));
        return;
    }
    std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(size), input_file);
    if (got != static_cast<std::size_t>(size)) {
        refuse("read %zu of %ld bytes", got, size);
        return;
    }
    convert_bytes(buffer, static_cast<std::int32_t>(size), base_name);
}
