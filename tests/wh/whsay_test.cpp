// Clause text and the tree listing: a table of clauses goes through the
// test encoder, the reader and the renderer; literals are quoted, control
// bytes never reach the text, and the listing draws the tree.
#include <cstdio>
#include <cstring>

#include "whtest.h"

namespace whsay_test {

using namespace whtest;

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new WhEnv);

// The missing character overrides the number, so the 0 does not show in the text. Both '.' and 'Z'
// are expected to print as a single point.
WhNode Missing(char c) {
  WhNode n = WhNum(0);
  n.missing = c;
  return n;
}

WhNode Fmt(const std::string& name, int wid, int ndec) {
  WhNode n = Leaf(SQL_FMT);
  n.name = name;
  n.wid = wid;
  n.ndec = ndec;
  return n;
}

WhNode Func(const std::string& name) {
  WhNode n = Leaf(SQL_FUNC);
  n.name = name;
  return n;
}

TEST(Text, RoundTrip) {
  // 30 values, five more than the text lists. The rest are summed up as a count, so the expected
  // text ends in <5 more>.
  WhNode set30 = Leaf(SQL_SETN);
  set30.setwidth = 8;
  for (int i = 1; i <= 30; i++) set30.nums.push_back(i);
  std::string first25;
  for (int i = 1; i <= 25; i++) first25 += std::to_string(i) + ",";
  WhNode setc = Leaf(SQL_SETC);
  // Each value takes 4 bytes, the length of it's. The shorter ab must come back without its
  // padding.
  setc.setwidth = 4;
  setc.strs = {"ab", "it's"};
  // A single and node with 15 children. The text has one pair of brackets around them all, not one
  // for each pair of terms.
  WhNode wide = WhOp(SQL_LAND, {});
  std::string widetext = "(";
  for (int i = 0; i < 15; i++) {
    wide.kids.push_back(WhName("c" + std::to_string(i)));
    widetext += (i ? " and c" : "c") + std::to_string(i);
  }
  widetext += ")";
  WhNode blanks = WhName("col     ");

  struct Case {
    const char* name;
    WhNode clause;
    const char* text;
    // Marks the cases that run for version 6 alone. They are the two that use the packed sets,
    // SQL_SETN and SQL_SETC.
    bool only6;
  } cases[] = {
      {"and of or",
       WhOp(SQL_LAND, {Eq(WhName("a"), WhNum(1)),
                       WhOp(SQL_LOR, {WhOp(SQL_CLT, {WhName("b"), WhNum(2)}), Eq(WhName("c"), WhText("x"))})}),
       "((a=1) and ((b<2) or (c='x')))", false},
      {"not", WhOp(SQL_LNOT, {WhName("a")}), "(not a)", false},
      {"unary minus", WhOp(SQL_ANEG, {WhName("a")}), "-a", false},
      {"between", WhOp(SQL_BETW, {WhName("a"), WhNum(1), WhNum(5)}), "a between 1 and 5", false},
      {"not between", WhOp(SQL_NBTW, {WhName("a"), WhNum(1), WhNum(5)}), "a not between 1 and 5", false},
      {"in", WhOp(SQL_IN, {WhName("a"), WhOp(SQL_SET, {WhNum(1), WhNum(2)})}), "a in (1, 2)", false},
      {"not in:", WhOp(SQL_TNIN, {WhName("a"), WhOp(SQL_SET, {WhText("x")})}), "a not in: ('x')", false},
      {"single quote", Eq(WhName("a"), WhText("it's")), "(a=\"it's\")", false},
      {"both quotes", Eq(WhName("a"), WhText("say \"it's\"")), "(a=\"say \"\"it's\"\"\")", false},
      {"plain literal", Eq(WhName("a"), WhText("abc")), "(a='abc')", false},
      {"double quote only", Eq(WhName("a"), WhText("a\"b")), "(a='a\"b')", false},
      {"30 values", WhOp(SQL_IN, {WhName("a"), set30}), nullptr, true},
      {"character set", WhOp(SQL_IN, {WhName("a"), setc}), "a in ('ab',\"it's\",)", true},
      {"missing", Eq(WhName("a"), Missing('.')), "(a=.)", false},
      {"special missing", Eq(WhName("a"), Missing('Z')), "(a=.)", false},
      {"fraction", WhOp(SQL_CGE, {WhName("a"), WhNum(-2.5)}), "(a>=-2.5)", false},
      {"is null", WhOp(SQL_ISNL, {WhName("a")}), "(a is null )", false},
      {"sounds like", WhOp(SQL_SDX, {WhName("a"), WhText("x")}), "a =* 'x'", false},
      {"contains", WhOp(SQL_CONT, {WhName("a"), WhText("x")}), "a contains 'x'", false},
      {"arithmetic", WhOp(SQL_APOW, {WhOp(SQL_AADD, {WhName("a"), WhNum(1)}), WhNum(2)}), "((a+1)**2)",
       false},
      {"range", WhOp(SQL_RANL, {WhNum(1), WhNum(9)}), "1 thru ^9", false},
      {"function", WhOp(SQL_FLST, {Func("upcase"), WhName("a"), WhNum(3)}), "UPCASE(a, 3)", false},
      {"formats", WhOp(SQL_CONC, {Fmt("DATE", 9, 0), Fmt("", 8, 2)}), "(DATE9.||F8.2)", false},
      {"15 children", wide, widetext.c_str(), false},
      {"trailing blanks of a name", Eq(blanks, WhNum(0)), "(col=0)", false},
      {"special without a form", WhOp(SQL_INOT, {WhName("a")}), "?special?", false},
      {"star and user", WhOp(SQL_CEQ, {Leaf(SQL_STAR), Leaf(SQL_USER)}), "(*=USER)", false},
  };
  // Kept in a variable of its own because the case stores only a pointer to the characters, which
  // must stay valid until the loop is done.
  std::string text30 = "a in (" + first25 + "<5 more>)";
  // 11 is the position of the case of 30 values, counted from 0. Adding or removing a case above
  // it means changing this index.
  cases[11].text = text30.c_str();
  for (Case& c : cases) {
    for (int ver : {6, 9}) {
      if (ver == 9 && c.only6) continue;
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(ver));
      WhEnvelope e;
      e.ver = ver;
      // The clause is encoded in the chosen version and read back into a tree, and the text is
      // made from that tree. An error in any of the three steps shows up in this test.
      Tree t(WhEncode(c.clause, e));
      ASSERT_EQ(t.rc, 0);
      EXPECT_EQ(t.Text(), c.text);
    }
  }
}

