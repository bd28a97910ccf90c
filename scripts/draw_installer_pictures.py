#!/usr/bin/env python3
"""Draws the pictures the program carries inside itself for the installer: the three GIF89a images
of the sample website and the program's icon in the sizes of the desktop's hicolor icon theme.

It writes them as byte tables into src/installer/embedded_pictures.cpp, and a viewable copy of
each into resources/sample-pictures/ and resources/icons/. Run it again after changing a drawing;
the output is committed, so the build never needs it.
"""
import math
import os
import struct
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')


# ---- GIF89a ---------------------------------------------------------------------------------

def lzw_encode(indices, min_code_size):
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    out, bit_buffer, bit_count = bytearray(), 0, 0

    def emit(code, size):
        nonlocal bit_buffer, bit_count
        bit_buffer |= code << bit_count
        bit_count += size
        while bit_count >= 8:
            out.append(bit_buffer & 0xFF)
            bit_buffer >>= 8
            bit_count -= 8

    size = min_code_size + 1
    table = {(i,): i for i in range(clear)}
    next_code = end + 1
    emit(clear, size)
    prefix = ()
    for index in indices:
        candidate = prefix + (index,)
        if candidate in table:
            prefix = candidate
            continue
        emit(table[prefix], size)
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear, size)
            table = {(i,): i for i in range(clear)}
            next_code = end + 1
            size = min_code_size + 1
        prefix = (index,)
    if prefix:
        emit(table[prefix], size)
    emit(end, size)
    if bit_count:
        out.append(bit_buffer & 0xFF)
    return bytes(out)


def gif(width, height, palette, pixels, transparent=None):
    bits = max(1, math.ceil(math.log2(max(2, len(palette)))))
    colours = list(palette) + [(0, 0, 0)] * ((1 << bits) - len(palette))
    data = bytearray(b'GIF89a')
    data += struct.pack('<HHBBB', width, height, 0x80 | ((bits - 1) << 4) | (bits - 1), 0, 0)
    for r, g, b in colours:
        data += bytes((r, g, b))
    if transparent is not None:
        data += bytes((0x21, 0xF9, 4, 1, 0, 0, transparent, 0))
    data += b'\x2c' + struct.pack('<HHHHB', 0, 0, width, height, 0)
    min_code = max(2, bits)
    stream = lzw_encode(pixels, min_code)
    data.append(min_code)
    for i in range(0, len(stream), 255):
        chunk = stream[i:i + 255]
        data.append(len(chunk))
        data += chunk
    data += b'\x00\x3b'
    return bytes(data)


