// The native SQL driver (sqpnat.h).
#include "sqpnat.h"

#include <cctype>
#include <cfenv>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "acl.h"
#include "hs.h"
#include "hspwmask.h"
#include "hsqknls.h"
#include "sqldisp.h"
#include "sqlp.h"
#include "sqlstmt.h"
#include "sqp.h"
#include "sqplog.h"
#include "sqxcmp.h"
#include "vv.h"
#include "vzmp.h"
#include "xh.h"
#include "xm.h"
#include "xo.h"
#include "yp.h"
#include "zstr.h"

namespace {

ESPCON* Engine(SQPCONNECT* con) { return static_cast<ESPCON*>(con->engine); }

// The compile outcome is a failure: preprc 2 or more, the rewrite engine's
// marker not counted.
bool Failed(const SQL_GCB* gcb) { return (gcb->preprc & ~SQL_PRE_REWRITE) >= 2; }

bool PrintLog(const SQL_GCB* gcb) { return (gcb->opt.dbg & SQL_DBG_PRINTLOG) != 0; }

// A NUL-terminated copy of the caller's text from the thread's pool (with a
// length header, as the control block's sqltext is freed); null when no
// memory is left.
char* TextCopy(const char* text, int32_t len) {
  if (!text || len < 0) len = 0;
  auto* q = static_cast<char*>(xmalloc(XM_THREAD_POOL, (long)len + 1, XM_LENHDR));
  if (!q) return nullptr;
  if (len > 0) memcpy(q, text, (size_t)len);
  q[len] = '\0';
  return q;
}

// Writes `fmt` with the statement text, its passwords and connection
// options masked, to the server log; nothing when the masked copy cannot
// be made.
void PrintText(const char* fmt, const char* text) {
  int64_t n = 0;
  char* m = sqpshowdup(text, (int64_t)strlen(text), &n);
  if (!m) return;
  hsprint(fmt, m);
  free(m);
}

// The statement a prepare or fetch runs, where interrupt finds it (null
// when it has ended).
void SetRunning(SQPCONNECT* con, ESPSTMT* st) {
  pthread_mutex_lock(&con->stlock);
  Engine(con)->running = st;
  pthread_mutex_unlock(&con->stlock);
}

// Runs body(st) under an abort jump buffer of its own: the body's result,
// or the status deep code abandoned it with.  No frame of the body may
// hold an object with a destructor.
int32_t GuardedRun(int32_t (*body)(ESPSTMT*), ESPSTMT* st) {
  jmp_buf jb;
  jmp_buf* old = nullptr;
  int32_t rc = hssetabort(&jb, &old);
  if (rc != 0) return rc;
  int e = setjmp(jb);
  if (e != 0) {
    hssetabort(old, nullptr);
    return e;
  }
  rc = body(st);
  hssetabort(old, nullptr);
  return rc;
}

// GuardedRun with the statement marked running, so that an interrupt of
// the connection reaches it.
int32_t Guarded(int32_t (*body)(ESPSTMT*), ESPSTMT* st) {
  SetRunning(st->con, st);
  int32_t rc = GuardedRun(body, st);
  SetRunning(st->con, nullptr);
  return rc;
}

// The grammar bit of the connection's grammar number.
int GrammarBit(const SQPCONNECT* con) {
  int bit = 0;
  SQLPsetgrammar(con->grammar == 1 ? "odbc" : "ryxo", &bit);
  return bit;
}

// Bit 2 of the connection's flags: it holds pass-through connections or an
// open parallel block.
void SetPreserve(SQPCONNECT* con) {
  if (Engine(con)->sqpstr || con->parallel.inblock)
    con->flags |= SQP_CON_PRESERVE;
  else
    con->flags &= ~(int64_t)SQP_CON_PRESERVE;
}

// Ends a prepared statement (freed): its pass-through state is taken back
// first.  The connection's own is let go; one the statement made for
// itself becomes the connection's when the connection has none and no
// block is open, and otherwise ends with the statement.  Under `ptlock`,
// as closing its pass-through tables changes their connections.
void EndPrepared(ESPSTMT* st) {
  SQL_GCB* gcb = &st->gcb;
  ESPCON* ec = Engine(st->con);
  pthread_mutex_lock(&ec->ptlock);
  if (gcb->passthru == ec->sqpstr) {
    gcb->passthru = nullptr;
  } else if (!ec->sqpstr && !st->con->parallel.inblock) {
    ec->sqpstr = gcb->passthru;
    gcb->passthru = nullptr;
  }
  cleanst(st, 1);
  pthread_mutex_unlock(&ec->ptlock);
}

// ------------------------------------------------------------ prepare

// Compiles and plans the query of a prepared SELECT, puts the driver step
// on top and opens the plan: 0, or the failure status.
int32_t OpenQuery(ESPSTMT* st) {
  SQL_GCB* gcb = &st->gcb;
  SQLOP* root = gcb->sqltree;
  sqlpreprw(gcb, 0);
  // Interrupted while compiled: no whole plan to open.
  if (sqlintrstop(gcb)) return SQL_RC_STMTERR;
  if (gcb->preprc & (SQL_PRE_ERROR | SQL_PRE_STOP)) return SQL_RC_STMTERR;
  if ((gcb->opt.dbg & SQL_DBG_GENERIC) && (gcb->flags & 2)) xpmlog(3, 731);
  if (gcb->opt.dbg & SQL_DBG_TREE) {
    xpmlog(3, 15);
    sqltrep(gcb, root);
  }
  auto* drv = static_cast<SQSTEP*>(root->nodeinfo);
  SQLOP* top = sqwget(root, 0);
  if (!drv || !top || !top->nodeinfo) return SQL_RC_STMTERR;
  memcpy(drv->name, "esptdrv ", sizeof drv->name);
  drv->fun = select_driver;
  drv->stephook = gcb;
  st->step = drv;
  if (sqxexec(gcb, 1, 1) != 0) return SQL_RC_STMTERR;
  st->needterm = 1;
  // Interrupted while the plan opened (its sorts, its first reads).
  if (gcb->intstop) return SQL_RC_STMTERR;
  st->src = static_cast<SQSTEP*>(top->nodeinfo);
  return sqwget(top, 10) ? SQL_RC_INTOWARN : 0;
}

int32_t Prepare(SQPCONNECT* con, char* text, int32_t len, void** stmt, int32_t* nvar) {
  *stmt = nullptr;
  *nvar = 0;
  ESPSTMT* st = espnewst(con);
  if (!st) return setrc(con, SQL_RC_NOMEMORY);
  SQL_GCB* gcb = &st->gcb;
  int32_t rc = SQL_RC_NOMEMORY;
  char* q = TextCopy(text, len);
  if (q) {
    rc = parse_string(con, st, q, nullptr, 0);
    if (rc == SQL_RC_STMTERR && PrintLog(gcb)) PrintText("Prepare Select SQL Parse Failure(%s)\n", q);
  }
  if (rc == 0) {
    gcb->sqltree = gcb->yow.tree;
    SQLOP* root = gcb->sqltree;
    if (!root) {
      rc = SQL_RC_STMTERR;
    } else {
      if (PrintLog(gcb)) PrintText("Prepare Select SQL(%s)\n", q);
      if (root->code == SQL_TEBS) {
        rc = SQL_RC_NOTSUPP;
      } else if (root->code == SQL_SSEL) {
        // While a parallel block runs its workers hand the pass-through
        // state around: a query prepared meanwhile starts without it.
        gcb->passthru = con->parallel.inblock ? nullptr : Engine(con)->sqpstr;
        rc = Guarded(OpenQuery, st);
        if (rc >= 0) {
          // Connections the query opened serve the connection's later
          // statements too.
          if (!con->parallel.inblock && !Engine(con)->sqpstr) Engine(con)->sqpstr = gcb->passthru;
          SetPreserve(con);
          xmfree(XM_THREAD_POOL, q, -1);
          *stmt = st;
          *nvar = st->src->xsymn;
          con->free_space[0] = 0;
          return setrc(con, rc);
        }
      } else if (con->grammar != 0) {
        // Another statement runs at once on an ODBC connection; it does
        // not see the connection's pass-through connections.
        SetRunning(con, st);
        rc = exectail(gcb, st, con);
        SetRunning(con, nullptr);
        xmfree(XM_THREAD_POOL, q, -1);
        cleanst(st, 1);
        return setrc(con, rc);
      } else {
        rc = SQL_RC_PREPNOTQ;
      }
    }
  }
  if (q) xmfree(XM_THREAD_POOL, q, -1);
  con->free_space[0] = gcb->freespace[0];
  setrc(con, rc);
  EndPrepared(st);
  return rc;
}

// ------------------------------------------------------------ execute

int32_t end_parallel(SQPCONNECT* con);
int32_t Queue(SQPCONNECT* con, char* text, int32_t len);

// 1 when the statement reaches the connection's pass-through connections:
// EXECUTE, DISCONNECT or CONNECT, or a CONNECTION TO anywhere in it.
bool UsesPassThrough(const SQLOP* t) {
  if (!t) return false;
  if (t->code == SQL_EXTR || t->code == SQL_SEXE || t->code == SQL_SDIS || t->code == SQL_SCON) return true;
  const int32_t n = sqlnarg(t);
  for (int32_t i = 0; i < n; ++i)
    if (UsesPassThrough(sqwget(const_cast<SQLOP*>(t), i))) return true;
  return false;
}

// BEGIN ASYNC OPERATION: opens the block (nothing when one is open).
int32_t BeginParallel(SQPCONNECT* con) {
  SQPPARALLEL& p = con->parallel;
  if (p.inblock) return 0;
  if (p.thrids) xmfree(XM_THREAD_POOL, p.thrids, -1);
  p.thrids = nullptr;
  const int32_t n = con->maxthreads > 0 ? con->maxthreads : 1;
  auto* ids = static_cast<pthread_t*>(xmalloc(XM_THREAD_POOL, (int64_t)n * (int64_t)sizeof(pthread_t), XM_ZERO | XM_LENHDR));
  if (!ids) return SQL_RC_NOMEMORY;
  // The workers' default library is the directory of the request
  // thread's default library (the connection's own), so that a name
  // without a libref means the same table inside the block as outside.
  XHLINFO info{};
  memset(info.libname, ' ', sizeof info.libname);
  if (xhlinfo(&info) == 0 && info.phs_name && info.phs_len > 0) {
    auto* phys = static_cast<char*>(xmalloc(XM_THREAD_POOL, info.phs_len, XM_LENHDR));
    if (!phys) {
      xmfree(XM_THREAD_POOL, ids, -1);
      return SQL_RC_NOMEMORY;
    }
    memcpy(phys, info.phs_name, (size_t)info.phs_len);
    con->dbq_phsname = phys;
    con->dbq_phslen = info.phs_len;
  }
  pthread_mutex_init(&p.liblock, nullptr);
  pthread_cond_init(&p.condvar, nullptr);
  p.stlist = p.sttail = p.stptr = p.liblist = p.libtail = nullptr;
  p.thrids = ids;
  p.runningthreads = p.stmtcnt = p.finished = 0;
  p.inblock = 1;
  return 0;
}

int32_t Execute(SQPCONNECT* con, char* text, int32_t len) {
  if (con->parallel.inblock) return Queue(con, text, len);
  ESPSTMT* st = espnewst(con);
  if (!st) return SQL_RC_NOMEMORY;
  SQL_GCB* gcb = &st->gcb;
  ESPCON* ec = Engine(con);
  int32_t rc = SQL_RC_NOMEMORY;
  char* q = TextCopy(text, len);
  if (q) rc = parse_string(con, st, q, nullptr, 1);
  SQLOP* root = gcb->yow.tree;
  if (rc == SQL_RC_STMTERR && PrintLog(gcb) && !(root && root->code == SQL_LIBR))
    PrintText("Execute SQL Parse Failure(%s)\n", q);
  if (rc == 0) {
    gcb->sqltree = root;
    if (!root) {
      rc = 0;
    } else if (root->code == SQL_SSEL) {
      rc = SQL_RC_EXECQUERY;
    } else if (!(gcb->sqltext = TextCopy(text, len))) {
      rc = SQL_RC_NOMEMORY;
    } else {
      if (PrintLog(gcb)) PrintText("Execute SQL(%s)\n", gcb->sqltext);
      con->stmttype = sqpstmttype(root->code);
      if (root->code == SQL_BPAR) {
        rc = BeginParallel(con);
      } else if (root->code == SQL_EPAR) {
        // END without BEGIN (the block opened by BEGIN is handled in Queue).
        rc = 0;
      } else {
        gcb->passthru = ec->sqpstr;
        pthread_mutex_lock(&con->stlock);
        con->parallel.stlist = st;
        pthread_mutex_unlock(&con->stlock);
        rc = exectail(gcb, st, con);
        ec->sqpstr = gcb->passthru;
        gcb->passthru = nullptr;
        pthread_mutex_lock(&con->stlock);
        con->parallel.stlist = nullptr;
        pthread_mutex_unlock(&con->stlock);
      }
      if (rc < 0)
        con->free_space[0] = gcb->freespace[0] < 0 ? gcb->freespace[0] : 0;
      else
        con->free_space[0] = gcb->nobs;
    }
  }
  if (q) xmfree(XM_THREAD_POOL, q, -1);
  // The options this statement left (an options statement, or the
  // connection's SQLOPTS) stay in force for the connection's next ones.
  if (st->doneinit) {
    ec->keep.opt = gcb->opt;
    ec->keep.saved = 1;
  }
  cleanst(st, 1);
  setrc(con, rc);
  SetPreserve(con);
  return rc;
}

// ------------------------------------------------------------ parallel blocks

// A statement of a block: its log, its macro table copy, its text, itself.
void FreeQueued(ESPSTMT* st) {
  if (st->parallel.log) st->parallel.log->mt.closelog(st->parallel.log);
  st->parallel.log = nullptr;
  if (st->parallel.mactbl) xmfree(XM_THREAD_POOL, st->parallel.mactbl, -1);
  st->parallel.mactbl = nullptr;
  if (st->parallel.query) xmfree(XM_THREAD_POOL, st->parallel.query, -1);
  st->parallel.query = nullptr;
  st->gcb.passthru = nullptr;
  cleanst(st, 1);
}

// Assigns for the calling worker the librefs of the block's LIBREF
// statements and its default library "X_000002".
void WorkerLibraries(SQPCONNECT* con) {
  SQPPARALLEL& p = con->parallel;
  const char* opts = con->deflibopts.txt;
  int32_t optl = opts && con->deflibopts.len > 0 ? con->deflibopts.len : 0;
  char eng[8];
  if (con->defeng)
    memcpy(eng, con->defeng, sizeof eng);
  else
    memset(eng, ' ', sizeof eng);
  pthread_mutex_lock(&p.liblock);
  for (ESPSTMT* l = p.liblist; l; l = l->parallel.next) {
    if (l->parallel.rc != 0) continue;
    char libref[8];
    int32_t rc = sqplibr(&l->gcb, eng, opts, optl, libref);
    if (rc != 0) l->parallel.rc = rc;
  }
  char* copy = static_cast<char*>(xmalloc(XM_THREAD_POOL, (int64_t)optl + 1, 0));
  if (copy) {
    if (optl) memcpy(copy, opts, (size_t)optl);
    copy[optl] = '\0';
    // A client's option text: assigned without the server's own bit.
    xhlasgn("X_000002", eng, con->dbq_phsname, con->dbq_phsname ? con->dbq_phslen : 0, 0, copy);
    memset(copy, 0, (size_t)optl + 1);
    xmfree(XM_THREAD_POOL, copy, (int64_t)optl + 1);
  }
  xhdeflib("X_000002");
  pthread_mutex_unlock(&p.liblock);
}

// The next statement for a worker, waiting while none is queued and the
// block goes on; null when the block is finished and the queue empty.
ESPSTMT* TakeNext(SQPCONNECT* con) {
  SQPPARALLEL& p = con->parallel;
  pthread_mutex_lock(&con->stlock);
  ESPSTMT* st = nullptr;
  for (;;) {
    st = p.stptr;
    if (st) {
      p.stptr = st->parallel.next;
      break;
    }
    if (p.finished) break;
    pthread_cond_wait(&p.condvar, &con->stlock);
  }
  pthread_mutex_unlock(&con->stlock);
  return st;
}

void* q_executor_thread(void* arg) {
  auto* con = static_cast<SQPCONNECT*>(arg);
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
  WorkerLibraries(con);
  ESPCON* ec = Engine(con);
  while (ESPSTMT* st = TakeNext(con)) {
    if (st->parallel.rc != 0) continue;  // refused when it was queued
    SQL_GCB* gcb = &st->gcb;
    sqp_log_t* log = st->parallel.log;
    log->mt.pushlog(log);
    xhdefmac(st->parallel.mactbll, st->parallel.mactbl);
    // The pass-through connections are one state of the connection: a
    // statement that reaches them holds them alone while it runs.
    const bool pt = UsesPassThrough(gcb->sqltree);
    if (pt) {
      pthread_mutex_lock(&ec->ptlock);
      gcb->passthru = ec->sqpstr;
    }
    st->parallel.rc = exectail(gcb, st, con);
    if (pt) {
      ec->sqpstr = gcb->passthru;
      gcb->passthru = nullptr;
      pthread_mutex_unlock(&ec->ptlock);
    }
    log->mt.poplog(log);
    cleanst(st, 0);
  }
  xhldasn("X_000002");
  SQPPARALLEL& p = con->parallel;
  pthread_mutex_lock(&p.liblock);
  for (ESPSTMT* l = p.liblist; l; l = l->parallel.next) {
    SQLOP* name = l->gcb.sqltree && sqlnarg(l->gcb.sqltree) > 0 ? sqwget(l->gcb.sqltree, 0) : nullptr;
    if (!name || name->code != SQL_NAME) continue;
    char libref[9];
    memset(libref, ' ', 8);
    int32_t n = name->u.vleaf.namelen;
    memcpy(libref, name->u.vleaf.name, (size_t)(n > 0 && n < 8 ? n : n >= 8 ? 8 : 0));
    libref[8] = '\0';
    xhldasn(libref);
  }
  pthread_mutex_unlock(&p.liblock);
  return nullptr;
}

// Starts one more worker: 0, or the thread service's status.
int32_t StartWorker(SQPCONNECT* con) {
  SQPPARALLEL& p = con->parallel;
  const int32_t most = con->maxthreads > 0 ? con->maxthreads : 1;
  if (p.runningthreads >= most) return 0;
  int32_t rc = vvcthrl(nullptr, 0, q_executor_thread, con, 0, &p.thrids[p.runningthreads],
                       VV_OWNFMT | VV_OWNLIBREF | VV_CREATORPOOL);
  if (rc == 0) p.runningthreads++;
  return rc;
}

// A statement sent to execute while a block is open.
int32_t Queue(SQPCONNECT* con, char* text, int32_t len) {
  SQPPARALLEL& p = con->parallel;
  ESPSTMT* st = espnewst(con);
  if (!st) return SQL_RC_NOMEMORY;
  SQL_GCB* gcb = &st->gcb;
  char* q = TextCopy(text, len);
  st->parallel.query = TextCopy(text, len);
  if (!q || !st->parallel.query) {
    if (q) xmfree(XM_THREAD_POOL, q, -1);
    FreeQueued(st);
    return SQL_RC_NOMEMORY;
  }
  int32_t rc = sqpmakelog(SQP_LOG_MEMORY, &st->parallel.log);
  if (rc != 0) {
    xmfree(XM_THREAD_POOL, q, -1);
    FreeQueued(st);
    return setrc(con, rc);
  }
  st->parallel.mactbll = p.mactbll;
  if (p.mactbl && p.mactbll > 0) {
    st->parallel.mactbl = xmalloc(XM_THREAD_POOL, p.mactbll, XM_LENHDR);
    if (st->parallel.mactbl)
      memcpy(st->parallel.mactbl, p.mactbl, (size_t)p.mactbll);
    else
      st->parallel.mactbll = 0;
  }
  sqp_log_t* log = st->parallel.log;
  log->mt.pushlog(log);
  rc = parse_string(con, st, q, nullptr, 1);
  log->mt.poplog(log);
  SQLOP* root = gcb->yow.tree;
  bool queue = true;
  if (rc == SQL_RC_STMTERR) {
    if (PrintLog(gcb) && !(root && root->code == SQL_LIBR)) PrintText("Execute SQL Parse Failure(%s)\n", q);
  } else if (rc != 0) {
    queue = false;
  } else if (!root) {
    queue = false;
  } else if (root->code == SQL_SSEL) {
    rc = SQL_RC_EXECQUERY;
  } else if (!(gcb->sqltext = TextCopy(text, len))) {
    rc = SQL_RC_NOMEMORY;
    queue = false;
  } else {
    gcb->sqltree = root;
    if (PrintLog(gcb)) PrintText("Execute SQL(%s)\n", gcb->sqltext);
    con->stmttype = sqpstmttype(root->code);
    if (root->code == SQL_BPAR) {
      queue = false;
    } else if (root->code == SQL_EPAR) {
      xmfree(XM_THREAD_POOL, q, -1);
      FreeQueued(st);
      rc = end_parallel(con);
      setrc(con, rc);
      SetPreserve(con);
      return rc;
    } else if (root->code == SQL_SCON) {
      log->mt.pushlog(log);
      xpmlog(3, 730);
      log->mt.poplog(log);
      rc = SQL_RC_EXECQUERY;
    } else if (root->code == SQL_LIBR) {
      xmfree(XM_THREAD_POOL, q, -1);
      pthread_mutex_lock(&p.liblock);
      if (p.libtail)
        p.libtail->parallel.next = st;
      else
        p.liblist = st;
      p.libtail = st;
      pthread_mutex_unlock(&p.liblock);
      return setrc(con, 0);
    }
  }
  xmfree(XM_THREAD_POOL, q, -1);
  if (!queue) {
    FreeQueued(st);
    setrc(con, rc);
    return rc;
  }
  st->parallel.rc = rc;
  st->parallel.stmtno = ++p.stmtcnt;
  pthread_mutex_lock(&con->stlock);
  const bool waiting = p.stptr != nullptr;
  if (p.sttail)
    p.sttail->parallel.next = st;
  else
    p.stlist = st;
  p.sttail = st;
  if (!p.stptr) p.stptr = st;
  pthread_mutex_unlock(&con->stlock);
  if (rc == 0) {
    const int32_t most = con->maxthreads > 0 ? con->maxthreads : 1;
    if (p.runningthreads == 0 || (waiting && p.runningthreads < most)) {
      rc = StartWorker(con);
    } else {
      pthread_mutex_lock(&con->stlock);
      pthread_cond_signal(&p.condvar);
      pthread_mutex_unlock(&con->stlock);
    }
  }
  setrc(con, rc);
  con->flags |= SQP_CON_PRESERVE;
  return rc;
}

int32_t end_parallel(SQPCONNECT* con) {
  SQPPARALLEL& p = con->parallel;
  if (!p.inblock) return 0;
  int32_t errors = 0;
  pthread_mutex_lock(&con->stlock);
  p.finished = 1;
  pthread_cond_broadcast(&p.condvar);
  pthread_mutex_unlock(&con->stlock);
  for (int32_t i = 0; i < p.runningthreads; ++i) {
    void* status = nullptr;
    if (pthread_join(p.thrids[i], &status) != 0 || status != nullptr) ++errors;
  }
  xpmlog(3, 701);
  int32_t total = 0, good = 0;
  sqp_log_t* conlog = con->log;
  // Unlinked under stlock: interrupt walks the chain.
  pthread_mutex_lock(&con->stlock);
  ESPSTMT* list = p.stlist;
  p.stlist = p.sttail = p.stptr = nullptr;
  pthread_mutex_unlock(&con->stlock);
  while (ESPSTMT* st = list) {
    list = st->parallel.next;
    ++total;
    // The text may carry passwords: masked as in the server log.
    int64_t ml = 0;
    char* masked = sqpshowdup(st->parallel.query, (int64_t)strlen(st->parallel.query), &ml);
    xpmlog(3, 702, masked ? masked : "");
    free(masked);
    if (st->parallel.rc == 0) {
      ++good;
      xpmlog(3, 703);
    } else {
      ++errors;
      xpmlog(3, 704);
    }
    if (conlog && st->parallel.log) st->parallel.log->mt.mergelog(st->parallel.log, conlog);
    FreeQueued(st);
  }
  xpmlog(3, 706, (int)total, (int)good, (int)(total - good));
  while (ESPSTMT* l = p.liblist) {
    p.liblist = l->parallel.next;
    FreeQueued(l);
  }
  pthread_mutex_destroy(&p.liblock);
  pthread_cond_destroy(&p.condvar);
  if (p.thrids) xmfree(XM_THREAD_POOL, p.thrids, -1);
  memset(&p, 0, sizeof p);
  if (con->dbq_phsname) xmfree(XM_THREAD_POOL, con->dbq_phsname, -1);
  con->dbq_phsname = nullptr;
  con->dbq_phslen = 0;
  return errors ? SQP_RC_REPORTED : 0;
}

// ------------------------------------------------------------ the others

int32_t Connect(SQPCONNECT* con) {
  auto* ec = static_cast<ESPCON*>(xmalloc(XM_SUPV_POOL, sizeof(ESPCON), XM_ZERO));
  if (!ec) return SQL_RC_NOMEMORY;
  con->engine = ec;
  memset(&con->parallel, 0, sizeof con->parallel);
  pthread_mutex_init(&con->stlock, nullptr);
  pthread_mutex_init(&ec->ptlock, nullptr);
  int32_t rc;
  if (con->encoding_cei == (int32_t)U_INVALID_CE)
    rc = hsnlsgetenv((hs_nlscei_t)U_ASCII_CE, "ASCII", 5, 0, &ec->conenv);
  else
    rc = hsnlsgetenv((hs_nlscei_t)con->encoding_cei, con->locale, -1, 0, &ec->conenv);
  if (rc != 0) return setrc(con, rc);
  if (con->options.len != 0) rc = Execute(con, con->options.txt, con->options.len);
  return setrc(con, rc);
}

int32_t Disconnect(SQPCONNECT* con) {
  ESPCON* ec = Engine(con);
  if (!ec) return 0;
  // An open block ends as END ends it, before the state its workers use
  // goes.
  end_parallel(con);
  if (ec->sqpstr) {
    // The connections end and the state goes with the connection.
    auto* scratch = static_cast<SQL_GCB*>(xmalloc(XM_THREAD_POOL, sizeof(SQL_GCB), XM_ZERO));
    if (scratch) {
      scratch->passthru = ec->sqpstr;
      sqpend(scratch);
      ec->sqpstr = nullptr;
      xmfree(XM_THREAD_POOL, scratch, sizeof(SQL_GCB));
    }
  }
  while (SQPLIBREF* l = con->liblist) {
    con->liblist = l->next;
    char name[sizeof l->libref + 1];
    memcpy(name, l->libref, sizeof l->libref);
    name[sizeof l->libref] = '\0';
    xhldasn(name);
    xmfree(XM_SUPV_POOL, l, sizeof(SQPLIBREF));
  }
  if (ec->conenv && ec->conenv->nls_release) ec->conenv->nls_release(ec->conenv);
  con->sqlxrc = {0, nullptr};
  con->sqlxmsg = {0, nullptr};
  con->engine = nullptr;
  pthread_mutex_destroy(&ec->ptlock);
  xmfree(XM_SUPV_POOL, ec, sizeof(ESPCON));
  // Last: nothing can reach the statement chain any more.
  pthread_mutex_destroy(&con->stlock);
  return 0;
}

int32_t Terminate(SQPMODULE*) {
  qvacterm();
  return 0;
}

// Blank-padded copy of a 32-character format name and its length without
// trailing blanks.
void CopyFormat(SQPFORMAT* f, const char* name, int16_t wid, int16_t ndec) {
  size_t n = strnlen(name, sizeof f->name);
  memset(f->name, ' ', sizeof f->name);
  memcpy(f->name, name, n);
  f->namelen = (int16_t)zstrip(f->name, (int)sizeof f->name);
  f->wid = wid;
  f->ndec = ndec;
}

int32_t Describe(void* stmt, SQPNAME* names) {
  auto* st = static_cast<ESPSTMT*>(stmt);
  if (!st || !st->src) return SQL_RC_STMTERR;
  st->name = names;
  SQSTEP* s = st->src;
  for (int32_t i = 0; i < s->xsymn; ++i) {
    SQPNAME& d = names[i];
    const SQXSYM& x = s->xsym[i];
    d.type = x.l.type;
    d.len = x.l.leng;
    NAMESTR nm{};
    sqxnmst(&st->gcb, &x, &nm);
    int nl = nm.name_p ? nm.namelen : 0;
    if (nl > U_SNAMELEN) nl = U_SNAMELEN;
    if (nl < 0) nl = 0;
    d.sname.len = (int16_t)nl;
    if (nl) memcpy(d.sname.name, nm.name_p, (size_t)nl);
    d.dname = d.sname;
    int ll = nm.label_p ? nm.nlablen : 0;
    if (ll > (int)sizeof d.label.text) ll = (int)sizeof d.label.text;
    if (ll < 0) ll = 0;
    d.label.len = (int16_t)ll;
    if (ll) memcpy(d.label.text, nm.label_p, (size_t)ll);
    CopyFormat(&d.format, nm.nform, nm.nfl, nm.nfd);
    CopyFormat(&d.informat, nm.niform, nm.nifl, nm.nifd);
  }
  setrc(st->con, 0);
  return 0;
}

int32_t NextRow(ESPSTMT* st) { return sqxexec(&st->gcb, 0, SQX_GETREC); }

int32_t Fetch(void* stmt, int32_t) {
  auto* st = static_cast<ESPSTMT*>(stmt);
  if (!st) return SQL_RC_STMTERR;
  SQL_GCB* gcb = &st->gcb;
  if (gcb->opt.opt & SQL_OPT_NOEXEC) return setrc(st->con, SQL_RC_ENDDATA);
  int32_t rc = Guarded(NextRow, st);
  if (gcb->intstop) return setrc(st->con, SQL_RC_STMTERR);  // no further rows after an interrupt
  if (rc >= SQX_RC_STOP) {
    rc = gcb->srcrc;
    if (rc == 0 && Failed(gcb)) rc = gcb->srcrc = SQL_RC_ROWAFTERR;
  }
  if (rc == SQL_RC_ENDDATA) return rc;
  return setrc(st->con, rc);
}

int32_t Destroy(void* stmt) {
  auto* st = static_cast<ESPSTMT*>(stmt);
  if (!st) return 0;
  SQPCONNECT* con = st->con;
  EndPrepared(st);
  setrc(con, 0);
  return 0;
}

int32_t Interrupt(SQPCONNECT* con) {
  if (!con->engine) return 0;
  pthread_mutex_lock(&con->stlock);
  for (ESPSTMT* s = con->parallel.stlist; s; s = s->parallel.next)
    __atomic_store_n(&s->gcb.interrupt, 1, __ATOMIC_RELAXED);
  if (ESPSTMT* s = Engine(con)->running) __atomic_store_n(&s->gcb.interrupt, 1, __ATOMIC_RELAXED);
  pthread_mutex_unlock(&con->stlock);
  return 0;
}

int32_t IsSelect(const char*, int32_t) { return 0; }
int32_t IsExecute(const char*, int32_t) { return 0; }

int32_t CloseQuery(ESPSTMT* st) { return sqxexec(&st->gcb, 2, SQX_CLOSE); }

}  // namespace

