// The sort front end: sorting the engine's records, duplicate keys and
// records, the fill callback's end of rows, translation tables, refused
// requests, stops and failures of the callbacks.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "testkit.h"
#include "zsort.h"

namespace zsort_test {

// The engine's side: records come from `in`, sorted ones go to `out`.
struct Engine {
  ZSORTSTR z;
  std::vector<std::string> in;
  std::vector<std::string> out;
  size_t next = 0;
  int inits = 0, terms = 0;
  int initrc = 0;
  int failat = -1;       // seqin fails with failrc at this record
  int failrc = 0;
  int stopat = -1;       // seqin sets the interrupt word at this record
  int outfailat = -1;    // seqout fails with 99 at this record
  bool tables_seen = false;

  Engine(int keylen, int reclen) {
    memset(&z, 0, sizeof z);
    z.info.keylen = keylen;
    z.info.klen = keylen;
    z.info.reclen = reclen;
    z.info.seqin = SeqIn;
    z.info.seqout = SeqOut;
    z.info.fiddata = this;
    z.info.native = 1;
    z.initf = Init;
    z.termf = Term;
  }
  int Len() const { return z.info.keylen + z.info.reclen; }
  static Engine* Of(SORTSTR* s) { return (Engine*)s->fiddata; }
  static int Init(SORTSTR* s) {
    Engine* e = Of(s);
    e->inits++;
    e->tables_seen = s->xlat && s->xlat2 && s->xlat[65] == 65 && s->xlat2[200] == 200;
    return e->initrc;
  }
  static void Term(SORTSTR* s) { Of(s)->terms++; }
  static int SeqIn(SORTSTR* s, char* rec) {
    Engine* e = Of(s);
    if ((int)e->next == e->failat) return e->failrc;
    if ((int)e->next == e->stopat) s->interrupt = 1;
    if (e->next >= e->in.size()) return ZS_ENDROWS;
    memcpy(rec, e->in[e->next].data(), (size_t)e->Len());
    e->next++;
    return 0;
  }
  static int SeqOut(SORTSTR* s, char* rec) {
    Engine* e = Of(s);
    if ((int)e->out.size() == e->outfailat) return 99;
    e->out.emplace_back(rec, (size_t)e->Len());
    return 0;
  }
};

// A record: the key bytes then the rest.
std::string Rec(const std::string& key, const std::string& rest) { return key + rest; }

std::vector<std::string> RandomRecords(int n, int keylen, int reclen, int keys, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> v;
  for (int i = 0; i < n; i++) {
    std::string r((size_t)(keylen + reclen), '\0');
    uint32_t k = rng() % (uint32_t)keys;
    for (int b = 0; b < keylen; b++) r[(size_t)b] = (char)(b == 0 ? 0xF0 + (k % 16) : k >> (b % 4));
    for (int b = keylen; b < keylen + reclen; b++) r[(size_t)b] = (char)(rng() % 3);
    v.push_back(r);
  }
  return v;
}

std::vector<std::string> KeysOf(const std::vector<std::string>& v, int keylen) {
  std::vector<std::string> k;
  for (const std::string& r : v) k.push_back(r.substr(0, (size_t)keylen));
  return k;
}

TEST(Zsort, SortsTheRecordsByKey) {
  Engine e(6, 10);
  e.in = RandomRecords(5000, 6, 10, 400, 1);
  e.z.info.nrecs = -5000;
  ASSERT_EQ(zsort(&e.z), 0);
  EXPECT_EQ(e.inits, 1);
  EXPECT_EQ(e.terms, 1);
  ASSERT_EQ(e.out.size(), e.in.size());
  for (size_t i = 1; i < e.out.size(); i++)
    ASSERT_LE(memcmp(e.out[i - 1].data(), e.out[i].data(), 6), 0) << i;
  std::vector<std::string> a = e.in, b = e.out;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
  EXPECT_EQ(e.z.info.inrec, 5000);
  EXPECT_EQ(e.z.info.outrec, 5000);
  EXPECT_EQ(e.z.info.iorc, 0);
  EXPECT_EQ(e.z.info.mpool, XM_THREAD_POOL);
  EXPECT_EQ(e.z.info.savekey, nullptr);
}

TEST(Zsort, AnEmptyInputGivesNoRecords) {
  Engine e(4, 4);
  ASSERT_EQ(zsort(&e.z), 0);
  EXPECT_TRUE(e.out.empty());
  EXPECT_EQ(e.terms, 1);
}

// One record per key, the first of each run of equal keys, also when the
// first key begins with 0xFF (and for an empty key: just one record).
TEST(Zsort, NoDupKeyKeepsOneRecordPerKey) {
  for (int keylen : {1, 3, 8}) {
    Engine e(keylen, 5);
    e.z.info.flags = ZS_NODUPKEY | ZS_NODUPREC;
    e.in = RandomRecords(3000, keylen, 5, 37, (uint32_t)keylen);
    std::string ff((size_t)keylen, '\xff');
    for (int i = 0; i < 5; i++) e.in.push_back(Rec(ff, std::string(5, (char)i)));
    ASSERT_EQ(zsort(&e.z), 0) << keylen;
    EXPECT_EQ(e.z.info.nodupkey, 1);
    EXPECT_EQ(e.z.info.noduprec, 0);  // nodupkey wins
    std::vector<std::string> want = KeysOf(e.in, keylen);
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    EXPECT_EQ(KeysOf(e.out, keylen), want) << keylen;
    EXPECT_EQ(e.out.back().substr(0, (size_t)keylen), ff);
    EXPECT_EQ(e.z.info.savekey, nullptr);
  }
}

// zsstore over a run function that gives records in a known order: the
// first of each run of equal keys is kept, across buffer boundaries.
struct Buffers {
  std::vector<std::string> bufs;
  size_t next = 0;
};
int FetchBuffers(char** loc, int* n, void* data) {
  Buffers* b = (Buffers*)data;
  if (b->next >= b->bufs.size()) {
    *n = 0;
    return 0;
  }
  std::string& s = b->bufs[b->next++];
  *loc = s.data();
  *n = (int)(s.size() / 4);
  return 0;
}

TEST(Zsort, StoreKeepsTheFirstOfEachRunOfEqualKeys) {
  struct Case {
    int keylen;
    std::vector<std::string> bufs;  // records of 4 bytes
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {2, {"\xff\xff" "a1" "\xff\xff" "a2", "\xff\xff" "a3" "\xff\x01" "b1"}, {"\xff\xff" "a1", "\xff\x01" "b1"}},
      {1, {"\xff" "xa1", "\xff" "xb2" "\x01" "yc3"}, {"\xff" "xa1", "\x01" "yc3"}},
      {1, {std::string("\x00" "a1b", 4) + std::string("\x00" "a2b", 4)}, {std::string("\x00" "a1b", 4)}},
      {0, {"abcd" "efgh", "ijkl"}, {"abcd"}},
      {4, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> out;
    SORTSTR s;
    memset(&s, 0, sizeof s);
    s.keylen = c.keylen;
    s.klen = c.keylen;
    s.reclen = 4 - c.keylen;
    s.nodupkey = 1;
    char savekey[8] = {};
    s.savekey = savekey;
    s.fiddata = &out;
    s.seqout = [](SORTSTR* info, char* rec) {
      ((std::vector<std::string>*)info->fiddata)->emplace_back(rec, 4);
      return 0;
    };
    Buffers b{c.bufs};
    EXPECT_EQ(zsstore(FetchBuffers, &b, &s), 0);
    EXPECT_EQ(out, c.want) << c.keylen;
  }
}

// With noduprec the whole record decides: identical records go, records
// with equal keys and different rests stay.
TEST(Zsort, NoDupRecDropsIdenticalRecords) {
  Engine e(2, 3);
  e.z.info.flags = ZS_NODUPREC;
  for (int i = 0; i < 400; i++) {
    char k = (char)(i % 7);
    char r = (char)(i % 3);
    e.in.push_back(Rec(std::string{k, 'k'}, std::string{'r', r, (char)(i % 2)}));
  }
  ASSERT_EQ(zsort(&e.z), 0);
  std::vector<std::string> want = e.in;
  std::sort(want.begin(), want.end());
  want.erase(std::unique(want.begin(), want.end()), want.end());
  EXPECT_EQ(want.size(), 42u);
  EXPECT_EQ(e.out, want);
  EXPECT_EQ(e.z.info.saverec, nullptr);
}

// A key buffer shorter than the key is refused before any record is read.
TEST(Zsort, AKlenBelowKeylenIsRefused) {
  for (int flags : {0, ZS_NODUPKEY}) {
    Engine e(8, 4);
    e.z.info.klen = 5;
    e.z.info.flags = flags;
    e.in = RandomRecords(10, 8, 4, 3, 2);
    EXPECT_EQ(zsort(&e.z), SR_RC_BADREQ);
    EXPECT_EQ(e.next, 0u);
    EXPECT_TRUE(e.out.empty());
    EXPECT_EQ(e.terms, 1);
    EXPECT_EQ(e.z.info.iorc, SR_RC_BADREQ);
  }
  // Lengths that describe no record.
  for (auto [k, r] : {std::pair{-1, 4}, {4, -1}, {0, 0}}) {
    Engine e(k, r);
    EXPECT_EQ(zsort(&e.z), SR_RC_BADREQ) << k << " " << r;
  }
}

TEST(Zsort, FillReportsTheEndOfRows) {
  Engine e(2, 2);
  e.in = {"aaaa", "bbbb", "cccc"};
  char bin[64];
  int n = 5;
  EXPECT_EQ(zsfill(bin, &n, &e.z.info), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(std::string(bin, 12), "aaaabbbbcccc");
  n = 5;
  EXPECT_EQ(zsfill(bin, &n, &e.z.info), 1);
  EXPECT_EQ(n, 0);
  // A full bin, then the rest.
  e.next = 0;
  n = 2;
  EXPECT_EQ(zsfill(bin, &n, &e.z.info), 0);
  EXPECT_EQ(n, 2);
  n = 2;
  EXPECT_EQ(zsfill(bin, &n, &e.z.info), 0);
  EXPECT_EQ(n, 1);
  // A negative status drops the records of the call.
  e.next = 0;
  e.failat = 2;
  e.failrc = -7;
  n = 5;
  EXPECT_EQ(zsfill(bin, &n, &e.z.info), -7);
  EXPECT_EQ(n, 0);
  // Another positive status with no records comes back as it is; the end
  // code is told by its low 24 bits.
  e.next = 2;
  e.failrc = 5;
  n = 5;
  EXPECT_EQ(zsfill(bin, &n, &e.z.info), 5);
  e.failrc = 0x20010001;
  n = 5;
  EXPECT_EQ(zsfill(bin, &n, &e.z.info), 1);
  EXPECT_EQ(n, 0);
}

TEST(Zsort, CallbackFailuresEndTheSort) {
  {
    Engine e(4, 4);
    e.in = RandomRecords(100, 4, 4, 10, 3);
    e.failat = 50;
    e.failrc = -12;
    EXPECT_EQ(zsort(&e.z), -12);
    EXPECT_TRUE(e.out.empty());
    EXPECT_EQ(e.terms, 1);
  }
  {
    Engine e(4, 4);
    e.in = RandomRecords(100, 4, 4, 10, 4);
    e.outfailat = 10;
    EXPECT_EQ(zsort(&e.z), 99);
    EXPECT_EQ(e.out.size(), 10u);
  }
  {
    Engine e(4, 4);
    e.in = RandomRecords(100, 4, 4, 10, 5);
    e.initrc = 17;
    EXPECT_EQ(zsort(&e.z), 17);
    EXPECT_EQ(e.next, 0u);
    EXPECT_EQ(e.terms, 1);
  }
  {
    Engine e(4, 4);
    e.in = RandomRecords(100, 4, 4, 10, 6);
    e.stopat = 30;
    EXPECT_EQ(zsort(&e.z), SR_RC_STOPPED);
    EXPECT_TRUE(e.out.empty());
  }
}

// A bin source: each call fills the bin it is given from `in`, seqin is
// never called.  It can stop short with a status at record `failat` of the
// input, or claim `lie` records instead of what it wrote.
struct BinEngine : Engine {
  std::vector<int> wants;  // what each call asked for
  int lie = -1;
  BinEngine(int keylen, int reclen) : Engine(keylen, reclen) {
    z.info.seqin = nullptr;
    z.info.seqbin = SeqBin;
  }
  static int SeqBin(SORTSTR* s, char* bin, int want, int* got) {
    auto* e = static_cast<BinEngine*>(Of(s));
    e->wants.push_back(want);
    *got = 0;
    int rc = 0;
    while (*got < want) {
      if ((int)e->next == e->failat) {
        rc = e->failrc;
        break;
      }
      if (e->next >= e->in.size()) {
        rc = ZS_ENDROWS;
        break;
      }
      memcpy(bin + (size_t)*got * (size_t)e->Len(), e->in[e->next].data(), (size_t)e->Len());
      e->next++;
      ++*got;
    }
    if (e->lie >= 0) *got = e->lie;
    return rc;
  }
};

// Bins filled by one call each, across many bins (a sort memory of 100
// records): every record sorted once, each call asked for the room left in
// its bin, a short last bin and the end of rows with no records after it.
TEST(Zsort, ABinSourceFillsEachBinInOneCall) {
  for (int n : {0, 1, 99, 100, 101, 1037}) {
    SCOPED_TRACE(n);
    BinEngine e(6, 10);
    e.in = RandomRecords(n, 6, 10, 50, (uint32_t)n);
    e.z.info.sortsize = 100 * 16;
    ASSERT_EQ(zsort(&e.z), 0);
    std::vector<std::string> a = e.in, b = e.out;
    std::stable_sort(a.begin(), a.end(), [](const std::string& x, const std::string& y) {
      return memcmp(x.data(), y.data(), 6) < 0;
    });
    ASSERT_EQ(KeysOf(b, 6), KeysOf(a, 6));
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
    EXPECT_EQ(e.z.info.inrec, n);
    EXPECT_EQ(e.z.info.outrec, n);
    // Full bins of 100, then the part bin that meets the end, then (when
    // that part had records) one more call that finds only the end.
    std::vector<int> want(n / 100, 100);
    if (n % 100) want.push_back(100);
    want.push_back(100 - n % 100 == 100 ? 100 : 100 - n % 100);
    EXPECT_EQ(e.wants, want);
  }
}

// A kept result: nothing goes through seqout; zsnext hands the records
// out a block at a time, in the order seqout would have had them (the
// same request run without keeping), until a block of none; zsdrop ends
// it.  No record, one, one bin in memory, many bins in the spill file
// merged (move and pointer mode), from seqin and from a bin source.  A
// request dropping duplicates is not kept.
TEST(Zsort, AKeptResultIsReadABlockAtATimeInOrder) {
  struct Case {
    int n, reclen;
    size_t sortsize;  // 0: one bin
    bool bins;
  };
  const Case cases[] = {{0, 10, 0, false},       {1, 10, 0, true},        {5000, 10, 0, false},
                        {1037, 10, 100 * 16, true}, {1037, 40, 100 * 46, false}, {3000, 40, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " reclen " << c.reclen << " sortsize " << c.sortsize);
    const std::vector<std::string> in = RandomRecords(c.n, 6, c.reclen, 50, (uint32_t)c.n + 7);
    // The same request handed back through seqout.
    BinEngine ref(6, c.reclen);
    ref.in = in;
    ref.z.info.sortsize = c.sortsize;
    ASSERT_EQ(zsort(&ref.z), 0);
    ASSERT_EQ(ref.out.size(), in.size());

    BinEngine e(6, c.reclen);
    if (!c.bins) {
      e.z.info.seqbin = nullptr;
      e.z.info.seqin = Engine::SeqIn;
    }
    e.in = in;
    e.z.info.sortsize = c.sortsize;
    e.z.info.hold = 1;
    ASSERT_EQ(zsort(&e.z), 0);
    EXPECT_TRUE(e.out.empty());
    ASSERT_NE(e.z.info.held, nullptr);
    EXPECT_EQ(e.z.info.inrec, c.n);
    EXPECT_EQ(e.terms, 1);
    std::vector<std::string> got;
    int blocks = 0;
    for (;;) {
      char* loc = nullptr;
      int n = -1;
      ASSERT_EQ(zsnext(&e.z.info, &loc, &n), 0);
      if (n == 0) break;
      ASSERT_GT(n, 0);
      ASSERT_NE(loc, nullptr);
      ++blocks;
      for (int i = 0; i < n; i++) got.emplace_back(loc + (size_t)i * (size_t)e.Len(), (size_t)e.Len());
    }
    EXPECT_EQ(got, ref.out);
    EXPECT_EQ(e.z.info.outrec, c.n);
    EXPECT_GE(blocks, c.n > 0 ? 1 : 0);
    // The end stays the end; dropped, nothing is left to read.
    char* loc = nullptr;
    int n = -1;
    EXPECT_EQ(zsnext(&e.z.info, &loc, &n), 0);
    EXPECT_EQ(n, 0);
    zsdrop(&e.z.info);
    EXPECT_EQ(e.z.info.held, nullptr);
    EXPECT_EQ(zsnext(&e.z.info, &loc, &n), 0);
    EXPECT_EQ(n, 0);
    zsdrop(&e.z.info);
  }
  // One record per key goes through seqout: the request is not kept.
  Engine e(6, 10);
  e.in = RandomRecords(500, 6, 10, 20, 3);
  e.z.info.flags = ZS_NODUPKEY;
  e.z.info.hold = 1;
  ASSERT_EQ(zsort(&e.z), 0);
  EXPECT_EQ(e.z.info.held, nullptr);
  EXPECT_EQ(e.out.size(), 20u);
}

// A kept result not read to its end is dropped whole.
TEST(Zsort, AKeptResultDroppedEarlyLeavesNothing) {
  for (size_t sortsize : {size_t{0}, size_t{100 * 46}}) {
    Engine e(6, 40);
    e.in = RandomRecords(2000, 6, 40, 30, 11);
    e.z.info.sortsize = sortsize;
    e.z.info.hold = 1;
    ASSERT_EQ(zsort(&e.z), 0);
    char* loc = nullptr;
    int n = 0;
    ASSERT_EQ(zsnext(&e.z.info, &loc, &n), 0);
    EXPECT_GT(n, 0);
    zsdrop(&e.z.info);
    EXPECT_EQ(e.z.info.held, nullptr);
  }
}

// A failure in the middle of a bin ends the sort with the status and no
// record handed back; a count outside the bin is refused.
TEST(Zsort, ABinSourceFailingInTheMiddleOfABinEndsTheSort) {
  for (int failat : {0, 50, 150, 199}) {
    SCOPED_TRACE(failat);
    BinEngine e(4, 4);
    e.in = RandomRecords(300, 4, 4, 10, 7);
    e.z.info.sortsize = 100 * 8;
    e.failat = failat;
    e.failrc = -12;
    EXPECT_EQ(zsort(&e.z), -12);
    EXPECT_TRUE(e.out.empty());
    EXPECT_EQ(e.z.info.inrec, failat) << "every record read, as a source of one record at a time counts them";
    EXPECT_EQ(e.terms, 1);
  }
  for (int lie : {101, 1000}) {
    BinEngine e(4, 4);
    e.in = RandomRecords(300, 4, 4, 10, 8);
    e.z.info.sortsize = 100 * 8;
    e.lie = lie;
    EXPECT_EQ(zsort(&e.z), SR_RC_BADREQ) << lie;
    EXPECT_TRUE(e.out.empty());
  }
  // Straight through the fill callback: the bin's records and the end.
  BinEngine e(2, 2);
  e.in = {"aaaa", "bbbb", "cccc"};
  char bin[64];
  int n = 5;
  EXPECT_EQ(zsfill(bin, &n, &e.z.info), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(std::string(bin, 12), "aaaabbbbcccc");
  n = 5;
  EXPECT_EQ(zsfill(bin, &n, &e.z.info), 1);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(e.z.info.inrec, 3);
}

// Rows that come sorted are neither read nor handed back.
TEST(Zsort, SortedRowsSkipTheSort) {
  Engine e(4, 4);
  e.in = RandomRecords(10, 4, 4, 10, 7);
  e.z.info.sorted = 1;
  e.z.info.flags = ZS_NODUPKEY;
  EXPECT_EQ(zsort(&e.z), 0);
  EXPECT_EQ(e.next, 0u);
  EXPECT_TRUE(e.out.empty());
  EXPECT_EQ(e.inits, 1);
  EXPECT_EQ(e.terms, 1);
}

TEST(Zsort, TranslationTablesAreMadeForTheEngine) {
  {
    // A named table: loaded for the callbacks, released at the end.
    Engine e(4, 4);
    e.z.info.native = 0;
    memcpy(e.z.info.trantab, "ebcdic  ", 8);
    e.in = RandomRecords(20, 4, 4, 10, 8);
    ASSERT_EQ(zsort(&e.z), 0);
    EXPECT_TRUE(e.tables_seen);
    EXPECT_EQ(memcmp(e.z.info.trantab, "EBCDIC  ", 8), 0);
    EXPECT_EQ(e.z.info.xlat, nullptr);
    EXPECT_EQ(e.out.size(), 20u);
  }
  {
    // ASCII needs no table and is blanked.
    Engine e(4, 4);
    e.z.info.native = 0;
    memcpy(e.z.info.trantab, "ascii   ", 8);
    ASSERT_EQ(zsort(&e.z), 0);
    EXPECT_FALSE(e.tables_seen);
    EXPECT_EQ(memcmp(e.z.info.trantab, "        ", 8), 0);
  }
  {
    // Native, or tables already given: the name is not touched.
    Engine e(4, 4);
    memcpy(e.z.info.trantab, "ebcdic  ", 8);
    ASSERT_EQ(zsort(&e.z), 0);
    EXPECT_FALSE(e.tables_seen);
    EXPECT_EQ(memcmp(e.z.info.trantab, "ebcdic  ", 8), 0);
  }
}

TEST(Zsort, SwitchesAreNotedInTheLog) {
  Engine e(4, 4);
  e.z.info.flags = ZS_DIAG | ZS_LIST | ZS_MESSAGE | ZS_TAGSORT | ZS_EQUALS;
  e.z.info.sortwkno = 3;
  memcpy(e.z.info.technique, "PEER    ", 8);
  testkit::CaptureStdout out;
  ASSERT_EQ(zsort(&e.z), 0);
  std::string log = out.Finish();
  for (const char* w : {"DIAG\n", "LIST\n", "MESSAGE\n", "SORTWKNO\n", "TECHNIQUE\n"})
    EXPECT_NE(log.find(w), std::string::npos) << w << log;
  EXPECT_EQ(e.z.info.tagsort, 1);
  EXPECT_EQ(e.z.info.equals, 1);
  EXPECT_EQ(e.z.info.diag, 1);
}

}  // namespace zsort_test
