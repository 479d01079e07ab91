/*
 * Tells blocks apart by their first 8 bytes and their size, and turns an archive's offset table
 * into an archive_table that the rest works from. read_archive_table checks the table's length,
 * then gives each entry a start, an end, a fault and a kind; list_pictures needs only the kinds. A
 * rebuild runs rebuild_refusal first, because build_archive uses starts and ends unchecked.
 * Nothing is kept between calls: refusals travel inside the results.
 */
#include "archive/archive.h"

#include <cstring>

#include "image/tim.h"

namespace {

constexpr const char* not_a_picture_file = "not a TIM image, packed block or archive: ";

// Kind of entry i; positions past the table count as other, so a group
// test never reaches past the last entry.
block_kind kind_at(const archive_table& table, std::int32_t i) {
    return i < table.entries ? table.kinds[i] : block_kind::other;
}

bool starts_group(const archive_table& table, std::int32_t i) {
    return kind_at(table, i) == block_kind::packed && kind_at(table, i + 1) == block_kind::packed &&
           kind_at(table, i + 2) == block_kind::clut && kind_at(table, i + 3) == block_kind::clut &&
           kind_at(table, i + 4) == block_kind::layout;
}

}  // namespace

block_kind classify_block(byte_span block, std::int32_t size) {
    // The first two 32-bit words of a TIM image or palette block are exactly
    // its identifier and its flags.
    std::uint32_t b[8];
    for (std::size_t k = 0; k < 8; ++k) b[k] = get_u8(block, k);
    // b[4] is left out because it holds the flags, which are tested on their own.
    bool zero_around_flags = (b[1] | b[2] | b[3] | b[5] | b[6] | b[7]) == 0;
    std::uint32_t flags = b[tim_flags_offset];
    if (b[0] == tim_identifier && zero_around_flags && is_picture_flags(flags)) return block_kind::tim;
    if (b[0] == palette_identifier && zero_around_flags && flags == palette_flags) return block_kind::clut;
    // The order of the tests matters. A 28-byte block is a layout record even when its length word
    // of 21 to 24 would also fit a packed block.
    if (size == 28) return block_kind::layout;
    // Tested before the packed rule, so a block with these four bytes zero is plain even if its
    // first word matches its size.
    if ((b[2] | b[3] | b[6] | b[7]) == 0) return block_kind::plain;
    // A packed block is 4 + L bytes raised to a multiple of 4: L + 7 with its
    // two low bits cleared, formed wide so that it cannot wrap.
    std::uint64_t length = get_u32le(block, 0);
    // For a length of 10, 17 with its low bits cleared is 16, which is 4 + 10 raised to a multiple
    // of 4.
    std::uint64_t block_size = length + 7;
    if (block_size <= 0xFFFFFFFFu && static_cast<std::int64_t>(block_size & ~std::uint64_t{3}) == size)
        return block_kind::packed;
    return block_kind::other;
}

block_kind classify_file(byte_span file) {
    block_kind kind = classify_block(file, static_cast<std::int32_t>(file.size));
    // An archive's own table can look like a plain block, when its first two starts are below
    // 65536 with zero fourth bytes, so those other kinds all become block_kind::other here.
    return kind == block_kind::tim || kind == block_kind::packed ? kind : block_kind::other;
}

archive_table read_archive_table(byte_span file) {
    archive_table table;
    clear_refusal(table.why);
    table.file_size = file.size;
    table.entries = 0;
    // A file whose first two bytes cannot begin an offset table is none of
    // the three kinds the programs read.
    std::uint32_t table_length = get_u16le(file, 0);
    // This bound keeps the entry count within the fixed arrays of archive_table: 1,024 / 4 = 256.
    if (table_length > max_table_length) {
        set_refusal(table.why, "%stable length %u is over %u", not_a_picture_file, table_length, max_table_length);
        return table;
    }
    if (table_length % archive_entry_bytes != 0) {
        set_refusal(table.why, "%stable length %u is not a multiple of 4", not_a_picture_file, table_length);
        return table;
    }
    if (table_length > file.size) {
        set_refusal(table.why, "%stable length %u is longer than the file (%zu bytes)", not_a_picture_file,
                    table_length, file.size);
        return table;
    }
    // A length of 0 passes the three tests and gives a table with no entries and no refusal.
    table.entries = static_cast<std::int32_t>(table_length / archive_entry_bytes);
    for (std::int32_t i = 0; i < table.entries; ++i) {
        const std::size_t at = archive_entry_bytes * static_cast<std::size_t>(i);
        std::uint32_t start = get_u24le(file, at);
        std::uint32_t end = i == table.entries - 1 ? static_cast<std::uint32_t>(file.size)
                                                   : get_u24le(file, at + archive_entry_bytes);
        table.starts[i] = start;
        table.ends[i] = end;
        table.kinds[i] = block_kind::other;
        // An end past the file is not a fault of this entry: it is the next entry's start, and
        // that entry gets start_past_end. Equal start and end make an empty block, which is
        // allowed.
        table.faults[i] = start > file.size ? entry_fault::start_past_end
                          : end < start     ? entry_fault::negative_size
                                            : entry_fault::none;
        // The span runs to the end of the file, not of the block, so a block under 8 bytes is
        // classified with bytes of what follows it.
        if (table.faults[i] == entry_fault::none)
            table.kinds[i] = classify_block(span_from(file, start), static_cast<std::int32_t>(end - start));
    }
    return table;
}

