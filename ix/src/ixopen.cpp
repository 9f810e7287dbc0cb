// The index framework, read side: ixopen, the default slots, the close and
// the key transcoder.
#include <cstdlib>
#include <cstring>
#include <new>

#include "dagcb.h"
#include "dalib.h"
#include "daopn.h"
#include "ixfw.h"
#include "ixtype.h"

extern "C" {

// Opens an index for reading and gives it a working set of operations. ixopen builds a handle
// whose slots hold the defaults, opens the index file, reads its header and lets the B-tree or
// hybrid opener, reached through ixtypetab, complete the handle. Keys can then be converted with
// ix_transcode_key, which creates the handle's pipeline on first use. ix_common_close destroys
// that pipeline before it calls the type's own close slot.
const IX_TYPETAB ixtypedefault = {ixbtrcr, ixbtrap, ixbtrof, ixhycreat,
                                  ixhyapnd, ixhyopen, ixhydynfin};
const IX_TYPETAB* ixtypetab = &ixtypedefault;

// ------------------------------------------------------------ defaults
static hs_int32_t ix_default_close(IX_INDEX_T*) { return IX_RC_FAIL; }
hs_int32_t ix_default_count(IX_INDEX_T*, void*, int64_t, int32_t*) { return IX_RC_FAIL; }
hs_int32_t ix_default_initseg(IX_INDEX_T*, IX_SEGOP_T*, int32_t, int32_t) { return IX_RC_FAIL; }
// Neither output is written, so a caller can rely on the null return alone.
void* ix_dummy_vallist(IX_INDEX_T*, int32_t, int64_t*, int32_t*) { return nullptr; }
hs_int32_t ix_dummy_minnomiss(IX_INDEX_T*, void*, int32_t, int64_t*, int64_t*) {
  return IX_RC_FAIL;
}
hs_int32_t ix_dummy_statval(IX_INDEX_T*, int32_t, void*, int32_t) { return IX_RC_FAIL; }

// Builds a range from initseg alone, so a type that replaces initseg gets ranges too. With both
// ends given, the high end is evaluated into a temporary list and ANDed into low->list: rows 2, 3,
// 7 and 3, 7, 9 leave 3 and 7. A high end that selects no row empties the list.
hs_int32_t ix_default_pnt(IX_INDEX_T* ix, IX_SEGOP_T* low, IX_SEGOP_T* high, int32_t thrno,
                          int32_t cacheseg) {
  if (!ix || !low || !high) return IX_RC_FAIL;
  if (low->value) {
    hs_int32_t rc = ix->fp.initseg(ix, low, thrno, cacheseg);
    if (rc < 0) return rc;
    if (!high->value) return 0;
    IX_SEGOP_T copy = *high;
    if (ixgetl(&copy.list) != 0) return IX_RC_NOMEM;
    rc = ix->fp.initseg(ix, &copy, thrno, cacheseg);
    // low->list may be both operand and result because ixop builds a new chain before it replaces
    // the old one.
    if (rc >= 0 && ixop(copy.list, low->list, low->list, IX_AND) != 0) rc = IX_RC_FAIL;
    ixfreel(copy.list);
    return rc;
  }
  // With the high end alone, the rows must still land in low->list, where the caller looks in the
  // other cases. The copy keeps high's own list pointer unchanged.
  if (!high->value) return 0;
  IX_SEGOP_T copy = *high;
  copy.list = low->list;
  return ix->fp.initseg(ix, &copy, thrno, cacheseg);
}

// Identity translation: byte 0x41 maps to 0x41. The table must have room for 256 bytes.
hs_int32_t ix_default_tbl(IX_INDEX_T*, unsigned char* table) {
  if (!table) return IX_RC_FAIL;
  for (int i = 0; i < 256; i++) table[i] = (unsigned char)i;
  return 0;
}
hs_int32_t ix_default_gsetpnt(IX_INDEX_T*, void*, int32_t, int32_t, void*, int32_t, int32_t,
                              hs_obsno_t) {
  return IX_RC_FAIL;
}
hs_int32_t ix_default_ggetpnt(IX_INDEX_T*, IX_BOUNDS_T*, void*, hs_obsno_t*, int32_t*) {
  return IX_RC_FAIL;
}
hs_int32_t ix_default_resynch(IX_INDEX_T*, int32_t) { return 0; }
// Succeeds with no prepared list: hy_list is cleared so that no stale pointer is left in the term.
hs_int32_t ix_default_preseg(IX_INDEX_T*, IX_SEGOP_T* term, int32_t, IX_SEGSTATS_T*) {
  if (term) term->hy_list = nullptr;
  return 0;
}
hs_int32_t ix_default_prepnt(IX_INDEX_T*, IX_SEGOP_T* low, IX_SEGOP_T*, int32_t,
                             IX_SEGSTATS_T*) {
  if (low) low->hy_list = nullptr;
  return 0;
}
hs_int32_t ix_default_preeval(IX_INDEX_T*, IX_SEGOP_T*) { return IX_RC_FAIL; }
hs_int32_t ix_default_preevalpnt(IX_INDEX_T*, IX_SEGOP_T*, IX_SEGOP_T*) { return IX_RC_FAIL; }
hs_int32_t ix_default_preevallist(IX_INDEX_T*, IX_SEGOP_T*, int32_t) { return IX_RC_FAIL; }
hs_int32_t ix_default_preevalcln(IX_INDEX_T*, void*) { return IX_RC_FAIL; }
hs_int32_t ix_default_gcount(IX_INDEX_T*, IX_SEGOP_T*, IX_SEGOP_T*, int32_t*) {
  return IX_RC_FAIL;
}
hs_int32_t ix_default_ggetlist(IX_INDEX_T*, IX_BOUNDS_T*, ix_list_t*, void*) {
  return IX_RC_FAIL;
}
hs_int32_t ix_default_gsetrng(IX_INDEX_T*, void*, int32_t, void*, int32_t, int32_t) {
  return IX_RC_FAIL;
}
hs_int32_t ix_default_ggetrng(IX_INDEX_T*, int32_t, void*, int64_t*, int64_t*, int64_t*) {
  return IX_RC_FAIL;
}
hs_int32_t ix_default_gscan(IX_INDEX_T*, IX_SEGOP_T*, IX_SEGOP_T*, IX_GSCAN*) {
  return IX_RC_FAIL;
}

// Pairs with NewIndex: memory from calloc with an object constructed in it needs an explicit
// destructor call, then free. The index file and the pipeline are not closed here; callers do that
// themselves.
void ixfreeindex(IX_INDEX_T* ix) {
  if (!ix) return;
  ix->~IX_INDEX_T();
  free(ix);
}

}  // extern "C"

