// Requests on the indexes of an open table: the index list (20, replies 21
// and 22 per index), the index drop (21, reply 23) and the key range (29,
// reply 29), which replaces every other selection of the table by a keyed
// read through the context QV_IXCTX; and the releases of the keyed-read and
// grouped-selection contexts.
//
// Index names from clients become parts of component file names in table
// storage: a name with '/', '\\', NUL, a control byte, a leading '.' or
// ".." anywhere is refused (0x80000220) before storage sees it.  A drop
// needs the ALTER right and an open other than input (0x8000031a).  The
// bound values of a key range must fit the index's key and the request's
// lengths the body; both are checked before any selection of the table is
// dropped.
//
// Locking: none.  All three requests run on the client thread; the key
// range settles the data path before it changes the table's selection.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "dacl.h"
#include "daidx.h"
#include "daopn.h"
#include "hs.h"
#include "hscheck.h"
#include "ixfw.h"
#include "qvmemreq.h"
#include "qvmeth.h"
#include "qvproto.h"
#include "qvsock.h"
#include "qvixh.h"
#include "qvtbl.h"
#include "qvtrace.h"
#include "whgs.h"

namespace {
constexpr int32_t kDropMissing = 0x311;            // warning: the index does not exist
constexpr int32_t kNameWidth = 32;

// The description bits of reply 22.
int32_t DescBits(const DA_KEYSTR* k) {
  uint32_t f = k->keyflags;
  int32_t d = 0;
  if (f & 0x20) d |= 0x10;
  if (f & 0x1) d |= 0x1;
  if (f & 0x2) d |= 0x2;
  if (f & 0x40) d |= 0x8;
  if (f & 0x208) d |= 0x4;
  if (k->type == DA_KEYCHAR || k->type == DA_KEYCOMP) d |= 0x80;
  if (k->type == DA_KEYNUM) d |= 0x40;
  if (k->keystat.flags & 0x80000000u) d |= 0x20;
  return d;
}

int32_t IndexCount(DA_FID* fid) { return fid->numindex ? *fid->numindex : fid->xoehdr->nindexes; }

// Sets the bounds of a keyed-read context (room for two key values of
// `keylen` behind it) and positions its index.
void SetBounds(QV_IXCTX* ic, int32_t keylen, int32_t loc, const unsigned char* lov, int32_t lol, int32_t hic,
               const unsigned char* hiv, int32_t hil) {
  unsigned char* room = reinterpret_cast<unsigned char*>(ic + 1);
  ic->loop = (loc == 'G' || loc == 'g') ? IX_GT : IX_GE;
  ic->hiop = (hic == 'L' || hic == 'l') ? IX_LT : IX_LE;
  ic->lolen = lol > 0 ? lol : 0;
  ic->loval = ic->lolen > 0 ? room : nullptr;
  if (ic->lolen > 0) memcpy(ic->loval, lov, (size_t)ic->lolen);
  ic->hilen = hil > 0 ? hil : 0;
  ic->hival = ic->hilen > 0 ? (ic->lolen > 0 ? room + keylen : room) : nullptr;
  if (ic->hilen > 0) memcpy(ic->hival, hiv, (size_t)ic->hilen);
  ic->rc = ic->ixh->fp.gsetpnt(ic->ixh, ic->loval, ic->loop, ic->lolen, ic->hival, ic->hiop, ic->hilen, 0);
}

using qvmem::FindTraced;

}  // namespace

