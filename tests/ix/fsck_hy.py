#!/usr/bin/env python3
"""An independent checker of hybrid index files, written from the file
layout alone (not from the program's headers).

Main component: a 536-byte header at offset 0 (common header: version
1000, type 5, segment size S, value length L, state 7 clean / 13 dirty;
then n_segs, max_obslist_size, n_segl_values, n_chunks, is_unique,
not_used_2, version 1, dstate, discarded_bytes (double), n_values,
first_repair (200 bytes), n_spare_chunkslots, subversion, n_vdeletes, 240
bytes of padding); the repair-value slot of L bytes at 536; then chunks
and stored bitmaps.  Little-endian throughout.

Value records (24 bytes): data_loc, obs_data (8 each), seg_data (4), a bit
word (bits 0-26 high_segno, 27 one_segment, 28 spare_segl, 29-31 bm_type).
A unique index stores 8 bytes: the row, 0 for a deleted value.
Segment entry (24 bytes): bit word (seg_no 0-26, bm_type 29-31), 4 spare
bytes, data (8: the row or the stored length), bm_offset (8).  Chunk
header (24 bytes): next (8), max_segs, n_segs, low_segno, high_segno (4
each), followed by max_segs entries.

Chunks of a value: the head (newest, highest segments) first; segments
of a chunk lie below those of the newer chunk; the head is full exactly
when spare_segl is 0.

Stored forms: 1 plain bitmap of ceil(S/8) bytes rounded up to 4 (32-bit
words; row r of a segment starting at row b is bit d = r - b, word d/32,
mask 0x80000000 >> d%32); 2 run-length pairs (count 1..255, byte value)
expanding the bitmap's bytes from byte 0; 3 ascending 8-byte rows; 4 one
row held in the entry.

Runs the test program's IxHyBuild.DumpForFsck case, which writes for each
case NAME.main (the main component) and NAME.values (a line per value:
key hex, stored data hex), checks every file, and checks that a damaged
copy is caught.  Usage: fsck_hy.py TEST_PROGRAM
"""
import os
import struct
import subprocess
import sys
import tempfile


