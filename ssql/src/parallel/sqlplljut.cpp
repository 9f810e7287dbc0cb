// The parallel join's set-up and what every join thread does: librefs of
// its own, opening and reading the two tables in key order, collecting
// groups of equal keys (spilling those that outgrow memory), forming
// joined rows and handing full result buffers to the consumer.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dafio.h"
#include "dahelp.h"
#include "hs.h"
#include "hsnls.h"
#include "hsnum.h"
#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlpllj.h"
#include "sqlstarutl.h"
#include "sqryxut.h"
#include "sqxcmp.h"
#include "sqxstr.h"
#include "sr.h"
#include "srfile.h"
#include "xh.h"
#include "xo.h"
#include "xv.h"
#include "vv.h"
#include "wh.h"
#include "whgs.h"
#include "yp.h"

namespace {

// This ceiling applies only to a thread count the user asked for. The count PlljThreads derives
// from the CPUs is not clamped to it.
constexpr int32_t kMaxThreads = 64;
constexpr int32_t kOpenMode = 0x401;  // input, read by a worker thread
constexpr int32_t kPoolBytes = 1048576;
constexpr int32_t kMinPoolRows = 256;

// Yields null for a null node, a leaf or an operand past the last one, so callers can chain
// lookups and test only the final result.
SQLOP* Kid(const SQLOP* n, int32_t i) { return n && !sqlisleaf(n->code) && i < n->u.node.narg ? sqwget(n, i) : nullptr; }
int32_t Kids(const SQLOP* t) { return t && !sqlisleaf(t->code) ? t->u.node.narg : 0; }

// A symbol as the readers see it: the column a pass-through column or an
// assignment stands for.
SQLSYM* Column(SQLSYM* s) {
  if (s && s->symtype == SQL_SYM_EXT && s->u.ext.pgbsym) s = s->u.ext.pgbsym;
  if (s && s->symtype == SQL_SYM_ASGN) {
    SQLOP* node = nullptr;
    SQLSYM* r = nullptr;
    if (sqlresolve_asgn(s, &node, &r) == 1) s = r;
  }
  return s;
}

// Operand 2 is the condition only when it is an equality or a conjunction. Otherwise the condition
// is taken from operand 3, and may then be null.
SQLOP* JoinCondition(SQLOP* join) {
  SQLOP* c2 = Kid(join, 2);
  if (c2 && (c2->code == SQL_CEQ || c2->code == SQL_LAND)) return c2;
  return Kid(join, 3);
}

// A lone equality is its own comparison whatever k is, so loops over njvar need no special case
// for a single key. With a conjunction, k picks the operand.
SQLOP* Comparison(SQLOP* cond, int32_t k) { return cond->code == SQL_CEQ ? cond : sqwget(cond, k); }

// Copies by length and adds a terminator, so it serves both text and counted data. A null source
// or a negative length gives null, which callers use to mean that nothing was supplied.
char* Copy(SQL_GCB* gcb, const char* s, int64_t n) {
  if (!s || n < 0) return nullptr;
  char* c = static_cast<char*>(sqlmem(gcb, n + 1, 0));
  memcpy(c, s, (size_t)n);
  c[n] = '\0';
  return c;
}

// Hands rc back so that a failure can be traced and returned in one statement. Site numbers
// identify the place that failed and should stay distinct within this source.
int32_t Trace(SQXPLLJ* p, int32_t rc, int32_t site) {
  Plljointrace(p, rc, "sqlplljut", site);
  return rc;
}

bool Missing(double v, int32_t* code) {
  *code = sqxmcode(v);
  return *code != 0;
}

int32_t KeyLen(const SQXPLLJ* p, int32_t t, int32_t k) { return p->tbl[t].jsympp[k]->leng; }
int32_t KeyType(const SQXPLLJ* p, int32_t k) { return p->tbl[0].jsympp[k]->type; }

// Compares the keys of two rows of table `ta` and `tb`, each at its own
// offsets.
int32_t CompareRows(SQXPLLJ* p, int32_t ta, const char* a, const SQLJPLLKEY* ka, bool ra, int32_t tb,
                    const char* b, const SQLJPLLKEY* kb, bool rb) {
  for (int32_t k = 0; k < p->njvar; ++k) {
    const int32_t oa = ra ? ka[k].rbufkeyoff : ka[k].getnkeyoff;
    const int32_t ob = rb ? kb[k].rbufkeyoff : kb[k].getnkeyoff;
    const int32_t c = PlljCompareKey(p, KeyType(p, k), a + oa, KeyLen(p, ta, k), b + ob, KeyLen(p, tb, k));
    if (c != 0) return c;
  }
  return 0;
}

}  // namespace

// ------------------------------------------------------------ atomics

int32_t PlljGlobrc(SQXPLLJ* p) { return __atomic_load_n(&p->globrc, __ATOMIC_ACQUIRE); }

// ------------------------------------------------------------ units

int32_t PlljFirstBuffer(SQXPLLJ* p, SQXJPLLTCB* t, bool* stop) {
  *stop = false;
  if (PlljFlags(p) & PLLJ_COUNTONLY) return 0;
  int32_t rc = hsbmgetfree(p->bmc, &t->prodbuf);
  if (rc == 0) {
    t->getfree++;
    return 0;
  }
  t->prodbuf = nullptr;
  *stop = true;
  return rc == PLLJ_EOD ? 0 : rc;
}

// Units are handed out in rising order under worklock, so two threads cannot get the same one. The
// result is -1 once they are used up, and next then stays at nunits.
int32_t PlljNextUnit(SQXPLLJ* p) {
  pthread_mutex_lock(&p->worklock);
  const int32_t u = p->next < p->nunits ? p->next++ : -1;
  pthread_mutex_unlock(&p->worklock);
  return u;
}

// Returns the status the whole join has settled on, not necessarily the caller's own. If another
// thread failed first, its status comes back, and a nonnegative rc simply reads the current one.
int32_t PlljFail(SQXPLLJ* p, int32_t rc) {
  if (rc >= 0) return PlljGlobrc(p);
  int32_t expected = 0;
  return PlljFirstFailure(p, rc, &expected) ? rc : expected;
}

bool PlljFirstFailure(SQXPLLJ* p, int32_t rc, int32_t* recorded) {
  // Taken before the status is published, stored right after it.
  XRSUBS* subs = xrtake();
  int32_t expected = 0;
  // The exchange succeeds only while globrc is still 0, so one thread wins and its message strings
  // are the ones kept. A loser frees its own strings and learns the winning status through
  // recorded.
  if (__atomic_compare_exchange_n(&p->globrc, &expected, rc, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    __atomic_store_n(&p->failsubs, subs, __ATOMIC_RELEASE);
    __atomic_store_n(&p->failsubsset, 1, __ATOMIC_RELEASE);
    return true;
  }
  xrfree(subs);
  if (recorded) *recorded = expected;
  return false;
}

void PlljFailureStrings(SQXPLLJ* p) {
  if (PlljGlobrc(p) >= 0) return;
  // The recording thread stores the strings a few instructions after the
  // status: wait that long at most.
  for (int i = 0; i < 10000 && !__atomic_load_n(&p->failsubsset, __ATOMIC_ACQUIRE); ++i) sched_yield();
  // The exchange takes the pointer out of the shared field, so the strings have one owner even if
  // PlljDropFailureStrings is called later.
  xrgive(__atomic_exchange_n(&p->failsubs, nullptr, __ATOMIC_ACQ_REL));
}

void PlljDropFailureStrings(SQXPLLJ* p) {
  xrfree(__atomic_exchange_n(&p->failsubs, nullptr, __ATOMIC_ACQ_REL));
  __atomic_store_n(&p->failsubsset, 0, __ATOMIC_RELEASE);
}

uint32_t PlljFlags(SQXPLLJ* p) { return __atomic_load_n(&p->flags, __ATOMIC_ACQUIRE); }
void PlljSetFlags(SQXPLLJ* p, uint32_t bits) { __atomic_fetch_or(&p->flags, bits, __ATOMIC_ACQ_REL); }
void PlljClearFlags(SQXPLLJ* p, uint32_t bits) { __atomic_fetch_and(&p->flags, ~bits, __ATOMIC_ACQ_REL); }

// ------------------------------------------------------------ small routines

int32_t PlljUsableCPU(void) {
  long online = GetNumCPU();
  if (online < 1) online = 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n >= 1 && n < online) online = n;
  }
  // A cgroup (v2) quota: "max" or "<quota> <period>".
  FILE* f = fopen("/sys/fs/cgroup/cpu.max", "re");
  if (f) {
    char q[32] = {0};
    long period = 0;
    if (fscanf(f, "%31s %ld", q, &period) == 2 && strcmp(q, "max") != 0 && period > 0) {
      const long quota = strtol(q, nullptr, 10);
      // The quota is rounded up to whole CPUs: "150000 100000" gives (150000 + 99999) / 100000 =
      // 2, and a quota below one period still counts as 1.
      long n = quota > 0 ? (quota + period - 1) / period : 0;
      if (n >= 1 && n < online) online = n;
    }
    fclose(f);
  }
  return (int32_t)(online > 4096 ? 4096 : online);
}

