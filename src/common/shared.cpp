#include "common/shared.h"

#include <cstdarg>
#include <cstring>

std::uint8_t* file_buffer = nullptr;
std::uint8_t* image_buffer = nullptr;
std::uint8_t* layer_buffer = nullptr;
std::uint8_t* work_buffer = nullptr;

std::uint8_t palette_store[palette_store_size] = {};
char output_prefix[path_capacity] = {};

std::int32_t image_width = 0;
std::int32_t image_height = 0;

std::FILE* input_file = nullptr;
std::FILE* output_file = nullptr;

const char* input_path = "";
std::int32_t current_entry = -1;
bool refused_any = false;
bool keep_going = false;
bool verbose = false;
bool output_folder_chosen = false;
char refusal_text[refusal_capacity] = {};
bool refusals_quiet = false;

void refuse(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(refusal_text, sizeof refusal_text, format, args);
    va_end(args);
    if (refusals_quiet) return;
    refused_any = true;
    if (current_entry >= 0)
        std::printf("skipped: %s: entry %d: %s\n", input_path, static_cast<int>(current_entry),
                    refusal_text);
    else
        std::printf("skipped: %s: %s\n", input_path, refusal_text);
}

void copy_from_span(std::uint8_t* destination, byte_span span, std::size_t offset,
                    std::size_t count) {
    byte_span rest = span_from(span, offset);
    std::size_t present = rest.size < count ? rest.size : count;
    if (present > 0) std::memmove(destination, rest.data, present);
    if (present < count) std::memset(destination + present, 0, count - present);
}

const char* printable(char* display, std::size_t capacity, const char* text) {
    // Most text needs no change: it is then printed as it is, whatever its
    // length.
    const char* c = text;
    while (*c != 0 && static_cast<unsigned char>(*c) >= 0x20 && *c != 0x7F) ++c;
    if (*c == 0 || capacity == 0) return text;
    std::size_t k = 0;
    for (; text[k] != 0 && k + 1 < capacity; ++k) {
        auto byte = static_cast<unsigned char>(text[k]);
        display[k] = byte < 0x20 || byte == 0x7F ? '?' : text[k];
    }
    display[k] = 0;
    return display;
}
