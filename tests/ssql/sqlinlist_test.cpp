// Long IN lists through the real worker (`ryxoclient sql` over a script
// file): lists of 32,767, 32,768 and 65,536 literals, numbers and
// character values, IN and NOT IN, over a column with missing values, each
// answer compared with SQLite's under this dialect's rules (a missing
// value is a value: a missing number equals the missing literal "." and
// a blank string the blank literal), compiled and interpreted.  A list
// past the limit is refused in words and the worker serves on.
// threads: these tests start the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "../e2e/e2ekit.h"
#include "sqlp.h"
#include "tkmix.h"
#include "tksqlite.h"
#include "tkworker.h"

namespace sqlinlist_test {

using e2ekit::Ran;
using Rows = std::vector<std::string>;

constexpr int kRows = 400;

// The result sets of a CSV run, each without its heading line, sorted.
std::vector<Rows> Sets(const std::string& out) {
  std::vector<Rows> sets = e2ekit::CsvSets(out);
  for (Rows& r : sets) std::sort(r.begin(), r.end());
  return sets;
}

// Row i of the table: k is missing in one row of 10, s blank in another
// one of 10; the other values spread over 0..200,000.
int64_t K(int i) { return (int64_t)i * 613 % 200000; }
bool KMissing(int i) { return i % 10 == 0; }
bool SBlank(int i) { return i % 10 == 5; }

// The list's values: n multiples of 3 in a scrambled order, the last
// slot repeating the first value and one slot the missing value (the
// blank string), so the list holds duplicates and must be sorted.
std::vector<int64_t> Values(int n) {
  std::vector<int64_t> v;
  for (int i = 0; i < n; ++i) v.push_back((int64_t)((uint64_t)i * 7919u % (uint64_t)n) * 3);
  v[(size_t)n - 1] = v[0];
  return v;
}

// The list text: numbers, or character values "c<number>"; slot 1 holds
// the missing value when `missing`.
std::string List(const std::vector<int64_t>& v, bool chars, bool missing) {
  std::string s;
  s.reserve(v.size() * 10);
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += ",";
    if (missing && i == 1)
      s += chars ? "' '" : ".";
    else
      s += chars ? "'c" + std::to_string(v[i]) + "'" : std::to_string(v[i]);
  }
  return s;
}

class InList : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(&parent_, {"--workpath", work_.path()}, {"SQLROWTRACE=NO"}, &port_));
    ASSERT_EQ(Client({"assign", "t", data_.path()}).code, 0);
    std::string ours = "create table nums (id num, k num, s char(10));\ninsert into nums";
    lite_.Exec("create table nums (id, k, s)");
    std::string lite = "insert into nums values ";
    for (int i = 1; i <= kRows; ++i) {
      const std::string k = KMissing(i) ? "." : std::to_string(K(i));
      const std::string s = SBlank(i) ? "' '" : "'c" + std::to_string(K(i)) + "'";
      ours += " values (" + std::to_string(i) + "," + k + "," + s + ")";
      lite += std::string(i > 1 ? "," : "") + "(" + std::to_string(i) + "," + (KMissing(i) ? "NULL" : k) + "," +
              (SBlank(i) ? "''" : s) + ")";
    }
    lite_.Exec(lite);
    Ran r = Script(ours + ";\n");
    ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
  }
  void TearDown() override {
    ASSERT_TRUE(parent_.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(parent_.WaitExit(&status)) << parent_.Log();
  }
  Ran Client(std::vector<std::string> args) { return e2ekit::RunClient(port_, state_.path(), std::move(args)); }
  Ran Script(const std::string& text) {
    return Client({"sql", "t", "--csv", "-f", script_.Write("s" + std::to_string(++scripts_) + ".sql", text)});
  }
  Rows Oracle(const std::string& sql) {
    Rows out;
    lite_.Each(sql, {}, [&](sqlite3_stmt* st) { out.push_back(std::to_string(sqlite3_column_int64(st, 0))); });
    std::sort(out.begin(), out.end());
    return out;
  }
  // Runs the statements `ours` as one script in each mode (the script's
  // first line) and checks each result set against `want` (each non-empty
  // but statement `may_be_empty`: an empty one is a weak check); `shown`
  // characters of a failing statement are shown.
  void ExpectSets(const std::vector<std::string>& ours, const std::vector<Rows>& want,
                  const std::vector<const char*>& modes, size_t shown, size_t may_be_empty = SIZE_MAX) {
    for (const char* mode : modes) {
      SCOPED_TRACE(std::string("mode \"") + mode + "\"");
      std::string script = std::string(mode) + "\n";
      for (const std::string& q : ours) script += q + ";\n";
      Ran r = Script(script);
      EXPECT_EQ(r.code, 0) << r.err.substr(0, 2000);
      const std::vector<Rows> sets = Sets(r.out);
      ASSERT_EQ(sets.size(), ours.size()) << r.out.substr(0, 2000) << r.err.substr(0, 2000);
      for (size_t q = 0; q < ours.size(); ++q) {
        EXPECT_FALSE(want[q].empty() && q != may_be_empty) << "query " << q << " selects nothing: a weak check";
        EXPECT_EQ(sets[q], want[q]) << "query " << q << ": " << ours[q].substr(0, shown);
      }
    }
  }

  testkit::TempDir work_, state_, data_, script_;
  testkit::Process parent_;
  testkit::SqlOracle lite_;
  int port_ = 0;
  int scripts_ = 0;
};