// An explicit setting wins, up to kMaxThreads. Otherwise half the CPUs are used but at least two
// threads: 16 CPUs give 8, and 5 CPUs or fewer give 2.
int32_t PlljThreads(int32_t concurrency, int32_t ncpu) {
  if (concurrency > 0) return concurrency > kMaxThreads ? kMaxThreads : concurrency;
  return ncpu / 2 > 2 ? ncpu / 2 : 2;
}

// Aims at about one megabyte per buffer but never goes below kMinPoolRows. Rows of 100 bytes give
// 10485 rows. Rows of 8192 bytes would give 128, so 256 are used and the buffer takes two
// megabytes.
int32_t PlljBufRows(int32_t rowlen) {
  if (rowlen < 1) rowlen = 1;  // a row without bytes
  const int32_t q = kPoolBytes / rowlen;
  return q > kMinPoolRows ? q : kMinPoolRows;
}

// Queues a line instead of writing it, so that PlljFlushLog can replay it later through the saved
// message routine. A record is the carriage control, the length and then the text without a
// terminator. The reader steps by these same sizes, so both must change together.
int PllJLogger(void* arg, long ccon, char* buf, long blen) {
  SQXPLLJ* p = static_cast<SQXPLLJ*>(arg);
  if (blen < 0 || (blen > 0 && !buf)) return 0;
  const int64_t need = (int64_t)(2 * sizeof(long)) + blen;
  pthread_mutex_lock(&p->loglock);
  if (p->logqlen + need > p->logqcap) {
    int64_t cap = p->logqcap ? p->logqcap * 2 : 4096;
    while (cap < p->logqlen + need) cap *= 2;
    char* q = static_cast<char*>(realloc(p->logq, (size_t)cap));
    if (!q) {
      // Without room the line goes to the process's log.
      pthread_mutex_unlock(&p->loglock);
      hsprint("%.*s\n", (int)blen, buf);
      return 0;
    }
    p->logq = q;
    p->logqcap = cap;
  }
  char* at = p->logq + p->logqlen;
  memcpy(at, &ccon, sizeof ccon);
  memcpy(at + sizeof(long), &blen, sizeof blen);
  if (blen > 0) memcpy(at + 2 * sizeof(long), buf, (size_t)blen);
  p->logqlen += need;
  // Set while the lock is held but read without it, which lets PlljFlushLog skip the lock when
  // nothing is queued.
  __atomic_store_n(&p->logpending, 1, __ATOMIC_RELEASE);
  pthread_mutex_unlock(&p->loglock);
  return 0;
}

void PlljFlushLog(SQXPLLJ* p, bool release) {
  // The log mutex exists only once InitPllj has set this bit, so a join that failed earlier
  // returns here without touching it.
  if (!(p->locks & PLLJ_LK_LOG)) return;
  if (__atomic_load_n(&p->logpending, __ATOMIC_ACQUIRE) || release) {
    pthread_mutex_lock(&p->loglock);
    // The queue is detached under the lock and replayed outside it. Threads can go on logging into
    // a new queue while the message routine runs, and that routine may take its time.
    char* q = p->logq;
    const int64_t len = p->logqlen;
    const int64_t cap = p->logqcap;
    p->logq = nullptr;
    p->logqlen = p->logqcap = 0;
    __atomic_store_n(&p->logpending, 0, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&p->loglock);
    for (int64_t at = 0; at < len;) {
      long ccon = 0, blen = 0;
      memcpy(&ccon, q + at, sizeof ccon);
      memcpy(&blen, q + at + sizeof(long), sizeof blen);
      if (p->qvlogger)
        p->qvlogger(p->qvlogarg, ccon, q + at + 2 * sizeof(long), blen);
      else
        xpslog("%.*s", (int)blen, q + at + 2 * sizeof(long));
      at += (int64_t)(2 * sizeof(long)) + blen;
    }
    // The buffer is kept for the next lines unless the join ends.
    if (!release && q) {
      pthread_mutex_lock(&p->loglock);
      // A thread may have started a new queue during the replay. The old buffer is given back only
      // if none exists; otherwise it is freed below.
      if (!p->logq) {
        p->logq = q;
        p->logqcap = cap;
        q = nullptr;
      }
      pthread_mutex_unlock(&p->loglock);
    }
    free(q);
  }
}

// Nonnegative codes are not errors and write nothing. PLLJ_QUIET silences the trace once a proper
// message has been issued, as CheckOrder does.
void Plljointrace(SQXPLLJ* p, int32_t rc, const char* file, int32_t lno) {
  if (rc >= 0 || (p && (PlljFlags(p) & PLLJ_QUIET))) return;
  hsprint("PLLJOIN ERROR 0x%x: thrd_id=%d file %s line %d\n", (unsigned)rc, (int)gettid(), file, (int)lno);
}

void PlljThreadStart(SQXPLLJ* p) {
  xpsetpm(PllJLogger, p);
  // Flags left by earlier arithmetic are cleared before the traps are enabled, so they cannot be
  // taken for a new fault. From here on the thread traps on invalid operations, so NaN values need
  // quiet comparisons.
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
}

int32_t PlljStartThread(pllj_thread_t rtn, void* arg, pthread_t* tid) {
  int32_t flags = VV_OWNFMT | VV_OWNLIBREF | VV_CREATORPOOL;
  if (!vvxmpid()) flags &= ~VV_CREATORPOOL;
  return vvcthrl(nullptr, 0, rtn, arg, 0, tid, flags);
}

