// COPY TABLE (sqpcopy.h).
//
// The target's storage attributes are those of the source: type, label,
// compression, encryption and page size go as values of its open request;
// when the source's storage facts are at hand (its engine hands out its
// storage) and the target's library is served by the same engine, they
// also go as an option text (partition size in whole megabytes, index
// segment size, I/O block size, encoding, compression, label, type), built
// in a buffer that grows as needed.  A label or type the option syntax
// cannot carry as it stands (it holds both quote characters or a
// backslash) stays out of the text and keeps its value.  The target's own
// option text is applied after them and so overrides them.  Indexes are
// defined empty in a utility reopen of the target before its rows come:
// the loader fills them with the rows of an unsorted copy, the one-scan
// build of all indexes (MakeIndexes) after a sorted one, the append of
// each row on the layer's path.  An engine that cannot reopen the table
// it creates gets them in a utility open of the finished table.
#include "sqpcopy.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "dacol.h"
#include "hs.h"
#include "qvpllib.h"
#include "sqldisp.h"
#include "sqldmst.h"
#include "sqlstr.h"
#include "sqpcsort.h"
#include "sqpload.h"
#include "sqpmaki.h"
#include "sqxstr.h"
#include "xd.h"
#include "xh.h"
#include "xik.h"
#include "xg.h"
#include "xq.h"
#include "xv.h"
#include "yp.h"

