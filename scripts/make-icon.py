#!/usr/bin/env python3
"""Draws the program icon and writes resources/varnodel.ico.

The picture: a blue list tile with three white rows, and a red round badge with a white cross
at its lower right - "end these rows at once". Every size is drawn from its own layout, with
edges placed on whole pixels where it matters, so that 16, 20 and 24 px stay sharp instead of
being shrunk from the large picture.

Standard library only; the output is the same bytes on every run. Also writes
build/icon-preview.png (every size at 1x on light and dark ground, and enlarged) for checking
the artwork by eye.

Usage: make-icon.py [--ico PATH] [--preview PATH]
"""

import argparse
import math
import os
import struct
import zlib

# Sizes in the order the icon group holds them; the first is stored as PNG.
SIZES = (256, 64, 48, 40, 32, 24, 20, 16)

TILE_TOP = (0x3B, 0x8C, 0xF0)
TILE_BOTTOM = (0x1A, 0x56, 0xC4)
ROW = (0xFF, 0xFF, 0xFF)
BULLET = (0xBF, 0xDA, 0xFF)
BADGE_TOP = (0xF2, 0x4B, 0x3F)
BADGE_BOTTOM = (0xC4, 0x1C, 0x1C)
CROSS = (0xFF, 0xFF, 0xFF)


# --- Signed distances: negative inside, in pixels. -------------------------------------------


