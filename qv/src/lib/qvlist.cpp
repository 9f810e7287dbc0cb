// The member listing requests: open (request 3), read (4) and close (5).
//
// A read returns up to the asked number of 40-byte entries (the member name
// blank padded to 32, then the 8-character type), only of members the user
// may read, never the library's access-control tables, and after each
// table with indexes an entry of type "INDEX   ": when the read has no room
// left for it, it is pending and opens the next read.  The number asked is
// refused when negative and cut to kMaxPairs.
//
// A listing belongs to its library: the release of the library (qvfryhe)
// closes the listings still open, so that none keeps the cursor of a
// library that is gone.
#include <cstdlib>
#include <cstring>

#include "acl.h"
#include "dalib.h"
#include "qvlib.h"
#include "qvmemreq.h"
#include "qvmeth.h"
#include "qvsock.h"
#include "qvtbl.h"
#include "qvtrace.h"

namespace {

using qvmem::GetBE32;
using qvmem::PutBE32;

constexpr int32_t kRcEnd = 0x206;
constexpr int32_t kEntryLen = 40;
constexpr int32_t kMaxPairs = 4096;  // entries of one read at most
constexpr uint32_t kMfIndexes = 0x1;
// Members in a row whose information cannot be read before a read gives up
// with that status (a cursor that no longer moves).
constexpr int32_t kMaxUnread = 1000;

void PutEntry(char* at, const U_SNAME& name, const char* type) {
  memset(at, ' ', 32);
  memcpy(at, name.name, (size_t)qvmem::NameLen(name));
  memcpy(at + 32, type, 8);
}

QV_YDEHDL* Listing(QV_LIST* l) {
  return reinterpret_cast<QV_YDEHDL*>(reinterpret_cast<char*>(l) - offsetof(QV_YDEHDL, link));
}

// The owner taken for a member whose own file cannot be read: the
// anonymous owner (the owner rule lists it to every user; access lists
// still apply), else none.
void AnonymousOwner(PSTOKEN* owner) {
  memset(owner->tok, 0, sizeof owner->tok);
  char anon[9] = {};
  if (acgetanon(anon)) acupncr(anon, nullptr, owner);
}

}  // namespace

extern "C" {

int32_t qvfryde(QV_YDEHDL* yde, int force) {
  QV_YHEHDL* yhe = yde->yhe;
  int32_t rc = 0;
  if (yde->dir) {
    rc = yhe->lib->mt.closedir(yhe->lib, yde->dir);
    if (rc < 0 && !force) return rc;
    yde->dir = nullptr;
  }
  free(yde->pairs);
  QVDGCB* gcb = yhe->gcb;
  if (gcb && gcb->osm) osmdel(gcb->osm, yde->objid);
  if (yde->link.next) {
    hslunlink(&yde->link);
    if (yhe->numyde > 0) --yhe->numyde;
  }
  free(yde);
  return rc;
}

int32_t qvydeopen(QV_YHEHDL* yhe, QV_YDEHDL** out) {
  *out = nullptr;
  QVDGCB* gcb = yhe->gcb;
  QV_YDEHDL* yde = static_cast<QV_YDEHDL*>(calloc(1, sizeof(QV_YDEHDL)));
  if (!yde) return QV_RC_NOMEM;
  int32_t rc = osmadd(gcb->osm, yde, QV_OSM_YDE, &yde->objid);
  if (rc != 0) {
    free(yde);
    return rc;
  }
  yde->yhe = yhe;
  rc = yhe->lib->mt.opendir(yhe->lib, 0, &yde->dir);
  if (rc < 0) {
    yde->dir = nullptr;
    qvfryde(yde, 1);
    return rc;
  }
  if (!yhe->ydelist.next) hslinit(&yhe->ydelist);
  hslinstail(&yhe->ydelist, &yde->link);
  ++yhe->numyde;
  *out = yde;
  return rc;
}

int32_t qvyderead(QV_YDEHDL* yde, int32_t numpair, int32_t* count, int32_t* status) {
  *count = 0;
  *status = 0;
  if (numpair < 0) return DA_RC_INVALID;
  if (numpair > kMaxPairs) numpair = kMaxPairs;
  if (numpair > yde->numpair) {
    free(yde->pairs);
    yde->numpair = 0;
    yde->pairs = static_cast<char*>(malloc((size_t)numpair * kEntryLen));
    if (!yde->pairs) return QV_RC_NOMEM;
    yde->numpair = numpair;
  }
  QV_YHEHDL* yhe = yde->yhe;
  QVDGCB* gcb = yhe->gcb;
  int32_t i = 0;
  int32_t last = 0;
  if (yde->flags != 0 && yde->numpair > 0) {
    PutEntry(yde->pairs, yde->memname, "INDEX   ");
    i = 1;
    yde->flags = 0;
  }
  int32_t unread = 0;
  while (i < numpair) {
    PSTOKEN owner;
    da_flags_t mflags = 0;
    yde->memname.len = 0;
    memset(owner.tok, 0, sizeof owner.tok);
    last = qvrddir(yhe->lib, yde->dir, &yde->memname, yde->memtype, reinterpret_cast<char*>(owner.tok), &mflags);
    yde->flags = 0;
    if (last == kRcEnd) break;
    // A member whose own file cannot be read is listed all the same (with
    // no owner and no index entry), so that a client finds it and hears
    // why when it opens it; one without a name is passed over.
    const bool unreadable = last != 0;
    if (unreadable && yde->memname.len <= 0) {
      if (++unread >= kMaxUnread) break;
      continue;
    }
    unread = 0;
    if (unreadable) {
      // The listing itself goes on: the read answers as for any member.
      mflags = 0;
      last = 0;
      AnonymousOwner(&owner);
    }
    if (qvmem::Reserved(yde->memname)) continue;
    char resid[AC_MAXRESID + 1];
    acmmres(&yde->memname, yde->memtype, resid);
    uint32_t rights = 0;
    qvrsgtp(yhe, &gcb->user_token, &owner, qvrsclass(yde->memtype), resid, &rights);
    if (!(rights & 0x1)) continue;
    PutEntry(yde->pairs + (size_t)i * kEntryLen, yde->memname, yde->memtype);
    ++i;
    if (mflags & kMfIndexes) {
      if (i == numpair) {
        yde->flags = (int32_t)mflags;
        break;
      }
      PutEntry(yde->pairs + (size_t)i * kEntryLen, yde->memname, "INDEX   ");
      ++i;
    }
  }
  *count = i;
  *status = last;
  return 0;
}

QV_METPB* qvdedop(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  if (!qvmem::ReadBody(pb, 4, &bodylen)) return pb;
  DS_YDEDOPN req = {*pb->metHdr, GetBE32(gcb->inbuf)};
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 3, &req);
  QV_YHEHDL* yhe = static_cast<QV_YHEHDL*>(qvmem::Find(pb, req.libid, QV_OSM_YHE, "qvdedop", 77));
  if (!yhe) return pb;
  QV_YDEHDL* yde = nullptr;
  int32_t rc = qvydeopen(yhe, &yde);
  if (rc < 0) {
    pb->rc = rc;
    return pb;
  }
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, QV_YDE_ID, yde);
  int32_t grc = qvmem::SendStatus(gcb, 3, rc, &yde->objid);
  if (grc != 0) {
    qvfryde(yde, 1);
    pb->rc = grc;
  }
  return pb;
}

