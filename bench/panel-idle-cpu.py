#!/usr/bin/env python3
"""What an open panel costs a user, against its floor: the Standalone on a private
X display (Xvfb with openbox), its panel at 1024 x 384 and at 2048 x 768, and the
process's CPU time per second of wall time over a stretch where nothing moves, then
over one where a knob turns (a mouse-wheel step on Frequency every 50 ms, as
automation would move it). Beside it, in the same run and the same way, the floor:
kem19-panel-floor, a bare framework window of the same size repainting the same
cached picture of the panel every 33 ms and nothing else. Prints kem19 / floor.
Not a test: the figures depend on the machine.

usage: panel-idle-cpu.py STANDALONE FLOOR KEM19_SNAPSHOT [SECONDS]
"""

import os
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "thirdparty"))
from panel import centre, editor_layout  # noqa: E402
from xsession import XSession, settled_geometry  # noqa: E402

BASE = (1024, 384)
SIZES = [(1024, 384), (2048, 768)]
TARGET_TIMES_FLOOR = 1.2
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


def measure(x, tmp, command, title, seconds, knob):
    """{size: (idle %, turning %)} for one program's window."""
    app = subprocess.Popen(command, env={**x.env, "HOME": tmp},
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    figures = {}
    try:
        top, window = x.innermost_window(title)
        _, _, w, h = settled_geometry(x, window)
        chrome = (w - BASE[0], h - BASE[1])
        for width, height in SIZES:
            x.x("xdotool", "windowsize", top, str(width + chrome[0]), str(height + chrome[1]))
            wx, wy, w, h = settled_geometry(x, window)
            panel = (w - chrome[0], h - chrome[1])
            time.sleep(2)  # past the first frames at this size

            knob_x = wx + chrome[0] // 2 + knob[0] * panel[0] / BASE[0]
            knob_y = wy + chrome[1] + knob[1] * panel[1] / BASE[1]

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
            figures[(width, height)] = (idle, turning, panel)
    finally:
        app.terminate()
        app.wait(timeout=20)
    return figures


def main():
    standalone, floor, snapshot = (Path(a).resolve() for a in sys.argv[1:4])
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 30.0
    knob = centre(editor_layout(snapshot)["knobs"][0]["area"])  # Frequency's slider
    failed = False
    with tempfile.TemporaryDirectory(prefix="kem19-idle-") as tmp, XSession(tmp, screen="2560x1440") as x:
        ours = measure(x, tmp, [str(standalone)], "kem19", seconds, knob)
        bare = measure(x, tmp, [str(floor), str(BASE[0]), str(BASE[1])], "kem19 floor", seconds, knob)
    print(f"Panel open, Xvfb + openbox; CPU time per wall second over {seconds:.0f} s, "
          f"the Standalone against the bare window (target idle <= {TARGET_TIMES_FLOOR:.1f} x the floor)")
    for size in SIZES:
        idle, turning, panel = ours[size]
        floor_idle, floor_turning, _ = bare[size]
        ratio = idle / floor_idle if floor_idle > 0 else float("inf")
        verdict = "PASS" if ratio <= TARGET_TIMES_FLOOR else "FAIL"
        failed |= verdict == "FAIL"
        print(f"  panel {panel[0]} x {panel[1]}: idle {idle:6.2f} % (floor {floor_idle:5.2f} %, "
              f"{ratio:4.2f} x)   knob turning {turning:6.2f} % (floor {floor_turning:5.2f} %, "
              f"{turning / floor_turning if floor_turning > 0 else float('inf'):4.2f} x)   {verdict}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
