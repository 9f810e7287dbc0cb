// The statement control block: set-up and end of the block and of each
// statement, the phase timer, and the table of statistic functions.
#include <sys/times.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "hs.h"
#include "sqlgcb.h"
#include "sqp.h"
#include "yp.h"

namespace {

constexpr int kStackStep = 30;  // traversal frames added at a time

void FreeStacks(SQL_GCB* gcb) {
  if (gcb->trav.rstack) xmfree(XM_THREAD_POOL, gcb->trav.rstack, -1);
  if (gcb->trav.rqq) xmfree(XM_THREAD_POOL, gcb->trav.rqq, -1);
  if (gcb->trav.rcount) xmfree(XM_THREAD_POOL, gcb->trav.rcount, -1);
  gcb->trav.rstack = nullptr;
  gcb->trav.rqq = nullptr;
  gcb->trav.rcount = nullptr;
}

}  // namespace

int32_t sqlinit(SQL_GCB* gcb) {
  gcb->trav.rstack = (SQLOP**)xmalloc(XM_THREAD_POOL, kStackStep * (long)sizeof(SQLOP*), XM_LENHDR);
  gcb->trav.rqq = (SQLOP**)xmalloc(XM_THREAD_POOL, kStackStep * (long)sizeof(SQLOP*), XM_LENHDR);
  gcb->trav.rcount = (int32_t*)xmalloc(XM_THREAD_POOL, kStackStep * (long)sizeof(int32_t), XM_LENHDR);
  if (!gcb->trav.rstack || !gcb->trav.rqq || !gcb->trav.rcount) {
    FreeStacks(gcb);
    return SQL_RC_GCBNOMEM;
  }
  gcb->trav.len = kStackStep;
  gcb->trav.top = -1;
  gcb->opt.restriction.inobs = -1;
  gcb->opt.restriction.outobs = -1;
  gcb->opt.restriction.loops = -1;
  gcb->opt.opt = SQL_OPT_DEFAULT;
  gcb->opt.xselect = -1.0;
  gcb->opt.undo = 1;
  pthread_mutex_init(&gcb->gcblock, nullptr);
  sqxgfpi(gcb);
  return 0;
}

int32_t sqlsti(SQL_GCB* gcb) {
  if (hsdebugbuild && (gcb->yow.pool || gcb->sqlpool)) xpmlog(3, 173);
  // The pools of a statement that was not ended go now: the block is about
  // to forget every pointer into them (and a dump file still open).
  sqxmclo(gcb);
  sqlnodemoved();  // the nodes go with their pool
  xmpoold(gcb->yow.pool);
  xmpoold(gcb->sqlpool);
  gcb->sqlpool = nullptr;
  xmpoold(gcb->xmempool);
  gcb->xmempool = nullptr;
  gcb->yow.pool = xmpoolc(2000, 4000, XM_ZERO);
  if (!gcb->yow.pool) return SQL_RC_GCBNOMEM;
  if (gcb->opt.opt & SQL_OPT_SQLHIMEM)
    gcb->sqlpool = xmpoolc(0x20000, 0x20000, XM_PAGEMEM | XM_ZERO);
  else
    gcb->sqlpool = xmpoolc(2000, 4000, XM_ZERO);
  if (!gcb->sqlpool) return SQL_RC_GCBNOMEM;
  // The work pages (sqxmem), 4 MiB to a puddle, taken as they are needed;
  // not zeroed: a page is written before it is read (sqxmem clears its
  // head).
  gcb->xmempool = xmpoolc(2000, 4L << 20, 0);
  if (!gcb->xmempool) return SQL_RC_GCBNOMEM;
  gcb->yow.tree = nullptr;
  gcb->yow.opfree = nullptr;
  gcb->yow.trep_mark = nullptr;
  gcb->yow.txt = nullptr;
  memset(&gcb->sqlds, 0, sizeof gcb->sqlds);
  memset(&gcb->sem, 0, sizeof gcb->sem);
  gcb->sqltree = nullptr;
  gcb->symbol = nullptr;
  gcb->subcalls = nullptr;
  gcb->xmemhead = nullptr;
  gcb->unresolved = nullptr;
  gcb->uncalc = nullptr;
  gcb->subq = nullptr;
  gcb->xc_list = nullptr;
  gcb->stack = nullptr;
  gcb->stackfree = nullptr;
  gcb->valstack = nullptr;
  gcb->xmemfid = nullptr;
  gcb->xmemused = nullptr;
  gcb->heldsorts = nullptr;
  gcb->steplist = nullptr;
  gcb->codegen = nullptr;
  gcb->interrupt = 0;
  gcb->sym_i = 0;
  gcb->tmpn = 0;
  gcb->anum = 0;
  gcb->preprc = 0;
  memset(&gcb->loops, 0, sizeof gcb->loops);
  gcb->nobs = 0;
  gcb->nloops = 0;
  return 0;
}

