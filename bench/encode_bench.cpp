// The encoder's output size and time side by side with its peers, measured
// in rounds: in every round each encoder packs each input once (one sample:
// the same encoding repeated for about --sample-ms), the inputs and, within
// each, the encoders in a fresh random order. Times are medians over the
// rounds; every ratio timconv / peer is taken per round, from the two
// samples of that round, and reported as the median of those ratios with the
// lowest and highest round beside it.
//
// In-process contenders (the encoding alone, no file I/O):
//   timconv       encode_block with the default options (timpack's)
//   libdeflate-12 raw deflate, libdeflate level 12
//   libdeflate-6  raw deflate, libdeflate level 6
// With --processes, programs run once per input per round on a file in a
// scratch folder (process start included, output to a file there):
//   pack_file     timconv's encoder as a program (tests/tools/bin)
//   gzip -9       `gzip -9 -n -c`: the stream is the file less its 18 bytes
//                 of header and trailer
//   xz -9         `xz -9 --format=raw -c`: a raw LZMA2 stream, no container
//   jlha          `jlha a2o5q` (-lh5-, a Java program): the member's bytes
//
// Inputs: the decoder benchmark's data sets (data_sets.cpp) and the pictures
// of the samples folder (the packed ones decoded first; an archive's TIM and
// packed entries each on their own). Every timconv block is decoded by
// unpack_block and by the plain decoder and compared with the input before
// anything is timed.
//
// Before/after pairs of two builds of the encoder: `--one NAME` packs one
// input by timconv's encoder alone for about --sample-ms and prints its
// block's bytes and the seconds of one encoding; `--paired OLD NEW` runs
// two encode_bench programs that way, in every round once per input each,
// the inputs and the two programs in a fresh random order, and prints the
// bytes of both and the median of the per-round time ratios new / old.
//
// `--hashes` prints, for every input, the bytes and a 64-bit FNV-1a hash of
// the blocks of a few option sets (timpack's, codes of up to 16 bits, fixed
// segments, the lazy parse, an 8 KiB window): a change meant to keep every
// stream is checked by comparing two builds' lines.
//
// Run by hand (see bench/README.md); --help lists the options.
#include <libdeflate.h>
#include <zlib.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "common/shared.h"
#include "data_sets.h"
#include "jlha_streams.h"
#include "pack/codes.h"
#include "pack/pack.h"
#include "tools/fixtures.h"
#include "unpack/plain_decoder.h"
#include "unpack/unpack.h"

extern char** environ;

