"""Reads the icon formats the packages ship (PNG, ICO, ICNS) from their bytes, with no image
library, so the checks see exactly what a system would load."""
import struct
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class Png:
    def __init__(self, data):
        if not data.startswith(PNG_SIGNATURE):
            raise ValueError("not a PNG")
        self.chunks = []
        pos = len(PNG_SIGNATURE)
        while pos < len(data):
            length, kind = struct.unpack(">I4s", data[pos:pos + 8])
            body = data[pos + 8:pos + 8 + length]
            (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
            if zlib.crc32(kind + body) != crc:
                raise ValueError(f"bad CRC in {kind!r}")
            self.chunks.append((kind, body))
            pos += 12 + length
            if kind == b"IEND":
                break
        kind, ihdr = self.chunks[0]
        if kind != b"IHDR":
            raise ValueError("IHDR is not the first chunk")
        (self.width, self.height, self.bit_depth, self.color_type, _, _,
         self.interlace) = struct.unpack(">IIBBBBB", ihdr)

    @property
    def is_rgba8(self):
        """True for 8 bits per channel with alpha: a 32-bit image."""
        return self.color_type == 6 and self.bit_depth == 8

    def rgba(self):
        """The pixels as bytes, 4 per pixel, rows top to bottom (8-bit RGBA, not interlaced)."""
        if not self.is_rgba8 or self.interlace:
            raise ValueError("only 8-bit RGBA without interlacing is decoded")
        raw = zlib.decompress(b"".join(body for kind, body in self.chunks if kind == b"IDAT"))
        stride = self.width * 4
        out = bytearray()
        prev = bytearray(stride)
        pos = 0
        for _ in range(self.height):
            filt = raw[pos]
            line = bytearray(raw[pos + 1:pos + 1 + stride])
            pos += 1 + stride
            for i in range(stride):
                a = line[i - 4] if i >= 4 else 0
                b = prev[i]
                c = prev[i - 4] if i >= 4 else 0
                if filt == 1:
                    line[i] = (line[i] + a) & 0xFF
                elif filt == 2:
                    line[i] = (line[i] + b) & 0xFF
                elif filt == 3:
                    line[i] = (line[i] + (a + b) // 2) & 0xFF
                elif filt == 4:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
                elif filt != 0:
                    raise ValueError(f"unknown PNG filter {filt}")
            out += line
            prev = line
        return bytes(out)


def read_png(path):
    with open(path, "rb") as f:
        return Png(f.read())


def ico_entries(data):
    """[(width, height, bits per pixel, image bytes)] of an .ico file; 0 in the directory is 256."""
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    if reserved != 0 or kind != 1:
        raise ValueError("not an icon file")
    entries = []
    for i in range(count):
        w, h, _, _, _, bpp, size, offset = struct.unpack("<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        entries.append((w or 256, h or 256, bpp, data[offset:offset + size]))
    return entries


def icns_elements(data):
    """{type: bytes} of an .icns file, checking that the lengths add up."""
    magic, total = struct.unpack(">4sI", data[:8])
    if magic != b"icns" or total != len(data):
        raise ValueError("not an icns file, or its length is wrong")
    elements = {}
    pos = 8
    while pos < total:
        kind, length = struct.unpack(">4sI", data[pos:pos + 8])
        if length < 8 or pos + length > total:
            raise ValueError(f"bad element length for {kind!r}")
        elements[kind.decode("ascii")] = data[pos + 8:pos + length]
        pos += length
    return elements


def max_channel_difference(a, b):
    return max(abs(x - y) for x, y in zip(a, b))
