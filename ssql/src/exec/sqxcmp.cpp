// Value comparison, missing fill and column descriptors of the executor.
#include "sqxcmp.h"

#include <cstring>

#include "hsnum.h"
#include "xo.h"
#include "xv.h"
#include "yp.h"

namespace {

// Translation chunk: both values are copied and translated this many bytes
// at a time.
constexpr int32_t kChunk = 100;

// Eight bytes or more hold a full double, copied with memcpy since p need not be aligned; shorter
// values must be expanded by hsrftrc.
double Expand(const void* p, int32_t len) {
  double d = 0;
  if (len >= 8) {
    memcpy(&d, p, 8);
  } else {
    hsrftrc(p, len, &d);
  }
  return d;
}

int32_t Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

int32_t CompareNumbers(const void* p0, int32_t l0, const void* p1, int32_t l1) {
  const double a = Expand(p0, l0);
  const double b = Expand(p1, l1);
  const int32_t ca = sqxmcode(a);
  const int32_t cb = sqxmcode(b);
  // Missing values are settled first: their bits form a NaN, for which < and > are both false, so
  // they would fall through as equal to any number. Missing sorts below numbers, and two missings
  // sort by code: 2 against 5 gives -1.
  if (ca != 0) {
    if (cb != 0 && ca >= cb) return ca > cb ? 1 : 0;
    return -1;
  }
  if (cb != 0) return 1;
  if (a < b) return -1;
  if (a > b) return 1;
  return 0;
}

// 1 when the n bytes at p are all blanks.
bool Blanks(const unsigned char* p, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (p[i] != ' ') return false;
  return true;
}

// Blank-padded comparison: the shorter value is read as if blanks followed.
int32_t ComparePadded(const void* p0, int64_t l0, const void* p1, int64_t l1) {
  const auto* a = static_cast<const unsigned char*>(p0);
  const auto* b = static_cast<const unsigned char*>(p1);
  const int64_t n = l0 < l1 ? l0 : l1;
  if (n > 0) {
    const int r = memcmp(a, b, (size_t)n);
    if (r != 0) return Sign(r);
  }
  // At most one of these loops runs, since n is the shorter length. Bytes under the blank sort
  // below the padding: "ab" against "ab" plus a tab returns 1.
  for (int64_t i = n; i < l0; ++i)
    if (a[i] != ' ') return a[i] < ' ' ? -1 : 1;
  for (int64_t i = n; i < l1; ++i)
    if (b[i] != ' ') return b[i] < ' ' ? 1 : -1;
  return 0;
}

}  // namespace

// Returns 0 for an ordinary number, else the negated signed byte 5, counted in little-endian
// order. The 0xFE that sqxmbuf stores there is -2 when signed, giving code 2.
int32_t sqxmcode(double v) {
  unsigned char b[8];
  memcpy(b, &v, 8);
  if (b[7] != 0xFF || b[6] != 0xFF) return 0;
  return -(int32_t)(signed char)b[5];
}

int32_t sqxcmp2(const void* comp_0, const void* comp_1, int32_t leng_0, int32_t leng_1, int32_t type) {
  if (type == 1) return CompareNumbers(comp_0, leng_0, comp_1, leng_1);
  return ComparePadded(comp_0, leng_0, comp_1, leng_1);
}

int32_t xlat_compare(SQL_GCB* gcb, const void* p1, int32_t l1, const void* p2, int32_t l2) {
  const auto* a = static_cast<const unsigned char*>(p1);
  const auto* b = static_cast<const unsigned char*>(p2);
  // A negative length marks a NUL-terminated value.
  const int64_t n1 = l1 < 0 ? (int64_t)strlen((const char*)a) : l1;
  const int64_t n2 = l2 < 0 ? (int64_t)strlen((const char*)b) : l2;
  const auto* xlat = static_cast<const unsigned char*>(gcb ? gcb->opt.xlat : nullptr);
  if (!xlat) return ComparePadded(a, n1, b, n2);
  const int64_t common = n1 < n2 ? n1 : n2;
  unsigned char c1[kChunk];
  unsigned char c2[kChunk];
  // Chunking keeps the stack buffers at a fixed size: 250 common bytes go as 100, 100 and 50. Both
  // pieces have equal length, so no padding enters, and the first unequal chunk decides.
  for (int64_t at = 0; at < common; at += kChunk) {
    const int64_t len = common - at < kChunk ? common - at : kChunk;
    for (int64_t i = 0; i < len; ++i) {
      c1[i] = xlat[a[at + i]];
      c2[i] = xlat[b[at + i]];
    }
    const int32_t r = ComparePadded(c1, len, c2, len);
    if (r != 0) return r;
  }
  // The tail is tested untranslated, and any nonblank byte in it makes the longer value the
  // greater.
  if (n1 > common) return Blanks(a + common, n1 - common) ? 0 : 1;
  if (n2 > common) return Blanks(b + common, n2 - common) ? 0 : -1;
  return 0;
}