TEST(Text, HandleAndUnknownLeaves) {
  EXPECT_STREQ(whsay(nullptr), "<null tree>");
  WH_HANDLE h{};
  EXPECT_STREQ(whsay(&h), "<null tree>");
  char stored[] = "(a=1)";
  // A text already stored in the handle is returned even though the handle has no tree. It is a
  // local array here, so nothing may free it through the handle.
  h.treetext = stored;
  EXPECT_STREQ(whsay(&h), "(a=1)");
  EXPECT_EQ(Say(nullptr), "/* NULL */");
  // The missing place for the result is refused although the handle has a text to give.
  EXPECT_EQ(whsayit(&h, nullptr), WH_RC_INVALID);
  // An unrecognised leaf ends the text, which is still handed over.
  WhNode hnam = Leaf(SQL_HNAM);
  hnam.name = "h";
  Tree t(WhEncode(Eq(WhName("a"), hnam)));
  ASSERT_EQ(t.rc, 0);
  WH_HANDLE th{};
  th.tree = t.root;
  char* text = nullptr;
  // The code 1 reports the unknown leaf, but the text made so far is returned as well, without its
  // closing bracket. The caller owns it and must free it in this case too.
  EXPECT_EQ(whsayit(&th, &text), 1);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "(a=??leaf??");
  free(text);
}

// Text goes to log lines and audit records: no control byte survives.
TEST(Text, ControlBytesNeverReachTheText) {
  WhNode nl = Eq(WhName("a"), WhText("x\nAUDIT: forged"));
  Tree t(WhEncode(nl, V9()));
  ASSERT_EQ(t.rc, 0);
  // One control byte turns the whole literal into hex, not just that byte: x is 78, the line feed
  // 0A, A is 41 and so on.
  EXPECT_EQ(t.Text(), "(a='780A41554449543A20666F72676564'x)");
  // The length is given because a plain C string would end at the zero byte, and the literal would
  // be just a.
  WhNode nul = Eq(WhName("a"), WhText(std::string("a\0b", 3)));
  Tree u(WhEncode(nul, V9()));
  EXPECT_EQ(u.Text(), "(a='610062'x)");
  Tree n(WhEncode(Eq(WhName("x\ry"), WhNum(1))));
  // A name has no hex form, so only the control byte is replaced, by the four characters \x0D.
  EXPECT_EQ(n.Text(), "(x\\x0Dy=1)");
  // Bytes above 0x7F are text, not control bytes.
  Tree hi(WhEncode(Eq(WhName("a"), WhText("caf\xC3\xA9"))));
  EXPECT_EQ(hi.Text(), "(a='caf\xC3\xA9')");
  for (const std::string& s : {t.Text(), u.Text(), n.Text()})
    for (unsigned char c : s) EXPECT_TRUE(c >= 0x20 && c != 0x7F) << (int)c;
}

