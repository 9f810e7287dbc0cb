// scan: every row of a table of 100-byte rows written, then read back,
// through the table's row cursors.
//
//   ours   a table of the rows100 data set written through a write cursor
//          (an output open, one buffer of the open's default size per call),
//          read through a sequential read cursor with the default buffers,
//          and read in place through a memory-mapped cursor (--window bytes
//          a window, 16 MiB by default)
//          then, with one row in 100 deleted at random, read through a read
//          cursor that skips them (the delete map), and one row deleted at a
//          time through an open for update (a million at scale 1)
//   peer   write(2) of the same bytes to a plain file in 1 MiB blocks, and
//          read(2) of the table's data partition files in 1 MiB blocks (the
//          peer makes the table through our cursor first, untimed), the
//          deleted rows left out of the checksum; the deletions are measured
//          against the rate aimed at, 2 million rows a second
//
// Each side first writes and removes a scratch file of the table's size,
// untimed (--warm 0 leaves it out), as the partio benchmark does.  The
// reads follow the writes, so the page cache is warm.  The write time
// counts the open, the writes and the close; the read times the open, the
// reads and the close.  Checksums cover the bytes of the rows read and are
// never timed; nor is the peer's test of which rows are deleted.
//
//   vs_scan --side ours|peer --dir DIR [--scale S] [--seed N] [--window BYTES]
//           [--warm 0|1]
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "benchdata.h"
#include "dacol.h"
#include "dacur.h"
#include "dafcb.h"
#include "dalib.h"
#include "darc.h"
#include "hsnls.h"
#include "vsmain.h"
#include "vstable.h"

