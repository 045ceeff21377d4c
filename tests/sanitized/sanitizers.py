"""A host process with the sanitizers' runtime preloaded for the sanitize tree's plug-ins,
and what it reported: each report kept as a file, and whether it reaches into kem19.

The host itself is not instrumented: the preloaded runtime replaces its allocator, so a
double free or a bad free anywhere in the process is caught with its stacks, while only
kem19's own code checks every access.
"""

import os
import re
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
# Hosts leak by design; any report ends the process, and an abort of any cause (an
# exception let out, a failed assertion) shows its stack like a memory error.
ASAN_OPTIONS = "detect_leaks=0:halt_on_error=1:abort_on_error=1:handle_abort=1"
UBSAN_OPTIONS = "halt_on_error=1:print_stacktrace=1"
SYMBOLIZER = "/usr/lib/llvm-14/bin/llvm-symbolizer"

FRAME = re.compile(r"^\s*#\d+ 0x[0-9a-f]+ ")
REPORT_START = re.compile(r"runtime error: |ERROR: AddressSanitizer|AddressSanitizer:DEADLYSIGNAL")
# A frame in kem19: its source in this tree (symbolized), or its module (not).
OURS = re.compile(re.escape(str(ROOT)) + r"|\bkem19(\.vst3|\.lv2|\.so)|libkem19(_ui)?\.so")


def environment(preload, reports):
    """The variables that load and configure the sanitizers' runtime in a host (preload:
    the runtime first, as LD_PRELOAD takes it), its reports written to files named
    reports/report.PID rather than to the host's stderr."""
    reports.mkdir(parents=True, exist_ok=True)
    log = f"log_path={reports / 'report'}"
    # Both runtimes read log_path, and the last one read wins: set it in both.
    env = {"LD_PRELOAD": str(preload),
           "ASAN_OPTIONS": f"{ASAN_OPTIONS}:{log}",
           "UBSAN_OPTIONS": f"{UBSAN_OPTIONS}:{log}"}
    symbolizer = os.environ.get("ASAN_SYMBOLIZER_PATH", SYMBOLIZER)
    if Path(symbolizer).exists():
        env["ASAN_SYMBOLIZER_PATH"] = symbolizer
    return env


def reports(directory):
    """Every report written so far: (file, text, whether a frame of it is kem19's)."""
    found = []
    for path in sorted(Path(directory).glob("report.*")):
        text = path.read_text(errors="replace")
        ours = any(FRAME.match(line) and OURS.search(line) for line in text.splitlines())
        found.append((path, text, ours))
    return found


def reports_in_output(output):
    """A report the host's own output holds, should one miss its file: [(None, text, ours)] or []."""
    lines = output.splitlines()
    start = next((i for i, line in enumerate(lines) if REPORT_START.search(line)), None)
    if start is None:
        return []
    text = "\n".join(lines[start:])
    return [(None, text, any(FRAME.match(line) and OURS.search(line) for line in lines[start:]))]


def wrapper(directory, program, env):
    """A program of the same name that runs the real one with env, for a harness that
    finds its host on PATH: only the host gets the runtime, not the tools around it."""
    directory.mkdir(parents=True, exist_ok=True)
    real = next((Path(d) / program for d in os.environ.get("PATH", "").split(os.pathsep)
                 if (Path(d) / program).is_file() and Path(d) != directory), None)
    if real is None:
        raise FileNotFoundError(f"{program} is not installed")
    exports = "".join(f"export {k}='{v}'\n" for k, v in env.items())
    script = directory / program
    script.write_text(f"#!/bin/sh\n{exports}exec {real} \"$@\"\n")
    script.chmod(0o755)
    return script
