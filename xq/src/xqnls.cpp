// Transcoding pipelines of engine members: set up at open, the character
// columns of whole row buffers converted in place, losses counted or
// refused, and reported at close.
//
// A conversion never runs with the same area as source and target: the
// value is converted into the pipeline's scratch buffer and copied back,
// so that an encoding that grows the text cannot overwrite input not yet
// read.  Each pipeline is used under its mutex (it is shared by every row
// control block of the member), and the loss counters are raised
// atomically.
#include <cstdlib>
#include <cstring>

#include "dacol.h"
#include "xq.h"

namespace {

// Both passes of xqnlsinit use this test, the one that sizes tpnvar0 and the one that fills it, so
// the two counts agree.
bool Converted(const DA_NAMESTR* v) { return v->type == DA_NSCHAR && !(v->flags & DA_NSF_NOTRANSCODE); }

// Relaxed order is enough because no other data is published through the counter; xqnlsterm reads
// it the same way.
void Count(uint32_t* counter) { __atomic_fetch_add(counter, 1u, __ATOMIC_RELAXED); }

// Borrows pointers from the member for one call of Convert; it owns nothing and frees nothing.
struct Direction {
  QKNLSPipelineh pl;
  pthread_mutex_t* lock;
  char* scratch;
  hs_nlsenv_t* target;  // its blanks fill a value that came out shorter
  uint32_t* ntrunc;
  uint32_t* nmap;
  int32_t rctrunc;
  int32_t rcmap;
};

// Converts the converted columns of `numobs` rows in place.
int32_t Convert(XQ_FID* f, const Direction& d, char* obsbuf, int32_t numobs, int32_t* numtrans) {
  if (numtrans) *numtrans = 0;
  // Tested before the buffer and pipeline, because xqnlsinit returns before creating them when
  // nothing needs converting. The rows then count as done.
  if (numobs <= 0 || f->ntrans <= 0) {
    if (numtrans && numobs > 0) *numtrans = numobs;
    return 0;
  }
  if (!obsbuf || !d.pl || !f->tpnvar0 || !d.scratch) return DA_RC_INVALID;
  DA_FID* fid = f->dafid;
  int32_t obslen = fid->xoehdr->obslen;
  int32_t nvar = fid->xoehdr->nvar;
  int32_t rc = 0;
  pthread_mutex_lock(d.lock);
  // Stops at the first failing value. If row index 2 fails, *numtrans is 2, but columns of that
  // row handled before the failure are already converted, so running the same buffer again would
  // convert them twice.
  for (int32_t r = 0; r < numobs && rc == 0; r++) {
    // The product needs 64 bits: 3,000,000 rows of 1,000 bytes pass the 32-bit range.
    char* row = obsbuf + (int64_t)r * obslen;
    for (int32_t k = 0; k < f->ntrans; k++) {
      int32_t nv = f->tpnvar0[k];
      // Entries of tpnvar0 count from 1, hence the nv - 1 index below.
      if (nv < 1 || nv > nvar) continue;
      const DA_NAMESTR* v = &fid->vars[nv - 1];
      int32_t len = v->nlng;
      // Comparing with obslen - len avoids forming npos + len, which could overflow. With obslen
      // 100 and len 8, the last accepted npos is 92. The scrlen test keeps the output inside the
      // scratch buffer.
      if (len <= 0 || v->npos < 0 || v->npos > obslen - len || len > f->scrlen) continue;
      char* val = row + v->npos;
      size_t produced = 0;
      // The output room is the column's own width, so grown text ends as a truncation status
      // instead of reaching the next column.
      QKStatus st = d.pl->Transcode(d.pl, val, (size_t)len, d.scratch, (size_t)len, &produced,
                                    nullptr);
      if (produced > (size_t)len) produced = (size_t)len;
      bool lossy = st == QK_RC_TRUNC || st == QK_RC_NOMAP;
      // Leaving before the memcpy keeps the refused value's original bytes in the row.
      if (lossy && !(f->oflags & XQ_OF_COUNTLOSS)) {
        hsprint("QKNLS_ERROR(line %d): Member=%.*s Var=%.*s QKSTAT=0x%x\n", __LINE__,
                (int)f->dsname.len, f->dsname.name, (int)v->name_l, v->name ? v->name : "",
                (unsigned)st);
        rc = st == QK_RC_TRUNC ? d.rctrunc : d.rcmap;
        break;
      }
      if (st != 0 && !lossy) {
        // One text for both directions: the input's once read "lind".
        hsprint("QKNLS_ERROR(line %d): Unexpected TP failure: Member=%.*s Var=%.*s QKSTAT=0x%x\n",
                __LINE__, (int)f->dsname.len, f->dsname.name, (int)v->name_l,
                v->name ? v->name : "", (unsigned)st);
        rc = XQ_RC_TPFAIL;
        break;
      }
      // Counts values, not rows: two truncated columns in one row add 2.
      if (st == QK_RC_TRUNC) Count(d.ntrunc);
      if (st == QK_RC_NOMAP) Count(d.nmap);
      memcpy(val, d.scratch, produced);
      // A 10-byte column that yields 7 bytes gets 3 bytes of fill from offset 7. The target
      // environment supplies the blank, since its encoding may not use the byte ' ' for it.
      if (produced < (size_t)len) {
        if (d.target && d.target->nls_blankfill)
          d.target->nls_blankfill(d.target, val + produced, len - (int32_t)produced);
        else
          memset(val + produced, ' ', (size_t)len - produced);
      }
    }
    if (rc == 0 && numtrans) *numtrans = r + 1;
  }
  pthread_mutex_unlock(d.lock);
  return rc;
}

}  // namespace

