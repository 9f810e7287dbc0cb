// Table and index definitions run from their SQL text through the
// statement dispatch against libraries of the server's own engine
// (ZAVADIZ): CREATE TABLE (columns, LIKE, AS, constraints), DROP, CREATE
// and DROP INDEX, ALTER TABLE in place and by rewrite, with faults
// injected into the engine at each step of the rewrite.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include "sqlddltest.h"

namespace sqlddl_test {

// ------------------------------------------------------------ CREATE TABLE

// Each column definition gives the description the table then tells.
TEST_F(Ddl, ColumnDefinitionsGiveTheseDescriptions) {
  const uint64_t kShort = 0x4000;
  struct Case {
    const char* def;
    uint64_t opt;
    int type;
    int32_t len;
    const char* format;
    const char* informat;
    const char* label;
    const char* warning;  // a line of the log, or null
  } cases[] = {
      {"a char", 0, 2, 8, "", "", "", nullptr},
      {"a char(20)", 0, 2, 20, "", "", "", nullptr},
      {"a dec(4)", 0, 1, 8, "", "", "", nullptr},
      {"a dec(4)", kShort, 1, 4, "", "", "", nullptr},
      {"a int", kShort, 1, 8, "", "", "", nullptr},
      {"a date", 0, 1, 8, "DATE0.", "DATE0.", "", nullptr},
      {"a date format=yymmdd10.", 0, 1, 8, "YYMMDD10.", "DATE0.", "", nullptr},
      {"a char(6) format=comma8.", 0, 2, 6, "", "", "", "does not take the numeric format COMMA"},
      {"a int format=$char4.", 0, 1, 8, "", "", "", "does not take the character format $CHAR"},
      {"a int informat=$char4.", 0, 1, 8, "", "", "", "does not take the character informat $CHAR"},
      {"a int format=comma8.2 label='The A'", 0, 1, 8, "COMMA8.2", "", "The A", nullptr},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.def);
    std::string name = "T" + std::to_string(++i);
    std::string text = "create table mylib." + name + " (" + c.def + ");";
    std::string log;
    ASSERT_EQ(Run(text.c_str(), &log, nullptr, c.opt), 0) << log;
    Table t = Read(name.c_str());
    ASSERT_EQ(t.cols.size(), 1u) << log;
    EXPECT_EQ(t.cols[0].type, c.type);
    EXPECT_EQ(t.cols[0].len, c.len);
    EXPECT_EQ(t.cols[0].format, c.format);
    EXPECT_EQ(t.cols[0].informat, c.informat);
    EXPECT_EQ(t.cols[0].label, c.label);
    if (c.warning) {
      EXPECT_TRUE(Has(log, c.warning)) << log;
    }
    EXPECT_TRUE(Has(log, "was created with 1 columns")) << log;
  }
}

// A table leaf for member `mem` of MYLIB made from `like` (a copy).
SQLOP* LeafLike(SQL_GCB* gcb, const SQLOP* like, const char* mem) {
  SQLOP* l = sqlcpy(gcb, like);
  memset(l->u.tleaf.mem, ' ', sizeof l->u.tleaf.mem);
  memcpy(l->u.tleaf.mem, mem, strlen(mem));
  l->u.tleaf.memlen = (int16_t)strlen(mem);
  return l;
}

// Child `v` put at position `at` of `t`, the later children moving up.
void Insert(SQL_GCB* gcb, SQLOP* t, int32_t at, SQLOP* v) {
  sqlset(gcb, t, -1, v);
  for (int32_t i = sqlnarg(t) - 1; i > at; --i) sqlset(gcb, t, i, sqwget(t, i - 1));
  sqlset(gcb, t, at, v);
}

