// Interim: the cluster operations of the member listing, existence, rename
// and delete (see dacl.h).  No cluster can be made yet, so a definition
// file is known only by the version in its header record; its members are
// not known, so a cluster is neither renamed nor deleted (not supported).
#include "dacl.h"
#include "damdf.h"
#include "darc.h"

namespace {

// Highest header version (exclusive) of a definition file.
constexpr uint32_t kCdfVersionEnd = 0x4010000;

}  // namespace

extern "C" {

hs_int32_t dacexinfo(DA_FD* mdfd, char* owner, int32_t* ownlen, da_flags_t* flags,
                     int32_t* version) {
  if (!mdfd) return DA_RC_INVALID;
  DA_ODSHEAD head;
  hs_int32_t rc = dardfull(mdfd, &head, (int32_t)sizeof head, mdfd->baseoff);
  if (rc != 0) return rc;
  if ((uint32_t)head.version >= kCdfVersionEnd) return DA_RC_BADVER;
  if (version) *version = (int32_t)((uint32_t)head.version >> 16);
  (void)owner;
  if (ownlen) *ownlen = 0;
  if (flags) *flags |= 0x4;
  return 0;
}

hs_int32_t dacdfren(DA_LIB*, U_SNAME*, U_SNAME*) { return DA_RC_NOTSUPP; }
hs_int32_t dacdfdel(DA_LIB*, U_SNAME*) { return DA_RC_NOTSUPP; }

}  // extern "C"
