// LIKE with its pattern cache, Soundex, power, the blank strip and the
// error-trap line.
#include <atomic>
#include <cmath>
#include <cstring>

#include "testkit.h"
#include "tkbits.h"
#include "whtest.h"

namespace whlike_test {

// Matches once without a cache, so no slot is needed. Lengths are passed explicitly, and the -1
// would show up as "no match" if the result were not written.
bool Like(const std::string& s, const std::string& p) {
  int is = -1;
  EXPECT_EQ(whlike(s.data(), (int)s.size(), p.data(), (int)p.size(), WH_LIKE_ONCE, nullptr, &is), 0);
  return is == 1;
}

TEST(Like, Table) {
  // Trailing blanks of the text may be left over, but blanks in the pattern count: "ABC  " matches
  // "ABC", while "ABC" does not match "ABC ". Case matters, and '%' also stands for nothing. For
  // "%ab_d" over "abxxabcd" the first "ab" fails, as "xx" follows it, and the search has to go on
  // to the "ab" at offset 4.
  struct Case {
    const char* s;
    const char* p;
    bool match;
  } cases[] = {
      {"ABC  ", "ABC", true},    {"ABC", "ABC ", false},     {"abc", "A%", false},
      {"a", "%_", true},         {"abc", "%_", true},         {"", "%_", false},
      {"", "%", true},           {"xyz", "%", true},          {"", "", true},
      {"   ", "", true},         {"a", "", false},            {"XaXbX", "%a%b%", true},
      {"XbXaX", "%a%b%", false}, {"abxxabcd", "%ab_d", true}, {"abxxabce", "%ab_d", false},
      {"abc", "a_c", true},      {"abbc", "a_c", false},      {"abc", "a__", true},
      {"abc", "___", true},      {"ab", "___", false},        {"abcabc", "%bc", true},
      {"xabcx", "%abc%", true},  {"aXbXc", "a%b%c", true},    {"aXbXd", "a%b%c", false},
      {"abc", "%__c", true},     {"a b", "a b", true},        {"a%c", "a%c", true},
      {"mississippi", "%iss%ipp%", true}, {"mississippi", "%ss_pp%", true}, {"mississippi", "%ss_p_p%", false},
      {"aaab", "%a_b", true},    {"ab", "%a_b", false},
      {"abab", "%ab", true},     {"ababa", "%ab", false},     {"xaby", "%a_y", true},
      {"abcbd", "%b_", true},    {"abcbdx", "%b_", false},     {"abcbdb", "%b", true},
      {"aXbXaYb", "%a_b", true}, {"ab", "%__", true},         {"a", "%__", false},
      {"abcd", "a%__d", true},   {"abd", "a%__d", false},     {"aXcXcY", "a%c_", true},
  };
  for (const Case& c : cases) EXPECT_EQ(Like(c.s, c.p), c.match) << c.s << " LIKE " << c.p;
}

// Many '%' over a long text that almost matches: each unit is looked for
// once after the one before it (walking back through every '%' took time
// exponential in their number: this case ran for hours).
TEST(Like, ManyPercentsOverANearMatchAnswerAtOnce) {
  const std::string text(4000, 'a');
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "%a";
  // The first three patterns ask for a 'b' that the text lacks, so they can fail only after the 40
  // units have found their places.
  EXPECT_FALSE(Like(text, pattern + "%b"));
  EXPECT_FALSE(Like(text, pattern + "b"));
  EXPECT_FALSE(Like(text, pattern + "_b%"));
  EXPECT_TRUE(Like(text, pattern));
  EXPECT_TRUE(Like(text + "b", pattern + "%b"));
  // Here the last unit is "a_b", which fits only at the very end, on the last 'a', the 'c' and the
  // 'b'. A match of that unit at an earlier 'a' must not be final.
  EXPECT_TRUE(Like(text + "cb", pattern + "_b"));
}

TEST(Like, CacheActions) {
  // The slot must start out null: WH_LIKE_CACHE compiles only into an empty slot.
  LIKE* slot = nullptr;
  int is = -1;
  ASSERT_EQ(whlike("abc", 3, "a%", 2, WH_LIKE_CACHE, &slot, &is), 0);
  EXPECT_EQ(is, 1);
  ASSERT_NE(slot, nullptr);
  LIKE* first = slot;
  // The cached list is used: another pattern text does not change it.
  ASSERT_EQ(whlike("abc", 3, "zz", 2, WH_LIKE_CACHE, &slot, &is), 0);
  // "abc" does not match "zz", so the 1 can only come from the cached "a%". A caller whose pattern
  // changes has to renew or drop the slot.
  EXPECT_EQ(is, 1);
  EXPECT_EQ(slot, first);
  // Renew compiles afresh.
  ASSERT_EQ(whlike("abc", 3, "zz", 2, WH_LIKE_RENEW, &slot, &is), 0);
  EXPECT_EQ(is, 0);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->type, WH_LIKE_LIT);
  // Drop empties the slot and matches nothing.
  is = 7;
  ASSERT_EQ(whlike("abc", 3, "abc", 3, WH_LIKE_DROP, &slot, &is), 0);
  EXPECT_EQ(slot, nullptr);
  // The 7 is still there, so a drop does not write the result at all. Callers must not read it
  // after this action.
  EXPECT_EQ(is, 7);
  // Once leaves the slot alone.
  ASSERT_EQ(whlike("abc", 3, "abc", 3, WH_LIKE_ONCE, &slot, &is), 0);
  EXPECT_EQ(is, 1);
  EXPECT_EQ(slot, nullptr);
  // The slot is already empty here; freeing it again is allowed.
  whlikefree(&slot);
}

