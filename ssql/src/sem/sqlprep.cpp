// The compile pipeline of one statement: the semantic passes in their fixed
// order, the rewrite engine's inspection, planning, sort sources and code
// generation; the reports of unresolved names and of the execution methods
// chosen.
//
// Each pass reports its own errors and sets bits of `preprc`; the pipeline
// only decides what runs next.  An interrupt of the client (gcb->interrupt)
// ends it after the pass that was running, with the result 4.
#include <atomic>
#include <cstring>

#include "hs.h"
#include "sqlds.h"
#include "sqldepth.h"
#include "sqlgcb.h"
#include "sqlp.h"
#include "sqlplnint.h"
#include "sqlrslv.h"
#include "sqlrwe.h"
#include "sqlsem.h"
#include "sqlstmt.h"
#include "sqltran.h"
#include "sqxstr.h"
#include "yp.h"

namespace {

// Option bits of opt.opt and opt.dbg the pipeline reads.
constexpr uint64_t kOptFeedback = 0x4;
constexpr uint64_t kOptStimer = 0x10;
constexpr uint64_t kOptQrwEnable = 0x8000;
constexpr uint64_t kDbgTran = 0x200;
constexpr uint64_t kDbgMethod = 0x4000;
constexpr uint64_t kDbgQrw = 0x10000;

// Tagging modes: plain, listing unresolved names, and the last run after
// the subquery pass (drop the lists, keep outer references' tags, visit on
// entering too).
constexpr int32_t kTagPlain = 0;
constexpr int32_t kTagComplain = SQL_TAGN_COMPLAIN;
constexpr int32_t kTagLast = SQL_TAGN_DROP | SQL_TAGN_CORRTAG | SQL_TAGN_TRAVDIR;

// The result of an interrupted pipeline.
constexpr int32_t kInterrupted = 4;

const SQLPREPIO kNeighbours = {sqlrweinspect, sqlplan, sqlsortsrc, sqlcg};
std::atomic<const SQLPREPIO*> gIo{&kNeighbours};
const SQLPREPIO* Io() { return gIo.load(std::memory_order_acquire); }

// The phase timer: runs only with STIMER and _VERBOSE both set.
struct Timer {
  bool on;
  ZTINFO s1{}, s2{};
  explicit Timer(const SQL_GCB* gcb)
      : on((gcb->opt.opt & kOptStimer) && (gcb->opt.dbg & SQL_DBG_VERBOSE)) {
    if (on) sqltime(&s1, &s2, nullptr, 0x31);
  }
  void Phase(const char* label) {
    if (on) sqltime(&s1, &s2, label, 0xC);
  }
};

// Logs a heading line and the statement tree.
void Trace(SQL_GCB* gcb, const char* heading) {
  xpslog(heading);
  sqltrep(gcb, gcb->sqltree);
}

// The length of a blank-padded name without its trailing blanks.
int Trimmed(const char* name, int len) {
  while (len > 0 && name[len - 1] == ' ') --len;
  return len;
}

// A name length kept within the 32 bytes of its field.
int NameLen(int16_t len) { return len < 0 ? 0 : len > 32 ? 32 : len; }

// The data sets of the statement, for _VERBOSE.
void SayDataSets(SQL_GCB* gcb) {
  xpmout(3, 239);
  for (const SQLDS* ds = gcb->sqlds.list; ds; ds = ds->next)
    xpmout(3, 240, Trimmed(ds->lib, 8), ds->lib, NameLen(ds->memlen), ds->mem, (int)ds->num,
           (unsigned)ds->tag, (long)ds->nobs, (long)ds->lrecl);
}

// The names left unresolved, then the result.
int32_t Finish(SQL_GCB* gcb) {
  if (gcb->unresolved) say_unresolved(gcb, gcb->unresolved, 241);
  if (gcb->uncalc) say_unresolved(gcb, gcb->uncalc, 637);
  return gcb->preprc;
}

// Whether the statement's tree, with its views put in and as the passes
// left it, is deeper than the later walks may go: then it is refused in
// words (the parser's own refusal of a deep statement) and the pipeline
// stops.  A view's query is no deeper than that itself, but views within
// views, each deep, add up.
bool TooDeep(SQL_GCB* gcb, const char* text) {
  if (!sqltoodeep(gcb->sqltree, SQLP_MAXDEPTH)) return false;
  xpmlog(3, 707, text);
  gcb->preprc |= SQL_PRE_ERROR | SQL_PRE_STOP;
  return true;
}

// Planning, sort sources and code generation; then the methods chosen.
// False when the statement was interrupted.
bool Plan(SQL_GCB* gcb, Timer& timer) {
  const SQLPREPIO* io = Io();
  if (io->plan(gcb) != 0) gcb->preprc |= SQL_PRE_ERROR;
  timer.Phase("plan");
  if (__atomic_load_n(&gcb->interrupt, __ATOMIC_RELAXED)) return false;
  // A failed plan is no tree to hand to the engine or to generate code
  // for: the statement ends here with its error.
  if (gcb->preprc & SQL_PRE_ERROR) return true;
  if (io->sortsrc(gcb) != 0) gcb->preprc |= SQL_PRE_ERROR;
  if (io->cg(gcb) != 0) gcb->preprc |= SQL_PRE_ERROR;
  timer.Phase("cdgn");
  if (__atomic_load_n(&gcb->interrupt, __ATOMIC_RELAXED)) return false;
  if (gcb->opt.dbg & kDbgMethod) say_method(gcb, gcb->sqltree, 0);
  return true;
}

}  // namespace

