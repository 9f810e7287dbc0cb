// The options statement: the option table, values, yes/no bits and their NO
// forms, the cross effects, and the refusals of bad items.
#include "sqlptest.h"

#include <cstring>
#include <string>

#include "sqp.h"

namespace sqpopt_test {

using sqlptest::HasLine;
using sqlptest::Parsed;

class OptTest : public sqlptest::ParserTest {
 protected:
  // Parses `text` and runs it as the statement's options statement; the
  // lines it logged.
  std::vector<std::string> Run(const char* text) {
    Parsed p = Parse(text);
    EXPECT_EQ(p.rc, 0) << text << "\n" << p.errtext;
    gcb->sqltree = p.tree;
    gcb->preprc = 0;
    HookLines hook;
    sqpopt(gcb);
    return hook.Texts();
  }
  SQL_GCBOPT& o() { return gcb->opt; }
};

// Codes run from 0 upward in the order of each code's first row; a second
// name follows its first; the last row is the invalid one.
TEST_F(OptTest, TableShape) {
  int next = 0;
  for (int i = 0; i < SQP_NOPTIONS; ++i) {
    const OptionRec& r = options[i];
    if (r.optcode == next) {
      ++next;
    } else {
      ASSERT_GT(i, 0);
      EXPECT_EQ(r.optcode, options[i - 1].optcode) << r.name;
    }
    EXPECT_EQ(findopt(r.name, (int)strlen(r.name)), &r);
  }
  EXPECT_EQ(next, OPT_INVALID + 1);
  EXPECT_EQ(options[SQP_NOPTIONS - 1].optcode, OPT_INVALID);
  EXPECT_STREQ(options[SQP_NOPTIONS - 1].name, "hehe");
  EXPECT_EQ(findopt("UNDO_POLICY", 11)->optcode, OPT_UNDOPOLICY);
  EXPECT_EQ(findopt("obsno", 5)->optcode, OPT_NUMBER);
  EXPECT_EQ(findopt("HEHE", 4)->optcode, OPT_INVALID);
  EXPECT_EQ(findopt("NOEXECX", 7), nullptr);
  EXPECT_EQ(findopt("NOEXEC", 5), nullptr);  // a prefix is not the name
}

TEST_F(OptTest, YesNoOptionsAndTheirNoForms) {
  const struct {
    const char* text;
    uint64_t opt_before, opt_after, dbg_before, dbg_after;
  } cases[] = {
      {"reset noexec;", 0, 0x2, 0, 0},
      {"reset noexec=0;", 0x2, 0, 0, 0},
      {"reset exec;", 0x2, 0, 0, 0},
      {"reset exec=0;", 0, 0x2, 0, 0},
      {"reset noexec=2.5;", 0, 0x2, 0, 0},
      {"RESET NoExec;", 0, 0x2, 0, 0},
      {"reset nocheck stimer print;", 0x20, 0x11, 0, 0},
      {"reset noerrorstop obsno;", 0, 0x9, 0, 0},
      {"reset nodyngrpsel;", 0x2000, 0x40000, 0, 0},
      {"reset nodyngrpsel=0;", 0x40000, 0x2000, 0, 0},
      {"reset noscangrpsel;", 0x40000, 0x4000, 0, 0},
      {"reset noscangrpsel=0;", 0x4000, 0x40000, 0, 0},
      {"reset sqlhimem nopulldown preparse nokeep nostarjoin noxsrcopt;", 0, 0x1E30000, 0, 0},
      {"reset _tree _sqp printlog;", 0, 0, 0, 0x43000},
      {"reset no_tree noprintlog _generic;", 0, 0, 0x41000, 0x20000},
      {"reset stimer _verbose;", 0, 0x10, 0, 0x800},
      {"reset noexec exec;", 0, 0, 0, 0},  // a later item overrides
      // DOUBLE is a keyword: the option is named with a backslash.
      {"reset \\double;", 0, 0x100, 0, 0},
  };
  for (const auto& c : cases) {
    o().opt = c.opt_before;
    o().dbg = c.dbg_before;
    auto lines = Run(c.text);
    EXPECT_EQ(o().opt, c.opt_after) << c.text;
    EXPECT_EQ(o().dbg, c.dbg_after) << c.text;
    EXPECT_EQ(gcb->preprc, 0) << c.text;
    EXPECT_TRUE(lines.empty()) << c.text;
  }
}

TEST_F(OptTest, ValuesAndDefaults) {
  Run("reset inobs=10 outobs=12.9 loops=3.7 magic=7 buffersize=4096 maxpages=9 concurrency=3 "
      "starmagic=11 plljmagic=13 indexselectivity=0.25;");
  EXPECT_EQ(gcb->preprc, 0);
  EXPECT_EQ(o().restriction.inobs, 10);
  EXPECT_EQ(o().restriction.outobs, 12);
  EXPECT_EQ(o().restriction.loops, 3);
  EXPECT_EQ(o().magic, 7);
  EXPECT_EQ(o().bufsiz, 4096);
  EXPECT_EQ(o().maxpages, 9);
  EXPECT_EQ(o().concurrency, 3);
  EXPECT_EQ(o().starmagic, 11);
  EXPECT_EQ(o().plljmagic, 13);
  EXPECT_EQ(o().xselect, 0.25);
  Run("reset inobs outobs loops magic buffersize maxpages concurrency indexselectivity;");
  EXPECT_EQ(gcb->preprc, 0);
  EXPECT_EQ(o().restriction.inobs, -1);
  EXPECT_EQ(o().restriction.outobs, -1);
  EXPECT_EQ(o().restriction.loops, -1);
  EXPECT_EQ(o().magic, 0);
  EXPECT_EQ(o().bufsiz, 0);
  EXPECT_EQ(o().maxpages, 0);
  EXPECT_EQ(o().concurrency, 0);
  EXPECT_EQ(o().xselect, -1.0);
  // Values out of a field's range are held at its ends, never converted
  // with an overflow.
  Run("reset inobs=1e300 maxpages=3e10 plljmagic=5e9 magic=.;");
  EXPECT_EQ(o().restriction.inobs, INT64_MAX);
  EXPECT_EQ(o().maxpages, INT32_MAX);
  EXPECT_EQ(o().plljmagic, INT32_MAX);
  EXPECT_EQ(o().magic, 0);
}

TEST_F(OptTest, TextOptions) {
  const std::string long250(250, 'd');
  Run(("reset details='" + long250 + "' sqlmagic='m';").c_str());
  EXPECT_EQ(gcb->preprc, 0);
  EXPECT_EQ(strlen(o().details), 200u);
  EXPECT_EQ(std::string(o().details), long250.substr(0, 200));
  EXPECT_STREQ(o().sqlmagic, "m");
  Run("reset details;");
  EXPECT_STREQ(o().details, "");

  Run("reset undo_policy='optional';");
  EXPECT_EQ(o().undo, 2);
  Run("reset undopolicy='None';");
  EXPECT_EQ(o().undo, 1);
  auto lines = Run("reset undopolicy='sometimes' undopolicy='REQUIRED';");
  EXPECT_EQ(gcb->preprc, SQL_PRE_ERROR);
  EXPECT_TRUE(HasLine(lines, "UNDOPOLICY sometimes is not REQUIRED"));
  EXPECT_EQ(o().undo, 0);
}

// The domain field holds 32 characters and no more: a longer text is
// refused and the field keeps its value.
TEST_F(OptTest, TmpDomainNeverPassesItsField) {
  const std::string d32(32, 'x'), d33(33, 'y');
  Run(("reset tmpdomain='" + d32 + "';").c_str());
  EXPECT_EQ(gcb->preprc, 0);
  EXPECT_EQ(o().tmpdomlen, 32);
  EXPECT_EQ(std::string(o().tmpdomain, 32), d32);
  auto lines = Run(("reset tmpdomain='" + d33 + "';").c_str());
  EXPECT_EQ(gcb->preprc, SQL_PRE_ERROR);
  EXPECT_TRUE(HasLine(lines, "TMPDOMAIN is longer than 32 characters"));
  EXPECT_EQ(o().tmpdomlen, 32);
  EXPECT_EQ(std::string(o().tmpdomain, 32), d32);
  EXPECT_EQ(o().starmagic, 0);  // the field behind it
}

// The grammar is kept with the options (so per connection); nothing
// process-wide changes.
TEST_F(OptTest, GrammarStaysWithTheOptions) {
  Run("reset sqlgrammar='tesk';");
  EXPECT_EQ(gcb->preprc, 0);
  EXPECT_EQ(o().grammar, SQLP_GRAM_TESK);
  EXPECT_EQ(sqlpgcb.grammar, SQLP_GRAM_RYXO);
  auto lines = Run("reset sqlgrammar='klingon';");
  EXPECT_EQ(gcb->preprc, 0);  // reported, not counted
  EXPECT_TRUE(HasLine(lines, "Unknown SQL grammar klingon"));
  EXPECT_EQ(o().grammar, SQLP_GRAM_TESK);
  Run("reset sqlgrammar=odbc;");
  EXPECT_EQ(o().grammar, SQLP_GRAM_ODBC);
  Run("reset sqlgrammar;");
  EXPECT_EQ(gcb->preprc, 0);
  EXPECT_EQ(o().grammar, 0);
}

TEST_F(OptTest, RefusedItemsMarkTheStatementAndTheOthersStillApply) {
  const struct {
    const char* text;
    const char* line;
  } cases[] = {
      {"reset noexec nosuch inobs=5;", "Unknown option nosuch"},
      {"reset noexec undopolicy inobs=5;", "0 values were given to option undopolicy, which takes from 1 to 1"},
      {"reset noexec inobs='10' inobs=5;", "A value of node code 3 was given to option inobs, which takes node code 2"},
      {"reset noexec details=1 inobs=5;", "A value of node code 2 was given to option details"},
      {"reset noexec _util inobs=5;", "Option code 64 has no effect"},
      {"reset noexec no_util inobs=5;", "Option code 65 has no effect"},
      {"reset noexec hehe inobs=5;", "Option code 98 has no effect"},
      {"reset noexec starmagic inobs=5;", "0 values were given to option starmagic"},
      {"reset noexec codegenopt='nosuchswitch' inobs=5;", "Attempt to set CODEGEN option nosuchswitch failed"},
  };
  for (const auto& c : cases) {
    o().opt = 0;
    o().restriction.inobs = 0;
    auto lines = Run(c.text);
    EXPECT_EQ(gcb->preprc, SQL_PRE_ERROR) << c.text;
    EXPECT_TRUE(HasLine(lines, c.line)) << c.text;
    EXPECT_EQ(o().opt, 0x2u) << c.text;
    EXPECT_EQ(o().restriction.inobs, 5) << c.text;
  }
}

// The two structural faults end the run at once.
TEST_F(OptTest, StructuralFaultsEndTheRun) {
  gcb->sqltree = Node(SQL_SSEL, {});
  gcb->preprc = 0;
  {
    HookLines hook;
    sqpopt(gcb);
    EXPECT_TRUE(HasLine(hook.Texts(), "root node of code 600"));
  }
  EXPECT_EQ(gcb->preprc, SQL_PRE_ERROR);

  Parsed p = Parse("reset noexec;");
  ASSERT_EQ(p.rc, 0);
  SQLOP* name = sqwget(p.tree, 0);
  SQLOP* inobs = Node(SQL_ASGN, {name, Num(5)});
  gcb->sqltree = Node(SQL_SOPT, {Num(1), inobs});
  gcb->preprc = 0;
  o().opt = 0;
  {
    HookLines hook;
    sqpopt(gcb);
    EXPECT_TRUE(HasLine(hook.Texts(), "An item of code 2 in the options statement"));
  }
  EXPECT_EQ(gcb->preprc, SQL_PRE_ERROR);
  EXPECT_EQ(o().opt, 0u);  // the item after it did not run
}

}  // namespace sqpopt_test
