// The tables made on a library of another server; see ryxoremout.h.
//
// An output open's state is its caller's, as an in-process open table
// is; its requests go through the library's connection (one at a time,
// under the library's lock) and its rows through its own data connection.
#include "ryxoremout.h"

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <string>
#include <utility>
#include <vector>

#include "hsutil.h"
#include "ryxoeng.h"
#include "ryxoremint.h"
#include "ryxoremote.h"
#include "xik.h"
#include "yp.h"

namespace ryxoremote {

namespace rw = ryxowire;

namespace {

constexpr int32_t kRidLen = 16;
constexpr int32_t kWireBlock = 256 * 1024;
// How long a frame of an append may take to go out: a server that stops
// reading the data connection for longer has broken it.
constexpr int kSendMs = 120000;
// A row a unique index kept out of a member being made.
constexpr int32_t kDupKey = (int32_t)0x80000523;
constexpr int32_t kDamaged = (int32_t)0x80000216;  // a description that does not hold together
constexpr int32_t kNoColumn = (int32_t)0x80040027;  // no such column
constexpr int32_t kColumnStats = 0x1000;            // storage keeps the column's minimum and maximum
// The reopens of an output open once its columns are defined and before
// any row: its indexes defined (utility), back to its rows (update).
constexpr int32_t kModeIndexes = XO_ATTRCHG | XO_UPDATE2 | XO_UPDATE;  // 0xC008
constexpr int32_t kModeRows = XO_UPDATE2 | XO_UPDATE;                 // 0x4008
// The kinds of index the index definition makes (the server's flags):
// unique hybrid, segmented B-tree with its global part, built by a scan
// of the rows; a member being made gets kinds whose keys may come sorted.
constexpr int32_t kIxUnique = 0x1, kIxHybrid = 0x4, kIxSegbt = 0x8, kIxGlobal = 0x10, kIxScan = 0x100;

// What the open knows of an index's statistics: the open reply's (an
// index defined by this open has none over TCP).
struct KeyFacts {
  XIKEYSTR* key = nullptr;
  bool known = false;
  int64_t numvals = 0;
  std::string minkey, maxkey;
};

}  // namespace

struct OutSet {
  void* lib = nullptr;
  int32_t mode = 0;
  XHEATTR* attr = nullptr;
  char libname[8] = {};
  U_SNAME memname{};
  char memtype[8] = {};
  rw::TableInfo info;       // the open's reply
  rw::Socket data;          // the data connection
  NAMESTR* cols = nullptr;  // the columns defined, their names and labels behind
  int32_t ncols = 0;
  int64_t reclen = 0;
  char* buf = nullptr;      // the record buffer
  bool defined = false;     // the columns are defined
  bool appending = false;   // the append runs on the data connection
  bool failed = false;      // a failure: the member is discarded at the close
  int32_t perframe = 1;     // rows a frame holds
  std::string frame;        // rows not sent yet
  int32_t inframe = 0;
  int64_t added = 0;        // rows handed over
  XHSHRSTR shr{};           // the sharing flags last written (item 27)
  bool sorted = false;      // a sort order to store at the close (item 57)
  rw::CloseSort sort;
  bool utility = false;     // a utility open of an existing member (indexes change)
  void* handle = nullptr;   // the layer's handle of the open (its keys' engine pointer)
  int64_t rows = 0;         // utility: the rows stored and deleted at the open
  int64_t deleted = 0;
  XIKEYSTR* keys = nullptr;     // the indexes (yieobtn)
  XIKEYSTR* dropped = nullptr;  // descriptions of indexes dropped, freed at the close
  std::vector<KeyFacts> facts;
  // The columns named by a MINMAXVARLIST option (upper case), which keep
  // their minimum and maximum once defined.
  std::vector<std::string> minmax;
};

namespace {

void FreeKeys(XIKEYSTR* k) {
  while (k) {
    XIKEYSTR* next = k->next;
    free(k);
    k = next;
  }
}

void FreeOut(OutSet* o) {
  FreeKeys(o->keys);
  FreeKeys(o->dropped);
  free(o->cols);
  free(o->buf);
  delete o;
}

// A 32-character field cut or taken as it stands, trailing blanks dropped.
std::string Field(const char* p, size_t n) {
  size_t len = strnlen(p, n);
  while (len > 0 && p[len - 1] == ' ') --len;
  return std::string(p, len);
}

// The column descriptions in one block, as the in-process open makes
// them: the NAMESTRs, then each column's name and label.
bool Describe(OutSet* o, NAMESTR* const* given, int32_t n) {
  size_t text = 0;
  for (int32_t i = 0; i < n; ++i)
    text += (size_t)(given[i]->name_p && given[i]->namelen > 0 ? given[i]->namelen : 0) +
            (size_t)(given[i]->label_p && given[i]->nlablen > 0 ? given[i]->nlablen : 0) + 2;
  o->cols = static_cast<NAMESTR*>(calloc(1, (size_t)n * sizeof(NAMESTR) + text + 1));
  o->buf = static_cast<char*>(calloc(1, (size_t)o->reclen));
  if (!o->cols || !o->buf) return false;
  char* at = reinterpret_cast<char*>(o->cols + n);
  for (int32_t i = 0; i < n; ++i) {
    const NAMESTR& g = *given[i];
    NAMESTR& c = o->cols[i];
    c = g;
    memcpy(c.nid, "NAME", 4);
    c.nvar0 = i + 1;
    const int32_t nl = g.name_p && g.namelen > 0 ? (g.namelen > 32 ? 32 : g.namelen) : 0;
    c.name_p = at;
    if (nl) memcpy(at, g.name_p, (size_t)nl);
    c.namelen = (int16_t)nl;
    at += nl + 1;
    const int32_t ll = g.label_p && g.nlablen > 0 ? (g.nlablen > 256 ? 256 : g.nlablen) : 0;
    c.label_p = at;
    if (ll) memcpy(at, g.label_p, (size_t)ll);
    c.nlablen = (int16_t)ll;
    at += ll + 1;
  }
  o->ncols = n;
  return true;
}

// The status of an append whose data connection failed: the other
// server's, when it ended the append for a failure of its own (it closes
// the data connection then), else the broken connection's.
int32_t AppendLost(OutSet* o) {
  o->failed = true;
  o->appending = false;
  o->data.Close();
  rw::Reply r;
  const int32_t rc = LibAsk(o->lib, rw::kReqDataStatus, rw::HandleBody(o->info.id), &r);
  return rc < 0 ? rc : LibLost(o->lib);
}

// The rows framed so far sent.
int32_t Flush(OutSet* o) {
  if (o->inframe == 0) return 0;
  const bool sent = o->data.Write(rw::AppendFrame(o->frame), kSendMs);
  o->frame.clear();
  o->inframe = 0;
  return sent ? 0 : AppendLost(o);
}

// The append on the data connection, started once.
int32_t StartAppend(OutSet* o) {
  if (o->appending) return 0;
  if (o->failed && o->data.fd() < 0) return LibLost(o->lib);
  rw::Reply r;
  const int32_t rc = LibAsk(o->lib, rw::kReqAppendStart, rw::HandleBody(o->info.id), &r);
  if (rc != 0) return rc;
  o->appending = true;
  return 0;
}

// The end of the append: the rows not sent yet and the end of the data,
// then its status (the other server's failure, if any) and the rows the
// table holds.
int32_t EndAppend(OutSet* o, int64_t* rows) {
  int32_t rc = Flush(o);
  if (rc != 0) return rc;
  o->appending = false;
  if (!o->data.Write(rw::AppendFrame(std::string()), kSendMs)) return AppendLost(o);
  rw::Reply r;
  rc = LibAsk(o->lib, rw::kReqDataStatus, rw::HandleBody(o->info.id), &r);
  o->data.Close();
  if (rc != 0) return rc;
  if (!rw::ParseDataStatus(r.body, rows)) return LibGarbled(o->lib);
  return 0;
}

}  // namespace

int32_t OutOpen(void* lib, const XOPNSTR* opn, const std::string& name, XHEATTR* attr, void* handle,
                std::vector<std::string> minmax, OutSet** out) {
  OutSet* o = new (std::nothrow) OutSet();
  if (!o) return XH_RC_NOMEM;
  o->minmax.swap(minmax);
  o->lib = lib;
  o->mode = opn->opnmode;
  o->attr = attr;
  o->handle = handle;
  memcpy(o->libname, opn->name.lib.libref, 8);
  o->memname.len = (int16_t)name.size();
  memcpy(o->memname.name, name.data(), name.size());
  memcpy(o->memtype, "DATA    ", 8);
  rw::OpenReq req;
  try {
    req.libid = LibId(lib);
    req.name = name;
    req.mode = rw::kOpenOutput;
    req.blocksize = kWireBlock;
    // Dated by this side's clock, as in process; the storage settings of
    // the data-set options, as the in-process open hands them on.
    req.cdate = req.mdate = hsdttme();
    if (opn->type[0] != ' ' && opn->type[0] != '\0') req.type = Field(opn->type, 8);
    if (opn->label.len > 0 && opn->label.len <= (int16_t)sizeof opn->label.text)
      req.label.assign(opn->label.text, (size_t)opn->label.len);
    if (opn->segsize > 0 && opn->segsize <= INT32_MAX) req.segsize = (int32_t)opn->segsize;
    if (opn->pagesize > 0 && opn->pagesize <= INT32_MAX) req.ioblocksize = (int32_t)opn->pagesize;
    if (isalpha((unsigned char)opn->compress[0]) && memcmp(opn->compress, "NO      ", 8) != 0)
      req.diskcomp.assign(opn->compress, 8);
    if (opn->partsize > 0) req.datasize = opn->partsize;
    if (opn->encoding > 0) req.encoding = opn->encoding;
  } catch (const std::bad_alloc&) {
    FreeOut(o);
    return XH_RC_NOMEM;
  }
  rw::OpenedTable t;
  const int32_t rc = LibOpen(lib, req, &t, &o->data);
  if (rc != 0) {
    FreeOut(o);
    return rc;
  }
  o->info = std::move(t.info);
  *out = o;
  return 0;
}

int32_t OutClose(OutSet* o, int32_t disposition) {
  int32_t rc = 0;
  if (o->appending) {
    int64_t rows = 0;
    rc = EndAppend(o, &rows);
    // A unique index left rows out: a member being made holds every row it
    // was given, or is not put in place.
    if (rc == 0 && rows < o->added) {
      xpslog("%1zRows with a key already in a unique index: Member=%.*s Rows=%lld", (int)o->memname.len,
             o->memname.name, (long long)(o->added - rows));
      rc = kDupKey;
    }
    if (rc != 0) o->failed = true;
  }
  o->data.Close();
  // A utility open changes no rows: there is nothing to discard.
  const int32_t disp = !o->utility && (disposition != 0 || o->failed || !o->defined) ? 1 : 0;
  rw::Reply r;
  const int32_t crc = LibAsk(o->lib, rw::kReqClose, rw::CloseBody(o->info.id, disp, o->sorted ? &o->sort : nullptr), &r);
  FreeOut(o);
  return rc != 0 ? rc : crc;
}

int32_t OutDefCols(OutSet* o, NAMESTR** cols, int32_t n, int64_t* length) {
  if (o->defined || o->utility) return XO_RC_MODE;
  if (n < 1 || n > 32767 || !cols || !length) return XH_RC_BADARG;
  int64_t obslen = 0;
  for (int32_t i = 0; i < n; ++i) {
    const NAMESTR* c = cols[i];
    if (!c || c->nlng < 1 || c->nlng > INT16_MAX || c->npos < 0 || c->npos > INT32_MAX - c->nlng)
      return XH_RC_BADARG;
    if (c->npos + c->nlng > obslen) obslen = c->npos + c->nlng;
  }
  if (*length > obslen) obslen = *length;
  if (obslen > INT32_MAX) return XH_RC_BADARG;
  // The columns MINMAXVARLIST named keep their minimum and maximum (the
  // column's flag, which storage takes where the column's type allows
  // it); a name that is no column is refused before any is defined.
  std::vector<bool> stats((size_t)n, false);
  for (const std::string& m : o->minmax) {
    bool found = false;
    for (int32_t i = 0; i < n; ++i)
      if (cols[i]->name_p && cols[i]->namelen == (int16_t)m.size() &&
          strncasecmp(cols[i]->name_p, m.data(), m.size()) == 0) {
        stats[(size_t)i] = true;
        found = true;
      }
    if (!found) return kNoColumn;
  }
  rw::Reply r;
  try {
    for (int32_t i = 0; i < n; ++i) {
      const NAMESTR* c = cols[i];
      rw::ColumnDef def;
      if (stats[(size_t)i]) def.flags = kColumnStats;
      def.name.assign(c->name_p ? c->name_p : "", c->name_p && c->namelen > 0 ? (size_t)c->namelen : 0);
      def.label.assign(c->label_p ? c->label_p : "", c->label_p && c->nlablen > 0 ? (size_t)c->nlablen : 0);
      def.type = c->ntype;
      def.justify = c->nfj;
      def.npos = (int32_t)c->npos;
      def.length = c->nlng;
      def.format = Field(c->nform, sizeof c->nform);
      def.informat = Field(c->niform, sizeof c->niform);
      def.fl = c->nfl;
      def.fd = c->nfd;
      def.ifl = c->nifl;
      def.ifd = c->nifd;
      const int32_t rc = LibAsk(o->lib, rw::kReqColumnDefine,
                                rw::ColumnDefineBody(o->info.id, (int32_t)obslen, n, i + 1, def), &r);
      if (rc != 0) return rc;
    }
  } catch (const std::bad_alloc&) {
    return XH_RC_NOMEM;
  }
  int32_t rc = LibAsk(o->lib, rw::kReqLoad, rw::HandleBody(o->info.id), &r);
  if (rc != 0) return rc;
  int32_t per = 0, reclen = 0;
  if (!rw::ParseLoadReply(r.body, &per, &reclen) || reclen < obslen) return LibGarbled(o->lib);
  o->reclen = reclen;
  o->perframe = per > 0 ? per : 1;
  if (!Describe(o, cols, n)) return XH_RC_NOMEM;
  o->defined = true;
  *length = o->reclen;
  return 0;
}

// The record buffer; the append starts with the first row (a utility
// reopen may define indexes before it).
int32_t OutLoad(OutSet* o, char** buf) {
  if (o->utility) return XO_RC_MODE;
  if (!o->defined) return XO_RC_NOREC;
  *buf = o->buf;
  return 0;
}

int32_t OutAddLoad(OutSet* o, char** buf) {
  if (o->utility || !o->defined) return XO_RC_MODE;
  if (!buf || !*buf) return XH_RC_BADARG;
  if (int32_t rc = StartAppend(o)) return rc;
  try {
    o->frame.append(*buf, (size_t)o->reclen);
  } catch (const std::bad_alloc&) {
    return XH_RC_NOMEM;
  }
  ++o->added;
  *buf = o->buf;
  return ++o->inframe >= o->perframe ? Flush(o) : 0;
}

// An output open whose columns are defined and that holds no row yet.
static bool Unloaded(const OutSet* o) { return !o->utility && o->defined && o->added == 0 && !o->appending; }

// Once its columns are defined and before any row, an output open takes a
// utility reopen (its indexes defined empty, the append keeps them) and
// an update reopen (back to the rows); a utility open, a reopen in its
// own kind.  Any other is not served, as in process.
int32_t OutReopen(OutSet* o, int32_t mode) {
  if (o->utility) return mode == kModeIndexes ? 0 : XH_RC_NOTSUP;
  return (mode == kModeIndexes || mode == kModeRows) && Unloaded(o) ? 0 : XH_RC_NOTSUP;
}

int32_t OutInfo(OutSet* o, int32_t item, void* where) {
  if (!where) return XH_RC_BADARG;
  const rw::TableInfo& x = o->info;
  switch (item) {
    case 1: {
      INFOSTR* in = static_cast<INFOSTR*>(where);
      InfoOf(in, x, o->libname, o->memname, o->memtype);
      in->num_lrec = o->utility ? o->rows : o->added;
      in->opnmode = o->mode;
      in->num_vars = o->ncols;
      in->rec_len = o->reclen;
      in->num_prec = in->num_lrec;
      in->num_del = o->utility ? o->deleted : 0;
      in->attr = o->attr;
      in->currec = o->buf;
      return 0;
    }
    case 2: {
      const int64_t n = o->utility ? o->rows - o->deleted : o->added;
      memcpy(where, &n, sizeof n);
      return 0;
    }
    case 4:
      memcpy(where, &o->ncols, sizeof o->ncols);
      return 0;
    case 7:
      memcpy(where, &x.moddate, sizeof x.moddate);
      return 0;
    case 8:
      memcpy(where, &o->reclen, sizeof o->reclen);
      return 0;
    case 9: {
      const int32_t n = kRidLen;
      memcpy(where, &n, sizeof n);
      return 0;
    }
    case 26: {
      // A utility open is an update open: shared at row level.
      XHSHRSTR sh = o->shr;
      if (o->utility) sh.shr1 = 3;
      memcpy(where, &sh, sizeof sh);
      return 0;
    }
    case 27:
      memcpy(&o->shr, where, sizeof o->shr);
      return 0;
    case 38: {
      int32_t n = 0;
      for (XIKEYSTR* k = o->keys; k; k = k->next) ++n;
      memcpy(where, &n, sizeof n);
      return 0;
    }
    case 59:
    case 61: {
      const int32_t zero = 0;
      memcpy(where, &zero, sizeof zero);
      return 0;
    }
    case 44: {
      char* p = o->buf;
      memcpy(where, &p, sizeof p);
      return 0;
    }
    case 56: {
      // The order stored with the table (item 57), as the table will keep
      // it; a utility open's, as its open reply tells it.
      XO_SORT_ORDER* so = static_cast<XO_SORT_ORDER*>(where);
      memset(so, 0, sizeof *so);
      memset(so->collate, ' ', sizeof so->collate);
      if (o->sorted) {
        memcpy(so->collate, o->sort.collate.data(), o->sort.collate.size() > 8 ? 8 : o->sort.collate.size());
        so->flags = o->sort.flags;
        so->count = (int32_t)o->sort.cols.size();
        so->list = so->count > 0 ? o->sort.cols.data() : nullptr;
      } else if (o->utility) {
        so->count = (int32_t)x.sortcols.size();
        so->list = so->count > 0 ? const_cast<int32_t*>(x.sortcols.data()) : nullptr;
      }
      return 0;
    }
    case 68:
    case 69:
      return XO_RC_MODE;  // the rows of a read: only an input open reads
    case 57: {
      // A sort order stored with the table at the close: at most 128
      // columns, each a column of the table, negative descending.
      const XO_SORT_ORDER* so = static_cast<const XO_SORT_ORDER*>(where);
      if (so->count < 0 || so->count > 128 || (so->count > 0 && !so->list)) return XH_RC_BADARG;
      const auto* vars = static_cast<const int32_t*>(so->list);
      for (int32_t i = 0; i < so->count; ++i)
        if (vars[i] == 0 || vars[i] < -o->ncols || vars[i] > o->ncols) return XH_RC_BADARG;
      try {
        o->sort.collate.assign(so->collate, 8);
        o->sort.flags = so->flags & 0xFFFF;
        o->sort.cols.assign(vars, vars + so->count);
      } catch (const std::bad_alloc&) {
        return XH_RC_NOMEM;
      }
      o->sorted = true;
      return 0;
    }
    default:
      // Item 67 among them: no storage handle exists over TCP, so the
      // loader appends through the layer.
      return XH_RC_NOTSUP;
  }
}

// ------------------------------------------------------------ indexes

namespace {

// The name of an index as the table stores it, kept behind its links.
U_SNAME* KeyName(XIKEYSTR* k) { return static_cast<U_SNAME*>(k->yitoken); }

// The layer's description of index `name` over columns `cols` (numbers
// from 1), `unique` or not, in *out; 0, or a description that does not
// hold together.  The room behind its name holds its least and greatest
// key for the statistics.
int32_t MakeKey(OutSet* o, const std::string& name, bool unique, const std::vector<int32_t>& cols, XIKEYSTR** out) {
  *out = nullptr;
  const int32_t parts = (int32_t)cols.size();
  if (name.empty() || name.size() > 32 || parts < 1 || parts > o->ncols) return kDamaged;
  int64_t keylen = 0;
  for (int32_t c : cols) {
    if (c < 1 || c > o->ncols) return kDamaged;
    keylen += o->cols[c - 1].nlng;
  }
  if (keylen > 65536) return kDamaged;
  size_t links = offsetof(XIKEYSTR, kl) + (size_t)parts * sizeof(XIKLINK);
  links = (links + alignof(U_SNAME) - 1) / alignof(U_SNAME) * alignof(U_SNAME);
  XIKEYSTR* k = static_cast<XIKEYSTR*>(calloc(1, links + sizeof(U_SNAME) + 2 * (size_t)keylen));
  if (!k) return XH_RC_NOMEM;
  U_SNAME* kn = reinterpret_cast<U_SNAME*>(reinterpret_cast<char*>(k) + links);
  kn->len = (int16_t)name.size();
  memcpy(kn->name, name.data(), name.size());
  memcpy(k->kid, "KEY ", 4);
  memset(k->kname, ' ', sizeof k->kname);
  memcpy(k->kname, name.data(), name.size());
  k->knamel = (int16_t)name.size();
  // Storage's key types: one numeric column, one column of another type,
  // two or more columns.
  k->keytype = (int16_t)(parts > 1 ? 2 : o->cols[cols[0] - 1].ntype == 1 ? 0 : 1);
  k->keyflags = (int16_t)(unique ? 0x2 : 0);
  k->keylen = keylen;
  k->keyparts = parts;
  k->yitoken = kn;
  k->kengptr = o->handle;
  int64_t off = 0;
  for (int32_t j = 0; j < parts; ++j) {
    NAMESTR* col = &o->cols[cols[(size_t)j] - 1];
    *xikpart(k, j) = {col, nullptr, k, cols[(size_t)j], off};
    off += col->nlng;
  }
  *out = k;
  return 0;
}

// Appends `k` (with what is known of its statistics) to the list.
int32_t Enlist(OutSet* o, XIKEYSTR* k, KeyFacts facts) {
  facts.key = k;
  try {
    o->facts.push_back(std::move(facts));
  } catch (const std::bad_alloc&) {
    free(k);
    return XH_RC_NOMEM;
  }
  XIKEYSTR** tail = &o->keys;
  while (*tail) tail = &(*tail)->next;
  *tail = k;
  return 0;
}

bool Listed(const OutSet* o, const XIKEYSTR* key) {
  for (const XIKEYSTR* k = o->keys; k; k = k->next)
    if (k == key) return true;
  return false;
}

}  // namespace

int32_t UtilityOpen(void* lib, const XOPNSTR* opn, const std::string& name, XHEATTR* attr, void* handle,
                    OutSet** out) {
  OutSet* o = new (std::nothrow) OutSet();
  if (!o) return XH_RC_NOMEM;
  o->lib = lib;
  o->mode = opn->opnmode;
  o->attr = attr;
  o->utility = true;
  o->handle = handle;
  memcpy(o->libname, opn->name.lib.libref, 8);
  o->memname.len = (int16_t)name.size();
  memcpy(o->memname.name, name.data(), name.size());
  memcpy(o->memtype, "DATA    ", 8);
  rw::OpenedTable t;
  int32_t rc = 0;
  try {
    rw::OpenReq req;
    req.libid = LibId(lib);
    req.name = name;
    req.mode = rw::kOpenUtility;
    req.blocksize = kWireBlock;
    rc = LibOpen(lib, req, &t, &o->data);
  } catch (const std::bad_alloc&) {
    rc = XH_RC_NOMEM;
  }
  if (rc != 0) {
    FreeOut(o);
    return rc;
  }
  // Its rows are not read here: the data connection is not needed.
  o->data.Close();
  o->info = t.info;
  o->rows = t.info.rows;
  o->deleted = t.info.deleted;
  o->reclen = t.info.obslen < 1 ? 1 : t.info.obslen;
  o->defined = true;
  std::vector<NAMESTR> given(t.cols.size());
  std::vector<NAMESTR*> ptrs;
  for (size_t i = 0; i < t.cols.size(); ++i) {
    const rw::ColumnInfo& v = t.cols[i];
    NAMESTR& c = given[i];
    memset(&c, 0, sizeof c);
    c.npos = v.npos;
    c.nlng = v.length;
    c.ntype = (unsigned char)v.type;
    c.nfl = (int16_t)v.fl;
    c.nfd = (int16_t)v.fd;
    c.nifl = (int16_t)v.ifl;
    c.nifd = (int16_t)v.ifd;
    c.nfj = (unsigned char)v.justify;
    memset(c.nform, ' ', sizeof c.nform);
    memset(c.niform, ' ', sizeof c.niform);
    memcpy(c.nform, v.format.data(), v.format.size() > 32 ? 32 : v.format.size());
    memcpy(c.niform, v.informat.data(), v.informat.size() > 32 ? 32 : v.informat.size());
    c.name_p = const_cast<char*>(v.name.data());
    c.namelen = (int16_t)(v.name.size() > 32 ? 32 : v.name.size());
    c.label_p = const_cast<char*>(v.label.data());
    c.nlablen = (int16_t)(v.label.size() > 256 ? 256 : v.label.size());
    ptrs.push_back(&c);
  }
  if (!Describe(o, ptrs.data(), (int32_t)ptrs.size())) rc = XH_RC_NOMEM;
  for (size_t i = 0; rc == 0 && i < t.indexes.size(); ++i) {
    const rw::IndexInfo& ix = t.indexes[i];
    XIKEYSTR* k = nullptr;
    rc = MakeKey(o, ix.name, (ix.flags & 0x1) != 0, ix.cols, &k);
    if (rc != 0) break;
    KeyFacts f;
    f.known = ix.values >= 0;
    f.numvals = ix.values;
    if (ix.values > 0 && (int64_t)ix.minval.size() == k->keylen && (int64_t)ix.maxval.size() == k->keylen) {
      f.minkey = ix.minval;
      f.maxkey = ix.maxval;
    }
    rc = Enlist(o, k, std::move(f));
  }
  if (rc != 0) {
    rw::Reply r;
    LibAsk(lib, rw::kReqClose, rw::CloseBody(o->info.id), &r);
    FreeOut(o);
    return rc == kDamaged ? LibGarbled(lib) : rc;
  }
  *out = o;
  return 0;
}

int32_t OutIndexes(OutSet* o, XIKEYSTR** list) {
  *list = o->keys;
  return 0;
}

// Defines index `name` (up to 32 characters; a NUL or trailing blanks end
// it) on `count` columns through the other server's index definition, of
// the kinds the in-process open defines (`flags` 2: unique).  An output
// open defines it empty, once its columns are defined and before any row.
int32_t OutIndexDefine(OutSet* o, const char* name, int32_t flags, int32_t count, void* columns, XIKEYSTR** key) {
  if (key) *key = nullptr;
  if (!o->utility && !Unloaded(o)) return o->defined ? XO_RC_MODE : XO_RC_NOREC;
  if (!name || count < 1 || count > o->ncols || !columns) return XH_RC_BADARG;
  int32_t nl = 0;
  while (nl < 32 && name[nl] != '\0') ++nl;
  while (nl > 0 && name[nl - 1] == ' ') --nl;
  if (nl < 1) return XH_RC_BADARG;
  const bool unique = (flags & 0x2) != 0;
  const int32_t kind = o->utility ? (unique ? kIxUnique | kIxHybrid : kIxSegbt | kIxGlobal | kIxScan)
                                  : (unique ? kIxUnique | kIxHybrid | kIxScan : kIxHybrid | kIxGlobal | kIxScan);
  const auto* nums = static_cast<const int32_t*>(columns);
  std::vector<int32_t> cols;
  std::string iname;
  rw::Reply r;
  int32_t rc = 0;
  try {
    cols.assign(nums, nums + count);
    iname.assign(name, (size_t)nl);
    for (char& c : iname) c = (char)toupper((unsigned char)c);
    rc = LibAsk(o->lib, rw::kReqIndexDefine, rw::IndexDefineBody(o->info.id, iname, kind, cols), &r);
  } catch (const std::bad_alloc&) {
    return XH_RC_NOMEM;
  }
  if (rc != 0) return rc;
  XIKEYSTR* made = nullptr;
  rc = MakeKey(o, iname, unique, cols, &made);
  if (rc == 0) rc = Enlist(o, made, KeyFacts());
  if (rc != 0) return rc;
  if (key) *key = made;
  return 0;
}

// Drops an index of the open through the other server's index drop.  Its
// description leaves the list and is kept until the close, as the caller
// may still hold it.
int32_t OutIndexDrop(OutSet* o, XIKEYSTR* key) {
  if (!key || !Listed(o, key)) return XH_RC_BADARG;
  if (!o->utility && !Unloaded(o)) return XO_RC_MODE;
  rw::Reply r;
  const U_SNAME* kn = KeyName(key);
  const int32_t rc =
      LibAsk(o->lib, rw::kReqIndexDrop, rw::IndexDropBody(o->info.id, std::string(kn->name, (size_t)kn->len)), &r);
  if (rc != 0) return rc;
  if (r.hdr.rcode == rw::kNoIndex) return rw::kNoIndex;
  for (XIKEYSTR** at = &o->keys; *at; at = &(*at)->next)
    if (*at == key) {
      *at = key->next;
      key->next = o->dropped;
      memcpy(key->kid, "DROP", 4);
      o->dropped = key;
      break;
    }
  for (size_t i = 0; i < o->facts.size(); ++i)
    if (o->facts[i].key == key) {
      o->facts.erase(o->facts.begin() + (ptrdiff_t)i);
      break;
    }
  return 0;
}

// The statistics the open's reply told of an index: the distinct values,
// the least and greatest key (copies behind the key's name; null when
// none is kept).  An index defined by this open has none told over TCP.
int32_t OutKeyStat(OutSet* o, XIKEYSTR* key, XIKSTAT* stat) {
  if (!stat || !Listed(o, key)) return XH_RC_BADARG;
  for (const KeyFacts& f : o->facts) {
    if (f.key != key) continue;
    if (!f.known) return XH_RC_NOTSUP;
    memset(stat, 0, sizeof *stat);
    stat->numvals = f.numvals;
    if (!f.minkey.empty()) {
      char* room = reinterpret_cast<char*>(KeyName(key) + 1);
      memcpy(room, f.minkey.data(), (size_t)key->keylen);
      memcpy(room + key->keylen, f.maxkey.data(), (size_t)key->keylen);
      stat->minval = room;
      stat->maxval = room + key->keylen;
    }
    return 0;
  }
  return XH_RC_BADARG;
}

int32_t OutColCount(OutSet* o, int32_t* n) {
  *n = o->ncols;
  return 0;
}

int32_t OutColList(OutSet* o, XONLIST* list, NAMESTR** names) {
  ColumnList(o->cols, o->ncols, list, names);
  return 0;
}

int32_t OutRecLen(OutSet* o, int64_t* lrecl) {
  *lrecl = o->reclen;
  return 0;
}

}  // namespace ryxoremote
