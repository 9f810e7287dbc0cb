// The hybrid index's value cursor positioned again on the bounds it had
// last (an index join probing with outer rows in key order): the answer is
// the rows a fresh positioning gives, in batches of any size, under other
// row bounds, with values, lists and groups; the memo answers repeats only
// (not alternating keys, nor more rows than it keeps), and a refresh of the
// index between two probes (a row of the key deleted or moved, a key added)
// is seen, also when it comes between the positioning and its first fetch.
#include <gtest/gtest.h>

#include <cstdio>
#include <utility>

#include "hytest.h"

namespace hyprobe_test {

using namespace hytest;

typedef std::map<std::string, std::vector<hs_obsno_t>> ByVal;

struct CharTab : Tab {
  CharTab(int32_t L, int64_t S, hs_obsno_t numobs) : Tab(L, S, numobs) { skb.defcol.ntype = SKB_TCHAR; }
  // The main component and the value tree of rows by value (a value
  // without rows in deleted form).
  void Load(const ByVal& vals) {
    Writer w(S, L);
    std::vector<Value> v;
    for (auto& [k, rows] : vals) {
      std::vector<hs_obsno_t> r = rows;
      std::sort(r.begin(), r.end());
      v.push_back(Value{k, w.Add(r)});
    }
    SetMain(w.Finish(t.xoe.numobs));
    BuildTree(v);
  }
};

std::vector<hs_obsno_t> Span(hs_obsno_t first, hs_obsno_t n) {
  std::vector<hs_obsno_t> r;
  for (hs_obsno_t i = 0; i < n; i++) r.push_back(first + i);
  return r;
}

// The rows of the key's point range, fetched `room` at a time.
std::vector<hs_obsno_t> Probe(IX_INDEX_T* ix, const std::string& k, int32_t room, const IX_BOUNDS_T* b = nullptr) {
  std::vector<hs_obsno_t> got;
  EXPECT_EQ(ix->fp.gsetpnt(ix, (void*)k.data(), IX_GE, (int32_t)k.size(), (void*)k.data(), IX_LE,
                           (int32_t)k.size(), 0),
            0);
  std::vector<hs_obsno_t> buf((size_t)room);
  for (int guard = 0; guard < 1000; guard++) {
    int32_t n = room;
    EXPECT_EQ(ix->fp.ggetpnt(ix, const_cast<IX_BOUNDS_T*>(b), nullptr, buf.data(), &n), 0);
    if (n <= 0) break;
    got.insert(got.end(), buf.begin(), buf.begin() + n);
    if (n < room) {
      // A short batch ends the range: the next fetch gives nothing.
      n = room;
      EXPECT_EQ(ix->fp.ggetpnt(ix, const_cast<IX_BOUNDS_T*>(b), nullptr, buf.data(), &n), 0);
      EXPECT_EQ(n, 0) << k;
      break;
    }
  }
  return got;
}

std::vector<hs_obsno_t> Within(const std::vector<hs_obsno_t>& rows, const IX_BOUNDS_T* b) {
  std::vector<hs_obsno_t> out;
  for (hs_obsno_t r : rows)
    if (!b || (r >= b->first && r <= b->last)) out.push_back(r);
  return out;
}

ByVal Values() {
  return {{"aa", {5, 150, 260}}, {"bb", {9}},      {"cc", {}},  // deleted form
          {"dd", Span(301, 300)},  // more rows than the memo keeps
          {"ee", {1, 2, 3, 4, 700}}};
}

TEST(HyProbe, RepeatedAndAlternatingKeysGiveAFreshPositioningsRows) {
  CharTab t(2, 100, 800);
  const ByVal vals = Values();
  t.Load(vals);
  IX_INDEX_T* ix = t.Open();
  const IX_BOUNDS_T low{1, 200}, high{150, 800};
  struct Step {
    const char* key;
    int32_t room;
    const IX_BOUNDS_T* b;
    bool reused;
  };
  const Step steps[] = {
      {"aa", 16, nullptr, false}, {"aa", 16, nullptr, true},  {"aa", 1, nullptr, true},
      {"aa", 2, nullptr, true},   {"bb", 16, nullptr, false}, {"aa", 16, nullptr, false},
      {"bb", 16, nullptr, false}, {"bb", 16, nullptr, true},  {"zz", 16, nullptr, false},  // no such key
      {"zz", 16, nullptr, true},  {"cc", 4, nullptr, false},  {"cc", 4, nullptr, true},
      {"dd", 64, nullptr, false}, {"dd", 64, nullptr, false},  // too many rows to keep
      {"ee", 3, nullptr, false},  {"ee", 3, nullptr, true},   {"ee", 3, &low, false},  // other row bounds
      {"ee", 3, &low, true},      {"ee", 3, &high, false},    {"aa", 16, &high, false},
      {"aa", 16, &high, true},    {"aa", 16, nullptr, false},
  };
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++) {
    const Step& s = steps[i];
    const int64_t before = ixhy_probe_reuses();
    auto at = vals.find(s.key);
    std::vector<hs_obsno_t> want = at == vals.end() ? std::vector<hs_obsno_t>() : Within(at->second, s.b);
    EXPECT_EQ(Probe(ix, s.key, s.room, s.b), want) << "step " << i << " " << s.key;
    EXPECT_EQ(ixhy_probe_reuses() - before, s.reused ? 1 : 0) << "step " << i << " " << s.key;
  }
  ix_common_close(ix);
}