namespace {

enum contender { timconv, deflate12, deflate6, pack_program, gzip9, xz9, jlha, contender_count };
const char* const contender_names[contender_count] = {"timconv",  "libdeflate-12", "libdeflate-6", "pack_file",
                                                      "gzip -9",  "xz -9",         "jlha"};
constexpr int first_process = pack_program;

std::uint8_t packed_store[std::size_t{1} << 21];
std::uint8_t decoded_store[image_buffer_size];

struct input_set {
    std::string name;
    bytes data;
    std::size_t bytes_out[contender_count] = {};  // 0: not measured
    std::vector<double> seconds[contender_count];  // one a round
};

input_set make_set(std::string name, bytes data) {
    input_set s;
    s.name = std::move(name);
    s.data = std::move(data);
    return s;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "encode_bench: %s\n", what.c_str());
    std::exit(1);
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::size_t encode_timconv(const bytes& data) {
    const std::int64_t size = encode_block(byte_span{data.data(), data.size()}, packed_store, sizeof packed_store, {});
    if (size < 0) fail("encode_block failed");
    return static_cast<std::size_t>(size);
}

// Made once, outside the timing, as timconv's encoder keeps fixed buffers.
std::size_t encode_deflate(const bytes& data, int level) {
    static libdeflate_compressor* const level12 = libdeflate_alloc_compressor(12);
    static libdeflate_compressor* const level6 = libdeflate_alloc_compressor(6);
    libdeflate_compressor* c = level == 12 ? level12 : level6;
    return libdeflate_deflate_compress(c, data.data(), data.size(), packed_store, sizeof packed_store);
}

// Runs `args` with standard output to `out` (or /dev/null), in `folder`;
// returns false when it fails.
bool run_program(const std::vector<std::string>& args, const std::string& folder, const std::string& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct process_setup {
    std::string folder;      // scratch folder with one file per input
    std::string pack_file;   // path of the pack_file program
};

// One run of a program contender on input `index`; returns its output's
// stream size.
std::size_t run_contender(int which, const input_set& s, std::size_t index, const process_setup& p) {
    namespace fs = std::filesystem;
    const std::string in = "in" + std::to_string(index);
    const std::string out = (fs::path(p.folder) / ("out" + std::to_string(index))).string();
    bool ok = false;
    std::size_t overhead = 0;
    switch (which) {
        case pack_program: ok = run_program({p.pack_file, in, out}, p.folder, ""); break;
        case gzip9: ok = run_program({"gzip", "-9", "-n", "-c", in}, p.folder, out), overhead = 18; break;
        case xz9: ok = run_program({"xz", "-9", "--format=raw", "-c", in}, p.folder, out); break;
        case jlha: {
            fs::remove(out);
            ok = run_program({"jlha", "a2o5q", out, in}, p.folder, "");
            break;
        }
        default: fail("not a program");
    }
    if (!ok) fail(std::string(contender_names[which]) + " failed on " + s.name);
    const std::size_t size = static_cast<std::size_t>(fs::file_size(out));
    return size - overhead;
}

void add_sample_inputs(const std::string& folder, std::vector<input_set>& sets) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
        const bytes file = read_file(f.string());
        const byte_span span{file.data(), file.size()};
        auto add = [&](const std::string& name, byte_span block, block_kind kind) {
            if (kind == block_kind::tim) {
                sets.push_back(make_set(name, bytes(block.data, block.data + block.size)));
            } else if (kind == block_kind::packed) {
                const unpack_result r = unpack_block(block, decoded_store, image_buffer_size);
                if (r.produced < 0) fail(name + ": " + r.why.text);
                sets.push_back(make_set(name + " (unpacked)", bytes(decoded_store, decoded_store + r.produced)));
            }
        };
        const block_kind kind = classify_file(span);
        if (kind != block_kind::other) {
            add("sample " + f.filename().string(), span, kind);
            continue;
        }
        static archive_table table;
        table = read_archive_table(span);
        for (std::int32_t k = 0; k < table.entries; ++k)
            add("sample " + f.filename().string() + "#" + std::to_string(k),
                byte_span{file.data() + table.starts[k], table.ends[k] - table.starts[k]}, table.kinds[k]);
    }
}

void check_round_trip(const input_set& s) {
    const std::size_t size = encode_timconv(s.data);
    const byte_span block{packed_store, size};
    for (auto decode : {unpack_block, unpack_block_reference}) {
        const unpack_result r = decode(block, decoded_store, image_buffer_size);
        if (r.produced != static_cast<std::int32_t>(s.data.size()) ||
            std::memcmp(decoded_store, s.data.data(), s.data.size()) != 0)
            fail(s.name + ": the block does not decode to the input");
    }
}

// What the distance code of this format costs against deflate's, on the
// same matches: the bits timconv's stream spends on its distances (a code
// of 16 symbols one power of two apart, and their extra bits) beside the
// bits deflate's 30 symbols half a power of two apart would need for
// exactly these distances, coded per segment by a Huffman code of their
// own (15 bits at most), headers left out on both sides (deflate's, of 30
// lengths, would be the longer).
std::uint32_t match_log[std::size_t{1} << 20];

struct distance_price {
    std::size_t matches = 0;
    std::uint64_t timconv_bits = 0;
    std::uint64_t deflate_bits = 0;
    std::uint64_t header_bits = 0;
};

