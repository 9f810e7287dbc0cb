// The member requests: exists (request 2), delete (6) and rename (7).
//
// Delete and rename need the ALTER right on the member, lock the member at
// member level in utility mode against every other user while they work,
// and keep the member's access-control entries in step.  The member is
// changed first and its entries after it: a delete or rename that fails
// leaves the entries as they were (for member types whose entries default
// to full rights, deleting the entries first would open a member whose
// delete then failed to every user).  When the entries of a renamed member
// cannot follow it, the member gets its old name back.
//
// In the record-level server a member lock of another connection refuses
// the request, and the connection's own member lock follows a rename.
#include <cstdlib>
#include <cstring>

#include "acl.h"
#include "dalib.h"
#include "dalk.h"
#include "qvaudit.h"
#include "qvlib.h"
#include "qvmemreq.h"
#include "qvmeth.h"
#include "qvsock.h"
#include "qvtbl.h"
#include "qvtrace.h"

namespace {

using qvmem::GetBE32;
constexpr int32_t kRcMissing = 0x310;                   // warning: no such member
constexpr int32_t kMfMemberList = 0x10;
constexpr int32_t kBodyLen = 44;        // libid, name, type
constexpr int32_t kRenameBodyLen = 84;  // libid, old name and type, new name and type

// The rights of the connection's user on a member, audited for request
// `mid` with the rights asked: the rights granted.
uint32_t Rights(QV_YHEHDL* yhe, const U_SNAME& name, const char* type, const PSTOKEN* owner, int32_t mid,
                char* resid) {
  QVDGCB* gcb = yhe->gcb;
  acmmres(&name, type, resid);
  uint32_t rights = 0;
  int32_t aclrc = qvrsgtp(yhe, &gcb->user_token, owner, qvrsclass(type), resid, &rights);
  qvaudit(yhe, resid, &gcb->user_token, owner, mid, 0, aclrc, 0x4, rights);
  return rights;
}

// The locks of a change: the record-level member lock of another
// connection refuses it; the connection's own is handed back in *own; then
// the member is locked through the library.  0, or the status (with the
// error text in pb) of the refusal.
int32_t LockMember(char** errbuf, QV_YHEHDL* yhe, U_SNAME* name, const char* type, DA_LOCK** lid,
                   QV_MEMLOCK** own) {
  int32_t ownpid = 0;
  *lid = nullptr;
  int32_t rc = qvismlock(yhe, name, type, &ownpid, own);
  if (rc == 0) {
    DA_LIB* lp = yhe->lib;
    rc = lp->mt.lockmem(lp, name, type, DA_LKMEMBER, DA_OMUTIL, 0, 0, lid, &ownpid);
  }
  if (rc != 0) {
    *lid = nullptr;
    return qvlkerr(yhe, name, DA_OMUTIL, rc, ownpid, errbuf);
  }
  return 0;
}

void Unlock(QV_YHEHDL* yhe, DA_LOCK* lid) {
  if (lid) yhe->lib->mt.unlockmem(yhe->lib, lid, DA_LKMEMBER, DA_OMUTIL, 0);
}

// What a delete or rename knows of its member once admitted.
struct Change {
  PSTOKEN owner;
  uint32_t rights;
  char resid[AC_MAXRESID + 1];
  DA_LOCK* lid;
  QV_MEMLOCK* own;  // the connection's record-level member lock, or null
};

// The existence test, the rights check (ALTER) and the locks of a delete
// (`del`) or a rename: 0 to go on, the warning kRcMissing for a missing
// member, or the refusal (a lock conflict's text in *errbuf).
int32_t Admit(char** errbuf, QV_YHEHDL* yhe, U_SNAME* name, const char* type, bool del, Change* c) {
  memset(c, 0, sizeof *c);
  char* owner = reinterpret_cast<char*>(c->owner.tok);
  da_flags_t mflags = 0;
  int32_t rc = del ? qvexist3(yhe->lib, name, type, owner, nullptr, &mflags)
                   : qvexist(yhe->lib, name, type, owner, nullptr);
  if (rc == DA_RC_NOTFOUND) return kRcMissing;
  if (rc == 0 && del && (mflags & kMfMemberList)) rc = QV_RC_MEMBERLIST;
  if (rc == 0) {
    c->rights = Rights(yhe, *name, type, &c->owner, del ? 6 : 7, c->resid);
    if (!(c->rights & 0x4)) rc = del ? QV_RC_NOALTER : QV_RC_NORENAME;
  }
  if (rc == 0) rc = LockMember(errbuf, yhe, name, type, &c->lid, &c->own);
  return rc;
}

// The start of the three requests: the body, the trace, the library and
// the member name (checked).  Null with pb->rc set on failure.
QV_YHEHDL* Start(QV_METPB* pb, int32_t need, const char* stem, int line, U_SNAME* name, char* type) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  if (!qvmem::ReadBody(pb, need, &bodylen)) return nullptr;
  const char* b = gcb->inbuf;
  int32_t libid = GetBE32(b);
  int id = pb->metHdr->id;
  if (hsdebugbuild) {
    if (id == 2) {
      DS_YDEXIST req = {*pb->metHdr, {}, {}, libid};
      memcpy(req.memname, b + 4, 32);
      memcpy(req.memtype, b + 36, 8);
      ryxo_server_log(gcb->tracelvl_base, id, &req);
    } else if (id == 6) {
      DS_YDEDEL req = {*pb->metHdr, libid, {}, {}};
      memcpy(req.memname, b + 4, 32);
      memcpy(req.memtype, b + 36, 8);
      ryxo_server_log(gcb->tracelvl_base, id, &req);
    } else {
      DS_YDERNM req = {*pb->metHdr, libid, {}, {}, {}, {}};
      memcpy(req.oname, b + 4, 32);
      memcpy(req.omtype, b + 36, 8);
      memcpy(req.nname, b + 44, 32);
      memcpy(req.ntype, b + 76, 8);
      ryxo_server_log(gcb->tracelvl_base, id, &req);
    }
  }
  QV_YHEHDL* yhe = static_cast<QV_YHEHDL*>(qvmem::Find(pb, libid, QV_OSM_YHE, stem, line));
  if (!yhe) return nullptr;
  qvmem::MakeName(b + 4, 32, name);
  memcpy(type, b + 36, 8);
  int32_t rc = qvmem::CheckName(*name);
  if (rc != 0) {
    pb->rc = rc;
    return nullptr;
  }
  return yhe;
}

}  // namespace

