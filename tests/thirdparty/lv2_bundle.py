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


def lv2_dev_files():
    listed = subprocess.run(["dpkg", "-L", "lv2-dev"], capture_output=True, text=True, check=True)
    return [Path(f) for f in listed.stdout.split()]


def sord_validate(bundle):
    """Every Turtle file against the LV2 specifications and schemas lv2-dev installs."""
    schemas = [str(f) for f in lv2_dev_files() if f.suffix == ".ttl" and f.is_file()]
    ours = sorted(str(f) for f in bundle.glob("*.ttl"))
    run = subprocess.run(["sord_validate", *schemas, *ours], capture_output=True, text=True)
    print(run.stdout + run.stderr)
    problems = [l for l in (run.stdout + run.stderr).splitlines() if re.match(r"(error|warning):", l)]
    if run.returncode != 0 or problems or not ours:
        return [f"sord_validate exited with {run.returncode}: {len(problems)} errors and warnings"]
    return []


def lv2info(bundle, uri):
    """What a lilv host shows: no complaints, the right class, and no field that
    points back into the bundle."""
    with tempfile.TemporaryDirectory() as lv2_path:
        # Only the bundle under test, never an installed copy, beside the LV2
        # specifications that name the plug-in classes.
        (Path(lv2_path) / bundle.name).symlink_to(bundle.resolve())
        for spec in {f for f in lv2_dev_files() if f.suffix == ".lv2" and f.is_dir()}:
            (Path(lv2_path) / spec.name).symlink_to(spec)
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
    # Hosts file plug-ins by this class.
    if fields.get("Class") != "Equaliser Plugin":
        failures.append(f"class is {fields.get('Class')!r}, not 'Equaliser Plugin'")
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
