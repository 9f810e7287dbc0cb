// The external sort: results equal an in-memory reference through many
// runs in move and pointer mode with and without a merge thread; the first
// bin kept in memory; bins beyond their room; option words; memory caps;
// the drivers' fill statuses, stops and failures.  No spill file is left.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "srtest.h"

namespace srext_test {

using srtest::Records;
using srtest::Sink;
using srtest::SortedOf;
using srtest::Source;

class SrExt : public srtest::SortEnv {
 protected:
  // Feeds recs through sraddbin/srendbin in pieces of at most `piece`
  // records, finishes and reads back with srnextrec.
  std::vector<std::string> RoundTrip(SR_CTX* s, const std::vector<std::string>& recs, int piece) {
    size_t i = 0;
    while (i < recs.size()) {
      char* buf = nullptr;
      int room = 0;
      SR_PARMS* pb = nullptr;
      EXPECT_EQ(sraddbin(s, &buf, &room, &pb), 0);
      EXPECT_EQ(pb, srgetparms(s));
      int n = std::min<int>(room, piece);
      n = std::min<int>(n, (int)(recs.size() - i));
      for (int k = 0; k < n; k++) memcpy(buf + (size_t)k * recs[i].size(), recs[i + k].data(), recs[i].size());
      EXPECT_EQ(srendbin(s, n), 0);
      i += (size_t)n;
    }
    EXPECT_EQ(srfinish(s), 0);
    std::vector<std::string> out;
    char* rec = nullptr;
    int len;
    while ((len = srnextrec(s, &rec)) > 0) out.emplace_back(rec, (size_t)len);
    EXPECT_EQ(len, 0);
    return out;
  }
};

// Many runs (a tiny SORTSIZE), every combination of move or pointer mode
// and merge thread or not, various record lengths and keys, many
// duplicates: the result equals the reference, whichever interface.
TEST_F(SrExt, ManyRunsEqualTheReference) {
  struct Case {
    int keylen, reclen, keys, n;
  };
  const Case cases[] = {{4, 8, 50, 3000}, {2, 16, 7, 2500}, {10, 100, 300, 1500},
                        {1, 5, 3, 3000},  {0, 12, 1, 1400},  {24, 24, 1000, 1200}, {8, 16, 5000, 1300}};
  for (const Case& c : cases) {
    for (sr_mode_t mode : {SR_MOVE_SORT, SR_POINTER_SORT}) {
      for (bool mt : {true, false}) {
        SCOPED_TRACE(testing::Message() << "reclen " << c.reclen << " key " << c.keylen << " mode "
                                        << mode << " mtmerge " << mt);
        SetYes("MTMERGE", mt);
        SetSize("SORTSIZE", 40.0 * (c.reclen + 8));  // about 40 records a bin
        std::vector<std::string> in = Records(c.n, c.keylen, c.reclen, c.keys, (uint32_t)c.n);
        SR_PARMS p = Parms(c.keylen, c.reclen - c.keylen);
        p.mode = mode;
        SR_CTX* s = nullptr;
        ASSERT_EQ(sropen(&p, &s), 0);
        EXPECT_LE(s->binsize, 40u * (size_t)(c.reclen + 8));
        EXPECT_GT(s->records_per_bin, 10);
        std::vector<std::string> out = RoundTrip(s, in, 17);
        EXPECT_TRUE(SortedOf(in, out, c.keylen));
        EXPECT_EQ(srgetnrecs(s), c.n);
        EXPECT_GT((int)(intptr_t)s->flist->fd, 20);  // many runs
        ASSERT_NE(s->run_data.tree, nullptr);
        EXPECT_EQ(s->parms.flags & SR_MERGETYPE, mt ? 1 : 2);
        EXPECT_EQ(s->run_data.tree->tid != 0, mt);
        EXPECT_GT(Files(), 0u);
        EXPECT_EQ(srclose(s), 0);
        EXPECT_EQ(Files(), 0u);

        // The same through the driver.
        Source src;
        src.recs = in;
        src.step = 23;
        Sink sink;
        sink.dir = dir_.path();
        SR_PARMS q = Parms(c.keylen, c.reclen - c.keylen);
        q.mode = mode;
        ASSERT_EQ(srsort(&q, Source::Fill, &src, Sink::Store, &sink, nullptr), 0);
        EXPECT_TRUE(SortedOf(in, sink.recs, c.keylen));
        EXPECT_EQ(sink.calls, 1);
        EXPECT_GT(sink.files_seen, 0u);
        EXPECT_EQ(Files(), 0u);
      }
    }
  }
}

TEST_F(SrExt, AnEmptyInputMergesNothingAndReleasesTheMemory) {
  for (sr_mode_t mode : {SR_MOVE_SORT, SR_POINTER_SORT}) {
    SR_PARMS p = Parms(4, 4);
    p.mode = mode;
    p.mem_size = 4096;
    SR_CTX* s = nullptr;
    ASSERT_EQ(sropen(&p, &s), 0);
    ASSERT_NE(s->bin, nullptr);
    ASSERT_EQ(srfinish(s), 0);
    EXPECT_EQ(s->run_data.tree, nullptr);
    EXPECT_EQ(s->bin, nullptr);
    EXPECT_EQ(s->run_data.n_recs, 0);
    char* rec = nullptr;
    EXPECT_EQ(srnextrec(s, &rec), 0);
    EXPECT_EQ(Files(), 0u);
    EXPECT_EQ(srclose(s), 0);
  }
}

// Exactly one bin in move mode: sorted at srendbin and kept in memory; one
// record more and it goes to the spill file.
TEST_F(SrExt, OneFullBinStaysInMemory) {
  SR_PARMS p = Parms(4, 4);
  p.mode = SR_MOVE_SORT;
  p.mem_size = 8 * 100;
  SR_CTX* s = nullptr;
  ASSERT_EQ(sropen(&p, &s), 0);
  ASSERT_EQ(s->records_per_bin, 100);
  std::vector<std::string> in = Records(100, 4, 8, 30, 5);
  char* buf = nullptr;
  int room = 0;
  ASSERT_EQ(sraddbin(s, &buf, &room, nullptr), 0);
  ASSERT_EQ(room, 100);
  for (int i = 0; i < 100; i++) memcpy(buf + 8 * i, in[(size_t)i].data(), 8);
  ASSERT_EQ(srendbin(s, 100), 0);
  EXPECT_EQ(s->numbin, 1);
  EXPECT_EQ(s->numsave, 100);
  EXPECT_EQ(s->numrec, 0);
  EXPECT_EQ(s->file_handle, nullptr);
  EXPECT_EQ(Files(), 0u);
  ASSERT_EQ(srfinish(s), 0);
  EXPECT_EQ(s->run_data.tree, nullptr);
  std::vector<std::string> out;
  char* rec;
  while (srnextrec(s, &rec) == 8) out.emplace_back(rec, 8);
  EXPECT_TRUE(SortedOf(in, out, 4));
  EXPECT_EQ(Files(), 0u);
  srclose(s);

  ASSERT_EQ(sropen(&p, &s), 0);
  std::vector<std::string> more = Records(101, 4, 8, 30, 6);
  out = RoundTrip(s, more, 1000);
  EXPECT_TRUE(SortedOf(more, out, 4));
  EXPECT_EQ((int)(intptr_t)s->flist->fd, 2);
  EXPECT_EQ(Files(), 1u);
  srclose(s);
}

// A sort given room keeps its sorted bins in memory as runs while the room
// holds one more and a fresh bin, and spills only the bins beyond: none
// with room for all, all but three with room for four bins, all without
// room.  The result is the same, with or without a merge thread.
TEST_F(SrExt, SortedBinsStayInMemoryWithinTheRoom) {
  struct Case {
    int room;  // in bins
    size_t files;
  };
  for (sr_mode_t mode : {SR_MOVE_SORT, SR_POINTER_SORT}) {
    for (bool mt : {true, false}) {
      for (const Case& c : {Case{100, 0}, Case{4, 1}, Case{0, 1}}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode << " mt " << mt << " room " << c.room);
        SetYes("MTMERGE", mt);
        SR_PARMS p = Parms(4, 4);
        p.mode = mode;
        p.mem_size = 8 * 100;
        SR_CTX* s = nullptr;
        ASSERT_EQ(sropen(&p, &s), 0);
        s->keepcap = (size_t)c.room * s->binsize;
        std::vector<std::string> in = Records(1000, 4, 8, 50, 21);
        std::vector<std::string> out = RoundTrip(s, in, 37);
        EXPECT_TRUE(SortedOf(in, out, 4));
        EXPECT_EQ((int)(intptr_t)s->flist->fd, 10);  // ten runs, wherever they are
        EXPECT_EQ(s->kept, (size_t)(c.room == 100 ? 10 : c.room == 4 ? 3 : 0) * s->binsize);
        EXPECT_EQ(Files(), c.files);
        EXPECT_EQ(srclose(s), 0);
        EXPECT_EQ(Files(), 0u);
      }
    }
  }
}

