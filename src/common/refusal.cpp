/*
 * Formats a refusal's text in place; vsnprintf cuts longer wording to fit.
 */
#include "common/refusal.h"

#include <cstdarg>
#include <cstdio>

void set_refusal(refusal& why, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(why.text, sizeof why.text, format, args);
    va_end(args);
}
