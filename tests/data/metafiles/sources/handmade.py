#!/usr/bin/env python3
"""Writes the hand-made metafiles of the corpus (standard library only).

hand-text.emf, hand-text.wmf: text whose fonts give a positive height (the
  character cell: ascent plus descent) in the faces the classic desktop's
  files name most, a title squeezed to half its width by the font's width
  (the average character width), and Symbol and Wingdings codes in fonts of
  the symbol character set.
hand-bitmaps.emf, hand-icons.emf: bitmaps whose header blocks are longer
  than the header and colour table: the bits start at the record's bits
  offset, behind padding. hand-bitmaps copies them; hand-icons draws icons
  the classic way (the colour image with XOR, the mask with AND, the colour
  image with XOR again), the colour image by SetDIBitsToDevice and a
  pattern brush.

Usage: handmade.py OUTPUT-FOLDER
"""
import os
import struct
import sys

# The classic faces' metrics, read from their installed stand-ins, which
# have the same: Liberation Serif for Times New Roman, Liberation Sans for
# Arial, Liberation Mono for Courier New (Debian's fonts-liberation2).
FONTS = "/usr/share/fonts/truetype/liberation2/"
FACES = {
    "Times New Roman Bold": "LiberationSerif-Bold.ttf",
    "Arial": "LiberationSans-Regular.ttf",
    "Arial Bold": "LiberationSans-Bold.ttf",
    "Courier New": "LiberationMono-Regular.ttf",
}


class Face:
    def __init__(self, path):
        data = open(path, "rb").read()
        count = struct.unpack_from(">H", data, 4)[0]
        tables = {}
        for i in range(count):
            tag, _, offset, _ = struct.unpack_from(">4sIII", data, 12 + 16 * i)
            tables[tag.decode()] = offset
        self.units = struct.unpack_from(">H", data, tables["head"] + 18)[0]
        os2 = tables["OS/2"]
        ascent, descent = struct.unpack_from(">HH", data, os2 + 74)
        # The cell (ascent plus descent) and the average width, in ems.
        self.cell = (ascent + descent) / self.units
        metrics = struct.unpack_from(">H", data, tables["hhea"] + 34)[0]
        self.advance_of = {}
        cmap = tables["cmap"]
        for i in range(struct.unpack_from(">H", data, cmap + 2)[0]):
            platform, encoding, offset = struct.unpack_from(">HHI", data, cmap + 4 + 8 * i)
            at = cmap + offset
            if platform != 3 or encoding != 1 or struct.unpack_from(">H", data, at)[0] != 4:
                continue
            segments = struct.unpack_from(">H", data, at + 6)[0] // 2
            ends = struct.unpack_from(">%dH" % segments, data, at + 14)
            starts = struct.unpack_from(">%dH" % segments, data, at + 16 + 2 * segments)
            deltas = struct.unpack_from(">%dh" % segments, data, at + 16 + 4 * segments)
            ranges_at = at + 16 + 6 * segments
            ranges = struct.unpack_from(">%dH" % segments, data, ranges_at)
            for code in range(0x20, 0x7F):
                glyph = 0
                for k in range(segments):
                    if starts[k] <= code <= ends[k]:
                        if ranges[k] == 0:
                            glyph = (code + deltas[k]) & 0xFFFF
                        else:
                            where = ranges_at + 2 * k + ranges[k] + 2 * (code - starts[k])
                            glyph = struct.unpack_from(">H", data, where)[0]
                            glyph = (glyph + deltas[k]) & 0xFFFF if glyph else 0
                        break
                glyph = min(glyph, metrics - 1)
                advance = struct.unpack_from(">H", data, tables["hmtx"] + 4 * glyph)[0]
                self.advance_of[chr(code)] = advance / self.units
        # The average character width as the classic faces' tables give it:
        # lowercase letters and the space, weighted by their frequency.
        weights = [64, 14, 27, 35, 100, 20, 14, 42, 63, 3, 6, 35, 20, 56, 56, 17, 4, 49, 56, 71, 31, 10, 18, 3,
                   18, 2, 166]
        letters = "abcdefghijklmnopqrstuvwxyz "
        self.average = sum(self.advance_of[c] * w for c, w in zip(letters, weights)) / 1000

    def advances(self, text, em, stretch=1.0):
        return [round(self.advance_of[c] * em * stretch) for c in text]


