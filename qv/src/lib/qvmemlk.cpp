// Member locks of the record-level server: the process-wide list
// QVDMEMLIST under QVDMEMLOCK, the member-lock request (request 83), the
// tests of the other requests (qvismlock, qvmemlock), the releases, and
// the names of a holder (qvownid).  See qvlib.h.
//
// Lock order: QVDMEMLOCK, then QVDGCBLOCK (the holder look-ups walk the
// connection list under both, so a connection that ends meanwhile is not
// read after it is freed), then table storage's locks.
#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "dalib.h"
#include "dalk.h"
#include "hs.h"
#include "qvlib.h"
#include "qvmeth.h"
#include "qvsock.h"
#include "qvtbl.h"
#include "qvtrace.h"
#include "zstr.h"

namespace {
// The reply to a member-lock request carries 20 bytes after its header: the result bits big-endian
// at 0, the holder's server user at 4 and its operating-system user at 12.
constexpr int32_t kReplyId = 94;
constexpr int32_t kReplyLen = 40;

// Result bits of the reply.
constexpr int32_t kHeld = 0x04;
// Answers an unlock that finds no entry, and a test whose trial lock succeeded. A lock granted or
// an own lock released answers with no bit at all.
constexpr int32_t kFree = 0x08;
constexpr int32_t kOther = 0x10;

struct LockReply {
  int32_t flag;
  char ryxouser[8];
  char user[8];
};

// The cast works only while `list` is the first field of QV_MEMLOCK; the connection list is walked
// with the same kind of cast.
QV_MEMLOCK* Entry(QV_LIST* l) { return reinterpret_cast<QV_MEMLOCK*>(l); }

// The library is matched by pointer and the type over all 8 bytes, so a type must come blank
// padded. Lengths are compared first, so a name that merely begins like another does not match.
bool SameIdentity(const QV_MEMLOCK* m, DA_LIB* lib, const U_SNAME* name, const char* type) {
  return m->dalib == lib && m->memname.len == name->len && hscasecmp(m->memname.name, name->name, name->len) == 0 &&
         memcmp(m->memtype, type, 8) == 0;
}

// Caller holds QVDMEMLOCK.
bool FindLock(QV_YHEHDL* yhe, const U_SNAME* name, const char* type, QV_MEMLOCK** lock) {
  // The list is circular with QVDMEMLIST as its head, so the walk ends on coming back to the head,
  // at once when the list is empty.
  for (QV_LIST* l = QVDMEMLIST.next; l != &QVDMEMLIST; l = l->next) {
    if (SameIdentity(Entry(l), yhe->lib, name, type)) {
      *lock = Entry(l);
      return true;
    }
  }
  *lock = nullptr;
  return false;
}

// Caller holds QVDMEMLOCK.
int32_t AddLock(QV_YHEHDL* yhe, U_SNAME* name, const char* type, int32_t* ownpid, QV_MEMLOCK** lock) {
  *lock = nullptr;
  // Allocated before the library lock is taken, so that running out of memory leaves no lock to
  // give back.
  QV_MEMLOCK* m = static_cast<QV_MEMLOCK*>(calloc(1, sizeof(QV_MEMLOCK)));
  if (!m) return QV_RC_NOMEM;
  DA_LIB* lp = yhe->lib;
  DA_LOCK* lid = nullptr;
  // The library lock only proves that nobody else uses the member; it is given back below, and
  // from then on the list entry alone stands for the lock. On a conflict *ownpid is what the
  // library reported, which the callers use to name the holder.
  int32_t rc = lp->mt.lockmem(lp, name, type, DA_LKMEMBER, DA_OMUTIL, -1, 0, &lid, ownpid);
  if (rc != 0) {
    free(m);
    return rc;
  }
  QVDGCB* gcb = yhe->gcb;
  hslinstail(&QVDMEMLIST, &m->list);
  m->dalib = lp;
  m->memname = *name;
  memcpy(m->memtype, type, 8);
  m->owner = gcb;
  memcpy(m->osuser, gcb->osuser, 8);
  *ownpid = gcb->zultid;
  *lock = m;
  rc = lp->mt.unlockmem(lp, lid, DA_LKMEMBER, DA_OMUTIL, -1);
  // The entry is already listed, so a failed unlock is only logged and the caller still gets its
  // lock.
  if (rc != 0)
    hsprint("AddLock: DAUNLOCKMEM failed: Member=%.*s.%.8s Reason=%s\n", (int)name->len, name->name, type,
            hsstrer(rc));
  return 0;
}

// Caller holds QVDMEMLOCK. Every copy of the pointer is dead afterwards.
void FreeLock(QV_MEMLOCK* m) {
  hslunlink(&m->list);
  free(m);
}

// The connection whose client thread has the id; caller holds QVDMEMLOCK,
// this takes QVDGCBLOCK while it reads the connection.
bool NamesOf(int32_t ownpid, char* ryxouser, int rlen, char* osuser, int olen) {
  bool found = false;
  pthread_mutex_lock(&QVDGCBLOCK);
  for (QV_LIST* l = QVDGCBLIST.next; l != &QVDGCBLIST; l = l->next) {
    QVDGCB* g = reinterpret_cast<QVDGCB*>(l);
    // Id 0 stands for no known holder and matches no connection, not even one whose own id is
    // still 0.
    if (ownpid == 0 || __atomic_load_n(&g->zultid, __ATOMIC_SEQ_CST) != ownpid) continue;
    // The names may fill their 8 bytes without a terminator. Just their characters are copied: a
    // 5-character user leaves the last 3 bytes as they were, so callers fill the buffers first.
    int n = (int)strnlen(g->user, 8);
    memcpy(ryxouser, g->user, (size_t)(n < rlen ? n : rlen));
    n = (int)strnlen(g->osuser, 8);
    memcpy(osuser, g->osuser, (size_t)(n < olen ? n : olen));
    found = true;
    break;
  }
  pthread_mutex_unlock(&QVDGCBLOCK);
  return found;
}

bool CheckOwner(int32_t ownpid, LockReply* r) {
  if (!NamesOf(ownpid, r->ryxouser, 8, r->user, 8)) return false;
  r->flag |= kOther;
  return true;
}

// The holder of an entry of another connection: its server user from its
// connection, its operating-system user as the entry recorded it.
void OtherHolder(const QV_MEMLOCK* m, LockReply* r) {
  r->flag |= kOther;
  pthread_mutex_lock(&QVDGCBLOCK);
  for (QV_LIST* l = QVDGCBLIST.next; l != &QVDGCBLIST; l = l->next) {
    // The owner is read only once its address is found on the connection list; otherwise the
    // server user stays as the caller set it.
    if (reinterpret_cast<QVDGCB*>(l) == m->owner) {
      memcpy(r->ryxouser, m->owner->user, strnlen(m->owner->user, 8));
      break;
    }
  }
  pthread_mutex_unlock(&QVDGCBLOCK);
  memcpy(r->user, m->osuser, 8);
}

// Goes through unsigned bytes so that none is sign-extended: 00 00 01 02 gives 258, FF FF FF FF
// gives -1.
int32_t BE32(const char* p) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
  return (int32_t)((uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3]);
}

}  // namespace

