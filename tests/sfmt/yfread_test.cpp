// Stored user formats read from catalog records (layouts, byte orders, the
// old layout, damaged entries) and applied (ranges, exclusions, fuzz,
// character values, informats, nested formats, pictures).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tkfmtcat.h"
#include "yf.h"
#include "xm.h"
#include "yfrec.h"

namespace yfread_test {

using tkfmt::Head;
using tkfmt::Loaded;
using tkfmt::Rec;

std::string Num(Loaded& l, double v, int w, int d = 0, int* rc = nullptr) {
  std::string out((size_t)w, '?');
  int r = yffproc(nullptr, (char*)&v, 8, w, d, out.data(), &l.tbl, 3);
  if (rc) *rc = r;
  return out;
}

std::string Chr(Loaded& l, const std::string& in, int w) {
  std::string out((size_t)w, '?');
  yffproc(nullptr, const_cast<char*>(in.data()), (int)in.size(), w, 0, out.data(), &l.tbl, 3);
  return out;
}

int NumIn(Loaded& l, const std::string& in, double* v) {
  return yffproc(nullptr, const_cast<char*>(in.data()), (int)in.size(), 8, 0, (char*)v, &l.tbl, -3);
}

void Rev(Rec& r, size_t off, size_t n) {
  for (size_t i = 0, j = n - 1; i < j; ++i, --j) std::swap(r[off + i], r[off + j]);
}

const unsigned char* Key(double d) {
  static thread_local unsigned char k[8];
  tkfmt::Key(d, k);
  return k;
}

// ------------------------------------------------------------------ layouts

// A 184-byte header whose byte 24 is 0 is big-endian: integers and doubles
// are reversed, the name and the sortable keys are not.
TEST(YfRead, BigEndianLayout0) {
  Head h = Head::Of(YF_T_NUM, 1, 1);
  h.fuzz = 0.25;
  h.hmin = 3;
  Rec hd = tkfmt::Header(h);
  for (size_t off : {0, 24, 26, 28, 30, 32, 112, 114, 116, 136}) Rev(hd, off, 2);
  for (size_t off : {16, 40, 48, 56, 72, 80, 88, 104, 128}) Rev(hd, off, 8);
  ASSERT_EQ(hd[24], 0);
  Rec rg = tkfmt::NumRange(1, 5, 1);
  Rev(rg, 8, 8);  // the label number
  Rec lb = tkfmt::Text("ONE");
  Rev(lb, YF_L_LEN, 2);
  Loaded l({hd, rg, lb});
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(l.rw.header->nranges, 1);
  EXPECT_EQ(l.rw.header->nlabels, 1);
  EXPECT_EQ(l.rw.header->type, YF_T_NUM);
  EXPECT_EQ(l.rw.header->h_min, 3);
  EXPECT_EQ(l.rw.header->fuzz, 0.25);
  EXPECT_EQ(std::string(l.rw.header->fmtname, 8), "FMT     ");
  EXPECT_EQ(memcmp(((IRANGESTR_N_SE*)l.rw.rp[0])->start, Key(1), 8), 0);
  EXPECT_EQ(Num(l, 3, 5), "ONE  ");
}

// Layout 2 (100-byte header): nranges at 32 as 4 bytes, label numbers of
// the ranges at 4.
TEST(YfRead, Layout2) {
  Rec hd(100, '\0');
  auto put = [&](size_t off, int64_t v, int w) { memcpy(&hd[off], &v, (size_t)w); };
  memcpy(&hd[2], "SHORT   ", 8);
  put(20, YF_T_NUM, 2);
  put(22, 1, 2);
  put(24, 20, 2);
  put(26, 5, 2);
  put(32, 2, 4);   // nranges
  put(36, 2, 4);   // nlabels
  hd[50] = 4;      // vernum
  hd[82] = 1;      // rangsort
  hd[85] = 1;      // range_group
  auto single = [](double v, int32_t lab) {
    Rec r(16, '\0');
    r[0] = 2;
    memcpy(&r[4], &lab, 4);
    tkfmt::Key(v, (unsigned char*)&r[8]);
    return r;
  };
  Loaded l({hd, single(1, 2), single(2, 1), tkfmt::Text("B"), tkfmt::Text("A")}, "SHORT");
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(l.rw.header->nranges, 2);
  EXPECT_EQ(l.rw.header->h_max, 20);
  EXPECT_EQ(Num(l, 1, 2), "A ");
  EXPECT_EQ(Num(l, 2, 2), "B ");
}

// Layout 1: a 152-byte header whose bytes 120 to 127 repeat the name;
// 4-byte longs, 8-byte label fields in the ranges.
TEST(YfRead, Layout1) {
  Rec hd(152, '\0');
  auto put = [&](size_t off, int64_t v, int w) { memcpy(&hd[off], &v, (size_t)w); };
  memcpy(&hd[2], "LAYONE  ", 8);
  memcpy(&hd[120], "LAYONE                          ", 32);
  put(24, YF_T_NUM, 2);
  put(36, 1, 4);  // nranges
  put(40, 1, 4);  // nlabels
  hd[58] = 4;     // vernum
  hd[98] = 1;     // rangsort
  hd[101] = 1;    // range_group
  Loaded l({hd, tkfmt::NumValue(7, 1), tkfmt::Text("SEVEN")}, "LAYONE");
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(l.rw.header->nranges, 1);
  EXPECT_EQ(l.rw.header->vernum, 4);
  EXPECT_EQ(std::string(l.rw.header->fmtname_long, 6), "LAYONE");
  EXPECT_EQ(Num(l, 7, 5), "SEVEN");
  // The same length without the repeated name is the short layout 0, in
  // which these fields say something else: the entry does not load.
  memset(&hd[120], 'x', 8);
  Loaded z({hd, tkfmt::NumValue(7, 1), tkfmt::Text("SEVEN")}, "LAYONE");
  EXPECT_NE(z.rc, 0);
}

// Character ranges of varying length (types 3 and 4), sorted, and a range
// with several labels (the first is applied).
TEST(YfApply, VaryingCharacterAndMultilabel) {
  Head h = Head::Of(YF_T_CHR, 2, 3);
  h.multilabel = 1;
  Rec r4(YF_C_SE_TEXT, '\0');
  r4[0] = 4;
  r4[1] = (char)YF_R_MULTI;
  int16_t sl = 5, el = 7;
  memcpy(&r4[2], &sl, 2);
  memcpy(&r4[4], &el, 2);
  int64_t cnt = 2, l2 = 2, l3 = 3;
  memcpy(&r4[8], &cnt, 8);
  r4 += "APPLEZEBRA  ";
  r4.append((const char*)&l2, 8).append((const char*)&l3, 8);
  Loaded l({tkfmt::Header(h), tkfmt::ChrVar("AARDVARK", 1), r4, tkfmt::Text("one"), tkfmt::Text("two"),
            tkfmt::Text("three")});
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(l.rw.header->usevarlen, 1);
  EXPECT_EQ(Chr(l, "AARDVARK", 5), "one  ");
  EXPECT_EQ(Chr(l, "BANANA", 5), "two  ");
  EXPECT_EQ(Chr(l, "ZEBRA", 5), "two  ");
  EXPECT_EQ(Chr(l, "ZEBRAS", 6), "ZEBRAS");
}

// The old layout: LOW on the first record (a single value 1-1 becomes one
// at minus the largest double), the second a range.
TEST(YfRead, OldLayoutNumeric) {
  Head h = Head::Of(YF_T_NUM, 2, 2);
  h.vernum = 1;
  h.low = '1';
  h.high = '0';
  h.rangsort = 0;
  auto range = [](double s, double e, int64_t lab) {
    Rec r(64, ' ');
    memcpy(&r[0], &s, 8);
    memcpy(&r[8], &e, 8);
    memcpy(&r[16], &lab, 8);
    r[56] = r[57] = r[58] = r[59] = '0';
    return r;
  };
  auto label = [](const std::string& t) {
    Rec r(56, ' ');
    int16_t l = (int16_t)t.size();
    memset(&r[0], 0, 8);
    memcpy(&r[8], &l, 2);
    memset(&r[10], 0, 2);
    memcpy(&r[12], t.data(), t.size());
    return r;
  };
  Loaded l({tkfmt::Header(h), range(1, 1, 1), range(2, 5, 2), label("LOW"), label("MID")});
  ASSERT_EQ(l.rc, 0);
  auto* r0 = (const IRANGESTR_N_S*)l.rw.rp[0];
  EXPECT_EQ(r0->rectype, 2);
  EXPECT_EQ(r0->flags & YF_R_LOW, YF_R_LOW);
  EXPECT_EQ(memcmp(r0->start, Key(-DBL_MAX), 8), 0);
  auto* r1 = (const IRANGESTR_N_SE*)l.rw.rp[1];
  EXPECT_EQ(r1->rectype, 1);
  EXPECT_EQ(memcmp(r1->start, Key(2), 8), 0);
  EXPECT_EQ(memcmp(r1->endrng, Key(5), 8), 0);
  EXPECT_EQ(l.rw.header->low, 0);
  EXPECT_EQ(l.rw.header->range_group, 3);
  EXPECT_EQ(Num(l, 3, 4), "MID ");
}

TEST(YfRead, SortCheck) {
  for (bool sorted : {true, false}) {
    Head h = Head::Of(YF_T_NUM, 2, 1);
    h.rangsort = 2;
    Rec a = tkfmt::NumValue(1, 1), b = tkfmt::NumValue(2, 1);
    Loaded l({tkfmt::Header(h), sorted ? a : b, sorted ? b : a, tkfmt::Text("X")});
    ASSERT_EQ(l.rc, 0);
    EXPECT_EQ(l.rw.header->rangsort, sorted ? 1 : 0);
  }
}

// Damaged entries load nothing and never read past a record.
TEST(YfRead, DamagedEntries) {
  Head h = Head::Of(YF_T_NUM, 1, 1);
  const Rec hd = tkfmt::Header(h), rg = tkfmt::NumValue(1, 1), lb = tkfmt::Text("ONE");
  auto with = [&](auto f) {
    Head x = h;
    f(x);
    return tkfmt::Header(x);
  };
  Rec bigtext = tkfmt::Text("ONE");
  int16_t huge = 30000;
  memcpy(&bigtext[YF_L_LEN], &huge, 2);
  Rec badvar = tkfmt::ChrVar("ABC", 1);
  memcpy(&badvar[2], &huge, 2);
  struct Case {
    const char* what;
    std::vector<Rec> recs;
    int32_t rc;
  } cases[] = {
      {"no header", {}, YF_RC_BADREC},
      {"short header", {Rec(10, '\0')}, YF_RC_BADREC},
      {"range missing", {hd}, YF_RC_BADRANGE},
      {"label missing", {hd, rg}, YF_RC_BADLABEL},
      {"negative count", {with([](Head& x) { x.nranges = -1; }), rg, lb}, YF_RC_BADREC},
      {"count beyond any area", {with([](Head& x) { x.nlabels = int64_t(1) << 40; }), rg, lb}, YF_RC_BADREC},
      {"label number 0", {hd, tkfmt::NumValue(1, 0), lb}, YF_RC_BADRANGE},
      {"label number past nlabels", {hd, tkfmt::NumValue(1, 2), lb}, YF_RC_BADRANGE},
      {"OTHER past nlabels", {with([](Head& x) { x.otherlab = 2; }), rg, lb}, YF_RC_BADREC},
      {"truncated range", {hd, rg.substr(0, 12), lb}, YF_RC_BADREC},
      {"text beyond its record", {with([](Head& x) { x.type = YF_T_CHR; }), badvar, lb}, YF_RC_BADREC},
      {"label text beyond its record", {hd, rg, bigtext}, YF_RC_BADLABEL},
      {"unknown range type", {hd, Rec(24, '\x07'), lb}, YF_RC_BADRANGE},
      {"record longer than any", {hd, Rec((size_t)(1 << 18) + 1, '\x02'), lb}, YF_RC_BADRANGE},
      {"multilabel count beyond the record",
       {with([](Head& x) { x.multilabel = 1; }), tkfmt::NumValue(1, 3).replace(1, 1, 1, (char)YF_R_MULTI), lb},
       YF_RC_BADRANGE},
  };
  for (const Case& c : cases) {
    Loaded l(c.recs);
    EXPECT_EQ(l.rc, c.rc) << c.what;
    EXPECT_EQ(l.rw.header, nullptr) << c.what;
  }
}

// A huge label or range count in a short entry is refused by the records
// that are missing, without first taking memory for what the count claims:
// under a usage limit of a few MiB a count of 2^24 labels (128 MiB of
// addresses) or ranges still answers the missing record, not "out of memory".
TEST(YfRead, HugeCountsTakeNoMoreThanTheirRecords) {
  XMGCB* g = xminit();
  ASSERT_NE(g, nullptr);
  const unsigned long limit = g->memsize;
  const Rec rg = tkfmt::NumValue(1, 1), lb = tkfmt::Text("ONE");
  struct Case {
    const char* what;
    int64_t nranges, nlabels;
    int32_t rc;
  } cases[] = {
      {"labels", 1, int64_t(1) << 24, YF_RC_BADLABEL},
      {"ranges", int64_t(1) << 24, 1, YF_RC_BADRANGE},
  };
  for (const Case& c : cases) {
    Head h = Head::Of(YF_T_NUM, 1, 1);
    h.nranges = c.nranges;
    h.nlabels = c.nlabels;
    xmemsize(g->cur_usage + (8ul << 20));
    Loaded l({tkfmt::Header(h), rg, lb});
    xmemsize(limit);
    EXPECT_EQ(l.rc, c.rc) << c.what;
    EXPECT_EQ(l.rw.header, nullptr) << c.what;
  }
}

// ------------------------------------------------------------- application

// Ranges 1-<5 and 5-10, sorted and not, with and without OTHER.
TEST(YfApply, NumericRangesAndExclusions) {
  for (char sorted : {0, 1}) {
    for (bool other : {false, true}) {
      Head h = Head::Of(YF_T_NUM, 2, other ? 3 : 2, other ? 3 : 0);
      h.rangsort = sorted;
      h.range_group = 2;
      std::vector<Rec> recs{tkfmt::Header(h), tkfmt::NumRange(1, 5, 1, YF_R_EEXCL), tkfmt::NumRange(5, 10, 2),
                            tkfmt::Text("A"), tkfmt::Text("B")};
      if (other) recs.push_back(tkfmt::Text("O"));
      Loaded l(recs);
      ASSERT_EQ(l.rc, 0);
      const std::string m = std::string("sorted ") + (sorted ? "1" : "0") + (other ? " other" : "");
      EXPECT_EQ(Num(l, 5, 6), "B     ") << m;
      EXPECT_EQ(Num(l, 4.999, 6), "A     ") << m;
      EXPECT_EQ(Num(l, 10, 6), "B     ") << m;
      EXPECT_EQ(Num(l, 10.5, 6), other ? "O     " : "  10.5") << m;
    }
  }
  // 5<-10 alone: 5 is on the excluded start and has no neighbour.
  Head h = Head::Of(YF_T_NUM, 1, 1);
  h.range_group = 2;
  Loaded l({tkfmt::Header(h), tkfmt::NumRange(5, 10, 1, YF_R_SEXCL), tkfmt::Text("IN")});
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(Num(l, 5, 4), "   5");
  EXPECT_EQ(Num(l, 6, 4), "IN  ");
  // A value written by the core in more than 32 characters.
  EXPECT_EQ(Num(l, 1, 34), std::string(33, ' ') + "1");
}

TEST(YfApply, Fuzz) {
  Head h = Head::Of(YF_T_NUM, 1, 1);
  h.fuzz = 0.5;
  h.range_group = 2;
  Loaded l({tkfmt::Header(h), tkfmt::NumRange(3, 3, 1, 0, 0.5), tkfmt::Text("THREE")});
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(Num(l, 3.4, 5), "THREE");
  EXPECT_EQ(Num(l, 3.6, 5), "  3.6");
}

TEST(YfApply, Character16AndPassThrough) {
  Head h = Head::Of(YF_T_CHR, 2, 2);
  h.range_group = 1;
  Loaded l({tkfmt::Header(h), tkfmt::Chr16("ABC", 1), tkfmt::Chr16("XYZ", 2), tkfmt::Text("first"),
            tkfmt::Text("last")});
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(Chr(l, "ABC", 6), "first ");
  EXPECT_EQ(Chr(l, "XYZ" + std::string(13, ' '), 6), "last  ");
  EXPECT_EQ(Chr(l, "ABC" + std::string(13, ' ') + "WXYZ", 20), "ABC" + std::string(13, ' ') + "WXYZ");
  EXPECT_EQ(Chr(l, "QQ", 4), "QQ  ");
  // A 16-character range brackets a longer input as a whole.
  Head r = h;
  r.nranges = 1;
  r.nlabels = 1;
  r.range_group = 2;
  Loaded rg({tkfmt::Header(r), tkfmt::Chr16Range("A", "C", 1), tkfmt::Text("in")});
  ASSERT_EQ(rg.rc, 0);
  EXPECT_EQ(Chr(rg, "B" + std::string(18, ' ') + "Z", 3), "in ");
  EXPECT_EQ(Chr(rg, "D", 3), "D  ");
}

// ni_special: a number is looked for among the numeric ranges, any other
// text among the second group's text ranges; not found: the default
// reading.
TEST(YfApply, NumericInformatSpecial) {
  Head h = Head::Of(YF_T_NINF, 1, 2);
  h.nranges2 = 1;
  h.ni_special = 1;
  h.range_group = 1;
  Loaded l({tkfmt::Header(h), tkfmt::NumValue(12, 1), tkfmt::Chr16("ABC", 2), tkfmt::NumLabel(100),
            tkfmt::NumLabel(200)});
  ASSERT_EQ(l.rc, 0);
  double v = 0;
  EXPECT_EQ(NumIn(l, "12", &v), 0);
  EXPECT_EQ(v, 100);
  EXPECT_EQ(NumIn(l, "ABC", &v), 0);
  EXPECT_EQ(v, 200);
  EXPECT_EQ(NumIn(l, "99", &v), 0);
  EXPECT_EQ(v, 99);
  EXPECT_NE(NumIn(l, "XYZ", &v), 0);
}

TEST(YfApply, InformatSamerror) {
  for (uint8_t se : {1, 2}) {
    Head h = Head::Of(YF_T_CINF, 1, 1);
    h.range_group = 1;
    h.upcase = 1;
    Loaded l({tkfmt::Header(h), tkfmt::Chr16("BAD", 1), tkfmt::Text("x", 7, se)});
    ASSERT_EQ(l.rc, 0);
    std::string out(5, '?');
    int rc = yffproc(nullptr, const_cast<char*>("bad"), 3, 5, 0, out.data(), &l.tbl, -3);
    if (se == 1) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(out, "bad  ");  // the default $ reading of the input as given
    } else {
      EXPECT_EQ(rc, 1);
    }
  }
}