refusal entry_refusal(const archive_table& table, std::int32_t entry) {
    refusal why;
    clear_refusal(why);
    switch (table.faults[entry]) {
    case entry_fault::start_past_end:
        set_refusal(why, "start %u is past the end of the file (%zu bytes)", table.starts[entry], table.file_size);
        break;
    case entry_fault::negative_size:
        // Widened before subtracting so that the result can go below zero: start 200 and end 120
        // give -80.
        set_refusal(why, "block size %lld is negative",
                    static_cast<long long>(table.ends[entry]) - table.starts[entry]);
        break;
    case entry_fault::none:
        break;
    }
    return why;
}

const char* kind_name(block_kind kind) {
    switch (kind) {
    case block_kind::plain: return "plain block";
    case block_kind::tim: return "TIM image";
    case block_kind::packed: return "packed block";
    case block_kind::clut: return "palette block";
    case block_kind::layout: return "layout record";
    case block_kind::other: break;
    }
    return "block of another kind";
}

const char* kind_name(picture_kind kind) {
    switch (kind) {
    case picture_kind::tim: return "TIM image";
    case picture_kind::packed: return "packed picture";
    case picture_kind::group: break;
    }
    return "composite group";
}

// Each entry adds at most one picture, so the list cannot overflow. Kinds packed, packed, clut,
// clut, layout, tim give a group at entry 0 with number 0, then a TIM image at entry 5 with number
// 1.
picture_list list_pictures(const archive_table& table) {
    picture_list list;
    list.count = 0;
    for (std::int32_t i = 0; i < table.entries; ++i) {
        const std::int32_t n = list.count;
        switch (table.kinds[i]) {
        case block_kind::tim:
            list.pictures[list.count++] = {i, n, picture_kind::tim};
            break;
        case block_kind::packed:
            if (starts_group(table, i)) {
                list.pictures[list.count++] = {i, n, picture_kind::group};
                i += group_entries - 1;  // the walk goes on after the layout record
            } else {
                list.pictures[list.count++] = {i, n, picture_kind::packed};
            }
            break;
        default:  // palette blocks, layout records, nested archives, others
            break;
        }
    }
    return list;
}

refusal rebuild_refusal(const archive_table& table) {
    refusal why;
    clear_refusal(why);
    for (std::int32_t i = 0; i < table.entries; ++i) {
        if (table.faults[i] == entry_fault::none) continue;
        set_refusal(why, "the archive has damaged entries: it cannot be rebuilt");
        return why;
    }
    std::uint32_t table_length = static_cast<std::uint32_t>(archive_entry_bytes) * static_cast<std::uint32_t>(table.entries);
    if (table.entries > 0 && table.starts[0] < table_length)
        set_refusal(why, "entry 0 starts at %u, inside the offset table of %u bytes: the archive cannot be rebuilt",
                    table.starts[0], table_length);
    return why;
}

// Needs a table that rebuild_refusal lets pass, since an end below its start would wrap the block
// size. `out` must not overlap `file` or the blocks. With starts 8 and 108 in a 200-byte file, a
// 120-byte replacement for block 0 moves entry 1 to 128 and makes the file 220 bytes.
built_file build_archive(byte_span file, const archive_table& table, const byte_span* blocks, std::uint8_t* out,
                         std::size_t capacity) {
    built_file built;
    clear_refusal(built.why);
    const auto block_of = [&](std::int32_t i) {
        if (blocks[i].data != nullptr) return blocks[i];
        return byte_span{file.data + table.starts[i], table.ends[i] - table.starts[i]};
    };
    // The table and what lies between it and the first block, then the
    // blocks in table order.
    std::size_t head = table.entries > 0 ? table.starts[0] : file.size;
    std::size_t total = head;
    for (std::int32_t i = 0; i < table.entries; ++i) total += block_of(i).size;
    // Checked before the first write, so a refusal leaves `out` untouched.
    if (total > capacity) {
        set_refusal(built.why, "the new file would be %zu bytes, over the %zu that timconv reads: nothing was written",
                    total, capacity);
        built.size = -1;
        return built;
    }
    // Brings the old table along, fourth bytes included; the loop then overwrites only the starts.
    std::memcpy(out, file.data, head);
    std::size_t at = head;
    for (std::int32_t i = 0; i < table.entries; ++i) {
        byte_span block = block_of(i);
        // The 24-bit start; the entry's fourth byte stays.
        for (std::size_t k = 0; k < 3; ++k)
            out[archive_entry_bytes * static_cast<std::size_t>(i) + k] = static_cast<std::uint8_t>(at >> (8 * k));
        std::memcpy(out + at, block.data, block.size);
        at += block.size;
    }
    built.size = static_cast<std::int64_t>(at);
    return built;
}
