// The disc writer on an image that is the input: every file the reader
// finds is given a new file (of a size the input's first bytes pick, some
// larger than the file's sectors) and the change built, checked, copied
// and written as a patch. The input: byte 0 picks the form (0: 2,048-byte
// sectors, 1: raw Mode 1, 2: raw Mode 2 Form 1 wrapped around each 2,048
// bytes), bytes 1-2 the new file's size (little-endian, times 4), and the
// rest is the image from sector 16 on (sectors 0 to 15 are zero).
// What must hold: a change that is built passes its own check; it changes
// only the file's sectors and its record's sector; the copy and the patch
// applied by the tests' applier give the same image; and the disc reader
// finds in the copy the new file at its new size, byte for byte, where
// the read-back through the change laid over the original does.
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/shared.h"
#include "disc/image.h"
#include "disc/sector_codes.h"
#include "disc/iso9660.h"
#include "disc/write.h"
#include "fuzz_setup.h"
#include "tools/ppf_apply.h"

namespace {

constexpr std::size_t max_sectors = 64;
std::uint8_t image_bytes[(max_sectors + 16) * raw_sector_size];
// One byte more than an image: fmemopen keeps the last byte of its buffer
// for a terminating zero.
std::uint8_t copy_bytes[(max_sectors + 16) * raw_sector_size + 1];
std::uint8_t new_bytes[file_buffer_size];
std::uint8_t read_back[file_buffer_size];
disc_rewrite rewrite;

struct writer_check {
    const disc_image* image;
    std::FILE* file;
    std::size_t total;
    std::size_t new_size;
    std::int32_t files;
};

// The first files the walk finds, taken on after it (a look-up of the
// copy is a walk of its own).
constexpr std::int32_t most_files = 4;
disc_file found_files[most_files];
std::int32_t found_count = 0;

void collect(void*, const disc_file& entry) {
    if (entry.is_directory || is_refused(entry.why) || found_count >= most_files) return;
    found_files[found_count++] = entry;
}

void check_file(writer_check& check, const disc_file& entry) {
    ++check.files;
    const disc_image& image = *check.image;
    // A size near the file's own, or the picked one.
    const std::size_t size = check.files % 2 == 0 ? check.new_size : entry.size > 100 ? entry.size - 100 : entry.size;
    for (std::size_t i = 0; i < size; ++i) new_bytes[i] = static_cast<std::uint8_t>(i * 17 + entry.extent);
    const refusal built = build_rewrite(check.file, image, entry, new_bytes, size, rewrite);
    if (is_refused(built)) return;
    if (is_refused(check_rewrite(image, rewrite, new_bytes, size))) __builtin_trap();

    std::FILE* copy = fmemopen(copy_bytes, check.total + 1, "w+b");
    if (copy == nullptr) return;
    std::uint8_t buffer[3 * raw_sector_size];
    if (!copy_with_rewrite(check.file, copy, image, rewrite, buffer, sizeof buffer)) __builtin_trap();
    // Only the file's new sectors and its record's sector differ.
    const std::size_t stored = static_cast<std::size_t>(stored_sector_size(image.format));
    for (std::size_t s = 0; s < check.total / stored; ++s) {
        const bool changed = std::memcmp(copy_bytes + s * stored, image_bytes + s * stored, stored) != 0;
        const bool allowed = static_cast<std::int64_t>(s) == rewrite.record_sector ||
                             (static_cast<std::int64_t>(s) >= rewrite.first_sector &&
                              static_cast<std::int64_t>(s) < rewrite.first_sector + rewrite.sectors);
        if (changed && !allowed) __builtin_trap();
    }
    // The patch turns the original into the copy.
    static std::vector<std::uint8_t> patch(4 * sizeof image_bytes);
    byte_sink sink = memory_sink(patch.data(), patch.size());
    if (!put_rewrite_patch(sink, check.file, image, rewrite, "fuzz")) __builtin_trap();
    std::vector<std::uint8_t> patched(image_bytes, image_bytes + check.total);
    const ppf_applied applied = apply_ppf(patched, std::vector<std::uint8_t>(patch.begin(), patch.begin() + sink.size), false);
    if (!applied.ok || std::memcmp(patched.data(), copy_bytes, check.total) != 0) __builtin_trap();
    // The reader finds the new file in the copy (where the path leads to the
    // record that was changed: a hostile disc may hold another before it).
    const disc_lookup found = find_disc_file(copy, image, entry.path);
    if (found.found && !is_refused(found.file.why) && found.file.record_sector == entry.record_sector &&
        found.file.record_offset == entry.record_offset) {
        if (found.file.size != size) __builtin_trap();
        const file_read read = read_disc_file(copy, image, found.file, read_back, sizeof read_back);
        if (read.size >= 0 && (read.size != static_cast<std::int64_t>(size) || std::memcmp(read_back, new_bytes, size) != 0))
            __builtin_trap();
    }
    // Reading the original with the change laid over it is reading the
    // copy: the read-back before writing accepts exactly where the copy
    // reads back as the new file.
    const disc_lookup in_copy = find_disc_file(copy, image, entry.path);
    const file_read copy_read = in_copy.found ? read_disc_file(copy, image, in_copy.file, read_back, sizeof read_back)
                                              : file_read{-1, 0, {}};
    const bool copy_holds = copy_read.size == static_cast<std::int64_t>(size) && std::memcmp(read_back, new_bytes, size) == 0;
    const bool overlay_holds =
        !is_refused(read_back_rewrite(check.file, image, entry.path, rewrite, new_bytes, size, read_back, sizeof read_back));
    if (copy_holds != overlay_holds) __builtin_trap();
    std::fclose(copy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = fuzz_setup();
    (void)ready;
    if (size < 3) return 0;
    const std::uint8_t form = data[0] % 3;
    const std::size_t new_size = (static_cast<std::size_t>(data[1]) | static_cast<std::size_t>(data[2]) << 8) * 4;
    const byte_span input{data + 3, size - 3};
    const std::size_t stored = form == 0 ? user_data_size : raw_sector_size;
    std::size_t sectors = (input.size + user_data_size - 1) / user_data_size;
    if (sectors > max_sectors) sectors = max_sectors;
    const std::size_t total = (16 + sectors) * stored;
    std::memset(image_bytes, 0, total);
    for (std::size_t s = 0; s < 16 + sectors; ++s) {
        std::uint8_t* sector = image_bytes + s * stored;
        const byte_span piece = s >= 16 ? span_from(input, (s - 16) * user_data_size) : byte_span{nullptr, 0};
        const std::size_t count = piece.size < static_cast<std::size_t>(user_data_size) ? piece.size : user_data_size;
        std::uint8_t* user = sector;
        if (form != 0) {
            set_sector_header(sector, static_cast<std::int32_t>(s), form == 1 ? 1 : 2);
            user = sector + (form == 1 ? mode1_data_offset : mode2_data_offset);
            if (form == 2) sector[subheader_offset + subheader_submode] = sector[subheader_offset + 4 + subheader_submode] = submode_data;
        }
        if (count > 0) std::memcpy(user, piece.data, count);
    }
    std::FILE* file = fmemopen(image_bytes, total, "rb");
    if (file == nullptr) return 0;
    const image_open opened = describe_data_file(file, "fuzz.bin", false, 0);
    if (!is_refused(opened.why)) {
        writer_check check{&opened.image, file, total, new_size, 0};
        found_count = 0;
        walk_disc(file, opened.image, collect, nullptr);
        for (std::int32_t k = 0; k < found_count; ++k) check_file(check, found_files[k]);
    }
    std::fclose(file);
    return 0;
}
