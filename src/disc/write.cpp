/*
 * Replaces the contents of one file inside a disc image, keeping it at its sectors. build_rewrite
 * reads the affected sectors and leaves their old and new bytes side by side in a disc_rewrite,
 * which the later functions take as input. check_rewrite and read_back_rewrite test that result in
 * memory, the second by reading the file through an overlay of the new sectors. The change then
 * goes over the image itself (write_rewrite), into a full copy (copy_with_rewrite) or into a PPF
 * patch (put_rewrite_patch). A refused build may have filled the rewrite partly, so it must not be
 * passed on.
 */
#include "disc/write.h"

#include <cstring>

#include "disc/ppf.h"
#include "disc/sector_codes.h"
#include "platform/platform.h"

namespace {

bool is_raw(const disc_image& image) { return image.format != sector_format::cooked; }

// Where the 2,048 user bytes start in a sector as the data file stores it.
std::int32_t user_data_offset(const disc_image& image) {
    if (image.format == sector_format::raw_mode1) return mode1_data_offset;
    if (image.format == sector_format::raw_mode2) return mode2_data_offset;
    return 0;
}

// Reads sector `sector` as stored (raw, or its user bytes alone) into `out`.
refusal read_stored(std::FILE* file, const disc_image& image, std::int64_t sector, std::uint8_t* out) {
    // The refusal starts empty, and an empty one means success throughout these functions. For a
    // cooked image `out` receives the 2,048 user bytes, for a raw one all 2,352.
    refusal why{};
    const sector_status status = is_raw(image) ? read_raw_sector(file, image, sector, out)
                                               : read_user_data(file, image, sector, out);
    if (status != sector_status::ok) word_sector_status(why, status, sector, image);
    return why;
}

// A raw sector the change may rewrite: Mode 1 on a Mode 1 disc, Mode 2
// Form 1 (both subheader copies alike) on a Mode 2 one.
refusal check_writable(const disc_image& image, const std::uint8_t* raw, std::int64_t sector) {
    refusal why{};
    // A cooked sector carries no mode or subheader to test, so it passes.
    if (!is_raw(image)) return why;
    const std::uint8_t mode = raw[mode_offset];
    if (image.format == sector_format::raw_mode1 && mode != 1) {
        set_refusal(why, "sector %lld is not a Mode 1 sector", static_cast<long long>(sector));
    } else if (image.format == sector_format::raw_mode2) {
        // The order matters for the wording: the mode decides whether bytes 16..23 are a subheader
        // at all, and the form bit is taken from the first copy before the two copies are
        // compared.
        if (mode != 2)
            set_refusal(why, "sector %lld is not a Mode 2 sector", static_cast<long long>(sector));
        else if ((raw[subheader_offset + subheader_submode] & submode_form2) != 0)
            set_refusal(why, "sector %lld is a Form 2 sector, which holds no 2,048-byte data", static_cast<long long>(sector));
        else if (std::memcmp(raw + subheader_offset, raw + subheader_offset + 4, 4) != 0)
            set_refusal(why, "sector %lld has two subheaders that differ", static_cast<long long>(sector));
    }
    return why;
}

// Has to be the last step on a sector, since the EDC and ECC cover the data and, in Mode 2, the
// subheader. On a cooked image it does nothing, there being no codes to renew.
void seal(const disc_image& image, std::uint8_t* raw) {
    if (image.format == sector_format::raw_mode1) seal_mode1_sector(raw);
    if (image.format == sector_format::raw_mode2) seal_form1_sector(raw);
}

// Fills 8 bytes at `at`. For 5000 (0x1388) they are 88 13 00 00, then 00 00 13 88.
void put_u32_both(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));       // little-endian
        at[4 + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));  // big-endian
    }
}

std::uint32_t get_u32be(byte_span span, std::size_t offset) {
    return get_u8(span, offset) << 24 | get_u8(span, offset + 1) << 16 | get_u8(span, offset + 2) << 8 |
           get_u8(span, offset + 3);
}

}  // namespace

