#!/usr/bin/env python3
"""Draws the client's pictures under client/custom/images/ (our own plain artwork).

Run it after changing a picture: python3 make_images.py [output folder]
Only the standard library is used: shapes are sampled 4 x 4 per pixel for smooth edges and
written as PNG with zlib, and the loading animations as GIF.
"""
import math
import os
import struct
import sys
import zlib

BLUE = (0x2d, 0x8c, 0xf0)
ORANGE = (0xf5, 0xa6, 0x23)
RED = (0xe8, 0x4a, 0x3f)
GREEN = (0x3c, 0xb3, 0x71)
GREY = (0x9a, 0xa4, 0xb0)
WHITE = (0xff, 0xff, 0xff)
SS = 4  # samples per pixel side


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[(0, 0, 0, 0) for _ in range(w)] for _ in range(h)]

    def shape(self, inside, color, alpha=1.0):
        """Paints color where inside(x, y) holds, x and y in pixel units."""
        for y in range(self.h):
            for x in range(self.w):
                hits = 0
                for sy in range(SS):
                    for sx in range(SS):
                        if inside(x + (sx + 0.5) / SS, y + (sy + 0.5) / SS):
                            hits += 1
                if hits:
                    self.blend(x, y, color, alpha * hits / (SS * SS))

    def blend(self, x, y, color, a):
        r, g, b, da = self.px[y][x]
        da /= 255.0
        oa = a + da * (1 - a)
        if oa <= 0:
            return
        mix = lambda s, d: (s * a + d * da * (1 - a)) / oa
        self.px[y][x] = (round(mix(color[0], r)), round(mix(color[1], g)), round(mix(color[2], b)), round(oa * 255))

    def png(self, path):
        raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in self.px)
        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
        data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        data += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
        with open(path, "wb") as f:
            f.write(data)


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, width):
    return lambda x, y: (r - width) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def round_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def segment(ax, ay, bx, by, width):
    def inside(x, y):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        px, py = ax + t * dx, ay + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= (width / 2) ** 2
    return inside


def polygon(points):
    def inside(x, y):
        hit = False
        n = len(points)
        for i in range(n):
            (x1, y1), (x2, y2) = points[i], points[(i + 1) % n]
            if (y1 > y) != (y2 > y) and x < (x2 - x1) * (y - y1) / (y2 - y1) + x1:
                hit = not hit
        return hit
    return inside


def tip_warn(path):
    c = Canvas(36, 36)
    c.shape(circle(18, 18, 17), ORANGE)
    c.shape(round_rect(16, 7, 20, 22, 2), WHITE)
    c.shape(circle(18, 27.5, 2.4), WHITE)
    c.png(path)


def tip_error(path):
    c = Canvas(36, 36)
    c.shape(circle(18, 18, 17), RED)
    c.shape(segment(11, 11, 25, 25, 4), WHITE)
    c.shape(segment(25, 11, 11, 25, 4), WHITE)
    c.png(path)


def tray_icon(path):
    c = Canvas(32, 32)
    c.shape(round_rect(1, 1, 31, 31, 7), BLUE)
    c.shape(round_rect(6, 10, 20, 22, 2.5), WHITE)
    c.shape(polygon([(21, 14), (27, 10), (27, 22), (21, 18)]), WHITE)
    c.png(path)


def logo(path, size=96):
    """The tray icon's camera, large: the sign-in window's picture."""
    k = size / 32.0
    c = Canvas(size, size)
    c.shape(round_rect(1 * k, 1 * k, 31 * k, 31 * k, 7 * k), BLUE)
    c.shape(round_rect(6 * k, 10 * k, 20 * k, 22 * k, 2.5 * k), WHITE)
    c.shape(polygon([(21 * k, 14 * k), (27 * k, 10 * k), (27 * k, 22 * k), (21 * k, 18 * k)]), WHITE)
    c.png(path)


