// The parallel multi-key sort over real tables: every key's records reach
// the run callback in sorted order, once per row, whatever the threads and
// the memory (a sort by the test is the oracle); the plan of threads and
// bins; the refusals; the stop word and a thread that does not start.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "../sda/clutest.h"
#include "../sda/metatest.h"
#include "../sda/opentest.h"
#include "dacur.h"
#include "op.h"
#include "pps.h"
#include "sr.h"

namespace pps_test {

using opentest::Defs;

constexpr int32_t kObslen = 24;  // A, B numbers, C 8 characters

std::string Row(double a, double b, const std::string& c) {
  std::string r(kObslen, ' ');
  memcpy(&r[0], &a, 8);
  memcpy(&r[8], &b, 8);
  memcpy(&r[16], c.data(), std::min<size_t>(c.size(), 8));
  return r;
}

// What the run callback saw, per key (one run thread per key).
struct Seen {
  std::vector<std::string> recs[8];
  std::atomic<int> calls{0};
  int failkey = -1;  // the key whose callback fails
  int* stopword = nullptr;  // set from the first delivery
};
Seen* gSeen = nullptr;

int Collect(PPS_PARMS*, PPS_KEYDEF* key, char* recs, int n, int flags) {
  EXPECT_EQ(flags, 0);
  int k = (int)(intptr_t)key->keyid;
  gSeen->calls++;
  if (k == gSeen->failkey) return -77;
  if (gSeen->stopword) __atomic_store_n(gSeen->stopword, 1, __ATOMIC_RELEASE);
  for (int i = 0; i < n; i++) gSeen->recs[k].emplace_back(recs + (size_t)i * key->rec_len, (size_t)key->rec_len);
  return 0;
}

hs_obsno_t ObsOf(const std::string& rec, int off) {
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v = (v << 8) | (unsigned char)rec[(size_t)off + i];
  return (hs_obsno_t)v;
}

class Pps : public metatest::Meta {
 protected:
  void SetUp() override {
    Meta::SetUp();
    lib_ = std::make_unique<metatest::Lib>();
    gSeen = &seen_;
  }
  void TearDown() override {
    if (fid_) fid_->head.mt.closefid(fid_);
    lib_.reset();
    pps_thread_create = pthread_create;
    gSeen = nullptr;
    Meta::TearDown();
  }

  // Table T of `n` rows: A ascending (the recorded sort order), B a
  // scramble with ties, C a word of a few; reopened for input (or update).
  // The recorded sort order names column `sortcol` (true only for A).
  void MakeTable(int32_t n, int64_t segsize = 64, bool update = false, int32_t sortcol = 1) {
    DA_OPNSTR r = metatest::Request("T", DA_OMOUTPUT);
    r.idxsegsize = segsize;
    DA_FID* f = nullptr;
    ASSERT_EQ(opentest::Open(*lib_, &r, &f), 0);
    Defs d({{"A", DA_NSNUM, 8}, {"B", DA_NSNUM, 8}, {"C", DA_NSCHAR, 8}});
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    static const char* words[] = {"pear", "apple", "fig", "kiwi", "plum"};
    rows_.clear();
    std::string all;
    for (int32_t i = 1; i <= n; i++) {
      rows_.push_back(Row(i, (double)((i * 7919) % 97), words[(i * 31) % 5]));
      all += rows_.back();
    }
    if (n > 0) {
      DA_IOCB* c = nullptr;
      ASSERT_EQ(f->head.mt.getiocb(f, 0x15, &c), 0);
      DA_IOB iob = {all.data(), nullptr, n, -1};
      ASSERT_EQ(c->mt.setbuf(c, &iob, (int32_t)all.size()), 0);
      iob.numobs = n;
      ASSERT_EQ(c->mt.dawritev(c, 1), 0);
      c->mt.freeiocb(c);
    }
    DA_SORTINFO si;
    memset(&si, 0, sizeof si);
    memcpy(si.collate, "        ", 8);
    si.nvars = 1;
    si.nvar0[0] = sortcol;
    ASSERT_GE(f->head.mt.setsortinfo(f, &si), 0);
    ASSERT_EQ(f->head.mt.closefid(f), 0);
    DA_OPNSTR in = metatest::Request("T", update ? DA_OMUPDATE : DA_OMINPUT);
    ASSERT_EQ(opentest::Open(*lib_, &in, &fid_), 0);
  }

