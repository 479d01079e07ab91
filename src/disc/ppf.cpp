/*
 * Turns the differences between two versions of an image into a PPF 3.0 patch, appended piece by
 * piece to a byte sink. The header has to go in first, then the records of each compared stretch.
 * Both calls need the same `undo`, since the header's flag tells a patcher whether old bytes
 * follow the new ones in each record.
 */
#include "disc/ppf.h"

namespace {

constexpr std::uint8_t ppf_magic[5] = {'P', 'P', 'F', '3', '0'};
constexpr std::uint8_t ppf_encoding = 2;
constexpr std::uint8_t ppf_image_bin = 0;

void put_record(byte_sink& sink, std::uint64_t offset, const std::uint8_t* before, const std::uint8_t* after,
                std::size_t count, bool undo) {
    std::uint8_t head[ppf_record_head_size];
    for (int i = 0; i < 8; ++i) head[i] = static_cast<std::uint8_t>(offset >> (8 * i));
    // One byte holds the count, so the caller keeps it within 1..255.
    head[8] = static_cast<std::uint8_t>(count);
    sink_put(sink, head, sizeof head);
    sink_put(sink, after, count);
    if (undo) sink_put(sink, before, count);
}

}  // namespace

void put_ppf_header(byte_sink& sink, const char* description, const std::uint8_t* check_block, bool undo) {
    std::uint8_t header[ppf_header_size] = {};
    for (int i = 0; i < 5; ++i) header[i] = ppf_magic[i];
    header[5] = ppf_encoding;
    bool ended = false;
    for (std::int32_t i = 0; i < ppf_description_size; ++i) {
        if (!ended && description[i] == 0) ended = true;  // nothing read past its end
        const std::uint8_t c = ended ? ' ' : static_cast<std::uint8_t>(description[i]);
        header[6 + i] = c < 0x20 || c == 0x7F ? '?' : c;
    }
    header[56] = ppf_image_bin;
    // This flag and the block written below go together: a patcher finds the first record by it,
    // at byte 60 or 1,084.
    header[57] = check_block != nullptr ? 1 : 0;
    header[58] = undo ? 1 : 0;
    sink_put(sink, header, sizeof header);
    if (check_block != nullptr) sink_put(sink, check_block, ppf_check_block_size);
}

std::size_t put_ppf_changes(byte_sink& sink, std::uint64_t offset, const std::uint8_t* before,
                            const std::uint8_t* after, std::size_t count, bool undo) {
    std::size_t changed = 0;
    std::size_t at = 0;
    while (at < count) {
        if (before[at] == after[at]) {
            // Equal bytes ahead of a change are never carried.
            ++at;
            continue;
        }
        // A record from `at`: changed bytes, and the equal ones between two
        // of them where carrying them (once, or twice with undo data) costs
        // less than the head of a record of their own.
        const std::size_t longest_gap = undo ? (ppf_record_head_size - 1) / 2 : ppf_record_head_size - 1;
        const std::size_t start = at;
        std::size_t end = at;  // one past the last changed byte taken
        for (std::size_t i = at; i < count && i - start < static_cast<std::size_t>(ppf_record_most); ++i) {
            if (before[i] != after[i]) {
                end = i + 1;
                ++changed;
            } else if (i + 1 - end > longest_gap) {
                break;
            }
        }
        put_record(sink, offset + start, before + start, after + start, end - start, undo);
        // `end` is past `start`, as the byte there differs, so the loop advances; equal bytes
        // scanned beyond `end` are looked at again, but no changed byte is counted twice.
        at = end;
    }
    return changed;
}
