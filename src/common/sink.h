// Where a writer's bytes go: an open file, or a buffer in memory. The
// writers hand their bytes on in large pieces; a file sink writes each
// piece straight to its file, a memory sink copies it to its buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct byte_sink {
    std::FILE* file;        // not null: the bytes go to this file
    std::uint8_t* memory;   // else here, up to `capacity` bytes
    std::size_t capacity;
    std::size_t size;       // bytes handed to the sink so far
    bool overflowed;        // a memory sink was handed more than its capacity
};

inline byte_sink file_sink(std::FILE* file) { return byte_sink{file, nullptr, 0, 0, false}; }
inline byte_sink memory_sink(std::uint8_t* memory, std::size_t capacity) {
    return byte_sink{nullptr, memory, capacity, 0, false};
}

// Hands `count` bytes to `sink`. A file's write errors are seen by ferror
// on the file, a memory sink's overflow by `overflowed`.
void sink_put(byte_sink& sink, const std::uint8_t* bytes, std::size_t count);
