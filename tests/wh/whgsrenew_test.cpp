// Grouped aggregation read more than once: a handle readied again by
// whgsrenew after a delivery (whole, stopped by its callback, or with
// overflows and distinct values) gathers and delivers the next read's
// groups only, with nothing left of the last read's.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <fenv.h>

#include <map>
#include <string>
#include <vector>

#include "tkstorage.h"
#include "whgs.h"
#include "whgskit.h"

namespace whgsrenew_test {

using namespace whtest;
using namespace whgskit;

constexpr int X = 1, Y = 3;

struct Sink {
  int32_t projlen = 0;
  std::vector<std::string> rows;
  int calls = 0;
  int fail_at = 0;  // the call that fails (from 1), 0: none
};

int Store(void* rows, int n, SR_PARMS* p, void* cb) {
  Sink* s = (Sink*)cb;
  s->calls++;
  if (s->fail_at && s->calls == s->fail_at) return (int)0x80000777;
  int64_t stride = (int64_t)p->key_size + p->aux_size;
  for (int i = 0; i < n; i++)
    s->rows.emplace_back((const char*)rows + i * stride + p->key_size, (size_t)s->projlen);
  return 0;
}

hs_int32_t Deliver(WHGS_HANDLE* h, Sink* s) {
  s->projlen = h->proj_len;
  Traps traps;
  return whgsgetr(h, Store, s);
}

hs_int32_t Feed(WHGS_HANDLE* h, int thr, const std::string& rows) {
  Traps traps;
  return whgsaggr(h, thr, rows.data(), kRowLen, (int32_t)(rows.size() / kRowLen));
}

double Num(const std::string& row, int off) {
  double d;
  memcpy(&d, row.data() + off, 8);
  return d;
}

class WhgsRenew : public testkit::StorageEnv {};

// Many groups over two thread records, spilled: a delivery stopped by its
// callback, or run whole, then a renew and a read of other rows: the
// groups are those rows' alone, each once, in order.
TEST_F(WhgsRenew, TheNextReadDeliversItsOwnGroupsOnly) {
  for (int stop : {0, 2}) {
    SCOPED_TRACE(stop ? "first delivery stopped" : "first delivery whole");
    FakeTable t;
    Plan p = MakePlan(t.vars, {{"", Y}, {"COUNT", 0}, {"SUM", X}}, {Y}, {});
    Gs g;
    Build(&g, &t, &p, 2);
    ASSERT_EQ(g.rc, 0) << g.Err();
    for (int read = 0; read < 3; ++read) {
      SCOPED_TRACE(read);
      // Read r: groups 0 .. 5999 + r, value r + 1 in every row, two rows
      // a group (one per thread record).
      const int ngroups = 6000 + read;
      g.h->ztpool.max_osa = 0;
      for (int j = 0; j < g.h->nthreads; j++) g.h->thrd_data[j].max_osa = 0;
      std::string rows;
      for (int i = 0; i < ngroups; i++) rows += Row().Num(Y, i).Num(X, read + 1).b;
      ASSERT_EQ(Feed(g.h, 0, rows), 0);
      ASSERT_EQ(Feed(g.h, 1, rows), 0);
      if (read == 0) {
        EXPECT_GE(g.h->thrd_data[0].nflushes, 1);
      }
      Sink sink;
      sink.fail_at = read == 0 ? stop : 0;
      hs_int32_t rc = Deliver(g.h, &sink);
      if (read == 0 && stop) {
        EXPECT_EQ(rc, (hs_int32_t)0x80000777);
      } else {
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(sink.rows.size(), (size_t)ngroups);
        for (int i = 0; i < ngroups; i++) {
          EXPECT_EQ(Num(sink.rows[(size_t)i], 0), i);
          EXPECT_EQ(Num(sink.rows[(size_t)i], 8), 2);
          EXPECT_EQ(Num(sink.rows[(size_t)i], 16), 2.0 * (read + 1));
          if (HasFailure()) break;
        }
      }
      // A spent handle delivers nothing more until it is renewed.
      Sink again;
      EXPECT_NE(Deliver(g.h, &again), 0);
      ASSERT_EQ(whgsrenew(g.h), 0);
    }
  }
}

// Distinct values and an overflow of one read: the next read counts its
// own distinct values and has no overflow and no warning.
TEST_F(WhgsRenew, DistinctValuesAndOverflowsGoWithTheirRead) {
  FakeTable t;
  Plan p = MakePlan(t.vars, {{"", Y}, {"SUMD", X}, {"COUNTD", X}}, {Y}, {});
  Gs g;
  Build(&g, &t, &p, 1);
  ASSERT_EQ(g.rc, 0) << g.Err();
  std::string first = Row().Num(Y, 1).Num(X, 1e308).b + Row().Num(Y, 1).Num(X, 1.5e308).b +
                      Row().Num(Y, 1).Num(X, 3).b;
  ASSERT_EQ(Feed(g.h, 0, first), 0);
  Sink s1;
  ASSERT_EQ(Deliver(g.h, &s1), 0);
  ASSERT_EQ(s1.rows.size(), 1u);
  EXPECT_EQ(Num(s1.rows[0], 16), 3);
  char* msg = nullptr;
  int32_t len = 0;
  ASSERT_EQ(whgsmsg(g.h, &msg, &len), 0);
  EXPECT_GT(len, 0);

  ASSERT_EQ(whgsrenew(g.h), 0);
  std::string second = Row().Num(Y, 1).Num(X, 3).b + Row().Num(Y, 1).Num(X, 4).b + Row().Num(Y, 1).Num(X, 4).b;
  ASSERT_EQ(Feed(g.h, 0, second), 0);
  Sink s2;
  ASSERT_EQ(Deliver(g.h, &s2), 0);
  ASSERT_EQ(s2.rows.size(), 1u);
  EXPECT_EQ(Num(s2.rows[0], 8), 7);   // 3 + 4
  EXPECT_EQ(Num(s2.rows[0], 16), 2);  // 3, 4
  ASSERT_EQ(whgsmsg(g.h, &msg, &len), 0);
  EXPECT_EQ(len, 0) << std::string(msg ? msg : "", (size_t)len);
}

// A renew before any read, and of no handle.
TEST_F(WhgsRenew, AFreshHandleAndNoHandle) {
  EXPECT_EQ(whgsrenew(nullptr), (hs_int32_t)0x80000603);
  FakeTable t;
  Plan p = MakePlan(t.vars, {{"", Y}, {"COUNT", 0}}, {Y}, {});
  Gs g;
  Build(&g, &t, &p, 3);
  ASSERT_EQ(g.rc, 0) << g.Err();
  ASSERT_EQ(whgsrenew(g.h), 0);
  ASSERT_EQ(Feed(g.h, 2, Row().Num(Y, 5).b + Row().Num(Y, 5).b), 0);
  Sink s;
  ASSERT_EQ(Deliver(g.h, &s), 0);
  ASSERT_EQ(s.rows.size(), 1u);
  EXPECT_EQ(Num(s.rows[0], 8), 2);
}

}  // namespace whgsrenew_test