namespace {

constexpr int32_t kTooMany = (int32_t)0x8001000f;
constexpr int32_t kModeUtility = XO_ATTRCHG | XO_UPDATE2 | XO_UPDATE;  // 0xC008
constexpr int32_t kModeUpdate = XO_UPDATE2 | XO_UPDATE;                 // 0x4008
constexpr int32_t kMadeError = (int32_t)0x80010005;  // a failure's text set as substitution 1

int32_t Clamp32(int32_t n) { return n < 0 ? 0 : (n > 32 ? 32 : n); }

int32_t Fail(SQL_GCB* gcb, int32_t rc) {
  gcb->preprc |= SQL_PRE_ERROR;
  gcb->srcrc = rc;
  return rc;
}

FNAME3 NameOf(const SQLOP* t) {
  FNAME3 fn;
  memset(&fn, 0, sizeof fn);
  memcpy(fn.lib.libref, t->u.tleaf.lib, 8);
  const int32_t n = Clamp32(t->u.tleaf.memlen);
  memset(fn.mem.name, ' ', sizeof fn.mem.name);
  memcpy(fn.mem.name, t->u.tleaf.mem, (size_t)n);
  fn.mem.len = (int16_t)n;
  memcpy(fn.type, "DATA    ", 8);
  return fn;
}

// The physical path of a libref (blank: the thread's default library),
// without trailing slashes: 0, or the lookup's status.
int32_t PathOf(const char* libref8, const char** path, int32_t* len) {
  XHLINFO li;
  memset(&li, 0, sizeof li);
  memcpy(li.libname, libref8, 8);
  if (memcmp(li.libname, "        ", 8) == 0) xhgetdeflib(li.libname);
  int32_t rc = xhlinfo(&li);
  if (rc != 0) return rc;
  int32_t n = li.phs_name ? li.phs_len : 0;
  while (n > 1 && li.phs_name[n - 1] == '/') --n;
  *path = li.phs_name;
  *len = n;
  return 0;
}

// 1 when the two leaves name one table: the same member name (any case)
// in libraries of the same physical path, whatever their librefs; 0 when
// not; a negative status when a libref cannot be looked up.
int32_t SameTable(const SQLOP* to, const SQLOP* from) {
  if (!sqldmsame(to->u.tleaf.mem, Clamp32(to->u.tleaf.memlen), from->u.tleaf.mem, Clamp32(from->u.tleaf.memlen)))
    return 0;
  if (memcmp(to->u.tleaf.lib, from->u.tleaf.lib, 8) == 0) return 1;
  const char *a = nullptr, *b = nullptr;
  int32_t al = 0, bl = 0;
  int32_t rc = PathOf(to->u.tleaf.lib, &a, &al);
  if (rc == 0) rc = PathOf(from->u.tleaf.lib, &b, &bl);
  if (rc != 0) return rc < 0 ? rc : (int32_t)0x80040040;
  return sqldmsame(a, al, b, bl) ? 1 : 0;
}

// The ORDER BY list: ASC or DESC items of one column name each.
bool OrderItemsValid(const SQLOP* ordr) {
  for (int32_t i = 0; i < sqlnarg(ordr); ++i) {
    const SQLOP* it = sqwget(const_cast<SQLOP*>(ordr), i);
    if (sqlisnull(it) || (it->code != SQL_ASC && it->code != SQL_DESC) || sqlnarg(it) != 1) return false;
    const SQLOP* c = sqwget(const_cast<SQLOP*>(it), 0);
    if (sqlisnull(c) || c->code != SQL_NAME) return false;
  }
  return true;
}

// One index of the source, to be defined on the target.
struct CopyKey {
  CopyKey* next;
  char name[32];
  int32_t flags;
  int32_t nparts;
  char (*parts)[33];  // column names, terminated
};

// The source's index definitions in list order: 0 or the status.
int32_t SourceKeys(SQL_GCB* gcb, XO_FID* src, CopyKey** keys) {
  XIKEYSTR* list = nullptr;
  int32_t rc = xikobtn(src, &list);
  if (rc < 0) return rc;
  CopyKey** tail = keys;
  for (XIKEYSTR* k = list; k; k = k->next) {
    if (k->keyparts < 1) continue;
    if (k->keyparts > CPY_MAXIXCOLS) {
      xpslog("spqcopy maxvar0 limit exceeded");
      return kTooMany;
    }
    auto* e = static_cast<CopyKey*>(sqlmem(gcb, sizeof(CopyKey), 0));
    memset(e->name, ' ', sizeof e->name);
    memcpy(e->name, k->kname, (size_t)Clamp32(k->knamel));
    e->flags = k->keyflags;
    e->nparts = k->keyparts;
    e->parts = static_cast<char(*)[33]>(sqlmem(gcb, (int64_t)k->keyparts * 33, 0));
    for (int32_t j = 0; j < k->keyparts; ++j) {
      const NAMESTR* c = xikpart(k, j)->knamptr;
      if (c && c->name_p) memcpy(e->parts[j], c->name_p, (size_t)Clamp32(c->namelen));
    }
    *tail = e;
    tail = &e->next;
  }
  return 0;
}

// Defines the keys on `out`, open for index changes: 0 or the status.
int32_t DefineKeys(SQL_GCB* gcb, XO_FID* out, CopyKey* keys) {
  auto* nums = static_cast<int32_t*>(sqlmem(gcb, CPY_MAXIXCOLS * (int64_t)sizeof(int32_t), 0));
  for (CopyKey* k = keys; k; k = k->next) {
    for (int32_t j = 0; j < k->nparts; ++j) {
      int32_t rc = xvfind(out, k->parts[j], -1, &nums[j], 0);
      if (rc == 0 && nums[j] < 1) rc = XV_RC_NOCOL;
      if (rc != 0) return rc;
    }
    XIKEYSTR* made = nullptr;
    int32_t rc = xikdef(out, k->name, k->flags, k->nparts, nums, &made, 0);
    if (rc < 0) {
      xprlog(rc);
      return rc;
    }
  }
  return 0;
}

// The statement's state, for the clean-up.
struct Copy {
  SQL_GCB* gcb;
  XOPNSTR sopn, topn;
  XO_FID* src;
  XO_FID* out;
  XV_GET* get;
  XV_PUT* put;
  bool placed;  // the target was put in place by its close
  int32_t nvar;
  int64_t nrows;
  SQLOP* ordr;       // the ORDER BY list, or null
  int32_t nby;       // its columns
  int32_t* byvars;   // their numbers in the source, negative for DESC
  // The storage path of an unsorted copy: both members' storage handles
  // and facts, the source's row range, the target's loader.
  FILESTR from, to;
  int64_t startobs, endobs;  // FIRSTOBS, OBS (0: to the end)
  bool packed;               // the source's row is its columns packed in column order
  PL_HANDLE* plb;
  int32_t srcdirect;         // OpenDirect of the source: 1 its storage is at hand
  int32_t numindex;          // indexes defined on the target before its rows
};

// The clean-up after a failure: both tables closed; a target still being
// made is discarded by its close, one already put in place is deleted.
int32_t Abandon(Copy* c, int32_t rc) {
  if (c->plb) {
    c->plb->mt->plterm(c->plb, 1);
    c->plb = nullptr;
  }
  if (c->put) xvputt(c->put);
  if (c->get) xvgett(c->get);
  if (c->src) xoclose(c->src, 0);
  if (c->out) xoclose(c->out, 1);
  if (c->placed) {
    FNAME3 fn = c->topn.name;
    const int32_t drc = xddel(&fn, nullptr);
    if (drc < 0) xprlog(drc);
  }
  return Fail(c->gcb, rc);
}

// The target's columns as the source's, one after the other, and the row
// move between them: 0 or the status.
int32_t Columns(Copy* c, char** stage) {
  int32_t rc = xvallv(c->src, &c->nvar);
  if (rc != 0) return rc;
  if (c->nvar < 1) return 0;
  int64_t width = 0;
  rc = xvgeti(c->src, c->nvar, &c->get);
  if (rc == 0) rc = xvputi(c->out, c->nvar, 0, &c->put);
  for (int32_t i = 1; i <= c->nvar && rc == 0; ++i) {
    NAMESTR* v = nullptr;
    rc = xvname(c->src, i, &v);
    if (rc == 0 && !v) rc = XV_RC_NOCOL;
    if (rc != 0) break;
    NAMESTR nam = *v;
    rc = xvgetd(c->get, i, width, nullptr, nam.nlng, 0, nullptr, nullptr);
    if (rc == 0) rc = xvputd(c->put, &nam, width, nullptr, nam.nlng, nullptr, nullptr);
    width += nam.nlng;
  }
  if (rc == 0) rc = xvgete(c->get);
  if (rc == 0) rc = xvpute(c->put);
  if (rc == 0) *stage = static_cast<char*>(sqlmem(c->gcb, width > 0 ? width : 1, 0));
  return rc;
}

// Every row of the source appended to the target: 0 or the status.
int32_t Rows(Copy* c, char* stage) {
  for (;;) {
    char* rec = nullptr;
    int32_t rc = yogetn(c->src, &rec);
    if (rc == XO_RC_EOD) return 0;
    if (rc != 0) return rc;
    rc = xvget(c->get, stage);
    if (rc == 0) rc = xvput(c->put, stage);
    if (rc == 0) rc = yyoadd(c->out, nullptr);
    if (rc < 0) return rc;
    ++c->nrows;
  }
}

// The keys defined on the stored target: in a utility reopen, or in a
// utility open of the closed table: 0 or the status.
int32_t TargetKeys(Copy* c, CopyKey* keys) {
  int32_t rc = xoreopn(c->out, kModeUtility);
  if (rc == XH_RC_NOTSUP) {
    rc = xoclose(c->out, 0);
    c->out = nullptr;
    c->placed = true;
    if (rc != 0) return rc;
    XOPNSTR opn;
    memset(&opn, 0, sizeof opn);
    opn.name = c->topn.name;
    opn.opnmode = kModeUtility;
    opn.obs = -1;
    opn.maxrc = 1;
    rc = xoopen(&c->out, &opn);
    if (rc < 0) {
      c->out = nullptr;
      return rc;
    }
  } else if (rc < 0) {
    return rc;
  }
  return DefineKeys(c->gcb, c->out, keys);
}

// The keys defined on the target before its rows, in a utility reopen,
// then the update mode for the rows: 0 or the status.  *late when its
// engine cannot reopen the table it creates: the keys then come once the
// rows are stored.
int32_t EarlyKeys(Copy* c, CopyKey* keys, bool* late) {
  int32_t rc = xoreopn(c->out, kModeUtility);
  *late = rc == XH_RC_NOTSUP;
  if (*late) return 0;
  if (rc < 0) return rc;
  rc = DefineKeys(c->gcb, c->out, keys);
  if (rc != 0) return rc;
  for (CopyKey* k = keys; k; k = k->next) ++c->numindex;
  rc = xoreopn(c->out, kModeUpdate);
  return rc < 0 ? rc : 0;
}

// The source asked for its rows in the ORDER BY columns' order: 0 or the
// status (a column the source lacks logged by name).
int32_t OrderSource(Copy* c) {
  c->nby = sqlnarg(c->ordr);
  c->byvars = static_cast<int32_t*>(sqlmem(c->gcb, (int64_t)c->nby * (int64_t)sizeof(int32_t), 0));
  for (int32_t i = 0; i < c->nby; ++i) {
    SQLOP* it = sqwget(c->ordr, i);
    SQLOP* name = sqwget(it, 0);
    const int32_t nl = Clamp32(name->u.vleaf.namelen);
    int32_t num = 0;
    int32_t rc = xvfind(c->src, name->u.vleaf.name, nl, &num, 0);
    if (rc == 0 && num < 1) rc = XV_RC_NOCOL;
    if (rc != 0) {
      xpslog("sqpcopy: column %.*s is not in the source", nl, name->u.vleaf.name);
      xprlog(rc);
      return rc;
    }
    c->byvars[i] = it->code == SQL_DESC ? -num : num;
  }
  int32_t threads = c->nby;
  int32_t rc = xoordr(c->src, 2, c->nby, c->byvars, &threads);
  if (rc != 0) return rc;
  if (threads == 0) (void)xosthcnt(c->src, 1);
  return 0;
}

// The order the rows were stored in recorded on the target, where its
// engine keeps one: 0 or the status.
int32_t RecordOrder(Copy* c) {
  XO_SORT_ORDER so;
  memset(&so, 0, sizeof so);
  memset(so.collate, ' ', sizeof so.collate);
  so.flags = 2;
  so.count = c->nby;
  so.list = c->byvars;
  const int32_t rc = xoinfo(c->out, 57, &so);
  return rc == XH_RC_NOTSUP ? 0 : rc;
}

// ---- the storage path of an unsorted copy

constexpr int32_t kNoHandle = XH_RC_NOTSUP;  // 0x8001000b

// The member's storage handle and its facts (information item 67 of the
// open data set, then the table routines' kinds 8, 6 and 2): 1 when the
// engine hands it out; 0 when it keeps its tables another way (no item
// 67, or item 59 not 0), so that the rows go through the layer; else the
// failure.
int32_t OpenDirect(XO_FID* fid, FILESTR* fp) {
  memset(fp, 0, sizeof *fp);
  int32_t flag = 0;
  int32_t rc = xoinfo(fid, 59, &flag);
  if (rc == XH_RC_NOTSUP || (rc == 0 && flag != 0)) return 0;
  if (rc != 0) return rc;
  void* h = nullptr;
  rc = xoinfo(fid, 67, &h);
  if (rc == XH_RC_NOTSUP) return 0;
  if (rc < 0) return rc;
  if (!h) return kNoHandle;
  fp->xqfid = static_cast<XQ_FID*>(h);
  if (ryxoinfo(h, XQ_INFODAFID, &fp->dafid) != 0 || ryxoinfo(h, XQ_INFOCEI, &fp->cei) != 0 ||
      ryxoinfo(h, XQ_INFOREC, &fp->info) != 0 || !fp->dafid)
    return kNoHandle;
  fp->obslen = fp->info.obslen;
  if (ryxoinfo(h, XQ_INFOXFERSIZE, &fp->transfersize) != 0 || ryxoinfo(h, XQ_INFOXFERFACTOR, &fp->transferfactor) != 0)
    fp->transfersize = fp->transferfactor = 0;
  fp->fid = fid;
  return fp->obslen > 0 ? 1 : 0;
}

// ---- the target's options

// A growing option text in the statement's pool, always NUL-terminated.
struct OptText {
  char* p;
  int32_t len;
  int32_t alloc;
};

// Appends `n` characters: 0, or 0x80010003 when the text would pass the
// largest size.
int32_t AddOptions(SQL_GCB* gcb, const char* s, int32_t n, OptText* t) {
  if (n < 0 || (int64_t)t->len + n + 1 > INT32_MAX) return (int32_t)0x80010003;
  const int64_t need = (int64_t)t->len + n + 1;
  if (need > t->alloc) {
    const int64_t grown = (need + 1023) / 1024 * 1024;
    auto* q = static_cast<char*>(sqlmem(gcb, grown, 0));
    if (t->len > 0) memcpy(q, t->p, (size_t)t->len);
    t->p = q;
    t->alloc = (int32_t)grown;
  }
  memcpy(t->p + t->len, s, (size_t)n);
  t->len += n;
  t->p[t->len] = '\0';
  return 0;
}

int32_t AddText(SQL_GCB* gcb, const char* s, OptText* t) { return AddOptions(gcb, s, (int32_t)strlen(s), t); }

// " NAME=" and the `n` characters of `v` quoted: 0, 1 when the option
// syntax cannot carry them (both quote characters, or a backslash, which
// would start an escape), or the status.
int32_t AddQuoted(SQL_GCB* gcb, const char* name, const char* v, int32_t n, OptText* t) {
  bool single = false, dbl = false;
  for (int32_t i = 0; i < n; ++i) {
    if (v[i] == '\\' || v[i] == '\0') return 1;
    single |= v[i] == '\'';
    dbl |= v[i] == '"';
  }
  if (single && dbl) return 1;
  const char q[2] = {single ? '"' : '\'', '\0'};
  int32_t rc = AddText(gcb, name, t);
  if (rc == 0) rc = AddText(gcb, q, t);
  if (rc == 0) rc = AddOptions(gcb, v, n, t);
  if (rc == 0) rc = AddText(gcb, q, t);
  return rc;
}

int32_t Trimmed(const char* p, int32_t n) {
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
  return n;
}

// The source's storage settings as the target's option text: 0 or the
// status.
int32_t CopiedOptions(SQL_GCB* gcb, const FILESTR* from, OptText* t) {
  const RYXOINFO& in = from->info;
  char num[160];
  const long long mb = in.partsize > 0 ? (in.partsize + 0xFFFFF) / 0x100000 : 0;
  snprintf(num, sizeof num, "PARTSIZE=%lld SEGSIZE=%lld IOBLOCKSIZE=%d ENCODING=%d", mb, (long long)in.idxsegsize,
           in.blocksize, from->cei);
  int32_t rc = AddText(gcb, num, t);
  // A codec name: letters and digits.
  const int32_t cl = Trimmed(in.diskcomp, (int32_t)sizeof in.diskcomp);
  bool codec = cl > 0;
  for (int32_t i = 0; i < cl; ++i) codec = codec && isalnum((unsigned char)in.diskcomp[i]);
  if (rc == 0 && codec) {
    rc = AddText(gcb, " COMPRESS=", t);
    if (rc == 0) rc = AddOptions(gcb, in.diskcomp, cl, t);
  }
  const int32_t ll = in.label_l < 0 ? 0 : (in.label_l > (int32_t)sizeof in.label ? (int32_t)sizeof in.label : in.label_l);
  // A value the text cannot carry (1) is left out: it goes as a value.
  if (rc == 0 && ll > 0 && (rc = AddQuoted(gcb, " LABEL=", in.label, ll, t)) > 0) rc = 0;
  const int32_t tl = Trimmed(in.dstype, (int32_t)sizeof in.dstype);
  if (rc == 0 && tl > 0 && (rc = AddQuoted(gcb, " TYPE=", in.dstype, tl, t)) > 0) rc = 0;
  return rc;
}

// The source's columns that keep their minima and maxima named in a
// MINMAXVARLIST option of the target; whether the target's engine takes it
// does not matter.
void Fish_minmax(SQL_GCB* gcb, Copy* c) {
  int32_t keeps = 0;
  if (ryxoinfo(c->from.xqfid, XQ_INFOMINMAX, &keeps) != 0 || keeps == 0) return;
  OptText t = {nullptr, 0, 0};
  int32_t rc = AddText(gcb, " MINMAXVARLIST=(", &t);
  int32_t named = 0;
  for (int32_t i = 1; i <= c->from.info.numvar && rc == 0; ++i) {
    DA_NAMESTR* np = nullptr;
    if (ryxogetnpp(c->from.xqfid, i, &np) != 0 || !np) {
      xpslog("sqpcopy: ryxogetnpp failed on table %.*s", Clamp32(c->sopn.name.mem.len), c->sopn.name.mem.name);
      return;
    }
    if (!(np->flags & DA_NSF_STATS) || !np->name || np->name_l < 1) continue;
    rc = AddOptions(gcb, np->name, np->name_l, &t);
    if (rc == 0) rc = AddText(gcb, " ", &t);
    ++named;
  }
  if (rc == 0) rc = AddText(gcb, ")", &t);
  if (rc == 0 && named > 0) (void)xoopt(2, t.p, &c->topn);
}

// The engine that serves a libref (blank: the default library): false
// when it cannot be looked up.
bool EngineOf(const char* libref8, char engine[8]) {
  XHLINFO li;
  memset(&li, 0, sizeof li);
  memcpy(li.libname, libref8, 8);
  if (memcmp(li.libname, "        ", 8) == 0) xhgetdeflib(li.libname);
  if (xhlinfo(&li) != 0) return false;
  memcpy(engine, li.engname, 8);
  return true;
}

// Opens the target's leaf: its storage attributes those of the source,
// then its own option text: 0 or the status.
int32_t OpenTarget(Copy* c, const SQLOP* to) {
  INFOSTR info;
  memset(&info, 0, sizeof info);
  int32_t rc = xoinfo(c->src, 1, &info);
  if (rc != 0) return rc;
  c->topn.name = NameOf(to);
  c->topn.opnmode = XO_OUTPUT;
  c->topn.obs = -1;
  c->topn.maxrc = 1;
  memcpy(c->topn.type, info.type, sizeof c->topn.type);
  c->topn.label = info.label;
  memcpy(c->topn.compress, info.compress, sizeof c->topn.compress);
  c->topn.e = info.e;
  c->topn.pagesize = info.bufsize;
  char engine[8];
  if (c->srcdirect == 1 && EngineOf(c->topn.name.lib.libref, engine) && memcmp(engine, info.engine, 8) == 0) {
    OptText t = {nullptr, 0, 0};
    rc = CopiedOptions(c->gcb, &c->from, &t);
    if (rc == 0) rc = xoopt(2, t.p, &c->topn);
    if (rc != 0) return rc;
    Fish_minmax(c->gcb, c);
  }
  if (const char* opt = sqldmopt(c->gcb, to)) {
    rc = xoopt(2, opt, &c->topn);
    if (rc != 0) return rc;
  }
  rc = xoopen(&c->out, &c->topn);
  if (rc < 0) {
    c->out = nullptr;
    return rc;
  }
  if (rc > 0) {
    c->gcb->preprc |= SQL_PRE_WARN;
    xprlog(rc);
  }
  return 0;
}

bool Blank(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != ' ' && p[i] != '\0') return false;
  return true;
}

