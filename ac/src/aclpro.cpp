// The profile table ".XQPRO11": the rights of one user or group on one
// resource.  Its creation, the keyed operations (by the whole key, or by
// class, owner and resource id for all profiles of a resource), adding or
// modifying a profile, and listing the profiles of a resource.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "aclint.h"
#include "darc.h"

using namespace acl;

namespace {

// The order and lengths have to agree with the kP offsets in aclint.h: the lengths put owner at 2,
// user at 10 and the resource id at 26. The length 0 stands for the id, whose real length depends
// on the handle.
const ColDef kProCols[] = {
    {"classid", "Class ID", 1},       {"privmask", "User privileges", 1},
    {"owner", "Resource owner", 8},   {"user", "User name", 8},
    {"freespc1", "Free space", 8},    {"resid", "Resource ID", 0},  // resid_len
};
constexpr int32_t kProNCols = (int32_t)(sizeof kProCols / sizeof kProCols[0]);

// A keyed operation on the profile table with the profile key record; a
// prefix operation matches class, owner and resource id only.
int32_t ProOp(ACL_HANDLE* h, int32_t mode, bool prefix, bool keeprows) {
  int32_t rc = OpenPro(h);
  if (rc != 0) return rc;
  // For an update the row buffer already holds the changed row, so just the positions and the
  // status are set back.
  if (keeprows) {
    h->keycur = h->keybegin;
    h->obscur = h->obsbegin;
    h->status = 0;
  } else {
    ResetBuffers(h);
  }
  memcpy(h->keybegin, h->profile, (size_t)ProLen(h));
  UseIndex(h, &h->pro_ix);
  h->ggopmode = mode;
  // The prefix is 1 byte of class, 8 of owner and the resource id: an id length of 64 gives 73.
  // The user, last in the key, is left out.
  h->ggrevised_keylen = prefix ? h->resid_len + 9 : 0;
  rc = acrunop(h, h->pro_fid, &h->pro_index_mode);
  // Set back so that a later operation on this handle does not run with the shortened key.
  h->ggrevised_keylen = 0;
  return rc;
}

int32_t AppendProfile(ACL_HANDLE* h, const unsigned char* row) {
  ResetBuffers(h);
  if (WritObs(h, row, ProLen(h)) != 0) return AC_RC_OVERFLOW;
  // WritObs moved the fill position past the row; the append has to start at the row itself.
  h->obscur = h->obsbegin;
  h->ggnumobs = 1;
  UseIndex(h, &h->pro_ix);
  return acappnd(h, h->pro_fid, &h->pro_index_mode);
}

}  // namespace

namespace acl {

int32_t OpenPro(ACL_HANDLE* h) {
  return OpenTable(h, AC_PROTABLE, &h->pro_fid, &h->pro_ix, &h->pro_index_mode, ProLen(h));
}

}  // namespace acl

