"""TIM images for the Python test scripts (the end-to-end checks with
Pillow and the Windows runs): a 16-bit direct-colour image and 4-bit or
8-bit indexed images with one CLUT row, laid out as the converter reads
them (an 8-byte header, then 12-byte blocks with their own length)."""
import struct


def tim_header(flags):
    return struct.pack("<II", 0x10, flags)


def tim16(width, height, words):
    """A 16-bit direct-colour TIM image, top row first."""
    block = struct.pack("<IHHHH", 12 + 2 * len(words), 0, 0, width, height)
    return tim_header(2) + block + struct.pack("<%dH" % len(words), *words)


def tim_indexed(flags, clut, width_units, height, pixel_bytes):
    """A 4-bit (flags 8) or 8-bit (flags 9) TIM image with one CLUT row;
    width_units is the row width in 16-bit units."""
    clut_block = struct.pack("<IHHHH", 12 + 2 * len(clut), 0, 0, len(clut), 1)
    clut_block += struct.pack("<%dH" % len(clut), *clut)
    image_block = struct.pack("<IHHHH", 12 + len(pixel_bytes), 0, 0, width_units, height)
    return tim_header(flags) + clut_block + image_block + bytes(pixel_bytes)


def archive(blocks):
    """An offset table of one 4-byte start per block, then the blocks."""
    table, start = b"", 4 * len(blocks)
    for block in blocks:
        table += struct.pack("<I", start)
        start += len(block)
    return table + b"".join(blocks)


def tim_indexed_rows(flags, rows, width_units, height, pixel_bytes):
    """A 4-bit (flags 8) or 8-bit (flags 9) TIM image whose colour table
    has one row per list in `rows`, all of one length."""
    words = [word for row in rows for word in row]
    clut_block = struct.pack("<IHHHH", 12 + 2 * len(words), 0, 0, len(rows[0]), len(rows))
    clut_block += struct.pack("<%dH" % len(words), *words)
    image_block = struct.pack("<IHHHH", 12 + len(pixel_bytes), 0, 0, width_units, height)
    return tim_header(flags) + clut_block + image_block + bytes(pixel_bytes)


def tim_parts(tim):
    """The parts of a TIM image as the builders above lay them out: flags,
    the colour table's rows of words (none for 16-bit), the width and
    height in pixels, and where the pixel bytes start and end."""
    flags = struct.unpack_from("<I", tim, 4)[0]
    rows, start = [], 8
    if flags in (8, 9):
        clut_length, _, _, clut_width, clut_height = struct.unpack_from("<IHHHH", tim, 8)
        words = struct.unpack_from("<%dH" % (clut_width * clut_height), tim, 20)
        rows = [list(words[r * clut_width:(r + 1) * clut_width]) for r in range(clut_height)]
        start = 8 + clut_length
    length, _, _, width_units, height = struct.unpack_from("<IHHHH", tim, start)
    width = width_units * {8: 4, 9: 2, 2: 1}[flags]
    return {"flags": flags, "rows": rows, "width": width, "height": height,
            "pixels": start + 12, "end": start + length}


def archive_blocks(data):
    """The blocks of an offset table as `archive` lays them out (the
    fourth byte of an entry is not part of its start)."""
    count = (struct.unpack_from("<I", data, 0)[0] & 0xFFFFFF) // 4
    starts = [struct.unpack_from("<I", data, 4 * k)[0] & 0xFFFFFF for k in range(count)] + [len(data)]
    return [data[starts[k]:starts[k + 1]] for k in range(count)]
