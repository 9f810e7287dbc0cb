// INTERIM end of compiled gets and puts (xv.h): what closing a data set
// needs until the gets and puts are in.
#include "xm.h"
#include "xo.h"
#include "xv.h"

extern "C" {

int32_t xvgett(XV_GET* xv) {
  if (!xv) return 0;
  if (xv->xgxvp) {
    int32_t rc = xgtrant(xv->xgxvp);
    if (rc != 0) return rc;
    xv->xgxvp = nullptr;
  }
  XO_FID* f = xv->pub.fid;
  if (xv->prev)
    xv->prev->next = xv->next;
  else if (f && f->xvgetl == xv)
    f->xvgetl = xv->next;
  if (xv->next) xv->next->prev = xv->prev;
  xmfree(XM_THREAD_POOL, xv, sizeof(XV_GET));
  return 0;
}

int32_t xvputt(XV_PUT* xv) {
  if (!xv || xv == XV_NULLPUT) return 0;
  if (xv->xgxvp) {
    int32_t rc = xgtrant(xv->xgxvp);
    if (rc != 0) return rc;
    xv->xgxvp = nullptr;
  }
  if (xv->vars) xmfree(XM_THREAD_POOL, xv->vars, (long)xv->nvalloc * (long)sizeof(NAMESTR));
  XO_FID* f = xv->pub.fid;
  if (xv->prev)
    xv->prev->next = xv->next;
  else if (f && f->xvputl == xv)
    f->xvputl = xv->next;
  if (xv->next) xv->next->prev = xv->prev;
  xmfree(XM_THREAD_POOL, xv, sizeof(XV_PUT));
  return 0;
}

}  // extern "C"
