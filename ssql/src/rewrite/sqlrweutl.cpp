// The rewrite engine's groups and statements: making and destroying them,
// running the generated statements through the statement runner, collecting
// a failing statement's messages, sharing a table between groups, and the
// mark and cut of the statement log around materialization.
#include <cstring>

#include "hs.h"
#include "sqldisp.h"
#include "sqlrweg.h"
#include "sqplog.h"
#include "xm.h"
#include "yp.h"

namespace {

// Manages the records that carry a rewrite from its generated SQL text to finished tables. A
// rewrite group describes what to change; its rewrite method makes a statement group, which holds
// statements in running order and the fixups that depend on them. Executing a group runs its
// statements first and then resolves its fixups. A statement may instead refer to one in another
// group, whose table it uses, and reference counts track this. Records are zeroed when made, call
// through method tables, and are linked by a list head that must remain their first member.
constexpr char kStem[] = "sqlrweutl";
// The smallest message buffer StmtLogger allocates, in bytes.
constexpr long kLogMin = 1024;


// Default methods for a new rewrite group. The rewrite entry is a stub that reports an error, so a
// rule must install its own table, as the IN-subquery rule does with kInselMt.
const SQL_RWGMT kRwgMt = {sqlrwg_destroy, sqlrwg_invalid};
const SQL_RWESGMT kSgMt = {sqlrwe_sgdestroy, sqlrwe_sgexec, sqlrwe_sgerror};
const SQL_RWESTMT kStMt = {sqlrwe_stdestroy, sqlrwe_stexec, sqlrwe_sterror};

// A record's size: the maker's size is remembered nowhere else, so it
// frees with a length header.
void Free(XMPOOL* pool, void* rec) { xmfree(pool, rec, -1); }

// The part of `text` from its first "SELECT" on, or null.
const char* SelectPart(const char* text) { return text ? std::strstr(text, "SELECT") : nullptr; }

// Destroys `st` through its method, logging a failure; returns the status.
int32_t DestroyOne(SQL_RWEST* st) {
  int32_t rc = st->mt->stdestroy(st);
  if (rc < 0) {
    xpslog("%1zSQLRWESTDESTROY failed: %s %d", kStem, __LINE__);
    xprlog(rc);
  }
  return rc;
}

// The statement log the thread prints to; null when the print hook is
// not a statement log (its data is then no log to mark or cut).
SQP_LOG* HookLog() { return sqphooklog(); }

}  // namespace

// ------------------------------------------------------------ rewrite groups

SQL_RWG* sqlrwe_makerwg(SQL_GCB* gcb, long size) {
  // A rule may ask for a larger record that begins with SQL_RWG, but never a smaller one, as the
  // common fields are written below.
  if (size < static_cast<long>(sizeof(SQL_RWG))) {
    hsprint("Assertion failed: %s line %d\n", kStem, __LINE__);
    return nullptr;
  }
  // XM_LENHDR stores the size with the block, which is what lets Free pass -1. The two must stay
  // paired.
  auto* rwg = static_cast<SQL_RWG*>(xmalloc(gcb->sqlpool, size, XM_ZERO | XM_LENHDR));
  if (!rwg) return nullptr;
  rwg->mt = &kRwgMt;
  rwg->gcb = gcb;
  rwg->pool = gcb->sqlpool;
  return rwg;
}

int32_t sqlrwg_destroy(SQL_RWG* rwg) {
  Free(rwg->pool, rwg);
  return 0;
}

int32_t sqlrwg_invalid(SQL_RWG*, SQL_RWEP*) {
  hsprint("RWG rewrite method must be specified for each RWG\n");
  return SQL_RWE_RC_INVALID;
}

// ------------------------------------------------------------ statement groups

SQL_RWESG* sqlrwe_makesg(SQL_RWEP* rwep, long size, int32_t sgclass) {
  if (size < static_cast<long>(sizeof(SQL_RWESG))) {
    hsprint("Assertion failed: %s line %d\n", kStem, __LINE__);
    return nullptr;
  }
  auto* sg = static_cast<SQL_RWESG*>(xmalloc(rwep->pub.pool, size, XM_ZERO | XM_LENHDR));
  if (!sg) return nullptr;
  sg->mt = &kSgMt;
  sg->rwep = rwep;
  sg->sgno = ++rwep->nsglist;
  sg->sgclass = sgclass;
  hslinit(&sg->stlist);
  hslinit(&sg->fixups);
  hslinstail(&rwep->sglist, &sg->list);
  return sg;
}

