/*
 * Owns the process-wide buffers and makes text fit for one printed line. The buffers start out
 * null, allocate_buffers fills in those still missing, and free_buffers sets them back to null, so
 * either can be called again.
 */
#include "common/shared.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

std::uint8_t* file_buffer = nullptr;
std::uint8_t* image_buffer = nullptr;
std::uint8_t* layer_buffer = nullptr;
std::uint8_t* work_buffer = nullptr;
std::uint8_t* memo_buffer = nullptr;

namespace {

bool allocate(std::uint8_t*& buffer, std::int32_t size) {
    if (buffer == nullptr) buffer = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(size)));
    return buffer != nullptr;
}

}  // namespace

bool allocate_buffers() {
    bool all = allocate(file_buffer, file_buffer_size);
    // The call stands left of && so that this buffer is still tried when an earlier one failed.
    all = allocate(image_buffer, image_buffer_size) && all;
    all = allocate(layer_buffer, layer_buffer_size) && all;
    all = allocate(work_buffer, work_buffer_size) && all;
    all = allocate(memo_buffer, image_buffer_size) && all;
    return all;
}

void free_buffers() {
    for (std::uint8_t** buffer : {&memo_buffer, &work_buffer, &layer_buffer, &image_buffer, &file_buffer}) {
        std::free(*buffer);
        *buffer = nullptr;
    }
}

const char* printable(char* display, std::size_t capacity, const char* text) {
    // Most text needs no change: it is then printed as it is, whatever its
    // length.
    const char* c = text;
    while (*c != 0 && static_cast<unsigned char>(*c) >= 0x20 && *c != 0x7F) ++c;
    if (*c == 0 || capacity == 0) return text;
    std::size_t k = 0;
    // Stops one byte early to leave room for the terminating zero: with a capacity of 4, "a\nbcd"
    // becomes "a?b".
    for (; text[k] != 0 && k + 1 < capacity; ++k) {
        auto byte = static_cast<unsigned char>(text[k]);
        display[k] = byte < 0x20 || byte == 0x7F ? '?' : text[k];
    }
    display[k] = 0;
    return display;
}
