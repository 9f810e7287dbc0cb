// The star join's entry from the optimizer: the checks that make a JOIN a
// star join, the planning of its dimensions and of the fact table's access,
// and the error trace of the join (sqlstarint.h).
#include <atomic>
#include <cstdio>
#include <cstring>

#include "op.h"
#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlplnint.h"
#include "sqlstarint.h"
#include "sqlstr.h"
#include "sqpdrv.h"
#include "sqxstr.h"
#include "sr.h"
#include "xh.h"
#include "xm.h"
#include "yp.h"

namespace {

constexpr char kStem[] = "sqlstarjoin";
constexpr uint64_t kPlanTrace = 0x20;  // dbg bit of _PLAN

// These are macros so that __LINE__ names the place of use. Both yield an error code, so a caller
// can write "return STJ_TRACE(gcb, rc)" and log and fail in one statement.
#define STJ_TRACE(gcb, rc) sqlstartrace((gcb), (rc), kStem, __LINE__)
#define STJ_ASSERT() sqlstarassert(kStem, __LINE__)

// Rejections are gated by kPlanTrace, while sqlstarverbose tests SQL_DBG_VERBOSE. The two traces
// can therefore be on separately, and only "stj$" turns on both.
bool Traced(const SQL_GCB* gcb) { return (gcb->opt.dbg & kPlanTrace) || sqldbg(gcb, "stj$"); }

// A rejection or decline: written only under _PLAN or "stj$".
void Reject(const SQL_GCB* gcb, const SQLOP* tree, int32_t place, const char* why) {
  if (!Traced(gcb)) return;
  // The "line" printed here is the number of the check passed as place, not a source line.
  // StarChecks and PlanStarDriver both use numbers from 4 to 8, so the reason text is needed to
  // tell them apart.
  xpslog("%3zSTARJOIN: Reject tree <0x%p> at line %d", static_cast<const void*>(tree), place);
  xpslog("+--Reason=%s", why);
}

SQLSYM* SymOf(const SQLOP* t) { return t && t->code == SQL_SYM ? t->u.symleaf.sym : nullptr; }

// The data set of a column reference, or none.
SQLDS* ColumnDs(const SQLOP* t) {
  // A computed column (SQL_SYM_ASGN) yields none here, so a join condition on one never matches a
  // table in InJoin or in the fact table search.
  SQLSYM* s = SymOf(t);
  return s && s->symtype == SQL_SYM_VAR ? s->u.var.ds : nullptr;
}

SQLDS* TableDs(const SQLOP* tabl) { return tabl && tabl->code == SQL_TABL ? tabl->u.tleaf.ds : nullptr; }

// The table's row count; -1 when the engine cannot tell it.
int64_t RowCount(SQLDS* ds) {
  // Unknown is kept apart from empty: StarChecks rejects a table on a count of 0 but goes on with
  // -1, and PlanStarDriver does not treat -1 as small.
  if (!ds || !ds->fid) return -1;
  int64_t n = -1;
  if (sqldsio(nullptr)->info(static_cast<XO_FID*>(ds->fid), 2, &n) != 0) return -1;
  return n;
}

int32_t MemLen(const SQLDS* ds) {
  // The length is clamped to 0..32 because it is used as a printf width or precision for the
  // member name.
  int32_t n = ds ? ds->memlen : 0;
  return n < 0 ? 0 : n > 32 ? 32 : n;
}

// The column number of an index's part k.
int32_t PartColumn(XIKEYSTR* k, int32_t part) {
  const XIKLINK* p = xikpart(k, part);
  // The part's own column number wins when it is positive; otherwise the number comes from the
  // part's name entry, and 0 means that neither gives one.
  if (p->kvarnum > 0) return p->kvarnum;
  return p->knamptr ? p->knamptr->nvar0 : 0;
}

// The link is an untyped nodeinfo pointer that PlanStarDriver sets on a dimension's join column
// and table node and FreePlan clears. The cast holds only for nodes tagged that way.
SQSSDQB* BlockOf(const SQLOP* dimcol) { return dimcol ? static_cast<SQSSDQB*>(dimcol->nodeinfo) : nullptr; }

// Appends printf-style text to a bounded line.
struct Line {
  char text[1024];
  size_t len = 0;
  void Add(const char* fmt, int32_t n, const char* s) {
    if (len >= sizeof text - 1) return;
    // snprintf returns the length it wanted, not what it wrote, so len is capped at the last
    // usable byte. With 1000 bytes used and 40 wanted, 24 are left and len becomes 1023, after
    // which further calls return at once.
    int w = snprintf(text + len, sizeof text - len, fmt, n, s);
    if (w > 0) len += (size_t)w < sizeof text - len ? (size_t)w : sizeof text - len - 1;
  }
  void Add(const char* s) { Add("%.*s", (int32_t)strlen(s), s); }
};

void AddName(Line* l, const char* name, int32_t len) {
  if (len < 0) len = 0;
  if (len > 32) len = 32;
  l->Add("%.*s", len, name);
}

}  // namespace

// ------------------------------------------------------------ traces

bool sqlstarverbose(const SQL_GCB* gcb) { return (gcb->opt.dbg & SQL_DBG_VERBOSE) || sqldbg(gcb, "stj$"); }

int32_t sqlstartrace(SQL_GCB* gcb, int32_t rc, const char* fname, int32_t lno) {
  xpslog("%1zSTARJOIN: Error generated in %s at line %d", fname, lno);
  // The message is logged in all cases, the text of rc only under the verbose trace. gcb may be
  // null, and rc passes through unchanged for the caller to return.
  if (gcb && sqlstarverbose(gcb)) xprlog(rc);
  return rc;
}

int32_t sqlstarassert(const char* fname, int32_t lno) {
  xpslog("STARJOIN: ASSERTION FAILED: FILE=%s LINE=%d\n", fname, lno);
  return SQSS_RC_INTERNAL;
}

// ------------------------------------------------------------ the drivers

