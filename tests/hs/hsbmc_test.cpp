// Buffer queues between producer and consumer threads.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "hs.h"
#include "hsbmc.h"

namespace hsbmc_test {

// The buffers in a queue, head first.
std::vector<HSBMBUF*> Queue(HSBMBUF* head) {
  std::vector<HSBMBUF*> v;
  for (HSBMBUF* b = head; b; b = b->next) v.push_back(b);
  return v;
}

// Finds buffer i by address alone: the control block rounded up to 8 bytes, then i steps of
// bufsize. With a bufsize of 48, buffer 2 starts 96 bytes after buffer 0. The tests use it to name
// a buffer whichever queue it is in, so it must match the layout hsbminit makes.
HSBMBUF* Buf(HSBMC* bmc, int i) {
  return reinterpret_cast<HSBMBUF*>(reinterpret_cast<char*>(bmc) + ((sizeof(HSBMC) + 7) & ~(size_t)7) +
                                    (size_t)i * (size_t)bmc->bufsize);
}

HSBMSTAT Stat(HSBMC* bmc) {
  HSBMSTAT s;
  hsbmgetstat(bmc, &s);
  return s;
}

// Waits (without a time limit) until a thread is parked on the queue.
void AwaitStall(HSBMC* bmc, bool free) {
  // The stall counts are totals that waking does not lower, so this tells a parked thread only on
  // a queue that has not stalled before; after an earlier stall it would return at once.
  for (;;) {
    HSBMSTAT s = Stat(bmc);
    if ((free ? s.freestalls : s.readystalls) > 0) return;
    std::this_thread::yield();
  }
}

TEST(BufferQueue, LayoutOfTheAllocation) {
  HSBMC* bmc = nullptr;
  ASSERT_EQ(hsbminit(5, 3, 4, &bmc), 0);
  static_assert(sizeof(HSBMBUF) == 32);
  // 32 + 5 * 3 = 47, and the next multiple of 8 is 48.
  EXPECT_EQ(bmc->bufsize, 48);  // header and 15 bytes, rounded up to 8
  EXPECT_EQ(bmc->memsize, (long)((sizeof(HSBMC) + 7) & ~(size_t)7) + 4 * 48);
  EXPECT_EQ(bmc->numbufs, 4);
  EXPECT_EQ(bmc->rowlen, 5);
  EXPECT_EQ(bmc->rowsperbuf, 3);
  EXPECT_EQ(bmc->rc, 0);
  // The lists are walked without bufLock, which is sound only because no other thread uses the
  // queue here.
  std::vector<HSBMBUF*> free = Queue(bmc->freeList);
  ASSERT_EQ(free.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(free[i], Buf(bmc, i));  // address order
    EXPECT_EQ(free[i]->buf, reinterpret_cast<char*>(free[i]) + sizeof(HSBMBUF));
    EXPECT_EQ(free[i]->nrows, 0);
  }
  EXPECT_EQ(bmc->freeLast, Buf(bmc, 3));
  EXPECT_EQ(bmc->readyList, nullptr);
  HSBMSTAT s = Stat(bmc);
  EXPECT_EQ(s.rowlen, 5);
  EXPECT_EQ(s.rowsperbuf, 3);
  EXPECT_EQ(s.numbufs, 4);
  hsbmterm(bmc);
}

TEST(BufferQueue, SizesThatCannotBeHad) {
  struct Case {
    int rowlen, rowsperbuf, numbufs;
  };
  // No buffers, a negative row length, a negative row count, and a product near 2^93 that does not
  // fit in 64 bits.
  const Case cases[] = {{8, 1, 0}, {-1, 1, 1}, {8, -1, 1}, {2147483647, 2147483647, 2147483647}};
  for (const Case& c : cases) {
    // Starts as a non-null value, so that the null check below proves that a failed hsbminit
    // writes the pointer.
    HSBMC* bmc = reinterpret_cast<HSBMC*>(1);
    EXPECT_EQ(hsbminit(c.rowlen, c.rowsperbuf, c.numbufs, &bmc), (int32_t)0x80010003);
    EXPECT_EQ(bmc, nullptr);
  }
}

TEST(BufferQueue, ThirdTakerWaitsForAFreeBuffer) {
  HSBMC* bmc = nullptr;
  ASSERT_EQ(hsbminit(8, 1, 2, &bmc), 0);
  HSBMBUF *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(hsbmgetfree(bmc, &a), 0);
  ASSERT_EQ(hsbmgetfree(bmc, &b), 0);
  EXPECT_NE(a, b);
  int32_t rc = -1;
  // Both buffers are out, so this call has to park. rc and c belong to the taker until the join,
  // and are read only after it.
  std::thread taker([&] { rc = hsbmgetfree(bmc, &c); });
  AwaitStall(bmc, true);
  EXPECT_EQ(Stat(bmc).freestalls, 1);
  // Leaves a row count behind on purpose; the check for 0 after the hand-over would otherwise
  // prove nothing.
  a->nrows = 1;
  ASSERT_EQ(hsbmputfree(bmc, a), 0);
  taker.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(c, a);
  EXPECT_EQ(c->nrows, 0);  // handed out empty
  EXPECT_EQ(Stat(bmc).freestalls, 1);
  hsbmterm(bmc);
}

TEST(BufferQueue, PositiveAbortLetsConsumersDrain) {
  HSBMC* bmc = nullptr;
  ASSERT_EQ(hsbminit(8, 4, 4, &bmc), 0);
  std::vector<HSBMBUF*> posted;
  for (int i = 0; i < 3; ++i) {
    HSBMBUF* b;
    ASSERT_EQ(hsbmgetfree(bmc, &b), 0);
    b->nrows = i + 1;
    b->offset = 99;
    ASSERT_EQ(hsbmputrdy(bmc, b), 0);
    posted.push_back(b);
  }
  hsbmabort(bmc, 1);
  hsbmabort(bmc, -7);  // only the first code counts
  HSBMBUF* b = nullptr;
  // One of the four buffers is still free, yet the call is refused: the abort code counts before
  // the free list does.
  EXPECT_EQ(hsbmgetfree(bmc, &b), 1);
  EXPECT_EQ(b, nullptr);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(hsbmgetrdy(bmc, &b), 0);
    EXPECT_EQ(b, posted[i]);  // first in, first out
    EXPECT_EQ(b->nrows, i + 1);
    EXPECT_EQ(b->offset, 0);
    EXPECT_EQ(hsbmputfree(bmc, b), 1);  // refused: stays with the caller
  }
  // With the ready queue drained, the positive code is returned where a running queue would make
  // the consumer wait.
  EXPECT_EQ(hsbmgetrdy(bmc, &b), 1);
  EXPECT_EQ(b, nullptr);
  HSBMSTAT s = Stat(bmc);
  EXPECT_EQ(s.numposted, 3);
  // 1 + 2 + 3 rows, counted when posted; draining the buffers takes nothing off.
  EXPECT_EQ(s.numrows, 6);
  hsbmterm(bmc);
}

