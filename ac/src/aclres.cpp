// The resource table ".XQRES11": its creation, the keyed operations, the
// generic lookup, and the change operations that requests reach (add or
// modify an entry, delete or rename it with its profiles, test for it,
// read it, list the columns of a member that have entries).
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "aclint.h"
#include "darc.h"

using namespace acl;

namespace {

// The order and lengths have to agree with the kR offsets in aclint.h: they put owner at 3, bypass
// at 11, group at 12, group privilege at 20 and the resource id at 40. The length 0 stands for the
// id, whose real length depends on the handle.
const ColDef kResCols[] = {
    {"classid", "Class ID", 1},
    {"privmask", "Privilege mask", 1},
    {"ppe", "Possible profile entry flag", 1},
    {"owner", "Resource owner", 8},
    {"bypass", "Bypass flag", 1},
    {"group", "Resource group", 8},
    {"groupprv", "Group privilege", 1},
    {"padding", "Padding", 3},
    {"freespc1", "Free space", 8},
    {"freespc2", "Free space", 8},
    {"resid", "Resource ID", 0},  // resid_len
};
constexpr int32_t kResNCols = (int32_t)(sizeof kResCols / sizeof kResCols[0]);

// A keyed operation on the resource table with the resource key record.
int32_t ResOp(ACL_HANDLE* h, int32_t mode) {
  int32_t rc = OpenRes(h);
  if (rc != 0) return rc;
  ResetBuffers(h);
  // The whole key record is copied; the index description chosen next names the columns that form
  // the key.
  memcpy(h->keybegin, h->resource, (size_t)ResLen(h));
  UseIndex(h, &h->res_ix);
  h->ggopmode = mode;
  h->ggrevised_keylen = 0;
  return acrunop(h, h->res_fid, &h->res_index_mode);
}

// Appends the row image at the start of the row buffer.
int32_t AppendRow(ACL_HANDLE* h, DA_FID* fid, TINDEX* t, int32_t* mode, const unsigned char* row,
                  int32_t len) {
  ResetBuffers(h);
  if (WritObs(h, row, len) != 0) return AC_RC_OVERFLOW;
  // WritObs moved the fill position past the row, and the append has to start at the row itself.
  h->obscur = h->obsbegin;
  h->ggnumobs = 1;
  UseIndex(h, t);
  return acappnd(h, fid, mode);
}

// The new entry of the resource key record: rights from the masks, the
// owner token's group.
void NewEntry(ACL_HANDLE* h, uint32_t mask, uint32_t gmask) {
  unsigned char* r = h->resource;
  // The rights start from nothing, so clear bits in the masks have no effect on a new entry.
  // Class, owner and resource id are already in the key record and are left alone.
  unsigned char priv = 0, gpriv = 0;
  acmodpv(&priv, mask);
  acmodpv(&gpriv, gmask);
  r[kRPriv] = priv;
  r[kRPpe] = 0;
  r[kRBypass] = 0;
  memcpy(r + kRGroup, h->ownergroup, 8);
  r[kRGrpPrv] = gpriv;
  // Clears the padding and free space between the group privilege and the id: 40 - 20 - 1 = 19
  // bytes, offsets 21 to 39.
  memset(r + kRGrpPrv + 1, 0, AC_RESFIXED - kRGrpPrv - 1);
}

bool Persistent(unsigned char rights) { return (rights & AC_PERSIST) != 0; }

// The requester's own profile (user 0) or group profile (user 1) of the
// resource in the profile key: 0 with *found, or a status.  The profile
// key's user is the requester's again afterwards.
int32_t LookProfile(ACL_HANDLE* h, bool group, bool* found, unsigned char* rights) {
  memcpy(h->profile + kPUser, group ? ReqGroup(h) : ReqUser(h), 8);
  int32_t rc = proindx(h);
  *found = rc == 0 && Found(h);
  // The rights are written just when a profile was found, so callers keep their own initial value
  // otherwise.
  if (*found) *rights = h->obsbegin[kPPriv];
  memcpy(h->profile + kPUser, ReqUser(h), 8);
  return rc;
}

// Writes the new id into a taken row and appends it; on a failed append
// the row goes back under its old id, so that no entry is lost.
int32_t MoveRow(ACL_HANDLE* h, DA_FID* fid, TINDEX* t, int32_t* mode, int32_t idoff, int32_t len,
                const char* newid) {
  unsigned char* row = (unsigned char*)malloc((size_t)len);
  if (!row) return AC_RC_NOMEM;
  // The row is copied out first because AppendRow reuses the row buffer in which the taken row
  // lies.
  memcpy(row, h->obsbegin, (size_t)len);
  unsigned char* old = (unsigned char*)malloc((size_t)len);
  if (!old) {
    free(row);
    return AC_RC_NOMEM;
  }
  memcpy(old, row, (size_t)len);
  // The class is the first byte of the row; PutResid needs it to decide on upper case.
  PutResid(h, row + idoff, newid, row[0]);
  int32_t rc = AppendRow(h, fid, t, mode, row, len);
  // The status returned stays that of the failed append, even when the old row was put back.
  if (rc != 0) {
    int32_t back = AppendRow(h, fid, t, mode, old, len);
    if (back != 0)
      hsprint("ACLFAIL: an entry could not be put back after a failed rename: Error=%s\n",
              hsstrer(back));
  }
  free(row);
  free(old);
  return rc;
}

}  // namespace