// A pointer-mode bin kept in memory becomes a run of its own block with
// its records one after another in sorted order (no pointer array), and
// the bin stays to be filled again; a move-mode bin is the run itself.
TEST_F(SrExt, AKeptPointerModeRunHoldsItsRecordsInOrder) {
  for (sr_mode_t mode : {SR_MOVE_SORT, SR_POINTER_SORT}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    SR_PARMS p = Parms(4, 8);
    p.mode = mode;
    p.mem_size = 50 * 20;
    SR_CTX* s = nullptr;
    ASSERT_EQ(sropen(&p, &s), 0);
    s->keepcap = 100 * s->binsize;
    const std::vector<std::string> in = Records(3 * s->records_per_bin, 4, 12, 9, 77);
    char* const first = s->bin;
    size_t i = 0;
    for (int b = 0; b < 3; b++) {
      char* buf = nullptr;
      int room = 0;
      ASSERT_EQ(sraddbin(s, &buf, &room, nullptr), 0);
      ASSERT_EQ(room, s->records_per_bin);
      for (int k = 0; k < room; k++, i++) memcpy(buf + (size_t)k * 12, in[i].data(), 12);
      ASSERT_EQ(srendbin(s, room), 0);
    }
    ASSERT_EQ(sr_save_held(s), 0);
    EXPECT_EQ(Files(), 0u);
    EXPECT_EQ(s->bin == first, mode == SR_POINTER_SORT);
    int runs = 0;
    for (SR_SFILE* n = s->flist->next; n; n = n->next, runs++) {
      const SR_BIN* b = (const SR_BIN*)n->fd;
      ASSERT_EQ(b->fp, nullptr);
      EXPECT_EQ(b->ptrs, nullptr);
      ASSERT_EQ(b->size, s->records_per_bin);
      EXPECT_NE(b->binbuf, s->bin);
      for (int64_t k = 1; k < b->size; k++)
        ASSERT_LE(memcmp(b->binbuf + (k - 1) * 12, b->binbuf + k * 12, 4), 0) << k;
    }
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(srfinish(s), 0);
    std::vector<std::string> out;
    char* rec = nullptr;
    int len;
    while ((len = srnextrec(s, &rec)) > 0) out.emplace_back(rec, (size_t)len);
    EXPECT_TRUE(SortedOf(in, out, 4));
    EXPECT_EQ(srclose(s), 0);
  }
}

