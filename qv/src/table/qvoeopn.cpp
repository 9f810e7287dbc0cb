// The open request (8): the decoding of its body, the open table it builds
// (qvyoeopen: modes, rights, access rules, member locks, the storage open,
// generations and ranges, encodings, transcoding), the data listening
// socket, and the reply sequence that describes the table: the table
// reply, the client's go-ahead byte, then one reply per visible column,
// per index, per generation slot and per access-list user.
//
// Safety rules of this open (each one a choice against the bare protocol):
//   - every variable length of the body is checked against its field and
//     against the bytes received before anything is allocated or locked
//     (0x80000344); member names and types go through table storage's name
//     validator (0x80000220);
//   - an effective user other than the connection's is accepted only when
//     the connection's own user holds the CONTROL right on the table (on
//     the library for a new table); both users are audited;
//   - access rules of the request are applied only after the rights check
//     and the storage open, and only by the owner or a holder of CONTROL;
//   - a codec name must be letters and digits and name a built-in codec or
//     an installed plug-in before storage sees it;
//   - a table that keeps its key is opened only with that key (checked
//     here), and the stored key never goes to the client;
//   - the handle is listed in its library only when it is complete, and a
//     failure frees it (a table that this open created is deleted).
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "acl.h"
#include "dacl.h"
#include "dacodec.h"
#include "dacol.h"
#include "daidx.h"
#include "dalib.h"
#include "dalk.h"
#include "damem.h"
#include "darc.h"
#include "darcmeta.h"
#include "datbl.h"
#include "davb.h"
#include "hs.h"
#include "hscmp.h"
#include "hsnum.h"
#include "qvaudit.h"
#include "qvlib.h"
#include "qvmeth.h"
#include "qvoper.h"
#include "qvsock.h"
#include "qvtbl.h"
#include "qvtrace.h"
#include "sr.h"
#include "zstr.h"

namespace {

// Statuses of the open.
constexpr int32_t kRcAclWarn = 0x301;
constexpr int32_t kRcAclPersist = 0x30d;
constexpr int32_t kRcGenWarn = 0x310;
constexpr int32_t kRcEncWarn = 0x396;

// Reply ids.
constexpr int32_t kReplyTable = 6;
constexpr int32_t kReplyColumn = 7;
constexpr int32_t kReplyIndex = 37;
constexpr int32_t kReplyAcl = 38;
constexpr int32_t kReplyGen = 103;

// Field limits of the body.
constexpr int32_t kLabelMax = 256;
constexpr int32_t kXlateNameMax = 8;
constexpr int32_t kXlateMax = 256;
constexpr int32_t kKeyMax = 40;

// Open-mode bits.
constexpr int32_t kOmInput = 0x1;
constexpr int32_t kOmOutput = 0x2;
constexpr int32_t kOmUpdate = 0x4;
constexpr int32_t kOmUtil = 0x8;
constexpr int32_t kOmRowLocks = 0x78000;

// Handle flags.
constexpr int32_t kFlAsync = 0x2;
constexpr int32_t kFlNoIndex = 0x10;
constexpr int32_t kFlIdxDamage = 0x20;
constexpr int32_t kFlWasCreate = 0x200;
constexpr int32_t kFlReplacesPw = 0x2000000;
constexpr int32_t kFlNoByIndex = 0x4000000;

// ------------------------------------------------------------ decoding
// A reader of the body: every take is checked against what is left.
class Reader {
 public:
  Reader(const char* p, int32_t n) : p_(p), left_(n) {}
  bool Bytes(void* out, int32_t n) {
    if (n < 0 || n > left_) return false;
    if (n > 0) memcpy(out, p_, (size_t)n);
    p_ += n;
    left_ -= n;
    return true;
  }
  bool I32(int32_t* v) {
    unsigned char b[4];
    if (!Bytes(b, 4)) return false;
    *v = (int32_t)((uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3]);
    return true;
  }
  bool I64(int64_t* v) {
    unsigned char b[8];
    if (!Bytes(b, 8)) return false;
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u = u << 8 | b[i];
    *v = (int64_t)u;
    return true;
  }
  bool Dbl(double* v) {
    int64_t u;
    if (!I64(&u)) return false;
    memcpy(v, &u, 8);
    return true;
  }
  // A counted field: its length within 0..max and within the body.
  bool Counted(int32_t* len, const char** text, int32_t max) {
    if (!I32(len) || *len < 0 || *len > max || *len > left_) return false;
    *text = *len > 0 ? p_ : nullptr;
    p_ += *len;
    left_ -= *len;
    return true;
  }

 private:
  const char* p_;
  int32_t left_;
};

bool DecodeOpen(const char* body, int32_t len, DS_YOEOPEN* r) {
  Reader c(body, len);
  bool ok = c.I32(&r->libid) && c.Bytes(r->memname, 32) && c.Bytes(r->memtype, 8) && c.I32(&r->opnmode) &&
            c.I32(&r->sysid) && c.I32(&r->blocksize) && c.Bytes(r->type, 8) &&
            c.Counted(&r->labell, &r->label, kLabelMax) && c.Bytes(r->user, 8) && c.Dbl(&r->cdate) &&
            c.Dbl(&r->mdate) && c.I32(&r->bufno) && c.I32(&r->segsize) && c.I32(&r->async) && c.I32(&r->sorttype) &&
            c.I32(&r->ioblocksize) && c.I32(&r->compress) && c.I32(&r->memmap) &&
            c.Counted(&r->xlatenl, &r->xlaten, kXlateNameMax);
  const char* xlate1 = nullptr;
  ok = ok && c.Counted(&r->xlate1l, &xlate1, kXlateMax) && c.I32(&r->afunix) && c.I32(&r->acldef) &&
       c.Counted(&r->acllen, &r->acllist, len) && c.I32(&r->verbose) && c.I32(&r->noindex) && c.I32(&r->noequals) &&
       c.I64(&r->firstobs) && c.I64(&r->lastobs) && c.I32(&r->ranktype) && c.Bytes(r->lang, 4) && c.I32(&r->ltype) &&
       c.I32(&r->taskid) && c.I32(&r->uniqsave) && c.I32(&r->nobyindex) && c.I32(&r->spare3) &&
       c.Bytes(r->diskcomp, 8) && c.I32(&r->ekeylen) && c.Bytes(r->ekey, kKeyMax) && c.I32(&r->whflag) &&
       c.I32(&r->compfree) && c.Bytes(r->sysname, 8) && c.I64(&r->datasize) && c.I32(&r->whthreads) &&
       c.I32(&r->wheval2) && c.I32(&r->wheval1) && c.Bytes(r->effuser, 8) && c.Bytes(r->effgrp, 8) &&
       c.I32(&r->maxsegratio) && c.I32(&r->gennum) && c.I32(&r->genmax) && c.Dbl(&r->gentime) &&
       c.Bytes(r->dsreqv, 40) && c.I32(&r->rangecnt) && c.I32(&r->encoding_cei) && c.I64(&r->sortsize);
  r->xlate1 = reinterpret_cast<const unsigned char*>(xlate1);
  return ok && r->ekeylen >= 0 && r->ekeylen <= kKeyMax;
}

}  // namespace

namespace {

// Whether a double from the wire is a NaN (a missing value), told by its
// bits: an ordered comparison of a NaN would trap.
bool NaNBits(double d) {
  uint64_t u;
  memcpy(&u, &d, 8);
  return (u & 0x7ff0000000000000ull) == 0x7ff0000000000000ull && (u & 0x000fffffffffffffull) != 0;
}

// ------------------------------------------------------------ small helpers
bool Blank(const char* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] != ' ' && p[i] != '\0') return false;
  return true;
}

void Pad(char* dst, int n, const char* src, int len) {
  memset(dst, ' ', (size_t)n);
  if (len > n) len = n;
  if (len > 0) memcpy(dst, src, (size_t)len);
}

int NameLen(const U_SNAME& n) { return n.len < 0 ? 0 : (n.len > (int)sizeof n.name ? (int)sizeof n.name : n.len); }

// The 8-character user name of a token, blank padded (blanks when it
// does not decipher).
void UserName(const PSTOKEN* tok, char* out8) {
  memset(out8, ' ', 8);
  char u[8];
  if (acupdcr(tok, u) == 0) memcpy(out8, u, 8);
}