// Whether the rows can go from the source's partition files straight into
// the target's loader: 1 yes, 0 through the layer, else the failure.  Both
// members must be reached through storage handles, the source must hold
// plain rows (a compressed or encrypted member's blocks are not rows) and
// both must share one encoding (the bytes are copied as they stand).
int32_t DirectPath(Copy* c) {
  if (c->srcdirect <= 0) return c->srcdirect;
  int32_t rc = OpenDirect(c->out, &c->to);
  if (rc <= 0) return rc;
  if (!Blank(c->from.info.diskcomp, sizeof c->from.info.diskcomp) ||
      !Blank(c->from.info.encrypt, sizeof c->from.info.encrypt) || c->from.cei != c->to.cei)
    return 0;
  // The target's row is the columns packed in column order: the source's
  // bytes serve as they stand only when its row is laid out so.
  c->packed = c->from.obslen == c->to.obslen;
  int64_t at = 0;
  for (int32_t i = 1; i <= c->nvar && c->packed; ++i) {
    NAMESTR* v = nullptr;
    rc = xvname(c->src, i, &v);
    if (rc != 0 || !v) return rc != 0 ? rc : XV_RC_NOCOL;
    c->packed = v->npos == at;
    at += v->nlng;
  }
  // FIRSTOBS and OBS of the source, where its engine takes them.
  int64_t v = 0;
  c->startobs = xoinfo(c->src, 65, &v) == 0 && v > 1 ? v : 1;
  v = 0;
  c->endobs = xoinfo(c->src, 66, &v) == 0 && v > 0 ? v : 0;
  return 1;
}

