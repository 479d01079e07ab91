/*
 * Walks a patch from front to back: the 60-byte header, the 1,024-byte check block if there is
 * one, then records up to the end. A refusal returns at once with its reason in `why`, and `ok` is
 * set only after the last record. Records are applied as they are read, so a refusal at a later
 * one leaves the earlier ones in the image.
 */
#include "tools/ppf_apply.h"

#include <algorithm>

ppf_applied apply_ppf(std::vector<std::uint8_t>& image, const std::vector<std::uint8_t>& patch, bool undo) {
    ppf_applied result{false, "", "", false, false, 0, 0};
    if (patch.size() < 60 || std::string(patch.begin(), patch.begin() + 5) != "PPF30" || patch[5] != 2) {
        result.why = "no PPF 3.0 header";
        return result;
    }
    result.description.assign(patch.begin() + 6, patch.begin() + 56);
    if (patch[56] != 0) {
        result.why = "not a BIN image patch";
        return result;
    }
    result.block_check = patch[57] == 1;
    result.undo_data = patch[58] == 1;
    std::size_t at = 60;
    if (result.block_check) {
        if (patch.size() < at + 1024) {
            result.why = "the check block is cut short";
            return result;
        }
        // The size is tested first, so the comparison stays within the image.
        if (image.size() < 0x9320 + 1024 ||
            !std::equal(patch.begin() + at, patch.begin() + at + 1024, image.begin() + 0x9320)) {
            result.why = "the image is not the one the patch was made for";
            return result;
        }
        at += 1024;
    }
    if (undo && !result.undo_data) {
        result.why = "the patch has no undo data";
        return result;
    }
    while (at < patch.size()) {
        if (patch.size() - at < 9) {
            result.why = "a record cut short";
            return result;
        }
        std::uint64_t offset = 0;
        for (int i = 0; i < 8; ++i) offset |= static_cast<std::uint64_t>(patch[at + i]) << (8 * i);
        const std::size_t count = patch[at + 8];
        // With undo data a record holds the new bytes and then as many old ones: a count of 4
        // carries 8 bytes.
        const std::size_t carried = count * (result.undo_data ? 2 : 1);
        at += 9;
        if (count == 0 || patch.size() - at < carried) {
            result.why = "a record cut short";
            return result;
        }
        // Subtracting after the first test avoids offset + count, which could wrap round for an
        // offset near the 64-bit limit.
        if (offset > image.size() || image.size() - offset < count) {
            result.why = "a record past the image's end";
            return result;
        }
        // The old bytes lie `count` bytes after the new ones.
        const std::size_t source = at + (undo ? count : 0);
        std::copy(patch.begin() + source, patch.begin() + source + count, image.begin() + offset);
        at += carried;
        ++result.records;
        if (count > result.longest_record) result.longest_record = count;
    }
    result.ok = true;
    return result;
}
