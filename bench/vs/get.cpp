// get: the rows of a table streamed by the get engine over a loopback data
// connection into a client, which checks the frames and discards the rows.
//
//   ours   the rows100 table (segments of 65,536 rows) read through its
//          sequential read cursor with the default buffers, as the scan
//          benchmark reads it (get.cursor, the base line); the whole table
//          through a get start without selection (get.read, the plain
//          sequential read); a WHERE that keeps 1% of the rows (grp < 10)
//          evaluated row by row by 8 threads (get.where.8thr) and by one
//          (get.where.1thr).  The process's peak resident memory goes with
//          get.read as rss_kb.
//
// The client thread reads the stream in pieces of up to 1 MiB, takes every
// frame from them (a length word, then the bytes), checks that it holds
// whole rows, sums the rows' bytes (without their row numbers) and counts
// them.  The connection block takes the worker's defaults of the options
// that size a read's buffers.  The get reads time the start, the stream up to
// the end-of-data mark and the end of the read.  The rows of the WHERE
// reads are checked against the generator (count and sum of row numbers).
//
//   vs_get --dir DIR [--scale S] [--seed N]
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "benchdata.h"
#include "dacur.h"
#include "darc.h"
#include "qvcols.h"
#include "qvgcb.h"
#include "qvget.h"
#include "qvlib.h"
#include "qvtbl.h"
#include "sqlstr.h"
#include "tkwhere.h"
#include "vsget.h"
#include "vsmain.h"
#include "vstable.h"
#include "vv.h"

namespace {

using benchdata::Checksum;

constexpr int32_t kSegSize = 65536;
constexpr double kWhereBelow = 10;  // grp < 10: 1% of the rows

// The base line: every row through a sequential read cursor.
void CursorRead(vs::GetEnv* e, const benchdata::Dataset& ds, double* sec, Checksum* sum) {
  double t0 = vs::Now();
  DA_FID* f = e->Open(DA_OMINPUT);
  DA_IOCB* c = nullptr;
  if (f->head.mt.getiocb(f, 0, &c) != 0) vs::Fail("get: no read cursor");
  std::vector<char> buf((size_t)c->bufsize);
  DA_IOB iob = {buf.data(), nullptr, -1, -1};
  if (c->mt.setbuf(c, &iob, c->bufsize) != 0) vs::Fail("get: setbuf failed");
  for (;;) {
    hs_int32_t rc = c->mt.dareadv(c, 1);
    if (rc == DA_RC_EOF) break;
    if (rc != 0) vs::Fail("get: read failed: 0x%08x", (unsigned)rc);
    sum->Add(buf.data(), (size_t)iob.numobs * (size_t)ds.rowlen);
  }
  c->mt.freeiocb(c);
  f->head.mt.closefid(f);
  *sec = vs::Now() - t0;
}

int64_t PeakRssKb() {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  int64_t kb = -1;
  while (fgets(line, sizeof line, f))
    if (strncmp(line, "VmHWM:", 6) == 0) kb = strtoll(line + 6, nullptr, 10);
  fclose(f);
  return kb;
}
}  // namespace

int main(int argc, char** argv) {
  vs::Args a(argc, argv);
  const benchdata::Dataset& ds = benchdata::kRows100;
  const double scale = a.Num("scale", 1);
  const uint64_t seed = (uint64_t)a.Num("seed", (double)ds.seed);
  const std::string top = a.Get("dir", "");
  if (top.empty()) vs::Fail("get: --dir is required");
  const std::string dir = vs::RunDir(top, "get");
  const int64_t rows = benchdata::ScaledRows(ds, scale);
  vs::GetEnv e(dir, ds, "GETLIB  ", "GET", kSegSize, "get");
  vs::WriteTable(&e.tl, e.Open(DA_OMOUTPUT), ds, seed, rows);

  double csec = 0;
  Checksum csum;
  CursorRead(&e, ds, &csec, &csum);
  vs::Result("get.cursor", csec, (double)csum.bytes(), "rows=%lld checksum=%016llx", (long long)rows,
             (unsigned long long)csum.Value());

  QV_YOEHDL* y = e.OpenRead();
  vs::Stream full;
  double fsec = vs::GetRead(y, ds.rowlen, false, &full);
  if (full.rows != rows || full.sum.Value() != csum.Value()) vs::Fail("get: the read's rows differ from the table's");
  vs::Result("get.read", fsec, (double)full.sum.bytes(), "rows=%lld checksum=%016llx rss_kb=%lld", (long long)full.rows,
             (unsigned long long)full.sum.Value(), (long long)PeakRssKb());

  // The rows the WHERE keeps, from the generator.
  int64_t want = 0, wantobs = 0;
  for (int64_t r = 1; r <= rows; r++)
    if (benchdata::NumValue(ds, seed, r, 1) < kWhereBelow) {
      want++;
      wantobs += r;
    }
  std::string clause = testkit::WhEncode(
      testkit::WhOp(SQL_CLT, {testkit::WhName("grp", 8, 2), testkit::WhNum(kWhereBelow)}));
  for (int32_t threads : {8, 1}) {
    y->wh.whthreads = threads;
    int32_t rc = qvyoewset(y, clause.data(), (int32_t)clause.size(), nullptr, 0);
    if (rc != 0) vs::Fail("get: the WHERE set failed: 0x%08x", (unsigned)rc);
    vs::Stream s;
    double sec = vs::GetRead(y, ds.rowlen, true, &s);
    if (s.rows != want || s.obssum != wantobs) vs::Fail("get: the WHERE read kept %lld rows, not %lld", (long long)s.rows, (long long)want);
    std::string name = "get.where." + std::to_string(threads) + "thr";
    vs::Result(name.c_str(), sec, (double)rows * ds.rowlen, "rows=%lld obssum=%lld threads=%d", (long long)s.rows,
               (long long)s.obssum, y->wh.whthreads);
  }
  // The handle was made here, not by the open request: it goes, then the
  // connection block.
  vs::GetEnv::CloseRead(y);
  qvfrgcb(e.gcb);
  vs::RemoveDir(dir);
  return 0;
}
