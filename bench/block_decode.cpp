// Decodes packed block files with unpack_block (or the plain decoder) a
// given number of times and nothing else: a steady load for `perf stat`,
// `perf record` and callgrind, whose counts then belong to the decoder
// alone. `timconv_bench --write-blocks FOLDER` writes the benchmark's
// blocks. Prints the bytes each block gives, so that two builds can be
// seen to agree, and the careful steps per decode (the symbols the fast
// decoder took outside its fast loop).
//
// Usage: block_decode [--plain] [--portable] [--repeat N] FILE...
// (--portable: unpack_block's portable fast loop, not its BMI2 build)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/shared.h"
#include "driver/report.h"
#include "unpack/plain_decoder.h"
#include "unpack/unpack.h"

namespace {

std::uint8_t destination_store[image_buffer_size];

bool read_whole(const char* path, std::vector<std::uint8_t>& data) {
    std::FILE* in = std::fopen(path, "rb");
    if (in == nullptr) return false;
    data.clear();
    std::uint8_t chunk[1 << 16];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) data.insert(data.end(), chunk, chunk + n);
    std::fclose(in);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool plain = false;
    long repeat = 1000;
    int first = 1;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        if (std::strcmp(argv[first], "--plain") == 0) {
            plain = true;
        } else if (std::strcmp(argv[first], "--portable") == 0) {
            unpack_use_bmi2(false);
        } else if (std::strcmp(argv[first], "--repeat") == 0 && first + 1 < argc) {
            repeat = std::atol(argv[++first]);
        } else {
            std::fprintf(stderr, "usage: block_decode [--plain] [--portable] [--repeat N] FILE...\n");
            return 2;
        }
    }
    // A refusal is printed as the converter prints it.
    run_report lines{"block_decode", "block_decode", -1, false, false, false, {}};
    std::vector<std::uint8_t> block;
    for (int k = first; k < argc; ++k) {
        if (!read_whole(argv[k], block)) {
            std::fprintf(stderr, "cannot read %s\n", argv[k]);
            return 1;
        }
        const byte_span span{block.data(), block.size()};
        std::int32_t produced = 0;
        std::uint32_t sum = 0;
        const std::uint64_t steps_before = unpack_careful_steps();
        for (long r = 0; r < repeat; ++r) {
            const unpack_result result = plain ? unpack_block_reference(span, destination_store, image_buffer_size)
                                               : unpack_block(span, destination_store, image_buffer_size);
            produced = result.produced;
            if (produced < 0) report(lines, result.why);
            sum += destination_store[r % (produced > 0 ? produced : 1)];
        }
        std::uint32_t hash = 2166136261u;
        for (std::int32_t b = 0; b < produced; ++b) hash = (hash ^ destination_store[b]) * 16777619u;
        // The fast decoder's symbols that went the careful way, per decode.
        const std::uint64_t steps = (unpack_careful_steps() - steps_before) / static_cast<std::uint64_t>(repeat);
        std::printf("%s: %d bytes, FNV-1a %08x (%u), %llu careful steps\n", argv[k], static_cast<int>(produced), hash,
                    sum & 1, static_cast<unsigned long long>(steps));
    }
    return 0;
}
