// Grouped selection on an open table: the grouped-select request (79,
// reply 91) hands a summary's description (select list of aggregates,
// GROUP BY, ORDER BY, HAVING) to the grouped aggregation and keeps the
// grouping handle in the table's grouped-select context, so that the next
// read delivers result records in blocks of blkfac instead of rows; with no
// columns it ends grouped selection.  The message request (81, reply 92)
// stops a running read and returns the aggregation's warnings and notes.
//
// Request 79 body (big-endian): openid, ncols, reclen, nproj, projlen,
// ngroupby, norderby, flags, grpvar0l, grpvar0 (grpvar0l bytes), ordvar0l,
// ordvar0, havlen, hav_tree; the three lists are handed on as received.
// Then ncols column frames follow on the socket, each a 12-byte request
// header (host order, its length the frame's) and a 72-byte big-endian
// body: func (8), nvar0, wghtnvar0, off, len, ntype, fmtname (32), fmtlen,
// wid, ndec.
//
// Every length is checked against what holds it: each list must lie in
// the body and hold its ngroupby or norderby column numbers, every column
// frame must be 84 bytes long (another length is refused, its bytes read
// and dropped), fmtlen is at most 32.  A malformed frame does not stop the
// reading of the frames that follow, so that the next request is read
// where it starts.  A refused request leaves an earlier grouped selection
// in place: the new grouping handle replaces the old one only once it is
// made, except that table data needing transcoding on a table opened
// without transcoding ends grouped selection.  The HAVING clause is always
// taken as the transport text it is on the wire, never as an operator tree
// of the server's memory.
#include <cstdlib>
#include <cstring>

#include "hs.h"
#include "qvmemreq.h"
#include "qvmeth.h"
#include "qvsock.h"
#include "qvsub.h"
#include "qvtbl.h"
#include "qvtrace.h"
#include "whgs.h"

namespace {

using qvmem::GetBE32;

constexpr int32_t kGroupReply = 91;
constexpr int32_t kMessageReply = 92;
constexpr int32_t kFixedLen = 36;  // openid .. grpvar0l
constexpr int32_t kColBody = 72;
constexpr int32_t kNoTranscode = 0x1000000;  // open-table flags: no NLS transcoding
const char* const kGroupStem = "qvoegrp";
const char* const kMessageStem = "qvoesgs";

// The column frames of one request: read every one and, with `cols`, fill
// the descriptors.  0x80000344 when the socket fails (no further frame is
// read); otherwise 0, or the first malformed frame's status after all
// frames are read.
int32_t ReadColumns(QVDGCB* gcb, int32_t ncols, GS_ColDesc_t* cols) {
  char buf[kColBody];
  int32_t bad = 0;
  for (int32_t i = 0; i < ncols; ++i) {
    DS_HDR_METHOD h;
    if (qvrecv(gcb, &h, (int)sizeof h) < 1) return QV_RC_NOBODY;
    int64_t body = (int64_t)h.len - (int64_t)sizeof h;  // any length of the wire, also below the header's
    if (body != kColBody) {
      // Every column frame has the one length: the bytes of another are
      // dropped and the request refused.
      if (body > 0 && qvdrain(gcb, body) < 1) return QV_RC_NOBODY;
      if (bad == 0) bad = DA_RC_INVALID;
      continue;
    }
    if (qvrecv(gcb, buf, kColBody) < 1) return QV_RC_NOBODY;
    DS_SEL_GRP_COL c;
    c.hdr = h;
    memcpy(c.func, buf, 8);
    c.nvar0 = GetBE32(buf + 8);
    c.wghtnvar0 = GetBE32(buf + 12);
    c.off = GetBE32(buf + 16);
    c.len = GetBE32(buf + 20);
    c.ntype = GetBE32(buf + 24);
    memcpy(c.fmtname, buf + 28, 32);
    c.fmtlen = GetBE32(buf + 60);
    c.wid = GetBE32(buf + 64);
    c.ndec = GetBE32(buf + 68);
    if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, SEL_GRP_COL_DS_ID, &c);
    if (c.fmtlen < 0 || c.fmtlen > 32) {
      if (bad == 0) bad = DA_RC_INVALID;
      continue;
    }
    if (!cols) continue;
    GS_ColDesc_t* d = &cols[i];
    memcpy(d->func, c.func, 8);
    d->nvar0[0] = c.nvar0;
    d->nvar0[1] = c.wghtnvar0;
    d->off = c.off;
    d->len = c.len;
    d->ntype = (char)(c.ntype & 0xff);
    memset(d->pgbfmt.fmtname.name, ' ', sizeof d->pgbfmt.fmtname.name);
    memcpy(d->pgbfmt.fmtname.name, c.fmtname, (size_t)c.fmtlen);
    d->pgbfmt.fmtname.len = (int16_t)c.fmtlen;
    d->pgbfmt.wid = (int16_t)c.wid;
    d->pgbfmt.ndec = (int16_t)c.ndec;
    d->colsym = nullptr;
  }
  return bad;
}