// One length of list in one mode (compiled or interpreted): each a test of
// its own, so that the programs' shards share them out (the six in one
// test were the longest of the sanitizer tree's tests by far).
struct LongList {
  int n;
  const char* mode;  // the script's first line
  const char* name;
};

// Shown by length and mode in the test's messages.
void PrintTo(const LongList& l, std::ostream* os) { *os << l.n << " " << l.name; }

class InListLong : public InList, public ::testing::WithParamInterface<LongList> {};

// In this dialect the missing value is in a list that holds it; SQLite
// asks it with IS NULL (and a blank string is an ordinary '' there).
TEST_P(InListLong, AnswersAsSqliteDoesCompiledAndInterpreted) {
  const int n = GetParam().n;
  const char* const mode = GetParam().mode;
  const std::vector<int64_t> v = Values(n);
  SCOPED_TRACE(std::to_string(n) + " values");
  std::vector<std::string> ours;
  std::vector<std::string> lite;
  const std::string nums = List(v, false, true), chars = List(v, true, true);
  std::string numsl = nums, numsnn = nums, charsl = chars;
  numsl.replace(numsl.find(",.,"), 3, ",NULL,");
  // SQLite's NOT IN over a list holding NULL is never true: there the
  // missing value's slot holds a number no row has.
  numsnn.replace(numsnn.find(",.,"), 3, ",-1,");
  charsl.replace(charsl.find(",' ',"), 5, ",'',");
  ours.push_back("select id from nums where k in (" + nums + ")");
  lite.push_back("select id from nums where k is null or k in (" + numsl + ")");
  ours.push_back("select id from nums where k not in (" + nums + ")");
  lite.push_back("select id from nums where k is not null and k not in (" + numsnn + ")");
  ours.push_back("select id from nums where s in (" + chars + ")");
  lite.push_back("select id from nums where s in (" + charsl + ")");
  ours.push_back("select id from nums where s not in (" + chars + ")");
  lite.push_back("select id from nums where s not in (" + charsl + ")");
  // Without the missing value, and beside another condition.
  ours.push_back("select id from nums where id > 100 and k in (" + List(v, false, false) + ")");
  lite.push_back("select id from nums where id > 100 and k in (" + List(v, false, false) + ")");
  std::vector<Rows> want;
  for (const std::string& q : lite) want.push_back(Oracle(q));
  ExpectSets(ours, want, {mode}, 80, 4);
}

