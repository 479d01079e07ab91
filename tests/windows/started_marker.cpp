// Tells cmake/wine-test-launcher.sh that this test program has started: when
// TIMCONV_TEST_STARTED names a file, the file is made before main() runs.
// The launcher runs a program again only when it ended without making it,
// which is Wine failing to start it, not a test failing.
#include <cstdio>
#include <cstdlib>

namespace {

bool say_started() {
    const char* path = std::getenv("TIMCONV_TEST_STARTED");
    if (path == nullptr || path[0] == 0) return false;
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

[[maybe_unused]] const bool started = say_started();

}  // namespace
