#include "driver/listing.h"

#include <cstdio>

#include "common/shared.h"
#include "driver/output.h"
#include "image/tim.h"

// The columns, separated by tabs: the picture's number (two hexadecimal
// digits, as in its name), its entry or entries in the offset table, its
// kind, its size in pixels, its colour rows, how many of its colour words
// are transparent (0x0000) and how many have the transparency bit (bit 15)
// set, the bytes it takes in the file and the bytes its packed blocks
// decode to, and the name of the BMP timconv writes for it. A value that
// does not apply is "-".
//
// Where converting writes more files of a picture (--palettes: one for
// each colour row after the first; --layers: a composite group's base and
// sprite sheet), each has a line of its own after its picture's, so that
// the name column names every file converting writes: the picture's
// number, the part's entry, its kind ("colour row K", "base layer",
// "sprite sheet"), its size, for a colour row the transparent and STP
// words of that row, and its name; "-" in the columns its picture's line
// counts already (rows, stored, decoded bytes), so that a column's sum
// stays the file's.

namespace {

// Text of one column, at most a name.
struct cell {
    char text[path_capacity + 32];
};

cell number_cell(long long value) {
    cell c;
    if (value < 0)
        std::snprintf(c.text, sizeof c.text, "-");
    else
        std::snprintf(c.text, sizeof c.text, "%lld", value);
    return c;
}

// Colour words counted: the transparent ones and the ones with bit 15.
struct word_count {
    long long transparent;
    long long stp;
};

word_count count_words(const std::uint8_t* words, std::size_t count) {
    word_count counted{0, 0};
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t word = words[2 * k] | words[2 * k + 1] << 8;
        counted.transparent += word == 0 ? 1 : 0;
        counted.stp += (word & 0x8000) != 0 ? 1 : 0;
    }
    return counted;
}

// The colour words that a TIM image holds: an indexed one's colour table,
// a 16-bit one's pixels (only those in the image).
word_count tim_words(byte_span tim, const tim_layout& layout) {
    if (layout.bits == 24) return count_words(span_from(tim, layout.header.pixels).data, layout.present / 2);
    const std::size_t there = span_from(tim, clut_words_offset).size;
    const std::size_t bytes = layout.header.clut_bytes < there ? layout.header.clut_bytes : there;
    return count_words(span_from(tim, clut_words_offset).data, bytes / 2);
}

void print_line(const char* number, const char* entry, const char* kind, const char* size, long long rows,
                const word_count* words, long long stored, long long decoded, const char* name) {
    std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", number, entry, kind, size, number_cell(rows).text,
                number_cell(words != nullptr ? words->transparent : -1).text,
                number_cell(words != nullptr ? words->stp : -1).text, number_cell(stored).text,
                number_cell(decoded).text, name);
}

// The bytes that entries `first` to `last` take in the file (an end past
// the file's is read as zeros, which the file does not hold).
long long stored_bytes(const archive_table& table, std::int32_t first, std::int32_t last) {
    const long long end = table.ends[last] < table.file_size ? table.ends[last] : static_cast<long long>(table.file_size);
    return end - table.starts[first];
}

// The picture's number as its name has it, or "-".
cell number_of(const archive_picture& picture) {
    cell number;
    if (picture.number < 0)
        std::snprintf(number.text, sizeof number.text, "-");
    else
        std::snprintf(number.text, sizeof number.text, "%02X", static_cast<unsigned>(picture.number));
    return number;
}

// The line of one more file of a picture (a colour row's, a layer's):
// its name when it is written (claimed for the run), else "-".
void print_part(timconv_run& run, const archive_picture& picture, std::int32_t entry, const char* kind,
                const picture_plan* plan, const word_count* words, bool written, const char* stem,
                const char* suffix) {
    cell entry_text;
    cell size;
    cell name;
    if (entry < 0)
        std::snprintf(entry_text.text, sizeof entry_text.text, "-");
    else
        std::snprintf(entry_text.text, sizeof entry_text.text, "%d", static_cast<int>(entry));
    if (plan != nullptr)
        std::snprintf(size.text, sizeof size.text, "%lld x %lld", static_cast<long long>(plan->width),
                      static_cast<long long>(plan->height));
    else
        std::snprintf(size.text, sizeof size.text, "-");
    run.report.entry = entry;
    written = written && claim_name(run.outputs, run.report, stem, picture.number, suffix);
    std::snprintf(name.text, sizeof name.text, "-");
    if (written) output_name(name.text, sizeof name.text, stem, picture.number, run.outputs.format, suffix);
    print_line(number_of(picture).text, entry_text.text, kind, size.text, -1, words, -1, -1, name.text);
}

