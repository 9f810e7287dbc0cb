// The reader of the transport form: envelopes, redirection, leaf payloads,
// native numbers, symbolic user values, and clauses that are cut short,
// overlong or malformed.
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "ac.h"
#include "qvgcb.h"
#include "tkbits.h"
#include "tkwire.h"
#include "whtest.h"

namespace whlin_test {

using namespace whtest;

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new WhEnv);

using testkit::BitsOf;

// Reads from a heap block of exactly the clause's size, so that a read past
// the received bytes is caught by the address sanitizer.
hs_int32_t ReadExact(const std::string& bytes, size_t n, SQLOP** root) {
  // An empty clause still gets a one-byte block, so the reader is handed a real pointer with
  // length 0 and has to refuse it by the length alone.
  std::unique_ptr<char[]> buf(new char[n ? n : 1]);
  memcpy(buf.get(), bytes.data(), n);
  return wh_getatree(buf.get(), (int64_t)n, root);
}

// One clause goes through five envelopes and must come back as the same tree each time. Comparing
// the rendered text covers shape, names and literals at once, so a new envelope variant needs only
// one more row.
TEST(Envelope, ReadInPlaceAndRedirected) {
  WhNode clause = WhOp(SQL_LAND, {Eq(WhName("a"), WhNum(1)), Eq(WhName("b"), WhText("x"))});
  const std::string want = "((a=1) and (b='x'))";
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"0006 in place", WhEncode(clause)},
      {"0009 in place", WhEncode(clause, V9())},
      {"0006 to inner 0009", testkit::WhRedirect(0, 40, clause, V9())},
      {"0006 to inner 0006", testkit::WhRedirect(0, 8, clause, WhEnvelope{})},
      {"far redirection", testkit::WhRedirect(0, 0x12345, clause, WhEnvelope{})},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t(c.bytes);
    // A failed read leaves no tree to render, so this has to stop the test before Text() is
    // called.
    ASSERT_EQ(t.rc, 0);
    EXPECT_EQ(t.Text(), want);
  }
}

// Only the sign of the word decides not_zul: -1 and INT32_MIN set it, while 0, 1 and 77 all leave
// it false.
TEST(Envelope, SemanticsWord) {
  WhNode clause = Eq(WhName("a"), WhNum(1));
  struct Case {
    int32_t word;
    bool sql;
  } cases[] = {{-1, true}, {INT32_MIN, true}, {0, false}, {1, false}, {77, false}};
  for (const Case& c : cases) {
    WhEnvelope e;
    e.semword = c.word;
    Tree t(WhEncode(clause, e), nullptr, true);
    ASSERT_EQ(t.rc, 0);
    EXPECT_EQ(t.h.not_zul, c.sql) << c.word;
    EXPECT_EQ(t.h.lin.format, 6);
    EXPECT_EQ(t.h.lin.native, 1);
  }
  // The semantics word of a redirected clause is the outer one.
  Tree r(testkit::WhRedirect(-1, 16, clause, V9()), nullptr, true);
  ASSERT_EQ(r.rc, 0);
  EXPECT_TRUE(r.h.not_zul);
  // The format comes from the inner envelope even though the semantics word comes from the outer
  // one: the outer word is -1, the inner clause is "0009", and the handle reports not_zul together
  // with format 9.
  EXPECT_EQ(r.h.lin.format, 9);
  WhEnvelope e9 = V9();
  e9.cei = 20;
  Tree n(WhEncode(clause, e9), nullptr, true);
  ASSERT_EQ(n.rc, 0);
  // The cei put into the "0009" envelope has to reach the handle unchanged.
  EXPECT_EQ(n.h.lin.targ_cei, 20);
}

