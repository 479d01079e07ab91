// The decoding part of the batch run on its own: every packed block of a
// corpus folder (files that are one packed block, and packed entries of
// archives), decoded by unpack_block, and the same decoded bytes decoded by
// libdeflate from raw deflate made at its highest level. It shows how much
// of the batch time any decoder of the fastest kind would need, with no
// file work and no BMP writing.
//
// It runs in rounds: each round times one pass of each decoder over all
// blocks, the two in a fresh random order. It prints every round's two
// times, then the medians and the median of the per-round speed ratios
// unpack_block / libdeflate with the lowest and highest round.
//
// Usage: corpus_decode FOLDER [ROUNDS [SEED]]   (15 rounds; a fresh seed)
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "common/shared.h"
#include "archive/archive.h"
#include "driver/report.h"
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
    if (classify_file(whole) == block_kind::packed) {
        out.push_back(file);
        return;
    }
    const std::uint32_t entries = get_u16le(whole, 0) / 4;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint32_t start = get_u24le(whole, 4 * i);
        const std::uint32_t end = i + 1 == entries ? static_cast<std::uint32_t>(file.size()) : get_u24le(whole, 4 * i + 4);
        if (start > file.size() || end < start || end > file.size()) continue;
        if (classify_block(span_from(whole, start), static_cast<std::int32_t>(end - start)) == block_kind::packed)
            out.emplace_back(file.begin() + start, file.begin() + end);
    }
}

template <typename F>
double milliseconds(F&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: corpus_decode FOLDER [ROUNDS [SEED]]\n");
        return 2;
    }
    const int rounds = argc >= 3 ? std::atoi(argv[2]) : 15;
    if (rounds < 1) {
        std::fprintf(stderr, "corpus_decode: ROUNDS must be positive\n");
        return 2;
    }
    const std::uint64_t seed = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : std::random_device{}();
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1]))
        if (entry.is_regular_file()) paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());

    std::vector<bytes> raw;
    for (const auto& path : paths) collect(read_whole(path), raw);

    static std::uint8_t destination[image_buffer_size];
    run_report lines{"corpus_decode", "corpus_decode", -1, false, false, false, {}};
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(12);
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    std::vector<packed_block> blocks;
    std::size_t packed_total = 0, decoded_total = 0;
    for (bytes& block : raw) {
        const unpack_result result = unpack_block(byte_span{block.data(), block.size()}, destination, image_buffer_size);
        const std::int32_t n = result.produced;
        if (n < 0) report(lines, result.why);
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

    // Every pass decodes every block; a pass of unpack_block is checked
    // against the decoded bytes once before the rounds.
    for (const packed_block& b : blocks) {
        const std::int32_t n = unpack_block(byte_span{b.packed.data(), b.packed.size()}, destination, image_buffer_size).produced;
        if (n != static_cast<std::int32_t>(b.decoded.size()) || !std::equal(b.decoded.begin(), b.decoded.end(), destination)) {
            std::fprintf(stderr, "unpack_block does not give the same bytes twice\n");
            return 1;
        }
    }
    std::size_t sink = 0;
    auto ours = [&] {
        for (const packed_block& b : blocks)
            sink += static_cast<std::size_t>(
                unpack_block(byte_span{b.packed.data(), b.packed.size()}, destination, image_buffer_size).produced);
    };
    auto theirs = [&] {
        for (const packed_block& b : blocks) {
            std::size_t got = 0;
            libdeflate_deflate_decompress(decompressor, b.deflated.data(), b.deflated.size(), destination,
                                          image_buffer_size, &got);
            sink += got;
        }
    };
    ours();  // one pass of each to warm the caches
    theirs();

    std::printf("%zu packed blocks, %zu bytes packed, %zu bytes decoded\n", blocks.size(), packed_total, decoded_total);
    std::printf("%d rounds, seed %llu\n", rounds, static_cast<unsigned long long>(seed));
    std::mt19937_64 order(seed);
    std::vector<double> ours_ms, theirs_ms, ratios;
    for (int r = 0; r < rounds; ++r) {
        double a = 0, b = 0;
        if (std::uniform_int_distribution<int>(0, 1)(order) == 0) {
            a = milliseconds(ours);
            b = milliseconds(theirs);
        } else {
            b = milliseconds(theirs);
            a = milliseconds(ours);
        }
        ours_ms.push_back(a);
        theirs_ms.push_back(b);
        ratios.push_back(b / a);  // speed of unpack_block / speed of libdeflate
        std::printf("round %d unpack_block %.3f ms libdeflate %.3f ms\n", r + 1, a, b);
    }
    std::printf("median unpack_block %.2f ms libdeflate %.2f ms\n", median(ours_ms), median(theirs_ms));
    std::printf("speed unpack_block / libdeflate: median %.2f, lowest %.2f, highest %.2f; best of rounds %.2f\n",
                median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()),
                *std::min_element(theirs_ms.begin(), theirs_ms.end()) / *std::min_element(ours_ms.begin(), ours_ms.end()));
    libdeflate_free_compressor(compressor);
    libdeflate_free_decompressor(decompressor);
    return sink == 0 ? 1 : 0;
}
