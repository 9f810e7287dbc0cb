// INTERIM labels, statement markers, the truth test, branches to labels,
// the conditional branches on integers and
// the encoding of exit branches at layout, until the compares and branches
// of the code generator are in: what the frame's opcodes (TERM_, RESET_,
// LINK_) and the driver's layout need of them.
//
// A label object holds, while its routine is generated, a branch record:
// the head of the forward branches to it (marked pending) until the label
// is defined, then a record whose block is the label's.  The driver writes
// the label's code address into every defined label object; a branch to a
// label that is never defined stops generation.
#include <cstdint>
#include <cstring>

#include "hs.h"
#include "vg.h"
#include "vggen.h"
#include "vginst.h"
#include "vgreg.h"

#define BAD(root) vvgassert((root), __LINE__)

namespace {

constexpr uint8_t kPending = 0x1;  // TRG.flags: a branch to a label not yet defined

bool InLabelSegment(VGSEGHD* root, const OPDESC* op) {
  if (op->modifier & (OPC_LIT | OPC_LITA)) return false;
  int s = wglocseg(op->object);
  return s < root->numsegments && root->segments[s].type == WG_C_LABEL;
}

TRG* ReadSlot(const OPDESC* op) {
  TRG* t;
  memcpy(&t, reinterpret_cast<void*>(op->offset), sizeof t);
  return t;
}

void WriteSlot(const OPDESC* op, TRG* t) { memcpy(reinterpret_cast<void*>(op->offset), &t, sizeof t); }

TRG* NewTrg(VGSEGHD* root) {
  TRG* t = static_cast<TRG*>(alcmem(root, sizeof(TRG)));
  if (!t) vvgnomem(root);
  memset(t, 0, sizeof *t);
  return t;
}

}  // namespace

