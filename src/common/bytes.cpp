/*
 * Copies bytes out of a span, with zeros for those past its end.
 */
#include "common/bytes.h"

#include <cstring>

void copy_from_span(std::uint8_t* destination, byte_span span, std::size_t offset, std::size_t count) {
    byte_span rest = span_from(span, offset);
    std::size_t present = rest.size < count ? rest.size : count;
    // memmove keeps the copy right when both overlap.
    if (present > 0) std::memmove(destination, rest.data, present);
    if (present < count) std::memset(destination + present, 0, count - present);
}
