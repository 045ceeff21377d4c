#!/usr/bin/python3
"""Runs the LV2 bundle in jalv on a private dummy JACK server, in real time.

jack-play feeds a generated WAV into jalv's inputs, jack-record records its
outputs, and the recording must match kem19-render on the same settings, or
the input itself where the plug-in should leave the sound alone.

usage: jalv_host.py LV2_BUNDLE LV2_URI KEM19_RENDER
"""

import os
import subprocess
import sys
import tempfile
import time
import uuid
from pathlib import Path

import audio_compare as ac
from xsession import wait_for

RATE = 48000
# A long period and real-time threads keep a loaded machine from missing the
# dummy driver's deadlines.
PERIOD = 4096
# jack-play and jack-record buffer a few periods. jack-play drops what is still
# buffered when its file ends, so the signal's silent tail must be longer.
RING = 4 * PERIOD
CLIENT = "kem19"

# name, settings by port symbol (others at their defaults), the host's lv2:enabled port,
# what the output must equal.
CASES = [
    ("defaults", {}, True, "input"),
    ("shaped", {"frequencyHz": 120, "boostDb": 7.5, "outputDb": -2.5}, True, "render"),
    ("extremes", {"frequencyHz": 180, "boostDb": 10, "outputDb": 10}, True, "render"),
    ("bypass parameter", {"frequencyHz": 120, "boostDb": 7.5, "outputDb": -2.5, "bypass": 1}, True, "input"),
    ("host bypass", {"frequencyHz": 120, "boostDb": 7.5, "outputDb": -2.5}, False, "input"),
]
ATTEMPTS = 3


SWITCH_SETTLES_S = 2.0
DISABLED_STATE = """@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .

<> a pset:Preset ;
    lv2:appliesTo <{uri}> ;
    lv2:port [ lv2:symbol "enabled" ; pset:value 0.0 ] .
"""


def jack_ports(*args):
    out = subprocess.run(["jack_lsp", *args], capture_output=True, text=True, timeout=10)
    return out.stdout.split("\n")


class JackServer:
    def __init__(self, work, rate=RATE, period=PERIOD):
        self.rate = rate
        self.period = period
        self.log = work / "jackd.log"
        self.name = f"kem19-{uuid.uuid4().hex[:12]}"
        os.environ["JACK_DEFAULT_SERVER"] = self.name
        os.environ["JACK_NO_AUDIO_RESERVATION"] = "1"

    def __enter__(self):
        self.proc = subprocess.Popen(
            ["jackd", "--realtime", "--realtime-priority", "10", "--name", self.name,
             "-d", "dummy", "-r", str(self.rate), "-p", str(self.period)],
            stdout=self.log.open("w"), stderr=subprocess.STDOUT)
        wait_for(lambda: subprocess.run(["jack_lsp"], capture_output=True).returncode == 0,
                 20, "the JACK server")
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def xruns(self):
        return self.log.read_text(errors="replace").count("was not finished")


def record_through(work, signal, seconds, inputs=f"{CLIENT}:audio_in_%d", outputs=f"{CLIENT}:audio_out_%d"):
    """Plays signal into the running plug-in's inputs and returns what its outputs gave."""
    out = work / "recorded.wav"
    out.unlink(missing_ok=True)
    record = subprocess.Popen(
        ["jack-record", "-b", str(RING), "-n", "2", "-p", outputs, "-t", str(seconds), str(out)],
        stdout=(work / "jack-record.log").open("w"), stderr=subprocess.STDOUT)
    wait_for(lambda: len([p for p in jack_ports("-c", outputs % 2) if p.strip()]) > 1,
             20, "jack-record's connections")
    # Zero-order hold at ratio 1 copies samples; the default sinc converter does not.
    subprocess.run(["jack-play", "-u", "-c", "3", "-b", str(RING), str(signal)],
                   env={**os.environ, "JACK_PLAY_CONNECT_TO": inputs},
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60, check=True)
    record.wait(timeout=seconds + 30)
    if not out.exists():
        raise RuntimeError("jack-record wrote nothing:\n"
                           + (work / "jack-record.log").read_text(errors="replace"))
    return ac.read(out)[0]