// LIKE over two tables sharing a column: the columns in their order, the
// first of a name kept (message 147 once); a following definition of a
// copied column keeps its type and takes the new format and label, and a
// type change fails with nothing made.
TEST_F(Ddl, LikeCopiesEachColumnOnceInOrder) {
  ASSERT_NO_FATAL_FAILURE(Write("A", {"ID:N", "NAME:C10", "QTY:N"}, {{"1", "x", "2"}}));
  ASSERT_NO_FATAL_FAILURE(Write("B", {"QTY:C3", "X:N"}, {}));
  std::string log;
  auto second = [](SQL_GCB* gcb, SQLOP* root) {
    SQLOP* like = sqwget(sqwget(root, 0), 1);
    sqlset(gcb, like, -1, LeafLike(gcb, sqwget(like, 0), "B"));
  };
  ASSERT_EQ(Run("create table mylib.n like mylib.a;", &log, second), 0) << log;
  Table n = Read("N");
  ASSERT_EQ(n.cols.size(), 4u);
  EXPECT_EQ(n.cols[0].name, "ID");
  EXPECT_EQ(n.cols[1].name, "NAME");
  EXPECT_EQ(n.cols[2].name, "QTY");
  EXPECT_EQ(n.cols[2].type, 1) << "the first table's QTY";
  EXPECT_EQ(n.cols[3].name, "X");
  size_t first = log.find("Column QTY is already in the table");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("is already in the table", first + 30), std::string::npos) << log;
  EXPECT_TRUE(n.rows.empty());

  auto like_first = [](SQL_GCB* gcb, SQLOP* root) {
    SQLOP* ctbl = sqwget(root, 0);
    SQLOP* like = sqlaloc(gcb, SQL_CLKE);
    sqlset(gcb, like, -1, LeafLike(gcb, sqwget(ctbl, 0), "A"));
    Insert(gcb, ctbl, 1, like);
  };
  ASSERT_EQ(Run("create table mylib.m (qty int format=comma8.2 label='Q');", &log, like_first), 0) << log;
  Table m = Read("M");
  ASSERT_EQ(m.cols.size(), 3u);
  EXPECT_EQ(m.cols[2].name, "QTY");
  EXPECT_EQ(m.cols[2].type, 1);
  EXPECT_EQ(m.cols[2].format, "COMMA8.2");
  EXPECT_EQ(m.cols[2].label, "Q");
  EXPECT_NE(Run("create table mylib.bad (qty char(3));", &log, like_first), 0);
  EXPECT_TRUE(Has(log, "Column QTY is not a character column")) << log;
  EXPECT_NE(Run("create table mylib.bad (name int);", &log, like_first), 0);
  EXPECT_TRUE(Has(log, "Column NAME is not a numeric column")) << log;
  EXPECT_EQ(Members(), std::vector<std::string>({"A", "B", "M", "N"}));
}

// A table constraint fails the statement and leaves no table; a column
// constraint is only told.
TEST_F(Ddl, ConstraintsAreNotKept) {
  auto unique = [](SQL_GCB* gcb, SQLOP* root) {
    SQLOP* ctbl = sqwget(root, 0);
    SQLOP* cons = sqlaloc(gcb, SQL_CONS);
    SQLOP* cuni = sqlaloc(gcb, SQL_CUNI);
    SQLOP* col = sqlcpy(gcb, sqwget(sqwget(ctbl, 1), 0));
    sqlset(gcb, cuni, -1, col);
    sqlset(gcb, cons, -1, sqlcpy(gcb, col));
    sqlset(gcb, cons, -1, cuni);
    sqlset(gcb, ctbl, -1, cons);
  };
  std::string log;
  EXPECT_EQ(Run("create table mylib.k (a int, b int);", &log, unique), (int32_t)0x80040070) << log;
  EXPECT_TRUE(Members().empty()) << log;
  ASSERT_EQ(Run("create table mylib.j (a int not null, b int);", &log), 0) << log;
  EXPECT_TRUE(Has(log, "Integrity constraints are not kept")) << log;
  EXPECT_EQ(Read("J").cols.size(), 2u);
}

