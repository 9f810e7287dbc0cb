// The row interpreter: a table of clauses over one row each (the edge
// cases of comparisons, missing values, value lists, ranges, BETWEEN,
// LIKE, CONTAINS, SOUNDEX, arithmetic and power, MIN and MAX), run with the
// floating-point traps of a read thread on; bad row data and arithmetic
// that overflows or underflows; the concatenation limit; missing children;
// per-thread copies and many threads evaluating one planned tree.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "whtable.h"
#include "zstr.h"

namespace wheval_test {

using namespace whtest;

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new WhEnv);

struct Ev {
  hs_int32_t rc = -1;
  int truth = -1;
  int code = 0;
  uint64_t bits = 0;     // LITN
  std::string text;      // LITC
  bool inresult = false;  // LITC: the value lies in the result node's own string
};

// Reads the clause, resolves its columns against the fake table, lets
// `tweak` change the tree, and evaluates it once against the row with the
// traps of a read thread on.
Ev EvalRow(const WhNode& clause, const Row& row, int zul = 1,
       const std::function<void(SQLOP*)>& tweak = nullptr, const WhEnvelope& env = {}) {
  Ev e;
  FakeTable tbl;
  SQLOP* root = nullptr;
  std::string bytes = WhEncode(clause, env);
  EXPECT_EQ(wh_getatree(bytes.data(), (int64_t)bytes.size(), &root), 0);
  if (!root) return e;
  WH_HANDLE h{};
  h.fid = &tbl.fid;
  EXPECT_EQ(resolve_vars(&h, root), 0);
  if (tweak) tweak(root);
  wh_env_t whenv{nullptr, nullptr};
  SQLOP res;
  memset(&res, 0, sizeof res);
  {
    Traps traps;
    e.rc = wheval(&whenv, root, row.data(), &res, zul, &e.truth);
  }
  e.code = res.code;
  if (res.code == SQL_LITN) e.bits = BitsOf(res.u.nleaf.nbr);
  if (res.code == SQL_LITC) {
    e.text.assign(res.u.cleaf.c, (size_t)res.u.cleaf.leng);
    e.inresult = res.u.cleaf.c == res.u.cleaf.string;
  }
  EXPECT_EQ(free_tree(&root, nullptr), 0);
  return e;
}

WhNode Op(int code, std::vector<WhNode> kids) { return WhOp(code, std::move(kids)); }
// A numeric expression (the client marks its kind in the node's type).
WhNode NumOp(int code, std::vector<WhNode> kids) {
  WhNode n = WhOp(code, std::move(kids));
  n.type = -8;
  return n;
}
WhNode Set(std::vector<WhNode> kids) { return WhOp(SQL_SET, std::move(kids)); }

double NumOf(const Ev& e) {
  double d;
  memcpy(&d, &e.bits, 8);
  return d;
}

struct Case {
  const char* what;
  WhNode clause;
  Row row;
  int truth;
  int zul = 1;
};