TEST(Like, CompiledElements) {
  LIKE* slot = nullptr;
  int is = 0;
  ASSERT_EQ(whlike("", 0, "ab__%%cd%__x_%", 14, WH_LIKE_CACHE, &slot, &is), 0);
  // The pattern splits into "ab", "__", "%%cd", "%__", "x", "_" and "%". Types 1 and 2 are a
  // literal and a run of '_', 3 and 4 the same after a '%', and 5 is a closing '%'. A doubled '%'
  // collapses into one, and the length counts only the literal characters or the '_'.
  struct E {
    int type, length;
  } want[] = {{1, 2}, {2, 2}, {3, 2}, {4, 2}, {1, 1}, {2, 1}, {5, 0}};
  LIKE* e = slot;
  for (const E& w : want) {
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type, w.type);
    EXPECT_EQ(e->length, w.length);
    e = e->next;
  }
  EXPECT_EQ(e, nullptr);
  whlikefree(&slot);
  EXPECT_EQ(slot, nullptr);
}

std::atomic<int> g_ok{0};
// Lets g_ok allocations through and fails after that. fetch_sub returns the value before the
// subtraction, so with 2 the calls see 2, 1 and 0, and the third returns null.
void* Failing(size_t n, size_t size) {
  if (g_ok.fetch_sub(1) <= 0) return nullptr;
  return calloc(n, size);
}

TEST(Like, OutOfMemoryLeavesTheSlotEmpty) {
  LIKE* slot = nullptr;
  int is = 0;
  // The failure comes while the pattern is half compiled, so elements already made must be
  // released and not left in the slot.
  g_ok = 2;
  wh_calloc = Failing;
  EXPECT_EQ(whlike("abc", 3, "a_c%d", 5, WH_LIKE_CACHE, &slot, &is), WH_RC_NOMEM);
  // The allocator is a global hook, so it is restored before anything else compiles a pattern.
  wh_calloc = calloc;
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(whlike("abc", 3, "a_c%", 4, WH_LIKE_CACHE, &slot, &is), 0);
  EXPECT_EQ(is, 1);
  whlikefree(&slot);
}

std::string Soundex(const std::string& s, int limit = 20) {
  char out[64];
  memset(out, '#', sizeof out);
  // Goes in as the room available and comes back as the length written. The '#' filling makes
  // output that was counted but never written visible.
  int n = limit;
  whsoundx((int)s.size(), &n, s.data(), out);
  return std::string(out, (size_t)n);
}