def network(path, level):
    """Five signal bars; level 1 is the worst (one bar lit), 5 the best (all lit)."""
    c = Canvas(20, 16)
    lit = level
    color = GREEN if level >= 4 else (ORANGE if level >= 3 else RED)
    for i in range(5):
        x0 = 1 + i * 4
        c.shape(rect(x0, 14 - (i + 1) * 2.6, x0 + 2.4, 15), color if i < lit else GREY)
    c.png(path)


def microphone(c, color, x=0):
    c.shape(round_rect(x + 9, 3, x + 15, 15, 3), color)
    c.shape(lambda px, py: ring(x + 12, 12, 6.5, 1.6)(px, py) and py >= 12, color)
    c.shape(rect(x + 11.2, 18, x + 12.8, 21), color)
    c.shape(rect(x + 8, 20.5, x + 16, 22), color)


def audio_level(path, level):
    """Microphone with a level bar: 0 silent, 4 loud."""
    c = Canvas(24, 24)
    microphone(c, GREY)
    if level:
        top = 15 - 12 * level / 4
        c.shape(lambda x, y: round_rect(9, 3, 15, 15, 3)(x, y) and y >= top, GREEN)
    c.png(path)


def button_audio(path, on):
    c = Canvas(24, 24)
    microphone(c, WHITE if on else GREY)
    if not on:
        c.shape(segment(4, 4, 20, 20, 2), RED)
    c.png(path)


def button_video(path, on):
    c = Canvas(24, 24)
    color = WHITE if on else GREY
    c.shape(round_rect(2, 6, 16, 18, 2.5), color)
    c.shape(polygon([(17, 10), (22, 7), (22, 17), (17, 14)]), color)
    if not on:
        c.shape(segment(3, 3, 21, 21, 2), RED)
    c.png(path)


def hand_up(path):
    """A raised open hand: the participant list's mark of a raised hand."""
    c = Canvas(24, 24)
    for x0, top in ((6.0, 4.0), (9.6, 2.0), (13.2, 3.0), (16.6, 6.0)):
        c.shape(round_rect(x0, top, x0 + 3.0, 14, 1.5), ORANGE)
    c.shape(round_rect(5.5, 10, 19.5, 22, 4), ORANGE)
    c.shape(segment(3.2, 12.5, 7, 17.5, 3), ORANGE)
    c.png(path)


def search(path):
    """A magnifier: the participant list's search buttons."""
    c = Canvas(24, 24)
    c.shape(ring(10, 10, 6, 2), GREY)
    c.shape(segment(14.5, 14.5, 20.5, 20.5, 2.6), GREY)
    c.png(path)


def row_more(path):
    """Three dots: a participant row's button for the participant's menu."""
    c = Canvas(24, 24)
    for x in (6, 12, 18):
        c.shape(circle(x, 12, 2.2), GREY)
    c.png(path)


def screen_share(path, frame, screen, arrow, stand):
    """A screen with an arrow going up from it, in the given colours."""
    c = Canvas(24, 24)
    c.shape(round_rect(2, 4, 22, 17, 2), frame)
    c.shape(round_rect(4, 6, 20, 15, 1), screen)
    c.shape(polygon([(12, 7), (16, 11), (13.5, 11), (13.5, 14), (10.5, 14), (10.5, 11), (8, 11)]), arrow)
    c.shape(rect(8, 19, 16, 20.5), stand)
    c.png(path)


def icon_share(path):
    screen_share(path, BLUE, WHITE, BLUE, BLUE)


def icon_board(path):
    c = Canvas(24, 24)
    c.shape(round_rect(2, 3, 22, 17, 2), BLUE)
    c.shape(round_rect(4, 5, 20, 15, 1), WHITE)
    c.shape(segment(6, 12, 10, 8, 1.6), BLUE)
    c.shape(segment(10, 8, 13, 11, 1.6), BLUE)
    c.shape(segment(13, 11, 18, 7, 1.6), BLUE)
    c.shape(segment(8, 17, 6, 22, 1.6), BLUE)
    c.shape(segment(16, 17, 18, 22, 1.6), BLUE)
    c.png(path)


