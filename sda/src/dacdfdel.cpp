// Whole clusters as library members: rename with their member tables,
// delete with their member tables (and a member list's global member), and
// the owner, kind flags and version that a listing reports.  These work on
// the definition file directly, without a control block.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dacix.h"
#include "dacl.h"
#include "damem.h"
#include "darc.h"

namespace {

// The lower-cased name: its length, or -1 when it cannot name a file.
int32_t Lower(const U_SNAME* n, char* out) {
  if (!n || n->len < 1 || n->len > U_SNAMELEN) return -1;
  for (int32_t i = 0; i < n->len; i++) out[i] = (char)tolower((unsigned char)n->name[i]);
  out[n->len] = '\0';
  return n->len;
}

// The definition file of a cluster, opened read-write.
hs_int32_t OpenCdf(DA_LIB* lp, const U_SNAME* name, DA_FD** fd) {
  char lower[U_SNAMELEN + 1];
  int32_t len = Lower(name, lower);
  if (len < 0) return DA_RC_ASSERT;
  return dacopencdf(dalibp(lp), lower, len, DA_FD_RDWR, fd);
}

// The header and definition records; the header version is checked.
hs_int32_t ReadHeads(DA_FD* fd, DA_DSFHEAD* dsf, DA_CDFHEAD** cdf) {
  *cdf = nullptr;
  hs_int32_t rc = dardods(fd, dsf, (int32_t)sizeof *dsf, fd->baseoff);
  if (rc != 0) return rc;
  if ((uint32_t)dsf->version >= CD_VER_END) return DA_RC_BADVER;
  if (dsf->links[CD_LINK_CDF] < 0) return DA_RC_ASSERT;
  return dardcdf(fd, dsf->links[CD_LINK_CDF], cdf);
}

// The name of the member table of slot i ("name#NNN", or a listed
// member's own name).
hs_int32_t SlotName(const U_SNAME* cluster, DA_CDFHEAD* h, int32_t i, U_SNAME* out) {
  DA_CDFMEM* m = cdmem(h, i);
  if (CD_KIND(h->flags) == CD_KLIST || (m->flags & CD_MF_ADDED)) {
    *out = m->memname;
    return 0;
  }
  int32_t num = m->realnum;
  return dacdfmem(cluster, &num, out);
}

// True when an index of the cluster carries a global part: walks the
// index records from link 6 (their fixed heads only).
hs_int32_t HasGlobal(DA_FD* fd, const DA_DSFHEAD* dsf, int32_t nindexes, bool* global) {
  *global = false;
  int64_t off = dsf->links[CD_LINK_IDX];
  for (int32_t i = 0; i < nindexes; i++) {
    if (off < 0) return DA_RC_ASSERT;
    DA_CDFIDX r;
    hs_int32_t rc = dardfull(fd, &r, (int32_t)sizeof r, off);
    if (rc != 0) return rc;
    if (r.ods.length < CD_IDXHEADLEN) return DA_RC_ASSERT;
    if (r.keyflags & CD_KF_GLOBAL) *global = true;
    off = r.nextOff;
  }
  return 0;
}

}  // namespace

