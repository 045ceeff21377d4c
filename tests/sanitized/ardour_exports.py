#!/usr/bin/python3
"""Exports a one-track Ardour session again and again and says what each export held.

Each run is one ardour7-lua process, as tests/thirdparty/ardour_host.py's create step
(or its dry step: the track with no plug-in): a new session whose track plays the
probe signal through kem19 at set parameters, exported faster than real time. The
export is compared with kem19-render on the probe signal (or with the probe itself),
and each run is told apart: undamaged, damaged only at the start of export blocks,
different, or not exported at all, with how Ardour ended. With --preload, for the
sanitize tree's kem19, the sanitizers' runtime is preloaded into Ardour, and every
sanitizer report is printed and said to reach into kem19 or not.

It fails on a sanitizer report reaching into kem19, on an export that differs from
the reference elsewhere than at block starts, or when no run exported undamaged; it
only counts damage that Ardour does with or without kem19 (garbage at block starts,
heap aborts after exporting, reports wholly in Ardour's code).

usage: ardour_exports.py --format VST3|LV2|none [--bundle BUNDLE] --render KEM19_RENDER
                         [--preload RUNTIME:SHIM] [--runs N] [--keep DIR]
RUNTIME:SHIM is what the sanitize tree's test passes (ctest -N -V shows it). N defaults
to $KEM19_SANITIZED_EXPORTS, else 3. --keep keeps each run's log and reports, and the
export of each run that is not undamaged.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "thirdparty"))
import ardour_host  # noqa: E402
import audio_compare as ac  # noqa: E402
import sanitizers  # noqa: E402

SKIPPED = 77
LOG_LINES = 40
HEAP_MESSAGE = re.compile(r"^.*(double free|free\(\)|malloc\(\)|corrupted|munmap_chunk|realloc\(\)).*$", re.M)


def prepared_home(work, plugin_format, bundle, env):
    """A private home with Ardour's probe signal, export format and the bundle under test."""
    home = work / "home"
    config = home / ".config" / "ardour7"
    (config / "scripts").mkdir(parents=True)
    (config / "export").mkdir()
    shutil.copy(ardour_host.HERE / "kem19_probe_signal.lua", config / "scripts")
    for name in ("kem19-float.format", "kem19-float.preset"):
        shutil.copy(ardour_host.HERE / name, config / "export")
    if plugin_format == "LV2":
        (home / ".lv2").mkdir()
        (home / ".lv2" / bundle.name).symlink_to(bundle.resolve())
        env["LV2_PATH"] = str(home / ".lv2")
    elif plugin_format == "VST3":
        shutil.copytree(bundle, home / ".vst3" / bundle.name, symlinks=True)
        # The scanner loads the module too, so it needs the runtime as Ardour does.
        saved = dict(os.environ)
        os.environ.update(env)
        try:
            ardour_host.scan_vst3(home, home / ".vst3" / bundle.name)
        finally:
            os.environ.clear()
            os.environ.update(saved)
    return home


def block_period(frames, block):
    """The largest multiple P of Ardour's block, up to 64 blocks, such that every frame
    is P·k or P·k+1 with k ≥ 1, or None."""
    for p in (block * m for m in (64, 32, 16, 8, 4, 2, 1)):
        if np.all((frames >= p) & (frames % p < 2)):
            return p
    return None


def damage(y, reference, lag, block):
    """(kind, words): 'ok', 'garbage' (only at block starts) or 'differs', described."""
    diff = ac.max_difference(y, reference, lag)
    if diff <= ac.TOLERANCE:
        return "ok", f"max difference {diff:.2g}"
    placed = np.zeros_like(y)
    lo, hi = max(0, lag), min(len(y), lag + len(reference))
    placed[lo:hi] = reference[lo - lag:hi - lag]
    wrong = np.nan_to_num(np.abs(y - placed), nan=np.inf) > ac.TOLERANCE
    frames = np.flatnonzero(wrong.any(axis=1))
    channels = "+".join(name for c, name in enumerate(("left", "right")) if wrong[:, c].any())
    values = sorted({float(v) for v in y[wrong]}, key=abs, reverse=True)[:4]
    period = block_period(frames, block)
    where = (f"frames {period}·k and {period}·k+1 (k {frames[0] // period} to {frames[-1] // period})"
             if period else f"frames {frames[0]} to {frames[-1]}")
    words = (f"{int(wrong.sum())} samples wrong, {channels} channel, {where}, "
             f"max difference {diff:.3g}, values such as {', '.join(repr(v) for v in values)}")
    return ("garbage" if period else "differs"), words


def how_it_ended(code, log):
    if code is None:
        return "timed out"
    if code < 0:
        said = HEAP_MESSAGE.findall(log)
        return f"killed by {signal.Signals(-code).name}" + (f" ({said[-1].strip()})" if said else "")
    return f"exit {code}"


def report_name(path):
    return path.name if path else "(in Ardour's output)"


