"""The dump that the cross-check helper programs write (tool_support.h):
"PDMP", five little-endian int32 (width, height, colorsTotal, transparent,
interlace), 256 palette entries of three bytes, then the indices row by row."""
import struct


class Dump:
    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        assert data[:4] == b"PDMP", path
        (self.width, self.height, self.colors_total, self.transparent,
         self.interlace) = struct.unpack("<5i", data[4:24])
        pal = data[24:24 + 768]
        self.palette = [tuple(pal[3 * i:3 * i + 3]) for i in range(256)]
        self.pixels = data[24 + 768:]
        assert len(self.pixels) == self.width * self.height, path