extern "C" {

void vvglabel(VGSEGHD* root, PINST*) {
  OPDESC* r = &root->opr;
  if (!(r->modifier & OPC_PRESENT) || r->addrmode != AM_ABS || !r->offset) BAD(root);
  rclrall(root);
  LABEL_ADDRESSES* node = static_cast<LABEL_ADDRESSES*>(alcmem(root, sizeof(LABEL_ADDRESSES)));
  if (!node) vvgnomem(root);
  node->address = reinterpret_cast<void*>(r->offset);
  node->next = root->labels;
  root->labels = node;
  cpyb(root);
  int blk = root->cbn;
  TRG* head = ReadSlot(r);
  if (InLabelSegment(root, r) && head && (head->flags & kPending)) {
    for (TRG* t = head; t; t = t->link) {
      t->block = blk;
      t->flags &= (uint8_t)~kPending;
    }
  } else {
    TRG* t = NewTrg(root);
    t->block = blk;
    WriteSlot(r, t);
  }
}

void vvgopid(VGSEGHD* root, PINST*) {
  OPDESC* r = &root->opr;
  if (!root->stmtid_tbl || root->stmtid_cnt >= root->stmtid_rows - 1) BAD(root);
  WG_STMTID* row = &root->stmtid_tbl[root->stmtid_cnt++];
  row->codeaddr = nullptr;
  row->stmtid = (uint64_t)r->value.l;
  row->block = root->cbn;
  row->offset = root->cblk.nloc;
}

void vvgmark(VGSEGHD*, PINST*) {}

void vvgdrop(VGSEGHD*, PINST*) {}

int testz(VGSEGHD* root, OPDESC* op, int flags) {
  switch (op->type) {
    case WG_PTR:
    case WG_INT:
    case WG_DOUBLE:
    case WG_LONG:
    case WG_BYTE:
    case WG_SHORT:
      break;
    default:
      BAD(root);
  }
  if (schr(root, R_FLAGS, op)) ulkr(root, R_FLAGS);  // retested all the same
  int reg;
  if (op->type == WG_DOUBLE) {
    // Zero (either sign) is false; so is a missing value with flag 1.
    int t = selr(root, rl_int);
    int g = op->addrmode == AM_ABS ? lcnsrl(root, rl_int, op->offset)
                                   : ladr(root, selr(root, rl_int), op, 0);
    int s, m;
    TRG* end = nullptr;
    if ((flags & 1) && !(op->modifier & OPC_NOMIS)) {
      int u = selr(root, rl_int);
      m = vgmem(g, -1, 0, 4, &s);
      emit_r_m(root, I_MOV, u, m, s, 4, IF_DWORD);
      emit_r_i(root, I_AND, u, 0xFFFF0000LL, IF_DWORD);
      emit_r_i(root, I_CMP, u, 0xFFFF0000LL, IF_DWORD);
      ulkr(root, u);
      end = bout(root, TRG_JCC, 6, I_JCC, 4);
    }
    m = vgmem(g, -1, 0, 4, &s);
    emit_r_m(root, I_MOV, t, m, s, 4, IF_DWORD);
    emit_r_i(root, I_AND, t, 0x7FFFFFFF, IF_QWORD);
    m = vgmem(g, -1, 0, 0, &s);
    emit_r_m(root, I_OR, t, m, s, 0, IF_DWORD);
    if (end) {
      cpyb(root);
      end->block = root->cbn;
    }
    ulkr(root, g);
    reg = t;
  } else {
    reg = ldrl(root, vgrlist(op->type), op);
    emit_r_r(root, I_TEST, reg, reg, vgwidth(op->type));
  }
  rclr(root, R_FLAGS);
  cc(root, op, 5);
  ulkr(root, reg);
  if (flags & 4) rclr(root, reg);
  return 5;
}

void brlab(VGSEGHD* root, int inst, int cond, OPDESC* op) {
  int type, maxlen;
  switch (inst) {
    case I_JMP: type = TRG_JMP; maxlen = 5; break;
    case I_JCC: type = TRG_JCC; maxlen = 6; break;
    case I_CALL: type = TRG_CALL; maxlen = 5; break;
    default: BAD(root);
  }
  if (!(op->modifier & OPC_PRESENT)) BAD(root);
  if (!InLabelSegment(root, op)) {
    // The target is an address held in op.
    int reg = ldrl(root, rl_int, op);
    if (inst == I_JCC) {
      TRG* over = bout(root, TRG_JCC, 6, I_JCC, cond ^ 1);
      emit_r(root, I_JMP, reg, IF_DWORD);
      cpyb(root);
      over->block = root->cbn;
    } else {
      emit_r(root, inst, reg, IF_DWORD);
    }
    return;
  }
  if (op->addrmode != AM_ABS || !op->offset) BAD(root);
  TRG* head = ReadSlot(op);
  TRG* t = bout(root, type, maxlen, inst, inst == I_JCC ? cond : 0);
  if (head && !(head->flags & kPending) && head->block != 0) {
    t->block = head->block;
  } else {
    t->link = head;
    t->flags = kPending;
    WriteSlot(op, t);
  }
}

void vvgbcond(VGSEGHD* root, PINST* pinst) {
  OPDESC* a = &root->opa;
  OPDESC* b = &root->opb;
  int cond;
  switch (pinst->opcode) {
    case BEQ_: cond = 0x4; break;
    case BNE_: cond = 0x5; break;
    case BLT_: cond = 0xC; break;
    case BGE_: cond = 0xD; break;
    case BLE_: cond = 0xE; break;
    case BGT_: cond = 0xF; break;
    default: BAD(root);
  }
  switch (pinst->type) {
    case WG_PTR:
    case WG_INT:
    case WG_LONG:
      break;
    default:
      BAD(root);  // other types wait for the compare generators
  }
  if (!(a->modifier & OPC_PRESENT) || !(b->modifier & OPC_PRESENT)) BAD(root);
  int w = vgwidth(pinst->type);
  int ra = ldrl(root, rl_int, a);
  if (b->addrmode == AM_VALUE && b->value.l >= INT32_MIN && b->value.l <= INT32_MAX) {
    emit_r_i(root, I_CMP, ra, b->value.l, w);
  } else {
    int rb = ldrl(root, rl_int, b);
    emit_r_r(root, I_CMP, ra, rb, w);
    ulkr(root, rb);
  }
  ulkr(root, ra);
  rclr(root, R_FLAGS);
  brlab(root, I_JCC, cond, &root->opr);
}

int otrg(VGSEGHD* root, const int* offsets, TRG* trg, long position, unsigned char* out) {
  if (trg->flags & kPending) BAD(root);  // a branch to a label that was never defined
  if (trg->block < 0 || trg->block >= root->cbn) BAD(root);
  long d = offsets[trg->block] - position;
  bool shortform = trg->actlen != 0 && trg->actlen != trg->maxlen && trg->type != TRG_CALL;
  INST in{};
  int want;
  switch (trg->type) {
    case TRG_LEA:
      in.opcode = I_LEA;
      in.flags = IF_QWORD;
      in.dest.type = OP_REG;
      in.dest.reg = (uint8_t)trg->cc;
      in.source.type = OP_MEM;
      in.source.mod_r_m = 0x05;  // RIP-relative
      in.add_disp = (int32_t)(d - 7);
      want = 7;
      if (!vgisgpr(trg->cc)) BAD(root);
      break;
    case TRG_JMP:
    case TRG_CALL:
      in.opcode = trg->type == TRG_JMP ? I_JMP : I_CALL;
      in.flags = shortform ? 0 : IF_LONG;
      in.dest.type = OP_IMM;
      in.d.imm_data = shortform ? d - 2 : d - 5;
      want = shortform ? 2 : 5;
      break;
    case TRG_JCC:
      in.opcode = I_JCC;
      in.flags = shortform ? 0 : IF_LONG;
      in.source.type = OP_IMM;
      in.d.imm_data = trg->cc;
      in.add_disp = (int32_t)(shortform ? d - 2 : d - 6);
      want = shortform ? 2 : 6;
      break;
    default:
      BAD(root);
  }
  int len = gencode(root, &in, GC_FINAL, out);
  if (len != want) {
    hsprint("%s", "JMP/JCC wrong length\n");
    BAD(root);
  }
  return len;
}

}  // extern "C"
