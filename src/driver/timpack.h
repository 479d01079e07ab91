// timpack: puts edited BMP files back into the game's files. It reads a
// game file as timconv does (classify_block, read_archive_table,
// list_pictures, unpack_block), replaces the pictures that the BMP files
// stand for, rebuilds the file, reads the new file back with the same code
// and writes it only when every picture converts as it must.
#pragma once

#include <cstdint>

// Runs the whole program and ends the process through exit: status 0 when
// every BMP was put back, 1 when anything was refused or failed, 2 for a
// wrong option.
[[noreturn]] void timpack_main(int argc, char** argv);

// What timpack does between reading the game file and writing the new one,
// in the calling process: reads the game file at `game_file`, puts each of
// the `count` BMP files at `bmp_paths` into its picture, builds the new
// file and reads it back. Returns the new file's size with *new_file_out
// pointing at its bytes (valid until the next call), or -1 when anything
// was refused: the game file, any BMP file, the new file or its check. The
// lines are timpack's own. Buffers are allocated on the first call (the
// shared ones only when not set yet); a BMP file that cannot be opened ends
// the process unless keep_going is set.
std::int64_t timpack_rebuild(const char* game_file, const char* const* bmp_paths, int count,
                             const std::uint8_t** new_file_out);

// A BMP channel (0 to 255) as a 5-bit value: the nearest step of timconv's
// scale, where 5-bit value c is shown as 8c.
constexpr std::uint32_t five_bit_channel(std::uint32_t value) {
    std::uint32_t step = (value + 4) / 8;
    return step < 31 ? step : 31;
}

// The colour word that takes the place of `old_word` for the 5-bit colour
// `colour` (red in bits 0-4, green 5-9, blue 10-14): the old word itself
// when its colour is unchanged, transparency bit included; else the colour
// with bit 15 clear, except black, which becomes 0x8000 (opaque black, not
// the transparent 0x0000).
constexpr std::uint32_t put_back_colour(std::uint32_t old_word, std::uint32_t colour) {
    if ((old_word & 0x7FFF) == colour) return old_word;
    return colour == 0 ? 0x8000 : colour;
}
