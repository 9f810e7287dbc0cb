// Catalog messages, status messages, and formatting that writes a line at
// once or copies the text out.
#include <cstdarg>
#include <cstring>

#include "ypint.h"

namespace yp {

namespace {

// The formatter as it was before MsgBegin.
void MsgRestore(HS_ABORTRST* rec) {
  MsgScope* s = reinterpret_cast<MsgScope*>(rec);
  YPGCBSTR* y = s->y;
  y->capture = s->savcap;
  LINESTR* ml = &y->mlinestr;
  ClearLine(ml);
  RestoreAttrs(ml);
  ml->cindent = s->savcindent;
  ml->future1 = 0;
  SetCurrent(y, s->saved);
}

}  // namespace

void MsgBegin(MsgScope* s, YPGCBSTR* y, char* dest, int dlen) {
  s->y = y;
  s->saved = y->clinestr;
  s->savcindent = y->mlinestr.cindent;
  s->savcap = y->capture;
  s->cap = YP_CAPTURE{dest, dlen > 0 ? dlen : 0, 0, 0};
  s->done = false;
  hspushrst(&s->rst, MsgRestore);
  ClearLine(&y->mlinestr);
  SetCurrent(y, &y->mlinestr);
  y->capture = &s->cap;
}

// Takes the message line's last text into the capture and answers the
// length copied out (once; later calls answer the same).
static int MsgFinish(MsgScope* s) {
  if (s->done) return s->cap.len;
  s->done = true;
  WrapWrite(s->y);  // the last line into the capture
  return s->cap.len;
}

// MsgFinish, then the formatter as it was before MsgBegin; answers the
// length copied out.
static int MsgEnd(MsgScope* s) {
  int n = MsgFinish(s);
  hspoprst(&s->rst);
  MsgRestore(&s->rst);
  return n;
}

// Catalog text of (group, number) copied into `work` (NUL-terminated);
// xkread's status, the marker text being copied as well when it gives one.
static int CatalogText(int group, int number, char (&work)[YP_UTILMEM + 1], int* len) {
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

// The catalog message formatted on the current line with grpno and msgno
// set for the duration; 0 or xkread's status.
static int FormatCatalog(YPGCBSTR* y, int group, int number, va_list ap) {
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

// The message-queue settings, replaced around xpmelog and xprelog: a plain
// record on the caller's frame from QueueBegin to QueueEnd, put back by
// hsabort when it passes the frame.
struct QueueSwap {
  HS_ABORTRST rst;  // first: the restore record is the swap
  YPGCBSTR* y;
  int xpqon;
  void* q;
  void* qc;
};

void QueueRestore(HS_ABORTRST* rec) {
  QueueSwap* s = reinterpret_cast<QueueSwap*>(rec);
  s->y->xpqon = s->xpqon;
  s->y->xpmsgq = s->q;
  s->y->xpmsgqc = s->qc;
}

void QueueBegin(QueueSwap* s, YPGCBSTR* y) {
  *s = QueueSwap{{}, y, y->xpqon, y->xpmsgq, y->xpmsgqc};
  hspushrst(&s->rst, QueueRestore);
  y->xpqon = 1;
  y->xpmsgq = y->xpmsgqc = nullptr;
}

void QueueEnd(QueueSwap* s) {
  hspoprst(&s->rst);
  QueueRestore(&s->rst);
}

// The log line's attributes, the current line and msgid, put back at the
// end of a message written to the log: a plain record on the caller's frame
// from LogBegin to LogEnd, put back by hsabort when it passes the frame.
struct LogScope {
  HS_ABORTRST rst;  // first: the restore record is the scope
  YPGCBSTR* y;
  LINESTR* saved;
  char type;
  int cindent, autocent, varssaved;
  char savtype;
  int savcindent, savautocent;
  char msgid;
};

void LogRestore(HS_ABORTRST* rec) {
  LogScope* s = reinterpret_cast<LogScope*>(rec);
  YPGCBSTR* y = s->y;
  LINESTR* lg = &y->llinestr;
  lg->type = s->type;
  lg->cindent = s->cindent;
  lg->autocent = s->autocent;
  lg->varssaved = s->varssaved;
  lg->savtype = s->savtype;
  lg->savcindent = s->savcindent;
  lg->savautocent = s->savautocent;
  y->msgid = s->msgid;
  SetCurrent(y, s->saved);
}

void LogBegin(LogScope* s, YPGCBSTR* y) {
  LINESTR* lg = &y->llinestr;
  s->y = y;
  s->saved = y->clinestr;
  s->msgid = y->msgid;
  s->type = lg->type;
  s->cindent = lg->cindent;
  s->autocent = lg->autocent;
  s->varssaved = lg->varssaved;
  s->savtype = lg->savtype;
  s->savcindent = lg->savcindent;
  s->savautocent = lg->savautocent;
  hspushrst(&s->rst, LogRestore);
  SetCurrent(y, lg);
}

void LogEnd(LogScope* s) {
  hspoprst(&s->rst);
  LogRestore(&s->rst);
}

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
  MsgScope scope;
  MsgBegin(&scope, y, dest, dlen);
  va_list ap;
  va_start(ap, msgno);
  int rc = FormatCatalog(y, groupno, msgno, ap);
  va_end(ap);
  int n = MsgEnd(&scope);
  return rc != 0 ? 0 : n;
}

int xpsstr(char* dest, int dlen, const char* fs, ...) {
  YPGCBSTR* y = xpgcb();
  if (!y || !dest) return 0;
  MsgScope scope;
  MsgBegin(&scope, y, dest, dlen);
  va_list ap;
  va_start(ap, fs);
  xpsf(fs, -1, ap);
  va_end(ap);
  return MsgEnd(&scope);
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
  QueueSwap queue;
  QueueBegin(&queue, y);
  LogScope log;
  LogBegin(&log, y);
  y->msgid = 1;
  va_list ap;
  va_start(ap, msgno);
  int rc = FormatCatalog(y, grpno, msgno, ap);
  va_end(ap);
  xpout();
  LogEnd(&log);
  QueueEnd(&queue);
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
  LogScope log;
  LogBegin(&log, y);
  xpr(rc, 0);
  xpout();
  LogEnd(&log);
}

int xprstr(char* str, hs_int32_t rc, int strlen) {
  YPGCBSTR* y = xpgcb();
  if (!y || !str || strlen <= 0) return 0;
  MsgScope scope;
  MsgBegin(&scope, y, str, strlen);
  xpr(rc, 0);
  int n = MsgEnd(&scope);
  memset(str + n, ' ', (size_t)(strlen - n));
  return n;
}

void xprelog(void*, int, hs_int32_t rc) {
  if (rc == 0) return;
  YPGCBSTR* y = xpgcb();
  if (!y) return;
  QueueSwap queue;
  QueueBegin(&queue, y);
  LogScope log;
  LogBegin(&log, y);
  xpr(rc, 1);
  xpout();
  LogEnd(&log);
  QueueEnd(&queue);
}

}  // extern "C"

int YpFormatText(char* buf, int size, const char* fs, int fl, va_list al) {
  if (!buf || size <= 0) return -1;
  buf[0] = '\0';
  YPGCBSTR* y = xpgcb();
  if (!y) return -1;
  MsgScope scope;
  MsgBegin(&scope, y, buf, size - 1);
  xpsf(fs, fl, al);
  int n = MsgEnd(&scope);
  buf[n] = '\0';
  return n;
}
