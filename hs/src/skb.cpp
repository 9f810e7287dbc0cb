// The sort-key builder: column builders (skbinit) and plain builders
// (skbmeminit), their layout, key making, key filling and missing tests.
#include "skb.h"

#include <endian.h>

#include <cstdlib>
#include <cstring>

#include "hsnum.h"

namespace {

// True when the top 16 bits are all ones. Negative infinity starts with 0xFFF0, so it does not
// match.
bool TopMissing(double d) {
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  return (bits >> 48) == 0xFFFF;
}

// A numeric key slot of n bytes (1..8), read as an ascending column.
bool NumKeyMissing(const unsigned char* key, int n) {
  unsigned char tmp[8];
  memcpy(tmp, key, (size_t)n);
  hsrsdbl(tmp, n);
  double d = 0.0;
  hsrftrc(tmp, n, &d);
  return TopMissing(d);
}

bool AllBlanks(const unsigned char* p, int n) {
  for (int i = 0; i < n; i++)
    if (p[i] != 0x20) return false;
  return true;
}

// These stubs fill method slots a builder does not support, so a call through the slot answers
// SKB_RC_INVALID.
int skb_invalid_addcol(SKB_KEY*, int, int, int, int) { return SKB_RC_INVALID; }
int skb_invalid_addend(SKB_KEY*, int) { return SKB_RC_INVALID; }
int skb_invalid_makekey(SKB_KEY*, const void*, hs_obsno_t, void*, int*, int*) {
  return SKB_RC_INVALID;
}
int skb_invalid_extractkey(SKB_KEY*, const void*, int, void*) { return SKB_RC_INVALID; }

// Frees the column table only when it came from calloc; a table of one column is defcol, inside
// the builder itself. The final memset clears the method slots too, so the builder needs a new
// init before it is used again.
void skb_destroy(SKB_KEY* skb) {
  if (!skb) return;
  SKB_INFO* in = &skb->info;
  if (in->cols && in->cols != &skb->defcol) free(in->cols);
  // The builder holds the only reference to its pipeline.
  if (in->tktph) in->tktph->gen.destroy(in->tktph);
  memset(skb, 0, sizeof *skb);
}

// Nothing to release: skbmeminit allocates nothing and points cols at defcol.
void skb_memdestroy(SKB_KEY*) {}

// Appends one column; key slots follow each other in the order of these calls. nlng is the length
// in the row and klng the length in the key, which differ only for transcoded character columns.
int skb_addcol(SKB_KEY* skb, int npos, int nlng, int ntype, int order) {
  SKB_INFO* in = &skb->info;
  if (in->ncols >= in->maxcols || npos < 0 || nlng < 1) return SKB_RC_COLUMN;
  int32_t klng = nlng;
  if (ntype == SKB_TNUM) {
    if (nlng > 8) return SKB_RC_COLUMN;
    in->creflags |= SKB_NUMERIC;
    if (nlng < 8) in->creflags |= SKB_SHORTNUM;
  } else if (ntype == SKB_TCHAR) {
    in->creflags |= SKB_CHAR;
    if (in->tktph) {
      size_t out = 0;
      // Transcoding can lengthen a value, so the slot is sized for the longest output nlng bytes
      // can give.
      QKStatus st = in->tknls->maxOutputLength(in->tknls, in->dataenv->encoding, 0, (size_t)nlng,
                                               in->keyenv->encoding, &out);
      if (st != QK_RC_OK || out < 1 || out > (size_t)INT32_MAX) return SKB_RC_COLUMN;
      klng = (int32_t)out;
    }
  } else {
    return SKB_RC_COLUMN;
  }
  // Added in 64 bits, so that an overflowing key length is refused and does not wrap.
  if ((int64_t)in->colkeylen + klng > INT32_MAX) return SKB_RC_COLUMN;
  SKB_COL* c = &in->cols[in->ncols];
  c->npos = npos;
  c->nlng = nlng;
  c->klng = klng;
  c->ntype = (unsigned char)ntype;
  c->order = (unsigned char)order;
  in->colkeylen += klng;
  in->ncols++;
  return 0;
}

// Bytes needed to reach a multiple of 4: 13 gives 16 - 13 = 3, and 16 gives 0.
int Round4(int64_t v) { return (int)((v + 3) / 4 * 4 - v); }

// Steps 8 bytes at a time, so it fits only keys whose columns are all full-width numerics;
// skb_addend picks it just for those.
int skb_ismiss_numeric(SKB_KEY* skb, const void* key) {
  const unsigned char* p = (const unsigned char*)key;
  for (int32_t off = 0; off + 8 <= skb->info.colkeylen; off += 8)
    if (!NumKeyMissing(p + off, 8)) return 0;
  return 1;
}

// Character slots are adjacent, so one scan over the column bytes covers all columns.
int skb_ismiss_char(SKB_KEY* skb, const void* key) {
  return AllBlanks((const unsigned char*)key, skb->info.colkeylen) ? 1 : 0;
}

int skb_ismiss_mixed(SKB_KEY* skb, const void* key) {
  const unsigned char* p = (const unsigned char*)key;
  const SKB_INFO* in = &skb->info;
  for (int32_t i = 0; i < in->ncols; i++) {
    const SKB_COL* c = &in->cols[i];
    bool miss = c->ntype == SKB_TNUM ? NumKeyMissing(p, c->klng > 8 ? 8 : c->klng)
                                     : AllBlanks(p, c->klng);
    if (!miss) return 0;
    p += c->klng;
  }
  return 1;
}

// Fixes the layout once all columns are added. tot is the part that is compared, rec the whole
// record. With 13 column bytes, SKB_OBSNO, SKB_ALIGN and a row copy of 30 bytes, tot is 21, padded
// to 24; the observation number sits at 13, the row at 24, and rec goes from 54 to 56. Adding
// SKB_OBSOUT makes tot 16 and puts the number at 16, behind the key.
int skb_addend(SKB_KEY* skb, int endflags) {
  SKB_INFO* in = &skb->info;
  in->creflags |= endflags;
  int32_t f = in->creflags;
  int64_t tot = in->colkeylen;
  int64_t rec = in->colkeylen;
  if (f & SKB_OBSNO) {
    rec += 8;
    if (!(f & SKB_OBSOUT)) tot += 8;
  }
  in->keypadlen = 0;
  if (f & SKB_ALIGN) {
    in->keypadlen = Round4(tot);
    tot += in->keypadlen;
    rec += in->keypadlen;
  }
  if ((f & SKB_OBSNO) && (f & SKB_OBSOUT))
    in->obs_offset = (int32_t)tot;
  else if (f & SKB_OBSNO)
    in->obs_offset = in->colkeylen;
  else
    in->obs_offset = -1;
  in->data_offset = -1;
  if (f & SKB_ROWCOPY) {
    in->data_offset = (int32_t)rec;
    rec += in->datalen;
  }
  in->recpadlen = 0;
  if (f & SKB_ALIGN) {
    in->recpadlen = Round4(rec);
    rec += in->recpadlen;
  }
  // The sums are kept in 64 bits up to here, so an oversized record is caught before the lengths
  // are stored.
  if (rec > INT32_MAX) return SKB_RC_INVALID;
  in->totkeylen = (int32_t)tot;
  in->reclen = (int32_t)rec;
  skb->mt.cmp = memcmp;
  // Short numerics also take the mixed test, since it walks the columns by their own slot lengths.
  if ((f & SKB_NUMERIC) && (f & SKB_CHAR))
    skb->mt.ismissing = skb_ismiss_mixed;
  else if (f & SKB_CHAR)
    skb->mt.ismissing = skb_ismiss_char;
  else if (f & SKB_SHORTNUM)
    skb->mt.ismissing = skb_ismiss_mixed;
  else
    skb->mt.ismissing = skb_ismiss_numeric;
  return 0;
}

// One character column into its key slot; false when transcoding failed.
bool CharSlot(const SKB_INFO* in, const SKB_COL* c, const unsigned char* src, unsigned char* slot) {
  // Without a pipeline klng equals nlng, so the copy fills the slot exactly.
  if (!in->tktph) {
    memcpy(slot, src, (size_t)c->nlng);
  } else {
    // Trailing blanks are left out of the transcoding and put back as blanks of the key encoding;
    // an all-blank value skips the transcoder and leaves out at 0.
    int32_t vlen = c->nlng;
    while (vlen > 0 && src[vlen - 1] == 0x20) vlen--;
    size_t out = 0;
    if (vlen > 0) {
      QKStatus st = in->tktph->Transcode(in->tktph, src, (size_t)vlen, slot, (size_t)c->klng, &out,
                                         nullptr);
      // A character with no mapping does not fail the key; other errors do.
      if ((st != QK_RC_OK && st != QK_RC_NOMAP) || out > (size_t)c->klng) return false;
    }
    if ((int32_t)out < c->klng)
      in->keyenv->nls_blankfill(in->keyenv, (char*)slot + out, c->klng - (int32_t)out);
  }
  // Applied after the blank fill, so that padding is translated like the value's own bytes.
  if (in->sortseq)
    for (int32_t i = 0; i < c->klng; i++) slot[i] = in->sortseq[slot[i]];
  return true;
}

// Builds one record at index *nkeyrec, using the offsets skb_addend computed. The count advances
// only on success, so after a failed column the next call writes over the same place.
int skb_makekey(SKB_KEY* skb, const void* row, hs_obsno_t obsno, void* keybuf, int* nkeyrec,
                int* missing) {
  const SKB_INFO* in = &skb->info;
  const unsigned char* r = (const unsigned char*)row;
  unsigned char* rec = (unsigned char*)keybuf + (int64_t)*nkeyrec * in->reclen;
  bool report = (in->creflags & SKB_MISSING) != 0;
  int32_t nmiss = 0;
  unsigned char* slot = rec;
  for (int32_t i = 0; i < in->ncols; i++) {
    const SKB_COL* c = &in->cols[i];
    const unsigned char* src = r + c->npos;
    if (c->ntype == SKB_TNUM) {
      memcpy(slot, src, (size_t)c->nlng);
      if (report) {
        double d = 0.0;
        if (c->nlng == 8)
          memcpy(&d, src, sizeof d);
        else
          hsrftrc(src, c->nlng, &d);
        // Tested on the row's value, because the slot is about to be re-encoded.
        if (TopMissing(d)) nmiss++;
      }
      hscsdbl(slot, c->nlng);
    } else {
      if (!CharSlot(in, c, src, slot)) return SKB_RC_COLUMN;
      if (report && in->keyenv && in->keyenv->nls_missing(in->keyenv, (const char*)src, c->nlng))
        nmiss++;
    }
    // Complementing reverses the memcmp order: 0x41 < 0x42 becomes 0xBE > 0xBD. It has to come
    // after every other change to the slot.
    if (c->order == SKB_DESCENDING)
      for (int32_t k = 0; k < c->klng; k++) slot[k] = (unsigned char)~slot[k];
    slot += c->klng;
  }
  // Inside the key the number is stored big-endian, so memcmp orders equal column values by it;
  // outside the key it keeps the native byte order. memcpy is used as the offset may be unaligned,
  // such as 13.
  if (in->creflags & SKB_OBSNO) {
    uint64_t v = (uint64_t)obsno;
    if (!(in->creflags & SKB_OBSOUT)) v = htobe64(v);
    memcpy(rec + in->obs_offset, &v, sizeof v);
  }
  if (in->creflags & SKB_ROWCOPY) memcpy(rec + in->data_offset, r, (size_t)in->datalen);
  (*nkeyrec)++;
  // The row counts as missing only when every column is; the ncols test keeps a key without
  // columns from matching 0 == 0.
  if (missing) *missing = (report && in->ncols > 0 && nmiss == in->ncols) ? 1 : 0;
  return 0;
}

// Fills a key with low values when which is 1 and with high values otherwise, for at most length
// bytes. Character columns leave the choice of fill to the key encoding when there is one.
void skb_fillkey(SKB_KEY* skb, int which, void* key, int length) {
  const SKB_INFO* in = &skb->info;
  unsigned char fill = which == 1 ? 0x00 : 0xFF;
  unsigned char* p = (unsigned char*)key;
  int64_t left = length;
  // Columns in order while room is left; a length that ends inside a
  // column fills that column only up to the length.
  for (int32_t i = 0; i < in->ncols && left > 0; i++) {
    const SKB_COL* c = &in->cols[i];
    // With slots of 8 and 10 bytes and a length of 12, the second column gets 4 bytes.
    int32_t n = c->klng < left ? c->klng : (int32_t)left;
    if (c->ntype == SKB_TCHAR && in->keyenv)
      in->keyenv->nls_fillstr(in->keyenv, which, (char*)p, n);
    else
      memset(p, fill, (size_t)n);
    p += n;
    left -= n;
  }
  // The observation number is filled whole or not at all.
  if (left >= 8 && (in->creflags & SKB_OBSNO)) memset(p, fill, 8);
}

void skb_memfill(SKB_KEY*, int which, void* key, int length) {
  if (length > 0) memset(key, which == 1 ? 0x00 : 0xFF, (size_t)length);
}

}  // namespace

