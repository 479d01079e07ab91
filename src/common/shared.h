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

// Sizes of the process-wide buffers.
constexpr std::int32_t file_buffer_size = 0x70000;   // 458,752: the whole input file
constexpr std::int32_t image_buffer_size = 307200;   // decoded block, then pixel rows
constexpr std::int32_t layer_buffer_size = 307200;   // second block of a composite group
constexpr std::int32_t work_buffer_size = 921600;    // decoder window; composite canvas
constexpr std::int32_t palette_store_size = 1024;    // two palettes of 256 colour words

// Longest path the program handles (pattern, found path, executable
// directory, output path), terminating zero included.
constexpr std::size_t path_capacity = 4096;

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
constexpr std::size_t refusal_capacity = 2 * path_capacity + 256;
extern char refusal_text[refusal_capacity];

// Prints one warning line "skipped: PATH: entry N: REASON" (the entry part
// only inside an archive), remembers the reason and marks the run as failed.
// The caller then skips the picture, entry or file and goes on.
#if defined(__MINGW32__)
#define TIMCONV_PRINTF gnu_printf  // MinGW's own printf, not msvcrt's formats
#else
#define TIMCONV_PRINTF printf
#endif
[[gnu::format(TIMCONV_PRINTF, 1, 2)]] void refuse(const char* format, ...);

// While set, refuse() only remembers its reason in refusal_text: no line,
// and the run's status stays as it is (timpack reading its own new file
// back in memory).
extern bool refusals_quiet;

// A run of bytes that some outside data may be read from: everything at or
// past `size` reads as zero. All multi-byte fields of the game's files are
// read through these helpers, byte by byte, little-endian. Three places read
// outside bytes straight from `data`, under bounds of their own:
// - The word refill of the fast packed block decoder (refill_word in
//   src/unpack/unpack.cpp) loads 8 bytes in one go, only where 8 bytes are
//   left in the block: refill() tests that before each load, and the fast
//   loop, which does not test, is given a budget of symbols that keeps
//   every load's first byte at or below block size - 8 (fast_next and
//   budget_bytes there).
// - compose_layers (src/image/composite.cpp) reads the base picture's
//   pixel indices, one byte each, only below the size of their span_from
//   span, that is within the decoded bytes.
// - The BMP writer (write_tim_image in src/image/bmp.cpp) reads a TIM
//   image's pixel rows where they lie only when the span_from span of its
//   pixels holds every byte the picture needs (pixel_source); else they are
//   copied to image_buffer by copy_from_span first.
struct byte_span {
    const std::uint8_t* data;
    std::size_t size;
};

// The bytes of `span` from `offset` on (empty when offset is past the end).
inline byte_span span_from(byte_span span, std::size_t offset) {
    if (offset >= span.size) return byte_span{span.data + span.size, 0};
    return byte_span{span.data + offset, span.size - offset};
}

inline std::uint32_t get_u8(byte_span span, std::size_t offset) {
    return offset < span.size ? span.data[offset] : 0u;
}

inline std::uint32_t get_u16le(byte_span span, std::size_t offset) {
    return get_u8(span, offset) | get_u8(span, offset + 1) << 8;
}

inline std::uint32_t get_u24le(byte_span span, std::size_t offset) {
    return get_u16le(span, offset) | get_u8(span, offset + 2) << 16;
}

inline std::uint32_t get_u32le(byte_span span, std::size_t offset) {
    return get_u24le(span, offset) | get_u8(span, offset + 3) << 24;
}

// Copies `count` bytes of `span` from `offset` to `destination`, zeros where
// the span ends early. Source and destination may overlap (a TIM image that
// is moved down within image_buffer).
void copy_from_span(std::uint8_t* destination, byte_span span, std::size_t offset,
                    std::size_t count);
