// Numeric conversions of generated routines: CVB_ to `byte`, CVS_ to
// `short`, CVI_ and CVL_ to a 64-bit integer stored at r's width, CVD_ to
// `double`.  When an overflow branch (BTOVFL_, BFOVFL_) follows, the
// narrowing conversions leave the overflow flag set exactly when the value
// does not fit: a register holding 0 or 1 rotated right by one bit.
//
// A double is converted to an integer only after it has been compared
// with the bounds of the conversion (UCOMISD, which a quiet NaN does not
// fault), so the conversion never raises the invalid-operation fault that
// the threads running generated code trap: NaNs, missing values and
// doubles out of range give the most negative 64-bit integer, or set the
// overflow flag when an overflow branch follows.
//
// Everything here runs under the code generator's lock during generation;
// inconsistencies end generation through vvgassert.
#include <cstdint>

#include "vg.h"
#include "vggen.h"
#include "vginst.h"
#include "vgops.h"
#include "vgreg.h"

#define BAD(root) vvgassert((root), __LINE__)

using namespace vgops;

namespace {

// The bounds of double to 64-bit integer conversion, in memory.
const double min_val = -9223372036854775808.0;
const double max_val = 9223372036854775808.0;

bool OverflowBranchFollows(VGSEGHD* root) {
  PINST* n = root->pnext;
  return n && (n->opcode == BTOVFL_ || n->opcode == BFOVFL_);
}

// UCOMISD g, [bound].
void CompareBound(VGSEGHD* root, int g, const double* bound) {
  int t = lcnsrl(root, rl_int, (int64_t) reinterpret_cast<intptr_t>(bound));
  int s;
  int m = vgmem(t, -1, 0, 0, &s);
  emit_r_m(root, I_UCOMISD, g, m, s, 0, IF_M64);
  ulkr(root, t);
}

long Size(int type) {
  switch (type) {
    case WG_BYTE: return 1;
    case WG_SHORT: return 2;
    case WG_INT: return 4;
    default: return 8;
  }
}

}  // namespace

