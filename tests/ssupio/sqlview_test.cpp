// CREATE VIEW and CREATE MATERIALIZED VIEW from their SQL text through the
// statement dispatch against a library of the server's own engine
// (ZAVADIZ): the view member's bytes, the materialized view's table, its
// index copies and record, the refusals that leave nothing behind, and the
// refresh statement.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <cmath>

#include "hsutil.h"
#include "sqlddltest.h"
#include "sqlview.h"
#include "sqwlin.h"
#include "xc.h"
#include "zdate.h"
#include "ztrans.h"

namespace sqlview_test {

using sqlddl_test::Edit;
using sqlddl_test::Has;
using sqlddl_test::Table;

class View : public sqlddl_test::Ddl {
 protected:
  // The members of MYLIB of the type, sorted.
  std::vector<std::string> Listed(const char* type) {
    MEMLIST* list = nullptr;
    int32_t count = 0;
    EXPECT_GE(xdname("MYLIB", "ALL", &list, &count), 0);
    std::vector<std::string> out;
    for (int32_t i = 0; i < count; ++i)
      if (memcmp(list[i].ext, type, 8) == 0) out.emplace_back(list[i].mem.name, (size_t)list[i].mem.len);
    xdnamcl(list);
    std::sort(out.begin(), out.end());
    return out;
  }
  // The view's tree read back from its member's bytes.
  SQLOP* Tree(SQL_GCB* gcb, const std::string& m) {
    SQLOP* root = sqlaloc(gcb, SQL_NULL);
    const int64_t L = (int64_t)zrtint(m.data() + SQLVIEW_TREEOFF, 4);
    EXPECT_LE(SQLVIEW_TREEOFF + 4 + L, (int64_t)m.size());
    EXPECT_EQ(sqwtget(gcb, m.data() + SQLVIEW_TREEOFF + 4, L, root), 0);
    return root;
  }
  double Now() { return ztoday() * 86400.0 + (double)ztime(); }
};

template <class T>
T At(const std::string& m, size_t off) {
  T v;
  memcpy(&v, m.data() + off, sizeof v);
  return v;
}

// A plain view: the engine header, the view header and the tree, at their
// offsets, in their byte orders; the tree reads back as the VIEW node.
TEST_F(View, PlainViewMemberLayout) {
  ASSERT_NO_FATAL_FAILURE(Write("A", {"ID:N", "NAME:C8"}, {{"1", "x"}}));
  std::string log;
  const double before = std::floor(Now());
  ASSERT_EQ(Run("create view mylib.v as select id from mylib.a where name='Ab';", &log), 0) << log;
  const double after = Now();
  EXPECT_TRUE(Has(log, "View MYLIB.V has been defined.")) << log;
  std::string m = Member("V");
  ASSERT_GT(m.size(), 330u);
  EXPECT_EQ(m.substr(0, 8), "VODUDER ");
  EXPECT_EQ(At<uint64_t>(m, 8), 0u) << "acc_flags";
  EXPECT_EQ(m.substr(16, 104), std::string(104, '\0'));
  EXPECT_EQ(m.substr(120, 4), "0003");
  const double date = zrtdbl(m.data() + 124, 8);
  EXPECT_GE(date, before);
  EXPECT_LE(date, after);
  EXPECT_EQ(date, std::floor(date)) << "whole seconds";
  EXPECT_EQ(m.substr(132, 4), std::string(4, '\0'));
  EXPECT_EQ(At<int64_t>(m, 136), 0) << "mvoffset of a plain view";
  EXPECT_EQ(m.substr(144, 176), std::string(176, '\0'));
  const int64_t L = (int64_t)zrtint(m.data() + 320, 4);
  EXPECT_EQ((int64_t)m.size(), 320 + 4 + L);
  EXPECT_EQ(m.substr(324, 5), std::string("0007\0", 5));
  EXPECT_EQ(m.substr(329, 16), std::string(16, '*'));
  EXPECT_EQ(m.substr(m.size() - 5), std::string("0007\0", 5));

  SQL_GCB* gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
  memcpy(gcb->yow.tag, "SQLGCB", 6);
  ASSERT_EQ(sqlinit(gcb), 0);
  ASSERT_EQ(sqlsti(gcb), 0);
  SQLOP* t = Tree(gcb, m);
  EXPECT_EQ(t->code, SQL_VIEW);
  SQLOP* leaf = sqwget(t, 2);
  ASSERT_NE(leaf, nullptr);
  ASSERT_EQ(leaf->code, SQL_TABL);
  EXPECT_EQ(std::string(leaf->u.tleaf.lib, 8), "MYLIB   ");
  EXPECT_EQ(std::string(leaf->u.tleaf.mem, (size_t)leaf->u.tleaf.memlen), "V");
  EXPECT_EQ(leaf->nodeflags & SQLVIEW_MATERIALIZED, 0);
  EXPECT_NE(sqwget(t, 1), nullptr);
  EXPECT_NE(sqwget(t, 1)->code, SQL_NULL) << "the query";
  sqlstt(gcb);
  sqlterm(gcb);
  free(gcb);
  EXPECT_TRUE(Listed("DATA    ") == std::vector<std::string>({"A"}));
}

// Options on the view's name are told (passwords masked) and not used.
TEST_F(View, DataSetOptionsAreIgnored) {
  ASSERT_NO_FATAL_FAILURE(Write("A", {"ID:N"}, {{"1"}}));
  auto options = [](SQL_GCB* gcb, SQLOP* root) {
    SQLOP* leaf = sqwget(sqwget(root, 0), 2);
    const char text[] = "label='x' pw=hushhush";
    char* o = static_cast<char*>(sqlmem(gcb, sizeof text, 0));
    memcpy(o, text, sizeof text);
    leaf->u.tleaf.opt = o;
    leaf->u.tleaf.optlen = (int16_t)strlen(text);
  };
  std::string log;
  ASSERT_EQ(Run("create view mylib.w as select id from mylib.a;", &log, options), 0) << log;
  EXPECT_TRUE(Has(log, "of view MYLIB.W are ignored")) << log;
  EXPECT_FALSE(Has(log, "hushhush")) << log;
  EXPECT_TRUE(Has(log, "View MYLIB.W has been defined.")) << log;
  EXPECT_FALSE(Member("W").empty());
}

// A view whose tree holds a leaf the stored form cannot keep, and a view
// named like an existing table, fail with message 144 and leave no member.
TEST_F(View, FailuresLeaveNoMember) {
  ASSERT_NO_FATAL_FAILURE(Write("A", {"ID:N"}, {{"1"}}));
  auto unstorable = [](SQL_GCB* gcb, SQLOP* root) {
    SQLOP* view = sqwget(root, 0);
    SQLOP* and_ = sqlaloc(gcb, SQL_LAND);
    sqlset(gcb, and_, -1, sqlaloc(gcb, SQL_SYM));
    sqlset(gcb, view, 3, and_);
  };
  std::string log;
  EXPECT_NE(Run("create view mylib.u as select id from mylib.a;", &log, unstorable), 0);
  EXPECT_TRUE(Has(log, "sqwtput: unknown leaf 14")) << log;
  EXPECT_TRUE(Has(log, "View MYLIB.U was not created.")) << log;
  EXPECT_NE(Run("create view mylib.a as select id from mylib.a;", &log), 0);
  EXPECT_TRUE(Has(log, "View MYLIB.A was not created.")) << log;
  EXPECT_TRUE(Listed("VIEW    ").empty());
  EXPECT_TRUE(Member("U").empty());
}

// A materialized view over two tables: the table "." and the name holds
// the rows; the first table's index A and the second's A and B are copied
// as A and B, once each; an index whose name is no column of the result
// is not.  The record: its length, sources (each in its own library),
// index names, flags, times and refresh statement.
TEST_F(View, MaterializedViewOverTwoTables) {
  ASSERT_NO_FATAL_FAILURE(Write("T1", {"A:N", "X:N", "Z:N"}, {{"1", "10", "7"}, {"2", "20", "8"}}));
  ASSERT_NO_FATAL_FAILURE(Write("T2", {"A:N", "B:N"}, {{"1", "100"}, {"2", "200"}, {"3", "300"}}));
  std::string log;
  for (const char* ix : {"create index a on mylib.t1(a);", "create index z on mylib.t1(z);",
                         "create index a on mylib.t2(a);", "create index b on mylib.t2(b);"})
    ASSERT_EQ(Run(ix, &log), 0) << ix << log;
  {
    // The facts the record takes of a source.
    XOPNSTR o;
    memset(&o, 0, sizeof o);
    o.name = xdskit::Name("MYLIB", "T1", "DATA");
    o.opnmode = XO_INPUT;
    XO_FID* f = nullptr;
    ASSERT_EQ(xoopen(&f, &o), 0);
    int32_t nix = 0;
    EXPECT_EQ(xoinfo(f, 38, &nix), 0);
    EXPECT_EQ(nix, 2);
    EXPECT_EQ(xoclose(f, 0), 0);
  }
  const double before = std::floor(Now());
  const char* text = "create materialized view mylib.mv as select t1.a, b, x from mylib.t1, mylib.t2 where t1.a = t2.a;";
  ASSERT_EQ(Run(text, &log), 0) << log;
  EXPECT_TRUE(Has(log, "View MYLIB.MV has been defined.")) << log;
  Table t = Read(".MV");
  ASSERT_EQ(t.cols.size(), 3u) << log;
  EXPECT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.indexes, std::vector<std::string>({"A:A", "B:B"}));

