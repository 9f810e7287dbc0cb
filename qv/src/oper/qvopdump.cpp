// Operator table details: one open table with its indexes (44), the tables
// in a library's directory (46) and one table opened for the purpose (47);
// the partition lists of table and index components.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "ac.h"
#include "daidx.h"
#include "dalib.h"
#include "dalk.h"
#include "darc.h"
#include "datbl.h"
#include "dauio.h"
#include "hs.h"
#include "qverr.h"
#include "qvopint.h"
#include "qvsub.h"
#include "zstr.h"

namespace {

using qvop::Put32;
using qvop::Put64;
using qvop::PutBytes;
using qvop::PutCounted;

// Largest key length and key column count a record is sent with.
constexpr int32_t kMaxKeyLen = 65536;
constexpr int32_t kMaxKeyCols = 4096;

const char kData[9] = "DATA    ";

// Clears the struct after the free, so a second call, or a call on a struct that was only zeroed,
// does nothing harmful.
void FreeFib(QV_FIBINFO* f) {
  free(f->partspec);
  memset(f, 0, sizeof *f);
}

// A partition list as a counted field, NUL included; empty: length 0.
void PutList(QV_OPOUT* out, const QV_FIBINFO& f) {
  // pslen leaves out the NUL, hence the + 1: "/a:/b" has pslen 5 and goes out with count 6. A
  // component that was read but has no partitions sends count 1, a lone NUL; one that was never
  // read sends 0.
  if (f.partspec && f.pslen >= 0)
    PutCounted(out, f.partspec, f.pslen + 1);
  else
    Put32(out, 0);
}

// The request's member name without trailing blanks.
void Member(const char* dsname, U_SNAME* name) {
  memset(name, 0, sizeof *name);
  int n = zstrip(dsname, U_SNAMELEN);
  // n becomes a copy length below, so a negative result is taken as an empty name.
  if (n < 0) n = 0;
  name->len = (int16_t)n;
  memset(name->name, ' ', U_SNAMELEN);
  memcpy(name->name, dsname, (size_t)n);
}

DA_FCB* Block(DA_FID* fid) { return reinterpret_cast<DA_FIDP*>(fid)->fcb; }

// The metadata and data partition lists and the index count of a table:
// the lists are filled, *nindexes 0 when there is no data component.
int32_t Components(DA_FID* fid, DA_FD** mdfd, QV_FIBINFO* meta, QV_FIBINFO* data, int32_t* nindexes) {
  *nindexes = 0;
  // The descriptor fetched here serves both partition lists and, through the caller, the index
  // lists in qvshdsx. The caller must zero meta and data first and release both whatever is
  // returned, since meta may already be filled when a later step fails.
  int32_t rc = fid->head.mt.getinfo(fid, DA_INFOMDFD, mdfd);
  if (rc != 0) return rc;
  rc = qvshfib(*mdfd, 0, meta);
  if (rc != 0) return rc;
  int64_t dpfoff = -1;
  rc = fid->head.mt.getinfo(fid, DA_INFODPFOFF, &dpfoff);
  // This is a success: meta stays filled, data stays as the caller zeroed it, and *nindexes stays
  // 0, so no index records follow the table record.
  if (rc == DA_RC_INVALID || (rc == 0 && dpfoff < 0)) return 0;  // no data component
  if (rc != 0) return rc;
  rc = qvshfib(*mdfd, dpfoff, data);
  if (rc != 0) return rc;
  *nindexes = fid->xoehdr ? fid->xoehdr->nindexes : 0;
  return 0;
}

// Translates the stored key flags into the bits of the reply, which are numbered differently:
// stored 0x40 becomes 0x8 and stored 0x8 becomes 0x4. Exactly one of 0x40 and 0x80 is set, by the
// key type. Keyflags 0x41 with type 0 give 0x1 | 0x8 | 0x40 = 0x49.
int32_t IndexFlags(const DA_KEYSTR& k) {
  int32_t f = 0;
  if (k.keyflags & 0x1) f |= 0x1;
  if (k.keyflags & 0x2) f |= 0x2;
  if (k.keyflags & 0x40) f |= 0x8;
  if (k.keyflags & 0x8) f |= 0x4;
  f |= k.type != 0 ? 0x80 : 0x40;
  if (k.keystat.flags & DA_KS_UNTRUSTED) f |= 0x20;
  return f;
}

// Sends one key column as a fixed size record. A null n still yields a full record with blank
// names and zero numbers, because qvshdsx has already announced the byte count for all columns.
// The struct goes out as it lies in memory, so its numbers are in host byte order, unlike the
// Put32 fields.
void PutPart(QV_OPOUT* out, const DA_NAMESTR* n) {
  INDEX_PARTS p;
  memset(&p, 0, sizeof p);
  memset(p.nname, ' ', sizeof p.nname);
  memset(p.nform, ' ', sizeof p.nform);
  if (n) {
    // The name is cut at 32 characters and a missing or negative length counts as none; the rest
    // of the field keeps the blanks set above.
    int nl = n->name && n->name_l > 0 ? (n->name_l > 32 ? 32 : n->name_l) : 0;
    if (nl > 0) memcpy(p.nname, n->name, (size_t)nl);
    p.nlng = (int16_t)(uint16_t)(n->nlng & 0xFFFF);
    p.nfl = n->nfl;
    p.nfd = n->nfd;
    int fl = n->nform && n->nform_l > 0 ? (n->nform_l > 8 ? 8 : n->nform_l) : 0;
    if (fl > 0) memcpy(p.nform, n->nform, (size_t)fl);
  }
  PutBytes(out, &p, sizeof p);
}

// The index records (reply 44) of an open table.
int32_t qvshdsx(QV_OTCB*, QV_OPOUT* out, DA_FID* fid, DA_FD* mdfd) {
  DA_LIST* icbs = nullptr;
  int32_t rc = fid->head.mt.getinfo(fid, DA_INFOICBS, &icbs);
  if (rc != 0) return rc;
  DA_FCB* fcb = Block(fid);
  if (!fcb || !icbs) return DA_RC_INVALID;
  // Innermost lock of the operator commands: qvoplib already holds the connection list lock and
  // the library list lock, and command 44 also holds yoelock. It is kept for the whole walk, since
  // the records are built straight from the list entries.
  pthread_mutex_lock(&fcb->indexLock);
  // icbs is the anchor of a circular list, not an entry. The cast below relies on the link being
  // the first member of DA_ICB.
  for (DA_LIST* l = icbs->next; l != icbs && rc == 0; l = l->next) {
    DA_ICB* icb = reinterpret_cast<DA_ICB*>(l);
    const DA_IDXODS* h = icb->head;
    const DA_KEYSTR& k = icb->kstr;
    // These values size the copies and the column array below, so they are checked before use. The
    // break comes before any partition list is read, so nothing is left to free; index records
    // already built stay in the buffer.
    if (!h || k.length < 0 || k.length > kMaxKeyLen || k.nvar < 0 || k.nvar > kMaxKeyCols) {
      rc = DA_ASSERT();
      break;
    }
    QV_FIBINFO idx, rank;
    // Both are zeroed because either may stay unread, and PutList and FreeFib are applied to them
    // all the same.
    memset(&idx, 0, sizeof idx);
    memset(&rank, 0, sizeof rank);
    if (h->idxFibOff != -1) rc = qvshfib(mdfd, h->idxFibOff, &idx);
    // The second list comes from the aux offset if there is one, else from the hyb offset. The
    // tests differ: -1 means absent for aux, while hyb must be above 0.
    if (rc == 0 && h->auxFibOff != -1)
      rc = qvshfib(mdfd, h->auxFibOff, &rank);
    else if (rc == 0 && h->hybFibOff > 0)
      rc = qvshfib(mdfd, h->hybFibOff, &rank);
    // The record is begun only when both lists have been read, so a failed read never leaves a
    // half built record behind.
    if (rc == 0) {
      char name[U_SNAMELEN];
      qvop::MemberName(&h->head7.name, name);
      qvop::OutBegin(out, QV_OPRPL_INDEX);
      PutBytes(out, name, U_SNAMELEN);
      PutList(out, idx);
      Put32(out, qvkbytes(idx.filesize));
      PutList(out, rank);
      Put32(out, qvkbytes(rank.filesize));
      Put32(out, k.length);
      // The bytes sent always match the length just sent, as PutBytes writes zeros for a null
      // pointer.
      PutBytes(out, k.keystat.minval, k.length);
      Put32(out, k.length);
      PutBytes(out, k.keystat.maxval, k.length);
      Put64(out, k.keystat.numvals);
      Put32(out, k.nvar);
      Put32(out, IndexFlags(k));
      // Byte size of the array that follows, not its element count; the loop must send exactly
      // k.nvar records to agree with it.
      Put32(out, k.nvar * (int32_t)sizeof(INDEX_PARTS));
      for (int32_t i = 0; i < k.nvar; ++i) PutPart(out, k.nstrs ? k.nstrs[i] : nullptr);
      qvop::OutEnd(out);
      // Put calls return nothing; the first failure sticks in out->rc, is picked up here and ends
      // the loop.
      rc = out->rc;
    }
    FreeFib(&idx);
    FreeFib(&rank);
  }
  pthread_mutex_unlock(&fcb->indexLock);
  return rc;
}

// What the callbacks of commands 44 and 47 get through qvoplib. dsname points into the operator's
// request buffer, without a NUL, and is valid only while the handler runs. nolock is read by
// command 47 alone.
struct DsnReq {
  QV_OPOUT* out;
  const char* dsname;  // 32 characters
  int32_t nolock;
};

// Command 44 under the library's locks.
int32_t qvshdsncb(QV_OTCB* otcb, QVDGCB* g, QV_YHEHDL* yhe, void* arg) {
  DsnReq* req = static_cast<DsnReq*>(arg);
  U_SNAME want;
  Member(req->dsname, &want);
  // Held until the reply is built, because yoe and its open table are used right to the end; every
  // path below therefore runs on to the unlock instead of returning.
  pthread_mutex_lock(&yhe->yoelock);
  QV_YOEHDL* yoe = nullptr;
  for (QV_LIST* t = yhe->yoelist.next; t && t != &yhe->yoelist && !yoe; t = t->next) {
    QV_YOEHDL* y = reinterpret_cast<QV_YOEHDL*>(t);
    // The lengths must agree first, so a request for "AB" does not find "ABC".
    if (y->memname.len == want.len && hscasecmp(y->memname.name, want.name, want.len) == 0) yoe = y;
  }
  int32_t rc = 0;
  if (!yoe) rc = QV_RC_NOTOPEN;
  // The operator right, or the operator's own READ right on the member.
  if (rc == 0 && !(otcb->special & QV_OPSPECIAL)) {
    // Starts at 0, so a lookup that grants nothing ends in QV_RC_NOREAD.
    uint32_t rights = 0;
    qvrsgtp(yhe, &otcb->user_token, &yoe->owner_token, QV_CLS_DATA, yoe->resid, &rights);
    if (!(rights & AC_READ)) rc = QV_RC_NOREAD;
  }
  if (rc == 0 && !yoe->fid) rc = QV_ASSERT();
  QV_FIBINFO meta, data;
  memset(&meta, 0, sizeof meta);
  memset(&data, 0, sizeof data);
  DA_FD* mdfd = nullptr;
  int32_t nindexes = 0;
  if (rc == 0) rc = Components(yoe->fid, &mdfd, &meta, &data, &nindexes);
  if (rc == 0) {
    QV_OPOUT* out = req->out;
    const DA_XOEHEAD* x = yoe->fid->xoehdr;
    char name[U_SNAMELEN], owner[8];
    qvop::MemberName(&yoe->memname, name);
    qvop::OwnerName(yoe->owner_token.tok, owner);
    // These are the rights of the connection's user in g, not those of the operator, which were
    // tested above.
    uint32_t rights = qvop::TableRights(yhe, g, &yoe->owner_token, yoe->resid);
    qvop::OutBegin(out, QV_OPRPL_DSNAM);
    PutBytes(out, name, U_SNAMELEN);
    Put64(out, x ? x->numobs : 0);
    Put32(out, x ? x->obslen : 0);
    Put32(out, yoe->dp.wirblksize);
    Put32(out, yoe->dp.wirblkfac);
    Put32(out, yoe->dp.dpport);
    Put32(out, yoe->dp.dpcon);
    PutBytes(out, x ? x->dstype : nullptr, 8);
    // Zeros in the place where the reply of command 47 carries the table label.
    PutBytes(out, nullptr, 40);
    PutBytes(out, owner, 8);
    Put32(out, qvacldef(rights));
    PutList(out, meta);
    Put32(out, qvkbytes(meta.filesize));
    PutList(out, data);
    Put32(out, qvkbytes(data.filesize));
    Put32(out, nindexes);
    Put32(out, qviosget(yoe));
    qvop::OutEnd(out);
    rc = out->rc;
    // Index records follow the finished table record in the same buffer, so the receiver gets the
    // table first.
    if (rc == 0 && nindexes >= 1) rc = qvshdsx(otcb, out, yoe->fid, mdfd);
  }
  FreeFib(&meta);
  FreeFib(&data);
  pthread_mutex_unlock(&yhe->yoelock);
  return rc;
}

// The next member of type "DATA    " of a listing: 0, or the status that
// ended the directory.
int32_t NextData(DA_LIB* lp, DA_DIR* dir, U_SNAME* name, char* owner) {
  // Other member types are passed over. The type is compared as eight bytes because it has no NUL,
  // and owner is refilled on every pass, so on return it belongs to the member found.
  for (;;) {
    char type[8];
    da_flags_t flags = 0;
    int32_t rc = qvrddir(lp, dir, name, type, owner, &flags);
    if (rc != 0) return rc;
    if (memcmp(type, kData, 8) == 0) return 0;
  }
}

// Command 46 under the library's locks.
int32_t qvdmdslcb(QV_OTCB*, QVDGCB* g, QV_YHEHDL* yhe, void* arg) {
  QV_OPOUT* out = static_cast<QV_OPOUT*>(arg);
  DA_LIB* lp = yhe->lib;
  if (!lp) return QV_ASSERT();
  DA_DIR* dir = nullptr;
  int32_t rc = lp->mt.opendir(lp, 0, &dir);
  if (rc != 0) return rc;
  int32_t dsno = 0;
  // Offset of the newest record, not a pointer, because the buffer may move when it grows. It is
  // still -1 only if no record was built, and that case returns before it is used.
  int64_t last = -1;
  for (;;) {
    U_SNAME name;
    PSTOKEN owner;
    memset(&owner, 0, sizeof owner);
    if (NextData(lp, dir, &name, reinterpret_cast<char*>(owner.tok)) != 0) break;
    qv_resid_t resid;
    acmmres(&name, kData, resid);
    uint32_t seen = 0;
    qvrsgtp(yhe, &g->user_token, &owner, QV_CLS_DATA, resid, &seen);
    // A member on which the connection's user has no right is left out before it takes a number,
    // so the numbers sent have no gaps: of five members with the second left out, the rest are 1
    // to 4.
    if (seen == 0) continue;
    char mname[U_SNAMELEN], oname[8];
    qvop::MemberName(&name, mname);
    qvop::OwnerName(owner.tok, oname);
    uint32_t rights = qvop::TableRights(yhe, g, &owner, resid);
    last = out->len;
    qvop::OutBegin(out, QV_OPRPL_DMPALL);
    Put32(out, 0);
    Put32(out, ++dsno);
    PutBytes(out, mname, U_SNAMELEN);
    PutBytes(out, oname, 8);
    Put32(out, qvacldef(rights));
    qvop::OutEnd(out);
    if (out->rc != 0) break;
  }
  lp->mt.closedir(lp, dir);
  // Must come before the end mark, since after a failure the last record may be incomplete.
  if (out->rc != 0) return out->rc;
  if (dsno == 0) return QV_RC_NOTABLES;
  // The end mark: the last record once more with dsno 0.
  char mark[QV_DMPLIBDSALL_LEN];
  // Copied to the stack first: PutBytes may reallocate out->buf, which would pull the source away
  // during the copy. The copy keeps the finished header with its length, so no OutBegin or OutEnd
  // is needed.
  memcpy(mark, out->buf + last, sizeof mark);
  memset(mark + sizeof(DS_HDR_REPLY) + 4, 0, 4);
  PutBytes(out, mark, sizeof mark);
  return out->rc;
}

// Command 47 under the library's locks.
int32_t qvdmdsncb(QV_OTCB* otcb, QVDGCB* g, QV_YHEHDL* yhe, void* arg) {
  DsnReq* req = static_cast<DsnReq*>(arg);
  DA_LIB* lp = yhe->lib;
  if (!lp) return QV_ASSERT();
  U_SNAME name;
  Member(req->dsname, &name);
  DA_LOCK* lid = nullptr;
  // With nolock set, lid stays null and the unlock at the end is skipped.
  if (!req->nolock) {
    int32_t ownpid = 0;
    int32_t lrc = lp->mt.lockmem(lp, &name, kData, DA_LKSHARED, DA_OMINPUT, -1, 0, &lid, &ownpid);
    if (lrc < 0) {
      // Drops an older text before qvlkerr gets the address of the pointer; qvopser prefers a text
      // found there over the general one for the code.
      free(otcb->errbuf);
      otcb->errbuf = nullptr;
      return qvlkerr(yhe, &name, DA_OMINPUT, lrc, ownpid, &otcb->errbuf);
    }
  }
  DA_OPNSTR ostr;
  memset(&ostr, 0, sizeof ostr);
  ostr.name = name;
  ostr.mode = DA_OMINPUT;
  DA_FID* fid = nullptr;
  int32_t rc = lp->mt.openfid(lp, &ostr, &fid);
  // Keeps the cleanup from closing a table that was not opened. A positive status counts as
  // success, as it does for the lock above.
  if (rc < 0) fid = nullptr;
  if (rc > 0) rc = 0;
  PSTOKEN owner;
  memset(&owner, 0, sizeof owner);
  qv_resid_t resid;
  acmmres(&name, kData, resid);
  if (rc == 0 && fid->owninfo) memcpy(owner.tok, fid->owninfo, sizeof owner.tok);
  if (rc == 0) {
    // The right can be tested only after the open, because the owner it depends on is taken from
    // the opened table. READ is required here whatever otcb->special holds.
    uint32_t rights = 0;
    qvrsgtp(yhe, &otcb->user_token, &owner, QV_CLS_DATA, resid, &rights);
    if (!(rights & AC_READ)) rc = QV_RC_NOREAD;
  }
  QV_FIBINFO meta, data;
  memset(&meta, 0, sizeof meta);
  memset(&data, 0, sizeof data);
  DA_FD* mdfd = nullptr;
  int32_t nindexes = 0;
  if (rc == 0) rc = Components(fid, &mdfd, &meta, &data, &nindexes);
  if (rc == 0) {
    QV_OPOUT* out = req->out;
    const DA_XOEHEAD* x = fid->xoehdr;
    char oname[8];
    qvop::OwnerName(owner.tok, oname);
    uint32_t rights = qvop::TableRights(yhe, g, &owner, resid);
    int32_t llen = x ? x->label.len : 0;
    if (llen < 0) llen = 0;
    if (llen > 40) llen = 40;
    qvop::OutBegin(out, QV_OPRPL_DMPNAM);
    // The name goes back exactly as it was requested, all U_SNAMELEN characters.
    PutBytes(out, req->dsname, U_SNAMELEN);
    Put64(out, x ? x->numobs : 0);
    Put32(out, x ? x->obslen : 0);
    PutBytes(out, x ? x->dstype : nullptr, 8);
    qvop::PutPadded(out, x ? x->label.text : nullptr, llen, 40);
    PutBytes(out, oname, 8);
    Put32(out, qvacldef(rights));
    PutList(out, meta);
    Put32(out, qvkbytes(meta.filesize));
    PutList(out, data);
    Put32(out, qvkbytes(data.filesize));
    Put32(out, nindexes);
    qvop::OutEnd(out);
    rc = out->rc;
    if (rc == 0 && nindexes >= 1) rc = qvshdsx(otcb, out, fid, mdfd);
  }
  FreeFib(&meta);
  FreeFib(&data);
  // Close first, then unlock, so the table is not open here without its member lock.
  if (fid) fid->head.mt.closefid(fid);
  if (lid) lp->mt.unlockmem(lp, lid, DA_LKSHARED, DA_OMINPUT, -1);
  return rc;
}

}  // namespace

