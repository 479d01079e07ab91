// The error detection and correction codes of a raw CD-ROM sector (EDC and
// the Reed-Solomon product code, ECC), computed when a sector is written and
// checked when one is read. The layout they cover is src/disc/sector_layout.h.
//
// EDC: a 32-bit CRC of generator x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1,
// register starting at zero, no final inversion; the bytes enter least
// significant bit first, so the table is built for the bit-reversed
// polynomial, and the result is stored little-endian.
//
// ECC: over GF(2^8) with field polynomial x^8 + x^4 + x^3 + x^2 + 1 (alpha =
// 2). The 2,064 bytes from the address at 12 are 1,032 16-bit words, each
// word's two bytes coded apart (two byte planes, even and odd offsets):
//   P: 43 columns of 24 words (word 43*row + column) each get 2 parity
//      words, a (26,24) code: 86 byte columns, 172 parity bytes at 2076.
//   Q: 26 diagonals over those 1,118 words (word (44*k + 43*d) mod 1118,
//      k = 0..42, the P parity included) each get 2 parity words, a (45,43)
//      code: 52 byte diagonals, 104 parity bytes at 2248.
// In each code word v_0..v_{n-1} (the last two the parity) both
//   sum v_i = 0 and sum alpha^(n-1-i) v_i = 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bytes.h"
#include "disc/sector_layout.h"

// The EDC of `bytes`.
std::uint32_t sector_edc(byte_span bytes);

// Writes the address field (minute, second, frame in BCD) and the mode byte
// of sector `sector_number` (0: the first sector of the data track),
// and the sync pattern before them.
void set_sector_header(std::uint8_t* sector, std::int32_t sector_number, std::uint8_t mode);

// The sector number that an address field names (-1 if it is not BCD).
std::int32_t sector_number_of(const std::uint8_t* address);

// Computes the P and Q parity of `sector` over its bytes 12..2247 as they
// are (the address taken as written), into 2076..2351.
void compute_sector_ecc(std::uint8_t* sector);

// Seals a sector whose header and data are written: its EDC and ECC, and
// for Mode 1 the 8 zero bytes. Mode 2 Form 1: the EDC over the subheader and
// data, the ECC computed with the 4 address bytes taken as zero (they are
// put back after). Form 2: its EDC only (it has no ECC).
void seal_mode1_sector(std::uint8_t* sector);
void seal_form1_sector(std::uint8_t* sector);
void seal_form2_sector(std::uint8_t* sector);

enum class sector_state {
    valid,
    not_raw,      // no sync pattern, or a mode other than 1 and 2
    bad_edc,
    bad_ecc,
    bad_subheader // Mode 2: the two copies of the subheader differ
};

// Checks a raw sector's sync, mode, EDC and ECC (Mode 2 by its submode's
// form bit; a Form 2 sector's EDC of 0 counts as left out).
sector_state check_sector(const std::uint8_t* sector);
