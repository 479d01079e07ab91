#include "driver/convert.h"

#include <cstdio>
#include <cstring>

#include "image/bmp.h"
#include "image/composite.h"
#include "image/png.h"
#include "platform/platform.h"
#include "unpack/unpack.h"

namespace {

// A palette block's 256 colour words.
constexpr std::size_t palette_bytes = 512;

picture_plan refused_plan(std::int32_t entry, const refusal& why) {
    picture_plan plan{};
    plan.kind = plan_kind::nothing;
    plan.refused_entry = entry;
    plan.why = why;
    plan.no_image_bytes = -1;
    plan.decoded = -1;
    return plan;
}

picture_plan empty_plan() {
    picture_plan plan{};
    plan.kind = plan_kind::nothing;
    plan.refused_entry = -1;
    clear_refusal(plan.why);
    plan.no_image_bytes = -1;
    plan.decoded = -1;
    return plan;
}

// A TIM image: its size tested, its colour table taken into the palettes
// (an indexed one's, before the test for an empty picture), then empty or
// not.
picture_plan plan_tim(byte_span tim, std::int32_t entry, palette_state& palettes) {
    picture_plan plan = empty_plan();
    plan.layout = describe_tim(tim);
    if (!plan.layout.picture) return plan;
    plan.why = size_refusal(plan.layout);
    if (!is_refused(plan.why)) {
        if (plan.layout.bits != 24) take_palette(palettes, tim, plan.layout);
        plan.why = empty_refusal(plan.layout.width, plan.layout.height);
    }
    if (is_refused(plan.why)) {
        plan.refused_entry = entry;
        return plan;
    }
    plan.kind = plan_kind::tim;
    plan.tim = tim;
    plan.width = plan.layout.width;
    plan.height = plan.layout.height;
    plan.bits = plan.layout.bits;
    return plan;
}

// The TIM image that a packed block decoded to `produced` bytes at the
// start of image_buffer holds. Game archives may hold packed blocks that
// are no pictures: a note, not a refusal.
picture_plan plan_decoded(std::int32_t produced, std::int32_t entry, palette_state& palettes) {
    byte_span decoded{image_buffer, static_cast<std::size_t>(produced)};
    if (!is_picture_flags(get_u8(decoded, tim_flags_offset))) {
        picture_plan plan = empty_plan();
        plan.refused_entry = entry;
        plan.no_image_bytes = produced;
        plan.decoded = produced;
        return plan;
    }
    picture_plan plan = plan_tim(decoded, entry, palettes);
    plan.decoded = produced;
    return plan;
}

// ---- The memo of decoded starts ------------------------------------------
//
// Every start decoded in a file's walk has a record (at most one per
// entry): its refusal is always kept, so a refused start is decoded once.
// Decoded bytes are kept only for a start that a later picture decodes
// again, in one of memo_slots slots, or else in memo_buffer, which holds the
// latest such block that found no slot. A slot goes first to no one, or
// to a block whose last use has passed; else to the new block in place of
// the slot's block of the shortest stream, if that is shorter than the new
// one's; else the new block goes to memo_buffer.
//
// The work stays in proportion to the file. Decoding a block costs at
// most in proportion to the stream bytes it can read and the bytes it
// gives (the decoder's own bound), and every picture decodes at most two
// blocks, each of at most image_buffer_size bytes: what an archive of as
// many distinct blocks costs. What the memo adds is decoding a stream
// again, and a start is decoded again only when, at its last decoding, its
// bytes found no slot or lost theirs later: at that moment memo_slots
// slots held blocks still to be used whose streams are each at least as
// long as its own, memo_slots + 1 distinct starts in all. Where blocks of
// distinct starts do not share stream bytes (as an archive's blocks lie
// one after another), each of those streams is then at most 1 / 17 of the
// file, so the streams decoded again in the whole walk (at most one per
// entry) add up to at most 256 / 17, about 15 times the file, and most
// arrangements far less (the latest block is kept too). Blocks whose
// streams overlap cost their own decodings as distinct blocks do.

// The outcome of a start does not depend on which of the two buffers it
// is decoded into.
static_assert(layer_buffer_size == image_buffer_size);

// The bytes of memo slot `slot` (memo_slots: memo_buffer).
std::uint8_t* slot_bytes(decoded_memo& memo, std::int32_t slot) {
    return slot == memo_slots ? memo_buffer : memo.slots[slot];
}

// The record of `start`, or null.
memo_record* find_record(decoded_memo& memo, std::uint32_t start) {
    for (std::int32_t r = 0; r < memo.count; ++r)
        if (memo.records[r].start == start) return &memo.records[r];
    return nullptr;
}

// Records `start` as decoded by picture `picture` of `file`.
void note_use(decoded_memo& memo, byte_span file, std::uint32_t start, std::int32_t picture) {
    memo_record* record = find_record(memo, start);
    if (record == nullptr && memo.count < max_archive_entries) {
        record = &memo.records[memo.count++];
        record->start = start;
        record->produced = -2;
        record->slot = -1;
        const std::size_t left = start < file.size ? file.size - start : 0;
        const std::uint32_t declared = get_u24le(span_from(file, start), 0);
        record->stream = left < declared ? static_cast<std::uint32_t>(left) : declared;
        clear_refusal(record->why);
    }
    if (record != nullptr) record->last_use = picture;
}

// Gives a decoded block's record a place for its bytes (see above).
std::int32_t choose_slot(decoded_memo& memo, const memo_record& record) {
    std::int32_t shortest = -1;
    for (std::int32_t slot = 0; slot < memo_slots; ++slot) {
        const std::int32_t holder = memo.holder[slot];
        if (holder < 0 || memo.records[holder].last_use <= memo.picture) return slot;
        if (shortest < 0 || memo.records[holder].stream < memo.records[memo.holder[shortest]].stream) shortest = slot;
    }
    return memo.records[memo.holder[shortest]].stream < record.stream ? shortest : memo_slots;
}

void keep_bytes(decoded_memo& memo, memo_record& record, const std::uint8_t* decoded) {
    const std::int32_t slot = choose_slot(memo, record);
    if (memo.holder[slot] >= 0) memo.records[memo.holder[slot]].slot = -1;
    memo.holder[slot] = static_cast<std::int32_t>(&record - memo.records);
    record.slot = slot;
    std::memcpy(slot_bytes(memo, slot), decoded, static_cast<std::size_t>(record.produced));
}

// Decodes the packed block at `start` of `file` into `destination`
// (counted), or takes its outcome from `memo`; keeps it there when
// `repeated_later`.
unpack_result decode(byte_span file, std::uint32_t start, std::uint8_t* destination, std::int32_t destination_size,
                     std::int32_t& blocks_decoded, decoded_memo* memo, bool repeated_later) {
    memo_record* record = memo != nullptr ? find_record(*memo, start) : nullptr;
    unpack_result result;
    if (record != nullptr && record->produced == -1) {
        result.produced = -1;
        result.why = record->why;
        return result;
    }
    if (record != nullptr && record->slot >= 0) {
        result.produced = record->produced;
        clear_refusal(result.why);
        std::memcpy(destination, slot_bytes(*memo, record->slot), static_cast<std::size_t>(record->produced));
        return result;
    }
    ++blocks_decoded;
    result = unpack_block(span_from(file, start), destination, destination_size);
    if (record == nullptr) return result;
    record->produced = result.produced;
    if (result.produced < 0)
        record->why = result.why;
    else if (repeated_later && record->last_use > memo->picture)
        keep_bytes(*memo, *record, destination);
    return result;
}

// Sets `memo` up for the walk of `list`, the pictures of `file`: a record
// for every start they decode. Gives in `repeated_later` whether each
// picture decodes a start that a later one decodes too.
void start_memo(decoded_memo& memo, byte_span file, const archive_table& table, const picture_list& list,
                bool* repeated_later) {
    memo.count = 0;
    memo.picture = -1;
    for (std::int32_t& holder : memo.holder) holder = -1;
    const auto starts_of = [&](const archive_picture& picture, std::int32_t& count) {
        count = picture.kind == picture_kind::packed ? 1 : picture.kind == picture_kind::group ? 2 : 0;
        return picture.entry;
    };
    for (std::int32_t p = 0; p < list.count; ++p) {
        std::int32_t count = 0;
        const std::int32_t first = starts_of(list.pictures[p], count);
        for (std::int32_t k = 0; k < count; ++k) note_use(memo, file, table.starts[first + k], p);
    }
    for (std::int32_t p = 0; p < list.count; ++p) {
        std::int32_t count = 0;
        const std::int32_t first = starts_of(list.pictures[p], count);
        repeated_later[p] = false;
        for (std::int32_t k = 0; k < count; ++k) {
            const memo_record* record = find_record(memo, table.starts[first + k]);
            repeated_later[p] = repeated_later[p] || (record != nullptr && record->last_use > p);
        }
    }
}

// A packed picture: decoded, or taken from the memo.
picture_plan plan_packed(byte_span file, std::uint32_t start, std::int32_t entry, palette_state& palettes,
                         std::int32_t& blocks_decoded, decoded_memo* memo, bool repeated_later) {
    const unpack_result result =
        decode(file, start, image_buffer, image_buffer_size, blocks_decoded, memo, repeated_later);
    if (result.produced < 0) return refused_plan(entry, result.why);
    return plan_decoded(result.produced, entry, palettes);
}

// A composite group: packed base, packed layer, two palette blocks and a
// layout record at table positions i to i + 4, one picture. Both blocks
// are decoded before the canvas overwrites the work buffer; the palette
// blocks fill the palettes; the group's own refusals name its first entry.
picture_plan plan_group(byte_span file, const archive_table& table, std::int32_t i, palette_state& palettes,
                        std::int32_t& blocks_decoded, decoded_memo* memo, bool repeated_later) {
    const unpack_result base =
        decode(file, table.starts[i], image_buffer, image_buffer_size, blocks_decoded, memo, repeated_later);
    if (base.produced < 0) return refused_plan(i, base.why);
    const unpack_result layer =
        decode(file, table.starts[i + 1], layer_buffer, layer_buffer_size, blocks_decoded, memo, repeated_later);
    if (layer.produced < 0) return refused_plan(i + 1, layer.why);
    copy_from_span(palettes.words, file, std::size_t{table.starts[i + 2]} + clut_words_offset, palette_bytes);
    copy_from_span(palettes.words + palette_bytes, file, std::size_t{table.starts[i + 3]} + clut_words_offset,
                   palette_bytes);
    const composite_result group =
        compose_layers(byte_span{image_buffer, static_cast<std::size_t>(base.produced)},
                       byte_span{layer_buffer, static_cast<std::size_t>(layer.produced)},
                       span_from(file, table.starts[i + 4]), palettes);
    if (is_refused(group.why)) return refused_plan(i, group.why);
    const refusal empty = empty_refusal(group.width, group.height);
    if (is_refused(empty)) return refused_plan(i, empty);
    picture_plan plan = empty_plan();
    plan.kind = plan_kind::words;
    plan.width = group.width;
    plan.height = group.height;
    plan.bits = 24;
    plan.decoded = base.produced + layer.produced;
    return plan;
}

}  // namespace