extern "C" {

QV_METPB* qvdexis(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  U_SNAME name;
  char type[8];
  QV_YHEHDL* yhe = Start(pb, kBodyLen, "qvdexis", 77, &name, type);
  if (!yhe) return pb;
  int32_t rc = qvexist(yhe->lib, &name, type, nullptr, nullptr);
  if (rc < 0) {
    pb->rc = rc;
    return pb;
  }
  pb->rc = qvmem::SendStatus(gcb, 2, rc, nullptr);
  return pb;
}

int32_t qvyhedelmem(QV_YHEHDL* yhe, U_SNAME* name, const char* type, char** errbuf) {
  QVDGCB* gcb = yhe->gcb;
  int32_t rc = qvmem::CheckName(*name);
  if (rc != 0) return rc;
  Change c;
  rc = Admit(errbuf, yhe, name, type, true, &c);
  if (rc != 0) return rc;
  DA_LIB* lp = yhe->lib;
  rc = lp->mt.delete_(lp, name, type);
  if (rc >= 0 && !(c.rights & 0x40)) {
    int32_t arc = qvrsdel(yhe, &gcb->user_token, &c.owner, qvrsclass(type), c.resid);
    if (arc < 0)
      hsprint("qvdedel: Unable to delete ACL of %.*s: Reason=%s\n", qvmem::NameLen(*name), name->name,
              hsstrer(arc));
  }
  Unlock(yhe, c.lid);
  if (c.own) qvfrmlock(c.own);
  return rc;
}

QV_METPB* qvdedel(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  U_SNAME name;
  char type[8];
  QV_YHEHDL* yhe = Start(pb, kBodyLen, "qvdedel", 85, &name, type);
  if (!yhe) return pb;
  int32_t rc = qvyhedelmem(yhe, &name, type, &pb->errbuf);
  if (rc < 0) {
    pb->rc = rc;
    return pb;
  }
  pb->rc = qvmem::SendHeader(gcb, 14, rc);
  return pb;
}

int32_t qvyhernmmem(QV_YHEHDL* yhe, U_SNAME* name, const char* type, U_SNAME* nname, const char* ntype,
                    char** errbuf) {
  QVDGCB* gcb = yhe->gcb;
  int32_t rc = qvmem::CheckName(*name);
  if (rc == 0) rc = qvmem::CheckName(*nname);
  if (rc != 0) return rc;
  Change c;
  rc = Admit(errbuf, yhe, name, type, false, &c);
  if (rc != 0) return rc;
  char nresid[AC_MAXRESID + 1];
  acmmres(nname, ntype, nresid);
  QV_MEMLOCK* nown = nullptr;
  if (c.own) {
    int32_t ownpid = 0;
    rc = qvmemlock(yhe, nname, ntype, &ownpid, &nown);
    if (rc != 0) {
      Unlock(yhe, c.lid);
      return qvlkerr(yhe, nname, DA_OMUTIL, rc, ownpid, errbuf);
    }
  }
  DA_LIB* lp = yhe->lib;
  rc = lp->mt.rename(lp, name, type, nname, ntype);
  if (rc >= 0 && !(c.rights & 0x40)) {
    int32_t arc = qvrsrnm(yhe, &gcb->user_token, &c.owner, qvrsclass(type), c.resid, nresid);
    if (arc < 0) {
      // The entries stay with the old name: so does the member.
      int32_t back = lp->mt.rename(lp, nname, ntype, name, type);
      if (back < 0)
        hsprint("qvdernm: Unable to rename %.*s back to %.*s: Reason=%s\n", qvmem::NameLen(*nname), nname->name,
                qvmem::NameLen(*name), name->name, hsstrer(back));
      rc = arc;
    }
  }
  Unlock(yhe, c.lid);
  if (rc >= 0) {
    if (c.own) qvfrmlock(c.own);
  } else if (nown && nown != c.own) {
    qvfrmlock(nown);
  }
  return rc;
}

QV_METPB* qvdernm(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  U_SNAME name;
  char type[8];
  QV_YHEHDL* yhe = Start(pb, kRenameBodyLen, "qvdernm", 87, &name, type);
  if (!yhe) return pb;
  U_SNAME nname;
  char ntype[8];
  qvmem::MakeName(gcb->inbuf + 44, 32, &nname);
  memcpy(ntype, gcb->inbuf + 76, 8);
  int32_t rc = qvyhernmmem(yhe, &name, type, &nname, ntype, &pb->errbuf);
  if (rc < 0) {
    pb->rc = rc;
    return pb;
  }
  pb->rc = qvmem::SendHeader(gcb, 15, rc);
  return pb;
}

}  // extern "C"
