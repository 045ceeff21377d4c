#!/usr/bin/python3
"""Runs the VST3 or the LV2 in Ardour, headless, and compares Ardour's exports with
kem19-render.

Ardour's Lua tool builds a session whose track plays a probe signal through
kem19 with set parameters, saves it and exports it faster than real time. Then
it opens the saved session again and exports it: as saved, with kem19's own
state blob as the only record of its settings, and with kem19 switched off by
Ardour's own switch. The LV2, whose BYPASS is a port apart from that switch, plays
the switch off and BYPASS clicked on and off, saved and reopened, and BYPASS on with
the switch off and on again: dry throughout. It also plays a session whose Boost is
automated from 0 to 10 dB, and reopens a session kem19 0.2.0 saved, when its
parameters were not yet ports, as saved and as saved with the switch off. In the
VST3 the switch is the Bypass parameter itself: BYPASS clicked off turns it on.

usage: ardour_host.py VST3 VST3_BUNDLE KEM19_RENDER
       ardour_host.py LV2 LV2_BUNDLE KEM19_RENDER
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
# Plain value for kem19-render and the LV2's ports, and the normalised one Ardour's
# VST3 host sets (the ranges are linear: 60..180 Hz, 0..10 dB, -10..10 dB).
SETTINGS = {"Frequency": (120, 0.5), "Boost": (7.5, 0.75), "Output": (-2.5, 0.375)}
RENDER_FLAGS = {"Frequency": "--frequency", "Boost": "--boost", "Output": "--output"}
# Boost's automation in the LV2 session: 0 dB until this second, then up to 10 dB
# over 10 ms (Ardour keeps automation in ticks of a beat, 12.5 samples here).
AUTOMATED_AT, AUTOMATION_RAMP = 1.25, 0.01
# What kem19 0.2.0 saved: the probe through kem19 at SETTINGS, parameters in its state alone.
SESSION_020 = HERE / "session-0.2.0"
JUCE_DIGITS = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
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


def verdict(errors, block):
    """ok, glitch (Ardour's own export damage) or fail, from each frame's error."""
    if float(np.max(errors)) <= ac.TOLERANCE:
        return "ok"
    bad = np.flatnonzero(errors > ac.TOLERANCE)
    # ardour7-lua now and then exports a garbage sample or two at the start of a
    # process block, with or without kem19 on the track (seen with Ardour's own
    # a-EQ too). A plug-in cannot do that: its filters would carry it on.
    if np.all((bad >= block) & (bad % block < 2)):
        return "glitch"
    print(f"  {bad.size} frames differ, the first at {bad[:4].tolist()}; offsets in Ardour's {block}-frame "
          f"blocks: {sorted(set((bad % block).tolist()))[:8]}")
    return "fail"


def judge(y, reference, block):
    """ok, glitch or fail, with the figures."""
    lag = ac.lag_of(y, reference)
    diff = ac.max_difference(y, reference, lag)
    if diff <= ac.TOLERANCE:
        return "ok", diff, lag
    return verdict(ac.frame_errors(y, reference, lag), block), diff, lag


def strip_parameter_values(session):
    """Leaves kem19's own state blob as the only record of its settings.

    Ardour saves both and restores from either, so a broken blob would go unnoticed.
    """
    path = session / "kem19.ardour"
    text = path.read_text()
    plugin = re.search(r"<vst3 .*?</vst3>|<Processor [^>]*name=\"kem19\".*?</Processor>", text, re.S)
    stripped = re.sub(r"\s*<Port (id|symbol)=\"\w+\" value=\"[^\"]*\"/>", "", plugin.group(0))
    stripped = re.sub(r"(<Controllable [^>]*) value=\"[^\"]*\"", r"\1", stripped)
    path.write_text(text[:plugin.start()] + stripped + text[plugin.end():])


def copy_of(source):
    return lambda session: shutil.copytree(source, session)


def juce_base64(blob):
    """The framework's text form of bytes: the size, a dot, six bits a character, lowest first."""
    bits = int.from_bytes(blob, "little")
    return f"{len(blob)}." + "".join(JUCE_DIGITS[(bits >> (6 * i)) & 63] for i in range(-(-len(blob) * 8 // 6)))


def from_juce_base64(text):
    size, chars = text.split(".", 1)
    bits = sum(JUCE_DIGITS.index(c) << (6 * i) for i, c in enumerate(chars))
    return (bits & ((1 << (8 * int(size))) - 1)).to_bytes(int(size), "little")


def switched_off_020(session):
    """The 0.2.0 session as 0.2.0 saved it once Ardour's switch was off: that switch's port
    at 0, and Bypass on in kem19's state, since 0.2.0 made the switch its Bypass."""
    shutil.copytree(SESSION_020, session)

    def replace_once(path, pattern, replacement):
        text, n = re.subn(pattern, replacement, path.read_text())
        if n != 1:
            raise StepFailed(f"0.2.0 session: {pattern} matched {n} times in {path.name}")
        path.write_text(text)

    def bypass_on(m):
        blob = from_juce_base64(m.group(2))
        on = blob.replace(b'<PARAM id="bypass" value="0.0"/>', b'<PARAM id="bypass" value="1.0"/>')
        if on == blob:
            raise StepFailed("0.2.0 session: its state has no Bypass off")
        return m.group(1) + juce_base64(on) + m.group(3)

    replace_once(session / "kem19.ardour", r'(<Port symbol="enabled" value=")1"', r'\g<1>0"')
    replace_once(session / "kem19.ardour", r'(<Controllable [^>]* value=")1(" parameter="8" symbol="enabled")',
                 r"\g<1>0\2")
    replace_once(next(session.glob("plugins/*/state*/state.ttl")), r'(StateString> ")([^"]*)(")', bypass_on)


def judge_automation(y, before, after, block):
    """ok, glitch or fail, with the figures: before the automated ramp the export is the
    first render, once it and the plug-in's own 10 ms ramp are over, the second."""
    lag = ac.lag_of(y, after)
    start, end = (int(t * RATE) + lag for t in (AUTOMATED_AT, AUTOMATED_AT + AUTOMATION_RAMP))
    margin = 2 * block + 480
    errors = np.zeros(len(y))
    errors[:start - margin] = ac.frame_errors(y, before, lag)[:start - margin]
    errors[end + margin:] = ac.frame_errors(y, after, lag)[end + margin:]
    return verdict(errors, block), float(np.max(errors)), lag


def run_step(work, home, what, step, session, judged, format_args, env):
    """Runs one step until Ardour exports it undamaged; judged by the file, not the exit code."""
    out = work / "export"
    for attempt in range(1, ATTEMPTS + 1):
        if step in ("dry", "create"):
            shutil.rmtree(session, ignore_errors=True)
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir()
        run = subprocess.run(["ardour7-lua", str(HERE / "kem19_session.lua"), step, str(session),
                              str(out), str(SECONDS), *format_args],
                             capture_output=True, text=True, timeout=300,
                             env={**os.environ, "HOME": str(home), **env})
        log = run.stdout + run.stderr
        block = re.search(r"kem19-step: block (\d+)", log)
        if not block or "kem19-step: exporting" not in log:
            # Everything up to here loads, configures or restores kem19: no excuses.
            raise StepFailed(f"{what}: Ardour failed before exporting ({run.returncode}):\n{log}")
        files = list(out.glob("*.wav"))
        if len(files) == 1:
            y, rate = ac.read(files[0])
            if rate == RATE and y.shape == (int(SECONDS * RATE), 2):
                verdict, diff, lag = judged(y, int(block.group(1)))
                if verdict != "glitch":
                    if run.returncode != 0:
                        print(f"{what}: ardour7-lua exited with {run.returncode} after a complete export")
                    return verdict, diff, lag
                print(f"{what}: attempt {attempt}: Ardour's export has garbage at block starts; again")
                continue
        # Known: ardour7-lua can corrupt its heap around an export, whatever it plays: core
        # dumps abort in free() under ~PortExportChannel as the session is destroyed, in 9
        # of 67 exports with no plug-in and 13 of 94 with kem19; kem19 sanitized, 0 of 20
        # (tests/sanitized/ardour_exports.py --format none shows it without kem19).
        print(f"{what}: attempt {attempt}: no complete export (exit {run.returncode}); again")
    raise StepFailed(f"{what}: no undamaged export in {ATTEMPTS} attempts:\n{log}")


def render(work, render_tool, settings, name):
    flags = [a for k, plain in settings.items() for a in (RENDER_FLAGS[k], str(plain))]
    subprocess.run([render_tool, str(work / "probe.wav"), str(work / name), *flags], check=True, capture_output=True)
    return ac.read(work / name)[0]


def main():
    plugin_format, bundle, render_tool = sys.argv[1], Path(sys.argv[2]), sys.argv[3]
    lv2 = plugin_format == "LV2"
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
        env = {}
        if lv2:
            # Only the bundle under test, never an installed copy.
            env["LV2_PATH"] = str(home / ".lv2")
            (home / ".lv2").mkdir()
            (home / ".lv2" / bundle.name).symlink_to(bundle.resolve())
        else:
            # Ardour's VST3 search path is fixed: ~/.vst3 and /usr/lib/vst3.
            shutil.copytree(bundle, home / ".vst3" / bundle.name, symlinks=True)

        probe = probe_signal(SECONDS, RATE)
        ac.write(work / "probe.wav", probe, RATE)
        rendered = render(work, render_tool, {k: plain for k, (plain, _) in SETTINGS.items()}, "expected.wav")
        value = 0 if lv2 else 1  # the value the format's host sets: plain or normalised
        params = [f"{k}={v[value]}" for k, v in SETTINGS.items()]
        session, automated, session_020 = work / "session", work / "automated", work / "session-0.2.0"
        switched_off, bypassed = work / "switched-off", work / "bypassed"

        def against(reference):
            return lambda y, block: judge(y, reference, block)

        # what is checked, the Lua step, the session, its settings or the actions done
        # on it, done to the saved session first, how the export is judged, against what
        steps = [
            ("dry", "dry", work / "dry-session", (), None, against(probe), "probe signal"),  # the harness itself
            ("create", "create", session, params, None, against(rendered), "render"),
            ("reload", "reload", session, (), None, against(rendered), "render"),
            ("reload from kem19's state", "reload", session, (), strip_parameter_values, against(rendered), "render"),
            ("switched off", "reload", session, ["off"], None, against(probe), "probe signal"),
        ]
        if lv2:
            unboosted = render(work, render_tool, {"Frequency": 120, "Boost": 0, "Output": -2.5}, "unboosted.wav")
            boosted = render(work, render_tool, {"Frequency": 120, "Boost": 10, "Output": -2.5}, "boosted.wav")
            automation = ["Frequency=120", "Output=-2.5", "Boost@0=0", f"Boost@{AUTOMATED_AT}=0",
                          f"Boost@{AUTOMATED_AT + AUTOMATION_RAMP}=10"]
            steps += [
                # Ardour keeps running a plug-in it has switched off, so a click on the panel
                # could turn the audio back on behind the switch's back.
                ("switched off, BYPASS on and off, saved", "reload", switched_off,
                 ["off", "Bypass=1", "Bypass=0", "is-off", "save"], copy_of(session), against(probe), "probe signal"),
                ("switched off, reopened", "reload", switched_off, ["is-off"], None, against(probe), "probe signal"),
                ("BYPASS on, switched off and on", "reload", bypassed, ["Bypass=1", "off", "on"], copy_of(session),
                 against(probe), "probe signal"),
                ("Boost automated", "create", automated, automation, None,
                 lambda y, block: judge_automation(y, unboosted, boosted, block), "render, Boost 0 then 10"),
                ("0.2.0 session reopened", "reload", session_020, (), copy_of(SESSION_020), against(rendered), "render"),
                ("0.2.0 session switched off, reopened", "reload", work / "session-0.2.0-off", ["is-off"],
                 switched_off_020, against(probe), "probe signal"),
            ]
        else:
            steps += [
                ("switched off, BYPASS off", "reload", switched_off, ["off", "is-off", "Bypass=0", "is-on"],
                 copy_of(session), against(rendered), "render"),
            ]
        try:
            if not lv2:
                scan_vst3(home, home / ".vst3" / bundle.name)
            for what, step, where, extra, prepare, judged, name in steps:
                if prepare:
                    prepare(where)
                verdict, diff, lag = run_step(work, home, what, step, where, judged, [plugin_format, *extra], env)
                print(f"{plugin_format} {what}: max |Ardour - {name}| = {diff:.3g} (lag {lag}) {verdict}")
                if verdict != "ok":
                    failures.append(what)
        except StepFailed as e:
            failures.append(str(e))
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