// The target's loader, started: 0 or the status.  With indexes on the
// target two workers per index write the rows and sort their keys.
int32_t OpenPlb(Copy* c, int32_t numindex) {
  int32_t rc = plinit(0, c->topn.name.mem.name, Clamp32(c->topn.name.mem.len), c->to.dafid, numindex > 0 ? 3 : 2, 0,
                      numindex > 0 ? 2 * numindex : 1, &c->gcb->interrupt, &c->plb);
  if (rc != 0) {
    c->plb = nullptr;
    return rc;
  }
  return c->plb->mt->plstart(c->plb);
}

// Rows read up to OBS: the count of the first `got` rows (numbers `vec`,
// null when consecutive) that are at most `endobs`.
int32_t CutAtEnd(const Copy* c, int32_t got, const xq_obsno_t* vec) {
  if (c->endobs <= 0 || !vec) return got;
  int32_t n = 0;
  while (n < got && vec[n] <= c->endobs) ++n;
  return n;
}

// The rows left to read from the cursor's place (INT64_MAX: to the end);
// 0 once past OBS.
int64_t RowsLeft(const Copy* c, void* rd) {
  if (c->endobs <= 0) return INT64_MAX;
  const int64_t cur = xqcurloc(rd);
  return cur > c->endobs ? 0 : c->endobs - cur + 1;
}

