// The spool step (see sqxstj.h).  Child 1 of the node is the spooled step;
// the node has no condition and no assignment lists.
#include "sqxstj.h"

#include <cstring>

#include "hs.h"
#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqxgfp.h"
#include "yp.h"

namespace {

int32_t Assert(int line) {
  xpslog("Assertion failed: %s line %d", "sqxstj", line);
  return SQX_RC_INTERNAL;
}

// The next slot: the step's source entry 1 and the child's `buf` point at it.
void Aim(STJ* s, SQSTEP* u, SQSTEP* child) {
  u->source[1] = child->buf = s->buf + s->off;
  ++s->cpgrec;
}

// Position before the first slot of the page just obtained.
int32_t Reset(STJ* s, SQSTEP* u, SQSTEP* child, char* page, int32_t lastrc) {
  s->cstjrec = 0;
  s->cpgrec = 0;
  s->off = -s->reclen;
  s->buf = page;
  u->source[1] = child->buf = page;
  return lastrc;
}

// Writing starts again at page 1: nothing spooled, the child runs anew.
int32_t Restart(STJ* s, SQSTEP* u, SQSTEP* child, int32_t lastrc) {
  s->reccnt = 0;
  char* page = sqxbw1(s->ctl, s->ctlflags);
  if (!page) return SQX_RC_ERROR;
  return Reset(s, u, child, page, lastrc);
}

// Replays from the first spooled page; 1 when nothing was ever spooled.
int32_t Rewind(STJ* s, SQSTEP* u, SQSTEP* child, int32_t lastrc) {
  char* page = sqxbr1(s->ctl);
  if (!page) return SQX_RC_EOF;
  return Reset(s, u, child, page, lastrc);
}

// The debug build checks on every row delivered that the node carries
// nothing the step would ignore.
int32_t Unexpected(SQLOP* op) {
  if (!hsdebugbuild) return 0;
  static const struct {
    int32_t child, msg;
  } kNone[] = {{5, 486}, {2, 487}, {6, 488}};
  for (const auto& k : kNone)
    if (sqwget(op, k.child)) {
      xpmlog(3, k.msg);
      return SQX_RC_INTERNAL;
    }
  return 0;
}

int32_t Deliver(STJ* s, SQSTEP* u, SQSTEP* child, SQLOP* op, int32_t lastrc) {
  if (int32_t rc = Unexpected(op)) return rc;
  if (child->bufleng > 0) memcpy(u->buf, s->buf + s->off, (size_t)child->bufleng);
  return lastrc;
}

int32_t Getrec(STJ* s, SQSTEP* u, SQSTEP* child, SQLOP* op, SQLOP* kid, int32_t lastrc) {
  SQL_GCB* gcb = u->gcb;
  if (s->cstjrec >= s->reccnt) {
    if (u->eof) return SQX_RC_EOF;
    sqxpush(gcb, op, -SQX_GETREC);
    sqxpush(gcb, kid, SQX_GETREC);
    if (s->cpgrec < s->maxrecs) {
      s->off += s->reclen;
    } else {
      char* page = sqxbwnx(s->ctl);
      if (!page) return SQX_RC_ERROR;
      s->buf = page;
      s->cpgrec = 0;
      s->off = 0;
    }
    Aim(s, u, child);
    return lastrc;
  }
  if (s->cpgrec < s->maxrecs) {
    s->off += s->reclen;
  } else {
    char* page = sqxbrnx(s->ctl);
    if (!page) {
      xpmlog(3, 592);
      return SQX_RC_INTERNAL;
    }
    s->buf = page;
    s->cpgrec = 0;
    s->off = 0;
  }
  Aim(s, u, child);
  ++s->cstjrec;
  return Deliver(s, u, child, op, lastrc);
}

}  // namespace

int32_t sqxstj(int32_t action, SQLOP* op, int32_t lastrc) {
  auto* u = op ? static_cast<SQSTEP*>(op->nodeinfo) : nullptr;
  SQLOP* kid = sqwget(op, 1);
  if (!u || !u->gcb || !kid || !kid->nodeinfo) return Assert(__LINE__);
  SQL_GCB* gcb = u->gcb;
  auto* child = static_cast<SQSTEP*>(kid->nodeinfo);
  auto* s = static_cast<STJ*>(u->stephook);
  const bool ready = s && s->ctl;
  switch (action) {
    case SQX_INIT:
      if (gcb->opt.dbg & SQL_DBG_UTIL) sqxdst(u);
      sqxpush(gcb, kid, SQX_INIT);
      return lastrc;
    case SQX_OPEN:
      sqxpush(gcb, op, -SQX_OPEN);
      sqxpush(gcb, kid, SQX_OPEN);
      return lastrc;
    case -SQX_OPEN: {
      if (lastrc < 0) return lastrc;
      if (s && s->ctl) sqxbtrm(s->ctl);
      s = static_cast<STJ*>(sqlmem(gcb, sizeof(STJ), SQL_MEM_MAYFAIL));
      u->stephook = s;
      if (!s) return SQX_RC_NOMEM;
      int64_t payload = 0;
      s->ctl = sqxbini(u, kStjPages, &payload);
      if (!s->ctl) return SQX_RC_NOMEM;
      s->ctlflags = 1;
      if (child->bufleng < 0 || u->bufleng < child->bufleng) return Assert(__LINE__);
      s->reclen = child->bufleng > 0 ? (child->bufleng + 7) / 8 * 8 : 8;
      s->maxrecs = payload / s->reclen;
      if (s->maxrecs < 1) {
        xpmlog(3, 485, (long)child->bufleng, (long)payload);
        return SQX_RC_INTERNAL;
      }
      return Restart(s, u, child, lastrc);
    }
    case SQX_GETREC:
      if (!ready) return SQX_RC_NOMEM;
      return Getrec(s, u, child, op, kid, lastrc);
    case -SQX_GETREC:
      if (!ready) return SQX_RC_NOMEM;
      if (lastrc == SQX_RC_EOF) {
        u->eof = 1;
        return SQX_RC_EOF;
      }
      if (lastrc < 0) return lastrc;
      ++s->reccnt;
      ++s->cstjrec;
      sqxbwrt(s->ctl);
      return Deliver(s, u, child, op, lastrc);
    case SQX_CLOSE:
      sqxpush(gcb, kid, SQX_CLOSE);
      return lastrc;
    case SQX_TERM:
      if (s && s->ctl) sqxbtrm(s->ctl);
      if (s) s->ctl = nullptr;
      return lastrc;
    case SQX_REOPN:
      if (!ready) return SQX_RC_NOMEM;
      // Rows of a pass-through query are replayed, not fetched again.
      if (kid->code == SQL_EXTR) return Rewind(s, u, child, lastrc);
      sqxpush(gcb, kid, SQX_REOPN);
      u->eof = 0;
      return Restart(s, u, child, lastrc);
    case SQX_REWIND:
      if (!ready) return SQX_RC_NOMEM;
      return Rewind(s, u, child, lastrc);
    default:
      xpmout(3, 489, (int)action);
      return lastrc;
  }
}
