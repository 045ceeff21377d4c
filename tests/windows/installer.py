#!/usr/bin/python3
"""The Windows installer, as a user runs it, under Wine: a silent install puts the
VST3 bundle in the common VST3 folder, the Standalone under Program Files with a
Start-menu entry and an uninstaller; the installed VST3 passes the hosting tests;
a silent uninstall leaves nothing behind.

usage: installer.py STATE SETUP_EXE HOST_TESTS_EXE
"""

import subprocess
import sys
import time
from pathlib import Path

from wine_session import WINE, wine_env

UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\kem19"
# What the installer puts on drive C:, and the folders that must go with them.
VST3 = "Program Files/Common Files/VST3/kem19.vst3/Contents/x86_64-win/kem19.vst3"
UNINSTALLER = "Program Files/kem19/uninstall.exe"
INSTALLED = [VST3, "Program Files/kem19/kem19.exe", UNINSTALLER,
             "ProgramData/Microsoft/Windows/Start Menu/Programs/kem19/kem19.lnk"]
FOLDERS = ["Program Files/Common Files/VST3/kem19.vst3", "Program Files/kem19",
           "ProgramData/Microsoft/Windows/Start Menu/Programs/kem19"]
# What the hosting tests load the installed copy for: identity, state and audio.
HOSTED_FILTER = "*/Conformance.StateSavedRestoredAndSavedAgainIsByteIdentical/*:*/HostedPlugin.*"


def wine(state, *args, env=None):
    return subprocess.run([WINE, *args], env={**wine_env(state), **(env or {})},
                          capture_output=True, text=True, timeout=300)


def on_c(path):
    """A path on drive C: as Windows programs name it."""
    return "C:\\" + path.replace("/", "\\")


def main():
    state, setup, host_tests = Path(sys.argv[1]).resolve(), sys.argv[2], sys.argv[3]
    drive_c = state / "prefix" / "drive_c"
    files = [drive_c / f for f in INSTALLED]
    left_behind = [drive_c / f for f in FOLDERS]
    failures = []

    done = wine(state, setup, "/S")
    if done.returncode != 0:
        sys.exit(f"the installer ended with status {done.returncode}: {done.stderr[-500:]}")
    for f in files:
        print(("installed: " if f.exists() else "MISSING: ") + str(f.relative_to(drive_c)))
        if not f.exists():
            failures.append(f"not installed: {f}")
    if wine(state, "reg", "query", UNINSTALL_KEY).returncode != 0:
        failures.append("no uninstall entry in the registry")

    hosted = wine(state, host_tests, f"--gtest_filter={HOSTED_FILTER}",
                  env={"KEM19_VST3_BUNDLE": on_c(VST3)})
    print(hosted.stdout[-3000:])
    if hosted.returncode != 0 or "[  PASSED  ]" not in hosted.stdout:
        failures.append("the installed VST3 fails the hosting tests")

    # NSIS's uninstaller copies itself out of the folder it removes and runs from there,
    # so the command returns before the work is done.
    done = wine(state, on_c(UNINSTALLER), "/S")
    if done.returncode != 0:
        failures.append(f"the uninstaller ended with status {done.returncode}")
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and any(p.exists() for p in left_behind):
        time.sleep(0.2)
    for p in left_behind:
        if p.exists():
            failures.append(f"left behind: {p.relative_to(drive_c)}")
    if wine(state, "reg", "query", UNINSTALL_KEY).returncode == 0:
        failures.append("the uninstall entry is left in the registry")
    if not failures:
        print("uninstalled: nothing left behind")

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
