// Small routines the request handlers share: member look-ups with a full
// owner token, the class flags of a member type, wire and I/O block sizes,
// free space over path lists, the BY key builder, reply-buffer growth and
// blank-padded names.
#include <sys/statvfs.h>

#include <cstdlib>
#include <cstring>

#include "dacol.h"
#include "dauio.h"
#include "qvtbl.h"

namespace {

// Makes a full token of an owner field shorter than one: an older
// credential gives the token of its user name with a blank group, an empty
// field (no owner) 28 zero bytes.
int32_t FullOwner(char* owner, int32_t ownlen) {
  // The owner field must have room for a whole PSTOKEN whatever ownlen says, because the token is
  // built in place.
  if (!owner || ownlen >= (int32_t)sizeof(PSTOKEN)) return 0;
  if (ownlen == 0) {
    memset(owner, 0, sizeof(PSTOKEN));
    return 0;
  }
  char user[8];
  int32_t len = (int32_t)sizeof user;
  // The name is taken out into a local first, since the token is then written over the same owner
  // bytes.
  int32_t rc = acupdcl(owner, ownlen, user, &len);
  if (rc != 0) return rc;
  return acupncr(user, nullptr, reinterpret_cast<PSTOKEN*>(owner));
}

int32_t Exists(DA_LIB* lp, U_SNAME* memname, const char* memtype, char* owner, int32_t* version,
               char* password, int32_t* password_len, da_flags_t* flags, bool flagged) {
  int32_t ownlen = 0;
  // Starts at zero so that the not-found test below sees no stray bits when the look-up sets no
  // flags.
  da_flags_t mflags = 0;
  int32_t rc = lp->mt.exists(lp, memname, memtype, 0, owner, &ownlen, version, &mflags, password,
                             password_len);
  // Only flagged callers learn that a member exists but is not available; qvexist gets the plain
  // not-found code. The caller's flags stay untouched on any failure.
  if (rc != 0) return flagged && rc == DA_RC_NOTFOUND && (mflags & QV_MF_NOTAVAIL) ? QV_RC_NOTAVAIL : rc;
  if (flags) *flags = mflags;
  return FullOwner(owner, ownlen);
}

}  // namespace

