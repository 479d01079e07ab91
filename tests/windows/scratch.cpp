// The scratch directories of tests/tools/process.h on Windows, where that
// file's POSIX process code does not build: a new directory under the
// user's temporary directory, and its removal.
#include "tools/process.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <stdexcept>

std::string make_scratch_directory() {
    std::filesystem::path base = std::filesystem::temp_directory_path();
    // The process id and a counter name a directory no other run uses; a
    // left-over one of an earlier process with the same id is passed over.
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::filesystem::path candidate =
            base / ("timconv-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++));
        if (std::filesystem::create_directory(candidate)) return candidate.string();
    }
    throw std::runtime_error("no scratch directory could be made");
}

void remove_tree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

bool has_unnamed_files(const std::string& /*path*/) { return false; }