// With --palettes, after the line of an indexed picture that converting
// writes: a line for each colour row after the first.
void list_rows(timconv_run& run, const archive_picture& picture, const picture_plan& plan, byte_span tim,
               const char* stem) {
    const std::int64_t rows = colour_rows(plan.layout, tim);
    for (std::int64_t row = 1; row < rows; ++row) {
        // The row's words that the image holds.
        const std::size_t at = colour_row_offset(plan.layout, row);
        const std::size_t there = span_from(tim, at).size / 2;
        const std::size_t colours = static_cast<std::size_t>(plan.layout.colours);
        const word_count counted = count_words(span_from(tim, at).data, colours < there ? colours : there);
        char kind[48];
        std::snprintf(kind, sizeof kind, "colour row %lld", static_cast<long long>(row));
        char suffix[32];
        colour_row_suffix(suffix, sizeof suffix, row);
        print_part(run, picture, picture.entry, kind, &plan, &counted, true, stem, suffix);
    }
}

// With --layers, after a composite group's line: the lines of its base and
// sprite sheet, after the lines that converting them prints.
void list_layers(timconv_run& run, byte_span file, const archive_table& table, const archive_picture& group,
                 const char* stem) {
    for (std::int32_t layer = 0; layer < 2; ++layer) {
        palette_state colours;
        const picture_plan plan = plan_group_layer(file, table, group.entry, layer, colours, run.blocks_decoded);
        const bool written = report_plan(run.report, plan);
        print_part(run, group, group.entry + layer, layer == 0 ? "base layer" : "sprite sheet",
                   written ? &plan : nullptr, nullptr, written, stem,
                   layer == 0 ? base_layer_suffix : sprites_layer_suffix);
        const refusal cut = cut_short_refusal(plan);
        if (written && is_refused(cut)) report(run.report, cut);
    }
    run.report.entry = -1;
}

// The line of one picture, after the lines that converting it prints, and
// the lines of the more files converting writes of it.
void list_picture(timconv_run& run, byte_span file, const archive_table& table, const archive_picture& picture,
                  long long stored, const char* stem) {
    const picture_plan plan =
        plan_picture(file, table, picture, run.palettes, run.blocks_decoded, nullptr, false);
    bool written = report_plan(run.report, plan);
    run.report.entry = picture.entry;
    written = written && claim_name(run.outputs, run.report, stem, picture.number);
    const cell number = number_of(picture);
    cell entry;
    cell kind;
    cell size;
    cell name;
    if (picture.entry < 0)
        std::snprintf(entry.text, sizeof entry.text, "-");
    else if (picture.kind == picture_kind::group)
        std::snprintf(entry.text, sizeof entry.text, "%d-%d", static_cast<int>(picture.entry),
                      static_cast<int>(picture.entry + group_entries - 1));
    else
        std::snprintf(entry.text, sizeof entry.text, "%d", static_cast<int>(picture.entry));
    std::snprintf(size.text, sizeof size.text, "-");
    byte_span tim{};
    long long rows = -1;
    word_count counted{};
    bool words_known = false;
    const bool packed = picture.kind == picture_kind::packed;
    if (picture.kind == picture_kind::group) {
        std::snprintf(kind.text, sizeof kind.text, "composite group");
        if (plan.kind == plan_kind::words) {
            std::snprintf(size.text, sizeof size.text, "%lld x %lld", static_cast<long long>(plan.width),
                          static_cast<long long>(plan.height));
            counted = count_words(image_buffer, static_cast<std::size_t>(plan.width * plan.height));
            words_known = true;
        }
    } else if (plan.layout.picture) {
        const tim_layout& layout = plan.layout;
        std::snprintf(kind.text, sizeof kind.text, "%sTIM %d-bit", packed ? "packed " : "",
                      static_cast<int>(layout.bits == 24 ? 16 : layout.bits));
        std::snprintf(size.text, sizeof size.text, "%lld x %lld", static_cast<long long>(layout.width),
                      static_cast<long long>(layout.height));
        // The image as plan_picture read it: in the file, or decoded.
        tim = packed ? byte_span{image_buffer, static_cast<std::size_t>(plan.decoded)}
                     : span_from(file, picture.entry < 0 ? 0 : table.starts[picture.entry]);
        if (layout.bits != 24) rows = colour_rows(layout, tim);
        counted = tim_words(tim, layout);
        words_known = true;
    } else {
        std::snprintf(kind.text, sizeof kind.text, packed ? "packed" : "other");
    }
    std::snprintf(name.text, sizeof name.text, "-");
    if (written) output_name(name.text, sizeof name.text, stem, picture.number, run.outputs.format);
    print_line(number.text, entry.text, kind.text, size.text, rows, words_known ? &counted : nullptr, stored,
               plan.decoded, name.text);
    run.report.entry = picture.entry;
    const refusal cut = cut_short_refusal(plan);
    if (written && is_refused(cut)) report(run.report, cut);
    // The more files, in the order converting writes them.
    if (written && run.choices.rows && plan.kind == plan_kind::tim && plan.bits != 24)
        list_rows(run, picture, plan, tim, stem);
    if (run.choices.layers && plan.kind == plan_kind::words) list_layers(run, file, table, picture, stem);
    run.report.entry = -1;
}

