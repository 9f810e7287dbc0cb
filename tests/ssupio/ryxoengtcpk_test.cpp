// Indexes, keyed reads and row-number reads of the server's own table
// engine over TCP (platform/engine/ryxoremkey.cpp): a real worker started
// by the parent stand-in serves the library; the same steps run through
// the in-process path and through the TCP path over one directory give
// the same index lists, rows, row ids and statuses, and the rows of a key
// range are those a scan finds in it.  The bytes of the key-range request
// are pinned.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../../platform/engine/ryxoeng.h"
#include "../../platform/engine/ryxoremote.h"
#include "../e2e/e2ekit.h"
#include "../qv/qvtest.h"
#include "../qv/qvyoekit.h"
#include "dagcb.h"
#include "dalib.h"
#include "dauio.h"
#include "dautl.h"
#include "hs.h"
#include "hsnls.h"
#include "sqlstr.h"
#include "testkit.h"
#include "tkopen.h"
#include "tktable.h"
#include "tkwhere.h"
#include "tcpkit.h"
#include "tkworker.h"
#include "vv.h"
#include "whgs.h"
#include "xdskit.h"
#include "zavkit.h"
#include "xh.h"
#include "xik.h"
#include "xo.h"
#include "yp.h"

namespace ryxoengtcpk_test {

using tcpkit::IdN;

constexpr int32_t kRowLen = 26;  // ID (8), NAME (10), QTY (8)
constexpr int32_t kRows = 240;

class TcpKeys : public tcpkit::EngineTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EngineTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(MakeTable("ORDERS", kRows, 0, &rows_));
    ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 40, 5, &items_));
    ASSERT_NO_FATAL_FAILURE(AssignBoth());
  }
  void TearDown() override {
    if (HasFailure()) fprintf(stderr, "%s\n", parent_.Log().c_str());
    EXPECT_EQ(xhldasn("INPROC  "), 0);
    EXPECT_EQ(xhldasn("REMOTE  "), 0);
    EngineTest::TearDown();
  }

  // Table `name` of the user TESTER: row i holds ID i, NAME "N<i>" (with
  // `names`, "N<i % names>") and QTY i * 1.5, with the B-tree index ID,
  // the hybrid index QTY and the composite B-tree index IDNQ (ID, NAME,
  // QTY); its bytes in *out.
  void MakeTable(const char* name, int32_t nrows, int32_t names, std::string* out) {
    names_ = names;
    composite_ = true;
    ASSERT_NO_FATAL_FAILURE(Eng::MakeTable(name, nrows, out, false, true));
  }

  std::string Row(int64_t n) const { return rows_.substr((size_t)(n - 1) * kRowLen, kRowLen); }
  double Num(int64_t n, size_t at) const {
    double v;
    memcpy(&v, rows_.data() + (size_t)(n - 1) * kRowLen + at, 8);
    return v;
  }

  std::string rows_, items_;
};

XO_FID* OpenInput(const char* libref, const char* member = "orders") {
  XOPNSTR o;
  memset(&o, 0, sizeof o);
  o.name = xdskit::Name(libref, member, "DATA");
  o.opnmode = XO_INPUT;
  XO_FID* f = nullptr;
  EXPECT_EQ(xoopen(&f, &o), 0) << libref;
  if (f) {
    EXPECT_EQ(xvsele(f), 0);
  }
  return f;
}

XIKEYSTR* KeyNamed(XO_FID* f, const char* name) {
  XIKEYSTR* list = nullptr;
  EXPECT_EQ(xikobtn(f, &list), 0);
  for (XIKEYSTR* k = list; k; k = k->next)
    if (std::string(k->kname, (size_t)k->knamel) == name) return k;
  return nullptr;
}

std::string Hex(const void* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02x", static_cast<const unsigned char*>(p)[i]);
    s += b;
  }
  return s;
}

// An index description as the layer sees it, statistics included, in one
// line.
std::string Describe(XO_FID* f, XIKEYSTR* k) {
  std::string s = std::string(k->kname, (size_t)k->knamel) + " type " + std::to_string(k->keytype) + " flags " +
                  std::to_string(k->keyflags) + " len " + std::to_string(k->keylen) + " parts";
  for (int32_t j = 0; j < k->keyparts; ++j) {
    const XIKLINK* p = xikpart(k, j);
    s += " " + std::to_string(p->kvarnum) + "@" + std::to_string(p->keyoff) + ":" +
         std::string(p->knamptr->name_p, (size_t)p->knamptr->namelen) + "/" + std::to_string(p->knamptr->nlng);
  }
  XIKSTAT st;
  memset(&st, 0, sizeof st);
  const int32_t rc = xikstat(f, k, &st);
  s += " stat " + std::to_string(rc);
  if (rc == 0) {
    s += " values " + std::to_string(st.numvals);
    if (st.minval) s += " min " + Hex(st.minval, (size_t)k->keylen);
    if (st.maxval) s += " max " + Hex(st.maxval, (size_t)k->keylen);
  }
  return s;
}

