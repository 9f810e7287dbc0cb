// What the arithmetic, compare and conversion generators share: operand
// tests, the address of an operand, the missing-value test of a double in
// memory, pending forward branches, and the register that holds a restart
// address.
//
// R15 holds the restart address of the operation being run in a stream
// opened with flag 0x1: the prologue clears it, `missex` and `ldrst` load
// it, and every operation that loaded it clears it again once done (`rstend`).
// The fault handler reads it: 0 means that no operation can be restarted
// here.  In such a stream the allocator never hands R15 out.
#pragma once

#include <cstdint>
#include <cstring>

#include "vg.h"
#include "vggen.h"
#include "vginst.h"
#include "vgreg.h"

namespace vgops {

constexpr int kCondO = 0, kCondNO = 1, kCondB = 2, kCondAE = 3, kCondE = 4, kCondNE = 5,
              kCondBE = 6, kCondA = 7, kCondL = 12, kCondGE = 13, kCondLE = 14, kCondG = 15;

// The flags condition recorded by a truth test of an integer value (or
// MISS_): the flags are exactly those of a compare of the value with 0,
// so an ordering compare with a literal 0 may use them as they are.
constexpr int kCondTested = 0x105;

inline bool Present(const OPDESC* op) { return op->modifier & OPC_PRESENT; }
inline bool Known(const OPDESC* op) { return Present(op) && op->addrmode == AM_VALUE; }

inline bool MissingBits(uint64_t bits) { return (bits >> 48) == 0xFFFF; }

// A double operand that may hold a missing value when the routine runs.
inline bool CanMiss(const OPDESC* op) {
  if (op->modifier & OPC_NOMIS) return false;
  if (op->addrmode == AM_VALUE) return MissingBits((uint64_t)op->value.l);
  return true;
}

inline bool IntType(int type) {
  return type == WG_PTR || type == WG_INT || type == WG_LONG || type == WG_BYTE || type == WG_SHORT;
}

// Forward branches to one place that is not yet generated.
struct Pending {
  TRG* list = nullptr;
  void Add(TRG* t) {
    t->link = list;
    list = t;
  }
  void Jcc(VGSEGHD* root, int cond) { Add(bout(root, TRG_JCC, 6, I_JCC, cond)); }
  void Jmp(VGSEGHD* root) { Add(bout(root, TRG_JMP, 5, I_JMP, 0)); }
  bool Empty() const { return list == nullptr; }
  // The place is here: a new block starts.
  void Here(VGSEGHD* root) {
    cpyb(root);
    for (TRG* t = list; t;) {
      TRG* n = t->link;
      t->link = nullptr;
      t->block = root->cbn;
      t = n;
    }
    list = nullptr;
  }
};

}  // namespace vgops

extern "C" {

// A register (locked) holding the address of op plus extra; op must lie in
// memory.
int vgopaddr(VGSEGHD* root, OPDESC* op, int64_t extra);
// MOV t32, [g+disp]; AND t32, 0xFFFF0000; CMP t32, 0xFFFF0000: the flags
// say equal when the double whose high half is at [g+disp] is missing.
void vgmisstst(VGSEGHD* root, int g, int disp);

}  // extern "C"
