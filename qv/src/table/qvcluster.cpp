// The cluster requests: undo (request 94), add (95), create from tables
// (100), modify (101) and list (102).
//
// Every name a client gives (cluster, member, column) ends up in a file
// name of table storage, so it must follow the table-name rule (letters,
// digits, underscore, at most 32 characters; no '#', which marks the
// tables that clusters own) before any existence test, lock or file call;
// a new cluster's name is at most 31 characters, since its global member
// is "#" and that name.  Body lengths are checked against the bytes
// received before a field is read.
//
// Locks: an undo and an add hold the cluster's member lock in utility
// mode, a creation and a modify in output mode, the listing a shared lock while the
// definition file is read; the members of an add or a creation are locked
// in utility mode by their work records (dacluopen).  Every path releases
// what it took.  The handlers run on the connection's client thread.
#include <pthread.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "acl.h"
#include "dacl.h"
#include "daidx.h"
#include "dalib.h"
#include "dalk.h"
#include "darc.h"
#include "damem.h"
#include "hsnum.h"
#include "ix.h"
#include "qvaudit.h"
#include "qvclint.h"
#include "qvcl.h"
#include "qvget.h"
#include "qvixh.h"
#include "qvlib.h"
#include "qvmemreq.h"
#include "qvmeth.h"
#include "qvoper.h"
#include "qvsock.h"
#include "qvtbl.h"
#include "qvtrace.h"
#include "rl.h"
#include "vv.h"
#include "zfmt.h"

namespace {

using qvmem::GetBE32;
using qvmem::NameLen;
constexpr uint32_t kControl = 0x8;
constexpr uint32_t kRead = 0x1;
constexpr int32_t kNewNameMax = 31;
// How long the listing waits for the client's go-ahead byte.
constexpr long long kGoAheadMs = 30000;

bool SameName(const U_SNAME& a, const U_SNAME& b) {
  return NameLen(a) == NameLen(b) && hscasecmp(a.name, b.name, NameLen(a)) == 0;
}

// A plain array from calloc, which its owner frees (Free): the frames of
// these requests hold no object with a destructor, since a request may be
// abandoned by a long jump out of table storage.
template <typename T>
struct Arr {
  T* v;
  size_t n;
  T* data() { return v; }
  size_t size() const { return n; }
  bool empty() const { return n == 0; }
  T& operator[](size_t i) { return v[i]; }
  const T& operator[](size_t i) const { return v[i]; }
  // k zeroed elements (none for 0): false without memory.
  bool Alloc(size_t k) {
    free(v);
    v = k ? static_cast<T*>(calloc(k, sizeof(T))) : nullptr;
    n = v ? k : 0;
    return k == 0 || v;
  }
  void Free() {
    free(v);
    v = nullptr;
    n = 0;
  }
};
typedef Arr<U_SNAME> NameArr;

// What every request knows after its frame.
struct Req {
  QV_YHEHDL* yhe = nullptr;
  U_SNAME name{};
  const char* body = nullptr;
  int32_t bodylen = 0;
};

// Frame of the five requests: the body (at least `fixed` bytes), the
// library, the cluster name (checked against the table-name rule, at most
// `max` characters) and the refusal in record-level mode.  False with
// pb->rc set.
bool Frame(QV_METPB* pb, int32_t fixed, const char* stem, int line, int32_t max, Req* r) {
  QVDGCB* gcb = pb->gcb;
  if (!qvmem::ReadBody(pb, fixed, &r->bodylen)) return false;
  r->body = gcb->inbuf;
  int32_t libid = GetBE32(r->body);
  r->yhe = static_cast<QV_YHEHDL*>(qvmem::Find(pb, libid, QV_OSM_YHE, stem, line));
  if (!r->yhe) return false;
  qvmem::MakeName(r->body + 4, 32, &r->name);
  if (QVDRECORD) {
    pb->rc = RL_RC_CLUSTER;
    return false;
  }
  int32_t rc = dacckname(&r->name, max);
  if (rc != 0) {
    pb->rc = rc;
    return false;
  }
  return true;
}

// The existence of table or cluster `name` with its owner: 0, 0x8000037c
// when it is not there, or the failure.
int32_t Exists(QV_YHEHDL* yhe, U_SNAME* name, PSTOKEN* owner) {
  memset(owner, 0, sizeof *owner);
  int32_t rc = qvexist(yhe->lib, name, DA_MEMDATA, reinterpret_cast<char*>(owner->tok), nullptr);
  return rc == DA_RC_NOTFOUND ? QV_RC_USERCMD : (rc < 0 ? rc : 0);
}

// The rights of the connection's user on `name` (resource id in resid);
// *aclrc the status of the check.
uint32_t Rights(QV_YHEHDL* yhe, const U_SNAME& name, const PSTOKEN& owner, char* resid, int32_t* aclrc) {
  acmmres(&name, DA_MEMDATA, resid);
  uint32_t rights = 0;
  *aclrc = qvrsgtp(yhe, &yhe->gcb->user_token, &owner, 1, resid, &rights);
  return rights;
}

// Sends the 24-byte reply `id` (msglen 0): 0 or the buffer's failure.
int32_t Reply(QVDGCB* gcb, int32_t id) { return qvmem::SendStatus(gcb, id, 0, nullptr); }

// The member lock of the cluster at `level` in `mode`; a conflict gives
// qvlkerr's status and text.
int32_t Lock(QV_METPB* pb, QV_YHEHDL* yhe, U_SNAME* name, int32_t level, int32_t mode, DA_LOCK** lid) {
  DA_LIB* lp = yhe->lib;
  int32_t ownpid = 0;
  *lid = nullptr;
  int32_t rc = lp->mt.lockmem(lp, name, DA_MEMDATA, level, mode, -1, 0, lid, &ownpid);
  if (rc < 0) {
    *lid = nullptr;
    return qvlkerr(yhe, name, mode, rc, ownpid, &pb->errbuf);
  }
  return 0;
}

void Unlock(QV_YHEHDL* yhe, const U_SNAME& name, DA_LOCK* lid, int32_t level, int32_t mode, const char* who) {
  if (!lid) return;
  int32_t rc = yhe->lib->mt.unlockmem(yhe->lib, lid, level, mode, -1);
  if (rc < 0) hsprint("%s: DAUNLOCKMEM failed on %.*s: Reason=%s\n", who, NameLen(name), name.name, hsstrer(rc));
}

// What the admission of a request learns of its cluster: the owner, the
// resource id, the user's rights and the status of the rights check.
struct Admission {
  PSTOKEN owner;
  char resid[AC_MAXRESID + 1];
  uint32_t rights = 0;
  int32_t aclrc = 0;
};

// The existence of the cluster and the user's rights on it: true with what
// `a` holds when the rights include `need`; else false with pb->rc set
// (`refuse` for missing rights).
bool Admit(QV_METPB* pb, Req* r, uint32_t need, int32_t refuse, Admission* a, int32_t mid) {
  int32_t rc = Exists(r->yhe, &r->name, &a->owner);
  if (rc == 0) {
    a->rights = Rights(r->yhe, r->name, a->owner, a->resid, &a->aclrc);
    if (!(a->rights & need)) {
      rc = refuse;
      // A refused change is audited as a granted one is (the listing is
      // not audited).
      if (mid != 0)
        qvaudit(r->yhe, a->resid, &pb->gcb->user_token, &a->owner, mid, 0x4, a->aclrc, need, a->rights);
    }
  }
  pb->rc = rc;
  return rc == 0;
}

// The open request that makes member list `name` of the library with `slots`
// slots (flags `extra` besides create and member list), created by the
// connection's user and owned by `owner`.
void CreateRequest(QV_YHEHDL* yhe, const U_SNAME& name, int32_t slots, uint32_t extra, const PSTOKEN& owner,
                   DA_OPNSTR* o) {
  QVDGCB* gcb = yhe->gcb;
  memset(o, 0, sizeof *o);
  o->name = name;
  memcpy(o->dstype, DA_MEMDATA, 8);
  o->mode = DA_OMOUTPUT;
  o->lklev = DA_LKMEMBER;
  o->gennum_max = slots;
  o->flags = DA_OF_CLUSTER | CD_OF_LIST | extra;
  if (yhe->flags & QV_YHE_NLS) o->flags |= 0x20000000;
  o->encoding_cei = yhe->encoding;
  memcpy(o->locale, yhe->locale, sizeof o->locale);
  memcpy(o->who_created, gcb->user, 8);
  memcpy(o->who_modified, gcb->user, 8);
  o->credate = o->moddate = hsdttme();
  memcpy(o->owner_token, owner.tok, sizeof o->owner_token);
  memcpy(o->ds_version, "4.50\0\0\0\0", 8);
  memcpy(o->ds_version_comp, " 05JUL06", 8);
}

// The error text of a rejected member: the status text, the member's name
// and the tag the compatibility check left in its row header.
void RejectText(QV_METPB* pb, const DA_CLUMEM& m) {
  const char* tag = "";
  char tagbuf[sizeof(m.fid->xoehdr->spare) + 1];
  if (m.fid && m.fid->xoehdr) {
    memcpy(tagbuf, m.fid->xoehdr->spare, sizeof m.fid->xoehdr->spare);
    tagbuf[sizeof tagbuf - 1] = '\0';
    tag = tagbuf;
  }
  const char* st = hsstrer(CD_RC_REJECT);
  size_t n = strlen(st) + 1 + (size_t)NameLen(m.ostr.name) + 1 + strlen(tag) + 1;
  char* t = static_cast<char*>(malloc(n));
  if (!t) return;
  snprintf(t, n, "%s %.*s %s", st, NameLen(m.ostr.name), m.ostr.name.name, tag);
  free(pb->errbuf);
  pb->errbuf = t;
}

}  // namespace

