// Per-thread librefs: the library control block, assignment, derivation,
// deassignment, look-up and walking; the option token runs handed to an
// engine's parser (see xh.h).
#include <cstdlib>
#include <cstring>

#include "hs.h"
#include "hspwmask.h"
#include "qvtoken.h"
#include "vv.h"
#include "xh.h"
#include "xhint.h"
#include "yp.h"

namespace {

// The longest physical name kept for a library.
constexpr int32_t kMaxPhys = 65536;
// The most tokens one parser call may say it used.
constexpr int32_t kMaxUsed = 1 << 20;

// The option bits of the assignment whose engine call this thread makes.
thread_local int32_t tAsgBits = 0;

XH_GCB* Gcb() {
  XH_GCB* g = (XH_GCB*)vvgvlcb(2);
  return g && memcmp(g->eye, "XHGC", 4) == 0 ? g : nullptr;
}

// The name blank padded to 8 characters (a NUL ends it early).
void Padded(const char* in, char* out) {
  memset(out, ' ', XH_NAMELEN);
  if (!in) return;
  for (int i = 0; i < XH_NAMELEN && in[i]; i++) out[i] = in[i];
}

XH_LIB** Find(XH_GCB* g, const char* name) {
  for (XH_LIB** p = &g->libhead; *p; p = &(*p)->next)
    if (memcmp((*p)->libref.libname, name, XH_NAMELEN) == 0) return p;
  return nullptr;
}

// Logs a failed assignment and leaves its substitution strings to the
// caller (the log reads them through the thread's read position, which
// is put back).
void LogFailure(int32_t rc) {
  YPGCBSTR* y = xpgcb();
  char* start = y ? y->vrgcb.start : nullptr;
  xprlog(rc);
  if (y) y->vrgcb.start = start;
}

int32_t NotAssigned(const char* name) {
  xrmksub(1, name, XH_NAMELEN);
  return XH_RC_NOLIB;
}

// A NUL-terminated copy of len bytes in the pool; null when memory is short.
char* PoolCopy(XMPOOL* pool, const char* s, int32_t len) {
  char* c = (char*)xmalloc(pool, (long)len + 1, 0);
  if (!c) return nullptr;
  if (len > 0) memcpy(c, s, (size_t)len);
  c[len] = '\0';
  return c;
}

void FreeLib(XH_GCB* g, XH_LIB* lib) {
  if (lib->phys) xmfree(g->pool, lib->phys, (long)lib->physl + 1);
  if (lib->conn_string) xmfree(g->pool, lib->conn_string, (long)strlen(lib->conn_string) + 1);
  xmfree(g->pool, lib, sizeof(XH_LIB));
}

void Fill(const XH_LIB* lib, XHLINFO* info) {
  memcpy(info->engname, lib->engname, XH_NAMELEN);
  info->phs_name = lib->phys;
  info->phs_len = lib->physl;
  info->flags = 0;
  info->lib_handle = (void*)lib;
  memset(info->filefmt, ' ', sizeof info->filefmt);
  info->attrib = lib->attrib;
}

bool IsDelim(char c) { return c == '\t' || c == ' ' || c == ',' || c == ';' || c == '\n'; }

// The length of the options: up to the first ";" outside a quoted token
// (";" ends the options as the end of the text does).  The tracker takes
// ";" for a delimiter, so the end is found here, the way it scans.
size_t OptionEnd(const char* s) {
  size_t i = 0;
  for (;;) {
    while (s[i] && IsDelim(s[i])) {
      if (s[i] == ';') return i;
      i++;
    }
    if (!s[i]) return i;
    char c = s[i];
    if (c == '\'' || c == '"') {
      for (i++; s[i] && s[i] != c; i++) {
      }
      if (s[i]) i++;
      continue;
    }
    if (c == '(' || c == ')' || c == '=' || c == '.') {
      i++;
      continue;
    }
    while (s[i] && !IsDelim(s[i]) && !strchr("()=.", s[i])) i++;
  }
}

// The offset in text where the token that ends at `end` starts, found by
// scanning the text again; -1 when no token ends there.
int32_t TokenStart(const char* text, int32_t end) {
  TOKSTR* s = nullptr;
  if (tokini(&s, nullptr) != 0) return -1;
  yttpshb(s, text);
  int32_t start = -1;
  for (;;) {
    int32_t at = s->curpos;
    while (text[at] && IsDelim(text[at])) at++;
    TOKEN* k = yttknx(s, 0, nullptr, 0);
    if (k->type == 1) break;
    if (k->curpos == end) {
      start = at;
      break;
    }
    if (k->curpos > end) break;
  }
  toktrm(s);
  return start;
}

// The substitution string of a token the engine's parser rejected: its
// text, with password values masked, and "xxxxxxxx" when the token is
// itself the value of a password-like option.
void RejectedToken(const char* text, const TOKEN* k) {
  int32_t start = TokenStart(text, k->curpos);
  bool secret = false;
  if (start >= 0) {
    // The text before the token with a stand-in value: masked when the
    // token is a password value.
    char* probe = (char*)malloc((size_t)start + 2);
    if (probe) {
      memcpy(probe, text, (size_t)start);
      probe[start] = 'v';
      probe[start + 1] = '\0';
      int64_t ml = 0;
      char* m = hspwmaskdup(probe, start + 1, &ml);
      secret = !m || (ml >= 8 && memcmp(m + ml - 8, HS_PWMASK, 8) == 0);
      free(m);
      free(probe);
    } else {
      secret = true;
    }
  } else {
    secret = true;
  }
  if (secret) {
    xrmksub(1, HS_PWMASK, 8);
    return;
  }
  int64_t ml = 0;
  char* m = hspwmaskdup(k->spell, k->curlen, &ml);
  if (!m) {
    xrmksub(1, HS_PWMASK, 8);
    return;
  }
  xrmksub(1, m, (int)ml);
  free(m);
}

}  // namespace

