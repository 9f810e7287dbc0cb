// The run merge: any number of runs against a stable reference (ties from
// the earlier run), the tree's leaves, the two halves of the merge thread,
// a capacity of one, stops, read errors, the size helpers, and merges of
// whole sorts through srnextrec.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "srtest.h"

namespace srmerge_test {

using srtest::Records;

// A run in memory, read one record at a time; fails with `failrc` at
// record `failat`.
struct MemRun {
  std::vector<std::string> recs;
  size_t next = 0;
  int failat = -1;
  int failrc = -1;
  std::string cur;

  static int Read(void* run, char** rec) {
    MemRun* r = (MemRun*)run;
    if ((int)r->next == r->failat) return r->failrc;
    if (r->next >= r->recs.size()) return 0;
    r->cur = r->recs[r->next++];
    *rec = r->cur.data();
    return (int)r->cur.size();
  }
};

// A run list over the runs, in their order (nodes go to the front, so they
// are added last to first).
SR_SFILE* ListOf(std::vector<MemRun>& runs) {
  SR_SFILE* h = sr_init_flist();
  for (size_t i = runs.size(); i-- > 0;) EXPECT_EQ(srgfil(h, &runs[i]), 0);
  return h;
}

// Frees the list's nodes without touching the runs.
void FreeList(SR_SFILE* h) {
  SR_SFILE* n = h->next;
  while (n) {
    SR_SFILE* next = n->next;
    free(n);
    n = next;
  }
  free(h);
}

// Runs of sorted records whose payload names the run and the position.
std::vector<MemRun> MakeRuns(int nruns, int per, int keylen, int reclen, int keys, uint32_t seed) {
  std::vector<MemRun> runs((size_t)nruns);
  for (int r = 0; r < nruns; r++) {
    std::vector<std::string> v = Records(per + r % 3, keylen, reclen, keys, seed + (uint32_t)r);
    std::stable_sort(v.begin(), v.end(), [&](const std::string& a, const std::string& b) {
      return memcmp(a.data(), b.data(), (size_t)keylen) < 0;
    });
    for (size_t i = 0; i < v.size(); i++) {
      v[i][(size_t)keylen] = (char)r;
      if (reclen > keylen + 1) v[i][(size_t)keylen + 1] = (char)i;
    }
    runs[(size_t)r].recs = v;
  }
  return runs;
}

// Every record in key order, equal keys in run order then run position.
std::vector<std::string> Reference(const std::vector<MemRun>& runs, int keylen) {
  std::vector<std::string> all;
  for (const MemRun& r : runs) all.insert(all.end(), r.recs.begin(), r.recs.end());
  std::stable_sort(all.begin(), all.end(), [&](const std::string& a, const std::string& b) {
    return memcmp(a.data(), b.data(), (size_t)keylen) < 0;
  });
  return all;
}

struct Delivery {
  int rc = 0;
  std::vector<std::string> recs;
  std::vector<std::pair<char*, int>> buffers;  // where each came and how many
};

Delivery Drain(SR_RUNDATA* rd, int maxcalls = 1 << 30) {
  Delivery d;
  for (int c = 0; c < maxcalls; c++) {
    char* loc = nullptr;
    int n = -1;
    d.rc = sor_read_run_file(&loc, &n, rd);
    if (d.rc != 0 || n == 0) break;
    d.buffers.emplace_back(loc, n);
    for (int i = 0; i < n; i++) d.recs.emplace_back(loc + (size_t)i * (size_t)rd->rec_len, (size_t)rd->rec_len);
  }
  return d;
}

class SrMerge : public srtest::SortEnv {};

TEST_F(SrMerge, AnyNumberOfRunsEqualsTheStableReference) {
  struct Case {
    int runs, per, keylen, reclen, keys, capacity;
  };
  const Case cases[] = {{0, 0, 4, 8, 1, 10},    {1, 50, 4, 8, 10, 7},    {2, 40, 2, 6, 3, 1},
                        {5, 30, 4, 12, 5, 9},   {8, 25, 3, 7, 4, 2},     {9, 20, 6, 20, 50, 64},
                        {33, 10, 1, 3, 2, 1000}, {5, 30, 0, 4, 1, 5},
                        // Longer plain keys, compared a word at a time: equal
                        // leading words, a difference in the last word or in
                        // the bytes after the words, and one past 32 bytes.
                        {6, 40, 16, 20, 300, 16}, {7, 30, 12, 16, 70000, 5}, {4, 30, 24, 28, 3, 8},
                        {5, 25, 32, 34, 1000, 9}, {4, 30, 13, 15, 300, 6},  {3, 20, 33, 40, 500, 4},
                        // Long stretches of one key in every run (few
                        // groups): each run's records of a key in a row.
                        {9, 1000, 2, 6, 1, 100}, {6, 800, 2, 6, 2, 64},      {4, 500, 8, 12, 3, 50},
                        {3, 600, 40, 44, 2, 33}};
  for (const Case& c : cases) {
    for (int mtype : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "runs " << c.runs << " cap " << c.capacity << " type " << mtype);
      std::vector<MemRun> runs = MakeRuns(c.runs, c.per, c.keylen, c.reclen, c.keys, 77);
      SR_SFILE* h = ListOf(runs);
      SR_PARMS p = Parms(c.keylen, c.reclen - c.keylen);
      p.flags = mtype;
      TREEHEAD* th = sor_init_merge(&p, h, MemRun::Read);
      ASSERT_NE(th, nullptr);
      std::vector<char> buf((size_t)(c.capacity * c.reclen));
      SR_RUNDATA rd = {c.reclen, c.capacity, buf.data(), th};
      Delivery d = Drain(&rd);
      EXPECT_EQ(d.rc, 0);
      EXPECT_EQ(d.recs, Reference(runs, c.keylen));
      // Without a thread every delivery fills the whole buffer.
      if (mtype == 2 || c.capacity < 2) {
        for (auto& b : d.buffers) EXPECT_EQ(b.first, buf.data());
      }
      EXPECT_EQ(th->tid != 0, mtype == 1 && c.capacity >= 2 && c.runs >= 0);
      sor_term_merge(th);
      FreeList(h);
    }
  }
}