// Under ThreadSanitizer one length: the lookup the evaluation threads
// share is made and published the same way for each.
std::vector<LongList> LongLists() {
  std::vector<LongList> out;
  for (int n : testkit::UnderThreadSanitizer() ? std::vector<int>{32768} : std::vector<int>{32767, 32768, 65536}) {
    out.push_back({n, "", "compiled"});
    out.push_back({n, "reset nocodegen;", "interpreted"});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Lengths, InListLong, ::testing::ValuesIn(LongLists()),
                         [](const ::testing::TestParamInfo<LongList>& info) {
                           return std::to_string(info.param.n) + "_" + info.param.name;
                         });

// Two long IN lists on one column joined by OR become one list: the
// union keeps every value of both (duplicates within and across the
// lists, the missing value in one of them), numbers and character
// values, alone and beside another condition, compiled and interpreted.
TEST_F(InList, TwoLongListsJoinedByOrAnswerAsSqliteDoes) {
  const int n = 4000;
  const std::vector<int64_t> a = Values(n);
  std::vector<int64_t> b;
  for (int i = 0; i < n; ++i) b.push_back((int64_t)((uint64_t)i * 613u % (uint64_t)n) * 2);
  b[(size_t)n - 1] = b[1];
  const std::string nums = List(a, false, true), chars = List(a, true, true);
  std::string numsl = nums, charsl = chars;
  numsl.replace(numsl.find(",.,"), 3, ",NULL,");
  charsl.replace(charsl.find(",' ',"), 5, ",'',");
  const std::string bn = List(b, false, false), bc = List(b, true, false);
  std::vector<std::string> ours, lite;
  ours.push_back("select id from nums where k in (" + nums + ") or k in (" + bn + ")");
  lite.push_back("select id from nums where k is null or k in (" + numsl + ") or k in (" + bn + ")");
  ours.push_back("select id from nums where s in (" + bc + ") or s in (" + chars + ")");
  lite.push_back("select id from nums where s in (" + bc + ") or s in (" + charsl + ")");
  ours.push_back("select id from nums where id > 100 and (k in (" + bn + ") or k in (" + List(a, false, false) + "))");
  lite.push_back("select id from nums where id > 100 and (k in (" + bn + ") or k in (" + List(a, false, false) + "))");
  // Ranges beside the lists: the range swallows the values it covers.
  ours.push_back("select id from nums where k between 10 and 300 or k in (" + bn + ") or k > 7000 or k in (" +
                 List(a, false, false) + ")");
  lite.push_back("select id from nums where k between 10 and 300 or k in (" + bn + ") or k > 7000 or k in (" +
                 List(a, false, false) + ")");
  std::vector<Rows> want;
  for (const std::string& q : lite) want.push_back(Oracle(q));
  ExpectSets(ours, want, {"", "reset nocodegen;"}, 80);
}

// Short character lists, as a decision-support query's (one member, two,
// a few, more than a hash table is made for): members with trailing
// blanks, the blank member, repeats, members in no order and members no
// row holds; IN and NOT IN, alone, beside another condition and under an
// OR of conjunctions over a join; compiled and interpreted.
TEST_F(InList, ShortCharacterListsAnswerAsSqliteDoes) {
  struct Short {
    std::vector<std::string> ours;  // members as written in our list
  };
  auto c = [](int i) { return "c" + std::to_string(K(i)); };
  const std::vector<Short> lists = {
      {{c(7)}},
      {{c(11), c(12) + "   "}},
      {{c(40) + " ", " ", c(3), c(3), "zz"}},
      {{c(9), c(8), c(7), c(6), c(5) + "  ", c(4), c(3), c(2), c(1)}},
      {{c(31), c(32), c(33), c(34), c(35), c(36), c(37), c(38), c(39), c(41), c(42), c(43), c(44), c(46),
        c(47), c(48), c(49), c(51), " ", "nothing"}},
  };
  std::vector<std::string> ours, lite;
  for (const Short& l : lists) {
    std::string o, q;
    for (size_t i = 0; i < l.ours.size(); ++i) {
      std::string m = l.ours[i];
      o += (i ? "," : "") + ("'" + m + "'");
      m.erase(m.find_last_not_of(' ') + 1);
      q += (i ? "," : "") + ("'" + m + "'");
    }
    ours.push_back("select id from nums where s in (" + o + ")");
    lite.push_back("select id from nums where s in (" + q + ")");
    ours.push_back("select id from nums where s not in (" + o + ")");
    lite.push_back("select id from nums where s not in (" + q + ")");
    ours.push_back("select id from nums where id > 3 and s in (" + o + ")");
    lite.push_back("select id from nums where id > 3 and s in (" + q + ")");
    const std::string join = "select a.id from nums a, nums b where a.id = b.id + 1 and a.s in (";
    const std::string ors = ") and ((b.id < 9 and a.id < 200) or (b.id >= 9 and a.id >= 6))";
    ours.push_back(join + o + ors);
    lite.push_back(join + q + ors);
  }
  std::vector<Rows> want;
  for (const std::string& q : lite) want.push_back(Oracle(q));
  ExpectSets(ours, want, {"", "reset nocodegen;"}, 120);
}

// A waiting-suppliers report: suppliers of one nation joined to their
// order lines, with EXISTS and NOT EXISTS over the same order's other
// lines; the suppliers' keys make a short number list for the line scan
// (one, a few, more than a slot table is made for, with a missing key and
// a zero among them), counted per supplier; beside it explicit number
// lists of those shapes, IN and NOT IN.  Compiled and interpreted, and
// under the join methods MAGIC forces.
TEST_F(InList, WaitingSuppliersAnswerAsSqliteDoes) {
  // Nation n has the suppliers whose key is n modulo 7, except: nation 3
  // only supplier 6, nation 5 those below 80 (the others of 5 are in 4,
  // those of 3 in 0); nation 6 has a missing key as well.
  std::string ours = "create table nat (n_nationkey num, n_name char(12));\ninsert into nat";
  std::string lite = "create table nat (n_nationkey, n_name);\ninsert into nat values ";
  for (int n = 0; n < 7; ++n) {
    ours += " values (" + std::to_string(n) + ", 'N" + std::to_string(n) + "')";
    lite += std::string(n ? "," : "") + "(" + std::to_string(n) + ", 'N" + std::to_string(n) + "')";
  }
  ours += ";\ncreate table sup (s_suppkey num, s_nationkey num);\ninsert into sup values (., 6)";
  lite += ";\ncreate table sup (s_suppkey, s_nationkey);\ninsert into sup values (NULL, 6)";
  for (int k = 0; k < 140; ++k) {
    const int nation = k == 6 ? 3 : k % 7 == 3 ? 0 : k % 7 == 5 ? (k < 80 ? 5 : 4) : k % 7;
    ours += " values (" + std::to_string(k) + ", " + std::to_string(nation) + ")";
    lite += ",(" + std::to_string(k) + ", " + std::to_string(nation) + ")";
  }
  ours += ";\ncreate table ord (o_orderkey num, o_orderstatus char(1));\ninsert into ord";
  lite += ";\ncreate table ord (o_orderkey, o_orderstatus);\ninsert into ord values ";
  for (int o = 1; o <= 120; ++o) {
    const char* st = o % 4 == 0 ? "O" : "F";
    ours += " values (" + std::to_string(o) + ", '" + st + "')";
    lite += std::string(o > 1 ? "," : "") + "(" + std::to_string(o) + ", '" + st + "')";
  }
  ours += ";\ncreate table li (l_orderkey num, l_suppkey num, l_receiptdate num, l_commitdate num);\ninsert into li";
  lite += ";\ncreate table li (l_orderkey, l_suppkey, l_receiptdate, l_commitdate);\ninsert into li values ";
  for (int i = 0; i < 300; ++i) {
    const int o = 1 + i * 37 % 120, sk = i * 53 % 141 - (i % 29 == 0 ? 1 : 0);
    const std::string skt = sk < 0 ? "." : std::to_string(sk), skl = sk < 0 ? "NULL" : std::to_string(sk);
    const int cd = 109 + i % 17, rd = 100 + i * 7 % 23;
    ours += " values (" + std::to_string(o) + ", " + skt + ", " + std::to_string(rd) + ", " + std::to_string(cd) + ")";
    lite += std::string(i ? "," : "") + "(" + std::to_string(o) + ", " + skl + ", " + std::to_string(rd) + ", " +
            std::to_string(cd) + ")";
  }
  ours += ";\n";
  {
    Ran r = Script(ours);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
  }
  lite_.Exec(lite);
  auto report = [](const std::string& nation, const std::string& ne, const std::string& is) {
    return "select s_suppkey, count(*) as numwait from sup, li l1, ord, nat"
           " where s_suppkey " + std::string(ne == "<>" ? "=" : "is") + " l1.l_suppkey and o_orderkey = l1.l_orderkey and o_orderstatus = 'F'"
           " and l1.l_receiptdate > l1.l_commitdate"
           " and exists (select * from li l2 where l2.l_orderkey = l1.l_orderkey and l2.l_suppkey " + ne +
           " l1.l_suppkey)"
           " and not exists (select * from li l3 where l3.l_orderkey = l1.l_orderkey"
           " and l3.l_suppkey " + ne + " l1.l_suppkey and l3.l_receiptdate > l3.l_commitdate)"
           " and s_nationkey = n_nationkey and n_name " + is + " " + nation +
           " group by s_suppkey order by numwait desc, s_suppkey";
  };
  std::vector<std::string> oq, lq;
  // Nation N3 has one supplier, N5 eleven, N1 twenty, N6 nineteen and the
  // missing key (which joins the lines without a supplier; a missing key
  // gives the scan no list).
  for (const char* n : {"'N3'", "'N5'", "'N1'", "'N6'", "'N0'"}) {
    oq.push_back(report(n, "<>", "="));
    lq.push_back(report(n, "is not", "="));
  }
  oq.push_back(report("('N0', 'N2')", "<>", "in"));
  lq.push_back(report("('N0', 'N2')", "is not", "in"));
  // Number lists written out: short in order, short out of order, long,
  // with zero and a missing value.
  const std::vector<std::pair<std::string, std::string>> lists = {
      {"5", "5"},
      {"3, 9, 17, 40", "3, 9, 17, 40"},
      {"40, 17, 9, 3", "40, 17, 9, 3"},
      {"0, 1, 2, 4, 8, 16, 23, 42, 57, 64, 77, 91, 100, 101, 120, 133, 139, 140", "0, 1, 2, 4, 8, 16, 23, 42, 57, 64, 77, 91, 100, 101, 120, 133, 139, 140"},
      {"., 0, 7, 14, 21, 28, 35, 42, 49, 56, 63", "NULL, 0, 7, 14, 21, 28, 35, 42, 49, 56, 63"},
  };
  for (const auto& l : lists) {
    oq.push_back("select l_orderkey, l_suppkey from li where l_suppkey in (" + l.first + ")");
    lq.push_back("select l_orderkey, l_suppkey from li where l_suppkey in (" + l.second + ")" +
                 (l.first[0] == '.' ? " or l_suppkey is null" : ""));
    oq.push_back("select l_orderkey, l_suppkey from li where l_orderkey < 30 and l_suppkey not in (" + l.first + ")");
    lq.push_back("select l_orderkey, l_suppkey from li where l_orderkey < 30 and " +
                 std::string(l.first[0] == '.' ? "l_suppkey is not null and " : "") + "coalesce(l_suppkey, -1) not in (" +
                 (l.first[0] == '.' ? l.second.substr(6) : l.second) + ")");
  }
  std::vector<Rows> want;
  for (const std::string& q : lq) {
    Rows rows;
    lite_.Each(q, {}, [&](sqlite3_stmt* st) {
      const std::string a = sqlite3_column_type(st, 0) == SQLITE_NULL ? "." : std::to_string(sqlite3_column_int64(st, 0));
      const std::string b = sqlite3_column_type(st, 1) == SQLITE_NULL ? "." : std::to_string(sqlite3_column_int64(st, 1));
      rows.push_back(a + "," + b);
    });
    std::sort(rows.begin(), rows.end());
    want.push_back(rows);
  }
  ExpectSets(oq, want, {"", "reset nocodegen;", "reset magic=103;", "reset nocodegen magic=101;"}, 160);
}

TEST_F(InList, AListPastTheLimitIsRefusedInWordsAndTheWorkerServesOn) {
  for (bool chars : {false, true}) {
    const std::vector<int64_t> v = Values(SQLP_MAXINLIST + 1);
    const std::string col = chars ? "s" : "k";
    Ran r = Script("select id from nums where " + col + " in (" + List(v, chars, false) +
                   ");\nselect count(*) as n from nums where id in (1, 2, 3);\n");
    EXPECT_NE(r.err.find("IN list has more than " SQLP_MAXINLIST_TEXT " values"), std::string::npos) << r.err;
    // The next statement of the same script is answered.
    EXPECT_NE(r.out.find("\n3\n"), std::string::npos) << r.out << r.err;
  }
  // Exactly at the limit: answered.
  const std::vector<int64_t> v = Values(SQLP_MAXINLIST);
  Ran r = Script("select count(*) as n from nums where k in (" + List(v, false, false) + ");\n");
  EXPECT_EQ(r.code, 0) << r.err.substr(0, 2000);
  const Rows want = Oracle("select count(*) from nums where k in (" + List(v, false, false) + ")");
  ASSERT_EQ(want.size(), 1u);
  EXPECT_NE(r.out.find("\n" + want[0] + "\n"), std::string::npos) << r.out;
}

}  // namespace sqlinlist_test