int32_t sqxcseq(SQL_GCB* gcb, const void* comp_0, const void* comp_1, int32_t leng_0, int32_t leng_1,
                int32_t type) {
  if (type == 1) return CompareNumbers(comp_0, leng_0, comp_1, leng_1);
  if (gcb && gcb->opt.xlat) return Sign(xlat_compare(gcb, comp_0, leng_0, comp_1, leng_1));
  return ComparePadded(comp_0, leng_0, comp_1, leng_1);
}

// The type of comp_0 governs both sides, so the caller must pair locations of the same type.
int32_t sqxcmp(SQSTEP* step, const SQLOC* comp_0, const SQLOC* comp_1) {
  const char* p0 = step->source[comp_0->source] + comp_0->offset;
  const char* p1 = step->source[comp_1->source] + comp_1->offset;
  return sqxcmp2(p0, p1, comp_0->leng, comp_1->leng, comp_0->type);
}

// Both rows share one layout; the first unequal column decides, and no columns means equal.
int32_t sqxcbuf(const char* buf_1, const char* buf_2, const SQXSYM* xsym, int32_t xsymn) {
  for (int32_t i = 0; i < xsymn; ++i) {
    const SQXSYM& x = xsym[i];
    const int32_t r = sqxcmp2(buf_1 + x.buf_off, buf_2 + x.buf_off, x.l.leng, x.l.leng, x.l.type);
    if (r != 0) return r;
  }
  return 0;
}

int32_t sqxmbuf(char* buf, const SQXSYM* xsym, int32_t n) {
  static const unsigned char kDot[8] = {0, 0, 0, 0, 0, 0xFE, 0xFF, 0xFF};
  double dot;
  memcpy(&dot, kDot, 8);
  for (int32_t i = 0; i < n; ++i) {
    const SQXSYM& x = xsym[i];
    char* p = buf + x.buf_off;
    if (x.l.type == 1) {
      // The missing value is shortened to the column's stored length. On failure the columns
      // before this one are already filled.
      const int rc = hscftrc(dot, p, x.l.leng);
      if (rc != 0) {
        xprlog(rc);
        return -1;
      }
    } else if (x.l.leng > 0) {
      memset(p, ' ', (size_t)x.l.leng);
    }
  }
  return 0;
}

namespace {

int32_t Trimmed(const char* p, int32_t len) {
  while (len > 0 && p[len - 1] == ' ') --len;
  return len;
}

bool Named(const SQLOP_FMT& f) { return f.namelen >= 1 && f.name[0] != ' '; }

// The format of the chain (`infmt` chooses the informat) into name, width
// and decimals.
void ChainFormat(const SQLSYM* sym, bool infmt, char* name, int16_t* wid, int16_t* dec) {
  // The nearest link with a name or a positive width wins; one with only decimals is passed over.
  // A width without a name leaves the name as it was, and if no link qualifies the outputs keep
  // the caller's values.
  for (const SQLSYM* s = sym; s; s = s->inherit) {
    const SQLOP_FMT& f = infmt ? s->infmt : s->fmt;
    if (Named(f)) {
      memset(name, ' ', 32);
      memcpy(name, f.name, (size_t)(f.namelen > 32 ? 32 : f.namelen));
    } else if (f.wid < 1) {
      continue;
    }
    *wid = f.wid < 0 ? 0 : f.wid;
    *dec = f.ndec < 0 ? 0 : f.ndec;
    return;
  }
}

}  // namespace

// A table column's stored descriptor is copied whole. Otherwise name, length, formats and label
// are each searched separately along the inherit chain, so they may come from different links. The
// name and label pointers refer to the symbols' own storage, which must outlive the descriptor.
void sqxnmst(SQL_GCB*, const SQXSYM* xsym, NAMESTR* pp) {
  SQLSYM* sym = xsym->sym;
  if (sym->symtype == SQL_SYM_VAR && sym->u.var.nm) {
    *pp = *sym->u.var.nm;
    return;
  }
  xvnamei(pp);
  SQLSYM* named = nullptr;
  for (SQLSYM* s = sym; s; s = s->inherit) {
    if (s->namelen < 4 || memcmp(s->name, "#TEM", 4) != 0) {
      named = s;
      break;
    }
  }
  if (!named) {
    named = sym;
    // A temporary column is shown with "_" in place of its leading "#".
    if (named->namelen > 0) named->name[0] = '_';
  }
  pp->name_p = named->name;
  pp->namelen = (int16_t)Trimmed(named->name, named->namelen);
  int32_t len = 0;
  for (const SQLSYM* s = sym; s; s = s->inherit) {
    if (s->optlen > 0) {
      len = s->optlen;
      break;
    }
  }
  if (len <= 0) len = xsym->l.leng;
  // A number is at most an 8-byte double, so a declared length of 12 becomes 8.
  if (xsym->l.type == 1 && len > 8) len = 8;
  pp->nlng = len;
  pp->ntype = (unsigned char)xsym->l.type;
  ChainFormat(sym, false, pp->nform, &pp->nfl, &pp->nfd);
  ChainFormat(sym, true, pp->niform, &pp->nifl, &pp->nifd);
  for (const SQLSYM* s = sym; s; s = s->inherit) {
    if (s->lab) {
      pp->label_p = s->lab;
      pp->nlablen = s->lablen;
      break;
    }
  }
}