QV_METPB* qvdedrd(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  if (!qvmem::ReadBody(pb, 8, &bodylen)) return pb;
  DS_YDEDRD req = {*pb->metHdr, GetBE32(gcb->inbuf), GetBE32(gcb->inbuf + 4)};
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 4, &req);
  QV_YDEHDL* yde = static_cast<QV_YDEHDL*>(qvmem::Find(pb, req.id, QV_OSM_YDE, "qvdedrd", 78));
  if (!yde) return pb;
  int32_t i = 0, last = 0;
  int32_t rc = qvyderead(yde, req.numpair, &i, &last);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  int32_t bytes = i * kEntryLen;
  int32_t total = (int32_t)sizeof(DS_HDR_REPLY) + 8 + bytes;
  int32_t grc = qvmem::Grow(gcb, total);
  if (grc != 0) {
    pb->rc = grc;
    return pb;
  }
  qvmem::PutHeader(gcb, 4, total, last);
  char* o = gcb->outbuf + sizeof(DS_HDR_REPLY);
  PutBE32(o, 0);
  PutBE32(o + 4, bytes);
  if (bytes > 0) memcpy(o + 8, yde->pairs, (size_t)bytes);
  qvsend(gcb, gcb->outbuf, total);
  return pb;
}

QV_METPB* qvdecls(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  if (!qvmem::ReadBody(pb, 4, &bodylen)) return pb;
  DS_YDECLS req = {*pb->metHdr, GetBE32(gcb->inbuf)};
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 5, &req);
  QV_YDEHDL* yde = static_cast<QV_YDEHDL*>(qvmem::Find(pb, req.id, QV_OSM_YDE, "qvdecls", 75));
  if (!yde) return pb;
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, QV_YDE_ID, yde);
  int32_t rc = qvfryde(yde, 0);
  if (rc < 0) {
    pb->rc = rc;
    return pb;
  }
  pb->rc = qvmem::SendStatus(gcb, 5, rc, nullptr);
  return pb;
}

void qvfrydes(QV_YHEHDL* yhe) {
  if (!yhe->ydelist.next) return;
  while (!hslempty(&yhe->ydelist)) qvfryde(Listing(yhe->ydelist.next), 1);
}

}  // extern "C"
