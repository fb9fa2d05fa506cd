#!/usr/bin/env python3
"""Draws the graphical program's icons into src/qt/res/ as PNG files.

Every glyph is a handful of geometric shapes (discs, rings, arcs, strokes,
boxes, polygons), rasterised with supersampling for smooth edges. Glyphs
are black on transparent: the program recolours them to the platform
style's colour. The application icons are drawn in each network's colour;
the spinner is 36 frames of a turning arc.

Run: python3 contrib/gen_icons.py (it also rewrites src/qt/quorvalenton.qrc).
Uses the standard library only (zlib and struct write the PNG files), so
the icons can be redrawn on any machine and the output is reproducible.
"""

import math
import os
import struct
import sys
import zlib

# --- PNG ---------------------------------------------------------------------


def write_png(path, width, height, rgba_rows):
    """Writes 8-bit RGBA rows (bytes of 4 * width each) as a PNG file."""
    raw = b"".join(b"\x00" + row for row in rgba_rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


# --- Shapes: each answers whether a point (unit square, y down) is inside ------


class Shape:
    cut = False  # a cut shape removes what earlier shapes drew

    def bbox(self):
        return (0.0, 0.0, 1.0, 1.0)


class Disc(Shape):
    def __init__(self, cx, cy, r):
        self.cx, self.cy, self.r = cx, cy, r

    def contains(self, x, y):
        return (x - self.cx) ** 2 + (y - self.cy) ** 2 <= self.r * self.r

    def bbox(self):
        return (self.cx - self.r, self.cy - self.r, self.cx + self.r, self.cy + self.r)


class Ring(Shape):
    def __init__(self, cx, cy, r, w):
        self.cx, self.cy, self.r, self.w = cx, cy, r, w

    def contains(self, x, y):
        d = math.hypot(x - self.cx, y - self.cy)
        return abs(d - self.r) <= self.w / 2

    def bbox(self):
        e = self.r + self.w / 2
        return (self.cx - e, self.cy - e, self.cx + e, self.cy + e)


class Arc(Shape):
    """A ring between two angles (degrees, clockwise from twelve o'clock)."""

    def __init__(self, cx, cy, r, w, a0, a1):
        self.cx, self.cy, self.r, self.w, self.a0, self.a1 = cx, cy, r, w, a0, a1

    def contains(self, x, y):
        d = math.hypot(x - self.cx, y - self.cy)
        if abs(d - self.r) > self.w / 2:
            return False
        a = math.degrees(math.atan2(x - self.cx, -(y - self.cy))) % 360
        return (a - self.a0) % 360 <= (self.a1 - self.a0) % 360

    def bbox(self):
        e = self.r + self.w / 2
        return (self.cx - e, self.cy - e, self.cx + e, self.cy + e)


class Pie(Shape):
    """A disc sector between two angles (as Arc)."""

    def __init__(self, cx, cy, r, a0, a1):
        self.cx, self.cy, self.r, self.a0, self.a1 = cx, cy, r, a0, a1

    def contains(self, x, y):
        if (x - self.cx) ** 2 + (y - self.cy) ** 2 > self.r * self.r:
            return False
        if self.a1 - self.a0 >= 360:
            return True
        a = math.degrees(math.atan2(x - self.cx, -(y - self.cy))) % 360
        return (a - self.a0) % 360 <= (self.a1 - self.a0) % 360

    def bbox(self):
        return (self.cx - self.r, self.cy - self.r, self.cx + self.r, self.cy + self.r)


class Stroke(Shape):
    """A line segment of width w with round ends."""

    def __init__(self, x0, y0, x1, y1, w):
        self.x0, self.y0, self.x1, self.y1, self.w = x0, y0, x1, y1, w

    def contains(self, x, y):
        dx, dy = self.x1 - self.x0, self.y1 - self.y0
        ll = dx * dx + dy * dy
        t = 0.0 if ll == 0 else max(0.0, min(1.0, ((x - self.x0) * dx + (y - self.y0) * dy) / ll))
        px, py = self.x0 + t * dx, self.y0 + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= (self.w / 2) ** 2

    def bbox(self):
        e = self.w / 2
        return (min(self.x0, self.x1) - e, min(self.y0, self.y1) - e, max(self.x0, self.x1) + e, max(self.y0, self.y1) + e)


class Box(Shape):
    def __init__(self, x0, y0, x1, y1):
        self.x0, self.y0, self.x1, self.y1 = x0, y0, x1, y1

    def contains(self, x, y):
        return self.x0 <= x <= self.x1 and self.y0 <= y <= self.y1

    def bbox(self):
        return (self.x0, self.y0, self.x1, self.y1)


class Poly(Shape):
    """A polygon, filled by the even-odd rule."""

    def __init__(self, *pts):
        self.pts = pts

    def contains(self, x, y):
        inside = False
        n = len(self.pts)
        for i in range(n):
            (xa, ya), (xb, yb) = self.pts[i], self.pts[(i + 1) % n]
            if (ya > y) != (yb > y) and x < (xb - xa) * (y - ya) / (yb - ya) + xa:
                inside = not inside
        return inside

    def bbox(self):
        xs = [p[0] for p in self.pts]
        ys = [p[1] for p in self.pts]
        return (min(xs), min(ys), max(xs), max(ys))


def cut(shape):
    shape.cut = True
    return shape


def frame(x0, y0, x1, y1, w):
    """The outline of a box, stroke width w."""
    return [Box(x0, y0, x1, y1), cut(Box(x0 + w, y0 + w, x1 - w, y1 - w))]


# --- Rasteriser ----------------------------------------------------------------


def render(shapes, size, color=(0, 0, 0), samples=3):
    """Coverage of the shapes (in order, cuts removing) as RGBA rows."""
    cover = [[0] * size for _ in range(size)]
    step = 1.0 / (size * samples)
    offsets = [(i + 0.5) * step for i in range(samples)]
    total = samples * samples
    # Only pixels within some shape's bounding box need sampling.
    x_lo, y_lo, x_hi, y_hi = size, size, 0, 0
    for s in shapes:
        if s.cut:
            continue
        b = s.bbox()
        x_lo = min(x_lo, max(0, int(b[0] * size) - 1))
        y_lo = min(y_lo, max(0, int(b[1] * size) - 1))
        x_hi = max(x_hi, min(size, int(b[2] * size) + 2))
        y_hi = max(y_hi, min(size, int(b[3] * size) + 2))
    for py in range(y_lo, y_hi):
        for px in range(x_lo, x_hi):
            hits = 0
            for oy in offsets:
                y = py / size + oy
                for ox in offsets:
                    x = px / size + ox
                    inside = False
                    for s in shapes:
                        if s.cut:
                            if inside and s.contains(x, y):
                                inside = False
                        elif not inside and s.contains(x, y):
                            inside = True
                    hits += inside
            cover[py][px] = hits
    r, g, b = color
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            row += bytes((r, g, b, (cover[py][px] * 255 + total // 2) // total))
        rows.append(bytes(row))
    return rows


def layer(rows_below, rows_above):
    """rows_above painted over rows_below (both RGBA rows)."""
    out = []
    for rb, ra in zip(rows_below, rows_above):
        row = bytearray(rb)
        for i in range(0, len(ra), 4):
            a = ra[i + 3]
            if a == 0:
                continue
            ab = row[i + 3]
            ao = a + ab * (255 - a) // 255
            for c in range(3):
                cb, ca = row[i + c], ra[i + c]
                row[i + c] = (ca * a + cb * ab * (255 - a) // 255) // max(ao, 1)
            row[i + 3] = ao
        out.append(bytes(row))
    return out


# --- Glyphs (unit square, y down; W is the usual stroke width) -----------------

W = 0.09


def plus(cx=0.5, cy=0.5, r=0.32, w=W * 1.3):
    return [Stroke(cx - r, cy, cx + r, cy, w), Stroke(cx, cy - r, cx, cy + r, w)]


def minus(cx=0.5, cy=0.5, r=0.32, w=W * 1.3):
    return [Stroke(cx - r, cy, cx + r, cy, w)]


def cross(cx=0.5, cy=0.5, r=0.26, w=W * 1.3):
    return [Stroke(cx - r, cy - r, cx + r, cy + r, w), Stroke(cx - r, cy + r, cx + r, cy - r, w)]


def arrow(x0, y0, x1, y1, w=W, head=0.2):
    """A stroke from (x0, y0) with an arrow head at (x1, y1)."""
    ang = math.atan2(y1 - y0, x1 - x0)
    left = (x1 - head * math.cos(ang - 0.5), y1 - head * math.sin(ang - 0.5))
    right = (x1 - head * math.cos(ang + 0.5), y1 - head * math.sin(ang + 0.5))
    back = (x1 - head * 0.8 * math.cos(ang), y1 - head * 0.8 * math.sin(ang))
    return [Stroke(x0, y0, back[0], back[1], w), Poly((x1, y1), left, back, right)]


def eye():
    # An almond of two circle arcs, with a pupil.
    return [
        Arc(0.5, 0.95, 0.62, W * 0.9, 317, 43),
        Arc(0.5, 0.05, 0.62, W * 0.9, 137, 223),
        Disc(0.5, 0.5, 0.13),
    ]


def lock(open_):
    body = [Box(0.2, 0.45, 0.8, 0.88), cut(Disc(0.5, 0.62, 0.06)), cut(Box(0.48, 0.62, 0.52, 0.76))]
    if open_:
        shackle = [Arc(0.65, 0.3, 0.15, W, 270, 90), Stroke(0.8, 0.3, 0.8, 0.45, W)]
    else:
        shackle = [Arc(0.5, 0.3, 0.2, W, 270, 90), Stroke(0.3, 0.3, 0.3, 0.45, W), Stroke(0.7, 0.3, 0.7, 0.45, W)]
    return shackle + body


def letters_hd():
    return [
        Stroke(0.12, 0.25, 0.12, 0.75, W),
        Stroke(0.4, 0.25, 0.4, 0.75, W),
        Stroke(0.12, 0.5, 0.4, 0.5, W),
        Stroke(0.58, 0.25, 0.58, 0.75, W),
        Stroke(0.58, 0.25, 0.66, 0.25, W),
        Stroke(0.58, 0.75, 0.66, 0.75, W),
        Arc(0.66, 0.5, 0.25, W, 0, 180),
    ]


def letter_a(cx, s):
    return [
        Stroke(cx - 0.22 * s, 0.8, cx, 0.2, W),
        Stroke(cx, 0.2, cx + 0.22 * s, 0.8, W),
        Stroke(cx - 0.13 * s, 0.58, cx + 0.13 * s, 0.58, W),
    ]


def bars(filled):
    shapes = []
    for i in range(4):
        x0 = 0.12 + i * 0.2
        top = 0.72 - i * 0.17
        if i < filled:
            shapes.append(Box(x0, top, x0 + 0.14, 0.86))
        else:
            shapes += frame(x0, top, x0 + 0.14, 0.86, 0.035)
    return shapes


def clock_pie(fraction):
    shapes = [Ring(0.5, 0.5, 0.38, W * 0.8)]
    if fraction > 0:
        shapes.append(Pie(0.5, 0.5, 0.3, 0, 360 * fraction))
    return shapes


def check(x0=0.22, y0=0.52, w=W * 1.3):
    return [Stroke(x0, y0, 0.42, 0.72, w), Stroke(0.42, 0.72, 0.8, 0.3, w)]


GLYPHS = {
    "add": plus(),
    "remove": cross(),
    "send": arrow(0.22, 0.78, 0.8, 0.2, W * 1.2, 0.28) + [Stroke(0.15, 0.88, 0.55, 0.88, W * 0.8)],
    "receiving_addresses": arrow(0.5, 0.1, 0.5, 0.62, W * 1.2, 0.26)
    + [Stroke(0.15, 0.6, 0.15, 0.88, W), Stroke(0.15, 0.88, 0.85, 0.88, W), Stroke(0.85, 0.88, 0.85, 0.6, W)],
    "history": [
        Disc(0.2, 0.25, 0.06), Stroke(0.35, 0.25, 0.85, 0.25, W),
        Disc(0.2, 0.5, 0.06), Stroke(0.35, 0.5, 0.85, 0.5, W),
        Disc(0.2, 0.75, 0.06), Stroke(0.35, 0.75, 0.85, 0.75, W),
    ],
    "overview": [Poly((0.5, 0.1), (0.9, 0.48), (0.1, 0.48)), Box(0.2, 0.45, 0.8, 0.88), cut(Box(0.42, 0.62, 0.58, 0.88))],
    "address-book": frame(0.22, 0.1, 0.82, 0.9, 0.07) + [Box(0.15, 0.1, 0.3, 0.9), Stroke(0.42, 0.35, 0.68, 0.35, W * 0.8),
                                                         Stroke(0.42, 0.55, 0.68, 0.55, W * 0.8)],
    "edit": [Stroke(0.3, 0.7, 0.78, 0.22, W * 1.8), Poly((0.16, 0.84), (0.22, 0.62), (0.38, 0.78)),
             cut(Stroke(0.62, 0.38, 0.68, 0.32, W * 0.4))],
    "editcopy": frame(0.12, 0.12, 0.62, 0.7, 0.07) + [cut(Box(0.3, 0.3, 0.9, 0.9))] + frame(0.36, 0.34, 0.88, 0.9, 0.07),
    "editpaste": frame(0.18, 0.16, 0.82, 0.9, 0.07) + [Box(0.36, 0.08, 0.64, 0.26), Stroke(0.32, 0.5, 0.68, 0.5, W * 0.8),
                                                       Stroke(0.32, 0.7, 0.68, 0.7, W * 0.8)],
    "export": arrow(0.5, 0.62, 0.5, 0.1, W * 1.2, 0.26)
    + [Stroke(0.15, 0.5, 0.15, 0.88, W), Stroke(0.15, 0.88, 0.85, 0.88, W), Stroke(0.85, 0.88, 0.85, 0.5, W)],
    "eye": eye(),
    "eye_plus": eye() + [cut(Disc(0.8, 0.8, 0.2))] + plus(0.8, 0.8, 0.14, W),
    "eye_minus": eye() + [cut(Disc(0.8, 0.8, 0.2))] + minus(0.8, 0.8, 0.14, W),
    "hd_enabled": letters_hd(),
    "hd_disabled": letters_hd() + [cut(Stroke(0.08, 0.12, 0.92, 0.88, W * 2.2)), Stroke(0.08, 0.12, 0.92, 0.88, W * 0.9)],
    "lock_closed": lock(False),
    "lock_open": lock(True),
    "network_disabled": [Ring(0.5, 0.5, 0.36, W), Stroke(0.14, 0.5, 0.86, 0.5, W * 0.7),
                         Stroke(0.5, 0.14, 0.5, 0.86, W * 0.7),
                         cut(Stroke(0.12, 0.12, 0.88, 0.88, W * 2.4)), Stroke(0.12, 0.12, 0.88, 0.88, W)],
    "proxy": [Disc(0.14, 0.5, 0.1), Disc(0.86, 0.5, 0.1), Stroke(0.14, 0.5, 0.86, 0.5, W * 0.8), Box(0.36, 0.3, 0.64, 0.7),
              cut(Box(0.43, 0.37, 0.57, 0.63))],
    "synced": check(),
    "transaction_0": clock_pie(0),
    "transaction_1": clock_pie(1 / 5),
    "transaction_2": clock_pie(2 / 5),
    "transaction_3": clock_pie(3 / 5),
    "transaction_4": clock_pie(4 / 5),
    "transaction_5": clock_pie(1),
    "transaction_confirmed": [Ring(0.5, 0.5, 0.38, W * 0.8)] + check(0.3, 0.52, W),
    "transaction_conflicted": [Ring(0.5, 0.5, 0.38, W * 0.8)] + cross(0.5, 0.5, 0.15, W),
    "transaction_abandoned": [Ring(0.5, 0.5, 0.38, W * 0.8), Stroke(0.26, 0.74, 0.74, 0.26, W)],
    "tx_inout": arrow(0.85, 0.3, 0.15, 0.3, W, 0.2) + arrow(0.15, 0.7, 0.85, 0.7, W, 0.2),
    "tx_input": arrow(0.85, 0.15, 0.25, 0.75, W * 1.2, 0.3),
    "tx_output": arrow(0.25, 0.75, 0.85, 0.15, W * 1.2, 0.3),
    "tx_mined": [Stroke(0.2, 0.85, 0.6, 0.45, W * 1.2), Arc(0.62, 0.62, 0.45, W * 1.6, 300, 60)],
    "warning": [Poly((0.5, 0.08), (0.94, 0.88), (0.06, 0.88)), cut(Poly((0.5, 0.24), (0.8, 0.8), (0.2, 0.8))),
                Stroke(0.5, 0.4, 0.5, 0.6, W), Disc(0.5, 0.7, 0.05)],
    "fontbigger": letter_a(0.38, 1.2) + plus(0.8, 0.3, 0.12, W * 0.9),
    "fontsmaller": letter_a(0.38, 1.2) + minus(0.8, 0.3, 0.12, W * 0.9),
    "info": [Ring(0.5, 0.5, 0.38, W * 0.8), Disc(0.5, 0.3, 0.06), Stroke(0.5, 0.45, 0.5, 0.72, W)],
    "options": [Ring(0.5, 0.5, 0.2, W * 1.2)]
    + [Stroke(0.5 + 0.28 * math.sin(math.radians(a)), 0.5 - 0.28 * math.cos(math.radians(a)),
              0.5 + 0.38 * math.sin(math.radians(a)), 0.5 - 0.38 * math.cos(math.radians(a)), W * 1.4)
       for a in range(0, 360, 45)],
    "quit": [Arc(0.5, 0.55, 0.32, W, 40, 320), Stroke(0.5, 0.12, 0.5, 0.5, W)],
    "open": [Poly((0.1, 0.25), (0.4, 0.25), (0.47, 0.33), (0.9, 0.33), (0.9, 0.85), (0.1, 0.85)),
             cut(Poly((0.17, 0.42), (0.83, 0.42), (0.83, 0.78), (0.17, 0.78)))],
    "key": [Ring(0.3, 0.5, 0.16, W), Stroke(0.46, 0.5, 0.9, 0.5, W), Stroke(0.78, 0.5, 0.78, 0.66, W),
            Stroke(0.66, 0.5, 0.66, 0.62, W)],
}
for n in range(5):
    GLYPHS["connect_%d" % n] = bars(n)


# --- Application icons and spinner ------------------------------------------------

NETWORK_COLORS = {
    "quorvalenton": (214, 140, 36),         # main: amber
    "quorvalenton_testnet": (64, 160, 72),  # test: green
    "quorvalenton_signet": (150, 80, 180),  # signet: purple
    "quorvalenton_regtest": (52, 112, 196), # regtest: blue
}


def app_icon(color, size):
    base = render([Disc(0.5, 0.5, 0.47)], size, color, samples=2)
    # A "Q": a ring with a tail, in white.
    q = [Ring(0.5, 0.47, 0.23, 0.1), Stroke(0.58, 0.6, 0.74, 0.78, 0.1)]
    return layer(base, render(q, size, (255, 255, 255), samples=2))


def spinner_frame(n, size):
    start = n * 10
    return render([Arc(0.5, 0.5, 0.36, 0.14, start, start + 270)], size)


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "qt", "res")
    icons = os.path.join(root, "icons")
    animation = os.path.join(root, "animation")
    os.makedirs(icons, exist_ok=True)
    os.makedirs(animation, exist_ok=True)
    size = 64
    for name, shapes in sorted(GLYPHS.items()):
        write_png(os.path.join(icons, name + ".png"), size, size, render(shapes, size))
    for name, color in sorted(NETWORK_COLORS.items()):
        write_png(os.path.join(icons, name + ".png"), 256, 256, app_icon(color, 256))
    for n in range(36):
        write_png(os.path.join(animation, "spinner-%03d.png" % n), size, size, spinner_frame(n, size))
    write_qrc(os.path.join(root, "..", "quorvalenton.qrc"), sorted(list(GLYPHS) + list(NETWORK_COLORS)), 36)
    return 0


def write_qrc(path, icon_names, spinner_frames):
    """The resource list: ":/icons/<name>" and ":/animation/spinner-NNN"."""
    lines = ['<!DOCTYPE RCC><RCC version="1.0">', '<qresource prefix="/icons">']
    lines += ['    <file alias="%s">res/icons/%s.png</file>' % (n, n) for n in icon_names]
    lines += ["</qresource>", '<qresource prefix="/animation">']
    lines += ['    <file alias="spinner-%03d">res/animation/spinner-%03d.png</file>' % (n, n) for n in range(spinner_frames)]
    lines += ["</qresource>", "</RCC>", ""]
    with open(path, "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    sys.exit(main())
