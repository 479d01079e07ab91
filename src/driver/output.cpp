#include "driver/output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/shared.h"
#include "platform/platform.h"

namespace {

// ---- Names written in this run ----------------------------------------------
//
// Every output name of the run (the file name, without the folder, which is
// the same for the whole run), with the input that wrote it, so that a later
// picture of the same name is refused instead of replacing it. The names
// live in one pool of NUL-terminated strings; an open-addressing table of
// their hashes finds them. Both grow with the run, not per file.

constexpr std::uint32_t empty_slot = 0xFFFFFFFF;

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

std::uint32_t add_to_pool(output_state& out, const char* text) {
    auto at = static_cast<std::uint32_t>(out.pool.size());
    out.pool.insert(out.pool.end(), text, text + std::strlen(text) + 1);
    return at;
}

// The slot of `name`, or of the empty slot where it would go.
std::size_t slot_of(const output_state& out, const char* name, std::uint64_t hash) {
    std::size_t mask = out.table.size() - 1;
    for (std::size_t k = hash & mask;; k = (k + 1) & mask) {
        const written_name& entry = out.table[k];
        if (entry.name == empty_slot) return k;
        if (entry.hash == hash && same_name(&out.pool[entry.name], name)) return k;
    }
}

void grow_table(output_state& out) {
    std::vector<written_name> old;
    old.swap(out.table);
    out.table.assign(old.empty() ? 1024 : 2 * old.size(), written_name{0, empty_slot, 0});
    for (const written_name& entry : old)
        if (entry.name != empty_slot) out.table[slot_of(out, &out.pool[entry.name], entry.hash)] = entry;
}

// The input that wrote `name` earlier in this run, or null.
const char* earlier_writer(const output_state& out, const char* name) {
    if (out.table.empty()) return nullptr;
    const written_name& entry = out.table[slot_of(out, name, hash_of(name))];
    return entry.name == empty_slot ? nullptr : &out.pool[entry.source];
}

void remember_name(output_state& out, const char* name, const char* source_path) {
    if (2 * (out.names_used + 1) > out.table.size()) grow_table(out);
    std::uint64_t hash = hash_of(name);
    written_name& entry = out.table[slot_of(out, name, hash)];
    if (entry.name != empty_slot) return;
    if (out.last_source == empty_slot || std::strcmp(&out.pool[out.last_source], source_path) != 0)
        out.last_source = add_to_pool(out, source_path);
    std::uint32_t source = out.last_source;
    std::uint32_t at = add_to_pool(out, name);
    // The pool may have moved, the table has not.
    out.table[slot_of(out, name, hash)] = written_name{hash, at, source};
    ++out.names_used;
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
    const char* writer = earlier_writer(out, name);
    if (writer == nullptr) return true;
    char display[path_capacity];
    report_text(run, "%s was already written from %s in this run", printable(display, sizeof display, name), writer);
    return false;
}

}  // namespace

bool claim_name(output_state& out, run_report& run, const char* stem, std::int32_t number) {
    char name[3 * path_capacity];
    if (!output_name(name, sizeof name, stem, number, out.format) || !name_is_free(out, run, name)) return false;
    remember_name(out, name, run.path);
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
    out.table.clear();
    out.names_used = 0;
    out.pool.clear();
    out.last_source = empty_slot;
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
    remember_name(out, placed.path + std::strlen(out.prefix), run.path);
    if (run.verbose) {
        char display[path_capacity];
        std::printf("wrote %s (%d x %d, %d-bit)\n", printable(display, sizeof display, placed.path),
                    static_cast<int>(width), static_cast<int>(height), static_cast<int>(bits));
    }
    return true;
}