// The index list over TCP is the in-process one: names, key types, unique
// flags, key lengths, the parts (column, offset in the key, the column's
// description) and the statistics of the B-tree, hybrid and composite
// indexes.
TEST_F(TcpKeys, TheIndexListIsTheInProcessOne) {
  std::vector<std::vector<std::string>> lists;
  for (const char* lib : {"INPROC", "REMOTE"}) {
    XO_FID* f = OpenInput(lib);
    ASSERT_NE(f, nullptr);
    XIKEYSTR* list = nullptr;
    ASSERT_EQ(xikobtn(f, &list), 0);
    std::vector<std::string> all;
    for (XIKEYSTR* k = list; k; k = k->next) all.push_back(Describe(f, k));
    // Listed once per open: the same descriptions again.
    XIKEYSTR* again = nullptr;
    ASSERT_EQ(xikobtn(f, &again), 0);
    EXPECT_EQ(again, list);
    lists.push_back(all);
    EXPECT_EQ(xoclose(f, 0), 0);
  }
  ASSERT_EQ(lists[0].size(), 3u);
  EXPECT_EQ(lists[1], lists[0]);
  EXPECT_NE(lists[0][2].find("IDNQ type 2 flags 0 len 26 parts 1@0:ID/8 2@8:NAME/10 3@18:QTY/8"), std::string::npos)
      << lists[0][2];
}

// One step of a sequence run on one open of each path.
struct Step {
  const char* what;
  enum Kind { kPoint, kRewind, kKeep, kWhere, kBy, kUnkey, kNumber, kThreads } kind;
  const char* index = "ID";       // kPoint: the index
  double low = NAN, high = NAN;   // kPoint: the bounds (NaN: open)
  int32_t loc = 'E', hic = 'E';
  int32_t arg = 0;                // kKeep: the column kept (0: whole rows); kNumber: the row; kThreads: the
                                  // count; kWhere: ID <= arg; kBy: the signed column
  int32_t take = -1;              // rows read after the step (-1: to the end)
};

// What a step gave: its status, the rows read (as row number and record)
// and the status that ended the reading.
struct Got {
  int32_t status = 0, end = 0;
  std::vector<int64_t> ids;
  std::vector<std::string> recs;
  bool operator==(const Got& o) const { return status == o.status && end == o.end && ids == o.ids && recs == o.recs; }
};

std::string Show(const Got& g) {
  std::string s = "status " + std::to_string(g.status) + " end " + std::to_string(g.end) + " rows";
  for (int64_t n : g.ids) s += " " + std::to_string(n);
  return s;
}

// The steps on one open of `lib`: the status and rows of each.
std::vector<Got> RunSteps(const char* lib, const std::vector<Step>& steps) {
  std::vector<Got> out;
  XO_FID* f = OpenInput(lib);
  if (!f) return out;
  size_t len = kRowLen;
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(lib) + ": " + s.what);
    Got g;
    char* rec = nullptr;
    switch (s.kind) {
      case Step::kPoint: {
        XIKEYSTR* k = KeyNamed(f, s.index);
        EXPECT_NE(k, nullptr);
        if (!k) return out;
        char lo[8], hi[8];
        if (!std::isnan(s.low)) {
          EXPECT_EQ(xvkput1(k, 1, reinterpret_cast<const char*>(&s.low), 8, lo), 0);
        }
        if (!std::isnan(s.high)) {
          EXPECT_EQ(xvkput1(k, 1, reinterpret_cast<const char*>(&s.high), 8, hi), 0);
        }
        EXPECT_EQ(xikset(f, k), 0);
        g.status = xikpnt(f, k, std::isnan(s.low) ? nullptr : lo, s.loc, std::isnan(s.high) ? nullptr : hi, s.hic);
        break;
      }
      case Step::kRewind:
        g.status = yopnt2(f);
        break;
      case Step::kKeep: {
        int32_t col[1] = {s.arg};
        g.status = xokeep(f, s.arg ? col : nullptr, s.arg ? 1 : 0);
        len = s.arg == 0 ? kRowLen : s.arg == 2 ? 10 : 8;
        break;
      }
      case Step::kWhere: {
        const std::string text = testkit::WhEncode(
            testkit::WhOp(SQL_CLE, {testkit::WhName("ID", 8, 1), testkit::WhNum(s.arg)}));
        RYXOENG_WHERE w = {{'R', 'X', 'W', 'H'}, (int32_t)text.size(), text.data()};
        g.status = xowset(f, reinterpret_cast<XOWOP*>(&w));
        break;
      }
      case Step::kBy: {
        int32_t by[1] = {s.arg}, answer = 1;
        g.status = xoordr(f, 6, 1, by, &answer);
        break;
      }
      case Step::kUnkey:
        g.status = xikset(f, nullptr);
        break;
      case Step::kNumber: {
        char rid[16];
        EXPECT_EQ(xon2rid(f, s.arg, rid), 0);
        g.status = xogetr(f, rid, &rec);
        if (g.status == 0) {
          g.ids.push_back(s.arg);
          g.recs.emplace_back(rec, len);
        }
        break;
      }
      case Step::kThreads:
        g.status = xosthcnt(f, s.arg);
        break;
    }
    for (int32_t n = 0; s.take < 0 || n < s.take; ++n) {
      if ((g.end = yogetn(f, &rec)) != 0) break;
      char rid[16] = {};
      int64_t id = 0;
      XO_PARMS pb;
      memset(&pb, 0, sizeof pb);
      pb.fileid = f;
      pb.orid = rid;
      EXPECT_EQ(xonote(&pb), 0);
      EXPECT_EQ(xorid2n(f, rid, &id), 0);
      g.ids.push_back(id);
      g.recs.emplace_back(rec, len);
    }
    out.push_back(g);
  }
  EXPECT_EQ(xoclose(f, 0), 0);
  return out;
}