namespace {
// Only the pointer itself is exchanged and no other data is published with it, so relaxed ordering
// is enough.
std::atomic<vv_thrrtn_t> gTestDriver{nullptr};
}  // namespace

void sqlstartest(vv_thrrtn_t drv) { gTestDriver.store(drv, std::memory_order_relaxed); }

// The driver thread of a strategy.
static vv_thrrtn_t sqlstardrv(sqss_strategy_t strategy) {
  // A driver set through sqlstartest replaces the driver of either strategy. It also lifts the
  // check in PlanStarDriver that the connection has an engine.
  if (vv_thrrtn_t t = gTestDriver.load(std::memory_order_relaxed)) return t;
  switch (strategy) {
    case SQSS_PHASE1_CARTESIAN:
      return StarDriverCartesian;
    case SQSS_PHASE1_INSET:
      return StarDriverINSET;
    default:
      return nullptr;
  }
}

// ------------------------------------------------------------ the checks

int32_t CheckWhere(SQLOP* where) {
  // A missing clause and a leaf are both admissible. Only the codes of the children are tested
  // below, so a caller must test the top node itself for being a subquery.
  if (!where || sqlisleaf(where->code)) return 1;
  const int32_t n = sqlnarg(where);
  for (int32_t i = 0; i < n; ++i) {
    SQLOP* c = sqwget(where, i);
    if (!c) continue;
    if (c->code == SQL_SUBQ || c->code == SQL_SUBC) return 0;
    if (!CheckWhere(c)) return 0;
  }
  return 1;
}

// Counts the equality conditions that name the table on at least one side. A condition with the
// table on both sides counts once, which lets the result be compared with the number of
// conditions.
int32_t InJoin(SQLOP* jcond, SQLOP* table) {
  SQLDS* ds = TableDs(table);
  if (!ds) return 0;
  int32_t n = 0;
  for (int32_t i = 0; i < sqlnarg(jcond); ++i) {
    SQLOP* c = sqwget(jcond, i);
    if (!c || c->code != SQL_CEQ) continue;
    if (ColumnDs(sqwget(c, 0)) == ds || ColumnDs(sqwget(c, 1)) == ds) ++n;
  }
  return n;
}

SQLOP* GetSrc(SQLOP* from, int32_t i) {
  SQLOP* s = sqwget(from, i);
  // A source may be wrapped in a SQL_FIL node, whose child 1 is the real source. StarChecks has
  // already verified this shape, so a mismatch here is an internal error and not a rejection.
  if (s && s->code == SQL_FIL) s = sqwget(s, 1);
  if (!s || s->code != SQL_SRC) {
    STJ_ASSERT();
    return nullptr;
  }
  return s;
}

