/*
 * Assembles disc images in memory at 2,048 bytes a sector and can then turn them into raw sectors
 * of 2,352 bytes. make_cooked_iso comes first, since it fixes the image's size; put_folder and
 * put_sectors then write over its zeros and do not grow it, so the sectors they are given must lie
 * inside. Records and contents are placed separately, and it is the caller who keeps a record's
 * extent and size in step with the content.
 */
#include "tools/disc_fixture.h"

#include <cstring>

namespace {

constexpr std::uint32_t cooked = 2048;
constexpr std::uint32_t raw = 2352;

// Writes a number in ISO 9660's both-endian form, 8 bytes with the little-endian copy first: 2,048
// becomes 00 08 00 00, then 00 00 08 00.
void put_both_u32(std::uint8_t* at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) {
        at[k] = static_cast<std::uint8_t>(value >> (8 * k));
        at[7 - k] = static_cast<std::uint8_t>(value >> (8 * k));
    }
}

// Puts two decimal digits into one byte, so 74 becomes 0x74. Holds for values up to 99.
std::uint8_t bcd(std::uint32_t value) { return static_cast<std::uint8_t>(value / 10 * 16 + value % 10); }

bytes pattern_bytes(std::size_t count, std::uint8_t seed) {
    bytes out(count);
    // k * 7 alone repeats every 256 bytes, which would make all whole sectors alike. The k >> 8
    // term adds 1 for each 256 bytes, so a sector's bytes differ by 8 from those of the sector
    // before, and a test can tell a wrong sector from the right one.
    for (std::size_t k = 0; k < count; ++k) out[k] = static_cast<std::uint8_t>(seed + k * 7 + (k >> 8));
    return out;
}

}  // namespace

bytes make_cooked_iso(std::uint32_t sectors) {
    bytes image(static_cast<std::size_t>(sectors) * cooked, 0);
    // Sectors 0 to 15 stay zero. The descriptor at 16 and the terminator at 17 need an image of at
    // least 18 sectors, and the root folder's own sector 18 makes that 19.
    std::uint8_t* pvd = image.data() + 16 * cooked;
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    put_both_u32(pvd + 80, sectors);
    pvd[128] = 0x00;
    pvd[129] = 0x08;  // 2,048, little-endian
    pvd[130] = 0x08;
    pvd[131] = 0x00;
    // The root's name is a single zero byte, so its record is 34 bytes long and takes bytes 156 to
    // 189 of the descriptor.
    const bytes root = make_iso_record(iso_record{std::string(1, '\0'), true, fixture_root_sector, cooked, false, 0});
    std::memcpy(pvd + 156, root.data(), root.size());
    // The descriptor set's terminator.
    std::uint8_t* end = image.data() + 17 * cooked;
    end[0] = 255;
    std::memcpy(end + 1, "CD001", 5);
    end[6] = 1;
    return image;
}

bytes make_iso_record(const iso_record& record) {
    const std::size_t name = record.name.size();
    // A name of even length gets a pad byte, so that what follows it starts at an even offset.
    // "BG.PAK;1" with XA gives 33 + 8 + 1 + 14 = 56. The total is stored in one byte, so it has to
    // stay below 256.
    std::size_t length = 33 + name + (name % 2 == 0 ? 1 : 0) + (record.xa ? 14 : 0);
    length += length % 2;
    bytes out(length, 0);
    out[0] = static_cast<std::uint8_t>(length);
    put_both_u32(out.data() + 2, record.extent);
    put_both_u32(out.data() + 10, record.size);
    out[18] = 126;  // 2026
    out[19] = 1;
    out[20] = 1;
    out[25] = static_cast<std::uint8_t>((record.directory ? 0x02 : 0) | record.flags);
    out[26] = record.unit_size;
    out[28] = 1;
    out[31] = 1;
    out[32] = static_cast<std::uint8_t>(name);
    std::memcpy(out.data() + 33, record.name.data(), name);
    if (record.xa) {
        std::uint8_t* xa = out.data() + 33 + name + (name % 2 == 0 ? 1 : 0);
        // The XA attributes are big-endian only, unlike the both-endian numbers above.
        xa[4] = static_cast<std::uint8_t>(record.attributes >> 8);
        xa[5] = static_cast<std::uint8_t>(record.attributes);
        xa[6] = 'X';
        xa[7] = 'A';
    }
    return out;
}

