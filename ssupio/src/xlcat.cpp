// Catalog members: catalogs and their entries opened, read, written and
// closed through the engine of the catalog's library (see xl.h).
#include <cstring>

#include "hs.h"
#include "xdsint.h"
#include "xl.h"
#include "xm.h"

namespace {

// Opens catalogs and their entries through the engine of the library that holds them, and moves
// records in and out of entries. xlopen finds the library and ties its engine table to the
// catalog; xlmopen opens an entry under that catalog, and xlmread and xlmwrit reach the engine
// through the entry's link back to it. The open entries of a catalog hang in a list from its next
// field. CloseEntry takes an entry off that list and frees it, both for xlmclos and for xlclose,
// which closes what is still open before the catalog itself.
bool ValidCat(const XL_FID* c) { return c && c->tbl; }

void Unlink(XL_MFID* e) {
  XL_FID* c = e->lfid;
  if (!c) return;
  // Walks the links rather than the entries, so the first entry, which hangs from the catalog, is
  // removed in the same way as a later one.
  for (XL_MFID** p = &c->next; *p; p = &(*p)->next)
    if (*p == e) {
      *p = e->next;
      break;
    }
  e->next = nullptr;
}

int32_t CloseEntry(XL_MFID* e, int32_t disposition) {
  // The entry is looked up through the catalog, so an entry must be closed while its catalog still
  // exists.
  ylemcls_t close = xsslot<ylemcls_t>(e->lfid->tbl->ylemcls);
  if (close) close(e->mfid, disposition);
  // Must come before the free, or the catalog's list would keep a pointer to released memory.
  Unlink(e);
  xmfree(XM_THREAD_POOL, e, sizeof(XL_MFID));
  return 0;
}

}  // namespace

extern "C" {

// Rows 3, 40, 57 and 58: the format types; the others are unused.
const char objtypename[XL_NTYPES][10] = {
    "        ", "        ", "FORMAT  ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "FORMATC ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "INFMT   ", "INFMTC  ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
    "        ", "        ", "        ", "        ", "        ", "        ",
};

}  // extern "C"