namespace acl {

int32_t OpenRes(ACL_HANDLE* h) {
  // An open resource table ends the call at once, without another try at the profile table; ProOp
  // opens that one itself when it needs it.
  if (h->res_fid) return 0;
  int32_t rc = OpenTable(h, AC_RESTABLE, &h->res_fid, &h->res_ix, &h->res_index_mode, ResLen(h));
  if (rc != 0) return rc;
  // The status is dropped because the profile table may not exist yet, which must not make the
  // resource table unusable.
  OpenPro(h);
  return 0;
}

}  // namespace acl

extern "C" {

void resclin(ACL_HANDLE* h, int32_t cls, unsigned char rights, const char* owner8,
             const char* resid) {
  unsigned char* r = h->resource;
  // The record is zeroed first, so the profile flag, bypass flag, group privilege and free space
  // start at 0. Owner and group are 8 bytes without a NUL.
  memset(r, 0, (size_t)ResLen(h));
  r[kRClass] = (unsigned char)cls;
  r[kRPriv] = rights;
  memcpy(r + kROwner, owner8, 8);
  memset(r + kRGroup, ' ', 8);
  PutResid(h, r + kRResid, resid, cls);
}

int32_t resindx(ACL_HANDLE* h) { return ResOp(h, AC_OPFIND); }

int32_t resupdt(ACL_HANDLE* h) {
  // The row images stay where the caller left them.
  int32_t rc = OpenRes(h);
  if (rc != 0) return rc;
  // The caller must have the changed row at the start of the row buffer. The positions go back to
  // the start, and the key is taken from h->resource.
  h->keycur = h->keybegin;
  h->obscur = h->obsbegin;
  h->status = 0;
  memcpy(h->keybegin, h->resource, (size_t)ResLen(h));
  UseIndex(h, &h->res_ix);
  h->ggopmode = AC_OPUPDATE;
  h->ggrevised_keylen = 0;
  return acrunop(h, h->res_fid, &h->res_index_mode);
}

int32_t resdel(ACL_HANDLE* h) { return ResOp(h, AC_OPDELETE); }

int32_t resrnm(ACL_HANDLE* h, const char* newid) {
  // The take leaves the row in the row buffer, where MoveRow picks it up; h->resource keeps the
  // old id.
  int32_t rc = ResOp(h, AC_OPTAKE);
  if (rc != 0) return rc;
  if (!Found(h)) return AC_RC_NOENTRY;
  return MoveRow(h, h->res_fid, &h->res_ix, &h->res_index_mode, kRResid, ResLen(h), newid);
}

// Looks for the exact id first and then for generic ids, from the longest to the shortest, so the
// closest match wins. A return of 0 does not mean a match: callers have to test Found. The id in
// h->resource is overwritten on the way.
int32_t resdsbm(ACL_HANDLE* h, int32_t cls) {
  int32_t rc = resindx(h);
  if (rc == DA_RC_NOTFOUND) return 0;  // no table: no entry
  if (rc != 0 || Found(h)) return rc;
  char* id = (char*)h->resource + kRResid;
  int32_t n = h->resid_len;
  // Becomes the position of the last character that is not blank.
  int32_t p = n - 1;
  while (p >= 0 && id[p] == ' ') p--;
  // The two loops step back over the column name and the blanks before it: "SALES COST" moves the
  // position from 9 to 4, the end of "SALES".
  if (cls == AC_RCL_COLUMN) {
    // The column name is kept: the member part is generalised.
    while (p >= 0 && id[p] != ' ') p--;
    while (p >= 0 && id[p] == ' ') p--;
  }
  if (p < 0) return 0;
  // The asterisk goes right behind the text, or over the last character when the id fills the
  // whole length.
  int32_t pos = p + 1 < n ? p + 1 : n - 1;
  for (;;) {
    // "ABC" is tried as "ABC*", "AB*", "A*" and "*". For a column the name behind stays in place:
    // "AB X" is tried as "AB*X" and then with the asterisk further left.
    id[pos] = '*';
    rc = resindx(h);
    if (rc != 0) return rc;
    if (Found(h)) {
      // The profile key takes over the generic id, so that later profile lookups belong to the
      // entry that matched.
      memcpy(h->profile + kPResid, id, (size_t)n);
      return 0;
    }
    id[pos] = ' ';
    if (--pos < 0) return 0;
    // A blank inside the id ends the shortening: "AB CD" is tried as "AB CD*", "AB C*" and "AB *",
    // and then goes straight to the lone asterisk below.
    if (id[pos] == ' ') break;
  }
  memset(id, ' ', (size_t)n);
  id[0] = '*';
  rc = resindx(h);
  if (rc == 0 && Found(h)) memcpy(h->profile + kPResid, id, (size_t)n);
  return rc;
}

int32_t rescrea(ACL_HANDLE* h) {
  int32_t rc = CreateTable(h, kResCols, kResNCols, AC_RESTABLE, AC_RESTYPE, &h->res_ix, h->resource,
                           ResLen(h));
  if (rc != 0) return rc;
  // CreateTable leaves the table closed, so the index state is set to closed before OpenRes opens
  // both afresh.
  h->res_index_mode = AC_IXCLOSED;
  return OpenRes(h);
}

int32_t acrsapd(ACL_HANDLE* h, const PSTOKEN* requester, const PSTOKEN* owner, int32_t cls,
                const char* resid, uint32_t mask, uint32_t gmask) {
  // A table made meanwhile by another thread or process is added to.
  for (int32_t attempt = 0;; attempt++) {
    // The key records are built anew on each attempt, because NewEntry has written rights and
    // group into the resource record.
    int32_t rc = proclin(h, owner, cls, 0, nullptr, resid, requester);
    if (rc != 0) return rc;
    acprtors(h);
    h->resource[kRPriv] = 0;
    rc = resindx(h);
    if (rc == DA_RC_NOTFOUND) {
      NewEntry(h, mask, gmask);
      rc = rescrea(h);
      // Retried once: the next pass finds the table and adds to it or modifies the entry. A second
      // DA_RC_EXISTS is returned, which keeps the loop finite.
      if (rc == DA_RC_EXISTS && attempt == 0) continue;
      return rc;
    }
    if (rc != 0) return rc;
    if (!Found(h)) {
      NewEntry(h, mask, gmask);
      if (!h->res_fid) return DA_RC_NOTFOUND;
      return AppendRow(h, h->res_fid, &h->res_ix, &h->res_index_mode, h->resource, ResLen(h));
    }
    break;
  }
  unsigned char* row = h->obsbegin;
  int32_t len = ResLen(h);
  bool groupeq = Same8(ReqGroup(h), h->ownergroup);
  bool control = ((groupeq ? row[kRGrpPrv] : row[kRPriv]) & AC_CONTROL) != 0;
  unsigned char old = row[kRPriv], gold = row[kRGrpPrv];
  unsigned char nw = old, gnw = gold;
  acmodpv(&nw, mask);
  acmodpv(&gnw, gmask);
  // Rights that come out unchanged need no write, so the call ends here with 0, ahead of the
  // checks below.
  if (nw == old && gnw == gold) return 0;
  // An existing entry cannot be made persistent or lose that state through this call.
  if (Persistent(nw) != Persistent(old)) return AC_RC_PERSIST;
  // This changes just the image in the row buffer; the table is written by resupdt after the
  // authority test.
  row[kRPriv] = nw;
  row[kRGrpPrv] = gnw;
  bool isowner = Same8(ReqUser(h), row + kROwner);
  bool special = ReqSpecial(h);
  if (!isowner) {
    // The profile lookups overwrite the row buffer, so the changed row waits in aux_res and is put
    // back before the update.
    memcpy(h->aux_res, row, (size_t)len);
    bool found = false;
    unsigned char prights = 0;
    int32_t rc = LookProfile(h, false, &found, &prights);
    if (rc == 0) {
      if (!found) {
        rc = LookProfile(h, true, &found, &prights);
        if (rc != 0) return rc;
      }
      // A profile decides in place of the entry, in both directions: it can give CONTROL or take
      // it away. The group's profile counts just when the user has none.
      if (found) control = (prights & AC_CONTROL) != 0;
    }
    ResetBuffers(h);
    memcpy(h->obsbegin, h->aux_res, (size_t)len);
  }
  if (!isowner && !control && !special) return AC_RC_NOAUTH;
  int32_t rc = resupdt(h);
  if (rc != 0) return rc;
  // The audit line is written when the special flag alone allowed the change.
  if (!isowner && !control) LogChange(h, "MODIFY");
  return 0;
}

}  // extern "C"

