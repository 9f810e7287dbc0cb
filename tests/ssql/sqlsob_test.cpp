// DICTIONARY tables: the two tables, name matching, numbering shared with
// the statement's tables, column lookup by table and star order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../ssup/vvtest.h"
#include "sqlds.h"
#include "sqltest.h"

namespace sqlsob_test {

// Drives the DICTIONARY table code through hand-built parse nodes. `Ref` makes a node holding only
// a name; `rslv_sob` then fills in its table mask, source number and tag, and `sqlsobcol` and
// `allvar_sobt` need that resolved node to find columns. The tests share state through `gcb`: each
// successful resolution advances `sqlds.numds`, and error flags stay in `preprc`, so tests preset
// or clear these fields before checking exact values.
class Sob : public sqltest::Statement {
 protected:
  SQLOP* Ref(const char* name) {
    SQLOP* t = sqlaloc(gcb, SQL_SOBT);
    size_t n = strlen(name);
    // The name field is blank padded, not NUL terminated: "PWDB" is stored with four blanks after
    // it. Longer names are cut at 8 bytes while `memlen` keeps the full length.
    memset(t->u.sob.mem, ' ', 8);
    memcpy(t->u.sob.mem, name, n > 8 ? 8 : n);
    t->u.sob.memlen = (int16_t)n;
    return t;
  }
  // The return code is dropped, so a refused name still yields a node, with `table` and `dsnum`
  // left at 0 for the caller to check.
  SQLOP* Resolved(const char* name) {
    SQLOP* t = Ref(name);
    rslv_sob(gcb, t, nullptr, 0);
    return t;
  }
  std::vector<std::string> Star(const char* table) {
    SQLOP* obj = sqlaloc(gcb, SQL_OBJ);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(allvar_sobt(gcb, obj, Resolved(table)), 0);
    std::vector<std::string> out;
    for (int i = 0; i < obj->u.node.narg; ++i) {
      const SQLOP* l = sqwget(obj, i);
      EXPECT_EQ(l->code, SQL_SYM);
      out.emplace_back(l->u.symleaf.sym->name, (size_t)l->u.symleaf.sym->namelen);
    }
    return out;
  }
  using V = std::vector<std::string>;
};

TEST_F(Sob, TheTablesHoldTheirRowsInOrder) {
  EXPECT_EQ(sizeof sob_tables / sizeof sob_tables[0], 16u);
  for (int i = 0; i < SQL_NSOBTAB; ++i) {
    // A table's mask is the bit of its row index, so row 4 has mask 16, the value expected for
    // "pwdb" in the name matching test.
    EXPECT_EQ(sob_tables[i].mask, int64_t{1} << i) << i;
    EXPECT_EQ(strlen(sob_tables[i].name), 8u) << i;
    std::string n(sob_tables[i].name, (size_t)sob_tables[i].namelen);
    EXPECT_EQ(n.find(' '), std::string::npos) << n;
    // A name of all 8 characters is followed by the terminating NUL, a shorter one by its padding.
    char after = sob_tables[i].name[sob_tables[i].namelen];
    EXPECT_TRUE(after == ' ' || after == '\0') << n;
  }
  int rows = 0;
  int64_t all = 0;
  for (const SQL_SOBVARS* r = sob_variables; r->tabmask; ++r, ++rows) {
    EXPECT_EQ(strlen(r->name), 10u) << r->name;
    EXPECT_NE(r->name[r->namelen - 1], ' ') << r->name;
    // With 10 bytes per name and a blank required after the last character, a column name has at
    // most 9 characters.
    EXPECT_EQ(r->name[r->namelen], ' ') << r->name;
    all |= r->tabmask;
  }
  EXPECT_EQ(rows, 65);
  EXPECT_EQ(all, 0xFFFF) << "every table has columns";
  const SQL_SOBVARS& end = sob_variables[SQL_NSOBVAR];
  EXPECT_EQ(std::string(end.name, 8), "__LAST__");
  EXPECT_EQ(end.var, 999);
  EXPECT_EQ(end.tabmask, 0);
}

TEST_F(Sob, NamesMatchWithoutRegardToCaseButWithTheirLength) {
  struct Case {
    const char* name;
    // Expected table mask; 0 means the name is refused. "TABLE" and "TABLESX" miss "TABLES" by one
    // character either way, so a prefix match would fail here.
    int32_t table;
  } cases[] = {{"tables", 2}, {"TABLES", 2}, {"Members", 1}, {"pwdb", 16}, {"0viewcol", 8},
               {"TABLE", 0},  {"TABLESX", 0}, {"COLUMN", 0},  {"", 0}};
  for (const Case& c : cases) {
    // Flags from a refused name would otherwise carry into the next case, which compares `preprc`
    // exactly.
    gcb->preprc = 0;
    HookLines hook;
    SQLOP* t = Resolved(c.name);
    EXPECT_EQ(t->u.sob.table, c.table) << c.name;
    if (c.table) {
      EXPECT_EQ(gcb->preprc, 0) << c.name;
      EXPECT_TRUE(hook.lines.empty()) << c.name;
    } else {
      EXPECT_EQ(gcb->preprc, SQL_PRE_ERROR | SQL_PRE_TABLES) << c.name;
      ASSERT_EQ(hook.lines.size(), 1u) << c.name;
      EXPECT_NE(hook.Texts()[0].find(std::string("DICTIONARY.") + c.name + " "), std::string::npos)
          << hook.Texts()[0];
      EXPECT_EQ(t->u.sob.dsnum, 0) << c.name << ": not numbered";
    }
  }
}

TEST_F(Sob, AliasesAndNumbersAreSharedWithTheTables) {
  gcb->sqlds.numds = 4;  // four tables opened before
  SQLOP* a = Ref("VIEWS");
  rslv_sob(gcb, a, "V1", 2);
  EXPECT_EQ(a->u.sob.dsnum, 5);
  // The tag is one bit per source number: source 5 gives 1 << 4, or 0x10.
  EXPECT_EQ(a->tag, 0x10u);
  EXPECT_EQ(std::string(a->u.sob.alias, (size_t)a->u.sob.aliaslen), "V1");
  SQLOP* b = Resolved("VIEWS");
  EXPECT_EQ(b->u.sob.dsnum, 6);
  EXPECT_EQ(std::string(b->u.sob.alias, (size_t)b->u.sob.aliaslen), " ") << "no alias: one blank";
  EXPECT_EQ(gcb->sqlds.numds, 6);
}

TEST_F(Sob, TheThirtyThirdSourceAsADictionaryTableIsRefusedOnce) {
  // The next source becomes number 32 and takes the top bit, 1 << 31; one more has no bit left in
  // a 32-bit tag.
  gcb->sqlds.numds = 31;
  HookLines hook;
  SQLOP* last = Resolved("MACROS");
  EXPECT_EQ(last->u.sob.dsnum, 32);
  EXPECT_EQ(last->tag, 0x80000000u);
  EXPECT_TRUE(hook.lines.empty());
  SQLOP* over = Resolved("MACROS");
  EXPECT_EQ(over->u.sob.dsnum, 0);
  EXPECT_EQ(over->tag, 0u);
  EXPECT_EQ(hook.lines.size(), 1u);
  EXPECT_EQ(gcb->preprc & SQL_PRE_STOP, SQL_PRE_STOP);
  Resolved("TITLES");
  EXPECT_EQ(hook.lines.size(), 1u) << "the message is written once";
}

TEST_F(Sob, ColumnsAreFoundInTheRowsOfTheirTable) {
  struct Case {
    const char* table;
    const char* column;
    int32_t var;  // 0: not found
    // Numeric columns have a negative length, as NOBS with -8; character columns a positive one.
    int32_t length;
  } cases[] = {
      {"COLUMNS", "NAME", 70, 32},   {"MACROS", "name", 140, 32}, {"INDEXES", "NAME", 70, 32},
      {"TITLES", "TYPE", 130, 1},    {"COLUMNS", "TYPE", 71, 4},  {"TABLES", "NAME", 0, 0},
      {"PWDB", "MOD_DATE", 166, 32}, {"TESKS", "LIBNAME", 0, 0},  {"TESKS", "MEMNAME", 2, 32},
      {"0ACCESS", "MEMTYPE", 3, 8},  {"COLUMNS", "NAM", 0, 0},    {"TABLES", "NOBS", 34, -8},
  };
  for (const Case& c : cases) {
    SQLOP* t = Resolved(c.table);
    const SQL_SOBVARS* r = sqlsobcol(t, c.column, (int32_t)strlen(c.column));
    if (!c.var) {
      EXPECT_EQ(r, nullptr) << c.table << "." << c.column;
      // A missing column has no row to read, so the checks below are skipped.
      continue;
    }
    ASSERT_NE(r, nullptr) << c.table << "." << c.column;
    EXPECT_EQ(r->var, c.var) << c.table << "." << c.column;
    EXPECT_EQ(r->length, c.length) << c.table << "." << c.column;
  }
  EXPECT_EQ(sqlsobcol(Ref("COLUMNS"), "NAME", 4), nullptr) << "an unresolved table has no columns";
}

TEST_F(Sob, StarExpandsInRowOrder) {
  EXPECT_EQ(Star("MEMBERS"), (V{"LIBNAME", "MEMNAME", "MEMTYPE", "ENGINE", "INDEX", "PATH"}));
  EXPECT_EQ(Star("VIEWS"), (V{"LIBNAME", "MEMNAME", "MEMTYPE", "ENGINE"}));
  EXPECT_EQ(Star("TESKS"), (V{"MEMNAME", "MEMTYPE"}));
  EXPECT_EQ(Star("0VIEWTAB"), (V{"LIBNAME", "MEMNAME", "MEMTYPE"}));
  EXPECT_EQ(Star("MACROS"), (V{"SCOPE", "NAME", "OFFSET", "VALUE"}));
  EXPECT_EQ(Star("PWDB").size(), 11u);
  SQLOP* obj = sqlaloc(gcb, SQL_OBJ);
  SQLOP* cols = Resolved("COLUMNS");
  allvar_sobt(gcb, obj, cols);
  const SQLOP* name = sqwget(obj, 3);
  // Fatal on mismatch, since the `u.sob` member read below belongs to this symbol type.
  ASSERT_EQ(name->u.symleaf.sym->symtype, SQL_SYM_SOB);
  EXPECT_EQ(name->u.symleaf.sym->var, 70);
  // The expanded column carries its table's number and tag, which tie it to that one source.
  EXPECT_EQ(name->u.symleaf.sym->u.sob.dsnum, cols->u.sob.dsnum);
  EXPECT_EQ(name->tag, cols->tag);
  EXPECT_EQ(sqwget(obj, 5)->type, -8) << "LENGTH is numeric";
}

}  // namespace sqlsob_test
