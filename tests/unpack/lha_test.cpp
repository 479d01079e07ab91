// Streams that no one here wrote: the -lh5- members of an LHA archive made
// by Debian's jlha (tests/unpack/data/make_fixture.py). -lh5- uses the bit
// stream of packed blocks (segments, code-length code with 5-bit counts,
// 9-bit symbol-length count, 4-bit distance counts) with an 8 KiB window,
// so each member's compressed bytes, wrapped as a packed block, decode to
// the original file.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "unpack/stream_writer.h"
#include "unpack/unpack.h"

namespace {

const std::string data_directory = std::string(TIMCONV_SOURCE_DIR) + "/tests/unpack/data/";

struct lha_member {
    int level;
    std::string method;  // "-lh5-"
    std::string name;
    std::size_t data;    // offset of the compressed bytes
    std::size_t packed_size;
    std::uint32_t original_size;
};

// The members of an LHA archive with header levels 0, 1 and 2, as jlha
// writes them. Every level starts with the same fields at offsets 2 to 20:
// method (5 bytes), packed size (4), original size (4), time (4), an
// attribute or reserved byte, and the level.
std::vector<lha_member> parse_lha(const bytes& archive) {
    const byte_span a{archive.data(), archive.size()};
    std::vector<lha_member> members;
    std::size_t at = 0;
    // A header size byte of 0 ends the archive.
    while (at < archive.size() && archive[at] != 0) {
        lha_member m{};
        m.level = static_cast<int>(get_u8(a, at + 20));
        m.method.assign(archive.begin() + static_cast<std::ptrdiff_t>(at + 2),
                        archive.begin() + static_cast<std::ptrdiff_t>(at + 7));
        m.packed_size = get_u32le(a, at + 7);
        m.original_size = get_u32le(a, at + 11);
        if (m.level == 0 || m.level == 1) {
            // Header size at 0 (from byte 2 on), name length at 21, name at 22.
            const std::size_t name_length = get_u8(a, at + 21);
            m.name.assign(archive.begin() + static_cast<std::ptrdiff_t>(at + 22),
                          archive.begin() + static_cast<std::ptrdiff_t>(at + 22 + name_length));
            m.data = at + 2 + get_u8(a, at);
            if (m.level == 1) {
                // The base header ends with the size of the first extended
                // header; each extended header ends with the next one's size.
                // Their bytes count in the packed size.
                std::uint32_t next = get_u16le(a, m.data - 2);
                while (next != 0) {
                    m.data += next;
                    m.packed_size -= next;
                    next = get_u16le(a, m.data - 2);
                }
            }
        } else if (m.level == 2) {
            // Total header size at 0; the first extended header's size at
            // 24. Each extended header is a type byte, its data and the next
            // one's size; type 1 is the file name.
            std::size_t ext = at + 26;
            for (std::size_t size = get_u16le(a, at + 24); size >= 3; size = get_u16le(a, ext - 2)) {
                if (get_u8(a, ext) == 1)
                    m.name.assign(archive.begin() + static_cast<std::ptrdiff_t>(ext + 1),
                                  archive.begin() + static_cast<std::ptrdiff_t>(ext + size - 2));
                ext += size;
                if (ext > archive.size()) break;
            }
            m.data = at + get_u16le(a, at);
        } else {
            ADD_FAILURE() << "header level " << m.level << " at " << at;
            break;
        }
        if (m.data + m.packed_size > archive.size()) {
            ADD_FAILURE() << "member at " << at << " runs past the archive";
            break;
        }
        members.push_back(m);
        at = m.data + m.packed_size;
    }
    return members;
}

// Decodes `stream` as a packed block into `out`; gives the result, and
// the reason in `refusal` when refused.
std::int32_t decode_stream(const bytes& stream, bytes& out, std::string& refusal) {
    out.assign(image_buffer_size, 0);
    bytes block = packed_block(stream);
    const unpack_result result = unpack_block(byte_span{block.data(), block.size()}, out.data(), image_buffer_size);
    refusal = result.why.text;
    out.resize(result.produced > 0 ? static_cast<std::size_t>(result.produced) : 0);
    return result.produced;
}

TEST(UnpackLhaStreams, DecodeToTheOriginalFiles) {
    const bytes archive = read_file(data_directory + "lh5.lzh");
    const std::vector<lha_member> members = parse_lha(archive);
    ASSERT_EQ(members.size(), 4u);
    std::set<int> levels;
    for (const lha_member& m : members) {
        SCOPED_TRACE(m.name);
        levels.insert(m.level);
        ASSERT_EQ(m.method, "-lh5-");
        const bytes original = read_file(data_directory + m.name);
        ASSERT_EQ(original.size(), m.original_size);
        const bytes stream(archive.begin() + static_cast<std::ptrdiff_t>(m.data),
                           archive.begin() + static_cast<std::ptrdiff_t>(m.data + m.packed_size));

        // As the member stands. LHA stops by the original size; this decoder
        // stops by the end rule, at the first end test after a bit of the
        // stream's last byte has been consumed. The symbol that opens the
        // last byte is decoded; up to 7 more whole codes of at least 1 bit
        // may follow it there and are not, each at most 256 bytes. So the
        // output is the original but for a tail of at most 7 x 256 bytes.
        bytes out;
        std::string refusal;
        const std::int32_t result = decode_stream(stream, out, refusal);
        ASSERT_GE(result, 0) << refusal;
        ASSERT_LE(out.size(), original.size());
        EXPECT_LE(original.size() - out.size(), 7u * 256u);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), original.begin()));

        // With two zero bytes added to the stream every code of the member
        // lies before the new last byte, so the end rule cuts nothing: all
        // of the original comes out, then whatever the zero bits stand for.
        bytes longer = stream;
        longer.push_back(0);
        longer.push_back(0);
        const std::int32_t longer_result = decode_stream(longer, out, refusal);
        ASSERT_GE(longer_result, static_cast<std::int32_t>(original.size())) << refusal;
        EXPECT_TRUE(std::equal(original.begin(), original.end(), out.begin()));
    }
    EXPECT_EQ(levels, (std::set<int>{0, 1, 2}));
}

}  // namespace
