#!/usr/bin/env python3
"""Writes fncdep.inc: whole-period depreciation values computed by an
outside spreadsheet engine (ssconvert), for the depreciation tests.

SLN, SYD, DDB and VDB cells are written as formulas into a CSV file,
ssconvert recalculates and exports them, and each value is written out
beside the function call it checks:
  SLN(v, 0, y)               DEPSL(p, v, y)       for p <= y
  (SLN summed)               DACCSL(p, v, y)
  SYD(v, 0, y, p)            DEPSYD(p, v, y)
  DDB(v, 0, y, p, f)         DEPDB(p, v, y, f)    (no salvage: the balance
                                                    declines geometrically)
  VDB(v, 0, y, p - 1, p, f)  DEPDBSL(p, v, y, f)

Generation only (the tests read the .inc).  Needs the gnumeric package.
Run from this directory:  python3 gen_fncdep.py
"""
import csv
import os
import subprocess
import tempfile

cases = []  # (function, per, value, years, rate, formula)
for value, years in ((1000.0, 5.0), (25000.0, 10.0), (1234.5, 7.0)):
    y = int(years)
    for p in range(1, y + 1):
        cases.append(("DEPSL", p, value, years, 0.0, f"=SLN({value},0,{years})"))
        cases.append(("DACCSL", p, value, years, 0.0, f"=SLN({value},0,{years})*{p}"))
        cases.append(("DEPSYD", p, value, years, 0.0, f"=SYD({value},0,{years},{p})"))
        for factor in (1.5, 2.0, 3.0):
            cases.append(("DEPDB", p, value, years, factor, f"=DDB({value},0,{years},{p},{factor})"))
            cases.append(("DEPDBSL", p, value, years, factor, f"=VDB({value},0,{years},{p - 1},{p},{factor})"))

with tempfile.TemporaryDirectory() as tmp:
    src = os.path.join(tmp, "in.csv")
    dst = os.path.join(tmp, "out.csv")
    with open(src, "w", newline="") as f:
        w = csv.writer(f)
        for c in cases:
            w.writerow([c[5]])
    subprocess.run(["ssconvert", src, dst], check=True, capture_output=True)
    with open(dst, newline="") as f:
        values = [float(row[0]) for row in csv.reader(f)]

assert len(values) == len(cases)
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "fncdep.inc"), "w") as out:
    out.write("// Written by gen_fncdep.py: whole-period depreciation by an outside\n")
    out.write("// spreadsheet engine.  Do not edit.\n")
    out.write("struct DepRef {\n  const char* fn;\n  double per, value, years, rate, want;\n};\n")
    out.write("const DepRef kDepRefs[] = {\n")
    for c, v in zip(cases, values):
        out.write(f'    {{"{c[0]}", {c[1]}, {c[2]!r}, {c[3]!r}, {c[4]!r}, {v!r}}},\n')
    out.write("};\n")
