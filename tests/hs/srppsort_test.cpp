// The parallel sort: its plan (threads by processors and expected rows,
// memory per thread), results equal the reference through several sort
// threads, the single-threaded paths, an empty input, failures of one
// thread, fill statuses and stops.  No spill file is left.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "srtest.h"
#include "vv.h"

namespace srppsort_test {

using srtest::Records;
using srtest::Sink;
using srtest::SortedOf;
using srtest::Source;

class SrPar : public srtest::SortEnv {
 protected:
  void SetUp() override {
    SortEnv::SetUp();
    ASSERT_EQ(vvinit(), 0);
  }
  void TearDown() override {
    vvterm();
    SortEnv::TearDown();
  }
  // The parallel sort starts its threads through the thread service, from
  // a thread the service made.
  static void InServiceThread(const std::function<void()>& body) {
    pthread_t t;
    ASSERT_EQ(vvcthrl(nullptr, 0, Trampoline, (void*)&body, 0, &t, 0), 0);
    ASSERT_EQ(pthread_join(t, nullptr), 0);
  }
  static void* Trampoline(void* arg) {
    (*(const std::function<void()>*)arg)();
    return nullptr;
  }
  static size_t Total() {
    size_t v = 0x7FFFFFFF;
    return std::min(v, srmemcap());
  }
};

TEST_F(SrPar, ThePlan) {
  struct Case {
    int ncpu;
    int64_t nrecs;
    int reclen;
    int threads;
    size_t memper;  // 0: the total by the threads
  };
  const Case cases[] = {
      {1, 0, 100, 2, 0},                       // one processor: two threads
      {16, 0, 100, 4, 0},                      // sixteen: four
      {3, 0, 100, 3, 0},
      {8, 1000, 100, 1, 0},                    // 1000 x 100 bytes: single-threaded
      {8, -1000, 100, 1, 0},                   // the sign is ignored
      {8, 0xFFFFFFFFLL, 100, 4, 0},            // no usable count
      {8, 200000, 100, 2, 0x800000 * 2},       // 10 MB a thread at two threads
      {8, 1000000, 100, 4, 0x800000 * 2},      // 25 MB a thread
      {4, 300000, 100, 3, 0x800000 * 2},       // 4 threads would get 7.5 MB each
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ncpu << " cpus, " << c.nrecs << " records");
    SR_PARMS p = Parms(10, c.reclen - 10);
    p.nrecs = c.nrecs;
    int threads = 0;
    size_t memper = 0;
    srppplan(&p, c.ncpu, &threads, &memper);
    EXPECT_EQ(threads, c.threads);
    if (c.threads > 1 && c.nrecs == 0) {
      EXPECT_EQ(memper, Total() / (size_t)std::clamp(c.ncpu, 2, 4));
    }
    if (c.memper) {
      // Halved from the share of the total until it fits the data.
      int64_t data = (c.nrecs / threads) * c.reclen;
      EXPECT_LE(memper, (size_t)data);
      EXPECT_GT(memper * 2, (size_t)data);
    }
  }
  // SORTSIZE is the memory of all threads.
  SetSize("SORTSIZE", 1 << 22);
  SR_PARMS p = Parms(4, 4);
  int threads = 0;
  size_t memper = 0;
  srppplan(&p, 2, &threads, &memper);
  EXPECT_EQ(threads, 2);
  EXPECT_EQ(memper, (size_t)1 << 21);
}

