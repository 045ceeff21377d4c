#!/usr/bin/python3
"""kem19 in Debian's Audacity 3.2.4, as a user meets it there.

Audacity opens a 48 kHz stereo file on a private X display, with the bundle on its
LV2_PATH, and everything is done as a user does it, from the keyboard and the mouse
(its scripting pipe can lose a command's answer for good):
- its plug-in scan lists kem19, valid and enabled;
- Select All, then Effect > kem19... opens a dialog that shows the panel itself
  (the window inside it, at the panel's proportions, shows its photograph);
- keys pressed on the panel move Frequency and Output;
- Apply, then Export Audio: the file equals kem19-render with the values the keys
  set, to within the export's 16 bits.

usage: audacity_host.py LV2_BUNDLE KEM19_RENDER
"""

import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

import audio_compare as ac
import jalv_host as jh
from xsession import XSession, settled_geometry, wait_for

URI = "https://zorven.audio/plugins/kem19"
RATE = 48000
# Tab Up Up: Frequency 0.2 Hz up; Tab Return -4 Return: Output typed in; as the Standalone's keys.
KEYS = [["Tab", "Up", "Up"], ["Tab", "Return", "minus", "4", "Return"]]
AFTER_KEYS = {"frequencyHz": 60.2, "boostDb": 0.0, "outputDb": -4.0}
# 16-bit export, with Audacity's dither: a few steps of 2^-15.
TOLERANCE = 4.0 / 32768


def configure(home):
    """Audacity's settings: a temporary folder of its own, no dither on export."""
    config = home / ".config" / "audacity"
    config.mkdir(parents=True)
    (home / "tmp").mkdir()
    (config / "audacity.cfg").write_text(f"[Directories]\nTempDir={home / 'tmp'}\n"
                                         "[Quality]\nDitherAlgorithmChoice=None\nHQDitherAlgorithmChoice=None\n")


def english_locale(work):
    """Audacity 3.2 aborts without a UTF-8 locale; the machine may have none compiled."""
    locales = work / "locale"
    locales.mkdir()
    subprocess.run(["localedef", "-i", "en_US", "-f", "UTF-8", str(locales / "en_US.UTF-8")],
                   check=False, capture_output=True)
    return {"LOCPATH": str(locales), "LANG": "en_US.UTF-8", "LC_ALL": "en_US.UTF-8"}


def registered(home):
    """kem19's entry in Audacity's plug-in registry, as key=value pairs."""
    registry = home / ".config" / "audacity" / "pluginregistry.cfg"
    entries, entry = [], {}
    for line in registry.read_text().splitlines() if registry.exists() else []:
        if line.startswith("["):
            entries.append(entry := {})
        elif "=" in line:
            k, v = line.split("=", 1)
            entry[k] = v
    return next((e for e in entries if e.get("Path") == URI), {})


def panel_window(x, dialog):
    """The deepest window in the dialog at the panel's proportions (1024 by 384)."""
    rows = x.windows()
    start = next(i for i, r in enumerate(rows) if r[1] == dialog)
    best = None
    for depth, win, _ in rows[start + 1:]:
        if depth <= rows[start][0]:
            break
        _, _, w, h = x.geometry(win)
        if w >= 500 and h > 0 and abs(w / h - 1024 / 384) < 0.05 and (best is None or depth > best[0]):
            best = (depth, win)
    return best[1] if best else None


def looks_like_the_panel(x, window):
    """The photograph, not an empty window: bright on average, and far from flat."""
    shot = x.work / "panel.png"
    x.x("import", "-window", window, str(shot))
    out = x.x("convert", str(shot), "-colorspace", "gray", "-format", "%[fx:mean] %[fx:standard_deviation]", "info:")
    mean, spread = (float(v) for v in out.split())
    print(f"the panel's window {window}: mean {mean:.3f}, spread {spread:.3f}")
    return mean > 0.3 and spread > 0.05


