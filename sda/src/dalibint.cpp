// Interim: the least of a library that the table control block uses, until
// the libraries' own private block takes its place: the directory, the
// metadata and data path lists, the list of control blocks and the
// library's random stream.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "dafcbint.h"
#include "darc.h"

struct DA_LIBP {
  DA_PATHINFO lib;
  int32_t nummeta;
  DA_PATHINFO* meta;
  int32_t numdata;
  DA_PATHINFO* data;
  DA_LIST fcbs;
  uint32_t ranpath;
};

namespace {

hs_int32_t Paths(const char* dir, const char* text, int32_t* n, DA_PATHINFO** v) {
  if (text && *text) return daparsp((int32_t)strlen(text), text, 0, n, v);
  return daaddpv(dir, (int32_t)strlen(dir), n, v);
}

}  // namespace

extern "C" {

hs_int32_t dalibmk(const char* dir, const char* metapaths, const char* datapaths, DA_LIBP** out) {
  if (!dir || !*dir || !out) return DA_RC_INVALID;
  *out = nullptr;
  DA_LIBP* lp = (DA_LIBP*)calloc(1, sizeof(DA_LIBP));
  if (!lp) return DA_RC_NOMEM;
  lp->fcbs.next = lp->fcbs.prev = &lp->fcbs;
  lp->ranpath = (uint32_t)getpid() ^ (uint32_t)time(nullptr);
  hs_int32_t rc = dasavpi(&lp->lib, dir, (int32_t)strlen(dir));
  // The metadata list starts with the library directory.
  if (rc == 0) rc = daaddpv(dir, (int32_t)strlen(dir), &lp->nummeta, &lp->meta);
  if (rc == 0 && metapaths && *metapaths)
    rc = daparsp((int32_t)strlen(metapaths), metapaths, 0, &lp->nummeta, &lp->meta);
  if (rc == 0) rc = Paths(dir, datapaths, &lp->numdata, &lp->data);
  if (rc < 0) {
    dalibfree(lp);
    return rc;
  }
  *out = lp;
  return 0;
}

void dalibfree(DA_LIBP* lp) {
  if (!lp) return;
  free(lp->lib.path);
  dafrepv(lp->nummeta, lp->meta);
  dafrepv(lp->numdata, lp->data);
  free(lp);
}

DA_PATHINFO* dalibdir(DA_LIBP* lp) { return &lp->lib; }
char* dalibpath(DA_LIBP* lp) { return lp->lib.path; }

void dalibmeta(DA_LIBP* lp, int32_t* n, DA_PATHINFO** v) {
  *n = lp->nummeta;
  *v = lp->meta;
}

void dalibdata(DA_LIBP* lp, int32_t* n, DA_PATHINFO** v) {
  *n = lp->numdata;
  *v = lp->data;
}

DA_LIST* dalibfcbs(DA_LIBP* lp) { return &lp->fcbs; }

int32_t dalibranpath(DA_LIBP* lp, int32_t n) {
  if (n < 2) return 0;
  lp->ranpath = lp->ranpath * 1103515245u + 12345u;
  return (int32_t)((lp->ranpath >> 8) % (uint32_t)n);
}

// No open-table records are kept here yet: nothing refers to the block.
void dalibinval(DA_LIBP*, DA_FCB*) {}

}  // extern "C"
