/*
 * Lets tests pack byte strings without handling sizes or status codes. Both functions reserve room
 * for the largest result, have the encoder fill it, and pass its return value to checked, which
 * either trims the buffer to that length or throws.
 */
#include "tools/packer.h"

#include <stdexcept>

namespace {

// Room for any stream of an input: 9 bits a literal at most, and the
// segment headers.
std::size_t room_for(const bytes& data) { return 2 * data.size() + 4096; }

bytes checked(std::int64_t result, bytes& out) {
    if (result == pack_bad_options)
        throw std::invalid_argument("pack_options: window must be 1 to 32,768, segment_symbols 1 to 65,535");
    if (result == pack_input_too_long) throw std::length_error("input too long to pack");
    if (result == pack_stream_too_long) throw std::length_error("stream longer than 24 bits can say");
    // Catches the remaining negative codes, so it comes after the named ones; cast to a size, a
    // negative result would become a huge length.
    if (result < 0) throw std::logic_error("the encoder's output did not fit");
    out.resize(static_cast<std::size_t>(result));
    return out;
}

}  // namespace

bytes pack_stream(const bytes& data, const pack_options& options) {
    bytes out(room_for(data));
    return checked(encode_stream(byte_span{data.data(), data.size()}, out.data(), out.size(), options), out);
}

bytes pack_block(const bytes& data, const pack_options& options) {
    bytes out(room_for(data));
    return checked(encode_block(byte_span{data.data(), data.size()}, out.data(), out.size(), options), out);
}
