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

// The line of one picture, after the lines that converting it prints.
void list_picture(timconv_run& run, byte_span file, const archive_table& table, const archive_picture& picture,
                  long long stored, const char* stem) {
    const picture_plan plan =
        plan_picture(file, table, picture, run.palettes, run.blocks_decoded, nullptr, false);
    bool written = report_plan(run.report, plan);
    run.report.entry = picture.entry;
    written = written && claim_name(run.outputs, run.report, stem, picture.number);
    cell number;
    cell entry;
    cell kind;
    cell size;
    cell name;
    if (picture.number < 0)
        std::snprintf(number.text, sizeof number.text, "-");
    else
        std::snprintf(number.text, sizeof number.text, "%02X", static_cast<unsigned>(picture.number));
    if (picture.entry < 0)
        std::snprintf(entry.text, sizeof entry.text, "-");
    else if (picture.kind == picture_kind::group)
        std::snprintf(entry.text, sizeof entry.text, "%d-%d", static_cast<int>(picture.entry),
                      static_cast<int>(picture.entry + group_entries - 1));
    else
        std::snprintf(entry.text, sizeof entry.text, "%d", static_cast<int>(picture.entry));
    std::snprintf(size.text, sizeof size.text, "-");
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
        const byte_span tim = packed ? byte_span{image_buffer, static_cast<std::size_t>(plan.decoded)}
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