// Rows of "aa" and "bb" change between two probes of the same key: with
// the refresh that reports it the repeated probe sees the new rows, also
// when the refresh comes after the positioning (a shared read takes its
// share between the two).
TEST(HyProbe, ARefreshBetweenProbesIsSeen) {
  for (bool late : {false, true}) {
    CharTab t(2, 100, 800);
    t.Load(Values());
    IX_INDEX_T* ix = t.Open();
    const std::string aa = "aa";
    EXPECT_EQ(Probe(ix, aa, 16), std::vector<hs_obsno_t>({5, 150, 260}));
    EXPECT_EQ(Probe(ix, aa, 16), std::vector<hs_obsno_t>({5, 150, 260}));
    ByVal changed = Values();
    changed["aa"] = {5, 261};  // 150 deleted, 260 updated to 261
    changed["ab"] = {150};     // a key added after it
    if (late) {
      ASSERT_EQ(ix->fp.gsetpnt(ix, (void*)"aa", IX_GE, 2, (void*)"aa", IX_LE, 2, 0), 0);
    }
    t.Load(changed);
    ASSERT_EQ(ixhy_refresh(Hr(ix)->iid, nullptr), 0);
    const int64_t before = ixhy_probe_reuses();
    std::vector<hs_obsno_t> got;
    if (late) {
      hs_obsno_t rows[16];
      int32_t n = 16;
      ASSERT_EQ(ix->fp.ggetpnt(ix, nullptr, nullptr, rows, &n), 0);
      got.assign(rows, rows + n);
    } else {
      got = Probe(ix, aa, 16);
    }
    EXPECT_EQ(got, std::vector<hs_obsno_t>({5, 261})) << late;
    EXPECT_EQ(ixhy_probe_reuses(), before) << late;
    // A prefix range over both keys, and "aa" again from the new tree.
    EXPECT_EQ(Probe(ix, "a", 16), std::vector<hs_obsno_t>({5, 261, 150}));
    EXPECT_EQ(Probe(ix, aa, 16), std::vector<hs_obsno_t>({5, 261}));
    EXPECT_EQ(Probe(ix, aa, 16), std::vector<hs_obsno_t>({5, 261}));
    EXPECT_EQ(ixhy_probe_reuses(), before + 1) << late;
    ix_common_close(ix);
  }
}

