// The lines a run prints about the files it works on, and what it keeps of
// them: the file and entry the next refusal names, whether anything was
// refused, and the options that decide what a failure ends.
#pragma once

#include <cstdint>

#include "common/refusal.h"

struct run_report {
    const char* program;  // "timconv" or "timpack": the prefix of notes
    const char* path;     // the file the lines name, as printed
    std::int32_t entry;   // the archive entry they name; -1: the whole file
    bool refused_any;     // the run then ends with status 1
    bool keep_going;      // -k: a file that cannot be opened or created ends the run only without it
    bool verbose;         // -v: a line for every file written
    refusal latest;       // the reason of the latest refusal printed, without path and entry
};

// Prints "skipped: PATH: entry N: REASON" (the entry part only inside an
// archive) and marks the run as failed.
void report(run_report& run, const refusal& why);

// The same with a reason worded here.
[[gnu::format(TIMCONV_PRINTF, 2, 3)]] void report_text(run_report& run, const char* format, ...);

// After a line about a file that could not be opened, created or written:
// the system's reason on standard error ("PROGRAM: REASON"), standard
// output flushed first, and `hint` (when not null) on a line of its own;
// then the run ends unless -k, and is marked failed.
void fail_file(run_report& run, const char* reason, const char* hint = nullptr);
