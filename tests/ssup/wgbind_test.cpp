// Generated routines built through wgemit, bound and run for real: the
// calling convention towards C callees, results, folded constants and
// pointers, the frame's opcodes, statement rows, the SIGFPE installation
// count, and what stops generation.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hscheck.h"
#include "wgrun.h"
#include "xm.h"

extern "C" {
// Callees: each records its arguments (integers and doubles apart, in
// order) and counts its calls; the probe_ stubs in front of them record
// the stack pointer and AL at the call.
long gInts[16];
// SetUp clears gInts, gDbls and gCalls before each test. gPtrs, gFault, gSeen and gStream are not
// cleared there, so a test that depends on one of them sets it first or has its callee write it.
double gDbls[16];
void* gPtrs[4];
int gCalls;
// Chooses at run time whether wgt_divide faults, so one bound routine can be run once with the
// fault and again without it.
int gFault;
VGSEGHD* gSeen;
VGSEGHD* gStream;

// The answer contains g, the one argument that no longer fits in the six integer registers. A
// wrong stack argument therefore shows up in the routine's result as well as in gInts.
int wgt_take7(int a, int b, int c, int d, int e, int f, int g) {
  const long v[] = {a, b, c, d, e, f, g};
  for (int i = 0; i < 7; ++i) gInts[i] = v[i];
  ++gCalls;
  return 700 + g;
}
int wgt_take8(int a, int b, int c, int d, int e, int f, int g, int h) {
  const long v[] = {a, b, c, d, e, f, g, h};
  for (int i = 0; i < 8; ++i) gInts[i] = v[i];
  ++gCalls;
  return 800 + h;
}
int wgt_take4(int a, int b, int c, int d) {
  const long v[] = {a, b, c, d};
  for (int i = 0; i < 4; ++i) gInts[i] = v[i];
  ++gCalls;
  return 400;
}
// XMM0 to XMM7 carry a to h, so only i comes from the stack.
int wgt_take9d(double a, double b, double c, double d, double e, double f, double g, double h,
               double i) {
  const double v[] = {a, b, c, d, e, f, g, h, i};
  for (int k = 0; k < 9; ++k) gDbls[k] = v[k];
  ++gCalls;
  return 900;
}
int wgt_take10d(double a, double b, double c, double d, double e, double f, double g, double h,
                double i, double j) {
  const double v[] = {a, b, c, d, e, f, g, h, i, j};
  for (int k = 0; k < 10; ++k) gDbls[k] = v[k];
  ++gCalls;
  return 1000;
}
// The seven integers and nine doubles use up the six integer registers and the eight XMM registers
// separately. i7 and d9 are left over and lie on the stack in that order, although d7 and d8 stand
// between them in the list.
int wgt_mixed(int i1, double d1, int i2, double d2, int i3, double d3, int i4, double d4, int i5,
              double d5, int i6, double d6, int i7, double d7, double d8, double d9) {
  const long iv[] = {i1, i2, i3, i4, i5, i6, i7};
  const double dv[] = {d1, d2, d3, d4, d5, d6, d7, d8, d9};
  for (int k = 0; k < 7; ++k) gInts[k] = iv[k];
  for (int k = 0; k < 9; ++k) gDbls[k] = dv[k];
  ++gCalls;
  return 1600;
}
// A variadic callee relies on AL as an upper bound of the XMM registers used. Its entry code may
// skip saving those registers when AL is 0, and va_arg would then read stale doubles.
double wgt_varsum(int n, ...) {
  va_list ap;
  va_start(ap, n);
  double s = 0;
  for (int i = 0; i < n; ++i) s += va_arg(ap, double);
  va_end(ap);
  ++gCalls;
  return s;
}
int wgt_count(void) { return ++gCalls; }
int wgt_take1(long x) {
  gInts[0] = x;
  return ++gCalls;
}
int wgt_take2p(void* a, void* b) {
  gPtrs[0] = a;
  gPtrs[1] = b;
  return ++gCalls;
}
// The value needs more than 32 bits: cut to an int it would be 5, so a caller that widens EAX as
// it does for int results loses the high part.
long wgt_retlong(void) { return 0x100000005L; }
int wgt_retneg(void) { return -5; }
// There is no return statement because control does not come back from wgstop: the routine ends
// with 77 and the calls after this one are skipped.
int wgt_stop(VGSEGHD* cp) {
  ++gCalls;
  wgstop(cp, 77);
}
int wgt_seecp(void) {
  gSeen = wggthrcp();
  return 0;
}
// The division is written in assembly because dividing by zero in C++ is undefined and need not
// produce an instruction at all. EAX is 1, cltd clears EDX and ECX is 0, so idiv raises SIGFPE.
// With gFault at 0 the function simply returns 3.
int wgt_divide(void) {
  int q = 3;
  if (gFault) __asm__ volatile("xor %%ecx, %%ecx\n\tmov $1, %%eax\n\tcltd\n\tidiv %%ecx" : "=a"(q) : : "rcx", "rdx");
  return q;
}
// Runs gStream from inside a routine. When gStream is the very stream that is running, this is the
// second entry that the in-use mark has to catch.
int wgt_reenter(void) {
  int r = 0;
  wgexec(gStream, 0, &r);
  return r;
}

// The parameter lists are left empty because the tests only take the addresses of these stubs. The
// generated code sets up the arguments, so the real signatures are those of the wgt_ callees.
void probe_wgt_take7();
void probe_wgt_take8();
void probe_wgt_take4();
void probe_wgt_take9d();
void probe_wgt_take10d();
void probe_wgt_mixed();
void probe_wgt_varsum();
void probe_wgt_count();
void probe_wgt_take1();
}

