// The proxy command (65): halt, resume, cancel, interrupt and shut down the
// connection that the operator controls, and the debug commands on a
// halted connection; in record-level mode cancel, interrupt and disconnect
// the selected user.
//
// The halt state of a connection is only recorded here, under its oplock,
// and the client thread is woken through the operator pipe; the client
// thread applies it (qvhalt.cpp).  Cancel and shutdown of a per-client
// process act after the reply has been sent.
//
// Locks: QVDGCBLOCK first (it keeps the connection block listed, so alive,
// and guards opcontrol), then the block's oplock, or its yhelock and a
// library's yoelock for the interrupt and the dumps.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dauio.h"
#include "hs.h"
#include "ixbld.h"
#include "ixfw.h"
#include "qvopint.h"
#include "qvsock.h"
#include "qvzul.h"

namespace {

// The request fields of DS_PROXY_CMD.
struct ProxyReq {
  int32_t cmd;
  int32_t step;
  int32_t id;
  int32_t dump;
  char* debug;  // NUL-terminated copy of the debug text, null when none
};

// The operator lock of a block, taken unless this thread holds it.
struct OpHold {
  QVDGCB* gcb;
  bool took;
};

OpHold Hold(QVDGCB* gcb) {
  bool take = __atomic_load_n(&gcb->oplocktid, __ATOMIC_SEQ_CST) != gettid();
  if (take) qv::OpLock(gcb);
  return {gcb, take};
}

void Release(const OpHold& h) {
  if (h.took) qv::OpUnlock(h.gcb);
}

// Wakes the client thread: one byte on the operator pipe.
void Wake(QVDGCB* gcb) {
  if (gcb->oppipe[1] < 0) return;
  char c = 0;
  ssize_t n;
  do {
    n = write(gcb->oppipe[1], &c, 1);
  } while (n < 0 && errno == EINTR);
}

// --------------------------------------------------------------- names

// A name of the debug text into a blank-filled field of `size` characters,
// upper-cased and cut at the field size: "*" gives "_ALL_".  Characters
// used.
int GetName(const char* word, int wlen, char* field, int size) {
  memset(field, ' ', (size_t)size);
  if (wlen == 1 && word[0] == '*') {
    memcpy(field, "_ALL_", 5);
    return 8;
  }
  int n = wlen < size ? wlen : size;
  for (int i = 0; i < n; ++i) field[i] = (char)toupper((unsigned char)word[i]);
  return n;
}

// A blank-padded name up to its first blank, at most 8 characters, ended
// with a NUL (text holds 9).
void NullName(const char* name, char* text) {
  int n = 0;
  while (n < 8 && name[n] != ' ' && name[n] != '\0') {
    text[n] = name[n];
    ++n;
  }
  text[n] = '\0';
}

void LowerCase(char* text) {
  for (; *text; ++text) *text = (char)tolower((unsigned char)*text);
}

int NameLen(const U_SNAME& n) { return n.len < 0 ? 0 : (n.len > U_SNAMELEN ? U_SNAMELEN : n.len); }

// Splits the next "."-separated name off *text: its start and length; the
// text then points behind the dot (or at the end).
void NextName(const char** text, const char** name, int* len) {
  const char* p = *text;
  const char* dot = strchr(p, '.');
  *name = p;
  *len = dot ? (int)(dot - p) : (int)strlen(p);
  *text = dot ? dot + 1 : p + *len;
}

bool IsAll(const char* name, int len) { return len == 1 && name[0] == '*'; }

// A member name of the debug text against an open member: same length,
// case-insensitive.
bool SameMember(const char* name, int len, const U_SNAME& member) {
  return NameLen(member) == len && strncasecmp(member.name, name, (size_t)len) == 0;
}

// ---------------------------------------------------------- dump lines

unsigned long Addr(const void* p) { return (unsigned long)(uintptr_t)p; }

void PrintYHE(QV_YHEHDL* yhe) {
  char lib[9];
  NullName(yhe->libname, lib);
  hsprint("LIBREF=%s\n", lib);
  hsprint("-qv_yhehdl_t=0x%lx\n", Addr(yhe));
  hsprint("-acl_handle=0x%lx\n", Addr(yhe->acl));
  pthread_mutex_lock(&yhe->yoelock);
  if (!hslempty(&yhe->yoelist)) {
    hsprint("-Open data sets\n");
    for (QV_LIST* l = yhe->yoelist.next; l != &yhe->yoelist; l = l->next) {
      QV_YOEHDL* yoe = reinterpret_cast<QV_YOEHDL*>(l);
      char type[9];
      NullName(yoe->memtype, type);
      hsprint("-DATASET=%.*s.%s qv_yoehdl_t=0x%lx\n", NameLen(yoe->memname), yoe->memname.name, type, Addr(yoe));
    }
  }
  if (!hslempty(&yhe->ycelist)) {
    hsprint("-Open utility files\n");
    for (QV_LIST* l = yhe->ycelist.next; l != &yhe->ycelist; l = l->next) {
      QV_YCEHDL* yce = reinterpret_cast<QV_YCEHDL*>(l);
      char type[9];
      NullName(yce->memtype, type);
      hsprint("-FILE=%.*s.%s qv_ycehdl_t=0x%lx\n", NameLen(yce->memname), yce->memname.name, type, Addr(yce));
    }
  }
  pthread_mutex_unlock(&yhe->yoelock);
}

void PrintYOE(QV_YHEHDL* yhe, QV_YOEHDL* yoe) {
  char lib[9];
  NullName(yhe->libname, lib);
  hsprint("DATASET=%s.%.*s\n", lib, NameLen(yoe->memname), yoe->memname.name);
  hsprint("-qv_yhehdl_t=0x%lx\n", Addr(yhe));
  hsprint("-qv_yoehdl_t=0x%lx\n", Addr(yoe));
  hsprint("-da_fid_t=0x%lx\n", Addr(yoe->fid));
  // A table that never had an index handle may have an unlinked list.
  if (yoe->wr.ixs.next && !hslempty(&yoe->wr.ixs)) {
    hsprint("-qv_yoehdl_t index list\n");
    for (QV_LIST* l = yoe->wr.ixs.next; l != &yoe->wr.ixs; l = l->next) {
      const QV_IXHDL* ix = reinterpret_cast<const QV_IXHDL*>(l);
      hsprint("-INDEX=%.*s qv_ixhdl_t=0x%lx ix_file_t=0x%lx(ix_private=0x%lx)\n", NameLen(ix->name), ix->name.name,
              Addr(ix), Addr(ix->fp), Addr(ix->fp ? ix->fp->ix_private : nullptr));
    }
  }
  if (yoe->wh.whctx) {
    hsprint("-WHERE clause information:\n");
    hsprint("-qv_whctx_t=0x%lx where_handle=0x%lx\n", Addr(yoe->wh.whctx), Addr(yoe->wh.whctx->whh));
  }
  if (yoe->byctx) {
    hsprint("-BY clause information:\n");
    hsprint("-qv_byctx_t=0x%lx\n", Addr(yoe->byctx));
  }
  if (yoe->ixctx) {
    hsprint("-YIEPNT information:\n");
    hsprint("-qv_ixctx_t=0x%lx ix_index_t=0x%lx(ix_private=0x%lx)\n", Addr(yoe->ixctx), Addr(yoe->ixctx->ixh),
            Addr(yoe->ixctx->ixh ? yoe->ixctx->ixh->ix_private : nullptr));
  }
}

void PrintYCE(QV_YHEHDL* yhe, QV_YCEHDL* yce) {
  char lib[9], type[9];
  NullName(yhe->libname, lib);
  NullName(yce->memtype, type);
  hsprint("FILE=%s.%.*s.%s\n", lib, NameLen(yce->memname), yce->memname.name, type);
  hsprint("-qv_yhehdl_t=0x%lx\n", Addr(yhe));
  hsprint("-qv_ycehdl_t=0x%lx\n", Addr(yce));
  hsprint("-da_fd_t=0x%lx\n", Addr(yce->fd));
}

// ------------------------------------------------------ debug commands
// Each runs on the halted connection with its yhelock held; `arg` is the
// text after the command word, null when there is none.

int32_t Do_traceio(QV_OTCB*, QVDGCB*, const char* arg) {
  if (!arg || !*arg) return QV_RC_DBGARG;
  char v[4] = "";
  if (strlen(arg) < sizeof v) {
    strcpy(v, arg);
    LowerCase(v);
  }
  if (strcmp(v, "on") == 0) return datrace(1);
  if (strcmp(v, "off") == 0) return datrace(0);
  return QV_RC_DBGNONE;
}

int32_t Do_xstr(QV_OTCB*, QVDGCB* gcb, const char* arg) {
  if (!arg || !*arg || strcmp(arg, "gcb") == 0) hsprint("QVDGCB=0x%lx\n", Addr(gcb));
  return 0;
}

int32_t Do_xlib(QV_OTCB*, QVDGCB* gcb, const char* arg) {
  if (!arg || !*arg) return QV_RC_DBGARG;
  const char* name;
  int len;
  NextName(&arg, &name, &len);
  if (len == 0) return QV_RC_DBGARG;
  bool all = IsAll(name, len);
  char lib[8];
  GetName(name, len, lib, 8);
  bool logged = false;
  for (QV_LIST* l = gcb->yhelist.next; l != &gcb->yhelist; l = l->next) {
    QV_YHEHDL* yhe = reinterpret_cast<QV_YHEHDL*>(l);
    if (!all && memcmp(yhe->libname, lib, 8) != 0) continue;
    PrintYHE(yhe);
    logged = true;
    if (!all) break;
  }
  return logged ? 0 : QV_RC_DBGNONE;
}

int32_t Do_xdat(QV_OTCB*, QVDGCB* gcb, const char* arg) {
  if (!arg) return QV_RC_DBGARG;
  const char *lname, *mname;
  int llen, mlen;
  NextName(&arg, &lname, &llen);
  NextName(&arg, &mname, &mlen);
  if (llen == 0 || mlen == 0) return QV_RC_DBGARG;
  bool alllib = IsAll(lname, llen), allmem = IsAll(mname, mlen);
  char lib[8];
  GetName(lname, llen, lib, 8);
  if (mlen > U_SNAMELEN) mlen = U_SNAMELEN;
  bool logged = false;
  for (QV_LIST* l = gcb->yhelist.next; l != &gcb->yhelist; l = l->next) {
    QV_YHEHDL* yhe = reinterpret_cast<QV_YHEHDL*>(l);
    if (!alllib && memcmp(yhe->libname, lib, 8) != 0) continue;
    bool found = false;
    pthread_mutex_lock(&yhe->yoelock);
    for (QV_LIST* t = yhe->yoelist.next; t != &yhe->yoelist; t = t->next) {
      QV_YOEHDL* yoe = reinterpret_cast<QV_YOEHDL*>(t);
      if (!allmem && !SameMember(mname, mlen, yoe->memname)) continue;
      PrintYOE(yhe, yoe);
      logged = found = true;
      if (!allmem) break;
    }
    pthread_mutex_unlock(&yhe->yoelock);
    if (found && !allmem && !alllib) break;
  }
  return logged ? 0 : QV_RC_DBGNONE;
}

int32_t Do_xutl(QV_OTCB*, QVDGCB* gcb, const char* arg) {
  if (!arg) return QV_RC_DBGARG;
  const char *lname, *mname, *tname;
  int llen, mlen, tlen;
  NextName(&arg, &lname, &llen);
  NextName(&arg, &mname, &mlen);
  NextName(&arg, &tname, &tlen);
  if (llen == 0 || mlen == 0 || tlen == 0) return QV_RC_DBGARG;
  bool alllib = IsAll(lname, llen), allmem = IsAll(mname, mlen), alltype = IsAll(tname, tlen);
  char lib[8], type[8];
  GetName(lname, llen, lib, 8);
  GetName(tname, tlen, type, 8);
  if (mlen > U_SNAMELEN) mlen = U_SNAMELEN;
  bool logged = false;
  for (QV_LIST* l = gcb->yhelist.next; l != &gcb->yhelist; l = l->next) {
    QV_YHEHDL* yhe = reinterpret_cast<QV_YHEHDL*>(l);
    if (!alllib && memcmp(yhe->libname, lib, 8) != 0) continue;
    bool found = false;
    pthread_mutex_lock(&yhe->yoelock);
    for (QV_LIST* f = yhe->ycelist.next; f != &yhe->ycelist; f = f->next) {
      QV_YCEHDL* yce = reinterpret_cast<QV_YCEHDL*>(f);
      if (!allmem && !SameMember(mname, mlen, yce->memname)) continue;
      if (!alltype && memcmp(yce->memtype, type, 8) != 0) continue;
      PrintYCE(yhe, yce);
      logged = found = true;
      if (!allmem && !alltype) break;
    }
    pthread_mutex_unlock(&yhe->yoelock);
    if (found && !alllib && !allmem && !alltype) break;
  }
  return logged ? 0 : QV_RC_DBGNONE;
}

struct DebugEntry {
  const char* name;
  int32_t (*fn)(QV_OTCB*, QVDGCB*, const char*);
};

const DebugEntry cmdTab[] = {
    {"traceio", Do_traceio}, {"xstr", Do_xstr}, {"xlib", Do_xlib},
    {"xdat", Do_xdat},       {"xutl", Do_xutl}, {nullptr, nullptr},
};

// ------------------------------------------------------------- actions

void Log(QV_OTCB* otcb, const char* what) {
  char addr[INET_ADDRSTRLEN];
  qvop::Address(otcb, addr, sizeof addr);
  qvopmsg(otcb, "Operator from IP address %s %s proxy", addr, what);
}

// Raises the interrupt switch of every open table of the block (the caller
// holds QVDGCBLOCK).
void InterruptTables(QVDGCB* gcb) {
  pthread_mutex_lock(&gcb->yhelock);
  for (QV_LIST* l = gcb->yhelist.next; l != &gcb->yhelist; l = l->next) {
    QV_YHEHDL* yhe = reinterpret_cast<QV_YHEHDL*>(l);
    pthread_mutex_lock(&yhe->yoelock);
    for (QV_LIST* t = yhe->yoelist.next; t != &yhe->yoelist; t = t->next)
      __atomic_store_n(&reinterpret_cast<QV_YOEHDL*>(t)->dp.interrupt, 1, __ATOMIC_SEQ_CST);
    pthread_mutex_unlock(&yhe->yoelock);
  }
  pthread_mutex_unlock(&gcb->yhelock);
}

// Every connection's tables (the caller holds QVDGCBLOCK).
int32_t IntrUser(QV_OTCB* otcb) {
  for (QV_LIST* l = QVDGCBLIST.next; l != &QVDGCBLIST; l = l->next) InterruptTables(reinterpret_cast<QVDGCB*>(l));
  Log(otcb, "interrupted");
  return 0;
}

// The record-level actions on the selected user's block, QVDGCBLOCK held.
// The log lines name the user, its address and the selected thread id.
void RllLog(QV_OTCB* otcb, QVDGCB* gcb, const char* what) {
  char addr[INET_ADDRSTRLEN];
  qvop::PeerAddress(gcb, addr, sizeof addr);
  char user[9];
  NullName(gcb->user, user);
  qvopmsg(otcb, "%s user request for RLL user %s @ %s (threadid=%d)", what, user, addr, (int)otcb->rlltid);
}

int32_t CnclRllUser(QV_OTCB* otcb, QVDGCB* gcb) {
  RllLog(otcb, gcb, "Cancel");
  // The block is listed, so its client thread has not finished its exit
  // handler: the thread handle is still good.  zulthr was stored before
  // zultid, which the selection read.
  int err = __atomic_load_n(&gcb->zultid, __ATOMIC_SEQ_CST) > 0 ? pthread_kill(gcb->zulthr, SIGUSR1) : ESRCH;
  if (err != 0) {
    qvopmsg(otcb, "Unable to cancel thread: errno=%d", err);
    return QV_RC_USERCMD;
  }
  return 0;
}

int32_t IntrRllUser(QV_OTCB* otcb, QVDGCB* gcb) {
  RllLog(otcb, gcb, "Interrupt");
  InterruptTables(gcb);
  return 0;
}

int32_t DscnRllUser(QV_OTCB* otcb, QVDGCB* gcb) {
  RllLog(otcb, gcb, "Disconnect");
  if (gcb->cs_zul < 0 || shutdown(gcb->cs_zul, SHUT_RDWR) != 0) {
    qvopmsg(otcb, "Unable to disconnect client socket: errno=%d", gcb->cs_zul < 0 ? EBADF : errno);
    return QV_RC_USERCMD;
  }
  return 0;
}

// Reads the request; the debug text is checked against the frame and ended
// at debugl (a NUL inside it ends it earlier).
int32_t ReadRequest(QV_OTCB* otcb, ProxyReq* req) {
  memset(req, 0, sizeof *req);
  const char* body;
  if (!qvop::Body(otcb, QV_PXY_BODYLEN, &body)) return QV_RC_NOBODY;
  DS_HDR_METHOD hdr;
  memcpy(&hdr, otcb->combuf, sizeof hdr);
  req->cmd = qvop::GetBE32(body);
  req->step = qvop::GetBE32(body + 4);
  req->id = qvop::GetBE32(body + 8);
  req->dump = qvop::GetBE32(body + 12);
  int32_t debugl = qvop::GetBE32(body + 16);
  int32_t avail = hdr.len - (int32_t)sizeof hdr - QV_PXY_BODYLEN;
  if (debugl < 0 || debugl > avail) return QV_RC_NOBODY;
  if (debugl > 0) {
    req->debug = static_cast<char*>(qvalloc((size_t)debugl + 1));
    if (!req->debug) return QV_RC_NOMEM;
    memcpy(req->debug, body + QV_PXY_BODYLEN, (size_t)debugl);
    req->debug[debugl] = '\0';
  }
  return 0;
}

int32_t SendReply(QV_OTCB* otcb) {
  DS_HDR_REPLY hdr;
  hdr.id = QV_OPRPL_PROXY;
  hdr.len = (int32_t)sizeof hdr;
  memcpy(hdr.type, "RPLY", 4);
  hdr.rcode = 0;
  hdr.rclass = 0;
  return qvsendd(otcb->ocs, 0, &hdr, (int)sizeof hdr) == (int)sizeof hdr ? 0 : QV_RC_SENDFAIL;
}

// Record-level mode: the action on the selected user.  -1 when the reply
// is already sent.
int32_t RecordLevel(QV_OTCB* otcb, const ProxyReq& req) {
  pthread_mutex_lock(&QVDGCBLOCK);
  QVDGCB* gcb = qvopsel(otcb);
  if (!gcb) {
    pthread_mutex_unlock(&QVDGCBLOCK);
    return QV_RC_NORLLUSER;
  }
  if (gcb->opcontrol != otcb) {
    pthread_mutex_unlock(&QVDGCBLOCK);
    qvopser(otcb, QV_RC_NOTOPMODE);
    return -1;
  }
  int32_t rc;
  switch (req.cmd) {
    case QV_PXY_CANCEL:
      rc = CnclRllUser(otcb, gcb);
      break;
    case QV_PXY_INTERRUPT:
      rc = IntrRllUser(otcb, gcb);
      break;
    case QV_PXY_SHUTDOWN:
      rc = DscnRllUser(otcb, gcb);
      break;
    default:
      rc = QV_RC_NOTSERVED;
      break;
  }
  pthread_mutex_unlock(&QVDGCBLOCK);
  return rc;
}

// Per-client mode: the action on the operator block's connection.  -1
// when the reply is already sent.
int32_t PerClient(QV_OTCB* otcb, const ProxyReq& req) {
  QVDGCB* gcb = otcb->gcb;
  pthread_mutex_lock(&QVDGCBLOCK);
  if (!qvop::Listed(gcb) || gcb->opcontrol != otcb) {
    pthread_mutex_unlock(&QVDGCBLOCK);
    qvopser(otcb, QV_RC_NOTOPMODE);
    return -1;
  }
  int32_t rc = 0;
  switch (req.cmd) {
    case QV_PXY_HALT:
      rc = qvhalt(otcb);
      break;
    case QV_PXY_RESUME:
      rc = qvresum(otcb, req.step, req.id);
      break;
    case QV_PXY_DEBUG:
      rc = DebugCmd(otcb, req.debug ? req.debug : "");
      break;
    case QV_PXY_INTERRUPT:
      rc = IntrUser(otcb);
      break;
    case QV_PXY_CANCEL:
    case QV_PXY_SHUTDOWN:
      break;  // after the reply
    default:
      pthread_mutex_unlock(&QVDGCBLOCK);
      qvopser(otcb, QV_RC_NOTSERVED);
      return -1;
  }
  pthread_mutex_unlock(&QVDGCBLOCK);
  return rc;
}

// What cancel and shutdown of a per-client process do once the reply is out.
void AfterReply(QV_OTCB* otcb, const ProxyReq& req) {
  if (req.cmd == QV_PXY_CANCEL) {
    Log(otcb, req.dump ? "aborted" : "cancelled");
    fflush(stdout);
    if (req.dump) abort();
    // The process is ending: the exit hook shuts the request sockets down,
    // and the client thread that then frees the last block must not turn
    // this end into a normal one.
    __atomic_store_n(&ExitActive, 1, __ATOMIC_SEQ_CST);
    exit(255);
  }
  if (req.cmd == QV_PXY_SHUTDOWN) {
    Log(otcb, "shutdown");
    QVDGCB* gcb = otcb->gcb;
    pthread_mutex_lock(&QVDGCBLOCK);
    if (qvop::Listed(gcb) && gcb->cs_zul >= 0) shutdown(gcb->cs_zul, SHUT_RDWR);
    pthread_mutex_unlock(&QVDGCBLOCK);
  }
}

}  // namespace