// Points one after another, as an index join makes them, with rewinds,
// reads given up part way, keep lists, another index, reads by row
// number between them, the evaluation threads changed, a WHERE and no
// index at all after them: every step gives the same status and rows
// (with their row ids) through both paths, and each range's rows are the
// rows a scan finds in it, in key order.
TEST_F(TcpKeys, KeyRangesGiveTheRowsOfTheInProcessPathAndOfAScan) {
  const std::vector<Step> steps = {
      {"ID 10 to 20", Step::kPoint, "ID", 10, 20},
      {"the same range again after a rewind", Step::kRewind},
      {"ID after 10 before 20", Step::kPoint, "ID", 10, 20, 'G', 'L'},
      {"ID 50 to 50", Step::kPoint, "ID", 50, 50},
      {"ID 0 to 0 (no key)", Step::kPoint, "ID", 0, 0},
      {"after a point that found nothing", Step::kPoint, "ID", 5, 9},
      {"up to 5", Step::kPoint, "ID", NAN, 5},
      {"from 235", Step::kPoint, "ID", 235, NAN},
      {"after the last key", Step::kPoint, "ID", 240, NAN, 'G', 'E'},
      {"300 to 400", Step::kPoint, "ID", 300, 400},
      {"given up after three rows", Step::kPoint, "ID", 100, 160, 'E', 'E', 0, 3},
      {"a rewind starts the range again", Step::kRewind, "ID", NAN, NAN, 'E', 'E', 0, 2},
      {"the same index once more", Step::kPoint, "ID", 150, 151},
      {"every key", Step::kPoint, "ID", NAN, NAN},
      {"QTY 15 to 30 (hybrid)", Step::kPoint, "QTY", 15, 30},
      {"QTY after 15 before 30", Step::kPoint, "QTY", 15, 30, 'G', 'L'},
      {"QTY 7.5 to 7.5", Step::kPoint, "QTY", 7.5, 7.5},
      {"QTY 10.5 to 12", Step::kPoint, "QTY", 10.5, 12},
      {"QTY up to 7.5, before it", Step::kPoint, "QTY", NAN, 7.5, 'E', 'L'},
      {"QTY after 300", Step::kPoint, "QTY", 300, NAN, 'G', 'E'},
      {"back on ID", Step::kPoint, "ID", 1, 3},
      {"keep QTY", Step::kKeep, "ID", NAN, NAN, 'E', 'E', 3},
      {"ID 60 to 62 under the keep list", Step::kPoint, "ID", 60, 62},
      {"row 33 by number inside a range", Step::kNumber, "ID", NAN, NAN, 'E', 'E', 33, 0},
      {"the range read after it", Step::kRewind},
      {"whole rows again", Step::kKeep, "ID", NAN, NAN, 'E', 'E', 0, 0},
      {"ID 61 to 61", Step::kPoint, "ID", 61, 61},
      {"two evaluation threads keep the range", Step::kThreads, "ID", NAN, NAN, 'E', 'E', 2},
      {"a WHERE replaces the range", Step::kWhere, "ID", NAN, NAN, 'E', 'E', 12},
      {"QTY 3 to 9 after the WHERE", Step::kPoint, "QTY", 3, 9},
      {"no index: every row", Step::kUnkey},
      {"QTY 9 to 9 after a whole read", Step::kPoint, "QTY", 9, 9},
      {"BY -ID replaces the range", Step::kBy, "ID", NAN, NAN, 'E', 'E', -1, 3},
      {"no index again", Step::kUnkey, "ID", NAN, NAN, 'E', 'E', 0, 5},
  };
  const std::vector<Got> in = RunSteps("INPROC", steps), tcp = RunSteps("REMOTE", steps);
  ASSERT_EQ(in.size(), steps.size());
  ASSERT_EQ(tcp.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(s.what);
    EXPECT_TRUE(in[i] == tcp[i]) << "in process: " << Show(in[i]) << "\nover TCP:   " << Show(tcp[i]);
    // A WHERE or a BY order set after a range reads by itself: the
    // clause's rows, the order's first rows.
    if (s.kind == Step::kWhere) {
      std::vector<int64_t> want;
      for (int64_t n = 1; n <= s.arg; ++n) want.push_back(n);
      EXPECT_EQ(in[i].ids, want);
    }
    if (s.kind == Step::kBy) {
      EXPECT_EQ(in[i].ids, std::vector<int64_t>({240, 239, 238}));
    }
    if (s.kind != Step::kPoint) continue;
    EXPECT_EQ(in[i].status, 0);
    // The rows a scan finds in the range (both keys grow with the row).
    const size_t at = strcmp(s.index, "ID") == 0 ? 0 : 18;
    std::vector<int64_t> want;
    for (int64_t n = 1; n <= kRows; ++n) {
      const double x = Num(n, at);
      const bool inside = (std::isnan(s.low) || (s.loc == 'G' ? x > s.low : x >= s.low)) &&
                          (std::isnan(s.high) || (s.hic == 'L' ? x < s.high : x <= s.high));
      if (inside) want.push_back(n);
    }
    if (s.take >= 0 && want.size() > (size_t)s.take) want.resize((size_t)s.take);
    EXPECT_EQ(in[i].ids, want);
    EXPECT_EQ(in[i].end, s.take >= 0 && want.size() == (size_t)s.take ? 0 : XO_RC_EOD);
    for (size_t j = 0; j < in[i].ids.size() && j < in[i].recs.size(); ++j) {
      const std::string row = Row(in[i].ids[j]);
      EXPECT_TRUE(in[i].recs[j] == (in[i].recs[j].size() == 8 ? row.substr(18, 8) : row)) << in[i].ids[j];
    }
  }
}