// After a positioning answered from the memo, the calls that need a real
// cursor get one, past the rows already given.
TEST(HyProbe, ValuesListsAndGroupsAfterARepeatedPositioning) {
  CharTab t(2, 100, 800);
  t.Load(Values());
  IX_INDEX_T* ix = t.Open();
  const std::string ee = "ee";
  auto set = [&] { ASSERT_EQ(ix->fp.gsetpnt(ix, (void*)"ee", IX_GE, 2, (void*)"ee", IX_LE, 2, 0), 0); };
  EXPECT_EQ(Probe(ix, ee, 16), std::vector<hs_obsno_t>({1, 2, 3, 4, 700}));
  // Two rows from the memo, then the rest with their values.
  set();
  hs_obsno_t rows[16];
  int32_t n = 2;
  ASSERT_EQ(ix->fp.ggetpnt(ix, nullptr, nullptr, rows, &n), 0);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(rows[0], 1);
  EXPECT_EQ(rows[1], 2);
  char v[32];
  n = 16;
  ASSERT_EQ(ix->fp.ggetpnt(ix, nullptr, v, rows, &n), 0);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::vector<hs_obsno_t>(rows, rows + 3), std::vector<hs_obsno_t>({3, 4, 700}));
  EXPECT_EQ(std::string(v, 6), "eeeeee");
  // The list and the group of the key.
  EXPECT_EQ(Probe(ix, ee, 16).size(), 5u);
  set();
  ix_list_t l = nullptr;
  ASSERT_EQ(ix->fp.ggetlist(ix, nullptr, &l, v), 0);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(ListRows(l), Rows({1, 2, 3, 4, 700}));
  ixfreel(l);
  EXPECT_EQ(Probe(ix, ee, 16).size(), 5u);
  set();
  int64_t lo = 0, hi = 0, cnt = 0;
  ASSERT_EQ(ix->fp.ggetrng(ix, 1, v, &lo, &hi, &cnt), 0);
  EXPECT_EQ(cnt, 5);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 700);
  ix_common_close(ix);
}

// Point probes whose keys come out of order (another join's order): once a
// key comes below the one before, the answers of the keys probed from then
// on are kept, and a key probed again after others is answered from them,
// with the rows a fresh positioning gives.  Keys kept are whole answers
// only: not one with more rows than the memo keeps, nor one fetched under
// row bounds.
TEST(HyProbe, OutOfOrderKeysAreAnsweredFromTheKeysMemo) {
  CharTab t(2, 100, 800);
  const ByVal vals = Values();
  t.Load(vals);
  IX_INDEX_T* ix = t.Open();
  const IX_BOUNDS_T low{1, 200};
  struct Step {
    const char* key;
    int32_t room;
    const IX_BOUNDS_T* b;
    int keyhit;  // answered from the keys' memo
    int reused;  // answered from the memo of the last positioning
  };
  const Step steps[] = {
      {"bb", 16, nullptr, 0, 0}, {"ee", 2, nullptr, 0, 0},  // in order: nothing kept
      {"aa", 16, nullptr, 0, 0},                              // out of order: kept from here on
      {"ee", 2, nullptr, 0, 0},  {"bb", 1, nullptr, 0, 0},   {"aa", 1, nullptr, 1, 0},
      {"ee", 16, nullptr, 1, 0}, {"ee", 3, nullptr, 0, 1},   {"zz", 16, nullptr, 0, 0},  // no such key
      {"bb", 16, nullptr, 1, 0}, {"zz", 4, nullptr, 1, 0},   {"cc", 4, nullptr, 0, 0},   // deleted form
      {"aa", 2, nullptr, 1, 0},  {"cc", 4, nullptr, 1, 0},   {"bb", 16, nullptr, 1, 0},
      {"cc", 4, nullptr, 1, 0},  {"dd", 64, nullptr, 0, 0},  {"aa", 16, nullptr, 1, 0},
      {"dd", 64, nullptr, 0, 0},                              // too many rows to keep
      {"ab", 16, &low, 0, 0},    {"ee", 3, &low, 0, 0},      {"aa", 16, nullptr, 1, 0},
      {"ee", 16, &low, 0, 0},    {"bb", 16, nullptr, 1, 0},  {"ee", 16, &low, 0, 0},  // kept without bounds only
      {"ee", 16, nullptr, 0, 0},  // the last positioning's bounds differ: positioned
      {"ee", 16, nullptr, 0, 1},  {"aa", 16, nullptr, 1, 0},
  };
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++) {
    const Step& s = steps[i];
    const int64_t hits = ixhy_probe_keyhits(), reuses = ixhy_probe_reuses();
    auto at = vals.find(s.key);
    std::vector<hs_obsno_t> want = at == vals.end() ? std::vector<hs_obsno_t>() : Within(at->second, s.b);
    EXPECT_EQ(Probe(ix, s.key, s.room, s.b), want) << "step " << i << " " << s.key;
    EXPECT_EQ(ixhy_probe_keyhits() - hits, s.keyhit) << "step " << i << " " << s.key;
    EXPECT_EQ(ixhy_probe_reuses() - reuses, s.reused) << "step " << i << " " << s.key;
  }
  ix_common_close(ix);
}

