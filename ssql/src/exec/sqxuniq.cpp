// The UNIQ step: delivers one row per distinct value of its key list, in
// the order of that list.
//
// Each input row runs through the step's assignment lists and filter and
// is moved by the generated row move straight into the pages of an input
// buffer; the sort driver then sorts these output rows on the key list,
// keeping the first row of each run of equal keys, and the step copies
// each survivor into its row.  A row whose bytes are those of the row kept
// just before it is not kept again: it could only ever follow that row in
// its run of equal keys, so the sort would drop it (input already in key
// order, a table read in the order of its key, hands the sort a fraction
// of its rows).  A step whose row is empty passes every input row its
// filter lets through, unsorted.
//
// A step without filter or assignment lists of its own over a table scan
// pulls the scan's rows itself, one after the other, each moved into the
// page and compared with the row kept before it, without going through the
// action stack twice a row (a scan's getrec answers at once: it neither
// pushes actions nor waits for a subquery); the rows it keeps are those the
// row-by-row requests would keep.  Compiled, the row moves of the whole
// input run under one hold of the statement's code and of the scan's
// record move, never entered: a row move raises no arithmetic fault.
//
// The kept rows are watched as they come: while they form ascending runs of
// the key list (each run strictly ascending, a new run wherever a row's key
// is below the one before it) the runs are noted, up to kMaxRuns of them.
// When the input ends in such runs, all of its pages still in memory, and
// the key list (ascending keys) covers every byte of the row once (rows of
// equal keys are then the same bytes: a minus zero, keyed as plus zero,
// ends the watch), the runs are merged in key order straight from the
// input pages, a row equal to the one handed out before it passed over,
// instead of the sort: the same rows in the same order.  A table read by
// several threads in the order of its key hands its rows over in such
// runs, each taking long stretches of keys from one piece of the table, so
// the merge mostly takes row after row from the same run.  Otherwise (a
// run out of order, too many runs or runs too short, pages in the dump
// file, a descending key, a key of characters under a collating table,
// columns outside the key list) the sort runs as before.
//
// Children: 1 the input, 2 the filter, 3 the key list (ASC and DESC items
// over columns of the step's own row), 5 and 6 the assignment lists.
#include <cstring>
#include <utility>

#include "hs.h"
#include "hsnum.h"
#include "hsutil.h"
#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqxcg.h"
#include "sqxesd.h"
#include "sqxgfp.h"
#include "sqxsortint.h"
#include "sqxsrc.h"
#include "sqxstr.h"
#include "sqxzsrt.h"
#include "yp.h"