// Prints what a plan's refusal or note says; true when there is a BMP to
// write.
bool report_plan(run_report& lines, const picture_plan& plan) {
    lines.entry = plan.refused_entry;
    if (is_refused(plan.why)) {
        report(lines, plan.why);
        return false;
    }
    if (plan.no_image_bytes >= 0) {
        std::fflush(stdout);
        if (plan.refused_entry >= 0)
            std::fprintf(stderr, "timconv: %s: entry %d: the packed block holds no TIM image (%d bytes)\n",
                         lines.path, static_cast<int>(plan.refused_entry), static_cast<int>(plan.no_image_bytes));
        else
            std::fprintf(stderr, "timconv: %s: the packed block holds no TIM image (%d bytes)\n", lines.path,
                         static_cast<int>(plan.no_image_bytes));
        return false;
    }
    return plan.kind != plan_kind::nothing;
}

namespace {

// Writes the TIM image `tim` as the run's kind of file, a BMP or a PNG, in
// the colours of `colours`, its pixels copied to `scratch` where they are
// cut short; why a PNG could not be made, or an empty refusal.
refusal write_tim_image(image_format format, byte_span tim, const tim_layout& layout, const palette_state& colours,
                        std::uint8_t* scratch, byte_sink& sink) {
    if (format == image_format::png) return write_tim_png(tim, layout, colours, scratch, sink);
    write_tim_bmp(tim, layout, colours, scratch, sink);
    refusal made;
    clear_refusal(made);
    return made;
}

// With --palettes, how many colour rows of the plan's picture are written,
// each a file of its own (row 0 is the picture's own file); else 0.
std::int64_t row_files(const timconv_run& run, const picture_plan& plan) {
    if (!run.choices.rows || plan.kind != plan_kind::tim || plan.bits == 24) return 0;
    return colour_rows(plan.layout, plan.tim);
}

// The BMP or PNG of colour row `row` of the plan's picture: its pixels with
// that row's colours, named NAME_Pk. The pixels are moved to work_buffer
// where they are cut short, so that the colour table stays where it is.
void write_colour_row(timconv_run& run, const picture_plan& plan, const char* stem, std::int32_t number,
                      std::int64_t row, const char* create_failure) {
    palette_state colours = run.palettes;
    copy_from_span(colours.words, plan.tim, colour_row_offset(plan.layout, row),
                   2 * static_cast<std::size_t>(plan.layout.colours));
    char suffix[32];
    colour_row_suffix(suffix, sizeof suffix, row);
    placed_file placed;
    if (!begin_output(run.outputs, run.report, placed, stem, number, create_failure, suffix)) return;
    byte_sink sink = file_sink(placed.file);
    const refusal unmade = write_tim_image(run.outputs.format, plan.tim, plan.layout, colours, work_buffer, sink);
    if (finish_output(run.outputs, run.report, placed, create_failure, plan.width, plan.height, plan.bits) &&
        is_refused(unmade))
        report(run.report, unmade);
}

// Writes a plan's BMP file: named, put in place, and its warning when it
// was cut short.
void write_picture(timconv_run& run, const picture_plan& plan, std::int32_t entry, const char* stem,
                   std::int32_t number) {
    if (!report_plan(run.report, plan)) return;
    run.report.entry = entry;
    // The palettised and 24-bit files have create failures of their own
    // wording.
    const char* create_failure = plan.bits == 24 ? "file create error![%s]\n" : "file create errror.[%s]\n";
    placed_file placed;
    if (!begin_output(run.outputs, run.report, placed, stem, number, create_failure)) return;
    byte_sink sink = file_sink(placed.file);
    const std::int64_t rows = row_files(run, plan);
    // With --palettes the colour rows stay in place for the row files: row
    // 0's pixels are moved to another buffer where they are cut short.
    const refusal unmade = rows > 1
                               ? write_tim_image(run.outputs.format, plan.tim, plan.layout, run.palettes, work_buffer, sink)
                               : write_plan(plan, run.palettes, sink, run.outputs.format);
    // A 16-bit or composite picture's PNG is RGBA.
    const bool rgba = run.outputs.format == image_format::png && plan.bits == 24;
    if (!finish_output(run.outputs, run.report, placed, create_failure, plan.width, plan.height, rgba ? 32 : plan.bits))
        return;
    if (is_refused(unmade)) report(run.report, unmade);
    const refusal cut = cut_short_refusal(plan);
    if (is_refused(cut)) report(run.report, cut);
    for (std::int64_t row = 1; row < rows; ++row) write_colour_row(run, plan, stem, number, row, create_failure);
}

}  // namespace

