#!/usr/bin/python3
"""kem19's panel in real hosts on a private X display with a window manager, used
as a user uses it: the LV2 bundle in jalv.gtk3 on a dummy JACK server, and the
Standalone.

jalv-bypass: the panel's BYPASS button, clicked with the mouse, lights up and passes
        the input through bit for bit; clicked again, the shaping returns. After
        each click the host's own bypass port holds what the panel shows, as a
        preset jalv saves (Presets > Save Preset) records it; the other ports keep
        the values jalv set.

jalv-resize: the window manager makes the window any size from the panel's smallest,
        640 x 240, to its largest, 2048 x 768, by a resize request and by a drag
        on the window's frame, and the panel fills it at 8 : 3. A drag on the
        panel's own corner must not leave the window unable to shrink again
        (jalv's embedding, suil, does not resize a window the plug-in asks it to).

jalv-keys: after a click on the bare panel, the keys reach it: Tab, Up, Up raise
        Frequency two steps, Tab, Return, "-4", Return types an Output value, Tab,
        Tab, Space light BYPASS; jalv's ports hold the new values.

standalone-resize: a drag on the panel's corner makes the Standalone's window as
        small and as large as the panel goes, at 8 : 3.

standalone-keys: the Standalone, used by keyboard only (real X key events), takes
        the same keys without a click; the state it saves when its window is
        closed holds the new values.

usage: panel.py jalv-bypass LV2_BUNDLE LV2_URI KEM19_RENDER KEM19_SNAPSHOT
       panel.py jalv-resize LV2_BUNDLE LV2_URI
       panel.py jalv-keys LV2_BUNDLE LV2_URI
       panel.py standalone-resize STANDALONE
       panel.py standalone-keys STANDALONE
"""

import json
import os
import re
import signal as signals
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET
from pathlib import Path

import jalv_host as jh
from xsession import XSession, settled_geometry

PLUGIN_NAME = "kem19"  # jalv's window title
SETTINGS = {"frequencyHz": 120, "boostDb": 7.5, "outputDb": -2.5}
BASE_WIDTH, BASE_HEIGHT = 1024, 384


def editor_layout(snapshot):
    """Where the editor puts its controls, in design units, as kem19-snapshot prints it."""
    return json.loads(subprocess.run([snapshot, "--layout"], check=True, capture_output=True, text=True).stdout)


def centre(area):
    x, y, w, h = area
    return x + w / 2, y + h / 2


class PanelInJalv:
    """jalv.gtk3 showing kem19's panel, with its parameters set by port symbol."""

    def __init__(self, x, work, lv2_path, uri):
        self.x, self.work = x, work
        cmd = ["jalv.gtk3", "--jack-name", jh.CLIENT, uri]
        for k, v in SETTINGS.items():
            cmd[1:1] = ["-c", f"{k}={v}"]
        self.log = work / "jalv.log"
        # Its preset dialog saves in the home folder.
        self.proc = subprocess.Popen(cmd, stdout=self.log.open("w"), stderr=subprocess.STDOUT,
                                     env={**os.environ, "DISPLAY": x.env["DISPLAY"], "LV2_PATH": str(lv2_path),
                                          "HOME": str(work)})
        self.presets = 0

    def __enter__(self):
        jh.wait_for_ports(self.work, self.proc)
        self.top, self.panel = self.x.innermost_window(PLUGIN_NAME)
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.send_signal(signals.SIGINT)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def at(self, design_x, design_y):
        """Where a point of the panel's design space is on the screen."""
        x, y, w, h = self.x.geometry(self.panel)
        return x + design_x * w / BASE_WIDTH, y + design_y * h / BASE_HEIGHT

    def port_values(self):
        """The host's control port values, as jalv saves them in a preset: its Presets
        menu, Save Preset, a name, Save."""
        self.presets += 1
        name = f"probe{self.presets}"
        tx, ty, _, _ = self.x.geometry(self.top)
        self.x.click(tx + 70, ty + 10)  # the menu bar's "Presets"
        self.x.x("xdotool", "key", "Down", "Return")
        dialog = self.x.x("xdotool", "search", "--sync", "--name", "Save Preset").split()[0]
        self.x.x("xdotool", "windowactivate", "--sync", dialog)
        self.x.x("xdotool", "type", name)
        dx, dy, dw, dh = self.x.geometry(dialog)
        preset = self.work / f"kem19_{name}.preset.lv2" / f"{name}.ttl"
        for _ in range(3):  # until the Save button, greyed while the name is empty, takes it
            time.sleep(0.3)
            self.x.click(dx + dw - 51, dy + dh - 24)
            try:
                jh.wait_for(preset.exists, 3, "the preset")
                break
            except RuntimeError:
                pass
        # jalv may still be writing the file it has just created.
        values = {}

        def complete():
            values.clear()
            values.update((sym, float(v)) for sym, v in
                          re.findall(r'lv2:symbol "(\w+)" ;\s*pset:value (\S+)', preset.read_text()))
            return all(k in values for k in (*SETTINGS, "bypass", "enabled"))

        try:
            jh.wait_for(complete, 3, "the whole preset")
        except RuntimeError:
            pass
        return values


