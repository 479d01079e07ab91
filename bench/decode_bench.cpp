// Decoding speed of unpack_block side by side with its peers, measured in
// rounds: in every round each decoder decodes each data set once (one
// sample: the same decode repeated for about --sample-ms), the data sets
// and, within each, the decoders in a fresh random order. The headline
// figures are medians over the rounds; every ratio timconv / peer is taken
// per round, from the two samples of the same round, and reported as the
// median of those ratios with the lowest and highest round beside it.
//
// Contenders on each data set:
//   timconv     unpack_block on a packed block
//   plain       unpack_block_reference, the plain decoder kept as the test
//               oracle, on the same block
//   liblhasa    an -lh5- stream of the same bytes
//   zlib        inflate, raw deflate made by zlib at level 9
//   libdeflate  raw deflate made by libdeflate at level 12
//   memcpy      a copy of the original bytes, the ceiling
// Two kinds of stream for the first three: the test encoder's (a block with
// a 32 KiB window for timconv and plain, an -lh5- stream with an 8 KiB
// window for liblhasa), and jlha's -lh5- streams, where all three decode
// the very same stream. Every decoder's output is checked against the
// original bytes before anything is timed.
//
// Run by hand (see bench/README.md); --help lists the options.
#include <lha_decoder.h>
#include <libdeflate.h>
#include <sched.h>
#include <x86intrin.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/shared.h"
#include "data_sets.h"
#include "driver/report.h"
#include "jlha_streams.h"
#include "stream_symbols.h"
#include "tools/packer.h"
#include "unpack/plain_decoder.h"
#include "unpack/unpack.h"

#ifndef TIMCONV_BUILD_TYPE
#define TIMCONV_BUILD_TYPE "unknown"
#endif
#ifndef TIMCONV_BUILD_FLAGS
#define TIMCONV_BUILD_FLAGS ""
#endif

