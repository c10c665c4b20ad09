#!/usr/bin/env python3
"""Draws the program's pictures: the page background, the waiting clip and the
application icon. Only the standard library is used and nothing depends on the
clock, the locale or a random source, so every run writes the same bytes.

usage: make_assets.py OUTPUT_DIRECTORY
"""
import math
import os
import struct
import sys

# ---------------------------------------------------------------- geometry


def seg_dist(px, py, ax, ay, bx, by):
    """Distance from (px, py) to the segment a-b."""
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else ((px - ax) * dx + (py - ay) * dy) / length2
    t = 0.0 if t < 0 else 1.0 if t > 1 else t
    qx, qy = ax + t * dx - px, ay + t * dy - py
    return math.sqrt(qx * qx + qy * qy)


def in_sweep(px, py, cx, cy, start, end):
    """Whether the direction from the centre lies in the arc [start, end]
    (degrees, y pointing down, so growing angles turn clockwise on screen)."""
    angle = math.degrees(math.atan2(py - cy, px - cx))
    while angle < start:
        angle += 360.0
    return angle <= end


def arc_dist(px, py, cx, cy, r, start, end):
    if in_sweep(px, py, cx, cy, start, end):
        return abs(math.hypot(px - cx, py - cy) - r)
    best = None
    for a in (start, end):
        ex = cx + r * math.cos(math.radians(a))
        ey = cy + r * math.sin(math.radians(a))
        d = math.hypot(px - ex, py - ey)
        best = d if best is None or d < best else best
    return best


def rounded_box_inside(px, py, x0, y0, x1, y1, radius):
    """Whether (px, py) lies inside the box with rounded corners."""
    if px < x0 or px > x1 or py < y0 or py > y1:
        return False
    cx = min(max(px, x0 + radius), x1 - radius)
    cy = min(max(py, y0 + radius), y1 - radius)
    return (px - cx) ** 2 + (py - cy) ** 2 <= radius * radius


# ---------------------------------------------------------------- canvas


class Canvas:
    """RGB picture with coverage-weighted drawing, top row first."""

    def __init__(self, width, height, colour):
        self.width, self.height = width, height
        self.pixels = [[list(colour) for _ in range(width)] for _ in range(height)]

    def blend(self, x, y, colour, alpha):
        if alpha <= 0 or not (0 <= x < self.width and 0 <= y < self.height):
            return
        p = self.pixels[y][x]
        for i in range(3):
            p[i] = p[i] * (1.0 - alpha) + colour[i] * alpha

    def fill_rect(self, x0, y0, x1, y1, colour):
        for y in range(max(0, y0), min(self.height, y1)):
            row = self.pixels[y]
            for x in range(max(0, x0), min(self.width, x1)):
                row[x] = list(colour)

    def cover(self, box, inside, colour, samples=4, opacity=1.0):
        """Blends colour over every pixel of box by the share of its sample
        points for which inside(x, y) holds."""
        x0, y0, x1, y1 = (int(math.floor(v)) for v in box)
        step = 1.0 / samples
        for y in range(max(0, y0), min(self.height, y1 + 1)):
            for x in range(max(0, x0), min(self.width, x1 + 1)):
                hits = 0
                for j in range(samples):
                    sy = y + (j + 0.5) * step
                    for i in range(samples):
                        if inside(x + (i + 0.5) * step, sy):
                            hits += 1
                if hits:
                    self.blend(x, y, colour, opacity * hits / (samples * samples))

    def rgb_bytes(self, x, y):
        return tuple(max(0, min(255, int(round(v)))) for v in self.pixels[y][x])