namespace {

using benchdata::Checksum;
using benchdata::RowStream;

constexpr int32_t kPeerBuffer = 1 << 20;

struct Outcome {
  double wsec = 0, rsec = 0, msec = 0, dsec = 0, xsec = 0;
  uint64_t wsum = 0, rsum = 0, msum = 0, dsum = 0;
  int64_t wbytes = 0, rbytes = 0, mbytes = 0, dbytes = 0, xrows = 0;
};

// The rows deleted before the read through the delete map: one in 100, at
// random.
bool Deleted(uint64_t seed, int64_t row) { return benchdata::Rand(seed, (uint64_t)row, 7) % 100 == 0; }
// The k-th row of the deletion benchmark: random rows of the table (some
// twice, some already deleted).
int64_t DelRow(uint64_t seed, int64_t k, int64_t rows) {
  return 1 + (int64_t)(benchdata::Rand(seed, (uint64_t)k, 11) % (uint64_t)rows);
}
// Rows deleted by the deletion benchmark: one million at scale 1.
int64_t DelCount(int64_t rows) { return rows / 10 < 1 ? 1 : rows / 10; }
// The rate the deletion benchmark aims at, in rows a second.
constexpr double kDelRate = 2e6;

// ------------------------------------------------------------ our side
struct Store : vs::TableLib {
  Store(const std::string& dir, const benchdata::Dataset& ds) : TableLib(dir, ds, "SCANLIB ", "scan") {}
  DA_FID* Open(int32_t mode) { return TableLib::Open("SCAN", mode, 1 << 20, "vs_scan "); }
};

void Close(DA_FID* f) {
  hs_int32_t rc = f->head.mt.closefid(f);
  if (rc != 0) vs::Fail("scan: close failed: 0x%08x", (unsigned)rc);
}

// Writes the rows through a write cursor; timed when sw is given.
void WriteTable(Store& st, const benchdata::Dataset& ds, uint64_t seed, int64_t rows, vs::Stopwatch* sw,
                Checksum* sum) {
  if (sw) sw->Start();
  DA_FID* f = st.Open(DA_OMOUTPUT);
  if (f->head.mt.defvars(f, ds.ncols, st.cols.data()) != 0) vs::Fail("scan: defvars failed");
  DA_IOCB* c = nullptr;
  if (f->head.mt.getiocb(f, DA_IOSEQ | DA_IOBYOBS, &c) != 0) vs::Fail("scan: no write cursor");
  if (sw) sw->Stop();
  int32_t bufsize = c->bufsize;
  int32_t per = c->obsperbuf;
  std::vector<char> buf((size_t)bufsize);
  DA_IOB iob = {buf.data(), nullptr, 0, -1};
  if (sw) sw->Start();
  if (c->mt.setbuf(c, &iob, bufsize) != 0) vs::Fail("scan: setbuf failed");
  if (sw) sw->Stop();
  RowStream rs(ds, seed, rows);
  for (;;) {
    size_t n = rs.Fill((unsigned char*)buf.data(), (size_t)per * (size_t)ds.rowlen);
    if (n == 0) break;
    if (sum) sum->Add((unsigned char*)buf.data(), n);
    iob.numobs = (int32_t)(n / (size_t)ds.rowlen);
    if (sw) sw->Start();
    hs_int32_t rc = c->mt.dawritev(c, 1);
    if (sw) sw->Stop();
    if (rc != 0) vs::Fail("scan: write failed: 0x%08x", (unsigned)rc);
  }
  if (sw) sw->Start();
  c->mt.freeiocb(c);
  Close(f);
  if (sw) sw->Stop();
}

Outcome Ours(const std::string& dir, const benchdata::Dataset& ds, uint64_t seed, int64_t rows, int64_t window) {
  Outcome o;
  Store st(dir, ds);
  Checksum wsum;
  vs::Stopwatch sw;
  WriteTable(st, ds, seed, rows, &sw, &wsum);
  o.wsec = sw.total;
  o.wsum = wsum.Value();
  o.wbytes = (int64_t)wsum.bytes();

  // Sequential read cursor, default buffers.
  Checksum rsum;
  vs::Stopwatch sr;
  sr.Start();
  DA_FID* f = st.Open(DA_OMINPUT);
  DA_IOCB* c = nullptr;
  if (f->head.mt.getiocb(f, 0, &c) != 0) vs::Fail("scan: no read cursor");
  sr.Stop();
  std::vector<char> buf((size_t)c->bufsize);
  DA_IOB iob = {buf.data(), nullptr, -1, -1};
  sr.Start();
  if (c->mt.setbuf(c, &iob, c->bufsize) != 0) vs::Fail("scan: setbuf failed");
  sr.Stop();
  for (;;) {
    sr.Start();
    hs_int32_t rc = c->mt.dareadv(c, 1);
    sr.Stop();
    if (rc != 0) {
      if (rc != DA_RC_EOF) vs::Fail("scan: read failed: 0x%08x", (unsigned)rc);
      break;
    }
    rsum.Add((unsigned char*)buf.data(), (size_t)iob.numobs * (size_t)ds.rowlen);
  }
  sr.Start();
  c->mt.freeiocb(c);
  Close(f);
  sr.Stop();
  o.rsec = sr.total;
  o.rsum = rsum.Value();
  o.rbytes = (int64_t)rsum.bytes();

  // Memory-mapped cursor: the rows read in place, window by window.
  Checksum msum;
  vs::Stopwatch sm;
  sm.Start();
  f = st.Open(DA_OMINPUT);
  if (f->head.mt.getiocb(f, DA_IOMMAP, &c) != 0) vs::Fail("scan: no mapped cursor");
  int64_t win = window / ds.rowlen * ds.rowlen;
  if (win < ds.rowlen) win = ds.rowlen;
  if (win > INT32_MAX / 2) win = INT32_MAX / 2 / ds.rowlen * ds.rowlen;
  if (c->mt.setbuf(c, nullptr, (int32_t)win) != 0) vs::Fail("scan: setbuf of the window failed");
  sm.Stop();
  hs_obsno_t numobs = f->xoehdr->numobs;
  unsigned char sink = 0;
  for (hs_obsno_t at = 1; at <= numobs;) {
    sm.Start();
    hs_int32_t rc = c->mt.setloc(c, at);
    sm.Stop();
    if (rc != 0) vs::Fail("scan: mapping at row %lld failed: 0x%08x", (long long)at, (unsigned)rc);
    int64_t got = 0;
    for (int32_t i = 0; i <= c->bfi; i++) {
      const DA_IOB& b = c->iobvec[i];
      // Timed: every page of the window brought in, as a reader of the
      // rows would; the checksum, like the peer's, is not.
      size_t len = (size_t)b.numobs * (size_t)ds.rowlen;
      sm.Start();
      unsigned char touch = 0;
      for (size_t k = 0; k < len; k += 4096) touch ^= ((volatile const unsigned char*)b.bufptr)[k];
      sm.Stop();
      sink ^= touch;
      msum.Add((const unsigned char*)b.bufptr, len);
      got += b.numobs;
    }
    if (got <= 0) vs::Fail("scan: an empty window at row %lld", (long long)at);
    at += got;
  }
  sm.Start();
  c->mt.freeiocb(c);
  Close(f);
  sm.Stop();
  if (sink == 0x5a) fputc(' ', stderr);  // keeps the touches
  o.msec = sm.total;
  o.msum = msum.Value();
  o.mbytes = (int64_t)msum.bytes();

  // One row in 100 deleted (untimed), then every live row read through a
  // read cursor, which skips the deleted ones through the delete map.
  f = st.Open(DA_OMUPDATE);
  for (int64_t r = 1; r <= rows; r++)
    if (Deleted(seed, r) && f->head.mt.delobs(f, r) != 0) vs::Fail("scan: delete of row %lld failed", (long long)r);
  Close(f);
  Checksum dsum;
  vs::Stopwatch sd;
  sd.Start();
  f = st.Open(DA_OMINPUT);
  if (f->head.mt.getiocb(f, 0, &c) != 0) vs::Fail("scan: no read cursor");
  sd.Stop();
  std::vector<char> dbuf((size_t)c->bufsize);
  DA_IOB diob = {dbuf.data(), nullptr, -1, -1};
  sd.Start();
  if (c->mt.setbuf(c, &diob, c->bufsize) != 0) vs::Fail("scan: setbuf failed");
  sd.Stop();
  for (;;) {
    sd.Start();
    hs_int32_t rc = c->mt.dareadv(c, 1);
    sd.Stop();
    if (rc != 0) {
      if (rc != DA_RC_EOF) vs::Fail("scan: read failed: 0x%08x", (unsigned)rc);
      break;
    }
    dsum.Add((unsigned char*)dbuf.data(), (size_t)diob.numobs * (size_t)ds.rowlen);
  }
  sd.Start();
  c->mt.freeiocb(c);
  Close(f);
  sd.Stop();
  o.dsec = sd.total;
  o.dsum = dsum.Value();
  o.dbytes = (int64_t)dsum.bytes();

  // Random rows deleted one at a time through an open for update.
  int64_t n = DelCount(rows);
  vs::Stopwatch sx;
  sx.Start();
  f = st.Open(DA_OMUPDATE);
  for (int64_t k = 0; k < n; k++)
    if (f->head.mt.delobs(f, DelRow(seed, k, rows)) != 0) vs::Fail("scan: delete %lld failed", (long long)k);
  Close(f);
  sx.Stop();
  o.xsec = sx.total;
  o.xrows = n;
  return o;
}

// ------------------------------------------------------------ the peer's side
// The table's data partition files, in partition order.
std::vector<std::string> DataFiles(const std::string& dir) {
  std::vector<std::pair<long, std::string>> parts;
  DIR* d = opendir(dir.c_str());
  if (!d) vs::Fail("scan: cannot list %s", dir.c_str());
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.rfind("scan.dpf.", 0) != 0) continue;
    // scan.dpf.<uid>.<partition>.<revision>.ryxo9
    size_t end = n.rfind(".ryxo9");
    size_t r = end == std::string::npos ? end : n.rfind('.', end - 1);
    size_t p = r == std::string::npos ? r : n.rfind('.', r - 1);
    if (p == std::string::npos) continue;
    parts.push_back({std::stol(n.substr(p + 1, r - p - 1)), dir + "/" + n});
  }
  closedir(d);
  std::sort(parts.begin(), parts.end());
  std::vector<std::string> out;
  for (auto& x : parts) out.push_back(x.second);
  return out;
}