namespace wgbind_test {

class WgBindTest : public RoutineTest {
 protected:
  void SetUp() override {
    RoutineTest::SetUp();
    memset(gInts, 0, sizeof gInts);
    memset(gDbls, 0, sizeof gDbls);
    gCalls = 0;
    // -1 is neither the aligned answer 0 nor a count of XMM registers from 0 to 8, so a probe that
    // was not reached fails the checks instead of passing with an old value.
    gProbeAlign = gProbeAl = -1;
  }
};

TEST_F(WgBindTest, EmptyStreamReturnsZero) {
  Prog p = Open();
  ASSERT_EQ(Bind(p.s), 0);
  EXPECT_EQ(p.s->bound, 1);
  EXPECT_NE(p.s->entrypoint.execfunc, nullptr);
  EXPECT_EQ(Run(p.s), 0);
  EXPECT_EQ(Run(p.s), 0);
}

TEST_F(WgBindTest, TermReturnsItsCode) {
  Prog p = Open();
  int v = -9;
  // The routine holds the address of v, not its value, so a variable handed to Var has to stay
  // alive until the last run.
  p.TermVar(p.Var(&v));
  ASSERT_EQ(Bind(p.s), 0);
  EXPECT_EQ(Run(p.s), -9);
  v = 12345;  // a variable is read when the routine runs
  EXPECT_EQ(Run(p.s), 12345);

  Prog q = Open();
  q.TermLit(42);
  ASSERT_EQ(Bind(q.s), 0);
  EXPECT_EQ(Run(q.s), 42);
}

// One call per row: the argument types in list order ('i' int, 'd'
// double), the probe of the callee, its answer, and the bytes of stack
// arguments.
struct CallCase {
  const char* what;
  const char* types;
  void (*callee)();
  int answer;
  // Rounded up to a multiple of 16 to keep RSP aligned at the call: one stack argument takes 8
  // bytes but reserves 16, and two take exactly 16.
  long stack;
};

TEST_F(WgBindTest, CallsFollowTheCallingConvention) {
  const CallCase cases[] = {
      {"seven integers: the seventh at [RSP]", "iiiiiii", probe_wgt_take7, 700 + 7 * 11 - 3, 16},
      {"eight integers: two stack arguments", "iiiiiiii", probe_wgt_take8, 800 + 8 * 11 - 3, 16},
      {"nine doubles: the ninth at [RSP]", "ddddddddd", probe_wgt_take9d, 900, 16},
      {"ten doubles: two stack arguments", "dddddddddd", probe_wgt_take10d, 1000, 16},
      {"a mixed list in list order", "idididididididdd", probe_wgt_mixed, 1600, 16},
      {"four integers: no stack argument", "iiii", probe_wgt_take4, 400, 0},
  };
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.what);
    Prog p = Open();
    int ints[16];
    double dbls[16];
    int ni = 0, nd = 0;
    for (const char* t = c.types; *t; ++t) {
      if (*t == 'i') {
        // The values are 8, -19, 30, -41, 52, -63, 74 and 85. The changing signs show an argument
        // that is not sign-extended or that is swapped with its neighbour. The eighth would be -85
        // but is made positive again, because the table expects 800 + 8 * 11 - 3 = 885.
        ints[ni] = (ni + 1) * 11 - 3;
        if (ni % 2) ints[ni] = -ints[ni];
        if (ni == 6 || ni == 7) ints[ni] = (ni + 1) * 11 - 3;  // the stack ones positive
        p.Parm(WG_INT, p.Var(&ints[ni]));
        ++ni;
      } else {
        // Gives 0.75, 2.0, 3.25 and so on up to 12.0 for the tenth. These are exact in binary, so
        // the callee's copies can be compared with EXPECT_EQ.
        dbls[nd] = 1.25 * (nd + 1) - 0.5;
        p.Parm(WG_DOUBLE, p.Var(&dbls[nd]));
        ++nd;
      }
    }
    int res = 0;
    objloc r = p.Var(&res);
    // Func takes the Parm records emitted before it as its arguments and stores the result at r.
    // The TERM_ then reads r back, so the answer is checked both as the stored result and as the
    // routine's return code.
    p.Func(WG_INT, p.Fn((void*)c.callee), r);
    p.TermVar(r);
    ASSERT_EQ(Bind(p.s), 0);
    EXPECT_EQ(p.s->stack_size, c.stack);
    // SetUp runs once for the whole table, so the count has to be reset for each row.
    gCalls = 0;
    EXPECT_EQ(Run(p.s), c.answer);
    EXPECT_EQ(res, c.answer);
    EXPECT_EQ(gCalls, 1);
    for (int i = 0; i < ni; ++i) EXPECT_EQ(gInts[i], ints[i]) << "integer " << i + 1;
    for (int i = 0; i < nd; ++i) EXPECT_EQ(gDbls[i], dbls[i]) << "double " << i + 1;
    EXPECT_EQ(gProbeAlign, 0) << "the callee's stack is not 16-byte aligned";
    // Ten doubles give 8, since the last two are on the stack, and four integers give 0. The
    // convention asks only for an upper bound; the test pins the exact count.
    EXPECT_EQ(gProbeAl, nd < 8 ? nd : 8) << "AL: the XMM registers used";
  }
}

TEST_F(WgBindTest, VariadicCalleeSeesItsDoubles) {
  Prog p = Open();
  double d[3] = {1.5, 2.25, -0.75};
  double sum = 0;
  // The literal is the callee's n and has to match the number of doubles that follow. The sum 1.5
  // + 2.25 - 0.75 is exactly 3.0.
  p.Parm(WG_INT, 3, WGRLIT);
  for (double& x : d) p.Parm(WG_DOUBLE, p.Var(&x));
  p.Func(WG_DOUBLE, p.Fn((void*)probe_wgt_varsum), p.Var(&sum));
  p.TermLit(1);
  ASSERT_EQ(Bind(p.s), 0);
  EXPECT_EQ(Run(p.s), 1);
  EXPECT_EQ(sum, 3.0);
  EXPECT_EQ(gProbeAl, 3);
  EXPECT_EQ(gProbeAlign, 0);
}

TEST_F(WgBindTest, IntResultIsSignExtendedLongAsReturned) {
  Prog p = Open();
  int ri = 0;
  long rl = 0;
  p.Func(WG_INT, p.Fn((void*)wgt_retneg), p.Var(&ri));
  p.Func(WG_LONG, p.Fn((void*)wgt_retlong), p.Var(&rl));
  p.TermLit(0);
  ASSERT_EQ(Bind(p.s), 0);
  EXPECT_EQ(Run(p.s), 0);
  EXPECT_EQ(ri, -5);
  EXPECT_EQ(rl, 0x100000005L);
  // The int result is widened right after its call; the long one is not.
  std::vector<std::string> l = Listing(p.s);
  // Collects the instruction that follows each call. The size check comes before the indexing and
  // also proves that the listing holds exactly the two calls, in the order they were emitted.
  std::vector<std::string> after;
  for (size_t i = 0; i + 1 < l.size(); ++i)
    if (l[i].compare(0, 5, "call ") == 0) after.push_back(l[i + 1]);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0], "movsxd rax,eax");
  EXPECT_NE(after[1], "movsxd rax,eax");
}