  std::string m = Member("MV");
  ASSERT_GT(m.size(), 330u);
  EXPECT_EQ(At<uint64_t>(m, 8), (uint64_t)SQLVIEW_MATERIALIZED);
  const int64_t L = (int64_t)zrtint(m.data() + 320, 4);
  const int64_t mvoffset = At<int64_t>(m, 136);
  EXPECT_EQ(mvoffset, 320 + 4 + L);
  ASSERT_EQ((int64_t)m.size(), mvoffset + SQLMV_FIXED + 2 * 72);
  std::vector<uint64_t> aligned((m.size() - (size_t)mvoffset + 7) / 8);
  memcpy(aligned.data(), m.data() + mvoffset, m.size() - (size_t)mvoffset);
  SQLMV_HDR* mv = reinterpret_cast<SQLMV_HDR*>(aligned.data());
  EXPECT_EQ(mv->length, SQLMV_FIXED + 2 * 72);
  EXPECT_EQ(mv->numtabs, 2);
  EXPECT_EQ(mv->flags, SQLMV_CURRENT | SQLMV_INDEXES);
  ASSERT_EQ(mv->numindex, 2);
  EXPECT_EQ(std::string(mv->ixname[0], (size_t)mv->ixnlen[0]), "A");
  EXPECT_EQ(std::string(mv->ixname[1], (size_t)mv->ixnlen[1]), "B");
  EXPECT_EQ(std::string(mv->mvname.name, (size_t)mv->mvname.len), ".MV");
  EXPECT_EQ(std::string(mv->text), std::string("create materialized table .MV as select t1.a, b, x from mylib.t1, "
                                                "mylib.t2 where t1.a = t2.a;"));
  double latest = 0;
  const char* names[2] = {"T1", "T2"};
  for (int i = 0; i < 2; ++i) {
    SQLMV_TABS* s = &mv->mvtabs[i];
    EXPECT_EQ(std::string(s->libref, 8), "MYLIB   ");
    EXPECT_EQ(std::string(s->table.name, (size_t)s->table.len), names[i]);
    EXPECT_GT(s->lastmod, 0);
    latest = std::max(latest, s->lastmod);
  }
  EXPECT_GE(mv->modtime, latest);
  EXPECT_GE(mv->modtime, before);
  EXPECT_TRUE(Listed("VIEW    ") == std::vector<std::string>({"MV"}));
}

