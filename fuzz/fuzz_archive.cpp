// The whole conversion of one file, as fuzz_convert, with a mutator that
// knows the archive's structure: it takes the input apart along its offset
// table and changes it block by block, so that the table stays consistent
// and packed blocks stay packed blocks (decoded, changed and packed again
// by the program's own encoder) instead of falling apart at the first
// flipped bit. Inputs that are no archive are mutated as bytes.
#include <cstdint>
#include <cstring>
#include <random>

#include "driver/convert.h"
#include "fuzz_setup.h"
#include "tools/buffers.h"
#include "pack/pack.h"
#include "unpack/unpack.h"

// libFuzzer's own byte mutator; the replay driver, which never mutates,
// links this stand-in instead.
extern "C" [[gnu::weak]] std::size_t LLVMFuzzerMutate(std::uint8_t*, std::size_t size, std::size_t) { return size; }

namespace {

constexpr std::size_t max_blocks = 256;
constexpr std::size_t block_room = 64 * 1024;  // the largest block the mutator builds

struct parts {
    std::size_t count;
    std::size_t start[max_blocks];
    std::size_t size[max_blocks];
};

std::uint8_t scratch[block_room];
std::uint8_t decoded[image_buffer_size];
std::uint8_t rebuilt[file_buffer_size];
std::uint8_t blocks[file_buffer_size];

std::uint32_t u24(const std::uint8_t* p) { return p[0] | p[1] << 8 | std::uint32_t{p[2]} << 16; }

// The blocks of an archive whose table is consistent: starts in order,
// inside the file, the first right after the table.
bool split(const std::uint8_t* data, std::size_t size, parts& p) {
    if (size < 4) return false;
    std::size_t table = data[0] | data[1] << 8;
    if (table == 0 || table % 4 != 0 || table > 4 * max_blocks || table > size) return false;
    p.count = table / 4;
    for (std::size_t i = 0; i < p.count; ++i) {
        std::size_t start = u24(data + 4 * i);
        std::size_t end = i + 1 < p.count ? u24(data + 4 * i + 4) : size;
        if (start < table || start > end || end > size) return false;
        p.start[i] = start;
        p.size[i] = end - start;
    }
    return p.start[0] == table;
}

// Writes `count` blocks (their bytes one after another in `blocks`) as an
// archive into `out`; its size, or 0 when it does not fit.
std::size_t join(const std::size_t* sizes, std::size_t count, std::uint8_t* out, std::size_t max_size) {
    std::size_t total = 4 * count;
    for (std::size_t i = 0; i < count; ++i) total += sizes[i];
    if (count == 0 || total > max_size || total > 0xFFFFFF) return 0;
    std::size_t at = 4 * count, from = 0;
    for (std::size_t i = 0; i < count; ++i) {
        out[4 * i] = static_cast<std::uint8_t>(at);
        out[4 * i + 1] = static_cast<std::uint8_t>(at >> 8);
        out[4 * i + 2] = static_cast<std::uint8_t>(at >> 16);
        out[4 * i + 3] = 0;
        std::memcpy(out + at, blocks + from, sizes[i]);
        at += sizes[i];
        from += sizes[i];
    }
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = fuzz_setup();
    (void)ready;
    if (size > static_cast<std::size_t>(file_buffer_size)) return 0;
    timconv_run& run = test_run();
    start_outputs(run.outputs, run.outputs.unnamed_wanted);
    run.blocks_decoded = 0;
    convert_bytes(run, data, static_cast<std::int32_t>(size), "A");
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    static parts p;
    std::mt19937 rng(seed);
    if (!split(data, size, p) || rng() % 8 == 0) return LLVMFuzzerMutate(data, size, max_size);
    if (max_size > sizeof rebuilt) max_size = sizeof rebuilt;

    // Every block copied out, one of them changed on the way.
    std::size_t sizes[max_blocks];
    std::size_t count = 0, used = 0;
    const std::size_t chosen = rng() % p.count;
    const auto operation = static_cast<unsigned>(rng() % 5);
    for (std::size_t i = 0; i < p.count; ++i) {
        const std::uint8_t* block = data + p.start[i];
        std::size_t length = p.size[i];
        if (i == chosen && operation == 3) continue;  // a block left out
        const std::size_t need = 2 * length + block_room + (i + 1 < p.count ? p.size[i + 1] : 0);
        if (used + need > sizeof blocks) return LLVMFuzzerMutate(data, size, max_size);
        std::uint8_t* to = blocks + used;
        if (i != chosen || operation == 3 || operation == 4) {
            std::memcpy(to, block, length);
        } else if (operation == 0 || operation == 1) {
            // The block's bytes themselves, or (1) what a packed block
            // decodes to, changed and packed again.
            std::size_t n = length < block_room ? length : block_room;
            std::memcpy(scratch, block, n);
            if (operation == 1) {
                std::int32_t got = unpack_block(byte_span{block, length}, decoded, 65536).produced;
                if (got > 0) {
                    std::size_t m = LLVMFuzzerMutate(decoded, static_cast<std::size_t>(got), 65536);
                    pack_options options;
                    options.window = 1u << (8 + static_cast<unsigned>(rng() % 8));
                    options.segment_symbols = static_cast<std::uint32_t>(1 + rng() % 20000);
                    options.find_matches = rng() % 4 != 0;
                    std::int64_t packed = encode_block(byte_span{decoded, m}, to, block_room, options);
                    if (packed > 0) {
                        sizes[count++] = static_cast<std::size_t>(packed);
                        used += static_cast<std::size_t>(packed);
                        continue;
                    }
                }
            }
            n = LLVMFuzzerMutate(scratch, n, block_room);
            std::memcpy(to, scratch, n);
            length = n;
        } else {  // 2: the block twice
            std::memcpy(to, block, length);
            if (count + 1 < max_blocks && used + 2 * length <= sizeof blocks) {
                sizes[count++] = length;
                used += length;
                to = blocks + used;
                std::memcpy(to, block, length);
            }
        }
        if (operation == 4 && i == chosen && i + 1 < p.count) {
            // Swapped with the next one.
            const std::uint8_t* next = data + p.start[i + 1];
            std::memcpy(to, next, p.size[i + 1]);
            std::memcpy(to + p.size[i + 1], block, length);
            sizes[count++] = p.size[i + 1];
            sizes[count++] = length;
            used += p.size[i + 1] + length;
            ++i;
            continue;
        }
        sizes[count++] = length;
        used += length;
    }
    std::size_t total = join(sizes, count, rebuilt, max_size);
    if (total == 0) return LLVMFuzzerMutate(data, size, max_size);
    std::memcpy(data, rebuilt, total);
    return total;
}
