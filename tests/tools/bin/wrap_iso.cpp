// Wraps an .iso of 2,048-byte sectors (as genisoimage or xorriso make it)
// into a raw image of 2,352-byte sectors and a cue sheet, the way a
// PlayStation disc is laid: Mode 2 Form 1 sectors with XA subheaders (or
// Mode 1 with --mode1), correct addresses, EDC and ECC sealed by the plain
// oracle (tests/disc/sector_oracle.*), not by the program's own code.
//
// Usage: isoinfo -l -i GAME.iso | wrap_iso [--mode1] [--form2 /DIR/NAME]... GAME.iso GAME.bin GAME.cue
//
// Where the files and directories lie is taken from isoinfo's listing on
// standard input (another program's reading of the image), not from a
// reader of our own. Subheaders (file number, channel, submode, coding):
//   every Form 1 sector            00 00 08 00  (data)
//   a volume descriptor            00 00 09 00  (data, end of record)
//   the last sector of a file, of a directory, and the descriptor set's
//   terminator                     00 00 89 00  (data, end of record, end of file)
//   a --form2 file's sectors       01 01 64 01  (real time, Form 2, audio;
//                                  the last one E5: end of record and file)
// A --form2 file's sectors carry its 2,048 bytes a sector and 276 zeros, and
// its directory record's XA attributes say Mode 2 Form 2 (0x1000 in place of
// 0x0800, file number 1): the image needs XA records (genisoimage -XA).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disc/sector_oracle.h"