TEST_F(SrMerge, FiveRunsMakeEightLeaves) {
  std::vector<MemRun> runs = MakeRuns(5, 4, 4, 8, 3, 1);
  SR_SFILE* h = ListOf(runs);
  SR_PARMS p = Parms(4, 4);
  p.flags = 2;
  TREEHEAD* th = sor_init_merge(&p, h, MemRun::Read);
  ASSERT_NE(th, nullptr);
  EXPECT_EQ(th->leaves, 8);
  for (int n = 1; n < 8; n++) EXPECT_EQ(th->tree[n].fd, SR_INNERNODE) << n;
  for (int r = 0; r < 5; r++) EXPECT_EQ(th->tree[8 + r].fd, &runs[(size_t)r]) << r;
  for (int n = 13; n < 16; n++) {
    EXPECT_EQ(th->tree[n].fd, SR_EMPTYLEAF) << n;
    EXPECT_EQ(th->tree[n].buf, nullptr) << n;
  }
  sor_term_merge(th);
  FreeList(h);
  // One run and no run: one leaf.
  for (int n : {0, 1}) {
    std::vector<MemRun> r1 = MakeRuns(n, 4, 4, 8, 3, 2);
    SR_SFILE* h1 = ListOf(r1);
    TREEHEAD* t1 = sor_init_merge(&p, h1, MemRun::Read);
    ASSERT_NE(t1, nullptr);
    EXPECT_EQ(t1->leaves, 1);
    sor_term_merge(t1);
    FreeList(h1);
  }
}

// Equal keys: the run earlier in the list comes first.
TEST_F(SrMerge, TiesGoToTheEarlierRun) {
  std::vector<MemRun> runs(3);
  runs[0].recs = {"k1a", "k2a"};
  runs[1].recs = {"k0b", "k1b", "k2b"};
  runs[2].recs = {"k1c", "k2c"};
  SR_SFILE* h = ListOf(runs);
  SR_PARMS p = Parms(2, 1);
  p.flags = 2;
  TREEHEAD* th = sor_init_merge(&p, h, MemRun::Read);
  ASSERT_NE(th, nullptr);
  std::vector<char> buf(3 * 100);
  SR_RUNDATA rd = {3, 100, buf.data(), th};
  Delivery d = Drain(&rd);
  EXPECT_EQ(d.recs, (std::vector<std::string>{"k0b", "k1a", "k1b", "k1c", "k2a", "k2b", "k2c"}));
  sor_term_merge(th);
  FreeList(h);
}