TEST_F(WgBindTest, ConstantsAreFoldedPointersFollowed) {
  Prog p = Open();
  int k = 10, cur = 3, x = 1, y = 2;
  // Both pointers start at x, so after the bind only the way they were passed can make their
  // results differ.
  int* pv = &x;
  int* pc = &x;
  p.Parm(WG_INT, p.Con(&k));                // a client constant: read at bind
  p.Parm(WG_INT, p.Var(&cur));              // a client variable: read at run
  p.Parm(WG_INT, p.Var(&pv), WGRDEREF);     // through a pointer variable
  p.Parm(WG_INT, p.Con(&pc), WGRDEREF);     // through a constant pointer
  p.Func(WG_INT, p.Fn((void*)probe_wgt_take4));
  p.TermLit(0);
  ASSERT_EQ(Bind(p.s), 0);
  // All four sources change between the bind and the run. The arguments become 10, 30, 2 and 1:
  // the folded constant and the folded pointer keep their old values, the other two follow the
  // change.
  k = 20;
  cur = 30;
  pv = &y;
  pc = &y;
  EXPECT_EQ(Run(p.s), 0);
  EXPECT_EQ(gInts[0], 10);
  EXPECT_EQ(gInts[1], 30);
  EXPECT_EQ(gInts[2], 2);  // through the base descriptor: the new pointer
  EXPECT_EQ(gInts[3], 1);  // the pointer was read at bind
  // Only the pointer was folded, not the int behind it, so the new value of x is loaded on the
  // next run.
  x = 11;
  EXPECT_EQ(Run(p.s), 0);
  EXPECT_EQ(gInts[3], 11);
  // The constant is an immediate of the code.
  std::vector<std::string> l = Listing(p.s);
  // 0xa is the 10 that k held at bind, and EDI carries the first integer argument.
  EXPECT_NE(std::find(l.begin(), l.end(), "mov edi,0xa"), l.end());
}

TEST_F(WgBindTest, LiteralAndLongArguments) {
  Prog p = Open();
  // With WGRLIT the operand is the value itself and not a location. It is wider than 32 bits on
  // purpose: a 32-bit immediate would arrive as 0x3456789A.
  p.Parm(WG_LONG, (objloc)0x123456789ALL, WGRLIT);
  p.Func(WG_INT, p.Fn((void*)probe_wgt_take1));
  p.TermLit(0);
  ASSERT_EQ(Bind(p.s), 0);
  EXPECT_EQ(Run(p.s), 0);
  EXPECT_EQ(gInts[0], 0x123456789AL);
}

TEST_F(WgBindTest, InitRecordsBuildCharacterObjects) {
  Prog p = Open();
  int cs = -1;
  // Allocating character objects in segment cs yields locations of descriptors, which lie in the
  // next segment, cs + 1. The bytes themselves lie in cs: three elements of 5 at offsets 0, 5 and
  // 10, then the varying string at 15.
  ASSERT_EQ(wgsegi(p.s, WG_V_CHAR, &cs), 0);
  objloc fixed, vary;
  ASSERT_EQ(wgsegal(p.s, cs, WG_CHAR, 5, 3, &fixed), 0);
  ASSERT_EQ(wgsegad(p.s, cs, "abc", 3, WG_CHARV, 10, 1, &vary), 0);
  // A char argument passes its descriptor; with WGNODESC its data.
  p.Parm(WG_CHAR, fixed);
  p.Parm(WG_CHAR, vary + 0, WGNODESC);
  p.Func(WG_INT, p.Fn((void*)wgt_take2p));
  p.TermLit(0);
  ASSERT_EQ(Bind(p.s), 0);
  const char* data = p.s->segments[cs].address;
  const char* descs = p.s->segments[cs + 1].address;
  for (int i = 0; i < 3; ++i) {
    WGSTRING d;
    // The descriptor is copied out with memcpy, so the raw segment bytes are not read through a
    // pointer of another type. Descriptors of one array follow each other every 16 bytes.
    memcpy(&d, descs + wglocoff(fixed) + 16 * i, sizeof d);
    EXPECT_EQ(d.maxlen, 5) << i;
    EXPECT_EQ(d.curlen, 5) << i;
    EXPECT_EQ(d.data, data + 5 * i) << i;
  }
  EXPECT_EQ(std::string(data, 15), std::string(15, ' '));
  WGSTRING v;
  memcpy(&v, descs + wglocoff(vary), sizeof v);
  EXPECT_EQ(v.maxlen, 10);
  EXPECT_EQ(v.curlen, 3);
  EXPECT_EQ(v.data, data + 15);
  // The varying string keeps its current length of 3 while the rest of its 10 bytes is filled with
  // blanks.
  EXPECT_EQ(std::string(v.data, 10), "abc       ");
  EXPECT_EQ(Run(p.s), 0);
  EXPECT_EQ(gPtrs[0], descs + wglocoff(fixed));
  EXPECT_EQ(gPtrs[1], data + 15);
}

TEST_F(WgBindTest, StatementTableRows) {
  Prog p = Open();
  p.Emit(STMTID_, WG_INT, 0, 0, 0, 11);
  p.Func(WG_INT, p.Fn((void*)wgt_count));
  p.Emit(STMTID_, WG_INT, 0, 0, 0, 22);
  p.TermLit(0);
  // Two STMTID_ records plus one bounding row at each end make 4. A stream without statements
  // therefore counts 2.
  EXPECT_EQ(p.s->stmtid_cnt, 4);
  ASSERT_EQ(Bind(p.s), 0);
  WG_STMTID* rows = p.s->stmtid_tbl;
  ASSERT_EQ(p.s->stmtid_rows, 4);
  EXPECT_EQ(rows[0].codeaddr, nullptr);
  EXPECT_EQ(rows[1].stmtid, 11u);
  EXPECT_EQ(rows[2].stmtid, 22u);
  // The last row carries an address far above the code and the first row a null one, so the rows
  // ascend by address and every statement has a following row that ends it. firstStmt and lastStmt
  // leave room for this: lastStmt is row 2, the last real statement.
  EXPECT_EQ(reinterpret_cast<uint64_t>(rows[3].codeaddr), 0x0020000000000000ULL);
  EXPECT_EQ(p.s->code.firstStmt, &rows[0]);
  EXPECT_EQ(p.s->code.lastStmt, &rows[2]);
  // Each row holds the address of the first instruction of its statement.
  std::vector<DisLine> l = Objdump(Code(p.s));
  // Matches only when the address is exactly the start of a decoded instruction. An address in the
  // middle of one yields the placeholder text, which fails the comparison and is readable in the
  // message.
  auto at = [&](char* a) -> std::string {
    for (const DisLine& d : l)
      if (d.off == a - p.s->code.c_start) return d.text;
    return "(no instruction there)";
  };
  ASSERT_GT(rows[2].codeaddr, rows[1].codeaddr);
  EXPECT_EQ(at(rows[1].codeaddr).compare(0, 4, "lea "), 0) << at(rows[1].codeaddr);
  EXPECT_EQ(at(rows[2].codeaddr), "xor rax,rax");
  EXPECT_EQ(Run(p.s), 0);
}