# ---- the room's toolbars: light glyphs for the dark toolbar, 24 x 24 ----------------------------

def person(c, cx, top, scale, color):
    c.shape(circle(cx, top + 3.5 * scale, 3.5 * scale), color)
    c.shape(lambda x, y: circle(cx, top + 14 * scale, 6.5 * scale)(x, y) and y <= top + 14 * scale, color)


def tool_invite(path):
    c = Canvas(24, 24)
    person(c, 9, 4, 1.0, WHITE)
    c.shape(rect(17, 9, 19, 19), WHITE)
    c.shape(rect(13, 13, 23, 15), WHITE)
    c.png(path)


def tool_users(path):
    c = Canvas(24, 24)
    person(c, 15, 5, 0.9, GREY)
    person(c, 9, 4, 1.0, WHITE)
    c.png(path)


def tool_chat(path):
    c = Canvas(24, 24)
    c.shape(round_rect(2, 4, 22, 17, 4), WHITE)
    c.shape(polygon([(6, 16), (6, 22), (12, 16)]), WHITE)
    for x in (7, 12, 17):
        c.shape(circle(x, 10.5, 1.6), (0x2b, 0x2f, 0x36))
    c.png(path)


def tool_record(path):
    c = Canvas(24, 24)
    c.shape(ring(12, 12, 10, 2), WHITE)
    c.shape(circle(12, 12, 5.5), RED)
    c.png(path)


def glyph(path, shapes, size=(24, 24)):
    """A picture made of (inside, colour) shapes painted in order."""
    c = Canvas(*size)
    for inside, color in shapes:
        c.shape(inside, color)
    c.png(path)


# The plain toolbar glyphs: file name, shapes, size.
PLAIN_GLYPHS = [
    ("pause.png", [(round_rect(6, 5, 10, 19, 1), WHITE), (round_rect(14, 5, 18, 19, 1), WHITE)], (24, 24)),
    ("resume.png", [(polygon([(7, 4), (20, 12), (7, 20)]), WHITE)], (24, 24)),
    ("stop.png", [(round_rect(5, 5, 19, 19, 2), RED)], (24, 24)),
    ("more.png", [(circle(x, 12, 2.3), WHITE) for x in (5, 12, 19)], (24, 24)),
    # the small arrow of the device-choice buttons beside microphone and camera
    ("caret.png", [(polygon([(2, 10), (10, 10), (6, 15)]), WHITE)], (12, 24)),
    ("layout.png", [(round_rect(x, y, x + 8, y + 8, 1.5), WHITE) for (x, y) in ((3, 3), (13, 3), (3, 13), (13, 13))],
     (24, 24)),
]


def tool_share(path):
    screen_share(path, WHITE, (0x2b, 0x2f, 0x36), GREEN, WHITE)


def tool_exit(path):
    c = Canvas(24, 24)
    c.shape(round_rect(2, 2, 22, 22, 5), RED)
    c.shape(segment(8, 12, 18, 12, 2.2), WHITE)
    c.shape(polygon([(6, 12), (11, 7.5), (11, 16.5)]), WHITE)
    c.png(path)


def tool_fullscreen(path):
    c = Canvas(24, 24)
    for (ax, ay, bx, by) in ((3, 3, 9, 3), (3, 3, 3, 9), (21, 3, 15, 3), (21, 3, 21, 9),
                             (3, 21, 9, 21), (3, 21, 3, 15), (21, 21, 15, 21), (21, 21, 21, 15)):
        c.shape(segment(ax, ay, bx, by, 2.2), WHITE)
    c.png(path)


def tool_lock(path, locked):
    c = Canvas(16, 16)
    color = ORANGE if locked else GREY
    c.shape(round_rect(2.5, 7, 13.5, 15, 1.5), color)
    if locked:
        c.shape(lambda x, y: ring(8, 7, 4.2, 1.6)(x, y) and y <= 7, color)
    else:
        c.shape(lambda x, y: ring(10.5, 5, 4.2, 1.6)(x, y) and y <= 5, color)
    c.png(path)