// The closing tag is compared over five bytes, the last being a zero byte. The two explicit
// lengths of 5 take in that zero, which a plain string literal would drop. "0006 " therefore has
// the right digits and is still refused for its fifth byte, and "00" is simply too short.
TEST(Envelope, ClosingTagMustMatch) {
  WhNode clause = WhOp(SQL_LOR, {Eq(WhName("a"), WhNum(1)), Eq(WhName("b"), WhText("x"))});
  struct Case {
    int ver;
    std::string close;
  } cases[] = {
      {6, std::string("0009", 5)}, {9, std::string("0006", 5)}, {6, "0006 "}, {6, ""}, {6, "00"}};
  // The pool holds enough pairs for the clause before the count is taken.
  {
    Tree warm(WhEncode(clause));
    ASSERT_EQ(warm.rc, 0);
  }
  for (const Case& c : cases) {
    WhEnvelope e;
    e.ver = c.ver;
    e.closetag = c.close;
    int64_t before = FreePairs();
    // The non-null start value proves that the reader itself clears the root on failure; starting
    // from nullptr would let an untouched root pass.
    SQLOP* root = (SQLOP*)0x1;
    std::string bytes = WhEncode(clause, e);
    EXPECT_EQ(ReadExact(bytes, bytes.size(), &root), WH_RC_FORM) << c.close;
    EXPECT_EQ(root, nullptr);
    // Nodes built before the closing tag was reached must have gone back. The exact count can be
    // demanded only because the read above already grew the pool; a chunk added here would change
    // the number.
    EXPECT_EQ(FreePairs(), before);
  }
  std::string bad = WhEncode(clause);
  // Bytes 4 to 7 hold the digits of the opening tag, so this turns "0006" into a version the
  // reader doesn't take while the rest of the clause stays intact.
  memcpy(&bad[4], "0007", 4);
  SQLOP* root = nullptr;
  EXPECT_EQ(ReadExact(bad, bad.size(), &root), WH_RC_FORM);
}