// Fills sqss only after the last check has passed, so a rejected join leaves it as the caller set
// it. Each rejection returns 0 with *accepted at 0: the comma expression logs first and then
// yields the return code.
int32_t StarChecks(SQSS* sqss, SQLOP* join, int32_t* accepted) {
  SQL_GCB* gcb = sqss->gcb;
  *accepted = 0;
  if (!join || join->code != SQL_JOIN) return Reject(gcb, join, 1, "Expected SQL_JOIN"), 0;
  SQLOP* obj = sqwget(join, 0);
  if (!obj || obj->code != SQL_OBJ) return Reject(gcb, join, 2, "Expected SQL_OBJ"), 0;

  // The select list: columns, or computed columns followed to their
  // definitions.  A NAME leaf has no symbol the rewrite and the output map
  // could follow: such a list is left to the ordinary planner.
  int32_t nexpr = 0;
  for (int32_t i = 0; i < sqlnarg(obj); ++i) {
    SQLOP* c = sqwget(obj, i);
    if (!c || c->code != SQL_SYM) return Reject(gcb, join, 3, "OBJ node wrong type"), 0;
    SQLSYM* s = SymOf(c);
    if (!s || (s->symtype != SQL_SYM_VAR && s->symtype != SQL_SYM_ASGN))
      return Reject(gcb, join, 3, "SYM type not accepted"), 0;
    // An alias of an alias is followed until a real column or a true expression is reached. If x
    // is defined as y and y as column c, the loop ends at c and nexpr stays; if y is a sum, nexpr
    // grows by one.
    while (s->symtype == SQL_SYM_ASGN) {
      SQLOP* def = s->u.asgn.expr;
      if (!def) return Reject(gcb, join, 3, "ASGN expr is NULL"), 0;
      if (def->code != SQL_SYM) {
        ++nexpr;
        break;
      }
      s = SymOf(def);
      if (!s || (s->symtype != SQL_SYM_VAR && s->symtype != SQL_SYM_ASGN))
        return Reject(gcb, join, 3, "SYM type not accepted"), 0;
    }
  }

  SQLOP* from = sqwget(join, 1);
  if (!from || from->code != SQL_FROM) return Reject(gcb, join, 4, "Expected SQL_FROM"), 0;
  const int32_t nsrc = sqlnarg(from);
  // The smallest star is a fact table with two dimensions, since the fact table is recognised by
  // being common to the first two join conditions.
  if (nsrc < 3) return Reject(gcb, join, 4, "SQL_FROM child count"), 0;
  for (int32_t i = 0; i < nsrc; ++i) {
    SQLOP* s = sqwget(from, i);
    if (s && s->code == SQL_FIL) {
      // Only filters on the source itself can be planned per table, so a WHERE held by the
      // wrapping SQL_FIL node rules the join out.
      if (sqwget(s, 2)) return Reject(gcb, join, 5, "FIL node contains WHERE clause"), 0;
      s = sqwget(s, 1);
    }
    if (!s || s->code != SQL_SRC) return Reject(gcb, join, 5, "SRC node expected"), 0;
    SQLOP* tabl = sqwget(s, 1);
    if (!tabl || tabl->code != SQL_TABL) return Reject(gcb, join, 5, "TABL node expected"), 0;
    if (RowCount(TableDs(tabl)) == 0) return Reject(gcb, join, 5, "Empty FROM data set"), 0;
    // CheckWhere looks below the node it is given, so the top of the clause is tested separately
    // for being a subquery.
    if (!CheckWhere(sqwget(s, 2)) || (sqwget(s, 2) && (sqwget(s, 2)->code == SQL_SUBQ)))
      return Reject(gcb, join, 5, "SRC WHERE clause not admissible"), 0;
  }

  SQLOP* land = sqwget(join, 2);
  if (!land || land->code != SQL_LAND) return Reject(gcb, join, 6, "Expected SQL_LAND"), 0;
  const int32_t neq = sqlnarg(land);
  // With one condition fewer than tables, each dimension can have exactly one condition. The later
  // checks on use rest on this count.
  if (neq != nsrc - 1) return Reject(gcb, join, 6, "SQL_LAND child count"), 0;
  for (int32_t i = 0; i < neq; ++i) {
    SQLOP* c = sqwget(land, i);
    if (!c || c->code != SQL_CEQ) return Reject(gcb, join, 6, "Not SQL_CEQ node"), 0;
  }

  SQLDS* factds = nullptr;
  // Tries the four pairings of sides of the first two conditions. For F.a = D1.k and D2.k = F.b
  // the match comes at k=0, l=1 and gives F. A wrong pick, possible when both conditions join the
  // same two tables, is caught by the checks on use below.
  for (int32_t k = 0; k < 2 && !factds; ++k)
    for (int32_t l = 0; l < 2 && !factds; ++l) {
      SQLDS* a = ColumnDs(sqwget(sqwget(land, 0), k));
      if (a && a == ColumnDs(sqwget(sqwget(land, 1), l))) factds = a;
    }
  if (!factds) return Reject(gcb, join, 7, "Common FACTDS not found"), 0;

  SQLOP* factSrc = nullptr;
  for (int32_t i = 0; i < nsrc && !factSrc; ++i) {
    SQLOP* s = GetSrc(from, i);
    if (s && TableDs(sqwget(s, 1)) == factds) factSrc = s;
  }
  if (!factSrc) return Reject(gcb, join, 8, "Common FACT table not found"), 0;
  if (InJoin(land, sqwget(factSrc, 1)) != neq)
    return Reject(gcb, join, 9, "FACT must be referenced in each join condition"), 0;

  int32_t pre = 0, post = 0;
  for (int32_t i = 0; i < nsrc; ++i) {
    SQLOP* s = GetSrc(from, i);
    if (!s || s == factSrc) continue;
    // The fact table is in all neq conditions and there are neq dimensions, each required in
    // exactly one. That makes conditions and dimensions pair off one to one, which PlanStarDriver
    // relies on when it takes the side opposite the fact column as the dimension.
    const int32_t used = InJoin(land, sqwget(s, 1));
    if (used == 0) return Reject(gcb, join, 10, "DIM TABLE NOT USED IN JOIN PREDICATE"), 0;
    if (used > 1) return Reject(gcb, join, 10, "DIM TABLE USED IN MORE THAN 1 JOIN PREDICATE"), 0;
    // These counts go by filters alone. PlanStarDriver may later put a small unfiltered dimension
    // into phase 1, so only the sum of the two counts is comparable with its own.
    if (sqwget(s, 2))
      ++pre;
    else
      ++post;
  }
  if (pre < 1) return Reject(gcb, join, 11, "TOO FEW FILTERED DIMENSIONS"), 0;

  sqss->join = join;
  sqss->from = from;
  sqss->jcond = land;
  sqss->factSrc = factSrc;
  sqss->factTable = sqwget(factSrc, 1);
  sqss->factWhere = sqwget(factSrc, 2);
  sqss->npreconds = pre;
  sqss->npostconds = post;
  sqss->nexpr = nexpr;
  *accepted = 1;
  return 0;
}

// ------------------------------------------------------------ planning

int32_t GetOptions(SQL_GCB*, SQSSOPT* opt) {
  opt->sqssbfac = 1000;
  opt->sqssnbuf = 2;
  opt->sqssdimbuf = 4194304;
  opt->sqssprelim = 10.0;
  opt->sqssredfact = 0.5;
  opt->sqssnthreads = 0;
  // Without an option block the thread count stays 0. With one, a MAXWHTHREADS of at least 1 is
  // used, and otherwise twice the CPU count, for example 16 on 8 CPUs.
  if (char* blk = opgtgbl()) {
    int32_t n = 0;
    int32_t len = 0;
    if (opgetop(blk, "MAXWHTHREADS", &n, &len) == 0 && n >= 1)
      opt->sqssnthreads = n;
    else
      opt->sqssnthreads = 2 * GetNumCPU();
  }
  return 0;
}