  PPS_PARMS Parms(int32_t threads, size_t mem, int32_t nkeys) {
    PPS_PARMS p;
    memset(&p, 0, sizeof p);
    p.fid = fid_;
    p.runfp = Collect;
    p.memsize = mem;
    p.numthreads = threads;
    p.numkeys = nkeys;
    p.startobs = 1;
    return p;
  }

  // The row numbers in the order a key of columns `cols` sorts them
  // (ties by row number, as the records compare it), rows `gone` left out.
  std::vector<hs_obsno_t> Oracle(const std::vector<int32_t>& cols, const std::vector<hs_obsno_t>& gone = {}) {
    std::vector<hs_obsno_t> o;
    for (hs_obsno_t i = 1; i <= (hs_obsno_t)rows_.size(); i++)
      if (std::find(gone.begin(), gone.end(), i) == gone.end()) o.push_back(i);
    auto val = [&](hs_obsno_t r, int32_t c) {
      const std::string& row = rows_[(size_t)r - 1];
      int32_t v = c < 0 ? -c : c;
      if (v == 3) return std::string(row, 16, 8);
      double d;
      memcpy(&d, row.data() + (v - 1) * 8, 8);
      char b[32];
      snprintf(b, sizeof b, "%020.3f", d);  // non-negative values only
      return std::string(b);
    };
    std::stable_sort(o.begin(), o.end(), [&](hs_obsno_t x, hs_obsno_t y) {
      for (int32_t c : cols) {
        std::string a = val(x, c), b = val(y, c);
        if (a != b) return c < 0 ? a > b : a < b;
      }
      return x < y;
    });
    return o;
  }

