// The node makers of the grammar actions: child slots and extension blocks,
// formats, literals, missing values and dictionary names.
#include "sqlptest.h"

#include <cstring>
#include <string>

#include "ztrans.h"

namespace sqlpnode_test {

// The node makers refuse through SQLPabort, which needs a parse under way:
// a statement text and an end of input as the lookahead (nothing to drain).
class NodeMakerTest : public sqlptest::ParserTest {
 protected:
  void SetUp() override {
    sqlptest::ParserTest::SetUp();
    sqlptest::Lex("");
    sqlpgcb.sqlpchar = SQLPT_END;
  }
  // The status of a refusal, 0 when `f` returned.
  template <class F>
  int Refused(F f) {
    // Reset before each call, so a location left by an earlier refusal does not carry over into
    // this one.
    sqlpgcb.errloc = -1;
    try {
      f();
    } catch (const SqlpRefusal& r) {
      return r.errnum;
    }
    return 0;
  }
  // Builds a token as the makers expect it: up to 48 bytes lie in buf and ptr stays null, a longer
  // text lies in parser memory behind ptr. The length is in len, so readers need no terminator.
  static SQLPSTR Text(const std::string& s) {
    SQLPSTR t{};
    t.len = (int)s.size();
    if (s.size() <= 48) {
      memcpy(t.buf, s.data(), s.size());
    } else {
      t.ptr = static_cast<char*>(sqlp_mem(s.size() + 1));
      memcpy(t.ptr, s.data(), s.size());
    }
    return t;
  }
};

TEST_F(NodeMakerTest, AppendingFourteenChildrenMakesOneBlock) {
  SQLOP* n = SQLPmakenode(SQL_LAND);
  SQLOP* kids[14];
  for (auto& k : kids) {
    // Index -1 appends. Children 0 to 12 fit in the node itself, and the fourteenth goes to slot 0
    // of an extension block.
    k = SQLPmakenode(SQL_NAME);
    SQLPsetnode(n, -1, k);
  }
  EXPECT_EQ(n->u.node.narg, 14);
  ASSERT_NE(n->u.node.ext, nullptr);
  EXPECT_EQ(n->u.node.ext->code, 0);
  EXPECT_EQ(n->u.node.ext->u.node.arg[0], kids[13]);
  EXPECT_EQ(n->u.node.ext->u.node.ext, nullptr);
  EXPECT_EQ(SQLPgetnode(n, 13), kids[13]);
}

TEST_F(NodeMakerTest, SlotsSetAndClearedAsTheRulesSay) {
  SQLOP* n = SQLPmakenode(SQL_LOR);
  SQLOP* a = SQLPmakenode(SQL_NAME);
  // Setting a slot past the end grows the node: narg becomes 21, and the skipped slots 0 to 19
  // read as null.
  SQLPsetnode(n, 20, a);
  EXPECT_EQ(n->u.node.narg, 21);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(SQLPgetnode(n, i), nullptr) << i;
  EXPECT_EQ(SQLPgetnode(n, 20), a);
  SQLOP* b = SQLPmakenode(SQL_NAME);
  SQLPsetnode(n, 3, b);
  EXPECT_EQ(Refused([&] { SQLPsetnode(n, 3, a); }), SQLP_RC_FAULT);        // occupied
  SQLPsetnode(n, 3, nullptr);                                              // a middle slot
  EXPECT_EQ(n->u.node.narg, 21);
  // A null in slot 20 would leave narg counting a last slot without a child, so it is refused,
  // unlike the gap at slot 3.
  EXPECT_EQ(Refused([&] { SQLPsetnode(n, 20, nullptr); }), SQLP_RC_FAULT); // the last one
  EXPECT_EQ(Refused([&] { SQLPsetnode(n, -1, nullptr); }), SQLP_RC_FAULT);
  EXPECT_EQ(Refused([&] { SQLPsetnode(nullptr, 0, a); }), SQLP_RC_FAULT);
  SQLOP* two = SQLPmakenode(SQL_LOR);
  SQLPsetnode(two, -1, a);
  SQLPsetnode(two, -1, b);
  // Reading is bounded by the slots that exist, not by narg. With two children slot 5 is still
  // inside the node and reads null, while slot 13 would need an extension block.
  EXPECT_EQ(SQLPgetnode(two, 5), nullptr);
  EXPECT_EQ(Refused([&] { SQLPgetnode(two, 13); }), SQLP_RC_FAULT);
  EXPECT_EQ(Refused([&] { SQLPgetnode(nullptr, 0); }), SQLP_RC_FAULT);
}

TEST_F(NodeMakerTest, Formats) {
  const struct {
    const char* text;
    const char* name;
    int wid, ndec;
  } ok[] = {{"comma10.2", "COMMA", 10, 2}, {"$char8.", "$CHAR", 8, 0}, {"date.", "DATE", 0, 0},
            {"8.2", "", 8, 2},            {"best32767.", "BEST", 32767, 0}};
  // Names come back in upper case, and a missing name, width or decimals part gives an empty name
  // or 0.
  for (const auto& c : ok) {
    SQLOP* f = nullptr;
    SQLPSTR t = Text(c.text);
    ASSERT_EQ(Refused([&] { SQLPmakeformat(&f, &t); }), 0) << c.text;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->code, SQL_FMT);
    EXPECT_EQ(std::string(f->u.fmt.name, (size_t)f->u.fmt.namelen), c.name) << c.text;
    EXPECT_EQ(f->u.fmt.wid, c.wid) << c.text;
    EXPECT_EQ(f->u.fmt.ndec, c.ndec) << c.text;
  }
  const std::string name33(33, 'f');
  // In turn: a name of 33 characters, a width and a decimals count that are too large, a dot
  // alone, no dot, and a letter where the decimals belong.
  for (std::string bad : {name33 + "8.", std::string("x40000."), std::string("x8.40000"), std::string("."),
                          std::string("abc"), std::string("a.b")}) {
    SQLOP* f = nullptr;
    SQLPSTR t = Text(bad);
    EXPECT_EQ(Refused([&] { SQLPmakeformat(&f, &t); }), SQLP_RC_SYNTAX) << bad;
    EXPECT_EQ(f, nullptr) << bad;
  }
}