// Looks for a single-column index on the dimension's join column and records it with its
// statistics in the block. Returns a negative code on error, 1 to decline the whole plan, and 0
// otherwise. Finding no index is also 0: dimkey then stays unset, and PlanPhase1 and PlanPhase2
// decide whether that matters.
int32_t FindDimKey(SQSSSDC* sdc, SQLOP* dop) {
  SQSSDQB* dqb = BlockOf(dop);
  if (!dqb || !dqb->ds || !dqb->dsym) return STJ_ASSERT();
  auto* fid = static_cast<XO_FID*>(dqb->ds->fid);
  if (!fid) return 0;
  XIKEYSTR* list = nullptr;
  const int32_t lrc = sqldsio(nullptr)->keys(fid, &list);
  if (lrc < 0) return STJ_TRACE(sdc->gcb, lrc);
  XIKEYSTR* kept = nullptr;
  for (XIKEYSTR* k = list; k; k = k->next) {
    if (k->keyparts < 1 || PartColumn(k, 0) != dqb->dsym->var) continue;
    if (!kept || k->keyparts < kept->keyparts) kept = k;
    if (kept->keyparts == 1) break;
  }
  // A longer index that merely starts with the join column does not serve as the dimension key.
  if (!kept || kept->keyparts != 1) return 0;
  XIKSTAT st{};
  const int32_t src = sqldsio(nullptr)->stat(fid, kept, &st);
  if (src < 0) return STJ_TRACE(sdc->gcb, src);
  if (st.numvals <= 0) {
    // An engine that keeps no statistics answers none: the join is left to
    // the ordinary planner rather than failed.
    Reject(sdc->gcb, sdc->jdc.sqss ? sdc->jdc.sqss->join : nullptr, 21,
           "DIMENSION KEY INDEX HAS NO STATISTICS");
    return 1;
  }
  dqb->dimkey = kept;
  dqb->keystat = st;
  const int64_t rows = RowCount(dqb->ds);
  // The average number of rows per key value: 1000 rows with 250 values give 4.0. An unknown row
  // count falls back to 1.0.
  dqb->keyfract = rows > 0 ? (double)rows / (double)st.numvals : 1.0;
  // As many values as rows is taken as unique even if the index does not carry the flag. An
  // unknown count of -1 cannot match, because numvals is positive here.
  if ((kept->keyflags & 0x02) || st.numvals == rows) dqb->flags |= SQSS_DQB_UNIQUE;
  ++sdc->ndimkeys;
  return 0;
}

namespace {

void Swap(SQSSSDC* sdc, int32_t a, int32_t b) {
  if (a == b) return;
  SQLOP* f = sdc->factvec[a];
  sdc->factvec[a] = sdc->factvec[b];
  sdc->factvec[b] = f;
  SQLOP* d = sdc->dimvec[a];
  sdc->dimvec[a] = sdc->dimvec[b];
  sdc->dimvec[b] = d;
  // The three vectors describe the same condition at the same position and must move together.
  // dqborder has entries for phase-1 positions only, so it is left alone when either position lies
  // beyond them.
  if (a < sdc->npreconds && b < sdc->npreconds) {
    SQSSDQB* q = sdc->dqborder[a];
    sdc->dqborder[a] = sdc->dqborder[b];
    sdc->dqborder[b] = q;
  }
}

// The phase-1 position whose fact column is column `col`, from `from` on.
int32_t Phase1With(const SQSSSDC* sdc, int32_t from, int32_t col) {
  for (int32_t j = from; j < sdc->npreconds; ++j) {
    SQLSYM* s = SymOf(sdc->factvec[j]);
    if (s && s->var == col) return j;
  }
  return -1;
}

const SQLDS* FactDs(const SQSSSDC* sdc) { return TableDs(sdc->jdc.sqss ? sdc->jdc.sqss->factTable : nullptr); }

void NoteNeededIndex(SQSSSDC* sdc) {
  if (!sqlstarverbose(sdc->gcb)) return;
  const SQLDS* ds = FactDs(sdc);
  Line l;
  l.Add("STARJOIN FACT TABLE=");
  if (ds) AddName(&l, ds->mem, MemLen(ds));
  l.Add(": NEEDS INDEX USING (");
  for (int32_t j = 0; j < sdc->npreconds; ++j) {
    SQLSYM* s = SymOf(sdc->factvec[j]);
    if (j) l.Add(" ");
    if (s) AddName(&l, s->name, s->namelen);
  }
  l.Add(")");
  xpslog("%3z%s", l.text);
}

// The phase-1 dimensions from `first` on (up to `last`) move to phase 2.
void NoteMoved(SQSSSDC* sdc, int32_t first, int32_t last) {
  if (!sqlstarverbose(sdc->gcb) || first >= last) return;
  const SQLDS* ds = FactDs(sdc);
  Line l;
  l.Add("FACT TABLE=");
  if (ds) AddName(&l, ds->mem, MemLen(ds));
  l.Add(" PHASE1 DIMENSIONS MOVED TO PHASE2=(");
  for (int32_t j = first; j < last; ++j) {
    SQSSDQB* q = BlockOf(sdc->dimvec[j]);
    if (j > first) l.Add("; ");
    if (q && q->ds) AddName(&l, q->ds->mem, MemLen(q->ds));
    l.Add("(");
    if (q && q->dsym) AddName(&l, q->dsym->name, q->dsym->namelen);
    l.Add(")");
  }
  l.Add(")");
  xpslog("%3z%s", l.text);
}

}  // namespace

