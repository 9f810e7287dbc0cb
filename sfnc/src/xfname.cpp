// Name lookups of the registry: functions and built-in formats by linear
// scan of their fixed-width rows, unknown format names through the user
// formats; and the row of a function handle.
#include <cstring>

#include "vv.h"
#include "xf.h"
#include "xfint.h"
#include "yf.h"

namespace {

// fnum counts from 0 while handles carry the row from 1: ABS is row 1 and gets fnum 0. A null f
// means the caller wants only the handle or the yes or no.
void Describe(const FNCTBL_ENT* row, int rowno, FNCSTR* f) {
  if (!f) return;
  f->fnum = (short)(rowno - 1);
  f->fmin = (short)row->min;
  f->fmax = (short)row->max;
  f->fdesc = row->fdesc;
  f->fargi = row->fargi;
}

int find_fnc(const char* fmtnamex, int fmtlen, FNCSTR* fattrptr, long* fmtcode) {
  // Without a usable name, fmtcode turns from output into input: the function is then described
  // from the handle it already holds.
  if (!fmtnamex || fmtlen >= 9) {
    if (!fmtcode) return 1;
    const int row = xffncrow(*fmtcode);
    if (row == 0) return 1;
    Describe(&fnc_table[row - 1], row, fattrptr);
    return 0;
  }
  char name[8];
  // Table names are padded with blanks to 8 bytes, so "ABS" must become "ABS" and five blanks for
  // memcmp to match. Case is not folded, and a 0 byte ends the name early.
  memset(name, ' ', sizeof name);
  for (int i = 0; i < fmtlen && fmtnamex[i] != '\0'; ++i) name[i] = fmtnamex[i];
  // The blank row at the end of the table stops the scan, so it must stay last.
  for (int row = 1; fnc_table[row - 1].name[0] != ' '; ++row) {
    if (memcmp(name, fnc_table[row - 1].name, sizeof name) != 0) continue;
    Describe(&fnc_table[row - 1], row, fattrptr);
    if (fmtcode) *fmtcode = XF_FNC_HANDLE | row;
    return 0;
  }
  return 1;
}

int find_fmt(const char* fmtnamex, int fmtlen, int fmttype, FATTRSTR* fattrptr, long* fmtcode) {
  // The limit keeps the copy inside buf: at most 9 characters after an optional '@' fill 10 of its
  // 16 bytes.
  if (fmtlen >= 10) return 1;
  char buf[16];
  memset(buf, ' ', sizeof buf);
  int at = 0;
  // Informats share the table under a leading '@', so "HEX" finds row 37 for type 'I' and row 75
  // for type 'F'.
  if (fmttype == 'I') buf[at++] = '@';
  if (fmtlen > 0 && fmtnamex) memcpy(buf + at, fmtnamex, (size_t)fmtlen);
  for (int row = 1; fmt_table[row - 1].name[0] != ' '; ++row) {
    const FMTTBL_ENT& e = fmt_table[row - 1];
    if (memcmp(buf, e.name, 9) != 0) continue;
    if (fattrptr) *fattrptr = e.attr;
    if (fmtcode) *fmtcode = XF_FMT_HANDLE | row;
    return 0;
  }
  return 1;
}

}  // namespace

int xffncrow(long fmtcode) {
  // The mask ignores the top bit and the low four bits of the upper halfword, so handles differing
  // only there count as the same class.
  if (((fmtcode >> 16) & 0x7FF0) != XF_FNC_CLASS) return 0;
  const int row = (int)(fmtcode & 0xFFFF);
  // The range test also shuts out the blank closing row, so callers may index with row - 1 once
  // the result is not 0.
  return row >= 1 && row <= XF_NFNC ? row : 0;
}

int xffmtrow(long fmtcode) {
  if (((fmtcode >> 16) & 0x7FF0) != XF_FMT_CLASS) return 0;
  const int row = (int)(fmtcode & 0xFFFF);
  return row >= 1 && row <= XF_NFMT ? row : 0;
}

extern "C" {

// fmttype also decides what fattrptr must point to: an FNCSTR for 'U' and 'B', a FATTRSTR for 'F'
// and 'I'. Gives 0 when found and 1 for an unknown type or bad arguments.
int xfname(const char* fmtnamex, int fmtlen, int fmttype, void* fattrptr, long* fmtcode) {
  switch (fmttype) {
    case 'U':
    case 'B':
      return find_fnc(fmtnamex, fmtlen, (FNCSTR*)fattrptr, fmtcode);
    case 'F':
    case 'I':
      break;
    default:
      return 1;
  }
  if (fmtlen < 0 || (!fmtnamex && fmtlen > 0)) return 1;
  // Built-in rows are tried first, so a user format of the same name and type is not reached, and
  // the lock is taken only when they miss.
  if (find_fmt(fmtnamex, fmtlen, fmttype, (FATTRSTR*)fattrptr, fmtcode) == 0) return 0;
  YFGCBSTR* gcb = (YFGCBSTR*)vvgvgcb(9);
  if (!gcb) return 1;
  // No lock guard: the caller may run under an abort jump buffer.
  gcb->fmtmut.lock();
  // The result is held in rc so that the mutex is released on the found and not found paths alike.
  const int rc = find_ufmt(fmtnamex, fmtlen, fmttype, (FATTRSTR*)fattrptr, fmtcode);
  gcb->fmtmut.unlock();
  return rc;
}

// Stops at the constant table, so it needs neither the control block nor its lock; function types
// are refused.
int xfnamebi(const char* fmtnamex, int fmtlen, int fmttype, FATTRSTR* fattrptr, long* fmtcode) {
  if ((fmttype != 'F' && fmttype != 'I') || fmtlen < 0 || (!fmtnamex && fmtlen > 0)) return 1;
  return find_fmt(fmtnamex, fmtlen, fmttype, fattrptr, fmtcode);
}

const FNCTBL_ENT* xfshow(long fmtcode) {
  const int row = xffncrow(fmtcode);
  return row ? &fnc_table[row - 1] : nullptr;
}

}  // extern "C"
