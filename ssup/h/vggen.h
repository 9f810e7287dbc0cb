// Translation of a stream's intermediate code: the driver, the prologue and
// frame of a generated routine, the per-opcode generators and what they
// share (labels, branches, the truth test), binding's internals and the
// exits out of a running routine.
//
// Frame of a running routine (higher to lower addresses): the caller's
// return address; the saved RBP (RBP points here); saved R15, R14, R13,
// R12, RBX; 8 + `stack_size` bytes, whose first 8 are padding, the outgoing
// stack arguments of FUNC_ starting at RSP.  Each LINK_ level adds a return
// address and another 8 + `stack_size` bytes.  `stack_size` is a multiple
// of 16, so RSP is a multiple of 16 at every call out.
//
// The routine is entered with the stream as its only argument and returns
// an int in EAX; it reaches every object, routine and stream field through
// its absolute address.  It writes the stream's `sp_restore`, `basereg`,
// `sp_reset` and `fault_addr`, so a stream runs on one thread at a time.
//
// Everything here runs under the code generator's lock, taken by wgbind;
// internal errors end generation through vvgassert (the client's jump
// buffer with 0x8004009f, or the request is abandoned).  Frames between the
// client's jump buffer and those jumps hold nothing with a non-trivial
// destructor.
#pragma once

#include <csignal>
#include <cstdint>

#include "vg.h"

// A generator: called by the driver for one intermediate instruction, with
// the stream's opa, opb, opr decoded.
typedef void (*VGGENF)(VGSEGHD* root, PINST* pinst);

