#!/usr/bin/python3
"""Measure the panel artwork and compare it with the layout the editor paints on.

usage: check_geometry.py PANEL_PNG KEM19_SNAPSHOT

The editor's layout is what `KEM19_SNAPSHOT --layout` prints. Everything is
reported in design units (image pixels / 2). Prints one row per measurement and
exits 1 if any is out of tolerance.
"""
import json
import struct
import subprocess
import sys
import zlib
from pathlib import Path

import numpy as np
from PIL import Image

SCALE = 2  # image pixels per design unit
SIZE = (2048, 768)

# upper left and lower right plate patches: (x0, y0, x1, y1), expected RGB
PLATE = [
    ("plate upper left", (40, 60, 70, 90), (238, 230, 225)),
    ("plate lower right", (950, 300, 980, 330), (230, 222, 218)),
]
PLATE_TOL = 4

# screws: centre; all the same size
SCREWS = [(26, 29), (998, 29), (25, 357), (998, 358)]
SCREW_D = 18
SCREW_TOL = 2

# printed scales: centre, radius, tick count, tick length
SCALES = [
    ("freq", (190, 200), 99, 48, 7),
    ("output", (511, 231), 64, 40, 5),
    ("boost", (829, 201), 100, 48, 7),
]
SCALE_TOL = 3

# knobs, in the editor's order: outer diameter (ring for the big ones, lobe tips for
# the small); each sits at the centre of its scale
KNOB_DIAMETERS = [160, 97, 164]
KNOB_TOL = 4

# where the editor paints what changes (readouts, status line, button), the
# photograph must be plain
PLAIN_MAX_STD = 2.5
PLAIN_MIN_LUMA = 200


class Report:
    def __init__(self):
        self.rows = []
        self.failed = False

    def add(self, what, measured, expected, ok):
        self.rows.append((what, measured, expected, "ok" if ok else "FAIL"))
        self.failed |= not ok

    def print(self):
        widths = [max(len(str(r[i])) for r in self.rows + [("check", "measured", "expected", "")])
                  for i in range(4)]
        line = "  ".join("%-*s" for _ in widths)
        print(line % sum(zip(widths, ("check", "measured", "expected", "")), ()))
        for r in self.rows:
            print(line % sum(zip(widths, map(str, r)), ()))


def png_header(path):
    data = Path(path).read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise ValueError("not a PNG")
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", data[16:29])
    if zlib.crc32(data[12:29]) != struct.unpack(">I", data[29:33])[0]:
        raise ValueError("corrupt IHDR")
    has_trns = b"tRNS" in data
    return width, height, depth, colour, interlace, has_trns


def luma(img):
    return img @ np.array([0.2126, 0.7152, 0.0722])


def polar_mask(shape, centre, r0, r1):
    ys, xs = np.mgrid[0:shape[0], 0:shape[1]]
    x = (xs + 0.5) / SCALE - centre[0]
    y = (ys + 0.5) / SCALE - centre[1]
    r = np.hypot(x, y)
    return (r >= r0) & (r <= r1), x, y


def fit_circle(x, y):
    # algebraic least squares: x^2 + y^2 = 2ax + 2by + c
    a = np.c_[2 * x, 2 * y, np.ones_like(x)]
    sol, *_ = np.linalg.lstsq(a, x * x + y * y, rcond=None)
    cx, cy = sol[0], sol[1]
    return cx, cy, np.sqrt(sol[2] + cx * cx + cy * cy)


