// The undo of changes on error: the undo mode and one-pass decision of an
// INSERT or UPDATE, taking back added rows and restoring before images,
// the abandon close, the summary of a change that went on past rejected
// rows; and the paged lists and small services the change steps share.
#include <strings.h>

#include <cctype>
#include <cstring>

#include "sqlgcb.h"
#include "sqxchg.h"
#include "sqxstr.h"
#include "xh.h"
#include "yp.h"

namespace {

constexpr int32_t kGiveUp = 10;      // failures after which an undo stops
constexpr int32_t kLocked = 0x4000B;  // low 24 bits of a reopen refused by a lock

bool Locked(int32_t rc) { return ((uint32_t)rc & 0xFFFFFF) == kLocked; }

// The data-set options text holds the word CNTLLEV (in any case).
bool HasCntllev(const SQLDS* ds) {
  static const char kWord[] = "CNTLLEV";
  const int32_t n = ds->opt ? ds->optlen : 0;
  const int32_t w = (int32_t)sizeof kWord - 1;
  for (int32_t i = 0; i + w <= n; ++i)
    if (strncasecmp(ds->opt + i, kWord, (size_t)w) == 0) return true;
  return false;
}

// A member name's character at i, blanks past its length, in upper case.
char NameAt(const SQLDS* ds, int32_t i) {
  const int32_t len = ds->memlen < 0 ? 0 : (ds->memlen > 32 ? 32 : ds->memlen);
  return i < len ? (char)toupper((unsigned char)ds->mem[i]) : ' ';
}

// Another entry of the statement's tables names the same table: the same
// library and the same member (compared over the longer of the names).
bool NamedTwice(const SQL_GCB* gcb, const SQLDS* ds) {
  for (const SQLDS* o = gcb->sqlds.list; o; o = o->next) {
    if (o == ds || memcmp(o->lib, ds->lib, 8) != 0) continue;
    const int32_t n = o->memlen > ds->memlen ? o->memlen : ds->memlen;
    bool same = true;
    for (int32_t i = 0; i < n && i < 32 && same; ++i) same = NameAt(o, i) == NameAt(ds, i);
    if (same) return true;
  }
  return false;
}

bool RowLevel(const XHSHRSTR& s) { return (s.shr1 & 3) != 0; }

// Row-level sharing asked of the engine: 0 and *mode 1 when granted, 0
// when not, 1 when the reopen was refused by a lock (reported).  *last
// keeps the last failure status.
int32_t AskRowLevel(SQL_GCB* gcb, SQLDS* ds, int32_t* mode, int32_t* last) {
  auto* fid = static_cast<XO_FID*>(ds->fid);
  XHSHRSTR saved{}, flags{};
  int32_t rc = xoinfo(fid, SQX_INFO_SHRGET, &saved);
  if (rc != 0) {
    *last = rc;
    memset(&saved, 0, sizeof saved);
  }
  flags = saved;
  flags.shr1 = 2;
  rc = xoinfo(fid, SQX_INFO_SHRSET, &flags);
  if (rc == 0) rc = xoreopn(fid, ds->type);
  if (rc < 0 && Locked(rc)) {
    xprlog(rc);
    gcb->preprc |= 0x2;
    return 1;
  }
  if (rc != 0) {
    *last = rc;
    xoinfo(fid, SQX_INFO_SHRSET, &saved);
    return 0;
  }
  rc = xoinfo(fid, SQX_INFO_SHRGET, &flags);
  if (rc == 0 && RowLevel(flags))
    *mode = 1;
  else if (rc != 0)
    *last = rc;
  return 0;
}

}  // namespace

