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
#include <arpa/inet.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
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
#include "vsmain.h"
#include "vstable.h"
#include "vv.h"

namespace {

using benchdata::Checksum;

constexpr int32_t kSegSize = 65536;
constexpr int32_t kNetPacket = 64 * 1024;
constexpr double kWhereBelow = 10;  // grp < 10: 1% of the rows

// The benchmark's library and table (vs::TableLib) and a per-client
// worker's connection block.
struct Env {
  vs::TableLib tl;
  QVDGCB* gcb = nullptr;

  Env(const std::string& dir, const benchdata::Dataset& ds) : tl(dir, ds, "GETLIB  ", "get") {
    if (vvinit() != 0) vs::Fail("get: host support did not start");
    QVDRECORD = 0;
    gcb = qvalgcb();
    memcpy(gcb->eye, "QVGC", 4);
    gcb->master = gcb;
    if (qvinit(gcb) != 0) vs::Fail("get: the connection block did not start");
    gcb->maxwhthreads = 8;
    // The worker's defaults of the options that size a read's buffers (the
    // block is not made from an option block here): without them the scan
    // reads one table block at a time and the frames hold 81 rows, not the
    // wire block the client asked for.
    gcb->seqiobufmin = 65536;
    gcb->raniobufmin = 4096;
    gcb->maxobsbuf = 1048576;
  }
  // The table, opened in `mode` (output makes it).
  DA_FID* Open(int32_t mode) { return tl.Open("GET", mode, kSegSize, "vs_get  "); }
};

// The base line: every row through a sequential read cursor.
void CursorRead(Env* e, const benchdata::Dataset& ds, double* sec, Checksum* sum) {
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

// A loopback connection: the server end for the table, the client end for
// the reader.
void Loopback(int* server, int* client) {
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (l < 0 || bind(l, (sockaddr*)&a, sizeof a) != 0 || listen(l, 1) != 0 || getsockname(l, (sockaddr*)&a, &len) != 0)
    vs::Fail("get: no loopback listener: %s", strerror(errno));
  *client = socket(AF_INET, SOCK_STREAM, 0);
  if (*client < 0 || connect(*client, (sockaddr*)&a, sizeof a) != 0) vs::Fail("get: connect failed");
  *server = accept(l, nullptr, nullptr);
  if (*server < 0) vs::Fail("get: accept failed");
  close(l);
}

struct Stream {
  int64_t rows = 0;
  int64_t obssum = 0;  // sum of the row numbers, when the rows carry them
  Checksum sum;
  bool eod = false;
};

// The client's reads: the socket read in pieces of up to 1 MiB, whatever
// frames they hold, so that the client keeps up with the stream (two reads
// a frame, a length word and then its bytes, cost it more than the sender).
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd), buf_(1 << 20) {}
  // The next n bytes, contiguous in the buffer; null when the connection
  // ended first.  Valid until the next call.
  const char* Take(size_t n) {
    if (end_ - at_ < n) {
      memmove(buf_.data(), buf_.data() + at_, end_ - at_);
      end_ -= at_;
      at_ = 0;
      if (buf_.size() < n) buf_.resize(n);
      while (end_ < n) {
        ssize_t r = read(fd_, buf_.data() + end_, buf_.size() - end_);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return nullptr;
        end_ += (size_t)r;
      }
    }
    const char* p = buf_.data() + at_;
    at_ += n;
    return p;
  }

 private:
  int fd_;
  std::vector<char> buf_;
  size_t at_ = 0, end_ = 0;
};

void ClientFrames(int fd, int32_t rowlen, bool numbered, Stream* s);

// The client: frames until the end-of-data mark, each checked to hold
// whole rows; the rows summed and discarded.  It closes its end after the
// mark, as a client does, which ends the read on the server's side.
void Client(int fd, int32_t rowlen, bool numbered, Stream* s) {
  ClientFrames(fd, rowlen, numbered, s);
  close(fd);
}

void ClientFrames(int fd, int32_t rowlen, bool numbered, Stream* s) {
  const int32_t per = rowlen + (numbered ? 8 : 0);
  Reader in(fd);
  for (;;) {
    int32_t len = 0;
    const char* w = in.Take(4);
    if (!w) return;
    memcpy(&len, w, 4);
    if (len == 0) {
      s->eod = true;
      return;
    }
    if (len > 0) vs::Fail("get: a compressed frame on an uncompressed read");
    size_t n = (size_t)-(int64_t)len;
    if (n % (size_t)per != 0) vs::Fail("get: a frame of %zu bytes holds no whole rows of %d", n, per);
    const char* buf = in.Take(n);
    if (!buf) vs::Fail("get: the connection ended inside a frame");
    if (!numbered) {
      // The rows lie back to back: one sum over the frame is the sum of
      // its rows in order.
      s->sum.Add(buf, n);
      s->rows += (int64_t)(n / (size_t)per);
      continue;
    }
    for (size_t at = 0; at < n; at += (size_t)per) {
      int64_t obs;
      memcpy(&obs, &buf[at], 8);
      s->obssum += obs;
      s->sum.Add(&buf[at + 8], (size_t)rowlen);
      s->rows++;
    }
  }
}

