// The intermediate code: the opcode table, emission into the instruction
// chain, walking the chain, and the dump of instructions.
//
// The code sizes of the opcode table are estimates: they size the reserve
// of the bind block, never the code itself, which is measured.  Forgetting
// register contents after an instruction (flags 0x4000, 0x80000) is always
// safe; the rows that call out or define labels carry it.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "vg.h"
#include "wgint.h"
#include "xm.h"
#include "yp.h"

namespace {

// Appends intermediate instructions to a chain of memory blocks, walks them in order and prints
// them. One table row per opcode ties this together: its operand size tells wgemit how many bytes
// to store, vgnexti how far to step and vvgdmpicode which columns to fill, so a changed row
// affects all three. A record is a header followed by zero to three 8-byte operands. The stream
// header carries what successive calls share: the current block, the last instruction and the
// running totals. It must already have a current block when the first instruction is emitted.
constexpr uint64_t kPtr = WG_PTR, kInt = WG_INT, kDbl = WG_DOUBLE, kLbl = WG_LABEL,
                   kLong = WG_LONG, kByte = WG_BYTE, kShort = WG_SHORT;
constexpr uint64_t kAll = IIF_FORGETALL, kRax = IIF_FORGETRAX;
// This is the threshold for doubling and not a ceiling: a block of 1200 records is followed by one
// of 2400, and from there on the size stays the same.
constexpr long kMaxBlockRecs = 1600;

}  // namespace

