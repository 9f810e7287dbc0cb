// Compares, logic and branches of generated routines: the relational
// operators and the compare-and-branch opcodes, the truth test behind
// BT_, BF_, AND_, OR_, NOT_ and TERM_, the plain and conditional branches,
// labels, statement markers, and the encoding of branches once the code
// is laid out.
//
// Orders: doubles compare with a missing value below every number and the
// missing values among themselves as "._" < "." < ".A" < ... < ".Z" (equal
// missing values are equal); two NaNs that are not missing values compare
// unordered, which the unsigned conditions read as equal and below.  The
// compares use UCOMISD, which raises no invalid-operation fault for quiet
// NaNs, so these orders hold while that fault is trapped.  Bytes compare
// unsigned, shorts, ints, longs and pointers signed; fixed strings compare
// byte by byte with the shorter padded with blanks.
//
// The flags are reused instead of a new compare only for an ordering
// compare with a literal 0 of an int, long, pointer or short whose truth
// test left them (they are then those of a compare with 0); results of
// arithmetic, relational operators, AND_, OR_ and NOT_ are compared anew.
//
// A label object holds, while its routine is generated, a branch record:
// the head of the forward branches to it (marked pending) until the label
// is defined, then a record whose block is the label's.  The driver writes
// the label's code address into every defined label object; a branch to a
// label that is never defined stops generation.
//
// Everything here runs under the code generator's lock during generation;
// inconsistencies end generation through vvgassert.
#include <cstdint>
#include <cstring>

#include "hs.h"
#include "vg.h"
#include "vggen.h"
#include "vginst.h"
#include "vgops.h"
#include "vgreg.h"
#include "vvgrt.h"
#include "zstr.h"

#define BAD(root) vvgassert((root), __LINE__)

using namespace vgops;