def one_run(work, home, plugin_format, params, env, reference, reports):
    session, out = work / "session", work / "export"
    shutil.rmtree(session, ignore_errors=True)
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir()
    step = "dry" if plugin_format == "none" else "create"
    before = {p for p, _, _ in sanitizers.reports(reports)}
    try:
        run = subprocess.run(["ardour7-lua", str(ardour_host.HERE / "kem19_session.lua"), step, str(session),
                              str(out), str(ardour_host.SECONDS), plugin_format, *params],
                             capture_output=True, text=True, timeout=120,
                             env={**os.environ, "HOME": str(home), **env})
        code, log = run.returncode, run.stdout + run.stderr
    except subprocess.TimeoutExpired as e:
        code = None
        log = "".join(s.decode(errors="replace") if isinstance(s, bytes) else (s or "") for s in (e.stdout, e.stderr))
    found = [(p, text, ours) for p, text, ours in sanitizers.reports(reports) if p not in before]
    found += sanitizers.reports_in_output(log)
    result = {"code": code, "log": log, "ended": how_it_ended(code, log), "reports": found}
    files = list(out.glob("*.wav"))
    if len(files) == 1:
        y, rate = ac.read(files[0])
        if rate == ardour_host.RATE and y.shape == (int(ardour_host.SECONDS * ardour_host.RATE), 2):
            result["export"] = files[0]
            block = re.search(r"kem19-step: block (\d+)", log)
            result["kind"], result["words"] = damage(y, reference, ac.lag_of(y, reference),
                                                     int(block.group(1)) if block else 1024)
            return result
    result["kind"], result["words"] = "no export", f"{len(files)} export files"
    if "kem19-step: exporting" not in log:
        result["words"] += ", Ardour stopped before exporting"
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--format", choices=("VST3", "LV2", "none"), required=True)
    parser.add_argument("--bundle", type=Path)
    parser.add_argument("--render", type=Path, required=True)
    parser.add_argument("--preload")
    parser.add_argument("--runs", type=int, default=int(os.environ.get("KEM19_SANITIZED_EXPORTS", "3")))
    parser.add_argument("--keep", type=Path)
    args = parser.parse_args()
    if args.format != "none" and not args.bundle:
        parser.error("--bundle is needed with a plug-in format")
    if not args.render.is_file():
        print(f"SKIPPED: no kem19-render at {args.render}: the reference comes from the release tree, "
              "so build it first (cmake --workflow --preset release)")
        return SKIPPED

    with tempfile.TemporaryDirectory(prefix="kem19-exports-") as tmp:
        work = Path(tmp)
        reports = work / "reports"
        env = sanitizers.environment(args.preload, reports) if args.preload else {}
        try:
            home = prepared_home(work, args.format, args.bundle, env)
        except ardour_host.StepFailed as e:
            print("FAILED:", e)
            for path, text, _ in sanitizers.reports(reports):
                print(f"--- {path.name}\n{text}")
            return 1
        probe = ardour_host.probe_signal(ardour_host.SECONDS, ardour_host.RATE)
        ac.write(work / "probe.wav", probe, ardour_host.RATE)
        value = 0 if args.format == "LV2" else 1  # plain for the LV2's ports, normalised for the VST3
        settings = ardour_host.SETTINGS
        if args.format == "none":
            reference, params = probe, []
        else:
            reference = ardour_host.render(work, str(args.render), {k: v[0] for k, v in settings.items()},
                                           "expected.wav")
            params = [f"{k}={v[value]}" for k, v in settings.items()]
        print(f"{args.format}{' sanitized' if args.preload else ''}: {args.runs} one-track exports "
              f"against {'the probe signal' if args.format == 'none' else 'kem19-render'}")

        counts, failures = {}, []
        for n in range(1, args.runs + 1):
            r = one_run(work, home, args.format, params, env, reference, reports)
            theirs = [x for x in r["reports"] if not x[2]]
            ours = [x for x in r["reports"] if x[2]]
            kind = "report in kem19" if ours else r["kind"]
            counts[kind] = counts.get(kind, 0) + 1
            if r["code"] != 0:
                counts["Ardour did not exit 0"] = counts.get("Ardour did not exit 0", 0) + 1
            if theirs:
                counts["report in Ardour alone"] = counts.get("report in Ardour alone", 0) + 1
            print(f"run {n}: {r['kind']}: {r['words']}; Ardour: {r['ended']}"
                  + "".join(f"; sanitizer report {report_name(p)} {'IN KEM19' if o else 'in Ardour alone'}"
                            for p, _, o in r["reports"]))
            for path, text, _ in r["reports"]:
                print(f"--- {report_name(path)}\n{text.rstrip()}\n---")
            if ours or r["kind"] == "differs":
                failures.append(f"run {n}: {kind}")
            if r["kind"] != "ok":
                print("Ardour's log, its end:\n" + "\n".join(r["log"].rstrip().splitlines()[-LOG_LINES:]))
            if args.keep:
                kept = args.keep / f"run-{n:02d}"
                kept.mkdir(parents=True, exist_ok=True)
                (kept / "ardour.log").write_text(r["log"])
                if "export" in r and r["kind"] != "ok":
                    shutil.copy(r["export"], kept / "export.wav")
                for path, text, _ in r["reports"]:
                    if path:
                        (kept / path.name).write_text(text)
        print("counts: " + ", ".join(f"{k} {v}" for k, v in sorted(counts.items())))
        if not counts.get("ok"):
            failures.append(f"no undamaged export in {args.runs} runs")
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