extern "C" {

// The generator of every opcode; null for an opcode that has none (the
// driver stops generation when it meets one).
extern const VGGENF codefuncs[WG_NOPCODES];

// Translates the stream's intermediate code into machine code: 0,
// 0x80010003 when the code memory cannot be had; internal errors do not
// return.  Called by wgbind after vvgprolog, with cglock held.
int32_t vvgcodegen(VGSEGHD* root);
// Lays down the routine's fixed blocks: the common exit (block 0), the
// resume block (flag 0x1), the missing-value exit (flags 0x1, 0x2) and the
// entry sequence, which the body follows.  0 or 0x80010003.
int32_t vvgprolog(VGSEGHD* root);

// Generators of the frame and of calls out.
void vvgterm(VGSEGHD* root, PINST* pinst);   // TERM_
void vvgreset(VGSEGHD* root, PINST* pinst);  // RESET_
void vvglink(VGSEGHD* root, PINST* pinst);   // LINK_
void vvgret(VGSEGHD* root, PINST* pinst);    // RET_
void vvgparm(VGSEGHD* root, PINST* pinst);   // PARM_
void vvgfunc(VGSEGHD* root, PINST* pinst);   // FUNC_
// Places the pending arguments of a FUNC_ (System V order; the seventh
// integer and the ninth double go to the stack; RAX = XMM registers used).
void vvgpushem(VGSEGHD* root);
// Calls of run-time routines on char operands: routine(data1, len1, data2,
// len2); routine(desc1, desc2); routine(desc1, desc2, desc3).  The int
// result is in RAX, sign-extended; every register is forgotten.
void call_str(VGSEGHD* root, void* routine, OPDESC* op1, OPDESC* op2);
void call_strdesc2(VGSEGHD* root, void* routine, OPDESC* op1, OPDESC* op2);
void call_strdesc3(VGSEGHD* root, void* routine, OPDESC* op1, OPDESC* op2, OPDESC* op3);

// Labels, statement markers and branches.
void vvglabel(VGSEGHD* root, PINST* pinst);  // LABEL_
void vvgopid(VGSEGHD* root, PINST* pinst);   // OPID_, STMTID_
void vvgmark(VGSEGHD* root, PINST* pinst);   // MARK_: nothing
void vvgdrop(VGSEGHD* root, PINST* pinst);   // DROP_: nothing
// Tests op for truth; returns the condition (5) under which it is true.
// flags: 1 a missing value is false, 4 forget op's register afterwards.
int testz(VGSEGHD* root, OPDESC* op, int flags);
// A jump (I_JMP), conditional jump (I_JCC with cond) or call (I_CALL) to
// the label or address operand op.
void brlab(VGSEGHD* root, int inst, int cond, OPDESC* op);
// Encodes an exit branch at layout: offsets of the blocks, the branch, the
// position of the branch within the code and where its bytes go.  Returns
// the length written (the branch's maxlen).
int otrg(VGSEGHD* root, const int* offsets, TRG* trg, long position, unsigned char* out);

// Moves, strings and record operations.
void vvgmove(VGSEGHD* root, PINST* pinst);     // MOV_
void vvgcat(VGSEGHD* root, PINST* pinst);      // CAT_
void vvgpad(VGSEGHD* root, PINST* pinst);      // PAD_
void vvgsmear(VGSEGHD* root, PINST* pinst);    // SMEAR_
void vvgmovegen(VGSEGHD* root, PINST* pinst);  // MOVEGEN_
void vvgcmpgen(VGSEGHD* root, PINST* pinst);   // CMPGEN_
void vvgtrans(VGSEGHD* root, PINST* pinst);    // TRANS_

// String primitives.  inst is I_CMPS (compare from with to), I_MOVS (move
// from to to), I_SCAS (compare to with the repeated value) or I_STOS (fill
// to with the value); str_con returns 1 when it emitted an unrolled
// compare.  The REP compares compute source minus destination, the
// unrolled ones destination minus source: callers that need an ordering
// mirror their condition for the unrolled form.
int str_con(VGSEGHD* root, int inst, OPDESC* from, OPDESC* to, long n, int64_t value, int flags);
// The REP form for a constant n, RDI (and RSI) loaded; n < 0 and a
// byte-wise move or fill of 16 bytes or more are internal errors.
void rep_str(VGSEGHD* root, int inst, long n, int64_t value, int flags);
// The REP form for a count in RCX, RCX, RDI (and RSI) loaded and locked.
void rep_strv(VGSEGHD* root, int inst, int64_t value);
// RSI = data pointer of a, RDI = data pointer of b (both locked).
void init_str(VGSEGHD* root, OPDESC* a, OPDESC* b);
// reg = the shorter current length of a and b (the length fields at the
// offsets); 0 when both are empty, -3 when only a is, -1 when only b is.
void min_str(VGSEGHD* root, int reg, OPDESC* a, int offset_a, OPDESC* b, int offset_b);
// Moves `length` bytes from from to to.
void mov_var(VGSEGHD* root, OPDESC* from, OPDESC* to, OPDESC* length);
// Unlocks RSI and RDI.
void term_str(VGSEGHD* root);
// The displacement class of an offset: 0 none, 1 8 bits, 2 32 bits.
int dmod(VGSEGHD* root, int64_t offset);

// Reports an internal error of the instruction being translated.
// (Declared in vg.h: vvgassert.)

// Arithmetic.
void vvgoper(VGSEGHD* root, PINST* pinst);    // ADD_, SUB_, MUL_, DIV_, MOD_
void vvgneg(VGSEGHD* root, PINST* pinst);     // NEG_
void vvgmiss(VGSEGHD* root, PINST* pinst);    // MISS_
void vvgsum(VGSEGHD* root, PINST* pinst);     // SUM_
void vvgminmax(VGSEGHD* root, PINST* pinst);  // MIN_, MAX_
void vvgbitop(VGSEGHD* root, PINST* pinst);   // ANDB_, ORB_, XORB_
void vvgalign(VGSEGHD* root, PINST* pinst);   // ALIGN_
void vvgptrdif(VGSEGHD* root, PINST* pinst);  // PTRDIF_
void vvgaddr(VGSEGHD* root, PINST* pinst);    // ADDR_
// The missing-value test of a double operand that may be missing: a
// missing op goes to the routine's missing-value exit, whose answer 0
// comes back (with the substitute in XMM0) to the returned jump, which the
// caller points past the operation.  R15 holds the way back meanwhile.
TRG* missex(VGSEGHD* root, OPDESC* op);
// The restart point: LEA R15, [the returned record's target], which the
// caller points past the operation.
TRG* ldrst(VGSEGHD* root);

// Compares, logic and branches.
void vvgbcond(VGSEGHD* root, PINST* pinst);   // EQ_ ... GE_, BEQ_ ... BGE_
void vvgandor(VGSEGHD* root, PINST* pinst);   // AND_, OR_
void vvgnot(VGSEGHD* root, PINST* pinst);     // NOT_
void vvgbft(VGSEGHD* root, PINST* pinst);     // BT_, BF_
void vvgbranch(VGSEGHD* root, PINST* pinst);  // BR_
void vvgbovfl(VGSEGHD* root, PINST* pinst);   // BTOVFL_, BFOVFL_
void vvgbrmask(VGSEGHD* root, PINST* pinst);  // BTM_, BFM_
// The condition of a compare-and-branch or relational opcode (-1 for
// another opcode); 1 for the six relational opcodes.
int branches_mapper(int icode);
int relops_mapper(int icode);
int opcode_is_relop(int icode);

// Numeric conversions.
void vvgcvb(VGSEGHD* root, PINST* pinst);  // CVB_
void vvgcvs(VGSEGHD* root, PINST* pinst);  // CVS_
void vvgcvi(VGSEGHD* root, PINST* pinst);  // CVI_
void vvgcvl(VGSEGHD* root, PINST* pinst);  // CVL_
void vvgcvd(VGSEGHD* root, PINST* pinst);  // CVD_

// Exits out of a running routine.
// Ends the routine running on the stream: it returns rc to its caller.
[[noreturn]] void vghstop(VGSEGHD* root, int rc);
// Continues the routine running on the stream at address, with the stack
// pointer of its innermost level (sp_restore).
[[noreturn]] void hghgoto(VGSEGHD* root, void* address);
// Stops the calling thread's running stream with 0x800400a0 (from the
// missing-value exit).
[[noreturn]] void hgdelmiss(void);

// The thread's running stream (null when none), and setting it.
VGSEGHD* vvggetcp(void);
int vvgsetcp(VGSEGHD* root);
// Ends the thread's innermost run of a routine (and puts back what the
// routines it called left linked) before a long jump out of it.
void vvgleaverun(void);

// The SIGFPE handler that the first wgbind installs: it offers the fault
// to the grouped aggregation of the thread, then to the fault callback of
// the thread's running stream, and redirects the thread as it answers.
void vvgexcept(int signo, siginfo_t* si, void* arg);
// The first say on a SIGFPE that vvgexcept takes: non-zero when the fault
// is one that a higher layer takes over (the grouped aggregation of the
// thread, which masks the exception in the interrupted context), and the
// thread then goes on at once.  The server registers it at its start-up
// (qvhooks); while none is registered every fault goes to the running
// stream.
typedef int (*vg_fpehook_t)(void* context);
extern vg_fpehook_t vgfpehook;
// Unblocks signo in the calling thread.
void SigRestore(int signo);

}  // extern "C"

// Flags of str_con and rep_str.
#define STR_REP 1     // the string-instruction form
#define STR_UNROLL 2  // the unrolled form
#define STR_CONT 4    // RDI (and RSI) hold the addresses already
#define STR_BYTE 8    // byte by byte (order-preserving compares)

// Status codes of running generated code.
#define WG_RC_FAULT ((int32_t)0x8001000f)    // an arithmetic fault abandoned the request
#define WG_RC_MISSING ((int32_t)0x800400a0)  // a missing value was refused
#define WG_RC_SIGACT ((int32_t)0x80010005)   // the SIGFPE handler cannot be installed
