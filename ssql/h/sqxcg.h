// Code generation (ssql/src/codegen/): a plan's expressions and row moves
// compiled into one code stream (sqlcg, sqlcgexp), and the executor's side of
// it: binding the stream and the run-time routines compiled code calls.
//
// The statement's code-generation record (`codegen` of SQL_GCB): the code
// stream of its compiled expressions and row moves, the shared objects
// every routine uses and the scratch words of a running routine.  Made by
// the plan's code generation, bound on the first execution, ended by the
// executor's terminate pass and released when the statement ends.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "hscheck.h"
#include "wg.h"

struct SQL_GCB;
struct SQLOP;
struct SQSTEP;
struct SQXSYM;
struct VGSEGHD;
struct XMPOOL;
struct VALSTACK;

struct SQXCG {
  char ike[8];        // "SQXCGstr"
  SQL_GCB* gcb;
  VGSEGHD* xgp;       // the code stream; none after a failure or release
  void* jumphere;     // native address the stream's entry jumps to
  void* movetarg;     // target buffer of the row move being run
  int32_t threads;    // routines made, numbered from 1
  XMPOOL* pool;       // code blocks
  struct {
    int32_t num, chr, ppp, lab, cnum, cppp;
  } seg;
  struct {
    uint64_t zero, one, missing, blank;
    uint64_t dsflag, dsfrc;
    uint64_t cgp;
    uint64_t dsferr;
    int32_t dsferrmodr;
    uint64_t gcb;
    int32_t gcbmodr;
    uint64_t tcb;
    int32_t tcbmodr;
    uint64_t fnc[12];
  } obj;
  struct {
    void* err;     // error label of the function call in progress
    int32_t flag;  // 1 while a function call in generated code runs
    int32_t rc;    // result of the last support-routine or function call
  } dsf;
};

// One compiled routine.
struct SQXCG_THREAD {
  int32_t thread;
  void* opid;
  void* start;  // native start address, written when the stream is bound
  // Set by the code generator when the routine only moves and compares
  // values (columns and literals, no arithmetic): it raises no arithmetic
  // fault and runs with the thread's traps as they are (sqxcgnofault).
  int32_t nofault;
};

// One subquery called from generated code (in the spare slot of its SUBC,
// SUBA or LKUP node).
struct SQXCG_SUBQ {
  void* resume;  // where the suspended routine continues
  void* blk;     // its code block
  VALSTACK* val; // receives the subquery's value
  int32_t valn;
  int32_t norows;  // 1 when the subquery produced no rows
};

// The twelve external slots of the support routines, in slot order.
enum : int32_t {
  SQXCG_CONTAINS, SQXCG_SOUNDSLIK, SQXCG_SQXLKUP, SQXCG_LIKEPAT, SQXCG_POW_XYR, SQXCG_SQ_PROLOG,
  SQXCG_PUTNUM, SQXCG_OUTPUTCHAR, SQXCG_INPUTNUM, SQXCG_INPUTCHAR, SQXCG_FUNC_RC, SQXCG_SQXLKUPM,
  SQXCG_NFNC
};

// Values of `interp` of a step suspended for a subquery: which evaluator
// stopped, so that the resume goes back to the same one.
#define SQX_INTERP_NONE 0
#define SQX_INTERP_INTERPRETER 1
#define SQX_INTERP_ROUTINE 2

// ------------------------------------------------------------ generation
// Compiles the statement's row moves (and, unless the NOCODEGEN option is
// set, its expressions) into one code stream hung in `codegen`: 0, or 1
// with the status logged and no stream.
int32_t sqlcg(SQL_GCB* gcb);
// A new routine: its number is ++threads and a label at its `start` is
// placed, so that what is emitted next belongs to it.
int32_t cg_newthread(SQL_GCB* gcb, SQXCG* cg, SQXCG_THREAD** cgt);
// An operand for a fixed address: a pointer constant read through (opcodes
// 2 and 31) or the address as an immediate (others), for operand position
// abr 1 (a), 2 (b) or 3 (r).
int32_t addrptr(SQXCG* cg, void* addr, uint64_t* obj, int32_t* mod, int32_t abr, int32_t opcode);
// A pending move of a row-move routine.
struct MOVBLK {
  int32_t f_seg;  // source slot 0 to 7; -1 none
  int64_t f_off;
  int64_t t_off;
  int64_t len;
};
// Step u's row-move routine (none for a step without a row, or whose row is
// the row counter alone); src[0..7] stand for u's source slots, targ for
// `movetarg`.
int32_t cg_movgen(SQL_GCB* gcb, SQSTEP* u, SQXCG* cg, VGSEGHD* xgp, const uint64_t* src,
                  uint64_t targ);