void xhlogkeep(int32_t rc) { LogFailure(rc); }

int32_t xhtokrun(const char* options, xhparse_t parse, void* ctx) {
  if (!options) options = "";
  size_t len = OptionEnd(options);
  char* text = (char*)malloc(len + 1);
  if (!text) return XH_RC_NOMEM;
  memcpy(text, options, len);
  text[len] = '\0';
  TOKSTR* t = ytrakcp();
  if (!t) {
    free(text);
    return XH_RC_NOMEM;
  }
  yttpshi(t);
  yttpshb(t, text);
  int32_t rc = 0;
  TOKEN* k = yttknx(t, 1, nullptr, 0);
  while (k->type != 1 && k->spell[0] != ';') {
    if (k->error != 0) {
      // Longer than a token may be: refused as the engine would refuse it.
      rc = XH_RC_OPTVAL;
      RejectedToken(text, k);
      break;
    }
    int32_t used = 0;
    rc = parse(ctx, t, &used);
    if (rc != 0) {
      if (rc == XH_RC_OPTNAME || rc == XH_RC_OPTVAL) RejectedToken(text, t->curtok);
      break;
    }
    if (used > kMaxUsed) used = kMaxUsed;
    for (int32_t i = 0; i < used && rc == 0; i++) {
      TOKEN* c = yttknx(t, 0, nullptr, 0);
      if (c->error != 0) {
        // The engine took a token that was cut: refused all the same.
        rc = XH_RC_OPTVAL;
        RejectedToken(text, c);
      }
    }
    if (rc != 0) break;
    k = used > 0 ? yttknx(t, 1, nullptr, 0) : yttknx(t, 0, nullptr, 0);
  }
  yttpshe(t);
  ytrakdp(t);
  free(text);
  return rc;
}

