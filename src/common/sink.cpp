/*
 * Appends bytes to a file or to memory; a piece larger than the memory left is dropped whole, not
 * cut.
 */
#include "common/sink.h"

#include <cstring>

void sink_put(byte_sink& sink, const std::uint8_t* bytes, std::size_t count) {
    if (sink.file != nullptr) {
        std::fwrite(bytes, 1, count, sink.file);
    } else if (count <= sink.capacity - sink.size) {
        std::memcpy(sink.memory + sink.size, bytes, count);
    } else {
        sink.overflowed = true;
        return;
    }
    sink.size += count;
}