TEST(BufferQueue, NegativeAbortStopsConsumersAtOnce) {
  HSBMC* bmc = nullptr;
  ASSERT_EQ(hsbminit(8, 1, 3, &bmc), 0);
  HSBMBUF* b;
  ASSERT_EQ(hsbmgetfree(bmc, &b), 0);
  b->nrows = 1;
  ASSERT_EQ(hsbmputrdy(bmc, b), 0);
  hsbmabort(bmc, -1);
  hsbmabort(bmc, 5);
  // Set to a real buffer first, so that the null below must come from the refused call. A posted
  // buffer is waiting, but a negative code withholds it.
  HSBMBUF* got = b;
  EXPECT_EQ(hsbmgetrdy(bmc, &got), -1);
  EXPECT_EQ(got, nullptr);
  HSBMBUF* other;
  ASSERT_EQ(hsbmgetfree(bmc, &other), -1);
  EXPECT_EQ(hsbmputrdy(bmc, b), -1);
  EXPECT_EQ(Stat(bmc).numposted, 1);  // the refused post is not counted
  hsbmterm(bmc);
}

TEST(BufferQueue, AbortWakesEveryWaiter) {
  HSBMC* bmc = nullptr;
  ASSERT_EQ(hsbminit(8, 1, 1, &bmc), 0);
  HSBMBUF* held;
  ASSERT_EQ(hsbmgetfree(bmc, &held), 0);
  // Starts at 0, which is also the success code, so a 3 can only come from the abort. Each thread
  // writes its own element and the array is read after the joins.
  int32_t rcs[4] = {0, 0, 0, 0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      HSBMBUF* b;
      rcs[i] = hsbmgetfree(bmc, &b);
    });
  for (int i = 2; i < 4; ++i)
    threads.emplace_back([&, i] {
      HSBMBUF* b;
      rcs[i] = hsbmgetrdy(bmc, &b);
    });
  // Aborting before all four threads are parked would let a late one see the code on entry, and
  // its wake-up would go untested. The waiter counts change under bufLock, so they are read under
  // it.
  for (;;) {
    pthread_mutex_lock(&bmc->bufLock);
    bool all = bmc->freeWaiters == 2 && bmc->readyWaiters == 2;
    pthread_mutex_unlock(&bmc->bufLock);
    if (all) break;
    std::this_thread::yield();
  }
  hsbmabort(bmc, 3);
  for (std::thread& t : threads) t.join();
  for (int32_t rc : rcs) EXPECT_EQ(rc, 3);
  hsbmterm(bmc);
}

