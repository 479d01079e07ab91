// Writes one file of a disc image, as the program's disc reader reads it,
// to a file of its own: the end-to-end tests hold it to what libcdio's
// readers give.
//
// Usage: disc_cat IMAGE PATH-INSIDE OUT
#include <cstdio>
#include <vector>

#include "common/limits.h"
#include "disc/image.h"
#include "disc/iso9660.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: disc_cat IMAGE PATH-INSIDE OUT\n");
        return 2;
    }
    const image_open opened = open_disc_image(argv[1]);
    if (is_refused(opened.why)) {
        std::printf("%s\n", opened.why.text);
        return 1;
    }
    std::FILE* data = std::fopen(opened.image.data_path, "rb");
    if (data == nullptr) return 1;
    const disc_lookup found = find_disc_file(data, opened.image, argv[2]);
    if (!found.found) {
        std::printf("not found: %s\n", is_refused(found.why) ? found.why.text : argv[2]);
        return 1;
    }
    std::vector<std::uint8_t> buffer(file_buffer_size);
    const file_read read = read_disc_file(data, opened.image, found.file, buffer.data(), buffer.size());
    std::fclose(data);
    if (read.size < 0) {
        std::printf("%s\n", read.why.text);
        return 1;
    }
    std::FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr) return 1;
    const bool written = std::fwrite(buffer.data(), 1, static_cast<std::size_t>(read.size), out) ==
                         static_cast<std::size_t>(read.size);
    return std::fclose(out) == 0 && written ? 0 : 1;
}
