// Helpers of the fuzz targets: reading a few set-up fields from the front
// of the fuzzer's bytes and exact-size heap copies (a read or write past
// the end of a buffer the reader was given is then caught).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace fuzzutil {

// The fuzzer's bytes, consumed from the front.
struct Input {
  const uint8_t* p;
  size_t n;
  // The next byte (0 when none is left).
  uint8_t Byte() {
    if (n == 0) return 0;
    n--;
    return *p++;
  }
  // The next two bytes, least significant first.
  uint16_t U16() {
    uint16_t lo = Byte();
    return (uint16_t)(lo | (uint16_t)(Byte() << 8));
  }
};

// An exact-size copy of n bytes on the heap (at least one byte is allocated,
// none of it readable for n of 0).
class Buf {
 public:
  explicit Buf(size_t n, const void* from = nullptr) : n_(n) {
    p_ = static_cast<uint8_t*>(malloc(n ? n : 1));
    if (from != nullptr && n > 0) memcpy(p_, from, n);
  }
  ~Buf() { free(p_); }
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;
  uint8_t* data() { return p_; }
  size_t size() const { return n_; }

 private:
  uint8_t* p_;
  size_t n_;
};

}  // namespace fuzzutil

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace fuzzutil {

// A private directory of the process for the files a reader opens by name
// (made once, under TMPDIR).  It goes with everything in it when the
// process exits: after the targets' own exit handlers (registered later,
// run earlier), which release what they opened there.
inline const std::string& WorkDir() {
  static std::string dir = [] {
    const char* t = getenv("TMPDIR");
    std::string d = std::string(t && *t ? t : "/tmp") + "/ryxofuzz.XXXXXX";
    if (mkdtemp(&d[0]) == nullptr) abort();
    return d;
  }();
  static const bool removed_at_exit = [] {
    atexit([] {
      nftw(
          dir.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return remove(path), 0; }, 16,
          FTW_DEPTH | FTW_PHYS);
    });
    return true;
  }();
  (void)removed_at_exit;
  return dir;
}

// Writes (replaces) a file with n bytes.
inline void WriteFile(const std::string& path, const void* p, size_t n) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, p, n) != (ssize_t)n) abort();
  close(fd);
}

// Sends the process's standard output (the readers' log lines) to
// /dev/null, so that a run is not slowed by them.
inline void QuietStdout() {
  int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    fflush(stdout);
    dup2(fd, 1);
    close(fd);
  }
}

}  // namespace fuzzutil

namespace fuzzutil {

// A run-length codec: mode 1 expands, mode 0 compresses; returns the
// length made (see hscmp.h for the codecs).
using RecordCodec = int (*)(int mode, unsigned char* pto, const unsigned char* pfrom, int tol,
                            int froml);

// The body of a codec's target: the expander over arbitrary bytes with an
// arbitrary output room, and the round trip of the compressor. Input: 2
// bytes of output room (least significant first), then the compressed
// bytes. name is the codec's name for the message of a failed round trip.
inline int CodecRoundTrip(const uint8_t* data, size_t size, RecordCodec codec, const char* name) {
  Input in{data, size};
  int room = in.U16();
  if (in.n > 0x100000) return 0;
  Buf src(in.n, in.p);
  Buf out((size_t)room);
  int r = codec(1, out.data(), src.data(), room, (int)src.size());
  if (r > room) abort();
  // Round trip: what the compressor makes of the same bytes expands back.
  int n = (int)src.size();
  if (n > 0) {
    Buf packed((size_t)n);
    int c = codec(0, packed.data(), src.data(), n, n);
    if (c > n) abort();
    if (c >= 1) {
      Buf back((size_t)n);
      int e = codec(1, back.data(), packed.data(), n, c);
      if (e != n || memcmp(back.data(), src.data(), (size_t)n) != 0) {
        fprintf(stderr, "%s: round trip of %d bytes gave %d\n", name, n, e);
        abort();
      }
    }
  }
  return 0;
}

// Feeds size bytes to the connection's end `peer` while reading (and
// dropping) what comes back, so that neither side blocks; the sending side
// is shut once everything is written (or the other end stopped reading).
// Returns when the other end closes the connection.
inline void Converse(int peer, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  size_t sent = 0;
  bool open = true;
  static char junk[65536];
  for (;;) {
    struct pollfd p = {peer, (short)(POLLIN | (open ? POLLOUT : 0)), 0};
    if (poll(&p, 1, -1) < 0) continue;
    if (p.revents & (POLLIN | POLLHUP)) {
      ssize_t r = read(peer, junk, sizeof junk);
      if (r <= 0) break;  // the other end closed the connection
    }
    if (open && (p.revents & POLLOUT)) {
      ssize_t w = size == sent ? 0 : send(peer, bytes + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (w > 0) sent += (size_t)w;
      if (w < 0 && errno != EAGAIN) sent = size;
      if (sent == size) {
        shutdown(peer, SHUT_WR);
        open = false;
      }
    }
  }
}

}  // namespace fuzzutil
