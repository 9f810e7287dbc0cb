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
// record move.
//
// Children: 1 the input, 2 the filter, 3 the key list (ASC and DESC items
// over columns of the step's own row), 5 and 6 the assignment lists.
#include <cstring>

#include "hs.h"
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

struct UNIQ {
  char resume;
  int32_t priming;
  char* pagloc;  // where the input's next output row goes
  char* last;    // the row kept last when it is on an earlier page (bufleng bytes)
  bool haslast;  // last holds it (the current page is empty)
  bool pulls;    // the input's rows are pulled (a scan, no lists or filter here)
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
  const int32_t rc = sqxgsor(&s->zsrt, &rec);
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
  in.pagoff += u->bufleng;
  ++count;
  memcpy(in.page, &count, sizeof count);
  ++in.recs;
  return Request(op, u, s);
}

int32_t Finish(SQSTEP* u, UNIQ* s);

// Whether two rows of `len` bytes are equal; a row of one 8-byte column
// (a key of a table, a date) without the call.
bool SameRow(const char* a, const char* b, size_t len) {
  if (len == 8) {
    uint64_t x, y;
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    return x == y;
  }
  return memcmp(a, b, len) == 0;
}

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
    if (holds.coded) sqxcgenter(&holds.code);
    sqxotb2(u, at);
    if (holds.coded) sqxcgleave(&holds.code);
    const char* prev = count > 0 ? at - u->bufleng : s->haslast ? s->last : nullptr;
    if (prev && SameRow(prev, at, len)) continue;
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