// `holds` comes from the size the file has now and `needs` from the new size, so spare sectors
// that may follow the file on the disc are not counted.
disc_room room_for(const disc_file& entry, std::size_t new_size) {
    return disc_room{sectors_for(entry.size), sectors_for(new_size)};
}

// An exact fit is accepted, as is a smaller file.
refusal room_refusal(const disc_room& room) {
    refusal why{};
    if (room.needs > room.holds)
        set_refusal(why,
                    "the new file needs %lld sectors, the disc holds %lld for it; files are read at fixed sectors, "
                    "so none is moved",
                    static_cast<long long>(room.needs), static_cast<long long>(room.holds));
    return why;
}

// Reads from the image but does not write to it. The tests that need no sector data come first,
// then the file's sectors are built one by one, then the sector of its directory record. The first
// refusal ends the work.
refusal build_rewrite(std::FILE* file, const disc_image& image, const disc_file& entry, const std::uint8_t* data,
                      std::size_t size, disc_rewrite& rewrite) {
    refusal why{};
    if (is_refused(entry.why)) return entry.why;
    if (entry.is_directory) {
        set_refusal(why, "it is a folder");
        return why;
    }
    const disc_room room = room_for(entry, size);
    why = room_refusal(room);
    if (is_refused(why)) return why;
    // Tested before the loop below, which puts `needs` stored sectors into both rewrite.before and
    // rewrite.after.
    if (room.needs > rewrite_sector_capacity) {
        set_too_large_refusal(why, static_cast<std::int64_t>(size), file_buffer_size);
        return why;
    }
    // A record inside the file's own sectors (a damaged or hostile disc)
    // would be written twice over, once as the file's bytes.
    if (entry.record_sector >= static_cast<std::int64_t>(entry.extent) &&
        entry.record_sector < static_cast<std::int64_t>(entry.extent) + room.holds) {
        // The range tested is the sectors the file holds now, not just those it will need. With
        // the extent at 100 and 3 sectors held, a record in 100..102 is refused and one in 103 is
        // not.
        set_refusal(why, "its directory record lies in its own sectors (sector %lld)",
                    static_cast<long long>(entry.record_sector));
        return why;
    }
    rewrite.first_sector = entry.extent;
    rewrite.sectors = room.needs;
    rewrite.record_sector = entry.record_sector;
    rewrite.record_offset = entry.record_offset;
    // This is also the stride of the before and after buffers: sector k of the file starts at k *
    // stored_size in each. The later functions rely on it.
    rewrite.stored_size = stored_sector_size(image.format);
    const std::size_t stored = static_cast<std::size_t>(rewrite.stored_size);
    const std::int32_t data_at = user_data_offset(image);

    // The subheaders the file has: its own sectors' before the new last
    // one, the first sector's for the old last one if it is no longer the
    // last, the old last one's (with end of record and file) for the new
    // last one.
    std::uint8_t middle[4] = {0, 0, submode_data, 0};
    std::uint8_t last[4] = {0, 0, submode_data | submode_end_of_record | submode_end_of_file, 0};
    // An empty file has no sectors to take a subheader from, and extent + holds - 1 would then
    // name the sector before it.
    if (room.holds > 0 && image.format == sector_format::raw_mode2) {
        std::uint8_t raw[raw_sector_size];
        why = read_stored(file, image, entry.extent, raw);
        if (is_refused(why)) return why;
        std::memcpy(middle, raw + subheader_offset, 4);
        middle[subheader_submode] &= static_cast<std::uint8_t>(~(submode_end_of_record | submode_end_of_file));
        why = read_stored(file, image, entry.extent + room.holds - 1, raw);
        if (is_refused(why)) return why;
        std::memcpy(last, raw + subheader_offset, 4);
        // The file number, channel and coding stay as the old last sector had them, and its other
        // submode bits too. A submode of 0x08 becomes 0x89.
        last[subheader_submode] |= submode_end_of_record | submode_end_of_file;
    }

    // Covers the sectors the new file needs. If the old file held more, those left over are not
    // part of the rewrite and keep their old bytes.
    for (std::int64_t k = 0; k < room.needs; ++k) {
        const std::int64_t sector = rewrite.first_sector + k;
        std::uint8_t* was = rewrite.before + k * stored;
        std::uint8_t* now = rewrite.after + k * stored;
        why = read_stored(file, image, sector, was);
        if (is_refused(why)) return why;
        // Tests the sector as the disc has it, before any byte is changed, because sealing would
        // give a sector of another kind codes that do not fit its layout.
        why = check_writable(image, was, sector);
        if (is_refused(why)) return why;
        // Starting from the old sector carries over the sync, address and mode, which
        // check_rewrite later requires to be unchanged.
        std::memcpy(now, was, stored);
        const std::size_t done = static_cast<std::size_t>(k) * user_data_size;
        // A full sector's worth except at the end of the file. With a size of 5000 and k = 2,
        // `done` is 4096, so 904 bytes are copied and 1,144 are zeroed.
        const std::size_t count = size - done < static_cast<std::size_t>(user_data_size)
                                      ? size - done
                                      : static_cast<std::size_t>(user_data_size);
        std::memcpy(now + data_at, data + done, count);
        // Without this the tail of the last sector would still hold bytes of the old file.
        std::memset(now + data_at + count, 0, user_data_size - count);
        // A sector before the new last one that was before the old last one
        // keeps its subheader as it is; the old last one, now in the
        // middle, takes the first sector's.
        if (image.format == sector_format::raw_mode2 && (k + 1 == room.needs || k + 1 == room.holds)) {
            const std::uint8_t* subheader = k + 1 == room.needs ? last : middle;
            // Both copies are written, because a Mode 2 sector whose copies differ is refused by
            // check_writable and does not count as valid in check_sector.
            std::memcpy(now + subheader_offset, subheader, 4);
            std::memcpy(now + subheader_offset + 4, subheader, 4);
        }
        seal(image, now);
    }

    // The directory record: the new size, little- then big-endian.
    why = read_stored(file, image, rewrite.record_sector, rewrite.record_before);
    if (is_refused(why)) return why;
    why = check_writable(image, rewrite.record_before, rewrite.record_sector);
    if (is_refused(why)) return why;
    // The smallest record must lie wholly within the 2,048 user bytes, so that the extent and size
    // fields can be read and the size written.
    const bool inside = entry.record_offset >= 0 && entry.record_offset + record_minimum_length <= user_data_size;
    // record_at counts from the start of the stored sector, record_offset from the start of its
    // user data. An offset outside the sector is replaced by 0 just to keep the span below valid;
    // the test after it refuses before reading.
    const std::int32_t record_at = data_at + (inside ? entry.record_offset : 0);
    const byte_span record{rewrite.record_before + record_at, static_cast<std::size_t>(user_data_size - (record_at - data_at))};
    // Both fields must match what the lookup found, or the new size could be written over
    // something that is not this file's record.
    if (!inside || get_u32le(record, record_extent_offset) != entry.extent ||
        get_u32le(record, record_size_offset) != entry.size) {
        set_refusal(why, "its directory record in sector %lld does not hold its extent and size",
                    static_cast<long long>(rewrite.record_sector));
        return why;
    }
    std::memcpy(rewrite.record_after, rewrite.record_before, stored);
    // The 8 bytes of the size are the only user bytes changed in this sector; the extent stays, as
    // the file does not move.
    put_u32_both(rewrite.record_after + record_at + record_size_offset, static_cast<std::uint32_t>(size));
    seal(image, rewrite.record_after);
    return why;
}