// CREATE TABLE AS becomes the query that fills the table.  With another
// clause it is refused.
TEST_F(Ddl, CreateTableAsIsAQuery) {
  ASSERT_NO_FATAL_FAILURE(Write("A", {"ID:N"}, {{"1"}}));
  std::string log;
  EXPECT_EQ(Run("create table mylib.q as select id from mylib.a;", &log), 0) << log;
  EXPECT_EQ(Read("Q").rows.size(), 1u) << log;
  auto column = [](SQL_GCB* gcb, SQLOP* root) {
    SQLOP* ctbl = sqwget(root, 0);
    SQLOP* def = sqlaloc(gcb, SQL_CDEF);
    SQLOP* name = sqlaloc(gcb, SQL_NAME);
    memcpy(name->u.vleaf.name, "Z", 1);
    name->u.vleaf.namelen = 1;
    sqlset(gcb, def, -1, name);
    sqlset(gcb, def, -1, sqlaloc(gcb, SQL_CDIN));
    Insert(gcb, ctbl, 1, def);
  };
  EXPECT_EQ(Run("create table mylib.r as select id from mylib.a;", &log, column), (int32_t)0x80040070);
  EXPECT_TRUE(Has(log, "CREATE TABLE with AS takes no column list")) << log;
  EXPECT_EQ(Members(), std::vector<std::string>({"A", "Q"}));
}

// With the debug option _TRACE a definition first shows the statement as
// received; without it nothing of the kind.
TEST_F(Ddl, TracedDefinitionsShowTheirStatement) {
  auto trace = [](SQL_GCB* gcb, SQLOP*) { gcb->opt.dbg |= SQL_DBG_TRACE; };
  std::string log;
  ASSERT_EQ(Run("create table mylib.t (a int);", &log, trace), 0) << log;
  EXPECT_TRUE(Has(log, "The CREATE statement as received:\n")) << log;
  EXPECT_TRUE(Has(log, "CTBL")) << log;
  ASSERT_EQ(Run("drop table mylib.t;", &log, trace), 0) << log;
  EXPECT_TRUE(Has(log, "The DROP statement as received:\n")) << log;
  EXPECT_TRUE(Has(log, "DTBL")) << log;
  ASSERT_EQ(Run("create table mylib.t (a int);", &log), 0) << log;
  EXPECT_FALSE(Has(log, "as received")) << log;
}

// ------------------------------------------------------------ DROP

// Every member is attempted: a missing one is reported and flags an error,
// the others go.  A child that is not a table names nothing to delete.
TEST_F(Ddl, DropAttemptsEveryMember) {
  for (const char* m : {"A", "C", "D"}) ASSERT_NO_FATAL_FAILURE(Write(m, {"ID:N"}, {}));
  std::string log;
  EXPECT_EQ(Run("drop table mylib.a, mylib.b, mylib.c;", &log), (int32_t)0x80040070);
  EXPECT_TRUE(Has(log, "Table MYLIB.a has been dropped") || Has(log, "Table MYLIB.A has been dropped")) << log;
  EXPECT_TRUE(Has(log, "could not be dropped")) << log;
  EXPECT_EQ(Members(), std::vector<std::string>({"D"}));

  auto name_leaf = [](SQL_GCB* gcb, SQLOP* root) {
    // A NAME leaf in a table's place: its bytes spell the member D.
    SQLOP* item = sqwget(root, 0);
    SQLOP* leaf = sqwget(item, 0);
    SQLOP* n = sqlaloc(gcb, SQL_NAME);
    memcpy(&n->u, &leaf->u, sizeof n->u);
    sqlset(gcb, item, 0, n);
  };
  EXPECT_EQ(Run("drop table mylib.d;", &log, name_leaf), (int32_t)0x80040070);
  EXPECT_TRUE(Has(log, "drop expects TABL.")) << log;
  EXPECT_EQ(Members(), std::vector<std::string>({"D"}));
  EXPECT_EQ(Run("drop table mylib.d;", &log), 0) << log;
  EXPECT_TRUE(Members().empty());
}