// Destroys the statements from last to first, then the fixups, then the group. Failures do not
// stop it; the last negative status is returned.
int32_t sqlrwe_sgdestroy(SQL_RWESG* sg) {
  int32_t last = 0;
  while (!hslempty(&sg->stlist)) {
    auto* st = reinterpret_cast<SQL_RWEST*>(sg->stlist.prev);
    int32_t rc = DestroyOne(st);
    if (rc < 0) {
      last = rc;
      // A method that failed without unlinking must not stall the loop.
      if (sg->stlist.prev == &st->list) {
        hslunlink(&st->list);
        sg->nstlist--;
      }
    }
  }
  sqlrwe_delfixups(sg->rwep->gcb, &sg->fixups);
  // Kept in a local because the pool is still needed when the group itself is freed.
  SQL_RWEP* rwep = sg->rwep;
  rwep->nsglist--;
  // The run must not keep a pointer to a group that is about to be freed.
  if (rwep->errsg == sg) rwep->errsg = nullptr;
  hslunlink(&sg->list);
  Free(rwep->pub.pool, sg);
  return last;
}

// Runs the statements in list order, so a table is created before the index on it. The first
// failure stops the group and skips the fixups.
int32_t sqlrwe_sgexec(SQL_RWESG* sg) {
  for (HS_LIST* l = sg->stlist.next; l != &sg->stlist; l = l->next) {
    auto* st = reinterpret_cast<SQL_RWEST*>(l);
    // A referring statement has no text of its own; its table is made by the statement it refers
    // to, which has to run earlier.
    if (st->refst) continue;
    int32_t rc = st->mt->stexec(st);
    if (rc < 0) {
      xpslog("%1zExecute failed for statement: %.*s", static_cast<int>(st->stlen), st->stbuf ? st->stbuf : "");
      xprlog(rc);
      // Remembered so that sqlrwe_sgerror can ask this statement for its messages. A fixup failure
      // sets no such statement.
      sg->errst = st;
      return rc;
    }
  }
  if (!hslempty(&sg->fixups)) {
    // Fixups open the tables and look up their columns, so they have to wait until the loop above
    // has created them.
    int32_t rc = sqlrwe_dofixups(sg->rwep->gcb, &sg->fixups, nullptr);
    if (rc < 0) {
      xpslog("%1zNode fixups failed for statement group");
      xprlog(rc);
      return rc;
    }
  }
  return 0;
}

// The text returned belongs to the failing statement's log buffer: the caller must not free it,
// and it is gone once that statement is destroyed.
int32_t sqlrwe_sgerror(SQL_RWESG* sg, const char** text, int32_t* len) {
  if (!sg->errst) {
    *text = nullptr;
    *len = 0;
    return 0;
  }
  return sg->errst->mt->sterror(sg->errst, text, len);
}

// ------------------------------------------------------------ statements

SQL_RWEST* sqlrwe_makest(SQL_RWESG* sg, long size) {
  if (size < static_cast<long>(sizeof(SQL_RWEST))) {
    hsprint("Assertion failed: %s line %d\n", kStem, __LINE__);
    return nullptr;
  }
  auto* st = static_cast<SQL_RWEST*>(xmalloc(sg->rwep->pub.pool, size, XM_ZERO | XM_LENHDR));
  if (!st) return nullptr;
  st->mt = &kStMt;
  st->sg = sg;
  // The statement counts itself as 1, and each statement that refers to it adds 1. With two
  // referrers the count is 3.
  st->refcount = 1;
  st->stno = ++sg->nstlist;
  hslinstail(&sg->stlist, &st->list);
  return st;
}

// Gives up the statement's reference to another, then unlinks and frees it. Statements that refer
// to this one should go first, which brings its count back to 1.
int32_t sqlrwe_stdestroy(SQL_RWEST* st) {
  if (st->refst) {
    st->refst->refcount--;
    st->refst = nullptr;
  }
  if (st->refcount != 1) hsprint("Assertion failed: %s line %d\n", kStem, __LINE__);
  SQL_RWESG* sg = st->sg;
  XMPOOL* pool = sg->rwep->pub.pool;
  if (sg->errst == st) sg->errst = nullptr;
  sg->nstlist--;
  hslunlink(&st->list);
  // The log buffer is allocated without a length header, so its exact capacity has to be passed;
  // logbufmax must stay in step with it.
  if (st->logbuf) xmfree(pool, st->logbuf, st->logbufmax);
  Free(pool, st);
  return 0;
}