// Compares the finished buffers with `data` and the old sectors, touching no file. Expects a
// rewrite that build_rewrite completed, and the same data and size.
refusal check_rewrite(const disc_image& image, const disc_rewrite& rewrite, const std::uint8_t* data,
                      std::size_t size) {
    refusal why{};
    const std::size_t stored = static_cast<std::size_t>(rewrite.stored_size);
    const std::int32_t data_at = user_data_offset(image);
    // Sets `why` itself when it fails, so callers can return `why` at once. A cooked sector has no
    // codes or header to check. In a raw one the first 16 bytes (sync, address, mode) must equal
    // the old ones.
    const auto sector_holds = [&](const std::uint8_t* was, const std::uint8_t* now, std::int64_t sector) {
        if (!is_raw(image)) return true;
        if (check_sector(now) != sector_state::valid || std::memcmp(was, now, subheader_offset) != 0) {
            set_refusal(why, "sector %lld would not read back sealed as it must be: nothing was written",
                        static_cast<long long>(sector));
            return false;
        }
        return true;
    };
    for (std::int64_t k = 0; k < rewrite.sectors; ++k) {
        const std::int64_t sector = rewrite.first_sector + k;
        const std::uint8_t* now = rewrite.after + k * stored;
        if (!sector_holds(rewrite.before + k * stored, now, sector)) return why;
        const std::size_t done = static_cast<std::size_t>(k) * user_data_size;
        const std::size_t count = size - done < static_cast<std::size_t>(user_data_size)
                                      ? size - done
                                      : static_cast<std::size_t>(user_data_size);
        bool same = std::memcmp(now + data_at, data + done, count) == 0;
        // The padding counts as well: a nonzero byte after the end of the file fails the sector.
        for (std::size_t i = count; i < static_cast<std::size_t>(user_data_size); ++i) same = same && now[data_at + i] == 0;
        if (image.format == sector_format::raw_mode2) {
            const std::uint8_t submode = now[subheader_offset + subheader_submode];
            // Both bits must be set together, and this is demanded of the last sector alone;
            // earlier ones may carry them or not.
            const bool end = (submode & (submode_end_of_record | submode_end_of_file)) ==
                             (submode_end_of_record | submode_end_of_file);
            same = same && (end || k + 1 != rewrite.sectors);
        }
        if (!same) {
            set_refusal(why, "sector %lld would not read back as the new file: nothing was written",
                        static_cast<long long>(sector));
            return why;
        }
    }
    if (!sector_holds(rewrite.record_before, rewrite.record_after, rewrite.record_sector)) return why;
    // The record sector's user bytes are as before but for the record's
    // size, which reads back as the new one in both byte orders.
    const std::int32_t size_at = rewrite.record_offset + record_size_offset;
    const byte_span after{rewrite.record_after + data_at, static_cast<std::size_t>(user_data_size)};
    // The comparison is with the full `size`, so one too large for 32 bits would fail here and not
    // pass in a shortened form.
    bool holds = get_u32le(after, static_cast<std::size_t>(size_at)) == size &&
                 get_u32be(after, static_cast<std::size_t>(size_at + 4)) == size;
    // Skips size_at to size_at + 7, the two copies of the size, and stops at the first other byte
    // that differs.
    for (std::int32_t i = 0; holds && i < user_data_size; ++i)
        if ((i < size_at || i >= size_at + 8) && rewrite.record_before[data_at + i] != rewrite.record_after[data_at + i])
            holds = false;
    if (!holds)
        set_refusal(why, "the directory record in sector %lld would not read back with the new size: nothing was written",
                    static_cast<long long>(rewrite.record_sector));
    return why;
}

