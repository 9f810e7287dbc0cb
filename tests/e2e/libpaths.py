#!/usr/bin/env python3
"""The programs a user starts from any directory (the client, the parent
stand-in) search only absolute directories (or their own, $ORIGIN) for
their shared libraries: an empty or relative entry in their run path makes
the loader look in the current directory, where anyone may have put a
libc.so.6, and costs a failed open per library and search directory at
every start.

    libpaths.py PROGRAM...
"""
import subprocess
import sys


def search_paths(program):
    """The entries of the program's DT_RPATH and DT_RUNPATH, as readelf
    shows them; None when readelf cannot read it."""
    r = subprocess.run(["readelf", "-d", program], capture_output=True, text=True)
    if r.returncode != 0:
        return None
    out = []
    for line in r.stdout.splitlines():
        if "(RPATH)" in line or "(RUNPATH)" in line:
            start, end = line.find("["), line.rfind("]")
            if start >= 0 and end > start:
                out += line[start + 1:end].split(":")
    return out


def main(programs):
    bad = 0
    for p in programs:
        paths = search_paths(p)
        if paths is None:
            print("%s: readelf cannot read it" % p)
            bad += 1
            continue
        wrong = [e for e in paths if not (e.startswith("/") or e.startswith("$ORIGIN"))]
        if wrong:
            print("%s: library search path %r has entries that are not absolute: %r" % (p, ":".join(paths), wrong))
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]) if len(sys.argv) > 1 else 2)
