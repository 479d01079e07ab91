#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/platform.h"

std::int32_t last_separator(const char* path) {
    // Forward, so that the second byte of a double-byte character (0x5C in
    // Shift_JIS "ソ" or "表") is never taken for a backslash.
    std::int32_t last = -1;
    for (std::int32_t k = 0; path[k] != 0; ++k) {
        if (is_lead_byte(path[k]) && path[k + 1] != 0)
            ++k;
        else if (is_path_separator(path[k]))
            last = k;
    }
    return last;
}

const char* file_name_of(const char* path) { return path + last_separator(path) + 1; }

std::uint32_t add_to_pool(name_pool& pool, const char* text, std::size_t length) {
    if (pool.chunks.empty() || pool.used + length + 1 > name_chunk_size) {
        // Not cleared: only the bytes used touch memory.
        pool.chunks.push_back(std::make_unique_for_overwrite<char[]>(name_chunk_size));
        pool.used = 0;
    }
    char* at = pool.chunks.back().get() + pool.used;
    std::memcpy(at, text, length);
    at[length] = 0;
    const auto place = static_cast<std::uint32_t>(1 + (pool.chunks.size() - 1) * name_chunk_size + pool.used);
    pool.used += static_cast<std::uint32_t>(length + 1);
    return place;
}

std::uint32_t pool_end(const name_pool& pool) {
    if (pool.chunks.empty()) return 1;
    return static_cast<std::uint32_t>(1 + (pool.chunks.size() - 1) * name_chunk_size + pool.used);
}

void cut_pool(name_pool& pool, std::uint32_t end) {
    std::size_t keep = (end - 1) / name_chunk_size + 1;
    auto used = static_cast<std::uint32_t>((end - 1) % name_chunk_size);
    if (used == 0 && keep > 1) {
        // Just past a full chunk, where the next chunk would begin.
        --keep;
        used = name_chunk_size;
    }
    if (keep > pool.chunks.size()) return;  // nothing added since
    pool.chunks.resize(keep);
    pool.used = used;
}

namespace {

void form_temporary(placed_file& placed) {
    std::snprintf(placed.temporary, sizeof placed.temporary, "%s.%lu.tmp", placed.path, process_id());
}

place_result failed(place_failure failure, const char* reason, bool permission = false) {
    return place_result{failure, reason, permission};
}

}  // namespace

place_result begin_placed_file(placed_file& placed, const char* folder, const char* path, bool try_unnamed,
                               bool* unnamed_failed) {
    std::snprintf(placed.path, sizeof placed.path, "%s", path);
    placed.unnamed = false;
    placed.temporary_made = false;
    placed.file = nullptr;
    // Where the folder has unnamed files, the file is written as one and
    // named once whole: nothing half-written is ever seen, and a killed run
    // leaves nothing. Where it has not, or where creating one fails, it is
    // written under a temporary name beside its own.
    if (try_unnamed) {
        placed.file = create_unnamed_file(folder);
        placed.unnamed = placed.file != nullptr;
        if (!placed.unnamed && unnamed_failed != nullptr) *unnamed_failed = true;
    }
    if (!placed.unnamed) {
        form_temporary(placed);
        // Armed before the file exists, so that no interrupt falls between
        // its creation and the arming; removing a name that is not there is
        // harmless.
        remove_on_interrupt(placed.temporary);
        placed.file = create_new_file(placed.temporary);
        if (placed.file == nullptr) {
            remove_on_interrupt(nullptr);
            return failed(place_failure::create, system_error_text(), last_error_is_permission());
        }
        placed.temporary_made = true;
    }
    // The writers gather their bytes in large blocks and hand them on
    // whole: a stream buffer would only copy them once more.
    std::setvbuf(placed.file, nullptr, _IONBF, 0);
    return failed(place_failure::none, nullptr);
}

void abandon_placed_file(placed_file& placed) {
    std::fclose(placed.file);
    placed.file = nullptr;
    if (placed.temporary_made) std::remove(placed.temporary);
    placed.temporary_made = false;
    remove_on_interrupt(nullptr);
}

place_result finish_placed_file(placed_file& placed) {
    bool write_failed = std::ferror(placed.file) != 0;
    // An unnamed file that is whole takes its name now, while it is open. A
    // name that is taken is not replaced by that: the file takes its
    // temporary name instead and replaces what stands at its name as a
    // named one does, below.
    bool named = false;  // the file stands at its path, where nothing stood
    if (placed.unnamed && !write_failed) {
        named = link_file(placed.file, placed.path);
        if (!named && last_error_is_existing()) {
            form_temporary(placed);
            remove_on_interrupt(placed.temporary);
            placed.temporary_made = link_file(placed.file, placed.temporary);
        }
        if (!named && !placed.temporary_made) {
            const char* reason = system_error_text();
            remove_on_interrupt(nullptr);
            std::fclose(placed.file);
            placed.file = nullptr;
            return failed(place_failure::create, reason);
        }
    }
    write_failed = std::fclose(placed.file) != 0 || write_failed;
    int write_error = errno;
    placed.file = nullptr;
    if (write_failed) {
        // A name this file took (no other stood there) goes with it.
        if (named) std::remove(placed.path);
        if (placed.temporary_made) std::remove(placed.temporary);
        remove_on_interrupt(nullptr);
        return failed(place_failure::write,
                      write_error != 0 ? std::strerror(write_error) : "the file could not be written");
    }
    if (!named && !replace_file(placed.temporary, placed.path)) {
        const char* reason = system_error_text();
        std::remove(placed.temporary);
        remove_on_interrupt(nullptr);
        return failed(place_failure::create, reason);
    }
    remove_on_interrupt(nullptr);
    return failed(place_failure::none, nullptr);
}

bool same_stamp(const file_stamp& a, const file_stamp& b) {
    return a.known && b.known && a.device == b.device && a.file == b.file && a.size == b.size &&
           a.modified == b.modified;
}

bool make_folders(const char* path, const char** reason) {
    // Through the library's own folder calls, which take the path's bytes
    // as the system's other file calls here do.
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path), error);
    if (!error) return true;
    static char text[256];
    std::snprintf(text, sizeof text, "%s", error.message().c_str());
    *reason = text;
    return false;
}

void set_too_large_refusal(refusal& why, std::int64_t size, std::size_t capacity) {
    set_refusal(why, "file is %lld bytes, over %zu", static_cast<long long>(size), capacity);
}

file_read read_whole_file(const char* path, std::uint8_t* buffer, std::size_t capacity) {
    file_read read{-1, 0, {}};
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        read.open_error = errno;
        return read;
    }
    // One fread of the whole file: a stream buffer would only take the
    // last bytes on a detour through itself.
    std::setvbuf(file, nullptr, _IONBF, 0);
    std::fseek(file, 0, SEEK_END);
    long size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    if (size < 0) {
        set_refusal(read.why, "the file's size cannot be told");
    } else if (static_cast<unsigned long>(size) > capacity) {
        set_too_large_refusal(read.why, size, capacity);
    } else {
        std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(size), file);
        if (got != static_cast<std::size_t>(size))
            set_refusal(read.why, "read %zu of %ld bytes", got, size);
        else
            read.size = size;
    }
    std::fclose(file);
    return read;
}
