// pool: a seeded mix of allocate, resize and free of 16..4096-byte blocks.
//
//   ours --pool thread   each thread (made by the thread service) uses its
//                        own pool, through handle -1
//   ours --pool supv     every thread uses the supervisor pool (handle -2)
//   peer                 the C library's malloc, realloc and free
//
// The operations (20 million at scale 1) are split evenly over the threads;
// the time runs from the common start to the end of the last thread.  Each
// block carries a stamp at both ends, checked before it is resized or freed
// (a resize must keep the contents), so a pool that hands out overlapping
// memory fails the run.  The RESULT line also carries cpu, the threads' CPU
// seconds over their operations, summed: on a machine busy with other work
// the wall-clock scaling of 8 threads says little, the operations per CPU
// second of 8 threads against 1 show what the pools themselves lose.
//
//   vs_pool --side ours|peer [--pool thread|supv] [--threads N] [--scale S]
#include <pthread.h>

#include <atomic>
#include <string>
#include <vector>

#include "benchdata.h"
#include "vsmain.h"
#include "vv.h"
#include "xm.h"

namespace {

using benchdata::PoolOp;

struct Counts {
  uint64_t allocs = 0, resizes = 0, frees = 0, bytes = 0, bad = 0;
  double cpu = 0;  // the thread's CPU seconds over its operations
};

double CpuNow() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

struct Slot {
  char* p;
  uint32_t len;
  uint64_t tag;
};

void Stamp(char* p, uint32_t len, uint64_t tag) {
  memcpy(p, &tag, 8);
  memcpy(p + len - 8, &tag, 8);
}

bool Intact(const char* p, uint32_t len, uint64_t tag) {
  uint64_t a, b;
  memcpy(&a, p, 8);
  memcpy(&b, p + len - 8, 8);
  return a == tag && b == tag;
}

struct Ours {
  XMPOOL* handle;
  char* Alloc(uint32_t len) { return static_cast<char*>(xmalloc(handle, len, 0)); }
  char* Resize(char* p, uint32_t olen, uint32_t nlen) { return static_cast<char*>(xmrealc(handle, p, olen, nlen, 0)); }
  void Free(char* p, uint32_t len) { xmfree(handle, p, len); }
};

struct Libc {
  char* Alloc(uint32_t len) { return static_cast<char*>(malloc(len)); }
  char* Resize(char* p, uint32_t, uint32_t nlen) { return static_cast<char*>(realloc(p, nlen)); }
  void Free(char* p, uint32_t) { free(p); }
};

struct Shared {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  double finished = 0;  // when the last thread ended
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
};

// One per thread, on cache lines of its own.
struct alignas(64) Job {
  Shared* shared;
  int index;
  uint64_t ops;
  bool ours;
  XMPOOL* handle;
  Counts counts;
};

template <class A>
void Run(A a, Job* job) {
  std::vector<Slot> slots(benchdata::kPoolSlots, Slot{nullptr, 0, 0});
  benchdata::Sequence seq(benchdata::kPoolSeed + (uint64_t)job->index);
  Counts c;  // counted here, stored once at the end
  const uint64_t base = (uint64_t)(job->index + 1) << 40;
  Shared* sh = job->shared;
  sh->ready.fetch_add(1);
  while (!sh->go.load(std::memory_order_acquire)) {
  }
  double cpu0 = CpuNow();
  for (uint64_t i = 0; i < job->ops; i++) {
    uint64_t r = seq.Next();
    Slot& s = slots[benchdata::PoolSlot(r)];
    PoolOp op = benchdata::PoolNext(r, s.p != nullptr);
    uint64_t tag = base | i;
    switch (op.kind) {
      case PoolOp::kAlloc: {
        char* p = a.Alloc(op.size);
        if (!p) {
          c.bad++;
          break;
        }
        Stamp(p, op.size, tag);
        s = Slot{p, op.size, tag};
        c.allocs++;
        c.bytes += op.size;
        break;
      }
      case PoolOp::kResize: {
        if (!Intact(s.p, s.len, s.tag)) c.bad++;
        char* p = a.Resize(s.p, s.len, op.size);
        if (!p) {
          c.bad++;
          break;
        }
        uint64_t head;
        memcpy(&head, p, 8);
        if (head != s.tag) c.bad++;
        Stamp(p, op.size, tag);
        s = Slot{p, op.size, tag};
        c.resizes++;
        c.bytes += op.size;
        break;
      }
      case PoolOp::kFree:
        if (!Intact(s.p, s.len, s.tag)) c.bad++;
        a.Free(s.p, s.len);
        s.p = nullptr;
        c.frees++;
        break;
    }
  }
  for (Slot& s : slots) {
    if (!s.p) continue;
    if (!Intact(s.p, s.len, s.tag)) c.bad++;
    a.Free(s.p, s.len);
    s.p = nullptr;
  }
  c.cpu = CpuNow() - cpu0;
  job->counts = c;
  double now = vs::Now();
  pthread_mutex_lock(&sh->lock);
  if (now > sh->finished) sh->finished = now;
  pthread_mutex_unlock(&sh->lock);
}

void* Thread(void* arg) {
  Job* job = static_cast<Job*>(arg);
  if (job->ours)
    Run(Ours{job->handle}, job);
  else
    Run(Libc{}, job);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  vs::Args args(argc, argv);
  std::string side = args.Get("side", "");
  std::string kind = args.Get("pool", "thread");
  double threads = args.Num("threads", 1);
  double scale = args.Num("scale", 1.0);
  if ((side != "ours" && side != "peer") || (kind != "thread" && kind != "supv") || threads < 1 || threads > 256 ||
      !(scale > 0))
    vs::Fail("usage: vs_pool --side ours|peer [--pool thread|supv] [--threads N] [--scale S]");
  int nthr = (int)threads;
  double total = 20e6 * scale;
  if (total < nthr) total = nthr;
  bool ours = side == "ours";
  if (ours && vvinit() != 0) vs::Fail("pool: vvinit failed");

  Shared shared;
  std::vector<Job> jobs((size_t)nthr);
  std::vector<pthread_t> tids((size_t)nthr);
  for (int t = 0; t < nthr; t++) {
    Job& j = jobs[(size_t)t];
    j.shared = &shared;
    j.index = t;
    j.ops = (uint64_t)(total / nthr);
    j.ours = ours;
    j.handle = kind == "supv" ? XM_SUPV_POOL : XM_THREAD_POOL;
    int32_t rc = ours ? vvcthrl(nullptr, 0, Thread, &j, 0, &tids[(size_t)t], 0)
                      : pthread_create(&tids[(size_t)t], nullptr, Thread, &j);
    if (rc != 0) vs::Fail("pool: thread not started: 0x%08x", (unsigned)rc);
  }
  while (shared.ready.load() < nthr) {
  }
  double t0 = vs::Now();
  shared.go.store(true, std::memory_order_release);
  for (pthread_t t : tids) pthread_join(t, nullptr);
  double secs = shared.finished - t0;
  Counts sum;
  uint64_t ops = 0;
  for (const Job& j : jobs) {
    sum.allocs += j.counts.allocs;
    sum.resizes += j.counts.resizes;
    sum.frees += j.counts.frees;
    sum.bytes += j.counts.bytes;
    sum.bad += j.counts.bad;
    sum.cpu += j.counts.cpu;
    ops += j.ops;
  }
  std::string measure = "pool." + (ours ? kind : std::string("malloc")) + ".t" + std::to_string(nthr);
  vs::Result(measure.c_str(), secs, (double)ops,
             "threads=%d allocs=%llu resizes=%llu frees=%llu bytes=%llu bad=%llu cpu=%.6f", nthr,
             (unsigned long long)sum.allocs, (unsigned long long)sum.resizes, (unsigned long long)sum.frees,
             (unsigned long long)sum.bytes, (unsigned long long)sum.bad, sum.cpu);
  if (ours) vvterm();
  return sum.bad == 0 ? 0 : 1;
}