def main():
    bundle, render = sys.argv[1:3]
    failures = []
    with tempfile.TemporaryDirectory(prefix="kem19-audacity-") as tmp:
        work = Path(tmp)
        home = work / "home"
        configure(home)
        lv2_path = jh.private_lv2_path(Path(bundle), work)
        signal = ac.test_signal(RATE, 0.05, 1.0, 0.05)
        source = work / "in.wav"
        ac.write(source, signal, RATE)
        expected = work / "expected.wav"
        want = ac.render(render, source, expected, AFTER_KEYS)
        exported = work / "out.wav"

        # Audacity cannot start in a folder holding an lv2 folder of its own.
        os.chdir(home)
        env = {"LV2_PATH": str(lv2_path), **english_locale(work)}
        with XSession(work) as x, x.program(["audacity", source], home, "audacity.log", env=env):
            key = lambda *keys: x.x("xdotool", "key", "--delay", "150", *keys)
            found = lambda title: x.x("xdotool", "search", "--onlyvisible", "--name", title, check=False).split()
            wait_for(lambda: found(f"^{source.stem}$"), 60, "Audacity's window with the file")
            try:
                wait_for(lambda: registered(home).get("Valid") == "1", 30, "kem19 in the registry")
            except RuntimeError:
                pass
            entry = registered(home)
            print(f"the registry's kem19: {entry}")
            if entry.get("Valid") != "1" or entry.get("Enabled") != "1":
                failures.append(f"kem19 is not valid and enabled in Audacity's registry: {entry}")

            for welcome in found("^Welcome to Audacity"):
                x.x("xdotool", "windowclose", welcome, check=False)
            project = found(f"^{source.stem}$")[0]  # its title changes once the audio is changed
            x.x("xdotool", "windowactivate", "--sync", project)
            # Select All; the Effect menu (alt+c), its last entry: the plug-ins, kem19 the only one.
            key("ctrl+a", "alt+c", "End", "Return")
            dialog, _ = x.innermost_window("kem19", seconds=60)
            settled_geometry(x, dialog)
            panel = None
            try:
                wait_for(lambda: (w := panel_window(x, dialog)) is not None and looks_like_the_panel(x, w), 30,
                         "the panel in the effect's dialog")
                panel = panel_window(x, dialog)
            except RuntimeError as e:
                failures.append(str(e))
            x.keep_screenshot("audacity-panel.png")

            if panel is not None:
                px, py, pw, ph = x.geometry(panel)
                x.click(px + pw * 300 / 1024, py + ph * 60 / 384)  # the bare panel, for the keys
                time.sleep(0.3)
                for keys in KEYS:
                    key(*keys)
                    time.sleep(0.3)
                x.keep_screenshot("audacity-keys.png")
                # The dialog's Apply: the right button of the row above the panel.
                x.click(px + pw - 48, py - 25)
                wait_for(lambda: not found("^kem19$"), 30, "the dialog to close after Apply")

                # File > Export Audio: the name typed over the one offered, then the tags' OK.
                x.x("xdotool", "windowactivate", "--sync", project)
                key("ctrl+shift+e")
                wait_for(lambda: found("^Export Audio$"), 30, "the export dialog")
                x.x("xdotool", "windowactivate", "--sync", found("^Export Audio$")[0])
                key("ctrl+a")
                x.x("xdotool", "type", "--delay", "20", str(exported))
                key("Return")
                wait_for(lambda: found("^Edit Metadata Tags$"), 30, "the tags dialog")
                x.x("xdotool", "windowactivate", "--sync", found("^Edit Metadata Tags$")[0])
                key("Return")
                wait_for(lambda: exported.exists() and not found("^Export") and not found("^Edit Metadata"), 60,
                         "the exported file")
                time.sleep(1)
                got = ac.read(exported)[0]
                diff = float(np.max(np.abs(got[:len(want)] - want))) if len(got) >= len(want) else float("inf")
                moved = float(np.max(np.abs(want - signal)))
                print(f"max |Audacity - kem19-render {AFTER_KEYS}| = {diff:.3g}; the keys' change is {moved:.3g}")
                if not diff <= TOLERANCE:
                    failures.append(f"Apply rendered other than the panel shows (max difference {diff:.3g})")

    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