// Reads by row number under a WHERE clause answer as in process: the row
// when the clause takes it, the end of the data when it does not (or the
// table has no such row), with the keep list in force, on any number of
// evaluation threads, in any order of rows (a lower row after a higher
// one), and again after the clause changed; a get next after such a read
// goes on after its row in stored order (with the clause and the keep
// list; to the end or given up), and a rewind starts again from the
// first row.  The rows are the table's.
TEST_F(TcpKeys, RowNumbersUnderAWhereAnswerAsInProcess) {
  const std::vector<Step> steps = {
      {"row 5 without a clause, then on", Step::kNumber, "ID", NAN, NAN, 'E', 'E', 5, 3},
      {"ID <= 30", Step::kWhere, "ID", NAN, NAN, 'E', 'E', 30, 0},
      {"row 1", Step::kNumber, "ID", NAN, NAN, 'E', 'E', 1, 0},
      {"row 30", Step::kNumber, "ID", NAN, NAN, 'E', 'E', 30, 0},
      {"row 31 fails the clause", Step::kNumber, "ID", NAN, NAN, 'E', 'E', 31, 0},
      {"row 240 fails the clause", Step::kNumber, "ID", NAN, NAN, 'E', 'E', 240, 0},
      {"row 12, lower than the last", Step::kNumber, "ID", NAN, NAN, 'E', 'E', 12, 0},
      {"row 12 again, then on", Step::kNumber, "ID", NAN, NAN, 'E', 'E', 12, 3},
      {"row 28, then on to the clause's end", Step::kNumber, "ID", NAN, NAN, 'E', 'E', 28, -1},
      {"a rewind: every row of the clause", Step::kRewind, "ID", NAN, NAN, 'E', 'E', 0, -1},
      {"row 241, beyond the last", Step::kNumber, "ID", NAN, NAN, 'E', 'E', 241, 0},
      {"keep QTY", Step::kKeep, "ID", NAN, NAN, 'E', 'E', 3, 0},
      {"row 5 under the keep list, then on", Step::kNumber, "ID", NAN, NAN, 'E', 'E', 5, 2},
      {"row 40 under the keep list", Step::kNumber, "ID", NAN, NAN, 'E', 'E', 40, 0},
      {"whole rows", Step::kKeep, "ID", NAN, NAN, 'E', 'E', 0, 0},
      {"four threads", Step::kThreads, "ID", NAN, NAN, 'E', 'E', 4, 0},
      {"row 20 on four threads", Step::kNumber, "ID", NAN, NAN, 'E', 'E', 20, 0},
      {"ID <= 100", Step::kWhere, "ID", NAN, NAN, 'E', 'E', 100, 0},
      {"row 31 now taken", Step::kNumber, "ID", NAN, NAN, 'E', 'E', 31, 0},
      {"row 101 not", Step::kNumber, "ID", NAN, NAN, 'E', 'E', 101, 0},
      {"row 99, then on", Step::kNumber, "ID", NAN, NAN, 'E', 'E', 99, -1},
  };
  const std::vector<Got> in = RunSteps("INPROC", steps), tcp = RunSteps("REMOTE", steps);
  ASSERT_EQ(in.size(), steps.size());
  ASSERT_EQ(tcp.size(), steps.size());
  int32_t upto = kRows, keep = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(s.what);
    EXPECT_TRUE(in[i] == tcp[i]) << "in process: " << Show(in[i]) << "\nover TCP:   " << Show(tcp[i]);
    if (s.kind == Step::kWhere) upto = s.arg;
    if (s.kind == Step::kKeep) keep = s.arg;
    // The rows the step read: the row by number (when the clause takes
    // it), then the rows after it (or, after a rewind, from the first)
    // that the clause takes.
    std::vector<int64_t> want;
    int64_t from = 1;
    if (s.kind == Step::kNumber) {
      EXPECT_EQ(in[i].status, s.arg <= upto ? 0 : XO_RC_EOD);
      if (s.arg > upto) continue;
      want.push_back(s.arg);
      from = s.arg + 1;
    } else if (s.kind != Step::kRewind) {
      continue;
    }
    for (int64_t n = from; n <= upto && (s.take < 0 || n < from + s.take); ++n) want.push_back(n);
    EXPECT_EQ(in[i].ids, want);
    for (size_t j = 0; j < want.size() && j < in[i].recs.size(); ++j)
      EXPECT_TRUE(in[i].recs[j] == (keep == 3 ? Row(want[j]).substr(18, 8) : Row(want[j]))) << want[j];
  }
}

