// Access-control start-up, handles and the password table: the process
// settings read from the environment, the handle of an assigned library,
// a handle that assigns a library of its own, the password handle, and
// the operation lists.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "aclint.h"
#include "dagcb.h"
#include "darc.h"
#include "op.h"

using namespace acl;

namespace {

// A variable's decimal value, 0 when unset or not a number above 0.
int32_t EnvInt(const char* name) {
  const char* v = getenv(name);
  if (!v) return 0;
  // strtol sets errno on overflow but leaves an older value in place otherwise, so it has to be
  // cleared first for the ERANGE test to mean anything.
  errno = 0;
  char* end = nullptr;
  long n = strtol(v, &end, 10);
  // The end pointer stays at the start when no digits were read. Text after the digits is ignored,
  // so "12abc" gives 12, while "abc" and "-5" give 0.
  if (end == v || n <= 0) return 0;
  // A value too large for the setting is cut to the largest int32_t: "3000000000" becomes
  // 2147483647.
  if (n > INT32_MAX || errno == ERANGE) n = INT32_MAX;
  return (int32_t)n;
}

void Override(const char* name, std::atomic<int32_t>* setting) {
  int32_t n = EnvInt(name);
  // A setting cannot be switched to 0 from the environment: 0, a negative number or plain text
  // keeps the stored value.
  if (n <= 0) return;
  hsprint("%s override. Old=%d New=%d\n", name, setting->load(), n);
  setting->store(n);
}

void SetIndex(TINDEX* t, const char* name, const char* const* vars, int32_t n) {
  memset(t, 0, sizeof *t);
  // The links are initialised after the memset, which would otherwise wipe them.
  hslinit(&t->links);
  t->name.len = (int16_t)strlen(name);
  memset(t->name.name, ' ', U_SNAMELEN);
  memcpy(t->name.name, name, (size_t)t->name.len);
  t->nvar = n;
  for (int32_t i = 0; i < n; i++) {
    U_SNAME* v = &t->vnames[i];
    v->len = (int16_t)strlen(vars[i]);
    memset(v->name, ' ', U_SNAMELEN);
    memcpy(v->name, vars[i], (size_t)v->len);
  }
}

const char* const kResVars[] = {"classid", "owner", "resid"};
// The user comes last in the key although it stands before the resource id in the row. Class,
// owner and resource id thus form a key prefix that matches all profiles of one resource, which
// ProOp relies on.
const char* const kProVars[] = {"classid", "owner", "resid", "user"};
const char* const kPwdVars[] = {"username"};

// The attributes every open of an access-control table starts from.
void CommonOpen(DA_OPNSTR* o, bool library) {
  memset(o, 0, sizeof *o);
  o->mode = DA_OMINPUT;
  o->blocksize = AC_BLOCKSIZE;
  o->idxsegsize = AC_IDXSEGSIZE;
  o->flags = AC_OPENFLAGS;
  o->semtype = DA_SEMRYXOACL;
  o->timeout = AC_TIMEOUT;
  o->moddate = -1;
  o->blockgrow = -1;
  memset(o->locale, ' ', sizeof o->locale);
  memset(o->name.name, ' ', U_SNAMELEN);
  memcpy(o->diskcomp, "DEFAULT ", 8);
  // The password handle stops here with a blank table name; psinit names its table through
  // SetTable.
  if (!library) return;
  memcpy(o->name.name, "NEWDATA ", 8);
  o->name.len = 8;
  memcpy(o->dstype, "DATASET ", 8);
  // The creator is the user of the process, cut to 8.
  char who[8];
  memset(who, ' ', sizeof who);
  const char* u = getenv("USER");
  if (!u) u = "TEST";
  size_t n = strlen(u);
  // A longer name is cut and a shorter one keeps its blanks: "administrator" becomes "administ",
  // "bob" becomes "bob" and five blanks. No NUL is stored.
  memcpy(who, u, n > 8 ? 8 : n);
  memcpy(o->who_created, who, 8);
  memcpy(o->who_modified, who, 8);
  memcpy(o->label.text, "acl     ", 8);
  memset(o->label.text + 8, '*', 32);
  // 8 characters of text and 32 asterisks make the 40.
  o->label.len = 40;
}

// A handle with its buffers of `size` bytes.
ACL_HANDLE* NewHandle(int32_t size, bool records) {
  // The zeroed block leaves the buffer pointers null, so memterm can release a handle that was
  // only partly built.
  ACL_HANDLE* h = (ACL_HANDLE*)calloc(1, sizeof(ACL_HANDLE));
  if (!h) return nullptr;
  h->ggself = h;
  h->recsize = size;
  hslinit(&h->ggindexes);
  h->keybegin = (unsigned char*)calloc(1, (size_t)size);
  h->obsbegin = (unsigned char*)calloc(1, (size_t)size);
  if (records) {
    h->resource = (unsigned char*)calloc(1, (size_t)size);
    h->aux_res = (unsigned char*)calloc(1, (size_t)size);
    h->profile = (unsigned char*)calloc(1, (size_t)size);
  }
  bool ok = h->keybegin && h->obsbegin && (!records || (h->resource && h->aux_res && h->profile));
  if (ok) {
    h->keycur = h->keybegin;
    // The limits point one past the last byte of their buffers.
    h->keymax = h->keybegin + size;
    h->obscur = h->obsbegin;
    h->obsmax = h->obsbegin + size;
  }
  h->ggnumbuf = 1;
  h->ggnumobs = 1;
  h->ggkeyflags = AC_KEYFLAGS;
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf can answer -1, which counts as one processor; 8 processors give 32.
  h->ggsegthrs = 4 * (int32_t)(cpus > 0 ? cpus : 1);
  SetIndex(&h->res_ix, "classres", kResVars, 3);
  SetIndex(&h->pro_ix, "clreus", kProVars, 4);
  SetIndex(&h->pwd_ix, "username", kPwdVars, 1);
  if (!ok) {
    memterm(h);
    return nullptr;
  }
  return h;
}

// A library request on the directory, flags 8: everything in it.
hs_int32_t Assign(ACL_HANDLE* h, const char* path) {
  hs_int32_t rc = dainit();
  if (rc != 0) return rc;
  DA_LIBSTR* ls = &h->gglstr;
  memset(ls, 0, sizeof *ls);
  memcpy(ls->name, "ACLLIB  ", 8);
  // The request keeps pointing at the handle's own path buffer, so that buffer has to live as long
  // as the request is used.
  ls->libpath = h->pslibpath;
  ls->liblen = (int32_t)strlen(h->pslibpath);
  (void)path;
  ls->flags = DA_LSF_NOFILE;
  h->gglib = nullptr;
  rc = dagtlib(ls, &h->gglib);
  // Only a negative status is a failure here; a positive one still counts as an assigned library.
  if (rc < 0) {
    h->gglib = nullptr;
    return rc;
  }
  // Records that the handle owns the library and has to free it.
  h->free_lib = 1;
  return 0;
}

// The path given, or the option's value: 0, or 0x80000009.
int32_t TakePath(char* out, const char* path, const char* option) {
  if (path) {
    size_t n = strlen(path);
    // An empty path, or one that leaves no room for its NUL, is refused rather than cut.
    if (n == 0 || n >= AC_PATHLEN) return AC_RC_NOOPTION;
    memcpy(out, path, n + 1);
    return 0;
  }
  int32_t len = 0;
  // One byte less than the buffer is offered, which leaves room for the NUL added below.
  if (opgetop(opgtgbl(), option, out, &len, AC_PATHLEN - 1) != 0 || len <= 0 || len >= AC_PATHLEN)
    return AC_RC_NOOPTION;
  out[len] = '\0';
  return 0;
}

}  // namespace

