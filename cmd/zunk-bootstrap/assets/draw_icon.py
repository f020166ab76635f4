"""Draw the zunk app icon (white "Z" with a spark on a violet squircle): python3 draw_icon.py OUTPUT.png"""
import math
import struct
import sys
import zlib

SIZE = 256
SS = 4  # supersampling: SS x SS samples per pixel


def coverage(poly):
    """Fraction of each pixel's samples inside polygon `poly` (even-odd rule), by scanline fill."""
    cov = [[0.0] * SIZE for _ in range(SIZE)]
    edges = list(zip(poly, poly[1:] + poly[:1]))
    for sy in range(SIZE * SS):
        y = (sy + 0.5) / SS
        xs = sorted(x0 + (y - y0) * (x1 - x0) / (y1 - y0)
                    for (x0, y0), (x1, y1) in edges if (y0 <= y) != (y1 <= y))
        row = cov[sy // SS]
        for a, b in zip(xs[::2], xs[1::2]):
            # sample columns whose centres (sx + 0.5) / SS fall in [a, b)
            for sx in range(max(0, math.ceil(a * SS - 0.5)), min(SIZE * SS, math.ceil(b * SS - 0.5))):
                row[sx // SS] += 1.0 / (SS * SS)
    return cov


def squircle(cx, cy, r, n=5.0, steps=720):
    pts = []
    for i in range(steps):
        t = 2 * math.pi * i / steps
        c, s = math.cos(t), math.sin(t)
        pts.append((cx + r * math.copysign(abs(c) ** (2 / n), c),
                    cy + r * math.copysign(abs(s) ** (2 / n), s)))
    return pts


def star(cx, cy, outer, inner, points=4):
    return [(cx + (outer if i % 2 == 0 else inner) * math.sin(math.pi * i / points),
             cy - (outer if i % 2 == 0 else inner) * math.cos(math.pi * i / points))
            for i in range(2 * points)]


TILE = squircle(128, 128, 116)
# Lower-right half of the tile gets the second tone; the polygon only needs to cover it.
SHADE = [(256, 40), (256, 256), (40, 256)]
# The Z leans forward slightly so it reads as motion rather than a static glyph.
ZED = [(x - 0.12 * (y - 129), y) for x, y in
       [(64, 70), (180, 70), (180, 104), (116, 154), (180, 154), (180, 188),
        (64, 188), (64, 154), (128, 104), (64, 104)]]
SPARKS = [star(198, 60, 26, 7), star(210, 100, 10, 3)]

BG1, BG2 = (92, 62, 214), (70, 40, 178)
WHITE, AMBER = (255, 255, 255), (255, 196, 64)


def mix(c0, c1, t):
    return tuple(a + (b - a) * t for a, b in zip(c0, c1))


def render():
    tile, shade, zed = coverage(TILE), coverage(SHADE), coverage(ZED)
    spark = [[sum(v) for v in zip(*rows)] for rows in zip(*(coverage(s) for s in SPARKS))]
    rows = []
    for y in range(SIZE):
        row = bytearray()
        for x in range(SIZE):
            a = tile[y][x]
            if a <= 0:
                row += b"\0\0\0\0"
                continue
            c = mix(BG1, BG2, shade[y][x])
            c = mix(c, WHITE, zed[y][x])
            c = mix(c, AMBER, min(1.0, spark[y][x]))
            row += bytes(round(v) for v in c) + bytes([round(255 * min(1.0, a))])
        rows.append(bytes(row))
    return rows


def filtered(rows, choose):
    """Filter every row with None (0), Sub (1) or Up (2); `choose` picks among the candidates."""
    out, prev = bytearray(), bytes(SIZE * 4)
    for row in rows:
        cands = [(0, row),
                 (1, bytes((row[i] - (row[i - 4] if i >= 4 else 0)) & 255 for i in range(len(row)))),
                 (2, bytes((row[i] - prev[i]) & 255 for i in range(len(row))))]
        ftype, data = choose(cands)
        out += bytes([ftype]) + data
        prev = row
    return bytes(out)


def smallest_idat(rows):
    # The usual "min sum of |signed bytes|" per-row heuristic is not always best for flat art,
    # so compress each strategy and keep the smallest.
    strategies = [lambda c, k=k: c[k] for k in range(3)]
    strategies.append(lambda c: min(c, key=lambda fc: sum(min(b, 256 - b) for b in fc[1])))
    return min((zlib.compress(filtered(rows, s), 9) for s in strategies), key=len)


def chunk(tag, data):
    return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: python3 draw_icon.py OUTPUT.png")
    ihdr = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
           + chunk(b"IDAT", smallest_idat(render())) + chunk(b"IEND", b""))
    with open(sys.argv[1], "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
