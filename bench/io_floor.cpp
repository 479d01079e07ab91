// The I/O floor of a conversion run: reads every file of INPUT_FOLDER whole
// (as the converter does: open, seek to the end for the size, read, close)
// and writes one file for each line "NAME SIZE" of SIZES_FILE into
// OUTPUT_FOLDER, SIZE bytes each, through the same buffered streams. No
// conversion work at all: what is left is the cost of the file system.
//
// Usage: io_floor INPUT_FOLDER SIZES_FILE OUTPUT_FOLDER
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: io_floor INPUT_FOLDER SIZES_FILE OUTPUT_FOLDER\n");
        return 2;
    }
    static std::vector<unsigned char> buffer(1 << 20, 0x5A);

    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1]))
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    std::size_t read_total = 0;
    for (const auto& path : inputs) {
        std::FILE* in = std::fopen(path.c_str(), "rb");
        if (in == nullptr) return 1;
        std::fseek(in, 0, SEEK_END);
        long size = std::ftell(in);
        std::fseek(in, 0, SEEK_SET);
        if (size < 0 || static_cast<std::size_t>(size) > buffer.size()) return 1;
        read_total += std::fread(buffer.data(), 1, static_cast<std::size_t>(size), in);
        std::fclose(in);
    }

    std::ifstream list(argv[2]);
    std::string name;
    std::size_t size = 0, written = 0;
    const std::string out_folder = argv[3];
    while (list >> name >> size) {
        std::FILE* out = std::fopen((out_folder + "/" + name).c_str(), "wb");
        if (out == nullptr) return 1;
        for (std::size_t left = size; left > 0;) {
            std::size_t n = std::min(left, buffer.size());
            written += std::fwrite(buffer.data(), 1, n, out);
            left -= n;
        }
        std::fclose(out);
    }
    std::printf("%zu bytes read from %zu files, %zu bytes written\n", read_total, inputs.size(), written);
    return 0;
}
