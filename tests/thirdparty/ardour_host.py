#!/usr/bin/python3
"""Runs the VST3 in Ardour, headless, and compares Ardour's exports with kem19-render.

Ardour's Lua tool builds a session whose track plays a probe signal through
kem19 with set parameters, saves it and exports it faster than real time. Then
it opens the saved session again and exports it: as saved, with kem19's own
state blob as the only record of its settings, and with kem19 bypassed.

usage: ardour_host.py VST3_BUNDLE KEM19_RENDER
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

import audio_compare as ac

HERE = Path(__file__).resolve().parent / "ardour"
SECONDS = 3.0
RATE = 48000
# Plain value for kem19-render, and the normalised one Ardour's VST3 host sets
# (the ranges are linear: 60..180 Hz, 0..10 dB, -10..10 dB).
SETTINGS = {"Frequency": (120, 0.5), "Boost": (7.5, 0.75), "Output": (-2.5, 0.375)}
RENDER_FLAGS = {"Frequency": "--frequency", "Boost": "--boost", "Output": "--output"}
ATTEMPTS = 3


class StepFailed(Exception):
    pass


def probe_signal(seconds, rate):
    """What kem19_probe_signal.lua plays on the timeline, sample for sample."""
    n = np.arange(int(seconds * rate), dtype=np.int64)
    t = n / rate - 0.25
    k = np.log(10) / 2.0
    left = 0.4 * np.sin(2 * np.pi * 30 * (np.exp(k * t) - 1) / k)
    with np.errstate(over="ignore"):
        z = n.astype(np.uint64) + np.uint64(0x9E3779B97F4A7C15)
        z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
        z = z ^ (z >> np.uint64(31))
    right = 0.25 * ((z >> np.uint64(11)).astype(np.float64) / 2.0 ** 52 - 1)
    playing = (t >= 0) & (t < 2.0)
    x = np.stack([np.where(playing, left, 0), np.where(playing, right, 0)], axis=1)
    return x.astype(np.float32).astype(np.float64)


def scan_vst3(home, bundle):
    """Ardour only loads VST3s its scanner has indexed into the user's cache."""
    scanners = sorted(glob.glob("/usr/lib/ardour*/ardour-vst3-scanner"))
    if not scanners:
        raise StepFailed("no ardour-vst3-scanner")
    scanner = Path(scanners[-1])
    run = subprocess.run([str(scanner), str(bundle)], capture_output=True, text=True, timeout=120,
                         env={**os.environ, "HOME": str(home), "LD_LIBRARY_PATH": str(scanner.parent)})
    if run.returncode != 0 or not list(home.glob(".cache/ardour*/vst/*.v3i")):
        raise StepFailed(f"Ardour's VST3 scanner rejected the bundle ({run.returncode}):\n"
                         + run.stdout + run.stderr)


def judge(y, reference, block):
    """ok, or glitch: Ardour's own export damage, or fail; with the figures."""
    lag = ac.lag_of(y, reference)
    diff = ac.max_difference(y, reference, lag)
    if diff <= ac.TOLERANCE:
        return "ok", diff, lag
    bad = np.nonzero(ac.frame_errors(y, reference, lag) > ac.TOLERANCE)[0]
    # ardour7-lua now and then exports a garbage sample or two at the start of a
    # process block, with or without kem19 on the track (seen with Ardour's own
    # a-EQ too). A plug-in cannot do that: its filters would carry it on.
    if bad.size and np.all((bad >= block) & (bad % block < 2)):
        return "glitch", diff, lag
    return "fail", diff, lag


def strip_parameter_values(session):
    """Leaves kem19's own state blob as the only record of its settings.

    Ardour saves both and restores from either, so a broken blob would go unnoticed.
    """
    path = session / "kem19.ardour"
    text = path.read_text()
    vst3 = re.search(r"<vst3 .*?</vst3>", text, re.S)
    stripped = re.sub(r"\s*<Port id=\"\d+\" value=\"[^\"]*\"/>", "", vst3.group(0))
    path.write_text(text[:vst3.start()] + stripped + text[vst3.end():])