// A drop goes through the server's rights: a user without them changes
// nothing.
TEST_F(Ddl, DropNeedsTheRightToAlter) {
  ASSERT_NO_FATAL_FAILURE(Write("A", {"ID:N"}, {{"7"}}));
  ASSERT_EQ(xhlasgn("BOBLIB  ", "ZAVADIZ ", dir_.path().data(), (int32_t)dir_.path().size(), XH_ASG_SERVER,
                    "user=bob aclgrp=staff trust=yes"),
            0);
  std::string log;
  EXPECT_NE(Run("drop table boblib.a;", &log), 0);
  EXPECT_EQ(Read("A").rows.size(), 1u);
  EXPECT_EQ(xhldasn("BOBLIB  "), 0);
}

// ------------------------------------------------------------ indexes

TEST_F(Ddl, IndexesAreMadeAndDropped) {
  ASSERT_NO_FATAL_FAILURE(Write("T", {"X:N", "Y:C4", "XX:N"}, {{"1", "a", "3"}, {"2", "b", "4"}}));
  std::string log;
  EXPECT_EQ(Run("create index x on mylib.t(x);", &log), 0) << log;
  EXPECT_TRUE(Has(log, "Simple index X has been defined")) << log;
  EXPECT_EQ(Run("create index y on mylib.t(x);", &log), (int32_t)0x80040070);
  EXPECT_TRUE(Has(log, "must have the name of its column")) << log;
  EXPECT_EQ(Run("create index xx on mylib.t(x);", &log), (int32_t)0x80040070) << "the lengths differ";
  EXPECT_TRUE(Has(log, "must have the name of its column")) << log;
  EXPECT_EQ(Run("create unique index pair on mylib.t(y, x);", &log), 0) << log;
  EXPECT_TRUE(Has(log, "Composite index PAIR has been defined")) << log;
  EXPECT_EQ(Read("T").indexes, std::vector<std::string>({"X:X", "PAIR:Y,X!"}));
  EXPECT_EQ(Run("create index z on mylib.nosuch(z);", &log), (int32_t)0x80040070);
  EXPECT_TRUE(Has(log, "does not exist")) << log;
  auto no_columns = [](SQL_GCB* gcb, SQLOP* root) {
    SQLOP* cols = sqwget(sqwget(root, 0), 2);
    while (sqlnarg(cols) > 0) sqlrdlt(gcb, cols, 0);
  };
  EXPECT_EQ(Run("create index xx on mylib.t(xx);", &log, no_columns), (int32_t)0x80040070);
  EXPECT_TRUE(Has(log, "Index XX names no column")) << log;

  EXPECT_EQ(Run("drop index a, x from mylib.t;", &log), 0) << log;
  EXPECT_TRUE(Has(log, "Index X")) << log;
  EXPECT_TRUE(Has(log, "has been dropped")) << log;
  EXPECT_TRUE(Has(log, "does not exist")) << log;
  Table t = Read("T");
  EXPECT_EQ(t.indexes, std::vector<std::string>({"PAIR:Y,X!"}));
  EXPECT_EQ(t.rows.size(), 2u);
}

// A table named without its library is looked for in the default library:
// when that library is not assigned the message names it (not the blank
// library of the table's name), and when the thread has no default library
// the message says so and names the table.  A library named in the
// statement is named as it stands.
TEST_F(Ddl, AnUnassignedLibraryIsNamedAlsoForTablesNamedWithoutOne) {
  ASSERT_NO_FATAL_FAILURE(Write("T", {"X:N"}, {{"1"}}));
  struct Case {
    const char* deflib;
    const char* sql;
    const char* said;  // in the log; null: the statement runs
  } cases[] = {
      {"        ", "delete from t where x = 2;", "Table T is named without its library, and no default library is assigned."},
      {"        ", "insert into mylib.t select * from t;", "Table T is named without its library, and no default library"},
      {"GONE    ", "delete from t where x = 2;", "Library GONE is not assigned."},
      {"GONE    ", "delete from nolib.t where x = 2;", "Library NOLIB is not assigned."},
      {"        ", "delete from nolib.t where x = 2;", "Library NOLIB is not assigned."},
      {"MYLIB   ", "delete from t where x = 2;", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.deflib) + ": " + c.sql);
    xhdeflib(c.deflib);
    std::string log;
    const int32_t rc = Run(c.sql, &log);
    if (!c.said) {
      EXPECT_EQ(rc, 0) << log;
      continue;
    }
    EXPECT_LT(rc, 0) << log;
    EXPECT_TRUE(Has(log, c.said)) << log;
    EXPECT_FALSE(Has(log, "Library  is")) << log;
  }
  xhdeflib("        ");
}