picture_list archive_pictures(timconv_run& run, const archive_table& table) {
    for (std::int32_t i = 0; i < table.entries; ++i) {
        if (table.faults[i] == entry_fault::none) continue;
        run.report.entry = i;
        report(run.report, entry_refusal(table, i));
    }
    run.report.entry = -1;
    const picture_list list = list_pictures(table);
    bool faults = false;
    for (std::int32_t i = 0; i < table.entries; ++i) faults = faults || table.faults[i] != entry_fault::none;
    if (list.count == 0 && !faults) {
        // An empty file, or an archive of palette blocks or layout records
        // only: one note, so that it is not taken for a file converted.
        std::fflush(stdout);
        std::fprintf(stderr, "timconv: %s holds no picture\n", run.report.path);
    }
    return list;
}

namespace {

// With --layers, after a composite group's picture: its base and sprite
// sheet as 8-bit BMP or PNG files of their own (NAME_BASE, NAME_SPRITES),
// in the colours the group draws them with.
void write_layers(timconv_run& run, byte_span file, const archive_table& table, const archive_picture& group,
                  const char* stem) {
    for (std::int32_t layer = 0; layer < 2; ++layer) {
        palette_state colours;
        const picture_plan plan = plan_group_layer(file, table, group.entry, layer, colours, run.blocks_decoded);
        if (!report_plan(run.report, plan)) continue;
        run.report.entry = group.entry + layer;
        placed_file placed;
        const char* failure = "file create errror.[%s]\n";
        if (!begin_output(run.outputs, run.report, placed, stem, group.number, failure,
                          layer == 0 ? base_layer_suffix : sprites_layer_suffix))
            continue;
        byte_sink sink = file_sink(placed.file);
        const refusal unmade = write_tim_image(run.outputs.format, plan.tim, plan.layout, colours, work_buffer, sink);
        if (!finish_output(run.outputs, run.report, placed, failure, plan.width, plan.height, plan.bits)) continue;
        if (is_refused(unmade)) report(run.report, unmade);
        const refusal cut = cut_short_refusal(plan);
        if (is_refused(cut)) report(run.report, cut);
    }
    run.report.entry = -1;
}

// Any file that is neither one TIM image nor one packed block: an archive,
// whose pictures are written in table order.
void walk_archive(timconv_run& run, byte_span file, const char* stem) {
    const archive_table table = read_archive_table(file);
    if (is_refused(table.why)) {
        report(run.report, table.why);
        return;
    }
    const picture_list list = archive_pictures(run, table);
    bool repeated_later[max_archive_entries];
    start_memo(run.memo, file, table, list, repeated_later);
    for (std::int32_t p = 0; p < list.count; ++p) {
        const archive_picture& picture = list.pictures[p];
        run.memo.picture = p;
        const picture_plan plan =
            plan_picture(file, table, picture, run.palettes, run.blocks_decoded, &run.memo, repeated_later[p]);
        write_picture(run, plan, picture.entry, stem, picture.number);
        if (run.choices.layers && plan.kind == plan_kind::words) write_layers(run, file, table, picture, stem);
    }
    run.report.entry = -1;
}

}  // namespace

