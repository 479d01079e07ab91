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
    return plan;
}

picture_plan empty_plan() {
    picture_plan plan{};
    plan.kind = plan_kind::nothing;
    plan.refused_entry = -1;
    clear_refusal(plan.why);
    plan.no_image_bytes = -1;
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
        return plan;
    }
    return plan_tim(decoded, entry, palettes);
}

// Decodes a packed block into `destination`, counted.
unpack_result decode(byte_span block, std::uint8_t* destination, std::int32_t destination_size,
                     std::int32_t& blocks_decoded) {
    ++blocks_decoded;
    return unpack_block(block, destination, destination_size);
}

// A packed picture: decoded, or taken from the memo.
picture_plan plan_packed(byte_span file, std::uint32_t start, std::int32_t entry, palette_state& palettes,
                         std::int32_t& blocks_decoded, decoded_memo* memo, bool repeated_later) {
    if (memo != nullptr && memo->valid && memo->start == start) {
        if (memo->produced < 0) return refused_plan(entry, memo->why);
        std::memcpy(image_buffer, memo_buffer, static_cast<std::size_t>(memo->produced));
        return plan_decoded(memo->produced, entry, palettes);
    }
    const unpack_result result = decode(span_from(file, start), image_buffer, image_buffer_size, blocks_decoded);
    if (memo != nullptr) {
        memo->valid = repeated_later;
        if (repeated_later) {
            memo->start = start;
            memo->produced = result.produced;
            if (result.produced < 0)
                memo->why = result.why;
            else
                std::memcpy(memo_buffer, image_buffer, static_cast<std::size_t>(result.produced));
        }
    }
    if (result.produced < 0) return refused_plan(entry, result.why);
    return plan_decoded(result.produced, entry, palettes);
}

// A composite group: packed base, packed layer, two palette blocks and a
// layout record at table positions i to i + 4, one picture. Both blocks
// are decoded before the canvas overwrites the work buffer; the palette
// blocks fill the palettes; the group's own refusals name its first entry.
picture_plan plan_group(byte_span file, const archive_table& table, std::int32_t i, palette_state& palettes,
                        std::int32_t& blocks_decoded) {
    const unpack_result base = decode(span_from(file, table.starts[i]), image_buffer, image_buffer_size, blocks_decoded);
    if (base.produced < 0) return refused_plan(i, base.why);
    const unpack_result layer =
        decode(span_from(file, table.starts[i + 1]), layer_buffer, layer_buffer_size, blocks_decoded);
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
    return plan;
}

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
    const refusal unmade = write_plan(plan, run.palettes, sink, run.outputs.format);
    // A 16-bit or composite picture's PNG is RGBA.
    const bool rgba = run.outputs.format == image_format::png && plan.bits == 24;
    if (!finish_output(run.outputs, run.report, placed, create_failure, plan.width, plan.height, rgba ? 32 : plan.bits))
        return;
    if (is_refused(unmade)) report(run.report, unmade);
    const refusal cut = cut_short_refusal(plan);
    if (is_refused(cut)) report(run.report, cut);
}

// Any file that is neither one TIM image nor one packed block: an archive,
// whose pictures are written in table order.
void walk_archive(timconv_run& run, byte_span file, const char* stem) {
    const archive_table table = read_archive_table(file);
    if (is_refused(table.why)) {
        report(run.report, table.why);
        return;
    }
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
    // Whether a later lone packed picture points at the same block.
    bool repeated_later[max_archive_entries] = {};
    for (std::int32_t p = 0; p < list.count; ++p)
        for (std::int32_t q = p + 1; q < list.count && !repeated_later[p]; ++q)
            repeated_later[p] = list.pictures[p].kind == picture_kind::packed &&
                                list.pictures[q].kind == picture_kind::packed &&
                                table.starts[list.pictures[q].entry] == table.starts[list.pictures[p].entry];
    run.memo.valid = false;
    for (std::int32_t p = 0; p < list.count; ++p) {
        const archive_picture& picture = list.pictures[p];
        const picture_plan plan =
            plan_picture(file, table, picture, run.palettes, run.blocks_decoded, &run.memo, repeated_later[p]);
        write_picture(run, plan, picture.entry, stem, picture.number);
    }
    run.report.entry = -1;
}

}  // namespace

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
    if (memo != nullptr) memo->valid = false;  // the group decodes over image_buffer and layer_buffer
    return plan_group(file, table, picture.entry, palettes, blocks_decoded);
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

std::uint64_t plan_word_digest(const picture_plan& plan, const palette_state& palettes) {
    std::uint64_t digest = word_digest_start(plan.width, plan.height);
    const std::size_t count = static_cast<std::size_t>(plan.width) * static_cast<std::size_t>(plan.height);
    const auto word_of = [](const std::uint8_t* at) { return at[0] | std::uint32_t{at[1]} << 8; };
    if (plan.kind == plan_kind::words) {
        for (std::size_t k = 0; k < count; ++k) digest = word_digest_add(digest, word_of(image_buffer + 2 * k));
        return digest;
    }
    if (plan.kind != plan_kind::tim) return digest;
    const byte_span pixels = span_from(plan.tim, plan.layout.header.pixels);  // missing bytes read as zero
    for (std::size_t k = 0; k < count; ++k) {
        std::uint32_t word = 0;
        if (plan.layout.bits == 24) {
            word = get_u16le(pixels, 2 * k);
        } else {
            const std::uint32_t index =
                plan.layout.bits == 4 ? get_u8(pixels, k / 2) >> (4 * (k % 2)) & 0xF : get_u8(pixels, k);
            word = word_of(palettes.words + 2 * index);
        }
        digest = word_digest_add(digest, word);
    }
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
    run.memo.valid = false;
    run.blocks_decoded = 0;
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

void convert_file(timconv_run& run, const char* path, const char* stem) {
    run.report.entry = -1;
    const file_read read = read_whole_file(path, file_buffer, file_buffer_size);
    if (read.open_error != 0) {
        std::printf("file open error![%s]\n", run.report.path);
        fail_file(run.report, std::strerror(read.open_error));
        return;
    }
    if (read.size < 0) {
        report(run.report, read.why);
        return;
    }
    convert_bytes(run, file_buffer, static_cast<std::int32_t>(read.size), stem);
}
