#!/usr/bin/python3
"""The LV2 bundle as Debian's validators and lilv read it.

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


# The ports hosts save sessions by (index, symbol) and set plug-ins through: each
# parameter's, then the host's own switch. symbol: index, name, minimum, maximum,
# default, unit, port properties.
PORTS = {
    "frequencyHz": (4, "Frequency", 60, 180, 60, "hz", set()),
    "boostDb": (5, "Boost", 0, 10, 0, "db", set()),
    "outputDb": (6, "Output", -10, 10, 0, "db", set()),
    "bypass": (7, "Bypass", 0, 1, 0, None, {"toggled"}),
    "enabled": (8, "Enabled", 0, 1, 1, None, {"integer", "notOnGUI"}),
    "active": (9, "48 kHz prototype active", 0, 1, 0, None, {"toggled"}),
}
# The control ports the plug-in writes; the others are the host's to set.
OUTPUTS = {"active"}


def units(bundle):
    """symbol -> unit, from the Turtle as sordi parses it (lv2info does not show units)."""
    triples = []
    for ttl in bundle.resolve().glob("*.ttl"):
        run = subprocess.run(["sordi", "-o", "ntriples", ttl.as_uri()], capture_output=True, text=True, check=True)
        triples += re.findall(r"^(\S+) <([^>]+)> (.+) \.$", run.stdout, re.M)
    symbol_of = {s: o.strip('"') for s, p, o in triples if p.endswith("lv2core#symbol")}
    return {symbol_of[s]: o.strip("<>").rsplit("#", 1)[-1] for s, p, o in triples
            if p.endswith("units#unit") and s in symbol_of}


def control_ports(text, bundle):
    """Each control port lv2info lists, against PORTS."""
    failures = []
    blocks = {m.group(1): m.group(2) for m in re.finditer(r"^\tPort (\d+):\n((?:\t\t.*\n)*)", text, re.M)}
    seen = {}
    for index, block in blocks.items():
        fields = dict(re.findall(r"^\t\t(\w+):\s+(.*)$", block, re.M))
        if "ControlPort" in block:
            seen[fields.get("Symbol")] = (int(index), block, fields)
    if set(seen) != set(PORTS):
        failures.append(f"control ports {sorted(seen)}, not {sorted(PORTS)}")
    unit_of = units(bundle)
    for symbol, (index, name, low, high, default, unit, properties) in PORTS.items():
        if symbol not in seen:
            continue
        at, block, fields = seen[symbol]
        got = (at, fields.get("Name"), float(fields.get("Minimum", "nan")), float(fields.get("Maximum", "nan")),
               float(fields.get("Default", "nan")), unit_of.get(symbol),
               set(re.findall(r"#(\w+)$", block, re.M)) - {"ControlPort", "InputPort", "OutputPort", "enabled"})
        wanted = (index, name, low, high, default, unit, properties)
        print(f"port {symbol}: {got}")
        if got != wanted:
            failures.append(f"port {symbol} is {got}, not {wanted}")
        direction = "OutputPort" if symbol in OUTPUTS else "InputPort"
        if direction not in block:
            failures.append(f"port {symbol} is not an {direction[:-4].lower()}put")
    if "Designation: http://lv2plug.in/ns/lv2core#enabled" not in seen.get("enabled", (0, ""))[1]:
        failures.append("the enabled port is not the host's lv2:enabled switch")
    return failures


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
    # A host that lacks a required feature will not run the plug-in at all.
    if "Required Features" in run.stdout:
        failures.append("the plug-in requires features some hosts lack")
    return failures + control_ports(run.stdout, bundle)


def main():
    tool, bundle = sys.argv[1], Path(sys.argv[2])
    failures = sord_validate(bundle) if tool == "sord_validate" else lv2info(bundle, sys.argv[3])
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