extern "C" {

// Rows count from 1, so row 3 reads objtypename[2], "FORMAT  ". Exactly 8 characters are written,
// without a terminating zero.
int32_t xlmname(int32_t row, char* out) {
  if (row < 1 || row > XL_NTYPES || !out) return XH_RC_BADARG;
  memcpy(out, objtypename[row - 1], 8);
  return 0;
}

int32_t xlopen(XLPARM* pb, XL_FID** cat) {
  if (!cat) return XH_RC_BADARG;
  *cat = nullptr;
  if (!pb || pb->catname.len < 0 || pb->catname.len > U_SNAMELEN) return XH_RC_BADARG;
  XHLINFO info;
  memset(&info, 0, sizeof info);
  // The name is copied at its full fixed width, so it must come blank padded or otherwise filled
  // to XH_NAMELEN.
  memcpy(info.libname, pb->libname, XH_NAMELEN);
  int32_t rc = xhlinfo(&info);
  if (rc != 0) return rc;
  XH_LIB* lib = (XH_LIB*)info.lib_handle;
  char name[U_SNAMELEN];
  // The engine gets a blank-padded name without a terminating zero; a name of full length leaves
  // no blank at all.
  memset(name, ' ', sizeof name);
  memcpy(name, pb->catname.name, (size_t)pb->catname.len);
  yleopen_t open = xsslot<yleopen_t>(lib->tbl->yleopen);
  if (!open) return XH_RC_NOTSUP;
  // The block comes zeroed, so the catalog starts with an empty list of entries.
  XL_FID* c = (XL_FID*)xmalloc(XM_THREAD_POOL, sizeof(XL_FID), XM_ZERO);
  if (!c) return XH_RC_NOMEM;
  c->lib = lib;
  c->tbl = lib->tbl;
  rc = open(lib->enggcb, &lib->libref, name, pb->opentype, pb->flag, &c->fid);
  // Only negative codes are failures. A positive one leaves the catalog open and goes back to the
  // caller as it is.
  if (rc < 0) {
    // The caller never sees the freed block.
    xmfree(XM_THREAD_POOL, c, sizeof(XL_FID));
    return rc;
  }
  *cat = c;
  return rc;
}

int32_t xlmopen(XLMPARM* pb, XL_MFID** entry) {
  if (!entry) return XH_RC_BADARG;
  *entry = nullptr;
  if (!pb || !ValidCat(pb->ename.cat_id) || pb->ename.name.len < 0 || pb->ename.name.len > U_SNAMELEN)
    return XH_RC_BADARG;
  XL_FID* c = pb->ename.cat_id;
  int32_t row = 0;
  // Rows that start with a blank are skipped, so a blank type finds nothing instead of the first
  // unused row. "INFMT   " stops at index 56 and gives row 57.
  for (int32_t i = 0; i < XL_NTYPES && row == 0; i++)
    if (objtypename[i][0] != ' ' && memcmp(objtypename[i], pb->ename.type, 8) == 0) row = i + 1;
  if (row == 0) return XH_RC_BADARG;
  // The object name is 8 characters of type followed by 32 of name, both blank padded: "FORMAT  "
  // and a 4-character name leave 28 blanks at the end.
  char obj[40];
  xlmname(row, obj);
  memset(obj + 8, ' ', 32);
  memcpy(obj + 8, pb->ename.name.name, (size_t)pb->ename.name.len);
  ylemopn_t open = xsslot<ylemopn_t>(c->tbl->ylemopn);
  if (!open) return XH_RC_NOTSUP;
  XL_MFID* e = (XL_MFID*)xmalloc(XM_THREAD_POOL, sizeof(XL_MFID), XM_ZERO);
  if (!e) return XH_RC_NOMEM;
  int32_t rc = open(c->fid, obj, pb->sr.blocksize, pb->opentype, &pb->desc, pb->sr.flag, &e->mfid);
  if (rc < 0) {
    // The entry is not in the catalog's list yet, so a failed open has only the block to give
    // back.
    xmfree(XM_THREAD_POOL, e, sizeof(XL_MFID));
    return rc;
  }
  e->lfid = c;
  // New entries go to the front, so xlclose ends them in the reverse order of their opening.
  e->next = c->next;
  c->next = e;
  *entry = e;
  return rc;
}

int32_t xlmread(XL_MFID* entry, XLMRWPARM* pb) {
  // A null buffer is accepted only with a length of 0.
  if (!entry || !pb || !entry->lfid || pb->reclen < 0 || (!pb->dataptr && pb->reclen > 0))
    return XH_RC_BADARG;
  ylemrd_t read = xsslot<ylemrd_t>(entry->lfid->tbl->ylemrd);
  if (!read) return XH_RC_NOTSUP;
  // The length goes both ways: the caller's reclen goes in, and what the engine leaves there comes
  // back.
  int64_t len = pb->reclen;
  uint16_t type = 0;
  int32_t rc = read(entry->mfid, pb->dataptr, &len, &type);
  // Length and type are stored even when the read failed, so the caller must look at the return
  // code first and set reclen again before the next read.
  pb->reclen = len;
  pb->rectype = type;
  return rc;
}

int32_t xlmwrit(XL_MFID* entry, XLMRWPARM* pb) {
  if (!entry || !pb || !entry->lfid || pb->reclen < 0 || (!pb->dataptr && pb->reclen > 0))
    return XH_RC_BADARG;
  ylemwt_t write = xsslot<ylemwt_t>(entry->lfid->tbl->ylemwt);
  if (!write) return XH_RC_NOTSUP;
  // The record's length and type go by value, so unlike a read, a write leaves the parameter block
  // unchanged.
  return write(entry->mfid, pb->dataptr, pb->reclen, pb->rectype);
}

int32_t xlmclos(XL_MFID* entry, int32_t disposition) {
  if (!entry || !entry->lfid) return XH_RC_BADARG;
  // The engine's own result of closing an entry is not passed on: a valid entry gives 0.
  return CloseEntry(entry, disposition);
}

int32_t xlclose(XL_FID* cat, int32_t) {
  // The entries go first, since closing them needs the catalog's table and the engine's open
  // catalog. The loop ends because CloseEntry removes the head of the list each time.
  if (!ValidCat(cat)) return XH_RC_BADARG;
  while (cat->next) CloseEntry(cat->next, 0);
  yleclos_t close = xsslot<yleclos_t>(cat->tbl->yleclos);
  // Without a close entry the result is XH_RC_NOTSUP, but the catalog's block is freed all the
  // same, so the handle is gone after either result.
  int32_t rc = close ? close(cat->fid, 0) : XH_RC_NOTSUP;
  cat->tbl = nullptr;
  xmfree(XM_THREAD_POOL, cat, sizeof(XL_FID));
  return rc;
}

}  // extern "C"