// Keys that come in ascending order are never probed again: nothing is
// kept for them, and a long ascending run after keys out of order ends
// the keeping (what was kept goes).
TEST(HyProbe, KeysInOrderAreNotKept) {
  CharTab t(4, 100, 800);
  t.Load({{"aaaa", {5, 9}}, {"bbbb", {7}}, {"cccc", {11}}});
  IX_INDEX_T* ix = t.Open();
  const int64_t hits = ixhy_probe_keyhits();
  for (int pass = 0; pass < 2; pass++)
    for (const char* k : {"aaaa", "bbbb", "cccc"}) Probe(ix, k, 16);
  // aaaa after cccc was out of order: it and the keys after it were kept.
  EXPECT_EQ(ixhy_probe_keyhits() - hits, 0);
  EXPECT_EQ(Probe(ix, "bbbb", 16), std::vector<hs_obsno_t>({7}));
  EXPECT_EQ(Probe(ix, "aaaa", 16), std::vector<hs_obsno_t>({5, 9}));
  EXPECT_EQ(ixhy_probe_keyhits() - hits, 2);
  // Ascending keys (none of them in the index), more than the run that
  // ends the keeping.
  char k[5];
  for (int i = 0; i < 5000; i++) {
    snprintf(k, sizeof k, "%c%03d", 'd' + i / 1000, i % 1000);
    EXPECT_TRUE(Probe(ix, std::string(k, 4), 16).empty()) << k;
  }
  const int64_t before = ixhy_probe_keyhits();
  EXPECT_EQ(Probe(ix, "bbbb", 16), std::vector<hs_obsno_t>({7}));
  EXPECT_EQ(Probe(ix, "aaaa", 16), std::vector<hs_obsno_t>({5, 9}));
  EXPECT_EQ(ixhy_probe_keyhits(), before);
  ix_common_close(ix);
}

// The memo of keys stops growing at its bound: the keys past it are
// answered by positioning, those kept before still from the memo.
TEST(HyProbe, TheKeysMemoStopsAtItsBound) {
  CharTab t(4, 100, 800);
  t.Load({{"0001", {3}}, {"0500", {4, 5}}});
  IX_INDEX_T* ix = t.Open();
  const int64_t was = ixhy_set_keymemo_bytes(80000);
  std::vector<std::string> keys;
  char k[8];
  for (int i = 2000; i > 0; i--) {  // descending: out of order
    snprintf(k, sizeof k, "%04d", i);
    keys.push_back(k);
  }
  auto want = [](const std::string& key) {
    return key == "0001" ? std::vector<hs_obsno_t>({3}) : key == "0500" ? std::vector<hs_obsno_t>({4, 5})
                                                                        : std::vector<hs_obsno_t>();
  };
  for (const std::string& key : keys) EXPECT_EQ(Probe(ix, key, 16), want(key)) << key;
  const int64_t hits = ixhy_probe_keyhits();
  for (const std::string& key : keys) EXPECT_EQ(Probe(ix, key, 16), want(key)) << key;
  const int64_t kept = ixhy_probe_keyhits() - hits;
  EXPECT_GT(kept, 100);
  EXPECT_LT(kept, 1000);
  // The first keys kept (from the second on: the first came with no
  // order to follow) are answered from the memo again.
  const int64_t again = ixhy_probe_keyhits();
  EXPECT_EQ(Probe(ix, keys[2], 16), want(keys[2]));
  EXPECT_EQ(Probe(ix, keys[1], 16), want(keys[1]));
  EXPECT_EQ(ixhy_probe_keyhits() - again, 2);
  ixhy_set_keymemo_bytes(was);
  ix_common_close(ix);
}

