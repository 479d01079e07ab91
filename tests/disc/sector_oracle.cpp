/*
 * Computes the check codes of a raw 2352-byte CD-ROM sector, seals sectors with them and tells
 * whether they hold. The seal functions work in place on a sector whose header, subheader and data
 * are already filled in. The EDC is stored first, because the ECC words run over its bytes, and P
 * parity comes before Q, because the Q words run over the P parity. Solving and checking share the
 * same position functions, so both see a code word's symbols in the same order.
 */
#include "disc/sector_oracle.h"

namespace {

constexpr std::uint32_t generator = 0x8001801Bu;  // x^31 + x^16 + x^15 + x^4 + x^3 + x + 1, x^32 implied

std::uint8_t gf_multiply(std::uint8_t a, std::uint8_t b) {
    unsigned product = 0, x = a;
    for (int bit = 0; bit < 8; ++bit) {
        if (b >> bit & 1) product ^= x;
        x <<= 1;
        // Reducing at once keeps x below 256: 0x80 doubled is 0x100, which becomes 0x1D.
        if (x & 0x100) x ^= 0x11D;
    }
    return static_cast<std::uint8_t>(product);
}

std::uint8_t gf_power_of_alpha(int exponent) {
    std::uint8_t value = 1;
    for (int i = 0; i < exponent; ++i) value = gf_multiply(value, 2);
    return value;
}

// Tries every quotient. For a b other than zero exactly one fits; the final 0 is reached only when
// b is zero and a is not.
std::uint8_t gf_divide(std::uint8_t a, std::uint8_t b) {
    for (unsigned q = 0; q < 256; ++q)
        if (gf_multiply(static_cast<std::uint8_t>(q), b) == a) return static_cast<std::uint8_t>(q);
    return 0;
}

// Byte offset in the sector of symbol `index` of one code word (P: column,
// Q: diagonal, 0..85 / 0..51 over both byte planes).
long p_position(int column, int row) { return 12 + 2 * (43L * row + column / 2) + column % 2; }

long q_position(int diagonal, int k) {
    const long d = diagonal / 2;
    // The 43 * 26 = 1118 words of data and P parity wrap around as diagonals. The last two
    // symbols, k = 43 and 44, are the Q parity, in two rows of 26 words behind them: for diagonal
    // 0 they start at bytes 2248 and 2300.
    const long word = k < 43 ? (44L * k + 43L * d) % 1118 : 1118 + (k - 43) * 26 + d;
    return 12 + 2 * word + diagonal % 2;
}

// Fills the two parity symbols of a code word of n symbols at positions
// position(0..n-1) so that both check sums vanish.
template <typename Position>
void solve_parity(std::uint8_t* bytes, int n, Position position) {
    std::uint8_t a = 0, b = 0;
    for (int i = 0; i < n - 2; ++i) {
        const std::uint8_t v = bytes[position(i)];
        a ^= v;
        b ^= gf_multiply(gf_power_of_alpha(n - 1 - i), v);
    }
    // p0 (weight alpha) + p1 = a, alpha p0 + p1 = b.
    const std::uint8_t p0 = gf_divide(static_cast<std::uint8_t>(a ^ b), 3);
    bytes[position(n - 2)] = p0;
    bytes[position(n - 1)] = static_cast<std::uint8_t>(a ^ p0);
}

template <typename Position>
bool checks_hold(const std::uint8_t* bytes, int n, Position position) {
    std::uint8_t s0 = 0, s1 = 0;
    for (int i = 0; i < n; ++i) {
        const std::uint8_t v = bytes[position(i)];
        s0 ^= v;
        s1 ^= gf_multiply(gf_power_of_alpha(n - 1 - i), v);
    }
    return s0 == 0 && s1 == 0;
}

// The order matters: Q diagonals pass through the P parity rows, so solving Q first would take in
// old P bytes.
void oracle_ecc(std::uint8_t* sector) {
    for (int column = 0; column < 86; ++column)
        solve_parity(sector, 26, [column](int row) { return p_position(column, row); });
    for (int diagonal = 0; diagonal < 52; ++diagonal)
        solve_parity(sector, 45, [diagonal](int k) { return q_position(diagonal, k); });
}

void put_le(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> 8 * i);
}

