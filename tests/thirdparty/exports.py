#!/usr/bin/python3
"""A plug-in binary exports its format's entry points and nothing else.

Hosts that load plug-ins into one symbol scope bind names across binaries, so
anything else we export could be bound to another plug-in, or theirs to ours.

usage: exports.py BINARY ENTRY_POINT...
"""

import subprocess
import sys


def main():
    binary, wanted = sys.argv[1], set(sys.argv[2:])
    run = subprocess.run(["nm", "-D", "--defined-only", binary], capture_output=True, text=True)
    if run.returncode != 0:
        print(run.stderr)
        return 1
    exported = {line.split()[-1] for line in run.stdout.splitlines() if line.strip()}
    print(f"{binary} exports: {' '.join(sorted(exported))}")
    failures = [f"exports {name}" for name in sorted(exported - wanted)]
    failures += [f"does not export {name}" for name in sorted(wanted - exported)]
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
