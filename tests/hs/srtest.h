// Test support of the sort library: storage started with a private option
// block whose WORKPATH is the test's directory, random records with many
// duplicate keys, an in-memory reference, and fill and store callbacks.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dagcb.h"
#include "dahelp.h"
#include "op.h"
#include "sr.h"
#include "srfile.h"
#include "testkit.h"
#include "tkstorage.h"

namespace srtest {

inline std::vector<std::string> List(const std::string& dir) { return testkit::ListDir(dir); }

// n records of reclen bytes; the keylen-byte key takes one of `keys`
// values (many duplicates), the rest is random.
inline std::vector<std::string> Records(int n, int keylen, int reclen, int keys, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> v;
  v.reserve((size_t)n);
  for (int i = 0; i < n; i++) {
    std::string r((size_t)reclen, '\0');
    uint32_t k = rng() % (uint32_t)keys;
    for (int b = 0; b < keylen; b++) r[(size_t)b] = (char)(b + 1 == keylen ? k : k >> (8 * ((b % 3) + 1)));
    for (int b = keylen; b < reclen; b++) r[(size_t)b] = (char)rng();
    v.push_back(r);
  }
  return v;
}

// Whether out is `in` in ascending key order: every key is at least the one
// before it, and the records are the same multiset (counted, not sorted: a
// reference sort of a million records took most of the parallel tests' time
// under the sanitizers).
inline ::testing::AssertionResult SortedOf(const std::vector<std::string>& in, const std::vector<std::string>& out,
                                           int keylen) {
  if (in.size() != out.size())
    return ::testing::AssertionFailure() << "got " << out.size() << " records of " << in.size();
  for (size_t i = 1; i < out.size(); i++) {
    if (out[i].size() < (size_t)keylen || out[i - 1].size() < (size_t)keylen)
      return ::testing::AssertionFailure() << "record " << i << " shorter than its key";
    if (memcmp(out[i - 1].data(), out[i].data(), (size_t)keylen) > 0)
      return ::testing::AssertionFailure() << "keys out of order at record " << i;
  }
  std::unordered_map<std::string_view, long> count;
  count.reserve(in.size());
  for (const std::string& r : in) count[r]++;
  for (const std::string& r : out) {
    auto it = count.find(r);
    if (it == count.end() || it->second == 0) return ::testing::AssertionFailure() << "records differ";
    it->second--;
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
