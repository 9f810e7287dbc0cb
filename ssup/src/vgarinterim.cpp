// INTERIM integer addition and element addresses, until the arithmetic
// generators are in: what the compiled record moves need (ADD_ of integer
// types, ADDR_).  Double arithmetic stops generation here.
#include <cstdint>

#include "vg.h"
#include "vggen.h"
#include "vginst.h"
#include "vgreg.h"

#define BAD(root) vvgassert((root), __LINE__)

namespace {

bool Integer(int type) {
  return type == WG_PTR || type == WG_INT || type == WG_LONG || type == WG_SHORT || type == WG_BYTE;
}

int ElementSize(int type) {
  switch (type) {
    case WG_CHAR:
    case WG_CHARV: return 16;
    case WG_PTR:
    case WG_DOUBLE:
    case WG_LABEL:
    case WG_LONG: return 8;
    case WG_INT: return 4;
    case WG_SHORT: return 2;
    default: return 1;
  }
}

}  // namespace

extern "C" {

void vvgoper(VGSEGHD* root, PINST* pinst) {
  OPDESC* a = &root->opa;
  OPDESC* b = &root->opb;
  OPDESC* r = &root->opr;
  if (pinst->opcode != ADD_ || !Integer(pinst->type)) BAD(root);
  if (!(a->modifier & OPC_PRESENT) || !(b->modifier & OPC_PRESENT) || !(r->modifier & OPC_PRESENT))
    BAD(root);
  int w = vgwidth(pinst->type) == 0 ? IF_DWORD : vgwidth(pinst->type);
  if (w == IF_WORD) w = IF_DWORD;  // the upper bits are not stored
  int t = selr(root, rl_int);
  if (a->addrmode == AM_VALUE)
    lcns(root, t, a->value.l);
  else
    load(root, t, a);
  rclr(root, t);  // t changes now
  if (b->addrmode == AM_VALUE && b->value.l >= INT32_MIN && b->value.l <= INT32_MAX) {
    emit_r_i(root, I_ADD, t, b->value.l, w);
  } else {
    int u = ldrl(root, rl_int, b);
    emit_r_r(root, I_ADD, t, u, w);
    ulkr(root, u);
  }
  rclr(root, R_FLAGS);
  rslt(root, t);
  ulkr(root, t);
}

void vvgaddr(VGSEGHD* root, PINST* pinst) {
  OPDESC* r = &root->opr;
  if (!(r->modifier & OPC_PRESENT)) return;
  OPDESC el;
  mkbaseind(root, pinst->type, &root->opa, &root->opb, ElementSize(pinst->type), &el);
  int t = ladr(root, selr(root, rl_int), &el, 0);
  rclr(root, t);
  rslt(root, t);
  ulkr(root, t);
  frop(root, el.base);
  frop(root, el.index);
}

}  // extern "C"
