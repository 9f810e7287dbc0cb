// Operator mode (64) and the commands of the record-level server: the user
// list (84), the owner of a row lock and its release (85), cancelling or
// killing a user (86) and selecting the user that the other commands act
// on (98).
//
// opcontrol of a block changes only under QVDGCBLOCK (and, for set mode and
// the end of an operator thread, the block's oplock as well), so a holder of
// QVDGCBLOCK may read it.  The users' names are read under QVDGCBLOCK, under
// which a record-level client thread stores them.
#include <arpa/inet.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ac.h"
#include "hs.h"
#include "plmlib.h"
#include "qvopint.h"
#include "qvsock.h"
#include "qvsub.h"
#include "qvzul.h"
#include "zstr.h"

namespace {

// A reply of the bare 20-byte header: 0, or QV_RC_SENDFAIL.
int32_t SendHeader(QV_OTCB* otcb, int32_t id, int32_t rcode) {
  DS_HDR_REPLY hdr;
  hdr.id = id;
  hdr.len = (int32_t)sizeof hdr;
  memcpy(hdr.type, "RPLY", 4);
  hdr.rcode = rcode;
  hdr.rclass = qvrclass(rcode);
  return qvsendd(otcb->ocs, 0, &hdr, (int)sizeof hdr) == (int)sizeof hdr ? 0 : QV_RC_SENDFAIL;
}

// The 8-character field of a NUL-terminated name, blank-padded.
void Field8(const char* name, size_t cap, char* out8) {
  size_t n = strnlen(name, cap < 8 ? cap : 8);
  memset(out8, ' ', 8);
  memcpy(out8, name, n);
}

// One user record {threadid, ryxouser, user}: of `gcb`, or 0 and blanks.
void PutUser(QV_OPOUT* out, const QVDGCB* gcb) {
  char user[8], os[8];
  memset(user, ' ', 8);
  memset(os, ' ', 8);
  int32_t tid = 0;
  if (gcb) {
    tid = __atomic_load_n(&gcb->zultid, __ATOMIC_SEQ_CST);
    Field8(gcb->user, sizeof gcb->user, user);
    Field8(gcb->osuser, sizeof gcb->osuser, os);
  }
  qvop::Put32(out, tid);
  qvop::PutBytes(out, user, 8);
  qvop::PutBytes(out, os, 8);
}

bool SameUser(const char* a, const char* b) { return strncasecmp(a, b, 8) == 0; }

// The library that `libid` designates: the number the library listing (40)
// gives it on the selected user's connection, counting each name once.
// Called with the connection's yhelock held.
QV_YHEHDL* LibraryOf(QVDGCB* gcb, int32_t libid) {
  if (libid < 1) return nullptr;
  int32_t n = 0;
  for (QV_LIST* l = gcb->yhelist.next; l != &gcb->yhelist; l = l->next) {
    QV_YHEHDL* yhe = reinterpret_cast<QV_YHEHDL*>(l);
    bool seen = false;
    for (QV_LIST* e = gcb->yhelist.next; e != l && !seen; e = e->next)
      seen = memcmp(reinterpret_cast<QV_YHEHDL*>(e)->libname, yhe->libname, 8) == 0;
    if (!seen && ++n == libid) return yhe;
  }
  return nullptr;
}

// The owner of row obsno of the member and, with `unlock`, its release;
// the owner's connection into *holder (null when nobody holds the row).
// Called with QVDGCBLOCK and the library's connection's yhelock held, so
// the library stays and the holder's names can be read.
int32_t RowOwner(QV_OTCB* otcb, QV_YHEHDL* yhe, U_SNAME* name, hs_obsno_t obsno, bool unlock,
                 const QVDGCB** holder) {
  *holder = nullptr;
  static const char kData[] = "DATA    ";
  char owner[QV_TOKEN_LEN];
  int32_t version = 0;
  int32_t rc = qvexist(yhe->lib, name, kData, owner, &version);
  if (rc == (int32_t)0x80000225) return QV_RC_NOMEMBER;
  if (rc != 0) return rc;

  uint32_t rights = AC_FULL;
  if (!otcb->special) {
    qv_resid_t resid;
    acmmres(name, kData, resid);
    PSTOKEN ot;
    memcpy(ot.tok, owner, sizeof ot.tok);
    rights = 0;
    qvrsgtp(yhe, &otcb->user_token, &ot, 1, resid, &rights);
  }
  if (unlock && !(rights & AC_CONTROL)) return QV_RC_NOCONTROL;
  if (!unlock && !(rights & AC_READ)) return QV_RC_NOREAD;

  PLM_OSTR o;
  memset(&o, 0, sizeof o);
  o.lib = yhe->lib;
  o.resname = name;
  o.restype = kData;
  o.flags = PLM_NOWAIT | PLM_EXISTING;
  o.timeout = 0;
  o.ownid = reinterpret_cast<void*>(-1);
  o.conid = yhe->gcb ? __atomic_load_n(&yhe->gcb->zultid, __ATOMIC_SEQ_CST) : 0;
  if (yhe->gcb)
    Field8(yhe->gcb->user, sizeof yhe->gcb->user, o.conuser);
  else
    memset(o.conuser, ' ', sizeof o.conuser);
  PLM_LMT* lmt = nullptr;
  rc = plmopen(&o, &lmt);
  if (rc == PLM_RC_NOLMT) return 0;  // no row of the member is locked
  if (rc != 0) return rc;

  // While held no handle closes, so the owning open table stays.
  plmhold(lmt, 1);
  void* own = nullptr;
  rc = plmowned(lmt, obsno, &own);
  if (rc == 0 && own && own != o.ownid) {
    *holder = static_cast<QV_YOEHDL*>(own)->gcb;
    if (unlock) {
      rc = plmrelease(lmt, obsno, 1);
      if (rc != 0)
        hsprint("Unlock command failed: Member=%.*s Reason=%s\n", (int)name->len, name->name, hsstrer(rc));
    }
  }
  plmhold(lmt, 0);
  plmclose(lmt);
  return rc;
}

}  // namespace

