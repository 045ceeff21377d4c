#!/usr/bin/python3
"""Runs the sanitized LV2 in jalv, headless, on a private dummy JACK server.

tests/thirdparty/jalv_host.py's cases, a few seconds each, with jalv alone given the
sanitizers' runtime: what jalv records must match the release tree's kem19-render (or
the input), and no sanitizer report may reach into kem19.

usage: jalv_sanitized.py LV2_BUNDLE LV2_URI KEM19_RENDER PRELOAD
PRELOAD is the runtime and what goes with it, as LD_PRELOAD takes them.
"""

import os
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "thirdparty"))
import audio_compare as ac  # noqa: E402
import jalv_host  # noqa: E402
import sanitizers  # noqa: E402

SKIPPED = 77
# The shaped sound, and the host's switch, which fades.
CASES = ("shaped", "host bypass")


def main():
    bundle, uri, render, preload = Path(sys.argv[1]), sys.argv[2], Path(sys.argv[3]), sys.argv[4]
    if not render.is_file():
        print(f"SKIPPED: no kem19-render at {render}: the reference comes from the release tree, "
              "so build it first (cmake --workflow --preset release)")
        return SKIPPED
    failures = []
    with tempfile.TemporaryDirectory(prefix="kem19-jalv-sanitized-") as tmp:
        work = Path(tmp)
        reports = work / "reports"
        # jalv_host finds jalv on PATH: this one is jalv with the runtime, and jackd,
        # jack-play and jack-record stay as they are.
        jalv = sanitizers.wrapper(work / "bin", "jalv", sanitizers.environment(preload, reports))
        os.environ["PATH"] = f"{jalv.parent}{os.pathsep}{os.environ['PATH']}"
        lv2_path = jalv_host.private_lv2_path(bundle, work)
        signal, seconds = jalv_host.make_signal(work)
        with jalv_host.JackServer(work) as jack:
            for name, settings, enabled, reference in (c for c in jalv_host.CASES if c[0] in CASES):
                expected = jalv_host.expected_output(work, str(render), signal, settings, reference)
                seen = {p for p, _, _ in sanitizers.reports(reports)}
                try:
                    diff, lag = jalv_host.judged(
                        jack, lambda: jalv_host.run_jalv(work, lv2_path, uri, settings, enabled, signal, seconds),
                        expected)
                    verdict = "ok" if diff <= ac.TOLERANCE else "FAIL"
                    print(f"{name}: max |jalv - {reference}| = {diff:.3g} (lag {lag}) {verdict}")
                    if verdict != "ok":
                        failures.append(name)
                except RuntimeError as e:
                    failures.append(f"{name}: {e}")
                for path, text, ours in sanitizers.reports(reports):
                    if path not in seen:
                        print(f"{name}: sanitizer report {'IN KEM19' if ours else 'in jalv alone'}:\n{text.rstrip()}")
                        failures.append(f"{name}: sanitizer report {path.name}")
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
