// Applying a loaded user format or informat: the choice of routine, the
// searches over the range records (linear, or binary with the neighbour
// rule), the labels (text, picture, nested format or informat, values) and
// the fall-backs when nothing matches.  Every routine writes exactly its
// output width and reads only the loaded table and its input.
#include <cctype>
#include <cstring>
#include <cstdlib>

#include "hsnum.h"
#include "xf.h"
#include "xffmt.h"
#include "yf.h"
#include "yfint.h"
#include "yfrec.h"
#include "zfm.h"
#include "zfmt.h"
#include "zstr.h"

namespace {

constexpr int kWork = 200;      // the informat work field kept on the stack
constexpr int kMaxDepth = 8;    // nested formats applied inside one another
thread_local int tDepth = 0;

// Nesting depth: Enter before applying a nested table, Leave after.
bool Enter() {
  if (tDepth >= kMaxDepth) return false;
  tDepth++;
  return true;
}
void Leave() { tDepth--; }

void PadCopy(char* out, int w, const char* text, int tl) {
  const int n = tl < w ? tl : w;
  if (n > 0) memcpy(out, text, (size_t)n);
  if (w > n) memset(out + n, ' ', (size_t)(w - n));
}

// What to look for: a sortable key or a text.
struct Query {
  bool numeric;
  unsigned char key[8];
  const char* text;
  int textl;
  bool use_rng;  // numeric ranges by their fuzz-widened bounds
};

struct Probe {
  int lo, hi;  // the query against the lower and upper bound
  bool eqs, eqe, single;
  uint8_t flags;
};

int Sign(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

int16_t Len16(const unsigned char* p) {
  int16_t v;
  memcpy(&v, p, 2);
  return v;
}

// False when the record cannot be compared with the query.
bool Look(const unsigned char* r, const Query& q, Probe* p) {
  p->eqs = p->eqe = p->single = false;
  p->flags = r[r[0] == 3 ? YF_C_S_FLAGS : 1];
  switch (r[0]) {
    case 1: {
      if (!q.numeric) return false;
      auto* n = (const IRANGESTR_N_SE*)r;
      p->lo = Sign(memcmp(q.key, q.use_rng ? n->startrng : n->start, 8));
      p->hi = Sign(memcmp(q.key, q.use_rng ? n->endrng : n->end, 8));
      p->eqs = memcmp(q.key, n->start, 8) == 0;
      p->eqe = memcmp(q.key, n->end, 8) == 0;
      return true;
    }
    case 2:
      if (!q.numeric) return false;
      p->lo = p->hi = Sign(memcmp(q.key, ((const IRANGESTR_N_S*)r)->start, 8));
      p->single = true;
      return true;
    case 3:
      if (q.numeric) return false;
      p->lo = p->hi = Sign(zstrcom(q.text, q.textl, (const char*)r + YF_C_S_TEXT, Len16(r + 2)));
      p->single = true;
      return true;
    case 10:
      if (q.numeric) return false;
      p->lo = p->hi = Sign(zstrcom(q.text, q.textl, ((const IRANGESTR_C_S16*)r)->startc, 16));
      p->single = true;
      return true;
    case 4: {
      if (q.numeric) return false;
      const int sl = Len16(r + 2), el = Len16(r + 4);
      const char* t = (const char*)r + YF_C_SE_TEXT;
      p->lo = Sign(zstrcom(q.text, q.textl, t, sl));
      p->hi = Sign(zstrcom(q.text, q.textl, t + sl, el));
      p->eqs = p->lo == 0;
      p->eqe = p->hi == 0;
      return true;
    }
    case 11: {
      if (q.numeric) return false;
      auto* c = (const IRANGESTR_C_SE16*)r;
      p->lo = Sign(zstrcom(q.text, q.textl, c->startc, 16));
      p->hi = Sign(zstrcom(q.text, q.textl, c->endc, 16));
      p->eqs = p->lo == 0;
      p->eqe = p->hi == 0;
      return true;
    }
    default:
      return false;
  }
}

bool Matches(const Probe& p) {
  if (p.lo < 0 || p.hi > 0) return false;
  if (p.single) return true;
  return !((p.eqs && (p.flags & YF_R_SEXCL)) || (p.eqe && (p.flags & YF_R_EEXCL)));
}

bool Try(void* rec, const Query& q) {
  Probe p;
  return Look((const unsigned char*)rec, q, &p) && Matches(p);
}

void* Linear(void** recs, int64_t n, const Query& q) {
  for (int64_t i = 0; i < n; ++i)
    if (Try(recs[i], q)) return recs[i];
  return nullptr;
}

// Binary search; on an excluded end exactly one neighbour is tried: the
// previous record (none for the first), or the next one (none past the
// current interval's end, or with `group_end` past the group's).
void* Binary(void** recs, int64_t n, const Query& q, bool group_end) {
  int64_t lo = 0, hi = n - 1;
  while (lo <= hi) {
    const int64_t mid = (lo + hi) / 2;
    Probe p;
    if (!Look((const unsigned char*)recs[mid], q, &p)) return nullptr;
    if (p.lo < 0) {
      hi = mid - 1;
    } else if (p.hi > 0) {
      lo = mid + 1;
    } else if (Matches(p)) {
      return recs[mid];
    } else if (p.eqs && (p.flags & YF_R_SEXCL)) {
      return mid > 0 && Try(recs[mid - 1], q) ? recs[mid - 1] : nullptr;
    } else {
      const int64_t last = group_end ? n - 1 : hi;
      return mid + 1 <= last && Try(recs[mid + 1], q) ? recs[mid + 1] : nullptr;
    }
  }
  return nullptr;
}

void* Search(const HEADSTR* h, void** recs, int64_t n, const Query& q, bool informat) {
  if (n <= 0) return nullptr;
  return h->rangsort ? Binary(recs, n, q, informat) : Linear(recs, n, q);
}

// The first label of a matched range record.
void* LabelOf(void* rec) {
  auto* r = (unsigned char*)rec;
  YFU u;
  memcpy(&u, r + 8, 8);
  if (r[r[0] == 3 ? YF_C_S_FLAGS : 1] & YF_R_MULTI) {
    auto* v = (YFLABVEC*)u.p;
    return v->count > 0 ? yflabels(v)[0] : nullptr;
  }
  return u.p;
}

// The numeric output core in `w` characters: over 32, blanks and then the
// value in the last 32.
int CoreOut(double x, int w, int d, char* out) {
  if (w <= 0) return 1;
  if (w > 32) {
    memset(out, ' ', (size_t)(w - 32));
    return zfmt(&x, 32, d, out + w - 32);
  }
  return zfmt(&x, w, d, out);
}

// A nested format or informat label: its handle on the value, in the
// label's width; the rest of `w` blank.
int Nested(XF_ENV* env, const ILABELSTR_FMT* l, const void* value, int inw, int w, char* out,
           bool numinf) {
  if (!l->pad[0]) return 1;  // a name that was never resolved
  if (!Enter()) return 1;
  int rc;
  if (numinf) {
    rc = xffmt(env, value, inw, 8, l->d, out, 8, l->u.handle);
  } else {
    int c = l->w < 0 ? -l->w : l->w;
    if (c > w) c = w;
    rc = xffmt(env, value, inw, c, l->d, out, c, l->u.handle);
    if (w > c) memset(out + c, ' ', (size_t)(w - c));
  }
  Leave();
  return rc;
}

// A format's label applied to the value (`x` for numeric formats, else
// the text `in` of `inw` bytes).
int FormatLabel(XF_ENV* env, const HEADSTR* h, const unsigned char* l, const double* x,
                const char* in, int inw, int w, char* out) {
  switch (l[0]) {
    case 6:
      PadCopy(out, w, (const char*)l + YF_L_TEXT, Len16(l + YF_L_LEN));
      return 0;
    case 12: {
      auto* p = (const ILABELSTR_P2*)l;
      if (x) {
        yfpict(*x, w, out, p, h->round);
      } else {
        PadCopy(out, w, (const char*)l + YF_P2_TEXT, p->lablen);
      }
      return 0;
    }
    case 9:
      return x ? Nested(env, (const ILABELSTR_FMT*)l, x, 8, w, out, false)
               : Nested(env, (const ILABELSTR_FMT*)l, in, inw, w, out, false);
    default:
      memset(out, ' ', (size_t)w);
      return 1;
  }
}

int NumFormat(XF_ENV* env, double* x, int w, int d, char* out, FMTCDTBL* t) {
  if (w < 0 || !t || !t->headerp) return 1;
  const HEADSTR* h = t->headerp;
  Query q{};
  q.numeric = true;
  q.use_rng = true;
  memcpy(q.key, x, 8);
  hscsdbl(q.key, 8);
  void* rec = Search(h, t->rangeptr, h->nranges, q, false);
  void* lab = rec ? LabelOf(rec) : h->otherlab ? h->otherptr : nullptr;
  if (lab) return FormatLabel(env, h, (const unsigned char*)lab, x, nullptr, 0, w, out);
  return CoreOut(*x, w, d == 0 ? 99 : d, out);
}

int ChrFormat(XF_ENV* env, char* in, int inw, int w, int, char* out, FMTCDTBL* t) {
  if (w < 0 || inw < 0 || !t || !t->headerp) return 1;
  const HEADSTR* h = t->headerp;
  Query q{};
  q.text = in;
  q.textl = inw;
  void* rec = Search(h, t->rangeptr, h->nranges, q, false);
  void* lab = rec ? LabelOf(rec) : h->otherlab ? h->otherptr : nullptr;
  if (lab) return FormatLabel(env, h, (const unsigned char*)lab, nullptr, in, inw, w, out);
  PadCopy(out, w, in, inw);
  return 0;
}

// The informat work field: the input, upper-cased and justified as the
// header asks.  Inputs longer than the stack field get one of their own
// (Set, then Drop).
struct Work {
  char small[kWork];
  char* p = small;
  int len = 0;
  bool Set(const char* in, int inw) {
    if (inw > kWork && !(p = (char*)malloc((size_t)inw))) return false;
    if (inw > 0) memcpy(p, in, (size_t)inw);
    len = inw;
    return true;
  }
  void Drop() {
    if (p != small) free(p);
    p = small;
  }
};

}  // namespace

static int infstuf(XF_ENV*, char* string, FMTCDTBL* tabl, int* len) {
  const HEADSTR* h = tabl->headerp;
  int n = *len;
  if (h->upcase)
    for (int i = 0; i < n; ++i) string[i] = (char)toupper((unsigned char)string[i]);
  if (h->just) {
    int b = 0;
    while (b < n && string[b] == ' ') b++;
    int e = n;
    while (e > b && string[e - 1] == ' ') e--;
    memmove(string, string + b, (size_t)(e - b));
    memset(string + (e - b), ' ', (size_t)b);
    n = e - b;
  }
  *len = n;
  return 0;
}

// The informat search and its label: 0 stored, 1 not found or the label
// asks for the default reading, 2 the label asks for an error.
static int procfmt(XF_ENV* env, FMTCDTBL* tabl, void** label, const char* work, int worklen,
                   const char* in, int inw, int w, void* to, bool numinf) {
  const HEADSTR* h = tabl->headerp;
  void** recs = tabl->rangeptr;
  Query q{};
  uint64_t fb;
  memcpy(&fb, &h->fuzz, 8);
  q.use_rng = (fb << 1) != 0;  // a fuzz other than 0 (bits: a NaN must not trap)
  void* rec = nullptr;
  bool second = false;
  if (h->ni_special) {
    double v;
    if (wzifmn(const_cast<char*>(work), worklen, 0, &v) == 0 && !yfmissing(v)) {
      q.numeric = true;
      memcpy(q.key, &v, 8);
      hscsdbl(q.key, 8);
      rec = Search(h, recs, h->nranges, q, true);
    } else {
      second = true;
    }
  } else {
    q.text = work;
    q.textl = worklen;
    rec = Search(h, recs, h->nranges, q, true);
  }
  if (!rec && h->nranges2 >= 1) {
    Query t{};
    t.text = second ? work : in;
    t.textl = second ? worklen : inw;
    rec = Search(h, recs + h->nranges, h->nranges2, t, true);
  }
  void* lab = rec ? LabelOf(rec) : h->otherlab ? h->otherptr : nullptr;
  if (label) *label = lab;
  if (!lab) return 1;
  auto* l = (const unsigned char*)lab;
  switch (l[0]) {
    case 5:
    case 7:
      if (l[1] == 2) return 2;
      if (l[1] == 1) return 1;
      if (l[0] == 5) {
        if (numinf) memcpy(to, l + YF_L_NUM, 8);
        else PadCopy((char*)to, w, (const char*)l + YF_L_NUM, 8);
      } else if (numinf) {
        // A text value of a numeric informat is read as a number.
        if (wzifmn(const_cast<char*>((const char*)l + YF_L_TEXT), Len16(l + YF_L_LEN), 0,
                   (double*)to) != 0)
          return 2;
      } else {
        PadCopy((char*)to, w, (const char*)l + YF_L_TEXT, Len16(l + YF_L_LEN));
      }
      return 0;
    case 9:
      return Nested(env, (const ILABELSTR_FMT*)l, in, inw, w, (char*)to, numinf) == 0 ? 0 : 2;
    default:
      return 2;
  }
}

namespace {

int Informat(XF_ENV* env, char* in, int inw, int w, int d, void* out, FMTCDTBL* t, bool numinf) {
  if (inw < 0 || w < 0 || !t || !t->headerp) return 1;
  Work wk;
  if (!wk.Set(in, inw)) return 1;
  infstuf(env, wk.p, t, &wk.len);
  const int r = procfmt(env, t, nullptr, wk.p, wk.len, in, inw, w, out, numinf);
  wk.Drop();
  if (r == 0) return 0;
  if (r == 2) return 1;
  if (numinf) return wzifmn(in, inw, d, (double*)out) == 0 ? 0 : 1;
  return zifmc(in, inw, w, d, (char*)out);
}

}  // namespace

extern "C" {

static int yfpfnfn(XF_ENV* e, double* x, int w, int d, char* o, FMTCDTBL* t) { return NumFormat(e, x, w, d, o, t); }
static int yfpfnfs(XF_ENV* e, double* x, int w, int d, char* o, FMTCDTBL* t) { return NumFormat(e, x, w, d, o, t); }
static int yfpfnfr(XF_ENV* e, double* x, int w, int d, char* o, FMTCDTBL* t) { return NumFormat(e, x, w, d, o, t); }
static int yfpfnfm(XF_ENV* e, double* x, int w, int d, char* o, FMTCDTBL* t) { return NumFormat(e, x, w, d, o, t); }
#define YF_CHR(name) \
  static int name(XF_ENV* e, char* in, int inw, int w, int d, char* o, FMTCDTBL* t) { \
    return ChrFormat(e, in, inw, w, d, o, t);                                   \
  }
YF_CHR(yfpfcfn)
YF_CHR(yfpfcfs)
YF_CHR(yfpfcfr)
YF_CHR(yfpfcfm)
YF_CHR(yfpfcfx)
YF_CHR(yfpfcfy)
YF_CHR(yfpfcfz)
#undef YF_CHR
static int yfpfni(XF_ENV* e, char* in, int inw, int d, double* out, FMTCDTBL* t) {
  return Informat(e, in, inw, 8, d, out, t, true);
}
static int yfpfci(XF_ENV* e, char* in, int inw, int w, int d, char* out, FMTCDTBL* t) {
  return Informat(e, in, inw, w, d, out, t, false);
}

}  // extern "C"

u_igfptr yfroutine(const FMTCDTBL* t) {
  if (!t || !t->headerp) return nullptr;
  const HEADSTR* h = t->headerp;
  switch (h->type) {
    case YF_T_NINF: return yfentry(yfpfni);
    case YF_T_CINF: return yfentry(yfpfci);
    case YF_T_NUM:
      if (!h->rangsort) return yfentry(yfpfnfn);
      return h->range_group <= 1 ? yfentry(yfpfnfs)
             : h->range_group == 2 ? yfentry(yfpfnfr) : yfentry(yfpfnfm);
    case YF_T_CHR: {
      if (!h->rangsort) return yfentry(yfpfcfn);
      const bool var = h->usevarlen || (h->v5nosupp & 4);
      if (h->range_group <= 1) return var ? yfentry(yfpfcfs) : yfentry(yfpfcfx);
      if (h->range_group == 2) return var ? yfentry(yfpfcfr) : yfentry(yfpfcfy);
      return var ? yfentry(yfpfcfm) : yfentry(yfpfcfz);
    }
    default:
      return nullptr;
  }
}

extern "C" int yffproc(XF_ENV* xfenv, char* value, int inw, int width, int ndec, char* destptr,
                       FMTCDTBL* tabl, int) {
  u_igfptr r = yfroutine(tabl);
  if (!r || !Enter()) return 1;
  int rc;
  switch (tabl->headerp->type) {
    case YF_T_NINF:
      rc = yfpfni(xfenv, value, inw, ndec, (double*)(void*)destptr, tabl);
      break;
    case YF_T_CINF:
      rc = yfpfci(xfenv, value, inw, width, ndec, destptr, tabl);
      break;
    case YF_T_NUM: {
      double x;
      hsrftrc(value, inw < 8 ? inw : 8, &x);
      rc = inw < 1 ? 1 : yfshape<yf_numfmt_t>(r)(xfenv, &x, width, ndec, destptr, tabl);
      break;
    }
    default:
      rc = yfshape<yf_chrfmt_t>(r)(xfenv, value, inw, width, ndec, destptr, tabl);
  }
  Leave();
  return rc;
}
