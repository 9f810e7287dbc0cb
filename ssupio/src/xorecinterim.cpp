// INTERIM record entries of open data sets (xo.h): the layer's fast-path
// entries answer not supported until records and positioning are in;
// output loading is complete.
#include "xdsint.h"
#include "xo.h"

extern "C" {

int32_t yogetn(void*, char**) { return XH_RC_NOTSUP; }
int32_t xogetr(void*, char*, char**) { return XH_RC_NOTSUP; }
int32_t yopnt(void*, char*) { return XH_RC_NOTSUP; }
int32_t yyoadd(void*, char**) { return XH_RC_NOTSUP; }

int32_t yoload(XO_FID* fid) {
  if (!fid || !(fid->openmode & XO_OUTPUT) || (fid->sup_flags & 0x200000)) return 0;
  yoeload_t load = xsslot<yoeload_t>(fid->entries->yoeload);
  int32_t rc = load ? load(fid->fd, &fid->fp.buf) : XH_RC_NOTSUP;
  fid->sup_flags |= 0x200000;
  if (rc < 0) {
    fid->maxrc = rc;
    return rc;
  }
  return 0;
}

int32_t xoload(XO_FID* fid) { return yoload(fid); }

}  // extern "C"