// The member names of a name list: dsnlen / 32 blank-padded names, each
// checked against the table-name rule (0x80000216) and refused when given
// twice in any case (0x80000011).
static int32_t GetMemlist(const char* msglist, int32_t msglen, NameArr* names) {
  names->Free();
  if (!msglist || msglen < 32) return 0;
  int32_t n = msglen / 32;
  if (!names->Alloc((size_t)n)) return QV_RC_NOMEM;
  for (int32_t i = 0; i < n; ++i) {
    U_SNAME& m = (*names)[(size_t)i];
    qvmem::MakeName(msglist + 32 * i, 32, &m);
    int32_t rc = dacckname(&m, 32);
    for (int32_t j = 0; rc == 0 && j < i; ++j)
      if (SameName((*names)[(size_t)j], m)) rc = AC_RC_UNIQUE;
    if (rc != 0) {
      names->Free();
      return rc;
    }
  }
  return 0;
}

// The attributes a new cluster takes from its first member's row header.
static void GetOpenParams(const DA_XOEHEAD* x, DA_OPNSTR* o) {
  o->sysid = x->sysid;
  o->blocksize = x->blocksize;
  o->idxsegsize = x->idxsegsize;
  o->dsorg = x->dsorg;
  o->semtype = x->semtype;
  memcpy(o->lang, x->lang, sizeof o->lang);
  o->ltype = x->ltype;
  memcpy(o->client_sysname, x->client_sysname, sizeof o->client_sysname);
  memcpy(o->server_sysname, x->server_sysname, sizeof o->server_sysname);
  o->blockgrow = x->blockgrow;
  o->partsize = x->partsize;
  o->label = x->label;
  if (x->flags & 0x1) {
    memcpy(o->diskcomp, x->diskcomp, sizeof o->diskcomp);
    o->flags |= 0x2000;
  }
  if (x->flags & 0x4) {
    int n = (int)sizeof x->zulpw;
    while (n > 0 && x->zulpw[n - 1] == ' ') --n;
    memcpy(o->encrypt_key, x->zulpw, (size_t)n);
    o->keylen = n;
    o->flags |= 0x8000;
  }
  if (x->flags & 0x2000) o->flags |= 0x10000000;
  if (x->flags & 0x10) o->flags |= 0x10000;
}