void GroupName(const PSTOKEN* tok, char* out8) {
  memset(out8, ' ', 8);
  char g[8];
  if (acupdcg(tok, g) == 0) memcpy(out8, g, 8);
}

// Whether two tokens name the same user (both decipher, names equal).
bool SameUser(const PSTOKEN* a, const PSTOKEN* b) {
  char ua[8], ub[8];
  return acupdcr(a, ua) == 0 && acupdcr(b, ub) == 0 && memcmp(ua, ub, 8) == 0;
}

bool AllZero(const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

// ------------------------------------------------------------ codecs
const char* const kBuiltinCodecs[] = {"DEFAULT", "RYXORLC2", "RYXORLLC", "RYXOCRYP", "RYXOLZWC"};

// The codec name of a new table after the key rules: a name that does not
// begin with a letter becomes "DEFAULT " when a key is given, "ZUL     "
// keeps the key with the table.  *keepkey tells the latter.
void ResolveCodec(const DS_YOEOPEN* r, char* out8, bool* keepkey) {
  memcpy(out8, r->diskcomp, 8);
  *keepkey = false;
  if (r->ekeylen > 0) {
    if (!isalpha((unsigned char)out8[0])) memcpy(out8, "DEFAULT ", 8);
    if (memcmp(out8, "ZUL     ", 8) == 0) {
      *keepkey = true;
      memcpy(out8, "DEFAULT ", 8);
    }
  }
}

// A codec the client may name: letters and digits up to blanks, and a
// built-in codec or a plug-in installed in RYXO_LIBRARY_PATH.  0 or
// 0x80000242.
int32_t CheckCodec(const char* name8) {
  int n = 0;
  while (n < 8 && name8[n] != ' ' && name8[n] != '\0') ++n;
  for (int i = 0; i < n; ++i)
    if (!isalnum((unsigned char)name8[i])) return DA_RC_XCLOAD;
  if (!Blank(name8 + n, 8 - n) || n == 0) return DA_RC_XCLOAD;
  char upper[9] = {}, lower[9] = {};
  for (int i = 0; i < n; ++i) {
    upper[i] = (char)toupper((unsigned char)name8[i]);
    lower[i] = (char)tolower((unsigned char)name8[i]);
  }
  for (const char* b : kBuiltinCodecs)
    if (strcmp(upper, b) == 0) return 0;
  const char* dir = getenv("RYXO_LIBRARY_PATH");
  if (!dir || !*dir) return DA_RC_XCLOAD;
  char path[PATH_MAX];
  int len = snprintf(path, sizeof path, "%s/%s.so", dir, lower);
  struct stat sb;
  if (len < 0 || len >= (int)sizeof path || stat(path, &sb) != 0 || !S_ISREG(sb.st_mode)) return DA_RC_XCLOAD;
  return 0;
}

// A table that keeps its key opens only with that key.  0 or 0x80000240.
int32_t CheckKey(DA_FID* fid, const DS_YOEOPEN* r) {
  DA_XOEHEAD* x = fid->xoehdr;
  if (!(x->flags & DA_XOE_KEPTKEY)) return 0;
  char kept[DA_XCKEYLEN], given[DA_XCKEYLEN];
  if (r->ekeylen < 1 || daxcunkeep(x->zulpw, x->credate, kept) != 0) return DA_RC_BADKEY;
  Pad(given, DA_XCKEYLEN, r->ekey, r->ekeylen);
  unsigned diff = 0;
  for (int i = 0; i < DA_XCKEYLEN; ++i) diff |= (unsigned char)(kept[i] ^ given[i]);
  memset(kept, 0, sizeof kept);
  memset(given, 0, sizeof given);
  return diff == 0 ? 0 : DA_RC_BADKEY;
}

// ------------------------------------------------------------ the handle
// Lists the handle in its library and raises the counts; the caller holds
// yoelock.
void ListLocked(QV_YOEHDL* yoe) {
  if (yoe->list.next != &yoe->list) return;
  hslinstail(&yoe->yhe->yoelist, &yoe->list);
  ++yoe->yhe->numyoe;
  ++yoe->gcb->numyoe;
}

// Frees a handle after a failure (a table this open created is deleted):
// listed first, so that the release takes it out of the counts it entered,
// then released under yoelock.  Returns rc.
int32_t Drop(QV_YOEHDL* yoe, int32_t rc) {
  QV_YHEHDL* yhe = yoe->yhe;
  pthread_mutex_lock(&yhe->yoelock);
  ListLocked(yoe);
  memset(yoe->ostr.encrypt_key, 0, sizeof yoe->ostr.encrypt_key);
  qvfryoe(yoe, (yoe->flags & QV_YOE_OPNNAME) ? QV_DISP_DISCARD : 0);
  pthread_mutex_unlock(&yhe->yoelock);
  return rc;
}

// The access-rule updates of a non-input open, by the owner or a holder
// of CONTROL, after the table is open: 0 or the warning 0x301 with its
// auxiliary status in *aux.
int32_t UpdateRules(QV_YOEHDL* yoe, const DS_YOEOPEN* r, int32_t cls, int32_t* aux) {
  QV_YHEHDL* yhe = yoe->yhe;
  QVDGCB* gcb = yoe->gcb;
  bool may = SameUser(yoe->usertokp, &yoe->owner_token) || (yoe->perms & 0x8) || (gcb->special & 0x4);
  if (!may || !yhe->acl) {
    *aux = !may ? QV_RC_ACLOWNER : (int32_t)0x80000318;
    return kRcAclWarn;
  }
  int32_t rc = acrsapd(yhe->acl, yoe->usertokp, &yoe->owner_token, acrclass((qv_clsflag_t)cls), yoe->resid,
                       (uint32_t)r->acldef, 0);
  if (rc != 0) {
    hsprint("ACL universal update failed: Member=%.*s Reason=%s\n", NameLen(yoe->memname), yoe->memname.name,
            hsstrer(rc));
    *aux = rc == AC_RC_PERSIST ? kRcAclPersist : rc;
    return kRcAclWarn;
  }
  if (r->acllen != 0) {
    char res[32];
    Pad(res, 32, yoe->memname.name, NameLen(yoe->memname));
    QV_ACLPB pb;
    pb.acl = yhe->acl;
    pb.dsowner = &yoe->owner_token;
    pb.dsuser = yoe->usertokp;
    pb.numres = 1;
    pb.resources = res;
    pb.cflags = 0;
    rc = qvpracl(r->acllist, r->acllen, qvupacl, &pb);
    if (rc != 0) {
      hsprint("ACLLIST update failed: Member=%.*s Reason=%s\n", NameLen(yoe->memname), yoe->memname.name, hsstrer(rc));
      *aux = rc == AC_RC_PERSIST ? kRcAclPersist : rc;
      return kRcAclWarn;
    }
  }
  return 0;
}

// The right a mode needs and the refusal: the first mode bit set, in the
// order input, output, update, utility.
void ModeRight(int32_t opnmode, uint32_t* need, int32_t* refuse) {
  if (opnmode & kOmInput) {
    *need = 0x1;
    *refuse = QV_RC_NOREAD;
  } else if (opnmode & kOmOutput) {
    *need = 0x4;
    *refuse = QV_RC_NOALTERREPL;
  } else if (opnmode & kOmUpdate) {
    *need = 0x2;
    *refuse = QV_RC_NOTBLWRITE;
  } else if (opnmode & kOmUtil) {
    *need = 0x4;
    *refuse = QV_RC_NOALTERUTIL;
  } else {
    *need = 0;
    *refuse = QV_RC_NOOPENMODE;
  }
}

}  // namespace

