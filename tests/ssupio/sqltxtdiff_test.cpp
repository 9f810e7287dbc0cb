// The SQL text writer against the engine: each query of a corpus runs as
// written by its user and as the writer wrote its analysed tree back (the
// text taken where the rewrite engine would take it), over tables of the
// server's own engine; both give the same rows.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sqlddltest.h"
#include "sqlstmt.h"
#include "sqltreetxt.h"

namespace sqltxtdiff_test {

// Inspect is called through a hook table and gets no argument of the test's own, so its results
// travel through these file-level variables. Rows points gText at the caller's string, installs
// the hook and runs the query; Inspect then fills *gText and leaves the writer's status in gRc. A
// null gText means that no text is wanted.
std::string* gText = nullptr;
int32_t gRc = 0;
const SQLPREPIO* gReal = nullptr;

// Debug print of codes, attributes and tags (TXTDIFF_TREE).
void Walk(const SQLOP* t, int d) {
  // Argument slots may be null, so the recursion stops here rather than at the caller.
  if (!t) return;
  std::string name;
  // The symleaf member is read only for SQL_SYM nodes, and the name is taken by its stored length.
  if (t->code == SQL_SYM && t->u.symleaf.sym) name.assign(t->u.symleaf.sym->name, (size_t)t->u.symleaf.sym->namelen);
  printf("%*s%d attr=%x tag=%llx n=%d %s\n", 2 * d, "", t->code, t->attr, (unsigned long long)t->tag, sqlnarg(t), name.c_str());
  for (int i = 0; i < sqlnarg(t); ++i) Walk(sqwget(t, i), d + 1);
}

// Writes the tree where the rewrite engine reads it; rewrites nothing.
int32_t Inspect(SQL_GCB* gcb, SQL_RWE** rwe) {
  *rwe = nullptr;
  if (getenv("TXTDIFF_TREE")) Walk(gcb->sqltree, 0);  // debugging aid
  char* text = nullptr;
  int32_t len = 0;
  // Each call overwrites gRc and the text, so if a statement is inspected more than once the last
  // tree counts.
  gRc = sqltreetxt(gcb, gcb->sqltree, XM_THREAD_POOL, 0, &text, &len);
  if (gRc == 0 && gText) {
    gText->assign(text, (size_t)len);
    xmfree(XM_THREAD_POOL, text, -1);
  }
  // The answer is 0 even when the writer failed; the failure shows only in gRc, which callers must
  // check.
  return 0;
}

class TxtDiff : public sqlddl_test::Ddl {
 protected:
  void SetUp() override {
    sqlddl_test::Ddl::SetUp();
    // The values are chosen for the corpus: y = 'a' stands twice (x 1 and 4), so grouping and
    // DISTINCT have something to fold, and 0.1 and 5e-324, the smallest positive double, need
    // literals that read back to exactly the same number.
    Write("A", {"X:N", "Y:C4", "Z:N"},
          {{"1", "a", "10"}, {"2", "b", "20"}, {"3", "c", "30"}, {"4", "a", "0.1"}, {"5", "d", "5e-324"}});
    // x = 3 stands twice and 7 has no partner in A, while 2, 4 and 5 of A have none here, so joins
    // multiply rows and outer joins have unmatched rows on both sides.
    Write("B", {"X:N", "W:N"}, {{"1", "100"}, {"3", "300"}, {"3", "301"}, {"7", "700"}});
  }
  void TearDown() override {
    // gText may point at a local string of the test body, which no longer exists here.
    gText = nullptr;
    sqlddl_test::Ddl::TearDown();
  }
  // The rows of `query` made into table `out`, sorted; the written text of
  // its tree in *text (empty when the writer failed: its status in gRc).
  std::vector<std::string> Rows(const std::string& query, const char* out, std::string* text, int32_t* rc_out) {
    static const uint64_t kQrw = 0x8000;
    gText = text;
    gRc = 0;
    // Cleared first so that a run in which Inspect was not called leaves an empty text; gRc alone
    // would still be 0 and look like success.
    text->clear();
    const SQLPREPIO* real = sqlprepio(nullptr);
    static SQLPREPIO mine;
    // The table in force is copied and only inspect is replaced, so the other entries stay as they
    // were. The copy is static, so its address stays valid beyond this call.
    mine = *real;
    mine.inspect = Inspect;
    if (!getenv("TXTDIFF_NOHOOK")) sqlprepio(&mine);
    std::string log;
    int32_t rc = Run(("create table MYLIB." + std::string(out) + " as " + query + ";").c_str(), &log, nullptr, kQrw);
    // The saved table goes back before the result is read, so the hook covers just the one
    // statement.
    sqlprepio(real);
    gText = nullptr;
    if (getenv("TXTDIFF_TREE")) printf("%s\n", log.c_str());
    *rc_out = rc;
    std::vector<std::string> rows = Read(out).rows;
    // Row order is not compared, so an ORDER BY is checked only for running and not for its
    // effect. Duplicates are kept, so UNION ALL must still give the right number of each row.
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_F(TxtDiff, WrittenQueriesGiveTheRowsOfTheOriginals) {
  // Queries are numbered from 1 by position: the third, the first left join, makes tables R3 and
  // S3 and is picked by TXTDIFF_ONLY=3. Each must give at least one row, so a new query has to
  // match the data of SetUp.
  const char* corpus[] = {
      "select x, y from MYLIB.A where z > 1 order by x",
      "select a.x, b.w from MYLIB.A a, MYLIB.B b where a.x = b.x",
      "select a.x, b.w from MYLIB.A a left join MYLIB.B b on a.x = b.x",
      "select b.x, a.y from MYLIB.A a right join MYLIB.B b on a.x = b.x",
      "select x from MYLIB.A union all select x from MYLIB.B",
      "select x from MYLIB.A except select x from MYLIB.B",
      "select y, count(*) as n, sum(z) as s from MYLIB.A group by y having count(*) > 0",
      "select x from MYLIB.A a where exists (select * from MYLIB.B b where b.x = a.x and b.w > 200)",
      "select x, z from MYLIB.A where z in (0.1, 5e-324) or x not in (1, 2)",
      "select distinct y from MYLIB.A",
      "select -(x + z) as m, x * -z as p from MYLIB.A",
      "select x from MYLIB.A where not (x in (1, 2)) or y between 'b' and 'c'",
      "select x from MYLIB.A intersect select x from MYLIB.B",
      "select x from MYLIB.A where x in (select x from MYLIB.B where w > 200)",
      "select x, (select max(w) from MYLIB.B b where b.x = a.x) as mw from MYLIB.A a",
      "select v.y, v.n from (select y, count(*) as n from MYLIB.A group by y) as v where v.n > 1",
      "select a.x, b.w from MYLIB.A a left join MYLIB.B b on a.x = b.x where a.z < 25",
      "select a.x, b.w from MYLIB.A a left join MYLIB.B b on a.x = b.x and b.w > 300",
      "select a.x, b.w from MYLIB.A a full join MYLIB.B b on a.x = b.x",
      "select case when x < 3 then 'lo' else 'hi' end as c, coalesce(z, 0) as k from MYLIB.A where y like 'a%'",
      "select y, avg(z) as m from MYLIB.A where x not between 2 and 3 group by y order by y",
      "select x from MYLIB.A where z is not null and y <> 'q' and x not in (select x from MYLIB.B)",
      "select a.x, b.w, c.z from MYLIB.A a, MYLIB.B b, MYLIB.A c where a.x = b.x and c.x = b.x and b.w > 100",
      "select a.x, b.w, c.y from MYLIB.A a left join MYLIB.B b on a.x = b.x left join MYLIB.A c on b.x = c.x",
      "select y, n from (select y, count(*) as n from MYLIB.A group by y) as v, MYLIB.B b where v.n = b.x",
      "select x from MYLIB.A where x in (select x from MYLIB.B union select x from MYLIB.A where z > 20)",
      "select x from MYLIB.A a where z > (select avg(w) from MYLIB.B b where b.x >= a.x) / 100",
      "select distinct a.y from MYLIB.A a, (select x from MYLIB.B where w > 200) as t where a.x = t.x",
      "select x, sum(w) as s from MYLIB.B group by x having sum(w) > 300 order by s",
      "select x from MYLIB.A where y in ('a', 'c') and not (x between 2 and 3)",
      "select max(x) as mx, min(z) as mn, count(distinct y) as dy from MYLIB.A",
      "select x from (select x from MYLIB.A union all select x from MYLIB.B) as u where x > 2",
      "select a.x from MYLIB.A a where a.x not in (select b.x from MYLIB.B b where b.w > a.z)",
      "select * from MYLIB.A",
      "select a.*, b.w from MYLIB.A a, MYLIB.B b where a.x = b.x",
      "select x from MYLIB.A where y = 'a' union select x from MYLIB.B where w > 100 except select x from MYLIB.A where z > 25",
      "select y || 'z' as u, x + 1 as x1, x / 3 as t from MYLIB.A where y = 'a'",
      "select count(*) as n from (select distinct y from MYLIB.A) as d",
      "select v.x from (select x, z from MYLIB.A where z > 1) as v where v.x < 5",
      "select a.x, b.w from MYLIB.A a left join (select x, w from MYLIB.B where w > 300) as b on a.x = b.x",
      "select x, y from MYLIB.A where x > 1 and (y = 'a' or z > 15)",
      "select x, z from MYLIB.A where z = . or z = .a or x = 1",
      "select a.x from MYLIB.A a inner join MYLIB.B b on a.x = b.x",
      "select y, max(z) - min(z) as r from MYLIB.A group by y having max(z) > 1",
      "select x from MYLIB.A where x = (select min(x) from MYLIB.B)",
  };
  int n = 0;
  for (const char* q : corpus) {
    std::string text, again;
    // The number advances before the filter below can skip the query, so it remains the position
    // in the corpus.
    std::string out1 = "R" + std::to_string(++n), out2 = "S" + std::to_string(n);
    if (getenv("TXTDIFF_ONLY") && atoi(getenv("TXTDIFF_ONLY")) != n) continue;
    int32_t rc1 = 0, rc2 = 0;
    std::vector<std::string> want = Rows(q, out1.c_str(), &text, &rc1);
    // This must be checked before the second Rows call, which resets gRc.
    if (gRc != 0 || text.empty()) {
      ADD_FAILURE() << q << ": the writer answered " << std::hex << gRc;
      continue;
    }
    // The written text is itself analysed and written again into `again`, but that second text is
    // not compared; only rows and status are.
    std::vector<std::string> got = Rows(text, out2.c_str(), &again, &rc2);
    // Both run alike: the same status (a step the executor lacks fails
    // both) and the same rows.
    EXPECT_EQ(rc2, rc1) << q << "\nwritten: " << text;
    // For the EXCEPT query, A's 1 to 5 without B's 1, 3 and 7 leaves 2, 4 and 5, and both tables
    // must hold just these.
    EXPECT_EQ(got, want) << q << "\nwritten: " << text;
    if (getenv("TXTDIFF_SHOW")) printf("%s\n  -> %s\n", q, text.c_str());
    // Two empty results would pass the comparisons above without proving anything.
    EXPECT_FALSE(want.empty()) << q;
  }
}

// INSERT with a query: the written statement inserts the same rows again.
TEST_F(TxtDiff, AWrittenInsertAddsTheSameRows) {
  Write("C", {"X:N", "Y:C4"}, {});
  std::string text;
  gText = &text;
  const SQLPREPIO* real = sqlprepio(nullptr);
  static SQLPREPIO mine;
  mine = *real;
  mine.inspect = Inspect;
  sqlprepio(&mine);
  std::string log;
  int32_t rc = Run("insert into MYLIB.C select x, y from MYLIB.A where z > 1;", &log, nullptr, 0x8000);
  // The hook and gText are put back before the first ASSERT, since a failing ASSERT returns from
  // the test at once.
  sqlprepio(real);
  gText = nullptr;
  ASSERT_EQ(rc, 0) << log;
  ASSERT_EQ(gRc, 0);
  std::vector<std::string> once = Read("C").rows;
  // z > 1 takes x = 1, 2 and 3 (z 10, 20, 30) and leaves out the rows with 0.1 and 5e-324.
  ASSERT_EQ(once.size(), 3u);
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("INSERT INTO MYLIB.C select ", 0), 0u) << text;
  // The writer's text carries no closing semicolon, so one is added. This run goes without the
  // hook and adds to the rows already in C.
  ASSERT_EQ(Run((text + ";").c_str(), &log), 0) << text << "\n" << log;
  std::vector<std::string> twice = Read("C").rows;
  // The expected content is the first three rows twice, six in all; both sides are sorted because
  // the order read back is not under test.
  std::vector<std::string> want = once;
  want.insert(want.end(), once.begin(), once.end());
  std::sort(want.begin(), want.end());
  std::sort(twice.begin(), twice.end());
  EXPECT_EQ(twice, want) << text;
}

}  // namespace sqltxtdiff_test
