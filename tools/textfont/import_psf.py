#!/usr/bin/env python3
"""Imports an 8-pixel-wide PSF console font (version 1 or 2, with a Unicode
table) as text art in code page 437 order, the readable source form that
textfont turns into the stored bytes.

    import_psf.py HEIGHT OUT.txt FONT.psf[.gz]...

Each code takes its glyph from the first font that has the character.

Used once, for the 8x16 glyphs of the emulated VGA's text mode; the text art
is the form kept in the repository.
"""
import gzip
import struct
import sys

# Code page 437 positions 00h..1Fh and 7Fh show symbols on a VGA text screen.
CONTROL_SYMBOLS = "\u0000☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"


def cp437_char(code):
    if code < 0x20:
        return CONTROL_SYMBOLS[code]
    if code == 0x7F:
        return "⌂"
    return bytes([code]).decode("cp437")


def read_psf(data):
    if data[:2] == b"\x36\x04":  # PSF1
        mode, height = data[2], data[3]
        count = 512 if mode & 1 else 256
        glyphs = [data[4 + i * height:4 + (i + 1) * height] for i in range(count)]
        table = {}
        if mode & 2:
            pos = 4 + count * height
            for i in range(count):
                while True:
                    (u,) = struct.unpack_from("<H", data, pos)
                    pos += 2
                    if u == 0xFFFF:
                        break
                    if u != 0xFFFE:
                        table.setdefault(chr(u), i)
        return 8, height, glyphs, table
    if data[:4] == b"\x72\xb5\x4a\x86":  # PSF2
        _, header, flags, count, size, height, width = struct.unpack_from("<7I", data, 4)
        glyphs = [data[header + i * size:header + (i + 1) * size] for i in range(count)]
        table = {}
        if flags & 1:
            pos = header + count * size
            for i in range(count):
                end = data.index(b"\xff", pos)
                for seq in data[pos:end].split(b"\xfe")[:1]:
                    for ch in seq.decode("utf-8"):
                        table.setdefault(ch, i)
                pos = end + 1
        return width, height, glyphs, table
    raise SystemExit("import_psf.py: not a PSF font")


# Other spellings of a few symbols, tried when a font lacks the first.
ALTERNATES = {"►": "▶", "◄": "◀"}


def main():
    if len(sys.argv) < 4:
        raise SystemExit("usage: import_psf.py HEIGHT OUT.txt FONT.psf[.gz]...")
    height, out = int(sys.argv[1]), sys.argv[2]
    fonts = []
    for path in sys.argv[3:]:
        raw = open(path, "rb").read()
        if raw[:2] == b"\x1f\x8b":
            raw = gzip.decompress(raw)
        width, font_height, glyphs, table = read_psf(raw)
        if width != 8 or font_height != height:
            raise SystemExit(f"import_psf.py: {path} is {width}x{font_height}, not 8x{height}")
        fonts.append((glyphs, table))
    lines = [f"# 8x{height} glyphs, code page 437 order; '#' is a lit dot."]
    for code in range(256):
        rows = bytes(height)
        for ch in (cp437_char(code), ALTERNATES.get(cp437_char(code))):
            found = [g[t[ch]] for g, t in fonts if ch in t]
            if found and code != 0:
                rows = found[0]
                break
        lines.append(f"char {code:02X}")
        for r in rows[:height]:
            lines.append("".join("#" if r & (0x80 >> b) else "." for b in range(8)))
    with open(out, "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
