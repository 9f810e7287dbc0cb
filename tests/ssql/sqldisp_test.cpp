// Statement dispatch: the parenthesis pre-pass, the libref record of a
// connection, and exectail's handling of every statement kind.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <string>
#include <vector>

#include "../ssup/vvtest.h"
#include "hs.h"
#include "sqldisp.h"
#include "sqlgcb.h"
#include "sqpnat.h"
#include "sqpnattest.h"
#include "sqxstr.h"

namespace sqldisp_test {

std::string Preparse(const std::string& in, int execute) {
  std::string s = in;
  preparse_string(s.data(), execute);
  return s;
}

TEST(Preparse, Table) {
  const struct {
    const char* in;
    int execute;
    const char* out;
  } cases[] = {
      // The first SELECT of a prepared text loses every directly enclosing pair.
      {"((select a from t))", 0, "  select a from t  "},
      {"( ( select a from t ) )", 0, "    select a from t    "},
      // Every other SELECT keeps one pair.
      {"insert into t ((select a from u))", 1, "insert into t  (select a from u) "},
      {"select a from t where b in (((select c from u)))", 0,
       "select a from t where b in   (select c from u)  "},
      // An executed CREATE is treated like a prepared text.
      {"  CREATE table x as ((select a from t))", 1, "  CREATE table x as   select a from t  "},
      {"create view v as ((select a from t)) ", 1, "create view v as   select a from t   "},
      // One pair only: nothing to blank around a later SELECT.
      {"select a from t where b in (select c from u)", 0, "select a from t where b in (select c from u)"},
      // Not the keyword: a name character follows, a backslash precedes.
      {"((select_a))", 0, "((select_a))"},
      {"((selects))", 0, "((selects))"},
      {"((select1))", 0, "((select1))"},
      {"((\\select a))", 0, "((\\select a))"},
      // A parenthesis with anything else before the SELECT is not enclosing.
      {"(a (select b))", 0, "(a  select b )"},
      {"(x, (select b))", 0, "(x,  select b )"},
      // An unbalanced ")" stops the scan; the rest stays as it is.
      {"a) ((select b))", 0, "a) ((select b))"},
      // Quoted text is untouched.
      {"select '((select x))' from t", 0, "select '((select x))' from t"},
      {"select \"(\" from t where a in ((select b from u))", 0,
       "select \"(\" from t where a in  (select b from u) "},
      {"select 'it''s (' from ((select a from t))", 0, "select 'it''s (' from  (select a from t) "},
      {"select ')' from ((select a from t))", 0, "select ')' from  (select a from t) "},
      {"select 'unclosed ((select", 0, "select 'unclosed ((select"},
      {"", 0, ""},
      {"select", 0, "select"},
      {"((sel", 0, "((sel"},
  };
  for (const auto& c : cases) EXPECT_EQ(Preparse(c.in, c.execute), c.out) << c.in;
}

// More open parentheses than the stack's first room: it grows, and every
// one of them pairs with its partner.
TEST(Preparse, DeepNestingGrowsTheStack) {
  std::string in = std::string(150, '(') + "select a" + std::string(150, ')');
  std::string want = std::string(150, ' ') + "select a" + std::string(150, ' ');
  EXPECT_EQ(Preparse(in, 0), want);
  // Not the first SELECT: the innermost pair stays.
  EXPECT_EQ(Preparse(in, 1), std::string(149, ' ') + "(select a)" + std::string(149, ' '));
}

// ------------------------------------------------------------ exectail

bool Has(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

class Dispatch : public ProcessBlock {
 protected:
  void SetUp() override {
    ASSERT_EQ(hsgblinit(), 0);
    ProcessBlock::SetUp();
    ASSERT_EQ(sqlpassi(&mod), 0);
    con = static_cast<SQPCONNECT*>(calloc(1, sizeof(SQPCONNECT)));
    con->encoding_cei = -1;
    ASSERT_EQ(mod.fnc.connect(con), 0);
  }
  void TearDown() override {
    if (st) cleanst(st, 1);
    mod.fnc.disconnect(con);
    free(con);
    mod.fnc.terminate(&mod);
    ProcessBlock::TearDown();
  }
  // A started statement whose tree is a root of `code` with one leaf.
  SQL_GCB* Stmt(int code, uint64_t opt = 0) {
    st = espnewst(con);
    SQL_GCB* gcb = &st->gcb;
    memcpy(gcb->yow.tag, "ESPT  ", 6);
    EXPECT_EQ(sqlinit(gcb), 0);
    EXPECT_EQ(sqlsti(gcb), 0);
    st->doneinit = 1;
    gcb->opt.opt |= opt;
    gcb->sqltree = sqlaloc(gcb, code);
    sqlset(gcb, gcb->sqltree, -1, sqlaloc(gcb, SQL_STAR));
    return gcb;
  }
  // A started statement parsed from `text`.
  SQL_GCB* Parsed(const char* text, uint64_t opt = 0) {
    st = espnewst(con);
    SQL_GCB* gcb = &st->gcb;
    buf.assign(text, text + strlen(text) + 1);
    EXPECT_EQ(parse_string(con, st, buf.data(), nullptr, 1), 0) << text;
    gcb->opt.opt |= opt;
    gcb->sqltree = gcb->yow.tree;
    return gcb;
  }
  // exectail on it; the lines it logged.
  int32_t Run(SQL_GCB* gcb, std::vector<std::string>* lines) {
    HookLines hook;
    int32_t rc = exectail(gcb, st, con);
    *lines = hook.Texts();
    return rc;
  }
  sqpnattest::World world;
  std::vector<char> buf;
  SQPMODULE mod{};
  SQPCONNECT* con = nullptr;
  ESPSTMT* st = nullptr;
};

TEST_F(Dispatch, KindsNotRunHere) {
  const struct {
    int code;
    int32_t rc;
    const char* line;  // null: nothing logged
  } cases[] = {
      {SQL_SSEL, SQL_RC_STMTERR, "Statement kind 600 (SSEL) cannot be run here."},
      {SQL_CNTB, SQL_RC_STMTERR, "Statement kind 677 (CNTB) cannot be run here."},
      {SQL_BPAR, SQL_RC_STMTERR, "(BPAR)"},
      {SQL_TEBD, SQL_RC_NOTSUPP, nullptr},
      {SQL_TEBC, SQL_RC_NOTSUPP, nullptr},
      {SQL_VORP, SQL_RC_NOTSUPP, nullptr},
      // CONNECT and LIBREF without their names are statement errors.
      {SQL_SCON, SQL_RC_STMTERR, nullptr},
      {SQL_LIBR, SQL_RC_STMTERR, nullptr},
      // COPY without its tables is a statement error.
      {SQL_CPTB, SQL_RC_STMTERR, nullptr},
      {SQL_SGRT, SQL_RC_STMTERR, nullptr},
      {SQL_SRBK, SQL_RC_STMTERR, nullptr},
  };
  for (const auto& k : cases) {
    SQL_GCB* gcb = Stmt(k.code);
    std::vector<std::string> lines;
    EXPECT_EQ(Run(gcb, &lines), k.rc) << k.code;
    if (k.line) {
      EXPECT_TRUE(Has(lines, k.line)) << k.code;
      EXPECT_GT(lines.size(), 1u) << k.code;  // the tree follows
    } else {
      EXPECT_TRUE(lines.empty()) << k.code;
    }
    cleanst(st, 1);
    st = nullptr;
  }
}

// The definitions run: over a leaf where their clauses belong CREATE,
// ALTER and DROP fail (a CREATE of no known kind says so), and so does a
// CREATE VIEW that names no view; DESCRIBE writes the leaf as an
// expression.
TEST_F(Dispatch, DefinitionsWithoutTheirClauses) {
  const struct {
    int code;
    int32_t rc;
    const char* line;
  } cases[] = {
      {SQL_SCRE, SQL_RC_STMTERR, "CREATE: what? (5)."},
      {SQL_SALT, SQL_RC_STMTERR, nullptr},
      {SQL_SDRP, SQL_RC_STMTERR, nullptr},
      {SQL_SDES, 0, "*;"},
  };
  for (const auto& k : cases) {
    SQL_GCB* gcb = Stmt(k.code);
    std::vector<std::string> lines;
    EXPECT_EQ(Run(gcb, &lines), k.rc) << k.code;
    if (k.line)
      EXPECT_TRUE(Has(lines, k.line)) << k.code;
    else
      EXPECT_TRUE(lines.empty()) << k.code;
    cleanst(st, 1);
    st = nullptr;
  }
  // A view definition without the view's name is a statement error.
  SQL_GCB* gcb = Stmt(SQL_SCRE);
  sqlset(gcb, gcb->sqltree, 0, sqlaloc(gcb, SQL_CVEW));
  std::vector<std::string> lines;
  EXPECT_EQ(Run(gcb, &lines), SQL_RC_STMTERR);
  EXPECT_TRUE(Has(lines, "CREATE VIEW: the statement names no view."));
  cleanst(st, 1);
  st = nullptr;
}

TEST_F(Dispatch, ValidateCompilesOnly) {
  SQL_GCB* gcb = Parsed("validate select x from t;");
  std::vector<std::string> lines;
  EXPECT_EQ(Run(gcb, &lines), 0);
  EXPECT_TRUE(Has(lines, "The query is valid."));
  EXPECT_EQ(sqpnattest::Script::calls, 0);
  cleanst(st, 1);
  // One that does not compile says nothing of the kind.
  gcb = Parsed("validate select nosuch from t;");
  EXPECT_EQ(Run(gcb, &lines), SQL_RC_STMTERR);
  EXPECT_FALSE(Has(lines, "The query is valid."));
}

TEST_F(Dispatch, DataChangeRunsUnlessNoexec) {
  SQL_GCB* gcb = Parsed("update t set x=1;", SQL_OPT_NOEXEC);
  std::vector<std::string> lines;
  EXPECT_EQ(Run(gcb, &lines), 0);
  EXPECT_EQ(sqpnattest::Script::calls, 0);
  cleanst(st, 1);
  gcb = Parsed("delete from t where x > 2;");
  EXPECT_EQ(Run(gcb, &lines), 0);
  EXPECT_EQ(sqpnattest::Script::calls, 1);
}

// Any failing status of the run is the statement's status.
TEST_F(Dispatch, RunFailureIsPassedOn) {
  const int32_t statuses[] = {(int32_t)0x8004009c, (int32_t)0x80040123, SQX_RC_ERROR};
  for (int32_t r : statuses) {
    SQL_GCB* gcb = Parsed("delete from t;");
    sqpnattest::Script::result = r;
    std::vector<std::string> lines;
    EXPECT_EQ(Run(gcb, &lines), r == SQX_RC_ERROR ? SQL_RC_STMTERR : r) << r;
    cleanst(st, 1);
    st = nullptr;
  }
}

// Errors the passes flag in preprc become the status: srcrc when set.
TEST_F(Dispatch, FlaggedErrorsBecomeTheStatus) {
  SQL_GCB* gcb = Stmt(SQL_SOPT);
  sqlfree(gcb, &gcb->sqltree);
  gcb->sqltree = sqlaloc(gcb, SQL_SOPT);
  sqlset(gcb, gcb->sqltree, -1, sqlaloc(gcb, SQL_NAME));  // an option without a name
  std::vector<std::string> lines;
  EXPECT_EQ(Run(gcb, &lines), SQL_RC_STMTERR);
}

// Deep code abandoning the statement: the status comes back with the note
// in the log, and the caller's abort buffer is in force again.
TEST_F(Dispatch, AbortBecomesTheStatus) {
  jmp_buf outer;
  jmp_buf* before = nullptr;
  ASSERT_EQ(hssetabort(&outer, &before), 0);
  SQL_GCB* gcb = Parsed("update t set y='a';");
  sqpnattest::Script::abort_with = (int32_t)0x80010003;
  std::vector<std::string> lines;
  EXPECT_EQ(Run(gcb, &lines), (int32_t)0x80010003);
  EXPECT_TRUE(Has(lines, "Execute aborted by SQL run-time exception."));
  EXPECT_EQ(hsgetabort(), &outer);
  hssetabort(before, nullptr);
}

// A statement text run on the connection of a statement in progress, with
// that statement's options.
TEST_F(Dispatch, TextOnTheConnectionOfAStatement) {
  SQL_GCB* ref = Stmt(SQL_SSEL, SQL_OPT_NOEXEC);
  ref->sqpcon = con;
  int64_t rows = 77;
  char empty[] = "";
  EXPECT_EQ(sqldexec(ref, empty, 0, &rows), 0);
  EXPECT_EQ(rows, 77);
  char upd[] = "update t set x=1;";
  EXPECT_EQ(sqldexec(ref, upd, 0, &rows), 0);
  EXPECT_EQ(rows, 0);
  char bad[] = "update t set;";
  EXPECT_EQ(sqldexec(ref, bad, 0, &rows), SQL_RC_STMTERR);
  // A statement that is not on a connection has nowhere to run the text.
  ref->sqpcon = nullptr;
  EXPECT_EQ(sqldexec(ref, upd, 0, &rows), SQL_RC_NOTSUPP);
}

}  // namespace sqldisp_test