extern "C" {

// Indexed directly by opcode, so the rows must keep the numeric order of the opcodes, as must
// opname. The columns are operand bytes, codesize, maxsize and flags. The operand bytes select
// what is stored: 8 keeps r, 16 adds a, and 24 adds b. BR_ with 8 therefore stores just its label
// in r, and RET_ with 0 stores no operand at all.
const IINFO iinfo[WG_NOPCODES] = {
    {0, 0, 0, 0},                                   //  0 INVALID
    {24, 24, 96, 0},                                //  1 ADD_
    {24, 20, 64, kPtr | IIF_APTR | IIF_BLONG},      //  2 ADDR_
    {24, 40, 120, kInt},                            //  3 AND_
    {24, 24, 120, kLbl},                            //  4 BEQ_
    {16, 20, 80, kLbl},                             //  5 BF_
    {24, 24, 120, kLbl},                            //  6 BGE_
    {24, 24, 120, kLbl},                            //  7 BGT_
    {0, 0, 0, 0},                                   //  8 BI_
    {24, 24, 120, kLbl},                            //  9 BLE_
    {24, 24, 120, kLbl},                            // 10 BLT_
    {24, 24, 120, kLbl},                            // 11 BNE_
    {8, 5, 5, kLbl},                                // 12 BR_
    {0, 0, 0, 0},                                   // 13 BREAK_
    {16, 20, 80, kLbl},                             // 14 BT_
    {24, 40, 80, kAll},                             // 15 CAT_
    {16, 20, 40, kDbl},                             // 16 CVD_
    {16, 20, 80, kLong},                            // 17 CVL_
    {24, 40, 120, kRax},                            // 18 DIV_
    {24, 30, 120, kInt},                            // 19 EQ_
    {0, 0, 0, 0},                                   // 20 EXP_
    {16, 40, 240, kAll},                            // 21 FUNC_
    {24, 30, 120, kInt},                            // 22 GE_
    {24, 30, 120, kInt},                            // 23 GT_
    {8, 0, 0, kLbl | kAll},                         // 24 LABEL_
    {24, 30, 120, kInt},                            // 25 LE_
    {8, 40, 60, kLbl | kAll},                       // 26 LINK_
    {24, 30, 120, kInt},                            // 27 LT_
    {24, 40, 160, 0},                               // 28 MAX_
    {24, 40, 160, 0},                               // 29 MIN_
    {16, 30, 40, kInt},                             // 30 MISS_
    {24, 20, 80, IIF_BLONG},                        // 31 MOV_
    {24, 30, 120, kRax},                            // 32 MUL_
    {16, 20, 60, 0},                                // 33 NEG_
    {24, 30, 120, kInt},                            // 34 NE_
    {16, 30, 60, kInt},                             // 35 NOT_
    {8, 0, 0, kInt | IIF_RLIT},                     // 36 OPID_
    {24, 40, 120, kInt},                            // 37 OR_
    {8, 10, 40, 0},                                 // 38 PARM_
    {0, 2, 10, 0},                                  // 39 RET_
    {8, 40, 80, kInt | IIF_RLIT | kAll},            // 40 SMEAR_
    {8, 0, 0, kInt | IIF_RLIT},                     // 41 STMTID_
    {24, 24, 96, 0},                                // 42 SUB_
    {24, 60, 160, 0},                               // 43 SUM_
    {16, 20, 60, kInt},                             // 44 TERM_
    {8, 6, 20, kLbl},                               // 45 BFOVFL_
    {8, 6, 20, kLbl},                               // 46 BTOVFL_
    {16, 20, 80, kInt},                             // 47 CVI_
    {24, 0, 0, kLong | IIF_APTR | IIF_BLONG},       // 48 IPARM_
    {0, 60, 300, kAll},                             // 49 MOVEGEN_
    {8, 60, 200, kInt | kAll},                      // 50 CMPGEN_
    {16, 20, 80, kByte},                            // 51 CVB_
    {16, 20, 80, kShort},                           // 52 CVS_
    {24, 20, 60, 0},                                // 53 ANDB_
    {24, 20, 60, 0},                                // 54 ORB_
    {24, 20, 60, 0},                                // 55 XORB_
    {24, 24, 80, kLbl},                             // 56 BTM_
    {24, 24, 80, kLbl},                             // 57 BFM_
    {24, 40, 120, kRax},                            // 58 MOD_
    {16, 60, 200, kInt | IIF_APTR | kAll},          // 59 TRANS_
    {16, 30, 40, kLbl | IIF_ALIT | kAll},           // 60 RESET_
    {24, 30, 60, kPtr | IIF_APTR | IIF_BLONG},      // 61 ALIGN_
    {0, 0, 0, 0},                                   // 62 DROP_
    {0, 0, 0, 0},                                   // 63 MARK_
    {8, 30, 40, kAll},                              // 64 PAD_
    {24, 20, 40, kLong},                            // 65 PTRDIF_
};

// Each name is padded to nine characters, the width of the Inst column in the dump.
const char* const opname[WG_NOPCODES] = {
    "INVALID  ", "ADD_     ", "ADDR_    ", "AND_     ", "BEQ_     ", "BF_      ",
    "BGE_     ", "BGT_     ", "BI_      ", "BLE_     ", "BLT_     ", "BNE_     ",
    "BR_      ", "BREAK_   ", "BT_      ", "CAT_     ", "CVD_     ", "CVL_     ",
    "DIV_     ", "EQ_      ", "EXP_     ", "FUNC_    ", "GE_      ", "GT_      ",
    "LABEL_   ", "LE_      ", "LINK_    ", "LT_      ", "MAX_     ", "MIN_     ",
    "MISS_    ", "MOV_     ", "MUL_     ", "NEG_     ", "NE_      ", "NOT_     ",
    "OPID_    ", "OR_      ", "PARM_    ", "RET_     ", "SMEAR_   ", "STMTID_  ",
    "SUB_     ", "SUM_     ", "TERM_    ", "BFOVFL_  ", "BTOVFL_  ", "CVI_     ",
    "IPARM_   ", "MOVEGEN_ ", "CMPGEN_  ", "CVB_     ", "CVS_     ", "ANDB_    ",
    "ORB_     ", "XORB_    ", "BTM_     ", "BFM_     ", "MOD_     ", "TRANS_   ",
    "RESET_   ", "ALIGN_   ", "DROP_    ", "MARK_    ", "PAD_     ", "PTRDIF_  ",
};

// Appends one instruction and returns 0. A null stream or an opcode outside the table gives
// WG_RC_BADARG before anything is touched. When a new block cannot be had, wgnomem decides: it
// jumps to the client's buffer if one is registered, otherwise its status is returned, so callers
// must expect both.
int32_t wgemit(VGSEGHD* codeparm, int opcode, int type, uint64_t modifier, objloc a, objloc b,
               objloc r) {
  if (!codeparm || opcode < 0 || opcode >= WG_NOPCODES) return WG_RC_BADARG;
  VGSEGHD* root = codeparm;
  const IINFO* ii = &iinfo[opcode];
  VGCHAIN* c = root->cur_icodes;

  // 1. A full block: a new one, twice as large while below 1600 records.
  // An overflow branch, and an ADDR_ after an ADDR_, take the instruction
  // before them along, so that they stay in one block.
  if (!c->memblock || c->curpos > c->endpos) {
    long n = root->num_icodes < kMaxBlockRecs ? 2 * root->num_icodes : root->num_icodes;
    // The memory is not cleared, which is why the store step below writes every header field, pad
    // included.
    char* mem = static_cast<char*>(xmalloc(root->vgpool, n * (long)sizeof(PINST), 0));
    VGCHAIN* nc = mem ? vvgnewchain(c, root) : nullptr;
    if (!nc) return wgnomem(root);
    root->num_icodes = n;
    nc->memblock = nc->curpos = mem;
    // endpos is the start of the last full-size record and not the end of the memory. With n = 300
    // it lies 299 records in, so a record with all three operands still fits when curpos equals
    // endpos.
    nc->endpos = mem + (n - 1) * (long)sizeof(PINST);
    root->cur_icodes = nc;
    PINST* l = root->last;
    bool move = opcode == BFOVFL_ || opcode == BTOVFL_ || (opcode == ADDR_ && l && l->opcode == ADDR_);
    if (move && l) {
      long sz = PINST_HDR + iinfo[l->opcode].sizeop;
      // Only an instruction that ends exactly where the old block's used part ends can be moved,
      // because taking it away then just shortens that block.
      if (reinterpret_cast<char*>(l) + sz == c->curpos) {
        memcpy(nc->curpos, l, (size_t)sz);
        // The last pointer has to follow the copy; the branch check in step 2 and the next block
        // change both work on the record it points at.
        root->last = reinterpret_cast<PINST*>(nc->curpos);
        nc->curpos += sz;
        // Pulling curpos back takes the old record out of the range vgnexti walks, so the
        // instruction is seen once. The totals stay as they are, since it was counted when first
        // emitted.
        c->curpos -= sz;
        l->opcode = INVALID_;
      }
    }
    c = nc;
  }

  // 2. A branch to the label that follows it is dropped.
  if (opcode == LABEL_ && root->last && root->last->opcode == BR_ && root->last->r == r)
    root->last->r = 0;

  // 3. Store.
  PINST* p = reinterpret_cast<PINST*>(c->curpos);
  p->modifier = modifier;
  p->type = (uint16_t)type;
  p->opcode = (uint16_t)opcode;
  p->pad = 0;
  // Operands the row has no room for are dropped without an error: a TERM_ keeps r and a, and
  // whatever was passed as b is lost.
  if (ii->sizeop >= 8) p->r = r;
  if (ii->sizeop >= 16) p->a = a;
  if (ii->sizeop >= 24) p->b = b;
  // Records take only the bytes they use, so a block usually holds more instructions than the
  // number it was sized for. Stepping through it needs the opcode of each record.
  c->curpos += PINST_HDR + ii->sizeop;
  root->last = p;
  // Sums of the table's estimates over the whole stream; a LABEL_ adds 0 to both, a BR_ adds 5 to
  // both.
  root->codesize += ii->codesize;
  root->maxsize += ii->maxsize;
  ++root->icode_count;
  // Both kinds count as rows of the statement table, on top of the two sentinel rows wgopen starts
  // with.
  if (opcode == STMTID_ || opcode == OPID_) ++root->stmtid_cnt;
  return 0;
}

// Steps *rpinst to the next instruction. A null *rpinst starts at the first block, and null comes
// back once the chain is exhausted; the return value is 0 in either case, so the loop of a caller
// has to test the pointer.
int vgnexti(VGSEGHD* root, PINST** rpinst) {
  PINST* cur = *rpinst;
  VGCHAIN* b = &root->icodes;
  char* p = b->memblock;
  if (cur) {
    // Records carry no link to their block, so the block is found by address range. A pointer
    // outside the used part of every block leaves b null and ends the walk.
    char* at = reinterpret_cast<char*>(cur);
    while (b && !(b->memblock && at >= b->memblock && at < b->curpos)) b = b->next;
    // The step relies on the opcode still being the one the record was stored with, as the length
    // is taken from its table row.
    p = b ? at + PINST_HDR + iinfo[cur->opcode].sizeop : nullptr;
  }
  // Passes over blocks without memory or without records. A block can end up empty when its only
  // instruction was moved to the next one.
  while (b && (!b->memblock || p >= b->curpos)) {
    b = b->next;
    p = b ? b->memblock : nullptr;
  }
  *rpinst = b ? reinterpret_cast<PINST*>(p) : nullptr;
  return 0;
}

}  // extern "C"