TEST(Interpreter, EdgeCases) {
  Row r;
  std::vector<Case> cases = {
      {"LAND without children is true", Op(SQL_LAND, {}), r, 1},
      {"LOR without children is false", Op(SQL_LOR, {}), r, 0},
      {"two missing values of one kind are equal",
       Op(SQL_CEQ, {X(), MissNum('.')}), Row().Bits(1, MissBits('.')), 1},
      {"'.' is below '.A'", Op(SQL_CLT, {X(), MissNum('A')}), Row().Bits(1, MissBits('.')), 1},
      {"'._' is below '.'", Op(SQL_CLT, {X(), MissNum('.')}), Row().Bits(1, MissBits('_')), 1},
      {"x < 0 is true for a missing x", Op(SQL_CLT, {X(), WhNum(0)}), Row().Bits(1, MissBits('.')), 1},
      {"a number is above every missing value", Op(SQL_CGT, {X(), MissNum('Z')}), Row().Num(1, -1e9), 1},
      {"IS NULL for .Z", Op(SQL_ISNL, {X()}), Row().Bits(1, MissBits('Z')), 1},
      {"IS NULL for ._", Op(SQL_ISNL, {X()}), Row().Bits(1, MissBits('_')), 1},
      {"IS NULL of a blank character value", Op(SQL_ISNL, {S()}), Row().Chr(2, ""), 1},
      {"IS NOT NULL of a number", Op(SQL_NTNL, {X()}), Row().Num(1, 0), 1},
      {"x / 0 is false", Op(SQL_ADIV, {X(), WhNum(0)}), Row().Num(1, 4), 0},
      {"negative zero is false", X(), Row().Num(1, -0.0), 0},
      {"a short number is widened", Op(SQL_CEQ, {Z(), WhNum(2.5)}), Row().Num(4, 2.5), 1},
      {"2 ** 3 ** 2 = 512", Op(SQL_CEQ, {NumOp(SQL_APOW, {WhNum(2), WhNum(3), WhNum(2)}), WhNum(512)}), r, 1},
      {"(-8) ** (1/3) is false", Op(SQL_APOW, {WhNum(-8), Op(SQL_ADIV, {WhNum(1), WhNum(3)})}), r, 0},
      {"'AB' = 'AB   '", Op(SQL_CEQ, {WhText("AB"), WhText("AB   ")}), r, 1},
      {"CTEQ 'ABC' 'AB'", Op(SQL_CTEQ, {WhText("ABC"), WhText("AB")}), r, 1},
      {"CEQ 'ABC' 'AB'", Op(SQL_CEQ, {WhText("ABC"), WhText("AB")}), r, 0},
      {"column against blank-padded literal", Op(SQL_CEQ, {S(), WhText("XYZ")}), Row().Chr(2, "XYZ"), 1},
      {"CNE", Op(SQL_CNE, {X(), WhNum(1)}), Row().Num(1, 2), 1},
      {"CGE equal", Op(SQL_CGE, {X(), WhNum(2)}), Row().Num(1, 2), 1},
      {"x IN (1, 3, 5), x = 2", Op(SQL_IN, {X(), Set({WhNum(1), WhNum(3), WhNum(5)})}), Row().Num(1, 2), 0},
      {"x IN (1, 3, 5), x = 5", Op(SQL_IN, {X(), Set({WhNum(1), WhNum(3), WhNum(5)})}), Row().Num(1, 5), 1},
      {"descending list misses after a larger member",
       Op(SQL_IN, {X(), Set({WhNum(5), WhNum(3), WhNum(1)})}), Row().Num(1, 3), 0},
      {"NIN", Op(SQL_NIN, {X(), Set({WhNum(1)})}), Row().Num(1, 2), 1},
      {"RANL 1..5 holds 1", Op(SQL_IN, {X(), Set({Op(SQL_RANL, {WhNum(1), WhNum(5)})})}), Row().Num(1, 1), 1},
      {"RANL 1..5 lacks 5", Op(SQL_IN, {X(), Set({Op(SQL_RANL, {WhNum(1), WhNum(5)})})}), Row().Num(1, 5), 0},
      {"RANH 1..5 holds 5", Op(SQL_IN, {X(), Set({Op(SQL_RANH, {WhNum(1), WhNum(5)})})}), Row().Num(1, 5), 1},
      {"RANH 1..5 lacks 1", Op(SQL_IN, {X(), Set({Op(SQL_RANH, {WhNum(1), WhNum(5)})})}), Row().Num(1, 1), 0},
      {"RANN 1..5 lacks 1", Op(SQL_IN, {X(), Set({Op(SQL_RANN, {WhNum(1), WhNum(5)})})}), Row().Num(1, 1), 0},
      {"RANN 1..5 lacks 5", Op(SQL_IN, {X(), Set({Op(SQL_RANN, {WhNum(1), WhNum(5)})})}), Row().Num(1, 5), 0},
      {"RANN 1..5 holds 3", Op(SQL_IN, {X(), Set({Op(SQL_RANN, {WhNum(1), WhNum(5)})})}), Row().Num(1, 3), 1},
      {"RANB 1..5 holds 1", Op(SQL_IN, {X(), Set({Op(SQL_RANB, {WhNum(1), WhNum(5)})})}), Row().Num(1, 1), 1},
      {"RANB 1..5 holds 5", Op(SQL_IN, {X(), Set({Op(SQL_RANB, {WhNum(1), WhNum(5)})})}), Row().Num(1, 5), 1},
      {"BETWEEN 10 AND 1", Op(SQL_BETW, {X(), WhNum(10), WhNum(1)}), Row().Num(1, 5), 1},
      {"NOT BETWEEN 10 AND 1", Op(SQL_NBTW, {X(), WhNum(10), WhNum(1)}), Row().Num(1, 10), 0},
      {"character list searched with the clause flag stops",
       Op(SQL_IN, {S(), Set({WhText("ZZZ"), WhText("ABC")})}), Row().Chr(2, "ABC"), 0, 1},
      {"character list searched without the clause flag goes on",
       Op(SQL_IN, {S(), Set({WhText("ZZZ"), WhText("ABC")})}), Row().Chr(2, "ABC"), 1, 0},
      {"TIN on the shorter length", Op(SQL_TIN, {S(), Set({WhText("AB")})}), Row().Chr(2, "ABC"), 1},
      {"'ABC  ' LIKE 'ABC'", Op(SQL_LIKE, {WhText("ABC  "), WhText("ABC")}), r, 1},
      {"'abc' LIKE 'A%'", Op(SQL_LIKE, {WhText("abc"), WhText("A%")}), r, 0},
      {"column LIKE a pattern", Op(SQL_LIKE, {S(), WhText("X_Z%")}), Row().Chr(2, "XYZ"), 1},
      {"CONTAINS an empty text", Op(SQL_CONT, {WhText("ABC"), WhText("")}), r, 1},
      {"'ABC' CONTAINS 'BC '", Op(SQL_CONT, {WhText("ABC"), WhText("BC ")}), r, 0},
      {"'ABC' CONTAINS 'BC'", Op(SQL_CONT, {WhText("ABC"), WhText("BC")}), r, 1},
      {"Robert SDX Rupert", Op(SQL_SDX, {WhText("Robert"), WhText("Rupert")}), r, 1},
      {"Ashcraft SDX Ashcroft", Op(SQL_SDX, {WhText("Ashcraft"), WhText("Ashcroft")}), r, 1},
      {"Robert NSDX Rubin", Op(SQL_NSDX, {WhText("Robert"), WhText("Rubin")}), r, 1},
      {"two empty strings sound alike", Op(SQL_SDX, {WhText(""), WhText("")}), r, 1},
      {"LNOT", Op(SQL_LNOT, {Op(SQL_CEQ, {X(), WhNum(1)})}), Row().Num(1, 2), 1},
      {"unary plus yields its operand", Op(SQL_CEQ, {NumOp(SQL_APOS, {X()}), WhNum(3)}), Row().Num(1, 3), 1},
      {"MIN of numbers", Op(SQL_CEQ, {NumOp(SQL_MIN, {X(), Y()}), WhNum(-2)}), Row().Num(1, -2).Num(3, 7), 1},
      {"MAX with a missing value", Op(SQL_CEQ, {NumOp(SQL_MAX, {X(), Y()}), WhNum(7)}),
       Row().Bits(1, MissBits('.')).Num(3, 7), 1},
      {"an unknown operator is false", Op(999, {X()}), Row().Num(1, 1), 0},
  };
  for (const Case& c : cases) {
    Ev e = EvalRow(c.clause, c.row, c.zul);
    EXPECT_EQ(e.rc, 0) << c.what;
    EXPECT_EQ(e.truth, c.truth) << c.what;
  }
}

TEST(Interpreter, EmptyTreeIsTrue) {
  wh_env_t env{nullptr, nullptr};
  int t = 0;
  SQLOP res;
  EXPECT_EQ(wheval(&env, nullptr, nullptr, &res, 1, &t), 0);
  EXPECT_EQ(t, 1);
  EXPECT_EQ(res.code, SQL_LITN);
  WH_HANDLE h{};
  t = 0;
  EXPECT_EQ(wheval2(&h, nullptr, &t), 0);
  EXPECT_EQ(t, 1);
}

TEST(Interpreter, ValuesOfArithmetic) {
  Ev e = EvalRow(Op(SQL_APOW, {WhNum(2), WhNum(3), WhNum(2)}), Row());
  EXPECT_EQ(NumOf(e), 512.0);
  // A missing base: the standard missing value, the exponent not evaluated
  // (a division by zero there would give "." as well, so the value says
  // nothing; the missing kind does: "." not ".A").
  e = EvalRow(Op(SQL_APOW, {X(), WhNum(2)}), Row().Bits(1, MissBits('A')));
  EXPECT_EQ(e.bits, MissBits('.'));
  EXPECT_EQ(e.truth, 0);
  e = EvalRow(Op(SQL_AADD, {X(), WhNum(1)}), Row().Bits(1, MissBits('Z')));
  EXPECT_EQ(e.bits, MissBits('.'));
  e = EvalRow(Op(SQL_ADIV, {X(), WhNum(0)}), Row().Num(1, 4));
  EXPECT_EQ(e.bits, MissBits('.'));
  e = EvalRow(Op(SQL_ANEG, {X()}), Row().Num(1, 4));
  EXPECT_EQ(NumOf(e), -4.0);
  e = EvalRow(Op(SQL_ASUB, {Op(SQL_AMUL, {X(), Y()}), WhNum(1)}), Row().Num(1, 3).Num(3, 5));
  EXPECT_EQ(NumOf(e), 14.0);
}

