#!/usr/bin/env python3
"""Reads the import tables of every .exe/.dll in a program directory and fails when one
imports a MinGW runtime DLL or anything that is not a Windows system DLL."""
import os
import sys

from pe import PE

# DLLs every Windows (7 and later) carries.
SYSTEM = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "shlwapi.dll",
    "ole32.dll", "oleaut32.dll", "comctl32.dll", "comdlg32.dll", "wininet.dll", "msvcrt.dll",
    "ws2_32.dll", "winmm.dll", "mfplat.dll", "mf.dll", "mfreadwrite.dll", "mfuuid.dll",
    "evr.dll", "bcrypt.dll", "crypt32.dll", "gdiplus.dll", "windowscodecs.dll", "uxtheme.dll",
    "dwmapi.dll", "imm32.dll", "version.dll", "ntdll.dll", "propsys.dll", "msimg32.dll",
    "secur32.dll", "urlmon.dll", "psapi.dll", "rpcrt4.dll", "dxva2.dll", "d3d9.dll", "avrt.dll",
    "d3d11.dll", "dxgi.dll",
}
RUNTIME = ("libstdc++", "libgcc", "libwinpthread")


def main():
    root = sys.argv[1]
    bad = []
    seen = 0
    for dirpath, _, files in os.walk(root):
        for f in files:
            if not f.lower().endswith((".exe", ".dll")):
                continue
            path = os.path.join(dirpath, f)
            seen += 1
            for dll in PE(path).imports():
                low = dll.lower()
                if low.startswith(RUNTIME) or (low not in SYSTEM and not low.startswith("api-ms-win-")):
                    bad.append(f"{os.path.relpath(path, root)} imports {dll}")
    if seen == 0:
        print("no deliverables found in", root)
        return 1
    for b in bad:
        print(b)
    print(f"{seen} deliverables checked, {len(bad)} bad imports")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
