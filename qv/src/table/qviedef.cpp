// The index definition request (18, reply 19) and the index status request
// (19, one reply 20 per index).  A definition checks the new index against
// the table, creates it and builds it at once, by scanning the rows or
// through the parallel multi-key sort (qvpxcre); on a table opened for
// asynchronous index creation it only registers the index in ixs, and the
// status request later builds every registered index in one pass over the
// table, one thread per index for each buffer of rows (MtLoadIndexes),
// then finishes or drops each and reports it.  A failed build never leaves
// a half-built index behind: it is dropped.
//
// Both requests change the table's indexes: they need the ALTER right and
// an open other than input (0x8000031a).  Index names become parts of
// component file names and are checked before storage sees them; column
// numbers must name columns of the table, none twice.
//
// Threads: both handlers run in the connection's monitor thread; the
// connection's stop word (set when the client sends the next request)
// stops the index layer's adds and so the build.  During a status scan
// every buffer is read by one thread per index; a thread touches only its
// own handle (rc, numobs, flags) and every thread of a buffer is joined
// before the next buffer is read.
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dagcb.h"
#include "daidx.h"
#include "daopn.h"
#include "hs.h"
#include "hscheck.h"
#include "ixbld.h"
#include "qvdsc.h"
#include "qverr.h"
#include "qvixint.h"
#include "qvmemreq.h"
#include "qvmeth.h"
#include "qvsock.h"
#include "qvtbl.h"
#include "qvtrace.h"

using namespace qvixint;

extern "C" {
int (*qvixthrcreate)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) = pthread_create;
}

