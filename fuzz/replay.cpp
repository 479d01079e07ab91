// Runs a fuzz target's entry point over every file of its corpus (files
// and folders named on the command line), so that every input that ever
// found a fault stays a regression test in the ordinary build. With
// --max-ms N, an input that takes longer than N milliseconds fails.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    double max_ms = 0;
    std::vector<std::filesystem::path> inputs;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--max-ms") == 0 && k + 1 < argc) {
            max_ms = std::atof(argv[++k]);
            continue;
        }
        std::filesystem::path path(argv[k]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
                if (entry.is_regular_file()) inputs.push_back(entry.path());
        } else {
            inputs.push_back(path);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    int slow = 0;
    for (const auto& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto start = std::chrono::steady_clock::now();
        LLVMFuzzerTestOneInput(data.data(), data.size());
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (max_ms > 0 && ms > max_ms) {
            std::fprintf(stderr, "%s took %.1f ms, over %.1f\n", path.string().c_str(), ms, max_ms);
            ++slow;
        }
    }
    std::fprintf(stderr, "%zu inputs replayed, %d too slow\n", inputs.size(), slow);
    return slow == 0 ? 0 : 1;
}