class Fsck:
    def __init__(self, main, values, name):
        self.m = main
        self.values = values
        self.name = name
        self.errors = []
        self.extents = []

    def err(self, what):
        self.errors.append("%s: %s" % (self.name, what))

    def read(self, off, n, what):
        if off < 0 or off + n > len(self.m):
            self.err("%s at %d+%d outside the file (%d bytes)" % (what, off, n, len(self.m)))
            return None
        self.extents.append((off, off + n, what))
        return self.m[off:off + n]

    def rows_of(self, segno, btype, data, off, where):
        """The rows of one stored segment."""
        S = self.S
        base = segno * S + 1
        if btype == 4:
            if off != 0:
                self.err("%s: single row with a stored offset" % where)
            if not (base <= data < base + S):
                self.err("%s: row %d outside segment %d" % (where, data, segno))
            return [data]
        if off <= 0 or data <= 0:
            self.err("%s: stored form without bytes (offset %d, length %d)" % (where, off, data))
            return []
        b = self.read(off, data, where)
        if b is None:
            return []
        if btype == 3:
            if data % 8:
                self.err("%s: row list of %d bytes" % (where, data))
                return []
            rows = list(struct.unpack("<%dq" % (data // 8), b))
            if rows != sorted(set(rows)):
                self.err("%s: row list not strictly ascending" % where)
            for r in rows:
                if not (base <= r < base + S):
                    self.err("%s: row %d outside segment %d" % (where, r, segno))
            return rows
        size = self.bmsize
        if btype == 1:
            if data != size:
                self.err("%s: plain bitmap of %d bytes, not %d" % (where, data, size))
                return []
            bm = b
        elif btype == 2:
            out = bytearray()
            for i in range(0, len(b) - 1, 2):
                cnt, val = b[i], b[i + 1]
                if cnt == 0:
                    self.err("%s: run of length 0" % where)
                out += bytes([val]) * cnt
            if len(b) % 2 or len(out) > size:
                self.err("%s: run-length form does not fit the bitmap" % where)
                return []
            bm = bytes(out) + bytes(size - len(out))
        else:
            self.err("%s: stored form %d" % (where, btype))
            return []
        rows = []
        for w in range(size // 4):
            word = struct.unpack_from("<I", bm, 4 * w)[0]
            for bit in range(32):
                if word & (0x80000000 >> bit):
                    d = 32 * w + bit
                    if d >= S:
                        self.err("%s: bit %d beyond the segment" % (where, d))
                    else:
                        rows.append(base + d)
        return rows

    def check(self):
        m = self.m
        if len(m) < 536:
            self.err("file of %d bytes" % len(m))
            return
        (cver, ctype, S, L, state, n_segs, maxobs, n_segl, n_chunks, uniq, _nu2, ver, dstate,
         _disc, n_values) = struct.unpack_from("<iiqiiiiqqIIiIdq", m, 0)
        n_spare, subver, n_vdel = struct.unpack_from("<iiq", m, 280)
        self.S = S
        self.bmsize = ((S + 7) // 8 + 3) // 4 * 4
        for what, got, want in (("common version", cver, 1000), ("type", ctype, 5),
                                ("version", ver, 1), ("dstate", dstate, 0), ("state", state, 7),
                                ("subversion", subver, 1)):
            if got != want:
                self.err("%s %d, not %d" % (what, got, want))
        if m[296:536] != bytes(240):
            self.err("padding not zero")
        if n_spare < 0 or maxobs < 2:
            self.err("spare slots %d, list limit %d" % (n_spare, maxobs))
        self.read(0, 536 + L, "header and repair slot")
        live = deleted = segl = chunks = 0
        owner = {}
        lastkey = None
        for key, data in self.values:
            where = "value %s" % key.hex()
            if len(key) != L:
                self.err("%s: key of %d bytes" % (where, len(key)))
            if lastkey is not None and key <= lastkey:
                self.err("%s: keys out of order" % where)
            lastkey = key
            if uniq:
                if len(data) != 8:
                    self.err("%s: unique data of %d bytes" % (where, len(data)))
                    continue
                row = struct.unpack("<q", data)[0]
                if row == 0:
                    deleted += 1
                    continue
                live += 1
                rows = [row]
            else:
                if len(data) != 24:
                    self.err("%s: record of %d bytes" % (where, len(data)))
                    continue
                loc, obs, segd, bits = struct.unpack("<qqiI", data)
                high, one, spare, btype = bits & 0x7ffffff, (bits >> 27) & 1, (bits >> 28) & 1, bits >> 29
                if btype == 5:
                    if (loc, obs, segd, bits & 0x1fffffff) != (0, 0, 0, 0):
                        self.err("%s: deleted form with fields set" % where)
                    deleted += 1
                    continue
                live += 1
                if one:
                    if spare:
                        self.err("%s: one segment with spare_segl" % where)
                    if btype == 4:
                        if loc != 0 or segd != 0 or obs <= 0:
                            self.err("%s: single-row form %r" % (where, (loc, obs, segd)))
                        if obs > 0 and (obs - 1) // S != high:
                            self.err("%s: row %d not in high_segno %d" % (where, obs, high))
                        rows = [obs]
                    else:
                        if btype not in (1, 2, 3) or loc <= 0 or segd <= 0 or obs <= 1:
                            self.err("%s: one-segment form %r" % (where, (btype, loc, obs, segd)))
                            continue
                        rows = self.rows_of(high, btype, segd, loc, where)
                        if len(rows) != obs:
                            self.err("%s: obs_data %d, %d rows stored" % (where, obs, len(rows)))
                else:
                    segl += 1
                    if btype != 0 or loc <= 0 or segd <= 1 or obs < segd:
                        self.err("%s: segment-list form %r" % (where, (btype, loc, obs, segd)))
                        continue
                    rows, nseg, nchunk = self.chain(loc, high, spare, segd, where)
                    chunks += nchunk
                    if nseg != segd:
                        self.err("%s: seg_data %d, chain holds %d" % (where, segd, nseg))
                    if len(rows) != obs:
                        self.err("%s: obs_data %d, chain holds %d rows" % (where, obs, len(rows)))
            for r in rows:
                if r in owner:
                    self.err("row %d held by %s and %s" % (r, owner[r], key.hex()))
                owner[r] = key.hex()
                if n_segs < 1 or r > n_segs * S:
                    self.err("%s: row %d beyond n_segs %d" % (where, r, n_segs))
        for what, got, want in (("n_values", n_values, live), ("n_vdeletes", n_vdel, deleted),
                                ("n_segl_values", n_segl, segl), ("n_chunks", n_chunks, chunks)):
            if got != want:
                self.err("header %s %d, the records give %d" % (what, got, want))
        ext = sorted(self.extents)
        for a, b in zip(ext, ext[1:]):
            if b[0] < a[1]:
                self.err("%s [%d,%d) overlaps %s [%d,%d)" % (a[2], a[0], a[1], b[2], b[0], b[1]))

    def chain(self, loc, high, spare, segd, where):
        rows = []
        nseg = nchunk = 0
        below = None
        cur = loc
        head = True
        while cur != 0:
            if nchunk > segd:
                self.err("%s: chain longer than its segments" % where)
                break
            h = self.read(cur, 24, "%s chunk header" % where)
            if h is None:
                break
            nxt, maxs, n, low, hi = struct.unpack("<qiiii", h)
            cw = "%s chunk@%d" % (where, cur)
            if maxs < 1 or n < 1 or n > maxs:
                self.err("%s: max_segs %d, n_segs %d" % (cw, maxs, n))
                break
            self.extents.pop()
            tab = self.read(cur, 24 + 24 * maxs, cw)
            if tab is None:
                break
            if head:
                if hi != high:
                    self.err("%s: head high_segno %d, record %d" % (cw, hi, high))
                if (n < maxs) != bool(spare):
                    self.err("%s: spare_segl %d with %d of %d slots" % (cw, spare, n, maxs))
            # Chunks behind the head are full when an append writes them;
            # a delete may take entries out of them later (an update's
            # insert fills such room again), so only the head's fill is
            # tied to the record.
            if below is not None and hi >= below:
                self.err("%s: segments not below the newer chunk's" % cw)
            segs = []
            for i in range(n):
                bits, _sp, data, off = struct.unpack_from("<IIqq", tab, 24 + 24 * i)
                segno, btype = bits & 0x7ffffff, bits >> 29
                if bits & 0x18000000:
                    self.err("%s: entry %d spare bits set" % (cw, i))
                segs.append(segno)
                rows += self.rows_of(segno, btype, data, off, "%s entry %d" % (cw, i))
            if segs != sorted(set(segs)):
                self.err("%s: entries not strictly ascending" % cw)
            if segs[0] != low or segs[-1] != hi:
                self.err("%s: low/high %d/%d, entries %d/%d" % (cw, low, hi, segs[0], segs[-1]))
            below = low
            nseg += n
            nchunk += 1
            head = False
            cur = nxt
        return rows, nseg, nchunk


def load(d, name):
    with open(os.path.join(d, name + ".main"), "rb") as f:
        main = f.read()
    values = []
    with open(os.path.join(d, name + ".values")) as f:
        for line in f:
            k, v = line.split()
            values.append((bytes.fromhex(k), bytes.fromhex(v)))
    return main, values


def main():
    prog = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as out:
        env = dict(os.environ, RYXO_HYFSCK_OUT=out)
        run = subprocess.run([prog, "--gtest_filter=IxHyBuild.DumpForFsck"], env=env,
                             capture_output=True, text=True)
        if run.returncode != 0:
            print(run.stdout[-4000:], run.stderr[-4000:])
            print("FAIL: the test program failed")
            return 1
        names = sorted(n[:-5] for n in os.listdir(out) if n.endswith(".main"))
        if len(names) < 4:
            print("FAIL: %d cases written" % len(names))
            return 1
        for name in names:
            m, v = load(out, name)
            f = Fsck(m, v, name)
            f.check()
            failures += f.errors
            # A damaged copy must be caught: one more row in a value's count.
            for i, (k, d) in enumerate(v):
                if len(d) == 24 and (struct.unpack("<I", d[20:24])[0] >> 29) != 5:
                    bad = list(v)
                    obs = struct.unpack("<q", d[8:16])[0]
                    bad[i] = (k, d[:8] + struct.pack("<q", obs + 1) + d[16:])
                    g = Fsck(m, bad, name + " damaged")
                    g.check()
                    if not g.errors:
                        failures.append("%s: a damaged count went unnoticed" % name)
                    break
        print("checked %d index files" % len(names))
    for f in failures[:50]:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
