"""Writes a PNG file's pixels as a binary PPM (P6) on stdout, with Python's
own zlib: the 8-bit, non-interlaced RGB and RGBA images that gnuplot's
pngcairo terminal writes, the alpha left out."""
import struct
import sys
import zlib

with open(sys.argv[1], "rb") as png:
    data = png.read()
if data[:8] != b"\x89PNG\r\n\x1a\n":
    sys.exit("read_png: not a PNG file")
chunks, at = {}, 8
while at < len(data):
    length, kind = struct.unpack(">I4s", data[at:at + 8])
    chunks.setdefault(kind, []).append(data[at + 8:at + 8 + length])
    at += 12 + length
width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"][0])
if depth != 8 or colour not in (2, 6) or interlace:
    sys.exit("read_png: only 8-bit RGB or RGBA without interlacing")
channels = 3 if colour == 2 else 4
raw = zlib.decompress(b"".join(chunks[b"IDAT"]))
stride = width * channels
rows, previous = [], bytearray(stride)
for y in range(height):
    kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        left = line[i - channels] if i >= channels else 0
        up = previous[i]
        corner = previous[i - channels] if i >= channels else 0
        if kind == 1:
            line[i] = (line[i] + left) & 0xFF
        elif kind == 2:
            line[i] = (line[i] + up) & 0xFF
        elif kind == 3:
            line[i] = (line[i] + (left + up) // 2) & 0xFF
        elif kind == 4:
            p = left + up - corner
            pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
            line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
    rows.append(bytes(line) if channels == 3 else bytes(b for i, b in enumerate(line) if i % 4 != 3))
    previous = line
sys.stdout.buffer.write(b"P6\n%d %d\n255\n" % (width, height) + b"".join(rows))
