#include "driver/output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/bytes.h"
#include "common/shared.h"
#include "platform/platform.h"

namespace {

// ---- Names written in this run ----------------------------------------------
//
// Every output name of the run (the file name, without the folder, which is
// the same for the whole run), with the input that wrote it, so that a later
// picture of the same name is refused instead of replacing it. A run may
// write 100,000 names and more, so they are kept in chunks of
// names_chunk_size bytes that never move, as three kinds of record, each
// ending in a zero byte:
//
//   directory record   the directory part of an input's path ("data/"),
//                      or nothing
//   source record      2 bytes, little-endian: how far back in the chunk its
//                      directory record begins; then the rest of the
//                      input's path
//   name record        2 bytes: how far back its source record begins; then
//                      the output name
//
// The inputs of one folder share a directory record, the names of one input
// a source record. A record never points outside its own chunk: a chunk
// begins again with the directory and source records its names need. An
// open-addressing table of places (1 + chunk number x chunk size + offset;
// 0 is an empty slot) finds the name records; it doubles before it is 7/8
// full (a full table would be 8 bytes a name; a probe that meets another
// name costs a string comparison of a few bytes). The names of 100,000
// outputs of a few inputs take about 1.4 MB of chunks and a 512 KiB table.

constexpr std::uint32_t names_chunk_size = 65536;  // the back distances are 16 bits
constexpr std::size_t first_slots = 1024;

char fold(char c) {
    return file_names_ignore_case && c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
}

bool same_name(const char* a, const char* b) { return same_file_name(a, b, file_names_ignore_case); }

std::uint64_t hash_of(const char* name) {
    std::uint64_t hash = 0xCBF29CE484222325u;  // FNV-1a
    for (const char* c = name; *c != 0; ++c) {
        bool lead = is_lead_byte(*c) && c[1] != 0;
        hash = (hash ^ static_cast<unsigned char>(fold(*c))) * 0x100000001B3u;
        if (lead) {
            ++c;
            hash = (hash ^ static_cast<unsigned char>(*c)) * 0x100000001B3u;
        }
    }
    return hash;
}

// The bytes of the chunk that holds `place`, from the record at `place` on.
byte_span record_at(const written_names& names, std::uint32_t place) {
    std::uint32_t at = place - 1;
    return span_from(byte_span{names.chunks[at / names_chunk_size].get(), names_chunk_size}, at % names_chunk_size);
}

// The text of a record that begins with a back distance, and the place of
// the record it points back to.
const char* text_after_back(byte_span record) { return reinterpret_cast<const char*>(record.data + 2); }
std::uint32_t place_back(byte_span record, std::uint32_t place) { return place - get_u16le(record, 0); }

const char* name_text(const written_names& names, std::uint32_t place) {
    return text_after_back(record_at(names, place));
}

// Appends a record to the last chunk: a back distance to `earlier` when it
// is not 0, then `length` bytes of `text` and a zero. The caller has made
// room. Its place.
std::uint32_t append_record(written_names& names, std::uint32_t earlier, const char* text, std::size_t length) {
    std::uint8_t* chunk = names.chunks.back().get();
    auto place = static_cast<std::uint32_t>(1 + (names.chunks.size() - 1) * names_chunk_size + names.chunk_used);
    std::uint8_t* at = chunk + names.chunk_used;
    if (earlier != 0) {
        std::uint32_t back = place - earlier;
        *at++ = static_cast<std::uint8_t>(back & 0xFF);
        *at++ = static_cast<std::uint8_t>(back >> 8);
    }
    std::memcpy(at, text, length);
    at[length] = 0;
    names.chunk_used = static_cast<std::uint32_t>(at + length + 1 - chunk);
    return place;
}

// The slot of `name`, or of the empty slot where it would go.
std::size_t slot_of(const written_names& names, const char* name, std::uint64_t hash) {
    std::size_t mask = names.slots.size() - 1;
    for (std::size_t k = hash & mask;; k = (k + 1) & mask) {
        std::uint32_t place = names.slots[k];
        if (place == 0 || same_name(name_text(names, place), name)) return k;
    }
}

void grow_slots(written_names& names) {
    std::vector<std::uint32_t> old;
    old.swap(names.slots);
    names.slots.assign(old.empty() ? first_slots : 2 * old.size(), 0);
    for (std::uint32_t place : old)
        if (place != 0) {
            const char* text = name_text(names, place);
            names.slots[slot_of(names, text, hash_of(text))] = place;
        }
}

// The input that wrote `name` earlier in this run, into `writer`; false
// when none did.
bool earlier_writer(const written_names& names, const char* name, char* writer, std::size_t capacity) {
    if (names.slots.empty()) return false;
    std::uint32_t place = names.slots[slot_of(names, name, hash_of(name))];
    if (place == 0) return false;
    std::uint32_t source = place_back(record_at(names, place), place);
    byte_span source_record = record_at(names, source);
    const char* directory = reinterpret_cast<const char*>(record_at(names, place_back(source_record, source)).data);
    std::snprintf(writer, capacity, "%s%s", directory, text_after_back(source_record));
    return true;
}

void remember_name(written_names& names, const char* name, const char* source_path) {
    if (8 * (names.count + 1) > 7 * names.slots.size()) grow_slots(names);
    std::size_t slot = slot_of(names, name, hash_of(name));
    if (names.slots[slot] != 0) return;
    auto directory_length = static_cast<std::size_t>(last_separator(source_path) + 1);
    const char* file = source_path + directory_length;
    std::size_t file_length = std::strlen(file);
    std::size_t name_length = std::strlen(name);
    // Room for all three records, so that the name's own records are in
    // its chunk.
    std::size_t needed = directory_length + 1 + file_length + 3 + name_length + 3;
    if (names.chunks.empty() || names.chunk_used + needed > names_chunk_size) {
        names.chunks.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(names_chunk_size));  // pages touched as used
        names.chunk_used = 0;
        names.directory = 0;
        names.source = 0;
    }
    if (names.directory == 0 ||
        std::strncmp(reinterpret_cast<const char*>(record_at(names, names.directory).data), source_path,
                     directory_length) != 0 ||
        record_at(names, names.directory).data[directory_length] != 0) {
        names.directory = append_record(names, 0, source_path, directory_length);
        names.source = 0;
    }
    if (names.source == 0 || std::strcmp(text_after_back(record_at(names, names.source)), file) != 0)
        names.source = append_record(names, names.directory, file, file_length);
    names.slots[slot] = append_record(names, names.source, name, name_length);
    ++names.count;
}