def lerp(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


# ---------------------------------------------------------------- lettering
# Strokes of a plain geometric sans, cap height 1: segments ("l", x0, y0, x1,
# y1) and arcs ("a", cx, cy, r, start, end). Each glyph has its advance width.

GLYPHS = {
    "A": (0.74, [("l", 0, 1, 0.37, 0), ("l", 0.37, 0, 0.74, 1), ("l", 0.14, 0.64, 0.6, 0.64)]),
    "D": (0.7, [("l", 0, 0, 0, 1), ("l", 0, 0, 0.2, 0), ("l", 0, 1, 0.2, 1),
                ("a", 0.2, 0.5, 0.5, -90, 90)]),
    "E": (0.56, [("l", 0, 0, 0, 1), ("l", 0, 0, 0.56, 0), ("l", 0, 0.5, 0.46, 0.5),
                 ("l", 0, 1, 0.56, 1)]),
    "F": (0.54, [("l", 0, 0, 0, 1), ("l", 0, 0, 0.54, 0), ("l", 0, 0.5, 0.44, 0.5)]),
    "H": (0.64, [("l", 0, 0, 0, 1), ("l", 0.64, 0, 0.64, 1), ("l", 0, 0.5, 0.64, 0.5)]),
    "I": (0.0, [("l", 0, 0, 0, 1)]),
    "K": (0.62, [("l", 0, 0, 0, 1), ("l", 0.62, 0, 0.04, 0.58), ("l", 0.22, 0.4, 0.64, 1)]),
    "L": (0.54, [("l", 0, 0, 0, 1), ("l", 0, 1, 0.54, 1)]),
    "N": (0.66, [("l", 0, 1, 0, 0), ("l", 0, 0, 0.66, 1), ("l", 0.66, 1, 0.66, 0)]),
    "O": (1.0, [("a", 0.5, 0.5, 0.5, -180, 180)]),
    "R": (0.64, [("l", 0, 0, 0, 1), ("l", 0, 0, 0.34, 0), ("l", 0, 0.56, 0.34, 0.56),
                 ("a", 0.34, 0.28, 0.28, -90, 90), ("l", 0.3, 0.56, 0.64, 1)]),
    "S": (0.62, [("a", 0.31, 0.255, 0.255, 90, 330), ("a", 0.31, 0.745, 0.255, -90, 150)]),
    "T": (0.62, [("l", 0, 0, 0.62, 0), ("l", 0.31, 0, 0.31, 1)]),
    "X": (0.72, [("l", 0, 0, 0.72, 1), ("l", 0.72, 0, 0, 1)]),
    " ": (0.34, []),
}


def text_width(text, height, weight, tracking):
    total = 0.0
    for ch in text:
        advance, _ = GLYPHS[ch]
        total += (advance + weight + tracking) * height
    return total - tracking * height


def draw_text(canvas, text, left, top, height, weight, tracking, colour, samples=4):
    """Draws text with its cap line at top; weight and tracking are fractions
    of the cap height."""
    half = weight * height / 2.0
    x = left + half
    for ch in text:
        advance, strokes = GLYPHS[ch]
        prims = []
        for s in strokes:
            if s[0] == "l":
                prims.append(("l", x + s[1] * height, top + s[2] * height,
                              x + s[3] * height, top + s[4] * height))
            else:
                prims.append(("a", x + s[1] * height, top + s[2] * height, s[3] * height,
                              s[4], s[5]))
        if prims:
            def inside(px, py, prims=prims):
                for p in prims:
                    if p[0] == "l":
                        d = seg_dist(px, py, p[1], p[2], p[3], p[4])
                    else:
                        d = arc_dist(px, py, p[1], p[2], p[3], p[4], p[5])
                    if d <= half:
                        return True
                return False

            box = (x - half - 1, top - half - 1, x + advance * height + half + 1,
                   top + height + half + 1)
            canvas.cover(box, inside, colour, samples)
        x += (advance + weight + tracking) * height


# ---------------------------------------------------------------- the mark


def draw_mark(canvas, left, top, size, samples=4, plate=True):
    """The product mark: a phone on a blue plate with an arrow flowing into it."""
    s = size
    if plate:
        radius = 0.22 * s
        canvas.cover((left, top, left + s, top + s),
                     lambda x, y: rounded_box_inside(x, y, left, top, left + s, top + s, radius),
                     (0x1F, 0x6F, 0xC6), samples)
        # a lighter upper half gives the plate some depth
        canvas.cover((left, top, left + s, top + s / 2),
                     lambda x, y: y < top + s * 0.5 and
                     rounded_box_inside(x, y, left, top, left + s, top + s, radius),
                     (0xFF, 0xFF, 0xFF), samples, opacity=0.10)
    white = (0xFF, 0xFF, 0xFF)
    # phone body and screen
    px0, py0, px1, py1 = left + 0.30 * s, top + 0.14 * s, left + 0.70 * s, top + 0.86 * s
    canvas.cover((px0, py0, px1, py1),
                 lambda x, y: rounded_box_inside(x, y, px0, py0, px1, py1, 0.07 * s),
                 white, samples)
    sx0, sy0, sx1, sy1 = left + 0.35 * s, top + 0.23 * s, left + 0.65 * s, top + 0.72 * s
    canvas.cover((sx0, sy0, sx1, sy1),
                 lambda x, y: sx0 <= x <= sx1 and sy0 <= y <= sy1, (0x1F, 0x6F, 0xC6), samples)
    # green arrow on the screen, pointing down
    green = (0x3C, 0xC8, 0x6E)
    ax, shaft_top, shaft_bottom = left + 0.5 * s, top + 0.30 * s, top + 0.52 * s
    hw = 0.04 * s
    canvas.cover((ax - hw, shaft_top, ax + hw, shaft_bottom),
                 lambda x, y: ax - hw <= x <= ax + hw and shaft_top <= y <= shaft_bottom,
                 green, samples)
    tip, head_top, head_half = top + 0.65 * s, top + 0.50 * s, 0.11 * s

    def in_head(x, y):
        if y < head_top or y > tip:
            return False
        return abs(x - ax) <= head_half * (tip - y) / (tip - head_top)

    canvas.cover((ax - head_half, head_top, ax + head_half, tip), in_head, green, samples)
    # home button
    bx, by, br = left + 0.5 * s, top + 0.79 * s, 0.035 * s
    canvas.cover((bx - br, by - br, bx + br, by + br),
                 lambda x, y: (x - bx) ** 2 + (y - by) ** 2 <= br * br, (0x9F, 0xB8, 0xD6), samples)


# ---------------------------------------------------------------- background

BODY = (0xF6, 0xF8, 0xFB)
FOOTER = (0xE7, 0xEC, 0xF2)
FOOTER_RULE = (0xC9, 0xD2, 0xDD)
BANNER_LEFT = (0x0B, 0x2B, 0x4E)
BANNER_RIGHT = (0x16, 0x5E, 0xA6)
ACCENT = (0x3C, 0xC8, 0x6E)

WIDTH, HEIGHT = 600, 388
BANNER_HEIGHT = 110
FOOTER_TOP = 346


def background():
    c = Canvas(WIDTH, HEIGHT, BODY)
    for y in range(BANNER_HEIGHT):
        for x in range(WIDTH):
            c.pixels[y][x] = list(lerp(BANNER_LEFT, BANNER_RIGHT, (x + 0.6 * y) / (WIDTH + 66.0)))
    # broad translucent bands on the right of the banner
    for offset, opacity in ((330, 0.06), (400, 0.05), (470, 0.04)):
        c.cover((offset - 100, 0, offset + 70, BANNER_HEIGHT - 4),
                lambda x, y, o=offset: 0 <= (x - o) + 0.9 * y <= 70, (0xFF, 0xFF, 0xFF),
                samples=2, opacity=opacity)
    # accent rule along the banner's lower edge
    c.fill_rect(0, BANNER_HEIGHT - 4, WIDTH, BANNER_HEIGHT, ACCENT)
    draw_mark(c, 24, 17, 70)
    title = (0xFF, 0xFF, 0xFF)
    draw_text(c, "ORLIX", 112, 25, 30, 0.16, 0.14, title)
    draw_text(c, "ANDROID FLASHER FOR KESTREL", 113, 68, 12, 0.15, 0.30, (0xB9, 0xD4, 0xF0))
    # footer strip behind the buttons
    c.fill_rect(0, FOOTER_TOP, WIDTH, HEIGHT, FOOTER)
    c.fill_rect(0, FOOTER_TOP, WIDTH, FOOTER_TOP + 1, FOOTER_RULE)
    return c


def bmp_24(canvas):
    row_bytes = (canvas.width * 3 + 3) & ~3
    image_size = row_bytes * canvas.height
    out = bytearray(b"BM" + struct.pack("<IHHI", 14 + 40 + image_size, 0, 0, 54))
    out += struct.pack("<IiiHHIIiiII", 40, canvas.width, canvas.height, 1, 24, 0, image_size,
                       2835, 2835, 0, 0)
    for y in range(canvas.height - 1, -1, -1):
        row = bytearray()
        for x in range(canvas.width):
            r, g, b = canvas.rgb_bytes(x, y)
            row += bytes((b, g, r))
        row += b"\0" * (row_bytes - len(row))
        out += row
    return bytes(out)


# ---------------------------------------------------------------- waiting clip

CLIP_W, CLIP_H, CLIP_FRAMES, CLIP_FPS = 104, 34, 16, 6

# Palette entries the clip uses; the rest of the 256 stay black. Entry 0 is the
# background, also the first pixel of every frame: the page's body colour, so
# that the clip sits on the page even where the control does not make that
# colour transparent.
CLIP_COLOURS = [
    BODY,  # 0 background
    (0x3A, 0x46, 0x55),  # 1 outline
    (0x1F, 0x6F, 0xC6),  # 2 screen
    (0xFF, 0xFF, 0xFF),  # 3 white
    (0xC9, 0xD2, 0xDD),  # 4 idle dot
    (0x8F, 0xDF, 0xAA),  # 5 dot, fading
    (0x3C, 0xC8, 0x6E),  # 6 dot, lit
    (0x7D, 0x8A, 0x99),  # 7 stand
]


def clip_frame(n):
    """One frame as rows of palette indices, top row first: a computer on the
    left, the phone on the right and a wave of dots running between them."""
    px = [[0] * CLIP_W for _ in range(CLIP_H)]

    def rect(x0, y0, x1, y1, v):
        for y in range(y0, y1):
            for x in range(x0, x1):
                px[y][x] = v

    # computer: monitor with a bezel, screen, neck and foot
    rect(3, 4, 31, 24, 1)
    rect(5, 6, 29, 22, 2)
    rect(7, 8, 17, 9, 3)
    rect(7, 11, 21, 12, 3)
    rect(7, 14, 14, 15, 3)
    rect(14, 24, 20, 27, 7)
    rect(9, 27, 25, 29, 1)
    # phone: body, screen, button
    rect(84, 2, 100, 32, 1)
    rect(86, 5, 98, 26, 2)
    rect(90, 28, 94, 30, 7)
    # eight dots between the two; the lit one moves one place every two frames
    lit = n // 2
    for i in range(8):
        x = 36 + i * 6
        if i == lit:
            v = 6
        elif i == (lit - 1) % 8:
            v = 5
        else:
            v = 4
        rect(x, 15, x + 4, 19, v)
    # a small arrow on the phone screen shows when the wave arrives
    if lit >= 6:
        rect(91, 11, 93, 17, 6)
        rect(89, 17, 95, 18, 6)
        rect(90, 18, 94, 19, 6)
        rect(91, 19, 93, 20, 6)
    return px


def riff_chunk(fourcc, payload):
    data = fourcc + struct.pack("<I", len(payload)) + payload
    return data + (b"\0" if len(payload) % 2 else b"")


def riff_list(kind, payload):
    return riff_chunk(b"LIST", kind + payload)


def avi_clip():
    frame_size = CLIP_W * CLIP_H  # rows of 104 bytes need no padding
    assert CLIP_W % 4 == 0
    avih = struct.pack("<IIIIIIIIII4I", 1000000 // CLIP_FPS + 1, frame_size * CLIP_FPS, 0,
                       0x10,  # AVIF_HASINDEX
                       CLIP_FRAMES, 0, 1, frame_size, CLIP_W, CLIP_H, 0, 0, 0, 0)
    strh = struct.pack("<4s4sIHHIIIIIIIIhhhh", b"vids", b"DIB ", 0, 0, 0, 0, 1, CLIP_FPS, 0,
                       CLIP_FRAMES, frame_size, 0xFFFFFFFF, 0, 0, 0, CLIP_W, CLIP_H)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in CLIP_COLOURS)
    palette += b"\0\0\0\0" * (256 - len(CLIP_COLOURS))
    strf = struct.pack("<IiiHHIIiiII", 40, CLIP_W, CLIP_H, 1, 8, 0, frame_size, 0, 0, 256,
                       0) + palette
    hdrl = riff_list(b"hdrl", riff_chunk(b"avih", avih) +
                     riff_list(b"strl", riff_chunk(b"strh", strh) + riff_chunk(b"strf", strf)))
    movi = bytearray(b"movi")
    index = bytearray()
    for n in range(CLIP_FRAMES):
        rows = clip_frame(n)
        data = b"".join(bytes(rows[y]) for y in range(CLIP_H - 1, -1, -1))  # bottom-up
        index += struct.pack("<4sIII", b"00db", 0x10, len(movi), len(data))  # AVIIF_KEYFRAME
        movi += riff_chunk(b"00db", data)
    body = b"AVI " + hdrl + riff_chunk(b"LIST", bytes(movi)) + riff_chunk(b"idx1", bytes(index))
    return riff_chunk(b"RIFF", body)


