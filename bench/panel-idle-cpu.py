#!/usr/bin/env python3
"""What an open panel costs a user: the Standalone on a private X display (Xvfb
with openbox), its panel at 1024 x 384 and at 2048 x 768, and the process's CPU
time per second of wall time over a stretch where nothing moves, then over one
where a knob turns (a mouse-wheel step on Frequency every 50 ms, as automation
would move it). Not a test: the figure depends on the machine.

usage: panel-idle-cpu.py STANDALONE [SECONDS]
"""

import os
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "thirdparty"))
from xsession import XSession, settled_geometry  # noqa: E402

BASE = (1024, 384)
SIZES = [(1024, 384), (2048, 768)]
TARGET_PERCENT = 1.0
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def share_of_a_core(pid, seconds, during=None):
    stop = threading.Event()
    worker = threading.Thread(target=during, args=(stop,)) if during else None
    if worker:
        worker.start()
    start_cpu, start = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    used, wall = cpu_seconds(pid) - start_cpu, time.monotonic() - start
    stop.set()
    if worker:
        worker.join()
    return 100.0 * used / wall


def main():
    binary = Path(sys.argv[1]).resolve()
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
    failed = False
    with tempfile.TemporaryDirectory(prefix="kem19-idle-") as tmp, XSession(tmp, screen="2560x1440") as x:
        app = subprocess.Popen([str(binary)], env={**x.env, "HOME": tmp},
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            top, window = x.innermost_window("kem19")
            _, _, w, h = settled_geometry(x, window)
            chrome = (w - BASE[0], h - BASE[1])
            print(f"Standalone, panel open, Xvfb + openbox; CPU time per wall second over {seconds:.0f} s "
                  f"(target idle <= {TARGET_PERCENT:.1f} % of a core)")
            for width, height in SIZES:
                x.x("xdotool", "windowsize", top, str(width + chrome[0]), str(height + chrome[1]))
                wx, wy, w, h = settled_geometry(x, window)
                panel = (w - chrome[0], h - chrome[1])
                time.sleep(2)  # past the first frames at this size

                # Frequency's knob, in design units 112..272 x 114..274 of the panel.
                knob_x = wx + chrome[0] // 2 + 192 * panel[0] / BASE[0]
                knob_y = wy + chrome[1] + 194 * panel[1] / BASE[1]

                def turn(stop):
                    x.x("xdotool", "mousemove", "--sync", str(round(knob_x)), str(round(knob_y)))
                    step = 0
                    while not stop.is_set():
                        x.x("xdotool", "click", "4" if (step // 20) % 2 == 0 else "5")
                        step += 1
                        time.sleep(0.05)

                idle = share_of_a_core(app.pid, seconds)
                turning = share_of_a_core(app.pid, seconds, turn)
                x.x("xdotool", "mousemove", "0", "0")
                verdict = "PASS" if idle <= TARGET_PERCENT else "FAIL"
                failed |= verdict == "FAIL"
                print(f"  panel {panel[0]} x {panel[1]}: idle {idle:6.2f} %   knob turning {turning:6.2f} %   {verdict}")
                x.screenshot(Path(tmp) / "shot.png")
        finally:
            app.terminate()
            app.wait(timeout=20)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