// A literal whose quoted form is far beyond 32 KB.
TEST(Text, LongLiteralWithDoubledQuotes) {
  std::string lit;
  // The literal has both kinds of quotes, so it is wrapped in double quotes and each inner one is
  // doubled. Its 40000 characters become 60000, plus 2 for the outer pair.
  for (int i = 0; i < 20000; i++) lit += "'\"";
  Tree t(WhEncode(Eq(WhName("a"), WhText(lit))));
  ASSERT_EQ(t.rc, 0);
  std::string quoted = "\"";
  for (int i = 0; i < 20000; i++) quoted += "'\"\"";
  quoted += "\"";
  EXPECT_EQ(t.Text(), "(a=" + quoted + ")");
}

std::string Listing(const char* heading, SQLOP* tree) {
  char* buf = nullptr;
  size_t size = 0;
  FILE* fp = open_memstream(&buf, &size);
  tree_print(heading, tree, fp);
  // The buffer and its size are only up to date after a flush or close, so the stream is closed
  // before they are read. The buffer then belongs to this function, which frees it.
  fclose(fp);
  std::string s(buf, size);
  free(buf);
  return s;
}

TEST(Listing, DrawsTheTree) {
  WhNode date = WhNum(3);
  // Marks the literal as a date, so the listing adds DATE after the value 3.
  date.datetype = 1;
  Tree t(WhEncode(WhOp(SQL_LAND, {Eq(WhName("a"), date),
                                  WhOp(SQL_LOR, {Eq(WhName("b"), WhText("x\ty")), Eq(WhName("c"), Missing('.'))})})));
  ASSERT_EQ(t.rc, 0);
  std::string s = Listing(nullptr, t.root);
  // Searching backwards from position 0 can only match at the start, so this checks that the
  // listing begins with the default heading.
  EXPECT_EQ(s.rfind("TREE GRAPH :\n", 0), 0u) << s;
  EXPECT_NE(s.find(" --LAND---|\n"), std::string::npos) << s;
  EXPECT_NE(s.find("/-CEQ----|\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\\-LOR----|\n"), std::string::npos) << s;
  EXPECT_NE(s.find("/-NAME = [a]\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\\-LITN = [3 DATE]\n"), std::string::npos) << s;
  EXPECT_NE(s.find("['780979'X]\n"), std::string::npos) << s;
  EXPECT_NE(s.find("-LITN = [.]\n"), std::string::npos) << s;
  // Lines of a subtree sit 10 columns right of their parent.
  size_t land = s.find("--LAND");
  size_t lor = s.find("\\-LOR");
  // The column is the distance from the last line break before the match, as absolute positions in
  // the listing cannot be compared across lines.
  size_t landcol = land - s.rfind('\n', land) - 1;
  size_t lorcol = lor - s.rfind('\n', lor) - 1;
  EXPECT_EQ(lorcol, landcol + 10);

  EXPECT_EQ(Listing("HEAD", nullptr), "HEAD\n --<empty>\n");
  WhNode deep = WhName("a");
  // Thirty nots above the name give 31 levels, more than the listing draws. It must print the
  // overflow line in place of the deeper part.
  for (int i = 0; i < 30; i++) deep = WhOp(SQL_LNOT, {deep});
  Tree d(WhEncode(deep));
  ASSERT_EQ(d.rc, 0);
  EXPECT_NE(Listing(nullptr, d.root).find(" ... overflow in print_treenode ...\n"), std::string::npos);
}

TEST(Listing, CodeAndIndexNames) {
  EXPECT_STREQ(treecode(221), "-LAND---");
  EXPECT_STREQ(treecode(1), "-NAME = ");
  EXPECT_STREQ(treecode(70), "-SAME---");
  // A code without a name prints its number with three digits, and 561 is the last one accepted.
  // Codes outside the range, below 0 as well, give one fixed text.
  EXPECT_STREQ(treecode(28), "-CODE028");
  EXPECT_STREQ(treecode(400), "-CODE400");
  EXPECT_STREQ(treecode(561), "-CODE561");
  EXPECT_STREQ(treecode(562), "-BADCODE-");
  EXPECT_STREQ(treecode(-1), "-BADCODE-");
  EXPECT_STREQ(whidxtype(0, 0), "SBM");
  EXPECT_STREQ(whidxtype(1, 1), "SBM");
  EXPECT_STREQ(whidxtype(2, 0), "SBT");
  // For type 3 the second argument chooses between two names, while an unknown type gives question
  // marks.
  EXPECT_STREQ(whidxtype(3, 0), "GBT");
  EXPECT_STREQ(whidxtype(3, 1), "FBT");
  EXPECT_STREQ(whidxtype(4, 0), "???");
}

}  // namespace whsay_test
