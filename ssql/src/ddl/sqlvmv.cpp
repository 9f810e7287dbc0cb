// Materialized views: the check of a refresh record, the refresh context
// and thread, the refresh itself, the index statements, the question
// whether a member is a materialized view, and the process's count of
// running refresh threads (see sqlview.h).
//
// The refresh thread is made by the thread service (its own formatter,
// libraries and pool; the reader's identity), detached, and counted under
// `gReg.mu`: its wait before the refresh is a timed condition wait on
// `gReg.cv`, which sqlvmvstop cuts short at shutdown.  Everything it
// allocates beyond its pool is on the process heap and freed at its end,
// with every library it assigned (sqxfreelibs).  No frame here holds an
// object with a destructor.
//
// The end of the process and the mark "refreshing": a thread marks the
// record only while no stop has come (decided under `gReg.mu`), and from
// the mark until its refresh statement starts it owes the record back
// (`gReg.owing`).  A stop in that stretch makes it give the record back,
// current as of its old time, and sqlvmvstop waits for those give-backs
// even past the moment it gives running refreshes, so that an end never
// leaves a view marked by a refresh that had not started.
#include <cerrno>
#include <cfenv>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "hs.h"
#include "hscheck.h"
#include "hsnls.h"
#include "hsqknls.h"
#include "hsutil.h"
#include "qvgcb.h"
#include "sqldisp.h"
#include "sqlgcb.h"
#include "sqlp.h"
#include "sqlrslv.h"
#include "sqlstarutl.h"
#include "sqlstr.h"
#include "sqlview.h"
#include "sqpdrv.h"
#include "sqplog.h"
#include "vv.h"
#include "xc.h"
#include "xh.h"
#include "xm.h"
#include "yp.h"

namespace {

constexpr char kHead[] = "create materialized table ";
constexpr int32_t kIxText = 125;
constexpr int32_t kLockWait = 16;
constexpr int32_t kUnlock = 4;
constexpr int32_t kUpdateMode = 0x4008;
constexpr int32_t kNoMemory = (int32_t)0x80000407;
constexpr int32_t kStopped = (int32_t)0x80010005;
// The hook's status of a thread that ended without refreshing.
constexpr int32_t kNothing = 1;
// How long the end waits, past its moment, for the records still owed
// back (a lock, a read and a write each).
constexpr int32_t kGiveBackMs = 10000;

struct Registry {
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cv;
  bool cvmade = false;
  bool stopping = false;
  int32_t running = 0;
  int32_t owing = 0;  // threads that marked a record and owe it back
  sqlvmvhook_t hook = nullptr;
  void* hookdata = nullptr;
};
Registry gReg;

}  // namespace

std::atomic<sqlvmvstep_t> sqlvmvstephook{nullptr};