// The runs point into the rewrite's own buffers, so the rewrite must outlive the overlay and stay
// unchanged while it is in use. For a new size of 0 there is just the record's run.
sector_overlay rewrite_overlay(const disc_rewrite& rewrite) {
    sector_overlay overlay{};
    if (rewrite.sectors > 0) overlay.runs[overlay.count++] = sector_run{rewrite.first_sector, rewrite.sectors, rewrite.after};
    overlay.runs[overlay.count++] = sector_run{rewrite.record_sector, 1, rewrite.record_after};
    return overlay;
}

// Finds the file by its path as any reader would, so the directory record is tested along with the
// data. `buffer` must be separate from `data`, or the comparison would match the bytes with
// themselves.
refusal read_back_file(std::FILE* file, const disc_image& image, const char* path, const std::uint8_t* data,
                       std::size_t size, std::uint8_t* buffer, std::size_t capacity) {
    refusal why{};
    const disc_lookup found = find_disc_file(file, image, path);
    if (!found.found) {
        // The colon and reason are added only if the lookup gave one.
        set_refusal(why, "the file is not found in the image%s%s", is_refused(found.why) ? ": " : "", found.why.text);
        return why;
    }
    const file_read read = read_disc_file(file, image, found.file, buffer, capacity);
    // A negative size means failure and must be caught before the cast below, which would turn it
    // into a huge count.
    if (read.size < 0) {
        set_refusal(why, "the file does not read from the image: %s", read.why.text);
        return why;
    }
    if (static_cast<std::size_t>(read.size) != size) {
        set_refusal(why, "the file reads back with %lld bytes, not the new file's %lld", static_cast<long long>(read.size),
                    static_cast<long long>(size));
        return why;
    }
    for (std::size_t i = 0; i < size; ++i) {
        if (buffer[i] != data[i]) {
            set_refusal(why, "the file reads back with byte %lld differing", static_cast<long long>(i));
            return why;
        }
    }
    return why;
}

