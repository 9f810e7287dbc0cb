// Damaged view members: one changed field of the engine header, the view
// header or the stored tree is refused with words that name the view and
// its file, instead of answering another query (or a generic fault); a
// sound member still answers.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sqlddltest.h"
#include "sqlstr.h"
#include "sqlview.h"
#include "xc.h"
#include "xh.h"

namespace viewdamage_test {

using sqlddl_test::Has;

class ViewDamage : public sqlddl_test::Ddl {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Ddl::SetUp());
    std::vector<std::vector<std::string>> rows;
    for (int i = 1; i <= 12; ++i) rows.push_back({std::to_string(i)});
    ASSERT_NO_FATAL_FAILURE(Write("A", {"GRP:N"}, rows));
  }
  // The rows `select` makes through a new table (count of rows), -1 when
  // the statement fails; its log in *log.
  int64_t Count(const std::string& out, const std::string& from, std::string* log) {
    const std::string text = "create table mylib." + out + " as select * from " + from + ";";
    if (Run(text.c_str(), log) != 0) return -1;
    return (int64_t)Read(out.c_str()).rows.size();
  }
};

// The offset of the first stored record whose header is code `code` and
// count or length `len` (big-endian ints), at or after the tree's start.
size_t RecordAt(const std::string& m, int32_t code, int32_t len) {
  std::string h(8, '\0');
  for (int i = 0; i < 4; ++i) {
    h[(size_t)i] = (char)((uint32_t)code >> (24 - 8 * i));
    h[(size_t)i + 4] = (char)((uint32_t)len >> (24 - 8 * i));
  }
  return m.find(h, SQLVIEW_TREEOFF + 4 + 5 + 16);
}

std::string Int(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[(size_t)i] = (char)((uint32_t)v >> (24 - 8 * i));
  return s;
}

std::string Patch(std::string m, size_t at, const std::string& bytes) {
  if (at == std::string::npos || at + bytes.size() > m.size()) return "";
  m.replace(at, bytes.size(), bytes);
  return m;
}

// Each damage of a plain view's member answers that the view is damaged,
// naming it and its file; the sound member (restored) answers 7 rows.
TEST_F(ViewDamage, EachDamageIsRefusedNamingTheView) {
  std::string log;
  ASSERT_EQ(Run("create view mylib.v as select grp from mylib.a where grp between 3 and 9;", &log), 0) << log;
  const std::string m = Member("V");
  ASSERT_GT(m.size(), 400u);
  ASSERT_EQ(Count("O", "mylib.v", &log), 7) << log;
  const size_t betw = RecordAt(m, SQL_BETW, 3);
  const size_t litn = RecordAt(m, SQL_LITN, 0);
  ASSERT_NE(betw, std::string::npos);
  ASSERT_NE(litn, std::string::npos);
  const size_t root = SQLVIEW_TREEOFF + 4 + 5 + 16;
  ASSERT_EQ(m.substr(root, 4), Int(SQL_VIEW));
  std::string tail = m;
  tail[tail.size() - 3] = '9';  // the closing tag
  const struct {
    const char* what;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"the engine's name", Patch(m, 3, "X"), "its engine header does not name the SQL view engine"},
      {"update-only access flags", Patch(m, 8, std::string("\x04", 1)), "its engine header has flags no view has"},
      {"the materialized flag", Patch(m, 8, std::string("\x10", 1)), "no materialized-view record"},
      {"a record offset", Patch(m, 136, std::string("\x40\x01", 2)), "gives a plain view a materialized-view record"},
      {"the header's signature", Patch(m, 120, "0004"), "it holds no view header"},
      {"the tree's length", Patch(m, SQLVIEW_TREEOFF, Int(0x7FFFFFF0)), "is out of range"},
      {"BETWEEN turned into an unknown node", Patch(m, betw, Int(37)), "a node of unknown kind 37"},
      {"BETWEEN with two children", Patch(m, betw + 4, Int(2)), "its stored tree has"},
      {"a comparison of one", Patch(m, betw, Int(SQL_CEQ) + Int(1)), "a CEQ node with 1 children"},
      {"a number leaf of unknown kind", Patch(m, litn, Int(29)), "a node of unknown kind 29"},
      {"the root no view", Patch(m, root, Int(SQL_SSEL)), "its stored tree is not a view's"},
      {"the closing tag", tail, "its stored tree has"},
  };
  int k = 0;
  for (const auto& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.what;
    ASSERT_NO_FATAL_FAILURE(Store("V", c.bytes));
    const std::string out = "D" + std::to_string(k++);
    EXPECT_EQ(Count(out, "mylib.v", &log), -1) << c.what << "\n" << log;
    EXPECT_TRUE(Has(log, "MYLIB.V is damaged: ")) << c.what << "\n" << log;
    EXPECT_TRUE(Has(log, c.says)) << c.what << "\n" << log;
    EXPECT_TRUE(Has(log, "; file " + dir_.path() + "/v.view.")) << c.what << "\n" << log;
    EXPECT_FALSE(Has(log, "arithmetic fault") || Has(log, "Internal consistency") || Has(log, "READ right"))
        << c.what << "\n" << log;
  }
  ASSERT_NO_FATAL_FAILURE(Store("V", m));
  EXPECT_EQ(Count("P", "mylib.v", &log), 7) << log;
}

