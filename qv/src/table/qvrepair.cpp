// The repair request (50, replies 57 and 58): brings the indexes of a table
// of an assigned library back in line with its rows after a crash or an
// interrupted load.  The table is not open for the client: the request
// makes a temporary open-table handle in the library (never in the
// connection's object-id map), takes the member exclusively, opens the
// table in utility mode, clears its damage mark, and acts on each index
// that needs it: an index whose description is gone or whose components
// are beyond repair is dropped (900), one that lags behind the rows or was
// left unfinished gets the keys of the missing rows and is finished again
// (0), one that was only left open is accepted (0), one marked as not
// repairable is reported (786).  Reply 57 tells how many indexes need
// attention; one reply 58 per such index follows with its outcome and the
// messages written for it.
//
// The count of reply 57 is made with the same choice of action as the
// walk, so that every counted index gets its reply and no index the walk
// acts on goes unreported.  A lagging index gets the keys of the rows after
// the last one it holds (the row it holds is not added twice, which a
// unique index would refuse).  The date of the request is big-endian.
//
// Locking: the library's open-table list (yoelock) is held from the moment
// the temporary handle is listed until it is freed, so that other threads
// of the connection that open, close or list tables of this library wait
// for the repair.  The record-level member-lock check takes QVDMEMLOCK and
// runs before yoelock is taken (it is never taken under yoelock).  The
// exclusive member lock of table storage keeps other worker processes
// away from the member while the table is open.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ac.h"
#include "daidx.h"
#include "dalib.h"
#include "dalk.h"
#include "daopn.h"
#include "hs.h"
#include "ixbld.h"
#include "ixhy.h"
#include "qvaudit.h"
#include "qverr.h"
#include "qvixh.h"
#include "qvixint.h"
#include "qvlib.h"
#include "qvmemreq.h"
#include "qvmeth.h"
#include "qvrepview.h"
#include "qvsock.h"
#include "qvsub.h"
#include "qvtbl.h"
#include "qvtrace.h"

std::atomic<qv_fix_hook_t> qvfix_hook{nullptr};

namespace {

using qvmem::NameLen;

constexpr int32_t kBodyLen = 52;  // libid, memname, memtype, mdate
constexpr int32_t kFirstReply = 57;
constexpr int32_t kIndexReply = 58;
constexpr int32_t kRcMarked = 776;     // the damage mark was cleared
constexpr int32_t kRcDropped = 900;    // the index was dropped
constexpr int32_t kRcNoRepair = 786;   // the index cannot be repaired
constexpr ix_apndopt_t kRepairAppend = 0x1;                   // append option: a repair append
constexpr uint32_t kXoeDamage = 0x8;
constexpr uint32_t kKeySortable = 0x200;  // key flag: the index takes sorted adds
constexpr uint32_t kKsDrop = 0x10a;
constexpr uint32_t kKsRepair = 0x10 | 0x20 | 0x200;
constexpr uint32_t kKsClose = 0x85;
constexpr uint32_t kDropFlags = 0x260;
constexpr int32_t kUtilityMode = 0x8;  // client open mode of the temporary handle
const char* const kStem = "qvoefix";

enum Fix { kNone = -1, kDrop = 0, kRepair = 1, kClose = 2, kNoRepair = 3 };

// The action an index needs, from the answer of its key description.
Fix Choose(int32_t qrc, const DA_KEYSTR* k, int64_t numobs) {
  if (qrc != 0 || !k || (k->keystat.flags & kKsDrop)) return kDrop;
  if (k->keystat.finstat == IX_RC_HIGHOBS) return kNoRepair;
  if (k->keystat.finstat != 0 || k->keystat.highobs != numobs || (k->keystat.flags & kKsRepair)) return kRepair;
  if (k->keystat.flags & kKsClose) return kClose;
  return kNone;
}

// The messages written for one index, one line each (a line that does not
// fit in memory is left out of the reply; it is logged all the same).  The
// owner frees buf.
struct Messages {
  char* buf;
  size_t len;
  size_t cap;
  void Add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    char line[512];
    int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    size_t want = (size_t)n < sizeof line - 1 ? (size_t)n : sizeof line - 2;
    // One line each: a status text that ends in its own newline does not
    // add an empty line.
    while (want > 0 && line[want - 1] == '\n') --want;
    line[want++] = '\n';
    line[want] = '\0';
    hsprint("%s", line);
    if (len + want > cap) {
      size_t nc = (len + want) * 2 + 256;
      char* nb = static_cast<char*>(realloc(buf, nc));
      if (!nb) return;
      buf = nb;
      cap = nc;
    }
    memcpy(buf + len, line, want);
    len += want;
  }
  void Clear() { len = 0; }
};