refusal read_back_rewrite(std::FILE* file, const disc_image& image, const char* path, const disc_rewrite& rewrite,
                          const std::uint8_t* data, std::size_t size, std::uint8_t* buffer, std::size_t capacity) {
    const sector_overlay overlay = rewrite_overlay(rewrite);
    // The overlay is set on a copy, so the caller's image does not keep a pointer to this
    // function's local variable.
    disc_image changed = image;
    changed.overlay = &overlay;
    const refusal read = read_back_file(file, changed, path, data, size, buffer, capacity);
    refusal why{};
    // `read` and `why` are separate because the inner text is read while the outer message is
    // being made.
    if (is_refused(read)) set_refusal(why, "with the change laid over the image, %s: nothing was written", read.text);
    return why;
}

// A false result can come after some bytes were written; rewrite.before and rewrite.record_before
// still hold the old ones. Run the checks first, as none are made here.
bool write_rewrite(std::FILE* file, const disc_image& image, const disc_rewrite& rewrite) {
    const std::size_t stored = static_cast<std::size_t>(rewrite.stored_size);
    // The file's sectors go out in a single write, taken to lie back to back in the data file. An
    // emptied file has none.
    if (rewrite.sectors > 0 && !write_file_at(file, sector_file_offset(image, rewrite.first_sector), rewrite.after,
                                              static_cast<std::size_t>(rewrite.sectors) * stored))
        return false;
    // The file's bytes reach the disk before its record gives the new size.
    if (!sync_file(file)) return false;
    if (!write_file_at(file, sector_file_offset(image, rewrite.record_sector), rewrite.record_after, stored))
        return false;
    // True therefore means that the record was synced too, not merely handed to the system.
    return sync_file(file);
}

namespace {

// Byte ranges of the data file that the change writes, and their new bytes.
struct changed_range {
    // A position in the data file, not in a sector. `before` and `after` both have `count` bytes.
    std::uint64_t offset;
    std::size_t count;
    const std::uint8_t* before;
    const std::uint8_t* after;
};

// Gives one range for an emptied file, otherwise two, the file's sectors first whatever their
// place on the disc. They do not overlap, because build_rewrite refuses a record inside the file's
// own sectors.
std::int32_t changed_ranges(const disc_image& image, const disc_rewrite& rewrite, changed_range ranges[2]) {
    const std::size_t stored = static_cast<std::size_t>(rewrite.stored_size);
    std::int32_t count = 0;
    if (rewrite.sectors > 0)
        ranges[count++] = {sector_file_offset(image, rewrite.first_sector),
                           static_cast<std::size_t>(rewrite.sectors) * stored, rewrite.before, rewrite.after};
    ranges[count++] = {sector_file_offset(image, rewrite.record_sector), stored, rewrite.record_before,
                       rewrite.record_after};
    return count;
}

}  // namespace

