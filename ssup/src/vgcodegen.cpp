// The code-generation driver: decodes the operands of every intermediate
// instruction, hands the instruction to its generator, then lays the
// blocks out, fixes label, entry and statement addresses and encodes the
// routine into its code block.
//
// The code block is a mapping of its own, written while it is read-write;
// binding switches it to read-execute before the routine first runs.  Its
// slack is filled with INT3, so a stray jump traps.  A stream whose code
// ends without TERM_ returns 0 instead of running off the end.
//
// Operand objects are checked against the segments they name before
// anything is read at generation time; a bad one is an internal error.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "hs.h"
#include "vg.h"
#include "vggen.h"
#include "vginst.h"
#include "vgreg.h"
#include "wgint.h"
#include "xm.h"
#include "yp.h"

#define BAD(root) vvgassert((root), __LINE__)

extern "C" {

// Generators that are not in yet are null: meeting one stops generation.
const VGGENF codefuncs[WG_NOPCODES] = {
    nullptr,    //  0 INVALID
    vvgoper,    //  1 ADD_
    vvgaddr,    //  2 ADDR_
    vvgandor,   //  3 AND_
    vvgbcond,   //  4 BEQ_
    vvgbft,     //  5 BF_
    vvgbcond,   //  6 BGE_
    vvgbcond,   //  7 BGT_
    nullptr,    //  8 BI_
    vvgbcond,   //  9 BLE_
    vvgbcond,   // 10 BLT_
    vvgbcond,   // 11 BNE_
    vvgbranch,  // 12 BR_
    nullptr,    // 13 BREAK_
    vvgbft,     // 14 BT_
    vvgcat,     // 15 CAT_
    vvgcvd,     // 16 CVD_
    vvgcvl,     // 17 CVL_
    vvgoper,    // 18 DIV_
    vvgbcond,   // 19 EQ_
    nullptr,    // 20 EXP_
    vvgfunc,    // 21 FUNC_
    vvgbcond,   // 22 GE_
    vvgbcond,   // 23 GT_
    vvglabel,   // 24 LABEL_
    vvgbcond,   // 25 LE_
    vvglink,    // 26 LINK_
    vvgbcond,   // 27 LT_
    vvgminmax,  // 28 MAX_
    vvgminmax,  // 29 MIN_
    vvgmiss,    // 30 MISS_
    vvgmove,    // 31 MOV_
    vvgoper,    // 32 MUL_
    vvgneg,     // 33 NEG_
    vvgbcond,   // 34 NE_
    vvgnot,     // 35 NOT_
    vvgopid,    // 36 OPID_
    vvgandor,   // 37 OR_
    vvgparm,    // 38 PARM_
    vvgret,     // 39 RET_
    vvgsmear,   // 40 SMEAR_
    vvgopid,    // 41 STMTID_
    vvgoper,    // 42 SUB_
    vvgsum,     // 43 SUM_
    vvgterm,    // 44 TERM_
    vvgbovfl,   // 45 BFOVFL_
    vvgbovfl,   // 46 BTOVFL_
    vvgcvi,     // 47 CVI_
    nullptr,    // 48 IPARM_ (kept by the driver)
    vvgmovegen, // 49 MOVEGEN_
    vvgcmpgen,  // 50 CMPGEN_
    vvgcvb,     // 51 CVB_
    vvgcvs,     // 52 CVS_
    vvgbitop,   // 53 ANDB_
    vvgbitop,   // 54 ORB_
    vvgbitop,   // 55 XORB_
    vvgbrmask,  // 56 BTM_
    vvgbrmask,  // 57 BFM_
    vvgoper,    // 58 MOD_
    vvgtrans,   // 59 TRANS_
    vvgreset,   // 60 RESET_
    vvgalign,   // 61 ALIGN_
    vvgdrop,    // 62 DROP_
    vvgmark,    // 63 MARK_
    vvgpad,     // 64 PAD_
    vvgptrdif,  // 65 PTRDIF_
};

}  // extern "C"