std::uint32_t get_le(const std::uint8_t* in) {
    // The top byte is widened before its shift, since a value of 0x80 or more shifted by 24 does
    // not fit an int.
    return static_cast<std::uint32_t>(in[0] | in[1] << 8 | in[2] << 16 | static_cast<std::uint32_t>(in[3]) << 24);
}

}  // namespace

std::uint32_t oracle_edc(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t remainder = 0;
    for (std::size_t i = 0; i < count; ++i)
        for (int bit = 0; bit < 8; ++bit) {
            const std::uint32_t in = bytes[i] >> bit & 1u;
            // The bit that leaves the remainder at the top stands for x^32, so the generator
            // constant has no need of that term.
            const std::uint32_t top = remainder >> 31 ^ in;
            remainder <<= 1;
            if (top) remainder ^= generator;
        }
    std::uint32_t reversed = 0;
    for (int bit = 0; bit < 32; ++bit)
        if (remainder >> bit & 1u) reversed |= 1u << (31 - bit);
    return reversed;
}

void oracle_header(std::uint8_t* sector, std::int64_t sector_number, std::uint8_t mode) {
    sector[0] = 0;
    for (int i = 1; i < 11; ++i) sector[i] = 0xFF;
    sector[11] = 0;
    // Sector 4350 gives 4500 frames, which is minute 1, second 0, frame 0. Each part is then
    // stored as two decimal digits: 74 becomes 0x74.
    const std::int64_t frames = sector_number + 150;
    const std::int64_t parts[3] = {frames / 75 / 60, frames / 75 % 60, frames % 75};
    for (int i = 0; i < 3; ++i) sector[12 + i] = static_cast<std::uint8_t>(parts[i] / 10 * 16 + parts[i] % 10);
    sector[15] = mode;
}

void oracle_seal_mode1(std::uint8_t* sector) {
    // The EDC covers the sync and address too, so the header has to be in place before sealing.
    put_le(sector + 2064, oracle_edc(sector, 2064));
    for (int i = 2068; i < 2076; ++i) sector[i] = 0;
    oracle_ecc(sector);
}

void oracle_seal_form1(std::uint8_t* sector) {
    put_le(sector + 2072, oracle_edc(sector + 16, 2056));
    std::uint8_t address[4];
    // The address is put aside and zeroed while the parity is solved, then restored; the EDC,
    // which starts at byte 16, does not cover it.
    for (int i = 0; i < 4; ++i) address[i] = sector[12 + i], sector[12 + i] = 0;
    oracle_ecc(sector);
    for (int i = 0; i < 4; ++i) sector[12 + i] = address[i];
}

void oracle_seal_form2(std::uint8_t* sector) { put_le(sector + 2348, oracle_edc(sector + 16, 2332)); }

bool oracle_ecc_holds(const std::uint8_t* sector, bool address_as_zero) {
    // Works on a copy, so that zeroing the address leaves the caller's sector as it was.
    std::uint8_t copy[2352];
    for (int i = 0; i < 2352; ++i) copy[i] = sector[i];
    if (address_as_zero)
        for (int i = 12; i < 16; ++i) copy[i] = 0;
    for (int column = 0; column < 86; ++column)
        if (!checks_hold(copy, 26, [column](int row) { return p_position(column, row); })) return false;
    for (int diagonal = 0; diagonal < 52; ++diagonal)
        if (!checks_hold(copy, 45, [diagonal](int k) { return q_position(diagonal, k); })) return false;
    return true;
}

bool oracle_sector_valid(const std::uint8_t* sector) {
    if (sector[15] == 1) return get_le(sector + 2064) == oracle_edc(sector, 2064) && oracle_ecc_holds(sector, false);
    if (sector[15] != 2) return false;
    if (sector[18] & 0x20) {
        const std::uint32_t stored = get_le(sector + 2348);
        return stored == 0 || stored == oracle_edc(sector + 16, 2332);
    }
    return get_le(sector + 2072) == oracle_edc(sector + 16, 2056) && oracle_ecc_holds(sector, true);
}
