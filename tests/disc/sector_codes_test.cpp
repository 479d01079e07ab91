// The table-driven sector codes (src/disc/sector_codes.*) against the plain
// bit-by-bit oracle (tests/disc/sector_oracle.*): random byte runs and
// sectors of each kind sealed both ways, the published check value of the
// EDC, the all-zero fixed point of the ECC, addresses, and damage found.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "disc/sector_codes.h"
#include "disc/sector_oracle.h"

namespace {

using sector = std::vector<std::uint8_t>;

enum class kind { mode1, form1, form2 };

struct kind_case {
    const char* what;
    kind k;
};

void PrintTo(const kind_case& c, std::ostream* os) { *os << c.what; }

sector random_sector(std::mt19937& random, kind k, std::int32_t number) {
    sector bytes(raw_sector_size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    set_sector_header(bytes.data(), number, k == kind::mode1 ? 1 : 2);
    if (k != kind::mode1) {
        std::uint8_t submode = static_cast<std::uint8_t>(random()) & ~submode_form2;
        if (k == kind::form2) submode |= submode_form2;
        bytes[subheader_offset + subheader_submode] = submode;
        std::memcpy(&bytes[subheader_offset + 4], &bytes[subheader_offset], 4);
    }
    return bytes;
}

void seal(sector& bytes, kind k) {
    if (k == kind::mode1) seal_mode1_sector(bytes.data());
    if (k == kind::form1) seal_form1_sector(bytes.data());
    if (k == kind::form2) seal_form2_sector(bytes.data());
}

void oracle_seal(sector& bytes, kind k) {
    if (k == kind::mode1) oracle_seal_mode1(bytes.data());
    if (k == kind::form1) oracle_seal_form1(bytes.data());
    if (k == kind::form2) oracle_seal_form2(bytes.data());
}

TEST(SectorCodes, EdcMatchesThePlainDivisionAndTheCheckValue) {
    const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // The check value of this CRC (CD-ROM EDC) over "123456789".
    EXPECT_EQ(sector_edc(byte_span{digits, 9}), 0x6EC2EDC4u);
    EXPECT_EQ(oracle_edc(digits, 9), 0x6EC2EDC4u);
    std::mt19937 random(7);
    for (int run = 0; run < 200; ++run) {
        std::vector<std::uint8_t> bytes(random() % 2400);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        ASSERT_EQ(sector_edc(byte_span{bytes.data(), bytes.size()}), oracle_edc(bytes.data(), bytes.size()))
            << bytes.size() << " bytes";
        // No final inversion: the message followed by its EDC (little-endian)
        // leaves a remainder of zero.
        const std::uint32_t edc = oracle_edc(bytes.data(), bytes.size());
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(edc >> 8 * i));
        ASSERT_EQ(sector_edc(byte_span{bytes.data(), bytes.size()}), 0u);
    }
}

class SealedSectors : public testing::TestWithParam<kind_case> {};

TEST_P(SealedSectors, SealAsTheOracleDoesAndCheckValid) {
    const kind k = GetParam().k;
    std::mt19937 random(static_cast<unsigned>(k) + 11);
    for (int run = 0; run < 40; ++run) {
        sector fast = random_sector(random, k, static_cast<std::int32_t>(random() % 300000));
        sector plain = fast;
        seal(fast, k);
        oracle_seal(plain, k);
        ASSERT_EQ(fast, plain) << "sector " << run;
        EXPECT_TRUE(oracle_sector_valid(fast.data()));
        EXPECT_EQ(check_sector(fast.data()), sector_state::valid);
    }
}

TEST_P(SealedSectors, EveryDamagedByteIsFound) {
    const kind k = GetParam().k;
    std::mt19937 random(static_cast<unsigned>(k) + 23);
    sector bytes = random_sector(random, k, 1234);
    seal(bytes, k);
    // Form 1's ECC leaves the address out; Form 2 covers only what its EDC does.
    const std::int32_t first = k == kind::mode1 ? address_offset : mode2_data_offset;
    const std::int32_t end = k == kind::form2 ? form2_edc_offset + 4 : raw_sector_size;
    for (std::int32_t at = first; at < end; ++at) {
        sector damaged = bytes;
        damaged[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
        ASSERT_NE(check_sector(damaged.data()), sector_state::valid) << "byte " << at;
        ASSERT_FALSE(oracle_sector_valid(damaged.data())) << "byte " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SealedSectors,
                         testing::Values(kind_case{"Mode 1", kind::mode1}, kind_case{"Mode 2 Form 1", kind::form1},
                                         kind_case{"Mode 2 Form 2", kind::form2}));

TEST(SectorCodes, DamageIsNamedByWhereItIs) {
    std::mt19937 random(5);
    sector bytes = random_sector(random, kind::form1, 16);
    seal_form1_sector(bytes.data());
    struct damage_case {
        std::int32_t at;
        sector_state state;
    };
    const damage_case cases[] = {
        {0, sector_state::not_raw},                      // sync
        {mode2_data_offset + 100, sector_state::bad_edc},  // data: EDC first
        {form1_edc_offset, sector_state::bad_edc},
        {ecc_p_offset + 3, sector_state::bad_ecc},
        {ecc_q_offset + ecc_q_size - 1, sector_state::bad_ecc},
        {subheader_offset + 4 + subheader_submode, sector_state::bad_subheader},
    };
    for (const damage_case& c : cases) {
        sector damaged = bytes;
        damaged[c.at] ^= 0x40;
        EXPECT_EQ(check_sector(damaged.data()), c.state) << "byte " << c.at;
    }
    // Form 1's ECC takes the address as zero: another address keeps it valid.
    sector moved = bytes;
    set_sector_header(moved.data(), 99999, 2);
    EXPECT_EQ(check_sector(moved.data()), sector_state::valid);
    // A Form 2 sector whose EDC is left out (zero) is valid.
    sector form2 = random_sector(random, kind::form2, 20);
    std::memset(&form2[form2_edc_offset], 0, 4);
    EXPECT_EQ(check_sector(form2.data()), sector_state::valid);
    EXPECT_TRUE(oracle_sector_valid(form2.data()));
}

TEST(SectorCodes, AllZeroCodeWordsHaveZeroParity) {
    // The codes are linear: a Form 1 sector of zero subheader and data, its
    // address taken as zero, has EDC 0 and every parity byte 0.
    sector bytes(raw_sector_size, 0xAA);
    set_sector_header(bytes.data(), 0, 2);
    std::memset(&bytes[subheader_offset], 0, form1_edc_offset - subheader_offset);
    seal_form1_sector(bytes.data());
    for (std::int32_t i = form1_edc_offset; i < raw_sector_size; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(SectorCodes, AddressesInBcdFromTwoSeconds) {
    struct address_case {
        std::int32_t number;
        std::uint8_t minute, second, frame;
    };
    const address_case cases[] = {
        {0, 0x00, 0x02, 0x00}, {74, 0x00, 0x02, 0x74}, {75, 0x00, 0x03, 0x00},
        {4350, 0x01, 0x00, 0x00}, {449849, 0x99, 0x59, 0x74},
    };
    for (const address_case& c : cases) {
        std::uint8_t fast[raw_sector_size] = {}, plain[raw_sector_size] = {};
        set_sector_header(fast, c.number, 2);
        oracle_header(plain, c.number, 2);
        EXPECT_EQ(std::memcmp(fast, plain, 16), 0) << c.number;
        EXPECT_EQ(fast[address_offset], c.minute) << c.number;
        EXPECT_EQ(fast[address_offset + 1], c.second) << c.number;
        EXPECT_EQ(fast[address_offset + 2], c.frame) << c.number;
        EXPECT_EQ(sector_number_of(fast + address_offset), c.number);
    }
    const std::uint8_t not_bcd[3] = {0x00, 0x0A, 0x00};
    EXPECT_EQ(sector_number_of(not_bcd), -1);
}

}  // namespace