def measure_scale(lum, centre, radius, ticks, tick_len):
    """Circle fitted to the ink, then the ticks counted half way down their length."""
    dark = lum < 120
    ring, x, y = polar_mask(lum.shape, centre, radius - 2.5, radius + 4)
    sel = dark & ring
    cx, cy, r = fit_circle(x[sel], y[sel])
    # refit on the line alone, now that we know where it is
    near, x2, y2 = polar_mask(lum.shape, (centre[0] + cx, centre[1] + cy), r - 1.5, r + 1.5)
    sel = dark & near
    cx2, cy2, r = fit_circle(x2[sel], y2[sel])
    cx, cy = centre[0] + cx + cx2, centre[1] + cy + cy2

    # sample a circle through the middle of the ticks; clockwise from 12 o'clock
    n = 7200
    theta = np.arange(n) * 2 * np.pi / n
    rm = r - tick_len / 2
    px = np.clip(((cx + rm * np.sin(theta)) * SCALE).astype(int), 0, lum.shape[1] - 1)
    py = np.clip(((cy - rm * np.cos(theta)) * SCALE).astype(int), 0, lum.shape[0] - 1)
    on = lum[py, px] < 140
    starts = np.flatnonzero(on & ~np.roll(on, 1))
    ends = np.flatnonzero(~on & np.roll(on, 1))
    if len(starts) == 0:
        return cx, cy, r, 0, 180.0
    if ends[0] < starts[0]:
        ends = np.roll(ends, -1)
    mids = (starts + ((ends - starts) % n) / 2) * 360.0 / n
    step = 360.0 / ticks
    phase = np.abs((mids + step / 2) % step - step / 2).max()
    return cx, cy, r, len(starts), phase


def measure_screw(img, centre):
    """Bare metal is neutral grey where the plate and its shadows are warm."""
    x0, y0 = (centre[0] - 14) * SCALE, (centre[1] - 14) * SCALE
    patch = img[y0:y0 + 28 * SCALE, x0:x0 + 28 * SCALE]
    metal = patch[..., 0] - patch[..., 2] < 5
    ys, xs = np.nonzero(metal)
    if len(xs) == 0:
        return 0.0, 0.0, 0.0
    area = len(xs) / SCALE ** 2
    return ((x0 + xs.mean() + 0.5) / SCALE, (y0 + ys.mean() + 0.5) / SCALE,
            2 * np.sqrt(area / np.pi))


def measure_knob(lum, centre, diameter):
    """Centre from the five-fold symmetry of the cap's edges; diameter from the outermost edge."""
    gy, gx = np.gradient(lum)
    grad = np.hypot(gx, gy)
    radius = diameter / 2

    r = np.linspace(0.35 * radius, 1.08 * radius, 48)
    t = np.linspace(0, 2 * np.pi / 5, 90, endpoint=False)
    rr, tt = np.meshgrid(r, t)

    def sample(cx, cy, angle):
        px = (cx + rr * np.cos(tt + angle)) * SCALE - 0.5
        py = (cy + rr * np.sin(tt + angle)) * SCALE - 0.5
        x0, y0 = np.floor(px).astype(int), np.floor(py).astype(int)
        fx, fy = px - x0, py - y0
        g = grad
        return ((g[y0, x0] * (1 - fx) + g[y0, x0 + 1] * fx) * (1 - fy)
                + (g[y0 + 1, x0] * (1 - fx) + g[y0 + 1, x0 + 1] * fx) * fy)

    def asymmetry(cx, cy):
        s = np.stack([sample(cx, cy, k * 2 * np.pi / 5) for k in range(5)])
        return s.var(axis=0).mean() / (s.mean() ** 2 + 1e-9)

    best = centre
    for span, step in ((8, 1.0), (1.5, 0.25)):
        grid = np.arange(-span, span + step / 2, step)
        cands = [(best[0] + dx, best[1] + dy) for dx in grid for dy in grid]
        best = min(cands, key=lambda c: asymmetry(*c))

    # outermost sharp edge per direction, looking only towards the light: the
    # shadow and the caustics lie the other way. Lobe tips / ring rim set it.
    sharp = grad > 12
    rays = np.linspace(np.pi * 0.85, np.pi * 1.65, 240)
    rs = np.arange(0.5 * radius, radius + 6, 0.25)
    px = ((best[0] + np.outer(np.cos(rays), rs)) * SCALE).astype(int)
    py = ((best[1] + np.outer(np.sin(rays), rs)) * SCALE).astype(int)
    hits = sharp[py, px]
    outer = np.where(hits.any(axis=1), rs[hits.shape[1] - 1 - np.argmax(hits[:, ::-1], axis=1)], 0)
    return best[0], best[1], 2 * np.percentile(outer, 95)


