// The star join's IN-SET strategy: the driver thread reads the phase-1
// dimensions' key values, hands the fact table's engine one IN list per
// dimension (with the fact table's own WHERE, under one AND), reads the
// fact rows the engine returns once, and completes each by the lookups of
// the dimensions that need them (sqlstarint.h).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hsnum.h"
#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlstarint.h"
#include "sqxstr.h"
#include "xik.h"
#include "xo.h"
#include "xv.h"
#include "yp.h"
#include "zstr.h"

namespace {

constexpr char kStem[] = "sqlstarinset";

#define STJ_TRACE(gcb, rc) sqlstartrace((gcb), (rc), kStem, __LINE__)
#define STJ_ASSERT() sqlstarassert(kStem, __LINE__)

int32_t MemLen(const SQLDS* ds) {
  int32_t n = ds ? ds->memlen : 0;
  return n < 0 ? 0 : n > 32 ? 32 : n;
}

bool Marked(const SQSSDQB* q) { return (q->flags & SQSS_DQB_NOLOOKUP) != 0; }

void SwapDims(SQSSSDC* sdc, int32_t a, int32_t b) {
  if (a == b) return;
  SQLOP* d = sdc->dimvec[a];
  sdc->dimvec[a] = sdc->dimvec[b];
  sdc->dimvec[b] = d;
  SQLOP* f = sdc->factvec[a];
  sdc->factvec[a] = sdc->factvec[b];
  sdc->factvec[b] = f;
}

// A number in the order of the value lists: missing values first (._
// lowest), then the numbers.
struct Sortable {
  unsigned char b[8];
  double d;
};

int CompareSortable(const void* a, const void* b) {
  return memcmp(static_cast<const Sortable*>(a)->b, static_cast<const Sortable*>(b)->b, 8);
}

// A growing array of plain bytes (malloc'ed: the frames of the join keep
// nothing that needs a destructor).
struct Grow {
  char* p = nullptr;
  size_t len = 0, cap = 0;
  // Room for n more bytes at p + len (grown by doubling), or null.
  char* Room(size_t n) {
    if (len + n > cap) {
      size_t want = cap ? cap * 2 : 4096;
      while (want < len + n) want *= 2;
      if (!Reserve(want)) return nullptr;
    }
    return p + len;
  }
  bool Reserve(size_t want) {
    if (want <= cap) return true;
    char* q = static_cast<char*>(realloc(p, want));
    if (!q) return false;
    p = q;
    cap = want;
    return true;
  }
  bool Add(const void* v, size_t n) {
    char* at = Room(n);
    if (!at) return false;
    memcpy(at, v, n);
    len += n;
    return true;
  }
};

}  // namespace

static int32_t InsetSetupJmap(SQSSSDC* sdc) {
  for (int32_t i = 0; i < sdc->npreconds; ++i) {
    int32_t best = i;
    for (int32_t j = i + 1; j < sdc->npreconds; ++j)
      if (StarBlock(sdc->dimvec[j])->nobs > StarBlock(sdc->dimvec[best])->nobs) best = j;
    SwapDims(sdc, i, best);
    SQSSDQB* q = StarBlock(sdc->dimvec[i]);
    q->jpos = i;
    sdc->jmap[i].dqb = q;
    sdc->jmap[i].xsym = q->keyxsym;
    if ((q->flags & SQSS_DQB_UNIQUE) && q->noutcols == 0) q->flags |= SQSS_DQB_NOLOOKUP;
  }
  return 0;
}