// The source's row laid out as the target's: its rows read straight into
// the loader's buffers.  0 or the status; the loader is stopped either way.
int32_t CopyDirect(Copy* c) {
  void* rd = nullptr;
  int32_t rc = xqnewrd(c->from.xqfid, 0, nullptr, &rd);
  if (rc != 0) return rc;
  if (c->startobs > 1) rc = xqsetloc(rd, c->startobs);
  while (rc == 0) {
    const int64_t left = RowsLeft(c, rd);
    if (left < 1) break;
    void* buf = nullptr;
    int size = 0;
    if ((rc = c->plb->mt->plgbuf(c->plb, &buf, &size)) != 0) break;
    int64_t n = size / c->to.obslen;
    if (n > left) n = left;
    if (n < 1) {
      rc = PL_RC_BADPARM;
      break;
    }
    if ((rc = xqsetrd(rd, (int32_t)(n * c->from.obslen), buf)) != 0) break;
    int32_t got = 0;
    char* rows = nullptr;
    xq_obsno_t* vec = nullptr;
    if ((rc = xqreadv(rd, &got, &rows, &vec)) != 0) break;
    got = CutAtEnd(c, got, vec);
    if (got < 1) break;
    if (rows != buf) memmove(buf, rows, (size_t)got * (size_t)c->to.obslen);
    rc = c->plb->mt->plebuf(c->plb, got * c->to.obslen);
  }
  const int32_t src = c->plb->mt->plstop(c->plb);
  if (rc == 0) rc = src;
  const int32_t frc = xqfreerd(rd);
  return rc != 0 ? rc : frc;
}

