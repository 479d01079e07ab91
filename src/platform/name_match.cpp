#include "platform/name_match.h"

#include <cstring>

namespace {

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }

// Wildcard match of `name` against the first `length` bytes of `pattern`,
// iteratively: on a mismatch, go back to the latest '*' and let it take one
// more byte.
bool match_prefix(const char* pattern, std::size_t length, const char* name) {
    std::size_t p = 0;
    const char* n = name;
    std::size_t star = length;  // none yet
    const char* star_name = nullptr;
    while (*n != 0) {
        if (p < length && pattern[p] == '*') {
            star = p++;
            star_name = n;
        } else if (p < length && (pattern[p] == '?' || fold(pattern[p]) == fold(*n))) {
            ++p;
            ++n;
        } else if (star != length) {
            p = star + 1;
            n = ++star_name;
        } else {
            return false;
        }
    }
    while (p < length && pattern[p] == '*') ++p;
    return p == length;
}

}  // namespace

bool name_matches(const char* pattern, const char* name) {
    std::size_t length = std::strlen(pattern);
    if (match_prefix(pattern, length, name)) return true;
    return length >= 2 && pattern[length - 2] == '.' && pattern[length - 1] == '*' &&
           std::strchr(name, '.') == nullptr && match_prefix(pattern, length - 2, name);
}
