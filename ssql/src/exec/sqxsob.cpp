// The SOB step: the rows of the DICTIONARY tables.  Each row is built from
// scratch in the step's row buffer (every column missing or blank, then the
// producer fills what the query asks for), then the step's WHERE decides.
// Conditions on LIBNAME and MEMNAME narrow the walk over libraries and
// members; they only save work: every row is still tested whole.
#include "sqxsob.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstddef>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "acl.h"
#include "dahelp.h"
#include "hs.h"
#include "hsnum.h"
#include "sqlds.h"
#include "sqxcg.h"
#include "sqxcmp.h"
#include "sqxgfp.h"
#include "sqpdrv.h"
#include "sqpnat.h"
#include "sqpstr.h"
#include "xik.h"
#include "xo.h"
#include "xv.h"
#include "yp.h"
#include "zstr.h"
#include "ztrans.h"

namespace {

const SQXSOBIO kLayer = {xhlnext, xhlinfo, xdname, xdnamcl};
std::atomic<const SQXSOBIO*> gIo{&kLayer};
const SQXSOBIO* Io() { return gIo.load(std::memory_order_acquire); }

// Reference bits of a tree.
constexpr int32_t kLib = 1, kMem = 2, kType = 4, kOtherSob = 0x1000, kForeign = 0x2000;
constexpr int32_t kNames = kLib | kMem | kType;

// Column codes the producers fill.
enum : int32_t {
  V_LIBNAME = 1, V_MEMNAME = 2, V_MEMTYPE = 3, V_ENGINE = 4, V_INDEX = 10, V_PATH = 11,
  V_MEMLABEL = 30, V_TYPEMEM, V_CRDATE, V_MODATE, V_NOBS, V_OBSLEN, V_NVAR, V_PROTECT, V_COMPRESS,
  V_REUSE, V_BUFSIZE, V_DELOBS, V_INDXTYPE,
  V_NAME = 70, V_TYPE, V_LENGTH, V_NPOS, V_VARNUM, V_LABEL, V_FORMAT, V_INFORMAT, V_IDXUSAGE,
  V_INDXNAME = 110, V_INDXPOS, V_NOMISS, V_UNIQUE1,
  V_OWNER = 150, V_GROUP, V_DEFACS, V_GRPACS,
  V_USER = 160, V_AUTH_LVL, V_IP_ADDR, V_DEFGRP, V_OTHGRPS, V_EXPIRE, V_MOD_DATE, V_LOG_DATE, V_TIMEOUT,
  V_ALLOWED, V_STRIKES,
};

// Table numbers with producers.
enum : int32_t { T_MEMBERS = 1, T_TABLES = 2, T_COLUMNS = 6, T_INDEXES = 10, T_TESKS = 14, T_ACLS = 15, T_PWDB = 16 };

// Group-5 texts and their built-in forms.
enum : int32_t {
  M_YES = 69, M_NO = 70, M_SIMPLE = 72, M_COMPOSITE = 73, M_BOTH = 74, M_NONE = 75, M_R = 76, M_W = 77,
  M_A = 78, M_NUM = 79, M_CHAR = 80, M_POINT = 81,
};

const char kAll[] = "ALL     ";
const char kData[] = "DATA    ";
const char kView[] = "VIEW    ";

struct SOB;
typedef int32_t (*producer_t)(SQL_GCB* gcb, SOB* s);

// A narrowing set: children start .. stop-1 of t are the literals.
struct LITSET {
  int32_t exclude;
  SQLOP* t;
  int32_t start, stop, cur;
};

struct SOB {
  SQLOP* sobt;
  int32_t table;
  SQLOP* wh;
  XO_FID* fid;
  void* lib;       // the library walk's cursor
  int32_t libdone; // the walk has ended
  producer_t func;
  XHLINFO linf;
  int32_t haslib;
  INFOSTR inf;
  SQSTEP* u;
  struct {
    XIKEYSTR* head;
    XIKEYSTR* p;
    int32_t n;
  } indx;
  struct {
    int32_t i, n;
  } var;
  struct {
    MEMLIST temp;
    MEMLIST* head;
    MEMLIST* cur;
    int32_t n, i;
    int32_t need, tables;
    int32_t listed;  // the current library's members are listed
  } mem;
  int32_t selvars;
  LITSET libset, memset;
  int32_t haslibset, hasmemset;
  SQLOP** libmem;  // conditions on the three name columns only
  int32_t libmemn, libmemcap;
  // PWDB: the password table, read a block at a time.
  struct {
    int32_t started, done;
    ACL_HANDLE* handle;
    DA_IOCB* iocb;
    DA_IOB* iob;
    int32_t obslen, remain, next;
    char euser[8];
    int32_t special;
    PASSWD_ENTRY entry;  // the current entry, its password fields never copied
  } pw;
  // ACLS: one scan handle for the current library, made when the library
  // changes.
  struct {
    QV_RES* scan;
    unsigned char classid, privmask, groupprv;
    char owner[8], group[8];
    U_SNAME mem, col;
    char type[8];
  } acl;
  // COLUMNS of a view: the descriptions of its output columns, taken from
  // a query over it prepared on a private connection (malloc; `names`
  // null while no view is being described).
  struct {
    SQPNAME* names;
    int64_t pos;  // the next column's place in the row
  } view;
};

// ------------------------------------------------------------ texts

void Fill(char* to, int32_t len, const char* from, int32_t n) {
  if (len <= 0) return;
  n = std::clamp(n, 0, len);
  if (n > 0) memcpy(to, from, (size_t)n);
  memset(to + n, ' ', (size_t)(len - n));
}

int32_t Trimmed(const char* p, int32_t n) {
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
  return n;
}

const char* Builtin(int32_t msg) {
  switch (msg) {
    case M_YES: return "yes";
    case M_NO: return "no";
    case M_SIMPLE: return "SIMPLE";
    case M_COMPOSITE: return "COMPOSITE";
    case M_BOTH: return "BOTH";
    case M_NONE: return "---";
    case M_R: return "R";
    case M_W: return "W";
    case M_A: return "A";
    case M_NUM: return "num";
    case M_CHAR: return "char";
    default: return ".";
  }
}

// The text of message msg of group 5, or its built-in form, into len bytes.
void saymsg(int32_t msg, char* to, int32_t len) {
  const char* buf = nullptr;
  int n = 0;
  if (xkread(5, msg, &buf, &n) == 0 && buf && n > 0) {
    Fill(to, len, buf, Trimmed(buf, n));
    return;
  }
  const char* d = Builtin(msg);
  Fill(to, len, d, (int32_t)strlen(d));
}

// ------------------------------------------------------------ the row

int32_t SobVar(const SQLSYM* sym) {
  for (int guard = 0; sym && sym->symtype == SQL_SYM_ASGN && guard < 64; ++guard) {
    const SQLOP* e = sym->u.asgn.expr;
    if (!e || e->code != SQL_SYM) break;
    sym = e->u.symleaf.sym;
  }
  return sym && sym->symtype == SQL_SYM_SOB ? sym->var : 0;
}

// The place of each column the producer fills: one callback per column.
template <class F>
void ForColumns(SOB* s, F&& fill) {
  SQSTEP* u = s->u;
  for (int32_t i = 0; i < u->xsymn; ++i) {
    const SQLSYM* sym = u->xsym[i].sym;
    const int32_t var = SobVar(sym);
    if (!var) {
      xpslog("SYM_SOB, not!");
      continue;
    }
    const SQLOC& l = u->xsym[i].l;
    char* at = u->buf + u->xsym[i].buf_off;
    // Numbers are flagged by a negative length: their stored width.
    fill(var, at, l.type == 1 ? -(int32_t)l.leng : (int32_t)l.leng);
  }
}

void PutNum(char* at, int32_t len, double v) {
  if (len < 0) hscftrc(v, at, -len);
}

double Dot() {
  const uint64_t bits = Z_MISS_BITS_DOT;
  double v;
  memcpy(&v, &bits, sizeof v);
  return v;
}

void LibName(SOB* s, char* at, int32_t len) {
  char name[8];
  memcpy(name, s->linf.libname, 8);
  if (Trimmed(name, 8) == 0) xhgetdeflib(name);
  Fill(at, len, name, 8);
}

// LIBNAME, MEMNAME and MEMTYPE of the current library and member.
bool FillName(SOB* s, int32_t var, char* at, int32_t len) {
  const MEMLIST* m = s->mem.cur;
  switch (var) {
    case V_LIBNAME: LibName(s, at, len); return true;
    case V_MEMNAME:
      if (m) Fill(at, len, m->mem.name, std::clamp<int32_t>(m->mem.len, 0, U_SNAMELEN));
      return true;
    case V_MEMTYPE:
      if (m) Fill(at, len, m->ext, 8);
      return true;
    default: return false;
  }
}

// ------------------------------------------------------------ narrowing

int32_t Kids(const SQLOP* t) { return t && !sqlisleaf(t->code) ? t->u.node.narg : 0; }

int32_t fish_vars(const SQLOP* t) {
  if (!t) return 0;
  int32_t bits = 0;
  if (t->code == SQL_SYM) {
    switch (SobVar(t->u.symleaf.sym)) {
      case 0: bits = kForeign; break;
      case V_LIBNAME: bits = kLib; break;
      case V_MEMNAME: bits = kMem; break;
      case V_MEMTYPE: bits = kType; break;
      default: bits = kOtherSob;
    }
  } else if (sqlisstep(t->code) || t->code == SQL_SUBC || t->code == SQL_SUBA) {
    bits = kForeign;
  }
  const int32_t n = Kids(t);
  for (int32_t i = 0; i < n; ++i) bits |= fish_vars(sqwget(t, i));
  return bits;
}

bool IsCharLit(const SQLOP* t) { return t && t->code == SQL_LITC; }

void do_and(SQL_GCB* gcb, SOB* s, SQLOP* t, int32_t room) {
  const int32_t bits = fish_vars(t);
  if (bits && !(bits & ~kNames)) {
    // Kept across reopens: a step reopened for every outer row does not
    // take statement memory each time.
    if (!s->libmem || s->libmemcap < room) {
      s->libmem = static_cast<SQLOP**>(sqlmem(gcb, (int64_t)room * sizeof(SQLOP*), 0));
      s->libmemcap = room;
    }
    s->libmem[s->libmemn++] = t;
  }
  const int16_t c = t->code;
  if (c != SQL_IN && c != SQL_NIN && c != SQL_CEQ && c != SQL_CNE) return;
  SQLOP* col = sqwget(t, 0);
  if (!col || col->code != SQL_SYM) return;
  const int32_t which = fish_vars(col);
  if (which != kLib && which != kMem) return;
  SQLOP* rhs = sqwget(t, 1);
  LITSET set{};
  set.exclude = c == SQL_NIN || c == SQL_CNE;
  if (c == SQL_IN || c == SQL_NIN) {
    if (!rhs || rhs->code != SQL_SET) return;
    const int32_t n = Kids(rhs);
    for (int32_t i = 0; i < n; ++i)
      if (!IsCharLit(sqwget(rhs, i))) return;
    set.t = rhs;
    set.start = 0;
    set.stop = n;
  } else {
    if (!IsCharLit(rhs)) return;
    set.t = t;
    set.start = 1;
    set.stop = 2;
  }
  set.cur = set.start;
  if (which == kLib) {
    s->libset = set;
    s->haslibset = 1;
  } else {
    s->memset = set;
    s->hasmemset = 1;
  }
}

void inter_where(SQL_GCB* gcb, SOB* s) {
  SQLOP* w = s->wh;
  if (!w || w->code == SQL_LOR) return;
  if (w->code == SQL_LAND) {
    const int32_t n = Kids(w);
    for (int32_t i = 0; i < n; ++i)
      if (SQLOP* k = sqwget(w, i)) do_and(gcb, s, k, n);
  } else {
    do_and(gcb, s, w, 1);
  }
}

const SQLOP_CLEAF& Lit(const LITSET& set, int32_t i) { return sqwget(set.t, i)->u.cleaf; }

// The literal matches the blank-padded text p of n bytes.
bool LitEquals(const SQLOP_CLEAF& lit, const char* p, int32_t n) {
  return zstrcom(lit.c, lit.leng, p, n) == 0;
}

bool InSet(const LITSET& set, const char* p, int32_t n) {
  for (int32_t i = set.start; i < set.stop; ++i)
    if (LitEquals(Lit(set, i), p, n)) return true;
  return false;
}

// ------------------------------------------------------------ libraries

int32_t set_lib(SOB* s) {
  s->haslib = 0;
  if (s->libdone) return SQX_RC_EOF;
  for (;;) {
    int32_t rc;
    if (!s->haslibset || s->libset.exclude) {
      memset(&s->linf, 0, sizeof s->linf);
      rc = Io()->lnext(&s->lib, &s->linf);
      if (rc != 0) break;
      if (s->haslibset && InSet(s->libset, s->linf.libname, 8)) continue;
    } else {
      if (s->libset.cur >= s->libset.stop) break;
      const SQLOP_CLEAF& lit = Lit(s->libset, s->libset.cur++);
      memset(&s->linf, 0, sizeof s->linf);
      Fill(s->linf.libname, 8, lit.c, lit.leng);
      // A blank literal would name the default library: no row has it.
      if (Trimmed(s->linf.libname, 8) == 0) continue;
      if (Io()->linfo(&s->linf) != 0) continue;
    }
    s->haslib = 1;
    return 0;
  }
  s->libdone = 1;
  s->u->eof = 1;
  return SQX_RC_EOF;
}

// ------------------------------------------------------------ members

void FreeList(SOB* s) {
  if (s->mem.head) Io()->dnamcl(s->mem.head);
  s->mem.head = s->mem.cur = nullptr;
  s->mem.n = s->mem.i = 0;
  s->mem.listed = 0;
}

void CloseMember(SOB* s) {
  if (s->fid) sqldsio(nullptr)->close(s->fid, 0);
  s->fid = nullptr;
  free(s->view.names);
  s->view.names = nullptr;
  s->view.pos = 0;
  s->indx.head = s->indx.p = nullptr;
  s->indx.n = 0;
  s->var.i = s->var.n = 0;
}

void ClosePasswords(SOB* s) {
  if (s->pw.iocb) s->pw.iocb->mt.freeiocb(s->pw.iocb);
  if (s->pw.iob) dafriob(s->pw.iob);
  if (s->pw.handle) psterm(s->pw.handle);
  s->pw.iocb = nullptr;
  s->pw.iob = nullptr;
  s->pw.handle = nullptr;
  s->pw.remain = s->pw.next = 0;
}

void CloseAcl(SOB* s) {
  if (s->acl.scan) qvacfree(s->acl.scan);
  s->acl.scan = nullptr;
}

void cleanptr(SOB* s) {
  CloseMember(s);
  FreeList(s);
  ClosePasswords(s);
  CloseAcl(s);
  s->pw.started = s->pw.done = 0;
}

bool Accepted(const SOB* s, const MEMLIST* m) {
  if (s->mem.tables && memcmp(m->ext, kData, 8) != 0 && memcmp(m->ext, kView, 8) != 0) return false;
  if (!s->hasmemset) return true;
  const int32_t n = std::clamp<int32_t>(m->mem.len, 0, U_SNAMELEN);
  bool in = false;
  for (int32_t i = s->memset.start; i < s->memset.stop && !in; ++i) {
    const SQLOP_CLEAF& lit = Lit(s->memset, i);
    in = Trimmed(lit.c, lit.leng) == n && zstrcom(lit.c, lit.leng, m->mem.name, n) == 0;
  }
  return s->memset.exclude ? !in : in;
}

// Makes the next member of type `type` current: 0, 1 at the end, -4.
int32_t set_mem(SOB* s, const char* type) {
  for (;;) {
    while (s->mem.listed && s->mem.i < s->mem.n) {
      MEMLIST* m = s->mem.head + s->mem.i++;
      if (Accepted(s, m)) {
        s->mem.cur = m;
        return 0;
      }
    }
    FreeList(s);
    if (set_lib(s) != 0) return SQX_RC_EOF;
    MEMLIST* list = nullptr;
    int32_t count = 0;
    const int32_t rc = Io()->dname(s->linf.libname, type, &list, &count);
    if (((uint32_t)rc & 0xFFFFFF) == 0x10003) {
      if (list) Io()->dnamcl(list);
      return SQX_RC_NOMEM;
    }
    if (rc < 0 || !list) count = 0;
    s->mem.head = list;
    s->mem.n = std::max(count, 0);
    s->mem.i = 0;
    s->mem.listed = 1;
    s->mem.cur = nullptr;
    if (s->mem.n == 0 && s->mem.need) {
      memset(&s->mem.temp, 0, sizeof s->mem.temp);
      s->mem.cur = &s->mem.temp;
      return 0;
    }
  }
}

// The conditions on the three name columns, on the current names: 1 when
// they hold, 0 when not, negative on an evaluation failure.
int32_t is_libmem(SOB* s) {
  ForColumns(s, [s](int32_t var, char* at, int32_t len) { FillName(s, var, at, len); });
  for (int32_t i = 0; i < s->libmemn; ++i) {
    // The interpreter climbs a node's parent link until it finds none: a
    // conjunct is evaluated alone while its link to the AND is cut.
    SQLOP* c = s->libmem[i];
    void* up = c->nodeinfo;
    c->nodeinfo = nullptr;
    const int32_t rc = sqxexpr(s->u, c);
    c->nodeinfo = up;
    if (rc == 2) return 0;
    if (rc != 0) return rc == SQX_RC_NOMEM ? SQX_RC_NOMEM : SQX_RC_INTERNAL;
  }
  return 1;
}

// `perrow`: the table has a row per column or index of the member, so a
// data member is opened whatever columns the query asks for.
int32_t sel_open(SOB* s, const char* mtype, bool indexonly, bool perrow = false) {
  for (;;) {
    CloseMember(s);
    int32_t rc = set_mem(s, mtype);
    if (rc != 0) return rc;
    const MEMLIST* m = s->mem.cur;
    if (indexonly && !(m->flags & 1)) continue;
    if (s->libmemn > 0) {
      rc = is_libmem(s);
      if (rc < 0) return rc;
      if (rc == 0) continue;
    }
    if ((!perrow && !(s->selvars & ~0xff)) || memcmp(m->ext, kView, 8) == 0) return 0;
    XOPNSTR opn;
    memset(&opn, 0, sizeof opn);
    memcpy(opn.name.lib.libref, s->linf.libname, 8);
    memset(opn.name.mem.name, ' ', sizeof opn.name.mem.name);
    const int32_t n = std::clamp<int32_t>(m->mem.len, 0, U_SNAMELEN);
    memcpy(opn.name.mem.name, m->mem.name, (size_t)n);
    opn.name.mem.len = (int16_t)n;
    memcpy(opn.name.type, m->ext, 8);
    opn.opnmode = SQL_DS_INPUT;
    opn.obs = -1;
    opn.maxrc = 1;
    opn.flags = 0x403;
    opn.shr.shr1 = 8;
    opn.shr.shr2 = 0;
    XO_FID* fid = nullptr;
    rc = sqldsio(nullptr)->open(&fid, &opn);
    if (rc >= 0 && ((uint32_t)rc & 0xFFFFFF) != 0x40009 && fid) {
      s->fid = fid;
      return 0;
    }
    // Not readable by this user, or not openable at all: passed over.
    if (fid) sqldsio(nullptr)->close(fid, 0);
  }
}

// ------------------------------------------------------------ producers

int32_t sel_members(SQL_GCB*, SOB* s) {
  const int32_t rc = set_mem(s, kAll);
  if (rc != 0) return rc;
  const MEMLIST* m = s->mem.cur;
  const bool real = m != &s->mem.temp;
  ForColumns(s, [&](int32_t var, char* at, int32_t len) {
    if (var == V_LIBNAME) return LibName(s, at, len);
    if (var == V_ENGINE) return Fill(at, len, s->linf.engname, 8);
    if (var == V_PATH) return Fill(at, len, s->linf.phs_name, s->linf.phs_name ? s->linf.phs_len : 0);
    if (!real) return;
    if (var == V_INDEX) return saymsg(m->flags & 1 ? M_YES : M_NO, at, len);
    FillName(s, var, at, len);
  });
  return 0;
}

int32_t sel_tesks(SQL_GCB*, SOB* s) {
  const int32_t rc = sel_open(s, "TESK    ", false);
  if (rc != 0) return rc;
  ForColumns(s, [s](int32_t var, char* at, int32_t len) { FillName(s, var, at, len); });
  CloseMember(s);
  return 0;
}

// An index over two or more columns.  The layer's key type 3 says so; the
// server's own engine hands on its storage's numbering, so the part count
// decides too.
bool Composite(const XIKEYSTR* k) { return k->keytype == 3 || k->keyparts > 1; }

// The index kinds of a member: 1 simple, 2 composite, 3 both; -3.
int32_t IndexKinds(SQL_GCB* gcb, SOB* s, int32_t* kinds) {
  *kinds = 0;
  XIKEYSTR* list = nullptr;
  const int32_t rc = sqldsio(nullptr)->keys(s->fid, &list);
  if (rc < 0) {
    sqlxvmm(gcb, rc);
    return SQX_RC_ERROR;
  }
  for (XIKEYSTR* k = list; k; k = k->next) *kinds |= Composite(k) ? 2 : 1;
  return 0;
}

int32_t UsageMsg(int32_t kinds) { return kinds == 3 ? M_BOTH : kinds == 2 ? M_COMPOSITE : M_SIMPLE; }

int32_t sel_tables(SQL_GCB* gcb, SOB* s) {
  int32_t rc = sel_open(s, kAll, false);
  if (rc != 0) return rc;
  const bool view = memcmp(s->mem.cur->ext, kView, 8) == 0;
  int32_t kinds = 0;
  memset(&s->inf, 0, sizeof s->inf);
  if (s->fid && !view) {
    sqldsio(nullptr)->info(s->fid, 1, &s->inf);
    if (IndexKinds(gcb, s, &kinds) != 0) {
      CloseMember(s);
      return SQX_RC_ERROR;
    }
  }
  const INFOSTR& inf = s->inf;
  const bool facts = s->fid && !view;
  ForColumns(s, [&](int32_t var, char* at, int32_t len) {
    if (FillName(s, var, at, len) || !facts) return;
    switch (var) {
      case V_MEMLABEL: Fill(at, len, inf.label.text, std::clamp<int32_t>(inf.label.len, 0, 256)); break;
      case V_TYPEMEM: Fill(at, len, inf.type, 8); break;
      case V_CRDATE: PutNum(at, len, inf.crdate); break;
      case V_MODATE: PutNum(at, len, inf.modate); break;
      case V_NOBS: PutNum(at, len, inf.num_prec < 0 ? Dot() : (double)inf.num_prec); break;
      case V_OBSLEN: PutNum(at, len, (double)inf.rec_len); break;
      case V_NVAR: PutNum(at, len, (double)inf.num_vars); break;
      case V_BUFSIZE: PutNum(at, len, (double)inf.bufsize); break;
      case V_DELOBS: PutNum(at, len, (double)inf.num_del); break;
      case V_PROTECT: {
        saymsg(M_NONE, at, len);
        const int64_t bits[3] = {0x1000, 0x2000, 0x4000};
        const int32_t msgs[3] = {M_R, M_W, M_A};
        for (int32_t i = 0; i < 3 && i < len; ++i)
          if (inf.flags & bits[i]) {
            char one[1];
            saymsg(msgs[i], one, 1);
            at[i] = one[0];
          }
        break;
      }
      case V_COMPRESS: Fill(at, len, inf.compress, (int32_t)strnlen(inf.compress, sizeof inf.compress)); break;
      case V_REUSE: saymsg(inf.flags & 0x800 ? M_YES : M_NO, at, len); break;
      case V_INDXTYPE:
        if (kinds) saymsg(UsageMsg(kinds), at, len);
        break;
      default: break;
    }
  });
  CloseMember(s);
  return 0;
}

}  // namespace

