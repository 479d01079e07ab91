// Decoding speed of unpack_block side by side with the plain decoder it
// replaced (unpack_block_reference, kept as the test oracle), liblhasa
// (-lh5-, the same bit stream with an 8 KiB window), zlib's inflate and
// libdeflate (raw deflate made by each at its highest level), and memcpy
// as the ceiling, all on the same data in one run. Every figure is megabytes of output per
// second; a table of them and of the ratios ours / peer is printed at the
// end.
//
// Run by hand (see bench/README.md); the usual Google Benchmark flags
// apply, e.g. --benchmark_filter=art8 or --benchmark_repetitions=10. The
// table shows the best repetition of each.
#include <benchmark/benchmark.h>
#include <lha_decoder.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/shared.h"
#include "data_sets.h"
#include "tools/packer.h"
#include "unpack/plain_decoder.h"
#include "unpack/unpack.h"

namespace {

// The program's buffers: the destination and the window are image_buffer
// and work_buffer in the converter.
std::uint8_t destination_store[image_buffer_size];
std::uint8_t window_store[work_buffer_size];

struct prepared_set {
    std::string name;
    bytes original;
    bytes block;           // a packed block made by the test encoder
    bytes lh5;             // an -lh5- stream of the same bytes (window 8,192)
    bytes zlib_deflate;    // raw deflate by zlib at level 9
    bytes libdeflate_raw;  // raw deflate by libdeflate at level 12
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench set-up failed: %s\n", what.c_str());
    std::exit(2);
}

// ---- The decoders, each called the way a converter would call it

std::int32_t decode_ours(const prepared_set& s) {
    return unpack_block(byte_span{s.block.data(), s.block.size()}, destination_store, image_buffer_size,
                        window_store);
}

std::int32_t decode_plain(const prepared_set& s) {
    return unpack_block_reference(byte_span{s.block.data(), s.block.size()}, destination_store,
                                  image_buffer_size, window_store);
}

struct memory_reader {
    const bytes* data;
    std::size_t at;
};

std::size_t read_from_memory(void* buffer, std::size_t length, void* user) {
    auto* reader = static_cast<memory_reader*>(user);
    std::size_t n = std::min(length, reader->data->size() - reader->at);
    std::memcpy(buffer, reader->data->data() + reader->at, n);
    reader->at += n;
    return n;
}

// liblhasa stops at the uncompressed length, which it must be told.
std::size_t decode_lhasa(const prepared_set& s, std::uint8_t* out, std::size_t capacity) {
    static char method[] = "-lh5-";
    static LHADecoderType* type = lha_decoder_for_name(method);
    memory_reader reader{&s.lh5, 0};
    LHADecoder* decoder = lha_decoder_new(type, read_from_memory, &reader, s.original.size());
    if (decoder == nullptr) fail("lha_decoder_new");
    std::size_t total = 0;
    while (total < capacity) {
        std::size_t n = lha_decoder_read(decoder, out + total, capacity - total);
        if (n == 0) break;
        total += n;
    }
    lha_decoder_free(decoder);
    return total;
}

std::size_t decode_zlib(z_stream& stream, const prepared_set& s, std::uint8_t* out, std::size_t capacity) {
    inflateReset(&stream);
    stream.next_in = const_cast<Bytef*>(s.zlib_deflate.data());
    stream.avail_in = static_cast<uInt>(s.zlib_deflate.size());
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(capacity);
    if (inflate(&stream, Z_FINISH) != Z_STREAM_END) return 0;
    return capacity - stream.avail_out;
}

std::size_t decode_libdeflate(libdeflate_decompressor* d, const prepared_set& s, std::uint8_t* out,
                              std::size_t capacity) {
    std::size_t got = 0;
    if (libdeflate_deflate_decompress(d, s.libdeflate_raw.data(), s.libdeflate_raw.size(), out, capacity,
                                      &got) != LIBDEFLATE_SUCCESS)
        return 0;
    return got;
}

// ---- Set-up: compress every data set each way, and check that every
// decoder gives back exactly the original bytes.

z_stream inflate_stream{};
libdeflate_decompressor* deflate_decoder = nullptr;
bytes peer_output(image_buffer_size);

prepared_set prepare(const data_set& d) {
    prepared_set s{d.name, d.data, {}, {}, {}, {}};
    if (s.original.size() > static_cast<std::size_t>(image_buffer_size)) fail(d.name + " is larger than the destination");
    s.block = pack_block(s.original);
    pack_options lh5;
    lh5.window = 8192;
    s.lh5 = pack_stream(s.original, lh5);

    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) fail("deflateInit2");
    s.zlib_deflate.resize(deflateBound(&z, static_cast<uLong>(s.original.size())));
    z.next_in = s.original.data();
    z.avail_in = static_cast<uInt>(s.original.size());
    z.next_out = s.zlib_deflate.data();
    z.avail_out = static_cast<uInt>(s.zlib_deflate.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) fail("deflate");
    s.zlib_deflate.resize(z.total_out);
    deflateEnd(&z);

    libdeflate_compressor* c = libdeflate_alloc_compressor(12);
    s.libdeflate_raw.resize(libdeflate_deflate_compress_bound(c, s.original.size()));
    s.libdeflate_raw.resize(libdeflate_deflate_compress(c, s.original.data(), s.original.size(),
                                                        s.libdeflate_raw.data(), s.libdeflate_raw.size()));
    libdeflate_free_compressor(c);