void sqlstt(SQL_GCB* gcb) {
  if (gcb->rwe) {
    SQL_RWE* rwe = gcb->rwe;
    gcb->rwe = nullptr;
    if (rwe->mt && rwe->mt->destroy) rwe->mt->destroy(rwe);
  }
  if (gcb->sqltext) {
    xmfree(XM_THREAD_POOL, gcb->sqltext, -1);
    gcb->sqltext = nullptr;
  }
  sqxcgcl(gcb);
  // A run that was abandoned leaves its dump file open; it holds rows.
  // Sorts it left open hold memory, a spill file and maybe a thread.
  sqxzsdra(gcb);
  sqxmclo(gcb);
  gcb->xmemfid = nullptr;
  gcb->xmemused = nullptr;
  if (hsdebugbuild && gcb->trav.top != -1) xpmlog(3, 311, (int)gcb->trav.top);
  gcb->trav.top = -1;
  gcb->trav.dir = 0;
  sqlnodemoved();  // the nodes go with their pool
  xmpoold(gcb->yow.pool);
  xmpoold(gcb->sqlpool);
  xmpoold(gcb->memstash);
  xmpoold(gcb->xmempool);
  gcb->yow.pool = nullptr;
  gcb->sqlpool = nullptr;
  gcb->memstash = nullptr;
  gcb->xmempool = nullptr;
  // Everything below lived in the pools just deleted.
  gcb->yow.opfree = nullptr;
  gcb->yow.trep_mark = nullptr;
  gcb->yow.tree = nullptr;
  gcb->sqltree = nullptr;
  gcb->symbol = nullptr;
}

void sqlterm(SQL_GCB* gcb) {
  // A pass-through state still held is the statement's own (a lent one
  // was given back before): its connections end with it.
  sqpend(gcb);
  pthread_mutex_destroy(&gcb->gcblock);
  FreeStacks(gcb);
  gcb->trav.len = 0;
}

// ------------------------------------------------------------ phase timer

namespace {

void Sample(ZTINFO* s) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  s->walltime = (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
  // Clock ticks of the process's user and system time, in milliseconds.
  tms t{};
  times(&t);
  long hz = sysconf(_SC_CLK_TCK);
  if (hz <= 0) hz = 100;
  s->cputime = ((int64_t)t.tms_utime + (int64_t)t.tms_stime) * 1000 / hz;
}

}  // namespace

void sqltime(ZTINFO* s1, ZTINFO* s2, const char* label, int32_t flags) {
  if (flags & 0x10) memset(s1, 0, sizeof *s1);
  if (flags & 0x20) memset(s2, 0, sizeof *s2);
  Sample((flags & 1) ? s1 : s2);
  if (flags & 4)
    xpmlog(3, 5, label ? label : "", (long)(s2->cputime - s1->cputime),
           (long)(s2->walltime - s1->walltime), (long)(s2->io_count - s1->io_count),
           (long)(s2->page_faults - s1->page_faults));
  if (flags & 8) *s1 = *s2;
}

