#include "image/output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/shared.h"
#include "platform/platform.h"

namespace {

// The file being written: its name and the temporary name it is written
// under until it is complete.
char output_path[path_capacity];
char temporary_path[path_capacity + 32];
const char* create_failure = "";
// How the file is written: as an unnamed file (writing_unnamed), or under
// temporary_path, which is then made (temporary_made; an unnamed file takes
// that name too when its own is taken). unnamed_outputs: the folder of this
// run may have unnamed files, as far as known (unnamed_wanted: tests can
// choose the temporary name for every file).
bool writing_unnamed = false;
bool temporary_made = false;
bool unnamed_wanted = true;
bool unnamed_outputs = true;

// ---- Names written in this run ----------------------------------------------
//
// Every output name of the run (the file name, without the folder, which is
// the same for the whole run), with the input that wrote it, so that a later
// picture of the same name is refused instead of replacing it. The names
// live in one pool of NUL-terminated strings; an open-addressing table of
// their hashes finds them. Both grow with the run, not per file.

struct written_name {
    std::uint64_t hash;
    std::uint32_t name;    // offset of the name in the pool
    std::uint32_t source;  // offset of the input's printable path in the pool
};
constexpr std::uint32_t empty_slot = 0xFFFFFFFF;

std::vector<written_name> name_table;
std::size_t names_used = 0;
std::vector<char> name_pool;
std::uint32_t last_source = empty_slot;  // the latest input stored in the pool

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

std::uint32_t add_to_pool(const char* text) {
    auto at = static_cast<std::uint32_t>(name_pool.size());
    name_pool.insert(name_pool.end(), text, text + std::strlen(text) + 1);
    return at;
}

// The slot of `name`, or of the empty slot where it would go.
std::size_t slot_of(const char* name, std::uint64_t hash) {
    std::size_t mask = name_table.size() - 1;
    for (std::size_t k = hash & mask;; k = (k + 1) & mask) {
        const written_name& entry = name_table[k];
        if (entry.name == empty_slot) return k;
        if (entry.hash == hash && same_name(&name_pool[entry.name], name)) return k;
    }
}

void grow_table() {
    std::vector<written_name> old;
    old.swap(name_table);
    name_table.assign(old.empty() ? 1024 : 2 * old.size(), written_name{0, empty_slot, 0});
    for (const written_name& entry : old)
        if (entry.name != empty_slot) name_table[slot_of(&name_pool[entry.name], entry.hash)] = entry;
}

// The name part of output_path (after output_prefix).
const char* output_name() { return output_path + std::strlen(output_prefix); }

// The input that wrote `name` earlier in this run, or null.
const char* earlier_writer(const char* name) {
    if (name_table.empty()) return nullptr;
    const written_name& entry = name_table[slot_of(name, hash_of(name))];
    return entry.name == empty_slot ? nullptr : &name_pool[entry.source];
}

void remember_name(const char* name) {
    if (2 * (names_used + 1) > name_table.size()) grow_table();
    std::uint64_t hash = hash_of(name);
    written_name& entry = name_table[slot_of(name, hash)];
    if (entry.name != empty_slot) return;
    if (last_source == empty_slot || std::strcmp(&name_pool[last_source], input_path) != 0)
        last_source = add_to_pool(input_path);
    std::uint32_t source = last_source;
    std::uint32_t at = add_to_pool(name);
    // The pool may have moved, the table has not.
    name_table[slot_of(name, hash)] = written_name{hash, at, source};
    ++names_used;
}

// ---- Failures -----------------------------------------------------------------

// An output that cannot be created or written: the line of `format`, the
// system's reason on standard error, and the end of the run unless -k.
bool fail_output(const char* format, const char* reason, bool hint_at_folder) {
    char display[path_capacity];
    std::printf(format, printable(display, sizeof display, output_path));
    std::fprintf(stderr, "timconv: %s\n", reason);
    if (hint_at_folder)
        std::fprintf(stderr,
                     "timconv: the program's folder cannot be written; choose an output folder with -o DIR\n");
    std::fflush(stdout);
    if (!keep_going) std::exit(1);
    refused_any = true;
    return false;
}

void form_suffix(char* suffix, std::size_t capacity, std::int32_t index) {
    // Two upper-case hexadecimal digits for 0 to 255, nothing for a
    // negative index. (An archive has at most 256 entries, so no larger
    // index arises; one would simply get more digits.)
    if (index < 0)
        suffix[0] = 0;
    else
        std::snprintf(suffix, capacity, "%02X", static_cast<unsigned>(index));
}

}  // namespace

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