// Refusals of a materialized view leave neither member nor table: NOEXEC,
// a 32-character name, a refresh statement longer than its field.
TEST_F(View, RefusedMaterializedViewsLeaveNothing) {
  ASSERT_NO_FATAL_FAILURE(Write("T", {"A:N"}, {{"1"}}));
  std::string log;
  EXPECT_NE(Run("create materialized view mylib.mv as select a from mylib.t;", &log, nullptr, 0x2), 0);
  EXPECT_TRUE(Has(log, "View MYLIB.MV was not created.")) << log;
  const std::string name32(32, 'N');
  EXPECT_NE(Run(("create materialized view mylib." + name32 + " as select a from mylib.t;").c_str(), &log), 0);
  EXPECT_TRUE(Has(log, "must be shorter than 32 characters")) << log;
  std::string longer = "create materialized view mylib.lv as select a from mylib.t where a = 1";
  while (longer.size() < 4200) longer += " or a = 1";
  longer += ";";
  EXPECT_NE(Run(longer.c_str(), &log), 0);
  EXPECT_TRUE(Has(log, "would be longer than 4095 bytes")) << log;
  EXPECT_TRUE(Listed("VIEW    ").empty());
  EXPECT_TRUE(Listed("DATA    ") == std::vector<std::string>({"T"}));
  // 31 characters are taken.
  const std::string name31(31, 'M');
  ASSERT_EQ(Run(("create materialized view mylib." + name31 + " as select a from mylib.t;").c_str(), &log), 0) << log;
  EXPECT_EQ(Read(("." + name31).c_str()).rows.size(), 1u);
}

