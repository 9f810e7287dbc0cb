// The rights check of one access-control handle (acrsgtp): which rights a
// requester has on a member, a column or the whole library, from the
// resource entry that applies (exact, generic or "*"), the requester's
// user or group profile, ownership and the special flag.  Also the
// anonymous-owner setting and the rights byte turned into a modification
// mask.
//
// The check always reads the stored rights: a change made on the same
// handle (to whatever resource) leaves nothing behind that a later check
// would return in place of the stored entry.
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "aclint.h"

using namespace acl;

namespace {

// The anonymous owner's name, 8 characters packed in a word; all zero
// bytes when no owner is anonymous.
constexpr uint64_t Pack8(const char* s) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = v << 8 | (unsigned char)s[i];
  return v;
}
std::atomic<uint64_t> gAnon{Pack8(AC_ANONOWNER_DEF)};

// The profile of the requester's user name (group false) or group name
// in the profile key: 0 with *found and the rights, or a failure.  A
// missing profile table holds no profiles.
int32_t Profile(ACL_HANDLE* h, bool group, bool* found, uint32_t* rights) {
  memcpy(h->profile + kPUser, group ? ReqGroup(h) : ReqUser(h), 8);
  int32_t rc = proindx(h);
  memcpy(h->profile + kPUser, ReqUser(h), 8);
  *found = false;
  if (rc == DA_RC_NOTFOUND) return 0;
  if (rc != 0) return rc;
  if (Found(h)) {
    *found = true;
    *rights = h->obsbegin[kPPriv];
  }
  return 0;
}

void LogAccess(ACL_HANDLE* h, int32_t cls) {
  char user[9], owner[9];
  char* res = (char*)malloc((size_t)h->resid_len + 1);
  if (!res) return;
  prepmsg(h, user, res, owner);
  hsprint("RYXOBASE-%s (%s, %s) by %s\n", cls == AC_RCL_DATA ? "DS ACCESS" : "UTIL ACCESS", res,
          owner, user);
  free(res);
}

}  // namespace

extern "C" {

int32_t acrsgtp(ACL_HANDLE* h, const PSTOKEN* requester, const PSTOKEN* owner, int32_t cls,
                const char* resid, uint32_t* rights) {
  *rights = 0;
  if (!h || !resid) return AC_RC_NOENTRY;
  // 1. The keys: the requester as user; the owner's group to ownergroup.
  int32_t rc = proclin(h, owner, cls, 0, nullptr, resid, requester);
  if (rc != 0) return rc;
  acprtors(h);
  // 3, 4.
  ResetBuffers(h);
  bool isowner = Same8(ReqUser(h), h->profile + kPOwner);
  bool special = ReqSpecial(h);
  // 5. The entry that applies; a failing table does not stop an owner or a
  // special user, who then get their rights without an entry.
  rc = resdsbm(h, cls);
  if (rc != 0 && !isowner && !special) return rc;
  bool found = rc == 0 && Found(h);
  unsigned char* entry = h->aux_res;
  if (found) memcpy(entry, h->obsbegin, (size_t)ResLen(h));
  // 6.
  if (special || !found) {
    if (isowner) {
      *rights = AC_FULL;
      return AC_RC_OWNER;
    }
    if (special) {
      *rights = AC_FULL | (found ? (entry[kRPriv] & AC_PERSIST) : 0);
      if (cls == AC_RCL_DATA || cls == AC_RCL_UTIL) LogAccess(h, cls);
      return AC_RC_OWNER;
    }
    return AC_RC_NOENTRY;
  }
  // 7.
  isowner = Same8(ReqUser(h), entry + kROwner);
  unsigned char persist = entry[kRPriv] & AC_PERSIST;
  // 8. A user profile beats a group profile, and both beat ownership and
  // the entry's rights.
  if (entry[kRPpe]) {
    bool pfound = false;
    uint32_t prights = 0;
    rc = Profile(h, false, &pfound, &prights);
    if (rc != 0) return rc;
    if (!pfound) {
      rc = Profile(h, true, &pfound, &prights);
      if (rc != 0) return rc;
    }
    if (pfound) {
      *rights = prights;
      return 0;
    }
  }
  // 9.
  uint32_t r;
  if (isowner) {
    r = AC_FULL;
  } else {
    r = entry[kRPriv];
    if (Same8(ReqGroup(h), OwningGroup(h, entry))) r = entry[kRGrpPrv];
  }
  *rights = r | persist;
  return 0;
}

uint32_t acpvtomask(unsigned char rights) {
  uint32_t m = (rights & AC_PERSIST) ? AC_M_PERSIST : 0;
  m |= (rights & AC_READ) ? AC_M_SETREAD : AC_M_CLRREAD;
  m |= (rights & AC_WRITE) ? AC_M_SETWRITE : AC_M_CLRWRITE;
  m |= (rights & AC_ALTER) ? AC_M_SETALTER : AC_M_CLRALTER;
  m |= (rights & AC_CONTROL) ? AC_M_SETCONTROL : AC_M_CLRCONTROL;
  return m;
}

void acsetanon(const char* name) {
  if (!name || !*name) {
    gAnon.store(0);
    return;
  }
  char n[8];
  memset(n, ' ', sizeof n);
  for (int i = 0; i < 8 && name[i] != '\0'; i++) n[i] = (char)toupper((unsigned char)name[i]);
  gAnon.store(Pack8(n));
}

int acgetanon(char* name) {
  uint64_t v = gAnon.load();
  for (int i = 0; i < 8; i++) name[i] = (char)(v >> (8 * i));
  return v != 0;
}

}  // extern "C"