namespace {

// The program's buffer: the destination is image_buffer in the converter.
std::uint8_t destination_store[image_buffer_size];

enum contender { timconv, plain, liblhasa, zlib, libdeflate, copy, contender_count };

struct prepared_set {
    std::string name;
    data_kind kind = data_kind::picture;
    bool from_jlha = false;  // the streams of timconv, plain and liblhasa are jlha's
    bytes original;
    bytes block;           // what timconv and plain decode
    bytes lh5;             // what liblhasa decodes
    bytes zlib_deflate;    // raw deflate by zlib at level 9
    bytes libdeflate_raw;  // raw deflate by libdeflate at level 12
    std::size_t stream_size = 0;  // the bit stream inside `block`
    std::size_t tail = 0;         // bytes unpack_block makes past the original (jlha's streams)
    symbol_counts block_symbols, deflate_symbols;
    std::uint64_t iterations[contender_count] = {};
    std::vector<double> megabytes_per_second[contender_count];  // one a round
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench set-up failed: %s\n", what.c_str());
    std::exit(2);
}

// ---- The decoders, each called the way a converter would call it

// A refusal is printed as the converter prints it, through the converter's
// warning line.
run_report bench_lines{"timconv_bench", "bench", -1, false, false, false, {}};

std::int32_t decode_ours(const prepared_set& s) {
    const unpack_result result = unpack_block(byte_span{s.block.data(), s.block.size()}, destination_store,
                                              image_buffer_size);
    if (result.produced < 0) report(bench_lines, result.why);
    return result.produced;
}

std::int32_t decode_plain(const prepared_set& s) {
    const unpack_result result = unpack_block_reference(byte_span{s.block.data(), s.block.size()},
                                                        destination_store, image_buffer_size);
    if (result.produced < 0) report(bench_lines, result.why);
    return result.produced;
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

z_stream inflate_stream{};
libdeflate_decompressor* deflate_decoder = nullptr;
bytes peer_output(image_buffer_size);

std::size_t decode_zlib(const prepared_set& s, std::uint8_t* out, std::size_t capacity) {
    inflateReset(&inflate_stream);
    inflate_stream.next_in = const_cast<Bytef*>(s.zlib_deflate.data());
    inflate_stream.avail_in = static_cast<uInt>(s.zlib_deflate.size());
    inflate_stream.next_out = out;
    inflate_stream.avail_out = static_cast<uInt>(capacity);
    if (inflate(&inflate_stream, Z_FINISH) != Z_STREAM_END) return 0;
    return capacity - inflate_stream.avail_out;
}

std::size_t decode_libdeflate(const prepared_set& s, std::uint8_t* out, std::size_t capacity) {
    std::size_t got = 0;
    if (libdeflate_deflate_decompress(deflate_decoder, s.libdeflate_raw.data(), s.libdeflate_raw.size(), out,
                                      capacity, &got) != LIBDEFLATE_SUCCESS)
        return 0;
    return got;
}

std::size_t run_once(const prepared_set& s, int which) {
    switch (which) {
    case timconv: return static_cast<std::size_t>(std::max(decode_ours(s), 0));
    case plain: return static_cast<std::size_t>(std::max(decode_plain(s), 0));
    case liblhasa: return decode_lhasa(s, peer_output.data(), peer_output.size());
    case zlib: return decode_zlib(s, peer_output.data(), peer_output.size());
    case libdeflate: return decode_libdeflate(s, peer_output.data(), peer_output.size());
    default:
        std::memcpy(peer_output.data(), s.original.data(), s.original.size());
        return s.original.size();
    }
}

// Keeps the compiler from dropping a decode whose result nobody reads.
volatile std::size_t sink;

double seconds_for(const prepared_set& s, int which, std::uint64_t iterations) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t total = 0;
    for (std::uint64_t k = 0; k < iterations; ++k) total += run_once(s, which);
    const auto stop = std::chrono::steady_clock::now();
    sink = total;
    return std::chrono::duration<double>(stop - start).count();
}

// ---- Set-up: compress every data set each way, and check that every
// decoder gives back exactly the original bytes.

void deflate_both(prepared_set& s) {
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
    if (s.libdeflate_raw.empty()) fail(s.name + ": libdeflate_deflate_compress");
    s.deflate_symbols = count_deflate_symbols(s.libdeflate_raw);
    if (!s.deflate_symbols.complete || s.deflate_symbols.output() != s.original.size())
        fail(s.name + ": the deflate walker does not arrive at the original length");
}

bytes stream_of(const bytes& block) {
    const std::size_t length = block[0] | std::size_t{block[1]} << 8 | std::size_t{block[2]} << 16;
    return bytes(block.begin() + 4, block.begin() + 4 + static_cast<std::ptrdiff_t>(length));
}

// A packed block around `stream`: 32-bit stream length, the stream, zero
// fill to a multiple of 4.
bytes block_around(const bytes& stream) {
    bytes block;
    append_u32le(block, static_cast<std::uint32_t>(stream.size()));
    block.insert(block.end(), stream.begin(), stream.end());
    while (block.size() % 4 != 0) block.push_back(0);
    return block;
}

void check_outputs(prepared_set& s) {
    const std::size_t n = s.original.size();
    auto same = [&](const std::uint8_t* out, std::size_t got) {
        return got == n && std::equal(s.original.begin(), s.original.end(), out);
    };
    // unpack_block and the plain decoder end by the end rule: on jlha's
    // streams a short tail follows the original (see prepare_jlha).
    const std::int32_t ours = decode_ours(s);
    if (ours < 0 || static_cast<std::size_t>(ours) != n + s.tail ||
        !std::equal(s.original.begin(), s.original.end(), destination_store))
        fail(s.name + ": unpack_block does not give the original bytes");
    const bytes ours_output(destination_store, destination_store + ours);
    const std::int32_t reference = decode_plain(s);
    if (reference != ours || !std::equal(ours_output.begin(), ours_output.end(), destination_store))
        fail(s.name + ": unpack_block_reference does not give what unpack_block gives");
    if (!same(peer_output.data(), decode_lhasa(s, peer_output.data(), peer_output.size())))
        fail(s.name + ": liblhasa does not give the original bytes");
    if (!same(peer_output.data(), decode_zlib(s, peer_output.data(), peer_output.size())))
        fail(s.name + ": zlib does not give the original bytes");
    if (!same(peer_output.data(), decode_libdeflate(s, peer_output.data(), peer_output.size())))
        fail(s.name + ": libdeflate does not give the original bytes");
}

prepared_set prepare_generated(const data_set& d) {
    prepared_set s;
    s.name = d.name;
    s.kind = d.kind;
    s.original = d.data;
    if (s.original.size() > static_cast<std::size_t>(image_buffer_size)) fail(d.name + " is larger than the destination");
    pack_report report;
    pack_options options;
    options.report = &report;
    s.block = pack_block(s.original, options);
    s.stream_size = stream_of(s.block).size();
    pack_options lh5;
    lh5.window = 8192;
    s.lh5 = pack_stream(s.original, lh5);
    deflate_both(s);
    // The walker that counts jlha's symbols must agree with what the test
    // encoder says it wrote.
    s.block_symbols = count_lh5_symbols(stream_of(s.block), s.original.size());
    if (!s.block_symbols.complete || s.block_symbols.output() != s.original.size() ||
        s.block_symbols.literals != report.literals || s.block_symbols.matches != report.matches ||
        s.block_symbols.segments != report.segments)
        fail(d.name + ": the -lh5- walker disagrees with the test encoder's report");
    check_outputs(s);
    return s;
}

// jlha's member, wrapped as a packed block with two zero bytes added to the
// stream. LHA ends a member by its original size; unpack_block ends by the
// end rule (the first end test after a bit of the stream's last byte has
// been consumed), which on the member as it stands would drop the symbols
// that share the last byte. With the two bytes every code of the member
// lies before the new last byte: all of the original comes out, then what
// the zero bits stand for (a segment header of zeros and its one symbol,
// no bits, a zero byte), and decoding stops.
prepared_set prepare_jlha(const data_set& d, const jlha_member& m) {
    prepared_set s;
    s.name = d.name;
    s.kind = d.kind;
    s.from_jlha = true;
    s.original = d.data;
    if (m.method != "-lh5-") fail(d.name + ": jlha stored it with " + m.method);
    if (m.original_size != s.original.size()) fail(d.name + ": jlha's member has another size");
    s.lh5 = m.stream;
    bytes padded = m.stream;
    padded.push_back(0);
    padded.push_back(0);
    s.block = block_around(padded);
    s.stream_size = m.stream.size();
    deflate_both(s);
    s.block_symbols = count_lh5_symbols(m.stream, s.original.size());
    if (!s.block_symbols.complete || s.block_symbols.output() != s.original.size())
        fail(d.name + ": the -lh5- walker does not arrive at the original length on jlha's stream");
    const std::int32_t produced = decode_ours(s);
    if (produced < static_cast<std::int32_t>(s.original.size()))
        fail(d.name + ": unpack_block gives less than the original from jlha's stream");
    s.tail = static_cast<std::size_t>(produced) - s.original.size();
    check_outputs(s);
    return s;
}

// ---- Rounds and their figures

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    if (n == 0) return 0;
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct paired_ratio {
    double median = 0, low = 0, high = 0, best_of = 0;
};

// timconv's speed / the peer's, round by round.
paired_ratio ratio(const prepared_set& s, int peer) {
    const std::vector<double>& ours = s.megabytes_per_second[timconv];
    const std::vector<double>& theirs = s.megabytes_per_second[peer];
    std::vector<double> per_round;
    for (std::size_t r = 0; r < ours.size() && r < theirs.size(); ++r) per_round.push_back(ours[r] / theirs[r]);
    if (per_round.empty()) return {};
    paired_ratio p;
    p.median = median(per_round);
    p.low = *std::min_element(per_round.begin(), per_round.end());
    p.high = *std::max_element(per_round.begin(), per_round.end());
    p.best_of = *std::max_element(ours.begin(), ours.end()) / *std::max_element(theirs.begin(), theirs.end());
    return p;
}

std::string format_ratio(const paired_ratio& p, int decimals) {
    char text[96];
    std::snprintf(text, sizeof text, "%.*f (%.*f-%.*f)", decimals, p.median, decimals, p.low, decimals, p.high);
    return text;
}

double median_speed(const prepared_set& s, int which) { return median(s.megabytes_per_second[which]); }

// ---- The machine

std::string cpuinfo_field(const std::string& key) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0) {
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos) return line.substr(line.find_first_not_of(" \t", colon + 1));
        }
    return "unknown";
}