// Chooses how the fact table is reached. One index whose leading parts are phase-1 fact columns
// allows the Cartesian strategy; single-column indexes on those columns allow the in-set strategy.
// Dimensions that the choice cannot serve move to phase 2. Finding no usable index is not an
// error: the strategy stays SQSS_PHASE1_NONE and the caller declines.
int32_t PlanPhase1(SQSSSDC* sdc, SQLOP* fact) {
  SQLDS* ds = TableDs(fact);
  const int64_t magic = sdc->gcb->opt.starmagic;
  XIKEYSTR* list = nullptr;
  // A fact table without an open file gives an empty index list, which leads to SQSS_PHASE1_NONE.
  int32_t rc = ds && ds->fid ? sqldsio(nullptr)->keys(static_cast<XO_FID*>(ds->fid), &list) : 0;
  if (rc < 0) {
    xpslog("STARJOIN(%d): xikobtn failed on table %*s", 31, MemLen(ds), ds->mem);
    return STJ_TRACE(sdc->gcb, rc);
  }
  sdc->strategy = SQSS_PHASE1_NONE;
  sdc->nbitmaps = 0;
  sdc->best_index = nullptr;
  sdc->best_maxpart = -1;
  for (XIKEYSTR* k = list; k; k = k->next) {
    int32_t lo = -1, hi = -1;
    const int32_t parts = k->keyparts < sdc->npreconds ? k->keyparts : sdc->npreconds;
    for (int32_t p = 0; p < parts; ++p) {
      const int32_t j = Phase1With(sdc, 0, PartColumn(k, p));
      // Only an unbroken run of leading parts is usable, so the scan stops at the first part that
      // is no phase-1 fact column. For index (A, X, B) with A and B joined, hi stays 0.
      if (j < 0) break;
      if (lo < 0) lo = p;
      hi = p;
      // starmagic bit 0x08 keeps single-column indexes from being collected, and bit 0x10 below
      // keeps an index from becoming best_index. Each thus switches one strategy off.
      if (!(magic & 0x08) && k->keyparts == 1) {
        SQSSDQB* q = BlockOf(sdc->dimvec[j]);
        // A second index on the same column counts once.
        if (q && !q->factidx) {
          q->factidx = k;
          ++sdc->nbitmaps;
        }
      }
    }
    if (lo != 0 || (magic & 0x10)) continue;
    // The index covering more leading parts wins, and on a tie the one with fewer parts in total.
    if (!sdc->best_index || hi > sdc->best_maxpart ||
        (hi == sdc->best_maxpart && k->keyparts < sdc->best_index->keyparts)) {
      sdc->best_index = k;
      sdc->best_maxpart = hi;
    }
  }
  sdc->jdc.mt.jdinit = StarDriverInit;
  sdc->jdc.mt.jdopen = StarDriverOpen;
  sdc->jdc.mt.jdfetch = StarDriverFetch;
  const int32_t full = sdc->npreconds - 1;
  // Bit 0x04 demands that the index cover all phase-1 dimensions; without it, partial cover is
  // accepted and the rest move to phase 2.
  if (sdc->best_index && (!(magic & 0x04) || sdc->best_maxpart == full)) {
    sdc->strategy = SQSS_PHASE1_CARTESIAN;
    sdc->drvfunc = sqlstardrv(SQSS_PHASE1_CARTESIAN);
    sdc->jdc.mt.jdterm = StarTermCartesian;
  }
  // This test comes second and so overrides the Cartesian choice. It needs a key index on each
  // dimension, phase-2 ones included. With three phase-1 dimensions and an index covering all of
  // them, two single-column indexes leave the Cartesian strategy in place and three replace it; if
  // the index covers only two, one is enough.
  if (sdc->nbitmaps > 0 && sdc->ndimkeys == sdc->nconds &&
      (!sdc->best_index || sdc->nbitmaps == sdc->npreconds || sdc->best_maxpart < full)) {
    sdc->strategy = SQSS_PHASE1_INSET;
    sdc->drvfunc = sqlstardrv(SQSS_PHASE1_INSET);
    sdc->jdc.mt.jdterm = StarTermINSET;
  }
  if (sdc->strategy == SQSS_PHASE1_CARTESIAN && sdc->best_maxpart < full) {
    if (sqlstarverbose(sdc->gcb)) xpslog("%3zSTARJOIN FACT table join index may not be optimal");
    NoteNeededIndex(sdc);
    int32_t placed = 0;
    // Brings the phase-1 conditions into the order of the index parts. The search starts at p
    // because the positions before it are already settled. With index (B, A) and conditions A, C,
    // B the order becomes B, A, C and C moves to phase 2.
    for (int32_t p = 0; p <= sdc->best_maxpart; ++p) {
      const int32_t j = Phase1With(sdc, p, PartColumn(sdc->best_index, p));
      if (j < 0) break;
      Swap(sdc, p, j);
      ++placed;
    }
    // Each of these parts matched a condition in the scan above, so a shortfall is a planning
    // error and not a reason to decline.
    if (placed != sdc->best_maxpart + 1) return STJ_TRACE(sdc->gcb, SQSS_RC_PLAN);
    const int32_t first = placed, last = sdc->npreconds;
    NoteMoved(sdc, first, last);
    for (int32_t j = first; j < last; ++j) {
      SQSSDQB* q = BlockOf(sdc->dimvec[j]);
      // The block's phase must follow the move, and the dimension leaves dqborder, which lists
      // phase-1 blocks only.
      if (q) q->flags = (q->flags & ~SQSS_DQB_PHASE1) | SQSS_DQB_PHASE2;
      sdc->dqborder[j] = nullptr;
    }
    // The two counts must keep adding up to nconds, because PlanPhase2 walks from npreconds to
    // nconds and compares what it finds with npostconds.
    sdc->npostconds += last - first;
    sdc->npreconds = first;
  } else if (sdc->strategy == SQSS_PHASE1_INSET) {
    // Those with an index of their own on the fact column first, in their
    // planning order; the rest are looked up per fact row.
    int32_t i = 0;
    for (int32_t j = 0; j < sdc->npreconds; ++j) {
      SQSSDQB* q = BlockOf(sdc->dimvec[j]);
      if (q && q->factidx) {
        // Moving down by neighbouring swaps keeps the relative order of both groups. With indexes
        // at positions 1 and 3 of four, the order 0 1 2 3 becomes 1 3 0 2, leaving two conditions
        // in each phase.
        for (int32_t m = j; m > i; --m) Swap(sdc, m, m - 1);
        ++i;
      }
    }
    const int32_t last = sdc->npreconds;
    NoteMoved(sdc, i, last);
    for (int32_t j = i; j < last; ++j) sdc->dqborder[j] = nullptr;
    sdc->npostconds += last - i;
    sdc->npreconds = i;
  }
  return 0;
}

// Accepts only if each phase-2 dimension has the key index that FindDimKey recorded, since its
// rows are looked up by key. The first one without it ends the count, which then falls short of
// npostconds.
int32_t PlanPhase2(SQSSSDC* sdc, int32_t* accepted) {
  int32_t n = 0;
  for (int32_t j = sdc->npreconds; j < sdc->nconds; ++j) {
    SQSSDQB* q = BlockOf(sdc->dimvec[j]);
    if (!q || !q->dimkey) break;
    ++n;
  }
  *accepted = n == sdc->npostconds ? 1 : 0;
  return 0;
}