// Checks the unique indexes of an open cluster: 0x80000336 when one holds
// a key twice across the members.
static int32_t CheckUnique(DA_FID* fid) {
  int32_t nix = fid->xoehdr ? fid->xoehdr->nindexes : 0;
  for (int32_t i = 0; i < nix; ++i) {
    DA_KEYSTR* key = nullptr;
    int32_t rc = fid->head.mt.queryicb(fid, &fid->indexes[i], &key);
    if (rc < 0) return rc;
    if (!key || !(key->keyflags & 0x1)) continue;
    int32_t klen = key->length > 0 ? key->length : 1;
    IX_INDEX_T* ix = nullptr;
    rc = ixopen(fid, &fid->indexes[i], 0, 1, nullptr, &ix);
    if (rc < 0) return rc;
    rc = ix->fp.gsetpnt(ix, nullptr, IX_GE, klen, nullptr, IX_LE, klen, 0);
    if (rc < 0) {
      ix_common_close(ix);
      return rc;
    }
    int64_t b = fid->xoehdr->numobs;
    if (b > 65536) b = 65536;
    if (b < 1) b = 1;
    Arr<char> keys = {}, last = {};
    Arr<hs_obsno_t> obs = {};
    if (!keys.Alloc((size_t)b * (size_t)klen) || !obs.Alloc((size_t)b) || !last.Alloc((size_t)klen)) {
      keys.Free();
      obs.Free();
      last.Free();
      ix_common_close(ix);
      return QV_RC_NOMEM;
    }
    int64_t equal = 0;
    bool have = false;
    int32_t frc = 0;
    for (;;) {
      int32_t n = (int32_t)b;
      frc = ix->fp.ggetpnt(ix, nullptr, keys.data(), obs.data(), &n);
      if (frc < 0 || n < 1) break;
      for (int32_t k = 0; k < n; ++k) {
        const char* cur = keys.data() + (size_t)k * (size_t)klen;
        if (have && memcmp(cur, last.data(), (size_t)klen) == 0) ++equal;
        memcpy(last.data(), cur, (size_t)klen);
        have = true;
      }
      if (frc > 0) break;
    }
    keys.Free();
    obs.Free();
    last.Free();
    ix_common_close(ix);
    if (equal > 0) return QV_RC_IXEXISTS;
    if (frc < 0) return frc;
  }
  return 0;
}

namespace qvcl {

ScanSize ScanBuffer(const DA_XOEHEAD* x, int32_t blockfactor, int64_t maxobsbuf) {
  auto up8 = [](int64_t v) { return (v + 7) / 8 * 8; };
  if (x->flags & 0x1000) return {x->transfersize, up8(x->transfersize)};
  int64_t b = blockfactor > 0 ? blockfactor : 1;
  int64_t k = (x->flags & 0x3) ? 2 : 1;
  bool deleted = x->numdelete > 0;
  int64_t w = (int64_t)x->obslen + (deleted ? 8 : 0);
  if (w < 1) w = 1;
  int64_t blocks = (maxobsbuf / (k * w)) / b;
  if (blocks < 1) blocks = 1;
  int64_t r = blocks * b;
  if (r > x->numobs) r = x->numobs;
  if (r < 1) r = 1;
  int64_t cursize = r * x->obslen;
  int64_t part = deleted ? up8(cursize) + 8 * r : cursize;
  return {cursize, k * up8(part)};
}

ProbeFn probe = nullptr;

}  // namespace qvcl