// The only bin stays in memory in pointer mode as in move mode: read in
// place, no file, no merge, the records in exactly the order the written
// run would give (equal keys too: few keys, long records); flag 0x200
// writes it and merges.  Through sraddbin/srendbin and through the driver,
// with one record, a part bin and a full one.
TEST_F(SrExt, TheOnlyBinStaysInMemoryUnlessSpillAll) {
  struct Case {
    sr_mode_t mode;
    int flags;
    bool merged;
  };
  for (int n : {1, 10, 37, 100}) {
    for (const Case& c : {Case{SR_POINTER_SORT, 0, false}, Case{SR_MOVE_SORT, 0, false},
                          Case{SR_POINTER_SORT, SR_SPILLALL, true}, Case{SR_MOVE_SORT, SR_SPILLALL, true}}) {
      SCOPED_TRACE(testing::Message() << "n " << n << " mode " << c.mode << " flags " << c.flags);
      SR_PARMS p = Parms(4, 36);
      p.mode = c.mode;
      p.flags = c.flags;
      p.mem_size = 40 * 100;
      SR_CTX* s = nullptr;
      ASSERT_EQ(sropen(&p, &s), 0);
      ASSERT_EQ(s->records_per_bin, 100);
      std::vector<std::string> in = Records(n, 4, 40, 3, (uint32_t)(9 + n));
      std::vector<std::string> out = RoundTrip(s, in, 100);
      EXPECT_TRUE(SortedOf(in, out, 4));
      EXPECT_EQ(s->run_data.tree != nullptr, c.merged);
      EXPECT_EQ((int)(intptr_t)s->flist->fd, c.merged ? 1 : 0);
      EXPECT_EQ(Files(), c.merged ? 1u : 0u);
      srclose(s);
      EXPECT_EQ(Files(), 0u);
      if (c.mode == SR_POINTER_SORT && !c.merged) {
        // The same records written as a run and merged: the same order,
        // record for record.
        SR_PARMS q = p;
        q.flags = SR_SPILLALL;
        ASSERT_EQ(sropen(&q, &s), 0);
        EXPECT_EQ(RoundTrip(s, in, 100), out);
        srclose(s);
      }

      Source src;
      src.recs = in;
      src.step = 7;
      Sink sink;
      sink.dir = dir_.path();
      SR_PARMS d = Parms(4, 36);
      d.mode = c.mode;
      d.flags = c.flags;
      d.mem_size = 40 * 100;
      ASSERT_EQ(srsort(&d, Source::Fill, &src, Sink::Store, &sink, nullptr), 0);
      EXPECT_TRUE(SortedOf(in, sink.recs, 4));
      if (c.mode == SR_POINTER_SORT && !c.merged) {
        EXPECT_EQ(sink.recs, out);
      }
      // The driver hands on a full bin before it knows whether more come:
      // that one is written.
      EXPECT_EQ(sink.files_seen, c.merged || n == 100 ? 1u : 0u);
      EXPECT_EQ(Files(), 0u);
    }
  }
}

