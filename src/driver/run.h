// The program's start-up and per-file loop.
#pragma once

#include <cstdint>

// Runs the whole program and ends the process through exit: status 0
// after the last file, 1 on a failure or when anything was refused.
[[noreturn]] void timconv_main(int argc, char** argv);