namespace {

// The condition variable waits on the monotonic clock; made once, under
// the mutex.
void MakeCv() {
  if (gReg.cvmade) return;
  pthread_condattr_t a;
  pthread_condattr_init(&a);
  pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
  pthread_cond_init(&gReg.cv, &a);
  pthread_condattr_destroy(&a);
  gReg.cvmade = true;
}

bool NameChar(char c, bool first) {
  if (c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return !first && c >= '0' && c <= '9';
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// Ends the context's copies of the libraries.
void FreeLib(SQLMV_LIB* l) {
  if (l->phys) free(l->phys);
  if (l->opts) {
    memset(l->opts, 0, strlen(l->opts));
    free(l->opts);
  }
  memset(l, 0, sizeof *l);
}

// The library `libref` of the calling thread into `out`: 0, xhlinfo's
// status, or kNoMemory.
int32_t KeepLib(const char* libref, SQLMV_LIB* out) {
  XHLINFO info;
  memset(&info, 0, sizeof info);
  memcpy(info.libname, libref, 8);
  int32_t rc = xhlinfo(&info);
  if (rc != 0) return rc;
  memcpy(out->libref, libref, 8);
  memcpy(out->engname, info.engname, 8);
  if (info.phs_name && info.phs_len > 0) {
    out->phys = static_cast<char*>(malloc((size_t)info.phs_len));
    if (!out->phys) return kNoMemory;
    memcpy(out->phys, info.phs_name, (size_t)info.phs_len);
    out->physl = info.phs_len;
  }
  if (info.conn_string) {
    out->opts = strdup(info.conn_string);
    if (!out->opts) return kNoMemory;
  }
  return 0;
}

char* CopyText(const SQPTEXT& t) {
  if (t.len <= 0 || !t.txt) return nullptr;
  char* p = static_cast<char*>(malloc((size_t)t.len + 1));
  if (!p) return nullptr;
  memcpy(p, t.txt, (size_t)t.len);
  p[t.len] = '\0';
  return p;
}

// Frees the connection copy's own fields and the copy.
void FreeConnection(SQPCONNECT* c) {
  if (!c) return;
  if (c->options.txt) free(c->options.txt);
  if (c->deflibopts.txt) {
    memset(c->deflibopts.txt, 0, (size_t)c->deflibopts.len);
    free(c->deflibopts.txt);
  }
  free(c->defeng);
  if (c->sqluser) {
    memset(c->sqluser, 0, sizeof *c->sqluser);
    free(c->sqluser);
  }
  free(c->acldir);
  free(c);
}

// The connection copy of the statement's connection `s`.
SQPCONNECT* CopyConnection(const SQPCONNECT* s) {
  auto* c = static_cast<SQPCONNECT*>(calloc(1, sizeof(SQPCONNECT)));
  if (!c) return nullptr;
  memcpy(c->tag, s->tag, sizeof c->tag);
  c->dbms = s->dbms;
  c->alias = s->alias;
  c->maxthreads = s->maxthreads;
  c->grammar = s->grammar;
  c->mvrefreshtime = s->mvrefreshtime;
  c->encoding_cei = s->encoding_cei;
  memcpy(c->locale, s->locale, sizeof c->locale);
  bool ok = true;
  if (s->options.len > 0 && s->options.txt) {
    c->options.txt = CopyText(s->options);
    c->options.len = s->options.len;
    ok = c->options.txt != nullptr;
  }
  if (ok && s->deflibopts.len > 0 && s->deflibopts.txt) {
    c->deflibopts.txt = CopyText(s->deflibopts);
    c->deflibopts.len = s->deflibopts.len;
    ok = c->deflibopts.txt != nullptr;
  }
  c->defeng = static_cast<char*>(malloc(8));
  if (c->defeng) {
    if (s->defeng)
      memcpy(c->defeng, s->defeng, 8);
    else
      memset(c->defeng, ' ', 8);
  }
  ok = ok && c->defeng;
  if (ok && s->sqluser) {
    c->sqluser = static_cast<PSTOKEN*>(malloc(sizeof(PSTOKEN)));
    if (c->sqluser) memcpy(c->sqluser, s->sqluser, sizeof(PSTOKEN));
    ok = c->sqluser != nullptr;
  }
  if (ok && s->acldir) {
    c->acldir = strdup(s->acldir);
    ok = c->acldir != nullptr;
  }
  if (!ok) {
    FreeConnection(c);
    return nullptr;
  }
  return c;
}

// Assigns library `l` in the calling thread under `libref` with the engine
// the reading thread had it with (the connection copy's default engine is
// lent for the call).
int32_t AssignLib(SQL_GCB* gcb, SQPCONNECT* con, const char* libref, const SQLMV_LIB& l) {
  char eng[8];
  memcpy(eng, con->defeng, 8);
  memcpy(con->defeng, l.engname, 8);
  int32_t rc = sqxlibasgn(gcb, libref, l.opts ? l.opts : "", l.phys, l.physl);
  memcpy(con->defeng, eng, 8);
  return rc;
}

// Opens the view member for update (the lockable mode) in the private
// library: 0 with *xc, or the open's status.
int32_t OpenView(const SQLMV_RFRSH* vc, XC_FID** xc) {
  XCOPSTR opn;
  memset(&opn, 0, sizeof opn);
  memcpy(opn.fn.lib.libref, vc->libref, 8);
  memset(opn.fn.mem.name, ' ', sizeof opn.fn.mem.name);
  memcpy(opn.fn.mem.name, vc->view.name, (size_t)vc->view.len);
  opn.fn.mem.len = vc->view.len;
  memcpy(opn.fn.type, SQLVIEW_TYPE, 8);
  opn.mode = kUpdateMode;
  opn.max_rc = 1;
  opn.flags = -1;
  *xc = nullptr;
  int32_t rc = xcopen2(xc, &opn);
  if (rc < 0 && *xc) {
    xcclose(*xc, 0);
    *xc = nullptr;
  }
  return rc < 0 ? rc : (*xc ? 0 : SQL_RC_VIEWREAD);
}

// The view header and the record's offset: 0, or a failure.
int32_t FindRecord(XC_FID* xc, int64_t* mvoffset) {
  SQLVIEW_HDR hdr;
  int32_t rc = ReadViewHeader(xc, &hdr);
  if (rc != 0) return rc < 0 ? rc : SQL_RC_VIEWREAD;
  if (hdr.mvoffset < SQLVIEW_TREEOFF || hdr.mvoffset > ((int64_t)1 << 40)) return SQL_RC_VIEWREAD;
  *mvoffset = hdr.mvoffset;
  return 0;
}

// Reads the record's SQLMV_RECLEN bytes at `at`: 0 or a failure.
int32_t ReadRecord(XC_FID* xc, int64_t at, SQLMV_HDR* mv) {
  int32_t rc = xcpoint(xc, at);
  if (rc == 0) rc = xcread(xc, mv, SQLMV_RECLEN);
  return rc == 0 ? 0 : (rc < 0 ? rc : SQL_RC_VIEWREAD);
}

// Writes the record at `at` under the member's lock: the first failure,
// else the unlock's status.
int32_t WriteRecord(XC_FID* xc, int64_t at, const SQLMV_HDR* mv) {
  int32_t rc = xclock(xc, kLockWait);
  if (rc != 0) return rc;
  int32_t wrc = xcpoint(xc, at);
  if (wrc == 0) wrc = xcwrite(xc, mv, SQLMV_RECLEN);
  const int32_t urc = xclock(xc, kUnlock);
  return wrc != 0 ? wrc : urc;
}

// The test hook at `step` of a refresh thread.
void At(int32_t step) {
  if (sqlvmvstep_t f = sqlvmvstephook.load()) f(step);
}

// Waits `secs` seconds unless a shutdown comes first: false when it came.
bool Wait(int32_t secs) {
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += secs;
  pthread_mutex_lock(&gReg.mu);
  while (!gReg.stopping) {
    if (pthread_cond_timedwait(&gReg.cv, &gReg.mu, &until) == ETIMEDOUT) break;
  }
  const bool go = !gReg.stopping;
  pthread_mutex_unlock(&gReg.mu);
  return go;
}

bool Stopping() {
  pthread_mutex_lock(&gReg.mu);
  const bool s = gReg.stopping;
  pthread_mutex_unlock(&gReg.mu);
  return s;
}

// The record this thread marked refreshing, given back: with `current`
// (a refresh given up at shutdown) current again as of its old time, so
// that the next reader finds the newer source and starts a refresh; else
// (a refresh that failed) refreshing still, for good, without its owner.
// True when the record is no longer marked by this thread.
bool GiveBack(SQLMV_RFRSH* vc, int64_t at, bool current) {
  At(SQLMV_STEP_GIVEBACK);
  XC_FID* xc = nullptr;
  if (OpenView(vc, &xc) != 0) return false;
  SQLMV_HDR* mv = static_cast<SQLMV_HDR*>(calloc(1, SQLMV_RECLEN));
  bool done = false;
  if (mv && xclock(xc, kLockWait) == 0) {
    if (ReadRecord(xc, at, mv) == 0) {
      done = !(mv->flags & SQLMV_REFRESH) || sqlvmvmine(mv) == 0;
      if (!done) {
        if (current) mv->flags = (mv->flags & ~(SQLMV_REFRESH | SQLMV_STALE)) | SQLMV_CURRENT;
        sqlvmvunmark(mv);
        done = xcpoint(xc, at) == 0 && xcwrite(xc, mv, SQLMV_RECLEN) == 0;
      }
    }
    if (xclock(xc, kUnlock) != 0) done = false;
  }
  free(mv);
  xcclose(xc, 0);
  return done;
}

// The end of a thread: the hook, then the count.
void Done(const SQLMV_RFRSH* vc, int32_t rc, sqp_log_t* log) {
  char name[33];
  const int32_t n = vc->view.len < 0 ? 0 : (vc->view.len > 32 ? 32 : vc->view.len);
  memcpy(name, vc->view.name, (size_t)n);
  name[n] = '\0';
  char* text = nullptr;
  if (log) log->mt.getlog(log, nullptr, 0, &text);
  // A refresh that fails leaves the view stale: why goes to the server log.
  if (rc < 0) hsprint("Materialized view %s was not refreshed (status 0x%08x):\n%s", name, (unsigned)rc, text ? text : "");
  pthread_mutex_lock(&gReg.mu);
  sqlvmvhook_t hook = gReg.hook;
  void* data = gReg.hookdata;
  pthread_mutex_unlock(&gReg.mu);
  if (hook) hook(data, name, rc, text ? text : "");
}

}  // namespace

int32_t sqlvmvowner(const SQLMV_HDR* mv, const char* view, int32_t viewlen, const char** why) {
  const char* dummy = nullptr;
  if (!why) why = &dummy;
  *why = nullptr;
  if (viewlen < 1 || viewlen > 31) {
    *why = "the view's name";
    return SQL_RC_MVBAD;
  }
  // The table: "." and the view's name.
  if (mv->mvname.len != viewlen + 1 || mv->mvname.name[0] != '.') {
    *why = "the table's name";
    return SQL_RC_MVBAD;
  }
  for (int32_t i = 0; i < viewlen; ++i)
    if (Lower(mv->mvname.name[i + 1]) != Lower(view[i])) {
      *why = "the table's name";
      return SQL_RC_MVBAD;
    }
  return 0;
}

int32_t sqlvmvcheck(const SQLMV_HDR* mv, const char* view, int32_t viewlen, const char** why) {
  const char* dummy = nullptr;
  if (!why) why = &dummy;
  if (int32_t rc = sqlvmvowner(mv, view, viewlen, why); rc != 0) return rc;
  const char* nul = static_cast<const char*>(memchr(mv->text, '\0', sizeof mv->text));
  if (!nul) {
    *why = "the refresh statement has no end";
    return SQL_RC_MVBAD;
  }
  const size_t tl = (size_t)(nul - mv->text);
  const size_t hl = sizeof kHead - 1;
  if (tl < hl + (size_t)viewlen + 2 || memcmp(mv->text, kHead, hl) != 0) {
    *why = "not the view's refresh statement";
    return SQL_RC_MVBAD;
  }
  for (int32_t i = 0; i <= viewlen; ++i)
    if (Lower(mv->text[hl + (size_t)i]) != Lower(mv->mvname.name[i])) {
      *why = "not the view's refresh statement";
      return SQL_RC_MVBAD;
    }
  if (mv->text[hl + (size_t)viewlen + 1] != ' ') {
    *why = "not the view's refresh statement";
    return SQL_RC_MVBAD;
  }
  // One statement: no ";" outside quotes but a last one; no control bytes
  // but blanks, tabs and line ends.
  char quote = 0;
  for (size_t i = 0; i < tl; ++i) {
    const unsigned char c = (unsigned char)mv->text[i];
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      *why = "a control character in the refresh statement";
      return SQL_RC_MVBAD;
    }
    if (quote) {
      if (c == (unsigned char)quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = (char)c;
    } else if (c == ';') {
      for (size_t j = i + 1; j < tl; ++j)
        if (mv->text[j] != ' ' && mv->text[j] != '\t' && mv->text[j] != '\n' && mv->text[j] != '\r') {
          *why = "more than one statement";
          return SQL_RC_MVBAD;
        }
      break;
    }
  }
  if (mv->numindex < 0 || mv->numindex > SQLMV_MAXINDEX) {
    *why = "the number of indexes";
    return SQL_RC_MVBAD;
  }
  for (int32_t k = 0; k < mv->numindex; ++k) {
    const int32_t l = mv->ixnlen[k];
    if (l < 1 || l > 32) {
      *why = "an index name's length";
      return SQL_RC_MVBAD;
    }
    for (int32_t i = 0; i < l; ++i)
      if (!NameChar(mv->ixname[k][i], i == 0)) {
        *why = "an index name";
        return SQL_RC_MVBAD;
      }
  }
  return 0;
}

int32_t CreateIndexText(const SQLMV_HDR* mvhdr, int32_t nindex, char* ixtext) {
  ixtext[0] = '\0';
  if (nindex < 0 || nindex >= SQLMV_MAXINDEX || nindex >= mvhdr->numindex) return -1;
  const int32_t l = mvhdr->ixnlen[nindex];
  const int32_t tl = mvhdr->mvname.len;
  if (l < 1 || l > 32 || tl < 2 || tl > 32 || mvhdr->mvname.name[0] != '.') return -1;
  for (int32_t i = 0; i < l; ++i)
    if (!NameChar(mvhdr->ixname[nindex][i], i == 0)) return -1;
  for (int32_t i = 1; i < tl; ++i)
    if (!NameChar(mvhdr->mvname.name[i], false)) return -1;
  // 13 + 32 + 4 + 32 + 1 + 32 + 2 + 1 = 117 bytes at most.
  const int n = snprintf(ixtext, kIxText, "create index %.*s on %.*s(%.*s);", (int)l, mvhdr->ixname[nindex], (int)tl,
                         mvhdr->mvname.name, (int)l, mvhdr->ixname[nindex]);
  if (n < 0 || n >= kIxText) {
    ixtext[0] = '\0';
    return -1;
  }
  return 0;
}

// Frees a context the thread was not started for.
static void sqlvmvfree(SQLMV_RFRSH* vc) {
  if (!vc) return;
  FreeConnection(static_cast<SQPCONNECT*>(vc->sqpcon));
  FreeLib(&vc->viewlib);
  for (int32_t i = 0; i < vc->nlibs; ++i) FreeLib(&vc->libs[i]);
  free(vc->libs);
  free(vc);
}

int32_t CreateRefreshContext(SQL_GCB* gcb, SQLDS* ds, XC_FID* xc, const SQLMV_HDR* mv, SQLMV_RFRSH** vc) {
  *vc = nullptr;
  auto* con = static_cast<SQPCONNECT*>(gcb->sqpcon);
  if (!con) return SQL_RC_NOTSUPP;
  auto* c = static_cast<SQLMV_RFRSH*>(calloc(1, sizeof(SQLMV_RFRSH)));
  if (!c) return kNoMemory;
  const int32_t vl = ds->memlen < 0 ? 0 : (ds->memlen > 32 ? 32 : ds->memlen);
  memset(c->view.name, ' ', sizeof c->view.name);
  memcpy(c->view.name, ds->mem, (size_t)vl);
  c->view.len = (int16_t)vl;
  memcpy(c->libref, SQLMV_LIBREF, 8);
  c->wait = con->mvrefreshtime < 0 ? 0 : (con->mvrefreshtime > 86400 ? 86400 : con->mvrefreshtime);
  c->sqpcon = CopyConnection(con);
  int32_t rc = c->sqpcon ? 0 : kNoMemory;
  // The view's own library, as the open settled it.
  if (rc == 0) rc = KeepLib(xc->fn.lib.libref, &c->viewlib);
  if (rc == 0 && mv->numtabs > 0) {
    c->libs = static_cast<SQLMV_LIB*>(calloc((size_t)mv->numtabs, sizeof(SQLMV_LIB)));
    if (!c->libs) rc = kNoMemory;
  }
  for (int32_t i = 0; rc == 0 && i < mv->numtabs; ++i) {
    const char* ref = mv->mvtabs[i].libref;
    bool seen = false;
    for (int32_t k = 0; k < c->nlibs && !seen; ++k) seen = memcmp(c->libs[k].libref, ref, 8) == 0;
    if (seen || memcmp(ref, SQLMV_LIBREF, 8) == 0) continue;
    rc = KeepLib(ref, &c->libs[c->nlibs]);
    if (rc == 0) ++c->nlibs;
  }
  if (rc != 0) {
    sqlvmvfree(c);
    return rc == kNoMemory || rc == (int32_t)0x80010003 ? kNoMemory : rc;
  }
  *vc = c;
  return 0;
}

int32_t sqlvmvstart(SQLMV_RFRSH* vc) {
  pthread_mutex_lock(&gReg.mu);
  MakeCv();
  if (gReg.stopping) {
    pthread_mutex_unlock(&gReg.mu);
    sqlvmvfree(vc);
    return kStopped;
  }
  ++gReg.running;
  pthread_mutex_unlock(&gReg.mu);
  // The end of the process wakes and waits for the threads.
  if (qvendhook.load() != sqlvmvstop) qvendhook.store(sqlvmvstop);
  // Its own formatter, libraries and external files, a pool of its own
  // (the reader's pool goes with the reader), the reader's identity.
  // The thread owns the context from its first instruction: its id is
  // not written back into it.
  pthread_t tid;
  const int32_t rc = vvcthrl(nullptr, 0, RefreshThread, vc, VV_THR_DETACHED, &tid,
                             VV_OWNFMT | VV_OWNLIBREF | VV_OWNEXTF);
  if (rc != 0) {
    pthread_mutex_lock(&gReg.mu);
    --gReg.running;
    pthread_cond_broadcast(&gReg.cv);
    pthread_mutex_unlock(&gReg.mu);
    sqlvmvfree(vc);
  }
  return rc;
}

namespace {

// What the refresh thread holds; each step answers whether the refresh
// goes on, the thread's result set when it does not.
struct Refresh {
  SQLMV_RFRSH* vc;
  SQPCONNECT* con;
  SQL_GCB* gcb;
  ESPCON* ec;
  XC_FID* xc;
  SQLMV_HDR* mv;
  int64_t mvoffset;
  bool assigned;
  bool started;
  bool owes;    // the record is marked by this thread and owed back
  bool marked;  // the record on disk names this thread's process as owner
  int32_t result;
};

// Under the registry's mutex, before the record is marked: false when a
// stop came first (nothing is marked then); else the thread owes the
// record back from now on.
bool Owe(Refresh& r) {
  pthread_mutex_lock(&gReg.mu);
  const bool go = !gReg.stopping;
  if (go) {
    ++gReg.owing;
    r.owes = true;
  }
  pthread_mutex_unlock(&gReg.mu);
  return go;
}

// The record is owed no longer: given back, left, or being refreshed.
void Paid(Refresh& r) {
  if (!r.owes) return;
  pthread_mutex_lock(&gReg.mu);
  --gReg.owing;
  r.owes = false;
  pthread_cond_broadcast(&gReg.cv);
  pthread_mutex_unlock(&gReg.mu);
}

// The refresh statement may start: false when a stop came first (the
// record is still owed back).
bool Begin(Refresh& r) {
  pthread_mutex_lock(&gReg.mu);
  const bool go = !gReg.stopping;
  pthread_mutex_unlock(&gReg.mu);
  if (go) Paid(r);
  return go;
}

// Sets the result of a failed call: its own status, or `other` for a
// warning.
bool Failed(Refresh& r, int32_t rc, int32_t other) {
  r.result = rc < 0 ? rc : other;
  return false;
}

// Steps 1 and 2: the control block and the memory log.
bool SetUpBlock(Refresh& r) {
  SQPCONNECT* con = r.con;
  r.gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
  if (!r.gcb) {
    xpslog("sqlview:RefreshThread: HSMALLOC failed\n");
    r.result = kNoMemory;
    return false;
  }
  SQL_GCB* gcb = r.gcb;
  memcpy(gcb->yow.tag, "SQLGCB", 6);
  if (sqlinit(gcb) != 0) return false;
  r.started = true;
  gcb->sqpcon = con;
  gcb->sqluser = con->sqluser;
  gcb->acldir = con->acldir;
  if (sqlsti(gcb) != 0) return false;
  if (sqpmakelog(SQP_LOG_MEMORY, &con->log) != 0) {
    con->log = nullptr;
    return false;
  }
  con->log->mt.pushlog(con->log);
  return true;
}

// Steps 3 to 5: the view's library, private to the thread, and the
// sources'; the default library and the copy's encoding.
bool AssignLibraries(Refresh& r) {
  SQLMV_RFRSH* vc = r.vc;
  SQPCONNECT* con = r.con;
  r.assigned = true;
  int32_t rc = AssignLib(r.gcb, con, vc->libref, vc->viewlib);
  for (int32_t i = 0; rc == 0 && i < vc->nlibs; ++i) rc = AssignLib(r.gcb, con, vc->libs[i].libref, vc->libs[i]);
  if (rc != 0) {
    xpslog("sqlview:RefreshThread: sqxlibasgn failed\n");
    xprlog(rc);
    return Failed(r, rc, SQL_RC_MVBAD);
  }
  XHLINFO info;
  memset(&info, 0, sizeof info);
  memcpy(info.libname, vc->libref, 8);
  rc = xhlinfo(&info);
  if (rc != 0) {
    xpslog("sqlview:RefreshThread: xhlinfo failed\n");
    return Failed(r, rc, SQL_RC_MVBAD);
  }
  xhdeflib(vc->libref);
  if (info.attrib && info.attrib->encoding_cei == (int32_t)U_INVALID_CE) {
    con->encoding_cei = (int32_t)U_INVALID_CE;
    memcpy(con->locale, info.attrib->locale, sizeof con->locale);
  } else {
    con->encoding_cei = (int32_t)U_ASCII_CE;
    memset(con->locale, ' ', sizeof con->locale);
  }
  return true;
}

// Steps 6 to 8: the driver connection state, its language environment and
// the grammar.
bool SetUpDriver(Refresh& r) {
  SQPCONNECT* con = r.con;
  SQL_GCB* gcb = r.gcb;
  r.ec = static_cast<ESPCON*>(calloc(1, sizeof(ESPCON)));
  ESPCON* ec = r.ec;
  if (!ec) {
    xpslog("sqlview:RefreshThread: HSMALLOC failed\n");
    r.result = kNoMemory;
    return false;
  }
  pthread_mutex_init(&ec->ptlock, nullptr);
  con->engine = ec;
  pthread_mutex_init(&con->stlock, nullptr);
  int32_t rc;
  if (con->encoding_cei == (int32_t)U_INVALID_CE)
    rc = hsnlsgetenv((hs_nlscei_t)U_ASCII_CE, "ASCII", 5, 0, &ec->conenv);
  else
    rc = hsnlsgetenv((hs_nlscei_t)con->encoding_cei, con->locale, (int)sizeof con->locale, 0, &ec->conenv);
  if (rc != 0) {
    xpslog("sqlview:RefreshThread: hsnlsgetenv failed\n");
    ec->conenv = nullptr;
    return Failed(r, rc, SQL_RC_MVBAD);
  }
  gcb->whenv.targenv = gcb->whenv.dataenv = ec->conenv;
  gcb->xfenv.targenv = gcb->xfenv.dataenv = ec->conenv;
  int bit = 0;
  SQLPsetgrammar("ryxo", &bit);
  con->grammar = 0;
  gcb->opt.grammar = bit;
  return true;
}

// Step 9: the view's record, as it is now.
bool ReadView(Refresh& r) {
  int32_t rc = OpenView(r.vc, &r.xc);
  if (rc != 0) {
    xpslog("sqlview:RefreshThread: xcopen2 failed\n");
    xprlog(rc);
    return Failed(r, rc, SQL_RC_MVBAD);
  }
  r.mv = static_cast<SQLMV_HDR*>(calloc(1, SQLMV_RECLEN));
  if (!r.mv) {
    xpslog("sqlview:RefreshThread: HSMALLOC failed\n");
    r.result = kNoMemory;
    return false;
  }
  rc = FindRecord(r.xc, &r.mvoffset);
  if (rc == 0) rc = ReadRecord(r.xc, r.mvoffset, r.mv);
  if (rc != 0) {
    xpslog("sqlview:RefreshThread: xcread failed\n");
    return Failed(r, rc, SQL_RC_MVBAD);
  }
  return true;
}

// Step 10: the record marked refreshing, decided on the record as read
// again under the lock, so that of two threads only one refreshes.
bool MarkRefreshing(Refresh& r) {
  SQLMV_RFRSH* vc = r.vc;
  XC_FID* xc = r.xc;
  SQLMV_HDR* mv = r.mv;
  int32_t rc = xclock(xc, kLockWait);
  if (rc != 0) {
    xpslog("sqlview:RefreshThread: xclock WRITEWAIT failed\n");
    return Failed(r, rc, SQL_RC_MVBAD);
  }
  rc = ReadRecord(xc, r.mvoffset, mv);
  // A record left refreshing by a process that ended during its refresh
  // is taken over.
  if (rc != 0 || (!(mv->flags & SQLMV_CURRENT) && sqlvmvorphan(mv, nullptr) != 1)) {
    xclock(xc, kUnlock);
    if (rc != 0) {
      xpslog("sqlview:RefreshThread: xcread failed\n");
      return Failed(r, rc, SQL_RC_MVBAD);
    }
    if (!(mv->flags & (SQLMV_REFRESH | SQLMV_STALE))) {
      xpslog("sqlview:RefreshThread: Bad MV state=%d\n", (int)mv->flags);
      r.result = SQL_RC_MVBAD;
    }
    // Else another thread refreshes the view.
    return false;
  }
  const char* why = nullptr;
  if (sqlvmvcheck(mv, vc->view.name, vc->view.len, &why) != 0) {
    xpslog("%1zMaterialized view %.*s is not refreshed: its record is damaged (%s).", (int)vc->view.len,
           vc->view.name, why);
    xclock(xc, kUnlock);
    r.result = SQL_RC_MVBAD;
    return false;
  }
  // The end of the process came first: the record stays as it is.
  if (!Owe(r)) {
    xclock(xc, kUnlock);
    return false;
  }
  mv->flags = (mv->flags & ~SQLMV_CURRENT) | SQLMV_REFRESH;
  sqlvmvmark(mv);
  rc = xcpoint(xc, r.mvoffset);
  if (rc == 0) rc = xcwrite(xc, mv, SQLMV_RECLEN);
  r.marked = rc == 0;
  if (rc != 0) {
    xpslog("sqlview:RefreshThread: xcwrite failed\n");
    xclock(xc, kUnlock);
    return Failed(r, rc, SQL_RC_MVBAD);
  }
  rc = xclock(xc, kUnlock);
  if (rc != 0) {
    xpslog("sqlview:RefreshThread: xclock UNLOCK failed\n");
    return Failed(r, rc, SQL_RC_MVBAD);
  }
  return true;
}

// Step 11: the wait, with the member closed, then the refresh; the end of
// the process gives the view back unrefreshed.
void WaitAndRefresh(Refresh& r) {
  SQLMV_RFRSH* vc = r.vc;
  int32_t rc;
  if (vc->wait != 0) {
    xcclose(r.xc, 0);
    r.xc = nullptr;
    if (!Wait(vc->wait)) {
      if (GiveBack(vc, r.mvoffset, true)) r.marked = false;
      Paid(r);
      return;
    }
    rc = OpenView(vc, &r.xc);
    if (rc != 0) {
      xpslog("sqlview:RefreshThread: xcopen2 failed\n");
      xprlog(rc);
      Failed(r, rc, SQL_RC_MVBAD);
      return;
    }
    int64_t again = 0;
    rc = FindRecord(r.xc, &again);
    if (rc != 0 || again != r.mvoffset) {
      Failed(r, rc, SQL_RC_VIEWREAD);
      return;
    }
  }
  if (!Begin(r)) {
    xcclose(r.xc, 0);
    r.xc = nullptr;
    if (GiveBack(vc, r.mvoffset, true)) r.marked = false;
    Paid(r);
    return;
  }
  At(SQLMV_STEP_REFRESH);
  hsteststop("mv-refresh");  // the record marked, the refresh not run
  rc = xcpoint(r.xc, r.mvoffset);
  if (rc == 0) rc = sqlvrfmv(r.gcb, r.xc, r.mv);
  // Written: current, without an owner.
  if (rc >= 0) r.marked = false;
  if (rc < 0) xpslog("sqlview:RefreshThread: sqlvrfmv failed\n");
  r.result = rc < 0 ? rc : 0;
}

// Step 12: everything goes, the libraries too; the thread's end is
// counted.
void TearDown(Refresh& r) {
  SQPCONNECT* con = r.con;
  if (r.xc) xcclose(r.xc, 0);
  r.xc = nullptr;
  // A refresh that failed leaves the view refreshing, but not as a
  // refresh still running.
  if (r.marked) GiveBack(r.vc, r.mvoffset, false);
  free(r.mv);
  if (r.assigned) sqxfreelibs(r.gcb);
  Paid(r);
  Done(r.vc, r.result, con->log);
  if (ESPCON* ec = r.ec) {
    pthread_mutex_destroy(&con->stlock);
    if (ec->conenv && ec->conenv->nls_release) ec->conenv->nls_release(ec->conenv);
    pthread_mutex_destroy(&ec->ptlock);
    free(ec);
    con->engine = nullptr;
  }
  if (r.gcb) {
    if (r.started) {
      sqlstt(r.gcb);
      sqlterm(r.gcb);
    }
    free(r.gcb);
  }
  if (con->log) con->log->mt.closelog(con->log);
  con->log = nullptr;
  sqlvmvfree(r.vc);
  pthread_mutex_lock(&gReg.mu);
  --gReg.running;
  pthread_cond_broadcast(&gReg.cv);
  pthread_mutex_unlock(&gReg.mu);
}

}  // namespace

void* RefreshThread(void* arg) {
  auto* vc = static_cast<SQLMV_RFRSH*>(arg);
  Refresh r{vc, static_cast<SQPCONNECT*>(vc->sqpcon), nullptr, nullptr, nullptr, nullptr, 0, false, false, false,
            false, kNothing};
  vc->tid = pthread_self();
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
  At(SQLMV_STEP_START);
  // A thread the end of the process overtook sets nothing up.
  if (!Stopping() && SetUpBlock(r) && AssignLibraries(r) && SetUpDriver(r) && ReadView(r)) {
    At(SQLMV_STEP_READ);
    if (MarkRefreshing(r)) {
      At(SQLMV_STEP_MARKED);
      WaitAndRefresh(r);
    }
  }
  TearDown(r);
  return arg;
}

int32_t sqlvrfmv(SQL_GCB* gcb, XC_FID* xc, SQLMV_HDR* mv) {
  auto* con = static_cast<SQPCONNECT*>(gcb->sqpcon);
  if (con && con->log) con->log->mt.pushlog(con->log);
  int64_t at = 0;
  int32_t rc = xcnote(xc, &at);
  if (rc != 0) return rc < 0 ? rc : SQL_RC_VIEWREAD;
  // The view's name is the table's without its ".".
  const char* why = nullptr;
  const int32_t vl = mv->mvname.len - 1;
  if (vl < 1 || sqlvmvcheck(mv, mv->mvname.name + 1, vl, &why) != 0) {
    xpslog("%1zThe refresh record of materialized view %.*s is damaged (%s).", vl < 0 ? 0 : (int)vl,
           mv->mvname.name + 1, why ? why : "the table's name");
    return SQL_RC_MVBAD;
  }
  int64_t rows = 0;
  rc = sqldexec(gcb, mv->text, (int32_t)strlen(mv->text), &rows);
  if (rc < 0) {
    xpslog("sqlview:sqlvrfmv: %s failed\n", mv->text);
    return rc;
  }
  for (int32_t k = 0; k < mv->numindex; ++k) {
    char ixtext[kIxText];
    if (CreateIndexText(mv, k, ixtext) != 0) break;
    const int32_t irc = sqldexec(gcb, ixtext, (int32_t)strlen(ixtext), &rows);
    if (irc < 0) {
      xpslog("sqlview:sqlvrfmv: %s failed\n", ixtext);
      break;
    }
  }
  mv->flags = (mv->flags & ~(SQLMV_REFRESH | SQLMV_STALE)) | SQLMV_CURRENT;
  mv->modtime = hsdttme();
  sqlvmvunmark(mv);
  return WriteRecord(xc, at, mv);
}

int32_t sqlvmvew(SQLOP* tnode) {
  if (!tnode || tnode->code != SQL_TABL) return 0;
  const int32_t ml = tnode->u.tleaf.memlen < 0 ? 0 : (tnode->u.tleaf.memlen > 32 ? 32 : tnode->u.tleaf.memlen);
  char lib[9];
  int32_t ll = 0;
  while (ll < 8 && tnode->u.tleaf.lib[ll] != ' ' && tnode->u.tleaf.lib[ll] != '\0') {
    lib[ll] = tnode->u.tleaf.lib[ll];
    ++ll;
  }
  lib[ll] = '\0';
  XCOPSTR opn;
  memset(&opn, 0, sizeof opn);
  memcpy(opn.fn.lib.libref, tnode->u.tleaf.lib, 8);
  memset(opn.fn.mem.name, ' ', sizeof opn.fn.mem.name);
  memcpy(opn.fn.mem.name, tnode->u.tleaf.mem, (size_t)ml);
  opn.fn.mem.len = (int16_t)ml;
  memcpy(opn.fn.type, SQLVIEW_TYPE, 8);
  opn.mode = XC_INPUT;
  opn.max_rc = 1;
  if (tnode->u.tleaf.pw) memcpy(opn.auth, tnode->u.tleaf.pw, sizeof opn.auth);
  XC_FID* fid = nullptr;
  int32_t rc = xcopen2(&fid, &opn);
  memset(opn.auth, 0, sizeof opn.auth);
  YO_VHD vhd;
  if (rc >= 0 && fid) rc = xcread(fid, &vhd, sizeof vhd);
  if (fid) xcclose(fid, 0);
  if (rc != 0 || !fid) {
    xpmlog(3, 609, lib, (int)ml, tnode->u.tleaf.mem);
    return 0;
  }
  return memcmp(vhd.engine, SQLVIEW_ENGINE, 8) == 0 && (vhd.acc_flags & SQLVIEW_MATERIALIZED) ? 1 : 0;
}

int32_t sqlvmvstop(int32_t ms) {
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += ms / 1000;
  until.tv_nsec += (long)(ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&gReg.mu);
  MakeCv();
  gReg.stopping = true;
  pthread_cond_broadcast(&gReg.cv);
  while (gReg.running > 0)
    if (pthread_cond_timedwait(&gReg.cv, &gReg.mu, &until) == ETIMEDOUT) break;
  // Past the moment: a record marked by a thread whose refresh had not
  // started is given back by it first (it saw the stop), so that none is
  // left marked by a refresh that never ran.
  if (gReg.owing > 0) {
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += kGiveBackMs / 1000;
    while (gReg.owing > 0)
      if (pthread_cond_timedwait(&gReg.cv, &gReg.mu, &until) == ETIMEDOUT) break;
  }
  const int32_t left = gReg.running;
  pthread_mutex_unlock(&gReg.mu);
  return left;
}

void sqlvmvallow(void) {
  pthread_mutex_lock(&gReg.mu);
  gReg.stopping = false;
  pthread_mutex_unlock(&gReg.mu);
}

int32_t sqlvmvstopping(void) {
  pthread_mutex_lock(&gReg.mu);
  const int32_t s = gReg.stopping ? 1 : 0;
  pthread_mutex_unlock(&gReg.mu);
  return s;
}

int32_t sqlvmvrunning(void) {
  pthread_mutex_lock(&gReg.mu);
  const int32_t n = gReg.running;
  pthread_mutex_unlock(&gReg.mu);
  return n;
}

void sqlvmvwatch(sqlvmvhook_t fn, void* data) {
  pthread_mutex_lock(&gReg.mu);
  gReg.hook = fn;
  gReg.hookdata = data;
  pthread_mutex_unlock(&gReg.mu);
}