// The code size estimate: the worst case when it is small, else the
// estimate, each with the fixed blocks' 606 bytes added.
TEST_F(WgBindTest, SmallStreamsReserveTheirWorstCase) {
  for (int calls : {1, 400}) {
    SCOPED_TRACE(calls);
    Prog p = Open();
    for (int i = 0; i < calls; ++i) p.Func(WG_INT, p.Fn((void*)wgt_count));
    p.TermLit(0);
    // Both sizes have to be read before the bind, which adds the 606 bytes to them in place.
    long cs = p.s->codesize, ms = p.s->maxsize;
    // If the estimate and the worst case were equal, the check of codesize below could not tell
    // which of the two was chosen.
    ASSERT_NE(cs, ms);
    // The limit applies to the worst case with the fixed blocks included. One call stays within
    // 4096 and gets its full worst case reserved; 400 calls go beyond it and keep the smaller
    // estimate.
    bool small = ms + 606 <= 4096;
    EXPECT_EQ(small, calls == 1);
    ASSERT_EQ(Bind(p.s), 0);
    EXPECT_EQ(p.s->maxsize, ms + 606);
    EXPECT_EQ(p.s->codesize, small ? ms + 606 : cs + 606);
    EXPECT_EQ(Run(p.s), 0);
    EXPECT_EQ(gCalls, calls);
    gCalls = 0;
  }
}

TEST_F(WgBindTest, LinkedSubroutineReturns) {
  Prog p = Open();
  // The label is used by both Link records before it is defined, so these are forward branches
  // that are resolved later in generation.
  objloc sub = p.Label();
  int ints[7] = {1, 2, 3, 4, 5, 6, 7};
  p.Link(sub);
  p.Link(sub);
  // Ends the main path in front of the subroutine. Without it, control would fall into the
  // subroutine with no link level to return to.
  p.TermLit(7);
  p.DefLabel(sub);
  // Seven integers force a stack argument, so the alignment is tested for a call that both lies
  // inside a link level and needs stack space of its own.
  for (int& v : ints) p.Parm(WG_INT, p.Var(&v));
  p.Func(WG_INT, p.Fn((void*)probe_wgt_take7));
  p.Ret();
  ASSERT_EQ(Bind(p.s), 0);
  EXPECT_EQ(Run(p.s), 7);
  EXPECT_EQ(gCalls, 2);
  EXPECT_EQ(gInts[6], 7);
  EXPECT_EQ(gProbeAlign, 0) << "a call inside a LINK_ level is not aligned";
  EXPECT_EQ(Run(p.s), 7);
}

TEST_F(WgBindTest, ResetAbandonsTheLinkLevels) {
  Prog p = Open();
  objloc l1 = p.Label(), l2 = p.Label(), l3 = p.Label();
  p.Link(l1);
  p.TermLit(1);
  p.DefLabel(l1);
  p.Link(l2);
  p.TermLit(2);
  p.DefLabel(l2);
  // At this point two link levels are open, l1 and l2. RESET_ drops both and continues at l3, so
  // the codes 1, 2 and 3 are passed over and the routine ends with 4.
  p.Emit(RESET_, WG_LABEL, 0, 1, 0, l3);
  p.TermLit(3);
  p.DefLabel(l3);
  p.Func(WG_INT, p.Fn((void*)probe_wgt_count));
  p.TermLit(4);
  ASSERT_EQ(Bind(p.s), 0);
  EXPECT_EQ(Run(p.s), 4);
  EXPECT_EQ(gCalls, 1);
  // The probe's stack pointer must equal the one recorded for the entry level; a level left on the
  // stack would make it lower.
  EXPECT_EQ(gProbeSp, reinterpret_cast<uintptr_t>(p.s->sp_reset)) << "not back at the entry level";
  EXPECT_EQ(p.s->sp_restore, p.s->sp_reset);
  EXPECT_EQ(Run(p.s), 4);
}

TEST_F(WgBindTest, TermWithStackResetLeavesASubroutine) {
  Prog p = Open(WG_TERMSP);
  objloc sub = p.Label();
  p.Link(sub);
  p.TermLit(9);
  p.DefLabel(sub);
  // Ends the whole routine from inside the link level: the result is 5, not the 9 that a return to
  // the caller would reach. The second run shows that the stack was left balanced.
  p.TermLit(5);
  ASSERT_EQ(Bind(p.s), 0);
  EXPECT_EQ(Run(p.s), 5);
  EXPECT_EQ(Run(p.s), 5);
}

TEST_F(WgBindTest, TermConditions) {
  // A literal 0 condition generates nothing.
  Prog never = Open();
  // For TERM_ the A operand is the condition and R the return code. WGALIT and WGRLIT make them
  // literal, so the decision can be taken while generating.
  never.Emit(TERM_, WG_INT, WGALIT | WGRLIT, 0, 0, 1);
  never.TermLit(5);
  Prog plain = Open();
  plain.TermLit(5);
  ASSERT_EQ(Bind(never.s), 0);
  ASSERT_EQ(Bind(plain.s), 0);
  // Equal code lengths show that the record with the false condition left no instructions behind.
  EXPECT_EQ(never.s->code.c_end - never.s->code.c_start, plain.s->code.c_end - plain.s->code.c_start);
  EXPECT_EQ(Run(never.s), 5);

  Prog always = Open();
  always.Emit(TERM_, WG_INT, WGALIT | WGRLIT, 1, 0, 6);
  always.TermLit(5);
  ASSERT_EQ(Bind(always.s), 0);
  EXPECT_EQ(Run(always.s), 6);

  Prog when = Open();
  int c = 0, r = 17;
  when.Emit(TERM_, WG_INT, 0, when.Var(&c), 0, when.Var(&r));
  when.TermLit(5);
  ASSERT_EQ(Bind(when.s), 0);
  EXPECT_EQ(Run(when.s), 5);
  c = -3;
  EXPECT_EQ(Run(when.s), 17);
  // The low byte of 0x100 is zero, so a test of that byte alone would take the condition for
  // false.
  c = 0x100;  // any bit of the int
  EXPECT_EQ(Run(when.s), 17);
}

