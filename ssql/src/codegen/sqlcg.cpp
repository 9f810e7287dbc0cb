// Code generation of a plan: one code stream per statement holding a single
// entry (a branch to the address in `jumphere`) and, step by step, the
// routines the executor runs through it: the expression routines and one
// row-move routine per step.
//
// Expressions whose kinds code generation does not handle are interpreted
// (sqlcgexp.cpp).
#include <csetjmp>
#include <cstring>

#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqxcg.h"
#include "sqxstr.h"
#include "wg.h"
#include "xm.h"
#include "yp.h"

namespace {

constexpr uint64_t kOpenFlags = 0x43;
constexpr uint64_t kOpenForeign = 0x100;  // the control block carries no "SQLGCB" tag
constexpr uint64_t kNoCodegen = 0x40;  // option bit NOCODEGEN
constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ULL;

objloc Lit(int64_t v) { return (objloc)(uint64_t)v; }
objloc LitPtr(const void* p) { return (objloc)(uint64_t)(uintptr_t)p; }

// One move of len bytes from {base, offset} (base an object, or an
// immediate address with modifier WGALIT) to targ + t_off.
void EmitMove(VGSEGHD* xgp, objloc base, uint64_t basemod, int64_t f_off, objloc targ, int64_t t_off,
              int64_t len) {
  wgemit(xgp, IPARM_, WG_LONG, basemod | WGBLIT | WGRLIT, base, Lit(f_off), Lit(len));
  wgemit(xgp, IPARM_, WG_LONG, WGBLIT | WGRLIT, targ, Lit(t_off), Lit(len));
  wgemit(xgp, MOVEGEN_, WG_AREA, 0, 0, 0, 0);
}

bool Compiled(const SQLOP* t) {
  return t->code != SQL_SRC && t->code != SQL_SUBC && t->code != SQL_SUBA;
}

}  // namespace

int32_t addrptr(SQXCG* cg, void* addr, uint64_t* obj, int32_t* mod, int32_t abr, int32_t opcode) {
  static constexpr int32_t kThrough[4] = {0, 0x4, 0x2000, 0x4000};
  static constexpr int32_t kImmediate[4] = {0, 0x200, 0x400, 0x800};
  if (abr < 1 || abr > 3) abr = 3;
  if (opcode == ADDR_ || opcode == MOV_) {
    objloc o = 0;
    wgsegad(cg->xgp, cg->seg.cppp, &addr, sizeof addr, WG_PTR, 8, 1, &o);
    *obj = o;
    *mod = kThrough[abr];
  } else {
    *obj = LitPtr(addr);
    *mod = kImmediate[abr];
  }
  return 0;
}

int32_t cg_newthread(SQL_GCB* gcb, SQXCG* cg, SQXCG_THREAD** cgt) {
  auto* t = static_cast<SQXCG_THREAD*>(sqlmem(gcb, sizeof(SQXCG_THREAD), 0));
  t->thread = ++cg->threads;
  t->nofault = 0;
  objloc start = 0;
  wgdfobj(cg->xgp, &t->start, 0, &start);
  wgemit(cg->xgp, LABEL_, WG_LABEL, 0, 0, 0, start);
  *cgt = t;
  return 0;
}

int32_t cg_emitmov(VGSEGHD* xgp, const uint64_t* src, uint64_t targ, const MOVBLK* prev) {
  if (prev->f_seg < 0 || prev->f_seg >= SQX_NSOURCE || prev->len < 1) return 0;
  EmitMove(xgp, src[prev->f_seg], 0, prev->f_off, targ, prev->t_off, prev->len);
  return 0;
}

int32_t cg_movgen(SQL_GCB* gcb, SQSTEP* u, SQXCG* cg, VGSEGHD* xgp, const uint64_t* src,
                  uint64_t targ) {
  if (u->xsymn < 1 || !u->xsym || u->bufleng <= 0) return 0;
  if (u->xsymn == 1 && u->xsym[0].sym && u->xsym[0].sym->symtype == SQL_SYM_COUN) return 0;
  SQXCG_THREAD* cgt = nullptr;
  cg_newthread(gcb, cg, &cgt);
  u->outb = cgt;
  MOVBLK pend{-1, 0, 0, 0};
  int64_t hwm = 0;
  for (int32_t i = 0; i < u->xsymn; ++i) {
    const SQXSYM& x = u->xsym[i];
    if (hwm < x.buf_off) {
      // The alignment gap before a numeric column: zeros from the
      // statement's zero area.
      cg_emitmov(xgp, src, targ, &pend);
      EmitMove(xgp, LitPtr(gcb->zeros), WGALIT, 0, targ, hwm, x.buf_off - hwm);
      pend = MOVBLK{x.l.source, x.l.offset, x.buf_off, x.l.leng};
    } else if (pend.f_seg == x.l.source && x.l.offset == pend.f_off + pend.len &&
               x.buf_off == pend.t_off + pend.len) {
      pend.len += x.l.leng;
    } else {
      cg_emitmov(xgp, src, targ, &pend);
      pend = MOVBLK{x.l.source, x.l.offset, x.buf_off, x.l.leng};
    }
    hwm = x.buf_off + x.l.leng;
  }
  cg_emitmov(xgp, src, targ, &pend);
  wgemit(xgp, TERM_, WG_INT, WGRLIT, 0, 0, 0);
  return 0;
}

