// The disc reader on an image that is the input: the volume descriptor,
// every folder's records, the names, and every file read whole. Sectors 0
// to 15 (the system area, never read) are left out of the input, which
// starts with sector 16. Its first byte picks the form:
//   0  the sectors as 2,048 user bytes (an .iso)
//   1  the same wrapped into raw Mode 1 sectors
//   2  wrapped into raw Mode 2 sectors, Form 1 or Form 2 by the Form 2 bit
//      of each input sector's last byte, so that both forms are met
//   3  raw 2,352-byte sectors as they are (sync, mode and subheader the input's)
//   4  the rest is a cue sheet's text
// What must hold: every entry not refused has a name that is a file name
// and sectors inside the image, every record lies inside its sector, a
// file read has the size its record says, and the walk hands on no more
// entries than its directory sectors can hold.
#include <cstdio>
#include <cstring>

#include "common/shared.h"
#include "disc/image.h"
#include "disc/sector_codes.h"
#include "disc/iso9660.h"
#include "fuzz_setup.h"

namespace {

constexpr std::size_t max_sectors = 512;
std::uint8_t image_bytes[(max_sectors + 16) * raw_sector_size];

struct walk_check {
    const disc_image* image;
    std::FILE* file;
    std::int64_t entries;
};

void check(void* context, const disc_file& entry) {
    walk_check& walk = *static_cast<walk_check*>(context);
    ++walk.entries;
    if (entry.record_sector < 0 || entry.record_sector >= walk.image->sector_count) __builtin_trap();
    if (entry.record_offset < 0 || entry.record_offset >= user_data_size) __builtin_trap();
    if (is_refused(entry.why)) return;
    if (entry.record_offset + entry.record_length > user_data_size) __builtin_trap();
    if (static_cast<std::int64_t>(entry.extent) + sectors_for(entry.size) > walk.image->sector_count)
        __builtin_trap();
    const char* name = entry.path + entry.name_offset;
    if (is_refused(disc_name_refusal(name)) || std::strchr(name, '/') != nullptr) __builtin_trap();
    if (std::strcmp(name, "..") == 0 || std::strcmp(name, ".") == 0) __builtin_trap();
    if (entry.is_directory) return;
    const file_read read = read_disc_file(walk.file, *walk.image, entry, file_buffer, file_buffer_size);
    if (read.size >= 0 && read.size != static_cast<std::int64_t>(entry.size)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = fuzz_setup();
    (void)ready;
    if (size < 1) return 0;
    const std::uint8_t form = data[0] % 5;
    const byte_span input{data + 1, size - 1};
    if (form == 4) {
        const cue_track track = parse_cue(input);
        if (!is_refused(track.why) &&
            (track.file_name[0] == 0 || std::strpbrk(track.file_name, "/\\:") != nullptr ||
             std::strcmp(track.file_name, "..") == 0 || track.start_sector < 0))
            __builtin_trap();
        return 0;
    }
    // The image in memory: 16 zero sectors, then the input's.
    const std::size_t stored = form == 0 ? user_data_size : raw_sector_size;
    const std::size_t per_input = form == 3 ? raw_sector_size : user_data_size;
    std::size_t sectors = (input.size + per_input - 1) / per_input;
    if (sectors > max_sectors) sectors = max_sectors;
    const std::size_t total = (16 + sectors) * stored;
    std::memset(image_bytes, 0, total);
    for (std::size_t s = 0; s < 16 + sectors; ++s) {
        std::uint8_t* sector = image_bytes + s * stored;
        const byte_span piece = s >= 16 ? span_from(input, (s - 16) * per_input) : byte_span{nullptr, 0};
        const std::size_t count = piece.size < per_input ? piece.size : per_input;
        if (form == 0) {
            if (count > 0) std::memcpy(sector, piece.data, count);
        } else if (form == 3) {
            if (s < 16) set_sector_header(sector, static_cast<std::int32_t>(s), 2);
            if (count > 0) std::memcpy(sector, piece.data, count);
        } else {
            set_sector_header(sector, static_cast<std::int32_t>(s), form == 1 ? 1 : 2);
            std::uint8_t* user = sector + (form == 1 ? mode1_data_offset : mode2_data_offset);
            if (count > 0) std::memcpy(user, piece.data, count);
            if (form == 2) {
                const std::uint8_t submode = static_cast<std::uint8_t>(
                    submode_data | (count == per_input ? piece.data[per_input - 1] & submode_form2 : 0));
                sector[subheader_offset + subheader_submode] = submode;
                sector[subheader_offset + 4 + subheader_submode] = submode;
            }
        }
    }
    std::FILE* file = fmemopen(image_bytes, total, "rb");
    if (file == nullptr) return 0;
    const image_open opened = describe_data_file(file, "fuzz.bin", false, 0);
    if (!is_refused(opened.why)) {
        walk_check walk{&opened.image, file, 0};
        walk_disc(file, opened.image, check, &walk);
        // Each directory sector read holds at most 2,048 / 34 records, and
        // no more directory sectors are read than the image holds.
        const std::int64_t most = opened.image.sector_count * (user_data_size / record_minimum_length + 1);
        if (walk.entries > most) __builtin_trap();
        std::uint8_t raw[raw_sector_size];
        for (std::int64_t s = 16; s < opened.image.sector_count; ++s) read_raw_sector(file, opened.image, s, raw);
    }
    std::fclose(file);
    return 0;
}