FACE = {name: Face(FONTS + file) for name, file in FACES.items()}


# ---------------------------------------------------------------- enhanced

EMR_HEADER, EMR_EOF = 1, 14
EMR_SETBKMODE, EMR_SETTEXTALIGN, EMR_SETTEXTCOLOR = 18, 22, 24
EMR_SELECTOBJECT, EMR_CREATEBRUSHINDIRECT, EMR_DELETEOBJECT = 37, 39, 40
EMR_RECTANGLE, EMR_BITBLT, EMR_STRETCHBLT = 43, 76, 77
EMR_SETDIBITSTODEVICE, EMR_STRETCHDIBITS = 80, 81
EMR_EXTCREATEFONTINDIRECTW, EMR_EXTTEXTOUTA, EMR_EXTTEXTOUTW = 82, 83, 84
EMR_CREATEDIBPATTERNBRUSHPT = 94
NULL_PEN = 0x80000008
SRCCOPY, SRCAND, SRCINVERT = 0x00CC0020, 0x008800C6, 0x00660046
TA_BASELINE, TRANSPARENT = 24, 1
ANSI_CHARSET, SYMBOL_CHARSET = 0, 2
# The reference device: 96 pixels per inch.
DEVICE_PIXELS = (1920, 1080)
DEVICE_MILLIMETRES = (508, 286)


def record(kind, body):
    return struct.pack("<II", kind, 8 + len(body)) + body


def bounds():
    return struct.pack("<4i", 0, 0, -1, -1)


def enhanced(width, height, records):
    frame = (0, 0, round(width * 2540 / 96) - 1, round(height * 2540 / 96) - 1)
    body = b"".join(records) + record(EMR_EOF, struct.pack("<III", 0, 16, 20))
    size = 108 + len(body)
    header = struct.pack("<4i4iIIIIHHIII2i2iIII2i", 0, 0, width - 1, height - 1, *frame, 0x464D4520, 0x10000,
                         size, len(records) + 2, 8, 0, 0, 0, 0, *DEVICE_PIXELS, *DEVICE_MILLIMETRES, 0, 0, 0,
                         DEVICE_MILLIMETRES[0] * 1000, DEVICE_MILLIMETRES[1] * 1000)
    return record(EMR_HEADER, header) + body


def logfont(height, width, weight, charset, face):
    name = face.encode("utf-16le").ljust(64, b"\0")
    return struct.pack("<5i8B", height, width, 0, 0, weight, 0, 0, 0, charset, 0, 0, 0, 0) + name


def emf_font(slot, height, width, weight, charset, face):
    return [record(EMR_EXTCREATEFONTINDIRECTW, struct.pack("<I", slot) + logfont(height, width, weight, charset, face)),
            record(EMR_SELECTOBJECT, struct.pack("<I", slot))]


def emf_text(x, y, text, dx, wide=True):
    chars = text.encode("utf-16le") if wide else bytes(text)
    count = len(text)
    fixed = 8 + 16 + 12 + 40
    string_at = fixed
    padded = chars + b"\0" * (-len(chars) % 4)
    dx_at = string_at + len(padded)
    body = bounds() + struct.pack("<Iff", 1, 0, 0)
    body += struct.pack("<iiIII4iI", x, y, count, string_at, 0, 0, 0, -1, -1, dx_at)
    body += padded + struct.pack("<%di" % count, *dx)
    return record(EMR_EXTTEXTOUTW if wide else EMR_EXTTEXTOUTA, body)