// With a merge thread the records come through the two halves in turn, the
// second holding the extra record of an odd capacity; with MTMERGE no the
// merge type is 2 and the whole buffer is used.
TEST_F(SrMerge, HalvesAlternateWithAMergeThread) {
  for (bool mt : {true, false}) {
    SetYes("MTMERGE", mt);
    EXPECT_EQ(srqrymerge(), mt ? 1 : 2);
    std::vector<MemRun> runs = MakeRuns(3, 20, 4, 8, 9, 3);
    SR_SFILE* h = ListOf(runs);
    SR_PARMS p = Parms(4, 4);
    TREEHEAD* th = sor_init_merge(&p, h, MemRun::Read);
    ASSERT_NE(th, nullptr);
    EXPECT_EQ(p.flags & SR_MERGETYPE, mt ? 1 : 2);
    std::vector<char> buf(7 * 8);
    SR_RUNDATA rd = {8, 7, buf.data(), th};
    Delivery d = Drain(&rd);
    EXPECT_EQ(d.recs, Reference(runs, 4));
    ASSERT_GE(d.buffers.size(), 4u);
    for (size_t i = 0; i + 1 < d.buffers.size(); i++) {
      if (mt) {
        EXPECT_EQ(d.buffers[i].first, buf.data() + (i % 2 ? 3 * 8 : 0)) << i;
        EXPECT_EQ(d.buffers[i].second, i % 2 ? 4 : 3) << i;
      } else {
        EXPECT_EQ(d.buffers[i].first, buf.data()) << i;
        EXPECT_EQ(d.buffers[i].second, 7) << i;
      }
    }
    EXPECT_EQ(th->mbrecs, mt ? 3 : 7);
    sor_term_merge(th);
    FreeList(h);
  }
}

// A stop mid-merge: the next delivery answers 1025, with or without the
// thread; a read error of a run answers 0x80000408.
TEST_F(SrMerge, StopsAndReadErrors) {
  for (int mtype : {1, 2}) {
    int stop = 0;
    std::vector<MemRun> runs = MakeRuns(4, 100, 4, 8, 20, 4);
    SR_SFILE* h = ListOf(runs);
    SR_PARMS p = Parms(4, 4);
    p.flags = mtype;
    p.interrupt = &stop;
    TREEHEAD* th = sor_init_merge(&p, h, MemRun::Read);
    ASSERT_NE(th, nullptr);
    std::vector<char> buf(10 * 8);
    SR_RUNDATA rd = {8, 10, buf.data(), th};
    Delivery first = Drain(&rd, 2);
    EXPECT_EQ(first.rc, 0);
    __atomic_store_n(&stop, 1, __ATOMIC_RELAXED);  // the merge thread polls it
    Delivery rest = Drain(&rd);
    EXPECT_EQ(rest.rc, SR_MERGESTOP) << mtype;
    sor_term_merge(th);
    FreeList(h);

    std::vector<MemRun> bad = MakeRuns(3, 50, 4, 8, 20, 5);
    bad[1].failat = 30;
    h = ListOf(bad);
    SR_PARMS q = Parms(4, 4);
    q.flags = mtype;
    th = sor_init_merge(&q, h, MemRun::Read);
    ASSERT_NE(th, nullptr);
    rd = SR_RUNDATA{8, 10, buf.data(), th};
    Delivery d = Drain(&rd);
    EXPECT_EQ(d.rc, (int)0x80000408) << mtype;
    sor_term_merge(th);
    FreeList(h);
  }
  // A failing first read gives no merge; another negative answer of a run
  // reader is passed on.
  std::vector<MemRun> bad = MakeRuns(2, 5, 4, 8, 2, 6);
  bad[1].failat = 0;
  SR_SFILE* h = ListOf(bad);
  SR_PARMS p = Parms(4, 4);
  EXPECT_EQ(sor_init_merge(&p, h, MemRun::Read), nullptr);
  FreeList(h);
  bad = MakeRuns(2, 5, 4, 8, 2, 6);
  bad[0].failat = 2;
  bad[0].failrc = -77;
  h = ListOf(bad);
  p.flags = 2;
  TREEHEAD* th = sor_init_merge(&p, h, MemRun::Read);
  ASSERT_NE(th, nullptr);
  std::vector<char> buf(8 * 100);
  SR_RUNDATA rd = {8, 100, buf.data(), th};
  EXPECT_EQ(Drain(&rd).rc, -77);
  sor_term_merge(th);
  FreeList(h);
}