distance_price price_distances(const bytes& data) {
    pack_report report;
    report.match_log = match_log;
    report.match_log_capacity = std::size(match_log);
    pack_options options;
    options.report = &report;
    if (encode_block(byte_span{data.data(), data.size()}, packed_store, sizeof packed_store, options) < 0)
        fail("encode_block failed");
    if (report.match_log_size > report.match_log_capacity) fail("too many matches for the log");
    distance_price out;
    out.matches = report.match_log_size;
    out.timconv_bits = report.distance_bits;
    out.header_bits = report.header_bits;
    // Deflate's distance symbol of d bytes back: 1 to 4 have one each, then
    // two symbols per power of two, with k - 1 extra bits for d - 1 of k + 1 bits.
    auto deflate_symbol = [](std::uint32_t back, std::uint32_t& extra) -> std::uint32_t {
        if (back <= 4) return extra = 0, back - 1;
        const std::uint32_t k = static_cast<std::uint32_t>(std::bit_width(back - 1)) - 1;
        extra = k - 1;
        return 2 * k + ((back - 1) >> (k - 1) & 1);
    };
    for (std::size_t first = 0; first < out.matches;) {
        std::size_t last = first;
        std::uint32_t frequencies[30] = {};
        const std::uint32_t segment = match_log[first] >> 16;
        for (; last < out.matches && match_log[last] >> 16 == segment; ++last) {
            std::uint32_t extra = 0;
            ++frequencies[deflate_symbol((match_log[last] & 0xFFFF) + 1, extra)];
            out.deflate_bits += extra;
        }
        std::uint8_t lengths[30];
        limited_lengths(frequencies, 30, 15, lengths);
        for (std::size_t p = 0; p < 30; ++p) out.deflate_bits += std::uint64_t{frequencies[p]} * lengths[p];
        first = last;
    }
    return out;
}

// Raw deflate by zlib at level 9 with a window of 2^window_bits bytes: what
// matches 16 to 32 KiB back are worth to deflate. This format can only use
// them in a segment whose matches all reach that far (pack.h).
std::size_t zlib_deflate(const bytes& data, int window_bits) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -window_bits, 9, Z_DEFAULT_STRATEGY) != Z_OK) fail("deflateInit2 failed");
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = packed_store;
    z.avail_out = sizeof packed_store;
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) fail("deflate failed");
    const std::size_t size = z.total_out;
    deflateEnd(&z);
    return size;
}

std::vector<int> contenders_sorted(bool processes) {
    std::vector<int> out = {timconv, deflate12, deflate6};
    if (processes) out.insert(out.end(), {pack_program, gzip9, xz9, jlha});
    return out;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : (n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

struct options {
    int rounds = 21;
    double sample_ms = 20;
    bool processes = false;
    std::string samples = "samples";
    std::string pack_file;
    std::string filter;
    std::uint64_t seed = 0;
    bool seed_given = false;
    bool hashes = false;
    std::string one;                  // --one NAME
    std::string paired_old, paired_new;  // --paired OLD NEW
};

options parse_options(int argc, char** argv) {
    options o;
    const char* usage =
        "usage: encode_bench [--rounds N] [--sample-ms MS] [--samples DIR] [--filter TEXT] [--seed S]\n"
        "                    [--processes PACK_FILE] [--one NAME] [--paired OLD NEW] [--hashes]\n"
        "  --processes PACK_FILE  also time pack_file, gzip -9, xz -9 and jlha as programs\n"
        "  --one NAME             timconv alone on the input of that name: bytes and seconds\n"
        "  --paired OLD NEW       two encode_bench programs by --one, paired round by round\n"
        "  --hashes               every input's bytes and block hash under a few option sets\n";
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        auto value = [&]() -> std::string {
            if (k + 1 >= argc) fail("missing value after " + a);
            return argv[++k];
        };
        if (a == "--rounds") o.rounds = std::atoi(value().c_str());
        else if (a == "--sample-ms") o.sample_ms = std::atof(value().c_str());
        else if (a == "--samples") o.samples = value();
        else if (a == "--filter") o.filter = value();
        else if (a == "--seed") o.seed = std::strtoull(value().c_str(), nullptr, 10), o.seed_given = true;
        else if (a == "--processes") o.processes = true, o.pack_file = std::filesystem::absolute(value()).string();
        else if (a == "--one") o.one = value();
        else if (a == "--hashes") o.hashes = true;
        else if (a == "--paired") o.paired_old = value(), o.paired_new = value();
        else {
            std::printf("%s", usage);
            std::exit(a == "--help" ? 0 : 2);
        }
    }
    if (o.rounds < 1) fail("--rounds must be at least 1");
    return o;
}

std::string cpu_model() {
    FILE* f = std::fopen("/proc/cpuinfo", "r");
    if (f == nullptr) return "unknown";
    char line[256];
    std::string name, family, model;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        std::string l(line);
        auto value = [&] { return l.substr(l.find(':') + 2, l.size() - l.find(':') - 3); };
        if (name.empty() && l.rfind("model name", 0) == 0) name = value();
        else if (family.empty() && l.rfind("cpu family", 0) == 0) family = value();
        else if (model.empty() && l.rfind("model\t", 0) == 0) model = value();
    }
    std::fclose(f);
    return name + ", family " + family + ", model " + model;
}