// Overflow, underflow, a tiny divisor, NaNs and infinities in the row: the
// standard missing value, and no trap (a trap would end the test program).
TEST(Interpreter, NoTrapOnBadNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Bad {
    const char* what;
    WhNode clause;
    Row row;
  };
  std::vector<Bad> bad = {
      {"overflow", Op(SQL_AMUL, {Op(SQL_AMUL, {X(), Y()}), Y()}), Row().Num(1, 7).Num(3, 1e300)},
      {"underflow", Op(SQL_AMUL, {Op(SQL_AMUL, {X(), Y()}), Y()}), Row().Num(1, 7).Num(3, 1e-300)},
      {"tiny divisor", Op(SQL_ADIV, {X(), Y()}), Row().Num(1, 1e300).Num(3, 1e-300)},
      {"sum overflow", Op(SQL_AADD, {X(), Y()}), Row().Num(1, 1.7e308).Num(3, 1.7e308)},
      {"subnormal difference", Op(SQL_ASUB, {X(), Y()}), Row().Num(1, 2.3e-308).Num(3, 2.2e-308)},
      {"subnormal operand", Op(SQL_AADD, {X(), Y()}), Row().Num(1, 1e-310).Num(3, 0)},
      {"positive NaN", Op(SQL_AADD, {X(), WhNum(1)}), Row().Num(1, nan)},
      {"signalling NaN", Op(SQL_AADD, {X(), WhNum(1)}), Row().Bits(1, 0x7FF0000000000001ull)},
      {"infinity", Op(SQL_AMUL, {X(), WhNum(0)}), Row().Num(1, inf)},
      {"negative infinity", Op(SQL_AADD, {X(), WhNum(1)}), Row().Num(1, -inf)},
      {"power overflow", Op(SQL_APOW, {X(), WhNum(400)}), Row().Num(1, 10)},
      {"power underflow", Op(SQL_APOW, {X(), Y()}), Row().Num(1, 1.0000000000000002).Num(3, 1e-300)},
  };
  for (const Bad& b : bad) {
    Ev e = EvalRow(b.clause, b.row);
    EXPECT_EQ(e.rc, 0) << b.what;
    if (std::string(b.what) == "power underflow") {
      // A result of 1 is a sound answer there; anything else must be ".".
      if (e.bits != BitsOf(1.0)) {
        EXPECT_EQ(e.bits, MissBits('.')) << b.what;
      }
    } else {
      EXPECT_EQ(e.bits, MissBits('.')) << b.what;
      EXPECT_EQ(e.truth, 0) << b.what;
    }
  }
  // Comparisons and tests of such values neither trap nor count them as
  // numbers.
  EXPECT_EQ(EvalRow(Op(SQL_CGT, {X(), WhNum(0)}), Row().Num(1, nan)).truth, 0);
  EXPECT_EQ(EvalRow(Op(SQL_CLT, {X(), WhNum(0)}), Row().Num(1, inf)).truth, 1);
  EXPECT_EQ(EvalRow(Op(SQL_ISNL, {X()}), Row().Num(1, inf)).truth, 1);
  EXPECT_EQ(EvalRow(Op(SQL_IN, {X(), Set({WhNum(1)})}), Row().Num(1, nan)).truth, 0);
  // A NaN literal sent in native form.
  WhEnvelope native;
  native.platform = "SUN 4   ";
  native.os = "Solaris ";
  WhNode lit = WhNum(0);
  lit.native = nan;
  EXPECT_EQ(EvalRow(Op(SQL_CEQ, {X(), lit}), Row().Bits(1, MissBits('.')), 1, nullptr, native).truth, 1);
}

TEST(Interpreter, MinAndMaxResults) {
  std::string a30(30, 'a'), b30(30, 'b'), a60(60, 'a');
  Ev e = EvalRow(Op(SQL_MIN, {WhText(b30), WhText(a30)}), Row());
  EXPECT_EQ(e.text, a30);
  EXPECT_TRUE(e.inresult) << "a 30-byte result is copied into the result node";
  e = EvalRow(Op(SQL_MAX, {WhText(a60), T()}), Row().Chr(5, ""));
  EXPECT_EQ(e.text, a60);
  EXPECT_FALSE(e.inresult) << "a 60-byte result is referenced";
}

TEST(Interpreter, ConcatenationIsCutAtItsBuffer) {
  std::vector<WhNode> kids;
  for (int i = 0; i < 600; i++) kids.push_back(T());  // 36,000 bytes
  Ev e = EvalRow(Op(SQL_CONC, kids), Row().Chr(5, std::string(60, 'q')));
  EXPECT_EQ(e.rc, 0);
  EXPECT_EQ(e.text.size(), (size_t)WH_CONCMAX);
  EXPECT_EQ(e.text, std::string(WH_CONCMAX, 'q'));
  e = EvalRow(Op(SQL_CEQ, {Op(SQL_CONC, {S(), WhText("AB")}), WhText("XYAB")}), Row().Chr(2, "XY"));
  EXPECT_EQ(e.truth, 0) << "the column's trailing blanks are part of the value";
  e = EvalRow(Op(SQL_CEQ, {Op(SQL_CONC, {S(), WhText("AB")}), WhText("XY        AB")}), Row().Chr(2, "XY"));
  EXPECT_EQ(e.truth, 1);
}

TEST(Interpreter, MarkedListsGoOnPastLargerMembers) {
  WhNode c = Op(SQL_IN, {S(), Set({WhText("ZZZ"), WhText("ABC")})});
  Ev e = EvalRow(c, Row().Chr(2, "ABC"), 1, [](SQLOP* root) { get_child(root, 1)->nodeflags |= WH_NF_UNORDERED; });
  EXPECT_EQ(e.truth, 1);
}

