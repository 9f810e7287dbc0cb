// Catalog messages, status messages, and formatting that writes a line at
// once or copies the text out.
#include <cstdarg>
#include <cstring>

#include "ypint.h"

namespace yp {

MsgScope::MsgScope(YPGCBSTR* y, char* dest, int dlen)
    : y_(y), saved_(y->clinestr), savcindent_(y->mlinestr.cindent), savcap_(y->capture) {
  cap_ = YP_CAPTURE{dest, dlen > 0 ? dlen : 0, 0, 0};
  ClearLine(&y->mlinestr);
  SetCurrent(y, &y->mlinestr);
  y->capture = &cap_;
}

int MsgScope::Finish() {
  if (done_) return cap_.len;
  done_ = true;
  WrapWrite(y_);  // the last line into the capture
  return cap_.len;
}

MsgScope::~MsgScope() {
  Finish();
  y_->capture = savcap_;
  LINESTR* ml = &y_->mlinestr;
  ClearLine(ml);
  RestoreAttrs(ml);
  ml->cindent = savcindent_;
  ml->future1 = 0;
  SetCurrent(y_, saved_);
}

int CatalogText(int group, int number, char (&work)[YP_UTILMEM + 1], int* len) {
  const char* text = nullptr;
  int n = 0;
  int rc = xkread(group, number, &text, &n);
  if (!text) n = 0;
  n = std::clamp(n, 0, YP_UTILMEM);
  if (n > 0) memcpy(work, text, (size_t)n);
  work[n] = '\0';
  *len = n;
  return rc;
}

int FormatCatalog(YPGCBSTR* y, int group, int number, va_list ap) {
  char work[YP_UTILMEM + 1];
  int len;
  int rc = CatalogText(group, number, work, &len);
  if (rc != 0) return rc;
  int ogrp = y->grpno, omsg = y->msgno;
  y->grpno = group;
  y->msgno = number;
  xpsf(work, len, ap);
  y->grpno = ogrp;
  y->msgno = omsg;
  return 0;
}

}  // namespace yp

using namespace yp;

