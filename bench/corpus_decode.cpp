// The decoding part of the batch run on its own: every packed block of a
// corpus folder (files that are one packed block, and packed entries of
// archives), decoded by unpack_block, and the same decoded bytes decoded by
// libdeflate from raw deflate made at its highest level. It shows how much
// of the batch time any decoder of the fastest kind would need, with no
// file work and no BMP writing.
//
// Usage: corpus_decode FOLDER [REPETITIONS]   (best of REPETITIONS, 7)
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/shared.h"
#include "driver/convert.h"
#include "unpack/unpack.h"

namespace {

using bytes = std::vector<std::uint8_t>;

struct packed_block {
    bytes packed;   // the block as it lies in the file
    bytes decoded;  // what unpack_block makes of it
    bytes deflated; // `decoded` as raw deflate, libdeflate level 12
};

bytes read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The packed blocks of one file: the file itself, or the entries of its
// offset table (as the converter reads it: 24-bit starts, each entry up to
// the next start or the end of the file).
void collect(const bytes& file, std::vector<bytes>& out) {
    const byte_span whole{file.data(), file.size()};
    if (classify_block(whole, static_cast<std::int32_t>(file.size())) == BLOCK_PACKED) {
        out.push_back(file);
        return;
    }
    const std::uint32_t entries = get_u16le(whole, 0) / 4;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint32_t start = get_u24le(whole, 4 * i);
        const std::uint32_t end = i + 1 == entries ? static_cast<std::uint32_t>(file.size()) : get_u24le(whole, 4 * i + 4);
        if (start > file.size() || end < start || end > file.size()) continue;
        if (classify_block(span_from(whole, start), static_cast<std::int32_t>(end - start)) == BLOCK_PACKED)
            out.emplace_back(file.begin() + start, file.begin() + end);
    }
}

template <typename F>
double best_ms(int repetitions, F&& run) {
    double best = 1e30;
    for (int r = 0; r < repetitions; ++r) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: corpus_decode FOLDER [REPETITIONS]\n");
        return 2;
    }
    const int repetitions = argc == 3 ? std::atoi(argv[2]) : 7;
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1]))
        if (entry.is_regular_file()) paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());

    std::vector<bytes> raw;
    for (const auto& path : paths) collect(read_whole(path), raw);

    static std::uint8_t destination[image_buffer_size];
    static std::uint8_t window[work_buffer_size];
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(12);
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    std::vector<packed_block> blocks;
    std::size_t packed_total = 0, decoded_total = 0;
    for (bytes& block : raw) {
        const std::int32_t n = unpack_block(byte_span{block.data(), block.size()}, destination, image_buffer_size, window);
        if (n <= 0) continue;
        packed_block b;
        b.decoded.assign(destination, destination + n);
        b.deflated.resize(libdeflate_deflate_compress_bound(compressor, b.decoded.size()));
        b.deflated.resize(libdeflate_deflate_compress(compressor, b.decoded.data(), b.decoded.size(), b.deflated.data(),
                                                      b.deflated.size()));
        packed_total += block.size();
        decoded_total += b.decoded.size();
        b.packed = std::move(block);
        blocks.push_back(std::move(b));
    }

    // Every decoder's output is checked once before anything is timed.
    for (const packed_block& b : blocks) {
        std::size_t got = 0;
        if (libdeflate_deflate_decompress(decompressor, b.deflated.data(), b.deflated.size(), destination,
                                          image_buffer_size, &got) != LIBDEFLATE_SUCCESS ||
            got != b.decoded.size() || !std::equal(b.decoded.begin(), b.decoded.end(), destination)) {
            std::fprintf(stderr, "libdeflate does not give the decoded bytes back\n");
            return 1;
        }
    }

    std::size_t sink = 0;
    const double ours = best_ms(repetitions, [&] {
        for (const packed_block& b : blocks)
            sink += static_cast<std::size_t>(
                unpack_block(byte_span{b.packed.data(), b.packed.size()}, destination, image_buffer_size, window));
    });
    const double theirs = best_ms(repetitions, [&] {
        for (const packed_block& b : blocks) {
            std::size_t got = 0;
            libdeflate_deflate_decompress(decompressor, b.deflated.data(), b.deflated.size(), destination,
                                          image_buffer_size, &got);
            sink += got;
        }
    });
    std::printf("%zu packed blocks, %zu bytes packed, %zu bytes decoded\n", blocks.size(), packed_total, decoded_total);
    std::printf("unpack_block %.2f ms\n", ours);
    std::printf("libdeflate %.2f ms\n", theirs);
    libdeflate_free_compressor(compressor);
    libdeflate_free_decompressor(decompressor);
    return sink == 0 ? 1 : 0;
}
