// Interim sort driver until the external and parallel sorts are built:
// srppsort takes the whole input into memory, sorts it in one bin and hands
// it to the store callback through the in-memory run function; srranplace
// draws and advances the placement seed.  No spill files, no threads.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dahelp.h"
#include "srfile.h"

namespace {

// Records asked of the fill callback per call (about 64 KiB of them).
int FillCount(int64_t reclen) {
  int64_t n = 65536 / reclen;
  return n < 1 ? 1 : (int)n;
}

bool Stopped(const int* interrupt) {
  return interrupt && __atomic_load_n(interrupt, __ATOMIC_RELAXED) != 0;
}

}  // namespace

extern "C" {

void srranplace(SR_PARMS* parms) {
  if (!parms) return;
  if (parms->flags & SR_RANPLACE) {
    parms->ranplace++;
  } else {
    parms->ranplace = dagenranseq(0xFFFF);
    parms->flags |= SR_RANPLACE;
  }
}

int srppsort(SR_PARMS* parms, sr_fillfp_t fillbin, void* fill_data, sr_storefp_t store,
             void* store_data, int* interrupt) {
  if (!parms || !fillbin || !store) return SR_RC_BADREQ;
  SKB_KEY plain;
  SKB_KEY* skb = parms->skb;
  if (!skb) {
    int64_t len = (int64_t)parms->key_size + parms->aux_size;
    if (parms->key_size < 0 || parms->aux_size < 0 || len < 1 || len > INT32_MAX)
      return SR_RC_BADREQ;
    skbmeminit(&plain, parms->key_size, (int32_t)len);
    skb = &plain;
  }
  int64_t reclen = skb->info.reclen;
  if (reclen < 1) return SR_RC_BADREQ;
  int chunk = FillCount(reclen);
  char* buf = nullptr;
  int64_t cap = 0;  // records
  int64_t count = 0;
  int rc = 0;
  for (;;) {
    if (Stopped(interrupt)) {
      rc = SR_RC_STOPPED;
      break;
    }
    if (count + chunk > cap) {
      int64_t ncap = cap ? cap * 2 : chunk;
      if (ncap < count + chunk) ncap = count + chunk;
      if (ncap > INT_MAX || ncap > (int64_t)(SIZE_MAX / 2) / reclen) {
        rc = SR_RC_NOMEM;
        break;
      }
      char* nb = (char*)realloc(buf, (size_t)(ncap * reclen));
      if (!nb) {
        rc = SR_RC_NOMEM;
        break;
      }
      buf = nb;
      cap = ncap;
    }
    int n = chunk;
    int r = fillbin(buf + count * reclen, &n, fill_data);
    if (n < 0 || n > chunk) {
      rc = SR_RC_BADREQ;
      break;
    }
    if (n == 0) {
      // 0 with no records counts as the end too.
      if (r < 0) rc = r;
      else if (r > 1) rc = SR_RC_FILLBAD;
      break;
    }
    if (r != 0 && r != 1) {
      rc = r;
      break;
    }
    count += n;
  }
  if (rc == 0 && count > 1) rc = srhsort(skb, buf, (int)count, interrupt);
  if (rc == 0 && Stopped(interrupt)) rc = SR_RC_STOPPED;
  if (rc == 0) {
    SR_RUNDATA rd;
    rd.rec_len = (int32_t)reclen;
    rd.n_recs = (int32_t)count;
    rd.buf = buf;
    rd.tree = nullptr;
    rc = store(sor_read_run_buf, &rd, store_data);
  }
  free(buf);
  return rc;
}

}  // extern "C"