# ---------------------------------------------------------------- icon

VGA16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]


# The 16-colour images map the mark's own colours to the standard palette
# instead of taking the nearest colour, which would turn the blue plate teal.
MARK_TO_VGA16 = [
    ((0x1F, 0x6F, 0xC6), 12), ((0x2C, 0x7D, 0xCC), 12), ((0xFF, 0xFF, 0xFF), 15),
    ((0x3C, 0xC8, 0x6E), 10), ((0x9F, 0xB8, 0xD6), 7),
]


def palette_256():
    """A 6x6x6 colour cube, then 40 greys."""
    levels = [0, 51, 102, 153, 204, 255]
    colours = [(r, g, b) for r in levels for g in levels for b in levels]
    colours += [(round(i * 255 / 39),) * 3 for i in range(40)]
    return colours


def nearest(colour, palette):
    best, best_d = 0, None
    for i, p in enumerate(palette):
        d = (colour[0] - p[0]) ** 2 + (colour[1] - p[1]) ** 2 + (colour[2] - p[2]) ** 2
        if best_d is None or d < best_d:
            best, best_d = i, d
    return best


def icon_rgba(size):
    """The mark at one icon size, with coverage as alpha."""
    samples = 6
    colour = Canvas(size, size, (0, 0, 0))
    alpha = Canvas(size, size, (0, 0, 0))
    draw_mark(colour, 0, 0, size, samples)
    radius = 0.22 * size
    alpha.cover((0, 0, size, size),
                lambda x, y: rounded_box_inside(x, y, 0, 0, size, size, radius),
                (255, 255, 255), samples)
    out = []
    for y in range(size):
        row = []
        for x in range(size):
            a = alpha.rgb_bytes(x, y)[0]
            rgb = colour.rgb_bytes(x, y)
            if a:
                # the colour canvas was drawn over black: undo that premultiplication
                rgb = tuple(min(255, int(round(v * 255.0 / a))) for v in rgb)
            row.append((rgb[0], rgb[1], rgb[2], a))
        out.append(row)
    return out


