#!/usr/bin/python3
"""The Windows binaries under Wine: one Wine prefix and one X display for a test run.

start STATE   makes the prefix (once) and starts Xvfb with openbox, which every
              program of the run shares: Wine keeps one desktop per prefix, so
              its windows must all go to one display.
run STATE PROGRAM [ARG...]
              runs a Windows program there (CMake's emulator for the test programs)
              and exits with its status.
stop STATE    ends Wine's server and the display.
probe STATE   exits 0 when Wine can start a program here, else says why.

STATE is a folder of the build tree.
"""

import fcntl
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "thirdparty"))
from xsession import XSession, settled_geometry  # noqa: E402,F401

WINE = "/usr/lib/wine/wine64"


def wine_env(state):
    env = {**os.environ,
           "WINEPREFIX": str(state / "prefix"),
           "WINELOADER": WINE,
           "WINEDEBUG": "-all",
           # No Mono or Gecko installer dialogs: nothing here needs .NET or HTML.
           "WINEDLLOVERRIDES": "mscoree,mshtml=",
           }
    display = state / "display"
    if display.exists():
        env["DISPLAY"] = display.read_text().strip()
    else:
        env.pop("DISPLAY", None)
    return env


def attach(state, work):
    """The run's display, to find, measure and photograph windows on."""
    x = XSession(work)
    x.env = wine_env(state)
    return x


def ensure_prefix(state):
    state.mkdir(parents=True, exist_ok=True)
    with open(state / "lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not (state / "prefix" / "system.reg").exists():
            env = wine_env(state)
            subprocess.run([WINE, "wineboot", "--init"], env=env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
            subprocess.run(["/usr/lib/wine/wineserver64", "-w"], env=env, timeout=300)


def start(state):
    ensure_prefix(state)
    x = XSession(state, screen="1600x1000")
    x.__enter__()
    (state / "pids").write_text(" ".join(str(p.pid) for p in x.procs))
    (state / "display").write_text(x.env["DISPLAY"])
    version = subprocess.run([WINE, "--version"], capture_output=True, text=True).stdout.strip()
    print(f"{version}, prefix {state / 'prefix'}, display {x.env['DISPLAY']}")
    # The display outlives this process: the test run's last step stops it.
    os._exit(0)


def stop(state):
    subprocess.run(["/usr/lib/wine/wineserver64", "-k"], env=wine_env(state), capture_output=True)
    pids = state / "pids"
    if pids.exists():
        for pid in reversed(pids.read_text().split()):
            try:
                os.kill(int(pid), signal.SIGTERM)
            except ProcessLookupError:
                pass
        pids.unlink()
    (state / "display").unlink(missing_ok=True)


def run(state, args):
    ensure_prefix(state)
    os.execve(WINE, [WINE, *args], wine_env(state))


def probe(state):
    if not os.access(WINE, os.X_OK):
        print(f"Wine is not installed ({WINE})")
        return 1
    try:
        ensure_prefix(state)
        out = subprocess.run([WINE, "cmd", "/c", "echo", "kem19"], env=wine_env(state),
                             capture_output=True, text=True, timeout=120)
    except (OSError, subprocess.SubprocessError) as e:
        print(f"Wine cannot start here: {e}")
        return 1
    if "kem19" not in out.stdout:
        print(f"Wine cannot start here: status {out.returncode}, {out.stderr.strip()[-300:]}")
        return 1
    return 0


def main():
    command, state = sys.argv[1], Path(sys.argv[2]).resolve()
    if command == "start":
        start(state)
    elif command == "stop":
        stop(state)
    elif command == "run":
        run(state, sys.argv[3:])
    elif command == "probe":
        return probe(state)
    else:
        sys.exit(__doc__)
    return 0


if __name__ == "__main__":
    sys.exit(main())
