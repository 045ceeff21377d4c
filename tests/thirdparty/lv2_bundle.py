#!/usr/bin/python3
"""The LV2 bundle as Debian's validators read it.

usage: lv2_bundle.py sord_validate BUNDLE
       lv2_bundle.py lv2info BUNDLE URI
"""

import re
import subprocess
import sys
import tempfile
from pathlib import Path


def sord_validate(bundle):
    """Every Turtle file against the LV2 specifications and schemas lv2-dev installs."""
    listed = subprocess.run(["dpkg", "-L", "lv2-dev"], capture_output=True, text=True, check=True)
    schemas = [f for f in listed.stdout.split() if f.endswith(".ttl") and Path(f).is_file()]
    ours = sorted(str(f) for f in bundle.glob("*.ttl"))
    run = subprocess.run(["sord_validate", *schemas, *ours], capture_output=True, text=True)
    print(run.stdout + run.stderr)
    problems = [l for l in (run.stdout + run.stderr).splitlines() if re.match(r"(error|warning):", l)]
    if run.returncode != 0 or problems or not ours:
        return [f"sord_validate exited with {run.returncode}: {len(problems)} errors and warnings"]
    return []


def lv2info(bundle, uri):
    """What a lilv host shows: no complaints, and no field that points back into the bundle."""
    with tempfile.TemporaryDirectory() as lv2_path:
        # Only the bundle under test, never an installed copy.
        (Path(lv2_path) / bundle.name).symlink_to(bundle.resolve())
        run = subprocess.run(["lv2info", uri], capture_output=True, text=True,
                             env={"LV2_PATH": lv2_path, "PATH": "/usr/bin:/bin"})
    print(run.stdout + run.stderr)
    failures = []
    if run.returncode != 0 or run.stderr.strip():
        failures.append(f"lv2info exited with {run.returncode}, stderr: {run.stderr.strip()!r}")
    fields = dict(re.findall(r"^\t(\w[\w ]*?):\s+(.*)$", run.stdout, re.M))
    for key in ("Name", "Author", "Binary"):
        if not fields.get(key):
            failures.append(f"no {key}")
    # An empty IRI (<>) in the Turtle resolves to the file it is written in.
    for key in ("Author Email", "Author Homepage"):
        if key in fields and fields[key].startswith("file:"):
            failures.append(f"{key} is {fields[key]}")
    presets = re.search(r"^\tPresets: *\n((?:\t +.*\n)*)", run.stdout, re.M)
    if presets and any(not label.strip() for label in presets.group(1).splitlines()):
        failures.append("a preset without a name")
    return failures


def main():
    tool, bundle = sys.argv[1], Path(sys.argv[2])
    failures = sord_validate(bundle) if tool == "sord_validate" else lv2info(bundle, sys.argv[3])
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
