// Indexes and keys (xik.h): pass-throughs to the engine's index entries,
// and key mappings between column values and byte-sortable index keys.
#include "xik.h"

#include <cstddef>
#include <cstring>

#include "hsnum.h"
#include "xm.h"
#include "xo.h"
#include "xoint.h"

namespace {

// Passes index calls on to the data set's engine and builds index keys from column values part by
// part. The pass-throughs test the data set handle, look up one engine entry and hand over the
// arguments. A key mapping is taken with xvkdefi, gets its parts from xvkdefd, is sealed by
// xvkdefe, then serves xvkput and xvkget until xvkdeft frees it. The one-part calls keep no state
// and work out the part anew each time. Both ways end in PutPart and GetPart, so they give the
// same key bytes for the same lengths.
constexpr int16_t kNum = 1;
constexpr int16_t kChar = 2;
constexpr int16_t kDiffer = 4;
// Parts of an index and lengths the 16-bit fields of a mapping hold.
constexpr int32_t kMaxParts = 4096;
// PartOf and xvkdefd hold lengths and offsets to this limit, so the casts to int16_t in xvkdefd
// cannot cut a value.
constexpr int64_t kMaxLen = 32767;

YVKM* Part(YVKSTR* y, int32_t i) { return &y->m[0] + i; }

// Size of a mapping with its trailing array of parts. xvkdefi allocates with it and xvkdeft frees
// with it, so both must see the same number of key parts.
size_t MapSize(int32_t parts) { return offsetof(YVKSTR, m) + (size_t)parts * sizeof(YVKM); }

// Puts one value into its key part.
void PutPart(int16_t flags, const char* v, int32_t vlen, char* k, int32_t klen) {
  if (vlen == klen) {
    // Equal lengths need no conversion, only a copy; memmove also allows the value and the key to
    // overlap.
    memmove(k, v, (size_t)klen);
  } else if (!(flags & kNum)) {
    // Characters are cut or blank padded to the key length: a 3-byte value in a 5-byte part gets 2
    // blanks, a 7-byte value loses its last 2 bytes.
    int32_t n = vlen < klen ? vlen : klen;
    memmove(k, v, (size_t)n);
    memset(k + n, ' ', (size_t)(klen - n));
  } else {
    // Numbers of different lengths go through a double, since cutting or padding their bytes as
    // for characters would not suit a number.
    double d = 0;
    hsrftrc(v, vlen, &d);
    memset(k, 0, (size_t)klen);
    hscftrc(d, k + (klen > 8 ? klen - 8 : 0), klen);
  }
  // Runs for both numeric paths, after the value is in place, because it turns the bytes into
  // their sortable form within the key itself.
  if (flags & kNum) hscsdbl(k + (klen > 8 ? klen - 8 : 0), klen);
}

// Takes one key part back into its value.
void GetPart(int16_t flags, char* v, int32_t vlen, const char* k, int32_t klen) {
  if (!(flags & kNum)) {
    int32_t n = vlen < klen ? vlen : klen;
    memmove(v, k, (size_t)n);
    memset(v + n, ' ', (size_t)(vlen - n));
    return;
  }
  // The conversion back works in place, so it is done on a copy and the caller's key stays as it
  // was.
  unsigned char t[8];
  // At most the last 8 bytes of a part carry the number: with klen 10, kl is 8 and the copy starts
  // at byte 2.
  const int32_t kl = klen > 8 ? 8 : klen;
  memcpy(t, k + (klen - kl), (size_t)kl);
  hsrsdbl(t, kl);
  // The length is compared with the number's own bytes, kl, not with the part's klen.
  if (vlen == kl) {
    memcpy(v, t, (size_t)kl);
    return;
  }
  double d = 0;
  hsrftrc(t, kl, &d);
  memset(v, 0, (size_t)vlen);
  hscftrc(d, v + (vlen > 8 ? vlen - 8 : 0), vlen);
}

// The part's type and length from its column: 0, or a failure.
int32_t PartOf(XIKEYSTR* k, int32_t i, int16_t* type, int32_t* klen, int64_t* koff) {
  if (!k || i < 0 || i >= k->keyparts) return XVK_RC_PARTS;
  const XIKLINK* l = xikpart(k, i);
  const NAMESTR* c = l->knamptr;
  // A part must lie within the 16-bit range and, where keylen is known, within the key: offset 8
  // and length 8 fit a keylen of 16, but not one of 12.
  if (!c || c->nlng <= 0 || c->nlng > kMaxLen || l->keyoff < 0 || l->keyoff + c->nlng > kMaxLen ||
      (k->keylen > 0 && l->keyoff + c->nlng > k->keylen))
    return XH_RC_BADARG;
  *type = c->ntype == 1 ? kNum : kChar;
  *klen = c->nlng;
  *koff = l->keyoff;
  return 0;
}

// A length of 0 asks for the default: 8 for numbers, the key's own length for characters. A
// numeric part of 4 key bytes thus gets an 8-byte value.
int32_t DefaultLen(int16_t type, int32_t vlen, int32_t klen) {
  if (vlen != 0) return vlen;
  return type == kNum ? 8 : klen;
}

// Part partnum (1-based) of an index for the one-part calls, the value
// length defaulted.
struct OnePart {
  int16_t type = 0;
  int32_t klen = 0;
  int64_t koff = 0;
  int32_t vlen = 0;
};

// Shared checks of xvkput1 and xvkget1. The fields of p may be used only when the result is 0.
int32_t One(XIKEYSTR* k, int32_t partnum, const char* value, int32_t vlen, const char* key, OnePart* p) {
  if (!value || !key || vlen < 0) return XH_RC_BADARG;
  int32_t rc = PartOf(k, partnum - 1, &p->type, &p->klen, &p->koff);
  p->vlen = DefaultLen(p->type, vlen, p->klen);
  return rc;
}

template <class F>
F Slot(const XO_FID* f, xhslot_t XHENTRY::*m) {
  return xsslot<F>(f->entries->*m);
}

}  // namespace

