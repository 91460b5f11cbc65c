#!/usr/bin/env python3
"""Draws the annotation toolbar's pictures that the harnel library carries (our own plain artwork).

Run it after changing a picture: python3 make_annotation_images.py [output folder]
Eleven tools, each in three states (normal, hover, checked): 33 pictures of 32 x 32 pixels named
anno_<tool>_<state>.png. The shapes and the PNG writer are those of the client's picture script.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "client", "tools"))
from make_images import BLUE, GREY, WHITE, Canvas, circle, polygon, rect, ring, round_rect, segment  # noqa: E402

SIZE = 32
DARK = (0x3a, 0x40, 0x4a)
YELLOW = (0xf5, 0xd0, 0x23)

# state name -> (background or None, glyph colour)
STATES = [
    ("normal", None, GREY),
    ("hover", DARK, WHITE),
    ("checked", BLUE, WHITE),
]


def ellipse_ring(cx, cy, rx, ry, width):
    def inside(x, y):
        outer = ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1
        inner = ((x - cx) / (rx - width)) ** 2 + ((y - cy) / (ry - width)) ** 2 <= 1
        return outer and not inner
    return inside


def frame(x0, y0, x1, y1, width):
    outer = rect(x0, y0, x1, y1)
    inner = rect(x0 + width, y0 + width, x1 - width, y1 - width)
    return lambda x, y: outer(x, y) and not inner(x, y)


def arc_arrow(cx, cy, r, width):
    """An open ring (three quarters) with a head at its upper end: undo."""
    body = ring(cx, cy, r, width)
    return lambda x, y: body(x, y) and not (x < cx and y < cy)


# tool name -> function(colour) giving the (inside, colour) shapes of the glyph
def pen(c):
    return [(segment(9, 23, 22, 10, 4), c), (polygon([(6, 26), (7.5, 21), (11, 24.5)]), c)]


def highlighter(c):
    return [(segment(10, 21, 21, 10, 7), c), (rect(6, 25, 26, 27), YELLOW)]


def line(c):
    return [(segment(7, 25, 25, 7, 2.5), c)]


def arrow(c):
    return [(segment(7, 25, 22, 10, 2.5), c), (polygon([(25, 7), (25, 16), (16, 7)]), c)]


def rectangle(c):
    return [(frame(6, 9, 26, 23, 2.5), c)]


def ellipse(c):
    return [(ellipse_ring(16, 16, 10.5, 7.5, 2.5), c)]


def text(c):
    return [(rect(8, 7, 24, 10), c), (rect(14.5, 7, 17.5, 25), c)]


def eraser(c):
    return [(polygon([(6, 20), (17, 9), (25, 17), (14, 28)]), c), (rect(6, 26, 26, 27.5), c)]


def undo(c):
    return [(arc_arrow(17, 17, 8.5, 2.5), c), (polygon([(8.5, 9), (15, 9), (8.5, 16)]), c)]


def clear(c):
    return [(frame(9, 10, 23, 27, 2.2), c), (rect(6, 6, 26, 8), c), (rect(13, 4, 19, 6), c),
            (rect(13, 13, 14.5, 24), c), (rect(17.5, 13, 19, 24), c)]


def save(c):
    return [(frame(6, 6, 26, 26, 2.2), c), (rect(11, 6, 21, 12), c), (circle(16, 19, 3.2), c)]


TOOLS = [("pen", pen), ("highlighter", highlighter), ("line", line), ("arrow", arrow),
         ("rectangle", rectangle), ("ellipse", ellipse), ("text", text), ("eraser", eraser),
         ("undo", undo), ("clear", clear), ("save", save)]


def picture(path, shapes, background):
    c = Canvas(SIZE, SIZE)
    if background is not None:
        c.shape(round_rect(1, 1, SIZE - 1, SIZE - 1, 5), background)
    for inside, color in shapes:
        c.shape(inside, color)
    c.png(path)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "images")
    os.makedirs(out, exist_ok=True)
    for tool, shapes in TOOLS:
        for state, background, color in STATES:
            picture(os.path.join(out, "anno_%s_%s.png" % (tool, state)), shapes(color), background)


if __name__ == "__main__":
    main()