// The edge cases of the form, one table.
TEST(Leaves, EdgeCases) {
  WhEnvelope sun;
  sun.platform = "SUN 4";
  sun.os = "Solaris";
  WhEnvelope sun9 = sun;
  sun9.ver = 9;
  // Differs from sun only in the letter case of the system name. That is enough for the reader to
  // ignore the native double and take the transport one.
  WhEnvelope suncase = sun;
  suncase.os = "SOLARIS";
  // The two forms of the number deliberately disagree, 1.5 in transport form and 2.5 native, so
  // the value read tells which of them the reader used.
  WhNode twonums = WhNum(1.5);
  twonums.native = 2.5;
  WhNode fnam = Leaf(SQL_FNAM);
  fnam.name = "myFmt";
  WhNode func = Leaf(SQL_FUNC);
  func.name = "upCase";
  WhNode c28 = WhText("ab");
  // Code 28 comes back as an ordinary SQL_LITC, but with the low bit of nodeflags set on the
  // literal and on its parent.
  c28.code = 28;
  // The letter z is no hex digit, so the escape ends at \x01 and the text is three bytes long. The
  // middle byte must survive the reading as it is.
  WhNode c29 = WhText("a\x01z");
  c29.code = 29;
  WhNode setn = Leaf(SQL_SETN);
  setn.setwidth = 8;
  setn.nums = {1, -2.5, 1e10};
  WhNode setc = Leaf(SQL_SETC);
  // Three characters per element are stored at a stride of four, one byte more for the terminating
  // zero.
  setc.setwidth = 3;
  setc.strs = {"abc", "", "x"};
  WhNode fmt = Leaf(SQL_FMT);
  fmt.name = "DATE";
  fmt.wid = 9;
  fmt.ndec = 2;
  WhNode name = WhName("Col", 12, 4);
  name.offset = 160;
  WhNode name9 = name;
  // These bytes stand ahead of the name in the "0009" form. The reader has to step over them by
  // their stated length, or every later field would be read from the wrong place.
  name9.prefix = "skipped bytes";
  WhNode miss = WhNum(0);
  // The missing values are NaN patterns, and a NaN compares unequal even to itself, so the checks
  // for '.' and 'A' compare bits and not doubles.
  miss.missing = '.';
  WhNode missa = WhNum(0);
  missa.missing = 'A';
  WhNode date = WhNum(20000);
  date.datetype = 1;

  struct Case {
    const char* name;
    std::string bytes;
    std::function<void(SQLOP*)> check;
  } cases[] = {
      {"0006 LITC len 1 is empty", WhEncode(WhText("")),
       [](SQLOP* n) {
         EXPECT_EQ(n->code, SQL_LITC);
         // The "0006" length word is one more than the text, so empty text travels as length 1 and
         // must be stored as 0.
         EXPECT_EQ(n->u.cleaf.leng, 0);
         // Short text lives in the node's own buffer, and c must point there. Whether c equals
         // string is also what tells the release whether there is separate storage to free.
         EXPECT_EQ(n->u.cleaf.c, n->u.cleaf.string);
       }},
      {"0006 LITC 46 chars in the node", WhEncode(WhText(std::string(46, 'q'))),
       [](SQLOP* n) {
         EXPECT_EQ(n->u.cleaf.leng, 46);
         EXPECT_EQ(n->u.cleaf.c, n->u.cleaf.string);
       }},
      {"0006 LITC len 48 own storage", WhEncode(WhText(std::string(47, 'q'))),
       [](SQLOP* n) {
         // With 47 characters the "0006" length word is 48, and that already moves the text out of
         // the node. The row above, with 46 characters and length word 47, is the last that stays
         // inside.
         EXPECT_EQ(n->u.cleaf.leng, 47);
         EXPECT_NE(n->u.cleaf.c, n->u.cleaf.string);
         EXPECT_EQ(std::string(n->u.cleaf.c, 47), std::string(47, 'q'));
       }},
      {"0009 LITC 47 in the node", WhEncode(WhText(std::string(47, 'r')), V9()),
       [](SQLOP* n) {
         // "0009" counts the text itself, so the same 47 characters that need their own storage in
         // "0006" still fit in the node here; 48 is the first length to move out.
         EXPECT_EQ(n->u.cleaf.leng, 47);
         EXPECT_EQ(n->u.cleaf.c, n->u.cleaf.string);
         EXPECT_EQ(std::string(n->u.cleaf.c, 47), std::string(47, 'r'));
       }},
      {"0009 LITC 48 own storage", WhEncode(WhText(std::string(48, 'r')), V9()),
       [](SQLOP* n) {
         EXPECT_EQ(n->u.cleaf.leng, 48);
         EXPECT_NE(n->u.cleaf.c, n->u.cleaf.string);
       }},
      {"transport double elsewhere", WhEncode(twonums),
       [](SQLOP* n) { EXPECT_EQ(n->u.nleaf.nbr, 1.5); }},
      {"native double from SUN 4 Solaris", WhEncode(twonums, sun),
       [](SQLOP* n) { EXPECT_EQ(n->u.nleaf.nbr, 2.5); }},
      {"native double in 0009", WhEncode(twonums, sun9),
       [](SQLOP* n) { EXPECT_EQ(n->u.nleaf.nbr, 2.5); }},
      {"names compared exactly", WhEncode(twonums, suncase),
       [](SQLOP* n) { EXPECT_EQ(n->u.nleaf.nbr, 1.5); }},
      {"missing value", WhEncode(miss),
       [](SQLOP* n) { EXPECT_EQ(BitsOf(n->u.nleaf.nbr), 0xFFFFFE0000000000ull); }},
      {"special missing value", WhEncode(missa),
       [](SQLOP* n) { EXPECT_EQ(BitsOf(n->u.nleaf.nbr), 0xFFFFFD0000000000ull); }},
      {"date type", WhEncode(date),
       [](SQLOP* n) {
         EXPECT_EQ(n->u.nleaf.nbr, 20000);
         EXPECT_EQ(n->u.nleaf.datetype, 1);
       }},
      {"FNAM as sent in 0006", WhEncode(fnam),
       [](SQLOP* n) { EXPECT_EQ(std::string(n->u.vleaf.name, n->u.vleaf.namelen), "myFmt"); }},
      {"FNAM upper-cased in 0009", WhEncode(fnam, V9()),
       [](SQLOP* n) { EXPECT_EQ(std::string(n->u.vleaf.name, n->u.vleaf.namelen), "MYFMT"); }},
      {"FUNC upper-cased in 0006", WhEncode(func),
       [](SQLOP* n) { EXPECT_EQ(std::string(n->u.func.name, n->u.func.namelen), "UPCASE"); }},
      {"FUNC upper-cased in 0009", WhEncode(func, V9()),
       [](SQLOP* n) { EXPECT_EQ(std::string(n->u.func.name, n->u.func.namelen), "UPCASE"); }},
      {"NAME fields", WhEncode(name),
       [](SQLOP* n) {
         // A column name keeps its letter case in both versions, unlike a FUNC name, which is
         // upper-cased in both, and an FNAM name, which is upper-cased only in "0009".
         EXPECT_EQ(std::string(n->u.vleaf.name, n->u.vleaf.namelen), "Col");
         EXPECT_EQ(n->u.vleaf.leng, 12);
         EXPECT_EQ(n->u.vleaf.offset, 160);
         EXPECT_EQ(n->u.vleaf.nvar0, 4);
       }},
      {"NAME fields in 0009", WhEncode(name9, V9()),
       [](SQLOP* n) {
         EXPECT_EQ(std::string(n->u.vleaf.name, n->u.vleaf.namelen), "Col");
         EXPECT_EQ(n->u.vleaf.nvar0, 4);
       }},
      {"FMT", WhEncode(fmt),
       [](SQLOP* n) {
         EXPECT_EQ(std::string(n->u.fmt.name, n->u.fmt.namelen), "DATE");
         EXPECT_EQ(n->u.fmt.wid, 9);
         EXPECT_EQ(n->u.fmt.ndec, 2);
       }},
      {"code 28 in 0006", WhEncode(WhOp(SQL_CEQ, {WhName("u"), c28})),
       [](SQLOP* n) {
         SQLOP* l = get_child(n, 1);
         EXPECT_EQ(l->code, SQL_LITC);
         EXPECT_EQ(std::string(l->u.cleaf.c, (size_t)l->u.cleaf.leng), "ab");
         EXPECT_EQ(l->nodeflags & 1, 1);
         // The flag climbs from the literal to the comparison above it, but must not spread
         // sideways to the name, which is child 0.
         EXPECT_EQ(n->nodeflags & 1, 1);
         EXPECT_EQ(get_child(n, 0)->nodeflags & 1, 0);
       }},
      {"code 29 in 0006", WhEncode(c29),
       [](SQLOP* n) {
         EXPECT_EQ(n->code, SQL_LITC);
         EXPECT_EQ(std::string(n->u.cleaf.c, (size_t)n->u.cleaf.leng), "a\x01z");
         EXPECT_EQ(n->nodeflags, 0);
       }},
      {"SETN in 0006", WhEncode(setn),
       [](SQLOP* n) {
         EXPECT_EQ(n->u.setleaf.len, 8);
         // The count has to be right before the elements are read, or the lines below would index
         // past the array.
         ASSERT_EQ(n->u.setleaf.num, 3);
         const double* d = (const double*)n->u.setleaf.p;
         EXPECT_EQ(d[0], 1);
         EXPECT_EQ(d[1], -2.5);
         EXPECT_EQ(d[2], 1e10);
       }},
      {"SETC in 0006", WhEncode(setc),
       [](SQLOP* n) {
         EXPECT_EQ(n->u.setleaf.len, 3);
         ASSERT_EQ(n->u.setleaf.num, 3);
         // Elements start at 0, 4 and 8: "abc" with its zero fills the first four bytes, the empty
         // string only has a zero at 4, and "x" begins at 8. The len field still reports the width
         // without the zero, 3.
         const char* p = (const char*)n->u.setleaf.p;
         EXPECT_STREQ(p, "abc");
         EXPECT_STREQ(p + 4, "");
         EXPECT_STREQ(p + 8, "x");
       }},
      {"type word", WhEncode(WhOp(SQL_CEQ, {WhName("a"), WhText("xyz")})),
       [](SQLOP* n) { EXPECT_EQ(get_child(n, 1)->type, 3); }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    SQLOP* root = nullptr;
    ASSERT_EQ(ReadExact(c.bytes, c.bytes.size(), &root), 0);
    ASSERT_NE(root, nullptr);
    c.check(root);
    // An ASSERT that fails inside a check returns from that lambda only, so the tree is released
    // here in either case.
    EXPECT_EQ(free_tree(&root, nullptr), 0);
  }
}

// The 8-byte key must order by plain byte comparison just as the doubles order by value. The
// values rise from -1e70 to 1e70, and each key has to be greater than the one before it.
TEST(Leaves, CollatableNumbersOrderAsNumbers) {
  // Within the range of the transport form (about 7.2e75).
  const double values[] = {-1e70, -2, -1, -0.5, 0, 0.25, 1, 2, 1e70};
  std::string prev;
  for (double v : values) {
    Tree t(WhEncode(WhNum(v)));
    ASSERT_EQ(t.rc, 0);
    // The explicit length matters because a key may contain zero bytes. The comparison of
    // std::string treats its bytes as unsigned, as memcmp does.
    std::string key((const char*)t.root->u.nleaf.nbr_collatable, 8);
    if (!prev.empty()) {
      EXPECT_LT(prev, key) << v;
    }
    prev = key;
  }
  WhNode m = WhNum(0);
  m.missing = '.';
  Tree t(WhEncode(m));
  std::string key((const char*)t.root->u.nleaf.nbr_collatable, 8);
  Tree low(WhEncode(WhNum(-1e70)));
  // A missing value sorts below even the lowest number of the list above.
  EXPECT_LT(key, std::string((const char*)low.root->u.nleaf.nbr_collatable, 8));
  // Negative zero collates as zero.
  Tree z(WhEncode(WhNum(0)));
  WhNode nz = WhNum(-0.0);
  // The native field together with the SUN 4 envelope makes the reader take this very double, so
  // the negative sign really arrives and the key has to cancel it.
  nz.native = -0.0;
  WhEnvelope sun;
  sun.platform = "SUN 4";
  sun.os = "Solaris";
  Tree mz(WhEncode(nz, sun));
  EXPECT_EQ(memcmp(z.root->u.nleaf.nbr_collatable, mz.root->u.nleaf.nbr_collatable, 8), 0);
}

// Each code is read once in each version. The "0006" read proves that the node is well formed, so
// the refusal in "0009" can only come from the code.
TEST(Leaves, CodesOnlyOf0006AreRefusedIn0009) {
  for (int code : {28, 29, 30, 31}) {
    WhNode n = WhText("ab");
    n.code = code;
    // These two codes are built as leaves with a width and no elements, in place of the text node
    // used for 28 and 29.
    if (code >= 30) {
      n = Leaf(code);
      n.setwidth = 2;
    }
    Tree ok(WhEncode(n));
    EXPECT_EQ(ok.rc, 0) << code;
    Tree bad(WhEncode(n, V9()));
    EXPECT_EQ(bad.rc, WH_RC_FORM) << code;
    EXPECT_EQ(bad.root, nullptr);
  }
  // These codes are refused even in "0006". Standing as the second child, each is met when part of
  // the tree has already been built.
  for (int code : {7, 12, 13, 14, 16, 17, 18, 20, 22, 23, 24, 25, 27, 32, 33, 35}) {
    Tree t(WhEncode(Eq(WhName("a"), Leaf(code))));
    EXPECT_EQ(t.rc, WH_RC_FORM) << code;
  }
}

// Every clause cut short is refused, whatever byte it ends at, and nothing
// past the received bytes is read.
TEST(BadInput, EveryTruncationIsRefused) {
  WhNode setn = Leaf(SQL_SETN);
  setn.nums = {1, 2};
  WhNode setc = Leaf(SQL_SETC);
  setc.setwidth = 4;
  setc.strs = {"ab", "cd"};
  WhNode fmt = Leaf(SQL_FMT);
  fmt.name = "F";
  // The clause mixes number, text, format and both kinds of set leaf, so that the cut falls at
  // some point inside each of their payloads as well as between nodes.
  WhNode clause = WhOp(SQL_LAND, {Eq(WhName("a"), WhNum(1)), WhOp(SQL_IN, {WhName("b"), setn}),
                                  WhOp(SQL_IN, {WhName("c"), setc}), Eq(WhText("xyz"), fmt)});
  WhNode clause9 = WhOp(SQL_LAND, {Eq(WhName("a"), WhNum(1)), Eq(WhText("xyz"), fmt)});
  for (const std::string& bytes :
       {WhEncode(clause), WhEncode(clause9, V9()), testkit::WhRedirect(0, 12, clause9, V9())}) {
    int64_t before = FreePairs();
    // The lengths run from 0 up to one byte short of the whole. The full read after the loop shows
    // that the bytes were good and that only the cut made them fail.
    for (size_t n = 0; n < bytes.size(); n++) {
      SQLOP* root = nullptr;
      ASSERT_EQ(ReadExact(bytes, n, &root), WH_RC_FORM) << n;
      ASSERT_EQ(root, nullptr);
    }
    SQLOP* root = nullptr;
    ASSERT_EQ(ReadExact(bytes, bytes.size(), &root), 0);
    EXPECT_EQ(free_tree(&root, nullptr), 0);
    // The pool may have grown by whole chunks during the reads, so the free count can rise but
    // must not fall.
    EXPECT_GE(FreePairs(), before);
    EXPECT_TRUE(AllFree());
  }
}

TEST(BadInput, LengthsCountsAndNames) {
  // Builds a node whose length word and payload are set by hand, so that lengths and counts can
  // contradict the bytes that follow them.
  auto raw = [](int32_t code, int32_t len, const std::string& payload) {
    WhNode n;
    n.code = code;
    n.len = len;
    n.payload = payload;
    return n;
  };
  // Strings the values together as four-byte words, high byte first: 1000 becomes 00 00 03 E8.
  auto be = [](std::initializer_list<int32_t> v) {
    std::string s;
    for (int32_t x : v) testkit::PutBE32(&s, x);
    return s;
  };
  WhNode longname = WhName(std::string(33, 'n'));
  WhNode name32 = WhName(std::string(32, 'n'));
  WhNode setc = Leaf(SQL_SETC);
  setc.setwidth = 2;
  setc.strs = {"ab", "abc"};
  // `levels` negations above a name: their heads go in front of the root.
  auto nested = [](int levels) {
    // The encoded root starts at offset 25. Each inserted head is three words, the code, a child
    // count of 1 and a zero, so every negation takes the next node as its only child. All heads
    // are alike, so their order doesn't matter.
    std::string bytes = WhEncode(WhName("a"));
    std::string heads;
    for (int i = 0; i < levels; i++) {
      testkit::PutBE32(&heads, SQL_LNOT);
      testkit::PutBE32(&heads, 1);
      testkit::PutBE32(&heads, 0);
    }
    return bytes.insert(25, heads);
  };
  WhNode big = WhOp(SQL_LOR, {WhName("a")});
  // Claims 2147483647 children where one follows. The reader has to refuse the count for want of
  // bytes and not start working through it.
  big.len = 0x7FFFFFFF;
  WhNode neg = WhOp(SQL_LOR, {WhName("a")});
  neg.len = -1;

  // Some numbers sit where narrow arithmetic would go wrong. A SETN count of 0x10000000 times 8
  // bytes is 2^31, one more than a signed 32-bit size can hold, and code 70000 cut to 16 bits
  // would turn into 4464. Limits come in pairs: a name of 32 bytes passes and 33 fails,
  // WH_MAXDEPTH negations pass and one more fails.
  struct Case {
    const char* name;
    std::string bytes;
    hs_int32_t rc;
  } cases[] = {
      {"name of 32 bytes", WhEncode(name32), 0},
      {"name over 32 bytes", WhEncode(longname), WH_RC_FORM},
      {"name length past the end", WhEncode(raw(SQL_NAME, 0, be({1000}) + "abc")), WH_RC_FORM},
      {"negative name length", WhEncode(raw(SQL_FNAM, 0, be({-1}))), WH_RC_FORM},
      {"FUNC name over 32", WhEncode(raw(SQL_FUNC, 0, be({40}) + std::string(40, 'f'))), WH_RC_FORM},
      {"FMT name over 32", WhEncode(raw(SQL_FMT, 0, be({33}) + std::string(33, 'f') + be({1, 2}))),
       WH_RC_FORM},
      {"SETC string over its width", WhEncode(setc), WH_RC_FORM},
      {"SETC string without end", WhEncode(raw(SQL_SETC, 0, be({8, 1}) + "abc")), WH_RC_FORM},
      {"SETC negative width", WhEncode(raw(SQL_SETC, 0, be({-1, 1}) + std::string(1, '\0'))),
       WH_RC_FORM},
      {"SETC width too large", WhEncode(raw(SQL_SETC, 0, be({40000, 1}) + std::string(1, '\0'))),
       WH_RC_FORM},
      {"SETC negative count", WhEncode(raw(SQL_SETC, 0, be({2, -1}))), WH_RC_FORM},
      {"SETC count past the end", WhEncode(raw(SQL_SETC, 0, be({2, 1000000}) + std::string(4, '\0'))),
       WH_RC_FORM},
      {"SETN negative count", WhEncode(raw(SQL_SETN, 0, be({8, -3}))), WH_RC_FORM},
      {"SETN count past the end", WhEncode(raw(SQL_SETN, 0, be({8, 0x10000000}))), WH_RC_FORM},
      {"0006 LITC len 0", WhEncode(raw(SQL_LITC, 0, "")), WH_RC_FORM},
      {"0006 LITC negative len", WhEncode(raw(SQL_LITC, -5, "")), WH_RC_FORM},
      {"0006 LITC len past the end", WhEncode(raw(SQL_LITC, 5000, "abc")), WH_RC_FORM},
      {"0009 LITC negative length", WhEncode(raw(SQL_LITC, 0, be({0, -2})), V9()), WH_RC_FORM},
      {"0009 negative skip", WhEncode(raw(SQL_LITC, 0, be({-4, 1}) + "a"), V9()), WH_RC_FORM},
      {"0009 skip past the end", WhEncode(raw(SQL_NAME, 0, be({100000})), V9()), WH_RC_FORM},
      {"negative child count", WhEncode(neg), WH_RC_FORM},
      {"child count past the end", WhEncode(big), WH_RC_FORM},
      {"code past 16 bits", WhEncode(raw(70000, 0, "")), WH_RC_FORM},
      {"negative code", WhEncode(raw(-3, 0, "")), WH_RC_FORM},
      {"nesting too deep", nested(WH_MAXDEPTH + 1), WH_RC_FORM},
      {"deepest nesting taken", nested(WH_MAXDEPTH), 0},
      {"redirection past the end", testkit::WhRedirect(0, 0x100, WhName("a"), WhEnvelope{}).substr(0, 40),
       WH_RC_FORM},
      {"empty buffer", "", WH_RC_FORM},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    SQLOP* root = nullptr;
    EXPECT_EQ(ReadExact(c.bytes, c.bytes.size(), &root), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(root, nullptr);
      EXPECT_TRUE(AllFree());
    }
    // Releasing through a null root returns 0, so the same line serves both the refused and the
    // accepted cases.
    EXPECT_EQ(free_tree(&root, nullptr), 0);
  }
  SQLOP* root = (SQLOP*)0x1;
  // Bad input, a null buffer or a negative length, counts as a malformed clause and clears the
  // root. A missing place for the result is a wrong call and gets WH_RC_INVALID instead.
  EXPECT_EQ(wh_getatree(nullptr, 10, &root), WH_RC_FORM);
  EXPECT_EQ(root, nullptr);
  EXPECT_EQ(wh_getatree("x", -1, &root), WH_RC_FORM);
  EXPECT_EQ(wh_getatree("x", 1, nullptr), WH_RC_INVALID);
  EXPECT_EQ(get_whclause(nullptr, "x", 1, nullptr, &root), WH_RC_INVALID);
}

// ------------------------------------------------------------- symbols
struct Conn {
  QVDGCB gcb{};
  // User and group are padded with blanks to eight bytes; the resolved literals come out without
  // the padding, as 'ALICE' and 'STAFF'.
  explicit Conn(const char* user = "ALICE   ", const char* group = "STAFF   ") {
    // The token made here is what the symbols are resolved from. An ASSERT can't be used in a
    // constructor, since it expands to a return with a value expression, so this is an EXPECT.
    EXPECT_EQ(acupncr(user, group, &gcb.user_token), 0);
  }
};

TEST(Symbols, ResolvedForTheConnection) {
  Conn conn;
  Tree t(WhEncode(Eq(WhName("owner"), WhText("@RYXOUSR")), V9()), &conn.gcb);
  ASSERT_EQ(t.rc, 0);
  SQLOP* lit = get_child(t.root, 1);
  EXPECT_EQ(std::string(lit->u.cleaf.c, (size_t)lit->u.cleaf.leng), "ALICE");
  EXPECT_EQ(lit->nodeflags & 1, 1);
  EXPECT_EQ(t.root->nodeflags & 1, 1);
  // The symbol is eight bytes and the name only five, so writing the name over it would leave
  // "USR" in bytes 5 to 7 unless the rest of the buffer is cleared.
  for (size_t i = 5; i < 48; i++) EXPECT_EQ(lit->u.cleaf.string[i], 0) << i;
  EXPECT_EQ(t.Text(), "(owner='ALICE')");
}

// A symbol is resolved on either side of a comparison, in a list made of text literals only, and
// as the root. In other places a known symbol makes the whole clause fail, while text that merely
// starts with @ stays an ordinary literal.
TEST(Symbols, WhereTheyMayStand) {
  Conn conn;
  WhNode set = WhOp(SQL_SET, {WhText("@RYXOGRP"), WhText("bob")});
  WhNode mixed = WhOp(SQL_SET, {WhText("@RYXOGRP"), WhNum(1)});
  // Eight characters and 40 blanks make 48 bytes, the first length kept outside the node. It is
  // put under LIKE, where a recognised symbol would be refused, so rc 0 shows that it was never
  // taken for one.
  WhNode at48 = WhText("@RYXOUSR" + std::string(40, ' '));
  WhNode at2 = WhText("@R");
  struct Case {
    const char* name;
    WhNode clause;
    hs_int32_t rc;
    // Null where the clause is refused, and also where only the return code is checked.
    const char* text;
  } cases[] = {
      {"under CGT", WhOp(SQL_CGT, {WhName("a"), WhText("@RYXOUSR")}), 0, "(a>'ALICE')"},
      {"under CNE", WhOp(SQL_CNE, {WhText("@RYXOSPEC"), WhName("a")}), 0, "('FALSE' not = a)"},
      {"in a list of literals", WhOp(SQL_IN, {WhName("g"), set}), 0, "g in ('STAFF', 'bob')"},
      {"in a mixed list", WhOp(SQL_IN, {WhName("g"), mixed}), WH_RC_SYMBOL, nullptr},
      {"under LIKE", WhOp(SQL_LIKE, {WhName("a"), WhText("@RYXOUSR")}), WH_RC_SYMBOL, nullptr},
      {"under CTEQ", WhOp(SQL_CTEQ, {WhName("a"), WhText("@RYXOUSR")}), WH_RC_SYMBOL, nullptr},
      {"as the root", WhText("@RYXOUSR"), 0, "'ALICE'"},
      {"not a symbol", Eq(WhName("a"), WhText("@NOSUCH")), 0, "(a='@NOSUCH')"},
      {"too short to be one", Eq(WhName("a"), at2), 0, "(a='@R')"},
      {"48 bytes not offered", WhOp(SQL_LIKE, {WhName("a"), at48}), 0, nullptr},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t before = FreePairs();
    Tree t(WhEncode(c.clause, V9()), &conn.gcb);
    EXPECT_EQ(t.rc, c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(t.root, nullptr);
      EXPECT_GE(FreePairs(), before);
      EXPECT_TRUE(AllFree());
    } else if (c.text) {
      EXPECT_EQ(t.Text(), c.text);
    }
  }
}

TEST(Symbols, RefusedWithoutAConnectionOrAUser) {
  WhNode clause = Eq(WhName("a"), WhText("@RYXOUSR"));
  Tree nogcb(WhEncode(clause, V9()));
  EXPECT_EQ(nogcb.rc, WH_RC_SYMBOL);
  // Reading through a handle doesn't stand in for the connection: without a gcb the symbol is
  // still refused.
  Tree handle(WhEncode(clause, V9()), nullptr, true);
  EXPECT_EQ(handle.rc, WH_RC_SYMBOL);
  Tree special(WhEncode(Eq(WhName("a"), WhText("@RYXOSPEC")), V9()));
  EXPECT_EQ(special.rc, WH_RC_SYMBOL);
  // A literal that names no symbol stays as it is.
  Tree plain(WhEncode(Eq(WhName("a"), WhText("@home")), V9()));
  ASSERT_EQ(plain.rc, 0);
  EXPECT_EQ(plain.Text(), "(a='@home')");
  // A token that cannot be read.
  Conn conn;
  // The token was valid when Conn was built. Overwriting its bytes makes the lookup of the user
  // fail, and the clause must then be refused and not read with the symbol left as text.
  memset(conn.gcb.user_token.tok, 0xEE, sizeof conn.gcb.user_token.tok);
  Tree bad(WhEncode(clause, V9()), &conn.gcb);
  EXPECT_EQ(bad.rc, WH_RC_SYMBOL);
  // "0006" literals are never offered.
  Conn ok;
  Tree v6(WhEncode(clause), &ok.gcb);
  ASSERT_EQ(v6.rc, 0);
  EXPECT_EQ(v6.Text(), "(a='@RYXOUSR')");
}

}  // namespace whlin_test