extern "C" {

int32_t qvismlock(QV_YHEHDL* yhe, U_SNAME* memname, const char* memtype, int32_t* ownpid, QV_MEMLOCK** lock) {
  *ownpid = 0;
  if (lock) *lock = nullptr;
  if (!QVDRECORD) return 0;
  int32_t rc = 0;
  pthread_mutex_lock(&QVDMEMLOCK);
  QV_MEMLOCK* m = nullptr;
  if (FindLock(yhe, memname, memtype, &m)) {
    // The connection's own entry is no refusal: the status stays 0 and the entry is handed back,
    // so that a delete can free it or a rename replace it.
    if (m->owner == yhe->gcb) {
      if (lock) *lock = m;
      *ownpid = yhe->gcb->zultid;
    } else {
      *ownpid = m->owner->zultid;
      rc = QV_RC_MEMLOCKED;
    }
  }
  pthread_mutex_unlock(&QVDMEMLOCK);
  return rc;
}

int32_t qvmemlock(QV_YHEHDL* yhe, U_SNAME* memname, const char* memtype, int32_t* ownpid, QV_MEMLOCK** lock) {
  *lock = nullptr;
  *ownpid = 0;
  pthread_mutex_lock(&QVDMEMLOCK);
  QV_MEMLOCK* m = nullptr;
  int32_t rc = 0;
  // An entry the connection already has is handed back instead of being added twice, so a rename
  // must compare the old and new entries before freeing one.
  if (FindLock(yhe, memname, memtype, &m) && m->owner == yhe->gcb) {
    *lock = m;
    *ownpid = yhe->gcb->zultid;
  } else {
    rc = AddLock(yhe, memname, memtype, ownpid, lock);
  }
  pthread_mutex_unlock(&QVDMEMLOCK);
  return rc;
}

// Takes QVDMEMLOCK itself; code that already holds it calls FreeLock.
void qvfrmlock(QV_MEMLOCK* lock) {
  pthread_mutex_lock(&QVDMEMLOCK);
  FreeLock(lock);
  pthread_mutex_unlock(&QVDMEMLOCK);
}

void qvfrllock(QV_YHEHDL* yhe) {
  if (!QVDRECORD || !yhe->lib) return;
  pthread_mutex_lock(&QVDMEMLOCK);
  QV_LIST* next;
  for (QV_LIST* l = QVDMEMLIST.next; l != &QVDMEMLIST; l = next) {
    // Read before the entry may be freed, as its links go with it.
    next = l->next;
    QV_MEMLOCK* m = Entry(l);
    // Both tests are needed: the connection may hold locks in other libraries, and these stay.
    if (m->dalib == yhe->lib && m->owner == yhe->gcb) FreeLock(m);
  }
  pthread_mutex_unlock(&QVDMEMLOCK);
}

// Drops the connection's locks in all libraries. It has to run before the connection is freed,
// because qvismlock reads the id through the entry's owner pointer.
void qvpurlock(QVDGCB* gcb) {
  if (!QVDRECORD) return;
  pthread_mutex_lock(&QVDMEMLOCK);
  QV_LIST* next;
  for (QV_LIST* l = QVDMEMLIST.next; l != &QVDMEMLIST; l = next) {
    next = l->next;
    if (Entry(l)->owner == gcb) FreeLock(Entry(l));
  }
  pthread_mutex_unlock(&QVDMEMLOCK);
}

int qvownid(int32_t ownpid, QV_OWNINFO* info) {
  char ryxo[8], os[8];
  // NamesOf copies no padding, so the blanks set here are what zstrip cuts off again. A full
  // 8-character name puts the terminator at index 8, hence fields of at least 9 bytes.
  memset(ryxo, ' ', sizeof ryxo);
  memset(os, ' ', sizeof os);
  pthread_mutex_lock(&QVDMEMLOCK);
  bool found = NamesOf(ownpid, ryxo, 8, os, 8);
  pthread_mutex_unlock(&QVDMEMLOCK);
  if (!found) {
    strcpy(info->ryxouser, "********");
    strcpy(info->osuser, "********");
    return 0;
  }
  int n = zstrip(ryxo, 8);
  memcpy(info->ryxouser, ryxo, (size_t)n);
  info->ryxouser[n] = '\0';
  n = zstrip(os, 8);
  memcpy(info->osuser, os, (size_t)n);
  info->osuser[n] = '\0';
  return 1;
}

QV_METPB* qvhelok(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = pb->metHdr->len - (int32_t)sizeof(DS_HDR_METHOD);
  if (bodylen < 1 || qvrecv(gcb, gcb->inbuf, bodylen) < 1) {
    pb->rc = QV_RC_NOBODY;
    return pb;
  }
  // The body is the library id (4), name (32), type (8) and flag (4), 48 bytes in all.
  if (bodylen < 48) {
    pb->rc = QV_RC_NOBODY;
    return pb;
  }
  DS_YHELOCK req;
  req.hdr = *pb->metHdr;
  req.libid = BE32(gcb->inbuf);
  memcpy(req.memname, gcb->inbuf + 4, 32);
  memcpy(req.memtype, gcb->inbuf + 36, 8);
  req.flag = BE32(gcb->inbuf + 44);
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 83, &req);
  QV_YHEHDL* yhe = static_cast<QV_YHEHDL*>(osmobj(gcb->osm, req.libid, QV_OSM_YHE));
  if (!yhe) {
    hsprint("BUGCHECK:(%s/%d) INVALID ID: GCB=0x%lx ID=%d\n", "qvmemlk", __LINE__, (unsigned long)(uintptr_t)gcb,
            (int)req.libid);
    pb->rc = QV_RC_ASSERT;
    return pb;
  }
  if (!QVDRECORD) {
    pb->rc = QV_RC_NOTRECORD;
    return pb;
  }
  char type[8];
  memcpy(type, req.memtype, 8);
  // A blank type means DATA, the one type that can be locked here.
  if (memcmp(type, "        ", 8) == 0) memcpy(type, "DATA    ", 8);
  if (memcmp(type, "DATA    ", 8) != 0) {
    pb->rc = QV_RC_LOCKTYPE;
    return pb;
  }
  U_SNAME name;
  memset(&name, 0, sizeof name);
  name.len = (int16_t)zstrip(req.memname, 32);
  memcpy(name.name, req.memname, (size_t)name.len);

  LockReply r;
  memset(&r, 0, sizeof r);
  // Held from the look-up through the change, so that two connections cannot both find the member
  // unlocked and both add an entry.
  pthread_mutex_lock(&QVDMEMLOCK);
  QV_MEMLOCK* m = nullptr;
  bool found = FindLock(yhe, &name, type, &m);
  int32_t rc = 0;
  switch (req.flag) {
    // Flag 0 asks for the lock, 1 gives it back and 2 tests it without keeping it.
    case 0:
      if (found) {
        if (m->owner == gcb)
          r.flag |= kHeld;
        else
          OtherHolder(m, &r);
      } else {
        int32_t ownpid = 0;
        rc = AddLock(yhe, &name, type, &ownpid, &m);
        // A conflict with a known connection becomes a normal reply naming it. With an unknown
        // holder, or when memory ran out (id still 0), the status goes back as an error.
        if (rc != 0 && CheckOwner(ownpid, &r)) rc = 0;
      }
      break;
    case 1:
      if (!found)
        r.flag |= kFree;
      else if (m->owner != gcb)
        OtherHolder(m, &r);
      else
        FreeLock(m);
      break;
    case 2:
      if (found) {
        if (m->owner == gcb)
          r.flag |= kHeld;
        else
          OtherHolder(m, &r);
      } else {
        // With no entry listed, somebody may still use the member through the library; a trial
        // lock, released at once and never listed, finds out.
        DA_LIB* lp = yhe->lib;
        DA_LOCK* lid = nullptr;
        int32_t ownpid = 0;
        rc = lp->mt.lockmem(lp, &name, type, DA_LKMEMBER, DA_OMUTIL, -1, 0, &lid, &ownpid);
        if (rc == 0) {
          lp->mt.unlockmem(lp, lid, DA_LKMEMBER, DA_OMUTIL, -1);
          r.flag |= kFree;
        } else if (rc == DA_RC_WRLOCKED || rc == DA_RC_MEMWRUSE) {
          // Unlike a lock request, a test reports the member as taken even when the holder is
          // unknown; the names then stay blank.
          memset(r.ryxouser, ' ', 8);
          memset(r.user, ' ', 8);
          CheckOwner(ownpid, &r);
          r.flag |= kOther;
          rc = 0;
        }
      }
      break;
    default:
      break;
  }
  // The answer is complete in r, so the lock is not kept while the reply is sent to a client that
  // may be slow.
  pthread_mutex_unlock(&QVDMEMLOCK);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  if (gcb->outsize < kReplyLen) {
    rc = qvrealc(kReplyLen, &gcb->outbuf, &gcb->outsize);
    if (rc != 0) {
      pb->rc = rc;
      return pb;
    }
  }
  qvrplyok(gcb->outbuf, kReplyId, kReplyLen);
  char* p = gcb->outbuf + sizeof(DS_HDR_REPLY);
  uint32_t f = (uint32_t)r.flag;
  p[0] = (char)(f >> 24);
  p[1] = (char)(f >> 16);
  p[2] = (char)(f >> 8);
  p[3] = (char)f;
  memcpy(p + 4, r.ryxouser, 8);
  memcpy(p + 12, r.user, 8);
  qvsend(gcb, gcb->outbuf, kReplyLen);
  return pb;
}

}  // extern "C"