extern "C" {

int32_t qvfrixc(QV_YOEHDL* yoe) {
  QV_IXCTX* ic = yoe->ixctx;
  if (!ic) return 0;
  if (ic->ixh) ix_common_close(ic->ixh);
  free(ic);
  yoe->ixctx = nullptr;
  return 0;
}

int32_t qvfrgrc(QV_YOEHDL* yoe) {
  QV_GRPCTX* gp = yoe->grpctx;
  if (!gp) return 0;
  if (gp->gsh) whgsfree(gp->gsh);
  free(gp);
  yoe->grpctx = nullptr;
  return 0;
}

int32_t qvyoeixdrop(QV_YOEHDL* yoe, U_SNAME* name) {
  int32_t rc = qvmem::CheckIndexName(*name);
  if (rc != 0) return rc;
  if (!(yoe->perms & 0x4) || !(yoe->opnmode & (QV_OPN_OUTPUT | QV_OPNM_UPDATE | QV_OPNM_UTILITY)))
    return QV_RC_NOALTER;
  if (!hslempty(&yoe->wr.ixs)) {
    rc = qvfrixn(yoe, name);
    if (rc != 0) return rc;
  }
  DA_FID* fid = yoe->fid;
  rc = fid->head.mt.dropidx(fid, name, 0x260);
  return rc == DA_RC_NOTFOUND ? kDropMissing : rc;
}

int32_t qvixrefpnt(QV_YOEHDL* yoe, int32_t loc, const unsigned char* lov, int32_t lol, int32_t hic,
                   const unsigned char* hiv, int32_t hil) {
  QV_IXCTX* ic = yoe->ixctx;
  if (!ic || !ic->ixh) return QV_ASSERT();
  int32_t keylen = ic->kstr ? ic->kstr->length : 0;
  if (lol < 0 || hil < 0 || lol > keylen || hil > keylen) return DA_RC_INVALID;
  if (!hslempty(&yoe->wr.ixs)) {
    int32_t rc = qvflixn(yoe, &ic->name);
    if (rc != 0) return rc;
  }
  SetBounds(ic, keylen, loc, lov, lol, hic, hiv, hil);
  return 0;
}

int32_t qvixsetpnt(QV_YOEHDL* yoe, U_SNAME* name, int32_t loc, const unsigned char* lov, int32_t lol,
                   int32_t hic, const unsigned char* hiv, int32_t hil) {
  int32_t rc = qvmem::CheckIndexName(*name);
  if (rc != 0) return rc;
  if (lol < 0 || hil < 0) return DA_RC_INVALID;
  DA_FID* fid = yoe->fid;
  // The bounds must fit the key: checked before the selection is dropped.
  DA_KEYSTR* ks = nullptr;
  if (fid->head.mt.queryicb(fid, name, &ks) == 0 && (lol > ks->length || hil > ks->length)) return DA_RC_INVALID;
  qvcleardp(yoe, 0);
  qvfrbyc(yoe);
  qvfrwhc(yoe);
  qvfrgrc(yoe);
  qvfrixc(yoe);
  if (!hslempty(&yoe->wr.ixs)) {
    rc = qvflixn(yoe, name);
    if (rc != 0) return rc;
  }
  rc = fid->head.mt.queryicb(fid, name, &ks);
  if (rc != 0) return rc;
  if (!(ks->keyflags & 0x228)) {
    hsprint("Bad YIEPNT request: Member=%.*s Index=%.*s Reason=%s\n", qvmem::NameLen(yoe->memname),
            yoe->memname.name, qvmem::NameLen(*name), name->name, hsstrer(QV_RC_NOKEYED));
    return QV_RC_NOKEYED;
  }
  IX_INDEX_T* ix = nullptr;
  rc = ixopen(fid, name, (ks->keyflags & 0x20) ? IX_OO_GLOBAL : 0, 1, yoe->wire.wireenv, &ix);
  if (rc != 0) {
    if (ix) ix_common_close(ix);
    return rc;
  }
  int32_t keylen = ks->length > 0 ? ks->length : 0;
  QV_IXCTX* ic = static_cast<QV_IXCTX*>(calloc(1, sizeof(QV_IXCTX) + 2 * (size_t)keylen));
  if (!ic) {
    ix_common_close(ix);
    return QV_RC_NOMEM;
  }
  yoe->ixctx = ic;
  ic->name = *name;
  ic->kstr = ks;
  ic->ixh = ix;
  SetBounds(ic, keylen, loc, lov, lol, hic, hiv, hil);
  return 0;
}

QV_METPB* qvieobt(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  if (!qvmem::ReadBody(pb, 4, &bodylen)) return pb;
  DS_YIEOBTN req;
  req.hdr = *pb->metHdr;
  req.openid = qvmem::GetBE32(gcb->inbuf);
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 20, &req);
  QV_YOEHDL* yoe = FindTraced(pb, req.openid, "qvieobt", __LINE__);
  if (!yoe) return pb;
  DA_FID* fid = yoe->fid;
  int32_t n = IndexCount(fid);
  constexpr int32_t kHead = 28;
  int32_t rc = qvmem::Grow(gcb, kHead);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  qvmem::PutHeader(gcb, 21, kHead, 0);
  char* p = gcb->outbuf + sizeof(DS_HDR_REPLY);
  qvmem::PutBE32(p, 0);
  qvmem::PutBE32(p + 4, n);
  if (p + 8 - gcb->outbuf != kHead) HS_ASSERT_LOG_AT("qvieobt");
  qvsend(gcb, gcb->outbuf, kHead);
  if (n < 1) return pb;
  for (int32_t i = 0; i < n; i++) {
    DA_KEYSTR* ks = nullptr;
    rc = fid->head.mt.queryicb(fid, &fid->indexes[i], &ks);
    if (rc != 0) {
      pb->rc = rc;
      return pb;
    }
    int32_t nv = ks->nvar > 0 ? ks->nvar : 0;
    int32_t len = 64 + 4 * nv;
    rc = qvmem::Grow(gcb, len);
    if (rc != 0) {
      pb->rc = rc;
      return pb;
    }
    qvmem::PutHeader(gcb, 22, len, 0);
    p = gcb->outbuf + sizeof(DS_HDR_REPLY);
    memset(p, ' ', kNameWidth);
    memcpy(p, ks->name->name, (size_t)qvmem::NameLen(*ks->name));
    p += kNameWidth;
    qvmem::PutBE32(p, DescBits(ks));
    qvmem::PutBE32(p + 4, nv);
    qvmem::PutBE32(p + 8, 4 * nv);
    p += 12;
    if (nv > 0) memcpy(p, ks->nvar0, 4 * (size_t)nv);  // host order
    p += 4 * nv;
    if (p - gcb->outbuf != len) HS_ASSERT_LOG_AT("qvieobt");
    qvsend(gcb, gcb->outbuf, len);
  }
  return pb;
}

