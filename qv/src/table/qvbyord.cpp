// The order request (22, reply 24) and the BY context of an open table:
// the request records the BY list in a new context; the read decides how
// the rows are ordered (an index, a sort or the members' value ranges) and
// fills the rest of the context, which qvfrbyc releases.
//
// The column list is checked whole before anything of the table changes:
// a count that is negative or disagrees with the list's byte length, a
// list longer than the body, and column numbers 0, beyond the table or
// INT_MIN are refused with 0x80000220, the table keeping its contexts.
//
// Locking: none.  The request runs on the client thread after the data
// path is settled, so no read uses the contexts meanwhile.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "daopn.h"
#include "hs.h"
#include "hscheck.h"
#include "ixfw.h"
#include "qvget.h"
#include "qvmemreq.h"
#include "qvmeth.h"
#include "qvproto.h"
#include "qvsock.h"
#include "qvtbl.h"
#include "qvtrace.h"

namespace {

constexpr int32_t kReplyId = 24;
constexpr int32_t kReplyLen = 24;  // header and msglen

}  // namespace

extern "C" {

int32_t qvbycheck(QV_YOEHDL* yoe, int32_t nvar, const int32_t* nvar0) {
  if (nvar < 0 || (nvar > 0 && !nvar0)) return DA_RC_INVALID;
  DA_FID* fid = yoe->fid;
  int32_t ncols = fid && fid->numvar ? *fid->numvar : 0;
  for (int32_t i = 0; i < nvar; i++) {
    int32_t v = nvar0[i];
    if (v == 0 || v == INT_MIN) return DA_RC_INVALID;
    int32_t c = v < 0 ? -v : v;
    if (c > ncols) return DA_RC_INVALID;
  }
  return 0;
}

int32_t qvyoeordby(QV_YOEHDL* yoe, int32_t nvar, const int32_t* nvar0) {
  int32_t rc = qvbycheck(yoe, nvar, nvar0);
  if (rc != 0) return rc;
  size_t size = sizeof(QV_BYCTX) + 2 * sizeof(int32_t) * (size_t)nvar;
  QV_BYCTX* bp = static_cast<QV_BYCTX*>(calloc(1, size));
  if (!bp) return QV_RC_NOMEM;
  bp->nvar = nvar;
  bp->nvar0 = reinterpret_cast<int32_t*>(bp + 1);
  bp->keepx = bp->nvar0 + nvar;
  DA_FID* fid = yoe->fid;
  int32_t keylen = 0;
  for (int32_t i = 0; i < nvar; i++) {
    bp->nvar0[i] = nvar0[i];
    int32_t c = (nvar0[i] < 0 ? -nvar0[i] : nvar0[i]) - 1;
    keylen += fid->vars[c].nlng;
  }
  bp->keylen = keylen;
  bp->ixstate = BY_NONE_INDEXED;
  // The 8 bytes of the row number are compared with the key unless the
  // table keeps rows of equal keys in their order of arrival otherwise.
  if (fid->fidflags & 0x1) {
    bp->sr_parms.key_size = keylen;
    bp->sr_parms.aux_size = yoe->dp.dpobslen + 8;
  } else {
    bp->sr_parms.key_size = keylen + 8;
    bp->sr_parms.aux_size = yoe->dp.dpobslen;
  }
  bp->sr_parms.algorithm = yoe->sorttype == 1 ? SR_QUICKSORT : SR_DEFAULTSORT;
  yoe->byctx = bp;
  return 0;
}

int32_t qvfrbys(QV_BYCTX* bp) {
  int32_t first = 0;
  // The merge's thread fills the buffer until it is stopped: stop it first.
  if (bp->sr_rdata.tree) sor_term_merge(bp->sr_rdata.tree);
  bp->sr_rdata.tree = nullptr;
  free(bp->sr_rdata.buf);
  bp->sr_rdata.buf = nullptr;
  if (!bp->sr_head) return 0;
  if (bp->clusteredby) {
    // The member readers of a cluster merge: the list and the readers are
    // one allocation.
    for (sr_sfile_t* n = bp->sr_head->next; n; n = n->next) {
      int32_t rc = n->fd ? qvclbyclose(static_cast<QV_CLSFILE*>(n->fd)) : 0;
      if (rc != 0 && first == 0) first = rc;
    }
    free(bp->sr_head);
    bp->sr_head = nullptr;
    bp->clusteredby = false;
    return first;
  }
  for (sr_sfile_t* n = bp->sr_head->next; n; n = n->next) {
    if (!n->fd) continue;
    int32_t rc = srclose(static_cast<SR_CTX*>(n->fd));
    n->fd = nullptr;
    if (rc != 0) {
      HS_ASSERT_LOG_AT("qvfrbys");
      if (first == 0) first = rc;
    }
  }
  // The nodes' runs were released with their sorts: only the list remains.
  for (sr_sfile_t* n = bp->sr_head; n;) {
    sr_sfile_t* next = n->next;
    free(n);
    n = next;
  }
  bp->sr_head = nullptr;
  return first;
}

int32_t qvfrbyc(QV_YOEHDL* yoe) {
  QV_BYCTX* bp = yoe->byctx;
  if (!bp) return 0;
  if (bp->byrmh) bp->byrmh->mt.range_free(bp->byrmh);
  bp->byrmh = nullptr;
  qvfrbys(bp);
  if (bp->ix_used) ix_common_close(bp->ix_used);
  bp->ix_used = nullptr;
  if (bp->skb.mt.destroy) bp->skb.mt.destroy(&bp->skb);
  free(bp);
  yoe->byctx = nullptr;
  return 0;
}

QV_METPB* qvoeord(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  if (!qvmem::ReadBody(pb, 12, &bodylen)) return pb;
  const char* in = gcb->inbuf;
  int32_t openid = qvmem::GetBE32(in);
  int32_t varnum = qvmem::GetBE32(in + 4);
  int32_t nvarlen = qvmem::GetBE32(in + 8);
  // The list travels in host order; it must hold exactly varnum numbers.
  if (varnum < 0 || nvarlen < 0 || nvarlen > bodylen - 12 || (int64_t)nvarlen != 4 * (int64_t)varnum) {
    pb->rc = DA_RC_INVALID;
    return pb;
  }
  int32_t* list = nullptr;
  if (varnum > 0) {
    list = static_cast<int32_t*>(malloc((size_t)nvarlen));
    if (!list) {
      pb->rc = QV_RC_NOMEM;
      return pb;
    }
    memcpy(list, in + 12, (size_t)nvarlen);
  }
  DS_YOEORDR req;
  req.hdr = *pb->metHdr;
  req.openid = openid;
  req.varnum = varnum;
  req.nvar0 = list;
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 22, &req);
  QV_YOEHDL* yoe = static_cast<QV_YOEHDL*>(qvmem::Find(pb, openid, QV_OSM_YOE, "qvoeord", __LINE__));
  if (!yoe || !yoe->fid) {
    if (yoe) pb->rc = QV_RC_ASSERT;
    free(list);
    return pb;
  }
  if (hsdebugbuild) {
    ryxo_server_log(gcb->tracelvl_base, 304, yoe->fid->xoehdr);
    ryxo_server_log(gcb->tracelvl_base, 204, yoe);
  }
  int32_t rc = qvbycheck(yoe, varnum, list);
  if (rc != 0) {
    free(list);
    pb->rc = rc;
    return pb;
  }
  if (hsdebugbuild)
    for (int32_t i = 0; i < varnum; i++)
      ryxo_server_log(gcb->tracelvl_base, 301, &yoe->fid->vars[(list[i] < 0 ? -list[i] : list[i]) - 1]);
  qvcleardp(yoe, 0);
  qvfrixc(yoe);
  qvfrbyc(yoe);
  rc = qvyoeordby(yoe, varnum, list);
  free(list);
  if (rc == 0) rc = qvmem::Grow(gcb, kReplyLen);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  qvmem::PutHeader(gcb, kReplyId, kReplyLen, 0);
  char* p = gcb->outbuf + sizeof(DS_HDR_REPLY);
  qvmem::PutBE32(p, 0);
  p += 4;
  if (p - gcb->outbuf != kReplyLen) HS_ASSERT_LOG_AT("qvoeord");
  qvsend(gcb, gcb->outbuf, kReplyLen);
  return pb;
}

}  // extern "C"