extern "C" {

hs_int32_t dacexinfo(DA_FD* mdfd, char* owner, int32_t* ownlen, da_flags_t* flags,
                     int32_t* version) {
  if (!mdfd) return DA_RC_INVALID;
  DA_DSFHEAD dsf;
  hs_int32_t rc = dardods(mdfd, &dsf, (int32_t)sizeof dsf, mdfd->baseoff);
  if (rc != 0) return rc;
  if ((uint32_t)dsf.version >= CD_VER_END) return DA_RC_BADVER;
  if (version) *version = (int32_t)((uint32_t)dsf.version >> 16);
  if (owner && ownlen) *ownlen = 0;
  if (owner && dsf.links[CD_LINK_OWNER] >= 0) {
    DA_OWNODS own;
    rc = dardods(mdfd, &own, (int32_t)sizeof own, dsf.links[CD_LINK_OWNER]);
    if (rc != 0) return rc;
    if (own.toklen < 0 || own.toklen > DA_TOKENLEN) return DA_RC_ASSERT;
    memcpy(owner, own.token, (size_t)own.toklen);
    if (ownlen) *ownlen = own.toklen;
  }
  if (!flags) return 0;
  *flags |= DA_MIF_CLUSTER;
  if (dsf.links[CD_LINK_XOE] >= 0) {
    DA_XOEODS xoe;
    rc = dardxoe(mdfd, &xoe, dsf.links[CD_LINK_XOE]);
    if (rc != 0) return rc;
    if (xoe.xoe.nindexes >= 1) *flags |= DA_MIF_INDEXED;
  }
  if (dsf.links[CD_LINK_CDF] >= 0) {
    DA_CDFHEAD* h = nullptr;
    rc = dardcdf(mdfd, dsf.links[CD_LINK_CDF], &h);
    if (rc != 0) return rc;
    if (CD_KIND(h->flags) == CD_KLIST) *flags |= CD_MIF_LIST;
    free(h);
  }
  return 0;
}

hs_int32_t dacdfren(DA_LIB* lp, U_SNAME* oldname, U_SNAME* newname) {
  if (!lp || !oldname || !newname) return DA_RC_INVALID;
  if (dacckname(oldname, CD_MAXNAMELIST) != 0) return DA_RC_ASSERT;
  char newlower[U_SNAMELEN + 1];
  int32_t newlen = Lower(newname, newlower);
  if (newlen < 0 || dacckname(newname, CD_MAXNAMELIST) != 0) return DA_RC_ASSERT;
  // The new name must be free: a cluster or table of that name already
  // there refuses the rename, and nothing is changed.
  int32_t other = 0;
  hs_int32_t rc = dafindds(lp, newname, &other);
  if (rc == 0) return DA_RC_EXISTS;
  if (rc != DA_RC_NOTFOUND) return rc;
  DA_FD* fd = nullptr;
  rc = OpenCdf(lp, oldname, &fd);
  if (rc < 0) return rc;
  DA_DSFHEAD dsf;
  DA_CDFHEAD* h = nullptr;
  rc = ReadHeads(fd, &dsf, &h);
  if (rc == 0 && CD_KIND(h->flags) == CD_KLIST) rc = DA_RC_NOTSUPP;
  // Generation and partition members are named after the cluster: the
  // new name must leave room for "#NNN".
  if (rc == 0 && newlen > CD_MAXNAME) rc = DA_RC_ASSERT;
  int32_t failed = 0;
  if (rc == 0) {
    for (int32_t i = 0; i < h->genmax; i++) {
      DA_CDFMEM* m = cdmem(h, i);
      if (m->gennum == -1) continue;
      if (m->flags & CD_MF_ADDED) continue;  // an added table keeps its own name
      U_SNAME from, to;
      memset(&to, 0, sizeof to);
      hs_int32_t mrc = SlotName(oldname, h, i, &from);
      if (mrc == 0) {
        int32_t num = m->realnum;
        mrc = dacdfmem(newname, &num, &to);
        if (mrc == 0) mrc = damdfren(lp, &from, &to);
        if (mrc != 0)
          hsprint("dacdfren: Error renaming member=%.*s to %.*s: Reason=%s\n", from.len, from.name,
                  to.len, to.name, hsstrer(mrc));
      }
      if (mrc != 0) failed++;
    }
    char comp[DA_NAMEMAX + 1];
    int32_t clen = dadsnam(DA_NTDSCDF, newlower, newlen, nullptr, 0, comp);
    hs_int32_t frc = clen < 0 ? DA_RC_ASSERT : fd->mt.fdrename(fd, -1, comp, clen);
    if (hsrciserr(frc)) failed++;
  }
  free(h);
  fd->mt.fdclose(fd);
  if (rc != 0) return rc;
  return failed ? DA_RC_MEMRENPART : 0;
}

hs_int32_t dacdfdelx(DA_LIB* lp, U_SNAME* name, dacdelcheck_t check, void* ctx) {
  if (!lp || !name) return DA_RC_INVALID;
  if (dacckname(name, CD_MAXNAMELIST) != 0) return DA_RC_ASSERT;
  DA_FD* fd = nullptr;
  hs_int32_t rc = OpenCdf(lp, name, &fd);
  if (rc < 0) return rc;
  DA_DSFHEAD dsf;
  DA_CDFHEAD* h = nullptr;
  int32_t failed = 0;
  if (ReadHeads(fd, &dsf, &h) != 0) {
    free(h);
    fd->mt.fdclose(fd);
    return DA_RC_MEMNOTDONE;
  }
  bool list = CD_KIND(h->flags) == CD_KLIST;
  // The caller's check of the tables that were joined to the cluster under
  // their own names (a member list's, or added ones): a refusal deletes
  // nothing.
  if (check) {
    for (int32_t i = 0; i < h->genmax && rc >= 0; i++) {
      DA_CDFMEM* m = cdmem(h, i);
      if (m->gennum == -1 || !(list || (m->flags & CD_MF_ADDED))) continue;
      rc = check(ctx, lp, &m->memname);
    }
    if (rc < 0) {
      free(h);
      fd->mt.fdclose(fd);
      return rc;
    }
  }
  for (int32_t i = 0; i < h->genmax; i++) {
    if (cdmem(h, i)->gennum == -1) continue;
    U_SNAME m;
    hs_int32_t mrc = SlotName(name, h, i, &m);
    if (mrc == 0) mrc = damdfdel(lp, &m);
    if (mrc != 0) {
      hsprint("dacdfdel: Error deleting member=%.*s: Reason=%s\n", m.len, m.name, hsstrer(mrc));
      failed++;
    }
  }
  if (list) {
    DA_XOEODS xoe;
    bool global = false;
    hs_int32_t xrc = dsf.links[CD_LINK_XOE] < 0 ? DA_RC_ASSERT
                                                 : dardxoe(fd, &xoe, dsf.links[CD_LINK_XOE]);
    if (xrc == 0 && xoe.xoe.nindexes > 0) xrc = HasGlobal(fd, &dsf, xoe.xoe.nindexes, &global);
    if (xrc != 0) failed++;
    // One global member however many indexes have a global part.
    if (global) {
      U_SNAME g;
      memset(g.name, ' ', sizeof g.name);
      g.name[0] = '#';
      memcpy(g.name + 1, name->name, (size_t)name->len);
      g.len = (int16_t)(name->len + 1);
      hs_int32_t grc = damdfdel(lp, &g);
      if (grc != 0) {
        hsprint("dacdfdel: Error deleting member=%.*s: Reason=%s\n", g.len, g.name, hsstrer(grc));
        failed++;
      }
    }
  }
  hs_int32_t drc = fd->mt.fddelete(fd, -1);
  if (hsrciserr(drc)) failed++;
  free(h);
  fd->mt.fdclose(fd);
  return failed ? DA_RC_MEMNOTDONE : 0;
}

hs_int32_t dacdfdel(DA_LIB* lp, U_SNAME* name) { return dacdfdelx(lp, name, nullptr, nullptr); }

}  // extern "C"