// The line of an entry that is no part of a picture.
void list_entry(byte_span file, const archive_table& table, std::int32_t i) {
    cell entry;
    std::snprintf(entry.text, sizeof entry.text, "%d", static_cast<int>(i));
    if (table.faults[i] != entry_fault::none) {
        print_line("-", entry.text, "other", "-", -1, nullptr, -1, -1, "-");
        return;
    }
    const long long stored = stored_bytes(table, i, i);
    const byte_span block{file.data + table.starts[i], static_cast<std::size_t>(stored)};
    if (table.kinds[i] == block_kind::clut) {
        // Its colour table, read as an indexed image's (rows of 256).
        const tim_header header = read_indexed_header(block);
        const std::size_t there = span_from(block, clut_words_offset).size;
        const std::size_t bytes = header.clut_bytes < there ? header.clut_bytes : there;
        const word_count counted = count_words(span_from(block, clut_words_offset).data, bytes / 2);
        const long long words = static_cast<long long>(header.clut_bytes / 2);
        print_line("-", entry.text, "palette block", "-", words == 0 ? 0 : words < 256 ? 1 : words / 256, &counted,
                   stored, -1, "-");
        return;
    }
    print_line("-", entry.text, table.kinds[i] == block_kind::layout ? "layout" : "other", "-", -1, nullptr, stored,
               -1, "-");
}

}  // namespace

void print_list_header() {
    std::printf("number\tentry\tkind\tsize\trows\ttransparent\tstp\tstored\tdecoded\tname\n");
}

void list_file(timconv_run& run, byte_span file, const char* stem) {
    run.report.entry = -1;
    const block_kind kind = classify_file(file);
    if (kind != block_kind::other) {
        const archive_table no_table{};
        const archive_picture whole{-1, -1, kind == block_kind::tim ? picture_kind::tim : picture_kind::packed};
        list_picture(run, file, no_table, whole, static_cast<long long>(file.size), stem);
        return;
    }
    const archive_table table = read_archive_table(file);
    if (is_refused(table.why)) {
        report(run.report, table.why);
        return;
    }
    const picture_list list = archive_pictures(run, table);
    std::int32_t p = 0;
    for (std::int32_t i = 0; i < table.entries; ++i) {
        if (p < list.count && list.pictures[p].entry == i) {
            const archive_picture& picture = list.pictures[p++];
            const std::int32_t last = picture.kind == picture_kind::group ? i + group_entries - 1 : i;
            list_picture(run, file, table, picture, stored_bytes(table, i, last), stem);
            i = last;
            continue;
        }
        list_entry(file, table, i);
    }
}