int32_t sqxundo(SQL_GCB* gcb, SQLDS* ds, const char* what, int32_t* mode, int32_t* onepass) {
  *onepass = 0;
  *mode = -1;
  auto* fid = static_cast<XO_FID*>(ds->fid);
  const int32_t policy = gcb->opt.undo;
  if (policy == SQX_UNDO_NONE) {
    *mode = 0;
  } else {
    int32_t last = 0;
    int32_t can = 1;
    int32_t rc = xoinfo(fid, SQX_INFO_ABANDON, &can);
    if (rc == 0 && can != 0) {
      *mode = 2;
    } else {
      if (rc != 0) last = rc;
      XHSHRSTR shr{};
      rc = xoinfo(fid, SQX_INFO_SHRGET, &shr);
      if (rc == 0 && RowLevel(shr)) {
        *mode = 1;
      } else {
        if (rc != 0) last = rc;
        if (!HasCntllev(ds) && AskRowLevel(gcb, ds, mode, &last) != 0) return 1;
      }
    }
    if (*mode < 0) {
      if (policy != SQX_UNDO_OPTIONAL) {
        if (last != 0) xprlog(last);
        xpmlog(3, 661);
        gcb->preprc |= 0x2;
        return 1;
      }
      *mode = 0;
    }
  }
  const bool twice = NamedTwice(gcb, ds);
  for (;;) {
    *onepass = *mode == 1 ? 0 : (twice ? 0 : 1);
    if (*onepass == 1) break;
    const int32_t rc = xoreopn(fid, SQX_REOPEN_UPDATE);
    if (rc >= 0) {
      ds->type = SQX_REOPEN_UPDATE;
      break;
    }
    if (Locked(rc)) {
      xprlog(rc);
      gcb->preprc |= 0x2;
      return 1;
    }
    if (policy == SQX_UNDO_OPTIONAL && !twice && *mode != 0) {
      *mode = 0;
      continue;
    }
    xprlog(rc);
    xpmlog(3, 672, what);
    gcb->preprc |= 0x2;
    return 1;
  }
  if (*mode == 0) {
    xpmlog(3, 662, what);
    gcb->preprc |= 0x1;
  } else {
    // Neither the row ids nor the before images nor the engine's abandon
    // survive the process: a crash leaves the changes made so far.
    xpmlog(3, 760, what);
  }
  return 0;
}

void undo_em(INS* ins) {
  if (!ins->rid.ctl) return;
  xpmlog(3, 380);
  int32_t failures = 0;
  auto failed = [&](int32_t rc) {
    xprlog(rc);
    if (++failures < kGiveUp) return false;
    xpmlog(3, 604);
    return true;
  };
  for (char* p = sqxbr1(ins->rid.ctl); p; p = sqxbrnx(ins->rid.ctl)) {
    const int64_t n = sqxctlcnt(p);
    for (int64_t i = 0; i < n && i < ins->rid.maxx; ++i) {
      char* id = p + 8 + i * ins->rid.leng;
      char* rec = nullptr;
      int32_t rc = xogetr(ins->fid, id, &rec);
      if (rc == 0) rc = xodel(ins->fid);
      if (rc < 0 && failed(rc)) return;
    }
  }
}

void undo_upd(SQL_GCB*, UPD* upd) {
  UPD_IMAGE& b = upd->before;
  if (!b.ctl) return;
  xpmlog(3, 521);
  int32_t failures = 0;
  auto failed = [&](int32_t rc) {
    xprlog(rc);
    if (++failures < kGiveUp) return false;
    xpmlog(3, 605);
    return true;
  };
  // The pages written, from the last: the buffer's own count of written
  // pages, not its current page.
  for (int32_t pg = b.ctl->serial; pg >= 1; --pg) {
    char* p = sqxbpnt(b.ctl, pg);
    if (!p) {
      if (failed(SQL_RC_NOMEM)) return;
      continue;
    }
    const int64_t n = sqxctlcnt(p);
    for (int64_t i = (n < b.n ? n : b.n) - 1; i >= 0; --i) {
      char* image = p + 8 + i * b.len;
      XO_PARMS pb = upd->xop;
      pb.opcode = image;
      pb.recptr = nullptr;
      int32_t rc = xopnt(&pb);
      if (rc >= 0) {
        XOFPENT* cur = upd->fid->fp.cur;
        rc = cur->getn(cur->fpfid, &upd->fid->fp.buf);
        upd->fid->fp._rc = rc;
        if (rc != 0) rc = xofprc(upd->fid, rc, 1, nullptr);
      }
      if (rc >= 0) rc = xvput(upd->bixvp, image);
      if (rc >= 0) rc = xoupd(&pb);
      if (rc < 0 && failed(rc)) return;
    }
  }
}