// Each source is recorded with its own library, where a refresh must look
// at it again; a failed index copy leaves neither member nor table.
TEST_F(View, SourcesKeepTheirLibrariesAndFailedCopiesLeaveNothing) {
  testkit::TempDir other;
  ASSERT_EQ(xhlasgn("OTHER   ", "ZAVADIZ ", other.path().data(), (int32_t)other.path().size(), XH_ASG_SERVER,
                    "user=tester aclgrp=staff trust=yes"),
            0);
  ASSERT_NO_FATAL_FAILURE(Write("T1", {"A:N", "X:N"}, {{"1", "10"}, {"2", "20"}}));
  std::string log;
  for (const char* s : {"create table other.t2 (a num, b num);", "insert into other.t2 values (1, 100);",
                        "create index b on other.t2(b);"})
    ASSERT_EQ(Run(s, &log), 0) << s << log;
  const char* text = "create materialized view mylib.mv as select t1.a, b from mylib.t1, other.t2 where t1.a = t2.a;";
  Block()->fail_ixdef.status = (int32_t)0x80000777;
  EXPECT_NE(Run(text, &log), 0);
  Block()->fail_ixdef.status = 0;
  EXPECT_TRUE(Has(log, "View MYLIB.MV was not created.")) << log;
  EXPECT_TRUE(Listed("VIEW    ").empty());
  EXPECT_TRUE(Listed("DATA    ") == std::vector<std::string>({"T1"})) << "the table made is removed";

  ASSERT_EQ(Run(text, &log), 0) << log;
  std::string m = Member("MV");
  const int64_t mvoffset = At<int64_t>(m, 136);
  ASSERT_EQ((int64_t)m.size(), mvoffset + SQLMV_FIXED + 2 * 72);
  std::vector<uint64_t> aligned((m.size() - (size_t)mvoffset + 7) / 8);
  memcpy(aligned.data(), m.data() + mvoffset, m.size() - (size_t)mvoffset);
  const SQLMV_HDR* mv = reinterpret_cast<const SQLMV_HDR*>(aligned.data());
  EXPECT_EQ(std::string(mv->mvtabs[0].libref, 8), "MYLIB   ");
  EXPECT_EQ(std::string(mv->mvtabs[1].libref, 8), "OTHER   ");
  EXPECT_EQ(std::string(mv->mvtabs[1].table.name, (size_t)mv->mvtabs[1].table.len), "T2");
  ASSERT_EQ(mv->numindex, 1);
  EXPECT_EQ(std::string(mv->ixname[0], (size_t)mv->ixnlen[0]), "B");
  EXPECT_EQ(Read(".MV").indexes, std::vector<std::string>({"B:b"})) << "on the column as the query names it";
  EXPECT_EQ(xhldasn("OTHER   "), 0);
}

