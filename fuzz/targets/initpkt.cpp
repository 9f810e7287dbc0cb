// The init packet of the parent and the user token in it: the packet read
// from a stream of arbitrary bytes (cut short, other length words), then
// the token's user, group and special byte read as start-up reads them,
// and the owner-field reader over the same bytes.
#include <sys/socket.h>

#include "ac.h"
#include "fuzzutil.h"
#include "qvmain.h"
#include "qvproto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
  if (size > 0 && write(sv[0], data, size) != (ssize_t)size) abort();
  shutdown(sv[0], SHUT_WR);
  SERVER_PROXY_COMM pkt;
  int err = 0;
  int r = qv::ReadInitPacket(sv[1], -1, &pkt, &err);
  close(sv[0]);
  close(sv[1]);
  if (r != 0 && r != 1 && r != 2) abort();
  PSTOKEN tok;
  memset(&tok, 0, sizeof tok);
  if (r == 0) {
    if (pkt.osuser[sizeof pkt.osuser - 1] != '\0') abort();
    memcpy(&tok, pkt.token, sizeof pkt.token < sizeof tok ? sizeof pkt.token : sizeof tok);
  } else {
    memcpy(&tok, data, size < sizeof tok ? size : sizeof tok);
  }
  char user[9] = {}, group[9] = {};
  int special = -1;
  acupdcr(&tok, user);
  acupdcg(&tok, group);
  acupspc(&tok, &special);
  PLAIN_PSTOKEN plain;
  actokplain(&tok, &plain);
  // A stored owner field: the same bytes, any length up to 256.
  fuzzutil::Buf own(size < 256 ? size : 256, data);
  char out[256];
  int32_t len = (int32_t)sizeof out;
  if (acupdcl(reinterpret_cast<const char*>(own.data()), (int32_t)own.size(), out, &len) == 0 &&
      (len < 0 || len > 8))
    abort();
  return 0;
}