namespace {

// The modifier bits of one operand and the class bits they give.
struct OperandBits {
  uint64_t nomis, deref, lit, lita, addr, fixed, vary, star;
};
constexpr OperandBits kA = {WGANOMIS, WGADEREF, WGALIT, WGALITA, WGAADDR, WGAFIXED, 0, 0};
constexpr OperandBits kB = {WGBNOMIS, WGBDEREF, WGBLIT, WGBLITA, WGBADDR, WGBFIXED, 0, 0};
constexpr OperandBits kR = {0, WGRDEREF, WGRLIT, WGRLITA, WGRADDR, WGRFIXED, WGRVARY, WGRSTAR};

uint16_t ClassBits(uint64_t m, const OperandBits& b) {
  uint16_t c = OPC_PRESENT;
  if (m & b.nomis) c |= OPC_NOMIS;
  if (m & b.deref) c |= OPC_DEREF;
  if (m & b.lit) c |= OPC_LIT;
  if (m & b.lita) c |= OPC_LITA;
  if (m & b.addr) c |= OPC_ADDR;
  if (m & b.fixed) c |= OPC_FIXED;
  if (m & b.vary) c |= OPC_VARY;
  if (m & b.star) c |= OPC_STAR;
  return c;
}

// Bytes of an operand in its segment (char: its descriptor), 0 when open.
long OperandSize(int type) {
  switch (type) {
    case WG_BYTE: return 1;
    case WG_SHORT: return 2;
    case WG_INT: return 4;
    case WG_PTR:
    case WG_DOUBLE:
    case WG_LABEL:
    case WG_LONG: return 8;
    case WG_CHAR:
    case WG_CHARV: return 16;
    default: return 0;
  }
}

// The value of a constant object, by its type; false when the type has no
// fixed-size value.
bool ReadConstant(const char* m, int type, int64_t* v) {
  switch (type) {
    case WG_BYTE: {
      uint8_t x;
      memcpy(&x, m, 1);
      *v = x;
      return true;
    }
    case WG_SHORT: {
      int16_t x;
      memcpy(&x, m, 2);
      *v = x;
      return true;
    }
    case WG_INT: {
      int32_t x;
      memcpy(&x, m, 4);
      *v = x;
      return true;
    }
    case WG_PTR:
    case WG_LONG:
    case WG_DOUBLE:
    case WG_LABEL:
      memcpy(v, m, 8);
      return true;
    default:
      return false;
  }
}

bool IntegerType(int type) {
  return type == WG_PTR || type == WG_INT || type == WG_BYTE || type == WG_SHORT || type == WG_LONG;
}

void SetKnown(OPDESC* op, int64_t v) {
  op->addrmode = AM_VALUE;
  op->offset = v;
  op->value.l = v;
  op->modifier |= OPC_KNOWN;
}

// Decodes one operand (init_operand).
void InitOperand(VGSEGHD* root, OPDESC* op, objloc object, int type, uint16_t cls, int defmode) {
  memset(op, 0, sizeof *op);
  op->object = object;
  op->type = (uint16_t)type;
  op->basereg = -1;
  if (type == WG_CHAR && !(cls & (OPC_FIXED | OPC_VARY | OPC_STAR))) cls |= (uint16_t)defmode;
  int kinds = !!(cls & OPC_LIT) + !!(cls & OPC_LITA) + !!(cls & OPC_DEREF) + !!(cls & OPC_ADDR);
  if (kinds > 1) BAD(root);
  op->modifier = cls;
  bool deref = cls & OPC_DEREF;
  if (cls & OPC_LIT) {
    SetKnown(op, (int64_t)object);
    return;
  }
  if (cls & OPC_LITA) {
    op->offset = (int64_t)object;
    op->addr = reinterpret_cast<char*>(object);
    op->addrmode = AM_ABS;
    return;
  }
  if (((uint32_t)object >> 27) == 0x1F) {  // a reserved object number
    op->object = object & 0x7FFFFFF;
    op->addr = reinterpret_cast<char*>(op->object);
    op->addrmode = deref && type != WG_DOUBLE ? AM_RESVDEREF : AM_RESV;
    return;
  }
  int s = wglocseg(object);
  uint64_t off = wglocoff(object);
  if (s >= root->numsegments) BAD(root);
  const VGSEG* sg = &root->segments[s];
  uint64_t len = (uint64_t)sg->length;
  if (off > len) BAD(root);
  char* m = sg->address + off;
  bool slot = s <= 2;
  if (slot) {
    // The client's address, or the routine's, from the slot.
    if (off + 8 > len) BAD(root);
    const char* at = m;
    memcpy(&m, at, sizeof(char*));
  }
  op->addr = m;
  op->offset = (int64_t) reinterpret_cast<intptr_t>(m);
  uint64_t size = (uint64_t)OperandSize(type);
  if (!deref) {
    if ((cls & OPC_ADDR) || s == 2) {
      op->type = WG_PTR;
      SetKnown(op, op->offset);
      return;
    }
    bool constant = sg->type == WG_C_INT || sg->type == WG_C_PTR || (s == 1 && IntegerType(type));
    if (!slot && size && off + size > len) BAD(root);
    int64_t v;
    if (constant && ReadConstant(m, type, &v)) {
      SetKnown(op, v);
      return;
    }
    op->addrmode = AM_ABS;
    return;
  }
  if (!slot && off + 8 > len) BAD(root);
  if (s == 1 || sg->type == WG_C_PTR) {
    // A constant pointer: read now.
    char* p;
    memcpy(&p, m, sizeof p);
    op->addr = p;
    op->offset = (int64_t) reinterpret_cast<intptr_t>(p);
    op->addrmode = AM_ABS;
    return;
  }
  if (root->nbase >= VG_NBASEDESC) BAD(root);
  OPDESC* b = &root->basedesc[root->nbase++];
  memset(b, 0, sizeof *b);
  b->object = object;
  b->type = WG_PTR;
  b->modifier = (uint16_t)(cls & ~OPC_DEREF);
  b->addrmode = AM_ABS;
  b->offset = op->offset;
  b->addr = m;
  b->basereg = -1;
  op->addrmode = AM_BASED;
  op->base = b;
  op->offset = 0;
  op->addr = nullptr;  // where the data lies is known only at run time
}

// Decodes A, B and R of an instruction (init_pinst).
void InitPinst(VGSEGHD* root, PINST* p, OPDESC* a, OPDESC* b, OPDESC* r) {
  for (OPDESC* o : {a, b, r}) {
    memset(o, 0, sizeof *o);
    o->basereg = -1;
  }
  const IINFO* row = &iinfo[p->opcode];
  uint64_t m = p->modifier;
  if (row->flags & IIF_RLIT) m |= WGRLIT;
  if (row->flags & IIF_ALIT) m |= WGALIT;
  if (row->sizeop == 24) {
    int bt = p->type;
    if (row->flags & IIF_BLONG) {
      bt = WG_LONG;
      if (p->b == 0) m |= WGBLIT;
    }
    if ((m & WGBLIT) || p->b) InitOperand(root, b, p->b, bt, ClassBits(m, kB), OPC_VARY);
  }
  if (row->sizeop >= 16) {
    int at = (row->flags & IIF_APTR) ? WG_PTR : p->type;
    if ((m & WGALIT) || p->a) InitOperand(root, a, p->a, at, ClassBits(m, kA), OPC_VARY);
  }
  if (row->sizeop >= 8) {
    int rt = (row->flags & IIF_RTYPE) ? (int)(row->flags & IIF_RTYPE) : p->type;
    int defmode = (row->flags & IIF_RFIXED) ? OPC_FIXED : OPC_VARY;
    if ((m & WGRLIT) || p->r) InitOperand(root, r, p->r, rt, ClassBits(m, kR), defmode);
  }
}

// Closes the instruction (term_pinst).
void TermPinst(VGSEGHD* root, PINST* p) {
  if (root->excpatch) BAD(root);
  const IINFO* row = &iinfo[p->opcode];
  if (row->flags & IIF_FORGETALL)
    rclrall(root);
  else if (row->flags & IIF_FORGETRAX)
    rclr(root, R_RAX);
  for (int r = 0; r < VG_NREGS; ++r) root->regs[r].usage = 0;
  for (OPDESC* o : {&root->opa, &root->opb, &root->opr}) {
    frop(root, o->base);
    frop(root, o->index);
    memset(o, 0, sizeof *o);
    o->basereg = -1;
  }
  root->ipcount = 0;
  root->nbase = 0;
  root->excpatch = nullptr;
}

// Double arithmetic that tests its operands for missing values needs the
// missing-value exit, which only streams opened with flag 0x1 or 0x2 have.
bool NeedsMissingExit(VGSEGHD* root, const PINST* p) {
  if (root->flags & (WG_RESTART | WG_MISSEXIT)) return false;
  if (p->type != WG_DOUBLE) return false;
  switch (p->opcode) {
    case ADD_:
    case SUB_:
    case MUL_:
    case DIV_:
    case MOD_:
      return ((root->opa.modifier & OPC_PRESENT) && !(root->opa.modifier & OPC_NOMIS)) ||
             ((root->opb.modifier & OPC_PRESENT) && !(root->opb.modifier & OPC_NOMIS));
    case NEG_:
      return (root->opa.modifier & OPC_PRESENT) && !(root->opa.modifier & OPC_NOMIS);
    default:
      return false;
  }
}

// The next instruction to translate after *p (INVALID_ slots skipped).
PINST* Next(VGSEGHD* root, PINST* p) {
  do {
    vgnexti(root, &p);
  } while (p && p->opcode == INVALID_);
  return p;
}

}  // namespace

