#include "disc/iso9660.h"

#include <cstring>

#include "common/bytes.h"

namespace {

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }

std::uint32_t get_u16be(byte_span span, std::size_t offset) {
    return get_u8(span, offset) << 8 | get_u8(span, offset + 1);
}

std::uint32_t get_u32be(byte_span span, std::size_t offset) {
    return get_u16be(span, offset) << 16 | get_u16be(span, offset + 2);
}

bool is_control(std::uint8_t c) { return c < 0x20 || c == 0x7F; }

// Names that Windows gives to devices in every folder, with or without an
// extension; the digits of COM and LPT follow.
constexpr const char* device_names[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
constexpr const char* numbered_device_names[] = {"COM", "LPT"};

bool is_device_name(const char* name) {
    std::size_t stem = 0;
    while (name[stem] != 0 && name[stem] != '.') ++stem;
    auto same = [&](const char* device, std::size_t length) {
        if (length != std::strlen(device)) return false;
        for (std::size_t k = 0; k < length; ++k)
            if (fold(name[k]) != device[k]) return false;
        return true;
    };
    for (const char* device : device_names)
        if (same(device, stem)) return true;
    for (const char* device : numbered_device_names)
        if (stem == 4 && same(device, 3) && name[3] >= '1' && name[3] <= '9') return true;
    return false;
}

// What one level of the walk is reading: a folder, the sector of it in
// hand and the next record there.
struct walk_level {
    std::uint32_t extent;
    std::int64_t sectors;       // sectors its records take
    std::int64_t next_sector;   // of those, the next one to read
    std::int32_t position;      // the next record's byte in `data`; user_data_size: read the next sector
    std::size_t path_length;    // its path with the '/' after it ("" for the root)
    std::uint8_t data[user_data_size];
};

struct walk_state {
    std::FILE* file;
    const disc_image* image;
    std::int64_t sectors_read;  // directory sectors read in this walk
    std::int32_t depth;         // levels in use
    walk_level levels[max_directory_depth + 1];
    disc_file entry;            // the entry being handed on
};

// Fills state.entry from the record at `record` (its `length` bytes inside
// the sector) of the folder at `level`.
void read_record(walk_state& state, const walk_level& level, byte_span record, std::int64_t sector,
                 std::int32_t offset) {
    disc_file& entry = state.entry;
    clear_refusal(entry.why);
    entry.passed_over = false;
    const std::uint32_t name_length = get_u8(record, record_name_length_offset);
    entry.record_sector = sector;
    entry.record_offset = offset;
    entry.record_length = static_cast<std::int32_t>(record.size);
    entry.extent = get_u32le(record, record_extent_offset);
    entry.size = get_u32le(record, record_size_offset);
    entry.orders_disagree = entry.extent != get_u32be(record, record_extent_be_offset) ||
                            entry.size != get_u32be(record, record_size_be_offset);
    const std::uint32_t flags = get_u8(record, record_flags_offset);
    entry.is_directory = (flags & record_flag_directory) != 0;
    // The system use area follows the name and the byte that pads an even
    // name's length; the XA record, where there is one, opens it.
    const std::size_t system_use = record_name_offset + name_length + (name_length % 2 == 0 ? 1 : 0);
    entry.has_xa = system_use + xa_record_size <= record.size &&
                   get_u8(record, system_use + xa_signature_offset) == 'X' &&
                   get_u8(record, system_use + xa_signature_offset + 1) == 'A';
    entry.attributes =
        entry.has_xa ? static_cast<std::uint16_t>(get_u16be(record, system_use + xa_attributes_offset)) : 0;

    // The name: the version (";1") and a point that ends it cut off.
    char name[256];
    std::size_t length = 0;
    for (std::uint32_t k = 0; k < name_length; ++k) {
        const char c = static_cast<char>(get_u8(record, record_name_offset + k));
        if (c == ';') break;
        name[length++] = c;
    }
    if (length > 0 && name[length - 1] == '.' && !entry.is_directory) --length;
    // Every byte kept: a zero byte is shown as '?' rather than ending the name.
    for (std::size_t k = 0; k < length; ++k)
        if (name[k] == 0) name[k] = '\x01';  // a control character, refused as one
    name[length] = 0;
    const refusal bad_name = disc_name_refusal(name);

    // Its path: the folder's and the name, separators and control
    // characters of the name shown as '?'.
    const std::size_t folder_length = level.path_length;
    entry.name_offset = static_cast<std::int32_t>(folder_length);
    if (folder_length + length + 2 > sizeof entry.path) {
        entry.path[folder_length] = 0;
        set_refusal(entry.why, "its path inside the disc is too long");
        return;
    }
    for (std::size_t k = 0; k < length; ++k) {
        const std::uint8_t c = static_cast<std::uint8_t>(name[k]);
        entry.path[folder_length + k] = is_control(c) || c == '/' || c == '\\' ? '?' : static_cast<char>(c);
    }
    entry.path[folder_length + length] = 0;
    if (is_refused(bad_name)) {
        entry.why = bad_name;
        return;
    }

    const std::int64_t end = static_cast<std::int64_t>(entry.extent) + sectors_for(entry.size);
    const std::uint32_t interleave = get_u8(record, record_unit_size_offset) | get_u8(record, record_gap_size_offset);
    if ((flags & record_flag_multi_extent) != 0) {
        set_refusal(entry.why, "it is spread over several extents (a file of 4 GiB or more), which are not read");
    } else if (get_u8(record, record_attribute_length_offset) != 0) {
        set_refusal(entry.why, "its data starts after an extended attribute record, which is not read");
    } else if (!entry.is_directory && (interleave != 0 || (entry.attributes & xa_interleaved) != 0)) {
        set_refusal(entry.why, "an interleaved file: passed over");
        entry.passed_over = true;
    } else if (!entry.is_directory && (entry.attributes & xa_cdda) != 0) {
        set_refusal(entry.why, "a CD audio track: passed over");
        entry.passed_over = true;
    } else if (!entry.is_directory && (entry.attributes & xa_form2) != 0) {
        set_refusal(entry.why, "a Form 2 file (streamed audio or video): passed over");
        entry.passed_over = true;
    } else if (end > state.image->sector_count) {
        set_refusal(entry.why, "its sectors %lu to %lld run past the image's end (%lld sectors)",
                    static_cast<unsigned long>(entry.extent), static_cast<long long>(end - 1),
                    static_cast<long long>(state.image->sector_count));
    } else if (entry.is_directory) {
        for (std::int32_t k = 0; k < state.depth; ++k)
            if (state.levels[k].extent == entry.extent) {
                set_refusal(entry.why, "the folder's sectors are those of a folder above it: a loop, not entered");
                return;
            }
        if (state.depth > max_directory_depth)
            set_refusal(entry.why, "folders deeper than %d levels are not entered",
                        static_cast<int>(max_directory_depth));
    }
}

// Starts reading the folder at `extent` (`size` bytes) as a new level.
void enter_folder(walk_state& state, std::uint32_t extent, std::uint32_t size, std::size_t path_length) {
    walk_level& level = state.levels[state.depth++];
    level.extent = extent;
    level.sectors = sectors_for(size);
    level.next_sector = 0;
    level.position = user_data_size;
    level.path_length = path_length;
}

}  // namespace

