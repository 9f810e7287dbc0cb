#!/usr/bin/env python3
"""Writes hyfix.inc: the main component of a small hybrid bitmap index and
the value records that its value tree holds, written from the file layout
(hybrid header, value records in their four forms, segment chunks and
entries, stored bitmaps in plain, run-length and row-list form), plus a
second main component whose segment chains are damaged.  Run from this
directory:  python3 gen_hybrid.py
"""
import struct

S = 128           # rows per segment
L = 4             # key length
NSEGS = 10        # segments the index covers
BMSIZE = 16       # bytes of one segment bitmap: ceil(S / 8), a multiple of 4

NOT_COMPRESSED, COMPRESSION_1, BIT_LIST, ONE_BIT_SET, DELETED = 1, 2, 3, 4, 5


def header(n_segl_values, n_chunks, n_values, n_vdeletes):
    common = struct.pack('<iiqii', 1000, 5, S, L, 7)
    body = struct.pack('<iiqqIIiIdq', NSEGS, 2, n_segl_values, n_chunks, 0, 0, 1, 0, 0.0,
                       n_values)
    body += bytes(200)
    body += struct.pack('<iiq', 0, 1, n_vdeletes)
    body += bytes(240)
    h = common + body
    assert len(h) == 536
    return h + bytes(L)  # the repair-value slot