// Another layout of the source's row (gaps, another column order): the
// rows read into a buffer of the loader's rows per buffer and moved into
// the loader's buffer.  0 or the
// status; the loader is stopped either way.
int32_t CopyMove(Copy* c) {
  void* rd = nullptr;
  XG_XVSTR* xgp = nullptr;
  char* rbuf = nullptr;
  int32_t rc = xqnewrd(c->from.xqfid, 0, nullptr, &rd);
  if (rc == 0 && c->startobs > 1) rc = xqsetloc(rd, c->startobs);
  if (rc == 0) rc = SetupTran(c->src, c->nvar, &xgp);
  PL_INFO info;
  c->plb->mt->plinfo(c->plb, &info);
  const int64_t rows = info.rowsperbuf > 0 ? info.rowsperbuf : 1;
  if (rc == 0 && rows * c->from.obslen > INT32_MAX) rc = PL_RC_BADPARM;
  if (rc == 0 && !(rbuf = static_cast<char*>(malloc((size_t)(rows * c->from.obslen))))) rc = (int32_t)0x80000407;
  int64_t room = 0;  // the rows the read is set for
  while (rc == 0) {
    const int64_t left = RowsLeft(c, rd);
    if (left < 1) break;
    void* buf = nullptr;
    int size = 0;
    if ((rc = c->plb->mt->plgbuf(c->plb, &buf, &size)) != 0) break;
    int64_t n = size / c->to.obslen;
    if (n > rows) n = rows;
    if (n > left) n = left;
    if (n < 1) {
      rc = PL_RC_BADPARM;
      break;
    }
    if (n != room && (rc = xqsetrd(rd, (int32_t)(n * c->from.obslen), rbuf)) != 0) break;
    room = n;
    int32_t got = 0;
    char* from = nullptr;
    xq_obsno_t* vec = nullptr;
    if ((rc = xqreadv(rd, &got, &from, &vec)) != 0) break;
    got = CutAtEnd(c, got, vec);
    if (got < 1) break;
    xgp->fp.basefrom = from;
    xgp->fp.baseto = static_cast<char*>(buf);
    xgp->fp.curobs = 0;
    xgp->fp.numobs = got;
    xgp->fp.obssize = c->from.obslen;
    xgp->fp.tobssize = c->to.obslen;
    int r = 0;
    if ((rc = wgexec(xgp->fp.wgid, 0, &r)) != 0) break;
    rc = c->plb->mt->plebuf(c->plb, got * c->to.obslen);
  }
  const int32_t src = c->plb->mt->plstop(c->plb);
  if (rc == 0) rc = src;
  if (xgp) xgtrant(xgp);
  free(rbuf);
  const int32_t frc = rd ? xqfreerd(rd) : 0;
  return rc != 0 ? rc : frc;
}

