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