extern "C" {

int32_t proindx(ACL_HANDLE* h) { return ProOp(h, AC_OPFIND, false, false); }
// The caller must have the changed row at the start of the row buffer and its key in h->profile.
int32_t proupdt(ACL_HANDLE* h) { return ProOp(h, AC_OPUPDATE, false, true); }
int32_t prodel(ACL_HANDLE* h) { return ProOp(h, AC_OPDELETE, true, false); }
int32_t prodel1(ACL_HANDLE* h) { return ProOp(h, AC_OPDELETE, false, false); }
// acrsqry hangs its list on access_list_ptr before this call to collect the rows.
int32_t proqry(ACL_HANDLE* h) { return ProOp(h, AC_OPLIST, true, false); }

int32_t prornm(ACL_HANDLE* h, const char* newid) {
  int32_t len = ProLen(h);
  unsigned char* row = (unsigned char*)malloc((size_t)len);
  unsigned char* old = (unsigned char*)malloc((size_t)len);
  if (!row || !old) {
    free(row);
    free(old);
    return AC_RC_NOMEM;
  }
  int32_t rc = 0;
  // Each profile is taken, given the new id and appended; a profile whose
  // append fails is put back under its old id and the move stops there, so
  // that none is lost.
  for (;;) {
    // h->profile keeps the old id throughout, so moved rows no longer match and the loop ends when
    // none is found. The new id must therefore differ from the old one; acrsrnm makes sure by
    // refusing an id that already has an entry.
    rc = ProOp(h, AC_OPTAKE, true, false);
    if (rc != 0 || !Found(h)) break;
    // Both copies are needed because AppendProfile reuses the row buffer in which the taken row
    // lies.
    memcpy(old, h->obsbegin, (size_t)len);
    memcpy(row, old, (size_t)len);
    PutResid(h, row + kPResid, newid, row[kPClass]);
    rc = AppendProfile(h, row);
    if (rc != 0) {
      int32_t back = AppendProfile(h, old);
      if (back != 0)
        hsprint("ACLFAIL: a profile could not be put back after a failed rename: Error=%s\n",
                hsstrer(back));
      // The caller gets the status of the failed append, not that of putting the row back.
      break;
    }
  }
  free(row);
  free(old);
  return rc;
}

int32_t procrea(ACL_HANDLE* h) {
  int32_t rc = CreateTable(h, kProCols, kProNCols, AC_PROTABLE, AC_PROTYPE, &h->pro_ix, h->profile,
                           ProLen(h));
  if (rc != 0) return rc;
  // CreateTable leaves the table closed, so it is opened for the operations that follow.
  rc = OpenPro(h);
  if (rc != 0) return rc;
  // Mark the resource entry: it has profiles now.
  acprtors(h);
  rc = resindx(h);
  if (rc != 0 || !Found(h)) return rc;
  // Byte 2 is the profile flag. MayRemove and acrsdel look at profiles just when it is set, so an
  // unmarked entry would leave its profiles ignored.
  if (h->obsbegin[2] == 1) return 0;
  h->obsbegin[2] = 1;
  return resupdt(h);
}

int32_t acprapd(ACL_HANDLE* h, const PSTOKEN* requester, const PSTOKEN* owner, int32_t cls,
                const char* resid, const char* user, uint32_t mask) {
  int32_t rc = proclin(h, owner, cls, 0, nullptr, resid, requester);
  if (rc != 0) return rc;
  acprtors(h);
  rc = resindx(h);
  if (rc != 0) return rc;
  if (!Found(h)) return AC_RC_NOENTRY;
  int32_t rlen = AC_RESFIXED + h->resid_len;
  unsigned char* entry = h->aux_res;
  // The entry is saved because the profile lookups below overwrite the row buffer.
  memcpy(entry, h->obsbegin, (size_t)rlen);
  bool isowner = Same8(ReqUser(h), entry + 3);
  bool special = ReqSpecial(h);
  bool groupeq = Same8(ReqGroup(h), OwningGroup(h, entry));
  // A requester in the owning group is judged by the group rights at byte 20, others by the
  // general rights at byte 1.
  bool control = ((groupeq ? entry[20] : entry[1]) & AC_CONTROL) != 0;
  // The persist bit of the request has to match the entry in both directions.
  if (((entry[1] & AC_PERSIST) != 0) != ((mask & AC_M_PERSIST) != 0)) return AC_RC_PERSIST;
  // A profile that is found replaces the entry's rights: the user's own first, then that of the
  // group. The profile key's user is set back to the requester after the group lookup.
  if (!isowner && entry[2]) {
    memcpy(h->profile + kPUser, ReqUser(h), 8);
    rc = proindx(h);
    if (rc == 0) {
      if (Found(h)) {
        control = (h->obsbegin[kPPriv] & AC_CONTROL) != 0;
      } else {
        memcpy(h->profile + kPUser, ReqGroup(h), 8);
        rc = proindx(h);
        memcpy(h->profile + kPUser, ReqUser(h), 8);
        if (rc != 0) return rc;
        if (Found(h)) control = (h->obsbegin[kPPriv] & AC_CONTROL) != 0;
      }
    }
  }
  if (!isowner && !control && !special) return AC_RC_NOAUTH;
  // The target's profile.
  if (user) {
    int i = 0;
    // The name is put in upper case, cut at 8 characters and blank padded: "alice" becomes "ALICE"
    // and three blanks.
    for (; i < 8 && user[i] != '\0'; i++) h->profile[kPUser + i] = (unsigned char)toupper((unsigned char)user[i]);
    for (; i < 8; i++) h->profile[kPUser + i] = ' ';
  } else {
    memcpy(h->profile + kPUser, ReqUser(h), 8);
  }
  const unsigned char* target = h->profile + kPUser;
  rc = proindx(h);
  if (rc != 0 && rc != DA_RC_NOTFOUND) return rc;
  // A missing profile table is no error here; it is created further down with this profile as its
  // first row.
  bool notable = rc == DA_RC_NOTFOUND;
  if (!notable && Found(h)) {
    unsigned char* prow = h->obsbegin;
    unsigned char old = prow[kPPriv], nw = old;
    acmodpv(&nw, mask);
    if (nw == old) return 0;
    // The row is changed in place, since proupdt writes what stands at the start of the row
    // buffer.
    prow[kPPriv] = nw;
    rc = proupdt(h);
    if (rc == 0 && !isowner && !control) LogChange(h, "MODIFY");
    return rc;
  }
  // The entry is marked before the profile is added. If the append then fails, a mark without a
  // profile remains, which lookups tolerate, and not a profile that nothing looks for.
  if (entry[2] == 0) {
    entry[2] = 1;
    acprtors(h);
    ResetBuffers(h);
    memcpy(h->obsbegin, entry, (size_t)rlen);
    rc = resupdt(h);
    if (rc != 0) return rc;
  }
  // The mask is applied to what the target could do so far: full rights for the resource's owner,
  // the entry's general rights for others. Rights the mask does not name thus stay as they were.
  unsigned char base = Same8(target, entry + 3) ? AC_FULL : entry[1];
  unsigned char nw = base;
  acmodpv(&nw, mask);
  h->profile[kPPriv] = nw;
  if (notable) {
    rc = procrea(h);
    if (rc == DA_RC_EXISTS) {
      // Made meanwhile by another thread or process: added to.
      rc = OpenPro(h);
      if (rc == 0) rc = AppendProfile(h, h->profile);
    }
    return rc;
  }
  rc = AppendProfile(h, h->profile);
  // The audit line is written just when neither ownership nor CONTROL allowed the change.
  if (rc == 0 && !isowner && !control) LogChange(h, "ADD");
  return rc;
}

int32_t acrsqry(ACL_HANDLE* h, const PSTOKEN* requester, const PSTOKEN* owner, int32_t cls,
                const char* resid, ACL_ACCESS_EXT** list) {
  *list = nullptr;
  int32_t rc = proclin(h, owner, cls, 0, "        ", resid, requester);
  if (rc != 0) return rc;
  acprtors(h);
  ACL_ACCESS_EXT* l = (ACL_ACCESS_EXT*)calloc(1, sizeof(ACL_ACCESS_EXT));
  if (l) l->acstruct = (ACL_ACCESS*)calloc(AC_LISTSTEP, sizeof(ACL_ACCESS));
  if (!l || !l->acstruct) {
    acfrqry(l);
    return 1;
  }
  // element_count is the room in the array, current_index the number of entries in use.
  l->element_count = AC_LISTSTEP;
  h->access_list_ptr = l;
  rc = proqry(h);
  // The list passes to the caller, so the handle must not keep a pointer to it.
  h->access_list_ptr = nullptr;
  if (rc != 0) {
    acfrqry(l);
    return rc;
  }
  // An empty list is reported as a missing entry, so a caller that gets 0 has at least one element
  // and frees the list with acfrqry.
  if (l->current_index == 0) {
    acfrqry(l);
    return AC_RC_NOENTRY;
  }
  *list = l;
  return 0;
}

void acfrqry(ACL_ACCESS_EXT* list) {
  if (!list) return;
  free(list->acstruct);
  free(list);
}

}  // extern "C"