extern "C" {

void vvgassert(VGSEGHD* root, int lineno) {
  xpslog("%1zAssertion failed at line %d of file %s.", lineno, "vvgcodegen");
  if (root && root->translating)
    xpslog("%3zProcessing ICODE number %d; next address is %08lx.", root->Icnt,
           (unsigned long)(uintptr_t)root->cp);
  vvgnever(root, "vvgassert halted CODEGEN");
}

int32_t vvgcodegen(VGSEGHD* root) {
  // Setup.
  for (int r = 0; r < VG_NREGS; ++r) {
    root->regs[r].flags = 0;
    root->regs[r].usage = 0;
    root->regs[r].cond = 0;
    root->regs[r].ophead.next = nullptr;
  }
  for (OPDESC* o : {&root->opa, &root->opb, &root->opr}) {
    memset(o, 0, sizeof *o);
    o->basereg = -1;
  }
  memset(root->basedesc, 0, sizeof root->basedesc);
  memset(root->iparms, 0, sizeof root->iparms);
  root->nbase = root->ipcount = 0;
  root->excpatch = nullptr;
  root->dont_track_regs = 0;
  bool dump = wgoption(WGO_DUMP) || wgoption(WGO_LISTING);
  if (wgoption(WGO_LISTING)) root->diss = 3;
  root->cp = root->curcode;
  root->code.firstStmt = root->stmtid_tbl;
  hgcginit(root);

  // First pass: every instruction to its generator.
  PINST* cur = Next(root, nullptr);
  if (root->diss) xpslog("vvgcodegen: START LOOP: ROOT=0x%p CIPTR=0x%p", (void*)root, (void*)cur);
  int inum = 0;
  while (cur) {
    PINST* nxt = Next(root, cur);
    PINST local;
    memset(&local, 0, sizeof local);
    memcpy(&local, cur, (size_t)(PINST_HDR + iinfo[cur->opcode].sizeop));
    root->pnext = nxt;
    root->Icnt = ++inum;
    root->translating = 1;
    if (dump) vvgdmpicode(inum, &local, nullptr);
    if (local.opcode == IPARM_) {
      if (root->ipcount >= 2) BAD(root);
      IPDESC* ip = &root->iparms[root->ipcount];
      ip->inst = local;
      InitPinst(root, &local, &ip->a, &ip->b, &ip->r);
      ++root->ipcount;
    } else {
      InitPinst(root, &local, &root->opa, &root->opb, &root->opr);
      if (NeedsMissingExit(root, &local)) {
        xpslog("%1zvvgcodegen: double arithmetic in a code stream opened without flag 0x1 or 0x2.");
        BAD(root);
      }
      VGGENF gen = codefuncs[local.opcode];
      if (!gen) BAD(root);
      gen(root, &local);
      TermPinst(root, &local);
    }
    root->curcode = root->cp;
    cur = nxt;
  }
  root->pnext = nullptr;
  if (root->parms || root->ipcount) BAD(root);  // arguments or areas nobody took
  root->translating = 0;

  // A routine that ends without TERM_ returns 0.
  emit_r_r(root, I_XOR, R_RAX, R_RAX, IF_DWORD);
  bout(root, TRG_JMP, 5, I_JMP, 0)->block = 0;

  // Second pass: sizes and offsets.
  cpyb(root);
  if (root->diss) xpslog("vvgcodegen: END LOOP: ROOT=0x%p CIPTR=0x%p", (void*)root, (void*)nullptr);
  int nblk = root->cbn;
  int* offs = static_cast<int*>(alcmem(root, (long)(nblk + 1) * (long)sizeof(int)));
  if (!offs) vvgnomem(root);
  root->blk_offs = offs;
  long total = 0, ninst = 0, ntrg = 0;
  int i = 0;
  for (BLK* b = root->fblk; b; b = b->link, ++i) {
    if (i >= nblk) BAD(root);
    offs[i] = (int)total;
    int sz = get_codesize_for_block(root, b);
    b->nbytes = (int16_t)sz;
    ninst += b->nloc;
    total += sz;
    if (b->out) {
      total += b->out->maxlen;
      ++ntrg;
    }
    if (total > 0x7FFFFF00L) BAD(root);
  }
  if (i != nblk) BAD(root);
  offs[nblk] = (int)total;

  // The code block: a mapping of its own, read-write while it is written
  // (hscgmalloc maps code memory read-write).
  long rounded = (total + 7) & ~7L;
  long alloc = rounded + 64;
  XMPOOL* pool = xmpoolc(alloc, 0x4000, XM_MARKREL | XM_CODEMEM);
  char* mem = pool ? static_cast<char*>(xmalloc(pool, alloc, 0)) : nullptr;
  if (!mem) {
    xmpoold(pool);
    return WG_RC_NOMEM;
  }
  memset(mem, 0xCC, (size_t)alloc);
  root->codepool = pool;
  root->codemem = mem;
  root->codelen = alloc;
  root->curcode = root->stcode = root->code.c_start = mem;
  root->code.c_end = mem + rounded;
  if (root->diss) xpslog("Code size = %d", (int)rounded);

  // Label, entry and exit addresses.
  for (LABEL_ADDRESSES* l = root->labels; l; l = l->next) {
    TRG* t;
    memcpy(&t, l->address, sizeof t);
    if (!t || t->block < 0 || t->block >= nblk) BAD(root);
    char* a = mem + offs[t->block];
    memcpy(l->address, &a, sizeof a);
  }
  if (root->real_entry < 0 || root->real_entry >= nblk || root->blk_miscont >= nblk ||
      root->blk_miss >= nblk)
    BAD(root);
  char* entry = mem + offs[root->real_entry];
  root->term_entry = mem + offs[0];
  root->vg_except_miscont = mem + offs[root->blk_miscont];
  root->miss_entry = root->blk_miss ? mem + offs[root->blk_miss] : nullptr;
  if (root->diss) {
    xpslog("ENTRYPOINT=0x%p", (void*)entry);
    xpslog("TERM_ENTRY=0x%p", root->term_entry);
    xpslog("VG_EXCEPT_MISCONT=0x%p", root->vg_except_miscont);
  }

  // Encoding, block by block; statement rows get the address of the first
  // instruction at or after their place.
  WG_STMTID* rows = root->stmtid_tbl;
  long nrows = root->stmtid_cnt;  // the real rows are 1 .. nrows - 1
  long nextrow = 1;
  char* cp = mem;
  i = 0;
  for (BLK* b = root->fblk; b; b = b->link, ++i) {
    if (root->diss & 1) xpslog("Block__%d", i);
    INST* in = blkinst(b);
    char* start = cp;
    for (int k = 0; k < b->nloc; ++k) {
      while (rows && nextrow < nrows &&
             (rows[nextrow].block < i || (rows[nextrow].block == i && rows[nextrow].offset <= k))) {
        rows[nextrow].codeaddr = cp;
        ++nextrow;
      }
      root->cp = cp;
      cp += gencode(root, &in[k], GC_FINAL, reinterpret_cast<unsigned char*>(cp));
    }
    if (cp - start != b->nbytes) BAD(root);  // the final encoding must match the layout
    if (b->out) {
      if (cp + b->out->maxlen > mem + rounded) BAD(root);
      cp += otrg(root, offs, b->out, cp - mem, reinterpret_cast<unsigned char*>(cp));
    }
  }
  while (rows && nextrow < nrows) rows[nextrow++].codeaddr = cp;
  if (cp != mem + total) BAD(root);
  root->cp = cp;
  if (root->diss) {
    // The code exists only now that it is laid out: list its bytes as
    // they were written, beside the records listed above.
    xpslog("vvgcodegen: finished code of code stream header at 0x%p", (void*)root);
    vgdisasm(root, reinterpret_cast<const unsigned char*>(mem), (long)total);
    xpslog("Number of instructions = %d, for %d bytes of mem", (int)ninst,
           (int)(ninst * (long)sizeof(INST)));
    xpslog("Number of blocks = %d, for %d bytes of mem", nblk, (int)(nblk * (long)sizeof(BLK)));
    xpslog("Number of trgs = %d, for %d bytes of mem", (int)ntrg, (int)(ntrg * (long)sizeof(TRG)));
  }
  if (rows && nrows > 0) root->code.lastStmt = &rows[nrows - 1];
  root->entrypoint.execfunc = reinterpret_cast<int (*)(VGSEGHD*)>(entry);
  hgrlsmem(root);
  return 0;
}

}  // extern "C"
