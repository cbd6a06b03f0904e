#!/usr/bin/python3
"""Draws the product logo (a ball inside the corner marks of a clip frame) into public/ as
square PNGs of 1024, 256 and 64 pixels, and into the icon theme's sizes under data/icons/ (the
icon an install puts in the application menu). Run again only when the logo changes:
/usr/bin/python3 web/build/logo.py"""

import math
import os

import cv2
import numpy as np

BG = (14, 13, 12)        # #0c0d0e, the dark theme's background (BGR)
ACCENT = (74, 242, 182)  # #b6f24a, the accent
INK = (236, 238, 234)

S = 4096  # drawn large, then reduced: the reduction is the anti-aliasing


def draw():
    img = np.zeros((S, S, 4), np.uint8)
    r = S // 5
    # rounded square
    cv2.rectangle(img, (r, 0), (S - r, S), BG + (255,), -1)
    cv2.rectangle(img, (0, r), (S, S - r), BG + (255,), -1)
    for cx, cy in ((r, r), (S - r, r), (r, S - r), (S - r, S - r)):
        cv2.circle(img, (cx, cy), r, BG + (255,), -1)
    # corner marks of the clip frame
    m, arm, w = S * 0.2, S * 0.16, int(S * 0.045)
    for sx, sy in ((1, 1), (-1, 1), (1, -1), (-1, -1)):
        x0 = m if sx > 0 else S - m
        y0 = m if sy > 0 else S - m
        p = (int(x0), int(y0))
        cv2.line(img, p, (int(x0 + sx * arm), int(y0)), ACCENT + (255,), w)
        cv2.line(img, p, (int(x0), int(y0 + sy * arm)), ACCENT + (255,), w)
    # the ball: a ring with a pentagon at its heart and five seams
    c, rad = S // 2, int(S * 0.2)
    cv2.circle(img, (c, c), rad, INK + (255,), int(S * 0.035))
    pent = [(c + rad * 0.42 * math.sin(2 * math.pi * k / 5), c - rad * 0.42 * math.cos(2 * math.pi * k / 5)) for k in range(5)]
    cv2.fillPoly(img, [np.array(pent, np.int32)], INK + (255,))
    for x, y in pent:
        dx, dy = x - c, y - c
        n = math.hypot(dx, dy)
        cv2.line(img, (int(x), int(y)), (int(c + dx / n * rad), int(c + dy / n * rad)), INK + (255,), int(S * 0.025))
    # the outer patches, cut by the ball's edge
    patches = np.zeros((S, S), np.uint8)
    for k in range(5):
        a = 2 * math.pi * k / 5
        px, py = c + rad * 0.98 * math.sin(a), c - rad * 0.98 * math.cos(a)
        pts = [(px + rad * 0.3 * math.sin(a + 2 * math.pi * j / 5), py - rad * 0.3 * math.cos(a + 2 * math.pi * j / 5)) for j in range(5)]
        cv2.fillPoly(patches, [np.array(pts, np.int32)], 255)
    disc = np.zeros((S, S), np.uint8)
    cv2.circle(disc, (c, c), rad, 255, -1)
    img[(patches > 0) & (disc > 0)] = INK + (255,)
    return img


ICON_NAME = "app.korvane.korvane"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "public")
    icons = os.path.join(here, "..", "..", "data", "icons", "hicolor")
    files = [(os.path.join(out, name), size) for size, name in ((1024, "logo.png"), (256, "logo-256.png"), (64, "logo-64.png"))]
    files += [(os.path.join(icons, f"{n}x{n}", "apps", f"{ICON_NAME}.png"), n) for n in ICON_SIZES]
    big = draw()
    for path, size in files:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        small = cv2.resize(big, (size, size), interpolation=cv2.INTER_AREA)
        cv2.imwrite(path, small, [cv2.IMWRITE_PNG_COMPRESSION, 9])


if __name__ == "__main__":
    main()