refusal disc_name_refusal(const char* name) {
    refusal why{};
    why.text[0] = 0;
    const std::size_t length = std::strlen(name);
    if (length == 0) {
        set_refusal(why, "an empty name is no file name");
    } else if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        set_refusal(why, "the name \"%s\" is no file name", name);
    } else if (std::strpbrk(name, "/\\:") != nullptr) {
        set_refusal(why, "its name holds a separator or a drive's colon, which no file name may");
    } else if (std::strpbrk(name, "<>\"|?*") != nullptr) {
        set_refusal(why, "its name holds a character that Windows keeps out of file names (< > \" | ? *)");
    } else if (name[length - 1] == '.' || name[length - 1] == ' ') {
        set_refusal(why, "its name ends in a point or a space, which Windows drops from file names");
    } else if (is_device_name(name)) {
        set_refusal(why, "its name is that of a Windows device (CON, PRN, AUX, NUL, COM1, LPT1, ...)");
    } else {
        for (std::size_t k = 0; k < length; ++k)
            if (is_control(static_cast<std::uint8_t>(name[k]))) {
                set_refusal(why, "its name holds a control character");
                break;
            }
    }
    return why;
}

disc_volume read_volume(std::FILE* file, const disc_image& image) {
    disc_volume volume{};
    std::uint8_t data[user_data_size];
    const sector_status status = read_user_data(file, image, volume_descriptor_sector, data);
    if (status != sector_status::ok) {
        word_sector_status(volume.why, status, volume_descriptor_sector, image);
        return volume;
    }
    const byte_span descriptor{data, sizeof data};
    if (get_u8(descriptor, 0) != 1 || std::memcmp(data + 1, "CD001", 5) != 0 || get_u8(descriptor, 6) != 1) {
        set_refusal(volume.why, "sector %lld holds no ISO 9660 primary volume descriptor",
                    static_cast<long long>(volume_descriptor_sector));
        return volume;
    }
    if (get_u16le(descriptor, block_size_offset) != static_cast<std::uint32_t>(user_data_size)) {
        set_refusal(volume.why, "the volume's blocks are of %u bytes, not %d",
                    static_cast<unsigned>(get_u16le(descriptor, block_size_offset)), static_cast<int>(user_data_size));
        return volume;
    }
    volume.volume_sectors = get_u32le(descriptor, volume_space_offset);
    const byte_span root = span_from(descriptor, root_record_offset);
    volume.root_extent = get_u32le(root, record_extent_offset);
    volume.root_size = get_u32le(root, record_size_offset);
    if ((get_u8(root, record_flags_offset) & record_flag_directory) == 0) {
        set_refusal(volume.why, "the volume's root record is no folder");
    } else if (static_cast<std::int64_t>(volume.root_extent) + sectors_for(volume.root_size) > image.sector_count) {
        set_refusal(volume.why, "the root folder's sectors %lu to %lld run past the image's end (%lld sectors)",
                    static_cast<unsigned long>(volume.root_extent),
                    static_cast<long long>(volume.root_extent + sectors_for(volume.root_size) - 1),
                    static_cast<long long>(image.sector_count));
    }
    return volume;
}