namespace {

constexpr uint8_t kPending = 0x1;  // TRG.flags: a branch to a label not yet defined
constexpr int64_t kBlankWord = 0x2020202020202020LL;

// The condition after exchanging the operands, and the unsigned (and
// floating) form of a signed condition.
const int kSwapCc[16] = {0, 1, 7, 6, 4, 5, 3, 2, 8, 9, 10, 11, 15, 14, 13, 12};
const int kCcToFcc[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 2, 3, 6, 7};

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

bool Numeric(int type) { return IntType(type) || type == WG_DOUBLE; }

// A char operand whose descriptor (and so its length) is known now.
bool FixedDirect(const OPDESC* op) {
  return (op->modifier & OPC_FIXED) && !(op->modifier & OPC_DEREF) && op->addrmode == AM_ABS &&
         op->addr;
}

WGSTRING Descriptor(const OPDESC* op) {
  WGSTRING d;
  memcpy(&d, op->addr, sizeof d);
  return d;
}

bool KnownZero(const OPDESC* op) { return Known(op) && op->value.l == 0; }

// The missing-aware compare of two doubles: the flags as an unsigned
// compare of a with b.
void CompareDoubles(VGSEGHD* root) {
  OPDESC* a = &root->opa;
  OPDESC* b = &root->opb;
  bool am = CanMiss(a), bm = CanMiss(b);
  rclr(root, R_XMM0);
  lckr(root, R_RAX);
  int ga = am ? vgopaddr(root, a, 0) : -1;
  int gb = bm ? vgopaddr(root, b, 0) : -1;
  int saved = root->dont_track_regs;
  auto ucom = [&] {
    int ra = ldrl(root, rl_double, a);
    int rb = ldrl(root, rl_double, b);
    emit_r_r(root, I_UCOMISD, ra, rb, IF_M64);
    ulkr(root, ra);
    ulkr(root, rb);
  };
  // t32 = x; CMP t32, y.
  auto fixed = [&](int x, int y) {
    int t = selr(root, rl_int);
    emit_r_i(root, I_MOV, t, x, IF_DWORD);
    emit_r_i(root, I_CMP, t, y, IF_DWORD);
    rclr(root, t);
    ulkr(root, t);
  };
  Pending end;
  if (!am && !bm) {
    ucom();
  } else if (am && !bm) {
    Pending l;
    vgmisstst(root, ga, 4);
    l.Jcc(root, kCondNE);
    root->dont_track_regs = 1;
    fixed(0, 1);  // a missing: below
    end.Jmp(root);
    l.Here(root);
    ucom();
  } else if (!am && bm) {
    Pending l;
    vgmisstst(root, gb, 4);
    l.Jcc(root, kCondNE);
    root->dont_track_regs = 1;
    fixed(1, 0);  // b missing: above
    end.Jmp(root);
    l.Here(root);
    ucom();
  } else {
    Pending aok, bok, both;
    vgmisstst(root, ga, 4);
    aok.Jcc(root, kCondNE);
    root->dont_track_regs = 1;
    vgmisstst(root, gb, 4);
    bok.Jcc(root, kCondNE);
    // Both missing: their codes run the other way.
    int m = selr(root, rl_byte);
    int s;
    int mm = vgmem(gb, -1, 0, 5, &s);
    emit_r_m(root, I_MOV, m, mm, s, 5, 0);
    mm = vgmem(ga, -1, 0, 5, &s);
    emit_r_m(root, I_CMP, m, mm, s, 5, 0);
    rclr(root, m);
    ulkr(root, m);
    end.Jmp(root);
    bok.Here(root);
    fixed(0, 1);  // only a missing
    end.Jmp(root);
    aok.Here(root);
    vgmisstst(root, gb, 4);
    both.Jcc(root, kCondNE);
    fixed(1, 0);  // only b missing
    end.Jmp(root);
    both.Here(root);
    ucom();
  }
  end.Here(root);
  root->dont_track_regs = saved;
  if (ga >= 0) ulkr(root, ga);
  if (gb >= 0) ulkr(root, gb);
  ulkr(root, R_RAX);
  rclr(root, R_FLAGS);
}

// The inline compare of two fixed strings whose lengths are known; a is
// not the longer.  Returns the condition to use for cond.
int CompareFixed(VGSEGHD* root, int cond, bool trunc) {
  OPDESC* a = &root->opa;
  OPDESC* b = &root->opb;
  WGSTRING da = Descriptor(a), db = Descriptor(b);
  long la = da.maxlen, lb = db.maxlen;
  if (la < 0 || lb < 0 || la > lb) BAD(root);
  long d = trunc ? 0 : lb - la;
  long n = la + d;
  bool eq = cond == kCondE || cond == kCondNE;
  if (n == 0) {
    int t = selr(root, rl_int);
    emit_r_r(root, I_XOR, t, t, IF_DWORD);  // equal
    rclr(root, t);
    ulkr(root, t);
    rclr(root, R_FLAGS);
    return kCcToFcc[cond];
  }
  int mode = eq ? ((n == 7 || n > 8) ? STR_REP : STR_UNROLL) : (STR_BYTE | (n > 2 ? STR_REP : STR_UNROLL));
  bool unrolled = mode & STR_UNROLL;
  OPDESC aa, ab, rest;
  mkabslong(root, (int64_t) reinterpret_cast<intptr_t>(da.data), &aa);
  mkabslong(root, (int64_t) reinterpret_cast<intptr_t>(db.data), &ab);
  bool emitted = false;
  if (la > 0) {
    str_con(root, I_CMPS, &aa, &ab, la, 0, mode);
    emitted = true;
  }
  if (d > 0) {
    Pending end;
    int saved = root->dont_track_regs;
    if (emitted) {
      end.Jcc(root, kCondNE);
      root->dont_track_regs = 1;  // loads from here on are skipped by that branch
    }
    mkabslong(root, (int64_t) reinterpret_cast<intptr_t>(db.data) + la, &rest);
    str_con(root, I_SCAS, nullptr, &rest, d, kBlankWord, (emitted && !unrolled) ? mode | STR_CONT : mode);
    end.Here(root);
    root->dont_track_regs = saved;
  }
  if (!unrolled) {
    rclr(root, R_RSI);
    rclr(root, R_RDI);
    rclr(root, R_RCX);
    rclr(root, R_RAX);
    ulkr(root, R_RSI);
    ulkr(root, R_RDI);
    ulkr(root, R_RCX);
    ulkr(root, R_RAX);
  }
  rclr(root, R_FLAGS);
  cond = kCcToFcc[cond];
  return unrolled ? kSwapCc[cond] : cond;
}

// Equality of two varying strings over the shorter current length.
void TruncatedEquality(VGSEGHD* root) {
  OPDESC* a = &root->opa;
  OPDESC* b = &root->opb;
  init_str(root, a, b);
  min_str(root, R_RCX, a, 2, b, 2);
  emit_r_i(root, I_CMP, R_RCX, 0, IF_QWORD);
  Pending l, end;
  l.Jcc(root, kCondGE);
  emit_r_i(root, I_ADD, R_RCX, 2, IF_QWORD);  // non-zero: not equal
  end.Jmp(root);
  l.Here(root);
  rep_strv(root, I_CMPS, 0);
  end.Here(root);
  rclr(root, R_RCX);
  ulkr(root, R_RCX);
  term_str(root);
  rclr(root, R_FLAGS);
}

// The compare of step 4 by a's type; returns the condition.
int Compare(VGSEGHD* root, PINST* pinst, int cond) {
  OPDESC* a = &root->opa;
  OPDESC* b = &root->opb;
  bool eq = cond == kCondE || cond == kCondNE;
  switch (a->type) {
    case WG_PTR:
    case WG_INT:
    case WG_LONG: {
      int w = a->type == WG_INT ? IF_DWORD : IF_QWORD;
      int c = ldrl(root, rl_int, a);
      if (Known(b) && b->value.l >= INT32_MIN && b->value.l <= INT32_MAX) {
        emit_r_i(root, I_CMP, c, b->value.l, w);
      } else {
        int f = ldrl(root, rl_int, b);
        emit_r_r(root, I_CMP, c, f, w);
        ulkr(root, f);
      }
      ulkr(root, c);
      rclr(root, R_FLAGS);
      return cond;
    }
    case WG_BYTE:
    case WG_SHORT: {
      bool byte = a->type == WG_BYTE;
      int w = byte ? 0 : (IF_WORD | IF_DWORD);
      int c = ldrl(root, byte ? rl_byte : rl_short, a);
      if (Known(b) && !Known(a)) {
        emit_r_i(root, I_CMP, c, byte ? (int64_t)(uint8_t)b->value.l : (int64_t)(int16_t)b->value.l, w);
      } else {
        int f = ldrl(root, byte ? rl_byte : rl_short, b);
        emit_r_r(root, I_CMP, c, f, w);
        ulkr(root, f);
      }
      ulkr(root, c);
      rclr(root, R_FLAGS);
      return byte ? kCcToFcc[cond] : cond;
    }
    case WG_DOUBLE:
      cond = kCcToFcc[cond];
      if (prefer(root, 0x80, 0x1, 0x4)) cond = kSwapCc[cond];
      CompareDoubles(root);
      return cond;
    case WG_CHAR:
    case WG_CHARV: {
      bool trunc = pinst->modifier & WGTRUNC;
      if (FixedDirect(a) && FixedDirect(b)) {
        if (Descriptor(a).maxlen > Descriptor(b).maxlen) {
          swap(root);
          cond = kSwapCc[cond];
        }
        return CompareFixed(root, cond, trunc);
      }
      if (eq && trunc) {
        TruncatedEquality(root);
        return cond;
      }
      if (!eq && trunc)
        call_strdesc2(root, reinterpret_cast<void*>(vvgcmpst), a, b);
      else
        call_str(root, reinterpret_cast<void*>(vzstcom), a, b);
      emit_r_r(root, I_TEST, R_RAX, R_RAX, IF_QWORD);
      rclr(root, R_FLAGS);
      return cond;
    }
    default:
      BAD(root);
  }
}

}  // namespace