// Gives a source its step and lays out its selected columns in one row buffer. It must run after
// PlanStarDriver's last decline, so that a tree handed back to the ordinary planner has no such
// steps.
int32_t SetupSyms(SQL_GCB* gcb, SQLOP* src) {
  SQLOP* obj = sqwget(src, 0);
  const int32_t n = sqlnarg(obj);
  SQSTEP* u = sqxstepaloc(gcb, src);
  u->xsym = n > 0 ? static_cast<SQXSYM*>(sqlmem(gcb, (int64_t)n * (int64_t)sizeof(SQXSYM), 0)) : nullptr;
  u->xsymn = n;
  int64_t off = 0;
  for (int32_t i = 0; i < n; ++i) {
    SQLSYM* s = SymOf(sqwget(obj, i));
    if (!s) return STJ_TRACE(gcb, SQSS_RC_PLAN);
    if (s->type == 1)
      off = (off + 7) & ~int64_t{7};
    else if (s->type != 2)
      return STJ_TRACE(gcb, SQSS_RC_PLAN);
    SQXSYM& e = u->xsym[i];
    e.sym = s;
    e.l.type = s->type;
    e.l.leng = s->leng;
    e.l.offset = off;
    e.buf_off = off;
    off += s->leng;
  }
  u->bufleng = off;
  return 0;
}

// Undoes the links into the tree before the block goes away, as they would otherwise dangle and
// make a later plan fail its nodeinfo check. A nodeinfo that is not this plan's is left alone.
// Also usable on a half-built plan, where unfilled blocks have null nodes.
void FreePlan(SQSSSDC* sdc) {
  if (!sdc) return;
  for (int32_t i = 0; i < sdc->nconds; ++i) {
    SQSSDQB* q = &sdc->dqbvec[i];
    if (q->dop && q->dop->nodeinfo == q) q->dop->nodeinfo = nullptr;
    if (q->table && q->table->nodeinfo == q) q->table->nodeinfo = nullptr;
  }
  SQL_GCB* gcb = sdc->gcb;
  // The plan is a single allocation, so this one call releases the vectors and the dimension
  // blocks too. The strings copied by LibInfo are separate and are not released here.
  if (gcb && gcb->sqlpool && sdc->memsize > 0) xmfree(gcb->sqlpool, sdc, (long)sdc->memsize);
}

namespace {

// Declines the plan: traced like a rejection, nothing left set.
int32_t Decline(SQSSSDC* sdc, SQLOP* join, int32_t place, const char* why, SQSSSDC** newsdc) {
  Reject(sdc->gcb, join, place, why);
  FreePlan(sdc);
  *newsdc = nullptr;
  return 0;
}

int32_t Fail(SQSSSDC* sdc, int32_t rc, SQSSSDC** newsdc) {
  FreePlan(sdc);
  *newsdc = nullptr;
  return rc;
}

// The option text, physical name and its length of library `lib` as the
// statement's thread has it, copied into the statement's memory.
int32_t LibInfo(SQL_GCB* gcb, const char* lib, char** conn, char** phs, int32_t* phslen) {
  XHLINFO info;
  memset(&info, 0, sizeof info);
  memcpy(info.libname, lib, 8);
  *conn = nullptr;
  *phs = nullptr;
  // A library the statement's thread does not know (-1) cannot be
  // assigned by the join's threads: they fail rather than guess it.
  *phslen = -1;
  // An unknown library is not an error at this point: the result is 0 with *phslen at -1. A known
  // library without a physical name gives a length of 0.
  if (xhlinfo(&info) != 0) return 0;
  *phslen = 0;
  if (info.conn_string) {
    const size_t n = strlen(info.conn_string);
    *conn = static_cast<char*>(sqlmem(gcb, (int64_t)n + 1, 0));
    memcpy(*conn, info.conn_string, n + 1);
  }
  if (info.phs_name && info.phs_len > 0) {
    *phs = static_cast<char*>(sqlmem(gcb, info.phs_len, 0));
    memcpy(*phs, info.phs_name, (size_t)info.phs_len);
    *phslen = info.phs_len;
  }
  return 0;
}

void NotePhase(const SQSSDQB* q) {
  // Called while conditions are being sorted into phases, so it shows the first assignment; a
  // later move is reported by NoteMoved.
  const char* fmt = (q->flags & SQSS_DQB_PHASE2)     ? "%3zPHASE2: USING XIK LOOKUP FOR DIMENSION=%*s"
                    : (q->flags & SQSS_DQB_STRAIGHT) ? "%3zPHASE1: USING XO FILE FOR DIMENSION=%*s"
                                                     : "%3zPHASE1: USING DIMDRIVER FOR DIMENSION=%*s";
  xpslog(fmt, MemLen(q->ds), q->ds->mem);
}

// Whether the table is stored ordered by column `col` first.
bool StoredBy(const SQLDS* ds, int32_t col) {
  const XO_SORT_ORDER* so = ds->sort_order;
  if (!so || so->count < 1 || !so->list || (so->flags & 4)) return false;
  const int32_t first = static_cast<const int32_t*>(so->list)[0];
  // Only the first sort column matters, and a negative entry counts by its absolute value, so -3
  // matches column 3.
  return (first < 0 ? -first : first) == col;
}

}  // namespace