// Character value lists of literals against the walk over the members in
// their order under zstrcom's blank-padded order: an equal member finds the
// value; with the clause flag a larger member met first stops the walk
// (lists of more than 16 members are in order here, as the SQL engine
// sends them).  Members of many lengths, trailing blanks, the empty string,
// repeats, one member, a few, and more than a hash table is made for; IN
// and NIN; a 10- and a 60-byte column.
TEST(Interpreter, CharacterListsFindEqualMembers) {
  const char alphabet[] = {'A', 'B', ' ', '\t', (char)0xE9};
  uint64_t seed = 175;
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (uint32_t)(seed >> 33);
  };
  auto word = [&](int most) {
    std::string w;
    int n = (int)(next() % (uint32_t)(most + 1));
    for (int i = 0; i < n; i++) w.push_back(alphabet[next() % sizeof alphabet]);
    return w;
  };
  struct Shape {
    const char* what;
    int members;
    int col;  // 2: s, 10 bytes; 5: t, 60 bytes
  };
  const Shape shapes[] = {{"one member", 1, 2},  {"two members", 2, 2},   {"eight members", 8, 2},
                          {"nine members", 9, 2}, {"seventeen members", 17, 2}, {"sixty members", 60, 2},
                          {"long values", 24, 5}};
  for (const Shape& sh : shapes) {
    const int width = sh.col == 2 ? 10 : 60;
    for (int round = 0; round < 12; round++) {
      std::vector<std::string> members;
      for (int i = 0; i < sh.members; i++) {
        std::string m = word(sh.col == 2 ? 5 : 40);
        // Repeats, trailing blanks, the empty string, one longer than the
        // column.
        if (i > 0 && next() % 5 == 0) m = members[next() % members.size()];
        if (next() % 4 == 0) m += std::string(next() % 4, ' ');
        if (next() % 9 == 0) m.clear();
        if (next() % 11 == 0) m = std::string((size_t)width, 'A') + "A";
        members.push_back(m);
      }
      if (sh.members > 16 || round % 2 == 0)
        std::sort(members.begin(), members.end(), [](const std::string& a, const std::string& b) {
          return zstrcom(a.data(), (int)a.size(), b.data(), (int)b.size()) < 0;
        });
      std::vector<WhNode> kids;
      for (const std::string& m : members) kids.push_back(WhText(m));
      WhNode col = sh.col == 2 ? S() : T();
      for (int probe = 0; probe < 12; probe++) {
        // Members (cut to the column as the row cuts them) and others.
        std::string v = probe % 2 ? members[next() % members.size()] : word(sh.col == 2 ? 5 : 40);
        if (probe % 4 == 3) v = std::string((size_t)width, 'A');
        std::string stored = v.substr(0, (size_t)width);
        stored.resize((size_t)width, ' ');
        for (int zul : {0, 1}) {
          int want = 0;
          for (const std::string& m : members) {
            const int c = zstrcom(stored.data(), width, m.data(), (int)m.size());
            if (c == 0) {
              want = 1;
              break;
            }
            if (c < 0 && zul) break;
          }
          SCOPED_TRACE(std::string(sh.what) + " round " + std::to_string(round) + " value '" + v + "' zul " +
                       std::to_string(zul));
          Ev in = EvalRow(Op(SQL_IN, {col, Set(kids)}), Row().Chr(sh.col, v), zul);
          EXPECT_EQ(in.rc, 0);
          EXPECT_EQ(in.truth, want);
          Ev nin = EvalRow(Op(SQL_NIN, {col, Set(kids)}), Row().Chr(sh.col, v), zul);
          EXPECT_EQ(nin.rc, 0);
          EXPECT_EQ(nin.truth, 1 - want);
        }
      }
    }
  }
  // The cases by name: a blank value (the missing character value) and
  // the empty member, trailing blanks on either side, a byte below the
  // blank, a repeated member.
  struct Named {
    const char* what;
    std::vector<std::string> members;
    std::string value;
    int truth;
  };
  const Named named[] = {
      {"a blank value is the empty member", {"", "AIR"}, "", 1},
      {"a blank value is a blank member", {"   "}, "", 1},
      {"a blank value is no other member", {"AIR", "REG AIR"}, "", 0},
      {"'AIR' = 'AIR  ' of the list", {"AIR  ", "MAIL"}, "AIR", 1},
      {"'REG AIR' found", {"AIR", "REG AIR"}, "REG AIR", 1},
      {"'REG' is not 'REG AIR'", {"AIR", "REG AIR"}, "REG", 0},
      {"a tab is below the blank", {"AB\t"}, "AB", 0},
      {"a repeated member", {"X", "X", "X", "Y"}, "Y", 1},
      {"a member longer than the column", {"ABCDEFGHIJK"}, "ABCDEFGHIJ", 0},
      // A short list is compared at the column's width, its members padded.
      {"a member filling the column", {"ABCDEFGHIJ", "AIR"}, "ABCDEFGHIJ", 1},
      {"the column's last byte differs", {"ABCDEFGHIJ", "AIR"}, "ABCDEFGHIK", 0},
      {"a member with blanks past the column", {"AIR" + std::string(12, ' '), "MAIL"}, "AIR", 1},
      {"a value ending below the blank", {"AB", "ABC"}, "AB\t", 0},
      {"a value ending above the blank", {"AB", "ABD"}, "AB!", 0},
      {"the same first byte", {"RAIL", "REG AIR"}, "RAIM", 0},
  };
  for (const Named& c : named) {
    std::vector<WhNode> kids;
    for (const std::string& m : c.members) kids.push_back(WhText(m));
    for (int zul : {0, 1}) {
      Ev e = EvalRow(Op(SQL_IN, {S(), Set(kids)}), Row().Chr(2, c.value), zul);
      EXPECT_EQ(e.rc, 0) << c.what;
      EXPECT_EQ(e.truth, c.truth) << c.what << " zul " << zul;
    }
  }
}

// Eight threads evaluate `root` over every row at once: the failed
// evaluations and the rows found true of each thread.
void InThreads(SQLOP* root, const std::vector<Row>& rows, std::vector<int>* bad, std::vector<int>* found) {
  bad->assign(8, 0);
  found->assign(8, 0);
  wh_env_t env{nullptr, nullptr};
  std::vector<std::thread> ts;
  for (int k = 0; k < 8; k++) {
    ts.emplace_back([&, k] {
      for (size_t i = 0; i < rows.size(); i++) {
        int t = -1;
        if (wheval(&env, root, rows[i].data(), nullptr, 1, &t) != 0) (*bad)[k]++;
        (*found)[k] += t == 1;
      }
    });
  }
  for (auto& t : ts) t.join();
}