// Key lookups as the SQL engine makes them: xikget hands the id of the
// row the key names (the row read by it the stored one) and then the end
// of the range; a key not in the index gives the end at once; without a
// range there is no entry, and a key that is not one of the data set's
// is refused: the same through both paths.
TEST_F(TcpKeys, KeyLookupsGiveTheSameRowIds) {
  struct Case {
    const char* index;
    double value;
    int64_t row;  // 0: none
  } cases[] = {
      {"ID", 1, 1},   {"ID", 120, 120}, {"ID", 240, 240}, {"ID", 0, 0},     {"ID", 241, 0}, {"ID", 7, 7},
      {"QTY", 1.5, 1}, {"QTY", 7.5, 5},  {"QTY", 360, 240}, {"QTY", 8, 0}, {"QTY", 10.5, 7},
  };
  std::vector<std::vector<int64_t>> got;
  for (const char* lib : {"INPROC", "REMOTE"}) {
    SCOPED_TRACE(lib);
    XO_FID* f = OpenInput(lib);
    ASSERT_NE(f, nullptr);
    std::vector<int64_t> seen;
    XIKEYSTR* id = KeyNamed(f, "ID");
    ASSERT_NE(id, nullptr);
    char key[8] = {}, rid[16] = {};
    seen.push_back(xikget(f, id, key, rid));  // no range positioned
    XIKEYSTR stranger = *id;
    stranger.next = nullptr;
    seen.push_back(xikset(f, &stranger));
    seen.push_back(xikpnt(f, &stranger, key, 'E', key, 'E'));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.index) + " " + std::to_string(c.value));
      XIKEYSTR* k = KeyNamed(f, c.index);
      ASSERT_NE(k, nullptr);
      ASSERT_EQ(xvkput1(k, 1, reinterpret_cast<const char*>(&c.value), 8, key), 0);
      ASSERT_EQ(xikset(f, k), 0);
      ASSERT_EQ(xikpnt(f, k, key, 'E', key, 'E'), 0);
      int32_t rc = xikget(f, k, key, rid);
      seen.push_back(rc);
      if (c.row == 0) {
        EXPECT_EQ(rc, XO_RC_EOD);
        continue;
      }
      ASSERT_EQ(rc, 0);
      int64_t n = 0;
      ASSERT_EQ(xorid2n(f, rid, &n), 0);
      EXPECT_EQ(n, c.row);
      seen.push_back(n);
      char other[16] = {};
      seen.push_back(xikget(f, k, key, other));
      EXPECT_EQ(seen.back(), XO_RC_EOD);
      char* rec = nullptr;
      ASSERT_EQ(xogetr(f, rid, &rec), 0);
      EXPECT_TRUE(std::string(rec, kRowLen) == Row(c.row));
    }
    got.push_back(seen);
    EXPECT_EQ(xoclose(f, 0), 0);
  }
  EXPECT_EQ(got[0][0], XO_RC_NOCUR);
  EXPECT_EQ(got[0][1], XH_RC_BADARG);
  EXPECT_EQ(got[0][2], XH_RC_BADARG);
  EXPECT_EQ(got[1], got[0]);
}

// A statement's WHERE tree of `ID > v` (with `arith`, `ID + 1 > v`, which
// the tree writer declines), its nodes in *t.
SQLOP* IdAbove(double v, bool arith, ryxoengkit::TreeNodes* t) {
  SQLOP* id = t->Column("ID", 1);
  return t->Op(SQL_CGT, arith ? t->Op(SQL_AADD, id, t->Number(1)) : id, t->Number(v));
}

// One grouped read: the select list is NAME (by itself), COUNT, SUM(QTY)
// and MIN(ID), or only the aggregates.
struct Grouped {
  const char* what;
  bool byname;                  // GROUP BY NAME
  int32_t order = 0;            // ORDER BY that select column (negative: descending), 0: none
  double above = NAN;           // WHERE ID > above (NaN: none)
  bool arith = false;           // ... as ID + 1 > above, which the tree writer declines
  int32_t threads = 0;          // xosthcnt after the set (0: none)
};

struct GroupGot {
  int32_t set = 0, end = 0;
  std::vector<std::string> recs;  // NAME, then the numbers as text
  bool operator==(const GroupGot& o) const { return set == o.set && end == o.end && recs == o.recs; }
};