// Gives -1, 0 or 1. Numeric keys may be stored in fewer than 8 bytes and are widened first, so
// columns of different lengths compare by value. Character keys of different lengths compare as if
// the shorter were padded with blanks, unless the session supplies its own comparison routine.
int32_t PlljCompareKey(SQXPLLJ* p, int32_t type, const char* a, int32_t la, const char* b, int32_t lb) {
  if (type == 1) {
    double x = 0, y = 0;
    hsrftrc(a, la > 8 ? 8 : la, &x);
    hsrftrc(b, lb > 8 ? 8 : lb, &y);
    int32_t mx = 0, my = 0;
    const bool xm = Missing(x, &mx), ym = Missing(y, &my);
    // Missing values order below all numbers and among themselves by code. Two with the same code
    // are equal, so rows with missing keys do join each other.
    if (xm || ym) {
      if (xm && ym) return mx < my ? -1 : mx > my ? 1 : 0;
      return xm ? -1 : 1;
    }
    // The quiet forms are used because the ordinary < and > raise the invalid exception on a NaN,
    // which PlljThreadStart turns into a trap.
    if (std::isless(x, y)) return -1;
    if (std::isgreater(x, y)) return 1;
    return 0;
  }
  hs_nlsenv_t* t = p && p->gcb ? p->gcb->whenv.targenv : nullptr;
  if (t && t->nls_strcom) {
    const int r = t->nls_strcom(t, a, la, b, lb);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
  }
  const int32_t n = la < lb ? la : lb;
  const int r = memcmp(a, b, (size_t)n);
  if (r != 0) return r < 0 ? -1 : 1;
  // Only the longer key has bytes left, and they are weighed against blanks. "ab" equals "ab  ",
  // but "ab" is greater than "ab" followed by a tab, since a tab is below a blank.
  const unsigned char* rest = reinterpret_cast<const unsigned char*>(la > lb ? a : b);
  for (int32_t i = n; i < (la > lb ? la : lb); ++i)
    if (rest[i] != ' ') return ((la > lb) == (rest[i] < ' ')) ? -1 : 1;
  return 0;
}

// ------------------------------------------------------------ set-up

int32_t InitPllj(SQXPLLJ* p) {
  SQL_GCB* gcb = p->gcb;
  SQLOP* join = p->join;
  SQSTEP* u = static_cast<SQSTEP*>(join->nodeinfo);
  SQLOP* from = Kid(join, 1);
  SQLOP* cond = JoinCondition(join);
  if (!u || !from || !cond) return Trace(p, PLLJ_RC_INTERNAL, 1);
  for (int32_t i = 0; i < 2; ++i) {
    SQLPLLJTBL& t = p->tbl[i];
    t.src = sqlgetsrc(from, i);
    t.tabl = Kid(t.src, 1);
    t.ds = t.tabl ? t.tabl->u.tleaf.ds : nullptr;
    if (!t.ds) return Trace(p, PLLJ_RC_INTERNAL, 2);
  }
  // Operand 0 of every comparison belongs to table 0.
  for (int32_t k = 0; k < p->njvar; ++k) {
    SQLOP* eq = Comparison(cond, k);
    SQLSYM* s = Column(sqwget(eq, 0)->u.symleaf.sym);
    if (!s || s->symtype != SQL_SYM_VAR) return Trace(p, PLLJ_RC_INTERNAL, 3);
    // A condition written with the tables the other way round has its operands exchanged in the
    // tree. The key loop below takes operand i as the key of table i, so it depends on this having
    // been done for all comparisons.
    if (s->u.var.ds != p->tbl[0].ds) {
      SQLOP* a = sqwget(eq, 0);
      SQLOP* b = sqwget(eq, 1);
      sqlset(gcb, eq, 0, b);
      sqlset(gcb, eq, 1, a);
    }
  }
  for (int32_t i = 0; i < 2; ++i) {
    SQLPLLJTBL& t = p->tbl[i];
    t.jsympp = static_cast<SQLSYM**>(sqlmem(gcb, (int64_t)p->njvar * (int64_t)sizeof(SQLSYM*), 0));
    for (int32_t k = 0; k < p->njvar; ++k) {
      t.jsympp[k] = Column(sqwget(Comparison(cond, k), i)->u.symleaf.sym);
      if (!t.jsympp[k] || t.jsympp[k]->symtype != SQL_SYM_VAR || t.jsympp[k]->u.var.ds != t.ds)
        return Trace(p, PLLJ_RC_INTERNAL, 4);
    }
    int64_t n = -1;
    XO_FID* fid = static_cast<XO_FID*>(t.ds->fid);
    // The count comes from the open file when there is one, else from the table description. It
    // stays -1 when neither knows it.
    if (!fid || sqldsio(nullptr)->info(fid, 2, &n) != 0) n = t.ds->nobs >= 0 ? t.ds->nobs : -1;
    t.nobs = n;
    const XO_SORT_ORDER* so = t.ds->sort_order;
    // A recorded sort order helps only if its leading variables are the join keys in the same
    // sequence. Sorted by a, b, c serves a join on a, b, but sorted by b, a does not.
    if ((t.ds->flags & SQL_DSF_SORTED) && so && so->count >= p->njvar && so->list) {
      const int32_t* vars = static_cast<const int32_t*>(so->list);
      bool same = true;
      for (int32_t k = 0; k < p->njvar; ++k) same = same && vars[k] == t.jsympp[k]->var;
      if (same) {
        t.jtblflgs |= PLLJ_TBL_ORDERED;
        if (t.ds->flags & SQL_DSF_SORTA) t.jtblflgs |= PLLJ_TBL_UNVERIFIED;
      }
    }
    t.getn = PllJoinTblGetn;
    t.readn = PllJoinTblReadn;
    SQLOP* obj = Kid(t.src, 0);
    t.ncols = Kids(obj);
    // The extra element keeps the request above zero bytes when no column is selected.
    t.cols = static_cast<SQLSYM**>(sqlmem(gcb, (int64_t)(t.ncols + 1) * (int64_t)sizeof(SQLSYM*), 0));
    t.coloff = static_cast<int32_t*>(sqlmem(gcb, (int64_t)(t.ncols + 1) * 4, 0));
    int32_t off = 0;
    for (int32_t c = 0; c < t.ncols; ++c) {
      SQLOP* leaf = sqwget(obj, c);
      SQLSYM* s = leaf && leaf->code == SQL_SYM ? Column(leaf->u.symleaf.sym) : nullptr;
      if (!s || s->symtype != SQL_SYM_VAR) return Trace(p, PLLJ_RC_INTERNAL, 5);
      t.cols[c] = s;
      // Selected columns are packed without gaps: lengths 8, 3 and 8 give offsets 0, 8 and 11 and
      // a row of 19 bytes. Numbers can therefore sit unaligned and must be copied out, not read
      // through a double pointer.
      t.coloff[c] = off;
      off += s->leng;
    }
    t.selrowlen = off;
  }
  p->order[0] = 0;
  p->order[1] = 1;
  // This is only a request passed to plljinit. Everything sized below uses p->nthreads instead.
  const int32_t want = PlljThreads(gcb->opt.concurrency, PlljUsableCPU());
  int32_t rc = p->plljinit(p, want);
  if (rc != 0) return rc;
  if (p->nthreads < 1) return Trace(p, PLLJ_RC_INTERNAL, 6);

  if (!(PlljFlags(p) & PLLJ_COUNTONLY)) {
    p->bufrowlen = u->bufleng > 0 ? (int32_t)u->bufleng : 0;
    p->bufnbuffs = p->buffac * p->nthreads;
    p->bufmaxrows = PlljBufRows(p->bufrowlen);
    rc = PLLJ_RC_NOMEM;
    // When the pool cannot be set up, it is retried with half the rows per buffer. From 10485 rows
    // the tries go 5242, 2621, 1310, 655 and 327, then stop because 163 is below the minimum.
    while (p->bufmaxrows >= kMinPoolRows) {
      rc = hsbminit(p->bufrowlen, p->bufmaxrows, p->bufnbuffs, &p->bmc);
      if (rc == 0) break;
      p->bufmaxrows /= 2;
    }
    if (rc != 0 || !p->bmc) {
      p->bmc = nullptr;
      return Trace(p, PLLJ_RC_NOMEM, 7);
    }
    p->conbufuse = static_cast<HSBMBUF**>(sqlmem(gcb, (int64_t)p->bufnbuffs * (int64_t)sizeof(HSBMBUF*), 0));
  }

  p->tcbp = static_cast<SQXJPLLTCB*>(sqlmem(gcb, (int64_t)p->nthreads * (int64_t)sizeof(SQXJPLLTCB), 0));
  const int32_t base = dagenranseq(65535);
  for (int32_t k = 0; k < p->nthreads; ++k) {
    // Consecutive numbers keep the threads of this join apart when they create spill files.
    p->tcbp[k].spill_seqno = base + k;
    for (int32_t i = 0; i < 2; ++i)
      p->tcbp[k].tinf[i].jkeyp =
          static_cast<SQLJPLLKEY*>(sqlmem(gcb, (int64_t)p->njvar * (int64_t)sizeof(SQLJPLLKEY), 0));
  }

  // The map tells Pairs which bytes to copy for each output column. A plain count without a filter
  // never builds a row, so it needs no map.
  if (!(PlljFlags(p) & PLLJ_COUNTONLY) || p->xfmwh) {
    p->map = static_cast<SQLPLLJCOLMAP*>(sqlmem(gcb, (int64_t)(u->xsymn + 1) * (int64_t)sizeof(SQLPLLJCOLMAP), 0));
    p->nprojcols = 0;
    for (int32_t e = 0; e < u->xsymn; ++e) {
      const SQXSYM& x = u->xsym[e];
      // A count symbol names no table column, so it gets no entry, and nprojcols can end up below
      // xsymn.
      if (x.sym && x.sym->symtype == SQL_SYM_COUN) continue;
      SQLSYM* s = Column(x.sym);
      if (!s || s->symtype != SQL_SYM_VAR) return Trace(p, PLLJ_RC_INTERNAL, 8);
      int32_t ti = -1;
      if (x.l.source == 1)
        ti = 0;
      else if (x.l.source == 2)
        ti = 1;
      else if (x.l.source == 0)
        ti = s->u.var.ds == p->tbl[0].ds ? 0 : s->u.var.ds == p->tbl[1].ds ? 1 : -1;
      if (ti < 0) return Trace(p, PLLJ_RC_INTERNAL, 9);
      const SQLPLLJTBL& t = p->tbl[ti];
      int32_t c = 0;
      while (c < t.ncols && t.cols[c]->var != s->var) ++c;
      if (c == t.ncols || s->u.var.ds != t.ds) return Trace(p, PLLJ_RC_INTERNAL, 10);
      SQLPLLJCOLMAP& m = p->map[p->nprojcols++];
      m.tblidx = ti;
      m.offset = t.coloff[c];
      m.len = t.cols[c]->leng;
      m.projoff = (int32_t)x.buf_off;
      // Pairs copies without any further check, so a column that would run past the output row is
      // refused here. The sum is formed in 64 bits so that it cannot wrap.
      if (m.projoff < 0 || (int64_t)m.projoff + m.len > u->bufleng) return Trace(p, PLLJ_RC_INTERNAL, 11);
    }
  }

  for (int32_t i = 0; i < 2; ++i) {
    // The libref details are copied into the join's own memory, because each worker assigns the
    // libref anew in PllJoinConnect and needs them then.
    PlljLibref(p->tbl[i].ds, p->tbl[i].libref);
    XHLINFO info;
    memset(&info, 0, sizeof info);
    memcpy(info.libname, p->tbl[i].libref, 8);
    rc = xhlinfo(&info);
    if (rc != 0) return Trace(p, rc, 12);
    p->tbl[i].con_str = info.conn_string ? Copy(gcb, info.conn_string, (int64_t)strlen(info.conn_string)) : nullptr;
    p->tbl[i].phs_name = Copy(gcb, info.phs_name, info.phs_name ? info.phs_len : -1);
    p->tbl[i].phs_len = info.phs_name ? info.phs_len : 0;
  }
  {
    XHLINFO info;
    memset(&info, 0, sizeof info);
    memset(info.libname, ' ', 8);
    // A failure here is not an error. defmactbl stays null, and PllJoinConnect then skips the
    // default macro table.
    if (xhlinfo(&info) == 0) {
      int32_t len = 0;
      void* tbl = nullptr;
      xhdefmacinfo(&len, &tbl);
      if (tbl && len > 0) {
        p->defmactbl = Copy(gcb, static_cast<const char*>(tbl), len);
        p->defmactbll = len;
      }
    }
  }

  if (pthread_mutex_init(&p->worklock, nullptr) != 0) return Trace(p, PLLJ_RC_INTERNAL, 13);
  p->locks |= PLLJ_LK_WORK;
  if (pthread_mutex_init(&p->loglock, nullptr) != 0) return Trace(p, PLLJ_RC_INTERNAL, 14);
  p->locks |= PLLJ_LK_LOG;
  xppmfp_t fn = nullptr;
  void* arg = nullptr;
  // The message routine in force now is saved, and PlljFlushLog replays the queued lines through
  // it.
  xpgetpm(&fn, &arg);
  p->qvlogger = fn;
  p->qvlogarg = arg;
  if (pthread_mutex_init(&p->initlock, nullptr) != 0) return Trace(p, PLLJ_RC_INTERNAL, 15);
  if (pthread_cond_init(&p->initdone, nullptr) != 0) {
    // One bit stands for both the mutex and the condition variable. With the second missing the
    // bit stays clear, so the mutex has to be destroyed on the spot.
    pthread_mutex_destroy(&p->initlock);
    return Trace(p, PLLJ_RC_INTERNAL, 16);
  }
  p->locks |= PLLJ_LK_INIT;
  return 0;
}