// The sorted copy: the parallel sort of the source hands its rows to the
// store, which writes them at their final row numbers.  0 or the status.
int32_t CopySorted(Copy* c) {
  FRSTR from;
  memset(&from, 0, sizeof from);
  from.file = c->from;
  from.startobs = c->startobs;
  from.endobs = c->endobs;
  from.nvar = c->nvar;
  from.packed = c->packed;
  TOSTR to;
  memset(&to, 0, sizeof to);
  to.file = c->to;
  SCOPY* ccb = nullptr;
  int32_t rc = SetupSorted(c->gcb, &from, c->nby, c->byvars, &to, &ccb);
  if (rc != 0) return rc;
  rc = RunSorted(ccb);
  const int32_t trc = TermSorted(ccb, rc == 0);
  if (rc == 0) rc = trc;
  // The target's indexes, empty until now, filled in one scan.
  if (rc == 0 && c->numindex > 0) rc = MakeIndexes(c->gcb, &to);
  if (rc == 0) {
    int64_t n = 0;
    rc = ryxoinfo(c->to.xqfid, XQ_INFONOBS, &n) == 0 ? 0 : kNoHandle;
    c->nrows = n;
  }
  return rc;
}

// The copy through the storage handles: 1 done, 0 not taken (the rows
// then go through the layer), else the failure.
int32_t CopyStored(Copy* c) {
  int32_t rc = DirectPath(c);
  if (rc <= 0) return rc;
  if (c->ordr) {
    rc = CopySorted(c);
    return rc != 0 ? rc : 1;
  }
  rc = OpenPlb(c, c->numindex);
  if (rc == 0) rc = c->packed ? CopyDirect(c) : CopyMove(c);
  if (c->plb) {
    PL_INFO info;
    c->plb->mt->plinfo(c->plb, &info);
    const int32_t trc = c->plb->mt->plterm(c->plb, rc != 0 ? 1 : 0);
    c->plb = nullptr;
    if (rc == 0) rc = trc;
    c->nrows = info.numrows;
  }
  return rc != 0 ? rc : 1;
}