// ---- Failures -----------------------------------------------------------------

// An output that cannot be created or written: the line of `format` with
// its path, then the system's reason.
bool fail_output(run_report& run, const char* format, const char* path, const char* reason, const char* hint) {
    char display[path_capacity];
    std::printf(format, printable(display, sizeof display, path));
    fail_file(run, reason, hint);
    return false;
}

// False, with its line, when an earlier picture of the run wrote `name`.
bool name_is_free(const output_state& out, run_report& run, const char* name) {
    char writer[path_capacity];
    if (!earlier_writer(out.names, name, writer, sizeof writer)) return true;
    char display[path_capacity];
    report_text(run, "%s was already written from %s in this run", printable(display, sizeof display, name), writer);
    return false;
}

}  // namespace

bool claim_name(output_state& out, run_report& run, const char* stem, std::int32_t number, const char* suffix) {
    char name[3 * path_capacity];
    if (!output_name(name, sizeof name, stem, number, out.format, suffix) || !name_is_free(out, run, name))
        return false;
    remember_name(out.names, name, run.path);
    return true;
}

bool same_file_name(const char* a, const char* b, bool ignore_case) {
    const auto upper = [ignore_case](char c) {
        return ignore_case && c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
    };
    for (;; ++a, ++b) {
        if (*a == 0 || *b == 0) return *a == *b;
        if (is_lead_byte(*a)) {
            if (*a != *b || a[1] != b[1]) return false;
            if (a[1] == 0) return true;
            ++a;
            ++b;
        } else if (upper(*a) != upper(*b)) {
            return false;
        }
    }
}