def run_jalv(work, lv2_path, uri, settings, enabled, signal, seconds):
    cmd = ["jalv", "-x", "-n", CLIENT]
    for k, v in settings.items():
        cmd += ["-c", f"{k}={v}"]
    if enabled:
        cmd.append(uri)
    else:
        # -c cannot reach the lv2:enabled port (it is notOnGUI), a saved state can.
        state = work / "disabled.ttl"
        state.write_text(DISABLED_STATE.format(uri=uri))
        cmd += ["-l", str(state)]
    jalv = subprocess.Popen(cmd, stdin=subprocess.PIPE,
                            stdout=(work / "jalv.log").open("w"), stderr=subprocess.STDOUT,
                            env={**os.environ, "LV2_PATH": str(lv2_path)})
    try:
        wait_for_ports(work, jalv)
        if not enabled:
            # jalv may apply a loaded state's port values after its ports appear, and
            # the switch then fades for 10 ms: it must be done before the signal starts.
            time.sleep(SWITCH_SETTLES_S)
        recording = record_through(work, signal, seconds)
        jalv.stdin.close()  # end of input quits jalv's console
        code = jalv.wait(timeout=20)
        if code != 0:
            raise RuntimeError(f"jalv exited with {code}:\n"
                               + (work / "jalv.log").read_text(errors="replace"))
    finally:
        if jalv.poll() is None:
            jalv.kill()
            jalv.wait()
    return recording


def wait_for_ports(work, jalv):
    wait_for(lambda: f"{CLIENT}:audio_out_2" in jack_ports() or jalv.poll() is not None,
             20, "jalv's ports")
    if jalv.poll() is not None:
        raise RuntimeError(f"jalv exited with {jalv.returncode}:\n"
                           + (work / "jalv.log").read_text(errors="replace"))


def expected_output(work, render, signal, settings, reference):
    if reference == "input":
        return ac.read(signal)[0]
    return ac.render(render, signal, work / "expected.wav", settings, "--block-size", str(PERIOD))


def judge(jack, xruns_before, y, expected):
    """(largest difference, lag) of a recording against expected, or None when the
    transport was disturbed and the recording must be taken again."""
    lag = ac.lag_of(y, expected)
    if lag < 0 or lag + len(expected) > len(y):
        print("the recording missed part of the signal; again")
        return None
    diff = ac.max_difference(y, expected, lag)
    if diff <= ac.TOLERANCE:
        return diff, lag
    # Only a disturbed transport excuses a mismatch: a deadline the graph missed,
    # or jack-play's or jack-record's disk thread falling behind, which leaves a gap
    # in the sound or cuts some out. kem19 neither delays nor drops frames.
    if jack.xruns() != xruns_before:
        print("the JACK graph missed a deadline; again")
        return None
    heard, sent = ac.sounding_length(y), ac.sounding_length(expected)
    if abs(heard - sent) >= PERIOD // 2:
        print(f"the sound lasted {heard} frames, not {sent}: the feed or the recording dropped out; again")
        return None
    print(ac.mismatch(y, expected, lag))
    return diff, lag


def judged(jack, take, expected):
    """Takes a recording until one is undisturbed; its (largest difference, lag)."""
    for attempt in range(1, ATTEMPTS + 1):
        xruns = jack.xruns()
        verdict = judge(jack, xruns, take(), expected)
        if verdict is not None:
            return verdict
        print(f"(attempt {attempt} of {ATTEMPTS})")
    raise RuntimeError(f"disturbed in all {ATTEMPTS} attempts")


def private_lv2_path(bundle, work):
    """A private LV2_PATH holding only the bundle under test, never an installed copy."""
    lv2_path = work / "lv2"
    lv2_path.mkdir()
    (lv2_path / bundle.name).symlink_to(bundle.resolve())
    return lv2_path


def make_signal(work, rate=RATE):
    signal = work / "signal.wav"
    ac.write(signal, ac.test_signal(rate, lead_s=0.25, body_s=1.0, tail_s=2 * RING / rate), rate)
    return signal, int(ac.read(signal)[0].shape[0] / rate) + 5


def main():
    bundle, uri, render = Path(sys.argv[1]), sys.argv[2], sys.argv[3]
    failures = []
    with tempfile.TemporaryDirectory(prefix="kem19-jalv-") as tmp:
        work = Path(tmp)
        lv2_path = private_lv2_path(bundle, work)
        signal, seconds = make_signal(work)

        with JackServer(work) as jack:
            for name, settings, enabled, reference in CASES:
                expected = expected_output(work, render, signal, settings, reference)
                try:
                    diff, lag = judged(jack, lambda: run_jalv(work, lv2_path, uri, settings, enabled, signal, seconds),
                                       expected)
                except RuntimeError as e:
                    failures.append(f"{name}: {e}")
                    continue
                verdict = "ok" if diff <= ac.TOLERANCE else "FAIL"
                print(f"{name}: max |jalv - {reference}| = {diff:.3g} "
                      f"(signal peak {ac.level(expected):.3g}, lag {lag}) {verdict}")
                if verdict != "ok":
                    failures.append(name)
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
