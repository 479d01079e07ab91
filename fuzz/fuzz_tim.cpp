// The TIM reader and BMP writers alone, on a TIM image that is the input:
// planned as the whole file's picture and written as a BMP file the way
// timconv writes one (named, put in place, its cut-short warning).
#include "driver/convert.h"
#include "driver/output.h"
#include "fuzz_setup.h"
#include "tools/buffers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = fuzz_setup();
    (void)ready;
    timconv_run& run = test_run();
    start_outputs(run.outputs, run.outputs.unnamed_wanted);  // each input is a run of its own
    run.report.entry = -1;
    static const archive_table no_table{};
    const archive_picture whole{-1, -1, picture_kind::tim};
    const picture_plan plan =
        plan_picture(byte_span{data, size}, no_table, whole, run.palettes, run.blocks_decoded, nullptr, false);
    if (is_refused(plan.why)) {
        report(run.report, plan.why);
        return 0;
    }
    if (plan.kind != plan_kind::tim) return 0;  // flags that are no picture
    const char* create_failure = plan.bits == 24 ? "file create error![%s]\n" : "file create errror.[%s]\n";
    placed_file placed;
    if (!begin_output(run.outputs, run.report, placed, "T", -1, create_failure)) return 0;
    byte_sink sink = file_sink(placed.file);
    write_plan(plan, run.palettes, sink);
    if (!finish_output(run.outputs, run.report, placed, create_failure, plan.width, plan.height, plan.bits)) return 0;
    const refusal cut = cut_short_refusal(plan);
    if (is_refused(cut)) report(run.report, cut);
    return 0;
}
