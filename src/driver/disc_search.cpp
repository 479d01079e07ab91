/*
 * Finds the files of a disc image that an argument asks for and hands them to a callback.
 * split_disc_argument cuts the argument where it passes through an existing image file, and
 * read_disc_pattern turns the rest into a folder and a name. search_disc opens the image and its
 * volume, then walk_disc calls visit, which tests each entry against the pattern and the byte
 * budget. They share one static search_context, so a callback must not start another search.
 */
#include "driver/disc_search.h"

#include <cerrno>
#include <cstring>

#include "common/shared.h"
#include "driver/search.h"
#include "platform/name_match.h"
#include "platform/platform.h"

namespace {

// Folds ASCII letters only, whatever the locale: 'a' (0x61) becomes 'A' (0x41), and bytes outside
// a to z stay as they are.
char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }

// `a` ends at its zero, `b` after `b_length` bytes, so `b` can be the front of a longer path:
// "data" equals the first 4 bytes of "DATA/X.PAK".
bool same_folder(const char* a, const char* b, std::size_t b_length) {
    std::size_t k = 0;
    for (; k < b_length; ++k)
        if (a[k] == 0 || fold(a[k]) != fold(b[k])) return false;
    // Without this test "DATA2" would pass for the folder "DATA".
    return a[k] == 0;
}

// The entry's folder: the bytes of its path before its name, without the
// '/' that ends them.
std::size_t folder_length(const disc_file& entry) {
    // "DATA/X.PAK" has name_offset 5, so its folder is 4 bytes long. An entry in the root has
    // offset 0, from which taking 1 would wrap around.
    return entry.name_offset > 0 ? static_cast<std::size_t>(entry.name_offset) - 1 : 0;
}

struct search_context {
    const disc_argument* argument;
    disc_pattern pattern;
    disc_image image;
    std::FILE* data;
    void (*each)(void* context, const disc_match& match);
    void* context;
    std::int32_t matches;
    std::int64_t bytes_handed;  // sizes of the files handed on
    std::int64_t bytes_budget;
    std::int32_t over_budget;   // files not handed on for the budget
    // Both buffers are rewritten for the next match, so a callback that needs the path later must
    // copy it.
    char whole[path_capacity];
    char display[path_capacity];
};

void visit(void* context, const disc_file& entry) {
    search_context& search = *static_cast<search_context*>(context);
    if (!disc_pattern_matches(search.pattern, entry)) return;
    // Refused entries cost nothing and are handed on even when the budget is spent.
    if (!entry.is_directory && !is_refused(entry.why)) {
        // A file that does not fit is not added to the sum, so a smaller one after it may still go
        // through: with 90 of 100 bytes handed on, 20 is passed over and 10 is taken.
        if (search.bytes_handed + entry.size > search.bytes_budget) {
            ++search.over_budget;
            return;
        }
        search.bytes_handed += entry.size;
    }
    disc_display_path(search.whole, sizeof search.whole, search.argument->image_path, entry);
    const char* shown = printable(search.display, sizeof search.display, search.whole);
    ++search.matches;
    search.each(search.context, disc_match{&search.image, search.data, &entry, shown});
}

}  // namespace

disc_argument split_disc_argument(const char* argument) {
    disc_argument split{};
    split.inside = "";
    const std::size_t length = std::strlen(argument);
    // From here on every leading part fits image_path with its ending zero.
    if (length >= sizeof split.image_path) return split;
    // For "game.cue/DATA" the first part tried is "game.cue" (end 8), which leaves "DATA" as the
    // inside.
    for (std::size_t end = 1; end <= length; ++end) {
        if (end < length && !is_path_separator(argument[end])) continue;
        std::memcpy(split.image_path, argument, end);
        split.image_path[end] = 0;
        if (has_wildcards(split.image_path) || !has_image_extension(split.image_path) ||
            !exists_as_non_folder(split.image_path))
            continue;
        split.through_image = true;
        // When the image ends the argument there is no separator to skip, and `inside` points at
        // the ending zero. It points into `argument`, which must outlive the split.
        split.inside = end < length ? argument + end + 1 : argument + end;
        return split;
    }
    split.image_path[0] = 0;
    return split;
}

