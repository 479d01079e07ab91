#include "fuzz_setup.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "common/shared.h"
#include "tools/buffers.h"

bool fuzz_setup() {
    use_test_buffers();

    // BMP files go to a scratch folder in memory where there is one.
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string folder = base + "/timconv-fuzz-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) std::abort();
    set_output_directory(folder);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    input_path = "fuzz input";
    return true;
}
