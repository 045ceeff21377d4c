#!/usr/bin/env python3
"""Develop the linear Radiance render into the 8-bit panel PNG.

The plate sits close to white, so caustics under the glass run several
times brighter than it. A straight clip would blow them out; instead the
top of the range rolls off like a film shoulder, then a little grain
dithers the quantisation so the gradient on the plate doesn't band.

usage: develop.py IN.hdr OUT.png
"""
import sys

import numpy as np
from PIL import Image

KNEE = 0.86        # linear level where the shoulder starts, just above the plate
CEILING = 0.97     # what infinitely bright maps to, below 8-bit white
GRAIN = 0.45       # std of the dither, in 8-bit steps


def read_hdr(path):
    with open(path, "rb") as f:
        data = f.read()
    pos = 0
    width = height = None
    while True:
        end = data.index(b"\n", pos)
        line = data[pos:end].decode("ascii", "replace")
        pos = end + 1
        if line.startswith("-Y "):
            fields = line.split()
            height, width = int(fields[1]), int(fields[3])
            if fields[2] != "+X":
                raise ValueError("unsupported orientation: " + line)
            break
        if line.startswith("FORMAT=") and "32-bit_rle_rgbe" not in line:
            raise ValueError("unsupported format: " + line)
    buf = np.frombuffer(data, dtype=np.uint8, offset=pos)
    rgbe = np.empty((height, width, 4), dtype=np.uint8)
    i = 0
    for y in range(height):
        if buf[i] == 2 and buf[i + 1] == 2 and (buf[i + 2] << 8 | buf[i + 3]) == width:
            i += 4
            for c in range(4):
                x = 0
                while x < width:
                    n = int(buf[i])
                    i += 1
                    if n > 128:
                        n -= 128
                        rgbe[y, x:x + n, c] = buf[i]
                        i += 1
                    else:
                        rgbe[y, x:x + n, c] = buf[i:i + n]
                        i += n
                    x += n
        else:  # flat scanline
            rgbe[y] = buf[i:i + 4 * width].reshape(width, 4)
            i += 4 * width
    e = rgbe[..., 3].astype(np.int32)
    scale = np.where(e > 0, np.ldexp(1.0, e - 136), 0.0)
    return rgbe[..., :3].astype(np.float64) * scale[..., None]


def shoulder(lin):
    # roll off on the brightest channel so a saturated red keeps its hue
    peak = lin.max(axis=2, keepdims=True)
    room = CEILING - KNEE
    rolled = KNEE + room * (1.0 - np.exp(-(peak - KNEE) / room))
    gain = np.where(peak > KNEE, rolled / np.maximum(peak, 1e-9), 1.0)
    return lin * gain


def srgb(lin):
    lin = np.clip(lin, 0.0, 1.0)
    return np.where(lin <= 0.0031308, 12.92 * lin, 1.055 * np.power(lin, 1 / 2.4) - 0.055)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    lin = read_hdr(sys.argv[1])
    out = srgb(shoulder(lin)) * 255.0
    out += np.random.default_rng(19).normal(0.0, GRAIN, out.shape[:2])[..., None]
    img = Image.fromarray(np.clip(np.rint(out), 0, 255).astype(np.uint8), "RGB")
    img.save(sys.argv[2], optimize=True)


if __name__ == "__main__":
    main()
