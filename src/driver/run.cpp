#include "driver/run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/shared.h"
#include "driver/convert.h"
#include "platform/platform.h"

namespace {

// "メモリが足りません。" (not enough memory), in Shift_JIS.
constexpr const char* out_of_memory_message =
    "\x83\x81\x83\x82\x83\x8a\x82\xaa\x91\xab\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81\x42\n";

// The pattern, upper-cased; once the search is open, its directory part.
char pattern_buffer[path_capacity];
// The path of the current match: directory part and found name.
char path_buffer[path_capacity];
// The current match's name cut at its first point: the stem of its outputs.
char base_buffer[path_capacity];
// The path the user chose when no argument was given.
char dialog_buffer[path_capacity];
find_record match;

void allocate_buffers() {
    file_buffer = static_cast<std::uint8_t*>(std::malloc(file_buffer_size));
    image_buffer = static_cast<std::uint8_t*>(std::malloc(image_buffer_size));
    layer_buffer = static_cast<std::uint8_t*>(std::malloc(layer_buffer_size));
    work_buffer = static_cast<std::uint8_t*>(std::malloc(work_buffer_size));
    if (file_buffer == nullptr || image_buffer == nullptr || layer_buffer == nullptr ||
        work_buffer == nullptr) {
        std::printf("%s", out_of_memory_message);
        std::exit(1);
    }
}

void free_buffers() {
    std::free(work_buffer);
    std::free(layer_buffer);
    std::free(image_buffer);
    std::free(file_buffer);
}

// output_prefix: the executable's directory with its trailing separator.
void set_output_prefix(const char* argv0) {
    if (!executable_path(output_prefix, path_capacity, argv0)) {
        std::printf("executable path too long![%s]\n", argv0);
        std::exit(1);
    }
    output_prefix[last_separator(output_prefix) + 1] = 0;
}

// One match that is not a directory: print it, open it, convert it.
void convert_match(const char* directory) {
    std::size_t directory_length = std::strlen(directory);
    std::size_t name_length = std::strlen(match.name);
    if (directory_length + name_length >= path_capacity) {
        std::printf("path too long![%s%s]\n", directory, match.name);
        std::exit(1);
    }
    std::memcpy(path_buffer, directory, directory_length);
    std::memcpy(path_buffer + directory_length, match.name, name_length + 1);
    std::printf("%s\n", path_buffer);
    std::fflush(stdout);

    input_file = std::fopen(path_buffer, "rb");
    if (input_file == nullptr) {
        std::printf("file open error![%s]\n", path_buffer);
        std::exit(1);
    }
    std::memcpy(base_buffer, match.name, name_length + 1);
    if (char* point = std::strchr(base_buffer, '.')) *point = 0;
    input_path = path_buffer;
    convert_file(file_buffer, base_buffer);
    std::fclose(input_file);
    input_file = nullptr;
}

// Converts every regular file that matches one pattern, in search order.
void convert_pattern(const char* pattern) {
    if (std::strlen(pattern) >= path_capacity) {
        std::printf("pattern too long![%s]\n", pattern);
        std::exit(1);
    }
    std::strcpy(pattern_buffer, pattern);
    upper_case_pattern(pattern_buffer);
    std::int32_t separator = last_separator(pattern_buffer);
    bool found = find_first_file(pattern_buffer, &match);
    pattern_buffer[separator + 1] = 0;  // keep the directory part only
    while (found) {
        if (!match.is_directory) convert_match(pattern_buffer);
        found = find_next_file(&match);
    }
    find_close();
}

}  // namespace

std::int32_t last_separator(const char* path) {
    // Forward, so that the second byte of a double-byte character (0x5C in
    // Shift_JIS "ソ" or "表") is never taken for a backslash.
    std::int32_t last = -1;
    for (std::int32_t k = 0; path[k] != 0; ++k) {
        if (is_lead_byte(path[k]) && path[k + 1] != 0)
            ++k;
        else if (is_path_separator(path[k]))
            last = k;
    }
    return last;
}

void timconv_main(int argc, char** argv) {
    if (argc < 2) {
        dialog_buffer[0] = 0;
        if (!ask_for_file(dialog_buffer, sizeof dialog_buffer)) std::exit(1);
    }
    set_output_prefix(argc > 0 ? argv[0] : "");
    allocate_buffers();
    if (argc < 2) {
        convert_pattern(dialog_buffer);
    } else {
        // Every argument is a pattern: a shell has usually expanded the
        // user's wildcard into many names already.
        for (int k = 1; k < argc; ++k) convert_pattern(argv[k]);
    }
    free_buffers();
    std::exit(refused_any ? 1 : 0);
}