// Threads evaluating one tree share a character list's lookup, made by
// whichever needs it first: every thread gets the answers of one thread.
TEST(Interpreter, ThreadsShareACharacterListLookup) {
  for (int members : {2, 30}) {
    std::vector<WhNode> kids;
    for (int i = 0; i < members; i++) kids.push_back(WhText(std::string(1, (char)('A' + i % 26)) + std::to_string(i)));
    FakeTable tbl;
    SQLOP* root = nullptr;
    std::string bytes = WhEncode(Op(SQL_IN, {S(), Set(kids)}));
    ASSERT_EQ(wh_getatree(bytes.data(), (int64_t)bytes.size(), &root), 0);
    WH_HANDLE h{};
    h.fid = &tbl.fid;
    ASSERT_EQ(resolve_vars(&h, root), 0);
    std::vector<Row> rows;
    for (int i = 0; i < 64; i++) rows.push_back(Row().Chr(2, std::string(1, (char)('A' + i % 26)) + std::to_string(i % 40)));
    std::vector<int> bad, found;
    InThreads(root, rows, &bad, &found);
    for (int k = 0; k < 8; k++) {
      EXPECT_EQ(bad[k], 0) << members;
      EXPECT_EQ(found[k], found[0]) << members;
    }
    EXPECT_GT(found[0], 0) << members;
    EXPECT_EQ(free_tree(&root, nullptr), 0);
  }
}

// Number value lists of literals against the walk over the members in
// their order: an equal member finds the value, a larger member met first
// stops the walk, as does the end (lists of more than 16 members are in
// order here, as the SQL engine sends them).  Missing values in the list
// and as the value, both zeros, repeats, one member, a few, and more than
// a slot table is made for; IN and NIN, with and without the clause flag.
TEST(Interpreter, NumberListsFindEqualMembers) {
  uint64_t seed = 178;
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (uint32_t)(seed >> 33);
  };
  const char kinds[] = {'.', '_', 'A', 'Z'};
  auto number = [&](bool missing) {
    if (missing && next() % 6 == 0) return MissBits(kinds[next() % 4]);
    const uint32_t r = next() % 10;
    if (r == 0) return BitsOf(0.0);
    if (r == 1) return BitsOf(-0.0);
    return BitsOf((double)((int)(next() % 41) - 20) / (r == 2 ? 4 : 1));
  };
  auto cmp = [](uint64_t a, uint64_t b) {  // <0, 0, >0 by the numeric order
    const bool ma = (a >> 48) == 0xFFFF, mb = (b >> 48) == 0xFFFF;
    if (ma || mb) {
      const int ra = ma ? 256 - (int)((a >> 40) & 0xFF) : 1000, rb = mb ? 256 - (int)((b >> 40) & 0xFF) : 1000;
      return ra - rb;
    }
    const double x = testkit::DoubleOf(a), y = testkit::DoubleOf(b);
    return x < y ? -1 : x > y ? 1 : 0;
  };
  struct Shape {
    const char* what;
    int members;
    bool missing;
  };
  const Shape shapes[] = {{"one member", 1, false},       {"two members", 2, true},
                          {"eight members", 8, false},    {"nine members", 9, true},
                          {"sixteen members", 16, false}, {"seventeen members", 17, true},
                          {"sixty members", 60, false},   {"two hundred members", 200, false},
                          {"sixty with missing", 60, true}};
  for (const Shape& sh : shapes) {
    for (int round = 0; round < 12; round++) {
      std::vector<uint64_t> members;
      for (int i = 0; i < sh.members; i++)
        members.push_back(i > 0 && next() % 5 == 0 ? members[next() % members.size()] : number(sh.missing));
      if (sh.members > 16 || round % 2 == 0)
        std::stable_sort(members.begin(), members.end(), [&](uint64_t a, uint64_t b) { return cmp(a, b) < 0; });
      std::vector<WhNode> kids;
      for (uint64_t m : members) {
        char kind = 0;
        for (char k : kinds)
          if (MissBits(k) == m) kind = k;
        kids.push_back(kind ? MissNum(kind) : WhNum(testkit::DoubleOf(m)));
      }
      for (int probe = 0; probe < 16; probe++) {
        const uint64_t v = probe % 2 ? members[next() % members.size()] : probe % 8 == 6 ? MissBits('.') : number(true);
        int want = 0;
        for (uint64_t m : members) {
          const int c = cmp(v, m);
          if (c == 0) want = 1;
          if (c <= 0) break;
        }
        for (int zul : {0, 1}) {
          SCOPED_TRACE(std::string(sh.what) + " round " + std::to_string(round) + " value bits " +
                       std::to_string(v) + " zul " + std::to_string(zul));
          Ev in = EvalRow(Op(SQL_IN, {X(), Set(kids)}), Row().Bits(1, v), zul);
          EXPECT_EQ(in.rc, 0);
          EXPECT_EQ(in.truth, want);
          Ev nin = EvalRow(Op(SQL_NIN, {X(), Set(kids)}), Row().Bits(1, v), zul);
          EXPECT_EQ(nin.rc, 0);
          EXPECT_EQ(nin.truth, 1 - want);
        }
      }
    }
  }
  // The cases by name.
  struct Named {
    const char* what;
    std::vector<WhNode> members;
    uint64_t value;
    int truth;
  };
  std::vector<WhNode> many;
  for (int i = 0; i < 40; i++) many.push_back(WhNum(i * 3));
  std::vector<WhNode> manyMiss = many;
  manyMiss.insert(manyMiss.begin(), MissNum('.'));
  const Named named[] = {
      {"a missing value is its member", {MissNum('.'), WhNum(1)}, MissBits('.'), 1},
      {"a missing value is no member of another kind", {MissNum('A'), WhNum(1)}, MissBits('.'), 0},
      {"a missing value is no number", {WhNum(0), WhNum(1)}, MissBits('.'), 0},
      {"a number is no missing member", {MissNum('.')}, BitsOf(0.0), 0},
      {"-0 is 0", {WhNum(0.0), WhNum(2)}, BitsOf(-0.0), 1},
      {"one member", {WhNum(7)}, BitsOf(7), 1},
      {"a repeated member", {WhNum(1), WhNum(1), WhNum(1), WhNum(4)}, BitsOf(4), 1},
      {"a larger member first stops the walk", {WhNum(5), WhNum(3)}, BitsOf(3), 0},
      {"a smaller member first does not", {WhNum(3), WhNum(5), WhNum(4)}, BitsOf(5), 1},
      {"in a long list", many, BitsOf(57), 1},
      {"between the members of a long list", many, BitsOf(58), 0},
      {"above a long list", many, BitsOf(1e300), 0},
      {"a long list with a missing member", manyMiss, BitsOf(117), 1},
      {"its missing member", manyMiss, MissBits('.'), 1},
  };
  for (const Named& c : named)
    for (int zul : {0, 1}) {
      Ev e = EvalRow(Op(SQL_IN, {X(), Set(c.members)}), Row().Bits(1, c.value), zul);
      EXPECT_EQ(e.rc, 0) << c.what;
      EXPECT_EQ(e.truth, c.truth) << c.what << " zul " << zul;
    }
}