// ------------------------------------------------------------ ALTER

class Alter : public Ddl {
 protected:
  // T: BB (number), B (4 characters), C (number); rows i = 1..5 hold i,
  // "b<i>", 10 i; indexes BB, PAIR (C, BB) and B.
  void MakeT() {
    std::vector<std::vector<std::string>> rows;
    for (int i = 1; i <= 5; ++i) rows.push_back({std::to_string(i), "b" + std::to_string(i), std::to_string(10 * i)});
    ASSERT_NO_FATAL_FAILURE(Write("T", {"BB:N", "B:C4", "C:N"}, rows));
    std::string log;
    ASSERT_EQ(Run("create index bb on mylib.t(bb);", &log), 0) << log;
    ASSERT_EQ(Run("create index pair on mylib.t(c, bb);", &log), 0) << log;
    ASSERT_EQ(Run("create index b on mylib.t(b);", &log), 0) << log;
    before_ = Read("T");
    ASSERT_EQ(before_.rows.size(), 5u);
  }
  Table before_;
};

// A rewrite: B dropped (not BB), named in another case; new columns read
// missing and blank; indexes over kept columns rebuilt, the one on B gone.
TEST_F(Alter, ARewriteKeepsRowsAndTheIndexesThatStillApply) {
  ASSERT_NO_FATAL_FAILURE(MakeT());
  std::string log;
  ASSERT_EQ(Run("alter table mylib.t drop b, nosuch add d int, e char(3) modify c int format=comma8.;", &log), 0)
      << log;
  EXPECT_TRUE(Has(log, "Column NOSUCH does not exist") || Has(log, "Column nosuch does not exist")) << log;
  EXPECT_TRUE(Has(log, "has been altered: it has 4 columns")) << log;
  Table t = Read("T");
  ASSERT_EQ(t.cols.size(), 4u);
  EXPECT_EQ(t.cols[0].name, "BB");
  EXPECT_EQ(t.cols[1].name, "C");
  EXPECT_EQ(t.cols[1].format, "COMMA8.");
  EXPECT_EQ(t.cols[2].type, 1);
  EXPECT_EQ(t.cols[3].type, 2);
  EXPECT_EQ(t.cols[3].len, 3);
  ASSERT_EQ(t.rows.size(), 5u);
  for (int i = 1; i <= 5; ++i) {
    const std::string& r = t.rows[(size_t)i - 1];
    EXPECT_EQ(Num(r, 0), i);
    EXPECT_EQ(Num(r, 8), 10 * i);
    unsigned char miss[8];
    memcpy(miss, r.data() + 16, 8);
    EXPECT_EQ(miss[7], 0xFF) << "missing";
    EXPECT_EQ(miss[5], 0xFE) << "missing";
    EXPECT_EQ(r.substr(24, 3), "   ");
  }
  std::vector<std::string> ix = t.indexes;
  std::sort(ix.begin(), ix.end());
  EXPECT_EQ(ix, std::vector<std::string>({"BB:BB", "PAIR:C,BB"}));
  EXPECT_EQ(Members(), std::vector<std::string>({"T"})) << "no temporary or backup member left";
}

