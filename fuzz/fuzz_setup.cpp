#include "fuzz_setup.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/shared.h"
#include "tools/buffers.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* folder_prefix = "timconv-fuzz-";
std::string output_folder;

void remove_output_folder() {
    std::error_code ignored;
    fs::remove_all(output_folder, ignored);
}

// Folders of earlier processes that ended without cleaning up (a crash, a
// timeout, a signal): their names carry the process number.
void remove_stale_folders(const fs::path& base) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(base, error)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(folder_prefix, 0) != 0) continue;
        char* end = nullptr;
        long pid = std::strtol(name.c_str() + std::string(folder_prefix).size(), &end, 10);
        if (end == nullptr || *end != 0 || pid <= 0) continue;
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
        }
    }
}

}  // namespace

bool fuzz_setup() {
    use_test_buffers();

    // BMP files go to a scratch folder in memory where there is one, named
    // for this process and removed when it ends.
    fs::path base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    remove_stale_folders(base);
    output_folder = (base / (folder_prefix + std::to_string(getpid()))).string();
    std::error_code error;
    fs::create_directories(output_folder, error);
    if (error) std::abort();
    std::atexit(remove_output_folder);
    set_output_directory(output_folder);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    test_run().report.path = fuzz_input_path;
    return true;
}
