// The I/O floor of a conversion run: reads every file of INPUT_FOLDER whole
// (as the converter does: open, seek to the end for the size, read, close)
// and writes one file for each line "NAME SIZE" of SIZES_FILE into
// OUTPUT_FOLDER, SIZE bytes each, through the same buffered streams. No
// conversion work at all: what is left is the cost of the file system.
// Two more ways give the cost of writing so that no reader ever sees half a
// file, the difference to the plain floor being the cost of that safety
// alone. With --unnamed each file is written the way timconv writes a new
// output on Linux: as a file without a name (O_TMPFILE) in the folder,
// linked at NAME when complete. With --replace it is written the way
// timconv replaces an output, and writes every output where the folder has
// no unnamed files: into a new temporary file beside it (NAME.PID.tmp,
// created exclusively), then renamed over NAME.
//
// Usage: io_floor [--replace | --unnamed] INPUT_FOLDER SIZES_FILE OUTPUT_FOLDER
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    const bool replace = argc > 1 && std::string(argv[1]) == "--replace";
    const bool unnamed = argc > 1 && std::string(argv[1]) == "--unnamed";
    if (replace || unnamed) {
        --argc;
        ++argv;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: io_floor [--replace | --unnamed] INPUT_FOLDER SIZES_FILE OUTPUT_FOLDER\n");
        return 2;
    }
    char temporary_suffix[32];
    std::snprintf(temporary_suffix, sizeof temporary_suffix, ".%ld.tmp", static_cast<long>(getpid()));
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
        const std::string path = out_folder + "/" + name;
        const std::string temporary = path + temporary_suffix;
        std::FILE* out = nullptr;
#ifdef O_TMPFILE
        if (unnamed) {
            const int descriptor = open(out_folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
            out = descriptor >= 0 ? fdopen(descriptor, "wb") : nullptr;
        } else
#endif
            out = std::fopen((replace ? temporary : path).c_str(), replace ? "wbx" : "wb");
        if (out == nullptr) return 1;
        for (std::size_t left = size; left > 0;) {
            std::size_t n = std::min(left, buffer.size());
            written += std::fwrite(buffer.data(), 1, n, out);
            left -= n;
        }
        if (unnamed) {
            std::fflush(out);
            if (linkat(fileno(out), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) != 0) return 1;
        }
        std::fclose(out);
        if (replace && std::rename(temporary.c_str(), path.c_str()) != 0) return 1;
    }
    std::printf("%zu bytes read from %zu files, %zu bytes written\n", read_total, inputs.size(), written);
    return 0;
}