extern "C" {

int32_t qvexist(DA_LIB* lp, U_SNAME* memname, const char* memtype, char* owner, int32_t* version) {
  return Exists(lp, memname, memtype, owner, version, nullptr, nullptr, nullptr, false);
}

int32_t qvexist2(DA_LIB* lp, U_SNAME* memname, const char* memtype, char* owner, int32_t* version,
                 char* password, int32_t* password_len) {
  return Exists(lp, memname, memtype, owner, version, password, password_len, nullptr, true);
}

int32_t qvexist3(DA_LIB* lp, U_SNAME* memname, const char* memtype, char* owner, int32_t* version,
                 da_flags_t* flags) {
  return Exists(lp, memname, memtype, owner, version, nullptr, nullptr, flags, true);
}

int32_t qvrddir(DA_LIB* lp, DA_DIR* dirp, U_SNAME* memname, char* memtype, char* owner,
                da_flags_t* flags) {
  int32_t ownlen = 0;
  int32_t version = 0;
  int32_t rc = lp->mt.readdir(lp, dirp, memname, memtype, owner, &ownlen, flags, &version);
  if (rc != 0) return rc;
  return FullOwner(owner, ownlen);
}

// Compares all 8 characters, so memtype must be blank-padded and in upper case; it needs no NUL.
qv_clsflag_t qvrsclass(const char* memtype) {
  if (memcmp(memtype, "DATA    ", 8) == 0) return QV_CLS_DATA;
  if (memcmp(memtype, "CATALOG ", 8) == 0) return QV_CLS_CATALOG;
  if (memcmp(memtype, "VIEW    ", 8) == 0 || memcmp(memtype, "TESK    ", 8) == 0) return QV_CLS_VIEW;
  return QV_CLS_OTHER;
}

// A row or block length of 0 or below (a table without columns) counts as
// one row per block.
void qvwirbf(QV_YOEHDL* yoe) {
  // Must run before qvblkfac and qvbyskbinit, which read the iobufsize and dpobslen set here. With
  // netpsize 32768 and a wire row of 100 bytes, a block holds 327 rows in 32700 bytes; a row of
  // 40000 bytes gives a quotient of 0, raised to 1, so the block grows to hold that one row.
  DA_FID* fp = yoe->fid;
  int32_t obslen = fp->xoehdr->obslen;
  yoe->dp.dpobslen = yoe->kvctx ? yoe->kvctx->obslen : obslen;
  int32_t fac = yoe->dp.dpobslen > 0 ? yoe->dp.netpsize / yoe->dp.dpobslen : 1;
  yoe->dp.wirblkfac = fac > 0 ? fac : 1;
  yoe->dp.wirblksize = yoe->dp.wirblkfac * yoe->dp.dpobslen;
  fac = obslen > 0 ? fp->blocksize / obslen : 1;
  yoe->rd.iobuffac = fac > 0 ? fac : 1;
  yoe->rd.iobufsize = yoe->rd.iobuffac * obslen;
}

int32_t qvblkfac(QV_YOEHDL* yoe, int32_t minblksize) {
  DA_FID* fp = yoe->fid;
  int64_t size = yoe->rd.iobufsize > minblksize ? yoe->rd.iobufsize : minblksize;
  int64_t block = fp->blocksize;
  if (block > 0) {
    // Cuts the size to whole file blocks, but to no less than one. An iobufsize of 8100 with a
    // smaller minblksize and blocks of 8192 gives 0 blocks, raised to 8192, which is 81 rows of
    // 100 bytes.
    size = size / block * block;
    if (size < block) size = block;
  }
  int32_t obslen = fp->xoehdr->obslen;
  return obslen > 0 ? (int32_t)(size / obslen) : 0;
}

int32_t qvadufs(int32_t npaths, const DA_PATHINFO* paths, int32_t* nfs, uint64_t* fsids,
                int32_t maxfs, double* size) {
  // The caller sets *nfs and *size before the first call; later calls with the same fsids add to
  // the sum, and a file system met in an earlier list is not counted twice.
  for (int32_t i = 0; i < npaths; ++i) {
    uint64_t id = paths[i].fsid;
    bool counted = false;
    for (int32_t j = 0; j < *nfs && !counted; ++j) counted = fsids[j] == id;
    if (counted) continue;
    if (*nfs >= maxfs) return QV_ASSERT();
    // Noted before the query, so a file system whose query fails adds nothing and is not asked
    // again.
    fsids[(*nfs)++] = id;
    struct statvfs vfs;
    if (dastvfs(paths[i].path, &vfs) == 0) *size += (double)vfs.f_bavail * (double)vfs.f_frsize;
  }
  return 0;
}

int32_t qvbyskbinit(QV_YOEHDL* yoe, QV_BYCTX* bp) {
  DA_FID* fp = yoe->fid;
  const unsigned char* seq = yoe->wire.xlatetab && !hsttntv(yoe->wire.xlatetab) ? yoe->wire.xlatetab : nullptr;
  int flags = 0x87 | ((fp->fidflags & 0x1) ? 0x8 : 0);
  SKB_KEY* skb = &bp->skb;
  int32_t rc = skbinit(skb, yoe->wire.wireenv, fp->nlsenv, seq, flags, yoe->dp.dpobslen, bp->nvar);
  if (rc != 0) return rc;
  QV_KVCTX* kv = yoe->kvctx;
  for (int32_t i = 0; i < bp->nvar && rc == 0; ++i) {
    int64_t v = bp->nvar0[i];
    const DA_NAMESTR* np = nullptr;
    int32_t pos = 0;
    if (kv) {
      int32_t k = bp->keepx[i];
      if (k >= 0 && k < kv->nvar) {
        np = kv->kvec[k].np;
        pos = kv->kvec[k].npos;
      }
    } else {
      // Without a kvctx the entry is a variable number from 1 whose sign sets the last addcol
      // argument: 3 and -3 both pick vars[2], with 0 and 1. With a kvctx, keepx picks the column
      // and only the sign is used.
      int64_t c = (v < 0 ? -v : v) - 1;
      if (c >= 0 && fp->numvar && c < *fp->numvar && fp->vars) {
        np = &fp->vars[c];
        pos = np->npos;
      }
    }
    rc = np ? skb->mt.addcol(skb, pos, np->nlng, np->type, v <= 0 ? 1 : 0) : QV_ASSERT();
  }
  if (rc == 0) rc = skb->mt.addend(skb, 0);
  // After a failed column or addend the key is destroyed here; after success it is left to the
  // caller.
  if (rc != 0) skb->mt.destroy(skb);
  return rc;
}

int32_t qvrealc(int needed, char** mem, int* msize) {
  // The old contents are lost, not copied. Freeing first also means that a failure leaves a null
  // pointer with size 0, which qvsnerr relies on when it tests outbuf.
  free(*mem);
  *mem = nullptr;
  *msize = 0;
  if (needed < 0) return QV_RC_NOMEM;
  char* p = static_cast<char*>(qvalloc(needed > 0 ? (size_t)needed : 1));
  if (!p) return QV_RC_NOMEM;
  *mem = p;
  *msize = needed;
  return 0;
}

int MoveName(const char* name, int nlen, char* buf) {
  int n = 0;
  // Writes no NUL, so the caller must use the returned length: "ABC     " with nlen 8 gives 3.
  for (; n < nlen && name[n] != ' '; ++n) buf[n] = name[n];
  return n;
}

}  // extern "C"
