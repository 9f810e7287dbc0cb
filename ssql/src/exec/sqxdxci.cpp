// Keyed dictionaries over temporary key files (see sqxstr.h).  The key
// file is a private work file of the index layer, created exclusively and
// owner-only and gone when it is closed; the statement's close closes every
// one still on its open-file list.
#include <cstdint>
#include <cstring>

#include "hs.h"
#include "sqlgcb.h"
#include "sqxstr.h"
#include "xci.h"
#include "xm.h"
#include "yp.h"

namespace {

constexpr int32_t kKeyType = 2;  // fixed-length byte keys
constexpr int32_t kKeyFlags = 2;
constexpr int64_t kMacInt = INT64_C(1) << 31;
constexpr uint32_t kNoMemory = 0x010003;
constexpr uint32_t kDuplicate = 0x04000E;

uint32_t Low24(int32_t rc) { return (uint32_t)rc & 0xFFFFFF; }

// The key as the key file sees it: " " of length 1 when the keys have no
// length.
const void* Key(const DICT* d, const void* key, int32_t* len) {
  *len = d->keylen == 0 ? 1 : d->keylen;
  return d->keylen == 0 ? " " : key;
}

void FreeRecord(DICT* d) {
  SQL_GCB* gcb = d->gcb;
  if (d->buff) xmfree(gcb->sqlpool, d->buff, d->datalen);
  xmfree(gcb->sqlpool, d, sizeof(DICT));
}

}  // namespace

DICT* sqxdcre(SQL_GCB* gcb, int64_t keylen, int64_t datalen, int32_t) {
  if (keylen >= kMacInt) {
    xpslog("FATAL: sqxdcre() -- keylen > MACINT");
    return nullptr;
  }
  if (datalen >= kMacInt) {
    xpslog("FATAL: sqxdcre() -- datalen > MACINT");
    return nullptr;
  }
  if (keylen < 0 || datalen < 0) {
    xpmlog(3, 409, (long)keylen, (long)datalen);
    return nullptr;
  }
  auto* d = static_cast<DICT*>(sqlmem(gcb, sizeof(DICT), 0));
  d->gcb = gcb;
  d->keylen = (int32_t)keylen;
  d->datalen = (int32_t)datalen;
  if (datalen > 0) d->buff = static_cast<char*>(sqlmem(gcb, datalen, 0));
  // The list entry first: taking it may unwind the statement, which must
  // not leave an open key file behind.
  SQL_XCOPEN* e = sqxcfil(gcb, nullptr);
  int32_t pagesz = 0;
  void* xcp = nullptr;
  int32_t rc = xciopen(&pagesz, kKeyType, keylen == 0 ? 1 : (int32_t)keylen, kKeyFlags, (int32_t)datalen, &xcp);
  if (rc != 0 || !xcp) {
    if (Low24(rc) == kNoMemory) sqlmxit(gcb);
    if (rc >= 0) rc = XCI_RC_ENGINE;
    sqlxver(rc);
    FreeRecord(d);
    return nullptr;
  }
  d->xcp = xcp;
  e->type = SQX_XC_KEYFILE;
  e->fid = xcp;
  return d;
}

DICT* sqxdclr(DICT* dict) {
  if (!dict) return nullptr;
  int32_t rc = xcitrnc(dict->xcp);
  if (rc < 0) {
    sqlxver(rc);
    return nullptr;
  }
  return dict;
}

int32_t sqxdtrm(DICT* dict) {
  if (!dict) return 1;
  if (SQL_XCOPEN* e = sqxcfil(dict->gcb, dict->xcp)) {
    e->type = SQX_XC_FREE;
    e->fid = nullptr;
  }
  int32_t rc = xciclos(dict->xcp);
  FreeRecord(dict);
  return sqlxver(rc) ? 0 : 1;
}

int32_t sqxdfnd(DICT* dict, const void* key, char** data) {
  if (!dict) return -2;
  if (data) *data = dict->buff;
  int32_t len = 0;
  const void* k = Key(dict, key, &len);
  int32_t rc = xcipnt(dict->xcp, k, len, XCI_CMP_EQ, k, len, XCI_CMP_EQ, 0);
  if (rc < 0) {
    sqlxver(rc);
    return -2;
  }
  rc = xcigetn(dict->xcp, nullptr, nullptr, dict->buff);
  if (rc == 0) return 0;
  if (rc < 0) {
    sqlxver(rc);
    return -2;
  }
  return -1;
}

int32_t sqxdput(DICT* dict, const void* key, const void* data) {
  if (!dict) return -2;
  int32_t len = 0;
  const void* k = Key(dict, key, &len);
  int32_t rc = xciinsv(dict->xcp, k, len, data);
  if (rc >= 0 || Low24(rc) == kDuplicate) return 0;
  sqlxver(rc);
  return -2;
}

int32_t sqxddel(DICT* dict, const void* key) {
  int32_t found = sqxdfnd(dict, key, nullptr);
  if (found != 0) return found;
  int32_t len = 0;
  const void* k = Key(dict, key, &len);
  int32_t rc = xcidltv(dict->xcp, k, len, dict->buff);
  if (rc < 0) {
    sqlxver(rc);
    return -2;
  }
  return 0;
}