// The keys' memo is kept while it answers probes: keys out of order that
// never return (rows of a parallel scan, met in chunks) end the keeping
// after a round of lookups without enough answers, and keys are kept again
// after a rest of probes; keys that do return keep it.  Every probe gives
// the rows a fresh positioning gives.
TEST(HyProbe, TheKeysMemoIsDroppedWhileItAnswersNothing) {
  CharTab t(5, 100, 800);
  t.Load({{"a0001", {3}}, {"a0002", {4, 5}}});
  IX_INDEX_T* ix = t.Open();
  auto want = [](const std::string& key) {
    return key == "a0001" ? std::vector<hs_obsno_t>({3}) : key == "a0002" ? std::vector<hs_obsno_t>({4, 5})
                                                                          : std::vector<hs_obsno_t>();
  };
  // Descending keys, each probed once: out of order, none returning.
  char k[8];
  auto key = [&](char c, int i) {
    snprintf(k, sizeof k, "%c%04d", c, i);
    return std::string(k, 5);
  };
  for (int i = 6000; i > 0; i--) EXPECT_EQ(Probe(ix, key('b', i), 16), want(key('b', i))) << k;
  int64_t hits = ixhy_probe_keyhits();
  for (int i : {2, 1, 3}) EXPECT_EQ(Probe(ix, key('b', i), 16), want(key('b', i))) << k;
  EXPECT_EQ(ixhy_probe_keyhits(), hits);
  // After the rest (counted in point probes), keys are kept again.
  for (int i = 66000; i > 0; i--) EXPECT_EQ(Probe(ix, key('c', i % 10000), 16), want(key('c', i % 10000)));
  for (const char* kk : {"a0002", "a0001"}) EXPECT_EQ(Probe(ix, kk, 16), want(kk)) << kk;
  hits = ixhy_probe_keyhits();
  for (const char* kk : {"a0002", "a0001"}) EXPECT_EQ(Probe(ix, kk, 16), want(kk)) << kk;
  EXPECT_EQ(ixhy_probe_keyhits() - hits, 2);
  ix_common_close(ix);
  // Keys that return (each probed again after the next one down) keep it
  // past many rounds of lookups.
  ix = t.Open();
  hits = ixhy_probe_keyhits();
  for (int j = 0; j < 9000; j++)
    for (int i : {9000 - j, 9001 - j}) EXPECT_EQ(Probe(ix, key('d', i), 16), want(key('d', i))) << k;
  EXPECT_GT(ixhy_probe_keyhits() - hits, 8990);
  ix_common_close(ix);
}

// A write between two probes of a kept key (rows of it deleted, moved or
// added, reported by the refresh) is seen: before the positioning or
// between it and its first fetch.
TEST(HyProbe, ARefreshEmptiesTheKeysMemo) {
  for (bool late : {false, true}) {
    CharTab t(2, 100, 800);
    t.Load(Values());
    IX_INDEX_T* ix = t.Open();
    for (const char* k : {"ee", "bb", "aa", "ee", "bb"}) Probe(ix, k, 16);
    int64_t hits = ixhy_probe_keyhits();
    EXPECT_EQ(Probe(ix, "aa", 16), std::vector<hs_obsno_t>({5, 150, 260}));
    EXPECT_EQ(Probe(ix, "ee", 16), std::vector<hs_obsno_t>({1, 2, 3, 4, 700}));
    EXPECT_EQ(ixhy_probe_keyhits() - hits, 2) << late;
    ByVal changed = Values();
    changed["aa"] = {5, 261};
    changed["ee"] = {};
    if (late) {
      ASSERT_EQ(ix->fp.gsetpnt(ix, (void*)"aa", IX_GE, 2, (void*)"aa", IX_LE, 2, 0), 0);
    }
    t.Load(changed);
    ASSERT_EQ(ixhy_refresh(Hr(ix)->iid, nullptr), 0);
    hits = ixhy_probe_keyhits();
    std::vector<hs_obsno_t> got;
    if (late) {
      hs_obsno_t rows[16];
      int32_t n = 16;
      ASSERT_EQ(ix->fp.ggetpnt(ix, nullptr, nullptr, rows, &n), 0);
      got.assign(rows, rows + n);
    } else {
      got = Probe(ix, "aa", 16);
    }
    EXPECT_EQ(got, std::vector<hs_obsno_t>({5, 261})) << late;
    EXPECT_TRUE(Probe(ix, "ee", 16).empty()) << late;
    EXPECT_EQ(Probe(ix, "bb", 16), std::vector<hs_obsno_t>({9})) << late;
    EXPECT_EQ(ixhy_probe_keyhits(), hits) << late;
    // Kept again from the new tree.
    EXPECT_EQ(Probe(ix, "aa", 16), std::vector<hs_obsno_t>({5, 261})) << late;
    EXPECT_TRUE(Probe(ix, "ee", 16).empty()) << late;
    EXPECT_EQ(ixhy_probe_keyhits() - hits, 2) << late;
    ix_common_close(ix);
  }
}

}  // namespace hyprobe_test
