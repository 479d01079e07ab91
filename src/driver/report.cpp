/*
 * Prints refusals and file failures and keeps them in the run_report, where refused_any is only
 * set and not cleared, so one early failure still decides the exit status at the end.
 */
#include "driver/report.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void report(run_report& run, const refusal& why) {
    run.refused_any = true;
    // report_text passes run.latest itself; the address test spares copying it onto itself.
    if (&why != &run.latest) run.latest = why;
    if (run.entry >= 0)
        std::printf("skipped: %s: entry %d: %s\n", run.path, static_cast<int>(run.entry), why.text);
    else
        std::printf("skipped: %s: %s\n", run.path, why.text);
}

void report_text(run_report& run, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(run.latest.text, sizeof run.latest.text, format, args);
    va_end(args);
    report(run, run.latest);
}

void fail_file(run_report& run, const char* reason, const char* hint) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", run.program, reason);
    if (hint != nullptr) std::fprintf(stderr, "%s: %s\n", run.program, hint);
    if (!run.keep_going) std::exit(1);
    run.refused_any = true;
}
