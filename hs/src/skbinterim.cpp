// INTERIM: the column builder of the sort-key builder, until the sort
// library is in: columns are added and the record layout is computed, but
// rows are not turned into keys (makekey answers 0x80000408) and encodings
// that need transcoding are refused.
#include <cstdlib>
#include <cstring>

#include "skb.h"

namespace {

int MakeKey(SKB_KEY*, const void*, hs_obsno_t, void*, int32_t*, int32_t*) { return SKB_RC_INVALID; }

void Destroy(SKB_KEY* skb) {
  if (skb->info.cols && skb->info.cols != &skb->defcol) free(skb->info.cols);
  memset(skb, 0, sizeof *skb);
}

int AddCol(SKB_KEY* skb, int npos, int nlng, int ntype, int order) {
  SKB_INFO* in = &skb->info;
  if (ntype == 1) {
    in->creflags |= SKB_NUMERIC;
    if (nlng < 8) in->creflags |= SKB_SHORTNUM;
  } else if (ntype == 2) {
    in->creflags |= SKB_CHAR;
  } else {
    return SKB_RC_BADCOL;
  }
  // The caller keeps to the limit; a column beyond it is refused rather
  // than written past the table.
  if (in->ncols >= in->maxcols) return SKB_RC_BADCOL;
  SKB_COL* c = &in->cols[in->ncols];
  c->npos = npos;
  c->nlng = nlng;
  c->klng = nlng;
  c->ntype = (uint8_t)ntype;
  c->order = (uint8_t)order;
  in->colkeylen += nlng;
  ++in->ncols;
  return 0;
}

int32_t Pad4(int32_t n) { return (n + 3) / 4 * 4 - n; }

int AddEnd(SKB_KEY* skb, int endflags) {
  SKB_INFO* in = &skb->info;
  in->creflags |= endflags;
  int32_t f = in->creflags;
  in->totkeylen = in->reclen = in->colkeylen;
  if (f & SKB_OBSNO) {
    in->reclen += 8;
    if (!(f & SKB_OBSOUT)) in->totkeylen += 8;
  }
  if (f & SKB_ALIGN) {
    in->keypadlen = Pad4(in->totkeylen);
    in->totkeylen += in->keypadlen;
    in->reclen += in->keypadlen;
  }
  if ((f & SKB_OBSNO) && (f & SKB_OBSOUT))
    in->obs_offset = in->totkeylen;
  else if (f & SKB_OBSNO)
    in->obs_offset = in->colkeylen;
  else
    in->obs_offset = -1;
  if (f & SKB_ROWCOPY) {
    in->data_offset = in->reclen;
    in->reclen += in->datalen;
  } else {
    in->data_offset = -1;
  }
  if (f & SKB_ALIGN) {
    in->recpadlen = Pad4(in->reclen);
    in->reclen += in->recpadlen;
  }
  skb->mt.cmp = memcmp;
  return 0;
}

}  // namespace

extern "C" {

int skbinit(SKB_KEY* skb, hs_nlsenv_t* keyenv, hs_nlsenv_t* dataenv, const unsigned char* sortseq,
            int creflags, int datalen, int maxcols) {
  memset(skb, 0, sizeof *skb);
  SKB_INFO* in = &skb->info;
  if (maxcols > 1) {
    in->cols = static_cast<SKB_COL*>(calloc((size_t)maxcols, sizeof(SKB_COL)));
    if (!in->cols) return SKB_RC_NOMEM;
  } else {
    in->cols = &skb->defcol;
  }
  in->keyenv = keyenv;
  in->dataenv = dataenv;
  in->sortseq = sortseq;
  in->creflags = creflags;
  in->datalen = datalen;
  in->maxcols = maxcols > 1 ? maxcols : 1;
  in->obs_offset = -1;
  in->data_offset = -1;
  skb->mt.destroy = Destroy;
  skb->mt.addcol = AddCol;
  skb->mt.addend = AddEnd;
  skb->mt.makekey = MakeKey;
  if (hsnlstpneeded(keyenv, dataenv)) {
    Destroy(skb);
    return SKB_RC_INVALID;
  }
  return 0;
}

}  // extern "C"