// Several sort threads (no usable count, a small SORTSIZE: many bins),
// every combination of move or pointer mode and merge thread: the result
// equals the reference, every bin went to a spill file, none is left.
TEST_F(SrPar, ThreadsSortLikeTheReference) {
  struct Case {
    int keylen, reclen, keys, n;
  };
  const Case cases[] = {{4, 8, 100, 20000}, {10, 100, 500, 4000}, {3, 13, 5, 6000}};
  for (const Case& c : cases) {
    for (sr_mode_t mode : {SR_MOVE_SORT, SR_POINTER_SORT}) {
      for (bool mt : {true, false}) {
        SCOPED_TRACE(testing::Message() << "reclen " << c.reclen << " mode " << mode << " mt " << mt);
        SetYes("MTMERGE", mt);
        SetSize("SORTSIZE", 4.0 * 50 * (c.reclen + 8));  // about 50 records a bin
        Source src;
        src.recs = Records(c.n, c.keylen, c.reclen, c.keys, (uint32_t)c.n);
        src.step = 37;
        Sink sink;
        sink.dir = dir_.path();
        int rc = -1;
        InServiceThread([&] {
          SR_PARMS p = Parms(c.keylen, c.reclen - c.keylen);
          p.mode = mode;
          rc = srppsort(&p, Source::Fill, &src, Sink::Store, &sink, nullptr);
        });
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(SortedOf(src.recs, sink.recs, c.keylen));
        EXPECT_EQ(sink.calls, 1);
        // Two threads at least, each with its own spill file.
        EXPECT_GE(sink.files_seen, 2u);
        EXPECT_EQ(Files(), 0u);
      }
    }
  }
}

// Records that fit the threads' shares of SORTSIZE never reach the disk:
// each thread keeps its sorted bins in memory, in both modes (a test each:
// the two in one were the longest test of the program's shards).
class SrParModes : public SrPar, public ::testing::WithParamInterface<sr_mode_t> {};