bool build_output_path(char* path, std::size_t capacity, const char* base_name, std::int32_t index) {
    char suffix[16];
    form_suffix(suffix, sizeof suffix, index);
    int length = std::snprintf(path, capacity, "%s%s%s.BMP", output_prefix, base_name, suffix);
    if (length < 0 || static_cast<std::size_t>(length) >= capacity) {
        path[0] = 0;
        return false;
    }
    return true;
}

bool begin_output(const char* base_name, std::int32_t index, const char* create_failure_format) {
    create_failure = create_failure_format;
    if (!build_output_path(output_path, sizeof output_path, base_name, index)) {
        char suffix[16];
        form_suffix(suffix, sizeof suffix, index);
        char whole[3 * path_capacity];
        std::snprintf(whole, sizeof whole, "%s%s%s.BMP", output_prefix, base_name, suffix);
        char display[sizeof whole];
        std::printf("output path too long![%s]\n", printable(display, sizeof display, whole));
        std::exit(1);
    }
    if (const char* writer = earlier_writer(output_name())) {
        char display[path_capacity];
        refuse("%s was already written from %s in this run",
               printable(display, sizeof display, output_name()), writer);
        return false;
    }
    // Where the folder has unnamed files, the BMP is written as one and
    // named once whole: nothing half-written is ever seen, and a killed run
    // leaves nothing. Where it has not (the first output finds out, for the
    // rest of the run), or where creating one fails, it is written under a
    // temporary name beside its own.
    writing_unnamed = false;
    temporary_made = false;
    if (unnamed_outputs) {
        output_file = create_unnamed_file(output_prefix);
        writing_unnamed = output_file != nullptr;
        unnamed_outputs = writing_unnamed;
    }
    if (!writing_unnamed) {
        std::snprintf(temporary_path, sizeof temporary_path, "%s.%lu.tmp", output_path, process_id());
        // Armed before the file exists, so that no interrupt falls between
        // its creation and the arming; removing a name that is not there is
        // harmless.
        remove_on_interrupt(temporary_path);
        output_file = create_new_file(temporary_path);
        if (output_file == nullptr) {
            remove_on_interrupt(nullptr);
            return fail_output(create_failure_format, system_error_text(),
                               !output_folder_chosen && last_error_is_permission());
        }
        temporary_made = true;
    }
    // The BMP writer gathers the file in blocks of 64 KiB itself and hands
    // them on whole: a buffer here would only copy them once more.
    std::setvbuf(output_file, nullptr, _IONBF, 0);
    return true;
}

bool finish_output(std::int32_t bits) {
    bool failed = std::ferror(output_file) != 0;
    // An unnamed file that is whole takes its name now, while it is open. A
    // name that is taken (the file of an earlier run, a link, a folder) is
    // not replaced by that: the file takes its temporary name instead and
    // replaces what stands at its name as a named one does, below.
    bool named = false;  // the file stands at output_path, where nothing stood
    if (writing_unnamed && !failed) {
        named = link_file(output_file, output_path);
        if (!named && last_error_is_existing()) {
            std::snprintf(temporary_path, sizeof temporary_path, "%s.%lu.tmp", output_path, process_id());
            remove_on_interrupt(temporary_path);
            temporary_made = link_file(output_file, temporary_path);
        }
        if (!named && !temporary_made) {
            const char* reason = system_error_text();
            remove_on_interrupt(nullptr);
            std::fclose(output_file);
            output_file = nullptr;
            return fail_output(create_failure, reason, false);
        }
    }
    failed = std::fclose(output_file) != 0 || failed;
    int write_error = errno;
    output_file = nullptr;
    if (failed) {
        // A name this file took (no other stood there) goes with it.
        if (named) std::remove(output_path);
        if (temporary_made) std::remove(temporary_path);
        remove_on_interrupt(nullptr);
        return fail_output("file write error![%s]\n",
                           write_error != 0 ? std::strerror(write_error) : "the file could not be written",
                           false);
    }
    if (!named && !replace_file(temporary_path, output_path)) {
        std::remove(temporary_path);
        remove_on_interrupt(nullptr);
        return fail_output(create_failure, system_error_text(), false);
    }
    remove_on_interrupt(nullptr);
    remember_name(output_name());
    if (verbose) {
        char display[path_capacity];
        std::printf("wrote %s (%d x %d, %d-bit)\n", printable(display, sizeof display, output_path),
                    static_cast<int>(image_width), static_cast<int>(image_height), static_cast<int>(bits));
    }
    return true;
}

void output_try_unnamed_files(bool wanted) {
    unnamed_wanted = wanted;
    unnamed_outputs = wanted;
}

void forget_output_names() {
    unnamed_outputs = unnamed_wanted;
    name_table.clear();
    names_used = 0;
    name_pool.clear();
    last_source = empty_slot;
}
