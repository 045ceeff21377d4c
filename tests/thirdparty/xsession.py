"""A private X display with a window manager, for hosts that show kem19's panel.

Xvfb picks a free display itself; openbox manages the windows, as a desktop's
window manager would. Windows are found, measured, clicked, dragged and
photographed with the X utilities Debian ships (xwininfo, xprop, xdotool,
ImageMagick's import).

As a program, runs a command on such a display and exits with its status:
usage: xsession.py COMMAND [ARG...]
"""

import contextlib
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise RuntimeError(f"timed out waiting for {what}")


class XSession:
    def __init__(self, work, screen="1920x1080"):
        self.work = Path(work)
        self.screen = screen
        self.procs = []

    def __enter__(self):
        # A display can be lost just after it serves: a server on the same number that is
        # going away (another test's) takes the socket with it. The window manager then
        # cannot open it, and the next free number is tried.
        first = 50
        for attempt in range(3):
            number = self._start_xvfb(first)
            try:
                self._start_openbox(number)
                return self
            except RuntimeError:
                if attempt == 2:
                    raise
                first = number + 1

    def _start_xvfb(self, first):
        # Well clear of :0, which JUCE's plug-ins reach for in hosts that set no DISPLAY.
        for number in range(first, 100):
            read, write = os.pipe()
            xvfb = subprocess.Popen(["Xvfb", f":{number}", "-displayfd", str(write), "-screen", "0",
                                     f"{self.screen}x24", "-nolisten", "tcp"],
                                    pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write)
            with os.fdopen(read) as f:
                ready = f.readline().strip()  # written once it serves; nothing if the display is taken
            if ready:
                self.procs = [xvfb]
                self.env = {**os.environ, "DISPLAY": f":{number}"}
                return number
            xvfb.wait()
        raise RuntimeError("Xvfb found no free display")

    def _start_openbox(self, number):
        log = self.work / "openbox.log"
        with log.open("w") as out:
            openbox = subprocess.Popen(["openbox"], env=self.env, stdout=out, stderr=subprocess.STDOUT)
        self.procs.append(openbox)

        def managing():
            if openbox.poll() is not None:
                raise RuntimeError(f"openbox on :{number} exited with status {openbox.returncode}")
            return "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.x("xprop", "-root", check=False)

        try:
            wait_for(managing, 20, "openbox")
        except RuntimeError as e:
            # No display is left running behind a failed start, and what the window
            # manager said is the only clue to why it failed.
            self.__exit__(None, None, None)
            raise RuntimeError(f"{e}; openbox said: {log.read_text()!r}") from None

    def __exit__(self, *exc):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def x(self, *cmd, check=True):
        return subprocess.run(cmd, env=self.env, capture_output=True, text=True, check=check).stdout

    def windows(self):
        """(depth, id, name) of every window, in xwininfo's tree order."""
        # xwininfo fails when a window goes while it walks the tree (a program quitting,
        # the window manager taking its frame down, a dialog closing): it is asked again.
        for _ in range(20):
            tree = subprocess.run(["xwininfo", "-root", "-tree"], env=self.env, capture_output=True, text=True)
            if tree.returncode == 0:
                break
            time.sleep(0.05)
        else:
            raise RuntimeError(f"xwininfo failed: {tree.stderr.strip()}")
        rows = []
        for line in tree.stdout.splitlines():
            m = re.match(r"^(\s+)(0x[0-9a-f]+) (\"[^\"]*\"|\(has no name\))", line)
            if m:
                rows.append((len(m.group(1)), m.group(2), m.group(3).strip('"')))
        return rows

    def innermost_window(self, title, seconds=30):
        """The top-level window with this title, and the deepest window inside it (in
        a host, the plug-in's own), or the window itself if it holds none."""
        found = []

        def look():
            rows = self.windows()
            for i, (depth, win, name) in enumerate(rows):
                if name != title:
                    continue
                inside = []
                for row in rows[i + 1:]:
                    if row[0] <= depth:
                        break
                    inside.append(row)
                found[:] = [win, max(inside, key=lambda r: r[0])[1] if inside else win]
                return True
            return False

        # A toolkit may map a first window and replace it at once: take the one that stays.
        def stays():
            if not look():
                return False
            first = list(found)
            time.sleep(0.5)
            return look() and found == first

        wait_for(stays, seconds, f"a window titled {title!r}")
        return found

    def geometry(self, win):
        """x, y (on the screen), width and height of a window."""
        out = self.x("xwininfo", "-id", win)
        field = lambda name: int(re.search(name + r":\s+(-?\d+)", out).group(1))
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"),
                field("Width"), field("Height"))

    def click(self, x, y):
        self.x("xdotool", "mousemove", "--sync", str(round(x)), str(round(y)), "click", "1")

    def drag(self, x0, y0, x1, y1, steps=12):
        self.x("xdotool", "mousemove", "--sync", str(round(x0)), str(round(y0)), "mousedown", "1")
        for i in range(1, steps + 1):
            self.x("xdotool", "mousemove", "--sync", str(round(x0 + (x1 - x0) * i / steps)),
                   str(round(y0 + (y1 - y0) * i / steps)))
            time.sleep(0.03)
        self.x("xdotool", "mouseup", "1")

    def screenshot(self, path):
        self.x("import", "-window", "root", str(path))
        return path

    def keep_screenshot(self, name):
        """A screenshot of the screen kept under this name, in $KEM19_SHOTS if set, else
        in the session's folder."""
        return self.screenshot(Path(os.environ.get("KEM19_SHOTS", self.work)) / name)

    @contextlib.contextmanager
    def program(self, cmd, home, log, env=None):
        """A program on this display with its own HOME (and env added to its environment)
        and its output in the file log there, stopped when the block ends if it has not
        exited by then."""
        log = Path(home) / log
        proc = subprocess.Popen([str(c) for c in cmd], env={**self.env, **(env or {}), "HOME": str(home)},
                                stdout=log.open("w"), stderr=subprocess.STDOUT)
        try:
            yield proc
        finally:
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()

    def pixel(self, x, y):
        """The screen's (r, g, b) at a point."""
        shot = self.screenshot(self.work / "pixel.png")
        out = self.x("convert", str(shot), "-crop", f"1x1+{round(x)}+{round(y)}", "-format",
                     "%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]", "info:")
        return tuple(int(v) for v in out.split())


def settled_geometry(x, window):
    """A window's geometry once the window manager, the host and the plug-in are done with it."""
    last, stable_since = None, time.monotonic()
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        now = x.geometry(window)
        if now != last:
            last, stable_since = now, time.monotonic()
        elif time.monotonic() - stable_since > 0.6:
            break
        time.sleep(0.1)
    return last


def main():
    with tempfile.TemporaryDirectory(prefix="kem19-x-") as work, XSession(work) as x:
        return subprocess.run(sys.argv[1:], env=x.env).returncode


if __name__ == "__main__":
    sys.exit(main())