def page_arrow(path, direction):
    """The video strip's paging buttons: a chevron on a dark round plate."""
    c = Canvas(24, 24)
    c.shape(circle(12, 12, 11), (0x2b, 0x2f, 0x36), 0.85)
    pts = {"left": ((14.5, 6), (8.5, 12), (14.5, 18)), "right": ((9.5, 6), (15.5, 12), (9.5, 18)),
           "up": ((6, 14.5), (12, 8.5), (18, 14.5)), "down": ((6, 9.5), (12, 15.5), (18, 9.5))}[direction]
    c.shape(segment(pts[0][0], pts[0][1], pts[1][0], pts[1][1], 2.4), WHITE)
    c.shape(segment(pts[1][0], pts[1][1], pts[2][0], pts[2][1], 2.4), WHITE)
    c.png(path)


def tool_annotate(path):
    """A pen drawn corner to corner, its point at the bottom left."""
    c = Canvas(24, 24)
    c.shape(segment(8, 16, 18, 6, 4.2), WHITE)
    c.shape(polygon([(3, 21), (5, 14.5), (9.5, 19)]), WHITE)
    c.png(path)


def tool_remote(path):
    """A screen on its stand with a pointer on it: control of this computer."""
    c = Canvas(24, 24)
    c.shape(lambda x, y: round_rect(2, 3, 22, 17, 2)(x, y) and not rect(4, 5, 20, 15)(x, y), WHITE)
    c.shape(rect(11, 17, 13, 20), WHITE)
    c.shape(round_rect(7, 19.5, 17, 21.5, 1), WHITE)
    c.shape(polygon([(9, 6), (9, 14), (11, 12), (13, 15), (14.5, 14), (12.5, 11), (15, 11)]), WHITE)
    c.png(path)


# The floating video window's four mode buttons, dark on its light button bar: hide the videos,
# one small tile, the strip of tiles, one large tile.
INK = (0x3a, 0x40, 0x48)
FLOAT_GLYPHS = [
    ("float_hide.png", [(round_rect(3, 11, 13, 13, 1), INK)]),
    ("float_mini.png", [(lambda x, y: round_rect(4, 5, 12, 11, 1)(x, y) and not rect(5.5, 6.5, 10.5, 9.5)(x, y), INK)]),
    ("float_muti.png", [(round_rect(2, y, 14, y + 3, 0.8), INK) for y in (2, 6.5, 11)]),
    ("float_max.png", [(lambda x, y: round_rect(1.5, 2, 14.5, 14, 1.5)(x, y) and not rect(3, 3.5, 13, 12.5)(x, y), INK)]),
]


def toolbar_images(out):
    folder = os.path.join(out, "toolbar")
    os.makedirs(folder, exist_ok=True)
    at = lambda name: os.path.join(folder, name)
    for name, shapes, size in PLAIN_GLYPHS:
        glyph(at(name), shapes, size)
    tool_invite(at("invite.png"))
    tool_users(at("users.png"))
    tool_chat(at("chat.png"))
    tool_record(at("record.png"))
    tool_share(at("share.png"))
    tool_exit(at("exit.png"))
    tool_fullscreen(at("fullscreen.png"))
    tool_annotate(at("annotate.png"))
    tool_remote(at("remote.png"))
    tool_lock(at("lock_on.png"), True)
    tool_lock(at("lock_off.png"), False)
    for direction in ("left", "right", "up", "down"):
        page_arrow(at("page_%s.png" % direction), direction)
    for name, shapes in FLOAT_GLYPHS:
        glyph(at(name), shapes, (16, 16))


# ---- the lobby's small buttons, dark on the light lobby ----------------------------------------

def lobby_refresh(path):
    c = Canvas(20, 20)
    c.shape(lambda x, y: ring(10, 10, 7, 2)(x, y) and not (x > 10 and y < 10), BLUE)
    c.shape(polygon([(10, 0.5), (15.5, 3.5), (10, 6.5)]), BLUE)
    c.png(path)


