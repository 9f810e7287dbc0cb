// sort: 100-byte records sorted on their first 10 bytes, from a file to a
// file, with a memory limit.
//
//   ours   the parallel sort (srppsort) with SORTSIZE = the limit, WORKPATH
//          the data directory; the fill callback reads the input file, the
//          store callback writes the sorted records
//   peer   GNU sort --parallel=8 -S <limit> -s -k1.1,1.10 of the same
//          records as fixed-width lines (LC_ALL=C), temporary files in the
//          data directory
//
// A record is 10 key characters, 89 characters of payload and a newline:
// both sides sort the very same bytes.  Making the input file is outside
// the time; the check that the output is in key order and holds the same
// records (an order-free checksum) reads it back afterwards.
//
// For the harness's other peers: `--side input` only makes the input file
// (DIR/sort.in), `--side verify --out FILE` checks a sorted file and prints
// RESULT sort.verify with rows, checksum and disorder.
//
//   vs_sort --side ours|peer|input|verify --dir DIR [--scale S] [--mem BYTES]
//           [--seed N] [--threads N (peer's --parallel)] [--out FILE]
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "benchdata.h"
#include "dagcb.h"
#include "op.h"
#include "sr.h"
#include "vsmain.h"
#include "vv.h"

namespace {

constexpr int kRecLen = 100;
constexpr int kKeyLen = 10;
constexpr size_t kIoBlock = 1 << 20;

const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

void MakeRecord(uint64_t seed, int64_t row, char* out) {
  for (int i = 0; i < kRecLen - 1; i++) {
    uint64_t r = benchdata::Rand(seed, (uint64_t)row, (uint64_t)i);
    out[i] = kAlphabet[r % 62];
  }
  out[kRecLen - 1] = '\n';
}

uint64_t RecordHash(const char* r) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (int i = 0; i < kRecLen; i++) h = (h ^ (unsigned char)r[i]) * 0x100000001b3ull;
  return h;
}

void WriteInput(const std::string& path, uint64_t seed, int64_t rows) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) vs::Fail("sort: cannot create %s: %s", path.c_str(), strerror(errno));
  std::vector<char> buf(kIoBlock / kRecLen * kRecLen);
  int64_t row = 0;
  while (row < rows) {
    size_t n = 0;
    while (n + kRecLen <= buf.size() && row < rows) MakeRecord(seed, row++, buf.data() + n), n += kRecLen;
    if (write(fd, buf.data(), n) != (ssize_t)n) vs::Fail("sort: write failed: %s", strerror(errno));
  }
  close(fd);
}

struct Check {
  int64_t rows = 0;
  uint64_t sum = 0;
  int64_t disorder = 0;
};

Check Verify(const std::string& path) {
  Check c;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) vs::Fail("sort: cannot open %s: %s", path.c_str(), strerror(errno));
  std::vector<char> buf(kIoBlock / kRecLen * kRecLen);
  char prev[kKeyLen];
  bool have = false;
  size_t fill = 0;
  for (;;) {
    ssize_t r = read(fd, buf.data() + fill, buf.size() - fill);
    if (r < 0) vs::Fail("sort: read failed: %s", strerror(errno));
    fill += (size_t)r;
    size_t n = fill / kRecLen * kRecLen;
    for (size_t off = 0; off < n; off += kRecLen) {
      const char* rec = buf.data() + off;
      if (have && memcmp(prev, rec, kKeyLen) > 0) c.disorder++;
      memcpy(prev, rec, kKeyLen);
      have = true;
      c.rows++;
      c.sum += RecordHash(rec);
    }
    memmove(buf.data(), buf.data() + n, fill - n);
    fill -= n;
    if (r == 0) break;
  }
  close(fd);
  if (fill != 0) vs::Fail("sort: %s ends in a partial record", path.c_str());
  return c;
}

// ------------------------------------------------------------ our side
struct Job {
  int in = -1, out = -1;
  int64_t rows = 0;
  size_t mem = 0;
  int rc = -1;
  int64_t written = 0;
  std::vector<char> outbuf;
  size_t outfill = 0;
};

int Fill(char* bin, int* nrec, void* arg) {
  Job* j = (Job*)arg;
  size_t want = (size_t)*nrec * kRecLen;
  size_t got = 0;
  while (got < want) {
    ssize_t r = read(j->in, bin + got, want - got);
    if (r < 0) return -1;
    if (r == 0) break;
    got += (size_t)r;
  }
  *nrec = (int)(got / kRecLen);
  return got < want ? 1 : 0;
}

int Store(sr_runfp_t run, void* rundata, void* arg) {
  Job* j = (Job*)arg;
  for (;;) {
    char* loc = nullptr;
    int n = 0;
    int rc = run(&loc, &n, rundata);
    if (rc != 0) return rc;
    if (n == 0) break;
    size_t len = (size_t)n * kRecLen;
    // Small buffers are gathered into blocks of 1 MiB.
    if (j->outfill + len > j->outbuf.size() || len >= j->outbuf.size()) {
      if (j->outfill && write(j->out, j->outbuf.data(), j->outfill) != (ssize_t)j->outfill) return -1;
      j->outfill = 0;
    }
    if (len >= j->outbuf.size()) {
      if (write(j->out, loc, len) != (ssize_t)len) return -1;
    } else {
      memcpy(j->outbuf.data() + j->outfill, loc, len);
      j->outfill += len;
    }
    j->written += n;
  }
  if (j->outfill && write(j->out, j->outbuf.data(), j->outfill) != (ssize_t)j->outfill) return -1;
  j->outfill = 0;
  return 0;
}

