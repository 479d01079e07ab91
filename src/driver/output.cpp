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
//   name record        2 bytes: how far back its source record begins; 1
//                      byte: how many bytes the output name shares with the
//                      start of its source record's text (0 to 255); then
//                      the rest of the output name ("00.BMP" of "BG00.BMP"
//                      from "BG.PAK")
//
// The inputs of one folder share a directory record, the names of one input
// a source record. A record never points outside its own chunk: a chunk
// begins again with the directory and source records its names need. An
// open-addressing table of places (1 + chunk number x chunk size + offset;
// 0 is an empty slot) finds the name records; it doubles before it is 7/8
// full (a full table would be 8 bytes a name; a probe that meets another
// name costs a string comparison of a few bytes), or is made at once at the
// size expect_names asks for; it comes from calloc, so slots never written
// touch no memory. The names of 100,000 outputs of a few inputs take about
// 1.0 MB of chunks and a 512 KiB table.
//
// An input that a pattern's search matched has its name kept by the search
// (platform.h listed_name, with its folder): the output that is that name
// up to its first point and ".BMP" or ".PNG", as a file that is one picture
// gives, then takes no record at all. Its slot holds the place of the
// input's name with the two top bits 10 (".BMP") or 11 (".PNG"); a name
// record's place has them 00 or 01 (the chunks stay far below 2 GiB). So
// 100,000 files of one folder cost their listing (about 11 bytes a name,
// which the search needs anyway) and the table, and nothing more.

constexpr std::uint32_t names_chunk_size = 65536;  // the back distances are 16 bits
constexpr std::size_t first_slots = 1024;

// The slot of an output named after a listed input: the tag and the place.
constexpr std::uint32_t listed_tag = 0x80000000u;
constexpr std::uint32_t png_tag = 0x40000000u;
constexpr std::uint32_t listed_place_mask = 0x3FFFFFFFu;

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

// The longest output name (claim_name's).
constexpr std::size_t name_capacity = 3 * path_capacity;

// The name a slot holds, made in `buffer`: a name record's, or the listed
// input's name up to its first point and the extension.
const char* slot_name(const written_names& names, std::uint32_t slot, char (&buffer)[name_capacity]) {
    if ((slot & listed_tag) == 0) {
        const byte_span record = record_at(names, slot);
        const char* source = text_after_back(record_at(names, place_back(record, slot)));
        const std::size_t shared = record.data[2];
        const char* rest = reinterpret_cast<const char*>(record.data + 3);
        std::memcpy(buffer, source, shared);
        std::memcpy(buffer + shared, rest, std::strlen(rest) + 1);  // the whole name was shorter than the buffer
        return buffer;
    }
    const char* input = listed_name(slot & listed_place_mask);
    const std::size_t stem = std::strcspn(input, ".");
    std::snprintf(buffer, sizeof buffer, "%.*s.%s", static_cast<int>(stem), input, (slot & png_tag) != 0 ? "PNG" : "BMP");
    return buffer;
}

// The slot of `name` written from the listed input at `place`, when it is
// that input's name up to its first point and ".BMP" or ".PNG"; else 0.
std::uint32_t listed_slot(const char* name, std::uint32_t place) {
    if (place == 0 || place > listed_place_mask) return 0;
    const char* input = listed_name(place);
    const std::size_t stem = std::strcspn(input, ".");
    if (std::strncmp(name, input, stem) != 0) return 0;
    if (std::strcmp(name + stem, ".BMP") == 0) return listed_tag | place;
    if (std::strcmp(name + stem, ".PNG") == 0) return listed_tag | png_tag | place;
    return 0;
}

// Appends a record to the last chunk: a back distance to `earlier` when it
// is not 0, the byte `shared` when it is not negative, then `length` bytes
// of `text` and a zero. The caller has made room. Its place.
std::uint32_t append_record(written_names& names, std::uint32_t earlier, const char* text, std::size_t length,
                            int shared = -1) {
    std::uint8_t* chunk = names.chunks.back().get();
    auto place = static_cast<std::uint32_t>(1 + (names.chunks.size() - 1) * names_chunk_size + names.chunk_used);
    std::uint8_t* at = chunk + names.chunk_used;
    if (earlier != 0) {
        std::uint32_t back = place - earlier;
        *at++ = static_cast<std::uint8_t>(back & 0xFF);
        *at++ = static_cast<std::uint8_t>(back >> 8);
    }
    if (shared >= 0) *at++ = static_cast<std::uint8_t>(shared);
    std::memcpy(at, text, length);
    at[length] = 0;
    names.chunk_used = static_cast<std::uint32_t>(at + length + 1 - chunk);
    return place;
}

// The slot of `name`, or of the empty slot where it would go.
std::size_t slot_of(const written_names& names, const char* name, std::uint64_t hash) {
    std::size_t mask = names.slot_count - 1;
    char buffer[name_capacity];
    for (std::size_t k = hash & mask;; k = (k + 1) & mask) {
        std::uint32_t slot = names.slots[k];
        if (slot == 0 || same_name(slot_name(names, slot, buffer), name)) return k;
    }
}

