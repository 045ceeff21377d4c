"""Comparing what a host recorded or exported with what kem19-render computes."""

import subprocess

import numpy as np
import soundfile

# Float rounding, not audible difference: about -100 dBFS.
TOLERANCE = 1e-5


def read(path):
    data, rate = soundfile.read(str(path), dtype="float64", always_2d=True)
    return data, rate


def write(path, data, rate):
    soundfile.write(str(path), np.asarray(data, dtype=np.float32), rate, subtype="FLOAT")


# kem19-render's option for each control port, by the port's symbol.
RENDER_FLAGS = {"frequencyHz": "--frequency", "boostDb": "--boost", "outputDb": "--output"}


def render(tool, source, target, settings, *options):
    """What kem19-render makes of source with these control port values (by symbol)."""
    flags = [a for k, v in settings.items() for a in (RENDER_FLAGS[k], str(v))]
    run = subprocess.run([str(tool), str(source), str(target), *options, *flags], capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(f"kem19-render exited with {run.returncode}:\n{run.stderr}")
    return read(target)[0]


def test_signal(rate, lead_s, body_s, tail_s):
    """Stereo: a low sine sweep on the left, noise on the right, between silences.

    The lead lets a host's parameter changes settle before any sound arrives;
    the tail lets the filters ring out.
    """
    n = int(body_s * rate)
    t = np.arange(n) / rate
    freq = 30.0 * 10.0 ** (t / body_s)
    left = 0.4 * np.sin(2 * np.pi * np.cumsum(freq) / rate)
    right = 0.25 * np.random.default_rng(19).standard_normal(n)
    body = np.stack([left, right], axis=1)
    return np.concatenate([np.zeros((int(lead_s * rate), 2)), body,
                           np.zeros((int(tail_s * rate), 2))])


def lag_of(recorded, reference):
    """How many samples later reference appears in recorded (negative: earlier)."""
    # Garbage samples must not decide the alignment.
    a = np.clip(np.nan_to_num(recorded), -10, 10).sum(axis=1)
    b = reference.sum(axis=1)
    n = len(a) + len(b)
    corr = np.fft.irfft(np.fft.rfft(a, n) * np.conj(np.fft.rfft(b, n)), n)
    k = int(np.argmax(corr))
    return k if k < len(a) else k - n


def frame_errors(recorded, expected, lag=0):
    """Per frame of recorded, its largest deviation from expected delayed by lag.

    Silence stands in wherever expected does not reach; a NaN counts as infinitely wrong.
    """
    placed = np.zeros_like(recorded)
    lo, hi = max(0, lag), min(len(recorded), lag + len(expected))
    if lo < hi:
        placed[lo:hi] = expected[lo - lag:hi - lag]
    return np.nan_to_num(np.abs(recorded - placed), nan=np.inf).max(axis=1)


def mismatch(recorded, expected, lag=0):
    """Where recorded strays from expected delayed by lag, for a report:
    how many frames, and the first and last of them counted from where expected starts."""
    bad = np.flatnonzero(frame_errors(recorded, expected, lag) > TOLERANCE)
    if not len(bad):
        return "no frame differs"
    return f"{len(bad)} frames differ, frames {bad[0] - lag} to {bad[-1] - lag} of the reference"


def max_difference(recorded, expected, lag=0):
    """Largest deviation of recorded from expected delayed by lag, silence outside both."""
    start = min(0, lag)
    end = max(len(recorded), lag + len(expected))
    r = np.zeros((end - start, recorded.shape[1]))
    e = np.zeros_like(r)
    r[-start:len(recorded) - start] = recorded
    e[lag - start:lag - start + len(expected)] = expected
    return float(np.max(np.abs(r - e)))


def sounding_length(x, relative_floor=1e-3):
    """Frames from the first to the last one louder than relative_floor of the peak."""
    loud = np.flatnonzero(np.nan_to_num(np.abs(x), nan=np.inf).max(axis=1) > relative_floor * level(x))
    return int(loud[-1] - loud[0] + 1) if len(loud) else 0


def level(x):
    return float(np.max(np.abs(x)))