def lobby_menu(path):
    c = Canvas(16, 16)
    c.shape(polygon([(3, 6), (13, 6), (8, 11.5)]), GREY)
    c.png(path)


# ---- the lobby's big buttons (99 x 99) and its two tabs (30 x 30) ------------------------------

def scaled(inside, scale, ox=0.0, oy=0.0):
    """A shape drawn in 24-unit glyph coordinates, enlarged by scale and moved by (ox, oy)."""
    return lambda x, y: inside((x - ox) / scale, (y - oy) / scale)


def camera_shapes():
    return [round_rect(2, 6, 16, 18, 2.5), polygon([(17, 10), (22, 7), (22, 17), (17, 14)])]


def calendar_shapes(hole):
    """A sheet with two rings on top and a grid of days; hole is the colour under the days."""
    return [(round_rect(3, 5, 21, 21, 2), None), (rect(5, 10, 19, 19), hole),
            (round_rect(7, 2.5, 9, 7.5, 1), None), (round_rect(15, 2.5, 17, 7.5, 1), None)] + \
           [(rect(x, y, x + 2.6, y + 2.2), None) for x in (6.5, 10.7, 14.9) for y in (11.2, 15.2)]


def lobby_tile(path, background, shapes):
    """A rounded plate in the button's colour with a white glyph drawn at 24 units, centred."""
    c = Canvas(99, 99)
    c.shape(round_rect(4, 4, 95, 95, 18), background)
    for inside, color in shapes:
        c.shape(scaled(inside, 2.6, 18.3, 18.3), color or WHITE)
    c.png(path)


def lobby_tab(path, shapes, color):
    c = Canvas(30, 30)
    for inside, fill in shapes:
        c.shape(scaled(inside, 1.1, 1.8, 1.8), fill or color)
    c.png(path)


def house_shapes(hole):
    return [(polygon([(12, 2.5), (22.5, 11.5), (1.5, 11.5)]), None), (rect(4.5, 10, 19.5, 21), None),
            (rect(10, 14, 14, 21), hole)]


def lobby_images(out):
    folder = os.path.join(out, "lobby")
    os.makedirs(folder, exist_ok=True)
    at = lambda name: os.path.join(folder, name)
    lobby_tile(at("video.png"), BLUE, [(s, None) for s in camera_shapes()])
    lobby_tile(at("audio.png"), GREEN, [(round_rect(9, 3, 15, 15, 3), None),
                                        (lambda x, y: ring(12, 12, 6.5, 1.6)(x, y) and y >= 12, None),
                                        (rect(11.2, 18, 12.8, 21), None), (rect(8, 20.5, 16, 22), None)])
    lobby_tile(at("join.png"), ORANGE, [(round_rect(3, 10.5, 21, 13.5, 1.5), None),
                                        (round_rect(10.5, 3, 13.5, 21, 1.5), None)])
    lobby_tile(at("schedule.png"), BLUE, calendar_shapes(BLUE))
    lobby_tile(at("share.png"), GREEN, [(round_rect(2, 4, 22, 17, 2), None), (round_rect(4, 6, 20, 15, 1), GREEN),
                                        (polygon([(12, 7), (16, 11), (13.5, 11), (13.5, 14), (10.5, 14),
                                                  (10.5, 11), (8, 11)]), None), (rect(8, 19, 16, 20.5), None)])
    white_hole = (0xf4, 0xf6, 0xfa)
    for name, shapes in (("home", house_shapes), ("meetings", calendar_shapes)):
        lobby_tab(at("%s.png" % name), shapes(white_hole), GREY)
        lobby_tab(at("%s_on.png" % name), shapes(white_hole), BLUE)


