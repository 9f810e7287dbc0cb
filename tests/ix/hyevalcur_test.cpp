// Segment evaluation through a WHERE thread's kept cursor: one open index
// asked for segments in ascending, descending, repeated and skipped order,
// several terms interleaved (more than the cursor keeps), long chunk chains,
// values in deleted form, terms meeting many values, stored segments longer
// than a read window, and a refresh of the index between calls; every answer
// equal to the rows of that segment.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "hytest.h"

namespace hyevalcur_test {

using namespace hytest;

// The rows of a set that lie in segment s.
Rows InSeg(const Rows& rows, int64_t s, int64_t S) {
  Rows out;
  for (hs_obsno_t r : rows)
    if ((r - 1) / S == s) out.insert(r);
  return out;
}

// Segment orders of a WHERE thread and beyond it.
std::vector<std::pair<const char*, std::vector<int64_t>>> Orders(int64_t nsegs) {
  std::vector<int64_t> up, down, twice, skip;
  for (int64_t s = 0; s < nsegs; s++) {
    up.push_back(s);
    down.push_back(nsegs - 1 - s);
    twice.push_back(s);
    twice.push_back(s);
  }
  for (int64_t from = 0; from < 3; from++)
    for (int64_t s = from; s < nsegs; s += 3) skip.push_back(s);
  return {{"ascending", up}, {"descending", down}, {"repeated", twice}, {"skipped", skip}};
}

// A table of `rows` rows with keys of two letters from "abcd" (16 values,
// each over many segments) and a few rare ones; some values in deleted form.
struct Data {
  int64_t S, rows;
  int32_t keylen = 2;
  std::map<std::string, std::vector<hs_obsno_t>> byval;
  Data(int64_t segsize, int64_t nrows, uint32_t seed) : S(segsize), rows(nrows) {
    std::mt19937 rng(seed);
    for (int64_t r = 1; r <= nrows; r++) {
      std::string k;
      if (rng() % 20 == 0) {
        k = rng() % 2 ? "ex" : "ey";
      } else {
        k = std::string(1, (char)('a' + rng() % 4)) + (char)('a' + rng() % 4);
      }
      byval[k].push_back(r);
    }
    byval["bz"];
    byval["zz"];
  }
  void Into(Tab* t, int32_t chunk) const {
    Writer w(S, keylen);
    w.chunk = chunk;
    std::vector<Value> vals;
    for (auto& [k, rs] : byval) vals.push_back(Value{k, w.Add(rs)});
    t->SetMain(w.Finish(rows));
    t->BuildTree(vals);
  }
  Rows Want(const std::string& v, int32_t op) const {
    Rows out;
    for (auto& [k, rs] : byval) {
      int c = memcmp(k.data(), v.data(), v.size());
      bool in = op == IX_EQ ? c == 0 : op == IX_NE ? c != 0 : op == IX_GT ? c > 0 : op == IX_GE ? c >= 0
                                                          : op == IX_LT ? c < 0 : c <= 0;
      if (in) out.insert(rs.begin(), rs.end());
    }
    return out;
  }
};

struct Probe {
  std::string v;
  int32_t op;
};

// Groups of terms asked one after another for each segment, as a WHERE
// thread asks the terms of x IN (...) or of an AND: within a group the
// cursor keeps every term; twelve at once make it give terms up.
const std::vector<std::vector<Probe>> kGroups = {
    {{"ab", IX_EQ}, {"cd", IX_EQ}, {"ex", IX_EQ}},
    {{"bz", IX_EQ}, {"zz", IX_EQ}, {"aa", IX_NE}, {"b", IX_EQ}},
    {{"bb", IX_GT}, {"c", IX_GE}, {"ca", IX_LT}, {"d", IX_LE}, {"a", IX_EQ}},
    {{"aa", IX_EQ}, {"ab", IX_EQ}, {"ac", IX_EQ}, {"ad", IX_EQ}, {"ba", IX_EQ}, {"bb", IX_EQ},
     {"bc", IX_EQ}, {"bd", IX_EQ}, {"ca", IX_EQ}, {"cb", IX_EQ}, {"ey", IX_EQ}, {"dd", IX_GE}},
};

// Every group in every order on one open index (thread slot `thr`).
void CheckOrders(IX_INDEX_T* ix, const Data& d, int32_t thr) {
  int64_t nsegs = (d.rows - 1) / d.S + 1;
  for (auto& [name, order] : Orders(nsegs)) {
    for (const std::vector<Probe>& g : kGroups) {
      std::vector<Rows> want;
      for (const Probe& p : g) want.push_back(d.Want(p.v, p.op));
      for (int64_t s : order) {
        for (size_t i = 0; i < g.size(); i++) {
          Rows got;
          ASSERT_EQ(Seg(ix, g[i].v, g[i].op, s * d.S + 1, &got, thr), 0);
          ASSERT_EQ(got, InSeg(want[i], s, d.S))
              << name << " segment " << s << " k op " << g[i].op << " " << g[i].v;
        }
      }
    }
  }
}

TEST(IxHyEvalCur, EveryOrderOnOneHandle) {
  // Chunks of 1 entry make a chain as long as the value's segments; of 4,
  // chains of several chunks with spare heads.
  for (int32_t chunk : {1, 4}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    Data d(64, 1500, 7);
    Tab t(2, d.S, d.rows);
    d.Into(&t, chunk);
    IX_INDEX_T* ix = t.Open(2);
    ASSERT_NE(ix, nullptr);
    EXPECT_GT(Hr(ix)->disk.n_chunks, chunk == 1 ? 300 : 60);
    EXPECT_EQ(Hr(ix)->disk.n_vdeletes, 2);
    CheckOrders(ix, d, 0);
    CheckOrders(ix, d, 1);
    EXPECT_EQ(ix_common_close(ix), 0);
  }
}

TEST(IxHyEvalCur, TermsOverManyValues) {
  // 60 values of two letters: a range over them all is walked on every call.
  int64_t S = 32, rows = 900;
  Data d(S, rows, 3);
  d.byval.clear();
  std::mt19937 rng(5);
  for (int64_t r = 1; r <= rows; r++) {
    int v = (int)(rng() % 60);
    d.byval[std::string(1, (char)('a' + v / 10)) + (char)('a' + v % 10)].push_back(r);
  }
  Tab t(2, S, rows);
  d.Into(&t, 2);
  IX_INDEX_T* ix = t.Open(1);
  ASSERT_NE(ix, nullptr);
  const std::vector<Probe> terms = {{"a", IX_GE}, {"c", IX_GT}, {"f", IX_LT}, {"cc", IX_NE},
                                    {"b", IX_EQ}};
  int64_t nsegs = (rows - 1) / S + 1;
  for (auto& [name, order] : Orders(nsegs))
    for (const Probe& p : terms) {
      Rows want = d.Want(p.v, p.op);
      for (int64_t s : order) {
        Rows got;
        ASSERT_EQ(Seg(ix, p.v, p.op, s * S + 1, &got), 0);
        ASSERT_EQ(got, InSeg(want, s, S)) << name << " " << s << " " << p.v << " " << p.op;
      }
    }
  EXPECT_EQ(ix_common_close(ix), 0);
}

TEST(IxHyEvalCur, StoredSegmentsLongerThanAWindow) {
  // Segments of 2^18 rows: a plain stored bitmap is 32 KiB.
  int64_t S = 262144, rows = 3 * S;
  Data d(S, rows, 1);
  d.byval.clear();
  for (int64_t r = 1; r <= rows; r += 97) d.byval[r % 3 ? "aa" : "bb"].push_back(r);
  for (int64_t r = 5; r <= rows; r += 4099) d.byval["cc"].push_back(r);
  Tab t(2, S, rows);
  d.Into(&t, 2);
  IX_INDEX_T* ix = t.Open(1);
  ASSERT_NE(ix, nullptr);
  for (auto& [name, order] : Orders(3))
    for (const char* v : {"aa", "bb", "cc"})
      for (int64_t s : order) {
        Rows got;
        ASSERT_EQ(Seg(ix, v, IX_EQ, s * S + 1, &got), 0);
        ASSERT_EQ(got, InSeg(d.Want(v, IX_EQ), s, S)) << name << " " << v << " " << s;
      }
  EXPECT_EQ(ix_common_close(ix), 0);
}

TEST(IxHyEvalCur, RefreshBetweenCallsDropsWhatIsKept) {
  Data a(64, 1500, 11), b(64, 1500, 12);
  b.byval.erase("ab");  // gone from the index
  b.byval["ab"];
  Tab t(2, a.S, a.rows);
  a.Into(&t, 3);
  IX_INDEX_T* ix = t.Open(2);
  ASSERT_NE(ix, nullptr);
  for (int32_t thr : {0, 1}) {
    for (int64_t s = 0; s < 10; s++)
      for (const char* v : {"ab", "cd", "ex"}) {
        Rows got;
        ASSERT_EQ(Seg(ix, v, IX_EQ, s * a.S + 1, &got, thr), 0);
        ASSERT_EQ(got, InSeg(a.Want(v, IX_EQ), s, a.S));
      }
  }
  // Another handle rewrote both components; the refresh reaches this one
  // between two segments of the same evaluation.
  b.Into(&t, 5);
  t.t.idx.pub.thrno = -1;
  ASSERT_EQ(t.t.idx.pub.refreshcb(&t.t.idx.pub, nullptr), 0);
  for (int32_t thr : {0, 1}) {
    for (int64_t s = 10; s < 24; s++)
      for (const char* v : {"ab", "cd", "ex"}) {
        Rows got;
        ASSERT_EQ(Seg(ix, v, IX_EQ, s * a.S + 1, &got, thr), 0);
        ASSERT_EQ(got, InSeg(b.Want(v, IX_EQ), s, a.S)) << thr << " " << v << " " << s;
      }
  }
  EXPECT_EQ(ix_common_close(ix), 0);
}

// Keys of 8 bytes (a number's width) that differ in one byte only, first,
// middle or last: a kept term must be told from its neighbours by every
// byte.  The terms of x IN (...) are asked in turn for each segment into
// one list, as a WHERE thread asks them; in the same order, reversed on
// every other segment, and as a group larger than the cursor keeps.
void CheckEightByteKeys(int64_t S) {
  int64_t rows = 2000;
  Data d(S, rows, 21);
  d.keylen = 8;
  d.byval.clear();
  const std::vector<std::string> keys = {"aaaaaaaa", "aaaaaaab", "baaaaaaa", "aaaabaaa", "aaaaaaac",
                                         "caaaaaaa", "aaacaaaa", "aaaaaaad", "daaaaaaa", "abaaaaaa"};
  std::mt19937 rng(4);
  for (int64_t r = 1; r <= rows; r++) d.byval[keys[rng() % keys.size()]].push_back(r);
  Tab t(8, S, rows);
  d.Into(&t, 3);
  IX_INDEX_T* ix = t.Open(1);
  ASSERT_NE(ix, nullptr);
  const std::vector<std::vector<Probe>> groups = {
      {{"aaaaaaab", IX_EQ}, {"aaaaaaaa", IX_EQ}, {"aaaaaaac", IX_EQ}},
      {{"baaaaaaa", IX_EQ}, {"aaaabaaa", IX_EQ}, {"aaaaaaaa", IX_EQ}, {"aaaaaaa", IX_GE}},
      {{"aaaaaaaa", IX_EQ}, {"aaaaaaab", IX_EQ}, {"baaaaaaa", IX_EQ}, {"aaaabaaa", IX_EQ},
       {"aaaaaaac", IX_EQ}, {"caaaaaaa", IX_EQ}, {"aaacaaaa", IX_EQ}, {"aaaaaaad", IX_EQ},
       {"daaaaaaa", IX_EQ}, {"abaaaaaa", IX_EQ}}};
  int64_t nsegs = (rows - 1) / S + 1;
  for (const std::vector<Probe>& g : groups) {
    Rows all;
    for (const Probe& p : g) {
      Rows w = d.Want(p.v, p.op);
      all.insert(w.begin(), w.end());
    }
    for (int reversed = 0; reversed < 2; reversed++) {
      int64_t total = 0;
      for (int64_t s = 0; s < nsegs; s++) {
        ix_list_t list = nullptr;
        ASSERT_EQ(ixgetl(&list), 0);
        for (size_t n = 0; n < g.size(); n++) {
          const Probe& p = g[reversed && s % 2 ? g.size() - 1 - n : n];
          IX_SEGOP_T term = Term(p.v, p.op, s * S + 1);
          term.list = list;
          ASSERT_EQ(ix->fp.initseg(ix, &term, 0, 0), 0) << p.v << " " << s;
        }
        int64_t c = -1;
        ASSERT_EQ(ixcntl(list, &c), 0);
        Rows got = ListRows(list);
        ixfreel(list);
        ASSERT_EQ(got, InSeg(all, s, S)) << g.size() << " terms, segment " << s;
        EXPECT_EQ(c, (int64_t)got.size());
        total += c;
      }
      EXPECT_EQ(total, (int64_t)all.size());
    }
  }
  EXPECT_EQ(ix_common_close(ix), 0);
}

TEST(IxHyEvalCur, EightByteKeysAskedInTurnIntoOneList) {
  // Segments of a power of two rows, and of another size (whose bitmaps
  // have bits past the rows).
  for (int64_t S : {64, 100}) {
    SCOPED_TRACE("segments of " + std::to_string(S));
    CheckEightByteKeys(S);
  }
}

TEST(IxHyEvalCur, RunLengthFormThatDoesNotFitIsRefused) {
  // One value in segment 0 of 64 rows (a bitmap of 8 bytes), stored in the
  // run-length form: pairs (count, byte).  Only pairs that fill no more
  // than the bitmap, with no byte left over, are read.
  struct Case {
    const char* name;
    std::vector<unsigned char> stored;
    bool good;
  };
  const std::vector<Case> cases = {
      {"rows 1 and 64", {1, 0x80, 6, 0, 1, 0x01}, true},
      {"one run of two bytes", {2, 0xFF}, true},
      {"runs of one byte each", {1, 0x01, 1, 0x02, 1, 0x04, 1, 0x08, 1, 0x10, 1, 0x20, 1, 0x40, 1, 0x80}, true},
      {"a run of three bytes between zero runs", {1, 0x80, 2, 0, 3, 0x11, 2, 0}, true},
      {"a zero run to the end", {1, 0x40, 7, 0}, true},
      {"a count past the bitmap by one", {1, 0x80, 6, 0, 2, 0x01}, false},
      {"a byte left over", {1, 0x80, 7, 0, 1}, false},
      {"past the bitmap", {1, 0x80, 8, 0}, false},
      {"a count of 0", {0, 0x80, 1, 0x80}, false},
      {"a pair after the bitmap is full", {8, 0, 1, 0x80}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Writer w(64, 2);
    std::string blob(c.stored.begin(), c.stored.end());
    int64_t at = w.Append(blob);
    std::vector<Value> vals = {
        Value{"aa", Rec(at, 2, (int32_t)blob.size(), ixhy_rec_bits(0, true, false, Bm_Compression_1))}};
    w.n_values = 1;
    Tab t(2, 64, 64);
    t.SetMain(w.Finish(64));
    t.BuildTree(vals);
    IX_INDEX_T* ix = t.Open(1);
    ASSERT_NE(ix, nullptr);
    Rows got;
    hs_int32_t rc = Seg(ix, "aa", IX_EQ, 1, &got);
    if (c.good) {
      EXPECT_EQ(rc, 0);
      // The pairs decoded into the bitmap's bytes, its rows read as the
      // index reads them.
      unsigned char bytes[8] = {};
      int64_t at8 = 0;
      for (size_t i = 0; i + 1 < c.stored.size(); i += 2)
        for (int64_t k = 0; k < c.stored[i]; k++) bytes[at8++] |= c.stored[i + 1];
      uint32_t bm[2];
      memcpy(bm, bytes, 8);
      Rows want;
      for (hs_obsno_t r = 1; r <= 64; r++)
        if (bm_isset_bit(bm, 1, r)) want.insert(r);
      EXPECT_FALSE(want.empty());
      EXPECT_EQ(got, want);
    } else {
      EXPECT_EQ(rc, IX_RC_DAMAGED);
      EXPECT_TRUE(got.empty());
    }
    EXPECT_EQ(ix_common_close(ix), 0);
  }
}

}  // namespace hyevalcur_test
