/*
 * Gives tests that call the converter's functions directly one set of static buffers and one
 * shared run. The run is handed out by reference, so a setting made through one function here
 * stays in force for later tests until another call changes it.
 */
#include "tools/buffers.h"

#include <cstdio>

#include "common/shared.h"

void use_test_buffers() {
    static std::uint8_t file_store[file_buffer_size];
    static std::uint8_t image_store[image_buffer_size];
    static std::uint8_t layer_store[layer_buffer_size];
    static std::uint8_t work_store[work_buffer_size];
    static std::uint8_t memo_store[image_buffer_size];
    file_buffer = file_store;
    image_buffer = image_store;
    layer_buffer = layer_store;
    work_buffer = work_store;
    memo_buffer = memo_store;
}

timconv_run& test_run() {
    // The lambda runs once, when the pointer is first initialised; later calls return the same run
    // without starting it again.
    static timconv_run* run = [] {
        static timconv_run made;
        start_run(made, false, false);
        start_outputs(made.outputs, true);
        return &made;
    }();
    return *run;
}

void set_output_directory(const std::string& directory) {
    timconv_run& run = test_run();
    start_run(run, false, false);
    std::snprintf(run.outputs.prefix, sizeof run.outputs.prefix, "%s/", directory.c_str());
    start_outputs(run.outputs, run.outputs.unnamed_wanted);
}

void reset_refusals() {
    run_report& report = test_run().report;
    report.refused_any = false;
    report.latest.text[0] = '\0';
    report.entry = -1;
}

// The present choice about unnamed files is passed back in, so that starting anew does not switch
// it.
void forget_output_names() { start_outputs(test_run().outputs, test_run().outputs.unnamed_wanted); }

void output_try_unnamed_files(bool wanted) { start_outputs(test_run().outputs, wanted); }