TEST_F(NodeMakerTest, CharacterConstantsInlineUpToFortyEightBytes) {
  SQLPSTR t48 = Text(std::string(48, 'a'));
  SQLOP* n = SQLPcleafnode(SQL_LITC, &t48);
  EXPECT_EQ(n->u.cleaf.c, n->u.cleaf.string);
  EXPECT_EQ(n->u.cleaf.leng, 48);
  SQLPSTR t49 = Text(std::string(49, 'b'));
  n = SQLPcleafnode(SQL_LITC, &t49);
  // The node takes over the token's pointer without copying the text, so that memory must live as
  // long as the node.
  EXPECT_EQ(n->u.cleaf.c, t49.ptr);
  EXPECT_EQ(n->u.cleaf.leng, 49);
  // A long text is always outside the node, even a short one.
  SQLPSTR t3 = Text("abc");
  n = SQLPlleafnode(SQL_EXTQ, &t3);
  EXPECT_EQ(std::string(n->u.lleaf.c, 3), "abc");
  // Checks by address that the text lies outside the node's own bytes.
  EXPECT_FALSE(n->u.lleaf.c >= reinterpret_cast<char*>(n) && n->u.lleaf.c < reinterpret_cast<char*>(n + 1));
}

TEST_F(NodeMakerTest, NamesArePaddedAndCut) {
  SQLPSTR t = Text(std::string(40, 'n'));
  SQLOP* n = SQLPnamenode(SQL_NAME, &t);
  EXPECT_EQ(n->u.vleaf.namelen, 32);
  SQLPSTR e{};
  n = SQLPnamenode(SQL_NAME, &e);
  EXPECT_EQ(n->u.vleaf.namelen, 0);
  EXPECT_EQ(std::string(n->u.vleaf.name, 32), std::string(32, ' '));
}

TEST_F(NodeMakerTest, MissingValuesAndDictionaryNames) {
  double d = 0;
  SQLPmakemiss(&d, 'z');
  // Compared as bytes, because a missing value may be a NaN, which is unequal even to itself.
  EXPECT_EQ(memcmp(&d, &missing_tbl.value[(int)'z'], sizeof d), 0);
  // ._ is a missing value of its own, not the plain dot.
  SQLPmakemiss(&d, '_');
  EXPECT_EQ(memcmp(&d, &missing_tbl.value[(int)'_'], sizeof d), 0);
  // A zero character asks for the plain dot.
  SQLPmakemiss(&d, 0);
  EXPECT_EQ(memcmp(&d, &missing_tbl.value[(int)'.'], sizeof d), 0);
  const struct {
    const char* name;
    int result;
  } names[] = {{"tables", 0}, {"Tables", 0}, {"PWDB", 0}, {"tesks", 0}, {"tablesx", 1}, {"table", 1}};
  // Result 0 means the name was found. Case is ignored, but the whole name must match: one letter
  // more or less than "tables" gives 1.
  for (const auto& c : names) {
    SQLPSTR t{};
    memset(t.buf, ' ', sizeof t.buf);
    memcpy(t.buf, c.name, strlen(c.name));
    t.len = (int)strlen(c.name);
    EXPECT_EQ(SQLPchkdict(&t), c.result) << c.name;
  }
}

TEST_F(NodeMakerTest, TableOptionsAreTerminatedCopies) {
  SQLPSTR lib = Text("mylib"), mem = Text("tab");
  SQLOP* t = sqlp_tablenode(&lib, &mem);
  SQLPSTR none{};
  // Empty options give an empty string, not a null pointer, and the next call replaces it.
  SQLPsettblopts(t, &none);
  ASSERT_NE(t->u.tleaf.opt, nullptr);
  EXPECT_EQ(t->u.tleaf.opt[0], 0);
  SQLPSTR opt = Text("where=(x>1)");
  SQLPsettblopts(t, &opt);
  EXPECT_STREQ(t->u.tleaf.opt, "where=(x>1)");
  EXPECT_EQ(t->u.tleaf.optlen, 11);
  EXPECT_EQ(std::string(t->u.tleaf.lib, 8), "MYLIB   ");
  // A library reference of nine characters keeps its first eight.
  SQLPSTR lib9 = Text("abcdefghi");
  t = sqlp_tablenode(&lib9, &mem);
  EXPECT_EQ(std::string(t->u.tleaf.lib, 8), "ABCDEFGH");
  EXPECT_EQ(std::string(t->u.tleaf.mem, (size_t)t->u.tleaf.memlen), "TAB");
}

}  // namespace sqlpnode_test
