// The operator port's frame reader and command dispatch: a valid operator
// token (the first byte's low bit makes the operator special), then the
// fuzzer's bytes as the stream of request frames, served by a real operator
// thread over a socket pair, with no client connections in the process
// (the record-level server's view).  The replies are read and dropped; the
// thread must end at the end of the stream and give its block back.
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "ac.h"
#include "dagcb.h"
#include "fuzzutil.h"
#include "hs.h"
#include "hsnls.h"
#include "qvgcb.h"
#include "qvoper.h"
#include "zcrypt.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzutil::QuietStdout();
  hsgblinit();
  if (HSGCB->nlsgcb == nullptr && hsnlsinit() != 0) abort();
  if (dainit() != 0) abort();
  datrace(0);
  QVDRECORD = 1;
  if (pthread_key_create(&QVDOPKEY, qvopexit) != 0) abort();
  QVDOPKEYMADE = 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::Input in{data, size};
  int special = (in.Byte() & 1) ? 0xff : 0;
  if (in.n > 256 * 1024) return 0;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
  // The token: user OPER, group STAFF and the special byte.
  unsigned char tok[28] = {};
  memcpy(tok, "OPER    STAFF   ", 16);
  tok[16] = (unsigned char)special;
  if (zncrypt(tok, 17, (int)sizeof tok) != 0) abort();
  QV_OTCB* otcb = static_cast<QV_OTCB*>(calloc(1, sizeof(QV_OTCB)));
  otcb->ocs = sv[0];
  pthread_t thr;
  if (pthread_create(&thr, nullptr, OperThread, otcb) != 0) abort();
  // Write what fits while reading the replies, so that neither side blocks.
  int peer = sv[1];
  std::string stream(reinterpret_cast<const char*>(tok), sizeof tok);
  stream.append(reinterpret_cast<const char*>(in.p), in.n);
  fuzzutil::Converse(peer, stream.data(), stream.size());
  pthread_join(thr, nullptr);
  close(peer);
  return 0;
}
