// The keep list of an open table (request 87) and the sort order recorded
// with a table (request 88), and the move of kept columns into wire rows.
//
// Request 87 body: openid, nvar, varlist (big-endian), then varlist bytes of
// nvar entries {npos, nvar0} in the server's own byte order.  Reply 98:
// the header and the wire row length and rows per wire block (big-endian),
// both -1 when the connection does not allow keep lists.  A read still
// running on the table ends before the list changes.
//
// Request 88 body: openid, collate (8), flags (16-bit), nvars, varslen
// (big-endian), then varslen / 4 big-endian column numbers (negative:
// descending).  Reply 99 is the header alone; its status and class fields
// carry the status of the update, and the request itself succeeds.
#include <endian.h>

#include <cstdlib>
#include <cstring>

#include "hs.h"
#include "qvlib.h"
#include "qvmemreq.h"
#include "qvmeth.h"
#include "qvsock.h"
#include "qvtbl.h"
#include "qvtrace.h"
#include "wg.h"
#include "xg.h"

namespace {

constexpr int32_t kKeepReply = 98;
constexpr int32_t kSortReply = 99;
constexpr int32_t kMaxSortCols = 128;
// The names under which the two requests log their failed checks.
const char* const kKeepStem = "qvvekeep";
const char* const kSortStem = "qvoesort";

int16_t GetBE16(const char* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return (int16_t)be16toh(v);
}

// Sends a reply of `len` bytes: the header, then `bodylen` bytes of `body`.
int32_t Reply(QVDGCB* gcb, int32_t id, int32_t len, int32_t rc, const char* body, int32_t bodylen) {
  int32_t grc = qvmem::Grow(gcb, len);
  if (grc != 0) return grc;
  qvmem::PutHeader(gcb, id, len, rc);
  if (bodylen > 0) memcpy(gcb->outbuf + sizeof(DS_HDR_REPLY), body, (size_t)bodylen);
  qvsend(gcb, gcb->outbuf, len);
  return 0;
}

// The sort columns of a table taken from its columns' sort attributes:
// each column with a non-zero attribute puts its number (negated for bit
// 0x80) at the position of the low 7 bits.  Returns the columns found, or
// -1 for a position 0.
int32_t SortFromAttributes(QVDGCB* gcb, DA_FID* fp, int32_t nvars, DA_SORTINFO* si) {
  int32_t found = 0;
  int32_t n = fp->numvar ? *fp->numvar : 0;
  for (int32_t i = 0; i < n && found < nvars; ++i) {
    DA_NAMESTR* np = &fp->vars[i];
    if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, DA_NAMESTR_ID, np);
    if (np->sort == 0) continue;
    int32_t pos = (unsigned char)np->sort & 0x7f;
    if (pos == 0) return -1;
    si->nvar0[pos - 1] = (np->sort & 0x80) ? -np->nvar0 : np->nvar0;
    ++found;
  }
  return found;
}

}  // namespace