const SQLPREPIO* sqlprepio(const SQLPREPIO* use) {
  if (!use) return Io();
  return gIo.exchange(use, std::memory_order_acq_rel);
}

int32_t sqlprep(SQL_GCB* gcb, int32_t flags) {
  Timer timer(gcb);
  const uint64_t dbg = gcb->opt.dbg;
  if (!(flags & (SQL_PREP_FROMSUBQ | SQL_PREP_FROMPLAN))) {
    sqlrslv(gcb);
    timer.Phase("rslv");
    if (__atomic_load_n(&gcb->interrupt, __ATOMIC_RELAXED)) return kInterrupted;
    if (gcb->preprc & SQL_PRE_STOP) return kInterrupted;
    if (TooDeep(gcb, "statement nested too deeply (with the queries of its views)")) return gcb->preprc;
    // A table that could not be resolved: its error is reported, and no
    // name of it can be listed as unresolved.
    if (gcb->preprc & SQL_PRE_TABLES) return gcb->preprc & ~SQL_PRE_TABLES;
    if (!(flags & SQL_PREP_TYPEONLY)) {
      sqltran(gcb, gcb->sqltree, (dbg & kDbgTran) ? 1 : 0);
      timer.Phase("trn1");
      if (__atomic_load_n(&gcb->interrupt, __ATOMIC_RELAXED)) return kInterrupted;
    }
    if (dbg & SQL_DBG_VERBOSE) SayDataSets(gcb);
    sqltagn(gcb, kTagPlain);
    if (__atomic_load_n(&gcb->interrupt, __ATOMIC_RELAXED)) return kInterrupted;
    sqlasgn(gcb);
    timer.Phase("asgn");
    if (__atomic_load_n(&gcb->interrupt, __ATOMIC_RELAXED)) return kInterrupted;
    sqltype(gcb);
    timer.Phase("type");
    if (__atomic_load_n(&gcb->interrupt, __ATOMIC_RELAXED)) return kInterrupted;
    if (flags & SQL_PREP_TYPEONLY) return Finish(gcb);
    sqltagn(gcb, kTagComplain);
    if (__atomic_load_n(&gcb->interrupt, __ATOMIC_RELAXED)) return kInterrupted;
    sqlaggr(gcb);
    timer.Phase("aggr");
    if (__atomic_load_n(&gcb->interrupt, __ATOMIC_RELAXED)) return kInterrupted;
    if (flags & SQL_PREP_TOAGGR) return Finish(gcb);
  }
  if (!(flags & SQL_PREP_FROMPLAN)) {
    if (!(gcb->preprc & SQL_PRE_ERROR)) {
      sqlsubq(gcb);
      sqltagn(gcb, kTagLast);
      timer.Phase("subq");
      if (__atomic_load_n(&gcb->interrupt, __ATOMIC_RELAXED)) return kInterrupted;
    }
    if (gcb->opt.opt & kOptFeedback) {
      xpmlog(3, 238);
      sqltext(gcb, gcb->sqltree);
      xpslog(";%n");
    }
    if (gcb->preprc & SQL_PRE_ERROR) return Finish(gcb);
    sqldfr(gcb);
    timer.Phase("dfr ");
    if (__atomic_load_n(&gcb->interrupt, __ATOMIC_RELAXED)) return kInterrupted;
    if (gcb->preprc & SQL_PRE_ERROR) return Finish(gcb);
    sqltran(gcb, gcb->sqltree, (dbg & kDbgTran) ? 1 : 0);
    timer.Phase("trn2");
    if (__atomic_load_n(&gcb->interrupt, __ATOMIC_RELAXED)) return kInterrupted;
    if (gcb->rweenable && (gcb->opt.opt & kOptQrwEnable)) {
      if (dbg & kDbgQrw) Trace(gcb, "%3zTREE AFTER SQLTRAN:");
      int32_t rc = Io()->inspect(gcb, &gcb->rwe);
      if (rc < 0) {
        xpslog("%1zSQL rewrite fatal error");
        xprlog(rc);
        gcb->srcrc = rc;
        gcb->preprc |= SQL_PRE_ERROR;
        return gcb->preprc;
      }
      if (gcb->rwe) {
        if (dbg & kDbgQrw) Trace(gcb, "%3zTREE AFTER SQLRWE GENERATED:");
        gcb->preprc |= SQL_PRE_REWRITE;
        return gcb->preprc;
      }
    }
  }
  // The passes and the rewrites changed the tree: the planner and the
  // code generator walk it as it is now.
  if (TooDeep(gcb, "statement nested too deeply")) return gcb->preprc;
  if (!Plan(gcb, timer)) return kInterrupted;
  return Finish(gcb);
}