TEST_F(SrMerge, BufferEdges) {
  std::vector<MemRun> runs = MakeRuns(2, 5, 4, 8, 2, 7);
  SR_SFILE* h = ListOf(runs);
  SR_PARMS p = Parms(4, 4);
  p.flags = 1;
  TREEHEAD* th = sor_init_merge(&p, h, MemRun::Read);
  ASSERT_NE(th, nullptr);
  char* loc = nullptr;
  int n = -1;
  SR_RUNDATA none = {8, 10, nullptr, th};
  EXPECT_EQ(sor_read_run_file(&loc, &n, &none), 1);
  std::vector<char> buf(80);
  SR_RUNDATA zero = {8, 0, buf.data(), th};
  EXPECT_EQ(sor_read_run_file(&loc, &n, &zero), 0);
  EXPECT_EQ(n, 0);
  // Capacity 1: no thread, whatever the merge type.
  SR_RUNDATA one = {8, 1, buf.data(), th};
  Delivery d = Drain(&one);
  EXPECT_EQ(th->tid, (pthread_t)0);
  EXPECT_EQ(d.recs, Reference(runs, 4));
  for (auto& b : d.buffers) EXPECT_EQ(b.second, 1);
  sor_term_merge(th);
  sor_term_merge(nullptr);
  FreeList(h);
  // A list whose count word disagrees with its nodes is refused.
  h = ListOf(runs);
  h->fd = (void*)(intptr_t)5;
  EXPECT_EQ(sor_init_merge(&p, h, MemRun::Read), nullptr);
  FreeList(h);
}

TEST_F(SrMerge, SizeHelpers) {
  EXPECT_EQ(srmergerecs(1, 1000, 100), 5);
  EXPECT_EQ(srmergerecs(2, 1000, 100), 10);
  EXPECT_EQ(srmergerecs(1, 1100, 100), 6);
  EXPECT_EQ(srmergerecs(1, 100, 100), 1);
  SR_PARMS p = Parms(10, 90);
  p.flags = 1;
  EXPECT_EQ(srgetmergesize(&p, 10), 2000u);
  p.flags = 2;
  EXPECT_EQ(srgetmergesize(&p, 10), 1000u);
  // Type 0 asks MTMERGE (yes when not set).
  p.flags = 0;
  EXPECT_EQ(srgetmergesize(&p, 10), 2000u);
  EXPECT_EQ(srmergerecs(0, 1000, 100), 5);
  SetYes("MTMERGE", false);
  EXPECT_EQ(srgetmergesize(&p, 10), 1000u);
  EXPECT_EQ(srmergerecs(0, 1000, 100), 10);
}

// Whole sorts merged through srnextrec, as the parallel sorts of other
// callers do.
TEST_F(SrMerge, WholeSortsMergeThroughNextRec) {
  std::vector<SR_CTX*> sorts;
  std::vector<std::string> all;
  SR_SFILE* h = sr_init_flist();
  for (int i = 0; i < 3; i++) {
    SR_PARMS p = Parms(4, 6);
    p.mem_size = 10 * 30;
    p.mode = SR_MOVE_SORT;
    SR_CTX* s = nullptr;
    ASSERT_EQ(sropen(&p, &s), 0);
    std::vector<std::string> in = Records(100 + 40 * i, 4, 10, 25, 20 + (uint32_t)i);
    all.insert(all.end(), in.begin(), in.end());
    size_t k = 0;
    while (k < in.size()) {
      char* buf;
      int room;
      ASSERT_EQ(sraddbin(s, &buf, &room, nullptr), 0);
      int n = std::min<int>(room, (int)(in.size() - k));
      for (int j = 0; j < n; j++) memcpy(buf + 10 * j, in[k + (size_t)j].data(), 10);
      ASSERT_EQ(srendbin(s, n), 0);
      k += (size_t)n;
    }
    ASSERT_EQ(srfinish(s), 0);
    sorts.push_back(s);
    ASSERT_EQ(srgfil(h, s), 0);
  }
  SR_PARMS p = Parms(4, 6);
  TREEHEAD* th = sor_init_merge(&p, h, srnextrec);
  ASSERT_NE(th, nullptr);
  std::vector<char> buf(10 * 16);
  SR_RUNDATA rd = {10, 16, buf.data(), th};
  Delivery d = Drain(&rd);
  EXPECT_EQ(d.rc, 0);
  EXPECT_TRUE(srtest::SortedOf(all, d.recs, 4));
  sor_term_merge(th);
  FreeList(h);
  for (SR_CTX* s : sorts) srclose(s);
}

