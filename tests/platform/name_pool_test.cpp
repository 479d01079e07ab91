// The pool that a search's listing keeps its names in (platform.h
// name_pool): names packed one after another in chunks that never move,
// each found again by its 32-bit place, and the pool cut back to where it
// ended before.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// A name of `length` bytes that tells where it stands: every byte from 1
// to 255 (no zero byte), starting at `seed`.
std::string name_of_length(std::size_t length, std::size_t seed) {
    std::string name(length, 'x');
    for (std::size_t k = 0; k < length; ++k) name[k] = static_cast<char>(1 + (seed + k) % 255);
    return name;
}

std::size_t chunk_of(std::uint32_t place) { return (place - 1) / name_chunk_size; }
std::size_t offset_of(std::uint32_t place) { return (place - 1) % name_chunk_size; }

TEST(NamePool, NamesOfEveryLengthComeBackFromTheirPlaces) {
    name_pool pool{};
    std::vector<std::string> names;
    std::vector<std::uint32_t> places;
    // Every length a name can have, twice over, so that many chunks fill
    // and the ends of chunks meet names of every length.
    for (int round = 0; round < 2; ++round)
        for (std::size_t length = 0; length < path_capacity; ++length) {
            names.push_back(name_of_length(length, names.size()));
            places.push_back(add_to_pool(pool, names.back().data(), length));
        }
    EXPECT_GT(pool.chunks.size(), 100u);
    for (std::size_t k = 0; k < names.size(); ++k) {
        ASSERT_NE(places[k], 0u);
        EXPECT_EQ(pool_text(pool, places[k]), names[k]) << "name " << k << " of " << names[k].size() << " bytes";
        // A name and its zero byte lie in one chunk; places grow in the
        // order the names were added.
        EXPECT_LE(offset_of(places[k]) + names[k].size() + 1, name_chunk_size) << k;
        if (k > 0) {
            EXPECT_GT(places[k], places[k - 1]) << k;
        }
    }
}

TEST(NamePool, ManyShortNamesAreTightlyPacked) {
    name_pool pool{};
    constexpr int count = 100000;
    std::vector<std::uint32_t> places;
    char name[16];
    for (int k = 0; k < count; ++k) {
        const int length = std::snprintf(name, sizeof name, "F%05d.TIM", k);
        places.push_back(add_to_pool(pool, name, static_cast<std::size_t>(length)));
    }
    // 11 bytes a name with its zero byte; a chunk ends at most one name
    // short of full.
    EXPECT_EQ(pool.chunks.size(), (count * 11 + name_chunk_size - 11) / (name_chunk_size - 10));
    for (int k = 0; k < count; k += 7) {
        std::snprintf(name, sizeof name, "F%05d.TIM", k);
        EXPECT_STREQ(pool_text(pool, places[static_cast<std::size_t>(k)]), name);
    }
}

TEST(NamePool, CutBackToAnEnd) {
    name_pool pool{};
    EXPECT_EQ(pool_end(pool), 1u);
    cut_pool(pool, pool_end(pool));  // an empty pool stays empty
    EXPECT_TRUE(pool.chunks.empty());
    const std::uint32_t kept = add_to_pool(pool, "KEPT", 4);
    const std::uint32_t end = pool_end(pool);
    EXPECT_EQ(end, kept + 5);
    std::vector<std::uint32_t> first;
    const std::string long_name = name_of_length(path_capacity - 1, 7);
    for (int k = 0; k < 40; ++k) first.push_back(add_to_pool(pool, long_name.data(), long_name.size()));
    EXPECT_GT(pool.chunks.size(), 2u);
    cut_pool(pool, end);
    // The chunks the later names took are given back; what stood before
    // the end stays, and the next names take the same places again.
    EXPECT_EQ(pool.chunks.size(), 1u);
    EXPECT_STREQ(pool_text(pool, kept), "KEPT");
    for (int k = 0; k < 40; ++k) {
        EXPECT_EQ(add_to_pool(pool, long_name.data(), long_name.size()), first[static_cast<std::size_t>(k)]) << k;
    }
    cut_pool(pool, 1);
    EXPECT_EQ(pool.chunks.size(), 1u);
    EXPECT_EQ(pool_end(pool), 1u);
    EXPECT_EQ(add_to_pool(pool, "A", 1), 1u);
}

TEST(NamePool, AChunkFilledToItsLastByte) {
    // 16 names of 4,095 bytes and their zero bytes fill a chunk exactly:
    // its end is the next chunk's start, and cutting back to it keeps all.
    name_pool pool{};
    const std::string name = name_of_length(name_chunk_size / 16 - 1, 3);
    std::vector<std::uint32_t> places;
    for (int k = 0; k < 16; ++k) places.push_back(add_to_pool(pool, name.data(), name.size()));
    ASSERT_EQ(pool.chunks.size(), 1u);
    EXPECT_EQ(pool.used, name_chunk_size);
    const std::uint32_t end = pool_end(pool);
    EXPECT_EQ(end, 1 + name_chunk_size);
    cut_pool(pool, end);
    EXPECT_EQ(pool.chunks.size(), 1u);
    EXPECT_EQ(pool.used, name_chunk_size);
    const std::uint32_t next = add_to_pool(pool, "NEXT", 4);
    EXPECT_EQ(next, end);
    EXPECT_EQ(chunk_of(next), 1u);
    EXPECT_EQ(pool_text(pool, places[15]), name);
    EXPECT_STREQ(pool_text(pool, next), "NEXT");
    cut_pool(pool, end);
    EXPECT_EQ(pool.chunks.size(), 1u);
    EXPECT_EQ(pool_text(pool, places[0]), name);
}

}  // namespace
