// Arguments that go through a disc image: `game.cue` (every file of the
// disc, in all its folders), `game.cue/DATA` (the files of one folder of
// it), `game.cue/DATA/*.PAK` (the matches in that folder), with the rules
// of a folder's search (src/driver/search.h): wildcards in the last
// component, letters without regard to case. On Windows '\' separates the
// disc's folders as well as '/'.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/limits.h"
#include "disc/image.h"
#include "disc/iso9660.h"

// An argument split where it passes through an image file.
struct disc_argument {
    bool through_image;              // a part of it names an image file (.cue, .bin, .iso) that exists
    char image_path[path_capacity];  // that part
    const char* inside;              // what follows it, past the separator ("": the whole disc),
                                     // within the argument itself
};

// Splits `argument` at the first of its leading parts (up to a separator,
// or the whole) that names an existing file with an image's extension and
// no wildcard.
disc_argument split_disc_argument(const char* argument);

// What the part inside a disc asks for.
struct disc_pattern {
    bool whole_disc;              // nothing: every file, in every folder
    bool wildcards;               // its last component holds '*' or '?'
    char folder[path_capacity];   // the folders before its last component, joined by '/' ("" the root)
    char name[path_capacity];     // its last component
    char whole[path_capacity];    // folder and name joined by '/': a folder's files, when it names one
};
disc_pattern read_disc_pattern(const char* inside);

// Whether the entry `entry` is one `pattern` asks for: a file of the disc
// (any, for the whole disc), a file in its folder whose name matches its
// last component, or a file of the folder it names. A refused folder is
// asked for where a file in its place would be, so that its note is seen.
bool disc_pattern_matches(const disc_pattern& pattern, const disc_file& entry);

// The path of `entry` as the programs print it: the image's path, the
// system's separator and the entry's path with that separator.
void disc_display_path(char* display, std::size_t capacity, const char* image_path, const disc_file& entry);

// What a search of a disc gives each entry asked for.
struct disc_match {
    const disc_image* image;
    std::FILE* data;          // the image's data file, open for reading
    const disc_file* entry;
    const char* path;         // as printed (disc_display_path), control characters shown as '?'
};

// The bytes of files a search hands on are bounded by the image's: files
// whose records share sectors over and over (thousands of records of one
// large extent) would otherwise cost far more than the image's size. A
// disc's files do not overlap but for a few, so twice the image's bytes is
// room enough; the files past it are not handed on.
constexpr std::int64_t disc_bytes_factor = 2;

// The outcome of a search through a disc image.
struct disc_search_result {
    bool is_image;           // false: the whole argument is a .bin or .iso that opens as no image (a loose file)
    std::int32_t matches;    // entries handed on
    refusal why;             // set: the image or its file system is refused, with how far the walk got
};

// Opens the image the argument goes through and hands on, in the walk's
// order, every entry that its inside part asks for (refused ones
// included, `entry->why` set), while the bytes of the files handed on stay
// within disc_bytes_factor times the image's (then `why` says so).
disc_search_result search_disc(const disc_argument& argument, void (*each)(void* context, const disc_match& match),
                               void* context);