QV_YOEHDL* OpenTable(Env* e) {
  QV_YOEHDL* y = static_cast<QV_YOEHDL*>(calloc(1, sizeof(QV_YOEHDL)));
  y->gcb = e->gcb;
  y->lib = e->tl.lib;
  y->memname.len = 3;
  memcpy(y->memname.name, "GET", 3);
  memcpy(y->memtype, "DATA    ", 8);
  y->opnmode = 0x1;
  y->perms = 15;
  y->dplisten = y->dpcon = -1;
  hslinit(&y->ixs);
  pthread_mutex_init(&y->dplock, nullptr);
  pthread_mutex_init(&y->whlock, nullptr);
  pthread_mutex_init(&y->sharelock, nullptr);
  y->fid = e->Open(DA_OMINPUT);
  y->netpsize = kNetPacket;
  qvwirbf(y);
  y->ev1method = QV_EV1PAR;
  y->ev2method = QV_EV2PAR;
  return y;
}

// One read through the get engine: seconds from the start to the end of
// the read, the client's stream.
double GetRead(QV_YOEHDL* y, int32_t rowlen, bool numbered, Stream* s) {
  int server = -1, client = -1;
  Loopback(&server, &client);
  y->dpcon = server;
  double t0 = vs::Now();
  std::thread reader(Client, client, rowlen, numbered, s);
  int32_t rc = qvgetstart(y, 0, 0);
  if (rc != 0) vs::Fail("get: the read did not start: 0x%08x", (unsigned)rc);
  reader.join();
  rc = qvgetterm(y);
  double sec = vs::Now() - t0;
  if (rc != 0 || !s->eod) vs::Fail("get: the read ended with 0x%08x%s", (unsigned)rc, s->eod ? "" : ", no end mark");
  return sec;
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

// The run's own directory under --dir, emptied and removed at the end.
std::string MakeDir(const std::string& dir) {
  std::string sub = dir + "/get-" + std::to_string(getpid());
  if (mkdir(sub.c_str(), 0700) != 0) vs::Fail("get: cannot make %s: %s", sub.c_str(), strerror(errno));
  return sub;
}
}  // namespace

int main(int argc, char** argv) {
  vs::Args a(argc, argv);
  const benchdata::Dataset& ds = benchdata::kRows100;
  const double scale = a.Num("scale", 1);
  const uint64_t seed = (uint64_t)a.Num("seed", (double)ds.seed);
  const std::string top = a.Get("dir", "");
  if (top.empty()) vs::Fail("get: --dir is required");
  const std::string dir = MakeDir(top);
  const int64_t rows = benchdata::ScaledRows(ds, scale);
  Env e(dir, ds);
  vs::WriteTable(&e.tl, e.Open(DA_OMOUTPUT), ds, seed, rows);

  double csec = 0;
  Checksum csum;
  CursorRead(&e, ds, &csec, &csum);
  vs::Result("get.cursor", csec, (double)csum.bytes(), "rows=%lld checksum=%016llx", (long long)rows,
             (unsigned long long)csum.Value());

  QV_YOEHDL* y = OpenTable(&e);
  Stream full;
  double fsec = GetRead(y, ds.rowlen, false, &full);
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
    y->whthreads = threads;
    int32_t rc = qvyoewset(y, clause.data(), (int32_t)clause.size(), nullptr, 0);
    if (rc != 0) vs::Fail("get: the WHERE set failed: 0x%08x", (unsigned)rc);
    Stream s;
    double sec = GetRead(y, ds.rowlen, true, &s);
    if (s.rows != want || s.obssum != wantobs) vs::Fail("get: the WHERE read kept %lld rows, not %lld", (long long)s.rows, (long long)want);
    std::string name = "get.where." + std::to_string(threads) + "thr";
    vs::Result(name.c_str(), sec, (double)rows * ds.rowlen, "rows=%lld obssum=%lld threads=%d", (long long)s.rows,
               (long long)s.obssum, y->whthreads);
  }
  // The handle was made here, not by the open request: its WHERE contexts
  // and table go, then the handle and the connection block.
  qvfrwhc(y);
  y->fid->head.mt.closefid(y->fid);
  pthread_mutex_destroy(&y->dplock);
  pthread_mutex_destroy(&y->whlock);
  pthread_mutex_destroy(&y->sharelock);
  free(y);
  qvfrgcb(e.gcb);
  vs::RemoveDir(dir);
  return 0;
}