namespace {

// The object is constructed in place because its once flag needs a real constructor, which zeroed
// memory does not replace.
IX_INDEX_T* NewIndex() {
  void* mem = calloc(1, sizeof(IX_INDEX_T));
  if (!mem) return nullptr;
  IX_INDEX_T* ix = new (mem) IX_INDEX_T{};
  IX_INDEXFP_T* f = &ix->fp;
  f->close = ix_default_close;
  f->count = ix_default_count;
  f->initseg = ix_default_initseg;
  f->vallist = ix_dummy_vallist;
  f->minnomiss = ix_dummy_minnomiss;
  f->statval = ix_dummy_statval;
  f->pnt = ix_default_pnt;
  f->trntbl = ix_default_tbl;
  f->gsetpnt = ix_default_gsetpnt;
  f->ggetpnt = ix_default_ggetpnt;
  f->resynch = ix_default_resynch;
  f->preseg = ix_default_preseg;
  f->prepnt = ix_default_prepnt;
  f->preeval = ix_default_preeval;
  f->preevalpnt = ix_default_preevalpnt;
  f->preevallist = ix_default_preevallist;
  f->preevalcln = ix_default_preevalcln;
  f->gcount = ix_default_gcount;
  f->ggetlist = ix_default_ggetlist;
  f->gsetrng = ix_default_gsetrng;
  f->ggetrng = ix_default_ggetrng;
  f->gscan = ix_default_gscan;
  return ix;
}

void MakePipeline(IX_INDEX_T* ix) {
  // Set first so that each early return leaves an error behind. As this runs once per handle, that
  // status stays and later keys fail without another try.
  ix->transrc = IX_RC_NOMEM;
  hs_nlsenv_t* tab = ix->fid ? ix->fid->nlsenv : nullptr;
  if (!ix->targenv || !tab) return;
  hs_qknlsext_t h = hsnlshandle();
  if (!h || !h->pipelineCreate) return;
  ix->transpipeh = h->pipelineCreate(h, ix->targenv->encoding, tab->encoding, nullptr, 0);
  if (ix->transpipeh) ix->transrc = 0;
}

}  // namespace