extern "C" {

uint32_t qvoermask(uint32_t r) {
  uint32_t m = 0;
  m |= (r & 0x1) ? 0x1 : 0x8;
  m |= (r & 0x2) ? 0x2 : 0x10;
  m |= (r & 0x4) ? 0x4 : 0x20;
  m |= (r & 0x8) ? 0x40 : 0x80;
  if (r & 0x40) m |= 0x10000;
  return m;
}

int32_t qvv1bitmaps(QV_YOEHDL* yoe) {
  DA_FID* fid = yoe->fid;
  int32_t n = fid->xoehdr->nindexes;
  if (n <= 0 || !fid->indexes || !fid->head.mt.queryicb) return 0;
  for (int32_t i = 0; i < n; ++i) {
    DA_KEYSTR* key = nullptr;
    if (fid->head.mt.queryicb(fid, &fid->indexes[i], &key) == 0 && key && (key->keyflags & 0x8)) return 1;
  }
  return 0;
}

int32_t qvyoeopen(QV_YHEHDL* yhe, DS_YOEOPEN* req, QV_YOEHDL** newyoe, char** errbuf) {
  *newyoe = nullptr;
  QVDGCB* gcb = yhe->gcb;
  DA_LIB* lib = yhe->lib;
  int32_t opnmode = req->opnmode;
  bool create = (opnmode & kOmOutput) && !(opnmode & kOmInput);

  // Steps that need nothing allocated: modes, names, sizes, codecs.
  if (opnmode & kOmUpdate)
    opnmode |= 0x20;
  else if (!(opnmode & 0x60))
    opnmode |= 0x40;
  U_SNAME memname;
  memset(&memname, 0, sizeof memname);
  memname.len = (int16_t)zstrip(req->memname, 32);
  memcpy(memname.name, req->memname, (size_t)memname.len);
  char lname[33], ltype[9];
  if (memname.len < 1 || damemnam(&memname, lname) < 0 || damemtyp(req->memtype, ltype) < 0 ||
      memchr(req->memname, '\0', 32) != nullptr)
    return DA_RC_INVALID;
  if (create && (yhe->flags & QV_YHE_BACKUP) && req->ekeylen > 0) return QV_RC_BACKUPKEY;
  if (req->datasize < 0) return QV_RC_BADPART;
  char diskcomp[8];
  bool keepkey = false;
  ResolveCodec(req, diskcomp, &keepkey);
  if (create && isalpha((unsigned char)diskcomp[0])) {
    int32_t crc = CheckCodec(diskcomp);
    if (crc != 0) {
      hsprint("Codec %.8s refused for %.*s: not an installed codec\n", diskcomp, NameLen(memname), memname.name);
      return crc;
    }
  }
  if (create) {
    if (req->genmax > 0 && (NaNBits(req->gentime) || req->gentime <= 0)) return QV_RC_GENTIME;
    if (req->genmax > 0 && req->genmax > gcb->maxgennum) return QV_RC_GENMAX;
    if (req->gennum == -1111) return QV_RC_BADMODE;
    if (yhe->encoding < 0) return HS_RC_NLSENC;
  }
  if (!(QVDRECORD && (opnmode & kOmUpdate) && (opnmode & 0x200))) opnmode &= ~kOmRowLocks;
  if (!(opnmode & (kOmInput | kOmOutput | kOmUpdate | kOmUtil))) return QV_RC_NOOPENMODE;

  // The handle, registered but not listed yet.
  QV_YOEHDL* yoe = static_cast<QV_YOEHDL*>(calloc(1, sizeof(QV_YOEHDL)));
  if (!yoe) return QV_RC_NOMEM;
  hslinit(&yoe->list);
  hslinit(&yoe->wr.ixs);
  yoe->dp.dplisten = yoe->dp.dpcon = -1;
  int32_t rc = osmadd(gcb->osm, yoe, QV_OSM_YOE, &yoe->objid);
  if (rc != 0) {
    free(yoe);
    return rc;
  }
  yoe->gcb = gcb;
  yoe->yhe = yhe;
  yoe->lib = lib;
  yoe->varnum = -1;
  pthread_mutex_init(&yoe->dp.dplock, nullptr);
  pthread_mutex_init(&yoe->wh.whlock, nullptr);
  pthread_mutex_init(&yoe->wh.sharelock, nullptr);

  // The request's settings.
  yoe->memname = memname;
  memcpy(yoe->memtype, req->memtype, 8);
  yoe->opnmode = opnmode;
  yoe->rd.curobs = 1;
  // The wire block the client asks for, kept to the largest buffer of a
  // connection: a block of rows (with their numbers) must fit an int and
  // memory; the table reply tells the client the block it gets.
  yoe->dp.netpsize = req->blocksize > QV_BUFSIZE_MAX ? QV_BUFSIZE_MAX : req->blocksize;
  yoe->rd.bufno = req->bufno == 0 ? 1 : req->bufno;
  if (req->async) yoe->flags |= kFlAsync;
  yoe->dp.wircompfp = req->compress == 1 ? hsrcmp1 : nullptr;
  yoe->rd.memmap = (!(lib->flags & DA_LIBF_NOTUFS) && gcb->allowmmap) ? req->memmap : QV_MMAPNEVER;
  yoe->sorttype = req->sorttype;
  if (req->noindex) yoe->flags |= kFlNoIndex;
  if (req->nobyindex) yoe->flags |= kFlNoByIndex;
  yoe->rd.firstobs = req->firstobs == 0 ? 1 : req->firstobs;
  if (req->lastobs != 0) yoe->rd.lastobs = req->lastobs;
  acmmres(&yoe->memname, yoe->memtype, yoe->resid);
  int32_t cls = qvrsclass(yoe->memtype);
  yoe->tid = QVDRECORD ? gcb->gcbid : req->taskid;
  yoe->wr.dupmode = req->uniqsave;
  yoe->wh.whoflags = req->whflag;
  int32_t maxwh = gcb->maxwhthreads > 0 ? gcb->maxwhthreads : 1;
  yoe->wh.whthreads = req->whthreads <= 0 || req->whthreads > maxwh ? maxwh : req->whthreads;
  yoe->wh.ev1method = req->wheval1;
  yoe->wh.ev2method = req->wheval2;
  yoe->wr.ixthreads = yoe->wh.whthreads;
  yoe->wr.plthreads = req->whthreads;
  yoe->wr.plnumbuf = req->bufno;
  yoe->rd.sortsize = req->sortsize > 0 && (uint64_t)req->sortsize < (uint64_t)srmemsize() ? req->sortsize : 0;
  if (!gcb->nlstranscode) yoe->flags |= QV_YOE_NOTRANS;

  // The effective user: a different user named by the request.
  yoe->usertokp = &gcb->user_token;
  bool effective = false;
  if (!(gcb->special & 0x4) && !Blank(req->effuser, 8)) {
    char u[9] = {}, g[9] = {};
    memcpy(u, req->effuser, 8);
    memcpy(g, req->effgrp, 8);
    if (acupncr(u, Blank(g, 8) ? nullptr : g, &yoe->eff_user) != 0) return Drop(yoe, (int32_t)0x8000000f);
    if (!SameUser(&yoe->eff_user, &gcb->user_token)) {
      yoe->usertokp = &yoe->eff_user;
      effective = true;
    }
  }
  if (yoe->opnmode & 0x2000) yoe->opnmode |= 0x4000;
  if (!(yoe->opnmode & kOmInput)) yoe->opnmode &= ~0x2000;
  opnmode = yoe->opnmode;

  // Existence and owner.
  PSTOKEN owner;
  memset(&owner, 0, sizeof owner);
  int32_t version = 0;
  char password[DA_MEMPWLEN];
  int32_t pwlen = 0;
  memset(password, 0, sizeof password);
  int32_t xrc =
      qvexist2(lib, &yoe->memname, yoe->memtype, reinterpret_cast<char*>(owner.tok), &version, password, &pwlen);
  bool exists = xrc == 0;
  if (xrc == DA_RC_NOTFOUND) {
    owner = *yoe->usertokp;
    if (opnmode & kOmInput) return Drop(yoe, DA_RC_NOTFOUND);
  } else if (xrc != 0) {
    return Drop(yoe, xrc);
  }
  yoe->owner_token = owner;
  bool newtable = create && !exists;

  // Rights.
  uint32_t need = 0;
  int32_t refuse = 0;
  char libres[AC_RESIDLEN] = {};
  PSTOKEN libowner;
  memset(&libowner, 0, sizeof libowner);
  if (lib->owninfo) memcpy(libowner.tok, lib->owninfo, sizeof libowner.tok);
  acmmres(&QVDLIBRES, "DATA    ", libres);
  // Acting for another user needs the connection's own CONTROL right on
  // the table (on the library for a new table).
  if (effective) {
    uint32_t own = 0;
    const char* res = newtable ? libres : yoe->resid;
    const PSTOKEN* resowner = newtable ? &libowner : &owner;
    int32_t orc = AC_RC_NOENTRY;
    if (newtable && AllZero(libowner.tok, sizeof libowner.tok))
      own = 15;
    else
      orc = qvrsgtp(yhe, &gcb->user_token, resowner, newtable ? 1 : cls, res, &own);
    qvaudit(yhe, res, &gcb->user_token, resowner, 8, opnmode, orc, 0x8, own);
    if (!(own & 0x8)) return Drop(yoe, QV_RC_NOACTAS);
  }

  if (!newtable) {
    ModeRight(opnmode, &need, &refuse);
    yoe->aclrc = qvrsgtp(yhe, yoe->usertokp, &owner, cls, yoe->resid, &yoe->perms);
    qvaudit(yhe, yoe->resid, yoe->usertokp, &owner, 8, opnmode, yoe->aclrc, need, yoe->perms);
    if (need == 0 || !(yoe->perms & need)) return Drop(yoe, refuse);
    if ((opnmode & (kOmInput | kOmOutput)) == kOmOutput) {
      da_flags_t mflags = 0;
      rc = qvexist3(lib, &yoe->memname, yoe->memtype, nullptr, nullptr, &mflags);
      if (rc != 0) return Drop(yoe, rc);
      if (mflags & 0x10) return Drop(yoe, QV_RC_NOALTERREPL);
    }
  } else {
    if (AllZero(libowner.tok, sizeof libowner.tok)) {
      yoe->aclrc = AC_RC_NOENTRY;
      yoe->perms = 15;
    } else {
      yoe->aclrc = qvrsgtp(yhe, yoe->usertokp, &libowner, 1, libres, &yoe->perms);
    }
    bool inherit = (yhe->flags & QV_YHE_ACLINHERIT) != 0;
    need = inherit ? 0x4 : 0x2;
    qvaudit(yhe, yoe->resid, yoe->usertokp, &owner, 8, opnmode, yoe->aclrc, need, yoe->perms);
    if (!(yoe->perms & need)) return Drop(yoe, inherit ? QV_RC_NOLIBALTER : QV_RC_NOLIBWRITE);
  }
  // The open request of storage.
  DA_OPNSTR* o = &yoe->ostr;
  memcpy(o->dstype, req->type, 8);
  o->sysid = req->sysid;
  if (opnmode & kOmInput)
    o->mode = DA_OMINPUT;
  else if (opnmode & kOmOutput)
    o->mode = DA_OMOUTPUT;
  else if (opnmode & kOmUtil)
    o->mode = DA_OMUTIL;
  else
    o->mode = DA_OMUPDATE;
  o->lklev = (opnmode & 0x200) ? DA_LKSHARED : DA_LKMEMBER;
  if (opnmode & 0x20) o->flags |= 0x4;
  if (opnmode & 0x40) o->flags |= 0x8;
  if (opnmode & 0x80) o->flags |= 0x1;
  if (yoe->rd.memmap == QV_MMAPALL) o->flags |= DA_OF_MMAP;
  o->dsorg = DA_ORGREAD;
  // The storage block the client asks for, kept to the largest buffer of a
  // connection: every cursor and sort buffer of the open is made of blocks
  // of this size.  A negative size asks for the default, as 0 does.
  o->blocksize = req->ioblocksize < 0 ? 0 : (req->ioblocksize > QV_BUFSIZE_MAX ? QV_BUFSIZE_MAX : req->ioblocksize);
  if (opnmode & 0x4000000) o->flags |= DA_OF_DYNAMIC;

  // Generations and ranges.
  int32_t genwarn = 0;
  if (!create) {
    if (req->gennum < -999) {
      // A missing date asks for the newest generation, as 0 does.
      o->gendate = NaNBits(req->gentime) ? 0 : req->gentime;
      if (req->genmax > 0) genwarn = kRcGenWarn;
    } else if (req->gennum <= 999) {
      o->flags |= CD_OF_RELGEN;
      o->gennum_max = req->gennum;
    } else {
      o->flags |= CD_OF_ABSGEN;
      o->gennum_max = req->gennum == 0x7fffffff ? req->gennum : req->gennum - 999;
    }
  } else {
    if (opnmode & 0x100000) o->flags |= DA_OF_F800000;
    o->encoding_cei = req->encoding_cei != 0 ? req->encoding_cei : yhe->encoding;
    memcpy(o->locale, yhe->locale, sizeof o->locale);
    if (req->genmax < 1 && req->rangecnt > 0) {
      o->rangesize = req->rangecnt;
      yoe->numranges = req->rangecnt;
      o->gennum_max = req->rangecnt;
      o->gendate = 0;
      o->flags |= DA_OF_CLUSTER;
    } else if (req->genmax >= 1) {
      o->gendate = req->gentime;
      o->gennum_max = req->genmax;
      o->flags |= DA_OF_CLUSTER | ((opnmode & 0x800000) ? CD_OF_YEAR : CD_OF_MONTH);
    }
  }
  int32_t seg = req->segsize == 0 ? 4096 : req->segsize;
  seg = seg / 32 * 32;
  o->idxsegsize = seg < 32 ? 32 : seg;
  Pad(o->who_created, 8, gcb->user, (int)strnlen(gcb->user, 8));
  memcpy(o->who_modified, o->who_created, 8);
  // A missing (NaN) date of the client is 0, as a client without dates
  // sends: storage compares the dates it is given.
  o->credate = NaNBits(req->cdate) ? 0 : req->cdate;
  o->moddate = NaNBits(req->mdate) ? 0 : req->mdate;
  // An open that may change rows, from a client that gives no date, is
  // stamped with the server's time: what is derived from the table (a
  // materialized view) compares this date and must see the change.
  if (o->moddate <= 0 && o->mode != DA_OMINPUT) o->moddate = hsdttme();
  o->label.len = (int16_t)req->labell;
  if (req->labell > 0) memcpy(o->label.text, req->label, (size_t)req->labell);
  memcpy(o->owner_token, owner.tok, DA_TOKENLEN);
  memcpy(o->diskcomp, diskcomp, 8);
  if (req->ekeylen > 0) {
    o->keylen = req->ekeylen;
    memcpy(o->encrypt_key, req->ekey, (size_t)req->ekeylen);
    if (keepkey) o->flags |= DA_OF_KEEPKEY;
  }
  if (!create) {
    if (opnmode & 0x400000) o->flags |= DA_OF_REQKEY;
  } else {
    if (isalpha((unsigned char)diskcomp[0])) o->flags |= req->ekeylen > 0 ? DA_OF_ENCRYPT : DA_OF_COMPRESS;
    if (yhe->flags & QV_YHE_BACKUP) o->flags |= DA_OF_F10000;
    if (gcb->randomplacedpf == -1) {
      if (o->flags & DA_OF_CLUSTER) o->flags |= DA_OF_RANDPATH;
    } else if (gcb->randomplacedpf != 0) {
      o->flags |= DA_OF_RANDPATH;
    }
    if (yhe->flags & QV_YHE_CLIENTCE) o->flags |= DA_OF_F20000000;
    if (opnmode & 0x8000000) o->reuse = DA_ADDAVAIL;
  }
  o->blockgrow = req->compfree;
  memcpy(o->ds_version, "4.50\0\0\0\0", 8);
  memcpy(o->ds_version_comp, " 05JUL06", 8);
  memcpy(o->client_sysname, req->sysname, 8);
  memcpy(o->server_sysname, "RIZ-OVEV", 8);
  o->partsize = req->datasize;
  if (o->partsize > 0 && o->partsize < gcb->minpartsize) o->partsize = gcb->minpartsize;
  if (gcb->transfersize > 0 && !(opnmode & 0x2000000)) {
    o->transfersize = gcb->transfersize;
    o->transferquantum = gcb->transferquantum;
  }

  // Member locks.
  int32_t ownpid = 0;
  rc = qvismlock(yhe, &yoe->memname, yoe->memtype, &ownpid, nullptr);
  if (rc != 0) return Drop(yoe, qvlkerr(yhe, &yoe->memname, o->mode, rc, ownpid, errbuf));
  if (QVDRECORD &&
      (((opnmode & kOmUpdate) && o->lklev == DA_LKMEMBER && !gcb->allowmemlock) || (o->flags & DA_OF_DYNAMIC)))
    return Drop(yoe, QV_RC_MEMLOCKED);
  ownpid = 0;
  rc = lib->mt.lockmem(lib, &yoe->memname, yoe->memtype, o->lklev, o->mode, yoe->tid, o->flags & DA_OF_DYNAMIC,
                       &yoe->lid, &ownpid);
  if (rc != 0) {
    yoe->lid = nullptr;
    return Drop(yoe, qvlkerr(yhe, &yoe->memname, o->mode, rc, ownpid, errbuf));
  }
  yoe->lklev = o->lklev;
  yoe->lkmode = o->mode;
  if (o->flags & DA_OF_DYNAMIC) o->lcb = yoe->lid;
  if ((yoe->wh.whoflags & 2) && !gcb->whereLog) gcb->whereLog = tmpfile();

  // The storage open.
  int32_t storewarn = 0, encwarn = 0;
  if (create) {
    memcpy(o->lang, req->lang, 4);
    o->ltype = req->ltype;
  } else {
    o->name = yoe->memname;
  }
  rc = lib->mt.openfid(lib, o, &yoe->fid);
  if (rc < 0) {
    yoe->fid = nullptr;
    if (rc == DA_RC_DAMAGED) rc = qvdmgerr(&yoe->memname, rc, errbuf);
    return Drop(yoe, rc);
  }
  storewarn = rc;
  DA_FID* fid = yoe->fid;
  DA_XOEHEAD* x = fid->xoehdr;
  yoe->opnname = create ? o->name : yoe->memname;
  if (create) {
    yoe->flags |= QV_YOE_OPNNAME | kFlWasCreate;
    if (!exists) yoe->flags |= QV_YOE_NEWMEMBER;
    if (!AllZero(password, sizeof password)) yoe->flags |= kFlReplacesPw;
  } else {
    const char* rv = fid->rv_120 ? fid->rv_120->dsreqv : o->rv_120.dsreqv;
    if (rv[0] != 0) return Drop(yoe, DA_RC_BADVER);
    if (!(yhe->flags & QV_YHE_CLIENTCE)) {
      if (x->nvar > 32767) return Drop(yoe, QV_RC_MANYCOLS);
      // Another client of a shared table may be appending (its writer
      // stores the count with a release store).
      if (__atomic_load_n(&x->numobs, __ATOMIC_ACQUIRE) > 2147483647LL) return Drop(yoe, QV_RC_MANYROWS);
      int32_t nv = fid->numvar ? *fid->numvar : 0;
      for (int32_t i = 0; i < nv && fid->vars; ++i)
        if (fid->vars[i].nform_l > 8 || fid->vars[i].niform_l > 8) return Drop(yoe, QV_RC_LONGFMT);
    }
    if (req->encoding_cei != 0 && req->encoding_cei != x->encoding_cei) encwarn = kRcEncWarn;
    rc = CheckKey(fid, req);
    if (rc != 0) {
      hsprint("Table open refused: Member=%.*s Reason=%s\n", NameLen(yoe->memname), yoe->memname.name, hsstrer(rc));
      return Drop(yoe, rc);
    }
  }
  memset(o->encrypt_key, 0, sizeof o->encrypt_key);
  if (opnmode & 0x80000) fid->fidflags |= DA_FIDF_NOREV;

  // Access rules of the request: after the rights check and the open.
  int32_t aclwarn = 0;
  yoe->acldefrc = 0;
  if (!(opnmode & kOmInput)) {
    if (req->acldef != 0 || req->acllen != 0) {
      int32_t aux = 0;
      aclwarn = UpdateRules(yoe, req, cls, &aux);
      if (aclwarn) {
        yoe->acldefrc = aux;
        yoe->auxrc = aux;
      }
    }
  } else if (req->acldef != 0 || req->acllen != 0) {
    aclwarn = kRcAclWarn;
    yoe->acldefrc = QV_RC_ACLOWNER;
    yoe->auxrc = QV_RC_ACLOWNER;
  }

  if ((opnmode & kOmUpdate) && ((fid->version >> 8) & 0xff) <= 1 && x->nindexes > 0 && qvv1bitmaps(yoe))
    return Drop(yoe, QV_RC_V1BITMAP);
  if (x->obslen > 0) {
    qvwirbf(yoe);
    if (opnmode & kOmRowLocks) {
      rc = qvoplmt(yoe);
      if (rc != 0) return Drop(yoe, rc);
    }
  }
  if (req->noequals) fid->fidflags |= 0x2;
  if (req->maxsegratio >= 0) fid->maxsegratio = req->maxsegratio > 100 ? 100 : req->maxsegratio;
  if (fid->numvar && *fid->numvar > 0) {
    if ((x->flags & DA_XOE_F10) && !(opnmode & 0x4000)) {
      rc = qvdrpbv(yoe);
      if (rc != 0) return Drop(yoe, rc);
    }
    if (yhe->acl && achascs(yhe->acl)) {
      rc = qvdrpav(yoe, yoe->usertokp);
      if (rc != 0) return Drop(yoe, rc);
    }
    if (yoe->wire.drctx.dropcnt > 0) {
      rc = qvdrope(yoe);
      if (rc != 0) return Drop(yoe, rc);
    }
  }
  memset(yoe->wire.xlatename, ' ', sizeof yoe->wire.xlatename);
  if (req->xlatenl > 0) memcpy(yoe->wire.xlatename, req->xlaten, (size_t)req->xlatenl);
  if (req->xlate1l > 0) {
    yoe->wire.xlatetab = static_cast<unsigned char*>(malloc(256));
    if (!yoe->wire.xlatetab) return Drop(yoe, QV_RC_NOMEM);
    for (int i = 0; i < 256; ++i) yoe->wire.xlatetab[i] = (unsigned char)i;
    memcpy(yoe->wire.xlatetab, req->xlate1, (size_t)req->xlate1l);
  }
  if (x->flags & 0x8) yoe->flags |= kFlIdxDamage;

  // The wire encoding and locale.
  if (!(yoe->flags & QV_YOE_NOTRANS) && yhe->encoding == -1) yoe->flags |= QV_YOE_NOTRANS;
  if (!(yoe->flags & QV_YOE_NOTRANS)) {
    if (!create) {
      yoe->wire.encoding = yhe->encoding;
      memcpy(yoe->wire.locale, yhe->locale, 32);
    } else {
      yoe->wire.encoding = o->encoding_cei;
      memcpy(yoe->wire.locale, yhe->locale, 32);
    }
  } else {
    yoe->wire.encoding = x->encoding_cei;
    memcpy(yoe->wire.locale, x->locale, 32);
  }
  yoe->wire.locale_l = zstrip(yoe->wire.locale, 32);
  rc = hsnlsgetenv((hs_nlscei_t)yoe->wire.encoding, yoe->wire.locale, yoe->wire.locale_l, 0, &yoe->wire.wireenv);
  if (rc != 0) {
    yoe->wire.wireenv = nullptr;
    return Drop(yoe, rc);
  }
  if (!create) {
    qvtpneeded(yoe);
    if (yoe->wire.tpflags & QV_TP_WRITE) {
      rc = qvotpcinit(yoe, &yoe->wire.outtpc);
      if (rc < 0) return Drop(yoe, rc);
    }
  }
  if (hsdebugbuild) {
    ryxo_server_log(gcb->tracelvl_base, QV_YHE_ID, yhe);
    ryxo_server_log(gcb->tracelvl_base, QV_YOE_ID, yoe);
    ryxo_server_log(gcb->tracelvl_base, DA_XOEHEAD_ID, x);
  }

  pthread_mutex_lock(&yhe->yoelock);
  ListLocked(yoe);
  pthread_mutex_unlock(&yhe->yoelock);
  *newyoe = yoe;
  int32_t warn = 0;
  for (int32_t w : {aclwarn, genwarn, storewarn, encwarn})
    if (w > 0) warn = w;
  return warn;
}

}  // extern "C"

