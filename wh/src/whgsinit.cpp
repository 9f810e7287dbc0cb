// Grouped aggregation: the thread key, the table of aggregate names, the
// handle and its plan (select columns, auxiliary columns, group key, data
// area, order of delivery), the message texts and the release.
//
// The caller's records come from a client or from the SQL engine: every
// count, column number and place in them is checked before it is used.
// Select columns, GROUP BY and ORDER BY entries that name no column, a
// column number past the column list, 0 or a negative number where none
// is allowed, places outside the rows and lengths the accumulators cannot
// hold are refused with 0x80000601 and a text in the caller's error
// buffer.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dacol.h"
#include "dagcb.h"
#include "dahelp.h"
#include "daopn.h"
#include "dapath.h"
#include "hsnum.h"
#include "wh.h"
#include "xf.h"
#include "xm.h"
#include "zstr.h"

// The key may be used only while WHGSTHRKEY_MADE is true: gsinit creates it and sets the flag,
// gsterm deletes it and clears the flag.
pthread_key_t WHGSTHRKEY;
bool WHGSTHRKEY_MADE = false;

namespace {

// Names are exactly eight bytes, blank-padded, because PSaggrfunc compares them with memcmp. canon
// is set only for a synonym and holds the name that replaces it.
struct AggrName {
  const char* name;
  PS_FuncTypes_t code;
  const char* canon;
};

// Searched in this order; the first row of a code names it.
const AggrName kAggr[25] = {
    {"        ", PS_FT_BLANK, nullptr},   {"COUNT   ", PS_FT_CNT, nullptr},
    {"AVG     ", PS_FT_AVG, nullptr},     {"MIN     ", PS_FT_MIN, nullptr},
    {"MAX     ", PS_FT_MAX, nullptr},     {"SUM     ", PS_FT_SUM, nullptr},
    {"CSS     ", PS_FT_CSS, nullptr},     {"NMISS   ", PS_FT_NMISS, nullptr},
    {"RANGE   ", PS_FT_RANGE, nullptr},   {"STD     ", PS_FT_STD, nullptr},
    {"STDERR  ", PS_FT_STDERR, nullptr},  {"USS     ", PS_FT_USS, nullptr},
    {"VAR     ", PS_FT_VAR, nullptr},     {"UWSUM   ", PS_FT_UWSUM, nullptr},
    {"MEAN    ", PS_FT_AVG, "AVG     "},  {"FREQ    ", PS_FT_FREQ, "COUNT   "},
    {"N       ", PS_FT_FREQ, "COUNT   "}, {"COUNTD  ", PS_FT_CNTD, nullptr},
    {"SUMD    ", PS_FT_SUMD, nullptr},    {"AVGD    ", PS_FT_AVGD, nullptr},
    {"USSD    ", PS_FT_USSD, nullptr},    {"VARD    ", PS_FT_VARD, nullptr},
    {"CSSD    ", PS_FT_CSSD, nullptr},    {"STDD    ", PS_FT_STDD, nullptr},
    {"STDERRD ", PS_FT_STDERRD, nullptr},
};

// Tests a range, so the distinct codes must stay together in the enumeration, with PS_FT_CNTD
// first and PS_FT_STDERRD last.
bool IsDistinct(PS_FuncTypes_t f) { return f >= PS_FT_CNTD && f <= PS_FT_STDERRD; }

// These get no accumulator of their own; their result comes from auxiliary columns. A code added
// here also needs its room counted in step 7 of whgs_internal_init and its columns fetched in step
// 8.
bool IsDerived(PS_FuncTypes_t f) {
  return f == PS_FT_AVG || f == PS_FT_CSS || f == PS_FT_RANGE || f == PS_FT_STD ||
         f == PS_FT_STDERR || f == PS_FT_VAR;
}

// Aggregates that need a numeric analysis column.
bool NeedsNumber(PS_FuncTypes_t f) {
  // A code not listed falls to the default and is held to need a number, so a new aggregate that
  // accepts character columns must be added to the list.
  switch (f) {
    case PS_FT_BLANK:
    case PS_FT_CNT:
    case PS_FT_FREQ:
    case PS_FT_NMISS:
    case PS_FT_MIN:
    case PS_FT_MAX:
    case PS_FT_CNTD:
      return false;
    default:
      return true;
  }
}

// A text for the caller: a 128-byte buffer it frees.
hs_int32_t Refuse(char** errmsg, hs_int32_t rc, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Returns rc, so a caller can write "return Refuse(...)"; if the text cannot be allocated,
// WH_RC_NOMEM comes back in its place. The old text is freed, so *errmsg must be null or a malloc
// block on entry, which is why the entry points clear it first. Longer texts are cut at
// WHGS_ERRMSG.
hs_int32_t Refuse(char** errmsg, hs_int32_t rc, const char* fmt, ...) {
  if (!errmsg) return rc;
  char* t = (char*)malloc(WHGS_ERRMSG);
  if (!t) return WH_RC_NOMEM;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(t, WHGS_ERRMSG, fmt, ap);
  va_end(ap);
  free(*errmsg);
  *errmsg = t;
  return rc;
}

// The printable part of a column's name.
int NameLen(const DA_NAMESTR* v) {
  // The result is the precision of a %.*s, so the name needs no terminator. With a missing name it
  // is 0 and NameOf gives an empty string, which keeps the pair printable.
  if (!v || !v->name || v->name_l <= 0) return 0;
  return v->name_l > 32 ? 32 : v->name_l;
}
const char* NameOf(const DA_NAMESTR* v) { return v && v->name ? v->name : ""; }

// Appends text to whgsmsg's buffer, growing it; false when memory runs out
// (the text is then cut, never written past the buffer).
bool MsgAppend(WHGS_HANDLE* gsh, int32_t* used, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Formats twice: the first pass only measures, the second writes, and the argument list is started
// anew because the first pass used it up. *used counts the characters without the terminator, so
// the next call overwrites that terminator.
bool MsgAppend(WHGS_HANDLE* gsh, int32_t* used, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  if (n < 0) return false;
  int64_t need = (int64_t)*used + n + 1;
  if (need > gsh->msgcap) {
    int64_t cap = gsh->msgcap > 0 ? gsh->msgcap : WHGS_MSGBUF;
    while (cap < need) cap *= 2;
    if (cap > INT32_MAX / 2) return false;
    char* nb = (char*)realloc(gsh->msgbuf, (size_t)cap);
    // A failed realloc leaves the old block alive and still held by gsh->msgbuf, so the text
    // gathered so far stays usable and is freed later with the handle.
    if (!nb) return false;
    gsh->msgbuf = nb;
    gsh->msgcap = (int32_t)cap;
  }
  va_start(ap, fmt);
  vsnprintf(gsh->msgbuf + *used, (size_t)(gsh->msgcap - *used), fmt, ap);
  va_end(ap);
  *used += n;
  return true;
}

// The descriptor of a 1-based column number, or null.
DA_NAMESTR* Var(DA_NAMESTR* vars, int32_t nvars, int32_t k) {
  // Column number 1 is vars[0]. Number 0 gives null here, which callers use as "no column" where
  // that is allowed.
  if (k < 1 || k > nvars || !vars) return nullptr;
  return &vars[k - 1];
}

// A format name made only of blanks counts as no format. The stated length is cut to U_SNAMELEN
// before the name is read.
bool FmtNamed(const GS_colfmt* f) {
  int l = f->fmtname.len;
  if (l <= 0) return false;
  if (l > U_SNAMELEN) l = U_SNAMELEN;
  return zstrip(f->fmtname.name, l) > 0;
}

// Checks the caller's records before anything is built.
hs_int32_t CheckRecords(GS_MainRec_t* m, GS_ColDesc_t* cd, int32_t* grp, int32_t* ord,
                        int32_t nvars, DA_NAMESTR* vars, char** errmsg) {
  // The counts are tested first because the loops below run on them. whgs_internal_init relies on
  // this function: it later uses the descriptors of GROUP BY columns and distinct arguments
  // without testing them for null, so loosening a check here means adding one there.
  const char* bad = nullptr;
  if (m->ncols < 1 || m->ncols > WHGS_MAXCOLS)
    bad = "number of select columns";
  else if (m->nproj < 1 || m->nproj > m->ncols)
    bad = "number of delivered columns";
  else if (m->ngroupby < 0 || m->ngroupby > WHGS_MAXCOLS || (m->ngroupby > 0 && !grp))
    bad = "number of GROUP BY columns";
  else if (m->norderby < 0 || m->norderby > WHGS_MAXCOLS || (m->norderby > 0 && !ord))
    bad = "number of ORDER BY columns";
  else if (m->reclen < 1 || m->projlen < 1 || m->projlen > m->reclen)
    bad = "row length";
  else if (nvars < 0 || (nvars > 0 && !vars))
    bad = "column list";
  if (bad) return Refuse(errmsg, WH_RC_ARGS, "Group by request: %s is not valid", bad);
  for (int32_t i = 0; i < m->ncols; i++) {
    GS_ColDesc_t* c = &cd[i];
    PS_FuncTypes_t f = PS_FT_BLANK;
    char name[8];
    memcpy(name, c->func, 8);
    // A name the table does not hold is treated as blank, that is, as a plain column. Step 7 of
    // the build uses the same fallback.
    if (PSaggrfunc(name, &f, 1) != 0) f = PS_FT_BLANK;
    // Added in 64 bits, since a large off plus len could overflow 32. A delivered column must also
    // end inside projlen: with reclen 24 and projlen 16, a column at 16 of length 8 passes only if
    // its index is nproj or higher.
    int64_t end = (int64_t)c->off + c->len;
    if (c->off < 0 || c->len < 0 || end > m->reclen || (i < m->nproj && end > m->projlen))
      return Refuse(errmsg, WH_RC_ARGS, "Select column %d: place %d length %d is not valid", i + 1,
                    c->off, c->len);
    if (c->ntype != 1 && c->ntype != 2)
      return Refuse(errmsg, WH_RC_ARGS, "Select column %d: type %d is not valid", i + 1,
                    (int)c->ntype);
    if (c->ntype == 1 && (c->len < 1 || c->len > 8))
      return Refuse(errmsg, WH_RC_ARGS, "Select column %d: numeric length %d is not valid", i + 1,
                    c->len);
    for (int k = 0; k < 2; k++) {
      // nvar0[0] is the analysis column and nvar0[1] the weight column; 0 means there is none and
      // is accepted here.
      if (c->nvar0[k] != 0 && !Var(vars, nvars, c->nvar0[k]))
        return Refuse(errmsg, WH_RC_ARGS, "Select column %d: column number %d is not valid", i + 1,
                      c->nvar0[k]);
    }
    DA_NAMESTR* a = Var(vars, nvars, c->nvar0[0]);
    DA_NAMESTR* w = Var(vars, nvars, c->nvar0[1]);
    for (DA_NAMESTR* v : {a, w}) {
      if (!v) continue;
      if (v->type != DA_NSNUM && v->type != DA_NSCHAR)
        return Refuse(errmsg, WH_RC_ARGS, "Column %.*s: type %d is not valid", NameLen(v),
                      NameOf(v), (int)v->type);
      // A number takes 1 to 8 bytes, while a character column may have length 0. The end of the
      // column must fit in 32 bits because rowneed is later narrowed to int32_t.
      int32_t lo = v->type == DA_NSNUM ? 1 : 0, hi = v->type == DA_NSNUM ? 8 : WHGS_MAXREC;
      if (v->npos < 0 || v->nlng < lo || v->nlng > hi || (int64_t)v->npos + v->nlng > INT32_MAX)
        return Refuse(errmsg, WH_RC_ARGS, "Column %.*s: place %d length %d is not valid",
                      NameLen(v), NameOf(v), v->npos, v->nlng);
    }
    if (w && w->type != DA_NSNUM)
      return Refuse(errmsg, WH_RC_ARGS, "Select column %d: the weight column must be numeric",
                    i + 1);
    bool count = f == PS_FT_CNT || f == PS_FT_FREQ;
    // Only COUNT, FREQ and N may stand without a column. COUNTD is not among them, and step 6
    // depends on that when it reads the place of the distinct argument.
    if (!a && f != PS_FT_BLANK && !count)
      return Refuse(errmsg, WH_RC_ARGS, "Select column %d: %.8s needs a column", i + 1, c->func);
    if (a && NeedsNumber(f) && a->type != DA_NSNUM)
      return Refuse(errmsg, WH_RC_ARGS, "Select column %d: %.8s needs a numeric column", i + 1,
                    c->func);
    bool minmax = f == PS_FT_MIN || f == PS_FT_MAX;
    // The result must fit its aggregate. MIN or MAX of a character column of length 12 must be
    // character of length 12; of a numeric column, numeric of any length from 1 to 8. Other
    // aggregates give an 8-byte number. A plain column must have the type of its source, and one
    // without a source passes.
    if (minmax && a->type == DA_NSCHAR ? (c->ntype != 2 || c->len != a->nlng)
        : minmax                       ? c->ntype != 1
        : f != PS_FT_BLANK             ? (c->ntype != 1 || c->len != 8)
                                       : (a && (int)a->type != c->ntype))
      return Refuse(errmsg, WH_RC_ARGS, "Select column %d: type %d length %d do not fit %.8s",
                    i + 1, (int)c->ntype, c->len, c->func);
    // Without GS_MF_FMTGRP a differing length is accepted; step 7 then does not tie the column to
    // the key part and its value goes into the data area.
    if (f == PS_FT_BLANK && a && a->type == DA_NSCHAR && (m->flags & GS_MF_FMTGRP) &&
        c->len != a->nlng)
      return Refuse(errmsg, WH_RC_ARGS, "Select column %d: length %d does not fit column %.*s",
                    i + 1, c->len, NameLen(a), NameOf(a));
    if (FmtNamed(&c->pgbfmt) && c->pgbfmt.wid < 0)
      return Refuse(errmsg, WH_RC_ARGS, "Select column %d: format width %d is not valid", i + 1,
                    c->pgbfmt.wid);
  }
  for (int32_t i = 0; i < m->ngroupby; i++) {
    DA_NAMESTR* v = Var(vars, nvars, grp[i]);
    if (!v)
      return Refuse(errmsg, WH_RC_ARGS, "Groupby entry %d: column number %d is not valid", i + 1,
                    grp[i]);
    int32_t hi = v->type == DA_NSNUM ? 8 : WHGS_MAXREC;
    if ((v->type != DA_NSNUM && v->type != DA_NSCHAR) || v->npos < 0 || v->nlng < 0 ||
        v->nlng > hi || (v->type == DA_NSNUM && v->nlng < 1))
      return Refuse(errmsg, WH_RC_ARGS, "Groupby Column %.*s: type or length is not valid",
                    NameLen(v), NameOf(v));
  }
  for (int32_t i = 0; i < m->norderby; i++) {
    // An entry is a 1-based select position whose sign gives the direction: 2 is the second column
    // ascending, -2 the same column descending. Zero names no column.
    int32_t e = ord[i];
    if (e == 0 || e < -m->ncols || e > m->ncols)
      return Refuse(errmsg, WH_RC_ARGS, "Orderby entry %d: select position %d is not valid", i + 1,
                    e);
  }
  return 0;
}

// One key column of the sort of delivered rows: select column k.
hs_int32_t SortColumn(WHGS_HANDLE* gsh, GS_ColDesc_t* cd, int32_t k, bool desc, char** errmsg) {
  // k is 0-based. The sort works on delivered rows of proj_len bytes, so a key column outside them
  // is refused. This runs only when a sort is needed; an ORDER BY served by the trees never gets
  // here. Calls belong between skbinit and addend.
  GS_ColDesc_t* c = &cd[k];
  if (k >= gsh->nprojcols || (int64_t)c->off + c->len > gsh->proj_len)
    return Refuse(errmsg, WH_RC_ARGS, "Orderby column %d is not a delivered column", k + 1);
  int rc = gsh->skb.mt.addcol(&gsh->skb, c->off, c->len, c->ntype, desc ? SKB_DESCENDING : 0);
  return rc;
}

// The column names of a HAVING clause read from its transport form name
// places in the resolved select-list row: each becomes the select column
// at that place (the one numbered by its column number when no place
// fits), with that column's kind and length.
hs_int32_t ResolveHaving(WHGS_HANDLE* gsh, SQLOP* t, int depth, char** errmsg) {
  // Walks the tree depth first and rewrites the name leaves in place, stopping at the first error.
  // The depth limit bounds the recursion for a deeply nested clause.
  if (!t) return WH_RC_INVALID;
  if (depth > WH_MAXDEPTH) return WH_RC_FORM;
  // Codes above SQL_LFHI are inner nodes with children; the rest are leaves, of which only
  // SQL_NAME needs resolving.
  if (t->code > SQL_LFHI) {
    for (int32_t i = 0; i < t->u.node.narg; i++) {
      hs_int32_t rc = ResolveHaving(gsh, get_child(t, i), depth + 1, errmsg);
      if (rc != 0) return rc;
    }
    return 0;
  }
  if (t->code != SQL_NAME) return 0;
  SQLOP_VLEAF* v = &t->u.vleaf;
  GS_ColDesc_t* hit = nullptr;
  for (int32_t i = 0; i < gsh->nmaincols && !hit; i++) {
    // The first select column at the same place wins. A leaf with length 0 or less matches on the
    // place alone.
    GS_ColDesc_t* c = &gsh->cols[i].coldesc;
    if (c->len > 0 && c->off == v->offset && (v->leng <= 0 || v->leng == c->len)) hit = c;
  }
  if (!hit && v->nvar0 >= 1 && v->nvar0 <= gsh->nmaincols) hit = &gsh->cols[v->nvar0 - 1].coldesc;
  // A longer column is refused because the length must fit the 16-bit leng and type of the leaf.
  if (!hit || hit->len > INT16_MAX)
    return Refuse(errmsg, WH_RC_ARGS, "Having column %.*s not in select list",
                  v->namelen > 0 && v->namelen <= 32 ? (int)v->namelen : 0, v->name);
  v->offset = hit->off;
  v->leng = (int16_t)hit->len;
  // The sign carries the kind: a character column of length 12 gives 12, an 8-byte number gives
  // -8.
  t->type = (int16_t)(hit->ntype == 2 ? hit->len : -hit->len);
  return 0;
}

}  // namespace

extern "C" {

// Repeated calls return 0 without making a second key. The key has no destructor, so a value a
// thread leaves in it is not freed when that thread ends.
int32_t gsinit(void) {
  if (WHGSTHRKEY_MADE) return 0;
  if (pthread_key_create(&WHGSTHRKEY, nullptr) != 0) return WH_RC_NOMEM;
  WHGSTHRKEY_MADE = true;
  return 0;
}

int32_t gsterm(void) {
  if (WHGSTHRKEY_MADE) {
    pthread_key_delete(WHGSTHRKEY);
    WHGSTHRKEY_MADE = false;
  }
  return 0;
}

// Bits 0x1 and 0x4 look up a code by name, and 0x4 also rewrites a synonym; mode 2 exactly looks
// up a name by code. The bits are tested first, so mode 3 is a lookup by name. Returns 1 for a
// null or unknown name, 2 for an unknown code, 3 for a null ftp in mode 2, and 0 for any other
// mode, with nothing done.
int PSaggrfunc(char* name, PS_FuncTypes_t* ftp, int mode) {
  if (mode & (0x1 | 0x4)) {
    if (!name) return 1;
    for (const AggrName& a : kAggr) {
      if (memcmp(a.name, name, 8) != 0) continue;
      if (ftp) *ftp = a.code;
      // The code stored is that of the row found, not of the new name: "N" gives PS_FT_FREQ while
      // the name becomes "COUNT", which by itself would look up as PS_FT_CNT.
      if ((mode & 0x4) && a.canon) memcpy(name, a.canon, 8);
      return 0;
    }
    return 1;
  }
  if (mode == 2) {
    if (!ftp) return 3;
    for (const AggrName& a : kAggr) {
      // The table order matters here: PS_FT_AVG gives "AVG" and not "MEAN", PS_FT_FREQ gives
      // "FREQ" and not "N".
      if (a.code != *ftp) continue;
      if (name) memcpy(name, a.name, 8);
      return 0;
    }
    return 2;
  }
  return 0;
}

// Finds a column with this function and argument or takes the next spare one. Select columns are
// searched too, so with AVG(x) and an 8-byte SUM(x) in the select list the average uses that SUM.
// The array is never moved, so the pointers returned stay good for the life of the handle.
WHGS_COL* whgsgetcol(WHGS_HANDLE* gsh, PS_FuncTypes_t func, DA_NAMESTR* nstr) {
  if (!gsh) return nullptr;
  // Auxiliary values are read as 8-byte numbers: a MIN or MAX select
  // column kept in a shorter length is not shared.
  for (int32_t i = 0; i < gsh->nusedcols; i++) {
    WHGS_COL* c = &gsh->cols[i];
    if (c->gsfunc == func && c->nstr[0] == nstr && c->coldesc.ntype == 1 && c->coldesc.len == 8)
      return c;
  }
  if (gsh->nusedcols >= gsh->ntotcols) return nullptr;
  WHGS_COL* c = &gsh->cols[gsh->nusedcols];
  c->gsfunc = func;
  c->nstr[0] = nstr;
  PS_FuncTypes_t f = func;
  PSaggrfunc(c->coldesc.func, &f, 2);
  c->coldesc.nvar0[0] = nstr ? nstr->nvar0 : 0;
  // An auxiliary column has no place in the select row; step 9 gives it its place in the data area
  // as ztdataoff.
  c->coldesc.off = 0;
  c->coldesc.len = 8;
  c->coldesc.ntype = 1;
  gsh->nusedcols++;
  return c;
}

// Builds the whole plan in numbered steps that depend on each other's results. On success the
// caller owns the handle; on failure the parts already built are released and *gshandle stays
// null. The column descriptors and fid are kept by pointer, so they must outlive the handle, while
// the select column records are copied.
hs_int32_t whgs_internal_init(hs_nlsenv_t* targenv, DA_FID* fid, GS_MainRec_t* mainrec,
                              GS_ColDesc_t* coldesc, int32_t* grpbycols, int32_t* ordrbycols,
                              void* havclause, int64_t havlen, int32_t maxthreads, int32_t nvars,
                              DA_NAMESTR* vars, WHGS_HANDLE** gshandle, char** errmsg,
                              int32_t gsflags) {
  if (errmsg) *errmsg = nullptr;
  if (gshandle) *gshandle = nullptr;
  if (!mainrec || !coldesc || !gshandle) return WH_RC_ARGS;
  if (maxthreads < 1 || maxthreads > 4096)
    return Refuse(errmsg, WH_RC_ARGS, "Group by request: thread count %d is not valid", maxthreads);
  hs_int32_t rc = CheckRecords(mainrec, coldesc, grpbycols, ordrbycols, nvars, vars, errmsg);
  if (rc != 0) return rc;

  GS_MainRec_t* m = mainrec;
  // 1. The handle and its thread records in one zeroed block.
  size_t bytes = sizeof(WHGS_HANDLE) + (size_t)maxthreads * sizeof(WHGS_PTHREAD);
  // The thread records follow the handle directly, so one free releases both. They are not
  // constructed and rely on the zero bytes for their null pointers and cleared flags.
  void* block = calloc(1, bytes);
  if (!block) return WH_RC_NOMEM;
  WHGS_HANDLE* gsh = new (block) WHGS_HANDLE();
  gsh->thrd_data = (WHGS_PTHREAD*)(gsh + 1);
  gsh->nthreads = maxthreads;
  // Thread j takes base + j, so no two threads of this handle share a spill number.
  int32_t base = dagenranseq(0xffff);
  for (int32_t j = 0; j < maxthreads; j++) {
    WHGS_PTHREAD* t = &gsh->thrd_data[j];
    t->thrindx = j;
    t->gsh_handle = gsh;
    t->spill_seqno = base + j;
  }
  // Declared ahead of the first "goto fail", because C++ forbids a jump past an initialised
  // variable. Later steps keep such variables inside their own braces for the same reason.
  int32_t hflags = 0;
  int64_t off = 0;
  int32_t nk = 0, ndist = 0;
  int64_t rowneed = 0;

  // 2. Environments and transcoding.
  if (m->flags & GS_MF_JOIN) hflags |= WHGS_F_JOIN;
  gsh->whenv.targenv = targenv;
  gsh->whenv.dataenv = targenv;
  gsh->xfenv.dataenv = targenv;
  gsh->xfenv.targenv = targenv;
  // The flag is set only when fid is not null, which is why steps 5 and 7 may use fid after
  // testing the flag alone.
  if (fid && targenv && fid->nlsenv && hsnlstpneeded(targenv, fid->nlsenv)) hflags |= WHGS_F_XCODE;
  gsh->fid = fid;

  // 3. HAVING.
  if (m->flags & GS_MF_HAVING) {
    // With GS_MF_HAVTREE the clause is a ready tree that stays the caller's: WHGS_F_HAVOWNED keeps
    // whgsfree from freeing it and ResolveHaving from rewriting it. Otherwise a tree is built from
    // the havlen bytes and belongs to the handle.
    if (m->flags & GS_MF_HAVTREE) {
      gsh->havtree = (SQLOP*)havclause;
      hflags |= WHGS_F_HAVOWNED;
    } else {
      rc = wh_getatree(havclause, havlen, &gsh->havtree);
      if (rc != 0) goto fail;
    }
  }

  // 4. Distinct aggregates and the key parts.
  for (int32_t i = 0; i < m->ncols; i++) {
    PS_FuncTypes_t f = PS_FT_BLANK;
    if (PSaggrfunc(coldesc[i].func, &f, 1) == 0 && IsDistinct(f)) ndist++;
  }
  gsh->ncntdgrpby = ndist;
  // Two GROUP BY columns and one COUNTD make three parts; COUNTD without GROUP BY makes two, the
  // constant part and its own. The array gets its full size at once because columns and distinct
  // records keep pointers into it.
  gsh->ngrpby = (m->ngroupby > 0 ? m->ngroupby : 1) + ndist;
  gsh->grpby = (WHGS_KEYDESC*)calloc((size_t)gsh->ngrpby, sizeof(WHGS_KEYDESC));
  if (!gsh->grpby) {
    rc = WH_RC_NOMEM;
    goto fail;
  }

  // 5. GROUP BY parts.
  for (int32_t i = 0; i < m->ngroupby; i++) {
    DA_NAMESTR* v = Var(vars, nvars, grpbycols[i]);
    WHGS_KEYDESC* kd = &gsh->grpby[nk++];
    kd->off = v->npos;
    kd->len = v->nlng;
    kd->ntype = v->type;
    kd->keyoff = (int32_t)off;
    kd->fmtcode = 0;
    rowneed = std::max(rowneed, (int64_t)v->npos + v->nlng);
    bool fmt = false;
    if (m->flags & GS_MF_FMTGRP) {
      // The format comes from the first select column that names the same source column, so a
      // GROUP BY column missing from the select list is refused in this mode.
      GS_ColDesc_t* sel = nullptr;
      for (int32_t c = 0; c < m->ncols && !sel; c++)
        if (coldesc[c].nvar0[0] == v->nvar0) sel = &coldesc[c];
      if (!sel) {
        rc = Refuse(errmsg, WH_RC_ARGS, "Groupby Column %.*s not in select list", NameLen(v),
                    NameOf(v));
        goto fail;
      }
      if (FmtNamed(&sel->pgbfmt)) {
        int l = sel->pgbfmt.fmtname.len > U_SNAMELEN ? U_SNAMELEN : sel->pgbfmt.fmtname.len;
        l = zstrip(sel->pgbfmt.fmtname.name, l);
        long code = 0;
        if (xfname(sel->pgbfmt.fmtname.name, l, 'F', nullptr, &code) != 0) {
          rc = Refuse(errmsg, WH_RC_ARGS, "Format %.*s not found", l, sel->pgbfmt.fmtname.name);
          goto fail;
        }
        kd->fmtcode = code;
        // The key part takes the formatted width, not the stored length: an 8-byte number with
        // width 10 uses 10 bytes, and width 0 stands for 128. A formatted part also forces the
        // sort, so step 10 is skipped.
        kd->nfl = sel->pgbfmt.wid == 0 ? 128 : sel->pgbfmt.wid;
        kd->flags |= WHGS_KD_FMT;
        hflags |= WHGS_F_FMTGRP | WHGS_F_SORT;
        off += kd->nfl;
        fmt = true;
      }
    }
    if (!fmt) off += kd->len;
    if (v->type == DA_NSCHAR && (hflags & WHGS_F_XCODE) && fid->head.mt.settranscodenvar0)
      (void)fid->head.mt.settranscodenvar0(fid, v->nvar0, 2);
    // Stopping here keeps off far from overflow. The key left incomplete is never used, as the
    // length test after step 6 refuses the request.
    if (off > WHGS_MAXREC) break;
  }
  // Without GROUP BY a single constant part of 8 bytes forms the key. Its off of 0 is no place in
  // the input row, so the search for key parts and the reckoning of rowneed pass over it.
  if (m->ngroupby == 0) {
    WHGS_KEYDESC* kd = &gsh->grpby[nk++];
    kd->off = 0;
    kd->len = 8;
    kd->ntype = 2;
    kd->keyoff = 0;
    kd->flags = WHGS_KD_CONST;
    off = 8;
  }
  // Length of the GROUP BY parts alone, before the distinct parts are added. The cap only keeps
  // the narrowing valid; a key that long is refused below.
  gsh->ztkey_grpby_len = (int32_t)std::min<int64_t>(off, WHGS_MAXREC + 1);

  // 6. Distinct parts.
  if (ndist > 0) {
    gsh->dstnctp = (WHGS_DISTINCT*)calloc((size_t)ndist, sizeof(WHGS_DISTINCT));
    if (!gsh->dstnctp) {
      rc = WH_RC_NOMEM;
      goto fail;
    }
    int32_t d = 0;
    for (int32_t i = 0; i < m->ncols; i++) {
      PS_FuncTypes_t f = PS_FT_BLANK;
      if (PSaggrfunc(coldesc[i].func, &f, 1) != 0 || !IsDistinct(f)) continue;
      DA_NAMESTR* a = Var(vars, nvars, coldesc[i].nvar0[0]);
      // Each distinct aggregate gets its own part behind the GROUP BY parts, in select order, even
      // if two of them name the same column.
      WHGS_KEYDESC* kd = &gsh->grpby[nk++];
      kd->off = a->npos;
      kd->len = a->nlng;
      kd->ntype = a->type;
      kd->keyoff = (int32_t)std::min<int64_t>(off, WHGS_MAXREC + 1);
      off += a->nlng;
      rowneed = std::max(rowneed, (int64_t)a->npos + a->nlng);
      WHGS_DISTINCT* ds = &gsh->dstnctp[d++];
      ds->func = f;
      ds->colidx = i;
      ds->off = coldesc[i].off;
      ds->keypart = kd;
      // Rounded up to a multiple of 4: length 5 gives 8, length 8 stays 8.
      ds->ztkeylen = (a->nlng + 3) & ~3;
    }
  }
  off = (off + 3) & ~(int64_t)3;
  if (off > WHGS_MAXREC) {
    rc = Refuse(errmsg, WH_RC_ARGS, "Group by request: the group key is longer than %d bytes",
                WHGS_MAXREC);
    goto fail;
  }
  gsh->ztkey_len = (int32_t)off;

  // 7. Columns: select columns and room for their auxiliary columns.
  {
    // Reserves for the case that nothing is shared: AVG and RANGE need two auxiliary columns, STD,
    // STDERR, CSS and VAR three. A select list of AVG and STD thus gets 2 + 2 + 3 = 7 entries.
    int64_t ntot = m->ncols;
    for (int32_t i = 0; i < m->ncols; i++) {
      PS_FuncTypes_t f = PS_FT_BLANK;
      if (PSaggrfunc(coldesc[i].func, &f, 1) != 0) continue;
      if (f == PS_FT_AVG || f == PS_FT_RANGE) ntot += 2;
      if (f == PS_FT_STD || f == PS_FT_STDERR || f == PS_FT_CSS || f == PS_FT_VAR) ntot += 3;
    }
    gsh->cols = (WHGS_COL*)calloc((size_t)ntot, sizeof(WHGS_COL));
    if (!gsh->cols) {
      rc = WH_RC_NOMEM;
      goto fail;
    }
    // whgsfree releases this array without running destructors, so WHGS_COL must not gain a member
    // that owns memory.
    for (int64_t i = 0; i < ntot; i++) new (&gsh->cols[i]) WHGS_COL();
    gsh->ntotcols = (int32_t)ntot;
  }
  gsh->nmaincols = m->ncols;
  gsh->nprojcols = m->nproj;
  gsh->proj_len = m->projlen;
  for (int32_t i = 0; i < m->ncols; i++) {
    WHGS_COL* c = &gsh->cols[i];
    c->coldesc = coldesc[i];
    PS_FuncTypes_t f = PS_FT_BLANK;
    if (PSaggrfunc(c->coldesc.func, &f, 1) != 0) f = PS_FT_BLANK;
    c->gsfunc = f;
    c->nstr[0] = Var(vars, nvars, c->coldesc.nvar0[0]);
    c->nstr[1] = Var(vars, nvars, c->coldesc.nvar0[1]);
    for (DA_NAMESTR* v : c->nstr)
      if (v) rowneed = std::max(rowneed, (int64_t)v->npos + v->nlng);
    DA_NAMESTR* a = c->nstr[0];
    // A plain character column that sits at the same place as a key part can be taken from the
    // key. Only the first part at that place is looked at; if it is unformatted and its length
    // differs, neither link is set and step 9 stores the value. Numeric columns are not linked.
    if (f == PS_FT_BLANK && a && a->type == DA_NSCHAR) {
      for (int32_t k = 0; k < gsh->ngrpby; k++) {
        WHGS_KEYDESC* kd = &gsh->grpby[k];
        if ((kd->flags & WHGS_KD_CONST) || kd->off != a->npos) continue;
        if (kd->flags & WHGS_KD_FMT)
          c->fmtkeypart = kd;
        else if (kd->len == c->coldesc.len)  // the value is read from the key
          c->keypart = kd;
        break;
      }
      if ((hflags & WHGS_F_XCODE) && fid->head.mt.settranscodenvar0)
        (void)fid->head.mt.settranscodenvar0(fid, a->nvar0, 2);
    }
  }
  // Must be set before step 8, because whgsgetcol searches up to this count and appends at it.
  gsh->nusedcols = m->ncols;

  // 8. Auxiliary columns.
  for (int32_t i = 0; i < m->ncols; i++) {
    WHGS_COL* c = &gsh->cols[i];
    PS_FuncTypes_t f = c->gsfunc;
    if (!IsDerived(f)) continue;
    // Marks the column as computed from its auxiliary columns, so step 9 gives it neither a value
    // place nor an exception flag.
    c->is_complex = true;
    DA_NAMESTR* a = c->nstr[0];
    bool ok = true;
    if (f == PS_FT_RANGE) {
      ok = (c->aux[WHGS_AUX_MIN] = whgsgetcol(gsh, PS_FT_MIN, a)) != nullptr &&
           (c->aux[WHGS_AUX_MAX] = whgsgetcol(gsh, PS_FT_MAX, a)) != nullptr;
    } else {
      ok = (c->aux[WHGS_AUX_SUM] = whgsgetcol(gsh, PS_FT_SUM, a)) != nullptr &&
           (c->aux[WHGS_AUX_CNT] = whgsgetcol(gsh, PS_FT_CNT, a)) != nullptr;
      if (ok && f != PS_FT_AVG)
        ok = (c->aux[WHGS_AUX_USS] = whgsgetcol(gsh, PS_FT_USS, a)) != nullptr;
    }
    HS_ASSERT(ok);
    if (!ok) {
      rc = WH_RC_INVALID;
      goto fail;
    }
  }

  // 9. The data area.
  {
    // Layout: plain and character values, one exception byte per numeric accumulator, padding,
    // then the accumulators. The padding puts the first accumulator on a multiple of 8 counted
    // from the start of the key. With a key of 12, one text of 5 and two 8-byte sums, the flags
    // are at 5 and 6, padding brings 7 to 12, the sums lie at 12 and 20, and the area is 28 bytes
    // long.
    int64_t doff = 0;
    for (int32_t i = 0; i < gsh->nusedcols; i++) {
      WHGS_COL* c = &gsh->cols[i];
      c->excflg_off = -1;
      c->ztdataoff = -1;
      // Columns read from the key and derived columns keep -1 in both offsets.
      if (c->keypart || c->is_complex) continue;
      if (c->gsfunc == PS_FT_BLANK || c->coldesc.ntype == 2) {
        c->ztdataoff = (int32_t)doff;
        doff += c->coldesc.len;
      }
    }
    auto accum = [](WHGS_COL* c) {
      return !c->is_complex && c->gsfunc != PS_FT_BLANK && c->coldesc.ntype == 1;
    };
    for (int32_t i = 0; i < gsh->nusedcols; i++) {
      WHGS_COL* c = &gsh->cols[i];
      if (accum(c)) c->excflg_off = (int32_t)doff++;
    }
    while ((gsh->ztkey_len + doff) % 8) doff++;
    for (int32_t i = 0; i < gsh->nusedcols; i++) {
      WHGS_COL* c = &gsh->cols[i];
      if (!accum(c)) continue;
      c->ztdataoff = (int32_t)doff;
      doff += c->coldesc.len;
    }
    if (doff + gsh->ztkey_len > WHGS_MAXREC) {
      rc = Refuse(errmsg, WH_RC_ARGS, "Group by request: the group record is longer than %d bytes",
                  WHGS_MAXREC);
      goto fail;
    }
    gsh->ztdata_len = (int32_t)doff;
  }
  for (int32_t k = 0; k < gsh->ngrpby; k++)
    if (!(gsh->grpby[k].flags & WHGS_KD_CONST))
      rowneed = std::max(rowneed, (int64_t)gsh->grpby[k].off + gsh->grpby[k].len);
  // The end of the farthest input byte that a key part or column reads: a column at 40 of length 8
  // makes it at least 48.
  gsh->rowneed = (int32_t)rowneed;

  // 10. Order of delivery: an ORDER BY that is a prefix of the GROUP BY is
  // served by the order of the trees.
  if (!(hflags & WHGS_F_SORT)) {
    // Entry i must name a plain select column of GROUP BY entry i. With GROUP BY on columns 3 and
    // 5 and the select list 3, 5, SUM, the order 1, -2 is served by the trees with the second part
    // descending, while the order 2 alone needs the sort.
    for (int32_t i = 0; i < m->norderby; i++) {
      int32_t e = ordrbycols[i];
      int32_t k = (e < 0 ? -e : e) - 1;
      GS_ColDesc_t* sel = &coldesc[k];
      PS_FuncTypes_t f = PS_FT_BLANK;
      bool plain = PSaggrfunc(sel->func, &f, 1) != 0 || f == PS_FT_BLANK;
      bool match = i < m->ngroupby && plain && sel->nvar0[0] == grpbycols[i];
      if (!match) {
        hflags |= WHGS_F_SORT;
        // Withdraws the descending marks set by earlier entries, since the sort now takes care of
        // the whole order.
        for (int32_t j = 0; j < i; j++) gsh->grpby[j].flags &= ~WHGS_KD_DESC;
        break;
      }
      if (e < 0) gsh->grpby[i].flags |= WHGS_KD_DESC;
    }
  }

  // 11. The sort of delivered rows.
  if (hflags & WHGS_F_SORT) {
    // A formatted key without ORDER BY is sorted ascending on as many leading select columns as
    // there are GROUP BY entries.
    int32_t nkeys = m->norderby > 0 ? m->norderby : m->ngroupby;
    rc = skbinit(&gsh->skb, targenv, targenv, nullptr, 0xE3, m->projlen, nkeys > 0 ? nkeys : 1);
    if (rc != 0) goto fail;
    // Set only after skbinit has succeeded, so that whgsfree does not destroy a sort that was
    // never set up.
    hflags |= WHGS_F_SKB;
    if (m->norderby > 0) {
      for (int32_t i = 0; i < m->norderby && rc == 0; i++) {
        int32_t e = ordrbycols[i];
        rc = SortColumn(gsh, coldesc, (e < 0 ? -e : e) - 1, e < 0, errmsg);
      }
    } else {
      for (int32_t i = 0; i < m->ngroupby && rc == 0; i++)
        rc = SortColumn(gsh, coldesc, i, false, errmsg);
    }
    if (rc == 0) rc = gsh->skb.mt.addend(&gsh->skb, 0);
    if (rc != 0) goto fail;
  }

  // 12. The rest.
  gsh->flags.store(hflags | WHGS_F_NOGROUP);
  {
    // The eight bytes are copied as they stand; assigning the integer to a floating field would
    // convert its value instead of keeping its bits.
    uint64_t dot = 0xFFFFFE0000000000ull;
    memcpy(&gsh->missing, &dot, 8);
  }
  {
    size_t rl = (size_t)gsh->ztkey_len + (size_t)gsh->ztdata_len;
    // Size of one tree node with key and data behind it, rounded up to a multiple of 8, so 85
    // becomes 88.
    gsh->nodesize = (int32_t)((sizeof(AVLTREE) + rl + 7) & ~(size_t)7);
    // At least one byte is requested, because calloc of zero bytes may return null and would look
    // like a lack of memory.
    gsh->rowbuf = (char*)calloc(1, rl ? rl : 1);
    // The resolved row holds every select column, wherever the caller
    // placed them.
    size_t rs = rl > (size_t)m->reclen ? rl : (size_t)m->reclen;
    gsh->rslvbuf = (char*)calloc(1, rs ? rs : 1);
    if (!gsh->rowbuf || !gsh->rslvbuf) {
      rc = WH_RC_NOMEM;
      goto fail;
    }
  }
  // Needs the select columns of step 7. Only a tree built here from its transport form is
  // resolved.
  if (gsh->havtree && !(hflags & WHGS_F_HAVOWNED)) {
    rc = ResolveHaving(gsh, gsh->havtree, 0, errmsg);
    if (rc != 0) goto fail;
  }
  rc = whgsztpoolinit(gsh, m->flags);
  if (rc != 0) goto fail;
  if (gsflags & 0x1) whgsprepmetascan(gsh, m->flags);
  *gshandle = gsh;
  return 0;

fail:
  // A failure before step 12 has left gsh->flags without these bits. whgsfree needs them: without
  // WHGS_F_HAVOWNED it would free the caller's tree, and without WHGS_F_SKB it would leave the
  // sort undestroyed.
  gsh->flags.fetch_or(hflags);
  whgsfree(gsh);
  return rc != 0 ? rc : WH_RC_NOMEM;
}

hs_int32_t whgsinit(hs_nlsenv_t* targenv, DA_FID* fid, GS_MainRec_t* mainrec, GS_ColDesc_t* coldesc,
                    int32_t* grpbycols, int32_t* ordrbycols, void* havclause, int64_t havlen,
                    int32_t maxthreads, WHGS_HANDLE** gshandle, char** errmsg, int32_t gsflags) {
  // Cleared here as well, because the next test can return before whgs_internal_init does it.
  if (errmsg) *errmsg = nullptr;
  if (gshandle) *gshandle = nullptr;
  if (!fid || !fid->numvar) return WH_RC_ARGS;
  return whgs_internal_init(targenv, fid, mainrec, coldesc, grpbycols, ordrbycols, havclause,
                            havlen, maxthreads, *fid->numvar, fid->vars, gshandle, errmsg, gsflags);
}

// Takes the column list directly instead of from a DA_FID. With no fid there is no transcoding,
// and gsflags 0 leaves out the metascan preparation.
hs_int32_t whgsvtinit(hs_nlsenv_t* targenv, GS_MainRec_t* mainrec, GS_ColDesc_t* coldesc,
                      int32_t nvars, DA_NAMESTR* vars, int32_t* grpbycols, int32_t* ordrbycols,
                      void* havclause, int64_t havlen, int32_t maxthreads, WHGS_HANDLE** gshandle,
                      char** errmsg) {
  return whgs_internal_init(targenv, nullptr, mainrec, coldesc, grpbycols, ordrbycols, havclause,
                            havlen, maxthreads, nvars, vars, gshandle, errmsg, 0);
}

hs_int32_t whgsinfo(WHGS_HANDLE* gshandle, int32_t* row_len) {
  if (!gshandle || !row_len) return WH_RC_INVALID;
  *row_len = gshandle->proj_len;
  return 0;
}

hs_int32_t whgsinfocols(WHGS_HANDLE* gshandle, int32_t* ncols, int32_t* nproj) {
  if (!gshandle || !ncols || !nproj) return WH_RC_INVALID;
  *ncols = gshandle->nmaincols;
  *nproj = gshandle->nprojcols;
  return 0;
}

// icol is 0-based and reaches select columns only, not auxiliary ones. The pointer leads into the
// handle's own copy and ends with whgsfree. Bad arguments give 1 here, not WH_RC_INVALID.
hs_int32_t whgsinfocoldesc(WHGS_HANDLE* gshandle, int32_t icol, GS_ColDesc_t** coldesc) {
  if (!gshandle || !coldesc || icol < 0 || icol >= gshandle->nmaincols) return 1;
  *coldesc = &gshandle->cols[icol].coldesc;
  return 0;
}

// The text belongs to the handle and lasts until the next whgsmsg, whgsrenew or whgsfree. Each
// column is reported once until whgsrenew clears its mark. With nothing to report the result is 0
// with a null text.
hs_int32_t whgsmsg(WHGS_HANDLE* gshandle, char** msgbuf, int32_t* msglen) {
  if (msgbuf) *msgbuf = nullptr;
  if (msglen) *msglen = 0;
  if (!gshandle || !msgbuf || !msglen) return WH_RC_INVALID;
  WHGS_HANDLE* gsh = gshandle;
  int32_t fl = gsh->flags.load();
  if (!(fl & (WHGS_F_EXCP | WHGS_F_METASCAN))) return 0;
  int32_t used = 0;
  bool ok = true;
  if (gsh->msgbuf) gsh->msgbuf[0] = '\0';
  if (fl & WHGS_F_EXCP) {
    for (int32_t i = 0; i < gsh->nprojcols && ok; i++) {
      WHGS_COL* c = &gsh->cols[i];
      if (c->did_prnt_msg) continue;
      // A derived column has no accumulator, so its overflow shows up in the auxiliary columns it
      // is computed from.
      bool hit = c->math_excep.load();
      for (WHGS_COL* a : c->aux)
        if (a && a->math_excep.load()) hit = true;
      if (!hit) continue;
      c->did_prnt_msg = true;
      // Finds the length of the aggregate name without its padding: "SUM" gives 3, and a name
      // filling all eight bytes stops at 8.
      int fl8 = 0;
      while (fl8 < 8 && c->coldesc.func[fl8] != ' ') fl8++;
      ok = MsgAppend(gsh, &used,
                     "\nRYXO_WARNING:  %.*s(%.*s) could not be computed because "
                     "of an overflow/underflow.  A missing value is "
                     "being returned as its result.\n",
                     fl8, c->coldesc.func, NameLen(c->nstr[0]), NameOf(c->nstr[0]));
    }
    if (ok) ok = MsgAppend(gsh, &used, "\n");
  }
  if ((fl & WHGS_F_METASCAN) && ok)
    MsgAppend(gsh, &used, "\nRYXO_NOTE: Metascan used to resolve this query.\n");
  // At least one append was tried by now, so a missing buffer means that its allocation failed. A
  // text cut short by a later failure is still delivered with 0.
  if (!gsh->msgbuf) return WH_RC_NOMEM;
  *msgbuf = gsh->msgbuf;
  *msglen = (int32_t)strlen(gsh->msgbuf);
  return 0;
}

// Gives back a thread record's group table, node areas, buffers, spill
// file and bins.
static void FreeThreadGroups(WHGS_HANDLE* gsh, WHGS_PTHREAD* t) {
  // The spill file is closed before its path record is freed. The pointers are cleared afterwards
  // so that whgsfree can run this again after whgsrenew, and a zeroed record from an unfinished
  // build passes through as well.
  whgsthrfree(&gsh->ztpool, t);
  if (t->binfid) t->binfid->mt.fdclose(t->binfid);
  t->binfid = nullptr;
  if (t->binfstr) {
    dafrepv(t->binfstr->numpath, t->binfstr->paths);
    free(t->binfstr);
    t->binfstr = nullptr;
  }
  for (WHGS_BIN* b = t->binhead; b;) {
    WHGS_BIN* n = b->next;
    free(b);
    b = n;
  }
  t->binhead = t->lastbin = nullptr;
}

// Prepares the handle for another read with the same plan: columns, key layout, sort and HAVING
// tree stay, while groups, spill data, counters and exception marks go. It resets every thread's
// record without a lock, so no thread may be working on the handle.
hs_int32_t whgsrenew(WHGS_HANDLE* gshandle) {
  WHGS_HANDLE* gsh = gshandle;
  if (!gsh) return WH_RC_INVALID;
  for (int32_t j = 0; j < gsh->nthreads; j++) {
    WHGS_PTHREAD* t = &gsh->thrd_data[j];
    if (gsh->ztpool.lockmade) whgsztpoolr(&gsh->ztpool, t);
    FreeThreadGroups(gsh, t);
    t->zavltree = nullptr;
    t->entry = nullptr;
    t->nrows = 0;
    t->nflushes = 0;
    t->filepos = 0;
    t->count = 0;
    t->excp_occurred = false;
    t->initialized = false;  // made again by the next read's first rows
  }
  // Only the running values are reset; function, column index and key part belong to the plan and
  // stay.
  for (int32_t i = 0; i < gsh->ncntdgrpby; i++) {
    WHGS_DISTINCT* d = &gsh->dstnctp[i];
    d->zavltree = nullptr;
    d->entry = nullptr;
    d->count = d->sum = d->uss = 0;
    d->sumfpe = d->ussfpe = false;
  }
  if (gsh->dstnctmpool) xmpoolr(gsh->dstnctmpool);
  for (int32_t i = 0; i < gsh->nusedcols; i++) {
    gsh->cols[i].math_excep.store(false);
    gsh->cols[i].did_prnt_msg = false;
  }
  if (gsh->msgbuf) gsh->msgbuf[0] = '\0';
  gsh->nrecsout = 0;
  // WHGS_F_METASCAN is left alone, so the metascan note can appear again after a renewal.
  // WHGS_F_NOGROUP returns to its state after the build.
  gsh->flags.fetch_and(~(WHGS_F_DELIVERED | WHGS_F_EXCP));
  gsh->flags.fetch_or(WHGS_F_NOGROUP);
  return 0;
}

// Also serves the failure path of whgs_internal_init, so it must cope with a half-built handle:
// members not reached yet are null or zero from the calloc. A null handle is accepted and gives 0.
hs_int32_t whgsfree(WHGS_HANDLE* gshandle) {
  WHGS_HANDLE* gsh = gshandle;
  if (!gsh) return 0;
  for (int32_t j = 0; j < gsh->nthreads; j++) FreeThreadGroups(gsh, &gsh->thrd_data[j]);
  // The calling thread's record for the fault hook goes with the handle.
  WHGS_PTHREAD* cur = whgsthrset(nullptr);
  // If the calling thread's record belongs to another handle, it is put back. The comparison needs
  // the thread records, so it has to come before the block is freed.
  if (cur && (cur < gsh->thrd_data || cur >= gsh->thrd_data + gsh->nthreads)) whgsthrset(cur);
  if (gsh->ztpool.mpool) xmpoold(gsh->ztpool.mpool);
  gsh->ztpool.mpool = nullptr;
  if (gsh->ztpool.lockmade) pthread_mutex_destroy(&gsh->ztpool.lock);
  gsh->ztpool.lockmade = false;
  free(gsh->grpby);
  free(gsh->cols);
  free(gsh->rowbuf);
  free(gsh->rslvbuf);
  free(gsh->msgbuf);
  if (gsh->havtree && !(gsh->flags.load() & WHGS_F_HAVOWNED)) free_tree(&gsh->havtree, nullptr);
  free(gsh->dstnctp);
  if (gsh->dstnctmpool) xmpoold(gsh->dstnctmpool);
  if (gsh->flags.load() & WHGS_F_SKB) gsh->skb.mt.destroy(&gsh->skb);
  for (WHGS_IDXSCAN* s = gsh->idxscanp; s;) {
    // The successor is read before the entry is freed. Each entry owns its minc and maxc.
    WHGS_IDXSCAN* n = s->next;
    free(s->gscan.minc);
    free(s->gscan.maxc);
    free(s);
    s = n;
  }
  // The handle was constructed by placement new inside a calloc block, so its destructor is called
  // by hand before the block, thread records included, is freed.
  gsh->~WHGS_HANDLE();
  free(gsh);
  return 0;
}

// Aborting releases everything just as whgsfree does, so the handle must not be used or freed
// afterwards.
hs_int32_t whgsabort(WHGS_HANDLE* gshandle) { return whgsfree(gshandle); }

}  // extern "C"