void* SortBody(void* arg) {
  Job* j = (Job*)arg;
  SR_PARMS p;
  memset(&p, 0, sizeof p);
  p.key_size = kKeyLen;
  p.aux_size = kRecLen - kKeyLen;
  p.nrecs = j->rows;
  srranplace(&p);
  j->rc = srppsort(&p, Fill, j, Store, j, nullptr);
  return nullptr;
}

double Ours(const std::string& dir, const std::string& in, const std::string& out, int64_t rows, size_t mem) {
  std::vector<char> opts((size_t)optini1());
  if (optini2(opts.data()) != 0 || optini3(opts.data()) != 0) vs::Fail("sort: option block");
  opstgbl(opts.data());
  double d = (double)mem;
  std::string wp = "( '" + dir + "' )";
  if (opsetop(opts.data(), "SORTSIZE", &d, 8) != 0 ||
      opsetop(opts.data(), "WORKPATH", wp.data(), (int32_t)wp.size()) != 0)
    vs::Fail("sort: options");
  if (vvinit() != 0) vs::Fail("sort: vvinit");
  if (dainit() != 0) vs::Fail("sort: dainit");
  Job j;
  j.rows = rows;
  j.mem = mem;
  j.outbuf.resize(kIoBlock);
  double t0 = vs::Now();
  j.in = open(in.c_str(), O_RDONLY);
  j.out = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (j.in < 0 || j.out < 0) vs::Fail("sort: cannot open the files: %s", strerror(errno));
  pthread_t t;
  if (vvcthrl(nullptr, 0, SortBody, &j, 0, &t, 0) != 0) vs::Fail("sort: thread");
  pthread_join(t, nullptr);
  close(j.in);
  if (close(j.out) != 0) vs::Fail("sort: close failed");
  double sec = vs::Now() - t0;
  if (j.rc != 0) vs::Fail("sort: srppsort failed: 0x%08x", (unsigned)j.rc);
  return sec;
}

// ------------------------------------------------------------ the peer's side
double Peer(const std::string& dir, const std::string& in, const std::string& out, size_t mem, int threads) {
  if (access("/usr/bin/sort", X_OK) != 0) {
    printf("UNAVAILABLE /usr/bin/sort not found\n");
    exit(0);
  }
  std::string s = std::to_string(mem / 1024) + "K";
  std::string par = "--parallel=" + std::to_string(threads);
  std::string tmp = "-T" + dir;
  std::string o = "-o" + out;
  double t0 = vs::Now();
  pid_t pid = fork();
  if (pid < 0) vs::Fail("sort: fork failed");
  if (pid == 0) {
    setenv("LC_ALL", "C", 1);
    execl("/usr/bin/sort", "sort", par.c_str(), "-S", s.c_str(), "-s", "-k1.1,1.10", tmp.c_str(), o.c_str(),
          in.c_str(), (char*)nullptr);
    _exit(127);
  }
  int st = 0;
  if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) vs::Fail("sort: GNU sort failed");
  return vs::Now() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  vs::Args args(argc, argv);
  std::string side = args.Get("side", "");
  const char* dir = args.Get("dir", nullptr);
  if ((side != "ours" && side != "peer" && side != "input" && side != "verify") || !dir)
    vs::Fail("usage: vs_sort --side ours|peer|input|verify --dir DIR [--scale S]");
  double scale = args.Num("scale", 1);
  double memd = args.Num("mem", 256.0 * 1024 * 1024);
  if (!(memd >= 1 << 20) || memd > 1e12) vs::Fail("sort: --mem out of range");
  size_t mem = (size_t)memd;
  uint64_t seed = (uint64_t)args.Num("seed", 48);
  int threads = (int)args.Num("threads", 8);
  int64_t rows = benchdata::ScaledRows(benchdata::kRows100, scale);
  std::string in = std::string(dir) + "/sort.in";
  std::string out = std::string(dir) + "/sort." + side + ".out";
  struct stat sb;
  if (side == "verify") {
    const char* file = args.Get("out", nullptr);
    if (!file) vs::Fail("sort: --side verify needs --out FILE");
    Check c = Verify(file);
    vs::Result("sort.verify", 1, (double)c.rows * kRecLen, "rows=%lld checksum=%016llx disorder=%lld",
               (long long)c.rows, (unsigned long long)c.sum, (long long)c.disorder);
    return 0;
  }
  if (stat(in.c_str(), &sb) != 0 || sb.st_size != rows * kRecLen) WriteInput(in, seed, rows);
  if (side == "input") return 0;
  double sec = side == "ours" ? Ours(dir, in, out, rows, mem) : Peer(dir, in, out, mem, threads);
  Check c = Verify(out);
  unlink(out.c_str());
  const char* measure = mem >= ((size_t)1 << 31) ? "sort.mem" : "sort.ext";
  vs::Result(measure, sec, (double)rows * kRecLen, "rows=%lld checksum=%016llx disorder=%lld", (long long)c.rows,
             (unsigned long long)c.sum, (long long)c.disorder);
  return 0;
}
