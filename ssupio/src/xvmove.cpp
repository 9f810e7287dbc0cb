// Compiled column gets and puts (xv.h): the moves between a data set's
// current record and a caller's buffer are described once, compiled to a
// record move (xg.h) and then run with nothing but two base pointers set.
#include <cstring>

#include "hsnum.h"
#include "xg.h"
#include "xm.h"
#include "xo.h"
#include "xoint.h"
#include "xv.h"
#include "zstr.h"

namespace {

template <class T>
void LinkHead(T** head, T* x) {
  x->next = *head;
  x->prev = nullptr;
  if (*head) (*head)->prev = x;
  *head = x;
}

template <class T>
void Unlink(T** head, T* x) {
  if (x->prev)
    x->prev->next = x->next;
  else if (*head == x)
    *head = x->next;
  if (x->next) x->next->prev = x->prev;
  x->next = x->prev = nullptr;
}

// Starts the move of a get or put; its status.
template <class T>
int32_t Start(XO_FID* f, int32_t nvar, T** xv, T** head) {
  T* x = (T*)xmalloc(XM_THREAD_POOL, sizeof(T), XM_ZERO);
  if (!x) return XH_RC_NOMEM;
  int32_t rc = xgtrani(&x->xgxvp, nvar, 0, 1, 1, nullptr, &x->bypass);
  if (rc != 0) {
    xmfree(XM_THREAD_POOL, x, sizeof(T));
    return rc;
  }
  LinkHead(head, x);
  x->pub.wgid = x->xgxvp->fp.wgid;
  x->pub.top = &x->xgxvp->fp.baseto;
  x->pub.fromp = &x->xgxvp->fp.basefrom;
  x->pub.fid = f;
  *xv = x;
  return 0;
}

// Runs a generated move from `from` to `to`.
int32_t Run(XG_XVSTR* m, char* from, char* to) {
  m->fp.basefrom = from;
  m->fp.baseto = to;
  int r = 0;
  return wgexec(m->fp.wgid, 0, &r);
}

// The data set being created: its columns are those its puts define,
// until a put hands them to the engine or loading starts.
bool Creating(const XO_FID* f) {
  return f->info.opnmode == XO_OUTPUT && !f->name && !(f->sup_flags & 0x200000);
}

// Defines nv as the next column of the data set being created: 0 and *out
// (the put's copy), XV_ST_DUPCOL or a failure.
int32_t Define(XV_PUT* xv, const NAMESTR* nv, NAMESTR** out) {
  XO_FID* f = xv->pub.fid;
  if ((nv->ntype != 1 && nv->ntype != 2) || nv->nlng <= 0 || nv->namelen < 1 || nv->namelen > 32 ||
      !nv->name_p)
    return XH_RC_BADARG;
  for (int32_t i = 0; i < xv->nvused; i++) {
    const NAMESTR& v = xv->vars[i];
    if (wzstcmn(v.name_p, v.namelen, nv->name_p, nv->namelen) == 0) {
      xosubcol(f, nv->name_p, nv->namelen);
      return XV_ST_DUPCOL;
    }
  }
  if (xv->nvused == xv->nvalloc) {
    const int32_t n = xv->nvalloc + 10;
    NAMESTR* v = (NAMESTR*)xotake((int64_t)n * (int64_t)sizeof(NAMESTR));
    if (!v) return XH_RC_NOMEM;
    if (xv->nvused > 0) memcpy(v, xv->vars, (size_t)xv->nvused * sizeof(NAMESTR));
    xogive(xv->vars);
    xv->vars = v;
    xv->nvalloc = n;
  }
  NAMESTR* c = &xv->vars[xv->nvused];
  *c = *nv;
  c->nvar0 = xv->nvused + 1;
  c->npos = xv->obslen;
  memcpy(c->nid, "NAME", 4);
  c->nsort = 0;
  xv->obslen += c->nlng;
  xv->nvused++;
  f->np = xv->vars;
  f->num_var = xv->nvused;
  *out = c;
  return 0;
}

}  // namespace