def icon_image(rgba, bits):
    size = len(rgba)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, 0, 0, 0, 0, 0)
    if bits == 32:
        palette_bytes, colour_rows = b"", []
        for y in range(size - 1, -1, -1):
            colour_rows.append(b"".join(struct.pack("<BBBB", b, g, r, a)
                                        for (r, g, b, a) in rgba[y]))
    else:
        palette = VGA16 if bits == 4 else palette_256()
        palette_bytes = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
        cache = {}
        colour_rows = []
        for y in range(size - 1, -1, -1):
            indices = []
            for (r, g, b, a) in rgba[y]:
                if a < 128:
                    indices.append(0)
                    continue
                key = (r, g, b)
                if key not in cache:
                    if bits == 4:
                        mark = [c for c, _ in MARK_TO_VGA16]
                        cache[key] = MARK_TO_VGA16[nearest(key, mark)][1]
                    else:
                        cache[key] = nearest(key, palette)
                indices.append(cache[key])
            if bits == 8:
                row = bytes(indices)
            else:
                row = bytes((indices[i] << 4) | indices[i + 1] for i in range(0, size, 2))
            colour_rows.append(row)
    row_pad = lambda row: row + b"\0" * (-len(row) % 4)
    mask_rows = []
    for y in range(size - 1, -1, -1):
        bits_row = bytearray((size + 7) // 8)
        for x, (_, _, _, a) in enumerate(rgba[y]):
            if a < 128:
                bits_row[x // 8] |= 0x80 >> (x % 8)
        mask_rows.append(bytes(bits_row))
    return (header + palette_bytes + b"".join(row_pad(r) for r in colour_rows) +
            b"".join(row_pad(r) for r in mask_rows))


def icon_file():
    sizes = (48, 32, 16)
    pictures = {s: icon_rgba(s) for s in sizes}
    images = [(s, bits, icon_image(pictures[s], bits)) for bits in (4, 8, 32) for s in sizes]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, bits, data in images:
        out += struct.pack("<BBBBHHII", size, size, 16 if bits == 4 else 0, 0, 1, bits, len(data),
                           offset)
        offset += len(data)
    for _, _, data in images:
        out += data
    return bytes(out)


# ---------------------------------------------------------------- main


def write(directory, name, data):
    path = os.path.join(directory, name)
    temporary = path + ".tmp"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: make_assets.py OUTPUT_DIRECTORY\n")
        return 2
    directory = argv[1]
    os.makedirs(directory, exist_ok=True)
    write(directory, "background.bmp", bmp_24(background()))
    write(directory, "wait.avi", avi_clip())
    write(directory, "app.ico", icon_file())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