TEST_F(SrExt, ABinBeyondItsRoomIsRefusedUnchanged) {
  SR_PARMS p = Parms(4, 4);
  p.mode = SR_MOVE_SORT;
  p.mem_size = 8 * 10;
  SR_CTX* s = nullptr;
  ASSERT_EQ(sropen(&p, &s), 0);
  char* buf = nullptr;
  int room = 0;
  ASSERT_EQ(sraddbin(s, &buf, &room, nullptr), 0);
  memset(buf, 'a', 8 * 4);
  ASSERT_EQ(srendbin(s, 4), 0);
  ASSERT_EQ(sraddbin(s, &buf, &room, nullptr), 0);
  EXPECT_EQ(room, 6);
  EXPECT_EQ(buf, s->bin + 32);
  EXPECT_EQ(srendbin(s, 7), (int)0x80000406);
  EXPECT_EQ(s->numrec, 4);
  EXPECT_EQ(s->binoffset, 32u);
  EXPECT_EQ(s->numbin, 0);
  EXPECT_EQ(srendbin(s, -1), (int)0x80000406);
  // The driver step refuses more records than the bin holds too.
  EXPECT_EQ(srsort2addbin(s, 11, s->bin, nullptr), (int)0x80000406);
  EXPECT_EQ(s->numbin, 0);
  srclose(s);
  // A part bin held in memory is the last one: more records after it are
  // refused (the caller has overwritten the held records).
  char* bin = nullptr;
  int rpb = 0;
  ASSERT_EQ(srsort2init(&p, Sink::Store, nullptr, &s, &rpb, &bin), 0);
  ASSERT_EQ(rpb, 10);
  memset(bin, 'b', 80);
  ASSERT_EQ(srsort2addbin(s, 5, bin, nullptr), 0);
  EXPECT_EQ(s->numsave, 5);
  EXPECT_EQ(srsort2addbin(s, 5, bin, nullptr), (int)0x80000406);
  EXPECT_EQ(srsort2abort(s, bin), 0);
}