int32_t sqlrwe_stexec(SQL_RWEST* st) {
  SQL_GCB* gcb = st->sg->rwep->gcb;
  if (gcb->opt.dbg & SQL_DBG_QRW) xpslog("%3zExecuting: %.*s", static_cast<int>(st->stlen), st->stbuf ? st->stbuf : "");
  // The generated statement runs on the same control block as the user's, so the rewrite option is
  // cleared for the nested run and set again afterwards, also when the run fails.
  gcb->opt.opt &= ~static_cast<uint64_t>(SQL_OPT_QRWENABLE);
  int32_t rc = sqldexec(gcb, st->stbuf, st->stlen, &st->tabnrows);
  gcb->opt.opt |= SQL_OPT_QRWENABLE;
  // Only failures are stored, so 0 here tells sqlrwe_sterror that there is nothing to report.
  if (rc < 0) st->lasterror = rc;
  return rc;
}

int32_t sqlrwe_sterror(SQL_RWEST* st, const char** text, int32_t* len) {
  if (st->lasterror == 0) {
    *text = nullptr;
    *len = 0;
    return 0;
  }
  xppmfp_t oldfp = nullptr;
  void* olddata = nullptr;
  xpgetpm(&oldfp, &olddata);
  // Messages are collected by pointing the print hook at StmtLogger with this statement as its
  // data. The old hook must be put back before returning, or later output would go into this
  // buffer.
  xpsetpm(StmtLogger, st);
  xpslog("%1zError from statement: %s", st->stbuf ? st->stbuf : "");
  xprlog(st->lasterror);
  xpsetpm(oldfp, olddata);
  *text = st->logbuf;
  *len = static_cast<int32_t>(st->logbuflen);
  return 0;
}

// Print hook that appends one message to a statement's buffer and ends it with a newline. Trailing
// NULs are dropped; without a newline at the end, trailing blanks go too, so "abc  " adds the 4
// bytes "abc" and newline. The buffer has no closing NUL, so readers need logbuflen.
int StmtLogger(void* pmdata, long, char* buf, long blen) {
  auto* st = static_cast<SQL_RWEST*>(pmdata);
  if (!buf || blen < 0) blen = 0;
  while (blen > 0 && buf[blen - 1] == '\0') blen--;
  bool addnl = true;
  if (blen > 0 && buf[blen - 1] == '\n') {
    addnl = false;
  } else {
    while (blen > 0 && buf[blen - 1] == ' ') blen--;
  }
  long need = st->logbuflen + blen + (addnl ? 1 : 0);
  if (need > st->logbufmax) {
    XMPOOL* pool = st->sg->rwep->pub.pool;
    // Growth adds the old capacity to the need: with 1000 bytes used of 1024, a message taking 100
    // needs 1100 and gets 2124.
    long cap = need + st->logbufmax;
    if (cap < kLogMin) cap = kLogMin;
    auto* nb = static_cast<char*>(xmalloc(pool, cap, 0));
    // Without memory this message is dropped, and the text collected so far stays intact.
    if (!nb) return 0;
    if (st->logbuflen > 0) std::memcpy(nb, st->logbuf, st->logbuflen);
    if (st->logbuf) xmfree(pool, st->logbuf, st->logbufmax);
    st->logbuf = nb;
    st->logbufmax = cap;
  }
  if (blen > 0) std::memcpy(st->logbuf + st->logbuflen, buf, blen);
  st->logbuflen += blen;
  if (addnl) st->logbuf[st->logbuflen++] = '\n';
  return 0;
}

// ------------------------------------------------------------ sharing

SQL_RWEST* sqlrwe_matchst(SQL_RWEP* rwep, SQL_RWESG* sg, const char* text) {
  const char* part = SelectPart(text);
  if (!part) return nullptr;
  size_t plen = std::strlen(part);
  for (HS_LIST* l = rwep->sglist.next; l != &rwep->sglist; l = l->next) {
    auto* other = reinterpret_cast<SQL_RWESG*>(l);
    if (other == sg || other->sgclass != sg->sgclass || hslempty(&other->stlist)) continue;
    auto* first = reinterpret_cast<SQL_RWEST*>(other->stlist.next);
    // Statements that are references themselves are passed over, so a match is one that has its
    // own text to run.
    if (first->refst || !first->stbuf) continue;
    const char* opart = SelectPart(first->stbuf);
    if (!opart) continue;
    if (std::strlen(opart) == plen && std::memcmp(opart, part, plen) == 0) return first;
  }
  return nullptr;
}

