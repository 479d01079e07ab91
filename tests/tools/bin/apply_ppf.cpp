// apply_ppf IMAGE PATCH.ppf [--undo]: applies a PPF 3.0 patch to the image
// in place (tests/tools/ppf_apply.*), or takes it back with --undo. Prints
// the records applied; exits 1 when the patch is refused, leaving the
// image as it was.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/ppf_apply.h"

namespace {

bool read_all(const char* path, std::vector<std::uint8_t>& out) {
    std::FILE* in = std::fopen(path, "rb");
    if (!in) return false;
    std::uint8_t block[65536];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, in)) > 0;) out.insert(out.end(), block, block + got);
    std::fclose(in);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool undo = argc == 4 && std::strcmp(argv[3], "--undo") == 0;
    if (argc != 3 && !undo) {
        std::printf("usage: apply_ppf IMAGE PATCH.ppf [--undo]\n");
        return 2;
    }
    std::vector<std::uint8_t> image, patch;
    if (!read_all(argv[1], image) || !read_all(argv[2], patch)) {
        std::printf("apply_ppf: cannot read %s or %s\n", argv[1], argv[2]);
        return 2;
    }
    const ppf_applied applied = apply_ppf(image, patch, undo);
    if (!applied.ok) {
        std::printf("apply_ppf: %s\n", applied.why.c_str());
        return 1;
    }
    std::FILE* out = std::fopen(argv[1], "r+b");
    if (!out || std::fwrite(image.data(), 1, image.size(), out) != image.size() || std::fclose(out) != 0) {
        std::printf("apply_ppf: cannot write %s\n", argv[1]);
        return 2;
    }
    std::printf("%zu records applied (description \"%s\")\n", applied.records, applied.description.c_str());
    return 0;
}