namespace {

constexpr long cooked = 2048, raw = 2352;

struct extent {
    std::string path;  // "/DATA/BG.PAK", directories "/DATA/"
    long sector;
    long size;
    bool directory;
};

std::string trim(const std::string& s) {
    std::size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(" \r\n");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// isoinfo -l: "Directory listing of /DATA/", then one line an entry:
// "----------   0    0    0     576 Dec 20 2026 [     27 00]  CHECKER.TIM;1 ".
std::vector<extent> read_listing(std::FILE* in) {
    std::vector<extent> extents;
    std::string folder;
    char line[4096];
    while (std::fgets(line, sizeof line, in)) {
        const std::string text = line;
        if (text.rfind("Directory listing of ", 0) == 0) {
            folder = trim(text.substr(21));
            continue;
        }
        const std::size_t open = text.find('['), close = text.find(']');
        if (text.empty() || (text[0] != 'd' && text[0] != '-') || open == std::string::npos ||
            close == std::string::npos)
            continue;
        long fields[5] = {};
        if (std::sscanf(text.c_str(), "%*s %ld %ld %ld %ld", &fields[0], &fields[1], &fields[2], &fields[3]) != 4)
            continue;
        extent e;
        e.size = fields[3];
        e.sector = std::strtol(text.c_str() + open + 1, nullptr, 10);
        e.directory = text[0] == 'd';
        std::string name = trim(text.substr(close + 1));
        if (name == "..") continue;
        if (const std::size_t semicolon = name.find(';'); semicolon != std::string::npos) name.resize(semicolon);
        e.path = name == "." ? folder : folder + name;
        extents.push_back(e);
    }
    return extents;
}

long sectors_of(long size) { return (size + cooked - 1) / cooked; }

// Marks the --form2 file Form 2 in its directory record's XA attributes.
bool set_form2_attribute(std::vector<std::uint8_t>& iso, const std::vector<extent>& extents, const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash + 1), name = path.substr(slash + 1);
    for (const extent& e : extents) {
        if (!e.directory || e.path != folder) continue;
        for (long at = e.sector * cooked, end = at + e.size; at < end && at < static_cast<long>(iso.size());) {
            const long length = iso[at];
            if (length == 0) {  // records do not cross a sector: on to the next
                at = (at / cooked + 1) * cooked;
                continue;
            }
            const long name_length = iso[at + 32];
            const std::string record_name(reinterpret_cast<const char*>(&iso[at + 33]), name_length);
            const long xa = at + 33 + name_length + (name_length % 2 == 0 ? 1 : 0);
            if (record_name.substr(0, record_name.find(';')) == name && xa + 14 <= at + length &&
                iso[xa + 6] == 'X' && iso[xa + 7] == 'A') {
                const unsigned attributes = (iso[xa + 4] << 8 | iso[xa + 5]) & ~0x0800u;
                iso[xa + 4] = static_cast<std::uint8_t>((attributes | 0x1000u) >> 8);
                iso[xa + 5] = static_cast<std::uint8_t>(attributes);
                iso[xa + 8] = 1;
                return true;
            }
            at += length;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    bool mode1 = false;
    std::vector<std::string> form2_paths, names;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--mode1") == 0)
            mode1 = true;
        else if (std::strcmp(argv[i], "--form2") == 0 && i + 1 < argc)
            form2_paths.push_back(argv[++i]);
        else
            names.push_back(argv[i]);
    }
    if (names.size() != 3) {
        std::printf("usage: isoinfo -l -i GAME.iso | wrap_iso [--mode1] [--form2 /DIR/NAME]... GAME.iso GAME.bin GAME.cue\n");
        return 2;
    }
    std::FILE* in = std::fopen(names[0].c_str(), "rb");
    if (!in) {
        std::printf("wrap_iso: cannot open %s\n", names[0].c_str());
        return 1;
    }
    std::vector<std::uint8_t> iso;
    for (std::uint8_t block[65536]; const std::size_t got = std::fread(block, 1, sizeof block, in);)
        iso.insert(iso.end(), block, block + got);
    std::fclose(in);
    const long count = static_cast<long>(iso.size()) / cooked;
    const std::vector<extent> extents = read_listing(stdin);
    if (extents.empty()) {
        std::printf("wrap_iso: no isoinfo -l listing on standard input\n");
        return 1;
    }

    // Per sector: its submode, and whether it is a Form 2 file's.
    std::vector<std::uint8_t> submode(count, 0x08);
    std::vector<bool> form2(count, false);
    for (long s = 16; s < count; ++s) {
        const std::uint8_t type = iso[s * cooked];
        if (std::memcmp(&iso[s * cooked + 1], "CD001", 5) != 0) break;
        submode[s] = type == 255 ? 0x89 : 0x09;
        if (type == 255) break;
    }
    for (const extent& e : extents) {
        const long sectors = sectors_of(e.size);
        if (sectors > 0 && e.sector + sectors <= count) submode[e.sector + sectors - 1] = 0x89;
    }
    for (const std::string& path : form2_paths) {
        const extent* file = nullptr;
        for (const extent& e : extents)
            if (!e.directory && e.path == path) file = &e;
        if (!file || !set_form2_attribute(iso, extents, path)) {
            std::printf("wrap_iso: %s: no such file with an XA record in the listing\n", path.c_str());
            return 1;
        }
        const long sectors = sectors_of(file->size);
        for (long s = file->sector; s < file->sector + sectors && s < count; ++s) {
            form2[s] = true;
            submode[s] = s + 1 == file->sector + sectors ? 0xE5 : 0x64;
        }
    }

    std::FILE* out = std::fopen(names[1].c_str(), "wb");
    if (!out) {
        std::printf("wrap_iso: cannot write %s\n", names[1].c_str());
        return 1;
    }
    for (long s = 0; s < count; ++s) {
        std::uint8_t sector[raw] = {};
        const std::uint8_t* data = &iso[s * cooked];
        if (mode1) {
            oracle_header(sector, s, 1);
            std::memcpy(sector + 16, data, cooked);
            oracle_seal_mode1(sector);
        } else {
            oracle_header(sector, s, 2);
            const std::uint8_t subheader[4] = {static_cast<std::uint8_t>(form2[s] ? 1 : 0),
                                               static_cast<std::uint8_t>(form2[s] ? 1 : 0), submode[s],
                                               static_cast<std::uint8_t>(form2[s] ? 1 : 0)};
            std::memcpy(sector + 16, subheader, 4);
            std::memcpy(sector + 20, subheader, 4);
            std::memcpy(sector + 24, data, cooked);
            if (form2[s])
                oracle_seal_form2(sector);
            else
                oracle_seal_form1(sector);
        }
        if (std::fwrite(sector, 1, raw, out) != static_cast<std::size_t>(raw)) {
            std::printf("wrap_iso: cannot write %s\n", names[1].c_str());
            return 1;
        }
    }
    std::fclose(out);

    std::FILE* cue = std::fopen(names[2].c_str(), "wb");
    if (!cue) {
        std::printf("wrap_iso: cannot write %s\n", names[2].c_str());
        return 1;
    }
    // The cue names its .bin by the file name alone: they lie side by side.
    const std::string bin = names[1].substr(names[1].find_last_of("/\\") + 1);
    std::fprintf(cue, "FILE \"%s\" BINARY\r\n  TRACK 01 %s\r\n    INDEX 01 00:00:00\r\n", bin.c_str(),
                 mode1 ? "MODE1/2352" : "MODE2/2352");
    std::fclose(cue);
    return 0;
}
