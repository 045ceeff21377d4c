#!/usr/bin/python3
"""The Standalone on JACK, as a user of a JACK or PipeWire setup runs it.

On a private dummy JACK server at 48 kHz and at 44.1 kHz, with its panel open on a
private X display: the Standalone, set to JACK in its settings file, joins the
server as the client "kem19"; jack-play's signal through its inputs comes back
from its outputs bit for bit (the plug-in at its defaults); and its status line
reads "48 kHz LISTENING PROTOTYPE" (grey) at 48 kHz and the dry-safe line (red)
at 44.1 kHz.

usage: standalone_jack.py STANDALONE
"""

import subprocess
import sys
import tempfile
import time
from pathlib import Path

import audio_compare as ac
import jalv_host as jh
from xsession import XSession, wait_for

CLIENT = "kem19"
BASE = (1024, 384)
# Where the status line is painted, in the panel's 1024 x 384 design space.
STATUS = (357, 348, 310, 18)
GREY, RED = (0x65, 0x64, 0x60), (0xaa, 0x21, 0x1d)

# The Standalone's settings: JACK's "system" ports, the sample rate the server
# runs at, and the input not muted (it mutes it to avoid feedback by default).
SETTINGS = """<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="{rate}" audioDeviceBufferSize="{period}"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
"""


def ink(x, window, colour):
    """How many pixels of the status line's area are this colour."""
    _, _, w, h = x.geometry(window)
    # The panel, at its base size, sits at the bottom of the window, inside its border.
    left, top = (w - BASE[0]) // 2, h - BASE[1] - (w - BASE[0]) // 2
    sx, sy, sw, sh = STATUS
    shot = x.work / "window.png"
    x.x("import", "-window", window, str(shot))
    crop = f"{sw}x{sh}+{left + sx}+{top + sy}"
    r, g, b = colour
    out = x.x("convert", str(shot), "-crop", crop, "+repage", "-fuzz", "12%", "-fill", "white", "+opaque",
              f"rgb({r},{g},{b})", "-fill", "black", "-opaque", f"rgb({r},{g},{b})", "-format", "%[fx:int(w*h*(1-mean))]",
              "info:")
    return int(out.strip() or 0)


def run_at(binary, rate, active):
    failures = []
    with tempfile.TemporaryDirectory(prefix="kem19-standalone-jack-") as tmp:
        work = Path(tmp)
        config = work / ".config"
        config.mkdir()
        (config / "kem19.settings").write_text(SETTINGS.format(rate=rate, period=jh.PERIOD))
        signal, seconds = jh.make_signal(work, rate)
        with jh.JackServer(work, rate) as jack, XSession(work, screen="1600x900") as x, \
                x.program([binary], work, "standalone.log") as app:
            wait_for(lambda: f"{CLIENT}:out_2" in jh.jack_ports() or app.poll() is not None, 30,
                     "the Standalone's JACK ports")
            if app.poll() is not None:
                return [f"{rate} Hz: the Standalone exited:\n" + (work / "standalone.log").read_text()]
            print(f"{rate} Hz: on the JACK server as {CLIENT!r}:",
                  " ".join(p for p in jh.jack_ports() if p.startswith(CLIENT + ":")))

            _, window = x.innermost_window(CLIENT)
            time.sleep(1.0)
            x.keep_screenshot(f"standalone-jack-{rate}.png")
            grey, red = ink(x, window, GREY), ink(x, window, RED)
            wanted = "grey" if active else "red"
            ok = (grey > 60 and red < 10) if active else (red > 60 and grey < 10)
            print(f"{rate} Hz: status line {grey} grey and {red} red pixels, wanted {wanted}: {'ok' if ok else 'FAIL'}")
            if not ok:
                failures.append(f"{rate} Hz: status line not {wanted}")

            # The signal instead of the server's silent capture ports.
            for i in (1, 2):
                subprocess.run(["jack_disconnect", f"system:capture_{i}", f"{CLIENT}:in_{i}"], capture_output=True)
            expected = ac.read(signal)[0]
            diff, lag = jh.judged(jack, lambda: jh.record_through(work, signal, seconds, f"{CLIENT}:in_%d",
                                                                  f"{CLIENT}:out_%d"), expected)
            verdict = "ok" if diff <= ac.TOLERANCE else "FAIL"
            print(f"{rate} Hz: max |output - input| = {diff:.3g} (lag {lag}) {verdict}")
            if verdict != "ok":
                failures.append(f"{rate} Hz: the audio did not come back unchanged")
    return failures


def main():
    binary = Path(sys.argv[1])
    failures = run_at(binary, 48000, True) + run_at(binary, 44100, False)
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