def lit(rgb):
    """The button's red (0xB6211D) while on, a faint veil over the pale panel while off."""
    r, g, b = rgb
    return r > 140 and g < 90 and b < 90


def bypass(bundle, uri, render, snapshot):
    failures = []
    button = centre(editor_layout(snapshot)["bypass"])
    with tempfile.TemporaryDirectory(prefix="kem19-panel-") as tmp:
        work = Path(tmp)
        lv2_path = jh.private_lv2_path(bundle, work)
        signal, seconds = jh.make_signal(work)
        shaped = jh.expected_output(work, render, signal, SETTINGS, "render")
        dry = jh.expected_output(work, render, signal, SETTINGS, "input")

        with XSession(work) as x, jh.JackServer(work) as jack, PanelInJalv(x, work, lv2_path, uri) as panel:
            # Its label's left edge would read as dark text; the button's own face is sampled.
            # Both are measured anew each time: on a busy machine the host may still be
            # placing the panel.
            face = lambda: panel.at(button[0] - 32, button[1])
            steps = [("shaped", False, shaped), ("bypassed by the panel", True, dry),
                     ("shaped again", True, shaped)]
            for name, click, expected in steps:
                on = expected is dry
                shows = lambda: lit(x.pixel(*face())) == on
                # A click the X server drops under load is clicked again, as a user would;
                # one that lands late and toggles twice still fails below.
                for attempt in range(3 if click else 0):
                    x.click(*panel.at(*button))
                    try:
                        jh.wait_for(shows, 5, f"the button to show {on}")
                        break
                    except RuntimeError:
                        print(f"{name}: click {attempt + 1} not seen")
                try:
                    jh.wait_for(shows, 5, f"the button to show {on}")
                except RuntimeError as e:
                    failures.append(f"{name}: {e}; the button reads {x.pixel(*face())}")
                x.keep_screenshot(f"panel-{name.replace(' ', '-')}.png")
                diff, lag = jh.judged(jack, lambda: jh.record_through(work, signal, seconds), expected)
                if lit(x.pixel(*face())) != on:
                    failures.append(f"{name}: the button went back while the audio played")
                verdict = "ok" if diff <= jh.ac.TOLERANCE else "FAIL"
                print(f"{name}: max |jalv - {'input' if on else 'render'}| = {diff:.3g} (lag {lag}) {verdict}")
                if verdict != "ok":
                    failures.append(name)

                ports = panel.port_values()
                wanted = {**{k: float(v) for k, v in SETTINGS.items()}, "bypass": 1.0 if on else 0.0, "enabled": 1.0}
                seen = {k: ports.get(k) for k in wanted}
                print(f"{name}: the host's ports {seen}")
                if seen != wanted:
                    failures.append(f"{name}: the host's ports are {seen}, not {wanted}")
    return failures


def panel_size(x, window):
    """The panel inside the plug-in's window: the wrapper fills what it leaves black."""
    shot = x.work / "window.png"
    x.x("import", "-window", window, str(shot))
    out = x.x("convert", str(shot), "-bordercolor", "black", "-border", "1", "-fuzz", "8%", "-trim",
              "-format", "%w %h", "info:")
    return tuple(int(v) for v in out.split())


def frame_of(x, window):
    return re.search(r"Parent window id: (0x[0-9a-f]+)", x.x("xwininfo", "-children", "-id", window)).group(1)