extern "C" {

int32_t qvsmode(QV_OTCB* otcb) {
  const char* body;
  if (!qvop::Body(otcb, 4, &body)) return QV_RC_NOBODY;
  int32_t mode = qvop::GetBE32(body);

  pthread_mutex_lock(&QVDGCBLOCK);
  QVDGCB* gcb = QVDRECORD ? qvopsel(otcb) : (qvop::Listed(otcb->gcb) ? otcb->gcb : nullptr);
  if (!gcb) {
    pthread_mutex_unlock(&QVDGCBLOCK);
    qvopser(otcb, QVDRECORD ? QV_RC_NORLLUSER : QV_RC_NOTOPMODE);
    return 0;
  }
  bool take = __atomic_load_n(&gcb->oplocktid, __ATOMIC_SEQ_CST) != gettid();
  if (take) qv::OpLock(gcb);
  char addr[INET_ADDRSTRLEN];
  qvop::Address(otcb, addr, sizeof addr);
  int tid = (int)__atomic_load_n(&gcb->zultid, __ATOMIC_SEQ_CST);
  int32_t rc = 0;
  if (mode != 0) {
    if (gcb->opcontrol && gcb->opcontrol != otcb) {
      rc = QV_RC_OPMODEHELD;
    } else if (otcb->special) {
      gcb->opcontrol = otcb;
      if (QVDRECORD)
        qvopmsg(otcb, "Operator from IP address %s granted operator mode on RLL proxy (threadid=%d)", addr, tid);
      else
        qvopmsg(otcb, "Operator from IP address %s granted operator mode on proxy", addr);
    } else {
      rc = QV_RC_NOOPRIGHT;
    }
  } else if (gcb->opcontrol != otcb) {
    rc = QV_RC_NOTOPMODE;
  } else if (gcb->sstate == QV_SHALTED) {
    rc = QV_RC_OPHALTED;
  } else {
    gcb->opcontrol = nullptr;
    if (QVDRECORD)
      qvopmsg(otcb, "Operator from IP address %s released operator mode on RLL proxy (threadid=%d)", addr, tid);
    else
      qvopmsg(otcb, "Operator from IP address %s released operator mode on proxy", addr);
  }
  if (take) qv::OpUnlock(gcb);
  pthread_mutex_unlock(&QVDGCBLOCK);
  if (rc == 0) rc = SendHeader(otcb, QV_OPRPL_SETMODE, 0);
  if (rc != 0) qvopser(otcb, rc);
  return 0;
}

int32_t qvrolsu(QV_OTCB* otcb) {
  if (!QVDRECORD) return QV_RC_NOTRLL;
  QV_OPOUT out;
  qvop::OutInit(&out);
  pthread_mutex_lock(&QVDGCBLOCK);
  for (QV_LIST* l = QVDGCBLIST.next; l != &QVDGCBLIST; l = l->next) {
    QVDGCB* g = reinterpret_cast<QVDGCB*>(l);
    if (g->user[0] == '\0') continue;
    if (!otcb->special && !SameUser(g->user, "anonymou") && !SameUser(g->user, otcb->user)) continue;
    qvop::OutBegin(&out, QV_OPRPL_USER);
    PutUser(&out, g);
    qvop::OutEnd(&out);
  }
  pthread_mutex_unlock(&QVDGCBLOCK);
  int32_t rc = qvop::OutSend(otcb, &out);
  qvop::OutFree(&out);
  if (rc != 0) return rc;
  SendHeader(otcb, QV_OPRPL_USER, QV_RC_USERLIST_END);
  return 0;
}

int32_t qvrorec(QV_OTCB* otcb) {
  if (!QVDRECORD) return QV_RC_NOTRLL;
  const char* body;
  if (!qvop::Body(otcb, 48, &body)) return QV_RC_NOBODY;
  int32_t libid = qvop::GetBE32(body);
  U_SNAME name;
  memset(&name, ' ', sizeof name);
  memcpy(name.name, body + 4, U_SNAMELEN);
  name.len = (int16_t)zstrip(name.name, U_SNAMELEN);
  int32_t flag = qvop::GetBE32(body + 36);
  hs_obsno_t obsno =
      (hs_obsno_t)(((uint64_t)(uint32_t)qvop::GetBE32(body + 40) << 32) | (uint32_t)qvop::GetBE32(body + 44));

  QV_OPOUT out;
  qvop::OutInit(&out);
  pthread_mutex_lock(&QVDGCBLOCK);
  QVDGCB* gcb = qvopsel(otcb);
  int32_t rc = QV_RC_NORLLUSER;
  if (gcb) {
    pthread_mutex_lock(&gcb->yhelock);
    QV_YHEHDL* yhe = LibraryOf(gcb, libid);
    rc = QV_RC_NOSUCHLIB;
    if (yhe) {
      const QVDGCB* holder = nullptr;
      rc = RowOwner(otcb, yhe, &name, obsno, (flag & QV_REC_UNLOCK) != 0, &holder);
      if (rc == 0) {
        qvop::OutBegin(&out, QV_OPRPL_RECORD);
        PutUser(&out, holder);
        qvop::OutEnd(&out);
      }
    }
    pthread_mutex_unlock(&gcb->yhelock);
  }
  pthread_mutex_unlock(&QVDGCBLOCK);
  if (rc == 0) rc = qvop::OutSend(otcb, &out);
  qvop::OutFree(&out);
  return rc;
}

int32_t qvrousr(QV_OTCB* otcb) {
  if (!QVDRECORD) return QV_RC_NOTRLL;
  if (!otcb->special) return QV_RC_NOOPRIGHT;
  const char* body;
  if (!qvop::Body(otcb, 8, &body)) return QV_RC_NOBODY;
  int32_t threadid = qvop::GetBE32(body);
  int32_t flag = qvop::GetBE32(body + 4);

  int32_t rc = 0;
  pthread_mutex_lock(&QVDGCBLOCK);
  QVDGCB* gcb = nullptr;
  // Thread id 0 is a block whose thread has not started: nothing to match.
  for (QV_LIST* l = QVDGCBLIST.next; threadid > 0 && l != &QVDGCBLIST; l = l->next) {
    QVDGCB* g = reinterpret_cast<QVDGCB*>(l);
    if (__atomic_load_n(&g->zultid, __ATOMIC_SEQ_CST) == threadid) {
      gcb = g;
      break;
    }
  }
  if (gcb && (flag & (QV_USR_CANCEL | QV_USR_KILL))) {
    char addr[INET_ADDRSTRLEN];
    qvop::PeerAddress(gcb, addr, sizeof addr);
    char user[9];
    Field8(gcb->user, sizeof gcb->user, user);
    user[zstrip(user, 8)] = '\0';
    if (flag & QV_USR_CANCEL) {
      hsprint("Cancel user request for %s @ %s\n", user, addr);
      if (gcb->cs_zul < 0 || shutdown(gcb->cs_zul, SHUT_RDWR) != 0) {
        hsprint("Unable to shutdown client socket: errno=%d\n", gcb->cs_zul < 0 ? EBADF : errno);
        rc = QV_RC_USERCMD;
      }
    } else {
      hsprint("Kill user request for %s @ %s\n", user, addr);
      // The block is listed, so its client thread has not finished its exit
      // handler and its handle (stored before zultid) is good.
      int err = pthread_kill(gcb->zulthr, SIGUSR1);
      if (err != 0) {
        hsprint("Unable to kill client thread: errno=%d\n", err);
        rc = QV_RC_USERCMD;
      }
    }
  }
  pthread_mutex_unlock(&QVDGCBLOCK);
  if (rc != 0) return rc;
  SendHeader(otcb, QV_OPRPL_USERCMD, 0);
  return 0;
}

int32_t qvrostu(QV_OTCB* otcb) {
  if (!QVDRECORD) return QV_RC_NOTRLL;
  const char* body;
  if (!qvop::Body(otcb, 8, &body)) return QV_RC_NOBODY;
  int32_t userl = qvop::GetBE32(body + 4);
  DS_HDR_METHOD hdr;
  memcpy(&hdr, otcb->combuf, sizeof hdr);
  int32_t avail = hdr.len - (int32_t)sizeof hdr;
  // The user takes no part in the selection: one longer than it can be is
  // passed over, one beyond the frame refused.
  if (userl < 0 || userl > avail - 12) return QV_RC_NOBODY;
  int32_t threadid = qvop::GetBE32(body + 8 + userl);

  otcb->rllgcb = nullptr;
  pthread_mutex_lock(&QVDGCBLOCK);
  for (QV_LIST* l = QVDGCBLIST.next; l != &QVDGCBLIST; l = l->next) {
    QVDGCB* g = reinterpret_cast<QVDGCB*>(l);
    if (g->user[0] == '\0') continue;
    if (g->opcontrol == otcb) g->opcontrol = nullptr;
    pid_t tid = __atomic_load_n(&g->zultid, __ATOMIC_SEQ_CST);
    if (!otcb->rllgcb && threadid > 0 && tid == threadid) {
      memcpy(otcb->rlluser, g->user, sizeof otcb->rlluser);
      otcb->rlltid = tid;
      otcb->rllgcb = g;
    }
  }
  pthread_mutex_unlock(&QVDGCBLOCK);
  if (!otcb->rllgcb) return QV_RC_NOSUCHTID;
  SendHeader(otcb, QV_OPRPL_RECSET, 0);
  return 0;
}

}  // extern "C"