// --one: the block's bytes and the seconds of one encoding, on one line.
int time_one(const options& o, const std::vector<input_set>& sets) {
    for (const input_set& s : sets) {
        if (s.name != o.one) continue;
        check_round_trip(s);
        const std::size_t size = encode_timconv(s.data);
        std::uint64_t count = 0;
        const double start = now();
        double elapsed = 0;
        do {
            encode_timconv(s.data);
            ++count;
            elapsed = now() - start;
        } while (elapsed < o.sample_ms / 1000);
        std::printf("%zu %.9f\n", size, elapsed / static_cast<double>(count));
        return 0;
    }
    fail("no input named " + o.one);
}

// --hashes: one line per input and option set.
int print_hashes(const std::vector<input_set>& sets) {
    struct option_set {
        const char* name;
        pack_options options;
    };
    option_set option_sets[5] = {{"default", {}}, {"16-bit codes", {}}, {"fixed 4096", {}}, {"lazy", {}}, {"window 8192", {}}};
    option_sets[1].options.table_codes = false;
    option_sets[2].options.segments_by_cost = false;
    option_sets[2].options.segment_symbols = 4096;
    option_sets[3].options.cost_parse = false;
    option_sets[4].options.window = 8192;
    for (const input_set& s : sets) {
        for (const option_set& o : option_sets) {
            const std::int64_t size =
                encode_block(byte_span{s.data.data(), s.data.size()}, packed_store, sizeof packed_store, o.options);
            if (size < 0) fail("encode_block failed on " + s.name);
            std::uint64_t hash = 14695981039346656037ull;
            for (std::int64_t k = 0; k < size; ++k) hash = (hash ^ packed_store[k]) * 1099511628211ull;
            std::printf("%s | %s | %lld | %016llx\n", s.name.c_str(), o.name, static_cast<long long>(size),
                        static_cast<unsigned long long>(hash));
        }
    }
    return 0;
}