// Builds the complete plan in one block. Returns 0 with *newsdc null for a decline and a nonzero
// code for an error; both release the block. With needdriver false, a plan is accepted even
// without a driver or a connection engine.
int32_t PlanStarDriver(SQSS* sqss, SQLOP* join, SQSSSDC** newsdc, bool needdriver) {
  SQL_GCB* gcb = sqss->gcb;
  *newsdc = nullptr;
  const int32_t n = sqlnarg(sqss->jcond);
  if (n < 1) return STJ_TRACE(gcb, SQSS_RC_PLAN);
  // The block holds the header, jmap, factvec, dimvec, dqborder and the dimension blocks, in that
  // order. The first two are rounded up to 8 so that the pointers after them are aligned. The size
  // sum and the pointer setup below must be changed together.
  const int64_t head = ((int64_t)sizeof(SQSSSDC) + 7) & ~int64_t{7};
  const int64_t maps = ((int64_t)sizeof(SQSSJMAP) * n + 7) & ~int64_t{7};
  const int64_t vecs = (int64_t)sizeof(SQLOP*) * n * 2 + (int64_t)sizeof(SQSSDQB*) * n;
  const int64_t blocks = (int64_t)sizeof(SQSSDQB) * n;
  const int64_t size = head + maps + vecs + blocks;
  // The block must come back zeroed: the counters, shutdown and the block flags are counted up,
  // pointed to or or-ed below without being set first, and FreePlan tests the nodes of blocks not
  // yet filled.
  auto* mem = static_cast<char*>(sqlmem(gcb, size, SQL_MEM_MAYFAIL));
  if (!mem) return STJ_TRACE(gcb, SQSS_RC_NOMEM);
  auto* sdc = reinterpret_cast<SQSSSDC*>(mem);
  sdc->memsize = size;
  sdc->jmap = reinterpret_cast<SQSSJMAP*>(mem + head);
  sdc->factvec = reinterpret_cast<SQLOP**>(mem + head + maps);
  sdc->dimvec = sdc->factvec + n;
  sdc->dqborder = reinterpret_cast<SQSSDQB**>(sdc->dimvec + n);
  sdc->dqbvec = reinterpret_cast<SQSSDQB*>(sdc->dqborder + n);
  sdc->gcb = gcb;
  sdc->nconds = n;
  sdc->jdc.sqss = sqss;
  GetOptions(gcb, &sdc->opt);

  SQLDS* factds = TableDs(sqss->factTable);
  const bool verbose = sqlstarverbose(gcb);
  xhgetdeflib(sdc->jdc.deflib);
  if (int32_t rc = LibInfo(gcb, sdc->jdc.deflib, &sdc->jdc.def_connstr, &sdc->jdc.def_phsname, &sdc->jdc.def_phslen);
      rc != 0)
    return Fail(sdc, STJ_TRACE(gcb, rc), newsdc);
  if (!factds) return Fail(sdc, STJ_TRACE(gcb, SQSS_RC_PLAN), newsdc);
  if (int32_t rc = LibInfo(gcb, factds->lib, &sdc->conn_string, &sdc->phs_name, &sdc->phs_len); rc != 0)
    return Fail(sdc, STJ_TRACE(gcb, rc), newsdc);
  for (int32_t i = 0; i < n; ++i) {
    SQLOP* ceq = sqwget(sqss->jcond, i);
    SQLOP* a = sqwget(ceq, 0);
    SQLOP* b = sqwget(ceq, 1);
    SQLOP *fop = nullptr, *dop = nullptr;
    // The fact column may stand on either side of the equality; the other side is then the
    // dimension's.
    if (ColumnDs(a) == factds)
      fop = a, dop = b;
    else if (ColumnDs(b) == factds)
      fop = b, dop = a;
    if (!fop || !ColumnDs(dop)) return Fail(sdc, STJ_TRACE(gcb, SQSS_RC_PLAN), newsdc);
    // Clearing slot i here cannot wipe an earlier entry: at most i conditions have been placed, so
    // npreconds is no larger than i and the slots in use lie below it.
    sdc->dqborder[i] = nullptr;
    SQLDS* dimds = ColumnDs(dop);
    SQSSDQB* q = &sdc->dqbvec[i];
    bool found = false;
    for (int32_t j = 0; j < sqlnarg(sqss->from) && !found; ++j) {
      SQLOP* src = GetSrc(sqss->from, j);
      if (!src) return Fail(sdc, SQSS_RC_INTERNAL, newsdc);
      SQLOP* tabl = sqwget(src, 1);
      if (TableDs(tabl) != dimds) continue;
      found = true;
      q->sdc = sdc;
      q->src = src;
      q->table = tabl;
      q->where = sqwget(src, 2);
      q->ds = dimds;
      q->fop = fop;
      q->fsym = SymOf(fop);
      q->dop = dop;
      q->dsym = SymOf(dop);
      q->pshutdown = &sdc->shutdown;
      if (int32_t rc = LibInfo(gcb, dimds->lib, &q->conn_string, &q->phs_name, &q->phs_len); rc != 0)
        return Fail(sdc, STJ_TRACE(gcb, rc), newsdc);
      // A node already in use would lose its information when overwritten. Failing before the
      // assignment leaves it intact, as FreePlan clears only pointers to its own blocks.
      if (dop->nodeinfo || tabl->nodeinfo) return Fail(sdc, STJ_ASSERT(), newsdc);
      dop->nodeinfo = q;
      tabl->nodeinfo = q;
      const int32_t krc = FindDimKey(sdc, dop);
      if (krc < 0) return Fail(sdc, krc, newsdc);
      if (krc > 0) {
        // FindDimKey has already written the reason, so the plan is dropped without a second
        // rejection message.
        FreePlan(sdc);
        return 0;
      }
      const int64_t rows = RowCount(dimds);
      // Up to sqssprelim rows, 10 by default, count as small. Such a dimension joins phase 1
      // without a filter, and starmagic bit 0x01 forces this for each dimension.
      const bool small = (gcb->opt.starmagic & 0x01) || (rows >= 0 && (double)rows <= sdc->opt.sqssprelim);
      if (q->where || small) {
        if (q->where)
          q->flags |= SQSS_DQB_PHASE1 | SQSS_DQB_THREAD;
        else
          q->flags |= SQSS_DQB_PHASE1 | (StoredBy(dimds, q->dsym->var) ? SQSS_DQB_STRAIGHT : SQSS_DQB_THREAD);
        sdc->factvec[sdc->npreconds] = fop;
        sdc->dimvec[sdc->npreconds] = dop;
        sdc->dqborder[sdc->npreconds] = q;
        ++sdc->npreconds;
      } else {
        q->flags |= SQSS_DQB_PHASE2;
        // Phase 1 fills the vectors from the front and phase 2 from the back, so one pass
        // separates them. With four conditions, of which 0 and 2 are phase 1, the order becomes 0,
        // 2, 3, 1.
        const int32_t at = n - 1 - sdc->npostconds;
        sdc->factvec[at] = fop;
        sdc->dimvec[at] = dop;
        ++sdc->npostconds;
      }
      q->open = OpenDQB;
      q->close = CloseDQB;
      if (verbose) NotePhase(q);
    }
    if (!found) return Fail(sdc, STJ_TRACE(gcb, SQSS_RC_PLAN), newsdc);
  }
  if (sdc->npreconds + sdc->npostconds != sqss->npreconds + sqss->npostconds)
    return Decline(sdc, join, 4, "BUGCHECK: Consistency check failed", newsdc);

  // Must follow the loop, since it needs all fact columns, blocks and the final ndimkeys. It may
  // change npreconds and npostconds, so the phase-2 check comes after it.
  if (int32_t rc = PlanPhase1(sdc, sqss->factTable); rc != 0) return Fail(sdc, rc, newsdc);
  if (sdc->strategy == SQSS_PHASE1_NONE) {
    NoteNeededIndex(sdc);
    return Decline(sdc, join, 5, "Rejected FACT Phase1 plan", newsdc);
  }
  if (sdc->npostconds > 0) {
    int32_t ok = 0;
    PlanPhase2(sdc, &ok);
    if (!ok) {
      if (verbose) {
        xpslog("%3zSTARJOIN DIMENSION LOOKUPS NEEDED:");
        for (int32_t j = sdc->npreconds; j < n; ++j) {
          SQSSDQB* q = BlockOf(sdc->dimvec[j]);
          if (q && q->ds && q->dsym)
            xpslog("+--TABLE=%*s: NEEDS INDEX=%*s", MemLen(q->ds), q->ds->mem, (int)q->dsym->namelen, q->dsym->name);
        }
      }
      return Decline(sdc, join, 6, "Rejected DIMENSION Phase2 plan", newsdc);
    }
  }
  if (verbose)
    xpslog("%3zSTARJOIN using %s strategy", sdc->strategy == SQSS_PHASE1_CARTESIAN ? "COMPOSITE" : "IN-SET");
  if (needdriver && !sdc->drvfunc) return Decline(sdc, join, 7, "STARJOIN strategy not available", newsdc);
  // The join's threads assign their libraries with the connection's
  // engine: a statement without one (an internal caller's) is planned the
  // ordinary way.
  const SQPCONNECT* con = static_cast<const SQPCONNECT*>(gcb->sqpcon);
  if (needdriver && !gTestDriver.load(std::memory_order_relaxed) && (!con || !con->defeng))
    return Decline(sdc, join, 8, "STARJOIN threads need the connection's engine", newsdc);
  // Covers the fact table's source as well as the dimensions, since each of them needs a row
  // layout.
  for (int32_t j = 0; j < sqlnarg(sqss->from); ++j) {
    SQLOP* src = GetSrc(sqss->from, j);
    if (!src) return Fail(sdc, SQSS_RC_INTERNAL, newsdc);
    if (int32_t rc = SetupSyms(gcb, src); rc != 0) return Fail(sdc, rc, newsdc);
  }
  *newsdc = sdc;
  return 0;
}