def hand_text_emf():
    title_face, arial, bold, courier = (FACE[name] for name in ("Times New Roman Bold", "Arial", "Arial Bold",
                                                                "Courier New"))
    r = [record(EMR_SETBKMODE, struct.pack("<I", TRANSPARENT)),
         record(EMR_SETTEXTALIGN, struct.pack("<I", TA_BASELINE))]
    # A title whose cell is 60 pixels: Times New Roman's em is 54.2 of them.
    r += emf_font(1, 60, 0, 700, ANSI_CHARSET, "Times New Roman")
    r += [record(EMR_SETTEXTCOLOR, struct.pack("<I", 0x602020))]
    r += [emf_text(16, 52, "Photo Stand 42", title_face.advances("Photo Stand 42", 60 / title_face.cell))]
    r += emf_font(2, 27, 0, 400, ANSI_CHARSET, "Arial")
    r += [record(EMR_SETTEXTCOLOR, struct.pack("<I", 0))]
    r += [emf_text(16, 92, "Arial Wide Margins", arial.advances("Arial Wide Margins", 27 / arial.cell))]
    r += emf_font(3, 23, 0, 400, ANSI_CHARSET, "Courier New")
    r += [emf_text(270, 92, "Courier 1234", courier.advances("Courier 1234", 23 / courier.cell))]
    # A title squeezed to half the width: the font's width is half Arial
    # Bold's average character width.
    em = 56 / bold.cell
    half = round(em * bold.average / 2)
    title = "CONDENSED TITLE OF THE PAGE"
    r += emf_font(4, 56, half, 700, ANSI_CHARSET, "Arial")
    r += [record(EMR_SETTEXTCOLOR, struct.pack("<I", 0x006000))]
    r += [emf_text(16, 148, title, bold.advances(title, em, 0.5))]
    # Symbol letters and Wingdings pictures, one code per byte.
    r += emf_font(5, 32, 0, 400, SYMBOL_CHARSET, "Symbol")
    r += [record(EMR_SETTEXTCOLOR, struct.pack("<I", 0x000080))]
    r += [emf_text(16, 198, b"abg \xe5 \xf2 \xa3 \xa5", [24] * 11, wide=False)]
    r += emf_font(6, 32, 0, 400, SYMBOL_CHARSET, "Wingdings")
    r += [record(EMR_SETTEXTCOLOR, struct.pack("<I", 0x800000))]
    r += [emf_text(16, 244, b"J\xfc(Q\"\xab", [34] * 6, wide=False)]
    return enhanced(480, 260, r)


# ---------------------------------------------------------------- old-style

META_SETBKMODE, META_SETTEXTALIGN, META_SETTEXTCOLOR = 0x0102, 0x012E, 0x0209
META_SETWINDOWORG, META_SETWINDOWEXT, META_SETMAPMODE = 0x020B, 0x020C, 0x0103
META_SELECTOBJECT, META_DELETEOBJECT, META_CREATEFONTINDIRECT = 0x012D, 0x01F0, 0x02FB
META_EXTTEXTOUT, META_EOF = 0x0A32, 0x0000


