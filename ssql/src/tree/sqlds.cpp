// The tables of a statement: open, number, tag, finish.
#include "sqlds.h"

#include <atomic>
#include <cstring>

#include "hs.h"
#include "sqxstr.h"
#include "xh.h"
#include "yp.h"

namespace {

const SQLDSIO kLayer = {xoopen, xoopt, xoinfo, xvallv, xvsele, xikobtn, xikstat, xoreopn, xoclose};
std::atomic<const SQLDSIO*> gIo{&kLayer};

const SQLDSIO* Io() { return gIo.load(std::memory_order_acquire); }

// The status of a member that does not exist, without its top 8 bits.
constexpr uint32_t kNoMember = 0x4000A;
// Table storage's "file not found": the table's files are not there.
constexpr uint32_t kNoFile = 0x80000225;

bool Traced(const SQL_GCB* gcb, uint64_t bit, const char* token) {
  return (gcb->opt.dbg & bit) != 0 || (hsdebugbuild && sqldbg(gcb, token));
}

bool Blank8(const char* lib) { return lib[0] == ' ' || lib[0] == '\0'; }

// A library that is not assigned, by its name: a table named without one
// is looked for in the default library, which is named in its place; with
// no default library the message says so and names the table.
void NotAssigned(const SQLDS* ds) {
  char lib[8];
  memcpy(lib, ds->lib, sizeof lib);
  if (Blank8(lib)) xhgetdeflib(lib);
  if (!Blank8(lib)) {
    xpmlog(3, 744, lib);
    return;
  }
  const int32_t memlen = ds->memlen < 0 ? 0 : (ds->memlen > 32 ? 32 : ds->memlen);
  xpmlog(3, 746, (int)memlen, ds->mem);
}

}  // namespace

bool sqldswhy(const SQLDS* ds, int32_t rc) {
  if (rc == (int32_t)XH_RC_NOLIB) {
    NotAssigned(ds);
    return true;
  }
  if (rc < 0 && (((uint32_t)rc & 0xFFFFFF) == kNoMember || (uint32_t)rc == kNoFile)) {
    // The library by its name (blank-padded to 8 in the data set); a
    // table named without one is in the connection's own library.
    char lib[9];
    int32_t n = 0;
    while (n < 8 && ds->lib[n] != ' ' && ds->lib[n] != '\0') {
      lib[n] = ds->lib[n];
      ++n;
    }
    lib[n] = '\0';
    const int32_t memlen = ds->memlen < 0 ? 0 : (ds->memlen > 32 ? 32 : ds->memlen);
    if (n > 0)
      xpmlog(3, 607, lib, (int)memlen, ds->mem);
    else
      xpmlog(3, 745, (int)memlen, ds->mem);
    return true;
  }
  // Another status from a library that is not assigned (the layer may
  // fail before it looks the library up): the library is named.
  XHLINFO info;
  memset(&info, 0, sizeof info);
  memcpy(info.libname, ds->lib, 8);
  if (xhlinfo(&info) == (int32_t)XH_RC_NOLIB) {
    NotAssigned(ds);
    return true;
  }
  return false;
}

namespace {

// A failed open: the data set is closed again and the statement fails; a
// missing member leaves -1 as the statement's SQL return code.
void OpenFailed(SQL_GCB* gcb, SQLDS* ds, int32_t rc) {
  if (ds->fid) {
    Io()->close(static_cast<XO_FID*>(ds->fid), 0);
    ds->fid = nullptr;
  }
  ds->num = 0;
  ds->tag = 0;
  if (rc < 0 && ((uint32_t)rc & 0xFFFFFF) == kNoMember) gcb->freespace[0] = -1;
  gcb->preprc |= SQL_PRE_ERROR | SQL_PRE_TABLES;
}

}  // namespace

const SQLDSIO* sqldsio(const SQLDSIO* use) {
  if (!use) return Io();
  return gIo.exchange(use, std::memory_order_acq_rel);
}

int32_t sqldsnum(SQL_GCB* gcb) {
  if (gcb->sqlds.numds >= 0 && gcb->sqlds.numds < SQL_DS_MAX) return ++gcb->sqlds.numds;
  if (!(gcb->preprc & SQL_PRE_STOP)) xpmlog(3, 248, SQL_DS_MAX);
  gcb->preprc |= SQL_PRE_STOP;
  return 0;
}

