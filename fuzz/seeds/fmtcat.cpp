// Seeds of the format-catalog entry reader: entries built as the catalog
// holds them (tkfmtcat.h), in the native layout, big-endian, in layout 2 and
// in the old layout.
#include <cfloat>
#include <cstring>

#include "seeds.h"
#include "tkfmtcat.h"

namespace fuzzseeds {

namespace {

using tkfmt::Head;
using tkfmt::Rec;

// The set-up byte comes first, then all records framed into one string by tkfmt::Frame.
void Put(const std::string& name, uint8_t setup, const std::vector<Rec>& recs) {
  Bytes b{setup};
  std::string f = tkfmt::Frame(recs);
  b.insert(b.end(), f.begin(), f.end());
  Seed("fmtcat", name, b);
}

// Reverses the n bytes at off in place, turning one field's byte order. n must be at least 1,
// since n - 1 is unsigned and would wrap at 0.
void Rev(Rec& r, size_t off, size_t n) {
  for (size_t i = 0, j = n - 1; i < j; ++i, --j) std::swap(r[off + i], r[off + j]);
}

}  // namespace

void SeedsFmtcat() {
  // The counts given to Head::Of must agree with the records put after the header: here two ranges
  // and three texts.
  Head h = Head::Of(YF_T_NUM, 2, 3, 3);
  h.range_group = 2;
  std::vector<Rec> num{tkfmt::Header(h), tkfmt::NumRange(1, 5, 1, YF_R_EEXCL), tkfmt::NumRange(5, 10, 2),
                       tkfmt::Text("LOW"), tkfmt::Text("HIGH"), tkfmt::Text("OTHER")};
  Put("numeric", 12, num);
  Head p = Head::Of(YF_T_NUM, 0, 1, 1);
  p.round = 1;
  Put("picture", 18, {tkfmt::Header(p), tkfmt::Picture("000,009", 6, '*', "$ ", 100)});
  Head c = Head::Of(YF_T_CHR, 2, 2);
  c.range_group = 3;
  Put("char16", 20, {tkfmt::Header(c), tkfmt::Chr16("ABC", 1), tkfmt::Chr16Range("D", "K", 2, YF_R_SEXCL),
                     tkfmt::Text("abc"), tkfmt::Text("d-k")});
  Head v = c;
  v.rangsort = 0;
  v.multilabel = 1;
  Rec multi = tkfmt::ChrVar("ABC", 2, YF_R_MULTI);
  int64_t one = 1, two = 2;
  // The two 8-byte numbers, 1 and 2, belong to the same record as the key, one for each of the two
  // texts.
  multi.append((const char*)&one, 8).append((const char*)&two, 8);
  Put("varying", 20, {tkfmt::Header(v), multi, tkfmt::ChrVar("K", 2), tkfmt::Text("x"), tkfmt::Text("y")});
  Head i = Head::Of(YF_T_NINF, 1, 2);
  // One numeric and one character entry: the second kind is counted here, apart from the count
  // given to Head::Of.
  i.nranges2 = 1;
  i.ni_special = 1;
  i.upcase = 1;
  i.just = 1;
  Put("informat", 1, {tkfmt::Header(i), tkfmt::NumValue(12, 1), tkfmt::Chr16("ABC", 2), tkfmt::NumLabel(100),
                      tkfmt::Text("7", 7, 1)});
  Head n = Head::Of(YF_T_NUM, 0, 1, 1);
  Put("nested", 20, {tkfmt::Header(n), tkfmt::FmtLabel("comma", -1, 2)});
  // Big-endian layout 0.
  Rec be = tkfmt::Header(h);
  // Each field has to be turned at its own width, so the 2-byte and the 8-byte ones are listed by
  // offset; the remaining bytes stay as built.
  for (size_t off : {0, 24, 26, 28, 30, 32, 112, 114, 116, 136}) Rev(be, off, 2);
  for (size_t off : {16, 40, 48, 56, 72, 80, 88, 104, 128}) Rev(be, off, 8);
  std::vector<Rec> ber{be};
  // The header is already done, so this starts at 1. Records 1 and 2 are the ranges, the rest are
  // texts with a 2-byte length. r is a copy, which leaves num in native order.
  for (size_t k = 1; k < num.size(); ++k) {
    Rec r = num[k];
    if (k <= 2) Rev(r, 8, 8);
    else Rev(r, YF_L_LEN, 2);
    ber.push_back(r);
  }
  Put("bigendian", 12, ber);
  // Layout 2: a 100-byte header and 16-byte single values.
  Rec l2(100, '\0');
  int16_t t = YF_T_NUM;
  // Serves three 4-byte fields: two in the header and the one at byte 4 of the value record.
  int32_t cnt = 1;
  memcpy(&l2[20], &t, 2);
  memcpy(&l2[32], &cnt, 4);
  memcpy(&l2[36], &cnt, 4);
  l2[50] = 4;
  l2[82] = 1;
  Rec s2(16, '\0');
  s2[0] = 2;
  memcpy(&s2[4], &cnt, 4);
  tkfmt::Key(1, (unsigned char*)&s2[8]);
  Put("layout2", 8, {l2, s2, tkfmt::Text("ONE")});
  // The old layout.
  Head o = Head::Of(YF_T_NUM, 2, 1);
  o.vernum = 1;
  o.low = '1';
  o.high = '1';
  o.fuzz = 0.5;
  auto range = [](double a, double b) {
    // Bytes 24 to 63 keep the character '0', not a zero byte.
    Rec r(64, '0');
    memcpy(&r[0], &a, 8);
    memcpy(&r[8], &b, 8);
    int64_t lab = 1;
    memcpy(&r[16], &lab, 8);
    return r;
  };
  Rec lab(56, ' ');
  int16_t tl = 3;
  // Zeroes the 12 bytes ahead of the text, then sets the length 3 at byte 8; behind "OLD" the
  // record stays blank.
  memset(&lab[0], 0, 12);
  memcpy(&lab[8], &tl, 2);
  memcpy(&lab[12], "OLD", 3);
  Put("old", 10, {tkfmt::Header(o), range(1, 1), range(2, DBL_MAX), lab});
}

}  // namespace fuzzseeds