extern "C" {

void qvfrkvc(QV_KVCTX* kv) {
  if (!kv) return;
  if (kv->xgxvp) xgtrant(kv->xgxvp);
  free(kv);
}

int32_t qvyoekeep(QV_YOEHDL* yoe, int32_t nvar, const unsigned char* vars) {
  qvfrkvc(yoe->kvctx);
  yoe->kvctx = nullptr;
  int32_t rc = 0;
  DA_FID* fp = yoe->fid;
  if (vars && nvar > 0) {
    size_t size = sizeof(QV_KVCTX) + (size_t)nvar * sizeof(QV_KEEPVAR);
    QV_KVCTX* kv = static_cast<QV_KVCTX*>(calloc(1, size));
    if (!kv) {
      rc = QV_RC_NOMEM;
    } else {
      kv->kvec = reinterpret_cast<QV_KEEPVAR*>(kv + 1);
      int32_t ncols = fp->numvar ? *fp->numvar : 0;
      for (int32_t i = 0; i < nvar && rc == 0; ++i) {
        int32_t npos, nvar0;
        memcpy(&npos, vars + 8 * (size_t)i, 4);
        memcpy(&nvar0, vars + 8 * (size_t)i + 4, 4);
        DA_NAMESTR* np = nvar0 >= 1 && nvar0 <= ncols ? &fp->vars[nvar0 - 1] : nullptr;
        if (np && hsdebugbuild) ryxo_server_log(yoe->gcb->tracelvl_base, DA_NAMESTR_ID, np);
        if (!np || np->nvar0 != nvar0 || npos < kv->obslen) {
          rc = qvassert(kKeepStem, __LINE__);
          break;
        }
        kv->kvec[i].np = np;
        kv->kvec[i].npos = npos;
        kv->kvec[i].nvar0 = nvar0;
        kv->obslen = npos + np->nlng;
      }
      if (rc == 0) {
        kv->nvar = nvar;
        yoe->kvctx = kv;
      } else {
        free(kv);
      }
    }
  }
  // The columns that need converting on the way out follow the keep list,
  // whether it was made, removed or refused; a transcoder made for the old
  // list is dropped, and the next read makes one for the new list.
  qvtpneeded(yoe);
  qvitpcterm(yoe->wire.intpc);
  yoe->wire.intpc = nullptr;
  qvwirbf(yoe);
  return rc;
}

int32_t qvkvmove(QV_YOEHDL* yoe, const unsigned char* from, unsigned char* to, int64_t numobs, bool portable) {
  int32_t obslen = yoe->fid->xoehdr->obslen;
  QV_KVCTX* kv = yoe->kvctx;
  if (!kv) {
    if (numobs > 0) memmove(to, from, (size_t)numobs * (size_t)obslen);
    return 0;
  }
  if (!portable && !kv->xgxvp && qvmovgen(yoe, &kv->xgxvp) != 0) kv->xgxvp = nullptr;
  XG_XVSTR* xv = portable ? nullptr : kv->xgxvp;
  for (int64_t r = 0; r < numobs; ++r) {
    const unsigned char* src = from + r * obslen;
    unsigned char* dst = to + r * kv->obslen;
    if (xv) {
      xv->fp.basefrom = reinterpret_cast<char*>(const_cast<unsigned char*>(src));
      xv->fp.baseto = reinterpret_cast<char*>(dst);
      int ret = 0;
      if (wgexec(xv->fp.wgid, 0, &ret) == 0) continue;
    }
    for (int32_t i = 0; i < kv->nvar; ++i) {
      const QV_KEEPVAR& k = kv->kvec[i];
      memcpy(dst + k.npos, src + k.np->npos, (size_t)k.np->nlng);
    }
  }
  return 0;
}

QV_METPB* qvvekeep(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  if (!qvmem::ReadBody(pb, 12, &bodylen)) return pb;
  DS_KEEPVAR_LIST req;
  req.hdr = *pb->metHdr;
  req.openid = qvmem::GetBE32(gcb->inbuf);
  req.nvar = qvmem::GetBE32(gcb->inbuf + 4);
  int32_t varlist = qvmem::GetBE32(gcb->inbuf + 8);
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 87, &req);
  QV_YOEHDL* yoe = qvmem::FindTraced(pb, req.openid, kKeepStem, __LINE__);
  if (!yoe) return pb;
  // The entries must lie in the list and the list in the body.
  if (varlist < 0 || varlist > bodylen - 12) {
    pb->rc = QV_RC_NOBODY;
    return pb;
  }
  if (req.nvar > 0 && varlist > 0 && (int64_t)req.nvar * 8 > varlist) {
    pb->rc = qvassert(kKeepStem, __LINE__);
    return pb;
  }
  int32_t reclen = -1, blockfactor = -1;
  if (gcb->keepallow) {
    // A read still running on the table's read thread (a keyed read lasts
    // until the next request) uses the keep list and the row length: it
    // ends first, as the WHERE, BY and key-range requests end it.
    qvcleardp(yoe, 0);
    const unsigned char* vars = varlist > 0 ? reinterpret_cast<unsigned char*>(gcb->inbuf + 12) : nullptr;
    int32_t rc = qvyoekeep(yoe, req.nvar, vars);
    if (rc != 0) {
      pb->rc = rc;
      return pb;
    }
    reclen = yoe->dp.dpobslen;
    blockfactor = yoe->dp.wirblkfac;
  }
  char body[8];
  qvmem::PutBE32(body, reclen);
  qvmem::PutBE32(body + 4, blockfactor);
  pb->rc = Reply(gcb, kKeepReply, (int32_t)(sizeof(DS_HDR_REPLY) + sizeof body), 0, body, (int32_t)sizeof body);
  return pb;
}