void sqxsobfmt(const char* name, int32_t w, int32_t d, char* at, int32_t len) {
  char out[64];
  const int32_t n = Trimmed(name, 32);
  int32_t k = 0;
  memcpy(out, name, (size_t)n);
  k = n;
  if (w == 0) {
    if (n > 0) out[k++] = '.';
  } else {
    k += snprintf(out + k, sizeof out - (size_t)k, "%d", (int)w);
    char point[1];
    saymsg(M_POINT, point, 1);
    out[k++] = point[0];
    if (d != 0) k += snprintf(out + k, sizeof out - (size_t)k, "%d", (int)d);
  }
  Fill(at, len, out, k);
}

namespace {

// A name the SQL text may carry as it is: a letter or underscore, then
// letters, digits and underscores.
bool PlainName(const char* p, int32_t n) {
  if (n < 1) return false;
  for (int32_t i = 0; i < n; ++i) {
    const unsigned char c = (unsigned char)p[i];
    if (!(isalpha(c) || c == '_' || (i > 0 && isdigit(c)))) return false;
  }
  return true;
}

// The output columns of the current member, a view, into s->view: their
// count, 0 for a view that cannot be named in SQL text or has no
// columns, or an error (the query's own messages are in the statement's
// log).
int32_t DescribeView(SQL_GCB* gcb, SOB* s, int32_t* count) {
  *count = 0;
  char lib[8];
  memcpy(lib, s->linf.libname, 8);
  if (Trimmed(lib, 8) == 0) xhgetdeflib(lib);
  const int32_t libl = Trimmed(lib, 8);
  const MEMLIST* m = s->mem.cur;
  const int32_t meml = std::clamp<int32_t>(m->mem.len, 0, U_SNAMELEN);
  // The names come from the library's listing: only plain names are put
  // into the statement text.
  if (!PlainName(lib, libl) || !PlainName(m->mem.name, meml)) return 0;
  char text[96];
  const int tl = snprintf(text, sizeof text, "SELECT * FROM %.*s.%.*s;", (int)libl, lib, (int)meml, m->mem.name);
  SQPMODULE mod;
  memset(&mod, 0, sizeof mod);
  int32_t rc = sqlpassi(&mod);
  if (rc != 0) return rc;
  SQPCONNECT* con = static_cast<SQPCONNECT*>(calloc(1, sizeof(SQPCONNECT)));
  if (!con) return SQX_RC_NOMEM;
  // The private connection acts for the statement's user, in its
  // language environment.
  const SQPCONNECT* own = static_cast<const SQPCONNECT*>(gcb->sqpcon);
  con->encoding_cei = (int32_t)U_INVALID_CE;
  if (own) {
    con->grammar = own->grammar;
    con->defeng = own->defeng;
    con->sqluser = own->sqluser;
    con->acldir = own->acldir;
    con->encoding_cei = own->encoding_cei;
    memcpy(con->locale, own->locale, sizeof con->locale);
  }
  rc = mod.fnc.connect(con);
  if (rc == 0) {
    void* stmt = nullptr;
    int32_t nvar = 0;
    rc = mod.fnc.prepare(con, text, tl, &stmt, &nvar);
    if (rc == 0 && stmt && nvar > 0) {
      s->view.names = static_cast<SQPNAME*>(calloc((size_t)nvar, sizeof(SQPNAME)));
      if (!s->view.names) {
        rc = SQX_RC_NOMEM;
      } else {
        rc = mod.fnc.describe(stmt, s->view.names);
        if (rc == 0) {
          *count = nvar;
        } else {
          free(s->view.names);
          s->view.names = nullptr;
        }
      }
    }
    if (stmt) mod.fnc.destroy(stmt);
  }
  mod.fnc.disconnect(con);
  free(con);
  return rc == 0 ? 0 : (rc == SQX_RC_NOMEM ? SQX_RC_NOMEM : SQX_RC_ERROR);
}

// One row of COLUMNS for the next output column of the view.
void ViewColumn(SOB* s) {
  const SQPNAME& d = s->view.names[s->var.i++];
  const int64_t pos = s->view.pos;
  s->view.pos += d.len;
  ForColumns(s, [&](int32_t var, char* at, int32_t len) {
    if (FillName(s, var, at, len)) return;
    switch (var) {
      case V_NAME: Fill(at, len, d.sname.name, std::clamp<int32_t>(d.sname.len, 0, U_SNAMELEN)); break;
      case V_TYPE: saymsg(d.type == 1 ? M_NUM : M_CHAR, at, len); break;
      case V_LENGTH: PutNum(at, len, (double)d.len); break;
      case V_NPOS: PutNum(at, len, (double)pos); break;
      case V_VARNUM: PutNum(at, len, 0.0); break;
      case V_LABEL:
        Fill(at, len, d.label.text, std::clamp<int32_t>(d.label.len, 0, (int32_t)sizeof d.label.text));
        break;
      case V_FORMAT: sqxsobfmt(d.format.name, d.format.wid, d.format.ndec, at, len); break;
      case V_INFORMAT: sqxsobfmt(d.informat.name, d.informat.wid, d.informat.ndec, at, len); break;
      default: break;
    }
  });
  if (s->var.i >= s->var.n) CloseMember(s);
}

int32_t sel_columns(SQL_GCB* gcb, SOB* s) {
  while ((!s->fid && !s->view.names) || s->var.i >= s->var.n) {
    const int32_t rc = sel_open(s, kAll, false, true);
    if (rc != 0) return rc;
    if (!s->fid) {
      // A view: the columns of a query over it.
      int32_t count = 0;
      const int32_t vrc = DescribeView(gcb, s, &count);
      if (vrc != 0) return vrc;
      s->var.i = 0;
      s->var.n = count;
      continue;
    }
    int32_t count = 0;
    if (sqldsio(nullptr)->allv(s->fid, &count) < 0) {
      CloseMember(s);
      return SQX_RC_ERROR;
    }
    s->var.i = 0;
    s->var.n = std::max(count, 0);
  }
  if (s->view.names) {
    ViewColumn(s);
    return 0;
  }
  NAMESTR* nv = nullptr;
  const int32_t rc = xvname(s->fid, ++s->var.i, &nv);
  if (rc < 0 || !nv) {
    sqlxvmm(gcb, rc);
    CloseMember(s);
    return SQX_RC_ERROR;
  }
  ForColumns(s, [&](int32_t var, char* at, int32_t len) {
    if (FillName(s, var, at, len)) return;
    switch (var) {
      case V_NAME: Fill(at, len, nv->name_p, nv->name_p ? nv->namelen : 0); break;
      case V_TYPE: saymsg(nv->ntype == 1 ? M_NUM : M_CHAR, at, len); break;
      case V_LENGTH: PutNum(at, len, (double)nv->nlng); break;
      case V_NPOS: PutNum(at, len, (double)nv->npos); break;
      case V_VARNUM: PutNum(at, len, (double)nv->nvar0); break;
      case V_LABEL: Fill(at, len, nv->label_p, nv->label_p ? nv->nlablen : 0); break;
      case V_FORMAT: sqxsobfmt(nv->nform, nv->nfl, nv->nfd, at, len); break;
      case V_INFORMAT: sqxsobfmt(nv->niform, nv->nifl, nv->nifd, at, len); break;
      case V_IDXUSAGE:
        if (nv->nindex >= 1 && nv->nindex <= 3) saymsg(UsageMsg(nv->nindex), at, len);
        break;
      default: break;
    }
  });
  if (s->var.i >= s->var.n) CloseMember(s);
  return 0;
}

int32_t sel_indexes(SQL_GCB* gcb, SOB* s) {
  while (!s->fid || !s->indx.p) {
    const int32_t rc = sel_open(s, kData, true, true);
    if (rc != 0) return rc;
    if (!s->fid) continue;
    XIKEYSTR* list = nullptr;
    const int32_t krc = sqldsio(nullptr)->keys(s->fid, &list);
    if (krc < 0) {
      sqlxvmm(gcb, krc);
      CloseMember(s);
      return SQX_RC_ERROR;
    }
    s->indx.head = s->indx.p = list;
    s->indx.n = 0;
  }
  XIKEYSTR* k = s->indx.p;
  const int32_t parts = std::max(k->keyparts, 1);
  XIKLINK* part = xikpart(k, std::min(s->indx.n, parts - 1));
  NAMESTR* nv = nullptr;
  const int32_t rc = xvname(s->fid, std::max(part->kvarnum, 1), &nv);
  if (rc < 0 || !nv) {
    sqlxvmm(gcb, rc);
    CloseMember(s);
    return rc < 0 ? rc : SQX_RC_ERROR;
  }
  const bool composite = Composite(k);
  ForColumns(s, [&](int32_t var, char* at, int32_t len) {
    if (FillName(s, var, at, len)) return;
    switch (var) {
      case V_NAME: Fill(at, len, nv->name_p, nv->name_p ? nv->namelen : 0); break;
      case V_IDXUSAGE: saymsg(composite ? M_COMPOSITE : M_SIMPLE, at, len); break;
      case V_INDXNAME: Fill(at, len, k->kname, std::clamp<int32_t>(k->knamel, 0, 8)); break;
      case V_INDXPOS:
        if (composite) PutNum(at, len, (double)part->keyoff);
        break;
      case V_NOMISS:
        if (k->keyflags & 4) saymsg(M_YES, at, len);
        break;
      case V_UNIQUE1:
        if (k->keyflags & 2) saymsg(M_YES, at, len);
        break;
      default: break;
    }
  });
  if (++s->indx.n >= parts) {
    s->indx.n = 0;
    s->indx.p = k->next;
    if (!s->indx.p) CloseMember(s);
  }
  return 0;
}

// ------------------------------------------------------------ PWDB

constexpr int32_t kPwBlock = 16392;  // bytes of rows read at once
constexpr uint32_t kNone = 2147483647;

// The password table opened for reading and the user's name and rights
// taken from the statement's token (the token itself stays enciphered):
// 0, 1 when there is no password table (no rows), else an error.
int32_t OpenPasswords(SQL_GCB* gcb, SOB* s) {
  s->pw.started = 1;
  // The statement's token stays enciphered: a deciphered copy gives the
  // user's name and rights and is wiped at once.
  const PSTOKEN* token = gcb->sqluser;
  PLAIN_PSTOKEN plain;
  const int32_t trc = token ? actokplain(token, &plain) : AC_RC_BADTOKEN;
  if (trc == 0) {
    memcpy(s->pw.euser, plain.user, 8);
    s->pw.special = plain.special;
  }
  explicit_bzero(&plain, sizeof plain);
  if (trc != 0) return SQX_RC_INTERNAL;
  ACL_HANDLE* h = nullptr;
  int32_t rc = psinit(&h, nullptr, DA_OMINPUT);
  s->pw.handle = h;
  if (rc == DA_RC_NOTFOUND) return SQX_RC_EOF;
  if (rc < 0) return rc;
  if (!h || !h->pwd_fid) return SQX_RC_INTERNAL;
  DA_FID* fid = h->pwd_fid;
  // The row length comes from the file: a row too short for an entry is
  // damage, not a row to read past.
  const int64_t obslen = fid->xoehdr ? fid->xoehdr->obslen : 0;
  if (obslen < (int64_t)sizeof(PASSWD_ENTRY) || obslen > kPwBlock) return DA_RC_INVALID;
  s->pw.obslen = (int32_t)obslen;
  rc = fid->head.mt.getiocb(fid, 24, &s->pw.iocb);
  if (rc < 0) return rc;
  int32_t bufsize = 0;
  rc = damkiob(s->pw.obslen, kPwBlock / s->pw.obslen, 1, 1, &s->pw.iob, &bufsize);
  if (rc == 0) rc = s->pw.iocb->mt.setbuf(s->pw.iocb, s->pw.iob, bufsize);
  if (rc == 0) rc = s->pw.iocb->mt.setloc(s->pw.iocb, 1);
  return rc < 0 ? rc : 0;
}

// The next entry the user may see, or null at the end (*rc 1) or on a
// read failure (*rc the status).
const PASSWD_ENTRY* NextEntry(SOB* s, int32_t* rc) {
  for (;;) {
    if (s->pw.remain <= 0) {
      DA_IOB* iob = s->pw.iob;
      iob->numobs = 0;
      iob->locator = -1;
      const int32_t r = s->pw.iocb->mt.dareadv(s->pw.iocb, 1);
      if (r == DA_RC_EOF || (r >= 0 && iob->numobs <= 0)) {
        *rc = SQX_RC_EOF;
        return nullptr;
      }
      if (r < 0) {
        *rc = r;
        return nullptr;
      }
      s->pw.remain = std::min(iob->numobs, kPwBlock / s->pw.obslen);
      s->pw.next = 0;
    }
    --s->pw.remain;
    const char* row = s->pw.iob->bufptr + (int64_t)s->pw.next++ * s->pw.obslen;
    // The entry is copied without its password fields.
    PASSWD_ENTRY* e = &s->pw.entry;
    memcpy(e, row, offsetof(PASSWD_ENTRY, password));
    memcpy(e->ip_address, row + offsetof(PASSWD_ENTRY, ip_address), sizeof e->ip_address);
    if ((s->pw.special & AC_SPECIAL) || memcmp(e->username, s->pw.euser, 8) == 0) return e;
  }
}

void PutText(char* at, int32_t len, const char* text) { Fill(at, len, text, (int32_t)strlen(text)); }

void PutCount(char* at, int32_t len, uint32_t v, const char* none, const char* form) {
  char buf[32];
  if (v == kNone)
    snprintf(buf, sizeof buf, form, none);
  else
    snprintf(buf, sizeof buf, "%u", v);
  PutText(at, len, buf);
}

void PutDays(char* at, int32_t len, uint32_t secs, const char* form) {
  char buf[32];
  if (secs == kNone)
    snprintf(buf, sizeof buf, form, "none");
  else
    snprintf(buf, sizeof buf, "%u", secs / 86400);
  PutText(at, len, buf);
}

// The local time text of a stored time, "never" for none.
void PutTime(char* at, int32_t len, int64_t when) {
  if (when == 0) return PutText(at, len, "         never          ");
  const time_t t = (time_t)when;
  char buf[64];
  struct tm tmv;
  if (!localtime_r(&t, &tmv) || strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y ", &tmv) == 0)
    return PutText(at, len, "");
  PutText(at, len, buf);
}

int32_t sel_pwdb(SQL_GCB* gcb, SOB* s) {
  if (s->pw.done) return SQX_RC_EOF;
  int32_t rc = 0;
  if (!s->pw.started) rc = OpenPasswords(gcb, s);
  const PASSWD_ENTRY* e = rc == 0 ? NextEntry(s, &rc) : nullptr;
  if (!e) {
    ClosePasswords(s);
    s->pw.done = 1;
    s->u->eof = 1;
    return rc;
  }
  ForColumns(s, [&](int32_t var, char* at, int32_t len) {
    char buf[16];
    switch (var) {
      case V_USER: Fill(at, len, e->username, 8); break;
      case V_IP_ADDR: Fill(at, len, e->ip_address, 16); break;
      case V_DEFGRP: Fill(at, len, e->groups, 8); break;
      case V_OTHGRPS: Fill(at, len, e->groups + 8, 32); break;
      case V_AUTH_LVL:
        snprintf(buf, sizeof buf, "%d", e->special & 0xF);
        PutText(at, len, buf);
        break;
      case V_EXPIRE: PutDays(at, len, e->expire_secs, "  %-5s "); break;
      case V_TIMEOUT: PutDays(at, len, e->timeout_period, "  %-5s"); break;
      case V_MOD_DATE: PutTime(at, len, e->timestamp); break;
      case V_LOG_DATE: PutTime(at, len, e->last_successfull_login); break;
      case V_ALLOWED: PutCount(at, len, e->fails, "infinite", "  %-10s"); break;
      case V_STRIKES:
        snprintf(buf, sizeof buf, "%u", e->strikes);
        PutText(at, len, buf);
        break;
      default: break;
    }
  });
  return 0;
}

// ------------------------------------------------------------ ACLS

constexpr int32_t kOneRow = 6969;  // the scan's action ends it after one record
constexpr int32_t kResFixed = 40;  // the resource id's offset in a record

// Takes the record the scan reports and ends the scan; the scan's cursor
// has already moved past it, so the next scan goes on from there.
int32_t qvacscan_callback(void* adata, QV_RES* scan, const unsigned char* row, const PSTOKEN*) {
  auto* s = static_cast<SOB*>(adata);
  s->acl.classid = row[offsetof(ACL_RESOURCE, classid)];
  s->acl.privmask = row[offsetof(ACL_RESOURCE, privmask)];
  s->acl.groupprv = row[offsetof(ACL_RESOURCE, groupprv)];
  memcpy(s->acl.owner, row + offsetof(ACL_RESOURCE, owner), 8);
  memcpy(s->acl.group, row + offsetof(ACL_RESOURCE, group), 8);
  // The id as stored (blank padded, no terminator) in a buffer the
  // decoders cannot read past.
  char id[AC_RESIDLEN + 1];
  memset(id, ' ', sizeof id);
  const int32_t idlen = std::clamp<int32_t>(scan->obslen - kResFixed, 0, AC_RESIDLEN);
  memcpy(id, row + kResFixed, (size_t)idlen);
  id[AC_RESIDLEN] = '\0';
  memset(&s->acl.col, 0, sizeof s->acl.col);
  if (s->acl.classid == 5)
    acxcres(id, &s->acl.mem, s->acl.type, &s->acl.col);
  else
    acxmres(id, &s->acl.mem, s->acl.type);
  return kOneRow;
}

// The rights texts of a rights byte, `step` characters apart.
void PutRights(char* at, int32_t len, unsigned char rights, int32_t step) {
  static const char* const kSet[4] = {"READ    = YES", "WRITE   = YES", "MODIFY  = YES", "CONTROL = YES"};
  static const char* const kClear[4] = {"READ    = NO ", "WRITE   = NO ", "MODIFY  = NO ", "CONTROL = NO "};
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t from = i * step;
    if (from >= len) break;
    const char* t = rights & (1u << i) ? kSet[i] : kClear[i];
    memcpy(at + from, t, (size_t)std::min<int32_t>(13, len - from));
  }
}

int32_t sel_acls(SQL_GCB* gcb, SOB* s) {
  for (;;) {
    if (!s->acl.scan) {
      if (set_lib(s) != 0) return SQX_RC_EOF;
      // The library's access-control directory: its path from the first '/'.
      const char* p = s->linf.phs_name;
      const int32_t n = p ? std::max(s->linf.phs_len, 0) : 0;
      const char* slash = n ? static_cast<const char*>(memchr(p, '/', (size_t)n)) : nullptr;
      if (!slash || !gcb->sqluser) continue;
      const int32_t dl = n - (int32_t)(slash - p);
      if (dl >= AC_PATHLEN) continue;
      char dir[AC_PATHLEN];
      memcpy(dir, slash, (size_t)dl);
      dir[dl] = '\0';
      const int32_t rc = qvacnew(dir, gcb->sqluser, gcb->sqluser, 0, &s->acl.scan);
      if (rc != 0 || !s->acl.scan) {
        s->acl.scan = nullptr;
        return rc != 0 ? rc : SQX_RC_INTERNAL;
      }
    }
    int32_t count = 0;
    const int32_t rc = qvacscan(s->acl.scan, -1, QV_ACSCAN_ALONE, qvacscan_callback, s, &count);
    if (rc == kOneRow) break;
    CloseAcl(s);
    if (rc != 0) return rc;
  }
  ForColumns(s, [&](int32_t var, char* at, int32_t len) {
    switch (var) {
      case V_LIBNAME: LibName(s, at, len); break;
      case V_MEMNAME: Fill(at, len, s->acl.mem.name, std::clamp<int32_t>(s->acl.mem.len, 0, U_SNAMELEN)); break;
      case V_MEMTYPE: Fill(at, len, s->acl.type, 8); break;
      case V_NAME: Fill(at, len, s->acl.col.name, std::clamp<int32_t>(s->acl.col.len, 0, U_SNAMELEN)); break;
      case V_OWNER: Fill(at, len, s->acl.owner, 8); break;
      case V_GROUP: Fill(at, len, s->acl.group, 8); break;
      case V_DEFACS: PutRights(at, len, s->acl.privmask, 14); break;
      case V_GRPACS: PutRights(at, len, s->acl.groupprv, 13); break;
      default: break;
    }
  });
  return 0;
}

// The tables no producer serves give no rows.
int32_t sel_none(SQL_GCB*, SOB* s) {
  s->u->eof = 1;
  return SQX_RC_EOF;
}

producer_t Producer(int32_t table) {
  switch (table) {
    case T_MEMBERS: return sel_members;
    case T_TABLES: return sel_tables;
    case T_COLUMNS: return sel_columns;
    case T_INDEXES: return sel_indexes;
    case T_TESKS: return sel_tesks;
    case T_ACLS: return sel_acls;
    case T_PWDB: return sel_pwdb;
    default: return sel_none;
  }
}

// ------------------------------------------------------------ actions

int32_t Open(SQLOP* op, SQSTEP* u, SOB* s) {
  SQL_GCB* gcb = u->gcb;
  s->sobt = sqwget(op, 1);
  s->table = s->sobt && s->sobt->code == SQL_SOBT ? s->sobt->u.sob.table : 0;
  s->wh = sqwget(op, 2);
  s->u = u;
  cleanptr(s);
  s->lib = nullptr;
  s->libdone = 0;
  s->haslib = 0;
  u->eof = 0;
  s->selvars = 0;
  for (int32_t i = 0; i < u->xsymn; ++i) {
    SQLOP leaf{};
    leaf.code = SQL_SYM;
    leaf.u.symleaf.sym = u->xsym[i].sym;
    s->selvars |= fish_vars(&leaf);
  }
  s->haslibset = s->hasmemset = 0;
  s->libmemn = 0;
  if (s->wh) inter_where(gcb, s);
  if (!s->func) {
    s->func = Producer(s->table);
    if (s->table == T_MEMBERS) s->mem.need = 1;
    if (s->table == T_TABLES || s->table == T_COLUMNS) s->mem.tables = 1;
  }
  return SQX_RC_DONE;
}

int32_t GetRec(SQSTEP* u, SOB* s) {
  SQL_GCB* gcb = u->gcb;
  u->source[0] = u->buf;
  if (u->eof) return SQX_RC_EOF;
  for (;;) {
    if (sqxmbuf(u->buf, u->xsym, u->xsymn) != 0) return SQX_RC_INTERNAL;
    const int32_t rc = s->func(gcb, s);
    if (rc != 0) return rc;
    const int32_t w = s->wh ? sqxexpr(u, s->wh) : 0;
    if (w == 0) return SQX_RC_DONE;
    if (w != 2) return w;
    if (__atomic_load_n(&gcb->interrupt, __ATOMIC_RELAXED) == SQX_INT_ASKED) return 2;
  }
}

}  // namespace

const SQXSOBIO* sqxsobio(const SQXSOBIO* use) {
  if (!use) return Io();
  return gIo.exchange(use, std::memory_order_acq_rel);
}

int32_t sqxsob(int32_t action, SQLOP* op, int32_t lastrc) {
  SQSTEP* u = static_cast<SQSTEP*>(op->nodeinfo);
  SOB* s = static_cast<SOB*>(u->stephook);
  switch (action) {
    case SQX_INIT:
      if (!s) u->stephook = sqlmem(u->gcb, sizeof(SOB), 0);
      return lastrc;
    case SQX_OPEN:
    case SQX_REOPN:
      return s ? Open(op, u, s) : SQX_RC_INTERNAL;
    case SQX_GETREC:
      return s ? GetRec(u, s) : SQX_RC_INTERNAL;
    case SQX_CLOSE:
      if (s) cleanptr(s);
      return lastrc;
    case SQX_TERM:
      if (s) cleanptr(s);
      u->stephook = nullptr;
      return lastrc;
    default:
      return lastrc;
  }
}
