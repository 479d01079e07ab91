// The game's files as blocks: what a block is (classify_block), the offset
// table of an archive and the pictures it holds (read_archive_table,
// list_pictures), and the other direction, an archive rebuilt with some of
// its blocks replaced (build_archive).
//
// An archive begins with an offset table: its first two bytes give the
// table's length, a multiple of 4 and at most 1,024 bytes, and each 4-byte
// entry holds the 24-bit start of a block and a fourth byte the programs
// keep as it is. A block runs from its start to the next entry's start, the
// last one to the end of the file. The table itself begins at byte 0, so
// its length field is the low half of entry 0's start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bytes.h"
#include "common/refusal.h"

enum class block_kind : std::uint8_t {
    plain,   // its bytes 2, 3, 6 and 7 are zero: a nested archive, or data
    tim,     // a TIM image of flags 2, 8 or 9
    packed,  // a packed block: a stream length and the stream
    clut,    // a palette block
    layout,  // a composite group's 28-byte layout record
    other,
};

// The kind of the block whose bytes start at `block` (bytes past its end
// read as zero), given its block size. Reads bytes 0 to 7 and nothing else.
block_kind classify_block(byte_span block, std::int32_t size);

// What a whole file is: one TIM image, one packed block, or else an
// archive (block_kind::other).
block_kind classify_file(byte_span file);

constexpr std::int32_t max_archive_entries = 256;
constexpr std::size_t archive_entry_bytes = 4;
constexpr std::uint32_t max_table_length = archive_entry_bytes * max_archive_entries;

// Why an entry of a table that was read is not used.
enum class entry_fault : std::uint8_t { none, start_past_end, negative_size };

// An archive's offset table, read and classified: entry i's block runs from
// starts[i] to ends[i]; kinds[i] is what classify_block makes of it, and
// block_kind::other for an entry with a fault.
struct archive_table {
    refusal why;  // set when the file cannot be an archive: then no entries
    std::size_t file_size;
    std::int32_t entries;
    std::uint32_t starts[max_archive_entries];
    std::uint32_t ends[max_archive_entries];
    block_kind kinds[max_archive_entries];
    entry_fault faults[max_archive_entries];
};

// Reads the offset table of the archive `file`.
archive_table read_archive_table(byte_span file);

// The refusal of entry `entry` of `table`, worded; empty when it has no
// fault.
refusal entry_refusal(const archive_table& table, std::int32_t entry);

enum class picture_kind : std::uint8_t {
    tim,     // a TIM image entry
    packed,  // a packed block entry that is no part of a composite group
    group,   // a composite group: packed base, packed layer, two palette
             // blocks and a layout record, five entries in a row
};

// One name for each kind, as messages give it.
const char* kind_name(block_kind kind);
const char* kind_name(picture_kind kind);

constexpr std::int32_t group_entries = 5;

// One picture of an archive, numbered from 0 in table order.
struct archive_picture {
    std::int32_t entry;   // its (first) entry in the table; -1: the whole file
    std::int32_t number;  // the number in its output name; -1: none
    picture_kind kind;
};

struct picture_list {
    std::int32_t count;
    archive_picture pictures[max_archive_entries];
};

// The pictures of an archive: each TIM image, each packed block that is
// not part of a composite group, and each composite group.
picture_list list_pictures(const archive_table& table);

// ---- Rebuilding ---------------------------------------------------------------

// Why `table` (read without a whole-file refusal) cannot be rebuilt, or
// empty: an entry with a fault, or a first block that starts inside the
// table.
refusal rebuild_refusal(const archive_table& table);

struct built_file {
    std::int64_t size;  // bytes written to `out`, or -1: refused
    refusal why;
};

// Writes the archive `file` (whose table is `table`) into `out` with the
// block of each entry i replaced by `blocks[i]` where its data is not null:
// the bytes before the first block as they were, then the blocks in table
// order, each entry's start set to its new place and its fourth byte kept.
// Refused when the result is over `capacity` bytes.
built_file build_archive(byte_span file, const archive_table& table, const byte_span* blocks,
                         std::uint8_t* out, std::size_t capacity);
