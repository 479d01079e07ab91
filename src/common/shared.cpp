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
char refusal_text[256] = {};

void refuse(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(refusal_text, sizeof refusal_text, format, args);
    va_end(args);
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
