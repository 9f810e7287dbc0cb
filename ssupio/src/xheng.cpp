// The process-wide list of loaded table engines: loading by name from the
// configured directory, use counts, unloading (see xh.h).
#include <dlfcn.h>
#include <limits.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dafdint.h"
#include "dagcb.h"
#include "hs.h"
#include "op.h"
#include "vv.h"
#include "xh.h"
#include "xhint.h"
#include "yp.h"

namespace {

// Usable before xhgblinit runs (test programs that never start the
// thread service).
pthread_mutex_t XHENGLOCK = PTHREAD_MUTEX_INITIALIZER;
XHETBL* XHENGHEAD = nullptr;

// The engine's entry point: the count 10 and the ten-pointer vector.
typedef void (*xheentry_t)(int32_t count, void** vector);

constexpr int32_t kMaxSetting = 4096;

// The names built from an engine name: at most 8 characters up to the
// first blank or NUL.  `lower` names the object and its entry point: the
// name in lower case, except for the server's own engine ZAVADIZ, whose
// object and entry are "ryxoeng".  `shown` is what messages print (the
// object's name, anything unprintable as '?').
struct EngNames {
  char lower[XH_NAMELEN + 1];
  char key[XH_NAMELEN];  // upper case, blank padded
  char shown[XH_NAMELEN + 2];
  int32_t n;
  bool valid;  // letters, digits and "_" only, at least one
};

void BuildNames(const char* in, EngNames* e) {
  memset(e, 0, sizeof *e);
  memset(e->key, ' ', XH_NAMELEN);
  e->valid = true;
  int32_t n = 0;
  while (n < XH_NAMELEN && in[n] && in[n] != ' ') {
    unsigned char c = (unsigned char)in[n];
    if (!isalnum(c) && c != '_') e->valid = false;
    e->lower[n] = (char)tolower(c);
    e->key[n] = (char)toupper(c);
    n++;
  }
  e->n = n;
  if (n == 0) e->valid = false;
  if (e->valid && memcmp(e->key, "ZAVADIZ ", XH_NAMELEN) == 0) memcpy(e->lower, "ryxoeng", 8);
  n = (int32_t)strlen(e->lower);
  for (int32_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)e->lower[i];
    e->shown[i] = isprint(c) ? (char)c : '?';
  }
  if (hsdebugbuild && e->valid) e->shown[n] = 'd';
}

bool IsSep(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\n'; }

// Whether the list (names separated by blanks or commas, any case) holds
// the key's name.
bool Allowed(const char* list, const EngNames* e) {
  const char* p = list;
  while (*p) {
    while (*p && IsSep(*p)) p++;
    const char* s = p;
    while (*p && !IsSep(*p)) p++;
    int32_t len = (int32_t)(p - s);
    if (len != e->n) continue;
    bool same = true;
    for (int32_t i = 0; i < len && same; i++)
      same = toupper((unsigned char)s[i]) == (unsigned char)e->key[i];
    if (same) return true;
  }
  return false;
}

// Fails a load: the log line, the substitution string, XH_RC_NOENG.
int32_t LoadFailed(const char* shown, const char* why) {
  hsprint("Unable to load engine %s error=%s\n", shown, why);
  char sub[64];
  int len = snprintf(sub, sizeof sub, "Unable to load engine %s", shown);
  xrmksub(1, sub, len);
  return XH_RC_NOENG;
}

// Opens the engine's object and runs its entry point (XHENGLOCK held).
int32_t Open(const EngNames* e, XHETBL** out) {
  char list[kMaxSetting];
  if (!e->valid || !xhsetting("ENGINELIST", list, sizeof list) || !Allowed(list, e))
    return LoadFailed(e->shown, "not an allowed engine name");
  char dir[kMaxSetting];
  if (!xhsetting("ENGINEPATH", dir, sizeof dir) || dir[0] != '/')
    return LoadFailed(e->shown, "ENGINEPATH is not an absolute directory");
  size_t dl = strlen(dir);
  while (dl > 1 && dir[dl - 1] == '/') dir[--dl] = '\0';
  char path[PATH_MAX];
  int pl = snprintf(path, sizeof path, "%s/%s%s.so", dl == 1 ? "" : dir, e->lower, hsdebugbuild ? "d" : "");
  if (pl < 0 || pl >= (int)sizeof path) return LoadFailed(e->shown, "ENGINEPATH is too long");
  void* h = dlopen(path, RTLD_NOW);
  if (!h) {
    const char* why = dlerror();
    return LoadFailed(e->shown, why ? why : "unknown loader failure");
  }
  xheentry_t entry = (xheentry_t)dlsym(h, e->lower);
  if (!entry) {
    dlclose(h);
    return LoadFailed(e->shown, "no entry point");
  }
  int32_t status = 0;
  void* vec[10] = {};
  vec[3] = &status;
  vec[4] = &vvgcb;
  vec[5] = opgtgbl();
  vec[6] = dagcb;
  vec[7] = dagcbio();
  vec[8] = HSGCB;
  vec[9] = YKGCB;
  entry(10, vec);
  if (status != 0) {
    dlclose(h);
    return status;
  }
  XHETBL* t = (XHETBL*)xmalloc(XM_SUPV_POOL, sizeof(XHETBL), XM_ZERO | XM_LENHDR);
  if (!t) {
    dlclose(h);
    return XH_RC_NOMEM;
  }
  memcpy(t->tag, "XHET", 4);
  memcpy(t->eng_name, e->key, XH_NAMELEN);
  t->entries = (XHENTRY*)vec[0];
  t->attribs = (XHEATTR*)vec[1];
  t->eng_id = vec[2];
  t->usage_cnt = 1;
  t->idb = h;
  t->next = XHENGHEAD;
  if (XHENGHEAD) XHENGHEAD->prev = t;
  XHENGHEAD = t;
  *out = t;
  return 0;
}

}  // namespace