int32_t MakeDimSet(SQSSSDC* sdc, int32_t dpos, SQLOP** in_set) {
  SQL_GCB* gcb = sdc->gcb;
  SQSSDQB* q = sdc->jmap[dpos].dqb;
  SQLOP* in = q->inset;
  SQLOP* set = in ? sqwget(in, 1) : nullptr;
  SQLOP* list = set ? sqwget(set, 0) : nullptr;
  if (!list || !q->keyxsym || !q->fsym) return STJ_ASSERT();
  const bool numeric = q->fsym->type == 1;
  const int32_t dlen = (int32_t)q->keyxsym->l.leng;
  const int32_t flen = q->fsym->leng;
  // Rows loaded by a dimension thread hold the key alone; rows read from
  // the table hold the whole source row.
  const int64_t at = (q->flags & SQSS_DQB_THREAD) ? 0 : q->keyxsym->buf_off;
  Grow vals;
  const size_t width = numeric ? sizeof(Sortable) : (size_t)dlen + 1;
  char* slot = static_cast<char*>(calloc(1, width));
  if (!slot) return STJ_TRACE(gcb, SQSS_RC_NOMEM);
  // The dimension's kept rows are counted: their values get their room at
  // once (a count that falls short only grows it again).
  if (q->nobs > 0 && (uint64_t)q->nobs <= SIZE_MAX / width && !vals.Reserve((size_t)q->nobs * width)) {
    free(slot);
    return STJ_TRACE(gcb, SQSS_RC_NOMEM);
  }
  int64_t count = 0;
  int32_t rc = 0;
  for (;;) {
    if (sqlstarinterrupted(gcb)) {
      xpslog("%1zSTARINSET(%d): Execution interrupted", 81);
      rc = SQSS_RC_STOPPED;
      break;
    }
    if (sqlstarstopping(sdc)) {
      rc = SQSS_RC_STOPPED;
      break;
    }
    char* row = nullptr;
    rc = q->next(q, &row);
    if (rc == SQSS_RC_EOD) {
      rc = 0;
      break;
    }
    if (rc != 0) {
      STJ_TRACE(gcb, rc);
      break;
    }
    const char* key = row + at;
    if (numeric) {
      // Straight into the list's room: no copy through the slot.
      auto* v = reinterpret_cast<Sortable*>(vals.Room(sizeof(Sortable)));
      if (!v) {
        rc = STJ_TRACE(gcb, SQSS_RC_NOMEM);
        break;
      }
      v->d = 0;
      hsrftrc(key, dlen, &v->d);
      // The bytes hscsdbl makes of the number, most significant first.
      const uint64_t order = __builtin_bswap64(StarNumberOrder(key, dlen));
      memcpy(v->b, &order, 8);
      vals.len += sizeof(Sortable);
    } else {
      // A value the fact column cannot hold matches none of its values.
      if (!StarFits(key, dlen, flen, true)) continue;
      memset(slot, 0, width);
      memcpy(slot, key, (size_t)zstrip(key, dlen));
      if (!vals.Add(slot, width)) {
        rc = STJ_TRACE(gcb, SQSS_RC_NOMEM);
        break;
      }
    }
    ++count;
  }
  free(slot);
  q->close(q, 1);
  SQLOP_SETLEAF& s = list->u.setleaf;
  s.len = numeric ? 8 : dlen;
  if (rc == 0 && numeric) {
    // The list is searched in ascending order: sorted, each value once.
    // A dimension read in its key's order hands the values over sorted
    // already: one pass finds that, and the sort is left out.
    auto* v = reinterpret_cast<Sortable*>(vals.p);
    // The 8 bytes compared as one number whose first byte is the most
    // significant: the order of memcmp, without a call per comparison.
    auto before = [](const Sortable& a, const Sortable& b) {
      uint64_t x, y;
      memcpy(&x, a.b, 8);
      memcpy(&y, b.b, 8);
      return __builtin_bswap64(x) < __builtin_bswap64(y);
    };
    if (count > 1 && !std::is_sorted(v, v + count, before)) std::sort(v, v + count, before);
    int64_t kept = 0;
    for (int64_t i = 0; i < count; ++i)
      if (kept == 0 || CompareSortable(&v[kept - 1], &v[i]) != 0) v[kept++] = v[i];
    count = kept;
    auto* p = static_cast<double*>(sqlmem(gcb, (count + 1) * 8, SQL_MEM_MAYFAIL));
    if (!p) rc = STJ_TRACE(gcb, SQSS_RC_NOMEM);
    for (int64_t i = 0; p && i < count; ++i) p[i] = v[i].d;
    s.p = p;
  } else if (rc == 0) {
    char* p = static_cast<char*>(sqlmem(gcb, (int64_t)vals.len + 1, SQL_MEM_MAYFAIL));
    if (!p) rc = STJ_TRACE(gcb, SQSS_RC_NOMEM);
    if (p && vals.len > 0) memcpy(p, vals.p, vals.len);
    s.p = p;
  }
  free(vals.p);
  if (rc != 0) return rc;
  if (count > INT32_MAX) return STJ_TRACE(gcb, SQSS_RC_PLAN);
  s.num = (int32_t)count;
  q->setbuf = static_cast<char*>(s.p);
  *in_set = in;
  return 0;
}