def spinner_frames(size, frames=8):
    """Eight dots around a circle, the bright one moving clockwise: one canvas per frame."""
    out = []
    r = size * 0.36
    dot = size * 0.09
    for f in range(frames):
        c = Canvas(size, size)
        for i in range(frames):
            a = 2 * math.pi * i / frames - math.pi / 2
            shade = ((i - f) % frames) / frames
            col = tuple(round(BLUE[k] + (235 - BLUE[k]) * shade) for k in range(3))
            c.shape(circle(size / 2 + r * math.cos(a), size / 2 + r * math.sin(a), dot), col)
        out.append(c)
    return out


def gif(path, canvases, delay_cs=10):
    """An animated GIF on a white background, with a palette of the colours used."""
    w, h = canvases[0].w, canvases[0].h
    def flat(p):
        r, g, b, a = p
        a /= 255.0
        return tuple(round(v * a + 255 * (1 - a)) for v in (r, g, b))
    frames = [[flat(p) for row in c.px for p in row] for c in canvases]
    colours = sorted(set(p for fr in frames for p in fr))
    if len(colours) > 256:  # quantise to 6 bits per channel until it fits
        q = lambda p: tuple((v >> 2) << 2 for v in p)
        frames = [[q(p) for p in fr] for fr in frames]
        colours = sorted(set(p for fr in frames for p in fr))
    assert len(colours) <= 256
    index = {c: i for i, c in enumerate(colours)}
    table = colours + [(0, 0, 0)] * (256 - len(colours))
    data = b"GIF89a" + struct.pack("<HHBBB", w, h, 0xF7, 0, 0) + bytes(v for c in table for v in c)
    data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop for ever
    for fr in frames:
        data += b"\x21\xF9\x04\x00" + struct.pack("<H", delay_cs) + b"\x00\x00"
        data += b"\x2C" + struct.pack("<HHHHB", 0, 0, w, h, 0)
        data += b"\x08" + sub_blocks(lzw_literal(bytes(index[p] for p in fr)))
    data += b"\x3B"
    with open(path, "wb") as f:
        f.write(data)


def lzw_literal(pixels):
    """LZW data of 8-bit pixels without compression: 9-bit codes, a clear code every 254
    pixels keeps the decoder's table (and code size) from growing."""
    clear, end = 256, 257
    bits, nbits, out = 0, 0, bytearray()
    def put(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += 9
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    for i, p in enumerate(pixels):
        if i % 254 == 0:
            put(clear)
        put(p)
    put(end)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        part = data[i:i + 255]
        out.append(len(part))
        out += part
    return bytes(out) + b"\x00"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "custom", "images")
    os.makedirs(os.path.join(out, "network"), exist_ok=True)
    os.makedirs(os.path.join(out, "audio"), exist_ok=True)
    tip_warn(os.path.join(out, "warn_tips.png"))
    tip_error(os.path.join(out, "error_tips.png"))
    tray_icon(os.path.join(out, "tray_icon.png"))
    logo(os.path.join(out, "logo.png"))
    for level in range(1, 6):
        network(os.path.join(out, "network", "n%02d.png" % level), level)
    for level in range(5):
        audio_level(os.path.join(out, "audio", "a%d.png" % level), level)
    button_audio(os.path.join(out, "bt_audio_open.png"), True)
    button_audio(os.path.join(out, "bt_audio_close.png"), False)
    button_video(os.path.join(out, "bt_video_open.png"), True)
    button_video(os.path.join(out, "bt_video_close.png"), False)
    hand_up(os.path.join(out, "handup.png"))
    search(os.path.join(out, "search.png"))
    row_more(os.path.join(out, "row_more.png"))
    icon_share(os.path.join(out, "icon-share.png"))
    icon_board(os.path.join(out, "icon-board.png"))
    toolbar_images(out)
    lobby_refresh(os.path.join(out, "refresh.png"))
    lobby_menu(os.path.join(out, "user_menu.png"))
    lobby_images(out)
    gif(os.path.join(out, "loading.gif"), spinner_frames(32))
    gif(os.path.join(out, "loading_max.gif"), spinner_frames(64))


if __name__ == "__main__":
    main()
