#!/usr/bin/env python3
"""Writes graphics/font.cpp: the 8 x 8 character shapes for codes 0 to 255.

Codes 0-127 are the IBM PC BIOS set, copied from the first 128 glyphs of a
console font of Debian's console-data package. Codes 128-255 are the
code page 437 characters, each taken from whichever console-data 8 x 8 font
draws it closest to the BIOS letters.

    make_font.py [--png PREVIEW.png] [--sources] [OUTPUT]

OUTPUT defaults to graphics/font.cpp; --sources lists each upper code's font.
"""

import argparse
import gzip
import os
import struct
import sys
import unicodedata
import zlib

FONT_DIR = '/usr/share/consolefonts'

# Its first 128 glyphs match the BIOS ROM, serifed b d h k p q included
# (alt-8x8, otherwise the same, redraws ten lowercase letters and X).
BIOS_FONT = 'iso01a-8x8'

# Code page 437, codes 128 to 255, as Unicode.
CP437_UPPER = [
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  # 128
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  # 136
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  # 144
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  # 152
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  # 160
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  # 168
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  # 176
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  # 184
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  # 192
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  # 200
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  # 208
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  # 216
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  # 224
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  # 232
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  # 240
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  # 248
]

# The fonts searched, most BIOS-like first, with where each gets the code
# point of a glyph: its own table, a code page, or Latin-1 from 160 up.
SOURCES = [
    ('cp865-8x8', 'cp865'),
    ('cp850-8x8', 'cp850'),
    ('iso01a-8x8', 'latin-1'),
    ('lat1-08', 'table'),
    ('iso02.f08', 'table'),
    ('iso03.f08', 'table'),
]

# Codes whose first-found glyph strays from the BIOS look.
PREFERRED = {
    145: 'lat1-08',     # ae: two-pixel strokes like the BIOS letters
    168: 'iso01a-8x8',  # inverted question mark: the BIOS '?' upside down
}


def read_psf1(name):
    """Glyphs (8 bytes each) and, if the font has one, its Unicode table."""
    with gzip.open(os.path.join(FONT_DIR, name + '.psf.gz')) as f:
        data = f.read()
    if data[0:2] != b'\x36\x04' or data[3] != 8:
        sys.exit(f'{name}: not an 8-line PSF1 font')
    mode = data[2]
    count = 512 if mode & 0x01 else 256
    glyphs = [data[4 + 8 * i:12 + 8 * i] for i in range(count)]
    if not mode & 0x02:
        return glyphs, None
    table = [[] for _ in range(count)]
    pos = 4 + 8 * count
    for i in range(count):
        in_sequence = False
        while True:
            (cp,) = struct.unpack_from('<H', data, pos)
            pos += 2
            if cp == 0xFFFF:
                break
            if cp == 0xFFFE:
                in_sequence = True  # combining sequences name no single character
            elif not in_sequence:
                table[i].append(cp)
    return glyphs, table


def code_page_table(encoding):
    table = [[] for _ in range(256)]
    start = 160 if encoding == 'latin-1' else 128
    for i in range(start, 256):
        try:
            table[i] = [ord(bytes([i]).decode(encoding))]
        except UnicodeDecodeError:
            pass
    return table


def glyph_index(glyphs, table):
    """Code point -> glyph, the first glyph filed under it winning."""
    index = {}
    for i, cps in enumerate(table):
        for cp in cps:
            index.setdefault(cp, glyphs[i])
    return index


def base_letter(cp):
    """The ASCII letter an accented letter is built on, or None."""
    parts = unicodedata.decomposition(chr(cp)).split()
    if not parts or parts[0].startswith('<'):
        return None
    base = int(parts[0], 16)
    return base if base < 128 else None


def likeness(glyph, base):
    """How well a glyph keeps the BIOS letter it is built on: the letter's
    rows it keeps from the baseline up, whether it stays within the letter's
    columns and, for a letter it reshapes, the share of its rows that occur
    in the letter."""
    height = 8 - next(row for row in range(8) if base[row])
    kept = 0
    while kept < height and glyph[7 - kept] == base[7 - kept]:
        kept += 1
    columns = 0
    for row in base:
        columns |= row
    inside = all(row & ~columns == 0 for row in glyph)
    if kept == height:
        return kept, inside, 0
    rows = [r for r in glyph if r]
    return kept, inside, sum(r in base for r in rows) / len(rows)


