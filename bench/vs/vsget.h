// Shared by the programs that read a table through the get engine in
// process, as the worker's read requests do: a library of table storage and
// a worker's connection block (GetEnv), the table handle the server's open
// makes, a read over a loopback data connection into a client thread that
// checks the frames (GetRead), and the in-process consumer (TunnelRead).
#pragma once

#include <arpa/inet.h>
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
#include "qvcols.h"
#include "qvgcb.h"
#include "qvget.h"
#include "qvlib.h"
#include "qvtbl.h"
#include "vsmain.h"
#include "vstable.h"
#include "vv.h"

namespace vs {

using benchdata::Checksum;

constexpr int32_t kNetPacket = 64 * 1024;

// The benchmark's library and table (TableLib) and a per-client
// worker's connection block.
struct GetEnv {
  TableLib tl;
  QVDGCB* gcb = nullptr;

  const char* member;
  int64_t segsize;

  // `libname` 8 characters, `member` at most 8, `segsize` the rows of an
  // index segment of the table made, `who` the program.
  GetEnv(const std::string& dir, const benchdata::Dataset& ds, const char* libname, const char* mem, int64_t seg,
         const char* who)
      : tl(dir, ds, libname, who), member(mem), segsize(seg) {
    if (vvinit() != 0) Fail("read: host support did not start");
    QVDRECORD = 0;
    gcb = qvalgcb();
    memcpy(gcb->eye, "QVGC", 4);
    gcb->master = gcb;
    if (qvinit(gcb) != 0) Fail("read: the connection block did not start");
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
  DA_FID* Open(int32_t mode) { return tl.Open(member, mode, segsize, "vs_read "); }
  // A table handle as the server's open makes one, over the table opened
  // for input, its reads set to the evaluation by threads.
  QV_YOEHDL* OpenRead();
  // Frees a handle of OpenRead: its WHERE contexts, its table, itself.
  static void CloseRead(QV_YOEHDL* y);
};

// A loopback connection: the server end for the table, the client end for
// the reader.
inline void Loopback(int* server, int* client) {
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (l < 0 || bind(l, (sockaddr*)&a, sizeof a) != 0 || listen(l, 1) != 0 || getsockname(l, (sockaddr*)&a, &len) != 0)
    Fail("read: no loopback listener: %s", strerror(errno));
  *client = socket(AF_INET, SOCK_STREAM, 0);
  if (*client < 0 || connect(*client, (sockaddr*)&a, sizeof a) != 0) Fail("read: connect failed");
  *server = accept(l, nullptr, nullptr);
  if (*server < 0) Fail("read: accept failed");
  close(l);
}

struct Stream {
  std::string* keep = nullptr;  // when set, the rows of frames without row numbers are kept here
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
inline void Client(int fd, int32_t rowlen, bool numbered, Stream* s) {
  ClientFrames(fd, rowlen, numbered, s);
  close(fd);
}

inline void ClientFrames(int fd, int32_t rowlen, bool numbered, Stream* s) {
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
    if (len > 0) Fail("read: a compressed frame on an uncompressed read");
    size_t n = (size_t)-(int64_t)len;
    if (n % (size_t)per != 0) Fail("read: a frame of %zu bytes holds no whole rows of %d", n, per);
    const char* buf = in.Take(n);
    if (!buf) Fail("read: the connection ended inside a frame");
    if (!numbered) {
      // The rows lie back to back: one sum over the frame is the sum of
      // its rows in order.
      s->sum.Add(buf, n);
      if (s->keep) s->keep->append(buf, n);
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

inline QV_YOEHDL* GetEnv::OpenRead() {
  QV_YOEHDL* y = static_cast<QV_YOEHDL*>(calloc(1, sizeof(QV_YOEHDL)));
  y->gcb = gcb;
  y->lib = tl.lib;
  y->memname.len = (int16_t)strlen(member);
  memcpy(y->memname.name, member, strlen(member));
  memcpy(y->memtype, "DATA    ", 8);
  y->opnmode = 0x1;
  y->perms = 15;
  y->dp.dplisten = y->dp.dpcon = -1;
  hslinit(&y->wr.ixs);
  pthread_mutex_init(&y->dp.dplock, nullptr);
  pthread_mutex_init(&y->wh.whlock, nullptr);
  pthread_mutex_init(&y->wh.sharelock, nullptr);
  y->fid = Open(DA_OMINPUT);
  y->dp.netpsize = kNetPacket;
  qvwirbf(y);
  y->wh.ev1method = QV_EV1PAR;
  y->wh.ev2method = QV_EV2PAR;
  return y;
}

// One read through the get engine: seconds from the start to the end of
// the read, the client's stream.
inline double GetRead(QV_YOEHDL* y, int32_t rowlen, bool numbered, Stream* s) {
  int server = -1, client = -1;
  Loopback(&server, &client);
  y->dp.dpcon = server;
  double t0 = Now();
  std::thread reader(Client, client, rowlen, numbered, s);
  int32_t rc = qvgetstart(y, 0, 0);
  if (rc != 0) Fail("read: the read did not start: 0x%08x", (unsigned)rc);
  reader.join();
  rc = qvgetterm(y);
  double sec = Now() - t0;
  if (rc != 0 || !s->eod) Fail("read: the read ended with 0x%08x%s", (unsigned)rc, s->eod ? "" : ", no end mark");
  return sec;
}

inline void GetEnv::CloseRead(QV_YOEHDL* y) {
  qvfrwhc(y);
  y->fid->head.mt.closefid(y->fid);
  pthread_mutex_destroy(&y->dp.dplock);
  pthread_mutex_destroy(&y->wh.whlock);
  pthread_mutex_destroy(&y->wh.sharelock);
  free(y);
}

// One read through the get engine to the in-process consumer: each block
// handed to `take(rows, n, rowlen, offset)`; seconds from the start to the
// end of the read.
template <class F>
double TunnelRead(QV_YOEHDL* y, F take) {
  double t0 = Now();
  int32_t rc = qvgetstart(y, QV_GCP_TUNNEL, 0);
  if (rc != 0) Fail("read: the in-process read did not start: 0x%08x", (unsigned)rc);
  for (;;) {
    unsigned char* rows = nullptr;
    int32_t n = 0, len = 0, off = 0;
    rc = qvgetnext(y, &rows, &n, &len, &off);
    if (!rows) break;
    take(rows, n, len, off);
  }
  if (rc != 0) Fail("read: the in-process read failed: 0x%08x", (unsigned)rc);
  rc = qvgetterm(y);
  double sec = Now() - t0;
  if (rc != 0) Fail("read: the in-process read ended with 0x%08x", (unsigned)rc);
  return sec;
}

}  // namespace vs