QV_METPB* qvoesort(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  if (!qvmem::ReadBody(pb, 22, &bodylen)) return pb;
  DS_SORTORDER req;
  req.hdr = *pb->metHdr;
  req.openid = qvmem::GetBE32(gcb->inbuf);
  memcpy(req.collate, gcb->inbuf + 4, 8);
  req.flags = GetBE16(gcb->inbuf + 12);
  req.nvars = qvmem::GetBE32(gcb->inbuf + 14);
  int32_t varslen = qvmem::GetBE32(gcb->inbuf + 18);
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 88, &req);
  QV_YOEHDL* yoe = qvmem::FindTable(pb, req.openid, kSortStem, __LINE__);
  if (!yoe) return pb;
  DA_FID* fp = yoe->fid;
  if (hsdebugbuild) {
    ryxo_server_log(gcb->tracelvl_base, DA_XOEHEAD_ID, fp->xoehdr);
    ryxo_server_log(gcb->tracelvl_base, QV_YOE_ID, yoe);
  }
  if (varslen < 0 || varslen > bodylen - 22) {
    pb->rc = QV_RC_NOBODY;
    return pb;
  }
  int32_t rc = 0;
  bool update = false;
  DA_SORTINFO si;
  memset(&si, 0, sizeof si);
  if (req.nvars == 0) {
    update = fp->sortinfo && fp->sortinfo->nvars > 0;
  } else if (req.nvars > 0) {
    update = true;
    memcpy(si.collate, req.collate, 8);
    si.flags = req.flags;
    si.nvars = req.nvars;
    int32_t ncols = fp->xoehdr->nvar;
    if (req.nvars > kMaxSortCols) {
      rc = qvassert(kSortStem, __LINE__);
    } else if (varslen != 0) {
      // Every listed column must be one of the table's.
      if (varslen / 4 < req.nvars) rc = qvassert(kSortStem, __LINE__);
      for (int32_t i = 0; i < req.nvars && rc == 0; ++i) {
        int32_t v = qvmem::GetBE32(gcb->inbuf + 22 + 4 * i);
        if (v == 0 || v < -ncols || v > ncols)
          rc = qvassert(kSortStem, __LINE__);
        else
          si.nvar0[i] = v;
      }
    } else {
      int32_t found = SortFromAttributes(gcb, fp, req.nvars, &si);
      if (found < 0) {
        rc = qvassert(kSortStem, __LINE__);
      } else if (found < req.nvars) {
        qvassert(kSortStem, __LINE__);
        si.nvars = found;
      }
    }
    if (rc != 0) update = false;
  }
  if (update) {
    rc = fp->head.mt.setsortinfo ? fp->head.mt.setsortinfo(fp, &si) : qvassert(kSortStem, __LINE__);
    if (rc < 0)
      hsprint("DASETSORTINFO failed: Member=%.*s Reason=%s\n", qvmem::NameLen(yoe->memname), yoe->memname.name,
              hsstrer(rc));
  }
  pb->rc = Reply(gcb, kSortReply, (int32_t)sizeof(DS_HDR_REPLY), rc, nullptr, 0);
  return pb;
}

}  // extern "C"