TEST_F(WgBindTest, RoutineWithoutTermReturnsZero) {
  Prog p = Open();
  p.Func(WG_INT, p.Fn((void*)wgt_count));
  ASSERT_EQ(Bind(p.s), 0);
  EXPECT_EQ(Run(p.s), 0);
  EXPECT_EQ(gCalls, 1);
}

TEST_F(WgBindTest, WgstopEndsTheRoutine) {
  Prog p = Open();
  // Passes the stream's own header address as a literal, which becomes the cp that wgt_stop hands
  // to wgstop.
  p.Parm(WG_PTR, (objloc) reinterpret_cast<uintptr_t>(p.s), WGRLIT);
  p.Func(WG_INT, p.Fn((void*)wgt_stop));
  p.Func(WG_INT, p.Fn((void*)wgt_count));  // not reached
  p.TermLit(1);
  ASSERT_EQ(Bind(p.s), 0);
  EXPECT_EQ(Run(p.s), 77);
  EXPECT_EQ(gCalls, 1);
  EXPECT_EQ(Run(p.s), 77);
  EXPECT_EQ(gCalls, 2);
}

TEST_F(WgBindTest, RunningStreamIsTheThreads) {
  Prog p = Open();
  p.Func(WG_INT, p.Fn((void*)wgt_seecp));
  ASSERT_EQ(Bind(p.s), 0);
  gSeen = nullptr;
  EXPECT_EQ(wggthrcp(), nullptr);
  EXPECT_EQ(Run(p.s), 0);
  EXPECT_EQ(gSeen, p.s);
  EXPECT_EQ(wggthrcp(), nullptr);
  // Called directly, the routine is not the thread's running stream.
  gSeen = p.s;
  // This bypasses wgexec, which is what sets the thread's running stream. gSeen is preset to p.s
  // so that the null found afterwards proves the callee ran and saw no stream.
  EXPECT_EQ(p.s->entrypoint.execfunc(p.s), 0);
  EXPECT_EQ(gSeen, nullptr);
}

TEST_F(WgBindTest, BoundStreamRunsOnOtherThreads) {
  const int kThreads = 4;
  std::vector<Prog> progs;
  int vals[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    // Each thread gets a stream of its own, because a stream that is in use must not be entered a
    // second time. They are bound here and only run on the other threads.
    progs.push_back(Open());
    vals[t] = 100 + t;
    progs[t].TermVar(progs[t].Var(&vals[t]));
    ASSERT_EQ(Bind(progs[t].s), 0);
  }
  // Each thread writes its own element only, and the elements are read after the joins, so no lock
  // is needed.
  int bad[kThreads] = {};
  std::vector<std::thread> th;
  for (int t = 0; t < kThreads; ++t)
    th.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        int r = 0;
        if (wgexec(progs[t].s, 0, &r) != 0 || r != 100 + t) ++bad[t];
      }
    });
  for (auto& x : th) x.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bad[t], 0) << t;
}

// Does nothing; its address serves as a recognizable earlier handler that has to be put back at
// the end.
void SaveHandler(int) {}

bool HandlerIs(void (*h)(int)) {
  struct sigaction cur;
  sigaction(SIGFPE, nullptr, &cur);
  // The flag is tested first because sa_handler and sa_sigaction may share storage, and SA_SIGINFO
  // tells which of them is valid.
  return !(cur.sa_flags & SA_SIGINFO) && cur.sa_handler == h;
}

bool HandlerIsOurs() {
  struct sigaction cur;
  sigaction(SIGFPE, nullptr, &cur);
  return (cur.sa_flags & SA_SIGINFO) && cur.sa_sigaction == vvgexcept;
}

TEST_F(WgBindTest, SigfpeHandlerIsCountedPerBoundStream) {
  struct sigaction mine, before;
  memset(&mine, 0, sizeof mine);
  mine.sa_handler = SaveHandler;
  ASSERT_EQ(sigaction(SIGFPE, &mine, &before), 0);
  VGGCB* gcb = static_cast<VGGCB*>(vvgvgcb(6));
  ASSERT_EQ(gcb->siginit, 0);
  // The count goes 1, 2, then 1 and 0 in both orders. The earlier handler must come back with the
  // last stream ended, whichever that is, and not with the stream that installed ours.
  for (int order = 0; order < 2; ++order) {
    SCOPED_TRACE(order ? "ended in reverse order" : "ended in binding order");
    Prog a = Open(), b = Open();
    ASSERT_EQ(Bind(a.s), 0);
    EXPECT_TRUE(HandlerIsOurs());
    ASSERT_EQ(Bind(b.s), 0);
    EXPECT_EQ(gcb->siginit, 2);
    // A stream ended unbound changes nothing.
    Prog u = Open();
    End(u.s);
    EXPECT_EQ(gcb->siginit, 2);
    End(order ? b.s : a.s);
    EXPECT_EQ(gcb->siginit, 1);
    EXPECT_TRUE(HandlerIsOurs());
    End(order ? a.s : b.s);
    EXPECT_EQ(gcb->siginit, 0);
    EXPECT_TRUE(HandlerIs(SaveHandler));
  }
  sigaction(SIGFPE, &before, nullptr);
}

// Runs the stream with an abort buffer installed. An abandoned request arrives as a second,
// nonzero return of setjmp, which becomes the result. -999 marks a failure to install the buffer.
int32_t RunUnderAbort(VGSEGHD* s, int* ret) {
  jmp_buf jb;
  jmp_buf* old = nullptr;
  if (hssetabort(&jb, &old) != 0) return -999;
  // rc is volatile because it may change between setjmp and the jump back, after which an ordinary
  // local would have an indeterminate value.
  volatile int32_t rc = setjmp(jb);
  if (rc == 0) rc = wgexec(s, 0, ret);
  // Both the normal and the abandoned path come through here. jb lives in this frame, so the
  // earlier buffer has to be back in place before the function returns.
  hssetabort(old, nullptr);
  return rc;
}