TEST_F(SrExt, AlgorithmWords) {
  struct Case {
    const char* word;
    int rc;
    sr_stype_t alg;
  };
  const Case cases[] = {{"Q", 0, SR_QUICKSORT},         {"", 0, SR_QUICKSORT},
                        {"QUICKSORT", 0, SR_QUICKSORT}, {"H", 0, SR_HEAPSORT},
                        {"HEAPSORT", 0, SR_HEAPSORT},   {"q", (int)0x80000409, SR_DEFAULTSORT},
                        {"QUICKSORTS", (int)0x80000409, SR_DEFAULTSORT},
                        {"X", (int)0x80000409, SR_DEFAULTSORT}};
  for (const Case& c : cases) {
    sr_stype_t a = SR_DEFAULTSORT;
    EXPECT_EQ(srgetalg(c.word, (int)strlen(c.word), &a), c.rc) << c.word;
    EXPECT_EQ(a, c.alg) << c.word;
  }
  // A request's algorithm: 0 takes the default (heap), 1 and 57 stand, any
  // other is refused.
  for (int alg : {0, 1, 57, 2, 56}) {
    SR_PARMS p = Parms(4, 4);
    p.algorithm = (sr_stype_t)alg;
    p.mem_size = 800;
    SR_CTX* s = nullptr;
    int rc = sropen(&p, &s);
    if (alg == 0 || alg == 1 || alg == 57) {
      ASSERT_EQ(rc, 0) << alg;
      EXPECT_EQ(s->parms.algorithm, alg == 0 ? SR_HEAPSORT : (sr_stype_t)alg);
      srclose(s);
    } else {
      EXPECT_EQ(rc, (int)0x80000409) << alg;
      EXPECT_EQ(s, nullptr);
    }
  }
}

// SORTMODE words and the mode by record length, with the routine chosen.
TEST_F(SrExt, ModeWordsAndRoutines) {
  struct Case {
    const char* word;  // null: not set
    int keylen, reclen;
    sr_mode_t mode;
    void* routine;
  };
  const Case cases[] = {
      {"P", 4, 16, SR_POINTER_SORT, (void*)srhsorp},
      {"", 4, 16, SR_POINTER_SORT, (void*)srhsorp},
      {"MOVE", 4, 30, SR_MOVE_SORT, (void*)srhsort},
      {"M", 4, 16, SR_MOVE_SORT, (void*)srhsr16},
      {"pointer", 4, 16, SR_MOVE_SORT, (void*)srhsr16},
      {nullptr, 2, 16, SR_MOVE_SORT, (void*)srhsort},
      {nullptr, 4, 24, SR_MOVE_SORT, (void*)srhsr24},
      {nullptr, 4, 25, SR_POINTER_SORT, (void*)srhsorp},
      {nullptr, 4, 10, SR_POINTER_SORT, (void*)srhsorp},
      {nullptr, 4, 8, SR_MOVE_SORT, (void*)srhsrt8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word ? c.word : "(not set)");
    if (c.word) SetText("SORTMODE", c.word);
    SR_PARMS p = Parms(c.keylen, c.reclen - c.keylen);
    p.mem_size = 4096;
    SR_CTX* s = nullptr;
    ASSERT_EQ(sropen(&p, &s), 0);
    EXPECT_EQ(s->parms.mode, c.mode);
    EXPECT_EQ((void*)s->sortfp.mfp, c.routine);
    srclose(s);
    SR_PARMS q = Parms(c.keylen, c.reclen - c.keylen);
    q.mode = SR_MOVE_SORT;
    srgetmode(&q);
    EXPECT_EQ(q.mode, c.mode);
    if (c.word) SetText("SORTMODE", "X");  // not a keyword: by length again
  }
}