// ------------------------------------------------------------ statistics

const STATTAB stattab[SQL_NSTATTAB] = {
    {{'C', 'O', 'U', 'N', 'T', ' ', ' ', ' ', ' ', ' '}, 0},
    {{'C', 'O', 'U', 'N', 'T', ' ', ' ', ' ', ' ', ' '}, 1},
    {{'F', 'R', 'E', 'Q', ' ', ' ', ' ', ' ', ' ', ' '}, 1},
    {{'N', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, 1},
    {{'N', 'M', 'I', 'S', 'S', ' ', ' ', ' ', ' ', ' '}, 2},
    {{'A', 'V', 'G', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, 3},
    {{'M', 'E', 'A', 'N', ' ', ' ', ' ', ' ', ' ', ' '}, 3},
    {{'S', 'T', 'D', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, 4},
    {{'M', 'A', 'X', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, 5},
    {{'M', 'I', 'N', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, 6},
    {{'R', 'A', 'N', 'G', 'E', ' ', ' ', ' ', ' ', ' '}, 7},
    {{'S', 'U', 'M', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, 8},
    {{'V', 'A', 'R', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, 9},
    {{'U', 'S', 'S', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, 10},
    {{'C', 'S', 'S', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, 11},
    {{'C', 'V', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, 12},
    {{'S', 'T', 'D', 'E', 'R', 'R', ' ', ' ', ' ', ' '}, 13},
    {{'T', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, 14},
    {{'P', 'R', 'T', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, 15},
    {{'S', 'U', 'M', 'W', 'G', 'T', ' ', ' ', ' ', ' '}, 16},
    {{'l', 'a', 's', 't', ' ', 'o', 'n', 'e', ' ', ' '}, -1},
};

const int32_t ss_stat[17] = {1, 2, 4, 224, 482, 8, 16, 24, 224, 482, 480, 480, 482, 482, 482, 482, 32};

namespace {

constexpr int kStatRows = SQL_NSTATTAB - 1;  // without the end row

// The name, blank padded to 8, equals the row's first 8 characters without
// regard to case.
bool NameIs(const char* name, int len, const STATTAB& row) {
  if (len < 0) return false;
  for (int i = 0; i < len; ++i)
    if (i >= 8 ? name[i] != ' ' : (name[i] | 0x20) != (row.name[i] | 0x20)) return false;
  for (int i = len; i < 8; ++i)
    if (row.name[i] != ' ') return false;
  return true;
}

}  // namespace

int32_t sqlstat(const SQLOP* t) {
  if (!t || t->code != SQL_FLST || t->u.node.narg > 2) return -1;
  const SQLOP* fn = t->u.node.arg[0];
  const SQLOP* arg = t->u.node.arg[1];
  if (t->u.node.narg < 2 || !fn || !arg || fn->code > SQL_LFHI) return -1;
  int len = fn->u.vleaf.namelen;
  if (len > (int)sizeof fn->u.vleaf.name) len = (int)sizeof fn->u.vleaf.name;
  for (int r = 0; r < kStatRows; ++r) {
    if (!NameIs(fn->u.vleaf.name, len, stattab[r])) continue;
    if (r != 0 && r != 1) return r * 256 + stattab[r].code;
    return arg->code == SQL_STAR ? 0 : 257;
  }
  return -1;
}

const STATTAB* sqlstnm(int32_t pc) {
  int code = pc % 256;
  int row = (pc / 256) % 256;
  // The row must exist: a position code names one of the table's rows.
  if (pc < 0 || row >= kStatRows) return nullptr;
  for (int r = 0; r < kStatRows; ++r)
    if (stattab[r].code == code) return &stattab[row];
  return nullptr;
}

int32_t sqlstss(int32_t pc) {
  int code = pc & 0xFF;
  return code <= 16 ? ss_stat[code] : 0;
}
