// The search's name matcher against a plain dynamic-programming matcher of
// the same rules: '*' any run of bytes, '?' one byte, ASCII letters without
// regard to case, and a pattern ending in ".*" that also matches a name
// without a point. The input is the pattern, a zero byte, then the name;
// any disagreement traps.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/name_match.h"

namespace {

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }

// matches[i][j]: the first i bytes of the pattern match the first j bytes
// of the name.
bool table_matches(const std::string& pattern, const std::string& name) {
    const std::size_t p = pattern.size(), n = name.size();
    std::vector<std::vector<bool>> matches(p + 1, std::vector<bool>(n + 1, false));
    matches[0][0] = true;
    for (std::size_t i = 1; i <= p; ++i) {
        for (std::size_t j = 0; j <= n; ++j) {
            char c = pattern[i - 1];
            if (c == '*')
                matches[i][j] = matches[i - 1][j] || (j > 0 && matches[i][j - 1]);
            else if (j > 0 && (c == '?' || fold(c) == fold(name[j - 1])))
                matches[i][j] = matches[i - 1][j - 1];
        }
    }
    return matches[p][n];
}

bool reference_matches(const std::string& pattern, const std::string& name) {
    if (table_matches(pattern, name)) return true;
    return pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
           name.find('.') == std::string::npos && table_matches(pattern.substr(0, pattern.size() - 2), name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 512) return 0;  // names and patterns of a search are short
    const char* text = reinterpret_cast<const char*>(data);
    const void* zero = std::memchr(data, 0, size);
    if (zero == nullptr) return 0;
    std::size_t split = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data);
    std::string pattern(text, split);
    std::string name(text + split + 1, size - split - 1);
    if (name.find('\0') != std::string::npos) return 0;
    if (name_matches(pattern.c_str(), name.c_str()) != reference_matches(pattern, name)) __builtin_trap();
    return 0;
}
