#!/usr/bin/python3
"""Writes the files LinuxRenderTest compares the Windows VST3 with: 5.12 s of stereo
noise at 48 kHz in 32-bit float, and Linux kem19-render's output for it at
Frequency 100 Hz, Boost 10 dB.

usage: render_reference.py KEM19_RENDER FOLDER
"""

import subprocess
import sys
from pathlib import Path

import numpy as np
import soundfile as sf


def main():
    render, folder = Path(sys.argv[1]), Path(sys.argv[2])
    if not render.exists():
        sys.exit(f"{render} is not built: the release preset builds it (scripts/test does, first)")
    folder.mkdir(parents=True, exist_ok=True)
    # Whole blocks of 512 frames, kem19-render's default.
    noise = np.random.default_rng(19).uniform(-0.5, 0.5, (480 * 512, 2)).astype(np.float32)
    sf.write(folder / "noise.wav", noise, 48000, subtype="FLOAT")
    subprocess.run([str(render), str(folder / "noise.wav"), str(folder / "kem19-render.wav"),
                    "--frequency", "100", "--boost", "10"], check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