def resize(bundle, uri):
    failures = []
    with tempfile.TemporaryDirectory(prefix="kem19-resize-") as tmp:
        work = Path(tmp)
        lv2_path = jh.private_lv2_path(bundle, work)
        # Room for the largest panel and more, so only the panel's limits stop the window.
        with XSession(work, screen="2560x1440") as x, jh.JackServer(work), PanelInJalv(x, work, lv2_path, uri) as jalv:
            _, _, top_w, top_h = settled_geometry(x, jalv.top)
            _, _, w, h = settled_geometry(x, jalv.panel)
            menu = top_h - h  # jalv's own rows above the panel

            def window_manager(width, height):
                x.x("xdotool", "windowsize", jalv.top, str(width), str(height + menu))

            def frame_drag(dw, dh):
                window_manager(BASE_WIDTH, BASE_HEIGHT)
                settled_geometry(x, jalv.panel)
                fx, fy, fw, fh = x.geometry(frame_of(x, jalv.top))
                x.drag(fx + fw - 3, fy + fh - 2, fx + fw - 3 + dw, fy + fh - 2 + dh)

            def corner_drag(dw, dh):
                px, py, _, _ = x.geometry(jalv.panel)
                pw, ph = panel_size(x, jalv.panel)
                x.drag(px + pw - 4, py + ph - 4, px + pw - 4 + dw, py + ph - 4 + dh)

            # what is done, and the panel it must leave
            steps = [
                ("opened", lambda: None, (1024, 384)),
                ("window manager: smallest", lambda: window_manager(640, 240), (640, 240)),
                ("window manager: below the smallest", lambda: window_manager(400, 150), (640, 240)),
                ("frame dragged inwards", lambda: frame_drag(-500, -200), (640, 240)),
                ("window manager: largest", lambda: window_manager(2048, 768), (2048, 768)),
                ("window manager: beyond the largest", lambda: window_manager(2300, 900), (2048, 768)),
                ("window manager: not 8 : 3", lambda: window_manager(1300, 400), (1067, 400)),
                ("panel corner dragged outwards", lambda: (window_manager(BASE_WIDTH, BASE_HEIGHT),
                                                           settled_geometry(x, jalv.panel),
                                                           corner_drag(200, 75)), None),
                ("window manager: smallest after that", lambda: window_manager(640, 240), (640, 240)),
            ]
            for name, act, wanted in steps:
                act()
                settled_geometry(x, jalv.panel)
                _, _, top_w, top_h = x.geometry(jalv.top)
                seen = panel_size(x, jalv.panel)
                x.keep_screenshot(f"resize-{re.sub(r'[^a-z0-9]+', '-', name)}.png")
                ok = wanted is None or abs(seen[0] - wanted[0]) <= 1 and abs(seen[1] - wanted[1]) <= 1
                print(f"{name}: window {top_w} x {top_h - menu} (+{menu}), panel {seen[0]} x {seen[1]}"
                      f"{'' if wanted is None else f', wanted {wanted[0]} x {wanted[1]}'} {'ok' if ok else 'FAIL'}")
                if not ok:
                    failures.append(name)
    return failures


def standalone_resize(binary):
    failures = []
    with tempfile.TemporaryDirectory(prefix="kem19-standalone-") as tmp:
        work = Path(tmp)
        with XSession(work, screen="2560x1440") as x, x.program([binary], work, "standalone.log"):
            _, window = x.innermost_window(PLUGIN_NAME)
            wx, wy, w, h = settled_geometry(x, window)
            # Its border, and the title bar and message bar above the panel.
            chrome_w, chrome_h = w - BASE_WIDTH, h - BASE_HEIGHT
            for name, (dw, dh), wanted in [("corner dragged inwards", (-600, -225), (640, 240)),
                                           ("corner dragged outwards", (1600, 600), (2048, 768))]:
                wx, wy, w, h = x.geometry(window)
                x.drag(wx + w - 4, wy + h - 4, wx + w - 4 + dw, wy + h - 4 + dh)
                _, _, w, h = settled_geometry(x, window)
                seen = (w - chrome_w, h - chrome_h)
                x.keep_screenshot(f"standalone-{name.replace(' ', '-')}.png")
                ok = seen == wanted
                print(f"{name}: panel {seen[0]} x {seen[1]}, wanted {wanted[0]} x {wanted[1]} {'ok' if ok else 'FAIL'}")
                if not ok:
                    failures.append(name)
    return failures


