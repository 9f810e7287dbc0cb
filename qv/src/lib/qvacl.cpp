// Access control in the requests: the rights check of the request handlers
// (qvrsgtp, with the library-wide fall-back and the owner rule), the owner
// match, the callback that turns ACL list items into profiles, the delete
// and rename of a member's entries with its column entries, and the two
// additions of the shared resource lists offered to table engines.
#include <cstdlib>
#include <cstring>

#include "acl.h"
#include "qvlib.h"

namespace {

// A resource id copied blank padded to the longest id, NUL-terminated, so
// that the id readers never read past the caller's text.
struct Id {
  char text[AC_MAXRESID + 1];
};
void TakeId(Id* out, const char* id) {
  memset(out->text, ' ', AC_MAXRESID);
  out->text[AC_MAXRESID] = '\0';
  if (!id) return;
  size_t n = strnlen(id, AC_MAXRESID);
  memcpy(out->text, id, n);
}
// The same cut to the handle's id length.
void CutId(Id* id, const ACL_HANDLE* acl) {
  int32_t n = acl->resid_len < AC_MAXRESID ? acl->resid_len : AC_MAXRESID;
  id->text[n] = '\0';
}

// 1 when both tokens decipher and name the same user.
int SameUser(const PSTOKEN* a, const PSTOKEN* b) {
  char x[8], y[8];
  if (acupdcr(a, x) != 0 || acupdcr(b, y) != 0) return 0;
  return memcmp(x, y, 8) == 0;
}

// The check of a library without access-control handle: no entry
// applies.  An owner token that does not decipher (a member without
// owner) owns nothing; the requester's must decipher.
int32_t WithoutTables(const PSTOKEN* user, const PSTOKEN* owner, uint32_t* rights) {
  *rights = 0;
  int special = 0;
  if (acupspc(user, &special) != 0) return AC_RC_BADTOKEN;
  if (SameUser(user, owner) || (special & AC_SPECIAL)) {
    *rights = AC_FULL;
    return AC_RC_OWNER;
  }
  return AC_RC_NOENTRY;
}

// Deletes (newid null) or renames the column entries of a data member;
// their statuses are not used.
void FollowColumns(ACL_HANDLE* acl, const PSTOKEN* user, const PSTOKEN* owner, const Id* oldid,
                   const Id* newid) {
  int32_t n = 0;
  U_SNAME* cols = nullptr;
  if (acrsgcn(acl, owner, oldid->text, 0, &n, &cols) != 0 || !achascs(acl)) {
    free(cols);
    return;
  }
  U_SNAME om, nm;
  char otype[8], ntype[8];
  acxmres(oldid->text, &om, otype);
  if (newid) acxmres(newid->text, &nm, ntype);
  for (int32_t k = 0; k < n; k++) {
    char ocid[AC_RESIDLEN + 1], ncid[AC_RESIDLEN + 1];
    acmcres(&om, otype, &cols[k], ocid);
    if (newid) {
      acmcres(&nm, ntype, &cols[k], ncid);
      acrsrnm(acl, user, owner, AC_RCL_COLUMN, ocid, ncid, 0);
    } else {
      acrsdel(acl, user, owner, AC_RCL_COLUMN, ocid, 0);
    }
  }
  free(cols);
}

}  // namespace

