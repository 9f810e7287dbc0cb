// The statement's list of open files (utility members, temporary key
// files, pass-through tables), closed by the statement's close; and the
// close of a created table with its note.
#include <cstring>

#include "hs.h"
#include "sqlgcb.h"
#include "sqxstr.h"
#include "xc.h"
#include "xo.h"
#include "yp.h"

namespace {

constexpr int32_t kUtilityMode = 0x1C08;  // new member, update, utility

// The unnamed utility member of the statement's temporary library.
FNAME3 TemporaryMember() {
  FNAME3 fn;
  memset(&fn, 0, sizeof fn);
  memset(fn.lib.libref, ' ', sizeof fn.lib.libref);
  memset(fn.mem.name, ' ', sizeof fn.mem.name);
  fn.mem.len = 0;
  memcpy(fn.type, "UTILITY ", sizeof fn.type);
  return fn;
}

bool LowBits(int32_t rc, uint32_t bits) { return ((uint32_t)rc & 0xFFFFFF) == bits; }

// A counted text without its trailing blanks, NUL-terminated, at most n.
void Trimmed(const char* p, int n, char* out) {
  memcpy(out, p, (size_t)n);
  out[n] = 0;
  while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == 0)) out[--n] = 0;
}

}  // namespace

SQL_XCOPEN* sqxcfil(SQL_GCB* gcb, void* fid) {
  if (fid) {
    for (SQL_XCOPEN* e = gcb->xc_list; e; e = e->next)
      if (e->fid == fid) return e;
    if (hsdebugbuild) xpslog("sqxcfil: fid not on fid list.");
    return nullptr;
  }
  SQL_XCOPEN* last = nullptr;
  for (SQL_XCOPEN* e = gcb->xc_list; e; e = e->next) {
    if (e->type == SQX_XC_FREE) return e;
    last = e;
  }
  auto* e = static_cast<SQL_XCOPEN*>(sqlmem(gcb, sizeof(SQL_XCOPEN), 0));
  e->type = SQX_XC_FREE;
  if (last)
    last->next = e;
  else
    gcb->xc_list = e;
  return e;
}

int32_t sqxcclo(SQL_GCB* gcb, void** fid, int32_t disp) {
  if (!*fid) return 1;
  auto* xfid = static_cast<XC_FID*>(*fid);
  SQL_XCOPEN* e = sqxcfil(gcb, xfid);
  if (e) {
    e->type = SQX_XC_FREE;
    e->fid = nullptr;
  }
  *fid = nullptr;
  int32_t rc = xcclose(xfid, disp);
  return sqlxver(rc) ? 0 : 1;
}

int32_t sqxclom(void* fid, int32_t disp, int64_t obs) {
  if (!fid) return 0;
  auto* xfid = static_cast<XO_FID*>(fid);
  char libref[8];
  memset(libref, ' ', sizeof libref);
  U_SNAME mem;
  memset(&mem, 0, sizeof mem);
  int32_t nvar = 0;
  xoinfo(xfid, 11, libref);
  xoinfo(xfid, 12, &mem);
  xoinfo(xfid, 4, &nvar);
  int32_t rc = xoclose(xfid, disp);
  if (rc != 0) return rc;
  char lib[9];
  Trimmed(libref, 8, lib);
  int len = mem.len < 0 ? 0 : mem.len > U_SNAMELEN ? U_SNAMELEN : mem.len;
  if (obs < 0)
    xpmlog(3, 528, lib, len, mem.name, (int)nvar);
  else
    xpmlog(3, 166, lib, len, mem.name, (long)obs, (int)nvar);
  return rc;
}

SqxOpen sqxcopn(SQL_GCB* gcb, void** fid) {
  // The entry first: making it may unwind the statement, which must not
  // leave an open member behind.
  SQL_XCOPEN* e = sqxcfil(gcb, nullptr);
  FNAME3 fn = TemporaryMember();
  XC_FID* xfid = nullptr;
  int32_t rc = xcopen(&xfid, &fn, kUtilityMode);
  if ((rc == 0 || LowBits(rc, 0x040006)) && xfid) {
    e->type = SQX_XC_UTILITY;
    e->fid = xfid;
    *fid = xfid;
    return SqxOpen::Opened;
  }
  sqlxvmm(gcb, rc);
  return SqxOpen::Failed;
}