def run_step(work, home, step, reference, extra=()):
    """Runs one step until Ardour exports it undamaged; judged by the file, not the exit code."""
    # The dry session is a throwaway; the others share the one create saves.
    session = work / ("dry-session" if step == "dry" else "session")
    out = work / "export"
    for attempt in range(1, ATTEMPTS + 1):
        if step in ("dry", "create"):
            shutil.rmtree(session, ignore_errors=True)
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir()
        run = subprocess.run(["ardour7-lua", str(HERE / "kem19_session.lua"), step, str(session),
                              str(out), str(SECONDS), *extra],
                             capture_output=True, text=True, timeout=300,
                             env={**os.environ, "HOME": str(home)})
        log = run.stdout + run.stderr
        block = re.search(r"kem19-step: block (\d+)", log)
        if not block or "kem19-step: exporting" not in log:
            # Everything up to here loads, configures or restores kem19: no excuses.
            raise StepFailed(f"{step}: Ardour failed before exporting ({run.returncode}):\n{log}")
        files = list(out.glob("*.wav"))
        if len(files) == 1:
            y, rate = ac.read(files[0])
            if rate == RATE and y.shape == (int(SECONDS * RATE), 2):
                verdict, diff, lag = judge(y, reference, int(block.group(1)))
                if verdict != "glitch":
                    if run.returncode != 0:
                        print(f"{step}: ardour7-lua exited with {run.returncode} after a complete export")
                    return verdict, diff, lag
                print(f"{step}: attempt {attempt}: Ardour's export has garbage at block starts; again")
                continue
        # Known: ardour7-lua can corrupt its heap around an export, whatever it plays.
        print(f"{step}: attempt {attempt}: no complete export (exit {run.returncode}); again")
    raise StepFailed(f"{step}: no undamaged export in {ATTEMPTS} attempts:\n{log}")


def main():
    bundle, render = Path(sys.argv[1]), sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory(prefix="kem19-ardour-") as tmp:
        work = Path(tmp)
        home = work / "home"
        config = home / ".config" / "ardour7"
        (config / "scripts").mkdir(parents=True)
        (config / "export").mkdir()
        shutil.copy(HERE / "kem19_probe_signal.lua", config / "scripts")
        shutil.copy(HERE / "kem19-float.format", config / "export")
        shutil.copy(HERE / "kem19-float.preset", config / "export")
        # Ardour's VST3 search path is fixed: ~/.vst3 and /usr/lib/vst3.
        shutil.copytree(bundle, home / ".vst3" / bundle.name, symlinks=True)

        probe = probe_signal(SECONDS, RATE)
        ac.write(work / "probe.wav", probe, RATE)
        flags = [a for k, (plain, _) in SETTINGS.items() for a in (RENDER_FLAGS[k], str(plain))]
        subprocess.run([render, str(work / "probe.wav"), str(work / "expected.wav"), *flags],
                       check=True, capture_output=True)
        rendered = ac.read(work / "expected.wav")[0]
        params = [f"{k}={norm}" for k, (_, norm) in SETTINGS.items()]
        # what is checked, the Lua step, its arguments, done to the saved session first,
        # what the export must equal
        steps = [
            ("dry", "dry", (), None, probe, "probe signal"),  # the harness itself: no kem19 yet
            ("create", "create", params, None, rendered, "render"),
            ("reload", "reload", (), None, rendered, "render"),
            ("reload from kem19's state", "reload", (), strip_parameter_values, rendered, "render"),
            ("bypass", "bypass", (), None, probe, "probe signal"),
        ]
        try:
            scan_vst3(home, home / ".vst3" / bundle.name)
            for what, step, extra, prepare, reference, name in steps:
                if prepare:
                    prepare(work / "session")
                verdict, diff, lag = run_step(work, home, step, reference, extra)
                print(f"{what}: max |Ardour - {name}| = {diff:.3g} "
                      f"(peak {ac.level(reference):.3g}, lag {lag}) {verdict}")
                if verdict != "ok":
                    failures.append(what)
        except StepFailed as e:
            failures.append(str(e))
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
