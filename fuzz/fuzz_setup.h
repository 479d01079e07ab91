// Common set-up of the fuzz targets: the process-wide buffers, a scratch
// output folder, and standard output sent to /dev/null (the warnings of
// refused inputs would drown the fuzzer's own report).
#pragma once

#include <cstddef>
#include <cstdint>

// The path the lines about an input name.
constexpr const char* fuzz_input_path = "fuzz input";

// Runs once; returns true so that it can initialise a static. The targets
// convert with the test kit's run (test_run, tools/buffers.h), its outputs
// in the scratch folder.
bool fuzz_setup();