int32_t MakeFactClause(SQSSSDC* sdc) {
  SQL_GCB* gcb = sdc->gcb;
  const int32_t first = sdc->facttest ? 1 : 0;
  for (int32_t i = 0; i < sdc->npreconds; ++i) {
    SQLOP* in = nullptr;
    const int32_t rc = MakeDimSet(sdc, i, &in);
    if (rc != 0) return rc == SQSS_RC_STOPPED ? rc : STJ_TRACE(gcb, rc);
    // The slots were made before the driver started: placing the node
    // takes no memory.
    if (sdc->clauseland) sqlset(gcb, sdc->clauseland, first + i, in);
  }
  if (!sdc->factclause) return STJ_ASSERT();
  int32_t rc = xowset(sdc->xofid, reinterpret_cast<XOWOP*>(sdc->factclause));
  sdc->xofid->wh_active = nullptr;
  sdc->factself = 0;
  if (rc < 0) {
    // An engine that does not take the clause reads every row; the rows
    // are tested here.
    xowset(sdc->xofid, nullptr);
    sdc->xofid->wh_active = nullptr;
    sdc->factself = 1;
    rc = 0;
  }
  return rc;
}

int32_t ReorderLookup(SQSSSDC* sdc) {
  int32_t i = 0, j = sdc->npreconds - 1;
  while (i < j) {
    if (Marked(StarBlock(sdc->dimvec[i]))) {
      ++i;
    } else {
      if (Marked(StarBlock(sdc->dimvec[j]))) {
        SwapDims(sdc, i, j);
        ++i;
      }
      --j;
    }
  }
  if (j < 0) return 0;
  return Marked(StarBlock(sdc->dimvec[j])) ? j + 1 : j;
}

// Whether dimension q is looked up through an index of unique keys and
// tests a WHERE clause: its lookup gives a fact row at most one row and
// may end it.
static bool EndsFactRows(const SQSSDQB* q) {
  return q && (q->flags & SQSS_DQB_UNIQUE) && q->dimkey && (q->dimkey->keyflags & 0x02) && q->test;
}

// The looked-up dimensions from `start` on: the phase-2 ones that may end
// a fact row (EndsFactRows) go first, each group in its own order.  A
// fact row that such a dimension rejects then ends before the lookups
// that multiply it (several rows a key) are made; since it adds at most
// one row and every lookup key comes from the fact row, the rows a fact
// row gives, and their order, are those of the order before.  Only phase-2
// dimensions move ahead: the IN lists already hold the fact rows to the
// phase-1 dimensions' keys.
static void SelectiveLookupsFirst(SQSSSDC* sdc, int32_t start) {
  for (int32_t i = start, first = start; i < sdc->nconds; ++i) {
    if (i < sdc->npreconds || !EndsFactRows(StarBlock(sdc->dimvec[i]))) continue;
    // Rotate dimension i down to `first`, keeping the others' order.
    for (int32_t j = i; j > first; --j) SwapDims(sdc, j, j - 1);
    ++first;
  }
}