# Keys as a user presses them, and the values they leave.
KEY_STEPS = [("Tab Up Up", ["Tab", "Up", "Up"]),
             ("Tab Return -4 Return", ["Tab", "Return", "minus", "4", "Return"]),
             ("Tab Tab Space", ["Tab", "Tab", "space"])]


def press_keys(x):
    for name, keys in KEY_STEPS:
        x.x("xdotool", "key", "--delay", "80", *keys)
        time.sleep(0.3)
        print(f"pressed {name}")


def compare(seen, wanted, where):
    failures = []
    for k, v in wanted.items():
        ok = seen.get(k) is not None and abs(seen[k] - v) < 1e-4
        print(f"{where} {k} = {seen.get(k)}, wanted {v} {'ok' if ok else 'FAIL'}")
        if not ok:
            failures.append(f"{k} {where} {seen.get(k)}")
    return failures


def jalv_keys(bundle, uri):
    with tempfile.TemporaryDirectory(prefix="kem19-panel-") as tmp:
        work = Path(tmp)
        lv2_path = jh.private_lv2_path(bundle, work)
        with XSession(work) as x, jh.JackServer(work), PanelInJalv(x, work, lv2_path, uri) as panel:
            settled_geometry(x, panel.top)
            # jalv keeps the keys for its own window until the panel is clicked.
            x.click(*panel.at(300, 60))
            time.sleep(0.3)
            press_keys(x)
            x.keep_screenshot("jalv-keys.png")
            wanted = {**{k: float(v) for k, v in SETTINGS.items()}, "frequencyHz": SETTINGS["frequencyHz"] + 0.2,
                      "outputDb": -4.0, "bypass": 1.0}
            return compare(panel.port_values(), wanted, "port")


def saved_parameters(settings):
    """The parameter values in the state the Standalone keeps in its settings file."""
    root = ET.parse(settings).getroot()
    state = next(v.get("val") for v in root.iter("VALUE") if v.get("name") == "filterState")
    # The framework's own encoding: the size, a dot, then six bits a character, lowest first.
    size, chars = state.split(".", 1)
    alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    bits = sum(alphabet.index(c) << (6 * i) for i, c in enumerate(chars))
    blob = (bits & ((1 << (8 * int(size))) - 1)).to_bytes(int(size), "little")
    # The framework's binary wrapping of an XML document: a magic word, the length, the text.
    length = int.from_bytes(blob[4:8], "little")
    document = ET.fromstring(blob[8:8 + length].rstrip(b"\0"))
    return {p.get("id"): float(p.get("value")) for p in document.iter("PARAM")}


def standalone_keys(binary):
    failures = []
    with tempfile.TemporaryDirectory(prefix="kem19-standalone-") as tmp:
        work = Path(tmp)
        with XSession(work) as x, x.program([binary], work, "standalone.log") as app:
            try:
                top, _ = x.innermost_window(PLUGIN_NAME)
                settled_geometry(x, top)
                x.x("xdotool", "windowactivate", "--sync", top)
                press_keys(x)
                x.keep_screenshot("standalone-keys.png")
                # Closed as a user closes it: the window manager asks, the Standalone saves and quits.
                x.x("xdotool", "key", "alt+F4")
                app.wait(timeout=20)
            except (RuntimeError, subprocess.TimeoutExpired) as e:
                failures.append(str(e))
        if not failures:
            settings = work / ".config" / "kem19.settings"
            saved = saved_parameters(settings) if settings.exists() else {}
            failures = compare(saved, {"frequencyHz": 60.2, "outputDb": -4.0, "boostDb": 0.0, "bypass": 1.0}, "saved")
    return failures


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    failures = {"jalv-bypass": lambda: bypass(Path(args[0]), args[1], args[2], args[3]),
                "jalv-resize": lambda: resize(Path(args[0]), args[1]),
                "standalone-resize": lambda: standalone_resize(Path(args[0])),
                "jalv-keys": lambda: jalv_keys(Path(args[0]), args[1]),
                "standalone-keys": lambda: standalone_keys(Path(args[0]))}[mode]()
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
