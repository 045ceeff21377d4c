#!/usr/bin/python3
"""Runs the LV2 bundle in GStreamer's lv2 element, as a pipeline on the command line.

GStreamer makes each control port a property of the element, and starts every
toggle at off whatever the plug-in declares: the host's switch must still start on,
so kem19 set without enabled= shapes the sound. Its output must be kem19-render's,
sample for sample; the switch set to 0 and BYPASS on give the input back.

usage: gstreamer_host.py LV2_BUNDLE KEM19_RENDER
"""

import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

import audio_compare as ac
from ffmpeg_host import SETTINGS, expected_output
from jalv_host import private_lv2_path

# name, properties, what the output must equal
CASES = [
    ("shaped, the switch left to its default", {**SETTINGS}, "render"),
    ("the host's switch off", {**SETTINGS, "enabled": 0}, "input"),
    ("the host's switch on", {**SETTINGS, "enabled": 1}, "render"),
    ("bypass", {**SETTINGS, "bypass": "true"}, "input"),
    ("defaults", {}, "input"),
]
RATE = 48000


def element_name(env):
    """The element GStreamer made of kem19, from its listing of the lv2 plug-ins."""
    run = subprocess.run(["gst-inspect-1.0", "lv2"], capture_output=True, text=True, timeout=60, env=env)
    found = re.search(r"^\s*(\S+): kem19$", run.stdout, re.M)
    if not found:
        raise RuntimeError("GStreamer lists no kem19 element:\n" + run.stdout + run.stderr)
    return found.group(1)


def gst_launch(env, element, source, target, properties):
    # Stereo 32-bit float throughout: audioconvert only (de)interleaves it.
    pipeline = ["filesrc", f"location={source}", "!", "wavparse", "!", "audioconvert", "!", element,
                *[f"{k}={v}" for k, v in properties.items()],
                "!", "audioconvert", "!", "audio/x-raw,format=F32LE", "!", "wavenc", "!", "filesink", f"location={target}"]
    run = subprocess.run(["gst-launch-1.0", "-q", *pipeline], capture_output=True, text=True, timeout=120, env=env)
    if run.returncode != 0:
        raise RuntimeError(f"gst-launch-1.0 exited with {run.returncode}:\n{run.stdout}{run.stderr}")


def main():
    bundle, render = Path(sys.argv[1]), sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory(prefix="kem19-gstreamer-") as tmp:
        work = Path(tmp)
        # Only this bundle, and a registry of its own, never the user's.
        env = {"LV2_PATH": str(private_lv2_path(bundle, work)), "PATH": "/usr/bin:/bin",
               "GST_REGISTRY": str(work / "registry.bin"), "HOME": str(work)}
        try:
            element = element_name(env)
        except RuntimeError as e:
            print("FAILED:", e)
            return 1
        print(f"the element: {element}")
        source = work / "in.wav"
        ac.write(source, ac.test_signal(RATE, lead_s=0.05, body_s=2.0, tail_s=0.5), RATE)
        for name, properties, reference in CASES:
            out = work / "out.wav"
            try:
                gst_launch(env, element, source, out, properties)
            except RuntimeError as e:
                failures.append(f"{name}: {e}")
                continue
            y, got_rate = ac.read(out)
            controls = {k: v for k, v in properties.items() if k in SETTINGS}
            expected = expected_output(work, render, source, controls, reference)
            if got_rate != RATE or y.shape != expected.shape:
                failures.append(f"{name}: {y.shape} at {got_rate} Hz, not {expected.shape} at {RATE} Hz")
                continue
            diff = float(np.max(np.abs(y - expected)))
            verdict = "ok" if diff == 0.0 else "FAIL"
            print(f"{name}: {len(y)} frames, max |gstreamer - {reference}| = {diff:.3g} {verdict}")
            if verdict != "ok":
                failures.append(name)
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