// A list of `count` 32-bit column numbers from `len` bytes at `p`, copied
// as received (aligned): 0 and *out (null for no list), or a status.
int32_t CopyList(const char* p, int32_t len, int32_t count, int32_t** out) {
  *out = nullptr;
  if (count < 0 || (int64_t)count * 4 > len) return DA_RC_INVALID;
  if (len == 0) return 0;
  int32_t* v = static_cast<int32_t*>(malloc((size_t)len + 4));
  if (!v) return QV_RC_NOMEM;
  memcpy(v, p, (size_t)len);
  *out = v;
  return 0;
}

// The body of request 79 past the fixed fields.
struct Lists {
  const char* grp = nullptr;
  int32_t grplen = 0;
  const char* ord = nullptr;
  int32_t ordlen = 0;
  const char* hav = nullptr;
  int32_t havlen = 0;
};

// Finds the three lists in the `bodylen` bytes at `b`: 0, or 0x80000344
// when a length reaches past the body.
int32_t FindLists(const char* b, int32_t bodylen, Lists* l) {
  int64_t at = kFixedLen;
  auto take = [&](const char** p, int32_t* len) {
    int32_t n = GetBE32(b + at - 4);
    if (n < 0 || at + n > bodylen) return false;
    *p = b + at;
    *len = n;
    at += n;
    return true;
  };
  if (!take(&l->grp, &l->grplen)) return QV_RC_NOBODY;
  at += 4;
  if (at > bodylen || !take(&l->ord, &l->ordlen)) return QV_RC_NOBODY;
  at += 4;
  if (at > bodylen || !take(&l->hav, &l->havlen)) return QV_RC_NOBODY;
  return 0;
}

int32_t SendBlock(QVDGCB* gcb, int32_t block) {
  int32_t total = (int32_t)sizeof(DS_HDR_REPLY) + 4;
  int32_t rc = qvmem::Grow(gcb, total);
  if (rc != 0) return rc;
  qvmem::PutHeader(gcb, kGroupReply, total, 0);
  qvmem::PutBE32(gcb->outbuf + sizeof(DS_HDR_REPLY), block);
  qvsend(gcb, gcb->outbuf, total);
  return 0;
}

// Makes the grouping handle of the request:
// 0 and *gsh, or a status with the aggregation's text in *errmsg.
int32_t MakeHandle(QV_YOEHDL* yoe, const DS_SEL_GRP& req, const Lists& l, GS_ColDesc_t* cols,
                   WHGS_HANDLE** gsh, char** errmsg) {
  int32_t* grp = nullptr;
  int32_t* ord = nullptr;
  int32_t rc = CopyList(l.grp, l.grplen, req.ngroupby, &grp);
  if (rc == 0) rc = CopyList(l.ord, l.ordlen, req.norderby, &ord);
  if (rc == 0) {
    GS_MainRec_t m;
    memset(&m, 0, sizeof m);
    m.ncols = req.ncols;
    m.reclen = req.reclen;
    m.nproj = req.nproj;
    m.projlen = req.projlen;
    m.ngroupby = req.ngroupby;
    m.norderby = req.norderby;
    // The HAVING clause comes as text; a client cannot make the server
    // take its bytes for an operator tree.
    m.flags = req.flags & ~GS_MF_HAVTREE;
    const DA_XOEHEAD* x = yoe->fid->xoehdr;
    bool whole = yoe->rd.firstobs <= 1 && (yoe->rd.lastobs == 0 || yoe->rd.lastobs >= x->numobs);
    int32_t threads = yoe->gcb->maxwhthreads > 0 ? yoe->gcb->maxwhthreads : 1;
    void* hav = l.havlen > 0 ? const_cast<char*>(l.hav) : nullptr;
    rc = whgsinit(yoe->wire.wireenv, yoe->fid, &m, cols, grp, ord, hav, l.havlen, threads, gsh, errmsg, whole ? 1 : 0);
  }
  free(grp);
  free(ord);
  return rc;
}

}  // namespace