namespace {

// ------------------------------------------------------------ replies
// A reply: the 20-byte header in host order, then the big-endian body.
// A writer without a buffer only counts, so that a reply is measured
// first and then written into the connection's output buffer.
struct Writer {
  char* buf;  // null: count only
  int64_t n;
  void Put(const void* p, int64_t len) {
    if (len <= 0) return;
    if (buf) memcpy(buf + n, p, (size_t)len);
    n += len;
  }
  void Byte(int v) {
    char c = (char)v;
    Put(&c, 1);
  }
  void I16(int32_t v) {
    Byte(v >> 8);
    Byte(v);
  }
  void I32(int32_t v) {
    uint32_t u = (uint32_t)v;
    for (int i = 3; i >= 0; --i) Byte((int)(u >> (i * 8)));
  }
  void I64(int64_t v) {
    uint64_t u = (uint64_t)v;
    for (int i = 7; i >= 0; --i) Byte((int)(u >> (i * 8)));
  }
  void Dbl(double d) {
    int64_t u;
    memcpy(&u, &d, 8);
    I64(u);
  }
  void Bytes(const void* p, int32_t len) { Put(p, len); }
  void Zeros(int32_t len) {
    for (int32_t i = 0; i < len; ++i) Byte(0);
  }
  void Padded(const char* p, int32_t len, int32_t width) {
    char b[64];
    Pad(b, width, p, len);
    Put(b, width);
  }
  void Counted(const void* p, int32_t len) {
    I32(len);
    Put(p, len);
  }
};

// Measures a reply (its body written by fill), grows the output buffer,
// writes header and body and sends it: 0, or the status of the buffer.
template <class F>
int32_t Emit(QVDGCB* gcb, int32_t id, int32_t rc, F fill) {
  Writer probe = {nullptr, (int64_t)sizeof(DS_HDR_REPLY)};
  fill(probe);
  if (probe.n > INT32_MAX) return QV_RC_NOMEM;
  if (gcb->outsize < probe.n) {
    int32_t grc = qvrealc((int)probe.n, &gcb->outbuf, &gcb->outsize);
    if (grc != 0) return grc;
  }
  DS_HDR_REPLY h;
  h.id = id;
  h.len = (int32_t)probe.n;
  memcpy(h.type, "RPLY", 4);
  h.rcode = qvrcode(rc);
  h.rclass = qvrclass(rc);
  memcpy(gcb->outbuf, &h, sizeof h);
  Writer w = {gcb->outbuf, (int64_t)sizeof h};
  fill(w);
  if (w.n != probe.n) return qvassert("qvoeopn", __LINE__);
  qvsend(gcb, gcb->outbuf, (int)w.n);
  return 0;
}

// What the table reply gathers besides the handle.
struct TableFacts {
  ACL_ACCESS_EXT* acl = nullptr;  // access list (verbose)
  bool cluster = false;
  bool gensel = false;  // the open selected a generation
  int32_t genmax = 0;
  int32_t genhigh = 0;
  DA_XOEHEAD head{};  // the table's header as one steady copy (Steady)
};

// Runs `copy` (answering a status) while no other client of a shared table
// changes what it reads, and answers its status.  In the record-level
// server the opens, appends and deletes of the other clients change the
// table's header and the key statistics under the shared table's update
// lock as writer (an appender's index threads work for it while it holds
// the lock): the copy is made under it as reader.  The lock is given back
// before anything is sent, so that a slow client holds up no writer.
// Elsewhere the open has them to itself.
template <class F>
int32_t Steady(DA_FID* fid, F copy) {
  if (!QVDRECORD || !fid->head.mt.setshare) return copy();
  int32_t rc = fid->head.mt.setshare(fid, DA_SHRREAD);
  if (rc != 0) return rc;
  rc = copy();
  fid->head.mt.setshare(fid, DA_SHRCLEAR);
  return rc;
}

bool IsCluster(const DA_FID* fid) { return (fid->xoehdr->flags & 0x80) && fid->cdfhdr; }

// The cluster fields of the table reply.
void ClusterFacts(QV_YOEHDL* yoe, TableFacts* f) {
  DA_FID* fid = yoe->fid;
  f->cluster = IsCluster(fid);
  f->gensel = (yoe->ostr.flags & CD_OF_GEN) != 0;
  if (!f->cluster) return;
  DA_CDFHEAD* c = fid->cdfhdr;
  f->genmax = c->genmax;
  f->genhigh = c->genhigh + 1;
  if (f->gensel) {
    int32_t gen = 0;
    if (fid->head.mt.getinfo && fid->head.mt.getinfo(fid, DA_INFOGEN, &gen) == 0) f->genhigh = -gen;
  }
}

// The member names of a cluster of added members (kind 6), 32 bytes each.
void PutMembers(Writer& w, DA_FID* fid) {
  DA_CDFHEAD* c = fid->cdfhdr;
  if (CD_KIND(c->flags) != 6 || c->genhigh < 0 || !fid->head.mt.getinfo) return;
  for (int32_t i = 0; i <= c->genhigh; ++i) {
    DA_MEMINFO mi;
    memset(&mi, 0, sizeof mi);
    mi.gennum = i;
    if (fid->head.mt.getinfo(fid, DA_INFOMEM, &mi) != 0 || !mi.cmem) continue;
    const DA_CDFMEM* m = static_cast<const DA_CDFMEM*>(mi.cmem);
    w.Padded(m->memname.name, NameLen(m->memname), 32);
  }
}

// The range texts of a range cluster, each with its NUL.
void PutRanges(Writer& w, QV_YOEHDL* yoe) {
  DA_FID* fid = yoe->fid;
  if (yoe->ostr.rangesize <= 0 || !fid->head.mt.getinfo) return;
  for (int32_t i = 0; i < fid->cdfhdr->genmax; ++i) {
    da_whtextinfo_t wi;
    wi.memnum = i;
    wi.whtextp = nullptr;
    if (fid->head.mt.getinfo(fid, 11, &wi) != 0 || !wi.whtextp) continue;
    w.Put(wi.whtextp, (int64_t)strnlen(wi.whtextp, 4096));
    w.Byte(0);
  }
}

// A counted field filled by `put`.
template <class F>
void PutCounted(Writer& w, F put) {
  Writer probe = {nullptr, 0};
  put(probe);
  w.I32((int32_t)probe.n);
  put(w);
}

// Reply 6.
void TableReply(Writer& w, QV_YOEHDL* yoe, int32_t rc, const TableFacts& f) {
  DA_FID* fid = yoe->fid;
  const DA_XOEHEAD* x = &f.head;
  QVDGCB* gcb = yoe->gcb;
  QV_YHEHDL* yhe = yoe->yhe;
  char* msg = nullptr;
  int32_t msglen = rc > 0 ? qvmkerr(&msg, rc, yoe->auxrc) : 0;
  w.Counted(msg, msglen);
  w.I32(yoe->objid);
  int64_t numobs = x->numobs;
  if (f.cluster && (fid->cdfhdr->flags & CD_CF_SAVED)) memcpy(&numobs, x->spare, 8);
  w.I64(numobs);
  w.I32(x->obslen);
  w.I32(yoe->dp.wirblksize);
  w.I32(yoe->dp.wirblkfac);
  w.I32(yoe->dp.dppath[0] ? 0 : yoe->dp.dpport);
  w.I32(fid->numvar ? *fid->numvar : x->nvar);
  w.I32(x->nindexes);
  w.I32(x->ridsize);
  w.I32((int32_t)x->idxsegsize);
  w.I32(x->dsorg);
  w.I32(0);
  w.I32(0);
  w.Bytes(x->dstype, 8);
  w.Bytes(x->who_created, 8);
  w.Bytes(x->who_modified, 8);
  int32_t labell = x->label.len < 0 ? 0 : (x->label.len > kLabelMax ? kLabelMax : x->label.len);
  w.Counted(x->label.text, labell);
  w.Dbl(x->credate);
  w.Dbl(x->moddate);
  w.I32(0);
  w.Counted(yoe->dp.dppath, (int32_t)strnlen(yoe->dp.dppath, QV_DPPATH_LEN));
  w.I64(x->numdelete);
  const DA_SORTINFO* si = fid->sortinfo;
  int32_t nsort = si ? (si->nvars < 0 ? 0 : (si->nvars > 128 ? 128 : si->nvars)) : 0;
  if (si)
    w.Bytes(si->collate, 8);
  else
    w.Padded("", 0, 8);
  w.I16(si ? si->flags : 0);
  w.I32(nsort);
  w.I32(nsort * 4);
  for (int32_t i = 0; i < nsort; ++i) w.I32(si->nvar0[i]);
  // Rights.
  uint32_t defr = 0, grights = 0;
  char group[8];
  memset(group, ' ', 8);
  int32_t cls = qvrsclass(yoe->memtype);
  bool defok = yhe->acl && acrsunv(yhe->acl, yoe->usertokp, &yoe->owner_token, acrclass((qv_clsflag_t)cls), yoe->resid,
                                   &defr, group, &grights) == 0;
  w.I32(defok ? (int32_t)qvoermask(defr) : 0);
  w.I32((int32_t)qvoermask(yoe->perms));
  w.I32(yoe->acldefrc);
  char name8[8];
  UserName(&yoe->owner_token, name8);
  w.Bytes(name8, 8);
  w.Padded(gcb->user, (int32_t)strnlen(gcb->user, 8), 8);
  w.I32(f.acl ? f.acl->current_index : 0);
  w.Bytes(x->lang, 4);
  w.I32(x->ltype);
  w.I32(0);
  w.I32(0);
  bool compressed = (x->flags & 0x1) != 0;
  if (!compressed)
    w.Padded("", 0, 8);
  else if (memcmp(x->diskcomp, "RYXORLC2", 8) == 0)
    w.Bytes("DEFAULT ", 8);
  else
    w.Bytes(x->diskcomp, 8);
  w.I32((x->flags & 0x2) ? 1 : 0);
  bool rows = compressed && x->numobs > 0;
  const DA_VBVSTAT* vb = rows ? fid->vbvstat : nullptr;
  int32_t novf = vb ? vb->numoverflow : 0;
  w.I32(novf);
  w.I32(novf ? vb->maxchain : 0);
  w.I32(novf ? vb->maxchainvbn : 0);
  w.I32(novf ? vb->minovflsize : 0);
  w.I32(novf ? vb->maxovflsize : 0);
  w.I32(rows ? x->blocksize : 0);
  w.I64(rows && x->blockfactor > 0 ? (x->numobs + x->blockfactor - 1) / x->blockfactor : 0);
  w.Zeros(8);
  GroupName(&yoe->owner_token, name8);
  w.Bytes(name8, 8);
  w.I32(defok ? (int32_t)qvoermask(grights) : 0);
  w.I64(x->partsize);
  w.I32(0);
  w.I32((fid->version >> 8) & 0xff);
  w.I32(fid->version & 0xff);
  // The stored key never leaves the server.
  w.I32(0);
  w.Zeros(kKeyMax);
  w.I32((x->flags & 0x10) ? 1 : 0);
  w.I32((yoe->flags & QV_YOE_DROPREAD) ? 1 : ((yoe->flags & QV_YOE_COLACL) ? -1 : 0));
  w.I32(f.cluster ? f.genmax : 0);
  w.I32(f.cluster ? f.genhigh : 0);
  int32_t xf = 0;
  Writer ranges = {nullptr, 0};
  if (f.cluster) PutRanges(ranges, yoe);
  if (x->flags & 0x200) xf |= 0x1;
  if (ranges.n > 0) xf |= 0x2;
  if (x->flags & 0x10000) xf |= 0x4;
  w.I32(xf);
  const char* rv = fid->rv_120 ? fid->rv_120->dsreqv : yoe->ostr.rv_120.dsreqv;
  w.Bytes(rv, 24);
  w.Zeros(16);
  PutCounted(w, [&](Writer& o) {
    if (f.cluster) PutRanges(o, yoe);
  });
  w.I32((yoe->flags & QV_YOE_NOTRANS) ? -x->encoding_cei : yoe->wire.encoding);
  PutCounted(w, [&](Writer& o) {
    if (f.cluster) PutMembers(o, fid);
  });
  int32_t mm = 0;
  if ((x->flags & 0x8000) && !f.cluster && fid->vars && fid->numvar)
    for (int32_t i = 0; i < *fid->numvar; ++i)
      if (fid->vars[i].flags & DA_NSF_STATS) ++mm;
  w.I32(mm);
  w.I32(x->encoding_cei);
}

// Reply 7 of the column at place i.
void ColumnReply(Writer& w, QV_YOEHDL* yoe, int32_t i, bool cluster) {
  DA_FID* fid = yoe->fid;
  const DA_NAMESTR& n = fid->vars[i];
  w.I32(i + 1);
  w.Bytes("NAME", 4);
  w.Padded(n.name, n.name ? n.name_l : 0, 32);
  w.Byte(n.type);
  w.Byte(n.subtype);
  int nindex = 0;
  const DA_KEYTAB* kt = fid->keytab ? fid->keytab[i] : nullptr;
  if (kt && kt->numused > 0) nindex = kt->numcomp == 0 ? 1 : (kt->numcomp >= kt->numused ? 2 : 3);
  w.Byte(nindex);
  w.Byte(0);
  w.Byte(0);
  w.Byte(n.sort);
  w.Byte(n.justify);
  w.Byte(0);
  w.Counted(n.label, n.label ? n.label_l : 0);
  w.I32((int32_t)n.flags);
  w.I32(n.npos);
  w.I16(n.nlng);
  w.I32(n.nvar0);
  w.Padded(n.nform, n.nform ? n.nform_l : 0, 32);
  w.I16(n.nfl);
  w.I16(n.nfd);
  w.Padded(n.niform, n.niform ? n.niform_l : 0, 32);
  w.I16(n.nifl);
  w.I16(n.nifd);
  bool minmax = (n.flags & DA_NSF_STATS) && !cluster;
  w.I32(minmax ? 1 : 0);
  w.Zeros(12);
  w.I32(n.npos2);
  w.I32(n.nipos);
  w.I32(n.nlng2);
  w.I32((int32_t)n.nprec);
  w.I16(n.nscale);
  w.I16(n.ntattr);
  w.Byte(n.ntype2);
  bool stored = (n.flags & DA_NSF_STATSOK) && n.minptr && n.maxptr;
  if (minmax && n.type == DA_NSNUM) {
    for (const void* p : {n.minptr, n.maxptr}) {
      uint64_t bits = 0xFFFFFE0000000000ull;  // the missing value "."
      if (stored) memcpy(&bits, p, 8);
      if ((bits >> 48) == 0xFFFF) bits = 0xFFFFFE0000000000ull;
      unsigned char b[8];
      memcpy(b, &bits, 8);
      hscsdbl(b, 8);
      w.Counted(b, 8);
    }
  } else if (minmax && stored && n.nlng > 0) {
    w.Counted(n.minptr, n.nlng);
    w.Counted(n.maxptr, n.nlng);
  } else {
    w.I32(0);
    w.I32(0);
  }
}

// What the index reply tells of an index's key statistics, copied while
// no appender changes them (Steady): in the record-level server another
// client's index flush updates the shared statistics in place.  Plain
// storage (the abort rule): `vals` holds the minimum, then the maximum,
// each the key's length; a null minimum or maximum is sent as zeros.
struct KeyStats {
  const DA_KEYSTR* k;
  int64_t numvals;
  da_flags_t flags;
  unsigned char* vals;  // malloc'd, or null for a key of no length
  bool hasmin, hasmax;
};

void FreeStats(KeyStats* s, int32_t n) {
  for (int32_t i = 0; s && i < n; ++i) free(s[i].vals);
  free(s);
}

int32_t CopyStats(const DA_KEYSTR* k, KeyStats* s) {
  s->k = k;
  s->numvals = k->keystat.numvals;
  s->flags = k->keystat.flags;
  size_t klen = k->length < 0 ? 0 : (size_t)k->length;
  s->hasmin = k->keystat.minval != nullptr;
  s->hasmax = k->keystat.maxval != nullptr;
  if (klen == 0) return 0;
  s->vals = static_cast<unsigned char*>(calloc(2, klen));
  if (!s->vals) return QV_RC_NOMEM;
  if (s->hasmin) memcpy(s->vals, k->keystat.minval, klen);
  if (s->hasmax) memcpy(s->vals + klen, k->keystat.maxval, klen);
  return 0;
}

// The statistics of every index of the open table, one steady copy in
// *out (FreeStats), their count in *n.
int32_t IndexStats(DA_FID* fid, KeyStats** out, int32_t* n) {
  *out = nullptr;
  *n = 0;
  int32_t nix = fid->xoehdr->nindexes;
  if (nix <= 0 || !fid->indexes) return 0;
  KeyStats* s = static_cast<KeyStats*>(calloc((size_t)nix, sizeof(KeyStats)));
  if (!s) return QV_RC_NOMEM;
  int32_t rc = Steady(fid, [&] {
    int32_t qrc = 0;
    for (int32_t i = 0; i < nix && qrc == 0; ++i) {
      DA_KEYSTR* k = nullptr;
      qrc = fid->head.mt.queryicb(fid, &fid->indexes[i], &k);
      if (qrc == 0 && !k) qrc = QV_RC_ASSERT;
      if (qrc == 0) qrc = CopyStats(k, &s[i]);
    }
    return qrc;
  });
  if (rc != 0) {
    FreeStats(s, nix);
    return rc;
  }
  *out = s;
  *n = nix;
  return 0;
}

// Reply 37 of an index.
void IndexReply(Writer& w, QV_YOEHDL* yoe, const KeyStats& s, bool cluster) {
  const DA_KEYSTR* k = s.k;
  w.Padded(k->name ? k->name->name : "", k->name ? NameLen(*k->name) : 0, 32);
  w.I64(cluster && !(k->keyflags & 0x1) ? -1 : s.numvals);
  int32_t fl = 0;
  if (k->keyflags & 0x1) fl |= 0x1;
  if (k->keyflags & 0x2) fl |= 0x2;
  if (k->keyflags & (0x8 | 0x200)) fl |= 0x4;
  if (k->keyflags & 0x40) fl |= 0x8;
  if (k->keyflags & 0x20) fl |= 0x10;
  if ((uint32_t)s.flags & 0x80000000u) {
    fl |= 0x20;
    yoe->flags |= kFlIdxDamage;
  }
  fl |= k->type == DA_KEYNUM ? 0x40 : 0x80;
  w.I32(fl);
  int32_t parts = k->nvar < 0 ? 0 : k->nvar;
  w.I32(parts);
  int32_t klen = k->length < 0 ? 0 : k->length;
  for (int m = 0; m < 2; ++m) {
    w.I32(klen);
    if ((m == 0 ? s.hasmin : s.hasmax) && s.vals)
      w.Bytes(s.vals + (size_t)m * (size_t)klen, klen);
    else
      w.Zeros(klen);
  }
  w.I32(parts * 4);
  for (int32_t i = 0; i < parts; ++i) {
    uint32_t u = k->nvar0 ? (uint32_t)k->nvar0[i] : 0;
    for (int b = 0; b < 4; ++b) w.Byte((int)(u >> (b * 8)));  // little-endian
  }
}

// Reply 103 of a generation slot.
void GenReply(Writer& w, DA_FID* fid, int32_t slot) {
  DA_MEMINFO mi;
  memset(&mi, 0, sizeof mi);
  mi.gennum = slot;
  bool ok = fid->head.mt.getinfo(fid, DA_INFOMEM, &mi) == 0;
  const DA_CDFMEM* m = ok ? static_cast<const DA_CDFMEM*>(mi.cmem) : nullptr;
  w.Dbl(m ? m->genmod : -1.0);
  w.I32(m ? m->gennum + 1 : 0);
  w.Dbl(m ? m->gendate : -1.0);
  const DA_XOEHEAD* mx = m && mi.mfid ? mi.mfid->xoehdr : nullptr;
  w.I64(mx ? mx->numobs - mx->numdelete : 0);
}

// Reply 38 of an access-list entry.
void AclReply(Writer& w, const ACL_ACCESS& a) {
  w.Padded(a.username, (int32_t)strnlen(a.username, 8), 8);
  w.I32((int32_t)qvoermask(a.privmask));
}

// The reply sequence after the data socket is made: 0 when it was sent or
// the client declined (the handle then freed), else the failure with the
// handle freed.
int32_t SendSequence(QV_YOEHDL* yoe, int32_t warn, bool verbose) {
  QVDGCB* gcb = yoe->gcb;
  DA_FID* fid = yoe->fid;
  TableFacts f;
  ClusterFacts(yoe, &f);
  if (verbose && yoe->yhe->acl) {
    int32_t qrc =
        acrsqry(yoe->yhe->acl, yoe->usertokp, &yoe->owner_token, acrclass(qvrsclass(yoe->memtype)), yoe->resid, &f.acl);
    if (qrc != 0) f.acl = nullptr;
  }
  int32_t rc = Steady(fid, [&] {
    f.head = *fid->xoehdr;
    return 0;
  });
  if (rc == 0) rc = Emit(gcb, kReplyTable, warn, [&](Writer& w) { TableReply(w, yoe, warn, f); });
  if (rc != 0) {
    if (f.acl) acfrqry(f.acl);
    return Drop(yoe, rc);
  }

  unsigned char go = 1;
  if (qvrecv(gcb, &go, 1) != 1 || go != 0) {
    hsprint("Table open aborted due to client error: Member=%.*s\n", NameLen(yoe->memname), yoe->memname.name);
    if (f.acl) acfrqry(f.acl);
    Drop(yoe, 0);
    return 0;
  }
  int32_t nvar = fid->numvar ? *fid->numvar : 0;
  for (int32_t i = 0; i < nvar && fid->vars && rc == 0; ++i)
    rc = Emit(gcb, kReplyColumn, 0, [&](Writer& w) { ColumnReply(w, yoe, i, f.cluster); });
  KeyStats* stats = nullptr;
  int32_t nstats = 0;
  if (rc == 0) rc = IndexStats(fid, &stats, &nstats);
  for (int32_t i = 0; i < nstats && rc == 0; ++i)
    rc = Emit(gcb, kReplyIndex, 0, [&](Writer& w) { IndexReply(w, yoe, stats[i], f.cluster); });
  FreeStats(stats, nstats);
  if (f.cluster && !f.gensel && fid->head.mt.getinfo)
    for (int32_t s = 0; s <= fid->cdfhdr->genhigh && rc == 0; ++s)
      rc = Emit(gcb, kReplyGen, 0, [&](Writer& w) { GenReply(w, fid, s); });
  for (int32_t i = 0; f.acl && i < f.acl->current_index && rc == 0; ++i)
    rc = Emit(gcb, kReplyAcl, 0, [&](Writer& w) { AclReply(w, f.acl->acstruct[i]); });
  if (f.acl) acfrqry(f.acl);
  if (rc != 0) return Drop(yoe, rc);
  return 0;
}

}  // namespace

