// A socket message of one buffer with room for descriptors passed along
// (SCM_RIGHTS): the parent's init packet carries its client's socket so.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <cstring>

// Makes `msg` a message of the `len` bytes at `buf` (through `iov`), with
// the control buffer `ctl` of `ctllen` bytes (none when 0).
inline void hsfdmsg(struct msghdr* msg, struct iovec* iov, void* buf, size_t len, void* ctl, size_t ctllen) {
  iov->iov_base = buf;
  iov->iov_len = len;
  memset(msg, 0, sizeof *msg);
  msg->msg_iov = iov;
  msg->msg_iovlen = 1;
  msg->msg_control = ctllen > 0 ? ctl : nullptr;
  msg->msg_controllen = ctllen;
}