extern "C" {

QV_METPB* qvoegrp(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  if (!qvmem::ReadBody(pb, kFixedLen, &bodylen)) return pb;
  const char* b = gcb->inbuf;
  DS_SEL_GRP req;
  req.hdr = *pb->metHdr;
  req.openid = GetBE32(b);
  req.ncols = GetBE32(b + 4);
  req.reclen = GetBE32(b + 8);
  req.nproj = GetBE32(b + 12);
  req.projlen = GetBE32(b + 16);
  req.ngroupby = GetBE32(b + 20);
  req.norderby = GetBE32(b + 24);
  req.flags = GetBE32(b + 28);
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 79, &req);
  if (req.ncols > WHGS_MAXCOLS) {
    pb->rc = DA_RC_INVALID;
    return pb;
  }
  const int32_t ncols = req.ncols > 0 ? req.ncols : 0;
  QV_YOEHDL* yoe = qvmem::FindTable(pb, req.openid, kGroupStem, __LINE__);
  if (!yoe) {
    int32_t rc = ReadColumns(gcb, ncols, nullptr);
    if (rc == QV_RC_NOBODY) pb->rc = rc;
    return pb;
  }
  if (hsdebugbuild) {
    ryxo_server_log(gcb->tracelvl_base, QV_YOE_ID, yoe);
    ryxo_server_log(gcb->tracelvl_base, DA_XOEHEAD_ID, yoe->fid->xoehdr);
  }
  // The lists are located before anything changes (a request without
  // columns uses none); the column frames are read whatever is wrong with
  // the body.
  Lists lists;
  int32_t listrc = FindLists(b, bodylen, &lists);
  qvcleardp(yoe, 0);
  qvfrixc(yoe);
  if (ncols == 0) {
    qvfrgrc(yoe);
    pb->rc = SendBlock(gcb, 0);
    return pb;
  }
  GS_ColDesc_t* cols = static_cast<GS_ColDesc_t*>(calloc((size_t)ncols, sizeof(GS_ColDesc_t)));
  int32_t rc = ReadColumns(gcb, ncols, cols);
  if (rc == 0 && !cols) rc = QV_RC_NOMEM;
  if (rc == 0) rc = listrc;
  if (rc == 0 && (yoe->flags & kNoTranscode) && yoe->fid->tpsummary != 0) {
    // Data that needs transcoding cannot be summarised untranscoded.
    qvfrgrc(yoe);
    rc = QV_RC_TRANSCODE;
  }
  WHGS_HANDLE* gsh = nullptr;
  if (rc == 0) {
    char* errmsg = nullptr;
    rc = MakeHandle(yoe, req, lists, cols, &gsh, &errmsg);
    if (rc != 0 && errmsg && !pb->errbuf)
      pb->errbuf = errmsg;
    else
      free(errmsg);
  }
  free(cols);
  if (rc == 0 && !yoe->grpctx) {
    yoe->grpctx = static_cast<QV_GRPCTX*>(calloc(1, sizeof(QV_GRPCTX)));
    if (!yoe->grpctx) rc = QV_RC_NOMEM;
  }
  if (rc != 0) {
    if (gsh) whgsfree(gsh);
    pb->rc = rc;
    return pb;
  }
  QV_GRPCTX* gp = yoe->grpctx;
  if (gp->gsh) whgsfree(gp->gsh);
  gp->gsh = gsh;
  gp->reclen = req.projlen;
  int32_t fac = req.projlen > 0 ? yoe->dp.wirblksize / req.projlen : 1;
  gp->blkfac = fac < 1 ? 1 : fac;
  gp->blksize = gp->blkfac * gp->reclen;
  pb->rc = SendBlock(gcb, gp->blkfac);
  return pb;
}

QV_METPB* qvoesgs(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  if (!qvmem::ReadBody(pb, 4, &bodylen)) return pb;
  DS_SEL_GRP_MSG req;
  req.hdr = *pb->metHdr;
  req.openid = GetBE32(gcb->inbuf);
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 81, &req);
  QV_YOEHDL* yoe = qvmem::FindTable(pb, req.openid, kMessageStem, __LINE__);
  if (!yoe) return pb;
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, QV_YOE_ID, yoe);
  qvcleardp(yoe, 2);
  char* text = nullptr;
  int32_t len = 0;
  if (yoe->grpctx && yoe->grpctx->gsh && whgsmsg(yoe->grpctx->gsh, &text, &len) != 0) len = 0;
  if (!text || len < 0) len = 0;
  int32_t total = (int32_t)sizeof(DS_HDR_REPLY) + 4 + len;
  int32_t rc = qvmem::Grow(gcb, total);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  qvmem::PutHeader(gcb, kMessageReply, total, 0);
  qvmem::PutBE32(gcb->outbuf + sizeof(DS_HDR_REPLY), len);
  if (len > 0) memcpy(gcb->outbuf + sizeof(DS_HDR_REPLY) + 4, text, (size_t)len);
  qvsend(gcb, gcb->outbuf, total);
  return pb;
}

}  // extern "C"