extern "C" {

int32_t qvshfib(DA_FD* mdfd, int64_t fiboff, QV_FIBINFO* info) {
  // Overwrites info without freeing, so it must not own a list on entry. After a failure it is all
  // zero.
  memset(info, 0, sizeof *info);
  DA_FIB* fib = nullptr;
  int32_t fibsize = 0;
  int32_t rc = dardfib(mdfd, 0, fiboff, &fib, &fibsize);
  if (rc != 0) return rc;
  int32_t n = fib->numpde;
  // Each path at most DA_MAXPATH - 1 characters and a ":" or the NUL.
  int64_t room = (int64_t)(n > 0 ? n : 1) * DA_MAXPATH;
  // With n partitions there are n - 1 colons and one NUL, so n times DA_MAXPATH is exactly enough
  // for paths of full length. For n = 0 one path's room is still taken, because joined[0] is
  // written in any case.
  char* joined = static_cast<char*>(malloc((size_t)room));
  if (!joined) {
    free(fib);
    return QV_RC_NOMEM;
  }
  int64_t len = 0;
  joined[0] = '\0';
  for (int32_t i = 0; i < n; ++i) {
    char path[DA_MAXPATH];
    int32_t plen = dapdefn(mdfd, fib, i, path);
    if (plen < 0 || plen >= DA_MAXPATH) {
      rc = DA_ASSERT();
      break;
    }
    // "/d1/a" and "/d2/b" become "/d1/a:/d2/b" with len 5 + 1 + 5 = 11.
    if (i > 0) joined[len++] = ':';
    memcpy(joined + len, path, (size_t)plen);
    len += plen;
    joined[len] = '\0';
    struct stat sb;
    // A partition whose file is not found stays in the list but adds nothing to the size.
    if (dastatf(path, &sb) == DA_RC_EXISTS) info->filesize += (int64_t)sb.st_size;
  }
  free(fib);
  if (rc != 0) {
    free(joined);
    memset(info, 0, sizeof *info);
    return rc;
  }
  info->npart = n;
  info->pslen = (int32_t)len;
  // Ownership passes to the caller, who releases it with free.
  info->partspec = joined;
  return 0;
}

// Handler of command 44. The request body is an 8 character libref followed by the member name;
// qvoplib finds the library and runs qvshdsncb under its locks, and the reply is sent only after
// those locks are released.
int32_t qvshdsn(QV_OTCB* otcb) {
  const char* body;
  if (!qvop::Body(otcb, 8 + U_SNAMELEN, &body)) return QV_RC_NOBODY;
  QV_OPOUT out;
  qvop::OutInit(&out);
  DsnReq req = {&out, body + 8, 0};
  char libref[8];
  memcpy(libref, body, 8);
  int32_t rc = qvoplib(otcb, libref, qvshdsncb, &req);
  // Sent even when rc is not 0, so records finished before a failure reach the operator ahead of
  // the error reply. The callback's code wins over the send status.
  int32_t src = qvop::OutSend(otcb, &out);
  qvop::OutFree(&out);
  return rc != 0 ? rc : src;
}

int32_t qvdmdsl(QV_OTCB* otcb) {
  const char* body;
  if (!qvop::Body(otcb, 8, &body)) return QV_RC_NOBODY;
  QV_OPOUT out;
  qvop::OutInit(&out);
  char libref[8];
  memcpy(libref, body, 8);
  int32_t rc = qvoplib(otcb, libref, qvdmdslcb, &out);
  int32_t src = qvop::OutSend(otcb, &out);
  qvop::OutFree(&out);
  return rc != 0 ? rc : src;
}

int32_t qvdmdsn(QV_OTCB* otcb) {
  const char* body;
  if (!qvop::Body(otcb, 8 + U_SNAMELEN + 4, &body)) return QV_RC_NOBODY;
  QV_OPOUT out;
  qvop::OutInit(&out);
  // The lock choice follows the name as a big-endian number, at offset 40 of the body for a 32
  // character name.
  DsnReq req = {&out, body + 8, qvop::GetBE32(body + 8 + U_SNAMELEN)};
  char libref[8];
  memcpy(libref, body, 8);
  int32_t rc = qvoplib(otcb, libref, qvdmdsncb, &req);
  int32_t src = qvop::OutSend(otcb, &out);
  qvop::OutFree(&out);
  return rc != 0 ? rc : src;
}

}  // extern "C"