namespace {

// Matches one single type bit, the position in the list being the bit number: 1 gives "ptr" and 4
// gives "char". Zero or a combination of bits gives an empty string, which leaves the column
// blank.
const char* TypeName(unsigned type) {
  static const char* const names[] = {"ptr",    "int",   "char", "charv",  "void",  "double",
                                      "label",  "area",  "long", "byte",   "short", "wrcode"};
  for (int i = 0; i < 12; ++i)
    if (type == (1u << i)) return names[i];
  return "";
}

struct ModName {
  uint64_t bit;
  const char* name;
};

// The order here is the order in which the names appear in the dump. WGALITA and WGBLITA have no
// row: they influence how an operand is printed but are not listed by name.
const ModName kModNames[] = {
    {WGANOMIS, "WGANOMIS"}, {WGBNOMIS, "WGBNOMIS"}, {WGADEREF, "WGADEREF"},
    {WGTRUNC, "WGTRUNC"},   {WGNODESC, "WGNODESC"}, {WGAFIXED, "WGAFIXED"},
    {WGBFIXED, "WGBFIXED"}, {WGRFIXED, "WGRFIXED"}, {WGRVARY, "WGRVARY"},
    {WGALIT, "WGALIT"},     {WGBLIT, "WGBLIT"},     {WGRLIT, "WGRLIT"},
    {WGAADDR, "WGAADDR"},   {WGBDEREF, "WGBDEREF"}, {WGRDEREF, "WGRDEREF"},
    {WGBADDR, "WGBADDR"},   {WGRADDR, "WGRADDR"},   {WGRSTAR, "WGRSTAR"},
    {WGCOLL, "WGCOLL"},     {WGUPDAT, "WGUPDAT"},   {WGDECOLL, "WGDECOLL"},
    {WGUNSIGNED, "WGUNSIGNED"}, {WGREGSAVE, "WGREGSAVE"}, {WGRLITA, "WGRLITA"},
    {WGNOPROM, "WGNOPROM"},
};

// One operand column: blank when the opcode has no such operand.
void Operand(char* buf, size_t len, bool used, bool literal, objloc v) {
  if (!used)
    buf[0] = '\0';
  else if (literal)
    snprintf(buf, len, "0x%16.16" PRIX64, v);
  else
    snprintf(buf, len, "%2.2X/%7.7" PRIX64, (unsigned)wglocseg(v), wglocoff(v));
}

}  // namespace