namespace {

constexpr int32_t kEmptyRow = -29;  // the input answered a step with an empty row

// Runs of ascending kept rows noted at most, the longest row they are
// noted for, and the rows a run that the merge takes over the sort: shorter
// runs make the merge a heap sort, which the sort outruns.
constexpr int32_t kMaxRuns = 512;
constexpr int64_t kMaxRunRow = 256;
constexpr int64_t kRunRows = 16;

// One run of kept rows: where its first row lies in the input pages and
// its rows; while merging, its next row (`row` on page `pno`, payload
// `pg`) and the rows left.
struct RUN {
  int32_t page;
  int64_t at;
  int64_t rows;
  int32_t pno;
  char* pg;
  char* row;
};

// The watch over the kept rows' order, and their merge.
struct RUNS {
  bool watch;    // the rows are watched (the step and its keys allow it)
  bool ordered;  // so far, ascending runs
  bool one;      // the row is one ascending 8-byte number, its key
  int32_t n;
  RUN* run;  // kMaxRuns of them
  int64_t keylen;
  unsigned char* key;   // the key area of the row kept (merging: handed out) last
  unsigned char* key2;  // and of the row being kept
  bool out;             // the rows are handed out by the merge
  bool any;             // a row was handed out
  unsigned char* heads; // each run's next key (kMaxRuns key areas)
  int32_t* heap;        // the runs not yet exhausted, least next key first
  int32_t hn;
};

struct UNIQ {
  char resume;
  int32_t priming;
  char* pagloc;  // where the input's next output row goes
  char* last;    // the row kept last when it is on an earlier page (bufleng bytes)
  bool haslast;  // last holds it (the current page is empty)
  bool pulls;    // the input's rows are pulled (a scan, no lists or filter here)
  RUNS runs;
  SQXZSRT zsrt;
};

SQSTEP* Step(const SQLOP* op) { return op ? static_cast<SQSTEP*>(op->nodeinfo) : nullptr; }

// The key descriptors: each key is a column of the step's own row, found
// through the symbol map.  A key the map does not hold would be sorted on
// bytes that are not its own: the plan is refused.
int32_t Keys(SQLOP* op, SQSTEP* u, SQXZSRT* z) {
  SQLOP* list = sqwget(op, 3);
  const int32_t n = list && !sqlisleaf(list->code) ? list->u.node.narg : 0;
  z->sorvn = n;
  z->sorvd = n > 0 ? static_cast<SORVDSTR*>(sqlmem(u->gcb, n * (int64_t)sizeof(SORVDSTR), 0)) : nullptr;
  for (int32_t i = 0; i < n; ++i) {
    SQLOP* item = sqwget(list, i);
    SQLOP* leaf = item && !sqlisleaf(item->code) ? sqwget(item, 0) : nullptr;
    const SQXSYM* entry = nullptr;
    if (leaf && leaf->code == SQL_SYM)
      for (int32_t j = 0; j < u->xsymn && !entry; ++j)
        if (u->xsym[j].sym == leaf->u.symleaf.sym) entry = &u->xsym[j];
    if (!entry) {
      xpmlog(3, 519, (int)(i + 1));
      return SQX_RC_INTERNAL;
    }
    SQLOC l = leaf->u.symleaf.d;
    l.offset = entry->buf_off;
    const int16_t flags = item->code == SQL_DESC ? 2 : 1;
    if (sqxzskey(&z->sorvd[i], l, flags, u->bufleng, i + 1) != 0) return SQX_RC_INTERNAL;
  }
  return 0;
}

// The key list's byte-sortable key area of a row, as the sort builds it
// (sortkey); a row of one ascending 8-byte number, the whole key, made
// here as one word (hsnumorder), the bytes in the order of significance.
inline void RowKey(SQSTEP* u, UNIQ* s, unsigned char* to, const char* row) {
  if (s->runs.one) {
    uint64_t x;
    memcpy(&x, row, 8);
    x = __builtin_bswap64(hsnumorder(x));
    memcpy(to, &x, 8);
    return;
  }
  sortkey(to, row, s->zsrt.sorvn, s->zsrt.sorvd, static_cast<const unsigned char*>(u->gcb->opt.xlat));
}

// Whether a key column of the row holds minus zero, whose key is that of
// plus zero.
bool MinusZero(const UNIQ* s, const char* row) {
  const SQXZSRT& z = s->zsrt;
  for (int32_t i = 0; i < z.sorvn; ++i) {
    const SORVDSTR& v = z.sorvd[i];
    if (v.type != 1) continue;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(row) + v.pos;
    bool zero = p[v.leng - 1] == 0x80;
    for (int16_t k = 0; k < v.leng - 1 && zero; ++k) zero = p[k] == 0;
    if (zero) return true;
  }
  return false;
}

// Two key areas compared as the sort compares them (unsigned bytes); one
// 8-byte key (a number) without the call.
int KeyCmp(const unsigned char* a, const unsigned char* b, int64_t len) {
  if (len == 8) {
    uint64_t x, y;
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    x = __builtin_bswap64(x);
    y = __builtin_bswap64(y);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  return memcmp(a, b, (size_t)len);
}

// Whether the kept rows are watched for runs: a row short enough whose
// every byte lies in exactly one key column, every key ascending and in
// the order of its bytes (a key of characters under a collating table is
// left to the sort).
void WatchSetUp(SQSTEP* u, UNIQ* s) {
  RUNS& r = s->runs;
  r = RUNS{};
  const SQXZSRT& z = s->zsrt;
  if (u->bufleng < 1 || u->bufleng > kMaxRunRow || z.sorvn < 1) return;
  unsigned char covered[kMaxRunRow] = {};
  int64_t keylen = 0;
  for (int32_t i = 0; i < z.sorvn; ++i) {
    const SORVDSTR& v = z.sorvd[i];
    if (v.flags != 1 || (v.type != 1 && u->gcb->opt.xlat)) return;
    if (v.pos < 0 || v.leng < 1 || v.pos + v.leng > u->bufleng) return;
    for (int64_t b = v.pos; b < v.pos + v.leng; ++b) {
      if (covered[b]) return;
      covered[b] = 1;
    }
    keylen += v.leng;
  }
  if (keylen != u->bufleng) return;
  r.one = z.sorvn == 1 && z.sorvd[0].type == 1 && z.sorvd[0].leng == 8;
  r.keylen = keylen;
  r.watch = true;
  r.ordered = true;
}

// A new scan: no row watched yet, nothing handed out by the merge.
void WatchRestart(UNIQ* s) {
  RUNS& r = s->runs;
  r.ordered = r.watch;
  r.n = 0;
  r.out = false;
  r.any = false;
  r.hn = 0;
}

// The row just kept at `row`, index `at` of page `page`; `prev` the row
// kept before it (null for the first): a new run begins when its key is
// below the previous row's; a key equal to it (which equal rows, not kept
// twice, cannot have) or one run too many ends the watch.
void Watch(SQSTEP* u, UNIQ* s, const char* row, int32_t page, int64_t at, const char* prev) {
  RUNS& r = s->runs;
  if (!r.run) {
    SQL_GCB* gcb = u->gcb;
    r.run = static_cast<RUN*>(sqlmem(gcb, kMaxRuns * (int64_t)sizeof(RUN), 0));
    r.key = static_cast<unsigned char*>(sqlmem(gcb, 2 * r.keylen, 0));
    r.key2 = r.key + r.keylen;
    r.heads = static_cast<unsigned char*>(sqlmem(gcb, kMaxRuns * r.keylen, 0));
    r.heap = static_cast<int32_t*>(sqlmem(gcb, kMaxRuns * (int64_t)sizeof(int32_t), 0));
  }
  // Minus zero and plus zero share a key: which of them the sort keeps is
  // its own affair.
  if (r.one ? memcmp(row, "\0\0\0\0\0\0\0\x80", 8) == 0 : MinusZero(s, row)) {
    r.ordered = false;
    return;
  }
  RowKey(u, s, r.key2, row);
  bool begins = !prev || r.n == 0;
  if (!begins) {
    const int c = KeyCmp(r.key2, r.key, r.keylen);
    if (c == 0) {
      r.ordered = false;
      return;
    }
    begins = c < 0;
  }
  if (begins) {
    if (r.n >= kMaxRuns) {
      r.ordered = false;
      return;
    }
    RUN& n = r.run[r.n++];
    n.page = page;
    n.at = at;
    n.rows = 0;
  }
  ++r.run[r.n - 1].rows;
  std::swap(r.key, r.key2);
}

// The heap of runs by their next keys: the run at `i` moved down to its
// place.
void SiftDown(RUNS& r, int32_t i) {
  const int64_t kl = r.keylen;
  const int32_t x = r.heap[i];
  const unsigned char* kx = r.heads + (size_t)x * (size_t)kl;
  for (;;) {
    int32_t c = 2 * i + 1;
    if (c >= r.hn) break;
    if (c + 1 < r.hn &&
        KeyCmp(r.heads + (size_t)r.heap[c + 1] * (size_t)kl, r.heads + (size_t)r.heap[c] * (size_t)kl, kl) < 0)
      ++c;
    if (KeyCmp(r.heads + (size_t)r.heap[c] * (size_t)kl, kx, kl) >= 0) break;
    r.heap[i] = r.heap[c];
    i = c;
  }
  r.heap[i] = x;
}

// A page of the input as the merge reads it: its payload and its row
// count, or false (message 536) when it is not there or not as written.
bool MergePage(UNIQ* s, int32_t pno, char** pg, int32_t* count) {
  SQXZSTREAM& in = s->zsrt.in;
  *pg = sqxbpnt(in.xbuf, pno);
  if (*pg) memcpy(count, *pg, sizeof *count);
  if (!*pg || *count < 1 || *count > in.pagrecs) {
    xpmlog(3, 536);
    return false;
  }
  return true;
}

// At the input's end: whether the runs are merged instead of sorted; if
// so, the merge is set up (its first key of each run computed, the heap
// built).  A page that is not as written fails the step (-3 in *rc).
bool MergeRuns(SQSTEP* u, UNIQ* s, int32_t* rc) {
  RUNS& r = s->runs;
  SQXZSTREAM& in = s->zsrt.in;
  *rc = 0;
  if (!r.ordered || r.n < 1 || !r.run || in.recs < kRunRows * r.n) return false;
  // Every page still in its memory slot: the runs' pages are read where
  // they are, at no cost, however the merge moves between them.
  sqxbwrt(in.xbuf);
  if (in.xbuf->serial > in.xbuf->maxx) return false;
  const int64_t stride = in.lrecl + in.pad;
  r.hn = 0;
  for (int32_t i = 0; i < r.n; ++i) {
    RUN& run = r.run[i];
    int32_t count = 0;
    if (!MergePage(s, run.page, &run.pg, &count) || run.at >= count) {
      if (run.at >= count) xpmlog(3, 536);
      *rc = SQX_RC_ERROR;
      return true;
    }
    run.pno = run.page;
    run.row = run.pg + 8 + run.at * stride;
    RowKey(u, s, r.heads + (size_t)i * (size_t)r.keylen, run.row);
    r.heap[r.hn++] = i;
  }
  for (int32_t i = r.hn / 2 - 1; i >= 0; --i) SiftDown(r, i);
  r.out = true;
  r.any = false;
  return true;
}

// The next row of the merge, in place (the input pages stay as they are
// until the step ends or scans again): 0, 1 at the end, -3 when a page is
// not as written.
int32_t MergeRow(SQSTEP* u, UNIQ* s, char** rec) {
  RUNS& r = s->runs;
  SQXZSTREAM& in = s->zsrt.in;
  const int64_t stride = in.lrecl + in.pad;
  const int64_t kl = r.keylen;
  while (r.hn > 0) {
    const int32_t m = r.heap[0];
    RUN& run = r.run[m];
    unsigned char* head = r.heads + (size_t)m * (size_t)kl;
    char* row = run.row;
    const bool dup = r.any && KeyCmp(head, r.key, kl) == 0;
    if (!dup) {
      memcpy(r.key, head, (size_t)kl);
      r.any = true;
    }
    // The run's next row, or the run leaves the heap.
    if (--run.rows <= 0) {
      r.heap[0] = r.heap[--r.hn];
    } else {
      run.row += stride;
      int32_t count;
      memcpy(&count, run.pg, sizeof count);
      if (run.row >= run.pg + 8 + (int64_t)count * stride) {
        if (!MergePage(s, ++run.pno, &run.pg, &count)) return SQX_RC_ERROR;
        run.row = run.pg + 8;
      }
      RowKey(u, s, head, run.row);
    }
    if (r.hn > 0) SiftDown(r, 0);
    if (!dup) {
      *rec = row;
      return 0;
    }
  }
  return SQX_RC_EOF;
}

int32_t SetUp(SQLOP* op, SQSTEP* u, SQSTEP* in) {
  auto* s = static_cast<UNIQ*>(sqlmem(u->gcb, sizeof(UNIQ), 0));
  u->stephook = s;
  s->priming = 1;
  s->zsrt.in.lrecl = u->bufleng;
  s->haslast = false;
  if (u->bufleng > 0) {
    s->last = static_cast<char*>(sqlmem(u->gcb, u->bufleng, 0));
    if (int32_t rc = sqxzsinb(u, &s->zsrt.in, false); rc != 0) return rc;
    s->zsrt.sorflags = ZS_NODUPKEY;
    if (int32_t rc = Keys(op, u, &s->zsrt); rc != 0) return rc;
    WatchSetUp(u, s);
  }
  if (!in) return SQX_RC_INTERNAL;
  if (in->bufleng > 0) {
    if (!in->buf) in->buf = static_cast<char*>(sqlmem(u->gcb, in->bufleng, 0));
    u->source[1] = in->buf;
  }
  SQLOP* t = sqwget(op, 1);
  // A LOOPS limit or the dispatcher's trace counts and shows the requests
  // row by row: they are kept then, and so they are for the record-level
  // engine, whose scans take their rows from outside between requests.
  SQL_GCB* gcb = u->gcb;
  s->pulls = u->bufleng > 0 && t && t->code == SQL_SRC && in->fun && in->buf && in->bufleng > 0 && !sqwget(op, 2) &&
             !sqwget(op, 5) && !sqwget(op, 6) && gcb->opt.restriction.loops < 0 && !(gcb->opt.dbg & 0x100) &&
             gcb->vieweng != SQX_VIEWENG_RECORD;
  return 0;
}

// Asks the input for its next row.
int32_t Request(SQLOP* op, SQSTEP* u, UNIQ* s) {
  SQL_GCB* gcb = u->gcb;
  SQLOP* t = sqwget(op, 1);
  if (u->bufleng <= 0) {
    sqxpush(gcb, op, kEmptyRow);
    sqxpush(gcb, t, SQX_GETREC);
    return 0;
  }
  SQXZSTREAM& in = s->zsrt.in;
  int32_t count;
  memcpy(&count, in.page, sizeof count);
  if (count >= in.pagrecs) {
    // The page's last row is compared with the next page's first.
    memcpy(s->last, in.page + in.pagoff - u->bufleng, (size_t)u->bufleng);
    s->haslast = true;
    if (!sqxzsnxpg(&in)) return SQX_RC_ERROR;
  }
  s->pagloc = in.page + in.pagoff;
  sqxpush(gcb, op, -SQX_GETREC);
  sqxpush(gcb, t, SQX_GETREC);
  return 0;
}

int32_t Deliver(SQSTEP* u, UNIQ* s) {
  if (u->eof) return SQX_RC_EOF;
  char* rec = nullptr;
  const int32_t rc = s->runs.out ? MergeRow(u, s, &rec) : sqxgsor(&s->zsrt, &rec);
  if (rc == 0) memcpy(u->buf, rec, (size_t)u->bufleng);
  if (rc == SQX_RC_EOF) u->eof = 1;
  return rc;
}

// A row that passed the row test: kept in the page (or, with an empty
// row, delivered as it is); then the next one is asked for.
int32_t Passed(SQLOP* op, SQSTEP* u, UNIQ* s) {
  if (u->bufleng <= 0) return 0;
  SQXZSTREAM& in = s->zsrt.in;
  sqxotb2(u, s->pagloc);
  int32_t count;
  memcpy(&count, in.page, sizeof count);
  const char* prev = count > 0 ? s->pagloc - u->bufleng : s->haslast ? s->last : nullptr;
  if (prev && memcmp(prev, s->pagloc, (size_t)u->bufleng) == 0) return Request(op, u, s);
  if (s->runs.ordered) Watch(u, s, s->pagloc, in.xbuf->curr, count, prev);
  in.pagoff += u->bufleng;
  ++count;
  memcpy(in.page, &count, sizeof count);
  ++in.recs;
  return Request(op, u, s);
}

int32_t Finish(SQSTEP* u, UNIQ* s);

// The holds of a pulled input's row moves (see the top of the file).
struct PullHolds {
  SQXCGHOLD code;
  SQXSCANHOLDS scan;
  bool coded = false;
  void Take(SQSTEP* u, SQLOP* t) {
    SQL_GCB* gcb = u->gcb;
    if (!gcb->codegen || !u->outb) return;
    sqxcghold(gcb, &code);
    coded = true;
    sqxscanhold(&scan, t);
  }
  void Release() {
    sqxscanrelease(&scan);
    if (coded) sqxcgrelease(&code);
    coded = false;
  }
};

// Pulls the whole input: each row moved into the page, a row equal to the
// one kept before it dropped; then Finish.  An interrupt asked for is left
// to the dispatcher, with the step's getrec to go on from where it stopped.
int32_t Pull(SQLOP* op, SQSTEP* u, UNIQ* s) {
  SQLOP* t = sqwget(op, 1);
  SQSTEP* in = Step(t);
  SQXZSTREAM& in_ = s->zsrt.in;
  const size_t len = (size_t)u->bufleng;
  PullHolds holds;
  holds.Take(u, t);
  int32_t count;
  memcpy(&count, in_.page, sizeof count);
  int32_t rc;
  for (uint32_t n = 1;; ++n) {
    if ((n & 1023) == 0 && __atomic_load_n(&u->gcb->interrupt, __ATOMIC_RELAXED) == SQX_INT_ASKED) {
      holds.Release();
      sqxpush(u->gcb, op, SQX_GETREC);
      return 0;
    }
    if (count >= in_.pagrecs) {
      memcpy(s->last, in_.page + in_.pagoff - u->bufleng, len);
      s->haslast = true;
      if (!sqxzsnxpg(&in_)) {
        rc = SQX_RC_ERROR;
        break;
      }
      count = 0;
    }
    rc = in->fun(SQX_GETREC, t, 0);
    if (rc == SQX_RC_EOF || rc < 0) break;
    char* at = in_.page + in_.pagoff;
    // A row move only moves bytes: it runs with the thread's traps as they
    // are, without switching them on and off a row.
    sqxotb2(u, at);
    const char* prev = count > 0 ? at - u->bufleng : s->haslast ? s->last : nullptr;
    if (prev && hs::samebytes(prev, at, len)) continue;
    if (s->runs.ordered) Watch(u, s, at, in_.xbuf->curr, count, prev);
    in_.pagoff += u->bufleng;
    ++count;
    memcpy(in_.page, &count, sizeof count);
    ++in_.recs;
  }
  holds.Release();
  if (rc == SQX_RC_EOF) return Finish(u, s);
  return rc < 0 ? rc : SQX_RC_INTERNAL;
}

// The row test from `from`, and what follows from it.
int32_t Test(SQLOP* op, SQSTEP* u, UNIQ* s, char from) {
  const int32_t rc = sqxsrtrow(op, u, &s->resume, from);
  if (rc == 2) return Request(op, u, s);
  if (rc != 0) return rc;
  return Passed(op, u, s);
}

// The input is exhausted.
int32_t Finish(SQSTEP* u, UNIQ* s) {
  SQXZSTREAM& in = s->zsrt.in;
  s->priming = 0;
  if (in.recs == 0 || u->bufleng <= 0) {
    sqxzsfrin(&in);
    u->eof = 1;
    return SQX_RC_EOF;
  }
  int32_t rc = 0;
  if (MergeRuns(u, s, &rc)) return rc != 0 ? rc : Deliver(u, s);
  const int64_t n = sqxzssp(u, &s->zsrt);
  sqxzsfrin(&in);
  if (n < 0) return (int32_t)n;
  return Deliver(u, s);
}

}  // namespace

int32_t sqxuniq(int32_t action, SQLOP* op, int32_t lastrc) {
  SQSTEP* u = Step(op);
  SQL_GCB* gcb = u->gcb;
  SQLOP* t = sqwget(op, 1);
  auto* s = static_cast<UNIQ*>(u->stephook);
  switch (action) {
    case SQX_INIT:
      if (gcb->opt.dbg & SQL_DBG_UTIL) sqxdst(u);
      sqxpush(gcb, t, SQX_INIT);
      return lastrc;
    case SQX_OPEN:
      sqxpush(gcb, op, -SQX_OPEN);
      sqxpush(gcb, t, SQX_OPEN);
      return lastrc;
    case -SQX_OPEN:
      if (lastrc < 0) return lastrc;
      return SetUp(op, u, Step(t));
    case SQX_GETREC:
      if (!s) return SQX_RC_INTERNAL;
      if (!s->priming) return Deliver(u, s);
      if (u->eof) return SQX_RC_EOF;
      if (s->pulls) return Pull(op, u, s);
      return Request(op, u, s);
    case -SQX_GETREC:
      if (!s) return SQX_RC_INTERNAL;
      if (lastrc < 0) return lastrc;
      if (!s->priming) return Deliver(u, s);
      if (lastrc == SQX_RC_EOF) return Finish(u, s);
      return Test(op, u, s, '1');
    case kEmptyRow:
      if (!s) return SQX_RC_INTERNAL;
      if (lastrc < 0 || lastrc == SQX_RC_EOF) return lastrc;
      return Test(op, u, s, '1');
    case SQX_CLOSE:
      sqxpush(gcb, t, SQX_CLOSE);
      return lastrc;
    case SQX_TERM:
      if (s) {
        sqxzsfrin(&s->zsrt.in);
        sqxzspf(gcb, &s->zsrt);
      }
      u->stephook = nullptr;
      return lastrc;
    case SQX_REOPN:
      sqxpush(gcb, t, SQX_REOPN);
      u->eof = 0;
      if (!s) return 0;
      s->priming = 1;
      s->haslast = false;
      WatchRestart(s);
      s->zsrt.in.recs = 0;
      sqxzsfrin(&s->zsrt.in);
      return u->bufleng > 0 ? sqxzsinb(u, &s->zsrt.in, false) : 0;
    case SQX_SUBQR: {
      const char r = s ? s->resume : 0;
      if (r != '1' && r != '2' && r != '3') {
        xpmlog(3, 517, (int)(unsigned char)r);
        return SQX_RC_INTERNAL;
      }
      return Test(op, u, s, r);
    }
    default:
      xpmlog(3, 480, (int)action);
      return lastrc;
  }
}
