// pack_file IN OUT [WINDOW [SEGMENT_SYMBOLS]]: packs the file IN into the
// packed block OUT with the test encoder and prints what went into it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "tools/fixtures.h"
#include "tools/packer.h"

// Reads the whole input into memory, packs it in one call and writes the block, then prints sizes,
// time and the encoder's counts. A wrong number of arguments exits with 2; a standard exception
// from any step is printed and exits with 1.
int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::printf("usage: pack_file IN OUT [WINDOW [SEGMENT_SYMBOLS]]\n");
        return 2;
    }
    try {
        bytes input = read_file(argv[1]);
        pack_report report;
        pack_options options;
        // Text that is not a number becomes 0 here and is passed on as such.
        if (argc > 3) options.window = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
        if (argc > 4) options.segment_symbols = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
        // The encoder gets a pointer to this local, which therefore has to outlive the call.
        options.report = &report;
        // Only the packing is timed, not reading or writing.
        auto start = std::chrono::steady_clock::now();
        bytes block = pack_block(input, options);
        auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        write_file(argv[2], block);
        std::printf("%zu bytes -> %zu bytes in %.3f s: %u segments, %u literals, %u matches\n", input.size(),
                    block.size(), elapsed, report.segments, report.literals, report.matches);
    } catch (const std::exception& error) {
        std::printf("pack_file: %s\n", error.what());
        return 1;
    }
    return 0;
}
