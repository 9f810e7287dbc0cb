// Request framing and dispatch: the fuzzer's bytes as the request stream
// of a connection, served by a real client thread (its own master) over a
// socket pair with the program's request table.  The replies are read and
// dropped; at the end of the stream the thread must end the connection and
// give its block back.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

#include "dagcb.h"
#include "fuzzutil.h"
#include "hs.h"
#include "qvgcb.h"
#include "qvzul.h"
#include "vv.h"

namespace request_fuzz {

QVDGCB* g_tmpl = nullptr;

int Blocks() {
  pthread_mutex_lock(&QVDGCBLOCK);
  int n = QVDGCBCNT;
  pthread_mutex_unlock(&QVDGCBLOCK);
  return n;
}

}  // namespace request_fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace request_fuzz;
  fuzzutil::QuietStdout();
  signal(SIGPIPE, SIG_IGN);
  if (hsgblinit() != 0 || vvinit() != 0) abort();
  if (dainit() != 0) abort();
  datrace(0);
  QVDRECORD = 1;
  g_tmpl = qvalgcb();
  memcpy(g_tmpl->eye, "QVGC", 4);
  g_tmpl->master = g_tmpl;
  if (qvinit(g_tmpl) != 0) abort();
  snprintf(g_tmpl->title, sizeof g_tmpl->title, "%s", "RYXOBASE");
  memcpy(g_tmpl->user, "FUZZ    ", 9);
  memcpy(g_tmpl->group, "STAFF   ", 9);
  g_tmpl->minportno = g_tmpl->maxportno = -1;
  g_tmpl->haltstep = g_tmpl->haltmid = -1;
  pthread_mutex_lock(&QVDGCBLOCK);
  hslinstail(&QVDGCBLIST, &g_tmpl->list);
  ++QVDGCBCNT;
  pthread_mutex_unlock(&QVDGCBLOCK);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace request_fuzz;
  if (size > 256 * 1024) return 0;
  int base = Blocks();
  QVDGCB* g = nullptr;
  if (qvnewgcb(g_tmpl, nullptr, &g) != 0 || g == nullptr) abort();
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
  g->cs_zul = sv[0];
  if (qvnewst(g) != 0) abort();
  int peer = sv[1];
  fuzzutil::Converse(peer, data, size);
  close(peer);
  // The thread frees its block once the connection has ended.
  for (int i = 0; Blocks() != base; i++) {
    if (i > 20000) {
      fprintf(stderr, "request: the connection's block was not given back\n");
      abort();
    }
    usleep(100);
  }
  return 0;
}