extern "C" {

int32_t qvpxycm(QV_OTCB* otcb) {
  ProxyReq req;
  int32_t rc = ReadRequest(otcb, &req);
  if (rc != 0) {
    free(req.debug);
    return rc;
  }
  rc = QVDRECORD ? RecordLevel(otcb, req) : PerClient(otcb, req);
  if (rc == QV_RC_NORLLUSER) {
    free(req.debug);
    return rc;  // the operator thread sends it
  }
  if (rc != 0) {
    if (rc != -1) qvopser(otcb, rc);
    free(req.debug);
    return 0;
  }
  rc = SendReply(otcb);
  if (rc == 0 && !QVDRECORD) AfterReply(otcb, req);
  free(req.debug);
  return rc;
}

int32_t qvhalt(QV_OTCB* otcb) {
  QVDGCB* gcb = otcb->gcb;
  OpHold h = Hold(gcb);
  int32_t rc = 0;
  if (gcb->sstate == QV_SHALTED) {
    rc = QV_RC_HALTED;
  } else if (gcb->stflags & QV_ST_HALT) {
    rc = QV_RC_HALTPEND;
  } else {
    int old = gcb->stflags;
    gcb->stflags = QV_ST_HALT;  // replaces a pending resume
    __atomic_store_n(&gcb->haltstep, -1, __ATOMIC_SEQ_CST);
    __atomic_store_n(&gcb->haltmid, -1, __ATOMIC_SEQ_CST);
    if (old == 0) Wake(gcb);
    Log(otcb, "halted");
  }
  Release(h);
  return rc;
}

int32_t qvresum(QV_OTCB* otcb, int step, int mid) {
  QVDGCB* gcb = otcb->gcb;
  OpHold h = Hold(gcb);
  int32_t rc = 0;
  if (gcb->sstate == QV_SRUNNING) {
    rc = QV_RC_RUNNING;
  } else if (gcb->stflags & QV_ST_RESUME) {
    rc = QV_RC_RESUMEPEND;
  } else {
    int old = gcb->stflags;
    gcb->stflags = QV_ST_RESUME;
    // The client thread looks at the condition without the lock first.
    __atomic_store_n(&gcb->haltstep, step, __ATOMIC_SEQ_CST);
    __atomic_store_n(&gcb->haltmid, mid, __ATOMIC_SEQ_CST);
    if (old == 0) Wake(gcb);
    Log(otcb, "resumed");
  }
  Release(h);
  return rc;
}

int32_t DebugCmd(QV_OTCB* otcb, const char* text) {
  QVDGCB* gcb = otcb->gcb;
  OpHold h = Hold(gcb);
  bool halted = gcb->sstate == QV_SHALTED;
  Release(h);
  if (!halted) return QV_RC_DBGRUN;
  // The command word, up to the first blank or tab, lower-cased; the
  // argument text is what follows that one delimiter.
  size_t wlen = strcspn(text, " \t");
  if (wlen == 0) return QV_RC_DBGCMD;
  char word[16];
  if (wlen >= sizeof word) return QV_RC_DBGCMD;  // longer than every name
  memcpy(word, text, wlen);
  word[wlen] = '\0';
  LowerCase(word);
  const char* arg = text[wlen] != '\0' ? text + wlen + 1 : nullptr;
  for (const DebugEntry* e = cmdTab; e->name; ++e) {
    if (strncmp(e->name, word, wlen) != 0) continue;
    // The halted client thread changes none of its lists; the library list
    // is still read under its lock.
    pthread_mutex_lock(&gcb->yhelock);
    int32_t rc = e->fn(otcb, gcb, arg);
    pthread_mutex_unlock(&gcb->yhelock);
    return rc;
  }
  return QV_RC_DBGCMD;
}

}  // extern "C"
