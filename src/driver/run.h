// The program's start-up and per-file loop.
#pragma once

#include <cstdint>

// Runs the whole program and ends the process through exit: status 0
// after the last file, 1 on a failure or when anything was refused.
[[noreturn]] void timconv_main(int argc, char** argv);

// Position of the last byte of `path` that ends a directory part, or -1;
// the second byte of a double-byte character is never one.
std::int32_t last_separator(const char* path);