def rounded_rect(x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r

    def dist(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r

    return dist


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def bar(x0, y0, x1, y1, half_width):
    """A straight stroke with flat ends cut square to its direction."""
    length = math.hypot(x1 - x0, y1 - y0)
    ux, uy = (x1 - x0) / length, (y1 - y0) / length
    mx, my = (x0 + x1) / 2, (y0 + y1) / 2

    def dist(x, y):
        along = abs((x - mx) * ux + (y - my) * uy) - length / 2
        across = abs(-(x - mx) * uy + (y - my) * ux) - half_width
        outside = math.hypot(max(along, 0.0), max(across, 0.0))
        return outside + min(max(along, across), 0.0)

    return dist


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def vertical_gradient(top, bottom, y0, y1):
    def paint(_x, y):
        t = min(max((y - y0) / (y1 - y0), 0.0), 1.0)
        return tuple(a + (b - a) * t for a, b in zip(top, bottom))

    return paint


def solid(colour):
    return lambda _x, _y: colour


# --- Layouts. ---------------------------------------------------------------------------------
# A layout is a list of layers painted in order: (distance, paint) draws, (distance, None)
# erases back to transparent (the gap that sets the badge apart from the tile).


def build_layers(tile, rows, bullets, row_radius, badge, gap, cross_half, cross_width):
    x0, y0, x1, y1, radius = tile
    layers = [(rounded_rect(x0, y0, x1, y1, radius), vertical_gradient(TILE_TOP, TILE_BOTTOM,
                                                                         y0, y1))]
    for r in rows:
        layers.append((rounded_rect(*r, row_radius), solid(ROW)))
    for b in bullets:
        layers.append((rounded_rect(*b, row_radius), solid(BULLET)))
    cx, cy, r = badge
    layers.append((circle(cx, cy, r + gap), None))
    layers.append((circle(cx, cy, r), vertical_gradient(BADGE_TOP, BADGE_BOTTOM, cy - r,
                                                         cy + r)))
    h, w = cross_half, cross_width / 2
    layers.append((union(bar(cx - h, cy - h, cx + h, cy + h, w),
                         bar(cx - h, cy + h, cx + h, cy - h, w)), solid(CROSS)))
    return layers


def large_layout(size):
    """Drawn on a 256 grid and scaled, with row and tile edges snapped to whole pixels."""
    k = size / 256

    def snap(v):
        return float(round(v * k))

    rows, bullets = [], []
    for top in (52, 106, 160):
        y0, y1 = snap(top), snap(top + 30)
        bullets.append((snap(44), y0, snap(44) + (y1 - y0), y1))
        rows.append((snap(90), y0, snap(212), y1))
    # Only the first row runs the full width; the badge covers the right of the other two.
    return build_layers(tile=(snap(8), snap(8), snap(248), snap(248), 46 * k), rows=rows,
                        bullets=bullets, row_radius=7 * k, badge=(182 * k, 182 * k, 66 * k), gap=12 * k,
                        cross_half=27 * k, cross_width=22 * k)


SMALL_LAYOUTS = {
    # tile (x0, y0, x1, y1, radius); rows and bullets on whole pixels; badge (cx, cy, r) on a
    # pixel centre, so that the cross, whose arms end on pixel corners, has one middle pixel.
    32: dict(tile=(1, 1, 31, 31, 5.5), rows=[(11, 6, 26, 9), (11, 12, 26, 15), (11, 18, 26, 21)],
             bullets=[(5, 6, 8, 9), (5, 12, 8, 15), (5, 18, 8, 21)], row_radius=0.75,
             badge=(22.5, 22.5, 8.5), gap=1.5, cross_half=3.5, cross_width=2.5),
    24: dict(tile=(1, 1, 23, 23, 4), rows=[(8, 4, 20, 6), (8, 8, 20, 10), (8, 12, 20, 14)],
             bullets=[(4, 4, 6, 6), (4, 8, 6, 10), (4, 12, 6, 14)], row_radius=0,
             badge=(16.5, 16.5, 6.5), gap=1.25, cross_half=2.5, cross_width=2.0),
    20: dict(tile=(1, 1, 19, 19, 3.5), rows=[(4, 4, 16, 6), (4, 7, 16, 9), (4, 10, 16, 12)],
             bullets=[], row_radius=0, badge=(13.5, 13.5, 5.5), gap=1.0, cross_half=2.5,
             cross_width=1.6),
    16: dict(tile=(0, 0, 16, 16, 3), rows=[(3, 3, 13, 5), (3, 6, 13, 8), (3, 9, 13, 11)],
             bullets=[], row_radius=0, badge=(11.5, 11.5, 4.5), gap=1.0, cross_half=2.5,
             cross_width=1.5),
}


def layout(size):
    if size in SMALL_LAYOUTS:
        return build_layers(**SMALL_LAYOUTS[size])
    return large_layout(size)


# --- Rasteriser. ------------------------------------------------------------------------------


def composite(layers, x, y):
    """Premultiplied RGBA of the point (x, y) with every layer applied in order."""
    r = g = b = a = 0.0
    for dist, paint in layers:
        if dist(x, y) > 0:
            continue
        if paint is None:
            r = g = b = a = 0.0
        else:
            r, g, b = paint(x, y)
            a = 1.0
    return r * a, g * a, b * a, a


def render(size, samples=8):
    """Rows of (r, g, b, a) bytes, straight alpha.

    A pixel that no edge comes near takes one sample; a pixel on an edge averages
    samples x samples points, which is what keeps small sizes crisp yet smooth."""
    layers = layout(size)
    near_edge = 0.75
    offsets = [(i + 0.5) / samples for i in range(samples)]
    pixels = []
    for py in range(size):
        row = []
        for px in range(size):
            cx, cy = px + 0.5, py + 0.5
            if all(abs(d(cx, cy)) > near_edge for d, _ in layers):
                r, g, b, a = composite(layers, cx, cy)
            else:
                r = g = b = a = 0.0
                for oy in offsets:
                    for ox in offsets:
                        sr, sg, sb, sa = composite(layers, px + ox, py + oy)
                        r, g, b, a = r + sr, g + sg, b + sb, a + sa
                n = samples * samples
                r, g, b, a = r / n, g / n, b / n, a / n
            if a > 0:
                r, g, b = r / a, g / a, b / a
            row.append(tuple(min(255, max(0, int(v + 0.5))) for v in (r, g, b, a * 255)))
        pixels.append(row)
    return pixels


# --- File formats. ----------------------------------------------------------------------------


def png_bytes(pixels):
    height, width = len(pixels), len(pixels[0])

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = bytearray()
    for row in pixels:
        raw.append(0)  # no filter
        for px in row:
            raw.extend(px)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def dib_bytes(pixels):
    """BITMAPINFOHEADER, bottom-up 32-bit BGRA, then the 1-bit AND mask (set = transparent)."""
    size = len(pixels)
    mask_stride = ((size + 31) // 32) * 4
    colour = bytearray()
    mask = bytearray()
    for row in reversed(pixels):
        for r, g, b, a in row:
            colour.extend((b, g, r, a))
        bits = bytearray(mask_stride)
        for x, px in enumerate(row):
            if px[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask.extend(bits)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(colour) + len(mask),
                         0, 0, 0, 0)
    return header + bytes(colour) + bytes(mask)


def ico_bytes(images):
    """images: (size, data) in group order."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = bytearray()
    for size, data in images:
        side = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return directory + bytes(entries) + b"".join(data for _, data in images)


def preview(rendered):
    """Every size at 1x on light and dark ground, then each small size enlarged."""
    grounds = ((0xFF, 0xFF, 0xFF), (0xF0, 0xF0, 0xF0), (0x20, 0x20, 0x20), (0x00, 0x5A, 0x9E))
    small = [s for s in SIZES if s <= 64]
    zoom = 8
    bands = (small[:4], small[4:])
    width = max(16 + sum(s + 16 for s in SIZES), 16 + sum(s * zoom + 16 for s in small[:4]))
    height = len(grounds) * (256 + 16) + sum(max(b) * zoom + 16 for b in bands) + 16
    canvas = [[(0xC8, 0xC8, 0xC8)] * width for _ in range(height)]

    def put(image, left, top, scale, ground):
        for y, row in enumerate(image):
            for x, (r, g, b, a) in enumerate(row):
                t = a / 255
                c = tuple(int(v * t + w * (1 - t) + 0.5) for v, w in zip((r, g, b), ground))
                for dy in range(scale):
                    line = canvas[top + y * scale + dy]
                    for dx in range(scale):
                        line[left + x * scale + dx] = c

    def fill(left, top, w, h, ground):
        for y in range(top, top + h):
            canvas[y][left:left + w] = [ground] * w

    top = 8
    for ground in grounds:
        fill(0, top, width, 256 + 16, ground)
        left = 16
        for s in SIZES:
            put(rendered[s], left, top + 8 + (256 - s) // 2, 1, ground)
            left += s + 16
        top += 256 + 16
    # Enlarged: 64, 48, 40, 32 on one band, 24, 20, 16 on the next.
    for group in bands:
        band = max(group) * zoom + 16
        fill(0, top, width, band, grounds[0])
        left = 16
        for s in group:
            put(rendered[s], left, top + 8, zoom, grounds[0])
            left += s * zoom + 16
        top += band
    return png_bytes([[(r, g, b, 255) for r, g, b in row] for row in canvas])


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description="Draws the Varnodel program icon.")
    parser.add_argument("--ico", default=os.path.join(root, "resources", "varnodel.ico"))
    parser.add_argument("--preview", default=os.path.join(root, "build", "icon-preview.png"))
    args = parser.parse_args()

    rendered = {s: render(s, samples=6 if s >= 256 else 8) for s in SIZES}
    images = [(s, png_bytes(rendered[s]) if s >= 256 else dib_bytes(rendered[s]))
              for s in SIZES]
    with open(args.ico, "wb") as f:
        f.write(ico_bytes(images))
    if args.preview:
        os.makedirs(os.path.dirname(os.path.abspath(args.preview)), exist_ok=True)
        with open(args.preview, "wb") as f:
            f.write(preview(rendered))


if __name__ == "__main__":
    main()
