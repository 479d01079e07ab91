// timpack's road: reads a game file as timconv does (read_archive_table,
// list_pictures, plan_picture), puts each BMP file into the picture it
// stands for (change_tim, encode_block), rebuilds the file (build_archive),
// and converts the new file back with timconv's own BMP writer into memory:
// it is given out only when every picture converts as it must.
#pragma once

#include <cstdint>

#include "driver/report.h"

struct rebuilt_file {
    std::int64_t size;           // the new file's size, or -1 when nothing is to be written
    const std::uint8_t* bytes;   // the new file, valid until the next call
    std::int32_t accepted;       // BMP files put back
    std::int32_t pictures;       // pictures of the game file
};

// Reads the game file at `game_path` (printed as report.path), puts each of
// the `count` BMP files at `bmp_paths` into its picture, builds the new file
// and reads it back. Size -1 when the game file was refused, no BMP file was
// put back, or the new file was too large or failed its check, each with its
// line printed. A BMP file that cannot be opened ends the process unless
// report.keep_going. Buffers are allocated on the first call.
rebuilt_file timpack_rebuild(run_report& report, const char* game_path, const char* const* bmp_paths, int count);
