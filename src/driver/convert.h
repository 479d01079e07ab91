// One input file to BMP files: the road of a picture from the file's bytes
// to a BMP file (or to memory, for timpack's check of a new file).
#pragma once

#include <cstdint>

#include "archive/archive.h"
#include "common/refusal.h"
#include "common/shared.h"
#include "common/sink.h"
#include "driver/output.h"
#include "driver/report.h"
#include "image/tim.h"

// Several entries of an archive may point at the same packed block, and
// at blocks that others' starts alternate between. A block's decoding
// depends on nothing but the bytes from its start (a match that reaches
// before the output reads zeros), so the outcome of every start decoded in
// a file's walk is kept for the later entries with that start (see
// convert.cpp for what is kept and why the work stays bounded): its
// refusal, or, while there is room, its decoded bytes.
constexpr std::int32_t memo_slots = 16;  // decoded blocks kept besides memo_buffer's

struct memo_record {
    std::uint32_t start;
    std::int32_t last_use;  // the last picture of the walk that decodes this start
    std::int32_t produced;  // -1: refused with `why`; -2: not decoded yet
    std::int32_t slot;      // where its bytes are kept: 0 to memo_slots - 1, memo_slots: memo_buffer, -1: not kept
    std::uint32_t stream;   // the stream bytes its decoding could read (what decoding it again costs)
    refusal why;
};

struct decoded_memo {
    std::int32_t count;    // records of the walk's distinct starts
    std::int32_t picture;  // the picture being planned
    memo_record records[max_archive_entries];
    std::int32_t holder[memo_slots + 1];  // the record each slot holds, -1: none
    std::uint8_t slots[memo_slots][image_buffer_size];
};

// What a run writes besides one BMP a picture (-l, --palettes, --layers).
struct run_choices {
    bool list;    // a line for each entry or picture, and nothing written
    bool rows;    // a BMP for each colour row of an indexed picture
    bool layers;  // a composite group's base and sprite sheet as BMPs of their own
};

// What one run of timconv carries from file to file.
struct timconv_run {
    run_choices choices;
    run_report report;
    output_state outputs;
    palette_state palettes;  // zero at the start, kept across pictures and files
    decoded_memo memo;  // for the file being walked
    std::int32_t blocks_decoded;  // packed blocks decoded in this run
};

// A new run with the options given (the output prefix is set apart).
void start_run(timconv_run& run, bool keep_going, bool verbose);

// Writes every picture that the `size` bytes of a whole file at `buffer`
// hold, naming the outputs after `stem`.
void convert_bytes(timconv_run& run, const std::uint8_t* buffer, std::int32_t size, const char* stem);

// Writes the BMP file of the TIM image `tim` (picture `number` of `stem`,
// -1: the whole file's), or says why not.
void write_tim_file(timconv_run& run, byte_span tim, const char* stem, std::int32_t number);

// ---- One picture, for both programs -------------------------------------------

enum class plan_kind : std::uint8_t {
    nothing,  // no BMP and no line (flags that are no picture, a refusal)
    tim,      // a TIM image: write_tim_bmp
    words,    // colour words in image_buffer (a composite group): write_rgb_bmp
};

// What the BMP of one picture is made of, once its blocks are decoded and
// its size tested, or why it is not written.
struct picture_plan {
    plan_kind kind;
    byte_span tim;  // the TIM image (in the file, or decoded into image_buffer)
    tim_layout layout;
    std::int64_t width;  // the BMP's
    std::int64_t height;
    std::int32_t bits;
    std::int32_t refused_entry;  // the entry a refusal names (-1: the whole file)
    refusal why;                 // set: refused, no BMP
    std::int32_t no_image_bytes; // >= 0: a packed block decoded to that many bytes of no TIM image
    std::int32_t decoded;        // bytes its packed blocks decoded to (a group: both); -1: none
};

// The plan of picture `picture` of `file`; `table` is its offset table
// (unused for a whole-file picture, whose entry is -1). The palettes take
// what the picture brings (a colour table, a group's palette blocks);
// blocks decoded are counted. With `memo` (set up for the walk of the
// file's pictures), a block whose start an earlier picture decoded is
// taken from it where it kept the outcome, and what is decoded is kept
// when `repeated_later`: a later picture decodes a block of the same start.
picture_plan plan_picture(byte_span file, const archive_table& table, const archive_picture& picture,
                          palette_state& palettes, std::int32_t& blocks_decoded, decoded_memo* memo,
                          bool repeated_later);

// The plan of one layer of the composite group whose first entry is `entry`
// (timconv --layers): `layer` 0 its base, 1 its sprite sheet, decoded into
// image_buffer, with the colours it is drawn with in `colours` (the base's
// own CLUT, the group's first palette block). Kind tim, or refused.
picture_plan plan_group_layer(byte_span file, const archive_table& table, std::int32_t entry, std::int32_t layer,
                              palette_state& colours, std::int32_t& blocks_decoded);

// Prints what a plan's refusal or note says, as converting does; true when
// there is a BMP to write.
bool report_plan(run_report& lines, const picture_plan& plan);

// The pictures of the archive whose offset table is `table`: the faults of
// its entries reported, and a note when it holds no picture.
picture_list archive_pictures(timconv_run& run, const archive_table& table);

// Writes the BMP (or the PNG) of a plan of kind tim or words to `sink`;
// why a PNG could not be made, or an empty refusal.
refusal write_plan(const picture_plan& plan, const palette_state& palettes, byte_sink& sink,
                   image_format format = image_format::bmp);

// A digest of the colour words a plan of kind tim or words shows, one a
// pixel (an indexed picture's through its row of `palettes`), and its
// size: what its PNG shows, since the PNG shows each word apart.
std::uint64_t plan_word_digest(const picture_plan& plan, const palette_state& palettes);

// The colour word that pixel k (left to right, top row first) of a plan of
// kind tim or words shows, as plan_word_digest takes it: an indexed
// picture's through its row of `palettes`; pixel bytes the image lacks
// read as zero.
std::uint32_t plan_pixel_word(const picture_plan& plan, const palette_state& palettes, std::size_t k);

// The same digest of `count` words given one at a time: start it with
// word_digest_start(width, height), add each with word_digest_add.
std::uint64_t word_digest_start(std::int64_t width, std::int64_t height);
std::uint64_t word_digest_add(std::uint64_t digest, std::uint32_t word);

// Whether the plan's picture lacked pixel bytes (written as zero), and the
// warning that says so.
refusal cut_short_refusal(const picture_plan& plan);
