// Inputs for the round trips through the test encoder and the packed block
// decoder, and the round trip itself: shared by the decoder's round trips
// (tests/unpack/roundtrip_test.cpp) and the encoder's own tests
// (tests/pack/).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/shared.h"
#include "tools/fixtures.h"
#include "tools/packer.h"
#include "unpack/unpack.h"

// --- Inputs --------------------------------------------------------------------

inline std::uint32_t draw(std::mt19937& rng) { return static_cast<std::uint32_t>(rng()); }

inline std::uint8_t random_byte(std::mt19937& rng) { return static_cast<std::uint8_t>(draw(rng) >> 24); }

inline bytes random_bytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes out(count);
    for (std::uint8_t& b : out) b = random_byte(rng);
    return out;
}

inline void append_random(bytes& out, std::size_t count, std::mt19937& rng) {
    for (std::size_t k = 0; k < count; ++k) out.push_back(random_byte(rng));
}

// Appends `count` bytes copied from `back` bytes back, byte by byte (so a
// copy from nearer than its length repeats a pattern, as a match does).
inline void append_copy(bytes& out, std::size_t back, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) out.push_back(out[out.size() - back]);
}

// Words of a small random vocabulary between spaces and line breaks: many
// matches of many lengths and distances, and literals of one byte range.
inline bytes text_bytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> words;
    for (int w = 0; w < 60; ++w) {
        std::string word;
        for (std::uint32_t k = 0, n = 2 + draw(rng) % 9; k < n; ++k) word += static_cast<char>('a' + draw(rng) % 26);
        words.push_back(word);
    }
    bytes out;
    while (out.size() < count) {
        for (char c : words[draw(rng) % words.size()]) out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(draw(rng) % 12 == 0 ? '\n' : ' ');
    }
    out.resize(count);
    return out;
}

// Runs of 1 to 2,000 equal bytes.
inline bytes run_bytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes out;
    while (out.size() < count) out.insert(out.end(), 1 + draw(rng) % 2000, random_byte(rng));
    out.resize(count);
    return out;
}

// --- Decoding ------------------------------------------------------------------

// Decodes `block` as the converter does (a destination of 307,200 bytes).
// Fails the test when the block is refused or anything past the decoded
// bytes and the decoder's scratch bytes was written.
inline bytes unpack(const bytes& block) {
    constexpr std::int32_t destination_size = image_buffer_size;  // 307,200
    constexpr std::size_t guard_size = 4096;  // past the destination: must stay untouched
    constexpr std::uint8_t destination_fill = 0x5A;
    static std::vector<std::uint8_t> destination(destination_size + guard_size);
    std::fill(destination.begin(), destination.end(), destination_fill);
    const unpack_result result =
        unpack_block(byte_span{block.data(), block.size()}, destination.data(), destination_size);
    const std::int32_t produced = result.produced;
    EXPECT_GE(produced, 0) << "refused: " << result.why.text;
    if (produced < 0) return {};
    auto rest = destination.begin() + produced;
    auto clean = destination.begin() + std::min(produced + unpack_scratch_bytes, destination_size);
    EXPECT_TRUE(std::all_of(clean, destination.end(), [](std::uint8_t b) { return b == destination_fill; }))
        << "written past the " << produced << " decoded bytes";
    return bytes(destination.begin(), rest);
}

// The block that pack_block(data, options) makes, decoded, equals `data`.
inline void expect_round_trip(const bytes& data, const pack_options& options) {
    bytes block = pack_block(data, options);
    bytes decoded = unpack(block);
    ASSERT_EQ(decoded.size(), data.size());
    auto difference = std::mismatch(decoded.begin(), decoded.end(), data.begin());
    EXPECT_TRUE(difference.first == decoded.end())
        << "first difference at offset " << (difference.first - decoded.begin());
}
