// Opening the indexes of a planned index tree and preparing its keys: the
// open index of every index node (shared between the nodes of an EVAL4
// plan), the per-thread key space, character constants turned once into
// key parts of the key column's width (blank-padded, transcoded when the
// client writes in another encoding), the segment list handed out, and the
// resynchronisation of open indexes after the table's indexes changed.
//
// Transcoding.  A character constant that does not transcode cleanly into
// the table's encoding never reaches an index: the coverage step keeps its
// predicate in the row tree (whidxcov.cpp).  Should transcoding still fail
// here, the plan fails with 0x80000606 rather than probe with a key that
// means nothing.
//
// Locking: runs on the planning thread (whsyncx on the caller's thread, with
// no evaluation running on the handle).
#include <cstdlib>
#include <cstring>

#include "daidx.h"
#include "daopn.h"
#include "hsutil.h"
#include "ixbld.h"
#include "ixfw.h"
#include "whidxp.h"

using whidx::Info;
using whidx::IsLogic;
using whidx::IsRange;

namespace {

hs_int32_t Pipeline(WH_HANDLE* wh, QKNLSPipelineh* pl) {
  if (!wh->lin.transpipeh) {
    hs_qknlsext_t h = hsnlshandle();
    if (!h || !h->pipelineCreate) return WH_RC_KEY;
    wh->lin.transpipeh =
        h->pipelineCreate(h, (QKNLScei)wh->lin.targ_cei, (QKNLScei)wh->lin.data_cei, nullptr, 0);
    if (!wh->lin.transpipeh) return WH_RC_KEY;
  }
  *pl = wh->lin.transpipeh;
  return 0;
}

// Transcodes `len` bytes into `out` of `room` bytes; a result cut at the
// end of the key part is what a plain copy would give too.
bool Xcode(QKNLSPipelineh pl, const char* in, int32_t len, char* out, int32_t room) {
  if (len <= 0) return true;
  size_t used = 0;
  QKStatus st = pl->Transcode(pl, in, (size_t)len, out, (size_t)room, &used, nullptr);
  return (st == QK_RC_OK || st == QK_RC_TRUNC) && used <= (size_t)room;
}

void BlankFill(WH_HANDLE* wh, char* p, int32_t n) {
  hs_nlsenv_t* env = wh->whenv.dataenv;
  if (env && env->nls_blankfill)
    env->nls_blankfill(env, p, n);
  else
    memset(p, ' ', (size_t)n);
}

// Bytes of one key slot: the key length, or the parts' widths when those
// say more, rounded up to a multiple of 8.
int32_t Slot(const wh_idxkey_t* key, const DA_KEYSTR* k) {
  int64_t sum = 0;
  for (int32_t i = 0; i < key->ncnt; i++) sum += whidx::PartLen(k, i);
  int64_t n = key->len > sum ? key->len : sum;
  return (int32_t)((n + 7) / 8 * 8);
}

// Makes the key parts of a character literal (both bounds of a range).
hs_int32_t CharParts(WH_HANDLE* wh, SQLOP* v, int32_t width) {
  if (!v) return WH_RC_INVALID;
  if (v->code == SQL_LITC) return addcharkeypart(wh, v, width);
  if (IsRange(v) && v->u.node.narg == 2) {
    SQLOP* lo = get_child(v, 0);
    SQLOP* hi = get_child(v, 1);
    if (lo && lo->code == SQL_LITC) {
      hs_int32_t rc = addcharkeypart(wh, lo, width);
      if (rc == 0 && hi && hi->code == SQL_LITC) rc = addcharkeypart(wh, hi, width);
      return rc;
    }
  }
  return 0;
}

hs_int32_t OpenNode(WH_HANDLE* wh, SQLOP* node, int openx, int32_t* cntp, wh_xarr_t* xarr) {
  wh_node_t* w = Info(node);
  wh_idx_t* x = &w->idx;
  wh_idxkey_t* key = &x->key;
  if (!x->xkeystr || key->ncnt < 1 || !key->nodes || key->ncnt > x->xkeystr->nvar)
    return WH_RC_INVALID;
  if (openx) {
    uint32_t opt = 0;
    x->ixtype = WH_IXT_SHY;
    if ((wh->call_flags & WH_EVAL3) && (x->xkeystr->keyflags & 0x20)) {
      x->ixtype = WH_IXT_GBT;
      opt = IX_OO_GLOBAL;
    }
    hs_int32_t rc = chk4openx(wh, node, opt, cntp, xarr);
    if (rc != 0) {
      return wh_trap_error("whinit", __LINE__, rc);
    }
    x->idxnum = ++wh->indexcount;
  }
  int32_t nthr = wh->numthreads;
  if (nthr < 1) return WH_RC_INVALID;
  if (!key->tsm) {
    key->tsm = (wh_idxtsm_t*)wh_calloc((size_t)nthr, sizeof(wh_idxtsm_t));
    if (!key->tsm) return WH_RC_NOMEM;
    key->numthreads = nthr;
  }
  key->setcnt = 0;
  key->permutations = 1;
  for (int32_t i = 0; i < key->ncnt; i++) {
    SQLOP* p = key->nodes[i];
    wh_node_t* pw = Info(p);
    int32_t width = whidx::PartLen(x->xkeystr, i);
    if (!p || !pw || !width) return WH_RC_INVALID;
    hs_int32_t rc = 0;
    if (whidx::IsListKind(pw->idx.ntype)) {
      SQLOP* list = pw->idx.valu;
      if (!list) return WH_RC_INVALID;
      int64_t n = list->u.node.narg;
      key->setcnt++;
      if (__builtin_mul_overflow(key->permutations, n, &key->permutations)) return WH_RC_KEY;
      for (int32_t e = 0; e < list->u.node.narg && rc == 0; e++) rc = CharParts(wh, get_child(list, e), width);
    } else if (pw->idx.ntype == WH_XNT_INSJSET) {
      SQLOP* s = pw->idx.valu ? get_child(pw->idx.valu, 0) : nullptr;
      if (!s) return WH_RC_INVALID;
      if (s->code == SQL_SETC) rc = addsjcharkeypart(wh, s, width);
    } else if (pw->idx.valu && pw->idx.valu->code == SQL_LITC) {
      rc = addcharkeypart(wh, pw->idx.valu, width);
    }
    if (rc != 0) return rc;
  }
  int32_t slot = Slot(key, x->xkeystr);
  for (int32_t t = 0; t < key->numthreads; t++) {
    wh_idxtsm_t* s = &key->tsm[t];
    // Two descriptors per key part: the high key of a range has its own.
    if (!s->vds) s->vds = wh_calloc((size_t)key->ncnt * 2, sizeof(ix_var_t));
    if (!s->keybuf) s->keybuf = wh_calloc(2, (size_t)slot);
    if (!s->vds || !s->keybuf) return WH_RC_NOMEM;
    if (key->setcnt && !s->setptrs) {
      wh_idxset_t* sp = (wh_idxset_t*)wh_calloc((size_t)key->setcnt, sizeof(wh_idxset_t));
      if (!sp) return WH_RC_NOMEM;
      s->setptrs = sp;
      int32_t k = 0;
      for (int32_t i = 0; i < key->ncnt; i++) {
        wh_node_t* pw = Info(key->nodes[i]);
        if (whidx::IsListKind(pw->idx.ntype)) sp[k++].maxii = pw->idx.valu->u.node.narg - 1;
      }
    }
  }
  return 0;
}

bool SameName(const U_SNAME* a, const U_SNAME* b) {
  if (!a || !b || a->len != b->len || a->len < 0 || a->len > U_SNAMELEN) return false;
  return hscasecmp(a->name, b->name, a->len) == 0;
}

}  // namespace