TEST_P(SrParModes, BinsWithinTheSharesStayInMemory) {
  const sr_mode_t mode = GetParam();
  SetSize("SORTSIZE", 256.0 * 1024 * 1024);
  const int n = 1200000;  // 19 MB: two threads at least
  Source src;
  src.recs = Records(n, 6, 16, 100000, 77);
  src.dir = dir_.path();
  Sink sink;
  sink.dir = dir_.path();
  int rc = -1;
  InServiceThread([&] {
    SR_PARMS p = Parms(6, 10);
    p.mode = mode;
    p.nrecs = n;
    rc = srppsort(&p, Source::Fill, &src, Sink::Store, &sink, nullptr);
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(SortedOf(src.recs, sink.recs, 6));
  EXPECT_EQ(src.files_seen, 0u);
  EXPECT_EQ(sink.files_seen, 0u);
  EXPECT_EQ(Files(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, SrParModes, ::testing::Values(SR_MOVE_SORT, SR_POINTER_SORT),
                         [](const ::testing::TestParamInfo<sr_mode_t>& info) {
                           return std::string(info.param == SR_MOVE_SORT ? "move" : "pointer");
                         });

// 1000 records of 100 bytes run through the single-threaded driver: in
// move mode the one bin never reaches the disk (the parallel path spills
// every bin).  So does a request with mem_size set, and a caller that is no
// thread of the service (the threads cannot start: the driver sorts).
TEST_F(SrPar, SingleThreadedPaths) {
  SetText("SORTMODE", "MOVE");
  struct Case {
    int64_t nrecs;
    size_t mem_size;
    bool service;
  };
  for (const Case& c : {Case{1000, 0, true}, Case{0, 1 << 20, true}, Case{0, 0, false}}) {
    SCOPED_TRACE(testing::Message() << c.nrecs << " " << c.mem_size << " " << c.service);
    Source src;
    src.recs = Records(1000, 10, 100, 300, 3);
    Sink sink;
    sink.dir = dir_.path();
    int rc = -1;
    auto body = [&] {
      SR_PARMS p = Parms(10, 90);
      p.nrecs = c.nrecs;
      p.mem_size = c.mem_size;
      rc = srppsort(&p, Source::Fill, &src, Sink::Store, &sink, nullptr);
    };
    if (c.service)
      InServiceThread(body);
    else
      body();
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(SortedOf(src.recs, sink.recs, 10));
    EXPECT_EQ(sink.files_seen, 0u);
  }
}

TEST_F(SrPar, AnEmptyInputStoresNothing) {
  for (int endrc : {1, 0}) {
    Source src;
    src.endrc = endrc;
    Sink sink;
    sink.dir = dir_.path();
    int rc = -1;
    InServiceThread([&] {
      SR_PARMS p = Parms(4, 4);
      rc = srppsort(&p, Source::Fill, &src, Sink::Store, &sink, nullptr);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(sink.calls, 1);
    EXPECT_TRUE(sink.recs.empty());
    EXPECT_EQ(sink.files_seen, 0u);
  }
}

// A directory in which no file can be made, also by root (immutable);
// false when the file system cannot do that.
bool Unwritable(const std::string& dir, bool on) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  if (!ok || !on) return ok;
  int probe = open((dir + "/probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (probe < 0) return true;
  close(probe);
  unlink((dir + "/probe").c_str());
  return false;
}

// A work path in which the spill files of some threads cannot be made: their
// status comes back, nothing is stored, no spill file is left.  With two
// paths the threads start on successive paths: some of them can spill.
TEST_F(SrPar, AThreadsFailureIsReturned) {
  testkit::TempDir other;
  std::string ro = other.path() + "/ro";
  ASSERT_EQ(mkdir(ro.c_str(), 0700), 0);
  bool one = Unwritable(ro, true);
  std::vector<std::vector<std::string>> cases = {{dir_.path() + "/missing"}};
  if (one) cases.push_back({dir_.path(), ro});
  for (const std::vector<std::string>& paths : cases) {
    SetWorkPath(paths);
    SetSize("SORTSIZE", 4.0 * 50 * 16);
    Source src;
    src.recs = Records(20000, 4, 8, 100, 4);
    src.dir = dir_.path();
    Sink sink;
    int rc = -1;
    testkit::CaptureStdout out;
    InServiceThread([&] {
      SR_PARMS p = Parms(4, 4);
      p.mode = SR_MOVE_SORT;
      rc = srppsort(&p, Source::Fill, &src, Sink::Store, &sink, nullptr);
    });
    std::string log = out.Finish();
    EXPECT_EQ(rc, (int)0x8000040b) << paths.size();
    EXPECT_EQ(sink.calls, 0);
    // The filler stopped early.
    EXPECT_LT(src.next, src.recs.size());
    SetWorkPath({dir_.path()});
  }
  if (one) Unwritable(ro, false);
  EXPECT_TRUE(srtest::List(ro).empty());
}

// Fill statuses and stops end the sort with their status; the sorts are
// closed.
TEST_F(SrPar, FillStatusesAndStops) {
  struct Case {
    int failat, failrc, stopat;
    int rc;
  };
  const Case cases[] = {{3000, -9, -1, -9},
                        {3000, 5, -1, (int)0x80000419},
                        {0, 5, -1, (int)0x80000419},
                        {-1, 0, 2500, (int)0x8000040d},
                        {-1, 0, 9999, (int)0x8000040d}};
  SetSize("SORTSIZE", 4.0 * 50 * 16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rc);
    int stop = 0;
    Source src;
    src.recs = Records(10000, 4, 8, 100, 5);
    src.failat = c.failat;
    src.failrc = c.failrc;
    src.stopat = c.stopat;
    src.stopword = &stop;
    Sink sink;
    int rc = -1;
    InServiceThread([&] {
      SR_PARMS p = Parms(4, 4);
      p.mode = SR_MOVE_SORT;
      p.interrupt = &stop;
      rc = srppsort(&p, Source::Fill, &src, Sink::Store, &sink, &stop);
    });
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(sink.calls, 0);
    EXPECT_EQ(Files(), 0u);
  }
}

// The online processors, no more than the process may run on: a server
// pinned to some of the machine's processors plans its sorts for those.
TEST_F(SrPar, ProcessorsOnline) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  EXPECT_EQ(GetNumCPU(), (int)std::min<long>(online, CPU_COUNT(&set)));
  // A thread pinned to one of them counts one.
  int pinned = 0;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) {
        CPU_SET(c, &one);
        break;
      }
    if (sched_setaffinity(0, sizeof one, &one) == 0) pinned = GetNumCPU();
  }).join();
  EXPECT_EQ(pinned, 1);
}

}  // namespace srppsort_test
