// Matching entry names (a folder's on POSIX, a disc image's everywhere)
// against the last component of a pattern,
// as the Windows file search does: '*' any run of bytes (points included),
// '?' exactly one byte, ASCII letters without regard to case, and a pattern
// ending in ".*" also matches a name that has no point at all.
#pragma once

bool name_matches(const char* pattern, const char* name);