// Emits the pending move when it has a source and a length.
int32_t cg_emitmov(VGSEGHD* xgp, const uint64_t* src, uint64_t targ, const MOVBLK* prev);

// ------------------------------------------------------------ running
// Binds the statement's code before the first row: 0 bound or nothing to
// bind, 1 failure.
int32_t sqxcgbd(SQL_GCB* gcb);
// Releases the stream and the block pool, clears `codegen`.
void sqxcgcl(SQL_GCB* gcb);
// Copies step u's current row into dbuf through its row-move routine
// (nothing when it has none).
void sqxotb2(SQSTEP* u, char* dbuf);
// Evaluates a predicate: 0 true, 2 false, 3 suspended for a subquery,
// negative an error (reported).  An empty expression is true and leaves a
// missing number on the value stack.
int32_t sqxexpr(SQSTEP* step, SQLOP* expr);
// Continues the evaluation of `step` that stopped for a subquery, in the
// evaluator that stopped.
int32_t sqxexpc(SQSTEP* step);
// Runs an assignment list (ASGN children: target SYM leaf, value): 0 done,
// 3 suspended (resumed at the same assignment by the next call), -3 error.
int32_t sqxasgn(SQSTEP* step, SQLOP* t);
// A hold of the statement's code over a batch of rows (the rows of a sort
// bin pulled from a filter): what does not change from row to row is set up
// once, by sqxcghold, and undone once, by sqxcgrelease: the thread's trap
// setting read and the register routines run with computed, one restore
// record linked, and the stream held (wgexhold), so that a run costs
// setting the running stream and a call of the routine.  Each row switches
// the floating-point traps on (sqxcgenter) before its routines (a filter's
// lists, condition and row move) and back (sqxcgleave) after them: nothing
// but compiled routines may run between the two (the interpreter and the
// steps run with the thread's own traps), while steps may run between
// sqxcgleave and the next sqxcgenter.  An abandoned request puts the
// thread's traps and running stream back.  One thread's; holds nest.  A
// hold of the code that the thread holds already (a step's pull held over
// its whole run, and the rows of a filter below it) is a nested one: it
// takes the register values of the hold it is in and holds nothing of its
// own (its restore record alone is linked, for an abandon caught inside
// the outer hold), so that it costs a few stores; its release only
// switches the traps back when it is still entered, and the outer hold
// ends the rest.
struct SQXCGHOLD {
  HS_ABORTRST rst;  // first: the record the abandon hands back
  unsigned before;  // the register the routines' leave puts back
  unsigned on;      // the register the routines run with
  SQXCGHOLD* outer;   // the thread's entered hold when this one began
  SQXCGHOLD* within;  // the thread's innermost hold when this one began
  const void* code;   // the statement's code stream held, or null
  WGEXHOLD run;     // the stream held running, when `held`
  int32_t held;
  int32_t nested;   // taken inside a hold of the same code
};
// Begins a hold of the statement's code, with the thread's own traps.
void sqxcghold(SQL_GCB* gcb, SQXCGHOLD* h);
void sqxcgenter(SQXCGHOLD* h);
void sqxcgleave(SQXCGHOLD* h);
// Ends the hold (after sqxcgleave, or with the traps on).
void sqxcgrelease(SQXCGHOLD* h);
// Runs, inside an entered hold (sqxcgenter), for each of `n` rows: step
// u's source slot `slot` pointed at the row (from `in`, at a stride of
// `instride`), the routines of the compiled assignment lists `lists` (absent
// ones skipped), then u's row move into `out` (at a stride of
// `outstride`): as sqxasgn on each list and sqxotb2, row after row.  0, or
// the first list's failure (-3, or SQX_RC_INTERNAL for a list that is not
// compiled or a suspension).
int32_t sqxcgrows(SQSTEP* u, SQLOP* const* lists, int32_t nlists, int32_t slot, const char* in, int64_t instride,
                  char* out, int64_t outstride, int32_t n);