extern "C" {

hs_int32_t ixopen(DA_FID* fid, U_SNAME* name, ix_openopt_t options, int32_t max_whthreads,
                  hs_nlsenv_t* targenv, IX_INDEX_T** handle) {
  // A trap takes over the whole call, before the handle argument is checked or cleared.
  if (fid && fid->ixtrap) {
    const ix_trap_t* t = (const ix_trap_t*)fid->ixtrap;
    if (!t->ixopen) return IX_RC_FAIL;
    return t->ixopen(fid, name, options, max_whthreads, targenv, handle);
  }
  if (!handle) return IX_RC_FAIL;
  *handle = nullptr;
  if (!fid || !name) return IX_RC_FAIL;
  IX_INDEX_T* ix = NewIndex();
  if (!ix) return IX_RC_NOMEM;
  uint32_t oflags = DA_IO_NODIRTY | (options & IX_OO_PASS);
  oflags |= (options & IX_OO_GLOBAL) ? DA_IO_AUX : 0x40u;
  DA_FIDMT* mt = &fid->head.mt;
  if (mt->setshare) {
    // The read share covers the open, the header read and the type's opener; each exit after this
    // succeeds clears it.
    hs_int32_t rc = mt->setshare(fid, DA_SHRREAD);
    if (rc != 0) {
      ixfreeindex(ix);
      return rc;
    }
  }
  DA_IDX* iid = nullptr;
  hs_int32_t rc = mt->openidx ? mt->openidx(fid, name, oflags, &iid) : IX_RC_FAIL;
  if (rc < 0 || !iid) {
    if (mt->setshare) mt->setshare(fid, DA_SHRCLEAR);
    ixfreeindex(ix);
    // A success status without an index still has to be reported as a failure.
    return rc < 0 ? rc : IX_RC_FAIL;
  }
  ix->fid = fid;
  ix->targenv = targenv;
  ix->needs_xcoding = 0;
  ix->transpipeh = nullptr;
  ix->skbp = iid->skb;
  ix->iid = iid;
  if (targenv && ix->skbp && (ix->skbp->info.creflags & SKB_CHAR) && fid->nlsenv)
    ix->needs_xcoding = hsnlstpneeded(targenv, fid->nlsenv);
  IX_HEADER_D hdr;
  memset(&hdr, 0, sizeof hdr);
  int32_t got = DAPREAD(iid, &hdr, (int32_t)sizeof hdr, 0);
  // A failed read gives a negative count, so it is reported as IX_RC_SHORT as well.
  if (got < (int32_t)sizeof hdr) {
    rc = IX_RC_SHORT;
  } else if (hdr.version != IX_VERSION) {
    rc = IX_RC_VERSION;
  } else if (hdr.type == IX_CONTINUOUS || hdr.type == IX_GLOBAL_BTREE) {
    rc = ixtypetab->btrof(ix, &hdr, iid);
  } else if (hdr.type == IX_HYBRID) {
    rc = ixtypetab->hyopen(fid, name, options, ix, &hdr, iid, max_whthreads);
  } else {
    rc = IX_RC_INVALID;
  }
  if (rc < 0) {
    // The local iid is used for the close, since ix is already gone by then.
    ixfreeindex(ix);
    if (iid->mt.closeidx) iid->mt.closeidx(iid, DA_IDXIGNORE);
  } else {
    *handle = ix;
    // The handle is already set: a caller that gets IX_RC_DIRTY holds an open index and must close
    // it.
    if (hdr.state == IX_DIRTY) rc = IX_RC_DIRTY;
  }
  if (mt->setshare) mt->setshare(fid, DA_SHRCLEAR);
  return rc;
}

hs_int32_t ix_common_close(IX_INDEX_T* ix) {
  if (!ix) return IX_RC_FAIL;
  // Done before the close slot, after which ix is not touched. Clearing the pointer prevents a
  // second destroy if the close fails and is called again. The once flag is not reset, so no key
  // may be transcoded after this.
  if (ix->transpipeh) {
    ix->transpipeh->gen.destroy(ix->transpipeh);
    ix->transpipeh = nullptr;
  }
  return ix->fp.close(ix);
}

hs_int32_t ix_transcode_key(IX_INDEX_T* ix, const void* key, int32_t keylen, void* transbuf,
                            int32_t* translen) {
  if (!ix || !ix->skbp || !key || !transbuf || !translen) return IX_RC_FAIL;
  const SKB_INFO* in = &ix->skbp->info;
  int32_t klen = in->colkeylen;
  // On entry *translen is the buffer's capacity; on success it becomes the full key length.
  if (*translen < klen) return IX_RC_NOMEM;
  // Threads sharing the handle wait here until one of them has made the pipeline.
  std::call_once(ix->transonce, MakePipeline, ix);
  if (ix->transrc != 0) return ix->transrc;
  char* out = (char*)transbuf;
  if (in->dataenv && in->dataenv->nls_blankfill)
    in->dataenv->nls_blankfill(in->dataenv, out, klen);
  else
    memset(out, ' ', (size_t)klen);
  const unsigned char* src = (const unsigned char*)key;
  int64_t pos = 0;
  for (int32_t i = 0; i < in->ncols; i++) {
    const SKB_COL* c = &in->cols[i];
    int64_t n = c->nlng;
    // Each column must lie inside both the defined key length and the bytes the caller passed.
    if (n < 0 || pos + n > klen || pos + n > keylen) return IX_RC_FAIL;
    if (c->ntype == SKB_TCHAR) {
      // The trailing blanks are the pad, already in place in the target's
      // encoding: only the value is transcoded, so that a value whose
      // characters grow still fits the column.
      int64_t vlen = n;
      while (vlen > 0 && src[pos + vlen - 1] == 0x20) vlen--;
      size_t used = 0;
      if (vlen > 0) {
        // The output room is the full column width: four Latin-1 bytes that become five in UTF-8
        // fit a column of ten, and five pad blanks remain.
        QKStatus st = ix->transpipeh->Transcode(ix->transpipeh, src + pos, (size_t)vlen,
                                                out + pos, (size_t)n, &used, nullptr);
        // Characters without a mapping do not fail the key.
        if ((st != QK_RC_OK && st != QK_RC_NOMAP) || used > (size_t)n) return IX_RC_FAIL;
      }
    } else {
      memcpy(out + pos, src + pos, (size_t)n);
    }
    // Advances by the column width, not by the bytes written, so columns keep their offsets: after
    // one of 8 bytes the next starts at 8.
    pos += n;
  }
  *translen = klen;
  return 0;
}

}  // extern "C"
