#!/usr/bin/env python3
"""An independent reader of audit records, written from the record layout
alone: a 2-byte little-endian length L, then L bytes of text that begin
"_AUD_" and end in one newline.

Access and WHERE records (tag 2) hold, separated by single blanks:
  _AUD_ tag ver time user member type owner group optype opmode rperm gperm
  acl libname pathlen path [textlen text]
where path and text are counted (they may hold blanks); version 4 ends after
the path, version 5 and WHERE records carry the second counted text.
SQL records (tag 1, version 2):
  _AUD_ 1 2 nrows time etime user group type  libname(8, right-aligned)
  sqllen sql

Runs the test program's Audit.Emit case, which writes record files into a
fresh directory, and checks what it reads there.  Usage:
  audread.py TEST_PROGRAM
"""
import os
import subprocess
import sys
import tempfile

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def split_records(data, name):
    """The record texts of a file; every length word must match."""
    recs = []
    at = 0
    while at < len(data):
        check(at + 2 <= len(data), "%s: a length word is cut" % name)
        n = data[at] | (data[at + 1] << 8)
        text = data[at + 2:at + 2 + n]
        check(len(text) == n, "%s: length word %d, %d bytes follow" % (name, n, len(text)))
        check(text.startswith(b"_AUD_ "), "%s: no _AUD_ at the start" % name)
        check(text.endswith(b"\n") and text.count(b"\n") == 1, "%s: not one line" % name)
        recs.append(text.decode("latin-1"))
        at += 2 + n
    return recs


def words(text, count):
    """The first `count` blank-separated words and the rest of the text."""
    parts = text.split(" ", count)
    return parts[:count], (parts[count] if len(parts) > count else "")


def counted(rest):
    """A count, a blank and that many characters; what remains after."""
    num, _, tail = rest.partition(" ")
    n = int(num)
    return n, tail[:n], tail[n:]


def access(text):
    w, rest = words(text, 15)
    rec = dict(zip(["aud", "tag", "ver", "time", "user", "member", "type", "owner", "group", "optype",
                    "opmode", "rperm", "gperm", "acl", "lib"], w))
    n, path, rest = counted(rest)
    rec["pathlen"], rec["path"] = n, path
    if rest.startswith(" "):
        n, t, rest = counted(rest[1:])
        rec["textlen"], rec["text"] = n, t
    rec["end"] = rest
    return rec


def sql(text):
    w, rest = words(text, 9)
    rec = dict(zip(["aud", "tag", "ver", "nrows", "time", "etime", "user", "group", "type"], w))
    check(rest[:1] == " ", "sql: two blanks before the library")
    rec["lib"] = rest[1:9]
    n, t, rest = counted(rest[10:])
    rec["sqllen"], rec["sql"], rec["end"] = n, t, rest
    return rec


def main():
    prog = sys.argv[1]
    with tempfile.TemporaryDirectory() as out:
        env = dict(os.environ, RYXO_AUDIT_OUT=out)
        run = subprocess.run([prog, "--gtest_filter=Audit.Emit"], env=env, capture_output=True, text=True)
        if run.returncode != 0:
            print(run.stdout, run.stderr)
            return 1
        data = {}
        for name in ["v4", "v5", "modes", "longpath", "where", "sql"]:
            with open(os.path.join(out, name), "rb") as f:
                data[name] = split_records(f.read(), name)

    v4 = access(data["v4"][0])
    check(v4["tag"] == "2" and v4["ver"] == "4", "v4: tag and version")
    check((v4["user"], v4["member"], v4["type"]) == ("BOB", "SALES", "DATA"), "v4: user and member")
    check((v4["owner"], v4["group"]) == ("ALICE", "_NONE_"), "v4: a blank group is _NONE_")
    check((v4["optype"], v4["opmode"], v4["rperm"], v4["gperm"], v4["acl"]) == ("OPEN", "INPUT", "READ", "READ", "Y"),
          "v4: operation and rights")
    check((v4["lib"], v4["pathlen"], v4["path"]) == ("MYLIB", 10, "/data/lib1"), "v4: library and path")
    check("text" not in v4 and v4["end"] == "\n", "v4: ends after the path")
    check(float(v4["time"]) > 2.0e9, "v4: a time stamp in seconds since 1960")

    v5 = access(data["v5"][0])
    check(v5["ver"] == "5", "v5: version")
    check((v5.get("textlen"), v5.get("text"), v5["end"]) == (6, "_NONE_", "\n"), "v5: ends in 6 _NONE_")

    modes = [access(t) for t in data["modes"]]
    check(len(modes) == 2, "modes: two records")
    check((modes[0]["owner"], modes[0]["group"]) == ("_NONE_", "_NONE_"), "modes: zero owner token")
    check((modes[0]["opmode"], modes[0]["rperm"], modes[0]["gperm"]) == ("********", "READ", "NONE"),
          "modes: table mode without bits, read not granted")
    check((modes[1]["opmode"], modes[1]["rperm"], modes[1]["gperm"], modes[1]["acl"]) == ("*******", "*******", "NONE", "N"),
          "modes: utility mode and rights without bits, ACL N")

    lp = access(data["longpath"][0])
    check((lp["pathlen"], lp["path"]) == (511, "/" + "q" * 510), "longpath: 511 characters kept")

    wr = access(data["where"][0])
    check((wr["ver"], wr["optype"], wr["opmode"], wr["rperm"], wr["gperm"]) == ("5", "WHERE", "UTILITY", "READ", "READ"),
          "where: the fixed fields")
    check((wr.get("textlen"), wr.get("text"), wr["end"]) == (12, "(AMOUNT > 10", "\n"), "where: text cut to WHAUDLEN")

    check(len(data["sql"]) == 1, "sql: a kind of 0 writes no record")
    s = sql(data["sql"][0])
    check((s["tag"], s["ver"], s["nrows"], s["etime"], s["type"]) == ("1", "2", "3", "1", "4"), "sql: numbers")
    check((s["user"], s["group"], s["lib"]) == ("BOB", "STAFF", "  SQLLIB"), "sql: names")
    check((s["sqllen"], s["sql"], s["end"]) == (30, "insert into t select * from u ", "\n"), "sql: text cut to SQLAUDLEN")

    for f in failures:
        print("FAILED:", f)
    print("audit records read back: %s" % ("ok" if not failures else "%d failures" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