Outcome Peer(const std::string& dir, const benchdata::Dataset& ds, uint64_t seed, int64_t rows) {
  Outcome o;
  std::vector<unsigned char> buf((size_t)kPeerBuffer);
  // The same bytes to a plain file.
  {
    std::string name = dir + "/peer.dat";
    RowStream rs(ds, seed, rows);
    vs::PlainWrite pw = vs::WritePlainFile("scan", name, rs, buf.size());
    unlink(name.c_str());
    o.wsec = pw.sec;
    o.wsum = pw.sum;
    o.wbytes = pw.bytes;
  }
  // The table, made through our cursor, untimed; then its data files read.
  {
    Store st(dir, ds);
    WriteTable(st, ds, seed, rows, nullptr, nullptr);
  }
  Checksum rsum;
  vs::Stopwatch sr;
  for (const std::string& name : DataFiles(dir)) {
    sr.Start();
    int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW);
    sr.Stop();
    if (fd < 0) vs::Fail("scan: cannot open %s: %s", name.c_str(), strerror(errno));
    for (;;) {
      sr.Start();
      ssize_t got = read(fd, buf.data(), buf.size());
      sr.Stop();
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      rsum.Add(buf.data(), (size_t)got);
    }
    sr.Start();
    close(fd);
    sr.Stop();
  }
  o.rsec = o.msec = sr.total;
  o.rsum = o.msum = rsum.Value();
  o.rbytes = o.mbytes = (int64_t)rsum.bytes();

  // The same files read again, the deleted rows left out of the checksum.
  Checksum dsum;
  vs::Stopwatch sd;
  int64_t row = 1, inrow = 0;  // the row the next byte belongs to, and where in it
  for (const std::string& name : DataFiles(dir)) {
    sd.Start();
    int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW);
    sd.Stop();
    if (fd < 0) vs::Fail("scan: cannot open %s: %s", name.c_str(), strerror(errno));
    for (;;) {
      sd.Start();
      ssize_t got = read(fd, buf.data(), buf.size());
      sd.Stop();
      // Untimed, as our side's checksum is: the delete map's test of each
      // row and the checksum of the live ones.
      if (got > 0) {
        for (ssize_t at = 0; at < got;) {
          int64_t take = std::min<int64_t>(ds.rowlen - inrow, got - at);
          if (!Deleted(seed, row)) dsum.Add(buf.data() + at, (size_t)take);
          at += take;
          inrow += take;
          if (inrow == ds.rowlen) {
            row++;
            inrow = 0;
          }
        }
      }
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
    }
    sd.Start();
    close(fd);
    sd.Stop();
  }
  o.dsec = sd.total;
  o.dsum = dsum.Value();
  o.dbytes = (int64_t)dsum.bytes();
  // The deletion benchmark's reference: the aimed-at rate.
  o.xrows = DelCount(rows);
  o.xsec = (double)o.xrows / kDelRate;
  return o;
}

