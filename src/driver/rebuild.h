// timpack's road: reads a game file as timconv does (read_archive_table,
// list_pictures, plan_picture), puts each BMP file into the picture it
// stands for (change_tim, encode_block), rebuilds the file (build_archive),
// and converts the new file back with timconv's own BMP writer into memory:
// it is given out only when every picture converts as it must.
#pragma once

#include <cstdint>
#include <cstdio>

#include "disc/image.h"
#include "disc/iso9660.h"
#include "driver/report.h"

#include "image/bmp_to_tim.h"

struct rebuilt_file {
    std::int64_t size;           // the new file's size, or -1 when nothing is to be written
    const std::uint8_t* bytes;   // the new file, valid until the next call
    std::int64_t old_size;       // the game file's size
    std::int32_t accepted;       // BMP files put back
    std::int32_t pictures;       // pictures of the game file
};

// Reads the game file at `game_path` (printed as report.path), puts the BMP
// files that the `count` arguments at `arguments` name into their pictures,
// builds the new file and reads it back. An argument is a BMP file's name,
// a wildcard pattern, or a folder (its files named for the game file's
// pictures; others are noted and passed over). A BMP file that shows its
// picture as timconv wrote it keeps the picture's block byte for byte (an
// unchanged composite group's picture is noted and passed over). Size -1
// when the game file was refused, no BMP file was put back, or the new file
// was too large or failed its check, each with its line printed; a BMP
// file refused on the way marks report.refused_any and leaves the others.
// A BMP file that cannot be opened ends the process unless
// report.keep_going. Buffers are allocated on the first call.
//
// The game file is the file at `game_path`, or, with `inside.entry` set, a
// file inside a disc image (game_path then the path through the image, as
// printed), read through the disc reader.
struct disc_source {
    std::FILE* data;          // the image's data file, open for reading
    const disc_image* image;
    const disc_file* entry;   // null: a loose file
};
rebuilt_file timpack_rebuild(run_report& report, const put_back_options& options, const char* game_path,
                             const char* const* arguments, int count, const disc_source& inside = {});
