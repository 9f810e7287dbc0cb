// A cluster's global index built from its members' indexes: each member
// index is read in key order through its key-range cursor, its rows are
// renumbered into the cluster's numbering, and the record merge turns the
// members' streams into one ascending stream for the global index's
// sorted add.
//
// Locking: none of its own; the member indexes and the merge belong to the
// calling thread (the merge may run a thread of its own, which calls the
// member readers).
#include <cstdlib>
#include <cstring>

#include "ixbld.h"
#include "ixbtp.h"
#include "sr.h"

namespace {

const int32_t kFill = 32768;  // bytes of keys per member fill and per merge block

}  // namespace

// The read context of one member.
struct cdreadcb_t {
  IX_INDEX_T* indx_p;
  int64_t obs_offset;
  char* recbuf;
  char* keybuf;
  hs_obsno_t* obsbuf;
  int32_t maxkeys;
  int32_t nkeys;
  int32_t curkey;
  int32_t keylen;
};

extern "C" {

int ixcdreadbin(void* readcb, char** rec) {
  cdreadcb_t* cb = (cdreadcb_t*)readcb;
  if (!cb || !rec) return IX_RC_FAIL;
  if (cb->curkey >= cb->nkeys) {
    int32_t n = cb->maxkeys;
    hs_int32_t rc = cb->indx_p->fp.ggetpnt(cb->indx_p, nullptr, cb->keybuf, cb->obsbuf, &n);
    if (rc != 0) return rc < 0 ? rc : IX_RC_FAIL;
    if (n <= 0) return 0;
    if (n > cb->maxkeys) return IX_RC_FAIL;
    cb->nkeys = n;
    cb->curkey = 0;
  }
  int32_t i = cb->curkey++;
  memcpy(cb->recbuf, cb->keybuf + (size_t)i * (size_t)cb->keylen, (size_t)cb->keylen);
  ixbt_put_be(cb->obsbuf[i] + cb->obs_offset, (unsigned char*)cb->recbuf + cb->keylen);
  *rec = cb->recbuf;
  return cb->keylen + 8;
}

hs_int32_t ixcdapnd(IX_FILE_T* index_handle, U_SNAME* mbr_idxnm, DA_FID** ds_fid,
                    const hs_obsno_t* start_obsno, int nmembers) {
  if (nmembers <= 0) return IX_RC_FAIL;
  if (!index_handle || !index_handle->ix_private || !mbr_idxnm || !ds_fid || !start_obsno)
    return IX_RC_FAIL;
  IX_COMMON_T* c = index_handle->ix_private;
  if (!c->skbp) return IX_RC_FAIL;
  int32_t keylen = c->skbp->info.colkeylen;
  if (keylen <= 0 || keylen > kFill - 8) return IX_RC_FAIL;
  int32_t reclen = keylen + 8;
  cdreadcb_t* cbs = (cdreadcb_t*)calloc((size_t)nmembers, sizeof(cdreadcb_t));
  if (!cbs) return IX_RC_NOMEM;
  hs_int32_t rc = 0;
  SR_SFILE* list = nullptr;
  TREEHEAD* merge = nullptr;
  char* mergebuf = nullptr;
  int interrupt = 0;
  for (int m = 0; m < nmembers && rc == 0; m++) {
    cdreadcb_t* cb = &cbs[m];
    hs_int32_t orc = ixopen(ds_fid[m], mbr_idxnm, 0, 1, nullptr, &cb->indx_p);
    if (orc < 0 || !cb->indx_p) {
      cb->indx_p = nullptr;
      rc = orc < 0 ? orc : IX_RC_FAIL;
      break;
    }
    if (!cb->indx_p->skbp || cb->indx_p->skbp->info.colkeylen != keylen) {
      rc = IX_RC_FAIL;  // not an index of the same key
      break;
    }
    cb->keylen = keylen;
    cb->maxkeys = kFill / keylen;
    cb->obs_offset = start_obsno[m] - 1;
    cb->recbuf = (char*)malloc((size_t)reclen);
    cb->keybuf = (char*)malloc((size_t)kFill);
    cb->obsbuf = (hs_obsno_t*)malloc(sizeof(hs_obsno_t) * (size_t)cb->maxkeys);
    if (!cb->recbuf || !cb->keybuf || !cb->obsbuf) {
      rc = IX_RC_NOMEM;
      break;
    }
    rc = cb->indx_p->fp.gsetpnt(cb->indx_p, nullptr, IX_GE, keylen, nullptr, IX_LE, keylen, 0);
  }
  if (rc == 0) {
    list = sr_init_flist();
    if (!list) rc = IX_RC_NOMEM;
    // Nodes go to the front: the last member first.
    for (int m = nmembers; rc == 0 && m-- > 0;)
      if (srgfil(list, &cbs[m]) != 0) rc = IX_RC_NOMEM;
  }
  if (rc == 0 && !(mergebuf = (char*)malloc((size_t)kFill))) rc = IX_RC_NOMEM;
  if (rc == 0) {
    SR_PARMS p;
    memset(&p, 0, sizeof p);
    p.key_size = reclen;
    p.aux_size = 0;
    p.interrupt = &interrupt;
    merge = sor_init_merge(&p, list, ixcdreadbin);
    if (!merge) rc = SR_RC_MERGE;
  }
  if (rc == 0) {
    IX_SORTCRE sc;
    memset(&sc, 0, sizeof sc);
    sc.fp = index_handle;
    sc.unique = (c->options & IX_OPT_UNIQUE) ? 1 : 0;
    sc.keylen = keylen;
    sc.skb = c->skbp;
    SR_RUNDATA rd;
    rd.rec_len = reclen;
    rd.n_recs = kFill / reclen;
    rd.buf = mergebuf;
    rd.tree = merge;
    for (;;) {
      char* loc = nullptr;
      int n = 0;
      rc = sor_read_run_file(&loc, &n, &rd);
      if (rc != 0 || n <= 0) break;
      rc = index_handle->fp.srtadd(&sc, loc, 0, n);
      if (rc != 0) break;
    }
  }
  // The merge (and any thread of it) ends before its readers go.
  if (merge) sor_term_merge(merge);
  for (int m = 0; m < nmembers; m++) {
    if (cbs[m].indx_p) ix_common_close(cbs[m].indx_p);
    free(cbs[m].recbuf);
    free(cbs[m].keybuf);
    free(cbs[m].obsbuf);
  }
  if (list) {
    SR_SFILE* n = list->next;
    while (n) {
      SR_SFILE* next = n->next;
      free(n);
      n = next;
    }
    free(list);
  }
  free(mergebuf);
  free(cbs);
  return rc;
}

}  // extern "C"