extern "C" {

// Prepares a column builder; the caller then adds each column, calls addend once for the layout,
// and only then makes keys.
hs_int32_t skbinit(SKB_KEY* skb, hs_nlsenv_t* keyenv, hs_nlsenv_t* dataenv,
                   const unsigned char* sortseq, int32_t creflags, int32_t datalen,
                   int32_t maxcols) {
  if (!skb) return SKB_RC_INVALID;
  memset(skb, 0, sizeof *skb);
  SKB_INFO* in = &skb->info;
  // A single column uses the room inside the builder. cols then points into the structure itself,
  // so a byte copy of the builder would still refer to the original.
  if (maxcols > 1) {
    in->cols = (SKB_COL*)calloc((size_t)maxcols, sizeof(SKB_COL));
    if (!in->cols) return SKB_RC_NOMEM;
  } else {
    in->cols = &skb->defcol;
  }
  in->keyenv = keyenv;
  in->dataenv = dataenv;
  in->sortseq = sortseq;
  in->creflags = creflags;
  in->datalen = datalen < 0 ? 0 : datalen;
  in->maxcols = maxcols;
  in->obs_offset = -1;
  in->data_offset = -1;
  SKB_MT* mt = &skb->mt;
  mt->destroy = skb_destroy;
  mt->addcol = skb_addcol;
  mt->addend = skb_addend;
  mt->makekey = (creflags & SKB_MAKEKEY) ? skb_makekey : skb_invalid_makekey;
  mt->fillkey = skb_fillkey;
  // tktph stays null when no transcoding is needed, which is what skb_addcol and CharSlot test.
  if (keyenv && dataenv && hsnlstpneeded(keyenv, dataenv)) {
    in->tknls = hsnlshandle();
    if (in->tknls)
      in->tktph = in->tknls->pipelineCreate(in->tknls, dataenv->encoding, keyenv->encoding,
                                            nullptr, 0);
    if (!in->tktph) {
      skb_destroy(skb);
      return SKB_RC_INVALID;
    }
  }
  return 0;
}

// Describes records whose keys are already laid out: the first keylen bytes are compared as they
// stand by memcmp, and columns cannot be added.
hs_int32_t skbmeminit(SKB_KEY* skb, int32_t keylen, int32_t reclen) {
  if (!skb) return SKB_RC_INVALID;
  memset(skb, 0, sizeof *skb);
  SKB_INFO* in = &skb->info;
  in->maxcols = 1;
  in->ncols = 1;
  in->creflags = SKB_NUMERIC;
  in->totkeylen = keylen;
  in->colkeylen = keylen;
  in->reclen = reclen;
  in->obs_offset = -1;
  in->data_offset = keylen;
  in->cols = &skb->defcol;
  skb->defcol.nlng = keylen;
  skb->defcol.klng = keylen;
  SKB_MT* mt = &skb->mt;
  mt->destroy = skb_memdestroy;
  mt->addcol = skb_invalid_addcol;
  mt->addend = skb_invalid_addend;
  mt->makekey = skb_invalid_makekey;
  mt->extractkey = skb_invalid_extractkey;
  mt->cmp = memcmp;
  mt->fillkey = skb_memfill;
  return 0;
}

}  // extern "C"
