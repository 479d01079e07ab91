// A refusal: why a file, an entry or a picture is not converted (or is
// converted with a warning), worded as it is printed after "skipped: PATH: "
// and "entry N: ". The formats return one as a value; only the two programs
// print it, with the path and entry they know.
#pragma once

#include <cstddef>

#include "common/limits.h"

// Longest refusal text, terminating zero included: room for two paths.
constexpr std::size_t refusal_capacity = 2 * path_capacity + 256;

struct refusal {
    char text[refusal_capacity];  // empty: nothing refused
};

#if defined(__MINGW32__)
#define TIMCONV_PRINTF gnu_printf  // MinGW's own printf, not msvcrt's formats
#else
#define TIMCONV_PRINTF printf
#endif

// Words `why` by `format`, printf's way.
[[gnu::format(TIMCONV_PRINTF, 2, 3)]] void set_refusal(refusal& why, const char* format, ...);

inline bool is_refused(const refusal& why) { return why.text[0] != 0; }
inline void clear_refusal(refusal& why) { why.text[0] = 0; }