bool output_name(char* name, std::size_t capacity, const char* stem, std::int32_t number, image_format format,
                 const char* suffix) {
    // Two upper-case hexadecimal digits for 0 to 255, nothing for a
    // negative number. (An archive has at most 256 entries, so no larger
    // number arises; one would simply get more digits.)
    const char* extension = format == image_format::png ? "PNG" : "BMP";
    int length = number < 0 ? std::snprintf(name, capacity, "%s%s.%s", stem, suffix, extension)
                            : std::snprintf(name, capacity, "%s%02X%s.%s", stem, static_cast<unsigned>(number), suffix,
                                            extension);
    return length >= 0 && static_cast<std::size_t>(length) < capacity;
}

void colour_row_suffix(char* suffix, std::size_t capacity, std::int64_t row) {
    std::snprintf(suffix, capacity, "_P%lld", static_cast<long long>(row));
}

void path_stem(char* stem, std::size_t capacity, const char* path) {
    std::snprintf(stem, capacity, "%s", file_name_of(path));
    if (char* point = std::strchr(stem, '.')) *point = 0;
}

bool build_output_path(char* path, std::size_t capacity, const output_state& out, const char* stem,
                       std::int32_t number, const char* suffix) {
    std::size_t prefix = std::strlen(out.prefix);
    if (prefix >= capacity || !output_name(path + prefix, capacity - prefix, stem, number, out.format, suffix)) {
        path[0] = 0;
        return false;
    }
    std::memcpy(path, out.prefix, prefix);
    return true;
}

void start_outputs(output_state& out, bool try_unnamed) {
    out.unnamed_wanted = try_unnamed;
    out.try_unnamed = try_unnamed;
    out.names = written_names{};
}

bool begin_output(output_state& out, run_report& run, placed_file& placed, const char* stem, std::int32_t number,
                  const char* create_failure_format, const char* suffix) {
    if (!build_output_path(placed.path, sizeof placed.path, out, stem, number, suffix)) {
        char name[3 * path_capacity];
        output_name(name, sizeof name, stem, number, out.format, suffix);
        char whole[4 * path_capacity];
        std::snprintf(whole, sizeof whole, "%s%s", out.prefix, name);
        char display[sizeof whole];
        std::printf("output path too long![%s]\n", printable(display, sizeof display, whole));
        std::exit(1);
    }
    if (!name_is_free(out, run, placed.path + std::strlen(out.prefix))) return false;
    char path[path_capacity];
    std::memcpy(path, placed.path, sizeof path);
    // A stem may name folders below the prefix (a disc's files go into its
    // folders): they are made as the first file goes into them, and the
    // file is begun in its own folder.
    char folder[path_capacity];
    std::snprintf(folder, sizeof folder, "%s", out.prefix);
    const std::int32_t separator = last_separator(path);
    if (separator >= static_cast<std::int32_t>(std::strlen(out.prefix))) {
        std::memcpy(folder, path, static_cast<std::size_t>(separator) + 1);
        folder[separator + 1] = 0;
        const char* reason = nullptr;
        if (!make_folders(folder, &reason)) return fail_output(run, create_failure_format, placed.path, reason, nullptr);
    }
    bool unnamed_failed = false;
    place_result begun = begin_placed_file(placed, folder, path, out.try_unnamed, &unnamed_failed);
    if (unnamed_failed) out.try_unnamed = false;
    if (begun.failure != place_failure::none)
        return fail_output(run, create_failure_format, placed.path, begun.reason,
                           !out.folder_chosen && begun.permission
                               ? "the program's folder cannot be written; choose an output folder with -o DIR"
                               : nullptr);
    return true;
}

bool finish_output(output_state& out, run_report& run, placed_file& placed, const char* create_failure_format,
                   std::int64_t width, std::int64_t height, std::int32_t bits) {
    place_result finished = finish_placed_file(placed);
    if (finished.failure == place_failure::write)
        return fail_output(run, "file write error![%s]\n", placed.path, finished.reason, nullptr);
    if (finished.failure == place_failure::create)
        return fail_output(run, create_failure_format, placed.path, finished.reason, nullptr);
    remember_name(out.names, placed.path + std::strlen(out.prefix), run.path);
    if (run.verbose) {
        char display[path_capacity];
        std::printf("wrote %s (%d x %d, %d-bit)\n", printable(display, sizeof display, placed.path),
                    static_cast<int>(width), static_cast<int>(height), static_cast<int>(bits));
    }
    return true;
}