extern "C" {

// Prints one instruction and returns its length in bytes, so a caller can step to the following
// record without the chain. The column headings come out when inum is 1, which means numbering has
// to begin there.
int vvgdmpicode(int inum, PINST* pinst, char* where) {
  if (inum == 1) {
    xpslog("%s",
           "#      Address            Inst      Type   A                  B                  R"
           "                  Modifiers");
    xpslog("%s",
           "------ ------------------ --------- ------ ------------------ ------------------ "
           "------------------ ---------");
  }
  // An opcode outside the table borrows row 0: the line shows no name and no operands, and the
  // returned length is that of the header alone.
  unsigned op = pinst->opcode;
  const IINFO* ii = op < WG_NOPCODES ? &iinfo[op] : &iinfo[0];
  uint64_t m = pinst->modifier;
  char addr[24] = "";
  // A null address leaves the column blank instead of printing zeros.
  if (where) snprintf(addr, sizeof addr, "0x%16.16" PRIX64, (uint64_t)(uintptr_t)where);
  char a[32], b[32], r[32];
  // An operand prints as a plain 16-digit number when the modifier or the opcode's row marks it
  // literal, and as segment/offset otherwise.
  Operand(a, sizeof a, ii->sizeop >= 16, (m & (WGALIT | WGALITA)) || (ii->flags & IIF_ALIT),
          pinst->a);
  // For rows with IIF_BLONG a b of 0 is printed as a number too, even without a literal modifier.
  Operand(b, sizeof b, ii->sizeop >= 24,
          (m & (WGBLIT | WGBLITA)) || ((ii->flags & IIF_BLONG) && pinst->b == 0), pinst->b);
  Operand(r, sizeof r, ii->sizeop >= 8, (m & (WGRLIT | WGRLITA)) || (ii->flags & IIF_RLIT),
          pinst->r);
  char mods[400];
  size_t n = 0;
  mods[0] = '\0';
  for (const ModName& mn : kModNames) {
    if (!(m & mn.bit)) continue;
    int k = snprintf(mods + n, sizeof mods - n, "%s ", mn.name);
    // n advances only when the name fitted whole. That keeps the remaining length passed to
    // snprintf from wrapping around below zero.
    if (k > 0 && (size_t)k < sizeof mods - n) n += (size_t)k;
  }
  char line[600];
  snprintf(line, sizeof line, "%5d) %18.18s %9.9s %6.6s %18.18s %18.18s %18.18s %s", inum, addr,
           op < WG_NOPCODES ? opname[op] : "", TypeName(pinst->type), a, b, r, mods);
  xpslog("%s", line);
  return PINST_HDR + ii->sizeop;
}

}  // extern "C"