// ------------------------------------------------------------ readers

void PlljLibref(const SQLDS* ds, char* libref) {
  static const char kBlank[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  static const char kZero[8] = {};
  if (memcmp(ds->lib, kBlank, 8) == 0 || memcmp(ds->lib, kZero, 8) == 0)
    xhgetdeflib(libref);
  else
    memcpy(libref, ds->lib, 8);
}

int32_t PllJoinConnect(SQXPLLJ* p, int32_t tblidx, char* libref) {
  const SQLPLLJTBL& t = p->tbl[tblidx];
  memcpy(libref, t.libref, 8);
  const int32_t rc = sqxlibasgn(p->gcb, libref, t.con_str, t.phs_name, t.phs_len);
  if (rc != 0) {
    // On failure the libref is zeroed, so the caller is not left with a name that was never
    // assigned.
    memset(libref, 0, 8);
    return rc;
  }
  xhdeflib(libref);
  if (p->defmactbl) xhdefmac(p->defmactbll, p->defmactbl);
  return 0;
}

// Opens the table for one thread and works out where its keys lie. Each handle is stored in the
// thread's table block as soon as it exists, so after a failure at any step PllJoinCloseTbl can
// release what was obtained.
int32_t PllJoinOpenTbl(SQXJPLLTCB* tcbp, int32_t tblidx, uint64_t sortsize) {
  SQXPLLJ* p = tcbp->sqxpll;
  SQL_GCB* gcb = p->gcb;
  const SQLPLLJTBL& t = p->tbl[tblidx];
  SQXJPLLTINF& ti = tcbp->tinf[tblidx];
  SQLDS* ds = t.ds;
  XOPNSTR opn;
  memset(&opn, 0, sizeof opn);
  memcpy(opn.name.lib.libref, ti.libref, 8);
  const int32_t memlen = ds->memlen < 0 ? 0 : (ds->memlen > 32 ? 32 : ds->memlen);
  memset(opn.name.mem.name, ' ', sizeof opn.name.mem.name);
  memcpy(opn.name.mem.name, ds->mem, (size_t)memlen);
  opn.name.mem.len = (int16_t)memlen;
  memset(opn.name.type, ' ', sizeof opn.name.type);
  opn.opnmode = kOpenMode;
  opn.obs = -1;
  opn.maxrc = 1;
  memcpy(opn.owner, ds->owner, 8);
  memcpy(opn.group, ds->group, 8);
  if (ds->pw) memcpy(opn.auth, ds->pw, sizeof opn.auth);

  int32_t rc = 0;
  // The lock covers both calls to xoopt, so the exits between here and the second call must
  // release it.
  pthread_mutex_lock(&gcb->gcblock);
  if (ds->opt && ds->optlen > 0) {
    char* text = static_cast<char*>(malloc((size_t)ds->optlen + 1));
    if (!text) {
      pthread_mutex_unlock(&gcb->gcblock);
      return Trace(p, PLLJ_RC_NOMEM, 20);
    }
    memcpy(text, ds->opt, (size_t)ds->optlen);
    text[ds->optlen] = '\0';
    rc = xoopt(1, text, &opn);
    free(text);
    if (rc < 0) {
      pthread_mutex_unlock(&gcb->gcblock);
      Trace(p, rc, 21);
      // The option text may hold a password: only its length is written.
      xpslog("PllJoinOpenTbl xoopt 1 failure: table=%.*s, opts=(%d characters)\n", memlen, ds->mem,
             (int)ds->optlen);
      tcbp->thrdrc = rc;
      return rc;
    }
  }
  char own[200];
  // The join's own options are parsed after the table's, into the same open structure. Start and
  // end observations of 0 mean no limit and are left out.
  int n = snprintf(own, sizeof own, " sortsize=%.0f ", (double)sortsize);
  if (ti.startobs != 0) n += snprintf(own + n, sizeof own - (size_t)n, " startobs=%.0f ", (double)ti.startobs);
  if (ti.endobs != 0) n += snprintf(own + n, sizeof own - (size_t)n, " endobs=%.0f ", (double)ti.endobs);
  if (ti.tblflgs & PLLJ_TI_STORED) n += snprintf(own + n, sizeof own - (size_t)n, " threadnum=1 ");
  snprintf(own + n, sizeof own - (size_t)n, "\n");
  rc = xoopt(1, own, &opn);
  pthread_mutex_unlock(&gcb->gcblock);
  if (rc < 0) {
    Trace(p, rc, 22);
    xpslog("PllJoinOpenTbl xoopt 2 failure: table=%.*s, opts=%s\n", memlen, ds->mem, own);
    tcbp->thrdrc = rc;
    return rc;
  }

  XO_FID* fid = nullptr;
  rc = xoopen(&fid, &opn);
  if (rc < 0) {
    tcbp->thrdrc = rc;
    return Trace(p, rc, 23);
  }
  // A positive status is a warning: it is logged and the open goes on. Only negative codes stop
  // it.
  if (rc > 0) xprlog(rc);
  ti.xofid = fid;
  rc = xvsele(fid);
  if (rc < 0) {
    tcbp->thrdrc = rc;
    return Trace(p, rc, 24);
  }
  if (rc > 0) xprlog(rc);

  if (ti.tblflgs & PLLJ_TI_KEPT) {
    int32_t* vars = static_cast<int32_t*>(malloc((size_t)(t.ncols + 1) * 4));
    if (vars) {
      for (int32_t c = 0; c < t.ncols; ++c) vars[c] = t.cols[c]->var;
      // If this succeeds, the engine delivers rows holding just the selected columns in packed
      // order, and PllJoinTblReadn can copy them whole. If it fails, the flag is cleared and the
      // columns are gathered one by one instead.
      rc = xokeep(fid, vars, t.ncols);
      free(vars);
    }
    if (!vars || rc != 0) ti.tblflgs &= ~PLLJ_TI_KEPT;
  }
  for (int32_t k = 0; k < p->njvar; ++k) {
    int32_t c = 0;
    while (c < t.ncols && t.cols[c]->var != t.jsympp[k]->var) ++c;
    if (c == t.ncols) return Trace(p, PLLJ_RC_INTERNAL, 25);
    // Both offsets start out as the packed ones, which is right for kept rows. For other rows
    // getnkeyoff is replaced below by the key's position in the full observation.
    ti.jkeyp[k].rbufkeyoff = t.coloff[c];
    ti.jkeyp[k].getnkeyoff = t.coloff[c];
  }
  if (!(ti.tblflgs & PLLJ_TI_KEPT)) {
    rc = xvgeti(fid, t.ncols, &ti.xvid);
    if (rc < 0) {
      ti.xvid = nullptr;
      return Trace(p, rc, 26);
    }
    // Places each column at its packed offset, so a gathered row has the same layout as a kept one
    // and the code that forms joined rows need not tell them apart.
    for (int32_t c = 0; c < t.ncols && rc >= 0; ++c)
      rc = xvgetd(ti.xvid, t.cols[c]->var, t.coloff[c], nullptr, t.cols[c]->leng, 122, nullptr, nullptr);
    if (rc >= 0) rc = xvgete(ti.xvid);
    if (rc < 0) return Trace(p, rc, 27);
    for (int32_t k = 0; k < p->njvar; ++k) {
      NAMESTR* nm = nullptr;
      rc = xvname(fid, t.jsympp[k]->var, &nm);
      if (rc < 0 || !nm) return Trace(p, rc < 0 ? rc : PLLJ_RC_INTERNAL, 28);
      ti.jkeyp[k].getnkeyoff = (int32_t)nm->npos;
    }
  }
  // A table read in stored order is taken as delivered. Any other is asked for its rows ordered by
  // the join keys, in the sequence CompareRows uses, since the merge relies on that order.
  if (!(ti.tblflgs & PLLJ_TI_STORED)) {
    int32_t* vars = static_cast<int32_t*>(malloc((size_t)p->njvar * 4));
    if (!vars) return Trace(p, PLLJ_RC_NOMEM, 29);
    for (int32_t k = 0; k < p->njvar; ++k) vars[k] = t.jsympp[k]->var;
    int32_t answer = 0;
    rc = xoordr(fid, 6, p->njvar, vars, &answer);
    free(vars);
    if (rc < 0) {
      tcbp->thrdrc = rc;
      return Trace(p, rc, 30);
    }
    if (answer == 0) xosthcnt(fid, 1);
  }
  ti.tblflgs |= PLLJ_TI_FIRST;
  return 0;
}

// The column plan is ended before the file it was built on is closed. Each handle is cleared after
// release, so the routine also works on a table that was only partly opened, or when called twice.
int32_t PllJoinCloseTbl(SQXJPLLTINF* ti) {
  if (ti->xvid) xvgett(ti->xvid);
  ti->xvid = nullptr;
  if (ti->xofid) xoclose(ti->xofid, 0);
  ti->xofid = nullptr;
  if (ti->binfd) ti->binfd->mt.fdclose(ti->binfd);
  ti->binfd = nullptr;
  if (ti->binfstr) {
    dafrepv(ti->binfstr->numpath, ti->binfstr->paths);
    free(ti->binfstr);
    ti->binfstr = nullptr;
  }
  return 0;
}

// Needs the key offsets, so it runs after PllJoinOpenTbl. The buffer takes 64 KB or 32 rows,
// whichever is larger: rows of 100 bytes give 655 rows, rows of 4000 bytes give 32. If memory is
// short the count is halved, but not below 32.
int32_t PllJoinGetRbuf(SQXPLLJ* p, SQXJPLLTINF* ti, SQLPLLJTBL* t) {
  const int32_t rowlen = ti->rowlen > 0 ? ti->rowlen : 1;
  const int64_t bytes = (int64_t)rowlen * 32 > 65536 ? (int64_t)rowlen * 32 : 65536;
  int32_t rows = (int32_t)(bytes / rowlen);
  free(ti->rbuf);
  ti->rbuf = nullptr;
  while (rows >= 32) {
    ti->rbuf = static_cast<char*>(malloc((size_t)rows * (size_t)rowlen));
    if (ti->rbuf) break;
    rows /= 2;
  }
  if (!ti->rbuf) return Trace(p, PLLJ_RC_NOMEM, 40);
  // maxrows is also the size of a full spill chunk, and ReadChunk computes file positions from it.
  // It must not change while a group is spilled.
  ti->maxrows = rows;
  if (ti->tblflgs & PLLJ_TI_CHECK) {
    int32_t need = ti->verbufl;
    for (int32_t k = 0; k < p->njvar; ++k) {
      // The saved row needs to reach only to the end of the last key, so just that leading part is
      // kept for the order check.
      const int32_t end = ti->jkeyp[k].getnkeyoff + t->jsympp[k]->leng;
      if (end > need) need = end;
    }
    free(ti->verbuf);
    ti->verbuf = static_cast<char*>(malloc((size_t)(need > 0 ? need : 1)));
    if (!ti->verbuf) return Trace(p, PLLJ_RC_NOMEM, 41);
    ti->verbufl = need;
  }
  return 0;
}

// Negative means that the row just read has a lower key than the one before it, which breaks the
// order. Equal keys are allowed.
int32_t PllJoinValidateOrd(SQXJPLLTCB* tcbp, int32_t tblidx) {
  SQXPLLJ* p = tcbp->sqxpll;
  const SQXJPLLTINF& ti = tcbp->tinf[tblidx];
  return CompareRows(p, tblidx, ti.rowp, ti.jkeyp, false, tblidx, ti.verbuf, ti.jkeyp, false);
}

namespace {

// The order check of a row just read: 0, or 0x8001000f after the message.
int32_t CheckOrder(SQXJPLLTCB* tcbp, int32_t tblidx) {
  SQXPLLJ* p = tcbp->sqxpll;
  SQXJPLLTINF& ti = tcbp->tinf[tblidx];
  if (!ti.rowp || !ti.verbuf) return 0;
  // The first row has no predecessor. It is only saved, for the second row to be compared with.
  if (ti.tblflgs & PLLJ_TI_FIRST) {
    ti.tblflgs &= ~PLLJ_TI_FIRST;
  } else if (PllJoinValidateOrd(tcbp, tblidx) < 0) {
    const SQLDS* ds = p->tbl[tblidx].ds;
    const int memlen = ds->memlen < 0 ? 0 : (ds->memlen > 32 ? 32 : ds->memlen);
    int aliaslen = ds->aliaslen < 0 ? 0 : (ds->aliaslen > 32 ? 32 : ds->aliaslen);
    while (aliaslen > 0 && ds->alias[aliaslen - 1] == ' ') --aliaslen;
    if (aliaslen > 0)
      xpmlog(3, 636, ds->lib, memlen, ds->mem, aliaslen, ds->alias);
    else
      xpmlog(3, 667, ds->lib, memlen, ds->mem);
    // The user has the message by now, so the trace lines that would follow as the error travels
    // up are suppressed.
    PlljSetFlags(p, PLLJ_QUIET);
    return PLLJ_RC_INTERNAL;
  }
  // The engine may reuse its row buffer on the next read, so the comparison needs a copy and not
  // the pointer.
  memcpy(ti.verbuf, ti.rowp, (size_t)ti.verbufl);
  return 0;
}

}  // namespace

// Calls the engine's read routine directly and points rowp at the engine's buffer, so rowp is good
// only until the next read. The end of the table is reported through eof with a return of 0.
int32_t PllJoinRawGetn(SQXPLLJ* p, SQXJPLLTINF& ti, int32_t* eof) {
  int32_t rc = PLLJ_EOD;
  XO_FID* f = ti.xofid;
  if (!(p->gcb->opt.plljmagic & 0x10000) && f) {
    XOFPENT* cur = f->fp.cur;
    rc = cur->getn(cur->fpfid, &f->fp.buf);
    f->fp._rc = rc;
    if (rc != 0) rc = xofprc(f, rc, 1, nullptr);
    if (rc == 0) ti.rowp = f->fp.buf;
  }
  // The top byte is masked off, so the end is recognised whatever that byte holds.
  if ((rc & 0xFFFFFF) == 0x10001) {
    *eof = 1;
    return 0;
  }
  return rc;
}

// A nonzero return is a real failure, never the end of data. Read errors are kept in thrdrc for
// PllJoinClnupThrd to log, while an order error is not, because CheckOrder has already written its
// message.
int32_t PllJoinTblGetn(SQXJPLLTCB* tcbp, int32_t tblidx, int32_t* eof) {
  SQXJPLLTINF& ti = tcbp->tinf[tblidx];
  ti.getncnt++;
  int32_t end = 0;
  const int32_t rc = PllJoinRawGetn(tcbp->sqxpll, ti, &end);
  if (end) {
    *eof = 1;
    return 0;
  }
  if (rc != 0) {
    tcbp->thrdrc = rc;
    return rc;
  }
  if (ti.tblflgs & PLLJ_TI_CHECK) return CheckOrder(tcbp, tblidx);
  return 0;
}

// Stores the current row in the slot after the last one but does not count it. The caller raises
// rbufrows, and must make sure beforehand that a slot is free.
int32_t PllJoinTblReadn(SQXJPLLTCB* tcbp, SQXJPLLTINF* ti) {
  ti->readncnt++;
  char* to = ti->rbuf + (int64_t)ti->rbufrows * ti->rowlen;
  if (ti->tblflgs & PLLJ_TI_KEPT) {
    memcpy(to, ti->rowp, (size_t)ti->rowlen);
    return 0;
  }
  const int32_t rc = xvget(ti->xvid, to);
  if (rc < 0) {
    tcbp->thrdrc = rc;
    return rc;
  }
  return 0;
}

int32_t PllJoinCompareKeys(SQXJPLLTCB* tcbp) {
  SQXPLLJ* p = tcbp->sqxpll;
  const SQXJPLLTINF& a = tcbp->tinf[0];
  const SQXJPLLTINF& b = tcbp->tinf[1];
  return CompareRows(p, 0, a.rowp, a.jkeyp, false, 1, b.rowp, b.jkeyp, false);
}

// Supplies the single row that stands in for a side without a match. eof goes from 0 (rows left)
// to 1 (ended) to 2 (ended, with the null row already built). A table that still has rows needs it
// rebuilt, since its next group overwrites the buffer.
int32_t PllJoinNullRow(SQXJPLLTCB* tcbp, int32_t tblidx) {
  SQXPLLJ* p = tcbp->sqxpll;
  SQXJPLLTINF& ti = tcbp->tinf[tblidx];
  const SQLPLLJTBL& t = p->tbl[tblidx];
  if (ti.eof < 2) {
    static const unsigned char kDot[8] = {0, 0, 0, 0, 0, 0xFE, 0xFF, 0xFF};
    double dot;
    memcpy(&dot, kDot, 8);
    for (int32_t c = 0; c < t.ncols; ++c) {
      char* at = ti.rbuf + t.coloff[c];
      if (t.cols[c]->type == 1)
        hscftrc(dot, at, t.cols[c]->leng > 8 ? 8 : t.cols[c]->leng);
      else
        memset(at, ' ', (size_t)t.cols[c]->leng);
    }
  }
  // Every call: a table at its end keeps its null row for every group.
  ti.rbufrows = 1;
  ti.totrows = 1;
  if (ti.eof == 1) ti.eof = 2;
  return 0;
}

// Writes the group buffer as the next chunk and empties it. The file is created on the first spill
// and kept for later groups, which overwrite it after PllJoinMerge has rewound filepos.
int32_t PllJoinFlushTblBuf(SQXJPLLTCB* tcbp, int32_t tblidx) {
  SQXPLLJ* p = tcbp->sqxpll;
  SQXJPLLTINF& ti = tcbp->tinf[tblidx];
  if (!ti.binfd) {
    auto* fs = static_cast<DA_FDSTR*>(calloc(1, sizeof(DA_FDSTR)));
    if (!fs) return Trace(p, PLLJ_RC_NOMEM, 50);
    fs->flags = DA_FD_CREATE | DA_FD_MODE80 | DA_FD_DELCLOSE;
    fs->perms = 0600;
    fs->maxpar = -1;
    fs->fiboff = -1;
    fs->minfree = -1;
    DA_FD* fd = nullptr;
    const int32_t rc = sr_create_spill_file("ryxopllj", fs, tcbp->spill_seqno, &fd);
    if (rc != 0 || !fd) {
      dafrepv(fs->numpath, fs->paths);
      free(fs);
      return Trace(p, rc != 0 ? rc : PLLJ_RC_INTERNAL, 51);
    }
    ti.binfstr = fs;
    ti.binfd = fd;
    ti.filepos = fd->baseoff;
  }
  const int64_t bytes = (int64_t)ti.rbufrows * ti.rowlen;
  int64_t off = ti.filepos;
  const int32_t rc = ti.binfd->mt.fdwrite(ti.binfd, ti.rbuf, (int32_t)bytes, &off);
  if (rc != 0) return Trace(p, rc, 52);
  ti.filepos += bytes;
  // Other threads add to the same total. Nothing else is ordered by it, so relaxed ordering is
  // enough.
  __atomic_fetch_add(&p->spillbytes, bytes, __ATOMIC_RELAXED);
  ti.lastspillrows = ti.rbufrows;
  ti.rbufrows = 0;
  ti.nspills++;
  return 0;
}

// On entry rowp is the first row of a group, and on a return of 0 it is the first row of the next
// one, unless eof is set. The routine reads one row ahead to find the boundary, so callers must
// not fetch again before comparing.
int32_t PllJoinFillTblBuf(SQXJPLLTCB* tcbp, int32_t tblidx, int32_t* eof) {
  SQXPLLJ* p = tcbp->sqxpll;
  SQXJPLLTINF& ti = tcbp->tinf[tblidx];
  const SQLPLLJTBL& t = p->tbl[tblidx];
  const bool build = !((PlljFlags(p) & PLLJ_COUNTONLY) && !p->xfmwh);
  ti.rbufrows = 0;
  ti.totrows = 0;
  for (;;) {
    int32_t rc = 0;
    // The flush waits until another row needs the space, so a group of exactly maxrows stays in
    // memory. With 655 slots, 1500 rows give two full chunks and leave 190 in the buffer.
    if (build && ti.rbufrows == ti.maxrows) {
      rc = PllJoinFlushTblBuf(tcbp, tblidx);
      if (rc != 0) return rc;
    }
    // A plain count keeps just the first row, as the key to compare with, and counts the others
    // without storing them.
    if (build || ti.rbufrows == 0) {
      rc = t.readn(tcbp, &ti);
      if (rc != 0) return Trace(p, rc, 60);
      ti.rbufrows++;
    }
    ti.totrows++;
    rc = t.getn(tcbp, tblidx, eof);
    if (rc != 0) return rc;
    if (*eof) return 0;
    // The group ends where the merge would see another key.
    if (CompareRows(p, tblidx, ti.rowp, ti.jkeyp, false, tblidx, ti.rbuf, ti.jkeyp, true) != 0) return 0;
  }
}

namespace {

// Reads chunk `k` of a table's spill file into its group buffer: 0 or a
// status.
int32_t ReadChunk(SQXPLLJ* p, SQXJPLLTINF& ti, int32_t k, int32_t rows) {
  const int64_t bytes = (int64_t)rows * ti.rowlen;
  // The position holds only if all chunks before this one are full. FillTblBuf flushes full
  // buffers only, and the one partial chunk is the last, written by PllJoinProjectCols.
  const int64_t at = ti.binfd->baseoff + (int64_t)k * ti.maxrows * ti.rowlen;
  int32_t nread = 0;
  const int32_t rc = ti.binfd->mt.fdread(ti.binfd, ti.rbuf, (int32_t)bytes, at, &nread);
  if (rc != 0) return Trace(p, rc, 70);
  if (nread != bytes) return Trace(p, PLLJ_RC_INTERNAL, 71);
  return 0;
}

// Forms the joined rows of one outer row with every inner row in memory.
int32_t Pairs(SQXPLLJ* p, SQXJPLLTCB* tcbp, int32_t outer, const char* orow, int32_t inner, int32_t irows) {
  const SQXJPLLTINF& in = tcbp->tinf[inner];
  const bool countonly = (PlljFlags(p) & PLLJ_COUNTONLY) != 0;
  SQLOP* filter = PlljPostFilter(p, tcbp);
  for (int32_t r = 0; r < irows; ++r) {
    const char* irow = in.rbuf + (int64_t)r * in.rowlen;
    if (countonly && !filter) {
      tcbp->cntstar += 1;
      tcbp->njoin++;
      continue;
    }
    // Fetched anew for each pair, because posting a full buffer replaces prodbuf.
    HSBMBUF* b = tcbp->prodbuf;
    char* to = nullptr;
    if (countonly) {
      to = p->pgbrow ? p->pgbrow + (int64_t)tcbp->thrdidx * p->bufrowlen : nullptr;
    } else if (b) {
      to = b->buf + b->offset;
    }
    // Without a buffer there is nowhere to put rows, which ends the thread's work as end of data.
    // In a count-only join the missing scratch row is an internal error.
    if (!to) return countonly ? Trace(p, PLLJ_RC_INTERNAL, 82) : PLLJ_EOD;
    for (int32_t m = 0; m < p->nprojcols; ++m) {
      const SQLPLLJCOLMAP& e = p->map[m];
      const char* from = (e.tblidx == outer ? orow : irow) + e.offset;
      memcpy(to + e.projoff, from, (size_t)e.len);
    }
    if (filter) {
      int match = 0;
      const int32_t rc = wheval(&p->gcb->whenv, filter, to, nullptr, 1, &match);
      if (rc != 0) return Trace(p, rc, 83);
      // The offset has not been advanced yet, so the next pair simply overwrites the rejected row.
      if (!match) continue;
    }
    if (countonly) {
      tcbp->cntstar += 1;
      tcbp->njoin++;
      continue;
    }
    b->offset += p->bufrowlen;
    b->nrows++;
    tcbp->njoin++;
    if (b->nrows >= p->bufmaxrows) {
      const int32_t rc = PllJoinPostBuffer(p, tcbp);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

}  // namespace

// Joins the two groups block by block. The table with more spilled chunks is the outer one, which
// is read from file once, while the inner chunks are read again for each outer block. On a tie
// table 1 is outer. Joined rows of a spilled group therefore do not come out in input order.
int32_t PllJoinProjectCols(SQXPLLJ* p, SQXJPLLTCB* tcbp) {
  const int32_t outer = tcbp->tinf[0].nspills > tcbp->tinf[1].nspills ? 0 : 1;
  const int32_t inner = 1 - outer;
  SQXJPLLTINF& o = tcbp->tinf[outer];
  SQXJPLLTINF& in = tcbp->tinf[inner];
  int32_t rc = 0;
  // Once the inner group has spilled, its buffer is needed for reading chunks back. The rows still
  // in it are written out first, or they would be lost.
  if (in.nspills > 0 && in.rbufrows > 0) {
    rc = PllJoinFlushTblBuf(tcbp, inner);
    if (rc != 0) return rc;
  }
  tcbp->nproj++;
  for (int32_t pass = 0; pass <= o.nspills; ++pass) {
    // Pass 0 takes the outer rows still in memory and has to come first, because later passes read
    // chunks over them. With 190 rows in memory and two chunks of 655, the passes handle 190, 655
    // and 655.
    int32_t orows = o.rbufrows;
    if (pass > 0) {
      orows = o.maxrows;
      rc = ReadChunk(p, o, pass - 1, orows);
      if (rc != 0) return rc;
    }
    const int32_t ichunks = in.nspills > 0 ? in.nspills : 1;
    for (int32_t c = 0; c < ichunks; ++c) {
      int32_t irows = in.rbufrows;
      if (in.nspills > 0) {
        // Only the last inner chunk can be short. The outer table's chunks are all full, since its
        // remainder is never flushed.
        irows = c == in.nspills - 1 ? in.lastspillrows : in.maxrows;
        rc = ReadChunk(p, in, c, irows);
        if (rc != 0) return rc;
      }
      for (int32_t r = 0; r < orows; ++r) {
        rc = Pairs(p, tcbp, outer, o.rbuf + (int64_t)r * o.rowlen, inner, irows);
        if (rc != 0) return rc;
      }
    }
  }
  return 0;
}

// On success the thread has an empty buffer in prodbuf again. A nonzero result means stop, and
// only negative codes are traced, so the end of the pool passes up quietly.
int32_t PllJoinPostBuffer(SQXPLLJ* p, SQXJPLLTCB* tcbp) {
  HSBMBUF* b = tcbp->prodbuf;
  if (!b) return PLLJ_EOD;
  if (p->gshdl) {
    // The grouped form: the rows go into the thread's partial groups and
    // the buffer is filled again.
    const int32_t rc = b->nrows > 0 ? whgsaggr(p->gshdl, tcbp->thrdidx, b->buf, p->bufrowlen, b->nrows) : 0;
    b->offset = 0;
    b->nrows = 0;
    if (rc != 0) return Trace(p, rc < 0 ? rc : PLLJ_RC_INTERNAL, 84);
    tcbp->putrdy++;
    return 0;
  }
  int32_t rc = hsbmputrdy(p->bmc, b);
  if (rc != 0) {
    if (rc < 0) Trace(p, rc, 80);
    return rc;
  }
  tcbp->putrdy++;
  // After hsbmputrdy the buffer is the consumer's. The pointer is cleared at once so that this
  // thread cannot write into it if no free one follows.
  tcbp->prodbuf = nullptr;
  rc = hsbmgetfree(p->bmc, &tcbp->prodbuf);
  if (rc != 0) {
    tcbp->prodbuf = nullptr;
    if (rc < 0) Trace(p, rc, 81);
    return rc;
  }
  tcbp->getfree++;
  return 0;
}

// Runs one unit, whose tables must already be open with their buffers allocated. Joined rows that
// do not fill a buffer are still in prodbuf when it returns 0, and posting them is left to the
// caller.
int32_t PllJoinMerge(SQXJPLLTCB* tcbp) {
  SQXPLLJ* p = tcbp->sqxpll;
  for (int32_t i = 0; i < 2; ++i) {
    const int32_t t = p->order[i];
    tcbp->tinf[t].eof = 0;
    const int32_t rc = p->tbl[t].getn(tcbp, t, &tcbp->tinf[t].eof);
    if (rc != 0) return Trace(p, rc, 90);
  }
  const uint32_t f = PlljFlags(p);
  const bool inner = (f & PLLJ_INNER) != 0;
  const bool full = (f & PLLJ_FULL) != 0;
  const bool onesided = (f & PLLJ_ONESIDED) != 0;
  const bool countonly = (f & PLLJ_COUNTONLY) && !p->xfmwh;
  SQXJPLLTINF* ti = tcbp->tinf;
  for (;;) {
    const bool e0 = ti[0].eof != 0, e1 = ti[1].eof != 0;
    // An inner join is done when either side ends, a one-sided join when the preserved table
    // lrjidx ends, and a full join only when both have ended.
    if (inner && (e0 || e1)) return 0;
    if (onesided && ti[p->lrjidx].eof) return 0;
    if (full && e0 && e1) return 0;
    if (!inner && !onesided && !full) return Trace(p, PLLJ_RC_INTERNAL, 91);
    // With one side ended there is nothing to compare. 0 then makes neither side higher, so the
    // group step fills the side with rows left and gives the ended one a null row.
    const int32_t cmp = !e0 && !e1 ? PllJoinCompareKeys(tcbp) : 0;
    int32_t rc = 0;
    // Table 0 has the lower key, so its row has no match. It is dropped unless table 0 is
    // preserved, and only that side moves on.
    if (cmp < 0 && (inner || (onesided && p->lrjidx == 1))) {
      rc = p->tbl[0].getn(tcbp, 0, &ti[0].eof);
      if (rc != 0) return Trace(p, rc, 92);
      continue;
    }
    if (cmp > 0 && (inner || (onesided && p->lrjidx == 0))) {
      rc = p->tbl[1].getn(tcbp, 1, &ti[1].eof);
      if (rc != 0) return Trace(p, rc, 93);
      continue;
    }
    for (int32_t t = 0; t < 2 && rc == 0; ++t) {
      // The side with the higher key gives a null row and keeps its current row for later. In a
      // full join of keys 1, 3 with 1, 2, key 2 is paired with a null row of table 0, and 3 waits
      // for the next round.
      const bool higher = t == 0 ? cmp > 0 : cmp < 0;
      if (ti[t].eof || higher)
        rc = PllJoinNullRow(tcbp, t);
      else
        rc = PllJoinFillTblBuf(tcbp, t, &ti[t].eof);
    }
    if (rc != 0) return Trace(p, rc, 94);
    // No rows are formed: 3 rows against 4 add 12. A null row counts as 1, so unmatched rows of an
    // outer join are counted once each.
    if (countonly)
      tcbp->cntstar += (double)ti[0].totrows * (double)ti[1].totrows;
    else
      rc = PllJoinProjectCols(p, tcbp);
    // Resetting nspills matters most: left over, it would make the next group read chunks of this
    // one. The spill file stays open and is written again from its start.
    for (int32_t t = 0; t < 2; ++t) {
      ti[t].rbufrows = 0;
      ti[t].totrows = 0;
      ti[t].nspills = 0;
      ti[t].lastspillrows = 0;
      if (ti[t].binfd) ti[t].filepos = ti[t].binfd->baseoff;
    }
    // End of data from the output side is a normal stop, so it is passed up without a trace line.
    if (rc != 0) return rc == PLLJ_EOD ? rc : Trace(p, rc, 95);
  }
}

// Works at whatever point the thread stopped, since null handles and buffers are skipped. The
// tables are closed before the librefs they were opened through are released. The key arrays came
// from sqlmem and are not freed here.
void PllJoinClnupThrd(SQXJPLLTCB* tcbp) {
  SQXPLLJ* p = tcbp->sqxpll;
  for (int32_t t = 0; t < 2; ++t) {
    SQXJPLLTINF& ti = tcbp->tinf[t];
    PllJoinCloseTbl(&ti);
    free(ti.rbuf);
    ti.rbuf = nullptr;
    free(ti.verbuf);
    ti.verbuf = nullptr;
    ti.verbufl = 0;
  }
  sqxfreelibs(p->gcb);
  if (tcbp->thrdrc != 0) xprlog(tcbp->thrdrc);
}
