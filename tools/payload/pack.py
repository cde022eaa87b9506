#!/usr/bin/env python3
"""Packs a file into the engine wrapper payload and writes it as a C++ source
defining qv::EngineWrapperPayload():  tag 0x033E0F0D (LE) | inflated size (LE) | zlib stream.
usage: pack.py <input> <output.cpp> [<output.bin>]"""
import struct
import sys
import zlib

TAG = 0x033E0F0D


def pack(data: bytes) -> bytes:
    return struct.pack("<II", TAG, len(data)) + zlib.compress(data, 9)


def main() -> int:
    if len(sys.argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    data = open(sys.argv[1], "rb").read()
    block = pack(data)
    assert zlib.decompress(block[8:]) == data
    lines = []
    for i in range(0, len(block), 24):
        lines.append("".join("0x%02x," % b for b in block[i:i + 24]))
    body = "\n".join(lines)
    src = (
        "// Generated at build time by tools/payload/pack.py: do not edit.\n"
        "#include <cstddef>\n"
        "namespace qv {\n"
        f"static const unsigned char kPayload[{len(block)}] = {{\n{body}\n}};\n"
        "const unsigned char* EngineWrapperPayload(size_t* size) {\n"
        "  if (size) *size = sizeof(kPayload);\n"
        "  return kPayload;\n"
        "}\n"
        "}  // namespace qv\n")
    with open(sys.argv[2], "w") as f:
        f.write(src)
    if len(sys.argv) == 4:
        with open(sys.argv[3], "wb") as f:
            f.write(block)
    return 0


if __name__ == "__main__":
    sys.exit(main())
