#!/usr/bin/env python3
"""Writes vgdisasm_ref.inc: byte sequences of 32-bit code with the length and
Intel-syntax text that an independent disassembler (binutils objdump in i386
mode) gives them.  The listing disassembler's test compares its own decoding
with this table; the test run itself does not need objdump.

Run from the repository root: python3 tests/ssup/vgdisasm_gen.py
"""
import os
import re
import subprocess
import sys
import tempfile

VMA = 0x1000  # the address the test decodes at

CASES = """
55
89 e5
48
89 c8
8b 45 08
8b 44 24 10
8b 04 88
8b 84 8b 00 01 00 00
01 d8
83 c1 05
81 c4 00 10 00 00
05 78 56 34 12
3c 07
66 89 c8
66 b8 34 12
b9 01 00 00 00
c7 45 04 07 00 00 00
c6 00 01
0f b6 c1
0f bf 45 08
0f 94 c1
0f af c1
6b c1 0a
74 fe
0f 85 00 01 00 00
eb 10
e8 10 00 00 00
e9 00 02 00 00
c3
c2 08 00
c1 e0 04
d3 e8
d1 f8
f7 d8
f7 f1
85 c0
87 d1
8d 44 24 08
ff d0
ff 75 08
50
5d
99
c9
dd 45 08
d9 e8
de c1
d8 c1
db 7d 00
df e0
0f 28 01
0f 77
0f a4 c1 04
f0 01 08
26 8b 00
0f 20 c0
cd 80
6a 08
68 00 10 00 00
0f ba e0 03
a1 78 56 34 12
e2 fe
0f a3 c8
d9 c9
dc 4d 10
"""

LINE = re.compile(r"^\s*([0-9a-f]+):\t([0-9a-f ]+?)\s*(?:\t(.*))?$")


def decode(hexbytes):
    data = bytes(int(b, 16) for b in hexbytes.split())
    with tempfile.NamedTemporaryFile(suffix=".bin", delete=False) as f:
        f.write(data)
        name = f.name
    try:
        out = subprocess.run(
            ["objdump", "-D", "-b", "binary", "-m", "i386", "-M", "intel",
             "--adjust-vma=0x%x" % VMA, name],
            check=True, capture_output=True, text=True).stdout
    finally:
        os.unlink(name)
    insts = []
    for line in out.splitlines():
        m = LINE.match(line)
        if not m:
            continue
        nbytes = len(m.group(2).split())
        if m.group(3):
            insts.append([m.group(3), nbytes])
        elif insts:
            insts[-1][1] += nbytes
    if len(insts) != 1 or insts[0][1] != len(data):
        sys.exit("not one instruction: %s -> %r" % (hexbytes, insts))
    return re.sub(r"\s+", " ", insts[0][0]).strip(), len(data)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    rows = []
    for hexbytes in CASES.split("\n"):
        hexbytes = hexbytes.strip()
        if not hexbytes:
            continue
        text, n = decode(hexbytes)
        rows.append('    {"%s", %d, "%s"},' % (hexbytes, n, text))
    with open(os.path.join(here, "vgdisasm_ref.inc"), "w") as f:
        f.write("// Written by vgdisasm_gen.py from objdump (i386, Intel syntax) at 0x%x:\n" % VMA)
        f.write("// the bytes, the instruction length and the text.  Do not edit.\n")
        f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
