// A partitioned-file descriptor over bytes in memory, for the readers of
// metadata and FIBs: reads return what lies in the buffer (fewer bytes at
// its end), writes replace or append (offset -1), stat gives the size.  The
// descriptor is the public part of a file-layer block whose host is itself,
// so readers that look through to the host (dardfib) see a self-hosted file.
#pragma once

#include <cstring>
#include <vector>

#include "dafdint.h"
#include "darc.h"

namespace fuzzutil {

class MemFd {
 public:
  MemFd(const uint8_t* data, size_t size) : bytes_(data, data + size) {
    memset(&n_, 0, sizeof n_);
    n_.self = this;
    DA_FDP& p_ = n_.p;
    DA_FDB& b_ = n_.b;
    p_.pub.mt.fdread = Read;
    p_.pub.mt.fdwrite = Write;
    p_.pub.mt.fdstat = Stat;
    p_.pub.mt.fdtrunc = Trunc;
    p_.pub.filesize = &b_.filesize;
    p_.mdfd = &p_;
    p_.fdb = &b_;
    b_.filesize = (int64_t)size;
  }
  MemFd(const MemFd&) = delete;
  MemFd& operator=(const MemFd&) = delete;
  DA_FD* fd() { return &n_.p.pub; }
  DA_FDP* fdp() { return &n_.p; }
  size_t size() const { return bytes_.size(); }

 private:
  // The descriptor is the first member of a plain record that leads back
  // to its owner.
  struct Node {
    DA_FDP p;
    DA_FDB b;
    MemFd* self;
  };
  static MemFd* Of(DA_FD* fd) { return reinterpret_cast<Node*>(fd)->self; }
  static hs_int32_t Read(DA_FD* fd, void* buf, int32_t size, int64_t off, int32_t* nread) {
    MemFd* m = Of(fd);
    *nread = 0;
    if (size < 0 || off < 0) return DA_RC_INVALID;
    int64_t have = (int64_t)m->bytes_.size();
    if (off >= have) return size == 0 ? 0 : DA_RC_EOF;
    int64_t n = have - off < size ? have - off : size;
    memcpy(buf, m->bytes_.data() + off, (size_t)n);
    *nread = (int32_t)n;
    return 0;
  }
  static hs_int32_t Write(DA_FD* fd, const void* buf, int32_t size, int64_t* off) {
    MemFd* m = Of(fd);
    if (size < 0) return DA_RC_INVALID;
    int64_t at = *off < 0 ? (int64_t)m->bytes_.size() : *off;
    if (at > (int64_t)64 << 20 || size > (64 << 20)) return DA_RC_INVALID;
    if ((size_t)(at + size) > m->bytes_.size()) m->bytes_.resize((size_t)(at + size));
    memcpy(m->bytes_.data() + at, buf, (size_t)size);
    *off = at;
    m->n_.b.filesize = (int64_t)m->bytes_.size();
    return 0;
  }
  static hs_int32_t Stat(DA_FD* fd, DA_FDSTAT* st) {
    MemFd* m = Of(fd);
    memset(st, 0, sizeof *st);
    st->filesize = (int64_t)m->bytes_.size();
    st->npar = 1;
    return 0;
  }
  static hs_int32_t Trunc(DA_FD* fd, int64_t end) {
    MemFd* m = Of(fd);
    if (end < 0 || end > (int64_t)64 << 20) return DA_RC_INVALID;
    m->bytes_.resize((size_t)end);
    m->n_.b.filesize = end;
    return 0;
  }

  Node n_;
  std::vector<uint8_t> bytes_;
};

}  // namespace fuzzutil
