// A small PPF 3.0 applier for the tests, written from the format apart
// from the program's writer (src/disc/ppf.*): it reads a patch the way a
// patcher does and applies it to an image in memory, or takes it back with
// the patch's undo data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ppf_applied {
    bool ok;
    std::string why;           // when not ok
    std::string description;   // the header's 50 bytes
    bool block_check;
    bool undo_data;
    std::size_t records;
    std::size_t longest_record;
};

// Applies `patch` to `image` (or, with `undo`, puts back the bytes the
// records replaced). Refused: no "PPF30" header of encoding 2, a block
// check that does not match the image's bytes at 0x9320, a record cut short
// or of 0 bytes, or one past the image's end.
ppf_applied apply_ppf(std::vector<std::uint8_t>& image, const std::vector<std::uint8_t>& patch, bool undo);