namespace {

constexpr int32_t kSubBit = 0x40000000;
constexpr uint32_t kErrBit = 0x80000000u;
constexpr int32_t kNoteBit = 0x20000000;

// Line type (as the H directive numbers them) of a status's kind.
int KindType(hs_int32_t rc) {
  if ((uint32_t)rc & kErrBit) return 6;  // e
  if (rc & kNoteBit) return 8;           // n
  return 7;                              // w
}

// Kind directive (Z width) of a status.
int KindOf(hs_int32_t rc) {
  if ((uint32_t)rc & kErrBit) return 1;
  if (rc & kNoteBit) return 3;
  return 2;
}

// The message-queue settings, replaced around xpmelog and xprelog.
struct QueueSwap {
  YPGCBSTR* y;
  int xpqon;
  void* q;
  void* qc;
  explicit QueueSwap(YPGCBSTR* yy) : y(yy), xpqon(yy->xpqon), q(yy->xpmsgq), qc(yy->xpmsgqc) {
    y->xpqon = 1;
    y->xpmsgq = y->xpmsgqc = nullptr;
  }
  ~QueueSwap() {
    y->xpqon = xpqon;
    y->xpmsgq = q;
    y->xpmsgqc = qc;
  }
};

// The log line's attributes, the current line and msgid, put back at the
// end of a message written to the log.
struct LogScope {
  YPGCBSTR* y;
  LINESTR* saved;
  char type;
  int cindent, autocent, varssaved;
  char savtype;
  int savcindent, savautocent;
  char msgid;
  explicit LogScope(YPGCBSTR* yy) : y(yy), saved(yy->clinestr), msgid(yy->msgid) {
    LINESTR* lg = &y->llinestr;
    type = lg->type;
    cindent = lg->cindent;
    autocent = lg->autocent;
    varssaved = lg->varssaved;
    savtype = lg->savtype;
    savcindent = lg->savcindent;
    savautocent = lg->savautocent;
    SetCurrent(y, lg);
  }
  ~LogScope() {
    LINESTR* lg = &y->llinestr;
    lg->type = type;
    lg->cindent = cindent;
    lg->autocent = autocent;
    lg->varssaved = varssaved;
    lg->savtype = savtype;
    lg->savcindent = savcindent;
    lg->savautocent = savautocent;
    y->msgid = msgid;
    SetCurrent(y, saved);
  }
};

int Catalog(int group, int number, va_list ap) {
  YPGCBSTR* y = xpgcb();
  return y ? FormatCatalog(y, group, number, ap) : HS_RC_NOCAT;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------- catalog texts

int xpm(int groupno, int msgno, ...) {
  va_list ap;
  va_start(ap, msgno);
  int rc = Catalog(groupno, msgno, ap);
  va_end(ap);
  return rc;
}

int xpmstr(char* dest, int dlen, int groupno, int msgno, ...) {
  YPGCBSTR* y = xpgcb();
  if (!y || !dest) return 0;
  MsgScope scope(y, dest, dlen);
  va_list ap;
  va_start(ap, msgno);
  int rc = FormatCatalog(y, groupno, msgno, ap);
  va_end(ap);
  if (rc != 0) return 0;
  return scope.Finish();
}

int xpsstr(char* dest, int dlen, const char* fs, ...) {
  YPGCBSTR* y = xpgcb();
  if (!y || !dest) return 0;
  MsgScope scope(y, dest, dlen);
  va_list ap;
  va_start(ap, fs);
  xpsf(fs, -1, ap);
  va_end(ap);
  return scope.Finish();
}

void xpslog(const char* fs, ...) {
  YPGCBSTR* y = xpgcb();
  if (!y) return;
  LINESTR* saved = y->clinestr;
  SetCurrent(y, &y->llinestr);
  va_list ap;
  va_start(ap, fs);
  xpsf(fs, -1, ap);
  va_end(ap);
  xpout();
  SetCurrent(y, saved);
}

void xpsout(const char* fs, ...) {
  va_list ap;
  va_start(ap, fs);
  xpsf(fs, -1, ap);
  va_end(ap);
  xpout();
}

// A missing message writes the marker text in its place; without a
// catalog nothing is written.
int xpmlog(int msggrp, int msgno, ...) {
  YPGCBSTR* y = xpgcb();
  if (!y) return HS_RC_NOCAT;
  char work[YP_UTILMEM + 1];
  int len;
  int rc = CatalogText(msggrp, msgno, work, &len);
  if (rc != 0 && rc != -1) return rc;
  va_list ap;
  va_start(ap, msgno);
  xpsf(work, len, ap);
  va_end(ap);
  xpout();
  return rc;
}

int xpmout(int groupno, int msgno, ...) {
  va_list ap;
  va_start(ap, msgno);
  int rc = Catalog(groupno, msgno, ap);
  va_end(ap);
  if (rc != HS_RC_NOCAT) xpout();
  return rc;
}

int xpmelog(void*, int, int grpno, int msgno, ...) {
  YPGCBSTR* y = xpgcb();
  if (!y) return HS_RC_NOCAT;
  QueueSwap queue(y);
  LogScope log(y);
  y->msgid = 1;
  va_list ap;
  va_start(ap, msgno);
  int rc = FormatCatalog(y, grpno, msgno, ap);
  va_end(ap);
  xpout();
  return rc;
}

// ---------------------------------------------------------- status messages

void xpr(hs_int32_t rc, int mode) {
  YPGCBSTR* y = xpgcb();
  if (!y) return;
  ++y->internal;
  ++y->rinternal;
  static const char kEmpty[16] = {};  // a missing string: empty, and zero as a number
  const char* slot[YP_NSUBS];
  for (const char*& s : slot) s = kEmpty;
  const char omsgid = y->msgid;
  LINESTR* ln = y->clinestr;
  SaveAttrs(y);

  if (rc & kSubBit) {
    char* p;
    int l;
    if (xrgtsub(&p, &l) == 0) {
      y->grpno = -1;
      y->msgno = 1;
      SetType(ln, KindType(rc), true);
      xpc(p, l, 0);
    }
  } else {
    int group = hsrcgroup(rc);
    int number = group == 0 ? hsrcnumber(rc) : (int)((uint32_t)rc & 0xFF);
    y->grpno = group;
    y->msgno = number;
    if (mode == 1) y->msgid = 1;
    if (group != 0) KindPrefix(y, KindOf(rc), true, 0, false);
    if (y->rinternal == 1) {
      for (const char*& s : slot) {
        char* p;
        int l;
        if (xrgtsub(&p, &l) != 0) break;
        s = p;
      }
    }
    VRGCB* vr = &y->vrgcb;
    int ohold = vr->hold;
    vr->hold = 1;
    xpm(group, number, slot[0], slot[1], slot[2], slot[3], slot[4], slot[5], slot[6], slot[7],
        slot[8], slot[9]);
    vr->hold = ohold;
  }
  y->grpno = -1;
  y->msgid = omsgid;
  --y->internal;
  --y->rinternal;
}

void xprlog(hs_int32_t rc) {
  YPGCBSTR* y = xpgcb();
  if (!y) return;
  LogScope log(y);
  xpr(rc, 0);
  xpout();
}

int xprstr(char* str, hs_int32_t rc, int strlen) {
  YPGCBSTR* y = xpgcb();
  if (!y || !str || strlen <= 0) return 0;
  int n;
  {
    MsgScope scope(y, str, strlen);
    xpr(rc, 0);
    n = scope.Finish();
  }
  memset(str + n, ' ', (size_t)(strlen - n));
  return n;
}

void xprelog(void*, int, hs_int32_t rc) {
  if (rc == 0) return;
  YPGCBSTR* y = xpgcb();
  if (!y) return;
  QueueSwap queue(y);
  LogScope log(y);
  xpr(rc, 1);
  xpout();
}

}  // extern "C"

int YpFormatText(char* buf, int size, const char* fs, int fl, va_list al) {
  if (!buf || size <= 0) return -1;
  buf[0] = '\0';
  YPGCBSTR* y = xpgcb();
  if (!y) return -1;
  int n;
  {
    MsgScope scope(y, buf, size - 1);
    xpsf(fs, fl, al);
    n = scope.Finish();
  }
  buf[n] = '\0';
  return n;
}