void sqxunms(int32_t msg, const char* lib, const char* mem, int32_t memlen, int64_t attempt, int64_t reject) {
  char text[300];
  int at = 0;
  // The pieces are words of one sentence: a blank between them, none
  // before the closing stop.
  auto piece = [&](int32_t no, auto... args) {
    if (at > 0 && no != 686 && at < (int)sizeof text - 1) text[at++] = ' ';
    if (at >= (int)sizeof text - 1) return;
    int n = xpmstr(text + at, (int)sizeof text - 1 - at, 3, no, args...);
    if (n > 0) at += n;
  };
  piece(attempt == 1 ? 678 : 679, (long)attempt);
  piece(msg == 674 ? 675 : 677);
  piece(680, lib, (int)memlen, mem);
  piece(reject == 1 ? 681 : 682, (long)reject);
  piece(683);
  piece(attempt - reject == 1 ? 684 : 685, (long)(attempt - reject));
  piece(msg);
  piece(686);
  text[at] = 0;
  xpmlog(3, 673, text);
}

void sqxabandon(SQLDS* ds, XO_FID** fid) {
  if (!*fid) return;
  const int32_t rc = xoclose(*fid, SQX_CLOSE_ABANDON);
  if (rc < 0) xprlog(rc);
  *fid = nullptr;
  if (ds) ds->fid = nullptr;
}

bool sqxctlini(SQSTEP* step, int64_t leng, SQXBCTL** ctl, char** page, char** off, int64_t* maxx) {
  if (leng < 1) leng = 1;
  int64_t size = 0;
  *ctl = sqxbini(step, 1, &size);
  if (!*ctl) return false;
  *maxx = (size - 8) / leng;
  if (*maxx < 1) return false;
  *page = sqxbw1(*ctl, 1);
  memset(*page, 0, 8);
  *off = *page + 8;
  return true;
}

int64_t sqxctlcnt(const char* page) {
  int64_t n = 0;
  memcpy(&n, page, 8);
  return n < 0 ? 0 : n;
}

bool sqxctlroom(SQXBCTL* ctl, char** page, char** off, int64_t maxx) {
  if (sqxctlcnt(*page) < maxx) return true;
  char* next = sqxbwnx(ctl);
  if (!next) return false;
  memset(next, 0, 8);
  *page = next;
  *off = next + 8;
  return true;
}

void sqxctlput(SQXBCTL* ctl, char* page, char** off, int64_t leng) {
  const int64_t n = sqxctlcnt(page) + 1;
  memcpy(page, &n, 8);
  sqxbwrt(ctl);
  *off += leng;
}

bool sqxchglim(SQL_GCB* gcb, SQXLIMIT* outobs) {
  const int64_t limit = gcb->opt.restriction.outobs;
  if (limit < 0) return false;
  const int64_t taken = outobs->count++;
  if (taken < outobs->max) return false;
  return sqxpaus(gcb, static_cast<const char*>(gcb->str.outobs), limit, outobs) != 0;
}

void sqxchgmsg(const SQLDS* ds, int64_t nobs, int32_t many, int32_t one, int32_t none) {
  const int memlen = ds->memlen < 0 ? 0 : (ds->memlen > 32 ? 32 : ds->memlen);
  // A table named without its library is in the default one: the message
  // names it.
  char lib[8];
  memcpy(lib, ds->lib, sizeof lib);
  if (lib[0] == ' ' || lib[0] == '\0') xhgetdeflib(lib);
  if (nobs >= 2)
    xpmlog(3, many, (long)nobs, lib, memlen, ds->mem);
  else if (nobs == 1)
    xpmlog(3, one, lib, memlen, ds->mem);
  else
    xpmlog(3, none, lib, memlen, ds->mem);
}