picture_plan plan_group_layer(byte_span file, const archive_table& table, std::int32_t entry, std::int32_t layer,
                              palette_state& colours, std::int32_t& blocks_decoded) {
    const unpack_result result =
        decode(file, table.starts[entry + layer], image_buffer, image_buffer_size, blocks_decoded, nullptr, false);
    if (result.produced < 0) return refused_plan(entry + layer, result.why);
    const byte_span tim{image_buffer, static_cast<std::size_t>(result.produced)};
    std::memset(colours.words, 0, sizeof colours.words);
    if (layer == 0)
        copy_from_span(colours.words, tim, clut_words_offset, palette_bytes);
    else
        copy_from_span(colours.words, file, std::size_t{table.starts[entry + 2]} + clut_words_offset, palette_bytes);
    picture_plan plan = empty_plan();
    plan.layout = group_layer_layout(tim);
    plan.decoded = result.produced;
    plan.why = size_refusal(plan.layout);
    if (!is_refused(plan.why)) plan.why = empty_refusal(plan.layout.width, plan.layout.height);
    if (is_refused(plan.why)) {
        plan.refused_entry = entry + layer;
        return plan;
    }
    plan.kind = plan_kind::tim;
    plan.tim = tim;
    plan.width = plan.layout.width;
    plan.height = plan.layout.height;
    plan.bits = 8;
    return plan;
}

