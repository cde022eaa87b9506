#!/usr/bin/env python3
"""Reads the import tables of every .exe/.dll in a program directory and fails when one
imports a MinGW runtime DLL or anything that is not a Windows system DLL."""
import os
import struct
import sys

# DLLs every Windows (7 and later) carries.
SYSTEM = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "shlwapi.dll",
    "ole32.dll", "oleaut32.dll", "comctl32.dll", "comdlg32.dll", "wininet.dll", "msvcrt.dll",
    "ws2_32.dll", "winmm.dll", "mfplat.dll", "mf.dll", "mfreadwrite.dll", "mfuuid.dll",
    "evr.dll", "bcrypt.dll", "crypt32.dll", "gdiplus.dll", "windowscodecs.dll", "uxtheme.dll",
    "dwmapi.dll", "imm32.dll", "version.dll", "ntdll.dll", "propsys.dll", "msimg32.dll",
    "secur32.dll", "urlmon.dll", "psapi.dll", "rpcrt4.dll", "dxva2.dll", "d3d9.dll", "avrt.dll",
}
RUNTIME = ("libstdc++", "libgcc", "libwinpthread")


def rva_to_off(sections, rva):
    for va, vsize, raw, rsize in sections:
        if va <= rva < va + max(vsize, rsize):
            return raw + rva - va
    return None


def imports(path):
    data = open(path, "rb").read()
    if data[:2] != b"MZ":
        raise ValueError("not a PE file")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    nsec = struct.unpack_from("<H", data, pe + 6)[0]
    optsize = struct.unpack_from("<H", data, pe + 20)[0]
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    ddir = opt + (96 if magic == 0x10B else 112)
    imp_rva = struct.unpack_from("<I", data, ddir + 8)[0]
    sec = opt + optsize
    sections = []
    for i in range(nsec):
        vsize, va, rsize, raw = struct.unpack_from("<IIII", data, sec + i * 40 + 8)
        sections.append((va, vsize, raw, rsize))
    names = []
    if not imp_rva:
        return names
    off = rva_to_off(sections, imp_rva)
    while True:
        name_rva = struct.unpack_from("<I", data, off + 12)[0]
        if name_rva == 0:
            break
        noff = rva_to_off(sections, name_rva)
        names.append(data[noff:data.index(b"\0", noff)].decode("ascii", "replace"))
        off += 20
    return names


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
            for dll in imports(path):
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