def bitmap(rows, base):
    words = [0] * (BMSIZE // 4)
    for r in rows:
        d = r - base
        assert 0 <= d < S
        words[d // 32] |= 0x80000000 >> (d % 32)
    return struct.pack('<%dI' % len(words), *words)


def run_length(plain):
    """Pairs (count 1..255, byte); bytes after the last pair are zero."""
    plain = plain.rstrip(b'\0')
    out = bytearray()
    i = 0
    while i < len(plain):
        j = i
        while j < len(plain) and plain[j] == plain[i] and j - i < 255:
            j += 1
        out += bytes([j - i, plain[i]])
        i = j
    return bytes(out)


def stored(segno, rows, form):
    base = segno * S + 1
    if form == NOT_COMPRESSED:
        return bitmap(rows, base)
    if form == COMPRESSION_1:
        return run_length(bitmap(rows, base))
    if form == BIT_LIST:
        return struct.pack('<%dq' % len(rows), *sorted(rows))
    raise ValueError(form)


def bits(segno, one_segment, spare, form):
    return segno | (one_segment << 27) | (spare << 28) | (form << 29)


def record(data_loc, obs_data, seg_data, word):
    return (data_loc, obs_data, seg_data, word)


def entry(segno, form, data, offset):
    return struct.pack('<IIqq', segno | (form << 29), 0, data, offset)


class File:
    def __init__(self, head):
        self.buf = bytearray(head)

    def append(self, b):
        off = len(self.buf)
        self.buf += b
        return off

    def segment(self, segno, rows, form):
        """The segment's entry, its stored form written first."""
        if form == ONE_BIT_SET:
            assert len(rows) == 1
            return entry(segno, ONE_BIT_SET, rows[0], 0)
        b = stored(segno, rows, form)
        return entry(segno, form, len(b), self.append(b))

    def chunk(self, nxt, max_segs, segs):
        ents = b''.join(self.segment(*s) for s in segs)
        ents += bytes(24 * (max_segs - len(segs)))
        head = struct.pack('<qiiii', nxt, max_segs, len(segs), segs[0][0], segs[-1][0])
        return self.append(head + ents)

    def single(self, row):
        return record(0, row, 0, bits((row - 1) // S, 1, 0, ONE_BIT_SET))

    def one_segment(self, segno, rows, form):
        b = stored(segno, rows, form)
        return record(self.append(b), len(rows), len(b), bits(segno, 1, 0, form))

    def segment_list(self, chunks):
        """chunks: oldest first, each (max_segs, [(segno, rows, form), ...])."""
        nxt = 0
        for max_segs, segs in chunks:
            nxt = self.chunk(nxt, max_segs, segs)
        max_segs, segs = chunks[-1]
        nrows = sum(len(s[1]) for _, c in chunks for s in c)
        nsegs = sum(len(c) for _, c in chunks)
        return record(nxt, nrows, nsegs, bits(segs[-1][0], 0, int(len(segs) < max_segs), 0))


def c_bytes(name, b):
    out = ['static const unsigned char %s[] = {' % name]
    for i in range(0, len(b), 16):
        out.append('    ' + ', '.join('0x%02x' % x for x in b[i:i + 16]) + ',')
    out.append('};')
    return out


def c_values(name, vals):
    out = []
    for key, rec, rows in vals:
        out.append('static const int64_t %s_%s[] = {%s};' % (name, key, ', '.join(
            str(r) for r in rows) if rows else '0'))
    out.append('static const HyFixVal %s[] = {' % name)
    for key, rec, rows in vals:
        out.append('    {"%s", %d, %d, %d, 0x%08xu, %d, %s_%s},' % (
            key, rec[0], rec[1], rec[2], rec[3], len(rows), name, key))
    out.append('};')
    return out


# The sound index.  Rows of different values never meet.
good = File(header(2, 5, 7, 1))
vals = []
vals.append(('aone', good.single(140), [140]))
vals.append(('bnc1', good.one_segment(2, [260, 261, 380], NOT_COMPRESSED), [260, 261, 380]))
ccp = list(range(385, 393)) + [500]
vals.append(('ccp2', good.one_segment(3, ccp, COMPRESSION_1), ccp))
vals.append(('dbl3', good.one_segment(0, [5, 128], BIT_LIST), [5, 128]))
eseg_chunks = [
    (2, [(0, [1], ONE_BIT_SET), (2, [300, 301], BIT_LIST)]),
    (2, [(4, [513, 600, 640], NOT_COMPRESSED), (5, [641], ONE_BIT_SET)]),
    (2, [(8, list(range(1025, 1033)) + [1100], COMPRESSION_1)]),
]
vals.append(('eseg', good.segment_list(eseg_chunks),
             sorted(r for _, c in eseg_chunks for s in c for r in s[1])))
vals.append(('fdel', record(0, 0, 0, bits(0, 0, 0, DELETED)), []))
vals.append(('gtwo', good.segment_list([(1, [(1, [129], ONE_BIT_SET)]),
                                        (1, [(3, [393], ONE_BIT_SET)])]), [129, 393]))
vals.append(('hnin', good.single(1280), [1280]))
allrows = [r for _, _, rows in vals for r in rows]
assert len(allrows) == len(set(allrows))

# Damaged chains, each reached through its own record.
bad = File(header(4, 6, 5, 0))
badvals = []
# A chunk whose next leads back to itself.
off = len(bad.buf)
bad.append(struct.pack('<qiiii', off, 1, 1, 5, 5) + entry(5, ONE_BIT_SET, 641, 0))
badvals.append(('cycl', record(off, 3, 3, bits(5, 0, 0, 0)), []))
# A chunk with no used entry.
zero = bad.append(struct.pack('<qiiii', 0, 2, 0, 1, 1) + bytes(48))
badvals.append(('zero', record(zero, 2, 2, bits(1, 0, 1, 0)), []))
# Two full chunks of two entries for a value of two segments.
old = bad.chunk(0, 2, [(0, [2], ONE_BIT_SET), (1, [130], ONE_BIT_SET)])
head = bad.chunk(old, 2, [(2, [262], ONE_BIT_SET), (3, [394], ONE_BIT_SET)])
badvals.append(('over', record(head, 4, 2, bits(3, 0, 0, 0)), []))
# Fewer entries than the record's segment count.
few = bad.chunk(0, 2, [(6, [769], ONE_BIT_SET), (7, [897], ONE_BIT_SET)])
badvals.append(('fewr', record(few, 5, 5, bits(7, 0, 0, 0)), []))
# A chain that leads past the end of the file.
past = bad.chunk(1 << 20, 1, [(9, [1153], ONE_BIT_SET)])
badvals.append(('past', record(past, 2, 2, bits(9, 0, 0, 0)), []))

out = ['// Generated by gen_hybrid.py: do not edit.',
       'struct HyFixVal { const char* key; int64_t data_loc; int64_t obs_data; int32_t seg_data;',
       '                  uint32_t bits; int32_t nrows; const int64_t* rows; };',
       'static const int64_t kHyFixS = %d;' % S,
       'static const int32_t kHyFixL = %d;' % L,
       'static const int32_t kHyFixNsegs = %d;' % NSEGS]
out += c_bytes('kHyMain', bytes(good.buf))
out += c_values('kHyVals', vals)
out += c_bytes('kHyBad', bytes(bad.buf))
out += c_values('kHyBadVals', badvals)
with open('hyfix.inc', 'w') as f:
    f.write('\n'.join(out) + '\n')
