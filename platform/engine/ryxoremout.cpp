// The tables made on a library of another server; see ryxoremout.h.
//
// An output open's state is its caller's, as an in-process open table
// is; its requests go through the library's connection (one at a time,
// under the library's lock) and its rows through its own data connection.
#include "ryxoremout.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "hsutil.h"
#include "ryxoeng.h"
#include "ryxoremote.h"
#include "yp.h"

namespace ryxoremote {

namespace rw = ryxowire;

namespace {

constexpr int32_t kRidLen = 16;
constexpr int32_t kWireBlock = 256 * 1024;
// A row a unique index kept out of a member being made.
constexpr int32_t kDupKey = (int32_t)0x80000523;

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
};

namespace {

void FreeOut(OutSet* o) {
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
  const bool sent = o->data.Write(rw::AppendFrame(o->frame));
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
  if (!o->data.Write(rw::AppendFrame(std::string()))) return AppendLost(o);
  rw::Reply r;
  rc = LibAsk(o->lib, rw::kReqDataStatus, rw::HandleBody(o->info.id), &r);
  o->data.Close();
  if (rc != 0) return rc;
  if (!rw::ParseDataStatus(r.body, rows)) return LibGarbled(o->lib);
  return 0;
}

}  // namespace

int32_t OutOpen(void* lib, const XOPNSTR* opn, const std::string& name, XHEATTR* attr, OutSet** out) {
  // The list of columns that keep their minimum and maximum waits for the
  // in-process open under a ticket; the open request has no room for it.
  if (opn->xpnd[1] != 0) {
    xpslog("%1zMINMAXVARLIST= is not supported for a library on another server.");
    return XH_RC_NOTSUP;
  }
  OutSet* o = new (std::nothrow) OutSet();
  if (!o) return XH_RC_NOMEM;
  o->lib = lib;
  o->mode = opn->opnmode;
  o->attr = attr;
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
  const int32_t disp = disposition != 0 || o->failed || !o->defined ? 1 : 0;
  rw::Reply r;
  const int32_t crc = LibAsk(o->lib, rw::kReqClose, rw::CloseBody(o->info.id, disp, o->sorted ? &o->sort : nullptr), &r);
  FreeOut(o);
  return rc != 0 ? rc : crc;
}

int32_t OutDefCols(OutSet* o, NAMESTR** cols, int32_t n, int64_t* length) {
  if (o->defined) return XO_RC_MODE;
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
  rw::Reply r;
  try {
    for (int32_t i = 0; i < n; ++i) {
      const NAMESTR* c = cols[i];
      rw::ColumnDef def;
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

int32_t OutLoad(OutSet* o, char** buf) {
  if (!o->defined) return XO_RC_NOREC;
  if (int32_t rc = StartAppend(o)) return rc;
  *buf = o->buf;
  return 0;
}

int32_t OutAddLoad(OutSet* o, char** buf) {
  if (!o->defined) return XO_RC_MODE;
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

// Once the columns are defined and before any row, the in-process open
// takes a utility reopen (its indexes) and an update reopen (back to the
// rows); neither is served here.
int32_t OutReopen(OutSet*, int32_t) { return XH_RC_NOTSUP; }

int32_t OutInfo(OutSet* o, int32_t item, void* where) {
  if (!where) return XH_RC_BADARG;
  const rw::TableInfo& x = o->info;
  switch (item) {
    case 1: {
      INFOSTR* in = static_cast<INFOSTR*>(where);
      memset(in, 0, sizeof *in);
      memcpy(in->libname, o->libname, 8);
      in->memname = o->memname;
      memcpy(in->memtype, o->memtype, 8);
      in->num_lrec = o->added;
      in->opnmode = o->mode;
      memcpy(in->engine, "ZAVADIZ ", 8);
      in->crdate = x.credate;
      in->modate = x.moddate;
      in->num_vars = o->ncols;
      in->rid_len = kRidLen;
      memset(in->type, ' ', 8);
      memcpy(in->type, x.type.data(), x.type.size() > 8 ? 8 : x.type.size());
      const size_t ll = x.label.size() > 256 ? 256 : x.label.size();
      in->label.len = (int16_t)ll;
      memset(in->label.text, ' ', sizeof in->label.text);
      memcpy(in->label.text, x.label.data(), ll);
      in->rec_len = o->reclen;
      in->num_prec = o->added;
      in->attr = o->attr;
      in->currec = o->buf;
      return 0;
    }
    case 2:
      memcpy(where, &o->added, sizeof o->added);
      return 0;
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
    case 26:
      memcpy(where, &o->shr, sizeof o->shr);
      return 0;
    case 27:
      memcpy(&o->shr, where, sizeof o->shr);
      return 0;
    case 38:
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
      XO_SORT_ORDER* so = static_cast<XO_SORT_ORDER*>(where);
      memset(so, 0, sizeof *so);
      memset(so->collate, ' ', sizeof so->collate);
      return 0;
    }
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