namespace {

// The authority rule of delete and rename; on success the found entry is
// in aux_res.
int32_t MayRemove(ACL_HANDLE* h, uint32_t flags, bool* onlyspecial) {
  int32_t rc = resindx(h);
  if (rc != 0) return rc;
  if (!Found(h)) return AC_RC_NOENTRY;
  int32_t len = ResLen(h);
  // The copy is needed because LookProfile overwrites the row buffer; acrsdel and acrsrnm later
  // read the profile flag from it.
  memcpy(h->aux_res, h->obsbegin, (size_t)len);
  const unsigned char* e = h->aux_res;
  // A persistent entry is removed just when the request carries the persist flag, and a request
  // with that flag is refused for other entries.
  if (Persistent(e[kRPriv]) != ((flags & AC_M_PERSIST) != 0)) return AC_RC_PERSIST;
  bool isowner = Same8(ReqUser(h), e + kROwner);
  bool special = ReqSpecial(h);
  bool groupeq = Same8(ReqGroup(h), OwningGroup(h, e));
  unsigned char rights = groupeq ? e[kRGrpPrv] : e[kRPriv];
  if (!isowner && e[kRPpe]) {
    bool found = false;
    unsigned char prights = 0;
    // The requester's own profile replaces the entry's rights; without one the general or group
    // rights chosen above stay in force.
    if (LookProfile(h, false, &found, &prights) == 0 && found) rights = prights;
  }
  bool control = (rights & AC_CONTROL) != 0, alter = (rights & AC_ALTER) != 0;
  // ALTER is enough to delete or rename, unlike a change of rights in acrsapd, which asks for
  // CONTROL.
  if (!isowner && !control && !alter && !special) return AC_RC_NOAUTH;
  *onlyspecial = !isowner && !control && !alter;
  return 0;
}

}  // namespace