struct Request {
  QVDGCB* gcb;
  QV_YHEHDL* yhe;
  DA_LIB* lp;
  QV_YOEHDL* yoe;
  bool listed;
  bool locked;
  char owner[DA_TOKENLEN];
  int32_t version;
  U_SNAME* names;  // the table's indexes when the walk began
  Messages msgs;
};

// Component findings of the open's check that make an index's files
// untrustworthy: another revision, or a component left unclean (a process
// killed while it wrote) or of another size than its record says.
constexpr uint32_t kKsUnclean = DA_KS_IDXREV | DA_KS_AUXREV | DA_KS_HYBREV | DA_KS_IDXBAD | DA_KS_AUXBAD | DA_KS_HYBBAD;

// Builds index `name` again from the table's rows (its description `kstr`
// gives its kind and columns): 0, or the failure with its lines; 900 when
// the failed build left no index (a failed build drops what it made).
int32_t BuildAgain(QV_YOEHDL* yoe, U_SNAME* name, const DA_KEYSTR* kstr, Messages* m) {
  const int ml = NameLen(yoe->memname);
  const int il = NameLen(*name);
  int32_t rc = qvixint::Rebuild(yoe, *name, kstr);
  if (rc == 0) return 0;
  m->Add("Index rebuild for repair failed: Member=%.*s Index=%.*s Reason=%s\n", ml, yoe->memname.name, il,
         name->name, hsstrer(rc));
  DA_KEYSTR* k = nullptr;
  if (yoe->fid->head.mt.queryicb(yoe->fid, name, &k) != 0 || !k) {
    m->Add("Index repair drops damaged index: Member=%.*s Index=%.*s\n", ml, yoe->memname.name, il, name->name);
    return kRcDropped;
  }
  return rc;
}

// Brings the index open for appending in `ix` up to the table's last row
// and finishes it: the result of the first failing step, or 0.  Each
// failure writes its line.
int32_t CatchUp(QV_YOEHDL* yoe, QV_IXHDL* ix, Messages* m) {
  DA_FID* fid = yoe->fid;
  const int ml = NameLen(yoe->memname);
  const int il = NameLen(ix->name);
  int32_t result = 0;
  hs_obsno_t high = ix->kstr->keystat.highobs;
  ix->numobs = ix->lastadd = high;
  if (high < fid->xoehdr->numobs) {
    int32_t rc;
    if (!(ix->kstr->keyflags & kKeySortable)) {
      // No sorted adds (a segmented B-tree): the rows after its last one
      // go in row by row, the tree resuming at its own row count.
      rc = qvixint::AddRowsFrom(yoe, ix, high + 1);
    } else {
      hslinstail(&yoe->wr.ixs, &ix->list);
      rc = qvpxapp(yoe, high + 1, 0);
      hslunlink(&ix->list);
    }
    if (rc != 0) {
      m->Add("Index add for repair failed: Member=%.*s Index=%.*s Reason=%s\n", ml, yoe->memname.name, il,
             ix->name.name, hsstrer(rc));
      result = rc;
      yoe->auxrc = fid->errrc;
      // What the failed add left is not finished: the caller builds the
      // index again.
      ix->fp->fp.abort(ix->fp);
      ix->fp = nullptr;
      return result;
    }
  }
  IX_FILE_T* f = ix->fp;
  ix->fp = nullptr;
  int32_t rc = f->fp.finish(f, ix->numobs, &ix->keystat);
  if (rc == 0 && ix->keystat.finstat < 0) rc = ix->keystat.finstat;
  if (rc != 0) {
    m->Add("Index finish for repair failed: Member=%.*s Index=%.*s Reason=%s\n", ml, yoe->memname.name, il,
           ix->name.name, hsstrer(rc));
    yoe->auxrc = fid->errrc;
    return rc;
  }
  rc = fid->head.mt.setkeystat(fid, &ix->name, &ix->keystat);
  if (rc != 0)
    m->Add("Index stat update for repair failed: Member=%.*s Index=%.*s Reason=%s\n", ml, yoe->memname.name, il,
           ix->name.name, hsstrer(rc));
  return rc;
}