extern "C" {

int branches_mapper(int icode) {
  switch (icode) {
    case BEQ_: return kCondE;
    case BNE_: return kCondNE;
    case BLT_: return kCondL;
    case BLE_: return kCondLE;
    case BGT_: return kCondG;
    case BGE_: return kCondGE;
    default: return -1;
  }
}

int relops_mapper(int icode) {
  switch (icode) {
    case EQ_: return kCondE;
    case NE_: return kCondNE;
    case LT_: return kCondL;
    case LE_: return kCondLE;
    case GT_: return kCondG;
    case GE_: return kCondGE;
    default: return -1;
  }
}

int opcode_is_relop(int icode) { return relops_mapper(icode) >= 0 ? 1 : 0; }

int testz(VGSEGHD* root, OPDESC* op, int flags) {
  if (!Numeric(op->type)) BAD(root);
  if (schr(root, R_FLAGS, op)) ulkr(root, R_FLAGS);  // retested all the same
  int reg;
  int record = kCondTested;
  if (op->type == WG_DOUBLE) {
    record = kCondNE;
    int t = selr(root, rl_int);
    if (op->addrmode == AM_VALUE) {
      // Known now: zero (either sign) is false, so is a missing value
      // with flag 1.
      uint64_t v = (uint64_t)op->value.l;
      bool truth = (v << 1) != 0 && !((flags & 1) && MissingBits(v));
      rclr(root, t);
      emit_r_i(root, I_MOV, t, truth ? 1 : 0, IF_DWORD);
      emit_r_r(root, I_TEST, t, t, IF_DWORD);
    } else {
      int g = vgopaddr(root, op, 0);
      Pending end;
      if ((flags & 1) && CanMiss(op)) {
        vgmisstst(root, g, 4);
        end.Jcc(root, kCondE);
      }
      int s;
      int m = vgmem(g, -1, 0, 4, &s);
      emit_r_m(root, I_MOV, t, m, s, 4, IF_DWORD);
      emit_r_i(root, I_AND, t, 0x7FFFFFFF, IF_QWORD);
      m = vgmem(g, -1, 0, 0, &s);
      emit_r_m(root, I_OR, t, m, s, 0, IF_DWORD);
      end.Here(root);
      ulkr(root, g);
    }
    rclr(root, t);
    reg = t;
  } else {
    reg = ldrl(root, vgrlist(op->type), op);
    emit_r_r(root, I_TEST, reg, reg, vgwidth(op->type));
  }
  rclr(root, R_FLAGS);
  if (op->addrmode != AM_BASED) cc(root, op, record);
  ulkr(root, reg);
  if (flags & 4) rclr(root, reg);
  return kCondNE;
}

void vvgbcond(VGSEGHD* root, PINST* pinst) {
  bool relop = opcode_is_relop(pinst->opcode);
  int cond = relop ? relops_mapper(pinst->opcode) : branches_mapper(pinst->opcode);
  if (cond < 0) BAD(root);
  switch (pinst->type) {
    case WG_PTR:
    case WG_INT:
    case WG_CHAR:
    case WG_CHARV:
    case WG_DOUBLE:
    case WG_LONG:
    case WG_BYTE:
    case WG_SHORT:
      break;
    default:
      BAD(root);
  }
  if (!Present(&root->opa) || !Present(&root->opb) || !Present(&root->opr)) BAD(root);
  bool eq = cond == kCondE || cond == kCondNE;
  if (prefer(root, 0x11, 0x8, 0)) cond = kSwapCc[cond];
  OPDESC* a = &root->opa;
  OPDESC* b = &root->opb;
  bool done = false;
  if (Numeric(a->type) && KnownZero(b)) {
    if (eq) {
      testz(root, a, 0);
      done = true;
    } else if (a->type == WG_INT || a->type == WG_LONG || a->type == WG_PTR || a->type == WG_SHORT) {
      // The flags of a truth test of a are those of a compare with 0.
      if (schr(root, R_FLAGS, a)) {
        ulkr(root, R_FLAGS);
        done = root->regs[R_FLAGS].cond == kCondTested;
      }
    }
  }
  if (!done) cond = Compare(root, pinst, cond);
  if (!relop) {
    brlab(root, I_JCC, cond, &root->opr);
    return;
  }
  int m = selr(root, rl_byte);
  emit_r_i(root, I_MOV, m, 0, IF_QWORD);
  emit_r_i(root, I_SETCC, m, cond, 0);
  rclr(root, m);
  rslt(root, m);
  ulkr(root, m);
  cc(root, &root->opr, cond);
}

void vvgandor(VGSEGHD* root, PINST* pinst) {
  if (!Present(&root->opa) || !Present(&root->opb) || !Present(&root->opr)) BAD(root);
  prefer(root, 0x1, 0x8, 0);
  OPDESC* a = &root->opa;
  OPDESC* b = &root->opb;
  if (!Numeric(a->type) || !Numeric(b->type)) BAD(root);
  int m = selr(root, rl_byte);
  bool isand = pinst->opcode == AND_;
  emit_r_i(root, I_MOV, m, isand ? 0 : 1, IF_QWORD);
  if (isand || a->type == WG_DOUBLE) {
    testz(root, a, 1);
    Pending end;
    end.Jcc(root, isand ? kCondE : kCondNE);
    int saved = root->dont_track_regs;
    root->dont_track_regs = 1;
    testz(root, b, 5);
    emit_r_i(root, I_SETCC, m, kCondNE, 0);
    end.Here(root);
    root->dont_track_regs = saved;
  } else {
    int c = ldrl(root, vgrlist(a->type), a);
    int f = ldrl(root, vgrlist(b->type), b);
    emit_r_r(root, I_OR, c, f, vgwidth(a->type));
    ulkr(root, f);
    rclr(root, c);
    emit_r_i(root, I_SETCC, m, kCondNE, 0);
  }
  rclr(root, m);
  rclr(root, R_FLAGS);
  rslt(root, m);
  ulkr(root, m);
  cc(root, &root->opr, kCondNE);
}

void vvgnot(VGSEGHD* root, PINST*) {
  if (!Present(&root->opa) || !Present(&root->opr)) BAD(root);
  int m = selr(root, rl_byte);
  emit_r_i(root, I_MOV, m, 0, IF_QWORD);
  testz(root, &root->opa, 1);
  emit_r_i(root, I_SETCC, m, kCondE, 0);
  rclr(root, m);
  rclr(root, R_FLAGS);
  rslt(root, m);
  ulkr(root, m);
  cc(root, &root->opr, kCondE);
}

void vvgbft(VGSEGHD* root, PINST* pinst) {
  OPDESC* a = &root->opa;
  if (!Present(a)) BAD(root);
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
  testz(root, a, 1);
  brlab(root, I_JCC, pinst->opcode == BT_ ? kCondNE : kCondE, &root->opr);
}

void vvgbranch(VGSEGHD* root, PINST*) {
  if (Present(&root->opr)) brlab(root, I_JMP, 0, &root->opr);
}

void vvgbovfl(VGSEGHD* root, PINST* pinst) {
  if (Present(&root->opr)) brlab(root, I_JCC, pinst->opcode == BTOVFL_ ? kCondO : kCondNO, &root->opr);
}

void vvgbrmask(VGSEGHD* root, PINST* pinst) {
  OPDESC* a = &root->opa;
  OPDESC* b = &root->opb;
  if (!Present(a) || !Present(b)) BAD(root);
  if (!IntType(a->type) || !IntType(b->type)) BAD(root);
  int ra = ldrl(root, vgrlist(a->type), a);
  int rb = ldrl(root, vgrlist(b->type), b);
  int w = a->type == WG_BYTE ? 0 : a->type == WG_SHORT ? (IF_WORD | IF_DWORD) : IF_QWORD;
  emit_r_r(root, I_TEST, ra, rb, w);
  rclr(root, R_FLAGS);
  ulkr(root, ra);
  ulkr(root, rb);
  brlab(root, I_JCC, pinst->opcode == BTM_ ? kCondNE : kCondE, &root->opr);
}

void vvglabel(VGSEGHD* root, PINST*) {
  OPDESC* r = &root->opr;
  if (!Present(r) || r->addrmode != AM_ABS || !r->offset) BAD(root);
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

void brlab(VGSEGHD* root, int inst, int cond, OPDESC* op) {
  int type, maxlen;
  switch (inst) {
    case I_JMP: type = TRG_JMP; maxlen = 5; break;
    case I_JCC: type = TRG_JCC; maxlen = 6; break;
    case I_CALL: type = TRG_CALL; maxlen = 5; break;
    default: BAD(root);
  }
  if (!Present(op)) BAD(root);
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
    ulkr(root, reg);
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

int otrg(VGSEGHD* root, const int* offsets, TRG* trg, long position, unsigned char* out) {
  if (trg->flags & kPending) BAD(root);  // a branch to a label that was never defined
  if (trg->block < 0 || trg->block >= root->cbn) BAD(root);
  long d = offsets[trg->block] - position;
  bool shortform = trg->actlen != 0 && trg->actlen != trg->maxlen && trg->type != TRG_CALL;
  INST in{};
  int want;
  switch (trg->type) {
    case TRG_LEA:
      if (!vgisgpr(trg->cc)) BAD(root);
      in.opcode = I_LEA;
      in.flags = IF_QWORD;
      in.dest.type = OP_REG;
      in.dest.reg = (uint8_t)trg->cc;
      in.source.type = OP_MEM;
      in.source.mod_r_m = 0x05;  // RIP-relative
      in.add_disp = (int32_t)(d - 7);
      want = 7;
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