extern "C" {

XH_GCB* xhinit(void) {
  XMPOOL* pool = xmpoolc(1000, 100, 0);
  if (!pool) return nullptr;
  XH_GCB* g = (XH_GCB*)xmalloc(pool, sizeof(XH_GCB), XM_ZERO);
  if (!g) {
    xmpoold(pool);
    return nullptr;
  }
  memcpy(g->eye, "XHGC", 4);
  g->pool = pool;
  memset(g->deflib, ' ', XH_NAMELEN);
  return g;
}

// The block is given back before its pool goes, so that nothing is left
// behind whichever pool manager is linked.
void xhterm(XH_GCB* gcb) {
  if (!gcb) return;
  XMPOOL* pool = gcb->pool;
  xmfree(pool, gcb, sizeof(XH_GCB));
  xmpoold(pool);
}

void xhdeflib(const char* name) {
  XH_GCB* g = Gcb();
  if (g && name) memcpy(g->deflib, name, XH_NAMELEN);
}

void xhgetdeflib(char* out) {
  XH_GCB* g = Gcb();
  if (!out) return;
  if (g)
    memcpy(out, g->deflib, XH_NAMELEN);
  else
    memset(out, ' ', XH_NAMELEN);
}

void xhdefmac(int32_t len, const void* bytes) {
  XH_GCB* g = Gcb();
  if (!g || len <= 0 || !bytes) return;
  if (g->mactbl && g->mactbll == len) {
    memcpy(g->mactbl, bytes, (size_t)len);
    return;
  }
  if (g->mactbl) xmfree(g->pool, g->mactbl, g->mactbll);
  g->mactbl = nullptr;
  g->mactbll = 0;
  void* t = xmalloc(g->pool, len, 0);
  if (!t) return;
  memcpy(t, bytes, (size_t)len);
  g->mactbl = t;
  g->mactbll = len;
}

void xhdefmacinfo(int32_t* len, void** ptr) {
  XH_GCB* g = Gcb();
  if (len) *len = g ? g->mactbll : 0;
  if (ptr) *ptr = g ? g->mactbl : nullptr;
}

int32_t yhepars(XHETBL* xhet, const char* options, void** bag, yhlibref* libref) {
  if (!xhet || !xhet->entries) return XH_RC_NOTSUP;
  struct Ctx {
    XHETBL* xhet;
    void** bag;
    yhlibref* libref;
  } ctx{xhet, bag, libref};
  return xhtokrun(
      options,
      [](void* c, TOKSTR* t, int32_t* used) -> int32_t {
        Ctx* x = (Ctx*)c;
        yhelpar_t parse = x->xhet->entries->yhelpar;
        if (!parse) return XH_RC_NOTSUP;
        return parse(x->xhet->eng_id, x->libref, t, used, x->bag);
      },
      &ctx);
}

int32_t xhldasn(const char* libref) {
  char name[XH_NAMELEN];
  Padded(libref, name);
  XH_GCB* g = Gcb();
  XH_LIB** p = g ? Find(g, name) : nullptr;
  if (!p) return NotAssigned(name);
  XH_LIB* lib = *p;
  // An open data set or member keeps a pointer to its library.
  if (lib->fidhead || lib->fidhead_c) {
    xrmksub(1, name, XH_NAMELEN);
    return XH_RC_INUSE;
  }
  *p = lib->next;
  int32_t rc = 0;
  yheldas_t deas = lib->tbl ? lib->tbl->yheldas : nullptr;
  if (deas) {
    xhenglock();
    rc = deas(lib->enggcb, &lib->libref);
    xhengunlock();
  }
  FreeLib(g, lib);
  return rc;
}

int32_t xhasgbits(void) { return tAsgBits; }

int32_t xhlasgn(const char* libref, const char* engname, const char* phys, int32_t physl, int32_t bits,
                const char* options) {
  if (!libref || !engname || physl < 0 || physl > kMaxPhys || (physl > 0 && !phys))
    return XH_RC_NOTSUP;
  XH_GCB* g = Gcb();
  if (!g) return XH_RC_NOMEM;
  char name[XH_NAMELEN];
  Padded(libref, name);
  if (name[0] == ' ') return XH_RC_NOTSUP;
  if (Find(g, name)) {
    int32_t rc = xhldasn(name);
    if (rc != 0) {
      LogFailure(rc);
      return rc;
    }
  }
  XH_LIB* lib = (XH_LIB*)xmalloc(g->pool, sizeof(XH_LIB), XM_ZERO);
  if (!lib) {
    LogFailure(XH_RC_NOMEM);
    return XH_RC_NOMEM;
  }
  memcpy(lib->libref.libname, name, XH_NAMELEN);
  Padded(engname, lib->engname);
  lib->def = memcmp(name, g->deflib, XH_NAMELEN) == 0;
  void* bag = nullptr;
  XHETBL* eng = nullptr;
  int32_t rc = yheload(engname, &eng);
  if (rc == 0) {
    lib->tbl = eng->entries;
    lib->enggcb = eng->eng_id;
    rc = lib->tbl ? yhepars(eng, options, &bag, &lib->libref) : XH_RC_NOTSUP;
  }
  char* ephys = (char*)phys;
  int32_t ephysl = physl;
  XHEATTR* attrib = eng ? eng->attribs : nullptr;
  void* usertok = nullptr;
  if (rc == 0) {
    yhelasg_t asgn = lib->tbl->yhelasg;
    if (!asgn) {
      rc = XH_RC_NOTSUP;
    } else {
      int32_t format = 0;
      const int32_t outer = tAsgBits;
      tAsgBits = bits;
      xhenglock();
      rc = asgn(lib->enggcb, &lib->libref, eng->eng_name, &ephys, &ephysl, bag, &format, &attrib,
                &usertok);
      xhengunlock();
      tAsgBits = outer;
    }
    if (rc == 0) {
      const char* opt = options ? options : "";
      bool ok = ephysl >= 0 && ephysl <= kMaxPhys && (ephysl == 0 || ephys);
      lib->phys = ok ? PoolCopy(g->pool, ephys, ephysl) : nullptr;
      lib->physl = ephysl;
      lib->conn_string = lib->phys ? PoolCopy(g->pool, opt, (int32_t)strlen(opt)) : nullptr;
      if (!lib->phys || !lib->conn_string) {
        // The engine made a library this layer cannot keep: undone.
        yheldas_t deas = lib->tbl->yheldas;
        if (deas) {
          xhenglock();
          deas(lib->enggcb, &lib->libref);
          xhengunlock();
        }
        rc = ok ? XH_RC_NOMEM : XH_RC_NOTSUP;
      }
    }
  }
  yhelpfr_t bagfree = lib->tbl ? lib->tbl->yhelpfr : nullptr;
  if (rc != 0) {
    LogFailure(rc);
    if (bag && bagfree) bagfree(bag);
    FreeLib(g, lib);
    return rc;
  }
  char lr[XH_NAMELEN + 1], en[XH_NAMELEN + 1];
  memcpy(lr, name, XH_NAMELEN);
  lr[XH_NAMELEN] = '\0';
  memcpy(en, lib->engname, XH_NAMELEN);
  en[XH_NAMELEN] = '\0';
  xpmlog(2, 280, lr, en, lib->phys);
  lib->attrib = attrib;
  lib->eng = eng;
  lib->usertok = usertok;
  lib->next = g->libhead;
  g->libhead = lib;
  if (bag && bagfree) bagfree(bag);
  return 0;
}

int32_t xhdlasgn(const char* srclibref, const char* newlibref, const char* options, int32_t flag) {
  XH_GCB* g = Gcb();
  if (!g || !srclibref || !newlibref) return XH_RC_NOLIB;
  char src[XH_NAMELEN], name[XH_NAMELEN];
  Padded(srclibref, src);
  Padded(newlibref, name);
  if (name[0] == ' ') return XH_RC_NOTSUP;
  if (!Find(g, src)) return XH_RC_NOLIB;
  if (Find(g, name)) {
    int32_t rc = xhldasn(name);
    if (rc != 0) return rc;
  }
  // The source is looked up again: deassigning the new name may have
  // removed it (the same name).
  XH_LIB** sp = Find(g, src);
  if (!sp) return XH_RC_NOLIB;
  XH_LIB* s = *sp;
  yhedlasg_t derive = s->tbl ? s->tbl->yhedlasg : nullptr;
  if (!derive) return XH_RC_NOTSUP;
  XH_LIB* lib = (XH_LIB*)xmalloc(g->pool, sizeof(XH_LIB), XM_ZERO);
  if (!lib) return XH_RC_NOMEM;
  memcpy(lib->libref.libname, name, XH_NAMELEN);
  memcpy(lib->engname, s->engname, XH_NAMELEN);
  lib->tbl = s->tbl;
  lib->enggcb = s->enggcb;
  lib->def = memcmp(name, g->deflib, XH_NAMELEN) == 0;
  char* ephys = nullptr;
  int32_t ephysl = 0;
  void* handle = nullptr;
  xhenglock();
  int32_t rc = derive(s->libref.lib_handle, name, options ? options : "", &ephys, &ephysl, flag, &handle);
  xhengunlock();
  if (rc == 0) {
    bool ok = ephysl >= 0 && ephysl <= kMaxPhys && (ephysl == 0 || ephys);
    lib->phys = ok ? PoolCopy(g->pool, ephys, ephysl) : nullptr;
    lib->physl = ephysl;
    lib->libref.lib_handle = handle;
    if (!lib->phys) {
      yheldas_t deas = lib->tbl->yheldas;
      if (deas) {
        xhenglock();
        deas(lib->enggcb, &lib->libref);
        xhengunlock();
      }
      rc = ok ? XH_RC_NOMEM : XH_RC_NOTSUP;
    }
  }
  if (rc != 0) {
    LogFailure(rc);
    FreeLib(g, lib);
    return rc;
  }
  lib->attrib = s->attrib;
  lib->eng = s->eng;
  lib->next = g->libhead;
  g->libhead = lib;
  return 0;
}

int32_t xhlinfo(XHLINFO* info) {
  if (!info) return XH_RC_NOTSUP;
  XH_GCB* g = Gcb();
  char name[XH_NAMELEN];
  memcpy(name, info->libname, XH_NAMELEN);
  if ((name[0] == ' ' || name[0] == '\0') && g) memcpy(name, g->deflib, XH_NAMELEN);
  XH_LIB** p = g ? Find(g, name) : nullptr;
  if (!p) return NotAssigned(name);
  XH_LIB* lib = *p;
  Fill(lib, info);
  info->mactbl = g->mactbl;
  info->conn_string = lib->conn_string;
  info->usertok = lib->usertok;
  if (lib->def) memset(info->libname, ' ', XH_NAMELEN);
  return 0;
}

int32_t xhlnext(void** cursor, XHLINFO* info) {
  XH_GCB* g = Gcb();
  if (!cursor || !info || !g || !g->libhead) return XH_RC_EOL;
  XH_LIB* r = (XH_LIB*)*cursor;
  if (r == g->libhead) return XH_RC_EOL;
  if (!r) {
    r = g->libhead;
  } else {
    // A cursor whose library was deassigned meanwhile ends the walk.
    XH_LIB* l = g->libhead;
    while (l && l != r) l = l->next;
    if (!l) return XH_RC_EOL;
  }
  Fill(r, info);
  if (memcmp(r->libref.libname, g->deflib, XH_NAMELEN) == 0)
    memset(info->libname, ' ', XH_NAMELEN);
  else
    memcpy(info->libname, r->libref.libname, XH_NAMELEN);
  *cursor = r->next ? r->next : g->libhead;
  return 0;
}

int32_t xhlinfs(void) { return XH_RC_NOTSUP; }
int32_t xhlinfr(void) { return XH_RC_NOTSUP; }
int32_t xhllist(void) { return XH_RC_NOTSUP; }
int32_t xhcinfo(void) { return XH_RC_NOTSUP; }
int32_t xhpwcrp(void) { return XH_RC_NOTSUP; }
int32_t xhpwpst(void) { return XH_RC_NOTSUP; }
int32_t xhpwptk(void) { return XH_RC_NOTSUP; }
int32_t xhlock(void) { return XH_RC_NOTSUP; }
int32_t xhlockp(void) { return XH_RC_NOTSUP; }
void* xhlhand(void) { return nullptr; }
void* xhcegcb(void) { return nullptr; }
void xyhlenm(void) {}

}  // extern "C"
