// The registry's tables, name lookups and handles, and calls through them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../ssup/vvtest.h"
#include "fnc.h"
#include "fnctest.h"
#include "xf.h"
#include "zfm.h"
#include "zfmt.h"

namespace xfname_test {

// Takes exactly n bytes, blanks and zero bytes included, so padding is compared as well. The name
// must have n readable bytes.
std::string Padded(const char* name, size_t n) { return std::string(name, n); }

TEST(XfTables, RowsAreSortedCountedAndTerminated) {
  int nf = 0;
  while (fnc_table[nf].name[0] != ' ') ++nf;
  // The walk stops at the first blank name, so this fails both when a row is missing and when the
  // terminator sits at another index than XF_NFNC.
  EXPECT_EQ(nf, XF_NFNC);
  for (int i = 0; i < XF_NFNC; ++i) {
    const FNCTBL_ENT& e = fnc_table[i];
    EXPECT_EQ(e.name[8], '\0') << i;
    EXPECT_EQ(strlen(e.input), 8u) << e.name;
    EXPECT_EQ(strlen(e.result), 8u) << e.name;
    // Strictly less, so a repeated name fails too. The comparison runs over all eight padded
    // characters: "LOG10   " comes before "LOG2    " because '1' is below '2'.
    if (i > 0) {
      EXPECT_LT(memcmp(fnc_table[i - 1].name, e.name, 8), 0) << e.name;
    }
    // A row has a handler exactly when it does not say it has none.
    EXPECT_EQ(e.entpt == nullptr, (e.fdesc & XF_NOHANDLER) != 0) << e.name;
    // Call routines end in "$" and have a blank result.
    EXPECT_EQ((e.fdesc & XF_CALLRTN) != 0, e.result[0] == ' ') << e.name;
  }
  const FNCTBL_ENT& ft = fnc_table[XF_NFNC];
  EXPECT_EQ(Padded(ft.name, 8), "        ");
  EXPECT_EQ(ft.entpt, nullptr);
  // The fields are joined with OR, so a single nonzero one makes the check fail.
  EXPECT_EQ(ft.min | ft.max | ft.fdesc | ft.fargi, 0);

  // The format table is walked the same way, but with names of nine characters: a leading "@"
  // marks an informat, and a "$" first or after the "@" marks a character row.
  int nm = 0;
  while (fmt_table[nm].name[0] != ' ') ++nm;
  EXPECT_EQ(nm, XF_NFMT);
  for (int i = 0; i < XF_NFMT; ++i) {
    const FMTTBL_ENT& e = fmt_table[i];
    EXPECT_EQ(e.name[9], '\0') << i;
    if (i > 0) {
      EXPECT_LT(memcmp(fmt_table[i - 1].name, e.name, 9), 0) << e.name;
    }
    EXPECT_NE(e.entpt, nullptr) << e.name;
    EXPECT_LE(e.minw, e.maxw) << e.name;
    // Numeric rows are right-aligned, character rows and the word formats not.
    const bool chr = e.name[0] == '$' || (e.name[0] == '@' && e.name[1] == '$');
    const bool word = memcmp(e.name, "WORDF", 5) == 0 || memcmp(e.name, "WORDS", 5) == 0;
    EXPECT_EQ(e.just, chr || word ? 0 : 1) << e.name;
  }
  EXPECT_EQ(Padded(fmt_table[XF_NFMT].name, 9), "         ");
}

// Rows whose attributes are easy to get wrong when copying the table.
TEST(XfTables, KnownRows) {
  // row counts from 1, as the low part of a handle does, so row 16 is fnc_table[15].
  struct Fnc {
    int row;
    const char* name;
    int min, max;
    long fdesc, fargi;
    bool handler;
  };
  // fargi packs one type code per argument, three bits each from the low end, with 1 for a number
  // and 2 for a character value. SUBSTRN's 0x4a is 1 001 010 in binary: character, number, number.
  // TRANWRD's 0x92 is 10 010 010, three character values.
  const Fnc fncs[] = {
      {1, "ABS     ", 1, 1, 0x800, 0x1, true},     {13, "BYTE    ", 1, 1, 0x82, 0x1, true},
      {16, "COLLATE ", 1, 3, 0x20a, 0x49, true},   {81, "LAG     ", 2, 2, 0x240e, 0x18, false},
      {87, "LOG10   ", 1, 1, 0x800, 0x1, true},    {88, "LOG2    ", 1, 1, 0x800, 0x1, true},
      {119, "RANUNI$ ", 2, 2, 0x1, 0x2d, true},    {140, "SUBSTRN ", 2, 3, 0x12, 0x4a, true},
      {148, "TRANWRD ", 3, 3, 0xa, 0x92, true},   {160, "ZIPSTATE", 1, 1, 0xa, 0x2, true},
      {72, "INTNX   ", 3, 4, 0x0, 0x44a, true},    {79, "KURTOSIS", 4, 0, 0x0, 0x1249, true},
  };
  for (const Fnc& f : fncs) {
    const FNCTBL_ENT& e = fnc_table[f.row - 1];
    EXPECT_EQ(Padded(e.name, 8), f.name) << f.row;
    EXPECT_EQ(e.min, f.min) << f.name;
    EXPECT_EQ(e.max, f.max) << f.name;
    EXPECT_EQ(e.fdesc, f.fdesc) << f.name;
    EXPECT_EQ(e.fargi, f.fargi) << f.name;
    EXPECT_EQ(e.entpt != nullptr, f.handler) << f.name;
  }
  // Handlers have different signatures, so they are brought to the table's one pointer type before
  // the comparison.
  EXPECT_EQ(fnc_table[15].entpt, (u_igfptr)(void (*)(void))fnccoll);
  EXPECT_EQ(fnc_table[0].entpt, (u_igfptr)(void (*)(void))fncabs);

  struct Fmt {
    int row;
    const char* name;
    FATTRSTR a;
    u_igfptr rtn;
  };
  const Fmt fmts[] = {
      {1, "$        ", {1, 32767, 1, 0, 0, 0, 0, 272}, (u_igfptr)(void (*)(void))zfmc},
      {23, "@BEST    ", {1, 32, 12, 1, 0, 31, 0, 0}, (u_igfptr)(void (*)(void))wzifmn},
      {30, "@DATETIME", {3, 40, 18, 1, 0, 39, 0, 0}, (u_igfptr)(void (*)(void))zifmdtm},
      {59, "BEST     ", {1, 32, 12, 1, 0, 31, 0, 32}, (u_igfptr)(void (*)(void))zfmb},
      {109, "ZD       ", {1, 32, 1, 1, 0, 31, 0, 520}, (u_igfptr)(void (*)(void))wzfmzd},
  };
  for (const Fmt& f : fmts) {
    const FMTTBL_ENT& e = fmt_table[f.row - 1];
    EXPECT_EQ(Padded(e.name, 9), f.name) << f.row;
    // The attributes are compared as one block, so a value that slipped into a neighbouring field
    // is found too. The BEST row, for example, stands for widths from 1 to 32 with 12 as the
    // default.
    EXPECT_EQ(memcmp(&e.attr, &f.a, sizeof f.a), 0) << f.name;
    EXPECT_EQ(e.entpt, f.rtn) << f.name;
  }
  // The F row's handler is the numeric output core.
  long h = 0;
  ASSERT_EQ(xfname("F", 1, 'F', nullptr, &h), 0);
  // The low sixteen bits of a handle are the row counted from 1, hence the - 1 for the index.
  EXPECT_EQ(fmt_table[(h & 0xFFFF) - 1].entpt, (u_igfptr)(void (*)(void))zfmt);
  // FREE: no decimals allowed, 99 (best fit) by default.
  ASSERT_EQ(xfname("FREE", 4, 'F', nullptr, &h), 0);
  EXPECT_EQ(fmt_table[(h & 0xFFFF) - 1].defd, 99);
  EXPECT_EQ(fmt_table[(h & 0xFFFF) - 1].maxd, 0);

  EXPECT_EQ(deflts[0].fmtrec.maxw, 32);
  EXPECT_EQ(deflts[1].fmtrec.maxw, 200);
  EXPECT_EQ(deflts[5].fmtrec.maxw, 32);
  // The BEST row of fmt_table has 32 here instead of 0. The difference shows when a field is wider
  // than 32: xffmt puts the extra blanks after the text for this default and before it for the
  // table's row.
  EXPECT_EQ(deflts[5].fmtrec.defm, 0);
  EXPECT_EQ(std::string(deflts[5].fmtname), "BEST" + std::string(28, ' '));
}

TEST(XfName, FunctionNamesAreExact) {
  long h = -5;
  FNCSTR f{};
  // Values set beforehand, to show below that describing a built-in function leaves these two
  // fields alone.
  f.fpack = 77;
  f.fprod = 'q';
  EXPECT_EQ(xfname("abs", 3, 'U', &f, &h), 1);
  EXPECT_EQ(h, -5);
  EXPECT_EQ(f.fnum, 0);
  ASSERT_EQ(xfname("ABS", 3, 'U', &f, &h), 0);
  // A function handle is 0x20000000 plus the row counted from 1, while fnum counts from 0. ABS is
  // the first row, so its handle ends in 1 and its fnum is 0.
  EXPECT_EQ(h, 0x20000000 + 1);
  EXPECT_EQ(f.fnum, 0);
  EXPECT_EQ(f.fmin, 1);
  EXPECT_EQ(f.fmax, 1);
  EXPECT_EQ(f.fdesc, 0x800);
  EXPECT_EQ(f.fargi, 0x1);
  EXPECT_EQ(f.fpack, 77);
  EXPECT_EQ(f.fprod, 'q');

  h = 0;
  // Type 'B' finds functions as well, and a trailing blank does not matter because the names in
  // the table are blank-padded.
  EXPECT_EQ(xfname("ABS ", 4, 'B', nullptr, &h), 0);
  EXPECT_EQ(h, 0x20000001);
  h = 0;
  // The name ends at the zero byte, although the length given is 7.
  EXPECT_EQ(xfname("ABS\0xyz", 7, 'U', nullptr, &h), 0);
  EXPECT_EQ(h, 0x20000001);
  EXPECT_EQ(xfname("ABSX", 3, 'U', nullptr, &h), 0);  // only fmtlen bytes count
  EXPECT_EQ(xfname("ZIPSTATE", 8, 'U', nullptr, &h), 0);
  EXPECT_EQ(h, 0x20000000 + 160);
  // Nine characters or more describe the handle in h instead.
  FNCSTR f9{};
  // Succeeds only because h still holds the handle of ZIPSTATE from the lookup above. With h at 0
  // the same call is refused.
  EXPECT_EQ(xfname("ZIPSTATES", 9, 'U', &f9, &h), 0);
  EXPECT_EQ(f9.fnum, 159);
  h = 0;
  EXPECT_EQ(xfname("ZIPSTATES", 9, 'U', &f9, &h), 1);
  EXPECT_EQ(xfname("NOSUCH", 6, 'U', nullptr, &h), 1);
  // The type letter is matched exactly, so 'u' is as unknown as 'X'.
  EXPECT_EQ(xfname("ABS", 3, 'X', nullptr, &h), 1);
  EXPECT_EQ(xfname("ABS", 3, 'u', nullptr, &h), 1);
  EXPECT_EQ(xfname("", 0, 'U', nullptr, &h), 1);  // blank name: the terminator is not a row
}

TEST(XfName, NullNameDescribesTheHandle) {
  FNCSTR f{};
  long h = 0x20000000 + 16;
  ASSERT_EQ(xfname(nullptr, 0, 'U', &f, &h), 0);
  EXPECT_EQ(f.fnum, 15);
  EXPECT_EQ(f.fmin, 1);
  EXPECT_EQ(f.fmax, 3);
  EXPECT_EQ(f.fdesc, 0x20A);
  EXPECT_EQ(f.fargi, 0x49);
  EXPECT_EQ(h, 0x20000000 + 16);
  // The refused handles include format handles and the function rows 0 and 161, one step outside
  // the table at either end.
  for (long bad : {0x40000000L + 161, 0x40000000L + 1, 0x20000000L, 0x20000000L + 161, 0L, -1L}) {
    h = bad;
    EXPECT_EQ(xfname(nullptr, 0, 'U', &f, &h), 1) << std::hex << bad;
  }
  EXPECT_EQ(xfname(nullptr, 0, 'U', &f, nullptr), 1);
}

// Formats and informats share one table. Type 'F' looks up the bare name and type 'I' the name
// with "@" in front, so BEST gives row 59 for the one and row 23, "@BEST", for the other.
TEST(XfName, FormatsAndInformats) {
  FATTRSTR a{};
  long h = 0;
  ASSERT_EQ(xfname("BEST", 4, 'F', &a, &h), 0);
  EXPECT_EQ(h, 0x40000000 + 59);
  EXPECT_EQ(a.fwmin, 1);
  EXPECT_EQ(a.fwmax, 32);
  EXPECT_EQ(a.fwdef, 12);
  EXPECT_EQ(a.fmdef, 32);
  ASSERT_EQ(xfname("BEST", 4, 'I', &a, &h), 0);
  EXPECT_EQ(h, 0x40000000 + 23);
  ASSERT_EQ(xfname("DATETIME", 8, 'I', &a, &h), 0);
  EXPECT_EQ(h, 0x40000000 + 30);
  EXPECT_EQ(a.fwmax, 40);
  h = 0;
  // The "@" takes one of the nine characters of a row's name, which leaves eight for the informat.
  // The X is cut off and "@DATETIME" is found, whereas ten characters are refused below.
  ASSERT_EQ(xfname("DATETIMEX", 9, 'I', nullptr, &h), 0);
  EXPECT_EQ(h, 0x40000000 + 30);
  EXPECT_EQ(xfname("$CHAR", 5, 'F', nullptr, &h), 0);
  EXPECT_EQ(h, 0x40000000 + 3);
  EXPECT_EQ(xfname("$CHAR", 5, 'I', nullptr, &h), 0);
  EXPECT_EQ(h, 0x40000000 + 14);
  EXPECT_EQ(xfname("$", 1, 'F', nullptr, &h), 0);
  EXPECT_EQ(h, 0x40000000 + 1);
  // Without the process block there is no user-format lookup.
  h = 7;
  EXPECT_EQ(xfname("MYFMT", 5, 'F', &a, &h), 1);
  EXPECT_EQ(xfname("best", 4, 'F', nullptr, &h), 1);
  EXPECT_EQ(xfname("BEST", 4, 'Q', nullptr, &h), 1);
  EXPECT_EQ(xfname("DATETIMEXX", 10, 'I', nullptr, &h), 1);
  // A null name describes a handle only for functions; for formats it is an error.
  EXPECT_EQ(xfname(nullptr, 4, 'F', nullptr, &h), 1);
}

using XfUserName = ProcessBlock;

// The fixture provides the process block, whose slot 9 holds the registry's data. A name that is
// not in the built-in table therefore goes on to the user formats here, which it cannot do in the
// test above.
TEST_F(XfUserName, UnknownFormatsGoToTheUserFormatsUnderTheMutex) {
  YFGCBSTR* g = (YFGCBSTR*)vvgvgcb(9);
  ASSERT_NE(g, nullptr);
  long h = 7;
  // h starts at 7 so that the clearing can be seen.
  EXPECT_EQ(xfname("MYFMT", 5, 'F', nullptr, &h), 1);
  EXPECT_EQ(h, 0);  // the user-format lookup clears the handle first
  // The lookup leaves the mutex free.
  ASSERT_TRUE(g->fmtmut.try_lock());
  g->fmtmut.unlock();
}

TEST(XfHandles, ShowAndEntryPoint) {
  EXPECT_EQ(xfshow(0x20000000 + 16), &fnc_table[15]);
  EXPECT_EQ(xfshow(0), nullptr);
  EXPECT_EQ(xfshow(0x40000000 + 16), nullptr);
  EXPECT_EQ(xfshow(0x20000000 + 161), nullptr);
  u_igfptr fp = nullptr;
  EXPECT_EQ(xfxfp(0x20000000 + 16, &fp), 0);
  EXPECT_EQ(fp, (u_igfptr)(void (*)(void))fnccoll);
  // Cleared once and checked after the whole group of refusals, none of which may store an entry
  // point.
  fp = nullptr;
  EXPECT_EQ(xfxfp(0x20000000 + 81, &fp), 1);  // LAG: no handler
  EXPECT_EQ(xfxfp(0, &fp), 1);
  EXPECT_EQ(xfxfp(0x40000000 + 1, &fp), 1);
  EXPECT_EQ(xfxfp(0x20000000, &fp), 1);
  EXPECT_EQ(xfxfp(0x20000000 + 161, &fp), 1);
  EXPECT_EQ(fp, nullptr);

  u_igfptr rtn = nullptr;
  FATTRSTR* attr = nullptr;
  // Any known non-null address serves as a marker here; it must still be there after the call.
  void* table = (void*)&rtn;
  ASSERT_EQ(xfxfa(0x40000000 + 59, &rtn, &table, &attr), 0);
  EXPECT_EQ(rtn, (u_igfptr)(void (*)(void))zfmb);
  EXPECT_EQ(table, (void*)&rtn);  // not touched for built-in formats
  ASSERT_NE(attr, nullptr);
  EXPECT_EQ(attr->fwdef, 12);
  EXPECT_EQ(attr->fmdef, 32);
  EXPECT_EQ(xfxfa(0x40000000 + 110, &rtn, nullptr, &attr), 1);
  // A refused handle may come with null for all three outputs.
  EXPECT_EQ(xfxfa(0x20000000 + 1, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(xfxfa(0xC0030000L, &rtn, &table, &attr), 1);  // no user format loaded
}

// -1 means there is no handler to call: a handle of the wrong kind, a row outside the table, or a
// row without a handler such as LAG at 81. The checked call gives the same -1 and keeps -2 for
// blocks that do not fit.
TEST(XfCall, BadHandlesGiveMinusOne) {
  Site s({S("ABC"), N(1)});
  for (long h : {0L, 1L, 0x40000000L + 1, 0x20000000L, 0x20000000L + 161, 0x20000000L + 81}) {
    EXPECT_EQ(xfxfn(h, s.p(), s.r()), -1) << std::hex << h;
    EXPECT_EQ(xfxfnck(h, s.p(), s.r()), -1) << std::hex << h;
  }
  EXPECT_EQ(xfxfn(0x20000000L + 139, nullptr, s.r()), -1);
}

TEST(XfCall, BlockFormsReachTheHandler) {
  Site sub({S("ABCDE"), N(2), N(3)});
  EXPECT_EQ(sub.Call("SUBSTR"), 0);
  EXPECT_EQ(sub.Text(), "BCD");
  // The trailing blanks are not counted, so the four stored characters give 2. The numeric result
  // of a Site starts at -1, which shows that LENGTH really wrote it.
  Site len({S("AB  ")});
  EXPECT_EQ(len.Call("LENGTH"), 0);
  EXPECT_EQ(*len.num(), 2);
}

// A scalar-form row hands over the value of argument 1.  Until the
// arithmetic functions are in, ABS answers "." and 2 whatever the value;
// the value reaching it is seen through the entry point.
TEST(XfCall, ScalarFormTakesTheValue) {
  Site s({N(-2.5)});
  long h = 0;
  ASSERT_EQ(xfname("ABS", 3, 'U', nullptr, &h), 0);
  u_igfptr fp = nullptr;
  ASSERT_EQ(xfxfp(h, &fp), 0);
  double viaentry = 0;
  // The entry point is cast back to the scalar signature before the call, since calling a function
  // through another pointer type is undefined.
  const int rc = ((fnc_scalar_t)(void (*)(void))fp)(-2.5, &viaentry);
  double viacall = 0;
  EXPECT_EQ(xfxfn(h, s.p(), &viacall), rc);
  // Compared by bits because "." is a NaN, and a NaN is not equal even to itself.
  EXPECT_EQ(BitsOf(viacall), BitsOf(viaentry));
}

TEST(XfCheckedCall, RefusesBlocksThatDoNotFitTheRow) {
  // SUBSTR: 2 or 3 arguments, character then numbers.
  struct Case {
    const char* what;
    std::vector<Arg> args;
  };
  const Case bad[] = {
      {"too few", {S("ABC")}},
      {"too many", {S("ABC"), N(1), N(1), N(1)}},
      {"number for text", {N(1), N(1)}},
      {"text for number", {S("ABC"), S("1")}},
      {"left out", {S("ABC"), Out()}},
      {"no arguments", {}},
  };
  for (const Case& c : bad) {
    Site s(c.args);
    // A length left over from before, to show that a refusal empties the character result instead
    // of leaving old text in place.
    s.r()->curlen = 9;
    long h = 0;
    ASSERT_EQ(xfname("SUBSTR", 6, 'U', nullptr, &h), 0);
    EXPECT_EQ(xfxfnck(h, s.p(), s.r()), -2) << c.what;
    EXPECT_EQ(s.r()->curlen, 0) << c.what;
  }
}

TEST(XfCheckedCall, PassesBlocksThatFit) {
  long h = 0;
  ASSERT_EQ(xfname("SUBSTR", 6, 'U', nullptr, &h), 0);
  Site s({S("ABCDE"), N(2)});
  EXPECT_EQ(xfxfnck(h, s.p(), s.r()), 0);
  EXPECT_EQ(s.Text(), "BCDE");

  // COLLATE takes left-out arguments; its numbers must still be numbers.
  ASSERT_EQ(xfname("COLLATE", 7, 'U', nullptr, &h), 0);
  // COLLATE starts at code 65 and, with the second argument left out, takes the third as the
  // count: three characters, "ABC". SUBSTR refuses a left-out argument, so whether one is allowed
  // depends on the row.
  Site c({N(65), Out(), N(3)});
  EXPECT_EQ(xfxfnck(h, c.p(), c.r()), 0);
  EXPECT_EQ(c.Text(), "ABC");
  Site ct({N(65), S("B")});
  EXPECT_EQ(xfxfnck(h, ct.p(), ct.r()), -2);

  // fargi 0x92 of TRANWRD: three character arguments, the last code
  // repeating; LENGTH's numeric result becomes "." when refused.
  ASSERT_EQ(xfname("LENGTH", 6, 'U', nullptr, &h), 0);
  Site l({N(3)});
  *l.num() = 5;
  EXPECT_EQ(xfxfnck(h, l.p(), l.num()), -2);
  EXPECT_EQ(BitsOf(*l.num()), 0xFFFFFE0000000000ull);
  // Without a result there is nothing to set to ".", and the answer is still -2. A null block also
  // gives -2 here, where xfxfn answers -1.
  EXPECT_EQ(xfxfnck(h, l.p(), nullptr), -2);
  EXPECT_EQ(xfxfnck(h, nullptr, l.num()), -2);

  // A character argument or result without its bytes is refused.
  ASSERT_EQ(xfname("UPCASE", 6, 'U', nullptr, &h), 0);
  Site u({S("abc")});
  // Site builds complete blocks, so the bad ones are made by changing them afterwards: u loses the
  // bytes of its argument, v those of its result, and w gets a negative length. The last block
  // stays as built and passes, which ties the refusals to those changes.
  u.p()->par[1].loc.tloc->data = nullptr;
  EXPECT_EQ(xfxfnck(h, u.p(), u.r()), -2);
  Site v({S("abc")});
  v.r()->data = nullptr;
  EXPECT_EQ(xfxfnck(h, v.p(), v.r()), -2);
  Site w({S("abc")});
  w.p()->par[1].loc.tloc->curlen = -1;
  EXPECT_EQ(xfxfnck(h, w.p(), w.r()), -2);
  Site ok({S("abc")});
  EXPECT_EQ(xfxfnck(h, ok.p(), ok.r()), 0);
  EXPECT_EQ(ok.Text(), "ABC");
}

// A row whose count has no upper limit takes any number of arguments of the
// last type given.
TEST(XfCheckedCall, LastArgumentCodeRepeats) {
  long h = 0;
  ASSERT_EQ(xfname("SUM", 3, 'U', nullptr, &h), 0);
  Site s({N(1), N(2), N(3), N(4), N(5), N(6), N(7), N(8)});
  // Only the refusal matters here, so other return codes of SUM are accepted. In the next site
  // just the eighth argument is a character value, which shows that the type check reaches the
  // last one.
  EXPECT_NE(xfxfnck(h, s.p(), s.num()), -2);
  Site t({N(1), N(2), N(3), N(4), N(5), N(6), N(7), S("8")});
  EXPECT_EQ(xfxfnck(h, t.p(), t.num()), -2);
}

}  // namespace xfname_test
