#!/usr/bin/python3
"""The last lines each failed test printed, from a CTest tree's LastTest.log: what a
CI log cut to its end still shows of why a test failed.

usage: failed-tests.py TREE [LINES]  (default 30)
"""

import re
import sys
from pathlib import Path


def why(output, lines):
    """A GoogleTest program's failed cases with what they printed, else the output's end."""
    shown, case = [], []
    for line in output.splitlines():
        if line.startswith("[ RUN      ]"):
            case = [line]
        elif line.startswith("[  FAILED  ]") and case:
            shown += case + [line]
            case = []
        elif case:
            case.append(line)
    return (shown or output.rstrip("\n").splitlines())[-lines:]


def main():
    tree, lines = Path(sys.argv[1]), int(sys.argv[2]) if len(sys.argv) > 2 else 30
    temporary = tree / "Testing" / "Temporary"
    failed = [line.split(":", 1)[1] for line in (temporary / "LastTestsFailed.log").read_text().splitlines() if ":" in line]
    log = (temporary / "LastTest.log").read_text(errors="replace")
    for name in failed:
        # A test run more than once (--repeat) has one block a run: the last one counts.
        blocks = re.findall(r"^\d+/\d+ Test: " + re.escape(name) + r"\n.*?^Output:\n-+\n(.*?)<end of output>",
                            log, re.M | re.S)
        tail = why(blocks[-1], lines) if blocks else ["(no output in the log)"]
        print(f"{name}:")
        for line in tail:
            print("    " + line)


if __name__ == "__main__":
    main()