def meta(function, words):
    return struct.pack("<IH", 3 + len(words) // 2, function) + words


def placeable(width, height, records):
    body = b"".join(records) + meta(META_EOF, b"")
    largest = max(len(r) for r in records) // 2
    header = struct.pack("<HHHIHIH", 1, 9, 0x300, (18 + len(body)) // 2, 1, largest, 0)
    key = struct.pack("<IH4hHI", 0x9AC6CDD7, 0, 0, 0, width, height, 96, 0)
    checksum = 0
    for i in range(0, 20, 2):
        checksum ^= struct.unpack_from("<H", key, i)[0]
    return key + struct.pack("<H", checksum) + header + body


def wmf_font(height, width, weight, charset, face):
    words = struct.pack("<5h8B", height, width, 0, 0, weight, 0, 0, 0, charset, 0, 0, 0, 0)
    name = face.encode("ascii") + b"\0"
    return [meta(META_CREATEFONTINDIRECT, words + name + b"\0" * (len(name) % 2)),
            meta(META_SELECTOBJECT, struct.pack("<H", 0))]


def wmf_text(x, y, text, dx):
    data = bytes(text) if isinstance(text, bytes) else text.encode("cp1252")
    padded = data + b"\0" * (len(data) % 2)
    return meta(META_EXTTEXTOUT, struct.pack("<hhhH", y, x, len(data), 0) + padded
                + struct.pack("<%dh" % len(dx), *dx))


def delete_font():
    return meta(META_DELETEOBJECT, struct.pack("<H", 0))


def hand_text_wmf():
    title_face, arial, bold, courier = (FACE[name] for name in ("Times New Roman Bold", "Arial", "Arial Bold",
                                                                "Courier New"))
    r = [meta(META_SETMAPMODE, struct.pack("<H", 8)),
         meta(META_SETWINDOWORG, struct.pack("<hh", 0, 0)),
         meta(META_SETWINDOWEXT, struct.pack("<hh", 260, 480)),
         meta(META_SETBKMODE, struct.pack("<H", TRANSPARENT)),
         meta(META_SETTEXTALIGN, struct.pack("<H", TA_BASELINE))]
    r += wmf_font(60, 0, 700, ANSI_CHARSET, "Times New Roman")
    r += [meta(META_SETTEXTCOLOR, struct.pack("<I", 0x602020))]
    r += [wmf_text(16, 52, "Photo Stand 42", title_face.advances("Photo Stand 42", 60 / title_face.cell)),
          delete_font()]
    r += wmf_font(27, 0, 400, ANSI_CHARSET, "Arial")
    r += [meta(META_SETTEXTCOLOR, struct.pack("<I", 0))]
    r += [wmf_text(16, 92, "Arial Wide Margins", arial.advances("Arial Wide Margins", 27 / arial.cell)),
          delete_font()]
    r += wmf_font(23, 0, 400, ANSI_CHARSET, "Courier New")
    r += [wmf_text(270, 92, "Courier 1234", courier.advances("Courier 1234", 23 / courier.cell)),
          delete_font()]
    em = 56 / bold.cell
    half = round(em * bold.average / 2)
    title = "CONDENSED TITLE OF THE PAGE"
    r += wmf_font(56, half, 700, ANSI_CHARSET, "Arial")
    r += [meta(META_SETTEXTCOLOR, struct.pack("<I", 0x006000))]
    r += [wmf_text(16, 148, title, bold.advances(title, em, 0.5)), delete_font()]
    r += wmf_font(32, 0, 400, SYMBOL_CHARSET, "Symbol")
    r += [meta(META_SETTEXTCOLOR, struct.pack("<I", 0x000080))]
    r += [wmf_text(16, 198, b"abg \xe5 \xf2 \xa3 \xa5", [24] * 11), delete_font()]
    r += wmf_font(32, 0, 400, SYMBOL_CHARSET, "Wingdings")
    r += [meta(META_SETTEXTCOLOR, struct.pack("<I", 0x800000))]
    r += [wmf_text(16, 244, b"J\xfc(Q\"\xab", [34] * 6), delete_font()]
    return placeable(480, 260, r)


# ---------------------------------------------------------------- bitmaps

def info_header(width, height, bits, colours=0):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, 0, 3780, 3780, colours, 0)


def rows_bottom_up(width, height, pixel_row):
    """Bits of a bottom-up bitmap; pixel_row(y) gives the bytes of row y
    (counted from the top), padded here to 4 bytes."""
    data = b""
    for y in reversed(range(height)):
        row = pixel_row(y)
        data += row + b"\0" * (-len(row) % 4)
    return data


ICON = 32


def inside_icon(x, y):
    # A disc with a square hole: what the icon paints; outside it the
    # picture behind shows.
    dx, dy = x - 15.5, y - 15.5
    return dx * dx + dy * dy <= 14.5 ** 2 and not (11 <= x <= 20 and 11 <= y <= 20)


def icon_colour():
    """The XOR image: colours inside the icon, black outside (so XOR leaves
    the picture behind as it was)."""
    def row(y):
        out = b""
        for x in range(ICON):
            if inside_icon(x, y):
                out += bytes((40, 40, 220) if y < 16 else (40, 170, 40))  # blue-green-red: red top, green bottom
            else:
                out += b"\0\0\0"
        return out
    return info_header(ICON, ICON, 24), rows_bottom_up(ICON, ICON, row)


def icon_mask():
    """The AND mask, 1 bit a pixel: 0 (black) where the icon paints, 1
    (white) where the picture behind shows."""
    def row(y):
        bits = 0
        for x in range(ICON):
            bits = bits << 1 | (0 if inside_icon(x, y) else 1)
        return bits.to_bytes(ICON // 8, "big")
    palette = bytes((0, 0, 0, 0, 255, 255, 255, 0))
    return info_header(ICON, ICON, 1, 2) + palette, rows_bottom_up(ICON, ICON, row)


# Header blocks longer than the header and colour table: padding of 0xFF
# (read as bits, it would make every mask pixel white) up to this size.
BLOCK = 308


def padded(header):
    return header + b"\xff" * (BLOCK - len(header))


def stretch_dibits(x, y, width, height, header, bits, operation):
    fixed = 8 + 16 + 14 * 4
    body = bounds() + struct.pack("<6i", x, y, 0, 0, ICON, ICON)
    block = padded(header)
    body += struct.pack("<IIII", fixed, len(block), fixed + len(block), len(bits))
    body += struct.pack("<IIii", 0, operation, width, height) + block + bits
    return record(EMR_STRETCHDIBITS, body)


def stretch_blt(x, y, width, height, header, bits, operation):
    fixed = 8 + 16 + 16 + 4 + 8 + 24 + 4 + 4 + 16 + 8
    block = padded(header)
    body = bounds() + struct.pack("<4iI2i6fII", x, y, width, height, operation, 0, 0, 1, 0, 0, 1, 0, 0, 0xFFFFFF, 0)
    body += struct.pack("<IIII", fixed, len(block), fixed + len(block), len(bits)) + struct.pack("<ii", ICON, ICON)
    return record(EMR_STRETCHBLT, body + block + bits)


def set_dibits_to_device(x, y, header, bits):
    fixed = 8 + 16 + 13 * 4
    block = padded(header)
    body = bounds() + struct.pack("<6i", x, y, 0, 0, ICON, ICON)
    body += struct.pack("<IIII", fixed, len(block), fixed + len(block), len(bits))
    body += struct.pack("<III", 0, 0, ICON) + block + bits
    return record(EMR_SETDIBITSTODEVICE, body)


def pattern_brush(slot):
    # An 8 x 8 checker of dark blue and light yellow, 4 bits a pixel.
    palette = bytes((120, 30, 30, 0, 200, 250, 255, 0))
    header = info_header(8, 8, 4, 2) + palette
    bits = rows_bottom_up(8, 8, lambda y: bytes((0x01 if y % 2 else 0x10,) * 4))
    block = padded(header)
    fixed = 8 + 24
    body = struct.pack("<IIIIII", slot, 0, fixed, len(block), fixed + len(block), len(bits))
    return record(EMR_CREATEDIBPATTERNBRUSHPT, body + block + bits)


def rectangle(left, top, right, bottom):
    return record(EMR_RECTANGLE, struct.pack("<4i", left, top, right, bottom))


def panel():
    """A light yellow panel over the whole picture, without outline, for
    the bitmaps to lie on."""
    return [record(EMR_SELECTOBJECT, struct.pack("<I", NULL_PEN)),
            record(EMR_CREATEBRUSHINDIRECT, struct.pack("<IIII", 1, 0, 0xC0E8F0, 0)),
            record(EMR_SELECTOBJECT, struct.pack("<I", 1)),
            rectangle(0, 0, 481, 201)]


def hand_icons_emf():
    colour_header, colour_bits = icon_colour()
    mask_header, mask_bits = icon_mask()
    r = panel()
    # The icon by StretchDIBits, then by StretchBlt, four times its size.
    for index, blit in enumerate((stretch_dibits, stretch_blt)):
        x = 20 + 150 * index
        r += [blit(x, 20, 128, 128, colour_header, colour_bits, SRCINVERT),
              blit(x, 20, 128, 128, mask_header, mask_bits, SRCAND),
              blit(x, 20, 128, 128, colour_header, colour_bits, SRCINVERT)]
    # The colour image as it is, pixel for pixel.
    r += [set_dibits_to_device(320, 20, colour_header, colour_bits)]
    # A rectangle filled with a pattern brush.
    r += [pattern_brush(2), record(EMR_SELECTOBJECT, struct.pack("<I", 2)), rectangle(320, 70, 461, 181)]
    return enhanced(480, 200, r)


def hand_bitmaps_emf():
    colour_header, colour_bits = icon_colour()
    mask_header, mask_bits = icon_mask()
    r = panel()
    # The colour image and the mask copied as they are, four times their size.
    r += [stretch_dibits(20, 20, 128, 128, colour_header, colour_bits, SRCCOPY),
          stretch_blt(170, 20, 128, 128, mask_header, mask_bits, SRCCOPY),
          stretch_dibits(344, 1, 64, 64, colour_header, colour_bits, SRCCOPY),
          stretch_dibits(330, 90, 96, 96, mask_header, mask_bits, SRCCOPY)]
    return enhanced(480, 200, r)


def main():
    folder = sys.argv[1]
    for name, data in (("hand-text.emf", hand_text_emf()), ("hand-text.wmf", hand_text_wmf()),
                       ("hand-icons.emf", hand_icons_emf()), ("hand-bitmaps.emf", hand_bitmaps_emf())):
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
