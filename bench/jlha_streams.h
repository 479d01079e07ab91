// -lh5- streams made by another encoder: Debian's jlha (jlha-utils), run on
// files written to a scratch folder, its archive read back member by
// member. The members' compressed bytes are the streams; the benchmark
// hands the very same bytes to liblhasa and (wrapped as a packed block) to
// unpack_block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct jlha_input {
    std::string name;  // letters, digits, '-' and '.' only: used as a file name
    std::vector<std::uint8_t> data;
};

struct jlha_member {
    std::string name;
    std::string method;  // "-lh5-" for every member the benchmark uses
    std::uint32_t original_size = 0;
    std::vector<std::uint8_t> stream;
};

// True if a `jlha` program can be run.
bool jlha_available();

// Archives `inputs` with `jlha a2o5` (header level 2, method -lh5-) and
// returns its members in archive order. Throws std::runtime_error when jlha
// fails or the archive cannot be read.
std::vector<jlha_member> jlha_pack(const std::vector<jlha_input>& inputs);