iso_folder put_folder(bytes& image, std::uint32_t sector, std::uint32_t parent, const std::vector<iso_record>& records) {
    iso_folder folder{sector, {}};
    std::size_t at = static_cast<std::size_t>(sector) * cooked;
    std::size_t used = 0;
    auto put = [&](const bytes& record) {
        // A record that ends exactly at the sector's end still fits. Otherwise the rest of the
        // sector keeps its zeros and `used` restarts, so the offset returned counts from the start
        // of the record's own sector.
        if (used + record.size() > cooked) {  // into the next sector
            at += cooked - used;
            used = 0;
        }
        std::memcpy(image.data() + at, record.data(), record.size());
        const std::int32_t offset = static_cast<std::int32_t>(used);
        at += record.size();
        used += record.size();
        return offset;
    };
    // The offsets of "." and ".." are dropped, so offsets[0] belongs to records[0]. These two take
    // 34 bytes each, which puts the first given record at 68.
    put(make_iso_record(iso_record{std::string(1, '\0'), true, sector, cooked, false, 0}));
    put(make_iso_record(iso_record{std::string(1, '\1'), true, parent, cooked, false, 0}));
    for (const iso_record& record : records) folder.offsets.push_back(put(make_iso_record(record)));
    return folder;
}

void put_sectors(bytes& image, std::uint32_t sector, const bytes& content) {
    std::memcpy(image.data() + static_cast<std::size_t>(sector) * cooked, content.data(), content.size());
}

bytes wrap_raw(const bytes& cooked_image, bool mode1, const std::vector<std::uint32_t>& form2_sectors) {
    const std::size_t sectors = cooked_image.size() / cooked;
    bytes out(sectors * raw, 0);
    for (std::size_t s = 0; s < sectors; ++s) {
        std::uint8_t* sector = out.data() + s * raw;
        sector[0] = 0;
        std::memset(sector + 1, 0xFF, 10);
        sector[11] = 0;
        // Disc addresses start 150 frames (two seconds) in, at 75 frames a second. Sector 18 is
        // frame 168, so its address is 00:02:18.
        const std::uint32_t frames = static_cast<std::uint32_t>(s) + 150;
        sector[12] = bcd(frames / 75 / 60);
        sector[13] = bcd(frames / 75 % 60);
        sector[14] = bcd(frames % 75);
        sector[15] = mode1 ? 1 : 2;
        if (mode1) {
            // Mode 1 has no subheader: its data starts at byte 16, where Mode 2 has 8 subheader
            // bytes first and data from 24.
            std::memcpy(sector + 16, cooked_image.data() + s * cooked, cooked);
            continue;
        }
        bool form2 = false;
        for (std::uint32_t f : form2_sectors) form2 = form2 || f == s;
        const std::uint8_t submode = form2 ? 0x64 : 0x08;
        // The subheader is 4 bytes written twice, so the submode goes into both copies.
        sector[18] = submode;
        sector[22] = submode;
        std::memcpy(sector + 24, cooked_image.data() + s * cooked, cooked);
    }
    return out;
}

sample_disc make_sample_disc() {
    sample_disc disc;
    disc.bg = pattern_bytes(5000, 3);   // three sectors, the last one in part
    disc.a = pattern_bytes(2048, 91);   // one whole sector
    disc.top = pattern_bytes(10, 200);
    disc.bg_extent = 21;
    disc.a_extent = 24;
    disc.top_extent = 25;
    disc.image = make_cooked_iso(30);
    // The extents and sizes in these records repeat the values set above and the lengths of the
    // contents; change them together. BG.PAK's 5,000 bytes fill sectors 21 to 23, which is why
    // A.TIM starts at 24.
    disc.root = put_folder(disc.image, 18, 18,
                           {{"DATA", true, 19, cooked, true, 0x8d55}, {"TOP.BIN;1", false, 25, 10, true, 0x0911}});
    disc.data = put_folder(disc.image, 19, 18,
                           {{"BG.PAK;1", false, 21, 5000, true, 0x0911}, {"SUB", true, 20, cooked, true, 0x8d55}});
    disc.sub = put_folder(disc.image, 20, 19, {{"A.TIM;1", false, 24, 2048, false, 0}});
    put_sectors(disc.image, disc.bg_extent, disc.bg);
    put_sectors(disc.image, disc.a_extent, disc.a);
    put_sectors(disc.image, disc.top_extent, disc.top);
    return disc;
}