// A materialized view's member replaced by another view's: refused whether
// the statement reads the view or only describes it.
TEST_F(ViewDamage, AnotherViewsMemberIsRefusedAlsoByDescribe) {
  std::string log;
  ASSERT_EQ(Run("create materialized view mylib.mv as select grp from mylib.a where grp < 4;", &log), 0) << log;
  ASSERT_EQ(Run("create materialized view mylib.mw as select grp from mylib.a where grp > 4;", &log), 0) << log;
  ASSERT_EQ(Run("create view mylib.pv as select grp from mylib.a where grp > 10;", &log), 0) << log;
  const std::string mw = Member("MW"), pv = Member("PV");
  ASSERT_FALSE(mw.empty());
  ASSERT_FALSE(pv.empty());
  for (const std::string& other : {mw, pv}) {
    ASSERT_NO_FATAL_FAILURE(Store("MV", other));
    EXPECT_NE(Run("describe view mylib.mv;", &log), 0) << log;
    EXPECT_TRUE(Has(log, "MYLIB.MV is damaged: ")) << log;
    EXPECT_FALSE(Has(log, "grp > ")) << log;
  }
}

// A materialized view named without its library (the default one) whose
// source changed and whose refresh statement is damaged: its query
// answers, and the line that says it is not refreshed names the library.
TEST_F(ViewDamage, TheNotRefreshedLineNamesTheDefaultLibrary) {
  std::string log;
  ASSERT_EQ(Run("create materialized view mylib.mv as select grp from mylib.a where grp < 4;", &log), 0) << log;
  std::string m = Member("MV");
  int64_t at = 0;
  ASSERT_GT(m.size(), 144u);
  memcpy(&at, m.data() + 136, 8);
  ASSERT_GT(at, 0);
  ASSERT_LT((size_t)at + 24 + 20, m.size());
  m.replace((size_t)at + 24, 20, std::string("drop table mylib.a;", 20));
  ASSERT_NO_FATAL_FAILURE(Store("MV", m));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= 5; ++i) rows.push_back({std::to_string(i)});
  ASSERT_NO_FATAL_FAILURE(Write("A", {"GRP:N"}, rows));
  char saved[8];
  xhgetdeflib(saved);
  xhdeflib("MYLIB   ");
  const int64_t n = Count("O", "mv", &log);
  xhdeflib(saved);
  EXPECT_EQ(n, 3) << log;
  EXPECT_TRUE(Has(log, "Materialized view MYLIB.MV is not refreshed: its record is damaged")) << log;
}

}  // namespace viewdamage_test