// Threads evaluating one tree share a number list's lookup (its slot
// table for a long list), made by whichever needs it first.
TEST(Interpreter, ThreadsShareANumberListLookup) {
  for (int members : {3, 150}) {
    std::vector<WhNode> kids;
    for (int i = 0; i < members; i++) kids.push_back(WhNum(i * 2));
    FakeTable tbl;
    SQLOP* root = nullptr;
    std::string bytes = WhEncode(Op(SQL_IN, {X(), Set(kids)}));
    ASSERT_EQ(wh_getatree(bytes.data(), (int64_t)bytes.size(), &root), 0);
    WH_HANDLE h{};
    h.fid = &tbl.fid;
    ASSERT_EQ(resolve_vars(&h, root), 0);
    std::vector<Row> rows;
    for (int i = 0; i < 64; i++) rows.push_back(Row().Num(1, i));
    std::vector<int> bad, found;
    InThreads(root, rows, &bad, &found);
    for (int k = 0; k < 8; k++) {
      EXPECT_EQ(bad[k], 0) << members;
      EXPECT_EQ(found[k], members == 3 ? 3 : 32) << members;
    }
    EXPECT_EQ(free_tree(&root, nullptr), 0);
  }
}

TEST(Interpreter, FourteenConjunctsReachTheExtension) {
  std::vector<WhNode> kids;
  for (int i = 0; i < 13; i++) kids.push_back(Op(SQL_CGE, {X(), WhNum(0)}));
  kids.push_back(Op(SQL_CEQ, {X(), WhNum(99)}));
  EXPECT_EQ(EvalRow(Op(SQL_LAND, kids), Row().Num(1, 99)).truth, 1);
  EXPECT_EQ(EvalRow(Op(SQL_LAND, kids), Row().Num(1, 98)).truth, 0);
  // The copy has an extension node of its own.
  std::string bytes = WhEncode(Op(SQL_LAND, kids));
  SQLOP* root = nullptr;
  ASSERT_EQ(wh_getatree(bytes.data(), (int64_t)bytes.size(), &root), 0);
  SQLOP* copy = nullptr;
  ASSERT_EQ(copytree(root, &copy), 0);
  ASSERT_NE(copy->u.node.ext, nullptr);
  EXPECT_NE(copy->u.node.ext, root->u.node.ext);
  EXPECT_EQ(get_child(copy, 13)->code, SQL_CEQ);
  EXPECT_NE(get_child(copy, 13), get_child(root, 13));
  EXPECT_EQ(Say(copy), Say(root));
  EXPECT_EQ(free_tree(&copy, nullptr), 0);
  EXPECT_EQ(free_tree(&root, nullptr), 0);
}

// Missing children are refused with 0x80000603, never followed.
TEST(Interpreter, MissingChildren) {
  wh_env_t env{nullptr, nullptr};
  Row row;
  for (int code : {SQL_CEQ, SQL_LAND, SQL_IN, SQL_BETW, SQL_LIKE, SQL_AADD, SQL_MIN, SQL_LNOT}) {
    SQLOP* n = nullptr;
    ASSERT_EQ(get_node(&n), 0);
    n->code = (int16_t)code;
    SQLOP* lit = nullptr;
    ASSERT_EQ(get_node(&lit), 0);
    lit->code = SQL_LITN;
    lit->type = -8;
    ASSERT_EQ(set_child(n, 0, code == SQL_LNOT || code == SQL_LAND ? nullptr : lit), 0);
    if (code == SQL_LNOT || code == SQL_LAND) free_node(lit, nullptr);
    int t = -1;
    SQLOP res;
    EXPECT_EQ(wheval(&env, n, row.data(), &res, 1, &t), WH_RC_INVALID) << code;
    EXPECT_EQ(free_tree(&n, nullptr), 0);
  }
}