int32_t sqlpreprw(SQL_GCB* gcb, int32_t flags) {
  gcb->rweenable = (flags & SQL_PREP_TOAGGR) ? 0 : 1;
  sqlprep(gcb, flags);
  if (!(gcb->preprc & SQL_PRE_REWRITE)) return gcb->preprc;
  gcb->preprc = 0;
  if ((gcb->opt.dbg & kDbgQrw) || (hsdebugbuild && sqldbg(gcb, "qrw$")))
    xpslog("%3zRWE STARTED AFTER SQLPREP");
  SQL_RWE* rwe = gcb->rwe;
  int32_t rc = rwe && rwe->mt && rwe->mt->materialize ? rwe->mt->materialize(rwe) : -1;
  if (rc < 0) {
    xpslog("%1zError materializing RWE context");
    const char* text = nullptr;
    int32_t len = 0;
    if (rwe && rwe->mt && rwe->mt->error) rwe->mt->error(rwe, &text, &len);
    if (text && len > 0) xpslog("%1z%*s", (int)len, text);
    gcb->srcrc = rc;
    gcb->preprc |= SQL_PRE_STOP;
    return gcb->preprc;
  }
  sqlprep(gcb, SQL_PREP_FROMPLAN);
  return gcb->preprc;
}

void say_unresolved(SQL_GCB*, SQLURSV* list, int32_t msgno) {
  xpdest(-1);
  xpm(3, msgno);
  for (const SQLURSV* u = list; u; u = u->next) {
    xps(u == list ? " " : ", ");
    xpm(3, 242, NameLen(u->namelen), u->name);
  }
  xps(".");
  xpout();
  xpdest(0);
}

void say_method(SQL_GCB* gcb, SQLOP* op, int32_t lvl) {
  if (lvl == 0) xpslog("%n%3zSQL execution methods chosen are:%n");
  if (!op) return;
  if (op->nodeinfo && memcmp(op->nodeinfo, "QxSt", 4) == 0) {
    const auto* step = static_cast<const SQSTEP*>(op->nodeinfo);
    int col = lvl + 4;
    xpdest(-1);
    if (!(gcb->opt.dbg & SQL_DBG_GENERIC)) {
      xps("<0x%p>", (void*)op);
      col += 20;
    }
    const SQLOP* tab = op->code == SQL_SRC ? sqwget(op, 1) : nullptr;
    const SQLDS* ds = tab && tab->code == SQL_TABL ? tab->u.tleaf.ds : nullptr;
    if (ds) {
      int liblen = Trimmed(ds->lib, 8);
      int memlen = NameLen(ds->memlen);
      int aliaslen = NameLen(ds->aliaslen);
      if (aliaslen > 0)
        xps("%*t%8b ([%.*s].%.*s (alias = %.*s) )", col, step->name, liblen, ds->lib, memlen, ds->mem,
            aliaslen, ds->alias);
      else
        xps("%*t%8b ( [%.*s].%.*s )", col, step->name, liblen, ds->lib, memlen, ds->mem);
    } else {
      xps("%*t%8b", col, step->name);
    }
    xpout();
    xpdest(0);
    if (op->code == SQL_XPJN || memcmp(step->name, "sqxjpll", 7) == 0) {
      lvl += 4;
      SQLpllj_src(op, col + 4, op->code);
    }
  }
  if (op->code > SQL_LFHI)
    for (int32_t i = 0; i < op->u.node.narg; ++i)
      if (SQLOP* kid = sqwget(op, i)) say_method(gcb, kid, lvl + 4);
}