// Memory: the request is capped by SORTSIZE, or by a share of the machine
// when SORTSIZE is not set (a large mapping is granted whether or not it
// can be backed, so halving never happens by itself).
TEST_F(SrExt, MemoryIsCapped) {
  const size_t phys = (size_t)sysconf(_SC_PHYS_PAGES) * (size_t)sysconf(_SC_PAGESIZE);
  EXPECT_EQ(srmemsize(), 0x1000000u);
  EXPECT_LE(srmemcap(), phys / 2);
  EXPECT_GE(srmemcap(), phys / 8);
  SR_PARMS p = Parms(4, 4);
  p.mode = SR_MOVE_SORT;
  p.mem_size = (size_t)1 << 50;
  SR_CTX* s = nullptr;
  ASSERT_EQ(sropen(&p, &s), 0);
  EXPECT_LE(s->binsize, srmemcap());
  srclose(s);
  // Stated memory (flag 0x80) beyond what the machine holds is no memory.
  p.flags = SR_FIXEDMEM;
  EXPECT_EQ(sropen(&p, &s), (int)0x80000407);
  EXPECT_EQ(s, nullptr);
  p.mem_size = 4000;
  ASSERT_EQ(sropen(&p, &s), 0);
  EXPECT_EQ(s->binsize, 4000u);
  srclose(s);

  SetSize("SORTSIZE", 1 << 20);
  EXPECT_EQ(srmemsize(), (size_t)1 << 20);
  EXPECT_EQ(srmemcap(), (size_t)1 << 20);
  p.flags = 0;
  p.mem_size = (size_t)1 << 40;
  ASSERT_EQ(sropen(&p, &s), 0);
  EXPECT_EQ(s->binsize, (size_t)1 << 20);
  EXPECT_EQ(s->records_per_bin, (1 << 20) / 8);
  srclose(s);
  // mem_size 0 takes the cap.
  p.mem_size = 0;
  ASSERT_EQ(sropen(&p, &s), 0);
  EXPECT_EQ(s->binsize, (size_t)1 << 20);
  srclose(s);
  // Pointer mode reads mem_size as room for records, pointers added.
  p.mode = SR_POINTER_SORT;
  p.mem_size = 8 * 100;
  ASSERT_EQ(sropen(&p, &s), 0);
  EXPECT_EQ(s->binsize, 100u * 16 + 8);
  EXPECT_EQ(s->records_per_bin, 100);
  EXPECT_EQ((char*)s->setup, s->bin + 800);
  srclose(s);
  // A bin without room for one record.
  p.mode = SR_MOVE_SORT;
  p.mem_size = 7;
  EXPECT_EQ(sropen(&p, &s), (int)0x80000407);
}

TEST_F(SrExt, FitMem) {
  SR_PARMS p = Parms(10, 90);
  p.mem_size = 100000;
  srfitmem(&p);
  EXPECT_EQ(p.mode, SR_POINTER_SORT);
  // 100000 - 8 * (100000 / 108) = 92600, rounded up to 92672.
  EXPECT_EQ(p.mem_size, 92672u);
  SR_PARMS q = Parms(4, 4);
  q.mem_size = 100000;
  srfitmem(&q);
  EXPECT_EQ(q.mode, SR_MOVE_SORT);
  EXPECT_EQ(q.mem_size, 100000u);
}

