// The encoder's parts: the codes (codes.h), the two match finders
// (hash_chains.h, binary_trees.h), the two parses (parse.h) and the block
// writer (block_writer.h); here, the checks of the options and the order
// of the stream.
#include "pack/pack.h"

#include "pack/block_writer.h"
#include "pack/codes.h"
#include "pack/hash_chains.h"
#include "pack/parse.h"
#include "pack/symbols.h"
#include "unpack/huffman.h"

namespace {

// With table_codes, the widths of the decoder's lookup tables.
code_limits limits_for(const pack_options& options) {
    if (options.table_codes) return {literal_table_bits, aux_table_bits};
    return {max_code_length, max_code_length};
}

}  // namespace

std::int64_t encode_stream(byte_span data, std::uint8_t* out, std::size_t capacity,
                           const pack_options& options) {
    if (options.window < 1 || options.window > max_window) return pack_bad_options;
    if (options.segment_symbols < 1 || options.segment_symbols > max_segment_symbols) return pack_bad_options;
    if (data.size > pack_input_capacity) return pack_input_too_long;
    pack_report report;
    if (options.report != nullptr) {
        report.match_log = options.report->match_log;
        report.match_log_capacity = options.report->match_log_capacity;
    }
    const code_limits limits = limits_for(options);
    bit_writer writer{out, capacity, 0, 0, 0, false};
    if (data.size > 0) {
        // Everything in segments of at most segment_symbols symbols; the last one
        // ends the stream.
        const std::uint32_t end = static_cast<std::uint32_t>(data.size);
        if (options.find_matches && options.cost_parse) {
            put_cost_parse(writer, data, end, options, limits, report);
        } else {
            build_hash_chains(data);
            put_lazy_parse(writer, data, end, options, limits, report);
        }
        flush_bits(writer);
    }
    if (writer.overflow) return pack_no_room;
    if (options.report != nullptr) *options.report = report;
    return static_cast<std::int64_t>(writer.used);
}

std::int64_t encode_block(byte_span data, std::uint8_t* out, std::size_t capacity,
                          const pack_options& options) {
    if (capacity < static_cast<std::size_t>(header_size)) return pack_no_room;
    std::int64_t length = encode_stream(data, out + header_size, capacity - header_size, options);
    if (length < 0) return length;
    return frame_block(out, capacity, length);
}
