// The catalogs and byte-stream members of a library of another server,
// over TCP through the utility-file requests (ryxoremote.h).
//
// A catalog is the utility member of type "CATALOG " as in process
// (stored form: ryxocat.h), opened with the same mode words (input: an
// existing member, READ; update and output: made when missing, WRITE), so
// that the other server checks the same rights and takes the same member
// lock; the open reads the whole member, and an entry closed stores the
// whole catalog again (ryxocat::Open).  A VIEW member is read whole at its
// open and written back whole at a close with disposition 0, as in
// process.
//
// Writing a member back: the wire has no request that replaces a member
// whole, so its bytes are written over the old ones from the start (by one
// request up to 4 MiB) and the member is cut after them when it was
// longer.  A write the other server refuses (a full disk) puts the old
// bytes back the same way; only a connection that breaks between the
// write and the cut (or between the requests of a larger member) can leave
// a member damaged (a catalog then answers so at its next open).
//
// Locking: a handle belongs to its caller, as in process; the registry of
// open handles per library has its own lock (gMu), taken only at opens,
// closes and a deassignment.
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "darc.h"
#include "qverr.h"
#include "ryxocat.h"
#include "ryxoeng.h"
#include "ryxoremint.h"
#include "ryxoremote.h"
#include "rwtable.h"
#include "rwutil.h"
#include "xc.h"
#include "xh.h"
#include "xo.h"