namespace {
constexpr int32_t kNameWidth = 32;
constexpr int32_t kDefFixed = 48;  // openid, keyname, flags, varnum, nvarlen

bool MayAlter(const QV_YOEHDL* yoe) {
  return (yoe->perms & 0x4) && (yoe->opnmode & (QV_OPN_OUTPUT | QV_OPNM_UPDATE | QV_OPNM_UTILITY));
}

// The key flags of the index that request flags `cre` define, 0 when they
// name no kind.
uint32_t KeyFlags(int32_t cre) {
  if (cre & QV_IXD_HYBRID) cre |= QV_IXD_SEGBT;
  if (!(cre & (QV_IXD_SEGBT | QV_IXD_GLOBAL))) return 0;
  uint32_t kf = 0;
  if (cre & QV_IXD_UNIQUE)
    kf = 0x241;
  else if (cre & QV_IXD_HYBRID)
    kf = 0x240;
  else if (cre & QV_IXD_SEGBT)
    kf = 0x50;
  if ((cre & QV_IXD_GLOBAL) && !(cre & QV_IXD_UNIQUE)) kf |= 0x120;
  if (cre & QV_IXD_NOMISS) kf |= 0x2;
  return kf;
}

// ------------------------------------------------------------ the Add members
// Each feeds one buffer of rows (the first numbered `first`) into the
// handle's index, adds the rows taken to numobs and leaves its status in
// rc.  The Skip members number the rows from the buffer's row-number
// vector (a table with deleted rows); the Unique members look each key up
// first and stop at the first that is present.
typedef int32_t (*AddFn)(QV_IXHDL* ix, hs_obsno_t first, DA_IOB* iob);

const char* Row(const QV_IXHDL* ix, const DA_IOB* iob, int32_t i) {
  return iob->bufptr + (int64_t)i * ix->yoe->fid->xoehdr->obslen;
}

int32_t AddSingle(QV_IXHDL* ix, hs_obsno_t first, DA_IOB* iob) {
  int32_t n = iob->numobs;
  ix->rc = ix->fp->fp.add(ix->fp, iob->bufptr, first, &n);
  ix->numobs += n;
  return ix->rc;
}

int32_t AddSkip(QV_IXHDL* ix, hs_obsno_t, DA_IOB* iob) {
  int32_t n = iob->numobs;
  ix->rc = ix->fp->fp.addran(ix->fp, iob->bufptr, iob->obsvec, &n);
  ix->numobs += n;
  return ix->rc;
}

int32_t AddOneUnique(QV_IXHDL* ix, const char* row, hs_obsno_t obsno) {
  int32_t rc = ix->fp->fp.find(ix->fp, row, 0, nullptr);
  if (rc != 0) return rc;
  int32_t one = 1;
  rc = ix->fp->fp.add(ix->fp, row, obsno, &one);
  ix->numobs += one;
  return rc;
}

int32_t AddSingleUnique(QV_IXHDL* ix, hs_obsno_t first, DA_IOB* iob) {
  int32_t rc = 0;
  for (int32_t i = 0; i < iob->numobs && rc == 0; ++i) rc = AddOneUnique(ix, Row(ix, iob, i), first + i);
  ix->rc = rc;
  return rc;
}

int32_t AddSkipUnique(QV_IXHDL* ix, hs_obsno_t, DA_IOB* iob) {
  int32_t rc = 0;
  for (int32_t i = 0; i < iob->numobs && rc == 0; ++i) rc = AddOneUnique(ix, Row(ix, iob, i), iob->obsvec[i]);
  ix->rc = rc;
  return rc;
}

// The member for a buffer: the scanner hands out row numbers exactly when
// rows are skipped (deleted rows not read).
AddFn Member(const QV_IXHDL* ix, const DA_IOB* iob) {
  if (iob->obsvec) return Unique(ix) ? AddSkipUnique : AddSkip;
  return Unique(ix) ? AddSingleUnique : AddSingle;
}

// The scan callback of a definition built now (parm: the index handle).
int32_t ScanOne(void* parm, int64_t first, DA_IOB* iob) {
  QV_IXHDL* ix = static_cast<QV_IXHDL*>(parm);
  hsteststop("index-build-rows");
  return Member(ix, iob)(ix, first, iob);
}

// A build thread of MtLoadIndexes: the buffer and its first row come in the
// handle's iob and startobs; rows added mark the handle pending.
void* AddThread(void* arg) {
  QV_IXHDL* ix = static_cast<QV_IXHDL*>(arg);
  hs_obsno_t before = ix->numobs;
  Member(ix, ix->iob)(ix, ix->startobs, ix->iob);
  if (ix->numobs > before) ix->flags |= QV_IXH_PENDING;
  return nullptr;
}

// Scans the table from row `firstobs` to its end, every buffer of
// seqiobufmin bytes to `cb`; *step names the part that failed.
int32_t Scan(QV_YOEHDL* yoe, qv_dscnfp_t cb, void* parm, const char** step, hs_obsno_t firstobs = 1) {
  *step = "qvgtdsc";
  int32_t bytes = yoe->gcb ? yoe->gcb->seqiobufmin : 65536;
  QV_DSCHDL* h = nullptr;
  int32_t rc = qvgtdsc(yoe, qvblkfac(yoe, bytes), &h);
  if (rc != 0) return rc;
  *step = "QVSCANDATA";
  h->firstobs = firstobs;
  h->lastobs = 0;
  rc = h->scandata(h, cb, parm);
  qvfrdsc(h);
  return rc;
}

void ClearInterrupt(QV_YOEHDL* yoe) {
  if (yoe->gcb) __atomic_store_n(&yoe->gcb->interrupt, 0, __ATOMIC_SEQ_CST);
}

// Logs a failed drop of an index whose build failed.
void DropFailed(QV_YOEHDL* yoe, const U_SNAME& name, int32_t rc) {
  hsprint("Unable to delete failed index: Member=%.*s Index=%.*s Reason=%s\n", NameLen(yoe->memname),
          yoe->memname.name, NameLen(name), name.name, hsstrer(rc));
}

// Marks the new index of handle `ix` as being built (QV_FIN_BUILDING, no
// rows): 0 or the failure of the statistics' write.
int32_t MarkBuilding(QV_YOEHDL* yoe, QV_IXHDL* ix) {
  DA_KEYSTAT mark = {};
  mark.finstat = QV_FIN_BUILDING;
  return yoe->fid->head.mt.setkeystat(yoe->fid, &ix->name, &mark);
}

// Finishes the handle's index with the table's row count and records its
// key statistics; fp is gone afterwards.  *step names the failing part.
int32_t Finish(QV_YOEHDL* yoe, QV_IXHDL* ix, bool checkhigh, const char** step) {
  DA_FID* fid = yoe->fid;
  hs_obsno_t numobs = fid->xoehdr->numobs;
  IX_FILE_T* f = ix->fp;
  ix->fp = nullptr;
  *step = "IXFINISH";
  int32_t rc = f->fp.finish(f, numobs, &ix->keystat);
  if (rc != 0) return rc;
  if (ix->keystat.finstat < 0) {
    *step = checkhigh ? "IXFINISH(FINSTAT)" : "IXFINISH";
    return ix->keystat.finstat;
  }
  if (checkhigh && ix->keystat.highobs != numobs) {
    *step = "QV_EIDXINCOMP";
    return QV_RC_IXINCOMP;
  }
  *step = "DASETKEYSTAT";
  hsteststop("index-build-stats");
  return fid->head.mt.setkeystat(fid, &ix->name, &ix->keystat);
}

// Drops the index of a handle whose build failed (flags as the caller
// gives), logging the drop's own failure through qvixmsg under `where`.
void DropBuilt(QV_YOEHDL* yoe, QV_IXHDL* ix, uint32_t flags, const char* where) {
  DA_FID* fid = yoe->fid;
  int32_t drc = fid->head.mt.dropidx(fid, &ix->name, flags);
  if (drc == 0) return;
  int32_t keep = ix->rc;
  ix->rc = drc;
  qvixmsg(yoe, ix, where, "DADROPIDX");
  ix->rc = keep;
}

void Abort(QV_IXHDL* ix) {
  if (!ix->fp) return;
  ix->fp->fp.abort(ix->fp);
  ix->fp = nullptr;
}

// Builds the index of handle `ix`, just created (ix->fp), from the table's
// rows: by scan, or through the parallel multi-key sort; then finishes it.
// A failure is logged and the index dropped (key flags kf).  Frees ix.
int32_t BuildNow(QV_YOEHDL* yoe, QV_IXHDL* ix, uint32_t kf, bool scan) {
  DA_FID* fid = yoe->fid;
  const char* step = "qvpxcre";
  int32_t rc;
  if (scan) {
    rc = Scan(yoe, ScanOne, ix, &step);
  } else {
    rc = qvpxcre(yoe, ix);
    ClearInterrupt(yoe);
  }
  hsteststop("index-build-finish");
  if (rc == 0) rc = Finish(yoe, ix, false, &step);
  if (rc != 0) {
    ix->rc = rc;
    qvixmsg(yoe, ix, "qviedef", step);
    Abort(ix);
    int32_t drc = fid->head.mt.dropidx(fid, &ix->name, kf);
    if (drc != 0) DropFailed(yoe, ix->name, drc);
  }
  free(ix);
  return rc;
}

// The reply 20 of one index (a zero name for none): the code, class by the
// usual rule, eof, and the text of a failure.
int32_t SendStatus20(QVDGCB* gcb, const U_SNAME* name, int32_t code, int32_t auxrc, int32_t eof, int line) {
  char* msg = nullptr;
  int32_t msglen = code != 0 ? qvmkerr(&msg, code, auxrc) : 0;
  int32_t total = (int32_t)sizeof(DS_HDR_REPLY) + kNameWidth + 8 + msglen;
  int32_t rc = qvmem::Grow(gcb, total);
  if (rc != 0) return rc;
  qvmem::PutHeader(gcb, 20, total, code);
  char* p = gcb->outbuf + sizeof(DS_HDR_REPLY);
  if (name) {
    memset(p, ' ', kNameWidth);
    memcpy(p, name->name, (size_t)NameLen(*name));
  } else {
    memset(p, 0, kNameWidth);
  }
  p += kNameWidth;
  qvmem::PutBE32(p, eof);
  qvmem::PutBE32(p + 4, msglen);
  p += 8;
  if (msglen > 0) memcpy(p, msg, (size_t)msglen);
  p += msglen;
  if (p - gcb->outbuf != total) hsassertlog("qviests", line);
  qvsend(gcb, gcb->outbuf, total);
  return 0;
}

}  // namespace

