// The engine's path to a library of another server; see ryxoremote.h.
//
// Locking: a library's connection carries one request and its reply at a
// time (RLib::mu, held for the request and its reply only); a data set's
// own state and its data connection are its caller's, as an in-process
// open table is.  The set of live remote handles (Live) has its own lock;
// while no remote handle lives, a slot hands its call on without taking
// it.
#include "ryxoremote.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "rwire.h"
#include "rwlogin.h"
#include "rwtable.h"
#include "ryxoeng.h"
#include "ryxoremint.h"
#include "ryxoremout.h"
#include "xc.h"
#include "xd.h"
#include "xh.h"
#include "xik.h"
#include "xo.h"
#include "yp.h"

namespace ryxoremote {

namespace {

namespace rw = ryxowire;

// How long a reply, a frame of rows or a connection may take.
constexpr int kReplyMs = 120000;
constexpr int kConnectMs = 20000;
constexpr int32_t kRidLen = 16;
constexpr int32_t kWireBlock = 256 * 1024;
constexpr int32_t kListBatch = 256;
constexpr int32_t kOpenInput = 0x1;   // the open request's modes: input,
constexpr int32_t kOpenUpdate = 0x4;  // rows changed
constexpr int32_t kOpenShared = 0x200;    // shared with the other clients' opens
constexpr int32_t kOpenRowReport = 0x10000;  // a row another client holds is told of
constexpr int32_t kRcRowHeld = (int32_t)0x80000372;  // the row is locked by another user
constexpr int32_t kParallel = 1;     // the open request's parallel WHERE evaluation

std::atomic<XHEATTR*> gAttr{nullptr};
std::atomic<bool (*)(const NAMESTR*, int32_t, const void*, std::string*)> gTreeWrite{nullptr};
std::atomic<bool (*)(int32_t)> gTreeRefusal{nullptr};
std::atomic<std::vector<std::string> (*)(const XOPNSTR*)> gMinmax{nullptr};

// ------------------------------------------------------------ handles

std::mutex gLiveMu;
std::atomic<int> gLiveCount{0};

std::unordered_set<const void*>& Live() {
  static std::unordered_set<const void*>* live = new std::unordered_set<const void*>();
  return *live;
}

bool Mine(const void* p) {
  if (!p || gLiveCount.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard<std::mutex> g(gLiveMu);
  return Live().count(p) != 0;
}

bool Enlist(const void* p) {
  try {
    std::lock_guard<std::mutex> g(gLiveMu);
    Live().insert(p);
  } catch (const std::bad_alloc&) {
    return false;
  }
  gLiveCount.fetch_add(1, std::memory_order_release);
  return true;
}

void Delist(const void* p) {
  std::lock_guard<std::mutex> g(gLiveMu);
  if (Live().erase(p) != 0) gLiveCount.fetch_sub(1, std::memory_order_release);
}

// A member listing, read whole at its open.
struct RDir {
  std::vector<std::pair<std::string, std::string>> entries;
  size_t at = 0;
};

// ------------------------------------------------------------ statuses

int32_t About(const std::string& where, int32_t rc) {
  xrmksub(1, where.data(), (int)where.size());
  return rc;
}

// The connection broke or sent what cannot be read: it is closed, and
// every later request of the library answers the same.
int32_t Broken(RLib* lib) {
  lib->broken = true;
  lib->s.Close();
  return About(lib->where, RYXOENG_RC_BROKEN);
}

// The same from outside a request (a reply that did not hold together).
int32_t BrokenReply(RLib* lib) {
  std::lock_guard<std::mutex> g(lib->mu);
  return Broken(lib);
}

// One request on the library's connection: 0 with its reply (the reply's
// warning left in r->hdr.rcode), the other server's status of a refusal
// or of a reply with a failure code, or RYXOENG_RC_BROKEN.
int32_t Ask(RLib* lib, int32_t id, const std::string& body, rw::Reply* r, const std::string& after = "") {
  std::lock_guard<std::mutex> g(lib->mu);
  if (lib->broken) return About(lib->where, RYXOENG_RC_BROKEN);
  ++lib->asks;
  rw::ErrorReply e;
  switch (rw::Call(lib->s, id, body, r, &e, kReplyMs, after)) {
    case rw::CallOutcome::kReply:
      return r->hdr.rcode < 0 ? rw::ServerStatus(r->hdr.rcode) : 0;
    case rw::CallOutcome::kError: {
      const int32_t st = rw::ServerStatus(r->hdr.rcode);
      return st < 0 ? st : Broken(lib);
    }
    case rw::CallOutcome::kBroken:
    default:
      return Broken(lib);
  }
}

std::string Upper(std::string s) {
  for (char& c : s) c = (char)toupper((unsigned char)c);
  return s;
}

std::string Name8(const char* p) {
  std::string s(p, 8);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// The member's name and type as a client sends them: upper case, the
// type "DATA" when blank; false for a name of no or too many characters.
bool MemberOf(const FNAME3* fn, std::string* name, std::string* type) {
  if (fn->mem.len < 1 || fn->mem.len > 32) return false;
  *name = Upper(std::string(fn->mem.name, (size_t)fn->mem.len));
  *type = Upper(std::string(fn->type, 8));
  if ((*type)[0] == ' ' || (*type)[0] == '\0') *type = "DATA    ";
  return true;
}

RLib* LibOf(const FNAME3* fn) { return fn ? static_cast<RLib*>(fn->lib.libhandle) : nullptr; }

// ------------------------------------------------------------ libraries

int32_t Deassign(yhlibref* libref) {
  RLib* lib = static_cast<RLib*>(libref->lib_handle);
  Delist(lib);
  Orphan(lib);
  rw::Reply r;
  Ask(lib, rw::kReqRelease, rw::HandleBody(lib->libid), &r);
  delete lib;
  libref->lib_handle = nullptr;
  return 0;
}

int32_t Exist(FNAME3* fn) {
  RLib* lib = LibOf(fn);
  std::string name, type;
  if (!MemberOf(fn, &name, &type)) return XH_RC_BADARG;
  // A name no client may give names no member.
  for (char c : name)
    if (c == '/' || c == '\\' || !isprint((unsigned char)c)) return XD_ST_ABSENT;
  if (name[0] == '.') return XD_ST_ABSENT;
  rw::Reply r;
  int32_t rc = Ask(lib, rw::kReqExists, rw::MemberBody(lib->libid, name, type), &r);
  if (rc == (int32_t)0x80000225) return XD_ST_ABSENT;
  if (rc != 0) return rc;
  return r.hdr.rcode == 0 ? 0 : XD_ST_ABSENT;
}

// A delete or rename: the other server's missing-member warning is the
// layer's "not found".
int32_t MemberRequest(RLib* lib, int32_t id, const std::string& body) {
  rw::Reply r;
  int32_t rc = Ask(lib, id, body, &r);
  if (rc != 0) return rc;
  return r.hdr.rcode == rw::kNoMember ? (int32_t)(0x80000000u | XD_ST_NOTFOUND) : 0;
}

int32_t DeleteMember(FNAME3* fn) {
  RLib* lib = LibOf(fn);
  std::string name, type;
  if (!MemberOf(fn, &name, &type)) return XH_RC_BADARG;
  return MemberRequest(lib, rw::kReqDelete, rw::MemberBody(lib->libid, name, type));
}

int32_t RenameMember(FNAME3* oldfn, FNAME3* newfn) {
  RLib* lib = LibOf(oldfn);
  std::string name, type, nname, ntype;
  if (!MemberOf(oldfn, &name, &type) || !newfn || !MemberOf(newfn, &nname, &ntype)) return XH_RC_BADARG;
  return MemberRequest(lib, rw::kReqRename, rw::RenameBody(lib->libid, name, type, nname, ntype));
}

int32_t DirOpen(yhlibref* libref, void** dptr) {
  RLib* lib = static_cast<RLib*>(libref->lib_handle);
  if (!dptr) return XH_RC_BADARG;
  rw::Reply r;
  int32_t rc = Ask(lib, rw::kReqListOpen, rw::HandleBody(lib->libid), &r);
  if (rc != 0) return rc;
  int32_t lid = 0;
  if (!rw::ParseListOpen(r.body, &lid)) return BrokenReply(lib);
  RDir* d = new (std::nothrow) RDir();
  if (!d) return XH_RC_NOMEM;
  try {
    for (;;) {
      rc = Ask(lib, rw::kReqListRead, rw::ListReadBody(lid, kListBatch), &r);
      if (rc != 0) break;
      const size_t before = d->entries.size();
      if (!rw::ParseListRead(r.body, &d->entries)) {
        rc = BrokenReply(lib);
        break;
      }
      if (r.hdr.rcode == rw::kListEnd || d->entries.size() == before) break;
    }
  } catch (const std::bad_alloc&) {
    rc = XH_RC_NOMEM;
  }
  const int32_t crc = Ask(lib, rw::kReqListClose, rw::HandleBody(lid), &r);
  if (rc == 0) rc = crc;
  if (rc != 0) {
    delete d;
    return rc;
  }
  if (!Enlist(d)) {
    delete d;
    return XH_RC_NOMEM;
  }
  *dptr = d;
  return 0;
}

int32_t DirRead(RDir* d, char* name, char* type) {
  if (d->at >= d->entries.size()) return XD_ST_END;
  const auto& e = d->entries[d->at++];
  memcpy(name, e.first.data(), 32);
  memcpy(type, e.second.data(), 8);
  return 0;
}

int32_t DirClose(RDir* d, int32_t) {
  Delist(d);
  delete d;
  return 0;
}

// ------------------------------------------------------------ data sets

void FreeSet(RSet* d) {
  KeyFree(d);
  free(d->cols);
  free(d->buf);
  delete d;
}

// The answer to a frame of an acknowledged read: go on (0), or stop there
// and take the end-of-data mark (1).  False when it cannot be sent.
bool Answer(RSet* d, char b) {
  d->holding = false;
  if (d->data.Write(std::string(1, b), kReplyMs)) return true;
  d->dead = true;
  d->data.Close();
  return false;
}

// Ends a read that has not delivered its last row: the other server waits
// for the answer to the frame read last (or sends its first one, read
// here), and stops there when it is told to; the data connection stays for
// the next read.
void StopRead(RSet* d) {
  if (KeyStop(d)) return;
  if (d->reading && !d->dead) {
    if (!d->holding) {
      rw::DataFrame f;
      if (!rw::ReadDataFrame(d->data, &f, kReplyMs)) {
        d->dead = true;
        d->data.Close();
      }
    }
    if (!d->dead) Answer(d, 1);
  }
  d->holding = false;
  d->reading = false;
  d->ended = false;
  d->frame = rw::DataFrame();
  d->at = 0;
}

// The column descriptions in one block: the NAMESTRs, then each column's
// name and label (as the in-process open describes them).
bool Describe(RSet* d) {
  const auto& cols = d->t.cols;
  const int32_t n = (int32_t)cols.size();
  size_t text = 0;
  for (const auto& c : cols) text += c.name.size() + c.label.size() + 2;
  d->cols = static_cast<NAMESTR*>(calloc(1, (size_t)n * sizeof(NAMESTR) + text + 1));
  d->buf = static_cast<char*>(calloc(1, (size_t)(d->reclen < 1 ? 1 : d->reclen)));
  if (!d->cols || !d->buf) return false;
  char* at = reinterpret_cast<char*>(d->cols + n);
  for (int32_t i = 0; i < n; ++i) {
    const rw::ColumnInfo& v = cols[(size_t)i];
    NAMESTR& c = d->cols[i];
    memcpy(c.nid, "NAME", 4);
    c.npos = v.npos;
    c.nlng = v.length;
    c.ntype = (unsigned char)v.type;
    c.nvar0 = i + 1;
    c.nfl = (int16_t)v.fl;
    c.nfd = (int16_t)v.fd;
    c.nifl = (int16_t)v.ifl;
    c.nifd = (int16_t)v.ifd;
    c.nfj = (unsigned char)v.justify;
    memset(c.nform, ' ', sizeof c.nform);
    memset(c.niform, ' ', sizeof c.niform);
    memcpy(c.nform, v.format.data(), v.format.size() > 32 ? 32 : v.format.size());
    memcpy(c.niform, v.informat.data(), v.informat.size() > 32 ? 32 : v.informat.size());
    const size_t nl = v.name.size() > 32 ? 32 : v.name.size();
    c.name_p = at;
    memcpy(at, v.name.data(), nl);
    c.namelen = (int16_t)nl;
    at += nl + 1;
    const size_t ll = v.label.size() > 256 ? 256 : v.label.size();
    c.label_p = at;
    memcpy(at, v.label.data(), ll);
    c.nlablen = (int16_t)ll;
    at += ll + 1;
  }
  d->ncols = n;
  return true;
}

// The open request of the table, its reply sequence and its data
// connection: 0, or the status with nothing left open.
int32_t OpenRemote(RSet* d) {
  RLib* lib = d->lib;
  rw::ErrorReply e;
  int32_t rcode = 0;
  rw::OpenedTable t;
  rw::CallOutcome out;
  {
    std::lock_guard<std::mutex> g(lib->mu);
    if (lib->broken) return About(lib->where, RYXOENG_RC_BROKEN);
    out = rw::OpenTable(lib->s, d->req, &t, &e, &rcode, kReplyMs);
  }
  if (out == rw::CallOutcome::kBroken) return BrokenReply(lib);
  if (out == rw::CallOutcome::kError) {
    const int32_t st = rw::ServerStatus(rcode);
    return st < 0 ? st : About(lib->where, RYXOENG_RC_BROKEN);
  }
  std::string why;
  unsigned char ack = 0;
  rw::Socket data;
  if (!data.ConnectHost(lib->host, t.info.dport, kConnectMs, &why) || !rw::ReadAckByte(data, &ack, kReplyMs)) {
    xpslog("%1zThe data connection of the table cannot be made: %s.", why.empty() ? "no acknowledgement" : why.c_str());
    rw::Reply r;
    Ask(lib, rw::kReqClose, rw::CloseBody(t.info.id), &r);
    return About(lib->where, RYXOENG_RC_BROKEN);
  }
  d->t = std::move(t);
  d->data = std::move(data);
  d->dead = false;
  return 0;
}

int32_t CloseRemote(RSet* d) {
  StopRead(d);
  d->data.Close();
  rw::Reply r;
  return Ask(d->lib, rw::kReqClose, rw::CloseBody(d->t.info.id), &r);
}

int32_t DsOpen(void** fd, XOPNSTR* opn) {
  RLib* lib = static_cast<RLib*>(opn->name.lib.libhandle);
  const int32_t m = opn->opnmode;
  // Input and update opens (rows read, rewritten, deleted and appended),
  // output and utility opens (ryxoremout.h).
  const bool update = (m & (XO_UPDATE | XO_UPDATE2)) != 0;
  const bool output = !update && (m & XO_OUTPUT);
  const bool utility = update && (m & XO_ATTRCHG);
  if (!update && !output && !(m & XO_INPUT)) return XH_RC_NOTSUP;
  std::string name, type;
  if (!MemberOf(&opn->name, &name, &type)) return XH_RC_BADARG;
  RSet* d = new (std::nothrow) RSet();
  if (!d) return XH_RC_NOMEM;
  d->lib = lib;
  d->mode = m;
  // A column list for minima and maxima serves only a member being made.
  const auto take = gMinmax.load(std::memory_order_acquire);
  std::vector<std::string> minmax = take ? take(opn) : std::vector<std::string>();
  if (output || utility) {
    XHEATTR* attr = gAttr.load(std::memory_order_acquire);
    int32_t rc = output ? OutOpen(lib, opn, name, attr, d, std::move(minmax), &d->out)
                        : UtilityOpen(lib, opn, name, attr, d, &d->out);
    if (rc == 0 && !Enlist(d)) {
      OutClose(d->out, 1);
      rc = XH_RC_NOMEM;
    }
    if (rc != 0) {
      FreeSet(d);
      return rc;
    }
    *fd = d;
    return 0;
  }
  memcpy(d->libname, opn->name.lib.libref, 8);
  d->memname.len = (int16_t)name.size();
  memcpy(d->memname.name, name.data(), name.size());
  memcpy(d->memtype, type.data(), 8);
  d->req.libid = lib->libid;
  d->req.name = name;
  d->req.mode = update ? kOpenUpdate : kOpenInput;
  // On a record-level server the table is shared with the other clients'
  // opens; an update open changes rows under row locks, told of a row
  // another client holds (RowAsk waits for it).
  if (lib->record) d->req.mode |= update ? kOpenShared | kOpenRowReport : kOpenShared;
  d->req.blocksize = kWireBlock;
  // WHERE clauses are evaluated in parallel unless one thread is asked
  // (THREADNUM=1: a sorted table keeps its order).
  d->req.whthreads = opn->xpnd[0] == 1 ? 1 : 0;
  d->req.wheval1 = d->req.wheval2 = kParallel;
  d->req.firstobs = opn->firstobs > 0 ? opn->firstobs : 0;
  d->req.lastobs = opn->obs > 0 ? opn->obs : 0;
  int32_t rc = OpenRemote(d);
  if (rc != 0) {
    FreeSet(d);
    return rc;
  }
  d->reclen = d->t.info.obslen;
  d->live = d->t.info.rows - d->t.info.deleted;
  if (!Describe(d) || !Enlist(d)) {
    CloseRemote(d);
    FreeSet(d);
    return XH_RC_NOMEM;
  }
  *fd = d;
  return 0;
}

int32_t DsClose(RSet* d, int32_t disposition) {
  Delist(d);
  int32_t rc = d->out ? OutClose(d->out, disposition) : CloseRemote(d);
  FreeSet(d);
  return rc;
}

// A read that cannot go on: the other server ended the data connection
// because the read failed (the table's status says why), or the
// connection broke.
int32_t ReadFailed(RSet* d) {
  d->dead = true;
  d->data.Close();
  d->reading = false;
  d->ended = true;
  rw::Reply r;
  int32_t rc = Ask(d->lib, rw::kReqDataStatus, rw::HandleBody(d->t.info.id), &r);
  return rc < 0 ? rc : About(d->lib->where, RYXOENG_RC_BROKEN);
}

// Row `n` of an update open, or the row a move from it finds (`ridtype`
// of get-by-number: 0 that row, 2 the first, 4 the one after), read by
// the other server into the record: 0, XO_RC_EOD when there is none, or
// the failure.
int32_t PointRow(RSet* d, int64_t n, int32_t ridtype) {
  rw::Reply r;
  int32_t rc = RowAsk(d, n, ridtype, &r);
  if (rc != 0) return rc;
  const int32_t code = r.hdr.rcode;
  if (code == rw::kRowBeyondLast || code == rw::kRowBeforeFirst || code == rw::kRowDeleted) return XO_RC_EOD;
  // Another client holds the row (an open that waits for it is told so
  // only when it cannot wait): not read.
  if (code == rw::kRowHeld) return kRcRowHeld;
  rw::GetRowReply g;
  if (r.hdr.id != rw::kGetRowReplyId || !rw::ParseGetRowReply(r.body, &g) || (int64_t)g.row.size() != d->reclen ||
      g.obsnum < 1)
    return BrokenReply(d->lib);
  memcpy(d->buf, g.row.data(), g.row.size());
  d->cur = g.obsnum;
  return 0;
}

int32_t GetNext(RSet* d, char** rec) {
  *rec = d->buf;
  if (Updating(d)) return UpdateNext(d, [d](int64_t n, int32_t ridtype) { return PointRow(d, n, ridtype); });
  if (KeyReading(d)) return KeyNext(d, rec);
  if (Resuming(d)) return ResumeNext(d, rec);
  if (d->dead) return About(d->lib->where, RYXOENG_RC_BROKEN);
  if (!d->reading) {
    if (d->ended) return XO_RC_EOD;
    if (d->kx.spent) {
      if (int32_t rc = Redial(d)) return rc;
    }
    rw::Reply r;
    int32_t rc = Ask(d->lib, rw::kReqGetStart, rw::GetStartBody(d->t.info.id, rw::kGetAcked), &r);
    if (rc != 0) return rc;
    if (!rw::ParseGetStart(r.body, &d->numbered)) return BrokenReply(d->lib);
    d->reading = true;
    d->holding = false;
    d->frame = rw::DataFrame();
    d->at = 0;
    d->cur = 0;
  }
  const size_t rowlen = (size_t)d->reclen + (d->numbered ? 8 : 0);
  if (d->at >= d->frame.data.size()) {
    d->at = 0;
    if (d->holding && !Answer(d, 0)) return ReadFailed(d);
    if (!rw::ReadDataFrame(d->data, &d->frame, kReplyMs)) return ReadFailed(d);
    if (d->frame.end()) {
      // The end-of-data mark is answered too.
      if (!Answer(d, 1)) return ReadFailed(d);
      d->reading = false;
      d->ended = true;
      d->cur = 0;
      return XO_RC_EOD;
    }
    d->holding = true;
    if (d->frame.compressed() || rowlen == 0 || d->frame.data.size() % rowlen != 0) return ReadFailed(d);
  }
  TakeRow(d, d, rowlen);
  return 0;
}

}  // namespace

void InfoOf(INFOSTR* in, const rw::TableInfo& x, const char* libname, const U_SNAME& memname, const char* memtype) {
  memset(in, 0, sizeof *in);
  memcpy(in->libname, libname, 8);
  in->memname = memname;
  memcpy(in->memtype, memtype, 8);
  memcpy(in->engine, "ZAVADIZ ", 8);
  in->crdate = x.credate;
  in->modate = x.moddate;
  in->rid_len = kRidLen;
  memset(in->type, ' ', 8);
  memcpy(in->type, x.type.data(), x.type.size() > 8 ? 8 : x.type.size());
  const size_t ll = x.label.size() > 256 ? 256 : x.label.size();
  in->label.len = (int16_t)ll;
  memset(in->label.text, ' ', sizeof in->label.text);
  memcpy(in->label.text, x.label.data(), ll);
}

void TakeRow(RSet* from, RSet* d, size_t rowlen) {
  const char* row = from->frame.data.data() + from->at;
  if (from->numbered) {
    int64_t obs = 0;
    memcpy(&obs, row, 8);
    d->cur = obs < 0 ? -obs : obs;
    row += 8;
  } else {
    d->cur++;
  }
  from->at += rowlen;
  memcpy(d->buf, row, (size_t)d->reclen);
}

namespace {

void NumberRid(int64_t n, char* rid) {
  memset(rid, 0, kRidLen);
  rid[0] = '@';
  memcpy(rid + 8, &n, 8);
}

// Row n as the other server stores it (get-by-number), within the open's
// row range; XO_RC_EOD when there is none.  The next get next goes on
// after it in stored order (ResumeNext), as in process.
int32_t ReadNumber(RSet* d, int64_t n, char** rec) {
  StopRead(d);
  d->cur = 0;
  *rec = d->buf;
  const int64_t first = d->req.firstobs, last = d->req.lastobs;
  if (n < 1 || (first > 1 && n < first) || (last > 0 && n > last)) return XO_RC_EOD;
  if (!d->where.empty()) return NumberWhere(d, n);
  rw::Reply r;
  int32_t rc = Ask(d->lib, rw::kReqGetRow, rw::GetRowBody(d->t.info.id, n, 0), &r);
  if (rc != 0) return rc;
  const int32_t code = r.hdr.rcode;
  if (code == rw::kRowBeyondLast || code == rw::kRowBeforeFirst || code == rw::kRowDeleted) return XO_RC_EOD;
  rw::GetRowReply g;
  if (r.hdr.id != rw::kGetRowReplyId || !rw::ParseGetRowReply(r.body, &g) || (int64_t)g.row.size() != d->reclen)
    return BrokenReply(d->lib);
  memcpy(d->buf, g.row.data(), g.row.size());
  d->cur = n;
  d->resume = n;
  return 0;
}

int32_t GetRid(RSet* d, char* rid, char** rec) {
  if (!rid) return XH_RC_BADARG;
  if (rid[0] == 'n') return GetNext(d, rec);
  if (rid[0] != '@') return XH_RC_NOTSUP;
  int64_t n = 0;
  memcpy(&n, rid + 8, 8);
  if (Updating(d)) {
    *rec = d->buf;
    d->cur = 0;
    d->ended = false;
    return n < 1 ? XO_RC_EOD : PointRow(d, n, 0);
  }
  return ReadNumber(d, n, rec);
}

int32_t Note(RSet* d, char* rid) {
  if (!rid) return XH_RC_BADARG;
  if (d->cur < 1) return XO_RC_NOCUR;
  NumberRid(d->cur, rid);
  return 0;
}

// A rewind: the next get starts a new read.
int32_t Rewind(RSet* d) {
  StopRead(d);
  d->cur = 0;
  d->pointed = 0;
  return 0;
}

// A reopen in the open's own kind starts its reading again.
int32_t Reopen(RSet* d, int32_t mode) {
  if (d->out) return OutReopen(d->out, mode);
  const bool update = (mode & (XO_UPDATE | XO_UPDATE2)) != 0;
  if (update != Updating(d) || (update && (mode & XO_ATTRCHG)) || (!update && (mode & XO_OUTPUT)))
    return XH_RC_NOTSUP;
  return Rewind(d);
}

// 'd' rewinds; '@' points an update open at a row (the next get reads it).
int32_t Point(RSet* d, char* rid) {
  if (!rid) return XH_RC_BADARG;
  if (rid[0] == 'd') return Rewind(d);
  if (rid[0] != '@' || !Updating(d)) return XH_RC_NOTSUP;
  int64_t n = 0;
  memcpy(&n, rid + 8, 8);
  if (n < 1) return XH_RC_BADARG;
  d->pointed = n;
  d->cur = 0;
  return 0;
}

// The writes of an update open, through the other server's update and
// delete requests (rights, indexes and row locks as for any client).
int32_t Add(RSet* d, char* buf) {
  if (!Updating(d)) return XO_RC_MODE;
  if (!buf) return XH_RC_BADARG;
  rw::Reply r;
  int32_t rc = Ask(d->lib, rw::kReqUpdate, rw::UpdateBody(d->t.info.id, -1, std::string(buf, (size_t)d->reclen)), &r);
  if (rc < 0) return rc;
  ++d->live;
  // The row appended is the table's last: its number is the current row.
  rw::Reply last;
  rw::GetRowReply g;
  if (Ask(d->lib, rw::kReqGetRow, rw::GetRowBody(d->t.info.id, 0, 1), &last) == 0 &&
      last.hdr.id == rw::kGetRowReplyId && rw::ParseGetRowReply(last.body, &g) && g.obsnum > 0)
    d->cur = g.obsnum;
  return rc;
}

int32_t Update(RSet* d, char* buf) {
  if (!Updating(d)) return XO_RC_MODE;
  if (!buf) return XH_RC_BADARG;
  if (d->cur < 1) return XO_RC_NOCUR;
  rw::Reply r;
  return Ask(d->lib, rw::kReqUpdate, rw::UpdateBody(d->t.info.id, d->cur, std::string(buf, (size_t)d->reclen)), &r);
}

// The current row deleted; the next get goes on after it.
int32_t Del(RSet* d) {
  if (!Updating(d)) return XO_RC_MODE;
  if (d->cur < 1) return XO_RC_NOCUR;
  rw::Reply r;
  const int32_t rc = Ask(d->lib, rw::kReqDeleteRow, rw::RowBody(d->t.info.id, d->cur), &r);
  if (rc >= 0) --d->live;
  return rc;
}

// A statement's tree, written in the transport form as in process: taken
// when the other server plans all of it (the reply's answer: every row,
// the clause always true or always false), else declined with nothing
// set (0x8001000b), as is a tree the writer declines.
int32_t TreeSet(RSet* d, const XOWOP* tree) {
  std::string text;
  const auto write = gTreeWrite.load(std::memory_order_acquire);
  const auto refusal = gTreeRefusal.load(std::memory_order_acquire);
  rw::Reply r;
  int32_t rc = XH_RC_NOTSUP;
  try {
    if (write && write(d->cols, d->ncols, tree, &text))
      rc = Ask(d->lib, rw::kReqWhereSet, rw::WhereBody(d->t.info.id, text), &r);
  } catch (const std::bad_alloc&) {
    rc = XH_RC_NOMEM;
  }
  if (rc == 0) {
    const int32_t all = r.body.size() >= 8 ? rw::GetBE32(r.body, 4) : 0;
    if (all >= 1 && all <= 3) {
      d->where = std::move(text);
      return 0;
    }
    rc = XH_RC_NOTSUP;  // part of it pruned: the server would pass rows the tree fails
  }
  // No clause of an earlier set stays behind.
  const int32_t crc = Ask(d->lib, rw::kReqWhereSet, rw::WhereBody(d->t.info.id, ""), &r);
  if (rc == XH_RC_NOTSUP || (refusal && refusal(rc))) return crc < 0 ? crc : XH_RC_NOTSUP;
  return rc;
}

int32_t WhereSet(RSet* d, XOWOP* where) {
  // An update open reads whole rows: a clause is declined (the caller
  // tests the rows), a clear has nothing to clear.
  if (Updating(d)) return where ? XH_RC_NOTSUP : 0;
  StopRead(d);
  KeyDrop(d);
  d->cur = 0;
  d->where.clear();
  rw::Reply r;
  const RYXOENG_WHERE* w = reinterpret_cast<const RYXOENG_WHERE*>(where);
  if (w && memcmp(w->tag, "RXWH", 4) == 0) {
    if (w->len < 0 || (w->len > 0 && !w->text)) return XH_RC_BADARG;
    std::string text(w->text ? w->text : "", (size_t)w->len);
    int32_t rc = Ask(d->lib, rw::kReqWhereSet, rw::WhereBody(d->t.info.id, text), &r);
    if (rc == 0) d->where = std::move(text);
    return rc;
  }
  if (where) return TreeSet(d, where);
  return Ask(d->lib, rw::kReqWhereSet, rw::WhereBody(d->t.info.id, ""), &r);
}

// The evaluation threads: the table is opened again with them, its WHERE
// clause and BY order set again.
int32_t ThreadCount(RSet* d, int32_t count) {
  if (count < 1) return XH_RC_BADARG;
  if (Updating(d)) return 0;  // its reads evaluate no clause
  StopRead(d);
  d->cur = 0;
  if (count == d->req.whthreads) return 0;
  const int32_t nvar = d->t.info.nvar, obslen = d->t.info.obslen;
  int32_t rc = CloseRemote(d);
  if (rc < 0) return rc;
  d->req.whthreads = count;
  rc = OpenRemote(d);
  KeyReopened(d);
  if (rc != 0) {
    d->dead = true;
    return rc;
  }
  rw::Reply r;
  if (d->t.info.nvar != nvar || d->t.info.obslen != obslen) {
    // The table changed meanwhile: its rows no longer fit the description.
    d->dead = true;
    return About(d->lib->where, RYXOENG_RC_BROKEN);
  }
  if (!d->where.empty()) rc = Ask(d->lib, rw::kReqWhereSet, rw::WhereBody(d->t.info.id, d->where), &r);
  if (rc == 0 && !d->order.empty()) rc = Ask(d->lib, rw::kReqOrder, rw::OrderBody(d->t.info.id, d->order), &r);
  if (rc == 0 && !d->kept.empty()) rc = Ask(d->lib, rw::kReqKeep, rw::KeepBody(d->t.info.id, d->kept), &r);
  return rc;
}

// Hands the other server the keep list of the caller's columns and of
// the BY columns it leaves out (KeptForOrder); `xonlist`, when given,
// follows the caller's columns.  A list refused leaves whole rows.
int32_t SendKeep(RSet* d, XONLIST** xonlist) {
  std::vector<rw::KeepEntry> kept;
  int32_t npos = 0;
  for (int32_t c : KeptForOrder(d->keepcols, d->order)) {
    kept.push_back({npos, c});
    npos += d->cols[c - 1].nlng;
  }
  if (npos > d->t.info.obslen) return XH_RC_BADARG;
  rw::Reply r;
  int32_t rc = Ask(d->lib, rw::kReqKeep, rw::KeepBody(d->t.info.id, kept), &r);
  int32_t reclen = -1;
  if (rc == 0 && !rw::ParseKeepReply(r.body, &reclen)) return BrokenReply(d->lib);
  if (rc == 0 && (reclen < 0 || reclen > d->t.info.obslen)) rc = XH_RC_NOTSUP;  // no keep lists there
  const bool ok = rc == 0;
  d->kept = ok ? std::move(kept) : std::vector<rw::KeepEntry>();
  if (ok) d->reclen = reclen;
  // The descriptions: each of the caller's columns at its place in the
  // row handed over, every other column at its place in the table's row.
  for (int32_t i = 0; i < d->ncols; ++i) d->cols[i].npos = d->t.cols[(size_t)i].npos;
  for (size_t i = 0; i < d->kept.size() && i < d->keepcols.size(); ++i)
    d->cols[d->kept[i].column - 1].npos = d->kept[i].npos;
  XONLIST* list = xonlist ? *xonlist : nullptr;
  if (list)
    for (int32_t i = 0; i < d->ncols; ++i) list[i].offset = d->cols[i].npos;
  return rc;
}

// The kept columns the other server holds are not what the caller's list
// and the order ask.
bool KeepStale(const RSet* d) {
  const std::vector<int32_t> all = KeptForOrder(d->keepcols, d->order);
  if (all.size() != d->kept.size()) return true;
  for (size_t i = 0; i < all.size(); ++i)
    if (d->kept[i].column != all[i]) return true;
  return false;
}

int32_t Order(RSet* d, int32_t, int32_t count, int32_t* columns, int32_t*) {
  if (Updating(d)) return XO_RC_MODE;
  if (count < 0 || (count > 0 && !columns)) return XH_RC_BADARG;
  StopRead(d);
  KeyDrop(d);
  d->cur = 0;
  std::vector<int32_t> cols(columns, columns + count);
  rw::Reply r;
  int32_t rc = Ask(d->lib, rw::kReqOrder, rw::OrderBody(d->t.info.id, cols), &r);
  d->order = rc == 0 ? std::move(cols) : std::vector<int32_t>();
  if (rc != 0 || !KeepStale(d)) return rc;
  // The other server sorts the rows it sends: a BY column the caller's
  // keep list leaves out is kept behind the caller's columns.
  rc = SendKeep(d, nullptr);
  if (rc != 0 && !d->order.empty()) {
    d->order.clear();
    rw::Reply none;
    Ask(d->lib, rw::kReqOrder, rw::OrderBody(d->t.info.id, d->order), &none);
  }
  return rc;
}

// A keep list, as the in-process open takes it: the record holds only the
// columns numbered in `columns`, packed in that order (none: whole rows),
// and the descriptions follow the record.
int32_t Keep(RSet* d, int32_t count, int32_t* columns, NAMESTR**, XONLIST** xonlist) {
  if (Updating(d)) return XO_RC_MODE;
  if (count < 0 || (count > 0 && !columns)) return XH_RC_BADARG;
  int32_t len = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t c = columns[i];
    if (c < 1 || c > d->ncols) return XH_RC_BADARG;
    len += d->cols[c - 1].nlng;
  }
  if (len > d->t.info.obslen) return XH_RC_BADARG;
  StopRead(d);
  d->cur = 0;
  d->keepcols.assign(columns, columns + count);
  int32_t rc = SendKeep(d, xonlist);
  if (rc != 0) d->keepcols.clear();
  return rc;
}

int32_t ColCount(RSet* d, int32_t* n) {
  if (d->out) return OutColCount(d->out, n);
  *n = d->ncols;
  return 0;
}

int32_t ColList(RSet* d, XONLIST* list, NAMESTR** names) {
  if (d->out) return OutColList(d->out, list, names);
  ColumnList(d->cols, d->ncols, list, names);
  return 0;
}

int32_t RecLen(RSet* d, int64_t* lrecl) {
  if (d->out) return OutRecLen(d->out, lrecl);
  *lrecl = d->reclen;
  return 0;
}

int32_t Info(RSet* d, int32_t item, void* where) {
  if (d->out) return OutInfo(d->out, item, where);
  if (!where) return XH_RC_BADARG;
  const rw::TableInfo& x = d->t.info;
  switch (item) {
    case 1: {
      INFOSTR* in = static_cast<INFOSTR*>(where);
      InfoOf(in, x, d->libname, d->memname, d->memtype);
      in->num_lrec = x.rows;
      in->opnmode = d->mode;
      in->num_vars = d->ncols;
      in->rec_len = d->reclen;
      in->num_prec = x.rows;
      in->num_del = x.deleted;
      in->attr = gAttr.load(std::memory_order_acquire);
      in->currec = d->buf;
      return 0;
    }
    case 2:
      // The open's count, and the rows this open appended and deleted.
      memcpy(where, &d->live, sizeof d->live);
      return 0;
    case 4:
      memcpy(where, &d->ncols, sizeof d->ncols);
      return 0;
    case 7:
      memcpy(where, &x.moddate, sizeof x.moddate);
      return 0;
    case 8:
      memcpy(where, &d->reclen, sizeof d->reclen);
      return 0;
    case 9: {
      int32_t n = kRidLen;
      memcpy(where, &n, sizeof n);
      return 0;
    }
    case 26: {
      // An update open changes rows under the other server's row locks:
      // shared at row level.
      XHSHRSTR s = d->shr;
      if (Updating(d)) s.shr1 = 3;
      memcpy(where, &s, sizeof s);
      return 0;
    }
    case 27:
      memcpy(&d->shr, where, sizeof d->shr);
      return 0;
    case 61: {
      int32_t no = 0;
      memcpy(where, &no, sizeof no);
      return 0;
    }
    case 38: {
      const int32_t n = x.nindexes;
      memcpy(where, &n, sizeof n);
      return 0;
    }
    case 44: {
      char* p = d->buf;
      memcpy(where, &p, sizeof p);
      return 0;
    }
    case 56: {
      XO_SORT_ORDER* so = static_cast<XO_SORT_ORDER*>(where);
      memset(so, 0, sizeof *so);
      memset(so->collate, ' ', sizeof so->collate);
      so->count = (int32_t)x.sortcols.size();
      so->list = so->count > 0 ? const_cast<int32_t*>(x.sortcols.data()) : nullptr;
      return 0;
    }
    case 65:
    case 66: {
      const int64_t n = item == 65 ? d->req.firstobs : d->req.lastobs;
      memcpy(where, &n, sizeof n);
      return 0;
    }
    default:
      return XH_RC_NOTSUP;
  }
}

// The index list and keyed reads: ryxoremkey.cpp; an output or utility
// open lists the indexes it has (ryxoremout.cpp), whose statistics it
// tells and whose keyed reads it does not serve.
int32_t Indexes(RSet* d, XIKEYSTR** list) { return d->out ? OutIndexes(d->out, list) : KeyList(d, list); }
int32_t IndexSelect(RSet* d, XIKEYSTR* key) { return d->out ? XH_RC_NOTSUP : KeySelect(d, key); }
int32_t KeyPointW(RSet* d, XIKEYSTR* key, void* low, int32_t loc, void* high, int32_t hic) {
  return d->out ? XH_RC_NOTSUP : KeyPoint(d, key, low, loc, high, hic);
}
int32_t KeyGetW(RSet* d, XIKEYSTR* key, void* value, void* rid) {
  return d->out ? XH_RC_NOTSUP : KeyGet(d, key, value, rid);
}
int32_t KeyStatW(RSet* d, XIKEYSTR* key, XIKSTAT* stat) {
  return d->out ? OutKeyStat(d->out, key, stat) : KeyStat(d, key, stat);
}

// ------------------------------------------------------------ dispatch

// A slot in front of the in-process one: calls whose first argument is a
// remote handle of kind T go to Remote, the others to the slot replaced.
template <class T, auto Remote, class... A>
struct HandleSlot {
  static inline std::atomic<int32_t (*)(void*, A...)> orig{nullptr};
  static int32_t Call(void* h, A... a) {
    if (Mine(h)) return Remote(static_cast<T*>(h), a...);
    int32_t (*o)(void*, A...) = orig.load(std::memory_order_acquire);
    return o ? o(h, a...) : XH_RC_NOTSUP;
  }
};

// A slot whose remote data sets answer `rc`: what this path does not
// serve.  `Slot` tells the slots of one signature apart (each keeps the
// slot it replaced).
template <int Slot, int32_t rc, class... A>
struct RefusedSlot {
  static inline std::atomic<int32_t (*)(void*, A...)> orig{nullptr};
  static int32_t Call(void* h, A... a) {
    if (Mine(h)) return rc;
    int32_t (*o)(void*, A...) = orig.load(std::memory_order_acquire);
    return o ? o(h, a...) : XH_RC_NOTSUP;
  }
};

// A key slot (its first argument an index description): the keys of a
// remote data set go to Remote with their owner.
template <auto Remote, class... A>
struct KeySlot {
  static inline std::atomic<int32_t (*)(XIKEYSTR*, A...)> orig{nullptr};
  static int32_t Call(XIKEYSTR* key, A... a) {
    RSet* d = nullptr;
    if (gLiveCount.load(std::memory_order_acquire) != 0 && KeyOwner(key, Mine, &d)) return Remote(d, key, a...);
    int32_t (*o)(XIKEYSTR*, A...) = orig.load(std::memory_order_acquire);
    return o ? o(key, a...) : XH_RC_NOTSUP;
  }
};

// Takes slot `*slot` over for W (a slot not filled stays empty).  The
// entry point fills the slots afresh on every load: a slot that is W's
// already stays so.
template <class W, class S>
void Take(S* slot) {
  using Fn = decltype(W::orig.load());
  Fn now = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(*slot));
  if (!now || now == &W::Call) return;
  W::orig.store(now, std::memory_order_release);
  *slot = reinterpret_cast<S>(reinterpret_cast<void (*)()>(&W::Call));
}

template <class W>
void Put(xhslot_t* slot) {
  Take<W>(slot);
}

// The library slots: the library is found in the yhlibref, the FNAME3 or
// the open request.
template <auto Remote, class... A>
struct FnSlot {
  static inline std::atomic<int32_t (*)(void*, FNAME3*, A...)> orig{nullptr};
  static int32_t Call(void* g, FNAME3* fn, A... a) {
    if (fn && Mine(fn->lib.libhandle)) return Remote(fn, a...);
    int32_t (*o)(void*, FNAME3*, A...) = orig.load(std::memory_order_acquire);
    return o ? o(g, fn, a...) : XH_RC_NOTSUP;
  }
};

template <auto Remote, class... A>
struct LibrefSlot {
  static inline std::atomic<int32_t (*)(void*, yhlibref*, A...)> orig{nullptr};
  static int32_t Call(void* g, yhlibref* l, A... a) {
    if (l && Mine(l->lib_handle)) return Remote(l, a...);
    int32_t (*o)(void*, yhlibref*, A...) = orig.load(std::memory_order_acquire);
    return o ? o(g, l, a...) : XH_RC_NOTSUP;
  }
};

// The slots of an output open; any other open answers as in process.
int32_t DefColsW(RSet* d, NAMESTR** cols, int32_t n, int64_t* length) {
  return d->out ? OutDefCols(d->out, cols, n, length) : XO_RC_MODE;
}
int32_t LoadW(RSet* d, char** buf) { return d->out ? OutLoad(d->out, buf) : XO_RC_MODE; }
int32_t AddLoadW(RSet* d, char** buf) { return d->out ? OutAddLoad(d->out, buf) : XO_RC_MODE; }
int32_t IndexDefineW(RSet* d, const char* name, int32_t flags, int32_t count, void* columns, XIKEYSTR** key,
                     int32_t) {
  return d->out ? OutIndexDefine(d->out, name, flags, count, columns, key) : XH_RC_NOTSUP;
}
int32_t IndexDropW(RSet* d, XIKEYSTR* key) { return d->out ? OutIndexDrop(d->out, key) : XH_RC_NOTSUP; }

int32_t ExistW(FNAME3* fn, WC_AUTH*) { return Exist(fn); }
int32_t DeleteW(FNAME3* fn, WC_AUTH*) { return DeleteMember(fn); }
int32_t RenameW(FNAME3* fn, FNAME3* nfn, WC_AUTH*) { return RenameMember(fn, nfn); }
// The deassignment: the in-process slot is called after it with no
// handle left, so that it counts the deassignment and frees nothing.
struct DeassignSlot {
  static inline std::atomic<int32_t (*)(void*, yhlibref*)> orig{nullptr};
  static int32_t Call(void* g, yhlibref* l) {
    if (l && Mine(l->lib_handle)) Deassign(l);
    int32_t (*o)(void*, yhlibref*) = orig.load(std::memory_order_acquire);
    return o ? o(g, l) : 0;
  }
};
int32_t DirOpenW(yhlibref* l, void** dptr) { return DirOpen(l, dptr); }
int32_t CatOpenW(yhlibref* l, const char* name32, int32_t opentype, int16_t, void** fid) {
  return CatOpen(l, name32, opentype, fid);
}

struct OpenSlot {
  static inline std::atomic<int32_t (*)(void*, void**, XOPNSTR*)> orig{nullptr};
  static int32_t Call(void* g, void** fd, XOPNSTR* opn) {
    if (opn && fd && Mine(opn->name.lib.libhandle)) return DsOpen(fd, opn);
    int32_t (*o)(void*, void**, XOPNSTR*) = orig.load(std::memory_order_acquire);
    return o ? o(g, fd, opn) : XH_RC_NOTSUP;
  }
};

// Byte-stream members: the nameless work member is the worker's own file
// whatever the library (its spill pages never cross the wire); a named one
// of a remote library is served over TCP (ryxoremcat.cpp).
struct ByteOpenSlot {
  static inline std::atomic<int32_t (*)(void*, void**, XCOPSTR*)> orig{nullptr};
  static int32_t Call(void* g, void** fd, XCOPSTR* opn) {
    if (opn && fd && opn->fn.mem.len > 0 && Mine(opn->fn.lib.libhandle)) return ByteOpen(fd, opn);
    int32_t (*o)(void*, void**, XCOPSTR*) = orig.load(std::memory_order_acquire);
    return o ? o(g, fd, opn) : XH_RC_NOTSUP;
  }
};

// The log-in of a record-level server's client: the same user and password
// as a per-client login, checked by that server, then the init packet and
// the client thread's acknowledgement.
rw::LoginOutcome RecordLogin(RLib* lib, const Target& t, std::string* why) {
  rw::ProxyAck ack;
  std::string osuser = t.user;
  for (char& c : osuser) c = (char)tolower((unsigned char)c);
  rw::LoginOutcome r = rw::RecordSession(lib->s, t.user, t.password, osuser, &ack, why, kConnectMs);
  if (r != rw::LoginOutcome::kAccepted) *why = "record-level log-in: " + *why;
  return r;
}

}  // namespace

void ColumnList(NAMESTR* cols, int32_t n, XONLIST* list, NAMESTR** names) {
  for (int32_t i = 0; i < n; ++i) {
    NAMESTR& c = cols[i];
    memset(list[i].name, ' ', 32);
    memcpy(list[i].name, c.name_p, (size_t)c.namelen);
    list[i].offset = c.npos;
    list[i].type = c.ntype;
    list[i].len = (uint32_t)c.nlng;
    names[i] = &c;
  }
}

std::vector<int32_t> KeptForOrder(const std::vector<int32_t>& kept, const std::vector<int32_t>& order) {
  std::vector<int32_t> all = kept;
  if (kept.empty()) return all;
  for (int32_t v : order) {
    const int32_t c = v < 0 ? -v : v;
    if (std::find(all.begin(), all.end(), c) == all.end()) all.push_back(c);
  }
  return all;
}

int32_t Assign(yhlibref* libref, const char* phys, int32_t physl, const Target& t, const std::string** made) {
  const std::string where = t.host + ":" + std::to_string(t.port);
  if (t.port < 1 || t.port > 65535 || t.user.empty() || t.password.empty()) {
    xpslog("%1zThe library cannot be assigned: a library on another server needs its port (SERV or PORT), "
           "USER and PASSWORD.");
    return RYXOENG_RC_NOPORT;
  }
  RLib* lib = new (std::nothrow) RLib();
  if (!lib) return XH_RC_NOMEM;
  try {
    lib->host = t.host;
    lib->where = where;
    std::string why;
    if (!lib->s.ConnectHost(t.host, t.port, kConnectMs, &why)) {
      xpslog("%1zThe library cannot be assigned: %s.", why.c_str());
      delete lib;
      return About(where, RYXOENG_RC_NOSERVER);
    }
    rw::ProxyAck ack;
    lib->record = t.record;
    const rw::LoginOutcome lo =
        t.record ? RecordLogin(lib, t, &why) : rw::OpenSession(lib->s, t.user, t.password, &ack, &why, kConnectMs);
    if (lo != rw::LoginOutcome::kAccepted) {
      xpslog("%1zThe library cannot be assigned: %s: %s.", where.c_str(), why.c_str());
      delete lib;
      return About(where, lo == rw::LoginOutcome::kNoAnswer ? RYXOENG_RC_NOSERVER : RYXOENG_RC_LOGIN);
    }
    rw::AssignReq a;
    a.name = Name8(libref->libname);
    a.dir.assign(phys, (size_t)physl);
    a.owner = a.user = Upper(t.user);
    a.flags = t.temp ? rw::kAssignTemp : 0;
    rw::Reply r;
    int32_t rc = Ask(lib, rw::kReqAssign, rw::AssignBody(a), &r);
    std::string msg;
    if (rc == 0 && !rw::ParseAssignReply(r.body, &msg, &lib->libid)) rc = Broken(lib);
    // The physical name handed back: the directory named, or the one a
    // temporary library made there (named as in process: no closing slash).
    lib->phys = a.dir;
    if (rc == 0 && t.temp && !rw::ParseAssignPath(r.body, &lib->phys)) rc = Broken(lib);
    while (t.temp && lib->phys.size() > 1 && lib->phys.back() == '/') lib->phys.pop_back();
    if (made) *made = &lib->phys;
    if (rc != 0) {
      delete lib;
      return rc;
    }
  } catch (const std::bad_alloc&) {
    delete lib;
    return XH_RC_NOMEM;
  }
  if (!Enlist(lib)) {
    rw::Reply r;
    Ask(lib, rw::kReqRelease, rw::HandleBody(lib->libid), &r);
    delete lib;
    return XH_RC_NOMEM;
  }
  libref->lib_handle = lib;
  return 0;
}

int32_t LibAsk(void* lib, int32_t id, const std::string& body, rw::Reply* r) {
  return Ask(static_cast<RLib*>(lib), id, body, r);
}

int32_t LibOpen(void* lib, const rw::OpenReq& req, rw::OpenedTable* t, rw::Socket* data) {
  RSet d;
  d.lib = static_cast<RLib*>(lib);
  d.req = req;
  const int32_t rc = OpenRemote(&d);
  if (rc != 0) return rc;
  *t = std::move(d.t);
  *data = std::move(d.data);
  return 0;
}

int32_t LibLost(void* lib) { return About(static_cast<RLib*>(lib)->where, RYXOENG_RC_BROKEN); }

int32_t LibGarbled(void* lib) { return BrokenReply(static_cast<RLib*>(lib)); }

int32_t LibId(const void* lib) { return static_cast<const RLib*>(lib)->libid; }

void Wrap(XHENTRY* e, XHEATTR* attr, Trees trees) {
  gAttr.store(attr, std::memory_order_release);
  gTreeWrite.store(trees.write, std::memory_order_release);
  gTreeRefusal.store(trees.refusal, std::memory_order_release);
  gMinmax.store(trees.minmax, std::memory_order_release);
  Take<DeassignSlot>(&e->yheldas);
  Put<FnSlot<ExistW, WC_AUTH*>>(&e->ydexist);
  Put<FnSlot<DeleteW, WC_AUTH*>>(&e->ydedel);
  Put<FnSlot<RenameW, FNAME3*, WC_AUTH*>>(&e->ydernm);
  Put<LibrefSlot<DirOpenW, void**>>(&e->ydedopn);
  Put<HandleSlot<RDir, DirRead, char*, char*>>(&e->ydedrd);
  Put<HandleSlot<RDir, DirClose, int32_t>>(&e->ydedcls);
  Put<LibrefSlot<CatOpenW, const char*, int32_t, int16_t, void**>>(&e->yleopen);
  Put<HandleSlot<ryxocat::Open, CatClose, int32_t>>(&e->yleclos);
  Put<OpenSlot>(&e->yoeopen);
  Put<ByteOpenSlot>(&e->yceopen);
  Put<HandleSlot<RByte, ByteClose, int32_t>>(&e->yceclos);
  Put<HandleSlot<RByte, ByteRead, void*, int64_t*>>(&e->yceread);
  Put<HandleSlot<RByte, ByteWrite, const void*, int64_t*>>(&e->ycewrit);
  Put<HandleSlot<RByte, BytePoint, int64_t>>(&e->ycepnt);
  Put<HandleSlot<RByte, BytePointD, double>>(&e->ycepntd);
  Put<HandleSlot<RByte, ByteNote, int64_t*>>(&e->ycenote);
  Put<HandleSlot<RByte, ByteNoteD, double*>>(&e->ycenotd);
  Put<HandleSlot<RByte, ByteLock, int32_t>>(&e->ycelock);
  Put<HandleSlot<RSet, DsClose, int32_t>>(&e->yoeclos);
  Put<HandleSlot<RSet, Reopen, int32_t>>(&e->yoeropn);
  Put<HandleSlot<RSet, ColCount, int32_t*>>(&e->yveprji);
  Put<HandleSlot<RSet, ColList, XONLIST*, NAMESTR**>>(&e->yveprjl);
  Put<HandleSlot<RSet, RecLen, int64_t*>>(&e->yveprje);
  Put<HandleSlot<RSet, Info, int32_t, void*>>(&e->yoeinfo);
  Put<HandleSlot<RSet, GetNext, char**>>(&e->yoegetn);
  Put<HandleSlot<RSet, GetRid, char*, char**>>(&e->yoegetr);
  Put<HandleSlot<RSet, Note, char*>>(&e->yoenote);
  Put<HandleSlot<RSet, Point, char*>>(&e->yoepnt);
  Put<HandleSlot<RSet, WhereSet, XOWOP*>>(&e->yoewset);
  Put<HandleSlot<RSet, ThreadCount, int32_t>>(&e->yosthcnt);
  Put<HandleSlot<RSet, Order, int32_t, int32_t, int32_t*, int32_t*>>(&e->yoeordr);
  Put<HandleSlot<RSet, Indexes, XIKEYSTR**>>(&e->yieobtn);
  Put<HandleSlot<RSet, IndexSelect, XIKEYSTR*>>(&e->yieset);
  Put<KeySlot<KeyPointW, void*, int32_t, void*, int32_t>>(&e->yiepnt);
  Put<KeySlot<KeyGetW, void*, void*>>(&e->yieget);
  Put<KeySlot<KeyStatW, XIKSTAT*>>(&e->yiestat);
  Put<HandleSlot<RSet, GroupSet, void*, void*, void*, void*, void*, void*>>(&e->yoesgrp);
  Put<HandleSlot<RSet, GroupGet, char**>>(&e->yoesget);
  Put<HandleSlot<RSet, Keep, int32_t, int32_t*, NAMESTR**, XONLIST**>>(&e->yoekeep);
  Put<HandleSlot<RSet, IndexDropW, XIKEYSTR*>>(&e->yiedrop);
  Put<HandleSlot<RSet, IndexDefineW, const char*, int32_t, int32_t, void*, XIKEYSTR**, int32_t>>(&e->yiedef);
  Put<HandleSlot<RSet, DefColsW, NAMESTR**, int32_t, int64_t*>>(&e->yvedefv);
  Put<HandleSlot<RSet, LoadW, char**>>(&e->yoeload);
  Put<HandleSlot<RSet, AddLoadW, char**>>(&e->yoeaddl);
  Put<HandleSlot<RSet, Add, char*>>(&e->yoeadd);
  Put<HandleSlot<RSet, Update, char*>>(&e->yoeupd);
  Put<HandleSlot<RSet, Del>>(&e->yoedel);
}

// What the key reads (ryxoremkey.cpp) take of this file.
int32_t SetAsk(RSet* d, int32_t id, const std::string& body, rw::Reply* r, const std::string& after) {
  return Ask(d->lib, id, body, r, after);
}
int32_t SetBroken(RSet* d) { return BrokenReply(d->lib); }
int32_t SetReadFailed(RSet* d) { return ReadFailed(d); }
int32_t SetDead(RSet* d) { return About(d->lib->where, RYXOENG_RC_BROKEN); }
void SetRid(int64_t n, char* rid) { NumberRid(n, rid); }
void SetStop(RSet* d) { StopRead(d); }
int32_t SetWhere(RSet* d, XOWOP* where) { return WhereSet(d, where); }
int32_t SetOpen(RSet* d) { return OpenRemote(d); }
int32_t SetClose(RSet* d) { return CloseRemote(d); }

// The data connection dialled again: the other server takes a new one in
// the place of the one it has (ended by a keyed read).
int32_t Redial(RSet* d) {
  std::string why;
  unsigned char ack = 0;
  rw::Socket data;
  if (!data.ConnectHost(d->lib->host, d->t.info.dport, kConnectMs, &why) || !rw::ReadAckByte(data, &ack, kReplyMs)) {
    xpslog("%1zThe data connection of the table cannot be made: %s.", why.empty() ? "no acknowledgement" : why.c_str());
    d->dead = true;
    d->data.Close();
    return SetDead(d);
  }
  d->data = std::move(data);
  d->kx.spent = false;
  d->kx.live = false;
  return 0;
}

bool EnlistHandle(const void* h) { return Enlist(h); }
void DelistHandle(const void* h) { Delist(h); }

}  // namespace ryxoremote