disc_pattern read_disc_pattern(const char* inside) {
    disc_pattern pattern{};
    // The components, joined by '/' whatever separated them; empty ones
    // (a leading or doubled separator) dropped.
    std::size_t length = 0;
    for (const char* c = inside; *c != 0; ++c) {
        // One round can add two bytes, and the ending zero needs a third; a longer pattern is cut
        // here.
        if (length + 2 >= sizeof pattern.whole) break;
        if (is_path_separator(*c)) {
            if (length > 0 && pattern.whole[length - 1] != '/') pattern.whole[length++] = '/';
            continue;
        }
        pattern.whole[length++] = *c;
        // The second byte of a two-byte character is copied untested, since its value may equal a
        // separator's.
        if (is_lead_byte(*c) && c[1] != 0) pattern.whole[length++] = *++c;
    }
    if (length > 0 && pattern.whole[length - 1] == '/') --length;
    pattern.whole[length] = 0;
    pattern.whole_disc = length == 0;
    const char* last = std::strrchr(pattern.whole, '/');
    const std::size_t folder = last != nullptr ? static_cast<std::size_t>(last - pattern.whole) : 0;
    std::memcpy(pattern.folder, pattern.whole, folder);
    pattern.folder[folder] = 0;
    std::snprintf(pattern.name, sizeof pattern.name, "%s", last != nullptr ? last + 1 : pattern.whole);
    pattern.wildcards = has_wildcards(pattern.name);
    return pattern;
}

bool disc_pattern_matches(const disc_pattern& pattern, const disc_file& entry) {
    // A folder that is fine is walked, not handed on; a refused one stands
    // where a file would.
    if (entry.is_directory && !is_refused(entry.why)) return false;
    if (pattern.whole_disc) return true;
    const std::size_t folder = folder_length(entry);
    const char* name = entry.path + entry.name_offset;
    // "DATA/SUB" asks for a file SUB in DATA and also for the files directly in DATA/SUB, but not
    // for those in folders below it.
    if (same_folder(pattern.folder, entry.path, folder) && name_matches(pattern.name, name)) return true;
    // A pattern without wildcards may name a folder: its files.
    return !pattern.wildcards && same_folder(pattern.whole, entry.path, folder);
}

void disc_display_path(char* display, std::size_t capacity, const char* image_path, const disc_file& entry) {
    // The image's path, the separator, the entry's path: cut short at
    // `capacity` (a path that long is no path the system opens anyway).
    std::size_t length = 0;
    auto append = [&](const char* text, bool inside) {
        for (const char* c = text; *c != 0 && length + 1 < capacity; ++c)
            display[length++] = inside && *c == '/' ? path_separator : *c;
    };
    const char separator[2] = {path_separator, 0};
    append(image_path, false);
    append(separator, false);
    append(entry.path, true);
    if (capacity > 0) display[length] = 0;
}

disc_search_result search_disc(const disc_argument& argument, void (*each)(void* context, const disc_match& match),
                               void* context) {
    disc_search_result result{};
    result.is_image = true;
    // Being static it keeps the last search's values, so the counters are set back to zero before
    // each walk.
    static search_context search;
    search.argument = &argument;
    search.pattern = read_disc_pattern(argument.inside);
    search.each = each;
    search.context = context;
    search.matches = 0;
    search.bytes_handed = 0;
    search.over_budget = 0;
    // A .bin or .iso named alone that holds no disc (no sync pattern, no
    // volume) is a file like any other: the game's own files may end so.
    const bool may_be_loose = argument.inside[0] == 0 && !is_cue_sheet(argument.image_path);
    const image_open opened = open_disc_image(argument.image_path);
    if (is_refused(opened.why)) {
        result.is_image = !may_be_loose;
        result.why = opened.why;
        return result;
    }
    search.image = opened.image;
    search.data = std::fopen(search.image.data_path, "rb");
    if (search.data == nullptr) {
        set_refusal(result.why, "the image cannot be opened: %s", std::strerror(errno));
        return result;
    }
    const disc_volume volume = read_volume(search.data, search.image);
    if (is_refused(volume.why)) {
        std::fclose(search.data);
        result.is_image = !may_be_loose;
        result.why = volume.why;
        return result;
    }
    // The 64-bit factor stands first, so the whole product is formed in 64 bits.
    search.bytes_budget = disc_bytes_factor * search.image.sector_count * user_data_size;
    const refusal walked = walk_disc(search.data, search.image, visit, &search);
    std::fclose(search.data);
    result.matches = search.matches;
    result.why = walked;
    // A refusal of the walk itself takes precedence over the note on the budget.
    if (!is_refused(walked) && search.over_budget > 0)
        set_refusal(result.why, "its files hold more than %lld times the image's bytes (files that share sectors "
                                "over and over): %d files past that are passed over",
                    static_cast<long long>(disc_bytes_factor), static_cast<int>(search.over_budget));
    return result;
}
