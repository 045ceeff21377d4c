#!/usr/bin/python3
"""Runs the LV2 bundle through ffmpeg's lv2 filter, as a user of the command line does.

ffmpeg offers an LV2 plug-in no options at all, hands it blocks of whatever length
its decoder produced, and sets it only through its control ports (c=symbol=value).
Its output must be kem19-render's, sample for sample.

usage: ffmpeg_host.py LV2_BUNDLE LV2_URI KEM19_RENDER
"""

import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

import audio_compare as ac
from jalv_host import private_lv2_path

SETTINGS = {"frequencyHz": 100, "boostDb": 10, "outputDb": -3}

# name, sample rate, controls, what the output must equal
CASES = [
    ("shaped", 48000, SETTINGS, "render"),
    ("bypass port", 48000, {**SETTINGS, "bypass": 1}, "input"),
    ("host switch off", 48000, {**SETTINGS, "enabled": 0}, "input"),
    ("defaults", 48000, {}, "input"),
    ("44.1 kHz passes dry", 44100, SETTINGS, "input"),
]


def ffmpeg(lv2_path, uri, source, target, controls):
    escaped = uri.replace(":", "\\\\:")
    spec = f"lv2=p={escaped}"
    if controls:
        spec += ":c=" + "|".join(f"{k}={v}" for k, v in controls.items())
    run = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", str(source),
                          "-af", spec, "-c:a", "pcm_f32le", str(target)],
                         capture_output=True, text=True, timeout=120, env={"LV2_PATH": str(lv2_path), "PATH": "/usr/bin:/bin"})
    if run.returncode != 0:
        raise RuntimeError(f"ffmpeg exited with {run.returncode}:\n{run.stderr}")
    if run.stderr.strip():
        print(run.stderr.strip())


def expected_output(work, render, source, controls, reference):
    if reference == "input":
        return ac.read(source)[0]
    return ac.render(render, source, work / "expected.wav", controls, "--float")


def main():
    bundle, uri, render = Path(sys.argv[1]), sys.argv[2], sys.argv[3]
    failures = []
    with tempfile.TemporaryDirectory(prefix="kem19-ffmpeg-") as tmp:
        work = Path(tmp)
        lv2_path = private_lv2_path(bundle, work)
        for name, rate, controls, reference in CASES:
            # Stereo 32-bit float, so nothing but the plug-in changes a sample.
            source = work / f"in-{rate}.wav"
            ac.write(source, ac.test_signal(rate, lead_s=0.05, body_s=2.0, tail_s=0.5), rate)
            out = work / "out.wav"
            try:
                ffmpeg(lv2_path, uri, source, out, controls)
            except RuntimeError as e:
                failures.append(f"{name}: {e}")
                continue
            y, got_rate = ac.read(out)
            expected = expected_output(work, render, source, controls, reference)
            if got_rate != rate or y.shape != expected.shape:
                failures.append(f"{name}: {y.shape} at {got_rate} Hz, not {expected.shape} at {rate} Hz")
                continue
            diff = float(np.max(np.abs(y - expected)))
            verdict = "ok" if diff == 0.0 else "FAIL"
            print(f"{name}: {len(y)} frames, max |ffmpeg - {reference}| = {diff:.3g} {verdict}")
            if verdict != "ok":
                failures.append(name)
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
