// Arithmetic, compares, conversions and fault recovery of generated
// routines, built through wgemit, bound and run for real with the
// floating-point traps that the threads running generated code enable:
// the missing-value semantics, string and integer orders, the instruction
// forms that matter, the overflow flag of the narrowing conversions, the
// fault callback protocol, and what generation refuses.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <pthread.h>

#include <cfenv>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hs.h"
#include "tkbits.h"
#include "vggen.h"
#include "wgrun.h"
#include "wgtest.h"

namespace vgarith_test {

// Inexact is left out on purpose: nearly every rounded result raises it, so trapping it would stop
// ordinary arithmetic.
constexpr int kTraps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW;

// The third byte tells the missing values apart, and it runs against their order: ._ (0xFF) is
// below . (0xFE), which is below .A (0xFD) and so on up to .Z (0xE4, that is 0xFD - 25).
constexpr uint64_t kDot = 0xFFFFFE0000000000ull;    // .
constexpr uint64_t kUnder = 0xFFFFFF0000000000ull;  // ._
constexpr uint64_t kMissA = 0xFFFFFD0000000000ull;  // .A
constexpr uint64_t kMissZ = 0xFFFFE40000000000ull;  // .Z
constexpr uint64_t kNanFFFE = 0xFFFE000000000001ull;  // a NaN that is not a missing value
constexpr uint64_t kNanQuiet = 0x7FF8000000000000ull;

using testkit::BitsOf;
using testkit::DoubleOf;
// Carries a literal in the place of an operand's location. It means a value only together with
// WGALIT or WGBLIT in the modifier; a negative one keeps its two's complement bits.
objloc Lit(long v) { return (objloc)(uint64_t)v; }

// Counts the lines that contain the text, not its occurrences, so a line with two matches counts
// once.
int Count(const std::vector<std::string>& lines, const std::string& what) {
  int n = 0;
  for (const std::string& l : lines)
    if (l.find(what) != std::string::npos) ++n;
  return n;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// The traps of a thread that runs generated code, while the object lives.
struct Traps {
  Traps() {
    // Flags left from earlier work are cleared before the traps go on; on the x87 unit a pending
    // flag would trap at the next floating-point instruction once it is unmasked.
    feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(kTraps);
  }
  ~Traps() {
    // The traps go off first, so that the checks that follow in the test run with the default
    // floating-point behavior.
    fedisableexcept(FE_ALL_EXCEPT);
    feclearexcept(FE_ALL_EXCEPT);
  }
  // A copy's destructor would switch the traps off while the first object still counts on them.
  Traps(const Traps&) = delete;
  Traps& operator=(const Traps&) = delete;
};

// What the callbacks saw, per thread.
thread_local int tCode = -1;
// The record is per thread because a floating-point trap is delivered to the thread that caused
// it, and the callback answers there.
thread_local int tCalls = 0;
thread_local double tSubstitute = 0;
// A code address for the callbacks that answer -2. It exists only after binding, so a test sets it
// between Bind and the run.
thread_local void* tLabel = nullptr;

void Saw(int code) {
  tCode = code;
  ++tCalls;
}
// Answer 0 with a value in *p_dbl: the operation's result becomes that value and the routine goes
// on. This works only where the operation has a restart point; elsewhere the run is abandoned.
int Substitute(int code, double* p_dbl, jmp_buf*, void**, long, void*) {
  Saw(code);
  *p_dbl = tSubstitute;
  return 0;
}
// A positive answer ends the routine, and the number becomes its return value. The operation that
// faulted stores nothing.
int Seven(int code, double*, jmp_buf*, void**, long, void*) {
  Saw(code);
  return 7;
}
// Answer -1 also ends the routine without a stored result, but with the status 0x800400a0 as
// MissingValueExitAnswers expects.
int Refuse(int code, double*, jmp_buf*, void**, long, void*) {
  Saw(code);
  return -1;
}
int GoToLabel(int code, double*, jmp_buf*, void** p_lbl, long, void*) {
  Saw(code);
  *p_lbl = tLabel;
  return -2;
}

// Answers -2 (on at tLabel) first, then 0 with the substitute.
int LabelThenSubstitute(int code, double* p_dbl, jmp_buf*, void** p_lbl, long, void*) {
  Saw(code);
  // The first call is recognized by the count alone, so tCalls must be zero before the run starts.
  if (tCalls == 1) {
    *p_lbl = tLabel;
    return -2;
  }
  *p_dbl = tSubstitute;
  return 0;
}

// Points into the frame of RunWithJumpBuffer and is good only until that function returns.
thread_local jmp_buf* tJump = nullptr;
int JumpBack(int code, double*, jmp_buf* jmpb, void**, long, void*) {
  Saw(code);
  // Hands over the harness's own buffer, so the jump made on answer 0 lands at the setjmp in
  // RunWithJumpBuffer.
  memcpy(jmpb, tJump, sizeof(jmp_buf));
  return 0;
}

// A routine called by generated code that divides by zero itself.
int DivideInC(void) {
  // volatile keeps the division from being folded or dropped at compile time; it has to execute to
  // raise the trap.
  volatile double z = 0;
  volatile double r = 1.0 / z;
  return r > 0 ? 1 : 0;
}

// wgexec under an abort buffer: the abort status, or wgexec's.  No object
// with a destructor lives in this frame.
int32_t RunUnderAbort(VGSEGHD* s, int* ret) {
  jmp_buf jb;
  jmp_buf* old = nullptr;
  // -999 marks a failure to install the buffer, so that it cannot pass for the WG_RC_FAULT a test
  // waits for.
  if (hssetabort(&jb, &old) != 0) return -999;
  volatile int32_t rc = setjmp(jb);
  // The routine starts only on the direct return of setjmp. After an abort setjmp returns again
  // with the nonzero status, and the run is skipped.
  if (rc == 0) rc = wgexec(s, 0, ret);
  // Both ways out pass here. The former buffer must come back, because jb dies with this frame and
  // a later abort would jump into it.
  hssetabort(old, nullptr);
  return rc;
}

// wgexec with a jump buffer the callback may jump to: 1 when it did.  No
// object with a destructor lives in this frame.
int RunWithJumpBuffer(VGSEGHD* s, int* ret) {
  jmp_buf jb;
  tJump = &jb;
  // Reached a second time only through the callback's jump. The status of wgexec is not reported,
  // so 0 says just that it returned in the normal way.
  if (setjmp(jb) != 0) return 1;
  wgexec(s, 0, ret);
  return 0;
}

// Resets the callback record before each test, since thread-local variables of the main thread
// outlive a test. Tests that make several runs reset tCalls themselves.
class ArithTest : public RoutineTest {
 protected:
  void SetUp() override {
    RoutineTest::SetUp();
    tCode = -1;
    tCalls = 0;
    // Unless a test sets another value, a substituted result is the standard missing value, which
    // is why several tests expect kDot.
    tSubstitute = DoubleOf(kDot);
    tLabel = nullptr;
  }
  // Binds and runs with the traps on.
  int BindRun(Prog& p) {
    EXPECT_EQ(Bind(p.s), 0);
    // Only the run itself is under the traps. Binding comes before, and the object is destroyed
    // after the routine's return value has been taken.
    Traps t;
    return Run(p.s);
  }
  // The code address of a defined label, after binding.
  static void* LabelAddress(Prog& p, objloc l) {
    void* a;
    // The label's location names a segment and an offset, and the slot there holds the code
    // address once the stream is bound. memcpy reads it without asking for alignment or a matching
    // type.
    memcpy(&a, p.s->segments[wglocseg(l)].address + wglocoff(l), sizeof a);
    return a;
  }
  // A character segment with one fixed string of `len` bytes.
  static objloc FixedString(Prog& p, int seg, const char* text, long len) {
    objloc o = 0;
    EXPECT_EQ(wgsegad(p.s, seg, text, (long)strlen(text), WG_CHAR, len, 1, &o), 0);
    return o;
  }
};

// ------------------------------------------------------ missing values
struct MissCase {
  const char* what;
  int op;
  // Operands are given as bit patterns so that the exact missing value reaches the routine and can
  // be checked in the result.
  uint64_t a, b;
  bool dbl;       // the result is a double (its bits), else an int
  uint64_t want;
};

// A missing value counts as less than any number: MIN of 1 and . is ., and MAX is 1. SUM skips it
// instead, so . and 2 give 2; only when both operands are missing is the result missing, and then
// it is . even for an operand of .A.
TEST_F(ArithTest, MissingValueSemantics) {
  const MissCase cases[] = {
      {"SUM . 2", SUM_, kDot, BitsOf(2), true, BitsOf(2)},
      {"SUM 2 .", SUM_, BitsOf(2), kDot, true, BitsOf(2)},
      {"SUM . .A gives the standard missing value", SUM_, kDot, kMissA, true, kDot},
      {"SUM 1 2", SUM_, BitsOf(1), BitsOf(2), true, BitsOf(3)},
      {"MIN 1 .", MIN_, BitsOf(1), kDot, true, kDot},
      {"MAX 1 .", MAX_, BitsOf(1), kDot, true, BitsOf(1)},
      {"MIN . 1", MIN_, kDot, BitsOf(1), true, kDot},
      {"MAX . 1", MAX_, kDot, BitsOf(1), true, BitsOf(1)},
      {"MIN .A ._", MIN_, kMissA, kUnder, true, kUnder},
      {"MAX .A ._", MAX_, kMissA, kUnder, true, kMissA},
      {"MIN 3 -2", MIN_, BitsOf(3), BitsOf(-2), true, BitsOf(-2)},
      {"MAX 3 -2", MAX_, BitsOf(3), BitsOf(-2), true, BitsOf(3)},
      {"LT . -1E300", LT_, kDot, BitsOf(-1e300), false, 1},
      {"LT -1E300 .", LT_, BitsOf(-1e300), kDot, false, 0},
      {"LT ._ .", LT_, kUnder, kDot, false, 1},
      {"LT . ._", LT_, kDot, kUnder, false, 0},
      {"EQ .A .A", EQ_, kMissA, kMissA, false, 1},
      {"EQ . 0", EQ_, kDot, BitsOf(0), false, 0},
      {"GT .Z .A", GT_, kMissZ, kMissA, false, 1},
      {"GE 2 .", GE_, BitsOf(2), kDot, false, 1},
      {"LE 1 2", LE_, BitsOf(1), BitsOf(2), false, 1},
      {"NE of two NaNs that are not missing", NE_, kNanFFFE, kNanQuiet, false, 0},
      {"MISS ._", MISS_, kUnder, 0, false, 1},
      {"MISS of a 0xFFFE NaN", MISS_, kNanFFFE, 0, false, 0},
      {"MISS 1", MISS_, BitsOf(1), 0, false, 0},
      {"NOT 0.0", NOT_, BitsOf(0.0), 0, false, 1},
      {"NOT -0.0", NOT_, BitsOf(-0.0), 0, false, 1},
      {"NOT .", NOT_, kDot, 0, false, 1},
      {"NOT 1E-300", NOT_, BitsOf(1e-300), 0, false, 0},
  };
  for (const MissCase& c : cases) {
    SCOPED_TRACE(c.what);
    Prog p = Open(WG_RESTART | WG_MISSEXIT);
    // -7 is no expected result in the table, so a routine that stores nothing is noticed for both
    // result types.
    double a = DoubleOf(c.a), b = DoubleOf(c.b), rd = -7;
    int ri = -7;
    // The unary operations have no second operand, and its place is 0.
    bool unary = c.op == MISS_ || c.op == NOT_;
    objloc r = c.dbl ? p.Var(&rd) : p.Var(&ri);
    p.Emit(c.op, WG_DOUBLE, 0, p.Var(&a), unary ? 0 : p.Var(&b), r);
    p.TermLit(0);
    EXPECT_EQ(BindRun(p), 0);
    if (c.dbl) {
      EXPECT_EQ(BitsOf(rd), c.want) << rd;
    } else {
      EXPECT_EQ((uint64_t)ri, c.want);
    }
    EXPECT_EQ(tCalls, 0);  // none of these faults
    End(p.s);
  }
}

TEST_F(ArithTest, TruthBranchesOnMissingValues) {
  // Missing values and both zeros are false, any other number here is true. A row with want 1 fell
  // through the branch to the first return.
  struct {
    int op;
    uint64_t v;
    int want;  // 2 when it branched
  } cases[] = {{BT_, kDot, 1}, {BF_, kDot, 2}, {BT_, BitsOf(-0.0), 1}, {BF_, BitsOf(0.5), 1}, {BT_, BitsOf(0.5), 2}};
  for (const auto& c : cases) {
    Prog p = Open(0);
    double v = DoubleOf(c.v);
    objloc l = p.Label();
    p.Emit(c.op, WG_DOUBLE, 0, p.Var(&v), 0, l);
    p.TermLit(1);
    p.DefLabel(l);
    p.TermLit(2);
    EXPECT_EQ(BindRun(p), c.want) << c.op << " " << std::hex << c.v;
    End(p.s);
  }
}

TEST_F(ArithTest, NegationAndMissingOperandsGoThroughTheExit) {
  Prog p = Open(WG_RESTART | WG_MISSEXIT);
  wginstl(p.s, Substitute);
  tSubstitute = 42.0;
  double z = 0.0, m = DoubleOf(kMissA), one = 1, r1 = -1, r2 = -1, r3 = -1;
  // Negating zero does not count toward the callback calls; the two expected below come from the
  // missing operands of the second NEG_ and of ADD_.
  p.Emit(NEG_, WG_DOUBLE, 0, p.Var(&z), 0, p.Var(&r1));
  p.Emit(NEG_, WG_DOUBLE, 0, p.Var(&m), 0, p.Var(&r2));
  p.Emit(ADD_, WG_DOUBLE, 0, p.Var(&one), p.Var(&m), p.Var(&r3));
  p.TermLit(3);
  EXPECT_EQ(BindRun(p), 3);
  EXPECT_EQ(BitsOf(r1), BitsOf(0.0));  // 0 - (+0.0) is +0.0
  EXPECT_EQ(r2, 42.0);
  EXPECT_EQ(r3, 42.0);
  EXPECT_EQ(tCalls, 2);
  // Code 5 is what a missing operand reports; the fault tests below get the same code for 0/0 and
  // for underflow.
  EXPECT_EQ(tCode, 5);
}

TEST_F(ArithTest, MissingValueExitAnswers) {
  struct {
    WG_EXCEPT_FUNC f;
    int want;
  } cases[] = {{Seven, 7}, {Refuse, (int)0x800400a0}};
  for (const auto& c : cases) {
    // The answers that end the routine must work the same with and without WG_RESTART, as neither
    // needs to resume the operation.
    for (uint64_t flags : {(uint64_t)WG_MISSEXIT, (uint64_t)(WG_RESTART | WG_MISSEXIT)}) {
      Prog p = Open(flags);
      wginstl(p.s, c.f);
      double m = DoubleOf(kDot), one = 1, r = -1;
      p.Emit(MUL_, WG_DOUBLE, 0, p.Var(&m), p.Var(&one), p.Var(&r));
      p.TermLit(3);
      // Four runs share this test, while SetUp cleared the count only once.
      tCalls = 0;
      EXPECT_EQ(BindRun(p), c.want);
      EXPECT_EQ(tCalls, 1);
      EXPECT_EQ(tCode, 5);
      EXPECT_EQ(r, -1);
      End(p.s);
    }
  }
}

// ------------------------------------------------------------ orders
TEST_F(ArithTest, FixedStringsCompareWithBlankPadding) {
  // The shorter string is taken as if filled with blanks. A blank is 0x20, so "AB" is less than
  // "AB!" (0x21) but greater than "AB\x1F". The ten-byte rows make the common part longer than
  // eight bytes and put the difference in its last byte or in the tail.
  struct Case {
    const char* a;
    long la;
    const char* b;
    long lb;
    int op;
    int want;
  } cases[] = {
      {"AB", 2, "AB  ", 4, EQ_, 1},
      {"AB  ", 4, "AB", 2, EQ_, 1},
      {"AB", 2, "AB!", 3, LT_, 1},
      {"AB", 2, "AB\x1F", 3, LT_, 0},
      {"AB", 2, "AB\x1F", 3, GT_, 1},
      {"AB\x1F", 3, "AB", 2, LT_, 1},
      {"", 0, "A", 1, LT_, 1},
      {"", 0, "", 0, EQ_, 1},
      {"ABCDEFGHIJ", 10, "ABCDEFGHIJ   ", 13, EQ_, 1},
      {"ABCDEFGHIJ", 10, "ABCDEFGHIK", 10, EQ_, 0},
      {"ABCDEFGHIJ", 10, "ABCDEFGHIK", 10, LT_, 1},
      {"ABCDEFGHIJ", 10, "ABCDEFGHIJ!", 11, LT_, 1},
      {"ABCDEFGHIJ", 10, "ABCDEFGHIJ\x1F", 11, GE_, 1},
      {"\xC8", 1, "d", 1, GT_, 1},  // unsigned bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    Prog p = Open(0);
    int cs = -1;
    ASSERT_EQ(wgsegi(p.s, WG_V_CHAR, &cs), 0);
    objloc a = FixedString(p, cs, c.a, c.la);
    objloc b = FixedString(p, cs, c.b, c.lb);
    int r = -1;
    p.Emit(c.op, WG_CHAR, WGAFIXED | WGBFIXED, a, b, p.Var(&r));
    // The routine returns the stored compare result, so BindRun can be checked against want
    // directly.
    p.TermVar(p.Var(&r));
    EXPECT_EQ(BindRun(p), c.want);
    End(p.s);
  }
}

// The blank test of the longer string's tail is skipped when the common
// part differs; what it loads is not taken for loaded afterwards.
TEST_F(ArithTest, FixedStringComparesOneAfterAnother) {
  Prog p = Open(0);
  int cs = -1;
  ASSERT_EQ(wgsegi(p.s, WG_V_CHAR, &cs), 0);
  objloc a = FixedString(p, cs, "AB", 2);
  objloc c = FixedString(p, cs, "AC", 2);
  objloc b = FixedString(p, cs, "AC  ", 4);
  int r1 = -1, r2 = -1;
  // "AB" and "AC  " already differ in the second byte, so this compare ends without looking at the
  // two trailing blanks.
  p.Emit(EQ_, WG_CHAR, WGAFIXED | WGBFIXED, a, b, p.Var(&r1));
  // Turns a into "AC" in place. The next compare now has an equal common part and must read the
  // tail for itself to answer 1.
  p.Emit(MOV_, WG_CHAR, WGAFIXED | WGRFIXED, c, 0, a);
  p.Emit(EQ_, WG_CHAR, WGAFIXED | WGBFIXED, a, b, p.Var(&r2));
  p.TermLit(0);
  EXPECT_EQ(BindRun(p), 0);
  EXPECT_EQ(r1, 0);
  EXPECT_EQ(r2, 1);
}

TEST_F(ArithTest, VaryingStringsCompareThroughRoutinesAndTruncated) {
  // With WGTRUNC only the shorter length is compared, so "AB" equals "ABC" and is not less than
  // "AB!". An empty string is the exception: it equals another empty one but not "ABC".
  struct Case {
    const char* a;
    const char* b;
    int op;
    uint64_t mod;
    int want;
  } cases[] = {
      {"AB", "AB  ", EQ_, 0, 1},   {"AB", "ABC", EQ_, 0, 0},      {"AB", "ABC", EQ_, WGTRUNC, 1},
      {"AB", "AC", EQ_, WGTRUNC, 0}, {"", "ABC", EQ_, WGTRUNC, 0}, {"", "", EQ_, WGTRUNC, 1},
      {"ABCDEFGH", "ABCDEFGHZ", EQ_, WGTRUNC, 1}, {"ABCDEFGX", "ABCDEFGHZ", NE_, WGTRUNC, 1},
      {"AB", "AB!", LT_, 0, 1},    {"AB", "AB!", LT_, WGTRUNC, 0}, {"AC", "AB!", GT_, WGTRUNC, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    Prog p = Open(0);
    int cs = -1;
    ASSERT_EQ(wgsegi(p.s, WG_V_CHAR, &cs), 0);
    objloc a = 0, b = 0;
    ASSERT_EQ(wgsegad(p.s, cs, c.a, (long)strlen(c.a), WG_CHARV, 12, 1, &a), 0);
    ASSERT_EQ(wgsegad(p.s, cs, c.b, (long)strlen(c.b), WG_CHARV, 12, 1, &b), 0);
    int r = -1;
    p.Emit(c.op, WG_CHAR, c.mod, a, b, p.Var(&r));
    p.TermVar(p.Var(&r));
    EXPECT_EQ(BindRun(p), c.want);
    End(p.s);
  }
}

TEST_F(ArithTest, BytesCompareUnsignedShortsSigned) {
  struct Case {
    int type;
    long a, b;
    bool blit;
    int op;
    int want;
  } cases[] = {
      {WG_BYTE, 200, 100, false, GT_, 1}, {WG_BYTE, 200, 100, true, GT_, 1},
      {WG_BYTE, 100, 200, false, LT_, 1}, {WG_SHORT, -1, 1, false, LT_, 1},
      {WG_SHORT, -1, 1, true, LT_, 1},    {WG_SHORT, 1, -1, true, GT_, 1},
      {WG_INT, -1, 1, true, LT_, 1},      {WG_LONG, -5, -5, false, EQ_, 1},
  };
  for (const Case& c : cases) {
    Prog p = Open(0);
    // The value is stored at every width, and the row's type picks the variable to point at. 200
    // stays 200 as a byte because the variable is unsigned.
    uint8_t ba = (uint8_t)c.a, bb = (uint8_t)c.b;
    int16_t sa = (int16_t)c.a, sb = (int16_t)c.b;
    int32_t ia = (int32_t)c.a, ib = (int32_t)c.b;
    long la = c.a, lb = c.b;
    void* pa = c.type == WG_BYTE ? (void*)&ba : c.type == WG_SHORT ? (void*)&sa : c.type == WG_INT ? (void*)&ia : (void*)&la;
    void* pb = c.type == WG_BYTE ? (void*)&bb : c.type == WG_SHORT ? (void*)&sb : c.type == WG_INT ? (void*)&ib : (void*)&lb;
    int r = -1;
    p.Emit(c.op, c.type, c.blit ? WGBLIT : 0, p.Var(pa), c.blit ? Lit(c.b) : p.Var(pb), p.Var(&r));
    // The same compare as a branch.
    objloc l = p.Label();
    // Any operation other than GT_ and LT_ maps to BEQ_, so a new kind of row needs its own branch
    // here.
    p.Emit(c.op == GT_ ? BGT_ : c.op == LT_ ? BLT_ : BEQ_, c.type, c.blit ? WGBLIT : 0, p.Var(pa),
           c.blit ? Lit(c.b) : p.Var(pb), l);
    // Each row expects a true compare. Returning 10 therefore means that the branch was not taken,
    // although the stored result may be right.
    p.TermLit(10);
    p.DefLabel(l);
    p.TermVar(p.Var(&r));
    EXPECT_EQ(BindRun(p), c.want) << c.type << " " << c.a << " " << c.b;
    End(p.s);
  }
}

// An ordering compare with 0 uses the flags of a truth test only when they
// are those of a compare with 0.
TEST_F(ArithTest, OrderingWithZeroAfterTestsAndResults) {
  Prog p = Open(0);
  // 200 has its top bit set and would be -56 as a signed byte, so a signed reading gives the wrong
  // order against 0.
  uint8_t by = 200;
  double dn = -5.0;
  int zero = 0, big = INT_MAX, one = 1;
  int r[8];
  for (int& x : r) x = -1;
  objloc l = p.Label();
  p.Emit(BF_, WG_BYTE, 0, p.Var(&by), 0, l);
  p.Emit(LT_, WG_BYTE, WGBLIT, p.Var(&by), Lit(0), p.Var(&r[0]));  // 200 < 0: no
  p.Emit(GT_, WG_BYTE, WGBLIT, p.Var(&by), Lit(0), p.Var(&r[1]));  // 200 > 0: yes
  p.Emit(BF_, WG_DOUBLE, 0, p.Var(&dn), 0, l);
  p.Emit(LT_, WG_DOUBLE, WGBLIT, p.Var(&dn), Lit(0), p.Var(&r[2]));  // -5 < 0: yes
  p.Emit(NOT_, WG_INT, 0, p.Var(&zero), 0, p.Var(&r[3]));            // 1
  p.Emit(LT_, WG_INT, WGBLIT, p.Var(&r[3]), Lit(0), p.Var(&r[4]));   // 1 < 0: no
  p.Emit(GE_, WG_INT, WGBLIT, p.Var(&r[3]), Lit(0), p.Var(&r[5]));   // 1 >= 0: yes
  // On x86 this addition sets both the sign flag and the overflow flag. A signed less-than test of
  // those flags answers no, so the compare below needs flags of its own to find INT_MIN less than
  // 0.
  p.Emit(ADD_, WG_INT, 0, p.Var(&big), p.Var(&one), p.Var(&r[6]));   // wraps to INT_MIN
  p.Emit(LT_, WG_INT, WGBLIT, p.Var(&r[6]), Lit(0), p.Var(&r[7]));   // INT_MIN < 0: yes
  p.TermLit(0);
  p.DefLabel(l);
  // Reached only if one of the two BF_ branches takes a nonzero value for false.
  p.TermLit(9);
  EXPECT_EQ(BindRun(p), 0);
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[1], 1);
  EXPECT_EQ(r[2], 1);
  EXPECT_EQ(r[3], 1);
  EXPECT_EQ(r[4], 0);
  EXPECT_EQ(r[5], 1);
  EXPECT_EQ(r[6], INT_MIN);
  EXPECT_EQ(r[7], 1);
}

TEST_F(ArithTest, LogicAndBitOperations) {
  Prog p = Open(0);
  double dz = 0.0, dm = DoubleOf(kDot), d1 = 2.5;
  int i0 = 0, i5 = 5;
  // The two masks overlap only in 0x00F0. That is the AND, 0xFFF0 is the OR and 0xFF00 the XOR.
  long la = 0xF0F0, lb = 0x0FF0;
  int r[6];
  long rl[3];
  p.Emit(AND_, WG_DOUBLE, 0, p.Var(&d1), p.Var(&dm), p.Var(&r[0]));  // missing is false
  p.Emit(OR_, WG_DOUBLE, 0, p.Var(&dz), p.Var(&d1), p.Var(&r[1]));
  p.Emit(OR_, WG_INT, 0, p.Var(&i0), p.Var(&i0), p.Var(&r[2]));
  // AND_ is logical, not bitwise: 5 and 5 give 1, not 5.
  p.Emit(AND_, WG_INT, 0, p.Var(&i5), p.Var(&i5), p.Var(&r[3]));
  p.Emit(NOT_, WG_INT, 0, p.Var(&i5), 0, p.Var(&r[4]));
  p.Emit(OR_, WG_DOUBLE, 0, p.Var(&dm), p.Var(&dz), p.Var(&r[5]));
  p.Emit(ANDB_, WG_LONG, 0, p.Var(&la), p.Var(&lb), p.Var(&rl[0]));
  p.Emit(ORB_, WG_LONG, 0, p.Var(&la), p.Var(&lb), p.Var(&rl[1]));
  p.Emit(XORB_, WG_LONG, 0, p.Var(&la), p.Var(&lb), p.Var(&rl[2]));
  p.TermLit(0);
  EXPECT_EQ(BindRun(p), 0);
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[1], 1);
  EXPECT_EQ(r[2], 0);
  EXPECT_EQ(r[3], 1);
  EXPECT_EQ(r[4], 0);
  EXPECT_EQ(r[5], 0);
  EXPECT_EQ(rl[0], 0x00F0);
  EXPECT_EQ(rl[1], 0xFFF0);
  EXPECT_EQ(rl[2], 0xFF00);
}

// A backward branch and forward branches reach the same label's block.
TEST_F(ArithTest, ForwardAndBackwardBranchesToOneLabel) {
  Prog p = Open(0);
  long i = 0, n = 10, mask = 6, hits = 0;
  // All three labels are created before any is defined, so a branch can name one whose place in
  // the code is not known yet.
  objloc top = p.Label(), odd = p.Label(), out = p.Label();
  p.Emit(BR_, WG_LABEL, 0, 0, 0, top);  // forward
  p.DefLabel(odd);
  p.Emit(ADD_, WG_LONG, WGBLIT, p.Var(&hits), Lit(1), p.Var(&hits));
  p.DefLabel(top);
  p.Emit(BGE_, WG_LONG, 0, p.Var(&i), p.Var(&n), out);  // forward
  p.Emit(ADD_, WG_LONG, WGBLIT, p.Var(&i), Lit(1), p.Var(&i));
  // Goes to odd when i and mask share a bit. For i = 1 they do not and the loop starts over; for i
  // = 2 they do and hits goes up by one. The last value, 10, is still counted before the test at
  // top leaves the loop.
  p.Emit(BTM_, WG_LONG, 0, p.Var(&i), p.Var(&mask), odd);  // backward
  p.Emit(BR_, WG_LABEL, 0, 0, 0, top);                      // backward
  p.DefLabel(out);
  p.TermVar(p.Var(&hits));
  EXPECT_EQ(BindRun(p), 7);  // 2, 3, 4, 5, 6, 7, 10 have a bit of 6
  EXPECT_EQ(i, 10);
}

// ------------------------------------------------------- integers
TEST_F(ArithTest, MultiplyByEightShiftsUnlessOverflowIsTested) {
  for (bool ovf : {false, true}) {
    Prog p = Open(0);
    int a = 5, r = 0;
    objloc l = p.Label();
    p.Emit(MUL_, WG_INT, WGALIT, Lit(8), p.Var(&a), p.Var(&r));  // the literal moves to b
    // A shift by more than one bit leaves the x86 overflow flag undefined, so a product whose
    // overflow is tested has to come from imul.
    if (ovf) p.Emit(BTOVFL_, WG_LABEL, 0, 0, 0, l);
    p.TermVar(p.Var(&r));
    p.DefLabel(l);
    p.TermLit(-1);
    EXPECT_EQ(BindRun(p), 40);
    std::vector<std::string> lines = Listing(p.s);
    EXPECT_EQ(Count(lines, "shl"), ovf ? 0 : 1) << Joined(lines);
    EXPECT_EQ(Count(lines, "imul"), ovf ? 1 : 0) << Joined(lines);
    End(p.s);
  }
  // A literal 3 always multiplies; overflow is caught.
  Prog p = Open(0);
  // INT_MAX / 2 is 1073741823, and three times that is 3221225469, beyond the 2147483647 an int
  // can hold.
  int a = INT_MAX / 2, r = 0;
  objloc l = p.Label();
  p.Emit(MUL_, WG_INT, WGBLIT, p.Var(&a), Lit(3), p.Var(&r));
  p.Emit(BTOVFL_, WG_LABEL, 0, 0, 0, l);
  p.TermLit(0);
  p.DefLabel(l);
  p.TermLit(1);
  EXPECT_EQ(BindRun(p), 1);
}

TEST_F(ArithTest, IntegerArithmeticResults) {
  Prog p = Open(0);
  long a = -7, b = 2, q = 0, m = 0;
  int ia = 100, ib = -30, isum = 0, idif = 0;
  int16_t sa = 300, sb = -4, sp = 0, sn = 0;
  uint8_t ba = 250, bb = 10, bs = 0;
  long al13 = 13, al16 = 16, ra13 = 0, ra16 = 0, pd = 0;
  char buf[32];
  char* p0 = buf;
  char* p1 = buf + 24;
  // The quotient is truncated toward zero: -7 / 2 is -3, and the remainder -1 takes the sign of
  // the dividend.
  p.Emit(DIV_, WG_LONG, 0, p.Var(&a), p.Var(&b), p.Var(&q));
  p.Emit(MOD_, WG_LONG, 0, p.Var(&a), p.Var(&b), p.Var(&m));
  p.Emit(ADD_, WG_INT, 0, p.Var(&ia), p.Var(&ib), p.Var(&isum));
  p.Emit(SUB_, WG_INT, WGBLIT, p.Var(&ia), Lit(130), p.Var(&idif));
  p.Emit(MUL_, WG_SHORT, 0, p.Var(&sa), p.Var(&sb), p.Var(&sp));
  p.Emit(NEG_, WG_SHORT, 0, p.Var(&sa), 0, p.Var(&sn));
  p.Emit(ADD_, WG_BYTE, 0, p.Var(&ba), p.Var(&bb), p.Var(&bs));  // wraps to 4
  // ALIGN_ rounds up: 13 becomes 16, and 16, already aligned, stays.
  p.Emit(ALIGN_, WG_INT, 0, p.Var(&al13), 0, p.Var(&ra13));
  p.Emit(ALIGN_, WG_INT, 0, p.Var(&al16), 0, p.Var(&ra16));
  p.Emit(PTRDIF_, WG_LONG, 0, p.Var(&p1), p.Var(&p0), p.Var(&pd));
  p.TermLit(0);
  EXPECT_EQ(BindRun(p), 0);
  EXPECT_EQ(q, -3);
  EXPECT_EQ(m, -1);
  EXPECT_EQ(isum, 70);
  EXPECT_EQ(idif, -30);
  EXPECT_EQ(sp, -1200);
  EXPECT_EQ(sn, -300);
  EXPECT_EQ(bs, 4);
  EXPECT_EQ(ra13, 16);
  EXPECT_EQ(ra16, 16);
  EXPECT_EQ(pd, 24);
  std::vector<std::string> lines = Listing(p.s);
  // idiv divides the pair RDX:RAX, so each 64-bit division needs a cqo before it to spread the
  // sign of RAX into RDX.
  EXPECT_EQ(Count(lines, "cqo"), 2) << Joined(lines);
  EXPECT_EQ(Count(lines, "idiv"), 2);
}

TEST_F(ArithTest, IntegerMinMax) {
  Prog p = Open(0);
  int a = -3, b = 4, r1 = 0, r2 = 0;
  // As signed bytes 200 would be -56 and the maximum would come out as 100.
  uint8_t x = 200, y = 100, r3 = 0;
  p.Emit(MIN_, WG_INT, 0, p.Var(&a), p.Var(&b), p.Var(&r1));
  p.Emit(MAX_, WG_INT, 0, p.Var(&a), p.Var(&b), p.Var(&r2));
  p.Emit(MAX_, WG_BYTE, 0, p.Var(&x), p.Var(&y), p.Var(&r3));
  p.TermLit(0);
  EXPECT_EQ(BindRun(p), 0);
  EXPECT_EQ(r1, -3);
  EXPECT_EQ(r2, 4);
  EXPECT_EQ(r3, 200);
}

// ---------------------------------------------------- conversions
TEST_F(ArithTest, NarrowingToShortSetsTheOverflowFlag) {
  struct {
    int type;
    long v;
    // The limits -32768 and 32767 pass and their neighbors -32769 and 32768 overflow. A byte is
    // unsigned, so 255 fits as well.
    int want;  // 1 when the overflow branch was taken
  } cases[] = {{WG_LONG, 40000, 1}, {WG_LONG, -32768, 0}, {WG_LONG, -32769, 1}, {WG_LONG, 32767, 0},
               {WG_INT, -5, 0},     {WG_INT, 32768, 1},   {WG_BYTE, 255, 0},    {WG_SHORT, -7, 0}};
  for (const auto& c : cases) {
    Prog p = Open(0);
    long lv = c.v;
    int iv = (int)c.v;
    uint8_t bv = (uint8_t)c.v;
    int16_t sv = (int16_t)c.v;
    void* src = c.type == WG_LONG ? (void*)&lv : c.type == WG_INT ? (void*)&iv : c.type == WG_BYTE ? (void*)&bv : (void*)&sv;
    int16_t r = 0;
    objloc l = p.Label();
    p.Emit(CVS_, c.type, 0, p.Var(src), 0, p.Var(&r));
    p.Emit(BTOVFL_, WG_LABEL, 0, 0, 0, l);
    p.TermLit(0);
    p.DefLabel(l);
    p.TermLit(1);
    EXPECT_EQ(BindRun(p), c.want) << c.type << " " << c.v;
    // After an overflow only the branch is checked; what the short then holds is not.
    if (!c.want) {
      EXPECT_EQ(r, (int16_t)c.v);
    }
    End(p.s);
  }
}

TEST_F(ArithTest, DoubleToIntegerTruncatesAndFlagsWhatDoesNotFit) {
  struct {
    uint64_t v;
    bool ovf;
    // LONG_MIN is what x86 stores for a NaN or a double out of range. It is also the exact result
    // for -2^63, so the value alone does not show an overflow. Rows that branch leave this field
    // unchecked.
    long want;   // the stored value, when defined
    int branch;  // 1 when the overflow branch was taken
  } cases[] = {
      {BitsOf(1.9), false, 1, 0},       {BitsOf(-1.9), false, -1, 0},     {BitsOf(1.9), true, 1, 0},
      {kDot, true, 0, 1},          {kDot, false, LONG_MIN, 0},  {kNanQuiet, false, LONG_MIN, 0},
      {BitsOf(1e19), false, LONG_MIN, 0}, {BitsOf(1e19), true, 0, 1},     {BitsOf(-9.3e18), true, 0, 1},
      {BitsOf(-9223372036854775808.0), false, LONG_MIN, 0},
  };
  for (const auto& c : cases) {
    Prog p = Open(0);
    double d = DoubleOf(c.v);
    long r = 12345;
    objloc l = p.Label();
    p.Emit(CVL_, WG_DOUBLE, 0, p.Var(&d), 0, p.Var(&r));
    // The flag test is emitted only for some rows, because the same conversion has to work with
    // and without one after it.
    if (c.ovf) p.Emit(BTOVFL_, WG_LABEL, 0, 0, 0, l);
    p.TermLit(0);
    p.DefLabel(l);
    p.TermLit(1);
    EXPECT_EQ(BindRun(p), c.branch) << d;
    if (!c.branch) {
      EXPECT_EQ(r, c.want) << d;
    }
    EXPECT_EQ(tCalls, 0);  // never a fault under the traps
    End(p.s);
  }
}

// What one conversion loads on only one of its paths is not taken for
// loaded by the next.
TEST_F(ArithTest, ConversionsOneAfterAnother) {
  Prog p = Open(0);
  // Values that do not fit alternate with ordinary ones, so each ordinary conversion follows one
  // that took the other path.
  double nan = DoubleOf(kNanQuiet), big = 1e19, x = 2.5, y = -7.75;
  long r[4] = {0, 0, 0, 0};
  p.Emit(CVL_, WG_DOUBLE, 0, p.Var(&nan), 0, p.Var(&r[0]));
  p.Emit(CVL_, WG_DOUBLE, 0, p.Var(&x), 0, p.Var(&r[1]));
  p.Emit(CVL_, WG_DOUBLE, 0, p.Var(&big), 0, p.Var(&r[2]));
  p.Emit(CVL_, WG_DOUBLE, 0, p.Var(&y), 0, p.Var(&r[3]));
  p.TermLit(0);
  EXPECT_EQ(BindRun(p), 0);
  EXPECT_EQ(r[0], LONG_MIN);
  EXPECT_EQ(r[1], 2);
  EXPECT_EQ(r[2], LONG_MIN);
  EXPECT_EQ(r[3], -7);
}

TEST_F(ArithTest, WideningConversions) {
  Prog p = Open(0);
  uint8_t b200 = 200;
  int16_t sm2 = -2;
  int im1 = -1, i300 = 300;
  double d1 = 0, d2 = 0, d3 = 0, d4 = 0;
  uint8_t by = 0;
  long l1 = 0, l2 = 0;
  int i1 = 0;
  // To double, a byte is signed unless WGUNSIGNED is given: 200 becomes -56 here and 200 in the
  // next line. To long, the same byte is 200 without any modifier.
  p.Emit(CVD_, WG_BYTE, 0, p.Var(&b200), 0, p.Var(&d1));
  p.Emit(CVD_, WG_BYTE, WGUNSIGNED, p.Var(&b200), 0, p.Var(&d2));
  p.Emit(CVD_, WG_SHORT, 0, p.Var(&sm2), 0, p.Var(&d3));
  p.Emit(CVD_, WG_INT, WGUNSIGNED, p.Var(&im1), 0, p.Var(&d4));
  // Only the low byte is kept: 300 - 256 = 44.
  p.Emit(CVB_, WG_INT, 0, p.Var(&i300), 0, p.Var(&by));
  p.Emit(CVL_, WG_SHORT, 0, p.Var(&sm2), 0, p.Var(&l1));
  p.Emit(CVL_, WG_BYTE, 0, p.Var(&b200), 0, p.Var(&l2));
  p.Emit(CVI_, WG_INT, WGALIT, Lit(-9), 0, p.Var(&i1));
  p.TermLit(0);
  EXPECT_EQ(BindRun(p), 0);
  EXPECT_EQ(d1, -56.0);
  EXPECT_EQ(d2, 200.0);
  EXPECT_EQ(d3, -2.0);
  EXPECT_EQ(d4, 4294967295.0);
  EXPECT_EQ(by, 44);
  EXPECT_EQ(l1, -2);
  EXPECT_EQ(l2, 200);
  EXPECT_EQ(i1, -9);
}

// ------------------------------------------------------------ faults
TEST_F(ArithTest, DoubleFaultsTakeTheSubstituteAndTheRoutineGoesOn) {
  struct {
    double a, b;
    int op;
    // Division by zero is 2 and overflow is 1. The invalid 0/0 and the underflow of 1E-300 squared
    // both report 5.
    int code;
  } cases[] = {{1, 0, DIV_, 2}, {1e308, 1e308, MUL_, 1}, {0, 0, DIV_, 5}, {1e-300, 1e-300, MUL_, 5}};
  for (const auto& c : cases) {
    Prog p = Open(WG_RESTART | WG_MISSEXIT);
    wginstl(p.s, Substitute);
    double a = c.a, b = c.b, r = -1, one = 1, two = 0;
    p.Emit(c.op, WG_DOUBLE, 0, p.Var(&a), p.Var(&b), p.Var(&r));
    // An operation after the one that faulted shows that the routine really goes on, with its
    // later results intact.
    p.Emit(ADD_, WG_DOUBLE, 0, p.Var(&one), p.Var(&one), p.Var(&two));
    p.TermLit(4);
    tCalls = 0;
    EXPECT_EQ(BindRun(p), 4);
    EXPECT_EQ(BitsOf(r), kDot);
    EXPECT_EQ(two, 2.0);
    EXPECT_EQ(tCalls, 1);
    EXPECT_EQ(tCode, c.code);
    End(p.s);
  }
}

TEST_F(ArithTest, SumFaultTakesTheSubstitute) {
  Prog p = Open(WG_RESTART);
  wginstl(p.s, Substitute);
  tSubstitute = -3.5;
  // The sum would be 2E308, above the largest double of about 1.8E308, so the addition traps as an
  // overflow.
  double a = 1e308, r = 0;
  p.Emit(SUM_, WG_DOUBLE, 0, p.Var(&a), p.Var(&a), p.Var(&r));
  p.TermLit(0);
  EXPECT_EQ(BindRun(p), 0);
  EXPECT_EQ(r, -3.5);
  EXPECT_EQ(tCode, 1);
}

TEST_F(ArithTest, FaultInACalledRoutineHasCodeFour) {
  Prog p = Open(WG_RESTART);
  wginstl(p.s, Seven);
  int res = 0;
  p.Func(WG_INT, p.Fn((void*)DivideInC), p.Var(&res));
  // The division happens in C code, not in the routine's own. The code is then 4 instead of 2, and
  // the stream keeps no fault address, but the answer 7 still ends the routine.
  p.TermLit(0);
  EXPECT_EQ(BindRun(p), 7);
  EXPECT_EQ(tCode, 4);
  EXPECT_EQ(p.s->fault_addr, nullptr);
}

// Answer 0 for a fault outside the routine's code: a long jump to the
// callback's buffer, which ends the run as an abandoned request would.
TEST_F(ArithTest, FaultInACalledRoutineCanJumpBackToTheCaller) {
  Prog p = Open(WG_RESTART);
  wginstl(p.s, JumpBack);
  int res = 0;
  p.Func(WG_INT, p.Fn((void*)DivideInC), p.Var(&res));
  p.TermLit(0);
  ASSERT_EQ(Bind(p.s), 0);
  int ret = -1, jumped = 0;
  {
    Traps t;
    // The jump lands in the frame of RunWithJumpBuffer, below this one, so t is still destroyed in
    // the normal way.
    jumped = RunWithJumpBuffer(p.s, &ret);
  }
  EXPECT_EQ(jumped, 1);
  EXPECT_EQ(tCode, 4);
  // The jump skips the normal return of wgexec, yet the thread must have no current run left and
  // the stream must not count as in use.
  EXPECT_EQ(wggthrcp(), nullptr);
  EXPECT_EQ(p.s->inuse, 0);
  // Nothing of the left run stays linked: an abandoned request afterwards
  // comes back as it should.
  wginstl(p.s, nullptr);
  Traps t;
  // With the callback taken out, the same fault in the called routine goes to the default
  // handling, which leaves through the abort buffer.
  EXPECT_EQ(RunUnderAbort(p.s, &ret), WG_RC_FAULT);
  EXPECT_EQ(p.s->inuse, 0);
}

TEST_F(ArithTest, CallbackAnsweringSevenEndsTheRoutineWithSeven) {
  Prog p = Open(WG_RESTART | WG_MISSEXIT);
  wginstl(p.s, Seven);
  double a = 1, z = 0, r = -1;
  // WGANOMIS and WGBNOMIS declare that neither operand can be missing, so the callback is reached
  // through the trap alone.
  p.Emit(DIV_, WG_DOUBLE, WGANOMIS | WGBNOMIS, p.Var(&a), p.Var(&z), p.Var(&r));
  p.TermLit(0);
  EXPECT_EQ(BindRun(p), 7);
  EXPECT_EQ(tCode, 2);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(wggthrcp(), nullptr);
}

TEST_F(ArithTest, CallbackJumpsToALabel) {
  Prog p = Open(WG_RESTART | WG_MISSEXIT);
  wginstl(p.s, GoToLabel);
  double a = 1, z = 0, r = -1;
  objloc l = p.Label();
  p.Emit(DIV_, WG_DOUBLE, 0, p.Var(&a), p.Var(&z), p.Var(&r));
  p.TermLit(0);
  p.DefLabel(l);
  p.TermLit(6);
  ASSERT_EQ(Bind(p.s), 0);
  // The address can be read only after Bind and must be in tLabel before the run. The result 6
  // then proves that the return of 0 was passed over.
  tLabel = LabelAddress(p, l);
  ASSERT_NE(tLabel, nullptr);
  Traps t;
  EXPECT_EQ(Run(p.s), 6);
  EXPECT_EQ(tCode, 2);
}

// After a jump to a label from inside an operation with a restart point
// (a fault, or a missing operand), no operation can be restarted: a later
// integer division by zero abandons the request.
TEST_F(ArithTest, NoRestartAfterAJumpToALabel) {
  for (bool missing : {false, true}) {
    Prog p = Open(WG_RESTART | WG_MISSEXIT);
    wginstl(p.s, LabelThenSubstitute);
    // Both ways into the exit are tried: 1/0 traps in the division itself, while . / 1 is caught
    // as a missing operand.
    double a = missing ? DoubleOf(kDot) : 1, z = missing ? 1 : 0, r = -1;
    long n = 5, lz = 0, q = -1;
    objloc l = p.Label();
    p.Emit(DIV_, WG_DOUBLE, 0, p.Var(&a), p.Var(&z), p.Var(&r));
    p.TermLit(0);
    p.DefLabel(l);
    p.Emit(DIV_, WG_LONG, 0, p.Var(&n), p.Var(&lz), p.Var(&q));
    p.TermLit(6);
    ASSERT_EQ(Bind(p.s), 0);
    tLabel = LabelAddress(p, l);
    // LabelThenSubstitute answers by count, so a leftover count from the first turn would make it
    // offer the substitute too early.
    tCalls = 0;
    int ret = -1;
    {
      Traps t;
      EXPECT_EQ(RunUnderAbort(p.s, &ret), WG_RC_FAULT) << missing;
    }
    // The second call is the integer division by zero. Its answer 0 offers a substitute, but with
    // no restart point the run is abandoned and both results keep their -1.
    EXPECT_EQ(tCalls, 2);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(q, -1);
    End(p.s);
  }
}

TEST_F(ArithTest, DefaultCallbackAbandonsTheRequest) {
  // No callback is installed. The request is abandoned whether or not the stream was opened with
  // WG_RESTART.
  for (uint64_t flags : {(uint64_t)0, (uint64_t)WG_RESTART}) {
    Prog p = Open(flags);
    double a = 1, z = 0, r = -1;
    p.Emit(DIV_, WG_DOUBLE, WGANOMIS | WGBNOMIS, p.Var(&a), p.Var(&z), p.Var(&r));
    p.TermLit(0);
    ASSERT_EQ(Bind(p.s), 0);
    int ret = -1;
    {
      Traps t;
      EXPECT_EQ(RunUnderAbort(p.s, &ret), WG_RC_FAULT);
    }
    EXPECT_EQ(wggthrcp(), nullptr);
    EXPECT_EQ(p.s->inuse, 0);
    End(p.s);
  }
}

// A substitute asked for outside an operation with a restart point (an
// integer division) abandons the request instead of resuming at whatever
// address R15 held.
TEST_F(ArithTest, IntegerDivisionByZeroUnderASubstitutingCallbackAbandons) {
  for (uint64_t flags : {(uint64_t)WG_RESTART, (uint64_t)(WG_RESTART | WG_MISSEXIT), (uint64_t)0}) {
    Prog p = Open(flags);
    wginstl(p.s, Substitute);
    double x = 1, y = 2, s = 0;
    long a = 5, z = 0, q = -1;
    // A double operation first: its restart address must not outlive it.
    p.Emit(ADD_, WG_DOUBLE, WGANOMIS | WGBNOMIS, p.Var(&x), p.Var(&y), p.Var(&s));
    p.Emit(DIV_, WG_LONG, 0, p.Var(&a), p.Var(&z), p.Var(&q));
    p.TermLit(0);
    ASSERT_EQ(Bind(p.s), 0);
    int ret = -1;
    tCalls = 0;
    {
      Traps t;
      EXPECT_EQ(RunUnderAbort(p.s, &ret), WG_RC_FAULT);
    }
    EXPECT_EQ(tCalls, 1);
    // An integer division by zero reports 5, unlike a double one, which reports 2.
    EXPECT_EQ(tCode, 5);
    EXPECT_EQ(s, 3.0);
    EXPECT_EQ(q, -1);
    EXPECT_EQ(p.s->inuse, 0);
    // The stream runs again.
    z = 1;
    // The routine reads its variables at run time, so the new divisor takes effect without another
    // Bind: 5 / 1 is 5.
    Traps t;
    EXPECT_EQ(Run(p.s), 0);
    EXPECT_EQ(q, 5);
    End(p.s);
  }
}

// --------------------------------------------------------- refusals
TEST_F(ArithTest, UnsoundSequencesAreInternalErrors) {
  // Division and remainder of shorts and bytes, and the remainder of doubles, are refused when the
  // stream is bound, before any code can run.
  struct {
    int op;
    int type;
  } cases[] = {{DIV_, WG_SHORT}, {DIV_, WG_BYTE}, {MOD_, WG_BYTE}, {MOD_, WG_SHORT}, {MOD_, WG_DOUBLE}};
  for (const auto& c : cases) {
    Prog p = Open(WG_RESTART | WG_MISSEXIT);
    // Longs give enough room for whichever type the row names, although nothing is ever run here.
    long a = 1, b = 1, r = 0;
    p.Emit(c.op, c.type, 0, p.Var(&a), p.Var(&b), p.Var(&r));
    p.TermLit(0);
    EXPECT_EQ(Bind(p.s), WG_RC_INTERNAL) << c.op << " " << c.type;
    // A failed Bind must leave no entry point that a caller could still start.
    EXPECT_EQ(p.s->entrypoint.execfunc, nullptr);
    End(p.s);
  }
}

TEST_F(ArithTest, MissingExitForANeverMissingOperandIsAnInternalError) {
  Prog p = Open(WG_MISSEXIT);
  double x = 1;
  OPDESC op;
  memset(&op, 0, sizeof op);
  op.type = WG_DOUBLE;
  // The descriptor is built by hand, with an absolute address and no base register, to join two
  // things that contradict each other: an operand marked as never missing and a request for its
  // missing-value exit.
  op.modifier = OPC_PRESENT | OPC_NOMIS;
  op.addrmode = AM_ABS;
  op.offset = (int64_t) reinterpret_cast<intptr_t>(&x);
  op.basereg = -1;
  EXPECT_EQ(Jumped(p.s, [&] { missex(p.s, &op); }), WG_RC_INTERNAL);
}

// ---------------------------------------------------------- threads
// Streams bound on the main thread run at once on threads of their own;
// each thread's faults reach its own stream's callback.
TEST_F(ArithTest, FaultsOnSeveralThreadsAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kRuns = 200;
  struct Slot {
    double a, z, r, s;
    long la, lz, q;
    int ok;
  };
  // The generated code holds the addresses of these fields, so the array must stay in place until
  // every thread is joined. Each thread works on its own slot.
  Slot slots[kThreads];
  std::vector<VGSEGHD*> streams;
  for (int i = 0; i < kThreads; ++i) {
    Slot& sl = slots[i];
    // The integer quotient is 10(i + 1) / (i + 1) = 10 for every thread. Its divisor must not be
    // zero, since that fault would abandon the run.
    sl = Slot{(double)(i + 1), 0, 0, 0, 10L * (i + 1), i + 1L, 0, 0};
    Prog p = Open(WG_RESTART | WG_MISSEXIT);
    wginstl(p.s, Substitute);
    // For i = 2 this is 3 / 0. The substitute 102 goes to r, the sum below adds 3 to give 105, and
    // q becomes 10.
    p.Emit(DIV_, WG_DOUBLE, 0, p.Var(&sl.a), p.Var(&sl.z), p.Var(&sl.r));
    p.Emit(SUM_, WG_DOUBLE, 0, p.Var(&sl.r), p.Var(&sl.a), p.Var(&sl.s));
    p.Emit(DIV_, WG_LONG, 0, p.Var(&sl.la), p.Var(&sl.lz), p.Var(&sl.q));
    p.TermLit(0);
    ASSERT_EQ(Bind(p.s), 0);
    // The stream is kept past the end of this loop's Prog and is run later by its thread.
    streams.push_back(p.s);
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // The floating-point environment belongs to a thread, so each one has to enable the traps
      // for itself.
      Traps t;
      // SetUp set only the main thread's copy; a new thread starts with 0. A different value for
      // each thread shows if a fault gets another thread's answer.
      tSubstitute = (double)(100 + i);
      tCalls = 0;
      int good = 0;
      for (int k = 0; k < kRuns; ++k) {
        int r = -1;
        if (wgexec(streams[i], 0, &r) == 0 && r == 0) ++good;
      }
      // One callback per run is expected, from the double division, so the count must equal the
      // number of runs.
      slots[i].ok = good == kRuns && tCalls == kRuns && tCode == 2;
    });
  }
  // The slots are read only after every join, which makes the threads' writes visible here.
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(slots[i].ok, 1) << i;
    EXPECT_EQ(slots[i].r, 100.0 + i);
    EXPECT_EQ(slots[i].s, 100.0 + i + (i + 1));
    EXPECT_EQ(slots[i].q, 10);
  }
}

}  // namespace vgarith_test