// At most 25 index names are recorded and copied.
TEST_F(View, AtMost25IndexesAreCopied) {
  std::vector<std::string> defs, row;
  for (int i = 1; i <= 27; ++i) {
    defs.push_back("C" + std::to_string(i) + ":N");
    row.push_back(std::to_string(i));
  }
  ASSERT_NO_FATAL_FAILURE(Write("W", defs, {row}));
  std::string log;
  for (int i = 1; i <= 27; ++i) {
    std::string ix = "create index c" + std::to_string(i) + " on mylib.w(c" + std::to_string(i) + ");";
    ASSERT_EQ(Run(ix.c_str(), &log), 0) << log;
  }
  ASSERT_EQ(Run("create materialized view mylib.wide as select * from mylib.w;", &log), 0) << log;
  std::string m = Member("WIDE");
  const int64_t mvoffset = At<int64_t>(m, 136);
  ASSERT_EQ((int64_t)m.size(), mvoffset + SQLMV_FIXED + 72);
  std::vector<uint64_t> aligned((m.size() - (size_t)mvoffset + 7) / 8);
  memcpy(aligned.data(), m.data() + mvoffset, m.size() - (size_t)mvoffset);
  const SQLMV_HDR* mv = reinterpret_cast<const SQLMV_HDR*>(aligned.data());
  ASSERT_EQ(mv->numindex, SQLMV_MAXINDEX);
  std::vector<std::string> names;
  for (int i = 0; i < SQLMV_MAXINDEX; ++i) names.emplace_back(mv->ixname[i], (size_t)mv->ixnlen[i]);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
  EXPECT_EQ(Read(".WIDE").indexes.size(), (size_t)SQLMV_MAXINDEX);
}

// ------------------------------------------------------------ refresh text

TEST(MvText, RefreshStatements) {
  SQLMV_NAME v{2, {'.', 'V'}};
  struct Case {
    std::string in;
    int32_t rc;
    std::string out;
  } cases[] = {
      {"CREATE MATERIALIZED VIEW lib.v AS SELECT * FROM t WHERE name='Ab'", 0,
       "create materialized table .V AS SELECT * FROM t WHERE name='Ab'"},
      {"  create\n  Materialized\tview lib.v as select 'X y' from t", 0,
       "create materialized table .V as select 'X y' from t"},
      {"create materialized view v(a, b) as select x, y from t", 0,
       "create materialized table .V (a, b) as select x, y from t"},
      {"create materialized table v as select 1", -1, ""},
      {"create view v as select 1", -1, ""},
      {"create materialized viewv as select 1", -1, ""},
      {"create materialized view", -1, ""},
      {"create materialized view v", -1, ""},
      {std::string(2100, ' ') + "create materialized view v as select 1", -1, ""},
      {"", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::vector<char> out(SQLMV_TEXTLEN, 'q');
    EXPECT_EQ(cr_mvtext(c.in.c_str(), out.data(), &v), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(std::string(out.data()), c.out);
    }
  }
  // The text's field: 4095 characters and the NUL fit, one more does not.
  const std::string head = "create materialized view v ";
  const size_t fixed = strlen("create materialized table .V ");
  std::string fits = head + std::string(SQLMV_TEXTLEN - 1 - fixed, 'x');
  std::vector<char> out(SQLMV_TEXTLEN + 16, 'q');
  EXPECT_EQ(cr_mvtext(fits.c_str(), out.data(), &v), 0);
  EXPECT_EQ(strlen(out.data()), (size_t)SQLMV_TEXTLEN - 1);
  EXPECT_EQ(out[SQLMV_TEXTLEN], 'q');
  EXPECT_EQ(cr_mvtext((fits + "x").c_str(), out.data(), &v), -2);
}

}  // namespace sqlview_test