picture_plan plan_picture(byte_span file, const archive_table& table, const archive_picture& picture,
                          palette_state& palettes, std::int32_t& blocks_decoded, decoded_memo* memo,
                          bool repeated_later) {
    const std::uint32_t start = picture.entry < 0 ? 0 : table.starts[picture.entry];
    switch (picture.kind) {
    case picture_kind::tim:
        return plan_tim(span_from(file, start), picture.entry, palettes);
    case picture_kind::packed:
        return plan_packed(file, start, picture.entry, palettes, blocks_decoded, memo, repeated_later);
    case picture_kind::group:
        break;
    }
    return plan_group(file, table, picture.entry, palettes, blocks_decoded, memo, repeated_later);
}

refusal write_plan(const picture_plan& plan, const palette_state& palettes, byte_sink& sink, image_format format) {
    refusal why;
    clear_refusal(why);
    if (format == image_format::png) {
        if (plan.kind == plan_kind::tim) return write_tim_png(plan.tim, plan.layout, palettes, image_buffer, sink);
        if (plan.kind == plan_kind::words) return write_rgb_png(image_buffer, plan.width, plan.height, sink);
        return why;
    }
    if (plan.kind == plan_kind::tim)
        write_tim_bmp(plan.tim, plan.layout, palettes, image_buffer, sink);
    else if (plan.kind == plan_kind::words)
        write_rgb_bmp(image_buffer, plan.width, plan.height, sink);
    return why;
}