TEST(BufferQueue, ResetAndReplayOfARunningQueueChangeNothing) {
  HSBMC* bmc = nullptr;
  ASSERT_EQ(hsbminit(8, 1, 3, &bmc), 0);
  HSBMBUF* b;
  ASSERT_EQ(hsbmgetfree(bmc, &b), 0);
  b->nrows = 2;
  ASSERT_EQ(hsbmputrdy(bmc, b), 0);
  std::vector<HSBMBUF*> freeq = Queue(bmc->freeList), readyq = Queue(bmc->readyList);
  // Both calls need an aborted queue; while rc is 0 they return this status and leave lists and
  // counters alone.
  EXPECT_EQ(hsbmreset(bmc), (int32_t)0x80010005);
  EXPECT_EQ(hsbmreplay(bmc), (int32_t)0x80010005);
  EXPECT_EQ(Queue(bmc->freeList), freeq);
  EXPECT_EQ(Queue(bmc->readyList), readyq);
  EXPECT_EQ(Stat(bmc).numposted, 1);
  EXPECT_EQ(bmc->rc, 0);
  hsbmterm(bmc);
}

// Four buffers: one free, one ready, two held by threads, then an abort.
void MixedState(HSBMC* bmc, HSBMBUF* held[2]) {
  // A fresh free queue hands out buffers in address order, which is what ties the buffer numbers
  // below to Buf(); buffer 3 is never taken.
  HSBMBUF *r;
  ASSERT_EQ(hsbmgetfree(bmc, &r), 0);  // buffer 0: posted with rows
  r->nrows = 3;
  ASSERT_EQ(hsbmputrdy(bmc, r), 0);
  ASSERT_EQ(hsbmgetfree(bmc, &held[0]), 0);  // buffer 1: filled, not posted
  held[0]->nrows = 1;
  ASSERT_EQ(hsbmgetfree(bmc, &held[1]), 0);  // buffer 2: empty
  // The code is positive so that a consumer can still take buffer 0 afterwards, as the replay test
  // does.
  hsbmabort(bmc, 1);
}