extern "C" {

int32_t qvyoeixdef(QV_YOEHDL* yoe, U_SNAME* name, int32_t nvar, const int32_t* nvar0, int32_t creflags) {
  if (!MayAlter(yoe)) return QV_RC_NOALTER;
  int32_t rc = qvmem::CheckIndexName(*name);
  if (rc != 0) return rc;
  DA_FID* fid = yoe->fid;
  int32_t ncol = fid->xoehdr->nvar;
  if (nvar < 1 || !nvar0) return DA_RC_INVALID;
  for (int32_t i = 0; i < nvar; ++i)
    if (nvar0[i] < 1 || nvar0[i] > ncol) return DA_RC_INVALID;
  for (int32_t i = 0; i < nvar; ++i)
    for (int32_t j = i + 1; j < nvar; ++j)
      if (nvar0[i] == nvar0[j]) return QV_RC_KEYTWICE;
  for (int32_t i = 0; i < fid->xoehdr->nindexes; ++i) {
    if (qvixh::SameName(fid->allindexes[i], *name)) return QV_RC_IXEXISTS;
    DA_KEYSTR* k = nullptr;
    if (fid->head.mt.queryicb(fid, &fid->allindexes[i], &k) != 0 || !k || !k->nvar0) continue;
    if (k->nvar == nvar && memcmp(k->nvar0, nvar0, sizeof(int32_t) * (size_t)nvar) == 0) return QV_RC_IXEXISTS;
  }
  uint32_t kf = KeyFlags(creflags);
  if (kf == 0) return QV_RC_IXNOKIND;
  // Kinds the sort cannot build go by scan whatever the client asked: the
  // sort adds only to indexes that take sorted adds (a segmented B-tree
  // with a global part does not: its segment trees would stay empty).
  bool scan = (creflags & QV_IXD_SCAN) || !(kf & 0x200);
  int32_t threads = (kf & 0x200) && yoe->wr.ixthreads > 0 ? yoe->wr.ixthreads : 1;
  // ixcreat reads the column list only.
  int32_t* cols = const_cast<int32_t*>(nvar0);
  IX_FILE_T* f = nullptr;
  rc = ixcreat(fid, name, kf, nvar, cols, yoe->wire.xlatetab, qvixh::Interrupt(yoe), threads, &f);
  if (rc != 0 || !f) return rc != 0 ? rc : QV_RC_ASSERT;
  QV_IXHDL* ix = nullptr;
  rc = qvgetix(yoe, name, &ix);
  if (rc == 0) {
    rc = MarkBuilding(yoe, ix);
    if (rc != 0) free(ix);
  }
  if (rc != 0) {
    f->fp.abort(f);
    int32_t drc = fid->head.mt.dropidx(fid, name, kf);
    if (drc != 0) DropFailed(yoe, *name, drc);
    return rc;
  }
  ix->fp = f;
  ix->flags |= QV_IXH_CREATE;
  if (yoe->flags & QV_YOE_ASYNCIX) {
    hslinstail(Ixs(yoe), &ix->list);
    ix->flags |= QV_IXH_ASYNC;
    ++yoe->wr.numasync;
    if (!scan) {
      ix->flags |= QV_IXH_SORTBUILD;
      ++yoe->wr.numsorted;
    }
    return 0;
  }
  return BuildNow(yoe, ix, kf, scan);
}

int32_t MtLoadIndexes(void* parm, int64_t startobs, DA_IOB* iob) {
  QV_YOEHDL* yoe = static_cast<QV_YOEHDL*>(parm);
  QV_LIST* h = Ixs(yoe);
  int32_t result = 0;
  bool startfail = false;
  for (QV_LIST* l = h->next; l != h; l = l->next) {
    QV_IXHDL* ix = Ix(l);
    if (!(ix->flags & QV_IXH_ASYNC) || (ix->flags & QV_IXH_SORTBUILD) || ix->rc != 0 || !ix->fp) continue;
    ix->startobs = startobs;
    ix->iob = iob;
    ix->rc = -1;
    int e = qvixthrcreate(&ix->tid, nullptr, AddThread, ix);
    if (e != 0) {
      ix->tid = 0;
      ix->rc = QV_RC_IXTHREAD;
      errno = e;
      qvperrn(yoe->gcb, "MtLoadIndexes thr_create failed");
      result = QV_RC_IXTHREAD;
      startfail = true;
      break;
    }
  }
  int32_t took = 0;
  for (QV_LIST* l = h->next; l != h; l = l->next) {
    QV_IXHDL* ix = Ix(l);
    if (!ix->tid) continue;
    pthread_join(ix->tid, nullptr);
    ix->tid = 0;
    ix->iob = nullptr;
    if (ix->rc != 0) {
      hsprint("MtLoadIndexes failed: Member=%.*s Index=%.*s Reason=%s\n", NameLen(yoe->memname),
              yoe->memname.name, NameLen(ix->name), ix->name.name, hsstrer(ix->rc));
      if (!startfail) result = ix->rc;
    } else {
      ++took;
    }
  }
  if (!startfail && took > 0) return 0;
  // No index is left to take the rows: the scan ends.
  return result != 0 ? result : QV_RC_IXCOMMON;
}

int32_t qvyoeixsts(QV_YOEHDL* yoe, int32_t* count) {
  *count = 0;
  int32_t result;
  // The indexes that wait for the sort are built by it; the others
  // registered beside them by one scan of the table.
  result = yoe->wr.numsorted > 0 ? qvpxcre(yoe, nullptr) : 0;
  if (result >= 0 && yoe->wr.numasync > yoe->wr.numsorted) {
    const char* step = nullptr;
    result = Scan(yoe, MtLoadIndexes, yoe, &step);
  }
  QV_LIST* h = Ixs(yoe);
  for (QV_LIST* l = h->next; l != h; l = l->next) {
    QV_IXHDL* ix = Ix(l);
    if (!(ix->flags & QV_IXH_ASYNC)) continue;
    if (ix->flags & QV_IXH_SORTBUILD) --yoe->wr.numsorted;
    ix->flags = (ix->flags & ~(QV_IXH_ASYNC | QV_IXH_CREATE | QV_IXH_SORTBUILD)) | QV_IXH_REPORT;
    --yoe->wr.numasync;
    ++*count;
    if (result < 0) {
      if (ix->rc == 0) ix->rc = QV_RC_IXCOMMON;
      Abort(ix);
      DropBuilt(yoe, ix, 0x260, "qviests");
      continue;
    }
    if (ix->fp) {
      if (ix->rc != 0) {
        Abort(ix);
      } else {
        const char* step = nullptr;
        int32_t rc = Finish(yoe, ix, true, &step);
        if (rc != 0) {
          ix->rc = rc;
          qvixmsg(yoe, ix, "qviests", step);
        }
      }
      if (ix->rc != 0) DropBuilt(yoe, ix, 0x260, "qviests");
    } else if (ix->rc != 0) {
      DropBuilt(yoe, ix, 0x260, "qviests");
    }
  }
  return result;
}

QV_METPB* qviedef(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  // The monitor thread has read the body into inbuf.
  int32_t bodylen = pb->metHdr->len - (int32_t)sizeof(DS_HDR_METHOD);
  if (bodylen < kDefFixed || bodylen > gcb->insize) {
    pb->rc = QV_RC_NOBODY;
    return pb;
  }
  const char* in = gcb->inbuf;
  DS_YIEDEF req;
  req.hdr = *pb->metHdr;
  req.openid = qvmem::GetBE32(in);
  memcpy(req.keyname, in + 4, kNameWidth);
  req.flags = qvmem::GetBE32(in + 36);
  req.varnum = qvmem::GetBE32(in + 40);
  int32_t nvarlen = qvmem::GetBE32(in + 44);
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 18, &req);
  // The column list: varnum numbers of 4 bytes, all in the body.
  if (req.varnum < 1 || nvarlen < 0 || nvarlen > bodylen - kDefFixed || (int64_t)req.varnum * 4 != nvarlen) {
    pb->rc = DA_RC_INVALID;
    return pb;
  }
  QV_YOEHDL* yoe = qvmem::FindTable(pb, req.openid, "qviedef", __LINE__);
  if (!yoe) return pb;
  if (yoe->flags & QV_YOEF_UNUSABLE) {
    pb->rc = qvdmgerr(&yoe->memname, QV_RC_UNUSABLE, &pb->errbuf);
    pb->auxrc = yoe->auxrc;
    return pb;
  }
  int32_t* cols = static_cast<int32_t*>(malloc((size_t)nvarlen));
  if (!cols) {
    pb->rc = QV_RC_IXNOMEM;
    return pb;
  }
  memcpy(cols, in + kDefFixed, (size_t)nvarlen);  // host order
  U_SNAME name;
  qvmem::MakeName(req.keyname, kNameWidth, &name);
  int32_t rc = qvyoeixdef(yoe, &name, req.varnum, cols, req.flags);
  free(cols);
  if (rc != 0) {
    pb->rc = rc;
    pb->auxrc = yoe->fid->errrc;
    return pb;
  }
  rc = qvmem::SendStatus(gcb, 19, 0, nullptr);
  if (rc != 0) pb->rc = rc;
  return pb;
}