namespace {

// The segments, shared objects and the entry of a new stream.
void Frame(SQL_GCB* gcb, SQXCG* cg, objloc* jmp, objloc* targ) {
  VGSEGHD* x = cg->xgp;
  wgsegi(x, WG_V_NUM, &cg->seg.num);
  wgsegi(x, WG_V_CHAR, &cg->seg.chr);
  wgsegi(x, WG_V_NUM, &cg->seg.ppp);
  wgsegi(x, WG_C_LABEL, &cg->seg.lab);
  wgsegi(x, WG_C_DOUBLE, &cg->seg.cnum);
  wgsegi(x, WG_C_PTR, &cg->seg.cppp);
  const double zero = 0.0, one = 1.0;
  double missing;
  memcpy(&missing, &kMissingBits, sizeof missing);
  objloc o = 0;
  wgsegad(x, cg->seg.cnum, &zero, 8, WG_DOUBLE, 8, 1, &o);
  cg->obj.zero = o;
  wgsegad(x, cg->seg.cnum, &one, 8, WG_DOUBLE, 8, 1, &o);
  cg->obj.one = o;
  wgsegad(x, cg->seg.cnum, &missing, 8, WG_DOUBLE, 8, 1, &o);
  cg->obj.missing = o;
  wgsegad(x, cg->seg.chr, " ", 1, WG_CHAR, 1, 1, &o);
  cg->obj.blank = o;
  const void* self = cg;
  wgsegad(x, cg->seg.cppp, &self, sizeof self, WG_PTR, 8, 1, &o);
  cg->obj.cgp = o;
  addrptr(cg, &cg->dsf.err, &cg->obj.dsferr, &cg->obj.dsferrmodr, 3, MOV_);
  addrptr(cg, gcb, &cg->obj.gcb, &cg->obj.gcbmodr, 3, PARM_);
  addrptr(cg, wggudlp(x), &cg->obj.tcb, &cg->obj.tcbmodr, 3, MOV_);
  wgdfobj(x, &cg->dsf.flag, 0, &o);
  cg->obj.dsflag = o;
  wgdfobj(x, &cg->dsf.rc, 0, &o);
  cg->obj.dsfrc = o;
  for (uint64_t& f : cg->obj.fnc) {
    wgextrn(x, &o);
    f = o;
  }
  wgdfobj(x, &cg->jumphere, 0, jmp);
  wgdfobj(x, &cg->movetarg, 0, targ);
  // The entry: on to the routine the executor chose.
  wgemit(x, BR_, WG_PTR, 0, 0, 0, *jmp);
}

void Steps(SQL_GCB* gcb, SQXCG* cg, objloc targ) {
  for (auto* u = static_cast<SQSTEP*>(gcb->steplist); u; u = u->next) {
    if (!u->step || !Compiled(u->step)) continue;
    uint64_t src[SQX_NSOURCE];
    for (int k = 0; k < SQX_NSOURCE; ++k) {
      objloc o = 0;
      wgdfobj(cg->xgp, &u->source[k], 0, &o);
      src[k] = o;
    }
    // The step's expression routines first, unless the NOCODEGEN option
    // is set; then its row move.
    if (!(gcb->opt.opt & kNoCodegen)) cg_expr(gcb, u, cg, cg->xgp, src);
    cg_movgen(gcb, u, cg, cg->xgp, src, targ);
  }
}

// A failed generation: the status logged, the pool and the stream gone, no
// code for the statement and its preparation failed.
int32_t Fail(SQL_GCB* gcb, SQXCG* cg, int32_t status) {
  xprlog(status);
  if (cg->pool) xmpoold(cg->pool);
  cg->pool = nullptr;
  if (cg->xgp) wgexect(cg->xgp);
  cg->xgp = nullptr;
  gcb->codegen = nullptr;
  gcb->preprc |= SQL_PRE_ERROR;
  return 1;
}

}  // namespace

int32_t sqlcg(SQL_GCB* gcb) {
  if (hsdebugbuild && ((gcb->opt.dbg & SQL_DBG_EXPR) || sqldbg(gcb, "codegen$"))) {
    xpslog("sqlcg: generate code for this puppy.");
    sqltrep(gcb, gcb->sqltree);
  }
  auto* cg = static_cast<SQXCG*>(sqlmem(gcb, sizeof(SQXCG), 0));
  memcpy(cg->ike, "SQXCGstr", 8);
  cg->gcb = gcb;
  gcb->codegen = cg;
  uint64_t flags = kOpenFlags;
  if (memcmp(gcb->yow.tag, "SQLGCB", 6) != 0) flags |= kOpenForeign;
  VGSEGHD* xgp = nullptr;
  int32_t rc = wgopen(&xgp, flags, nullptr, 0);
  if (rc != 0 || !xgp) return Fail(gcb, cg, rc != 0 ? rc : WG_RC_NOMEM);
  cg->xgp = xgp;
  cg->pool = xmpoolc(8192, 4096, XM_ZERO);
  if (!cg->pool) return Fail(gcb, cg, WG_RC_NOMEM);
  // Allocation failures inside the code generator come back here.  Nothing
  // between this point and the generator's calls has a destructor.
  jmp_buf jb;
  int32_t jumped = setjmp(jb);
  volatile int32_t status = jumped;
  if (status == 0) {
    wgfail(xgp, &jb);
    objloc jmp = 0, targ = 0;
    Frame(gcb, cg, &jmp, &targ);
    Steps(gcb, cg, targ);
    wgclose(xgp);
  }
  wgfail(xgp, nullptr);
  return status == 0 ? 0 : Fail(gcb, cg, status);
}
