// The plain, bit-by-bit codes of a raw CD-ROM sector: the oracle that the
// table-driven src/disc/sector_codes.* is checked against, and the sealer of
// the test tool that wraps an .iso into raw sectors. Written straight from
// the definitions, the slow way:
// - EDC: the message's bits, least significant first, divided by the
//   generator x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1 in its plain
//   (not reflected) form, one bit at a time; the remainder's bits reversed.
// - ECC: each code word's parity solved from its two check equations,
//   sum v_i = 0 and sum alpha^(n-1-i) v_i = 0, with products in GF(2^8)
//   (x^8 + x^4 + x^3 + x^2 + 1) by shifts, and the word positions by the
//   standard's formulas: P word 43*row + column, Q word (44*k + 43*d) mod 1118.
// Nothing here shares code with the program's tables.
#pragma once

#include <cstddef>
#include <cstdint>

std::uint32_t oracle_edc(const std::uint8_t* bytes, std::size_t count);

// Sync, BCD address of sector `sector_number` (+150 frames) and mode byte.
void oracle_header(std::uint8_t* sector, std::int64_t sector_number, std::uint8_t mode);

void oracle_seal_mode1(std::uint8_t* sector);
void oracle_seal_form1(std::uint8_t* sector);  // ECC with the address taken as zero
void oracle_seal_form2(std::uint8_t* sector);

// Whether every P and Q code word of the sector (with the address taken as
// zero when `address_as_zero`) has both check sums zero.
bool oracle_ecc_holds(const std::uint8_t* sector, bool address_as_zero);

// Whether a raw sector's EDC and ECC hold: Mode 1, or Mode 2 by its
// subheader's form bit (Form 2: an EDC of zero counts as left out).
bool oracle_sector_valid(const std::uint8_t* sector);