extern "C" {

int32_t acrsdel(ACL_HANDLE* h, const PSTOKEN* requester, const PSTOKEN* owner, int32_t cls,
                const char* resid, uint32_t flags) {
  int32_t rc = proclin(h, owner, cls, 0, nullptr, resid, requester);
  if (rc != 0) return rc;
  acprtors(h);
  bool onlyspecial = false;
  rc = MayRemove(h, flags, &onlyspecial);
  if (rc != 0) return rc;
  // Read from aux_res, since the row buffer may hold a profile row after MayRemove.
  bool ppe = h->aux_res[kRPpe] != 0;
  rc = resdel(h);
  if (rc != 0) return rc;
  if (onlyspecial) LogChange(h, "DELETE");
  // prodel matches by class, owner and resource id, so the profiles of all users of the resource
  // go, whatever user the key names.
  if (ppe) prodel(h);
  return 0;
}

int32_t acrsrnm(ACL_HANDLE* h, const PSTOKEN* requester, const PSTOKEN* owner, int32_t cls,
                const char* resid, const char* newid, uint32_t flags) {
  // The key records are first built for the new id, to refuse a rename onto an entry that exists,
  // and then rebuilt for the old one. Skipping the second proclin would make MayRemove and resrnm
  // work on the target id.
  int32_t rc = proclin(h, owner, cls, 0, nullptr, newid, requester);
  if (rc != 0) return rc;
  acprtors(h);
  if (resindx(h) == 0 && Found(h))
    return Persistent(h->obsbegin[kRPriv]) ? AC_RC_RNMPERS : AC_RC_RNMEXIST;
  rc = proclin(h, owner, cls, 0, nullptr, resid, requester);
  if (rc != 0) return rc;
  acprtors(h);
  bool onlyspecial = false;
  rc = MayRemove(h, flags, &onlyspecial);
  if (rc != 0) return rc;
  bool ppe = h->aux_res[kRPpe] != 0;
  rc = resrnm(h, newid);
  if (rc != 0) return rc;
  if (onlyspecial) LogChange(h, "RENAME");
  // h->profile still holds the old id at this point, which prornm needs to find the profiles it
  // moves.
  if (ppe) prornm(h, newid);
  return 0;
}

int32_t acrsuniq(ACL_HANDLE* h, const PSTOKEN* requester, const PSTOKEN* owner, int32_t cls,
                 const char* resid) {
  int32_t rc = proclin(h, owner, cls, 0, nullptr, resid, requester);
  if (rc != 0) return rc;
  acprtors(h);
  if (OpenRes(h) != 0) return 0;  // no table, or none that can be read: no entry
  rc = resindx(h);
  if (rc != 0) return rc;
  // The status says that the id is taken; 0 means it is free.
  return Found(h) ? AC_RC_UNIQUE : 0;
}

int32_t acrsunv(ACL_HANDLE* h, const PSTOKEN* requester, const PSTOKEN* owner, int32_t cls,
                const char* resid, uint32_t* rights, char* group, uint32_t* grights) {
  // The results are cleared before the first possible failure, so a caller sees no rights and a
  // blank group whatever goes wrong. Each of the three pointers may be null.
  if (rights) *rights = 0;
  if (group) memset(group, ' ', 8);
  if (grights) *grights = 0;
  if (!h) return AC_RC_NOENTRY;
  int32_t rc = proclin(h, owner, cls, 0, nullptr, resid, requester);
  if (rc != 0) return rc;
  acprtors(h);
  // The generic lookup is used, so the rights may come from an entry such as "AB*" when the exact
  // id has none.
  rc = resdsbm(h, cls);
  if (rc != 0) return rc;
  if (!Found(h)) return AC_RC_NOENTRY;
  const unsigned char* e = h->obsbegin;
  if (rights) *rights = e[kRPriv];
  // The group is 8 characters, blank padded, without a NUL.
  if (group) memcpy(group, e + kRGroup, 8);
  if (grights) *grights = e[kRGrpPrv];
  return 0;
}

int32_t acrsgcn(ACL_HANDLE* h, const PSTOKEN* owner, const char* memid, int32_t, int32_t* count,
                U_SNAME** vec) {
  *count = 0;
  *vec = nullptr;
  char ouser[8];
  if (acupdcr(owner, ouser) != 0) return AC_RC_BADTOKEN;
  // A table made since the handle was (by another process) is opened now,
  // so that its entries are listed.
  OpenRes(h);
  if (!achascs(h)) return 0;
  int32_t n = h->resid_len;
  int32_t idlen = 0;
  while (idlen < n && memid[idlen] != '\0') idlen++;
  // Becomes the length of the member id without its trailing blanks.
  int32_t end = idlen;
  while (end > 0 && memid[end - 1] == ' ') end--;
  int32_t first = 0;
  while (first < idlen && memid[first] != ' ') first++;
  // The id must contain a blank within its length: "SALES" is refused, "SALES" followed by a blank
  // is accepted and compared over 5 characters.
  if (first >= idlen) return AC_RC_BADID;
  if (end < first) end = first;
  DA_FID* fid = h->res_fid;
  int32_t obslen = (int32_t)fid->xoehdr->obslen;
  // Rows shorter than expected would let the reads of the id below run past the end of a row.
  if (obslen < ResLen(h)) return DA_RC_INVALID;
  // As many whole rows as fit into a block are read at a time, at least one.
  int32_t bf = AC_BLOCKSIZE / obslen;
  if (bf < 1) bf = 1;
  DA_IOCB* iocb = nullptr;
  DA_IOB* iob = nullptr;
  int32_t bufsize = 0;
  int32_t rc = fid->head.mt.getiocb(fid, 20, &iocb);
  if (rc < 0) return rc;
  rc = damkiob(obslen, bf, 1, 1, &iob, &bufsize);
  // Each step runs just when the one before returned 0; the clean-up after the loop copes with a
  // missing buffer.
  if (rc == 0) rc = iocb->mt.setbuf(iocb, iob, bufsize);
  if (rc == 0) rc = iocb->mt.setloc(iocb, 1);
  U_SNAME* v = nullptr;
  int32_t used = 0, room = 0;
  while (rc >= 0) {
    iob->numobs = 0;
    iob->locator = -1;
    rc = iocb->mt.dareadv(iocb, 1);
    // The end of the table is the normal way out and must not be returned as an error.
    if (rc == DA_RC_EOF) {
      rc = 0;
      break;
    }
    if (rc < 0) break;
    // A positive status counts as success and is cleared, because the row loop runs only while the
    // status is 0.
    rc = 0;
    for (int32_t i = 0; i < iob->numobs && rc == 0; i++) {
      const unsigned char* row = (const unsigned char*)iob->bufptr + (int64_t)i * obslen;
      const char* id = (const char*)row + kRResid;
      if (row[kRClass] != AC_RCL_COLUMN || !Same8(row + kROwner, ouser)) continue;
      if (memcmp(id, memid, 8 < end ? 8 : (size_t)end) != 0 || memcmp(id, memid, (size_t)end) != 0)
        continue;
      // The member itself, not a longer name that begins with it.
      if (end < n && id[end] != ' ') continue;
      // The column name is the last word of the id. In "SALES COST" the end becomes 10 and the
      // start 6, which gives a length of 4.
      int32_t last = n;
      while (last > 0 && id[last - 1] == ' ') last--;
      int32_t start = last;
      while (start > 0 && id[start - 1] != ' ') start--;
      // A start of 0 means that no blank precedes the last word, so the id has no separate column
      // name. A name longer than U_SNAMELEN would not fit its slot.
      if (start == 0 || last - start > U_SNAMELEN) {
        rc = AC_RC_BADID;
        break;
      }
      int16_t clen = (int16_t)(last - start);
      bool dup = false;
      for (int32_t k = 0; k < used && !dup; k++)
        dup = v[k].len == clen && memcmp(v[k].name, id + start, (size_t)clen) == 0;
      if (dup) continue;
      if (used == room) {
        // The list grows by ten names at a time. When realloc fails the old block stays valid, so
        // v is kept and freed after the loop.
        U_SNAME* g = (U_SNAME*)realloc(v, sizeof(U_SNAME) * (size_t)(room + 10));
        if (!g) {
          rc = AC_RC_NOMEM;
          break;
        }
        v = g;
        room += 10;
      }
      memset(v[used].name, ' ', U_SNAMELEN);
      memcpy(v[used].name, id + start, (size_t)clen);
      v[used].len = clen;
      used++;
    }
  }
  // The control block is freed before the buffer that was set on it.
  iocb->mt.freeiocb(iocb);
  if (iob) dafriob(iob);
  if (rc != 0) {
    // A failure part of the way through gives the caller no partial list.
    free(v);
    return rc;
  }
  *count = used;
  *vec = v;
  // The caller owns the vector and releases it with free; without a matching column it is null and
  // the count 0.
  return 0;
}

}  // extern "C"
