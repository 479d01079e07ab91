// Common set-up of the fuzz targets: the process-wide buffers, a scratch
// output folder, and standard output sent to /dev/null (the warnings of
// refused inputs would drown the fuzzer's own report).
#pragma once

#include <cstddef>
#include <cstdint>

// Runs once; returns true so that it can initialise a static.
bool fuzz_setup();