GroupGot RunGrouped(const char* lib, const Grouped& c) {
  GroupGot g;
  XO_FID* f = OpenInput(lib, "items");
  if (!f) return g;
  std::vector<GS_ColDesc_t> cols;
  auto col = [&](const char* func, int32_t nvar0, int32_t off, int32_t len, int32_t type) {
    cols.push_back(tcpkit::GroupCol(func, nvar0, off, len, type));
  };
  const int32_t at = c.byname ? 10 : 0;
  if (c.byname) col("", 2, 0, 10, 2);
  col("COUNT", 0, at, 8, 1);
  col("SUM", 3, at + 8, 8, 1);
  col("MIN", 1, at + 16, 8, 1);
  GS_MainRec_t m;
  memset(&m, 0, sizeof m);
  m.ncols = m.nproj = (int32_t)cols.size();
  m.reclen = m.projlen = at + 24;
  int32_t grpby[1] = {2}, ordby[1] = {c.order};
  m.ngroupby = c.byname ? 1 : 0;
  m.norderby = c.order != 0 ? 1 : 0;
  ryxoengkit::TreeNodes pool;
  SQLOP* where = std::isnan(c.above) ? nullptr : IdAbove(c.above, c.arith, &pool);
  g.set = xosetgrp(f, &m, cols.data(), c.byname ? grpby : nullptr, c.order ? ordby : nullptr, where, nullptr);
  if (c.threads > 0) {
    EXPECT_EQ(xosthcnt(f, c.threads), 0);
  }
  char* rec = nullptr;
  while ((g.end = xogetrec(f, &rec)) == 0) {
    std::string r = c.byname ? std::string(rec, 10) : std::string();
    for (int32_t k = 0; k < 3; ++k) {
      double v;
      memcpy(&v, rec + at + 8 * k, 8);
      r += " " + std::to_string(v);
    }
    g.recs.push_back(r);
  }
  if (c.order == 0 && c.byname) std::sort(g.recs.begin(), g.recs.end());
  EXPECT_EQ(xoclose(f, 0), 0);
  return g;
}