// The test of a run of rows answers as the test of one row at a time: the
// root a conjunction, a disjunction, one comparison, a negation, a LIKE
// (per-node state made on the first row), a disjunction whose children fill
// three blocks of slots, and no tree at all; runs of no row, one row and
// every row, the rows taken every kRowLen bytes.
TEST(Interpreter, RunsOfRowsAnswerAsSingleRows) {
  std::vector<Row> rows;
  for (int i = 0; i < 300; i++) {
    Row r;
    r.Num(1, i % 10);
    if (i % 17 == 0) r.Bits(1, MissBits('.'));
    r.Chr(2, i % 4 == 0 ? "XYZ" : i % 4 == 1 ? "ABC" : "XYY");
    r.Num(3, (i * 37 % 500) / 100.0);
    // Equal values, missing values of several kinds on either side, and
    // numbers no comparison may order (made missing when read).
    if (i % 5 == 0) r.Num(3, i % 10);
    if (i % 23 == 0) r.Bits(3, MissBits(i % 2 ? 'A' : '_'));
    if (i % 34 == 0) r.Bits(3, MissBits('.'));
    if (i % 29 == 0) r.Bits(3, 0x7FF8000000000000ull);
    if (i % 31 == 0) r.Num(3, i % 2 ? HUGE_VAL : -HUGE_VAL);
    if (i % 41 == 0) r.Num(1, -0.0).Num(3, 0.0);
    r.Num(4, (i % 7) / 2.0);
    rows.push_back(r);
  }
  std::string buf;
  for (const Row& r : rows) buf += r.b;
  ASSERT_EQ(buf.size(), rows.size() * (size_t)kRowLen);
  struct RunCase {
    const char* what;
    WhNode clause;
    bool none = false;  // no tree
  };
  std::vector<RunCase> cases = {
      {"x > 5 AND (s = 'XYZ' OR y < 2.5)",
       Op(SQL_LAND, {Op(SQL_CGT, {X(), WhNum(5)}),
                     Op(SQL_LOR, {Op(SQL_CEQ, {S(), WhText("XYZ")}), Op(SQL_CLT, {Y(), WhNum(2.5)})})})},
      {"s = 'ABC' OR x = .", Op(SQL_LOR, {Op(SQL_CEQ, {S(), WhText("ABC")}), Op(SQL_CEQ, {X(), MissNum('.')})})},
      {"y >= 1.5", Op(SQL_CGE, {Y(), WhNum(1.5)})},
      {"NOT x < 3", Op(SQL_LNOT, {Op(SQL_CLT, {X(), WhNum(3)})})},
      {"x = y", Op(SQL_CEQ, {X(), Y()})},
      {"x <> y", Op(SQL_CNE, {X(), Y()})},
      {"x < y", Op(SQL_CLT, {X(), Y()})},
      {"x <= y", Op(SQL_CLE, {X(), Y()})},
      {"x > y", Op(SQL_CGT, {X(), Y()})},
      {"x >= y", Op(SQL_CGE, {X(), Y()})},
      {"y = y", Op(SQL_CEQ, {Y(), Y()})},
      {"2.5 < y", Op(SQL_CLT, {WhNum(2.5), Y()})},
      {"y > .A", Op(SQL_CGT, {Y(), MissNum('A')})},
      {"y <= ._", Op(SQL_CLE, {Y(), MissNum('_')})},
      {"x < y AND y <> 3 AND x >= 1", Op(SQL_LAND, {Op(SQL_CLT, {X(), Y()}), Op(SQL_CNE, {Y(), WhNum(3)}),
                                                    Op(SQL_CGE, {X(), WhNum(1)})})},
      {"x < y AND s = 'ABC'", Op(SQL_LAND, {Op(SQL_CLT, {X(), Y()}), Op(SQL_CEQ, {S(), WhText("ABC")})})},
      {"z < y (a short number)", Op(SQL_CLT, {Z(), Y()})},
      {"x < y OR y < x", Op(SQL_LOR, {Op(SQL_CLT, {X(), Y()}), Op(SQL_CLT, {Y(), X()})})},
      {"s LIKE 'XY%'", Op(SQL_LIKE, {S(), WhText("XY%")})},
      {"no tree", Op(SQL_LAND, {}), true},
  };
  // A disjunction of 30 children, in three blocks of slots: only the 14th
  // (the first of the second block) and the 30th (the third block) can
  // hold.
  std::vector<WhNode> kids;
  for (int i = 0; i < 30; i++)
    kids.push_back(i == 13 ? Op(SQL_CEQ, {X(), WhNum(3)}) : i == 29 ? Op(SQL_CEQ, {S(), WhText("ABC")})
                           : Op(SQL_CLT, {X(), WhNum(-1)}));
  cases.push_back({"30 children over three blocks", Op(SQL_LOR, kids)});
  for (const RunCase& c : cases) {
    FakeTable tbl;
    SQLOP* root = nullptr;
    std::string bytes = WhEncode(c.clause);
    ASSERT_EQ(wh_getatree(bytes.data(), (int64_t)bytes.size(), &root), 0) << c.what;
    WH_HANDLE h{};
    h.fid = &tbl.fid;
    ASSERT_EQ(resolve_vars(&h, root), 0) << c.what;
    SQLOP* tree = c.none ? nullptr : root;
    wh_env_t whenv{nullptr, nullptr};
    Traps traps;
    std::vector<unsigned char> expect;
    for (const Row& r : rows) {
      int t = -1;
      ASSERT_EQ(wheval(&whenv, tree, r.data(), nullptr, 1, &t), 0) << c.what;
      expect.push_back((unsigned char)(t != 0));
    }
    for (int32_t n : {0, 1, 255, 256, 257, 300}) {
      std::vector<unsigned char> keep((size_t)n + 1, 7);
      int32_t done = -1;
      EXPECT_EQ(whevalrows(&whenv, tree, buf.data(), kRowLen, n, 1, keep.data(), &done), 0) << c.what;
      EXPECT_EQ(done, n) << c.what;
      for (int32_t i = 0; i < n; i++) EXPECT_EQ(keep[(size_t)i], expect[(size_t)i]) << c.what << " row " << i;
      EXPECT_EQ(keep[(size_t)n], 7) << c.what << ": written past the run";
    }
    // From a row inside the buffer: the same answers shifted.
    std::vector<unsigned char> keep(100, 7);
    int32_t done = -1;
    EXPECT_EQ(whevalrows(&whenv, tree, buf.data() + 150 * kRowLen, kRowLen, 100, 1, keep.data(), &done), 0);
    EXPECT_EQ(done, 100);
    for (int32_t i = 0; i < 100; i++) EXPECT_EQ(keep[(size_t)i], expect[(size_t)(150 + i)]) << c.what;
    EXPECT_EQ(free_tree(&root, nullptr), 0);
  }
}

// A run whose test fails reports the status of the one-row test and the
// rows tested before the failure: a column without rows fails at once,
// a tree of literals needs no row; bad arguments are refused.
TEST(Interpreter, RunsOfRowsFail) {
  FakeTable tbl;
  wh_env_t whenv{nullptr, nullptr};
  auto Tree = [&](const WhNode& clause) {
    SQLOP* root = nullptr;
    std::string bytes = WhEncode(clause);
    EXPECT_EQ(wh_getatree(bytes.data(), (int64_t)bytes.size(), &root), 0);
    WH_HANDLE h{};
    h.fid = &tbl.fid;
    EXPECT_EQ(resolve_vars(&h, root), 0);
    return root;
  };
  unsigned char keep[4] = {7, 7, 7, 7};
  int32_t done = -1;
  SQLOP* col = Tree(Op(SQL_LAND, {Op(SQL_CGT, {X(), WhNum(5)})}));
  int t = -1;
  hs_int32_t one = wheval(&whenv, col, nullptr, nullptr, 1, &t);
  EXPECT_NE(one, 0);
  EXPECT_EQ(whevalrows(&whenv, col, nullptr, kRowLen, 3, 1, keep, &done), one);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(free_tree(&col, nullptr), 0);
  SQLOP* lit = Tree(Op(SQL_LOR, {Op(SQL_CEQ, {WhNum(1), WhNum(1)})}));
  EXPECT_EQ(whevalrows(&whenv, lit, nullptr, kRowLen, 3, 1, keep, &done), 0);
  EXPECT_EQ(done, 3);
  EXPECT_EQ(keep[0] + keep[1] + keep[2], 3);
  EXPECT_EQ(keep[3], 7);
  EXPECT_EQ(whevalrows(&whenv, lit, nullptr, kRowLen, -1, 1, keep, &done), WH_RC_INVALID);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(whevalrows(&whenv, lit, nullptr, kRowLen, 2, 1, nullptr, &done), WH_RC_INVALID);
  EXPECT_EQ(free_tree(&lit, nullptr), 0);
}