// Inputs longer than the 200-character work field are read whole.
TEST(YfApply, LongInformatInput) {
  Head h = Head::Of(YF_T_CINF, 1, 1);
  h.rangsort = 0;
  h.just = 1;
  const std::string key(300, 'K');
  Loaded l({tkfmt::Header(h), tkfmt::ChrVar(key, 1), tkfmt::Text("hit", 7)});
  ASSERT_EQ(l.rc, 0);
  std::string in = "  " + key + "  ";
  std::string out(4, '?');
  EXPECT_EQ(yffproc(nullptr, in.data(), (int)in.size(), 4, 0, out.data(), &l.tbl, -3), 0);
  EXPECT_EQ(out, "hit ");
}

// A label naming a format with width -8 (its default width, 8) writes the
// format's output in 8 characters and blanks the rest.
TEST(YfApply, NestedFormat) {
  Head h = Head::Of(YF_T_CHR, 0, 1, 1);
  Loaded l({tkfmt::Header(h), tkfmt::FmtLabel("$char", -1, -1)}, "$FMT", true);
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(((const ILABELSTR_FMT*)l.rw.header->otherptr)->w, -8);
  EXPECT_EQ(Chr(l, "ABCDEFGHIJ", 12), "ABCDEFGH    ");
  Head fh = Head::Of(YF_T_NUM, 0, 1, 1);
  Loaded fl({tkfmt::Header(fh), tkfmt::FmtLabel("f", 8, 2)}, "FMT", true);
  ASSERT_EQ(fl.rc, 0);
  EXPECT_EQ(Num(fl, 1234.5, 12), " 1234.50    ");
  // "comma" resolved: its handle, a width of minus its default (6) and
  // its default decimals.
  Head k = Head::Of(YF_T_NUM, 0, 1, 1);
  Loaded m({tkfmt::Header(k), tkfmt::FmtLabel("comma", -1, -1)}, "FMT", true);
  ASSERT_EQ(m.rc, 0);
  auto* f = (const ILABELSTR_FMT*)m.rw.header->otherptr;
  EXPECT_EQ(f->w, -6);
  EXPECT_EQ(f->d, 0);
  EXPECT_EQ(f->u.handle & 0xFFFF0000L, 0x40000000L);
  EXPECT_EQ(Num(m, 1234, 8), " 1,234  ");
  // Without resolution the label keeps the upper-cased name and is not
  // applied.
  Loaded n({tkfmt::Header(k), tkfmt::FmtLabel("comma", -1, -1)}, "FMT", false);
  ASSERT_EQ(n.rc, 0);
  EXPECT_EQ(std::string(((const ILABELSTR_FMT*)n.rw.header->otherptr)->u.name, 5), "COMMA");
  int rc = 0;
  Num(n, 1, 4, 0, &rc);
  EXPECT_EQ(rc, 1);
}