def mix(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def background_gif():
    # A soft blue band down the left edge of the page, behind the picture column, then white.
    white, deep, light = (255, 255, 255), (70, 130, 180), (200, 222, 240)
    palette = [white] + [mix(deep, light, i / 6) for i in range(7)]
    pixels = []
    for x in range(2000):
        if x < 150:
            pixels.append(1 + min(6, x * 7 // 150))
        elif x < 154:
            pixels.append(1)
        else:
            pixels.append(0)
    return gif(2000, 1, palette, pixels)


def bullet_gif():
    # A small orange ball with a highlight, centred in a 12 by 22 cell so it sits on a text line.
    palette = [(255, 255, 255), (160, 70, 0), (230, 120, 20), (255, 190, 90), (255, 240, 210)]
    pixels = []
    for y in range(22):
        for x in range(12):
            d = math.hypot(x + 0.5 - 6, y + 0.5 - 12)
            h = math.hypot(x + 0.5 - 4.5, y + 0.5 - 10.5)
            if d > 5:
                pixels.append(0)
            elif d > 4.2:
                pixels.append(1)
            elif h < 1.3:
                pixels.append(4)
            elif h < 2.6:
                pixels.append(3)
            else:
                pixels.append(2)
    return gif(12, 22, palette, pixels, transparent=0)


def sunburst_gif():
    # A sun with sixteen rays over a hill, drawn for the left column of the sample page.
    w, h = 140, 111
    palette = [(255, 255, 255), (255, 236, 150), (255, 214, 60), (250, 170, 20), (220, 110, 0),
               (255, 250, 220), (120, 180, 90), (80, 140, 60), (200, 222, 240), (150, 190, 225)]
    cx, cy = 70, 52
    pixels = []
    for y in range(h):
        for x in range(w):
            dx, dy = x + 0.5 - cx, y + 0.5 - cy
            r = math.hypot(dx, dy)
            a = math.atan2(dy, dx)
            hill = 96 - 10 * math.cos((x - 70) / 45)
            if y >= hill + 6:
                pixels.append(7)
            elif y >= hill:
                pixels.append(6)
            elif r < 20:
                pixels.append(5 if math.hypot(dx + 6, dy + 6) < 7 else (2 if r < 16 else 3))
            elif r < 22:
                pixels.append(4)
            elif r < 50 and math.cos(a * 16) > 0.55 - r / 200:
                pixels.append(3 if r < 34 else 2 if r < 43 else 1)
            elif r < 60:
                pixels.append(8 if (x + y) % 2 else 0)
            else:
                pixels.append(9 if y > 80 and (x * 7 + y * 3) % 11 == 0 else 0)
    return gif(w, h, palette, pixels)


# ---- the program's icon ---------------------------------------------------------------------

TEAL, LIGHT, EDGE = (0, 128, 128), (160, 224, 255), (0, 60, 60)
GREY, DARK, GREEN = (192, 192, 192), (64, 64, 64), (0, 128, 0)


def icon_colour(u, v):
    """Colour and coverage of the icon at (u, v) in 0..1: a globe with a computer in front of it."""
    # The computer: a grey case with a green light and a drive slot, lower right.
    if 0.56 <= u <= 0.97 and 0.50 <= v <= 0.97:
        if u < 0.585 or u > 0.945 or v < 0.525 or v > 0.945:
            return (0, 0, 0)
        if 0.62 <= u <= 0.91 and 0.62 <= v <= 0.655:
            return GREEN
        if 0.62 <= u <= 0.91 and 0.78 <= v <= 0.80:
            return DARK
        return GREY
    du, dv = u - 0.47, v - 0.47
    r = math.hypot(du, dv)
    if r <= 0.46:
        if r > 0.43:
            return EDGE
        if abs(dv) < 0.018 or abs(du) < 0.018:
            return LIGHT
        # A meridian ellipse and two parallels make it read as a globe at every size.
        if abs(math.hypot(du / 0.55, dv) - 0.43) < 0.012 or abs(abs(dv) - 0.24) < 0.012:
            return LIGHT
        return TEAL
    return None


def icon_png(size):
    samples = 4
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            acc, count = [0, 0, 0], 0
            for sy in range(samples):
                for sx in range(samples):
                    c = icon_colour((x + (sx + 0.5) / samples) / size, (y + (sy + 0.5) / samples) / size)
                    if c:
                        count += 1
                        for i in range(3):
                            acc[i] += c[i]
            if count:
                row += bytes([acc[0] // count, acc[1] // count, acc[2] // count, 255 * count // (samples * samples)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    raw = b''.join(b'\x00' + r for r in rows)

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF)

    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


ICON_SVG = '''<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <title>Ambrelle</title>
  <circle cx="120.3" cy="120.3" r="114" fill="#008080" stroke="#003c3c" stroke-width="7.7"/>
  <g fill="none" stroke="#a0e0ff" stroke-width="6">
    <line x1="9" y1="120.3" x2="232" y2="120.3"/>
    <line x1="120.3" y1="9" x2="120.3" y2="232"/>
    <ellipse cx="120.3" cy="120.3" rx="60.5" ry="110"/>
    <line x1="24" y1="58.9" x2="217" y2="58.9"/>
    <line x1="24" y1="181.8" x2="217" y2="181.8"/>
  </g>
  <rect x="143.4" y="128" width="104.9" height="120.3" fill="#000000"/>
  <rect x="149.8" y="134.4" width="92.2" height="107.5" fill="#c0c0c0"/>
  <rect x="158.7" y="158.7" width="74.2" height="9" fill="#008000"/>
  <rect x="158.7" y="199.7" width="74.2" height="5.1" fill="#404040"/>
</svg>
'''


def c_table(name, data):
    lines = ['static const unsigned char %s[] = {' % name]
    for i in range(0, len(data), 16):
        lines.append('    ' + ' '.join('0x%02x,' % b for b in data[i:i + 16]))
    lines.append('};')
    return '\n'.join(lines)


def main():
    pictures = [('background.gif', background_gif()), ('bullet.gif', bullet_gif()), ('sunburst.gif', sunburst_gif())]
    icons = [('%dx%d/apps/ambrelle.png' % (s, s), icon_png(s)) for s in (48, 64, 128, 256)]
    icons.append(('scalable/apps/ambrelle.svg', ICON_SVG.encode()))

    os.makedirs(os.path.join(ROOT, 'resources', 'sample-pictures'), exist_ok=True)
    for name, data in pictures:
        with open(os.path.join(ROOT, 'resources', 'sample-pictures', name), 'wb') as f:
            f.write(data)
    for name, data in icons:
        path = os.path.join(ROOT, 'resources', 'icons', 'hicolor', name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            f.write(data)

    out = ['// Written by scripts/draw_installer_pictures.py; run it again instead of editing this file.',
           '#include "installer/embedded_pictures.h"', '', '#include <iterator>', '']
    for i, (name, data) in enumerate(pictures):
        out.append(c_table('picture_%d' % i, data))
    for i, (name, data) in enumerate(icons):
        out.append(c_table('icon_%d' % i, data))
    out.append('')
    out.append('const EmbeddedFile sample_pictures[] = {')
    for i, (name, data) in enumerate(pictures):
        out.append('    {"%s", picture_%d, sizeof picture_%d},' % (name, i, i))
    out.append('};')
    out.append('const size_t sample_picture_count = std::size(sample_pictures);')
    out.append('')
    out.append('const EmbeddedFile program_icons[] = {')
    for i, (name, data) in enumerate(icons):
        out.append('    {"%s", icon_%d, sizeof icon_%d},' % (name, i, i))
    out.append('};')
    out.append('const size_t program_icon_count = std::size(program_icons);')
    with open(os.path.join(ROOT, 'src', 'installer', 'embedded_pictures.cpp'), 'w') as f:
        f.write('\n'.join(out) + '\n')
    for name, data in pictures + icons:
        print('%-32s %6d bytes' % (name, len(data)))


if __name__ == '__main__':
    main()