// The server's engine cannot change a column's attributes in place: the
// table is rewritten, each definition applied once.
TEST_F(Alter, AttributesOnTheServersEngineRewriteTheTable) {
  ASSERT_NO_FATAL_FAILURE(MakeT());
  std::string log;
  ASSERT_EQ(Run("alter table mylib.t modify c int format=$char4. label='Ten';", &log), 0) << log;
  size_t at = log.find("does not take the character format");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find("does not take the character format", at + 1), std::string::npos) << log;
  Table t = Read("T");
  EXPECT_EQ(t.cols[2].label, "Ten");
  EXPECT_EQ(t.rows, before_.rows);
  EXPECT_EQ(t.indexes.size(), before_.indexes.size());
}

TEST_F(Alter, BadAltersChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(MakeT());
  std::string log;
  EXPECT_EQ(Run("alter table mylib.nosuch add d int;", &log), (int32_t)0x80040070);
  EXPECT_TRUE(Has(log, "does not exist or is not a table")) << log;
  auto untyped = [](SQL_GCB* gcb, SQLOP* root) {
    SQLOP* def = sqwget(sqwget(root, 1), 0);
    SQLOP* type = sqwget(def, 1);
    sqlfret(gcb, &type);
    def->u.node.arg[1] = nullptr;
  };
  EXPECT_EQ(Run("alter table mylib.t add d int;", &log, untyped), (int32_t)0x80040070);
  EXPECT_TRUE(Has(log, "The new column D has no type") || Has(log, "The new column d has no type")) << log;
  EXPECT_EQ(Run("alter table mylib.t modify b int;", &log), (int32_t)0x80040070);
  EXPECT_TRUE(Has(log, "is not a numeric column")) << log;
  Table t = Read("T");
  EXPECT_EQ(t.rows, before_.rows);
  EXPECT_EQ(t.indexes, before_.indexes);
}

// A fault at the row copy, at an index definition, at either rename or at
// the delete leaves the table under its own name with all its rows and
// indexes, and no temporary member behind.
TEST_F(Alter, AFailedRewriteLeavesTheTableAsItWas) {
  struct Case {
    const char* what;
    RYXOENG_FAULT RYXOENG_BLOCK::*fault;
    int32_t skip;
  } cases[] = {
      {"third row copied", &RYXOENG_BLOCK::fail_add, 2},
      {"second index defined", &RYXOENG_BLOCK::fail_ixdef, 1},
      {"table renamed to its backup", &RYXOENG_BLOCK::fail_rename, 0},
      {"new table renamed into place", &RYXOENG_BLOCK::fail_rename, 1},
      {"backup deleted", &RYXOENG_BLOCK::fail_delete, 0},
  };
  ASSERT_NO_FATAL_FAILURE(MakeT());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RYXOENG_FAULT& f = Block()->*c.fault;
    f.skip = c.skip;
    f.status = (int32_t)0x80000777;
    std::string log;
    EXPECT_EQ(Run("alter table mylib.t drop b;", &log), (int32_t)0x80040070) << log;
    EXPECT_EQ(f.status.load(), 0) << "the fault was met";
    f.status = 0;
    Table t = Read("T");
    EXPECT_EQ(t.cols.size(), 3u);
    EXPECT_EQ(t.rows, before_.rows);
    EXPECT_EQ(t.indexes, before_.indexes);
    EXPECT_EQ(Members(), std::vector<std::string>({"T"})) << log;
  }
}

// A table without indexes is rewritten under a temporary name too (an
// output of its own name cannot be written while the table is read): a
// failed copy discards that output and the table stays whole; without
// the fault the rewrite puts the new table in place.
TEST_F(Alter, AFailedCopyOfATableWithoutIndexesKeepsIt) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= 5; ++i) rows.push_back({std::to_string(i), "b", "3"});
  ASSERT_NO_FATAL_FAILURE(Write("U", {"BB:N", "B:C4", "C:N"}, rows));
  const Table before = Read("U");
  Block()->fail_add.skip = 2;
  Block()->fail_add.status = (int32_t)0x80000777;
  std::string log;
  EXPECT_EQ(Run("alter table mylib.u drop b;", &log), (int32_t)0x80040070);
  EXPECT_TRUE(Has(log, "The rows of MYLIB.U could not be copied") || Has(log, "The rows of MYLIB.u could not be copied"))
      << log;
  Table t = Read("U");
  EXPECT_EQ(t.cols.size(), 3u);
  EXPECT_EQ(t.rows, before.rows);
  EXPECT_EQ(Members(), std::vector<std::string>({"U"}));
  ASSERT_EQ(Run("alter table mylib.u drop b;", &log), 0) << log;
  t = Read("U");
  EXPECT_EQ(t.cols.size(), 2u);
  ASSERT_EQ(t.rows.size(), 5u);
  EXPECT_EQ(Num(t.rows[4], 0), 5);
  EXPECT_EQ(Num(t.rows[4], 8), 3);
  EXPECT_EQ(Members(), std::vector<std::string>({"U"}));
}