extern "C" {

QV_METPB* qvoeopn(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = pb->metHdr->len - (int32_t)sizeof(DS_HDR_METHOD);
  if (bodylen < 1 || qvrecv(gcb, gcb->inbuf, bodylen) != bodylen) {
    pb->rc = QV_RC_NOBODY;
    return pb;
  }
  DS_YOEOPEN req;
  memset(&req, 0, sizeof req);
  req.hdr = *pb->metHdr;
  if (!DecodeOpen(gcb->inbuf, bodylen, &req)) {
    hsprint("qvoeopn: the request body of %d bytes does not hold its fields\n", (int)bodylen);
    pb->rc = QV_RC_NOBODY;
    return pb;
  }
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 8, &req);
  QV_YHEHDL* yhe = static_cast<QV_YHEHDL*>(osmobj(gcb->osm, req.libid, QV_OSM_YHE));
  if (!yhe) {
    hsprint("BUGCHECK:(%s/%d) INVALID ID: GCB=0x%lx ID=%d\n", "qvoeopn", __LINE__, (unsigned long)(uintptr_t)gcb,
            (int)req.libid);
    pb->rc = QV_RC_ASSERT;
    return pb;
  }
  QV_YOEHDL* yoe = nullptr;
  int32_t rc = qvyoeopen(yhe, &req, &yoe, &pb->errbuf);
  memset(req.ekey, 0, sizeof req.ekey);
  if (rc < 0) {
    pb->rc = rc;
    return pb;
  }
  int32_t src = req.afunix ? qvunsoc(gcb, &yoe->dp.dplisten, yoe->dp.dppath)
                           : qvinsoc(gcb, &yoe->dp.dplisten, &yoe->dp.dpport);
  if (src != 0) {
    hsprint("Unable to get data path listen socket: %s\n", hsstrer(src));
    yoe->dp.dplisten = -1;
    pb->rc = Drop(yoe, src);
    return pb;
  }
  qvsetfd(gcb, yoe->dp.dplisten, yoe);
  pb->rc = SendSequence(yoe, rc, req.verbose != 0);
  return pb;
}

}  // extern "C"