// Removes what a run left in its directory.
}  // namespace

int main(int argc, char** argv) {
  vs::Args args(argc, argv);
  std::string side = args.Get("side", "");
  const char* dir = args.Get("dir", nullptr);
  if ((side != "ours" && side != "peer") || !dir) vs::Fail("usage: vs_scan --side ours|peer --dir DIR [--scale S]");
  const benchdata::Dataset& ds = benchdata::kRows100;
  double scale = args.Num("scale", 1.0);
  uint64_t seed = (uint64_t)args.Num("seed", (double)ds.seed);
  int64_t rows = benchdata::ScaledRows(ds, scale);
  double window = args.Num("window", 16 << 20);
  if (window < ds.rowlen || window > (1 << 30)) vs::Fail("scan: --window out of range");
  std::string sub = vs::RunDir(dir, "scan-" + side);
  if (args.Num("warm", 1) != 0) vs::WarmDir(sub, rows * ds.rowlen, "scan");
  Outcome o = side == "ours" ? Ours(sub, ds, seed, rows, (int64_t)window) : Peer(sub, ds, seed, rows);
  vs::RemoveDir(sub);
  vs::Result("scan.write", o.wsec, (double)o.wbytes, "bytes=%lld checksum=%016llx", (long long)o.wbytes,
             (unsigned long long)o.wsum);
  vs::Result("scan.read", o.rsec, (double)o.rbytes, "bytes=%lld checksum=%016llx", (long long)o.rbytes,
             (unsigned long long)o.rsum);
  vs::Result("scan.mmap", o.msec, (double)o.mbytes, "bytes=%lld checksum=%016llx", (long long)o.mbytes,
             (unsigned long long)o.msum);
  vs::Result("scan.deleted", o.dsec, (double)o.dbytes, "bytes=%lld checksum=%016llx", (long long)o.dbytes,
             (unsigned long long)o.dsum);
  vs::Result("delobs", o.xsec, (double)o.xrows, "rows=%lld", (long long)o.xrows);
  return 0;
}