def editor_layout(snapshot):
    return json.loads(subprocess.run([snapshot, "--layout"], check=True, capture_output=True, text=True).stdout)


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    path, snapshot = sys.argv[1], sys.argv[2]
    layout = editor_layout(snapshot)
    rep = Report()

    w, h, depth, colour, interlace, trns = png_header(path)
    rep.add("size", "%d x %d" % (w, h), "%d x %d" % SIZE, (w, h) == SIZE)
    rep.add("bit depth", depth, 8, depth == 8)
    rep.add("colour type", colour, "2 (RGB, no alpha)", colour == 2 and not trns)
    rep.add("interlace", interlace, 0, interlace == 0)
    if rep.failed:
        rep.print()
        return 1

    img = np.asarray(Image.open(path).convert("RGB")).astype(np.float64)
    lum = luma(img)

    for name, (x0, y0, x1, y1), want in PLATE:
        got = img[y0 * SCALE:y1 * SCALE, x0 * SCALE:x1 * SCALE].reshape(-1, 3).mean(axis=0)
        ok = bool(np.all(np.abs(got - want) <= PLATE_TOL))
        rep.add(name + " RGB", "%.0f, %.0f, %.0f" % tuple(got), "%d, %d, %d +-%d" % (*want, PLATE_TOL), ok)

    for centre in SCREWS:
        cx, cy, d = measure_screw(img, centre)
        off = np.hypot(cx - centre[0], cy - centre[1])
        rep.add("screw %d,%d" % centre, "%.1f, %.1f  d %.1f" % (cx, cy, d),
                "+-%d, d %d +-%d" % (SCREW_TOL, SCREW_D, SCREW_TOL),
                off <= SCREW_TOL and abs(d - SCREW_D) <= SCREW_TOL)

    scale_centres = []
    for name, centre, radius, ticks, tick_len in SCALES:
        cx, cy, r, count, phase = measure_scale(lum, centre, radius, ticks, tick_len)
        scale_centres.append((cx, cy))
        off = np.hypot(cx - centre[0], cy - centre[1])
        rep.add(name + " scale centre", "%.1f, %.1f" % (cx, cy),
                "%d, %d +-%d" % (*centre, SCALE_TOL), off <= SCALE_TOL)
        rep.add(name + " scale radius", "%.1f" % r, "%d +-%d" % (radius, SCALE_TOL),
                abs(r - radius) <= SCALE_TOL)
        rep.add(name + " scale ticks", count, ticks, count == ticks)
        rep.add(name + " tick angle error", "%.2f deg" % phase, "< 1 deg", phase < 1.0)

    for knob, diameter, scale_centre in zip(layout["knobs"], KNOB_DIAMETERS, scale_centres):
        name = knob["name"]
        cx, cy, d = measure_knob(lum, scale_centre, diameter)
        off = np.hypot(cx - scale_centre[0], cy - scale_centre[1])
        rep.add(name + " knob centre", "%.1f, %.1f" % (cx, cy),
                "scale's %.1f, %.1f +-%d" % (*scale_centre, KNOB_TOL), off <= KNOB_TOL)
        rep.add(name + " knob diameter", "%.1f" % d, "%d +-%d" % (diameter, KNOB_TOL),
                abs(d - diameter) <= KNOB_TOL)
        # The slider takes the mouse where the knob is seen, and the pointer turns on the cap.
        x, y, w, h = knob["area"]
        rep.add(name + " knob under its slider", "%.1f, %.1f" % (cx, cy),
                "in %g, %g, %g x %g" % (x, y, w, h), x <= cx <= x + w and y <= cy <= y + h)
        px, py = knob["centre"]
        pivot = np.hypot(px - cx, py - cy)
        rep.add(name + " pointer pivot on the cap", "%.1f from centre" % pivot, "<= %.1f" % (d / 2),
                pivot <= d / 2)

    changing = [(k["name"] + " readout", k["readout"]) for k in layout["knobs"]]
    changing += [("status line", layout["status"]), ("bypass button", layout["bypass"])]
    for name, (x, y, w, h) in changing:
        area = lum[int(y * SCALE):int((y + h) * SCALE), int(x * SCALE):int((x + w) * SCALE)]
        ok = area.std() <= PLAIN_MAX_STD and area.min() >= PLAIN_MIN_LUMA
        rep.add(name + " area plain", "std %.2f, min %.0f" % (area.std(), area.min()),
                "std <= %.1f, min >= %d" % (PLAIN_MAX_STD, PLAIN_MIN_LUMA), ok)

    rep.print()
    return 1 if rep.failed else 0


if __name__ == "__main__":
    sys.exit(main())