void PrintLmap(SQSSSDC* sdc, int32_t lmapStart) {
  if (!sqlstarverbose(sdc->gcb)) return;
  for (int32_t i = lmapStart; i < sdc->nconds; ++i) {
    const SQSSDQB* q = sdc->jmap[i].dqb;
    const SQXSYM* x = sdc->jmap[i].xsym;
    if (!q || !q->ds || !x || !x->sym) continue;
    xpslog("%3zLMAP: I=%d DIM=%*s COL=%*s", (int)i, MemLen(q->ds), q->ds->mem, (int)x->sym->namelen, x->sym->name);
  }
}

static int32_t InsetJoinFact(SQSSSDC* sdc, int32_t lmapStart) {
  SQL_GCB* gcb = sdc->gcb;
  int32_t rc = 0;
  for (;;) {
    rc = StarFactNext(sdc, "STARINSET", 82);
    if (rc == SQSS_RC_EOD) {
      rc = 0;
      break;
    }
    if (rc != 0) break;
    if (sdc->factself) {
      rc = StarTest(gcb, sdc->xofid, sdc->factclause);
      if (rc < 0) {
        STJ_TRACE(gcb, rc);
        break;
      }
      if (rc == 0) continue;
    }
    ++sdc->facthits;
    rc = xvget(sdc->xvid, sdc->rowbuf);
    if (rc < 0) {
      STJ_TRACE(gcb, rc);
      break;
    }
    rc = lmapStart < sdc->nconds ? LookupDim(sdc, lmapStart) : ProjectCols(sdc);
    if (rc != 0) {
      if (rc != SQSS_RC_STOPPED) STJ_TRACE(gcb, rc);
      break;
    }
  }
  if (rc == 0) return StarFlush(sdc);
  return rc;
}

void* StarDriverINSET(void* arg) {
  auto* sdc = static_cast<SQSSSDC*>(arg);
  SQL_GCB* gcb = sdc->gcb;
  int32_t rc = StarDriverBegin(sdc, "STARINSET", "STARINSET", 83, 84);
  bool go = false;
  if (rc == 0) {
    if (sqlstarverbose(gcb)) xpslog("%3zDIMENSION PRODUCT PRODUCES %ll COORDS", (long long)sdc->crossrows);
    go = sdc->crossrows > 0;
  }
  if (go) {
    rc = InsetSetupJmap(sdc);
    if (rc == 0) rc = MakeFactClause(sdc);
    for (int32_t i = 0; i < sdc->nconds && rc == 0; ++i) {
      SQSSDQB* q = StarBlock(sdc->dimvec[i]);
      if (!q) rc = STJ_ASSERT();
      // A dimension that is never looked up is not opened for it.
      else if (!Marked(q))
        rc = q->open(q, 2);
    }
    int32_t start = sdc->nconds;
    if (rc == 0) {
      start = ReorderLookup(sdc);
      SelectiveLookupsFirst(sdc, start);
      if (sqlstarverbose(gcb)) xpslog("%3zLOOKUPS: NCONDS=%d LMAPSTART=%d", (int)sdc->nconds, (int)start);
      if (start < sdc->nconds) {
        rc = SetupLmap(sdc, start);
        if (rc == 0) PrintLmap(sdc, start);
      }
    }
    if (rc == 0) {
      xpslog("STARINSET: SETUP FACT JOIN FINISHED\n");
      rc = InsetJoinFact(sdc, start);
      if (rc < 0) STJ_TRACE(gcb, rc);
      if (sqlstarverbose(gcb))
        xpslog("%3zFACT HITS=%ll; JOIN PRODUCED=%ll", (long long)sdc->facthits, (long long)sdc->joinrows);
      PrintLookups(sdc);
    } else if (rc != SQSS_RC_STOPPED) {
      STJ_TRACE(gcb, rc);
    }
  }
  StarDriverEnd(sdc, rc);
  xpslog("STARINSET: FINISHED\n");
  return nullptr;
}