std::string read_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The L1 data cache of the CPU this runs on, from sysfs.
std::string l1_data_cache(int cpu) {
    for (int index = 0; index < 8; ++index) {
        const std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cache/index" + std::to_string(index);
        if (read_line(base + "/level") == "1" && read_line(base + "/type") == "Data") return read_line(base + "/size");
    }
    return "unknown";
}

std::string allowed_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return "unknown";
    std::string list;
    int count = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) {
            if (count < 16) {
                if (!list.empty()) list += ',';
                list += std::to_string(cpu);
            }
            ++count;
        }
    if (count > 16) list += ", ... (" + std::to_string(count) + " CPUs: not pinned)";
    return list;
}

std::string compiler() {
#if defined(__clang__)
    return std::string("clang++ ") + __clang_version__;
#elif defined(__GNUC__)
    return std::string("g++ ") + __VERSION__;
#else
    return "unknown compiler";
#endif
}

void print_machine() {
    const int cpu = sched_getcpu();
    std::printf("CPU: %s (family %s, model %s), L1d %s; ran on CPU %d, allowed CPUs: %s\n",
                cpuinfo_field("model name").c_str(), cpuinfo_field("cpu family").c_str(),
                cpuinfo_field("model\t").c_str(), l1_data_cache(cpu).c_str(), cpu, allowed_cpus().c_str());
    std::printf("Compiler: %s, %s build (%s)\n", compiler().c_str(), TIMCONV_BUILD_TYPE, TIMCONV_BUILD_FLAGS);
}