refusal walk_disc(std::FILE* file, const disc_image& image, disc_visit each, void* context) {
    refusal why{};
    why.text[0] = 0;
    const disc_volume volume = read_volume(file, image);
    if (is_refused(volume.why)) return volume.why;
    // The walk's state (a sector for each level of folders) is a fixed
    // buffer of its own, as large as a stack should not be asked for; a
    // walk's callback does not start another walk.
    static walk_state state;
    state.file = file;
    state.image = &image;
    state.sectors_read = 0;
    state.depth = 0;
    state.entry.path[0] = 0;
    enter_folder(state, volume.root_extent, volume.root_size, 0);
    while (state.depth > 0) {
        walk_level& level = state.levels[state.depth - 1];
        if (level.position >= user_data_size) {
            if (level.next_sector >= level.sectors) {
                --state.depth;
                continue;
            }
            // Each directory sector is read once per visit of its folder,
            // and no more of them than the image holds: a disc whose
            // folders are reached over and over costs no more than its size.
            if (++state.sectors_read > image.sector_count) {
                set_refusal(why, "its folders take more sectors than the image holds: folders reached over and over");
                return why;
            }
            const std::int64_t sector = static_cast<std::int64_t>(level.extent) + level.next_sector++;
            const sector_status status = read_user_data(file, image, sector, level.data);
            if (status != sector_status::ok) {
                word_sector_status(why, status, sector, image);
                return why;
            }
            level.position = 0;
        }
        const std::int64_t sector = static_cast<std::int64_t>(level.extent) + level.next_sector - 1;
        const byte_span data{level.data, sizeof level.data};
        const std::int32_t at = level.position;
        const std::uint32_t length = get_u8(data, static_cast<std::size_t>(at));
        if (length == 0) {  // the sector's records are over
            level.position = user_data_size;
            continue;
        }
        const std::uint32_t name_length = get_u8(data, static_cast<std::size_t>(at) + record_name_length_offset);
        if (length < static_cast<std::uint32_t>(record_minimum_length) ||
            static_cast<std::uint32_t>(at) + length > static_cast<std::uint32_t>(user_data_size) ||
            record_name_offset + name_length > length) {
            // A damaged record: the rest of the sector is not read.
            // It is named by its folder's path ("DATA/"; "" for the root).
            disc_file& entry = state.entry;
            entry.path[level.path_length] = 0;
            entry.name_offset = static_cast<std::int32_t>(level.path_length);
            entry.is_directory = true;
            entry.passed_over = false;
            entry.record_sector = sector;
            entry.record_offset = at;
            entry.record_length = 0;
            set_refusal(entry.why, "a damaged directory record at byte %d of sector %lld: the rest of the sector "
                                   "is passed over", static_cast<int>(at), static_cast<long long>(sector));
            level.position = user_data_size;
            each(context, entry);
            continue;
        }
        level.position = at + static_cast<std::int32_t>(length);
        const byte_span record{level.data + at, length};
        // The folder itself (a name of one byte 0) and its parent (1).
        if (name_length == 1 && get_u8(record, record_name_offset) <= 1) continue;
        read_record(state, level, record, sector, at);
        each(context, state.entry);
        if (state.entry.is_directory && !is_refused(state.entry.why)) {
            const std::size_t path_length = std::strlen(state.entry.path);
            state.entry.path[path_length] = '/';
            state.entry.path[path_length + 1] = 0;
            enter_folder(state, state.entry.extent, state.entry.size, path_length + 1);
        }
    }
    return why;
}

