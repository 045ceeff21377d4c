#!/usr/bin/python3
"""The Windows Standalone under Wine opens its window with the panel painted in it,
and the screenshot of that window is kept.

usage: standalone_panel.py STATE KEM19_EXE SCREENSHOT
"""

import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
from PIL import Image

from wine_session import WINE, attach, settled_geometry

TITLE = "kem19"


def main():
    state, exe, shot = Path(sys.argv[1]), sys.argv[2], Path(sys.argv[3])
    with tempfile.TemporaryDirectory(prefix="kem19-standalone-") as work:
        x = attach(state, work)
        log = Path(work) / "standalone.log"
        proc = subprocess.Popen([WINE, exe], env=x.env, stdout=log.open("w"), stderr=subprocess.STDOUT)
        try:
            # On a busy machine Wine first maps a 1 x 1 window of that title, and can
            # replace it after it has stood for a while: wait for the panel's.
            deadline = time.monotonic() + 90
            while True:
                window, _ = x.innermost_window(TITLE, seconds=60)
                try:
                    left, top, width, height = settled_geometry(x, window)
                except subprocess.CalledProcessError:
                    left = top = width = height = 0
                if (width >= 640 and height >= 240) or time.monotonic() > deadline:
                    break
                print(f"the window {window} is {width} x {height} or gone; looking again")
                time.sleep(0.5)
            screen = Image.open(x.screenshot(Path(work) / "screen.png")).convert("RGB")
            picture = screen.crop((left, top, left + width, top + height))
            picture.save(shot)
        finally:
            proc.terminate()
            proc.wait(timeout=30)
    print(f"the Standalone's window: {width} x {height}, saved as {shot}")

    # The panel's photograph fills the window below the Standalone's own bar: many
    # colours, and neither a blank nor a black window.
    pixels = np.asarray(picture, dtype=np.float64)
    colours = len(np.unique(pixels.reshape(-1, 3), axis=0))
    if width < 640 or height < 240:
        sys.exit(f"the window is {width} x {height}, smaller than the panel's smallest size")
    if colours < 2000 or pixels.std() < 10:
        sys.exit(f"the window shows no panel: {colours} colours, spread {pixels.std():.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