// FIX_REPAIR of index `name`: the result of the first failing step, or 0.
// An index that only lags behind its table on clean files gets the keys of
// the rows after its last one.  One whose files were left unclean (a
// process killed while it built or appended: what they hold below the
// recorded count cannot be trusted, and may be shorter than their records
// say), one counted up to the table's last row while marked for repair
// (the keys it lacks lie below its count), one whose catching up fails,
// and one whose build never finished (its files may be clean and hold
// more rows than its count says) are built again from the table's rows, as
// the index definition builds them.
int32_t Repair(QV_YOEHDL* yoe, U_SNAME* name, Messages* m) {
  DA_FID* fid = yoe->fid;
  const int ml = NameLen(yoe->memname);
  const int il = NameLen(*name);
  QV_IXHDL* ix = nullptr;
  int32_t rc = qvgetix(yoe, name, &ix);
  if (rc != 0) {
    m->Add("Index handle create failed: Member=%.*s Index=%.*s Reason=%s\n", ml, yoe->memname.name, il, name->name,
           hsstrer(rc));
    return rc;
  }
  if (!ix->kstr) {
    free(ix);
    return QV_RC_ASSERT;
  }
  const DA_KEYSTAT& ks = ix->kstr->keystat;
  bool again = (ks.flags & kKsUnclean) || (ks.highobs > 0 && ks.highobs >= fid->xoehdr->numobs) ||
               ks.finstat == QV_FIN_BUILDING;
  if (!again) {
    ix_intr_t* intr = reinterpret_cast<ix_intr_t*>(&yoe->gcb->interrupt);
    ix->rc = ixappnd(fid, &ix->name, 0, intr, 1, &ix->fp);
    // An index whose own header asks for a repair append (a hybrid index
    // left behind its table, such as one made with no rows on a table that
    // has rows) opens only as one.
    if (ix->rc == IXH_RC_REPAIR) ix->rc = ixappnd(fid, &ix->name, kRepairAppend, intr, 1, &ix->fp);
    if (ix->rc < 0 || !ix->fp) {
      ix->fp = nullptr;
      m->Add("Index open for repair failed: Member=%.*s Index=%.*s Reason=%s\n", ml, yoe->memname.name, il,
             name->name, hsstrer(ix->rc < 0 ? ix->rc : QV_RC_ASSERT));
      again = true;
    } else {
      rc = CatchUp(yoe, ix, m);
      // Storage out of room: no build would do better; the walk stops.
      if (rc == DA_RC_NOSPACE || yoe->auxrc == DA_RC_NOSPACE) {
        free(ix);
        return rc;
      }
      again = rc != 0;
    }
  }
  if (again)
    m->Add("Index is built again from the table's rows: Member=%.*s Index=%.*s\n", ml, yoe->memname.name, il,
           name->name);
  int32_t result = again ? BuildAgain(yoe, name, ix->kstr, m) : 0;
  if (result == 0) yoe->auxrc = 0;
  free(ix);
  return result;
}