// Turns `st` into a user of the other statement's table. Its own text is dropped, so any use of
// that text, such as the matching, must come before. Node makers called afterwards get the shared
// name and alias.
void sqlrwe_makerefst(SQL_RWEST* st, SQL_RWEST* refst) {
  st->refst = refst;
  refst->refcount++;
  st->table = refst->table;
  st->alias = refst->alias;
  st->stbuf = nullptr;
  st->stlen = 0;
}

// Destroys `st` and the statements after it in its group, leaving the earlier ones.
void sqlrwe_freefrom(SQL_RWEST* st) {
  SQL_RWESG* sg = st->sg;
  HS_LIST* head = &sg->stlist;
  HS_LIST* l = &st->list;
  while (l != head) {
    // Taken before the destroy, which frees the record that holds `l`.
    HS_LIST* next = l->next;
    auto* cur = reinterpret_cast<SQL_RWEST*>(l);
    // After a failure the next link still pointing back shows that the statement was not unlinked.
    // It is taken off here so that the list and its count agree.
    if (DestroyOne(cur) < 0 && next->prev == l) {
      hslunlink(l);
      sg->nstlist--;
    }
    l = next;
  }
}

// ------------------------------------------------------------ statement log

void sqlrwe_marklog(SQL_RWEP* rwep) {
  SQP_LOG* lp = HookLog();
  hs_int32_t size = 0;
  // The size is stored only when the log can report it; otherwise logsize keeps its previous
  // value.
  if (lp && lp->mt.getattr && lp->mt.getattr(lp, SQP_LOGATTR_SIZE, &size) == 0) rwep->logsize = size;
}

void sqlrwe_restorelog(SQL_RWEP* rwep) {
  SQP_LOG* lp = HookLog();
  if (lp && lp->mt.setattr) lp->mt.setattr(lp, SQP_LOGATTR_SIZE, rwep->logsize);
}

// Picks where a rule starts its search. For an SQL_SINS statement whose first child is an SQL_FIL
// node with a subquery in its third slot, that is the subquery; otherwise it is the whole tree,
// which may be null.
SQLOP* sqlrwe_treebase(SQL_GCB* gcb) {
  SQLOP* base = gcb->sqltree;
  if (base && base->code == SQL_SINS) {
    SQLOP* fil = sqlisleaf(base->code) || base->u.node.narg < 1 ? nullptr : sqwget(base, 0);
    SQLOP* sub = fil && fil->code == SQL_FIL && fil->u.node.narg > 2 ? sqwget(fil, 2) : nullptr;
    if (sub && sub->code == SQL_SUBC) base = sub;
  }
  return base;
}

// Builds SUBC(SRC(OBJ(col), tabl)) to read one column of the temporary table. The IN-subquery rule
// takes this shape as already rewritten, so it does not pick the same test again.
int32_t sqlrwe_colsubq(SQL_GCB* gcb, SQL_RWESG* sg, SQL_RWEST* st, SQLOP* tabl, SQLOP* col, SQLOP** subc) {
  *subc = nullptr;
  SQL_RWEFIXUP* ft = nullptr;
  int32_t rc = sqlrwe_addfixup(gcb, &sg->fixups, st, tabl, &ft);
  // The column is queued under the table's fixup, so the table is open when the column is looked
  // up. If this fails, the table's fixup stays with the group and goes when the group is
  // destroyed.
  if (rc == 0) rc = sqlrwe_addfixup(gcb, &ft->deplist, st, col, nullptr);
  if (rc != 0) return rc;
  SQLOP* obj = sqlaloc(gcb, SQL_OBJ);
  sqlset(gcb, obj, -1, col);
  SQLOP* src = sqlaloc(gcb, SQL_SRC);
  sqlset(gcb, src, -1, obj);
  sqlset(gcb, src, -1, tabl);
  *subc = sqlaloc(gcb, SQL_SUBC);
  sqlset(gcb, *subc, -1, src);
  return 0;
}