int32_t PlanStar(SQSS* sqss, SQLOP* join, SQSSJDC** newjdc) {
  *newjdc = nullptr;
  SQSSSDC* sdc = nullptr;
  const int32_t rc = PlanStarDriver(sqss, join, &sdc, true);
  // Success with no plan means a decline, which the caller recognises by *newjdc still being null.
  if (rc != 0 || !sdc) return rc;
  *newjdc = &sdc->jdc;
  return 0;
}

// ------------------------------------------------------------ the offer

int32_t sqlstarjoinprep(SQL_GCB* gcb, SQLOP* join, int32_t* accepted) {
  *accepted = 0;
  SQSS seed{};
  seed.gcb = gcb;
  int32_t rc = StarChecks(&seed, join, accepted);
  if (rc == 0 && !*accepted) return 0;
  SQSSJDC* jdc = nullptr;
  if (rc == 0) rc = PlanStar(&seed, join, &jdc);
  if (rc == 0 && !jdc) {
    *accepted = 0;
    return 0;
  }
  if (rc == 0) {
    // The cast back works only while jdc is the first member of SQSSSDC.
    auto* sdc = reinterpret_cast<SQSSSDC*>(jdc);
    // From here on the join is read from seed, which FixupTree receives by address, and no longer
    // from the parameter.
    rc = FixupTree(gcb, &seed);
    if (rc == 0 && seed.join->nodeinfo) rc = STJ_ASSERT();
    if (rc == 0) {
      SQSTEP* u = sqxstep(gcb, seed.join);
      // seed lives on this stack frame while the plan outlives it. It is copied to statement
      // memory, and jdc->sqss, which has pointed at seed since planning, is redirected to the
      // copy.
      auto* copy = static_cast<SQSS*>(sqlmem(gcb, sizeof(SQSS), 0));
      *copy = seed;
      copy->jdc = jdc;
      jdc->sqss = copy;
      u->fun = sqxxstj;
      memset(u->name, 0, sizeof u->name);
      memcpy(u->name, "sqxxstj", 7);
      u->stephook = copy;
      // The flag limits the note to once per statement, even if several joins in it are planned as
      // star joins.
      if (!(gcb->flags & SQSS_GCB_NOTED)) {
        gcb->flags |= SQSS_GCB_NOTED;
        xpslog("%3zSTARJOIN optimization used in SQL execution");
      }
      return 0;
    }
    // The strategy's own termination runs before the plan's memory is released, because jdc lies
    // inside that block.
    if (jdc->mt.jdterm) jdc->mt.jdterm(jdc, seed.join);
    FreePlan(sdc);
  }
  *accepted = 0;
  gcb->preprc |= SQL_PRE_ERROR;
  return rc;
}