std::uint64_t word_digest_add(std::uint64_t digest, std::uint32_t word) {
    for (int k = 0; k < 2; ++k) digest = (digest ^ (word >> (8 * k) & 0xFF)) * 0x100000001B3u;  // FNV-1a
    return digest;
}

std::uint64_t word_digest_start(std::int64_t width, std::int64_t height) {
    std::uint64_t digest = 0xCBF29CE484222325u;
    for (std::uint64_t value : {static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)})
        for (int k = 0; k < 4; ++k) digest = (digest ^ (value >> (8 * k) & 0xFF)) * 0x100000001B3u;
    return digest;
}

std::uint32_t plan_pixel_word(const picture_plan& plan, const palette_state& palettes, std::size_t k) {
    const auto word_of = [](const std::uint8_t* at) { return at[0] | std::uint32_t{at[1]} << 8; };
    if (plan.kind == plan_kind::words) return word_of(image_buffer + 2 * k);
    if (plan.kind != plan_kind::tim) return 0;
    const byte_span pixels = span_from(plan.tim, plan.layout.header.pixels);  // missing bytes read as zero
    if (plan.layout.bits == 24) return get_u16le(pixels, 2 * k);
    const std::uint32_t index =
        plan.layout.bits == 4 ? get_u8(pixels, k / 2) >> (4 * (k % 2)) & 0xF : get_u8(pixels, k);
    return word_of(palettes.words + 2 * index);
}

std::uint64_t plan_word_digest(const picture_plan& plan, const palette_state& palettes) {
    std::uint64_t digest = word_digest_start(plan.width, plan.height);
    if (plan.kind != plan_kind::tim && plan.kind != plan_kind::words) return digest;
    const std::size_t count = static_cast<std::size_t>(plan.width) * static_cast<std::size_t>(plan.height);
    for (std::size_t k = 0; k < count; ++k) digest = word_digest_add(digest, plan_pixel_word(plan, palettes, k));
    return digest;
}

refusal cut_short_refusal(const picture_plan& plan) {
    refusal why;
    clear_refusal(why);
    if (plan.kind == plan_kind::tim && plan.layout.present < static_cast<std::size_t>(plan.layout.pixel_bytes))
        set_refusal(why, "pixel data is cut short: %zu bytes needed, %zu there; the rest was written as zero",
                    static_cast<std::size_t>(plan.layout.pixel_bytes), plan.layout.present);
    return why;
}

void write_tim_file(timconv_run& run, byte_span tim, const char* stem, std::int32_t number) {
    write_picture(run, plan_tim(tim, run.report.entry, run.palettes), run.report.entry, stem, number);
}

void start_run(timconv_run& run, bool keep_going, bool verbose) {
    run.report = run_report{"timconv", "", -1, false, keep_going, verbose, {}};
    std::memset(run.palettes.words, 0, sizeof run.palettes.words);
    run.memo.count = 0;
    run.blocks_decoded = 0;
    run.choices = run_choices{false, false, false};
}

void convert_bytes(timconv_run& run, const std::uint8_t* buffer, std::int32_t size, const char* stem) {
    run.report.entry = -1;
    const byte_span file{buffer, static_cast<std::size_t>(size)};
    const block_kind kind = classify_file(file);
    if (kind == block_kind::other) {
        walk_archive(run, file, stem);
        return;
    }
    const archive_table no_table{};
    const archive_picture whole{-1, -1, kind == block_kind::tim ? picture_kind::tim : picture_kind::packed};
    const picture_plan plan = plan_picture(file, no_table, whole, run.palettes, run.blocks_decoded, nullptr, false);
    write_picture(run, plan, -1, stem, -1);
}
