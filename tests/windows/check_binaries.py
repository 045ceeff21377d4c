#!/usr/bin/python3
"""What the Windows binaries need and offer, as a Windows loader sees them: each may
import only Windows system DLLs (no mingw runtime to ship beside it), and the VST3
module exports only the entry points a VST3 host calls.

usage: check_binaries.py VST3_MODULE STANDALONE_EXE
"""

import re
import subprocess
import sys

OBJDUMP = "x86_64-w64-mingw32-objdump"
VST3_EXPORTS = {"GetPluginFactory", "InitDll", "ExitDll"}
# DLLs every Windows installation has; msvcrt.dll is the system's C runtime, which
# mingw-w64 links against.
SYSTEM_DLLS = {
    "advapi32.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "d2d1.dll", "dwrite.dll",
    "dxgi.dll", "d3d11.dll", "dwmapi.dll", "gdi32.dll", "imm32.dll", "iphlpapi.dll",
    "kernel32.dll", "msvcrt.dll", "ole32.dll", "oleaut32.dll", "opengl32.dll", "rpcrt4.dll",
    "setupapi.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "uxtheme.dll", "version.dll",
    "wininet.dll", "winmm.dll", "winspool.drv", "ws2_32.dll", "wsock32.dll", "avrt.dll", "mfplat.dll",
}


def pe_tables(path):
    text = subprocess.run([OBJDUMP, "-p", path], capture_output=True, text=True, check=True).stdout
    imports = sorted({m.lower() for m in re.findall(r"^\s*DLL Name: (\S+)", text, re.M)})
    exports = set()
    table = re.search(r"\[Ordinal/Name Pointer\] Table\n(.*?)(?:\n\n|\Z)", text, re.S)
    if table:
        exports = {line.split()[-1] for line in table.group(1).splitlines() if line.strip()}
    return imports, exports


def main():
    failures = []
    for path in sys.argv[1:3]:
        imports, exports = pe_tables(path)
        print(f"{path}\n  imports: {', '.join(imports)}")
        foreign = [d for d in imports if d not in SYSTEM_DLLS]
        if foreign:
            failures.append(f"{path} needs DLLs Windows does not have: {', '.join(foreign)}")
        if path.endswith(".vst3"):
            print(f"  exports: {', '.join(sorted(exports))}")
            if exports != VST3_EXPORTS:
                failures.append(f"{path} exports {sorted(exports)}, not {sorted(VST3_EXPORTS)}")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