extern "C" {

void vvgcvb(VGSEGHD* root, PINST*) {
  OPDESC* a = &root->opa;
  if (!Present(a) || !Present(&root->opr) || !IntType(a->type)) BAD(root);
  int c = ldrl(root, rl_byte, a);
  rslt(root, c);  // the low byte
}

void vvgcvs(VGSEGHD* root, PINST*) {
  OPDESC* a = &root->opa;
  if (!Present(a) || !Present(&root->opr) || !IntType(a->type)) BAD(root);
  bool ovf = OverflowBranchFollows(root);
  if (a->type == WG_BYTE) {
    int c = ldrl(root, rl_byte, a);
    rclr(root, c);
    emit_r_r(root, I_MOVZX, c, c, 0);  // bytes are unsigned
    if (ovf) emit_r_r(root, I_TEST, c, c, IF_DWORD);  // a byte always fits: overflow clear
    rclr(root, R_FLAGS);
    rslt(root, c);
    return;
  }
  int c = ldrl(root, rl_int, a);
  if (ovf && a->type != WG_SHORT) {
    int w = vgwidth(a->type);
    int o = selr(root, rl_int);
    emit_r_r(root, I_XOR, o, o, IF_QWORD);
    rclr(root, R_FLAGS);
    Pending over, ok;
    emit_r_i(root, I_CMP, c, 32767, w);
    over.Jcc(root, kCondG);
    emit_r_i(root, I_CMP, c, -32768, w);
    ok.Jcc(root, kCondGE);
    over.Here(root);
    emit_r(root, I_INC, o, IF_QWORD);
    ok.Here(root);
    emit_r_i(root, I_ROR, o, 1, IF_QWORD);
    rclr(root, o);
    ulkr(root, o);
  } else if (ovf) {
    emit_r_r(root, I_TEST, c, c, IF_DWORD);  // a short always fits: overflow clear
  }
  rclr(root, R_FLAGS);
  rslt(root, c);
}

void vvgcvl(VGSEGHD* root, PINST*) {
  OPDESC* a = &root->opa;
  OPDESC* r = &root->opr;
  if (!Present(a) || !Present(r)) BAD(root);
  switch (a->type) {
    case WG_INT:
    case WG_DOUBLE:
    case WG_LONG:
    case WG_BYTE:
    case WG_SHORT:
      break;
    default:
      BAD(root);
  }
  bool ovf = OverflowBranchFollows(root);
  if (a->type == WG_DOUBLE) {
    int g = ldrl(root, rl_double, a);
    rclr(root, R_RAX);
    lckr(root, R_RAX);
    int h = selr(root, rl_int);
    Pending bad, ok, end;
    CompareBound(root, g, &min_val);
    bad.Jcc(root, kCondBE);  // at or below -2**63, or unordered
    // What is loaded from here on is not loaded on every path.
    int saved = root->dont_track_regs;
    root->dont_track_regs = 1;
    CompareBound(root, g, &max_val);
    if (ovf) {
      ok.Jcc(root, kCondB);
      bad.Here(root);
      emit_r_i(root, I_MOV, R_RAX, 1, IF_DWORD);
      emit_r_i(root, I_ROR, R_RAX, 1, IF_QWORD);
      rclr(root, R_RAX);
      end.Jmp(root);
      ok.Here(root);
      emit_r_r(root, I_CVTTSD2SI, h, g, IF_QWORD);
    } else {
      bad.Jcc(root, kCondAE);  // at or above 2**63
      emit_r_r(root, I_CVTTSD2SI, h, g, IF_QWORD);
      end.Jmp(root);
      bad.Here(root);
      emit_r_i(root, I_MOV, h, INT64_MIN, IF_QWORD);  // the integer indefinite value
    }
    end.Here(root);
    root->dont_track_regs = saved;
    rclr(root, h);
    rclr(root, R_FLAGS);
    ulkr(root, g);
    rslt(root, h);
    return;
  }
  int held = fndr(root, vgrlist(a->type), a);
  if (held < 0 && Known(a)) {
    int t = lcnsrl(root, rl_int, a->value.l);
    rslt(root, t);
    return;
  }
  // The flags that test a test r as well when r holds a's value whole.
  bool flags = false;
  int fcond = 0;
  if ((a->type == WG_INT || a->type == WG_SHORT || a->type == WG_LONG) &&
      Size(r->type) >= Size(a->type) && schr(root, R_FLAGS, a)) {
    ulkr(root, R_FLAGS);
    flags = true;
    fcond = root->regs[R_FLAGS].cond;
  }
  int c = held >= 0 ? held : load(root, selr(root, vgrlist(a->type)), a);
  if (a->type != WG_LONG) {
    rclr(root, c);
    if (a->type == WG_BYTE)
      emit_r_r(root, I_MOVZX, c, c, 0);
    else if (a->type == WG_SHORT)
      emit_r_r(root, I_MOVSX, c, c, IF_DWORD);
    emit_r_r(root, I_MOVSXD, c, c, IF_QWORD);
  }
  rslt(root, c);
  if (flags && r->addrmode != AM_BASED) cc(root, r, fcond);
}

void vvgcvi(VGSEGHD* root, PINST* pinst) { vvgcvl(root, pinst); }

void vvgcvd(VGSEGHD* root, PINST* pinst) {
  OPDESC* a = &root->opa;
  if (!Present(a) || !Present(&root->opr) || !IntType(a->type)) BAD(root);
  bool uns = pinst->modifier & WGUNSIGNED;
  int c = ldrl(root, rl_int, a);
  if (a->type != WG_LONG && a->type != WG_PTR) {
    rclr(root, c);
    if (a->type == WG_BYTE)
      emit_r_r(root, uns ? I_MOVZX : I_MOVSX, c, c, 0);
    else if (a->type == WG_SHORT)
      emit_r_r(root, uns ? I_MOVZX : I_MOVSX, c, c, IF_DWORD);
    if (uns)
      emit_r_r(root, I_MOV, c, c, IF_DWORD);  // zero-extends
    else
      emit_r_r(root, I_MOVSXD, c, c, IF_QWORD);
  }
  rclr(root, R_XMM0);
  lckr(root, R_XMM0);
  emit_r_r(root, I_CVTSI2SD, R_XMM0, c, IF_QWORD);
  ulkr(root, c);
  rclr(root, R_XMM0);
  rslt(root, R_XMM0);
}

}  // extern "C"
