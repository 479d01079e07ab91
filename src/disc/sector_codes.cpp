// EDC and ECC of raw sectors, table-driven; the tables are built at compile
// time from the polynomials (see sector_codes.h).
#include "disc/sector_codes.h"

#include <array>

namespace {

// The EDC generator, bit-reversed: bit i of the constant is the coefficient
// of x^(31-i): x^31 + x^16 + x^15 + x^4 + x^3 + x + 1 (x^32 implied).
constexpr std::uint32_t edc_polynomial_reflected = 0xD8018001u;

constexpr std::array<std::uint32_t, 256> make_edc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t value = byte;
        for (int bit = 0; bit < 8; ++bit)
            value = (value >> 1) ^ ((value & 1u) ? edc_polynomial_reflected : 0u);
        table[byte] = value;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> edc_table = make_edc_table();

// x^8 + x^4 + x^3 + x^2 + 1: what x^8 reduces to in the low byte.
constexpr std::uint32_t field_polynomial = 0x11D;

constexpr std::uint8_t times_alpha(std::uint32_t value) {
    value <<= 1;
    if (value & 0x100u) value ^= field_polynomial;
    return static_cast<std::uint8_t>(value);
}

constexpr std::uint8_t field_multiply(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (; b != 0; b >>= 1) {
        if (b & 1u) product ^= a;
        a = times_alpha(a);
    }
    return static_cast<std::uint8_t>(product);
}

constexpr std::uint8_t field_inverse(std::uint32_t a) {
    for (std::uint32_t b = 1; b < 256; ++b)
        if (field_multiply(a, b) == 1) return static_cast<std::uint8_t>(b);
    return 0;
}

constexpr std::array<std::uint8_t, 256> make_times_alpha_table() {
    std::array<std::uint8_t, 256> table{};
    for (std::uint32_t v = 0; v < 256; ++v) table[v] = times_alpha(v);
    return table;
}
constexpr std::array<std::uint8_t, 256> alpha_table = make_times_alpha_table();

// Parity of one code word: with A = sum of the data symbols and
// B = sum alpha^(n-1-i) v_i over them, the two parity symbols p0 (weight
// alpha) and p1 (weight 1) solve p0 + p1 = A and alpha p0 + p1 = B:
// p0 = (A + B) / (alpha + 1), p1 = A + p0. This table divides by alpha + 1.
constexpr std::array<std::uint8_t, 256> make_divide_table() {
    std::array<std::uint8_t, 256> table{};
    const std::uint8_t inverse = field_inverse(3);  // alpha + 1 = 3
    for (std::uint32_t v = 0; v < 256; ++v) table[v] = field_multiply(v, inverse);
    return table;
}
constexpr std::array<std::uint8_t, 256> divide_alpha_plus_1 = make_divide_table();

// The ECC's view of a sector: bytes from the address (offset 12) on.
constexpr std::int32_t ecc_base = address_offset;
constexpr std::int32_t p_columns = 43, p_rows = 24;  // words
constexpr std::int32_t q_diagonals = 26, q_length = 43;
constexpr std::int32_t q_words = p_columns * (p_rows + 2);  // 1,118: data and P parity

struct parity_pair {
    std::uint8_t first;
    std::uint8_t second;
};

// The parity of a code word whose data symbols are summed plainly (sum) and
// by Horner's rule (horner = sum alpha^(k-1-i) v_i over the k data symbols):
// B is horner times alpha^2, the two parity positions following.
parity_pair parity_of(std::uint8_t sum, std::uint8_t horner) {
    const std::uint8_t weighted = alpha_table[alpha_table[horner]];
    const std::uint8_t first = divide_alpha_plus_1[sum ^ weighted];
    return parity_pair{first, static_cast<std::uint8_t>(sum ^ first)};
}

}  // namespace

std::uint32_t sector_edc(byte_span bytes) {
    std::uint32_t edc = 0;
    for (std::size_t i = 0; i < bytes.size; ++i) edc = (edc >> 8) ^ edc_table[(edc ^ bytes.data[i]) & 0xFFu];
    return edc;
}

