#include "fuzz_setup.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "common/shared.h"

bool fuzz_setup() {
    static std::uint8_t file_store[file_buffer_size];
    static std::uint8_t image_store[image_buffer_size];
    static std::uint8_t layer_store[layer_buffer_size];
    static std::uint8_t work_store[work_buffer_size];
    file_buffer = file_store;
    image_buffer = image_store;
    layer_buffer = layer_store;
    work_buffer = work_store;

    // BMP files go to a scratch folder in memory where there is one.
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string folder = base + "/timconv-fuzz-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) std::abort();
    std::snprintf(output_prefix, sizeof output_prefix, "%s/", folder.c_str());
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    input_path = "fuzz input";
    return true;
}