namespace {

// What find_disc_file looks for and what it found.
struct lookup_context {
    const char* path;  // the path asked for, from its first name on
    disc_lookup* result;
};

// Whether the entry's path is the one asked for: '/' or '\\' between
// folders, letters without regard to case, a version (";1") ignored.
bool same_disc_path(const char* asked, const char* path) {
    for (;;) {
        char a = *asked;
        if (a == ';') a = 0;  // a version ends the name
        if (a == '\\') a = '/';
        if (fold(a) != fold(*path)) return false;
        if (a == 0) return true;
        ++asked;
        ++path;
    }
}

void look_up(void* context, const disc_file& entry) {
    lookup_context& lookup = *static_cast<lookup_context*>(context);
    if (lookup.result->found) return;
    if (same_disc_path(lookup.path, entry.path)) {
        lookup.result->found = true;
        lookup.result->file = entry;
    }
}

}  // namespace

disc_lookup find_disc_file(std::FILE* file, const disc_image& image, const char* path) {
    static disc_lookup result;
    result.found = false;
    clear_refusal(result.why);
    while (*path == '/' || *path == '\\') ++path;
    lookup_context context{path, &result};
    result.why = walk_disc(file, image, look_up, &context);
    return result;
}

file_read read_disc_file(std::FILE* file, const disc_image& image, const disc_file& entry, std::uint8_t* buffer,
                         std::size_t capacity) {
    file_read read{-1, 0, {}};
    if (is_refused(entry.why)) {
        read.why = entry.why;
        return read;
    }
    if (entry.is_directory) {
        set_refusal(read.why, "it is a folder");
        return read;
    }
    if (entry.size > capacity) {
        set_too_large_refusal(read.why, entry.size, capacity);
        return read;
    }
    const std::int64_t sectors = sectors_for(entry.size);
    if (static_cast<std::int64_t>(entry.extent) + sectors > image.sector_count) {
        word_sector_status(read.why, sector_status::past_end, static_cast<std::int64_t>(entry.extent) + sectors - 1,
                           image);
        return read;
    }
    if (image.format == sector_format::cooked && image.overlay == nullptr) {
        // The sectors lie one after the other as the file's bytes: one read.
        if (entry.size > 0 && !read_file_at(file, sector_file_offset(image, entry.extent), buffer, entry.size)) {
            word_sector_status(read.why, sector_status::unreadable, entry.extent, image);
            return read;
        }
        read.size = entry.size;
        return read;
    }
    std::uint8_t last[user_data_size];
    std::size_t done = 0;
    for (std::int64_t k = 0; k < sectors; ++k) {
        const std::int64_t sector = static_cast<std::int64_t>(entry.extent) + k;
        const std::size_t count = entry.size - done < static_cast<std::size_t>(user_data_size)
                                      ? entry.size - done
                                      : static_cast<std::size_t>(user_data_size);
        std::uint8_t* into = count == static_cast<std::size_t>(user_data_size) ? buffer + done : last;
        const sector_status status = read_user_data(file, image, sector, into);
        if (status != sector_status::ok) {
            word_sector_status(read.why, status, sector, image);
            return read;
        }
        if (into == last) std::memcpy(buffer + done, last, count);
        done += count;
    }
    read.size = entry.size;
    return read;
}
