// The arithmetic, mathematical and bitwise functions through the registry,
// with the floating-point traps on as in a client thread: results, the
// statuses 0, 1 (missing argument), 2 (overflow, no memory) and 256 + k
// (invalid argument k), flagged arguments, and RANUNI's streams.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <pthread.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../ssup/vvtest.h"
#include "fnc.h"
#include "fnctest.h"
#include "vv.h"
#include "xm.h"

namespace fncmath_test {

constexpr int kTraps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW;
// A NaN outside the missing values. The functions must tell the two apart: this one is an invalid
// argument, not a missing one.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = HUGE_VAL;
// The bits of ".", written out so that the failure checks do not depend on Dot().
constexpr uint64_t kDotBits = 0xFFFFFE0000000000ull;
// 2^63, the top bit of an unsigned 64-bit integer; a double holds it exactly.
constexpr double kTwo63 = 9223372036854775808.0;
// 2^64, one more than the largest unsigned 64-bit integer. BAND still takes it and gives 0 for it
// and 1, while twice this value is refused. The largest double below it is 2^64 - 2048, which the
// rows use as the highest ordinary operand.
constexpr double kTwo64 = 18446744073709551616.0;

// One call and all that it must leave. rc and flagged are given separately because the status does
// not always name the argument: BAND reports a bad first argument as 257, BOR as 256, yet both
// flag it.
struct Case {
  const char* fn;
  std::vector<Arg> args;
  int rc;
  double want;    // when rc is 0
  int flagged;    // the argument whose bit 0 is set, or 0
  double ulps;    // allowed distance in ulps of want (0: exact bits)
};

// CEIL takes 2.0000000000005 as 2, being within 1e-12 of it, but raises 2.000000001 to 3. ROUND
// moves halves away from zero, so -2.5 gives -3. MOD takes the sign of its first argument. Bits
// shifted out at the top are lost: 3 shifted left by 63 is 2^63. BNOT works on 32 bits and drops
// the fraction first, so 5.7 gives 4294967295 - 5. COS accepts 2^53 but refuses 1e16.
const Case kCases[] = {
    // Rounding with the 1e-12 tolerances.
    {"CEIL", {N(2.0000000000005)}, 0, 2, 0, 0},
    {"CEIL", {N(2.000000001)}, 0, 3, 0, 0},
    {"CEIL", {N(-2.5)}, 0, -2, 0, 0},
    {"FLOOR", {N(1.9999999999995)}, 0, 2, 0, 0},
    {"FLOOR", {N(-2.5)}, 0, -3, 0, 0},
    {"INT", {N(-3.9999999999995)}, 0, -4, 0, 0},
    {"INT", {N(3.7)}, 0, 3, 0, 0},
    {"INT", {N(-3.7)}, 0, -3, 0, 0},
    {"INT", {N(1e16)}, 0, 1e16, 0, 0},
    {"INT", {N(-9007180000000000.5)}, 0, -9007180000000000.5, 0, 0},
    {"FUZZ", {N(2.0000000000015)}, 0, 2.0000000000015, 0, 0},
    {"FUZZ", {N(1.9999999999995)}, 0, 2, 0, 0},
    {"FUZZ", {N(2.0000000000005)}, 0, 2, 0, 0},
    {"ROUND", {N(2.5)}, 0, 3, 0, 0},
    {"ROUND", {N(-2.5)}, 0, -3, 0, 0},
    {"ROUND", {N(0)}, 0, 0, 0, 0},
    {"ROUND", {N(1234.5678), N(0.01)}, 0, 123457.0 / 100.0, 0, 0},
    {"ROUND", {N(-1234.5678), N(0.01)}, 0, -123457.0 / 100.0, 0, 0},
    {"ROUND", {N(12.5), N(5)}, 0, 15, 0, 0},
    {"ROUND", {N(-12.4), N(5)}, 0, -10, 0, 0},
    {"ROUND", {N(0.15), N(0.1)}, 0, 0.2, 0, 0},
    {"ROUND", {N(7), N(0)}, 256, 0, 2, 0},
    {"ROUND", {N(0), N(-1)}, 256, 0, 2, 0},
    {"ROUND", {N(0), N(2)}, 0, 0, 0, 0},
    {"ROUND", {N(Dot()), N(1)}, 1, 0, 0, 0},
    {"ROUND", {N(5), N(MissLetter('C'))}, 1, 0, 0, 0},
    {"ROUND", {N(kNaN), N(1)}, 256, 0, 1, 0},
    {"ROUND", {N(1), N(kInf)}, 256, 0, 2, 0},
    // Every double from 2^52 on is whole: no half to add.
    {"ROUND", {N(4503599627370497.0)}, 0, 4503599627370497.0, 0, 0},
    {"ROUND", {N(-4503599627370497.0)}, 0, -4503599627370497.0, 0, 0},
    {"ROUND", {N(1e300), N(1e-300)}, 2, 0, 0, 0},
    // MOD and SIGNUM.
    {"MOD", {N(-7), N(3)}, 0, -1, 0, 0},
    {"MOD", {N(7), N(-3)}, 0, 1, 0, 0},
    {"MOD", {N(7.5), N(2)}, 0, 1.5, 0, 0},
    {"MOD", {N(5), N(0)}, 256, 0, 0, 0},
    {"MOD", {N(Dot()), N(3)}, 1, 0, 0, 0},
    {"MOD", {N(5), N(MissLetter('Z'))}, 1, 0, 0, 0},
    {"MOD", {N(kInf), N(3)}, 256, 0, 1, 0},
    {"MOD", {N(1e308), N(1e-308)}, 2, 0, 0, 0},
    {"SIGNUM", {N(-4), N(-1)}, 0, 4, 0, 0},
    {"SIGNUM", {N(-4), N(0)}, 0, -4, 0, 0},
    {"SIGNUM", {N(3), N(-0.5)}, 0, -3, 0, 0},
    {"SIGNUM", {N(3), N(Dot())}, 1, 0, 0, 0},
    {"SIGNUM", {N(3), N(kNaN)}, 256, 0, 2, 0},
    // Bit operations on unsigned 64-bit integers.
    {"BAND", {N(kTwo64), N(1)}, 0, 0, 0, 0},
    {"BAND", {N(12), N(10)}, 0, 8, 0, 0},
    {"BAND", {N(12.9), N(10.2)}, 0, 8, 0, 0},
    {"BAND", {N(kTwo64 - 2048), N(kTwo64 - 2048)}, 0, kTwo64 - 2048, 0, 0},
    {"BAND", {N(-1), N(1)}, 257, 0, 1, 0},
    {"BAND", {N(1), N(kTwo64 * 2)}, 258, 0, 2, 0},
    {"BAND", {N(Dot()), N(1)}, 257, 0, 1, 0},
    {"BAND", {N(kNaN), N(1)}, 257, 0, 1, 0},
    {"BOR", {N(12), N(3)}, 0, 15, 0, 0},
    {"BOR", {N(1), N(-1)}, 256, 0, 2, 0},
    {"BOR", {N(-1), N(1)}, 256, 0, 1, 0},
    {"BXOR", {N(12), N(10)}, 0, 6, 0, 0},
    {"BXOR", {N(kTwo63), N(kTwo63)}, 0, 0, 0, 0},
    {"BXOR", {N(1), N(kInf)}, 256, 0, 2, 0},
    {"BLSHIFT", {N(1), N(63)}, 0, kTwo63, 0, 0},
    {"BLSHIFT", {N(3), N(63)}, 0, kTwo63, 0, 0},
    {"BLSHIFT", {N(1), N(64)}, 258, 0, 2, 0},
    {"BLSHIFT", {N(-1), N(1)}, 257, 0, 1, 0},
    {"BRSHIFT", {N(kTwo63), N(63)}, 0, 1, 0, 0},
    {"BRSHIFT", {N(kTwo64 - 2048), N(60)}, 0, 15, 0, 0},
    {"BRSHIFT", {N(8), N(64)}, 258, 0, 2, 0},
    {"BNOT", {N(0)}, 0, 4294967295.0, 0, 0},
    {"BNOT", {N(4294967295.0)}, 0, 0, 0, 0},
    {"BNOT", {N(5.7)}, 0, 4294967290.0, 0, 0},
    {"BNOT", {N(4294967296.0)}, 256, 0, 0, 0},
    {"BNOT", {N(-1)}, 256, 0, 0, 0},
    {"BNOT", {N(Dot())}, 256, 0, 0, 0},
    // Elementary functions and their limits.
    {"ABS", {N(-3.5)}, 0, 3.5, 0, 0},
    {"SIGN", {N(-2)}, 0, -1, 0, 0},
    {"SIGN", {N(0)}, 0, 0, 0, 0},
    {"SIGN", {N(1e-300)}, 0, 1, 0, 0},
    {"EXP", {N(709.78271289338)}, 0, std::exp(709.78271289338), 0, 1},
    {"EXP", {N(709.7827128934)}, 256, 0, 0, 0},
    {"EXP", {N(-1000)}, 0, 0, 0, 0},
    {"EXP", {N(-745)}, 0, 5e-324, 0, 0},
    {"EXP", {N(1)}, 0, 2.718281828459045, 0, 1},
    {"LOG", {N(0)}, 256, 0, 0, 0},
    {"LOG", {N(-1)}, 256, 0, 0, 0},
    {"LOG", {N(1)}, 0, 0, 0, 0},
    {"LOG", {N(5e-324)}, 0, -744.4400719213812, 0, 1},
    {"LOG10", {N(1000)}, 0, 3, 0, 1},
    {"LOG10", {N(-5)}, 256, 0, 0, 0},
    {"LOG2", {N(8)}, 0, 3, 0, 1},
    {"LOG2", {N(0)}, 256, 0, 0, 0},
    {"SQRT", {N(2)}, 0, 1.4142135623730951, 0, 0},
    {"SQRT", {N(-1)}, 256, 0, 0, 0},
    {"SQRT", {N(5e-324)}, 0, std::sqrt(5e-324), 0, 0},
    {"RECIP", {N(4)}, 0, 0.25, 0, 0},
    {"RECIP", {N(0)}, 256, 0, 0, 0},
    {"RECIP", {N(5e-324)}, 2, 0, 0, 0},
    {"RECIP", {N(1e308)}, 0, 1e-308, 0, 1},
    {"ARCOS", {N(1)}, 0, 0, 0, 0},
    {"ARCOS", {N(1.5)}, 256, 0, 0, 0},
    {"ARSIN", {N(-1.0000001)}, 256, 0, 0, 0},
    {"ARSIN", {N(1e-310)}, 0, 1e-310, 0, 0},
    {"ATAN", {N(1e308)}, 0, 1.5707963267948966, 0, 1},
    {"COS", {N(0)}, 0, 1, 0, 0},
    {"COS", {N(1e16)}, 256, 0, 0, 0},
    {"COS", {N(9007199254740992.0)}, 0, std::cos(9007199254740992.0), 0, 1},
    {"SIN", {N(1e16)}, 256, 0, 0, 0},
    {"SIN", {N(-1e-320)}, 0, -1e-320, 0, 0},
    {"TAN", {N(1.5707963267948966)}, 256, 0, 0, 0},
    {"TAN", {N(-4.71238898038469)}, 256, 0, 0, 0},
    {"TAN", {N(1e16)}, 256, 0, 0, 0},
    {"TAN", {N(0.5)}, 0, 0.5463024898437905, 0, 1},
    {"TAN", {N(1e-320)}, 0, 1e-320, 0, 0},
    {"COSH", {N(709.78)}, 0, std::cosh(709.78), 0, 1},
    {"COSH", {N(710)}, 256, 0, 0, 0},
    {"SINH", {N(-710)}, 256, 0, 0, 0},
    {"SINH", {N(1e-320)}, 0, 1e-320, 0, 0},
    {"TANH", {N(1000)}, 0, 1, 0, 0},
    {"TANH", {N(1e-320)}, 0, 1e-320, 0, 0},
    // Special functions.
    {"GAMMA", {N(5)}, 0, 24, 0, 2},
    {"GAMMA", {N(0)}, 256, 0, 0, 0},
    {"GAMMA", {N(-3)}, 256, 0, 0, 0},
    {"GAMMA", {N(171.7)}, 256, 0, 0, 0},
    {"GAMMA", {N(0.5)}, 0, 1.7724538509055159, 0, 2},
    {"LGAMMA", {N(1)}, 0, 0, 0, 0},
    {"LGAMMA", {N(2)}, 0, 0, 0, 0},
    {"LGAMMA", {N(0)}, 256, 0, 0, 0},
    {"LGAMMA", {N(-2.5)}, 256, 0, 0, 0},
    {"LGAMMA", {N(1e305)}, 0, 1e305 * std::log(1e305) - 1e305, 0, 4},
    {"LGAMMA", {N(1e308)}, 256, 0, 0, 0},
    {"DIGAMMA", {N(1)}, 0, -0.5772156649015329, 0, 2},
    {"DIGAMMA", {N(-2)}, 256, 0, 0, 0},
    {"DIGAMMA", {N(-1e16)}, 256, 0, 0, 0},
    {"TRIGAMMA", {N(0)}, 256, 0, 0, 0},
    {"TRIGAMMA", {N(-3)}, 256, 0, 0, 0},
    {"TRIGAMMA", {N(1)}, 0, 1.6449340668482264, 0, 4},
    {"ERF", {N(0)}, 0, 0, 0, 0},
    {"ERF", {N(-2000)}, 0, -1, 0, 0},
    {"ERFC", {N(30)}, 0, 0, 0, 0},
    {"ERFC", {N(-30)}, 0, 2, 0, 0},
    {"ERFC", {N(0)}, 0, 1, 0, 0},
};

// Writes a row as a call for the failure messages.
std::string Show(const Case& c) {
  std::string s = std::string(c.fn) + "(";
  for (size_t i = 0; i < c.args.size(); ++i) {
    if (i) s += ", ";
    const Arg& a = c.args[i];
    // An output argument has no value to print and shows as "-". std::to_string keeps six
    // decimals, so a very small argument such as 1e-320 reads as 0.000000.
    s += a.kind == Arg::kOut ? "-" : fncismiss(a.d) ? "." : std::to_string(a.d);
  }
  return s + ")";
}

// Runs the rows with the traps on, so an exception raised inside a function ends the test even
// where its result would be right.
TEST(FncMath, Table) {
  for (const Case& c : kCases) {
    Site s(c.args);
    const int rc = TrappedCall(s, c.fn);
    EXPECT_EQ(rc, c.rc) << Show(c);
    if (c.rc == 0) {
      // A tolerance of 0 asks for the exact value, as suits results that are whole, rounded by
      // rule or correctly rounded.
      if (c.ulps == 0) {
        EXPECT_EQ(*s.num(), c.want) << Show(c);
        // 0 and -0 compare equal, so the sign is checked apart: EXP of -1000 must give a plain 0,
        // not -0.
        if (c.want == 0) {
          EXPECT_EQ(std::signbit(*s.num()), std::signbit(c.want)) << Show(c);
        }
      } else {
        // Settled first, as a distance from a NaN or an infinity would tell nothing.
        ASSERT_FALSE(fncnotfinite(*s.num())) << Show(c);
        // The gap from the expected value to the next double away from zero; for 2.718281828459045
        // it is 2^-51, about 4.4e-16.
        const double ulp = std::nextafter(std::fabs(c.want), HUGE_VAL) - std::fabs(c.want);
        EXPECT_LE(std::fabs(*s.num() - c.want), c.ulps * ulp) << Show(c) << " gave " << *s.num();
      }
    } else {
      EXPECT_EQ(BitsOf(*s.num()), kDotBits) << Show(c);
    }
    // Checks the arguments that must stay unmarked as well as the one that must be marked.
    for (size_t k = 1; k <= c.args.size(); ++k)
      EXPECT_EQ(s.Flags((int)k), (int)k == c.flagged ? 1 : 0) << Show(c) << " argument " << k;
  }
}

// Every one-argument function: a missing argument gives ".", 1; a NaN or an
// infinity that is not missing gives ".", 256; no result is ever a NaN.
TEST(FncMath, ScalarFunctionsScreenTheirArgument) {
  // A new one-argument function has to be added here by hand to get these checks.
  const char* const fns[] = {"ABS",   "ARCOS", "ARSIN", "ATAN",  "CEIL",   "COS",  "COSH",  "DIGAMMA", "ERF",
                             "ERFC",  "EXP",   "FLOOR", "FUZZ",  "GAMMA",  "INT",  "LGAMMA", "LOG",    "LOG10",
                             "LOG2",  "RECIP", "SIGN",  "SIN",   "SINH",   "SQRT", "TAN",   "TANH",    "TRIGAMMA"};
  for (const char* fn : fns) {
    long h = 0;
    // The handle is needed to read the function's description, which must carry the XF_SCALAR
    // mark.
    ASSERT_EQ(xfname(fn, (int)strlen(fn), 'U', nullptr, &h), 0) << fn;
    EXPECT_TRUE(xfshow(h)->fdesc & XF_SCALAR) << fn;
    // The last two values are given by their bits and must count as missing too. Whichever missing
    // value goes in, the result is the plain "."; the letter is not carried over.
    for (double bad : {Dot(), MissLetter('A'), DoubleOf(0xFFFFFF0000000000ull), DoubleOf(0xFFFF123456789ABCull)}) {
      Site s({N(bad)});
      EXPECT_EQ(TrappedCall(s, fn), 1) << fn;
      EXPECT_EQ(BitsOf(*s.num()), kDotBits) << fn;
    }
    // -kNaN has its sign bit set, as the missing values have, and must still be taken as invalid
    // instead of missing.
    for (double bad : {kNaN, -kNaN, kInf, -kInf}) {
      Site s({N(bad)});
      EXPECT_EQ(TrappedCall(s, fn), 256) << fn << " " << bad;
      EXPECT_EQ(BitsOf(*s.num()), kDotBits) << fn;
    }
    // Across the range, with the traps on: a number or ".".
    for (double x : {0.0, -0.0, 5e-324, -5e-324, 1e-310, 0.5, -0.5, 1.0, -1.0, 3.0, -7.25, 1e5, -1e5, 700.0, -800.0,
                     1e300, -1e300, 1.7976931348623157e308, -1.7976931348623157e308}) {
      Site s({N(x)});
      // The status is left open here, since it depends on each function's domain; what is fixed is
      // a finite number on success and "." otherwise.
      const int rc = TrappedCall(s, fn);
      if (rc == 0)
        EXPECT_FALSE(fncnotfinite(*s.num())) << fn << "(" << x << ")";
      else
        EXPECT_EQ(BitsOf(*s.num()), kDotBits) << fn << "(" << x << ")";
    }
  }
}

// These two names only report failure. The 42 put in the result beforehand must still be there
// afterwards, unlike the other failing calls, which store ".".
TEST(FncMath, Stubs) {
  for (const char* fn : {"ISPEXEC", "ISPLINK"}) {
    Site s({S("CONTROL"), N(3)});
    *s.num() = 42;
    EXPECT_EQ(TrappedCall(s, fn), 256);
    EXPECT_EQ(*s.num(), 42);
  }
  Site s({N(1), S("x")});
  long h = 0;
  // The name with "$" is found separately and must give the same status when called through its
  // handle.
  ASSERT_EQ(xfname("ISPEXEC$", 8, 'U', nullptr, &h), 0);
  EXPECT_EQ(xfxfn(h, s.p(), nullptr), 256);
}

// The expected address is taken from the argument block itself: the number's own location for a
// numeric argument, the text's data for a character one.
TEST(FncMath, AddrGivesTheArgumentsAddress) {
  Site s({N(1.5)});
  EXPECT_EQ(TrappedCall(s, "ADDR"), 0);
  // Both sides pass through the same conversion to double, so they agree even if an address did
  // not fit exactly.
  EXPECT_EQ(*s.num(), (double)(uintptr_t)s.p()->par[1].loc.floc);
  Site t({S("ABC")});
  EXPECT_EQ(TrappedCall(t, "ADDR"), 0);
  EXPECT_EQ(*t.num(), (double)(uintptr_t)t.p()->par[1].loc.tloc->data);
  // The value is not examined.
  Site m({N(Dot())});
  EXPECT_EQ(TrappedCall(m, "ADDR"), 0);
  EXPECT_EQ(*m.num(), (double)(uintptr_t)m.p()->par[1].loc.floc);
  Site o({Out()});
  // An output argument counts as missing for ADDR, although a missing numeric value does not.
  EXPECT_EQ(TrappedCall(o, "ADDR"), 1);
  EXPECT_EQ(BitsOf(*o.num()), kDotBits);
}

// The setting outlasts the call that makes it. This test expects it raw at the start and puts it
// back at the end, as the test above relies on raw addresses.
TEST(FncMath, AddrSettingHidesTheAddress) {
  EXPECT_EQ(fnzaddrget(), FNC_ADDR_RAW);
  // An unknown setting is refused with -1 and must leave the present one as it was, which the next
  // line checks.
  EXPECT_EQ(fnzaddrset(7), -1);
  EXPECT_EQ(fnzaddrget(), FNC_ADDR_RAW);
  // A successful change returns the setting it replaces.
  EXPECT_EQ(fnzaddrset(FNC_ADDR_MASKED), FNC_ADDR_RAW);
  Site a({N(1)}), b({N(2)});
  ASSERT_EQ(TrappedCall(a, "ADDR"), 0);
  ASSERT_EQ(TrappedCall(b, "ADDR"), 0);
  const double va = *a.num(), vb = *b.num();
  // Stable, distinct for distinct values, a whole number, not the address.
  ASSERT_EQ(TrappedCall(a, "ADDR"), 0);
  // The same argument must give the same number again while the setting stays the same.
  EXPECT_EQ(*a.num(), va);
  EXPECT_NE(va, vb);
  EXPECT_EQ(va, std::trunc(va));
  EXPECT_GE(va, 0.0);
  EXPECT_NE(va, (double)(uintptr_t)a.p()->par[1].loc.floc);
  // Back to raw, and the call after it shows that the change takes effect at once on a site
  // already used.
  EXPECT_EQ(fnzaddrset(FNC_ADDR_RAW), FNC_ADDR_MASKED);
  ASSERT_EQ(TrappedCall(a, "ADDR"), 0);
  EXPECT_EQ(*a.num(), (double)(uintptr_t)a.p()->par[1].loc.floc);
}

// ------------------------------------------------------------------ RANUNI
constexpr uint64_t kA = 397204094, kM = 2147483647;

// The reference for one step of the generator. Reducing the seed first keeps the product below kA
// * kM, about 8.5e17, which fits in 64 bits without wrapping. A multiple of kM gives 0, and 0
// stays 0 for ever.
uint64_t Step(uint64_t s) { return kA * (s % kM) % kM; }

// Follows the state kept at the call site. The argument matters in the first call only; from then
// on the stored state drives the stream.
TEST(Ranuni, FirstValuesAndTheStreamOfTheCallSite) {
  Site s({N(12345)});
  ASSERT_EQ(TrappedCall(s, "RANUNI"), 0);
  EXPECT_EQ(*s.num(), 0.36292445350574537);
  const uint64_t first = Step(12345);
  EXPECT_EQ((double)first / 2147483647.0, 0.36292445350574537);
  // The site keeps the whole-number state, and the result is that state divided by 2^31 - 1.
  EXPECT_EQ((uint64_t)s.p()->fstate.u.lval, first);
  // Bit 0 records that the stream has started. The top bit, checked next, is set when the argument
  // gave the seed and stays clear for a seed from the clock.
  EXPECT_EQ(s.p()->fstate.fflags & 1, 1);
  EXPECT_NE((unsigned)s.p()->fstate.fflags & 0x80000000u, 0u);
  // Later calls continue the stream whatever their argument.
  *s.p()->par[1].loc.floc = 999;
  ASSERT_EQ(TrappedCall(s, "RANUNI"), 0);
  // Follows from the first state, although the argument was changed to 999 in between.
  EXPECT_EQ(*s.num(), (double)Step(first) / 2147483647.0);
  // The same expression in a new statement starts again from its seed.
  Site t({N(12345)});
  ASSERT_EQ(TrappedCall(t, "RANUNI"), 0);
  EXPECT_EQ(*t.num(), 0.36292445350574537);
  // Seed 2286122: a single fold of the product would leave 2147584106.
  Site u({N(2286122)});
  ASSERT_EQ(TrappedCall(u, "RANUNI"), 0);
  // The true remainder: 2147584106 is still above the modulus, and taking 2147483647 off once more
  // leaves 100459.
  EXPECT_EQ(u.p()->fstate.u.lval, 100459);
  EXPECT_EQ(*u.num(), 100459 / 2147483647.0);
}

TEST(Ranuni, ExactOverManySeeds) {
  // The fixed seed makes the run repeat the same values each time, so a failure can be reproduced.
  std::mt19937_64 rng(65);
  for (int i = 0; i < 60000; ++i) {
    // Seeds over the whole range, those beyond 2^31 - 2 reduced first.
    uint64_t seed = i < 30000 ? 1 + rng() % (kM - 1) : 1 + rng() % (1ull << 53);
    // A multiple of the modulus is seeded from the clock, so Step cannot foretell its result;
    // ClockSeeds covers that case.
    if (seed % kM == 0) continue;
    Site s({N((double)seed)});
    ASSERT_EQ(s.Call("RANUNI"), 0);
    const uint64_t next = Step(seed);
    ASSERT_EQ((uint64_t)s.p()->fstate.u.lval, next) << seed;
    // Exact equality holds because the test divides the same whole number by the same modulus.
    ASSERT_EQ(*s.num(), (double)next / 2147483647.0) << seed;
    // The state lies between 1 and kM - 1, so neither 0 nor 1 can come out.
    ASSERT_GT(*s.num(), 0.0);
    ASSERT_LT(*s.num(), 1.0);
  }
}

// 9007199254740994 is 2^53 + 2, just beyond the whole-number range accepted, and 4294967294 is
// twice the modulus.
TEST(Ranuni, ClockSeeds) {
  // Missing, fractional, beyond 2^53, not above 0, or a multiple of the
  // modulus (which would hold the generator at 0): seeded from the clock.
  for (double seed : {Dot(), 1.5, 9007199254740994.0, 0.0, -5.0, 2147483647.0, 4294967294.0, kNaN, -kInf}) {
    Site s({N(seed)});
    ASSERT_EQ(TrappedCall(s, "RANUNI"), 0) << seed;
    EXPECT_GT(*s.num(), 0.0) << seed;
    EXPECT_LT(*s.num(), 1.0) << seed;
    EXPECT_EQ(s.p()->fstate.fflags & 1, 1);
    // Not seeded by the argument.
    EXPECT_EQ((unsigned)s.p()->fstate.fflags & 0x80000000u, 0u) << seed;
    // The seed cannot be known beforehand, so the test reads the stored state and checks that the
    // result matches it and that the next call steps on from it.
    const uint64_t stored = (uint64_t)s.p()->fstate.u.lval;
    EXPECT_EQ(*s.num(), (double)stored / 2147483647.0);
    ASSERT_EQ(TrappedCall(s, "RANUNI"), 0);
    EXPECT_EQ((uint64_t)s.p()->fstate.u.lval, Step(stored));
  }
}

// As a call routine RANUNI takes the seed variable first and the result variable second, and
// writes to both.
TEST(Ranuni, CallRoutine) {
  Site s({N(12345), N(0)});
  s.p()->access = 0;
  // Both arguments are marked as references, because the routine has to store into the caller's
  // variables.
  s.p()->par[1].type = FNC_TREF;
  s.p()->par[2].type = FNC_TREF;
  long h = 0;
  ASSERT_EQ(xfname("RANUNI$", 7, 'U', nullptr, &h), 0);
  // The traps are switched by hand because this call goes through xfxfnck with a handle, not
  // through a function name as TrappedCall does.
  feenableexcept(kTraps);
  const int rc = xfxfnck(h, s.p(), nullptr);
  fedisableexcept(kTraps);
  ASSERT_EQ(rc, 0);
  // The seed variable now holds the new state, not the fraction; the fraction is in the second
  // argument.
  EXPECT_EQ(*s.p()->par[1].loc.floc, (double)Step(12345));
  EXPECT_EQ(*s.p()->par[2].loc.floc, 0.36292445350574537);
  // The call site keeps no stream of its own here, so its flags stay 0.
  EXPECT_EQ(s.p()->fstate.fflags, 0);
  // The seed lives in the caller's variable: the next call continues it.
  ASSERT_EQ(xfxfn(h, s.p(), nullptr), 0);
  // Two steps from 12345, taken without anyone setting the seed variable again.
  EXPECT_EQ(*s.p()->par[1].loc.floc, (double)Step(Step(12345)));
  EXPECT_EQ(*s.p()->par[2].loc.floc, (double)Step(Step(12345)) / 2147483647.0);
  // A missing seed variable: the clock, and the new seed is written back.
  *s.p()->par[1].loc.floc = Dot();
  ASSERT_EQ(xfxfn(h, s.p(), nullptr), 0);
  // A stored state is at least 1; a 0 here would stop the generator for good.
  EXPECT_GE(*s.p()->par[1].loc.floc, 1.0);
  EXPECT_GT(*s.p()->par[2].loc.floc, 0.0);
}

// Without memory for the work area RANUNI gives ".", 2 and the thread
// goes on.
void* RanuniNoMemory(void*) {
  // Runs in a thread of its own with the memory limit lowered, and reports by its return value:
  // null when all is well, otherwise the number of the check that failed.
  XMGCB* m = xminit();
  const unsigned long saved = m->memsize;
  // Sets the limit to what is in use now, so that the thread's memory can grow no further.
  xmemsize(m->cur_usage);
  // Uses up what can still be had under the new limit, 64 bytes at a time, until xmalloc gives
  // null; the bound keeps the loop from running on if that never happens.
  for (int i = 0; i < 1000000 && xmalloc(XM_THREAD_POOL, 64, 0); ++i) {
  }
  Site s({N(12345)});
  const int rc = s.Call("RANUNI");
  const uint64_t result = BitsOf(*s.num());
  const int flags = s.p()->fstate.fflags;
  // The limit goes back up before the results are judged, so no early return leaves it lowered.
  xmemsize(saved);
  if (rc != 2) return (void*)1;
  if (result != kDotBits) return (void*)2;
  // The failed call must not mark the stream as started; otherwise the call below would go on from
  // a state that was never set.
  if (flags != 0) return (void*)3;
  // With memory back the call site starts its stream.
  if (s.Call("RANUNI") != 0 || *s.num() != 0.36292445350574537) return (void*)4;
  // Null is the success value that the joining test looks for.
  return nullptr;
}

using RanuniThread = ProcessBlock;

// The work runs in a thread made by vvcthrl, and the test reads its verdict through pthread_join.
TEST_F(RanuniThread, NoMemoryIsAStatus) {
  pthread_t t;
  ASSERT_EQ(vvcthrl(nullptr, 0, RanuniNoMemory, nullptr, 0, &t, 0), 0);
  // Starts as a value the thread does not return, so a result that was never stored cannot pass
  // for success.
  void* rc = (void*)-1;
  ASSERT_EQ(pthread_join(t, &rc), 0);
  EXPECT_EQ(rc, nullptr);
}

}  // namespace fncmath_test
