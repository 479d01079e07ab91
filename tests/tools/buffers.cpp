#include "tools/buffers.h"

#include <cstdio>

#include "common/shared.h"
#include "image/output.h"

void use_test_buffers() {
    static std::uint8_t file_store[file_buffer_size];
    static std::uint8_t image_store[image_buffer_size];
    static std::uint8_t layer_store[layer_buffer_size];
    static std::uint8_t work_store[work_buffer_size];
    file_buffer = file_store;
    image_buffer = image_store;
    layer_buffer = layer_store;
    work_buffer = work_store;
}

void set_output_directory(const std::string& directory) {
    std::snprintf(output_prefix, sizeof output_prefix, "%s/", directory.c_str());
    forget_output_names();
}

void reset_refusals() {
    refused_any = false;
    refusal_text[0] = '\0';
    current_entry = -1;
}
