// Column minimum and maximum statistics: the order of numeric values with
// missing values, short numeric columns, character columns by the
// environment's compare, feeding buffers, the stored pairs, and switching
// statistics on and off.
#include <cmath>

#include "opentest.h"
#include "tkbits.h"

namespace stat_test {

using namespace opentest;
using metatest::Meta;

class Stat : public Meta {};

// A missing value: top 16 bits all ones, its code byte in bits 40 to 47.
double Miss(uint8_t code) {
  uint64_t b = 0xFFFF000000000000ull | ((uint64_t)code << 40);
  double d;
  memcpy(&d, &b, 8);
  return d;
}
const double kDot = Miss(0xFE), kUnder = Miss(0xFF), kA = Miss(0xFD), kZ = Miss(0xE4);

using testkit::BitsOf;
double Get(const void* p) {
  double d;
  memcpy(&d, p, 8);
  return d;
}

TEST_F(Stat, NumericOrder) {
  // "._" < "." < ".A" < ".Z" < every number.
  const double order[] = {kUnder, kDot, kA, kZ, -1e300, -1.0, 0.0, 2.5, 1e300};
  for (size_t i = 0; i < sizeof order / sizeof order[0]; i++)
    for (size_t j = 0; j < sizeof order / sizeof order[0]; j++)
      EXPECT_EQ(dacmpnum(order[i], order[j]), i < j ? -1 : i > j ? 1 : 0) << i << " " << j;
  // A NaN that is no missing value compares without a trap.
  double nan = std::nan("");
  EXPECT_EQ(dacmpnum(nan, 1.0), 0);
}

// A table with statistics on an 8-byte number, a 4-byte number and a
// 4-byte character column, and a plain number.
struct Table {
  Lib lib;
  DA_FID* f = nullptr;
  DA_FCB* fcb = nullptr;
  int64_t hdr = 0;
  explicit Table(uint32_t stats = DA_NSF_STATS) {
    Defs d({{"N", DA_NSNUM, 8, "", "", "", stats},
            {"S", DA_NSNUM, 4, "", "", "", stats},
            {"C", DA_NSCHAR, 4, "", "", "", stats},
            {"P", DA_NSNUM, 8}});
    DA_OPNSTR r = Request("T", DA_OMOUTPUT);
    EXPECT_EQ(Open(lib, &r, &f), 0);
    EXPECT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    fcb = Priv(f)->fcb;
    hdr = fcb->hdrOff;
  }
  ~Table() {
    if (f) f->head.mt.closefid(f);
  }
  void Reopen(int32_t mode = DA_OMUPDATE) {
    EXPECT_EQ(f->head.mt.closefid(f), 0);
    DA_OPNSTR r = Request("T", mode);
    f = nullptr;
    EXPECT_EQ(Open(lib, &r, &f), 0);
    fcb = f ? Priv(f)->fcb : nullptr;
  }
  Mdf File() { return Mdf(FileText(lib.Mdf("t")), hdr); }
};

// One row: the 8-byte number, the 4-byte number (its leading bytes) and
// the characters.
void Row(Rows& rows, double n, double s, const char* c) {
  char* p = rows.Add();
  memcpy(p, &n, 8);
  memcpy(p + 8, (const char*)&s + 4, 4);
  memcpy(p + 12, c, 4);
}

TEST_F(Stat, FeedingBuffersKeepsTheExtremes) {
  Table t;
  ASSERT_NE(t.fcb, nullptr);
  DA_NAMESTR* v = t.fcb->vars;
  EXPECT_EQ(t.fcb->xoe.xoe.obslen, 24);
  Rows rows(24);
  Row(rows, 5, 2.5, "mmmm");
  Row(rows, kDot, 1.0, "bbbb");
  Row(rows, 3, -4.0, "zzzz");
  Row(rows, kUnder, 1024.0, "cccc");
  ASSERT_EQ(dalckvars(t.fcb, rows.get()), 0);
  EXPECT_EQ(BitsOf(Get(v[0].minptr)), BitsOf(kUnder));
  EXPECT_EQ(Get(v[0].maxptr), 5.0);
  // The short column compares as the numbers its leading bytes hold.
  EXPECT_EQ(Get(v[1].minptr), -4.0);
  EXPECT_EQ(Get(v[1].maxptr), 1024.0);
  EXPECT_EQ(std::string((char*)v[2].minptr, 4), "bbbb");
  EXPECT_EQ(std::string((char*)v[2].maxptr, 4), "zzzz");
  for (int k = 0; k < 3; k++) EXPECT_EQ(v[k].flags, (uint32_t)(DA_NSF_STATS | DA_NSF_STATSOK));
  EXPECT_EQ(v[3].flags, 0u);
  EXPECT_EQ(t.fcb->flags & DA_FCB_MINMAX, 0u);

  // The pairs and the valid flags are in the file.
  Mdf m = t.File();
  for (int k = 0; k < 3; k++) {
    SCOPED_TRACE(k);
    EXPECT_EQ(m.Rec<uint32_t>(k, 28), (uint32_t)(DA_NSF_STATS | DA_NSF_STATSOK));
    EXPECT_EQ(m.Stat<uint32_t>(k, 4), v[k].minmaxpid);
  }
  EXPECT_EQ(m.Stat<int16_t>(0, 8), 16);
  EXPECT_EQ(m.Stat<int16_t>(1, 8), 16);
  EXPECT_EQ(m.Stat<int16_t>(2, 8), 8);
  EXPECT_EQ(m.Stat<int16_t>(3, 8), 0);
  std::string pair = m.Pool(m.Stat<uint32_t>(0, 4), 16);
  EXPECT_EQ(BitsOf(Get(pair.data())), BitsOf(kUnder));
  EXPECT_EQ(Get(pair.data() + 8), 5.0);
  EXPECT_EQ(m.Pool(m.Stat<uint32_t>(2, 4), 8), "bbbbzzzz");

  // A later buffer only widens them.
  Rows more(24);
  Row(more, 4, 0, "dddd");
  Row(more, 9, 0, "aaaa");
  ASSERT_EQ(dalckvars(t.fcb, more.get()), 0);
  EXPECT_EQ(BitsOf(Get(v[0].minptr)), BitsOf(kUnder));
  EXPECT_EQ(Get(v[0].maxptr), 9.0);
  EXPECT_EQ(std::string((char*)v[2].minptr, 4), "aaaa");

  // Read back at the next open.
  t.Reopen(DA_OMINPUT);
  v = t.fcb->vars;
  EXPECT_EQ(Get(v[0].maxptr), 9.0);
  EXPECT_EQ(Get(v[1].minptr), -4.0);
  EXPECT_EQ(std::string((char*)v[2].minptr, 8), "aaaazzzz");
  EXPECT_EQ(v[0].flags, (uint32_t)(DA_NSF_STATS | DA_NSF_STATSOK));
}

TEST_F(Stat, TheFirstBufferSetsBothValues) {
  Table t;
  DA_NAMESTR* v = t.fcb->vars;
  // Whatever the pair held before the first row does not count.
  double big = 1e300;
  memcpy(v[0].minptr, &big, 8);
  Rows rows(24);
  Row(rows, 7, 7, "kkkk");
  ASSERT_EQ(dalckvars(t.fcb, rows.get()), 0);
  EXPECT_EQ(Get(v[0].minptr), 7.0);
  EXPECT_EQ(Get(v[0].maxptr), 7.0);
  // An empty buffer changes nothing.
  Rows none(24);
  EXPECT_EQ(dalckvars(t.fcb, none.get()), 0);
  EXPECT_EQ(Get(v[0].minptr), 7.0);
}

// A collating order of the tests: the reverse of the bytes.
int Reverse(hs_nlsenv_t*, const char* a, const char* b, hs_int32_t n) {
  return -memcmp(a, b, (size_t)n);
}

TEST_F(Stat, CharacterPairsFollowTheEnvironmentsCompare) {
  Table t;
  HS_NLSENV env;
  memset(&env, 0, sizeof env);
  env.nls_strcoll = Reverse;
  Rows rows(24);
  Row(rows, 1, 1, "bbbb");
  Row(rows, 1, 1, "aaaa");
  Row(rows, 1, 1, "cccc");
  const char* lo = nullptr;
  const char* hi = nullptr;
  ASSERT_EQ(Getminmaxchar(&t.fcb->vars[2], rows.get(), 24, &env, &lo, &hi), 0);
  EXPECT_EQ(std::string(lo, 4), "cccc");
  EXPECT_EQ(std::string(hi, 4), "aaaa");
  ASSERT_EQ(Getminmaxchar(&t.fcb->vars[2], rows.get(), 24, t.fcb->nlsenv, &lo, &hi), 0);
  EXPECT_EQ(std::string(lo, 4), "aaaa");
  // The table's environment decides what the cursors store.
  hs_nlsenv_t* own = t.fcb->nlsenv;
  t.fcb->nlsenv = &env;
  ASSERT_EQ(dalckvars(t.fcb, rows.get()), 0);
  t.fcb->nlsenv = own;
  EXPECT_EQ(std::string((char*)t.fcb->vars[2].minptr, 8), "ccccaaaa");
}

TEST_F(Stat, MinMaxOfABuffer) {
  Table t;
  Rows rows(24);
  double lo = 0, hi = 0;
  EXPECT_EQ(Getminmaxnum(&t.fcb->vars[0], rows.get(), 24, &lo, &hi), DA_RC_INVALID);
  Row(rows, kZ, 0.5, "xxxx");
  Row(rows, kA, 2.5, "xxxx");
  ASSERT_EQ(Getminmaxnum(&t.fcb->vars[0], rows.get(), 24, &lo, &hi), 0);
  EXPECT_EQ(BitsOf(lo), BitsOf(kA));
  EXPECT_EQ(BitsOf(hi), BitsOf(kZ));
  ASSERT_EQ(Getminmaxnum(&t.fcb->vars[1], rows.get(), 24, &lo, &hi), 0);
  EXPECT_EQ(lo, 0.5);
  EXPECT_EQ(hi, 2.5);
}

TEST_F(Stat, SwitchingStatisticsOnAndOff) {
  Table t(0);
  ASSERT_NE(t.fcb, nullptr);
  EXPECT_EQ(t.fcb->dshdr.links[DA_LINK_VSTAT], -1);
  EXPECT_EQ(t.fcb->xoe.xoe.flags & DA_XOE_STATS, 0u);
  // Unknown columns and columns that cannot keep statistics.
  int32_t none[] = {5};
  EXPECT_EQ(dalupdminmax(t.f, 1, none), DA_RC_ASSERT);
  int32_t zero[] = {0};
  EXPECT_EQ(dalupdminmax(t.f, 1, zero), DA_RC_ASSERT);
  EXPECT_EQ(dalresetminmax(t.f, 1, none), DA_RC_ASSERT);
  EXPECT_EQ(t.fcb->dshdr.links[DA_LINK_VSTAT], -1);

  // The first column makes the record.
  int32_t first[] = {1};
  ASSERT_EQ(dalupdminmax(t.f, 1, first), 0);
  int64_t rec = t.fcb->dshdr.links[DA_LINK_VSTAT];
  ASSERT_GT(rec, 0);
  uint32_t building = DA_XOE_STATS | DA_XOE_STATSBLD;
  EXPECT_EQ(t.fcb->xoe.xoe.flags & building, building);
  EXPECT_EQ(t.fcb->vars[0].flags, (uint32_t)DA_NSF_STATS);
  Mdf m = t.File();
  EXPECT_EQ(m.Xoe<uint32_t>(196) & building, building);
  EXPECT_EQ(m.Rec<uint32_t>(0, 28), (uint32_t)DA_NSF_STATS);
  EXPECT_EQ(m.Stat<int16_t>(0, 8), 16);
  EXPECT_EQ(m.Stat<int16_t>(2, 8), 0);

  // A second column extends the same record.
  int32_t third[] = {3};
  ASSERT_EQ(dalupdminmax(t.f, 1, third), 0);
  EXPECT_EQ(t.fcb->dshdr.links[DA_LINK_VSTAT], rec);
  m = t.File();
  EXPECT_EQ(m.Stat<int16_t>(2, 8), 8);
  EXPECT_EQ(m.Stat<uint32_t>(2, 4), t.fcb->vars[2].minmaxpid);
  EXPECT_NE(t.fcb->vars[2].minptr, nullptr);

  // The building read feeds them; then the builder ends the build.
  Rows rows(24);
  Row(rows, 3, 0, "qqqq");
  ASSERT_EQ(dalckvars(t.fcb, rows.get()), 0);
  EXPECT_EQ(Get(t.fcb->vars[0].maxptr), 3.0);
  EXPECT_EQ(t.fcb->vars[1].flags, 0u);

  // Off for one: the other keeps the table's flag.
  ASSERT_EQ(dalresetminmax(t.f, 1, first), 0);
  EXPECT_EQ(t.fcb->vars[0].flags, 0u);
  EXPECT_EQ(t.fcb->xoe.xoe.flags & building, (uint32_t)DA_XOE_STATS);
  // On again: it takes back its pair, whose values are not trusted.
  uint32_t pid = t.fcb->vars[0].minmaxpid;
  ASSERT_EQ(dalupdminmax(t.f, 1, first), 0);
  EXPECT_EQ(t.fcb->vars[0].minmaxpid, pid);
  EXPECT_EQ(t.fcb->vars[0].flags, (uint32_t)DA_NSF_STATS);
  // Off for both: the table keeps none.
  int32_t both[] = {1, 3};
  ASSERT_EQ(dalresetminmax(t.f, 2, both), 0);
  EXPECT_EQ(t.fcb->xoe.xoe.flags & building, 0u);
  m = t.File();
  EXPECT_EQ(m.Xoe<uint32_t>(196) & building, 0u);
  EXPECT_EQ(m.Rec<uint32_t>(0, 28), 0u);
  EXPECT_EQ(m.Rec<uint32_t>(2, 28), 0u);
  // The record and the pairs stay, and come back with the columns.
  EXPECT_EQ(m.Stat<int16_t>(0, 8), 16);
  t.Reopen(DA_OMUTIL);
  EXPECT_EQ(t.fcb->vars[0].minmaxpid, pid);
  ASSERT_EQ(dalupdminmax(t.f, 1, third), 0);
  EXPECT_EQ(t.fcb->dshdr.links[DA_LINK_VSTAT], rec);
  EXPECT_EQ(t.fcb->xoe.xoe.flags & building, building);
}

TEST_F(Stat, ColumnsThatCannotKeepStatistics) {
  Lib lib;
  Defs d({{"N", DA_NSNUM, 8}, {"X", 3, 8}, {"L", DA_NSCHAR, 3000}});
  DA_OPNSTR r = Request("T", DA_OMOUTPUT);
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  int32_t other[] = {2}, longer[] = {3};
  EXPECT_EQ(dalupdminmax(f, 1, other), DA_RC_INVALID);
  EXPECT_EQ(dalupdminmax(f, 1, longer), DA_RC_INVALID);
  EXPECT_EQ(Priv(f)->fcb->dshdr.links[DA_LINK_VSTAT], -1);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(Stat, ADamagedStatisticsRecordFailsTheOpen) {
  Table t;
  int64_t rec = t.fcb->dshdr.links[DA_LINK_VSTAT];
  ASSERT_GT(rec, 0);
  EXPECT_EQ(t.f->head.mt.closefid(t.f), 0);
  t.f = nullptr;
  std::string path = t.lib.Mdf("t");
  struct Case {
    const char* what;
    int64_t at;
    int32_t value;
  };
  const Case cases[] = {
      {"record of another length", rec + 4, 8 + 12 * 3},
      {"pair of another length", rec + 8 + 12 * 2 + 8, 16},
      {"pair outside the pool", rec + 8 + 4, 4096 * 9},
      {"a tracked column without pair", rec + 8 + 12 + 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string before = FileText(path);
    int32_t old = Field<int32_t>(before, (size_t)c.at);
    if (c.at == rec + 8 + 12 * 2 + 8 || c.at == rec + 8 + 12 + 8) {
      // 16-bit fields.
      old = Field<int16_t>(before, (size_t)c.at);
      sdatest::PatchValue<int16_t>(path, c.at, (int16_t)c.value);
    } else {
      sdatest::PatchValue<int32_t>(path, c.at, c.value);
    }
    DA_OPNSTR r = Request("T", DA_OMINPUT);
    DA_FID* f = nullptr;
    testkit::CaptureStdout log;
    EXPECT_EQ(Open(t.lib, &r, &f), DA_RC_ASSERT);
    EXPECT_EQ(t.lib.Blocks(), 0);
    if (c.at == rec + 8 + 12 * 2 + 8 || c.at == rec + 8 + 12 + 8)
      sdatest::PatchValue<int16_t>(path, c.at, (int16_t)old);
    else
      sdatest::PatchValue<int32_t>(path, c.at, old);
  }
  DA_OPNSTR r = Request("T", DA_OMINPUT);
  ASSERT_EQ(Open(t.lib, &r, &t.f), 0);
}

}  // namespace stat_test