// The table at `count` slots (a power of two, larger than it was), every
// name in its slot again.
void resize_slots(written_names& names, std::size_t count) {
    std::unique_ptr<std::uint32_t[], free_block> old(std::move(names.slots));
    const std::size_t old_count = names.slot_count;
    names.slots.reset(static_cast<std::uint32_t*>(std::calloc(count, sizeof(std::uint32_t))));
    if (names.slots == nullptr) {
        std::printf("%s", out_of_memory_message);
        std::exit(1);
    }
    names.slot_count = count;
    char buffer[name_capacity];
    for (std::size_t k = 0; k < old_count; ++k)
        if (const std::uint32_t slot = old[k]; slot != 0) {
            const char* text = slot_name(names, slot, buffer);
            names.slots[slot_of(names, text, hash_of(text))] = slot;
        }
}

// Whether the table holds `count` names without being more than 7/8 full.
bool slots_hold(const written_names& names, std::size_t count) { return 8 * count <= 7 * names.slot_count; }

void grow_slots(written_names& names, std::size_t count) {
    std::size_t slots = names.slot_count == 0 ? first_slots : 2 * names.slot_count;
    while (8 * count > 7 * slots) slots *= 2;
    resize_slots(names, slots);
}

// The input that wrote `name` earlier in this run, into `writer`; false
// when none did.
bool earlier_writer(const written_names& names, const char* name, char* writer, std::size_t capacity) {
    if (names.slot_count == 0) return false;
    std::uint32_t place = names.slots[slot_of(names, name, hash_of(name))];
    if (place == 0) return false;
    if ((place & listed_tag) != 0) {
        // The input's path as it was printed: control characters as '?'.
        const std::uint32_t input = place & listed_place_mask;
        char path[2 * path_capacity];
        std::snprintf(path, sizeof path, "%s%s", listed_folder(input), listed_name(input));
        const char* shown = printable(writer, capacity, path);
        if (shown != writer) std::snprintf(writer, capacity, "%s", shown);
        return true;
    }
    std::uint32_t source = place_back(record_at(names, place), place);
    byte_span source_record = record_at(names, source);
    const char* directory = reinterpret_cast<const char*>(record_at(names, place_back(source_record, source)).data);
    std::snprintf(writer, capacity, "%s%s", directory, text_after_back(source_record));
    return true;
}

// Remembers `name` as written from the input at `source_path` (as printed),
// whose name the search keeps at `source_place` (0: it keeps none).
void remember_name(written_names& names, const char* name, const char* source_path, std::uint32_t source_place) {
    if (!slots_hold(names, names.count + 1)) grow_slots(names, names.count + 1);
    std::size_t slot = slot_of(names, name, hash_of(name));
    if (names.slots[slot] != 0) return;
    if (const std::uint32_t listed = listed_slot(name, source_place); listed != 0) {
        keep_listed_name(source_place);
        names.slots[slot] = listed;
        ++names.count;
        return;
    }
    auto directory_length = static_cast<std::size_t>(last_separator(source_path) + 1);
    const char* file = source_path + directory_length;
    std::size_t file_length = std::strlen(file);
    std::size_t name_length = std::strlen(name);
    // Room for all three records, so that the name's own records are in
    // its chunk.
    std::size_t needed = directory_length + 1 + file_length + 3 + name_length + 4;
    if (names.chunks.empty() || names.chunk_used + needed > names_chunk_size) {
        if (names.chunks.size() >= listed_tag / names_chunk_size) {
            // 2 GiB of names: a place would reach the tag bits.
            std::printf("%s", out_of_memory_message);
            std::exit(1);
        }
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
    std::size_t shared = 0;
    while (shared < 255 && shared < name_length && name[shared] == file[shared]) ++shared;
    names.slots[slot] = append_record(names, names.source, name + shared, name_length - shared, static_cast<int>(shared));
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
    remember_name(out.names, name, run.path, out.source_place);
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

void expect_names(output_state& out, std::size_t more) {
    written_names& names = out.names;
    if (!slots_hold(names, names.count + more)) grow_slots(names, names.count + more);
}

void start_outputs(output_state& out, bool try_unnamed) {
    out.unnamed_wanted = try_unnamed;
    out.try_unnamed = try_unnamed;
    out.names = written_names{};
    out.source_place = 0;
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
    remember_name(out.names, placed.path + std::strlen(out.prefix), run.path, out.source_place);
    if (run.verbose) {
        char display[path_capacity];
        std::printf("wrote %s (%d x %d, %d-bit)\n", printable(display, sizeof display, placed.path),
                    static_cast<int>(width), static_cast<int>(height), static_cast<int>(bits));
    }
    return true;
}