TEST_F(SrExt, RequestsThatDescribeNoRecordAreRefused) {
  for (auto [k, a] : {std::pair{0, 0}, {-1, 5}, {4, -1}, {0x7FFFFFFF, 1}}) {
    SR_PARMS p = Parms(k, a);
    p.mem_size = 1000;
    SR_CTX* s = nullptr;
    EXPECT_EQ(sropen(&p, &s), (int)0x80000406) << k << " " << a;
    EXPECT_EQ(s, nullptr);
  }
}

// srflush sorts a part bin; with bit 0 it writes a bin held in memory and
// releases the memory, and the result comes from a merge.
TEST_F(SrExt, FlushWritesTheHeldBin) {
  SR_PARMS p = Parms(4, 4);
  p.mode = SR_MOVE_SORT;
  p.mem_size = 800;
  SR_CTX* s = nullptr;
  ASSERT_EQ(sropen(&p, &s), 0);
  std::vector<std::string> in = Records(30, 4, 8, 5, 9);
  char* buf = nullptr;
  int room = 0;
  ASSERT_EQ(sraddbin(s, &buf, &room, nullptr), 0);
  for (int i = 0; i < 30; i++) memcpy(buf + 8 * i, in[(size_t)i].data(), 8);
  ASSERT_EQ(srendbin(s, 30), 0);
  ASSERT_EQ(srflush(s, 1), 0);
  EXPECT_EQ(s->bin, nullptr);
  EXPECT_EQ((int)(intptr_t)s->flist->fd, 1);
  EXPECT_EQ(sraddbin(s, &buf, &room, nullptr), (int)0x80000406);
  ASSERT_EQ(srfinish(s), 0);
  ASSERT_NE(s->run_data.tree, nullptr);
  std::vector<std::string> out;
  char* rec;
  while (srnextrec(s, &rec) == 8) out.emplace_back(rec, 8);
  EXPECT_TRUE(SortedOf(in, out, 4));
  srclose(s);
}

// srgetrundata and srrdrun hand out the same result as srnextrec.
TEST_F(SrExt, RunDataAndStoreReadTheResult) {
  std::vector<std::string> in = Records(500, 3, 9, 40, 10);
  for (bool store : {false, true}) {
    SR_PARMS p = Parms(3, 6);
    p.mem_size = 9 * 64;
    p.mode = SR_MOVE_SORT;
    SR_CTX* s = nullptr;
    ASSERT_EQ(sropen(&p, &s), 0);
    size_t i = 0;
    while (i < in.size()) {
      char* buf;
      int room;
      ASSERT_EQ(sraddbin(s, &buf, &room, nullptr), 0);
      int n = std::min<int>(room, (int)(in.size() - i));
      for (int k = 0; k < n; k++) memcpy(buf + 9 * k, in[i + (size_t)k].data(), 9);
      ASSERT_EQ(srendbin(s, n), 0);
      i += (size_t)n;
    }
    Sink sink;
    if (store) {
      ASSERT_EQ(srrdrun(s, Sink::Store, &sink), 0);
      EXPECT_EQ(s->run_data.tree, nullptr);
    } else {
      ASSERT_EQ(srfinish(s), 0);
      SR_RUNDATA* rd = nullptr;
      sr_runfp_t fp = nullptr;
      ASSERT_EQ(srgetrundata(s, &rd, &fp), 0);
      EXPECT_EQ(fp, sor_read_run_file);
      ASSERT_EQ(Sink::Store(fp, rd, &sink), 0);
    }
    EXPECT_TRUE(SortedOf(in, sink.recs, 3));
    srclose(s);
  }
}

