// What the operating system provides: directory search, asking the user for
// a file, the executable's own path, and how paths are separated. One POSIX
// and one Windows implementation stand behind this header.
#pragma once

#include <cstddef>

// One match of a search: its name without directory, and whether it is a
// directory (such matches are skipped).
struct find_record {
    bool is_directory;
    char name[4096];
};

// Starts a search for the entries of the directory that `pattern` names
// (the current directory when it names none) whose names match its last
// component, with '*' and '?' and without regard to case. Fills `record`
// with the first match and returns true; false when nothing matches.
bool find_first_file(const char* pattern, find_record* record);

// Fills `record` with the next match; false when there is none left.
bool find_next_file(find_record* record);

// Ends the search.
void find_close();

// Asks the user for the path of one file (in a directory that exists) and
// stores it, NUL-terminated, in `path`. False when the user cancels or no
// one can be asked.
bool ask_for_file(char* path, std::size_t capacity);

// Stores the full path of the running executable in `path`; `argv0` is the
// fallback. False when it does not fit.
bool executable_path(char* path, std::size_t capacity, const char* argv0);

// True for a byte that ends a directory part of a path.
bool is_path_separator(char c);

// True for the first byte of a double-byte character in the system's code
// page (never on POSIX: UTF-8 keeps '/' out of multi-byte characters). The
// byte after it is never a separator, even when it is 0x5C.
bool is_lead_byte(char c);

// Upper-cases the part of `pattern` that the search compares: on POSIX
// only the last component, since directory names there are case-sensitive.
void upper_case_pattern(char* pattern);