// Leaves `from` unchanged and writes at the current position of `to`. `capacity` must be above 0,
// since an empty piece would not move `at` forward. After a false result `to` may hold part of the
// copy.
bool copy_with_rewrite(std::FILE* from, std::FILE* to, const disc_image& image, const disc_rewrite& rewrite,
                       std::uint8_t* buffer, std::size_t capacity) {
    changed_range ranges[2];
    const std::int32_t count = changed_ranges(image, rewrite, ranges);
    const std::int64_t total = open_file_size(from);
    if (total < 0) return false;
    std::uint64_t at = 0;
    const std::uint64_t end = static_cast<std::uint64_t>(total);
    while (at < end) {
        const std::size_t piece = end - at < capacity ? static_cast<std::size_t>(end - at) : capacity;
        if (!read_file_at(from, at, buffer, piece)) return false;
        // The change's bytes that fall in this piece, over the copy.
        for (std::int32_t r = 0; r < count; ++r) {
            // The overlap of range and piece, which may be just a part of either. With pieces of
            // 4,096 and a range of 4,096 bytes at 6000, the piece at 4096 takes 2,192 bytes at
            // buffer + 1904, and the piece at 8192 takes the other 1,904 from after + 2192.
            const std::uint64_t first = ranges[r].offset > at ? ranges[r].offset : at;
            const std::uint64_t last_end =
                ranges[r].offset + ranges[r].count < at + piece ? ranges[r].offset + ranges[r].count : at + piece;
            if (first >= last_end) continue;
            std::memcpy(buffer + (first - at), ranges[r].after + (first - ranges[r].offset),
                        static_cast<std::size_t>(last_end - first));
        }
        if (std::fwrite(buffer, 1, piece, to) != piece) return false;
        at += piece;
    }
    // A write error can stay hidden in the stream's buffer until it is flushed, so the flush
    // decides the result.
    return std::fflush(to) == 0;
}

// Reads at most the check block from `from`; the changes come from the rewrite's buffers. The
// result is false only if that read fails and says nothing about the sink.
bool put_rewrite_patch(byte_sink& sink, std::FILE* from, const disc_image& image, const disc_rewrite& rewrite,
                       const char* description) {
    changed_range ranges[2];
    const std::int32_t count = changed_ranges(image, rewrite, ranges);
    // The block check, unless the data file is too short for it or the
    // change writes into it (a patcher could then not take it back).
    std::uint8_t block[ppf_check_block_size];
    // The whole block must exist in the file. The loop then drops the check if a range shares a
    // byte with it; a range that ends just where the block starts does not.
    bool check = open_file_size(from) >= static_cast<std::int64_t>(ppf_check_block_offset + ppf_check_block_size);
    for (std::int32_t r = 0; r < count && check; ++r)
        if (ranges[r].offset < ppf_check_block_offset + ppf_check_block_size &&
            ranges[r].offset + ranges[r].count > ppf_check_block_offset)
            check = false;
    if (check && !read_file_at(from, ppf_check_block_offset, block, sizeof block)) return false;
    put_ppf_header(sink, description, check ? block : nullptr, true);
    // Records in the order of their offsets.
    if (count == 2 && ranges[1].offset < ranges[0].offset) {
        // changed_ranges puts the file's sectors first, so a record that lies before them on the
        // disc needs this swap.
        const changed_range first = ranges[1];
        ranges[1] = ranges[0];
        ranges[0] = first;
    }
    for (std::int32_t r = 0; r < count; ++r)
        put_ppf_changes(sink, ranges[r].offset, ranges[r].before, ranges[r].after, ranges[r].count, true);
    return true;
}
