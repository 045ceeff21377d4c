#!/usr/bin/env python3
"""kem19 as a Linux user installs it.

install BUILD HOST_TESTS  installs with `cmake --install` into a throwaway DESTDIR
                          (prefix /usr) and into a home-style prefix, and checks both
deb BUILD HOST_TESTS      makes the .deb with cpack, lists it, unpacks it into a
                          throwaway root, checks that, and runs lintian on it

A tree is checked for exactly the files that belong there (nothing from the test,
bench or fuzz trees), the manual page, kem19-render running, the LV2 bundle as
Debian's lv2info sees it, and both bundles loaded through JUCE's hosting.
"""

import gzip
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "thirdparty"))
from lv2_bundle import lv2_dev_files  # noqa: E402

URI = "https://zorven.audio/plugins/kem19"
ALLOWED = ["bin/kem19", "bin/kem19-render", "lib/lv2/kem19.lv2/", "lib/vst3/kem19.vst3/",
           "share/man/man1/kem19-render.1.gz", "share/man/man1/kem19.1.gz", "share/doc/kem19/",
           "share/kem19/pipewire/kem19-bass-shaper.conf"]
REQUIRED = ["bin/kem19", "bin/kem19-render", "lib/lv2/kem19.lv2/manifest.ttl", "lib/lv2/kem19.lv2/libkem19.so",
            "lib/lv2/kem19.lv2/libkem19_ui.so", "lib/lv2/kem19.lv2/libkem19_gtk3.so",
            "lib/vst3/kem19.vst3/Contents/x86_64-linux/kem19.so", "share/man/man1/kem19-render.1.gz",
            "share/man/man1/kem19.1.gz", "share/doc/kem19/README.md", "share/doc/kem19/response.png", "share/doc/kem19/copyright",
            "share/doc/kem19/changelog.gz", "share/kem19/pipewire/kem19-bass-shaper.conf"]


def run(*cmd, env=None, check=True):
    result = subprocess.run([str(c) for c in cmd], capture_output=True, text=True,
                            env={**os.environ, **(env or {})})
    if check and result.returncode != 0:
        raise SystemExit(f"{' '.join(map(str, cmd))} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result


def check_tree(prefix, host_tests, version):
    """Everything under `prefix` (the installed /usr or ~/.local)."""
    failures = []
    files = sorted(str(p.relative_to(prefix)) for p in prefix.rglob("*") if p.is_file() or p.is_symlink())
    for f in files:
        if not any(f == a or (a.endswith("/") and f.startswith(a)) for a in ALLOWED):
            failures.append(f"does not belong in the install: {f}")
    for f in REQUIRED:
        if f not in files:
            failures.append(f"missing: {f}")
    if failures:
        return failures
    print(f"{len(files)} files under {prefix}")

    out = run(prefix / "bin/kem19-render", "--version").stdout.strip()
    if out != f"kem19-render {version}":
        failures.append(f"kem19-render --version says {out!r}")

    page = gzip.open(prefix / "share/man/man1/kem19-render.1.gz", "rt").read()
    help_text = run(prefix / "bin/kem19-render", "--help").stdout
    for option in sorted(set(re.findall(r"^\s+(--[a-z-]+)", help_text, re.M))):
        if option.replace("-", r"\-") not in page and option not in page:
            failures.append(f"the manual page lacks {option}, which --help lists")
    if ".TH KEM19-RENDER" not in page:
        failures.append("the manual page has no title line")

    # The installed bundle, beside the LV2 specifications that name the plug-in classes.
    specs = sorted({str(f.parent) for f in lv2_dev_files() if f.suffix == ".lv2" and f.is_dir()})
    info = run("lv2info", URI, env={"LV2_PATH": ":".join([str(prefix / "lib/lv2")] + specs)}).stdout
    if str(prefix / "lib/lv2/kem19.lv2") not in info or "Equaliser Plugin" not in info:
        failures.append(f"lv2info does not find the installed bundle as an equaliser:\n{info[:400]}")

    hosted = run(host_tests, "--gtest_filter=*/HostedPlugin.*:Lv2Bundle.*:*/Conformance.StateSaved*", check=False,
                 env={"KEM19_VST3_BUNDLE": str(prefix / "lib/vst3/kem19.vst3"),
                      "KEM19_LV2_BUNDLE": str(prefix / "lib/lv2/kem19.lv2")})
    passed = re.search(r"\[  PASSED  \] (\d+) test", hosted.stdout)
    if hosted.returncode != 0 or not passed:
        failures.append(f"the installed bundles fail in JUCE's hosting:\n{hosted.stdout[-2000:]}")
    else:
        print(f"JUCE's hosting, installed bundles: {passed.group(1)} tests passed")
    return failures


def version_of(build):
    return re.search(r'CPACK_PACKAGE_VERSION "([^"]+)"', (build / "CPackConfig.cmake").read_text()).group(1)


def install(build, host_tests, work):
    failures = []
    version = version_of(build)
    root = work / "root"
    run("cmake", "--install", build, "--prefix", "/usr", env={"DESTDIR": str(root)})
    failures += check_tree(root / "usr", host_tests, version)

    home = work / "home" / ".local"
    run("cmake", "--install", build, "--prefix", home)
    failures += check_tree(home, host_tests, version)
    return failures


def deb(build, host_tests, work):
    failures = []
    version = version_of(build)
    run("cpack", "-G", "DEB", "--config", build / "CPackConfig.cmake", "-B", work / "out")
    package = work / "out" / f"kem19_{version}_amd64.deb"
    if not package.exists():
        return [f"cpack made {sorted(p.name for p in (work / 'out').glob('*.deb'))}, not {package.name}"]

    fields = {k: run("dpkg-deb", "-f", package, k).stdout.strip() for k in ("Package", "Version", "Architecture",
                                                                          "Section", "Depends", "Maintainer")}
    print("  ".join(f"{k}: {v}" for k, v in fields.items()))
    if fields["Section"] != "sound" or fields["Architecture"] != "amd64" or "libc6" not in fields["Depends"]:
        failures.append(f"control fields: {fields}")

    listing = run("dpkg-deb", "-c", package).stdout
    for line in listing.splitlines():
        path = line.split()[-1] if "->" not in line else line.split()[-3]
        if not path.startswith("./usr/") and path != "./" and path != "./usr/":
            failures.append(f"outside /usr: {path}")

    root = work / "root"
    run("dpkg-deb", "-x", package, root)
    failures += check_tree(root / "usr", host_tests, version)

    lint = run("lintian", "--no-tag-display-limit", "--allow-root", package, check=False)
    print("lintian:\n" + (lint.stdout.strip() or "(nothing)"))
    errors = [line for line in lint.stdout.splitlines() if line.startswith("E:")]
    failures += [f"lintian error: {e}" for e in errors]
    return failures


def main():
    mode, build, host_tests = sys.argv[1], Path(sys.argv[2]).resolve(), Path(sys.argv[3]).resolve()
    with tempfile.TemporaryDirectory(prefix=f"kem19-{mode}-") as tmp:
        failures = {"install": install, "deb": deb}[mode](build, host_tests, Path(tmp))
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