QV_METPB* qviests(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = pb->metHdr->len - (int32_t)sizeof(DS_HDR_METHOD);
  if (bodylen < 4 || bodylen > gcb->insize) {
    pb->rc = QV_RC_NOBODY;
    return pb;
  }
  DS_YIEDEF_STATUS req;
  req.hdr = *pb->metHdr;
  req.openid = qvmem::GetBE32(gcb->inbuf);
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 19, &req);
  QV_YOEHDL* yoe = qvmem::FindTable(pb, req.openid, "qviests", __LINE__);
  if (!yoe) return pb;
  if (!MayAlter(yoe)) {
    pb->rc = QV_RC_NOALTER;
    return pb;
  }
  if (yoe->wr.numasync <= 0) {
    int32_t rc = SendStatus20(gcb, nullptr, QV_RC_IXNONE, 0, 1, __LINE__);
    if (rc != 0) pb->rc = rc;
    return pb;
  }
  int32_t count = 0;
  int32_t rc = qvyoeixsts(yoe, &count);
  if (rc < 0)
    hsprint("Error in parallel index load: Member=%.*s Reason=%s\n", NameLen(yoe->memname), yoe->memname.name,
            hsstrer(rc));
  // One reply per reported index, the last with eof 1; a handle leaves the
  // list once reported (its index is finished or dropped: the writers must
  // not meet a handle without an index file).
  QV_LIST* h = Ixs(yoe);
  for (QV_LIST* l = h->next; l != h && count > 0;) {
    QV_IXHDL* ix = Ix(l);
    l = l->next;
    if (!(ix->flags & QV_IXH_REPORT)) continue;
    --count;
    int32_t eof = count == 0 ? 1 : 0;
    int32_t src = SendStatus20(gcb, &ix->name, ix->rc, yoe->fid->errrc, eof, __LINE__);
    if (src != 0 && pb->rc == 0) pb->rc = src;
    hslunlink(&ix->list);
    free(ix->ucx);
    free(ix);
  }
  return pb;
}

}  // extern "C"