// ---- Cycles, and the bound of a table-driven loop
//
// Hardware counters may be missing (a virtual machine): cycles come from
// the time stamp counter, scaled by the core clock's ratio to it, which a
// chain of dependent adds measures (one add a cycle on every x86 core).

// Core cycles per TSC tick: 100,000 dependent adds over the ticks they take.
double core_per_tsc() {
    std::uint64_t x = 0;
    constexpr int blocks = 1000;  // of 100 adds each
    const std::uint64_t start = __rdtsc();
    for (int k = 0; k < blocks; ++k)
        asm volatile(".rept 100\n\taddq $1, %0\n\t.endr" : "+r"(x));
    const std::uint64_t ticks = __rdtsc() - start;
    return 100.0 * blocks / static_cast<double>(ticks);
}

// TSC ticks a second, against the steady clock over about 20 ms.
double tsc_per_second() {
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t ticks = __rdtsc();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(20)) {
    }
    const std::uint64_t elapsed = __rdtsc() - ticks;
    return static_cast<double>(elapsed) / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The decoding loop's chain, alone: the bit word shifted to a 12-bit
// index, the 32-bit entry loaded, the word shifted by the entry's low five
// bits (a rotation here, so that no refill is needed and every index stays
// fresh). Each lookup waits for the one before it, as a symbol's code
// length does for the next symbol's lookup. Core cycles a lookup.
std::uint32_t chain_table[4096];
double chain_bound(double core_per_tick) {
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    for (std::uint32_t& e : chain_table) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        // A code length of 1 to 12 in the low five bits; other fields above.
        e = static_cast<std::uint32_t>(1 + (state >> 33) % 12) | static_cast<std::uint32_t>(state >> 40) << 5;
    }
    constexpr int lookups = 200000;
    std::uint64_t bits = state;
    const std::uint64_t start = __rdtsc();
    for (int k = 0; k < lookups; ++k) {
        const std::uint32_t e = chain_table[bits >> 52];
        bits = std::rotl(bits, static_cast<int>(e & 31));
    }
    const std::uint64_t ticks = __rdtsc() - start;
    asm volatile("" : : "r"(bits));
    return static_cast<double>(ticks) * core_per_tick / lookups;
}

