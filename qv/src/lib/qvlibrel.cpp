// The release of open tables (qvfryoe) and of assigned libraries
// (qvfryhe), and the stop of a table's data path (qvcleardp).  See qvtbl.h
// and qvlib.h.
//
// A table written under its open name replaces its member at close through
// a backup name: the old member is renamed to the backup, the new table to
// the member name, then the backup is deleted; when a step fails the
// backup gets its name back and the new table stays under its open name,
// so that neither is lost.
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "acl.h"
#include "dalib.h"
#include "datbl.h"
#include "hs.h"
#include "qvlib.h"
#include "qvmeth.h"
#include "qvsock.h"
#include "qvixh.h"
#include "qvget.h"
#include "qvtbl.h"

extern "C" {
std::atomic<qv_relhook_t> qvrelhook{nullptr};
}

namespace {

int NameLen(const U_SNAME& n) {
  return n.len < 0 ? 0 : (n.len > (int)sizeof n.name ? (int)sizeof n.name : n.len);
}

// Whether the table's listening socket is in its connection's poll table.
bool InPollTable(QVDGCB* gcb, QV_YOEHDL* yoe) {
  if (!gcb) return false;
  for (int i = 0; i < gcb->yoetblcnt; ++i)
    if (gcb->yoetbl[i] == yoe && gcb->fds[i].fd == yoe->dp.dplisten) return true;
  return false;
}

// A member name not in use in the library, for the old member while it is
// replaced: "$" and seven hexadecimal digits.
int32_t BackupName(DA_LIB* lp, const char* memtype, U_SNAME* name) {
  static std::atomic<uint32_t> seq{0};
  for (int tries = 0; tries < 64; ++tries) {
    uint32_t v = (uint32_t)getpid() * 2654435761u + seq.fetch_add(1) * 40503u + (uint32_t)tries;
    memset(name, 0, sizeof *name);
    name->len = 8;
    snprintf(name->name, sizeof name->name, "$%07X", v & 0xFFFFFFFu);
    if (qvexist(lp, name, memtype, nullptr, nullptr) != 0) return 0;
  }
  return QV_RC_ASSERT;
}

void NotReplaced(const QV_YOEHDL* yoe, const char* step, int32_t rc) {
  hsprint("Member %.*s not replaced(%s failed): Reason=%s\n", NameLen(yoe->memname), yoe->memname.name, step,
          hsstrer(rc));
}

// A table written under its open name takes the member's name: 0, or the
// failed step's status with the old member and the new table both kept.
int32_t Replace(QV_YOEHDL* yoe) {
  DA_LIB* lp = yoe->lib;
  U_SNAME mem = yoe->memname;
  U_SNAME opn = yoe->opnname;
  if (qvexist(lp, &mem, yoe->memtype, nullptr, nullptr) != 0) {
    int32_t rc = lp->mt.rename(lp, &opn, yoe->memtype, &mem, yoe->memtype);
    if (rc != 0) NotReplaced(yoe, "DARENAME", rc);
    return rc;
  }
  U_SNAME bak;
  int32_t rc = BackupName(lp, yoe->memtype, &bak);
  if (rc == 0) rc = lp->mt.rename(lp, &mem, yoe->memtype, &bak, yoe->memtype);
  if (rc != 0) {
    NotReplaced(yoe, "DARENAME", rc);
    return rc;
  }
  rc = lp->mt.rename(lp, &opn, yoe->memtype, &mem, yoe->memtype);
  if (rc != 0) {
    NotReplaced(yoe, "DARENAME", rc);
    int32_t back = lp->mt.rename(lp, &bak, yoe->memtype, &mem, yoe->memtype);
    if (back != 0)
      hsprint("Member %.*s kept as %.*s: Reason=%s\n", NameLen(mem), mem.name, NameLen(bak), bak.name,
              hsstrer(back));
    return rc;
  }
  int32_t drc = lp->mt.delete_(lp, &bak, yoe->memtype);
  if (drc < 0)
    hsprint("Unable to delete %.*s on close: Reason=%s\n", NameLen(bak), bak.name, hsstrer(drc));
  return 0;
}

// Closes the storage table and settles the member: the last failure, else 0.
int32_t Settle(QV_YOEHDL* yoe, int disp) {
  int32_t result = 0;
  DA_FID* fid = yoe->fid;
  int32_t rc = fid->head.mt.closefid ? fid->head.mt.closefid(fid) : 0;
  yoe->fid = nullptr;
  if (rc < 0) {
    hsprint("qvfryoe: DACLOSE failed on %.*s: Reason=%s\n", NameLen(yoe->memname), yoe->memname.name, hsstrer(rc));
    result = rc;
  }
  DA_LIB* lp = yoe->lib;
  QVDGCB* gcb = yoe->gcb;
  QV_YHEHDL* yhe = yoe->yhe;
  if (yoe->opnmode & QV_OPN_OUTPUT) {
    if (disp & QV_DISP_DISCARD) {
      rc = lp->mt.delete_(lp, &yoe->opnname, yoe->memtype);
      if (rc < 0) {
        hsprint("Unable to delete %.*s on close: Reason=%s\n", NameLen(yoe->opnname), yoe->opnname.name,
                hsstrer(rc));
        result = rc;
      }
      if ((yoe->flags & QV_YOE_NEWMEMBER) && yhe && yhe->acl) {
        rc = acrsdel(yhe->acl, &gcb->user_token, &yoe->owner_token, 1, yoe->resid, 0);
        // No entry, or no access-control table yet (the member was never
        // made): nothing to delete.
        if (rc != 0 && rc != AC_RC_NOENTRY && rc != DA_RC_NOTFOUND)
          hsprint("Unable to delete ACL %.*s on close: Reason=%s\n", NameLen(yoe->memname), yoe->memname.name,
                  hsstrer(rc));
      }
    } else if (yoe->flags & QV_YOE_OPNNAME) {
      rc = Replace(yoe);
      if (rc != 0) result = rc;
    }
  } else if (disp & QV_DISP_DISCARD) {
    if (!(yoe->perms & 0x4)) return QV_RC_NOALTER;
    rc = lp->mt.delete_(lp, &yoe->opnname, yoe->memtype);
    if (rc < 0) {
      hsprint("Unable to delete %.*s on close: Reason=%s\n", NameLen(yoe->opnname), yoe->opnname.name, hsstrer(rc));
      result = rc;
    }
    if (!(yoe->perms & 0x40) && yhe) {
      rc = qvrsdel(yhe, &gcb->user_token, &yoe->owner_token, 1, yoe->resid);
      if (rc != 0 && rc != AC_RC_NOENTRY) {
        hsprint("Unable to delete ACL %.*s on close: Reason=%s\n", NameLen(yoe->memname), yoe->memname.name,
                hsstrer(rc));
        result = rc;
      }
    }
  }
  return result;
}

}  // namespace

