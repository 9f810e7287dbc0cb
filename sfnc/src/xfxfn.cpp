// Calls through a function handle: the row's calling form, the entry point
// for generated code, and the checked call for argument lists from outside
// the process.
#include "fnc.h"
#include "xf.h"
#include "xfint.h"

namespace {

const FNCTBL_ENT* Handler(long fmtcode) {
  const int row = xffncrow(fmtcode);
  if (row == 0) return nullptr;
  const FNCTBL_ENT* e = &fnc_table[row - 1];
  return e->entpt ? e : nullptr;
}

rctype Call(const FNCTBL_ENT* e, FNCPAR* p, void* r) {
  if (!(e->fdesc & XF_CHARRES)) {
    if (e->fdesc & XF_SCALAR) return xfas<fnc_scalar_t>(e->entpt)(*p->par[1].loc.floc, (double*)r);
    return xfas<fnc_num_t>(e->entpt)(p, (double*)r);
  }
  if (e->fdesc & XF_ARGLOC) return xfas<fnc_loc_t>(e->entpt)(p->par[1].loc.uloc, (W_STRING*)r);
  return xfas<fnc_chr_t>(e->entpt)(p, (W_STRING*)r);
}

// The fargi code of argument k (from 1): its own 3 bits, or beyond the last
// code given, that last code.
int ArgCode(long fargi, long k) {
  const uint64_t f = (uint64_t)fargi;
  int last = 0;
  for (int i = 0; i < 21; ++i)
    if ((f >> (3 * i)) & 7) last = i;
  const long i = k - 1 < last ? k - 1 : last;
  return (int)((f >> (3 * i)) & 7);
}

bool TypeFits(int code, char type) {
  switch (code) {
    case XF_ARG_NUM:
      return type == FNC_TNUM;
    case XF_ARG_CHR:
      return type == FNC_TCHR;
    case XF_ARG_EITHER:
      return type == FNC_TNUM || type == FNC_TCHR;
    case XF_ARG_REF:
      return type == FNC_TREF;
    default:
      return type == FNC_TNUM || type == FNC_TCHR || type == FNC_TREF;
  }
}

bool StringFits(const W_STRING* s) { return s->curlen >= 0 && (s->curlen == 0 || s->data); }

// Whether the block and the result can be handed to the row's handler.
bool BlockFits(const FNCTBL_ENT* e, const FNCPAR* p, void* r) {
  if (!p) return false;
  if (!r && !(e->fdesc & XF_CALLRTN)) return false;
  if (r && (e->fdesc & XF_CHARRES)) {
    const W_STRING* w = (const W_STRING*)r;
    if (w->maxlen < 0 || (w->maxlen > 0 && !w->data)) return false;
  }
  const long n = p->par[0].loc.argc;
  if (n < e->min || (e->max > 0 && n > e->max)) return false;
  // These forms read argument 1 whatever the count.
  if ((e->fdesc & (XF_SCALAR | XF_ARGLOC)) && n < 1) return false;
  // Only COLLATE says what a left-out argument means.
  const bool leftout = e->entpt == xffp(fnccoll);
  for (long k = 1; k <= n; ++k) {
    const FNCARG& a = p->par[k];
    if (!a.loc.uloc) {
      if (!leftout || (e->fdesc & XF_SCALAR)) return false;
      continue;
    }
    if (!TypeFits(ArgCode(e->fargi, k), a.type)) return false;
    if (a.type == FNC_TCHR && !StringFits(a.loc.tloc)) return false;
  }
  return true;
}

}  // namespace

extern "C" {

int xfxfp(long fmtcode, u_igfptr* fptr) {
  const FNCTBL_ENT* e = Handler(fmtcode);
  if (!e) return 1;
  if (fptr) *fptr = e->entpt;
  return 0;
}

int xfxfn(long fmtcode, FNCPAR* p, void* r) {
  const FNCTBL_ENT* e = Handler(fmtcode);
  if (!e || !p) return -1;
  return Call(e, p, r);
}

int xfxfnck(long fmtcode, FNCPAR* p, void* r) {
  const FNCTBL_ENT* e = Handler(fmtcode);
  if (!e) return -1;
  if (!BlockFits(e, p, r)) {
    if (r && (e->fdesc & XF_CHARRES))
      ((W_STRING*)r)->curlen = 0;
    else if (r)
      *(double*)r = fncmissing();
    return -2;
  }
  return Call(e, p, r);
}

}  // extern "C"