// A fill callback that answers 0 with no records ends the input: the
// records come out and the sort is closed (no file, no leak).
TEST_F(SrExt, AFillOfNothingWithZeroIsTheEnd) {
  for (sr_mode_t mode : {SR_MOVE_SORT, SR_POINTER_SORT}) {
    Source src;
    src.recs = Records(700, 4, 12, 20, 11);
    src.step = 50;
    src.endrc = 0;
    Sink sink;
    SR_PARMS p = Parms(4, 8);
    p.mode = mode;
    p.mem_size = 12 * 64;
    ASSERT_EQ(srsort(&p, Source::Fill, &src, Sink::Store, &sink, nullptr), 0);
    EXPECT_TRUE(SortedOf(src.recs, sink.recs, 4));
  }
}

// Statuses of the fill callback and stops: the driver closes the sort.
TEST_F(SrExt, DriverFailuresCloseTheSort) {
  struct Case {
    int failat, failrc, stopat;
    int rc;
  };
  const Case cases[] = {{300, -5, -1, -5},                 // negative, no records
                        {300, 7, -1, (int)0x80000419},     // above 1, no records
                        {0, 7, -1, (int)0x80000419},       // at once
                        {-1, 0, 250, (int)0x8000040d},     // stopped mid-input
                        {-1, 0, 599, (int)0x8000040d}};    // stopped in the last bin
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rc);
    int stop = 0;
    Source src;
    src.recs = Records(600, 4, 12, 20, 12);
    src.step = 40;
    src.failat = c.failat;
    src.failrc = c.failrc;
    src.stopat = c.stopat;
    src.stopword = &stop;
    Sink sink;
    sink.dir = dir_.path();
    SR_PARMS p = Parms(4, 8);
    p.mode = SR_MOVE_SORT;
    p.mem_size = 12 * 64;
    p.interrupt = &stop;
    EXPECT_EQ(srsort(&p, Source::Fill, &src, Sink::Store, &sink, &stop), c.rc);
    EXPECT_EQ(sink.calls, 0);
    EXPECT_EQ(Files(), 0u);
  }
  // A fill callback with a record status (positive, records given).
  Source src;
  src.recs = Records(10, 4, 4, 3, 13);
  SR_PARMS p = Parms(4, 0);
  p.mem_size = 400;
  EXPECT_EQ(srsort(
                &p, [](char*, int* n, void*) { *n = 1; return 9; }, &src, Sink::Store, nullptr,
                nullptr),
            9);
}

// An unwritable work path fails the save of a bin with 0x8000040b.
TEST_F(SrExt, AnUnwritableWorkPathFailsTheSave) {
  SetWorkPath({dir_.path() + "/missing"});
  Source src;
  src.recs = Records(300, 4, 4, 20, 14);
  Sink sink;
  SR_PARMS p = Parms(4, 0);
  p.mode = SR_MOVE_SORT;
  p.mem_size = 4 * 100;
  testkit::CaptureStdout out;
  EXPECT_EQ(srsort(&p, Source::Fill, &src, Sink::Store, &sink, nullptr), (int)0x8000040b);
  out.Finish();
  EXPECT_EQ(sink.calls, 0);
  SetWorkPath({dir_.path()});
}

TEST_F(SrExt, RunLists) {
  SR_SFILE* h = sr_init_flist();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->next, nullptr);
  EXPECT_EQ((int)(intptr_t)h->fd, 0);
  ASSERT_EQ(srgfil(h, nullptr), 0);
  ASSERT_EQ(srgfil(h, nullptr), 0);
  EXPECT_EQ((int)(intptr_t)h->fd, 2);
  sr_flist_term(h);
  EXPECT_EQ(sr_rev_cmp("a", "b", 1), 1);
  EXPECT_EQ(sr_rev_cmp("b", "a", 1), -1);
  EXPECT_EQ(sr_rev_cmp("a", "a", 1), 0);
}

}  // namespace srext_test