// --paired: the two programs once per input per round, in random order.
int run_paired(const options& o, const std::vector<input_set>& sets, std::uint64_t seed) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "timconv-paired-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) fail("cannot make a scratch folder");
    const std::string out = (fs::path(pattern) / "out").string();
    const std::string programs[2] = {fs::absolute(o.paired_old).string(), fs::absolute(o.paired_new).string()};
    struct pair_result {
        std::size_t bytes[2] = {};
        std::vector<double> seconds[2];
    };
    std::vector<pair_result> results(sets.size());
    std::mt19937_64 order(seed);
    std::vector<std::size_t> set_order(sets.size());
    for (std::size_t k = 0; k < sets.size(); ++k) set_order[k] = k;
    for (int round = 0; round < o.rounds; ++round) {
        std::shuffle(set_order.begin(), set_order.end(), order);
        for (std::size_t k : set_order) {
            int which[2] = {0, 1};
            if (order() & 1) std::swap(which[0], which[1]);
            for (int w : which) {
                const std::string ms = std::to_string(o.sample_ms);
                if (!run_program({programs[w], "--one", sets[k].name, "--sample-ms", ms, "--samples",
                                  fs::absolute(o.samples).string()},
                                 pattern, out))
                    fail(programs[w] + " failed on " + sets[k].name);
                const bytes line = read_file(out);
                std::size_t size = 0;
                double seconds = 0;
                if (std::sscanf(std::string(line.begin(), line.end()).c_str(), "%zu %lf", &size, &seconds) != 2)
                    fail(programs[w] + " printed no figures for " + sets[k].name);
                results[k].bytes[w] = size;
                results[k].seconds[w].push_back(seconds);
            }
        }
    }
    fs::remove_all(pattern);
    std::printf("encode_bench --paired: %d rounds%s, samples of about %.0f ms, seed %llu; processor: %s\n"
                "old: %s\nnew: %s\n\n",
                o.rounds, o.rounds < 7 ? " (a quick look)" : "", o.sample_ms, static_cast<unsigned long long>(seed),
                cpu_model().c_str(), programs[0].c_str(), programs[1].c_str());
    std::printf("| input | bytes old | bytes new | new - old | ms old | ms new | new / old (lowest-highest) |\n"
                "|---|---:|---:|---:|---:|---:|---:|\n");
    for (std::size_t k = 0; k < sets.size(); ++k) {
        const pair_result& r = results[k];
        std::vector<double> ratios;
        for (std::size_t i = 0; i < r.seconds[0].size(); ++i) ratios.push_back(r.seconds[1][i] / r.seconds[0][i]);
        std::printf("| %s | %zu | %zu | %lld | %.3f | %.3f | %.2f (%.2f-%.2f) |\n", sets[k].name.c_str(), r.bytes[0],
                    r.bytes[1], static_cast<long long>(r.bytes[1]) - static_cast<long long>(r.bytes[0]),
                    1e3 * median(r.seconds[0]), 1e3 * median(r.seconds[1]), median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const options o = parse_options(argc, argv);
    std::vector<input_set> sets;
    for (data_set& d : benchmark_data_sets()) sets.push_back(make_set(d.name, std::move(d.data)));
    add_sample_inputs(o.samples, sets);
    if (!o.one.empty()) return time_one(o, sets);
    if (o.hashes) return print_hashes(sets);
    if (!o.filter.empty())
        sets.erase(std::remove_if(sets.begin(), sets.end(),
                                  [&](const input_set& s) { return s.name.find(o.filter) == std::string::npos; }),
                   sets.end());
    if (!o.paired_old.empty()) {
        const std::uint64_t seed = o.seed_given ? o.seed : std::random_device{}();
        return run_paired(o, sets, seed);
    }
    for (input_set& s : sets) {
        check_round_trip(s);
        s.bytes_out[timconv] = encode_timconv(s.data);
        s.bytes_out[deflate12] = encode_deflate(s.data, 12);
        s.bytes_out[deflate6] = encode_deflate(s.data, 6);
    }

    process_setup p;
    if (o.processes) {
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / "timconv-encode-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) fail("cannot make a scratch folder");
        p.folder = pattern;
        p.pack_file = o.pack_file;
        for (std::size_t k = 0; k < sets.size(); ++k) write_file((fs::path(p.folder) / ("in" + std::to_string(k))).string(), sets[k].data);
        // The jlha stream: the member's bytes, read from its archive.
        std::vector<jlha_input> inputs;
        for (std::size_t k = 0; k < sets.size(); ++k) inputs.push_back({"in" + std::to_string(k), sets[k].data});
        const std::vector<jlha_member> members = jlha_pack(inputs);
        for (std::size_t k = 0; k < sets.size() && k < members.size(); ++k) sets[k].bytes_out[jlha] = members[k].stream.size();
    }

    std::mt19937_64 order(o.seed_given ? o.seed : std::random_device{}());
    const std::uint64_t seed = o.seed_given ? o.seed : order();
    order.seed(seed);
    std::vector<std::size_t> set_order(sets.size());
    for (std::size_t k = 0; k < sets.size(); ++k) set_order[k] = k;
    std::vector<int> contenders = contenders_sorted(o.processes);
    for (int round = 0; round < o.rounds; ++round) {
        std::shuffle(set_order.begin(), set_order.end(), order);
        for (std::size_t k : set_order) {
            input_set& s = sets[k];
            std::shuffle(contenders.begin(), contenders.end(), order);
            for (int which : contenders) {
                if (which >= first_process) {
                    const double start = now();
                    const std::size_t size = run_contender(which, s, k, p);
                    s.seconds[which].push_back(now() - start);
                    if (which != jlha) s.bytes_out[which] = size;
                    continue;
                }
                // Repeated for about sample_ms; the time of one encoding.
                std::uint64_t count = 0;
                const double start = now();
                double elapsed = 0;
                do {
                    if (which == timconv) encode_timconv(s.data);
                    else encode_deflate(s.data, which == deflate12 ? 12 : 6);
                    ++count;
                    elapsed = now() - start;
                } while (elapsed < o.sample_ms / 1000);
                s.seconds[which].push_back(elapsed / static_cast<double>(count));
            }
        }
    }
    if (o.processes) std::filesystem::remove_all(p.folder);

    std::printf("encode_bench: %d rounds%s, in-process samples of about %.0f ms, seed %llu; processor: %s\n",
                o.rounds, o.rounds < 15 ? " (a quick look)" : "", o.sample_ms,
                static_cast<unsigned long long>(seed), cpu_model().c_str());
    std::printf("\nBytes out (timconv: the whole block; the others: the stream) and median ms per input:\n\n");
    std::printf("| input | bytes in |");
    for (int c : {timconv, deflate12, deflate6, gzip9, xz9, jlha}) std::printf(" %s |", contender_names[c]);
    std::printf(" timconv / libdeflate-12 |\n|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const input_set& s : sets) {
        std::printf("| %s | %zu |", s.name.c_str(), s.data.size());
        for (int c : {timconv, deflate12, deflate6, gzip9, xz9, jlha}) {
            if (s.bytes_out[c] == 0) std::printf("  |");
            else std::printf(" %zu |", s.bytes_out[c]);
        }
        std::printf(" %.3f |\n", static_cast<double>(s.bytes_out[timconv]) / static_cast<double>(s.bytes_out[deflate12]));
    }
    std::printf("\nThe distances of timconv's matches, in bytes: as its stream codes them, and by deflate's\n"
                "distance code (per segment, headers left out); timconv's segment headers; its block less\n"
                "libdeflate-12's stream:\n\n");
    std::printf("| input | matches | distances, timconv | the same by deflate's code | difference | headers |"
                " block - libdeflate-12 | zlib -9, 16 KiB window | zlib -9, 32 KiB window |\n"
                "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const input_set& s : sets) {
        const distance_price d = price_distances(s.data);
        const std::size_t zlib16 = zlib_deflate(s.data, 14), zlib32 = zlib_deflate(s.data, 15);
        std::printf("| %s | %zu | %.0f | %.0f | %.0f | %.0f | %lld | %zu | %zu |\n", s.name.c_str(), d.matches,
                    static_cast<double>(d.timconv_bits) / 8, static_cast<double>(d.deflate_bits) / 8,
                    (static_cast<double>(d.timconv_bits) - static_cast<double>(d.deflate_bits)) / 8,
                    static_cast<double>(d.header_bits) / 8,
                    static_cast<long long>(s.bytes_out[timconv]) - static_cast<long long>(s.bytes_out[deflate12]),
                    zlib16, zlib32);
    }
    std::printf("\nTime, median ms (in-process encoders: one encoding; programs: one run, start included),\n"
                "and timconv / libdeflate-12 as the median of per-round ratios (lowest-highest round):\n\n");
    std::printf("| input |");
    for (int c : contenders_sorted(o.processes)) std::printf(" %s |", contender_names[c]);
    std::printf(" timconv / libdeflate-12 | timconv / libdeflate-6 |\n|---|");
    for (std::size_t c = 0; c < contenders_sorted(o.processes).size() + 2; ++c) std::printf("---:|");
    std::printf("\n");
    for (const input_set& s : sets) {
        std::printf("| %s |", s.name.c_str());
        for (int c : contenders_sorted(o.processes)) std::printf(" %.3f |", 1e3 * median(s.seconds[c]));
        for (int peer : {deflate12, deflate6}) {
            std::vector<double> ratios;
            for (std::size_t r = 0; r < s.seconds[timconv].size(); ++r)
                ratios.push_back(s.seconds[timconv][r] / s.seconds[peer][r]);
            std::printf(" %.2f (%.2f-%.2f) |", median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                        *std::max_element(ratios.begin(), ratios.end()));
        }
        std::printf("\n");
    }
    return 0;
}