extern "C" {

// Expects itph and otph to be null on entry, because the creation check below reads them even when
// no handle was obtained. On failure, whatever was already created stays in the member for
// xqnlsterm to release.
int32_t xqnlsinit(XQ_FID* f) {
  if (!f || !f->dafid) return DA_RC_INVALID;
  f->tpflags &= XQ_TP_OWNENV;
  f->ntrans = 0;
  DA_FID* fid = f->dafid;
  hs_nlsenv_t* dataenv = fid->nlsenv;
  if (!f->clenv || !dataenv || !hsnlstpneeded(f->clenv, dataenv)) return 0;
  int32_t nvar = fid->xoehdr->nvar;
  int32_t maxlen = 0;
  for (int32_t i = 0; i < nvar && fid->vars; i++) {
    if (!Converted(&fid->vars[i])) continue;
    f->ntrans++;
    // One scratch buffer per direction serves every column, as values go through singly; widths 8,
    // 40 and 12 give 40.
    if (fid->vars[i].nlng > maxlen) maxlen = fid->vars[i].nlng;
  }
  if (f->ntrans == 0) return 0;
  f->tpflags |= XQ_TP_INPUT;
  // Without update mode otph is not created here.
  if (f->opnmode == DA_OMUPDATE) f->tpflags |= XQ_TP_OUTPUT;

  f->nls = hsnlshandle();
  f->clientcei = f->clenv->encoding;
  f->datacei = dataenv->encoding;
  f->topts.flags |= 1;
  if (f->nls && (f->tpflags & XQ_TP_INPUT))
    f->itph = f->nls->pipelineCreate(f->nls, f->datacei, f->clientcei, &f->topts, 0);
  if (f->nls && (f->tpflags & XQ_TP_OUTPUT))
    f->otph = f->nls->pipelineCreate(f->nls, f->clientcei, f->datacei, &f->topts, 0);
  if (!f->itph || ((f->tpflags & XQ_TP_OUTPUT) && !f->otph)) {
    hsprint("xqnlsinit: TPCreate failed: Member=%.*s\n", (int)f->dsname.len, f->dsname.name);
    return XQ_RC_NOMEM;
  }
  f->tpnvar0 = (int32_t*)malloc(sizeof(int32_t) * (size_t)f->ntrans);
  f->scrlen = maxlen;
  // At least one byte is requested because malloc(0) may return null, which would look like a
  // failure.
  f->itpscr = (char*)malloc((size_t)(maxlen > 0 ? maxlen : 1));
  if (f->tpflags & XQ_TP_OUTPUT) f->otpscr = (char*)malloc((size_t)(maxlen > 0 ? maxlen : 1));
  if (!f->tpnvar0 || !f->itpscr || ((f->tpflags & XQ_TP_OUTPUT) && !f->otpscr)) {
    hsprint("xqnlsinit: malloc failed: Member=%.*s\n", (int)f->dsname.len, f->dsname.name);
    return XQ_RC_NOMEM;
  }
  int32_t k = 0;
  // vars cannot be null here, since that leaves ntrans at 0 and returns earlier.
  for (int32_t i = 0; i < nvar; i++)
    if (Converted(&fid->vars[i])) f->tpnvar0[k++] = fid->vars[i].nvar0;
  return 0;
}

// Copes with a partly completed xqnlsinit, as null pipelines are skipped and free accepts null. It
// takes neither mutex, so no conversion may still be running on the member.
void xqnlsterm(XQ_FID* f) {
  if (!f) return;
  uint32_t it = __atomic_load_n(&f->nitptrunc, __ATOMIC_RELAXED);
  uint32_t im = __atomic_load_n(&f->nitpmap, __ATOMIC_RELAXED);
  uint32_t ot = __atomic_load_n(&f->notptrunc, __ATOMIC_RELAXED);
  uint32_t om = __atomic_load_n(&f->notpmap, __ATOMIC_RELAXED);
  if (it || im)
    hsprint("QKNLS_ERROR(line %d): TRUNCWARN lost input data: Member=%.*s TRUNC=%u times MAP=%u times\n",
            __LINE__, (int)f->dsname.len, f->dsname.name, it, im);
  if (ot || om)
    hsprint("QKNLS_ERROR(line %d): TRUNCWARN lost output data: Member=%.*s TRUNC=%u times MAP=%u times\n",
            __LINE__, (int)f->dsname.len, f->dsname.name, ot, om);
  if (f->itph) f->itph->gen.destroy(f->itph);
  if (f->otph) f->otph->gen.destroy(f->otph);
  f->itph = nullptr;
  f->otph = nullptr;
  free(f->tpnvar0);
  free(f->itpscr);
  free(f->otpscr);
  f->tpnvar0 = nullptr;
  f->itpscr = nullptr;
  f->otpscr = nullptr;
  f->scrlen = 0;
  f->tpflags &= XQ_TP_OWNENV;
  f->ntrans = 0;
}

// Turns rows from the data encoding into the client's, so short values are filled with the
// client's blanks.
int32_t xqitptrans(XQ_FID* f, char* obsbuf, int32_t numobs, int32_t* numtrans) {
  if (!f) return DA_RC_INVALID;
  Direction d = {f->itph,       &f->itplock,    f->itpscr,     f->clenv,
                 &f->nitptrunc, &f->nitpmap, XQ_RC_ITPTRUNC, XQ_RC_ITPMAP};
  return Convert(f, d, obsbuf, numobs, numtrans);
}

// The reverse way: the caller's own buffer is in the data encoding afterwards.
int32_t xqotptrans(XQ_FID* f, char* obsbuf, int32_t numobs, int32_t* numtrans) {
  if (!f) return DA_RC_INVALID;
  Direction d = {f->otph,       &f->otplock,    f->otpscr, f->dafid ? f->dafid->nlsenv : nullptr,
                 &f->notptrunc, &f->notpmap, XQ_RC_OTPTRUNC, XQ_RC_OTPMAP};
  return Convert(f, d, obsbuf, numobs, numtrans);
}

}  // extern "C"