void xhenglock(void) { pthread_mutex_lock(&XHENGLOCK); }
void xhengunlock(void) { pthread_mutex_unlock(&XHENGLOCK); }

bool xhsetting(const char* name, char* buf, int32_t cap) {
  if (cap < 2) return false;
  char* blk = opgtgbl();
  if (blk) {
    int32_t len = 0;
    int32_t rc = opgetop(blk, name, buf, &len, cap - 1);
    if (rc == OP_OK && len >= 0 && len < cap) {
      buf[len] = '\0';
      return true;
    }
    if (rc != OP_UNKNOWN && rc != OP_NOTSET) return false;
  }
  const char* v = getenv(name);
  if (!v) return false;
  size_t n = strlen(v);
  if (n >= (size_t)cap) return false;
  memcpy(buf, v, n + 1);
  return true;
}

extern "C" {

// XHENGLOCK is initialised statically, so that it is usable before the
// thread service starts (test programs never start it) and after it ends
// (engines stay loaded for the process's life); start-up and shut-down have
// nothing left to do.
int xhgblinit(void) { return 0; }
void xhgblterm(void) {}

int32_t yheload(const char* engname, XHETBL** xhet) {
  if (!engname || !xhet) return XH_RC_NOTSUP;
  EngNames e;
  BuildNames(engname, &e);
  xhenglock();
  int32_t rc = 0;
  XHETBL* t = XHENGHEAD;
  while (t && memcmp(t->eng_name, e.key, XH_NAMELEN) != 0) t = t->next;
  if (t && e.valid) {
    t->usage_cnt++;
    *xhet = t;
  } else {
    rc = Open(&e, xhet);
  }
  xhengunlock();
  return rc;
}

int32_t yheunld(XHETBL* xhet) {
  if (!xhet) return 0;
  xhenglock();
  XHETBL* t = XHENGHEAD;
  while (t && t != xhet) t = t->next;
  if (t && --t->usage_cnt <= 0) {
    if (t->prev)
      t->prev->next = t->next;
    else
      XHENGHEAD = t->next;
    if (t->next) t->next->prev = t->prev;
    dlclose(t->idb);
    xmfree(XM_SUPV_POOL, t, -1);
  }
  xhengunlock();
  return 0;
}

int32_t xovload(void*, const char* engname, XHETBL** xhet, void** token) {
  XHETBL* t = nullptr;
  int32_t rc = yheload(engname, &t);
  if (rc != 0) return rc;
  if (xhet) *xhet = t;
  if (token) *token = t;
  return 0;
}

void xovunld(void* token) { yheunld((XHETBL*)token); }

}  // extern "C"