int32_t Run(Copy* c, SQLOP* root) {
  SQLOP* to = sqwget(root, 0);
  SQLOP* from = sqwget(root, 1);
  SQLOP* withix = sqwget(root, 2);
  const bool indexes = withix->u.nleaf.nbr != 0;

  c->sopn.name = NameOf(from);
  c->sopn.opnmode = XO_INPUT;
  c->sopn.obs = -1;
  c->sopn.maxrc = 1;
  int32_t rc = 0;
  if (const char* opt = sqldmopt(c->gcb, from)) {
    rc = xoopt(2, opt, &c->sopn);
    if (rc != 0) return Abandon(c, sqpmkerr(rc));
  }
  rc = xoopen(&c->src, &c->sopn);
  if (rc < 0) {
    c->src = nullptr;
    return Abandon(c, sqpmkerr(rc));
  }
  if (rc > 0) {
    c->gcb->preprc |= SQL_PRE_WARN;
    xprlog(rc);
  }
  c->srcdirect = OpenDirect(c->src, &c->from);
  if (c->srcdirect < 0) return Abandon(c, sqpmkerr(c->srcdirect));
  if (c->ordr && (rc = OrderSource(c)) != 0) return Abandon(c, sqpmkerr(rc));
  CopyKey* keys = nullptr;
  if (indexes && (rc = SourceKeys(c->gcb, c->src, &keys)) != 0) return Abandon(c, sqpmkerr(rc));
  if ((rc = OpenTarget(c, to)) != 0) return Abandon(c, sqpmkerr(rc));
  char* stage = nullptr;
  if ((rc = Columns(c, &stage)) != 0) return Abandon(c, sqpmkerr(rc));
  if (keys && c->nvar > 0) {
    bool late = false;
    if ((rc = EarlyKeys(c, keys, &late)) != 0) return Abandon(c, sqpmkerr(rc));
    if (!late) keys = nullptr;
  }
  if (c->nvar > 0) {
    const int32_t stored = CopyStored(c);
    if (stored < 0) return Abandon(c, stored == kMadeError ? stored : sqpmkerr(stored));
    if (stored == 0) {
      if ((rc = xvsele(c->src)) != 0) return Abandon(c, sqpmkerr(rc));
      if ((rc = Rows(c, stage)) != 0) return Abandon(c, sqpmkerr(rc));
    }
  }
  if (c->ordr && (rc = RecordOrder(c)) != 0) return Abandon(c, sqpmkerr(rc));
  xvputt(c->put);
  c->put = nullptr;
  xvgett(c->get);
  c->get = nullptr;
  if (keys && (rc = TargetKeys(c, keys)) != 0) return Abandon(c, sqpmkerr(rc));

  char lib8[8];
  memcpy(lib8, c->topn.name.lib.libref, 8);
  if (c->out) xoinfo(c->out, 11, lib8);
  if (c->out) {
    rc = xoclose(c->out, 0);
    c->out = nullptr;
    c->placed = true;
    if (rc != 0) return Abandon(c, sqpmkerr(rc));
  }
  rc = xoclose(c->src, 0);
  c->src = nullptr;
  char lib[9];
  sqldmlib(lib8, lib);
  xpmlog(3, 166, lib, Clamp32(c->topn.name.mem.len), c->topn.name.mem.name, (long)c->nrows, (int)c->nvar);
  return 0;
}

}  // namespace

int32_t sqpcopy(SQL_GCB* gcb) {
  gcb->preprc = 0;
  gcb->srcrc = 0;
  SQLOP* root = gcb->sqltree;
  SQLOP* to = sqwget(root, 0);
  SQLOP* from = sqwget(root, 1);
  SQLOP* withix = sqwget(root, 2);
  if (sqlisnull(to) || sqlisnull(from) || sqlisnull(withix) || to->code != SQL_TABL || from->code != SQL_TABL ||
      withix->code != SQL_LITN)
    return Fail(gcb, SQL_RC_STMTERR);
  int32_t same = SameTable(to, from);
  if (same < 0) return Fail(gcb, same);
  if (same) return Fail(gcb, SQL_RC_STMTERR);
  SQLOP* ordr = sqlnarg(root) > 3 ? sqwget(root, 3) : nullptr;
  if (sqlisnull(ordr) || sqlnarg(ordr) < 1) ordr = nullptr;
  if (ordr && !OrderItemsValid(ordr)) return Fail(gcb, SQL_RC_STMTERR);
  Copy c;
  memset(&c, 0, sizeof c);
  c.gcb = gcb;
  c.ordr = ordr;
  return Run(&c, root);
}