extern "C" {

int qvcmput(const PSTOKEN* user, const PSTOKEN* owner) {
  char u[8], o[8], anon[8];
  if (acupdcr(owner, o) != 0 || acupdcr(user, u) != 0) return 0;
  if (memcmp(u, o, 8) == 0) return 1;
  return acgetanon(anon) && memcmp(o, anon, 8) == 0;
}

int32_t qvrsgtp(QV_YHEHDL* yhe, const PSTOKEN* user, const PSTOKEN* owner, int32_t clsflags,
                const char* resid, uint32_t* rights) {
  *rights = 0;
  int32_t cls = (clsflags & QV_CLS_DATA) ? AC_RCL_DATA : AC_RCL_UTIL;
  ACL_HANDLE* acl = yhe ? yhe->acl : nullptr;
  uint32_t r = 0;
  Id id;
  TakeId(&id, resid);
  if (acl) CutId(&id, acl);
  int32_t rc = acl ? acrsgtp(acl, user, owner, cls, id.text, &r) : WithoutTables(user, owner, &r);
  if (rc >= 0) {
    *rights = r;
    return rc;
  }
  if (rc == AC_RC_NOENTRY && (clsflags & QV_CLS_OTHER)) {
    *rights = AC_FULL;
    return rc;
  }
  if (rc == AC_RC_NOENTRY && acl && (yhe->flags & QV_YHE_ACLINHERIT) && !accmres(id.text, &QVDLIBRES)) {
    // The library-wide entry.
    acumres(&QVDLIBRES, id.text);
    CutId(&id, acl);
    rc = acrsgtp(acl, user, owner, cls, id.text, &r);
    if (rc >= 0) {
      *rights = r;
      return rc;
    }
  }
  // No entry applies: the owner rule, with the anonymous owner.  A table
  // or token that fails grants nothing but to the real owner.
  if (rc == AC_RC_NOENTRY)
    *rights = qvcmput(user, owner) ? AC_FULL : 0;
  else
    *rights = SameUser(user, owner) ? AC_FULL : 0;
  return rc;
}

int32_t qvupacl(const char* user, uint32_t mask, void* arg) {
  QV_ACLPB* pb = (QV_ACLPB*)arg;
  if (!pb || !pb->acl) return AC_RC_NOENTRY;
  for (int32_t i = 0; i < pb->numres; i++) {
    U_SNAME m;
    memcpy(m.name, pb->resources + (size_t)i * U_SNAMELEN, U_SNAMELEN);
    m.len = U_SNAMELEN;
    char id[AC_RESIDLEN + 1];
    acmmres(&m, "DATA    ", id);
    int32_t rc = acprapd(pb->acl, pb->dsuser, pb->dsowner, AC_RCL_DATA, id, user, mask | pb->cflags);
    if (rc != 0) return rc;
  }
  return 0;
}

int32_t qvrsdel(QV_YHEHDL* yhe, const PSTOKEN* user, const PSTOKEN* owner, int32_t clsflags,
                const char* memid) {
  ACL_HANDLE* acl = yhe ? yhe->acl : nullptr;
  if (!acl) return 0;
  bool data = (clsflags & QV_CLS_DATA) != 0;
  Id id;
  TakeId(&id, memid);
  CutId(&id, acl);
  int32_t rc = acrsdel(acl, user, owner, data ? AC_RCL_DATA : AC_RCL_UTIL, id.text, 0);
  if (rc < 0 && rc != AC_RC_NOENTRY && rc != DA_RC_NOTFOUND) return rc;
  if (data) FollowColumns(acl, user, owner, &id, nullptr);
  return 0;
}

int32_t qvrsrnm(QV_YHEHDL* yhe, const PSTOKEN* user, const PSTOKEN* owner, int32_t clsflags,
                const char* oldid, const char* newid) {
  ACL_HANDLE* acl = yhe ? yhe->acl : nullptr;
  if (!acl) return 0;
  bool data = (clsflags & QV_CLS_DATA) != 0;
  Id o, n;
  TakeId(&o, oldid);
  TakeId(&n, newid);
  CutId(&o, acl);
  CutId(&n, acl);
  int32_t rc = acrsrnm(acl, user, owner, data ? AC_RCL_DATA : AC_RCL_UTIL, o.text, n.text, 0);
  if (rc < 0 && rc != AC_RC_NOENTRY && rc != DA_RC_NOTFOUND) return rc;
  if (data) FollowColumns(acl, user, owner, &o, &n);
  return 0;
}

int32_t qvacadd(QV_RES* scan, int32_t cls, const char* resid, uint32_t mask, uint32_t gmask) {
  QV_ACRES* r = scan->acres;
  const PSTOKEN* e = &scan->eusertok;
  pthread_rwlock_wrlock(&r->rwlock);
  int32_t rc = acrsuniq(scan->acl, e, e, cls, resid);
  if (rc == 0) {
    rc = acrsapd(scan->acl, e, e, cls, resid, mask, gmask);
    if (rc != 0)
      hsprint("qvacadd: acrsapd failed: Lib=%s Resid=%s Reason=%s\n", r->libpath, resid, hsstrer(rc));
  }
  pthread_rwlock_unlock(&r->rwlock);
  return rc;
}

int32_t qvacaddmodel(QV_RES* scan, int32_t cls, const char* resid, const char* model) {
  QV_ACRES* r = scan->acres;
  ACL_HANDLE* acl = scan->acl;
  const PSTOKEN* e = &scan->eusertok;
  pthread_rwlock_wrlock(&r->rwlock);
  int32_t rc = acrsuniq(acl, e, e, cls, resid);
  uint32_t rights = 0, grights = 0;
  char group[8];
  if (rc == 0) {
    rc = acrsunv(acl, e, e, cls, model, &rights, group, &grights);
    if (rc == AC_RC_NOENTRY) {
      rc = AC_RC_NOMODEL;
    } else if (rc != 0) {
      hsprint("qvacaddmodel: acrsunv failed: Lib=%s Resid=%s Reason=%s\n", r->libpath, model,
              hsstrer(rc));
    }
  }
  if (rc == 0) {
    rc = acrsapd(acl, e, e, cls, resid, acpvtomask((unsigned char)rights),
                 acpvtomask((unsigned char)grights));
    if (rc != 0)
      hsprint("qvacaddmodel: acrsapd failed: Lib=%s Resid=%s Reason=%s\n", r->libpath, resid,
              hsstrer(rc));
  }
  ACL_ACCESS_EXT* list = nullptr;
  if (rc == 0) {
    int32_t q = acrsqry(acl, e, e, cls, model, &list);
    if (q != 0 && q != AC_RC_NOENTRY && q != DA_RC_NOTFOUND) rc = q;
  }
  for (int32_t i = 0; list && i < list->current_index; i++) {
    char user[9];
    memcpy(user, list->acstruct[i].username, 8);
    user[8] = '\0';
    int32_t prc = acprapd(acl, e, e, cls, resid, user, acpvtomask(list->acstruct[i].privmask));
    if (prc != 0) {
      int n = 8;
      while (n > 0 && user[n - 1] == ' ') user[--n] = '\0';
      hsprint("qvacaddmodel: acprapd failed: Lib=%s Resid=%s User=%s Reason=%s\n", r->libpath,
              resid, user, hsstrer(prc));
      rc = AC_RC_MODELPRO;
      break;
    }
  }
  acfrqry(list);
  pthread_rwlock_unlock(&r->rwlock);
  return rc;
}

}  // extern "C"