extern "C" {

int32_t xvgeti(XO_FID* f, int32_t nvar, XV_GET** xv) {
  if (!xv) return XH_RC_BADARG;
  *xv = nullptr;
  if (!xovalid(f)) return XO_RC_NOFID;
  return Start(f, nvar, xv, &f->xvgetl);
}

int32_t xvgetd(XV_GET* xv, int32_t varnum, int64_t destoff, char* destptr, int64_t destlen, int32_t, void*,
               void*) {
  if (!xv || !xv->xgxvp || destlen < 0) return XH_RC_BADARG;
  NAMESTR* nv = nullptr;
  int32_t rc = xvname(xv->pub.fid, varnum, &nv);
  if (rc != 0) return rc;
  if (destlen == 0) destlen = nv->ntype == 1 ? 8 : nv->nlng;
  rc = xgtrand(&xv->xgxvp, nv->ntype, nullptr, nv->npos, nv->nlng, destptr, destoff, destlen);
  if (rc != 0) {
    xv->xgxvp = nullptr;
    xv->pub.wgid = nullptr;
  }
  return rc;
}

int32_t xvgete(XV_GET* xv) {
  if (!xv) return XH_RC_BADARG;
  if (!xv->xgxvp) return 0;
  int32_t rc = xgtrane(&xv->xgxvp);
  if (rc != 0) xv->pub.wgid = nullptr;
  return rc;
}

int32_t xvget(XV_GET* xv, char* buf) {
  if (!xv || !xv->xgxvp) return XH_RC_BADARG;
  char* rec = xv->pub.fid->fp.buf;
  if (!rec) return XO_RC_NOCUR;
  return Run(xv->xgxvp, rec, buf);
}

int32_t xvgett(XV_GET* xv) {
  if (!xv) return 0;
  if (xv->xgxvp) {
    int32_t rc = xgtrant(xv->xgxvp);
    if (rc != 0) return rc;
    xv->xgxvp = nullptr;
  }
  XO_FID* f = xv->pub.fid;
  if (f) Unlink(&f->xvgetl, xv);
  xmfree(XM_THREAD_POOL, xv, sizeof(XV_GET));
  return 0;
}

int32_t xvputi(XO_FID* f, int32_t nvar, int32_t, XV_PUT** xv) {
  if (!xv) return XH_RC_BADARG;
  *xv = nullptr;
  if (!xovalid(f)) return XO_RC_NOFID;
  if (xoisnull(f)) {
    *xv = XV_NULLPUT;
    return 0;
  }
  return Start(f, nvar, xv, &f->xvputl);
}

int32_t xvputi2(XO_FID* f, int32_t nvar, int32_t flags, XV_PUT** xv) { return xvputi(f, nvar, flags, xv); }

int32_t xvputd(XV_PUT* xv, NAMESTR* nv, int64_t offset, char* srcptr, int64_t srclen, int32_t*, void*) {
  if (xv == XV_NULLPUT) return 0;
  if (!xv || !nv || !xv->xgxvp || srclen < 0) return XH_RC_BADARG;
  NAMESTR* c = nv;
  if (Creating(xv->pub.fid)) {
    int32_t rc = Define(xv, nv, &c);
    if (rc != 0) return rc;
  }
  if (srclen == 0) srclen = c->ntype == 1 ? 8 : c->nlng;
  int32_t rc = xgtrand(&xv->xgxvp, c->ntype, srcptr, offset, srclen, nullptr, c->npos, c->nlng);
  if (rc != 0) {
    xv->xgxvp = nullptr;
    xv->pub.wgid = nullptr;
  }
  return rc;
}

int32_t xvpute(XV_PUT* xv) {
  if (xv == XV_NULLPUT) return 0;
  if (!xv) return XH_RC_BADARG;
  if (!xv->xgxvp) return 0;
  int32_t rc = xgtrane(&xv->xgxvp);
  if (rc != 0) {
    xv->pub.wgid = nullptr;
    return rc;
  }
  if (xv->nvused == 0 || !xv->vars) return 0;
  XO_FID* f = xv->pub.fid;
  // Another put's columns were handed to the engine first: these cannot
  // be added to a data set that is loading.
  if (f->name) return XO_RC_MODE;
  NAMESTR** arr = (NAMESTR**)xotake((int64_t)xv->nvused * (int64_t)sizeof(NAMESTR*));
  if (!arr) return XH_RC_NOMEM;
  for (int32_t i = 0; i < xv->nvused; i++) arr[i] = &xv->vars[i];
  int64_t length = xv->obslen;
  yvedefv_t defv = xsslot<yvedefv_t>(f->entries->yvedefv);
  rc = defv ? defv(f->fd, arr, xv->nvused, &length) : XH_RC_NOTSUP;
  if (rc < 0) {
    xogive(arr);
    return rc;
  }
  // The data set keeps the columns (xoclose frees them).
  f->name = arr;
  f->np = xv->vars;
  f->num_var = xv->nvused;
  xv->vars = nullptr;
  xv->nvalloc = xv->nvused = 0;
  f->fp.lrecl = length;
  rc = xvsele(f);
  return rc < 0 ? rc : 0;
}

int32_t xvput(XV_PUT* xv, char* buf) {
  if (xv == XV_NULLPUT) return 0;
  if (!xv || !xv->xgxvp) return XH_RC_BADARG;
  char* rec = xv->pub.fid->fp.buf;
  if (!rec) return XO_RC_NOREC;
  return Run(xv->xgxvp, buf, rec);
}

int32_t xvputt(XV_PUT* xv) {
  if (!xv || xv == XV_NULLPUT) return 0;
  if (xv->xgxvp) {
    int32_t rc = xgtrant(xv->xgxvp);
    if (rc != 0) return rc;
    xv->xgxvp = nullptr;
  }
  XO_FID* f = xv->pub.fid;
  if (xv->vars) {
    // Columns never handed to the data set go with the put.
    if (f && f->np == xv->vars) {
      f->np = nullptr;
      if (!f->name) f->num_var = 0;
    }
    xogive(xv->vars);
    xv->vars = nullptr;
  }
  if (f) Unlink(&f->xvputl, xv);
  xmfree(XM_THREAD_POOL, xv, sizeof(XV_PUT));
  return 0;
}

int32_t xvput1(XO_FID* f, int32_t varnum, const char* data, int32_t size) {
  if (!xovalid(f)) return XO_RC_NOFID;
  if (xoisnull(f)) return 0;
  if (!data || size < 0) return XH_RC_BADARG;
  NAMESTR* nv = nullptr;
  int32_t rc = xvname(f, varnum, &nv);
  if (rc != 0) return rc;
  if (!f->fp.buf) return XO_RC_NOREC;
  if (nv->npos < 0 || nv->nlng <= 0 || (f->fp.lrecl > 0 && nv->npos + nv->nlng > f->fp.lrecl))
    return XH_RC_BADARG;
  char* dst = f->fp.buf + nv->npos;
  if (size == nv->nlng) {
    memmove(dst, data, (size_t)size);
  } else if (nv->ntype != 1) {
    int32_t n = size < nv->nlng ? size : nv->nlng;
    memmove(dst, data, (size_t)n);
    memset(dst + n, ' ', (size_t)(nv->nlng - n));
  } else {
    double d = 0;
    hsrftrc(data, size, &d);
    hscftrc(d, dst, nv->nlng);
  }
  return 0;
}

}  // extern "C"