// The temporary member has a name of its own: a member SQ_1 (another
// rewrite's) is passed over and left as it is.
TEST_F(Alter, ATemporaryNameInUseIsPassedOver) {
  ASSERT_NO_FATAL_FAILURE(MakeT());
  ASSERT_NO_FATAL_FAILURE(Write("SQ_1", {"Q:N"}, {{"42"}}));
  Block()->fail_ixdef.status = (int32_t)0x80000777;
  std::string log;
  EXPECT_NE(Run("alter table mylib.t drop b;", &log), 0);
  EXPECT_TRUE(Has(log, "MYLIB.SQ_2 could not be put in place")) << log;
  ASSERT_EQ(Run("alter table mylib.t drop b;", &log), 0) << log;
  EXPECT_EQ(Members(), std::vector<std::string>({"SQ_1", "T"}));
  Table q = Read("SQ_1");
  ASSERT_EQ(q.rows.size(), 1u);
  EXPECT_EQ(Num(q.rows[0], 0), 42);
  EXPECT_EQ(Read("T").cols.size(), 2u);
}

// ------------------------------------------------------------ test engine

// Libraries of the test engine, whose column attributes can be changed in
// place and whose option parser refuses names it does not know.
class TstDdl : public xdskit::XdsEnv {
 protected:
  void SetUp() override {
    ASSERT_EQ(hsgblinit(), 0);
    ASSERT_EQ(vvinit(), 0);
    ASSERT_NO_FATAL_FAILURE(XdsEnv::SetUp());
  }
  void TearDown() override {
    Block()->nsort_in = 0;
    XdsEnv::TearDown();
    vvterm();
  }
};

// Attributes alone change in place (no new table written); a character
// length that changes, or data-set options on the table, rewrite it.
TEST_F(TstDdl, AttributesChangeInPlace) {
  ASSERT_NO_FATAL_FAILURE(Make("LIBA", "X", "DATA"));
  std::string log;
  const int32_t namus = Block()->namus, opens = Block()->ds_opens;
  ASSERT_EQ(RunSql("alter table liba.x modify c2 char(10) format=$char12. label='L', c1 int format=comma8.;", &log,
                   nullptr, 0),
            0)
      << log;
  EXPECT_TRUE(Has(log, "has been altered: it has 3 columns")) << log;
  EXPECT_EQ(Block()->namus, namus + 3) << "the engine asked once, then both columns written";
  EXPECT_EQ(Block()->ds_opens, opens + 1) << "no output";
  for (const char* text : {"alter table liba.x modify c2 char(12);", "alter table liba.x[obs=2] modify c1 int;"}) {
    SCOPED_TRACE(text);
    const int32_t before = Block()->namus, o = Block()->ds_opens;
    RunSql(text, &log, nullptr, 0);
    EXPECT_EQ(Block()->namus, before);
    EXPECT_GT(Block()->ds_opens, o + 1) << log;
  }
}

