/*
 * Turns one argument into a series of calls to `each`, one per regular file. The argument is
 * copied into a static buffer, a folder becomes a `*` pattern, and the buffer is then cut to its
 * directory part, from which each match's path is built. Pattern, path and current match are
 * static, so a callback must not start another search and must copy what it wants to keep.
 */
#include "driver/search.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/shared.h"

namespace {

// The pattern, upper-cased; once the search is open, its directory part.
char pattern_buffer[path_capacity];
// The path of the current match: directory part and found name.
char path_buffer[path_capacity];
find_record match;
// The listing shared by the searches that are given none of their own.
folder_listing shared_listing;

[[noreturn]] void too_long(const char* what, const char* text) {
    char display[path_capacity];
    std::printf("%s too long![%s]\n", what, printable(display, sizeof display, text));
    std::exit(1);
}

}  // namespace


bool has_wildcards(const char* pattern) { return std::strpbrk(pattern, "*?") != nullptr; }

search_count search_files(const char* program, const char* pattern,
                          void (*each)(void* context, const found_file& file), void* context) {
    return search_files(shared_listing, program, pattern, each, context);
}

search_count search_files(folder_listing& listing, const char* program, const char* pattern,
                          void (*each)(void* context, const found_file& file), void* context) {
    std::size_t length = std::strlen(pattern);
    if (length >= path_capacity) too_long("pattern", pattern);
    std::memcpy(pattern_buffer, pattern, length + 1);
    bool named = !has_wildcards(pattern);  // a name without wildcards that is no folder
    if (named && length > 0 && folder_exists(pattern)) {
        named = false;
        // Up to three characters follow the folder's name: a separator, the `*` and the closing
        // zero.
        if (length + 3 > path_capacity) too_long("pattern", pattern);
        if (last_separator(pattern_buffer) != static_cast<std::int32_t>(length) - 1)
            pattern_buffer[length++] = path_separator;
        pattern_buffer[length++] = '*';
        pattern_buffer[length] = 0;
    }
    upper_case_pattern(pattern_buffer);
    std::int32_t separator = last_separator(pattern_buffer);
    // A plain name is looked up as the user typed it, from `pattern`; the upper-cased copy serves
    // the wildcard search.
    bool found = named ? find_named_file(pattern, listing, &match) : find_first_file(pattern_buffer, &match);
    pattern_buffer[separator + 1] = 0;  // keep the directory part only
    const std::size_t directory_length = std::strlen(pattern_buffer);
    search_count count{0, 0};
    while (found) {
        if (match.is_special) {
            char whole[2 * path_capacity];
            std::snprintf(whole, sizeof whole, "%s%s", pattern_buffer, match.name);
            char shown[sizeof whole];
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s is not a regular file: skipped\n", program, printable(shown, sizeof shown, whole));
            ++count.special;
        } else if (!match.is_directory) {
            std::size_t name_length = std::strlen(match.name);
            if (directory_length + name_length >= path_capacity) {
                char whole[2 * path_capacity];
                std::snprintf(whole, sizeof whole, "%s%s", pattern_buffer, match.name);
                too_long("path", whole);
            }
            std::memcpy(path_buffer, pattern_buffer, directory_length);
            std::memcpy(path_buffer + directory_length, match.name, name_length + 1);
            // The place is passed on only when the listing's folder and name spell exactly this
            // path. Otherwise the callback gets 0, so that an output does not refer to a
            // differently spelled source.
            const bool kept = match.place != 0 && std::strcmp(listed_folder(match.place), pattern_buffer) == 0 &&
                              std::strcmp(listed_name(match.place), match.name) == 0;
            each(context, found_file{path_buffer, match.name, kept ? match.place : 0});
            ++count.files;
        }
        found = find_next_file(&match);
    }
    find_close();
    return count;
}