// ---------------------------------------------------------------- pictures

struct PicCase {
  std::string pic;
  int ndig;
  char fill;
  const char* pref;
  double mult;
  char round;
  double v;
  int w;
  std::string want;
};

TEST(YfPict, Editing) {
  const double missing = [] {
    uint64_t b = 0xFFFFFE0000000000ULL;
    double d;
    memcpy(&d, &b, 8);
    return d;
  }();
  const PicCase cases[] = {
      {"000,009", 6, ' ', "  ", 0, 0, 1234, 7, "  1,234"},
      {"000,009", 6, ' ', "  ", 0, 0, 0, 7, "      0"},
      {"000,009", 6, ' ', "  ", 0, 0, 12.6, 7, "     12"},
      {"000,009", 6, ' ', "  ", 0, 1, 12.6, 7, "     13"},
      {"000,009", 6, '*', "  ", 0, 0, 1234, 7, "**1,234"},
      {"000,009", 6, '*', "  ", 0, 0, 1234, 9, " ***1,234"},
      {"000,009", 6, ' ', "$ ", 0, 0, 1234, 7, " $1,234"},
      {"000,009", 6, ' ', "  ", 0, 0, -1234, 7, "  1,234"},
      {"009", 3, ' ', "  ", 100, 0, 1.2345, 3, "123"},
      {"000,009", 6, ' ', "  ", 0, 0, 2E16, 7, "  2E16"},
      {"000,009", 6, ' ', "  ", 0, 0, missing, 7, "      ."},
      {"NONE", 0, ' ', "  ", 0, 0, 5, 6, "  NONE"},
      {"000,009", 6, ' ', "  ", 0, 0, 1234, 300, std::string(293, ' ') + "  1,234"},
  };
  for (const PicCase& c : cases) {
    Head h = Head::Of(YF_T_NUM, 0, 1, 1);
    h.round = c.round;
    Loaded l({tkfmt::Header(h), tkfmt::Picture(c.pic, (int16_t)c.ndig, c.fill, c.pref, c.mult)});
    ASSERT_EQ(l.rc, 0);
    ASSERT_EQ(((const ILABELSTR_P2*)l.rw.header->otherptr)->rectype, 12);
    std::string got = Num(l, c.v, c.w);
    if (c.v == 2E16) {
      EXPECT_NE(got.find("E"), std::string::npos) << got;  // the core, not edited
    } else {
      EXPECT_EQ(got, c.want) << c.pic << " " << c.v << " w=" << c.w;
    }
  }
}

}  // namespace yfread_test
