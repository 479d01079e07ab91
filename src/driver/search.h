// The regular files that one argument names, as both programs read their
// arguments: a file name, a folder (the files in it, not recursive), or a
// wildcard pattern (`*` any run of characters, `?` one character, letters
// without regard to case), searched with the platform's file search.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Whether `pattern` holds a wildcard.
bool has_wildcards(const char* pattern);

// One regular file a search hands on: `path` is the directory part of the
// pattern followed by the match's name (the buffer is reused), `name` the
// match's name alone, and `place` where the search keeps that name for the
// rest of the process (platform.h listed_name; its listed folder is the
// directory part of `path`), or 0 where it does not.
struct found_file {
    const char* path;
    const char* name;
    std::uint32_t place;
};

// Calls `each(context, file)` for every regular file that `pattern`
// matches, in search order. FIFOs, sockets and devices are noted on standard error
// ("PROGRAM: PATH is not a regular file: skipped"), folders that a wildcard
// matches are passed over. A name without wildcards that is no folder is
// looked up as given where that settles it, and else compared with the
// entries of its folder, kept in `listing` for the names that follow. A
// pattern or path longer than the longest path ends the process with its
// line.
struct search_count {
    std::int32_t files;    // regular files handed on
    std::int32_t special;  // FIFOs, sockets and devices noted
};
search_count search_files(folder_listing& listing, const char* program, const char* pattern,
                          void (*each)(void* context, const found_file& file), void* context);

// The same with the listing that all searches of the process share.
search_count search_files(const char* program, const char* pattern,
                          void (*each)(void* context, const found_file& file), void* context);