TEST(BufferQueue, ResetMakesEveryBufferFreeOnce) {
  HSBMC* bmc = nullptr;
  ASSERT_EQ(hsbminit(8, 4, 4, &bmc), 0);
  HSBMBUF* held[2];
  MixedState(bmc, held);
  HSBMSTAT before = Stat(bmc);
  // The two held buffers were not given back, yet reset queues them too, so a holder must not go
  // on using its buffer after this.
  ASSERT_EQ(hsbmreset(bmc), 0);
  EXPECT_EQ(bmc->rc, 0);
  std::vector<HSBMBUF*> freeq = Queue(bmc->freeList);
  ASSERT_EQ(freeq.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(freeq[i], Buf(bmc, i));
  EXPECT_EQ(bmc->freeLast, Buf(bmc, 3));
  EXPECT_EQ(bmc->readyList, nullptr);
  EXPECT_EQ(bmc->readyLast, nullptr);
  HSBMSTAT after = Stat(bmc);
  EXPECT_EQ(after.numposted, before.numposted);  // counters kept
  EXPECT_EQ(after.numrows, before.numrows);
  // Rows of the run before the reset are gone: a later replay has nothing.
  hsbmabort(bmc, 1);
  // Replay picks buffers by their row counts, so an empty ready queue shows that reset cleared the
  // 3 and the 1 left in buffers 0 and 1.
  ASSERT_EQ(hsbmreplay(bmc), 0);
  EXPECT_EQ(bmc->readyList, nullptr);
  EXPECT_EQ(Queue(bmc->freeList).size(), 4u);
  hsbmterm(bmc);
}

TEST(BufferQueue, ReplayQueuesEveryFilledBufferAgain) {
  HSBMC* bmc = nullptr;
  ASSERT_EQ(hsbminit(8, 4, 4, &bmc), 0);
  HSBMBUF* held[2];
  MixedState(bmc, held);
  // The posted buffer was read once.
  HSBMBUF* b;
  // Takes buffer 0 off the ready queue without returning it, so replay has to find it while it is
  // in no queue.
  ASSERT_EQ(hsbmgetrdy(bmc, &b), 0);
  EXPECT_EQ(b, Buf(bmc, 0));
  ASSERT_EQ(hsbmreplay(bmc), 0);
  EXPECT_EQ(bmc->rc, 1);  // still aborted
  // Buffers with rows, from the last in memory to the first; the others free.
  EXPECT_EQ(Queue(bmc->readyList), (std::vector<HSBMBUF*>{Buf(bmc, 1), Buf(bmc, 0)}));
  EXPECT_EQ(bmc->readyLast, Buf(bmc, 0));
  EXPECT_EQ(Queue(bmc->freeList), (std::vector<HSBMBUF*>{Buf(bmc, 2), Buf(bmc, 3)}));
  EXPECT_EQ(bmc->freeLast, Buf(bmc, 3));
  HSBMSTAT s = Stat(bmc);
  // One post before the abort and two by the replay; the rows are 3 from the first post, then 1
  // and 3 again.
  EXPECT_EQ(s.numposted, 3);
  EXPECT_EQ(s.numrows, 3 + 1 + 3);
  // Producers are refused; consumers drain the replayed buffers.
  EXPECT_EQ(hsbmgetfree(bmc, &b), 1);
  // A buffer queued twice would fail the insert; the loop ends when the empty queue returns the
  // abort code.
  std::set<HSBMBUF*> seen;
  while (hsbmgetrdy(bmc, &b) == 0) EXPECT_TRUE(seen.insert(b).second);
  EXPECT_EQ(seen.size(), 2u);
  hsbmterm(bmc);
}

// Producers post numbered rows, consumers count them: every row arrives once.
TEST(BufferQueue, ManyProducersAndConsumers) {
  constexpr int kProducers = 4, kConsumers = 4, kBuffersEach = 300, kRows = 4;
  HSBMC* bmc = nullptr;
  // Six buffers for eight threads, far fewer than the 1200 posts, so buffers must be reused
  // throughout the run.
  ASSERT_EQ(hsbminit((int)sizeof(int), kRows, 6, &bmc), 0);
  std::vector<std::vector<int>> seen(kConsumers);
  std::vector<std::thread> producers, consumers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([bmc, p] {
      for (int i = 0; i < kBuffersEach; ++i) {
        HSBMBUF* b;
        if (hsbmgetfree(bmc, &b) != 0) return;
        int* rows = reinterpret_cast<int*>(b->buf);
        // Numbers run without gaps from 0 to 4799 over all producers: producer 1, buffer 2, row 3
        // gives (300 + 2) * 4 + 3 = 1211.
        for (int r = 0; r < kRows; ++r) rows[r] = (p * kBuffersEach + i) * kRows + r;
        b->nrows = kRows;
        if (hsbmputrdy(bmc, b) != 0) return;
      }
    });
  // Each consumer appends to its own vector, so seen needs no lock.
  for (int c = 0; c < kConsumers; ++c)
    consumers.emplace_back([bmc, c, &seen] {
      HSBMBUF* b;
      while (hsbmgetrdy(bmc, &b) == 0) {
        const int* rows = reinterpret_cast<const int*>(b->buf);
        for (int r = 0; r < b->nrows; ++r) seen[c].push_back(rows[r]);
        hsbmputfree(bmc, b);
      }
    });
  for (std::thread& t : producers) t.join();
  // Must follow the producers' joins, or their later posts would be refused and rows lost. The
  // positive code lets consumers empty the ready queue and then ends their loops; without it they
  // would wait forever.
  hsbmabort(bmc, 1);
  for (std::thread& t : consumers) t.join();
  std::vector<int> count(kProducers * kBuffersEach * kRows, 0);
  for (const auto& v : seen)
    for (int row : v) ++count.at((size_t)row);
  for (size_t i = 0; i < count.size(); ++i) ASSERT_EQ(count[i], 1) << "row " << i;
  HSBMSTAT s = Stat(bmc);
  EXPECT_EQ(s.numposted, kProducers * kBuffersEach);
  EXPECT_EQ(s.numrows, kProducers * kBuffersEach * kRows);
  hsbmterm(bmc);
}

}  // namespace hsbmc_test