namespace {

// The work record of one scan thread.
struct SCTCB {
  pthread_t tid;
  int32_t rc;
  DA_CLUMEM* mem;
  QVDGCB* gcb;
};

// Reads every row of one member, so that table storage folds them into
// the statistics of the marked columns, then clears the mark "to be
// recomputed" and writes the member's records.
void* Readmember(void* arg) {
  SCTCB* t = static_cast<SCTCB*>(arg);
  t->rc = 0;
  DA_FID* f = t->mem->fid;
  DA_XOEHEAD* x = f->xoehdr;
  int64_t maxobsbuf = t->gcb->maxobsbuf > 0 ? t->gcb->maxobsbuf : 1048576;
  qvcl::ScanSize sz = qvcl::ScanBuffer(x, f->blockfactor, maxobsbuf);
  if (sz.cursize > INT32_MAX || sz.bufsize > INT32_MAX) {
    t->rc = QV_RC_NOMEM;
    return nullptr;
  }
  char* buf = static_cast<char*>(malloc((size_t)sz.bufsize));
  if (!buf) {
    t->rc = QV_RC_NOMEM;
    return nullptr;
  }
  DA_IOCB* c = nullptr;
  int32_t rc = f->head.mt.getiocb(f, 0x15, &c);
  DA_IOB iob = {buf, nullptr, -1, -1};
  if (rc >= 0) rc = c->mt.setbuf(c, &iob, (int32_t)sz.cursize);
  while (rc >= 0) {
    iob.locator = -1;
    rc = c->mt.dareadv(c, 1);
    if (rc == DA_RC_EOF) {
      rc = 0;
      break;
    }
  }
  if (rc >= 0) {
    x->flags &= ~0x20000u;
    rc = f->head.mt.force(f, 1);
  }
  if (c) c->mt.freeiocb(c);
  free(buf);
  t->rc = rc < 0 ? rc : 0;
  return nullptr;
}

// Reads every member once on at most MAXWHTHREADS threads of the thread
// service; a new one starts only after the oldest running one has been
// joined.  A thread that cannot be started fails the scan.
int32_t Scanmembers(QVDGCB* gcb, DA_CLUMEM* memvec, int32_t memcount) {
  int32_t nthr = gcb->maxwhthreads > 0 ? gcb->maxwhthreads : 1;
  if (nthr > memcount) nthr = memcount;
  Arr<SCTCB> tcb = {};
  if (!tcb.Alloc((size_t)memcount)) return HS_RC_NOMEM;
  int32_t result = 0;
  bool stopped = false;
  auto start = [&](int32_t i) {
    SCTCB& t = tcb[(size_t)i];
    t.rc = 0;
    t.mem = &memvec[i];
    t.gcb = gcb;
    int32_t rc = qvcl::probe ? qvcl::probe(qvcl::Probe::kStart, i) : 0;
    if (rc == 0) rc = vvcthrl(nullptr, 0, Readmember, &t, 0, &t.tid, 0);
    if (rc == 0) return true;
    char text[128] = "";
    const char* why = text;
    if (rc > 0) {
      why = strerror_r(rc, text, sizeof text);
    } else {
      why = hsstrer(rc);
    }
    const U_SNAME& n = memvec[i].ostr.name;
    hsprint("qvmodcl:Scanmembers: thr_create failed on %.*s: Reason=%s\n", NameLen(n), n.name, why);
    if (result == 0) result = rc < 0 ? rc : HS_RC_NOMEM;
    stopped = true;
    return false;
  };
  int32_t started = 0;
  while (started < nthr && start(started)) ++started;
  for (int32_t joined = 0; joined < started; ++joined) {
    SCTCB& t = tcb[(size_t)joined];
    pthread_join(t.tid, nullptr);
    if (qvcl::probe) qvcl::probe(qvcl::Probe::kJoined, joined);
    if (t.rc != 0) {
      const U_SNAME& n = memvec[joined].ostr.name;
      hsprint("qvmodcl:Scanmembers: Readmember thread failed on %.*s: Reason=%s\n", NameLen(n), n.name,
              hsstrer(t.rc));
      result = t.rc;
    }
    if (!stopped && started < memcount && start(started)) ++started;
  }
  tcb.Free();
  return result;
}

// The positions of the listed columns among `vars` (nvar of them),
// compared without case: 0x800003a4 for a name no column has, 0x8000037c
// for a column that already keeps statistics.
// *pos receives one position per name (the caller frees it).
int32_t FindColumns(const NameArr& names, const DA_NAMESTR* vars, int32_t nvar, Arr<int32_t>* pos) {
  if (!pos->Alloc(names.size())) return QV_RC_NOMEM;
  for (size_t i = 0; i < names.size(); ++i) {
    const U_SNAME& n = names[i];
    int32_t at = -1;
    for (int32_t j = 0; at < 0 && j < nvar; ++j) {
      const DA_NAMESTR& v = vars[j];
      if (v.name && v.name_l == NameLen(n) && hscasecmp(v.name, n.name, v.name_l) == 0) at = j;
    }
    if (at < 0) return QV_RC_NOCOLUMN;
    if (vars[at].flags & 0x1000) return QV_RC_USERCMD;
    (*pos)[i] = at;
  }
  return 0;
}

// The column numbers (nvar0) in member `f` of the columns at positions
// `pos` of the first member: false when `f` has fewer columns.
bool Numbers(DA_FID* f, const Arr<int32_t>& pos, Arr<int32_t>* nums) {
  for (size_t i = 0; i < pos.size(); ++i) {
    if (pos[i] >= f->xoehdr->nvar) return false;
    (*nums)[i] = f->allvars[pos[i]].nvar0;
  }
  return true;
}

// Takes the statistics mark of the columns at `pos` off the first `upto`
// members again.
void Unmark(DA_CLUMEM* memvec, int32_t upto, const Arr<int32_t>& pos) {
  Arr<int32_t> nums = {};
  if (!nums.Alloc(pos.size())) return;
  for (int32_t m = 0; m < upto; ++m) {
    DA_FID* f = memvec[m].fid;
    if (!f || !Numbers(f, pos, &nums)) continue;
    int32_t rc = dalresetminmax(f, (int32_t)nums.size(), nums.data());
    if (rc < 0) {
      const U_SNAME& n = memvec[m].ostr.name;
      hsprint("qvmodcl: dalresetminmax failed on %.*s: Reason=%s\n", NameLen(n), n.name, hsstrer(rc));
    }
  }
  nums.Free();
}

// Marks the listed columns as statistics columns in every member; a
// failure leaves no member marked.  *pos receives the columns' positions
// (the caller frees it), for Unmark.
int32_t Setminmax(DA_CLUMEM* memvec, int32_t memcount, const NameArr& names, Arr<int32_t>* pos) {
  Arr<int32_t> nums = {};
  DA_FID* first = memvec[0].fid;
  int32_t rc = FindColumns(names, first->allvars, first->xoehdr->nvar, pos);
  if (rc == 0 && !nums.Alloc(pos->size())) rc = QV_RC_NOMEM;
  for (int32_t m = 0; rc == 0 && m < memcount; ++m) {
    DA_FID* f = memvec[m].fid;
    if (!Numbers(f, *pos, &nums)) rc = QV_RC_NOCOLUMN;
    if (rc == 0 && (rc = dalupdminmax(f, (int32_t)nums.size(), nums.data())) > 0) rc = 0;
    if (rc < 0) Unmark(memvec, m, *pos);
  }
  nums.Free();
  return rc < 0 ? rc : 0;
}

// Checks the members of cluster `name` through an open of it (members are
// not visible to the existence test): the user needs `need` on each (else
// `refuse`, *lastrc the status of the last check), and each of `cols`
// (when given) must be a column that keeps no statistics yet.  With
// `keep`, what the cluster holds of its own is taken there (the caller
// frees it with dacfreekeep, on failure too).
int32_t CheckMembers(QV_YHEHDL* yhe, U_SNAME* name, uint32_t need, int32_t refuse,
                     const NameArr* cols, int32_t* lastrc, DA_CLUKEEP* keep = nullptr) {
  DA_LIB* lp = yhe->lib;
  DA_OPNSTR o;
  memset(&o, 0, sizeof o);
  o.name = *name;
  memcpy(o.dstype, DA_MEMDATA, 8);
  o.mode = DA_OMINPUT;
  DA_FID* fid = nullptr;
  int32_t rc = lp->mt.openfid(lp, &o, &fid);
  if (rc < 0) return rc;
  rc = 0;
  CD_FCB* fcb = cdfidp(fid)->fcb;
  for (int32_t k = 0; rc == 0 && k < fcb->cdfhdr->genmax; ++k) {
    CD_MEM& e = fcb->memvec[k];
    if (!e.fid) continue;
    PSTOKEN mown;
    memset(&mown, 0, sizeof mown);
    if (e.fid->owninfo) memcpy(mown.tok, e.fid->owninfo, sizeof mown.tok);
    char mres[AC_MAXRESID + 1];
    if (!(Rights(yhe, e.name, mown, mres, lastrc) & need)) rc = refuse;
  }
  Arr<int32_t> pos = {};
  if (rc == 0 && cols && !cols->empty()) rc = FindColumns(*cols, fid->allvars, fid->xoehdr->nvar, &pos);
  pos.Free();
  if (rc == 0 && keep) rc = dackeep(fid, keep);
  fid->head.mt.closefid(fid);
  return rc;
}

}  // namespace

