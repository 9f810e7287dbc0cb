// Test support of the sort library: storage started with a private option
// block whose WORKPATH is the test's directory, random records with many
// duplicate keys, an in-memory reference, and fill and store callbacks.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dagcb.h"
#include "dahelp.h"
#include "op.h"
#include "sr.h"
#include "srfile.h"
#include "testkit.h"
#include "tkmix.h"
#include "tkstorage.h"

namespace srtest {

inline std::vector<std::string> List(const std::string& dir) { return testkit::ListDir(dir); }

// n records of reclen bytes; the keylen-byte key takes one of `keys`
// values (many duplicates), the rest is random (a mixing hash of the record
// and byte numbers: std::mt19937 per byte took a sixth of the parallel
// tests' time without optimization).
inline std::vector<std::string> Records(int n, int keylen, int reclen, int keys, uint32_t seed) {
  std::vector<std::string> v;
  v.reserve((size_t)n);
  for (int i = 0; i < n; i++) {
    std::string r((size_t)reclen, '\0');
    char* p = r.data();
    uint64_t bits = testkit::Mix(seed, (uint64_t)i << 20);
    uint32_t k = (uint32_t)(bits >> 32) % (uint32_t)keys;
    for (int b = 0; b < keylen; b++) p[b] = (char)(b + 1 == keylen ? k : k >> (8 * ((b % 3) + 1)));
    for (int b = keylen; b < reclen; b++) {
      if ((b - keylen) % 8 == 0) bits = testkit::Mix(seed, ((uint64_t)i << 20) + 1 + (uint64_t)b);
      p[b] = (char)bits;
      bits >>= 8;
    }
    v.push_back(std::move(r));
  }
  return v;
}

// Whether out is `in` in ascending key order: every key is at least the one
// before it, and the records are the same multiset.  The multiset check
// finds each output record in an open-addressing table of the input's
// positions and takes it out (neither a reference sort nor a standard hash
// map: without optimization they took most of the parallel tests' time).
inline ::testing::AssertionResult SortedOf(const std::vector<std::string>& in, const std::vector<std::string>& out,
                                           int keylen) {
  if (in.size() != out.size())
    return ::testing::AssertionFailure() << "got " << out.size() << " records of " << in.size();
  const size_t n = in.size();
  const std::string* ip = in.data();
  const std::string* op = out.data();
  for (size_t i = 1; i < n; i++) {
    if (op[i].size() < (size_t)keylen || op[i - 1].size() < (size_t)keylen)
      return ::testing::AssertionFailure() << "record " << i << " shorter than its key";
    if (memcmp(op[i - 1].data(), op[i].data(), (size_t)keylen) > 0)
      return ::testing::AssertionFailure() << "keys out of order at record " << i;
  }
  // Slots hold an input position + 1; 0 is empty, kTaken a matched record
  // (kept so that the probe sequences of the others stay unbroken).
  const size_t kTaken = SIZE_MAX;
  size_t cap = 16;
  while (cap < 2 * n) cap <<= 1;
  std::vector<size_t> table(cap, 0);
  size_t* t = table.data();
  for (size_t i = 0; i < n; i++) {
    size_t s = (size_t)testkit::MixBytes(ip[i].data(), ip[i].size()) & (cap - 1);
    while (t[s] != 0) s = (s + 1) & (cap - 1);
    t[s] = i + 1;
  }
  for (size_t o = 0; o < n; o++) {
    const char* rec = op[o].data();
    const size_t len = op[o].size();
    size_t s = (size_t)testkit::MixBytes(rec, len) & (cap - 1);
    for (;; s = (s + 1) & (cap - 1)) {
      if (t[s] == 0) return ::testing::AssertionFailure() << "records differ at output record " << o;
      if (t[s] == kTaken) continue;
      const std::string& r = ip[t[s] - 1];
      if (r.size() == len && memcmp(r.data(), rec, len) == 0) break;
    }
    t[s] = kTaken;
  }
  return ::testing::AssertionSuccess();
}

// The fill side: hands out `recs` in pieces of at most `step` records
// (0: as many as asked); at the end it answers `endrc` with no records.
struct Source {
  std::vector<std::string> recs;
  size_t next = 0;
  int step = 0;
  int endrc = 1;
  int failat = -1;  // from this record on: failrc with no records
  int failrc = 0;
  int* stopword = nullptr;  // set to 1 when record `stopat` is reached
  int stopat = -1;
  int calls = 0;
  std::string dir;  // when set: the most files it held at a fill
  size_t files_seen = 0;

  static int Fill(char* bin, int* nrec, void* arg) {
    Source* s = (Source*)arg;
    s->calls++;
    if (!s->dir.empty()) s->files_seen = std::max(s->files_seen, List(s->dir).size());
    int want = *nrec;
    if (s->step > 0 && want > s->step) want = s->step;
    int n = 0;
    while (n < want && s->next < s->recs.size()) {
      if ((int)s->next == s->failat) break;
      if ((int)s->next == s->stopat && s->stopword) __atomic_store_n(s->stopword, 1, __ATOMIC_RELAXED);
      memcpy(bin + (size_t)n * s->recs[s->next].size(), s->recs[s->next].data(), s->recs[s->next].size());
      n++;
      s->next++;
    }
    *nrec = n;
    if (n > 0) return 0;
    if ((int)s->next == s->failat) return s->failrc;
    return s->endrc;
  }
};

// The store side: takes every buffer of the run function; notes the files
// of the work directory while it runs.
struct Sink {
  std::vector<std::string> recs;
  std::string dir;
  size_t files_seen = 0;
  int calls = 0;
  int rc = 0;  // the run function's last status

  static int Store(sr_runfp_t run, void* rundata, void* arg) {
    Sink* s = (Sink*)arg;
    s->calls++;
    if (!s->dir.empty()) s->files_seen = List(s->dir).size();
    int reclen = ((SR_RUNDATA*)rundata)->rec_len;
    for (;;) {
      char* loc = nullptr;
      int n = 0;
      s->rc = run(&loc, &n, rundata);
      if (s->rc != 0) return s->rc;
      if (n == 0) return 0;
      for (int i = 0; i < n; i++) s->recs.emplace_back(loc + (size_t)i * (size_t)reclen, (size_t)reclen);
    }
  }
};

// Storage and options for the sort tests.
class SortOptionsEnv : public testkit::StorageEnv {
 protected:
  static SR_PARMS Parms(int key, int aux) {
    SR_PARMS p;
    memset(&p, 0, sizeof p);
    p.key_size = key;
    p.aux_size = aux;
    return p;
  }
  size_t Files() const { return List(dir_.path()).size(); }
};

// The same, and no sort leaves a spill file behind.
class SortEnv : public SortOptionsEnv {
 protected:
  void TearDown() override {
    EXPECT_TRUE(List(dir_.path()).empty());
    SortOptionsEnv::TearDown();
  }
};

}  // namespace srtest
