// The BMP files of a run: their names, the names already written in this
// run, and writing each one so that it stands at its name only once it is
// complete (placed_file, src/platform/platform.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/limits.h"
#include "driver/report.h"
#include "platform/platform.h"

// Gives back a block that malloc or calloc gave.
struct free_block {
    void operator()(void* block) const { std::free(block); }
};

// The names written in this run, kept compactly: with 100,000 outputs the
// whole of it stays near 1.5 MB (output.cpp describes the records).
struct written_names {
    std::vector<std::unique_ptr<std::uint8_t[]>> chunks;  // each names_chunk_size bytes
    std::uint32_t chunk_used;             // bytes used in the last chunk
    // Open addressing: a name record or a listed input's name (output.cpp),
    // 0 empty; from calloc, so that slots never written touch no memory.
    std::unique_ptr<std::uint32_t[], free_block> slots;
    std::size_t slot_count;               // a power of two, or 0
    std::size_t count;                    // names in the slots
    std::uint32_t directory;              // the latest directory record (1 + where), 0 none
    std::uint32_t source;                 // the latest source record (1 + where), 0 none
};

// The kind of file written for a picture.
enum class image_format : std::uint8_t { bmp, png };

// Where a run's outputs go and the names it has written.
struct output_state {
    char prefix[path_capacity];  // the output folder with its trailing separator, or empty
    bool folder_chosen;          // -o chose it (else: the program's folder)
    bool unnamed_wanted;         // outputs may be unnamed files (tests choose temporary names)
    bool try_unnamed;            // and the folder has them, as far as known
    written_names names;
    image_format format;        // BMP unless -f png
    std::uint32_t source_place;  // the current input's name as its search keeps it (search.h found_file::place), 0 none
};

// A new run's outputs: no name written yet; `try_unnamed` whether outputs
// may be written as unnamed files where the folder has them (the default)
// or always under a temporary name (for tests, so that both ways are
// checked). The prefix, folder_chosen and format are left as they are.
void start_outputs(output_state& out, bool try_unnamed);

// Makes room in the table of names for `more` names beyond those written,
// so that a run that knows how many outputs are coming (a pattern's
// matches, one each at least) makes its table once, at the size they need.
void expect_names(output_state& out, std::size_t more);

// The output name of picture `number` of the file whose stem is `stem`:
// the stem, then two upper-case hexadecimal digits for a picture of an
// archive (number 0 to 255; -1: none), then `suffix` (a picture's own part:
// "_P1" for its colour row 1), then ".BMP" or ".PNG". False when it does
// not fit `capacity` bytes.
bool output_name(char* name, std::size_t capacity, const char* stem, std::int32_t number, image_format format,
                 const char* suffix = "");

// The suffix of the file of colour row `row` (1 or more) of an indexed
// picture (timconv --palettes): "_P1", "_P2", ...
void colour_row_suffix(char* suffix, std::size_t capacity, std::int64_t row);

// The suffixes of the files of a composite group's base and sprite sheet
// (timconv --layers): NAME_BASE.BMP, NAME_SPRITES.BMP.
constexpr const char* base_layer_suffix = "_BASE";
constexpr const char* sprites_layer_suffix = "_SPRITES";

// The stem of the outputs of `path`: its file name up to its first point.
void path_stem(char* stem, std::size_t capacity, const char* path);

// The prefix and output name, into `path`; false (and an empty path) when
// the whole does not fit.
bool build_output_path(char* path, std::size_t capacity, const output_state& out, const char* stem,
                       std::int32_t number, const char* suffix = "");

// Whether two file names are the same: with `ignore_case`, ASCII letters
// without regard to case; the second byte of a double-byte character is
// always compared as it is.
bool same_file_name(const char* a, const char* b, bool ignore_case);

// Starts the BMP file of picture `number` of `stem` (with `suffix`, as
// output_name) in `placed`. False when
// the picture is refused (its name was already written in this run, by an
// earlier picture) or its file cannot be created; then
// `create_failure_format` (one "%s" for the path) has been printed and the
// run has ended unless -k.
bool begin_output(output_state& out, run_report& run, placed_file& placed, const char* stem, std::int32_t number,
                  const char* create_failure_format, const char* suffix = "");

// Takes the output name of picture `number` of `stem` (with `suffix`, as
// output_name) for this run without writing a file (timconv -l): false,
// with the line that converting prints, when an earlier picture of the run
// has it.
bool claim_name(output_state& out, run_report& run, const char* stem, std::int32_t number, const char* suffix = "");

// Closes the file and puts it in the place of the file of its name. A write
// that failed (a full disk) leaves no file of its own behind, keeps what
// stood at the name before, prints "file write error!" and ends the run
// unless -k. True when the BMP file is complete; with -v its line ("wrote
// PATH (W x H, N-bit)") has been printed.
bool finish_output(output_state& out, run_report& run, placed_file& placed, const char* create_failure_format,
                   std::int64_t width, std::int64_t height, std::int32_t bits);