namespace whidx {

bool XcodeOk(WH_HANDLE* wh, const char* text, int32_t len, int32_t width) {
  if (len <= 0) return true;
  if (!text || width < 1) return false;
  QKNLSPipelineh pl = nullptr;
  if (Pipeline(wh, &pl) != 0) return false;
  char* buf = (char*)malloc((size_t)width);
  if (!buf) return false;
  bool ok = Xcode(pl, text, len, buf, width);
  free(buf);
  return ok;
}

}  // namespace whidx

extern "C" {

hs_int32_t openindexes(WH_HANDLE* wh, SQLOP* xtree, int openx, int32_t* cntp, wh_xarr_t* xarr) {
  if (!wh || !xtree || !cntp) return WH_RC_INVALID;
  wh_node_t* w = Info(xtree);
  if (!w) return WH_RC_INVALID;
  if (IsLogic(xtree)) {
    for (int32_t i = 0; i < xtree->u.node.narg; i++) {
      SQLOP* c = get_child(xtree, i);
      if (!c) return WH_RC_INVALID;
      if (!Info(c) || Info(c)->idx.status != WH_XST_ALL) continue;
      hs_int32_t rc = openindexes(wh, c, openx, cntp, xarr);
      if (rc != 0) return rc;
    }
    return 0;
  }
  if (w->idx.status != WH_XST_ALL) return 0;
  return OpenNode(wh, xtree, openx, cntp, xarr);
}

hs_int32_t chk4openx(WH_HANDLE* wh, SQLOP* idxnode, uint32_t ixoptions, int32_t* cntp,
                     wh_xarr_t* xarr) {
  wh_node_t* w = Info(idxnode);
  if (!wh || !w || !w->idx.xkeystr || !cntp) return WH_RC_INVALID;
  wh_idx_t* x = &w->idx;
  bool share = (wh->call_flags & WH_EVAL4) && xarr;
  if (share) {
    for (int32_t i = 0; i < *cntp && i < WH_MAXSHARED; i++) {
      if (SameName(xarr[i].xkeystr->name, x->xkeystr->name)) {
        x->ixh = xarr[i].handle;
        return 0;
      }
    }
  }
  IX_INDEX_T* ix = nullptr;
  hs_int32_t rc = ixopen(wh->fid, x->xkeystr->name, ixoptions, wh->numthreads, nullptr, &ix);
  if (rc != 0) {
    if (ix) ix_common_close(ix);
    return rc;
  }
  if (!ix) return IX_RC_FAIL;
  x->ixh = ix;
  x->flags |= WH_IDXF_OPENED;
  if (share && *cntp < WH_MAXSHARED) {
    xarr[*cntp].xkeystr = x->xkeystr;
    xarr[*cntp].handle = ix;
    ++*cntp;
  }
  return 0;
}

hs_int32_t addcharkeypart(WH_HANDLE* wh, SQLOP* node, int32_t keypartleng) {
  wh_node_t* w = Info(node);
  if (!wh || !w || node->code != SQL_LITC || keypartleng < 1) return WH_RC_INVALID;
  free(w->normkeypart);
  w->normkeypart = wh_calloc(1, (size_t)keypartleng);
  if (!w->normkeypart) return WH_RC_NOMEM;
  w->normkeylen = keypartleng;
  char* out = (char*)w->normkeypart;
  BlankFill(wh, out, keypartleng);
  int32_t l = node->u.cleaf.leng;
  if (l <= 0 || !node->u.cleaf.c) return 0;
  if (!wh->lin.needs_xcoding) {
    memcpy(out, node->u.cleaf.c, (size_t)(l < keypartleng ? l : keypartleng));
    return 0;
  }
  return xcodecharkeypart(wh, node->u.cleaf.c, l, out, keypartleng);
}

hs_int32_t addsjcharkeypart(WH_HANDLE* wh, SQLOP* node, int32_t keypartleng) {
  wh_node_t* w = Info(node);
  if (!wh || !w || node->code != SQL_SETC || keypartleng < 1) return WH_RC_INVALID;
  int32_t num = node->u.setleaf.num, width = node->u.setleaf.len;
  if (num < 0 || width < 0 || (num > 0 && !node->u.setleaf.p)) return WH_RC_INVALID;
  if ((int64_t)num * keypartleng > INT32_MAX) return WH_RC_NOMEM;
  free(w->normkeypart);
  w->normkeypart = wh_calloc((size_t)(num > 0 ? num : 1), (size_t)keypartleng);
  if (!w->normkeypart) return WH_RC_NOMEM;
  w->normkeylen = keypartleng;
  const char* src = (const char*)node->u.setleaf.p;
  for (int32_t k = 0; k < num; k++) {
    char* out = (char*)w->normkeypart + (int64_t)k * keypartleng;
    const char* v = src + (int64_t)k * (width + 1);
    int32_t l = (int32_t)strnlen(v, (size_t)width);
    BlankFill(wh, out, keypartleng);
    if (!wh->lin.needs_xcoding) {
      memcpy(out, v, (size_t)(l < keypartleng ? l : keypartleng));
    } else {
      hs_int32_t rc = xcodecharkeypart(wh, v, l, out, keypartleng);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

hs_int32_t xcodecharkeypart(WH_HANDLE* wh, const char* key, int32_t keylen, char* normkey,
                            int32_t normkeylen) {
  if (!wh || !normkey || normkeylen < 1) return WH_RC_INVALID;
  QKNLSPipelineh pl = nullptr;
  hs_int32_t rc = Pipeline(wh, &pl);
  if (rc != 0) return rc;
  if (keylen <= 0 || !key) return 0;
  return Xcode(pl, key, keylen, normkey, normkeylen) ? 0 : WH_RC_KEY;
}

hs_int32_t whgetseglist(WH_HANDLE* wh_handle, ix_list_t* seglist) {
  if (!wh_handle || !seglist) return WH_RC_ARGS;
  *seglist = wh_handle->seglist;
  return 0;
}

hs_int32_t syncxtree(SQLOP* xtree, int32_t idxcnt, void* idxarr) {
  if (!xtree || idxcnt < 1 || !idxarr) return WH_RC_INVALID;
  wh_node_t* w = Info(xtree);
  if (!w) return WH_RC_INVALID;
  if (IsLogic(xtree)) {
    for (int32_t i = 0; i < xtree->u.node.narg; i++) {
      SQLOP* c = get_child(xtree, i);
      if (!c || !Info(c)) return WH_RC_INVALID;
      wh_idxstatus_t s = Info(c)->idx.status;
      if (s != WH_XST_SOME && s != WH_XST_ALL) continue;
      hs_int32_t rc = syncxtree(c, idxcnt, idxarr);
      if (rc != 0) return rc;
    }
    return 0;
  }
  IX_INDEX_T* ix = w->idx.ixh;
  if (!ix || !w->idx.xkeystr || !w->idx.xkeystr->name) return 0;
  for (int32_t i = 0; i < idxcnt; i++) {
    if (memcmp((const char*)idxarr + (int64_t)i * 8, w->idx.xkeystr->name, 8) != 0) continue;
    hs_int32_t rc = ix->fp.resynch(ix, 0);
    if (rc != 0) {
      return wh_trap_error("whinit", __LINE__, rc);
    }
    break;
  }
  return 0;
}

hs_int32_t whsyncx(WH_HANDLE* wh_handle, int32_t idxcnt, void* idxarr) {
  if (!wh_handle) return WH_RC_ARGS;
  bool eval3 = wh_handle->call_flags & WH_EVAL3;
  if (!eval3 && (idxcnt < 1 || !idxarr)) return WH_RC_ARGS;
  if (eval3 && wh_handle->eval3 && Info(wh_handle->eval3) && Info(wh_handle->eval3)->idx.ixh) {
    IX_INDEX_T* ix = Info(wh_handle->eval3)->idx.ixh;
    hs_int32_t rc = ix->fp.resynch(ix, 0);
    if (rc != 0) {
      return wh_trap_error("whinit", __LINE__, rc);
    }
    return 0;
  }
  if (wh_handle->call_flags & WH_EVAL4) {
    if (idxcnt < 1 || !idxarr) return WH_RC_ARGS;
    return syncxtree(wh_handle->xtree, idxcnt, idxarr);
  }
  return WH_RC_NOIDX;
}

}  // extern "C"