  std::unique_ptr<metatest::Lib> lib_;
  DA_FID* fid_ = nullptr;
  std::vector<std::string> rows_;
  Seen seen_;
};

const std::vector<std::vector<int32_t>> kKeys = {{1}, {-2}, {3, 2}};

// Adds the three keys; key k gets the caller's handle k.
void AddKeys(PPS* h, int32_t kflags = PPS_KRUN | PPS_KNOROW2) {
  for (size_t k = 0; k < kKeys.size(); k++)
    ASSERT_EQ(h->mtptr->ppsaddkey(h, kflags, (int32_t)kKeys[k].size(), kKeys[k].data(), (void*)(intptr_t)k), 0);
}

TEST_F(Pps, EveryKeyArrivesSortedForAnyThreadsAndMemory) {
  constexpr int32_t kRows = 1000;
  ASSERT_NO_FATAL_FAILURE(MakeTable(kRows));
  for (int32_t threads : {1, 2, 4}) {
    for (bool tiny : {true, false}) {
      SCOPED_TRACE(testing::Message() << "threads " << threads << (tiny ? " tiny memory" : " all in memory"));
      for (auto& v : seen_.recs) v.clear();
      PPS_PARMS p = Parms(threads, 0, 3);
      PPS* h = nullptr;
      ASSERT_EQ(ppsinit(&p, &h), 0);
      AddKeys(h);
      EXPECT_EQ(h->numsorted, 1);  // A is the table's recorded order
      // Tiny: bins of 100 rows, so every thread spills several runs.
      if (tiny) h->parms.memsize = (size_t)h->totrecl * 100 * (size_t)threads;
      ASSERT_EQ(h->mtptr->ppssort(h), 0);
      EXPECT_EQ(h->numthreads, threads);
      for (size_t k = 0; k < kKeys.size(); k++) {
        PPS_KEYDEF* kd = nullptr;
        ASSERT_EQ(h->mtptr->ppskeyinfo(h, (int32_t)k, &kd, nullptr), 0);
        std::vector<hs_obsno_t> got;
        for (const std::string& r : seen_.recs[k]) got.push_back(ObsOf(r, kd->obs_offset));
        EXPECT_EQ(got, Oracle(kKeys[k])) << "key " << k;
        for (size_t i = 1; i < seen_.recs[k].size(); i++)
          EXPECT_LT(memcmp(seen_.recs[k][i - 1].data(), seen_.recs[k][i].data(), (size_t)kd->rec_len), 0);
      }
      h->mtptr->ppsterm(h);
    }
  }
}

TEST_F(Pps, DeletedRowsAndPartialRangesAreLeftOut) {
  ASSERT_NO_FATAL_FAILURE(MakeTable(700, 64, true));
  std::vector<hs_obsno_t> gone = {1, 64, 65, 128, 200, 333, 640, 700};
  for (hs_obsno_t g : gone) ASSERT_EQ(fid_->head.mt.delobs(fid_, g), 0);
  for (int32_t threads : {1, 3}) {
    for (auto& v : seen_.recs) v.clear();
    PPS_PARMS p = Parms(threads, 0, 3);
    PPS* h = nullptr;
    ASSERT_EQ(ppsinit(&p, &h), 0);
    AddKeys(h);
    ASSERT_EQ(h->mtptr->ppssort(h), 0);
    for (size_t k = 0; k < kKeys.size(); k++) {
      std::vector<hs_obsno_t> got;
      for (const std::string& r : seen_.recs[k]) got.push_back(ObsOf(r, h->keyvec[k].pub.obs_offset));
      EXPECT_EQ(got, Oracle(kKeys[k], gone)) << "threads " << threads << " key " << k;
    }
    h->mtptr->ppsterm(h);
  }
  // Rows 101 .. 300 only (the range clips the first and last parts).
  for (auto& v : seen_.recs) v.clear();
  PPS_PARMS p = Parms(2, 0, 1);
  p.startobs = 101;
  p.endobs = 300;
  PPS* h = nullptr;
  ASSERT_EQ(ppsinit(&p, &h), 0);
  std::vector<int32_t> b = {2};
  ASSERT_EQ(h->mtptr->ppsaddkey(h, PPS_KRUN | PPS_KNOROW2, 1, b.data(), (void*)0), 0);
  ASSERT_EQ(h->mtptr->ppssort(h), 0);
  std::vector<hs_obsno_t> want;
  for (hs_obsno_t o : Oracle(b, gone))
    if (o >= 101 && o <= 300) want.push_back(o);
  std::vector<hs_obsno_t> got;
  for (const std::string& r : seen_.recs[0]) got.push_back(ObsOf(r, h->keyvec[0].pub.obs_offset));
  EXPECT_EQ(got, want);
  h->mtptr->ppsterm(h);
}

TEST_F(Pps, PlanOfThreadsBinsAndMerges) {
  ASSERT_NO_FATAL_FAILURE(MakeTable(150));
  std::vector<int32_t> b = {2};
  // 150 rows, memory for all, 4 threads: 38-row bins are below 100, so 2
  // threads with 100-row bins.
  {
    PPS_PARMS p = Parms(4, 0, 1);
    PPS* h = nullptr;
    ASSERT_EQ(ppsinit(&p, &h), 0);
    ASSERT_EQ(h->mtptr->ppsaddkey(h, PPS_KRUN | PPS_KNOROW2, 1, b.data(), nullptr), 0);
    PPS_PARMS* wp = nullptr;
    ASSERT_EQ(h->mtptr->ppssetup(h, &wp), 0);
    ASSERT_NE(wp, nullptr);
    EXPECT_EQ(h->numthreads, 2);
    EXPECT_EQ(h->thrbinrecs, 100);
    EXPECT_EQ(h->binrecs, 150);
    PPS_INFO info;
    ASSERT_EQ(h->mtptr->ppsinfo(h, &info), 0);
    EXPECT_EQ(info.mergerecs, 150);
    // Planned once: a second setup keeps the plan and its sorts.
    SR_CTX* first = h->keyvec[0].sorts[0];
    ASSERT_EQ(h->mtptr->ppssetup(h, &wp), 0);
    EXPECT_EQ(h->keyvec[0].sorts[0], first);
    h->mtptr->ppsterm(h);
  }
  // Memory for 101 rows: 2 bins of 100 rows hold every row (one bin per
  // thread), and need more than the memory: no limit on the merge, which
  // then takes the key's records of all rows.
  {
    PPS_PARMS p = Parms(4, 0, 1);
    PPS* h = nullptr;
    ASSERT_EQ(ppsinit(&p, &h), 0);
    ASSERT_EQ(h->mtptr->ppsaddkey(h, PPS_KRUN | PPS_KNOROW2, 1, b.data(), nullptr), 0);
    h->parms.memsize = (size_t)h->totrecl * 101;
    ASSERT_EQ(h->mtptr->ppssetup(h, nullptr), 0);
    EXPECT_EQ(h->flags & PPS_ONEBIN, PPS_ONEBIN);
    EXPECT_EQ(h->numthreads, 2);
    EXPECT_EQ(h->thrmergesize, SIZE_MAX);
    SR_PARMS* sp = nullptr;
    ASSERT_EQ(h->mtptr->ppskeyinfo(h, 0, nullptr, &sp), 0);
    EXPECT_EQ(sp->merge_size, (size_t)h->keyvec[0].pub.rec_len * 150);
    EXPECT_LE(sp->merge_size, srmemcap());
    h->mtptr->ppsterm(h);
  }
  // startobs one past endobs: nothing planned, nothing sorted, success.
  {
    PPS_PARMS p = Parms(4, 0, 1);
    p.startobs = 51;
    p.endobs = 50;
    PPS* h = nullptr;
    ASSERT_EQ(ppsinit(&p, &h), 0);
    ASSERT_EQ(h->mtptr->ppsaddkey(h, PPS_KRUN | PPS_KNOROW2, 1, b.data(), nullptr), 0);
    ASSERT_EQ(h->mtptr->ppssort(h), 0);
    EXPECT_EQ(h->numparts, 0);
    EXPECT_EQ(seen_.calls.load(), 0);
    h->mtptr->ppsterm(h);
  }
}

// The sort's sizes from the options: MAXWHTHREADS up to the processors
// online, SEQIOBUFMIN as set (both integer options, once read as doubles
// and so never seen).
TEST_F(Pps, SizesComeFromTheIntegerOptions) {
  std::vector<char> blk((size_t)optini1());
  ASSERT_EQ(optini2(blk.data()), 0);
  ASSERT_EQ(optini3(blk.data()), 0);
  char* saved = opgtgbl();
  opstgbl(blk.data());
  const int32_t cpus = GetNumCPU();
  for (uint32_t threads : {1u, 2u, 4096u}) {
    ASSERT_EQ(opsetop(blk.data(), "MAXWHTHREADS", &threads, 4), 0);
    EXPECT_EQ(ppsnumthreads(), std::min<int32_t>((int32_t)threads, cpus)) << threads;
  }
  const uint32_t ioblk = 131072;
  ASSERT_EQ(opsetop(blk.data(), "SEQIOBUFMIN", &ioblk, 4), 0);
  EXPECT_EQ(ppsioblksize(), 131072);
  opstgbl(saved);
}

TEST_F(Pps, RefusalsGiveTheAssertionStatus) {
  ASSERT_NO_FATAL_FAILURE(MakeTable(10));
  PPS_PARMS p = Parms(1, 0, 6);
  PPS* h = nullptr;
  ASSERT_EQ(ppsinit(&p, &h), 0);
  // No keys yet: nothing to plan.
  testing::internal::CaptureStdout();
  EXPECT_EQ(h->mtptr->ppssetup(h, nullptr), PPS_RC_ASSERT);
  std::vector<int32_t> a = {1};
  for (int i = 0; i < 6; i++) ASSERT_EQ(h->mtptr->ppsaddkey(h, PPS_KRUN, 1, a.data(), nullptr), 0);
  EXPECT_EQ(h->mtptr->ppsaddkey(h, PPS_KRUN, 1, a.data(), nullptr), PPS_RC_ASSERT);
  PPS_KEYDEF* kd = reinterpret_cast<PPS_KEYDEF*>(1);
  EXPECT_EQ(h->mtptr->ppskeyinfo(h, 6, &kd, nullptr), PPS_RC_ASSERT);
  EXPECT_EQ(kd, nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("PPSASSERT: Assertion failed ppsort/"), std::string::npos) << out;
  h->mtptr->ppsterm(h);
  // Column numbers outside the table are refused before any builder.
  p.numkeys = 1;
  ASSERT_EQ(ppsinit(&p, &h), 0);
  testing::internal::CaptureStdout();
  for (int32_t bad : {0, 4, -4}) EXPECT_EQ(h->mtptr->ppsaddkey(h, PPS_KRUN, 1, &bad, nullptr), PPS_RC_ASSERT) << bad;
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(h->numkeys, 0);
  h->mtptr->ppsterm(h);
}

TEST_F(Pps, StopWordEndsEveryThreadWithoutAFailure) {
  ASSERT_NO_FATAL_FAILURE(MakeTable(600));
  for (bool before : {true, false}) {
    SCOPED_TRACE(before ? "set before the sort" : "set from the first delivery");
    for (auto& v : seen_.recs) v.clear();
    int stop = before ? 1 : 0;
    seen_.stopword = before ? nullptr : &stop;
    PPS_PARMS p = Parms(3, 0, 3);
    p.interrupt = &stop;
    PPS* h = nullptr;
    ASSERT_EQ(ppsinit(&p, &h), 0);
    AddKeys(h);
    EXPECT_EQ(h->mtptr->ppssort(h), 0);
    EXPECT_EQ(h->shutdown, PPS_STOPPED);
    size_t total = 0;
    for (size_t k = 0; k < kKeys.size(); k++) {
      total += seen_.recs[k].size();
      // Set from a delivery, it may find a key that already delivered its
      // last records: that one ended normally.
      if (before) {
        EXPECT_EQ(h->tcbvec[k].rc, PPS_STOPPED) << k;
      } else {
        EXPECT_TRUE(h->tcbvec[k].rc == PPS_STOPPED || h->tcbvec[k].rc == 0) << k << " " << h->tcbvec[k].rc;
      }
    }
    if (before) {
      EXPECT_EQ(total, 0u);
    }
    h->mtptr->ppsterm(h);
    EXPECT_EQ(stop, 1);  // the caller's word is read, never cleared or set
  }
}

TEST_F(Pps, ARecordedOrderThatDoesNotHoldFailsInsteadOfDeliveringDisorder) {
  ASSERT_NO_FATAL_FAILURE(MakeTable(400, 64, false, 2));  // claims B's order
  std::vector<int32_t> b = {2};
  for (bool trust : {true, false}) {
    for (auto& v : seen_.recs) v.clear();
    PPS_PARMS p = Parms(2, 0, 1);
    if (!trust) p.flags |= PPS_NOSORTED;
    PPS* h = nullptr;
    ASSERT_EQ(ppsinit(&p, &h), 0);
    ASSERT_EQ(h->mtptr->ppsaddkey(h, PPS_KRUN | PPS_KNOROW2, 1, b.data(), (void*)0), 0);
    EXPECT_EQ(h->numsorted, trust ? 1 : 0);
    testing::internal::CaptureStdout();
    int rc = h->mtptr->ppssort(h);
    std::string out = testing::internal::GetCapturedStdout();
    if (trust) {
      EXPECT_EQ(rc, PPS_RC_ASSERT);
      EXPECT_NE(out.find("PPSASSERT: Assertion failed ppsort/"), std::string::npos) << out;
      EXPECT_TRUE(seen_.recs[0].empty());
    } else {
      EXPECT_EQ(rc, 0);
      std::vector<hs_obsno_t> got;
      for (const std::string& r : seen_.recs[0]) got.push_back(ObsOf(r, h->keyvec[0].pub.obs_offset));
      EXPECT_EQ(got, Oracle(b));
    }
    h->mtptr->ppsterm(h);
  }
}

// What member mode delivered: (member, member row) pairs per key, in order.
struct MemberSeen {
  std::vector<std::pair<int32_t, hs_obsno_t>> got;
  std::vector<std::string> keys;
};
MemberSeen* gMember = nullptr;
int CollectMember(PPS_PARMS* p, PPS_KEYDEF* key, char* recs, int n, int) {
  EXPECT_EQ(p->fid->xoehdr->obslen, 16);  // the member's table, not the cluster
  for (int i = 0; i < n; i++) {
    std::string r(recs + (size_t)i * key->rec_len, (size_t)key->rec_len);
    gMember->got.emplace_back(key->memno, ObsOf(r, key->obs_offset));
    gMember->keys.push_back(r.substr(0, (size_t)key->key_len));
  }
  return 0;
}

TEST_F(Pps, AClusterIsSortedMemberByMemberInMemberRows) {
  // A monthly cluster: slot 0 with 250 rows, slot 1 empty, slot 2 with 120.
  std::vector<std::vector<clutest::Row>> gens(3);
  for (int r = 1; r <= 250; r++) gens[0].push_back({(double)((r * 37) % 101), (double)r});
  for (int r = 1; r <= 120; r++) gens[2].push_back({(double)((r * 13) % 29), (double)r});
  ASSERT_NO_FATAL_FAILURE(clutest::MakeMonthly(&lib_->lib->pub, "CL", gens));
  fid_ = clutest::OpenAs(*lib_, "CL", DA_OMINPUT);
  ASSERT_NE(fid_, nullptr);
  ASSERT_EQ(fid_->xoehdr->numobs, 370);

  // The member and member row of every cluster row, and the key of each.
  struct Case {
    hs_obsno_t start, end;
  } cases[] = {{1, 0}, {200, 300}, {251, 370}, {10, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rows " << c.start << " to " << c.end);
    MemberSeen seen;
    gMember = &seen;
    PPS_PARMS p = Parms(2, 0, 1);
    p.runfp = CollectMember;
    p.flags = PPS_MEMBER;
    p.startobs = c.start;
    p.endobs = c.end;
    PPS* h = nullptr;
    ASSERT_EQ(ppsinit(&p, &h), 0);
    int32_t col = 1;
    ASSERT_EQ(h->mtptr->ppsaddkey(h, PPS_KRUN | PPS_KNOROW2, 1, &col, nullptr), 0);
    EXPECT_EQ(h->mtptr->ppssetup(h, nullptr), 0);  // nothing planned yet
    ASSERT_EQ(h->mtptr->ppssort(h), 0);
    std::vector<std::tuple<int32_t, double, hs_obsno_t>> want;
    hs_obsno_t end = c.end ? c.end : 370;
    for (hs_obsno_t o = c.start; o <= end; o++) {
      int32_t m = o <= 250 ? 0 : 2;
      hs_obsno_t mo = m == 0 ? o : o - 250;
      want.emplace_back(m, gens[(size_t)m][(size_t)mo - 1].key, mo);
    }
    std::sort(want.begin(), want.end());
    std::vector<std::pair<int32_t, hs_obsno_t>> wantpairs;
    for (auto& w : want) wantpairs.emplace_back(std::get<0>(w), std::get<2>(w));
    EXPECT_EQ(seen.got, wantpairs);
    h->mtptr->ppsterm(h);
  }
  gMember = nullptr;
}

int gCreates = 0;
int FailThird(pthread_t* t, const pthread_attr_t* a, void* (*fn)(void*), void* arg) {
  if (++gCreates == 3) return EAGAIN;
  return pthread_create(t, a, fn, arg);
}

TEST_F(Pps, ThreadThatDoesNotStartStopsTheOthers) {
  ASSERT_NO_FATAL_FAILURE(MakeTable(2000));
  std::vector<int32_t> b = {2};
  PPS_PARMS p = Parms(4, 0, 1);
  PPS* h = nullptr;
  ASSERT_EQ(ppsinit(&p, &h), 0);
  ASSERT_EQ(h->mtptr->ppsaddkey(h, PPS_KRUN | PPS_KNOROW2, 1, b.data(), nullptr), 0);
  ASSERT_EQ(h->mtptr->ppssetup(h, nullptr), 0);
  ASSERT_EQ(h->numthreads, 4);
  gCreates = 0;
  pps_thread_create = FailThird;
  testing::internal::CaptureStdout();
  EXPECT_EQ(h->mtptr->ppssort(h), PPS_RC_ASSERT);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ppssort: thread create failed: errno=11\n"), std::string::npos) << out;
  EXPECT_EQ(gCreates, 3);  // none after the failure; no run wave
  EXPECT_EQ(seen_.calls.load(), 0);
  EXPECT_EQ(h->numrun, 0);
  h->mtptr->ppsterm(h);
}

TEST_F(Pps, FailingCallbackStopsTheSortWithItsStatus) {
  ASSERT_NO_FATAL_FAILURE(MakeTable(500));
  seen_.failkey = 1;
  PPS_PARMS p = Parms(2, 0, 3);
  PPS* h = nullptr;
  ASSERT_EQ(ppsinit(&p, &h), 0);
  AddKeys(h);
  testing::internal::CaptureStdout();
  EXPECT_EQ(h->mtptr->ppssort(h), -77);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(h->tcbvec[1].rc, -77);
  h->mtptr->ppsterm(h);
  // A key without the run flag is sorted but delivers nothing.
  for (auto& v : seen_.recs) v.clear();
  seen_.failkey = -1;
  ASSERT_EQ(ppsinit(&p, &h), 0);
  AddKeys(h, PPS_KNOROW2);
  EXPECT_EQ(h->mtptr->ppssort(h), 0);
  for (auto& v : seen_.recs) EXPECT_TRUE(v.empty());
  h->mtptr->ppsterm(h);
}

}  // namespace pps_test
