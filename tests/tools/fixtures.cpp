/*
 * Builds each format by appending little-endian numbers to a growing byte string, and reads and
 * writes whole files. The image and palette builders write the number of elements their header
 * states: a source that is too short is filled up with zeros and surplus elements are ignored, so
 * the block lengths agree with what follows them.
 */
#include "tools/fixtures.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

void append_u16le(bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Low bytes go first, and each wider append starts with the narrower one: 0x123456 is written 56
// 34 12.
void append_u24le(bytes& out, std::uint32_t value) {
    append_u16le(out, value);
    out.push_back(static_cast<std::uint8_t>(value >> 16));
}

void append_u32le(bytes& out, std::uint32_t value) {
    append_u24le(out, value);
    out.push_back(static_cast<std::uint8_t>(value >> 24));
}

// Identifier and flags are 32 bits each, so the first block, palette or image, starts at byte 8.
static void append_tim_header(bytes& out, std::uint8_t flags) {
    append_u32le(out, 0x10);
    append_u32le(out, flags);
}

bytes make_tim16(std::uint16_t width, std::uint16_t height, const std::vector<std::uint16_t>& words) {
    bytes out;
    append_tim_header(out, 2);
    // Widened before multiplying: two 16-bit values would otherwise multiply as signed int, which
    // 65,535 x 65,535 overflows.
    std::uint32_t count = std::uint32_t{width} * height;
    // The length counts the block's own 12-byte head (length, position, size) as well as the
    // pixels: a 2 x 2 image gives 12 + 8 = 20.
    append_u32le(out, 12 + count * 2);  // image block length
    append_u16le(out, 0);               // position in video memory
    append_u16le(out, 0);
    append_u16le(out, width);
    append_u16le(out, height);
    for (std::uint32_t k = 0; k < count; ++k) append_u16le(out, k < words.size() ? words[k] : 0);
    return out;
}

bytes make_tim_indexed(std::uint8_t flags, std::uint16_t clut_width, std::uint16_t clut_rows,
                       const std::vector<std::uint16_t>& clut, std::uint16_t width_units,
                       std::uint16_t height, const bytes& pixels) {
    bytes out;
    append_tim_header(out, flags);
    std::uint32_t clut_count = std::uint32_t{clut_width} * clut_rows;
    append_u32le(out, 12 + clut_count * 2);  // CLUT block length, its head included
    append_u16le(out, 0);
    append_u16le(out, 0);
    append_u16le(out, clut_width);
    append_u16le(out, clut_rows);
    for (std::uint32_t k = 0; k < clut_count; ++k) append_u16le(out, k < clut.size() ? clut[k] : 0);
    // A unit is 2 bytes whatever the pixel depth: 16 pixels across are 8 units at 8 bits and 4
    // units at 4 bits.
    std::uint32_t pixel_count = 2u * width_units * height;
    append_u32le(out, 12 + pixel_count);  // image block length
    append_u16le(out, 0);
    append_u16le(out, 0);
    append_u16le(out, width_units);
    append_u16le(out, height);
    for (std::uint32_t k = 0; k < pixel_count; ++k) out.push_back(k < pixels.size() ? pixels[k] : 0);
    return out;
}

bytes make_tim8(std::uint16_t width, std::uint16_t height, const std::vector<std::uint16_t>& clut,
                const bytes& pixels) {
    // Two 8-bit pixels share a unit. The division drops a remainder, hence the need for an even
    // width.
    return make_tim_indexed(9, 256, 1, clut, static_cast<std::uint16_t>(width / 2), height, pixels);
}

bytes make_clut_block(const std::vector<std::uint16_t>& words) {
    bytes out;
    append_u32le(out, 0x11);
    append_u32le(out, 2);
    // 256 colour words are 512 bytes; these 524 and the 8 bytes before them make the 532 of the
    // whole block.
    append_u32le(out, 12 + 512);
    append_u16le(out, 0);
    append_u16le(out, 0);
    append_u16le(out, 256);
    append_u16le(out, 1);
    for (std::size_t k = 0; k < 256; ++k) append_u16le(out, k < words.size() ? words[k] : 0);
    return out;
}

bytes make_layout_record(const layout_fields& f) {
    bytes out;
    append_u16le(out, f.first_width);
    append_u16le(out, f.first_height);
    append_u16le(out, f.first_x);
    append_u16le(out, f.first_y);
    out.push_back(f.second_frame);
    out.push_back(f.filler);
    append_u16le(out, f.second_width);
    append_u16le(out, f.second_height);
    append_u16le(out, f.second_x);
    append_u16le(out, f.second_y);
    // The fields above come to 18 bytes, so this adds ten bytes of filler.
    out.resize(28, f.filler);
    return out;
}

bytes make_archive(const std::vector<bytes>& blocks) {
    bytes out;
    // Offsets count from the archive's start, so the first block begins right after the table.
    // Blocks of 10 and 20 bytes get offsets 8 and 18; an empty block shares its offset with the
    // block after it.
    std::uint32_t start = static_cast<std::uint32_t>(blocks.size() * 4);
    for (const bytes& block : blocks) {
        append_u32le(out, start);
        start += static_cast<std::uint32_t>(block.size());
    }
    for (const bytes& block : blocks) out.insert(out.end(), block.begin(), block.end());
    return out;
}

bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    // These iterators take the characters as they are, without skipping white space as formatted
    // input would.
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const bytes& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    // Tested again because a file can open and still fail to take the bytes.
    if (!out) throw std::runtime_error("cannot write " + path);
}