TEST_F(WgBindTest, ArithmeticFaultAbandonsTheRequest) {
  Prog p = Open();
  int res = 0;
  p.Func(WG_INT, p.Fn((void*)wgt_divide), p.Var(&res));
  p.TermVar(p.Var(&res));
  ASSERT_EQ(Bind(p.s), 0);
  int r = 0;
  gFault = 1;
  EXPECT_EQ(RunUnderAbort(p.s, &r), WG_RC_FAULT);
  // The jump leaves wgexec without its normal return, so the cleared running stream and the in-use
  // mark have to come from the abandon path.
  EXPECT_EQ(wggthrcp(), nullptr);
  EXPECT_EQ(p.s->inuse, 0);
  gFault = 0;
  EXPECT_EQ(RunUnderAbort(p.s, &r), 0);
  EXPECT_EQ(r, 3);
}

// Held streams (wgexhold) run as the thread's running stream for the run
// only, with the same results, two held at once and an unheld one between
// them; the holds mark them in use until released.  A request abandoned
// inside a held run puts the running stream, the marks and the holds back:
// the streams run again afterwards, held or not.
// With `nested`, the run is inside a second hold of the stream.
int32_t HoldAndRunUnderAbort(VGSEGHD* s, int* ret, bool nested = false) {
  jmp_buf jb;
  jmp_buf* old = nullptr;
  if (hssetabort(&jb, &old) != 0) return -999;
  volatile int32_t rc = setjmp(jb);
  if (rc == 0) {
    WGEXHOLD h, in;
    rc = wgexhold(s, &h);
    if (rc == 0 && nested) rc = wgexhold(s, &in);
    if (rc == 0) {
      rc = wgexec(s, 0, ret);
      // Holds are released in the reverse order of taking them. After a fault neither release is
      // reached, so undoing the holds is left to the abandon path.
      if (nested) wgexrelease(&in);
      wgexrelease(&h);
    }
  }
  hssetabort(old, nullptr);
  return rc;
}

TEST_F(WgBindTest, HeldStreamsRunWithoutARecordOfTheirOwnAndComeBackAfterAnAbandon) {
  Prog seer = Open();
  seer.Func(WG_INT, seer.Fn((void*)wgt_seecp));
  ASSERT_EQ(Bind(seer.s), 0);
  int v = 41;
  Prog val = Open();
  val.TermVar(val.Var(&v));
  ASSERT_EQ(Bind(val.s), 0);
  Prog other = Open();
  other.Func(WG_INT, other.Fn((void*)wgt_seecp));
  ASSERT_EQ(Bind(other.s), 0);
  Prog unbound = Open();
  WGEXHOLD hu;
  // An unbound stream is refused and must not be left marked in use.
  EXPECT_EQ(wgexhold(unbound.s, &hu), WG_RC_BADARG);
  EXPECT_EQ(unbound.s->inuse, 0);

  WGEXHOLD ha, hb;
  ASSERT_EQ(wgexhold(seer.s, &ha), 0);
  ASSERT_EQ(wgexhold(val.s, &hb), 0);
  EXPECT_EQ(seer.s->inuse, 1);
  EXPECT_EQ(val.s->inuse, 1);
  for (int row = 0; row < 3; ++row) {
    gSeen = nullptr;
    EXPECT_EQ(Run(seer.s), 0);
    EXPECT_EQ(gSeen, seer.s);
    // Holding a stream does not make it the running one: between runs the thread has none,
    // although seer is still marked in use.
    EXPECT_EQ(wggthrcp(), nullptr);
    v = 41 + row;
    EXPECT_EQ(Run(val.s), 41 + row);
    gSeen = nullptr;
    EXPECT_EQ(Run(other.s), 0);
    EXPECT_EQ(gSeen, other.s);
    EXPECT_EQ(other.s->inuse, 0);
  }
  wgexrelease(&hb);
  wgexrelease(&ha);
  EXPECT_EQ(seer.s->inuse, 0);
  EXPECT_EQ(val.s->inuse, 0);
  EXPECT_EQ(wggthrcp(), nullptr);

  Prog p = Open();
  int res = 0;
  p.Func(WG_INT, p.Fn((void*)wgt_divide), p.Var(&res));
  p.TermVar(p.Var(&res));
  ASSERT_EQ(Bind(p.s), 0);
  int r = 0;
  gFault = 1;
  EXPECT_EQ(HoldAndRunUnderAbort(p.s, &r), WG_RC_FAULT);
  EXPECT_EQ(wggthrcp(), nullptr);
  EXPECT_EQ(p.s->inuse, 0);
  gFault = 0;
  // No hold is left behind: a plain run links and unlinks its own record.
  EXPECT_EQ(RunUnderAbort(p.s, &r), 0);
  EXPECT_EQ(r, 3);
  EXPECT_EQ(HoldAndRunUnderAbort(p.s, &r), 0);
  EXPECT_EQ(r, 3);
  EXPECT_EQ(p.s->inuse, 0);
}

// A hold of a stream the thread holds already nests in the first: it runs
// the stream as held, its release leaves the mark to the outer hold, and
// the outer release ends both.  A request abandoned inside the nested hold
// puts back what the outer one changed; the stream is held afresh after.
TEST_F(WgBindTest, AHoldOfAStreamTheThreadHoldsNestsInTheFirst) {
  int v = 7;
  Prog val = Open();
  val.TermVar(val.Var(&v));
  ASSERT_EQ(Bind(val.s), 0);
  WGEXHOLD outer, inner, again;
  ASSERT_EQ(wgexhold(val.s, &outer), 0);
  ASSERT_EQ(wgexhold(val.s, &inner), 0);
  EXPECT_EQ(outer.nested, 0);
  EXPECT_EQ(inner.nested, 1);
  EXPECT_EQ(Run(val.s), 7);
  ASSERT_EQ(wgexhold(val.s, &again), 0);
  // The third hold also reports 1, so nested is a flag for an inner hold and not a depth.
  EXPECT_EQ(again.nested, 1);
  wgexrelease(&again);
  wgexrelease(&inner);
  EXPECT_EQ(val.s->inuse, 1) << "the outer hold keeps the mark";
  EXPECT_EQ(Run(val.s), 7);
  wgexrelease(&outer);
  EXPECT_EQ(val.s->inuse, 0);
  EXPECT_EQ(wggthrcp(), nullptr);

  Prog p = Open();
  int res = 0;
  p.Func(WG_INT, p.Fn((void*)wgt_divide), p.Var(&res));
  p.TermVar(p.Var(&res));
  ASSERT_EQ(Bind(p.s), 0);
  int r = 0;
  gFault = 1;
  EXPECT_EQ(HoldAndRunUnderAbort(p.s, &r, true), WG_RC_FAULT);
  gFault = 0;
  EXPECT_EQ(p.s->inuse, 0);
  EXPECT_EQ(wggthrcp(), nullptr);
  WGEXHOLD fresh;
  ASSERT_EQ(wgexhold(p.s, &fresh), 0);
  // A hold record surviving the fault would make this one count as nested, so 0 proves that both
  // the inner and the outer hold were dropped.
  EXPECT_EQ(fresh.nested, 0) << "no hold is left behind";
  wgexrelease(&fresh);
  EXPECT_EQ(HoldAndRunUnderAbort(p.s, &r, true), 0);
  EXPECT_EQ(r, 3);
  EXPECT_EQ(p.s->inuse, 0);
}