// Carries out action `fix` on index `name`: the index's result.
int32_t Act(QV_YOEHDL* yoe, Fix fix, U_SNAME* name, Messages* m) {
  DA_FID* fid = yoe->fid;
  const int ml = NameLen(yoe->memname);
  const int il = NameLen(*name);
  switch (fix) {
    case kDrop: {
      int32_t rc = fid->head.mt.dropidx(fid, name, kDropFlags);
      if (rc != 0) {
        m->Add("Repair unable to drop index: Member=%.*s Index=%.*s Reason=%s\n", ml, yoe->memname.name, il,
               name->name, hsstrer(rc));
        return rc;
      }
      m->Add("Index repair drops damaged index: Member=%.*s Index=%.*s\n", ml, yoe->memname.name, il, name->name);
      return kRcDropped;
    }
    case kRepair:
      return Repair(yoe, name, m);
    case kNoRepair:
      m->Add("Index cannot be repaired: Member=%.*s Index=%.*s Reason=%s\n", ml, yoe->memname.name, il, name->name,
             hsstrer(kRcNoRepair));
      return kRcNoRepair;
    default:
      return 0;
  }
}

// Sends reply 58 of index `name` with its result.  0, or the failure to
// grow the output buffer.
int32_t SendIndexReply(QVDGCB* gcb, QV_YOEHDL* yoe, const U_SNAME& name, int32_t result, const Messages& m) {
  bool stop = result == DA_RC_NOSPACE || yoe->auxrc == DA_RC_NOSPACE;
  int32_t msglen = (!stop && result != 0) ? (int32_t)m.len : 0;
  int32_t total = 56 + msglen;
  int32_t rc = qvmem::Grow(gcb, total);
  if (rc != 0) return rc;
  qvmem::PutHeader(gcb, kIndexReply, total, stop ? 1 : result);
  if (stop) {
    // Storage gave up: code 1 with the class of a failure.
    int32_t cls = 2;
    memcpy(gcb->outbuf + offsetof(DS_HDR_REPLY, rclass), &cls, sizeof cls);
  }
  char* p = gcb->outbuf + sizeof(DS_HDR_REPLY);
  qvmem::PutBE32(p, msglen);
  if (msglen > 0) memcpy(p + 4, m.buf, (size_t)msglen);
  memset(p + 4 + msglen, ' ', 32);
  memcpy(p + 4 + msglen, name.name, (size_t)NameLen(name));
  qvsend(gcb, gcb->outbuf, total);
  return 0;
}

// The work on the open table: the first reply and the walk.  A
// status before the first reply goes to the client as an error reply;
// after it, 0.
int32_t Work(Request* q) {
  QVDGCB* gcb = q->gcb;
  QV_YOEHDL* yoe = q->yoe;
  DA_FID* fid = yoe->fid;
  DA_XOEHEAD* x = fid->xoehdr;
  yoe->opnname = yoe->ostr.name;
  int32_t code = 0;
  // The indexes as they stand now (the walk drops some of them), owned by
  // the request so that every path frees them.
  int32_t nindexes = 0;
  int32_t nnames = 0;
  if (x->obslen >= 1) {
    yoe->dp.netpsize = fid->blocksize;
    qvwirbf(yoe);
    if (x->flags & kXoeDamage) {
      x->flags &= ~kXoeDamage;
      int32_t rc = fid->head.mt.force(fid, 1);
      if (rc != 0) return rc;
      code = kRcMarked;
    }
    if (x->nindexes > 0) {
      q->names = static_cast<U_SNAME*>(malloc(sizeof(U_SNAME) * (size_t)x->nindexes));
      if (!q->names) return QV_RC_NOMEM;
      nnames = x->nindexes;
      memcpy(q->names, fid->allindexes, sizeof(U_SNAME) * (size_t)nnames);
    }
    for (int32_t i = 0; i < nnames; ++i) {
      DA_KEYSTR* k = nullptr;
      int32_t qrc = fid->head.mt.queryicb(fid, &q->names[i], &k);
      if (Choose(qrc, k, x->numobs) != kNone) ++nindexes;
    }
  }
  int32_t total = (int32_t)sizeof(DS_HDR_REPLY) + 4;
  int32_t rc = qvmem::Grow(gcb, total);
  if (rc != 0) return rc;
  qvmem::PutHeader(gcb, kFirstReply, total, code);
  qvmem::PutBE32(gcb->outbuf + sizeof(DS_HDR_REPLY), nindexes);
  qvsend(gcb, gcb->outbuf, total);
  if (nindexes == 0) return 0;

  Messages* m = &q->msgs;
  int32_t sent = 0;
  for (int32_t i = 0; i < nnames && sent < nindexes; ++i) {
    U_SNAME* n = &q->names[i];
    yoe->auxrc = 0;
    DA_KEYSTR* k = nullptr;
    int32_t qrc = fid->head.mt.queryicb(fid, n, &k);
    Fix fix = Choose(qrc, k, x->numobs);
    if (fix == kNone) continue;
    int32_t result = Act(yoe, fix, n, m);
    if (SendIndexReply(gcb, yoe, *n, result, *m) != 0) break;
    if (result == DA_RC_NOSPACE || yoe->auxrc == DA_RC_NOSPACE) break;
    ++sent;
    m->Clear();
  }
  return 0;
}

