#!/usr/bin/env python3
"""Checks QVmagnet.dll's export directory: module name "QVmagnet.dll", the three GBK names at
ordinals 1, 2, 3, and no plain launch entry. Usage: pe_exports.py <QVmagnet.dll>"""
import struct
import sys

EXPECTED = {
    "QVDLL信息".encode("gbk"): 1,
    "QV自用载入".encode("gbk"): 2,
    "网页_取返回状态".encode("gbk"): 3,
}


def read_exports(path):
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0", "not a PE file"
    sections, opt_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    dirs = opt + (96 if magic == 0x10B else 112)
    export_rva = struct.unpack_from("<I", data, dirs)[0]
    table = opt + opt_size
    spans = []
    for i in range(sections):
        vsize, vaddr, rsize, raw = struct.unpack_from("<IIII", data, table + i * 40 + 8)
        spans.append((vaddr, max(vsize, rsize), raw))

    def off(rva):
        for vaddr, size, raw in spans:
            if vaddr <= rva < vaddr + size:
                return rva - vaddr + raw
        raise ValueError("rva %x outside the sections" % rva)

    def cstr(rva):
        o = off(rva)
        return data[o:data.index(b"\0", o)]

    d = off(export_rva)
    name_rva, base, nfuncs, nnames, funcs, names, ords = struct.unpack_from("<IIIIIII", data, d + 12)
    exports = {}
    for i in range(nnames):
        n = cstr(struct.unpack_from("<I", data, off(names) + 4 * i)[0])
        exports[n] = base + struct.unpack_from("<H", data, off(ords) + 2 * i)[0]
    return cstr(name_rva), nfuncs, exports


def main():
    module, nfuncs, exports = read_exports(sys.argv[1])
    problems = []
    if module != b"QVmagnet.dll":
        problems.append("module name %r" % module)
    if exports != EXPECTED:
        problems.append("exports %r" % {k.decode("gbk", "replace"): v for k, v in exports.items()})
    if nfuncs != 3:
        problems.append("%d functions" % nfuncs)
    for p in problems:
        print("FAIL:", p)
    if not problems:
        print("ok:", module.decode(), sorted(exports.values()))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