namespace {

void put_u32le(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint8_t to_bcd(std::int32_t value) { return static_cast<std::uint8_t>((value / 10) << 4 | (value % 10)); }

}  // namespace

void set_sector_header(std::uint8_t* sector, std::int32_t sector_number, std::uint8_t mode) {
    for (std::int32_t i = 0; i < sync_size; ++i) sector[i] = sync_pattern[i];
    const std::int32_t frames = sector_number + address_lead_in_frames;
    const std::int32_t frames_per_minute = frames_per_second * seconds_per_minute;
    sector[address_offset] = to_bcd(frames / frames_per_minute);
    sector[address_offset + 1] = to_bcd(frames / frames_per_second % seconds_per_minute);
    sector[address_offset + 2] = to_bcd(frames % frames_per_second);
    sector[mode_offset] = mode;
}

std::int32_t sector_number_of(const std::uint8_t* address) {
    std::int32_t parts[3];
    for (int i = 0; i < 3; ++i) {
        const std::int32_t high = address[i] >> 4, low = address[i] & 0x0F;
        if (high > 9 || low > 9) return -1;
        parts[i] = high * 10 + low;
    }
    return (parts[0] * seconds_per_minute + parts[1]) * frames_per_second + parts[2] - address_lead_in_frames;
}

void compute_sector_ecc(std::uint8_t* sector) {
    std::uint8_t* const words = sector + ecc_base;
    // P: column c of plane b holds bytes 2*(43*row + c) + b for rows 0..23;
    // its parity goes to rows 24 and 25.
    for (std::int32_t column = 0; column < 2 * p_columns; ++column) {
        const std::int32_t word = column >> 1, plane = column & 1;
        std::uint8_t sum = 0, horner = 0;
        for (std::int32_t row = 0; row < p_rows; ++row) {
            const std::uint8_t v = words[2 * (p_columns * row + word) + plane];
            sum ^= v;
            horner = static_cast<std::uint8_t>(alpha_table[horner] ^ v);
        }
        const parity_pair parity = parity_of(sum, horner);
        words[2 * (p_columns * p_rows + word) + plane] = parity.first;
        words[2 * (p_columns * (p_rows + 1) + word) + plane] = parity.second;
    }
    // Q: diagonal d of plane b holds words (44*k + 43*d) mod 1118, k = 0..42;
    // its parity goes to words 1118 + d and 1118 + 26 + d.
    for (std::int32_t diagonal = 0; diagonal < 2 * q_diagonals; ++diagonal) {
        const std::int32_t d = diagonal >> 1, plane = diagonal & 1;
        std::uint8_t sum = 0, horner = 0;
        std::int32_t word = p_columns * d;
        for (std::int32_t k = 0; k < q_length; ++k) {
            const std::uint8_t v = words[2 * word + plane];
            sum ^= v;
            horner = static_cast<std::uint8_t>(alpha_table[horner] ^ v);
            word += p_columns + 1;
            if (word >= q_words) word -= q_words;
        }
        const parity_pair parity = parity_of(sum, horner);
        words[2 * (q_words + d) + plane] = parity.first;
        words[2 * (q_words + q_diagonals + d) + plane] = parity.second;
    }
}

void seal_mode1_sector(std::uint8_t* sector) {
    put_u32le(sector + mode1_edc_offset, sector_edc(byte_span{sector, mode1_edc_offset}));
    for (std::int32_t i = 0; i < mode1_zero_size; ++i) sector[mode1_zero_offset + i] = 0;
    compute_sector_ecc(sector);
}

void seal_form1_sector(std::uint8_t* sector) {
    put_u32le(sector + form1_edc_offset,
              sector_edc(byte_span{sector + subheader_offset, form1_edc_offset - subheader_offset}));
    std::uint8_t header[4];
    for (int i = 0; i < 4; ++i) {
        header[i] = sector[address_offset + i];
        sector[address_offset + i] = 0;
    }
    compute_sector_ecc(sector);
    for (int i = 0; i < 4; ++i) sector[address_offset + i] = header[i];
}

void seal_form2_sector(std::uint8_t* sector) {
    put_u32le(sector + form2_edc_offset,
              sector_edc(byte_span{sector + subheader_offset, form2_edc_offset - subheader_offset}));
}

namespace {

bool ecc_matches(const std::uint8_t* sector, bool address_as_zero) {
    std::uint8_t copy[raw_sector_size];
    for (std::int32_t i = 0; i < raw_sector_size; ++i) copy[i] = sector[i];
    if (address_as_zero)
        for (int i = 0; i < 4; ++i) copy[address_offset + i] = 0;
    compute_sector_ecc(copy);
    for (std::int32_t i = ecc_p_offset; i < raw_sector_size; ++i)
        if (copy[i] != sector[i]) return false;
    return true;
}

}  // namespace

sector_state check_sector(const std::uint8_t* sector) {
    for (std::int32_t i = 0; i < sync_size; ++i)
        if (sector[i] != sync_pattern[i]) return sector_state::not_raw;
    const byte_span whole{sector, static_cast<std::size_t>(raw_sector_size)};
    if (sector[mode_offset] == 1) {
        if (get_u32le(whole, mode1_edc_offset) != sector_edc(byte_span{sector, mode1_edc_offset}))
            return sector_state::bad_edc;
        return ecc_matches(sector, false) ? sector_state::valid : sector_state::bad_ecc;
    }
    if (sector[mode_offset] != 2) return sector_state::not_raw;
    for (std::int32_t i = 0; i < 4; ++i)
        if (sector[subheader_offset + i] != sector[subheader_offset + 4 + i]) return sector_state::bad_subheader;
    if (sector[subheader_offset + subheader_submode] & submode_form2) {
        const std::uint32_t stored = get_u32le(whole, form2_edc_offset);
        const std::uint32_t edc = sector_edc(byte_span{sector + subheader_offset, form2_edc_offset - subheader_offset});
        return stored == 0 || stored == edc ? sector_state::valid : sector_state::bad_edc;
    }
    if (get_u32le(whole, form1_edc_offset) !=
        sector_edc(byte_span{sector + subheader_offset, form1_edc_offset - subheader_offset}))
        return sector_state::bad_edc;
    return ecc_matches(sector, true) ? sector_state::valid : sector_state::bad_ecc;
}