QV_METPB* qviedro(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  if (!qvmem::ReadBody(pb, 4 + kNameWidth, &bodylen)) return pb;
  DS_YIEDROP req;
  req.hdr = *pb->metHdr;
  req.openid = qvmem::GetBE32(gcb->inbuf);
  memcpy(req.keyname, gcb->inbuf + 4, kNameWidth);
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 21, &req);
  QV_YOEHDL* yoe = FindTraced(pb, req.openid, "qviedro", __LINE__);
  if (!yoe) return pb;
  U_SNAME name;
  qvmem::MakeName(req.keyname, kNameWidth, &name);
  int32_t rc = qvyoeixdrop(yoe, &name);
  if (rc < 0) {
    pb->rc = rc;
    return pb;
  }
  rc = qvmem::SendStatus(gcb, 23, rc, nullptr);
  if (rc != 0) pb->rc = rc;
  return pb;
}

QV_METPB* qviepnt(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  // openid, keyname, lovalpl, lovalc, hivalpl, hivalc, type.
  constexpr int32_t kFixed = 4 + kNameWidth + 5 * 4;
  if (!qvmem::ReadBody(pb, kFixed, &bodylen)) return pb;
  const char* in = gcb->inbuf;
  DS_YIEPNT req;
  req.hdr = *pb->metHdr;
  req.openid = qvmem::GetBE32(in);
  memcpy(req.keyname, in + 4, kNameWidth);
  int32_t at = 4 + kNameWidth;
  req.lovalpl = qvmem::GetBE32(in + at);
  if (req.lovalpl < 0 || req.lovalpl > bodylen - kFixed) {
    pb->rc = DA_RC_INVALID;
    return pb;
  }
  req.lovalp = reinterpret_cast<const unsigned char*>(in + at + 4);
  at += 4 + req.lovalpl;
  req.lovalc = qvmem::GetBE32(in + at);
  req.hivalpl = qvmem::GetBE32(in + at + 4);
  if (req.hivalpl < 0 || req.hivalpl > bodylen - kFixed - req.lovalpl) {
    pb->rc = DA_RC_INVALID;
    return pb;
  }
  req.hivalp = reinterpret_cast<const unsigned char*>(in + at + 8);
  at += 8 + req.hivalpl;
  req.hivalc = qvmem::GetBE32(in + at);
  req.type = qvmem::GetBE32(in + at + 4);
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 29, &req);
  QV_YOEHDL* yoe = FindTraced(pb, req.openid, "qviepnt", __LINE__);
  if (!yoe) return pb;
  U_SNAME name;
  qvmem::MakeName(req.keyname, kNameWidth, &name);
  // A malformed name or range leaves the table as it was: refused as the
  // request's status.
  int32_t rc = qvmem::CheckIndexName(name);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  rc = qvixsetpnt(yoe, &name, req.lovalc, req.lovalp, req.lovalpl, req.hivalc, req.hivalp, req.hivalpl);
  if (rc == DA_RC_INVALID) {
    // Refused before anything changed (a bound longer than the key).
    pb->rc = rc;
    return pb;
  }
  int32_t mode = (yoe->flags & 0x8) ? 1 : 0;
  yoe->flags &= ~0x8;
  int32_t norec = (!yoe->ixctx || yoe->ixctx->rc != 0) ? 1 : 0;
  int32_t pos = yoe->ixctx ? yoe->ixctx->rc : 0;
  int32_t code = rc != 0 ? rc : pos;
  constexpr int32_t kLen = 28;
  int32_t r = qvmem::Grow(gcb, kLen);
  if (r != 0) {
    pb->rc = r;
    return pb;
  }
  qvmem::PutHeader(gcb, 29, kLen, code);
  char* p = gcb->outbuf + sizeof(DS_HDR_REPLY);
  qvmem::PutBE32(p, mode);
  qvmem::PutBE32(p + 4, norec);
  if (p + 8 - gcb->outbuf != kLen) HS_ASSERT_LOG_AT("qviepnt");
  qvsend(gcb, gcb->outbuf, kLen);
  return pb;
}

}  // extern "C"