extern "C" {

namespace {
// Guards the change of a data connection's descriptor against a shutdown
// from another thread.
pthread_mutex_t dpconlock = PTHREAD_MUTEX_INITIALIZER;
}  // namespace

void qvclosedpcon(QV_YOEHDL* yoe) {
  pthread_mutex_lock(&dpconlock);
  int fd = yoe->dp.dpcon;
  yoe->dp.dpcon = -1;
  pthread_mutex_unlock(&dpconlock);
  if (fd >= 0) close(fd);
}

void qvshutdpcon(QV_YOEHDL* yoe) {
  pthread_mutex_lock(&dpconlock);
  if (yoe->dp.dpcon >= 0) shutdown(yoe->dp.dpcon, SHUT_RDWR);
  pthread_mutex_unlock(&dpconlock);
}

void qvcleardp(QV_YOEHDL* yoe, int flags) {
  if (yoe->getctx) {
    // A read of the get engine.  Its end is awaited unless asked to stop;
    // an in-process read and the keyed read (which lasts until the client
    // closes the connection) are always stopped.
    bool stop = (flags & QV_DP_INTERRUPT) || (yoe->flags & QV_YOE_TUNNEL) || yoe->dp.dpmeth == qvsixgt;
    if (!stop && yoe->dp.dptid != 0) {
      pthread_join(yoe->dp.dpthr, nullptr);
      yoe->dp.dptid = 0;
    }
    qvgetterm(yoe);
  } else if (yoe->dp.dptid != 0) {
    if (yoe->dp.dpstop)
      yoe->dp.dpstop(yoe);
    else if (flags & QV_DP_INTERRUPT)
      __atomic_store_n(&yoe->dp.interrupt, 1, __ATOMIC_SEQ_CST);
    pthread_join(yoe->dp.dpthr, nullptr);
    yoe->dp.dptid = 0;
    if (flags & QV_DP_INTERRUPT) __atomic_store_n(&yoe->dp.interrupt, 0, __ATOMIC_SEQ_CST);
  }
  if ((flags & QV_DP_CLOSE) && yoe->dp.dpcon >= 0) {
    qvclosedpcon(yoe);
  }
  yoe->dp.dpstop = nullptr;
  yoe->dp.dpmeth = nullptr;
}

int32_t qvreplmem(QV_YOEHDL* yoe) { return Replace(yoe); }

int32_t qvfryoe(QV_YOEHDL* yoe, int disp) {
  // A failure a test plants through the hook counts as the release's own.
  int32_t planted = qvrelhook_report(QV_RH_FRYOE, disp & QV_DISP_DISCARD);
  int32_t result = 0;
  QVDGCB* gcb = yoe->gcb;
  // The row locks go after the read: its threads use them until they are
  // joined, and one waiting for another client's row is told to give up.
  if ((yoe->opnmode & QV_OPN_ROWLOCK) && yoe->rlctx.lmt) plmstop(yoe->rlctx.lmt);
  if (yoe->dp.dplisten >= 0) {
    if (InPollTable(gcb, yoe))
      qvclrfd(gcb, yoe->dp.dplisten);
    else
      close(yoe->dp.dplisten);
    yoe->dp.dplisten = -1;
  }
  if (yoe->dp.dppath[0] != '\0') {
    unlink(yoe->dp.dppath);
    yoe->dp.dppath[0] = '\0';
  }
  qvcleardp(yoe, QV_DP_CLOSE | QV_DP_INTERRUPT);
  if (yoe->appctx) qvappendterm(yoe, 0);  // an in-process append left running
  if (yoe->opnmode & QV_OPN_ROWLOCK) qvcllmt(yoe);
  qvitpcterm(yoe->wire.intpc);
  yoe->wire.intpc = nullptr;
  qvotpcterm(yoe->wire.outtpc);
  yoe->wire.outtpc = nullptr;
  if (yoe->wire.wireenv) {
    if (yoe->wire.wireenv->nls_release) yoe->wire.wireenv->nls_release(yoe->wire.wireenv);
    yoe->wire.wireenv = nullptr;
  }
  qvfrbyc(yoe);
  qvfrwhc(yoe);
  qvfrgrc(yoe);
  qvfrixc(yoe);
  if (yoe->wr.upiocb) {
    qvfrioc(yoe->wr.upiocb);
    yoe->wr.upiocb = nullptr;
  }
  qvfrpnt(yoe->pntctx);
  yoe->pntctx = nullptr;
  qvfrpnt(yoe->getrctx);
  yoe->getrctx = nullptr;
  qvfrkvc(yoe->kvctx);
  yoe->kvctx = nullptr;
  qvfrrng(yoe);
  if (yoe->wire.drctx.drop || yoe->wire.drctx.dfills) qvdrfre(yoe);
  if (yoe->vars) qvfrvars(yoe);
  if (yoe->wr.ixs.next && !hslempty(&yoe->wr.ixs)) qvfrixs(yoe, 0);  // failures are logged
  free(yoe->wire.xlatetab);
  yoe->wire.xlatetab = nullptr;
  if (yoe->wr.dupds) {
    qvfruds(yoe->wr.dupds, disp & QV_DISP_DISCARD);
    yoe->wr.dupds = nullptr;
  }
  if (yoe->rd.delmap) {
    yoe->rd.delmap->mt.freedelmap(yoe->rd.delmap);
    yoe->rd.delmap = nullptr;
  }
  if (yoe->fid) result = Settle(yoe, disp);
  if (yoe->lid) {
    DA_LIB* lp = yoe->lib;
    int32_t rc = lp->mt.unlockmem(lp, yoe->lid, yoe->lklev, yoe->lkmode, yoe->tid);
    if (rc != 0)
      hsprint("qvfryoe: DAUNLOCKMEM failed on %.*s: Reason=%s\n", NameLen(yoe->memname), yoe->memname.name,
              hsstrer(rc));
    yoe->lid = nullptr;
  }
  if (result == 0) result = planted;
  if (disp & QV_DISP_KEEPHANDLE) return result;
  if (gcb && gcb->osm) osmdel(gcb->osm, yoe->objid);
  if (yoe->yhe && yoe->yhe->numyoe > 0) --yoe->yhe->numyoe;
  if (gcb && gcb->numyoe > 0) --gcb->numyoe;
  hslunlink(&yoe->list);
  free(yoe);
  return result;
}

int32_t qvfryhe(QV_YHEHDL* yhe) {
  qvrelhook_report(QV_RH_FRYHE, 0);
  int32_t result = 0;
  QVDGCB* gcb = yhe->gcb;
  qvfrllock(yhe);
  qvfrydes(yhe);
  while (yhe->yoelist.next && !hslempty(&yhe->yoelist)) {
    int32_t rc = qvfryoe(reinterpret_cast<QV_YOEHDL*>(yhe->yoelist.next), 0);
    if (rc < 0 && result == 0) result = rc;
  }
  while (yhe->ycelist.next && !hslempty(&yhe->ycelist)) {
    int32_t rc = qvfryce(reinterpret_cast<QV_YCEHDL*>(yhe->ycelist.next), 0);
    if (rc < 0 && result == 0) result = rc;
  }
  free(yhe->metapath);
  free(yhe->idxpath);
  free(yhe->datapath);
  free(yhe->workpath);
  yhe->metapath = yhe->idxpath = yhe->datapath = yhe->workpath = nullptr;
  if (yhe->acl) {
    int32_t rc = aclterm(yhe->acl);
    if (rc < 0 && result == 0) result = rc;
    yhe->acl = nullptr;
  }
  if (yhe->lib) {
    int32_t rc = yhe->lib->mt.freelib(yhe->lib);
    if (rc < 0 && result == 0) result = rc;
    yhe->lib = nullptr;
  }
  if ((yhe->flags & QV_YHE_TEMP) && yhe->temppath && yhe->temppath_l > 0) {
    int32_t rc = qvrmdir(gcb, yhe->temppath, yhe->temppath_l);
    if (rc != 0) {
      hsprint("qvfryhe: Unable to delete TEMP=YES directory %.*s: Reason=%s\n", (int)yhe->temppath_l,
              yhe->temppath, hsstrer(rc));
      if (result == 0) result = rc;
    }
  }
  pthread_mutex_destroy(&yhe->yoelock);
  pthread_mutex_destroy(&yhe->ycelock);
  if (gcb && gcb->osm) osmdel(gcb->osm, yhe->objid);
  if (yhe->list.next && yhe->list.next != &yhe->list) {
    hslunlink(&yhe->list);
    if (gcb && gcb->numyhe > 0) --gcb->numyhe;
  }
  free(yhe);
  return result;
}

}  // extern "C"