// Per-thread copies: a tree with a LIKE and a CONC is copied once per
// thread and every copy gives the single-thread answers.
TEST(Interpreter, EightThreadsOnOneTree) {
  FakeTable tbl;
  WhNode clause = Op(SQL_LAND, {Op(SQL_LIKE, {S(), WhText("A%C")}),
                                Op(SQL_CEQ, {Op(SQL_CONC, {S(), WhText("-"), S()}), Op(SQL_CONC, {S(), WhText("-"), S()})}),
                                Op(SQL_CGT, {X(), WhNum(10)})});
  std::string bytes = WhEncode(clause);
  int32_t threads = 8, flags = 0;
  WH_HANDLE* wh = nullptr;
  ASSERT_EQ(whinit(nullptr, bytes.data(), (int64_t)bytes.size(), &tbl.fid, 0x1, &threads, &flags,
                   nullptr, 0, nullptr, nullptr, nullptr, &wh),
            0);
  ASSERT_NE(wh, nullptr);
  EXPECT_EQ(flags, WH_ALL | WH_EVAL2);
  std::vector<Row> rows;
  for (int i = 0; i < 200; i++) {
    std::string s = (i % 3 == 0 ? "A" : "B") + std::string(i % 5, 'x') + (i % 2 ? "C" : "D");
    rows.push_back(Row().Chr(2, s).Num(1, i % 40));
  }
  std::vector<int> expect;
  for (const Row& r : rows) {
    int t = -1;
    ASSERT_EQ(wheval2(wh, r.data(), &t), 0);
    expect.push_back(t);
  }
  int trues = 0;
  for (int t : expect) trues += t;
  EXPECT_GT(trues, 0);
  EXPECT_LT(trues, 200);
  std::vector<int> bad(8, 0);
  std::vector<std::thread> ts;
  for (int k = 0; k < 8; k++) {
    ts.emplace_back([&, k] {
      SQLOP* tree = nullptr;
      if (whevalprep(wh, &tree, WH_NF_STATE) != 0 || !tree || tree == wh->tree) {
        bad[k] = 1000;
        return;
      }
      for (int round = 0; round < 20; round++) {
        for (size_t i = 0; i < rows.size(); i++) {
          int t = -1;
          if (wheval(&wh->whenv, tree, rows[i].data(), nullptr, 1, &t) != 0 || t != expect[i]) bad[k]++;
        }
      }
      if (whevalterm(tree, nullptr) != 0) bad[k] += 10000;
    });
  }
  for (auto& t : ts) t.join();
  for (int k = 0; k < 8; k++) EXPECT_EQ(bad[k], 0) << k;
  EXPECT_TRUE(wh->tree->nodeflags & WH_NF_SCANNED);
  EXPECT_TRUE(wh->tree->nodeflags & WH_NF_STATE);
  EXPECT_EQ(whterm(wh), 0);
}

// whevalprep: no copy for a tree without state; the index tree joined in
// front by a node of its own; whevalterm gives back only what was made.
TEST(Interpreter, PrepWithoutStateAndWithIndexTree) {
  SQLOP* tree = nullptr;
  std::string bytes = WhEncode(Op(SQL_CEQ, {WhNum(1), WhNum(1)}));
  ASSERT_EQ(wh_getatree(bytes.data(), (int64_t)bytes.size(), &tree), 0);
  SQLOP* xtree = nullptr;
  bytes = WhEncode(Op(SQL_CEQ, {WhNum(2), WhNum(2)}));
  ASSERT_EQ(wh_getatree(bytes.data(), (int64_t)bytes.size(), &xtree), 0);
  WH_HANDLE h{};
  h.tree = tree;
  SQLOP* got = nullptr;
  ASSERT_EQ(whevalprep(&h, &got, WH_NF_STATE), 0);
  EXPECT_EQ(got, tree);
  EXPECT_EQ(tree->nodeflags & (WH_NF_SCANNED | WH_NF_STATE), WH_NF_SCANNED);
  EXPECT_EQ(whevalterm(got, nullptr), 0);
  h.xtree = xtree;
  ASSERT_EQ(whevalprep(&h, &got, WH_NF_STATE | WH_NF_JOIN), 0);
  ASSERT_NE(got, tree);
  EXPECT_EQ(got->code, SQL_LAND);
  EXPECT_EQ(got->nodeflags, WH_NF_JOIN);
  EXPECT_EQ(got->u.node.arg[0], xtree);
  EXPECT_EQ(got->u.node.arg[1], tree);
  EXPECT_EQ(whevalterm(got, nullptr), 0);
  h.tree = nullptr;
  ASSERT_EQ(whevalprep(&h, &got, WH_NF_JOIN), 0);
  EXPECT_EQ(got, xtree);
  EXPECT_EQ(whevalterm(got, nullptr), 0);
  EXPECT_EQ(free_tree(&tree, nullptr), 0);
  EXPECT_EQ(free_tree(&xtree, nullptr), 0);
  EXPECT_TRUE(AllFree());
}

// Character order of the built-in environments: zstrcom's, for short and
// long values, bytes below the blank and above 0x7F.
TEST(Interpreter, CharacterOrderIsZstrcom) {
  const char alphabet[] = {' ', ' ', 'A', 'b', '\t', (char)0xE9, '\0'};
  uint64_t seed = 12345;
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (uint32_t)(seed >> 33);
  };
  wh_env_t env{nullptr, nullptr};
  for (int k = 0; k < 20000; k++) {
    std::string a, b;
    int la = (int)(next() % 41), lb = (int)(next() % 41);
    for (int i = 0; i < la; i++) a.push_back(alphabet[next() % sizeof alphabet]);
    b = a.substr(0, (size_t)std::min(la, lb));
    for (int i = (int)b.size(); i < lb; i++) b.push_back(alphabet[next() % sizeof alphabet]);
    if (next() % 4 == 0 && !b.empty()) b[next() % b.size()] = alphabet[next() % sizeof alphabet];
    SQLOP x, y;
    memset(&x, 0, sizeof x);
    memset(&y, 0, sizeof y);
    x.code = y.code = SQL_LITC;
    x.u.cleaf.c = a.data();
    x.u.cleaf.leng = la;
    y.u.cleaf.c = b.data();
    y.u.cleaf.leng = lb;
    int z = zstrcom(a.data(), la, b.data(), lb);
    int want = z < 0 ? 1 : z == 0 ? 2 : 4;
    ASSERT_EQ(whecmp(&env, &x, &y, 0), want) << k;
  }
}

TEST(Interpreter, StringHelpers) {
  EXPECT_EQ(strndx("ABCBC", 5, "BC", 2), 1);
  EXPECT_EQ(strndx("ABC", 3, "", 0), 0);
  EXPECT_EQ(strndx("", 0, "A", 1), -1);
  EXPECT_EQ(strndx("ABC", -1, "C", -1), 2);
  EXPECT_EQ(whsndx("Robert", 6, "Rupert", 6), 1);
  std::string long1 = "Q" + std::string(203, 'a') + "bbb", long2 = "Q" + std::string(203, 'a') + "ccc";
  EXPECT_EQ(whsndx(long1.data(), (int)long1.size(), long2.data(), (int)long2.size()), 1)
      << "only the first 204 bytes are coded";
  double d = 1;
  unsigned char hi[3] = {0x21, 0x09, 0x40};  // the top bytes of 3.14..., as stored
  zfpad(hi, 3, &d);
  uint64_t b = BitsOf(d);
  EXPECT_EQ(b, 0x4009210000000000ull);
}

}  // namespace wheval_test
