// Opening a disc image: which file holds the data track's sectors, in which
// form, and from where; then reading one sector of it. Three kinds of image
// are read:
//   - a cue sheet (.cue): its first data track (MODE2/2352, MODE1/2352 or
//     MODE1/2048), in the file its FILE line names, looked up beside the
//     cue sheet and by file name only; the track starts at its INDEX 01;
//   - a raw image alone (.bin): 2,352-byte sectors from the file's start,
//     told by the sync pattern of its first sector, Mode 1 or Mode 2 by
//     that sector's mode byte;
//   - an ISO image (.iso): the 2,048 user bytes of each sector, one after
//     the other (or raw sectors, where its first sector has the sync
//     pattern: some tools name those .iso too).
// The sector layout itself is in src/disc/sector_layout.h.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/bytes.h"
#include "common/limits.h"
#include "common/refusal.h"
#include "disc/sector_layout.h"

// How the data file holds each sector.
enum class sector_format : std::uint8_t {
    cooked,     // 2,048 bytes a sector: the user data alone
    raw_mode1,  // 2,352 bytes a sector, Mode 1
    raw_mode2,  // 2,352 bytes a sector, Mode 2 (CD-ROM XA: Form 1 and Form 2)
};

// Bytes a sector takes in the data file.
constexpr std::int32_t stored_sector_size(sector_format format) {
    return format == sector_format::cooked ? user_data_size : raw_sector_size;
}

// Runs of sectors, as the data file stores them, that are read in the
// place of the data file's own: a change built but not written yet, so that
// the disc reader reads the image as the change will leave it before a
// byte of the change is written. The runs do not overlap.
struct sector_run {
    std::int64_t first;         // its first sector
    std::int64_t count;         // sectors in the run
    const std::uint8_t* bytes;  // count sectors of stored_sector_size bytes each
};
constexpr std::int32_t overlay_run_capacity = 2;
struct sector_overlay {
    sector_run runs[overlay_run_capacity];
    std::int32_t count;
};

// A disc image, once opened: where its data track's sectors are.
struct disc_image {
    char data_path[path_capacity];  // the file that holds the sectors (the .bin a cue names, or the image)
    sector_format format;
    std::uint64_t track_offset;  // byte offset of the track's sector 0 in the data file
    std::int64_t sector_count;   // whole sectors from there to the data file's end
    const sector_overlay* overlay = nullptr;  // sectors read in the place of the data file's, or none
};

// An image opened, or why not (`why` set: no image).
struct image_open {
    disc_image image;
    refusal why;
};

// Longest cue sheet read; a longer one is refused (a disc has at most 99
// tracks, a few lines each).
constexpr std::int32_t cue_capacity = 65536;

// Whether `path` has a name an image is opened under: .cue, .bin or .iso,
// in any case.
bool has_image_extension(const char* path);

// Whether `path` ends in .cue, in any case.
bool is_cue_sheet(const char* path);

// Opens the image at `path` by its extension: a .cue as a cue sheet, a .bin
// or .iso by its first sector's bytes (raw when it has the sync pattern).
// The data file must exist and hold at least the sectors of a volume
// descriptor (the ISO 9660 reader checks the rest). Refused: a cue sheet
// without a data track, naming a file that is not beside it, a track
// starting past its file's end, a raw file whose mode byte is neither 1 nor
// 2, a file too short for a disc.
image_open open_disc_image(const char* path);

// What a cue sheet says about its first data track.
struct cue_track {
    char file_name[path_capacity];  // the FILE line's name, cut to its last component
    sector_format format;
    std::int64_t start_sector;  // its INDEX 01, in sectors of its file
    refusal why;                // set: no usable data track
};

// Reads the cue sheet text `text` (not NUL-terminated). A FILE name is cut
// to its file name (a path written on another system, "C:\rips\game.bin",
// is looked up as "game.bin" beside the cue sheet); one that is no file
// name then ("..", empty) is refused.
cue_track parse_cue(byte_span text);

// The image of a data file already open: its format told by its first
// sector as for a .bin (`raw_only`: a file without the sync pattern is
// refused, else it is taken as cooked), from `track_offset` on. `path` is
// kept as the data path.
image_open describe_data_file(std::FILE* file, const char* path, bool raw_only, std::uint64_t track_offset);

// What reading one sector gave.
enum class sector_status : std::uint8_t {
    ok,
    past_end,   // the sector number is at or past the image's sector count
    unreadable, // the data file did not give its bytes
    bad_sync,   // a raw sector without the sync pattern
    bad_mode,   // a raw sector whose mode byte is not the track's mode
    form2,      // a Mode 2 sector of Form 2: no 2,048 bytes of user data
    cooked,     // a raw sector asked of a cooked image, which holds none
};

// Why a sector read failed, for a refusal: "sector N is past the image's
// end (M sectors)", ...
void word_sector_status(refusal& why, sector_status status, std::int64_t sector, const disc_image& image);

// Reads the 2,048 user bytes of sector `sector` (Mode 1, or Mode 2 Form 1)
// of the open data file `file` into `data` (from the image's overlay where
// it has the sector).
sector_status read_user_data(std::FILE* file, const disc_image& image, std::int64_t sector,
                             std::uint8_t data[user_data_size]);

// Reads the whole 2,352 bytes of sector `sector` of a raw image into `raw`
// (only the sync pattern is checked). A cooked image has none: cooked.
sector_status read_raw_sector(std::FILE* file, const disc_image& image, std::int64_t sector,
                              std::uint8_t raw[raw_sector_size]);

// Byte offset in the data file of sector `sector`.
constexpr std::uint64_t sector_file_offset(const disc_image& image, std::int64_t sector) {
    return image.track_offset +
           static_cast<std::uint64_t>(sector) * static_cast<std::uint64_t>(stored_sector_size(image.format));
}
