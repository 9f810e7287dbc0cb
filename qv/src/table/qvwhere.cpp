// The WHERE-set request (23, reply 25) and the WHERE contexts of an open
// table: the clause is planned once per member (the table itself for a
// plain table) against that member's indexes; a cluster partitioned by
// value first settles whole members from their value ranges.  Every later
// read takes its row selection from these contexts (qvresetwhc prepares
// them for the read's row range).  See qvtbl.h.
//
// The request's lengths are checked against the bytes received before
// anything is planned.  A plan the planner hands back with status 1 (the
// grouped read's metascan planner claimed it) is a complete plan and is
// kept like any other: only negative statuses are failures.
//
// Locking: none.  The request runs on the client thread; the data path is
// stopped before the contexts change, so no read uses them meanwhile.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dacl.h"
#include "datbl.h"
#include "hs.h"
#include "hscheck.h"
#include "hsutil.h"
#include "ixfw.h"
#include "op.h"
#include "qvaudit.h"
#include "qverr.h"
#include "qvmeth.h"
#include "qvproto.h"
#include "qvsock.h"
#include "qvmemreq.h"
#include "qvtbl.h"
#include "qvtrace.h"
#include "wh.h"
#include "zstr.h"

namespace {

constexpr int32_t kReplyId = 25;
constexpr int32_t kReplyHead = 32;  // reply header and msglen, all, treel
constexpr int32_t kNameLen = 32;    // an excluded index name on the wire
constexpr int32_t kDecided = 0x80004000;  // a member decided TRUE or FALSE
constexpr int32_t kVerdicts = WH_TRUE | WH_FALSE | WH_NONE | WH_SOME | WH_ALL;
// The segment size of a client's new table (the open request's default).
constexpr int64_t kNoIndexSeg = 4096;

int32_t Get32(const char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return (int32_t)ntohl(v);
}

char* Put32(char* p, int32_t v) {
  uint32_t b = htonl((uint32_t)v);
  memcpy(p, &b, 4);
  return p + 4;
}

// A status of the index layer, or the WHERE's failure to make an index
// key: an index the clause reads may be damaged, and the client's text
// names the table.
bool IndexStatus(int32_t rc) {
  uint32_t u = (uint32_t)rc;
  return (u & 0xffffff00u) == 0x80000500u || u == 0x80000606u;
}

void SetShare(DA_FID* fid, int32_t mode) {
  if (fid->head.mt.setshare) fid->head.mt.setshare(fid, mode);
}

// The entry's EVAL4 row list and segment list of an earlier plan.
void DropLists(QV_WHCTX* wp) {
  if (wp->ev4list) ixfreel(wp->ev4list);
  wp->ev4list = nullptr;
  wp->seglist = nullptr;  // owned by the WHERE handle
}

void EndPlan(QV_WHCTX* wp) {
  DropLists(wp);
  if (wp->whh) whterm(wp->whh);
  wp->whh = nullptr;
}

// Plans the clause for one member into the entry: 0 or a negative status.
int32_t PlanWhere(QV_YOEHDL* yoe, QV_WHCTX* wp, const char* where, int32_t len) {
  QVDGCB* gcb = yoe->gcb;
  int32_t iflags = qvwhiflags(yoe);
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 304, wp->mfid->xoehdr);
  wp->whflags = 0;
  int32_t nthreads = gcb->maxwhthreads > 0 ? gcb->maxwhthreads : 1;
  FILE* log = (yoe->wh.whoflags & 0x2) ? gcb->whereLog : nullptr;
  WHGS_HANDLE* gsh = yoe->grpctx ? yoe->grpctx->gsh : nullptr;
  DropLists(wp);
  int32_t rc = whinit(yoe->wire.wireenv, where, len, wp->mfid, iflags, &nthreads, &wp->whflags, log,
                      wp->nxixnames, wp->xixnames, gcb, gsh, &wp->whh);
  if (rc < 0) {
    FreeXnames(wp);
    return rc;
  }
  // A plan with neither a handle nor a verdict could filter no row: the
  // set fails rather than leave the read unfiltered.
  if ((!wp->whh && !(wp->whflags & (WH_TRUE | WH_FALSE))) || !(wp->whflags & kVerdicts)) {
    EndPlan(wp);
    FreeXnames(wp);
    wp->whflags = 0;
    return WH_RC_INVALID;
  }
  if ((yoe->flags & 0x1000000) && wp->mfid->tpsummary) HS_ASSERT_LOG();
  if (nthreads >= 1 && nthreads < yoe->wh.whthreads) yoe->wh.whthreads = nthreads;
  FreeXnames(wp);
  rc = 0;
  if (wp->whflags & 0x40)
    rc = whgetseglist(wp->whh, &wp->seglist);
  else if (wp->whflags & WH_EVAL4)
    rc = wheval4(wp->whh, &wp->ev4list);
  if (rc != 0) return rc;
  qvauditwh(yoe, wp);
  if (wp->whflags & (WH_TRUE | WH_FALSE)) EndPlan(wp);
  return 0;
}