// Neighbours with the same code count once: "cz" in Tymczak gives a single 2, and the f in Pfister
// disappears behind the P. The code is neither padded nor cut to four characters. In Ashcraft the
// h separates s and c, so both yield a 2.
TEST(Soundex, Table) {
  EXPECT_EQ(Soundex("Robert"), "R163");
  EXPECT_EQ(Soundex("Rupert"), "R163");
  EXPECT_EQ(Soundex("Tymczak"), "T522");
  EXPECT_EQ(Soundex("Pfister"), "P236");
  EXPECT_EQ(Soundex("Ashcraft"), "A22613");
  EXPECT_EQ(Soundex("ashcraft"), "A22613");
  EXPECT_EQ(Soundex("Ashcraft", 1), "A");
  EXPECT_EQ(Soundex("Ashcraft", 3), "A22");
  EXPECT_EQ(Soundex(""), "");
  EXPECT_EQ(Soundex("a-b"), "A1");
  char out[4] = {'#', '#', '#', '#'};
  // With no room at all, not even the first letter may be stored.
  int n = 0;
  whsoundx(6, &n, "Robert", out);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(out[0], '#');
}

using testkit::BitsOf;

TEST(Power, Table) {
  // The missing value is a NaN and never equals itself, so results are compared by their bits.
  const uint64_t kMiss = 0xFFFFFE0000000000ull;
  // Status 1 is overflow, as for 10 ** 400; 2 is a negative base whose exponent is not accepted as
  // an integer, which includes 1e16; 3 is a zero base with an exponent of zero or less. Underflow
  // is no error and gives 0.
  struct Case {
    double x, y;
    int rc;
    double r;  // when rc is 0
  } cases[] = {
      {-8, 1.0 / 3, 2, 0}, {0, 0, 3, 0},          {0, -1, 3, 0},         {0, 2, 0, 0},
      {-1, 1e16, 2, 0},    {10, 400, 1, 0},       {10, -400, 0, 0},      {-2, 3, 0, -8},
      {-1, 3, 0, -1},      {-1, 4, 0, 1},         {2, 0.5, 0, std::sqrt(2.0)},
      {5, 1, 0, 5},        {5, 0, 0, 1},          {2, 10, 0, 1024},      {2, -2, 0, 0.25},
      {0.5, 1000, 0, std::pow(0.5, 1000)},        {1, 1e300, 0, 1},      {3, 2e154, 1, 0},
      {0.5, 2e154, 0, 0},  {0.5, -2e154, 1, 0},   {2, -2e154, 0, 0},     {-3, 3, 0, -27},
  };
  for (const Case& c : cases) {
    int rc = -1;
    double r = whpower(c.x, c.y, &rc);
    EXPECT_EQ(rc, c.rc) << c.x << " ** " << c.y;
    if (c.rc != 0)
      EXPECT_EQ(BitsOf(r), kMiss) << c.x << " ** " << c.y;
    else
      EXPECT_DOUBLE_EQ(r, c.r) << c.x << " ** " << c.y;
  }
  double miss;
  memcpy(&miss, &kMiss, 8);
  int rc = -1;
  EXPECT_EQ(BitsOf(whpower(miss, 2, &rc)), kMiss);
  // A missing base passes through as a missing result with status 0, so the status alone does not
  // tell whether the result is a number.
  EXPECT_EQ(rc, 0);
}

TEST(Strip, Table) {
  EXPECT_EQ(vzstrip("AB  ", 4), 2);
  EXPECT_EQ(vzstrip("    ", 4), 0);
  // A negative length means that the text ends at its terminator. The result is the length without
  // trailing blanks; leading blanks still count, as the next line shows.
  EXPECT_EQ(vzstrip("AB  ", -1), 2);
  EXPECT_EQ(vzstrip(" A", 2), 2);
  EXPECT_EQ(vzstrip("", 0), 0);
}

TEST(Trap, LogLine) {
  testkit::CaptureStdout cap;
  wh_trap_error("/x/y/whseg.cpp", 120, WH_RC_NOMEM);
  // The first capture is finished before the second begins, so each one holds only its own
  // message. In both messages the file name appears without directory and extension.
  std::string out = cap.Finish();
  EXPECT_NE(out.find("WH-subsystem error trap in whseg at 120: Error="), std::string::npos) << out;
  testkit::CaptureStdout cap2;
  wh_assertion_failure("src/whmem.cpp", 7);
  EXPECT_NE(cap2.Finish().find("WH Assertion failed in file whmem, line 7\n"), std::string::npos);
}

}  // namespace whlike_test