extern "C" {

QV_METPB* qvundocl(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  Req r;
  if (!Frame(pb, 36, "qvundocl", 101, 32, &r)) return pb;
  if (hsdebugbuild) {
    DS_UNDO_CLUSTER t = {*pb->metHdr, r.yhe->objid, {}};
    memcpy(t.clname, r.body + 4, 32);
    ryxo_server_log(gcb->tracelvl_base, pb->metHdr->id, &t);
  }
  Admission a;
  if (!Admit(pb, &r, kControl, QV_RC_NOCTLRIGHT, &a, 94)) return pb;
  int32_t rc = 0;
  qvaudit(r.yhe, a.resid, &gcb->user_token, &a.owner, 94, 0x4, a.aclrc, kControl, a.rights);
  DA_LOCK* lid = nullptr;
  rc = Lock(pb, r.yhe, &r.name, DA_LKMEMBER, DA_OMUTIL, &lid);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  rc = dacundo(r.yhe->lib, &r.name);
  if (rc < 0)
    hsprint("qvundocl: dacundo failed on %.*s: Reason=%s\n", NameLen(r.name), r.name.name, hsstrer(rc));
  Unlock(r.yhe, r.name, lid, DA_LKMEMBER, DA_OMUTIL, "qvundocl");
  pb->rc = rc < 0 ? rc : Reply(gcb, 107);
  return pb;
}

QV_METPB* qvaddcl(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  Req r;
  if (!Frame(pb, 40, "qvaddcl", 155, 32, &r)) return pb;
  int32_t dsnlen = GetBE32(r.body + 36);
  if (dsnlen < 0 || dsnlen > r.bodylen - 40) {
    pb->rc = QV_RC_NOBODY;
    return pb;
  }
  if (hsdebugbuild) {
    DS_ADD_CLUSTER t = {*pb->metHdr, r.yhe->objid, {}};
    memcpy(t.clname, r.body + 4, 32);
    ryxo_server_log(gcb->tracelvl_base, pb->metHdr->id, &t);
  }
  Admission a;
  if (!Admit(pb, &r, kControl, QV_RC_NOCTLRIGHT, &a, 95)) return pb;
  int32_t rc = 0;
  NameArr names = {};
  rc = GetMemlist(r.body + 40, dsnlen, &names);
  if (rc == 0 && names.empty()) rc = QV_RC_TUNNELSMALL;
  int32_t lastrc = a.aclrc;
  for (size_t i = 0; rc == 0 && i < names.size(); ++i) {
    PSTOKEN mown;
    if (SameName(names[i], r.name)) rc = QV_RC_USERCMD;
    if (rc == 0) rc = Exists(r.yhe, &names[i], &mown);
    if (rc == 0) {
      char mres[AC_MAXRESID + 1];
      if (!(Rights(r.yhe, names[i], mown, mres, &lastrc) & kControl)) rc = QV_RC_NOCTLRIGHT;
    }
  }
  if (rc == QV_RC_NOCTLRIGHT) qvaudit(r.yhe, a.resid, &gcb->user_token, &a.owner, 95, 0x4, lastrc, kControl, a.rights);
  if (rc != 0) {
    names.Free();
    pb->rc = rc;
    return pb;
  }
  qvaudit(r.yhe, a.resid, &gcb->user_token, &a.owner, 95, 0x4, lastrc, kControl, a.rights);
  // The cluster's lock keeps two adds of other processes from one slot.
  DA_LOCK* lid = nullptr;
  rc = Lock(pb, r.yhe, &r.name, DA_LKMEMBER, DA_OMUTIL, &lid);
  if (rc != 0) {
    names.Free();
    pb->rc = rc;
    return pb;
  }
  DA_LIB* lp = r.yhe->lib;
  int32_t added = 0;
  for (size_t i = 0; rc == 0 && i < names.size(); ++i) {
    DA_CLUMEM m;
    memset(static_cast<void*>(&m), 0, sizeof m);
    rc = dacluopen(lp, &names[i], &m);
    if (rc < 0) break;
    rc = dacappend(lp, &r.name, &m);
    if (rc < 0) {
      hsprint("qvaddcl: dacappend failed on %.*s: Reason=%s\n", NameLen(r.name), r.name.name, hsstrer(rc));
      if (rc == CD_RC_REJECT) RejectText(pb, m);
      dacluclose(&m);
      break;
    }
    ++added;
    rc = dacluclose(&m);
  }
  if (rc >= 0) {
    DA_OPNSTR o;
    memset(&o, 0, sizeof o);
    o.name = r.name;
    memcpy(o.dstype, DA_MEMDATA, 8);
    o.mode = DA_OMUTIL;
    o.flags = 0x80000 | 0x20000;
    DA_FID* fid = nullptr;
    rc = lp->mt.openfid(lp, &o, &fid);
    if (rc < 0) {
      hsprint("qvaddcl: DAOPEN failed on %.*s: Reason=%s\n", NameLen(r.name), r.name.name, hsstrer(rc));
    } else {
      const DA_CDFHEAD* h = fid->cdfhdr;
      if (h && !(h->flags & CD_CF_NOUNIQ)) {
        rc = CheckUnique(fid);
        if (rc < 0) {
          int32_t urc = dacundoappend(fid, names.data(), added);
          if (urc < 0)
            hsprint("qvaddcl: dacundoappend recovery error on %.*s: Reason=%s\n", NameLen(r.name), r.name.name,
                    hsstrer(urc));
        }
      }
      int32_t crc = fid->head.mt.closefid(fid);
      if (crc < 0) {
        hsprint("qvaddcl: DACLOSE failed on %.*s: Reason=%s\n", NameLen(r.name), r.name.name, hsstrer(crc));
        if (rc >= 0) rc = crc;
      }
    }
  }
  Unlock(r.yhe, r.name, lid, DA_LKMEMBER, DA_OMUTIL, "qvaddcl");
  names.Free();
  pb->rc = rc < 0 ? rc : Reply(gcb, 108);
  return pb;
}

QV_METPB* qvcrtcl(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  Req r;
  if (!Frame(pb, 48, "qvcrtcl", 233, kNewNameMax, &r)) return pb;
  int32_t slotmax = GetBE32(r.body + 36);
  int32_t dsnlen = GetBE32(r.body + 40);
  if (dsnlen < 0 || dsnlen > r.bodylen - 48) {
    pb->rc = QV_RC_NOBODY;
    return pb;
  }
  int32_t rflags = GetBE32(r.body + 44 + dsnlen);
  if (hsdebugbuild) {
    DS_CREATE_CLUSTER_V442 t = {*pb->metHdr, r.yhe->objid, {}, slotmax, rflags};
    memcpy(t.clname, r.body + 4, 32);
    ryxo_server_log(gcb->tracelvl_base, pb->metHdr->id, &t);
  }
  DA_LIB* lp = r.yhe->lib;
  PSTOKEN found;
  memset(&found, 0, sizeof found);
  char pw[64];
  int32_t pwlen = 0;
  int32_t rc = qvexist2(lp, &r.name, DA_MEMDATA, reinterpret_cast<char*>(found.tok), nullptr, pw, &pwlen);
  memset(pw, 0, sizeof pw);
  if (rc >= 0) rc = QV_RC_USERCMD;
  else if (rc == DA_RC_NOTFOUND) rc = 0;
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  char resid[AC_MAXRESID + 1];
  acmmres(&r.name, DA_MEMDATA, resid);
  // Library rights: CONTROL on the library's own resource, unless the
  // library has no owner.
  PSTOKEN libowner;
  memset(&libowner, 0, sizeof libowner);
  if (lp->owninfo) memcpy(libowner.tok, lp->owninfo, sizeof libowner.tok);
  bool owned = false;
  for (unsigned char c : libowner.tok) owned = owned || c != 0;
  int32_t librc = AC_RC_NOENTRY;
  uint32_t librights = 15;
  if (owned) {
    char libres[AC_MAXRESID + 1];
    U_SNAME l = QVDLIBRES;
    acmmres(&l, DA_MEMDATA, libres);
    librights = 0;
    librc = qvrsgtp(r.yhe, &gcb->user_token, &libowner, 1, libres, &librights);
    if (!(librights & kControl)) {
      qvaudit(r.yhe, resid, &gcb->user_token, &gcb->user_token, 100, 0x2, librc, kControl, librights);
      pb->rc = QV_RC_NOCTLRIGHT;
      return pb;
    }
  }
  NameArr names = {};
  rc = GetMemlist(r.body + 44, dsnlen, &names);
  if (rc == 0 && names.empty()) rc = QV_RC_TUNNELSMALL;
  int32_t lastrc = librc;
  for (size_t i = 0; rc == 0 && i < names.size(); ++i) {
    PSTOKEN mown;
    rc = Exists(r.yhe, &names[i], &mown);
    if (rc == 0 && SameName(names[i], r.name)) rc = QV_RC_USERCMD;
    if (rc == 0) {
      char mres[AC_MAXRESID + 1];
      if (!(Rights(r.yhe, names[i], mown, mres, &lastrc) & kControl)) rc = QV_RC_NOCTLRIGHT;
    }
  }
  // The slot array holds every member: at least one slot per table, and
  // no more than the server allows.
  if (rc == 0 && (slotmax > gcb->maxgennum || slotmax < 1 || slotmax < (int32_t)names.size())) rc = QV_RC_GENMAX;
  if (rc == QV_RC_NOCTLRIGHT)
    qvaudit(r.yhe, resid, &gcb->user_token, &gcb->user_token, 100, 0x2, lastrc, kControl, librights);
  if (rc != 0) {
    names.Free();
    pb->rc = rc;
    return pb;
  }
  DA_OPNSTR o;
  CreateRequest(r.yhe, r.name, slotmax, 0x8 | ((rflags & 0x1) ? 0x80000000u : 0), gcb->user_token, &o);
  qvaudit(r.yhe, resid, &gcb->user_token, &gcb->user_token, 100, 0x2, lastrc, kControl, librights);

  DA_LOCK* lid = nullptr;
  rc = Lock(pb, r.yhe, &r.name, DA_LKMEMBER, DA_OMOUTPUT, &lid);
  Arr<DA_CLUMEM> mem = {};
  if (rc == 0 && !mem.Alloc(names.size())) rc = QV_RC_NOMEM;
  size_t opened = 0;
  for (; rc == 0 && opened < names.size(); ++opened) {
    rc = dacluopen(lp, &names[opened], &mem[opened]);
    if (rc < 0) break;
  }
  for (size_t i = 1; rc == 0 && i < mem.size(); ++i) {
    rc = dacluaddcheck(&mem[0], &mem[i]);
    if (rc == CD_RC_REJECT) RejectText(pb, mem[i]);
  }
  bool dissolve = false;
  if (rc == 0) {
    GetOpenParams(mem[0].fid->xoehdr, &o);
    if (rflags & 0x1) o.flags |= 0x80000000u;
    DA_FID* fid = nullptr;
    rc = daccreate(lp, &o, mem.data(), (int32_t)mem.size(), &fid);
    memset(o.encrypt_key, 0, sizeof o.encrypt_key);
    if (rc < 0) {
      hsprint("qvcrtcl: daccreate failed on %.*s: Reason=%s\n", NameLen(r.name), r.name.name, hsstrer(rc));
    } else {
      if (!(rflags & 0x1)) {
        rc = CheckUnique(fid);
        dissolve = rc < 0;
      }
      int32_t crc = fid->head.mt.closefid(fid);
      if (crc < 0) {
        hsprint("qvcrtcl: CLOSE failed on %.*s: Reason=%s\n", NameLen(r.name), r.name.name, hsstrer(crc));
        dissolve = true;
        if (rc >= 0) rc = crc;
      }
      // The cluster closed the member tables.
      for (size_t i = 0; i < mem.size(); ++i) mem[i].fid = nullptr;
    }
  }
  if (dissolve) dacundo(lp, &r.name);
  for (size_t i = 0; i < opened && i < mem.size(); ++i) dacluclose(&mem[i]);
  mem.Free();
  names.Free();
  Unlock(r.yhe, r.name, lid, DA_LKMEMBER, DA_OMOUTPUT, "qvcrtcl");
  pb->rc = rc < 0 ? rc : Reply(gcb, 106);
  return pb;
}

QV_METPB* qvlistcl(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  Req r;
  if (!Frame(pb, 40, "qvlistcl", 301, 32, &r)) return pb;
  int32_t rflags = GetBE32(r.body + 36);
  char clname[32];
  memcpy(clname, r.body + 4, 32);
  if (hsdebugbuild) {
    DS_LIST_CLUSTER_V447 t = {*pb->metHdr, r.yhe->objid, {}, rflags};
    memcpy(t.clname, clname, 32);
    ryxo_server_log(gcb->tracelvl_base, pb->metHdr->id, &t);
  }
  Admission a;
  if (!Admit(pb, &r, kRead, QV_RC_NOREAD, &a, 0)) return pb;
  int32_t rc = 0;
  DA_LOCK* lid = nullptr;
  rc = Lock(pb, r.yhe, &r.name, DA_LKSHARED, DA_OMINPUT, &lid);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  U_SNAME* mems = nullptr;
  int32_t count = 0, maxslot = 0, mcount = 0;
  uint32_t cflags = (rflags & 0x8) ? 1 : 0;
  U_SNAME* vars = nullptr;
  char* vartypes = nullptr;
  int32_t* varlens = nullptr;
  char* minvals = nullptr;
  char* maxvals = nullptr;
  rc = daclist(r.yhe->lib, &r.name, &mems, &count, &maxslot, &cflags, &mcount, &vars, &vartypes, &varlens,
               &minvals, &maxvals);
  if (rc < 0)
    hsprint("qvlistcl: daclist failed on %.*s: Reason=%s\n", NameLen(r.name), r.name.name, hsstrer(rc));
  Unlock(r.yhe, r.name, lid, DA_LKSHARED, DA_OMINPUT, "qvlistcl");
  if (rc < 0) {
    pb->rc = rc;
    return pb;
  }
  if (!(rflags & 0x8)) mcount = 0;
  Arr<char> lotext = {}, hitext = {};
  auto done = [&](int32_t status) {
    lotext.Free();
    hitext.Free();
    free(mems);
    free(vars);
    free(vartypes);
    free(varlens);
    free(minvals);
    free(maxvals);
    pb->rc = status;
    return pb;
  };
  // The verbose listing reads the members' stored minima and maxima, which
  // are data of the member tables: READ on each member is needed as well.
  if (mcount > 0) {
    int32_t mrc = 0;
    int32_t crc = CheckMembers(r.yhe, &r.name, kRead, QV_RC_NOREAD, nullptr, &mrc);
    if (crc < 0) return done(crc);
  }
  int32_t total = 68 + 32 * count;
  if (qvmem::Grow(gcb, total) != 0) return done(QV_RC_NOMEM);
  char* o = gcb->outbuf;
  qvmem::PutHeader(gcb, 115, total, 0);
  memcpy(o + 20, clname, 32);
  qvmem::PutBE32(o + 52, maxslot);
  int32_t unique = (cflags & 0x1000) ? ((cflags & CD_CF_NOUNIQ) ? 5 : 4) : 0;
  qvmem::PutBE32(o + 56, unique);
  qvmem::PutBE32(o + 60, 32 * count);
  memset(o + 64, ' ', (size_t)(32 * count));
  for (int32_t k = 0; k < count; ++k) memcpy(o + 64 + 32 * k, mems[k].name, (size_t)NameLen(mems[k]));
  qvmem::PutBE32(o + 64 + 32 * count, mcount);
  qvsend(gcb, o, total);
  if (mcount <= 0) return done(0);

  unsigned char go = 1;
  int n = qv::ReadWithin(gcb->cs_zul, &go, 1, qv::NowMs() + kGoAheadMs);
  if (n != 1 || go != 0) {
    hsprint("qvlistcl: Cluster List/Verbose aborted due to client error: Cluster=%.*s\n", NameLen(r.name),
            r.name.name);
    return done(0);
  }
  size_t off = 0;
  for (int32_t j = 0; j < mcount; ++j) {
    int32_t vlen = varlens[j];
    const char* lo = minvals + off;
    const char* hi = maxvals + off;
    off += (size_t)vlen * (size_t)count;
    int32_t len = vlen * count;
    if (vartypes[j] == 1) {
      len = 8 * count;
      if (!lotext.Alloc((size_t)len) || !hitext.Alloc((size_t)len)) return done(QV_RC_NOMEM);
      memset(lotext.data(), ' ', (size_t)len);
      memset(hitext.data(), ' ', (size_t)len);
      for (int32_t k = 0; k < count; ++k) {
        const char* src[2] = {lo + 8 * k, hi + 8 * k};
        char* dst[2] = {lotext.data() + 8 * k, hitext.data() + 8 * k};
        for (int s = 0; s < 2; ++s) {
          char b[8];
          memcpy(b, src[s], 8);
          hsrsdbl(b, 8);
          double v = 0;
          memcpy(&v, b, 8);
          uint64_t bits = 0;
          memcpy(&bits, &v, 8);
          if ((bits >> 48) == 0xFFFF) {
            dst[s][0] = '.';
          } else {
            char t[40];
            memset(t, ' ', sizeof t);
            zfmt(&v, 8, 99, t);
            memcpy(dst[s], t, 8);
          }
        }
      }
      lo = lotext.data();
      hi = hitext.data();
    }
    int32_t rtotal = 61 + 2 * len;
    if (qvmem::Grow(gcb, rtotal) != 0) {
      hsprint("qvlistcl: Cluster List/Verbose aborted due to CHECK_REPBUF error: Cluster=%.*s\n", NameLen(r.name),
              r.name.name);
      return done(0);
    }
    o = gcb->outbuf;
    qvmem::PutHeader(gcb, 116, rtotal, 0);
    memset(o + 20, ' ', 32);
    memcpy(o + 20, vars[j].name, (size_t)NameLen(vars[j]));
    o[52] = vartypes[j];
    qvmem::PutBE32(o + 53, len);
    memcpy(o + 57, lo, (size_t)len);
    qvmem::PutBE32(o + 57 + len, len);
    memcpy(o + 61 + len, hi, (size_t)len);
    qvsend(gcb, o, rtotal);
  }
  return done(0);
}

QV_METPB* qvmodcl(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  Req r;
  if (!Frame(pb, 44, "qvmodcl", 411, 32, &r)) return pb;
  int32_t rflags = GetBE32(r.body + 36);
  int32_t varlen = GetBE32(r.body + 40);
  if (varlen < 0 || varlen > r.bodylen - 44) {
    pb->rc = QV_RC_NOBODY;
    return pb;
  }
  if (hsdebugbuild) {
    DS_MODIFY_CLUSTER t = {*pb->metHdr, r.yhe->objid, {}, rflags, varlen};
    memcpy(t.clname, r.body + 4, 32);
    ryxo_server_log(gcb->tracelvl_base, pb->metHdr->id, &t);
  }
  Admission a;
  if (!Admit(pb, &r, kControl, QV_RC_NOCTLRIGHT, &a, 101)) return pb;
  int32_t rc = 0;
  NameArr cols = {}, names = {};
  if (rflags & 0x2) {
    rc = GetMemlist(r.body + 44, varlen, &cols);
    if (rc != 0) {
      pb->rc = rc;
      return pb;
    }
  }
  DA_LIB* lp = r.yhe->lib;
  // The output lock that the re-creation (or the restore) needs is taken
  // before anything changes and held to the end: no other process can take
  // the cluster's name while it is dissolved, so it can always be made again.
  DA_LOCK* lid = nullptr;
  rc = Lock(pb, r.yhe, &r.name, DA_LKMEMBER, DA_OMOUTPUT, &lid);
  if (rc != 0) {
    cols.Free();
    pb->rc = rc;
    return pb;
  }
  U_SNAME* mems = nullptr;
  int32_t count = 0, maxslot = 0;
  uint32_t cflags = 0;
  rc = daclist(lp, &r.name, &mems, &count, &maxslot, &cflags, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (rc < 0)
    hsprint("qvmodcl: daclist failed on %.*s: Reason=%s\n", NameLen(r.name), r.name.name, hsstrer(rc));
  int32_t inuse = 0;
  for (int32_t k = 0; rc >= 0 && k < count; ++k)
    if (NameLen(mems[k]) > 0) ++inuse;
  if (rc >= 0 && !names.Alloc((size_t)inuse)) rc = QV_RC_NOMEM;
  for (int32_t k = 0, i = 0; rc >= 0 && k < count; ++k)
    if (NameLen(mems[k]) > 0) names[(size_t)i++] = mems[k];
  free(mems);
  // Only a member list can be taken apart and made again from its tables;
  // the tables it is made of, and the columns named, are checked before
  // anything changes, and what the cluster holds of its own (label, type,
  // sort information, global index parts) is taken aside to be given back.
  if (rc >= 0 && (CD_KIND(cflags) != CD_KLIST || names.empty())) rc = DA_RC_NOTSUPP;
  // CONTROL on every member: their columns change and the cluster changes
  // hands.
  int32_t lastrc = a.aclrc;
  DA_CLUKEEP keep;
  memset(&keep, 0, sizeof keep);
  if (rc >= 0) rc = CheckMembers(r.yhe, &r.name, kControl, QV_RC_NOCTLRIGHT, &cols, &lastrc, &keep);
  if (rc == QV_RC_NOCTLRIGHT)
    qvaudit(r.yhe, a.resid, &gcb->user_token, &a.owner, 101, 0x4, lastrc, kControl, a.rights);
  if (rc < 0) {
    Unlock(r.yhe, r.name, lid, DA_LKMEMBER, DA_OMOUTPUT, "qvmodcl");
    dacfreekeep(&keep);
    cols.Free();
    names.Free();
    pb->rc = rc;
    return pb;
  }
  qvaudit(r.yhe, a.resid, &gcb->user_token, &a.owner, 101, 0x4, lastrc, kControl, a.rights);
  rc = dacundo(lp, &r.name);
  if (rc < 0) {
    Unlock(r.yhe, r.name, lid, DA_LKMEMBER, DA_OMOUTPUT, "qvmodcl");
    hsprint("qvmodcl: dacundo failed on %.*s: Reason=%s\n", NameLen(r.name), r.name.name, hsstrer(rc));
    dacfreekeep(&keep);
    cols.Free();
    names.Free();
    pb->rc = rc;
    return pb;
  }

  // From here on the cluster is dissolved until it is made again.
  Arr<DA_CLUMEM> mem = {};
  if (!mem.Alloc(names.size())) rc = QV_RC_NOMEM;
  auto openall = [&]() {
    if (mem.size() != names.size()) return QV_RC_NOMEM;
    for (size_t i = 0; i < mem.size(); ++i) {
      if (mem[i].fid) continue;
      if (mem[i].lid) dacluclose(&mem[i]);  // a failed creation closed the table
      memset(static_cast<void*>(&mem[i]), 0, sizeof mem[i]);
      int32_t orc = dacluopen(lp, &names[i], &mem[i]);
      if (orc < 0) {
        hsprint("qvmodcl: dacluopen failed on %.*s: Reason=%s\n", NameLen(names[i]), names[i].name, hsstrer(orc));
        return orc;
      }
    }
    return 0;
  };
  // Makes the cluster again over the open members, owned by `who`, with
  // what it held of its own; a cluster made without all of that is taken
  // apart again.  `again` tells the restore of the old cluster.
  auto rebuild = [&](const PSTOKEN& who, int32_t again) {
    DA_OPNSTR o;
    CreateRequest(r.yhe, r.name, maxslot, (cflags & CD_CF_NOUNIQ) ? 0x80000000u : 0, who, &o);
    GetOpenParams(mem[0].fid->xoehdr, &o);
    int32_t brc = 0;
    DA_FID* fid = nullptr;
    if (qvcl::probe) brc = qvcl::probe(qvcl::Probe::kCreate, again);
    if (brc >= 0) brc = daccreate(lp, &o, mem.data(), (int32_t)mem.size(), &fid);
    memset(o.encrypt_key, 0, sizeof o.encrypt_key);
    if (brc < 0) {
      hsprint("qvmodcl: daccreate failed on %.*s: Reason=%s\n", NameLen(r.name), r.name.name, hsstrer(brc));
    } else {
      int32_t grc = dacregain(fid, &keep);
      if (grc < 0)
        hsprint("qvmodcl: dacregain failed on %.*s: Reason=%s\n", NameLen(r.name), r.name.name, hsstrer(grc));
      brc = fid->head.mt.closefid(fid);
      for (size_t i = 0; i < mem.size(); ++i) mem[i].fid = nullptr;
      if (brc < 0)
        hsprint("qvmodcl: CLOSE failed on %.*s: Reason=%s\n", NameLen(r.name), r.name.name, hsstrer(brc));
      if (brc >= 0 && grc < 0) brc = grc;
      if (brc < 0) {
        int32_t urc = dacundo(lp, &r.name);
        if (urc < 0)
          hsprint("qvmodcl: dacundo failed on %.*s: Reason=%s\n", NameLen(r.name), r.name.name, hsstrer(urc));
      }
    }
    return brc < 0 ? brc : 0;
  };
  if (rc >= 0) rc = openall();
  bool made = false;
  Arr<int32_t> pos = {};
  if (rc >= 0 && !cols.empty()) {
    rc = Setminmax(mem.data(), (int32_t)mem.size(), cols, &pos);
    if (rc < 0) {
      hsprint("qvmodcl: Setminmax failed: Reason=%s\n", hsstrer(rc));
    } else {
      rc = Scanmembers(gcb, mem.data(), (int32_t)mem.size());
      if (rc < 0) {
        hsprint("qvmodcl: Scanmembers failed: Reason=%s\n", hsstrer(rc));
        // The cluster comes back without the new statistics columns.
        Unmark(mem.data(), (int32_t)mem.size(), pos);
      }
    }
  }
  pos.Free();
  if (rc >= 0) {
    rc = rebuild(gcb->user_token, 0);
    made = rc >= 0;
  }
  if (!made) {
    // The cluster comes back as it was, with its old owner.
    int32_t brc = openall();
    if (brc >= 0) brc = rebuild(a.owner, 1);
    if (brc < 0)
      hsprint("qvmodcl: cluster %.*s not restored: Reason=%s\n", NameLen(r.name), r.name.name, hsstrer(brc));
  }
  for (size_t i = 0; i < mem.size(); ++i)
    if (mem[i].fid || mem[i].lid) dacluclose(&mem[i]);
  Unlock(r.yhe, r.name, lid, DA_LKMEMBER, DA_OMOUTPUT, "qvmodcl");
  mem.Free();
  dacfreekeep(&keep);
  cols.Free();
  names.Free();
  pb->rc = rc < 0 ? rc : Reply(gcb, 113);
  return pb;
}

}  // extern "C"
