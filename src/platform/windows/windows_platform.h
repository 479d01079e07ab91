// Pieces of the Windows platform layer that the tests look at on their own:
// the open-file dialog's settings and the upper-casing of a pattern in a
// given code page.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commdlg.h>

#include <cstddef>

// Fills `record` for one file of any name ("*.*" under the game's filter
// description), to be returned in `path` (`capacity` bytes), in a folder
// that must exist. Every member not named is zero.
void fill_open_file_record(OPENFILENAMEA* record, char* path, std::size_t capacity);

// Lowers 'a' to 'z' by 0x20 in the whole of `pattern`, every other byte
// unchanged; the byte after a lead byte of `code_page` is the second half of
// a double-byte character and is left alone.
void upper_case_in_code_page(char* pattern, unsigned code_page);