void GroupPending(QV_YOEHDL* yoe, bool on) {
  if (!yoe->grpctx) return;
  if (on)
    yoe->grpctx->flags |= QV_GRP_WHEREPENDING;
  else
    yoe->grpctx->flags &= ~QV_GRP_WHEREPENDING;
}

// The planning text of the WHERE log: *text new (free) and *treel its
// length with the NUL, or none.
void PlanningText(QVDGCB* gcb, char** text, int32_t* treel) {
  *text = nullptr;
  *treel = 0;
  if (!gcb->whereLog) return;
  fflush(gcb->whereLog);
  char* buf = nullptr;
  long n = 0;
  int32_t rc = LoadTempFile(gcb->whereLog, &buf, &n);
  if (rc != 0 || !buf || n < 1 || n > INT32_MAX - kReplyHead) {
    free(buf);
    return;
  }
  *text = buf;
  *treel = (int32_t)n;
}

}  // namespace

extern "C" {

int32_t qvwhiflags(QV_YOEHDL* yoe) {
  QVDGCB* gcb = yoe->gcb;
  int32_t iflags = 0;
  if (gcb->whereaudit > 0 && gcb->audfd > 0) iflags |= WH_IF_TEXT;
  if (yoe->flags & 0x10) iflags |= WH_IF_NOINDEX;
  if (yoe->wh.whoflags & 0x4) iflags |= WH_IF_CALLER;
  if (yoe->wh.whoflags & 0x1) {
    iflags |= WH_IF_EVAL34;
  } else if (!(yoe->opnmode & 0x1000000)) {
    int32_t cost = 0, l = 0;
    if (gcb->shmoptr && opgetop(gcb->shmoptr, "WHERECOSTING", &cost, &l) == 0 && cost != 0)
      iflags |= WH_IF_COST;
  }
  // Index segments come in whole words of the segment bitmaps.
  if (yoe->fid->xoehdr->idxsegsize % 32 != 0) iflags |= WH_IF_NOINDEX;
  return iflags;
}

void FreeXnames(QV_WHCTX* wp) {
  free(wp->xixnames);
  wp->xixnames = nullptr;
  wp->nxixnames = 0;
}

int32_t MakeExclude(const char* indx, int32_t indxlen, U_SNAME** list, int32_t* count) {
  *list = nullptr;
  *count = 0;
  int32_t n = indxlen / kNameLen;
  if (n < 1) return 0;
  U_SNAME* v = static_cast<U_SNAME*>(calloc((size_t)n, sizeof(U_SNAME)));
  if (!v) return QV_RC_NOMEM;
  for (int32_t i = 0; i < n; i++) {
    const char* p = indx + (size_t)i * kNameLen;
    v[i].len = (int16_t)zstrip(p, kNameLen);
    memcpy(v[i].name, p, (size_t)v[i].len);
  }
  *list = v;
  *count = n;
  return 0;
}

void qvfrwhc(QV_YOEHDL* yoe) {
  free(yoe->wh.whprint);
  yoe->wh.whprint = nullptr;
  whprembrterm(yoe->wh.whprevh);
  yoe->wh.whprevh = nullptr;
  for (int32_t i = 0; yoe->wh.whctx && i < yoe->wh.numwhc; i++) {
    EndPlan(&yoe->wh.whctx[i]);
    FreeXnames(&yoe->wh.whctx[i]);
  }
  free(yoe->wh.whctx);
  yoe->wh.whctx = nullptr;
  yoe->wh.maxwhparts = 0;
  yoe->wh.numwhc = 0;
  yoe->wh.curwhx = 0;
  yoe->wh.whflags = 0;
}

int32_t qvmakewhc(QV_YOEHDL* yoe) {
  if (yoe->wh.whctx) return 0;
  DA_FID* fid = yoe->fid;
  int32_t n = 0;
  int32_t rc = fid->head.mt.getinfo(fid, DA_INFONMEM, &n);
  if (rc != 0) return rc;
  if (n < 1) {
    return QV_ASSERT();
  }
  QV_WHCTX* v = static_cast<QV_WHCTX*>(calloc((size_t)n, sizeof(QV_WHCTX)));
  if (!v) return QV_RC_NOMEM;
  for (int32_t i = 0; i < n; i++) {
    DA_MEMINFO mi;
    memset(&mi, 0, sizeof mi);
    mi.gennum = i;
    rc = fid->head.mt.getinfo(fid, DA_INFOMEM, &mi);
    if (rc != 0) {
      free(v);
      return rc;
    }
    v[i].mfid = mi.mfid;
    v[i].memno = i;
  }
  yoe->wh.whctx = v;
  yoe->wh.numwhc = n;
  yoe->wh.firstwhx = yoe->wh.lastwhx = -1;
  return 0;
}

int64_t qvwhsegsize(const DA_FID* fid) {
  int64_t s = fid->segsize > 0 ? fid->segsize : fid->xoehdr->idxsegsize;
  return s > 0 ? s : kNoIndexSeg;
}

int32_t qvresetwhc(QV_YOEHDL* yoe) {
  DA_FID* fid = yoe->fid;
  hs_obsno_t last = yoe->rd.lastobs != 0 ? yoe->rd.lastobs : fid->xoehdr->numobs;
  hs_obsno_t first = yoe->rd.firstobs > 0 ? yoe->rd.firstobs : 1;
  int64_t segsize = qvwhsegsize(fid);
  yoe->wh.maxwhparts = 0;
  yoe->wh.firstwhx = yoe->wh.lastwhx = -1;
  hs_obsno_t b = 1;
  for (int32_t i = 0; yoe->wh.whctx && i < yoe->wh.numwhc; i++) {
    QV_WHCTX* wp = &yoe->wh.whctx[i];
    memset(&wp->segpb, 0, sizeof wp->segpb);
    wp->numseg = wp->segno = wp->partno = 0;
    wp->eval_state = QV_EVSINIT;
    // The segments an index names, and the rows of an index batch plan,
    // are handed out by reading their lists: every read reads them from
    // their start (an earlier read, stopped or not, left them where its
    // threads stopped taking units).
    if (wp->seglist) ixrwndl(wp->seglist);
    if (wp->ev4list) ixrwndl(wp->ev4list);
    if (!wp->mfid) continue;
    int32_t np = 0;
    int32_t rc = wp->mfid->head.mt.getinfo(wp->mfid, DA_INFONPAR, &np);
    if (rc != 0) return rc;
    wp->numpart = np;
    if (np > yoe->wh.maxwhparts) yoe->wh.maxwhparts = np;
    hs_obsno_t n = wp->mfid->xoehdr->numobs;
    hs_obsno_t end = b + n - 1;
    if (n > 0 && end >= first && b <= last) {
      hs_obsno_t f = (first > b ? first : b) - b + 1;
      hs_obsno_t l = (end < last ? end : last) - b + 1;
      wp->segpb.firstobs = f;
      wp->segpb.lastobs = l;
      wp->segpb.firstseg = (int32_t)((f - 1) / segsize);
      wp->segpb.lastseg = (int32_t)((l - 1) / segsize);
      wp->numseg = wp->segpb.lastseg - wp->segpb.firstseg + 1;
      wp->segno = wp->segpb.firstseg;
      if (yoe->wh.firstwhx < 0) yoe->wh.firstwhx = i;
      yoe->wh.lastwhx = i;
    }
    if (n > 0) b += n;
  }
  return 0;
}

int32_t qvyoewset(QV_YOEHDL* yoe, const char* where, int32_t len, const char* indx, int32_t indxlen) {
  QVDGCB* gcb = yoe->gcb;
  DA_FID* fid = yoe->fid;
  int32_t rc = qvmakewhc(yoe);
  if (rc != 0) return rc;
  if (yoe->wh.whoflags & 0x2) {
    if (gcb->whereLog) {
      fflush(gcb->whereLog);
      rewind(gcb->whereLog);
      if (ftruncate(fileno(gcb->whereLog), 0) != 0) qvperrn(gcb, "ftruncate");
    } else {
      gcb->whereLog = tmpfile();
      if (!gcb->whereLog) qvperrn(gcb, "tmpfile");
    }
  }
  FILE* log = (yoe->wh.whoflags & 0x2) ? gcb->whereLog : nullptr;
  fid->segsize = fid->xoehdr->idxsegsize;
  yoe->wh.tsctx.nthreads = yoe->wh.whthreads;
  if ((fid->xoehdr->flags & 0x80) && fid->cdfhdr && CD_KIND(fid->cdfhdr->flags) == CD_KPART) {
    whprembrterm(yoe->wh.whprevh);
    yoe->wh.whprevh = nullptr;
    int32_t nmbrs = 0;
    rc = whprembrinit(fid, where, len, &nmbrs, &yoe->wh.whprevh);
    if (rc != 0) return rc;
  }
  yoe->wh.whnumtrue = yoe->wh.whnumfalse = 0;
  yoe->wh.whflags = WH_NONE;
  if (fid->head.mt.setshare) {
    rc = fid->head.mt.setshare(fid, DA_SHRREAD);
    if (rc != 0) {
      SetShare(fid, DA_SHRCLEAR);
      return rc;
    }
  }
  int32_t nnone = 0, nmem = 0;
  for (int32_t i = 0; rc == 0 && i < yoe->wh.numwhc; i++) {
    QV_WHCTX* wp = &yoe->wh.whctx[i];
    FreeXnames(wp);
    if (!wp->mfid) continue;
    nmem++;
    if (indxlen >= 1) {
      rc = MakeExclude(indx, indxlen, &wp->xixnames, &wp->nxixnames);
      if (rc != 0) break;
    }
    if (wp->mfid->xoehdr->numobs < 1) {
      wp->whflags = WH_FALSE;
    } else if (yoe->wh.whprevh) {
      int32_t answer = 0;
      rc = whprembreval(yoe->wh.whprevh, log, i, &answer);
      if (rc != 0) break;
      wp->whflags = answer;
    } else {
      wp->whflags = 0;
    }
    if (wp->whflags == 0) {
      rc = PlanWhere(yoe, wp, where, len);
      if (rc < 0) break;
      rc = 0;
    } else {
      // Decided from the ranges or the row count: no plan, none of an
      // earlier set either.
      EndPlan(wp);
      FreeXnames(wp);
    }
    if (wp->whflags & (WH_TRUE | WH_FALSE)) {
      if (wp->whflags & WH_TRUE)
        yoe->wh.whnumtrue++;
      else
        yoe->wh.whnumfalse++;
      wp->whflags |= kDecided;
    }
    yoe->wh.whflags |= wp->whflags & ~(WH_TRUE | WH_FALSE | WH_NONE);
    if (wp->whflags & WH_NONE) nnone++;
  }
  if (rc != 0) {
    qvfrwhc(yoe);
    SetShare(fid, DA_SHRCLEAR);
    return rc;
  }
  SetShare(fid, DA_SHRCLEAR);
  if (yoe->wh.whflags != WH_NONE && nnone == 0) yoe->wh.whflags &= ~WH_NONE;
  if (nmem > 0 && yoe->wh.whnumtrue == nmem)
    yoe->wh.whflags = WH_TRUE;
  else if (nmem > 0 && yoe->wh.whnumfalse == nmem)
    yoe->wh.whflags = WH_FALSE;
  return 0;
}

QV_METPB* qvoewse(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = pb->metHdr->len - (int32_t)sizeof(DS_HDR_METHOD);
  if (bodylen < 1) {
    pb->rc = QV_RC_NOBODY;
    return pb;
  }
  if (gcb->insize < bodylen && qvrealc(bodylen, &gcb->inbuf, &gcb->insize) != 0) {
    qvdrain(gcb, bodylen);
    pb->rc = QV_RC_NOMEM;
    return pb;
  }
  if (qvrecv(gcb, gcb->inbuf, bodylen) < 1) {
    pb->rc = QV_RC_NOBODY;
    return pb;
  }
  // openid, len, the clause, indxlen, the names: every length within the
  // bytes received.
  const char* in = gcb->inbuf;
  if (bodylen < 12) {
    pb->rc = QV_RC_NOBODY;
    return pb;
  }
  int32_t openid = Get32(in);
  int32_t len = Get32(in + 4);
  if (len < 0 || len > bodylen - 12) {
    pb->rc = QV_RC_NOBODY;
    return pb;
  }
  const char* where = in + 8;
  int32_t indxlen = Get32(in + 8 + len);
  if (indxlen < 0 || indxlen > bodylen - 12 - len) {
    pb->rc = QV_RC_NOBODY;
    return pb;
  }
  const char* indx = in + 12 + len;
  DS_YOEWSET req;
  req.hdr = *pb->metHdr;
  req.openid = openid;
  req.indxlen = indxlen;
  req.indx = indx;
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 23, &req);
  QV_YOEHDL* yoe = qvmem::FindTable(pb, openid, "qvoewse", __LINE__);
  if (!yoe) return pb;
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 204, yoe);
  qvcleardp(yoe, 0);
  qvfrixc(yoe);
  GroupPending(yoe, true);

  int32_t all = 0;
  if (len > 0) {
    int32_t rc = qvyoewset(yoe, where, len, indx, indxlen);
    if (rc != 0) {
      // No clause of an earlier set stays behind a failed one.
      if (yoe->wh.whctx) qvfrwhc(yoe);
      pb->rc = IndexStatus(rc) ? qvdmgerr(&yoe->memname, rc, &pb->errbuf) : rc;
      return pb;
    }
    if ((yoe->wh.whflags & 0x7000) == WH_ALL)
      all = 1;
    else if (yoe->wh.whflags & WH_TRUE)
      all = 2;
    else if (yoe->wh.whflags & WH_FALSE)
      all = 3;
    else if (yoe->wh.whflags & WH_NONE)
      qvfrwhc(yoe);
  } else if (yoe->wh.whctx) {
    qvfrwhc(yoe);
  }
  GroupPending(yoe, false);

  char* text = nullptr;
  int32_t treel = 0;
  if (len > 0 && (yoe->wh.whoflags & 0x2)) PlanningText(gcb, &text, &treel);
  int32_t need = kReplyHead + treel;
  if (gcb->outsize < need) {
    int32_t rc = qvrealc(need, &gcb->outbuf, &gcb->outsize);
    if (rc != 0) {
      free(text);
      pb->rc = rc;
      return pb;
    }
  }
  qvrplyok(gcb->outbuf, kReplyId, need);
  char* p = gcb->outbuf + sizeof(DS_HDR_REPLY);
  p = Put32(p, 0);
  p = Put32(p, all);
  p = Put32(p, treel);
  if (treel > 0) {
    memcpy(p, text, (size_t)treel);
    p += treel;
  }
  if (p - gcb->outbuf != need) HS_ASSERT_LOG();
  qvsend(gcb, gcb->outbuf, need);
  free(text);
  return pb;
}

}  // extern "C"