extern "C" {

int32_t xikobtn(XO_FID* f, XIKEYSTR** list) {
  if (!list) return XH_RC_BADARG;
  *list = nullptr;
  if (!xovalid(f)) return XO_RC_NOFID;
  yieobtn_t e = Slot<yieobtn_t>(f, &XHENTRY::yieobtn);
  return e ? e(f->fd, list) : 0;
}

int32_t xikstat(XO_FID* f, XIKEYSTR* key, XIKSTAT* stat) {
  if (!xovalid(f)) return XO_RC_NOFID;
  yiestat_t e = Slot<yiestat_t>(f, &XHENTRY::yiestat);
  return e ? e(key, stat) : 0;
}

int32_t xikset(XO_FID* f, XIKEYSTR* key) {
  if (!xovalid(f)) return XO_RC_NOFID;
  yieset_t e = Slot<yieset_t>(f, &XHENTRY::yieset);
  return e ? e(f->fd, key) : 0;
}

int32_t xikpnt(XO_FID* f, XIKEYSTR* key, void* value, int32_t len, void* ptr, int32_t flag) {
  if (!xovalid(f)) return XO_RC_NOFID;
  yiepnt_t e = Slot<yiepnt_t>(f, &XHENTRY::yiepnt);
  // A missing entry is refused here, so that a caller does not take a position that was never set
  // for a real one.
  return e ? e(key, value, len, ptr, flag) : XH_RC_NOTSUP;
}

int32_t xikget(XO_FID* f, XIKEYSTR* key, void* value, void* rec) {
  if (!xovalid(f)) return XO_RC_NOFID;
  yieget_t e = Slot<yieget_t>(f, &XHENTRY::yieget);
  return e ? e(key, value, rec) : 0;
}

int32_t xikdef(XO_FID* f, const char* name, int32_t namel, int32_t type, void* columns, XIKEYSTR** key,
               int32_t flag) {
  if (!xovalid(f)) return XO_RC_NOFID;
  yiedef_t e = Slot<yiedef_t>(f, &XHENTRY::yiedef);
  return e ? e(f->fd, name, namel, type, columns, key, flag) : 0;
}

int32_t xikdrop(XO_FID* f, XIKEYSTR* key) {
  if (!xovalid(f)) return XO_RC_NOFID;
  yiedrop_t e = Slot<yiedrop_t>(f, &XHENTRY::yiedrop);
  return e ? e(f->fd, key) : 0;
}

int32_t xikval(void) { return 0; }

int32_t xvkdefi(XO_FID* f, XIKEYSTR* keystr, YVKSTR** yvk) {
  if (!yvk) return XH_RC_BADARG;
  *yvk = nullptr;
  if (!keystr || keystr->keyparts < 1 || keystr->keyparts > kMaxParts) return XH_RC_BADARG;
  YVKSTR* y = (YVKSTR*)xmalloc(XM_THREAD_POOL, (long)MapSize(keystr->keyparts), XM_ZERO);
  if (!y) return XH_RC_NOMEM;
  memcpy(y->tag, "YVKS", 4);
  // The index is borrowed, not copied: it must outlive the mapping, whose later calls read its
  // parts and their number.
  y->keystr = keystr;
  y->fo = f;
  *yvk = y;
  return 0;
}

int32_t xvkdefd(YVKSTR* y, int32_t partnum, int64_t voffset, char* vptr, int32_t vlen) {
  if (!y) return XH_RC_BADARG;
  if (y->flags & 1) return XVK_RC_COMPLETE;
  // Parts fill in the order of the calls: y->n picks both the index part and the slot, while
  // partnum is only checked for range.
  if (y->n >= y->keystr->keyparts || partnum > y->keystr->keyparts) return XVK_RC_PARTS;
  // A value is found either by a fixed address or by an offset from the base given later, not by
  // both.
  if (voffset != 0 && vptr) return XH_RC_BADARG;
  if (partnum < 1 || voffset < 0 || vlen < 0 || vlen > kMaxLen) return XH_RC_BADARG;
  int16_t type = 0;
  int32_t klen = 0;
  int64_t koff = 0;
  int32_t rc = PartOf(y->keystr, y->n, &type, &klen, &koff);
  if (rc != 0) return rc;
  vlen = DefaultLen(type, vlen, klen);
  YVKM* m = Part(y, y->n);
  m->vptr = vptr;
  m->voffset = voffset;
  m->vlen = (int16_t)vlen;
  m->koffset = (int16_t)koff;
  m->klen = (int16_t)klen;
  // A 4-byte numeric part with a defaulted value length of 8 gets 1 | 4 = 5.
  m->flags = (int16_t)(type | (vlen != klen ? kDiffer : 0));
  y->n++;
  return 0;
}

int32_t xvkdefe(YVKSTR* y) {
  // Sealing allows xvkput and xvkget and makes xvkdefd refuse further parts.
  if (y) y->flags |= 1;
  return 0;
}

int32_t xvkdeft(YVKSTR* y) {
  if (y) xmfree(XM_THREAD_POOL, y, (long)MapSize(y->keystr->keyparts));
  return 0;
}

int32_t xvkput(YVKSTR* y, char* vbase, char* key) {
  if (!y || !key) return XH_RC_BADARG;
  if (!(y->flags & 1)) return XVK_RC_INCOMPLETE;
  for (int32_t i = 0; i < y->n; i++) {
    const YVKM* m = Part(y, i);
    // A fixed address wins over the base, so vbase may be null when each part has its own address.
    const char* v = m->vptr ? m->vptr : vbase ? vbase + m->voffset : nullptr;
    // Parts handled before this failure are already in the key, so a failed call can leave it half
    // filled.
    if (!v) return XH_RC_BADARG;
    PutPart(m->flags, v, m->vlen, key + m->koffset, m->klen);
  }
  return 0;
}

int32_t xvkget(YVKSTR* y, char* vbase, const char* key) {
  if (!y || !key) return XH_RC_BADARG;
  if (!(y->flags & 1)) return XVK_RC_COMPLETE;
  for (int32_t i = 0; i < y->n; i++) {
    const YVKM* m = Part(y, i);
    char* v = m->vptr ? m->vptr : vbase ? vbase + m->voffset : nullptr;
    if (!v) return XH_RC_BADARG;
    GetPart(m->flags, v, m->vlen, key + m->koffset, m->klen);
  }
  return 0;
}

int32_t xvkput1(XIKEYSTR* keystr, int32_t partnum, const char* value, int32_t vlen, char* key) {
  OnePart p;
  int32_t rc = One(keystr, partnum, value, vlen, key, &p);
  if (rc == 0) PutPart(p.type, value, p.vlen, key + p.koff, p.klen);
  return rc;
}

int32_t xvkget1(XIKEYSTR* keystr, int32_t partnum, char* value, int32_t vlen, const char* key) {
  OnePart p;
  int32_t rc = One(keystr, partnum, value, vlen, key, &p);
  if (rc == 0) GetPart(p.type, value, p.vlen, key + p.koff, p.klen);
  return rc;
}

}  // extern "C"