    auto same = [&](const std::uint8_t* out, std::size_t n) {
        return n == s.original.size() && std::equal(s.original.begin(), s.original.end(), out);
    };
    if (!same(destination_store, static_cast<std::size_t>(std::max(decode_ours(s), 0))))
        fail(d.name + ": unpack_block does not give the original bytes");
    if (!same(destination_store, static_cast<std::size_t>(std::max(decode_plain(s), 0))))
        fail(d.name + ": unpack_block_reference does not give the original bytes");
    if (!same(peer_output.data(), decode_lhasa(s, peer_output.data(), peer_output.size())))
        fail(d.name + ": liblhasa does not give the original bytes");
    if (!same(peer_output.data(), decode_zlib(inflate_stream, s, peer_output.data(), peer_output.size())))
        fail(d.name + ": zlib does not give the original bytes");
    if (!same(peer_output.data(), decode_libdeflate(deflate_decoder, s, peer_output.data(), peer_output.size())))
        fail(d.name + ": libdeflate does not give the original bytes");
    return s;
}

// ---- The benchmarks

const char* const decoder_names[] = {"timconv", "plain", "liblhasa", "zlib", "libdeflate", "memcpy"};
constexpr int decoder_count = 6;

void run_decoder(benchmark::State& state, const prepared_set* s, int which) {
    for (auto _ : state) {
        std::size_t n = 0;
        switch (which) {
        case 0: n = static_cast<std::size_t>(decode_ours(*s)); break;
        case 1: n = static_cast<std::size_t>(decode_plain(*s)); break;
        case 2: n = decode_lhasa(*s, peer_output.data(), peer_output.size()); break;
        case 3: n = decode_zlib(inflate_stream, *s, peer_output.data(), peer_output.size()); break;
        case 4: n = decode_libdeflate(deflate_decoder, *s, peer_output.data(), peer_output.size()); break;
        default:
            std::memcpy(peer_output.data(), s->original.data(), s->original.size());
            n = s->original.size();
            break;
        }
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s->original.size()));
}

// Remembers the best repetition of every benchmark for the table (on a
// shared machine the best is the least disturbed) and shows the console
// only the aggregates (mean, median, spread) of each.
class table_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> megabytes_per_second;

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate) {
                shown.push_back(run);
                continue;
            }
            auto counter = run.counters.find("bytes_per_second");
            if (counter == run.counters.end()) continue;
            double& best = megabytes_per_second[run.run_name.function_name];
            best = std::max(best, counter->second.value / 1e6);
        }
        if (shown.empty()) shown = runs;  // a single repetition has no aggregates
        ConsoleReporter::ReportRuns(shown);
    }
};

std::string bench_name(int which, const std::string& set) { return std::string(decoder_names[which]) + "/" + set; }

void print_table(const std::vector<prepared_set>& sets, const table_reporter& reporter) {
    auto figure = [&](int which, const std::string& set) {
        auto it = reporter.megabytes_per_second.find(bench_name(which, set));
        return it == reporter.megabytes_per_second.end() ? 0.0 : it->second;
    };
    std::printf("\nOutput MB/s (1 MB = 10^6 bytes), best repetition; ratios are timconv / peer\n\n");
    std::printf("| data set | size | packed | timconv | plain | liblhasa | zlib | libdeflate | memcpy "
                "| / plain | / liblhasa | / zlib | / libdeflate | / memcpy |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    double game_lhasa = 1e30, game_deflate = 1e30;
    for (const prepared_set& s : sets) {
        double f[decoder_count];
        for (int k = 0; k < decoder_count; ++k) f[k] = figure(k, s.name);
        auto ratio = [&](int k) { return f[k] > 0 ? f[0] / f[k] : 0.0; };
        std::printf("| %s | %zu | %.1f%% | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f | %.1f | %.1f | %.2f | %.2f | %.3f |\n",
                    s.name.c_str(), s.original.size(),
                    100.0 * static_cast<double>(s.block.size()) / static_cast<double>(s.original.size()), f[0], f[1],
                    f[2], f[3], f[4], f[5], ratio(1), ratio(2), ratio(3), ratio(4), ratio(5));
        if (is_game_like(s.name) && f[0] > 0) {
            game_lhasa = std::min(game_lhasa, ratio(2));
            game_deflate = std::min(game_deflate, ratio(4));
        }
    }
    std::printf("\nPacked sizes (bytes): timconv block / -lh5- stream / zlib -9 / libdeflate -12\n");
    for (const prepared_set& s : sets)
        std::printf("  %-18s %8zu %8zu %8zu %8zu\n", s.name.c_str(), s.block.size(), s.lh5.size(),
                    s.zlib_deflate.size(), s.libdeflate_raw.size());
    if (game_lhasa < 1e30)
        std::printf("\nGame-like data, lowest ratios: %.1f x liblhasa (target 8), %.2f x libdeflate (target 0.7)\n",
                    game_lhasa, game_deflate);
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults for a machine shared with others: five repetitions of each
    // benchmark, interleaved at random so that a slow spell hits every
    // decoder alike. Flags given on the command line come later and win.
    std::vector<char*> args{argv[0]};
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char min_time[] = "--benchmark_min_time=0.2";
    args.insert(args.end(), {repetitions, interleave, min_time});
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    // unpack_block reports refusals through the converter's warning line.
    input_path = "bench";
    if (inflateInit2(&inflate_stream, -15) != Z_OK) fail("inflateInit2");
    deflate_decoder = libdeflate_alloc_decompressor();

    std::vector<prepared_set> sets;
    for (const data_set& d : benchmark_data_sets()) sets.push_back(prepare(d));
    for (const prepared_set& s : sets)
        for (int k = 0; k < decoder_count; ++k)
            benchmark::RegisterBenchmark(bench_name(k, s.name).c_str(), run_decoder, &s, k);

    table_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_table(sets, reporter);
    std::fflush(stdout);

    inflateEnd(&inflate_stream);
    libdeflate_free_decompressor(deflate_decoder);
    benchmark::Shutdown();
    return 0;
}
