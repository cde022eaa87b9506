#!/usr/bin/env python3
"""Checks that APlayerCaller.dll exports every APlayer_* function by its plain name
(no stdcall decoration on x86) and that APlayer.dll exports the engine's factory."""
import struct
import sys

WRAPPER = [
    "APlayer_Create", "APlayer_GetWindow", "APlayer_OpenA", "APlayer_Close", "APlayer_Play", "APlayer_Pause",
    "APlayer_GetVersion", "APlayer_SetCustomLogo", "APlayer_GetState", "APlayer_GetDuration",
    "APlayer_GetPosition", "APlayer_SetPosition", "APlayer_GetVideoWidth", "APlayer_GetVideoHeight",
    "APlayer_GetVolume", "APlayer_SetVolume", "APlayer_IsSeeking", "APlayer_GetBufferProgress",
    "APlayer_GetConfigA", "APlayer_SetConfigA", "APlayer_Destroy",
]


def exports(path):
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    nsec = struct.unpack_from("<H", data, pe + 6)[0]
    optsize = struct.unpack_from("<H", data, pe + 20)[0]
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    ddir = opt + (96 if magic == 0x10B else 112)
    exp_rva = struct.unpack_from("<I", data, ddir)[0]
    sections = []
    for i in range(nsec):
        vsize, va, rsize, raw = struct.unpack_from("<IIII", data, opt + optsize + i * 40 + 8)
        sections.append((va, max(vsize, rsize), raw))

    def off(rva):
        for va, size, raw in sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError("rva outside sections")

    if not exp_rva:
        return []
    e = off(exp_rva)
    count, names_rva = struct.unpack_from("<I", data, e + 24)[0], struct.unpack_from("<I", data, e + 32)[0]
    result = []
    for i in range(count):
        n = off(struct.unpack_from("<I", data, off(names_rva) + 4 * i)[0])
        result.append(data[n:data.index(b"\0", n)].decode())
    return result


def main():
    bindir = sys.argv[1]
    bad = 0
    names = set(exports(bindir + "/APlayerCaller.dll"))
    for want in WRAPPER:
        if want not in names:
            print("APlayerCaller.dll lacks", want)
            bad += 1
    if "APlayerEngineCreate" not in exports(bindir + "/APlayer.dll"):
        print("APlayer.dll lacks APlayerEngineCreate")
        bad += 1
    print("%d wrapper exports checked, %d missing" % (len(WRAPPER), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