// A recorded sort order is kept for the columns that remain, up to the
// first dropped one, in the new table's column numbers.
TEST_F(TstDdl, TheSortOrderIsKeptUpToADroppedColumn) {
  ASSERT_NO_FATAL_FAILURE(Make("LIBA", "X", "DATA"));
  Block()->ncols = 4;
  Block()->nsort_in = 4;
  const int32_t order[4] = {-3, 4, 1, 2};
  memcpy(Block()->sort_in, order, sizeof order);
  Block()->nsort_out = -1;
  std::string log;
  ASSERT_EQ(RunSql("alter table liba.x drop c1;", &log, nullptr, 0), 0) << log;
  ASSERT_EQ(Block()->nsort_out.load(), 2) << log;
  EXPECT_EQ(Block()->sort_out[0], -2);
  EXPECT_EQ(Block()->sort_out[1], 3);
  // A first column dropped leaves no order to keep.
  Block()->nsort_out = -1;
  ASSERT_EQ(RunSql("alter table liba.x drop c3;", &log, nullptr, 0), 0) << log;
  EXPECT_EQ(Block()->nsort_out.load(), -1);
}

// Option text the engine does not take fails the open: nothing is made.
TEST_F(TstDdl, BadOptionsCreateNothing) {
  std::string log;
  EXPECT_EQ(RunSql("create table liba.n[bogus=1] (a int);", &log, nullptr, 0), (int32_t)0x80040070);
  FNAME3 fn = xdskit::Name("LIBA", "N", "DATA");
  EXPECT_NE(xdfxst(&fn), 0);
  EXPECT_EQ(RunSql("create table liba.n[obs=1] (a int);", &log, nullptr, 0), 0) << log;
  fn = xdskit::Name("LIBA", "N", "DATA");
  EXPECT_EQ(xdfxst(&fn), 0);
}

// ------------------------------------------------------------ native driver

// Through the native driver: a table made is described and read by a
// query, altered, and gone once dropped.
TEST_F(Ddl, ThroughTheNativeDriver) {
  SQPMODULE mod{};
  ASSERT_EQ(sqlpassi(&mod), 0);
  auto* c = static_cast<SQPCONNECT*>(calloc(1, sizeof(SQPCONNECT)));
  c->encoding_cei = -1;
  ASSERT_EQ(mod.fnc.connect(c), 0);
  auto exec = [&](const char* text) {
    std::string t = text;
    return mod.fnc.execute(c, t.data(), (int32_t)t.size());
  };
  auto prepare = [&](const char* text, void** st, int32_t* nvar) {
    std::string t = text;
    return mod.fnc.prepare(c, t.data(), (int32_t)t.size(), st, nvar);
  };
  ASSERT_EQ(exec("create table mylib.e (id int, name char(6) label='Name');"), 0);
  void* st = nullptr;
  int32_t nvar = 0;
  ASSERT_EQ(prepare("select name, id from mylib.e;", &st, &nvar), 0);
  ASSERT_EQ(nvar, 2);
  SQPNAME names[3]{};
  ASSERT_EQ(mod.fnc.describe(st, names), 0);
  EXPECT_EQ(names[0].type, 2);
  EXPECT_EQ(names[0].len, 6);
  EXPECT_EQ(std::string(names[0].label.text, (size_t)names[0].label.len), "Name");
  EXPECT_EQ(names[1].type, 1);
  char cbuf[6];
  double nbuf = 0;
  names[0].data = cbuf;
  names[1].data = &nbuf;
  EXPECT_EQ(mod.fnc.fetch(st, 0), SQL_RC_ENDDATA) << "no rows yet";
  EXPECT_EQ(mod.fnc.destroy(st), 0);

  ASSERT_EQ(exec("alter table mylib.e add qty int;"), 0);
  st = nullptr;
  ASSERT_EQ(prepare("select * from mylib.e;", &st, &nvar), 0);
  EXPECT_EQ(nvar, 3);
  EXPECT_EQ(mod.fnc.destroy(st), 0);
  ASSERT_EQ(exec("drop table mylib.e;"), 0);
  st = nullptr;
  EXPECT_NE(prepare("select * from mylib.e;", &st, &nvar), 0);
  EXPECT_TRUE(Members().empty());
  EXPECT_EQ(mod.fnc.disconnect(c), 0);
  free(c);
  mod.fnc.terminate(&mod);
}

}  // namespace sqlddl_test
