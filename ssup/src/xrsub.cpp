// Substitution strings of the next status message, kept in the calling
// thread's formatter block.
//
// Each entry is a 32-bit length, the bytes and a NUL that the length does
// not count (catalog texts read a stored text with "%s"), padded to a
// multiple of 4 bytes.  The buffer carries 8 zero bytes of slack behind the
// entries, so that a directive reading a stored number wider than the one
// stored stays inside the buffer.
#include <climits>
#include <cstddef>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "xm.h"
#include "ypint.h"

namespace {

constexpr long kSlack = 8;
constexpr int32_t kNoMoreSubs = 0x10001;

inline long EntrySize(int len) { return 4 + (((long)len + 1 + 3) & ~3L); }

VRGCB* Subs() {
  YPGCBSTR* y = xpgcb();
  return y ? &y->vrgcb : nullptr;
}

void Drop(VRGCB* vr) {
  if (vr->msg && vr->buflen > 0) xmfree(XM_SUPV_POOL, vr->msg, vr->buflen);
  vr->msg = vr->start = vr->msgend = nullptr;
  vr->buflen = 0;
}

}  // namespace

// The stored entries of one thread, as xrmksub lays them out.
struct XRSUBS {
  long len;
  char bytes[1];
};

extern "C" {

int32_t xrmksub(int n, ...) {
  VRGCB* vr = Subs();
  if (!vr) return HS_RC_NOCAT;
  if (vr->hold == 1) return 0;
  if (n < 0) n = 0;

  va_list ap;
  va_start(ap, n);
  long need = kSlack;
  bool inbuf = false;  // a string to store lies in the buffer being replaced
  {
    va_list sizes;
    va_copy(sizes, ap);
    for (int i = 0; i < n; ++i) {
      const char* p = va_arg(sizes, const char*);
      int len = va_arg(sizes, int);
      if (!p || len < 0) len = 0;
      if (need <= INT_MAX) need += EntrySize(len);
      if (p && vr->msg && p >= vr->msg && p < vr->msg + vr->buflen) inbuf = true;
    }
    va_end(sizes);
  }
  if (need > INT_MAX) {
    va_end(ap);
    Drop(vr);
    return HS_RC_NOCAT;
  }

  char* buf = vr->msg;
  if (vr->buflen < need || inbuf) {
    buf = (char*)xmalloc(XM_SUPV_POOL, need, 0);
    if (!buf) {
      va_end(ap);
      Drop(vr);
      return HS_RC_NOCAT;
    }
  }
  char* w = buf;
  for (int i = 0; i < n; ++i) {
    const char* p = va_arg(ap, const char*);
    int len = va_arg(ap, int);
    if (!p || len < 0) len = 0;
    int32_t l32 = len;
    long size = EntrySize(len);
    memcpy(w, &l32, 4);
    if (len > 0) memcpy(w + 4, p, (size_t)len);
    memset(w + 4 + len, 0, (size_t)(size - 4 - len));
    w += size;
  }
  va_end(ap);
  if (buf != vr->msg) {
    Drop(vr);
    vr->msg = buf;
    vr->buflen = (int)need;
  }
  memset(w, 0, (size_t)(vr->msg + vr->buflen - w));
  vr->start = vr->msg;
  vr->msgend = w;
  return 0;
}

int32_t xrgtsub(char** p, int* l) {
  VRGCB* vr = Subs();
  if (!vr || !vr->start || vr->start >= vr->msgend) return kNoMoreSubs;
  int32_t len;
  memcpy(&len, vr->start, 4);
  if (p) *p = vr->start + 4;
  if (l) *l = len;
  vr->start += EntrySize(len);
  return 0;
}

int32_t xrholds(int flag) {
  VRGCB* vr = Subs();
  if (vr && (flag == 0 || flag == 1)) vr->hold = flag;
  return 0;
}

XRSUBS* xrtake(void) {
  VRGCB* vr = Subs();
  if (!vr || !vr->msg || vr->msgend <= vr->msg) return nullptr;
  const long len = vr->msgend - vr->msg;
  auto* s = (XRSUBS*)xmalloc(XM_SUPV_POOL, (long)offsetof(XRSUBS, bytes) + len, 0);
  if (!s) return nullptr;
  s->len = len;
  memcpy(s->bytes, vr->msg, (size_t)len);
  return s;
}

void xrfree(XRSUBS* s) {
  if (s) xmfree(XM_SUPV_POOL, s, (long)offsetof(XRSUBS, bytes) + s->len);
}

void xrgive(XRSUBS* s) {
  if (!s) return;
  VRGCB* vr = Subs();
  if (vr && vr->hold != 1) {
    const long need = s->len + kSlack;
    char* buf = vr->msg;
    if (vr->buflen < need) buf = (char*)xmalloc(XM_SUPV_POOL, need, 0);
    if (buf) {
      if (buf != vr->msg) {
        Drop(vr);
        vr->msg = buf;
        vr->buflen = (int)need;
      }
      memcpy(buf, s->bytes, (size_t)s->len);
      memset(buf + s->len, 0, (size_t)(vr->buflen - s->len));
      vr->start = buf;
      vr->msgend = buf + s->len;
    }
  }
  xrfree(s);
}

void xrinit(VRGCB* y) {
  if (!y) return;
  memcpy(y->tag, "VRGB", 4);
  y->msg = y->start = y->msgend = nullptr;
  y->buflen = 0;
  y->hold = 0;
}

void xrterm(VRGCB* gcb) {
  if (gcb) Drop(gcb);
}

}  // extern "C"