// Grouped reads give the same groups and statuses through both paths:
// every row summarised, groups by NAME (in any order, and ordered
// descending), under a WHERE the server takes, on four evaluation
// threads (the table opened again over TCP); a WHERE tree the writer declines
// refuses the grouping with nothing set.  The groups are the table's.
TEST_F(TcpKeys, GroupedReadsGiveTheInProcessGroups) {
  const std::vector<Grouped> cases = {
      {"every row", false},
      {"by NAME", true},
      {"by NAME, descending", true, -1},
      {"by NAME, ID > 20", true, 0, 20},
      {"by NAME, ID + 1 > 20: declined", true, 0, 20, true},
      {"by NAME on four threads", true, 0, NAN, false, 4},
  };
  for (const Grouped& c : cases) {
    SCOPED_TRACE(c.what);
    const GroupGot in = RunGrouped("INPROC", c), tcp = RunGrouped("REMOTE", c);
    EXPECT_TRUE(in == tcp) << "in process: set " << in.set << " end " << in.end << " " << in.recs.size()
                           << " groups\nover TCP: set " << tcp.set << " end " << tcp.end << " " << tcp.recs.size()
                           << " groups";
    if (c.arith) {
      EXPECT_EQ(in.set, XH_RC_NOTSUP);
      EXPECT_EQ(in.end, XH_RC_NOTSUP);
      continue;
    }
    EXPECT_EQ(in.set, 0);
    EXPECT_EQ(in.end, XO_RC_EOD);
    // The groups of the table: NAME "N<i % 5>" of row i, QTY i * 1.5.
    const double lo = std::isnan(c.above) ? 0 : c.above;
    std::vector<std::string> want;
    for (int32_t k = 0; k < (c.byname ? 5 : 1); ++k) {
      double n = 0, sum = 0, min = NAN;
      for (int32_t i = 1; i <= 40; ++i) {
        if (i <= lo || (c.byname && i % 5 != k)) continue;
        n += 1;
        sum += i * 1.5;
        if (std::isnan(min)) min = i;
      }
      std::string name = c.byname ? ("N" + std::to_string(k) + std::string(8, ' ')) : std::string();
      want.push_back(name + " " + std::to_string(n) + " " + std::to_string(sum) + " " + std::to_string(min));
    }
    std::sort(want.begin(), want.end());
    if (c.order < 0) std::reverse(want.begin(), want.end());
    EXPECT_EQ(in.recs, want);
  }
  // A HAVING clause (a tree of the grouped record) has no transport form:
  // over TCP the grouping is declined with nothing set.
  XO_FID* f = OpenInput("REMOTE", "items");
  ASSERT_NE(f, nullptr);
  GS_ColDesc_t count;
  memset(&count, 0, sizeof count);
  memcpy(count.func, "COUNT   ", 8);
  count.len = 8;
  count.ntype = 1;
  GS_MainRec_t m;
  memset(&m, 0, sizeof m);
  m.ncols = m.nproj = 1;
  m.reclen = m.projlen = 8;
  SQLOP having;
  memset(&having, 0, sizeof having);
  EXPECT_EQ(xosetgrp(f, &m, &count, nullptr, nullptr, nullptr, &having), XH_RC_NOTSUP);
  char* rec = nullptr;
  EXPECT_EQ(xogetrec(f, &rec), XH_RC_NOTSUP);
  ASSERT_EQ(xosetgrp(f, &m, &count, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(xogetrec(f, &rec), 0);
  double n = 0;
  memcpy(&n, rec, 8);
  EXPECT_EQ(n, 40);
  EXPECT_EQ(xogetrec(f, &rec), XO_RC_EOD);
  EXPECT_EQ(xoclose(f, 0), 0);
}

// A record-level server (zorvsrv --record) reached over TCP with
// RECORD=YES, its table T (id, n) made by a client; the engine in this
// process.
class TcpRecord : public ::testing::Test {
 protected:
  static constexpr int32_t kLen = 16;  // id num 8, n num 8
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(zavkit::Start(&held_, &saved_, &gcb_));
    ASSERT_NO_FATAL_FAILURE(tcpkit::ShopAndRecordServer(&state_, &data_, &parent_, &port_));
  }
  void TearDown() override {
    zavkit::Stop(held_, saved_, gcb_);
    ASSERT_TRUE(parent_.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(parent_.WaitExit(&status)) << parent_.Log();
  }
  int32_t AssignRemote(const char* extra = "") {
    const std::string opts = "tcp=yes record=yes port=" + std::to_string(port_) +
                             " user=tester aclgrp=staff trust=yes password='" + testkit::kParentPassword +
                             "' " + extra;
    return xhlasgn("REMOTE  ", "ZAVADIZ ", data_.path().data(), (int32_t)data_.path().size(), XH_ASG_SERVER,
                   opts.c_str());
  }

  XHETBL* held_ = nullptr;
  void* saved_ = nullptr;
  XH_GCB* gcb_ = nullptr;
  testkit::TempDir state_, data_;
  testkit::Process parent_;
  int port_ = 0;
};

// An update open over TCP on a record-level server shares the table with
// the clients' opens under row locks, as the in-process engine there
// does: meeting a row a client holds, it waits (it does not pass the row
// and is not refused); once the client has rewritten the row and let it
// go, it changes the row as the client left it; rows nobody holds it
// changes at once.
TEST_F(TcpRecord, AnUpdateOpenWaitsForARowAClientHolds) {
  // A client of the record-level server holding a row.
  tcpkit::RecordClient h;
  ASSERT_NO_FATAL_FAILURE(h.Connect(port_, data_.path(), "holder", 0x10000));
  // The holder locks row 5 by reading it.
  testkit::Reply r;
  ASSERT_TRUE(h.Call(37, testkit::GetRowBody(h.t.id, 5, 0), &r));
  ASSERT_EQ(r.hdr.rcode, 0) << parent_.Log();

  ASSERT_EQ(AssignRemote(), 0) << parent_.Log();
  std::atomic<bool> done{false};
  std::vector<int32_t> statuses;
  std::thread update([&] {
    XOPNSTR o;
    memset(&o, 0, sizeof o);
    o.name = xdskit::Name("REMOTE", "t", "DATA");
    o.opnmode = XO_UPDATE;
    XO_FID* f = nullptr;
    statuses.push_back(xoopen(&f, &o));
    if (f) {
      EXPECT_EQ(xvsele(f), 0);
      char* rec = nullptr;
      int32_t rc = 0;
      XO_PARMS pb;
      memset(&pb, 0, sizeof pb);
      pb.fileid = f;
      while ((rc = yogetn(f, &rec)) == 0) {
        std::string row(rec, kLen);
        double id = 0, n = 0;
        memcpy(&id, &row[0], 8);
        memcpy(&n, &row[8], 8);
        if (id < 4 || id > 6) continue;
        n += 100;
        memcpy(&row[8], &n, 8);
        pb.recptr = &row[0];
        statuses.push_back(xoupd(&pb));
      }
      statuses.push_back(rc);
      statuses.push_back(xoclose(f, 0));
    }
    done = true;
  });
  // Time for the open to reach row 5: it must not pass it.
  for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(done) << "the update open passed the held row";
  // The holder rewrites the row and lets it go (the update open's thread
  // is joined whatever the replies).
  EXPECT_TRUE(h.Call(33, testkit::UpdateBody(h.t.id, 5, IdN(5, 7)), &r) && r.hdr.rcode == 0) << parent_.Log();
  EXPECT_TRUE(h.Call(82, testkit::RowBody(h.t.id, 5), &r) && r.hdr.rcode == 0) << parent_.Log();
  update.join();
  EXPECT_EQ(statuses, std::vector<int32_t>({0, 0, 0, 0, XO_RC_EOD, 0})) << parent_.Log();
  // Read back over TCP.
  XOPNSTR o;
  memset(&o, 0, sizeof o);
  o.name = xdskit::Name("REMOTE", "t", "DATA");
  o.opnmode = XO_INPUT;
  XO_FID* f = nullptr;
  ASSERT_EQ(xoopen(&f, &o), 0);
  ASSERT_EQ(xvsele(f), 0);
  std::vector<std::string> got;
  char* rec = nullptr;
  while (yogetn(f, &rec) == 0) got.emplace_back(rec, kLen);
  EXPECT_EQ(xoclose(f, 0), 0);
  std::vector<std::string> want;
  for (int i = 1; i <= 10; ++i) want.push_back(IdN(i, i == 5 ? 107 : i >= 4 && i <= 6 ? 100 : 0));
  EXPECT_TRUE(got == want) << got.size();
  EXPECT_EQ(xhldasn("REMOTE  "), 0);
}

// RECORD=YES claims its user as the in-process path does: a claimed user
// needs TRUST=YES or its token; without the claim backed nothing is
// assigned.
TEST_F(TcpRecord, ARecordLevelLibraryNeedsABackedUser) {
  const std::string base = "tcp=yes record=yes port=" + std::to_string(port_);
  EXPECT_EQ(xhlasgn("REMOTE  ", "ZAVADIZ ", data_.path().data(), (int32_t)data_.path().size(), XH_ASG_SERVER,
                    (base + " user=tester aclgrp=staff").c_str()),
            RYXOENG_RC_CLAIM);
  EXPECT_EQ(xhlasgn("REMOTE  ", "ZAVADIZ ", data_.path().data(), (int32_t)data_.path().size(), XH_ASG_SERVER,
                    (base + " record=maybe user=tester trust=yes").c_str()),
            XH_RC_OPTVAL);
  EXPECT_EQ(AssignRemote(), 0);
  EXPECT_EQ(xhldasn("REMOTE  "), 0);
}

// The key-range request as the server reads it: the open id, the index
// name padded to 32, each bound behind its length and before its letter,
// the type; an index reply of the open gives the key's length by its
// least and greatest key (of one length, else refused, as is a reply cut
// anywhere); the range reply's "no row" word is 0 or 1, anything else
// refused.  The grouped selection: its fixed words, the GROUP BY and ORDER
// BY lists in host order behind their byte counts, the HAVING text, and
// one 84-byte frame (identifier 80) a select column.
TEST(TcpKeysWire, TheKeyRangeRequestIsLaidOutAsTheServerReadsIt) {
  auto be = [](std::initializer_list<int32_t> words) {
    std::string out;
    for (int32_t w : words) testkit::PutBE32(&out, w);
    return out;
  };
  testkit::GroupReq group;
  group.openid = 5;
  group.reclen = group.projlen = 16;
  group.nproj = 2;
  group.flags = 0x20;
  group.cols = {{"", 2, 0, 0, 8, 2, "", 0, 0}, {"COUNT", 0, 0, 8, 8, 1, "BEST", 12, 0}};
  group.groupby = {2};
  group.orderby = {-1};
  struct Body {
    const char* what;
    std::string got, want;
  } cases[] = {
      {"both bounds", testkit::KeyRangeBody(5, "ID", 'G', "abcdefgh", 'L', "ijklmnop"),
       be({5}) + testkit::PadText("ID", 32) + be({8}) + "abcdefgh" + be({'G', 8}) + "ijklmnop" + be({'L', 0})},
      {"open ends", testkit::KeyRangeBody(5, "QTY", 'E', "", 'E', ""),
       be({5}) + testkit::PadText("QTY", 32) + be({0, 'E', 0, 'E', 0})},
      {"get start of one row", testkit::GetStartBody(7, testkit::kGetAcked, 12, 12),
       be({7, 0, 0, 12, 1, 0, 12})},
      {"grouped selection", testkit::GroupBody(group),
       be({5, 2, 16, 2, 16, 1, 1, 0x20, 4}) + std::string("\x02\0\0\0", 4) + be({4}) +
           std::string("\xff\xff\xff\xff", 4) + be({0})},
      {"its column frames", testkit::GroupFrames(group),
       std::string("\x50\0\0\0\x54\0\0\0    ", 12) + "        " + be({2, 0, 0, 8, 2}) + testkit::PadText("", 32) +
           be({0, 0, 0}) + std::string("\x50\0\0\0\x54\0\0\0    ", 12) + "COUNT   " + be({0, 0, 8, 8, 1}) +
           testkit::PadText("BEST", 32) + be({4, 12, 0})},
      {"the next frame", testkit::Request(testkit::kReqKeyNext),
       std::string("\x1e\0\0\0\x0c\0\0\0    ", 12)},
  };
  for (const Body& c : cases) EXPECT_TRUE(c.got == c.want) << c.what;
  // An index reply of the open: name, values, flags, parts, the least and
  // greatest key behind their lengths, the column numbers in host order.
  auto index = [&](int32_t minlen, int32_t maxlen) {
    std::string b = testkit::PadText("IDQ", 32) + be({0, 9, 0x54, 2});
    b += be({minlen}) + std::string((size_t)(minlen > 0 ? minlen : 0), 'a');
    b += be({maxlen}) + std::string((size_t)(maxlen > 0 ? maxlen : 0), 'z');
    b += be({8});
    testkit::PutLE32(&b, 1);
    testkit::PutLE32(&b, 3);
    return b;
  };
  testkit::IndexInfo ix;
  const std::string whole = index(16, 16);
  ASSERT_TRUE(testkit::ParseIndexReply(whole, &ix));
  EXPECT_EQ(ix.name, "IDQ");
  EXPECT_EQ(ix.values, 9);
  EXPECT_EQ(ix.flags, 0x54);
  EXPECT_EQ(ix.cols, std::vector<int32_t>({1, 3}));
  EXPECT_EQ(ix.keylen, 16);
  EXPECT_TRUE(ix.minval == std::string(16, 'a') && ix.maxval == std::string(16, 'z'));
  for (size_t n = 0; n < whole.size(); ++n) EXPECT_FALSE(testkit::ParseIndexReply(whole.substr(0, n), &ix)) << n;
  EXPECT_FALSE(testkit::ParseIndexReply(index(16, 8), &ix));
  EXPECT_FALSE(testkit::ParseIndexReply(index(-1, 16), &ix));

  bool none = false;
  EXPECT_TRUE(testkit::ParseKeyRangeReply(be({0, 1}), &none));
  EXPECT_TRUE(none);
  EXPECT_TRUE(testkit::ParseKeyRangeReply(be({1, 0}), &none));
  EXPECT_FALSE(none);
  EXPECT_FALSE(testkit::ParseKeyRangeReply(be({0, 2}), &none));
  EXPECT_FALSE(testkit::ParseKeyRangeReply(be({0}), &none));
}

}  // namespace ryxoengtcpk_test