// True when the calling thread holds the statement's code (a hold begun
// and not ended): another thread may then not run it.
bool sqxcgholding(const SQL_GCB* gcb);
// True when `t` is absent or its routine raises no arithmetic fault (its
// SQXCG_THREAD's `nofault`): such routines run without switching the
// traps, inside a hold or not.
bool sqxcgnofault(const SQLOP* t);
// The thread's count of trap switches around single routines (a routine
// run outside an entered hold switches the traps on and back: one).
uint64_t sqxcgswitches();
// The stream's arithmetic-fault callback.
int sq_matherr(int typ, double* res, jmp_buf* jmp, void** lbl, long zero, void* usrp);


// ------------------------------------------------------------ expressions
// Value kinds of nodes while code is generated (kept in `tag`).
#define SQXCG_KCHAR 1
#define SQXCG_KNUM 2
#define SQXCG_KLOG 4

// The code block of one compiled node (from the code-generation pool).
struct SQXCG_BLK {
  SQLOP* op;
  SQXCG_BLK* pb;
  uint64_t res;   // result object; 0 for logical nodes
  int64_t early;  // 1 ETRUE, 2 EFALSE
  int64_t flags;  // labels owned: 1 LTRUE, 2 LFALSE, 4 LEXIT, 8 L1, 16 L2;
                  // 0x100 the result is a varying character value
  uint64_t true_, false_, exit;
  uint64_t l1, l2, l3;
  uint64_t p1;
  uint64_t t1;
  int32_t t1mod;
};
#define SQXCG_ETRUE 1
#define SQXCG_EFALSE 2

// Compiles the predicates (children 2, 3) and assignment lists (5, 6) of
// step u that code generation handles; the others keep no routine and are
// interpreted.  0.
int32_t cg_expr(SQL_GCB* gcb, SQSTEP* u, SQXCG* cg, VGSEGHD* xgp, const uint64_t* src);
// Emits the routine of expression `cgen`, child step_i of u's node, and
// hangs it in cgen->cg.  0.
int32_t cg_emit(SQL_GCB* gcb, SQSTEP* u, SQLOP* cgen, SQXCG* cg, VGSEGHD* xgp, const uint64_t* src,
                int32_t step_i);

// ------------------------------------------------------------ support routines
// Called from generated code; character values arrive as descriptors.
struct X_STRING;
struct SQLSYM;
int32_t contains(const X_STRING* pa, const X_STRING* pb);
int32_t soundslik(const X_STRING* pa, const X_STRING* pb);
int32_t likepat(SQLOP* op, const X_STRING* a, const X_STRING* b);
void pow_xyr(double a, double b, double* res);
void sq_prolog(SQSTEP* ostep, SQLOP* subq, VALSTACK* val);
int32_t putnum(SQL_GCB* gcb, SQLOP* t, SQLSYM* fnc, const SQLOP* fmt, double in, X_STRING* pout);
int32_t outputchar(SQL_GCB* gcb, SQLOP* t, SQLSYM* fnc, const X_STRING* pin, X_STRING* pout);
int32_t inputnum(SQL_GCB* gcb, SQLOP* t, SQLSYM* fnc, const SQLOP* fmt, const X_STRING* pin,
                 double* out);
int32_t inputchar(SQL_GCB* gcb, SQLOP* t, SQLSYM* fnc, const SQLOP* fmt, const X_STRING* pin,
                  X_STRING* pout);
// One call of a library function from generated code: the function, the
// places its arguments are copied to before the call (the parameter block
// points at them).
struct SQXCG_FN {
  SQLSYM* fnc;
  int32_t n;
  double* num;
  X_STRING* chr;
};
// Calls the function with the floating-point traps masked; a non-zero
// status, or a fault seen after the call (status 256), goes to func_rc.
// Its result is the status.
int32_t sqxcgfn(SQXCG_FN* h, void* res);
// Copies a character argument's descriptor to where the function reads it.
void sqxcgcarg(X_STRING* to, const X_STRING* from);
// A function's failure: its one message, its result made missing (numeric)
// or one blank (character; SUBSTR keeps its result).  0.
int32_t func_rc(int32_t rc, SQLSYM* fnc, void* res);
// A format's failure: the output filled with '*' and the function's one
// message.
void char_rc(int32_t rc, SQLSYM* fnc, X_STRING* out);