// Measured once a round, beside the decoders: the medians are printed.
struct clock_figures {
    std::vector<double> core_per_tick, tsc_hz, bound;
};
clock_figures clocks;

void measure_clocks() {
    const double ratio = core_per_tsc();
    clocks.core_per_tick.push_back(ratio);
    clocks.tsc_hz.push_back(tsc_per_second());
    clocks.bound.push_back(chain_bound(ratio));
}

// ---- The tables

const char* stream_label(const prepared_set& s) { return s.from_jlha ? "jlha" : "test encoder"; }

void print_tables(const std::vector<prepared_set>& sets, int rounds) {
    std::printf("\nOutput MB/s (1 MB = 10^6 bytes), median of %d rounds. \"packed\": timconv's stream / bytes.\n"
                "Stream \"test encoder\": timconv and plain decode its block (32 KiB window), liblhasa its -lh5-\n"
                "stream of the same bytes (8 KiB window). Stream \"jlha\": all three decode jlha's -lh5- stream.\n"
                "zlib and libdeflate decode their own streams of the same bytes.\n\n",
                rounds);
    std::printf("| data set | stream | bytes | packed | timconv | plain | liblhasa | zlib | libdeflate | memcpy |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const prepared_set& s : sets)
        std::printf("| %s | %s | %zu | %.1f%% | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f |\n", s.name.c_str(),
                    stream_label(s), s.original.size(),
                    100.0 * static_cast<double>(s.stream_size) / static_cast<double>(s.original.size()),
                    median_speed(s, timconv), median_speed(s, plain), median_speed(s, liblhasa),
                    median_speed(s, zlib), median_speed(s, libdeflate), median_speed(s, copy));

    std::printf("\nSpeed ratios timconv / peer: median of the %d per-round ratios (lowest-highest round);\n"
                "the last column is the best round of each, not paired.\n\n",
                rounds);
    std::printf("| data set | stream | / plain | / liblhasa | / zlib | / libdeflate | / libdeflate, best of |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|\n");
    for (const prepared_set& s : sets)
        std::printf("| %s | %s | %s | %s | %s | %s | %.2f |\n", s.name.c_str(), stream_label(s),
                    format_ratio(ratio(s, plain), 1).c_str(), format_ratio(ratio(s, liblhasa), 1).c_str(),
                    format_ratio(ratio(s, zlib), 2).c_str(), format_ratio(ratio(s, libdeflate), 2).c_str(),
                    ratio(s, libdeflate).best_of);

    const double core_per_tick = median(clocks.core_per_tick), bound = median(clocks.bound);
    const double core_hz = core_per_tick * median(clocks.tsc_hz);
    std::printf("\nClock: TSC %.0f MHz, core/TSC %.3f (dependent adds), so core %.0f MHz. Bound: %.2f core cycles a\n"
                "lookup on the chain shift -> 12-bit table load -> shift (median of %zu, one a round).\n",
                median(clocks.tsc_hz) / 1e6, core_per_tick, core_hz / 1e6, bound, clocks.bound.size());
    std::printf("\nDecoded symbols (literals + matches) per output byte, timconv's stream against libdeflate's\n"
                "of the same bytes, with median MB/s, millions of symbols decoded per second and core cycles a\n"
                "symbol (the whole decode's median time over its symbols; \"/ bound\": over the bound above) and a\n"
                "byte of output (where matches are long, as on flat art, a symbol's cycles are mostly its copy's,\n"
                "and cycles a byte compare the decoders better):\n\n");
    std::printf("| data set | stream | literals | matches | symbols / byte | MB/s | Msym/s | cycles / symbol | cycles / byte "
                "| bound | / bound | libdeflate literals | matches | symbols / byte | MB/s | Msym/s | cycles / symbol "
                "| cycles / byte |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const prepared_set& s : sets) {
        const double n = static_cast<double>(s.original.size());
        const double ours_per_byte = static_cast<double>(s.block_symbols.symbols()) / n;
        const double theirs_per_byte = static_cast<double>(s.deflate_symbols.symbols()) / n;
        const double ours_msym = ours_per_byte * median_speed(s, timconv);
        const double theirs_msym = theirs_per_byte * median_speed(s, libdeflate);
        const double ours_cycles = core_hz / (ours_msym * 1e6);
        // Core cycles a byte of output: the core clock over the bytes a second.
        const double ours_byte_cycles = core_hz / (median_speed(s, timconv) * 1e6);
        const double theirs_byte_cycles = core_hz / (median_speed(s, libdeflate) * 1e6);
        std::printf("| %s | %s | %llu | %llu | %.3f | %.0f | %.0f | %.1f | %.2f | %.2f | %.2f | %llu | %llu | %.3f%s | %.0f | %.0f | "
                    "%.1f | %.2f |\n",
                    s.name.c_str(), stream_label(s), static_cast<unsigned long long>(s.block_symbols.literals),
                    static_cast<unsigned long long>(s.block_symbols.matches), ours_per_byte,
                    median_speed(s, timconv), ours_msym, ours_cycles, ours_byte_cycles, bound, ours_cycles / bound,
                    static_cast<unsigned long long>(s.deflate_symbols.literals),
                    static_cast<unsigned long long>(s.deflate_symbols.matches), theirs_per_byte,
                    s.deflate_symbols.stored_bytes > 0 ? " (stored)" : "", median_speed(s, libdeflate),
                    theirs_msym, theirs_msym > 0 ? core_hz / (theirs_msym * 1e6) : 0.0, theirs_byte_cycles);
    }

    std::printf("\nPacked sizes (bytes): timconv's stream / liblhasa's stream / zlib -9 / libdeflate -12\n");
    for (const prepared_set& s : sets)
        std::printf("  %-16s %-12s %8zu %8zu %8zu %8zu%s\n", s.name.c_str(), stream_label(s), s.stream_size,
                    s.lh5.size(), s.zlib_deflate.size(), s.libdeflate_raw.size(),
                    s.tail > 0 ? ("   (unpack_block adds " + std::to_string(s.tail) + " byte(s) past the end)").c_str() : "");

    // The lowest median ratio of each group.
    struct group {
        const char* what;
        bool jlha;
        data_kind kind;
        int peer;
    };
    const group groups[] = {
        {"pictures, test encoder, / libdeflate", false, data_kind::picture, libdeflate},
        {"flat art, test encoder, / libdeflate", false, data_kind::flat, libdeflate},
        {"text, test encoder, / libdeflate", false, data_kind::text, libdeflate},
        {"pictures and flat art, jlha, / liblhasa", true, data_kind::picture, liblhasa},
        {"text, jlha, / liblhasa", true, data_kind::text, liblhasa},
        {"pictures and flat art, jlha, / libdeflate", true, data_kind::picture, libdeflate},
    };
    std::printf("\nLowest median ratio of each group:\n");
    for (const group& g : groups) {
        double lowest = 1e30;
        std::string where;
        for (const prepared_set& s : sets) {
            const bool art = s.kind == data_kind::picture || s.kind == data_kind::flat;
            const bool member = s.from_jlha == g.jlha &&
                                (g.jlha && g.kind != data_kind::text ? art : s.kind == g.kind);
            if (!member) continue;
            const double m = ratio(s, g.peer).median;
            if (m < lowest) {
                lowest = m;
                where = s.name;
            }
        }
        if (!where.empty()) std::printf("  %-44s %6.2f  (%s)\n", g.what, lowest, where.c_str());
    }
    // The highest cycles a symbol over the bound, random bytes left out
    // (no encoder makes matches of them).
    double highest = 0;
    std::string where;
    for (const prepared_set& s : sets) {
        if (s.kind == data_kind::random) continue;
        const double per_symbol =
            core_hz / (static_cast<double>(s.block_symbols.symbols()) / static_cast<double>(s.original.size()) *
                       median_speed(s, timconv) * 1e6);
        if (per_symbol / bound > highest) {
            highest = per_symbol / bound;
            where = s.name + std::string(", ") + stream_label(s);
        }
    }
    if (!where.empty()) std::printf("  %-44s %6.2f  (%s)\n", "highest cycles / symbol over the bound", highest, where.c_str());
}

struct options {
    int rounds = 21;
    double sample_ms = 20;
    std::string filter;
    bool jlha = true;
    std::string write_sets;
    std::string write_blocks;
    std::uint64_t seed = 0;
    bool seed_given = false;
};

void usage() {
    std::printf(
        "usage: timconv_bench [--rounds N] [--sample-ms MS] [--filter TEXT] [--seed S] [--no-jlha]\n"
        "                     [--write-sets FOLDER] [--write-blocks FOLDER]\n"
        "  --rounds N          rounds (default 21); each runs every decoder once on every data set\n"
        "  --sample-ms MS      length of one sample, the same decode repeated (default 20)\n"
        "  --filter TEXT       only the data sets whose names contain TEXT\n"
        "  --seed S            seed of the random orders (default: a fresh one, printed)\n"
        "  --no-jlha           leave out the data sets packed by jlha\n"
        "  --write-sets FOLDER write each data set's original bytes to FOLDER and stop\n"
        "  --write-blocks FOLDER write the packed block timconv decodes of each data set and stream\n"
        "                      to FOLDER (NAME.block, NAME.jlha.block) and stop\n");
}

options parse(int argc, char** argv) {
    options o;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        auto value = [&]() -> std::string {
            if (k + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(1);
            }
            return argv[++k];
        };
        if (a == "--rounds") o.rounds = std::atoi(value().c_str());
        else if (a == "--sample-ms") o.sample_ms = std::atof(value().c_str());
        else if (a == "--filter") o.filter = value();
        else if (a == "--seed") o.seed = std::strtoull(value().c_str(), nullptr, 10), o.seed_given = true;
        else if (a == "--no-jlha") o.jlha = false;
        else if (a == "--write-sets") o.write_sets = value();
        else if (a == "--write-blocks") o.write_blocks = value();
        else if (a == "--help" || a == "-h") usage(), std::exit(0);
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            usage();
            std::exit(1);
        }
    }
    if (o.rounds < 1 || o.sample_ms <= 0) {
        std::fprintf(stderr, "--rounds and --sample-ms must be positive\n");
        std::exit(1);
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const options o = parse(argc, argv);

    std::vector<data_set> chosen;
    for (data_set& d : benchmark_data_sets())
        if (o.filter.empty() || d.name.find(o.filter) != std::string::npos) chosen.push_back(std::move(d));
    if (chosen.empty()) fail("no data set matches --filter " + o.filter);
    if (!o.write_sets.empty()) {
        for (const data_set& d : chosen) write_file(o.write_sets + "/" + d.name, d.data);
        return 0;
    }

    if (inflateInit2(&inflate_stream, -15) != Z_OK) fail("inflateInit2");
    deflate_decoder = libdeflate_alloc_decompressor();

    std::vector<prepared_set> sets;
    for (const data_set& d : chosen) sets.push_back(prepare_generated(d));
    // jlha packs the pictures, the flat art and the text; random bytes it
    // would store as they are.
    if (o.jlha) {
        if (!jlha_available()) fail("jlha is not installed (Debian: jlha-utils); --no-jlha leaves its sets out");
        std::vector<jlha_input> inputs;
        std::vector<const data_set*> packed;
        for (const data_set& d : chosen)
            if (d.kind != data_kind::random) {
                inputs.push_back({d.name, d.data});
                packed.push_back(&d);
            }
        if (!inputs.empty()) {
            std::vector<jlha_member> members;
            try {
                members = jlha_pack(inputs);
            } catch (const std::exception& e) {
                fail(e.what());
            }
            if (members.size() != inputs.size()) fail("jlha's archive does not hold every data set");
            for (std::size_t k = 0; k < members.size(); ++k) {
                if (members[k].name != packed[k]->name) fail("jlha's archive holds " + members[k].name + " out of order");
                sets.push_back(prepare_jlha(*packed[k], members[k]));
            }
        }
    }

    if (!o.write_blocks.empty()) {
        for (const prepared_set& s : sets)
            write_file(o.write_blocks + "/" + s.name + (s.from_jlha ? ".jlha.block" : ".block"), s.block);
        return 0;
    }

    std::mt19937_64 order(o.seed_given ? o.seed : std::random_device{}());
    const std::uint64_t seed = o.seed_given ? o.seed : order();
    order.seed(seed);

    // Calibration: how many decodes make a sample of about --sample-ms.
    const double sample = o.sample_ms / 1000.0;
    for (prepared_set& s : sets)
        for (int c = 0; c < contender_count; ++c) {
            run_once(s, c);
            std::uint64_t n = 1;
            double t = seconds_for(s, c, n);
            while (t < sample / 8 && n < (std::uint64_t{1} << 30)) {
                n *= 2;
                t = seconds_for(s, c, n);
            }
            s.iterations[c] = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(static_cast<double>(n) * sample / t + 0.5));
        }

    std::vector<std::size_t> set_order(sets.size());
    for (std::size_t k = 0; k < sets.size(); ++k) set_order[k] = k;
    std::vector<int> contender_order{timconv, plain, liblhasa, zlib, libdeflate, copy};
    for (int round = 0; round < o.rounds; ++round) {
        std::fprintf(stderr, "\rround %d of %d", round + 1, o.rounds);
        measure_clocks();
        std::shuffle(set_order.begin(), set_order.end(), order);
        for (std::size_t k : set_order) {
            prepared_set& s = sets[k];
            std::shuffle(contender_order.begin(), contender_order.end(), order);
            for (int c : contender_order) {
                const double t = seconds_for(s, c, s.iterations[c]);
                s.megabytes_per_second[c].push_back(static_cast<double>(s.iterations[c]) *
                                                    static_cast<double>(s.original.size()) / t / 1e6);
            }
        }
    }
    std::fprintf(stderr, "\n");

    std::printf("timconv_bench: %d rounds; in each, every decoder decoded every data set once (a sample of about\n"
                "%.0f ms), data sets and decoders in a fresh random order (seed %llu).%s\n",
                o.rounds, o.sample_ms, static_cast<unsigned long long>(seed),
                o.rounds < 15 ? " FEWER THAN 15 ROUNDS: a quick look, not figures to quote." : "");
    print_machine();
    print_tables(sets, o.rounds);
    std::fflush(stdout);

    inflateEnd(&inflate_stream);
    libdeflate_free_decompressor(deflate_decoder);
    return 0;
}
