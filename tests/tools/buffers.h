// The process-wide buffers for tests that call the converter's functions
// directly: allocated once, at the program's sizes.
#pragma once

#include <string>

// Points file_buffer, image_buffer, layer_buffer and work_buffer at
// buffers of the program's sizes (the same ones on every call).
void use_test_buffers();

// Sets output_prefix to `directory` followed by '/', and starts a new run
// there: no output name counts as written yet.
void set_output_directory(const std::string& directory);

// Clears what refusals leave behind: refused_any, refusal_text and the
// entry they name (current_entry back to -1, the whole file).
void reset_refusals();
