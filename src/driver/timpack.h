// timpack's command line: the options, where the new game file goes, and
// writing it once timpack_rebuild (rebuild.h) has made and checked it.
#pragma once

#include <cstdint>

// Runs the whole program and ends the process through exit: status 0 when
// every BMP was put back, 1 when anything was refused or failed, 2 for a
// wrong option.
[[noreturn]] void timpack_main(int argc, char** argv);