extern "C" {

int32_t acginit(int record) {
  // The defaults are stored before the overrides, so a repeated call starts from them again and
  // not from earlier overrides.
  ACLMAXFAIL.store(AC_MAXFAIL_DEF);
  ACLDELAY.store(AC_DELAY_DEF);
  ACLDEBUG.store(0);
  Override("ACLMAXFAIL", &ACLMAXFAIL);
  Override("ACLDELAY", &ACLDELAY);
  Override("ACLDEBUG", &ACLDEBUG);
  const char* anon = getenv("ACLANONOWNER");
  acsetanon(anon ? anon : AC_ANONOWNER_DEF);
  if (ACLDEBUG.load())
    hsprint("ACLDEBUG: ACLMAXFAIL=%d ACLDELAY=%d\n", ACLMAXFAIL.load(), ACLDELAY.load());
  // The control block is kept once it exists; its mutex is initialised before ACLGCB points to it.
  if (record && !ACLGCB) {
    ACL_GCB* g = (ACL_GCB*)calloc(1, sizeof(ACL_GCB));
    if (!g) return AC_RC_NOMEM;
    pthread_mutex_init(&g->lock, nullptr);
    ACLGCB = g;
  }
  return 0;
}

int32_t aclinit2(ACL_HANDLE** out, DA_LIB* lib, const PSTOKEN* owner, int32_t resid_len) {
  *out = nullptr;
  if (resid_len == 0) resid_len = AC_RESIDLEN;
  if (resid_len < 1 || resid_len > AC_MAXRESID || !lib) return 1;
  // The buffers must hold the longest row of the tables. The resource columns ahead of the id add
  // up to 40 bytes, so an id length of 64 needs 104, unless AC_PWDLEN is larger.
  int32_t size = resid_len + 40 > AC_PWDLEN ? resid_len + 40 : AC_PWDLEN;
  ACL_HANDLE* h = NewHandle(size, true);
  if (!h) return 1;
  // The length has to be set before OpenRes, because ResLen and ProLen compute the expected row
  // lengths from it.
  h->resid_len = resid_len;
  // The library stays the caller's: free_lib is still 0 from calloc, so aclterm will not free it.
  h->gglib = lib;
  if (owner) h->gglibowner_tok = *owner;
  CommonOpen(&h->ggostr0, true);
  h->ggostr = h->ggostr0;
  // The tables are opened when they are there; otherwise on first need.
  OpenRes(h);
  *out = h;
  // The handle is returned even if OpenRes failed; ResOp and ProOp try the open again.
  return 0;
}

int32_t aclinit(ACL_HANDLE** out, const char* path, const PSTOKEN* owner, int32_t resid_len) {
  *out = nullptr;
  hs_int32_t rc = dainit();
  if (rc != 0) return rc;
  char dir[AC_PATHLEN];
  rc = TakePath(dir, path, "ACLPATH");
  if (rc != 0) return rc;
  DA_LIBSTR ls;
  memset(&ls, 0, sizeof ls);
  memcpy(ls.name, "ACLLIB  ", 8);
  ls.libpath = dir;
  ls.liblen = (int32_t)strlen(dir);
  ls.flags = DA_LSF_NOFILE;
  DA_LIB* lib = nullptr;
  rc = dagtlib(&ls, &lib);
  if (rc < 0) return rc;
  ACL_HANDLE* h = nullptr;
  rc = aclinit2(&h, lib, owner, resid_len);
  if (rc != 0) {
    // aclinit2 does not take over the library, so it is freed here when no handle was made.
    lib->mt.freelib(lib);
    return rc;
  }
  h->gglstr = ls;
  // The path lives in a local array that ends with this call, so the copied request must not keep
  // a pointer to it.
  h->gglstr.libpath = nullptr;
  h->free_lib = 1;
  *out = h;
  return 0;
}

int32_t aclterm(ACL_HANDLE* h) {
  if (!h) return 0;
  // The tables are closed while their library is still assigned, and the handle's memory goes last
  // because the closes still use it.
  CloseTable(h, &h->res_fid, &h->res_ix, &h->res_index_mode);
  CloseTable(h, &h->pro_fid, &h->pro_ix, &h->pro_index_mode);
  CloseTable(h, &h->pwd_fid, &h->pwd_ix, &h->pwd_index_mode);
  if (h->free_lib && h->gglib) h->gglib->mt.freelib(h->gglib);
  h->gglib = nullptr;
  memterm(h);
  return 0;
}

int32_t acterm(ACL_HANDLE* h) { return aclterm(h); }

int32_t psinit(ACL_HANDLE** out, const char* path, int32_t mode) {
  *out = nullptr;
  ACL_HANDLE* h = NewHandle(AC_PWDLEN, false);
  if (!h) return 1;
  h->pslibpath = (char*)calloc(1, AC_PATHLEN);
  h->passent = (unsigned char*)calloc(1, AC_PWDLEN);
  if (!h->pslibpath || !h->passent) {
    memterm(h);
    return 1;
  }
  int32_t rc = TakePath(h->pslibpath, path, "PASSPATH");
  if (rc != 0) {
    memterm(h);
    return rc;
  }
  CommonOpen(&h->ggostr0, false);
  if (Assign(h, h->pslibpath) != 0) {
    memterm(h);
    return AC_RC_NOPWLIB;
  }
  UseIndex(h, &h->pwd_ix);
  SetTable(h, AC_PWDTABLE, mode);
  // The handle is handed out even when this open fails, so the caller has to release it with
  // psterm whatever the status.
  rc = acopen(h, &h->pwd_fid);
  *out = h;
  return rc;
}

int32_t psterm(ACL_HANDLE* h) {
  if (!h) return 0;
  CloseTable(h, &h->pwd_fid, &h->pwd_ix, &h->pwd_index_mode);
  if (h->gglib) h->gglib->mt.freelib(h->gglib);
  h->gglib = nullptr;
  memterm(h);
  return 0;
}

void memterm(ACL_HANDLE* h) {
  if (!h) return;
  // free accepts null, so buffers that were not allocated need no test. Tables and library are not
  // touched here; aclterm and psterm release them beforehand.
  free(h->keybegin);
  free(h->obsbegin);
  free(h->resource);
  free(h->aux_res);
  free(h->profile);
  free(h->pslibpath);
  free(h->passent);
  free(h->ggvars);
  free(h);
}

// Returns zeroed slots, or null without memory; acoptrm frees them.
ac_opslot_t* acopini(void) { return (ac_opslot_t*)calloc(AC_OPSLOTS, sizeof(ac_opslot_t)); }

int32_t acaddop(int32_t* count, ac_opslot_t* list, const char* s) {
  if (!count || !list || !s || *count < 0 || *count >= AC_OPSLOTS) return AC_RC_OVERFLOW;
  size_t n = strlen(s);
  // A longer text is cut to leave room for its NUL. The count moves on after the slot is filled.
  if (n > AC_OPSLOTLEN - 1) n = AC_OPSLOTLEN - 1;
  memcpy(list[*count], s, n);
  list[*count][n] = '\0';
  (*count)++;
  return 0;
}

void acoptrm(ac_opslot_t* list) { free(list); }

}  // extern "C"