// The clean-up of every path: the table closed, the member lock released,
// the handle out of the library's list and freed, the list unlocked.
void CleanUp(Request* q) {
  free(q->names);
  q->names = nullptr;
  free(q->msgs.buf);
  q->msgs.buf = nullptr;
  QV_YOEHDL* yoe = q->yoe;
  if (!yoe) return;
  if (yoe->fid) {
    int32_t rc = yoe->fid->head.mt.closefid(yoe->fid);
    if (rc < 0)
      hsprint("%s: DACLOSE failed: Member=%.*s Reason=%s\n", kStem, NameLen(yoe->memname), yoe->memname.name,
              hsstrer(rc));
    yoe->fid = nullptr;
  }
  if (yoe->lid) {
    int32_t rc = q->lp->mt.unlockmem(q->lp, yoe->lid, yoe->ostr.lklev, yoe->ostr.mode, -1);
    if (rc != 0)
      hsprint("%s: DAUNLOCKMEM failed: Member=%.*s Reason=%s\n", kStem, NameLen(yoe->memname), yoe->memname.name,
              hsstrer(rc));
    yoe->lid = nullptr;
  }
  if (q->listed) {
    if (q->yhe->numyoe > 0) --q->yhe->numyoe;
    if (q->gcb->numyoe > 0) --q->gcb->numyoe;
    hslunlink(&yoe->list);
    q->listed = false;
  }
  free(yoe);
  q->yoe = nullptr;
  if (q->locked) {
    pthread_mutex_unlock(&q->yhe->yoelock);
    q->locked = false;
  }
}

