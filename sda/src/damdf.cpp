// Reading and writing single records of the metadata file.
#include "damdf.h"
#include "darc.h"

extern "C" {

hs_int32_t dardfull(DA_FD* fd, void* buf, int32_t n, int64_t offset) {
  int32_t got = 0;
  hs_int32_t rc = fd->mt.fdread(fd, buf, n, offset, &got);
  // A read that ended early, whatever the file layer's mode calls it.
  if (rc == DA_RC_SHORTREAD || rc == DA_RC_EOF || rc == DA_RC_EOFERR) return DA_RC_SHORTREAD;
  if (rc < 0) return rc;
  return got < n ? DA_RC_SHORTREAD : 0;
}

hs_int32_t dardods(DA_FD* fd, void* buf, int32_t size, int64_t offset) {
  if (!fd || !buf || size < (int32_t)sizeof(DA_ODSHEAD)) return DA_RC_INVALID;
  DA_ODSHEAD head;
  hs_int32_t rc = dardfull(fd, &head, (int32_t)sizeof head, offset);
  if (rc != 0) return rc;
  if (head.length > size || head.length < (int32_t)sizeof head) return DA_RC_FIBLEN;
  return dardfull(fd, buf, head.length, offset);
}

hs_int32_t dardxoe(DA_FD* fd, DA_XOEODS* xoe, int64_t offset) {
  return dardods(fd, xoe, (int32_t)sizeof *xoe, offset);
}

hs_int32_t dawrxoe(DA_FD* fd, DA_XOEODS* xoe, int64_t offset) {
  if (!fd || !xoe || xoe->head.length != (int32_t)sizeof *xoe) return DA_RC_INVALID;
  int64_t off = offset;
  return fd->mt.fdwrite(fd, xoe, xoe->head.length, &off);
}

}  // extern "C"