TEST_F(WgBindTest, SecondRunOfAStreamInUseIsCaught) {
  Prog p = Open();
  p.Func(WG_INT, p.Fn((void*)wgt_reenter));
  ASSERT_EQ(Bind(p.s), 0);
  gStream = p.s;
  // The death test runs the statement in a child process, so the assertion ends only the child and
  // the parent's stream is not entered.
  EXPECT_DEATH(Run(p.s), "Assertion failed: wgbind/");
}

bool HasLine(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

TEST_F(WgBindTest, ThreeIparmsStopGeneration) {
  Prog p = Open();
  for (int i = 0; i < 3; ++i) p.Emit(IPARM_, WG_LONG, WGALIT | WGBLIT | WGRLIT, 8, 0, 4);
  p.TermLit(0);
  HookLines h;
  // wgbind does not return: generation resumes at the client's buffer.
  int32_t returned = -1;
  // The jump skips the assignment inside the lambda, so returned keeps its -1 and Jumped delivers
  // the code.
  EXPECT_EQ(Jumped(p.s, [&] { returned = wgbind(p.s); }), WG_RC_INTERNAL);
  EXPECT_EQ(returned, -1);
  std::vector<std::string> t = h.Texts();
  EXPECT_TRUE(HasLine(t, "Assertion failed at line")) << ::testing::PrintToString(t);
  EXPECT_TRUE(HasLine(t, "of file vvgcodegen."));
  EXPECT_TRUE(HasLine(t, "Processing ICODE number 3;"));
  EXPECT_TRUE(HasLine(t, "vvgnever: vvgassert halted CODEGEN"));
  // Nothing half-built is callable.
  EXPECT_EQ(p.s->bound, 0);
  EXPECT_EQ(p.s->entrypoint.execfunc, nullptr);
  int r;
  EXPECT_EQ(wgexec(p.s, 0, &r), WG_RC_BADARG);
  // A failure in generation uses up the stream's single bind. Running out of memory does not, as
  // BindExhaustionLeavesTheStreamUnchanged shows.
  EXPECT_EQ(wgbind(p.s), WG_RC_BADARG);  // bound once, even when it failed
  VGGCB* gcb = static_cast<VGGCB*>(vvgvgcb(6));
  EXPECT_EQ(gcb->cglock_root, nullptr);  // the lock is free again
}

TEST_F(WgBindTest, InconsistenciesStopGeneration) {
  struct Case {
    const char* what;
    void (*emit)(Prog&);
  };
  const Case cases[] = {
      {"an opcode without a generator", [](Prog& p) { p.Emit(BI_, WG_VOID, 0, 0, 0, 0); }},
      {"a branch to a label never defined", [](Prog& p) { p.Link(p.Label()); }},
      {"a segment that does not exist", [](Prog& p) { p.Parm(WG_INT, wgmkloc(15, 0)); }},
      {"an offset beyond its segment",
       [](Prog& p) {
         int s;
         objloc o;
         wgsegi(p.s, WG_V_NUM, &s);
         wgsegal(p.s, s, WG_LONG, 0, 1, &o);
         // The segment holds one 8-byte long, so offset 8 is the first one outside it.
         p.Parm(WG_INT, o + 8);
       }},
      {"an argument no call takes", [](Prog& p) { p.Parm(WG_INT, 5, WGRLIT); }},
      {"two kinds on one operand", [](Prog& p) { p.Parm(WG_INT, 5, WGRLIT | WGRDEREF); }},
      {"a TERM_ condition that is not int",
       [](Prog& p) {
         // Static because the routine's operand is the address of c, and the bind happens after
         // this lambda has returned.
         static long c;
         p.Emit(TERM_, WG_INT, 0, 0, 0, 0);
         p.Emit(TERM_, WG_LONG, WGRLIT, p.Var(&c), 0, 1);
       }},
      {"RESET_ with an A other than 1", [](Prog& p) { p.Emit(RESET_, WG_LABEL, 0, 2, 0, p.Label()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Prog p = Open();
    c.emit(p);
    EXPECT_EQ(Bind(p.s), WG_RC_INTERNAL);
    EXPECT_EQ(p.s->entrypoint.execfunc, nullptr);
    End(p.s);
  }
}

TEST_F(WgBindTest, DoubleArithmeticNeedsMissingValueExits) {
  double a = 1, b = 2, c = 0;
  const char* refusal = "double arithmetic in a code stream opened without flag 0x1 or 0x2";
  {
    Prog p = Open(0);
    p.Emit(ADD_, WG_DOUBLE, 0, p.Var(&a), p.Var(&b), p.Var(&c));
    HookLines h;
    EXPECT_EQ(Bind(p.s), WG_RC_INTERNAL);
    EXPECT_TRUE(HasLine(h.Texts(), refusal));
  }
  // Operands that cannot be missing need no exit; a stream with flag 0x2
  // has one.
  {
    Prog p = Open(0);
    p.Emit(ADD_, WG_DOUBLE, WGANOMIS | WGBNOMIS, p.Var(&a), p.Var(&b), p.Var(&c));
    HookLines h;
    // The result is not checked on purpose: the case only establishes that this particular refusal
    // is not raised.
    Bind(p.s);
    EXPECT_FALSE(HasLine(h.Texts(), refusal));
  }
  {
    Prog p = Open(WG_MISSEXIT);
    p.Emit(ADD_, WG_DOUBLE, 0, p.Var(&a), p.Var(&b), p.Var(&c));
    HookLines h;
    Bind(p.s);
    EXPECT_FALSE(HasLine(h.Texts(), refusal));
  }
}

TEST_F(WgBindTest, BindExhaustionLeavesTheStreamUnchanged) {
  Prog p = Open();
  int s;
  objloc o;
  ASSERT_EQ(wgsegi(p.s, WG_V_NUM, &s), 0);
  ASSERT_EQ(wgsegal(p.s, s, WG_BYTE, 0, 3, &o), 0);
  p.TermLit(3);
  XMGCB* g = xminit();
  unsigned long saved = g->memsize;
  // Setting the limit to the present usage makes the next request for more memory fail. The old
  // limit is put back before the checks, since the second bind needs memory again.
  xmemsize(g->cur_usage);
  int32_t rc = Bind(p.s);
  xmemsize(saved);
  EXPECT_EQ(rc, WG_RC_NOMEM);
  EXPECT_EQ(p.s->segments[s].length, 3);
  EXPECT_EQ(p.s->segments[s].address, nullptr);
  EXPECT_EQ(p.s->stmtid_cnt, 2);
  // With bindtried still 0 the same stream can be bound once memory is available, and the
  // remaining checks show that it kept its single TERM_ record and its segment.
  EXPECT_EQ(p.s->bindtried, 0);
  EXPECT_EQ(p.s->icode_count, 1);
  ASSERT_EQ(Bind(p.s), 0);
  EXPECT_EQ(Run(p.s), 3);
}

TEST_F(WgBindTest, MisuseIsRefused) {
  Prog p = Open();
  int r = 0;
  EXPECT_EQ(wgexec(p.s, 0, &r), WG_RC_BADARG);  // not bound
  ASSERT_EQ(Bind(p.s), 0);
  EXPECT_EQ(wgbind(p.s), WG_RC_BADARG);  // bound once
  EXPECT_EQ(wgexec(nullptr, 0, &r), WG_RC_BADARG);
  EXPECT_EQ(wginstl(p.s, nullptr), 0);
  EXPECT_EQ(p.s->except_func, vvgdefexcept);
}

// The permissions of the mapping that holds an address.
std::string Perms(const void* a) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  uintptr_t x = reinterpret_cast<uintptr_t>(a);
  while (std::getline(maps, line)) {
    unsigned long lo, hi;
    char perms[8];
    // The upper end of a mapping is exclusive. The width 7 in the format leaves room for the
    // terminating null in perms.
    if (sscanf(line.c_str(), "%lx-%lx %7s", &lo, &hi, perms) == 3 && x >= lo && x < hi) return perms;
  }
  return "(unmapped)";
}

TEST_F(WgBindTest, CodeIsReadExecuteDataReadWrite) {
  Prog p = Open();
  int s;
  objloc o;
  ASSERT_EQ(wgsegi(p.s, WG_V_NUM, &s), 0);
  ASSERT_EQ(wgsegal(p.s, s, WG_LONG, 0, 4, &o), 0);
  p.TermLit(1);
  ASSERT_EQ(Bind(p.s), 0);
  EXPECT_EQ(Perms(p.s->code.c_start), "r-xp");
  // c_end is one past the code, so the last byte is checked; c_end itself could already belong to
  // another mapping.
  EXPECT_EQ(Perms(p.s->code.c_end - 1), "r-xp");
  EXPECT_EQ(Perms(p.s->segments[s].address).substr(0, 3), "rw-");
  EXPECT_EQ(Perms(p.s->stmtid_tbl).substr(0, 3), "rw-");
  EXPECT_EQ(Run(p.s), 1);
}

TEST_F(WgBindTest, BindTracePrintsWholeAddresses) {
  ASSERT_EQ(wgsetopt("DEBUG=Y"), 0);
  Prog p = Open();
  p.TermLit(0);
  testing::internal::CaptureStdout();
  int32_t rc = Bind(p.s);
  std::string out = testing::internal::GetCapturedStdout();
  // The option is not tied to a stream, so it is switched off before rc is asserted. A failing
  // bind would otherwise leave the trace on for later tests.
  ASSERT_EQ(wgsetopt("DEBUG=N"), 0);
  ASSERT_EQ(rc, 0);
  char want[64];
  snprintf(want, sizeof want, "WGBIND on codeparm %p\n", (void*)p.s);
  EXPECT_NE(out.find(want), std::string::npos) << out;
  EXPECT_NE(out.find("Beginning init record run..."), std::string::npos);
  EXPECT_NE(out.find("Codegen phase done..."), std::string::npos);
}

TEST_F(WgBindTest, ListingShowsBlocksAndCounts) {
  ASSERT_EQ(wgsetopt("DISASM=Y"), 0);
  Prog p = Open();
  p.TermLit(0);
  HookLines h;
  int32_t rc = Bind(p.s);
  ASSERT_EQ(wgsetopt("DISASM=N"), 0);
  ASSERT_EQ(rc, 0);
  std::vector<std::string> t = h.Texts();
  // Answers the index of the first line with the text, or -1. The checks compare these indexes, so
  // they test the order of the lines as well as their presence.
  auto find = [&](const std::string& part) {
    for (size_t i = 0; i < t.size(); ++i)
      if (t[i].find(part) != std::string::npos) return (long)i;
    return -1L;
  };
  long b0 = find("Block__0"), b1 = find("Block__1"), n = find("Number of instructions = ");
  ASSERT_GE(b0, 0) << ::testing::PrintToString(t);
  EXPECT_LT(b0, b1);
  EXPECT_GT(n, b1);
  EXPECT_GT(find("Number of blocks = "), n);
  EXPECT_GT(find("Number of trgs = "), n);
  EXPECT_GE(find("Code size = "), 0);
  EXPECT_GE(find("ENTRYPOINT=0x"), 0);
  EXPECT_GE(find("vvgcodegen: START LOOP: ROOT=0x"), 0);
  // The finished code is listed by decoding its bytes: block 0, the common
  // exit, ends in RET, and the entry block saves RBP first.
  long head = find("vvgcodegen: finished code of code stream header at 0x");
  ASSERT_GT(head, b1);
  long ret = -1, push = -1;
  // The search starts behind the heading, so that RET or PUSH lines of the earlier block listing
  // are not taken for the finished code. Only the first match of each is kept.
  for (size_t i = (size_t)head + 1; i < t.size(); ++i) {
    if (ret < 0 && t[i].find(" RET") != std::string::npos) ret = (long)i;
    if (push < 0 && t[i].find("PUSH") != std::string::npos && t[i].find("EBP") != std::string::npos)
      push = (long)i;
  }
  EXPECT_GT(ret, head) << ::testing::PrintToString(t);
  EXPECT_GT(push, ret) << ::testing::PrintToString(t);
  EXPECT_EQ(Run(p.s), 0);
}

}  // namespace wgbind_test
