// The process-wide buffers and the run for tests that call the converter's
// functions directly: allocated once, at the program's sizes.
#pragma once

#include <string>

#include "driver/convert.h"

// Points file_buffer, image_buffer, layer_buffer, work_buffer and
// memo_buffer at buffers of the program's sizes (the same ones on every
// call).
void use_test_buffers();

// The run the tests convert with: one for the whole test program, started
// anew by set_output_directory.
timconv_run& test_run();

// Sets the run's output prefix to `directory` followed by '/', and starts a
// new run there: no output name counts as written yet, the palettes are
// zero, -k and -v are off.
void set_output_directory(const std::string& directory);

// Clears what refusals leave behind: whether any was refused, the latest
// reason and the entry they name (back to -1, the whole file).
void reset_refusals();

// Forgets the names the test run has written (a new run of outputs).
void forget_output_names();

// Whether the test run's outputs may be unnamed files where the folder has
// them (the default) or always take a temporary name; from now on.
void output_try_unnamed_files(bool wanted);