namespace ryxoremote {

namespace rw = ryxowire;

// The bytes a read asks for (the reply holds a block of them), the bytes
// of a member one write request carries (the other server grows its
// request buffer to a request's length, up to its limit of 64 MiB by
// default): a member of up to 4 MiB is written by one request.
constexpr int32_t kReadBlock = 256 * 1024;
constexpr size_t kWriteChunk = size_t{4} << 20;

// An open utility member of a remote library.
struct RUtl {
  void* lib = nullptr;  // null once the library is released
  ryxocat::Open* cat = nullptr;  // the catalog it keeps, if it keeps one
  int32_t id = -1;      // the open member's handle there
  int32_t block = 0;
  int64_t size = 0;     // at the open
};

struct RCat final : ryxocat::Open {
  RUtl u;
  std::string stored;  // the bytes the member holds (put back when a store fails)
  int32_t Store(const std::string& bytes) override;
};

struct RByte {
  RUtl u;
  std::string bytes;
  std::string stored;  // what the member held at the open (put back when a write fails)
  int64_t pos = 0;
  bool write = false, created = false, dirty = false;
};

namespace {

// The open catalogs and byte-stream members, for a deassignment.
std::mutex gMu;
std::vector<RUtl*>* gOpen = nullptr;

bool Register(RUtl* u) {
  std::lock_guard<std::mutex> g(gMu);
  try {
    if (!gOpen) gOpen = new std::vector<RUtl*>;
    gOpen->push_back(u);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void Unregister(RUtl* u) {
  std::lock_guard<std::mutex> g(gMu);
  for (size_t i = 0; gOpen && i < gOpen->size(); ++i)
    if ((*gOpen)[i] == u) {
      gOpen->erase(gOpen->begin() + (long)i);
      break;
    }
}

std::string Upper(const char* p, size_t n) {
  std::string s(p, n);
  for (char& c : s) c = (char)toupper((unsigned char)c);
  return s;
}

// The open request: 0 with *u filled, or the status.
int32_t UtlOpen(void* lib, const std::string& name, const char* type, int32_t mode, RUtl* u) {
  rw::Reply r;
  int32_t rc = LibAsk(lib, rw::kReqUtlOpen, rw::UtlOpenBody(LibId(lib), name, std::string(type, 8), mode, kReadBlock),
                      &r);
  if (rc != 0) return rc;
  rw::UtlOpened o;
  if (r.hdr.id != rw::kUtlOpenReplyId || !rw::ParseUtlOpen(r.body, &o)) return LibGarbled(lib);
  u->lib = lib;
  u->id = o.id;
  u->block = o.block < kReadBlock ? o.block : kReadBlock;
  u->size = o.size;
  return 0;
}

int32_t UtlClose(RUtl* u, int32_t disp) {
  if (!u->lib || u->id < 0) return 0;
  rw::Reply r;
  int32_t rc = LibAsk(u->lib, rw::kReqUtlClose, rw::UtlCloseBody(u->id, disp), &r);
  u->id = -1;
  return rc;
}

// The member's bytes into *out, read a block at a time: 0, DA_RC_DAMAGED
// when it is larger than a catalog may be or ends before the size its open
// told, or the status.
int32_t GetWhole(RUtl* u, std::string* out) {
  if (u->size < 0 || (uint64_t)u->size > ryxocat::kMaxBytes) return DA_RC_DAMAGED;
  try {
    out->clear();
    out->reserve((size_t)u->size);
    while ((int64_t)out->size() < u->size) {
      rw::Reply r;
      const int32_t rc = LibAsk(u->lib, rw::kReqUtlRead, rw::UtlReadBody(u->id, u->block, (int64_t)out->size()), &r);
      if (rc != 0) return rc;
      std::string got;
      if (r.hdr.id != rw::kUtlReadReplyId || !rw::ParseUtlRead(r.body, &got) || got.size() > (size_t)u->block)
        return LibGarbled(u->lib);
      if (got.empty() || (int64_t)(out->size() + got.size()) > u->size) return DA_RC_DAMAGED;
      out->append(got);
    }
  } catch (const std::bad_alloc&) {
    return XH_RC_NOMEM;
  }
  return 0;
}

// `bytes` written over a member of `had` bytes from its start, the member
// cut after them when it was longer: 0 or the first failure.
int32_t Overwrite(RUtl* u, const std::string& bytes, size_t had) {
  try {
    for (size_t off = 0; off < bytes.size(); off += kWriteChunk) {
      rw::Reply r;
      const int32_t rc = LibAsk(u->lib, rw::kReqUtlWrite,
                                rw::UtlWriteBody(u->id, (int64_t)off, bytes.substr(off, kWriteChunk)), &r);
      if (rc != 0) return rc;
      if (r.hdr.id != rw::kUtlWriteReplyId) return LibGarbled(u->lib);
    }
    if (bytes.size() >= had) return 0;
    rw::Reply r;
    const int32_t rc = LibAsk(u->lib, rw::kReqUtlTrunc, rw::UtlTruncBody(u->id, (int64_t)bytes.size()), &r);
    if (rc != 0) return rc;
    return r.hdr.id == rw::kUtlTruncReplyId ? 0 : LibGarbled(u->lib);
  } catch (const std::bad_alloc&) {
    return XH_RC_NOMEM;
  }
}

// The member's content `old` replaced by `bytes`; when that fails (and the
// connection still stands), `old` is put back.
int32_t PutWhole(RUtl* u, const std::string& bytes, const std::string& old) {
  if (!u->lib) return XH_RC_NOLIB;
  const int32_t rc = Overwrite(u, bytes, old.size());
  if (rc != 0 && rc != RYXOENG_RC_BROKEN) Overwrite(u, old, bytes.size());
  return rc;
}

bool ByteStreamMember(const XCOPSTR* opn) {
  return opn->fn.mem.len > 0 && opn->fn.mem.len <= 32 && memcmp(opn->fn.type, "VIEW    ", 8) == 0;
}

}  // namespace

int32_t RCat::Store(const std::string& bytes) {
  const int32_t rc = PutWhole(&u, bytes, stored);
  if (rc == 0) {
    try {
      stored = bytes;
    } catch (const std::bad_alloc&) {
      return XH_RC_NOMEM;
    }
  }
  return rc;
}

// ------------------------------------------------------------ catalogs

int32_t CatOpen(yhlibref* libref, const char* name32, int32_t opentype, void** fid) {
  void* lib = libref->lib_handle;
  if (!name32 || !fid) return XH_RC_BADARG;
  size_t len = 32;
  while (len > 0 && (name32[len - 1] == ' ' || name32[len - 1] == '\0')) --len;
  if (len < 1) return XH_RC_BADARG;
  const int32_t mode = ryxocat::ModeOf(opentype);
  if (mode == 0) return XO_RC_MODE;
  RCat* c = new (std::nothrow) RCat();
  if (!c) return XH_RC_NOMEM;
  int32_t rc = 0;
  try {
    rc = UtlOpen(lib, Upper(name32, len), "CATALOG ", mode, &c->u);
    c->u.cat = c;
  } catch (const std::bad_alloc&) {
    rc = XH_RC_NOMEM;
  }
  if (rc == 0) {
    rc = GetWhole(&c->u, &c->stored);
    if (rc == 0)
      rc = ryxocat::Load(c, reinterpret_cast<const unsigned char*>(c->stored.data()), c->stored.size());
    if (rc == 0 && (!Register(&c->u) || !EnlistHandle(static_cast<ryxocat::Open*>(c)))) {
      Unregister(&c->u);
      rc = XH_RC_NOMEM;
    }
    if (rc != 0) UtlClose(&c->u, 0);
  }
  if (rc != 0) {
    delete c;
    return rc;
  }
  c->update = mode == ryxocat::kUtlUpdate;
  *fid = static_cast<ryxocat::Open*>(c);
  return 0;
}

int32_t CatClose(ryxocat::Open* o, int32_t) {
  RCat* c = static_cast<RCat*>(o);
  DelistHandle(o);
  Unregister(&c->u);
  ryxocat::FreeEntries(c);
  const int32_t rc = UtlClose(&c->u, 0);
  delete c;
  return rc;
}

// ------------------------------------------------------------ byte streams

int32_t ByteOpen(void** fd, XCOPSTR* opn) {
  *fd = nullptr;
  // The lockable mode (0x4008) takes a lock between processes of the
  // library's machine, which the wire cannot take.
  if (!ByteStreamMember(opn) || (opn->mode & ~0x400) == 0x4008) return XH_RC_NOTSUP;
  void* lib = opn->fn.lib.libhandle;
  const bool write = (opn->mode & (XC_OUTPUT | XC_UPDATE)) != 0;
  const bool fresh = (opn->mode & XC_OUTPUT) != 0;
  RByte* w = new (std::nothrow) RByte();
  if (!w) return XH_RC_NOMEM;
  int32_t rc = 0;
  bool existed = false;
  try {
    const std::string name = Upper(opn->fn.mem.name, (size_t)opn->fn.mem.len);
    rw::Reply r;
    rc = LibAsk(lib, rw::kReqExists, rw::MemberBody(LibId(lib), name, std::string(opn->fn.type, 8)), &r);
    existed = rc == 0 && r.hdr.rcode == 0;
    if (rc == DA_RC_NOTFOUND) rc = 0;
    if (rc == 0) rc = UtlOpen(lib, name, opn->fn.type, write ? rw::kUtlUpdate : rw::kUtlRead, &w->u);
  } catch (const std::bad_alloc&) {
    rc = XH_RC_NOMEM;
  }
  if (rc == 0 && existed) rc = GetWhole(&w->u, &w->stored);
  if (rc == 0 && !fresh) {
    try {
      w->bytes = w->stored;
    } catch (const std::bad_alloc&) {
      rc = XH_RC_NOMEM;
    }
  }
  if (rc == 0 && (!Register(&w->u) || !EnlistHandle(w))) {
    Unregister(&w->u);
    rc = XH_RC_NOMEM;
  }
  if (rc != 0) {
    UtlClose(&w->u, existed ? 0 : 1);
    delete w;
    return rc;
  }
  w->write = write;
  w->created = !existed;
  *fd = w;
  return 0;
}

int32_t ByteClose(RByte* w, int32_t disposition) {
  DelistHandle(w);
  Unregister(&w->u);
  int32_t rc = 0;
  if (w->write && disposition == 0) rc = PutWhole(&w->u, w->bytes, w->stored);
  const bool drop = w->created && (disposition != 0 || rc != 0);
  const int32_t crc = UtlClose(&w->u, drop ? 1 : 0);
  delete w;
  return rc != 0 ? rc : crc;
}

int32_t ByteRead(RByte* w, void* buf, int64_t* len) {
  return MoveHeld(&w->bytes, &w->pos, w->write, &w->dirty, static_cast<char*>(buf), nullptr, len);
}

int32_t ByteWrite(RByte* w, const void* buf, int64_t* len) {
  return MoveHeld(&w->bytes, &w->pos, w->write, &w->dirty, nullptr, static_cast<const char*>(buf), len);
}

int32_t BytePoint(RByte* w, int64_t pos) {
  if (pos < 0) return DA_RC_BADOFF;
  w->pos = pos;
  return 0;
}

int32_t BytePointD(RByte* w, double pos) {
  if (!(pos >= 0) || pos > 9.0e18) return DA_RC_BADOFF;
  return BytePoint(w, (int64_t)pos);
}

int32_t ByteNote(RByte* w, int64_t* pos) {
  *pos = w->pos;
  return 0;
}

int32_t ByteNoteD(RByte* w, double* pos) {
  *pos = (double)w->pos;
  return 0;
}

// The byte-stream lock is the lockable mode's, which is not served.
int32_t ByteLock(RByte*, int32_t) { return XH_RC_NOTSUP; }

void Orphan(const void* lib) {
  std::lock_guard<std::mutex> g(gMu);
  for (size_t i = 0; gOpen && i < gOpen->size(); ++i) {
    RUtl* u = (*gOpen)[i];
    if (u->lib != lib) continue;
    // Released with the library on the other server.
    u->lib = nullptr;
    u->id = -1;
    if (u->cat) u->cat->gone = true;
  }
}

// ------------------------------------------------------------ shared

int32_t MoveHeld(std::string* bytes, int64_t* pos, bool write, bool* dirty, char* to, const char* from, int64_t* len) {
  if (to) {
    const int64_t have = *pos < (int64_t)bytes->size() ? (int64_t)bytes->size() - *pos : 0;
    const int64_t n = *len < have ? *len : have;
    if (n > 0) memcpy(to, bytes->data() + *pos, (size_t)n);
    const bool shrt = n < *len;
    *pos += n;
    *len = n;
    return shrt ? DA_RC_SHORTREAD : 0;
  }
  if (!write) return QV_RC_NOWRITEMEM;
  try {
    if ((int64_t)bytes->size() < *pos + *len) bytes->resize((size_t)(*pos + *len));
  } catch (const std::bad_alloc&) {
    *len = 0;
    return XH_RC_NOMEM;
  }
  if (*len > 0) memcpy(&(*bytes)[(size_t)*pos], from, (size_t)*len);
  *pos += *len;
  *dirty = true;
  return 0;
}

}  // namespace ryxoremote
