/*
 * Runs the external archiver over a set of in-memory inputs and turns the archive it writes into
 * one record per member. The packing call writes each input to a scratch folder, builds one shell
 * command naming them all, runs it, loads the archive into memory and deletes the folder. Only
 * then does the parser walk the bytes, header by header, through two bounds-checked little-endian
 * readers. Failures on this path surface as std::runtime_error.
 */
#include "jlha_streams.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <unistd.h>

namespace {

// Low byte first: bytes 34 12 (hex) give 0x1234. Throws if either byte lies past the end.
std::uint32_t u16_at(const std::vector<std::uint8_t>& a, std::size_t at) {
    if (at + 2 > a.size()) throw std::runtime_error("jlha archive ends inside a header");
    return a[at] | std::uint32_t{a[at + 1]} << 8;
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& a, std::size_t at) { return u16_at(a, at) | u16_at(a, at + 2) << 16; }

// Level-2 headers, as `jlha a2...` writes them: the header's total size
// (16 bits) at 0, the method at 2, compressed and original sizes at 7 and
// 11, the level at 20, the first extended header's size at 24. Each
// extended header is a type byte, its data and the next one's size (0 after
// the last); type 1 holds the file name. The compressed bytes follow the
// header. A header size of 0 (or a last single byte) ends the archive.
std::vector<jlha_member> read_level2_archive(const std::vector<std::uint8_t>& archive) {
    std::vector<jlha_member> members;
    std::size_t at = 0;
    // The first test keeps a lone last byte from reaching u16_at, which would throw on it.
    while (at + 1 < archive.size() && u16_at(archive, at) != 0) {
        const std::size_t header_size = u16_at(archive, at);
        if (at + 26 > archive.size() || archive[at + 20] != 2)
            throw std::runtime_error("jlha archive: no level-2 header at " + std::to_string(at));
        jlha_member m;
        m.method.assign(archive.begin() + static_cast<std::ptrdiff_t>(at + 2),
                        archive.begin() + static_cast<std::ptrdiff_t>(at + 7));
        const std::uint32_t packed_size = u32_at(archive, at + 7);
        m.original_size = u32_at(archive, at + 11);
        std::size_t ext = at + 26;
        // Each size sits in the last two bytes of the part before it. With size 8 at offset 24,
        // the type is at 26, five name bytes at 27 to 31 and the next size at 32; ext moves to 34,
        // so ext - 2 finds it.
        for (std::uint32_t size = u16_at(archive, at + 24); size != 0; size = u16_at(archive, ext - 2)) {
            // The type byte and the next size take 3 bytes, so a smaller size would give the name
            // a negative length.
            if (size < 3 || ext + size > at + header_size) throw std::runtime_error("jlha archive: bad extended header");
            if (archive[ext] == 1)
                m.name.assign(archive.begin() + static_cast<std::ptrdiff_t>(ext + 1),
                              archive.begin() + static_cast<std::ptrdiff_t>(ext + size - 2));
            ext += size;
        }
        const std::size_t data = at + header_size;
        if (data + packed_size > archive.size()) throw std::runtime_error("jlha archive: member runs past the end");
        m.stream.assign(archive.begin() + static_cast<std::ptrdiff_t>(data),
                        archive.begin() + static_cast<std::ptrdiff_t>(data + packed_size));
        members.push_back(std::move(m));
        at = data + packed_size;
    }
    return members;
}

}  // namespace

bool jlha_available() { return std::system("command -v jlha > /dev/null 2>&1") == 0; }

std::vector<jlha_member> jlha_pack(const std::vector<jlha_input>& inputs) {
    namespace fs = std::filesystem;
    // mkdtemp overwrites the X's in place, so the path must be a writable string.
    std::string pattern = (fs::temp_directory_path() / "timconv-jlha-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder for jlha");
    const fs::path folder = pattern;
    std::string command = "cd '" + folder.string() + "' && jlha a2o5q sets.lzh";
    for (const jlha_input& input : inputs) {
        // Names go unquoted into the shell command, so spaces and shell characters must be refused
        // here.
        if (input.name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") !=
            std::string::npos)
            throw std::runtime_error("jlha input name '" + input.name + "' is not a plain file name");
        std::ofstream out(folder / input.name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(input.data.data()), static_cast<std::streamsize>(input.data.size()));
        if (!out) throw std::runtime_error("cannot write " + (folder / input.name).string());
        command += " " + input.name;
    }
    command += " > jlha.log 2>&1";
    const int status = std::system(command.c_str());
    std::vector<std::uint8_t> archive;
    {
        // A missing archive reads as empty and is reported below, after the folder is gone.
        std::ifstream in(folder / "sets.lzh", std::ios::binary);
        archive.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    if (status != 0 || archive.empty()) throw std::runtime_error("jlha failed: " + command);
    return read_level2_archive(archive);
}