def build_shapes():
    bios, _ = read_psf1(BIOS_FONT)
    shapes = list(bios[:128])
    indexes = []
    for name, mapping in SOURCES:
        glyphs, table = read_psf1(name)
        if mapping != 'table':
            table = code_page_table(mapping)
        elif table is None:
            sys.exit(f'{name}: has no Unicode table')
        indexes.append((name, glyph_index(glyphs, table)))

    sources = []
    for code, cp in enumerate(CP437_UPPER, 128):
        found = []
        for rank, (name, index) in enumerate(indexes):
            if cp in index:
                found.append((rank, name, index[cp]))
        if not found:
            sys.exit(f'no font draws U+{cp:04X} (code {code})')
        base = base_letter(cp)
        preferred = [f for f in found if f[1] == PREFERRED.get(code)]
        if preferred:
            rank, name, glyph = preferred[0]
        elif base is None:
            rank, name, glyph = found[0]
        else:
            rank, name, glyph = max(
                found, key=lambda f: (likeness(f[2], bios[base]), -f[0]))
        shapes.append(glyph)
        sources.append(name)
    return shapes, sources


def label(code):
    if code < 32 or code == 127:
        return f'{code}'
    if code < 128:
        return f"{code} '{chr(code)}'"
    cp = CP437_UPPER[code - 128]
    if cp == 0x00A0:
        return f'{code} no-break space'
    return f"{code} '{chr(cp)}'"


def write_cpp(path, shapes):
    lines = [
        '// Generated by tools/make_font.py; edit that, not this.',
        f'// Codes 0-127: the first 128 glyphs of {FONT_DIR}/{BIOS_FONT}.psf.gz',
        '// (Debian console-data), the IBM PC BIOS set. Codes 128-255: the code page',
        '// 437 characters, taken per character from the console-data 8 x 8 fonts.',
        '#include "graphics/font.h"',
        '',
        'const uint8_t fontShapes[256 * 8] = {',
    ]
    for code, glyph in enumerate(shapes):
        hexes = ', '.join(f'0x{b:02x}' for b in glyph)
        lines.append(f'    {hexes},  // {label(code)}')
    lines.append('};')
    with open(path, 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines) + '\n')


def write_png(path, shapes, scale=4):
    """All codes in a 16 x 16 grid, white on black, a grey line between cells."""
    cell = 9 * scale
    size = 16 * cell
    pixels = bytearray([0x50]) * (size * size)
    for code, glyph in enumerate(shapes):
        left, top = (code % 16) * cell, (code // 16) * cell
        for y in range(8 * scale):
            bits = glyph[y // scale]
            row = bytes(255 if bits >> (7 - x // scale) & 1 else 0
                        for x in range(8 * scale))
            at = (top + y) * size + left
            pixels[at:at + 8 * scale] = row
    raw = b''.join(b'\0' + pixels[y * size:(y + 1) * size] for y in range(size))

    def chunk(kind, body):
        return (struct.pack('>I', len(body)) + kind + body +
                struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF))

    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n')
        f.write(chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 0, 0, 0, 0)))
        f.write(chunk(b'IDAT', zlib.compress(raw, 9)))
        f.write(chunk(b'IEND', b''))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description='Writes the 8 x 8 font table.')
    parser.add_argument('output', nargs='?',
                        default=os.path.join(here, '..', 'graphics', 'font.cpp'))
    parser.add_argument('--png', help='also write a preview of all 256 codes')
    parser.add_argument('--sources', action='store_true',
                        help='list which font each code 128-255 came from')
    args = parser.parse_args()

    shapes, sources = build_shapes()
    write_cpp(args.output, shapes)
    if args.png:
        write_png(args.png, shapes)
    if args.sources:
        for code, name in enumerate(sources, 128):
            print(f'{label(code)}: {name}')


if __name__ == '__main__':
    main()
