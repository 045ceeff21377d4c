#!/usr/bin/python3
"""The Standalone started on a private X display with a window manager, over a
settings file (~/.config/kem19.settings) written by hand.

Damaged: the Standalone starts all the same with its defaults, says so once (one
line on stderr naming the file, a note in its window), and keeps the damaged file
byte for byte as kem19.settings.bad beside it, replacing an older one; after a
normal quit (the note dismissed, the window closed) the settings it saved are good
and hold the defaults. Good: its saved state is restored, and nothing is said.

usage: standalone_settings.py STANDALONE
"""

import math
import subprocess
import sys
import tempfile
from pathlib import Path

from panel import PLUGIN_NAME, saved_parameters
from xsession import XSession, settled_geometry, wait_for

NOTE_TITLE = "kem19: damaged settings"
DEFAULTS = {"frequencyHz": 60.0, "boostDb": 0.0, "outputDb": 0.0, "bypass": 0.0}
RESTORED = {"frequencyHz": 120.0, "boostDb": 7.5, "outputDb": -2.5, "bypass": 1.0}


def state_text(document):
    """A document as the Standalone keeps it in its settings: wrapped as the framework
    wraps XML in a binary state (a magic word, the length, the text, a NUL), then in the
    framework's own base-64, the size, a dot, six bits a character, lowest first."""
    text = document.encode()
    blob = (0x21324356).to_bytes(4, "little") + len(text).to_bytes(4, "little") + text + b"\0"
    alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    bits = int.from_bytes(blob, "little")
    chars = "".join(alphabet[(bits >> (6 * i)) & 63] for i in range(math.ceil(len(blob) * 8 / 6)))
    return f"{len(blob)}.{chars}"


def settings_file(state):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n'
            f'  <VALUE name="filterState" val="{state}"/>\n</PROPERTIES>\n').encode()


def params_document(root, values):
    params = "".join(f'<PARAM id="{k}" value="{v}"/>' for k, v in values.items())
    return f"<{root}>{params}</{root}>"


GOOD = settings_file(state_text(params_document("DunmerePrototypeState", RESTORED)))

# name, the settings file, whether an older .bad lies beside it, whether it is damaged
CASES = [
    ("length -1", settings_file("-1.AAAA"), False, True),
    ("length 2147483647", settings_file("2147483647.AAAA"), False, True),
    ("length 3000000000", settings_file("3000000000.AAAA"), True, True),
    ("length 99999999999999999999", settings_file("99999999999999999999.AAAA"), False, True),
    ("XML cut short", GOOD[:len(GOOD) // 2], False, True),
    # The framework's XML reader never returns from this one.
    ("a processing instruction before text", GOOD.replace(b"<PROPERTIES>", b"<PROPERTIES><?kem19 x?>text"), False, True),
    ("another plug-in's state", settings_file(state_text(params_document("OtherPluginState", RESTORED))), True, True),
    ("good, Frequency 120", GOOD, False, False),
]


def note_shown(x):
    return next((win for _, win, name in x.windows() if name == NOTE_TITLE), None)


def press_until(x, window, key, gone, what):
    """A key pressed in a window until it has done its work; a press the X server drops
    under load is pressed again, as a user would."""
    for _ in range(3):
        x.x("xdotool", "windowactivate", "--sync", window, check=False)
        x.x("xdotool", "key", key)
        try:
            wait_for(gone, 20, what)
            return
        except RuntimeError:
            pass
    raise RuntimeError(f"timed out waiting for {what}")


def start_and_quit(x, binary, home, slug, damaged):
    """Starts the Standalone, dismisses its note if it shows one, closes its window as a
    user does; returns whether a note showed, its exit status and what it printed."""
    def died():
        if app.poll() is not None:
            last = (home / "standalone.log").read_text(errors="replace").strip().splitlines()[-1:]
            raise RuntimeError(f"it exited with status {app.returncode} before its window showed: {last}")

    note = None
    with x.program([binary], home, "standalone.log") as app:
        # A Standalone that dies as it starts is told at once, with its last words.
        wait_for(lambda: app.poll() is not None or any(n == PLUGIN_NAME for _, _, n in x.windows()), 30, "the window")
        died()
        try:
            top, _ = x.innermost_window(PLUGIN_NAME)
        except RuntimeError:
            died()
            raise
        settled_geometry(x, top)
        if damaged:
            wait_for(lambda: note_shown(x) is not None, 30, "the note")
        note = note_shown(x)
        x.keep_screenshot(f"settings-{slug}.png")
        if note:
            press_until(x, note, "Return", lambda: note_shown(x) is None, "the note to close")
        # The window manager asks the window to close; the Standalone saves and quits.
        press_until(x, top, "alt+F4", lambda: app.poll() is not None, "the Standalone to quit")
    return note is not None, app.returncode, (home / "standalone.log").read_text(errors="replace")


def check(x, binary, work, name, content, older_bad, damaged):
    slug = "".join(c if c.isalnum() else "-" for c in name.lower())
    home = work / slug
    config = home / ".config"
    config.mkdir(parents=True)
    settings, bad = config / "kem19.settings", config / "kem19.settings.bad"
    settings.write_bytes(content)
    if older_bad:
        bad.write_bytes(b"an older damaged file\n")

    try:
        noted, status, log = start_and_quit(x, binary, home, slug, damaged)
    except RuntimeError as e:
        return [f"{name}: {e}"]

    said = [line for line in log.splitlines() if str(settings) in line]
    print(f"{name}: exit status {status}, note {'shown' if noted else 'not shown'}, said {said}")
    failures = []
    if status != 0:
        failures.append(f"exit status {status}")
    if noted != damaged:
        failures.append(f"the note {'did not show' if damaged else 'showed'}")
    if damaged and not (len(said) == 1 and str(bad) in said[0]):
        failures.append(f"stderr: wanted one line naming {settings} and {bad}, saw {said}")
    if not damaged and said:
        failures.append(f"stderr said {said}")
    if damaged and (not bad.exists() or bad.read_bytes() != content):
        failures.append(f"{bad.name} is not the damaged file byte for byte")
    if not damaged and bad.exists():
        failures.append(f"{bad.name} was made from a good file")

    wanted = DEFAULTS if damaged else RESTORED
    try:
        saved = saved_parameters(settings)
    except Exception as e:  # whatever makes the saved file unreadable is the failure
        saved = f"unreadable ({type(e).__name__}: {e})"
    print(f"{name}: saved {saved}")
    if not (isinstance(saved, dict) and saved.keys() == wanted.keys()
            and all(abs(saved[k] - v) < 1e-4 for k, v in wanted.items())):
        failures.append(f"saved {saved}, wanted {wanted}")
    return [f"{name}: {f}" for f in failures]


def main():
    binary = Path(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory(prefix="kem19-settings-") as tmp:
        work = Path(tmp)
        with XSession(work) as x:
            for case in CASES:
                failures += check(x, binary, work, *case)
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