char* sqpshowdup(const char* text, int64_t len, int64_t* outlen) {
  if (!text || len < 0) len = 0;
  int64_t i = 0;
  while (i < len && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  bool connect = len - i >= 7 && strncasecmp(text + i, "connect", 7) == 0 &&
                 (len - i == 7 || !(isalnum((unsigned char)text[i + 7]) || text[i + 7] == '_'));
  const char* open = connect ? static_cast<const char*>(memchr(text + i, '(', (size_t)(len - i))) : nullptr;
  if (!open) return hspwmaskdup(text, len, outlen);
  // The connection text goes as a whole, whatever its form.
  const int64_t head = open - text + 1;
  int64_t tail = len;
  while (tail > head && text[tail - 1] != ')') --tail;
  const int64_t rest = tail > head ? len - tail : 0;
  const int64_t mask = (int64_t)sizeof(HS_PWMASK ")") - 1;
  auto* shown = static_cast<char*>(malloc((size_t)(head + mask + rest + 1)));
  if (!shown) return nullptr;
  memcpy(shown, text, (size_t)head);
  memcpy(shown + head, HS_PWMASK ")", (size_t)mask);
  if (rest) memcpy(shown + head + mask, text + tail, (size_t)rest);
  char* out = hspwmaskdup(shown, head + mask + rest, outlen);
  free(shown);
  return out;
}

int32_t setrc(SQPCONNECT* con, int32_t rc) {
  ESPCON* ec = Engine(con);
  if (!ec) return rc;
  if (rc != 0) {
    int n = xprstr(ec->cmsg, rc, (int)sizeof ec->cmsg - 1);
    if (n < 0) n = 0;
    // xprstr pads with blanks: the message ends at its last non-blank.
    n = zstrip(ec->cmsg, n);
    ec->lmsg = n;
    ec->cmsg[n] = '\0';
  } else {
    ec->lmsg = 0;
    ec->cmsg[0] = '\0';
  }
  // Success, the answer of every fetched row, is written without the
  // formatter.
  int n = rc == 0 ? (ec->crc[0] = '0', 1) : xpsstr(ec->crc, (int)sizeof ec->crc - 1, "%ld", (long)rc);
  if (n < 0) n = 0;
  ec->lrc = n;
  ec->crc[n] = '\0';
  con->sqlxrc = {ec->lrc, ec->crc};
  con->sqlxmsg = {ec->lmsg, ec->cmsg};
  return rc;
}

ESPSTMT* espnewst(SQPCONNECT* con) {
  auto* st = static_cast<ESPSTMT*>(xmalloc(XM_THREAD_POOL, sizeof(ESPSTMT), XM_ZERO));
  if (!st) return nullptr;
  ESPCON* ec = Engine(con);
  SQL_GCB* gcb = &st->gcb;
  st->con = con;
  gcb->sqluser = con->sqluser;
  gcb->acldir = con->acldir;
  gcb->sqpcon = con;
  gcb->whenv.targenv = ec->conenv;
  gcb->whenv.dataenv = ec->conenv;
  gcb->xfenv.dataenv = ec->conenv;
  gcb->xfenv.targenv = ec->conenv;
  return st;
}

int32_t parse_string(SQPCONNECT* con, ESPSTMT* st, char* text, char** retquery, int32_t execute) {
  SQL_GCB* gcb = &st->gcb;
  ESPCON* ec = Engine(con);
  memcpy(gcb->yow.tag, "ESPT  ", sizeof gcb->yow.tag);
  if (sqlinit(gcb) != 0) return SQL_RC_NOMEMORY;
  if (ec->keep.saved) gcb->opt = ec->keep.opt;
  if (gcb->opt.grammar == 0) gcb->opt.grammar = GrammarBit(con);
  st->doneinit = 1;
  if (sqlsti(gcb) != 0) return SQL_RC_NOMEMORY;
  if (gcb->opt.opt & SQL_OPT_PREPARSE) preparse_string(text, execute);
  int32_t more = 0, synerr = 0;
  sqlstmt(gcb, text, &more, &synerr, retquery);
  return synerr != 0 ? SQL_RC_STMTERR : 0;
}

void cleanst(ESPSTMT* st, int32_t freeit) {
  if (!st) return;
  SQL_GCB* gcb = &st->gcb;
  xrholds(1);
  if (st->needterm) {
    st->needterm = 0;
    GuardedRun(CloseQuery, st);
  }
  if (st->doneinit) {
    st->doneinit = 0;
    sqlclos(gcb, 0);
    sqlstt(gcb);
    sqlterm(gcb);
  }
  xrholds(0);
  if (freeit) xmfree(XM_THREAD_POOL, st, sizeof(ESPSTMT));
}

int32_t select_driver(int32_t action, SQLOP* op, int32_t lastrc) {
  auto* drv = static_cast<SQSTEP*>(op->nodeinfo);
  auto* gcb = static_cast<SQL_GCB*>(drv->stephook);
  auto* st = reinterpret_cast<ESPSTMT*>(gcb);
  SQLOP* t = sqwget(op, 0);
  auto* s = static_cast<SQSTEP*>(t->nodeinfo);
  switch (action) {
    case SQX_INIT:
      sqxpush(gcb, op, SQX_OPEN);
      sqxpush(gcb, t, SQX_INIT);
      break;
    case SQX_OPEN:
      if (s->bufleng > 0) {
        s->buf = static_cast<char*>(sqlmem(gcb, s->bufleng, 0));
        drv->source[1] = s->buf;
      }
      sqxpush(gcb, t, SQX_OPEN);
      break;
    case SQX_GETREC:
      if (gcb->opt.restriction.outobs >= 0) {
        int64_t prev = st->outobs.count++;
        if (prev >= st->outobs.max &&
            sqxpaus(gcb, static_cast<const char*>(gcb->str.outobs), gcb->opt.restriction.outobs, &st->outobs)) {
          gcb->srcrc = SQL_RC_ENDDATA;
          break;
        }
      }
      gcb->srcrc = 0;
      sqxpush(gcb, op, -SQX_GETREC);
      sqxpush(gcb, t, SQX_GETREC);
      break;
    case -SQX_GETREC:
      if (lastrc == SQX_RC_EOF) {
        gcb->srcrc = SQL_RC_ENDDATA;
        break;
      }
      if (!st->name) break;  // not described: nothing to copy into
      for (int32_t i = 0; i < s->xsymn; ++i) {
        const SQXSYM& x = s->xsym[i];
        SQPNAME& d = st->name[i];
        if (!d.data || d.len <= 0) continue;
        const char* from = s->buf + x.buf_off;
        if (x.l.type == 2) {
          vzMP(from, x.l.leng, static_cast<char*>(d.data), d.len);
        } else {
          memcpy(d.data, from, (size_t)(x.l.leng < d.len ? x.l.leng : d.len));
        }
      }
      break;
    case SQX_CLOSE:
      sqxpush(gcb, t, SQX_CLOSE);
      break;
    case SQX_TERM:
      break;
    default:
      xpslog("esptdrv: unrecognized action %d.", action);
      return SQX_RC_ERROR;
  }
  return lastrc;
}

int32_t sqlpassi(SQPMODULE* mod) {
  // The parser keeps no statement until one is parsed: each parse names
  // its own control block.
  int32_t rc = SQLPinit(nullptr);
  if (rc == 0) rc = qvacinit();
  if (rc != 0) return rc;
  SQPFUNCTIONS& f = mod->fnc;
  f.connect = Connect;
  f.disconnect = Disconnect;
  f.terminate = Terminate;
  f.prepare = Prepare;
  f.describe = Describe;
  f.fetch = Fetch;
  f.destroy = Destroy;
  f.execute = Execute;
  f.isselect = IsSelect;
  f.isexecute = IsExecute;
  f.interrupt = Interrupt;
  return 0;
}