// The request once the library is known: a status for the error reply,
// or 0 once the first reply is sent.
int32_t Run(Request* q, QV_METPB* pb, const DS_YOEFIX& req) {
  QVDGCB* gcb = q->gcb;
  QV_YHEHDL* yhe = q->yhe;
  U_SNAME member;
  qvmem::MakeName(req.memname, 32, &member);
  if (memcmp(req.memtype, "VIEW    ", 8) == 0) return qvrepview(yhe, &member, &pb->errbuf);
  int32_t rc = qvmem::CheckName(member);
  if (rc != 0) return rc;
  // The record-level member-lock check before the list lock.
  int32_t ownpid = 0;
  rc = qvismlock(yhe, &member, req.memtype, &ownpid, nullptr);
  if (rc != 0) return qvlkerr(yhe, &member, DA_OMUTIL, rc, ownpid, &pb->errbuf);

  QV_YOEHDL* yoe = static_cast<QV_YOEHDL*>(calloc(1, sizeof(QV_YOEHDL)));
  if (!yoe) return QV_RC_NOMEM;
  q->yoe = yoe;
  hslinit(&yoe->list);
  hslinit(&yoe->wr.ixs);
  pthread_mutex_lock(&yhe->yoelock);
  q->locked = true;
  ++gcb->numyoe;
  ++yhe->numyoe;
  hslinstail(&yhe->yoelist, &yoe->list);
  q->listed = true;

  yoe->yhe = yhe;
  yoe->lib = q->lp;
  yoe->gcb = gcb;
  yoe->memname = member;
  memcpy(yoe->memtype, req.memtype, 8);
  yoe->varnum = -1;
  yoe->rd.curobs = 1;
  yoe->rd.firstobs = 1;
  yoe->rd.bufno = 1;
  yoe->rd.memmap = QV_MMAPNEVER;
  yoe->opnmode = kUtilityMode;
  yoe->tid = -1;
  yoe->wr.ixthreads = 1;
  yoe->dp.dplisten = yoe->dp.dpcon = -1;
  yoe->usertokp = &gcb->user_token;
  acmmres(&member, req.memtype, yoe->resid);

  memset(q->owner, 0, sizeof q->owner);
  rc = qvexist(q->lp, &member, req.memtype, q->owner, &q->version);
  if (rc == DA_RC_NOTFOUND) return rc;
  memcpy(yoe->owner_token.tok, q->owner, DA_TOKENLEN);

  uint32_t rights = 0;
  yoe->aclrc = qvrsgtp(yhe, &gcb->user_token, &yoe->owner_token, QV_CLS_DATA, yoe->resid, &rights);
  yoe->perms = (int32_t)rights;
  qvaudit(yhe, yoe->resid, &gcb->user_token, &yoe->owner_token, 50, kUtilityMode, yoe->aclrc, 0x4, rights);
  if (!(rights & 0x4)) return QV_RC_NOALTERUTIL;

  DA_OPNSTR* o = &yoe->ostr;
  o->name = member;
  o->lklev = DA_LKMEMBER;
  o->mode = DA_OMUTIL;
  o->flags = 0x4;
  o->reuse = 0;
  o->blocksize = 0;
  o->idxsegsize = 0;
  memset(o->who_modified, ' ', 8);
  memcpy(o->who_modified, gcb->user, strnlen(gcb->user, 8));
  o->credate = req.mdate;
  o->moddate = req.mdate;
  memcpy(o->owner_token, q->owner, DA_TOKENLEN);

  ownpid = 0;
  rc = q->lp->mt.lockmem(q->lp, &member, req.memtype, DA_LKMEMBER, DA_OMUTIL, -1, 0, &yoe->lid, &ownpid);
  if (rc != 0) {
    yoe->lid = nullptr;
    return qvlkerr(yhe, &member, DA_OMUTIL, rc, ownpid, &pb->errbuf);
  }
  yoe->lklev = DA_LKMEMBER;
  yoe->lkmode = DA_OMUTIL;

  rc = q->lp->mt.openfid(q->lp, o, &yoe->fid);
  if (rc < 0) {
    yoe->fid = nullptr;
    return rc;
  }
  if (hsdebugbuild) {
    ryxo_server_log(gcb->tracelvl_base, DA_XOEHEAD_ID, yoe->fid->xoehdr);
    ryxo_server_log(gcb->tracelvl_base, QV_YOE_ID, yoe);
  }
  qv_fix_hook_t hook = qvfix_hook.load();
  if (hook) hook(yoe->fid, &q->version);
  if (q->version < 512 && yoe->fid->xoehdr->nindexes > 0 && qvv1bitmaps(yoe)) return QV_RC_V1REPAIR;
  return Work(q);
}

}  // namespace

extern "C" {

QV_METPB* qvoefix(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  if (!qvmem::ReadBody(pb, kBodyLen, &bodylen)) return pb;
  const char* b = gcb->inbuf;
  DS_YOEFIX req;
  memset(&req, 0, sizeof req);
  req.hdr = *pb->metHdr;
  req.libid = qvmem::GetBE32(b);
  memcpy(req.memname, b + 4, 32);
  memcpy(req.memtype, b + 36, 8);
  int64_t bits = qvmem::GetBE64(b + 44);
  memcpy(&req.mdate, &bits, 8);
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 50, &req);
  QV_YHEHDL* yhe = static_cast<QV_YHEHDL*>(qvmem::Find(pb, req.libid, QV_OSM_YHE, kStem, __LINE__));
  if (!yhe) return pb;
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, QV_YHE_ID, yhe);
  Request q;
  memset(&q, 0, sizeof q);
  q.gcb = gcb;
  q.yhe = yhe;
  q.lp = yhe->lib;
  int32_t rc = Run(&q, pb, req);
  CleanUp(&q);
  pb->rc = rc;
  return pb;
}

}  // extern "C"
