#!/usr/bin/env python3
# read_png.py PNG: the PNG file's pixels as a binary PPM (P6) on stdout, the
# alpha left out.
# read_png.py PNG Y0 Y1: the mean red, green and blue of each pixel column
# over the rows [Y0, Y1), one column a line, as "R G B" rounded down.
# Reads 8-bit RGB or RGBA PNG files, not interlaced (what gnuplot's pngcairo
# terminal writes), with zlib alone, so that a picture is judged by its
# pixels and not by the program that drew it.
import struct
import sys
import zlib


def rows_of(path):
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        sys.exit('read_png: %s is no PNG file' % path)
    at, idat = 8, b''
    while at < len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b'IHDR':
            width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        sys.exit('read_png: %s is not 8-bit RGB or RGBA, not interlaced' % path)
    step = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * step
    rows, above, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b = above[i]
            c = above[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        above = line
    return width, step, rows


width, step, rows = rows_of(sys.argv[1])
if len(sys.argv) == 2:
    pixels = b"".join(bytes(row) if step == 3 else bytes(b for i, b in enumerate(row) if i % 4 != 3) for row in rows)
    sys.stdout.buffer.write(b"P6\n%d %d\n255\n" % (width, len(rows)) + pixels)
else:
    chosen = rows[int(sys.argv[2]):int(sys.argv[3])]
    for x in range(width):
        means = [sum(row[x * step + k] for row in chosen) // len(chosen) for k in range(3)]
        print('%d %d %d' % tuple(means))
