# Writes the fuzzing seeds type<colour type>-depth<depth>[-adam7].png: small
# PNG files of every colour type, depth and interlace, each row filtered with
# the five filter types in turn, palette files with a transparency table.
#   python3 imaging/png/fuzz/make-seeds.py imaging/png/fuzz/seeds/png
import random, struct, sys, zlib

def chunk(kind, data):
    body = kind + data
    return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xffffffff)

def paeth(a, b, c):
    p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c

def filtered(kind, row, prior, bpp):
    out = bytearray()
    for i, x in enumerate(row):
        a = row[i - bpp] if i >= bpp else 0; b = prior[i]; c = prior[i - bpp] if i >= bpp else 0
        pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][kind]
        out.append((x - pred) & 255)
    return bytes([kind]) + bytes(out)

ADAM7 = [(0, 8, 0, 8), (4, 8, 0, 8), (0, 4, 4, 8), (2, 4, 0, 4), (0, 2, 2, 4), (1, 2, 0, 2), (0, 1, 1, 2)]

def png(width, height, depth, colour_type, interlaced, rng):
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    bits = channels * depth
    bpp = max(1, bits // 8)
    # Samples per pixel as numbers below 2^depth.
    pixels = [[[rng.randrange(1 << depth) if (x + y) % 3 else (x * 37 + y * 11) % (1 << depth) for _ in range(channels)]
               for x in range(width)] for y in range(height)]
    def pack(row):
        out, acc, n = bytearray(), 0, 0
        for px in row:
            for s in px:
                if depth == 16: out += struct.pack('>H', s)
                elif depth == 8: out.append(s)
                else:
                    acc = (acc << depth) | s; n += depth
                    if n == 8: out.append(acc); acc, n = 0, 0
        if n: out.append(acc << (8 - n))
        return bytes(out)
    raw, k = bytearray(), 0
    passes = ADAM7 if interlaced else [(0, 1, 0, 1)]
    for xs, xstep, ys, ystep in passes:
        cols = list(range(xs, width, xstep)); rows = list(range(ys, height, ystep))
        if not cols or not rows: continue
        prior = bytes(len(pack([pixels[0][c] for c in cols])))
        for y in rows:
            row = pack([pixels[y][c] for c in cols])
            raw += filtered(k % 5, row, prior, bpp); k += 1; prior = row
    out = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, depth, colour_type, 0, 0, int(interlaced)))
    if colour_type == 3:
        out += chunk(b'PLTE', bytes((i * 7 + j * 50) & 255 for i in range(1 << depth) for j in range(3)))
        out += chunk(b'tRNS', bytes((i * 40) & 255 for i in range(min(1 << depth, 6))))
    out += chunk(b'IDAT', zlib.compress(bytes(raw), 9)) + chunk(b'IEND', b'')
    return out

rng = random.Random(7)
forms = [(0, 1), (0, 2), (0, 4), (0, 8), (0, 16), (2, 8), (2, 16), (3, 1), (3, 2), (3, 4), (3, 8), (4, 8), (4, 16), (6, 8), (6, 16)]
for colour_type, depth in forms:
    for interlaced in (False, True):
        name = f'{sys.argv[1]}/type{colour_type}-depth{depth}{"-adam7" if interlaced else ""}.png'
        open(name, 'wb').write(png(19, 9, depth, colour_type, interlaced, rng))
