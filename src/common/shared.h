// The process-wide buffers and globals that every part of timconv shares,
// and the bounded byte reader through which outside bytes are read (the three
// places that read them under bounds of their own are named at byte_span).
//
// The four large buffers are allocated once at start-up and reused for every
// file and picture. Nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/limits.h"
#include "common/bytes.h"
#include "common/refusal.h"

// Block kinds, as classify_block returns them.
constexpr int BLOCK_PLAIN = 0;
constexpr int BLOCK_TIM = 1;
constexpr int BLOCK_PACKED = 2;
constexpr int BLOCK_CLUT = 3;
constexpr int BLOCK_LAYOUT = 4;
constexpr int BLOCK_OTHER = 5;

extern std::uint8_t* file_buffer;
extern std::uint8_t* image_buffer;
extern std::uint8_t* layer_buffer;
extern std::uint8_t* work_buffer;

// Colour words of the current palettes; zero at start, kept across pictures.
extern std::uint8_t palette_store[palette_store_size];

// The executable's directory with its trailing separator, or empty.
extern char output_prefix[path_capacity];

// Size in pixels of the picture about to be written.
extern std::int32_t image_width;
extern std::int32_t image_height;

extern std::FILE* input_file;
extern std::FILE* output_file;

// Where the conversion stands, for the one-line warnings: the input path as
// printed, and the archive table position being worked on (-1: the whole file).
extern const char* input_path;
extern std::int32_t current_entry;

// Set once anything was refused or failed; the run then ends with status 1.
extern bool refused_any;

// Options of the run: -k (an input that cannot be opened or an output that
// cannot be created ends the run only without it), -v (a line for every
// BMP written), and whether -o chose the output folder (output_prefix).
extern bool keep_going;
extern bool verbose;
extern bool output_folder_chosen;

// `text` as it may be printed on one line: a copy in `display` (`capacity`
// bytes, cut short if need be) with every control character shown as '?',
// so that a name holding a line break cannot forge a line of its own.
const char* printable(char* display, std::size_t capacity, const char* text);

// The reason of the latest refusal, without the path and entry (for tests).
extern char refusal_text[refusal_capacity];

// Prints one warning line "skipped: PATH: entry N: REASON" (the entry part
// only inside an archive), remembers the reason and marks the run as failed.
// The caller then skips the picture, entry or file and goes on.
[[gnu::format(TIMCONV_PRINTF, 1, 2)]] void refuse(const char* format, ...);

// While set, refuse() only remembers its reason in refusal_text: no line,
// and the run's status stays as it is (timpack reading its own new file
// back in memory).
extern bool refusals_quiet;