void sqldsopen(SQL_GCB* gcb, SQLDS* ds, int32_t code) {
  const SQLDSIO* io = Io();
  const bool change = code == SQL_SUPD || code == SQL_SDEL || code == SQL_SINS;
  const int32_t mode = change ? SQL_DS_UPDATE : SQL_DS_INPUT;
  ds->type = mode;
  ds->fid = nullptr;

  XOPNSTR opn;
  memset(&opn, 0, sizeof opn);
  memcpy(opn.name.lib.libref, ds->lib, 8);
  int32_t memlen = ds->memlen < 0 ? 0 : (ds->memlen > 32 ? 32 : ds->memlen);
  memset(opn.name.mem.name, ' ', sizeof opn.name.mem.name);
  memcpy(opn.name.mem.name, ds->mem, (size_t)memlen);
  opn.name.mem.len = (int16_t)memlen;
  memset(opn.name.type, ' ', sizeof opn.name.type);
  opn.opnmode = mode;
  opn.obs = -1;
  opn.maxrc = 1;
  opn.flags = 3;
  opn.shr.shr1 = 8;
  opn.shr.shr2 = 0;
  memcpy(opn.owner, ds->owner, 8);
  memcpy(opn.group, ds->group, 8);

  if (ds->opt && ds->optlen >= 1) {
    // The layer reads a terminated text.
    char* text = static_cast<char*>(sqlmem(gcb, ds->optlen + 1, 0));
    memcpy(text, ds->opt, (size_t)ds->optlen);
    int32_t rc = io->opt(change ? 3 : 1, text, &opn);
    if (sqlxvmm(gcb, rc)) return OpenFailed(gcb, ds, rc);
  }
  if (ds->pw) memcpy(opn.auth, ds->pw, sizeof opn.auth);

  XO_FID* fid = nullptr;
  int32_t rc = io->open(&fid, &opn);
  // The passwords have done their work: none stays in this frame.
  memset(opn.auth, 0, sizeof opn.auth);
  if (rc < 0) {
    // A library not assigned or a table that does not exist is named; any
    // other status says itself.
    if (!sqldswhy(ds, rc)) sqlxvmm(gcb, rc);
    if (fid) io->close(fid, 0);
    return OpenFailed(gcb, ds, rc);
  }
  memcpy(ds->lib, opn.name.lib.libref, 8);
  ds->fid = fid;

  if (Traced(gcb, 0x40, "rslv$"))
    xpmlog(3, 275, ds->lib, memlen, ds->mem, (mode & 1) ? "INPUT" : "UPDATE");

  int32_t num = sqldsnum(gcb);
  if (num == 0) return OpenFailed(gcb, ds, 0);
  ds->num = num;
  ds->tag = sqldstag(num);

  if (code == SQL_SINS) {
    int32_t count = 0;
    rc = io->allv(fid, &count);
    if (sqlxvmm(gcb, rc)) return OpenFailed(gcb, ds, rc);
  }

  // Only a count the engine told (status 0) can say there are no columns;
  // an engine that cannot tell it is not taken to have none.
  int32_t nvars = 0;
  if (io->info(fid, 4, &nvars) == 0 && nvars < 1) {
    xpmlog(3, 260, ds->lib, memlen, ds->mem);
    gcb->preprc |= SQL_PRE_ERROR;
  }

  auto* so = static_cast<XO_SORT_ORDER*>(sqlmem(gcb, sizeof(XO_SORT_ORDER), 0));
  ds->sort_order = so;
  rc = io->info(fid, 56, so);
  if (sqlxvmm(gcb, rc)) {
    ds->sort_order = nullptr;
    return OpenFailed(gcb, ds, rc);
  }
  if (so->collate[0] == '\0' || so->collate[0] == ' ') memset(so->collate, ' ', 8);
  if (so->count >= 1 && !(so->flags & 4))
    ds->flags |= SQL_DSF_SORTED | ((so->flags & 2) ? SQL_DSF_SORTB : SQL_DSF_SORTA);

  ds->next = nullptr;
  if (gcb->sqlds.last)
    gcb->sqlds.last->next = ds;
  else
    gcb->sqlds.list = ds;
  gcb->sqlds.last = ds;
}

void sqldsfin(SQL_GCB* gcb, SQLDS* ds) {
  const SQLDSIO* io = Io();
  auto* fid = static_cast<XO_FID*>(ds->fid);
  if (!fid) return;
  sqlxvmm(gcb, io->sele(fid));
  XIKEYSTR* keys = nullptr;
  if (io->keys(fid, &keys) >= 0) ds->keys = keys;

  ds->nobs = -1;
  ds->maxobs = -1;
  int32_t counts = 0;
  if (io->info(fid, 28, &counts) >= 0 && counts) {
    int32_t where = 0;
    int64_t n = -1, nl = -1, ndel = 0, obs = -1, fobs = 1;
    io->info(fid, 35, &where);
    io->info(fid, 2, &n);
    io->info(fid, 3, &nl);
    io->info(fid, 5, &ndel);
    io->info(fid, 41, &obs);
    io->info(fid, 42, &fobs);
    if (ndel == 0 || (obs == -1 && fobs == 1)) {
      ds->nobs = nl;
      ds->maxobs = nl;
    } else if (nl != -1) {
      ds->maxobs = nl;
    }
    if (hsdebugbuild && sqldbg(gcb, "rslv_nobs")) {
      xpslog("NOBS: %8b.%8b nobs,nlobs,ndel %ld, %ld, %ld", ds->lib, ds->mem, (long)n, (long)nl,
             (long)ndel);
      xpslog("NOBS: %8b.%8b obs,fobs,wh     %ld, %ld, %d", ds->lib, ds->mem, (long)obs, (long)fobs,
             (int)where);
      xpslog("NOBS: %8b.%8b maxobs,nobs     %ld, %ld", ds->lib, ds->mem, (long)ds->maxobs,
             (long)ds->nobs);
    }
  }
  int64_t lrecl = 0;
  int32_t ridlen = 0;
  if (io->info(fid, 8, &lrecl) >= 0) ds->lrecl = lrecl;
  if (io->info(fid, 9, &ridlen) >= 0) ds->ridlen = ridlen;
}

void rslv_dsfin(SQL_GCB* gcb) {
  for (SQLDS* ds = gcb->sqlds.list; ds; ds = ds->next) sqldsfin(gcb, ds);
}
