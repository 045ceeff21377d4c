#!/usr/bin/python3
"""The Standalone's audio callback, probed where users run it: on a JACK server, with
its panel open and its controls moved from the keyboard all the while.

The probe library, preloaded, runs each of the server's process callbacks inside a
probe window; from the device's own callback down to the plug-in's, not one block may
allocate, free, lock, wait or make a system call. The Standalone is then closed as a
user closes it, and the probe's report read.

usage: standalone_realtime.py STANDALONE PROBE_LIBRARY
"""

import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "thirdparty"))

import jalv_host as jh  # noqa: E402
from panel import saved_parameters  # noqa: E402
from standalone_jack import CLIENT, SETTINGS  # noqa: E402
from xsession import XSession, settled_geometry, wait_for  # noqa: E402

RATE, PERIOD = 48000, 1024
DRIVE_S = 8
# Every control, over and over: Tab walks the panel's controls, the arrows move the
# focused knob, space flips the BYPASS switch when it has the focus.
KEYS = ["Tab", "Up", "Up", "Down", "Up", "space"] * 4
DEFAULTS = {"frequencyHz": 60.0, "boostDb": 0.0, "outputDb": 0.0}


def read_report(path):
    lines = path.read_text().splitlines()
    figures = {}
    for line in lines:
        word, _, value = line.partition(" ")
        if value.isdigit() and word in ("live", "blocks", "events", "allocations", "frees", "blocking"):
            figures[word] = int(value)
    return figures, [line for line in lines if line.split(" ")[0] not in figures]


def main():
    binary, probe = Path(sys.argv[1]), Path(sys.argv[2]).resolve()
    with tempfile.TemporaryDirectory(prefix="kem19-standalone-rt-") as tmp:
        work = Path(tmp)
        (work / ".config").mkdir()
        (work / ".config" / "kem19.settings").write_text(SETTINGS.format(rate=RATE, period=PERIOD))
        report = work / "rtprobe.txt"
        env = {"LD_PRELOAD": str(probe), "KEM19_RTPROBE_REPORT": str(report)}
        with jh.JackServer(work, RATE, PERIOD), XSession(work) as x, \
                x.program([binary], work, "standalone.log", env=env) as app:
            wait_for(lambda: f"{CLIENT}:out_2" in jh.jack_ports() or app.poll() is not None, 30,
                     "the Standalone's JACK ports")
            if app.poll() is not None:
                print("the Standalone exited:\n" + (work / "standalone.log").read_text(errors="replace"))
                return 1
            top, _ = x.innermost_window(CLIENT)
            settled_geometry(x, top)
            x.x("xdotool", "windowactivate", "--sync", top)
            presses, end = 0, time.monotonic() + DRIVE_S
            while time.monotonic() < end:
                x.x("xdotool", "key", "--delay", "15", *KEYS)
                presses += len(KEYS)
            x.keep_screenshot("standalone-realtime.png")
            # Closed as a user closes it, so the probe's report is written at exit.
            x.x("xdotool", "key", "alt+F4")
            try:
                app.wait(timeout=30)
            except subprocess.TimeoutExpired:
                print("the Standalone did not close")
                return 1

        if not report.exists():
            print("the probe wrote no report:\n" + (work / "standalone.log").read_text(errors="replace"))
            return 1
        figures, events = read_report(report)
        blocks = figures.get("blocks", 0)
        print(f"{presses} key presses over {DRIVE_S} s; {blocks} blocks of {PERIOD} frames at {RATE} Hz")
        print(f"in the audio callback: {figures.get('allocations')} allocations, {figures.get('frees')} frees, "
              f"{figures.get('blocking')} locks, waits or system calls")
        for line in events:
            print("  " + line)

        # The state saved at exit shows the keys reached the controls.
        saved = saved_parameters(work / ".config" / "kem19.settings")
        moved = [k for k, v in DEFAULTS.items() if abs(saved.get(k, v) - v) > 1e-4]
        print("saved at exit:", ", ".join(f"{k} {v:g}" for k, v in sorted(saved.items())))

        failures = []
        if len(moved) < len(DEFAULTS):
            failures.append("the keys did not move every knob: " + ", ".join(sorted(set(DEFAULTS) - set(moved))))
        if figures.get("live") != 1:
            failures.append("the probe's replacements were not in force")
        # Half the blocks the server ran while the keys were pressed: the callback really ran.
        if blocks < DRIVE_S * RATE // PERIOD // 2:
            failures.append(f"only {blocks} blocks were probed")
        if figures.get("events", -1) != 0:
            failures.append("the audio callback allocates, frees, locks, waits or makes a system call")
        for f in failures:
            print("FAILED:", f)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