namespace qvixint {

int32_t AddRowsFrom(QV_YOEHDL* yoe, QV_IXHDL* ix, hs_obsno_t firstobs) {
  if (!yoe || !yoe->fid || !yoe->fid->xoehdr || !ix || !ix->fp) return QV_RC_ASSERT;
  if (firstobs < 1 || firstobs > yoe->fid->xoehdr->numobs) return 0;
  const char* step = nullptr;
  int32_t rc = Scan(yoe, ScanOne, ix, &step, firstobs);
  if (rc == 0 && ix->rc < 0) rc = ix->rc;
  return rc;
}

int32_t Rebuild(QV_YOEHDL* yoe, const U_SNAME& name, const DA_KEYSTR* kstr) {
  if (!yoe || !yoe->fid || !kstr || kstr->nvar < 1 || !kstr->nvar0) return QV_RC_ASSERT;
  DA_FID* fid = yoe->fid;
  const uint32_t kf = kstr->keyflags;
  const int32_t nvar = kstr->nvar;
  int32_t* cols = static_cast<int32_t*>(malloc(sizeof(int32_t) * (size_t)nvar));
  if (!cols) return QV_RC_NOMEM;
  memcpy(cols, kstr->nvar0, sizeof(int32_t) * (size_t)nvar);
  U_SNAME n = name;
  int32_t rc = fid->head.mt.dropidx(fid, &n, kf);
  IX_FILE_T* f = nullptr;
  if (rc == 0) rc = ixcreat(fid, &n, kf, nvar, cols, yoe->wire.xlatetab, qvixh::Interrupt(yoe), 1, &f);
  free(cols);
  if (rc == 0 && !f) rc = QV_RC_ASSERT;
  if (rc != 0) return rc;
  QV_IXHDL* ix = nullptr;
  rc = qvgetix(yoe, &n, &ix);
  if (rc == 0) {
    rc = MarkBuilding(yoe, ix);
    if (rc != 0) free(ix);
  }
  if (rc != 0) {
    f->fp.abort(f);
    int32_t drc = fid->head.mt.dropidx(fid, &n, kf);
    if (drc != 0) DropFailed(yoe, n, drc);
    return rc;
  }
  ix->fp = f;
  ix->flags |= QV_IXH_CREATE;
  return BuildNow(yoe, ix, kf, true);
}

}  // namespace qvixint
