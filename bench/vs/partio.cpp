// partio: sequential write, then read, of the rows of a data set.
//
//   ours   a partitioned file through fdwrite/fdread, in buffers of the
//          table layer's default sequential I/O size (64 KiB)
//   peer   write(2)/read(2) of a plain file in 1 MiB blocks
//
// The reads follow the writes, so the page cache is warm.  The time counts
// the open, the writes and the close of the writing pass, and the open and
// the reads of the reading pass; making the rows and checksumming them is
// outside it.  An untimed write of a scratch file of the same size comes
// first (--warm 0 leaves it out).
//
//   vs_partio --side ours|peer --dir DIR [--scale S] [--seed N] [--bufsize N]
//             [--warm 0|1] [--fibsize N (ours: the FIB's size, 0 the layer's own)]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "benchdata.h"
#include "dafio.h"
#include "vsmain.h"
#include "vstable.h"

namespace {

using benchdata::Checksum;
using benchdata::RowStream;

constexpr int32_t kOurBuffer = 65536;     // the table layer's sequential buffer
constexpr int32_t kPeerBuffer = 1 << 20;  // the peer's block

struct Outcome {
  double wsec = 0, rsec = 0;
  uint64_t wsum = 0, rsum = 0;
  int64_t wbytes = 0, rbytes = 0;
};

// ------------------------------------------------------------ our side
Outcome Ours(const std::string& dir, const benchdata::Dataset& ds, uint64_t seed, int64_t rows,
             int32_t bufsize, int32_t fibsize) {
  Outcome o;
  if (daioini() != 0) vs::Fail("partio: daioini failed");
  std::string text = "( '" + dir + "' )";
  int32_t npath = 0;
  DA_PATHINFO* paths = nullptr;
  if (daparsp((int32_t)text.size(), text.c_str(), 0, &npath, &paths) != 0) vs::Fail("partio: bad path %s", dir.c_str());
  auto request = [&](uint32_t flags) {
    DA_FDSTR r;
    memset(&r, 0, sizeof r);
    r.name = "partio.dat";
    r.namelen = (int32_t)strlen(r.name);
    r.numpath = npath;
    r.paths = paths;
    r.flags = flags;
    r.perms = 0600;
    r.maxpar = -1;
    r.fiboff = -1;
    r.minfree = -1;
    r.fibsize = fibsize;
    return r;
  };
  std::vector<unsigned char> buf((size_t)bufsize);
  RowStream rs(ds, seed, rows);
  Checksum wsum;
  vs::Stopwatch sw;

  sw.Start();
  DA_FDSTR req = request(DA_FD_RDWR | DA_FD_CREATE);
  DA_FD* fd = nullptr;
  hs_int32_t rc = dafdopn(&req, &fd);
  sw.Stop();
  if (rc < 0 || !fd) vs::Fail("partio: create failed: 0x%08x", (unsigned)rc);
  for (;;) {
    size_t n = rs.Fill(buf.data(), buf.size());
    if (n == 0) break;
    wsum.Add(buf.data(), n);
    int64_t off = -1;
    sw.Start();
    rc = fd->mt.fdwrite(fd, buf.data(), (int32_t)n, &off);
    sw.Stop();
    if (rc != 0) vs::Fail("partio: fdwrite failed: 0x%08x", (unsigned)rc);
  }
  sw.Start();
  fd->mt.fdclose(fd);
  sw.Stop();
  o.wsec = sw.total;
  o.wsum = wsum.Value();
  o.wbytes = (int64_t)wsum.bytes();

  Checksum rsum;
  vs::Stopwatch sr;
  sr.Start();
  req = request(DA_FD_RDONLY | DA_FD_DELCLOSE);
  fd = nullptr;
  rc = dafdopn(&req, &fd);
  sr.Stop();
  if (rc < 0 || !fd) vs::Fail("partio: open failed: 0x%08x", (unsigned)rc);
  int64_t off = fd->baseoff;
  for (;;) {
    int32_t got = 0;
    sr.Start();
    rc = fd->mt.fdread(fd, buf.data(), bufsize, off, &got);
    sr.Stop();
    if (rc != 0 || got <= 0) break;  // the end of the data (or a read fault, seen by the checksum)
    rsum.Add(buf.data(), (size_t)got);
    off += got;
  }
  fd->mt.fdclose(fd);
  dafrepv(npath, paths);
  o.rsec = sr.total;
  o.rsum = rsum.Value();
  o.rbytes = (int64_t)rsum.bytes();
  return o;
}

// ------------------------------------------------------------ the peer's side
Outcome Peer(const std::string& dir, const benchdata::Dataset& ds, uint64_t seed, int64_t rows,
             int32_t bufsize) {
  Outcome o;
  std::string name = dir + "/peer.dat";
  std::vector<unsigned char> buf((size_t)bufsize);
  RowStream rs(ds, seed, rows);
  vs::PlainWrite pw = vs::WritePlainFile("partio", name, rs, (size_t)bufsize);
  o.wsec = pw.sec;
  o.wsum = pw.sum;
  o.wbytes = pw.bytes;

  Checksum rsum;
  vs::Stopwatch sr;
  sr.Start();
  int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW);
  sr.Stop();
  if (fd < 0) vs::Fail("partio: cannot open %s: %s", name.c_str(), strerror(errno));
  for (;;) {
    sr.Start();
    ssize_t got = read(fd, buf.data(), buf.size());
    sr.Stop();
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    rsum.Add(buf.data(), (size_t)got);
  }
  close(fd);
  unlink(name.c_str());
  o.rsec = sr.total;
  o.rsum = rsum.Value();
  o.rbytes = (int64_t)rsum.bytes();
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  vs::Args args(argc, argv);
  std::string side = args.Get("side", "");
  const char* dir = args.Get("dir", nullptr);
  if ((side != "ours" && side != "peer") || !dir) vs::Fail("usage: vs_partio --side ours|peer --dir DIR [--scale S]");
  const benchdata::Dataset& ds = benchdata::kRows100;
  double scale = args.Num("scale", 1.0);
  uint64_t seed = (uint64_t)args.Num("seed", (double)ds.seed);
  int64_t rows = benchdata::ScaledRows(ds, scale);
  double bs = args.Num("bufsize", side == "ours" ? kOurBuffer : kPeerBuffer);
  if (bs < 4096 || bs > (1 << 30)) vs::Fail("partio: --bufsize out of range");
  // Each side in a directory of its own.
  std::string sub = vs::RunDir(dir, "partio-" + side);
  if (args.Num("warm", 1) != 0) vs::WarmDir(sub, rows * ds.rowlen, "partio");
  double fib = args.Num("fibsize", 0);
  if (fib < 0 || fib > (1 << 24)) vs::Fail("partio: --fibsize out of range");
  Outcome o = side == "ours" ? Ours(sub, ds, seed, rows, (int32_t)bs, (int32_t)fib) : Peer(sub, ds, seed, rows, (int32_t)bs);
  vs::RemoveDir(sub);
  vs::Result("partio.write", o.wsec, (double)o.wbytes, "bytes=%lld checksum=%016llx", (long long)o.wbytes,
             (unsigned long long)o.wsum);
  vs::Result("partio.read", o.rsec, (double)o.rbytes, "bytes=%lld checksum=%016llx", (long long)o.rbytes,
             (unsigned long long)o.rsum);
  return 0;
}