// Sorts whose merges were started before the merge across them asks the
// first record: the same records in the same order as merges started on
// demand; a merge started and never read stops with its sort.
TEST_F(SrMerge, MergesStartedAheadGiveTheSameRecords) {
  SetYes("MTMERGE", true);
  std::vector<std::string> ahead, demand;
  for (bool early : {true, false}) {
    std::vector<SR_CTX*> sorts;
    SR_SFILE* h = sr_init_flist();
    for (int i = 0; i < 4; i++) {
      SR_PARMS p = Parms(16, 4);
      p.mem_size = 8 * 20;
      p.mode = SR_MOVE_SORT;
      SR_CTX* s = nullptr;
      ASSERT_EQ(sropen(&p, &s), 0);
      std::vector<std::string> in = Records(i == 2 ? 0 : 90 + 30 * i, 16, 20, 40, 50 + (uint32_t)i);
      for (size_t j = 0; j < in.size(); j++) in[j][16] = (char)i;  // the sort, for the order of ties
      size_t k = 0;
      while (k < in.size()) {
        char* buf;
        int room;
        ASSERT_EQ(sraddbin(s, &buf, &room, nullptr), 0);
        int n = std::min<int>(room, (int)(in.size() - k));
        for (int j = 0; j < n; j++) memcpy(buf + 20 * j, in[k + (size_t)j].data(), 20);
        ASSERT_EQ(srendbin(s, n), 0);
        k += (size_t)n;
      }
      ASSERT_EQ(srfinish(s), 0);
      SR_RUNDATA* rd = nullptr;
      sr_runfp_t fp = nullptr;
      ASSERT_EQ(srgetrundata(s, &rd, &fp), 0);
      if (early && fp == sor_read_run_file) {
        EXPECT_EQ(sor_start_merge(rd), 0);
        EXPECT_NE(rd->tree->tid, (pthread_t)0) << i;
        EXPECT_EQ(sor_start_merge(rd), 0);  // once only
      }
      sorts.push_back(s);
    }
    for (size_t i = sorts.size(); i-- > 0;) ASSERT_EQ(srgfil(h, sorts[i]), 0);
    SR_PARMS p = Parms(16, 4);
    TREEHEAD* th = sor_init_merge(&p, h, srnextrec);
    ASSERT_NE(th, nullptr);
    std::vector<char> buf(20 * 16);
    SR_RUNDATA rd = {20, 16, buf.data(), th};
    Delivery d = Drain(&rd);
    EXPECT_EQ(d.rc, 0);
    (early ? ahead : demand) = d.recs;
    sor_term_merge(th);
    FreeList(h);
    for (SR_CTX* s : sorts) srclose(s);
  }
  EXPECT_EQ(ahead.size(), 90u + 120u + 180u);
  EXPECT_EQ(ahead, demand);

  // Started, never read, closed.
  SR_PARMS p = Parms(4, 4);
  p.mem_size = 8 * 10;
  p.mode = SR_MOVE_SORT;
  SR_CTX* s = nullptr;
  ASSERT_EQ(sropen(&p, &s), 0);
  std::vector<std::string> in = Records(200, 4, 8, 30, 9);
  size_t k = 0;
  while (k < in.size()) {
    char* buf;
    int room;
    ASSERT_EQ(sraddbin(s, &buf, &room, nullptr), 0);
    int n = std::min<int>(room, (int)(in.size() - k));
    for (int j = 0; j < n; j++) memcpy(buf + 8 * j, in[k + (size_t)j].data(), 8);
    ASSERT_EQ(srendbin(s, n), 0);
    k += (size_t)n;
  }
  ASSERT_EQ(srfinish(s), 0);
  ASSERT_NE(s->run_data.tree, nullptr);
  EXPECT_EQ(sor_start_merge(&s->run_data), 0);
  EXPECT_EQ(srclose(s), 0);
  EXPECT_EQ(Files(), 0u);
  // No handle, no buffer.
  EXPECT_EQ(sor_start_merge(nullptr), SR_RC_BADREQ);
  SR_RUNDATA none = {8, 10, nullptr, nullptr};
  EXPECT_EQ(sor_start_merge(&none), 0);
}

}  // namespace srmerge_test
